// The console stub: its own error output on /dev/null and its trace points.
#include "gui/Crt.h"

#include <cerrno>

#include "foundation/NxExceptionReport.h"
#include "foundation/NxGlobal.h"
#include "platform/WinErrors.h"

namespace {
std::FILE* gErrorOutput = nullptr;  // main thread only
}

void OpenStdErr() {
  CheckPoint("OpenStdErr");
  if (gErrorOutput) return;
  std::FILE* Output = std::fopen("/dev/null", "w");
  if (!Output) {
    const int Err = errno;
    throw EInOutError("Cannot open /dev/null for the error output", ErrnoToWinError(Err));
  }
  gErrorOutput = Output;
  CheckPoint("OpenStdErrX");
}

std::FILE* CrtErrorOutput() { return gErrorOutput; }

void CrtStartUp() {
  OpenStdErr();
  CheckPoint("Crt.init done");
}

void CrtTrace(const std::string& Text) { CheckPoint(Text); }
