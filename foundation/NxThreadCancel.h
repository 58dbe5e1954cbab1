// The calling thread's cancel flag and overall deadline: waits on the
// outside world (the socket layer's) end once the flag of the innermost
// scope is set, or once the thread's deadline has passed.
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

// The calling thread's overall deadline for a phase of waits on one server
// (a side's connection, a listing with its attempts): while a scope lives,
// Passed() on its thread answers whether the deadline has passed, and the
// socket layer fails every wait of the thread with a time-out from then on.
// Data that moves puts it off (Moved: a second for each kPhaseRate bytes),
// so a long listing that flows is not cut, while a server that says nothing
// or trickles is. Scopes nest; an inner scope can only bring the deadline
// nearer. LimitMs <= 0 sets none. A scope belongs to the thread that made it.
class TThreadDeadlineScope {
 public:
  explicit TThreadDeadlineScope(int64_t LimitMs);
  ~TThreadDeadlineScope();
  TThreadDeadlineScope(const TThreadDeadlineScope&) = delete;
  TThreadDeadlineScope& operator=(const TThreadDeadlineScope&) = delete;
  // True when the calling thread's deadline has passed.
  static bool Passed();
  // Milliseconds until the calling thread's deadline (-1: none; 0: passed).
  static int64_t RemainingMs();
  // Bytes the calling thread's sockets sent or received.
  static void Moved(int64_t Bytes);
  static constexpr int64_t kPhaseRate = 4096;  // bytes per second

 private:
  int64_t previous_;
  int64_t previousMoved_;
};
