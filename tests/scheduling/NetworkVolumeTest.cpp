// Network volumes of a side, on a mount table fixture: a share found by its
// cifs, afpfs or GVfs mount (a side on its usual mount folder follows it),
// two mounts of one share are ambiguous, and a share that is not mounted is
// mounted by "gio mount" (a fake on PATH) with the login typed at its
// questions, never on its command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "foundation/NxUtils_volumes.h"
#include "scheduling/CheckNetwork.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

const std::string kRoot = "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n";

class NetworkVolume : public ::testing::Test {
 protected:
  void SetUp() override { SetVolumeTableSources(Dir.Sub("mountinfo"), Dir.Sub("nolabels")); }
  void TearDown() override {
    SetVolumeTableSources("", "");
    if (!OldPath.empty()) ::setenv("PATH", OldPath.c_str(), 1);
  }
  void Table(const std::string& Lines) { WriteFile(Dir.Sub("mountinfo"), kRoot + Lines); }
  // A "gio" on PATH that asks for a user and a password, records what it
  // got and its arguments, and then shows the share as mounted.
  void FakeGio(const std::string& MountLine) {
    ::mkdir(Dir.Sub("bin").c_str(), 0700);
    WriteFile(Dir.Sub("bin/gio"),
              "#!/bin/sh\n"
              "printf 'User [nobody]: '; read U\n"
              "printf 'Domain [WORKGROUP]: '; read D\n"
              "printf 'Password: '; read P\n"
              "echo \"$U|$D|$P\" > '" + Dir.Sub("answers") + "'\n"
              "echo \"$@\" > '" + Dir.Sub("args") + "'\n"
              "echo '" + MountLine + "' >> '" + Dir.Sub("mountinfo") + "'\n");
    ::chmod(Dir.Sub("bin/gio").c_str(), 0700);
    OldPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", (Dir.Sub("bin") + ":" + OldPath).c_str(), 1);
  }
  testsupport::ScopedTempDir Dir;
  std::string OldPath;
};

TEST_F(NetworkVolume, AShareIsFoundByItsMountAndTwoMountsAreAmbiguous) {
  TShareAddress A;
  ASSERT_TRUE(ParseShareAddress(u"smb://ann@srv/Data/a/b", A));
  EXPECT_EQ(A.Server, "srv");
  EXPECT_EQ(A.Share, "Data");
  EXPECT_FALSE(ParseShareAddress(u"smb://srv/Da(ta)", A)) << "never mounted";
  EXPECT_FALSE(ParseShareAddress(u"/media/ann/Data", A));
  EXPECT_FALSE(ParseShareAddress(u"ftp://srv/Data", A)) << "no volume of ours";
  ASSERT_TRUE(ParseShareAddress(u"HTTPS://ann@dav.example.org:8443/remote.php/webdav/?x", A));
  EXPECT_EQ(A.Scheme + "|" + A.Server + "|" + A.Share + "|" + A.Path, "https|dav.example.org:8443|remote.php|/remote.php/webdav");
  ASSERT_TRUE(ParseShareAddress(u"davs://dav.example.org", A)) << "a WebDAV server's root";
  EXPECT_EQ(A.Scheme + "|" + A.Path, "https|");
  ASSERT_TRUE(ParseShareAddress(u"smb://srv/Data", A));

  struct Case {
    std::string Lines, Want;  // Want "" : not identified
  };
  const std::string Cifs1 = "40 21 0:50 / /media/ann/Data\\0401 rw - cifs //SRV/data rw\n";
  const std::string Cifs2 = "41 21 0:51 / /mnt/other rw - cifs //srv/Data rw\n";
  for (const Case& C : std::vector<Case>{{"", ""},
                                         {Cifs1, "/media/ann/Data 1/folder"},
                                         {Cifs1 + Cifs2, ""},
                                         {"42 21 0:52 / /mnt/x rw - cifs //srv/Other rw\n", ""}}) {
    SCOPED_TRACE(C.Lines);
    Table(C.Lines);
    WideString Path = u"/media/ann/Data/folder";
    const bool Found = IdentifyMountedVolume(A, Path, true);
    EXPECT_EQ(Found, !C.Want.empty());
    EXPECT_EQ(WideToUtf8(Path), C.Want.empty() ? "/media/ann/Data/folder" : C.Want);
  }

  // A GVfs mount is a folder below the gvfsd-fuse mount.
  ::mkdir(Dir.Sub("gvfs").c_str(), 0700);
  ::mkdir(Dir.Sub("gvfs/smb-share:server=srv,share=data").c_str(), 0700);
  Table("50 21 0:60 / " + Dir.Sub("gvfs") + " rw - fuse.gvfsd-fuse gvfsd-fuse rw\n");
  EXPECT_EQ(FindShareMounts(A), std::vector<std::string>{Dir.Sub("gvfs/smb-share:server=srv,share=data")});
}

