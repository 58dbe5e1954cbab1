// The desktop services on Linux: codes, the refused AppleScript, pkexec for
// administrator rights (a stand-in pkexec on the test's PATH), the volume
// tools on mount-table fixtures, AFP URL matching and the switch checks.
#include "foundation/MacServices.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "foundation/NxUtils_volumes.h"
#include "foundation/ProgramSwitches.h"
#include "foundation/UserIO.h"
#include "platform/NxPipes.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(MacServices, CodesAndAppleScript) {
  EXPECT_EQ(FourCharCodeToStr(FourCharCodeFromChars("sevs")), "sevs");
  EXPECT_EQ(FourCharCodeToStr(0x61626F75u), "abou");
  std::string Message;
  EXPECT_EQ(RunAppleScript("tell application \"Finder\" to activate", &Message), -50);
  EXPECT_EQ(Message, "AppleScript and Apple events are not available on Linux");
}

class Administrator : public ::testing::Test {
 protected:
  void SetUp() override { SetUserPresenter(&Presenter); }
  void TearDown() override {
    SetUserPresenter(nullptr);
    SetAdministratorTool("");
  }
  // A stand-in pkexec that records its arguments and ends with Status.
  std::string FakePkexec(int Status) {
    const std::string Path = Dir.Sub("pkexec");
    testsupport::WriteFile(Path, "#!/bin/sh\nprintf '%s|' \"$@\" >> '" + Dir.Sub("calls") + "'\necho >> '" +
                                     Dir.Sub("calls") + "'\nexit " + std::to_string(Status) + "\n");
    ::chmod(Path.c_str(), 0755);
    return Path;
  }
  RecordingPresenter Presenter;
  testsupport::ScopedTempDir Dir;
};

TEST_F(Administrator, EachToolRunsThroughPkexecWithItsArgument) {
  SetAdministratorTool(FakePkexec(0));
  EXPECT_TRUE(RunAsAdministrator("/usr/bin/tool1", "a b; rm -rf x", "/usr/bin/tool2", "", "", ""));
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("calls")), "/usr/bin/tool1|a b; rm -rf x|\n/usr/bin/tool2|\n");
  EXPECT_TRUE(Presenter.Messages.empty());
}

TEST_F(Administrator, FailuresAreReportedAsTheyCame) {
  struct Case {
    int Status;
    std::vector<std::string> Messages;
  };
  for (const Case& C : std::vector<Case>{{126, {}},  // dismissed: nothing shown
                                         {127, {"Cannot execute /usr/bin/tool1"}},
                                         {3, {"Authorization Problem (Error 3)"}}}) {
    SCOPED_TRACE(C.Status);
    Presenter.Messages.clear();
    ::unlink(Dir.Sub("calls").c_str());
    SetAdministratorTool(FakePkexec(C.Status));
    EXPECT_FALSE(RunAsAdministrator("/usr/bin/tool1", "", "/usr/bin/tool2", "x", "", ""));
    EXPECT_EQ(Presenter.Messages, C.Messages);
    EXPECT_EQ(testsupport::ReadFile(Dir.Sub("calls")), "/usr/bin/tool1|\n");  // the second never ran
  }
  SetAdministratorTool(Dir.Sub("no-such-pkexec"));
  Presenter.Messages.clear();
  EXPECT_FALSE(RunAsAdministrator("/usr/bin/tool1", "", "", "", "", ""));
  EXPECT_EQ(Presenter.Messages, std::vector<std::string>{"Administrator rights need pkexec, which is not installed."});
}

// A mount table with a native file system, a vfat stick and network shares.
class VolumeTools : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::WriteFile(
        Dir.Sub("mountinfo"),
        "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 21 8:17 / /media/ann/STICK rw,nosuid - vfat /dev/sdb1 rw,uid=1000,gid=1000,fmask=0022\n"
        "41 21 0:50 / /mnt/share rw,relatime - cifs //server/Team\\040Share rw,vers=3.1.1\n"
        "42 21 0:51 / /mnt/nfs rw - nfs4 files.example.org:/export/home rw\n"
        "43 21 0:52 / /mnt/ssh rw - fuse.sshfs ann@host.example.org:/srv/data rw,user_id=1000\n"
        "44 21 0:53 / /mnt/afp rw - fuse.afpfs ann@Office\\040Mac:Team\\040Share rw,user_id=1000\n"
        "45 21 0:54 / /mnt/afp2 rw - fuse afpfs#@files.example.org:Public rw,user_id=1000\n");
    SetVolumeTableSources(Dir.Sub("mountinfo"), Dir.Sub("labels"));
  }
  void TearDown() override { SetVolumeTableSources("", ""); }
  testsupport::ScopedTempDir Dir;
};

