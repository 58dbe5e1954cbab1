// The SQLite settings file: schema, storage rules, the process-wide lock and
// the one-time import of an old INI file. Relies on the SQLite wrapper, the
// INI store, the folder creation of NxUtils and platform/ for the file steps.
#include "foundation/NxSqlIniFiles.h"

#include <fcntl.h>
#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_settings_internal.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/PosixFile.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"

std::atomic<int> SqlIniBusyTimeoutMs{5000};

namespace {

// The schema script, run as written when the file is new. The placeholder
// line is blanked before it runs; comments and blank lines are ignored by
// SQLite. Foreign keys stay off: the FK_SECTIONS constraint names DATA's own
// ID column and must never be enforced.
const char* const SchemaScript =
    "/* CREATE DB GOES HERE */\n"
    "/* No need to set the SQL dialect, always use the latest or default one */\n"
    "/* ---------------------------------------------------------------------------- */\n"
    "CREATE TABLE DBVersion\n"
    "(\n"
    "   VersionNumber INTEGER\n"
    ");\n"
    "insert into DBVersion values(0100);\n"
    "/* ---------------------------------------------------------------------------- */\n"
    "/* Main Table SECTIONS */\n"
    "CREATE TABLE SECTIONS\n"
    "(\n"
    "  SECTIONNAME VARCHAR(100) NOT NULL,\n"
    "  ID INTEGER PRIMARY KEY,\n"
    "  CONSTRAINT UNIQUE_NAME UNIQUE (SECTIONNAME)\n"
    ");\n"
    "/* ---------------------------------------------------------------------------- */\n"
    "/* Table DATA */\n"
    "CREATE TABLE DATA\n"
    "(\n"
    "  NAME VARCHAR(200) NOT NULL,\n"
    "  VALUE VARCHAR(100),\n"
    "  BINVALUE BLOB,\n"
    "  ID INTEGER PRIMARY KEY,\n"
    "  SECTIONID INTEGER NOT NULL,\n"
    "  CONSTRAINT VALUNIQUE_NAMESECID UNIQUE (NAME,SECTIONID)\n"
    "  CONSTRAINT FK_SECTIONS FOREIGN KEY (ID) REFERENCES SECTIONS(ID) ON UPDATE CASCADE ON DELETE CASCADE\n"
    ");\n";

constexpr int ReadTries = 3;
constexpr auto ReadRetryPause = std::chrono::milliseconds(100);
constexpr size_t MaxTextValue = 100;

// One lock for every store object of the process; re-entrant because an
// operation calls GetSectionID and CommitNow under it.
std::recursive_mutex& SqlIniMutex() {
  static std::recursive_mutex M;
  return M;
}

class SqlIniLock {
 public:
  SqlIniLock() {
    CheckPoint("SqlIni.Entering");
    SqlIniMutex().lock();
    CheckPoint("SqlIni.EnterOK");
  }
  ~SqlIniLock() {
    SqlIniMutex().unlock();
    CheckPoint("SqlIni.LeftOK");
  }
  SqlIniLock(const SqlIniLock&) = delete;
  SqlIniLock& operator=(const SqlIniLock&) = delete;
};

// Collected changes of every settings file of the process while writes are
// collected: file (".cfg" path) -> upper-cased section -> key -> value, or
// nullopt for a deleted key. Guarded by SqlIniMutex.
using PendingFile = std::map<std::string, TNxSQLIniFile::TPendingSection>;
bool gCollecting = false;
// Writes of this thread that go to the file while writes are collected.
thread_local int gWriteThrough = 0;
std::map<std::string, PendingFile>& PendingFiles() {
  static std::map<std::string, PendingFile> Files;
  return Files;
}

std::string UpperAscii(std::string S) {
  for (char& C : S)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 32);
  return S;
}

bool FitsTextColumn(const std::string& Value) {
  if (Value.size() > MaxTextValue) return false;
  for (char C : Value) {
    const unsigned char B = static_cast<unsigned char>(C);
    if (B < 32 || B > 127) return false;
  }
  return true;
}

