// The element lock array under contention, for the ThreadSanitizer build:
// element holders, length readers and a resizer at once. Counters changed
// only under an element lock must add up, and ThreadSanitizer must follow
// every lock and unlock.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/NxUtils_elementlock.h"

namespace {

TEST(ElementLockThreads, HoldersAndAResizerKeepTheirCountsAndEveryUnlockIsSeen) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  TElementLockArray Locks;
  Locks.LockForResize();
  Locks.SetCountAndUnlock(2);
  int64_t Counts[2] = {0, 0};  // each guarded by its element lock
  std::vector<std::thread> Threads;
  for (int T = 0; T < kThreads; ++T)
    Threads.emplace_back([&, T] {
      for (int R = 0; R < kRounds; ++R) {
        const int Idx = (T + R) % 2;
        Locks.EnterArrayStable();
        Locks.EnterElementLock(Idx);
        Locks.EnterElementLock(Idx);  // recursive
        ++Counts[Idx];
        Locks.LeaveElementLock(Idx);
        Locks.LeaveElementLock(Idx);
        Locks.LeaveArrayStable();
      }
    });
  std::thread Resizer([&] {
    for (int R = 0; R < 200; ++R) {
      Locks.LockForResize();
      Locks.SetCountAndUnlock(2);
    }
  });
  for (std::thread& T : Threads) T.join();
  Resizer.join();
  EXPECT_EQ(Counts[0] + Counts[1], int64_t{kThreads} * kRounds);
  EXPECT_EQ(Locks.StableCount(), 0);
}

}  // namespace
