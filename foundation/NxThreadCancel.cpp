// TThreadCancelScope and TThreadDeadlineScope: one thread-local pointer and
// one thread-local deadline, restored as scopes end.
#include "foundation/NxThreadCancel.h"

#include <algorithm>
#include <chrono>

namespace {

thread_local const std::atomic<int32_t>* tCancelFlag = nullptr;
// The steady clock's milliseconds at the deadline; 0: none.
thread_local int64_t tDeadline = 0;

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
// Lock-free, so that a signal handler may set it.
std::atomic<bool> gProcessCancel{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

TThreadCancelScope::TThreadCancelScope(const std::atomic<int32_t>* Flag) : previous_(tCancelFlag) {
  tCancelFlag = Flag;
}

TThreadCancelScope::~TThreadCancelScope() { tCancelFlag = previous_; }

const std::atomic<int32_t>* TThreadCancelScope::Current() { return tCancelFlag; }

bool TThreadCancelScope::Requested() {
  return tCancelFlag != nullptr && (tCancelFlag->load() != 0 || gProcessCancel.load());
}

void TThreadCancelScope::RequestProcessCancel() { gProcessCancel.store(true); }

TThreadDeadlineScope::TThreadDeadlineScope(int64_t LimitMs) : previous_(tDeadline) {
  if (LimitMs <= 0) return;
  const int64_t At = SteadyMs() + LimitMs;
  tDeadline = tDeadline == 0 ? At : std::min(tDeadline, At);
}

TThreadDeadlineScope::~TThreadDeadlineScope() { tDeadline = previous_; }

bool TThreadDeadlineScope::Passed() { return tDeadline != 0 && SteadyMs() >= tDeadline; }

int64_t TThreadDeadlineScope::RemainingMs() {
  if (tDeadline == 0) return -1;
  return std::max<int64_t>(0, tDeadline - SteadyMs());
}
