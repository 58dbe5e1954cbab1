// The program option "RemoveFromFileNames" through the program: a profile
// stored with ADD runs with "/RUNX=" while the settings file lists " (1)";
// right-side files named with the text pair with the left names without it
// and are updated, kept or deleted under the names they have on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <string>
#include <vector>

#include "foundation/NxSqlIniFiles.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

void WriteAt(const std::string& Path, const std::string& Text, time_t T) {
  WriteFile(Path, Text);
  struct utimbuf U {T, T};
  ASSERT_EQ(::utime(Path.c_str(), &U), 0) << Path;
}

class RemoveFromNamesRunTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    for (const char* Sub : {"left", "right", "logs"}) ::mkdir(Temp.Sub(Sub).c_str(), 0755);
  }
  void Add(const std::vector<std::string>& Mode) {
    std::vector<std::string> Args = {"ADD", "/NEWNAME=Texts", "/LEFT=" + Temp.Sub("left") + "/",
                                     "/RIGHT=" + Temp.Sub("right") + "/"};
    Args.insert(Args.end(), Mode.begin(), Mode.end());
    ASSERT_EQ(Run(Args).Status, 0);
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("Main", "RemoveFromFileNames", "\" (1)\"");
    Store.WriteString("Main", "UnattendedDeleteAllIsOK_IfDelPercIs100", "YES");
  }
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  TRun Run(std::vector<std::string> Args) {
    Args.push_back("/INI=" + Cfg());
    return RunProgram(Args, Env(), Temp.Path());
  }
  std::pair<int, std::string> RunOnce() {
    const TRun R = Run({"/RUNX=Texts", "/S", "/LOGPATH=" + Temp.Sub("logs")});
    std::string Text = R.Err;
    for (const std::string& Name : SortedEntries(Temp.Sub("logs"))) {
      Text += ReadFile(Temp.Sub("logs/" + Name));
      ::unlink(Temp.Sub("logs/" + Name).c_str());
    }
    return {R.Status, Text};
  }
};

}  // namespace

// Exact Mirror: a newer left file replaces the right file of the text's name,
// an equal pair is left alone, a right file without a left partner goes; no
// file of the shortened name appears on the right, and a second run finds
// nothing to do.
TEST_F(RemoveFromNamesRunTest, AMirrorUpdatesAndDeletesRightFilesUnderTheirNamesOnDisk) {
  WriteAt(Temp.Sub("left/report.txt"), "new report", 1700000000);
  WriteAt(Temp.Sub("right/report (1).txt"), "old", 1600000000);
  WriteAt(Temp.Sub("left/same.txt"), "same", 1600000000);
  WriteAt(Temp.Sub("right/same (1).txt"), "same", 1600000000);
  WriteAt(Temp.Sub("right/gone (1).txt"), "gone", 1600000000);
  Add({"/MODE=EXACTMIRROR", "/LeftToRight", "/UnattendedDeleteFiles", "/UnattendedDeleteMaxPercent=100"});
  {
    const auto [Status, Log] = RunOnce();
    EXPECT_EQ(Status, 0) << Log;
    EXPECT_EQ(ReadFile(Temp.Sub("right/report (1).txt")), "new report") << Log;
    EXPECT_EQ(SortedEntries(Temp.Sub("right")), (std::vector<std::string>{"report (1).txt", "same (1).txt"})) << Log;
  }
  const auto [Status, Log] = RunOnce();
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_EQ(Log.find("L->R"), std::string::npos) << Log;
  EXPECT_EQ(Log.find("DELETE"), std::string::npos) << Log;
  EXPECT_EQ(SortedEntries(Temp.Sub("right")), (std::vector<std::string>{"report (1).txt", "same (1).txt"}));
}

// Both ways: a newer right file of the text's name reaches the left under
// the shortened name.
TEST_F(RemoveFromNamesRunTest, BothWaysARightFileReachesTheLeftUnderTheShortName) {
  WriteAt(Temp.Sub("left/plan.txt"), "old plan", 1600000000);
  WriteAt(Temp.Sub("right/plan (1).txt"), "new plan", 1700000000);
  WriteAt(Temp.Sub("right/note (1).txt"), "note", 1700000000);
  Add({"/MODE=STANDARD", "/LeftToRight", "/RightToLeft"});
  const auto [Status, Log] = RunOnce();
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_EQ(ReadFile(Temp.Sub("left/plan.txt")), "new plan") << Log;
  EXPECT_EQ(ReadFile(Temp.Sub("left/note.txt")), "note") << Log;
  EXPECT_EQ(SortedEntries(Temp.Sub("left")), (std::vector<std::string>{"note.txt", "plan.txt"})) << Log;
  EXPECT_EQ(SortedEntries(Temp.Sub("right")), (std::vector<std::string>{"note (1).txt", "plan (1).txt"})) << Log;
}
