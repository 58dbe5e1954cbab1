// The executable with a database folder it may not write: a two-way run
// (which keeps its database there) fails at once with 51, naming the folder,
// instead of waiting and trying again. Run by root, the program runs as
// "nobody", for whom the folder is read-only.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "foundation/NxSqlIniFiles.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;

TEST(DatabaseFolderRunTest, AReadOnlyDatabaseFolderFailsTheRunAtOnceAndNamesIt) {
  const bool Root = ::geteuid() == 0;
  const passwd* Nobody = ::getpwnam("nobody");
  if (Root && Nobody == nullptr) GTEST_SKIP() << "no user \"nobody\" to run as";
  testsupport::ScopedTempDir Temp;
  ::chmod(Temp.Path().c_str(), 0755);
  for (const char* Sub : {"home", "tmp", "config", "left", "right", "logs"}) {
    ::mkdir(Temp.Sub(Sub).c_str(), 0777);
    ::chmod(Temp.Sub(Sub).c_str(), 0777);
  }
  ::mkdir(Temp.Sub("runtime").c_str(), 0700);
  if (Root && ::chown(Temp.Sub("runtime").c_str(), Nobody->pw_uid, Nobody->pw_gid) != 0) GTEST_SKIP();
  const std::string Db = Temp.Sub("db");
  ::mkdir(Db.c_str(), 0555);
  ::chmod(Db.c_str(), 0555);
  testsupport::WriteFile(Temp.Sub("left/a.txt"), "a");
  ::chmod(Temp.Sub("left/a.txt").c_str(), 0666);
  const std::vector<std::string> Env = {"HOME=" + Temp.Sub("home"), "TMPDIR=" + Temp.Sub("tmp"),
                                        "XDG_CONFIG_HOME=" + Temp.Sub("config"), "PATH=/usr/bin:/bin",
                                        "QT_QPA_PLATFORM=offscreen", "CORVELLE_OFFSCREEN_IS_DISPLAY=1", "XDG_RUNTIME_DIR=" + Temp.Sub("runtime"),
                                        "CORVELLE_RUNTIME_DIR=" + Temp.Sub("runtime")};
  const std::string Cfg = Temp.Sub("config/s.cfg");
  TRun R = RunProgram({"ADD", "/NEWNAME=TwoWay", "/LEFT=" + Temp.Sub("left") + "/", "/RIGHT=" + Temp.Sub("right") + "/",
                       "/MODE=LODESTATE", "/LeftToRight", "/RightToLeft", "/INI=" + Cfg},
                      Env, Temp.Path(), nullptr, Root);
  ASSERT_EQ(R.Status, 0) << R.Err;
  {
    TNxSQLIniFile Store(Utf8ToWide(Cfg));
    Store.WriteString("Main", "DatabasePath", Db);
  }
  const auto RunOnce = [&] {
    const auto Start = std::chrono::steady_clock::now();
    const TRun Done =
        RunProgram({"/RUNX=TwoWay", "/S", "/LOGPATH=" + Temp.Sub("logs"), "/INI=" + Cfg}, Env, Temp.Path(), nullptr, Root);
    const auto Took = std::chrono::steady_clock::now() - Start;
    const std::string Log = Done.Err + TakeRunLogs(Temp.Sub("logs"));
    EXPECT_EQ(Done.Status, 51) << Log;
    EXPECT_NE(Log.find(Db), std::string::npos) << "the folder is not named: " << Log;
    // The program's start and end under the sanitizers are most of this.
    EXPECT_LT(Took, std::chrono::seconds(15)) << Log;
  };
  // No database yet: it cannot be made.
  RunOnce();
  EXPECT_FALSE(Exists(Temp.Sub("right/a.txt"))) << "the run went on without its database";
  // A database made by an earlier run, in a folder that became read-only:
  // it cannot be written (nor its journal made) beside it.
  ::chmod(Db.c_str(), 0777);
  R = RunProgram({"/RUNX=TwoWay", "/S", "/INI=" + Cfg}, Env, Temp.Path(), nullptr, Root);
  ASSERT_EQ(R.Status, 0) << R.Err;
  ASSERT_TRUE(Exists(Temp.Sub("right/a.txt")));
  testsupport::WriteFile(Temp.Sub("left/b.txt"), "b");
  ::chmod(Temp.Sub("left/b.txt").c_str(), 0666);
  ::chmod(Db.c_str(), 0555);
  RunOnce();
  EXPECT_FALSE(Exists(Temp.Sub("right/b.txt"))) << "the run went on without its database";
}

}  // namespace
