// The clean-up after the copy loop (CleanUpAfterCopying): emptied folders
// removed deepest first (RemoveEmptyFolders, RemoveFoldersOfSide,
// DeleteFolder), folder times, deferred status records, the result text and
// the results' flags, the reference database saved and closed, and the
// finishing steps of an attended run part.
#include "engine/copy/ZIPPackages.h"
#include "engine/prepare/UnfinishedFolders.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/NxNiftyClasses_combiners.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SysUtilsW.h"
#include "filesystem/UiServices.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/TestPoints.h"

namespace {

// Only Text is upper-cased, so Word must be passed in capitals: "EMPTY" finds "Directory not
// empty", while "empty" would find nothing.
bool ContainsNoCase(const std::string& Text, const char* Word) {
  std::string Upper;
  for (char C : Text) Upper += static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return Upper.find(Word) != std::string::npos;
}

// Used by the clean-up steps that swallow their exceptions, so this report is their trace in the
// log. The run's check points are collected here and show how far it had come. Without an open log
// it does nothing.
void LogExceptionWithReport(tSyncProfileRun& Run, const char* What, const std::exception& E) {
  if (!RunLogOpen()) return;
  std::string Points;
  Run.GetCheckPointsText(Points);
  (void)RunLog().WriteLn();
  (void)RunLog().WriteLn(std::string(What) + E.what());
  (void)RunLog().WriteLn(BuildExceptionReport(E, Points));
}

}  // namespace

// Rebuilds the path of a removed folder below the deleted-files folder of its side, so that
// emptied folders keep their structure there. DeleteFolder calls it after a successful local
// removal; its remote branch returns earlier. The left base is tested first, so a path below both
// bases goes to the left folder. A path below neither usable base is ignored.
void tSyncProfileRun::MirrorDeletedFolder(const WideString& Path) {
  if (!MoveDeletedFilesIntoFolder) return;
  const WideString LeftBase = ExpandedLeftBase.empty() ? LeftPath : ExpandedLeftBase;
  const WideString RightBase = ExpandedRightBase.empty() ? RightPath : ExpandedRightBase;
  WideString Folder, Base;
  if (DeletedFilesFolderUsableLeft && SameOrSubPathInNameMode(Path, LeftBase)) {
    Folder = DeletedFilesFolderLeft;
    Base = LeftBase;
  } else if (DeletedFilesFolderUsableRight && SameOrSubPathInNameMode(Path, RightBase)) {
    Folder = DeletedFilesFolderRight;
    Base = RightBase;
  } else {
    return;
  }
  // The limit matters when Base is longer than Path, as with a trailing slash: for "/data/left/"
  // (11 characters) and "/data/left" (10), substr(11) would throw, while substr(10) gives an empty
  // rest.
  WideString Rest = Path.substr(std::min(Path.size(), Base.size()));
  if (Rest.size() > 30000) Rest.resize(30000);
  int32_t Created = 0;
  (void)MakeSurePathExists(NormalizePathW(Folder + u"/" + Rest, u'/'), Created);
}

