// Element lock array and interlocked counters: one recursive lock per element
// of an owner's list, a count of holders that keep the array from being
// resized, and an array lock for resizing. Waits are bounded.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/NxExceptionReport.h"
#include "platform/WideString.h"

// A protocol error of the element locks: an element lock taken without a
// stable registration, or an index outside the array.
class EElementLockError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// A wait for a lock that did not end within the array's wait limit: the
// holder is stuck or forgot to leave. Nothing was taken.
class EElementLockTimeout : public SoftException {
 public:
  using SoftException::SoftException;
};

// A recursive lock whose waits can end at a deadline, built on a plain mutex
// and a condition variable. It stands in for std::recursive_timed_mutex,
// whose timed waits go through a system call ThreadSanitizer does not follow
// (it then reports every unlock as one of an unlocked mutex). Any thread may
// call it; mutex_ guards owner_ and depth_. Unlock by a thread that does not
// hold it is a fault of the caller and does nothing.
class TRecursiveTimedLock {
 public:
  // True once the lock is this thread's (at once when it holds it already);
  // false at Deadline, with nothing taken.
  bool try_lock_until(std::chrono::steady_clock::time_point Deadline);
  bool try_lock_for(std::chrono::milliseconds Limit) {
    return try_lock_until(std::chrono::steady_clock::now() + Limit);
  }
  void lock();
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::thread::id owner_;
  int32_t depth_ = 0;
};

// The owner's calling protocol:
//   add or remove entries:  LockForResize; change the list; SetCountAndUnlock(new length)
//   read or change entries: EnterArrayStable; EnterElementLock(i) .. LeaveElementLock(i)
//                           for each entry touched; LeaveArrayStable
//   read the length only:   EnterArrayStable .. LeaveArrayStable
// Any thread may call every operation. ArrayLock guards Count, the element
// locks and StableCount. A thread never calls LockForResize while it is
// itself registered stable (it would wait for itself until the limit).
class TElementLockArray {
 public:
  // How long LockForResize waits for holders to leave and EnterElementLock
  // waits for an element, before giving up with EElementLockTimeout.
  static constexpr std::chrono::milliseconds DefaultWaitLimit{60000};

  TElementLockArray();
  // Done.
  ~TElementLockArray();
  TElementLockArray(const TElementLockArray&) = delete;
  TElementLockArray& operator=(const TElementLockArray&) = delete;

  // LockForResize and SetCountAndUnlock(0). When holders do not leave within
  // the wait limit, throws EElementLockTimeout and keeps the locks. Calling
  // it again (or the destructor after it) does nothing more.
  void Done();

  // Returns holding the array lock with no stable holder, checking about
  // every 10 ms. Throws EElementLockTimeout "LockForResize gave up after N
  // ms: M holder(s) keep the array stable" after the wait limit.
  void LockForResize();
  // Resizes to NewCount (new locks unlocked, removed locks freed, the others
  // keep their state) and leaves the array lock, in every case. Must follow
  // LockForResize on the same thread. A negative NewCount counts as 0.
  void SetCountAndUnlock(int32_t NewCount);

  // Register and unregister a holder. LeaveArrayStable without a matching
  // Enter throws EElementLockError.
  void EnterArrayStable();
  void LeaveArrayStable();

  // Enter and leave the lock of element Idx, only while registered stable.
  // Without a registration: EElementLockError "Must call EnterArrayStable
  // first."; an index outside 0..Count-1: EElementLockError
  // "EnterElementLock invalid idx:<Idx>/<Count-1>". Both before any lock is
  // taken. An element held by another thread beyond the wait limit:
  // EElementLockTimeout naming the index.
  void EnterElementLock(int32_t Idx);
  void LeaveElementLock(int32_t Idx);

  int32_t Count() const;
  int32_t StableCount() const;
  std::chrono::milliseconds WaitLimit() const { return waitLimit_; }
  void SetWaitLimit(std::chrono::milliseconds Limit) { waitLimit_ = Limit; }

 private:
  mutable TRecursiveTimedLock arrayLock_;
  std::vector<std::unique_ptr<TRecursiveTimedLock>> elementLocks_;
  int32_t count_ = 0;
  std::atomic<int32_t> stableCount_{0};  // changed under arrayLock_ only
  bool done_ = false;
  std::chrono::milliseconds waitLimit_ = DefaultWaitLimit;
};

// Atomic increment and decrement of a counter shared between threads;
// return the new value.
int32_t NxInterlockedIncrement(int32_t& Counter);
int32_t NxInterlockedDecrement(int32_t& Counter);
