// The digest threads of partial updates (see SliceDigestPool.h).
#include "engine/copy/SliceDigestPool.h"

#include <algorithm>

#include "engine/copy/SliceDigestLanes.h"
#include "engine/copy/SyncPartialUpdateLogic.h"
#include "platform/PosixFile.h"
#include "platform/SpillFile.h"

namespace {

// A block is split into tasks of at least this many bytes, so that a small
// block is not spread thinner than its digests are worth.
constexpr int64_t kSmallestTask = 262144;
// A default pool takes one thread a processor up to this many: MD5 digests
// run at some 600 MB/s a core, so that eight keep up with a fast disk.
constexpr unsigned kMostThreads = 8;

}  // namespace

bool TSliceDigestPool::TBatch::Wait() {
  std::unique_lock<std::mutex> Lock(M);
  Done.wait(Lock, [&] { return Remaining == 0; });
  const bool Ok = !Failed;
  // Clearing the flag makes the batch ready for another Submit, but it also means a failure is
  // reported once: a second Wait on the same batch returns true.
  Failed = false;
  return Ok;
}

bool TSliceDigestPool::TBatch::Pending() {
  std::lock_guard<std::mutex> Lock(M);
  return Remaining != 0;
}

TSliceDigestPool::TSliceDigestPool(int32_t Count) {
  // hardware_concurrency may return 0 when the number is unknown; the clamp still gives one thread
  // then.
  if (Count <= 0)
    Count = static_cast<int32_t>(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, kMostThreads));
  Threads.reserve(static_cast<size_t>(Count));
  for (int32_t I = 0; I < Count; ++I) Threads.emplace_back([this] { Loop(); });
}

TSliceDigestPool::~TSliceDigestPool() {
  {
    std::lock_guard<std::mutex> Lock(M);
    // Set under M, so that a thread which has just found nothing to do cannot miss the notify and
    // sleep on while the join waits for it.
    Stopping = true;
  }
  Work.notify_all();
  for (std::thread& T : Threads) T.join();
}

void TSliceDigestPool::Submit(TBatch& B, const uint8_t* Data, int64_t Count, int64_t Slice, uint8_t* Digests) {
  Queue(B, Data, nullptr, -1, 0, Count, Slice, Digests);
}

void TSliceDigestPool::SubmitFromFile(TBatch& B, int Fd, int64_t Offset, int64_t Count, int64_t Slice,
                                      uint8_t* Digests) {
  Queue(B, nullptr, nullptr, Fd, Offset, Count, Slice, Digests);
}

void TSliceDigestPool::SubmitReadInto(TBatch& B, int Fd, int64_t Offset, int64_t Count, int64_t Slice, uint8_t* Into,
                                      uint8_t* Digests) {
  Queue(B, nullptr, Into, Fd, Offset, Count, Slice, Digests);
}

void TSliceDigestPool::CloseLater(int Fd) {
  if (Fd < 0) return;
  // Batch stays null, which Loop takes as the order to close. Tasks queued earlier may still be
  // running when this one is taken, so batches that read from Fd must be waited for first.
  TTask T;
  T.Fd = Fd;
  {
    std::lock_guard<std::mutex> Lock(M);
    Tasks.push_back(T);
  }
  Work.notify_one();
}

void TSliceDigestPool::Queue(TBatch& B, const uint8_t* Data, uint8_t* Into, int Fd, int64_t Offset, int64_t Count,
                             int64_t Slice, uint8_t* Digests) {
  // Nothing is queued and the batch stays as it was, so Wait does not block on it.
  if (Count <= 0 || Slice <= 0) return;
  const int64_t Slices = (Count + Slice - 1) / Slice;
  const int64_t MostTasks = std::max<int64_t>(1, std::min<int64_t>(ThreadCount(), Count / kSmallestTask));
  // Example with 8 threads: 1,000,000 bytes in slices of 65,536 are 16 slices; the size allows 3
  // tasks, so each takes 6 slices and they start at slices 0, 6 and 12. The last gets the
  // remaining 213,568 bytes.
  const int64_t PerTask = (Slices + MostTasks - 1) / MostTasks;
  std::vector<TTask> New;
  for (int64_t First = 0; First < Slices; First += PerTask) {
    TTask T;
    T.Batch = &B;
    T.Data = Data != nullptr ? Data + First * Slice : nullptr;
    T.Into = Into != nullptr ? Into + First * Slice : nullptr;
    T.Fd = Fd;
    T.Offset = Offset + First * Slice;
    T.Count = std::min(PerTask * Slice, Count - First * Slice);
    T.Slice = Slice;
    T.Digests = Digests + First * 16;
    New.push_back(T);
  }
  {
    std::lock_guard<std::mutex> Lock(B.M);
    // Counted before the tasks can be taken from the queue; otherwise a quick thread could lower
    // Remaining before it was raised, and Wait would miscount.
    B.Remaining += static_cast<int32_t>(New.size());
  }
  {
    std::lock_guard<std::mutex> Lock(M);
    Tasks.insert(Tasks.end(), New.begin(), New.end());
  }
  if (New.size() == 1)
    Work.notify_one();
  else
    Work.notify_all();
}

bool TSliceDigestPool::Run(const TTask& T, std::vector<uint8_t>& Buffer) {
  const uint8_t* Data = T.Data;
  if (Data == nullptr) {
    uint8_t* To = T.Into;
    if (To == nullptr) {
      if (Buffer.size() < static_cast<size_t>(T.Count)) Buffer.resize(static_cast<size_t>(T.Count));
      To = Buffer.data();
    }
    size_t Got = 0;
    if (ReadAt(T.Fd, To, static_cast<size_t>(T.Count), T.Offset, Got) != 0 || Got != static_cast<size_t>(T.Count))
      return false;
    Data = To;
  }
  // The whole slices side by side, then a shorter last one.
  const int64_t Whole = T.Count / T.Slice;
  if (!SliceMD5Many(Data, static_cast<size_t>(T.Slice), static_cast<size_t>(Whole), T.Digests)) return false;
  // In the example's last task, 3 whole slices leave 16,960 bytes, whose digest goes 48 bytes into
  // T.Digests.
  const int64_t Rest = T.Count - Whole * T.Slice;
  return Rest == 0 || SliceMD5(Data + Whole * T.Slice, static_cast<size_t>(Rest), T.Digests + Whole * 16);
}

void TSliceDigestPool::Loop() {
  std::vector<uint8_t> Buffer;
  for (;;) {
    TTask T;
    {
      std::unique_lock<std::mutex> Lock(M);
      Work.wait(Lock, [&] { return Stopping || !Tasks.empty(); });
      // Stopping alone does not end a thread: it leaves only once the queue is empty, so queued
      // digests and closes are still done.
      if (Tasks.empty()) return;
      T = Tasks.front();
      Tasks.pop_front();
    }
    if (T.Batch == nullptr) {
      PosixFd Closing(T.Fd);
      continue;
    }
    const bool Ok = Run(T, Buffer);
    std::lock_guard<std::mutex> Lock(T.Batch->M);
    if (!Ok) T.Batch->Failed = true;
    // Notified with the batch's mutex held: a waiter cannot see zero and destroy the batch before
    // notify_all has returned.
    if (--T.Batch->Remaining == 0) T.Batch->Done.notify_all();
  }
}
