// The calling thread's cancel flag: waits on the outside world (the socket
// layer's) end once the flag of the innermost scope is set.
#pragma once

#include <atomic>
#include <cstdint>

// While a scope lives, Requested() on its thread answers whether *Flag is
// non-zero, or the process is ending (RequestProcessCancel) and the scope
// watches a flag at all. A null flag watches nothing, not even the end of
// the process. Scopes nest (the innermost counts);
// a scope belongs to the thread that made it. Another thread only sets the
// flag.
class TThreadCancelScope {
 public:
  explicit TThreadCancelScope(const std::atomic<int32_t>* Flag);
  ~TThreadCancelScope();
  TThreadCancelScope(const TThreadCancelScope&) = delete;
  TThreadCancelScope& operator=(const TThreadCancelScope&) = delete;
  // The calling thread's flag (null when no scope lives).
  static const std::atomic<int32_t>* Current();
  // True when the calling thread's flag is set.
  static bool Requested();
  // The process is asked to end: every scope with a flag counts as
  // cancelled from now on. Safe to call from a signal handler.
  static void RequestProcessCancel();

 private:
  const std::atomic<int32_t>* previous_;
};
