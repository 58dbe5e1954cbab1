// Time windows and weekdays, the next run of each kind of schedule (on a
// clock and random source of the test's own), stale next runs, missed
// launches, additional times, the random delay and the out-of-window test.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/profile/SyncProfileBaseClass.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "tests/engine/profile/TestProfile.h"
#include "tests/support/TestSupport.h"

namespace {

// The tests run the schedule search and its helper checks at fixed moments: the fixture replaces
// the clock and the random source with functions that return its own Now and Random. Most tests
// are tables whose rows set up a new TestProfile, call one method and compare the time it found,
// as text to the second. Times are day counts with the time of day as the fraction, so Wednesday +
// 1 + Time(9, 0) is Thursday at 09:00. The switches the tests flip are global, and TearDown puts
// them back so that one test can't change the next.
TDateTime At(int Y, int M, int D, int H = 0, int N = 0, int S = 0) {
  return EncodeDate(Y, M, D) + EncodeTime(H, N, S, 0);
}
// A fraction of a day, 0.25 for 06:00, to be added to a date or used alone as a time of day.
TDateTime Time(int H, int N, int S = 0) { return EncodeTime(H, N, S, 0); }

// Comparing as text to the second hides the tiny errors that come from adding fractions of a day.
// Values that are not finite are caught first and give "nan", so a failed expectation can still be
// printed.
std::string Text(TDateTime D) {
  if (!std::isfinite(D)) return "nan";
  return FormatDateTime("yyyy-mm-dd hh:nn:ss", D);
}

// 2011-05-04 is a Wednesday.
const TDateTime Wednesday = EncodeDate(2011, 5, 4);

// The installed functions capture this, so they must be taken out again before the fixture is
// destroyed; TearDown does that first.
class ScheduleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Now is read at each call, so a test may move the clock between two calls.
    SetScheduleClock([this] { return Now; });
    // Keeps the result below the bound asked for: with Random 7, a bound of 10 gives 7 and a bound
    // of 5 gives 4.
    SetScheduleRandom([this](int32_t Below) { return Random < Below ? Random : Below - 1; });
  }
  void TearDown() override {
    SetScheduleClock(nullptr);
    SetScheduleRandom(nullptr);
    IgnoreWeekdayRestrictions = false;
    RunsSingleProfile = false;
    StartedByScheduler = false;
    TimeWindowsOff = false;
    SyncProfileBaseClassShutDown();
    ThreadSettingsStore = nullptr;
  }
  // A timer log at Level in a settings file of the test's own.
  std::string OpenTimerLog(int Level) {
    Store = std::make_unique<TNxMemIniFile>(Utf8ToWide(Dir.Sub("settings.ini")));
    ThreadSettingsStore = Store.get();
    Store->WriteString("Main", "TimerLogFile", Dir.Sub("timer.log"));
    Store->WriteString("Main", "TimerLogLevel", std::to_string(Level));
    // Has to follow the writes, because it takes the log file and level from the store just
    // filled.
    ReadLoggingOptions();
    return Dir.Sub("timer.log");
  }

  TDateTime Now = Wednesday + Time(10, 0);
  int32_t Random = 0;
  testsupport::ScopedTempDir Dir;
  std::unique_ptr<TNxMemIniFile> Store;
};

// From may be later than To; the window then runs over midnight, as 22:00 to 06:00 does below.
TTimeWindow Window(double From, double To) {
  TTimeWindow W;
  W.Weekdays = AllWeekdays;
  W.Enabled = true;
  W.FromTime = From;
  W.ToTime = To;
  return W;
}

}  // namespace

