// Through the programs: the main program stores a profile with ADD, scheduled
// a few seconds ahead; the scheduler harness runs the timer loop on that
// settings file in real time. The right folder holds the copies, "rep_" the
// result, the run log exists, and the stored next run moved a day on. A
// real-time profile runs when a file changes on its left side.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cmath>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "engine/run/SyncProfileRunClass.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_settings.h"
#include "host/TarvProfile.h"
#include "platform/Process.h"
#include "scheduling/CheckNetwork.h"
#include "tests/support/TestSupport.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <functional>
#include <thread>

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

std::vector<std::string> Files(const std::string& Folder) {
  std::vector<std::string> Out;
  if (DIR* D = ::opendir(Folder.c_str())) {
    while (dirent* E = ::readdir(D))
      if (E->d_name[0] != '.') Out.push_back(E->d_name);
    ::closedir(D);
  }
  return Out;
}

// Runs Argv with the test's environment (offscreen); its exit status.
int RunToEnd(const std::vector<std::string>& Argv, int TimeoutMs) {
  ChildProcess Child;
  if (Child.Start(Argv, {"QT_QPA_PLATFORM=offscreen"}) != 0) return -1;
  if (!Child.Wait(TimeoutMs)) {
    (void)Child.Signal(SIGKILL);
    (void)Child.Wait(-1);
    return -2;
  }
  return Child.ExitStatus();
}

TEST(SchedulerProgram, AProfileStoredWithAddRunsAtItsTimeAndMovesToTheNextDay) {
  testsupport::ScopedTempDir Dir;
  for (const char* Sub : {"left", "left/sub", "right", "logs"}) ASSERT_EQ(::mkdir(Dir.Sub(Sub).c_str(), 0755), 0);
  WriteFile(Dir.Sub("left/a.txt"), "alpha\n");
  WriteFile(Dir.Sub("left/sub/b.txt"), std::string(70000, 'b'));
  const std::string Cfg = Dir.Sub("settings.cfg");
  const TDateTime Planned = NowLocal() + 3.0 / 86400;
  // In the date and time form the program reads (its locale's).
  const std::string PlannedText = FormatDateTime("c", Planned, FormatSettingsFromLocale());

#ifdef CORVELLE_MAIN_EXE
  ASSERT_EQ(RunToEnd({CORVELLE_MAIN_EXE, "ADD", "/INI=" + Cfg, "/NEWNAME=Timed", "/LEFT=" + Dir.Sub("left") + "/",
                      "/RIGHT=" + Dir.Sub("right") + "/", "LeftToRight", "/ScheduledNormally=Yes", "/Days=1",
                      "/NextDateTime=" + PlannedText},
                     60000),
            0);
#else
  {
    TNxSQLIniFile File(Utf8ToWide(Cfg));
    MainSettingsStore = &File;
    ThreadSettingsStore = &File;
    tProfile P(nullptr, u"Timed");
    P.LeftPath = Utf8ToWide(Dir.Sub("left") + "/");
    P.RightPath = Utf8ToWide(Dir.Sub("right") + "/");
    P.LeftToRight = P.Subfolders = P.ScheduledNormally = true;
    P.Days = 1;
    P.NextDateTime = P.OrigTimeOfDay = Planned;
    P.SaveToReg();
    ThreadSettingsStore = nullptr;
    MainSettingsStore = nullptr;
  }
#endif
  TDateTime Stored = 0;
  {
    TNxSQLIniFile File(Utf8ToWide(Cfg));
    File.WriteString("Main", "TimerLogFile", Dir.Sub("timer.log"));
    File.WriteString("Main", "TimerLogLevel", "5");
    MainSettingsStore = &File;
    ThreadSettingsStore = &File;
    tProfile P(nullptr, u"Timed");
    ASSERT_TRUE(P.ReadFromReg(false));
    EXPECT_TRUE(P.ScheduledNormally);
    Stored = P.NextDateTime;
    File.UpdateFile();
    ThreadSettingsStore = nullptr;
    MainSettingsStore = nullptr;
  }
  EXPECT_LT(std::fabs(Stored - Planned) * 86400, 60.0) << FormatDateTime("c", Stored) << " / " << PlannedText;
  EXPECT_TRUE(Files(Dir.Sub("right")).empty());

  ASSERT_EQ(RunToEnd({CORVELLE_SCHEDULER_HARNESS, Cfg, Dir.Sub("logs"), "90"}, 120000), 0)
      << ReadFile(Dir.Sub("timer.log"));

  EXPECT_EQ(ReadFile(Dir.Sub("right/a.txt")), "alpha\n");
  EXPECT_EQ(ReadFile(Dir.Sub("right/sub/b.txt")), std::string(70000, 'b'));
  const std::vector<std::string> Logs = Files(Dir.Sub("logs"));
  ASSERT_EQ(Logs.size(), 1u);
  EXPECT_NE(ReadFile(Dir.Sub("logs/" + Logs[0])).find("Short Results: "), std::string::npos);
  const std::string Timer = ReadFile(Dir.Sub("timer.log"));
  EXPECT_NE(Timer.find(" Starting Timed via AddProcessW"), std::string::npos) << Timer;

  TNxSQLIniFile File(Utf8ToWide(Cfg));
  MainSettingsStore = &File;
  ThreadSettingsStore = &File;
  const std::string Report = File.ReadString("Reports", "rep_" + EncodeIniKey(u"Timed"), "");
  EXPECT_FALSE(Report.empty());
  EXPECT_FALSE(ResultTextIndicatesProblem(Report)) << Report;
  tProfile P(nullptr, u"Timed");
  ASSERT_TRUE(P.ReadFromReg(false));
  // The following period: the same time of day one day later (to the
  // minute the schedule rounds to).
  EXPECT_LT(std::fabs(P.NextDateTime - (Stored + 1)) * 86400, 61.0) << FormatDateTime("c", P.NextDateTime);
  EXPECT_TRUE(P.ScheduledNormally);
  ThreadSettingsStore = nullptr;
  MainSettingsStore = nullptr;
}

