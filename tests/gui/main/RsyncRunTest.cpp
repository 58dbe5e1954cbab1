// The executable with an rsync side: a local folder paired with
// rsync://u@127.0.0.1:port/mod/base (an rsync daemon on loopback, password
// in the stored URL) or reached by rsync over the test's sshd with a key.
// Exact Mirror left to right copies through the built-in rsync tool, deletes
// the module's extras, copies names with quotes, blanks and shell words as
// themselves, and a second run has nothing to do.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "foundation/NxSqlIniFiles.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/remote/RsyncDaemon.h"
#include "tests/remote/SshServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitUntil.h"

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

const std::vector<std::string> kOddNames = {"a b.txt", "a\"; touch pwned; \".txt", "$(touch pwned2)", "c*.txt"};

class RsyncRunTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (::access("/usr/bin/rsync", X_OK) != 0) GTEST_SKIP() << "rsync is not installed (scripts/setup)";
    for (const std::string& Folder : {Left(), Temp.Sub("logs")}) ::mkdir(Folder.c_str(), 0755);
    When = (std::time(nullptr) - 2 * 86400) / 60 * 60;
  }
  std::string Left() const { return Temp.Sub("left"); }
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  // The program's temporary folder: the fixture's, or TmpOverride.
  std::string ProgramTmp() const { return TmpOverride.empty() ? Temp.Sub("tmp") : TmpOverride; }
  // The fixture's environment with TMPDIR and TEMP at ProgramTmp().
  std::vector<std::string> Env(bool Display = true) const {
    std::vector<std::string> E = ProgramTest::Env(Display);
    for (std::string& V : E)
      if (V.rfind("TMPDIR=", 0) == 0 || V.rfind("TEMP=", 0) == 0) V = V.substr(0, V.find('=') + 1) + ProgramTmp();
    return E;
  }
  TRun Run(std::vector<std::string> Args) {
    Args.push_back("/INI=" + Cfg());
    return RunProgram(Args, Env(), Temp.Path());
  }
  void Add(const std::string& Name, const std::string& Url, const std::string& FtpSettings,
           const std::vector<std::string>& Extra = {}) {
    std::vector<std::string> Args = {"ADD", "/NEWNAME=" + Name, "/LEFT=" + Left() + "/", "/RIGHT=" + Url,
                                     "/RightFTPSettings=" + FtpSettings, "/MODE=EXACTMIRROR", "/LeftToRight",
                                     "/UnattendedDeleteFiles", "/UnattendedDeleteMaxPercent=100"};
    Args.insert(Args.end(), Extra.begin(), Extra.end());
    ASSERT_EQ(Run(Args).Status, 0);
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("Main", "UnattendedDeleteAllIsOK_IfDelPercIs100", "YES");
  }
  std::pair<int, std::string> RunProfile(const std::string& Name) {
    const TRun R = Run({"/RUNX=" + Name, "/S", "/LOGPATH=" + Temp.Sub("logs")});
    std::string Text = R.Err;
    Text += TakeRunLogs(Temp.Sub("logs"));
    return {R.Status, Text};
  }
  // The left tree: plain and odd names, a subfolder.
  void FillLeft() {
    ::mkdir((Left() + "/sub").c_str(), 0755);
    WriteDated(Left() + "/plain.txt", "plain\n", When);
    WriteDated(Left() + "/sub/b.bin", std::string(300000, 'b'), When);
    for (const std::string& N : kOddNames) WriteDated(Left() + "/" + N, "content of " + N, When);
  }
  // The server's folder "right" with a file the mirror deletes, the left
  // tree, and the server in the user's known hosts (where rsync's ssh
  // looks for it); the folder's path.
  std::string SshSide(const ftptest::Sshd& Server) {
    const std::string Remote = Server.Root() + "/right";
    ::mkdir(Remote.c_str(), 0755);
    WriteDated(Remote + "/extra.txt", "goes away", When);
    FillLeft();
    ::mkdir(Temp.Sub("home/.ssh").c_str(), 0700);
    WriteFile(Temp.Sub("home/.ssh/known_hosts"),
              "[127.0.0.1]:" + std::to_string(Server.Port()) + " " + ReadFile(Server.HostPublicKey()));
    return Remote;
  }
  void ExpectNothingElseCreated(const std::string& Remote) {
    for (const std::string& Where : {Temp.Path(), Left(), Remote, Temp.Sub("home")})
      for (const char* Bad : {"/pwned", "/pwned2"}) EXPECT_NE(::access((Where + Bad).c_str(), F_OK), 0) << Where << Bad;
  }
  // A wrapper of the system's rsync that logs each command line as a line
  // of Starts (one write each: a run's rsyncs may start at once).
  std::string LoggingRsync(const std::string& Starts) {
    const std::string Wrapper = Temp.Sub("rsync-wrapper");
    WriteFile(Wrapper, "#!/bin/sh\nprintf '%s\\n' \"$(printf '%s' \"$*\" | tr '\\n' ' ')\" >> '" + Starts +
                           "'\nexec /usr/bin/rsync \"$@\"\n");
    EXPECT_EQ(::chmod(Wrapper.c_str(), 0755), 0);
    return Wrapper;
  }
  // The profile Name: Left() mirrored to the daemon's mod/base by Rsync.
  void AddDaemon(const std::string& Name, int DaemonPort, const std::string& Rsync) {
    const std::string Port = std::to_string(DaemonPort);
    Add(Name, "rsync://u:pw@127.0.0.1:" + Port + "/mod/base",
        "YNNN/0/14/0/0/0/" + Port + "/0/0/0/0/,:/0/0/0/0/0/0/:/N");
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("Main", "RsyncPath", Rsync);
  }
  // The profile Name: Left() mirrored with the daemon's mod/base, up or
  // down, with Copiers copiers (0: the profile's default), by Rsync.
  // An rsync for the profiles that logs each command line to Starts and,
  // while the file Slow exists, copies at 96 KiB/s (its "--bwlimit=96" marks
  // it among the machine's processes). Slow is made; "" when the wrapper
  // could not be written.
  std::string SlowRsync(const std::string& Starts, const std::string& Slow) const {
    const std::string Wrapper = Temp.Sub("rsync-wrapper");
    WriteFile(Wrapper, "#!/bin/sh\nprintf '%s\\n' \"$(printf '%s' \"$*\" | tr '\\n' ' ')\" >> '" + Starts +
                           "'\n[ -e '" + Slow + "' ] && exec /usr/bin/rsync --bwlimit=96 \"$@\"\nexec /usr/bin/rsync \"$@\"\n");
    WriteFile(Slow, "");
    return ::chmod(Wrapper.c_str(), 0755) == 0 ? Wrapper : std::string();
  }
  void AddDaemonMirror(const std::string& Name, int DaemonPort, bool Upload, int Copiers, const std::string& Rsync) {
    const std::string Port = std::to_string(DaemonPort);
    std::vector<std::string> Args = {"ADD", "/NEWNAME=" + Name, "/LEFT=" + Left() + "/",
                                     "/RIGHT=rsync://u:pw@127.0.0.1:" + Port + "/mod/base",
                                     "/RightFTPSettings=YNNN/0/14/0/0/0/" + Port + "/0/0/0/0/,:/0/0/0/0/0/0/:/N",
                                     "/MODE=EXACTMIRROR", Upload ? "/LeftToRight" : "/RightToLeft"};
    if (Copiers > 0) Args.push_back("/MaxParallelCopiers=" + std::to_string(Copiers));
    ASSERT_EQ(Run(Args).Status, 0);
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("Main", "RsyncPath", Rsync);
  }
  // The profile Name: Left() mirrored to Remote on Server by Rsync over
  // ssh, logging on with the server's user key.
  void AddOverSsh(const std::string& Name, const ftptest::Sshd& Server, const std::string& Remote,
                  const std::string& Rsync) {
    const std::string Port = std::to_string(Server.Port());
    Add(Name, "rsync://" + ftptest::Sshd::User() + "@127.0.0.1:" + Port + Remote,
        "YNNN/0/13/0/2/0/" + Port + "/0/0/0/0/,:/0/0/0/0/0/0/userkey:/N");
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("Certificates", "name1", "userkey");
    Store.WriteString("Certificates", "cert1", Server.UserPublicKey());
    Store.WriteString("Certificates", "key1", Server.UserKey());
    Store.WriteString("Main", "RsyncPath", Rsync);
  }
  // Where the program makes the private folders of its rsyncs over ssh
  // (the shared connection's socket, an early copy's list): in the
  // temporary folder it was given while a socket path there fits ssh's
  // address (the folder, "/rsync-ssh.XXXXXX", its socket and ssh's 17
  // characters of a temporary name in 80), else in /tmp.
  std::string PrivateRoot() const {
    const std::string Given = ProgramTmp();
    return Given.size() + std::string("/rsync-ssh.XXXXXX").size() + 2 <= 80 ? Given : "/tmp";
  }
  // The private folders that the rsync command lines logged in Starts
  // name, learned from the program: in /tmp other runs' folders come and
  // go, so only these are the test's own. A name of that kind outside
  // PrivateRoot() is added to Stray.
  std::set<std::string> PrivateFolders(const std::string& Starts, std::vector<std::string>* Stray = nullptr) const;
  // What the run's rsyncs leave of their private folders: the folders
  // named in Starts that are still there, processes that name them, any
  // such folder in the temporary folder, and a folder named outside
  // PrivateRoot().
  std::vector<std::string> PrivateLeftovers(const std::string& Starts) const;
  // An rsync daemon in the test's "server" folder, its module's "base"
  // folder made.
  std::unique_ptr<ftptest::RsyncDaemon> StartDaemon() {
    ::mkdir(Temp.Sub("server").c_str(), 0755);
    auto Daemon = std::make_unique<ftptest::RsyncDaemon>(Temp.Sub("server"));
    ::mkdir((Daemon->Module() + "/base").c_str(), 0755);
    return Daemon;
  }
  time_t When = 0;
  std::string TmpOverride;
};

