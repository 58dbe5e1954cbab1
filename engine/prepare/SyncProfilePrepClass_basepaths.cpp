// Base folders tested, created after asking or reported unreachable (message,
// run log, report entry), never on a volume that is not mounted; and the
// folder creation the run uses on either side.
#include <string>
#include <vector>

#include "engine/prepare/QuestionGate.h"
#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/prepare/UnfinishedFolders.h"
#include "engine/prepare/SyncRunFolders.h"
#include "engine/prepare/SyncRemoteTransfer.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SysUtilsW.h"
#include "filesystem/UiServices.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxUtils_volumes.h"
#include "foundation/UserIO.h"
#include "platform/BaseFolders.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"

namespace {

const char* TrueFalse(bool B) { return B ? "TRUE" : "FALSE"; }

WideString WithoutTrailingBackslash(WideString S) {
  if (!S.empty() && S.back() == u'\\') S.pop_back();
  return S;
}

// Whether Path is an existing folder through Traverser; a local path on a
// volume that is not mounted is not, whatever stands at its mount folder.
bool BaseFolderExists(tNxFolderTraverse& Traverser, const WideString& Path) {
  if (!IsRemotePath(Path)) {
    const std::string Volume = UnmountedVolumeOf(WideToUtf8(Path));
    if (!Volume.empty()) {
      Traverser.LastError = 3;
      Traverser.LastErrorText = "The volume " + Volume + " is not mounted.";
      return false;
    }
  }
  return Traverser.FolderExists(Path, false);
}

}  // namespace

bool tSyncProfilePrep::CheckLeftBasePath(WideString& LeftBase, WideString& RightBase, bool RerunPending) {
  return CreateOrReportBase(false, LeftBase, RightBase, RerunPending, BaseFolderExists(*LeftTraverser, LeftBase));
}

bool tSyncProfilePrep::CheckRightBasePath(WideString& LeftBase, WideString& RightBase, bool RerunPending) {
  return CreateOrReportBase(true, LeftBase, RightBase, RerunPending, BaseFolderExists(*RightTraverser, RightBase));
}