// The file's text; "" while it does not exist.
std::string TextOf(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// Polls Cond for up to Seconds.
bool WaitFor(const std::function<bool()>& Cond, int Seconds) {
  for (int I = 0; I < Seconds * 10; ++I) {
    if (Cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return Cond();
}

TEST(SchedulerProgram, ARealTimeProfileRunsWhenAFileChangesOnItsLeftSide) {
#ifndef CORVELLE_MAIN_EXE
  GTEST_SKIP() << "needs the main program";
#else
  testsupport::ScopedTempDir Dir;
  for (const char* Sub : {"left", "left/sub", "right", "right/sub", "logs"})
    ASSERT_EQ(::mkdir(Dir.Sub(Sub).c_str(), 0755), 0);
  const std::string Cfg = Dir.Sub("settings.cfg");
  ASSERT_EQ(RunToEnd({CORVELLE_MAIN_EXE, "ADD", "/INI=" + Cfg, "/NEWNAME=Live", "/LEFT=" + Dir.Sub("left") + "/",
                      "/RIGHT=" + Dir.Sub("right") + "/", "LeftToRight", "Subfolders", "/Realtime=Yes",
                      "/RealtimeDelaySeconds=1"},
                     60000),
            0);
  {
    TNxSQLIniFile File(Utf8ToWide(Cfg));
    File.WriteString("Main", "TimerLogFile", Dir.Sub("timer.log"));
    File.WriteString("Main", "TimerLogLevel", "7");
    File.UpdateFile();
  }
  ChildProcess Harness;
  // The first run is the complete run of a monitor that has just started;
  // the second is the one the change starts.
  ASSERT_EQ(Harness.Start({CORVELLE_SCHEDULER_HARNESS, Cfg, Dir.Sub("logs"), "90", "2"}, {"QT_QPA_PLATFORM=offscreen"}),
            0);
  struct Reap {
    ChildProcess& C;
    ~Reap() {
      if (!C.Wait(0)) {
        (void)C.Signal(SIGKILL);
        (void)C.Wait(-1);
      }
    }
  } Reaper{Harness};
  // The change is made once the monitor watches the left side and its
  // complete run has ended.
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::string T = TextOf(Dir.Sub("timer.log"));
        return T.find("stream set up and started for Live: Y") != std::string::npos &&
               T.find("Completed profile Live") != std::string::npos;
      },
      60))
      << ReadFile(Dir.Sub("timer.log"));
  EXPECT_TRUE(Files(Dir.Sub("right/sub")).empty());
  WriteFile(Dir.Sub("left/sub/new.txt"), "fresh\n");

  ASSERT_TRUE(Harness.Wait(90000)) << ReadFile(Dir.Sub("timer.log"));
  EXPECT_EQ(Harness.ExitStatus(), 0) << ReadFile(Dir.Sub("timer.log"));
  const std::string Timer = ReadFile(Dir.Sub("timer.log"));
  EXPECT_EQ(ReadFile(Dir.Sub("right/sub/new.txt")), "fresh\n") << Timer;
  EXPECT_NE(Timer.find("Live: SPECIALTIMEWAITINGFORRESOURCE"), std::string::npos) << Timer;
  EXPECT_NE(Timer.find(" Starting Live via AddProcessW"), std::string::npos) << Timer;
  std::string RunLog;
  for (const std::string& Name : Files(Dir.Sub("logs")))
    if (Name != "realtime status log.txt") RunLog += ReadFile(Dir.Sub("logs/" + Name));
  EXPECT_NE(RunLog.find("new.txt"), std::string::npos) << RunLog;
  EXPECT_NE(ReadFile(Dir.Sub("logs/realtime status log.txt")).find("START: Realtime Monitor for Profile \"Live\""),
            std::string::npos);
#endif
}

