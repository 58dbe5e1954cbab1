// The scheduler's inotify monitor handed to a run as its change list: real
// changes under the watched left base (create, change, rename, delete)
// reach the run's file-list builder as folder-level events, which carry no
// file detail, so the run lists only the changed folders and plans exactly
// the actions those changes call for; the real-time list builder itself
// refuses such events instead of guessing at files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "scheduling/CheckNetwork.h"
#include "tests/engine/prepare/TestPrepHost.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitUntil.h"

namespace {

using testsupport::ReadFile;
using testsupport::ScopedTempDir;
using testsupport::WriteFile;

// Polls Cond for up to 2 minutes (a ceiling against a hang, not a measure).
bool WaitFor(const std::function<bool()>& Cond) { return testsupport::WaitUntil(Cond, std::chrono::minutes(2)); }

class RealTimeEventsListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Store = std::make_unique<TNxMemIniFile>(Utf8ToWide(Dir.Sub("settings.ini")));
    ThreadSettingsStore = Store.get();
    MainSettingsStore = Store.get();
    const auto Old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
    // Both sides start equal.
    for (const char* Side : {"left", "right"})
      for (const char* Name : {"same.txt", "sub/changed.txt", "sub/old.txt", "gone.txt"}) {
        const std::string Path = Dir.Sub(std::string(Side) + "/" + Name);
        std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
        WriteFile(Path, Name);
        std::filesystem::last_write_time(Path, Old);
      }
    Left = Dir.Sub("left");
    auto Made = std::make_unique<TCheckNetworkThread>();
    Made->ProfileName = u"Live Job";
    Made->LeftBase = Utf8ToWide(Left);
    Made->RightBase = Utf8ToWide(Dir.Sub("right"));
    Made->StreamLatencySeconds = 0.2;
    Made->MonitoringIntervalSeconds = 1;
    Made->StatusLogFolder = Dir.Path();
    M = AddMonitor(std::move(Made));

    P.LeftPath = Utf8ToWide(Left);
    P.RightPath = Utf8ToWide(Dir.Sub("right"));
    P.LeftToRight = true;
    P.RightToLeft = false;
    P.ExactMirrorDeletes = true;
    P.UnattendedDeleteFiles = true;
    P.Subfolders = true;
    P.Unattended = true;
    P.Realtime = true;
    P.RealTimeDeletions = P.RealTimeRenames = true;
    P.RealtimeMonitor = M;
  }
  void TearDown() override {
    StopAllMonitors();
    MonitorAttached = false;
    (void)RunLog().Close();
    RunLogOpen() = false;
    ThreadSettingsStore = nullptr;
    MainSettingsStore = nullptr;
  }
  void StartWatching() {
    M->Start();
    M->WakeMonitor();
    ASSERT_TRUE(WaitFor([&] { return M->MonitorState.load() == 2; })) << "the monitor never watched";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // Create, change, rename and delete under the watched left base, and wait
  // until the monitor has recorded the base and "sub".
  void ChangeTheLeftSide() {
    WriteFile(Left + "/new.txt", "new");
    WriteFile(Left + "/sub/changed.txt", "changed later");
    ASSERT_EQ(std::rename((Left + "/sub/old.txt").c_str(), (Left + "/sub/renamed.txt").c_str()), 0);
    ASSERT_EQ(::unlink((Left + "/gone.txt").c_str()), 0);
    ASSERT_TRUE(WaitFor([&] { return M->ChangedItemCount() == 2; })) << M->ChangedItemCount();
  }
  std::map<std::string, int> Actions() {
    std::map<std::string, int> Out;
    for (auto& Row : *P.CompareList)
      if (!Row->LeftIsFolder() && !Row->RightIsFolder()) Out[WideToUtf8(Row->GetRelativePathName(true))] = static_cast<int>(Row->Action);
    return Out;
  }

  ScopedTempDir Dir;
  std::string Left;
  std::unique_ptr<TNxMemIniFile> Store;
  TCheckNetworkThread* M = nullptr;
  TestPrep P{nullptr, u"Live Job"};
};

TEST_F(RealTimeEventsListTest, RealChangesListTheirFoldersWithExactlyTheirActions) {
  StartWatching();
  ChangeTheLeftSide();
  ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
  RunLogOpen() = true;
  ASSERT_TRUE(P.BuildFileList(true, true, false, 0, true, true)) << WideToUtf8(P.LastRunResult);
  (void)RunLog().Close();
  RunLogOpen() = false;
  const std::string Log = ReadFile(Dir.Sub("run.log"));
  EXPECT_NE(Log.find("Processing real-time data (folder-based)"), std::string::npos) << Log;
  EXPECT_EQ(Log.find("Real-time data not processed, performing a full sync instead."), std::string::npos) << Log;
  EXPECT_EQ(Log.find("Successfully processed real-time data."), std::string::npos) << Log;
  EXPECT_FALSE(P.FromRealTimeEvents);
  // The unchanged file is equal on both sides and has no row.
  EXPECT_EQ(Actions(), (std::map<std::string, int>{{"/new.txt", cmLeftToRight},
                                                   {"/sub/changed.txt", cmLeftToRight},
                                                   {"/sub/renamed.txt", cmLeftToRight},
                                                   {"/sub/old.txt", cmDelete},
                                                   {"/gone.txt", cmDelete}}));
}

