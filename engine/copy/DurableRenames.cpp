// The durability thread of finished working copies (see DurableRenames.h).
#include "engine/copy/DurableRenames.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/CopyRange.h"
#include "platform/PosixFile.h"
#include "platform/PosixFs.h"

namespace {

// Whether two paths name items of the same folder.
bool SameFolder(const std::string& A, const std::string& B) {
  const size_t SlashA = A.rfind('/'), SlashB = B.rfind('/');
  return SlashA == SlashB && SlashA != std::string::npos && A.compare(0, SlashA, B, 0, SlashB) == 0;
}

// The open batch's limit before the spacing passed: Files per batch, grown
// to kSpacedBatches times that, never beyond Cap.
size_t SpacedFiles(size_t Files, size_t Cap) {
  return std::max(Files, std::min(Cap, Files * TDurableRenames::kSpacedBatches));
}

// The descriptors that every instance's batches hold together: two
// batches of one instance may take half of the process's limit, and runs of
// several profiles at once in one process must not take more between them,
// or a copier's next open fails with "Too many open files".
struct TDescriptorBudget {
  std::mutex Mutex;
  std::condition_variable Freed;
  uint64_t Held = 0;
  std::set<TDurableRenames*> Instances;
  static uint64_t Limit() { return std::max<uint64_t>(2, DescriptorLimit() / 2); }
};

TDescriptorBudget& DescriptorBudget() {
  static TDescriptorBudget Budget;
  return Budget;
}

// One descriptor more for the batches, if the budget has room: true when
// taken (ReleaseDescriptors gives it back).
bool TakeDescriptorIfFree(uint64_t Budget) {
  TDescriptorBudget& B = DescriptorBudget();
  std::lock_guard<std::mutex> Lock(B.Mutex);
  if (B.Held >= Budget) return false;
  ++B.Held;
  return true;
}

void ReleaseDescriptors(size_t Count) {
  if (Count == 0) return;
  TDescriptorBudget& B = DescriptorBudget();
  {
    std::lock_guard<std::mutex> Lock(B.Mutex);
    B.Held -= std::min<uint64_t>(B.Held, Count);
  }
  B.Freed.notify_all();
}

}  // namespace

// Shares of one job at a time: the caller and the helpers each take the next
// share not yet taken until none is left, so a share is run once, on one
// thread, and a helper that could not be started leaves its shares to the
// others (at the least the caller). Helpers with no share to run close the
// descriptors handed to CloseLater, each counted in the batches' budget;
// all are closed before the helpers end.
class TDurableRenames::TRenameHelpers {
 public:
  using TShare = std::function<void(size_t Share, size_t Shares)>;
  TRenameHelpers() = default;
  TRenameHelpers(const TRenameHelpers&) = delete;
  TRenameHelpers& operator=(const TRenameHelpers&) = delete;
  ~TRenameHelpers() {
    {
      std::lock_guard<std::mutex> Lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& T : threads_) T.join();
    const size_t Left = closing_.size();
    closing_.clear();
    ReleaseDescriptors(Left);
  }

  // Closes Fds on the helpers, between jobs (at once here when none runs).
  void CloseLater(std::vector<PosixFd>& Fds) {
    if (Fds.empty()) return;
    {
      std::lock_guard<std::mutex> Lock(mutex_);
      if (!threads_.empty()) {
        std::move(Fds.begin(), Fds.end(), std::back_inserter(closing_));
        Fds.clear();
      }
    }
    if (Fds.empty()) {
      wake_.notify_all();
      return;
    }
    const size_t Count = Fds.size();
    Fds.clear();
    ReleaseDescriptors(Count);
  }

