// Odd names through the executable: an Exact Mirror of a local tree whose
// files and folders are named with URL and shell characters, blanks at either
// end, a leading "-", composed and decomposed letters, an emoji and long
// names, to an FTP, SFTP and WebDAV server on loopback, stored by ADD and run
// with /S. The server holds every name byte for byte and no working file, and
// a second run has nothing to do.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NxSqlIniFiles.h"
#include "remote/backends/SyncFTP_SSHBase.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/remote/FtpServers.h"
#include "tests/remote/SshServer.h"
#include "tests/remote/WebDavServer.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

// (No name begins with "~": the default exclusions leave such temporary
// files out of every run.)
const std::vector<std::string> kOddNames = {
    "q?mark", "hash#tag", "per%25cent", "plus+sign", "amp&amp;and", "semi;colon", "eq=al", "at@sign",
    "mid~tilde", "dq\"uote", "sq'uote", " lead space", "trail space ", "-dash", "Gr\xC3\xBC\xC3\x9F" "e",
    "Gru\xCC\x88sse", "smile\xF0\x9F\x98\x80", std::string(200, 'l'), std::string(250, 'm')};

class OddNamesRunTest : public ProgramTest, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  TRun Run(std::vector<std::string> Args) {
    Args.push_back("/INI=" + Cfg());
    return RunProgram(Args, Env(), Temp.Path());
  }
  std::pair<int, std::string> RunProfile() {
    ::mkdir(Temp.Sub("logs").c_str(), 0755);
    const TRun R = Run({"/RUNX=Odd", "/S", "/LOGPATH=" + Temp.Sub("logs")});
    std::string Text = R.Err;
    Text += TakeRunLogs(Temp.Sub("logs"));
    return {R.Status, Text};
  }
};

TEST_P(OddNamesRunTest, AMirrorKeepsEveryNameAndASecondRunHasNothingToDo) {
  const std::string Kind = GetParam();
  const std::string Left = Temp.Sub("left");
  ::mkdir(Left.c_str(), 0755);
  std::vector<std::string> Want;
  for (const std::string& N : kOddNames) {
    WriteFile(Left + "/" + N, "content of " + N);
    ::mkdir((Left + "/d" + N).c_str(), 0755);
    WriteFile(Left + "/d" + N + "/in.txt", "in");
    Want.insert(Want.end(), {N, "d" + N + "/", "d" + N + "/in.txt"});
  }
  std::sort(Want.begin(), Want.end());

  std::unique_ptr<ftptest::PyFtpd> Ftp;
  std::unique_ptr<ftptest::Sshd> Ssh;
  std::unique_ptr<ftptest::ApacheDav> Dav;
  std::string Url, Settings, Remote;
  ::mkdir(Temp.Sub("server").c_str(), 0755);
  if (Kind == "Ftp") {
    ftptest::PyOptions O;
    O.User = "u";
    O.Password = "pw";
    Ftp = std::make_unique<ftptest::PyFtpd>(Temp.Sub("server"), O);
    ASSERT_TRUE(Ftp->Ok());
    Remote = Ftp->Root() + "/base";
    Url = "ftp://u:pw@127.0.0.1:" + std::to_string(Ftp->Port()) + "/base";
  } else if (Kind == "Sftp") {
    Ssh = std::make_unique<ftptest::Sshd>(Temp.Sub("server"), "/");
    ASSERT_TRUE(Ssh->Ok());
    Remote = Ssh->Root() + "/base";
    const std::string Port = std::to_string(Ssh->Port());
    Url = "sftp://" + ftptest::Sshd::User() + "@127.0.0.1:" + Port + Remote;
    Settings = "/RightFTPSettings=YNNN/0/3/0/2/0/" + Port + "/0/0/0/0/,:/0/0/0/0/0/0/userkey:/N";
  } else {
    ftptest::DavOptions O;
    O.User = "u";
    O.Password = "pw";
    Dav = std::make_unique<ftptest::ApacheDav>(Temp.Sub("server"), O);
    ASSERT_TRUE(Dav->Ok());
    ::mkdir((Dav->Root() + "/dav").c_str(), 0777);
    Remote = Dav->Root() + "/dav/base";
    Url = "http://u:pw@127.0.0.1:" + std::to_string(Dav->Port()) + "/dav/base";
  }
  ::mkdir(Remote.c_str(), 0777);
  if (Dav) Dav->HandOver();
  std::vector<std::string> Args = {"ADD", "/NEWNAME=Odd", "/LEFT=" + Left + "/", "/RIGHT=" + Url,
                                   "/MODE=EXACTMIRROR", "/LeftToRight"};
  if (!Settings.empty()) Args.push_back(Settings);
  ASSERT_EQ(Run(Args).Status, 0);
  if (Ssh) {
    ssh_key Key = nullptr;
    ASSERT_EQ(ssh_pki_import_pubkey_file(Ssh->HostPublicKey().c_str(), &Key), SSH_OK);
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("Certificates", "name1", "userkey");
    Store.WriteString("Certificates", "cert1", Ssh->UserPublicKey());
    Store.WriteString("Certificates", "key1", Ssh->UserKey());
    Store.WriteString("Main", "KnownSSHHosts",
                      "127.0.0.1:" + std::to_string(Ssh->Port()) + "=" + TdmSyncFTP_SSHBase::KeyFingerprint(Key));
    ssh_key_free(Key);
  }
  auto [Status, Log] = RunProfile();
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_EQ(SortedEntries(Remote), Want) << Log;
  for (const std::string& N : kOddNames) EXPECT_EQ(ReadFile(Remote + "/" + N), "content of " + N) << N;
  std::tie(Status, Log) = RunProfile();
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_NE(Log.find("Nothing to be done"), std::string::npos) << Log;
}

INSTANTIATE_TEST_SUITE_P(Servers, OddNamesRunTest, ::testing::Values("Ftp", "Sftp", "WebDav"));

}  // namespace
