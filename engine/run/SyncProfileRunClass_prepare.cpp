// Preparing a run part's file lists (tSyncProfileRun::PrepareSyncAndFileLists):
// the settings checks and corrections, the volumes of both base paths, the
// listing and the planning passes of the preparation, and the stored outcome.
#include <string>

#include "engine/prepare/QuestionGate.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SysUtilsW.h"
#include "filesystem/UiServices.h"
#include "foundation/Basics.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_tempfiles.h"
#include "foundation/NxUtils_volumes.h"
#include "foundation/NxUtils_winapi.h"
#include "foundation/UserIO.h"
#include "platform/Process.h"
#include "platform/ThrowSite.h"

namespace {

bool Has(const std::string& Text, const char* Part) { return Text.find(Part) != std::string::npos; }

// "/mnt/<name>" of Path, "" when Path does not lie there.
std::string MntRootOf(const std::string& Path) {
  static const std::string kMnt = "/mnt/";
  if (Path.compare(0, kMnt.size(), kMnt) != 0) return std::string();
  // Without a further slash End is npos and the whole path is the root: "/mnt/disk/a" and
  // "/mnt/disk" both give "/mnt/disk". "/mnt/" alone has no name behind it and gives an empty
  // string.
  const size_t End = Path.find('/', kMnt.size());
  const std::string Root = Path.substr(0, End);
  return Root.size() > kMnt.size() ? Root : std::string();
}

const char kNoDirectionMessage[] =
    "When using an intermediate right path, you can only use the copying direction Left to Right.";
const char kSamePathsMessage[] = "Left and right base paths in the profile must be different.";

}  // namespace

// Returns the media root whose volume is missing, or an empty string when nothing is known to be
// wrong. UnmountedVolumeOf is asked first; a path below /mnt that it does not report is then
// looked up in the mount table. For "/mnt/disk/a" the table must hold a mount point of exactly
// "/mnt/disk", otherwise that root is returned and the caller stops the run.
WideString tSyncProfileRun::UnmountedMediaRoot(const WideString& Path) {
  const std::string P = WideToUtf8(Path);
  std::string Root = UnmountedVolumeOf(P);
  if (!Root.empty()) return Utf8ToWide(Root);
  Root = MntRootOf(P);
  if (Root.empty()) return WideString();
  const std::vector<TMountRecord> Mounts = ReadMountTable();
  if (Mounts.empty()) return WideString();  // nothing is known to be missing
  for (const TMountRecord& M : Mounts)
    if (M.MountPoint == Root) return WideString();
  return Utf8ToWide(Root);
}

// ---------------------------------------------------------------------------
// Settings checks