// Runs a read; a lock held past the busy time-out or an I/O error is tried
// again a few times and then thrown, never turned into a default.
template <typename Fn>
auto WithReadRetry(Fn&& Read) -> decltype(Read()) {
  for (int Try = 1;; ++Try) {
    try {
      return Read();
    } catch (const ESqliteError& E) {
      const bool Transient = E.IsBusy() || E.Code() == SQLITE_IOERR;
      if (!Transient || Try >= ReadTries) {
        SetLastError(E.WinError());
        throw;
      }
    }
    std::this_thread::sleep_for(ReadRetryPause);
  }
}

// Runs a write or delete; its failure sets the thread's last error (which the
// settings writer reads) and propagates.
template <typename Fn>
void WithLastError(Fn&& Write) {
  try {
    Write();
  } catch (const ESqliteError& E) {
    SetLastError(E.WinError());
    throw;
  }
}

// Resets a statement when the scope ends, also after a throw.
class StatementUse {
 public:
  explicit StatementUse(TSqliteStatement& S) : stmt_(S) { stmt_.Reset(); }
  ~StatementUse() { stmt_.Reset(); }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  TSqliteStatement* operator->() { return &stmt_; }
  TSqliteStatement& operator*() { return stmt_; }

 private:
  TSqliteStatement& stmt_;
};

// The value of a DATA row whose VALUE and BINVALUE are columns V and V + 1.
std::string StoredValue(TSqliteStatement& S, int V) {
  return S.ColumnIsNull(V) ? S.ColumnBlob(V + 1) : S.ColumnText(V);
}

}  // namespace

struct TNxSQLIniFile::Statements {
  TSqliteStatement SectionByName;
  TSqliteStatement InsertSection;
  TSqliteStatement SectionValues;
  TSqliteStatement ValueRead;
  TSqliteStatement ValueWrite;
  TSqliteStatement ValueDelete;
};

std::string TNxSQLIniFile::SettingsDatabaseName(const std::string& FileName) {
  const size_t Slash = FileName.rfind('/');
  const size_t Dot = FileName.rfind('.');
  if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash)) return FileName + ".cfg";
  return FileName.substr(0, Dot) + ".cfg";
}

TNxSQLIniFile::TNxSQLIniFile(const WideString& FileName)
    : TNxCustomINIFile(Utf8ToWide(SettingsDatabaseName(WideToUtf8(FileName)))) {
  OpenDatabase();
}

TNxSQLIniFile::~TNxSQLIniFile() {
  CheckPoint("TNxSQLIniFile.Destroy");
  SqlIniLock Lock;
  try {
    CommitNow();
  } catch (const std::exception& E) {
    CheckPoint(std::string("TNxSQLIniFile.Destroy commit failed: ") + E.what());
  }
  stmts_.reset();
  db_.Close();
}

void TNxSQLIniFile::PrepareStatements() {
  auto S = std::make_unique<Statements>();
  S->SectionByName = db_.Prepare("SELECT ID FROM SECTIONS WHERE (SECTIONNAME=:SECTIONNAME);");
  S->InsertSection = db_.Prepare(
      "insert or ignore into SECTIONS\n(\"SECTIONNAME\")\nvalues\n(:SECTIONNAME);");
  S->SectionValues = db_.Prepare(
      "SELECT NAME, VALUE, BINVALUE FROM DATA WHERE (SECTIONID=:SECTIONID) ORDER BY NAME;");
  S->ValueRead =
      db_.Prepare("SELECT VALUE, BINVALUE FROM DATA WHERE (SECTIONID=:SECTIONID) AND (NAME=:NAME);");
  S->ValueWrite = db_.Prepare(
      "INSERT INTO DATA (NAME, VALUE, BINVALUE, SECTIONID) VALUES (:NAME, :VALUE, :BINVALUE, :SECTIONID) "
      "ON CONFLICT (NAME, SECTIONID) DO UPDATE SET VALUE=excluded.VALUE, BINVALUE=excluded.BINVALUE;");
  S->ValueDelete = db_.Prepare("DELETE FROM DATA WHERE SECTIONID=:SECTIONID AND NAME=:THENAME;");
  stmts_ = std::move(S);
}

