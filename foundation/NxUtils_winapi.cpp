// Per-thread last error and errno mapping.
#include "foundation/NxUtils_winapi.h"

#include <string>

#include "foundation/NxIniFiles.h"
#include "platform/WinErrors.h"

namespace {
thread_local int64_t tLastError = 0;
}

void SetLastError(int64_t Code) { tLastError = Code; }

int64_t GetLastError() { return tLastError; }

int64_t UnixErrorToWindowsError(int Errno) {
  bool Known = true;
  const int64_t Code = ErrnoToWinError(Errno, &Known);
  if (!Known) DebugMessage("Unknown Unix Error Code " + std::to_string(Errno), 0);
  return Code;
}
