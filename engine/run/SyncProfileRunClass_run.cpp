// The run entry of tSyncProfileRun: Run with its job lock and attempt loop,
// the two stages through an intermediate location, one attempt (DoRun) with
// its parts, the re-run wait, the problem tests and the
// protocol-log and result-storing helpers. The states are listed in the
// class header.
#include <chrono>
#include <thread>

#include "engine/prepare/SyncRunFolders.h"
#include "engine/prepare/QuestionGate.h"
#include "engine/copy/ZIPPackages.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/MacintoshFile.h"
#include "filesystem/SyncFileStuff_direntries.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/UiServices.h"
#include "foundation/NxThreadCancel.h"
#include "foundation/Basics.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_winapi.h"
#include "foundation/UserIO.h"
#include "platform/LockFolder.h"
#include "platform/Process.h"
#include "platform/WinErrors.h"
#include "platform/ThrowSite.h"

namespace {

const WideString kDangerousExactMirror =
    u"This profile is considered dangerous because it uses Exact Mirror mode \nwith some of the confirmations "
    u"turned off in unattended mode.\n\nAre you sure that you want to run it unattended?\n\nThis may overwrite "
    u"newer files with older ones, as well as delete files\nso that the mirror closely matches the model.";

bool Contains(const WideString& Text, const char16_t* Part) { return Text.find(Part) != WideString::npos; }

}  // namespace

// ---------------------------------------------------------------------------
// Helpers

void tSyncProfileRun::TimerLine(const std::string& Text, int32_t MinLevel) {
  if (TimerLogLevel.load() < MinLevel) return;
  TimerLog(FormatDateTime("c", NowLocal()) + Text);
}

void tSyncProfileRun::FailureTraceLine(const std::exception& E, const std::string& Where) {
  std::string Points;
  GetCheckPointsText(Points);
  TimerLine(" " + WideToUtf8(Name) + ": " + Where + ": " + ExceptionClassName(E) + " " + E.what() + " @ " +
            DWordToHex(static_cast<uint32_t>(ThrowSiteOffset(E))) + " " + Points + "/" + ThreadCheckPoint());
}

void tSyncProfileRun::ProtocolLine(const std::string& Line) {
  // The attempt marks the log inactive at its end; the run's own lines
  // after it (the attempt's exception) still belong in the run's log.
  if ((ThreadLogContext.ProtocolLogInUse || UsesThreadLog) && ThreadLogContext.ProtocolLog.IsOpen())
    (void)ThreadLogContext.ProtocolLog.WriteLn(Line);
}

void tSyncProfileRun::StoreResultText() { StoreResultText(LastRunResult); }

void tSyncProfileRun::StoreResultText(const WideString& Text) {
  if (Name.empty()) return;
  WriteSettingsString("rep_" + EncodeIniKey(Name), WideToUtf8(Text), "Reports");
  if (TNxCustomINIFile* Store = MainSettingsStore.load()) Store->UpdateFile();
}

void tSyncProfileRun::OpenThreadProtocolLog() {
  if (!LoggingEnabled() || ThreadLogContext.ProtocolLogInUse) return;
  if (!ThreadLogBuffer) ThreadLogBuffer = std::make_unique<TNxBufferTextFileClass>();
  ThreadLogBuffer->AssignText(ThreadLogContext.ProtocolLog);
  if (!ThreadLogContext.ProtocolLog.Rewrite(std::string())) return;
  ThreadLogContext.ProtocolLogInUse = true;
  UsesThreadLog = true;
}

void tSyncProfileRun::CloseThreadProtocolLog() {
  if (!UsesThreadLog) return;
  if (ThreadLogContext.ProtocolLog.IsBound() && ThreadLogContext.ProtocolLog.IsOpen())
    (void)ThreadLogContext.ProtocolLog.Close();
  ThreadLogContext.ProtocolLogInUse = false;
  UsesThreadLog = false;
  // What the run wrote to its protocol log in memory (its own lines, the
  // commands it ran, a worker thread's protocol lines) goes to the thread's
  // protocol log file where the program keeps them (beside the main protocol
  // log); without one they stay with the run, as before.
  if (!ThreadLogBuffer || ThreadLogBuffer->Lines.Count() == 0) return;
  if (EnsureThreadLogFile(nullptr)) ThreadLogBuffer->FlushLines(ThreadLogContext.ProtocolLog, false);
}

void tSyncProfileRun::RerunTick() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