// In a two-way profile both sides are watched, so the run's copy lands in a
// watched folder: the monitor hears of the copy from the run and starts no
// further run for it.
TEST(SchedulerProgram, ATwoWayRealTimeRunStartsNoFurtherRunForItsOwnCopy) {
#ifndef CORVELLE_MAIN_EXE
  GTEST_SKIP() << "needs the main program";
#else
  testsupport::ScopedTempDir Dir;
  for (const char* Sub : {"left", "left/sub", "right", "right/sub", "logs"})
    ASSERT_EQ(::mkdir(Dir.Sub(Sub).c_str(), 0755), 0);
  const std::string Cfg = Dir.Sub("settings.cfg");
  ASSERT_EQ(RunToEnd({CORVELLE_MAIN_EXE, "ADD", "/INI=" + Cfg, "/NEWNAME=Both", "/LEFT=" + Dir.Sub("left") + "/",
                      "/RIGHT=" + Dir.Sub("right") + "/", "LeftToRight", "RightToLeft", "Subfolders",
                      "/Realtime=Yes", "/RealtimeDelaySeconds=1"},
                     60000),
            0);
  {
    TNxSQLIniFile File(Utf8ToWide(Cfg));
    File.WriteString("Main", "TimerLogFile", Dir.Sub("timer.log"));
    File.WriteString("Main", "TimerLogLevel", "7");
    File.UpdateFile();
  }
  ChildProcess Harness;
  // The harness waits for a third run: the one for the later change.
  ASSERT_EQ(
      Harness.Start({CORVELLE_SCHEDULER_HARNESS, Cfg, Dir.Sub("logs"), "120", "3"}, {"QT_QPA_PLATFORM=offscreen"}), 0);
  struct Reap {
    ChildProcess& C;
    ~Reap() {
      if (!C.Wait(0)) {
        (void)C.Signal(SIGKILL);
        (void)C.Wait(-1);
      }
    }
  } Reaper{Harness};
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::string T = TextOf(Dir.Sub("timer.log"));
        return T.find("stream set up and started for Both: Y") != std::string::npos &&
               T.find("Completed profile Both") != std::string::npos;
      },
      60))
      << ReadFile(Dir.Sub("timer.log"));
  WriteFile(Dir.Sub("left/sub/new.txt"), "fresh\n");
  // The run copies the file; the monitor hears the copy as its own.
  ASSERT_TRUE(WaitFor([&] { return TextOf(Dir.Sub("timer.log")).find("own change ignored for Both: \"sub/new.txt\"") !=
                                   std::string::npos; },
                      60))
      << ReadFile(Dir.Sub("timer.log"));
  // A change made after the run has ended reaches the monitor after every
  // change the run made (the stream keeps their order): by the time its
  // event is in, the monitor has heard all of the run's changes, and each
  // must have been taken as its own, with no further run started for any.
  WriteFile(Dir.Sub("left/later.txt"), "later\n");
  const std::string LaterEvent = "left/later.txt -> \"later.txt\"";
  ASSERT_TRUE(WaitFor([&] { return TextOf(Dir.Sub("timer.log")).find(LaterEvent) != std::string::npos; }, 60))
      << ReadFile(Dir.Sub("timer.log"));
  const std::string Log = TextOf(Dir.Sub("timer.log"));
  const std::string Start = " Starting Both via AddProcessW", Got = " got event for Both: ";
  const size_t RunStart = Log.find(Start, Log.find(Start) + 1);
  const size_t Later = Log.rfind(Got, Log.find(LaterEvent));  // that event's line
  ASSERT_NE(RunStart, std::string::npos);
  int Events = 0;
  for (size_t At = Log.find(Got, RunStart); At != std::string::npos && At < Later; At = Log.find(Got, At + 1)) {
    const size_t From = Log.find(" -> \"", At), To = Log.find('"', From + 5);
    const std::string Rel = Log.substr(From + 5, To - From - 5);
    ++Events;
    EXPECT_NE(Log.find(" own change ignored for Both: \"" + Rel + "\"", At), std::string::npos) << Rel << "\n" << Log;
  }
  EXPECT_GT(Events, 0);
  size_t StartsBefore = 0;
  for (size_t At = Log.find(Start); At != std::string::npos && At < Later; At = Log.find(Start, At + 1)) ++StartsBefore;
  EXPECT_EQ(StartsBefore, 2u) << Log;
  EXPECT_EQ(ReadFile(Dir.Sub("right/sub/new.txt")), "fresh\n");
#endif
}

#ifdef CORVELLE_MAIN_EXE
// Left files a.txt and b.txt, the real-time profile "Live" stored in Cfg
// for the empty right folder, and in List the change list naming b.txt as
// the scheduler hands it to a separate program.
void LiveProfileAndList(const testsupport::ScopedTempDir& Dir, const std::string& Cfg, std::string& List) {
  for (const char* Sub : {"left", "right", "logs"}) ASSERT_EQ(::mkdir(Dir.Sub(Sub).c_str(), 0755), 0);
  WriteFile(Dir.Sub("left/a.txt"), "not listed\n");
  WriteFile(Dir.Sub("left/b.txt"), "listed\n");
  ASSERT_EQ(RunToEnd({CORVELLE_MAIN_EXE, "ADD", "/INI=" + Cfg, "/NEWNAME=Live", "/LEFT=" + Dir.Sub("left") + "/",
                      "/RIGHT=" + Dir.Sub("right") + "/", "LeftToRight", "/Realtime=Yes", "/RealtimeDelaySeconds=0"},
                     60000),
            0);
  TCheckNetworkThread Monitor;
  Monitor.AddChangedItem(u"b.txt", 1, NoDueTime, NowLocal(), 0);
  bool Full = false, Nothing = true;
  WriteChangeList(Monitor, List, Full, Nothing);
  ASSERT_FALSE(List.empty());
}
#endif

