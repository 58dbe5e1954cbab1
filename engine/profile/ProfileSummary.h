// tProfileSummaryInfo and tProfileRunInfo: the summary of one profile run and
// its records, one per pass (attempt or part), kept by the run object and
// read by the host's notification e-mail.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/profile/SyncResults.h"
#include "foundation/Basics.h"
#include "foundation/ElUnicodeStrings.h"
#include "platform/WideString.h"

class tProfileSummaryInfo;

// One pass of a run. Belongs to its summary; used by the run's thread.
struct tProfileRunInfo {
  std::unique_ptr<tSyncResults> Results;
  WideString ResultText;
  WideString ProblemText;     // the run's problem message (its last error text)
  WideString ProblemDetails;  // further problem text (the run's status message)
  WideString LogFileName;     // the run log of the pass, when one was open
  bool Failed = false;
  bool HadProblems = false;
  bool DeletionsDisabled = false;
  bool ReportProblems = false;
  std::unique_ptr<TElWideStrings> InaccessiblePaths;
  std::unique_ptr<TElWideStrings> Errors;
  std::unique_ptr<TElWideStrings> AccessProblems;
  std::unique_ptr<TElWideStrings> Actions;  // the copied files for the e-mail
  std::unique_ptr<TElWideStrings> FilteredItems;
  std::unique_ptr<TElWideStrings> CommandOutput;
  bool PackageCopyError = false;
  bool PackageCreateError = false;
  bool PackageErrorCleared = false;
  bool WillBeRerun = false;
  bool IsAttempt = true;  // an attempt (re-run) rather than a part
  bool NotAllCopiedToMedia = false;
  bool NotifyProblem = false;
  bool Reported = false;  // included in a sent notification
  int32_t PackagesCopied = 0;
  int32_t RunNumber = 1;
  int32_t PassNumber = 1;  // the attempt or part number
  TDateTime StartTime = 0;
  TDateTime EndTime = 0;
  tProfileSummaryInfo* Summary = nullptr;

  // ---- The run engine's own record of the pass
  int32_t AttemptNumber = 0;
  int32_t PartNumber = 0;
  bool IsRerun = false;
  bool PackageUploadPending = false;
  bool Relevant = false;  // worth reporting
  bool EmailDue = false;
  bool EmailSent = false;

  // The detailed results text: the report of Results ("Nothing to be done"
  // gives ResultText instead), then, when the summary uses ZIP packages, the
  // package error and count lines, and with CountPendingPackages (given for
  // the run in progress, when packages are unzipped on the destination and
  // some were copied) the sentence on the packages still waiting there.
  void GetDetailedResults(WideString& Text, const std::function<int32_t()>& CountPendingPackages = {}) const;
};

// The run's passes in order, with the profile's notification options as they
// were when the summary was made. Used by one thread at a time (the run's,
// then the notification's).
class tProfileSummaryInfo {
 public:
  tProfileSummaryInfo() : Totals(std::make_unique<tSyncResults>()) {}

  // A new record at the end, linked to this summary; the summary owns it.
  tProfileRunInfo& AddRunInfo() {
    RunInfos.push_back(std::make_unique<tProfileRunInfo>());
    RunInfos.back()->Summary = this;
    return *RunInfos.back();
  }
  // Totals and the summary's flags recomputed from the records in order: a
  // record that clears a package error clears only the errors before it.
  void UpdateTotals();

  WideString ProfileName;
  WideString Description;
  bool Unattended = false;
  bool Scheduled = false;
  bool RunsAutomatically = false;  // scheduled normally, when available or in real time
  bool LogonJob = false;
  bool LogoffJob = false;
  bool ListActions = false;
  bool ZipPackages = false;
  bool UnzipOnDestination = false;
  bool NoEmail = false;
  bool AddRecipients = false;
  bool NoDriveMissingEmail = false;
  bool OnlyWhenError = false;
  bool EmailIfNothing = false;
  bool NoLogFileAttach = false;
  WideString OverrideRecipients;
  std::unique_ptr<tSyncResults> Totals;
  bool HadProblems = false;
  bool DeletionsDisabled = false;
  bool PackageCopyError = false;
  bool InaccessiblePaths = false;
  bool NotAllCopiedToMedia = false;
  int32_t PackagesCopied = 0;
  TDateTime StartTime = 0;
  TDateTime EndTime = 0;  // readers take now while it is not after StartTime
  TElWideStrings ExtraLines;
  std::vector<std::unique_ptr<tProfileRunInfo>> RunInfos;

  // ---- The run engine's own part
  bool ForScheduler = false;
  // The statistics verification's report lines and outcome.
  TElWideStrings VerificationReport;
  bool VerificationFailed = false;
};
