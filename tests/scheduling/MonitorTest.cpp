// The real-time monitor on inotify: changes under a watched base become one
// folder-level item per folder and make the profile due; lost events and a
// base that moved away make the next run a complete run; the list of
// monitors and their validity.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <thread>

#include "scheduling/CheckNetwork.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitUntil.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// Polls Cond for up to 2 minutes (a ceiling against a hang, not a measure).
bool WaitFor(const std::function<bool()>& Cond) { return testsupport::WaitUntil(Cond, std::chrono::minutes(2)); }

std::set<std::string> ItemPaths(TCheckNetworkThread& M) {
  std::lock_guard<std::recursive_mutex> L(M.ChangeLock());
  std::set<std::string> Out;
  for (int32_t I = 0; I < M.ChangedItemCount(); ++I) Out.insert(WideToUtf8(M.GetChangedItem(I).Path));
  return Out;
}

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Base = Dir.Sub("left");
    ::mkdir(Base.c_str(), 0700);
    ::mkdir((Base + "/sub").c_str(), 0700);
    ::mkdir(Dir.Sub("right").c_str(), 0700);
    auto Made = std::make_unique<TCheckNetworkThread>();
    Made->ProfileName = u"Docs";
    Made->LeftBase = Utf8ToWide(Base);
    Made->RightBase = Utf8ToWide(Dir.Sub("right"));
    Made->StreamLatencySeconds = 0.2;
    Made->MonitoringIntervalSeconds = 1;
    Made->StatusLogFolder = Dir.Path();
    M = AddMonitor(std::move(Made));
  }
  void TearDown() override {
    StopAllMonitors();
    MonitorAttached = false;
  }
  void StartWatching() {
    M->Start();
    M->WakeMonitor();
    ASSERT_TRUE(WaitFor([&] { return M->MonitorState.load() == 2; })) << "the monitor never watched";
    // The stream is set up right after state 2 is entered.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // What the scheduler does as it starts the complete run: the change list
  // says "complete run" and names no file.
  void HandOverCompleteRun() {
    M->CompleteRunRequested = true;
    M->NeedCompleteRun = false;
    std::string File;
    bool Full = false, Nothing = true;
    WriteChangeList(*M, File, Full, Nothing);
    EXPECT_TRUE(Full);
    EXPECT_TRUE(File.empty());
  }
  testsupport::ScopedTempDir Dir;
  std::string Base;
  TCheckNetworkThread* M = nullptr;
};

TEST_F(MonitorTest, ChangesBecomeOneItemPerFolderAndMakeTheProfileDue) {
  StartWatching();
  // Create, change, rename and delete in one folder: one item for it.
  WriteFile(Base + "/sub/a.txt", "1");
  WriteFile(Base + "/sub/a.txt", "22");
  ASSERT_EQ(std::rename((Base + "/sub/a.txt").c_str(), (Base + "/sub/b.txt").c_str()), 0);
  ASSERT_EQ(::unlink((Base + "/sub/b.txt").c_str()), 0);
  WriteFile(Base + "/top.txt", "x");  // a change of the base itself: an empty path
  ASSERT_TRUE(WaitFor([&] { return ItemPaths(*M).size() == 2; })) << M->ChangedItemCount();
  EXPECT_EQ(ItemPaths(*M), (std::set<std::string>{"", "sub"}));
  {
    std::lock_guard<std::recursive_mutex> L(M->ChangeLock());
    for (int32_t I = 0; I < M->ChangedItemCount(); ++I) {
      const TRealTimeEvent& E = M->GetChangedItem(I);
      EXPECT_TRUE(E.FolderLevel && E.Approximate);
      EXPECT_EQ(E.Side, 0);
      EXPECT_EQ(E.Kind, 0);
    }
  }
  // Both flags are set, one after the other.
  ASSERT_TRUE(WaitFor([&] { return M->ResourceIsAvailable.load() && M->SchedulerHasBeenNotified.load(); }))
      << "the profile should run";
  EXPECT_FALSE(M->NeedCompleteRun.load());
  EXPECT_FALSE(M->DetailedChangesAvailable()) << "folder items are no file detail";

  // The run takes the changes; a new change in the same folder is a new item.
  std::string File;
  bool Full = false, Nothing = false;
  WriteChangeList(*M, File, Full, Nothing);
  ASSERT_FALSE(File.empty());
  ::unlink(File.c_str());
  EXPECT_EQ(M->ChangedItemCount(), 0);
  M->SchedulerHasBeenNotified = false;
  WriteFile(Base + "/sub/c.txt", "3");
  ASSERT_TRUE(WaitFor([&] { return ItemPaths(*M) == std::set<std::string>{"sub"}; }));

  // A folder that appears is scanned with its subfolders; nothing was lost,
  // so no complete run.
  ASSERT_EQ(::mkdir((Base + "/sub/fresh").c_str(), 0700), 0);
  ASSERT_TRUE(WaitFor([&] { return ItemPaths(*M).count("sub/fresh") > 0; }));
  {
    std::lock_guard<std::recursive_mutex> L(M->ChangeLock());
    for (int32_t I = 0; I < M->ChangedItemCount(); ++I)
      EXPECT_EQ(M->GetChangedItem(I).Recursive, M->GetChangedItem(I).Path == u"sub/fresh");
  }
  EXPECT_FALSE(M->NeedCompleteRun.load());
}

