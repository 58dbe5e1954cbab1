// The executable against a loopback sshd as a user runs it: a local folder
// paired with sftp://user@127.0.0.1:port/..., the user's key in the
// certificate list and the server's host key among the known SSH hosts of
// the settings file. Exact Mirror, then two-way with changes on both sides,
// a run with nothing to do, and the same profile refused once the host key
// is no longer known.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/NxSqlIniFiles.h"
#include "gui/profile/SyncSSHOptions.h"
#include "remote/backends/SyncFTP_SSHBase.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/remote/SshServer.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

void ExpectSameTrees(const std::string& A, const std::string& B) {
  const std::vector<std::string> Entries = SortedEntries(A);
  ASSERT_EQ(Entries, SortedEntries(B));
  for (const std::string& E : Entries) {
    if (E.back() == '/') continue;
    EXPECT_EQ(ReadFile(A + "/" + E), ReadFile(B + "/" + E)) << E;
    EXPECT_EQ(ModTime(A + "/" + E), ModTime(B + "/" + E)) << E;
  }
}

class SftpRunTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    ::mkdir(Temp.Sub("ssh").c_str(), 0755);
    // Sessions start in "/", so the URL's path is the server's path.
    Server = std::make_unique<ftptest::Sshd>(Temp.Sub("ssh"), "/");
    ASSERT_TRUE(Server->Ok());
    for (const std::string& Folder : {Left(), Right(), Temp.Sub("logs")}) ::mkdir(Folder.c_str(), 0755);
    When = (std::time(nullptr) - 2 * 86400) / 60 * 60;
  }
  std::string Left() const { return Temp.Sub("left"); }
  std::string Right() const { return Server->Root() + "/right"; }
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  std::string Url() const {
    return "sftp://" + ftptest::Sshd::User() + "@127.0.0.1:" + std::to_string(Server->Port()) + Right();
  }
  TRun Run(std::vector<std::string> Args) {
    Args.push_back("/INI=" + Cfg());
    return RunProgram(Args, Env(), Temp.Path());
  }
  // The host's fingerprint as the program pins it.
  static std::string Fingerprint(const ftptest::Sshd& Host) {
    ssh_key Key = nullptr;
    EXPECT_EQ(ssh_pki_import_pubkey_file(Host.HostPublicKey().c_str(), &Key), SSH_OK);
    const std::string F = Key ? TdmSyncFTP_SSHBase::KeyFingerprint(Key) : std::string();
    ssh_key_free(Key);
    return F;
  }
  // Kind: SFTP (3), or the login shell with scp (11) or Base64 (12); public-key
  // log-in (2) with the key named "userkey", on Host (the test's server
  // when none).
  void Add(const std::string& Name, const std::vector<std::string>& Settings, int Kind = 3,
           ftptest::Sshd* Host = nullptr, const std::string& RightFolder = {}) {
    if (!Host) Host = Server.get();
    const std::string Port = std::to_string(Host->Port());
    const std::string Target = RightFolder.empty() ? Right() : RightFolder;
    std::vector<std::string> Args = {"ADD", "/NEWNAME=" + Name, "/LEFT=" + Left() + "/",
                                     "/RIGHT=sftp://" + ftptest::Sshd::User() + "@127.0.0.1:" + Port + Target,
                                     // The path is absolute (the fourth flag): the shell starts elsewhere.
                                     "/RightFTPSettings=YNN" + std::string(Kind == 3 ? "N" : "Y") + "/0/" +
                                         std::to_string(Kind) + "/0/2/0/" + Port +
                                         "/0/0/0/0/,:/0/0/0/0/0/0/userkey:/N"};
    Args.insert(Args.end(), Settings.begin(), Settings.end());
    ASSERT_EQ(Run(Args).Status, 0);
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("Main", "UnattendedDeleteAllIsOK_IfDelPercIs100", "YES");
    Store.WriteString("Certificates", "name1", "userkey");
    Store.WriteString("Certificates", "cert1", Host->UserPublicKey());
    Store.WriteString("Certificates", "key1", Host->UserKey());
    Store.WriteString("Main", "KnownSSHHosts", "127.0.0.1:" + Port + "=" + Fingerprint(*Host));
  }
  std::pair<int, std::string> RunProfile(const std::string& Name) {
    const TRun R = Run({"/RUNX=" + Name, "/S", "/LOGPATH=" + Temp.Sub("logs")});
    std::string Text = R.Err;
    Text += TakeRunLogs(Temp.Sub("logs"));
    return {R.Status, Text};
  }

  // A folder Top in Base with two levels below it, each with its own mode
  // and an old time (set once the file in the deepest is there).
  struct TLevel {
    const char* Rel;
    mode_t Mode;
    time_t Age;
  };
  static constexpr TLevel kLevels[] = {{"", 0755, 3 * 86400}, {"/mid", 0750, 4 * 86400}, {"/mid/low", 0711, 5 * 86400}};
  void MakeFolderTree(const std::string& Base, const std::string& Top) {
    for (const TLevel& L : kLevels) ASSERT_EQ(::mkdir((Base + "/" + Top + L.Rel).c_str(), 0700), 0);
    WriteDated(Base + "/" + Top + "/mid/low/f.txt", "in " + Top, When);
    for (const TLevel& L : kLevels) {
      const std::string Folder = Base + "/" + Top + L.Rel;
      ASSERT_EQ(::chmod(Folder.c_str(), L.Mode), 0);
      const struct utimbuf Times {When - L.Age, When - L.Age};
      ASSERT_EQ(::utime(Folder.c_str(), &Times), 0);
    }
  }
  void ExpectFolderTree(const std::string& Base, const std::string& Top, const std::string& Log) {
    for (const TLevel& L : kLevels) {
      const std::string Folder = Base + "/" + Top + L.Rel;
      struct stat St {};
      ASSERT_EQ(::stat(Folder.c_str(), &St), 0) << Folder << "\n" << Log;
      EXPECT_EQ(St.st_mode & 07777, L.Mode) << Folder << "\n" << Log;
      EXPECT_EQ(St.st_mtime, When - L.Age) << Folder << "\n" << Log;
    }
    EXPECT_EQ(ReadFile(Base + "/" + Top + "/mid/low/f.txt"), "in " + Top);
  }
  // A mirror to the server's folder RightFolder that makes a tree there, then
  // one from it that makes a tree here, through the back-end Kind on Host.
  // A file alike on both sides keeps the server's folder from being empty
  // (the shell kinds cannot tell an empty folder from a missing one).
  void MirrorFoldersBothWays(int Kind, ftptest::Sshd* Host, const std::string& RightFolder) {
    for (const std::string& Side : {Left(), RightFolder}) WriteDated(Side + "/same.txt", "on both sides", When);
    MakeFolderTree(Left(), "up");
    Add("Up", {"/MODE=EXACTMIRROR", "/LeftToRight"}, Kind, Host, RightFolder);
    auto [Status, Log] = RunProfile("Up");
    EXPECT_EQ(Status, 0) << Log;
    ExpectFolderTree(RightFolder, "up", Log);
    MakeFolderTree(RightFolder, "down");
    Add("Down", {"/MODE=EXACTMIRROR", "/RightToLeft"}, Kind, Host, RightFolder);
    std::tie(Status, Log) = RunProfile("Down");
    EXPECT_EQ(Status, 0) << Log;
    ExpectFolderTree(Left(), "down", Log);
  }

  std::unique_ptr<ftptest::Sshd> Server;
  time_t When = 0;
};