TEST(SchedulerProgram, ARunHandedAChangeListWithRtfCopiesOnlyTheListedFile) {
#ifndef CORVELLE_MAIN_EXE
  GTEST_SKIP() << "needs the main program";
#else
  testsupport::ScopedTempDir Dir;
  const std::string Cfg = Dir.Sub("settings.cfg");
  std::string List;
  ASSERT_NO_FATAL_FAILURE(LiveProfileAndList(Dir, Cfg, List));

  EXPECT_EQ(RunToEnd({CORVELLE_MAIN_EXE, "/INI=" + Cfg, "/RUNX=Live", "/S", "/LOGPATH=" + Dir.Sub("logs"),
                      "/RTF=" + List},
                     60000),
            0);
  EXPECT_EQ(TextOf(Dir.Sub("right/b.txt")), "listed\n");
  EXPECT_EQ(TextOf(Dir.Sub("right/a.txt")), "") << "only the listed file is the run's";
  EXPECT_NE(::access(List.c_str(), F_OK), 0) << "the change list is used up";
  std::string RunLog;
  for (const std::string& Name : Files(Dir.Sub("logs"))) RunLog += TextOf(Dir.Sub("logs/" + Name));
  EXPECT_NE(RunLog.find("This run is based on real-time folder monitoring information."), std::string::npos)
      << RunLog;
#endif
}

// A change list that cannot be read is never guessed at: the program says
// why on standard error and compares the whole profile instead.
TEST(SchedulerProgram, ADamagedChangeListMakesTheRunComplete) {
#ifndef CORVELLE_MAIN_EXE
  GTEST_SKIP() << "needs the main program";
#else
  testsupport::ScopedTempDir Dir;
  const std::string Cfg = Dir.Sub("settings.cfg");
  std::string List;
  ASSERT_NO_FATAL_FAILURE(LiveProfileAndList(Dir, Cfg, List));
  WriteFile(List, "0\nb.txt\nnoon\nNNNNN\n");  // a time that is no number

  EXPECT_EQ(RunToEnd({CORVELLE_MAIN_EXE, "/INI=" + Cfg, "/RUNX=Live", "/S", "/LOGPATH=" + Dir.Sub("logs"),
                      "/RTF=" + List},
                     60000),
            0);
  EXPECT_EQ(TextOf(Dir.Sub("right/a.txt")), "not listed\n") << "the whole profile was compared";
  EXPECT_EQ(TextOf(Dir.Sub("right/b.txt")), "listed\n");
  std::string RunLog;
  for (const std::string& Name : Files(Dir.Sub("logs"))) RunLog += TextOf(Dir.Sub("logs/" + Name));
  EXPECT_EQ(RunLog.find("This run is based on real-time folder monitoring information."), std::string::npos)
      << RunLog;
  ::unlink(List.c_str());
#endif
}

