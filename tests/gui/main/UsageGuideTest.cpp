// The user guide's commands, run as they stand: every fenced "sh" block of
// docs/USAGE.md, line by line through bash in a fresh home without a
// display, the programs found on PATH by name. Only the guide's example
// places are swapped for the test's own: the second disk for a scratch
// folder, the SFTP and WebDAV hosts for a loopback sshd and Apache. The one
// step a test cannot take in the window (answering the host-key question)
// and the key file chosen there are written to the settings as that window
// writes them. Afterwards each job's result is checked on disk.
#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/NxSqlIniFiles.h"
#include "remote/backends/SyncFTP_SSHBase.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/remote/SshServer.h"
#include "tests/remote/WebDavServer.h"
#include "tests/remote/net/LoopbackServer.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

struct TGuideBlock {
  std::string Section;  // the "## " heading above it
  std::vector<std::string> Lines;
};

// The "sh" blocks of the guide, in order.
std::vector<TGuideBlock> GuideBlocks() {
  std::ifstream In(CORVELLE_USAGE_GUIDE);
  std::vector<TGuideBlock> Blocks;
  std::string Line, Section;
  bool InBlock = false;
  while (std::getline(In, Line)) {
    if (!InBlock && Line.rfind("## ", 0) == 0) Section = Line.substr(3);
    if (!InBlock && Line == "```sh") {
      InBlock = true;
      Blocks.push_back({Section, {}});
    } else if (InBlock && Line == "```") {
      InBlock = false;
    } else if (InBlock && !Line.empty() && Line[0] != '#') {
      Blocks.back().Lines.push_back(Line);
    }
  }
  return Blocks;
}

void ReplaceAll(std::string& S, const std::string& From, const std::string& To) {
  for (size_t At = S.find(From); At != std::string::npos; At = S.find(From, At + To.size())) S.replace(At, From.size(), To);
}

// A crontab line "m h dom mon dow command": its command.
std::string CronCommand(const std::string& Line) {
  size_t At = 0;
  for (int Field = 0; Field < 5; ++Field) {
    At = Line.find(' ', At);
    if (At == std::string::npos) return {};
    At = Line.find_first_not_of(' ', At);
  }
  return Line.substr(At);
}

bool IsCronLine(const std::string& Line) { return !Line.empty() && (std::isdigit(Line[0]) || Line[0] == '*'); }

class UsageGuideTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    for (const char* Sub : {"backup", "ssh", "dav"}) ::mkdir(Temp.Sub(Sub).c_str(), 0755);
    // Sessions start in the server's own folder, not in "/": the guide's
    // sftp:// path is the server's absolute path.
    Ssh = std::make_unique<ftptest::Sshd>(Temp.Sub("ssh"));
    ASSERT_TRUE(Ssh->Ok());
    ftptest::DavOptions O;
    O.Cert = nettest::Certs().ServerCert;
    O.Key = nettest::Certs().ServerKey;
    O.User = "me";
    O.Password = "password";
    Dav = std::make_unique<ftptest::ApacheDav>(Temp.Sub("dav"), O);
    ASSERT_TRUE(Dav->Ok());
    ::mkdir((Dav->Root() + "/backup").c_str(), 0777);
    ::mkdir(SharedOnServer().c_str(), 0755);
    Dav->HandOver();
    const std::string Exe = CORVELLE_MAIN_EXE;
    Bin = Exe.substr(0, Exe.rfind('/'));
  }
  std::string Home() const { return Temp.Sub("home"); }
  std::string SharedOnServer() const { return Ssh->Root() + "/Shared"; }
  std::string Cfg() const { return Home() + "/.config/CorvelleSynchronizer/CorvelleSynchronizer.cfg"; }
  // A user's shell on a machine without a display: the home's own XDG
  // folders, the programs on PATH, the test's CA among the trusted ones.
  std::vector<std::string> ShellEnv() const {
    std::vector<std::string> E = {"HOME=" + Home(), "TMPDIR=" + Temp.Sub("tmp"), "PATH=" + Bin + ":/usr/bin:/bin",
                                  "CORVELLE_RUNTIME_DIR=" + Temp.Sub("runtime"),
                                  "SSL_CERT_FILE=" + nettest::Certs().CaFile};
    if (const char* Lsan = ::getenv("LSAN_OPTIONS")) E.push_back(std::string("LSAN_OPTIONS=") + Lsan);
    return E;
  }
  // The guide's line with the test's places for the example ones.
  std::string Localized(std::string Line) const {
    ReplaceAll(Line, "/media/backup", Temp.Sub("backup"));
    ReplaceAll(Line, "sftp://me@laptop.example/home/me/Shared/",
               "sftp://" + ftptest::Sshd::User() + "@127.0.0.1:" + std::to_string(Ssh->Port()) + SharedOnServer() +
                   "/");
    const std::string Origin = Dav->Origin();  // https://127.0.0.1:port
    ReplaceAll(Line, "https://me:password@dav.example/", "https://me:password@" + Origin.substr(8) + "/");
    return Line;
  }
  TRun Shell(const std::string& Line) {
    return RunExecutable("/bin/bash", {"-c", "set -e; " + Line}, ShellEnv(), Home());
  }
  // What the window stores when the user chooses the key file and answers
  // Yes to the host-key question: the key in the certificate list, the
  // side's log-in by that key, the host's fingerprint among the known ones.
  void TrustTheServerAsTheWindowDoes(const std::string& Profile) {
    const std::string Port = std::to_string(Ssh->Port());
    // The absolute-path flag (the fourth) as the side's URL set it.
    const TRun R = Shell("CorvelleSynchronizer CHANGE " + Profile + " /RightFTPSettings=YNNY/0/3/0/2/0/" + Port +
                         "/0/0/0/0/,:/0/0/0/0/0/0/userkey:/N");
    ASSERT_EQ(R.Status, 0) << R.Err;
    ssh_key Key = nullptr;
    ASSERT_EQ(ssh_pki_import_pubkey_file(Ssh->HostPublicKey().c_str(), &Key), SSH_OK);
    const std::string Fingerprint = TdmSyncFTP_SSHBase::KeyFingerprint(Key);
    ssh_key_free(Key);
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("Certificates", "name1", "userkey");
    Store.WriteString("Certificates", "cert1", Ssh->UserPublicKey());
    Store.WriteString("Certificates", "key1", Ssh->UserKey());
    Store.WriteString("Main", "KnownSSHHosts", "127.0.0.1:" + Port + "=" + Fingerprint);
    Store.UpdateFile();
  }

  std::unique_ptr<ftptest::Sshd> Ssh;
  std::unique_ptr<ftptest::ApacheDav> Dav;
  std::string Bin;
};

