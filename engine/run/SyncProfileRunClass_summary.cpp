// The run summary step of tSyncProfileRun: one run info per pass in the
// profile's summary, the decisions whether a pass is worth reporting and
// whether an e-mail is wanted, the total of several passes, and the
// statistics verification after the last part.
#include "engine/profile/SyncProfileBaseClass_optionstring.h"
#include <algorithm>

#include "engine/run/SyncProfileRunClass.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"

namespace {

// Bits of the program's e-mail options (EmailOptions of section Main).
constexpr int64_t kEmailAfterScheduled = 1 << 1;
constexpr int64_t kEmailAfterManual = 1 << 2;
constexpr int64_t kEmailIfNothing = 1 << 4;
constexpr int64_t kEmailOnlyOnError = 1 << 5;
constexpr int64_t kEmailIfFilesUpdated = 1 << 6;
constexpr int64_t kEmailIfConflicts = 1 << 7;
// Read by RunAndSummarize as a veto after the other e-mail rules, so it overrides a mail that is
// already due.
constexpr int64_t kNoEmailVolumeMissing = 1 << 9;

const WideString kVolumeMissing = u"Could not find a volume named ";
// Compared with whole result texts, so the wording has to stay the same as in the summary text; a
// change would make an idle run look like one that did something.
const WideString kNothingToBeDone = u"Nothing to be done";

bool Contains(const WideString& Text, const WideString& Part) { return Text.find(Part) != WideString::npos; }

bool EqualsIgnoringCase(const WideString& A, const char16_t* B) {
  return UpperCaseAscii(WideToUtf8(A)) == UpperCaseAscii(WideToUtf8(WideString(B)));
}

// Moves From into To unless To already holds a list.
void MoveList(std::unique_ptr<TElWideStrings>& From, std::unique_ptr<TElWideStrings>& To) {
  // If To is already filled, From keeps its list, so a second call for the same pass doesn't
  // replace recorded lines.
  if (From && !To) To = std::move(From);
}

// A copy of From's lines into To unless To already holds a list.
void CopyList(const TElWideStrings* From, std::unique_ptr<TElWideStrings>& To) {
  // An empty source leaves To null rather than creating an empty list.
  if (From == nullptr || From->Count() == 0 || To) return;
  To = std::make_unique<TElWideStrings>();
  for (int32_t I = 0; I < From->Count(); ++I) To->Add(From->Get(I));
}

}  // namespace

// Partly judges by the wording of LastRunResult: "failed" counts anywhere and in any case, "Cannot
// access " only at the start, and "Access problem" only as the whole text. Rewording a result text
// can therefore change what is reported.
bool tSyncProfileRun::ResultShowsFailure() const {
  return EqualsIgnoringCase(LastRunResult, u"can't access left path") || AccessProblem || DeletionsCancelled ||
         UpperCaseAscii(WideToUtf8(LastRunResult)).find("FAILED") != std::string::npos ||
         LastRunResult == u"Access problem" || EqualsIgnoringCase(LastRunResult, u"can't access right path") ||
         LastRunResult.rfind(u"Cannot access ", 0) == 0;
}


// Vetoes come first, then important results, then the options for ordinary and idle runs;
// EmailAlways is the fallback. It reads RunInfo, so the pass's results and actions should already
// be stored there.
bool tSyncProfileRun::IsEmailWanted() {
  if (NoEmail || ResultRestored) return false;
  if (NoDriveMissingEmail && Contains(LastRunResult, kVolumeMissing)) return false;
  LoadEmailSettings();
  const int64_t Options = EmailOptionBits();
  const bool Wanted = EmailAlways;
  bool Important = LastRunResult != kNothingToBeDone && (RunHadProblems() || DeletionsCancelled);
  // A scheduled run for which none of the automatic modes applies is treated as important, so even
  // an idle result is mailed.
  if (ScheduledRun && !ScheduledNormally && !Realtime && !RunWhenAvailable && !PeerProcessSwitch()) Important = true;
  if (RunInfo != nullptr && RunInfo->Actions && RunInfo->Actions->Count() > 0) Important = true;
  if (Important || (LastRunResult != kNothingToBeDone && LastRunResult != u"0 copied")) {
    // An important result overrides the only-on-error options. With "3 copied" and such an option
    // set, a mail needs one of the next two tests or EmailAlways.
    if (Important || ((Options & kEmailOnlyOnError) == 0 && !EmailOnlyWhenError)) return true;
    // RunAndSummarize has moved the numbers into the run info and left fresh, empty results
    // behind, so the run info is asked first.
    const tSyncResults* R = RunInfo != nullptr && RunInfo->Results ? RunInfo->Results.get() : Results.get();
    if ((Options & kEmailIfFilesUpdated) != 0 && R != nullptr && R->UpdatedOnLeft + R->UpdatedOnRight > 0)
      return true;
    if ((Options & kEmailIfConflicts) != 0 && R != nullptr && R->Conflicts > 0) return true;
    return Wanted;
  }
  if ((Options & kEmailIfNothing) != 0 || EmailIfNothing) return true;
  return Wanted;
}

