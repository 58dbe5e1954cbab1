// TAutoResetEvent: the small event of the run and its copier threads (set,
// reset, wait, wait with a time-out), and TStackThread: a joinable thread with
// a chosen stack size and a settable scheduling priority.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include <pthread.h>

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

// A joinable thread with its own stack size. Start runs Body on the new
// thread; Join waits for it. The owner must Join before it is destroyed
// (the destructor joins when the owner did not). Used by one owning thread;
// ThreadId may be read by any thread once Start returned.
class TStackThread {
 public:
  TStackThread() = default;
  TStackThread(const TStackThread&) = delete;
  TStackThread& operator=(const TStackThread&) = delete;
  ~TStackThread();

  // Starts Body on a thread with StackSize bytes of stack (raised to the
  // system minimum when smaller). 0 when it runs, else the errno of the
  // failure (nothing started; a second Start answers EBUSY).
  [[nodiscard]] int Start(std::function<void()> Body, size_t StackSize);
  // Waits for the thread to end; nothing when none runs or it was joined.
  void Join();
  bool Joinable() const { return started_; }
  // The kernel's id of the thread (0 until it has started running).
  int32_t ThreadId() const;
  // Sets the thread's nice value (-20 .. 19). A refused raise (EPERM/EACCES
  // for an ordinary user) is ignored: the thread keeps its priority. False
  // when there is no thread or the kernel refused for another reason.
  bool SetNiceValue(int32_t Nice);

 private:
  static void* Trampoline(void* Self);
  pthread_t thread_{};
  bool started_ = false;
  std::function<void()> body_;
  std::mutex idMutex_;
  std::condition_variable idCond_;
  int32_t tid_ = 0;
};
