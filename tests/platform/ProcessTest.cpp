// Program start through an argument vector, executable test and thread ids.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/Process.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitUntil.h"

namespace {

// Folders every user may search, for the tests of a name found nowhere.
constexpr const char* kSearchablePath = "/usr/bin:/bin";

// Waits until Path exists (the started program runs on its own).
bool AppearsWithin(const std::string& Path, std::chrono::seconds Limit) {
  struct stat St;
  return testsupport::WaitUntil([&] { return ::lstat(Path.c_str(), &St) == 0; }, Limit);
}

}  // namespace

TEST(SpawnDetached, ArgumentsReachTheProgramUnchanged) {
  testsupport::ScopedTempDir Dir;
  testsupport::WriteFile(Dir.Sub("src"), "data");
  // A shell would expand $HOME, split at the blank and end the command at ";".
  const std::string Target = Dir.Sub("a b $HOME; 'q' \"d\"");
  int Pid = 0;
  ASSERT_EQ(SpawnDetached({"cp", Dir.Sub("src"), Target}, &Pid), 0);
  EXPECT_GT(Pid, 0);
  ASSERT_TRUE(AppearsWithin(Target, std::chrono::seconds(20)));
}

TEST(SpawnDetached, StartFailures) {
  testsupport::ScopedTempDir Dir;
  EXPECT_EQ(SpawnDetached({}), EINVAL);
  {
    // A PATH folder that the user may not search makes a name found nowhere
    // "permission denied" (EACCES), as execvp has it; the test's own PATH
    // makes "not found" independent of the caller's.
    testsupport::ScopedEnv Path("PATH", kSearchablePath);
    EXPECT_EQ(SpawnDetached({"corvelle-no-such-program-xyz"}), ENOENT);
  }
  testsupport::WriteFile(Dir.Sub("plain"), "#!/bin/sh\n");
  EXPECT_EQ(SpawnDetached({Dir.Sub("plain")}), EACCES);
}

TEST(IsExecutableFile, OnlyExecutableRegularFiles) {
  testsupport::ScopedTempDir Dir;
  testsupport::WriteFile(Dir.Sub("plain"), "x");
  testsupport::WriteFile(Dir.Sub("tool"), "#!/bin/sh\n");
  ASSERT_EQ(::chmod(Dir.Sub("tool").c_str(), 0755), 0);
  EXPECT_TRUE(IsExecutableFile(Dir.Sub("tool")));
  EXPECT_FALSE(IsExecutableFile(Dir.Sub("plain")));
  EXPECT_FALSE(IsExecutableFile(Dir.Path()));  // a folder has x bits but is no program
  EXPECT_FALSE(IsExecutableFile(Dir.Sub("missing")));
  EXPECT_FALSE(IsExecutableFile(""));
}

TEST(CurrentThreadId, DiffersBetweenThreads) {
  const int32_t Mine = CurrentThreadId();
  EXPECT_EQ(Mine, CurrentThreadId());
  EXPECT_EQ(Mine, static_cast<int32_t>(::getpid()));  // the test's main thread
  int32_t Other = 0;
  std::thread([&Other] { Other = CurrentThreadId(); }).join();
  EXPECT_NE(Other, 0);
  EXPECT_NE(Other, Mine);
}

TEST(ChildProcess, WaitsReapsAndReportsTheStatus) {
  struct Case {
    std::vector<std::string> Argv;
    int Status;
  };
  for (const Case& C :
       std::vector<Case>{{{"true"}, 0}, {{"sh", "-c", "exit 7"}, 7}, {{"sh", "-c", "kill -KILL $$"}, 137}}) {
    SCOPED_TRACE(C.Argv.back());
    ChildProcess Child;
    ASSERT_EQ(Child.Start(C.Argv), 0);
    EXPECT_TRUE(Child.Running());
    ASSERT_TRUE(Child.Wait(20000));
    EXPECT_EQ(Child.ExitStatus(), C.Status);
    EXPECT_FALSE(Child.Running());
    EXPECT_TRUE(Child.Wait(0)) << "an ended child stays ended";
    EXPECT_EQ(::kill(Child.Pid(), 0), -1) << "reaped, no zombie left";
  }
  ChildProcess None;
  EXPECT_FALSE(None.Wait(0));
  testsupport::ScopedEnv Path("PATH", kSearchablePath);  // see SpawnDetached.StartFailures
  EXPECT_EQ(None.Start({"corvelle-no-such-program-xyz"}), ENOENT);
  EXPECT_FALSE(None.Running());
}

TEST(ChildProcess, TimeOutSignalAndDetach) {
  ChildProcess Child;
  ASSERT_EQ(Child.Start({"sleep", "30"}), 0);
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Child.Wait(50));
  EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(50));
  EXPECT_TRUE(Child.Running());
  EXPECT_EQ(Child.Signal(SIGTERM), 0);
  ASSERT_TRUE(Child.Wait(20000));
  EXPECT_EQ(Child.ExitStatus(), 128 + SIGTERM);
  EXPECT_EQ(Child.Signal(SIGTERM), ESRCH);

  // A detached child runs on and is reaped in the background.
  testsupport::ScopedTempDir Dir;
  ChildProcess Detached;
  ASSERT_EQ(Detached.Start({"sh", "-c", "sleep 0.2; touch \"$0\"", Dir.Sub("done")}), 0);
  const pid_t Pid = Detached.Pid();
  Detached.Detach();
  EXPECT_EQ(Detached.Pid(), 0);
  ASSERT_TRUE(AppearsWithin(Dir.Sub("done"), std::chrono::seconds(20)));
  EXPECT_TRUE(testsupport::WaitUntil([&] { return ::kill(Pid, 0) != 0; }, std::chrono::seconds(20)))
      << "no zombie left";
}

TEST(ChildProcess, AddedVariablesReachTheProgramAndReplaceInherited) {
  testsupport::ScopedTempDir Dir;
  const std::string Out = Dir.Path() + "/env.txt";
  ::setenv("CORVELLE_TEST_OLD", "old", 1);
  ChildProcess Child;
  ASSERT_EQ(Child.Start({"/bin/sh", "-c", "printf '%s|%s|%s' \"$CORVELLE_TEST_OLD\" \"$CORVELLE_A\" \"$HOME\" > \"$1\"",
                         "sh", Out},
                        {"CORVELLE_TEST_OLD=new", "CORVELLE_A=a;b $(x)"}),
            0);
  ASSERT_TRUE(Child.Wait(10000));
  EXPECT_EQ(Child.ExitStatus(), 0);
  ::unsetenv("CORVELLE_TEST_OLD");
  EXPECT_EQ(testsupport::ReadFile(Out), std::string("new|a;b $(x)|") + ::getenv("HOME"));
}
