// The EINTR rule of the platform wrappers, in one place: a call interrupted by
// a signal is retried; close() is never retried and never goes through here.
#pragma once

#include <cerrno>

namespace posix {

// Calls Call until it answers anything but -1 with EINTR; returns 0 on
// success or the errno of the failure.
template <typename F>
int RetryEintr(F Call) {
  for (;;) {
    if (Call() == 0) return 0;
    const int Err = errno;
    if (Err != EINTR) return Err;
  }
}

}  // namespace posix