TEST(SchedulerProgram, AFolderLevelChangeComparesOnlyThatFolder) {
#ifndef CORVELLE_MAIN_EXE
  GTEST_SKIP() << "needs the main program";
#else
  testsupport::ScopedTempDir Dir;
  for (const char* Sub : {"left", "left/sub", "left/sub/deep", "left/other", "right", "right/other", "logs"})
    ASSERT_EQ(::mkdir(Dir.Sub(Sub).c_str(), 0755), 0);
  WriteFile(Dir.Sub("left/top.txt"), "top\n");
  WriteFile(Dir.Sub("left/other/old.txt"), "other folder\n");
  WriteFile(Dir.Sub("left/sub/new.txt"), "changed folder\n");
  WriteFile(Dir.Sub("left/sub/deep/d.txt"), "below the changed folder\n");
  const std::string Cfg = Dir.Sub("settings.cfg");
  ASSERT_EQ(RunToEnd({CORVELLE_MAIN_EXE, "ADD", "/INI=" + Cfg, "/NEWNAME=Live", "/LEFT=" + Dir.Sub("left") + "/",
                      "/RIGHT=" + Dir.Sub("right") + "/", "LeftToRight", "Subfolders", "/Realtime=Yes",
                      "/RealtimeDelaySeconds=0"},
                     60000),
            0);
  // What the inotify monitor records: the changed folder, no file detail;
  // the second change of the same folder, named by its file, lists it once.
  TCheckNetworkThread Monitor;
  Monitor.AddFolderChange(u"sub", NowLocal(), 0);
  Monitor.AddChangedItem(u"sub/new", 0, NoDueTime, NowLocal(), 0);
  Monitor.GetChangedItem(1).FolderLevel = true;
  Monitor.GetChangedItem(1).Approximate = true;
  std::string List;
  bool Full = false, Nothing = true;
  WriteChangeList(Monitor, List, Full, Nothing);
  ASSERT_FALSE(List.empty());
  ASSERT_FALSE(Full);

  EXPECT_EQ(RunToEnd({CORVELLE_MAIN_EXE, "/INI=" + Cfg, "/RUNX=Live", "/S", "/LOGPATH=" + Dir.Sub("logs"),
                      "/RTF=" + List},
                     60000),
            0);
  std::string RunLog;
  for (const std::string& Name : Files(Dir.Sub("logs"))) RunLog += TextOf(Dir.Sub("logs/" + Name));
  EXPECT_EQ(TextOf(Dir.Sub("right/sub/new.txt")), "changed folder\n") << RunLog;
  EXPECT_NE(::access(Dir.Sub("right/other/old.txt").c_str(), F_OK), 0) << "another folder is not this run's";
  EXPECT_NE(::access(Dir.Sub("right/top.txt").c_str(), F_OK), 0) << "the base folder is not this run's";
  EXPECT_NE(::access(Dir.Sub("right/sub/deep/d.txt").c_str(), F_OK), 0) << "the change was not below sub";
  EXPECT_NE(RunLog.find("Processing real-time data (folder-based)"), std::string::npos) << RunLog;
  EXPECT_NE(RunLog.find(" Processing folder sub, recursive=False"), std::string::npos) << RunLog;
  EXPECT_NE(RunLog.find(" Duplicate skipped: sub"), std::string::npos) << RunLog;
  EXPECT_EQ(RunLog.find("performing a full sync instead"), std::string::npos) << RunLog;

  // The same folder once more, and once to be scanned with its subfolders
  // (a folder that appeared with content): it is listed once, with them,
  // and a folder below it is not listed again.
  Monitor.AddFolderChange(u"sub", NowLocal(), 0);
  Monitor.AddFolderChange(u"sub", NowLocal(), 1);
  Monitor.GetChangedItem(1).Recursive = true;
  Monitor.AddFolderChange(u"sub/deep", NowLocal(), 0);
  WriteChangeList(Monitor, List, Full, Nothing);
  ASSERT_FALSE(List.empty());
  for (const std::string& Name : Files(Dir.Sub("logs"))) ::unlink(Dir.Sub("logs/" + Name).c_str());
  EXPECT_EQ(RunToEnd({CORVELLE_MAIN_EXE, "/INI=" + Cfg, "/RUNX=Live", "/S", "/LOGPATH=" + Dir.Sub("logs"),
                      "/RTF=" + List},
                     60000),
            0);
  RunLog.clear();
  for (const std::string& Name : Files(Dir.Sub("logs"))) RunLog += TextOf(Dir.Sub("logs/" + Name));
  EXPECT_EQ(TextOf(Dir.Sub("right/sub/deep/d.txt")), "below the changed folder\n") << RunLog;
  EXPECT_NE(::access(Dir.Sub("right/other/old.txt").c_str(), F_OK), 0) << "another folder is not this run's";
  EXPECT_NE(RunLog.find(" Processing folder sub, recursive=True"), std::string::npos) << RunLog;
  EXPECT_NE(RunLog.find(" Listed with its parent: sub/deep"), std::string::npos) << RunLog;
#endif
}

#ifdef CORVELLE_MAIN_EXE
// The main program runs Profile once (unattended), with the change list of
// Changes when given (else completely); its run logs (only this run's, Logs
// emptied of the earlier ones first) are added to Logs. Its exit status.
int RunWithChangeList(const std::string& Cfg, const std::string& Profile, const std::string& LogDir,
                      TCheckNetworkThread* Changes, std::string& Logs) {
  std::vector<std::string> Argv = {CORVELLE_MAIN_EXE, "/INI=" + Cfg, "/RUNX=" + Profile, "/S", "/LOGPATH=" + LogDir};
  if (Changes != nullptr) {
    std::string List;
    bool Full = false, Nothing = true;
    WriteChangeList(*Changes, List, Full, Nothing);
    if (List.empty()) return -1;
    Argv.push_back("/RTF=" + List);
  }
  for (const std::string& Name : Files(LogDir)) ::unlink((LogDir + "/" + Name).c_str());
  const int Status = RunToEnd(Argv, 60000);
  for (const std::string& Name : Files(LogDir)) Logs += TextOf(LogDir + "/" + Name);
  return Status;
}

