// TExternalToolManager: the external copying tool a profile names
// (ExternalCopyingTool). So far what a copier keeps of it: the tool, the run
// and the per-file "handled" mark; running the tool comes with its own code.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/WideString.h"

class tSyncProfileRun;

// Used by the thread that runs its owner's jobs.
class TExternalToolManager {
 public:
  TExternalToolManager(const WideString& AToolName, tSyncProfileRun* AProfile, int32_t AToolValue)
      : ToolName(AToolName), Profile(AProfile), ToolValue(AToolValue) {}
  virtual ~TExternalToolManager() = default;
  WideString ToolName;
  tSyncProfileRun* Profile = nullptr;  // not owned
  int32_t ToolValue = 0;
  // The tool took the current file; cleared for every new file.
  bool FileHandled = false;

  // ---- What the copier pool asks of the tool (running the tool comes
  //      with its own code; until then the tool takes no file)

  // The tool takes a file of Size in this direction (Upload: left to right).
  virtual bool ToolApplies(bool /*Upload*/, int64_t /*Size*/) { return false; }
  // Runs the pending batches; the result of the last run (0 = none or
  // success). Called by the run's thread while this copier is idle.
  virtual int64_t FlushPending() { return 0; }
  // The tool has been run at least once (set by the copier's thread).
  std::atomic<bool> ToolStarted{false};
  // The tool definition asks for one more copy pass after a failed batch.
  bool RepeatAfterFailure = false;
};
