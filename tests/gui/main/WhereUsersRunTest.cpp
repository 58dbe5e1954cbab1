// Both executables run as users run command-line tools: without a display
// (cron, ssh), as root with a fresh home and no "/INI=", as two users with
// profiles of the same name, from two environments of one user, and with
// nothing of theirs left in the temporary folder.
#include <gtest/gtest.h>
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/gui/main/ProgramRunner.h"
#include "tests/remote/FtpServers.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Names in Folder that begin with Prefix.
std::vector<std::string> EntriesStarting(const std::string& Folder, const std::string& Prefix) {
  std::vector<std::string> Out;
  if (DIR* D = ::opendir(Folder.c_str())) {
    while (dirent* E = ::readdir(D))
      if (std::string(E->d_name).rfind(Prefix, 0) == 0) Out.push_back(E->d_name);
    ::closedir(D);
  }
  return Out;
}

class WhereUsersRunTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    for (const char* Sub : {"left", "right"}) ::mkdir(Temp.Sub(Sub).c_str(), 0777);
    WriteFile(Temp.Sub("left/a.txt"), "alpha\n");
  }
  // A login without a display: cron or ssh. Only HOME, TMPDIR and PATH, and
  // the test runs' stand-in for the lock folder below the password entry's
  // home (Locks, else Home), which a run would otherwise make in the real one.
  std::vector<std::string> Bare(const std::string& Home, const std::string& Locks = {}) const {
    std::vector<std::string> E = {"HOME=" + Home, "TMPDIR=" + Temp.Sub("tmp"), "PATH=/usr/bin:/bin",
                                  "CORVELLE_RUNTIME_DIR=" + (Locks.empty() ? Home : Locks)};
    if (const char* Lsan = ::getenv("LSAN_OPTIONS")) E.push_back(std::string("LSAN_OPTIONS=") + Lsan);
    return E;
  }
  std::vector<std::string> AddArgs(const std::string& Name) const {
    return {"ADD", "/NEWNAME=" + Name, "/LEFT=" + Temp.Sub("left") + "/", "/RIGHT=" + Temp.Sub("right") + "/",
            "/LeftToRight=Yes"};
  }
};

// strace sees every connect: none may go to an X server or a Wayland
// compositor, and Qt says nothing about a missing XDG_RUNTIME_DIR.
TEST_F(WhereUsersRunTest, WithoutADisplayTheWindowlessSwitchesWork) {
  const std::string Cfg = "/INI=" + Temp.Sub("s.cfg");
  std::vector<std::string> Env = Bare(Temp.Sub("home"));
  Env.push_back("ASAN_OPTIONS=detect_leaks=0");  // the leak check cannot run under strace
  const std::string Stats = Temp.Sub("windows.txt");
  Env.push_back("CORVELLE_WINDOW_STATS=" + Stats);
  // The main program made no window object at all, not even a hidden one.
  const auto ExpectNoWindowMade = [&] {
    const std::string Counts = ReadFile(Stats);
    EXPECT_NE(Counts.find(" windows=0\n"), std::string::npos) << Counts;
    ::unlink(Stats.c_str());
  };
  int Trace = 0;
  const auto Traced = [&](const std::string& Exe, std::vector<std::string> Args) {
    const std::string File = Temp.Sub("trace" + std::to_string(++Trace));
    Args.insert(Args.begin(), {"-f", "-qq", "-e", "trace=connect", "-o", File, Exe});
    TRun R = RunExecutable("/usr/bin/strace", Args, Env, Temp.Path());
    const std::string Calls = ReadFile(File);
    EXPECT_EQ(Calls.find("X11-unix"), std::string::npos) << Calls;
    EXPECT_EQ(Calls.find("wayland"), std::string::npos) << Calls;
    EXPECT_EQ(Calls.find("htons(6000)"), std::string::npos) << Calls;
    EXPECT_EQ(R.Err.find("XDG_RUNTIME_DIR"), std::string::npos) << R.Err;
    return R;
  };
  std::vector<std::string> Add = AddArgs("Docs");
  Add.push_back(Cfg);
  TRun R = Traced(CORVELLE_MAIN_EXE, Add);
  ASSERT_EQ(R.Status, 0) << R.Err;
  ExpectNoWindowMade();
  R = Traced(CORVELLE_MAIN_EXE, {"/RUNX=Docs", "/S", Cfg});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(ReadFile(Temp.Sub("right/a.txt")), "alpha\n");
  ExpectNoWindowMade();
  WriteFile(Temp.Sub("left/b.txt"), "beta\n");
  R = Traced(CORVELLE_MAIN_EXE, {"/RUNX=Docs", "/U", Cfg});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(ReadFile(Temp.Sub("right/b.txt")), "beta\n");
  ExpectNoWindowMade();
  R = Traced(CORVELLE_MAIN_EXE, {"/STOPTIMER"});
  EXPECT_EQ(R.Status, 0) << R.Err;
  R = Traced(VespertaskExe(), {"--help"});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_NE(R.Out.find("Usage: Vespertask"), std::string::npos) << R.Out;
  R = Traced(VespertaskExe(), {"--version"});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out.rfind("Vespertask ", 0), 0u) << R.Out;
  R = Traced(VespertaskExe(), {"/STOPTIMER"});
  EXPECT_EQ(R.Status, 0) << R.Err;
  // Qt made no runtime folder of its own in the temporary folder.
  EXPECT_TRUE(EntriesStarting(Temp.Sub("tmp"), "runtime-").empty());
}