TEST_F(SftpRunTest, MirrorThenTwoWayThenNothingToDo) {
  ::mkdir((Left() + "/sub").c_str(), 0755);
  ::mkdir((Right() + "/extra").c_str(), 0755);
  WriteDated(Left() + "/a.txt", "alpha\n", When);
  WriteDated(Left() + "/sub/b.bin", std::string(300000, 'b'), When);
  WriteDated(Right() + "/extra/old.txt", "gone soon", When);
  Add("Mirror", {"/MODE=EXACTMIRROR", "/LeftToRight", "/UnattendedDeleteFiles", "/UnattendedDeleteMaxPercent=100"});
  auto [Status, Log] = RunProfile("Mirror");
  EXPECT_EQ(Status, 0) << Log;
  ExpectSameTrees(Left(), Right());

  Add("Both", {"/MODE=STANDARD", "/LeftToRight", "/RightToLeft"});
  std::tie(Status, Log) = RunProfile("Both");
  EXPECT_EQ(Status, 0) << Log;
  WriteDated(Right() + "/a.txt", "changed on the server", When + 600);
  WriteDated(Left() + "/sub/c.txt", "new on the left", When + 600);
  WriteDated(Right() + "/r.txt", "new on the server", When + 600);
  std::tie(Status, Log) = RunProfile("Both");
  EXPECT_EQ(Status, 0) << Log;
  ExpectSameTrees(Left(), Right());
  EXPECT_EQ(ReadFile(Left() + "/a.txt"), "changed on the server");
  EXPECT_EQ(ReadFile(Left() + "/r.txt"), "new on the server");
  EXPECT_NE(Log.find("COPY L->R"), std::string::npos) << Log;
  EXPECT_NE(Log.find("COPY L<-R"), std::string::npos) << Log;
  std::tie(Status, Log) = RunProfile("Both");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_NE(Log.find("Nothing to be done"), std::string::npos) << Log;
}