TEST_F(RsyncRunTest, DaemonMirrorCopiesOddNamesDeletesExtrasThenNothingToDo) {
  const auto Daemon = StartDaemon();
  ASSERT_GT(Daemon->Port(), 0);
  const std::string Remote = Daemon->Module() + "/base";
  WriteDated(Remote + "/extra.txt", "goes away", When);
  WriteDated(Remote + "/plain.txt", "stale and longer than the new one", When - 3600);
  FillLeft();
  const std::string Port = std::to_string(Daemon->Port());
  Add("Daemon", "rsync://u:pw@127.0.0.1:" + Port + "/mod/base",
      "YNNN/0/14/0/0/0/" + Port + "/0/0/0/0/,:/0/0/0/0/0/0/:/N");
  auto [Status, Log] = RunProfile("Daemon");
  EXPECT_EQ(Status, 0) << Log;
  ExpectSameTrees(Left(), Remote);
  EXPECT_NE(Log.find("Destination file size verified"), std::string::npos) << Log;
  ExpectNothingElseCreated(Remote);
  EXPECT_EQ(Log.find("pw@"), std::string::npos) << "the password is never logged";

  std::tie(Status, Log) = RunProfile("Daemon");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_NE(Log.find("Nothing to be done"), std::string::npos) << Log;
}