// The start reads the user's settings file once and every later read shares
// that copy: a silent run opens it for that read and for the one write of the
// start-at-login choice at its end (it was opened twelve times).
TEST_F(WhereUsersRunTest, ASilentRunOpensTheUsersSettingsFileForOneReadAndOneWrite) {
  const std::string Home = Temp.Sub("home");
  std::vector<std::string> Env = Bare(Home);
  Env.push_back("ASAN_OPTIONS=detect_leaks=0");  // the leak check cannot run under strace
  std::vector<std::string> Add = AddArgs("Docs");
  Add.push_back("/INI=" + Temp.Sub("s.cfg"));
  ASSERT_EQ(RunExecutable(CORVELLE_MAIN_EXE, Add, Env, Temp.Path()).Status, 0);
  const std::string Ini = Home + "/.config/CorvelleSynchronizer/CorvelleSynchronizer.ini";
  ASSERT_TRUE(Exists(Ini));
  const std::string Trace = Temp.Sub("opens");
  const TRun R = RunExecutable("/usr/bin/strace",
                               {"-f", "-qq", "-e", "trace=open,openat", "-P", Ini, "-o", Trace, CORVELLE_MAIN_EXE,
                                "/RUNX=Docs", "/S", "/INI=" + Temp.Sub("s.cfg")},
                               Env, Temp.Path());
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(ReadFile(Temp.Sub("right/a.txt")), "alpha\n");
  const std::string Calls = ReadFile(Trace);
  size_t Opens = 0;
  for (size_t At = Calls.find("open"); At != std::string::npos; At = Calls.find("open", At + 1)) ++Opens;
  EXPECT_GE(Opens, 1u) << Calls;
  EXPECT_LE(Opens, 2u) << Calls;
}