void tSyncProfileRun::RunAndSummarize() {
  // The second test keeps the verification, which uses this same object, from recording itself as
  // another pass.
  if (!RunBegun || VerifyingStatistics) return;
  if (!ProfileSummary) {
    ProfileSummary = std::make_unique<tProfileSummaryInfo>();
    // These values describe the profile as a whole and are taken once, with the first pass; later
    // passes add only their run infos.
    tProfileSummaryInfo& S = *ProfileSummary;
    S.ProfileName = Name;
    GetDescription(S.Description, false, false);
    S.Unattended = Unattended;
    S.Scheduled = ScheduledRun;
    S.RunsAutomatically = ScheduledNormally || RunWhenAvailable || Realtime;
    S.ListActions = RecordActionLines;
    S.ZipPackages = UseZIPPackages;
    S.UnzipOnDestination = UseRemoteUnzipService;
    S.NoEmail = NoEmail;
    S.AddRecipients = AddRecipients;
    S.NoLogFileAttach = NoLogFileAttach;
    S.OnlyWhenError = EmailOnlyWhenError;
    S.EmailIfNothing = EmailIfNothing;
    S.NoDriveMissingEmail = NoDriveMissingEmail;
    S.OverrideRecipients = OverrideRecipients;
    S.StartTime = RunStartTime;
  }
  // A run info that is already set is reused, so a repeated call updates the same record instead
  // of adding one.
  if (RunInfo == nullptr) RunInfo = &ProfileSummary->AddRunInfo();
  tProfileRunInfo& R = *RunInfo;

  // The pass's results go to its run info; the object keeps a copy as the
  // previous part's results and counts on in fresh ones.
  if (Results) {
    // The copy has to be made before the move on the next lines, since Results is empty
    // afterwards.
    PreviousPartResults = std::make_unique<tSyncResults>();
    PreviousPartResults->AddResults(*Results, false);
    R.Results = std::move(Results);
    Results = std::make_unique<tSyncResults>();
  }
  if (!R.Results) R.Results = std::make_unique<tSyncResults>();
  R.ResultText = LastRunResult;
  R.ProblemText = LastErrorText;
  R.ProblemDetails = ErrorMessage;
  R.DeletionsDisabled = DeletionsCancelled;
  R.ReportProblems = ShouldReportProblems();
  R.HadProblems = RunHadProblems();
  R.Failed = R.HadProblems;
  R.PackageUploadPending = PackageTransferPending;
  R.PackageCopyError = PackageCopyFailed;
  R.PackageErrorCleared = PackageUploadResumed && !PackageCopyFailed;
  R.PackagesCopied = PackagesCopied;
  R.WillBeRerun = RerunPending;
  R.IsRerun = IsRerun;
  R.NotAllCopiedToMedia = OutOfDiskSpace;
  {
    // Lines are added to this list under the same lock, so none is written while the list changes
    // owner.
    std::lock_guard<std::mutex> Guard(ActionListsLock);
    MoveList(CopiedFilesList, R.Actions);
  }
  MoveList(CommandOutput, R.CommandOutput);
  // The error and inaccessible-path lists stay with the run (its log
  // summary reads them); the record keeps a copy.
  CopyList(ErrorFileList.get(), R.Errors);
  CopyList(InaccessiblePathTexts.get(), R.InaccessiblePaths);
  if (!FilteredItems.empty() && !R.FilteredItems) {
    R.FilteredItems = std::make_unique<TElWideStrings>();
    for (const WideString& Path : FilteredItems) R.FilteredItems->Add(Path);
  }
  // Without an open log the name stays unset and the record points to no log file.
  if (RunLogOpen()) R.LogFileName = LogFileName;
  R.AttemptNumber = AttemptNumber;
  R.PartNumber = PartNumber;
  R.IsAttempt = PartNumber <= 1;
  // A first part is numbered by its attempt, a later one by its part: attempt 0 with part 1 gives
  // pass 1, attempt 2 with part 3 gives pass 3.
  R.PassNumber = R.IsAttempt ? std::max<int32_t>(AttemptNumber, 1) : PartNumber;
  R.RunNumber = std::max<int32_t>(AttemptNumber, 1);
  R.StartTime = AttemptStartTime;
  // An end time that is already set is kept, so a repeated call doesn't lengthen the run.
  if (RunEndTime == 0) RunEndTime = NowLocal();
  R.EndTime = RunEndTime;

  // Builds on HadProblems from above, and EmailDue builds on this value, so the order matters. A
  // restored result is not relevant and causes no mail.
  R.Relevant = !ResultRestored && (ActionStarted || R.HadProblems || ResultShowsFailure());
  const int64_t Options = EmailOptionBits();
  R.EmailDue = R.Relevant &&
               (DeletionsCancelled || EmailAlways || (ScheduledRun && (Options & kEmailAfterScheduled) != 0) ||
                (!ScheduledRun && (Options & kEmailAfterManual) != 0)) &&
               IsEmailWanted();
  // Times are in days, so 1.0 / 86400 is one second: a run that ended at once because its time
  // window was over sends no mail.
  if (ScheduledRun && R.ResultText == u"Not started: Time Window Ended" &&
      !(R.EndTime - R.StartTime > 1.0 / 86400))
    R.EmailDue = false;
  if (Contains(LastErrorText + ErrorMessage, kVolumeMissing) && (Options & kNoEmailVolumeMissing) != 0)
    R.EmailDue = false;
  EmailWanted = R.EmailDue;

  // Several passes: the result text totals them.
  if (ProfileSummary->RunInfos.size() > 1 && !Contains(LastRunResult, u"Error copying, will retry next time:")) {
    WideString Own;
    R.Results->GetSummaryText(Own, TestMode > 0);
    // The total replaces a generated text only. A special text, such as an abort message, differs
    // from Own and stays. R.ResultText was stored earlier and keeps the text of this pass alone.
    if (!ResultTextSet || LastRunResult == Own) {
      ProfileSummary->UpdateTotals();
      WideString Total;
      ProfileSummary->Totals->GetSummaryText(Total, TestMode > 0);
      if (Total != kNothingToBeDone) {
        ResultTextSet = true;
        LastRunResult = Total;
        StoreResultText();
      }
    }
  }

  // Only after a run that was carried out.
  if (VerifyStatistics && ActionStarted && !StatisticsVerified && !Canceled &&
      !RealTimeDetailsOnly && NextPartStartPath.empty())
    VerifyStatisticsStep();
}