TEST_F(ScheduleTest, TimeWindowsAndWeekdays) {
  struct Case {
    std::string Name;
    TTimeWindow W;
    TDateTime Time;
    bool Want;
    TDateTime WantNext;  // when not allowed
  };
  TTimeWindow MondayOnly = Window(Time(8, 0), Time(17, 0));
  // One bit for each weekday, Monday being bit 0; this matches WeekdayIndex, which gives 2 for
  // Wednesday.
  MondayOnly.Weekdays = 1;
  TTimeWindow Weekends = Window(Time(8, 0), Time(17, 0));
  // On Saturday and Sunday the hours then don't count, so Saturday 03:00 is allowed although the
  // window opens at 08:00.
  Weekends.IgnoreOnWeekends = true;
  TTimeWindow NoDayBits = Window(Time(8, 0), Time(17, 0));
  NoDayBits.Weekdays = 0x80;  // no day of the week: every day
  // A start shortly before opening is accepted: 21:59:45 is 15 seconds early and 07:59:40 is 20.
  // The closing time itself still belongs to the window. On a refusal the next opening is
  // expected: noon gives 22:00 the same day, 18:00 gives 08:00 the next day, and a Wednesday with
  // Monday only gives 08:00 five days on.
  const std::vector<Case> Cases = {
      {"night 23:30", Window(Time(22, 0), Time(6, 0)), Wednesday + Time(23, 30), true, 0},
      {"night 05:59", Window(Time(22, 0), Time(6, 0)), Wednesday + Time(5, 59), true, 0},
      {"night lead", Window(Time(22, 0), Time(6, 0)), Wednesday + Time(21, 59, 45), true, 0},
      {"night noon", Window(Time(22, 0), Time(6, 0)), Wednesday + Time(12, 0), false, Wednesday + Time(22, 0)},
      {"day 18:00", Window(Time(8, 0), Time(17, 0)), Wednesday + Time(18, 0), false, Wednesday + 1 + Time(8, 0)},
      {"day lead", Window(Time(8, 0), Time(17, 0)), Wednesday + Time(7, 59, 40), true, 0},
      {"day early", Window(Time(8, 0), Time(17, 0)), Wednesday + Time(7, 0), false, Wednesday + Time(8, 0)},
      {"day end", Window(Time(8, 0), Time(17, 0)), Wednesday + Time(17, 0), true, 0},
      {"Saturday", Weekends, Wednesday + 3 + Time(3, 0), true, 0},
      {"Monday only", MondayOnly, Wednesday + Time(10, 0), false, Wednesday + 5 + Time(8, 0)},
      {"Monday", MondayOnly, Wednesday + 5 + Time(10, 0), true, 0},
      {"no day bits", NoDayBits, Wednesday + Time(10, 0), true, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A marker no real result equals: when the time is allowed, Next must come back untouched.
    TDateTime Next = -1;
    EXPECT_EQ(IsWithinTimeWindow(C.W, Next, false, C.Time, true), C.Want);
    EXPECT_EQ(Text(Next), Text(C.Want ? -1 : C.WantNext));
  }
  // The weekdays count only when asked for, and not at all when switched off.
  TDateTime Next = -1;
  // Passing true as the third argument leaves the weekdays out; with false, as in the table, the
  // same window refuses this Wednesday.
  EXPECT_TRUE(IsWithinTimeWindow(MondayOnly, Next, true, Wednesday + Time(10, 0), true));
  IgnoreWeekdayRestrictions = true;
  EXPECT_TRUE(IsAllowedWeekday(MondayOnly, Next, Wednesday));
  IgnoreWeekdayRestrictions = false;
  // Here the next allowed day comes back as its midnight: the 15:00 passed in is dropped, giving
  // Monday 00:00.
  EXPECT_FALSE(IsAllowedWeekday(MondayOnly, Next, Wednesday + Time(15, 0)));
  EXPECT_EQ(Text(Next), Text(Wednesday + 5));
  EXPECT_EQ(WeekdayIndex(Wednesday), 2);

  EXPECT_TRUE(IsTimeOfDayInWindow(Time(23, 0), Time(22, 0), Time(6, 0)));
  EXPECT_FALSE(IsTimeOfDayInWindow(Time(12, 0), Time(22, 0), Time(6, 0)));
  // 29 seconds before opening still counts as inside, while a full minute after closing, below,
  // does not.
  EXPECT_TRUE(IsTimeOfDayInWindow(Time(7, 59, 31), Time(8, 0), Time(17, 0)));
  EXPECT_FALSE(IsTimeOfDayInWindow(Time(17, 1), Time(8, 0), Time(17, 0)));
}

TEST_F(ScheduleTest, NextRunOfEachKind) {
  // NowAt is the clock and T the planned time handed in. MinTime is the earliest time wanted; 0
  // leaves that to the search, which then takes a moment shortly after now.
  struct Case {
    std::string Name;
    std::function<void(TestProfile&)> Setup;
    TDateTime NowAt, T, MinTime;
    bool KeepFutureTime, AfterRun, AllowSoonDailyRun;
    TDateTime Want;
  };
  const TDateTime Today = Wednesday;
  auto Every15 = [](TestProfile& P) { P.Mins = 15; };
  // The date in OrigTimeOfDay is 30 days old on purpose: the results land on today or tomorrow at
  // 09:00, so its time of day is what counts.
  auto Daily9 = [&](TestProfile& P) {
    P.Days = 1;
    P.OrigTimeOfDay = Today - 30 + Time(9, 0);
  };
  // The 15-minute grid from 10:00 reaches 10:45 as its first point not before 10:31, and a plan at
  // 11:30 is brought back to that same point. Monthly steps from 31 January give 30 April, not 28
  // April, so the short February does not shift later months. Idle time counts from the end of the
  // run: 10:00 plus two hours is 12:00, not 11:00. From 10 May 2001, 1826 steps of two days lead
  // to 10 May 2011 at 09:00, already past at noon, so the 12th follows.
  const std::vector<Case> Cases = {
      {"grid from before", Every15, Today + Time(10, 30), Today + Time(10, 0), Today + Time(10, 31), false, false,
       true, Today + Time(10, 45)},
      {"grid from after", Every15, Today + Time(10, 30), Today + Time(11, 30), Today + Time(10, 31), false, false,
       true, Today + Time(10, 45)},
      {"monthly too far, 31st in June", [](TestProfile& P) { P.Monthly = true; P.NextRunTooFar = true; },
       At(2011, 6, 10, 12), At(2011, 5, 31, 9), 0, false, false, true, At(2011, 6, 30, 9)},
      {"monthly steps by calendar months", [](TestProfile& P) { P.Monthly = true; P.Days = 1; P.OrigTimeOfDay = Time(9, 0); },
       At(2011, 4, 15, 12), At(2011, 1, 31, 9), 0, false, false, true, At(2011, 4, 30, 9)},
      {"real time", [](TestProfile& P) { P.Realtime = true; }, Today + Time(10, 0), 0, 0, false, false, true,
       Today + Time(10, 0, 2)},
      {"daily, ran today", [&](TestProfile& P) { Daily9(P); P.LastRun = Today + Time(9, 0); }, Today + Time(9, 5),
       Today + Time(9, 0), 0, false, false, false, Today + 1 + Time(9, 0)},
      {"daily, too soon", [&](TestProfile& P) { Daily9(P); P.LastRun = Today - 1 + Time(9, 0); },
       Today + Time(8, 55), Today + Time(9, 0), 0, false, false, false, Today + 1 + Time(9, 0)},
      {"daily, soon allowed", [&](TestProfile& P) { Daily9(P); P.LastRun = Today - 1 + Time(9, 0); },
       Today + Time(8, 55), Today + Time(9, 0), 0, false, false, true, Today + Time(9, 0)},
      {"daily with random delay", [&](TestProfile& P) { Daily9(P); P.RandomDelay = 10; }, Today + Time(7, 0),
       Today + Time(9, 0), 0, false, false, true, Today + Time(9, 7)},
      {"idle time after run", [](TestProfile& P) { P.Hours = 2; P.IntervalIsIdleTimeBetweenRuns = true; },
       Today + Time(10, 0), Today + Time(9, 0), 0, true, true, false, Today + Time(12, 0)},
      {"once, still ahead", [](TestProfile& P) { P.Days = 0; }, Today + Time(10, 0), Today + 1 + Time(10, 0), 0,
       false, false, true, Today + 1 + Time(10, 0)},
      {"additional time first", [&](TestProfile& P) {
         Daily9(P);
         P.LastRun = Today + Time(9, 0);
         // Having run today, the daily plan alone would give tomorrow 09:00; the extra time at
         // 18:00 comes sooner. A slot counts once its flag is set, so the flag and the time share
         // index 1.
         P.UseAdditionalTimes[1] = true;
         P.AdditionalTimes[1] = Time(18, 0);
       },
       Today + Time(10, 0), Today + Time(9, 0), 0, false, false, false, Today + Time(18, 0)},
      {"window skipped", [](TestProfile& P) {
         // An hour after 16:30 is 17:30, past closing, so the run moves to the next opening at
         // 08:00.
         P.Hours = 1;
         P.TimeWindow = Window(Time(8, 0), Time(17, 0));
       },
       Today + Time(16, 45), Today + Time(16, 30), 0, true, false, true, Today + 1 + Time(8, 0)},
      // A long step that crosses MinTime after more than 1000 steps is taken.
      {"every 10 days, 1001 steps", [](TestProfile& P) { P.Days = 10; }, At(2011, 5, 10, 12), At(2011, 5, 10) - 10000,
       0, false, false, true, At(2011, 5, 20)},
      {"every 2 days, ten years old", [](TestProfile& P) { P.Days = 2; P.OrigTimeOfDay = Time(9, 0); },
       At(2011, 5, 10, 12), At(2001, 5, 10, 9), 0, false, false, true, At(2011, 5, 12, 9)},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TestProfile P(u"P");
    // The search clears this flag when it finds nothing, so the check after the call shows that
    // each row did find a time.
    P.ScheduledNormally = true;
    C.Setup(P);
    Now = C.NowAt;
    // Shows in the row with the random delay: 7 out of 10 minutes turns 09:00 into 09:07.
    Random = 7;
    TDateTime NextRun = C.T;
    bool LaunchMissed = false;
    P.FindNextProfileTime(NextRun, C.KeepFutureTime, C.MinTime, C.AfterRun, C.AllowSoonDailyRun, LaunchMissed);
    EXPECT_EQ(Text(NextRun), Text(C.Want));
    // The result is delivered twice, in the argument and in the profile's own field, and the two
    // must agree.
    EXPECT_EQ(Text(P.NextDateTime), Text(NextRun));
    EXPECT_TRUE(P.ScheduledNormally);
  }
}

TEST_F(ScheduleTest, OldNextRunsAreFoundQuickly) {
  // Every 15 minutes, kept as it is: the step grows so that about 100000
  // steps reach now.
  TestProfile P(u"P");
  P.ScheduledNormally = true;
  P.Mins = 15;
  // Ten years of quarter hours would be about 350,000 steps. Spread over 100,000 steps, each is
  // about 0.0365 days, or 53 minutes, so the time found may lie that far past now; hence the bound
  // of 0.04.
  TDateTime NextRun = Now - 3652;
  bool LaunchMissed = false;
  P.FindNextProfileTime(NextRun, true, 0, false, true, LaunchMissed);
  EXPECT_GE(NextRun, Now);
  EXPECT_LT(NextRun, Now + 0.04);
  // Planned once, long past: moved to about MinTime.
  TestProfile Once(u"Once");
  Once.ScheduledNormally = true;
  NextRun = Now - 1;
  Once.FindNextProfileTime(NextRun, false, 0, false, true, LaunchMissed);
  // With MinTime 0 the search aims about 15 seconds past the clock; the tolerance leaves room for
  // rounding to whole seconds.
  EXPECT_NEAR(NextRun, Now + 15 * OneSecond, 2 * OneSecond);
}

TEST_F(ScheduleTest, ASearchThatFindsNothingUnschedulesAndSaysSo) {
  const std::string Log = OpenTimerLog(1);
  TestProfile P(u"Broken");
  P.ScheduledNormally = true;
  P.Days = 1;
  P.SpecifyNextRun = true;
  // Comparisons such as "later than" are false for NaN, so stepping forward from it can never
  // reach a valid time. The search has to give up: it sets both times to 0, takes the profile off
  // the schedule and logs this even at level 1.
  TDateTime NextRun = std::numeric_limits<double>::quiet_NaN();
  bool LaunchMissed = false;
  P.FindNextProfileTime(NextRun, false, 0, false, true, LaunchMissed);
  EXPECT_EQ(NextRun, 0);
  EXPECT_EQ(P.NextDateTime, 0);
  EXPECT_FALSE(P.ScheduledNormally);
  EXPECT_NE(testsupport::ReadFile(Log).find("FindNextProfileTime failed for Broken."), std::string::npos);
}

TEST_F(ScheduleTest, DetailedStepsAtLevelFive) {
  const std::string Log = OpenTimerLog(5);
  TestProfile P(u"Grid");
  P.ScheduledNormally = true;
  P.Mins = 15;
  TDateTime NextRun = Now;
  bool LaunchMissed = false;
  // MinTime is 10:01, so the planned 10:00 can't be the answer and the search has to move on along
  // the grid.
  P.FindNextProfileTime(NextRun, false, Now + Time(0, 1), false, true, LaunchMissed);
  // This local hides the Text function for the rest of the test.
  const std::string Text = testsupport::ReadFile(Log);
  EXPECT_NE(Text.find(" FindNextProfileTime for Grid, currently: "), std::string::npos) << Text;
  EXPECT_NE(Text.find("FoundNextProfileTime B for Grid: "), std::string::npos) << Text;
  EXPECT_NE(Text.find(" LaunchMissed: No"), std::string::npos) << Text;
}

TEST_F(ScheduleTest, NothingInAProcessForOneProfile) {
  RunsSingleProfile = true;
  TestProfile P(u"P");
  P.ScheduledNormally = true;
  P.Mins = 15;
  // An arbitrary marker: in such a process the search must return without touching the argument or
  // NextDateTime.
  TDateTime NextRun = 12345;
  bool LaunchMissed = false;
  P.FindNextProfileTime(NextRun, false, 0, false, true, LaunchMissed);
  EXPECT_EQ(NextRun, 12345);
  EXPECT_EQ(P.NextDateTime, 0);
}

TEST_F(ScheduleTest, StaleNextRuns) {
  struct Case {
    std::string Name;
    std::function<void(TestProfile&)> Setup;
    TDateTime NextRun;
    bool Want, TooFar;
  };
  auto Hourly = [](TestProfile& P) { P.Hours = 1; };
  // The clock stands at 10:00. For an hourly profile 10:30 is fine, but 13:00 is more than an
  // interval away and so too far, unless the time was fixed by hand. A plan for 09:40 with a run
  // at 09:50 is used up, while 10:40 after that same run is still good. In real time the next run
  // must be seconds away: three will do, a minute will not.
  const std::vector<Case> Cases = {
      {"unset", Hourly, 100, true, false},
      {"fine", Hourly, Now + Time(0, 30), false, false},
      {"due, not whole days", Hourly, Now - Time(0, 5), true, false},
      {"too far", Hourly, Now + Time(3, 0), true, true},
      {"fixed by hand", [](TestProfile& P) { P.Hours = 1; P.SpecifyNextRun = true; }, Now + Time(3, 0), false, false},
      {"ran since", [&](TestProfile& P) { P.Hours = 1; P.LastRun = Now - Time(0, 10); }, Now - Time(0, 20) + 1.0 / 24,
       false, false},
      {"ran after it", [&](TestProfile& P) { P.Hours = 1; P.LastRun = Now - Time(0, 10); }, Now - Time(0, 20), true,
       false},
      {"outside its window", [](TestProfile& P) { P.Hours = 1; P.TimeWindow = Window(Time(8, 0), Time(9, 0)); },
       Now + Time(0, 30), true, false},
      {"real time later", [](TestProfile& P) { P.Realtime = true; }, Now + Time(0, 1), true, false},
      {"real time now", [](TestProfile& P) { P.Realtime = true; }, Now + 3 * OneSecond, false, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TestProfile P(u"P");
    C.Setup(P);
    EXPECT_EQ(P.NextRunIsStale(false, C.NextRun, Now), C.Want);
    // Set just for the plan that lies too far ahead, not for other stale ones. The search reads
    // this flag later, as the monthly case above that sets it by hand shows.
    EXPECT_EQ(P.NextRunTooFar, C.TooFar);
  }
}

TEST_F(ScheduleTest, MissedDailyLaunches) {
  TestProfile P(u"P");
  P.Days = 1;
  P.OrigTimeOfDay = Time(9, 0);
  // The last run was on Sunday, so a next run on Wednesday means that Monday and Tuesday were
  // missed, while one on Monday follows on directly.
  P.LastRun = Wednesday - 3 + Time(9, 0);
  P.ScheduleCalculatedAt = Wednesday - 10;
  EXPECT_TRUE(P.IsWholeDaySchedule());
  EXPECT_TRUE(P.ScheduledLaunchMissed(Wednesday + Time(9, 0)));
  EXPECT_FALSE(P.ScheduledLaunchMissed(Wednesday - 2 + Time(9, 0)));  // the day after the last run
  // The daily path reports it too.
  P.ScheduledNormally = true;
  Now = Wednesday + Time(8, 0);
  TDateTime NextRun = Wednesday + Time(9, 0);
  bool LaunchMissed = false;
  P.FindNextProfileTime(NextRun, false, 0, false, true, LaunchMissed);
  EXPECT_TRUE(LaunchMissed);
  // Never calculated: nothing was missed.
  P.ScheduleCalculatedAt = 0;
  EXPECT_FALSE(P.ScheduledLaunchMissed(Wednesday + Time(9, 0)));
  // Without the handling of missed jobs the profile no longer counts as a whole-day schedule,
  // though Days is still 1.
  P.HandleMissedJobs = false;
  EXPECT_FALSE(P.IsWholeDaySchedule());
}

// A never-run daily profile planned for one day after it was saved missed
// nothing, though the stored times may put its run a little more than a day
// after the moment of saving (that moment is rounded to a 86 ms step, the run
// to whole seconds, a second next to a full minute snapped to it); a run more
// than a day after it did miss one.
TEST_F(ScheduleTest, ADailyRunOneDayAfterItsCalculationMissedNothing) {
  struct Case {
    const char* Name;
    TDateTime CalculatedAt, NextRun;
    bool Missed;
  };
  const TDateTime Tenth = OneSecond / 10;
  // The first row is saved at 10:47:17.97, so its run is a day and 0.03 seconds later; in the
  // second the excess is 0.8 seconds. Both must pass as one day, whereas ten minutes more is a
  // miss.
  const std::vector<Case> Cases = {
      {"saved at 10:47:18.01", Wednesday + Time(10, 47, 17) + 97 * Tenth / 10, Wednesday + 1 + Time(10, 47, 18),
       false},
      {"snapped to the minute", Wednesday + Time(10, 46, 59) + 2 * Tenth, Wednesday + 1 + Time(10, 47, 0), false},
      {"a day and ten minutes", Wednesday + Time(10, 37, 0), Wednesday + 1 + Time(10, 47, 0), true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TestProfile P(u"P");
    P.ScheduledNormally = true;
    P.Days = 1;
    P.OrigTimeOfDay = P.NextDateTime = C.NextRun;
    P.ScheduleCalculatedAt = C.CalculatedAt;
    // Three seconds after saving, the planned run is still almost a day ahead, so if it counts as
    // stale, that comes from the miss and not from being due.
    Now = C.CalculatedAt + 3 * OneSecond;
    EXPECT_EQ(P.ScheduledLaunchMissed(C.NextRun), C.Missed);
    EXPECT_EQ(P.NextRunIsStale(false, C.NextRun, Now), C.Missed);
    // The scheduler's own search after a start keeps the time and reports
    // no miss either.
    TDateTime NextRun = C.NextRun;
    bool LaunchMissed = false;
    P.FindNextProfileTime(NextRun, true, 0, true, false, LaunchMissed);
    EXPECT_EQ(LaunchMissed, C.Missed);
    // The planned time is kept in the missed case too; there it is the report in LaunchMissed that
    // differs.
    EXPECT_NEAR(NextRun, C.NextRun, OneSecond / 2) << Text(NextRun);
  }
}

TEST_F(ScheduleTest, RandomDelayAndOutOfWindow) {
  TestProfile P(u"P");
  P.Days = 1;
  P.OrigTimeOfDay = Time(9, 0);
  P.RandomDelay = 10;
  P.NextDateTime = Wednesday + 1 + Time(9, 0);
  // Four minutes of the ten allowed, so 09:00 becomes 09:04.
  Random = 4;
  P.ApplyRandomDelay();
  EXPECT_EQ(Text(P.NextDateTime), Text(Wednesday + 1 + Time(9, 4)));
  P.ApplyRandomDelay();  // not the planned time any more: no second delay
  EXPECT_EQ(Text(P.NextDateTime), Text(Wednesday + 1 + Time(9, 4)));
  EXPECT_FALSE(P.HasAdditionalTimes());

  P.ScheduledNormally = true;
  P.TimeWindow = Window(Time(8, 0), Time(9, 0));
  P.TimeWindow.Weekdays = 1;  // Monday: the weekdays play no part here
  Now = Wednesday + Time(10, 0);
  EXPECT_FALSE(P.IsOutOfTimeWindow(false));  // not started by the scheduler
  P.RunIsScheduled = true;
  EXPECT_TRUE(P.IsOutOfTimeWindow(false));
  EXPECT_FALSE(P.IsOutOfTimeWindow(true));  // during a run only with StopRunningProfiles
  P.TimeWindow.StopRunningProfiles = true;
  EXPECT_TRUE(P.IsOutOfTimeWindow(true));
  // This switch overrules the window even for a scheduled run that would otherwise be stopped.
  TimeWindowsOff = true;
  EXPECT_FALSE(P.IsOutOfTimeWindow(true));
  TimeWindowsOff = false;
  // Inside the hours but on a Wednesday with a window for Monday: if the weekdays counted here,
  // this would be out of the window.
  Now = Wednesday + Time(8, 30);
  EXPECT_FALSE(P.IsOutOfTimeWindow(true));
}