// Folders a run makes take their source folder's mode and time, whichever
// side the server is on: a mirror to the server, one from it, and a two-way
// run that makes folders on both sides.
TEST_F(SftpRunTest, MadeFoldersTakeTheSourceFoldersModeAndTime) {
  MirrorFoldersBothWays(3, Server.get(), Right());
  MakeFolderTree(Left(), "fromleft");
  MakeFolderTree(Right(), "fromright");
  Add("Both", {"/MODE=STANDARD", "/LeftToRight", "/RightToLeft"});
  const auto [Status, Log] = RunProfile("Both");
  EXPECT_EQ(Status, 0) << Log;
  ExpectFolderTree(Right(), "fromleft", Log);
  ExpectFolderTree(Left(), "fromright", Log);
}

// The same through the login shell (scp): made folders take their source's
// mode and time both ways.
TEST_F(SftpRunTest, TheLoginShellGivesMadeFoldersTheSourcesModeAndTime) {
  // sshd hands out pseudo-terminals only when it runs as root.
  if (::geteuid() != 0) GTEST_SKIP() << "the shell back-end needs a pseudo-terminal: sshd must run as root";
  ::mkdir(Temp.Sub("shell").c_str(), 0755);
  ftptest::Sshd Shell(Temp.Sub("shell"), std::string(), true);
  ASSERT_TRUE(Shell.Ok());
  const std::string Target = Shell.Root() + "/right";
  ::mkdir(Target.c_str(), 0755);
  MirrorFoldersBothWays(11, &Shell, Target);
}

// The SSH settings dialog's "Safe" preset, stored with the profile: its
// narrowed algorithm lists still reach an agreement with the server.
TEST_F(SftpRunTest, TheSafePresetOfTheSshDialogConnects) {
  WriteDated(Left() + "/a.txt", "alpha\n", When);
  TSSHOptions O;
  {
    TFSyncSSHOptions D;
    D.btSafeDefaultsClick();
    D.ReadInto(O);
  }
  ASSERT_EQ(O.KeyExchangeAlgorithms, 3);
  ASSERT_EQ(O.CompressionLevel, 0);
  const std::string Text = "0/" + std::string(O.AutoAdjustCiphers ? "Y" : "N") + (O.AutoAdjustTransferBlock ? "Y" : "N") +
                           "/" + std::to_string(O.EncryptionAlgorithms) + "/" + std::to_string(O.KeyExchangeAlgorithms) +
                           "/" + std::to_string(O.PublicKeyAlgorithms) + "/" + std::to_string(O.MACAlgorithms) + "/" +
                           std::to_string(O.DownloadBlockSize) + "/" + std::to_string(O.UploadBlockSize) + "/" +
                           std::to_string(O.SFTPBufferSize) + "/" + std::to_string(O.PipelineLength);
  Add("Safe", {"/MODE=STANDARD", "/LeftToRight", "/AdvancedSSHSettings=" + Text});
  auto [Status, Log] = RunProfile("Safe");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_EQ(ReadFile(Right() + "/a.txt"), "alpha\n") << Log;
}

