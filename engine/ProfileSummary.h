// tProfileSummaryInfo and tProfileRunInfo: the summary of one profile run and
// its per-attempt records, kept by the run object and read by the host.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// One attempt (pass) of a run.
struct tProfileRunInfo {
  int32_t AttemptNumber = 0;
  bool IsRerun = false;
  bool EmailDue = false;
  bool EmailSent = false;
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
};