bool tSyncProfilePrep::CreateOrReportBase(bool IsRight, WideString& LeftBase, WideString& RightBase,
                                          bool RerunPending, bool Exists) {
  tNxFolderTraverse& Trav = IsRight ? *RightTraverser : *LeftTraverser;
  const WideString& Path = IsRight ? RightBase : LeftBase;
  const bool Remote = IsRight ? RightIsRemote : LeftIsRemote;
  const std::string SideWord = IsRight ? "right" : "left";
  const bool SecurityBase = CopiesSecurity() && LeftBase != u"/" && RightBase != u"/" && LeftVolumeDetected &&
                            RightVolumeDetected && (SecurityFlag & 0x80) != 0;
  if (Exists) {
    // A one-way profile gives the receiving base the sending base's attributes.
    if (!IsRight && LeftToRight && !RightToLeft && SecurityBase && !IsRemotePath(RightBase) &&
        DirectoryExistsW(RightBase))
      MatchMacAttributes(LeftBase, RightBase, cmLeftToRight, false, true, true, true);
    if (IsRight && RightToLeft && !LeftToRight && SecurityBase && !IsRemotePath(LeftBase) && DirectoryExistsW(LeftBase))
      MatchMacAttributes(RightBase, LeftBase, cmRightToLeft, false, false, true, true);
    return true;
  }
  SetCheckPoint("Trav-AAB");
  bool CreationNotDeclined = true;
  const int64_t Code = Trav.LastError;
  const WideString Drive = WithoutTrailingBackslash(ExtractFileDriveW(Path));
  // A two-way profile never makes a missing base folder: an empty one would
  // be filled from the other side as if the user had deleted everything.
  const bool Receives = (IsRight ? LeftToRight : RightToLeft) && !(LeftToRight && RightToLeft);
  const bool VolumeMounted = Remote || UnmountedVolumeOf(WideToUtf8(Path)).empty();
  const bool TryCreate = Code != 5 && Code != 53 && Code != 54 && Code != 55 && Receives && VolumeMounted &&
                         (Remote || (WithoutTrailingBackslash(DisplayPath(Path)) != Drive && DirectoryExistsW(Drive)));
  if (TryCreate) [&] {
    CreationNotDeclined = false;
    if (!Unattended) BeforeUserMessage();
    if (CheckCanceled(true, true)) {
      StopRequested = true;
      return;
    }
    const WideString Question = u"Cannot access " + Utf8ToWide(SideWord) + u" path:\r\n" + DisplayPath(Path) +
                                u". Should I try to create the folder?";
    if (!AnybodyMayBeAsked(this)) {
      const bool Never = !ReadSettingsString("NeverCreateBaseFoldersUnattended", "Main").empty();
      LogUnaskedQuestion(this, WideToUtf8(Question), Never ? "No (NeverCreateBaseFoldersUnattended)" : "Yes");
      if (Never) {
        StopRequested = true;
        return;
      }
    } else if (Host == nullptr || !Host->BrandingLoaded) {
      if (!UserDecisionBox(Question, false, false, true, 0)) {
        StopRequested = true;
        return;
      }
    }
    RunLogWriteLn("Trying to create " + DisplayPathAnsi(Path));
    int32_t Count = 0;
    (void)SyncMakeSurePathExists(Path, Count, IsRight, true);
    if (!Remote && SecurityBase) {
      if (!IsRight && RightToLeft && !LeftToRight && !IsRemotePath(RightBase) && DirectoryExistsW(RightBase))
        MatchMacAttributes(RightBase, LeftBase, cmRightToLeft, false, false, true, true);
      if (IsRight && LeftToRight && !IsRemotePath(LeftBase) && DirectoryExistsW(LeftBase))
        MatchMacAttributes(LeftBase, RightBase, cmLeftToRight, false, true, true, true);
    }
    (IsRight ? RightBaseCreated : LeftBaseCreated) = true;
    (void)ErrorOrIOResult(0);
    Exists = BaseFolderExists(Trav, Path);
    CreationNotDeclined = true;
  }();
  SetCheckPoint("Trav-AAC");
  if (Exists) {
    SetCheckPoint("Trav-AAD");
    return true;
  }
  if (RunLogOpen()) {
    const std::string Side = IsRight ? "Right" : "Left";
    if (Trav.LastError != 0) RunLogWriteLn(Side + " path access error code: " + std::to_string(Trav.LastError));
    if (!Remote) {
      RunLogWriteLn(DisplayPathAnsi(Drive) + " exists: " + TrueFalse(DirectoryExistsW(Drive)));
      RunLogWriteLn(DisplayPathAnsi(Path) + " exists: " + TrueFalse(DirectoryExistsW(Path)));
    }
  }
  if (IsRight)
    ReportRightPathError(CreationNotDeclined, RerunPending, Path);
  else
    ReportLeftPathError(CreationNotDeclined, RerunPending, Path);
  return false;
}

void tSyncProfilePrep::ReportLeftPathError(bool CreationNotDeclined, bool RerunPending, const WideString& Path) {
  ReportPathError(false, CreationNotDeclined, RerunPending, Path);
}

void tSyncProfilePrep::ReportRightPathError(bool CreationNotDeclined, bool RerunPending, const WideString& Path) {
  ReportPathError(true, CreationNotDeclined, RerunPending, Path);
}