// Stores Profile: real-time two-way between Dir's "left" and "right", whose
// deletions are carried at once (no safety delay) and unasked.
int AddDeletingTwoWayProfile(const std::string& Cfg, const std::string& Profile,
                             const testsupport::ScopedTempDir& Dir) {
  return RunToEnd({CORVELLE_MAIN_EXE, "ADD", "/INI=" + Cfg, "/NEWNAME=" + Profile, "/LEFT=" + Dir.Sub("left") + "/",
                   "/RIGHT=" + Dir.Sub("right") + "/", "/MODE=LODESTATE", "/LeftToRight", "/RightToLeft",
                   "/Realtime=Yes", "/RealtimeDelaySeconds=0", "/RealTimeDeletions=Yes",
                   "/RealTimeDeletionsSafetyDelay=0", "/UnattendedDeleteFiles",
                   "/DeletedFileAction=scaDeletePermanently"},
                  60000);
}
#endif

// A two-way real-time run that lists only some folders leaves the records of
// the others as they were: an edit made afterwards in a folder it did not
// list is copied (it used to be reported as changed on both sides, for the
// record had lost both sides), and a file deleted there is not copied back.
TEST(SchedulerProgram, ATwoWayRealTimeRunOfOneFolderKeepsTheRecordsOfTheOthers) {
#ifndef CORVELLE_MAIN_EXE
  GTEST_SKIP() << "needs the main program";
#else
  testsupport::ScopedTempDir Dir;
  for (const char* Sub : {"left", "left/A", "right", "logs"}) ASSERT_EQ(::mkdir(Dir.Sub(Sub).c_str(), 0755), 0);
  WriteFile(Dir.Sub("left/f.csv"), "one\n");
  WriteFile(Dir.Sub("left/h.txt"), "deleted on the left later\n");
  // Older (and not by whole hours), so that the edit below has a time of its own.
  for (const char* Name : {"left/f.csv", "left/h.txt"}) {
    const timeval Old[2] = {{::time(nullptr) - 5000, 0}, {::time(nullptr) - 5000, 0}};
    ASSERT_EQ(::utimes(Dir.Sub(Name).c_str(), Old), 0);
  }
  const std::string Cfg = Dir.Sub("settings.cfg");
  ASSERT_EQ(RunToEnd({CORVELLE_MAIN_EXE, "ADD", "/INI=" + Cfg, "/NEWNAME=Both", "/LEFT=" + Dir.Sub("left") + "/",
                      "/RIGHT=" + Dir.Sub("right") + "/", "/MODE=LODESTATE", "/LeftToRight", "/RightToLeft",
                      "/Realtime=Yes", "/RealtimeDelaySeconds=0", "/RealTimeDeletions=Yes", "/UnattendedDeleteFiles"},
                     60000),
            0);
  std::string Logs;
  const auto Run = [&](TCheckNetworkThread* Changes) {
    EXPECT_EQ(RunWithChangeList(Cfg, "Both", Dir.Sub("logs"), Changes, Logs), 0) << Logs;
  };
  Run(nullptr);
  ASSERT_EQ(TextOf(Dir.Sub("right/f.csv")), "one\n") << Logs;
  // A folder made in A (the monitor names A and the new folder, to be
  // listed with its subfolders), and meanwhile h.txt deleted on the left.
  ASSERT_EQ(::mkdir(Dir.Sub("left/A/B").c_str(), 0755), 0);
  ASSERT_EQ(::unlink(Dir.Sub("left/h.txt").c_str()), 0);
  TCheckNetworkThread First;
  First.AddFolderChange(u"A", NowLocal(), 0);
  First.AddFolderChange(u"A/B", NowLocal(), 0);
  First.GetChangedItem(1).Recursive = true;
  Run(&First);
  ASSERT_EQ(::access(Dir.Sub("right/A/B").c_str(), F_OK), 0) << Logs;
  // Then f.csv edited on the left: its folder, the base, is listed.
  WriteFile(Dir.Sub("left/f.csv"), "two\n");
  TCheckNetworkThread Second;
  Second.AddFolderChange(u"", NowLocal(), 0);
  Run(&Second);
  EXPECT_EQ(TextOf(Dir.Sub("right/f.csv")), "two\n") << Logs;
  EXPECT_NE(::access(Dir.Sub("left/h.txt").c_str(), F_OK), 0) << "the deleted file came back\n" << Logs;
  EXPECT_EQ(Logs.find("CONFLICT"), std::string::npos) << Logs;
  // A complete run afterwards finds the two sides as the record has them.
  Logs.clear();
  Run(nullptr);
  EXPECT_NE(Logs.find("Short Results: Nothing to be done"), std::string::npos) << Logs;
#endif
}

