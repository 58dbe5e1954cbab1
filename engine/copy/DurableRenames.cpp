// The durability thread of finished working copies (see DurableRenames.h).
#include "engine/copy/DurableRenames.h"

#include <algorithm>
#include <set>
#include <utility>

#include "platform/CopyRange.h"
#include "platform/PosixFs.h"

TDurableRenames::TDurableRenames(size_t MaxFiles, int64_t MaxBytes)
    : maxFiles_(FilesPerBatch(MaxFiles)), maxBytes_(MaxBytes) {}

TDurableRenames::~TDurableRenames() {
  (void)Flush();
  {
    std::lock_guard<std::mutex> Lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

size_t TDurableRenames::FilesPerBatch(size_t MaxFiles) {
  // Two batches of descriptors at most, and room for everything else.
  const uint64_t Room = DescriptorLimit() / 4;
  return std::max<size_t>(1, std::min<uint64_t>(MaxFiles, Room));
}

void TDurableRenames::Add(PosixFd Fd, std::string Working, std::string Final, int64_t Bytes, bool ToRight) {
  std::unique_lock<std::mutex> Lock(mutex_);
  open_.push_back(TItem{std::move(Fd), std::move(Working), std::move(Final), ToRight});
  openBytes_ += std::max<int64_t>(Bytes, 0);
  if (open_.size() < maxFiles_ && openBytes_ < maxBytes_) return;
  // One full batch waits for the thread at most: the copiers keep pace
  // with the disk, and the descriptors held stay bounded.
  cv_.wait(Lock, [this] { return ready_.empty(); });
  if (open_.empty()) return;  // a Flush took the batch meanwhile
  ready_.push_back(std::move(open_));
  open_.clear();
  openBytes_ = 0;
  if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
  cv_.notify_all();
}

std::vector<TDurableRenames::TFailure> TDurableRenames::Flush() {
  std::unique_lock<std::mutex> Lock(mutex_);
  if (!open_.empty()) {
    ready_.push_back(std::move(open_));
    open_.clear();
    openBytes_ = 0;
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
    cv_.notify_all();
  }
  cv_.wait(Lock, [this] { return ready_.empty() && !busy_; });
  std::vector<TFailure> Out;
  Out.swap(failures_);
  return Out;
}

bool TDurableRenames::Idle() {
  std::lock_guard<std::mutex> Lock(mutex_);
  return open_.empty() && ready_.empty() && !busy_;
}

void TDurableRenames::Loop() {
  std::unique_lock<std::mutex> Lock(mutex_);
  for (;;) {
    cv_.wait(Lock, [this] { return stop_ || !ready_.empty(); });
    if (ready_.empty()) return;  // stopped with nothing left
    std::vector<TItem> Batch = std::move(ready_.front());
    ready_.pop_front();
    busy_ = true;
    cv_.notify_all();  // room for the next full batch
    Lock.unlock();
    std::vector<TFailure> Failed;
    Settle(Batch, Failed);
    Batch.clear();  // closes the descriptors, which lets the locks go
    Lock.lock();
    busy_ = false;
    failures_.insert(failures_.end(), Failed.begin(), Failed.end());
    cv_.notify_all();
  }
}

void TDurableRenames::Settle(std::vector<TItem>& Batch, std::vector<TFailure>& Failed) {
  // 1. The data: one syncfs per file system; where it fails, each file's
  //    own data sync decides.
  std::vector<int> Err(Batch.size(), 0);
  std::set<uint64_t> Synced, Refused;
  for (size_t I = 0; I < Batch.size(); ++I) {
    uint64_t Device = 0;
    if (DeviceOfFd(Batch[I].Fd.Get(), Device) != 0 || Refused.count(Device)) {
      Err[I] = SyncFileData(Batch[I].Fd.Get());
      continue;
    }
    if (Synced.count(Device)) continue;
    if (SyncFileSystemOf(Batch[I].Fd.Get()) == 0) {
      Synced.insert(Device);
    } else {
      Refused.insert(Device);
      Err[I] = SyncFileData(Batch[I].Fd.Get());
    }
  }
  // Files of a file system found refused after them were covered by no
  // sync yet.
  for (size_t I = 0; I < Batch.size(); ++I) {
    uint64_t Device = 0;
    if (Err[I] == 0 && DeviceOfFd(Batch[I].Fd.Get(), Device) == 0 && Refused.count(Device) && !Synced.count(Device))
      Err[I] = SyncFileData(Batch[I].Fd.Get());
  }
  // 2. The names, in the order the files were finished; 3. each folder once.
  std::vector<std::string> Folders;
  for (size_t I = 0; I < Batch.size(); ++I) {
    TItem& It = Batch[I];
    if (Err[I] == 0) Err[I] = RenamePath(It.Working, It.Final, false);
    if (Err[I] != 0) {
      (void)RemoveFile(It.Working);
      Failed.push_back(TFailure{It.Final, Err[I], It.ToRight, false});
      continue;
    }
    std::string Folder = FolderOfPath(It.Final);
    if (std::find(Folders.begin(), Folders.end(), Folder) == Folders.end()) Folders.push_back(std::move(Folder));
  }
  for (const std::string& Folder : Folders)
    if (const int E = SyncFolder(Folder); E != 0) Failed.push_back(TFailure{Folder, E, true, true});
}