// Reports its outcome through ErrorText: empty means the folder is gone, other text is the reason
// it is not. The text starts as "ERROR", so that an exception on the way does not look like
// success. For a local folder the last-error code is meaningful on return as well, and
// RemoveFoldersOfSide reads it.
void tSyncProfileRun::DeleteFolder(WideString& ErrorText, const WideString& Path, bool RightSide,
                                   tNxFolderTraverse* Traverser) {
  ErrorText = u"ERROR";
  // Cleared so that a code left by some earlier call is not taken for the reason of this removal.
  SetLastError(0);
  if (tNxFolderTraverse* Remote = UnwrapRemoteTraverser(Traverser)) {
    ErrorText = Utf8ToWide(RemoveRemoteFolder(*Remote, Path));
    return;
  }
  // An index of 0 means that nothing was registered with the monitor. The entry is made before the
  // removal, so that it is in place when the folder disappears.
  int32_t IgnoreIndex = 0;
  if (RealtimeMonitor != nullptr && !RealtimeFolderMode && RealtimeMonitor->MonitorIsValid("RD"))
    IgnoreIndex = RealtimeMonitor->AddIgnoreItem(2, Path, RightSide);
  bool Removed = RemoveDirW(Path);
  if (!Removed) {
    // Only the desktop's own clutter is taken away for a folder to go.
    (void)DeleteFileW(Path + u"/.DS_Store");
    (void)DeleteFileW(Path + u"/Thumbs.db");
    Removed = RemoveDirW(Path);
  }
  // Error 5 is "access denied": the folder's attributes are reset and the removal is tried one
  // last time.
  if (!Removed && GetLastError() == 5) {
    (void)FileSetAttrW(Path, 0);
    Removed = RemoveDirW(Path);
  }
  // Kept at once, because the calls below may change the last error. It is put back at the end for
  // the caller.
  const int64_t Code = GetLastError();
  // Times are counted in days, so 10.0 / 86400.0 is ten seconds from now. This is set after a
  // failed removal too.
  if (IgnoreIndex > 0) RealtimeMonitor->SetIgnoreItemTime(IgnoreIndex, NowLocal() + 10.0 / 86400.0);
  if (Removed) {
    MirrorDeletedFolder(Path);
    ErrorText.clear();
  } else {
    ErrorText = Utf8ToWide(LastErrorTextEx("", "", Code, true));
    SetLastError(Code);
  }
}

