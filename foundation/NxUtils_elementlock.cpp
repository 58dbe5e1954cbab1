// Element lock array with bounded waits, and interlocked counters.
#include "foundation/NxUtils_elementlock.h"

#include <atomic>
#include <thread>

#include "foundation/NxIniFiles.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// mutex_ only guards owner_ and depth_ for a moment; holding the lock means being recorded in
// those two fields. That is why a holder can keep it for long without blocking mutex_.
bool TRecursiveTimedLock::try_lock_until(Clock::time_point Deadline) {
  std::unique_lock<std::mutex> Guard(mutex_);
  const std::thread::id Me = std::this_thread::get_id();
  // Must come before the wait: a thread that already holds the lock would otherwise wait for its
  // own release. Each nested take needs its own unlock.
  if (depth_ > 0 && owner_ == Me) {
    ++depth_;
    return true;
  }
  // The condition is tested before waiting and again at the deadline, so a free lock is taken even
  // when Deadline has already passed, and a spurious wakeup takes nothing.
  if (!released_.wait_until(Guard, Deadline, [this] { return depth_ == 0; })) return false;
  owner_ = Me;
  depth_ = 1;
  return true;
}

void TRecursiveTimedLock::lock() {
  std::unique_lock<std::mutex> Guard(mutex_);
  const std::thread::id Me = std::this_thread::get_id();
  if (depth_ > 0 && owner_ == Me) {
    ++depth_;
    return;
  }
  released_.wait(Guard, [this] { return depth_ == 0; });
  owner_ = Me;
  depth_ = 1;
}

void TRecursiveTimedLock::unlock() {
  {
    std::lock_guard<std::mutex> Guard(mutex_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;
    // Only the outermost unlock frees the lock: after two takes, the first unlock leaves depth_ at
    // 1 and wakes nobody.
    if (--depth_ > 0) return;
    owner_ = std::thread::id();
  }
  // Notified after Guard has gone, so the woken thread can get mutex_ at once. One waiter is
  // enough, as only one can take the lock.
  released_.notify_one();
}

TElementLockArray::TElementLockArray() = default;

TElementLockArray::~TElementLockArray() {
  try {
    Done();
  } catch (const std::exception& E) {
    // Holders are still inside: freeing locks they hold would break them, so
    // the element locks are left allocated.
    DebugMessage(std::string("TElementLockArray destroyed while in use: ") + E.what(), 0);
    for (auto& Lock : elementLocks_) (void)Lock.release();
  }
}

void TElementLockArray::Done() {
  // done_ is set only after both calls below have returned, so after a timeout the next call, the
  // destructor's included, waits again.
  if (done_) return;
  LockForResize();
  SetCountAndUnlock(0);
  done_ = true;
}

void TElementLockArray::LockForResize() {
  // One deadline covers both the polling and the wait for the array lock, so the two together
  // share a single limit.
  const auto Deadline = Clock::now() + waitLimit_;
  for (;;) {
    // The first test is a hint only; the decision is taken under the lock.
    if (stableCount_.load() > 0) {
      if (Clock::now() >= Deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (!arrayLock_.try_lock_until(Deadline)) break;
    if (stableCount_.load() == 0) return;  // the array lock stays held
    // A holder registered between the hint and the lock. The array lock has to be given back,
    // because LeaveArrayStable needs it to bring the count down.
    arrayLock_.unlock();
  }
  // Nothing is held here. The count is read afresh, so the text can say 0 holders when it was the
  // array lock itself that stayed taken.
  throw EElementLockTimeout("LockForResize gave up after " + std::to_string(waitLimit_.count()) + " ms: " +
                            std::to_string(stableCount_.load()) + " holder(s) keep the array stable");
}

void TElementLockArray::SetCountAndUnlock(int32_t NewCount) {
  if (NewCount < 0) NewCount = 0;
  try {
    if (NewCount != count_) {
      // Shrinking frees the locks of the removed elements; growing adds
      // unlocked ones. The others keep their state.
      elementLocks_.resize(static_cast<size_t>(NewCount));
      for (auto& Lock : elementLocks_)
        if (!Lock) Lock = std::make_unique<TRecursiveTimedLock>();
      // Set after the loop, so when an allocation fails while growing, no index below count_ meets
      // an empty pointer.
      count_ = NewCount;
    }
  } catch (...) {
    // Growing can run out of memory; without this unlock the other threads would find the array
    // lock taken for good.
    arrayLock_.unlock();
    throw;
  }
  arrayLock_.unlock();
}

void TElementLockArray::EnterArrayStable() {
  if (!arrayLock_.try_lock_for(waitLimit_))
    throw EElementLockTimeout("EnterArrayStable gave up after " + std::to_string(waitLimit_.count()) +
                              " ms: the array is being resized");
  // The registration is a plain count, not tied to a thread: entering twice needs two leaves.
  // Passing through the array lock makes a newcomer wait for a resize in progress.
  ++stableCount_;
  arrayLock_.unlock();
}

void TElementLockArray::LeaveArrayStable() {
  std::lock_guard<TRecursiveTimedLock> Lock(arrayLock_);
  if (stableCount_ <= 0) throw EElementLockError("LeaveArrayStable without EnterArrayStable");
  --stableCount_;
}

void TElementLockArray::EnterElementLock(int32_t Idx) {
  TRecursiveTimedLock* Element = nullptr;
  {
    std::lock_guard<TRecursiveTimedLock> Lock(arrayLock_);
    // Tests that somebody is registered, not that this thread is.
    if (stableCount_ < 1) throw EElementLockError("Must call EnterArrayStable first.");
    if (Idx < 0 || Idx >= count_)
      throw EElementLockError("EnterElementLock invalid idx:" + std::to_string(Idx) + "/" +
                              std::to_string(count_ - 1));
    Element = elementLocks_[static_cast<size_t>(Idx)].get();
  }
  // Waited for outside the array lock: other holders may go on meanwhile, and
  // the element cannot vanish while this thread is registered stable.
  if (!Element->try_lock_for(waitLimit_))
    throw EElementLockTimeout("EnterElementLock gave up after " + std::to_string(waitLimit_.count()) +
                              " ms waiting for element " + std::to_string(Idx));
}

void TElementLockArray::LeaveElementLock(int32_t Idx) {
  TRecursiveTimedLock* Element = nullptr;
  {
    std::lock_guard<TRecursiveTimedLock> Lock(arrayLock_);
    if (Idx < 0 || Idx >= count_)
      throw EElementLockError("LeaveElementLock invalid idx:" + std::to_string(Idx) + "/" +
                              std::to_string(count_ - 1));
    Element = elementLocks_[static_cast<size_t>(Idx)].get();
  }
  Element->unlock();
}

// Waits without a limit while another thread resizes; the resizing thread itself passes, since the
// lock is recursive.
int32_t TElementLockArray::Count() const {
  std::lock_guard<TRecursiveTimedLock> Lock(arrayLock_);
  return count_;
}

int32_t TElementLockArray::StableCount() const {
  std::lock_guard<TRecursiveTimedLock> Lock(arrayLock_);
  return stableCount_.load();
}

// fetch_add returns the old value, hence the + 1. While threads share the counter, all access to
// it must go through atomic_ref.
int32_t NxInterlockedIncrement(int32_t& Counter) { return std::atomic_ref<int32_t>(Counter).fetch_add(1) + 1; }

int32_t NxInterlockedDecrement(int32_t& Counter) { return std::atomic_ref<int32_t>(Counter).fetch_sub(1) - 1; }
