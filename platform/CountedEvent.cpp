// TCountedEvent: signals counted under a mutex (see CountedEvent.h). Waiters
// sleep on a futex word outside the mutex: a condition variable would hand
// the mutex back to a woken waiter marked as contended, so that every
// wake-up cost a further system call on its way out.
#include "platform/CountedEvent.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the futex word must be a plain 32-bit word");

uint32_t* WordOf(std::atomic<uint32_t>& Word) { return reinterpret_cast<uint32_t*>(&Word); }

// Sleeps while Word holds Expected, at most Wait; any wake-up, signal or a
// changed word ends it (the caller looks again).
void SleepOn(std::atomic<uint32_t>& Word, uint32_t Expected, std::chrono::nanoseconds Wait) {
  const auto Seconds = std::chrono::duration_cast<std::chrono::seconds>(Wait);
  timespec Relative{static_cast<time_t>(Seconds.count()), static_cast<long>((Wait - Seconds).count())};
  (void)::syscall(SYS_futex, WordOf(Word), FUTEX_WAIT_PRIVATE, Expected, &Relative, nullptr, 0);
}

void WakeAll(std::atomic<uint32_t>& Word) {
  (void)::syscall(SYS_futex, WordOf(Word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace

void TCountedEvent::Set() {
  const uint64_t Count = generation_.fetch_add(1) + 1;
  // A signal that no waiter waits for yet wakes nobody: a waiter who wants
  // several signals sleeps until the last of them.
  if (waiters_.load() == 0 || Count <= nearest_.load()) return;
  bool Wake = false;
  {
    std::lock_guard<std::mutex> Lock(mutex_);
    Wake = waiters_.load() > 0 && generation_.load() > nearest_.load();
    if (Wake) {
      wake_.fetch_add(1, std::memory_order_relaxed);
      // The woken waiters name their targets again before they sleep once
      // more; until then the signals of other threads wake nobody (each
      // waiter looks at the count under the mutex before it sleeps).
      nearest_.store(UINT64_MAX);
    }
  }
  if (Wake) WakeAll(wake_);
}

bool TCountedEvent::WaitUntilPast(std::unique_lock<std::mutex>& Lock, uint64_t Seen, int64_t Milliseconds) {
  if (generation_ > Seen) return true;
  if (Milliseconds <= 0) return false;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Milliseconds);
  waiters_.fetch_add(1);
  bool Reached = false;
  for (;;) {
    if (generation_.load() > Seen) {
      Reached = true;
      break;
    }
    const auto Now = std::chrono::steady_clock::now();
    if (Now >= Deadline) break;
    if (Seen < nearest_.load()) nearest_.store(Seen);
    // Read under the mutex: a Set that wakes after the unlock below has
    // changed the word, and the sleep does not begin.
    const uint32_t Word = wake_.load(std::memory_order_relaxed);
    // A Set that counted before it could see the target above is seen
    // here instead.
    if (generation_.load() > Seen) {
      Reached = true;
      break;
    }
    Lock.unlock();
    SleepOn(wake_, Word, Deadline - Now);
    Lock.lock();
  }
  // The nearest target of the others is not known any more: a lower one
  // only costs a wake-up they check and sleep on.
  if (waiters_.fetch_sub(1) == 1) nearest_.store(UINT64_MAX);
  return Reached;
}

uint64_t TCountedEvent::Generation() { return generation_.load(); }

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
