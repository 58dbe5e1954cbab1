// The table of folders held per run; one mutex guards it.
#include "engine/prepare/SyncRunFolders.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/BaseFolders.h"
#include "platform/PosixFs.h"

namespace {

std::mutex gMutex;
std::map<const void*, std::vector<TBaseFolderHold>>& Held() {
  static auto* M = new std::map<const void*, std::vector<TBaseFolderHold>>;  // used until exit
  return *M;
}

}  // namespace

bool HoldRunFolder(const void* Run, const std::string& Folder, std::string& Note) {
  Note.clear();
  std::string Path = Folder;
  while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
  if (Path.empty() || Path.front() != '/' || Path == "/") return false;
  TBaseFolderHold Hold;
  if (Hold.Hold(Path) != 0) return false;
  PosixStat St;
  if (StatPath(Path, false, St) == 0 && IsLinkMode(St.st_mode))
    Note = Path + " is a symbolic link: it was followed once, at the start, and what it led to is used for the "
                  "rest of the run.";
  std::lock_guard<std::mutex> Lock(gMutex);
  Held()[Run].push_back(std::move(Hold));
  return true;
}

void ReleaseRunFolders(const void* Run) {
  std::vector<TBaseFolderHold> Gone;
  {
    std::lock_guard<std::mutex> Lock(gMutex);
    const auto It = Held().find(Run);
    if (It == Held().end()) return;
    Gone = std::move(It->second);
    Held().erase(It);
  }
}
