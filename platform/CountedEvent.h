// TCountedEvent: an event that counts its signals, so that a waiter who took
// the count before looking at the shared state never misses a signal given
// while it looked.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

// Any thread may call any member; mutex_ guards every field but wake_.
// Time-outs run on steady_clock. Waiting and waking cost one system call
// each (a futex), and a Set that wakes nobody none.
class TCountedEvent {
 public:
  // Counts one signal and wakes every waiter.
  void Set();
  // The number of signals so far.
  uint64_t Generation();
  // Waits at most Milliseconds until more than Seen signals were given; true
  // when they were (also when that was already so at the call). Seen may lie
  // several signals ahead: the waiter is woken only by the one that passes
  // it (or the time-out).
  bool WaitPast(uint64_t Seen, int64_t Milliseconds);
  // The auto-reset use: true when a signal came since the last WaitFor that
  // answered true (or since the start), waiting at most Milliseconds for one.
  bool WaitFor(int64_t Milliseconds);

 private:
  bool WaitUntilPast(std::unique_lock<std::mutex>& Lock, uint64_t Seen, int64_t Milliseconds);

  std::mutex mutex_;
  // The word waiters sleep on: changed (under mutex_) by every Set that
  // wakes them.
  std::atomic<uint32_t> wake_{0};
  // Counted without the mutex: a Set that wakes nobody takes no lock, so
  // the copiers that signal each finished job never queue on it. The
  // waiters change waiters_ and nearest_ only under mutex_; a Set reads
  // them after counting and a waiter reads the count after naming its
  // target (all sequentially consistent), so one of the two sees the other.
  std::atomic<uint64_t> generation_{0};
  uint64_t consumed_ = 0;
  // The waiters, and the lowest count one of them waits past (UINT64_MAX
  // while none sleeps); Set wakes them only once it is passed, and once: the
  // woken name their counts again before they sleep on.
  std::atomic<int32_t> waiters_{0};
  std::atomic<uint64_t> nearest_{UINT64_MAX};
};
