// The scheduler with real monitors on inotify: a real-time entry waits on its
// marker until a change is seen, then runs with a change list of the changed
// folder; an availability profile whose volume is not mounted waits without
// planting its base folder, and runs once the volume is there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "engine/run/SyncProfileRunClass.h"
#include "foundation/NxUtils_volumes.h"
#include "tests/scheduling/SchedulerTestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

class RealtimeScheduling : public SchedulerFixture {
 protected:
  void SetUp() override {
    SchedulerFixture::SetUp();
    for (const char* Sub : {"left", "left/sub", "right", "logs"}) ::mkdir(Dir.Sub(Sub).c_str(), 0700);
  }
  void TearDown() override {
    StopAllMonitors();
    SetVolumeTableSources("", "");
    SetFstabSource("");
    SchedulerFixture::TearDown();
  }
  // Runs the posted work of the monitors while polling Cond, up to 30 s.
  bool PumpUntil(const std::function<bool()>& Cond) {
    for (int I = 0; I < 600; ++I) {
      (void)Loop.ProcessPending();
      if (Cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Cond();
  }
  void StoreRealtime(const std::string& Name, const std::function<void(tProfile&)>& Adjust = nullptr) {
    StoreProfile(Name, 0, [&](tProfile& P) {
      P.ScheduledNormally = false;
      P.Realtime = true;
      P.Subfolders = true;
      P.RealtimeDelaySeconds = 3;
      if (Adjust) Adjust(P);
    });
  }
};

TEST_F(RealtimeScheduling, AChangeMakesTheEntryDueAndItsRunGetsTheChangedFolder) {
  StoreRealtime("Live");
  S->LoadScheduleTable();
  ASSERT_EQ(S->Schedule.size(), 1u);
  S->StartScheduler(0);
  Now += 3 * kSec;
  S->Timer1Timer();
  // The first due pass makes the monitor and waits on a marker.
  TCheckNetworkThread* M = FindMonitor(u"Live");
  ASSERT_NE(M, nullptr);
  EXPECT_TRUE(S->ThreadStarts.empty());
  EXPECT_TRUE(IsMarker(S->Schedule[0].schNextRun)) << S->Schedule[0].schNextRun;
  EXPECT_NE(TimerLogText().find(" Monitoring started for Live"), std::string::npos);
  EXPECT_NE(TimerLogText().find("Live: SPECIALTIMEWAITINGFORRESOURCE"), std::string::npos);
  ASSERT_TRUE(PumpUntil([&] { return M->MonitorState.load() == 2; }));
  // Due again while it watches: the folder-monitoring marker, nothing runs.
  S->Schedule[0].schNextRun = Now;
  S->NextValid = false;
  S->Timer1Timer();
  EXPECT_EQ(S->Schedule[0].schNextRun, MarkerMonitoringFolders);
  EXPECT_EQ(FindMonitor(u"Live"), M) << "one monitor per profile";
  EXPECT_TRUE(S->ThreadStarts.empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  // Two changes in one folder: one item, one state-3 notice.
  WriteFile(Dir.Sub("left/sub/a.txt"), "1");
  WriteFile(Dir.Sub("left/sub/b.txt"), "2");
  ASSERT_TRUE(PumpUntil([&] { return S->Schedule[0].schChangesReported; })) << TimerLogText();
  EXPECT_NEAR((S->Schedule[0].schNextRun - Now) * 86400, 3.0, 0.01) << "now plus the real-time delay";
  EXPECT_EQ(M->ChangedItemCount(), 1);
  S->Timer1Timer();
  EXPECT_TRUE(S->ThreadStarts.empty()) << "not due before the delay";
  Now += 3 * kSec;
  S->Timer1Timer();
  ASSERT_EQ(S->ThreadStarts, std::vector<std::string>{"Live"});
  ASSERT_FALSE(S->ChangeFiles[0].empty());
  EXPECT_EQ(ReadFile(S->ChangeFiles[0]).substr(0, 5), "0\nsub") << "the changed folder, as a folder item";
  EXPECT_EQ(M->ChangedItemCount(), 0) << "the items went with the run";
  ::unlink(S->ChangeFiles[0].c_str());
  EXPECT_FALSE(S->Schedule[0].schChangesReported);
  EXPECT_FALSE(IsMarker(S->Schedule[0].schNextRun)) << "back soon to test the monitor again";

  // The scheduler stops: so does the monitor.
  S->StopScheduler(u"done");
  EXPECT_EQ(FindMonitor(u"Live"), nullptr);
}

// A change seen while the profile's run still goes on elsewhere (its job
// lock is held) cannot start a run yet; it is not left waiting for a
// further change: the entry tries again until the lock is free.
TEST_F(RealtimeScheduling, AChangeSeenWhileTheProfileStillRunsStartsItsRunOnceTheLockIsFree) {
  // The other run: forked before the scheduler's threads start, it takes
  // the lock once the monitor watches.
  testsupport::HoldingChild Holder(
      [] {
        THandle Lock = nullptr;
        return CreateProfileMutex(u"Live", Lock);
      },
      false);
  StoreRealtime("Live");
  S->LoadScheduleTable();
  S->StartScheduler(0);
  Now += 3 * kSec;
  S->Timer1Timer();
  TCheckNetworkThread* M = FindMonitor(u"Live");
  ASSERT_NE(M, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return M->MonitorState.load() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(Holder.Go());

  WriteFile(Dir.Sub("left/sub/a.txt"), "1");
  ASSERT_TRUE(PumpUntil([&] { return S->Schedule[0].schChangesReported; })) << TimerLogText();
  // Due while the other run holds the lock: refused, again and again.
  for (int I = 0; I < 4; ++I) {
    Now += 5 * kSec;
    S->Timer1Timer();
    (void)Loop.ProcessPending();
  }
  EXPECT_TRUE(S->ThreadStarts.empty());
  EXPECT_FALSE(IsMarker(S->Schedule[0].schNextRun)) << "the change still asks for a run";
  EXPECT_EQ(M->ChangedItemCount(), 1);

  // The other run has ended: the change's run starts, with no further
  // change needed.
  Holder.Kill();
  for (int I = 0; I < 30 && S->ThreadStarts.empty(); ++I) {
    Now += kSec;
    S->Timer1Timer();
    (void)Loop.ProcessPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(S->ThreadStarts, std::vector<std::string>{"Live"}) << TimerLogText();
  ASSERT_FALSE(S->ChangeFiles[0].empty());
  EXPECT_EQ(ReadFile(S->ChangeFiles[0]).substr(0, 5), "0\nsub");
  ::unlink(S->ChangeFiles[0].c_str());
  EXPECT_EQ(M->ChangedItemCount(), 0);
  S->StopScheduler(u"done");
}

TEST_F(RealtimeScheduling, ANoticeWhoseMonitorIsGoneGetsANewMonitor) {
  StoreRealtime("Live");
  S->LoadScheduleTable();
  S->StartScheduler(0);
  S->Schedule[0].schChangesReported = true;
  S->Schedule[0].schNextRun = Now;
  S->NextValid = false;
  S->Timer1Timer();
  TCheckNetworkThread* M = FindMonitor(u"Live");
  ASSERT_NE(M, nullptr) << "made from the profile read again";
  EXPECT_EQ(WideToUtf8(M->LeftBase).substr(0, Dir.Sub("left").size()), Dir.Sub("left"));
  EXPECT_TRUE(M->WatchLeft);
  EXPECT_FALSE(M->WatchRight);
  EXPECT_TRUE(S->ThreadStarts.empty());
  EXPECT_FALSE(S->Schedule[0].schChangesReported);
}

TEST_F(RealtimeScheduling, AnAbsentVolumeKeepsTheProfileWaitingWithoutPlantingItsBase) {
  // The left side lies on a volume that fstab mounts at "vol", which is
  // not mounted yet.
  const std::string Vol = Dir.Sub("vol");
  ASSERT_EQ(::mkdir(Vol.c_str(), 0700), 0);
  WriteFile(Dir.Sub("fstab"), "/dev/sdz1 " + Vol + " ext4 defaults 0 2\n");
  SetFstabSource(Dir.Sub("fstab"));
  const std::string Root = "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
  WriteFile(Dir.Sub("mountinfo"), Root);
  SetVolumeTableSources(Dir.Sub("mountinfo"), Dir.Sub("nolabels"));
  StoreProfile("Avail", 0, [&](tProfile& P) {
    P.ScheduledNormally = false;
    P.RunWhenAvailable = true;
    P.MonitoringIntervalSeconds = 1;
    P.LeftPath = Utf8ToWide(Vol + "/data/");
  });
  S->LoadScheduleTable();
  S->StartScheduler(0);
  Now += 3 * kSec;
  S->Timer1Timer();
  TCheckNetworkThread* M = FindMonitor(u"Avail");
  ASSERT_NE(M, nullptr);
  EXPECT_EQ(S->Schedule[0].schNextRun, MarkerWaitingForAvailability);
  ASSERT_TRUE(PumpUntil([&] { return M->MonitorState.load() == 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(M->ResourceIsAvailable.load());
  struct stat St;
  EXPECT_NE(::stat((Vol + "/data").c_str(), &St), 0) << "nothing made on the disk below the mount folder";

  // The volume is mounted: the missing base is made on it and the profile
  // runs.
  WriteFile(Dir.Sub("mountinfo"), Root + "40 21 8:33 / " + Vol + " rw - ext4 /dev/sdz1 rw\n");
  ASSERT_TRUE(PumpUntil([&] { return S->Schedule[0].schChangesReported; }));
  EXPECT_EQ(::stat((Vol + "/data").c_str(), &St), 0);
  Now += 6 * kSec;
  S->Timer1Timer();
  EXPECT_EQ(S->ThreadStarts, std::vector<std::string>{"Avail"});
  EXPECT_EQ(S->ChangeFiles, std::vector<std::string>{""}) << "no change list for an availability run";
}

}  // namespace