// A server reached only through its login shell: scp (11) and Base64 (12)
// each mirror a tree with odd names, an extra folder on the server goes, and
// the next run has nothing to do.
TEST_F(SftpRunTest, TheLoginShellKindsMirrorATreeThenHaveNothingToDo) {
  // sshd hands out pseudo-terminals only when it runs as root.
  if (::geteuid() != 0) GTEST_SKIP() << "the shell back-end needs a pseudo-terminal: sshd must run as root";
  ::mkdir(Temp.Sub("shell").c_str(), 0755);
  ftptest::Sshd Shell(Temp.Sub("shell"), std::string(), true);
  ASSERT_TRUE(Shell.Ok());
  ::mkdir((Left() + "/sub dir").c_str(), 0755);
  WriteDated(Left() + "/a.txt", "alpha\n", When);
  WriteDated(Left() + "/it's \"quoted\" $HOME.txt", "odd name", When + 60);
  WriteDated(Left() + "/sub dir/b.bin", std::string(300000, 'b'), When + 120);
  WriteDated(Left() + "/sub dir/empty.txt", "", When + 180);
  for (const int Kind : {11, 12}) {
    SCOPED_TRACE("kind " + std::to_string(Kind));
    const std::string Target = Shell.Root() + "/right" + std::to_string(Kind);
    ::mkdir(Target.c_str(), 0755);
    ::mkdir((Target + "/extra").c_str(), 0755);
    WriteDated(Target + "/extra/old.txt", "gone soon", When);
    const std::string Name = "Shell" + std::to_string(Kind);
    Add(Name, {"/MODE=EXACTMIRROR", "/LeftToRight", "/UnattendedDeleteFiles", "/UnattendedDeleteMaxPercent=100"},
        Kind, &Shell, Target);
    auto [Status, Log] = RunProfile(Name);
    EXPECT_EQ(Status, 0) << Log;
    EXPECT_NE(Log.find("COPY L->R"), std::string::npos) << Log;
    ExpectSameTrees(Left(), Target);
    std::tie(Status, Log) = RunProfile(Name);
    EXPECT_EQ(Status, 0) << Log;
    EXPECT_NE(Log.find("Nothing to be done"), std::string::npos) << Log;
  }
  // The quoted name never reached the shell as words of its own.
  struct stat St {};
  EXPECT_NE(::stat((Shell.Root() + "/right11/it's").c_str(), &St), 0);
  EXPECT_NE(::stat((Shell.Root() + "/it's").c_str(), &St), 0);
}

TEST_F(SftpRunTest, AnUnknownHostKeyEndsWith51AndCopiesNothing) {
  WriteDated(Left() + "/a.txt", "alpha\n", When);
  Add("Unknown", {"/MODE=EXACTMIRROR", "/LeftToRight", "/RetryFileList=No"});
  {
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("Main", "KnownSSHHosts", "");
  }
  auto [Status, Log] = RunProfile("Unknown");
  EXPECT_EQ(Status, 51) << Log;
  EXPECT_NE(Log.find("ERROR: SSH Server unknown - run manually to verify server"), std::string::npos) << Log;
  EXPECT_TRUE(SortedEntries(Right()).empty());
  {
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    EXPECT_EQ(Store.ReadString("Main", "KnownSSHHosts", ""), "") << "nothing was pinned unasked";
  }
  // The refusal shows the key as "ssh-keygen -l -E sha256" does, and the one
  // command line that trusts it; run as printed, the next run gets through.
  const auto [KeygenStatus, Keygen] =
      testsupport::Shell("ssh-keygen -l -E sha256 -f '" + Server->HostPublicKey() + "'");
  ASSERT_EQ(KeygenStatus, 0) << Keygen;
  const std::string Shown = Keygen.substr(Keygen.find(' ') + 1, Keygen.find(' ', Keygen.find(' ') + 1) - Keygen.find(' ') - 1);
  ASSERT_EQ(Shown.rfind("SHA256:", 0), 0u) << Keygen;
  EXPECT_NE(Log.find("(host key " + Shown + ")"), std::string::npos) << Log;
  const size_t Cmd = Log.find("or run: ");
  ASSERT_NE(Cmd, std::string::npos) << Log;
  const std::string Command = Log.substr(Cmd + 8, Log.find_first_of("\r\n", Cmd) - Cmd - 8);
  const TRun Trust = RunExecutable("/bin/sh", {"-c", Command}, Env(), Temp.Path());
  EXPECT_EQ(Trust.Status, 0) << Command << "\n" << Trust.Err;
  std::tie(Status, Log) = RunProfile("Unknown");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_EQ(ReadFile(Right() + "/a.txt"), "alpha\n");
}