int32_t tSyncProfileRun::AskDangerousExactMirror(const WideString& Question) {
  if (UserDecisionBox(Question, false, true, true, -1)) return 1;
  return QuestionCancelled.load() ? 2 : 0;
}

void tSyncProfileRun::ReportRunMessage(const WideString& Message, bool ShowBox, bool WriteLog) {
  if (WriteLog) ProtocolLine(WideToUtf8(Message));
  if (ShowBox && !Message.empty()) ShowMessageBoxW(Message, Message, TUserIcon::Warning);
}

void tSyncProfileRun::AdjustChildrenToMoveIndividuallyForParent(int32_t Index, bool Apply) {
  // The preparation's name for the walk over a renamed folder's entries:
  // with Apply they become moves of their own into the new folder, without
  // it the planned child moves are only marked as moved with the folder.
  MarkMovedFolderChildren(Index, Apply);
}

void tSyncProfileRun::GetVersionDependsOn(WideString& Result, const WideString& FullPath) {
  Result = ReadPackageDependency(FullPath);
}

// ---------------------------------------------------------------------------
// Job lock

bool CreateProfileMutex(const WideString& ProfileName, THandle& Handle) {
  SetLastError(0);
  Handle = CreateMutexW(nullptr, true, GetJobLockName(ProfileName));
  return Handle != nullptr;
}

bool tSyncProfileRun::CreateJobMutex() { return CreateProfileMutex(Name, JobLock); }

bool tSyncProfileRun::AcquireJobLock() {
  JobLockProblem.clear();
  if (JobLock != nullptr || CreateJobMutex()) return true;
  // Only a lock that another holder has means a second run.
  if (const int64_t Code = GetLastError(); Code != WinError::AlreadyExists) {
    std::string Problem;
    if (PrivateLockFolder(nullptr, &Problem).empty() && !Problem.empty())
      JobLockProblem = Problem;
    else
      JobLockProblem = "cannot take the job lock of this profile: " + FileErrorText(Code);
    TimerLine(" Job lock not taken: " + JobLockProblem);
    return false;
  }
  // A silent program ("/S") asks nothing: the second start ends.
  const WideString Question =
      u"This profile (" + Name + u") seems to be running already.\r\n\r\nWould you like to start it another time?";
  if (!AppVisible() || (Host != nullptr && Host->Silent) || !AnybodyMayBeAsked(this)) {
    LogUnaskedQuestion(this, WideToUtf8(Question), "No");
    return false;
  }
  return UserDecision(Question, false, false, true, 60);
}

// ---------------------------------------------------------------------------
// Run

void tSyncProfileRun::ForceTestModeSettings() {
  LeftToRight = true;
  RightToLeft = true;
  for (bool* Flag : {&ExactMirrorDeletes, &ExactMirrorReplacesNewerFiles, &DetectMovedFiles, &DetectRenamedFiles,
                     &VerifyAfterCopy, &DontScanDest, &DontAddFiles, &DontReplaceFiles, &RemoveEmptyFolders,
                     &DeleteNonMatchingFilters, &DeleteDeselected, &DeleteNonMatchingMasks, &NeedArchiveFlags,
                     &ResetArchiveFlags, &FilterSizes, &FilterTimestamps, &TimeFilterFolders, &UseTargetDate,
                     &Lodestate, &WarnReadOnly, &WarnLarger, &WarnNewer, &UseVersioningFolder,
                     &KeepMultipleVersions, &CleanUpVersions, &UseZIPPackages, &PartialFileUpdating,
                     &CheckDestWriteable})
    *Flag = false;
  BinaryCompMode = tBinaryCompModes::bcmNone;
  MoveFilesMode = tMoveModes::mmCopy;
}

bool tSyncProfileRun::ConfirmDangerousExactMirror() {
  if (!RunScheduledArg_ && AlwaysUnattended && !RunUnattendedArg_ && HasRiskyUnattendedSettings(false)) {
    switch (AskOrTakeUnattendedAnswer(this, WideToUtf8(kDangerousExactMirror), 1, "Yes",
                                      [&] { return AskDangerousExactMirror(kDangerousExactMirror); })) {
      case 1:
        break;
      case 2:
        // Cancel ends the run: no attempt runs after it.
        RunResult_ = false;
        SetHostRunningMarker(false);
        return false;
      default:
        AlwaysUnattended = false;
        break;
    }
  }
  bool CheckPasswordMode = false;
  if (Host != nullptr)
    for (const WideString& P : Host->CommandLine)
      if (UpperCaseAscii(WideToUtf8(P)) == "/CHECKPASSWORD") CheckPasswordMode = true;
  Unattended = DetermineUnattended((AlwaysUnattended && !CheckPasswordMode) || RunUnattendedArg_);
  SettingsErrorMessagesAllowed = !Unattended;
  DefaultQuestionTimeout = Unattended ? 60 : 0;
  return true;
}

