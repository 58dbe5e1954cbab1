// The timer loop with a recording host and a moved clock: a due entry starts
// once, a second start within 5 s and a job lock held elsewhere are refused,
// the earliest entry and its ties, markers, the empty table's reload, the
// simultaneous-run limit, next runs (repeat, retry spacing, unscheduling) and
// an exception in every tick.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "engine/run/SyncProfileRunClass.h"
#include "foundation/NxUtils_winapi.h"
#include "tests/scheduling/SchedulerTestSupport.h"

namespace {

bool Near(TDateTime A, TDateTime B) { return std::fabs(A - B) < 0.001 * kSec; }

TEST_F(SchedulerFixture, ADueEntryStartsOnceAndItsNextRunIsSaved) {
  StoreProfile("Daily", Now - 60 * kSec);
  S->LoadScheduleTable();
  ASSERT_EQ(S->Schedule.size(), 1u);
  S->Schedule[0].schNextRun = Now - 60 * kSec;
  S->StartScheduler(0);
  S->Timer1Timer();
  ASSERT_EQ(S->ThreadStarts, std::vector<std::string>{"Daily"});
  ASSERT_EQ(S->RunningProcesses.size(), 1u);
  EXPECT_EQ(WideToUtf8(S->RunningProcesses[0].ProfileName), "Daily");
  EXPECT_NE(S->Schedule[0].schFlags & schRunning, 0);
  // The next run is the following day's, in the table and in the settings.
  const TDateTime Next = S->Schedule[0].schNextRun;
  EXPECT_TRUE(Near(Next, Now + 1 - 60 * kSec)) << (Next - Now) * 86400;
  EXPECT_EQ(S->Schedule[0].schPlannedRun, Next);
  ASSERT_NE(Stored("Daily"), nullptr);
  EXPECT_TRUE(Near(Stored("Daily")->NextDateTime, Next));
  EXPECT_TRUE(Stored("Daily")->ScheduledNormally);

  // Later ticks start nothing more.
  for (int I = 0; I < 3; ++I) {
    Now += kSec;
    S->Timer1Timer();
  }
  EXPECT_EQ(S->ThreadStarts.size(), 1u);

  // Made due again within 5 s of its start: refused and logged.
  S->Schedule[0].schNextRun = Now;
  S->NextValid = false;
  S->Timer1Timer();
  EXPECT_EQ(S->ThreadStarts.size(), 1u);
  EXPECT_NE(TimerLogText().find(" Not Starting Daily because it is running."), std::string::npos);
  EXPECT_TRUE(S->Active);
  EXPECT_TRUE(S->Timer1.Enabled());
}

TEST_F(SchedulerFixture, AJobLockHeldByAnotherProcessRefusesTheStartAtAnyTime) {
  testsupport::HoldingChild Holder([] {
    THandle Lock = nullptr;
    return CreateProfileMutex(u"Locked", Lock);
  });
  ASSERT_TRUE(Holder.Held());
  for (TDateTime Later : {0.0, 1.0, 30.0}) {
    Now += Later;
    EXPECT_TRUE(S->RefuseRecentStart(u"Locked"));
    EXPECT_FALSE(S->AddProcessW(u"Locked", nullptr, -1, false, false, true, 0, u""));
  }
  EXPECT_TRUE(S->ThreadStarts.empty());
  EXPECT_TRUE(S->RunningProcesses.empty());
  EXPECT_NE(TimerLogText().find(" Not running job because it seems to be already running (mutex): Locked"),
            std::string::npos);
  EXPECT_EQ(TimerLogText().find(" Not Starting Locked"), std::string::npos);
  Holder.Kill();
  EXPECT_FALSE(S->RefuseRecentStart(u"Locked"));
}

TEST_F(SchedulerFixture, TheEarliestEntryWinsAndTiesFollowThePlannedTimeThenTheTable) {
  const TDateTime T = Now + 3600 * kSec;
  struct Case {
    const char* What;
    std::vector<std::pair<TDateTime, TDateTime>> Entries;  // next, planned
    int32_t Want;
  };
  const std::vector<Case> Cases = {
      {"earliest", {{T + kSec, 0}, {T, 0}}, 2},
      {"smaller planned", {{T, T + 2 * kSec}, {T, T + kSec}}, 2},
      {"equal planned: table order", {{T, T + kSec}, {T, T + kSec}}, 1},
      {"no planned time keeps the first", {{T, 0}, {T, T + kSec}}, 1},
      {"unscheduled skipped", {{0, 0}, {T, 0}}, 2},
      {"a marker comes after real times", {{MarkerWaitingForLogOn, 0}, {T, 0}}, 2},
      {"nothing scheduled", {{0, 0}}, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    std::vector<TScheduleEntry> Table;
    for (size_t I = 0; I < C.Entries.size(); ++I)
      Table.push_back(Entry("P" + std::to_string(I + 1), C.Entries[I].first, C.Entries[I].second));
    SetTable(Table);
    S->StartScheduler(0);
    S->Timer1Timer();
    EXPECT_EQ(S->NextIndex, C.Want);
    EXPECT_TRUE(S->ThreadStarts.empty());
  }
}

TEST_F(SchedulerFixture, MarkersAreNeverDue) {
  SetTable({Entry("A", MarkerWaitingForAvailability), Entry("M", MarkerMonitoringFolders),
            Entry("On", MarkerWaitingForLogOn), Entry("Off", MarkerWaitingForLogOff)});
  S->Active = true;
  S->Timer1.SetEnabled(true);
  for (int I = 0; I < 5; ++I) {
    Now += 3600 * kSec;
    S->Timer1Timer();
  }
  EXPECT_TRUE(S->ThreadStarts.empty());
  EXPECT_EQ(S->NextIndex, 1);
  EXPECT_NE(S->Statuses.back().Text.find("Waiting For Availability"), std::string::npos);
}

TEST_F(SchedulerFixture, AnEmptyTableSaysSoAndIsReloadedEveryTenSeconds) {
  S->StartScheduler(0);
  for (int I = 0; I <= 24; ++I) {
    S->Timer1Timer();
    Now += kSec;
  }
  // Idle from 0 s; the reload is asked for after more than 10 s and made by
  // the next tick: at 12 s and at 24 s.
  EXPECT_EQ(S->Reloads, 2);
  ASSERT_FALSE(S->Statuses.empty());
  EXPECT_EQ(S->Statuses.back().Kind, StatusRunning);
  EXPECT_EQ(S->Statuses.back().Text.rfind("Scheduler is running. Using config file " + Dir.Sub("settings.cfg"), 0), 0u);
}

TEST_F(SchedulerFixture, TheSimultaneousRunLimitPostponesByNineOrThirtySeconds) {
  StoreProfile("Busy", Now);
  S->LoadScheduleTable();
  S->MaxSimultaneous = 2;
  // Two runs elsewhere, started long ago and heard from just now (a silent
  // one whose job lock is free would be given up by the supervision).
  S->AddRunningProfile(u"Other1", -1, false, 1, Now, Now - 600 * kSec);
  S->AddRunningProfile(u"Other2", -1, false, 2, Now, Now - 600 * kSec);
  S->Schedule[0].schNextRun = Now;
  S->StartScheduler(0);
  S->Timer1Timer();
  EXPECT_TRUE(S->ThreadStarts.empty());
  EXPECT_NE(TimerLogText().find(" Postponing Busy, Running Processes=2"), std::string::npos);
  EXPECT_TRUE(Near(S->Schedule[0].schNextRun, Now + 9 * kSec));

  // Still running elsewhere (started a moment ago): 30 seconds.
  Now += 10 * kSec;
  S->AddRunningProfile(u"Busy", -1, false, 3, Now, Now);
  S->Timer1Timer();
  EXPECT_TRUE(S->ThreadStarts.empty());
  EXPECT_TRUE(Near(S->Schedule[0].schNextRun, Now + 30 * kSec));
  EXPECT_NE(TimerLogText().find(" Postponing Busy because it is running."), std::string::npos);
}

// The computation for the entry a pass handles, with the profile prepared
// as the case needs.
class NextRunTest : public SchedulerFixture {
 protected:
  TSchedulePass Pass(const std::string& Name) {
    TSchedulePass P;
    P.Index = S->IndexOfProfile(Name);
    P.DueTime = S->Schedule[static_cast<size_t>(P.Index)].schNextRun;
    EXPECT_TRUE(S->LoadProfileByName(Utf8ToWide(Name), P.Profile));
    return P;
  }
};

TEST_F(NextRunTest, RepeatRetrySpacingAndUnscheduling) {
  StoreProfile("Repeat", Now, [](tProfile& P) { P.RetryAfterSeconds = 120; });
  StoreProfile("Spaced", Now, [](tProfile& P) {
    P.Days = 0;
    P.Mins = 1;
  });
  StoreProfile("Stuck", Now);
  S->LoadScheduleTable();
  ASSERT_EQ(S->Schedule.size(), 3u);
  for (TScheduleEntry& E : S->Schedule) E.schNextRun = Now;

  // A pending repeat run with a delay of 120 s.
  TSchedulePass R = Pass("Repeat");
  R.Profile->RerunScheduled = true;
  R.Profile->RetryAfterSeconds = 120;
  S->CalculateTheNextTimeAndSaveProfile(R);
  EXPECT_TRUE(Near(S->Schedule[static_cast<size_t>(R.Index)].schNextRun, Now + 120 * kSec));

  // A retry interval of 10 minutes lifts a run one minute ahead.
  const int32_t Si = S->IndexOfProfile("Spaced");
  S->Schedule[static_cast<size_t>(Si)].schRetryInterval = 10.0 / 1440;
  TSchedulePass Sp = Pass("Spaced");
  S->CalculateTheNextTimeAndSaveProfile(Sp);
  EXPECT_TRUE(Near(S->Schedule[static_cast<size_t>(Si)].schNextRun, Now + 600 * kSec));
  EXPECT_TRUE(Near(S->Schedule[static_cast<size_t>(Si)].schRetryNotBefore, Now + 600 * kSec));

  // A schedule without a later time: unscheduled for good, and saved so.
  // A schedule that yields no later time: here the search moves nothing, as
  // in a process that runs one profile on its own.
  TSchedulePass O = Pass("Stuck");
  RunsSingleProfile = true;
  S->CalculateTheNextTimeAndSaveProfile(O);
  RunsSingleProfile = false;
  const TScheduleEntry& E = S->Schedule[static_cast<size_t>(O.Index)];
  EXPECT_EQ(E.schNextRun, 0);
  EXPECT_EQ(E.schPlannedRun, 0);
  EXPECT_NE(TimerLogText().find(" Not OK, unscheduling this profile!"), std::string::npos);
  ASSERT_NE(Stored("Stuck"), nullptr);
  EXPECT_FALSE(Stored("Stuck")->ScheduledNormally);
}

TEST_F(SchedulerFixture, AnExceptionInEveryTickIsShownEachTimeAndMailedEveryHalfHour) {
  S->StartScheduler(0);
  S->ReloadThrows = true;
  for (int Minute = 0; Minute < 100; ++Minute) {
    S->Requests |= RequestReload;
    S->Timer1Timer();
    Now += 60 * kSec;
  }
  EXPECT_EQ(S->Count(StatusError), 100);
  EXPECT_NE(S->Statuses.back().Text.find("the profile list cannot be read at "), std::string::npos);
  // At 0, 31, 62 and 93 minutes.
  EXPECT_EQ(S->ProblemMails, 4);
  EXPECT_TRUE(S->Active);
  EXPECT_TRUE(S->Timer1.Enabled());
}

TEST_F(SchedulerFixture, AFailedProgramStartIsAFailedStartWithItsReason) {
  SetTable({Entry("Far", Now)});
  // The run thread is refused (the profile runs in one already), so the
  // run goes to a program that cannot be started.
  S->ThreadAnswer = false;
  EXPECT_FALSE(S->AddProcessW(u"Far", nullptr, 0, false, false, true, 0, u""));
  EXPECT_TRUE(S->RunningProcesses.empty());
  const std::string Report = Store->ReadString("Reports", "rep_" + EncodeIniKey(u"Far"), "");
  EXPECT_EQ(Report.rfind("Cannot start:", 0), 0u) << Report;
  EXPECT_NE(Report.find("No such file or directory"), std::string::npos);
  EXPECT_EQ(S->Schedule[0].schStatusText, Report);
  EXPECT_EQ(S->Schedule[0].schFlags & schRunning, 0);
  EXPECT_NE(TimerLogText().find(" failed, Error=Cannot start:"), std::string::npos);

  // Through the work pass without a stored profile: retried in 30 s.
  Now += 60 * kSec;
  S->Schedule[0].schNextRun = Now;
  S->StartScheduler(0);
  S->Timer1Timer();
  EXPECT_TRUE(Near(S->Schedule[0].schNextRun, Now + 30 * kSec));
  EXPECT_NE(S->Schedule[0].schFlags & schStartFailed, 0);
}

TEST_F(SchedulerFixture, AddProcessWRefusesOtherThreads) {
  std::string Message;
  std::thread T([&] {
    try {
      (void)S->AddProcessW(u"X", nullptr, -1, false, false, true, 0, u"");
    } catch (const std::exception& E) {
      Message = E.what();
    }
  });
  T.join();
  EXPECT_EQ(Message, "AddProcessW must be in main thread");
  EXPECT_TRUE(S->RunningProcesses.empty());
}

TEST_F(SchedulerFixture, TheSeparateProgramGetsTheRunSwitchesAsArguments) {
  const std::string Line = S->RunCommandLine(u"a\"b%c", 7, true, u"");
  EXPECT_EQ(Line.rfind("/RUNX=\"a%22b%25c\" /M /P /ID=7 /I /INI=\"", 0), 0u) << Line;
  const std::vector<std::string> Argv = S->RunArguments(u"a\"b%c", 7, false, u"/tmp/changes");
  const std::vector<std::string> Want = {S->ProgramPath, "/RUNX=a\"b%c", "/M", "/P", "/ID=7",
                                         "/INI=" + Dir.Sub("settings.cfg"), "/RTF=/tmp/changes"};
  EXPECT_EQ(Argv, Want);
}

TEST(CanRunSeparately, OnlyRemoteSidesWithTheirLoginMayGoElsewhere) {
  struct Case {
    const char16_t* Left;
    bool Want;
  };
  for (const Case& C : {Case{u"/home/a/", true}, Case{u"ftp://user:pw@host/x/", true},
                        Case{u"ftp://user@host/x/", false}, Case{u"sftp://host/x/", false}}) {
    SCOPED_TRACE(WideToUtf8(C.Left));
    tProfile P(nullptr, u"P");
    P.LeftPath = C.Left;
    P.RightPath = u"/home/b/";
    EXPECT_EQ(TdmScheduler::CanRunSeparately(&P, false), C.Want);
  }
  EXPECT_TRUE(TdmScheduler::CanRunSeparately(nullptr, true));
}

}  // namespace

namespace {

TEST_F(SchedulerFixture, StopForTodayMovesTodaysRunsToTheirTimeTomorrow) {
  // Missed runs are not caught up (else the resume time itself is next).
  StoreProfile("Afternoon", Now + 3600 * kSec, [](tProfile& P) { P.HandleMissedJobs = false; });
  S->LoadScheduleTable();
  S->Schedule[0].schNextRun = Now + 3600 * kSec;
  S->StartScheduler(0);
  S->StopForTodayRequest = Now;
  S->Timer1Timer();
  EXPECT_EQ(S->ResumeAt, 47617.0);
  EXPECT_EQ(S->StopForTodayRequest, 0);
  EXPECT_LT(std::fabs(S->Schedule[0].schNextRun - (47617.0 + 13.0 / 24)) * 86400, 1.0)
      << (S->Schedule[0].schNextRun - 47617.0) * 24;
  // Nothing starts before the resume time.
  Now += 3600 * kSec;
  S->Timer1Timer();
  EXPECT_TRUE(S->ThreadStarts.empty());
}

}  // namespace

// A profile planned in the last seconds of a minute starts at its second, or
// at once when the table is read after it; only a time whose seconds read 59
// or 1 goes to the full minute (the stored times' rounding). Its next run is
// that time of the next day. The clock ticks in half seconds.
TEST_F(SchedulerFixture, AProfilePlannedLateInAMinuteStartsAtItsSecondNotAtTheNextMinute) {
  struct Case {
    double Planned, TableRead, Starts, Next;  // seconds after a full minute of today
  };
  const Case Cases[] = {{57, 50, 57, 57},   {58, 50, 58, 58}, {58, 55, 58, 58}, {58.6, 50, 58, 58},
                        {58, 59, 59, 58},   {58, 75, 75, 58}, {30, 45, 45, 30}, {59, 50, 60, 60},
                        {61, 55, 60, 60},   {75, 64, 75, 75}};
  // Today: the profile's stored schedule is of the real date.
  const TDateTime Minute = std::floor(NowLocal() * 1440) / 1440;
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << "planned " << C.Planned << ", table read at " << C.TableRead);
    Now = Minute;
    StoreProfile("Late", Minute + C.Planned * kSec);
    Now = Minute + C.TableRead * kSec;
    S = std::make_unique<TRecordingScheduler>();
    S->LoadScheduleTable();
    S->StartScheduler(0);
    double StartedAt = -1;
    for (int I = 0; I < 200 && StartedAt < 0; ++I) {
      S->Timer1Timer();
      if (!S->ThreadStarts.empty()) StartedAt = (Now - Minute) * 86400;
      Now = Minute + (C.TableRead + 0.5 * (I + 1)) * kSec;
    }
    // At the first tick on or after the second (ticks are half a second apart).
    EXPECT_GE(StartedAt, C.Starts - 0.01);
    EXPECT_LE(StartedAt, C.Starts + 0.51);
    EXPECT_EQ(S->ThreadStarts, std::vector<std::string>{"Late"});
    const auto P = Stored("Late");
    ASSERT_NE(P, nullptr);
    EXPECT_NEAR((P->NextDateTime - Minute) * 86400, 86400 + C.Next, 0.01);
    S.reset();
    Store->DeleteKey("Profiles", "opt_Late");
  }
}
