// TStackThread: a joinable thread with a chosen stack size (for work whose
// recursion is deeper than the default stack allows) and a settable
// scheduling priority, over pthreads; and the count of processors a thread
// may run on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include <pthread.h>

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
  std::atomic<bool> started_{false};
  std::function<void()> body_;
  std::mutex idMutex_;
  std::condition_variable idCond_;
  int32_t tid_ = 0;
};

// How many processors the calling thread may run on (its affinity mask, as
// taskset or a container sets it), at least 1; the processors online when
// the mask cannot be read.
int32_t UsableProcessorCount();
