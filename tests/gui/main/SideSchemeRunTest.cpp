// A side is what its path says, through the executable as a user runs it:
// the URL's scheme stores the protocol kind, port and TLS mode (ADD), an
// unknown scheme is refused, a relative side means the folder the command
// was given in, a side whose settings disagree with its URL is refused by
// the run, and a folder the server could not open is a failed listing that
// deletes nothing.
#include <dirent.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/profile/SideScheme.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "host/TarvProfile.h"
#include "tests/gui/main/CaptureRelay.h"
#include "tests/gui/main/ProgramRunner.h"
#include "remote/backends/SyncFTP_SSHBase.h"
#include "tests/remote/FtpServers.h"
#include "tests/remote/RsyncDaemon.h"
#include "tests/remote/SshServer.h"
#include "tests/remote/WebDavServer.h"
#include "tests/remote/net/LoopbackServer.h"
#include "tests/support/TestSupport.h"

namespace {

// The first bytes of a TLS handshake's ClientHello record.
bool IsClientHello(const std::string& B) {
  return B.size() > 5 && B[0] == '\x16' && B[1] == '\x03' && B[5] == '\x01';
}

using namespace programtest;
using relaytest::CaptureRelay;
using relaytest::SilentListener;
using testsupport::ReadFile;
using testsupport::WriteFile;

const std::string kSecret = "TopSecret77";

// The parent of process Pid (0 when it is gone).
// The text of a file under /proc ("" once its process is gone: reading the
// file of a process that ended fails with ESRCH).
std::string ProcText(const std::string& Path) {
  std::string Text;
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return Text;
  char Buf[4096];
  for (ssize_t N; (N = ::read(Fd, Buf, sizeof Buf)) > 0;) Text.append(Buf, static_cast<size_t>(N));
  ::close(Fd);
  return Text;
}

pid_t ParentOf(pid_t Pid) {
  const std::string Stat = ProcText("/proc/" + std::to_string(Pid) + "/stat");
  const size_t Close = Stat.rfind(')');
  if (Close == std::string::npos) return 0;
  std::istringstream Rest(Stat.substr(Close + 1));
  std::string State;
  pid_t Parent = 0;
  Rest >> State >> Parent;
  return Parent;
}

// The command line of every process this test started (the program and
// whatever it starts) that holds Secret, as "pid: words".
std::vector<std::string> CommandLinesHolding(const std::string& Secret) {
  std::vector<std::string> Found;
  DIR* D = ::opendir("/proc");
  if (!D) return Found;
  const pid_t Self = ::getpid();
  while (const dirent* E = ::readdir(D)) {
    if (E->d_name[0] < '0' || E->d_name[0] > '9') continue;
    bool Ours = false;
    for (pid_t P = ParentOf(static_cast<pid_t>(std::atoi(E->d_name))), Steps = 0; P > 1 && Steps < 64;
         P = ParentOf(P), ++Steps)
      if (P == Self) Ours = true;
    if (!Ours) continue;
    std::string Words = ProcText(std::string("/proc/") + E->d_name + "/cmdline");
    for (char& C : Words)
      if (C == '\0') C = ' ';
    if (Words.find(Secret) != std::string::npos) Found.push_back(std::string(E->d_name) + ": " + Words);
  }
  ::closedir(D);
  return Found;
}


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
    Text += TakeRunLogs(Temp.Sub("logs"));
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

// A server folder that lists empty without a word of failure, while the other
// side holds its items, is listed again: a second listing with items makes it
// a failed listing that deletes nothing; a folder empty in both listings is
// empty, and its deletions are carried out.
TEST_F(SideSchemeRunTest, AFolderThatListsEmptyOnceDeletesNothing) {
  ftptest::PyOptions O;
  O.User = "u";
  O.Password = kSecret;
  const std::string Blank = Temp.Sub("blank-once");
  O.EmptyOnce = Blank;
  ::mkdir(Temp.Sub("ftp").c_str(), 0755);
  ftptest::PyFtpd Server(Temp.Sub("ftp"), O);
  ASSERT_TRUE(Server.Ok());
  const std::string Base = Server.Root() + "/base";
  for (const std::string& F : {Base, Base + "/sub", Temp.Sub("down"), Temp.Sub("two")}) ::mkdir(F.c_str(), 0755);
  WriteFile(Base + "/top.txt", "top");
  WriteFile(Base + "/sub/in.txt", "in");
  const std::string Url = "ftp://u:" + kSecret + "@127.0.0.1:" + std::to_string(Server.Port()) + "/base";
  const auto Add = [&](const std::string& Name, const std::string& Local, std::vector<std::string> Settings) {
    std::vector<std::string> Args = {"ADD", "/NEWNAME=" + Name, "/LEFT=" + Local + "/", "/RIGHT=" + Url,
                                     "UnattendedDeleteFiles", "/UnattendedDeleteMaxPercent=100"};
    Args.insert(Args.end(), Settings.begin(), Settings.end());
    ASSERT_EQ(Run(Args).Status, 0);
  };
  Add("Down", Temp.Sub("down"), {"/MODE=EXACTMIRROR", "RightToLeft"});
  Add("Two", Temp.Sub("two"), {"/MODE=LODESTATE", "LeftToRight", "RightToLeft"});
  for (const std::string Name : {"Down", "Two"}) {
    const auto [Status, Log] = RunProfile(Name);
    ASSERT_EQ(Status, 0) << Log;
  }
  for (const std::string Name : {"Down", "Two"}) {
    SCOPED_TRACE(Name);
    const std::string Local = Temp.Sub(Name == "Down" ? "down" : "two");
    ASSERT_EQ(ReadFile(Local + "/sub/in.txt"), "in");
    WriteFile(Blank, "/base/sub");
    const auto [Status, Log] = RunProfile(Name);
    EXPECT_FALSE(Exists(Blank)) << "the folder was listed";
    EXPECT_EQ(Status, 51) << Log;
    EXPECT_NE(Log.find("FAILED PATHS"), std::string::npos) << Log;
    EXPECT_NE(Log.find("the folder listed empty, then 1 items"), std::string::npos) << Log;
    EXPECT_EQ(Log.find(kSecret), std::string::npos);
    EXPECT_EQ(ReadFile(Local + "/sub/in.txt"), "in");
    EXPECT_EQ(ReadFile(Base + "/sub/in.txt"), "in");
  }
  // Really emptied on the server: both listings agree, the mirror deletes.
  ::unlink((Base + "/sub/in.txt").c_str());
  const auto [Status, Log] = RunProfile("Down");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_FALSE(Exists(Temp.Sub("down/sub/in.txt"))) << Log;
  EXPECT_EQ(ReadFile(Temp.Sub("down/top.txt")), "top");
}

// FTP sides of every security mode, from a URL alone or with a settings
// record, with a login whose password holds "/", "@", ":" and "%": the
// password never becomes part of the host, a side given as ftps:// opens
// with TLS or is refused before anything is sent (also when a later CHANGE
// gives it a plain record), no login goes out in clear where TLS was asked
// for, and the password shows in no output, run log or log file name.
TEST_F(SideSchemeRunTest, FtpLoginsOfEverySecurityModeNeverGoOutInClear) {
  const std::string Password = "pa/ss@w:rd%2F" + kSecret;
  // The URL's login is URL text: "/", "@", ":" and "%" written escaped.
  const std::string Typed = "pa%2Fss%40w%3Ard%252F" + kSecret;
  ::mkdir(Temp.Sub("left").c_str(), 0755);
  WriteFile(Temp.Sub("left/a.txt"), "alpha");
  ftptest::PyOptions O;
  O.User = "u";
  O.Password = Password;
  ::mkdir(Temp.Sub("ftp").c_str(), 0755);
  ftptest::PyFtpd Ftp(Temp.Sub("ftp"), O);
  ASSERT_TRUE(Ftp.Ok());
  ::mkdir((Ftp.Root() + "/base").c_str(), 0755);
  const auto Record = [](int Mode, int Port) {
    return "/RightFTPSettings=YNNN/0/0/0/0/0/" + std::to_string(Port) + "/0/0/0/0/,:/" + std::to_string(Mode) +
           "/0/0/0/0/0/:/N";
  };
  const auto Clean = [&](const std::string& Text) {
    return Text.find(kSecret) == std::string::npos && Text.find("pa/ss") == std::string::npos &&
           Text.find("w:rd") == std::string::npos;
  };
  struct Case {
    std::string Scheme;
    int Mode;             // of the settings record; -1: none given
    std::string Refusal;  // of ADD; "" when stored
    char Opening;         // 'U' "USER u" (no TLS asked), 'A' "AUTH TLS", 'H' a ClientHello
  };
  for (const Case& C : std::vector<Case>{{"ftp", -1, "", 'U'},
                                         {"ftp", 0, "", 'U'},
                                         {"ftp", 3, "does not fit the setting RIGHTFTPSETTINGS", 0},
                                         {"ftps", -1, "", 'A'},
                                         {"ftps", 1, "", 'H'},
                                         {"ftps", 2, "", 'A'},
                                         {"ftps", 0, "says ftps but its settings say FTP without TLS", 0},
                                         {"ftps", 3, "does not fit the setting RIGHTFTPSETTINGS", 0}}) {
    const std::string Name = "L" + C.Scheme + std::to_string(C.Mode + 1);
    SCOPED_TRACE(Name);
    CaptureRelay Relay(Ftp.Port());
    ASSERT_GT(Relay.Port(), 0);
    std::vector<std::string> Args = {"ADD", "/NEWNAME=" + Name, "/LEFT=" + Temp.Sub("left") + "/",
                                     "/RIGHT=" + C.Scheme + "://u:" + Typed + "@127.0.0.1:" +
                                         std::to_string(Relay.Port()) + "/base",
                                     "/LeftToRight"};
    if (C.Mode >= 0) Args.push_back(Record(C.Mode, Relay.Port()));
    const TRun Added = Run(Args);
    EXPECT_TRUE(Clean(Added.Err + Added.Out)) << Added.Err;
    if (!C.Refusal.empty()) {
      EXPECT_NE(Added.Status, 0);
      EXPECT_NE(Added.Err.find(C.Refusal), std::string::npos) << Added.Err;
      EXPECT_EQ(Stored(Name), nullptr);
      continue;
    }
    ASSERT_EQ(Added.Status, 0) << Added.Err;
    ::unlink((Ftp.Root() + "/base/a.txt").c_str());
    ::mkdir(Temp.Sub("logs").c_str(), 0755);
    const TRun R = RunProgram({"/RUNX=" + Name, "/S", "/LOGPATH=" + Temp.Sub("logs"), "/INI=" + Cfg()}, Env(),
                              Temp.Path());
    std::string Log = R.Err + R.Out;
    for (const std::string& F : SortedEntries(Temp.Sub("logs"))) {
      EXPECT_TRUE(Clean(F)) << F;
      Log += ReadFile(Temp.Sub("logs/" + F));
      ::unlink(Temp.Sub("logs/" + F).c_str());
    }
    EXPECT_TRUE(Clean(Log)) << Log;
    const std::vector<std::string> Firsts = Relay.Firsts();
    ASSERT_FALSE(Firsts.empty()) << Log;
    if (C.Opening == 'U') {
      // No TLS asked: the login reaches the server the URL names, whole.
      EXPECT_EQ(R.Status, 0) << Log;
      EXPECT_EQ(ReadFile(Ftp.Root() + "/base/a.txt"), "alpha") << Log;
      EXPECT_EQ(Firsts.front().rfind("USER u\r\n", 0), 0u) << testing::PrintToString(Firsts.front().substr(0, 64));
      continue;
    }
    // TLS asked for, and this server speaks none: refused, nothing in clear.
    EXPECT_NE(R.Status, 0) << Log;
    EXPECT_FALSE(Exists(Ftp.Root() + "/base/a.txt"));
    for (const std::string& B : Firsts) {
      EXPECT_TRUE(C.Opening == 'H' ? IsClientHello(B) : B.rfind("AUTH TLS\r\n", 0) == 0)
          << testing::PrintToString(B.substr(0, 64));
      EXPECT_EQ(B.find("USER"), std::string::npos) << testing::PrintToString(B.substr(0, 64));
      EXPECT_EQ(B.find("PASS"), std::string::npos);
      EXPECT_TRUE(Clean(B));
    }
  }
  // A side stored from ftps:// keeps asking for TLS: a plain settings
  // record given later by CHANGE is refused, and the stored side still
  // opens with TLS.
  const TRun Changed = Run({"CHANGE", "Lftps0", Record(0, 21)});
  EXPECT_NE(Changed.Status, 0);
  EXPECT_NE(Changed.Err.find("given as ftps:// but its settings would log in without TLS"), std::string::npos)
      << Changed.Err;
  const std::unique_ptr<tProfile> P = Stored("Lftps0");
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(P->RightFTPSettings.SecurityMode, 2);
  EXPECT_NE(P->RightFTPSettings.Flags & kSideAskedForTls, 0);
  EXPECT_EQ(WideToUtf8(P->RightPath).rfind("ftp://", 0), 0u);
}

// One login rule through the program: passwords with "@", "/", ":", "%",
// "#" and non-ASCII, typed escaped (and raw where the raw form reads one
// way), are stored by ADD and log in at the server the URL names; a raw form
// that reads two ways is refused by ADD with the escape, and the other host
// it names never sees a byte.
TEST_F(SideSchemeRunTest, EveryTypedLoginReadsOneWay) {
  ::mkdir(Temp.Sub("left").c_str(), 0755);
  WriteFile(Temp.Sub("left/a.txt"), "alpha");
  // The host a wrong split would reach.
  SilentListener Other;
  ASSERT_GT(Other.Port(), 0);
  struct Case {
    std::string Password, Typed;
  };
  int Index = 0;
  for (const Case& C : std::vector<Case>{
           {"p@h/x" + kSecret, "p%40h%2Fx" + kSecret},
           {"a:b%c" + kSecret, "a%3Ab%25c" + kSecret},
           {"a:b@c" + kSecret, "a:b@c" + kSecret},  // raw ":" and "@" with no "/" after it
           {"p#w" + kSecret, "p#w" + kSecret},
           {"p#w" + kSecret, "p%23w" + kSecret},
           {"p\xC3\xA4" + kSecret, "p%C3%A4" + kSecret},
           {"p\xC3\xA4" + kSecret, "p\xC3\xA4" + kSecret},
       }) {
    SCOPED_TRACE(C.Typed);
    const std::string Folder = Temp.Sub("ftp" + std::to_string(Index));
    ::mkdir(Folder.c_str(), 0755);
    ftptest::PyOptions O;
    O.User = "u";
    O.Password = C.Password;
    ftptest::PyFtpd Ftp(Folder, O);
    ASSERT_TRUE(Ftp.Ok());
    ::mkdir((Ftp.Root() + "/base").c_str(), 0755);
    CaptureRelay Relay(Ftp.Port());
    ASSERT_GT(Relay.Port(), 0);
    const std::string Name = "T" + std::to_string(Index++);
    const TRun Added = Run({"ADD", "/NEWNAME=" + Name, "/LEFT=" + Temp.Sub("left") + "/",
                            "/RIGHT=ftp://u:" + C.Typed + "@127.0.0.1:" + std::to_string(Relay.Port()) + "/base",
                            "/LeftToRight"});
    ASSERT_EQ(Added.Status, 0) << Added.Err;
    auto [Status, Log] = RunProfile(Name);
    EXPECT_EQ(Status, 0) << Log;
    EXPECT_EQ(ReadFile(Ftp.Root() + "/base/a.txt"), "alpha") << Log;
    EXPECT_EQ(Log.find(kSecret), std::string::npos);
    const std::vector<std::string> Firsts = Relay.Firsts();
    ASSERT_FALSE(Firsts.empty());
    EXPECT_NE(Firsts.front().find("PASS " + C.Password + "\r\n"), std::string::npos)
        << testing::PrintToString(Firsts.front().substr(0, 80));
  }
  // Raw, "@" then "/" before the last "@": the login could end at either.
  for (const std::string& Raw : {"u:x@127.0.0.2:" + std::to_string(Other.Port()) + "/", "u@127.0.0.2:" +
                                 std::to_string(Other.Port()) + "/x:" + kSecret}) {
    SCOPED_TRACE(Raw);
    const std::string Name = "R" + std::to_string(Index++);
    const TRun Added = Run({"ADD", "/NEWNAME=" + Name, "/LEFT=" + Temp.Sub("left") + "/",
                            "/RIGHT=ftp://" + Raw + "@127.0.0.1:21/base", "/LeftToRight"});
    EXPECT_NE(Added.Status, 0);
    EXPECT_NE(Added.Err.find("%40"), std::string::npos) << Added.Err;
    EXPECT_NE(Added.Err.find("%2F"), std::string::npos) << Added.Err;
    EXPECT_EQ(Added.Err.find(kSecret), std::string::npos) << Added.Err;
    EXPECT_EQ(Stored(Name), nullptr);
  }
  EXPECT_EQ(Other.Connections(), 0) << "a byte reached the other host";
}

// Each scheme stored by ADD alone speaks its protocol on the wire: a relay in
// front of each loopback server sees the client's first bytes, a TLS
// ClientHello (byte 0x16, version 3.x) wherever the scheme asks for TLS and
// never the password in clear; no process's command line holds the password
// while the run goes on.
// One scheme per test, each starting only its own server.
class EachScheme : public SideSchemeRunTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EachScheme, SpeaksItsOwnProtocolOnTheWire) {
  const std::string Scheme = GetParam();
  struct Wire {
    std::string Name;
    std::string Url;       // with @HOST@ for 127.0.0.1:relay port
    std::string Settings;  // only where a key is needed
    std::string Uploaded;  // where a.txt lands on the server
    std::function<bool(const std::string&)> FirstBytes;
  };
  ::mkdir(Temp.Sub("left").c_str(), 0755);
  WriteFile(Temp.Sub("left/a.txt"), "alpha");
  const nettest::TestCerts& Certs = nettest::Certs();
  const std::string Login = "u:" + kSecret + "@";
  const auto Starts = [](const std::string& Text) {
    return [Text](const std::string& B) { return B.compare(0, Text.size(), Text) == 0; };
  };
  ::mkdir(Temp.Sub("server").c_str(), 0755);
  const std::string Folder = Temp.Sub("server");
  std::unique_ptr<ftptest::PyFtpd> Ftp;
  std::unique_ptr<ftptest::ApacheDav> Dav;
  std::unique_ptr<ftptest::Sshd> Ssh;
  std::unique_ptr<ftptest::RsyncDaemon> Rsync;
  std::vector<std::pair<Wire, int>> Cases;
  if (Scheme == "ftp" || Scheme == "ftps") {
    ftptest::PyOptions O = Scheme == "ftp" ? ftptest::PyOptions{} : ftptest::TlsOptions(Certs.ServerCert, Certs.ServerKey);
    O.User = "u";
    O.Password = kSecret;
    O.TlsRequired = Scheme == "ftps";
    Ftp = std::make_unique<ftptest::PyFtpd>(Folder, O);
    ASSERT_TRUE(Ftp->Ok());
    ::mkdir((Ftp->Root() + "/base").c_str(), 0755);
    if (Scheme == "ftp")
      Cases.push_back({{"ftp", "ftp://" + Login + "@HOST@/base", "", Ftp->Root() + "/base/a.txt", Starts("USER u\r\n")},
                       Ftp->Port()});
    else
      Cases.push_back({{"ftps", "ftps://" + Login + "@HOST@/base", "", Ftp->Root() + "/base/a.txt",
                        [&](const std::string& B) { return B.rfind("AUTH TLS\r\n", 0) == 0 && IsClientHello(B.substr(10)); }},
                       Ftp->Port()});
  } else if (Scheme == "http" || Scheme == "https") {
    ftptest::DavOptions O;
    O.User = "u";
    O.Password = kSecret;
    if (Scheme == "https") {
      O.Cert = Certs.ServerCert;
      O.Key = Certs.ServerKey;
    }
    Dav = std::make_unique<ftptest::ApacheDav>(Folder, O);
    ASSERT_TRUE(Dav->Ok());
    ::mkdir((Dav->Root() + "/dav").c_str(), 0777);
    ::mkdir((Dav->Root() + "/dav/base").c_str(), 0777);
    Dav->HandOver();
    if (Scheme == "http")
      Cases.push_back({{"http", "http://" + Login + "@HOST@/dav/base", "", Dav->Root() + "/dav/base/a.txt",
                        [](const std::string& B) {
                          return B.size() > 4 && B[0] >= 'A' && B[0] <= 'Z' && B.find(" HTTP/1.") != std::string::npos;
                        }},
                       Dav->Port()});
    else
      Cases.push_back({{"https", "https://" + Login + "@HOST@/dav/base", "", Dav->Root() + "/dav/base/a.txt", IsClientHello},
                       Dav->Port()});
  } else if (Scheme == "sftp") {
    Ssh = std::make_unique<ftptest::Sshd>(Folder, "/");
    ASSERT_TRUE(Ssh->Ok());
    ::mkdir((Ssh->Root() + "/base").c_str(), 0755);
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("Certificates", "name1", "userkey");
    Store.WriteString("Certificates", "cert1", Ssh->UserPublicKey());
    Store.WriteString("Certificates", "key1", Ssh->UserKey());
    Store.UpdateFile();
    Cases.push_back({{"sftp", "sftp://" + ftptest::Sshd::User() + "@@HOST@" + Ssh->Root() + "/base",
                      "/RightFTPSettings=YNNN/0/3/0/2/0/@PORT@/0/0/0/0/,:/0/0/0/0/0/0/userkey:/N",
                      Ssh->Root() + "/base/a.txt", Starts("SSH-2.0-")},
                     Ssh->Port()});
  } else {
    Rsync = std::make_unique<ftptest::RsyncDaemon>(Folder);
    ASSERT_GT(Rsync->Port(), 0);
    ::mkdir((Rsync->Module() + "/base").c_str(), 0755);
    Cases.push_back({{"rsync", "rsync://u:pw@@HOST@/mod/base", "", Rsync->Module() + "/base/a.txt", Starts("@RSYNCD: ")},
                     Rsync->Port()});
  }
  for (const auto& [W, Port] : Cases) {
    SCOPED_TRACE(W.Name);
    CaptureRelay Relay(Port);
    ASSERT_GT(Relay.Port(), 0);
    const std::string HostPort = "127.0.0.1:" + std::to_string(Relay.Port());
    std::string Url = W.Url;
    Url.replace(Url.find("@HOST@"), 6, HostPort);
    std::string Settings = W.Settings;
    if (const size_t At = Settings.find("@PORT@"); At != std::string::npos)
      Settings.replace(At, 6, std::to_string(Relay.Port()));
    std::vector<std::string> Args = {"ADD", "/NEWNAME=W" + W.Name, "/LEFT=" + Temp.Sub("left") + "/",
                                     "/RIGHT=" + Url, "/LeftToRight"};
    if (!Settings.empty()) Args.push_back(Settings);
    // The scan sees the program's own command line: ADD holds the URL.
    bool SeenInAdd = false;
    Args.push_back("/INI=" + Cfg());
    ASSERT_EQ(RunProgram(Args, Env(), Temp.Path(),
                         [&] {
                           SeenInAdd = SeenInAdd || !CommandLinesHolding(Url).empty();
                           return false;
                         })
                  .Status,
              0);
    EXPECT_TRUE(SeenInAdd);
    if (W.Name == "sftp") {
      ssh_key Key = nullptr;
      ASSERT_EQ(ssh_pki_import_pubkey_file(Ssh->HostPublicKey().c_str(), &Key), SSH_OK);
      TNxSQLIniFile Store(Utf8ToWide(Cfg()));
      Store.WriteString("Main", "KnownSSHHosts", HostPort + "=" + TdmSyncFTP_SSHBase::KeyFingerprint(Key));
      Store.UpdateFile();
      ssh_key_free(Key);
    }
    ::mkdir(Temp.Sub("logs").c_str(), 0755);
    std::vector<std::string> E = Env();
    E.push_back("SSL_CERT_FILE=" + Certs.CaFile);
    std::vector<std::string> Leaks;
    const TRun R = RunProgram({"/RUNX=W" + W.Name, "/S", "/LOGPATH=" + Temp.Sub("logs"), "/INI=" + Cfg()}, E,
                              Temp.Path(), [&] {
                                for (const std::string& Secret : {kSecret, std::string("u:pw@")})
                                  for (const std::string& L : CommandLinesHolding(Secret)) Leaks.push_back(L);
                                return false;
                              });
    std::string Log = R.Err;
    for (const std::string& F : SortedEntries(Temp.Sub("logs"))) {
      Log += ReadFile(Temp.Sub("logs/" + F));
      ::unlink(Temp.Sub("logs/" + F).c_str());
    }
    EXPECT_EQ(R.Status, 0) << Log;
    EXPECT_EQ(ReadFile(W.Uploaded), "alpha") << Log;
    EXPECT_EQ(Log.find(kSecret), std::string::npos);
    EXPECT_TRUE(Leaks.empty()) << Leaks.front();
    const std::vector<std::string> Firsts = Relay.Firsts();
    ASSERT_FALSE(Firsts.empty());
    for (const std::string& B : Firsts) {
      EXPECT_TRUE(W.FirstBytes(B)) << testing::PrintToString(B.substr(0, 64));
      if (W.Name != "ftp" && W.Name != "http") {
        EXPECT_EQ(B.find(kSecret), std::string::npos);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SideSchemeRunTest, EachScheme,
                         ::testing::Values("ftp", "ftps", "http", "https", "sftp", "rsync"),
                         [](const ::testing::TestParamInfo<const char*>& Info) { return std::string(Info.param); });

// The TLS sides whose servers here speak plain TCP only (s3rver, azurite)
// or have no implicit mode (the FTP fake): stored with ADD alone, each run
// through a relay to a plain server must open with a TLS ClientHello, never
// with a request or "USER", without the secret in its log, on the wire or
// in a command line. The run is ended once its first bytes are seen (it
// would only wait to retry).
TEST_F(SideSchemeRunTest, TlsSidesOpenWithAClientHelloWhateverTheServerSpeaks) {
  ::mkdir(Temp.Sub("left").c_str(), 0755);
  WriteFile(Temp.Sub("left/a.txt"), "alpha");
  ftptest::PyOptions Plain;
  Plain.User = "u";
  Plain.Password = kSecret;
  ::mkdir(Temp.Sub("ftp").c_str(), 0755);
  ftptest::PyFtpd Ftp(Temp.Sub("ftp"), Plain);
  ASSERT_TRUE(Ftp.Ok());
  struct Tls {
    std::string Name, Url, Settings;  // @HOST@: 127.0.0.1 and the relay's port
    std::string Secret;                // the key is Base64 where the service wants one
  };
  const std::string Key = "VG9wU2VjcmV0Nzc=";
  for (const Tls& T : std::vector<Tls>{
           {"s3", "s3://AKEY:" + kSecret + "{.:CRED:.}bucket@@HOST@/base", "", kSecret},
           {"az", "az://account:" + Key + "{.:CRED:.}container@@HOST@/base", "", Key},
           {"ftpsimplicit", "ftps://u:" + kSecret + "@@HOST@/base",
            "/RightFTPSettings=YNNN/0/0/0/0/1/@PORT@/0/0/0/0/,:/1/0/0/0/0/0/:/N", kSecret}}) {
    SCOPED_TRACE(T.Name);
    CaptureRelay Relay(Ftp.Port());
    ASSERT_GT(Relay.Port(), 0);
    std::string Url = T.Url;
    Url.replace(Url.find("@HOST@"), 6, "127.0.0.1:" + std::to_string(Relay.Port()));
    std::string Settings = T.Settings;
    if (const size_t At = Settings.find("@PORT@"); At != std::string::npos)
      Settings.replace(At, 6, std::to_string(Relay.Port()));
    std::vector<std::string> Args = {"ADD", "/NEWNAME=T" + T.Name, "/LEFT=" + Temp.Sub("left") + "/",
                                     "/RIGHT=" + Url, "/LeftToRight"};
    if (!Settings.empty()) Args.push_back(Settings);
    ASSERT_EQ(Run(Args).Status, 0);
    std::vector<std::string> Leaks;
    ::mkdir(Temp.Sub("logs").c_str(), 0755);
    const TRun R = RunProgram({"/RUNX=T" + T.Name, "/S", "/LOGPATH=" + Temp.Sub("logs"), "/INI=" + Cfg()}, Env(),
                              Temp.Path(), [&] {
                                for (const std::string& L : CommandLinesHolding(T.Secret)) Leaks.push_back(L);
                                const std::vector<std::string> Firsts = Relay.Firsts();
                                return !Firsts.empty() && Firsts.front().size() > 5;
                              });
    std::string Log = R.Err;
    for (const std::string& F : SortedEntries(Temp.Sub("logs"))) {
      Log += ReadFile(Temp.Sub("logs/" + F));
      ::unlink(Temp.Sub("logs/" + F).c_str());
    }
    EXPECT_NE(R.Status, 0) << Log;
    EXPECT_EQ(Log.find(T.Secret), std::string::npos) << Log;
    EXPECT_TRUE(Leaks.empty()) << Leaks.front();
    const std::vector<std::string> Firsts = Relay.Firsts();
    ASSERT_FALSE(Firsts.empty()) << Log;
    for (const std::string& B : Firsts) {
      EXPECT_TRUE(IsClientHello(B)) << testing::PrintToString(B.substr(0, 64));
      EXPECT_EQ(B.find(T.Secret), std::string::npos);
    }
  }
}

}  // namespace
