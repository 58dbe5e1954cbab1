// Element lock array: protocol errors, resizing, waiting for holders (and
// giving up after the limit), and the interlocked counters.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>
#include <vector>

#include "foundation/NxUtils_elementlock.h"

namespace {

std::string MessageOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const std::exception& E) {
    return E.what();
  }
  return "(no throw)";
}

void Resize(TElementLockArray& A, int32_t N) {
  A.LockForResize();
  A.SetCountAndUnlock(N);
}

TEST(ElementLockArray, ProtocolErrorsComeBeforeAnyLock) {
  TElementLockArray A;
  Resize(A, 3);
  EXPECT_EQ(MessageOf([&] { A.EnterElementLock(0); }), "Must call EnterArrayStable first.");
  A.EnterArrayStable();
  EXPECT_EQ(MessageOf([&] { A.EnterElementLock(-1); }), "EnterElementLock invalid idx:-1/2");
  EXPECT_EQ(MessageOf([&] { A.EnterElementLock(3); }), "EnterElementLock invalid idx:3/2");
  EXPECT_THROW(A.EnterElementLock(3), EElementLockError);
  A.LeaveArrayStable();
  EXPECT_THROW(A.LeaveArrayStable(), EElementLockError);
  EXPECT_EQ(A.StableCount(), 0);
}

TEST(ElementLockArray, ResizeKeepsTheLocksThatRemain) {
  TElementLockArray A;
  Resize(A, 5);
  EXPECT_EQ(A.Count(), 5);
  // The same count changes nothing but still lets the array lock go: another
  // thread can take it at once.
  Resize(A, 5);
  EXPECT_EQ(std::async(std::launch::async, [&] { Resize(A, 5); return true; }).get(), true);
  Resize(A, 2);
  EXPECT_EQ(A.Count(), 2);
  A.EnterArrayStable();
  EXPECT_THROW(A.EnterElementLock(2), EElementLockError);
  A.EnterElementLock(1);
  A.LeaveElementLock(1);
  A.LeaveArrayStable();
  Resize(A, 5);
  // The three new ones are unlocked: another thread takes them at once.
  A.EnterArrayStable();
  EXPECT_TRUE(std::async(std::launch::async, [&] {
                for (int I = 2; I < 5; ++I) {
                  A.EnterElementLock(I);
                  A.LeaveElementLock(I);
                }
                return true;
              }).get());
  A.LeaveArrayStable();
}

TEST(ElementLockArray, ResizeWaitsForTheLastHolder) {
  TElementLockArray A;
  Resize(A, 2);
  A.EnterArrayStable();
  std::atomic<bool> Resized{false};
  std::thread Resizer([&] {
    Resize(A, 4);
    Resized = true;
  });
  // While this thread stays stable the resize cannot happen; the element
  // locks keep working meanwhile.
  A.EnterElementLock(0);
  A.EnterElementLock(0);  // recursive for the owning thread
  A.LeaveElementLock(0);
  A.LeaveElementLock(0);
  EXPECT_FALSE(Resized);
  EXPECT_EQ(A.Count(), 2);
  A.LeaveArrayStable();
  Resizer.join();
  EXPECT_TRUE(Resized);
  EXPECT_EQ(A.Count(), 4);
}

TEST(ElementLockArray, GivesUpAfterTheWaitLimitAndSaysSo) {
  TElementLockArray A;
  A.SetWaitLimit(std::chrono::milliseconds(50));
  Resize(A, 2);
  A.EnterArrayStable();
  // A holder that never leaves: the resize gives up instead of waiting for ever.
  const std::string Msg = std::async(std::launch::async, [&] { return MessageOf([&] { A.LockForResize(); }); }).get();
  EXPECT_EQ(Msg, "LockForResize gave up after 50 ms: 1 holder(s) keep the array stable");
  EXPECT_THROW(A.LockForResize(), EElementLockTimeout);  // also for a thread waiting for itself

  // An element held by another thread.
  std::promise<void> Held, Release;
  std::thread Holder([&] {
    A.EnterArrayStable();
    A.EnterElementLock(1);
    Held.set_value();
    Release.get_future().wait();
    A.LeaveElementLock(1);
    A.LeaveArrayStable();
  });
  Held.get_future().wait();
  EXPECT_EQ(MessageOf([&] { A.EnterElementLock(1); }), "EnterElementLock gave up after 50 ms waiting for element 1");
  A.EnterElementLock(0);  // other elements stay free
  A.LeaveElementLock(0);
  Release.set_value();
  Holder.join();
  A.EnterElementLock(1);
  A.LeaveElementLock(1);
  A.LeaveArrayStable();
  // Expected failures: reported by their message alone.
  EXPECT_TRUE((std::is_base_of_v<SoftException, EElementLockTimeout>));
}

TEST(ElementLockArray, ManyThreadsChangeEntriesWhileTheListGrows) {
  TElementLockArray A;
  std::vector<int> List(4, 0);
  Resize(A, 4);
  std::atomic<bool> Stop{false};
  std::vector<std::thread> Workers;
  for (int T = 0; T < 4; ++T) {
    Workers.emplace_back([&] {
      while (!Stop) {
        A.EnterArrayStable();
        for (int I = 0; I < A.Count(); ++I) {
          A.EnterElementLock(I);
          ++List[static_cast<size_t>(I)];
          A.LeaveElementLock(I);
        }
        A.LeaveArrayStable();
        std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  for (int N = 5; N <= 12; ++N) {
    A.LockForResize();
    List.resize(static_cast<size_t>(N), 0);
    A.SetCountAndUnlock(N);
  }
  Stop = true;
  for (auto& W : Workers) W.join();
  EXPECT_EQ(A.Count(), 12);
}

TEST(Interlocked, CountsFromManyThreads) {
  int32_t Counter = 0;
  std::vector<std::thread> Threads;
  for (int T = 0; T < 8; ++T)
    Threads.emplace_back([&] {
      for (int I = 0; I < 10000; ++I) {
        NxInterlockedIncrement(Counter);
        NxInterlockedIncrement(Counter);
        NxInterlockedDecrement(Counter);
      }
    });
  for (auto& T : Threads) T.join();
  EXPECT_EQ(Counter, 80000);
  EXPECT_EQ(NxInterlockedIncrement(Counter), 80001);
  EXPECT_EQ(NxInterlockedDecrement(Counter), 80000);
}

}  // namespace
