// The main window's "Scheduler" page and its own scheduler, offscreen: the
// start button and the menu actions, the page guard while the scheduler
// runs, the separate-processes switch, the status reports of the scheduler
// program, the grid with its cancel link, the progress rows shown in small
// slices of idle time, and a profile run by the window's scheduler; through
// the program, "/AUTOSTART" runs a profile stored with ADD at its time. With
// the scheduler program chosen: opening it at most once per 5 seconds, the
// real Vespertask over its main pipe, the service panel, the reports of
// finished runs and service errors, and "Show Only Scheduled Profiles".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>

#include <QAction>
#include <QGroupBox>
#include <QTest>
#include <QComboBox>
#include <QTreeWidget>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/profile/SyncProfileBaseClass_schedule.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/GetInput.h"
#include "gui/QtMainThread.h"
#include "gui/main/SyncMain.h"
#include "tests/foundation/SavedEnvironment.h"
#include "scheduling/MultiCom.h"
#include "scheduling/SyncPipeClient.h"
#include "gui/main/SyncJob.h"
#include "gui/main/TarvScheduler.h"
#include "gui/settings/TarvProgramSettings.h"
#include "host/SyncThreads.h"
#include "platform/Process.h"
#include "scheduling/SyncPipeRecords.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/main/MainWindowFixture.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/scheduling/QuietScheduler.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

bool Has(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }
std::string Text(const QLabel* L) { return L->text().toStdString(); }
std::string Text(const QPushButton* B) { return B->text().toStdString(); }

void SaveGrab(QWidget* W, const std::string& Name) {
  if (guitest::SaveGrabsFolder.empty()) return;
  QDir().mkpath(QString::fromStdString(guitest::SaveGrabsFolder));
  EXPECT_TRUE(W->grab().save(QString::fromStdString(guitest::SaveGrabsFolder + "/" + Name + ".png")));
}

class SchedulerPageTest : public MainWindowFixture {
 protected:
  // The scheduler's timer and the hand-over from other threads run on the
  // Qt main loop, as in the program.
  void SetUp() override {
    MainWindowFixture::SetUp();
    SetMainThread(&Main);
    SetUserPresenter(&Presenter);
  }
  void TearDown() override {
    FreeRunThreads();
    MainWindowFixture::TearDown();
    SetUserPresenter(nullptr);
    SetMainThread(nullptr);
  }
  // Stores profile Name (left/<Name> with one file to right/<Name>) with
  // Setup applied before it is saved.
  void StoreProfile(const std::string& Name, const std::function<void(tProfile&)>& Setup) {
    const std::string L = Temp.Sub("left/" + Name), R = Temp.Sub("right/" + Name);
    fs::create_directories(L);
    fs::create_directories(R);
    testsupport::WriteFile(L + "/a.txt", "alpha\n");
    tProfile P(nullptr, Utf8ToWide(Name));
    P.LeftPath = Utf8ToWide(L + "/");
    P.RightPath = Utf8ToWide(R + "/");
    P.LeftToRight = true;
    Setup(P);
    P.SaveToReg();
  }
  static void Scheduled(tProfile& P, TDateTime At) {
    P.ScheduledNormally = true;
    P.Days = 1;
    P.NextDateTime = P.OrigTimeOfDay = At;
  }
  // The window, with the profiles Store stores before it is shown.
  TFSyncMain& Shown(const std::function<void()>& Store = nullptr) {
    TFSyncMain& W = Make();
    if (Store) Store();
    W.LogPathOverride = Utf8ToWide(Temp.Sub("logs"));
    W.LogOptions = 3;
    fs::create_directories(Temp.Sub("logs"));
    W.SchedulerWarning = [this](const std::string& T) { Warnings.push_back(T); };
    W.show();
    EXPECT_TRUE(guitest::WaitFor([&] { return W.isVisible() && W.FormShowDone; }));
    // The page starts on the scheduler program; these tests are about the
    // window's own scheduler, as the page shows it once chosen.
    if (ForegroundFirst) ShowForeground(W);
    return W;
  }
  // The page with the window's own scheduler, as the window set it (not as
  // the user's choice, which would keep it from a scheduler program that runs).
  static void ShowForeground(TFSyncMain& W) {
    W.cbScheduler->setCurrentIndex(1);
    W.rbInternalSchedulerClick();
  }
  bool ForegroundFirst = true;  // Shown chooses the window's own scheduler
  // Shows the scheduler page as a click on its tab does.
  static void ClickSchedulerTab(TFSyncMain& W) {
    W.PageControl1->setCurrentWidget(W.tsScheduler);
    EXPECT_TRUE(W.SchedulerPageShown());
  }

  QtMainThread Main;
  RecordingPresenter Presenter{true};
  std::vector<std::string> Warnings;
};

TEST_F(SchedulerPageTest, TheButtonStartsAndStopsTheWindowsSchedulerAndThePageIsKeptWhileItRuns) {
  TFSyncMain& W = Shown([&] { StoreProfile("Later", [](tProfile& P) { Scheduled(P, NowLocal() + 1); }); });
  EXPECT_EQ(W.cbScheduler->currentText().toStdString(), "Foreground Scheduler");
  ClickSchedulerTab(W);
  ASSERT_TRUE(guitest::WaitFor([&] { return W.grdProfilesUTF8->RowCount() == 2; }));
  EXPECT_EQ(W.grdProfilesUTF8->Cell(1, 1), "Later");
  EXPECT_EQ(W.grdProfilesUTF8->Cell(1, 0), "Profile Name");
  EXPECT_FALSE(W.RiskyUnattendedFound);
  EXPECT_EQ(W.grdProfilesUTF8->Cell(2, 1),
            "L: " + Temp.Sub("left/Later") + "/\r\nR: " + Temp.Sub("right/Later") + "/");

  W.btScheduler->click();
  ASSERT_TRUE(W.Scheduler->Active);
  EXPECT_EQ(Text(W.btScheduler), "Stop Scheduler");
  // The start shows the settings file; the first tick the next run.
  EXPECT_TRUE(Has(Text(W.lbStatus), "Using config file")) << Text(W.lbStatus);
  EXPECT_TRUE(guitest::WaitFor([&] { return Has(Text(W.lbStatus), "Scheduler is running. Next profile starts on"); }))
      << Text(W.lbStatus);
  EXPECT_FALSE(W.acStartScheduler->isEnabled());
  // The start action does nothing while the button offers the stop.
  W.acStartScheduler->setEnabled(true);
  W.acStartScheduler->trigger();
  EXPECT_TRUE(W.Scheduler->Active);

  // Leaving the page is refused with the warning; again within 5 s silently.
  W.PageControl1->setCurrentWidget(W.tsMultiple());
  EXPECT_TRUE(W.SchedulerPageShown());
  ASSERT_EQ(Warnings.size(), 1u);
  EXPECT_TRUE(Has(Warnings[0], "Please stop the scheduler first.")) << Warnings[0];
  W.PageControl1->setCurrentWidget(W.tsMultiple());
  EXPECT_TRUE(W.SchedulerPageShown());
  EXPECT_EQ(Warnings.size(), 1u);
  EXPECT_TRUE(W.Scheduler->Timer1.Enabled());

  W.btScheduler->click();
  EXPECT_FALSE(W.Scheduler->Active);
  EXPECT_EQ(Text(W.btScheduler), "Start Scheduler");
  EXPECT_TRUE(Has(Text(W.lbStatus), "Scheduler is inactive.")) << Text(W.lbStatus);
  W.acStopScheduler->trigger();
  EXPECT_FALSE(W.Scheduler->Active);
  W.acStartScheduler->trigger();
  EXPECT_TRUE(W.Scheduler->Active);
  W.acStopScheduler->trigger();
  EXPECT_FALSE(W.Scheduler->Active);
  // Stopped, the page may be left.
  W.PageControl1->setCurrentWidget(W.tsMultiple());
  EXPECT_FALSE(W.SchedulerPageShown());
  EXPECT_EQ(Warnings.size(), 1u);
}

