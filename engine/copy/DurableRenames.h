// Finished working copies made durable in batches instead of one data sync
// per file: copiers hand over a working copy whose descriptor is still open
// and locked; a durability thread syncs each destination file system once
// per batch (syncfs; each file's fdatasync where that fails), then renames
// the batch's files into place and syncs each touched folder once. A crash
// before a batch's renames leaves only working names, which the next copy
// of the same file removes; a name in place always holds the whole file.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/PosixFile.h"

// Any thread may call Add() and Flush(); the object's own thread settles the
// batches. mutex_ guards every member below it.
class TDurableRenames {
 public:
  // A file that did not reach its final name (Err: the errno of the failing
  // sync or rename; the working copy is removed), or a folder whose new
  // names may not be durable (FolderOnly, Path the folder).
  struct TFailure {
    std::string Path;
    int Err = 0;
    bool ToRight = true;
    bool FolderOnly = false;
  };

  // A batch is settled once it holds MaxFiles files or MaxBytes bytes, and
  // by Flush().
  explicit TDurableRenames(size_t MaxFiles = 256, int64_t MaxBytes = int64_t{256} << 20);
  // Settles whatever was handed over (the files are complete), then stops.
  ~TDurableRenames();
  TDurableRenames(const TDurableRenames&) = delete;
  TDurableRenames& operator=(const TDurableRenames&) = delete;

  // Takes over Fd (the written, still locked working copy Working) and
  // renames Working to Final (replacing it) once the data is durable. Waits
  // while a full batch is already waiting for the thread.
  void Add(PosixFd Fd, std::string Working, std::string Final, int64_t Bytes, bool ToRight);
  // Settles the open batch and waits until every file handed over so far is
  // in place or failed; returns the failures since the last Flush.
  std::vector<TFailure> Flush();
  // Nothing handed over is waiting to be settled.
  bool Idle();

  // The files per batch for this process: MaxFiles, fewer where the
  // descriptor limit is low (two batches of descriptors are held at most).
  static size_t FilesPerBatch(size_t MaxFiles);

 private:
  struct TItem {
    PosixFd Fd;
    std::string Working, Final;
    bool ToRight = true;
  };
  void Loop();
  // On the thread, without the mutex: sync, rename, folder syncs.
  void Settle(std::vector<TItem>& Batch, std::vector<TFailure>& Failed);

  const size_t maxFiles_;
  const int64_t maxBytes_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<TItem> open_;
  int64_t openBytes_ = 0;
  std::deque<std::vector<TItem>> ready_;
  bool busy_ = false;
  bool stop_ = false;
  std::vector<TFailure> failures_;
  std::thread thread_;  // started by the first full batch or Flush
};