TEST_F(WhereUsersRunTest, WithoutADisplayAWindowOrAMistypedSwitchEndsWith2) {
  struct Case {
    bool Scheduler;
    std::vector<std::string> Args;
    const char* Says;
  };
  for (const Case& C : std::vector<Case>{{false, {}, "needs a window"},
                                         {false, {"/CHANGE"}, "unknown switch"},
                                         // The subfolder choice is asked in a window, also with /S.
                                         {false, {"/RUNX=Docs", "/S", "/CHOOSESUBFOLDERS"}, "needs a window"},
                                         // So are the passwords of /ASKPASSWORDS and the update check.
                                         {false, {"/RUNX=Docs", "/S", "/ASKPASSWORDS"}, "needs a window"},
                                         {false, {"/RUNX=Docs", "/S", "/UPDATE"}, "needs a window"},
                                         {true, {"/SHOW"}, "needs a window"},
                                         {true, {"/RUNNX=Docs"}, "unknown switch"},
                                         {true, {"--helpme"}, "unknown switch"}}) {
    SCOPED_TRACE((C.Scheduler ? "Vespertask " : "main ") + (C.Args.empty() ? std::string() : C.Args[0]));
    const TRun R = RunExecutable(C.Scheduler ? VespertaskExe().c_str() : CORVELLE_MAIN_EXE, C.Args,
                                 Bare(Temp.Sub("home")), Temp.Path());
    EXPECT_EQ(R.Status, 2) << R.Err;
    EXPECT_NE(R.Err.find(C.Says), std::string::npos) << R.Err;
  }
  // Neither program started: no settings, no logs.
  std::vector<std::string> Made;
  FindFiles(Temp.Sub("home"), "", Made);
  EXPECT_TRUE(Made.empty()) << Made[0];
}

// Where a display is, a shell action still shows nothing: a value too wide
// for its field ends 2 with the message on standard error (it opened a
// modal box nobody saw, and the program never ended), and no window is made.
TEST_F(WhereUsersRunTest, AValueTooWideForItsFieldEndsWith2AlsoWhereADisplayIs) {
  const std::string Cfg = "/INI=" + Temp.Sub("s.cfg");
  std::vector<std::string> Env = Bare(Temp.Sub("home"));
  Env.push_back("QT_QPA_PLATFORM=offscreen");
  Env.push_back("CORVELLE_OFFSCREEN_IS_DISPLAY=1");
  const std::string Stats = Temp.Sub("windows.txt");
  Env.push_back("CORVELLE_WINDOW_STATS=" + Stats);
  std::vector<std::string> Add = AddArgs("Docs");
  Add.push_back(Cfg);
  ASSERT_EQ(RunProgram(Add, Env, Temp.Path()).Status, 0);
  std::vector<std::string> Wide = AddArgs("Wide");
  Wide.push_back("/SpeedLimit=10000");
  Wide.push_back(Cfg);
  for (const std::vector<std::string>& Args :
       {std::vector<std::string>{"CHANGE", "Docs", "/SpeedLimit=10000", Cfg}, Wide}) {
    SCOPED_TRACE(Args[0]);
    ::unlink(Stats.c_str());
    const auto Start = std::chrono::steady_clock::now();
    const TRun R = RunProgram(Args, Env, Temp.Path(),
                              [&] { return std::chrono::steady_clock::now() - Start > std::chrono::seconds(30); });
    EXPECT_EQ(R.Status, 2) << R.Err;
    EXPECT_NE(R.Err.find("the value of SpeedLimit does not fit"), std::string::npos) << R.Err;
    EXPECT_NE(ReadFile(Stats).find(" windows=0\n"), std::string::npos) << ReadFile(Stats);
  }
}

// A profile ADD stores must be one a run can carry out; every key of the
// settings table is taken.
TEST_F(WhereUsersRunTest, AddRefusesAProfileWithoutDirectionAndTakesEveryTableKey) {
  const std::string Cfg = "/INI=" + Temp.Sub("s.cfg");
  TRun R = RunProgram({"ADD", "/NEWNAME=Nowhere", "/LEFT=" + Temp.Sub("left") + "/",
                       "/RIGHT=" + Temp.Sub("right") + "/", Cfg},
                      Env(false), Temp.Path());
  EXPECT_EQ(R.Status, 2) << R.Err;
  EXPECT_NE(R.Err.find("/LeftToRight"), std::string::npos) << R.Err;
  EXPECT_EQ(StoredValue(Temp.Sub("s.cfg"), "Profiles", "opt_Nowhere").find_first_not_of(' '), std::string::npos);
  std::vector<std::string> Add = AddArgs("Masks");
  Add.push_back("/ExcludeMasksIgnoreTotally=1");
  Add.push_back(Cfg);
  R = RunProgram(Add, Env(false), Temp.Path());
  EXPECT_EQ(R.Status, 0) << R.Err;
}

