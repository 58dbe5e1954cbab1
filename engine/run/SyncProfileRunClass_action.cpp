// The action phase of a run part (tSyncProfileRun::ActionPhase): job lock,
// free space, deletion safety, copier set-up, the copy phase (CopyFiles) and
// the finishing steps; and the file number shown while copying.
#include <string>

#include "engine/prepare/QuestionGate.h"
#include "engine/run/SyncProfileRunClass.h"
#include "foundation/NxUtils_paths.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_winapi.h"
#include "foundation/UserIO.h"
#include "platform/TestPoints.h"
#include "platform/ThrowSite.h"

namespace {

// Text right-aligned in a field of Width (a longer text stays whole).
std::string RightAligned(const std::string& Text, size_t Width) {
  return Text.size() >= Width ? Text : std::string(Width - Text.size(), ' ') + Text;
}

const char kUnattendedAdvice[] =
    "If you want to allow your profile to delete files in unattended mode, please edit the profile in\r\nAdvanced "
    "Mode, go to the tab sheet Safety->Unattended and make sure the top four checkboxes are\r\nchecked and the last "
    "one is unchecked.";

}  // namespace

void tSyncProfileRun::ReportActionException(const std::exception& E, bool ShowBox) {
  RunLogWriteLn(std::string("Exception: ") + E.what());
  // The box says what failed; the checkpoints go to the timer log.
  FailureTraceLine(E, "Action");
  if (ShowBox) HandleCaughtException(E, "Carrying out the actions");
}

int64_t tSyncProfileRun::GrowthOnDisk(bool Right) const {
  const int64_t Apparent = Right ? PreviewTotals.GrowthRight : PreviewTotals.GrowthLeft;
  if ((Right ? RightIsRemote : LeftIsRemote) || !CompareList || Apparent <= 0) return Apparent;
  // The blocks each planned copy writes: a sparse file's holes stay holes,
  // as the check before each file counts them.
  int64_t Growth = 0;
  bool Counted = false;  // the preview's totals may come from elsewhere
  for (const auto& P : *CompareList) {
    const TFileListEntry& R = *P;
    if (!R.HasMarks(mkListedInPreview) || R.LeftIsFolder() || R.RightIsFolder()) continue;
    if (!(Right ? CopiesRight(R.Action) : CopiesLeft(R.Action))) continue;
    const int64_t Size = Right ? R.LeftSize : R.RightSize, Old = Right ? R.RightSize : R.LeftSize;
    if (Size < 0) return Apparent;
    Counted = true;
    const auto Path = [&](bool OnRight) {
      return NormalizePathW(JoinWithSlashW(
          JoinWithSlashW(OnRight ? R.GetOtherBaseFolder() : R.GetBaseFolder(), R.GetFolder()), R.GetFileName(false)));
    };
    const bool DestThere = Right ? R.RightDataPresent() : R.LeftDataPresent();
    const bool SourceDense = Right ? R.LeftListedDense() : R.RightListedDense();
    const bool DestDense = Right ? R.RightListedDense() : R.LeftListedDense();
    // A path is built only where its blocks are asked for.
    const int64_t Written = Size <= 0 || SourceDense ? Size : BytesOnDisk(Path(!Right), Size, false);
    const int64_t Freed = !DestThere || Old <= 0 ? 0 : DestDense ? Old : BytesOnDisk(Path(Right), Old, false);
    if (Written > Freed) Growth += Written - Freed;
  }
  return Counted ? std::min(Growth, Apparent) : Apparent;
}

int64_t tSyncProfileRun::SpaceNeeded(bool Right) const {
  const int64_t Growth = GrowthOnDisk(Right);
  // Bytes that deletions free are unknown (-1) when a size was: then none.
  int64_t Freed = Right ? PreviewTotals.DeletionBytesRight : PreviewTotals.DeletionBytesLeft;
  if (Freed < 0) Freed = 0;
  const int64_t Reserve = Right ? RightSpaceReserve : LeftSpaceReserve;
  int64_t Need = Growth - Freed + Reserve;
  if (KeepMultipleVersions && (Right || !VersioningOnlyRight)) Need = Growth;
  return Need < 0 ? 0 : Need;
}

