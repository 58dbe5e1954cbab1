// The plain main loop: calls from workers, rethrown errors and timers.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/MainThread.h"

using namespace std::chrono_literals;

TEST(PlainMainLoop, SendFromWorkersRunsOnMainThreadOneAtATime) {
  PlainMainLoop Loop;
  // Counts the calls running at this moment; two overlapping calls would push MaxInside to 2.
  std::atomic<int> Inside{0};
  std::atomic<int> MaxInside{0};
  int Total = 0;  // touched only on the main thread
  std::vector<std::thread> Workers;
  for (int I = 0; I < 8; ++I) {
    Workers.emplace_back([&] {
      Loop.Send([&] {
        EXPECT_TRUE(Loop.IsMainThread());
        MaxInside = std::max(MaxInside.load(), ++Inside);
        ++Total;
        --Inside;
      });
      EXPECT_FALSE(Loop.IsMainThread());
    });
  }
  while (Total < 8) Loop.ProcessPending(50ms);
  // Joining comes after the pumping: each worker waits in Send until this thread has run its call,
  // so joining first would deadlock.
  for (auto& W : Workers) W.join();
  EXPECT_EQ(MaxInside.load(), 1);
}

TEST(PlainMainLoop, SendRethrowsAndRunsDirectlyOnMainThread) {
  PlainMainLoop Loop;
  bool Ran = false;
  // Nothing pumps the loop here, so a Send that queued its call and waited would hang.
  Loop.Send([&] { Ran = true; });
  EXPECT_TRUE(Ran);
  std::thread Worker([&] {
    // The call throws on the main thread, inside Run, and the error comes out of Send on the
    // worker.
    EXPECT_THROW(Loop.Send([] { throw std::runtime_error("boom"); }), std::runtime_error);
    Loop.Quit();
  });
  Loop.Run();
  Worker.join();
}

TEST(PlainMainLoop, OneShotAndRepeatingTimers) {
  PlainMainLoop Loop;
  int OneShot = 0;
  int Repeats = 0;
  Loop.StartTimer(5ms, false, [&] { ++OneShot; });
  // Declared before the timer starts so that the callback can stop its own timer through the
  // reference.
  TimerId Rep = 0;
  Rep = Loop.StartTimer(2ms, true, [&] {
    if (++Repeats == 3) {
      Loop.StopTimer(Rep);
      Loop.Quit();
    }
  });
  Loop.Run();
  EXPECT_EQ(Repeats, 3);
  while (OneShot == 0) Loop.ProcessPending(20ms);
  // Gives a one-shot timer that wrongly repeats time to fire again.
  Loop.ProcessPending(20ms);
  EXPECT_EQ(OneShot, 1);
}

TEST(PlainMainLoop, ProcessPendingReturnsWhileWorkKeepsComing) {
  PlainMainLoop Loop;
  int Reposts = 0;
  std::function<void()> Again = [&] {
    ++Reposts;
    Loop.Post(Again);  // always something queued again
  };
  Loop.Post(Again);
  int Slow = 0;
  const TimerId Id = Loop.StartTimer(1ms, true, [&] {
    ++Slow;
    std::this_thread::sleep_for(3ms);  // due again before it returns
  });
  std::this_thread::sleep_for(2ms);
  // One posted call plus one timer firing; what they make due meanwhile waits for the next pass.
  EXPECT_EQ(Loop.ProcessPending(), 2);
  EXPECT_EQ(Reposts, 1);
  EXPECT_EQ(Slow, 1);
  EXPECT_EQ(Loop.ProcessPending(), 2);
  EXPECT_EQ(Reposts, 2);
  Loop.StopTimer(Id);
  // With the timer stopped, only the reposted call is left, so Slow stays at 2.
  EXPECT_EQ(Loop.ProcessPending(), 1);
  EXPECT_EQ(Slow, 2);
}
