// Stand-in for the file-list database unit: the program-wide computer name
// and the per-thread volume serial (see SyncDatabase.h).
#include "engine/SyncDatabase.h"

#include <mutex>

#include "foundation/NxAnsiStringUtils_markup.h"

thread_local uint32_t ThreadVolumeSerial = 0;

namespace {

std::mutex NameMutex;
std::string Name;  // guarded by NameMutex
bool NameKnown = false;

std::string NameFromEnvironment() {
  for (const char* Var : {"HOSTNAME", "HOST", "COMPUTERNAME", "USER", "USERNAME"}) {
    std::string Value = GetEnvironmentVar(Var);
    if (!Value.empty()) return Value;
  }
  return {};
}

}  // namespace

std::string ProgramComputerName() {
  std::lock_guard<std::mutex> Lock(NameMutex);
  if (!NameKnown) {
    Name = NameFromEnvironment();
    NameKnown = true;
  }
  return Name;
}

void InitProgramComputerName() {
  std::string Value = NameFromEnvironment();
  std::lock_guard<std::mutex> Lock(NameMutex);
  Name = std::move(Value);
  NameKnown = true;
}