bool tSyncProfileRun::CheckSettingsBeforeRun() {
  // Settings that clash but can be corrected are changed in the members, while Refuse clears GoOn
  // and ends the run before anything is listed. Several later blocks test GoOn first, so a refused
  // profile is spared their messages. The order matters, since a block sees the values that
  // earlier ones corrected.
  bool GoOn = true;
  const auto Tell = [this](const std::string& Text) {
    if (!Unattended) (void)UserMessage(Text);
  };
  // An unattended run shows nothing, so the text also goes to ErrorMessage, from which
  // PrepareSyncAndFileLists makes the run's result. With two refusals the later text stays.
  const auto Refuse = [&](const std::string& Text) {
    Tell(Text);
    ErrorMessage = Utf8ToWide(Text);
    GoOn = false;
  };
  TimerLine(" Profile " + WideToUtf8(Name) + ", before in PrepareSyncAndFileLists", 10);

  if (!IntermediateRightPath.empty() && (!LeftToRight || RightToLeft)) Refuse(kNoDirectionMessage);

  // Two texts that differ only by case, or two paths of one folder (a
  // trailing "/", a link), are the same base.
  const WideString LeftBase = RunBasePath(false);
  const WideString RightBase = RunBasePath(true);
  bool Same = WideUpperCase(LeftBase) == WideUpperCase(RightBase);
  // Device and inode decide for local paths: "/data/a" and "/data/a/" differ as text but name one
  // inode. Both lookups have to succeed, so a base that cannot be read counts as different. Two
  // empty bases are already equal as text and are refused.
  if (!Same && !IsRemotePath(LeftBase) && !IsRemotePath(RightBase) && !LeftBase.empty() && !RightBase.empty()) {
    TCatalogInfo L, R;
    Same = GetCatalogInfoW(LeftBase, true, L) == 0 && GetCatalogInfoW(RightBase, true, R) == 0 &&
           L.Ref.Device == R.Ref.Device && L.Ref.Inode == R.Ref.Inode;
  }
  if (Same) Refuse(kSamePathsMessage);

  // A schedule of 2 minutes 30 seconds becomes 5 minutes 0 seconds here; with a day or an hour set
  // it stays as it is.
  if (Realtime && ScheduledNormally && Days == 0 && Hours == 0 && Mins < 5) {
    Mins = 5;
    Secs = 0;
  }
  if (MaxParallelCopiers > 10) MaxParallelCopiers = 10;
  if (RunWhenAvailable && !Realtime) ScheduledNormally = false;
  if (!GoOn) Canceled = true;

  // Levels 4 to 6 switch on individual zipping before the blocks below test it. Other levels above
  // 0 get it only near the end of the method, so the binary comparison check has to look at
  // EncryptionLevel as well.
  if (GoOn && EncryptionLevel >= 4 && EncryptionLevel <= 6 && !ZipFilesIndividually && !UseZIPPackages)
    ZipFilesIndividually = true;
  // Both bounds are inclusive: a TargetDate equal to MinDate or MaxDate passes.
  if (GoOn && UseTargetDate && FilterTimestamps && (TargetDate < MinDate || TargetDate > MaxDate))
    Refuse("Error: no files can match your Timestamp/File Age and Target Date For Restore Filters.");
  // Caching needs a single direction. If both flags are set in a one-way profile, the destination
  // cache wins; when the two direction flags are equal, both caches end up off.
  if (CacheSource && (CacheDestination || LeftToRight == RightToLeft)) CacheSource = false;
  if (LeftToRight == RightToLeft) CacheDestination = false;

  const bool LeftRemote = IsRemotePath(LeftBase);
  const bool RightRemote = IsRemotePath(RightBase);
  if (GoOn && (LeftRemote || RightRemote || !ExternalCopyingTool.empty()) &&
      DateConflictAction == TDCActions::dcaRenameOneSource) {
    Tell("Unsupported Lodestate setting: Renaming conflicting files not supported for Internet Protocols or "
         "external copying tools.");
    DateConflictAction = TDCActions::dcaPrompt;
  }
  if (GoOn && SplitResourceForks && LeftRemote) {
    Tell("The left side cannot be FTP with the Alternate Data Streams / Resource Fork setting");
    SplitResourceForks = false;
  }
  // This combination forces filename encoding and raises encryption level 1 or 2 to 6; other
  // levels stay. It comes before the package check below, which may take the encoding away again.
  if (ZipFilesIndividually && PartialFileUpdating) {
    FilenameEncoding = true;
    UseRemoteMD5Service = false;
    if (EncryptionLevel == 1 || EncryptionLevel == 2) EncryptionLevel = 6;
    if (DetectRenamedFiles) {
      Tell("Synthetic Backup does not support the detection of renamed files");
      DetectRenamedFiles = false;
    }
  }
  if (GoOn && KeepMultipleVersions && UseZIPPackages) {
    Tell("ZIP Packages can't be combined with the option \"Keep Multiple Backup Versions\".\r\n\r\nZip Packages are "
         "automatically versioned.");
    KeepMultipleVersions = false;
  }
  if (GoOn && FilenameEncoding && UseZIPPackages) {
    Tell("ZIP Packages can't be combined with the option \"Filename Encoding\".\r\n\r\nThe timestamps will "
         "automatically be retained in ZIP Packages.");
    FilenameEncoding = false;
  }
  if (GoOn && BinaryCompMode != tBinaryCompModes::bcmNone) {
    if (ZipFilesIndividually) {
      Tell("Binary comparison is not yet supported with zipped files.");
      BinaryCompMode = tBinaryCompModes::bcmNone;
    } else if (EncryptionLevel > 0) {
      Tell("Binary comparison is not yet supported with encrypted files.");
      BinaryCompMode = tBinaryCompModes::bcmNone;
    }
  }
  // Runs before the check for deleted-files folders below, so one left folder is enough for both
  // sides: a blank right entry takes the left text. A blank left entry is not filled from the
  // right.
  if (TrimWhiteW(DeletedFilesFolderR).empty()) DeletedFilesFolderR = DeletedFilesFolderL;
  // The folders are settled after the listing; here a folder is usable when
  // its expanded text names a folder other than the root.
  const auto Usable = [this](const WideString& Folder) {
    const WideString F = TrimWhiteW(ExpandVariables(Folder));
    return !F.empty() && F != u"/";
  };
  if (GoOn && Lodestate && DeletedFileAction == TSCActions::scaDelete &&
      !(MoveDeletedFilesIntoFolder && Usable(DeletedFilesFolderL) && Usable(DeletedFilesFolderR)))
    Refuse("A folder for deleted files needs to be specified for each side of the synchronization.");
  if (GoOn && RightToLeft && FlatRightSide)
    Refuse("The setting \"Flat Right Side\" cannot be combined with the direction Right to Left.");
  // Clearing the option here also avoids the question about the direction further down: with
  // UseRemoteUnzipService on, neither half of that condition still holds.
  if (GoOn && CreateNewFolderEachDay && UseZIPPackages && UseRemoteUnzipService) {
    (void)UserMessage(
        "The option \"create a new folder each time\" cannot be used in conjunction with ZIP Packages.\r\n\r\nThe "
        "option \"create a new folder each time\" is being ignored.");
    CreateNewFolderEachDay = false;
  }
  if (ZipFilesIndividually || UseZIPPackages || EncryptionLevel > 0) {
    if (UseZIPPackages) {
      PartialFileUpdating = false;
    } else if (EncryptionLevel > 0) {
      ZipFilesIndividually = true;
      if (EncryptionLevel == 1 || EncryptionLevel == 2) EncryptionLevel = 6;
    }
    AlwaysAppend = false;
    UnzipAll = false;
  }
  // Both limits are exclusive: a MaxPackageSize of 1024 or of 1099511627776 leaves
  // ZipDirectlyToDest as it is, 1025 clears it.
  if (ZipFilesIndividually && MaxPackageSize > 1024 && MaxPackageSize < 1099511627776LL) ZipDirectlyToDest = false;
  if (PartialFileUpdating) AlwaysAppend = false;
  if (UseZIPPackages) MaxParallelCopiers = 1;

  if (GoOn && (CreateNewFolderEachDay || (UseZIPPackages && !UseRemoteUnzipService)) &&
      (!LeftToRight || RightToLeft)) {
    const WideString Question =
        CreateNewFolderEachDay
            ? u"The option \"create a new folder each time\" should only be used with the\r\ncopying direction left "
              u"to right.\r\n\r\nWould you like the copying direction to be adjusted accordingly?"
            : u"ZIP Packages should only be used with the copying direction left to right.\r\n\r\nWould you like "
              u"the copying direction to be adjusted accordingly?";
    // Reset first, so that only a cancel of this question counts. Yes sets the direction to left
    // to right, cancel ends the run, and a plain no goes on with the direction unchanged.
    QuestionCancelled = false;
    if (AskOrTakeUnattendedAnswer(this, WideToUtf8(Question), false, "No",
                                  [&] { return UserDecision(Question, false, true, true, 0); })) {
      LeftToRight = true;
      RightToLeft = false;
    } else if (QuestionCancelled.load()) {
      GoOn = false;
      ErrorMessage = u"Conflicting Settings / Copying Direction";
    }
  }
  return GoOn;
}