TEST_F(SchedulerPageTest, RiskyMirrorProfilesAreAskedAboutFirstAndAStartTurnsAutoStartOnWhenNeeded) {
  TFSyncMain& W = Shown([&] {
    StoreProfile("Mirror", [](tProfile& P) {
      Scheduled(P, NowLocal() + 1);
      P.ExactMirrorDeletes = true;
      P.UnattendedDeleteFiles = true;
    });
  });
  ClickSchedulerTab(W);
  ASSERT_TRUE(guitest::WaitFor([&] { return W.grdProfilesUTF8->RowCount() == 2; }));
  EXPECT_TRUE(W.RiskyUnattendedFound);
  std::vector<std::string> Asked;
  bool Answer = false;
  SetDecisionHook([&](const WideString& Q, bool, bool, int32_t) {
    Asked.push_back(WideToUtf8(Q));
    return Answer;
  });
  struct Unhook {
    ~Unhook() { SetDecisionHook(nullptr); }
  } Guard;
  const std::string Entry = Temp.Sub("config/autostart/Vespertask.desktop");
  W.AutostartChoice = 0;
  // No: nothing starts and the auto-start choice stays.
  W.btScheduler->click();
  EXPECT_FALSE(W.Scheduler->Active);
  ASSERT_EQ(Asked.size(), 1u);
  EXPECT_TRUE(Has(Asked[0], "because they use Exact Mirror mode\nwith some of the confirmations")) << Asked[0];
  EXPECT_TRUE(Has(Asked[0], "please answer No.")) << Asked[0];
  EXPECT_EQ(W.AutostartChoice, 0);
  EXPECT_FALSE(fs::exists(Entry));
  // Yes: the scheduler starts; "when needed" becomes "with login" and the
  // login item of the scheduler program is made.
  Answer = true;
  W.btScheduler->click();
  EXPECT_TRUE(W.Scheduler->Active);
  EXPECT_EQ(Asked.size(), 2u);
  EXPECT_EQ(W.AutostartChoice, 1);
  EXPECT_TRUE(Has(testsupport::ReadFile(Entry), "/STARTUP")) << testsupport::ReadFile(Entry);
  W.btScheduler->click();
  ASSERT_FALSE(W.Scheduler->Active);
  // Started by "/AUTOSTART" nobody is asked; "Never Auto-Start" is kept.
  fs::remove(Entry);
  W.AutostartChoice = 2;
  W.AutoStartScheduler = true;
  W.btScheduler->click();
  EXPECT_TRUE(W.Scheduler->Active);
  EXPECT_EQ(Asked.size(), 2u);
  EXPECT_EQ(W.AutostartChoice, 2);
  EXPECT_FALSE(fs::exists(Entry));
  W.btScheduler->click();
}