// The steps of a run without a window, read from its stderr alone: a
// refused key's fingerprint (as ssh-keygen prints it) and the /TRUST= line
// to paste; pasted, the next run gets through. After the key changed,
// stderr names both keys in that form (also a key only ~/.ssh/known_hosts
// knew), a certificate pin for the server is refused, and the printed line
// trusts the new key.
TEST_F(SftpRunTest, TheHeadlessTrustStepsGoByStderrAlone) {
  WriteDated(Left() + "/a.txt", "alpha\n", When);
  Add("Headless", {"/MODE=EXACTMIRROR", "/LeftToRight", "/RetryFileList=No"});
  const std::string Server127 = "127.0.0.1:" + std::to_string(Server->Port());
  const auto SetKnown = [this](const std::string& Value) {
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("Main", "KnownSSHHosts", Value);
    Store.UpdateFile();
  };
  const auto Keygen = [this] {
    const auto [Status, Out] = testsupport::Shell("ssh-keygen -l -E sha256 -f '" + Server->HostPublicKey() + "'");
    EXPECT_EQ(Status, 0) << Out;
    const size_t From = Out.find(' ') + 1;
    return Out.substr(From, Out.find(' ', From) - From);
  };
  // The refused run's stderr, and the command it prints to trust the key.
  const auto Refused = [this, &Server127](const std::string& Shown, std::string& Command) {
    const TRun R = Run({"/RUNX=Headless", "/S", "/LOGPATH=" + Temp.Sub("logs")});
    (void)TakeRunLogs(Temp.Sub("logs"));
    EXPECT_EQ(R.Status, 51) << R.Err;
    EXPECT_NE(R.Err.find("(host key " + Shown + "): refused"), std::string::npos) << R.Err;
    const size_t Cmd = R.Err.find("or run: ");
    EXPECT_NE(Cmd, std::string::npos) << R.Err;
    if (Cmd == std::string::npos) return std::string();
    Command = R.Err.substr(Cmd + 8, R.Err.find_first_of("\r\n", Cmd) - Cmd - 8);
    EXPECT_NE(Command.find("/TRUST=" + Server127 + "=" + Shown), std::string::npos) << Command;
    return R.Err;
  };
  const auto Paste = [this](const std::string& Command) {
    const TRun Trust = RunExecutable("/bin/sh", {"-c", Command}, Env(), Temp.Path());
    EXPECT_EQ(Trust.Status, 0) << Command << "\n" << Trust.Err;
    EXPECT_NE(Trust.Out.find("trusted the SSH host key"), std::string::npos) << Trust.Out;
  };
  const auto Passes = [this] {
    const auto [Status, Log] = RunProfile("Headless");
    EXPECT_EQ(Status, 0) << Log;
    EXPECT_EQ(ReadFile(Right() + "/a.txt"), "alpha\n");
    ::unlink((Right() + "/a.txt").c_str());
  };

  SetKnown("");
  const std::string First = Keygen();
  ASSERT_EQ(First.rfind("SHA256:", 0), 0u) << First;
  std::string Command;
  (void)Refused(First, Command);
  EXPECT_TRUE(SortedEntries(Right()).empty());
  Paste(Command);
  Passes();

  // Changed: both keys as SHA256:<Base64>; no hex pair to mistake for a
  // certificate's fingerprint, and a certificate pin is refused.
  ASSERT_TRUE(Server->RegenerateHostKey());
  const std::string Second = Keygen();
  std::string Err = Refused(Second, Command);
  EXPECT_NE(Err.find("has changed (accepted before: " + First + ", shown now: " + Second + ")"), std::string::npos)
      << Err;
  EXPECT_EQ(Err.find("SHA-256 "), std::string::npos) << Err;
  const TRun Pin = Run({"/TRUST=" + Server127 + "=" + Fingerprint(*Server)});
  EXPECT_NE(Pin.Status, 0);
  EXPECT_NE(Pin.Err.find("is an SSH server"), std::string::npos) << Pin.Err;
  {
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    EXPECT_EQ(Store.ReadString("Main", "KnownSSLServers", ""), "");
  }
  Paste(Command);
  Passes();

  // Known only to ~/.ssh/known_hosts before it changed: named by its
  // fingerprint too.
  const std::string Pub = ReadFile(Server->HostPublicKey());
  ::mkdir(Temp.Sub("home/.ssh").c_str(), 0700);
  WriteFile(Temp.Sub("home/.ssh/known_hosts"),
            "[127.0.0.1]:" + std::to_string(Server->Port()) + " " + Pub.substr(0, Pub.find(' ', Pub.find(' ') + 1)) +
                "\n");
  SetKnown("");
  ASSERT_TRUE(Server->RegenerateHostKey());
  const std::string Third = Keygen();
  Err = Refused(Third, Command);
  EXPECT_NE(Err.find("has changed (accepted before: " + Second + ", shown now: " + Third + ")"), std::string::npos)
      << Err;
  EXPECT_EQ(Err.find("unknown"), std::string::npos) << Err;
  Paste(Command);
  Passes();
}