void tSyncProfilePrep::ReportPathError(bool IsRight, bool CreationNotDeclined, bool RerunPending,
                                       const WideString& Path) {
  tNxFolderTraverse* Trav = IsRight ? RightTraverser.get() : LeftTraverser.get();
  const std::string ErrorText = Trav ? Trav->LastErrorText : std::string();
  const int64_t Code = Trav ? Trav->LastError : 0;
  const std::string SideWord = IsRight ? "right" : "left";
  if (!Unattended) BeforeUserMessage();
  const bool Prepare = ((CreationNotDeclined && !Unattended) || !RerunPending || !RetryFileList) &&
                       !UnattendedWithoutPrompts() && (!IsRight || IsMainThread());
  if (Prepare) {
    ThreadMessage = u"Cannot access " + Utf8ToWide(SideWord) + u" path:\r\n" + DisplayPath(Path) + u"\r\n" +
                    Utf8ToWide(ErrorText);
    if (IsMainThread()) {
      (void)UserMessageW(ThreadMessage);
      ThreadMessage.clear();
    }
    StopRequested = true;
  }
  RunErrorText = CheckCanceled(true, true) ? txtOperationCanceled() : Utf8ToWide("can't access " + SideWord + " path");
  BasePathFailed = true;
  if (!IsRemotePath(Path)) LocalBaseMissing = true;
  // The run's result names the path and why, so that a run without a
  // window ("/S") says which folder it could not reach.
  std::string Why = ErrorText;
  if (Why.empty() && Code != 0) Why = ErrorCodeToText(Code, true);
  if (ErrorMessage.empty() && !CheckCanceled(true, true)) {
    ErrorMessage = u"Cannot access " + Utf8ToWide(SideWord) + u" path " + DisplayPath(Path) +
                   (Why.empty() ? WideString() : u": " + Utf8ToWide(Why));
  }
  if (RunLogOpen()) {
    RunLogWriteLn("Cannot access " + SideWord + " path: " + DisplayPathAnsi(Path));
    // A remote side's line names the protocol, the server and the reason,
    // where a code alone would say little.
    if (const auto* Remote = dynamic_cast<const TRemoteTransferSide*>(GetFTPTraverser(Trav))) {
      if (!Why.empty()) RunLogWriteLn(Remote->ErrorLine(Why));
    } else {
      if (!ErrorText.empty()) RunLogWriteLn(ErrorText);
      if (Code != 0) RunLogWriteLn("ERROR " + std::to_string(Code) + ": " + ErrorCodeToText(Code, true));
    }
  }
  if (!SettingsFileNotWritable.load()) {
    ReloadSettingsFile();
    WriteSettingsString("rep_" + EncodeIniKey(Name), WideToIniValue(RunErrorText), "Reports");
    FlushSettingsFile(false, false);
  }
  TraversalStopped = true;
  RunStopped = true;
  if (IsMainThread() && !Unattended)
    if (TFProgress* Window = GetFProgress()) Window->Cancelled = true;
  SetStatusTextA("can't access " + SideWord + " path");
}

bool tSyncProfilePrep::SyncMakeSurePathExists(const WideString& Path, int32_t& Count, bool IsRight,
                                              bool Register) {
  const bool Timing = DetailedTimingLog.load() && RunLogOpen();
  if (Timing) RunLogWriteLn(NowStrWithMs() + ": SyncMakeSurePathExists(" + DisplayPathAnsi(Path) + ")");
  bool Result = false;
  if (IsRemotePath(Path)) {
    // The side's own remote traverser (also behind a cache or listing
    // wrapper) makes the folder on the server, level by level.
    tNxFolderTraverse* Remote = GetFTPTraverser(IsRight ? RightTraverserAsCreated : LeftTraverserAsCreated);
    if (Remote == nullptr) {
      RunLogWriteLn("Could not verify folder " + DisplayPathAnsi(Path) + ", isRight=" + TrueFalse(IsRight));
    } else {
      try {
        Result = Remote->MakeSureFolderExists(GetURLPathPart(Path), Count, false, false);
      } catch (const std::exception& E) {
        RunLogWriteLn("Could not create folder " + DisplayPathAnsi(Path) + ": " + E.what());
      }
    }
  } else {
    std::lock_guard<std::mutex> Guard(LocalFoldersLock);
    // The levels missing now are the ones this call creates.
    std::vector<WideString> Missing;
    if (Register) {
      WideString Level = NormalizePathW(Path, u'/');
      while (Level.size() > 1 && !DirectoryExistsW(Level)) {
        Missing.push_back(Level);
        const size_t Slash = Level.rfind(u'/');
        if (Slash == WideString::npos || Slash == 0) break;
        Level.resize(Slash);
      }
    }
    // Private until the run gives it its source's mode, owner, ACLs and
    // times once it is filled (FinishCreatedFolders); noted before it is
    // made, so that a run killed meanwhile leaves the next run to finish it.
    if (!Missing.empty()) NoteUnfinishedFolders(UnfinishedFoldersNote(Name, LeftPath, RightPath), Missing);
    Result = MakeSurePathExists(Path, Count, KnownFolders.get(), 0700);
    if (Result && !Missing.empty()) {
      if (!CreatedFolders) CreatedFolders = std::make_unique<TElWideStrings>();
      for (auto It = Missing.rbegin(); It != Missing.rend(); ++It)
        if (DirectoryExistsW(*It)) CreatedFolders->Add(*It);
    }
  }
  if (Timing) RunLogWriteLn(NowStrWithMs() + ": SyncMakeSurePathExists done. Result=" + TrueFalse(Result));
  return Result;
}