// Works in rounds. Each round tries every listed folder and gathers the parents, which become the
// list of the next round, until no parent is left. With base "/b" and the listed folder "/b/x/y",
// round one tries "/b/x/y", round two "/b/x", and then it ends unless the base itself may go.
// Without RemoveEmptyFolders there is a single round. The caller's list is replaced on the way, so
// it can't be used afterwards as the list of folders handled.
void tSyncProfileRun::RemoveFoldersOfSide(CopyPhaseState& State, std::unique_ptr<TElWideStrings>& Folders,
                                          tNxFolderTraverse* Traverser, bool RightSide, const WideString& BasePath,
                                          int32_t& DeletedCount) {
  (void)IOResult();
  if (!Folders) return;
  const WideString Delimiter(1, Traverser ? Traverser->PathDelimiter() : u'/');
  // Without its trailing slashes the base compares equal to a listed path, and cutting it off
  // leaves a relative path with a leading slash: "/b/x" becomes "/x". A lone "/" is kept.
  WideString Base = BasePath;
  while (Base.size() > 1 && Base.back() == u'/') Base.pop_back();
  auto TimePrefix = [] { return TimingInfoLog.load() ? NowStrWithMs() + ": " : std::string(); };
  // A base folder that moving files emptied may go, on the left side only.
  const bool BaseMayGo =
      !RightSide && RemoveEmptiedBaseFolder && LeftToRight && MoveFilesMode != tMoveModes::mmCopy;
  for (;;) {
    std::unique_ptr<TElWideStrings> NextFolders;
    if (RemoveEmptyFolders) {
      NextFolders = std::make_unique<TElWideStrings>();
      // Takes over the case rule of the current list, so that the duplicate checks with IndexOf
      // work alike in every round.
      NextFolders->SetCaseSensitive(Folders->CaseSensitive());
      NextFolders->SetSorted(true);
    }
    // In a sorted list a folder stands before its subfolders, so walking from the end reaches the
    // subfolders first and their parent can be empty by its turn.
    for (int32_t I = Folders->Count() - 1; I >= 0; --I) {
      WideString ErrorText;
      const WideString Path = Folders->Get(I);
      try {
        ++State.FoldersProcessed;
        // With a progress window its own cancel flag decides, otherwise the general cancel
        // request. Folders already removed stay counted.
        if (TFProgress* Progress = UsableProgressWindow()) {
          Progress->UpdateProgress(State.FoldersProcessed);
          if (Progress->Cancelled.load()) return;
        } else if (CancelRequest.load() != 0) {
          return;
        }
        const bool Marked = Folders->Value(I) != 0;
        // The base folder is passed over even when it is listed itself, and its parent is not
        // queued either.
        if (SameNameInCaseMode(Path, Base) && !BaseMayGo) continue;
        DeleteFolder(ErrorText, Path, RightSide, Traverser);
        if (!ErrorText.empty()) {
          // Read before the text conversion and the logging, which could change it.
          const int64_t Code = GetLastError();
          const std::string Reason = WideToUtf8(ErrorText);
          // A folder that still has content or is already gone is an everyday result and stays out
          // of the log, unless its entry is marked. The words are matched besides code 145 because
          // a remote folder's failure comes back as text.
          const bool Expected = Code == 145 || ContainsNoCase(Reason, "EMPTY") || ContainsNoCase(Reason, "LEER") ||
                                ContainsNoCase(Reason, "NO SUCH") || ContainsNoCase(Reason, "EXIST");
          if (RunLogOpen() && (Marked || !Expected))
            (void)RunLog().WriteLn(TimePrefix() + "Folder not deleted " + DisplayPathUTF8(Path) + " (" + Reason + ")");
          if (Code == 32) ++State.SharingViolations;
        } else {
          ++DeletedCount;
          if (RunLogOpen()) (void)RunLog().WriteLn(TimePrefix() + "DELETE FOLDER " + DisplayPathUTF8(Path));
          tSyncDatabase* const Db = ReferenceDatabase();
          // Only folders strictly below the base have a relative path to record. A database error
          // is reported here and does not undo the count or keep the parent from being queued.
          if (Db != nullptr && SameOrSubPathInNameMode(Path, Base) && Path.size() > Base.size()) {
            try {
              Db->UpdateFolderDeleted(Path.substr(Base.size()), false);
            } catch (const std::exception& E) {
              ReportDatabaseException(E, false);
            }
          }
        }
        // The parent may be empty now; the base folder itself only goes
        // when moving files may remove it.
        // Without a known base folder nothing above the listed folders goes.
        if (NextFolders && !Base.empty() && !SameNameInCaseMode(Path, Base)) {
          // Reached after a failed removal too, since the folder may have been gone already. A
          // parent that is in the current list is not queued: its turn comes later in this same
          // walk.
          WideString Parent = Path;
          if (RemoveLastFolder(Parent, Delimiter) && !Parent.empty() &&
              (!SameNameInCaseMode(Parent, Base) || BaseMayGo) &&
              SameOrSubPathInNameMode(Parent, Base) && Folders->IndexOf(Parent) < 0 &&
              NextFolders->IndexOf(Parent) < 0)
            NextFolders->Add(Parent);
        }
      } catch (const std::exception&) {
        // One folder's exception does not end the walk. What is logged is ErrorText, which still
        // reads "ERROR" when DeleteFolder threw before it had a result.
        if (RunLogOpen())
          (void)RunLog().WriteLn(TimePrefix() + "Folder not deleted " + DisplayPathUTF8(Path) + " (" +
                                 WideToUtf8(ErrorText) + ")");
      }
    }
    if (NextFolders) Folders = std::move(NextFolders);
    if (!RemoveEmptyFolders || Folders->Count() == 0) break;
  }
  (void)IOResult();
}

