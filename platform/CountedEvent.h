// TCountedEvent: an event that counts its signals, so that a waiter who took
// the count before looking at the shared state never misses a signal given
// while it looked.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

// Any thread may call any member; mutex_ guards generation_ and consumed_.
// Time-outs run on steady_clock.
class TCountedEvent {
 public:
  // Counts one signal and wakes every waiter.
  void Set();
  // The number of signals so far.
  uint64_t Generation();
  // Waits at most Milliseconds until more than Seen signals were given; true
  // when they were (also when that was already so at the call).
  bool WaitPast(uint64_t Seen, int64_t Milliseconds);
  // The auto-reset use: true when a signal came since the last WaitFor that
  // answered true (or since the start), waiting at most Milliseconds for one.
  bool WaitFor(int64_t Milliseconds);

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  uint64_t generation_ = 0;
  uint64_t consumed_ = 0;
};
