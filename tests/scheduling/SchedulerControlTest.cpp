// Tests of the scheduler's start with a resume time and of a run inside the
// scheduler that is refused.
#include <gtest/gtest.h>

#include <vector>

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
