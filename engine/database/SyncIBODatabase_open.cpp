// Opening, creating, committing and closing the SQLite database: the process's
// list of open files, the lock file that keeps other processes out, the safe
// creation of a new file, clearing one volume's data, deleting the file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>

#include "engine/database/SyncIBODatabase_internal.h"
#include "filesystem/NxFileCopy.h"
#include "filesystem/SysUtilsW.h"
#include "filesystem/UiServices.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxAnsiStringUtils_search.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxMD5.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/PosixFile.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"

namespace {

constexpr int64_t kCommitIntervalMs = 30000;
// How long a statement waits for another connection's lock: briefly while
// opening (a holder then means "in use"), longer during the run.
constexpr int kOpenBusyTimeoutMs = 1000;
constexpr const char* kInUse = "Database might be in use by another profile";
constexpr const char* kTemplateName = "DatabaseTemplate.syncsq3db";
// SQLite's own page cache size and the most an open file is given.
constexpr int64_t kDefaultCacheKiB = 2000;
constexpr int64_t kMaxOpenCacheKiB = 65536;

// The process's open database files by canonical path. RegistryMutex guards
// it; it is taken inside a database's lock, never the other way round.
std::mutex RegistryMutex;
std::set<std::string>& OpenDatabaseFiles() {
  static std::set<std::string> Files;
  return Files;
}

std::string InUse(const std::string& Reason) { return std::string(kInUse) + "\r\n" + Reason; }

// The canonical name of a database file that may not exist yet: the file's
// own when it exists, else its folder's + "/" + its name.
std::string CanonicalDatabasePath(const std::string& Path) {
  std::string Out;
  if (CanonicalPath(Path, Out) == 0) return Out;
  const size_t Slash = Path.rfind('/');
  const std::string Folder = Slash == std::string::npos ? "." : Slash == 0 ? "/" : Path.substr(0, Slash);
  const std::string Name = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
  if (CanonicalPath(Folder, Out) != 0) return Path;
  return Out == "/" ? "/" + Name : Out + "/" + Name;
}

// The template beside the program, "" when the program's folder is unknown.
WideString TemplatePath() {
  const WideString Program = Utf8ToWide(CommandLineProgram());
  const WideString Folder = ExtractFilePathW(Program);
  return Folder.empty() ? WideString() : Folder + Utf8ToWide(kTemplateName);
}

std::string OneDecimal(const std::atomic<int64_t>& Ms) {
  char Buf[32];
  std::snprintf(Buf, sizeof Buf, "%.1f", static_cast<double>(Ms.load()) / 1000.0);
  return Buf;
}

}  // namespace

tIBOSyncDatabase::tIBOSyncDatabase(tSyncProfileBase* Profile)
    : tSyncDatabase(Profile), clock_(GetTickCount64), utcClock_(NowUTC) {}

tIBOSyncDatabase::~tIBOSyncDatabase() {
  try {
    if (dm_) CloseDB(true, false, NowLocal() - 7);
  } catch (...) {
    // A destructor reports nothing further; CloseDB has logged what failed.
  }
  StopWholeReadAhead();
  ReleaseDatabaseFileLock();
  Unregister();
}

void tIBOSyncDatabase::SetClock(TClock Clock) { clock_ = Clock ? std::move(Clock) : TClock(GetTickCount64); }

std::string tIBOSyncDatabase::EncodeNonAsciiAsHash(const WideString& Name) {
  std::string Out;
  for (const WideChar C : Name) {
    if (C < 128)
      Out += static_cast<char>(C);
    else
      Out += "#" + std::to_string(static_cast<unsigned>(C));
  }
  return Out;
}

void tIBOSyncDatabase::RequireModule(const char* What) const {
  if (!dm_) throw EDBException("No Database");
}

std::string tIBOSyncDatabase::FileForMessage() const { return path_; }

// ---------------------------------------------------------------------------
// Opening

