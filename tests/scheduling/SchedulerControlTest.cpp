// Tests of the scheduler's start with a resume time and of a run inside the
// scheduler that is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxUtils_settings.h"
#include "tests/scheduling/SchedulerTestSupport.h"

namespace {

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