// Handles the left side, then the right. A side is cleaned when files are copied towards it, or
// when they are moved away from it: a left-to-right copy cleans the right side, a left-to-right
// move cleans both.
void tSyncProfileRun::RemoveEmptiedFolders(CopyPhaseState& State) {
  const int32_t Steps = (LeftFoldersToRemove ? LeftFoldersToRemove->Count() : 0) +
                        (RightFoldersToRemove ? RightFoldersToRemove->Count() : 0);
  TFProgress* const Progress = UsableProgressWindow();
  if (Progress != nullptr) {
    Progress->StartProgress(Steps, true, false, false);
    Progress->SetCaptionW(u"Removing Empty Folders...");
  }
  // Its destructor takes the progress window away on every way out, an exception included.
  struct THide {
    tSyncProfileRun& Run;
    TFProgress* Progress;
    ~THide() {
      Run.SetCheckPoint("RemFolX");
      if (Progress != nullptr) Progress->HideProgress(false);
    }
  } Hide{*this, Progress};
  const bool Moving = MoveFilesMode != tMoveModes::mmCopy;
  SetCheckPoint("RemFolL");
  if ((!LeftTraverser || LeftTraverser->SupportsFolders()) && (RightToLeft || (LeftToRight && Moving)))
    RemoveFoldersOfSide(State, LeftFoldersToRemove, LeftTraverser.get(), false,
                        ExpandedLeftBase.empty() ? LeftPath : ExpandedLeftBase, CopyResults.FoldersRemovedOnLeft);
  SetCheckPoint("RemFolR");
  // A cancel in the window during the left side skips the right one. Without a window,
  // RemoveFoldersOfSide checks the cancel request itself before each folder.
  if ((!RightTraverser || RightTraverser->SupportsFolders()) && (LeftToRight || (RightToLeft && Moving)) &&
      (Progress == nullptr || !Progress->Cancelled.load()))
    RemoveFoldersOfSide(State, RightFoldersToRemove, RightTraverser.get(), true,
                        ExpandedRightBase.empty() ? RightPath : ExpandedRightBase, CopyResults.FoldersRemovedOnRight);
}