bool tIBOSyncDatabase::OpenDB(const WideString& FileName, bool ReadOnly, bool RegisterAndRepair) {
  if (dm_) CloseDB(false, false, NowLocal());
  childrenOpen_ = false;
  DropReadAhead();
  wholeReadTaken_ = false;
  lastParentPath_.clear();
  lastParentID_ = 0;
  DatabaseFileName = EncodeNonAsciiAsHash(FileName).substr(0, 255);
  path_ = WideToUtf8(FileName);
  readOnly_ = ReadOnly;
  readOnlyConfig_.reset();
  if (path_.empty()) throw EDBException("Error Creating Database: no file name given");

  const WideString Folder = ExtractFilePathW(FileName);
  int32_t Created = 0;
  if (!Folder.empty() && !::MakeSurePathExists(Folder, Created, nullptr))
    throw ESyncDatabaseFolderException("Cannot create the database folder " + WideToUtf8(Folder) + ": " +
                                       LastErrorText(true, GetLastError()));
  // A database that is written needs its folder writable too (its journal
  // and lock live beside it): a read-only folder fails the open at once,
  // naming the folder, rather than every write of the run after it.
  if (const int Err = ReadOnly || Folder.empty() ? 0 : AccessPath(WideToUtf8(Folder), W_OK | X_OK); Err != 0) {
    throw ESyncDatabaseFolderException("Cannot write in the database folder " + WideToUtf8(Folder) + ": " +
                                       std::strerror(Err));
  }
  canonical_ = CanonicalDatabasePath(path_);

  if (RegisterAndRepair) {
    std::lock_guard<std::mutex> Guard(RegistryMutex);
    if (!OpenDatabaseFiles().insert(canonical_).second)
      throw ESyncDatabaseException(std::string(kInUse) + " (internal): " + DatabaseFileName);
    registered_ = true;
  }
  try {
    if (!AcquireDatabaseFileLock()) {
      const int64_t Code = GetLastError();
      throw ESyncDatabaseException(InUse(Code == WinError::AlreadyExists
                                             ? "Its lock file is held by another program."
                                             : "Its lock file cannot be taken: " + LastErrorText(true, Code)));
    }
    PosixStat St;
    const int StatErr = StatPath(path_, true, St);
    if (StatErr == 0 && !S_ISREG(St.st_mode))
      throw EDBException("Error Updating Database: " + path_ + ": it is no regular file");
    std::string Older;
    if (StatErr != 0) {
      // An older database beside it is converted, once, into the file made
      // for it now.
      Older = WideToUtf8(FileName);
      (void)ReplaceTextMatchCase(Older, ".syncsq3db", ".syncdb", false, false);
      if (Older == path_ || !FileExistsW(Utf8ToWide(Older + "part0"))) Older.clear();
      if (!Older.empty() && ReadOnly)
        throw EDBException("Error Creating Database: " + path_ + ": the older database " + Older +
                           " beside it is not converted while the database is opened for reading only");
      CreateDatabaseFile(path_);
    }
    Connect(path_);
    if (!Older.empty()) {
      try {
        (void)ConvertV4Database(Older);
        Commit();
      } catch (const std::exception& E) {
        // Nothing half converted stays: the next run tries again.
        Disconnect();
        (void)RemovePath(path_);
        const std::string Message = "Error converting the older database " + Older + ": " + E.what() +
                                    "; its files were left unchanged";
        WriteRunLogLine(Message);
        throw EDBException(Message);
      }
    }
  } catch (...) {
    Disconnect();
    ReleaseDatabaseFileLock();
    Unregister();
    IsOpen = false;
    throw;
  }
  lastCommitTime_ = clock_();
  IsOpen = true;
  return true;
}

void tIBOSyncDatabase::CreateDatabaseFile(const std::string& Path) {
  // The file is made complete under a private name beside its place and only
  // then moved there, never replacing anything: nobody ever sees it half
  // made, and a failure leaves nothing behind.
  TempBeside Temp;
  if (const int Err = Temp.CreateBeside(Path, 0600); Err != 0) {
    SetLastError(ErrnoToWinError(Err));
    throw ESyncDatabaseFolderException("Cannot create files in the database folder " + FolderOfPath(Path) + ": " +
                                       std::strerror(Err));
  }
  (void)Temp.SyncAndClose();  // empty so far
  struct JournalCleanup {
    std::string Journal;
    ~JournalCleanup() { (void)RemovePath(Journal); }
  } Cleanup{Temp.Path() + "-journal"};

  const WideString Template = TemplatePath();
  const bool FromTemplate =
      !Template.empty() && FileExistsW(Template) &&
      NxFileCopy(Template, Utf8ToWide(Temp.Path()), false, true, false, nullptr, false, nullptr, 0, nullptr, nullptr,
                 {}, nullptr, false, nullptr, 0) == 0;
  try {
    TSqliteDb Db = TSqliteDb::Open(Temp.Path());
    if (FromTemplate) {
      // The copy must be usable like any existing file.
      const std::string Problem = DatabaseFileProblem(Db, Temp.Path());
      if (!Problem.empty())
        throw EDBException("Error Creating Database: " + Path + ": the template " + WideToUtf8(Template) + " " +
                           Problem);
    } else {
      try {
        Db.ExecScript("PRAGMA synchronous=FULL;");
        Db.ExecScript("BEGIN IMMEDIATE;");
        Db.ExecScript(CreateScript());
        Db.ExecScript("COMMIT;");
      } catch (const std::exception& E) {
        WriteRunLogLine(std::string("Error creating database file: ") + E.what());
        WriteRunLogLine("SQL Statement: ");
        throw EDBException("Error Creating Database: " + Path + ": " + E.what());
      }
    }
    Db.Close();
  } catch (const ESqliteError& E) {
    throw EDBException("Error Creating Database: " + Path + ": " + E.what());
  }
  const int Err = Temp.KeepAsNew(Path);
  if (Err == EEXIST) return;  // made by another program a moment ago: that one is used
  if (Err != 0) {
    SetLastError(ErrnoToWinError(Err));
    throw ESyncDatabaseFolderException("Cannot move the new database to " + Path + ": " + std::strerror(Err));
  }
}

