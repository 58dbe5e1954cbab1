// The host's log answers: where run logs go (the configured folder, a folder
// from the command line, the default folder made on first need), the log
// switches, and the header at the top of every run log.
#include <mutex>

#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_exceptions.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxUtils_userfolders.h"
#include "host/TarvProfile.h"

namespace {

// Not recursive: code holding it must not call the accessors below, which lock it again. They
// return copies, so no caller reads these strings outside the lock.
std::mutex NamesMutex;
std::string LogFolderText;  // guarded by NamesMutex
WideString gHostName;        // guarded by NamesMutex
WideString gComputerName;    // guarded by NamesMutex


}  // namespace

std::string ProgramLogFolder() {
  std::lock_guard<std::mutex> Lock(NamesMutex);
  return LogFolderText;
}

void SetProgramLogFolder(const std::string& Folder) {
  std::lock_guard<std::mutex> Lock(NamesMutex);
  LogFolderText = Folder;
}

WideString HeaderHostName() {
  std::lock_guard<std::mutex> Lock(NamesMutex);
  return gHostName;
}

WideString HeaderComputerName() {
  std::lock_guard<std::mutex> Lock(NamesMutex);
  return gComputerName;
}

// Looks up only what is still empty, so later calls reuse the first answer until ResetHeaderNames.
// The HOSTNAME variable comes before LocalHostName(), and the computer name falls back to the host
// name.
WideString LearnComputerName() {
  std::lock_guard<std::mutex> Lock(NamesMutex);
  if (gHostName.empty()) {
    gHostName = Utf8ToWide(GetEnvironmentVar("HOSTNAME"));
    if (gHostName.empty()) gHostName = LocalHostName();
  }
  if (gComputerName.empty()) gComputerName = gHostName;
  return gComputerName;
}

// Both are cleared together; a computer name left behind would outlive the next host lookup.
void ResetHeaderNames() {
  std::lock_guard<std::mutex> Lock(NamesMutex);
  gHostName.clear();
  gComputerName.clear();
}

// Only the low four bits count: options of 18 give 2 and enable logging, 16 gives 0 and does not.
bool tProfile::LoggingEnabled() { return hostForm_ != nullptr && (hostForm_->LogOptions & 15) != 0; }

WideString tProfile::GetLogTarget() {
  if (hostForm_ == nullptr) return WideString();
  return hostForm_->LogPathOverride.empty() ? hostForm_->LogFolder : hostForm_->LogPathOverride;
}

// A path override yields 0 here, while LoggingEnabled still goes by the stored options.
int32_t tProfile::GetLoggingOptions() {
  if (hostForm_ == nullptr || !hostForm_->LogPathOverride.empty()) return 0;
  return hostForm_->LogOptions;
}

// True only when the log folder was switched to the user's own; false also when that folder is
// already in use.
bool tProfile::GetLogFolder() {
  if (hostForm_ != nullptr && !hostForm_->LogPathOverride.empty()) return false;
  // Any non-empty text locks the folder, even "0".
  if (!ReadSettingsString("LockLogFolder", "Main").empty()) return false;
  const WideString Path = Utf8ToWide(GetUserLogFolder());
  if (hostForm_ != nullptr && Path == hostForm_->LogFolder) return false;
  if (hostForm_ == nullptr && WideToUtf8(Path) == ProgramLogFolder()) return false;
  int32_t Created = 0;
  // The folder must exist before anything is stored, so a failure leaves the window, the program
  // folder and the settings as they were.
  if (!MakeSurePathExists(Path, Created)) return false;
  if (hostForm_ != nullptr) {
    hostForm_->LogFolder = Path;
    hostForm_->ShowLogFolderInOptions(Path);
  }
  SetProgramLogFolder(WideToUtf8(Path));
  // "": the running user's own folder, whoever reads the settings next.
  WriteSettingsText("LogFolder", "", "Main");
  return true;
}

void tProfile::WriteLogHeader() {
  if (!RunLogOpen()) return;
  TTextLog& Log = RunLog();
  // Without a host window the first line still appears, ending in " v, build 0".
  const std::string Title = hostForm_ != nullptr ? hostForm_->ProgramTitle : "Corvelle File Synchronizer";
  const std::string Version = hostForm_ != nullptr ? hostForm_->VersionText : std::string();
  const int32_t Build = hostForm_ != nullptr ? hostForm_->BuildNumber : 0;
  (void)Log.WriteLn(Title + " v" + Version + ", build " + std::to_string(Build));
  (void)Log.WriteLn();
  // Learned here because HeaderComputerName would return an empty name before the first lookup.
  const WideString Computer = LearnComputerName();
  if (!Computer.empty()) (void)Log.WriteLn("Running on : " + WideToUtf8(Computer));
  (void)Log.WriteLn();
}
