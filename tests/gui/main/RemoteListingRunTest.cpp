// A right side listed by a remote listing service, through the program: an
// Exact Mirror profile stored with "ADD" with RightRemoteListing runs with
// "/RUNX=" while the test service answers in the right folder. A good answer
// (in parts) is used; an empty or cut-off one fails the run without a
// deletion; hostile names in the answer are skipped and logged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "foundation/NxSqlIniFiles.h"
#include "tests/engine/prepare/RemoteListingService.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using listingservice::Service;
using testsupport::ReadFile;
using testsupport::WriteFile;

class RemoteListingRunTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    for (const char* Sub : {"left", "left/sub", "right", "logs"}) ::mkdir(Temp.Sub(Sub).c_str(), 0755);
    WriteFile(Temp.Sub("left/a.txt"), "alpha");
    WriteFile(Temp.Sub("left/sub/b.txt"), "beta");
    WriteFile(Temp.Sub("right/extra.txt"), "extra");
    WriteFile(Temp.Sub("x"), "outside");
    ASSERT_EQ(Run({"ADD", "/NEWNAME=Listed", "/LEFT=" + Temp.Sub("left") + "/", "/RIGHT=" + Temp.Sub("right") + "/",
                   "/MODE=EXACTMIRROR", "/LeftToRight", "/RightRemoteListing", "/UnattendedDeleteFiles",
                   "/UnattendedDeleteMaxPercent=100", "/RetryFileList=No"})
                  .Status,
              0);
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("Main", "UnattendedDeleteAllIsOK_IfDelPercIs100", "YES");
    // "Avoid direct folder scans if a remote listing fails".
    Store.WriteString("Main", "GlobalSettings", "64");
  }
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  TRun Run(std::vector<std::string> Args) {
    Args.push_back("/INI=" + Cfg());
    return RunProgram(Args, Env(), Temp.Path());
  }
  std::pair<int, std::string> RunOnce() {
    const TRun R = Run({"/RUNX=Listed", "/S", "/LOGPATH=" + Temp.Sub("logs")});
    std::string Text = R.Err;
    for (const std::string& Name : SortedEntries(Temp.Sub("logs"))) {
      Text += ReadFile(Temp.Sub("logs/" + Name));
      ::unlink(Temp.Sub("logs/" + Name).c_str());
    }
    return {R.Status, Text};
  }
};

}  // namespace

TEST_F(RemoteListingRunTest, TheServicesListingInPartsDrivesTheRun) {
  Service S(Temp.Sub("right"), {"--split", "1", "--once"});
  const auto [Status, Log] = RunOnce();
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_EQ(ReadFile(Temp.Sub("right/a.txt")), "alpha");
  EXPECT_EQ(ReadFile(Temp.Sub("right/sub/b.txt")), "beta");
  EXPECT_FALSE(Exists(Temp.Sub("right/extra.txt"))) << Log;
  EXPECT_NE(Log.find("Sending remote listing request to"), std::string::npos) << Log;
  EXPECT_NE(Log.find("Remote listing part received: Tarv.listing.$$$."), std::string::npos) << Log;
  // Nothing of the exchange stays in the folder.
  EXPECT_EQ(SortedEntries(Temp.Sub("right")), (std::vector<std::string>{"a.txt", "sub/", "sub/b.txt"}));
}

TEST_F(RemoteListingRunTest, BadAnswersFailTheRunAndDeleteNothing) {
  struct Case {
    const char* Mode;
    const char* Logged;
  } Cases[] = {{"empty", "Remote listing not received"}, {"truncated", "Remote listing ends without its end line"}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Mode);
    Service S(Temp.Sub("right"), {"--mode", C.Mode, "--once"});
    const auto [Status, Log] = RunOnce();
    EXPECT_NE(Status, 0) << Log;
    EXPECT_NE(Log.find(C.Logged), std::string::npos) << Log;
    EXPECT_EQ(ReadFile(Temp.Sub("right/extra.txt")), "extra");
  }
}

TEST_F(RemoteListingRunTest, HostileNamesAreSkippedAndLogged) {
  Service S(Temp.Sub("right"), {"--mode", "hostile", "--once"});
  const auto [Status, Log] = RunOnce();
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_NE(Log.find("an unsafe name"), std::string::npos) << Log;
  EXPECT_EQ(ReadFile(Temp.Sub("x")), "outside");
  EXPECT_EQ(ReadFile(Temp.Sub("right/a.txt")), "alpha");
}