// A host key the user's SSH client trusts (~/.ssh/known_hosts) lets an
// unattended run through, and the program pins nothing of its own.
TEST_F(SftpRunTest, AHostKeyInTheUsersKnownHostsRunsUnattended) {
  WriteDated(Left() + "/a.txt", "alpha\n", When);
  Add("Known", {"/MODE=EXACTMIRROR", "/LeftToRight"});
  {
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("Main", "KnownSSHHosts", "");
  }
  const std::string Pub = ReadFile(Server->HostPublicKey());
  ::mkdir(Temp.Sub("home/.ssh").c_str(), 0700);
  WriteFile(Temp.Sub("home/.ssh/known_hosts"), "[127.0.0.1]:" + std::to_string(Server->Port()) + " " +
                                                   Pub.substr(0, Pub.find(' ', Pub.find(' ') + 1)) + "\n");
  auto [Status, Log] = RunProfile("Known");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_EQ(ReadFile(Right() + "/a.txt"), "alpha\n");
  TNxSQLIniFile Store(Utf8ToWide(Cfg()));
  EXPECT_EQ(Store.ReadString("Main", "KnownSSHHosts", ""), "");
}

// An sftp:// URL typed into ADD names the server's absolute path, also
// where the login folder is elsewhere; "/~/x" names x in the login folder. A
// base folder missing on the server is named in the run's message.
TEST_F(SftpRunTest, AnSftpUrlPathIsAbsoluteAndTildeIsTheLoginFolder) {
  ::mkdir(Temp.Sub("ssh2").c_str(), 0755);
  ftptest::Sshd Home(Temp.Sub("ssh2"));  // sessions start in its root folder
  ASSERT_TRUE(Home.Ok());
  WriteDated(Left() + "/a.txt", "alpha\n", When);
  const std::string Absolute = Temp.Sub("ssh2-abs");
  ::mkdir(Absolute.c_str(), 0755);
  ::mkdir((Home.Root() + "/sub").c_str(), 0755);
  Add("Abs", {"/LeftToRight"}, 3, &Home, Absolute);
  Add("Tilde", {"/LeftToRight"}, 3, &Home, "/~/sub");
  auto [Status, Log] = RunProfile("Abs");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_EQ(ReadFile(Absolute + "/a.txt"), "alpha\n");
  std::tie(Status, Log) = RunProfile("Tilde");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_EQ(ReadFile(Home.Root() + "/sub/a.txt"), "alpha\n");
  // Two-way never makes a missing base folder: the run names it.
  Add("Missing", {"/MODE=LODESTATE", "/LeftToRight", "/RightToLeft", "/RetryFileList=No"}, 3, &Home,
      Temp.Sub("nowhere"));
  std::tie(Status, Log) = RunProfile("Missing");
  EXPECT_EQ(Status, 51) << Log;
  EXPECT_NE(Log.find("Cannot access right path sftp://127.0.0.1:" + std::to_string(Home.Port()) + Temp.Sub("nowhere") +
                     ": there is no folder " + Temp.Sub("nowhere") + " on the server"),
            std::string::npos)
      << Log;
  EXPECT_EQ(Log.find("Network error"), std::string::npos) << Log;
}

// The same refusal whichever way the profile copies and with the default
// retries: a run that could not reach its side never ends as a success.
TEST_F(SftpRunTest, AnUnknownHostKeyFailsTheRunInEveryModeAndDirection) {
  WriteDated(Left() + "/a.txt", "alpha\n", When);
  WriteDated(Right() + "/b.txt", "beta\n", When);
  struct Case {
    const char* Name;
    std::vector<std::string> Settings;
  };
  for (const Case& C : std::vector<Case>{{"MirrorUp", {"/MODE=EXACTMIRROR", "/LeftToRight"}},
                                         {"MirrorDown", {"/MODE=EXACTMIRROR", "/RightToLeft"}},
                                         {"Down", {"/MODE=STANDARD", "/RightToLeft"}},
                                         {"Both", {"/MODE=STANDARD", "/LeftToRight", "/RightToLeft"}},
                                         {"TwoWay", {"/MODE=LODESTATE", "/LeftToRight", "/RightToLeft"}}}) {
    SCOPED_TRACE(C.Name);
    Add(C.Name, C.Settings);
    {
      TNxSQLIniFile Store(Utf8ToWide(Cfg()));
      Store.WriteString("Main", "KnownSSHHosts", "");
    }
    const auto [Status, Log] = RunProfile(C.Name);
    EXPECT_EQ(Status, 51) << Log;
    EXPECT_FALSE(Exists(Left() + "/b.txt")) << Log;
    EXPECT_FALSE(Exists(Right() + "/a.txt")) << Log;
  }
}