TEST_F(UsageGuideTest, EveryCommandOfTheGuideWorksAsItStands) {
  const std::vector<TGuideBlock> Blocks = GuideBlocks();
  ASSERT_GE(Blocks.size(), 8u) << CORVELLE_USAGE_GUIDE;
  // What the user has before following the guide.
  for (const char* Sub : {"Pictures", "Shared", "Documents", "Projects", "Projects/src"})
    ::mkdir((Home() + "/" + Sub).c_str(), 0755);
  WriteFile(Home() + "/Pictures/beach.jpg", std::string(50000, 'j'));
  WriteFile(Home() + "/Shared/from-desk.txt", "written at the desk\n");
  WriteFile(SharedOnServer() + "/from-laptop.txt", "written on the laptop\n");
  WriteFile(Home() + "/Documents/report.txt", "first draft\n");
  std::string Big(300000, '\0');
  for (size_t I = 0; I < Big.size(); ++I) Big[I] = static_cast<char>((I * 131) % 251);
  WriteFile(Home() + "/Projects/src/main.c", Big);
  WriteFile(Home() + "/Projects/notes.txt", "notes\n");

  int Ran = 0;
  std::string LastOut;
  for (const TGuideBlock& B : Blocks) {
    for (const std::string& GuideLine : B.Lines) {
      SCOPED_TRACE(B.Section + ": " + GuideLine);
      std::string Line = Localized(GuideLine);
      if (Line.find("CorvelleSynchronizer /RUN=") != std::string::npos) {
        // The window's step: its question answered as the window stores it.
        TrustTheServerAsTheWindowDoes(Line.substr(Line.find("/RUN=") + 5));
        continue;
      }
      if (IsCronLine(Line)) Line = CronCommand(Line);
      ASSERT_FALSE(Line.empty());
      const TRun R = Shell(Line);
      ASSERT_EQ(R.Status, 0) << R.Err << R.Out;
      LastOut = R.Out;
      ++Ran;
    }
  }
  EXPECT_GE(Ran, 15);

  // A mirror on the second disk.
  EXPECT_EQ(ReadFile(Temp.Sub("backup/Pictures/beach.jpg")), std::string(50000, 'j'));
  // Both machines hold both files.
  EXPECT_EQ(ReadFile(Home() + "/Shared/from-laptop.txt"), "written on the laptop\n");
  EXPECT_EQ(ReadFile(SharedOnServer() + "/from-desk.txt"), "written at the desk\n");
  // The backup on the WebDAV server.
  EXPECT_EQ(ReadFile(Dav->Root() + "/backup/report.txt"), "first draft\n");
  // Scheduled, and Vespertask starts at login by its whole path.
  const std::string Item = ReadFile(Home() + "/.config/autostart/Vespertask.desktop");
  EXPECT_NE(Item.find("Exec=\"" + Bin + "/Vespertask\""), std::string::npos) << Item;
  const std::unique_ptr<tProfile> Pictures = StoredProfile(Cfg(), "Pictures");
  ASSERT_TRUE(Pictures);
  EXPECT_TRUE(Pictures->ScheduledNormally);
  EXPECT_EQ(Pictures->Mins, 30);
  EXPECT_EQ(Pictures->Days, 0);
  EXPECT_EQ(Pictures->Hours, 0);
  // Packages on the disk, and the files back from them.
  std::vector<std::string> Zips;
  FindFiles(Temp.Sub("backup/Projects"), ".zip", Zips);
  EXPECT_FALSE(Zips.empty());
  EXPECT_EQ(ReadFile(Home() + "/Restored/src/main.c"), Big);
  EXPECT_EQ(ReadFile(Home() + "/Restored/notes.txt"), "notes\n");
  // The last block: the run's status and its log.
  EXPECT_NE(LastOut.find(" - "), std::string::npos) << LastOut;
  std::vector<std::string> Logs;
  FindFiles(Home() + "/run-logs", ".log", Logs);
  EXPECT_EQ(Logs.size(), 1u);
  std::vector<std::string> DefaultLogs;
  FindFiles(Home() + "/.local/state/CorvelleSynchronizer/Logs", ".log", DefaultLogs);
  EXPECT_GE(DefaultLogs.size(), 5u);
}

}  // namespace
