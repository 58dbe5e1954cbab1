// The executable Vespertask run as a whole (offscreen, temporary HOME,
// TMPDIR, XDG_CONFIG_HOME and XDG_RUNTIME_DIR): its timer log, its main
// pipe, a second start that cannot own the pipe, "/INI=" relative to the
// current folder, the login item the main program writes, and "/STOPTIMER"
// beside a channel that does not take it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/NxSqlIniFiles.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

class VespertaskProgram : public ProgramTest {
 protected:
  TRun Run(const std::vector<std::string>& Args, const std::function<bool()>& Until = nullptr,
           const std::string& Cwd = {}) {
    return RunExecutable(CORVELLE_VESPERTASK_EXE, Args, Env(), Cwd.empty() ? Temp.Path() : Cwd, Until);
  }
  // A settings file whose timer log is Log at Level.
  std::string SettingsWithTimerLog(const std::string& Name, int Level) {
    const std::string Cfg = Temp.Sub(Name);
    TNxSQLIniFile Store(Utf8ToWide(Cfg));
    Store.WriteString("Main", "TimerLogFile", TimerLogPath());
    Store.WriteString("Main", "TimerLogLevel", std::to_string(Level));
    Store.WriteString("Main", "LogFolder", Temp.Sub("logs"));
    return Cfg;
  }
  std::string TimerLogPath() const { return Temp.Sub("timer.log"); }
  // The timer log so far ("" before it exists).
  std::string Log() const {
    std::ifstream In(TimerLogPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  bool LogHas(const std::string& Text) const { return Log().find(Text) != std::string::npos; }
  // The main pipe's socket in the private folder (empty while there is none).
  std::string PipeSocket() const {
    std::vector<std::string> Found;
    FindFiles(Temp.Sub("runtime"), "KVIP.sock", Found);
    return Found.empty() ? std::string() : Found[0];
  }
  static bool WaitFor(const std::function<bool()>& Done) {
    for (int I = 0; I < 1200; ++I) {
      if (Done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

TEST_F(VespertaskProgram, TimerLogLevelsAndTheMainPipe) {
  const std::string Cfg = SettingsWithTimerLog("ten.cfg", 10);
  std::string Socket;
  TRun R = Run({"/INI=" + Cfg, "/SETFTPPASS=hunter22", "/SETENCRPASS=phrase77"}, [&] {
    if (!LogHas("FormShow")) return false;
    Socket = PipeSocket();
    return true;
  });
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_NE(Socket, "");
  EXPECT_FALSE(Exists(Socket));  // the pipe goes with the program
  std::istringstream Lines(Log());
  int Count = 0;
  for (std::string Line; std::getline(Lines, Line);)
    if (!Line.empty()) {
      ++Count;
      EXPECT_EQ(Line.rfind("B ", 0), 0u) << Line;  // the scheduler's lines
    }
  EXPECT_GT(Count, 2);
  EXPECT_TRUE(LogHas("Corvelle File Synchronizer v6 Beta 84, build 84"));
  EXPECT_TRUE(LogHas("CommunicationOK:Y"));
  EXPECT_TRUE(LogHas("/SETFTPPASS="));  // the command line is logged, its secrets are not
  EXPECT_FALSE(LogHas("hunter22"));
  EXPECT_FALSE(LogHas("phrase77"));

  ::unlink(TimerLogPath().c_str());
  const std::string One = SettingsWithTimerLog("one.cfg", 1);
  R = Run({"/INI=" + One}, [&] { return LogHas("FormShow"); });
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_TRUE(LogHas(", build 84"));
  EXPECT_FALSE(LogHas("CommunicationOK:"));
}

TEST_F(VespertaskProgram, ASecondSchedulerThatCannotOwnThePipeEndsByItself) {
  const std::string Cfg = SettingsWithTimerLog("x.cfg", 10);
  TRun Second;
  const TRun First = Run({"/INI=" + Cfg}, [&] {
    if (PipeSocket().empty()) return false;
    // The first one holds the pipe: the second ends on its own.
    Second = Run({"/INI=" + Cfg});
    return true;
  });
  EXPECT_EQ(First.Status, 0) << First.Err;
  EXPECT_EQ(Second.Status, 0) << Second.Err;
  EXPECT_TRUE(LogHas("CommunicationOK:N"));
  EXPECT_TRUE(LogHas("Communication not OK"));
}

TEST_F(VespertaskProgram, NamedRunsAndHandedOverRunsMakeNoPipeServer) {
  struct Case {
    std::vector<std::string> Args;
    bool EndsByItself;  // without the pipe and without runs of its own
  };
  for (const Case& C : std::vector<Case>{{{"/P"}, true}, {{"/RUN=Daily"}, false}, {{"/RUNX=Daily"}, false}}) {
    SCOPED_TRACE(C.Args[0]);
    ::unlink(TimerLogPath().c_str());
    std::vector<std::string> Args = C.Args;
    Args.push_back("/INI=" + SettingsWithTimerLog("named.cfg", 10));
    bool SawSocket = false;
    const TRun R = Run(Args, [&] {
      SawSocket = SawSocket || !PipeSocket().empty();
      return LogHas(C.EndsByItself ? "Communication not OK" : "Command line logged from FormShow");
    });
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_FALSE(SawSocket);
    EXPECT_TRUE(LogHas("CommunicationOK:N"));
    EXPECT_EQ(LogHas("Communication not OK"), C.EndsByItself);
  }
}

// "/STOPTIMER" beside a scheduler channel that does not take the request: a
// socket nobody accepts on (a scheduler that does not answer) and one whose
// server closes each connection at once (one that refuses this client) end
// with 1 and say so. No channel, and the socket file of a scheduler that
// ended, are nothing to stop.
TEST_F(VespertaskProgram, StopTimerFailsWhenARunningSchedulerDoesNotTakeTheRequest) {
  enum class Fake { None, Left, Silent, Refusing };
  const struct Case {
    const char* Name;
    Fake Server;
    int Status;
  } Cases[] = {{"no channel", Fake::None, 0},
               {"a socket file left behind", Fake::Left, 0},
               {"a scheduler that does not answer", Fake::Silent, 1},
               {"a scheduler that refuses", Fake::Refusing, 1}};
  const std::string Folder = Temp.Sub("runtime/corvelle");
  const std::string Path = Folder + "/KVIP.sock";
  // Both programs take the switch and report alike.
  for (const char* Exe : {CORVELLE_VESPERTASK_EXE, CORVELLE_MAIN_EXE})
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(Exe) + ": " + C.Name);
    ::mkdir(Folder.c_str(), 0700);
    ::unlink(Path.c_str());
    int Fd = -1;
    if (C.Server != Fake::None) {
      Fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
      sockaddr_un A{};
      A.sun_family = AF_UNIX;
      std::snprintf(A.sun_path, sizeof A.sun_path, "%s", Path.c_str());
      ASSERT_EQ(::bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A), 0) << Path;
      if (C.Server == Fake::Left) {
        ::close(Fd);
        Fd = -1;
      } else {
        ASSERT_EQ(::listen(Fd, 4), 0);
      }
    }
    std::atomic<bool> Done{false};
    std::thread Refuser;
    if (C.Server == Fake::Refusing)
      Refuser = std::thread([&] {
        while (!Done.load()) {
          pollfd P{Fd, POLLIN, 0};
          if (::poll(&P, 1, 50) == 1) ::close(::accept(Fd, nullptr, nullptr));
        }
      });
    const TRun R = RunExecutable(Exe, {"/STOPTIMER"}, Env(), Temp.Path());
    Done = true;
    if (Refuser.joinable()) Refuser.join();
    if (Fd >= 0) ::close(Fd);
    EXPECT_EQ(R.Status, C.Status) << R.Err;
    EXPECT_EQ(R.Err.find("the running scheduler did not take the request to quit") != std::string::npos,
              C.Status != 0)
        << R.Err;
  }
}

TEST_F(VespertaskProgram, RelativeIniIsTakenFromTheCurrentFolder) {
  ::mkdir(Temp.Sub("a").c_str(), 0777);
  ::mkdir(Temp.Sub("a/b").c_str(), 0777);
  ::mkdir(Temp.Sub("a/b/c").c_str(), 0777);
  const TRun R = Run({"/INI=../../x.cfg"}, [&] { return Exists(Temp.Sub("a/x.cfg")); },
                     Temp.Sub("a/b/c"));
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_TRUE(Exists(Temp.Sub("a/x.cfg")));
  EXPECT_FALSE(Exists(Temp.Sub("config/CorvelleSynchronizer/CorvelleSynchronizer.cfg")));
}

// Splits an Exec= value of a desktop entry into its arguments (the quoting
// QuoteDesktopExec writes).
std::vector<std::string> ExecArguments(const std::string& Exec) {
  std::vector<std::string> Out;
  std::string Cur;
  bool Quoted = false, Any = false;
  for (size_t I = 0; I < Exec.size(); ++I) {
    const char C = Exec[I];
    if (Quoted && C == '\\' && I + 1 < Exec.size()) {
      Cur += Exec[++I];
    } else if (C == '"') {
      Quoted = !Quoted;
      Any = true;
    } else if (C == ' ' && !Quoted) {
      if (Any || !Cur.empty()) Out.push_back(Cur);
      Cur.clear();
      Any = false;
    } else if (C == '%' && I + 1 < Exec.size() && Exec[I + 1] == '%') {
      Cur += '%';
      ++I;
    } else {
      Cur += C;
    }
  }
  if (Any || !Cur.empty()) Out.push_back(Cur);
  return Out;
}

TEST_F(VespertaskProgram, LoginItemStartsTheSchedulerAsAStartAtLogin) {
  TRun R = RunProgram({"/AUTORUNON"}, Env(false), Temp.Path());
  ASSERT_EQ(R.Status, 0) << R.Err;
  const std::string Entry = ReadFile(Temp.Sub("config") + "/autostart/Vespertask.desktop");
  const size_t At = Entry.find("\nExec=");
  ASSERT_NE(At, std::string::npos) << Entry;
  const std::string Exec = Entry.substr(At + 6, Entry.find('\n', At + 6) - At - 6);
  const std::vector<std::string> Args = ExecArguments(Exec);
  ASSERT_EQ(Args.size(), 2u) << Exec;
  EXPECT_EQ(Args[1], "/STARTUP");
  char Real[4096];
  ASSERT_NE(::realpath(CORVELLE_VESPERTASK_EXE, Real), nullptr);
  char Got[4096];
  ASSERT_NE(::realpath(Args[0].c_str(), Got), nullptr) << Args[0];
  EXPECT_EQ(std::string(Got), std::string(Real));

  // The per-user settings (the selector a first start records) with a timer log.
  const std::string Prefs = Temp.Sub("config") + "/CorvelleSynchronizer";
  ::mkdir(Temp.Sub("config").c_str(), 0777);
  ::mkdir(Prefs.c_str(), 0777);
  {
    TNxSQLIniFile Store(Utf8ToWide(Prefs + "/CorvelleSynchronizer.cfg"));
    Store.WriteString("Main", "TimerLogFile", TimerLogPath());
    Store.WriteString("Main", "TimerLogLevel", "10");
  }
  std::string Socket;
  R = RunExecutable(Args[0].c_str(), {Args.begin() + 1, Args.end()}, Env(), Temp.Path(), [&] {
    if (!LogHas("Command line logged from FormShow")) return false;
    Socket = PipeSocket();
    return true;
  });
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_NE(Socket, "");
  EXPECT_TRUE(LogHas(" /STARTUP"));
  EXPECT_TRUE(LogHas("CommunicationOK:Y"));
}

}  // namespace
