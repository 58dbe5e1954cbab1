// tProfileSummaryInfo and tProfileRunInfo: the summary of one profile run and
// its per-attempt records, kept by the run object and read by the host.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/profile/SyncResults.h"
#include "foundation/Basics.h"
#include "foundation/ElUnicodeStrings.h"
#include "platform/WideString.h"

// One attempt (pass) of a run.
struct tProfileRunInfo {
  int32_t AttemptNumber = 0;
  bool IsRerun = false;
  bool EmailDue = false;
  bool EmailSent = false;

  // ---- Filled by the run summary step (RunAndSummarize)
  std::unique_ptr<tSyncResults> Results;
  WideString ResultText;
  WideString LastErrorText;
  WideString StatusMessage;
  WideString LogFileName;  // the run log of the pass, when one was open
  bool DeletionsCancelled = false;
  bool ShouldReportProblems = false;
  bool HasProblems = false;
  bool PackageUploadPending = false;
  bool ZipError = false;
  bool PackageUploadResumed = false;
  bool RerunPending = false;
  bool LowDiskSpace = false;
  bool Retried = false;   // a re-run follows this pass
  bool Relevant = false;  // worth reporting
  int32_t PartNumber = 0;
  TDateTime AttemptStartTime = 0;
  TDateTime RunEndTime = 0;
  // The copied files for the e-mail and the commands' output lines.
  std::unique_ptr<TElWideStrings> CopiedFiles;
  std::unique_ptr<TElWideStrings> CommandOutput;
};

// The run's attempts in order. Used by the run's thread.
class tProfileSummaryInfo {
 public:
  // A new record at the end; the summary owns it.
  tProfileRunInfo& AddRun() {
    Runs.push_back(std::make_unique<tProfileRunInfo>());
    return *Runs.back();
  }
  bool ForScheduler = false;
  std::vector<std::unique_ptr<tProfileRunInfo>> Runs;

  // ---- Filled when the summary is made (RunAndSummarize)
  WideString ProfileName;
  WideString Description;
  bool Unattended = false;
  bool Scheduled = false;
  bool AutoStarted = false;  // scheduled normally, when available or in real time
  bool ListCopiedFiles = false;
  bool ZipPackages = false;
  bool RemoteUnzip = false;
  bool NoEmail = false;
  bool AddRecipients = false;
  bool NoLogFileAttach = false;
  bool EmailOnlyWhenError = false;
  bool EmailIfNothing = false;
  bool NoDriveMissingEmail = false;
  WideString OverrideRecipients;
  TDateTime RunStart = 0;
  // The statistics verification's report lines and outcome.
  TElWideStrings VerificationReport;
  bool VerificationFailed = false;
  // Totals over the run infos (UpdateTotals) and whether any had problems.
  std::unique_ptr<tSyncResults> Totals;
  bool HasProblems = false;

  // Totals := the sum of every run info's results; HasProblems := any run
  // info had problems.
  void UpdateTotals() {
    Totals = std::make_unique<tSyncResults>();
    HasProblems = false;
    for (const std::unique_ptr<tProfileRunInfo>& R : Runs) {
      if (R->Results) Totals->AddResults(*R->Results, false);
      HasProblems = HasProblems || R->HasProblems;
    }
  }
};