bool tSyncProfileRun::Run(bool AUnattended, bool Scheduled, bool ShowPreview, bool RunEvenIfDisabled,
                          int32_t ARunId) {
  SetCheckPoint("Run0");
  // A cancel (the user's, or the program asked to end) also ends every wait
  // of this thread on a server.
  TThreadCancelScope CancelScope(&CancelRequest);
  // Nothing below a run of the scheduler or of a program nobody may be asked
  // in waits for a user, whichever asker it meets. (An unattended run of a
  // visible program still asks whether to start a second time; its own
  // askers take the unattended answers once the run is set up.)
  const TRunQuestionScope Questions(this, Scheduled || !ProgramMayAskAnybody(Host), Scheduled);
  RunId = ARunId;
  RunThreadId = CurrentThreadId();
  ProblemOccurred = false;
  TimerLine(" Running profile " + WideToUtf8(Name));
  if (Disabled && !RunEvenIfDisabled) {
    TimerLine(" Not running disabled job: " + WideToUtf8(Name));
    return false;
  }
  RunModeText = TestMode != 0 ? "Testing" : "Copying";
  RunBegun = true;
  if (TestMode > 0) ForceTestModeSettings();
  AttemptNumber = 0;
  PreviousRunTime = LastRun;
  RunUnattendedArg_ = AUnattended;
  RunScheduledArg_ = Scheduled;
  RunShowPreviewArg_ = ShowPreview;
  speedLimitOverride_.store(-1);
  RunResult_ = false;
  InitThreadIOBuffers();
  if (!AcquireJobLock()) {
    FreeThreadIOBuffers();
    if (JobLockProblem.empty())
      TimerLine(" Not running job because it seems to be already running (mutex): " + WideToUtf8(Name));
    // The result of this start only: the stored result belongs to the run
    // that holds the job lock.
    LastRunResult = JobLockProblem.empty() ? WideString(u"Not started: this profile is running already")
                                           : u"Not started: " + Utf8ToWide(JobLockProblem);
    ResultTextSet = true;
    RunStatus = 2;
    ProblemOccurred = true;
    return false;
  }
  HostDisableQuit();
  // Quit comes back and the job lock goes, whatever the final steps do.
  struct TReleaseGuard {
    tSyncProfileRun& Run;
    ~TReleaseGuard() {
      try {
        Run.HostEnableQuit();
      } catch (...) {
      }
      Run.CloseJobLock();
      FreeThreadIOBuffers();
      // The folders held for the run go with it (no later use of this
      // object walks below them by descriptor).
      ReleaseRunFolders(static_cast<const tSyncProfilePrep*>(&Run));
    }
  } Release{*this};

  for (;;) {
    SetCheckPoint("RunR");
    ProblemOccurred = false;
    OpenThreadProtocolLog();
    if (!Results) Results = std::make_unique<tSyncResults>();
    ++AttemptNumber;
    AttemptStartTime = NowLocal();
    RerunPending = false;
    ErrorMessage.clear();
    if (!ConfirmDangerousExactMirror()) break;
    try {
      SetCheckPoint("RunT");
      IntermediateRightPath = TrimWideStr(IntermediateRightPath);
      if (IntermediateRightPath.empty() || !LeftToRight)
        DoRun();
      else
        RunThroughIntermediate();
    } catch (const std::exception& E) {
      const std::string Message = E.what();
      RunStatus = 2;
      RunResult_ = false;
      LastRunResult = u"ERROR: " + Utf8ToWide(Message);
      ResultTextSet = true;
      ProblemOccurred = true;
      ProtocolLine("Exception (DoRun): " + Message);
      TimerLine(" Exception (DoRun) in profile " + WideToUtf8(Name) + ": " + Message);
      if (PeerProcessSwitch() || RunsInThread) SendEndMessage(Utf8ToWide(Message));
    }
    SetCheckPoint("RunU");
    if (!RunHadProblems() || PreviewCanceled || CheckCanceled(true, false) || IsOutOfTimeWindow(true) ||
        !WaitForRerun())
      break;
  }

  if (RunInfo == nullptr) RunAndSummarize();
  CloseThreadProtocolLog();
  NotifyRunEnd(true);
  if ((PeerProcessSwitch() || RunsInThread) && !EndMessageSent &&
      (!VerifyStatistics || StatisticsVerified || RealTimeDetailsOnly)) {
    SendEndMessage(LastRunResult);
    EndMessageSent = true;
  }
  TimerLine(" Completed profile " + WideToUtf8(Name));
  SetCheckPoint("RunX");
  return RunResult_;
}

