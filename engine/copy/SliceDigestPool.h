// Long-lived threads that make the MD5 digests of slices for a partial
// update, so that the copy goes on with its next blocks while the digests of
// the blocks already copied are made. A block's digests are one batch: the
// bytes come from memory (kept alive by the caller until the batch is
// waited for) or from an open file, read at an offset (the bytes the file
// holds, e.g. a working copy just filled inside the kernel), either into the
// threads' own buffers or into the caller's, so that the reads of a block's
// pieces run side by side as well. The threads
// also close descriptors handed to them, so that freeing a replaced file
// runs beside the copy's next steps.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class TSliceDigestPool {
 public:
  // The digests of one block. A batch must not move while it is pending;
  // destroying it waits for it first, so buffers declared before it in the
  // same scope outlive the threads' use of them.
  class TBatch {
   public:
    TBatch() = default;
    TBatch(const TBatch&) = delete;
    TBatch& operator=(const TBatch&) = delete;
    ~TBatch() { (void)Wait(); }
    // Waits until every slice of the batch is digested; false when a digest
    // could not be made or the file could not be read in full. A batch that
    // was never submitted (or was already waited for) returns at once.
    bool Wait();
    bool Pending();

   private:
    friend class TSliceDigestPool;
    std::mutex M;
    std::condition_variable Done;
    int32_t Remaining = 0;
    bool Failed = false;
  };

  // Threads: 0 takes the number of processors, at most eight.
  explicit TSliceDigestPool(int32_t Threads = 0);
  ~TSliceDigestPool();
  TSliceDigestPool(const TSliceDigestPool&) = delete;
  TSliceDigestPool& operator=(const TSliceDigestPool&) = delete;

  int32_t ThreadCount() const { return static_cast<int32_t>(Threads.size()); }
  // Digests Count bytes at Data in slices of Slice bytes (the last may be
  // shorter), 16 bytes a slice into Digests. B must not be pending.
  void Submit(TBatch& B, const uint8_t* Data, int64_t Count, int64_t Slice, uint8_t* Digests);
  // The same for the Count bytes of the open file Fd at Offset, read with
  // pread (the file's position is not used); a short read fails the batch.
  void SubmitFromFile(TBatch& B, int Fd, int64_t Offset, int64_t Count, int64_t Slice, uint8_t* Digests);
  // Reads the Count bytes of Fd at Offset into Into (pieces of the block on
  // several threads at once, with pread) and digests them there; a short or
  // failed read fails the batch, and Into then holds an unknown part of the
  // block. Into must stay until the batch is waited for.
  void SubmitReadInto(TBatch& B, int Fd, int64_t Offset, int64_t Count, int64_t Slice, uint8_t* Into,
                      uint8_t* Digests);
  // Takes Fd and closes it on one of the threads (at the latest when the
  // pool ends). A descriptor that holds the last reference to a file whose
  // names are gone frees the file's blocks there, not in the caller.
  void CloseLater(int Fd);

 private:
  struct TTask {
    TBatch* Batch = nullptr;        // null: only closes Fd
    const uint8_t* Data = nullptr;  // null: read from Fd at Offset
    uint8_t* Into = nullptr;        // set: read from Fd at Offset into it first
    int Fd = -1;
    int64_t Offset = 0;
    int64_t Count = 0;
    int64_t Slice = 0;
    uint8_t* Digests = nullptr;
  };
  void Queue(TBatch& B, const uint8_t* Data, uint8_t* Into, int Fd, int64_t Offset, int64_t Count, int64_t Slice,
             uint8_t* Digests);
  void Loop();
  static bool Run(const TTask& T, std::vector<uint8_t>& Buffer);

  std::mutex M;
  std::condition_variable Work;
  std::deque<TTask> Tasks;
  bool Stopping = false;
  std::vector<std::thread> Threads;
};
