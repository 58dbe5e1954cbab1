// The timer log and the deletions log: line formats, the command-line lines,
// lines that wait while the file cannot be opened, several threads at once,
// errors reported to the run log, and no credentials in any line.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filesystem/FileListDatabase.h"
#include "engine/profile/SyncProfileBaseClass.h"
#include "filesystem/UiServices.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_exceptions.h"
#include "foundation/NxUtils_settings.h"
#include "platform/Process.h"
#include "tests/engine/profile/TestProfile.h"
#include "tests/support/TestSupport.h"

namespace {

std::vector<std::string> SplitLines(const std::string& Text) {
  std::vector<std::string> Lines;
  size_t Start = 0;
  for (size_t End = Text.find('\n'); End != std::string::npos; End = Text.find('\n', Start)) {
    Lines.push_back(Text.substr(Start, End - Start));
    Start = End + 1;
  }
  if (Start < Text.size()) Lines.push_back(Text.substr(Start));
  return Lines;
}

std::string Width6(int64_t V) { return Int64ToStrWidth(V, 6); }

// The written form of a timer-log line of the calling thread.
std::string Written(const std::string& Role, const std::string& Text) {
  return "G " + Role + Width6(CurrentThreadId()) + "/" + Width6(MainThreadId()) + " " + Text;
}

// The waiting form of a timer-log line of the calling thread.
std::string Waiting(const std::string& Role, const std::string& Text) {
  return "S*" + Role + Width6(static_cast<uint32_t>(CurrentThreadId())) + "/" + Width6(MainThreadId()) + Text +
         "\r\n";
}

std::string DateTimeNowText() {
  const TFormatSettings& S = DefaultFormatSettings();
  return FormatDateTime(S.ShortDateFormat + " " + S.LongTimeFormat, NowLocal(), S);
}

class ScopedEnv {
 public:
  ScopedEnv(const char* Name, const char* Value) : name_(Name) {
    const char* Old = std::getenv(Name);
    had_ = Old != nullptr;
    if (had_) old_ = Old;
    ::setenv(Name, Value, 1);
  }
  ~ScopedEnv() {
    if (had_)
      ::setenv(name_.c_str(), old_.c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

// Each test starts the module afresh (the command line counts as not logged,
// this thread is the main thread) with a settings file of its own.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SyncProfileBaseClassStartUp();
    Store = std::make_unique<TNxMemIniFile>(Utf8ToWide(Dir.Sub("settings.ini")));
    ThreadSettingsStore = Store.get();
    SavedCommandLine.push_back(CommandLineProgram());
    for (const std::string& P : CommandLineParams()) SavedCommandLine.push_back(P);
  }
  void TearDown() override {
    SyncProfileBaseClassShutDown();
    ThreadSettingsStore = nullptr;
    SetCommandLineArgs(SavedCommandLine);
  }
  void Configure(const std::map<std::string, std::string>& MainValues) {
    for (const auto& [Key, Value] : MainValues) Store->WriteString("Main", Key, Value);
    ReadLoggingOptions();
  }
  // The lines after the three command-line lines that open every process's log.
  std::vector<std::string> LinesAfterCommandLine(const std::string& Path) {
    std::vector<std::string> Lines = SplitLines(testsupport::ReadFile(Path));
    EXPECT_GE(Lines.size(), 3u);
    Lines.erase(Lines.begin(), Lines.begin() + std::min<size_t>(3, Lines.size()));
    return Lines;
  }

  testsupport::ScopedTempDir Dir;
  std::unique_ptr<TNxMemIniFile> Store;
  std::vector<std::string> SavedCommandLine;
};

TEST_F(LogTest, TimerLineFormatAfterTheCommandLine) {
  const std::string Path = Dir.Sub("logs/new/timer.log");  // the folders do not exist yet
  Configure({{"TimerLogFile", Path}});
  EXPECT_TRUE(TimerLogEnabled);
  EXPECT_EQ(TimerLogLevel, 1);
  SetCommandLineArgs({"/opt/corvelle/prog", "/SHOW", "/LEFT=ftp://bob:hunter2@host/x"});

  const std::string Before = DateTimeNowText();
  TimerLog("hello");
  TimerLog("again");
  const std::string After = DateTimeNowText();

  const std::vector<std::string> Lines = SplitLines(testsupport::ReadFile(Path));
  ASSERT_EQ(Lines.size(), 5u);
  EXPECT_EQ(Lines[0], "");
  const TFormatSettings& S = DefaultFormatSettings();
  const std::string Since = " Command line logged from TimerLog, running since " +
                            FormatDateTime(S.ShortDateFormat + " " + S.LongTimeFormat, ProcessStartTime(), S);
  EXPECT_TRUE(Lines[1] == Written("", Before + Since) || Lines[1] == Written("", After + Since)) << Lines[1];
  const std::string Args = " /opt/corvelle/prog /SHOW /LEFT=ftp://host/x";
  EXPECT_TRUE(Lines[2] == Written("", Before + Args) || Lines[2] == Written("", After + Args)) << Lines[2];
  EXPECT_EQ(Lines[3], Written("", "hello"));
  EXPECT_EQ(Lines[4], Written("", "again"));
  EXPECT_EQ(testsupport::ReadFile(Path).find("hunter2"), std::string::npos);
}

TEST_F(LogTest, RoleTagAndLeadingLineBreak) {
  const std::string Path = Dir.Sub("timer.log");
  Configure({{"TimerLogFile", Path}, {"TimerLogLevel", "5"}});
  EXPECT_EQ(TimerLogLevel, 5);
  SetProcessRoleTag("CLIE");
  TimerLog("\r\nafter an empty line");
  TimerLogW(u"wide \u00E9");
  const std::vector<std::string> Lines = LinesAfterCommandLine(Path);
  ASSERT_EQ(Lines.size(), 3u);
  EXPECT_EQ(Lines[0], "");
  EXPECT_EQ(Lines[1], Written("CLIE", "after an empty line"));
  EXPECT_EQ(Lines[2], Written("CLIE", "wide \xC3\xA9"));
}

TEST_F(LogTest, CommandLineIsLoggedOncePerStart) {
  const std::string Path = Dir.Sub("timer.log");
  Configure({{"TimerLogFile", Path}});
  TimerLog("one");
  TimerLog("two");
  SyncProfileBaseClassStartUp();  // a new start logs it again
  TimerLog("three");
  const std::string Text = testsupport::ReadFile(Path);
  size_t Count = 0;
  for (size_t P = Text.find("Command line logged from"); P != std::string::npos;
       P = Text.find("Command line logged from", P + 1))
    ++Count;
  EXPECT_EQ(Count, 2u);
  EXPECT_EQ(SplitLines(Text).size(), 9u);
}

TEST_F(LogTest, TimerLineWaitsWhileTheFileCannotBeOpened) {
  const std::string Path = Dir.Sub("timer.log");
  Configure({{"TimerLogFile", Path}});
  std::filesystem::create_directory(Path);  // a folder in the way: every open fails

  TimerLog("first");
  const std::string Pending = PendingTimerLogText();
  ASSERT_GE(Pending.size(), Waiting("", "first").size());
  EXPECT_EQ(Pending.substr(Pending.size() - Waiting("", "first").size()), Waiting("", "first"));
  EXPECT_EQ(Pending.compare(0, 2, "S*"), 0);  // the command-line lines wait as well

  std::filesystem::remove(Path);
  TimerLog("second");
  EXPECT_EQ(PendingTimerLogText(), "");
  EXPECT_EQ(testsupport::ReadFile(Path), Pending + Written("", "second") + "\n");
}

TEST_F(LogTest, WaitingLinesKeepTheNewestBeyondTheirLimit) {
  const std::string Path = Dir.Sub("timer.log");
  Configure({{"TimerLogFile", Path}});
  std::filesystem::create_directory(Path);
  const std::string Big(1024 * 1024, 'x');
  for (int I = 0; I < 6; ++I) TimerLog("line" + std::to_string(I) + Big);
  const std::string Pending = PendingTimerLogText();
  EXPECT_LE(Pending.size(), 4u * 1024 * 1024);
  EXPECT_EQ(Pending.compare(0, 2, "S*"), 0);  // whole lines only
  EXPECT_NE(Pending.find("line5"), std::string::npos);
  EXPECT_EQ(Pending.find("line0"), std::string::npos);
  std::filesystem::remove(Path);
}

TEST_F(LogTest, TimerLinesOfManyThreadsNeverInterleave) {
  const std::string Path = Dir.Sub("timer.log");
  Configure({{"TimerLogFile", Path}});
  TimerLog("start");
  constexpr int Threads = 8, PerThread = 100;
  std::vector<std::vector<std::string>> Want(Threads);
  std::vector<std::thread> Workers;
  for (int T = 0; T < Threads; ++T) {
    Workers.emplace_back([T, &Want] {
      const std::string Pad(300, static_cast<char>('a' + T));
      for (int I = 0; I < PerThread; ++I) {
        const std::string Text = "T" + std::to_string(T) + "-" + std::to_string(I) + " " + Pad;
        TimerLog(Text);
        Want[T].push_back(Written("", Text));
      }
    });
  }
  for (std::thread& W : Workers) W.join();

  std::vector<std::string> Lines = LinesAfterCommandLine(Path);
  ASSERT_EQ(Lines.size(), static_cast<size_t>(1 + Threads * PerThread));
  EXPECT_EQ(Lines[0], Written("", "start"));
  std::vector<std::string> Expected{Lines[0]};
  for (const auto& W : Want) Expected.insert(Expected.end(), W.begin(), W.end());
  std::sort(Lines.begin(), Lines.end());
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(Lines, Expected);
}

TEST_F(LogTest, DeletionsLineFormat) {
  ScopedEnv Domain("USERDOMAIN", "CORP");
  ScopedEnv User("USER", "tester");
  SetLogVersionText("3.2");
  const std::string Path = Dir.Sub("deleted/deletions.log");
  Configure({{"DeletionsLogFile", Path}});
  EXPECT_TRUE(DeletionsLogEnabled);
  EXPECT_FALSE(TimerLogEnabled);
  const std::string UserName = UserNameAtStart().empty() ? "tester" : UserNameAtStart();
  const std::string Identity = ProgramComputerName() + ",CORP\\" + UserName + ",v3.2,";
  EXPECT_EQ(LogIdentity(), Identity);

  const std::string Before = DateTimeNowText();
  LogDeletion("/data/a.txt");
  LogDeletionW(u"/data/\u00FC.txt");
  const std::string After = DateTimeNowText();

  const std::vector<std::string> Lines = SplitLines(testsupport::ReadFile(Path));
  ASSERT_EQ(Lines.size(), 2u);
  for (const auto& [Line, Name] : {std::pair{Lines[0], std::string("/data/a.txt")},
                                   std::pair{Lines[1], std::string("/data/\xC3\xBC.txt")}}) {
    EXPECT_TRUE(Line == Before + "," + Identity + Name || Line == After + "," + Identity + Name) << Line;
  }
  SetLogVersionText("");
}

TEST_F(LogTest, DeletionLinesOfManyThreadsNeverInterleave) {
  const std::string Path = Dir.Sub("deletions.log");
  Configure({{"DeletionsLogFile", Path}});
  constexpr int Threads = 8, PerThread = 50;
  std::vector<std::thread> Workers;
  for (int T = 0; T < Threads; ++T)
    Workers.emplace_back([T] {
      for (int I = 0; I < PerThread; ++I)
        LogDeletion("/t" + std::to_string(T) + "/f" + std::to_string(I) + std::string(200, 'z'));
    });
  for (std::thread& W : Workers) W.join();
  const std::vector<std::string> Lines = SplitLines(testsupport::ReadFile(Path));
  ASSERT_EQ(Lines.size(), static_cast<size_t>(Threads * PerThread));
  std::map<std::string, int> Seen;
  for (const std::string& Line : Lines) {
    const size_t P = Line.find("," + LogIdentity() + "/t");
    ASSERT_NE(P, std::string::npos) << Line;
    const std::string Name = Line.substr(P + 1 + LogIdentity().size());
    ASSERT_EQ(Name.size() - Name.find(std::string(200, 'z')), 200u) << Line;
    ++Seen[Name];
  }
  EXPECT_EQ(Seen.size(), static_cast<size_t>(Threads * PerThread));
}

TEST_F(LogTest, DeletionThatCannotBeLoggedIsReportedInTheRunLog) {
  testsupport::WriteFile(Dir.Sub("plain.txt"), "");
  Configure({{"DeletionsLogFile", Dir.Sub("plain.txt/sub/deletions.log")}});
  LogDeletion("/x/unlogged.txt");  // no run log open: nothing to report to, nothing thrown

  ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
  RunLogOpen() = true;
  LogDeletion("/x/lost.txt");
  RunLogOpen() = false;
  ASSERT_TRUE(RunLog().Close());
  const std::string Report = testsupport::ReadFile(Dir.Sub("run.log"));
  const std::string Head = "Error 3 logging the following deletion:\n";
  ASSERT_EQ(Report.compare(0, Head.size(), Head), 0) << Report;
  const std::string Tail = "," + LogIdentity() + "/x/lost.txt\n";
  EXPECT_EQ(Report.substr(Report.size() - Tail.size()), Tail);
  EXPECT_EQ(SplitLines(Report).size(), 2u);
}

TEST_F(LogTest, DeletionsLogGivesUpAfterItsTriesAndServesTheWindow) {
  const std::string Path = Dir.Sub("deletions.log");
  Configure({{"DeletionsLogFile", Path}});
  std::filesystem::create_directory(Path);
  int Pumped = 0;
  SetMessagePump([&] { ++Pumped; });
  ThreadLogContext.IsMainThread = true;
  ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
  RunLogOpen() = true;
  LogDeletion("/x/busy.txt");
  RunLogOpen() = false;
  ASSERT_TRUE(RunLog().Close());
  ThreadLogContext.IsMainThread = false;
  SetMessagePump({});

  EXPECT_EQ(Pumped, 80);  // before and after each of the 40 pauses
  const std::string Report = testsupport::ReadFile(Dir.Sub("run.log"));
  const std::string Head = "Error 5 logging the following deletion:\n";
  EXPECT_EQ(Report.compare(0, Head.size(), Head), 0) << Report;
  EXPECT_NE(Report.find("/x/busy.txt\n"), std::string::npos);
}

TEST_F(LogTest, OtherThreadsLogDeletionsWhileTheWindowIsServed) {
  const std::string Path = Dir.Sub("deletions.log");
  Configure({{"DeletionsLogFile", Path}});
  std::filesystem::create_directory(Path);  // the main thread's first try fails
  std::promise<void> WorkerLogged;
  std::future<void> Worker = WorkerLogged.get_future();
  bool WorkerFinishedInHandler = false;
  bool Served = false;
  // A window event handler that waits for a worker thread which logs a
  // deletion; the wait is bounded only so that a deadlock fails the test.
  SetMessagePump([&] {
    if (Served) return;
    Served = true;
    std::filesystem::remove(Path);
    std::thread([&WorkerLogged] {
      LogDeletion("/w/worker.txt");
      WorkerLogged.set_value();
    }).detach();
    WorkerFinishedInHandler = Worker.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  });
  ThreadLogContext.IsMainThread = true;
  LogDeletion("/m/main.txt");
  ThreadLogContext.IsMainThread = false;
  SetMessagePump({});
  Worker.wait();

  EXPECT_TRUE(WorkerFinishedInHandler);
  const std::vector<std::string> Lines = SplitLines(testsupport::ReadFile(Path));
  ASSERT_EQ(Lines.size(), 2u);
  EXPECT_NE(Lines[0].find("," + LogIdentity() + "/w/worker.txt"), std::string::npos) << Lines[0];
  EXPECT_NE(Lines[1].find("," + LogIdentity() + "/m/main.txt"), std::string::npos) << Lines[1];
}

TEST_F(LogTest, CheckpointCopiesOfTimerLinesHoldNoLogin) {
  const std::string SavedFolder = CheckPointFolder();
  SetCheckPointFolder(Dir.Path());  // a new thread opens its checkpoint file here
  CheckPointSwitch = true;
  Configure({{"TimerLogFile", Dir.Sub("timer.log")}});
  std::string File;
  std::thread([&] {
    TimerLog("Connecting ftp://bob:hunter2@host/x");
    TimerLogW(u"Listing sftp://eve:S3cret{.:CRED:.}server/home");
    File = CheckPointFileName();
  }).join();
  CheckPointSwitch = false;
  SetCheckPointFolder(SavedFolder);
  ASSERT_FALSE(File.empty());
  const std::string Trace = testsupport::ReadFile(File);
  EXPECT_NE(Trace.find("Connecting ftp://host/x"), std::string::npos) << Trace;
  EXPECT_NE(Trace.find("Listing sftp://server/home"), std::string::npos) << Trace;
  EXPECT_EQ(Trace.find("hunter2"), std::string::npos) << Trace;
  EXPECT_EQ(Trace.find("S3cret"), std::string::npos) << Trace;
}

TEST_F(LogTest, ProfilePasswordsNeverReachALogLine) {
  const std::string TimerPath = Dir.Sub("timer.log");
  const std::string DeletionsPath = Dir.Sub("deletions.log");
  Configure({{"TimerLogFile", TimerPath}, {"DeletionsLogFile", DeletionsPath}});
  TestProfile P(u"remote");
  P.LeftPath = u"sftp://alice:S3cretPass{.:CRED:.}server/home/alice";
  P.RightPath = u"ftp://bob:0therPass@files.example/backup";
  TimerLogW(u"Starting " + P.Name + u": " + P.LeftPath + u" -> " + P.RightPath);
  LogDeletionW(P.RightPath + u"/old.txt");
  for (const std::string& Path : {TimerPath, DeletionsPath}) {
    const std::string Text = testsupport::ReadFile(Path);
    EXPECT_EQ(Text.find("S3cretPass"), std::string::npos) << Text;
    EXPECT_EQ(Text.find("0therPass"), std::string::npos) << Text;
    EXPECT_EQ(Text.find("alice:"), std::string::npos) << Text;
  }
  EXPECT_NE(testsupport::ReadFile(TimerPath).find("sftp://server/home/alice -> ftp://files.example/backup"),
            std::string::npos);
  EXPECT_NE(testsupport::ReadFile(DeletionsPath).find("ftp://files.example/backup/old.txt"), std::string::npos);
}

// Logins whose password holds a blank, a tab or "://", in a timer line, a
// deletion line and the logged command line.
TEST_F(LogTest, PasswordsWithBlanksNeverReachALogLine) {
  const std::string TimerPath = Dir.Sub("timer.log");
  const std::string DeletionsPath = Dir.Sub("deletions.log");
  Configure({{"TimerLogFile", TimerPath}, {"DeletionsLogFile", DeletionsPath}});
  SetCommandLineArgs({"/opt/corvelle/prog", "/LEFT=ftp://bob:pa ss@host/x", "/RIGHT=ftp://eve:tab\tbed@host/y",
                      "/PASSWORD=plain secret"});
  TimerLog("Copying ftp://bob:pa ss@host/x to sftp://eve:pa://ss{.:CRED:.}server/y");
  TimerLog("Listing ftp://bob:pa://ss{.:CRED:.}host/x");
  LogDeletion("ftp://bob:pa ss@host/x/old.txt");
  LogDeletionW(u"sftp://e ve:pa ss{.:CRED:.}server/y/old.txt");
  const std::string Timer = testsupport::ReadFile(TimerPath);
  const std::string Deletions = testsupport::ReadFile(DeletionsPath);
  for (const std::string* Text : {&Timer, &Deletions})
    for (const char* Secret : {"pa ss", "pa://ss", "ss{", "tab\tbed", "bob", "eve", "e ve", "plain secret"})
      EXPECT_EQ(Text->find(Secret), std::string::npos) << Secret << " in\n" << *Text;
  EXPECT_NE(Timer.find("/LEFT=ftp://host/x /RIGHT=ftp://host/y /PASSWORD=***"), std::string::npos) << Timer;
  EXPECT_NE(Timer.find("Copying ftp://host/x to sftp://server/y"), std::string::npos) << Timer;
  EXPECT_NE(Timer.find("Listing ftp://host/x"), std::string::npos) << Timer;
  EXPECT_NE(Deletions.find("ftp://host/x/old.txt"), std::string::npos) << Deletions;
  EXPECT_NE(Deletions.find("sftp://server/y/old.txt"), std::string::npos) << Deletions;
}

TEST_F(LogTest, LogsOffWritesNothing) {
  Configure({});
  EXPECT_FALSE(TimerLogEnabled);
  EXPECT_FALSE(DeletionsLogEnabled);
  TimerLog("nowhere");
  LogDeletion("nowhere");
  EXPECT_EQ(PendingTimerLogText(), "");
  for (const auto& Entry : std::filesystem::directory_iterator(Dir.Path()))
    EXPECT_EQ(Entry.path().filename(), "settings.ini");
}

}  // namespace
