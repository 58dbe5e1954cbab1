// The run's file-list database: found (its newest copy moved into place),
// opened, never lost when it cannot be opened, given a fresh name, checked
// against the profile's paths; the completeness test of incremental chains.
#include <set>
#include <string>
#include <vector>

#include "engine/prepare/QuestionGate.h"
#include "engine/profile/SyncProfileBaseClass_optionstring.h"
#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/database/SyncIBODatabase.h"
#include "filesystem/NxFileCopy.h"
#include "filesystem/SyncFileStuff_direntries.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "platform/PosixFile.h"

namespace {

const std::string kCannotOpen = "Cannot open database.";
const WideString kNewEmptyQuestion = u"Would you like to continue with a new, empty database?";

bool Exists(const WideString& Path) { return FileExistsW(Path); }

}  // namespace

WideString tSyncProfilePrep::GetDatabasePath() {
  // Only a folder the user chose is stored; the default is the running
  // user's own, worked out each time (a settings file may serve several users).
  WideString DatabaseFolder = Utf8ToWide(ReadSettingsString("DatabasePath", "Main"));
  if (DatabaseFolder.empty()) DatabaseFolder = GetDefaultDatabaseFolder(false, false);
  // The folder is created on demand, and neither the result nor the count is looked at. The path
  // is returned even when the folder could not be made, so a caller learns of that only when it
  // tries to use the file.
  int32_t Created = 0;
  (void)MakeSurePathExists(DatabaseFolder, Created, nullptr);
  return DatabaseFolder;
}

// Builds the file name from NameForDatabase, so that field must be filled before the call. Without
// a database object the extension falls back to .syncsq3db: folder /data and name Docs then give
// /data/Docs.syncsq3db.
WideString tSyncProfilePrep::DatabaseFileFor(const WideString& Folder) const {
  tSyncDatabase* Db = RunDatabase();
  const std::string Ext = Db ? Db->GetDatabaseFileExtension() : std::string(".syncsq3db");
  return NormalizePathW(Folder + u"/" + MakeValidFileNameW(NameForDatabase, false) + Utf8ToWide(Ext), u'/');
}

// Copies into a temporary file beside the destination and gives it the final name as the last
// step, so a copy that fails halfway does not replace a database already there. A missing source
// counts as a failure; callers test for optional files first.
bool tSyncProfilePrep::CopyDatabaseFile(const WideString& Source, const WideString& Dest) {
  if (!Exists(Source)) return false;
  TempBeside Temp;
  if (Temp.CreateBeside(WideToUtf8(Dest), 0600) != 0 || Temp.SyncAndClose() != 0) return false;
  const int64_t Code = NxFileCopy(Source, Utf8ToWide(Temp.Path()), false, true, false, nullptr, false, nullptr, 0,
                                  nullptr, nullptr, nullptr, nullptr, false, nullptr, 8);
  if (Code != 0) return false;
  // The copy was written through the path and not through a handle held here, so the file is
  // opened again to flush its data to disk before it takes the final name. Close is checked as
  // well, because a late write error can surface there.
  PosixFd Fd;
  if (OpenReadWrite(Temp.Path(), Fd) != 0 || SyncFd(Fd.Get()) != 0) return false;
  if (Fd.Close() != 0) return false;
  return Temp.KeepAs(WideToUtf8(Dest)) == 0;
}