// Root with a fresh home and no "/INI=": the user's own settings, logs and
// databases, nothing in /etc and no folder of this home in the settings.
// An ordinary user with the same profile name keeps to its own home.
TEST_F(WhereUsersRunTest, EachUserKeepsToItsOwnFolders) {
  const bool Root = ::geteuid() == 0;
  struct stat Etc {};
  const bool EtcBefore = ::stat("/etc/CorvelleSynchronizer", &Etc) == 0;
  const auto RunAs = [&](const std::string& Home, bool AsNobody) {
    TRun R = RunProgram(AddArgs("Same"), Bare(Home), Temp.Path(), nullptr, AsNobody);
    EXPECT_EQ(R.Status, 0) << R.Err;
    R = RunProgram({"/RUNX=Same", "/S"}, Bare(Home), Temp.Path(), nullptr, AsNobody);
    EXPECT_EQ(R.Status, 0) << R.Err;
    const std::string Cfg = Home + "/.config/CorvelleSynchronizer/CorvelleSynchronizer.cfg";
    EXPECT_TRUE(Exists(Cfg));
    std::vector<std::string> Logs;
    FindFiles(Home + "/.local/state/CorvelleSynchronizer/Logs", ".log", Logs);
    EXPECT_EQ(Logs.size(), 1u);
    // Defaults are worked out for whoever runs next, not stored.
    EXPECT_EQ(StoredValue(Cfg, "Main", "LogFolder"), "");
    EXPECT_EQ(StoredValue(Cfg, "Main", "DatabasePath"), "");
    ::unlink(Temp.Sub("right/a.txt").c_str());
  };
  ::mkdir(Temp.Sub("home1").c_str(), 0700);
  RunAs(Temp.Sub("home1"), false);
  if (!EtcBefore) {
    EXPECT_NE(::access("/etc/CorvelleSynchronizer", F_OK), 0);
  } else {
    struct stat After {};
    ASSERT_EQ(::stat("/etc/CorvelleSynchronizer", &After), 0);
    EXPECT_EQ(After.st_mtime, Etc.st_mtime);
  }
  if (!Root) GTEST_SKIP() << "the second user needs root";
  const passwd* Nobody = ::getpwnam("nobody");
  ASSERT_NE(Nobody, nullptr);
  ::mkdir(Temp.Sub("home2").c_str(), 0700);
  ASSERT_EQ(::chown(Temp.Sub("home2").c_str(), Nobody->pw_uid, Nobody->pw_gid), 0);
  ::chmod(Temp.Sub("right").c_str(), 0777);
  RunAs(Temp.Sub("home2"), true);
  // Each home holds only files of its own user.
  for (const auto& [Home, Uid] : std::vector<std::pair<std::string, uid_t>>{{Temp.Sub("home1"), ::geteuid()},
                                                                              {Temp.Sub("home2"), Nobody->pw_uid}}) {
    for (const std::string& Rel : SortedEntries(Home)) {
      struct stat St {};
      ASSERT_EQ(::lstat((Home + "/" + Rel).c_str(), &St), 0);
      EXPECT_EQ(St.st_uid, Uid) << Home << "/" << Rel;
    }
  }
}