// A run handed a change list registers what it is about to change; those
// registrations reach the profile's live monitor, which then takes neither
// the file nor a folder made for it for a new change, while anything else
// in the same folders still counts. Once their time has passed they count
// again.
TEST_F(MonitorTest, TheRunsOwnChangesReachTheLiveMonitorAndAreIgnored) {
  M->WatchRight = true;  // a two-way profile watches both sides
  StartWatching();
  const std::string Right = Dir.Sub("right");
  TRunChangeListMonitor Run;
  Run.ProfileName = u"Docs";
  const int32_t Copied = Run.AddIgnoreItem(1, Utf8ToWide(Right + "/made/deep/own.txt"), true);
  const int32_t Touched = Run.AddIgnoreItem(3, Utf8ToWide(Base + "/sub/own.txt"), false);
  ASSERT_EQ(Copied, 1);
  ASSERT_EQ(Touched, 2);
  {
    const auto Live = M->IgnoreItems();
    ASSERT_EQ(Live.size(), 2u);
    EXPECT_EQ(WideToUtf8(Live[0].Path), "made/deep/own.txt");
    EXPECT_TRUE(Live[0].RightSide);
    EXPECT_EQ(WideToUtf8(Live[1].Path), "sub/own.txt");
  }
  ASSERT_EQ(::mkdir((Right + "/made").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((Right + "/made/deep").c_str(), 0700), 0);
  WriteFile(Right + "/made/deep/own.txt", "copied");
  WriteFile(Base + "/sub/own.txt", "touched");
  Run.SetIgnoreItemTime(Copied, NowLocal() + 10.0 / 86400);
  Run.SetIgnoreItemTime(Touched, NowLocal() + 10.0 / 86400);
  // Someone else's change, made after the run's: once it is in, the run's
  // changes have been seen (the stream keeps their order).
  WriteFile(Right + "/other.txt", "theirs");
  ASSERT_TRUE(WaitFor([&] { return M->ChangedItemCount() > 0; }));
  {
    std::lock_guard<std::recursive_mutex> L(M->ChangeLock());
    ASSERT_EQ(M->ChangedItemCount(), 1) << WideToUtf8(M->GetChangedItem(1).Path);
    EXPECT_EQ(WideToUtf8(M->GetChangedItem(0).Path), "");
    EXPECT_EQ(M->GetChangedItem(0).Side, 1);
  }
  EXPECT_FALSE(M->NeedCompleteRun.load());
  // Another file in a folder where the run wrote counts.
  WriteFile(Base + "/sub/theirs.txt", "x");
  ASSERT_TRUE(WaitFor([&] { return ItemPaths(*M).count("sub") > 0; }));
  // After its time the file is an ordinary one again.
  Run.SetIgnoreItemTime(Copied, NowLocal() - 1.0 / 86400);
  WriteFile(Right + "/made/deep/own.txt", "edited later");
  ASSERT_TRUE(WaitFor([&] { return ItemPaths(*M).count("made/deep") > 0; }));
}

TEST_F(MonitorTest, LostEventsAndAMovedBaseMakeTheNextRunComplete) {
  StartWatching();
  // Events lost (the kernel queue overflowed) arrive as a folder to scan whole.
  M->HandleEventBatch({Base + "/sub/"}, {kFSEventStreamEventFlagMustScanSubDirs});
  ASSERT_TRUE(WaitFor([&] { return M->ResourceIsAvailable.load(); }));
  EXPECT_TRUE(M->NeedCompleteRun.load());
  EXPECT_TRUE(M->GetChangedItem(0).Recursive);
  // Waiting for the scheduler, which hands over a complete run.
  ASSERT_TRUE(WaitFor([&] { return M->Waiting.load(); }));
  EXPECT_NE(ReadFile(Dir.Sub(RealtimeStatusLogName)).find("the next run is a complete run"), std::string::npos);
  HandOverCompleteRun();

  // The base moves away: watching starts over and a complete run follows.
  M->ResourceIsAvailable = false;
  M->DeleteChangedItems(M->ChangedItemCount());
  M->WakeMonitor();
  ASSERT_TRUE(WaitFor([&] { return M->MonitorState.load() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(std::rename(Base.c_str(), Dir.Sub("moved").c_str()), 0);
  ASSERT_TRUE(WaitFor([&] { return M->NeedCompleteRun.load(); }));
  // The base lay on a mounted volume: it is made again, and the complete
  // run is due.
  ASSERT_TRUE(WaitFor([&] { return M->ResourceIsAvailable.load(); })) << "the complete run is due";
  struct stat St;
  EXPECT_EQ(::stat(Base.c_str(), &St), 0);
  EXPECT_NE(ReadFile(Dir.Sub(RealtimeStatusLogName)).find("was missing and has been created again"), std::string::npos);
}

// More folders than the watches the system grants: those beyond are not
// watched; they arrive as folders to scan, the next run is a complete run,
// and the log says why. The watched ones report their changes as before.
TEST_F(MonitorTest, FoldersBeyondTheWatchLimitMakeTheNextRunComplete) {
  for (int I = 0; I < 150; ++I) ASSERT_EQ(::mkdir((Base + "/sub/f" + std::to_string(I)).c_str(), 0700), 0);
  FsEventsSimulateWatchLimit(100);
  struct Reset {
    ~Reset() { FsEventsSimulateWatchLimit(0); }
  } ResetLimit;
  M->Start();
  M->WakeMonitor();
  ASSERT_TRUE(WaitFor([&] { return M->NeedCompleteRun.load() && M->ResourceIsAvailable.load(); }))
      << ReadFile(Dir.Sub(RealtimeStatusLogName));
  const std::string Log = ReadFile(Dir.Sub(RealtimeStatusLogName));
  EXPECT_NE(Log.find("Probably too many watch folders"), std::string::npos) << Log;
  EXPECT_NE(Log.find("may have been missed"), std::string::npos) << Log;
  // The left-out folders came as items to scan whole: 150 subfolders and
  // "sub" and the base make 152 folders, 100 of them watched.
  size_t Unwatched = 0;
  {
    std::lock_guard<std::recursive_mutex> L(M->ChangeLock());
    for (int32_t I = 0; I < M->ChangedItemCount(); ++I) Unwatched += M->GetChangedItem(I).Recursive ? 1 : 0;
  }
  EXPECT_EQ(Unwatched, 52u);

  // The scheduler hands the complete run over; watching goes on.
  HandOverCompleteRun();
  M->DeleteChangedItems(M->ChangedItemCount());
  M->ResourceIsAvailable = false;
  M->SchedulerHasBeenNotified = false;
  M->WakeMonitor();
  ASSERT_TRUE(WaitFor([&] { return M->MonitorState.load() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  WriteFile(Base + "/top.txt", "x");
  ASSERT_TRUE(WaitFor([&] { return ItemPaths(*M).count("") > 0; }));
  EXPECT_FALSE(M->NeedCompleteRun.load());
}

TEST_F(MonitorTest, TheListOfMonitorsAndTheirValidity) {
  EXPECT_EQ(FindMonitor(u"Docs"), M);
  EXPECT_EQ(FindMonitor(u"Other"), nullptr);
  EXPECT_TRUE(M->MonitorIsValid("test"));
  TCheckNetworkThread Stranger;
  EXPECT_FALSE(Stranger.MonitorIsValid("test"));
  MonitorAttached = true;
  EXPECT_TRUE(Stranger.MonitorIsValid("test")) << "a run's attached container is always valid";
  MonitorAttached = false;
  RemoveMonitor(&Stranger);  // no slot holds it: nothing changes
  EXPECT_EQ(MonitorSlots().size(), 1u);
  RemoveMonitor(M);
  EXPECT_EQ(FindMonitor(u"Docs"), nullptr);
  EXPECT_FALSE(M->MonitorIsValid("test"));
  ASSERT_EQ(MonitorSlots().size(), 1u);
  EXPECT_EQ(MonitorSlots()[0], nullptr) << "a removed monitor leaves an empty slot";
  StopAllMonitors();
  EXPECT_TRUE(MonitorSlots().empty());
}

TEST_F(MonitorTest, StoppingEndsTheThreadAndWritesTheStopBlock) {
  StartWatching();
  StopAllMonitors();
  const std::string Log = ReadFile(Dir.Sub(RealtimeStatusLogName));
  EXPECT_NE(Log.find("START: Realtime Monitor for Profile \"Docs\""), std::string::npos) << Log;
  EXPECT_NE(Log.find("StopMonitoring for Docs"), std::string::npos);
  EXPECT_NE(Log.find("STOP: Realtime Monitor for Profile \"Docs\""), std::string::npos);
}

}  // namespace