// Settles name and path, prefers the newest copy, opens it and judges its age. False means there
// is no database object, the file is missing while CanCreate is false, or opening failed while
// RaiseOnError is false. With RaiseOnError an open failure throws EPrepException, but a missing
// file still only returns false.
bool tSyncProfilePrep::OpenFileListDatabase(bool CanCreate, bool FreeIfMissing, bool AskOutdated, bool Relocate,
                                            bool RaiseOnError, bool ReadOnly) {
  SetCheckPoint(std::string("FLDB"));
  tSyncDatabase* Db = RunDatabase();
  if (!Db) return false;
  const WideString Folder = GetDatabasePath();
  // With NeverShareDatabase a stored name is dropped, and an empty name becomes the profile's own.
  // NameForDatabase is therefore filled from here on, which callers that need the stored name must
  // allow for.
  if (NeverShareDatabase.load()) NameForDatabase.clear();
  if (NameForDatabase.empty()) NameForDatabase = Name;
  WideString Path = DatabaseFileFor(Folder);
  {
    int32_t Created = 0;
    (void)SyncMakeSurePathExists(ExtractFilePathW(Path), Created, false, false);
  }

  // The newest copy of the database: this folder's or the default folder's.
  WideString Best;
  TDateTime BestTime = 0;
  // Takes the candidate with the latest file time, looking at both the plain file and its part0
  // form. The comparison is strict, so on equal times the first candidate stays. If no file exists
  // at all, Best is still the first candidate, which keeps it equal to Path and skips the copying
  // below.
  const auto Consider = [&](const WideString& Candidate) {
    for (const WideString& F : {Candidate + u"part0", Candidate}) {
      TDateTime D = 0;
      if (GetFileTimeLocalW(F, D) && D > BestTime) {
        BestTime = D;
        Best = Candidate;
      }
    }
    if (Best.empty()) Best = Candidate;
  };
  Consider(Path);
  const WideString DefaultFolder = GetDefaultDatabaseFolder(false, false);
  // The default folder is looked at only when it is another folder. With a file of 10:00 in the
  // chosen folder and one of 12:00 in the default folder, the default folder's copy wins.
  if (NormalizePathW(DefaultFolder, u'/') != NormalizePathW(Folder, u'/')) Consider(DatabaseFileFor(DefaultFolder));
  if (Best != Path) {
    bool Moved = Relocate;
    if (Moved) {
      // The main file and its idx companion are each optional, since a database may exist only as
      // parts. Just a file that exists and fails to copy clears Moved.
      for (const WideString& Suffix : {WideString(), WideString(u"idx")}) {
        if (Exists(Best + Suffix) && !CopyDatabaseFile(Best + Suffix, Path + Suffix)) Moved = false;
      }
      // Parts are numbered from 0 without gaps: the loop ends at the first number that does not
      // exist, or at the first failed copy.
      for (int32_t N = 0; Moved && Exists(Best + u"part" + Utf8ToWide(std::to_string(N))); ++N) {
        const WideString Suffix = u"part" + Utf8ToWide(std::to_string(N));
        if (!CopyDatabaseFile(Best + Suffix, Path + Suffix)) Moved = false;
      }
      // A copy whose journal lies beside it is used where it lies: copying
      // the main file alone would lose what the journal holds.
      for (const char16_t* Companion : {u"-wal", u"-journal"})
        if (Exists(Best + Companion)) Moved = false;
      if (!Moved) WriteRunLogLine("Failed copying the database file.");
    }
    // Without Relocate, or when the copying did not succeed, the newest copy is opened in its own
    // folder, so Path may lie outside the folder from GetDatabasePath.
    if (!Moved) Path = Best;
  }

  if (!CanCreate && !Exists(Path) && !Exists(Path + u"part0")) {
    Db->IsOpen = false;
    // The plain pointer is cleared before the owner is reset, so it never points to a destroyed
    // object. OpenRunDatabase relies on this: a null FileListDatabase after a false result tells
    // it the file was missing, not that opening failed.
    if (FreeIfMissing) {
      FileListDatabase = nullptr;
      OwnDatabase.reset();
    }
    return false;
  }

  if (TimerLogLevel.load() >= 10)
    TimerLog(LocalDateTimeText(NowLocal()) + " opening database: " + WideToUtf8(Path) + ", RO:" + (ReadOnly ? "Y" : "N") +
             " for profile " + WideToUtf8(Name));
  const std::string FileName = WideToUtf8(ExtractFileNameW(Path));
  // Decides for the whole method whether questions are shown. Where it is false, the question and
  // the answer taken for it go to the log instead.
  const bool Attended = !UnattendedWithoutPrompts() && !Unattended && AnybodyMayBeAsked(this);
  try {
    (void)Db->OpenDB(Path, ReadOnly, true);
  } catch (const ESyncDatabaseFolderException& E) {
    // A folder problem ends here without the offer of a new name; only the general handler below
    // goes on to another database. The error text is stored before the throw, so it remains
    // readable either way.
    WriteRunLogLine("Database Creation Error with  " + FileName);
    WriteRunLogLine(E.what());
    if (Attended) (void)UserMessage(E.what());
    LastDatabaseError = Utf8ToWide(kCannotOpen + ": " + E.what());
    if (RaiseOnError) throw SyncProfilePrepClass::EPrepException(kCannotOpen + ": " + E.what());
    return false;
  } catch (const std::exception& E) {
    // A database that cannot be opened is kept as it is: never deleted,
    // emptied or read as empty. Going on without it takes a new name.
    const std::string M = E.what();
    WriteRunLogLine(kCannotOpen + "\r\n" + M + "\r\n " + FileName);
    if (TimerLogLevel.load() > 0)
      TimerLog(LocalDateTimeText(NowLocal()) + " " + kCannotOpen + ": " + M + " DB:" + FileName +
               ", Profile:" + WideToUtf8(Name));
    // A conversion error is left out of this log entry because it raises no question: the
    // condition below takes a new name for it at once.
    if (CanCreate && !Attended && M.find("Database conversion error") == std::string::npos)
      LogUnaskedQuestion(this, kCannotOpen + ". " + WideToUtf8(kNewEmptyQuestion), "No, the database is kept as it is");
    // A conversion error leads to a new name with or without a user, while other errors need a yes
    // from someone present. The case is recognised by its message text, so rewording that message
    // in the database code would change what happens here. Without CanCreate no new name is ever
    // taken, which keeps the probing in FindNewDatabaseName from calling itself.
    if (CanCreate && (M.find("Database conversion error") != std::string::npos ||
                      (Attended && UserDecision(Utf8ToWide(kCannotOpen + "\r\n" + M + "\r\n\r\n") + kNewEmptyQuestion,
                                                false, false, true, 0)))) {
      FindNewDatabaseName();
      return OpenFileListDatabase(CanCreate, FreeIfMissing, AskOutdated, Relocate, RaiseOnError, ReadOnly);
    }
    LastDatabaseError = Utf8ToWide(kCannotOpen + ": " + M);
    if (RaiseOnError) throw SyncProfilePrepClass::EPrepException(kCannotOpen + ": " + M);
    return false;
  }

  // Outdated: the file is older than the previous run and not empty. Each
  // run writes it before it ends; one cancelled dates it back before its
  // start. This run's own start is no previous run.
  TDateTime FileTime = 0;
  (void)GetFileTimeLocalW(Path, FileTime);
  // Kept for AskAboutMissingDatabase, which measures the age of the database by it. It stays 0
  // when the file time could not be read.
  NewestDatabaseTime = FileTime;
  // A negative PreviousRunTime means it was not set, and LastRun stands in. With a file time of
  // 45000.50 and a previous run at 45000.75 the database is outdated if it has entries; with no
  // entries, or with file time 0, it is not.
  const TDateTime Previous = PreviousRunTime >= 0 ? PreviousRunTime : LastRun;
  bool Outdated = FileTime > 0 && Previous > FileTime && Db->EntryCount() > 0;
  if (Outdated && FileTime > 0)
    WriteRunLogLine("Database seems to be outdated: " + LocalDateTimeText(FileTime) + ", Last Run: " + LocalDateTimeText(Previous));
  if (Outdated && !Attended && CacheDestination && AskOutdated)
    LogUnaskedQuestion(this, "The database for the destination cache seems to be outdated. Should the file list be read "
                       "directly from the server?",
                       "Yes");
  // The answer replaces the finding: No makes the database count as current for this run. Without
  // a user the finding stands, which agrees with the Yes written to the log above.
  if (Outdated && Attended && CacheDestination && AskOutdated)
    Outdated = UserDecision(u"The database for the destination cache seems to be outdated.\n\n"
                            u"Should the file list be read directly from the server,\nwhich can take a while?",
                            true, false, true, 30);
  DatabaseOutdated = Outdated;
  Db->UseRightOffset = false;
  Db->LeftBasePath = RunLeftPath;
  SetCheckPoint(std::string("FLDBX"));
  return true;
}