// A run nobody may be asked in ("/S") with a key that has a pass phrase and
// a server whose host key it does not know asks neither question: each is
// logged with its answer, and the run ends 51 at once, nothing uploaded.
TEST_F(SftpRunTest, ASilentRunAsksNeitherThePassPhraseNorTheHostKey) {
  WriteDated(Left() + "/a.txt", "alpha\n", When);
  const std::string Locked = Temp.Sub("locked_key");
  WriteFile(Locked, ReadFile(Server->UserKey()));
  ::chmod(Locked.c_str(), 0600);
  ASSERT_EQ(std::system(("ssh-keygen -q -p -P '' -N 'Phr4se' -f '" + Locked + "' >/dev/null").c_str()), 0);
  Add("Asks", {"/MODE=EXACTMIRROR", "/LeftToRight"});
  {
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("Certificates", "key1", Locked);
    Store.WriteString("Main", "KnownSSHHosts", "");
  }
  const auto [Status, Log] = RunProfile("Asks");
  EXPECT_EQ(Status, 51) << Log;
  EXPECT_NE(Log.find("Not asked (nobody may be asked in this run): Please enter the certificate password (" + Locked +
                     ") - answered: none; the key is not used"),
            std::string::npos)
      << Log;
  EXPECT_NE(Log.find("Not asked (nobody may be asked in this run): Should the host key " + Fingerprint(*Server) +
                     " of 127.0.0.1:" + std::to_string(Server->Port()) + " be trusted? - answered: No"),
            std::string::npos)
      << Log;
  EXPECT_FALSE(Exists(Right() + "/a.txt"));
}

}  // namespace

TEST_F(SftpRunTest, AFirstMirrorToAMissingBaseFolderCreatesItAndCopiesEverything) {
  ::mkdir((Left() + "/sub").c_str(), 0755);
  WriteDated(Left() + "/a.txt", "alpha\n", When);
  WriteDated(Left() + "/sub/b.txt", "beta\n", When);
  const std::string Missing = Right() + "/newbase/sub";
  Add("New", {"/MODE=EXACTMIRROR", "/LeftToRight"}, 3, nullptr, Missing);
  const auto [Status, Log] = RunProfile("New");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_NE(Log.find("Trying to create "), std::string::npos) << Log;
  ExpectSameTrees(Left(), Missing);
}