// Listings and downloads reach a daemon through the program's relay (the
// connection command rsync runs, naming the profile's host and port);
// uploads connect by themselves; a connection the user's environment names
// (RSYNC_CONNECT_PROG, or a proxy) is left as it is.
TEST_F(RsyncRunTest, ListingsAndDownloadsGoThroughTheRelayUnlessTheEnvironmentNamesAConnection) {
  const auto Daemon = StartDaemon();
  ASSERT_GT(Daemon->Port(), 0);
  const std::string Remote = Daemon->Module() + "/base";
  ::mkdir((Remote + "/sub").c_str(), 0755);
  WriteDated(Remote + "/a.txt", "a", When);
  WriteDated(Remote + "/sub/b.bin", std::string(300000, 'b'), When);
  // Each rsync the run starts logs the connection command it was given and
  // whether it lists.
  const std::string Seen = Temp.Sub("connections.log"), Wrapper = Temp.Sub("rsync-wrapper");
  WriteFile(Wrapper, "#!/bin/sh\ncase \" $* \" in *' --list-only '*) K=list ;; *) K=copy ;; esac\n"
                     "printf '%s %s\\n' \"$K\" \"${RSYNC_CONNECT_PROG:-none}\" >> '" + Seen +
                         "'\nexec /usr/bin/rsync \"$@\"\n");
  ASSERT_EQ(::chmod(Wrapper.c_str(), 0755), 0);
  // The lines of the log, each as "kind connection".
  const auto Lines = [&] {
    std::vector<std::string> Out;
    const std::string Text = ReadFile(Seen);
    for (size_t At = 0, Next; (Next = Text.find('\n', At)) != std::string::npos; At = Next + 1)
      Out.push_back(Text.substr(At, Next - At));
    ::unlink(Seen.c_str());
    return Out;
  };
  const std::string Port = std::to_string(Daemon->Port());
  const std::string Main = CORVELLE_MAIN_EXE;
  const std::string Relay = Main.substr(0, Main.rfind('/')) + "/corvelle-rsync-relay";
  const std::string Through = "'" + Relay + "' '127.0.0.1' '" + Port + "'";
  ASSERT_EQ(::access(Relay.c_str(), X_OK), 0) << Relay;

  AddDaemonMirror("Down", Daemon->Port(), false, 0, Wrapper);
  auto [Status, Log] = RunProfile("Down");
  EXPECT_EQ(Status, 0) << Log;
  ExpectSameTrees(Remote, Left());
  EXPECT_EQ(Lines(), (std::vector<std::string>{"list " + Through, "copy " + Through}));

  // The user's own connection command (here the relay too, under another
  // spelling) is what rsync gets.
  const std::string Own = "exec " + Relay + " 127.0.0.1 " + Port;
  WriteDated(Remote + "/new.txt", "new", When);
  std::vector<std::string> Vars = Env();
  Vars.push_back("RSYNC_CONNECT_PROG=" + Own);
  const TRun R = RunProgram({"/RUNX=Down", "/S", "/LOGPATH=" + Temp.Sub("logs"), "/INI=" + Cfg()}, Vars,
                            Temp.Path());
  EXPECT_EQ(R.Status, 0) << R.Err << TakeRunLogs(Temp.Sub("logs"));
  ExpectSameTrees(Remote, Left());
  EXPECT_EQ(Lines(), (std::vector<std::string>{"list " + Own, "copy " + Own}));

  // An upload's copy connects by itself; its listing still goes through.
  WriteDated(Left() + "/up.txt", "up", When);
  AddDaemonMirror("Up", Daemon->Port(), true, 0, Wrapper);
  std::tie(Status, Log) = RunProfile("Up");
  EXPECT_EQ(Status, 0) << Log;
  ExpectSameTrees(Left(), Remote);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"list " + Through, "copy none"}));

  // A daemon that cannot be reached: the run fails and its log says why.
  Add("Nowhere", "rsync://u:pw@127.0.0.1:1/mod/base", "YNNN/0/14/0/0/0/1/0/0/0/0/,:/0/0/0/0/0/0/:/N",
      {"/RetryFileList=No"});
  std::tie(Status, Log) = RunProfile("Nowhere");
  EXPECT_NE(Status, 0) << Log;
  EXPECT_NE(Log.find("cannot connect to 127.0.0.1 port 1: Connection refused"), std::string::npos) << Log;
}

TEST_F(RsyncRunTest, SshMirrorWithKeyAndWithoutKey) {
  ::mkdir(Temp.Sub("ssh").c_str(), 0755);
  ftptest::Sshd Server(Temp.Sub("ssh"), "/");
  ASSERT_TRUE(Server.Ok());
  const std::string Remote = SshSide(Server);
  const std::string Port = std::to_string(Server.Port());
  const std::string Url = "rsync://" + ftptest::Sshd::User() + "@127.0.0.1:" + Port + Remote;
  Add("NoKey", Url, "YNNN/0/13/0/2/0/" + Port + "/0/0/0/0/,:/0/0/0/0/0/0/:/N", {"/RetryFileList=No"});
  auto [Status, Log] = RunProfile("NoKey");
  EXPECT_NE(Status, 0) << Log;
  EXPECT_NE(Log.find("A private key is needed to connect with rsync over SSH."), std::string::npos) << Log;
  // A missing key is no wait: one attempt, the line naming the kind.
  EXPECT_NE(Log.find("is not retried within this run: a key or setting the side needs is missing"), std::string::npos)
      << Log;
  EXPECT_EQ(Log.find("Attempt 1 of"), std::string::npos) << Log;

  Add("Key", Url, "YNNN/0/13/0/2/0/" + Port + "/0/0/0/0/,:/0/0/0/0/0/0/userkey:/N");
  {
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("Certificates", "name1", "userkey");
    Store.WriteString("Certificates", "cert1", Server.UserPublicKey());
    Store.WriteString("Certificates", "key1", Server.UserKey());
  }
  std::tie(Status, Log) = RunProfile("Key");
  EXPECT_EQ(Status, 0) << Log;
  ExpectSameTrees(Left(), Remote);
  ExpectNothingElseCreated(Remote);
  std::tie(Status, Log) = RunProfile("Key");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_NE(Log.find("Nothing to be done"), std::string::npos) << Log;
}

