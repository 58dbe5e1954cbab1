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

  // Queues the removal of Path for the copy loop's entry Key. A path
  // already started is not started again.
  void Start(int32_t Key, const WideString& Path);
  // The removals started and not yet taken.
  size_t Pending() const;
  // When Path's removal was started: waits until it has run and forgets it.
  // True when it removed the file (Gone: nothing is left at Path, not even
  // a link). False when none was started, it was dropped or it failed: the
  // caller removes the file itself, as without removals ahead (a failure
  // is then met again with its own error and its own lines).
  bool Take(const WideString& Path, bool& Gone);
  // Ends the removals: none begins any more, those under way are waited
  // for, the threads end. Answers the keys of the removals that were done
  // and not taken, in the order they were started; Take still hands those
  // over, so that the walk can book them.
  std::vector<int32_t> Stop();

 private:
  struct TJob {
    int32_t Key = 0;
    WideString Path;
    enum : uint8_t { Queued, Running, Removed, Failed, Dropped } State = Queued;
    bool Gone = false;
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
