// The results window's own work: the outcome line and the error lines made
// from the finished run, the line of ZIP packages still waiting at the
// destination, and the notification e-mail it sends after a 3-second
// countdown unless the user cancels it; and the colour blend. The timers' seconds are driven by
// calling their tick methods.
#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/profile/SyncResults.h"
#include "foundation/NxTranslate.h"
#include "gui/CopyingStatus.h"
#include "gui/LogViewer.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/FakeXdgOpen.h"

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

// The outcome line in the order its sources take over: the cancel flag,
// FAILED, a result with a problem (in red), the error memo, ZIP errors, the
// error count, the last status; a last message always means errors.
TEST(CopyingResult, OutcomeLineFollowsTheRun) {
  const std::string Cancel = "     " + WideToUtf8(txtOperationCanceled());
  const std::string Errors = "     Synchronization completed with errors.";
  struct Case {
    const char* Name;
    std::function<void(TResultOutcome&)> Set;
    const char* MemoLine;   // nullptr: the memo stays empty
    const char* LastError;  // nullptr: none
    std::string Want;
    bool Red;
    const char* WantErrors;  // nullptr: lbErrors hidden
  };
  const std::vector<Case> Cases = {
      {"success", [](TResultOutcome&) {}, nullptr, nullptr, "     Synchronization has completed successfully.", false,
       nullptr},
      {"cancel flag", [](TResultOutcome& O) { O.Canceled = true; }, nullptr, nullptr, Cancel, false, nullptr},
      {"failed", [](TResultOutcome& O) { O.Failed = true; }, nullptr, nullptr, "     FAILED", false, nullptr},
      {"incomplete result", [](TResultOutcome& O) { O.ResultText = u"INCOMPLETE: 4 copied (10.0 kB) of 10"; },
       nullptr, nullptr, "     INCOMPLETE: 4 copied (10.0 kB) of 10", true, nullptr},
      {"memo lines", [](TResultOutcome&) {}, "/l/a.txt: access denied", nullptr, Errors, false, ""},
      {"memo lines of a cancelled run", [](TResultOutcome& O) { O.CountsAsCancelled = true; }, "/l/a.txt", nullptr,
       Cancel, false, ""},
      {"zip creating and copying",
       [](TResultOutcome& O) {
         O.ZipCreateFailed = O.ZipCopyFailed = true;
         O.Errors = 1;
       },
       nullptr, nullptr, Errors, false,
       "Error creating ZIP package(s) and copying to destination. Operation may be incomplete!"},
      {"zip copying", [](TResultOutcome& O) { O.ZipCopyFailed = true; }, nullptr, nullptr,
       "     Synchronization has completed successfully.", false,
       "Error copying ZIP package(s) to destination. Operation incomplete!"},
      {"last status", [](TResultOutcome& O) { O.LastStatus = u"Nothing to be done"; }, nullptr, nullptr,
       "     Nothing to be done", false, nullptr},
      {"last status that was a cancel", [](TResultOutcome& O) { O.LastStatus = txtOperationCanceled(); }, nullptr,
       nullptr, "     Synchronization has completed successfully.", false, nullptr},
      {"a last message", [](TResultOutcome&) {}, nullptr, "Last message: Error sending email: refused", Errors, false,
       nullptr},
  };
  TFCopyingResult W;  // one window for every run, as in the program
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    W.ClearRichEdit();
    W.SetLabel("lbLastError", C.LastError == nullptr ? WideString() : Utf8ToWide(C.LastError));
    if (C.MemoLine != nullptr) W.AddRichEditLine(Utf8ToWide(C.MemoLine));
    TResultOutcome O;
    C.Set(O);
    W.SetOutcome(O);
    W.ApplyOutcome();
    EXPECT_EQ(Text(W.Label3), C.Want);
    EXPECT_EQ(W.Label3->palette().color(QPalette::WindowText) == Qt::red, C.Red);
    EXPECT_EQ(W.RichEdit1->isHidden(), C.MemoLine == nullptr);
    EXPECT_EQ(W.lbErrors->isHidden(), C.WantErrors == nullptr);
    if (C.WantErrors != nullptr && C.MemoLine == nullptr) {
      EXPECT_EQ(Text(W.lbErrors), C.WantErrors);
    }
    EXPECT_FALSE(W.btViewLog->isEnabled());
  }
}