// Every process whose command line holds Text (and Also, when given).
std::vector<std::string> ProcessesWith(const std::string& Text, const std::string& Also = {}) {
  std::vector<std::string> Found;
  DIR* D = ::opendir("/proc");
  if (!D) return Found;
  while (dirent* E = ::readdir(D)) {
    if (E->d_name[0] < '0' || E->d_name[0] > '9') continue;
    // A process may end while it is looked at: its command line then reads
    // as an error (ESRCH), which the stream library would throw.
    const int Fd = ::open((std::string("/proc/") + E->d_name + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) continue;
    std::string Line;
    char Buf[4096];
    for (ssize_t N; (N = ::read(Fd, Buf, sizeof Buf)) > 0;) Line.append(Buf, static_cast<size_t>(N));
    ::close(Fd);
    if (Line.find(Text) != std::string::npos && Line.find(Also) != std::string::npos) Found.push_back(E->d_name);
  }
  ::closedir(D);
  return Found;
}

std::set<std::string> RsyncRunTest::PrivateFolders(const std::string& Starts, std::vector<std::string>* Stray) const {
  const std::string Text = ReadFile(Starts), Word = "rsync-ssh.", Root = PrivateRoot() + "/";
  constexpr size_t kSuffix = 6;  // mkdtemp's XXXXXX
  std::set<std::string> Folders;
  for (size_t At = 0; (At = Text.find(Word, At)) != std::string::npos; At += Word.size()) {
    if (At >= Root.size() && Text.compare(At - Root.size(), Root.size(), Root) == 0 &&
        At + Word.size() + kSuffix <= Text.size())
      Folders.insert(Text.substr(At - Root.size(), Root.size() + Word.size() + kSuffix));
    else if (Stray)
      Stray->push_back("outside " + Root + ": ..." + Text.substr(At < 60 ? 0 : At - 60, 80));
  }
  return Folders;
}

std::vector<std::string> RsyncRunTest::PrivateLeftovers(const std::string& Starts) const {
  std::vector<std::string> Left;
  for (const std::string& Folder : PrivateFolders(Starts, &Left)) {
    struct stat St {};
    if (::lstat(Folder.c_str(), &St) == 0) Left.push_back(Folder);
    for (const std::string& Pid : ProcessesWith(Folder)) Left.push_back("process " + Pid + " names " + Folder);
  }
  for (const std::string& E : SortedEntries(ProgramTmp()))
    if (E.rfind("rsync-ssh.", 0) == 0) Left.push_back(E);
  return Left;
}

// rsync over ssh: the rsync runs of a run (listing, copy, deletion) share
// one ssh connection, so the run logs on to the server once; that
// connection's process and its socket are gone when the run ends, also
// when the copy fails or the program is told to stop during the run. The
// copy is held (its rsync waits for a file the test makes) until the test
// has seen the connection; the private folders are those the rsyncs were
// given, wherever the temporary folder's length puts them: the test runs
// with a short one (the folders go there) and a long one (they go to /tmp).
class RsyncRunTmp : public RsyncRunTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    RsyncRunTest::SetUp();
    if (IsSkipped() || !GetParam()) return;
    TmpOverride = Temp.Sub("tmp/" + std::string(64, 'l'));
    ASSERT_EQ(::mkdir(TmpOverride.c_str(), 0700), 0);
  }
};

TEST_P(RsyncRunTmp, RsyncOverSshLogsOnOncePerRunAndLeavesNoConnectionBehind) {
  EXPECT_EQ(PrivateRoot(), GetParam() ? std::string("/tmp") : ProgramTmp());
  ::mkdir(Temp.Sub("ssh").c_str(), 0755);
  ftptest::Sshd Server(Temp.Sub("ssh"), "/");
  ASSERT_TRUE(Server.Ok());
  const std::string Remote = SshSide(Server);
  const std::string Starts = Temp.Sub("starts.log"), Wrapper = Temp.Sub("rsync-wrapper");
  const std::string Fail = Temp.Sub("fail"), Hold = Temp.Sub("hold"), Release = Temp.Sub("release");
  // One write a line: the run's listing and its copy may start at once.
  // While Hold is there, the copy waits for Release (at most 120 s).
  WriteFile(Wrapper, "#!/bin/sh\nprintf '%s\\n' \"$(printf '%s' \"$*\" | tr '\\n' ' ')\" >> '" + Starts +
                         "'\ncase \"$*\" in *--files-from=*)\n  [ -e '" + Fail + "' ] && exit 12\n  if [ -e '" + Hold +
                         "' ]; then i=0; while [ ! -e '" + Release +
                         "' ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done; fi\nesac\nexec /usr/bin/rsync \"$@\"\n");
  ASSERT_EQ(::chmod(Wrapper.c_str(), 0755), 0);
  AddOverSsh("Key", Server, Remote, Wrapper);
  const auto LogOns = [&Server] {
    const std::string Log = Server.Log();
    int N = 0;
    for (size_t At = 0; (At = Log.find("Accepted publickey for", At)) != std::string::npos; ++At) ++N;
    return N;
  };
  const auto Count = [](const std::string& Text, const std::string& Word) {
    int N = 0;
    for (size_t At = 0; (At = Text.find(Word, At)) != std::string::npos; ++At) ++N;
    return N;
  };
  // What a shared connection leaves: its private folder, a process that
  // names it.
  const auto Leftovers = [this, &Starts] { return PrivateLeftovers(Starts); };
  // The connection is up: an ssh master on the socket of a private folder
  // the run's rsyncs were given.
  const auto MasterUp = [this, &Starts] {
    for (const std::string& Folder : PrivateFolders(Starts))
      if (!ProcessesWith("ControlPath=" + Folder + "/m", "ControlMaster=yes").empty()) return true;
    return false;
  };

  auto [Status, Log] = RunProfile("Key");
  EXPECT_EQ(Status, 0) << Log;
  ExpectSameTrees(Left(), Remote);
  const std::string Text = ReadFile(Starts);
  // The run's listing, and the look at the one folder that holds a
  // deletion, just before it (that folder alone, on the same connection).
  EXPECT_EQ(Count(Text, "-r --list-only"), 1) << Text;
  EXPECT_EQ(Count(Text, "-d --list-only"), 1) << Text;
  EXPECT_EQ(Count(Text, "--files-from="), 1) << Text;
  EXPECT_EQ(Count(Text, "--delete"), 1) << Text;
  EXPECT_EQ(LogOns(), 1) << Server.Log();
  EXPECT_FALSE(PrivateFolders(Starts).empty()) << "no rsync was given a shared connection: " << Text;
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});

  // A copy that fails.
  WriteDated(Left() + "/new.txt", "new", When);
  WriteFile(Fail, "");
  std::tie(Status, Log) = RunProfile("Key");
  EXPECT_NE(Status, 0) << Log;
  EXPECT_EQ(LogOns(), 2) << Server.Log();
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  ::unlink(Fail.c_str());

  // A run that is told to stop (SIGTERM) while its copy runs, with the
  // connection up.
  WriteFile(Hold, "");
  bool SawConnection = false;
  const int CopiesBefore = Count(ReadFile(Starts), "--files-from=");
  const TRun R = RunProgram({"/RUNX=Key", "/S", "/LOGPATH=" + Temp.Sub("logs"), "/INI=" + Cfg()}, Env(), Temp.Path(),
                            [&] {
                              SawConnection = MasterUp();
                              return SawConnection && Count(ReadFile(Starts), "--files-from=") > CopiesBefore;
                            });
  WriteFile(Release, "");
  EXPECT_TRUE(SawConnection) << R.Err;
  EXPECT_EQ(R.Status, 51) << R.Err;  // stopped, not ended by itself
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  ::unlink(Release.c_str());

  // A run killed outright while its copy runs: the connection ends with it
  // (the copy it was running finishes on a log-on of its own).
  WriteDated(Left() + "/newer.txt", "newer", When);
  SawConnection = false;
  const int CopiesBeforeKill = Count(ReadFile(Starts), "--files-from=");
  const TRun K = RunProgram(
      {"/RUNX=Key", "/S", "/LOGPATH=" + Temp.Sub("logs"), "/INI=" + Cfg()}, Env(), Temp.Path(),
      [&] {
        SawConnection = MasterUp();
        return SawConnection && Count(ReadFile(Starts), "--files-from=") > CopiesBeforeKill;
      },
      false, SIGKILL);
  WriteFile(Release, "");
  EXPECT_EQ(K.Status, 128 + SIGKILL);
  EXPECT_TRUE(SawConnection) << K.Err;
  const auto Named = [&] {
    std::vector<std::string> Pids;
    for (const std::string& Folder : PrivateFolders(Starts))
      for (const std::string& Pid : ProcessesWith(Folder)) Pids.push_back(Pid);
    return Pids;
  };
  EXPECT_TRUE(testsupport::WaitUntil([&] { return Named().empty(); }, std::chrono::seconds(120))) << Named().size();
  // A killed program removes nothing: its folders go with the test's, or
  // by hand from /tmp.
  for (const std::string& Folder : PrivateFolders(Starts))
    for (const std::string& Item : SortedEntries(Folder)) ::unlink((Folder + "/" + Item).c_str());
  for (const std::string& Folder : PrivateFolders(Starts)) ::rmdir(Folder.c_str());
}