// Finds a free name by trying to open each one read-only. The first try is the profile's name
// itself; N is raised before the suffix is built, so when Docs is taken the next tries are
// Docs___2 and Docs___3. Without a database object no probing takes place and the profile's name
// is used.
void tSyncProfilePrep::FindNewDatabaseName() {
  tSyncDatabase* Db = RunDatabase();
  NameForDatabase = Name;
  for (int32_t N = 1; Db && N < 1000;) {
    bool Taken = false;
    try {
      // CanCreate is false so that probing creates nothing, and FreeIfMissing is false because Db
      // is still used in this loop. RaiseOnError makes a damaged database throw instead of
      // returning false, which would look like a free name.
      Taken = OpenFileListDatabase(false, false, false, false, true, true);
    } catch (const std::exception&) {
      Taken = true;  // a database that cannot be opened still holds the name
    }
    if (!Taken) break;
    CheckPoint("Already Exists: " + WideToUtf8(NameForDatabase));
    // A successful probe leaves the database open, so it is closed before the next name is tried.
    if (Db->IsOpen) (void)Db->CloseDB(false, !Unattended, NowLocal());
    ++N;
    NameForDatabase = Name + u"___" + Utf8ToWide(std::to_string(N));
  }
  CheckPoint("OK: " + WideToUtf8(NameForDatabase));
  // The stored base paths described the previous database. They are dropped so that the new one is
  // not measured against them.
  DBLeftBasePath.clear();
  DBRightBasePath.clear();
  HasOwnDatabaseSettings = false;
}

