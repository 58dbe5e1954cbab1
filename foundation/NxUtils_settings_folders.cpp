// Folder helpers of the settings files: the settings folder is created level
// by level when a store is opened for a file in a folder that is missing.
#include <cerrno>
#include <cstring>

#include "foundation/NxUtils_settings_internal.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"

std::string SettingsFolderOf(const std::string& Path) {
  const size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? std::string() : Path.substr(0, Slash + 1);
}

bool MakeSettingsFolder(const std::string& Folder, std::string* Error) {
  if (Folder.empty()) return true;
  for (size_t End = Folder.find('/', 1);; End = Folder.find('/', End + 1)) {
    const std::string Level = Folder.substr(0, End);
    PosixStat St;
    if (!Level.empty() && StatPath(Level, true, St) != 0) {
      const int Err = MakeFolder(Level, 0777);
      if (Err != 0 && Err != EEXIST) {
        SetLastError(ErrnoToWinError(Err));
        if (Error) *Error = "Could not create the folder " + Level + ": " + std::strerror(Err);
        return false;
      }
    }
    if (End == std::string::npos) return true;
  }
}