void tSyncProfileRun::RunThroughIntermediate() {
  // Stage 1: left to the intermediate location.
  const bool KeptRecycle = RecycleOverwrittenFiles;
  IntermediatePath = IntermediateRightPath;
  IntermediatePathA = WideToUtf8(IntermediateRightPath);
  IntermediateLocationActive = true;
  RecycleOverwrittenFiles = false;
  CopyingToIntermediate = true;
  struct TStage1End {
    tSyncProfileRun& R;
    bool Recycle;
    ~TStage1End() {
      R.CopyingToIntermediate = false;
      R.IntermediatePath.clear();
      R.IntermediatePathA.clear();
      R.IntermediateLocationActive = false;
      R.RecycleOverwrittenFiles = Recycle;
      try {
        R.CloseReferenceDatabase();
      } catch (...) {
      }
    }
  };
  {
    TStage1End End{*this, KeptRecycle};
    DoRun();
  }

  if (!(RunStatus == 1 && (ContinueAfterInterimIncomplete || CopyOnly > 0 ||
                           !Contains(LastRunResult, u"INCOMPLETE: ")) &&
        !CheckCanceled(true, false)))
    return;

  // Stage 2: the intermediate location to the right side, moving.
  const WideString KeptLeft = LeftPath;
  SavedMoveFilesMode = MoveFilesMode;
  const bool KeptWarnMoving = WarnMoving, KeptDeletes = ExactMirrorDeletes,
             KeptReplaces = ExactMirrorReplacesNewerFiles, KeptDecodeL = DoNotDecodeLeftNames,
             KeptDecodeR = DoNotDecodeRightNames;
  const WideString Stage1Result = LastRunResult;
  LeftPath = IntermediateRightPath;
  ExactMirrorDeletes = false;
  ExactMirrorReplacesNewerFiles = false;
  WarnMoving = false;
  MoveDeletedFilesIntoFolder = false;  // stays off for this object's life
  struct TStage2End {
    tSyncProfileRun& R;
    WideString Left;
    bool WarnMoving, Deletes, Replaces, DecodeL, DecodeR;
    ~TStage2End() {
      R.MovingFromIntermediate = false;
      R.DoNotDecodeLeftNames = DecodeL;
      R.DoNotDecodeRightNames = DecodeR;
      R.LeftPath = Left;
      R.MoveFilesMode = R.SavedMoveFilesMode;
      R.WarnMoving = WarnMoving;
      R.ExactMirrorDeletes = Deletes;
      R.ExactMirrorReplacesNewerFiles = Replaces;
    }
  };
  {
    TStage2End End{*this, KeptLeft, KeptWarnMoving, KeptDeletes, KeptReplaces, KeptDecodeL, KeptDecodeR};
    Reset(true);
    MoveFilesMode = static_cast<tMoveModes>(2);  // move (and replace at the destination)
    DoNotDecodeLeftNames = true;
    DoNotDecodeRightNames = true;
    MovingFromIntermediate = true;
    DoRun();
  }
  if (LastRunResult == u"Nothing to be done") {
    LastRunResult = Stage1Result;
    ResultTextSet = true;
    StoreResultText();
  }
  if (CanSaveProfile() && !Name.empty() && !DontSave && !ConfigurationReadOnly()) SaveToReg();
}

// ---------------------------------------------------------------------------
// One attempt

bool tSyncProfileRun::AskRunNextPart() {
  if (NextPartStartPath.empty() || ProgressCanceled() || IsOutOfTimeWindow(true)) return true;
  if (!Canceled && ActionStarted && !PreviewCanceled) return false;
  const WideString Question =
      u"This profile has been divided into parts due to memory availability.\nThere's another part of the files "
      u"to process.\n\nWould you like to run the profile for the remaining files,\nstarting after " +
      NextPartStartPath + u"?";
  return !AskOrTakeUnattendedAnswer(this, WideToUtf8(Question), true, "Yes",
                                    [&] { return UserDecisionBox(Question, true, false, true, 60); });
}