// Compares both sides after the last part and turns any difference into an error result.
// RunAndSummarize must have created ProfileSummary before, as it is used here without a test.
void tSyncProfileRun::VerifyStatisticsStep() {
  Reset(true);
  ProfileSummary->VerificationReport.Clear();
  DifferingFileCount = 0;
  BinaryComparisonFailures = 0;
  WideString Failure;
  // While this is set, RunAndSummarize returns at once. It is cleared after the catch, so a failed
  // verification resets it too.
  VerifyingStatistics = true;
  try {
    VerifySyncStatistics(true, false, &ProfileSummary->VerificationReport);
  } catch (const std::exception& E) {
    // The exception becomes a result text; the files are already synchronized, and the failure
    // still has to reach the report.
    Failure = u"ERROR: " + Utf8ToWide(E.what());
  }
  VerifyingStatistics = false;
  // Set on failure as well, so the verification isn't started again for this run.
  StatisticsVerified = true;
  if (!Failure.empty() || DifferingFileCount > 0 || BinaryComparisonFailures > 0) {
    ProfileSummary->VerificationFailed = true;
    ProblemOccurred = true;
    if (!Failure.empty()) {
      LastRunResult = Failure;
    } else {
      LastRunResult = u"ERROR";
      // Both counts can appear in one text, for example "ERROR Differing files (not identical): 2
      // Binary Comparison Failures: 1". An exception text takes the place of both.
      if (DifferingFileCount > 0)
        LastRunResult += u" Differing files (not identical): " + Utf8ToWide(std::to_string(DifferingFileCount));
      if (BinaryComparisonFailures > 0)
        LastRunResult += u" Binary Comparison Failures: " + Utf8ToWide(std::to_string(BinaryComparisonFailures));
    }
    ProtocolLine("Verification results: " + WideToUtf8(LastRunResult));
    ResultTextSet = true;
    StoreResultText();
    if (!ProfileSummary->RunInfos.empty()) {
      // The verdict goes to the last pass. EmailDue is set directly because it was decided before
      // the verification ran, so the e-mail options no longer hold the mail back.
      tProfileRunInfo& Last = *ProfileSummary->RunInfos.back();
      Last.EmailDue = true;
      Last.HadProblems = true;
      Last.ResultText = LastRunResult;
    }
  }
  RunStarted = true;
  ResultTextSet = true;
  NextPartStartPath.clear();
}