INSTANTIATE_TEST_SUITE_P(TemporaryFolder, RsyncRunTmp, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& I) { return I.param ? "Long" : "Short"; });

// A run killed outright (SIGKILL) while rsync uploads to a daemon or
// downloads from it into the local side: the rsync it started ends with it
// (it gets SIGTERM when its parent dies) and never puts the file under its
// final name, and its working file goes with it on either side. The next
// run copies the file whole and leaves nothing else there.
class KilledRsyncRun : public RsyncRunTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KilledRsyncRun, LeavesNoRsyncAndNoWorkingFileBehind) {
  const bool Upload = GetParam();
  const auto Daemon = StartDaemon();
  ASSERT_GT(Daemon->Port(), 0);
  const std::string Remote = Daemon->Module() + "/base";
  ::mkdir(Remote.c_str(), 0755);
  const std::string From = Upload ? Left() : Remote, To = Upload ? Remote : Left();
  const std::string Content = std::string(6 * 1024 * 1024, Upload ? 'k' : 'd');
  WriteDated(From + "/big.bin", Content, When);
  // The copy crawls (96 KiB/s), so the kill comes while it runs; the
  // limit's word marks the run's rsyncs among the machine's processes.
  const std::string Starts = Temp.Sub("starts.log"), Slow = Temp.Sub("slow");
  const std::string Wrapper = SlowRsync(Starts, Slow);
  ASSERT_FALSE(Wrapper.empty());
  AddDaemonMirror("Copy", Daemon->Port(), Upload, 0, Wrapper);
  // The files below the receiving folder: rsync's working file once the
  // copy has begun.
  const auto FilesIn = [&] {
    std::vector<std::string> Files;
    for (const std::string& E : SortedEntries(To))
      if (E.back() != '/') Files.push_back(E);
    return Files;
  };
  bool SawCopy = false;
  const TRun K = RunProgram(
      {"/RUNX=Copy", "/S", "/LOGPATH=" + Temp.Sub("logs"), "/INI=" + Cfg()}, Env(), Temp.Path(),
      [&] {
        SawCopy = !ProcessesWith("--bwlimit=96").empty() && !FilesIn().empty();
        return SawCopy;
      },
      false, SIGKILL);
  EXPECT_EQ(K.Status, 128 + SIGKILL);
  ASSERT_TRUE(SawCopy) << K.Err << ReadFile(Starts);
  EXPECT_TRUE(testsupport::WaitUntil([] { return ProcessesWith("--bwlimit=96").empty(); }, std::chrono::seconds(60)))
      << "an rsync of the killed run still runs";
  EXPECT_TRUE(testsupport::WaitUntil([&] { return FilesIn().empty(); }, std::chrono::seconds(60)))
      << testing::PrintToString(SortedEntries(To)) << " stays after the killed run";
  EXPECT_NE(::access((To + "/big.bin").c_str(), F_OK), 0) << "the killed run's rsync finished the file";

  ::unlink(Slow.c_str());
  auto [Status, Log] = RunProfile("Copy");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_EQ(ReadFile(To + "/big.bin"), Content);
  EXPECT_EQ(SortedEntries(To), std::vector<std::string>{"big.bin"}) << "no working file stays";
}

INSTANTIATE_TEST_SUITE_P(RsyncRunTest, KilledRsyncRun, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& I) { return I.param ? "Upload" : "Download"; });

// An rsync program that is not there stops an unattended run at its connect,
// with the path in the log, and nothing is copied or deleted.
TEST_F(RsyncRunTest, AMissingRsyncProgramFailsTheUnattendedRunAtOnce) {
  const auto Daemon = StartDaemon();
  ASSERT_GT(Daemon->Port(), 0);
  const std::string Remote = Daemon->Module() + "/base";
  WriteDated(Remote + "/extra.txt", "stays", When);
  FillLeft();
  const std::string Port = std::to_string(Daemon->Port());
  Add("Missing", "rsync://u:pw@127.0.0.1:" + Port + "/mod/base",
      "YNNN/0/14/0/0/0/" + Port + "/0/0/0/0/,:/0/0/0/0/0/0/:/N", {"/RetryFileList=No"});
  const std::string Missing = Temp.Sub("no such folder/rsync");
  {
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("Main", "RsyncPath", Missing);
  }
  auto [Status, Log] = RunProfile("Missing");
  EXPECT_NE(Status, 0) << Log;
  EXPECT_NE(Log.find("rsync not found (" + Missing + ")"), std::string::npos) << Log;
  EXPECT_EQ(SortedEntries(Remote), (std::vector<std::string>{"extra.txt"}));
  EXPECT_EQ(ReadFile(Remote + "/extra.txt"), "stays");
}

