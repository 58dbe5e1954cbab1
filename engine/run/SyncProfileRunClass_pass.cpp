// One run pass of tSyncProfileRun (RunOnce): the questions before anything
// happens, the time window, the run log, the "before" command, the
// preparation, the preview and the action phase, then the result text,
// which is stored under "Reports"/"rep_" + the profile's name.
#include <chrono>
#include <thread>

#include "engine/prepare/QuestionGate.h"
#include "engine/profile/SideScheme.h"
#include "engine/profile/SyncProfileBaseClass_optionstring.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/NxNiftyClasses_commands.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/UiServices.h"
#include "foundation/Basics.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxTranslate.h"
#include "foundation/UserIO.h"
#include "platform/Process.h"
#include "platform/ThrowSite.h"

namespace {

// Stored at the start of an unattended pass, so that a run that dies
// leaves a problem text rather than an empty result.
const WideString kAborted = u"ABORTED: the run did not finish";

}  // namespace

WideString tSyncProfileRun::RefusalBeforeRun() const {
  // A run that would leave no record of what it did does not begin.
  if (!RunLogProblem.empty() && !RunLogOpen()) return RunLogProblem;
  if (!LeftToRight && !RightToLeft)
    return u"This profile copies in no direction (neither left to right nor right to left)";
  // A side is what its path says, or the run refuses it before connecting.
  for (const auto& [Path, Settings] : {std::pair{&LeftPath, &LeftFTPSettings}, std::pair{&RightPath, &RightFTPSettings}}) {
    const std::string Why = SideRunRefusal(ExpandVariables(*Path, false, RunStartTime), *Settings);
    if (!Why.empty()) return Utf8ToWide(Why);
  }
  return WideString();
}

bool tSyncProfileRun::RunBeforeCommand() {
  const WideString Command = TrimWideStr(ExecuteBefore);
  SetCheckPoint("Run5");
  if (Command.empty()) return true;
  SetCheckPoint(CutUtf8("RunCMDL:" + WideToUtf8(Command), 255));
  // The base folders reach the shell as variables, never as command text:
  // the shell expands "$LEFT" and "$RIGHT" itself.
  const WideString Left = RunLeftPath.empty() ? ExpandVariables(LeftPath, false, RunStartTime) : RunLeftPath;
  WideString Right = RunRightPath.empty() ? ExpandVariables(RightPath, false, RunStartTime) : RunRightPath;
  if (IntermediateLocationActive) Right = IntermediatePath;
  const std::vector<std::string> Variables{"LEFT=" + WideToUtf8(DisplayPath(Left, false)),
                                           "RIGHT=" + WideToUtf8(DisplayPath(Right, false))};
  SetCheckPoint("Run6");
  bool Ok = false;
  try {
    SetCheckPoint("ExecBef");
    TTextLog* Protocol = ThreadLogContext.ProtocolLogInUse ? &ThreadLogContext.ProtocolLog : nullptr;
    Ok = RunExternalCommand(WideToUtf8(Command), Unattended, 120, !ThreadRunnerMode(), true, Protocol, true,
                            CommandOutput.get(), [this](int32_t S) { return ExternalCommandWaitCallback(S); }, false,
                            false, &Variables);
  } catch (const std::exception& E) {
    ProtocolLine(std::string("Exception running \"before\" script: ") + E.what());
    Ok = false;
  }
  if (Ok) return true;
  LastRunResult = u"Error running \"before\" script";
  ResultTextSet = true;
  ProblemOccurred = true;
  ProtocolLine(WideToUtf8(LastRunResult));
  StoreResultText();
  RunResult_ = false;
  SetHostRunningMarker(false);
  return false;
}