// A real-time run lists only the changed folders: the share of deletions the
// unattended safety checks allow is measured against each side as the
// file-list database knows it, not against those few rows. A folder removed
// on the left, whose files are all the listed rows hold, is removed on the
// right too (it used to be held back as "all files of one side").
TEST(SchedulerProgram, ARealTimeRunDeletesAFolderThatHoldsEveryListedFile) {
#ifndef CORVELLE_MAIN_EXE
  GTEST_SKIP() << "needs the main program";
#else
  testsupport::ScopedTempDir Dir;
  for (const char* Sub : {"left", "left/A", "left/A/X", "left/B", "right", "logs"})
    ASSERT_EQ(::mkdir(Dir.Sub(Sub).c_str(), 0755), 0);
  for (const char* Name : {"left/A/X/1.txt", "left/A/X/2.txt", "left/B/b1.txt", "left/B/b2.txt", "left/top.txt"})
    WriteFile(Dir.Sub(Name), Name);
  const std::string Cfg = Dir.Sub("settings.cfg");
  ASSERT_EQ(AddDeletingTwoWayProfile(Cfg, "Gone", Dir), 0);
  std::string Logs;
  const auto Run = [&](TCheckNetworkThread* Changes, int Status) {
    EXPECT_EQ(RunWithChangeList(Cfg, "Gone", Dir.Sub("logs"), Changes, Logs), Status) << Logs;
  };
  Run(nullptr, 0);
  ASSERT_EQ(TextOf(Dir.Sub("right/A/X/1.txt")), "left/A/X/1.txt") << Logs;
  // X removed on the left: the monitor names A, and X to be listed with its
  // subfolders (where it still is).
  for (const char* Name : {"left/A/X/1.txt", "left/A/X/2.txt"}) ASSERT_EQ(::unlink(Dir.Sub(Name).c_str()), 0);
  ASSERT_EQ(::rmdir(Dir.Sub("left/A/X").c_str()), 0);
  TCheckNetworkThread Changes;
  Changes.AddFolderChange(u"A", NowLocal(), 0);
  Changes.AddFolderChange(u"A/X", NowLocal(), 0);
  Changes.GetChangedItem(1).Recursive = true;
  Logs.clear();
  Run(&Changes, 0);
  EXPECT_NE(::access(Dir.Sub("right/A/X").c_str(), F_OK), 0) << "the deletion was held back\n" << Logs;
  EXPECT_NE(::access(Dir.Sub("left/A/X").c_str(), F_OK), 0) << "the folder came back\n" << Logs;
  EXPECT_EQ(TextOf(Dir.Sub("right/B/b1.txt")), "left/B/b1.txt");
  // Emptying a whole side is still refused: the run after the left side
  // lost every file deletes nothing, and its status says so.
  for (const char* Name : {"left/B/b1.txt", "left/B/b2.txt", "left/top.txt"}) ASSERT_EQ(::unlink(Dir.Sub(Name).c_str()), 0);
  TCheckNetworkThread All;
  All.AddFolderChange(u"", NowLocal(), 0);
  All.AddFolderChange(u"B", NowLocal(), 0);
  Logs.clear();
  Run(&All, 51);
  EXPECT_EQ(TextOf(Dir.Sub("right/B/b1.txt")), "left/B/b1.txt") << Logs;
  EXPECT_EQ(TextOf(Dir.Sub("right/top.txt")), "left/top.txt") << Logs;
#endif
}

// A folder a run renamed on one side, with a subfolder and an empty folder
// in it, is recorded on both sides at its new place: removed on that side
// before the next run, it is deleted on the other side too (it used to be
// made again there as a folder new on the other side, and to stay behind
// emptied). The same whether the run that renamed it had a change list or
// compared everything.
TEST(SchedulerProgram, AFolderARealTimeRunRenamedIsRecordedOnBothSides) {
#ifndef CORVELLE_MAIN_EXE
  GTEST_SKIP() << "needs the main program";
#else
  for (const bool Listed : {true, false}) {
    SCOPED_TRACE(Listed ? "renamed by a run with a change list" : "renamed by a complete run");
    testsupport::ScopedTempDir Dir;
    for (const char* Sub : {"left", "left/A", "left/A/sub", "left/A/empty", "right", "logs"})
      ASSERT_EQ(::mkdir(Dir.Sub(Sub).c_str(), 0755), 0);
    for (const char* Name : {"left/keep.txt", "left/A/a.txt", "left/A/sub/s.txt"}) WriteFile(Dir.Sub(Name), Name);
    const std::string Cfg = Dir.Sub("settings.cfg");
    ASSERT_EQ(AddDeletingTwoWayProfile(Cfg, "Moves", Dir), 0);
    std::string Logs;
    const auto Run = [&](TCheckNetworkThread* Changes) {
      EXPECT_EQ(RunWithChangeList(Cfg, "Moves", Dir.Sub("logs"), Changes, Logs), 0) << Logs;
    };
    Run(nullptr);
    ASSERT_EQ(TextOf(Dir.Sub("right/A/sub/s.txt")), "left/A/sub/s.txt") << Logs;
    // A renamed to B on the left: the monitor names the base, and both
    // names to be listed with their subfolders.
    ASSERT_EQ(::rename(Dir.Sub("left/A").c_str(), Dir.Sub("left/B").c_str()), 0);
    TCheckNetworkThread Renamed;
    Renamed.AddFolderChange(u"", NowLocal(), 0);
    for (const char16_t* Name : {u"A", u"B"}) {
      Renamed.AddFolderChange(Name, NowLocal(), 0);
      Renamed.GetChangedItem(Renamed.ChangedItemCount() - 1).Recursive = true;
    }
    Logs.clear();
    Run(Listed ? &Renamed : nullptr);
    ASSERT_EQ(TextOf(Dir.Sub("right/B/sub/s.txt")), "left/A/sub/s.txt") << Logs;
    ASSERT_NE(::access(Dir.Sub("right/A").c_str(), F_OK), 0) << Logs;
    ASSERT_NE(Logs.find("Renamed folder"), std::string::npos) << "carried as a move\n" << Logs;
    // B removed on the right, where the run renamed it.
    std::filesystem::remove_all(Dir.Sub("right/B"));
    TCheckNetworkThread Removed;
    Removed.AddFolderChange(u"", NowLocal(), 1);
    Removed.AddFolderChange(u"B", NowLocal(), 1);
    Removed.GetChangedItem(1).Recursive = true;
    Logs.clear();
    Run(&Removed);
    EXPECT_NE(::access(Dir.Sub("right/B").c_str(), F_OK), 0) << "the folder was made again\n" << Logs;
    EXPECT_NE(::access(Dir.Sub("left/B").c_str(), F_OK), 0) << "the deletion was not carried\n" << Logs;
    EXPECT_EQ(TextOf(Dir.Sub("right/keep.txt")), "left/keep.txt");
    // A complete run afterwards finds the two sides as the record has them.
    Logs.clear();
    Run(nullptr);
    EXPECT_NE(Logs.find("Short Results: Nothing to be done"), std::string::npos) << Logs;
    EXPECT_EQ(Logs.find("CONFLICT"), std::string::npos) << Logs;
  }
#endif
}

