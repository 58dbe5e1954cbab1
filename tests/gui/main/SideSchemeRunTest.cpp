// A side is what its path says, through the executable as a user runs it:
// the URL's scheme stores the protocol kind, port and TLS mode (ADD), an
// unknown scheme is refused, a relative side means the folder the command
// was given in, a side whose settings disagree with its URL is refused by
// the run, and a folder the server could not open is a failed listing that
// deletes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "host/TarvProfile.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/remote/FtpServers.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

const std::string kSecret = "TopSecret77";

class SideSchemeRunTest : public ProgramTest {
 protected:
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  TRun Run(std::vector<std::string> Args, const std::string& Cwd = {}) {
    Args.push_back("/INI=" + Cfg());
    return RunProgram(Args, Env(), Cwd.empty() ? Temp.Path() : Cwd);
  }
  std::unique_ptr<tProfile> Stored(const std::string& Name) { return StoredProfile(Cfg(), Name); }
  // Runs Name with /S; the status and its run logs with the error output.
  std::pair<int, std::string> RunProfile(const std::string& Name, const std::string& Cwd = {}) {
    ::mkdir(Temp.Sub("logs").c_str(), 0755);
    const TRun R = Run({"/RUNX=" + Name, "/S", "/LOGPATH=" + Temp.Sub("logs")}, Cwd);
    std::string Text = R.Err + R.Out;
    for (const std::string& Log : SortedEntries(Temp.Sub("logs"))) {
      Text += ReadFile(Temp.Sub("logs/" + Log));
      ::unlink(Temp.Sub("logs/" + Log).c_str());
    }
    return {R.Status, Text};
  }
};

TEST_F(SideSchemeRunTest, TheSchemeStoresKindPortAndTls) {
  ::mkdir(Temp.Sub("left").c_str(), 0755);
  struct Case {
    std::string Scheme;
    int32_t Kind, Port, Security;
    std::string StoredScheme;
    std::string Settings;  // the user's own settings, when given
  };
  const std::string ImplicitFtps = "/RightFTPSettings=YNNN/0/0/0/0/1/990/0/0/0/0/,:/1/0/0/0/0/0/:/N";
  for (const Case& C : std::vector<Case>{{"ftp", 0, 21, 0, "ftp", ""},
                                         {"ftps", 0, 21, 2, "ftp", ""},
                                         {"FTPS", 0, 990, 1, "ftp", ImplicitFtps},
                                         {"sftp", 3, 22, 0, "sftp", ""},
                                         {"http", 4, 80, 0, "http", ""},
                                         {"https", 4, 443, 1, "https", ""},
                                         {"s3", 6, 443, 1, "s3", ""},
                                         {"az", 9, 443, 1, "az", ""},
                                         {"gdocs", 8, 443, 0, "gdocs", ""},
                                         {"rsync", 14, 873, 0, "rsync", ""}}) {
    SCOPED_TRACE(C.Scheme + " " + C.Settings);
    const std::string Name = "P" + C.Scheme + (C.Settings.empty() ? "" : "x");
    std::vector<std::string> Args = {"ADD", "/NEWNAME=" + Name, "/LEFT=" + Temp.Sub("left") + "/",
                                     "/RIGHT=" + C.Scheme + "://alice:" + kSecret + "@127.0.0.1/base", "/LeftToRight"};
    if (!C.Settings.empty()) Args.push_back(C.Settings);
    const TRun R = Run(Args);
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ((R.Err + R.Out).find(kSecret), std::string::npos);
    const std::unique_ptr<tProfile> P = Stored(Name);
    ASSERT_NE(P, nullptr);
    EXPECT_EQ(P->RightFTPSettings.Protocol, C.Kind);
    EXPECT_EQ(P->RightFTPSettings.Port, C.Port);
    EXPECT_EQ(P->RightFTPSettings.SecurityMode, C.Security);
    EXPECT_EQ(WideToUtf8(P->RightPath).rfind(C.StoredScheme + "://", 0), 0u) << WideToUtf8(P->RightPath);
  }
}

TEST_F(SideSchemeRunTest, AnUnknownSchemeIsRefusedAndNeverShowsItsPassword) {
  const TRun R = Run({"ADD", "/NEWNAME=Foo", "/LEFT=" + Temp.Path() + "/", "/RIGHT=foo://alice:" + kSecret + "@h/x",
                      "/LeftToRight"});
  EXPECT_EQ(R.Status, 2);
  EXPECT_NE(R.Err.find("Unknown protocol \"foo://\""), std::string::npos) << R.Err;
  EXPECT_EQ((R.Err + R.Out).find(kSecret), std::string::npos) << R.Err;
  EXPECT_EQ(Stored("Foo"), nullptr);
}

TEST_F(SideSchemeRunTest, SettingsThatDisagreeWithTheUrlAreRefusedBeforeConnecting) {
  ::mkdir(Temp.Sub("left").c_str(), 0755);
  WriteFile(Temp.Sub("left/a.txt"), "a");
  ftptest::PyOptions O;
  O.User = "alice";
  O.Password = kSecret;
  ::mkdir(Temp.Sub("ftp").c_str(), 0755);
  ftptest::PyFtpd Server(Temp.Sub("ftp"), O);
  ASSERT_TRUE(Server.Ok());
  // https:// with the settings of a plain FTP side on the FTP server's port.
  const std::string Url = "https://alice:" + kSecret + "@127.0.0.1:" + std::to_string(Server.Port()) + "/";
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Mixed", "/LEFT=" + Temp.Sub("left") + "/", "/RIGHT=" + Url, "/LeftToRight",
                 "/RightFTPSettings=YNNN/0/0/0/0/0/21/0/0/0/0/,:/0/0/0/0/0/0/:/N"})
                .Status,
            0);
  const auto [Status, Log] = RunProfile("Mixed");
  EXPECT_EQ(Status, 51) << Log;
  EXPECT_NE(Log.find("the side's URL says https but its settings say FTP"), std::string::npos) << Log;
  EXPECT_EQ(Log.find(kSecret), std::string::npos);
  EXPECT_EQ(ReadFile(Temp.Sub("ftp/pyftpd-protocol.log")).find("USER"), std::string::npos);
  EXPECT_FALSE(Exists(Server.Root() + "/a.txt"));
}