bool tSyncProfileRun::CheckSpaceForRun() {
  DetectDriveTypes();
  const int64_t Need[2] = {SpaceNeeded(false), SpaceNeeded(true)};
  LeftSpaceReserve = 0;
  RightSpaceReserve = 0;
  for (int Side = 0; Side < 2; ++Side) {
    const bool Right = Side == 1;
    const bool Remote = Right ? RightIsRemote : LeftIsRemote;
    const bool Known = Right ? RightSpaceKnown : LeftSpaceKnown;
    const int64_t Free = Right ? RightFree : LeftFree;
    const std::string FreeText = Remote || !Known ? WideToUtf8(txtUnknown()) : SizeToTextWithBytes(Free);
    RunLogWriteLn(std::string(Right ? "Free Space on right side" : "Free Space on left side ") + ": " +
        RightAligned(FreeText, 10) + ", needed: " + RightAligned(SizeToTextWithBytes(Need[Side]), 10));
    if (Remote || !Known || Free >= Need[Side]) continue;
    if (Unattended || !AnybodyMayBeAsked(this)) {
      RunLogWriteLn("Free Space seems to be INSUFFICIENT - continuing anyway due to unattended mode!");
      LogUnaskedQuestion(this, "The free disk space on the " + std::string(Right ? "right" : "left") +
                             " path seems to be insufficient. Do you wish to continue anyway?",
                         "Yes");
      continue;
    }
    const WideString Base = Right ? RunBasePath(true) : RunBasePath(false);
    const WideString Question = u"The free disk space on the " + WideString(Right ? u"right" : u"left") +
                                u" path " + Base + u" seems to be insufficient.\n\nThe operating system reported " +
                                Utf8ToWide(SizeToTextWithBytes(Free)) + u" free space, but we need " +
                                Utf8ToWide(SizeToTextWithBytes(Need[Side])) +
                                u".\r\n\r\nDo you wish to continue anyway?";
    if (!UserDecision(Question, false, false, true, -1)) {
      RunLogWriteLn("\r\nUser-aborted due to insufficient disk space\r\n");
      return false;
    }
    RunLogWriteLn("\r\nUser chooses to continue despite insufficient disk space");
  }
  RunLogWriteLn("");
  return true;
}

void tSyncProfileRun::ShowFileNumber(int32_t N) {
  const int64_t Done = static_cast<int64_t>(FilesDone);
  if (Done + N - 1 >= 0) SetFileProgressPosition(Done + N - 1);
  NotifyFileNumber(Done + N);
}