void tSyncProfileRun::FinishAttempt() {
  if (PartNumber > 1) {
    BeforeFinishingHook();
    if (!Unattended && !NoResultsWindow && !IntermediateLocationActive) {
      DoSomeFinishingThings(false);
      SetCheckPoint("DoRun 3");
      ShowResults(Results.get());
      SetCheckPoint("DoRun 4");
    }
    FinishingDone = true;
  }
  if (UsesThreadLog) ThreadLogContext.ProtocolLogInUse = false;
  SetCheckPoint("DoRun X");
}

void tSyncProfileRun::DoRun() {
  SetCheckPoint("DoRun 1");
  if (LastRun > 0)
    ProtocolLine("Previous run was at " + FormatDateTime("c", LastRun) + ": " + WideToUtf8(LastRunResult));
  TimerLine(" Profile " + WideToUtf8(Name) + ", in DoRun", 10);
  ContinuedRunLog.clear();

  if (Contains(LastRunResult, u"Error copying, will retry next time:")) {
    PackageResumeLine("Trying to resume the last package upload");
    const bool RunNormally = ResumePackageUpload();
    SetCheckPoint("DoRun 1a");
    LeftTraverser.reset();
    RightTraverser.reset();
    bool Ends = !RunNormally;
    if (!RunNormally) {
      PackageResumeLine("Done - profile does not need to be run normally after the last package upload was retried.");
      TimerLine(" " + WideToUtf8(Name) +
                " Done - profile does not need to be run normally after the last package upload was retried.");
    } else {
      SetCheckPoint("DoRun 1b");
      PackageResumeLine("Continuing normally after resuming the last package upload.\r\n\r\n");
      TimerLine(" " + WideToUtf8(Name) + " Continuing normally after resuming the last package upload.");
      ResultTextSet = false;
      Ends = CheckCanceled(true, true);
    }
    if (Ends) {
      FinishingDone = true;
      DoSomeFinishingThings(false);
      if ((!RunScheduledArg_ || PeerProcessSwitch()) && RunStarted) NotifyRunEnd(true);
      CloseThreadProtocolLog();
      return;
    }
    LastRunResult.clear();
  }

  SetCheckPoint("DoRun 2");
  PartNumber = 1;
  NextPartStartPath.clear();
  try {
    bool Stop = false;
    do {
      if (!NextPartStartPath.empty()) {
        PartResumePath = NextPartStartPath;
        if (!Results) {
          Results = std::make_unique<tSyncResults>();
        } else {
          PreviousPartResults = std::make_unique<tSyncResults>();
          PreviousPartResults->AddResults(*Results, false);
        }
        Reset(true);
        SetCheckPoint("NextPart");
        NextPartStartPath.clear();
        ++PartNumber;
        IsRerun = false;
      }
      RunOnce();
      Stop = AskRunNextPart();
      if (!Stop && RunInfo == nullptr) {
        RunAndSummarize();
        if (NextPartStartPath.empty()) Stop = AskRunNextPart();
      }
    } while (!Stop);
  } catch (const std::exception& E) {
    RunStatus = 2;
    ProblemOccurred = true;
    const std::string Message = E.what();
    ErrorMessage = Utf8ToWide(Message);
    ProtocolLine("Exception (RunOnce): " + Message + " (" + ExceptionClassName(E) + ")  @" +
                 DWordToHex(static_cast<uint32_t>(ThrowSiteOffset(E))) + ", Checkpoints: " +
                 ProfileCheckPoint.Get() + "/" + ThreadCheckPoint());
    FailureTraceLine(E, "RunOnce");
    std::string Where;
    GetCheckPointsText(Where);
    ExceptionReport = BuildExceptionReport(E, Where);
    if (!ResultTextSet) {
      LastRunResult = ActionStarted ? Utf8ToWide(Message) : u"Not started: " + ErrorMessage;
      ResultTextSet = true;
    }
    FinishAttempt();
    throw;
  }
  FinishAttempt();
}

// ---------------------------------------------------------------------------
// Re-runs and problem tests

