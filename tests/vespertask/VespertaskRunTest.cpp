// Vespertask runs a scheduled profile with no window: the main program
// stores it with ADD a few seconds ahead, Vespertask starts offscreen with
// its main pipe, a client on the pipe follows it, the copies appear, "rep_"
// holds the result and the next run moved a day on; a profile whose job
// lock another process holds is not run, and nothing waits for an answer.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SyncFileStuff_direntries.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_settings.h"
#include "host/TarvProfile.h"
#include "scheduling/MultiCom.h"
#include "scheduling/SyncPipeRecords.h"
#include "scheduling/SyncPipeServer.h"
#include "tests/foundation/SavedEnvironment.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/scheduling/QuietScheduler.h"
#include "tests/vespertask/StoredProfiles.h"
#include "tests/support/TestSupport.h"
#include "platform/PosixFs.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

// A client of the main pipe on the socket itself: the server's 'A' packet
// opens the channel; every 'D' packet is one message.
class RawPipeClient {
 public:
  explicit RawPipeClient(const std::string& Path) {
    Fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un A{};
    A.sun_family = AF_UNIX;
    std::strncpy(A.sun_path, Path.c_str(), sizeof(A.sun_path) - 1);
    Connected = ::connect(Fd_, reinterpret_cast<sockaddr*>(&A), sizeof(A)) == 0;
    if (Connected)
      Reader_ = std::thread([this] {
        std::vector<char> Buffer(1 << 20);
        for (;;) {
          const ssize_t N = ::recv(Fd_, Buffer.data(), Buffer.size(), 0);
          if (N <= 0) return;
          if (Buffer[0] != 'D') continue;
          std::lock_guard<std::mutex> Lock(Mutex_);
          Messages_.emplace_back(Buffer.data() + 1, static_cast<size_t>(N - 1));
        }
      });
  }
  ~RawPipeClient() {
    ::shutdown(Fd_, SHUT_RDWR);
    if (Reader_.joinable()) Reader_.join();
    ::close(Fd_);
  }
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> Lock(Mutex_);
    return Messages_;
  }
  // The status records among the messages.
  std::vector<TSchedulerPipeRecord> Records() {
    std::vector<TSchedulerPipeRecord> Out;
    for (const std::string& M : Messages())
      if (M.size() == SchedulerPipeRecordSize)
        Out.push_back(UnpackSchedulerPipeRecord(reinterpret_cast<const uint8_t*>(M.data())));
    return Out;
  }
  bool Connected = false;

 private:
  int Fd_ = -1;
  std::thread Reader_;
  std::mutex Mutex_;
  std::vector<std::string> Messages_;
};