// A folder on the daemon that the daemon cannot read: the listing that
// meets it runs once (rsync's "some files could not be transferred" is the
// server's final answer, no wait), the run ends 51 without building its
// list again, and nothing on either side is touched.
TEST_F(RsyncRunTest, AnUnreadableFolderOnTheDaemonIsListedOnceAndFailsTheRun) {
  // The module is served as an unprivileged user when the test runs as
  // root: the folders above it let that user through.
  ASSERT_EQ(::chmod(Temp.Path().c_str(), 0711), 0);
  ::mkdir(Temp.Sub("server").c_str(), 0755);
  ftptest::RsyncDaemon Daemon(Temp.Sub("server"), true);
  ASSERT_GT(Daemon.Port(), 0);
  const std::string Remote = Daemon.Module() + "/base";
  for (const std::string& F : {Remote, Remote + "/open", Remote + "/locked"}) ::mkdir(F.c_str(), 0755);
  WriteDated(Remote + "/top.txt", "top", When);
  WriteDated(Remote + "/open/f.txt", "open", When);
  WriteDated(Remote + "/locked/g.txt", "locked", When);
  ASSERT_EQ(::chmod((Remote + "/locked").c_str(), 0), 0);
  WriteDated(Left() + "/stays.txt", "stays", When);
  const std::string Starts = Temp.Sub("starts.log");
  AddDaemonMirror("Unreadable", Daemon.Port(), false, 0, LoggingRsync(Starts));
  auto [Status, Log] = RunProfile("Unreadable");
  ::chmod((Remote + "/locked").c_str(), 0755);
  EXPECT_EQ(Status, 51) << Log;
  EXPECT_NE(Log.find("opendir"), std::string::npos) << "the folder was readable: " << Log;
  const std::string Text = ReadFile(Starts);
  size_t Listings = 0;
  for (size_t At = Text.find("--list-only"); At != std::string::npos; At = Text.find("--list-only", At + 1)) ++Listings;
  EXPECT_EQ(Listings, 1u) << Text << Log;
  EXPECT_EQ(Log.find("RETRYING"), std::string::npos) << Log;
  EXPECT_EQ(Log.find("Attempt 1 of"), std::string::npos) << Log;
  EXPECT_EQ(SortedEntries(Left()), (std::vector<std::string>{"stays.txt"}));
  EXPECT_EQ(ReadFile(Remote + "/top.txt"), "top");
}

// An rsync daemon on the left, mirrored to a local folder: the copies are
// downloads, names that hold rsync's own texts or begin with a blank are
// listed and copied as themselves, only what the server lacks is deleted,
// and a second run has nothing to do.
TEST_F(RsyncRunTest, ADaemonOnTheLeftMirrorsEveryNameToALocalFolder) {
  const auto Daemon = StartDaemon();
  ASSERT_GT(Daemon->Port(), 0);
  const std::string Remote = Daemon->Module() + "/base", Right = Temp.Sub("right");
  for (const std::string& F : {Remote, Remote + "/sub", Right}) ::mkdir(F.c_str(), 0755);
  const std::vector<std::string> Names = {
      "xtotal: matches=1", "a delta-transmission enabled b",
      "rsync: [sender] change_dir \"sub\" failed: No such file or directory (2)", " lead space", "trail space ",
      "plain.txt", "zz after.txt"};
  for (const std::string& N : Names) WriteDated(Remote + "/" + N, "content of " + N, When);
  WriteDated(Remote + "/sub/b.bin", std::string(300000, 'b'), When);
  // Already on the right: two of the server's files, and one it lacks.
  for (const std::string& N : {std::string("zz after.txt"), std::string(" lead space")})
    WriteDated(Right + "/" + N, "content of " + N, When);
  WriteDated(Right + "/extra.txt", "goes away", When);
  const std::string Port = std::to_string(Daemon->Port());
  ASSERT_EQ(Run({"ADD", "/NEWNAME=FromDaemon", "/LEFT=rsync://u:pw@127.0.0.1:" + Port + "/mod/base",
                 "/RIGHT=" + Right + "/", "/LeftFTPSettings=YNNN/0/14/0/0/0/" + Port + "/0/0/0/0/,:/0/0/0/0/0/0/:/N",
                 "/MODE=EXACTMIRROR", "/LeftToRight", "/UnattendedDeleteFiles", "/UnattendedDeleteMaxPercent=100"})
                .Status,
            0);
  auto [Status, Log] = RunProfile("FromDaemon");
  EXPECT_EQ(Status, 0) << Log;
  ExpectSameTrees(Remote, Right);
  EXPECT_EQ(Log.find("pw@"), std::string::npos) << "the password is never logged";
  std::tie(Status, Log) = RunProfile("FromDaemon");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_NE(Log.find("Nothing to be done"), std::string::npos) << Log;
  ExpectSameTrees(Remote, Right);
}

}  // namespace