// Compares the base paths stored for the database with those of the run and settles what to do
// about a difference. False means the user cancelled; true means go on. Once a database was found
// and compared it is closed here, so a caller that needs it must open it again, as
// PrepareRunDatabase does.
bool tSyncProfilePrep::CheckDatabasePaths(bool AskWhenMatching, bool AllowCancel, bool Recheck) {
  if (!UsesFileListDatabase()) return true;
  if (NeverShareDatabase.load()) NameForDatabase.clear();
  // Taken before the opening below, which fills an empty name with the profile's. Empty therefore
  // still means that no name of its own was stored.
  const WideString OldName = NameForDatabase;
  tSyncDatabase* Db = RunDatabase();
  if (!Db || !Db->IsOpen) {
    bool Opened = false;
    // Opened without permission to create, so a missing file gives false. A file that exists but
    // cannot be opened throws out of this method.
    if (Db) Opened = OpenFileListDatabase(false, false, false, true, true, true);
    if (!Opened) {
      if (AskWhenMatching) {
        NameForDatabase.clear();
        DBLeftBasePath.clear();
        DBRightBasePath.clear();
        HasOwnDatabaseSettings = false;
        // A stored name that leads to no file is dropped and the check repeated under the
        // profile's name. Recheck is false in the second call, so this happens once at most. With
        // an empty OldName the repeat would only look for the same file again.
        if (!OldName.empty() && Recheck) return CheckDatabasePaths(AskWhenMatching, AllowCancel, false);
      }
      return true;
    }
  }
  if (RunLeftPath.empty()) CheckRightVolumeName(true);
  if (!Db) throw SyncProfilePrepClass::EPrepException("Could not create database");
  Db->DetermineLeftRightVolumes(RunLeftPath, RunRightPath, DBLeftBasePath, DBRightBasePath, true);
  bool PathsMatch = Db->SameBasePaths();
  // For never-shared databases a local side against a remote one counts as a mismatch even when
  // the database reports the same base paths.
  if (NeverShareDatabase.load() &&
      (IsRemotePath(RunLeftPath) != IsRemotePath(DBLeftBasePath) ||
       IsRemotePath(RunRightPath) != IsRemotePath(DBRightBasePath)))
    PathsMatch = false;
  (void)Db->CloseDB(DatabaseOutdated, !Unattended, NowLocal());

  int32_t Choice = 0;
  // With nobody to ask, matching paths continue with the database and differing ones take a new
  // name. Choice 3 is never made here, so an unwatched run does not delete a database by this
  // route.
  if (Unattended || UnattendedWithoutPrompts() || !AnybodyMayBeAsked(this)) {
    Choice = PathsMatch ? 1 : 2;
    if (!PathsMatch || AskWhenMatching)
      LogUnaskedQuestion(this, PathsMatch ? "A database for this profile exists. How would you like to proceed?"
                                    : "A database for this profile exists but the paths do not match. How would you "
                                      "like to proceed?",
                         PathsMatch ? "Continue using the existing database."
                                    : "Create a new database with a different name.");
  } else if (PathsMatch && !AskWhenMatching) {
    // Matching paths need no question unless the caller asked for one. The stored paths and
    // settings stay as they are.
    return true;
  } else if (NeverShareDatabase.load()) {
    Choice = 3;
  } else {
    const bool Named = HasOwnDatabaseSettings && !OldName.empty();
    WideString Message;
    if (PathsMatch)
      Message = Named ? u"A database for this profile exists, named\r\n" + OldName
                      : WideString(u"A database for this profile exists. How would you like to proceed?");
    else
      Message = Named ? u"A database for this profile exists but the paths do not match. Name:\r\n" + OldName
                      : WideString(u"A database for this profile exists but the paths do not match. How would you "
                                   u"like to proceed?");
    // The answer is the one-based position in this list and is used directly as the case number
    // below, so the order of the items and the cases must change together.
    const std::vector<WideString> Items = {
        PathsMatch ? u"Continue using the existing database." : u"Ignore mismatch and re-use the database.",
        u"Create a new database with a different name.", u"Delete the existing database and create a new one."};
    Choice = AskChoiceList(Message, Items, AllowCancel, 2);
  }
  CheckPoint("CheckDatabasePaths Choice=" + std::to_string(Choice));
  switch (Choice) {
    case 1:
      if (!PathsMatch) {
        // Re-using a database in spite of a mismatch drops the stored paths that caused it. With
        // matching paths they are kept.
        DBLeftBasePath.clear();
        DBRightBasePath.clear();
        HasOwnDatabaseSettings = false;
      }
      break;
    case 2:
      FindNewDatabaseName();
      break;
    case 3:
      // Only on the user's explicit choice (or with never-shared databases).
      for (int32_t I = 0; I < 999; ++I) {
        // After each deletion the same name is opened again without creating, because another
        // copy, for instance in the default folder, may now be the one found. The loop ends when
        // nothing more can be deleted or opened. FindNewDatabaseName then settles the name, which
        // is the profile's own again if it is free.
        if (!Db->DeleteDatabaseFile()) break;
        if (!OpenFileListDatabase(false, false, false, false, false, true)) break;
      }
      if (!Db->IsOpen) FindNewDatabaseName();
      DBLeftBasePath.clear();
      DBRightBasePath.clear();
      HasOwnDatabaseSettings = false;
      break;
    default:
      if (Choice <= 0) return false;
      break;
  }
  return true;
}