TEST_F(SchedulerPageTest, ToolsOpensTheSchedulerMenuWithItsRuleForScheduledProfilesOnly) {
  TFSyncMain& W = Shown();
  ClickSchedulerTab(W);
  auto* Tools = W.findChild<QPushButton*>(QStringLiteral("btSchedulerTools"));
  ASSERT_NE(Tools, nullptr);
  ASSERT_TRUE(Tools->isVisible());
  for (const int Choice : {0, 1}) {
    SCOPED_TRACE(Choice);
    W.cbScheduler->setCurrentIndex(Choice);
    std::string Opened;
    bool OnlyScheduled = false;
    QTimer::singleShot(0, [&] {
      ASSERT_TRUE(guitest::WaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
      QWidget* Menu = QApplication::activePopupWidget();
      Opened = Menu->objectName().toStdString();
      OnlyScheduled = W.cbOnlyScheduledProfiles->isEnabled();
      Menu->close();
    });
    QTest::mouseClick(Tools, Qt::LeftButton);
    EXPECT_EQ(Opened, "mnScheduler");
    EXPECT_EQ(OnlyScheduled, Choice == 1) << "only the window's own scheduler lists scheduled profiles only";
  }
  W.cbScheduler->setCurrentIndex(0);
}

TEST_F(SchedulerPageTest, TheParallelSwitchWritesTheMaximumOrMinusOne) {
  TFSyncMain& W = Shown();
  TFOptions* Options = GetOptionsForm(W);
  ASSERT_NE(Options, nullptr);
  struct Case {
    bool Checked;
    const char* Field;
    const char* Stored;
  } Cases[] = {{false, "5", "-1"}, {true, "no number", "3"}, {true, "5", "5"}};
  for (const Case& C : Cases) {
    // The field's own handler stores its text too; the switch has the last word.
    Options->edMaxSimultaneous->setText(QString::fromLatin1(C.Field));
    W.cbSeparateProcess->setChecked(!C.Checked);
    W.cbSeparateProcess->trigger();
    EXPECT_EQ(W.cbSeparateProcess->isChecked(), C.Checked);
    EXPECT_EQ(ReadMain("SeparateProcesses"), C.Stored) << C.Field;
    EXPECT_EQ(W.Scheduler->SeparateRuns, C.Checked);
  }
}

TEST_F(SchedulerPageTest, TheSchedulerProgramsReportsShowProgressAndRepeatsWithinTenSecondsAreDropped) {
  TFSyncMain& W = Shown();
  ClickSchedulerTab(W);
  // The page shows the scheduler program's reports only while it is chosen.
  W.cbScheduler->setCurrentIndex(0);
  TSchedulerPipeRecord R;
  R.Status = 8;
  R.PrepStep = 3;
  R.PrepStepCount = 7;
  R.RunningProfile = "Night";
  W.ShowSchedulerRecord(R);
  EXPECT_EQ(Text(W.lbProgressInfo), "Preparation, Step 3 of 7");
  EXPECT_FALSE(W.lbProgressInfo->isHidden());
  EXPECT_TRUE(W.pbProfile->isHidden());
  EXPECT_EQ(Text(W.btCancelProfile), "Cancel");
  R.CanSkip = true;
  R.PrepStep = 0;
  R.ItemsTotal = 4 << 20;
  R.ItemsDone = 1 << 20;
  W.ShowSchedulerRecord(R);
  EXPECT_FALSE(W.pbProfile->isHidden());
  EXPECT_EQ(W.pbProfile->value(), 25);
  EXPECT_TRUE(Has(Text(W.lbProgressNumbers), " of ")) << Text(W.lbProgressNumbers);
  EXPECT_TRUE(Has(Text(W.lbProgressNumbers), "( 25.00%)")) << Text(W.lbProgressNumbers);

  // The same wait state twice within 10 s changes the window once.
  TSchedulerPipeRecord Wait;
  Wait.Status = 9;
  Wait.StatusArg = "Waiting for the network";
  W.ShowSchedulerRecord(Wait);
  EXPECT_EQ(Text(W.lbProgressInfo), "Waiting for the network");
  W.lbProgressInfo->setText(QStringLiteral("changed meanwhile"));
  W.ShowSchedulerRecord(Wait);
  EXPECT_EQ(Text(W.lbProgressInfo), "changed meanwhile");
  // Forgotten, the report goes through again.
  W.Scheduler->ForgetLastStatus();
  W.ShowSchedulerRecord(Wait);
  EXPECT_EQ(Text(W.lbProgressInfo), "Waiting for the network");
  // The window's own scheduler is not shown while the program is chosen.
  W.Scheduler->ShowStatus(true, 4, "", "from the window's scheduler");
  EXPECT_FALSE(Has(Text(W.lbStatus), "from the window's scheduler"));
  // A report of the program carries its prefix; a report from a thread
  // arrives on the main thread.
  std::thread([&] {
    W.SchedulerRecord = nullptr;
    W.Scheduler->ShowStatus(false, 4, "", "Next profile starts soon");
  }).join();
  EXPECT_TRUE(guitest::WaitFor([&] { return Has(Text(W.lbStatus), "Next profile starts soon"); }));
}

// While the scheduler program reports that it runs, the Scheduler menu's
// "Start Scheduler" is unavailable; once it reports it stopped, again there.
TEST_F(SchedulerPageTest, StartSchedulerIsUnavailableWhileTheSchedulerProgramRuns) {
  TFSyncMain& W = Shown();
  ClickSchedulerTab(W);
  W.cbScheduler->setCurrentIndex(0);
  TSchedulerPipeRecord Running;
  Running.Status = 3;
  W.ShowSchedulerRecord(Running);
  EXPECT_EQ(Text(W.btScheduler), "Stop Scheduler");
  EXPECT_FALSE(W.acStartScheduler->isEnabled());
  EXPECT_TRUE(W.acStopScheduler->isEnabled());
  TSchedulerPipeRecord Stopped;
  Stopped.Status = 1;
  W.ShowSchedulerRecord(Stopped);
  EXPECT_EQ(Text(W.btScheduler), "Start Scheduler");
  EXPECT_TRUE(W.acStartScheduler->isEnabled());
}

TEST_F(SchedulerPageTest, TheGridOffersCancelOnlyForAFreshSingleLineRunningStatusAndTheClickStopsThatRun) {
  TFSyncMain& W = Shown([&] {
    StoreProfile("Copier", [](tProfile& P) { Scheduled(P, NowLocal() + 1); });
    StoreProfile("AtLogOff", [](tProfile& P) { P.RunUponShutDown = true; });
  });
  ClickSchedulerTab(W);
  ASSERT_TRUE(guitest::WaitFor([&] { return W.grdProfilesUTF8->RowCount() == 3; }));
  TTarvScheduler& S = *W.Scheduler;
  const int32_t Copier = S.IndexOfProfile("Copier"), LogOff = S.IndexOfProfile("AtLogOff");
  ASSERT_GE(Copier, 0);
  ASSERT_GE(LogOff, 0);
  EXPECT_EQ(W.grdProfilesUTF8->Cell(0, LogOff + 1), "Waiting For Log-Off");

  struct Case {
    bool Running;
    double MinutesAgo;
    int32_t Parallel;
    const char* Status;
    bool Cancel;
  } Cases[] = {{true, 1, 3, "Copying a.txt", true},    {true, 6, 3, "Copying a.txt", false},
               {false, 1, 3, "Copying a.txt", false},  {true, 1, -1, "Copying a.txt", false},
               {true, 1, 3, "Done\r\nNo problems", false}};
  for (const Case& C : Cases) {
    TScheduleEntry& E = S.Schedule[static_cast<size_t>(Copier)];
    E.schFlags = C.Running ? schRunning : 0;
    E.schLastContact = ScheduleNow() - C.MinutesAgo / 1440.0;
    E.schStatusText = C.Status;
    W.SeparateProcesses = C.Parallel;
    S.UpdateGrid();
    EXPECT_EQ(W.grdProfilesUTF8->Cell(4, Copier + 1), C.Cancel ? "[b]Cancel" : "")
        << C.Running << " " << C.MinutesAgo << " " << C.Parallel << " " << C.Status;
  }
  // The shown link reads "Cancel"; a click on it stops that run.
  TScheduleEntry& E = S.Schedule[static_cast<size_t>(Copier)];
  E.schFlags = schRunning;
  E.schLastContact = ScheduleNow();
  E.schStatusText = "Copying a.txt";
  W.SeparateProcesses = 3;
  S.UpdateGrid();
  EXPECT_EQ(W.grdProfilesUTF8->item(Copier, 4)->text().toStdString(), "Cancel");
  S.AddRunningProfile(u"Copier", Copier, false, 77, ScheduleNow(), ScheduleNow());
  ASSERT_GE(S.IndexOfRunningProfile(u"Copier"), 0);
  W.grdProfilesUTF8SelectCell(4, Copier + 1);
  EXPECT_NE(S.RunningProcesses[static_cast<size_t>(S.IndexOfRunningProfile(u"Copier"))].StopRequested, 0);
  // A click elsewhere stops nothing.
  W.grdProfilesUTF8SelectCell(4, LogOff + 1);
}

TEST_F(SchedulerPageTest, ProgressFromRunThreadsIsShownInSlicesOfIdleTimeInRowOrder) {
  TFSyncMain& W = Shown();
  ClickSchedulerTab(W);
  TTarvScheduler& S = *W.Scheduler;
  W.IdleTimer1->stop();
  constexpr int N = 500;
  S.Schedule.resize(N);
  for (int I = 0; I < N; ++I) S.Schedule[static_cast<size_t>(I)].schProfileName = "P" + std::to_string(I);
  S.UpdateGrid();
  ASSERT_EQ(W.grdProfilesUTF8->RowCount(), N + 1);
  // From a run thread the messages only queue: the grid is not touched.
  std::thread([&] {
    for (int I = 0; I < N; ++I) {
      TPeerMessage M;
      M.ProfileName = Utf8ToWide("P" + std::to_string(I));
      M.Text = Utf8ToWide("Step of P" + std::to_string(I));
      S.NotifyParallelProgress(M);
    }
  }).join();
  EXPECT_EQ(S.ProgressUpdatesNeeded, N);
  EXPECT_EQ(W.grdProfilesUTF8->Cell(3, 1), "");
  // A pass without budget shows one row, the next pass the next one.
  S.IdleSliceMs = 0;
  EXPECT_FALSE(S.DoIdleStuff());
  EXPECT_EQ(W.grdProfilesUTF8->Cell(3, 1), "Step of P0");
  EXPECT_EQ(W.grdProfilesUTF8->Cell(3, 2), "");
  EXPECT_FALSE(S.DoIdleStuff());
  EXPECT_EQ(W.grdProfilesUTF8->Cell(3, 2), "Step of P1");
  EXPECT_EQ(W.grdProfilesUTF8->Cell(3, 3), "");
  EXPECT_EQ(S.NextProgressRow, 2);
  // With the 200-ms budget the passes go on where the last one stopped
  // until every row is shown.
  S.IdleSliceMs = 200;
  int Passes = 0;
  while (!S.DoIdleStuff() && Passes < 1000) ++Passes;
  EXPECT_EQ(S.ProgressUpdatesNeeded, 0);
  EXPECT_EQ(S.ShownRows, N);
  for (int I = 0; I < N; I += 97)
    EXPECT_EQ(W.grdProfilesUTF8->Cell(3, I + 1), "Step of P" + std::to_string(I)) << I;
  // A completed report with an empty text keeps the shown result.
  TPeerMessage Done;
  Done.ProfileName = u"P7";
  Done.Text = u"Completed\r\nNo problems";
  Done.Completing = true;
  S.NotifyParallelProgress(Done);
  Done.Text.clear();
  S.NotifyParallelProgress(Done);
  (void)S.DoIdleStuff();
  EXPECT_EQ(W.grdProfilesUTF8->Cell(3, 8), "Completed\r\nNo problems");
}

TEST_F(SchedulerPageTest, TheWindowsSchedulerRunsAProfileAtItsTimeAndTheGridShowsResultAndNextRun) {
  // The scheduler's clock stands at second 20 of a minute ahead (far from
  // the minute's ends, where a stored time moves to the full minute) until
  // the scheduler starts, and goes on with real time from then: the profile
  // is due 3 s after the start, however long the window took to come up.
  const int64_t Seconds = static_cast<int64_t>(std::llround(NowLocal() * 86400.0));
  const TDateTime Start = static_cast<double>((Seconds + 40) / 60 * 60 + 20) / 86400.0;
  std::atomic<int64_t> StartedAt{0};  // steady ticks in ms, 0 before the start
  const auto SteadyMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  SetScheduleClock([&] {
    const int64_t At = StartedAt.load();
    return Start + (At == 0 ? 0.0 : static_cast<double>(SteadyMs() - At) / 86400000.0);
  });
  struct RealClockAfter {
    ~RealClockAfter() { SetScheduleClock(nullptr); }
  } RealClock;
  const TDateTime Planned = Start + 3.0 / 86400;
  TFSyncMain& W = Shown([&] { StoreProfile("Timed", [&](tProfile& P) { Scheduled(P, Planned); }); });
  ClickSchedulerTab(W);
  ASSERT_TRUE(guitest::WaitFor([&] { return W.grdProfilesUTF8->RowCount() == 2; }));
  StartedAt = SteadyMs();
  W.btScheduler->click();
  ASSERT_TRUE(W.Scheduler->Active);
  // Running: the row shows it while the copy goes on, and the grab shows it.
  EXPECT_TRUE(guitest::WaitFor([&] { return fs::exists(Temp.Sub("right/Timed/a.txt")); }, 120000));
  EXPECT_TRUE(guitest::WaitFor(
      [&] { return W.Scheduler->RunningProcesses.empty() && !ReadSettingsString("rep_Timed", "Reports").empty(); },
      120000));
  // The run's end reaches the row through queued calls: the row is read
  // once it shows the result and the next run (or the limit passed).
  (void)guitest::WaitFor(
      [&] {
        const std::string Shown = W.grdProfilesUTF8->Cell(3, 1);
        return W.Scheduler->Schedule.size() == 1 && !Shown.empty() && !Has(Shown, "Running") &&
               W.grdProfilesUTF8->Cell(0, 1) == GridTimeText(W.Scheduler->Schedule[0].schNextRun) &&
               W.Scheduler->Schedule[0].schNextRun > Planned + 0.5;
      },
      60000);
  SaveGrab(&W, "scheduler-page");
  // The profile stays in the table: it was not unscheduled by the run.
  ASSERT_EQ(W.Scheduler->Schedule.size(), 1u);
  EXPECT_EQ(testsupport::ReadFile(Temp.Sub("right/Timed/a.txt")), "alpha\n");
  const std::string Status = W.grdProfilesUTF8->Cell(3, 1);
  EXPECT_FALSE(Status.empty());
  EXPECT_FALSE(Has(Status, "Running")) << Status;
  const std::string Next = W.grdProfilesUTF8->Cell(0, 1);
  EXPECT_EQ(Next, GridTimeText(W.Scheduler->Schedule[0].schNextRun));
  EXPECT_GT(W.Scheduler->Schedule[0].schNextRun, Planned + 0.5);
  W.btScheduler->click();
  EXPECT_FALSE(W.Scheduler->Active);
}

// Answers the next input question: Default gets what it offered; Answer
// is typed and OK clicked, or Cancel clicked when Answer is null.
void AnswerInput(std::string& Default, const char* Answer) {
  guitest::WhenModalShown([&Default, Answer](QWidget*) {
    TfGetInput* F = CurrentInputForm();
    if (F == nullptr) return;
    const bool Combo = !F->edEdit->isHidden();
    Default = (Combo ? F->edEdit->currentText() : F->edStdEdit->text()).toStdString();
    if (Answer == nullptr) {
      F->Abbrechen->click();
      return;
    }
    if (Combo)
      F->edEdit->setEditText(QString::fromLatin1(Answer));
    else
      F->edStdEdit->setText(QString::fromLatin1(Answer));
    F->OK->click();
  });
}

TEST_F(SchedulerPageTest, GroupSpeedLimitsAreAskedForStoredAndShownInTheGroupCaption) {
  TFSyncMain& W = Shown([&] {
    StoreProfile("Backup Docs", [](tProfile&) {});
    StoreProfile("Backup Photos", [](tProfile&) {});
    StoreProfile("Single", [](tProfile&) {});
  });
  TSpeedLimiter& L = *W.Scheduler->SpeedLimiter;
  if (W.clbMultiple) W.clbMultiple->clearSelection();
  W.CurrentProfileName = u"Backup Docs";
  L.SetGroupLimit(u"Backup", false, 2.5f);
  std::string Offered;
  AnswerInput(Offered, "4");
  W.mnGroupSpeedLimit->trigger();
  EXPECT_EQ(Offered, FloatToStrLocal(2.5, 0, 2));
  EXPECT_FLOAT_EQ(L.GetGroupLimit(u"Backup"), 4.0f);
  // Cancel keeps the limit; an answer that is no number sets 0.
  AnswerInput(Offered, nullptr);
  W.mnGroupSpeedLimit->trigger();
  EXPECT_FLOAT_EQ(L.GetGroupLimit(u"Backup"), 4.0f);
  AnswerInput(Offered, "fast");
  W.mnGroupSpeedLimit->trigger();
  EXPECT_FLOAT_EQ(L.GetGroupLimit(u"Backup"), 0.0f);
  // The exemption replaces the limit with -1; taken back it leaves 0.
  L.SetGroupLimit(u"Backup", false, 2.5f);
  W.mnIgnoreGlobalLimit->setChecked(false);
  W.mnIgnoreGlobalLimit->trigger();
  EXPECT_FLOAT_EQ(L.GetGroupLimit(u"Backup"), -1.0f);
  W.mnIgnoreGlobalLimit->setChecked(true);
  W.mnIgnoreGlobalLimit->trigger();
  EXPECT_FLOAT_EQ(L.GetGroupLimit(u"Backup"), 0.0f);
  // A one-word name has no group: nothing is asked or changed.
  W.CurrentProfileName = u"Single";
  W.mnIgnoreGlobalLimit->setChecked(false);
  W.mnIgnoreGlobalLimit->trigger();
  EXPECT_FLOAT_EQ(L.GetGroupLimit(u"Single"), 0.0f);

  // The overview's group row tells the group's own limit.
  L.SetGroupLimit(u"Backup", false, 2.5f);
  W.UpdateProfileList(u"", false, true, NowLocal(), false, nullptr, false);
  std::vector<std::string> Captions;
  for (int I = 0; I < W.clbMultiple->topLevelItemCount(); ++I)
    Captions.push_back(W.clbMultiple->topLevelItem(I)->text(1).toStdString());
  const std::string Expected = "Backup    (" + FloatToStrLocal(2.5, 0, 2) + " MB/sec)";
  EXPECT_NE(std::find(Captions.begin(), Captions.end(), Expected), Captions.end()) << testing::PrintToString(Captions);
}

// ---- Through the program ------------------------------------------------------------

class SchedulerAutostartProgram : public programtest::ProgramTest {
 protected:
  // The date form of the command line is the locale's.
  std::vector<std::string> LocaleEnv() const {
    std::vector<std::string> E = Env();
    E.push_back("LANG=C.UTF-8");
    return E;
  }
};

TEST_F(SchedulerAutostartProgram, AutostartShowsTheSchedulerPageStartsTheSchedulerAndRunsTheProfileAtItsTime) {
  const std::string Left = Temp.Sub("left"), Right = Temp.Sub("right"), Cfg = Temp.Sub("settings.cfg");
  fs::create_directories(Left + "/sub");
  fs::create_directories(Right);
  testsupport::WriteFile(Left + "/a.txt", "alpha\n");
  testsupport::WriteFile(Left + "/sub/b.txt", std::string(70000, 'b'));
  // The time as the program reads it (month/day/year, whole seconds).
  const std::time_t At = std::time(nullptr) + 3;
  char PlannedText[64];
  std::strftime(PlannedText, sizeof PlannedText, "%m/%d/%Y %H:%M:%S", std::localtime(&At));
  const programtest::TRun Add = programtest::RunProgram(
      {"ADD", "/INI=" + Cfg, "/NEWNAME=Timed", "/LEFT=" + Left + "/", "/RIGHT=" + Right + "/", "LeftToRight",
       "/ScheduledNormally=Yes", "/Days=1", "/NextDateTime=" + std::string(PlannedText)},
      LocaleEnv(), Temp.Path());
  ASSERT_EQ(Add.Status, 0) << Add.Err;
  {
    TNxSQLIniFile File(Utf8ToWide(Cfg));
    File.WriteString("Main", "TimerLogFile", Temp.Sub("timer.log"));
    File.WriteString("Main", "TimerLogLevel", "5");
    File.UpdateFile();
  }
  const programtest::TRun Run = programtest::RunProgram(
      {"/INI=" + Cfg, "/AUTOSTART"}, LocaleEnv(), Temp.Path(), [&] {
        return programtest::Exists(Right + "/sub/b.txt") &&
               !programtest::StoredValue(Cfg, "Reports", "rep_Timed").empty() &&
               Has(testsupport::ReadFile(Temp.Sub("timer.log")), "Scheduled Profiles At");
      });
  const std::string Timer = testsupport::ReadFile(Temp.Sub("timer.log"));
  EXPECT_EQ(testsupport::ReadFile(Right + "/a.txt"), "alpha\n") << Run.Err << Timer;
  EXPECT_EQ(testsupport::ReadFile(Right + "/sub/b.txt"), std::string(70000, 'b'));
  EXPECT_TRUE(Has(Timer, " Scheduler Started")) << Timer;
  EXPECT_TRUE(Has(Timer, " Starting Timed via AddProcessW")) << Timer;
  const std::string Report = programtest::StoredValue(Cfg, "Reports", "rep_Timed");
  EXPECT_FALSE(ResultTextIndicatesProblem(Report)) << Report;
  // The scheduled-profiles report is the grid of the scheduler page: the
  // row of the profile with its next run and its folders.
  const size_t Pos = Timer.rfind("Scheduled Profiles At");
  ASSERT_NE(Pos, std::string::npos);
  const std::string Last = Timer.substr(Pos);
  EXPECT_TRUE(Has(Last, "Timed")) << Last;
  // The stored time goes to the full minute when its seconds read 59 or 1.
  std::time_t Shown = At;
  const int Second = std::localtime(&At)->tm_sec;
  if (Second == 59) ++Shown;
  if (Second == 1) --Shown;
  char Day[32];
  std::strftime(Day, sizeof Day, "%m/%d/%y %H:%M", std::localtime(&Shown));
  EXPECT_TRUE(Has(Last, Day)) << Last;
  EXPECT_TRUE(Has(Last, "L: " + Left.substr(0, 20))) << Last;
}

// The page with the scheduler program chosen: the scheduler's sockets live
// in a private folder of the test, so the window meets only the program it
// opens itself.
class SchedulerProgramTest : public SchedulerPageTest {
 protected:
  void SetUp() override {
    ForegroundFirst = false;  // the window as it starts
    ::mkdir(Temp.Sub("runtime").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", Temp.Sub("runtime").c_str(), 1);
    ::setenv("CORVELLE_RUNTIME_DIR", Temp.Sub("runtime").c_str(), 1);
    SchedulerPageTest::SetUp();
  }
  void Store(const std::string& Name, bool IsScheduled) {
    StoreProfile(Name, [&](tProfile& P) {
      if (IsScheduled) Scheduled(P, NowLocal() + 1);
    });
  }
  TFSyncMain& OnPage(const std::function<void()>& StoreFirst = nullptr) {
    TFSyncMain& W = Shown(StoreFirst);
    ClickSchedulerTab(W);
    return W;
  }
  // The user picks item Index of the scheduler choice.
  static void Choose(TFSyncMain& W, int Index) {
    ASSERT_TRUE(guitest::WaitFor([&] { return W.cbScheduler->isEnabled(); }));
    W.cbScheduler->setCurrentIndex(Index);
    emit W.cbScheduler->activated(Index);
  }
  // The scheduler program Pid, ended when this goes: told to quit over its
  // main pipe, its exit awaited (10 s), else SIGTERM.
  struct EndedProgram {
    int Pid;
    ~EndedProgram() {
      (void)SendSchedulerCommand(msgEndTimerProcess, true, 0, true);
      (void)guitest::WaitFor([this] { return ::kill(Pid, 0) != 0; }, 10000);
      if (::kill(Pid, 0) == 0) ::kill(Pid, SIGTERM);
    }
  };
  // Whether a scheduler program owns its main pipe (a probe connects).
  static bool SchedulerProgramAnswers() {
    TPipeClient Probe("probe");
    Probe.SetPipeName(SchedulerMainPipeName);
    Probe.SetServerSignature(SchedulerSignature);
    Probe.SetServerName(",Vespertask,");
    return Probe.Connect(200);
  }
  static std::string BuiltProgram(const char* Name) {
    const std::string Main = CORVELLE_MAIN_EXE;
    return Main.substr(0, Main.rfind('/') + 1) + Name;
  }
  SavedEnvironment SavedRuntime{"XDG_RUNTIME_DIR", "CORVELLE_RUNTIME_DIR"};
};

TEST_F(SchedulerProgramTest, TheButtonOpensTheSchedulerProgramAtMostOncePerFiveSeconds) {
  TFSyncMain& W = OnPage();
  // A stand-in program notes each start with its arguments.
  const std::string Starts = Temp.Sub("starts.txt");
  const std::string Stub = Temp.Sub("stub-scheduler");
  testsupport::WriteFile(Stub, "#!/bin/sh\necho \"$@\" >> '" + Starts + "'\n");
  ASSERT_EQ(::chmod(Stub.c_str(), 0755), 0);
  W.SchedulerProgramPath = Stub;
  Choose(W, 0);
  EXPECT_EQ(Text(W.lbStatus), "Scheduler is NOT running.");
  EXPECT_EQ(Text(W.btScheduler), "Start Scheduler");

  W.AutostartChoice = 0;
  W.btScheduler->click();
  EXPECT_EQ(Text(W.lbStatus), "Starting Vespertask");
  EXPECT_EQ(W.AutostartChoice, 1);
  EXPECT_FALSE(W.btScheduler->isEnabled());
  ASSERT_TRUE(guitest::WaitFor([&] { return fs::exists(Starts); }));
  // A second request within 5 seconds opens nothing; the status says so.
  W.btScheduler->setEnabled(true);
  W.btScheduler->click();
  EXPECT_EQ(Text(W.lbStatus), "Scheduler is NOT running.");
  QTest::qWait(300);
  EXPECT_EQ(testsupport::ReadFile(Starts), "/INI=" + Cfg() + "\n");
  // The retry timer keeps trying to connect.
  EXPECT_TRUE(W.ExternalSchedulerCheckTimer->isActive());

  // A program that cannot be opened is reported.
  W.SchedulerProgramPath = Temp.Sub("no-such-scheduler");
  W.LastSchedulerStartTime = 0;
  W.btScheduler->setEnabled(true);
  W.btScheduler->click();
  EXPECT_EQ(Text(W.lbStatus), "No external scheduler found");

  // Back to the window's own scheduler: the retries leave its state alone.
  Choose(W, 1);
  W.btScheduler->click();
  ASSERT_TRUE(W.Scheduler->Active);
  W.ExternalSchedulerCheckTimerTimer();
  EXPECT_EQ(Text(W.btScheduler), "Stop Scheduler");
  EXPECT_FALSE(Has(Text(W.lbStatus), "NOT running")) << Text(W.lbStatus);
  // "Stop Profile And Scheduler Immediately" without a run in this process
  // stops the scheduler.
  EXPECT_TRUE(W.acStopProfileAndTimer->isEnabled());
  W.acStopProfileAndTimer->trigger();
  EXPECT_FALSE(W.Scheduler->Active);
  EXPECT_FALSE(W.acStopProfileAndTimer->isEnabled());
  EXPECT_FALSE(W.acStopForToday->isEnabled());
}

// Fresh settings: the page reads Vespertask, and Start Scheduler opens the
// scheduler program, which schedules on after the window has closed. The
// Scheduler menu offers only what fits the program's state.
TEST_F(SchedulerProgramTest, AFreshWindowStartsVespertaskAndItOutlivesTheWindow) {
  TFSyncMain& W = OnPage([&] { Store("Later", true); });
  EXPECT_EQ(W.cbScheduler->currentText().toStdString(), "Vespertask");
  EXPECT_TRUE(W.IsSchedulerProgramSelected());
  W.SchedulerProgramPath = BuiltProgram("Vespertask");
  ASSERT_TRUE(fs::exists(W.SchedulerProgramPath)) << W.SchedulerProgramPath;
  W.UpdateSchedulerActions();
  EXPECT_TRUE(W.acStartScheduler->isEnabled());
  EXPECT_FALSE(W.acStopScheduler->isEnabled()) << "nothing runs that could be stopped";
  W.btScheduler->click();
  ASSERT_NE(W.SchedulerProgramPid, 0);
  const EndedProgram End{W.SchedulerProgramPid};
  ASSERT_TRUE(guitest::WaitFor([&] { return W.ConnectedToScheduler; }, 30000)) << Text(W.lbStatus);
  ASSERT_TRUE(guitest::WaitFor([&] { return Text(W.btScheduler) == "Stop Scheduler" && W.btScheduler->isEnabled(); },
                               30000))
      << Text(W.lbStatus);
  W.UpdateSchedulerActions();
  EXPECT_FALSE(W.acStartScheduler->isEnabled());
  EXPECT_TRUE(W.acStopScheduler->isEnabled());

  // The window closes and goes; the program runs on and answers on its pipe.
  W.close();
  Window.reset();
  EXPECT_EQ(::kill(End.Pid, 0), 0);
  EXPECT_TRUE(guitest::WaitFor([] { return SchedulerProgramAnswers(); }, 30000));
  EXPECT_EQ(::kill(End.Pid, 0), 0);
}

TEST_F(SchedulerProgramTest, TheRealSchedulerProgramIsConnectedShowsItsTableAndStopsOnTheButton) {
  TFSyncMain& W = OnPage([&] { Store("Later", true); });
  W.SchedulerProgramPath = BuiltProgram("Vespertask");
  ASSERT_TRUE(fs::exists(W.SchedulerProgramPath)) << W.SchedulerProgramPath;
  Choose(W, 0);
  W.btScheduler->click();
  ASSERT_NE(W.SchedulerProgramPid, 0);
  const EndedProgram End{W.SchedulerProgramPid};

  // The retry timer connects; the program's record and table arrive.
  ASSERT_TRUE(guitest::WaitFor([&] { return W.ConnectedToScheduler; }, 30000)) << Text(W.lbStatus);
  ASSERT_TRUE(guitest::WaitFor([&] { return Has(Text(W.lbStatus), "Vespertask: "); }, 30000)) << Text(W.lbStatus);
  ASSERT_TRUE(guitest::WaitFor([&] { return W.grdProfilesUTF8->RowCount() == 2; }, 30000));
  EXPECT_EQ(W.grdProfilesUTF8->Cell(1, 1), "Later");
  EXPECT_FALSE(W.cbOnlyScheduledProfiles->isEnabled());
  ASSERT_TRUE(guitest::WaitFor([&] { return Text(W.btScheduler) == "Stop Scheduler" && W.btScheduler->isEnabled(); },
                               30000))
      << Text(W.lbStatus);

  // Stop: the program stops scheduling and closes its pipe; the window
  // offers the start again and does not reopen the program by itself.
  W.btScheduler->click();
  ASSERT_TRUE(guitest::WaitFor([&] { return Text(W.btScheduler) == "Start Scheduler" && W.btScheduler->isEnabled(); },
                               30000))
      << Text(W.lbStatus);
  ASSERT_TRUE(guitest::WaitFor([&] { return !W.ConnectedToScheduler; }, 30000));
  QTest::qWait(1500);
  EXPECT_TRUE(Has(Text(W.lbStatus), "Scheduler is NOT running.") || Has(Text(W.lbStatus), "inactive"))
      << Text(W.lbStatus);
  EXPECT_EQ(W.SchedulerProgramPid, End.Pid);
}

// A scheduler program that already runs when the window opens is what the
// page shows: active, with its table and the next run the overview shows,
// and the window joins the message channels.
TEST_F(SchedulerProgramTest, ARunningSchedulerProgramIsShownActiveWithItsNextRunsWhenThePageOpens) {
  TFSyncMain& W = Shown([&] { Store("Later", true); });
  ASSERT_TRUE(W.IsSchedulerProgramSelected());
  const std::string Program = BuiltProgram("Vespertask");
  // Ended through its pidfd at the end: SIGTERM, its exit awaited (10 s),
  // else SIGKILL.
  struct EndProgram {
    ChildProcess Child;
    ~EndProgram() {
      if (Child.Signal(SIGTERM) == 0 && !Child.Wait(10000)) {
        (void)Child.Signal(SIGKILL);
        (void)Child.Wait(-1);
      }
    }
  } End;
  ASSERT_EQ(End.Child.Start({Program, "/INI=" + Cfg()}), 0) << Program;
  // The program owns its main pipe once it has started.
  ASSERT_TRUE(guitest::WaitFor([] { return SchedulerProgramAnswers(); }, 30000));
  ClickSchedulerTab(W);
  ASSERT_TRUE(guitest::WaitFor([&] { return W.ConnectedToScheduler; }, 30000)) << Text(W.lbStatus);
  EXPECT_TRUE(W.IsSchedulerProgramSelected());
  ASSERT_TRUE(guitest::WaitFor([&] { return Has(Text(W.lbStatus), "Vespertask: "); }, 30000)) << Text(W.lbStatus);
  EXPECT_FALSE(Has(Text(W.lbStatus), "inactive")) << Text(W.lbStatus);
  ASSERT_TRUE(guitest::WaitFor([&] { return W.grdProfilesUTF8->RowCount() == 2; }, 30000))
      << W.grdProfilesUTF8->RowCount() << " " << Text(W.lbStatus);
  EXPECT_EQ(W.grdProfilesUTF8->Cell(1, 1), "Later");
  ASSERT_TRUE(guitest::WaitFor([&] { return Text(W.btScheduler) == "Stop Scheduler"; }, 30000)) << Text(W.lbStatus);
  tProfile P(nullptr, u"Later");
  ASSERT_TRUE(P.ReadFromReg(false));
  // Its run a day ahead stays there: neither the program nor the window
  // planned it afresh.
  EXPECT_GT(P.NextDateTime, NowLocal() + 0.5) << FormatDateTime("c", P.NextDateTime);
  const std::string Grid = W.grdProfilesUTF8->Cell(0, 1);
  EXPECT_TRUE(Has(Grid, FormatDateTime("ddddd", P.NextDateTime)) && Has(Grid, FormatDateTime("tt", P.NextDateTime)))
      << Grid << " / " << FormatDateTime("c", P.NextDateTime);
  EXPECT_TRUE(guitest::WaitFor([&] { return W.MultiCom && W.MultiCom->MultiPipeClient.Connected(); }, 10000));
  SaveGrab(&W, "scheduler-page-program");
}

TEST_F(SchedulerProgramTest, TheForegroundChoiceJoinsTheMessageChannelsAndTheIdleTimerRejoinsASilentChannel) {
  TFSyncMain& W = OnPage();
  // The server end, as the scheduler program holds it.
  TQuietScheduler ServerHost;
  TdmMultiCom Server(&ServerHost);
  ASSERT_TRUE(Server.StartAsServer());
  W.IdleTimer1->stop();
  EXPECT_FALSE(W.MultiCom);
  Choose(W, 1);
  ASSERT_TRUE(W.MultiCom);
  // The page's own pass (its display timer, armed when the tab showed)
  // joins the channels as well: it must have run before the window is made
  // to leave, or it would join again at once.
  ASSERT_TRUE(guitest::WaitFor([&] {
    return Server.Subscribers.size() == 1 && W.MultiCom->LastMessageTime != 0 && !W.TimerUpdateLists;
  }));
  EXPECT_TRUE(W.MultiCom->IsForwardingClient);

  TDateTime Now = W.MultiCom->LastJoinTime;
  SetScheduleClock([&] { return Now; });
  struct ResetClock {
    ~ResetClock() { SetScheduleClock(nullptr); }
  } Guard;
  constexpr TDateTime Second = 1.0 / 86400;
  // A message half a minute ago: the channel stays.
  W.MultiCom->LastMessageTime = Now - 30 * Second;
  Now += 1.5 * Second;
  W.IdleTimer1Timer();
  EXPECT_TRUE(W.MultiCom->MultiPipeClient.Connected());
  // Silent for over a minute: 1 to 2 s after the join the window leaves,
  // 2 to 5 s after it, it subscribes again.
  W.MultiCom->LastMessageTime = Now - 61 * Second;
  W.IdleTimer1Timer();
  EXPECT_FALSE(W.MultiCom->MultiPipeClient.Connected());
  ASSERT_TRUE(guitest::WaitFor([&] { return Server.Subscribers.empty(); }));
  Now += 2 * Second;
  W.IdleTimer1Timer();
  EXPECT_TRUE(W.MultiCom->IsForwardingClient);
  EXPECT_TRUE(guitest::WaitFor([&] { return Server.Subscribers.size() == 1; }));
}

TEST_F(SchedulerProgramTest, AProfileTheSchedulerProgramRunsIsRefusedByTheRunCommandAndThePreviewsStart) {
  TFSyncMain& W = OnPage([&] { Store("Docs", false); });
  struct ResetRecord {
    ~ResetRecord() {
      ::SchedulerRecord().ProfileRunning = false;
      ::SchedulerRecord().RunningProfile.clear();
    }
  } Guard;
  W.ConnectedToScheduler = true;
  ::SchedulerRecord().ProfileRunning = true;
  ::SchedulerRecord().RunningProfile = "Docs";
  const std::string Refusal = "The timer is currently running this profile.";
  EXPECT_FALSE(W.SchedulerExecutesProfile(u"Other"));
  EXPECT_TRUE(Presenter.Messages.empty());
  EXPECT_TRUE(W.SchedulerExecutesProfile(u"Docs"));
  EXPECT_EQ(Presenter.Messages, std::vector<std::string>{Refusal});

  W.LoadProfileIntoEditor(u"Docs");
  bool Stop = false;
  EXPECT_FALSE(W.RunEditedProfile(true, false, false, false, Stop, false, false));
  EXPECT_EQ(W.LastRunResultText, Refusal);
  EXPECT_FALSE(fs::exists(Temp.Sub("right/Docs/a.txt")));
  // Once the scheduler program reports no run, the same command copies.
  ::SchedulerRecord().ProfileRunning = false;
  (void)W.RunEditedProfile(true, false, false, false, Stop, false, false);
  EXPECT_EQ(testsupport::ReadFile(Temp.Sub("right/Docs/a.txt")), "alpha\n");
}

TEST_F(SchedulerProgramTest, TheServicePanelOnlyShowsThatItIsWorking) {
  TFSyncMain& W = OnPage();
  EXPECT_TRUE(W.gbServiceControlPanel->isHidden());
  W.SetSchedulerPageMode(false, true);
  EXPECT_FALSE(W.gbServiceControlPanel->isHidden());
  EXPECT_TRUE(W.gbSchedProfiles->isHidden());
  for (QPushButton* B : {W.btStart, W.btStop, W.btInstall, W.btUnInstall}) {
    EXPECT_FALSE(B->isEnabled()) << B->objectName().toStdString();
    W.lbServiceStatus->clear();
    B->setEnabled(true);
    B->click();
    EXPECT_EQ(Text(W.lbServiceStatus), "Processing ") << B->objectName().toStdString();
  }
  W.SetSchedulerPageMode(false, false);
  EXPECT_TRUE(W.gbServiceControlPanel->isHidden());
  EXPECT_FALSE(W.gbSchedProfiles->isHidden());
}

TEST_F(SchedulerProgramTest, ReportsOfFinishedRunsReachTheEditorAndServiceErrorsMailOncePerHalfHour) {
  TFSyncMain& W = OnPage([&] { Store("Later", true); });
  std::vector<std::string> Mails;
  W.SendServiceProblemMail = [&](const std::string& T) { Mails.push_back(T); };
  W.cbScheduler->setCurrentIndex(0);
  W.CurrentProfileName = u"Later";
  TFJob& Job = W.FJob();
  Job.lbLastSuccess->setText(QStringLiteral("unchanged"));

  // A finished run of the profile the editor shows; the same success time
  // leaves the success line alone.
  TSchedulerPipeRecord R;
  R.Status = 6;
  R.RunningProfile = "Later";
  R.ResultText = "3 copied";
  R.LastRun = R.LastSuccess = 46000.5;
  W.ShowSchedulerRecord(R);
  EXPECT_TRUE(Has(Text(Job.lbLastRun), "Last Run: ")) << Text(Job.lbLastRun);
  EXPECT_EQ(Text(Job.lbLastRunResult), "3 copied");
  EXPECT_EQ(Text(Job.lbLastSuccess), "unchanged");
  // Another profile's run, or a date before 9 May 2003, changes nothing.
  for (auto [Name, When] : {std::pair<const char*, double>{"Other", 46001.0}, {"Later", 37000.0}}) {
    Job.lbLastRunResult->setText(QStringLiteral("kept"));
    R.RunningProfile = Name;
    R.LastRun = When;
    R.ResultText = "other";
    W.Scheduler->ForgetLastStatus();
    W.ShowSchedulerRecord(R);
    EXPECT_EQ(Text(Job.lbLastRunResult), "kept") << Name;
  }

  // A service error sets the prefix; a second within 30 minutes sends no mail.
  for (const char* Message : {"disk gone", "still gone"}) {
    TSchedulerPipeRecord E;
    E.Status = 10;
    E.StatusMessage = Message;
    W.ShowSchedulerRecord(E);
    EXPECT_EQ(Text(W.lbStatus), std::string("SERVICE ERROR: ") + Message + " ");
  }
  EXPECT_EQ(Mails, std::vector<std::string>{"disk gone"});
}

TEST_F(SchedulerProgramTest, ShowOnlyScheduledProfilesOffListsTheOtherProfilesToo) {
  TFSyncMain& W = OnPage([&] {
    Store("Later", true);
    Store("Plain", false);
  });
  ShowForeground(W);  // the window's own scheduler lists the profiles it schedules
  ASSERT_TRUE(guitest::WaitFor([&] { return W.grdProfilesUTF8->RowCount() == 2; }));
  EXPECT_TRUE(W.cbOnlyScheduledProfiles->isChecked());
  W.cbOnlyScheduledProfiles->trigger();
  ASSERT_EQ(W.grdProfilesUTF8->RowCount(), 3);
  EXPECT_EQ(W.grdProfilesUTF8->Cell(1, 1), "Later");
  EXPECT_EQ(W.grdProfilesUTF8->Cell(1, 2), "Plain");
  EXPECT_EQ(W.grdProfilesUTF8->Cell(0, 2), "");
  // The unscheduled row is shown only: the scheduler's table does not hold it.
  EXPECT_EQ(W.Scheduler->IndexOfProfile("Plain"), -1);
  W.cbOnlyScheduledProfiles->trigger();
  EXPECT_EQ(W.grdProfilesUTF8->RowCount(), 2);
}

}  // namespace