// ---------------------------------------------------------------------------
// The preparation

bool tSyncProfileRun::PrepareSyncAndFileLists(bool Full) {
  // Returns true only when the listing succeeded and no cancel was noticed at the end of planning.
  // Refused settings return early; a volume problem, a failed listing or an exception runs on to
  // the closing steps with Result still false.
  SetCheckPoint("R.PSAFL");
  bool GoOn = CheckSettingsBeforeRun();
  // The window is used on the main thread only. Elsewhere Progress stays null, which is why its
  // uses below test it first.
  const bool Gui = IsMainThread();
  TFProgress* Progress = Gui ? UsableProgressWindow() : nullptr;
  const auto ProgressTo = [&](int32_t N) {
    if (Progress != nullptr) Progress->UpdateProgress(N);
  };

  // This exit skips the closing steps, so it hides the window itself. The refusal text in
  // ErrorMessage comes first; the time window and the general text are used only if it is empty.
  if (!GoOn) {
    RunStatus = 2;
    ProblemOccurred = true;
    RunLogWriteLn("The profile was not started because of its settings.");
    if (Progress != nullptr) Progress->HideProgress(false);
    if (!ErrorMessage.empty())
      LastRunResult = ErrorMessage;
    else if (IsOutOfTimeWindow(false))
      LastRunResult = u"Time Window Ended";
    else
      LastRunResult = u"Not started";
    NotifyPreparationStep(-1, -1, -1, Utf8ToWide(FormatDateTime("c", LastRun)) + u"\r\n" + LastRunResult, false,
                          false, false);
    ResultTextSet = true;
    StoreResultText();
    return false;
  }

  bool Result = false;
    try {
    RunStatus = 0;
    if (Progress != nullptr) Progress->StartProgress(100, true, false, false);
    SetStatusText(u"Preparing");
    if (RunLeftPath.empty()) CheckRightVolumeName(true);
    RootVolumeRef = GetVolumeRefNumW(u"/");
    if (!Selection) Selection = std::make_unique<tSyncSelection>();

    // Volumes: a base path on a media root whose volume is not mounted lies
    // on the start-up volume and must not be listed or written.
    WideString VolumeName[2];
    // Each side has its own try block: a failing lookup is logged and the other side is still
    // checked. For a remote base the flags stay false and the reference 0.
    for (int Side = 0; Side < 2; ++Side) {
      const bool Right = Side == 1;
      SetCheckPoint(Right ? "R.PSAFLB" : "R.PSAFLA");
      const WideString Base = RunBasePath(Right);
      bool& Enabled = Right ? RightPermissionsEnabled : LeftPermissionsEnabled;
      int16_t& Ref = Right ? RightVolumeRef : LeftVolumeRef;
      bool& InfoRead = Right ? RightVolumeInfoRead : LeftVolumeInfoRead;
      Enabled = false;
      InfoRead = false;
      Ref = 0;
      try {
        if (IsRemotePath(Base)) continue;
        VolumeName[Side] = Utf8ToWide(GetVolumeNameW(WideToUtf8(Base)));
        Ref = LastVolumeRefNum;
        Enabled = true;
        InfoRead = true;  // metadata-only rows compare against what was read
        const WideString Unmounted = UnmountedMediaRoot(Base);
        // GoOn only goes false here; the loop still examines the other side. BuildFileList is then
        // skipped, and the failure branch keeps this LastRunResult because ResultTextSet is true.
        if (!Unmounted.empty()) {
          ResultTextSet = true;
          LastRunResult = u"Invalid volume: " + Unmounted + u" seems to be the same as /";
          if (!Unattended) (void)UserMessageW(LastRunResult);
          ErrorMessage = LastRunResult;
          RunStatus = 2;
          ProblemOccurred = true;
          StoreResultText();
          GoOn = false;
        }
        // The padding makes both labels 38 characters wide, 23 + 15 and 22 + 16, so the names line
        // up in the log.
        RunLogWriteLn(std::string(Right ? "Right Side Volume Name:" : "Left Side Volume Name:").append(
                Right ? 15 : 16, ' ') +
            WideToUtf8(VolumeName[Side]));
      } catch (const std::exception& E) {
        RunLogWriteLn(std::string("Error detecting volume label and security support for ") + (Right ? "right" : "left") +
            " side: " + E.what() + " " + LastErrorTextEx("", "", 0, false));
      }
    }

    // Ownership and permissions of both local volumes.
    SetCheckPoint("R.PSAFLC");
    const WideString LeftBase = RunBasePath(false);
    const WideString RightBase = RunBasePath(true);
    const bool LeftLocal = !IsRemotePath(LeftBase);
    const bool RightLocal = !IsRemotePath(RightBase);
    // A reference of 0 means no volume was determined, so two zeros must not count as one volume.
    const bool SameVolume = LeftLocal && RightLocal && LeftVolumeRef != 0 && LeftVolumeRef == RightVolumeRef;
    bool LeftDisabled = false, RightDisabled = false;
    if (LeftLocal) {
      const std::string State = GetVolumePermissionsState(WideToUtf8(LeftBase));
      // Two separate flags, because a text with neither phrase leaves the state unknown: then both
      // are false and no attempt to enable follows.
      LeftPermissionsEnabled = Has(State, "are enabled");
      LeftDisabled = Has(State, "are disabled");
      RunLogWriteLn(State);
    }
    if (RightLocal) {
      if (!SameVolume) {
        const std::string State = GetVolumePermissionsState(WideToUtf8(RightBase));
        RightPermissionsEnabled = Has(State, "are enabled");
        RightDisabled = Has(State, "are disabled");
        RunLogWriteLn(State);
      } else {
        RightPermissionsEnabled = LeftPermissionsEnabled;
      }
    }
    SetCheckPoint("R.PSAFLD");
    // Tried only as root and when the run copies security. The answer text, not the request, sets
    // the new flag, so an answer without "are enabled" leaves it false.
    if (RunningAsRoot() && CopiesSecurity()) {
      // Logged only: a volume is never re-mounted by a run.
      if (LeftLocal && !LeftPermissionsEnabled && LeftDisabled) {
        RunLogWriteLn("Enabling permissions ...");
        const std::string Answer = EnableVolumePermissions(WideToUtf8(LeftBase));
        LeftPermissionsEnabled = Has(Answer, "are enabled");
        RunLogWriteLn(Answer);
      }
      if (RightLocal && !SameVolume && !RightPermissionsEnabled && RightDisabled) {
        RunLogWriteLn("Enabling permissions ...");
        const std::string Answer = EnableVolumePermissions(WideToUtf8(RightBase));
        RightPermissionsEnabled = Has(Answer, "are enabled");
        RunLogWriteLn(Answer);
      } else if (SameVolume) {
        // The left attempt may just have changed the shared volume, so the value copied before it
        // has to be taken again.
        RightPermissionsEnabled = LeftPermissionsEnabled;
      }
      RunLogWriteLn("");
    }

    SetCheckPoint("R.PSAFLE");
    if (!RightVolumeMustBe.empty() && RightVolumeMustBe != VolumeName[1]) {
      const WideString Text = u"The right-hand side volume should be named " + RightVolumeMustBe;
      if (!Unattended) (void)UserMessageW(Text);
      RunLogWriteLn(WideToUtf8(Text));
      ResultTextSet = true;
      LastRunResult = ErrorMessage = u"Incorrect right-hand side volume name";
      RunStatus = 2;
      ProblemOccurred = true;
      StoreResultText();
      GoOn = false;
    }
    // The listing takes a non-empty ErrorMessage as its failure text: this
    // progress note goes to the status text only.
    SetStatusTextA(std::string("Building started: ") + (GoOn ? "TRUE" : "FALSE"));
    if (TrimWhiteW(SubfolderSelections).empty()) UseSubfolderSelection = false;
    TimerLine(" Profile " + WideToUtf8(Name) + ", before BuildFileList", 10);

    SetCheckPoint("R.PSAFLF");
    bool Listed = false;
    if (GoOn) Listed = BuildFileList(Subfolders, true, Full, 0, Unattended, true);

    if (Listed) {
      // The planning passes in their fixed order.
      SetCheckPoint("R.PSAFL 2");
      CheckDeletedFilesFolders();
      DeletedFilesFolderLeft = DeletedFolderLeft;
      DeletedFilesFolderRight = DeletedFolderRight;
      DeletedFilesFolderUsableLeft = UseDeletedFolderLeft;
      DeletedFilesFolderUsableRight = UseDeletedFolderRight;
      // ErrorMessage is given a stage's text in advance. If an exception ends the stage, the
      // handler appends to it, giving for example "Stopped Finding Moved Files - Error " and the
      // exception's message.
      ErrorMessage = u"Stopped Selecting Files";
      if (Progress != nullptr) Progress->SetCaptionW(u"Selecting Files");
      // Without Full only the listing and the folder setup are done, and the method can still
      // return true.
      if (Full && !CheckCanceled() && !ProblemOccurred) {
        SetCheckPoint("R.PSAFL 3");
        // A real-time run carries renames as moves only when asked to; else
        // they are a deletion and a new item.
        if (DetectMovedFiles && MovedFileAction != TMVActions::mvaSyncInPlacesUnused && !FlatRightSide &&
            !(PartialRealTimeRun && !RealTimeRenames)) {
          NotifyPreparationStep(3, StepCount, 0, u"Looking For Moved Files", true, false, true);
          ErrorMessage = u"Stopped Finding Moved Files";
          FindMovedFilesAndFolders();
        } else if (Progress != nullptr) {
          Progress->StartProgress(3, true, false, false);
        }
        SetCheckPoint("R.PSAFL 4");
        ProcMsg();
        ErrorMessage = u"Completed Finding Moved Files";
        // The Exact Mirror deletions were planned by the listing; the
        // decision passes follow.
        SetCheckPoint("R.PSAFL 5");
        ProcMsg();
        RunDecisionPasses();
        HoldRealTimeDeletions();
        SetCheckPoint("R.PSAFL C");
        ProgressTo(6);
        if (!ThreadRunnerMode()) {
          CancelNoticed = 0;
          if (Progress != nullptr) Progress->Cancelled = false;
        }
        SetCheckPoint("R.PSAFL D");
        ProgressTo(7);
        ProcMsg();
        // The cancel test is repeated before each of the three preview steps, so a cancel during
        // one can leave out the next ones. The test after this block decides Result.
        if (!CheckCanceled()) {
          (void)PrepSyncPreview(true, false);
          LogFileList(u"After PrepareSyncPreview(true,false)");
        }
        ProgressTo(8);
        ProcMsg();
        if (!CheckCanceled()) UpdateFolderHierarchy();
        ProgressTo(9);
        ProcMsg();
        if (!CheckCanceled()) ApplyPreviewTreeCollapsed();
        ProcMsg();
        ErrorMessage = u"Preview Prepared";
        LogFileList(u"After All Processing");
        SetCheckPoint("R.PSAFL E");
      }
      Result = !CheckCanceled();
      if (!Result) ErrorMessage = u"Aborting on user request (CP001)";
    } else if (Host != nullptr && Host->CheckPassword) {
      // With Host->CheckPassword set, a missing listing is not treated as a failure: the status is
      // 1 and ProblemOccurred false. Result stays false all the same, because no lists were
      // prepared.
      RunStatus = 1;
      ProblemOccurred = false;
      LastRunResult = u"Password verified.";
      ResultTextSet = true;
      RunLogWriteLn(WideToUtf8(LastRunResult));
      StoreResultText();
    } else {
      RunStatus = 2;
      ProblemOccurred = true;
      RunLogWriteLn("Job preparation and/or building the filelist failed.");
      // A result text set by an earlier step, such as the invalid volume, is kept. Otherwise
      // ErrorMessage is used, unless it holds the progress note "Building started", and a general
      // text stands in when that gives nothing.
      if (LastRunResult.empty() || !ResultTextSet || LastRunResult == u"Running") {
        if (!ErrorMessage.empty() && ErrorMessage.find(u"Building started") == WideString::npos)
          LastRunResult = ErrorMessage;
        else
          LastRunResult = Unattended ? u"Failed, try a manual run." : u"FAILED";
        ResultTextSet = true;
      }
      StoreResultText();
    }
  } catch (const std::exception& E) {
    const std::string Message = E.what();
    if (!Message.empty()) {
      RunLogWriteLn(Message);
      if (!Unattended) (void)UserMessage(Message);
    }
    std::string Points;
    GetCheckPointsText(Points);
    FailureTraceLine(E, "run");
    if (!ErrorMessage.empty())
      ErrorMessage += Utf8ToWide(" - Error " + Message);
    else
      ErrorMessage = Utf8ToWide("Error " + Message);
    RunLogWriteLn(WideToUtf8(ErrorMessage));
    // An expected failure is reported by its message alone; any other exception also gets the full
    // report with the check points collected above.
    if (!IsExpectedFailure(E)) {
      ExceptionReport = BuildExceptionReport(E, Points);
      RunLogWriteLn(ExceptionReport);
      if (!Unattended) HandleCaughtException(E, "Running the profile");
    }
  }

  // Closing steps, also after an exception.
  if (Progress != nullptr) {
    // The window may be hidden by now, so it is opened again with a range of 10 and then shown as
    // full.
    if (!Progress->IsVisible()) Progress->StartProgress(10, true, false, false);
    Progress->SetCaptionW(u"Processing ");
    Progress->UpdateProgress(10);
  }
  ProcMsg();
  RemoveCreatedDatedFolder();
  if (Progress != nullptr) Progress->HideProgress(false);
  NotifyPreparationStep(StepCount + 1, StepCount, 0, u"Preparations complete", true, false, false);
  return Result;
}

void tSyncProfileRun::RemoveCreatedDatedFolder() {
  // Only the folder this preparation made for today, and only while it is
  // still empty: an earlier backup of the same day is never touched.
  if (!CreateNewFolderEachDay || !RightBaseCreated || RightIsRemote || ExpandedRightBase.empty()) return;
  // No test for contents is made here: the code relies on RemoveDirW refusing a folder that is not
  // empty. RightBaseCreated goes false only after a real removal, so a further call then does
  // nothing.
  if (RemoveDirW(ExpandedRightBase)) RightBaseCreated = false;
}
