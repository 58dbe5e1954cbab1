// The auto-reset event, the counted event and the thread with its own stack
// size.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/CountedEvent.h"
#include "platform/Event.h"
#include "platform/Thread.h"

namespace {

TEST(AutoResetEvent, OneSetReleasesOneWait) {
  TAutoResetEvent Event;
  EXPECT_FALSE(Event.WaitFor(0));
  Event.Set();
  Event.Set();  // not counted: still one wake-up
  EXPECT_TRUE(Event.WaitFor(0));
  EXPECT_FALSE(Event.WaitFor(20));
  Event.Set();
  Event.Reset();
  EXPECT_FALSE(Event.WaitFor(0));

  std::atomic<bool> Woken{false};
  std::thread Waiter([&] {
    Event.Wait();
    Woken = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(Woken.load());
  Event.Set();
  Waiter.join();
  EXPECT_TRUE(Woken.load());
  EXPECT_FALSE(Event.WaitFor(0));
}

// A waiter that wants several signals sleeps through the ones before the
// last, and two waiters with different targets each wake at their own.
TEST(CountedEvent, WaitersWakeAtTheSignalThatPassesTheirCount) {
  TCountedEvent Event;
  const uint64_t Seen = Event.Generation();
  EXPECT_FALSE(Event.WaitPast(Seen, 0));
  Event.Set();
  EXPECT_TRUE(Event.WaitPast(Seen, 0));  // given before the wait: counted
  EXPECT_FALSE(Event.WaitPast(Seen + 1, 20));

  std::atomic<int32_t> Near{0}, Far{0};
  std::thread NearWaiter([&] { Near = Event.WaitPast(Seen + 2, 10000) ? 1 : -1; });
  std::thread FarWaiter([&] { Far = Event.WaitPast(Seen + 4, 10000) ? 1 : -1; });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  Event.Set();  // 2 signals: neither target passed
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(Near.load(), 0);
  Event.Set();  // 3: the near waiter's
  NearWaiter.join();
  EXPECT_EQ(Near.load(), 1);
  EXPECT_EQ(Far.load(), 0);
  Event.Set();
  Event.Set();  // 5: the far waiter's
  FarWaiter.join();
  EXPECT_EQ(Far.load(), 1);
  EXPECT_EQ(Event.Generation(), Seen + 5);

  // The auto-reset use after all this: one signal, one true.
  EXPECT_TRUE(Event.WaitFor(0));
  EXPECT_FALSE(Event.WaitFor(0));
  Event.Set();
  EXPECT_TRUE(Event.WaitFor(0));
}

TEST(StackThread, RunsWithItsStackSizeAndPriority) {
  TStackThread Thread;
  size_t Stack = 0;
  int32_t SeenTid = 0;
  std::atomic<bool> Go{false};
  ASSERT_EQ(Thread.Start(
                [&] {
                  pthread_attr_t Attr;
                  if (pthread_getattr_np(pthread_self(), &Attr) == 0) {
                    (void)pthread_attr_getstacksize(&Attr, &Stack);
                    pthread_attr_destroy(&Attr);
                  }
                  SeenTid = static_cast<int32_t>(::syscall(SYS_gettid));
                  while (!Go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                },
                1024000),
            0);
  EXPECT_TRUE(Thread.Joinable());
  EXPECT_NE(Thread.Start([] {}, 1024000), 0);  // one body per thread
  const int32_t Tid = Thread.ThreadId();
  EXPECT_GT(Tid, 0);
  // Lowering the priority is always allowed; raising it back is refused to
  // an ordinary user and then ignored. Both are relative to the niceness the
  // tests were started with (a run under "nice" starts above 0).
  errno = 0;
  const int Started = ::getpriority(PRIO_PROCESS, 0);
  const int Lower = std::min(Started + 5, 19);
  EXPECT_TRUE(Thread.SetNiceValue(Lower));
  errno = 0;
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(Tid)), Lower);
  EXPECT_TRUE(Thread.SetNiceValue(Started));
  Go = true;
  Thread.Join();
  EXPECT_FALSE(Thread.Joinable());
  EXPECT_EQ(SeenTid, Tid);
  EXPECT_GE(Stack, 1024000u);
  EXPECT_FALSE(Thread.SetNiceValue(1));
}

}  // namespace

namespace {

// Signals from several threads while the waiter keeps asking for the next
// few: no signal that passes a waiter's count is missed (each wait ends by
// the signal, long before its time-out), and the count is exact.
TEST(CountedEvent, NoWakeUpIsLostAmongManySetters) {
  TCountedEvent Event;
  constexpr int kSetters = 4, kEach = 5000;
  std::atomic<bool> Go{false};
  std::vector<std::thread> Setters;
  for (int I = 0; I < kSetters; ++I)
    Setters.emplace_back([&] {
      while (!Go.load()) std::this_thread::yield();
      for (int K = 0; K < kEach; ++K) {
        Event.Set();
        if (K % 64 == 0) std::this_thread::yield();
      }
    });
  int TimedOut = 0;
  Go = true;
  for (uint64_t Seen = 0; Seen < kSetters * kEach;) {
    const uint64_t Want = std::min<uint64_t>(Seen + 3, kSetters * kEach - 1);
    if (!Event.WaitPast(Want, 20000)) ++TimedOut;
    Seen = Event.Generation();
  }
  for (std::thread& T : Setters) T.join();
  EXPECT_EQ(TimedOut, 0);
  EXPECT_EQ(Event.Generation(), static_cast<uint64_t>(kSetters * kEach));
}

}  // namespace

// The count follows the calling thread's affinity mask: a thread held to one
// processor may use one, whatever the machine has.
TEST(UsableProcessorCount, FollowsTheThreadsAffinity) {
  cpu_set_t Own;
  CPU_ZERO(&Own);
  ASSERT_EQ(::sched_getaffinity(0, sizeof Own, &Own), 0);
  EXPECT_EQ(UsableProcessorCount(), CPU_COUNT(&Own));
  int First = 0;
  while (!CPU_ISSET(First, &Own)) ++First;
  int32_t Held = 0;
  std::thread T([&] {
    cpu_set_t One;
    CPU_ZERO(&One);
    CPU_SET(First, &One);
    if (::pthread_setaffinity_np(::pthread_self(), sizeof One, &One) == 0) Held = UsableProcessorCount();
  });
  T.join();
  EXPECT_EQ(Held, 1);
  EXPECT_EQ(UsableProcessorCount(), CPU_COUNT(&Own)) << "the other thread's mask is its own";
}
