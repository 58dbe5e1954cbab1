// The running-process list: replacing an entry, recent removals against late
// progress, removals by run number, the next run after a removal with a
// retry interval, and the end notice of a run that takes it off the list.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/scheduling/SchedulerTestSupport.h"

namespace {

std::vector<std::string> Names(const TdmScheduler& S) {
  std::vector<std::string> Out;
  for (const TRunningProcessEntry& E : S.RunningProcesses) Out.push_back(WideToUtf8(E.ProfileName));
  return Out;
}

TEST_F(SchedulerFixture, ReAddingReplacesTheEntryAndRecordsTheRemoval) {
  SetTable({Entry("A", Now + 1)});
  S->AddRunningProfile(u"A", 0, false, 11, Now, Now);
  Now += 2 * kSec;
  S->AddRunningProfile(u"A", 0, false, 12, Now, Now);
  ASSERT_EQ(S->RunningProcesses.size(), 1u);
  EXPECT_EQ(S->RunningProcesses[0].RunID, 12);
  EXPECT_EQ(S->RunningProcesses[0].StartedAt, Now);
  ASSERT_EQ(S->RecentRemovals.count(u"A"), 1u);
  EXPECT_EQ(S->RecentRemovals[u"A"].RunID, 11);
  EXPECT_NE(S->Schedule[0].schFlags & schRunning, 0);
}

TEST_F(SchedulerFixture, LateProgressOfARemovedRunDoesNotBringItBack) {
  S->AddRunningProfile(u"A", -1, false, 5, Now, Now);
  S->RemoveRunningProfileByName(u"A", 5);
  ASSERT_TRUE(S->RunningProcesses.empty());
  struct Case {
    const char* What;
    TDateTime After;
    int32_t RunID;
    bool Added;
  };
  for (const Case& C : {Case{"same run at once", 1 * kSec, 5, false}, Case{"same run after 29 s", 29 * kSec, 5, false},
                        Case{"another run", 1 * kSec, 6, true}, Case{"same run after 31 s", 31 * kSec, 5, true}}) {
    SCOPED_TRACE(C.What);
    const TDateTime Saved = Now;
    Now += C.After;
    S->AddRunningProfile(u"A", -1, true, C.RunID, Now, Now);
    EXPECT_EQ(S->RunningProcesses.size(), C.Added ? 1u : 0u);
    if (!S->RunningProcesses.empty()) S->RemoveRunningProfileByName(u"A", C.RunID);
    // The removal of the case is not the one the next case compares with.
    S->RecentRemovals[u"A"] = TRemovalRecord{Saved, 5};
    Now = Saved;
  }
  EXPECT_NE(TimerLogText().find(" AddRunningProfile: A, Ignoring blocked profile which may have just ended."),
            std::string::npos);
}

TEST_F(SchedulerFixture, RemovalsByIndexAndRunNumber) {
  for (int32_t I = 1; I <= 3; ++I) S->AddRunningProfile(Utf8ToWide("P" + std::to_string(I)), -1, false, I, Now, Now);
  // Another run of P1: nothing removed, nothing recorded.
  S->RunningLocks.LockForResize();
  S->RemoveRunningProfile(0, -1, 99, false);
  S->RunningLocks.SetCountAndUnlock(static_cast<int32_t>(S->RunningProcesses.size()));
  EXPECT_EQ(Names(*S), (std::vector<std::string>{"P1", "P2", "P3"}));
  EXPECT_EQ(S->RecentRemovals.count(u"P1"), 0u);
  // Entry 0 goes; the last takes its place.
  S->RunningLocks.LockForResize();
  S->RemoveRunningProfile(0, -1, 1, false);
  S->RunningLocks.SetCountAndUnlock(static_cast<int32_t>(S->RunningProcesses.size()));
  EXPECT_EQ(Names(*S), (std::vector<std::string>{"P3", "P2"}));
  S->RemoveRunningProfileByName(u"P2", 0);
  S->RemoveRunningProfileByName(u"P3", 3);
  EXPECT_TRUE(S->RunningProcesses.empty());
}

TEST_F(SchedulerFixture, ARemovalWithARetryIntervalMovesTheNextRunToTheFullMinute) {
  // 10:00:59.4 + 2 min = 10:02:59.4, brought to 10:03:00.
  const TDateTime Day = 47616;
  Now = Day + (10 * 3600 + 59.4) * kSec;
  TScheduleEntry E = Entry("A", Now + 30 * kSec, Now + 30 * kSec);
  E.schRetryInterval = 2.0 / 1440;
  SetTable({E});
  S->AddRunningProfile(u"A", 0, false, 1, Now, Now);
  S->NextValid = true;
  S->RunningLocks.LockForResize();
  S->RemoveRunningProfile(0, 0, 1, true);
  S->RunningLocks.SetCountAndUnlock(0);
  const TDateTime Want = Day + (10 * 3600 + 3 * 60) * kSec;
  EXPECT_LT(std::fabs(S->Schedule[0].schNextRun - Want), 0.001 * kSec);
  EXPECT_EQ(S->Schedule[0].schPlannedRun, S->Schedule[0].schNextRun);
  EXPECT_EQ(S->Schedule[0].schFlags & schRunning, 0);
  EXPECT_FALSE(S->NextValid);
}

TEST_F(SchedulerFixture, TheEndNoticeOfARunTakesItOffTheList) {
  SetTable({Entry("A", Now + 1)});
  ASSERT_TRUE(S->AddProcessW(u"A", nullptr, 0, false, false, true, 0, u""));
  ASSERT_EQ(S->RunningProcesses.size(), 1u);
  const int32_t RunID = S->RunningProcesses[0].RunID;
  // Progress of the run keeps it; its end removes it and shows its result.
  S->NotifyParallelProgress({u"A", u"Copying", false, RunID, 0});
  EXPECT_EQ(S->RunningProcesses.size(), 1u);
  S->NotifyParallelProgress({u"A", u"Files Copied: 2", true, RunID, Now});
  EXPECT_TRUE(S->RunningProcesses.empty());
  EXPECT_EQ(S->Schedule[0].schStatusText, "Files Copied: 2");
  EXPECT_EQ(S->Schedule[0].schLastRun, Now);
  EXPECT_EQ(S->Schedule[0].schFlags & schRunning, 0);
}

}  // namespace