void tIBOSyncDatabase::Connect(const std::string& Path) {
  if (RunLogOpen()) {
    WriteRunLogLine(NowStrWithMs() + ": Connecting With Database");
    CommitLogToDisk();
  }
  TSqliteDb Db;
  try {
    // Every use of the connection holds the database's own lock.
    constexpr auto Guarded = TSqliteDb::TThreading::Guarded;
    Db = readOnly_ ? TSqliteDb::OpenReadOnly(Path, Guarded) : TSqliteDb::Open(Path, Guarded);
    Db.SetBusyTimeout(kOpenBusyTimeoutMs);
  } catch (const std::exception& E) {
    throw ESyncDatabaseException(InUse(E.what()));
  }
  try {
    const std::string Problem = DatabaseFileProblem(Db, Path);
    if (!Problem.empty())
      throw EDBException("Error Updating Database: " + Path + ": " + Problem + "; the file was left unchanged");
    const int64_t Version = ReadLayoutVersion(Db);
    if (Version < kDBLayoutVersion && readOnly_)
      throw EDBException("Error Updating Database: " + Path + ": its layout version " + std::to_string(Version) +
                         " is older than " + std::to_string(kDBLayoutVersion) +
                         " and is not updated while it is opened for reading only; the file was left unchanged");
    Db.ExecScript("PRAGMA foreign_keys=OFF;");
    // A removed row is wiped where that costs no extra writes; the pages of
    // a large removed value go to the free list as they are, not zeroed
    // through the journal.
    if (!readOnly_) Db.ExecScript("PRAGMA synchronous=FULL; PRAGMA journal_mode=DELETE; PRAGMA secure_delete=FAST;");
    // Statement journals (the pages a failing statement inside the open
    // transaction would give back) stay in memory instead of going through
    // a temporary file: a large slice table otherwise passes through one
    // file more than the database and its journal.
    Db.ExecScript("PRAGMA temp_store=MEMORY;");
    // A page cache as large as the file, within a bound: the pages the check
    // above read serve the listings' read of all entries, and the pages a
    // run changes stay in memory until its commit, instead of going to the
    // file early, each time after the journal is synced.
    PosixStat St;
    const int64_t FileKiB = StatPath(Path, true, St) == 0 ? St.st_size / 1024 : 0;
    const int64_t CacheKiB = std::min(kMaxOpenCacheKiB, FileKiB + FileKiB / 4 + 1024);
    if (CacheKiB > kDefaultCacheKiB) Db.ExecScript("PRAGMA cache_size=" + std::to_string(-CacheKiB) + ";");
    dm_ = std::make_unique<TdmIBODatabase>(std::move(Db));
    replacedTables_.clear();
    tableCacheBytes_ = 0;
    tableCacheWidened_ = false;
    if (Version < kDBLayoutVersion)
      UpdateDatabaseSchema(Version);  // prepares the statements on the new layout
    else
      dm_->PrepareStatements();
    BeginTransaction();
    dm_->Conn.SetBusyTimeout(kRunBusyTimeoutMs);
    // Nothing is written in the new transaction yet: what the reader ahead
    // reads is what this connection sees.
    if (Version >= kDBLayoutVersion) StartWholeReadAhead();
  } catch (const ESqliteError& E) {
    dm_.reset();
    if (E.IsBusy()) throw ESyncDatabaseException(InUse(E.what()));
    throw EDBException("Error Updating Database: " + Path + ": " + E.what() + "; the file was left unchanged");
  } catch (...) {
    dm_.reset();
    throw;
  }
  if (RunLogOpen()) {
    WriteRunLogLine(NowStrWithMs() + ": Database Connected");
    CommitLogToDisk();
  }
}