void TNxSQLIniFile::OpenDatabase() {
  const std::string Path = WideToUtf8(FileName());
  const std::string Folder = SettingsFolderOf(Path);
  if (!ForceFolderExists(Utf8ToWide(Folder)))
    throw SoftException("Could not create the folder " + Folder + ": " + LastErrorText(true, GetLastError()));

  PosixStat St;
  if (StatPath(Path, true, St) == 0 && St.st_size == 0) {
    // An empty file is no database: keep it aside and start a new one.
    (void)RemovePath(Path + "0");
    (void)RenamePath(Path, Path + "0", false);
  }
  const bool IsNew = StatPath(Path, true, St) != 0;
  CheckPoint("SQLIni Open " + Path + ", IsNew:" + (IsNew ? "Y" : "N"));

  SqlIniLock Lock;
  try {
    if (IsNew) CreateDatabase(Path);
    db_ = TSqliteDb::Open(Path);
    db_.SetBusyTimeout(SqlIniBusyTimeoutMs);
    db_.ExecScript("PRAGMA foreign_keys = OFF;");
    PrepareStatements();
    // A damaged file or one that is no settings database fails here, at
    // once, rather than at some later read.
    WithReadRetry([&] {
      TSqliteStatement Check = db_.Prepare("SELECT VersionNumber FROM DBVersion;");
      Check.Run();
      return 0;
    });
  } catch (const std::exception& E) {
    CheckPoint(std::string("Opening Exception: ") + E.what());
    if (const auto* S = dynamic_cast<const ESqliteError*>(&E)) SetLastError(S->WinError());
    stmts_.reset();
    db_.Close();
    throw;
  }
}

void TNxSQLIniFile::CreateDatabase(const std::string& Path) {
  // The new file is made complete under a private name beside its place and
  // only then moved there, never replacing anything: no other process or
  // thread ever sees it empty or half made (an empty one would be moved
  // aside as described above), and a failure leaves nothing behind.
  std::string Temp;
  PosixFd Fd;
  std::random_device Random;
  for (int Attempt = 0;; ++Attempt) {
    Temp = Path + ".new" + std::to_string(Random() % 1000000);
    const int Err = OpenFile(Temp, O_WRONLY | O_CREAT | O_EXCL, 0600, Fd);
    if (Err == 0) break;
    if (Err != EEXIST || Attempt >= 100) {
      SetLastError(ErrnoToWinError(Err));
      throw SoftException("Could not create the settings file " + Temp + ": " + std::strerror(Err));
    }
  }
  (void)Fd.Close();  // nothing was written
  try {
    db_ = TSqliteDb::Open(Temp);
    db_.SetBusyTimeout(SqlIniBusyTimeoutMs);
    db_.ExecScript("PRAGMA foreign_keys = OFF;");
    // Schema and import in one transaction (one commit for all imported
    // values).
    db_.ExecScript("BEGIN IMMEDIATE;");
    inSetup_ = true;
    std::string Script = SchemaScript;
    const std::string Placeholder = "/* CREATE DB GOES HERE */";
    Script.replace(Script.find(Placeholder), Placeholder.size(), "");
    db_.ExecScript(Script);
    PrepareStatements();
    ImportIniFile();
    inSetup_ = false;
    db_.ExecScript("COMMIT;");
    stmts_.reset();
    db_.Close();
    const int Err = RenamePath(Temp, Path, true);
    if (Err == EEXIST) {
      // Another process made the file a moment ago: that one is used.
      (void)RemovePath(Temp);
      return;
    }
    if (Err != 0) {
      SetLastError(ErrnoToWinError(Err));
      throw SoftException("Could not move the new settings file to " + Path + ": " + std::strerror(Err));
    }
    (void)SyncFolder(FolderOfPath(Path));
  } catch (...) {
    inSetup_ = false;
    stmts_.reset();
    db_.Close();
    (void)RemovePath(Temp);
    (void)RemovePath(Temp + "-journal");
    throw;
  }
}