// Follows an incremental version back, link by link, until a version that depends on no other.
// Each predecessor is looked for in the names in Alternatives, then in the database, then through
// the version's own path. One that is not among the listed names makes the chain incomplete.
bool tSyncProfilePrep::CheckIncrementalChain(TFileListEntry& Row, const WideString& StartName,
                                             const WideString& RelFolder, TElWideStrings* Alternatives) {
  tSyncDatabase* Db = RunDatabase();
  const bool DbUsable = Db && Db->IsOpen && Db->RightVolIdx >= 1;
  WideString Current = StartName;
  // A chain whose links lead back to a version already visited never reaches
  // a full version: it is incomplete.
  std::set<WideString> Visited;
  for (;;) {
    if (!Visited.insert(Current).second) return false;
    DirType D;
    bool TooSmall = false;
    (void)D.InitForPath(Current, TooSmall, false, true, false);
    // A ChainId of 0 or a ChainOther of -1 ends the walk with success, since such a version names
    // no predecessor.
    if (D.ChainId == 0 || D.ChainOther == -1) return true;
    if (!Alternatives) return false;
    // Id 7 and predecessor 3 give the pattern .i7.n3. here. The id is written unsigned, so -1
    // would appear as 4294967295.
    const WideString Pattern =
        Utf8ToWide(".i" + std::to_string(static_cast<uint32_t>(D.ChainId)) + ".n" + std::to_string(D.ChainOther) + ".");
    const WideString Previous = Current;
    const int32_t WantedSeq = D.ChainOther;
    const int32_t Chain = D.ChainId;
    Current.clear();
    for (int32_t I = 0; I < Alternatives->Count(); ++I) {
      const WideString& A = Alternatives->Get(I);
      if (A.find(Pattern) == WideString::npos) continue;
      DirType E;
      (void)E.InitForPath(A, TooSmall, false, true, false);
      // The pattern may also occur elsewhere in a file name, so the name is parsed and both
      // numbers are compared before it is accepted as the predecessor.
      if (E.ChainId == Chain && E.ChainSequence == WantedSeq) {
        Current = A;
        break;
      }
    }
    // A name found this way comes from the list itself and needs no further test. The routes below
    // yield names from elsewhere, which must still be matched against the list.
    if (!Current.empty()) continue;
    bool FromDatabase = false;
    if (DbUsable) {
      Current = Db->GetDependsOnPathName(Db->RightVolIdx, Previous);
      FromDatabase = !Current.empty();
    }
    if (Current.empty()) {
      const WideString Base = ExpandVariables(RunRightPath, false, RunTime);
      GetVersionDependsOn(Current, NormalizePathW(Base + u"/" + RelFolder + u"/" + Previous, u'/'));
    }
    // The named version must be one of the listed forms, name for name (a
    // form that differs in letter case is another file here).
    bool Listed = false;
    for (int32_t I = 0; I < Alternatives->Count() && !Listed && !Current.empty(); ++I)
      Listed = SameNameInCaseMode(Alternatives->Get(I), Current);
    if (!Listed) return false;
    // A link that did not come from the database is stored there, so a later check can find it
    // without this detour. It is stored only after the name was found in the list.
    if (!FromDatabase && DbUsable) {
      (void)Db->RecordFileItem(Row, true, false, rtAny);
      Db->AddDependsOnPathName(Db->RightVolIdx, Previous, Current);
    }
  }
}

