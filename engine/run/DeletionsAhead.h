// TDeletionsAhead: local files removed for good on a few threads of their
// own, ahead of the copy loop that books each removal in its own order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/copy/DestinationCheck.h"
#include "platform/WideString.h"

namespace deletions {
// Gone: not even a dangling link is left at Path.
bool ItemGone(const WideString& Path);
}  // namespace deletions

// The copy loop starts a removal for each file deletion it is sure to carry
// out (the same path, no question, no other place for the file); when it
// reaches that entry, the deletion takes the removal's result instead of
// removing the file itself, and writes its lines, counts and records as it
// always does. Paths go through the same file layer as the loop's own
// removals, so every one resolves below the side's held base folder and
// never through a link.
//
// Each removal first compares the file with its listed state, looking at
// it in the folder it is then unlinked from (RemoveListedFile): a file
// changed since the listing is left alone, and the walk reports it from
// that verdict, with no second look.
//
// Used by one owning thread (the run's); the removals run on at most
// Threads threads, made on the first Start. A cancel of the run (Cancel not
// 0) lets no further removal begin: the queued ones are dropped, and Stop
// waits only for those under way.
class TDeletionsAhead {
 public:
  TDeletionsAhead(const std::atomic<int32_t>& Cancel, int32_t Threads);
  TDeletionsAhead(const TDeletionsAhead&) = delete;
  TDeletionsAhead& operator=(const TDeletionsAhead&) = delete;
  ~TDeletionsAhead();

  // Queues the removal of Path, listed as Listed, for the copy loop's entry
  // Key. A path already started is not started again.
  void Start(int32_t Key, const WideString& Path, const TListedDest& Listed);
  // The removals started and not yet taken.
  size_t Pending() const;
  // What became of a removal started ahead.
  enum class TTaken : uint8_t {
    NotStarted,  // none was started (or it was dropped before it began)
    Removed,     // the file was removed
    Kept,        // the file had changed since the listing and was left
    Failed,      // the removal failed with Err (a Windows-style code)
  };
  // When Path's removal was started: waits until it has run and forgets it.
  // Removed: Gone says whether nothing is left at Path, not even a link.
  // Failed: Err is the removal's code. Kept: the caller reports the file as
  // changed. Otherwise (and for a failure before Stop) the caller removes
  // the file itself, as without removals ahead.
  TTaken Take(const WideString& Path, bool& Gone, int64_t& Err);
  // Ends the removals: none begins any more, those under way are waited
  // for, the threads end. Answers the keys of the removals that ran (done,
  // kept or failed) and were not taken, in the order they were started;
  // Take still hands those over, so that the walk books each one with its
  // path. Those dropped are forgotten: the walk did not reach them.
  std::vector<int32_t> Stop();
  // Stop was called: a failed removal is booked as it stands, not tried
  // again.
  bool Stopped() const;

 private:
  struct TJob {
    int32_t Key = 0;
    WideString Path;
    TListedDest Listed;
    enum : uint8_t { Queued, Running, Removed, Kept, Failed, Dropped } State = Queued;
    bool Gone = false;
    int64_t Err = 0;
  };
  void Work();

  const std::atomic<int32_t>& Cancel_;
  const int32_t MaxThreads_;
  mutable std::mutex Lock_;
  std::condition_variable WorkReady_;
  std::condition_variable JobDone_;
  bool Stopping_ = false;
  // Every job started and not taken, in start order; the queue holds those
  // not yet begun.
  std::deque<std::shared_ptr<TJob>> Started_;
  std::deque<std::shared_ptr<TJob>> Queue_;
  std::unordered_map<WideString, std::shared_ptr<TJob>> ByPath_;
  std::vector<std::thread> Threads_;
};