void tIBOSyncDatabase::BeginTransaction() {
  // A writer takes the file's write lock at once, so that no other program
  // writes it while the run has it open.
  dm_->Conn.ExecScript(readOnly_ ? "BEGIN;" : "BEGIN IMMEDIATE;");
}

bool tIBOSyncDatabase::AcquireDatabaseFileLock() {
  if (fileLock_.Held()) return true;
  SetLastError(0);
  int64_t Code = 0;
  const std::string Folder = PrivateLockFolder(&Code);
  if (Folder.empty()) {
    SetLastError(Code);
    return false;
  }
  // Named by the file's canonical path, so every name of one file meets the
  // same lock.
  if (!fileLock_.TryAcquire(Folder + "/filelistdb-" + MD5OfString(canonical_) + ".lock", Code)) {
    SetLastError(Code);
    return false;
  }
  return true;
}

void tIBOSyncDatabase::ReleaseDatabaseFileLock() { fileLock_.Release(); }

void tIBOSyncDatabase::Unregister() {
  if (!registered_) return;
  std::lock_guard<std::mutex> Guard(RegistryMutex);
  OpenDatabaseFiles().erase(canonical_);
  registered_ = false;
}

void tIBOSyncDatabase::Disconnect() {
  // The reader ahead first (it reads the file on a connection of its own),
  // then the statements, then the connection; an open transaction is rolled
  // back by the close.
  StopWholeReadAhead();
  dm_.reset();
}

// ---------------------------------------------------------------------------
// Committing

void tIBOSyncDatabase::Commit() {
  TScopedLock Guard(*this, "ComN");
  RequireModule("Commit");
  if (holdCommits_) return;  // an update or conversion commits once, at its end
  try {
    if (!dm_->Conn.AutoCommit()) dm_->Conn.ExecScript("COMMIT;");
  } catch (...) {
    DropReadAhead();  // a failed commit rolls back what was read
    // SQLite may have ended the transaction itself (disk full, I/O error):
    // a new one keeps the connection's rule of one open transaction.
    if (dm_->Conn.AutoCommit()) {
      try {
        BeginTransaction();
      } catch (...) {
      }
    }
    throw;
  }
  BeginTransaction();
  lastCommitTime_ = clock_();
}

void tIBOSyncDatabase::CommitIfDue() {
  TScopedLock Guard(*this, "ComN");
  const int64_t Now = clock_();
  // An open table batch or table step commits as one, at its end.
  if (holdCommits_ || addingTable_ || tableBatches_ > 0 || Now - lastCommitTime_ <= kCommitIntervalMs) return;
  try {
    Commit();
  } catch (const std::exception& E) {
    WriteRunLogLine("Database Commit Exception " + ExceptionClassName(E) + ": " + E.what());
  }
  lastCommitTime_ = Now;
}

// ---------------------------------------------------------------------------
// Closing

bool tIBOSyncDatabase::CloseDB(bool SetOlderFileTime, bool ReportErrors, TDateTime ReferenceTime) {
  if (RunLogOpen() && LogRunDetails.load())
    WriteRunLogLine("Database performance: AddRecord=" + OneDecimal(AddRecordTicks) + "s, FindRecord=" +
                    OneDecimal(FindRecordTicks) + "s" + ", AddAlternatesTicks=" + OneDecimal(AddAlternatesTicks) +
                    "s" + ", FindParentTicks=" + OneDecimal(FindParentTicks) + "s" +
                    ", OpenFolderTicks=" + OneDecimal(OpenFolderTicks) + "s");
  childrenOpen_ = false;
  DropReadAhead();
  if (!dm_) return false;

  // Failures are reported once the lock is let go, so that no window comes
  // up while it is held.
  std::exception_ptr CommitError, CloseError;
  {
    TScopedLock Guard(*this, "ClosD");
    try {
      Commit();
    } catch (...) {
      CommitError = std::current_exception();
    }
    try {
      Disconnect();
    } catch (...) {
      CloseError = std::current_exception();
    }
    lastCommitTime_ = clock_();
    Unregister();
  }
  if (SetOlderFileTime) BackDateFile(ReferenceTime);
  ReleaseDatabaseFileLock();
  IsOpen = false;

  const auto Report = [&](const std::exception_ptr& Error, const char* Place, const char* Line, const char* Label) {
    if (!Error) return;
    try {
      std::rethrow_exception(Error);
    } catch (const std::exception& E) {
      if (ReportErrors) HandleCaughtException(E, Place);
      if (RunLogOpen()) {
        WriteRunLogLine(Line);
        WriteExceptionReport(E, Label, &RunLog());
      }
    } catch (...) {
    }
  };
  Report(CommitError, "SQL Committing", "Error committing SQL changes", "CloseDB-1");
  Report(CloseError, "Closing SQL Database", "Error closing SQL database", "CloseDB-2");
  return true;
}