// The order matters: packages are completed first, then emptied folders go, created folders are
// finished, and folder times are set after the last change inside them. The result is put together
// before the database closes. The folder steps catch their own exceptions, so one failure doesn't
// cost the later steps.
void tSyncProfileRun::CleanUpAfterCopying(CopyPhaseState& State) {
  SetCheckPoint("ClUM7");
  // The package the main copier left open is completed.
  if (Copier) {
    // Asked before FinishOpenPackage, which closes the package; afterwards it could not be told
    // whether there was one to transfer.
    const bool Open = Copier->ZipPackages && Copier->ZipPackages->IsOpen();
    try {
      Copier->FinishOpenPackage();
    } catch (const std::exception& E) {
      if (RunLogOpen()) (void)RunLog().WriteLn(std::string("Error zipping: ") + E.what());
    }
    // Also after a failed package: its files are not done, and what it
    // holds still goes.
    if (UseZIPPackages) {
      (void)TakeOverPackageErrors(WideString());
      try {
        if (Open && !Copier->ZipPackages->PartMissing) (void)Copier->StartPackageTransfer();
      } catch (const std::exception& E) {
        if (RunLogOpen()) (void)RunLog().WriteLn(std::string("Error zipping: ") + E.what());
      }
      Copier->CheckPreviousPackageTransfer();
      (void)TakeOverPackageErrors(WideString());
    }
  }
  SuppressCancel = false;
  SetCheckPoint("ClUM8");
  SetCheckPoint("ClUM8a");
  // Counted anew, so that the message at the end speaks of folder removals alone.
  State.SharingViolations = 0;
  SetCheckPoint("ClUM8b");
  // The process's current folder is never changed by the run (the
  // traversers keep their own), so no run folder is held by it.
  SetCheckPoint("ClUM8c");
  State.FoldersProcessed = 0;
  SetCheckPoint("ClUM9");
  try {
    RemoveEmptiedFolders(State);
  } catch (const std::exception& E) {
    LogExceptionWithReport(*this, "Exception deleting folders: ", E);
  }
  SetCheckPoint("ClUMA");
  // Between the folders' making and their finishing: tests stop the run here.
  PauseAtTestPoint("BeforeFinishingFolders");
  try {
    // Shares one try block with the dropping of the note: when finishing throws, the note stays.
    FinishCreatedFolders();
    // Its folders are finished (or have no source left to take from).
    DropUnfinishedFoldersNote(UnfinishedFoldersNote(Name, LeftPath, RightPath));
  } catch (const std::exception& E) {
    LogExceptionWithReport(*this, "Exception finishing created folders: ", E);
  }
  // Needs exactly one copy direction, as only then one side is the model for the other's times.
  if (AdjustFolderTimes && LeftToRight != RightToLeft && !FlatRightSide) {
    try {
      AdjustFolderTimestamps();
    } catch (const std::exception& E) {
      LogExceptionWithReport(*this, "Exception adjusting folder timestamps: ", E);
    }
  }
  SetCheckPoint("ClUMA1");
  // Done while the database is still open and before CreatedFolders is emptied below.
  if (ReferenceDatabase() != nullptr) {
    RecordCreatedFolders();
    ForgetItemsListedNowhere();
  }
  if (CreatedFolders) CreatedFolders->Clear();
  SetCheckPoint("ClUMA2");
  LeftFoldersToRemove.reset();
  RightFoldersToRemove.reset();
  ApplyDeferredStats();
  // After every change inside the folders, their modes given back included.
  try {
    FollowFolderTimes();
  } catch (const std::exception& E) {
    LogExceptionWithReport(*this, "Exception setting folder times: ", E);
  }
  SetCheckPoint("ClUMB");

  CopyResults.TimeWindowEnded = IsOutOfTimeWindow(true);
  CopyResults.ZipCreateFailed = ZipPackagingOff;
  CopyResults.ZipCopyFailed = PackageCopyFailed;
  CopyResults.FailedPaths = InaccessiblePaths && InaccessiblePaths->Count() > 0;
  // A deletion that failed leaves its entry planned (a done one is marked
  // performed): the result must not read "Nothing to be done".
  // A stopped run counts those it never reached as not done, not failed.
  CopyResults.DeletionsFailed = DeletionsLeftStanding;
  CopyResults.DeletionsNotDone = 0;
  const bool Stopped = CancelRequest.load() != 0 || CopyResults.TimeWindowEnded;
  if (CompareList)
    for (const auto& Entry : *CompareList)
      if ((Entry->Action == cmDelete || Entry->Action == cmDeleteFromSource) && Entry->PerformedAction != Entry->Action) {
        // Example of a stopped run with five planned file deletions: two performed, one reached
        // but failed, two not reached. This adds one to DeletionsFailed and two to
        // DeletionsNotDone. A folder entry left unperformed counts as failed even in a stopped
        // run, and without a stop every unperformed deletion does.
        if (Stopped && !Entry->LeftIsFolder() && DeletionsReached.count(Entry.get()) == 0)
          ++CopyResults.DeletionsNotDone;
        else
          ++CopyResults.DeletionsFailed;
      }
  CopyResults.DeletionsHeldBack = DeletionsHeldBack;
  CopyResults.PathsNotRecorded = PathsTooLongToRecord;
  // This call and the next also set counters in CopyResults, so they must come before the summary
  // text is made from it.
  LogDeletionsNotCarried();
  LogBuiltInExclusions();
  // A text announcing a retry is kept; the summary would overwrite it.
  if (LastRunResult.find(u"Error copying, will retry next time:") == WideString::npos) {
    ResultTextSet = true;
    CopyResults.GetSummaryText(LastRunResult, TestMode > 0);
  }
  // The general note is filled in only when no more specific one was set. It is appended to a kept
  // retry text as well.
  if (DeletionsDisabledNote.empty() && DeletionsDisabled)
    DeletionsDisabledNote = "deletions disabled: see Safety settings";
  if (!DeletionsDisabledNote.empty()) LastRunResult += u", " + Utf8ToWide(DeletionsDisabledNote);
  SetCheckPoint("ClUMC");
  if (RunLogOpen()) {
    if (DifferingFiles) {
      (void)RunLog().WriteLn("INVALID FILES:");
      (void)RunLog().WriteLn(WideToUtf8(DifferingFiles->GetTextStr()));
      (void)RunLog().WriteLn();
    }
    if (CorrectedFiles) {
      (void)RunLog().WriteLn("CORRECTED FILES:");
      (void)RunLog().WriteLn(WideToUtf8(CorrectedFiles->GetTextStr()));
      (void)RunLog().WriteLn();
    }
  }
  SetCheckPoint("CloseDB");
  // Everything above that writes to the database, from the folder removals to the deferred
  // records, has to be done by now.
  CloseReferenceDatabase();
  SetCheckPoint("ClUMD");
  AfterDatabaseClosed();
  // An unattended run ends here: it shows no messages, and this method sets neither RunStatus nor
  // CleanupDone for it.
  if (Unattended) return;
  if (State.SharingViolations > 0)
    AddRunMessageEx(
        u"Some folders could not be removed due to a \"sharing violation\" error, which is probably just a bogus "
        u"error message. Please run this profile again after exiting and restarting the program in order to remove "
        u"the folders remaining to be deleted.",
        0, true, 0);
  if (TooManyErrors && !OutOfDiskSpace) AddRunMessageEx(u"Canceling - too many errors", 0, true, 0);
  RunStatus = 1;
  SetCheckPoint("ClUMD2");
  // A start path for a next part means the run goes on, so the finishing steps and the results
  // wait, though this part's clean-up still counts as done.
  if (NextPartStartPath.empty()) {
    BeforeFinishingHook();
    if (!ActionFlagA && IntermediatePath.empty()) {
      DoSomeFinishingThings(false);
      SetCheckPoint("ClUMD3");
      // Released before the results are shown, so the lock is not held while they are on display.
      CloseJobLock();
      ShowResults(&CopyResults);
    }
  }
  CleanupDone = true;
}

