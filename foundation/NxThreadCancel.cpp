// TThreadCancelScope and TThreadDeadlineScope: one thread-local pointer and
// one thread-local deadline, restored as scopes end.
#include "foundation/NxThreadCancel.h"

#include <algorithm>
#include <chrono>

namespace {

thread_local const std::atomic<int32_t>* tCancelFlag = nullptr;
// The steady clock's milliseconds at the deadline; 0: none. tMoved: the
// bytes moved since the innermost scope began.
thread_local int64_t tDeadline = 0;
thread_local int64_t tMoved = 0;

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

namespace {

int64_t EffectiveDeadline() { return tDeadline == 0 ? 0 : tDeadline + tMoved * 1000 / TThreadDeadlineScope::kPhaseRate; }

}  // namespace

TThreadDeadlineScope::TThreadDeadlineScope(int64_t LimitMs) : previous_(tDeadline), previousMoved_(tMoved) {
  if (LimitMs <= 0) return;
  const int64_t At = SteadyMs() + LimitMs;
  const int64_t Outer = EffectiveDeadline();
  tDeadline = Outer == 0 ? At : std::min(Outer, At);
  tMoved = 0;
}

TThreadDeadlineScope::~TThreadDeadlineScope() {
  const int64_t Inner = tMoved;
  tDeadline = previous_;
  tMoved = previousMoved_ + (tDeadline == 0 ? 0 : Inner);
}

bool TThreadDeadlineScope::Passed() { return tDeadline != 0 && SteadyMs() >= EffectiveDeadline(); }

int64_t TThreadDeadlineScope::RemainingMs() {
  if (tDeadline == 0) return -1;
  return std::max<int64_t>(0, EffectiveDeadline() - SteadyMs());
}

void TThreadDeadlineScope::Moved(int64_t Bytes) {
  if (tDeadline != 0 && Bytes > 0) tMoved += Bytes;
}