namespace {

// The run lists each folder of the rsync side once; a batch of copies asks
// the server again before copying only for targets that listing found, so
// a new folder's files cost only the copy, and a replaced file is still
// compared with what it was before.
TEST_F(RsyncRunTest, NewFilesAreNotListedAgainBeforeTheirBatch) {
  const auto Daemon = StartDaemon();
  ASSERT_GT(Daemon->Port(), 0);
  const std::string Remote = Daemon->Module() + "/base";
  WriteDated(Remote + "/plain.txt", "stale and longer than the new one", When - 3600);
  FillLeft();
  const std::string Starts = Temp.Sub("starts.log");
  AddDaemon("Daemon", Daemon->Port(), LoggingRsync(Starts));
  auto [Status, Log] = RunProfile("Daemon");
  EXPECT_EQ(Status, 0) << Log;
  ExpectSameTrees(Left(), Remote);
  // Listings by folder (the last word of each listing's command line).
  std::map<std::string, int> Listings;
  const std::string Text = ReadFile(Starts);
  for (size_t At = 0, Next; At < Text.size(); At = Next + 1) {
    Next = std::min(Text.find('\n', At), Text.size());
    const std::string Line = Text.substr(At, Next - At);
    if (Line.find("--list-only") == std::string::npos) continue;
    const size_t Base = Line.rfind("mod/base");
    if (Base != std::string::npos) ++Listings[Line.substr(Base + 8)];
  }
  // The new folder: none of its own. The base folder: the run's listing
  // and the one before the batch (plain.txt is replaced); rsync's report
  // verifies the copies.
  EXPECT_EQ(Listings["/sub/"], 0) << Text;
  EXPECT_EQ(Listings["/"], 2) << Text;
  // The files of both folders go up in one rsync, named as its arguments
  // (a daemon's upload reads no list file).
  size_t Copies = 0;
  for (size_t At = 0; (At = Text.find("--out-format=", At)) != std::string::npos; ++At) ++Copies;
  EXPECT_EQ(Copies, 1u) << Text;
  EXPECT_EQ(Text.find("--files-from="), std::string::npos) << Text;
  EXPECT_NE(Text.find("/./sub/"), std::string::npos) << Text;
  EXPECT_EQ(Text.find("--include"), std::string::npos) << Text;
}

// Over ssh the copy's rsync starts with the run's listing and waits for its names:
// the run's one batch hands them over (one copy in all), and a run that has
// nothing to copy stops it before it has any, leaving the server as it was
// and nothing of it behind (no process, no private folder of its list).
TEST_F(RsyncRunTest, TheCopyStartedWithTheListingIsTakenByTheBatchOrStopped) {
  ::mkdir(Temp.Sub("ssh").c_str(), 0755);
  ftptest::Sshd Server(Temp.Sub("ssh"), "/");
  ASSERT_TRUE(Server.Ok());
  const std::string Remote = SshSide(Server);
  const std::string Starts = Temp.Sub("starts.log"), Gone = Temp.Sub("early-gone");
  // While Gone is there, the early copy (its list a FIFO in its private
  // folder) ends at once, as one that timed out waiting would.
  const std::string Wrapper = LoggingRsync(Starts);
  WriteFile(Wrapper, "#!/bin/sh\nprintf '%s\\n' \"$(printf '%s' \"$*\" | tr '\\n' ' ')\" >> '" + Starts +
                         "'\ncase \"$*\" in *rsync-ssh.*/list*) [ -e '" + Gone +
                         "' ] && exit 30;; esac\nexec /usr/bin/rsync \"$@\"\n");
  AddOverSsh("Ssh", Server, Remote, Wrapper);
  const auto Count = [&Starts](const std::string& Word) {
    const std::string Text = ReadFile(Starts);
    int N = 0;
    for (size_t At = 0; (At = Text.find(Word, At)) != std::string::npos; ++At) ++N;
    return N;
  };
  const auto Leftovers = [this, &Starts] { return PrivateLeftovers(Starts); };
  auto [Status, Log] = RunProfile("Ssh");
  EXPECT_EQ(Status, 0) << Log;
  ExpectSameTrees(Left(), Remote);
  EXPECT_NE(Log.find("Destination file size verified"), std::string::npos) << Log;
  EXPECT_EQ(Count("--files-from="), 1) << ReadFile(Starts);
  // The early copy's own lines (a line for each file it sent) are in the
  // run's log.
  for (const char* Sent : {"\nplain.txt\n", "\nsub/b.bin\n"})
    EXPECT_NE(Log.find(Sent), std::string::npos) << Sent << Log;
  EXPECT_FALSE(PrivateFolders(Starts).empty()) << ReadFile(Starts);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});

  std::tie(Status, Log) = RunProfile("Ssh");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_NE(Log.find("Nothing to be done"), std::string::npos) << Log;
  EXPECT_EQ(Count("--files-from="), 2) << "the second run started its copy too: " << ReadFile(Starts);
  ExpectSameTrees(Left(), Remote);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});

  // An early copy that ended before its batch: the batch runs its own.
  WriteFile(Gone, "");
  WriteDated(Left() + "/new.txt", "new", When);
  std::tie(Status, Log) = RunProfile("Ssh");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_EQ(Count("--files-from="), 4) << ReadFile(Starts);
  EXPECT_EQ(Log.find("verification failed"), std::string::npos) << "no failed first try: " << Log;
  ExpectSameTrees(Left(), Remote);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

}  // namespace

namespace {

// A tree of a given shape mirrored to or from an rsync daemon, and the rsync
// runs that costs: the run's own listing, one listing before the copy when
// files on the server are replaced (their sizes before) and one copy, which
// rsync's report verifies, however many folders the tree has and however
// many copiers the profile has. An empty folder on the server is asked
// again on its own (an empty listing is never taken on trust); the folders
// after it still come from the run's first listing.
struct TTreeShape {
  const char* Name;
  bool Upload;
  std::vector<std::string> Files;         // relative to the base folders
  std::vector<std::string> Replaced;      // of Files, at the target already, older and longer
  std::vector<std::string> EmptyFolders;  // at the source
  int Copiers;                            // 0: the profile's default
  int Listings;
};

const TTreeShape kShapes[] = {
    {"FlatUp", true, {"a.txt", "b.txt", "c.txt"}, {}, {}, 0, 1},
    {"DeepUp", true, {"a.txt", "d1/b.txt", "d1/d2/c.txt", "d1/d2/d3/d.txt"}, {}, {}, 0, 1},
    {"WideUp", true, {"w1/a", "w1/b", "w2/a", "w2/b", "w3/a", "w3/b", "w4/a", "w4/b"}, {}, {}, 0, 1},
    {"WideUpOneCopier", true, {"w1/a", "w1/b", "w2/a", "w2/b", "w3/a", "w3/b", "w4/a", "w4/b"}, {}, {}, 1, 1},
    {"ReplacedInSeveralFoldersUp", true, {"a.txt", "w1/a", "w2/a", "w2/d/b"}, {"a.txt", "w1/a", "w2/d/b"}, {}, 0, 2},
    {"FlatDown", false, {"a.txt", "b.txt", "c.txt"}, {}, {}, 0, 1},
    {"DeepDown", false, {"a.txt", "d1/b.txt", "d1/d2/c.txt", "d1/d2/d3/d.txt"}, {}, {}, 0, 1},
    {"WideDown", false, {"w1/a", "w1/b", "w2/a", "w2/b", "w3/a", "w3/b", "w4/a", "w4/b"}, {}, {}, 0, 1},
    {"WideDownOneCopier", false, {"w1/a", "w1/b", "w2/a", "w2/b", "w3/a", "w3/b", "w4/a", "w4/b"}, {}, {}, 1, 1},
    {"ReplacedInSeveralFoldersDown", false, {"a.txt", "w1/a", "w2/a", "w2/d/b"}, {"a.txt", "w1/a", "w2/d/b"}, {}, 0, 1},
    {"AnEmptyFolderAmongOthersDown", false, {"a/x", "c/y", "d/z"}, {}, {"b"}, 0, 2},
    // Folders whose names start alike, which sort around and between the
    // entries of "d/": each folder gets exactly its own entries.
    {"FoldersWithLikeNamesDown", false, {"d/a", "d/e/f", "d-x/b", "d.x/c", "d0/e", "de/g", "d/e0/h"}, {}, {}, 0, 1},
};

void PrintTo(const TTreeShape& Shape, std::ostream* Out) { *Out << Shape.Name; }

class RsyncRunCost : public RsyncRunTest, public ::testing::WithParamInterface<TTreeShape> {};

TEST_P(RsyncRunCost, ATreeCostsOneCopyAndAFixedNumberOfListings) {
  const TTreeShape& Shape = GetParam();
  const auto Daemon = StartDaemon();
  ASSERT_GT(Daemon->Port(), 0);
  const std::string Remote = Daemon->Module() + "/base";
  const std::string& From = Shape.Upload ? Left() : Remote;
  const std::string& To = Shape.Upload ? Remote : Left();
  const auto MakeFolders = [](const std::string& Base, const std::string& File) {
    for (size_t At = File.find('/'); At != std::string::npos; At = File.find('/', At + 1))
      ::mkdir((Base + "/" + File.substr(0, At)).c_str(), 0755);
  };
  for (const std::string& F : Shape.Files) {
    MakeFolders(From, F);
    WriteDated(From + "/" + F, "content of " + F, When);
  }
  for (const std::string& F : Shape.EmptyFolders) ::mkdir((From + "/" + F).c_str(), 0755);
  for (const std::string& F : Shape.Replaced) {
    MakeFolders(To, F);
    WriteDated(To + "/" + F, "an older and longer content of " + F, When - 3600);
  }
  const std::string Starts = Temp.Sub("starts.log"), Wrapper = LoggingRsync(Starts);
  AddDaemonMirror("Shape", Daemon->Port(), Shape.Upload, Shape.Copiers, Wrapper);
  auto [Status, Log] = RunProfile("Shape");
  EXPECT_EQ(Status, 0) << Log;
  ExpectSameTrees(From, To);
  int Listings = 0, Copies = 0;
  std::vector<std::string> Others;
  const std::string Text = ReadFile(Starts);
  for (size_t At = 0, Next; At < Text.size(); At = Next + 1) {
    Next = std::min(Text.find('\n', At), Text.size());
    const std::string Line = Text.substr(At, Next - At);
    if (Line.find("--list-only") != std::string::npos)
      ++Listings;
    else if (Line.find("--out-format=") != std::string::npos)
      ++Copies;
    else if (!Line.empty())
      Others.push_back(Line);
  }
  EXPECT_EQ(Copies, 1) << Text;
  EXPECT_EQ(Listings, Shape.Listings) << Text;
  EXPECT_TRUE(Others.empty()) << Text;
}

INSTANTIATE_TEST_SUITE_P(Shapes, RsyncRunCost, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<TTreeShape>& I) { return std::string(I.param.Name); });

}  // namespace