void TNxSQLIniFile::ImportIniFile() {
  const std::string Path = WideToUtf8(FileName());  // always ends in ".cfg"
  const std::string IniName = Path.substr(0, Path.size() - 4) + ".ini";
  PosixStat St;
  if (StatPath(IniName, true, St) != 0) return;
  CheckPoint("Converting configuration file " + IniName);

  TNxMemIniFile Ini(Utf8ToWide(IniName));
  TStringList Sections;
  Ini.ReadSections(Sections);
  std::set<std::string> SectionsDone;
  for (int32_t S = 0; S < Sections.Count(); ++S) {
    const std::string Section = Sections.Strings(S);
    // A section named twice: the INI store reads only the first.
    if (!SectionsDone.insert(UpperAscii(Section)).second) continue;
    TStringList Lines;
    Ini.ReadSectionValues(Section, Lines);
    // Keys taken already (upper-cased, as the INI store compares them): a
    // key given twice keeps its first value, the one the INI store reads,
    // and continuation keys already joined into a value are not keys of
    // their own.
    std::set<std::string> Handled;
    for (int32_t L = 0; L < Lines.Count(); ++L) {
      const std::string& Line = Lines.Strings(L);
      const size_t Eq = Line.find('=');
      if (Eq == std::string::npos) continue;
      const std::string Key = Line.substr(0, Eq);
      if (!Handled.insert(UpperAscii(Key)).second) continue;
      std::string Value = Line.substr(Eq + 1);
      if (Value.size() >= 2000) {
        for (std::string Part = Key + "_";; Part += "_") {
          const std::string Piece = Ini.ReadString(Section, Part, "");
          if (Piece.empty()) break;
          Value += Piece;
          Handled.insert(UpperAscii(Part));
        }
      }
      WriteString(Section, Key, Value);
    }
  }
}

int64_t TNxSQLIniFile::GetSectionID(const std::string& Section, bool Create) {
  CheckPoint("GetSectionID");
  SqlIniLock Lock;
  const std::string Name = UpperAscii(Section);
  const int64_t Id = WithReadRetry([&] {
    StatementUse Q(stmts_->SectionByName);
    Q->BindText(1, Name);
    return Q->Step() ? Q->ColumnInt64(0) : int64_t{0};
  });
  if (Id != 0 || !Create) return Id;
  WithLastError([&] {
    StatementUse Ins(stmts_->InsertSection);
    Ins->BindText(1, Name);
    Ins->Run();
  });
  CommitNow();
  return GetSectionID(Section, false);
}

const std::optional<std::string>* TNxSQLIniFile::PendingValue(const std::string& Section,
                                                               const std::string& Ident) const {
  const auto File = PendingFiles().find(WideToUtf8(FileName()));
  if (File == PendingFiles().end()) return nullptr;
  const auto Sec = File->second.find(UpperAscii(Section));
  if (Sec == File->second.end()) return nullptr;
  const auto Key = Sec->second.Keys.find(Ident);
  return Key == Sec->second.Keys.end() ? nullptr : &Key->second;
}

void TNxSQLIniFile::CollectChange(const std::string& Section, const std::string& Ident,
                                  std::optional<std::string> Value) {
  if (!writeChecked_) {
    // The change shall fail now if the file cannot take it, as a write would:
    // a row written and rolled back needs the write lock and the journal
    // beside the file but leaves the file as it was and syncs nothing.
    // A savepoint, since BeginWrite may have opened a transaction already.
    WithLastError([&] {
      db_.ExecScript("SAVEPOINT WriteCheck;");
      try {
        db_.ExecScript("UPDATE DBVersion SET VersionNumber=VersionNumber;");
      } catch (...) {
        try {
          db_.ExecScript("ROLLBACK TO WriteCheck; RELEASE WriteCheck;");
        } catch (const std::exception&) {
          // SQLite has rolled the savepoint back itself.
        }
        throw;
      }
      db_.ExecScript("ROLLBACK TO WriteCheck; RELEASE WriteCheck;");
    });
    writeChecked_ = true;
  }
  TPendingSection& Sec = PendingFiles()[WideToUtf8(FileName())][UpperAscii(Section)];
  if (Sec.Name.empty()) Sec.Name = Section;
  Sec.Keys[Ident] = std::move(Value);
}

void TNxSQLIniFile::DropCollectedChange(const std::string& Section, const std::string& Ident) {
  const auto File = PendingFiles().find(WideToUtf8(FileName()));
  if (File == PendingFiles().end()) return;
  const auto Sec = File->second.find(UpperAscii(Section));
  if (Sec != File->second.end()) Sec->second.Keys.erase(Ident);
}

