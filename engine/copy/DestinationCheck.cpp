// The destination-changed check of the copier's finishing and the numbered
// name a copy is kept under when it may not replace the destination.
#include "engine/copy/DestinationCheck.h"

#include <sys/stat.h>

#include <cerrno>

#include "engine/copy/DurableRenames.h"
#include "foundation/NxUtils_filetimes.h"
#include "platform/PosixFs.h"

std::function<void(const std::string& Final)> BeforeReplacingRenameHook;

namespace {

// The file at Path against the listed one; FolderChanged: what a folder at
// the name counts as.
bool DiffersFromListed(const std::string& Path, const TListedDest& Listed, bool FolderChanged) {
  if (!Listed.Known) return false;
  PosixStat St;
  // A file removed meanwhile holds no edit that could be lost.
  if (const int E = StatPath(Path, false, St); E != 0) return E != ENOENT;
  if (S_ISDIR(St.st_mode)) return FolderChanged;
  if (!S_ISREG(St.st_mode)) return true;
  return static_cast<int64_t>(St.st_size) != Listed.Size ||
         (Listed.Time != 0 && FileTimeFromTimespec(St.st_mtim) != Listed.Time);
}

}  // namespace

bool DestChangedSinceListing(const std::string& Path, const TListedDest& Listed) {
  if (BeforeReplacingRenameHook) BeforeReplacingRenameHook(Path);
  // A folder at the name cannot be renamed over: the rename refuses, and is
  // reported as such.
  return DiffersFromListed(Path, Listed, false);
}

bool RemovalTargetChanged(const std::string& Path, const TListedDest& Listed) {
  return DiffersFromListed(Path, Listed, true);
}

std::string NumberedName(const std::string& Final, int N) {
  const size_t Slash = Final.rfind('/');
  const size_t NameAt = Slash == std::string::npos ? 0 : Slash + 1;
  size_t Dot = Final.rfind('.');
  if (Dot == std::string::npos || Dot <= NameAt) Dot = Final.size();
  return Final.substr(0, Dot) + "-" + std::to_string(N) + Final.substr(Dot);
}

std::string KeepWorkingCopyAside(const std::string& Working, const std::string& Final, int& Err) {
  for (int N = 1; N <= 999; ++N) {
    const std::string Name = NumberedName(Final, N);
    Err = RenameRetryingBusy(Working, Name, true);
    if (Err == 0) return Name;
    if (Err != EEXIST) return {};
  }
  return {};
}
