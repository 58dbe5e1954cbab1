// TThreadCancelScope: one thread-local pointer, restored as scopes end.
#include "foundation/NxThreadCancel.h"

namespace {

thread_local const std::atomic<int32_t>* tCancelFlag = nullptr;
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
