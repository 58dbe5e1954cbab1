// The results window's own work: the line of ZIP packages still waiting at
// the destination, and the notification e-mail it sends after a 3-second
// countdown unless the user cancels it. The timers' seconds are driven by
// calling their tick methods.
#include <gtest/gtest.h>

#include <QTest>

#include <stdexcept>
#include <string>

#include "gui/CopyingStatus.h"
#include "tests/gui/GuiTestSupport.h"

namespace {

std::string Text(const QLabel* Label) { return Label->text().toStdString(); }

TEST(CopyingResult, PendingPackagesLineFollowsTheCount) {
  struct Case {
    int32_t Count;
    bool Shown;
    const char* Line;
  };
  for (const Case& C : {Case{0, false, ""}, Case{1, true, "One ZIP package not unpacked yet"},
                        Case{2, true, "2  ZIP packages not unpacked yet"}}) {
    SCOPED_TRACE(C.Count);
    TFCopyingResult W;
    W.SetPendingPackageCounter([&] { return C.Count; });
    W.UpdatePendingPackages();
    EXPECT_EQ(!W.lbUnpacked->isHidden(), C.Shown);
    if (C.Shown) {
      EXPECT_EQ(Text(W.lbUnpacked), C.Line);
    }
  }
  // Without a counter (a run that sent no packages) the line stays hidden.
  TFCopyingResult None;
  None.UpdatePendingPackages();
  EXPECT_TRUE(None.lbUnpacked->isHidden());
}

TEST(CopyingResult, ShownWindowRecountsEverySecondUntilNoPackageWaits) {
  TFCopyingResult W;
  int32_t Pending = 2;
  int Asked = 0;
  W.SetPendingPackageCounter([&] {
    ++Asked;
    return Pending;
  });
  bool Running = false;
  std::string Line;
  guitest::WhenModalShown([&](QWidget*) {
    Running = W.Timer1->isActive();
    Pending = 1;
    W.Timer1Tick();
    Line = Text(W.lbUnpacked);
    Pending = 0;
    W.Timer1Tick();
    EXPECT_TRUE(W.lbUnpacked->isHidden());
    EXPECT_FALSE(W.Timer1->isActive());
    W.Timer1Tick();  // a stray second asks no more
    QTest::mouseClick(W.btOK, Qt::LeftButton);
  });
  W.ShowModal();
  EXPECT_TRUE(Running);
  EXPECT_EQ(Line, "One ZIP package not unpacked yet");
  EXPECT_EQ(Asked, 3);
}

TEST(CopyingResult, EmailLeavesAfterThreeSecondsOnce) {
  TFCopyingResult W;
  int Sent = 0, Canceled = 0;
  W.StartEmailCountdown([&] { ++Sent; }, [&] { ++Canceled; });
  EXPECT_TRUE(W.EmailTimer->isActive());
  EXPECT_TRUE(W.EmailPending());
  EXPECT_EQ(Text(W.lbEmail), "Sending email in 3s");
  EXPECT_EQ(W.btOK->text().toStdString(), "Cancel");
  W.EmailTimerTick();
  EXPECT_EQ(Text(W.lbEmail), "Sending email in 2s");
  W.EmailTimerTick();
  EXPECT_EQ(Text(W.lbEmail), "Sending email in 1s");
  EXPECT_EQ(Sent, 0);
  W.EmailTimerTick();
  EXPECT_EQ(Sent, 1);
  EXPECT_FALSE(W.EmailTimer->isActive());
  EXPECT_TRUE(W.lbEmail->isHidden());
  EXPECT_TRUE(W.ProgressBar1->isHidden());
  EXPECT_FALSE(W.EmailPending());
  EXPECT_EQ(W.btOK->text().toStdString(), "OK");
  W.EmailTimerTick();  // a late second sends nothing more
  EXPECT_EQ(Sent, 1);
  EXPECT_EQ(Canceled, 0);
}

TEST(CopyingResult, CancelDuringTheCountdownSendsNothingAndKeepsTheWindow) {
  TFCopyingResult W;
  int Sent = 0, Canceled = 0;
  bool StillOpen = false, StillOpenAfterEscape = false;
  std::string Caption;
  guitest::WhenModalShown([&](QWidget*) {
    W.EmailTimerTick();
    QTest::mouseClick(W.btOK, Qt::LeftButton);  // reads "Cancel"
    StillOpen = W.isVisible();
    Caption = W.btOK->text().toStdString();
    for (int I = 0; I < 5; ++I) W.EmailTimerTick();
    QTest::keyClick(&W, Qt::Key_Escape);  // no e-mail pending: Escape closes
    StillOpenAfterEscape = W.isVisible();
    if (StillOpenAfterEscape) W.accept();
  });
  W.StartEmailCountdown([&] { ++Sent; }, [&] { ++Canceled; });
  W.ShowModal();
  EXPECT_TRUE(StillOpen);
  EXPECT_EQ(Caption, "OK");
  EXPECT_FALSE(StillOpenAfterEscape);
  EXPECT_EQ(Sent, 0);
  EXPECT_EQ(Canceled, 1);
  EXPECT_TRUE(W.lbEmail->isHidden());
  EXPECT_FALSE(W.EmailTimer->isActive());
}

TEST(CopyingResult, EscapeOrClosingDuringTheCountdownCancelsTheEmail) {
  TFCopyingResult W;
  int Sent = 0, Canceled = 0;
  W.StartEmailCountdown([&] { ++Sent; }, [&] { ++Canceled; });
  QTest::keyClick(&W, Qt::Key_Escape);
  for (int I = 0; I < 4; ++I) W.EmailTimerTick();
  EXPECT_EQ(Sent, 0);
  EXPECT_EQ(Canceled, 1);
  // The program closing the window mid-countdown cancels the e-mail too.
  W.StartEmailCountdown([&] { ++Sent; }, [&] { ++Canceled; });
  W.reject();
  for (int I = 0; I < 4; ++I) W.EmailTimerTick();
  EXPECT_EQ(Sent, 0);
  EXPECT_EQ(Canceled, 2);
  EXPECT_FALSE(W.EmailPending());
}

TEST(CopyingResult, FailingEmailShowsAsTheLastMessage) {
  TFCopyingResult W;
  W.StartEmailCountdown([] { throw std::runtime_error("SMTP server refused the sender"); }, [] {});
  for (int I = 0; I < 3; ++I) W.EmailTimerTick();
  EXPECT_EQ(Text(W.lbLastError), "Last message: SMTP server refused the sender");
  EXPECT_FALSE(W.EmailPending());
  EXPECT_EQ(W.btOK->text().toStdString(), "OK");
}

}  // namespace
