// Tests of the scheduler's start with a resume time and of a run inside the
// scheduler that is refused.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxUtils_settings.h"
#include "scheduling/CheckNetwork.h"
#include "tests/scheduling/SchedulerTestSupport.h"

namespace {

constexpr TDateTime kSecond = 1.0 / 86400.0;

using SchedulerControl = SchedulerFixture;

TEST_F(SchedulerControl, AStartWithALaterResumeTimeReschedulesWhatWasDueBefore) {
  // Daily at 10:00, last due two hours ago; and an entry waiting on its monitor.
  StoreProfile("Daily", Now - 2.0 / 24);
  S->LoadScheduleTable();
  ASSERT_EQ(S->Schedule.size(), 1u);
  const TDateTime Resume = Now + 1 + 1.0 / 24;  // tomorrow 13:00
  const TDateTime Later = Resume + 3;
  std::vector<TScheduleEntry> Table = S->Schedule;
  Table[0].schNextRun = Now - 2.0 / 24;
  Table.push_back(Entry("Watched", MarkerMonitoringFolders));
  Table.push_back(Entry("Far", Later));
  SetTable(Table);
  S->StartScheduler(Resume);
  EXPECT_GE(S->Schedule[0].schNextRun, Resume);
  EXPECT_LT(S->Schedule[0].schNextRun, Resume + 1);
  EXPECT_DOUBLE_EQ(S->Schedule[1].schNextRun, Resume);
  EXPECT_DOUBLE_EQ(S->Schedule[2].schNextRun, Later);  // due after the resume time: kept
  EXPECT_TRUE(S->Active);
  S->StopScheduler(u"test");
}

TEST_F(SchedulerControl, ADisabledProfileIsNotRunInsideTheScheduler) {
  tProfile P(nullptr, u"Off");
  P.Disabled = true;
  EXPECT_FALSE(S->RunProfileInScheduler(P));
  EXPECT_NE(TimerLogText().find(" Not Running Disabled Job: Off"), std::string::npos);
  EXPECT_EQ(S->InternalRunCount, 0);
}

// A run inside the scheduler during which the table shrinks: the entry is
// looked up again by its name afterwards, and a row that went is left alone.
TEST_F(SchedulerControl, ATableThatShrinksDuringARunInsideTheSchedulerIsNotWrittenPastItsEnd) {
  struct Case {
    const char* Name;
    std::vector<std::string> During;  // the table while the profile runs
    int WantRow;                      // its row afterwards, -1 when gone
  };
  const Case Cases[] = {{"gone", {}, -1}, {"moved up", {"Run"}, 0}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string L = Dir.Sub(std::string("l-") + C.Name), R = Dir.Sub(std::string("r-") + C.Name);
    ASSERT_EQ(::mkdir(L.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(R.c_str(), 0700), 0);
    SetTable({Entry("Other1", Now + 1), Entry("Other2", Now + 1), Entry("Run", Now - kSecond)});
    S->OnHostQuery = [&] {
      std::vector<TScheduleEntry> Table;
      for (const std::string& N : C.During) Table.push_back(Entry(N, Now + 1));
      SetTable(Table);
    };
    tProfile P(nullptr, u"Run");
    P.LeftPath = Utf8ToWide(L + "/");
    P.RightPath = Utf8ToWide(R + "/");
    P.LeftToRight = true;
    (void)S->RunProfileInScheduler(P);
    EXPECT_FALSE(S->OnHostQuery) << "the run did not start";
    EXPECT_EQ(WideToUtf8(P.LastRunResult), "Nothing to be done");
    ASSERT_EQ(S->Schedule.size(), C.During.size());
    if (C.WantRow >= 0) {
      const TScheduleEntry& E = S->Schedule[static_cast<size_t>(C.WantRow)];
      EXPECT_EQ(E.schFlags & schRunning, 0);
      EXPECT_DOUBLE_EQ(E.schLastRun, P.LastRun);
    }
  }
}

// A start-up profile whose run another process handed over with a start
// time keeps that time when the table is loaded again, until it has run.
TEST_F(SchedulerControl, AHandedOverStartTimeSurvivesATableReload) {
  StoreProfile("AtLogOn", Now + 1, [](tProfile& P) {
    P.ScheduledNormally = false;
    P.RunUponStartUp = true;
  });
  S->LoadScheduleTable();
  ASSERT_EQ(S->Schedule.size(), 1u);
  EXPECT_DOUBLE_EQ(S->Schedule[0].schNextRun, MarkerWaitingForLogOn);
  const TDateTime Start = Now + 5 * kSecond;
  S->RunUserProfile(u"AtLogOn", u"user", u"", u"", u"", Start);
  S->LoadScheduleTable();
  ASSERT_EQ(S->Schedule.size(), 1u);
  EXPECT_DOUBLE_EQ(S->Schedule[0].schNextRun, Start);
  // Once it ran, the reload gives it its marker again.
  S->Schedule[0].schLastRun = Start + kSecond;
  S->LoadScheduleTable();
  EXPECT_DOUBLE_EQ(S->Schedule[0].schNextRun, MarkerWaitingForLogOn);
}

// A start-up profile handed over before the table holds it (the receiving
// scheduler has not read its profile list yet) becomes due at its time with
// the next load; one no load finds is dropped by that load.
TEST_F(SchedulerControl, AHandOverBeforeTheTableHoldsTheProfileWaitsForTheNextLoad) {
  StoreProfile("AtLogOn", Now + 1, [](tProfile& P) {
    P.ScheduledNormally = false;
    P.RunUponStartUp = true;
  });
  ASSERT_TRUE(S->Schedule.empty());
  const TDateTime Start = Now + 5 * kSecond;
  S->RunUserProfile(u"AtLogOn", u"user", u"", u"", u"", Start);
  S->RunUserProfile(u"Unknown", u"user", u"", u"", u"", Start);
  S->LoadScheduleTable();
  ASSERT_EQ(S->Schedule.size(), 1u);
  EXPECT_DOUBLE_EQ(S->Schedule[0].schNextRun, Start);
  EXPECT_DOUBLE_EQ(S->Schedule[0].schPlannedRun, Start);
  EXPECT_NE(TimerLogText().find(" No scheduled entry for the user's profile Unknown"), std::string::npos);
  // Stored only now: the drop holds.
  StoreProfile("Unknown", Now + 1, [](tProfile& P) {
    P.ScheduledNormally = false;
    P.RunUponStartUp = true;
  });
  S->LoadScheduleTable();
  ASSERT_EQ(S->Schedule.size(), 2u);
  EXPECT_DOUBLE_EQ(S->Schedule[S->IndexOfProfile("Unknown")].schNextRun, MarkerWaitingForLogOn);
  EXPECT_DOUBLE_EQ(S->Schedule[S->IndexOfProfile("AtLogOn")].schNextRun, Start);
}

}  // namespace

namespace {

TEST(MissedRunCatchUp, TheFirstFullMinuteMoreThanFifteenSecondsAheadInWholeSeconds) {
  const TDateTime Day = 46000;
  auto At = [&](int H, int M, int S) { return Day + (H * 3600 + M * 60 + S) / 86400.0; };
  struct Case {
    int S;
    int WantMinute;
  };
  for (const Case& C : {Case{50, 2}, Case{45, 2}, Case{40, 1}, Case{0, 1}}) {
    SCOPED_TRACE(C.S);
    EXPECT_NEAR(MissedRunCatchUpTime(At(10, 0, C.S)), At(10, C.WantMinute, 0), 0.01 / 86400);
  }
}

TEST_F(SchedulerControl, AMissedWholeDayRunIsMadeUpSoonAfterTheTableIsLoaded) {
  const TDateTime Day = std::floor(Now);
  Now = Day + (10 * 3600 + 45) / 86400.0;  // 10:00:45
  // Daily at 08:00, last run two days ago, its next run to be computed.
  StoreProfile("Missed", Day - 1 + 8.0 / 24, [&](tProfile& P) {
    P.HandleMissedJobs = true;
    P.LastRun = Day - 2 + 8.0 / 24;
    P.NextDateTime = 0;
  });
  S->LoadScheduleTable();
  ASSERT_EQ(S->Schedule.size(), 1u);
  EXPECT_NEAR(S->Schedule[0].schNextRun, Day + 10.0 / 24 + 2.0 / 1440, 0.01 / 86400)
      << FormatDateTime("c", S->Schedule[0].schNextRun);
  // The settings hold the time the table shows.
  const std::unique_ptr<tProfile> P = Stored("Missed");
  ASSERT_TRUE(P);
  EXPECT_NEAR(P->NextDateTime, S->Schedule[0].schNextRun, 0.5 / 86400) << FormatDateTime("c", P->NextDateTime);
}

}  // namespace

namespace {

TEST_F(SchedulerControl, AnOptionStringOfAThousandCharactersOrFewerGivesNoEntry) {
  StoreProfile("Kept", Now + 1);
  StoreProfile("Short", Now + 1);
  const std::string Key = "opt_" + EncodeIniKey(u"Short");
  const std::string Real = ReadSettingsText(Key, "Profiles", false);
  ASSERT_GT(Real.size(), 1000u);
  WriteSettingsText(Key, Real.substr(0, 1000), "Profiles");
  S->LoadScheduleTable();
  ASSERT_EQ(S->Schedule.size(), 1u);
  EXPECT_EQ(S->Schedule[0].schProfileName, "Kept");
}

}  // namespace

namespace {

// A reload of the table (any change of the profile list) keeps the run a
// folder monitor asked for after the profile's real-time delay; a monitor
// that reported nothing, or a profile no longer monitored, is loaded anew.
TEST_F(SchedulerControl, AReloadKeepsTheDelayedRunAFolderMonitorAskedFor) {
  constexpr TDateTime kSec = 1.0 / 86400;
  struct Case {
    const char* What;
    bool Reported;       // the monitor asked for a run (300 s delay)
    bool StillWatched;   // the stored profile still monitors its folders
    TDateTime WantNext;  // after the reload
    bool WantReported;
  };
  for (const Case& C : {Case{"changes reported", true, true, Now + 300 * kSec, true},
                        Case{"nothing reported", false, true, Now + 2 * kSec, false},
                        Case{"no longer monitored", true, false, Now + 0.25, false}}) {
    SCOPED_TRACE(C.What);
    StoreProfile("Watched", Now + 0.25, [](tProfile& P) {
      P.Realtime = true;
      P.ScheduledNormally = false;
      P.RealtimeDelaySeconds = 300;
    });
    S->LoadScheduleTable();
    ASSERT_EQ(S->Schedule.size(), 1u);
    // After its first run the entry waits on its monitor.
    S->Schedule[0].schNextRun = MarkerMonitoringFolders;
    if (C.Reported) {
      TMonitorNotice N;
      N.ProfileName = u"Watched";
      N.DelaySeconds = 300;
      ASSERT_EQ(S->ApplyMonitorNotice(3, N), 0);
      ASSERT_NEAR(S->Schedule[0].schNextRun, Now + 300 * kSec, 0.5 * kSec);
    }
    if (!C.StillWatched)
      StoreProfile("Watched", Now + 0.25, [this](tProfile& P) {
        P.Realtime = false;
        P.HandleMissedJobs = false;
        P.LastRun = P.ScheduleCalculatedAt = Now - 0.5;
      });
    S->LoadScheduleTable();
    ASSERT_EQ(S->Schedule.size(), 1u);
    EXPECT_NEAR(S->Schedule[0].schNextRun, C.WantNext, 0.5 * kSec) << FormatDateTime("c", S->Schedule[0].schNextRun);
    EXPECT_EQ(S->Schedule[0].schChangesReported, C.WantReported);
  }
}

}  // namespace