// A run started from cron while nobody is logged in (no XDG_RUNTIME_DIR, no
// runtime folder) and the same profile started after a login made one, with
// another HOME and TMPDIR, meet at the same job lock. A lock folder that
// another user made is refused as that, never as "running already".
TEST_F(WhereUsersRunTest, ASecondStartFromAnotherEnvironmentIsRefused) {
  const std::string Cfg = "/INI=" + Temp.Sub("s.cfg");
  const std::string Marker = Temp.Sub("started"), Release = Temp.Sub("release");
  const std::string Locks = Temp.Sub("passwordhome");
  ::mkdir(Locks.c_str(), 0700);
  std::vector<std::string> Add = AddArgs("Long");
  Add.push_back("/ExecuteBefore=touch \"" + Marker + "\"; for i in $(seq 300); do [ -e \"" + Release +
                "\" ] && break; sleep 0.1; done");
  Add.push_back(Cfg);
  ASSERT_EQ(RunProgram(Add, Bare(Temp.Sub("home"), Locks), Temp.Path()).Status, 0);
  const std::vector<std::string> Cron = Bare(Temp.Sub("home"), Locks);
  TRun First;
  std::thread Runner([&] { First = RunProgram({"/RUNX=Long", "/S", Cfg}, Cron, Temp.Path()); });
  EXPECT_TRUE(testsupport::WaitUntil([&] { return Exists(Marker); }, std::chrono::seconds(30)));
  // The login comes: its runtime folder appears.
  ::mkdir(Temp.Sub("runtime-login").c_str(), 0700);
  ::mkdir(Temp.Sub("home2").c_str(), 0700);
  ::mkdir(Temp.Sub("tmp2").c_str(), 0700);
  std::vector<std::string> Desktop = Bare(Temp.Sub("home2"), Locks);
  Desktop[1] = "TMPDIR=" + Temp.Sub("tmp2");
  Desktop.push_back("QT_QPA_PLATFORM=offscreen");
  Desktop.push_back("CORVELLE_OFFSCREEN_IS_DISPLAY=1");
  Desktop.push_back("XDG_RUNTIME_DIR=" + Temp.Sub("runtime-login"));
  const TRun Second = RunProgram({"/RUNX=Long", "/S", Cfg}, Desktop, Temp.Path());
  WriteFile(Release, "");
  Runner.join();
  EXPECT_EQ(Second.Status, 51) << Second.Err;
  EXPECT_NE(Second.Err.find("running already"), std::string::npos) << Second.Err;
  EXPECT_EQ(First.Status, 0) << First.Err;

  if (::geteuid() != 0) GTEST_SKIP() << "only root can give the lock folder to another user";
  const passwd* Nobody = ::getpwnam("nobody");
  ASSERT_NE(Nobody, nullptr);
  const std::string Theirs = Temp.Sub("theirs");
  ::mkdir(Theirs.c_str(), 0700);
  ::mkdir((Theirs + "/corvelle").c_str(), 0700);
  ASSERT_EQ(::chown((Theirs + "/corvelle").c_str(), Nobody->pw_uid, Nobody->pw_gid), 0);
  ::unlink(Release.c_str());
  WriteFile(Release, "");
  const TRun Refused = RunProgram({"/RUNX=Long", "/S", Cfg}, Bare(Temp.Sub("home"), Theirs), Temp.Path());
  EXPECT_EQ(Refused.Status, 51) << Refused.Err;
  EXPECT_NE(Refused.Err.find("cannot use the lock folder " + Theirs + "/corvelle: it belongs to uid " +
                             std::to_string(Nobody->pw_uid)),
            std::string::npos)
      << Refused.Err;
  EXPECT_EQ(Refused.Err.find("running already"), std::string::npos) << Refused.Err;
}