// Folders a two-way real-time run makes on the other side end with the mode
// of their source, never the private mode they have while the run fills
// them; and a complete run afterwards leaves them so. The same whether the
// run had a change list or compared everything, and for folders new on
// either side.
TEST(SchedulerProgram, FoldersARealTimeRunMakesEndWithTheirSourcesMode) {
#ifndef CORVELLE_MAIN_EXE
  GTEST_SKIP() << "needs the main program";
#else
  const auto ModeOf = [](const std::string& Path) {
    struct stat St {};
    return ::lstat(Path.c_str(), &St) == 0 ? static_cast<int>(St.st_mode & 07777) : -1;
  };
  // Folder, the side it is made on, and its mode.
  const std::vector<std::tuple<std::string, const char*, mode_t>> Folders = {
      {"N", "left", 0755}, {"N/deep", "left", 0750}, {"N/deep/deeper", "left", 0755},
      {"M", "right", 0755}, {"M/sub", "right", 0775}};
  for (const bool Listed : {true, false}) {
    SCOPED_TRACE(Listed ? "a run with a change list" : "a complete run");
    testsupport::ScopedTempDir Dir;
    for (const char* Sub : {"left", "right", "logs"}) ASSERT_EQ(::mkdir(Dir.Sub(Sub).c_str(), 0755), 0);
    WriteFile(Dir.Sub("left/keep.txt"), "keep");
    const std::string Cfg = Dir.Sub("settings.cfg");
    ASSERT_EQ(AddDeletingTwoWayProfile(Cfg, "Modes", Dir), 0);
    std::string Logs;
    ASSERT_EQ(RunWithChangeList(Cfg, "Modes", Dir.Sub("logs"), nullptr, Logs), 0) << Logs;
    for (const auto& [Rel, Side, Mode] : Folders) {
      const std::string Path = Dir.Sub(std::string(Side) + "/" + Rel);
      ASSERT_EQ(::mkdir(Path.c_str(), 0700), 0) << Path;
      WriteFile(Path + "/file.txt", Rel);
      ASSERT_EQ(::chmod(Path.c_str(), Mode), 0) << Path;
    }
    TCheckNetworkThread Changes;
    Changes.AddFolderChange(u"", NowLocal(), 0);
    for (const char16_t* Name : {u"N", u"M"}) {
      Changes.AddFolderChange(Name, NowLocal(), 0);
      Changes.GetChangedItem(Changes.ChangedItemCount() - 1).Recursive = true;
    }
    Logs.clear();
    ASSERT_EQ(RunWithChangeList(Cfg, "Modes", Dir.Sub("logs"), Listed ? &Changes : nullptr, Logs), 0) << Logs;
    const auto Check = [&](const char* When) {
      for (const auto& [Rel, Side, Mode] : Folders)
        for (const char* Where : {"left", "right"}) {
          EXPECT_EQ(ModeOf(Dir.Sub(std::string(Where) + "/" + Rel)), static_cast<int>(Mode))
              << When << ": " << Where << "/" << Rel << "\n" << Logs;
          EXPECT_EQ(TextOf(Dir.Sub(std::string(Where) + "/" + Rel + "/file.txt")), Rel) << When << "\n" << Logs;
        }
    };
    Check("after the real-time run");
    Logs.clear();
    ASSERT_EQ(RunWithChangeList(Cfg, "Modes", Dir.Sub("logs"), nullptr, Logs), 0) << Logs;
    Check("after a complete run");
    EXPECT_NE(Logs.find("Short Results: Nothing to be done"), std::string::npos) << Logs;
  }
#endif
}

}  // namespace