bool TNxSQLIniFile::ReadValue(const std::string& Section, const std::string& Ident, std::string* Value) {
  SqlIniLock Lock;
  if (const std::optional<std::string>* Pending = PendingValue(Section, Ident)) {
    if (!Pending->has_value()) return false;
    if (Value) *Value = **Pending;
    return true;
  }
  const int64_t Id = GetSectionID(Section, false);
  if (Id == 0) return false;
  return WithReadRetry([&] {
    StatementUse Q(stmts_->ValueRead);
    Q->BindInt64(1, Id);
    Q->BindText(2, Ident);
    if (!Q->Step()) return false;
    if (Value) *Value = StoredValue(*Q, 0);
    return true;
  });
}

std::string TNxSQLIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                      const std::string& Default) {
  CheckPoint("Ini Read " + Ident);
  std::string Value;
  return ReadValue(Section, Ident, &Value) ? Value : Default;
}

void TNxSQLIniFile::WriteString(const std::string& Section, const std::string& Ident,
                                const std::string& Value) {
  CheckPoint("Ini Write " + Ident);
  SqlIniLock Lock;
  if (gCollecting && !inSetup_) {
    if (gWriteThrough == 0) {
      CollectChange(Section, Ident, Value);
      return;
    }
    DropCollectedChange(Section, Ident);
  }
  // A value stored already is not written again: no journal, no sync.
  if (std::string Stored; ReadValue(Section, Ident, &Stored) && Stored == Value) return;
  const int64_t Id = GetSectionID(Section, true);
  WithLastError([&] {
    StatementUse W(stmts_->ValueWrite);
    W->BindText(1, Ident);
    if (FitsTextColumn(Value)) {
      W->BindText(2, Value);
      W->BindNull(3);
    } else {
      W->BindNull(2);
      W->BindBlob(3, Value);
    }
    W->BindInt64(4, Id);
    W->Run();
  });
  CommitNow();
}

void TNxSQLIniFile::ListStoredSection(const std::string& Section, TStringList& Strings, bool WithValues) {
  SqlIniLock Lock;
  Strings.Clear();
  const int64_t Id = GetSectionID(Section, false);
  if (Id <= 0) return;
  WithReadRetry([&] {
    Strings.Clear();
    StatementUse Q(stmts_->SectionValues);
    Q->BindInt64(1, Id);
    while (Q->Step()) Strings.Add(WithValues ? Q->ColumnText(0) + "=" + StoredValue(*Q, 1) : Q->ColumnText(0));
    return 0;
  });
}

void TNxSQLIniFile::ListSection(const std::string& Section, TStringList& Strings, bool WithValues) {
  SqlIniLock Lock;
  ListStoredSection(Section, Strings, WithValues);
  const auto File = PendingFiles().find(WideToUtf8(FileName()));
  if (File == PendingFiles().end()) return;
  const auto Sec = File->second.find(UpperAscii(Section));
  if (Sec == File->second.end()) return;
  // The stored keys with the collected changes over them, in key byte order
  // as the query gives them.
  std::map<std::string, std::string> Merged;
  for (int32_t I = 0; I < Strings.Count(); ++I) {
    const std::string& Line = Strings.Strings(I);
    if (!WithValues) {
      Merged.emplace(Line, std::string());
      continue;
    }
    const size_t Eq = Line.find('=');
    Merged.emplace(Line.substr(0, Eq), Line.substr(Eq + 1));
  }
  for (const auto& [Key, Value] : Sec->second.Keys) {
    if (Value.has_value())
      Merged[Key] = *Value;
    else
      Merged.erase(Key);
  }
  Strings.Clear();
  for (const auto& [Key, Value] : Merged) Strings.Add(WithValues ? Key + "=" + Value : Key);
}

void TNxSQLIniFile::ReadSection(const std::string& Section, TStringList& Strings) {
  ListSection(Section, Strings, false);
}

void TNxSQLIniFile::ReadSectionValues(const std::string& Section, TStringList& Strings) {
  ListSection(Section, Strings, true);
}

void TNxSQLIniFile::ReadSections(TStringList&) {
  throw SoftException("TNxSQLIniFile.ReadSections not implemented");
}

void TNxSQLIniFile::EraseSection(const std::string&) {
  throw SoftException("TNxSQLIniFile.EraseSection not implemented");
}

