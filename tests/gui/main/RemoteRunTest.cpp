// The executable run against a loopback FTP server as a user would: an
// Exact Mirror profile from a local folder to ftp://user:password@host:port/
// base, stored with "ADD" and run with "/RUNX=" and "/S"; the server's extras
// removed on disk, a second run with nothing to do, and a wrong password.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NxSqlIniFiles.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/remote/FtpServers.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

const std::string kSecret = "Secr3tPw";

// Writes Content with a modification time of whole minutes two days ago.
class RemoteRunTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    ftptest::PyOptions O;
    O.User = "u";
    O.Password = kSecret;
    ::mkdir(Temp.Sub("ftp").c_str(), 0755);
    Server = std::make_unique<ftptest::PyFtpd>(Temp.Sub("ftp"), O);
    ASSERT_TRUE(Server->Ok());
    When = (std::time(nullptr) - 2 * 86400) / 60 * 60;
    for (const std::string& Folder : {Temp.Sub("left"), Temp.Sub("left/sub"), Base(), Base() + "/sub",
                                      Base() + "/extra", Base() + "/extra/deep", Temp.Sub("logs")})
      ::mkdir(Folder.c_str(), 0755);
    for (const std::string& Side : {Temp.Sub("left"), Base()}) {
      WriteDated(Side + "/a.txt", "alpha\n", When);
      WriteDated(Side + "/sub/b.txt", std::string(5000, 'b'), When);
    }
    // The extras; one name holds a reply code.
    WriteDated(Base() + "/x550.txt", "x", When);
    WriteDated(Base() + "/sub/z.txt", "z", When);
    WriteDated(Base() + "/extra/deep/y.txt", "y", When);
  }
  std::string Base() const { return Server->Root() + "/base"; }
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  std::string Url(const std::string& Password) const {
    return "ftp://u:" + Password + "@127.0.0.1:" + std::to_string(Server->Port()) + "/base";
  }
  TRun Run(std::vector<std::string> Args) {
    Args.push_back("/INI=" + Cfg());
    return RunProgram(Args, Env(), Temp.Path());
  }
  // The text of the newest run log, then removes the logs.
  std::string TakeLog() {
    std::string Text;
    for (const std::string& Name : SortedEntries(Temp.Sub("logs"))) {
      Text += ReadFile(Temp.Sub("logs/" + Name));
      ::unlink(Temp.Sub("logs/" + Name).c_str());
    }
    return Text;
  }

  std::unique_ptr<ftptest::PyFtpd> Server;
  time_t When = 0;
};

TEST_F(RemoteRunTest, ExactMirrorRemovesTheServersExtrasAndASecondRunDoesNothing) {
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Mirror", "/LEFT=" + Temp.Sub("left") + "/", "/RIGHT=" + Url(kSecret),
                 "/MODE=EXACTMIRROR", "/LeftToRight", "/UnattendedDeleteFiles", "/UnattendedDeleteMaxPercent=100"})
                .Status,
            0);
  {
    // The equal pairs are not counted beside the deletions yet, so every
    // deletion looks like "all files" to the run's safety check.
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("Main", "UnattendedDeleteAllIsOK_IfDelPercIs100", "YES");
  }
  TRun R = Run({"/RUNX=Mirror", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  std::string Log = TakeLog();
  EXPECT_EQ(R.Status, 0) << R.Err << Log;
  EXPECT_EQ(SortedEntries(Base()), (std::vector<std::string>{"a.txt", "sub/", "sub/b.txt"})) << Log;
  // The equal files were left alone.
  EXPECT_EQ(ReadFile(Base() + "/a.txt"), "alpha\n");
  EXPECT_EQ(ModTime(Base() + "/a.txt"), When);
  EXPECT_EQ(ModTime(Base() + "/sub/b.txt"), When);
  for (const char* Line : {"x550.txt", "sub/z.txt", "extra/deep/y.txt"})
    EXPECT_NE(Log.find(std::string("base/") + Line), std::string::npos) << Line << "\n" << Log;
  EXPECT_NE(Log.find("DELETE FOLDER ftp://127.0.0.1:" + std::to_string(Server->Port()) + "/base/extra/deep"),
            std::string::npos)
      << Log;
  EXPECT_EQ(Log.find(kSecret), std::string::npos);

  R = Run({"/RUNX=Mirror", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  Log = TakeLog();
  EXPECT_EQ(R.Status, 0) << R.Err << Log;
  EXPECT_NE(Log.find("Nothing to be done"), std::string::npos) << Log;
  EXPECT_EQ(SortedEntries(Base()), (std::vector<std::string>{"a.txt", "sub/", "sub/b.txt"}));
}

TEST_F(RemoteRunTest, AWrongPasswordEndsWith51AndIsWrittenNowhere) {
  const std::string Wrong = "Wr0ngPassw0rd";
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Wrong", "/LEFT=" + Temp.Sub("left") + "/", "/RIGHT=" + Url(Wrong),
                 "/MODE=EXACTMIRROR", "/LeftToRight", "/UnattendedDeleteFiles", "/RetryFileList=No"})
                .Status,
            0);
  const TRun R = Run({"/RUNX=Wrong", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  const std::string Log = TakeLog();
  EXPECT_EQ(R.Status, 51) << R.Err << Log;
  EXPECT_NE(Log.find("Cannot access ftp://u@127.0.0.1:" + std::to_string(Server->Port()) + "/base"), std::string::npos)
      << Log;
  EXPECT_EQ(Log.find(Wrong), std::string::npos) << Log;
  EXPECT_EQ(R.Err.find(Wrong), std::string::npos) << R.Err;
  // Nothing was touched on the server, and no file but the stored profile
  // holds the password.
  EXPECT_EQ(SortedEntries(Base()).size(), 8u);
  for (const std::string& Name : SortedEntries(Temp.Path())) {
    if (Name.back() == '/' || Name.rfind("settings.cfg", 0) == 0 || Name.rfind("ftp/", 0) == 0) continue;
    EXPECT_EQ(ReadFile(Temp.Sub(Name)).find(Wrong), std::string::npos) << Name;
  }
}

}  // namespace
