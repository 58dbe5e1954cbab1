// The shutdown question after runs: Yes or the end of the countdown records
// LastShutdownHandled in the registry emulation and asks the system once to
// power off; No writes nothing; a second request while the question shows
// is dropped; questions that answer themselves are switched off for it and
// on again afterwards; "Shutdown Computer When Done" asks after an
// unattended run of the checked profiles.
#include <gtest/gtest.h>

#include <QAction>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NxFormatSettings.h"
#include "foundation/NxUtils_settings.h"
#include "gui/Decision.h"
#include "foundation/UserIO.h"
#include "gui/main/SyncMain.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/main/MainWindowFixture.h"
#include "tests/support/TestSupport.h"

namespace {

// The main window whose power-off requests are counted instead of sent.
class TPowerCountingMain : public TFSyncMain {
 public:
  int PowerOffs = 0;
  std::string Refusal;  // not empty: the request is refused with it
  bool RequestPowerOff(std::string& Reason) override {
    ++PowerOffs;
    Reason = Refusal;
    return Refusal.empty();
  }
};

class ShutdownQuestionTest : public MainWindowFixture {
 protected:
  void TearDown() override {
    Main.reset();
    DialogTickMs = SavedTick;
    AutoAnswerQuestions = false;
    MainWindowFixture::TearDown();
  }
  TPowerCountingMain& MakeMain() {
    Main.reset();
    SetCommandLineArgs({"/opt/corvelle/bin/CorvelleSynchronizer", "/INI=" + Cfg()});
    Main = std::make_unique<TPowerCountingMain>();
    Main->OpenINIFile(false);
    Main->RunSeam = [this](tProfile&, bool Unattended, bool, bool, bool, int32_t) {
      RunsUnattended.push_back(Unattended);
      return true;
    };
    return *Main;
  }
  // Answers the next question (Yes, No) and counts it; a nested request
  // made while it shows must not ask again.
  void Answer(bool Yes, TPowerCountingMain& W) {
    guitest::WhenModalShown([this, Yes, &W](QWidget* Modal) {
      auto* Ask = qobject_cast<TFDecision*>(Modal);
      ASSERT_NE(Ask, nullptr);
      ++Asked;
      Text = Ask->Label1->text().toStdString();
      W.AskLogOffOrShutdown();  // dropped: the question is already open
      QTest::mouseClick(Yes ? Ask->btJa : Ask->btNein, Qt::LeftButton);
    });
  }
  static std::string Recorded() { return ReadSettingsString("LastShutdownHandled", RegistrySection); }