void TNxSQLIniFile::DeleteKey(const std::string& Section, const std::string& Ident) {
  CheckPoint("DeleteKey");
  {
    SqlIniLock Lock;
    if (gCollecting && !inSetup_) {
      if (gWriteThrough == 0) {
        CollectChange(Section, Ident, std::nullopt);
        return;
      }
      DropCollectedChange(Section, Ident);
    }
    const int64_t Id = GetSectionID(Section, false);
    if (Id > 0) {
      WithLastError([&] {
        StatementUse D(stmts_->ValueDelete);
        D->BindInt64(1, Id);
        D->BindText(2, Ident);
        D->Run();
      });
      CommitNow();
    }
  }
  CheckPoint("DeleteKey Done");
}

void TNxSQLIniFile::UpdateFile() { CommitNow(); }

void TNxSQLIniFile::BeginWrite() {
  // The process-wide lock stays held until CommitWrite or RollbackWrite, so
  // other threads of this process wait rather than join the transaction.
  SqlIniMutex().lock();
  try {
    WithLastError([&] { db_.ExecScript("BEGIN IMMEDIATE;"); });
  } catch (...) {
    SqlIniMutex().unlock();
    throw;
  }
  inWrite_ = true;
}

void TNxSQLIniFile::CommitWrite() {
  inWrite_ = false;
  try {
    CommitNow();
  } catch (...) {
    RollbackWrite();
    throw;
  }
  SqlIniMutex().unlock();
}

void TNxSQLIniFile::RollbackWrite() {
  if (inWrite_ || !db_.AutoCommit()) {
    inWrite_ = false;
    try {
      if (db_.IsOpen() && !db_.AutoCommit()) db_.ExecScript("ROLLBACK;");
    } catch (const std::exception&) {
      // SQLite has already rolled the transaction back after the failure.
    }
  }
  SqlIniMutex().unlock();
}

bool TNxSQLIniFile::ValueExists(const std::string& Section, const std::string& Ident) {
  return ReadValue(Section, Ident, nullptr);
}

int32_t TNxSQLIniFile::MaxValueLength() { return 1000000000; }

void TNxSQLIniFile::CommitNow() {
  // The lock first: another thread's write transaction (BeginWrite ..
  // CommitWrite) holds it, and its state is read only under it, so a commit
  // from here waits for that transaction instead of ending it half done.
  SqlIniLock Lock;
  // The set-up transaction of a new file commits itself when it is complete.
  if (!db_.IsOpen() || db_.AutoCommit() || inSetup_ || inWrite_) return;
  CheckPoint("CommitNow");
  WithLastError([&] { db_.ExecScript("COMMIT;"); });
  CheckPoint("CommitNow Done");
}

// ---- Collected writes ------------------------------------------------------------------

void CollectSettingsWrites() {
  std::lock_guard<std::recursive_mutex> Lock(SqlIniMutex());
  gCollecting = true;
}

TSettingsWriteThrough::TSettingsWriteThrough() { ++gWriteThrough; }
TSettingsWriteThrough::~TSettingsWriteThrough() { --gWriteThrough; }

bool SettingsWritesCollected() {
  std::lock_guard<std::recursive_mutex> Lock(SqlIniMutex());
  return gCollecting;
}

void TNxSQLIniFile::WriteChanges(const std::map<std::string, TPendingSection>& Sections) {
  BeginWrite();
  try {
    for (const auto& [Upper, Sec] : Sections)
      for (const auto& [Key, Value] : Sec.Keys) {
        if (Value.has_value())
          WriteString(Sec.Name, Key, *Value);
        else
          DeleteKey(Sec.Name, Key);
      }
  } catch (...) {
    RollbackWrite();
    throw;
  }
  CommitWrite();
}

void WriteCollectedSettings() {
  std::lock_guard<std::recursive_mutex> Lock(SqlIniMutex());
  gCollecting = false;
  std::map<std::string, PendingFile> Files;
  Files.swap(PendingFiles());
  std::exception_ptr First;
  for (const auto& [Path, Sections] : Files) {
    try {
      TNxSQLIniFile Store(Utf8ToWide(Path));
      Store.WriteChanges(Sections);
    } catch (const std::exception& E) {
      CheckPoint("WriteCollectedSettings " + Path + ": " + E.what());
      if (!First) First = std::current_exception();
    }
  }
  if (First) std::rethrow_exception(First);
}