bool tSyncProfileRun::ActionPhase(bool calledFromPreview, bool& returnToPreview) {
  SetCheckPoint("Action-0");
  bool Result = false;
  if (!AcquireJobLock()) {
    returnToPreview = true;
    return false;
  }
  ActionStarted = true;
  ErrorMessage.clear();
  DisablePreviewButtons();
  returnToPreview = false;
  bool errorStillToShow = true;
  NotifyPreparationStep(StepCount + 1, StepCount, 0, u"Running", false, false, false);

  if (InaccessiblePaths && InaccessiblePaths->Count() > 0) {
    RunLogWriteLn("Access to these paths was not possible:");
    for (int32_t I = 0; I < InaccessiblePaths->Count(); ++I) RunLogWriteLn(WideToUtf8(InaccessiblePaths->Get(I)));
    RunLogWriteLn("");
  }

  try {
    ReconnectRemoteSides();
  } catch (const std::exception& E) {
    ReportActionException(E, !Unattended);
  }

  bool Declined = false;
  try {
    SetCheckPoint("Action-1");
    if (!Unattended && !RealTimeDetailsOnly) LastRun = RunStartTime;
    SetCheckPoint("Action-2");
    const bool Divided = PartNumber > 1 || !NextPartStartPath.empty();
    if (RunLogOpen() && Divided)
      (void)RunLog().WriteLn("\r\nPART " + std::to_string(PartNumber) + " (" + WideToUtf8(PartFirstFolder) +
                             " through " +
                             (NextPartStartPath.empty() ? std::string("end)") : WideToUtf8(NextPartStartPath) + ")") +
                             "\r");
    SetCheckPoint("Action-3");
    Declined = !CheckSpaceForRun();
    if (!Declined) {
      SetCheckPoint("Action-3a");
      try {
        CheckDeletionSafety(calledFromPreview, returnToPreview, errorStillToShow);
      } catch (const ESpecialSafety&) {
        throw;
      } catch (const std::exception& E) {
        // A failing check is reported; the run goes on as planned.
        ReportActionException(E, !Unattended);
      }
      SetCheckPoint("Action-3b");
      SetCheckPoint("Action-3c");
      if (StartedHidden) MinimizeApplication();
      SetCheckPoint("Action-4");
      SetCheckPoint("Action-5");

      if (!ExternalCopyingTool.empty())
        ExternalToolManager = std::make_unique<TExternalToolManager>(ExternalCopyingTool, this, 0);
      UseParallelCopiers = !UseZIPPackages && MaxParallelCopiers >= 1;
      // A single copier thread serves only a run on the main thread.
      if (UseParallelCopiers && MaxParallelCopiers == 1 && !IsMainThread()) UseParallelCopiers = false;
      // The built-in rsync only puts each file in its batch, and the run
      // itself runs the batch: with one copier the run queues the files
      // too, without a hand-over to a copier thread and a wake-up both
      // ways for every file.
      if (UseParallelCopiers && MaxParallelCopiers == 1 && ExternalToolManager && ExternalToolManager->IsBuiltInRsync())
        UseParallelCopiers = false;
      if (UseParallelCopiers && ExternalToolManager && MaxParallelCopiers > 1)
        ExternalToolSlots = ExternalToolMaxParallel < MaxParallelCopiers ? ExternalToolMaxParallel : 0;
      const auto SessionKind = [](const TFTPSettings& S) {
        return (S.Protocol >= 0 && S.Protocol <= 3) || S.Protocol == 11 || S.Protocol == 12;
      };
      CopiersOwnConnections = UseParallelCopiers;
      if (MaxParallelCopiers == 1 &&
          ((LeftIsRemote && SessionKind(LeftFTPSettings)) || (RightIsRemote && SessionKind(RightFTPSettings))))
        CopiersOwnConnections = false;
      SetupCopyingStatusWindow();
      if (UseParallelCopiers && MaxParallelCopiers > 1) SetupCopierGrid(MaxParallelCopiers, 4);
      SetCheckPoint("Action-5b");

      PlannedCopiesToRight = PreviewTotals.CopiesLeftToRight;
      PlannedCopiesToLeft = PreviewTotals.CopiesRightToLeft;
      LargestPlannedFile = PreviewTotals.LargestCopy;
      std::exception_ptr Raised;
      try {
        SetCheckPoint("Action-6");
        SetQuestionDefaults();
        // First stage through an intermediate location: what is copied goes
        // there; moves, renames and deletions stay on the right side.
        if (IntermediateLocationActive && !IntermediatePathA.empty() && CompareList)
          for (const auto& Entry : *CompareList) {
            const TCopyMode A = Entry->Action;
            if (A == cmMove || A == cmDelete || A == cmDeleteFromSource || A == cmRename) continue;
            const std::string Left = Entry->GetBaseFolderAnsi();
            Entry->SetBaseFolders(Left, IntermediatePathA);
          }
        if (PartialFileUpdating && UseRemoteMD5Service && !PartialRemoteOneByOne)
          (void)SendChecksumRequest(WideString(), RunRightPath, false, RightTraverser.get(), RightIsRemote);
        if (VolumeShadowMode == tVolumeShadowModes::vsAll && MoveFilesMode == tMoveModes::mmCopy)
          ItemHook(nullptr, PlannedCopiesToRight > 0, PlannedCopiesToLeft > 0, CancelFlagAddress(), StepCount + 1);
        if (CheckDestWriteable || IntermediateLocationActive) CheckAllFilesCopyable();
        CopyFiles();
        BeforeFinishingHook();
        WorkCompleted = !CheckCanceled(true, true) && !Canceled;
        if (WorkCompleted) DatabaseOutdated = false;
        PauseAtTestPoint("AfterCopyPass");
        SetCheckPoint("Action-7");
      } catch (...) {
        Raised = std::current_exception();
      }
      ExternalToolManager.reset();
      if (Raised) std::rethrow_exception(Raised);
      // The process's current folder stays as it is: nothing here relies on it.
      Result = true;
      // The actions were carried out (each one's success is in the results):
      // the summary says so instead of "prepared but not carried out".
      ActionSucceeded = true;
    } else {
      // The user declined for lack of space: nothing was copied, and the run
      // says so instead of reporting success.
      SetCheckPoint("Action-N");
      if (!Unattended && !SkipEmptyPreview && !NoResultsWindow && IsMainThread())
        (void)UserMessage("No files copied or folders created.");
      ResultTextSet = true;
      LastRunResult = u"Canceled: insufficient disk space";
      RunLogWriteLn(WideToUtf8(LastRunResult));
      ErrorMessage = LastRunResult;
      ProblemOccurred = true;
      CloseReferenceDatabase();
    }
    DoSomeFinishingThings(false);
    SetCheckPoint("Action-8");
  } catch (const ESpecialSafety& E) {
    const std::string Message = E.what();
    if (Unattended && IsMainThread() && !UnattendedWithoutPrompts())
      (void)UserMessage(Message + "\r\n\r\n" + kUnattendedAdvice);
    RunLogWriteLn(std::string("\r\n") + kUnattendedAdvice + "\r\n");
    Result = false;
    FailureTraceLine(E, "Action");
    ResultTextSet = true;
    LastRunResult = Utf8ToWide("ERROR: " + Message);
    ErrorMessage = Utf8ToWide(Message);
  } catch (const std::exception& E) {
    ReportActionException(E, !Unattended && (errorStillToShow || !returnToPreview));
    Result = false;
    std::string Points;
    GetCheckPointsText(Points);
    ResultTextSet = true;
    LastRunResult = Utf8ToWide(std::string("ERROR: ") + E.what());
    ErrorMessage = Utf8ToWide(std::string("Exception in Action: ") + E.what());
    ExceptionReport = BuildExceptionReport(E, Points);
  }
  if (StartedHidden) {
    SetCheckPoint("Action-9");
    MinimizeApplication();
  }
  RunStatus = Result ? 1 : 2;
  SetCheckPoint("Action-E");
  return Result;
}