// Runs with only TMPDIR set (no TEMP), with ZIP packages built for a server,
// partial updates and local packages: the temporary folder holds nothing of
// the programs afterwards, and /tmp is not used. One test per kind of
// profile, seven runs each (21 in all).
class TemporaryFolder : public WhereUsersRunTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TemporaryFolder, RunsLeaveNothingInIt) {
  const std::string Kind = GetParam();
  const std::string Cfg = "/INI=" + Temp.Sub("s.cfg");
  const std::vector<std::string> Env = Bare(Temp.Sub("home"));
  std::vector<std::string> Add;
  std::unique_ptr<ftptest::PyFtpd> Server;
  testsupport::ScopedTempDir ServerDir;
  if (Kind == "Up") {
    ftptest::PyOptions O;
    O.User = "u";
    O.Password = "FtpSecret7";
    Server = std::make_unique<ftptest::PyFtpd>(ServerDir.Path(), O);
    ASSERT_TRUE(Server->Ok());
    ::mkdir((Server->Root() + "/base").c_str(), 0777);
    const std::string Url = "ftp://u:FtpSecret7@127.0.0.1:" + std::to_string(Server->Port()) + "/base/";
    Add = {"ADD", "/NEWNAME=Up", "/LEFT=" + Temp.Sub("left") + "/", "/RIGHT=" + Url, "/MODE=STANDARD", "LeftToRight",
           "UseZIPPackages", "UseProfileNameForPackage", "/MaxPackageSize=4096"};
  } else if (Kind == "Part") {
    Add = {"ADD", "/NEWNAME=Part", "/LEFT=" + Temp.Sub("left") + "/", "/RIGHT=" + Temp.Sub("right") + "/",
           "/MODE=LODESTATE", "LeftToRight", "RightToLeft", "PartialFileUpdating"};
  } else {
    ::mkdir(Temp.Sub("zips").c_str(), 0777);
    Add = {"ADD", "/NEWNAME=Zip", "/LEFT=" + Temp.Sub("left") + "/", "/RIGHT=" + Temp.Sub("zips") + "/",
           "/MODE=STANDARD", "LeftToRight", "UseZIPPackages"};
  }
  Add.push_back(Cfg);
  const TRun Added = RunProgram(Add, Env, Temp.Path());
  ASSERT_EQ(Added.Status, 0) << Added.Err;
  // Each run is traced: nothing it creates or renames may lie in /tmp outside
  // this test's own folder (other tests' processes come and go in /tmp, so
  // looking at /tmp afterwards would tell nothing about these runs).
  std::vector<std::string> Traced = Env;
  Traced.push_back("ASAN_OPTIONS=detect_leaks=0");  // the leak check cannot run under strace
  const std::string Own = Temp.Path() + "/";
  for (int I = 0; I < 7; ++I) {
    WriteFile(Temp.Sub("left/n" + std::to_string(I % 4) + ".txt"), std::string(9000 + I, static_cast<char>('a' + I)));
    SCOPED_TRACE(Kind + " " + std::to_string(I));
    const std::string Trace = Temp.Sub("trace");
    const TRun R = RunExecutable("/usr/bin/strace",
                                 {"-f", "-qq", "-e", "trace=mkdir,mkdirat,open,openat,creat,rename,renameat,renameat2",
                                  "-o", Trace, CORVELLE_MAIN_EXE, "/RUNX=" + Kind, "/S", Cfg},
                                 Traced, Temp.Path());
    EXPECT_EQ(R.Status, 0) << R.Err;
    std::istringstream Calls(ReadFile(Trace));
    for (std::string Line; std::getline(Calls, Line);) {
      // A call that failed made nothing (such as mkdir of each folder above
      // a path that exists).
      const bool Creates = (Line.find("mkdir") != std::string::npos || Line.find("O_CREAT") != std::string::npos ||
                            Line.find("creat(") != std::string::npos || Line.find("rename") != std::string::npos) &&
                           Line.find("= -1 ") == std::string::npos;
      for (size_t At = Line.find("\"/tmp/"); Creates && At != std::string::npos; At = Line.find("\"/tmp/", At + 1))
        EXPECT_EQ(Line.compare(At + 1, Own.size(), Own), 0) << Line;
    }
    ::unlink(Trace.c_str());
  }
  const std::vector<std::string> Left = SortedEntries(Temp.Sub("tmp"));
  EXPECT_TRUE(Left.empty()) << Left[0];
}

INSTANTIATE_TEST_SUITE_P(WhereUsersRunTest, TemporaryFolder, ::testing::Values("Up", "Part", "Zip"),
                         [](const ::testing::TestParamInfo<const char*>& Info) { return std::string(Info.param); });

}  // namespace
