// TExternalToolManager: the external copying tool a profile names
// (ExternalCopyingTool). So far what a copier keeps of it: the tool, the run
// and the per-file "handled" mark; running the tool comes with its own code.
#pragma once

#include <cstdint>

#include "platform/WideString.h"

class tSyncProfileRun;

// Used by the thread that runs its owner's jobs.
class TExternalToolManager {
 public:
  TExternalToolManager(const WideString& AToolName, tSyncProfileRun* AProfile, int32_t AToolValue)
      : ToolName(AToolName), Profile(AProfile), ToolValue(AToolValue) {}
  WideString ToolName;
  tSyncProfileRun* Profile = nullptr;  // not owned
  int32_t ToolValue = 0;
  // The tool took the current file; cleared for every new file.
  bool FileHandled = false;
};