class VespertaskRun : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    for (const char* Sub : {"left", "left/sub", "right", "logs"}) ::mkdir(Temp.Sub(Sub).c_str(), 0755);
    WriteFile(Temp.Sub("left/a.txt"), "alpha\n");
    WriteFile(Temp.Sub("left/sub/b.txt"), std::string(70000, 'b'));
    Cfg = Temp.Sub("settings.cfg");
  }
  // The time is written in this process's locale: the program reads it so.
  std::vector<std::string> LocaleEnv() const {
    std::vector<std::string> Vars = Env();
    for (const char* Var : {"LANG", "LC_ALL", "LC_TIME"})
      if (const char* V = ::getenv(Var)) Vars.push_back(std::string(Var) + "=" + V);
    return Vars;
  }
  // ADD through the main program: Name, scheduled daily, due in Seconds.
  TDateTime AddScheduled(const std::string& Name, double Seconds) {
    const TDateTime Planned = NowLocal() + Seconds / 86400;
    const std::vector<std::string> Vars = LocaleEnv();
    const TRun R = RunProgram({"ADD", "/INI=" + Cfg, "/NEWNAME=" + Name, "/LEFT=" + Temp.Sub("left") + "/",
                               "/RIGHT=" + Temp.Sub("right") + "/", "LeftToRight", "/ScheduledNormally=Yes", "/Days=1",
                               "/NextDateTime=" + FormatDateTime("c", Planned, FormatSettingsFromLocale())},
                              Vars, Temp.Path());
    EXPECT_EQ(R.Status, 0) << R.Err;
    return Planned;
  }
  void WriteMain(const std::string& Key, const std::string& Value) {
    TNxSQLIniFile Store(Utf8ToWide(Cfg));
    Store.WriteString("Main", Key, Value);
    Store.UpdateFile();
  }
  std::string Setting(const std::string& Section, const std::string& Key) {
    TNxSQLIniFile Store(Utf8ToWide(Cfg));
    return Store.ReadString(Section, Key, "");
  }
  TDateTime StoredNextRun(const std::string& Name) {
    const std::unique_ptr<tProfile> P = schedulertest::StoredProfile(Cfg, Name);
    return P ? P->NextDateTime : 0;
  }
  std::string TimerLogText() const {
    std::ifstream In(Temp.Sub("timer.log"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  std::string PipeSocket() const {
    std::vector<std::string> Found;
    FindFiles(Temp.Sub("runtime"), "KVIP.sock", Found);
    return Found.empty() ? std::string() : Found[0];
  }
  std::string RunLogs() const { return schedulertest::AllLogs(Temp.Sub("logs")); }
  // The scheduler's process: the one on the other end of its main pipe
  // (0 while there is none).
  pid_t SchedulerPid() const {
    const int Fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un A{};
    A.sun_family = AF_UNIX;
    std::strncpy(A.sun_path, PipeSocket().c_str(), sizeof(A.sun_path) - 1);
    ucred Peer{};
    socklen_t Length = sizeof(Peer);
    const bool Found = ::connect(Fd, reinterpret_cast<sockaddr*>(&A), sizeof(A)) == 0 &&
                       ::getsockopt(Fd, SOL_SOCKET, SO_PEERCRED, &Peer, &Length) == 0;
    ::close(Fd);
    return Found ? Peer.pid : 0;
  }
  // ADD through the main program: Name copying From to To, with Extra.
  void AddProfile(const std::string& Name, const std::string& From, const std::string& To,
                  const std::vector<std::string>& Extra) {
    std::vector<std::string> Args{"ADD", "/INI=" + Cfg, "/NEWNAME=" + Name, "/LEFT=" + From + "/",
                                  "/RIGHT=" + To + "/", "LeftToRight"};
    Args.insert(Args.end(), Extra.begin(), Extra.end());
    const TRun R = RunProgram(Args, LocaleEnv(), Temp.Path());
    EXPECT_EQ(R.Status, 0) << R.Err;
  }
  std::string Cfg;
};

TEST_F(VespertaskRun, AScheduledProfileRunsWithoutAWindowAndTheClientsHearOfIt) {
  const TDateTime Planned = AddScheduled("Timed", 3);
  WriteMain("TimerLogFile", Temp.Sub("timer.log"));
  WriteMain("TimerLogLevel", "5");
  WriteMain("LogFolder", Temp.Sub("logs"));
  const TDateTime Stored = StoredNextRun("Timed");
  ASSERT_LT(std::fabs(Stored - Planned) * 86400, 60.0);

  std::unique_ptr<RawPipeClient> Client;
  bool SawStarted = false;
  const TRun R = RunExecutable(CORVELLE_VESPERTASK_EXE, {"/INI=" + Cfg}, Env(), Temp.Path(), [&] {
    if (!Client) {
      // Joins once the scheduler runs: the first record says so.
      if (TimerLogText().find(" Scheduler Started") == std::string::npos || PipeSocket().empty()) return false;
      Client = std::make_unique<RawPipeClient>(PipeSocket());
      return false;
    }
    for (const TSchedulerPipeRecord& Rec : Client->Records())
      if (Rec.Status == 6 && Rec.StatusArg == "Profile completed.") return true;
    return false;
  });
  EXPECT_EQ(R.Status, 0) << R.Err;
  ASSERT_TRUE(Client && Client->Connected);
  const std::vector<std::string> Messages = Client->Messages();
  ASSERT_FALSE(Messages.empty());
  ASSERT_EQ(Messages[0].size(), SchedulerPipeRecordSize);
  EXPECT_EQ(Messages[0][4], 1) << "SchedulerStarted in the record a new client gets";
  for (const TSchedulerPipeRecord& Rec : Client->Records())
    if (Rec.Status == 6 && Rec.StatusArg == "Profile completed.") {
      SawStarted = true;
      EXPECT_EQ(Rec.SchedulerPhase, 5);
      EXPECT_EQ(Rec.SenderKind, 1);
      EXPECT_FALSE(Rec.ResultText.empty());
      // The run log the run opened, in the log folder.
      EXPECT_EQ(Rec.LogFileName.rfind(Temp.Sub("logs") + "/", 0), 0u) << Rec.LogFileName;
    }
  EXPECT_TRUE(SawStarted) << TimerLogText();

  EXPECT_EQ(ReadFile(Temp.Sub("right/a.txt")), "alpha\n");
  EXPECT_EQ(ReadFile(Temp.Sub("right/sub/b.txt")), std::string(70000, 'b'));
  const std::string Report = Setting("Reports", "rep_" + EncodeIniKey(u"Timed"));
  EXPECT_FALSE(Report.empty());
  EXPECT_FALSE(ResultTextIndicatesProblem(Report)) << Report;
  EXPECT_LT(std::fabs(StoredNextRun("Timed") - (Stored + 1)) * 86400, 61.0)
      << FormatDateTime("c", Stored) << " -> " << FormatDateTime("c", StoredNextRun("Timed")) << "\n"
      << TimerLogText();
  const std::string Logs = RunLogs();
  EXPECT_NE(Logs.find("The profile is executed by the Vespertask."), std::string::npos) << Logs;
  EXPECT_EQ(Logs.find("unattended mode."), std::string::npos);
  EXPECT_NE(TimerLogText().find(" Starting Timed via AddProcessW"), std::string::npos);
}

}  // namespace

namespace {

// With no display at all (no DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM or
// XDG_RUNTIME_DIR: cron, ssh) the scheduler makes no window object, not even
// a hidden one, and connects to no display server, yet runs a scheduled
// profile at its time, stores its result and plans the next run; its
// "/STOPTIMER" from the same environment ends it, and a named run works the
// same way.
TEST_F(VespertaskRun, WithoutADisplayItMakesNoWindowAndRunsAProfileAtItsTime) {
  const TDateTime Planned = AddScheduled("Timed", 4);
  WriteMain("LogFolder", Temp.Sub("logs"));
  const TDateTime Stored = StoredNextRun("Timed");
  ASSERT_LT(std::fabs(Stored - Planned) * 86400, 60.0);
  std::vector<std::string> Vars = Env(false);
  for (const char* Var : {"LANG", "LC_ALL", "LC_TIME"})
    if (const char* V = ::getenv(Var)) Vars.push_back(std::string(Var) + "=" + V);
  Vars.push_back("ASAN_OPTIONS=detect_leaks=0");  // the leak check cannot run under strace
  const std::string Stats = Temp.Sub("windows.txt");
  Vars.push_back("CORVELLE_WINDOW_STATS=" + Stats);
  const auto ExpectNoWindowMade = [](const std::string& File) {
    const std::string Counts = ReadFile(File);
    EXPECT_NE(Counts.find(" windows=0\n"), std::string::npos) << Counts;
    ::unlink(File.c_str());
  };
  std::vector<std::string> StopVars = Vars;
  StopVars.back() = "CORVELLE_WINDOW_STATS=" + Temp.Sub("stop-windows.txt");
  const std::string Report = "rep_" + EncodeIniKey(u"Timed");
  TRun Stop;
  bool Stopped = false;
  // One stop once the result is stored (the run thread may still be
  // finishing then: the program ends as soon as it has).
  const std::string Trace = Temp.Sub("trace");
  const TRun R = RunExecutable(
      "/usr/bin/strace", {"-f", "-qq", "-e", "trace=connect", "-o", Trace, CORVELLE_VESPERTASK_EXE, "/INI=" + Cfg},
      Vars, Temp.Path(),
      [&] {
        if (Stopped || Setting("Reports", Report).empty()) return false;
        Stop = RunExecutable(CORVELLE_VESPERTASK_EXE, {"/STOPTIMER"}, StopVars, Temp.Path());
        Stopped = true;
        return false;
      },
      false, 0);
  EXPECT_EQ(R.Status, 0) << R.Err;
  ASSERT_TRUE(Stopped);
  EXPECT_EQ(Stop.Status, 0) << Stop.Err;
  ExpectNoWindowMade(Stats);
  ExpectNoWindowMade(Temp.Sub("stop-windows.txt"));
  const std::string Calls = ReadFile(Trace);
  EXPECT_EQ(Calls.find("X11-unix"), std::string::npos) << Calls;
  EXPECT_EQ(Calls.find("wayland"), std::string::npos) << Calls;
  EXPECT_EQ(Calls.find("htons(6000)"), std::string::npos) << Calls;
  EXPECT_EQ(R.Err.find("XDG_RUNTIME_DIR"), std::string::npos) << R.Err;
  EXPECT_EQ(ReadFile(Temp.Sub("right/a.txt")), "alpha\n");
  EXPECT_EQ(ReadFile(Temp.Sub("right/sub/b.txt")), std::string(70000, 'b'));
  EXPECT_FALSE(ResultTextIndicatesProblem(Setting("Reports", Report))) << Setting("Reports", Report);
  EXPECT_LT(std::fabs(StoredNextRun("Timed") - (Stored + 1)) * 86400, 61.0)
      << FormatDateTime("c", Stored) << " -> " << FormatDateTime("c", StoredNextRun("Timed"));
  EXPECT_NE(RunLogs().find("The profile is executed by the Vespertask."), std::string::npos) << RunLogs();

  // A named run ends by itself, with no window either.
  WriteFile(Temp.Sub("left/c.txt"), "gamma\n");
  const TRun Named = RunExecutable(CORVELLE_VESPERTASK_EXE, {"/INI=" + Cfg, "/RUN=Timed"}, Vars, Temp.Path());
  EXPECT_EQ(Named.Status, 0) << Named.Err;
  EXPECT_EQ(ReadFile(Temp.Sub("right/c.txt")), "gamma\n");
  ExpectNoWindowMade(Stats);
}

// With a display too, "--help" and "--version" print and end with 0, and a
// mistyped switch ends with 2, at once: none of them starts the scheduler.
TEST_F(VespertaskRun, HelpVersionAndAMistypedSwitchEndAtOnceAndStartNoScheduler) {
  struct Case {
    const char* Arg;
    int Status;
    const char* Says;
    bool OnStdout;
  };
  for (const Case& C : std::vector<Case>{{"--help", 0, "Usage: Vespertask", true},
                                         {"--version", 0, "Vespertask ", true},
                                         {"/STARTTIMER", 2, "unknown switch", false}}) {
    SCOPED_TRACE(C.Arg);
    const auto Start = std::chrono::steady_clock::now();
    const auto Late = [&] { return std::chrono::steady_clock::now() - Start > std::chrono::seconds(20); };
    const TRun R = RunExecutable(CORVELLE_VESPERTASK_EXE, {C.Arg}, Env(), Temp.Path(), Late);
    EXPECT_FALSE(Late()) << "it ran on until it was told to end";
    EXPECT_EQ(R.Status, C.Status) << R.Err;
    EXPECT_NE((C.OnStdout ? R.Out : R.Err).find(C.Says), std::string::npos) << R.Out << R.Err;
    EXPECT_TRUE(PipeSocket().empty());
  }
}

TEST_F(VespertaskRun, AProfileWhoseJobLockAnotherProcessHoldsIsNotRun) {
  AddScheduled("Held", 3);
  WriteMain("TimerLogFile", Temp.Sub("timer.log"));
  WriteMain("TimerLogLevel", "5");
  WriteMain("LogFolder", Temp.Sub("logs"));
  std::unique_ptr<testsupport::HoldingChild> Holder;
  const TRun R = RunExecutable(CORVELLE_VESPERTASK_EXE, {"/INI=" + Cfg}, Env(), Temp.Path(), [&] {
    if (!Holder) {
      const std::string Socket = PipeSocket();
      if (Socket.empty()) return false;
      // The job lock lies beside the pipe, in the private folder, named by
      // the profile and its settings file.
      std::string CanonicalCfg;
      EXPECT_EQ(CanonicalPath(Cfg, CanonicalCfg), 0);
      const std::string Lock = Socket.substr(0, Socket.rfind('/')) + "/" +
                               WideToUtf8(ExtractFileNameW(GetJobLockName(u"Held", CanonicalCfg)));
      Holder = std::make_unique<testsupport::HoldingChild>([Lock] {
        const int Fd = ::open(Lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        return Fd >= 0 && ::flock(Fd, LOCK_EX | LOCK_NB) == 0;
      });
      EXPECT_TRUE(Holder->Held());
      return false;
    }
    const std::string Log = TimerLogText();
    return Log.find("already running (mutex): Held") != std::string::npos;
  });
  EXPECT_EQ(R.Status, 0) << R.Err;
  const std::string Log = TimerLogText();
  // Refused before any run thread exists, or by the run that lost the race
  // to the holder: the same line either way.
  EXPECT_NE(Log.find(" Not running job because it seems to be already running (mutex): Held"), std::string::npos)
      << Log;
  EXPECT_EQ(Log.find(" Not Starting Held"), std::string::npos);
  EXPECT_EQ(Log.find("Running profile Held"), std::string::npos);
  std::vector<std::string> Copies;
  FindFiles(Temp.Sub("right"), "", Copies);
  EXPECT_TRUE(Copies.empty());
  EXPECT_EQ(Log.find("Message not shown"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(VespertaskRun, NamedRunsRunOneATickAndTheProgramEndsByItself) {
  AddProfile("Docs", Temp.Sub("left"), Temp.Sub("right"), {});
  WriteMain("TimerLogFile", Temp.Sub("timer.log"));
  WriteMain("TimerLogLevel", "5");
  WriteMain("LogFolder", Temp.Sub("logs"));
  // A name that is not stored runs nothing and fails the command line (51,
  // with the main program's message); Docs still runs, and then the program
  // ends on its own (no signal, no window left behind).
  const TRun R = RunExecutable(CORVELLE_VESPERTASK_EXE, {"/INI=" + Cfg, "/RUN=Missing", "/RUN=Docs"}, Env(),
                               Temp.Path());
  EXPECT_EQ(R.Status, 51) << R.Err;
  EXPECT_NE(R.Err.find("Vespertask: There is no profile named \"Missing\" (letter case counts)."), std::string::npos)
      << R.Err;
  EXPECT_EQ(ReadFile(Temp.Sub("right/a.txt")), "alpha\n");
  EXPECT_EQ(ReadFile(Temp.Sub("right/sub/b.txt")), std::string(70000, 'b'));
  const std::string Report = Setting("Reports", "rep_" + EncodeIniKey(u"Docs"));
  EXPECT_FALSE(Report.empty());
  EXPECT_FALSE(ResultTextIndicatesProblem(Report)) << Report;
  EXPECT_TRUE(Setting("Reports", "rep_" + EncodeIniKey(u"Missing")).empty());
  const std::string Logs = RunLogs();
  EXPECT_NE(Logs.find("The profile is executed by the Vespertask."), std::string::npos) << Logs;
  EXPECT_EQ(Logs.find("unattended mode."), std::string::npos);
  EXPECT_TRUE(PipeSocket().empty());  // a named run opens no main pipe
}

// What a script reads of Vespertask is the truth: a named run that fails
// ends with 51 and says why; a program that cannot do its work (its lock
// folder taken, its settings unreadable) ends at once with 51 and the
// reason, whether it was asked to run a profile or to schedule.
TEST_F(VespertaskRun, StatusesTellWhatHappened) {
  AddProfile("Docs", Temp.Sub("left"), Temp.Sub("right"), {"/RetryFileList=No", "/RetryProfile=No"});
  AddProfile("Gone", Temp.Sub("nowhere"), Temp.Sub("right"), {"/RetryFileList=No", "/RetryProfile=No"});
  WriteMain("LogFolder", Temp.Sub("logs"));
  {
    const TRun R = RunExecutable(CORVELLE_VESPERTASK_EXE, {"/INI=" + Cfg, "/RUN=Gone", "/S"}, Env(), Temp.Path());
    EXPECT_EQ(R.Status, 51) << R.Err;
    EXPECT_NE(R.Err.find("Vespertask: Gone: "), std::string::npos) << R.Err;
  }
  // The lock folder (made by the run above): another user's (as root), or
  // open to everybody (as anybody): the same refusal.
  const std::string Private = Temp.Sub("runtime/corvelle");
  const bool Root = ::geteuid() == 0;
  if (Root)
    ASSERT_EQ(::chown(Private.c_str(), 65534, 65534), 0);
  else
    ASSERT_EQ(::chmod(Private.c_str(), 0777), 0);
  WriteFile(Temp.Sub("broken.cfg"), "this is no settings file\n");
  struct Case {
    std::vector<std::string> Args;
    const char* Says;
  };
  for (const Case& C : std::vector<Case>{{{"/INI=" + Cfg, "/RUN=Docs", "/S"}, "lock folder"},
                                         {{"/INI=" + Cfg}, "lock folder"},
                                         {{"/INI=" + Cfg, "/NOSTART"}, "lock folder"}}) {
    SCOPED_TRACE(C.Args.back());
    const TRun R = RunExecutable(CORVELLE_VESPERTASK_EXE, C.Args, Env(), Temp.Path(), [] { return true; });
    EXPECT_EQ(R.Status, 51) << R.Err;
    EXPECT_NE(R.Err.find("Vespertask: cannot start: "), std::string::npos) << R.Err;
    EXPECT_NE(R.Err.find(C.Says), std::string::npos) << R.Err;
  }
  if (Root)
    ASSERT_EQ(::chown(Private.c_str(), 0, 0), 0);
  else
    ASSERT_EQ(::chmod(Private.c_str(), 0700), 0);
  for (const std::vector<std::string>& Args : std::vector<std::vector<std::string>>{
           {"/INI=" + Temp.Sub("broken.cfg"), "/RUN=Docs", "/S"}, {"/INI=" + Temp.Sub("broken.cfg")}}) {
    SCOPED_TRACE(Args.back());
    const TRun R = RunExecutable(CORVELLE_VESPERTASK_EXE, Args, Env(), Temp.Path(), [] { return true; });
    EXPECT_EQ(R.Status, 51) << R.Err;
    EXPECT_NE(R.Err.find("cannot start: the settings file " + Temp.Sub("broken.cfg") + " cannot be read"),
              std::string::npos)
        << R.Err;
  }
  EXPECT_EQ(ReadFile(Temp.Sub("broken.cfg")), "this is no settings file\n");  // kept as it was
  EXPECT_FALSE(Exists(Temp.Sub("right/a.txt")));
  // And a run that works still ends with 0.
  const TRun R = RunExecutable(CORVELLE_VESPERTASK_EXE, {"/INI=" + Cfg, "/RUN=Docs", "/S"}, Env(), Temp.Path());
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(ReadFile(Temp.Sub("right/a.txt")), "alpha\n");
}

TEST_F(VespertaskRun, StartupProfilesRunAfterTheIdleTimeAndThenTheSchedulerStarts) {
  for (const char* Sub : {"right2", "left2"}) ::mkdir(Temp.Sub(Sub).c_str(), 0755);
  WriteFile(Temp.Sub("left2/c.txt"), "gamma\n");
  AddProfile("First", Temp.Sub("left"), Temp.Sub("right"), {"/RunUponStartUp=Yes"});
  AddProfile("Second", Temp.Sub("left2"), Temp.Sub("right2"), {"/RunUponStartUp=Yes"});
  WriteMain("TimerLogFile", Temp.Sub("timer.log"));
  WriteMain("TimerLogLevel", "5");
  WriteMain("LogFolder", Temp.Sub("logs"));
  std::unique_ptr<RawPipeClient> Client;
  const TRun R = RunExecutable(CORVELLE_VESPERTASK_EXE, {"/INI=" + Cfg, "/STARTUP"}, Env(), Temp.Path(), [&] {
    if (!Client) {
      if (PipeSocket().empty()) return false;
      Client = std::make_unique<RawPipeClient>(PipeSocket());
    }
    return TimerLogText().find(" Scheduler Started") != std::string::npos;
  });
  EXPECT_EQ(R.Status, 0) << R.Err;
  // Both profiles ran to their end before the scheduler started: the
  // program's own log tells the order (a poll of the files between the two
  // can miss a moment that lasts a few milliseconds).
  const std::string Log = TimerLogText();
  const size_t Started = Log.find(" Scheduler Started");
  ASSERT_NE(Started, std::string::npos) << Log;
  for (const char* Done : {"Completed profile First", "Completed profile Second"}) {
    const size_t At = Log.find(Done);
    EXPECT_TRUE(At != std::string::npos && At < Started) << Done << "\n" << Log;
  }
  EXPECT_EQ(ReadFile(Temp.Sub("right/a.txt")), "alpha\n");
  EXPECT_EQ(ReadFile(Temp.Sub("right2/c.txt")), "gamma\n");
  ASSERT_TRUE(Client && Client->Connected);
  int Idle = 0, Running = 0;
  for (const TSchedulerPipeRecord& Rec : Client->Records()) {
    Idle += Rec.Status == tsaProgressText && Rec.StatusMessage == "In idle time after startup.";
    Running += Rec.Status == tsaProgressText && Rec.StatusMessage == "Running startup profiles";
  }
  // The idle time after start-up is ten seconds: several ticks only tell.
  EXPECT_GE(Idle, 3);
  EXPECT_EQ(Running, 1);
  const std::string Logs = RunLogs();
  EXPECT_NE(Logs.find("The profile is running as a log-on job."), std::string::npos) << Logs;
}

TEST_F(VespertaskRun, AStartAtLoginBesideARunningSchedulerHandsItsStartupProfilesToIt) {
  AddProfile("AtLogin", Temp.Sub("left"), Temp.Sub("right"), {"/RunUponStartUp=Yes"});
  WriteMain("TimerLogFile", Temp.Sub("timer.log"));
  WriteMain("TimerLogLevel", "5");
  WriteMain("LogFolder", Temp.Sub("logs"));
  TRun Second;
  bool SecondRan = false;
  const TRun First = RunExecutable(CORVELLE_VESPERTASK_EXE, {"/INI=" + Cfg}, Env(), Temp.Path(), [&] {
    if (PipeSocket().empty()) return false;
    if (!SecondRan) {
      SecondRan = true;
      // The start at login finds the main pipe taken: it hands over and ends.
      Second = RunExecutable(CORVELLE_VESPERTASK_EXE, {"/INI=" + Cfg, "/STARTUP"}, Env(), Temp.Path());
    }
    return Exists(Temp.Sub("right/a.txt")) && RunLogs().find("The profile is executed by the Vespertask.") !=
                                                  std::string::npos;
  });
  EXPECT_EQ(First.Status, 0) << First.Err;
  EXPECT_EQ(Second.Status, 0) << Second.Err;
  const std::string Log = TimerLogText();
  EXPECT_EQ(ReadFile(Temp.Sub("right/a.txt")), "alpha\n") << Log;
  EXPECT_NE(Log.find("Start-up profile AtLogin handed over to the running scheduler"), std::string::npos) << Log;
  // The scheduler that owns the pipe ran it, not as a log-on job.
  const std::string Logs = RunLogs();
  EXPECT_NE(Logs.find("The profile is executed by the Vespertask."), std::string::npos) << Logs;
  EXPECT_EQ(Logs.find("The profile is running as a log-on job."), std::string::npos) << Logs;
}

}  // namespace

namespace {

// "/STOPTIMER" while the scheduler's profile copies: the process may not end
// under the run, so it ends as soon as the run has ended by itself, with the
// run's copies and result stored; no second stop is needed.
TEST_F(VespertaskRun, AStopWhileAProfileRunsEndsTheProcessOnceTheRunHasEnded) {
  const std::string Folder = Temp.Sub("left/d0");
  ::mkdir(Folder.c_str(), 0755);
  for (int F = 0; F < 100; ++F) WriteFile(Folder + "/f" + std::to_string(F) + ".txt", std::string(10000, 'f'));
  WriteMain("TimerLogFile", Temp.Sub("timer.log"));
  WriteMain("TimerLogLevel", "5");
  WriteMain("LogFolder", Temp.Sub("logs"));
  // 1 MB at 100 kB/s: the one stop comes while it copies.
  AddProfile("Slow", Temp.Sub("left"), Temp.Sub("right"),
             {"/RetryProfile=No", "/ObeySpeedLimit=Yes", "/SpeedLimit=0.1", "/ScheduledNormally=Yes", "/Days=1",
              "/NextDateTime=" + FormatDateTime("c", NowLocal() + 2.0 / 86400, FormatSettingsFromLocale())});
  const std::string Report = "rep_" + EncodeIniKey(u"Slow");
  const std::string Taken = "The process ends once the running profile has ended";
  TRun Stop;
  bool Stopped = false, StoppedUnderTheRun = false, GaveUp = false;
  std::chrono::steady_clock::time_point StoppedAt;
  const TRun R = RunExecutable(CORVELLE_VESPERTASK_EXE, {"/INI=" + Cfg}, Env(), Temp.Path(), [&] {
    const auto Now = std::chrono::steady_clock::now();
    if (Stopped) {
      GaveUp = Now - StoppedAt > std::chrono::seconds(40);
      return GaveUp;
    }
    if (!Exists(Temp.Sub("right/d0"))) return false;
    StoppedUnderTheRun = !Exists(Temp.Sub("right/d0/f99.txt"));
    Stop = RunExecutable(CORVELLE_VESPERTASK_EXE, {"/STOPTIMER"}, Env(), Temp.Path());
    Stopped = true;
    StoppedAt = Now;
    return false;
  });
  const std::string Log = TimerLogText();
  EXPECT_FALSE(GaveUp) << "the process did not end after the run\n" << Log;
  EXPECT_EQ(R.Status, 0) << R.Err;
  ASSERT_TRUE(Stopped);
  EXPECT_TRUE(StoppedUnderTheRun);
  EXPECT_EQ(Stop.Status, 0) << Stop.Err;
  EXPECT_EQ(ReadFile(Temp.Sub("right/d0/f99.txt")), std::string(10000, 'f'));
  const std::string Result = Setting("Reports", Report);
  EXPECT_FALSE(Result.empty());
  EXPECT_FALSE(ResultTextIndicatesProblem(Result)) << Result;
  EXPECT_NE(Log.find(Taken), std::string::npos) << Log;
}

// SIGTERM or SIGINT to a scheduler that copies: the run is cancelled and
// writes its result, and the program ends (well before the run could
// have finished: its last file is never copied). One test per signal:
// each waits for the scheduler's start-up idle time.
class VespertaskRunSignal : public VespertaskRun, public ::testing::WithParamInterface<int> {};

TEST_P(VespertaskRunSignal, CancelsTheRunningProfileAndEndsTheScheduler) {
  const int Signal = GetParam();
  for (int D = 0; D < 6; ++D) {
    const std::string Folder = Temp.Sub("left/d" + std::to_string(D));
    ::mkdir(Folder.c_str(), 0755);
    for (int F = 0; F < 100; ++F) WriteFile(Folder + "/f" + std::to_string(F) + ".txt", std::string(4096, 'f'));
  }
  WriteMain("TimerLogFile", Temp.Sub("timer.log"));
  WriteMain("TimerLogLevel", "5");
  WriteMain("LogFolder", Temp.Sub("logs"));
  const std::string Name = "Slow" + std::to_string(Signal);
  const std::string Right = Temp.Sub("right" + std::to_string(Signal));
  ::mkdir(Right.c_str(), 0755);
  // 2.4 MB at 200 kB/s: the signal comes long before the run could end.
  AddProfile(Name, Temp.Sub("left"), Right,
             {"/RetryProfile=No", "/ObeySpeedLimit=Yes", "/SpeedLimit=0.2", "/ScheduledNormally=Yes", "/Days=1",
              "/NextDateTime=" + FormatDateTime("c", NowLocal() + 2.0 / 86400, FormatSettingsFromLocale())});
  std::chrono::steady_clock::time_point Signalled{};
  const TRun R = RunExecutable(
      CORVELLE_VESPERTASK_EXE, {"/INI=" + Cfg}, Env(), Temp.Path(),
      [&] {
        // Signalled once the copying has begun (its first folder is made;
        // the copies themselves show only as their folder's renames are
        // done).
        if (!Exists(Right + "/d0")) return false;
        Signalled = std::chrono::steady_clock::now();
        return true;
      },
      false, Signal);
  const auto Took = std::chrono::steady_clock::now() - Signalled;
  EXPECT_EQ(R.Status, 0) << R.Err;
  // A ceiling against a program that does not end: the cancel itself is
  // proved by the file that was never copied (the whole run takes 12 s).
  EXPECT_LT(Took, std::chrono::seconds(60)) << TimerLogText();
  EXPECT_FALSE(Exists(Right + "/d5/f99.txt"));  // cancelled, not finished
  const std::string Report = Setting("Reports", "rep_" + EncodeIniKey(Utf8ToWide(Name)));
  EXPECT_TRUE(ResultTextIndicatesProblem(Report)) << Report;
  EXPECT_EQ(Report.rfind("ABORTED", 0), std::string::npos) << Report;
  EXPECT_NE(RunLogs().find("Operation Canceled"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(TermAndInterrupt, VespertaskRunSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& Info) {
                           return std::string(Info.param == SIGTERM ? "Term" : "Interrupt");
                         });

// Started by its bare name from PATH in another folder, as a user or a login
// item starts it: the login item names the program by its whole path,
// Vespertask finds the main program beside itself, and "/STOPTIMER" of the
// main program (also started by name) ends it although its window shows.
TEST_F(VespertaskRun, StartedByNameFromPathItFindsItsFolderAndStopTimerEndsIt) {
  const std::string Exe = CORVELLE_VESPERTASK_EXE;
  const std::string Bin = Exe.substr(0, Exe.rfind('/'));
  ::mkdir(Temp.Sub("elsewhere").c_str(), 0755);
  std::vector<std::string> Vars = Env();
  for (std::string& V : Vars)
    if (V.rfind("PATH=", 0) == 0) V = "PATH=" + Bin + ":/usr/bin:/bin";
  const TRun On = RunExecutable("/bin/sh", {"-c", "exec CorvelleSynchronizer /AUTORUNON /INI=" + Cfg}, Vars,
                                Temp.Sub("elsewhere"));
  ASSERT_EQ(On.Status, 0) << On.Err;
  const std::string Item = ReadFile(Temp.Sub("config/autostart/Vespertask.desktop"));
  EXPECT_NE(Item.find("Exec=\"" + Exe + "\" \"/STARTUP\""), std::string::npos) << Item;

  WriteMain("TimerLogFile", Temp.Sub("timer.log"));
  WriteMain("TimerLogLevel", "5");
  bool Stopped = false;
  TRun Stop;
  const auto Start = std::chrono::steady_clock::now();
  const TRun R = RunExecutable(
      "/bin/sh", {"-c", "exec Vespertask /INI=" + Cfg}, Vars, Temp.Sub("elsewhere"),
      [&] {
        // Asked as soon as its pipe exists, while it is still starting up:
        // the request is kept until the program can end.
        if (PipeSocket().empty()) return false;
        Stop = RunExecutable("/bin/sh", {"-c", "exec CorvelleSynchronizer /STOPTIMER /INI=" + Cfg}, Vars,
                             Temp.Sub("elsewhere"));
        Stopped = true;
        return true;
      },
      false, 0);
  EXPECT_TRUE(Stopped);
  EXPECT_EQ(Stop.Status, 0) << Stop.Err;
  EXPECT_EQ(R.Status, 0) << R.Err;
  // Ended by the request, not by the harness's time-outs (120 s and more).
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(100));
  EXPECT_EQ(R.Err.find("Missing Bundle"), std::string::npos) << R.Err;
}

// SIGHUP makes the running scheduler read its settings and profiles again:
// a profile that another program moved to a time seconds ahead, unnoticed
// until then, runs at that time.
TEST_F(VespertaskRun, HangUpReadsTheStoredProfilesAgain) {
  AddScheduled("Later", 86400);
  WriteMain("TimerLogFile", Temp.Sub("timer.log"));
  WriteMain("TimerLogLevel", "5");
  WriteMain("LogFolder", Temp.Sub("logs"));
  bool HungUp = false;
  const TRun R = RunExecutable(CORVELLE_VESPERTASK_EXE, {"/INI=" + Cfg}, Env(), Temp.Path(), [&] {
    if (!HungUp) {
      if (TimerLogText().find(" Scheduler Started") == std::string::npos || PipeSocket().empty()) return false;
      EXPECT_TRUE(schedulertest::ChangeStoredProfile(Cfg, "Later", [](tProfile& P) {
        P.NextDateTime = P.OrigTimeOfDay = NowLocal() + 3.0 / 86400;
      }));
      const pid_t Pid = SchedulerPid();
      if (Pid <= 0) return false;
      EXPECT_EQ(::kill(Pid, SIGHUP), 0);
      HungUp = true;
      return false;
    }
    return Exists(Temp.Sub("right/sub/b.txt")) && !schedulertest::FinishedReport(Cfg, "Later").empty();
  });
  EXPECT_EQ(R.Status, 0) << R.Err;
  ASSERT_TRUE(HungUp) << TimerLogText();
  EXPECT_EQ(ReadFile(Temp.Sub("right/a.txt")), "alpha\n") << TimerLogText();
  const std::string Report = schedulertest::FinishedReport(Cfg, "Later");
  EXPECT_FALSE(ResultTextIndicatesProblem(Report)) << Report;
}

// Vespertask runs a profile whose resumed package upload fails (a folder
// holds the part's name at the destination), while another process is on
// the message channels, as a main window joins them: that process hears the
// run's final report, the last run's time and the old result (which stays
// stored for the next try), before the run's end.
TEST_F(VespertaskRun, AFailedPackageResumeReachesTheOtherProcessesOnTheChannels) {
  AddProfile("Packed", Temp.Sub("left"), Temp.Sub("right"),
             {"UseZIPPackages", "UseProfileNameForPackage", "DontTimestampZIPs", "/ScheduledNormally=Yes", "/Days=1"});
  ASSERT_EQ(RunProgram({"/RUNX=Packed", "/S", "/INI=" + Cfg}, Env(), Temp.Path()).Status, 0);
  const std::string Folder = Temp.Sub("tmp/CorvellePackages-p4Rt7W");
  ASSERT_EQ(::mkdir(Folder.c_str(), 0700), 0);
  auto [Zipped, ZipOut] =
      testsupport::Shell("cd '" + Temp.Sub("left") + "' && zip -q '" + Folder + "/Resumed.zip' a.txt");
  ASSERT_EQ(Zipped, 0) << ZipOut;
  ASSERT_EQ(::mkdir(Temp.Sub("right/Resumed.zip").c_str(), 0755), 0);
  WriteFile(Temp.Sub("right/Resumed.zip/in the way"), "a folder of the part's name");
  const std::string OldResult =
      "Error copying, will retry next time: " + Folder + "/Resumed.z*->" + Temp.Sub("right") + "/";
  {
    TNxSQLIniFile Store(Utf8ToWide(Cfg));
    Store.WriteString("Reports", "rep_Packed", OldResult);
    Store.UpdateFile();
  }
  TDateTime LastRun = 0;
  ASSERT_TRUE(schedulertest::ChangeStoredProfile(Cfg, "Packed", [&LastRun](tProfile& P) {
    P.NextDateTime = P.OrigTimeOfDay = NowLocal() + 1;
    LastRun = P.LastRun;
  }));
  ASSERT_GT(LastRun, 0);
  WriteMain("TimerLogFile", Temp.Sub("timer.log"));
  WriteMain("TimerLogLevel", "5");
  WriteMain("LogFolder", Temp.Sub("logs"));

  // The other process's end of the channels: what it hears, in order.
  struct TListener : TQuietScheduler {
    void NotifyParallelProgress(const TPeerMessage& M) override { Heard.push_back(M); }
    std::vector<TPeerMessage> Heard;
  } Listener;
  SavedEnvironment SavedRuntime{"XDG_RUNTIME_DIR", "CORVELLE_RUNTIME_DIR"};
  ::setenv("XDG_RUNTIME_DIR", Temp.Sub("runtime").c_str(), 1);
  ::setenv("CORVELLE_RUNTIME_DIR", Temp.Sub("runtime").c_str(), 1);
  std::unique_ptr<TdmMultiCom> Channel;
  const auto Ended = [&] {
    for (const TPeerMessage& M : Listener.Heard)
      if (M.Completing && WideToUtf8(M.ProfileName) == "Packed") return true;
    return false;
  };
  bool Due = false;
  const TRun R = RunExecutable(CORVELLE_VESPERTASK_EXE, {"/INI=" + Cfg}, LocaleEnv(), Temp.Path(), [&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!Channel) {
      if (TimerLogText().find(" Scheduler Started") == std::string::npos || PipeSocket().empty()) return false;
      Channel = std::make_unique<TdmMultiCom>(&Listener);
      Channel->StartMultiCom(false, false);
      return false;
    }
    if (!Due) {
      if (!Channel->IsForwardingClient) return false;
      // Due now: the scheduler reads its profiles again on a hang-up.
      EXPECT_TRUE(schedulertest::ChangeStoredProfile(
          Cfg, "Packed", [](tProfile& P) { P.NextDateTime = P.OrigTimeOfDay = NowLocal() + 2.0 / 86400; }));
      const pid_t Pid = SchedulerPid();
      if (Pid <= 0) return false;
      EXPECT_EQ(::kill(Pid, SIGHUP), 0);
      Due = true;
      return false;
    }
    return Ended() && !schedulertest::FinishedReport(Cfg, "Packed").empty();
  });
  EXPECT_EQ(R.Status, 0) << R.Err;
  ASSERT_TRUE(Due) << TimerLogText();
  const std::string Runs = RunLogs();
  EXPECT_NE(Runs.find("Reinstating old result because resuming the ZIP Package upload has failed: " + OldResult),
            std::string::npos)
      << Runs;
  EXPECT_EQ(schedulertest::FinishedReport(Cfg, "Packed"), OldResult);
  EXPECT_TRUE(Exists(Folder + "/Resumed.zip")) << "the part stays for the next try";
  // The final report, before the run's end: not the end itself, the last
  // run's time on its first line and the old result on the second.
  std::string Texts;
  size_t Report = Listener.Heard.size(), End = Listener.Heard.size();
  for (size_t I = 0; I < Listener.Heard.size(); ++I) {
    const TPeerMessage& M = Listener.Heard[I];
    if (WideToUtf8(M.ProfileName) != "Packed") continue;
    const std::string Text = WideToUtf8(M.Text);
    Texts += Text + (M.Completing ? " (end)" : "") + "\n";
    const size_t Break = Text.find("\r\n");
    if (Report == Listener.Heard.size() && !M.Completing && Break != std::string::npos && Break > 0 &&
        Text.substr(Break + 2) == OldResult)
      Report = I;
    if (M.Completing && End == Listener.Heard.size()) End = I;
  }
  ASSERT_LT(Report, Listener.Heard.size()) << Texts;
  EXPECT_LT(Report, End) << Texts;
  EXPECT_DOUBLE_EQ(Listener.Heard[Report].LastRunTime, LastRun) << Texts;
  Channel.reset();
}

}  // namespace