// Each kind of volume is found by the name its mount has: GVfs folders named
// as GVfs names them (keys in order, each value escaped, the prefix last; a
// WebDAV mount's prefix is the topmost WebDAV folder above the URL) and an
// afpfs mount; what differs in server, share, port or security is another
// volume.
TEST_F(NetworkVolume, EachKindOfVolumeIsFoundByTheNameOfItsMount) {
  const std::vector<std::string> Names = {"smb-share:domain=CORP,server=srv,share=team%20data,user=ann",
                                          "smb-share:port=4450,server=srv,share=data",
                                          "afp-volume:host=mac.example.org,user=ann,volume=Team%20Share",
                                          "dav:host=dav.example.org,port=8443,ssl=true,prefix=%2Fremote.php%2Fwebdav",
                                          "dav:host=dav.example.org,ssl=false,prefix=%2Fdav",
                                          "dav:host=%5B2001%3Adb8%3A%3A1%5D,ssl=true",
                                          "ftp:host=srv"};
  ::mkdir(Dir.Sub("gvfs").c_str(), 0700);
  for (const std::string& N : Names) ASSERT_EQ(::mkdir(Dir.Sub("gvfs/" + N).c_str(), 0700), 0) << N;
  Table("50 21 0:60 / " + Dir.Sub("gvfs") + " rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
        "51 21 0:61 / /mnt/afp rw - fuse.afpfs ann@files.example.org:Public rw\n");
  struct Case {
    std::u16string Url;
    std::string Want;  // the folder below the GVfs mount, a mount folder ("/..."), or "" for none
  };
  for (const Case& C : std::vector<Case>{
           {u"smb://SRV/Team%20Data/sub", Names[0]},  // the login the desktop mounted with is not asked
           {u"smb://srv:4450/data", Names[1]},
           {u"smb://srv/data", ""},  // only mounted from another port
           {u"afp://bob@mac.example.org/Team%20Share/x", Names[2]},
           {u"afp://mac.example.org/Other", ""},
           {u"afp://files.example.org/public", "/mnt/afp"},
           {u"https://dav.example.org:8443/remote.php/webdav/", Names[3]},
           {u"https://dav.example.org:8443/remote.php/webdav/ann", Names[3]},
           {u"https://dav.example.org:8443/remote.php/webdavs", ""},
           {u"https://dav.example.org:8443/remote.php", ""},  // above the mounted folder
           {u"https://dav.example.org/remote.php/webdav", ""},  // another port
           {u"http://dav.example.org:80/dav/x", Names[4]},
           {u"https://dav.example.org/dav/x", ""},  // https is another mount than http
           {u"https://[2001:db8::1]/any/folder", Names[5]}}) {
    SCOPED_TRACE(WideToUtf8(C.Url));
    TShareAddress A;
    ASSERT_TRUE(ParseShareAddress(C.Url, A));
    const std::string Want = C.Want.empty() ? "" : C.Want[0] == '/' ? C.Want : Dir.Sub("gvfs/" + C.Want);
    EXPECT_EQ(FindShareMounts(A), Want.empty() ? std::vector<std::string>{} : std::vector<std::string>{Want});
  }
}

TEST_F(NetworkVolume, AShareNotMountedIsMountedWithTheLoginTypedAtItsQuestions) {
  Table("");
  FakeGio("40 21 0:50 / /media/ann/Data rw - cifs //srv/Data rw");
  TNetworkConnection C;
  C.Active = true;
  C.NetworkPath = u"smb://srv/Data/deeper";
  C.UserName = u"ann";
  C.Password = u"s3cret pass";
  WideString Path = u"/media/ann/Data/folder";
  ASSERT_TRUE(MountNetworkDrive(C, Path, true)) << ReadFile(Dir.Sub("mountinfo"));
  EXPECT_EQ(WideToUtf8(Path), "/media/ann/Data/folder");
  EXPECT_EQ(ReadFile(Dir.Sub("answers")), "ann||s3cret pass\n");
  EXPECT_EQ(ReadFile(Dir.Sub("args")), "mount smb://srv/Data\n") << "the share only, and no login";
  // Found now: no second mount.
  ::unlink(Dir.Sub("answers").c_str());
  ASSERT_TRUE(MountNetworkDrive(C, Path, true));
  struct stat St;
  EXPECT_NE(::stat(Dir.Sub("answers").c_str(), &St), 0);
}

// A question of gio's other than the login, such as whether to trust a
// server's certificate, is never answered yes: the mount ends refused.
TEST_F(NetworkVolume, AQuestionBeyondTheLoginIsRefused) {
  Table("");
  FakeGio("40 21 0:50 / /mnt/x rw - cifs //srv/Data rw");
  WriteFile(Dir.Sub("bin/gio"), "#!/bin/sh\n"
                                "printf 'The site identity cannot be verified.\\n[1] Log In Anyway\\n[2] Cancel\\nChoice: '\n"
                                "if read C; then echo \"chose $C\"; else echo refused; fi > '" + Dir.Sub("answers") + "'\n"
                                "exit 2\n");
  TNetworkConnection C;
  C.Active = true;
  C.NetworkPath = u"https://dav.example.org/dav";
  WideString Path = u"/media/ann/dav";
  EXPECT_FALSE(MountNetworkDrive(C, Path, true));
  EXPECT_EQ(ReadFile(Dir.Sub("answers")), "refused\n");
}

TEST_F(NetworkVolume, AMountThatDoesNotAppearFails) {
  Table("");
  FakeGio("40 21 0:50 / /mnt/x rw - cifs //srv/Else rw");
  TNetworkConnection C;
  C.Active = true;
  C.NetworkPath = u"smb://srv/Data";
  WideString Path = u"/media/ann/Data";
  EXPECT_FALSE(MountNetworkDrive(C, Path, true));
  EXPECT_EQ(ReadFile(Dir.Sub("answers")), "||\n") << "an anonymous mount answers every question empty";
}

}  // namespace
