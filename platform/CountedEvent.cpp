// TCountedEvent: signals counted under a mutex (see CountedEvent.h).
#include "platform/CountedEvent.h"

#include <chrono>

void TCountedEvent::Set() {
  {
    std::lock_guard<std::mutex> Lock(mutex_);
    ++generation_;
  }
  cond_.notify_all();
}

uint64_t TCountedEvent::Generation() {
  std::lock_guard<std::mutex> Lock(mutex_);
  return generation_;
}

bool TCountedEvent::WaitPast(uint64_t Seen, int64_t Milliseconds) {
  std::unique_lock<std::mutex> Lock(mutex_);
  return cond_.wait_for(Lock, std::chrono::milliseconds(Milliseconds < 0 ? 0 : Milliseconds),
                        [&] { return generation_ > Seen; });
}

bool TCountedEvent::WaitFor(int64_t Milliseconds) {
  std::unique_lock<std::mutex> Lock(mutex_);
  const uint64_t Seen = consumed_;
  if (!cond_.wait_for(Lock, std::chrono::milliseconds(Milliseconds < 0 ? 0 : Milliseconds),
                      [&] { return generation_ > Seen; }))
    return false;
  consumed_ = generation_;
  return true;
}
