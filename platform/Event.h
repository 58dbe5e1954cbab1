// TAutoResetEvent: the small event of the run and its copier threads (set,
// reset, wait, wait with a time-out).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

// An auto-reset event: Set wakes one waiter (or the next one to wait), and a
// wait that returns because of it clears the event again. Any thread may call
// any member. mutex_ guards signalled_. Time-outs run on CLOCK_MONOTONIC
// (steady_clock), so a change of the wall clock never moves them.
class TAutoResetEvent {
 public:
  void Set();
  void Reset();
  // Waits until set; clears the event.
  void Wait();
  // Waits at most Milliseconds (0: a test only); true when the event was set
  // (and is now clear), false on time-out.
  bool WaitFor(int64_t Milliseconds);

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool signalled_ = false;
};