// An object already attached is kept. Otherwise OwnDatabase owns the new one and FileListDatabase
// merely points to it.
void tSyncProfilePrep::MakeOwnDatabaseObject() {
  if (FileListDatabase) return;
  OwnDatabase = std::make_unique<tIBOSyncDatabase>(this);
  FileListDatabase = OwnDatabase.get();
}

bool tSyncProfilePrep::OpenRunDatabase(bool UseDatabase) {
  // Runs that move files or only verify statistics work without the file list. Only an object
  // owned by this profile is closed; one that belongs elsewhere is just let go.
  if (!UsesFileListDatabase() || !UseDatabase || MoveFilesMode != tMoveModes::mmCopy || StatisticsVerification) {
    if (tSyncDatabase* Db = RunDatabase(); Db && Db->IsOpen && Db == OwnDatabase.get())
      (void)Db->CloseDB(false, false, NowLocal());
    FileListDatabase = nullptr;
    OwnDatabase.reset();
    return true;
  }
  MakeOwnDatabaseObject();
  // A database that cannot be opened raises (unattended, or declined).
  if (!OpenFileListDatabase(!CacheSource, true, true, true, true, DBReadOnly)) {
    if (FileListDatabase) {
      LastRunResult = u"Error: cannot create database";
      PreparationFailed = true;
      ResultTextSet = true;
      return false;
    }
    return true;
  }
  if (LeftToRight && RightToLeft && Lodestate) AskAboutMissingDatabase();
  return true;
}

// Ties the opened database to the two base folders of the run. It does nothing without an open
// database, so OpenRunDatabase has to come first.
void tSyncProfilePrep::PrepareRunDatabase(const WideString& LeftBase, const WideString& RightBase) {
  tSyncDatabase* Db = RunDatabase();
  if (!Db || !Db->IsOpen) return;
  SetCheckPoint(std::string("AddPrpE"));
  Db->DetermineLeftRightVolumes(LeftBase, RightBase, DBLeftBasePath, DBRightBasePath, false);
  if (!Db->SameBasePaths()) {
    // The check closes the database and may change its name, so it is opened again, this time with
    // permission to create. A cancelled question ends the preparation with an exception.
    if (CheckDatabasePaths(false, true, true)) {
      (void)OpenFileListDatabase(true, false, false, true, true, DBReadOnly);
    } else {
      DatabasePathsMismatch = true;
      throw SyncProfilePrepClass::EPrepException(
          "Database paths do not match. Please check the settings on Special->Database tab sheet.");
    }
  }
  if (!Db->IsOpen) return;
  WriteRunLogLine("Using reference database in file " + Db->DatabaseFileName + " (" + Db->GetEntryCountText() + ")\r\n");
  if (LogLodestateDetails.load())
    WriteRunLogLine("Volume indices used for Lodestate database: " + std::to_string(Db->LeftVolIdx) + ", " +
               std::to_string(Db->RightVolIdx));
  // A volume index of 0 counts as not determined. The database may have been replaced by the
  // reopening above, so its volumes are determined again from the run's paths.
  if (Db->LeftVolIdx == 0 || Db->RightVolIdx == 0 || !Db->SameBasePaths())
    Db->DetermineLeftRightVolumes(RunLeftPath, RunRightPath, DBLeftBasePath, DBRightBasePath, true);
}

