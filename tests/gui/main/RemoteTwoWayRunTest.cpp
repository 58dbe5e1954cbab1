// Two-way profiles with a file-list database between a local folder and a
// real server on loopback, stored with "ADD" and run with "/RUNX= /S" as a
// user would: after the first upload the next run has nothing to do, a
// change on one side (an edit, a deletion, a rename) is carried and never
// counted as a conflict, and downloaded files keep the server's time to
// the second. One table over the back-ends whose served folder the test
// can change directly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <libssh/libssh.h>

#include "foundation/NxSqlIniFiles.h"
#include "remote/backends/SyncFTP_SSHBase.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/remote/FtpServers.h"
#include "tests/remote/RsyncDaemon.h"
#include "tests/remote/SshServer.h"
#include "tests/remote/WebDavServer.h"
#include "tests/remote/net/LoopbackServer.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

const std::string kSecret = "Two-Way.7";

bool Has(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

// A started server: the profile's right side and the local folder it serves
// as that side.
struct TSide {
  std::unique_ptr<ftptest::LoopbackFtpServer> Server;
  std::shared_ptr<ftptest::RsyncDaemon> Rsync;  // a server of another kind
  std::string Url, Folder;
  std::vector<std::string> Settings;  // added to ADD
  std::function<void(TNxSQLIniFile&)> Store;  // more settings of the program
  std::function<void()> HandOver;  // after the test changed Folder directly
};

struct TBackEnd {
  const char* Name;
  std::function<TSide(const std::string& Temp)> Start;
  // Downloaded files get the server's time to the second.
  bool Seconds = true;
  // A fault not mended yet: the case is skipped with this reason.
  const char* Open = nullptr;
};

std::vector<TBackEnd> BackEnds() {
  return {
      {"Pyftpdlib",
       [](const std::string& Temp) {
         TSide S;
         ftptest::PyOptions O;
         O.User = "u";
         O.Password = kSecret;
         S.Server = std::make_unique<ftptest::PyFtpd>(Temp, O);
         S.Folder = S.Server->Root() + "/base";
         ::mkdir(S.Folder.c_str(), 0777);
         S.Url = "ftp://u:" + kSecret + "@127.0.0.1:" + std::to_string(S.Server->Port()) + "/base";
         return S;
       }},
      {"Vsftpd",
       [](const std::string& Temp) {
         TSide S;
         const nettest::TestCerts& C = nettest::Certs();
         S.Server = std::make_unique<ftptest::Vsftpd>(Temp, C.ServerCert, C.ServerKey, 0);
         S.Folder = S.Server->Root() + "/base";
         ::mkdir(S.Folder.c_str(), 0777);
         S.Url = "ftp://anonymous:guest@127.0.0.1:" + std::to_string(S.Server->Port()) + "/base";
         return S;
       }},
      {"Sftp",
       [](const std::string& Temp) {
         TSide S;
         auto Ssh = std::make_unique<ftptest::Sshd>(Temp, "/");
         S.Folder = Ssh->Root() + "/right";
         ::mkdir(S.Folder.c_str(), 0755);
         const std::string Port = std::to_string(Ssh->Port());
         S.Url = "sftp://" + ftptest::Sshd::User() + "@127.0.0.1:" + Port + S.Folder;
         S.Settings = {"/RightFTPSettings=YNNN/0/3/0/2/0/" + Port + "/0/0/0/0/,:/0/0/0/0/0/0/userkey:/N"};
         ssh_key Key = nullptr;
         std::string Fingerprint;
         if (ssh_pki_import_pubkey_file(Ssh->HostPublicKey().c_str(), &Key) == SSH_OK)
           Fingerprint = TdmSyncFTP_SSHBase::KeyFingerprint(Key);
         ssh_key_free(Key);
         const std::string Pub = Ssh->UserPublicKey(), Priv = Ssh->UserKey();
         S.Store = [=](TNxSQLIniFile& Store) {
           Store.WriteString("Certificates", "name1", "userkey");
           Store.WriteString("Certificates", "cert1", Pub);
           Store.WriteString("Certificates", "key1", Priv);
           Store.WriteString("Main", "KnownSSHHosts", "127.0.0.1:" + Port + "=" + Fingerprint);
         };
         S.Server = std::move(Ssh);
         return S;
       }},
      {"WebDav",
       [](const std::string& Temp) {
         TSide S;
         ftptest::DavOptions O;
         O.User = "u";
         O.Password = kSecret;
         auto Dav = std::make_unique<ftptest::ApacheDav>(Temp, O);
         ::mkdir((Dav->Root() + "/dav").c_str(), 0777);
         S.Folder = Dav->Root() + "/dav/base";
         ::mkdir(S.Folder.c_str(), 0777);
         Dav->HandOver();
         const std::string Origin = Dav->Origin();
         const size_t Scheme = Origin.find("://") + 3;
         S.Url = Origin.substr(0, Scheme) + "u:" + kSecret + "@" + Origin.substr(Scheme) + "/dav/base";
         S.Settings = {"/RightFTPSettings=YNNN/0/4/0/4/0/21/0/0/0/0/,:/0/0/0/0/0/0/:/N"};
         const ftptest::ApacheDav* Raw = Dav.get();
         S.HandOver = [Raw] { Raw->HandOver(); };
         S.Server = std::move(Dav);
         return S;
       },
       true},
      {"RsyncDaemon",
       [](const std::string& Temp) {
         TSide S;
         S.Rsync = std::make_shared<ftptest::RsyncDaemon>(Temp);
         S.Folder = S.Rsync->Module() + "/base";
         ::mkdir(S.Folder.c_str(), 0755);
         const std::string Port = std::to_string(S.Rsync->Port());
         S.Url = "rsync://u:pw@127.0.0.1:" + Port + "/mod/base";
         S.Settings = {"/RightFTPSettings=YNNN/0/14/0/0/0/" + Port + "/0/0/0/0/,:/0/0/0/0/0/0/:/N"};
         return S;
       },
       true},
  };
}

class RemoteTwoWayRunTest : public ProgramTest, public ::testing::WithParamInterface<int> {
 protected:
  std::string Left() const { return Temp.Sub("left"); }
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  TRun Run(std::vector<std::string> Args) {
    Args.push_back("/INI=" + Cfg());
    std::vector<std::string> E = Env();
    E.push_back("SSL_CERT_FILE=" + nettest::Certs().CaFile);
    return RunProgram(Args, E, Temp.Path());
  }
  std::pair<int, std::string> RunProfile(const std::string& Name) {
    const TRun R = Run({"/RUNX=" + Name, "/S", "/LOGPATH=" + Temp.Sub("logs")});
    std::string Text = R.Err;
    Text += TakeRunLogs(Temp.Sub("logs"));
    return {R.Status, Text};
  }
};

// Each step changes one side, then a run carries it and the next run has
// nothing left to do.
TEST_P(RemoteTwoWayRunTest, OneSidedChangesAreCarriedAndTheNextRunDoesNothing) {
  const TBackEnd B = BackEnds()[static_cast<size_t>(GetParam())];
  if (B.Open) GTEST_SKIP() << B.Name << ": " << B.Open;
  ::mkdir(Temp.Sub("server").c_str(), 0755);
  TSide S = B.Start(Temp.Sub("server"));
  ASSERT_TRUE((S.Server && S.Server->Ok()) || (S.Rsync && S.Rsync->Port() > 0)) << B.Name;
  for (const std::string& F : {Left(), Left() + "/sub", Temp.Sub("logs")}) ::mkdir(F.c_str(), 0755);
  // Odd seconds: a time kept only to the minute or to two seconds shows.
  const time_t When = (std::time(nullptr) - 2 * 86400) / 60 * 60 + 7;
  WriteDated(Left() + "/a.txt", "alpha\n", When);
  WriteDated(Left() + "/sub/b.txt", "beta\n", When + 6);
  WriteDated(Left() + "/c.txt", "gamma\n", When + 12);
  std::vector<std::string> Args = {"ADD", "/NEWNAME=Two", "/LEFT=" + Left() + "/", "/RIGHT=" + S.Url,
                                   "/MODE=LODESTATE", "/LeftToRight", "/RightToLeft", "UnattendedDeleteFiles",
                                   "/UnattendedDeleteMaxPercent=100", "/DeletedFileAction=scaDeletePermanently"};
  Args.insert(Args.end(), S.Settings.begin(), S.Settings.end());
  ASSERT_EQ(Run(Args).Status, 0);
  {
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("Main", "UnattendedDeleteAllIsOK_IfDelPercIs100", "YES");
    if (S.Store) S.Store(Store);
  }
  const auto Changed = [&] {
    if (S.HandOver) S.HandOver();
  };
  // A run that carries what the step did, then one that does nothing.
  const auto Carry = [&](const std::string& Step, const std::function<void()>& Check) {
    SCOPED_TRACE(Step);
    auto [Status, Log] = RunProfile("Two");
    EXPECT_EQ(Status, 0) << Log;
    EXPECT_FALSE(Has(Log, "CONFLICT")) << Log;
    EXPECT_FALSE(Has(Log, "changed on both sides")) << Log;
    Check();
    std::tie(Status, Log) = RunProfile("Two");
    EXPECT_EQ(Status, 0) << Log;
    EXPECT_TRUE(Has(Log, "Nothing to be done")) << Log;
  };

  Carry("the first upload", [&] {
    EXPECT_EQ(ReadFile(S.Folder + "/a.txt"), "alpha\n");
    EXPECT_EQ(ReadFile(S.Folder + "/sub/b.txt"), "beta\n");
  });
  WriteDated(Left() + "/a.txt", "alpha, edited on the left\n", When + 300);
  Carry("an edit on the left", [&] { EXPECT_EQ(ReadFile(S.Folder + "/a.txt"), "alpha, edited on the left\n"); });
  WriteDated(S.Folder + "/sub/b.txt", "beta, edited on the server\n", When + 603);
  Changed();
  Carry("an edit on the server", [&] {
    EXPECT_EQ(ReadFile(Left() + "/sub/b.txt"), "beta, edited on the server\n");
    if (B.Seconds)
      EXPECT_EQ(ModTime(Left() + "/sub/b.txt"), When + 603);
    else
      EXPECT_EQ(ModTime(Left() + "/sub/b.txt") / 60, (When + 603) / 60);
  });
  ASSERT_EQ(::unlink((Left() + "/c.txt").c_str()), 0);
  Carry("a deletion on the left", [&] { EXPECT_EQ(ModTime(S.Folder + "/c.txt"), 0); });
  ASSERT_EQ(::rename((S.Folder + "/a.txt").c_str(), (S.Folder + "/d.txt").c_str()), 0);
  Changed();
  Carry("a rename on the server", [&] {
    EXPECT_EQ(ModTime(Left() + "/a.txt"), 0);
    EXPECT_EQ(ReadFile(Left() + "/d.txt"), "alpha, edited on the left\n");
  });
}

INSTANTIATE_TEST_SUITE_P(BackEnds, RemoteTwoWayRunTest, ::testing::Range(0, static_cast<int>(BackEnds().size())),
                         [](const ::testing::TestParamInfo<int>& I) {
                           return std::string(BackEnds()[static_cast<size_t>(I.param)].Name);
                         });

}  // namespace