// The headline and the run's one-line result (the text its log is named
// after) agree: a conflict left for the user, a failed deletion or a
// deletion the rules kept is the headline, whatever the last status said;
// success only when the result names nothing of the kind.
TEST(CopyingResult, TheHeadlineIsTheResultTheLogIsNamedAfter) {
  const std::string Success = "     Synchronization has completed successfully.";
  struct Case {
    const char* Name;
    std::function<void(tSyncResults&)> Set;
    bool Headline;  // the result is the headline (else the success line)
    bool Red;
  };
  const std::vector<Case> Cases = {
      {"all done",
       [](tSyncResults& R) {
         R.PlannedToRight = R.CopiedToRight = 3;
         R.BytesCopiedToRight = 30;
       },
       false, false},
      {"conflicts resolved by the newer side",
       [](tSyncResults& R) {
         R.PlannedToLeft = R.CopiedToLeft = 1;
         R.Conflicts = 1;
       },
       false, false},
      {"a conflict left unresolved",
       [](tSyncResults& R) {
         R.PlannedToRight = R.CopiedToRight = 1;
         R.Conflicts = 2;
         R.ConflictsUnresolved = 1;
       },
       true, true},
      {"a deletion that failed",
       [](tSyncResults& R) {
         R.DeletedOnRight = 1;
         R.DeletionsFailed = 1;
       },
       true, true},
      {"a deletion not carried", [](tSyncResults& R) { R.DeletionsNotCarried = 1; }, true, false},
  };
  TFCopyingResult W;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    tSyncResults R;
    C.Set(R);
    TResultOutcome O;
    R.GetSummaryText(O.ResultText, false);
    if (C.Headline) O.LastStatus = u"Nothing to be done";  // a status left from the preparation
    W.ClearRichEdit();
    W.SetLabel("lbLastError", WideString());
    W.SetOutcome(O);
    W.ApplyOutcome();
    EXPECT_EQ(Text(W.Label3), C.Headline ? "     " + WideToUtf8(O.ResultText) : Success) << WideToUtf8(O.ResultText);
    EXPECT_EQ(W.Label3->palette().color(QPalette::WindowText) == Qt::red, C.Red);
  }
}

TEST(CopyingResult, VerifyingCaptionsErrorLineAndViewLog) {
  testsupport::ScopedTempDir Temp;
  const std::string Log = Temp.Sub("Docs.log");
  testsupport::WriteFile(Log, "run log\n");
  TFCopyingResult W;
  W.SetLabel("lbAddedR", u"3 (1.0 kB)");
  TResultOutcome O;
  O.Verifying = true;
  O.LogFile = Log;
  W.SetOutcome(O);
  W.AddRichEditLine(u"/l/a.txt");
  // An errors line far wider than the memo ends on one line with "...".
  W.SetLabel("lbErrors", Utf8ToWide("Errors with 7 File(s). Last message: " + std::string(300, 'x')));
  W.show();
  W.ApplyOutcome();
  EXPECT_EQ(Text(W.lbFilesCopiedTo), "Tested OK/Corrected files:");
  EXPECT_TRUE(W.lbLeft->isHidden() && W.lbRight->isHidden());
  const std::string Fitted = Text(W.lbErrors);
  EXPECT_EQ(Fitted.rfind("7 Errors. Last msg: x", 0), 0u) << Fitted;
  EXPECT_EQ(Fitted.substr(Fitted.size() - 3), "...");
  EXPECT_FALSE(W.lbErrors->font().bold());
  if (!guitest::SaveGrabsFolder.empty()) {
    QDir().mkpath(QString::fromStdString(guitest::SaveGrabsFolder));
    EXPECT_TRUE(W.grab().save(QString::fromStdString(guitest::SaveGrabsFolder) + "/FCopyingResult-verify.png"));
  }
  // "View Log..." shows the run's log in the viewer; its second choice
  // hands the file to the desktop's opener.
  FakeXdgOpen Opener;
  ASSERT_TRUE(W.btViewLog->isEnabled());
  std::string Shown;
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* V = qobject_cast<TFLogViewer*>(Modal);
    ASSERT_NE(V, nullptr);
    Shown = V->memLog->toPlainText().toStdString();
    QTest::mouseClick(V->btOpenInEditor, Qt::LeftButton);
    V->accept();
  });
  QTest::mouseClick(W.btViewLog, Qt::LeftButton);
  EXPECT_EQ(Shown, "run log\n");
  EXPECT_EQ(Opener.TakeArgs(), Log + "\n");
  // The same window for a plain run afterwards: the captions come back.
  W.SetOutcome(TResultOutcome{});
  W.ApplyOutcome();
  EXPECT_EQ(Text(W.lbFilesCopiedTo), "Files Copied To:");
  EXPECT_FALSE(W.lbLeft->isHidden());
  EXPECT_FALSE(W.btViewLog->isEnabled());
}

TEST(BlendColor, StepsOfTheWayPerChannel) {
  struct Case {
    int32_t A, B, Step, Steps, Want;
  };
  for (const Case& C : std::vector<Case>{{0x000000, 0xFFFFFF, 1, 2, 0x7F7F7F},
                                         {0x0000FF, 0xFF0000, 0, 5, 0x0000FF},
                                         {0x0000FF, 0xFF0000, 5, 5, 0xFF0000},
                                         {0x102030, 0x102030, 3, 7, 0x102030},
                                         {0xFFFFFF, 0x000000, 1, 3, 0xAAAAAA},   // truncated toward zero
                                         {0x000010, 0x000000, 1, 3, 0x00000B}}) {
    SCOPED_TRACE(std::to_string(C.A) + " " + std::to_string(C.B));
    EXPECT_EQ(BlendColor(C.A, C.B, C.Step, C.Steps), C.Want);
  }
  EXPECT_EQ(BlendChannel(10, 0, 1, 4), 8);  // 10 - 2.5 truncated: 8
  EXPECT_THROW((void)BlendColor(0, 0xFFFFFF, 1, 0), std::range_error);
  EXPECT_THROW((void)BlendChannel(0, 255, 2147483647, 1), std::range_error);
}

}  // namespace
