// A cached destination through the program: a left-to-right profile stored
// with ADD with CacheDestination runs with "/RUNX=" twice; between the runs
// the right folder is changed behind the program's back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/NxSqlIniFiles.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

void SetTime(const std::string& Path, time_t T) {
  struct utimbuf U {T, T};
  ASSERT_EQ(::utime(Path.c_str(), &U), 0) << Path;
}

class CachedDestinationRunTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    for (const char* Sub : {"left", "left/sub", "right", "logs"}) ::mkdir(Temp.Sub(Sub).c_str(), 0755);
    WriteFile(Temp.Sub("left/a.txt"), "alpha");
    WriteFile(Temp.Sub("left/sub/b.txt"), "beta");
    SetTime(Temp.Sub("left/a.txt"), 1700000000);
    SetTime(Temp.Sub("left/sub/b.txt"), 1700000000);
  }
  void Add(const std::string& Name, const std::vector<std::string>& Extra) {
    Profile = Name;
    std::vector<std::string> Args = {"ADD", "/NEWNAME=" + Name, "/LEFT=" + Temp.Sub("left") + "/",
                                     "/RIGHT=" + Temp.Sub("right") + "/", "/LeftToRight", "/CacheDestination=Yes"};
    Args.insert(Args.end(), Extra.begin(), Extra.end());
    ASSERT_EQ(Run(Args).Status, 0);
  }
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  TRun Run(std::vector<std::string> Args) {
    Args.push_back("/INI=" + Cfg());
    return RunProgram(Args, Env(), Temp.Path());
  }
  std::pair<int, std::string> RunOnce() {
    const TRun R = Run({"/RUNX=" + Profile, "/S", "/LOGPATH=" + Temp.Sub("logs")});
    std::string Text = R.Err;
    for (const std::string& Name : SortedEntries(Temp.Sub("logs"))) {
      Text += ReadFile(Temp.Sub("logs/" + Name));
      ::unlink(Temp.Sub("logs/" + Name).c_str());
    }
    return {R.Status, Text};
  }
  std::string Profile;
};

}  // namespace

// With the double-check of cache holes, a folder whose cached listing shows
// something to copy is listed again for real: a file removed from the right
// behind the program's back is copied again.
TEST_F(CachedDestinationRunTest, AChangedCachedFolderIsListedAgain) {
  Add("Checked", {"/DoubleCheckCacheHoles=Yes"});
  {
    const auto [Status, Log] = RunOnce();
    ASSERT_EQ(Status, 0) << Log;
  }
  ASSERT_EQ(ReadFile(Temp.Sub("right/a.txt")), "alpha");
  std::remove(Temp.Sub("right/a.txt").c_str());
  WriteFile(Temp.Sub("left/c.txt"), "gamma");
  const auto [Status, Log] = RunOnce();
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_EQ(ReadFile(Temp.Sub("right/c.txt")), "gamma") << Log;
  EXPECT_EQ(ReadFile(Temp.Sub("right/a.txt")), "alpha") << Log;
}
