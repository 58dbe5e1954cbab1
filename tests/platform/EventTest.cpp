// The auto-reset event and the thread with its own stack size.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/Event.h"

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
  // an ordinary user and then ignored.
  EXPECT_TRUE(Thread.SetNiceValue(5));
  errno = 0;
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(Tid)), 5);
  EXPECT_TRUE(Thread.SetNiceValue(0));
  Go = true;
  Thread.Join();
  EXPECT_FALSE(Thread.Joinable());
  EXPECT_EQ(SeenTid, Tid);
  EXPECT_GE(Stack, 1024000u);
  EXPECT_FALSE(Thread.SetNiceValue(1));
}

}  // namespace