// Handed straight to the real-time list builder, folder-level events are
// refused: the builder never plans file actions from a folder's name.
TEST_F(RealTimeEventsListTest, TheRealTimeListBuilderRefusesFolderLevelEvents) {
  StartWatching();
  ChangeTheLeftSide();
  EXPECT_FALSE(M->DetailedChangesAvailable());
  P.ExpandedLeftBase = P.LeftPath;
  P.ExpandedRightBase = P.RightPath;
  try {
    (void)P.BuildRealTimeFileList(P.ExpandedLeftBase, P.ExpandedRightBase, Left, Dir.Sub("right"));
    ADD_FAILURE() << "folder-level events were turned into rows";
  } catch (const EPrepException& E) {
    EXPECT_STREQ(E.what(), "not impl");
  }
  EXPECT_TRUE(P.CompareList->empty());
}

// What a run hands back, or leaves untaken, goes from its change list to the
// live monitor of its profile, which outlives the run: a held item waits for
// its time there and starts no run before it.
TEST_F(RealTimeEventsListTest, ARunsChangeListHandsItsLeftEventsToTheLiveMonitor) {
  const double Now = NowLocal();
  {
    TRunChangeListMonitor Changes;
    Changes.ProfileName = u"Live Job";
    TRealTimeEvent Held;
    Held.Kind = 2;
    Held.Path = u"sub/gone.txt";
    Held.Time = Now - 1.0 / 1440;
    Held.Side = 1;
    Held.FolderLevel = true;
    Changes.HandBackChangedItem(Held, Now + 1.0);
    EXPECT_EQ(Changes.ChangedItemCount(), 0);
    ASSERT_EQ(M->ChangedItemCount(), 1);
    EXPECT_FALSE(M->HasDueItems(NowLocal()));
    EXPECT_NEAR(M->NextProcessingTime(), Now + 1.0, 1e-9);
    // An event the run never took.
    Changes.AddFolderChange(u"sub", Now, 0);
  }
  ASSERT_EQ(M->ChangedItemCount(), 2);
  const TRealTimeEvent& Held = M->GetChangedItem(0);
  EXPECT_EQ(WideToUtf8(Held.Path), "sub/gone.txt");
  EXPECT_EQ(Held.Kind, 2);
  EXPECT_EQ(Held.Side, 1);
  EXPECT_TRUE(Held.FolderLevel);
  const TRealTimeEvent& Left = M->GetChangedItem(1);
  EXPECT_EQ(WideToUtf8(Left.Path), "sub");
  EXPECT_TRUE(Left.FolderLevel);
  EXPECT_TRUE(M->HasDueItems(NowLocal() + 11.0 / 86400));
}

// A run's own change is ignored only while the item is as the run left it:
// an edit made on that side a moment later is a change of its own (it used
// to be taken for the run's for ten seconds and never reached the other
// side), and so is a file made again where the run deleted one.
TEST_F(RealTimeEventsListTest, AnEditRightAfterTheRunsOwnCopyIsNotTakenForTheRuns) {
  const double Now = NowLocal();
  const int32_t Copied = M->AddIgnoreItem(3, Utf8ToWide(Left + "/sub/changed.txt"), false);
  WriteFile(Left + "/sub/changed.txt", "as the run copied it");
  M->SetIgnoreItemTime(Copied, Now + 10.0 / 86400);
  const int32_t Deleted = M->AddIgnoreItem(2, Utf8ToWide(Left + "/gone.txt"), false);
  ASSERT_EQ(::unlink((Left + "/gone.txt").c_str()), 0);
  M->SetIgnoreItemTime(Deleted, Now + 30.0 / 86400);
  EXPECT_TRUE(M->IsIgnoredChange(u"sub/changed.txt", false, false, Now));
  EXPECT_TRUE(M->IsIgnoredChange(u"gone.txt", false, false, Now));
  WriteFile(Left + "/sub/changed.txt", "edited by the user");
  WriteFile(Left + "/gone.txt", "made again");
  EXPECT_FALSE(M->IsIgnoredChange(u"sub/changed.txt", false, false, Now));
  EXPECT_FALSE(M->IsIgnoredChange(u"gone.txt", false, false, Now));
  // The same path on the other side was never the run's.
  EXPECT_FALSE(M->IsIgnoredChange(u"gone.txt", true, false, Now));
}

}  // namespace