void tIBOSyncDatabase::BackDateFile(TDateTime ReferenceTime) {
  const WideString File = Utf8ToWide(path_);
  const double Bias = TimeZoneBiasDays();
  const TDateTime Target = ReferenceTime - 60.0 / 86400.0 - Bias;  // in UTC
  for (int Pass = 0; Pass < 30; ++Pass) {
    if (Pass > 0) WriteRunLogLine("Setting older filetime for DB another time");
    (void)SetFileDateW(File, Target);
    int64_t FileTime = 0;
    const TDateTime Stamp = GetFileSizeW(File, &FileTime) >= 0 ? UTCFileTimeToDateTime(FileTime) : 0;
    if (ReferenceTime - 30.0 / 86400.0 > Stamp + Bias) return;
    for (int Pause = 0; Pause < 10; ++Pause) {
      SleepMs(100);
      DoProcessMessages();
    }
  }
}

// ---------------------------------------------------------------------------
// Volume data, size and deletion

void tIBOSyncDatabase::ClearVolumeData(int32_t VolIdx) {
  RequireModule("ClearVolumeData");
  if (VolIdx < 1 || VolIdx > kDBVolumeCount)
    throw ERangeError("Volume index " + std::to_string(VolIdx) + " is outside 1 to 5");
  TScopedLock Guard(*this, "CVAR");
  DropReadAhead();
  const std::string N = std::to_string(VolIdx);
  // The volume's 42 bytes of every DATA block become zero (in the older
  // 220-byte form the records are 44 bytes apart), and so does its recorded
  // access in a block that holds one; the rest stays.
  const std::string Start = std::to_string(42 * (VolIdx - 1));
  const std::string OldStart = std::to_string(44 * (VolIdx - 1));
  const std::string Between = std::to_string(kDBVolumeBlockSize - 42 * VolIdx + 4 * (VolIdx - 1));
  const std::string After = std::to_string(kDBVolumeBlockSize + 4 * VolIdx + 1);
  const std::string Sql =
      "UPDATE ENTRIES SET ORIGNAME" + N + "=NULL, DATA=CASE WHEN DATA IS NULL THEN NULL " +
      "WHEN length(DATA)=220 THEN CAST(substr(DATA,1," + OldStart + ")||zeroblob(42)||substr(DATA," + OldStart +
      "+43) AS BLOB) " + "WHEN length(DATA)=" + std::to_string(kDBAccessBlockSize) + " THEN CAST(substr(DATA,1," +
      Start + ")||zeroblob(42)||substr(DATA," + Start + "+43," + Between + ")||zeroblob(4)||substr(DATA," + After +
      ") AS BLOB) " + "ELSE CAST(substr(DATA,1," + Start + ")||zeroblob(max(0,min(42,length(DATA)-" + Start +
      ")))||substr(DATA," + Start + "+43) AS BLOB) END;";
  try {
    for (const char* Table : {"MDFIVES", "ALTERNATES"}) {
      TSqliteStatement S = dm_->Conn.Prepare(std::string("DELETE FROM ") + Table + " WHERE VOLIDX=:VOLIDX;");
      BindByName(S, ":VOLIDX", VolIdx);
      S.Run();
    }
    dm_->Conn.Prepare(Sql).Run();
  } catch (const std::exception& E) {
    throw EDBException("Cannot clear the data of volume " + N + " in " + FileForMessage() + ": " + E.what());
  }
}

int64_t tIBOSyncDatabase::GetDatabaseFileSize() {
  if (path_.empty()) return -1;
  return GetFileSizeW(Utf8ToWide(path_));
}

bool tIBOSyncDatabase::DeleteDatabaseFile() {
  if (path_.empty()) return false;
  {
    TScopedLock Guard(*this, "ClosD");
    Disconnect();
    Unregister();
  }
  IsOpen = false;
  childrenOpen_ = false;
  lastParentPath_.clear();
  lastParentID_ = 0;
  // A file another program has open is never deleted under it.
  if (canonical_.empty()) canonical_ = CanonicalDatabasePath(path_);
  if (!AcquireDatabaseFileLock()) {
    SetLastError(WinError::SharingViolation);
    return false;
  }
  const bool Deleted = DeleteFileW(Utf8ToWide(path_));
  const int64_t Code = GetLastError();
  (void)RemovePath(path_ + "-journal");
  ReleaseDatabaseFileLock();
  SetLastError(Code);
  return Deleted;
}