  // Runs Share(S, Shares) for every S below Shares, on up to Shares threads
  // with the caller's, and returns when all have ended.
  void Run(size_t Shares, const TShare& Share) {
    while (threads_.size() + 1 < Shares) {
      try {
        threads_.emplace_back([this] { Loop(); });
      } catch (const std::system_error&) {
        break;  // no thread to spare: the shares go to those there are
      }
    }
    {
      std::lock_guard<std::mutex> Lock(mutex_);
      job_ = &Share;
      shares_ = Shares;
      next_ = 0;
      done_ = 0;
    }
    wake_.notify_all();
    std::unique_lock<std::mutex> Lock(mutex_);
    TakeShares(Lock);
    ended_.wait(Lock, [this] { return done_ == shares_; });
    job_ = nullptr;
    shares_ = next_ = done_ = 0;
  }

 private:
  // With Lock held on entry and return: runs shares of the current job
  // (without the lock) until every share is taken.
  void TakeShares(std::unique_lock<std::mutex>& Lock) {
    while (job_ != nullptr && next_ < shares_) {
      const size_t S = next_++;
      const size_t Of = shares_;
      const TShare& Job = *job_;
      Lock.unlock();
      Job(S, Of);
      Lock.lock();
      if (++done_ == shares_) ended_.notify_all();
    }
  }

  bool SharesLeft() const { return job_ != nullptr && next_ < shares_; }