// For a two-way profile that rested too long, lets the user turn this run into an exact mirror in
// one direction. It must follow the opening of the database, whose file time and entry count it
// uses.
void tSyncProfilePrep::AskAboutMissingDatabase() {
  // The scheduler program runs unwatched: the profile runs as it is stored.
  if (IsSchedulerProgram()) return;
  const int32_t Days = AskForExactMirrorIfLodestateProfileNotExecutedForDays.load();
  if (Days < 1 || (Host && (Host->Silent || Host->ProgressReporting)) || !IsMainThread()) return;
  tSyncDatabase* Db = RunDatabase();
  const TDateTime Now = DecisionNow();
  // With Days at 30, a last run 31 days ago asks and one exactly 30 days ago does not. An unread
  // file time of 0 is skipped, and an open database with at most one entry asks regardless of
  // dates.
  const bool Ask = Now - LastRun > Days || (NewestDatabaseTime > 0 && Now - NewestDatabaseTime > Days) ||
                   (Db && Db->IsOpen && Db->EntryCount() <= 1);
  if (!Ask) return;
  if (!AnybodyMayBeAsked(this)) {
    LogUnaskedQuestion(this, "The profile \"" + WideToUtf8(Name) + "\" has not been run for a while, or has no Lodestate "
                       "database yet.",
                       "The profile runs as it is stored");
    return;
  }
  const WideString Message = u"The profile \"" + Name +
                             u"\" has not been run for a while, or has no Lodestate database yet.\r\n\r\nLeft Side: " +
                             DisplayPath(RunLeftPath) + u"\r\nRight Side: " + DisplayPath(RunRightPath);
  const WideString RightToLeftChoice = u"There are no new files on the left side. Do an Exact Mirror from RIGHT TO LEFT.";
  const WideString BothChoice = u"There can be new files on both sides. Copy in both directions.";
  const WideString LeftToRightChoice = u"There are no new files on the right side. Do an Exact Mirror from LEFT TO RIGHT.";
  const std::string Offer = OfferExactMirrorDirections();
  std::vector<WideString> Items;
  if (Offer == "L2R")
    Items = {LeftToRightChoice, BothChoice};
  else if (Offer == "R2L")
    Items = {RightToLeftChoice, BothChoice};
  else
    Items = {RightToLeftChoice, BothChoice, LeftToRightChoice};
  const int32_t Choice = AskChoiceList(Message, Items, true, 2);
  // The cancel marks are set before the exception is thrown, so they are in place when it is
  // caught.
  if (Choice <= 0) {
    RealTimeDataLost = true;
    CancelNoticed = -1;
    throw SyncProfilePrepClass::EPrepException(WideToUtf8(txtOperationCanceled()));
  }
  // The list differs with the offer: answer 1 is left to right for L2R but right to left in the
  // full list. The chosen text is therefore compared, not the number.
  const WideString& Chosen = Items[static_cast<size_t>(Choice - 1)];
  if (Chosen == BothChoice) return;
  // Both mirror switches are turned on and the opposite direction is turned off, after which
  // DecidePairAction treats the profile as one-way.
  ExactMirrorDeletes = true;
  ExactMirrorReplacesNewerFiles = true;
  if (Chosen == LeftToRightChoice)
    RightToLeft = false;
  else
    LeftToRight = false;
}