namespace {

// A file that rsync leaves out of its batch (here its name is taken off the
// list rsync reads, or off its arguments) fails on its own, up or down, with one copier (the run
// queues the files itself) or the default copiers: it is not at the target,
// the run says so and ends with an error, and the files around it arrive.
struct TLeftOutCase {
  const char* Name;
  bool Upload;
  int Copiers;  // 0: the profile's default
};

const TLeftOutCase kLeftOutCases[] = {
    {"UpOneCopier", true, 1},
    {"UpDefaultCopiers", true, 0},
    {"DownOneCopier", false, 1},
    {"DownDefaultCopiers", false, 0},
};

void PrintTo(const TLeftOutCase& Case, std::ostream* Out) { *Out << Case.Name; }

class RsyncLeftOut : public RsyncRunTest, public ::testing::WithParamInterface<TLeftOutCase> {};

TEST_P(RsyncLeftOut, AFileThatRsyncLeavesOutFailsAlone) {
  const TLeftOutCase& Case = GetParam();
  const auto Daemon = StartDaemon();
  ASSERT_GT(Daemon->Port(), 0);
  const std::string Remote = Daemon->Module() + "/base";
  const std::string& From = Case.Upload ? Left() : Remote;
  const std::string& To = Case.Upload ? Remote : Left();
  const std::vector<std::string> Kept = {"a.txt", "w1/b.txt", "w2/c.txt"};
  for (const char* Folder : {"/w1", "/w2"}) ::mkdir((From + Folder).c_str(), 0755);
  for (const std::string& F : Kept) WriteDated(From + "/" + F, "content of " + F, When);
  WriteDated(From + "/w1/left-out.txt", "never sent", When);
  const std::string Wrapper = Temp.Sub("rsync-leaves-out");
  WriteFile(Wrapper,
            "#!/bin/sh\nfor a in \"$@\"; do\n  case \"$a\" in --files-from=*) f=${a#--files-from=}\n"
            "    tr '\\0' '\\n' < \"$f\" | grep -v left-out | tr '\\n' '\\0' > \"$f.x\" && mv \"$f.x\" \"$f\" ;;\n"
            "  esac\ndone\n"
            // A batch that names its files as arguments loses the argument.
            "for a in \"$@\"; do\n  shift\n  case \"$a\" in *left-out*) ;; *) set -- \"$@\" \"$a\" ;; esac\ndone\n"
            "exec /usr/bin/rsync \"$@\"\n");
  ASSERT_EQ(::chmod(Wrapper.c_str(), 0755), 0);
  AddDaemonMirror("LeftOut", Daemon->Port(), Case.Upload, Case.Copiers, Wrapper);
  auto [Status, Log] = RunProfile("LeftOut");
  // Whether the log has a line that says the copy of Name failed.
  const auto Failed = [&Log = Log](const std::string& Name) {
    for (size_t At = 0, Next; At < Log.size(); At = Next + 1) {
      Next = std::min(Log.find('\n', At), Log.size());
      const std::string Line = Log.substr(At, Next - At);
      if (Line.find("verification failed for ") != std::string::npos && Line.find("/" + Name) != std::string::npos)
        return true;
    }
    return false;
  };
  EXPECT_NE(Status, 0) << Log;
  EXPECT_TRUE(Failed("w1/left-out.txt")) << Log;
  EXPECT_NE(::access((To + "/w1/left-out.txt").c_str(), F_OK), 0);
  for (const std::string& F : Kept) {
    EXPECT_EQ(ReadFile(To + "/" + F), "content of " + F) << F;
    EXPECT_FALSE(Failed(F)) << F << Log;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RsyncLeftOut, ::testing::ValuesIn(kLeftOutCases),
                         [](const ::testing::TestParamInfo<TLeftOutCase>& I) { return std::string(I.param.Name); });

}  // namespace