void tSyncProfileRun::RunOnce() {
  SetCheckPoint("Run____0");
  TimerLine(" Profile " + WideToUtf8(Name) + ", in RunOnce", 10);
  RunStatus = 0;
  PreviewCanceled = false;
  RunStarted = true;
  Canceled = false;
  RunInfo = nullptr;
  StepCount = DetectMovedFiles && MovedFileAction != TMVActions::mvaSyncInPlacesUnused ? 3 : 2;

  NotifyPreparationStep(1, StepCount, 0, u"Building File List", false, false, false);
  CancelNoticed.store(0);
  ScheduledRun = RunScheduledArg_;
  SetHostRunningMarker(true);
  StatisticsVerified = false;
  LogFileListDetails = (GetLoggingOptions() & 32) != 0;

  SetCheckPoint("Run___01");
  CreatePreviewWindow();
  SetCheckPoint("Run___02");
  TimerLine(" Profile " + WideToUtf8(Name) + ", CP___02", 10);
  SetCheckPoint("Run____1");

  // The questions before anything happens; unattended runs ask none.
  if (EncryptionLevel >= 1 && EncryptionPassword.empty() &&
      !AskOrTakeUnattendedAnswer(
          this, "You haven't specified an encryption password. Are you sure you want to continue?", true, "Yes",
          [] {
            return UserDecision(u"You haven't specified an encryption password. Are you sure you want to continue?",
                                false, false, true, 0);
          })) {
    RunResult_ = false;
    SetHostRunningMarker(false);
    return;
  }
  SetCheckPoint("Run____2");
  if (RunStartTime == 0) RunStartTime = NowLocal();
  if (MoveFilesMode != tMoveModes::mmCopy && WarnMoving) {
    const int32_t Choice = AskOrTakeUnattendedAnswer(
        this, "This profile will MOVE files, DELETING them from the source!", 2, "Confirm MOVING files", [] {
          return AskChoiceList(
              u"This profile will MOVE files, DELETING them from the source!",
              {u"Do not run this profile", u"Confirm MOVING files", u"Confirm MOVING files and don't ask again"},
              true, 1);
        });
    if (Choice == 0 || Choice == 1) {
      RunResult_ = false;
      SetHostRunningMarker(false);
      return;
    }
    if (Choice == 3) WarnMoving = false;
  }
  SetCheckPoint("Run____3");
  if (IsOutOfTimeWindow(false)) {
    RunResult_ = false;
    SetHostRunningMarker(false);
    return;
  }

  if (Unattended) {
    if (!RealTimeDetailsOnly) LastRun = RunStartTime;
    LastRunResult.clear();
    ResultTextSet = false;
    if (!(PeerProcessSwitch() && !ThreadStartedManually) && !Realtime) {
      // On the disk at once, also where a run's settings are written at its
      // end: a run killed meanwhile must not show the previous result.
      TSettingsWriteThrough Now;
      StoreResultText(kAborted);
    }
  }

  // Exact Mirror without a direction mirrors the left side to the right.
  if (IsExactMirror() && !LeftToRight && !RightToLeft) LeftToRight = true;
  TimerLine(" Profile " + WideToUtf8(Name) + ", before StartLogging", 10);
  StartLogging();
  SetCheckPoint("Run1");
  CommandOutput.reset();
  SetCheckPoint("Run2");
  CommandOutput = std::make_unique<TElWideStrings>();
  SetCheckPoint("Run3");
  RecordActionLines = EmailFilesOverride == 1 || ((EmailOptionBits() & 256) != 0 && EmailFilesOverride != 0);
  if (RecordActionLines && !CopiedFilesList) CopiedFilesList = std::make_unique<TElWideStrings>();
  SetCheckPoint("Run4");

  // Settings this run cannot carry out stop it before anything happens; the
  // run log and the stored result say why, and no re-run follows.
  const WideString Refusal = RefusalBeforeRun();
  if (Refusal.empty() && !RunBeforeCommand()) return;

  SetCheckPoint("Run7");
  SetCheckPoint("Run00001");
  TimerLine(" Profile " + WideToUtf8(Name) + ", before calling PrepareSyncAndFileLists", 10);
  bool Ok = false;
  if (!Refusal.empty()) {
    ErrorMessage = Refusal;
    ProblemOccurred = true;
    DontRerun = true;
  } else try {
    Ok = PrepareSyncAndFileLists(true);
  } catch (const std::exception& E) {
    const std::string Message = E.what();
    if (!Message.empty())
      ReportRunMessage(Utf8ToWide(Message), !Unattended, ThreadLogContext.ProtocolLogInUse);
    std::string Points;
    GetCheckPointsText(Points);
    FailureTraceLine(E, "preparation");
    if (!ErrorMessage.empty())
      ErrorMessage += Utf8ToWide(" - Error " + Message);
    else
      ErrorMessage = Utf8ToWide("Error " + Message);
    if (!IsExpectedFailure(E) && dynamic_cast<const SyncProfilePrepClass::SoftException*>(&E) == nullptr) {
      ExceptionReport = BuildExceptionReport(E, Points);
      ProtocolLine(ExceptionReport);
      if (!Unattended) HandleCaughtException(E, "Preparing the run");
    }
    Ok = false;
  }
  if (!Ok && Refusal.empty()) ErrorMessage += u", preparation not OK";
  SetCheckPoint("Run____4");
  // The listings read ahead and the preparation's other working memory are
  // freed by now, below the rows that stay: without this their pages would
  // stay resident through the copy phase.
  ReturnFreeHeapToSystem();

  if (Ok && !CheckCanceled(true, false)) {
    SetCheckPoint("Run00002");
    bool Back = false;
    if (Unattended || !RunShowPreviewArg_) {
      ActionPhase(false, Back);
    } else {
      SetCheckPoint("Run0002e");
      for (;;) {
        ResultTextSet = false;
        ProblemOccurred = false;
        ErrorMessage = u"Preview Shown";
        // An empty plan goes on unseen when the host asks to skip it.
        const bool SkipIt = SkipEmptyPreview && PreviewTotals.Rows == 0;
        if (!SkipIt) ShowPreview(true, false);
        SetCheckPoint("Run0002f");
        int32_t Choice = SkipIt ? 1 : 0;
        while (Choice == 0 && (Choice = PreviewResult()) == 0) {
          DoProcessMessages();
          if (!IsMainThread()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (Choice == 4) {
          SetCheckPoint("Run0002g");
          ShowPreview(false, false);
          ApplyPreviewTreeCollapsed();
          continue;
        }
        SetCheckPoint("Run0002l");
        PreviewCanceled = Choice == 2;
        if (PreviewCanceled) ErrorMessage = u"Preview Canceled";
        if (Choice == 1) {
          ActionPhase(true, Back);
          if (Back) continue;
        }
        break;
      }
      SetCheckPoint("Run0002n");
      ShowPreview(false, false);
    }
    SetCheckPoint("Run0002x");
  }

  DoProcessMessages();
  SetCheckPoint("Run00100");
  RunResult_ = RunStatus == 1;
  SetCheckPoint("Run____5");
  DetermineSystemID(false);
  if (!RunHadProblems()) LastSuccessfulRun = LastRun;
  if (!ResultTextSet) {
    if (ErrorMessage.empty() && IsOutOfTimeWindow(false)) ErrorMessage = u"Time Window Ended";
    // A cancelled preview is stored as such too (the run log's summary
    // says the same), not as an empty result.
    if (PreviewCanceled || !ErrorMessage.empty()) {
      LastRunResult = u"Not started: " + ErrorMessage;
      ResultTextSet = true;
    }
  }

  SetCheckPoint("Run____5a");
  if ((!PreviewCanceled || PeerProcessSwitch() || StartedWithRunSwitch()) && CanSaveProfile() && !Name.empty()) {
    if (RealTimeDetailsOnly && LastRunResult == u"Nothing to be done" &&
        !ResultTextIndicatesProblem(WideToUtf8(StoredResultText)) && StoredResultText != u"Cannot access left path" &&
        StoredResultText != u"Cannot access right path") {
      LastRunResult = StoredResultText;
      LastRun = PreviousRunTime >= 0 ? PreviousRunTime : 0;
      ResultRestored = true;
    }
    // The run's own fields (last run, last success, counters) are written
    // over the stored profile as it is now. The stored next run stays as it
    // is, since the scheduler or the editor may have set it meanwhile; this
    // object keeps its own.
    if (!DontSave) {
      const TDateTime Next = NextDateTime, NextFull = NextFullRun;
      (void)SaveSpecificFields(!Unattended, true, false, true, true);
      NextDateTime = Next;
      NextFullRun = NextFull;
    }
    StoreResultText();
  }

  SetCheckPoint("Run____5b");
  ClosePreview();
  SetCheckPoint("Run____5c");
  for (tNxFolderTraverse* Side : {LeftTraverser.get(), RightTraverser.get()}) {
    if (Side == nullptr || !Side->IsRemote()) continue;
    TFProgress* Progress = UsableProgressWindow();
    if (Progress != nullptr) Progress->SetCaptionW(u"Closing Remote Connection");
    try {
      Side->Disconnect();
    } catch (...) {
      // A connection that fails to close is gone all the same.
    }
    if (Progress != nullptr) Progress->HideProgress(false);
  }
  SetCheckPoint("Run____6");
  SetHostRunningMarker(false);
  DoSomeFinishingThings(false);
  SetCheckPoint("Run END");
}