TEST_F(SideSchemeRunTest, ARelativeSideMeansTheFolderTheCommandWasGivenIn) {
  for (const char* F : {"first", "second", "left"}) ::mkdir(Temp.Sub(F).c_str(), 0755);
  WriteFile(Temp.Sub("left/a.txt"), "alpha");
  WriteFile(Temp.Sub("second/keep.txt"), "unrelated");
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Rel", "/LEFT=" + Temp.Sub("left") + "/", "/RIGHT=out/", "/MODE=EXACTMIRROR",
                 "/LeftToRight", "/UnattendedDeleteFiles", "/UnattendedDeleteMaxPercent=100"},
                Temp.Sub("first"))
                .Status,
            0);
  const std::unique_ptr<tProfile> P = Stored("Rel");
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(WideToUtf8(P->RightPath), Temp.Sub("first") + "/out/");
  const auto [Status, Log] = RunProfile("Rel", Temp.Sub("second"));
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_EQ(ReadFile(Temp.Sub("first/out/a.txt")), "alpha");
  EXPECT_EQ(SortedEntries(Temp.Sub("second")), std::vector<std::string>{"keep.txt"});

  // A relative side stored by an older version is refused, not resolved
  // against the folder the run starts in.
  P->Name = u"Old";
  P->RightPath = u"out/";
  {
    TNxSQLIniFile File(Utf8ToWide(Cfg()));
    MainSettingsStore = &File;
    ThreadSettingsStore = &File;
    P->SaveToReg();
    File.UpdateFile();
    ThreadSettingsStore = nullptr;
    MainSettingsStore = nullptr;
  }
  const auto [OldStatus, OldLog] = RunProfile("Old", Temp.Sub("second"));
  EXPECT_EQ(OldStatus, 51) << OldLog;
  EXPECT_NE(OldLog.find("is relative"), std::string::npos) << OldLog;
  EXPECT_EQ(SortedEntries(Temp.Sub("second")), std::vector<std::string>{"keep.txt"});
}

// A server folder that could not be opened ("226 ... (but failed to open
// directory)", as vsftpd answers) is a failed listing: neither an Exact
// Mirror from the server nor a two-way run with deletions deletes what the
// other side holds of it.
TEST_F(SideSchemeRunTest, AFolderTheServerCouldNotOpenDeletesNothing) {
  ftptest::PyOptions O;
  O.User = "u";
  O.Password = kSecret;
  O.VsftpdUnreadable = true;
  ::mkdir(Temp.Sub("ftp").c_str(), 0755);
  ftptest::PyFtpd Server(Temp.Sub("ftp"), O);
  ASSERT_TRUE(Server.Ok());
  const std::string Base = Server.Root() + "/base", Locked = Base + "/locked";
  for (const std::string& F : {Base, Locked, Temp.Sub("down"), Temp.Sub("down/locked"), Temp.Sub("two")})
    ::mkdir(F.c_str(), 0755);
  WriteFile(Base + "/top.txt", "top");
  WriteFile(Locked + "/in.txt", "in");
  WriteFile(Temp.Sub("down/locked/mine.txt"), "mine");
  const std::string Url = "ftp://u:" + kSecret + "@127.0.0.1:" + std::to_string(Server.Port()) + "/base";
  const auto Add = [&](const std::string& Name, const std::string& Local, std::vector<std::string> Settings) {
    std::vector<std::string> Args = {"ADD", "/NEWNAME=" + Name, "/LEFT=" + Local + "/", "/RIGHT=" + Url,
                                     "UnattendedDeleteFiles", "/UnattendedDeleteMaxPercent=100"};
    Args.insert(Args.end(), Settings.begin(), Settings.end());
    const TRun R = Run(Args);
    ASSERT_EQ(R.Status, 0) << R.Err;
  };
  const auto ExpectRefused = [&](const std::string& Name) {
    const auto [Status, Log] = RunProfile(Name);
    EXPECT_EQ(Status, 51) << Log;
    EXPECT_NE(Log.find("FAILED PATHS"), std::string::npos) << Log;
    EXPECT_NE(Log.find("locked"), std::string::npos) << Log;
    EXPECT_EQ(Log.find(kSecret), std::string::npos);
  };
  Add("Two", Temp.Sub("two"), {"/MODE=LODESTATE", "LeftToRight", "RightToLeft"});
  {
    const auto [Status, Log] = RunProfile("Two");
    ASSERT_EQ(Status, 0) << Log;
    ASSERT_EQ(ReadFile(Temp.Sub("two/locked/in.txt")), "in");
  }
  ::chmod(Locked.c_str(), 0);
  SCOPED_TRACE("mirror from the server");
  Add("Down", Temp.Sub("down"), {"/MODE=EXACTMIRROR", "RightToLeft"});
  ExpectRefused("Down");
  EXPECT_EQ(ReadFile(Temp.Sub("down/locked/mine.txt")), "mine");
  SCOPED_TRACE("two-way after the folder became unreadable");
  ExpectRefused("Two");
  EXPECT_EQ(ReadFile(Temp.Sub("two/locked/in.txt")), "in");
  ::chmod(Locked.c_str(), 0755);
  EXPECT_EQ(ReadFile(Locked + "/in.txt"), "in");
}

}  // namespace