// The count goes into the results in any case, while the paths are written only when listing is
// on. The lock is held until the lines are written, so the set can't change between counting and
// naming.
void tSyncProfileRun::LogBuiltInExclusions() {
  std::lock_guard<std::mutex> Guard(BuiltInExcludedLock);
  CopyResults.BuiltInExclusionsLeftOut = static_cast<int32_t>(BuiltInExcluded.size());
  if (BuiltInExcluded.empty() || !LogListing.load()) return;
  std::string Lines;
  for (const WideString& Path : BuiltInExcluded)
    Lines += "Left out by the built-in exclusions: " + WideToUtf8(DisplayPath(Path)) + "\r\n";
  WriteRunLogLine(Lines + BuiltInExclusionsText(static_cast<int64_t>(BuiltInExcluded.size())));
}

void tSyncProfileRun::LogDeletionsNotCarried() {
  // A rule that keeps a deletion keeps it in every run: the log names the
  // first few and counts the rest, so the same long list does not fill each
  // run's log; "/LOGLIST" names every one.
  constexpr int32_t NamedWithoutListing = 10;
  const bool NameAll = LogListing.load();
  int32_t Count = 0;
  std::string Lines;
  if (CompareList)
    for (const auto& Entry : *CompareList) {
      if (!IsIgnoredDeletion(*Entry)) continue;
      ++Count;
      // Counting goes on after the names stop: with 13 ignored deletions ten are named and the
      // closing line says "... and 3 more".
      if (!NameAll && Count > NamedWithoutListing) continue;
      Lines += "Deletion not carried (rule: ignore): " +
               WideToUtf8(DisplayPath(NormalizePathW(u"/" + Entry->GetRelativePathName(false)))) +
               (Entry->ExistsLeft() ? ": deleted on the right, kept on the left" : ": deleted on the left, kept on the right") +
               "\r\n";
    }
  if (!NameAll && Count > NamedWithoutListing)
    Lines += "... and " + std::to_string(Count - NamedWithoutListing) + " more (/LOGLIST names every one)\r\n";
  // Stored before the early return, so the results have the count even when the lines were already
  // logged by an earlier call.
  CopyResults.DeletionsNotCarried = Count;
  if (Count == 0 || DeletionsNotCarriedLogged) return;
  DeletionsNotCarriedLogged = true;
  WriteRunLogLine(Lines + DeletionsNotCarriedText(Count));
}