bool tSyncProfilePrep::EnsureOrCreateFolder(const WideString& Source, const WideString& Dest, int32_t& Count,
                                            TCopyMode Direction, bool CopySecurity, const std::string& Reason,
                                            bool DestIsRight) {
  SetCheckPoint("CreateOr");
  if (RunLogOpen() && DetailedTimingLog.load())
    RunLogWriteLn(NowStrWithMs() + ": Ensure/Create Folder " + DisplayPathAnsi(Dest) + " (" + Reason + ")");
  // A link now where the listing saw the folder is no folder to make or to
  // give a status: the folder fails, the link named.
  if (PosixStat St; !IsRemotePath(Dest) && StatPath(WideToUtf8(Dest), true, St) == kErrLinkOnTheWay) {
    SetLastError(ErrnoToWinError(kErrLinkOnTheWay));
    return false;
  }
  int32_t Made = 0;
  const bool Result = SyncMakeSurePathExists(Dest, Made, DestIsRight, true);
  Count += Made;
  // A folder made just now keeps mode 0700 while it is filled; the end of
  // the run gives it its source's metadata (FinishCreatedFolders). One that
  // was there takes it now.
  if (Result && Made == 0) {
    SetCheckPoint("CreateMa");
    // A status not carried fails the folder, with its code for the caller.
    if (const int64_t Code =
            MatchMacAttributes(Source, Dest, Direction, false, Direction == cmLeftToRight, true, CopySecurity);
        Code != 0) {
      SetLastError(Code);
      return false;
    }
  }
  SetCheckPoint("CreateDn");
  return Result;
}

void tSyncProfilePrep::AddDifferingFile(const WideString& RelPath) {
  if (!DifferingFiles) DifferingFiles = std::make_unique<TElWideStrings>();
  DifferingFiles->Add(RelPath);
}

void tSyncProfilePrep::AddCorrectedFile(const WideString& RelPath) {
  if (!CorrectedFiles) CorrectedFiles = std::make_unique<TElWideStrings>();
  CorrectedFiles->Add(RelPath);
}

bool tSyncProfilePrep::CheckBaseFolders(WideString& LeftBase, WideString& RightBase, bool RerunPending) {
  const bool Ok = CheckLeftBasePath(LeftBase, RightBase, RerunPending) &&
                  CheckRightBasePath(LeftBase, RightBase, RerunPending);
  SetCheckPoint("Check-AA");
  return Ok;
}

bool tSyncProfilePrep::HoldRunSideFolder(const std::string& Folder, const std::string& What, std::string& Note,
                                         std::string& Held) {
  std::string Refusal;
  if (HoldRunFolder(this, Folder, Note, Held, Refusal)) {
    if (!Note.empty()) RunLogWriteLn(What + Note);
    return true;
  }
  if (Refusal.empty()) return true;  // not held: a missing folder is reported where it is used
  RunLogWriteLn(Refusal);
  RunErrorText = Utf8ToWide(Refusal);
  if (ErrorMessage.empty()) ErrorMessage = RunErrorText;
  BasePathFailed = true;
  BaseFoldersRefused = true;
  StopRequested = true;
  if (!UnattendedWithoutPrompts() && IsMainThread()) (void)UserMessageW(RunErrorText);
  return false;
}

