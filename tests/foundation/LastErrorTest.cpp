// The per-thread last error and the errno mapping.
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "foundation/NxUtils.h"

TEST(LastError, IsPerThreadAndStartsAtZero) {
  SetLastError(183);
  int64_t Seen = -1;
  std::thread([&] {
    Seen = GetLastError();
    SetLastError(5);
  }).join();
  EXPECT_EQ(Seen, 0);
  EXPECT_EQ(GetLastError(), 183);
  EXPECT_EQ(UnixErrorToWindowsError(ENOENT), 2);
  EXPECT_EQ(UnixErrorToWindowsError(ENOMSG), 5);  // not in the table
}
