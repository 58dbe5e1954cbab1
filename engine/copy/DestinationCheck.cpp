// The destination-changed check of the copier's finishing and the numbered
// name a copy is kept under when it may not replace the destination.
#include "engine/copy/DestinationCheck.h"

#include <sys/stat.h>

#include <cerrno>

#include "engine/copy/DurableRenames.h"
#include "engine/prepare/SyncRemoteTransfer.h"
#include "filesystem/NxFolderTraverse.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxUtils_filetimes.h"
#include "platform/PosixFs.h"

std::function<void(const std::string& Final)> BeforeReplacingRenameHook;

namespace {

// The largest time step at which a server's one-item answer is compared
// with its listing (a second: the two may give other fractions of it).
constexpr int64_t kOneItemTimeStep = 10000000;

// A file of Size and Time (a file time) against the listed one.
bool FileDiffersFromListed(int64_t Size, int64_t Time, const TListedDest& Listed) {
  if (Size != Listed.Size) return true;
  if (Listed.Time == 0) return false;
  if (Listed.TimeStep <= 0) return Time != Listed.Time;
  return Time / Listed.TimeStep != Listed.Time / Listed.TimeStep;
}

// The item found at a listed file's name (St) against the listing;
// FolderChanged: what a folder at the name counts as.
bool StatusDiffersFromListed(const PosixStat& St, const TListedDest& Listed, bool FolderChanged) {
  if (S_ISDIR(St.st_mode)) return FolderChanged;
  if (!S_ISREG(St.st_mode)) return true;
  return FileDiffersFromListed(static_cast<int64_t>(St.st_size), FileTimeFromTimespec(St.st_mtim), Listed);
}

// The file at Path against the listed one.
bool DiffersFromListed(const std::string& Path, const TListedDest& Listed, bool FolderChanged) {
  if (!Listed.Known) return false;
  PosixStat St;
  // A file removed meanwhile holds no edit that could be lost.
  if (const int E = StatPath(Path, false, St); E != 0) return E != ENOENT;
  return StatusDiffersFromListed(St, Listed, FolderChanged);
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

bool RemoveListedFile(const WideString& Path, const TListedDest& Listed, bool& Kept, bool& Gone) {
  return DeleteFileUnlessW(
      Path, [&](const PosixStat& Found) { return Listed.Known && StatusDiffersFromListed(Found, Listed, true); },
      Kept, Gone);
}

TRemovalLook RemoteRemovalLook(tNxFolderTraverse& T, const WideString& Path, const TListedDest& Listed,
                               std::string& Reason) {
  Reason.clear();
  if (!Listed.Known) return TRemovalLook::Unchanged;
  auto* const Side = dynamic_cast<TRemoteTransferSide*>(&T);
  if (Side == nullptr) {
    Reason = "not a remote side";
    return TRemovalLook::NotLooked;
  }
  const TRemoteTransferSide::TEntryLook Found = Side->LookAtEntry(Path, Listed.TimeStep > kOneItemTimeStep);
  switch (Found.Kind) {
    case TRemoteTransferSide::TEntryLook::Missing:
      // Removed meanwhile: it holds no edit that could be lost.
      return TRemovalLook::Unchanged;
    case TRemoteTransferSide::TEntryLook::Unknown:
      Reason = Found.Reason.empty() ? std::string("the server gave no answer") : Found.Reason;
      return TRemovalLook::NotLooked;
    case TRemoteTransferSide::TEntryLook::Found:
      break;
  }
  if (Found.Folder) return TRemovalLook::Changed;
  // Another content of the same size within the second of the listed time.
  if (!Listed.Digest.empty() && !Found.Digest.empty() && Found.Digest != Listed.Digest) return TRemovalLook::Changed;
  TListedDest Compared = Listed;
  if (!Found.TimeKnown) Compared.Time = 0;
  return FileDiffersFromListed(Found.Size, Found.Time, Compared) ? TRemovalLook::Changed : TRemovalLook::Unchanged;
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
