// The progress window's commands: Cancel asks (no lets the run go on, yes
// stops it), Skip stops unasked, Pause holds until Continue, a cancel or the
// window's end, and the close box asks as Cancel does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <string>
#include <vector>

#include "gui/CopyingStatus.h"
#include "gui/Decision.h"
#include "tests/gui/GuiTestSupport.h"

namespace {

// Answers the next question with Yes or No; Asked counts the questions.
void AnswerNext(bool Yes, int& Asked) {
  guitest::WhenModalShown([Yes, &Asked](QWidget* Modal) {
    auto* Ask = qobject_cast<TFDecision*>(Modal);
    ASSERT_NE(Ask, nullptr);
    ++Asked;
    QTest::mouseClick(Yes ? Ask->btJa : Ask->btNein, Qt::LeftButton);
  });
}

TEST(CopyingStatusCommands, CancelAsksAndSkipDoesNot) {
  struct Case {
    const char* Caption;
    bool AnswerYes;
    int WantFlag, WantStops, WantAsked;
  };
  for (const Case& C : std::vector<Case>{
           {"Cancel", false, 0, 0, 1},  // no: the run goes on
           {"Cancel", true, -1, 1, 1},  // yes: stopped and its copiers woken
           {"Skip", false, -1, 1, 0},   // the phase is skipped without a question
       }) {
    SCOPED_TRACE(std::string(C.Caption) + (C.AnswerYes ? " yes" : " no"));
    TFCopyingStatus W;
    int Stops = 0, Asked = 0;
    W.StopRun = [&] { ++Stops; };
    W.btCancel->setText(QString::fromLatin1(C.Caption));
    W.show();
    if (C.WantAsked > 0) AnswerNext(C.AnswerYes, Asked);
    AutoAnswerQuestions = true;  // the window asks all the same
    QTest::mouseClick(W.btCancel, Qt::LeftButton);
    EXPECT_TRUE(AutoAnswerQuestions.load());  // and restores the switch
    AutoAnswerQuestions = false;
    EXPECT_EQ(W.CancelFlag.load(), C.WantFlag);
    EXPECT_EQ(Stops, C.WantStops);
    EXPECT_EQ(Asked, C.WantAsked);
  }
}

TEST(CopyingStatusCommands, PauseHoldsUntilContinueOrCancel) {
  TFCopyingStatus W;
  int Stops = 0, Asked = 0;
  W.StopRun = [&] { ++Stops; };
  W.show();
  // Continue ends the pause.
  QTimer::singleShot(50, &W, [&] {
    EXPECT_EQ(W.Paused.load(), -1);
    EXPECT_EQ(W.btPause->text(), "Continue");
    QTest::mouseClick(W.btPause, Qt::LeftButton);
  });
  QTest::mouseClick(W.btPause, Qt::LeftButton);  // returns when the pause ends
  EXPECT_EQ(W.Paused.load(), 0);
  EXPECT_EQ(W.btPause->text(), "Pause");
  EXPECT_EQ(W.CancelFlag.load(), 0);

  // Cancel during a pause ends both.
  QTimer::singleShot(50, &W, [&] {
    AnswerNext(true, Asked);
    QTest::mouseClick(W.btCancel, Qt::LeftButton);
  });
  QTest::mouseClick(W.btPause, Qt::LeftButton);
  EXPECT_EQ(Asked, 1);
  EXPECT_EQ(W.Paused.load(), 0);
  EXPECT_EQ(W.CancelFlag.load(), -1);
  EXPECT_EQ(Stops, 1);
}

TEST(CopyingStatusCommands, APauseEndsWithTheWindow) {
  QPointer<TFCopyingStatus> W = new TFCopyingStatus;
  W->show();
  QTimer::singleShot(50, qApp, [&] { delete W.data(); });
  W->btPauseClick();  // must return, not touch the freed window
  EXPECT_TRUE(W.isNull());
}

TEST(CopyingStatusCommands, TheCloseBoxAsks) {
  TFCopyingStatus W;
  int Stops = 0, Asked = 0;
  W.StopRun = [&] { ++Stops; };
  W.show();
  AnswerNext(false, Asked);
  W.close();
  EXPECT_TRUE(W.isVisible());  // no keeps the window and the run
  EXPECT_EQ(W.CancelFlag.load(), 0);
  AnswerNext(true, Asked);
  W.close();
  EXPECT_FALSE(W.isVisible());
  EXPECT_EQ(W.CancelFlag.load(), -1);
  EXPECT_EQ(Stops, 1);
  EXPECT_EQ(Asked, 2);
  EXPECT_EQ(W.windowTitle(), "Synchronization Progress");
}

// "Run as root...": the run stops only when the restart goes ahead; without
// a main window to ask nothing happens.
TEST(CopyingStatusCommands, RunAsRootStopsTheRunOnlyWhenTheRestartGoesAhead) {
  struct Case {
    const char* What;
    int Restart;  // -1 no hook, else what the hook answers
    int WantFlag, WantStops, WantAsked;
  };
  for (const Case& C :
       std::vector<Case>{{"refused", 0, 0, 0, 1}, {"restarting", 1, -1, 1, 1}, {"no host", -1, 0, 0, 0}}) {
    SCOPED_TRACE(C.What);
    TFCopyingStatus W;
    int Stops = 0, Asked = 0;
    W.StopRun = [&] { ++Stops; };
    if (C.Restart >= 0)
      W.RestartAsRoot = [&] {
        ++Asked;
        return C.Restart == 1;
      };
    W.show();
    W.btRunAsRoot->show();
    QTest::mouseClick(W.btRunAsRoot, Qt::LeftButton);
    EXPECT_EQ(W.CancelFlag.load(), C.WantFlag);
    EXPECT_EQ(Stops, C.WantStops);
    EXPECT_EQ(Asked, C.WantAsked);
  }
}

// The speed-limit box switches the run's limit while the window shows;
// the host's own setting of the box and a hidden window change nothing.
TEST(CopyingStatusCommands, TheSpeedLimitBoxSwitchesTheRunsLimitWhileShown) {
  TFCopyingStatus W;
  std::vector<bool> Switched;
  W.SpeedLimitSwitched = [&](bool On) { Switched.push_back(On); };
  EXPECT_EQ(W.cbSpeedLimit->text(), "Obey Speed Limit (1 MB/sec)");
  W.SetChecked(TStatusControl::cbSpeedLimit, true);  // the host, before showing
  EXPECT_TRUE(W.cbSpeedLimit->isChecked());
  W.show();
  W.SetChecked(TStatusControl::cbSpeedLimit, true);
  QTest::mouseClick(W.cbSpeedLimit, Qt::LeftButton);  // unticked by the user
  QTest::mouseClick(W.cbSpeedLimit, Qt::LeftButton);  // and ticked again
  EXPECT_EQ(Switched, (std::vector<bool>{false, true}));
  W.hide();
  W.cbSpeedLimit->setChecked(false);
  EXPECT_EQ(Switched.size(), 2u);  // no effect once the window is hidden
}

}  // namespace

namespace {

// The error line, shortened step by step until it fits (here: a number of
// characters, bold counting two more).
TEST(CopyingStatusErrorLine, ShortenedStepByStep) {
  struct Case {
    const char* In;
    int Fit;
    const char* Want;
    bool WantBold;
  };
  const char* Long = "Errors with 2 File(s). Last message: Access denied";
  for (const Case& C : std::vector<Case>{
           {"Short\r\nline", 40, "Shortline", true},
           {Long, 51, Long, false},  // only the weight goes
           {"Errors with 2 File(s). Last Message: Access denied", 46,
            "Errors with 2 File(s). Last Msg: Access denied", false},
           {Long, 40, "2  Errors. Last msg: Access denied", false},  // " Errors" as it stands
           {Long, 20, "2  Errors. Last m...", false},
       }) {
    SCOPED_TRACE(C.In);
    bool Bold = false;
    const auto Fits = [&](const QString& T, bool B) { return T.size() + (B ? 2 : 0) <= C.Fit; };
    EXPECT_EQ(ShortenErrorLine(QString::fromUtf8(C.In), Fits, Bold).toStdString(), C.Want);
    EXPECT_EQ(Bold, C.WantBold);
  }
}

}  // namespace
