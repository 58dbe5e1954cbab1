// The errno to Windows-style code table.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/WinErrors.h"

TEST(ErrnoToWinError, NamedRowsAndUnknown) {
  struct Case {
    int Errno;
    int64_t Code;
  };
  for (const Case& C : {Case{0, 0}, Case{ENOENT, 2}, Case{ENOTDIR, 3}, Case{EACCES, 5}, Case{EPERM, 5},
                        Case{EBADF, 6}, Case{EXDEV, 17}, Case{EBUSY, 32}, Case{EINVAL, 87},
                        Case{ENOSPC, 112}, Case{EEXIST, 183}}) {
    SCOPED_TRACE(C.Errno);
    bool Known = false;
    EXPECT_EQ(ErrnoToWinError(C.Errno, &Known), C.Code);
    EXPECT_TRUE(Known);
  }
  bool Known = true;
  EXPECT_EQ(ErrnoToWinError(ENOMSG, &Known), 5);
  EXPECT_FALSE(Known);
}

// Network and FUSE file systems fail with these; read as 5 they would pass
// for "locked" or "exists" with the callers.
TEST(ErrnoToWinError, NetworkAndFuseFailuresAreNoAccessDenied) {
  struct Case {
    int Errno;
    int64_t Code;
  };
  for (const Case& C : {Case{ESTALE, 59}, Case{EIO, 1117}, Case{EOVERFLOW, 1117}, Case{ENXIO, 55},
                        Case{ECONNRESET, 59}, Case{ETIMEDOUT, 1460}, Case{EHOSTUNREACH, 59},
                        Case{ENOTCONN, 59}, Case{ENETUNREACH, 59}, Case{ECONNREFUSED, 59}}) {
    SCOPED_TRACE(C.Errno);
    bool Known = false;
    EXPECT_EQ(ErrnoToWinError(C.Errno, &Known), C.Code);
    EXPECT_TRUE(Known);
  }
}