// Each file costs the server the requests its transfer needs and no more:
// an upload makes its working file by the open (create-exclusive) and asks
// for no size, neither before nor after the writes, which go out in pieces
// of 128 KiB (the largest power of two within the 255 KiB the server
// announces); then the rename and the time (the first time set on the
// connection is read back once with a stat). A replacement is the same: the
// rename replaces the old file in one step (posix-rename), nothing is moved
// aside. A download reads the listed size in pieces of the announced 255 KiB
// and once more for the end of the file.
TEST_F(SftpRunTest, EachFileCostsTheServerOnlyTheRequestsItsTransferNeeds) {
  ::mkdir(Temp.Sub("logged").c_str(), 0755);
  ftptest::Sshd Host(Temp.Sub("logged"), "/", false, {}, true);
  ASSERT_TRUE(Host.Ok());
  const std::string Remote = Host.Root() + "/right";
  ::mkdir(Remote.c_str(), 0755);
  ::mkdir((Left() + "/sub").c_str(), 0755);
  const std::vector<std::pair<std::string, size_t>> Files = {
      {"a.bin", 1000}, {"sub/b.bin", 65536}, {"sub/c.bin", 200000}, {"sub/d.bin", 600000}};
  for (const auto& [Name, Size] : Files) WriteDated(Left() + "/" + Name, std::string(Size, 'x'), When);
  // The writes a file of Size bytes takes: each block of 256 KiB read from
  // the source goes out in pieces of 128 KiB.
  const auto Writes = [](size_t Size) {
    int N = 0;
    for (size_t At = 0; At < Size; At += 262144) N += static_cast<int>((std::min<size_t>(Size - At, 262144) + 131071) / 131072);
    return N;
  };
  // The write requests in Log: "request N: write ..." lines.
  const auto WriteRequests = [](const std::string& Log) {
    int N = 0;
    for (size_t At = Log.find(": write \""); At != std::string::npos; At = Log.find(": write \"", At + 1)) ++N;
    return N;
  };
  // How often Log has Word (with what comes before it on its line) naming a
  // path that starts with Path.
  const auto Lines = [](const std::string& Log, const std::string& Word, const std::string& Path) {
    int N = 0;
    for (size_t At = Log.find(Word + " \"" + Path); At != std::string::npos; At = Log.find(Word + " \"" + Path, At + 1))
      ++N;
    return N;
  };
  Add("Up", {"/MODE=EXACTMIRROR", "/LeftToRight"}, 3, &Host, Remote);
  auto [Status, Log] = RunProfile("Up");
  ASSERT_EQ(Status, 0) << Log;
  ExpectSameTrees(Left(), Remote);
  const std::string Up = Host.SftpLog();
  int Stats = 0;
  for (const auto& [Name, Size] : Files) {
    const std::string Path = Remote + "/" + Name;
    EXPECT_EQ(Lines(Up, "\nopen", Path + "."), 1) << Name;  // the working name
    EXPECT_EQ(Lines(Up, "\nclose", Path + "."), 1) << Name;
    EXPECT_EQ(Lines(Up, "\nposix-rename old", Path + "."), 1) << Name;
    EXPECT_EQ(Lines(Up, "\nset", Path + "\""), 1) << Name;
    Stats += Lines(Up, "\nlstat name", Path) + Lines(Up, "\nstat name", Path);
  }
  // One read-back at most on each connection (the copiers have their own).
  int Sessions = 0;
  for (size_t At = Up.find("session opened"); At != std::string::npos; At = Up.find("session opened", At + 1))
    ++Sessions;
  EXPECT_GE(Stats, 1) << Up;
  EXPECT_LE(Stats, std::min<int>(Sessions, static_cast<int>(Files.size()))) << Up;
  int AllWrites = 0;
  for (const auto& [Name, Size] : Files) AllWrites += Writes(Size);
  EXPECT_EQ(WriteRequests(Up), AllWrites) << Up;

  // Every file again, changed: each replaces the one the first run made.
  for (const auto& [Name, Size] : Files) WriteDated(Left() + "/" + Name, std::string(Size + 1, 'y'), When + 600);
  const size_t BeforeAgain = Host.SftpLog().size();
  std::tie(Status, Log) = RunProfile("Up");
  ASSERT_EQ(Status, 0) << Log;
  ExpectSameTrees(Left(), Remote);
  const std::string Again = Host.SftpLog().substr(BeforeAgain);
  AllWrites = 0;
  for (const auto& [Name, Size] : Files) {
    const std::string Path = Remote + "/" + Name;
    EXPECT_EQ(Lines(Again, "\nopen", Path + "."), 1) << Name;
    EXPECT_EQ(Lines(Again, "\nposix-rename old", Path + "."), 1) << Name << "\n" << Again;
    EXPECT_EQ(Lines(Again, "rename old", Path + "\""), 0) << Name << ": nothing moved aside";
    EXPECT_EQ(Lines(Again, "\nremove name", Path), 0) << Name;
    EXPECT_EQ(Lines(Again, "\nset", Path + "\""), 1) << Name;
    AllWrites += Writes(Size + 1);
  }
  EXPECT_EQ(WriteRequests(Again), AllWrites) << Again;

  const std::string Back = Temp.Sub("back");
  ::mkdir(Back.c_str(), 0755);
  std::vector<std::string> Args = {"ADD", "/NEWNAME=Down", "/LEFT=" + Back + "/",
                                   "/RIGHT=sftp://" + ftptest::Sshd::User() + "@127.0.0.1:" +
                                       std::to_string(Host.Port()) + Remote,
                                   "/RightFTPSettings=YNNN/0/3/0/2/0/" + std::to_string(Host.Port()) +
                                       "/0/0/0/0/,:/0/0/0/0/0/0/userkey:/N",
                                   "/MODE=EXACTMIRROR", "/RightToLeft"};
  ASSERT_EQ(Run(Args).Status, 0);
  const size_t Before = Host.SftpLog().size();
  std::tie(Status, Log) = RunProfile("Down");
  ASSERT_EQ(Status, 0) << Log;
  ExpectSameTrees(Remote, Back);
  const std::string Down = Host.SftpLog().substr(Before);
  for (const auto& [Name, Size] : Files) {
    const std::string Path = Remote + "/" + Name + "\"";
    EXPECT_EQ(Lines(Down, "\nopen", Path), 1) << Name;
    EXPECT_EQ(Lines(Down, ": read", Path), static_cast<int>((Size + 1 + 261119) / 261120 + 1)) << Name << "\n" << Down;
  }
}