  void Loop() {
    std::unique_lock<std::mutex> Lock(mutex_);
    for (;;) {
      wake_.wait(Lock, [this] { return stop_ || SharesLeft() || !closing_.empty(); });
      if (SharesLeft()) {
        TakeShares(Lock);
        continue;
      }
      if (!closing_.empty()) {
        // One at a time, so that a job that comes meanwhile waits for one
        // close at most.
        PosixFd Fd = std::move(closing_.back());
        closing_.pop_back();
        Lock.unlock();
        (void)Fd.Close();
        ReleaseDescriptors(1);
        Lock.lock();
        continue;
      }
      if (stop_) return;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, ended_;
  std::vector<std::thread> threads_;
  const TShare* job_ = nullptr;  // the job being run, while Run runs
  size_t shares_ = 0, next_ = 0, done_ = 0;
  bool stop_ = false;
  std::vector<PosixFd> closing_;  // held replaced files, to be closed
};

TDurableRenames::TDurableRenames(size_t MaxFiles, int64_t MaxBytes, std::chrono::milliseconds Spacing,
                                 std::chrono::microseconds RenameWaited)
    : maxFiles_(FilesPerBatch(MaxFiles)), capFiles_(FilesPerBatch(std::numeric_limits<size_t>::max())),
      spacedFiles_(SpacedFiles(maxFiles_, capFiles_)), maxBytes_(MaxBytes),
      spacing_(Spacing), renameWaited_(RenameWaited), budget_(TDescriptorBudget::Limit()) {
  // Two batches of descriptors and some room: the table grows once here,
  // not while copiers open files.
  ReserveDescriptors(DescriptorsReserved(MaxFiles));
  TDescriptorBudget& B = DescriptorBudget();
  std::lock_guard<std::mutex> Lock(B.Mutex);
  B.Instances.insert(this);
}

uint64_t TDurableRenames::DescriptorsReserved(size_t MaxFiles) {
  const size_t Spaced = SpacedFiles(FilesPerBatch(MaxFiles), FilesPerBatch(std::numeric_limits<size_t>::max()));
  return 2 * static_cast<uint64_t>(Spaced) + 256;
}

TDurableRenames::~TDurableRenames() {
  {
    TDescriptorBudget& B = DescriptorBudget();
    std::lock_guard<std::mutex> Lock(B.Mutex);
    B.Instances.erase(this);
  }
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

int RenameRetryingBusy(const std::string& From, const std::string& To, bool NoReplace) {
  for (int N = 1;; ++N) {
    const int E = RenamePath(From, To, NoReplace);
    if (E == 0 || !IsTransientError(E) || N == 5) return E;
    std::this_thread::sleep_for(std::chrono::milliseconds((N + 1) * 100));
  }
}

bool TDurableRenames::OpenBatchFull() const {
  if (open_.empty()) return false;
  if (openBytes_ >= maxBytes_ || open_.size() >= spacedFiles_) return true;
  return open_.size() >= maxFiles_ &&
         (!handedOver_ || std::chrono::steady_clock::now() - lastHandOver_ >= spacing_);
}

void TDurableRenames::HandOverOpenBatch() {
  ready_.push_back(std::move(open_));
  open_.clear();
  openBytes_ = 0;
  // The batch's sync writes what was not started.
  writebackDue_.clear();
  ++handOvers_;
  lastHandOver_ = std::chrono::steady_clock::now();
  handedOver_ = true;
  if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
  cv_.notify_all();
}

void TDurableRenames::Add(PosixFd Fd, std::string Working, std::string Final, int64_t Bytes, bool ToRight,
                          uint64_t Tag, bool Replaces, TListedDest Listed) {
  {
    // With the process's budget spent (by other runs' batches too), every
    // open batch that waits for nothing else goes to its thread, whose
    // settling frees some, and the copier waits until some are free. (The budget's lock is
    // never taken while holding mutex_ the other way round.)
    TDescriptorBudget& B = DescriptorBudget();
    std::unique_lock<std::mutex> BudgetLock(B.Mutex);
    if (B.Held >= budget_) {
      for (TDurableRenames* Each : B.Instances) Each->HandOverIfIdle();
      B.Freed.wait(BudgetLock, [this, &B] { return B.Held < budget_; });
    }
    ++B.Held;
  }
  std::unique_lock<std::mutex> Lock(mutex_);
  const int64_t Counted = std::max<int64_t>(Bytes, 0);
  const int Number = Fd.Get();
  if (Tag != 0) tagCounts_[Tag].Open += 1;
  CountHeldName(Working, 1);
  CountHeldName(Final, 1);
  open_.push_back(
      TItem{std::move(Fd), std::move(Working), std::move(Final), ToRight, Tag, Counted, Replaces, Listed, {}});
  openBytes_ += Counted;
  if (Bytes >= kWritebackFrom) {
    writebackDue_.push_back(Number);
    // A thread at rest starts it; a busy one looks when it is done.
    if (!thread_.joinable()) {
      thread_ = std::thread([this] { Loop(); });
    } else if (writebackDue_.size() == 1 && !busy_ && ready_.empty()) {
      cv_.notify_all();
    }
  }
  // While the thread settles a batch the next one grows: the copiers wait
  // only when it holds all the descriptors it may.
  if (busy_ || !ready_.empty()) {
    if (open_.size() < capFiles_) return;
    cv_.wait(Lock, [this] { return open_.size() < capFiles_ || (ready_.empty() && !busy_); });
  }
  if (ready_.empty() && !busy_ && OpenBatchFull()) HandOverOpenBatch();
}

void TDurableRenames::HandOverIfIdle() {
  std::lock_guard<std::mutex> Lock(mutex_);
  if (!open_.empty() && ready_.empty() && !busy_) HandOverOpenBatch();
}

void TDurableRenames::AddMovedName(const std::string& Folder) {
  PosixStat St;
  if (StatPath(Folder, true, St) != 0) {
    (void)SyncFolder(Folder);  // unknown file system: synced at once
    return;
  }
  AddMovedName(Folder, static_cast<uint64_t>(St.st_dev));
}

void TDurableRenames::AddMovedName(const std::string& Folder, uint64_t Device) {
  std::lock_guard<std::mutex> Lock(mutex_);
  moved_.emplace_back(Device, Folder);
  // One sync at a time: what is moved while one runs shares the next one.
  // With names already pending the thread takes this one with them, at the
  // latest when their pause ends, so it is not woken once per name.
  const bool Wake = !namesPending_;
  namesPending_ = true;
  if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
  if (Wake) cv_.notify_all();
}

std::vector<TDurableRenames::TFailure> TDurableRenames::Flush() {
  std::unique_lock<std::mutex> Lock(mutex_);
  if (!open_.empty()) HandOverOpenBatch();
  ++flushWaiters_;
  cv_.notify_all();
  cv_.wait(Lock, [this] { return ready_.empty() && !busy_ && !namesPending_; });
  --flushWaiters_;
  // Everything handed over is settled: its tags need not come back.
  durable_.clear();
  std::vector<TFailure> Out;
  Out.swap(failures_);
  return Out;
}

std::vector<uint64_t> TDurableRenames::WaitForDurableTags() {
  std::unique_lock<std::mutex> Lock(mutex_);
  if (!open_.empty()) HandOverOpenBatch();
  // Counted as a Flush: the names are synced without their pause.
  ++flushWaiters_;
  cv_.notify_all();
  cv_.wait(Lock, [this] { return !durable_.empty() || (ready_.empty() && !busy_ && !namesPending_); });
  --flushWaiters_;
  std::vector<uint64_t> Out;
  Out.swap(durable_);
  return Out;
}

void TDurableRenames::CountSettledTags(const TSettledTags& Tags) {
  auto CountOff = [this](uint64_t Tag, bool Durable) {
    const auto It = tagCounts_.find(Tag);
    if (It == tagCounts_.end()) return;
    if (!Durable) It->second.NotDurable = true;
    if (--It->second.Open > 0) return;
    if (!It->second.NotDurable) durable_.push_back(Tag);
    tagCounts_.erase(It);
  };
  for (const uint64_t Tag : Tags.Durable) CountOff(Tag, true);
  for (const uint64_t Tag : Tags.NotDurable) CountOff(Tag, false);
}

void TDurableRenames::SettleOpenBatch() {
  std::lock_guard<std::mutex> Lock(mutex_);
  if (!open_.empty()) HandOverOpenBatch();
}

bool TDurableRenames::Idle() {
  std::lock_guard<std::mutex> Lock(mutex_);
  return open_.empty() && ready_.empty() && !busy_ && !namesPending_;
}

bool TDurableRenames::HoldsName(const std::string& Path) {
  std::lock_guard<std::mutex> Lock(mutex_);
  return heldNames_.count(Path) > 0;
}

void TDurableRenames::CountHeldName(const std::string& Name, int Count) {
  if (Count > 0) {
    heldNames_[Name] += 1;
    return;
  }
  const auto It = heldNames_.find(Name);
  if (It != heldNames_.end() && --It->second == 0) heldNames_.erase(It);
}

void TDurableRenames::Loop() {
  std::unique_lock<std::mutex> Lock(mutex_);
  for (;;) {
    // Names moved in by the caller wait with those of the settled batches.
    if (!moved_.empty()) {
      pendingFolders_.insert(moved_.begin(), moved_.end());
      moved_.clear();
    }
    // Since when names have been waiting for a sync.
    if (pendingFolders_.empty()) {
      namesSince_ = std::chrono::steady_clock::time_point{};
    } else if (namesSince_ == std::chrono::steady_clock::time_point{}) {
      namesSince_ = std::chrono::steady_clock::now();
    }
    namesPending_ = !pendingFolders_.empty();
    // What grew while the last batch was settled is the next batch.
    if (ready_.empty() && OpenBatchFull()) HandOverOpenBatch();
    if (ready_.empty() && !writebackDue_.empty()) {
      StartDueWriteback(Lock);
      continue;
    }
    if (ready_.empty() && namesPending_ && flushWaiters_ == 0 && !stop_) {
      // The next batch's syncfs makes these names durable with its data; a
      // sync of their own waits for a Flush, or for a pause in the copies.
      // (Each sync writes folder blocks out, and a copier that looks up a
      // name in a folder block under write waits for the disk.)
      const bool Woken = cv_.wait_until(Lock, namesSince_ + kNamesDelay, [this] {
        return stop_ || flushWaiters_ > 0 || !ready_.empty() || !moved_.empty() || OpenBatchFull() ||
               !writebackDue_.empty();
      });
      if (Woken) continue;
    }
    if (ready_.empty() && namesPending_) {
      // Nothing more to settle for now: the names of the settled batches
      // and those moved in meanwhile reach the disk before the thread rests.
      pendingFolders_.insert(moved_.begin(), moved_.end());
      moved_.clear();
      busy_ = true;
      Lock.unlock();
      std::vector<TFailure> Failed;
      TSettledTags Tags;
      SyncPendingNames(Failed, Tags);
      Lock.lock();
      CountSettledTags(Tags);
      busy_ = false;
      namesPending_ = !moved_.empty();
      failures_.insert(failures_.end(), Failed.begin(), Failed.end());
      cv_.notify_all();
      continue;
    }
    cv_.wait(Lock, [this] { return stop_ || !ready_.empty() || !moved_.empty() || !writebackDue_.empty(); });
    if ((!moved_.empty() || !writebackDue_.empty()) && ready_.empty()) continue;
    if (ready_.empty()) return;  // stopped with nothing left
    std::vector<TItem> Batch = std::move(ready_.front());
    ready_.pop_front();
    busy_ = true;
    cv_.notify_all();
    Lock.unlock();
    std::vector<TFailure> Failed;
    TSettledTags Tags;
    const bool Covered = Settle(Batch, Failed, Tags);
    const size_t Closed = Batch.size();
    std::vector<std::string> Names;
    Names.reserve(2 * Closed);
    for (TItem& It : Batch) {
      Names.push_back(std::move(It.Working));
      Names.push_back(std::move(It.Final));
    }
    Batch.clear();  // closes the descriptors, which lets the locks go
    ReleaseDescriptors(Closed);
    Lock.lock();
    for (const std::string& Name : Names) CountHeldName(Name, -1);
    CountSettledTags(Tags);
    busy_ = false;
    // Names left by earlier batches were made durable by this one's sync:
    // those still pending are this batch's own.
    if (Covered) namesSince_ = std::chrono::steady_clock::time_point{};
    namesPending_ = !pendingFolders_.empty() || !moved_.empty();
    failures_.insert(failures_.end(), Failed.begin(), Failed.end());
    cv_.notify_all();
  }
}

void TDurableRenames::StartDueWriteback(std::unique_lock<std::mutex>& Lock) {
  std::vector<int> Due;
  Due.swap(writebackDue_);
  const uint64_t Batch = handOvers_;
  for (size_t I = 0; I < Due.size(); ++I) {
    Lock.unlock();
    // Only a hint: whether the data reached the disk is the sync's answer.
    StartWriteback(Due[I], 0, 0);
    Lock.lock();
    // A batch handed over meanwhile holds the rest, for its sync to write.
    if (handOvers_ != Batch) return;
  }
}

void TDurableRenames::SyncPendingNames(std::vector<TFailure>& Failed, TSettledTags& Tags) {
  // One syncfs per file system; each folder's own sync where that fails.
  std::set<uint64_t> Synced, Refused;
  std::set<std::pair<uint64_t, std::string>> FolderFailed;
  for (const auto& [Device, Folder] : pendingFolders_) {
    if (Synced.count(Device)) continue;
    if (!Refused.count(Device)) {
      PosixFd Fd;
      if (OpenFile(Folder, O_RDONLY | O_DIRECTORY, 0, Fd) == 0 && SyncFileSystemOf(Fd.Get()) == 0) {
        Synced.insert(Device);
        continue;
      }
      Refused.insert(Device);
    }
    if (const int E = SyncFolder(Folder); E != 0) {
      Failed.push_back(TFailure{Folder, E, true, true});
      FolderFailed.emplace(Device, Folder);
    }
  }
  pendingFolders_.clear();
  for (const TPendingTag& P : pendingTags_) {
    const bool Durable = Synced.count(P.Device) || !FolderFailed.count({P.Device, P.Folder});
    (Durable ? Tags.Durable : Tags.NotDurable).push_back(P.Tag);
  }
  pendingTags_.clear();
}

bool TDurableRenames::Settle(std::vector<TItem>& Batch, std::vector<TFailure>& Failed, TSettledTags& Tags) {
  // 1. The data: one syncfs per file system; where it fails, each file's
  //    own data sync decides. A syncfs also makes the names renamed before
  //    it on that file system durable.
  //    A batch of a few large files (a large download) is synced file by
  //    file instead, and its folders after the renames: their writeback
  //    started while they were written, and a syncfs would also write out
  //    and wait for whatever else is dirty on that file system, other
  //    programs' files too.
  std::vector<int> Err(Batch.size(), 0);
  std::vector<uint64_t> Devices(Batch.size(), 0);
  std::vector<bool> Known(Batch.size(), false);
  std::set<uint64_t> Synced, Refused;
  int64_t BatchBytes = 0;
  for (const TItem& It : Batch) BatchBytes += It.Bytes;
  const bool FileByFile = Batch.size() <= kOwnSyncsUpTo && BatchBytes >= kOwnSyncsFrom;
  for (size_t I = 0; I < Batch.size(); ++I) {
    if (FileByFile) {
      Err[I] = SyncFileData(Batch[I].Fd.Get());
      continue;
    }
    uint64_t& Device = Devices[I];
    // Files of one folder are on its file system: one status read for the
    // first of a run of them (a batch holds them in the order copied).
    if (I > 0 && Known[I - 1] && SameFolder(Batch[I - 1].Final, Batch[I].Final)) {
      Device = Devices[I - 1];
      Known[I] = true;
    } else {
      Known[I] = DeviceOfFd(Batch[I].Fd.Get(), Device) == 0;
    }
    if (!Known[I] || Refused.count(Device)) {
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
  for (size_t I = 0; I < Batch.size(); ++I)
    if (Err[I] == 0 && Known[I] && Refused.count(Devices[I]) && !Synced.count(Devices[I]))
      Err[I] = SyncFileData(Batch[I].Fd.Get());
  for (auto It = pendingFolders_.begin(); It != pendingFolders_.end();)
    It = Synced.count(It->first) ? pendingFolders_.erase(It) : std::next(It);
  const auto StillPending = std::stable_partition(
      pendingTags_.begin(), pendingTags_.end(), [&](const TPendingTag& P) { return Synced.count(P.Device) > 0; });
  for (auto It = pendingTags_.begin(); It != StillPending; ++It) Tags.Durable.push_back(It->Tag);
  pendingTags_.erase(pendingTags_.begin(), StillPending);
  const bool Covered = pendingFolders_.empty();
  // 2. The names, all of them after the data's sync (those of one final
  //    name in the order the files were finished); 3. the folders: on a
  //    synced file system with the next syncfs, else each folder once now.
  RenameAll(Batch, Err);
  std::vector<std::string> Folders;
  // Files whose folders are synced now: (index into Folders, tag).
  std::vector<std::pair<size_t, uint64_t>> FolderTags;
  for (size_t I = 0; I < Batch.size(); ++I) {
    TItem& It = Batch[I];
    if (Err[I] != 0) {
      (void)RemoveFile(It.Working);
      TFailure F{It.Final, Err[I], It.ToRight, false, It.Tag, !It.Replaces && Err[I] == EEXIST};
      F.DestChanged = Err[I] == ECANCELED;
      F.KeptAs = It.KeptAs;
      Failed.push_back(std::move(F));
      if (It.Tag != 0) Tags.NotDurable.push_back(It.Tag);
      continue;
    }
    std::string Folder = FolderOfPath(It.Final);
    if (Known[I] && Synced.count(Devices[I])) {
      if (It.Tag != 0) pendingTags_.push_back(TPendingTag{Devices[I], Folder, It.Tag});
      pendingFolders_.emplace(Devices[I], std::move(Folder));
      continue;
    }
    auto Found = std::find(Folders.begin(), Folders.end(), Folder);
    if (Found == Folders.end()) Found = Folders.insert(Folders.end(), std::move(Folder));
    if (It.Tag != 0) FolderTags.emplace_back(static_cast<size_t>(Found - Folders.begin()), It.Tag);
  }
  std::vector<bool> FolderSynced(Folders.size(), true);
  for (size_t F = 0; F < Folders.size(); ++F)
    if (const int E = SyncFolder(Folders[F]); E != 0) {
      Failed.push_back(TFailure{Folders[F], E, true, true});
      FolderSynced[F] = false;
    }
  for (const auto& [F, Tag] : FolderTags) (FolderSynced[F] ? Tags.Durable : Tags.NotDurable).push_back(Tag);
  return Covered;
}

void TDurableRenames::RenameAll(std::vector<TItem>& Batch, std::vector<int>& Err) {
  // A rename that replaces a file lets go of the file it replaces, and a
  // file system that discards freed blocks at once frees them within the
  // rename: each such rename waits for the device (milliseconds on a virtual
  // disk). Where the renames are shared out, a file known to be replaced is
  // held open across its rename (the descriptors counted in the budget, as
  // far as it has room), so the rename only drops the name, and the helpers
  // close the held files while the thread goes on with the next sync; a
  // crash meanwhile leaves an unnamed file that the file system's check
  // frees, and the new file in place. Other renames' waits overlap on the
  // threads. The renames of one final name stay on one thread in the order
  // handed over, so the last one wins.
  // Renames that wait for nothing (a file system in memory, a disk between
  // its journal's commits) gain nothing from more threads: the threads only
  // queue for the folders' locks and, on few processors, take the time of
  // the copiers and of the thread that feeds them. So the thread renames in
  // order by itself until one rename waits, and shares out what is left of
  // the batch from there.
  auto RenameOne = [this, &Batch, &Err](size_t I, bool Hold, std::vector<PosixFd>& Held) {
    if (Batch[I].Replaces && DestChangedSinceListing(Batch[I].Final, Batch[I].Listed)) {
      // (Only this share touches the item.)
      int E = 0;
      Batch[I].KeptAs = KeepWorkingCopyAside(Batch[I].Working, Batch[I].Final, E);
      Err[I] = ECANCELED;
      return;
    }
    PosixFd Old;
    if (Hold && Batch[I].Replaces && TakeDescriptorIfFree(budget_) && OpenItem(Batch[I].Final, false, Old) != 0)
      ReleaseDescriptors(1);
    Err[I] = RenameRetryingBusy(Batch[I].Working, Batch[I].Final, !Batch[I].Replaces);
    if (Old.IsOpen()) {
      if (Err[I] == 0) {
        Held.push_back(std::move(Old));
      } else {
        (void)Old.Close();
        ReleaseDescriptors(1);
      }
    }
  };
  size_t First = 0;
  if (Batch.size() > kRenamesPerThread) {
    std::vector<PosixFd> None;  // nothing is held while the thread renames alone
    while (First < Batch.size()) {
      const size_t I = First++;
      if (Err[I] != 0) continue;
      const auto Start = std::chrono::steady_clock::now();
      RenameOne(I, false, None);
      if (std::chrono::steady_clock::now() - Start >= renameWaited_) break;
    }
  }
  const size_t Left = Batch.size() - First;
  if (Left == 0) return;
  const bool Hold = Left > kRenamesPerThread;
  auto RenameShare = [this, Hold, First, &Batch, &Err, &RenameOne](size_t Share, size_t Shares) {
    std::vector<PosixFd> Held;
    for (size_t I = First; I < Batch.size(); ++I) {
      // Only this share's entries of Err are read or written here.
      if ((Shares > 1 && std::hash<std::string>{}(Batch[I].Final) % Shares != Share) || Err[I] != 0) continue;
      RenameOne(I, Hold, Held);
    }
    if (!Held.empty()) helpers_->CloseLater(Held);
  };
  const size_t Shares = std::min(kRenameThreads, (Left + kRenamesPerThread - 1) / kRenamesPerThread);
  if (Shares <= 1) {
    RenameShare(0, 1);
    return;
  }
  if (!helpers_) helpers_ = std::make_unique<TRenameHelpers>();
  helpers_->Run(Shares, RenameShare);
}