bool tSyncProfileRun::WaitForRerun() {
  if (IsOutOfTimeWindow(true)) return false;
  if (AvoidLockedFilesRerun && (CopyResults.DeniedOrLockedFailures != 0)) {
    const int32_t Copied = CopyResults.CopiedToRight + CopyResults.CopiedToLeft;
    const int32_t Planned = CopyResults.PlannedToRight + CopyResults.PlannedToLeft;
    const WideString Head = u"INCOMPLETE: " + Utf8ToWide(std::to_string(Copied)) + u" copied";
    if (Copied + CopyResults.DeniedOrLockedFailures >= Planned && LastRunResult.rfind(Head, 0) == 0) return false;
  }
  if (!InfiniteReruns && AttemptNumber > MaximumReruns) return false;
  if (!RetryProfile && !RerunRequested) return false;
  if (DontRerun || Canceled) return false;
  if (RetryAfterSeconds < 10) RetryAfterSeconds = 10;
  if (InfiniteReruns && ScheduledRun && !PeerProcessSwitch()) {
    RerunByScheduler = true;
    return false;
  }
  RerunPending = true;
  if (RunInfo != nullptr) RunInfo->WillBeRerun = true;
  RunAndSummarize();
  NotifyRunEnd(false);
  if (RetryAfterSeconds > 0 && !IsOutOfTimeWindow(true)) {
    TFProgress* Progress = UsableProgressWindow();
    if (Progress != nullptr) {
      Progress->StartProgress(RetryAfterSeconds + 1, true, false, false);
      Progress->SetCaptionW(u"Failed - waiting for retry");
      Progress->UpdateProgress(1);
    }
    for (int32_t I = 1; I <= RetryAfterSeconds * 10; ++I) {
      if (I % 20 == 1) {
        NotifyPreparationStep(-2, StepCount, 0, u"Failed - waiting for retry", false, false, false);
        if (!RunsInThread) NotifyWaitState(u"Waiting For Access");
      }
      DoProcessMessages();
      RerunTick();
      DoProcessMessages();
      if (Progress != nullptr) Progress->UpdateProgress(I / 10 + 1);
      if (I % 10 == 0) ShowWaitingStatus(u"Waiting For Access");
      if (CheckCanceled(true, false)) {
        NotifyPreparationStep(-1, StepCount, 0,
                              Utf8ToWide(FormatDateTime("c", LastRun) + "-" + FormatDateTime("c", NowLocal()) +
                                         "\r\n") + LastRunResult,
                              false, false, false);
        break;
      }
    }
    if (Progress != nullptr) Progress->HideProgress(false);
  }
  if (CheckCanceled(true, false) || IsOutOfTimeWindow(true)) return false;
  Reset(true);
  IsRerun = true;
  return true;
}

bool tSyncProfileRun::CancelCutRunShort() {
  if (WorkCompleted) return false;
  return Destroying ? CancelRequest.load() != 0 || CancelNoticed.load() != 0 : CheckCanceled(true, false);
}

bool tSyncProfileRun::RunHadProblems() {
  if (RunStatus == 2 || ProblemOccurred || PackageCopyFailed || PackageTransferPending || TooManyErrors) return true;
  // Conflicts left to the user and paths the database cannot record leave
  // the run incomplete, whatever else it did.
  if (CopyResults.ConflictsUnresolved > 0 || CopyResults.PathsNotRecorded > 0) return true;
  if (CancelCutRunShort()) return true;
  if (RunInfo != nullptr && RunInfo->HadProblems) return true;
  return ResultTextIndicatesProblem(WideToUtf8(LastRunResult));
}

bool tSyncProfileRun::ShouldReportProblems() {
  if (FinishingDone || BasePathInaccessible || !RunHadProblems()) return false;
  if (Host != nullptr && Host->Silent) return false;
  if (PreviewCanceled) return false;
  return (!ActionStarted && !ErrorMessage.empty()) || !LastErrorText.empty();
}

// ---------------------------------------------------------------------------
// Small engine operations

void AddReportLineAnsi(std::vector<std::string>& Report, const std::string& Text) {
  WideString Wide;
  Wide.reserve(Text.size());
  for (const char C : Text) Wide += static_cast<char16_t>(static_cast<unsigned char>(C));
  Report.push_back(WideToUtf8(Wide));
}

void AddReportLine(std::vector<std::string>& Report, const WideString& Text) { Report.push_back(WideToUtf8(Text)); }

bool tSyncProfileRun::UnzipRemoteListing(const WideString& ZipFile, const WideString& Target) {
  return ExtractFromZIPPackage(WideToUtf8(ZipFile), WideToUtf8(Target));
}
