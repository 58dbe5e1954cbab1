// TCountedEvent: signals counted under a mutex (see CountedEvent.h).
#include "platform/CountedEvent.h"

#include <chrono>

void TCountedEvent::Set() {
  bool Wake = false;
  {
    std::lock_guard<std::mutex> Lock(mutex_);
    ++generation_;
    Wake = waiters_ > 0 && generation_ > nearest_;
  }
  // A signal that no waiter waits for yet wakes nobody: a waiter who wants
  // several signals sleeps until the last of them.
  if (Wake) cond_.notify_all();
}

bool TCountedEvent::WaitUntilPast(std::unique_lock<std::mutex>& Lock, uint64_t Seen, int64_t Milliseconds) {
  ++waiters_;
  if (Seen < nearest_) nearest_ = Seen;
  const bool Reached = cond_.wait_for(Lock, std::chrono::milliseconds(Milliseconds < 0 ? 0 : Milliseconds),
                                      [&] { return generation_ > Seen; });
  // The nearest target of the others is not known any more: a lower one
  // only costs a wake-up they check and sleep on.
  if (--waiters_ == 0) nearest_ = UINT64_MAX;
  return Reached;
}

uint64_t TCountedEvent::Generation() {
  std::lock_guard<std::mutex> Lock(mutex_);
  return generation_;
}

bool TCountedEvent::WaitPast(uint64_t Seen, int64_t Milliseconds) {
  std::unique_lock<std::mutex> Lock(mutex_);
  return WaitUntilPast(Lock, Seen, Milliseconds);
}

bool TCountedEvent::WaitFor(int64_t Milliseconds) {
  std::unique_lock<std::mutex> Lock(mutex_);
  const uint64_t Seen = consumed_;
  if (!WaitUntilPast(Lock, Seen, Milliseconds)) return false;
  consumed_ = generation_;
  return true;
}
