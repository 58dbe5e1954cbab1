// A joinable thread with a stack size of the caller's choosing (pthread), for
// work whose recursion is deeper than the default stack allows.
#pragma once

#include <cstddef>
#include <functional>

// One started body. Join waits for it; the destructor joins a thread that
// was started and not yet joined. Move is not offered: the object stays where
// the thread was started from. One thread starts and joins an object.
class TStackThread {
 public:
  TStackThread() = default;
  ~TStackThread();
  TStackThread(const TStackThread&) = delete;
  TStackThread& operator=(const TStackThread&) = delete;

  // Starts Body on a new thread with StackBytes of stack (raised to the
  // system's minimum). 0 on success, else the errno of the start; Body is
  // not run then. Only one start per object.
  [[nodiscard]] int Start(std::size_t StackBytes, std::function<void()> Body);
  // Waits until the body has returned; nothing when not started or joined.
  void Join();
  bool Started() const { return started_; }

 private:
  static void* Trampoline(void* Self);
  std::function<void()> body_;
  unsigned long handle_ = 0;
  bool started_ = false;
};
