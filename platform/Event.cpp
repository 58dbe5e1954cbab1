// The auto-reset event, over the C++ standard library.
#include "platform/Event.h"

#include <chrono>

void TAutoResetEvent::Set() {
  {
    std::lock_guard<std::mutex> Lock(mutex_);
    // A flag, not a count: two Sets with no wait between them let just one wait through.
    signalled_ = true;
  }
  cond_.notify_one();
}

void TAutoResetEvent::Reset() {
  std::lock_guard<std::mutex> Lock(mutex_);
  signalled_ = false;
}

void TAutoResetEvent::Wait() {
  std::unique_lock<std::mutex> Lock(mutex_);
  // Returns at once when already set; a spurious wake-up finds the flag false and sleeps on.
  cond_.wait(Lock, [this] { return signalled_; });
  signalled_ = false;
}

bool TAutoResetEvent::WaitFor(int64_t Milliseconds) {
  std::unique_lock<std::mutex> Lock(mutex_);
  if (Milliseconds < 0) Milliseconds = 0;
  // The deadline is fixed once, so spurious wake-ups do not lengthen the wait.
  if (!cond_.wait_until(Lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(Milliseconds),
                        [this] { return signalled_; }))
    return false;
  signalled_ = false;
  return true;
}