  std::unique_ptr<TPowerCountingMain> Main;
  int32_t SavedTick = DialogTickMs.load();
  int Asked = 0;
  std::string Text;
  std::vector<bool> RunsUnattended;
};

TEST_F(ShutdownQuestionTest, YesOrTheCountdownRecordsAndPowersOffNoDoesNothing) {
  struct Case {
    const char* What;
    int Answer;  // 1 yes, 0 no, -1 none (the countdown ends)
    bool WantRecorded;
    int WantPowerOffs, WantAsked;
  };
  for (const Case& C : std::vector<Case>{
           {"No", 0, false, 0, 1}, {"Yes", 1, true, 1, 1}, {"countdown", -1, true, 1, 0}}) {
    SCOPED_TRACE(C.What);
    TPowerCountingMain& W = MakeMain();
    WriteSettingsText("LastShutdownHandled", "", RegistrySection);
    // Thirty seconds to answer; the countdown case lets them pass at once.
    DialogTickMs = C.Answer < 0 ? 1 : SavedTick;
    W.ShutdownWaitSecs = 30;
    Asked = 0;
    if (C.Answer >= 0) Answer(C.Answer == 1, W);
    AutoAnswerQuestions = true;  // an unattended run: asked all the same
    const TDateTime From = NowLocal();
    W.AskLogOffOrShutdown();
    const TDateTime To = NowLocal();
    EXPECT_TRUE(AutoAnswerQuestions.load());  // and unattended again afterwards
    AutoAnswerQuestions = false;
    EXPECT_FALSE(W.ShutdownQuestionActive);
    EXPECT_EQ(Asked, C.WantAsked);
    EXPECT_EQ(W.PowerOffs, C.WantPowerOffs);
    EXPECT_EQ(W.CloseAppNow, C.WantRecorded);
    if (C.WantRecorded) {
      const double At = std::stod(Recorded());
      EXPECT_GE(At, From - 1.0 / 86400);
      EXPECT_LE(At, To + 1.0 / 86400);
    } else {
      EXPECT_EQ(Recorded(), "");
    }
  }
  EXPECT_EQ(Text,
            "This computer is about to shut down and turn off!!\n\nTo shut down now, click Yes.\n"
            "To cancel shutting down, click No.\n\nProceed with shutdown?");
}

TEST_F(ShutdownQuestionTest, ARefusedPowerOffIsReported) {
  DialogTickMs = 1;
  TPowerCountingMain& W = MakeMain();
  W.ShutdownWaitSecs = 1;
  W.Refusal = "Access denied";
  RecordingPresenter Presenter{true};
  SetUserPresenter(&Presenter);
  W.AskLogOffOrShutdown();  // the countdown takes Yes
  SetUserPresenter(nullptr);
  EXPECT_EQ(W.PowerOffs, 1);
  EXPECT_EQ(Presenter.Messages, std::vector<std::string>{"The computer could not be shut down: Access denied"});
}

TEST_F(ShutdownQuestionTest, ShutdownWhenDoneAsksAfterAnUnattendedRunOfCheckedProfiles) {
  TPowerCountingMain& W = MakeMain();
  W.ShutdownWaitSecs = 30;
  W.ProfileNames = {u"Docs"};
  W.clbMultiple = new QTreeWidget(&W);
  auto* Row = new QTreeWidgetItem(W.clbMultiple);
  Row->setText(0, QStringLiteral("Docs"));
  Row->setData(0, Qt::UserRole, 0);
  Row->setFlags(Row->flags() | Qt::ItemIsUserCheckable);
  Row->setCheckState(0, Qt::Checked);
  {
    tProfile P(nullptr, u"Docs");
    P.LeftPath = Utf8ToWide(Temp.Sub("l/"));
    P.RightPath = Utf8ToWide(Temp.Sub("r/"));
    P.LeftToRight = true;
    P.SaveToReg();
  }
  W.findChild<QAction*>(QStringLiteral("cbShutDown"))->setChecked(true);
  W.findChild<QAction*>(QStringLiteral("cbRunNowUnattended"))->setChecked(true);
  Answer(false, W);
  W.findChild<QAction*>(QStringLiteral("acRunCheckedProfiles"))->trigger();
  EXPECT_EQ(RunsUnattended, std::vector<bool>{true});
  EXPECT_EQ(Asked, 1);
  EXPECT_EQ(W.PowerOffs, 0);
  // Attended, nothing is asked.
  W.findChild<QAction*>(QStringLiteral("cbRunNowUnattended"))->setChecked(false);
  W.findChild<QAction*>(QStringLiteral("acRunCheckedProfiles"))->trigger();
  EXPECT_EQ(RunsUnattended.size(), 2u);
  EXPECT_EQ(Asked, 1);
}

TEST_F(ShutdownQuestionTest, ARunThatAsksForTheShutDownGetsTheQuestionAtTheSecondTickOfTheRetryTimer) {
  TPowerCountingMain& W = MakeMain();
  W.ShutdownWaitSecs = 30;
  W.ExternalSchedulerCheckTimer->stop();
  W.PendingLogoffTicks = 2;
  W.ExternalSchedulerCheckTimerTimer();
  EXPECT_EQ(W.PendingLogoffTicks, 1);
  EXPECT_EQ(Asked, 0);
  EXPECT_TRUE(W.ExternalSchedulerCheckTimer->isActive());
  Answer(false, W);
  W.ExternalSchedulerCheckTimerTimer();
  EXPECT_EQ(Asked, 1);
  EXPECT_EQ(W.PendingLogoffTicks, 0);
  EXPECT_FALSE(W.ExternalSchedulerCheckTimer->isActive());
  EXPECT_EQ(W.PowerOffs, 0);
}

TEST_F(ShutdownQuestionTest, TheProfilesShutDownSwitchOfTheWayItRunsDecidesAndYesPowersOff) {
  struct Case {
    const char* What;
    bool Scheduled, ViaScheduler, WhenUnattended, Asks;
  };
  for (const Case& C : std::vector<Case>{{"scheduled, scheduler switch", true, true, false, true},
                                         {"scheduled, manual switch only", true, false, true, false},
                                         {"manual unattended", false, false, true, true},
                                         {"manual, scheduler switch only", false, true, false, false}}) {
    SCOPED_TRACE(C.What);
    TPowerCountingMain& W = MakeMain();
    W.ShutdownWaitSecs = 30;
    Asked = 0;
    const std::string L = Temp.Sub("l/"), R = Temp.Sub("r/");
    std::filesystem::create_directories(L);
    std::filesystem::create_directories(R);
    testsupport::WriteFile(L + "a.txt", "alpha\n");
    std::filesystem::remove(R + "a.txt");
    tProfile P(&W, u"Docs");
    P.LeftPath = Utf8ToWide(L);
    P.RightPath = Utf8ToWide(R);
    P.LeftToRight = true;
    P.ShutDownWhenRunViaScheduler = C.ViaScheduler;
    P.ShutDownWhenRunUnattended = C.WhenUnattended;
    P.SaveToReg();
    if (C.Asks) Answer(true, W);
    (void)P.Run(true, C.Scheduled, false, false, 1);
    EXPECT_EQ(testsupport::ReadFile(R + "a.txt"), "alpha\n");
    EXPECT_EQ(W.PendingLogoffTicks > 0, C.Asks);
    if (C.Asks) {
      EXPECT_TRUE(guitest::WaitFor([&] { return W.PowerOffs == 1; }, 30000));
      EXPECT_EQ(Asked, 1);
      EXPECT_EQ(W.PendingLogoffTicks, 0);
    } else {
      QTest::qWait(2500);
      EXPECT_EQ(Asked, 0);
      EXPECT_EQ(W.PowerOffs, 0);
    }
  }
}

}  // namespace