bool tSyncProfilePrep::PrepareBaseFoldersAndDatabase(bool OnlySelectedAllowed, WideString& LeftBase,
                                                     WideString& RightBase, bool RerunPending) {
  SetCheckPoint("AddPrp1");
  PrepMasks(true);
  OnlySelected = OnlySelectedAllowed && (UseSubfolderSelection || (Selection && !Selection->LeftItems.empty()));
  SetCheckPoint("AddPrp2");
  LeftIsHttpIndex = LeftIsRemote && IsWebSiteTraverser(LeftTraverser.get());
  RightIsHttpIndex = RightIsRemote && IsWebSiteTraverser(RightTraverser.get());
  RowsAddedLate = 0;
  if (!PartResumePath.empty() && PartResumePath.back() != u'/') PartResumePath += u'/';
  if (!LeftIsRemote && !RightIsRemote) {
    // A base inside the other one is run only when the outer listing never
    // reaches it.
    const std::string Problem = NestedBasesProblemOf(*this, LeftBase, RightBase);
    if (!Problem.empty()) {
      RunLogWriteLn(Problem);
      RunErrorText = Utf8ToWide(Problem);
      BasePathFailed = true;
      BaseFoldersRefused = true;
      StopRequested = true;
      if (!UnattendedWithoutPrompts() && IsMainThread()) (void)UserMessageW(Utf8ToWide(Problem));
      return false;
    }
  }
  if (!CheckBaseFolders(LeftBase, RightBase, RerunPending)) return false;
  // The folders an earlier run made and was killed before finishing are
  // finished by this one, as if it had made them.
  for (const WideString& Folder : NotedUnfinishedFolders(UnfinishedFoldersNote(Name, LeftPath, RightPath))) {
    if (!DirectoryExistsW(Folder)) continue;
    if (!CreatedFolders) CreatedFolders = std::make_unique<TElWideStrings>();
    if (CreatedFolders->IndexOf(Folder) < 0) CreatedFolders->Add(Folder);
  }
  // From here on every local call below a side's base stays below it, and
  // the run names each base by the folder it holds: every path of the run
  // is built from that one form, whatever spelling the profile keeps.
  const WideString SpelledLeft = LeftBase, SpelledRight = RightBase;
  for (const bool Right : {false, true}) {
    TBaseFolderFound& Found = Right ? RightBaseFound : LeftBaseFound;
    Found = TBaseFolderFound();
    if (Right ? RightIsRemote : LeftIsRemote) continue;
    WideString& Base = Right ? RightBase : LeftBase;
    std::string Note, Held;
    if (!HoldRunSideFolder(WideToUtf8(Base), Right ? "Right base folder " : "Left base folder ", Note, Held))
      return false;
    if (Held.empty()) continue;
    if (PosixStat St; StatPath(Held, false, St) == 0 && IsFolderMode(St.st_mode))
      Found = {true, St.st_dev, St.st_ino, FileTimeFromTimespec(St.st_mtim)};
    Base = Utf8ToWide(Held);
    (Right ? RightBaseInRows : LeftBaseInRows) = Held;
    for (tNxFolderTraverse* T : {Right ? RightTraverser.get() : LeftTraverser.get(),
                                 Right ? RightTraverserAsCreated : LeftTraverserAsCreated})
      if (T != nullptr) T->BaseFolder = Base;
  }
  // A folder for older versions of its own, outside the bases.
  if (UseVersioningFolder && IsAbsolutePathW(VersioningFolder) && !IsRemotePath(VersioningFolder)) {
    std::string Note, Held;
    if (!HoldRunSideFolder(WideToUtf8(ExpandVariables(VersioningFolder, false, RunTime)), "Folder for older versions ",
                           Note, Held))
      return false;
  }
  // The reference database knows the bases as the profile spells them.
  PrepareRunDatabase(SpelledLeft, SpelledRight);
  SetCheckPoint("AddPrpX");
  return true;
}