TEST_F(VolumeTools, OwnershipFollowsTheFileSystem) {
  struct Case {
    std::string Path;
    bool Enabled, Disabled;
    std::string Part;  // a piece of the output
  };
  for (const Case& C : std::vector<Case>{{"/home/ann/x", true, false, "Permissions on '/' are enabled."},
                                         {"/media/ann/STICK/Photos", false, true, "uid=1000,gid=1000"},
                                         {"/mnt/nfs/a", true, false, "'/mnt/nfs' are enabled"}}) {
    SCOPED_TRACE(C.Path);
    std::string Output;
    bool Enabled = true, Disabled = true;
    CheckVolumeOwnership(C.Path, Output, Enabled, Disabled);
    EXPECT_EQ(Enabled, C.Enabled);
    EXPECT_EQ(Disabled, C.Disabled);
    EXPECT_NE(Output.find(C.Part), std::string::npos) << Output;
    EnableVolumeOwnership(C.Path, Output, Enabled);
    EXPECT_EQ(Enabled, C.Enabled);
  }
  SetVolumeTableSources(Dir.Sub("missing"), "");
  std::string Output = "old";
  bool Enabled = true, Disabled = true;
  CheckVolumeOwnership("/x", Output, Enabled, Disabled);  // unreadable table: neither
  EXPECT_FALSE(Enabled);
  EXPECT_FALSE(Disabled);
  EXPECT_EQ(GetMountOutput(), "");
}

TEST_F(VolumeTools, MountOutputAndVolumeURLs) {
  const std::string Out = GetMountOutput();
  EXPECT_EQ(Out.rfind("/dev/sda1 on / type ext4 (rw,relatime,rw)\r\n", 0), 0u) << Out;
  EXPECT_NE(Out.find("//server/Team Share on /mnt/share type cifs (rw,relatime,rw,vers=3.1.1)\r\n"), std::string::npos);
  struct Case {
    std::string Path, Url;
  };
  for (const Case& C : std::vector<Case>{{"/mnt/share/docs", "smb://server/Team Share"},
                                         {"/mnt/nfs", "nfs://files.example.org/export/home"},
                                         {"/mnt/ssh/x", "sftp://ann@host.example.org/srv/data"},
                                         {"/mnt/afp/x", "afp://ann@Office Mac/Team Share"},
                                         {"/mnt/afp2", "afp://files.example.org/Public"},
                                         {"/media/ann/STICK", ""},
                                         {"/home/ann", ""}}) {
    EXPECT_EQ(GetVolumeURL(C.Path), C.Url) << C.Path;
  }
}

TEST(AFPURLs, Matching) {
  struct Case {
    std::string A, B;
    bool Match;
  };
  for (const Case& C : std::vector<Case>{
           {"AFP://ANN@SERVER/SHARE", "AFP://SERVER/SHARE", true},          // user name on one side
           {"AFP://ANN@SERVER/SHARE", "AFP://BOB@SERVER/SHARE", true},      // different user names
           {"AFP://MAC._AFPOVERTCP._TCP.LOCAL/S", "AFP://MAC/S", true},    // Bonjour against bare name
           {"AFP://MAC._AFPOVERTCP._TCP.LOCAL/S", "AFP://MAC._AFPOVERTCP._TCP.LOCAL/S", true},
           {"AFP://A._AFPOVERTCP._TCP.LOCAL/S", "AFP://B._AFPOVERTCP._TCP.LOCAL/S", false},
           {"AFP://;AUTH=NO%20USER%20AUTHENT@SERVER/S", "AFP://SERVER/S", true},
           {"AFP://SERVER/MY%20SHARE", "AFP://SERVER/MY SHARE", true},
           {"AFP://SERVER/ONE", "AFP://SERVER/TWO", false},
           {"AFP://SERVER/S", "SMB://SERVER/S", false}}) {
    SCOPED_TRACE(C.A + " ~ " + C.B);
    EXPECT_EQ(AFPURLsMatch(C.A, C.B), C.Match);
    EXPECT_EQ(AFPURLsMatch(C.B, C.A), C.Match);
  }
  EXPECT_NO_THROW(CheckAFPURLMatching());
}

TEST(ProgramSwitchCheck, UnknownSwitchesAreFound) {
  const auto Known = [](const std::string& P) { return P.rfind("/RUNX=", 0) == 0 || P == "/S"; };
  struct Case {
    std::vector<std::string> Params;
    std::string Unknown;
  };
  testsupport::ScopedTempDir Dir;
  for (const Case& C : std::vector<Case>{{{"/RUNX=A", "/S"}, ""},
                                         {{"/RUNXX=A"}, "/RUNXX=A"},
                                         {{"/RUNX=A", "-x"}, "-x"},
                                         {{"--verbose"}, "--verbose"},
                                         {{"--help", "--version", "-", "/"}, ""},
                                         {{"/home/ann/file.txt", "/RUNXX=/a/b"}, "/RUNXX=/a/b"},
                                         {{"/tmp", "/usr"}, ""},  // existing items are paths
                                         {{"/nosuchswitch"}, "/nosuchswitch"},
                                         {{"HOME=/x", "plain"}, ""}}) {
    std::string Line;
    for (const std::string& P : C.Params) Line += P + " ";
    EXPECT_EQ(FindUnknownSwitch(C.Params, Known), C.Unknown) << Line;
  }
}

}  // namespace
