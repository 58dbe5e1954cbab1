// A right side listed by a remote listing service, through the program: an
// Exact Mirror profile stored with "ADD" with RightRemoteListing runs with
// "/RUNX=" while the test service answers in the right folder. A good answer
// (in parts) is used; an empty or cut-off one fails the run without a
// deletion; hostile names in the answer are skipped and logged. The same
// exchange runs with the right side on a loopback FTP server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/NxSqlIniFiles.h"
#include "tests/engine/prepare/RemoteListingService.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/remote/FtpServers.h"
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

namespace {

const std::string kFtpSecret = "L1stPw";

// The same exchange with the right side on an FTP server: the request is
// uploaded into the side's folder on the server and the answer downloaded
// from there, while the service answers in the server's folder.
class FtpRemoteListingRunTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    ftptest::PyOptions O;
    O.User = "u";
    O.Password = kFtpSecret;
    for (const char* Sub : {"ftp", "left", "left/sub", "logs"}) ::mkdir(Temp.Sub(Sub).c_str(), 0755);
    Server = std::make_unique<ftptest::PyFtpd>(Temp.Sub("ftp"), O);
    ASSERT_TRUE(Server->Ok());
    ::mkdir(Base().c_str(), 0755);
    WriteFile(Temp.Sub("left/a.txt"), "alpha");
    WriteFile(Temp.Sub("left/sub/b.txt"), "beta");
    WriteFile(Base() + "/extra.txt", "extra");
    const std::string Url = "ftp://u:" + kFtpSecret + "@127.0.0.1:" + std::to_string(Server->Port()) + "/base";
    ASSERT_EQ(Run({"ADD", "/NEWNAME=FtpListed", "/LEFT=" + Temp.Sub("left") + "/", "/RIGHT=" + Url, "/MODE=EXACTMIRROR",
                   "/LeftToRight", "/RightRemoteListing", "/UnattendedDeleteFiles", "/UnattendedDeleteMaxPercent=100",
                   "/RetryFileList=No"})
                  .Status,
              0);
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("Main", "UnattendedDeleteAllIsOK_IfDelPercIs100", "YES");
    Store.WriteString("Main", "GlobalSettings", "64");
  }
  std::string Base() const { return Server->Root() + "/base"; }
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  TRun Run(std::vector<std::string> Args) {
    Args.push_back("/INI=" + Cfg());
    return RunProgram(Args, Env(), Temp.Path());
  }
  std::pair<int, std::string> RunOnce() {
    const TRun R = Run({"/RUNX=FtpListed", "/S", "/LOGPATH=" + Temp.Sub("logs")});
    std::string Text = R.Err;
    for (const std::string& Name : SortedEntries(Temp.Sub("logs"))) {
      Text += ReadFile(Temp.Sub("logs/" + Name));
      ::unlink(Temp.Sub("logs/" + Name).c_str());
    }
    return {R.Status, Text};
  }
  std::unique_ptr<ftptest::PyFtpd> Server;
};

}  // namespace

TEST_F(FtpRemoteListingRunTest, TheServicesListingOnTheServerDrivesTheRun) {
  Service S(Base(), {"--list", Base(), "--split", "1", "--once"});
  const auto [Status, Log] = RunOnce();
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_EQ(ReadFile(Base() + "/a.txt"), "alpha") << Log;
  EXPECT_EQ(ReadFile(Base() + "/sub/b.txt"), "beta") << Log;
  EXPECT_FALSE(Exists(Base() + "/extra.txt")) << Log;
  EXPECT_NE(Log.find("Sending remote listing request to"), std::string::npos) << Log;
  EXPECT_NE(Log.find("Remote listing part received: Tarv.listing.$$$."), std::string::npos) << Log;
  EXPECT_EQ(Log.find(kFtpSecret), std::string::npos) << "the password stays out of the log";
  EXPECT_EQ(SortedEntries(Base()), (std::vector<std::string>{"a.txt", "sub/", "sub/b.txt"}));
}

// A cut-off answer fails the run without a deletion; hostile names are
// skipped with a log line and nothing outside the side is touched.
TEST_F(FtpRemoteListingRunTest, BadAnswersAreRefusedOrSkipped) {
  struct Case {
    const char* Mode;
    bool Fails;
    const char* Logged;
  } Cases[] = {{"truncated", true, "Remote listing ends without its end line"},
               {"hostile", false, "an unsafe name"}};
  WriteFile(Temp.Sub("ftp/x"), "outside");
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Mode);
    Service S(Base(), {"--list", Base(), "--mode", C.Mode, "--once"});
    const auto [Status, Log] = RunOnce();
    EXPECT_EQ(Status != 0, C.Fails) << Log;
    EXPECT_NE(Log.find(C.Logged), std::string::npos) << Log;
    EXPECT_EQ(ReadFile(Temp.Sub("ftp/x")), "outside");
    if (C.Fails) {
      EXPECT_EQ(ReadFile(Base() + "/extra.txt"), "extra");
      EXPECT_FALSE(Exists(Base() + "/a.txt"));
    } else {
      EXPECT_EQ(ReadFile(Base() + "/a.txt"), "alpha");
    }
  }
}
