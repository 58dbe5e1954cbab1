// The progress window: nested phases, the bar's range, Cancel and GlobalStop,
// calls from a worker, the close box, the window disabled behind it and the
// hidden mode's cancel action.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>

#include <thread>

#include "foundation/NxTranslate.h"
#include "gui/NxForm.h"
#include "gui/Progress.h"
#include "tests/gui/GuiTestSupport.h"

namespace {
// Drives the shared progress form through the free functions that start, update and hide phases,
// then reads the form's public fields and widgets to see what each call left behind. SetUp fetches
// the form on the main thread before each test. TearDown ends it by force, however many phases a
// test left open, and puts the global switches back, so that neither a raised GlobalStop nor the
// hidden mode reaches the next test.
class ProgressWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    Form = GetFProgressForm();
    ASSERT_NE(Form, nullptr);
  }
  void TearDown() override {
    EndProgress(Form, true);
    GlobalStop = false;
    ProgressWindowHidden = false;
    // The hidden mode test registers a QAction on its own stack; a pointer kept beyond that test
    // would dangle.
    SetProgressCancelAction(nullptr);
  }
  TFProgressForm* Form = nullptr;
};
}  // namespace

TEST_F(ProgressWindow, NestedPhasesNeedTwoHidesAndForceHidesAtOnce) {
  StartProgress(Form, 10, true, false, false);
  StartProgress(Form, 5, true, false, false);
  EXPECT_TRUE(Form->isVisible());
  EXPECT_TRUE(ProgressActive(Form));
  HideProgress(Form, false);
  EXPECT_TRUE(Form->isVisible());
  // Two starts need two unforced hides: the first takes the depth from 2 to 1 and the window
  // stays, the second takes it to 0 and the window goes.
  HideProgress(Form, false);
  EXPECT_FALSE(Form->isVisible());
  EXPECT_FALSE(ProgressActive(Form));

  StartProgress(Form, 10, true, false, false);
  StartProgress(Form, 10, true, false, false);
  HideProgress(Form, true);
  EXPECT_FALSE(Form->isVisible());
  EXPECT_EQ(GetFProgressForm(), Form);  // the same form serves the next phase
}

TEST_F(ProgressWindow, PositionBeyondMaxKeepsTheMaximum) {
  StartProgress(Form, 10, true, false, false);
  EXPECT_TRUE(UpdateProgress(Form, 4));
  EXPECT_EQ(Form->Position(), 4);
  // 25 lies beyond the maximum of 10, so the bar stops at 10. The call still returns true, because
  // false means cancelled and not out of range.
  EXPECT_TRUE(UpdateProgress(Form, 25));
  EXPECT_EQ(Form->ProgressBar1->maximum(), 10);
  EXPECT_EQ(Form->Position(), 10);
  EXPECT_TRUE(UpdateProgress(Form, -1));  // a negative position leaves the bar
  EXPECT_EQ(Form->Position(), 10);
}

TEST_F(ProgressWindow, CancelHoldsUntilTheNextStartAndGlobalStopStartsCancelled) {
  StartProgress(Form, 10, true, false, true);
  Form->CancelButton->click();
  EXPECT_TRUE(Form->isVisible());  // Cancel never hides; the operation ends the phase
  EXPECT_FALSE(UpdateProgress(Form, 1));
  // Asked twice because reading the cancel must not use it up.
  EXPECT_FALSE(UpdateProgress(Form, 2));
  Form->btSkip->click();
  EXPECT_TRUE(Form->Skipped.load());
  HideProgress(Form, false);
  StartProgress(Form, 10, true, false, true);
  EXPECT_FALSE(Form->Skipped.load());
  EXPECT_TRUE(UpdateProgress(Form, 1));
  HideProgress(Form, false);

  // Raised before the start, so the phase begins cancelled without any click.
  GlobalStop = true;
  StartProgress(Form, 10, true, false, false);
  EXPECT_TRUE(Form->Cancelled.load());
  EXPECT_FALSE(UpdateProgress(Form, 1));
  ShowProgressText(Form, u"text", true, u"", false);
  EXPECT_TRUE(Form->Cancelled.load());
}

// A Cancel clicked while a text phase leads up to a bar phase holds in the
// bar phase; one of a phase that was hidden before does not.
TEST_F(ProgressWindow, ACancelOfTheTextPhaseBeforeABarPhaseHolds) {
  ShowProgressText(Form, u"Preparing", true, u"", false);
  Form->CancelButton->click();
  // No hide stands between the text phase and this start, so the start must keep the click;
  // clearing the flag on every start would lose it.
  StartProgress(Form, 10, true, false, false);
  EXPECT_TRUE(Form->Cancelled.load());
  EXPECT_FALSE(UpdateProgress(Form, 1));
  HideProgress(Form, true);

  ShowProgressText(Form, u"Preparing", true, u"", false);
  Form->CancelButton->click();
  HideProgress(Form, true);
  StartProgress(Form, 10, true, false, false);
  EXPECT_FALSE(Form->Cancelled.load());
  EXPECT_TRUE(UpdateProgress(Form, 1));
}

TEST_F(ProgressWindow, EveryRoutineReturnsAtOnceOffTheMainThread) {
  StartProgress(Form, 10, true, false, false);
  UpdateProgress(Form, 3);
  Form->CancelButton->click();
  // Both results start out opposite to what is expected, so the checks fail if the worker never
  // assigns them.
  bool Result = false;
  bool FormOfWorker = true;
  std::thread Worker([&] {
    FormOfWorker = GetFProgressForm() != nullptr;  // a worker never creates one
    // Every value differs from the main thread's start (99 for 10, each flag flipped), so a call
    // that took effect would show in the checks below.
    StartProgress(Form, 99, false, true, true);
    ShowProgressText(Form, u"worker", false, u"caption", false);
    // True although Cancel was clicked: off the main thread the answer is to go on, whatever the
    // form's state.
    Result = UpdateProgress(Form, 50);
    HideProgress(Form, true);
    EndProgress(Form, true);
  });
  // The main thread runs no events while it joins, so a routine that waited for it would hang
  // here.
  Worker.join();
  EXPECT_FALSE(FormOfWorker);
  EXPECT_TRUE(Result);
  EXPECT_EQ(Form->Max, 10);
  EXPECT_EQ(Form->Position(), 3);
  EXPECT_EQ(Form->ShowCount, 1);
  EXPECT_TRUE(Form->isVisible());
  EXPECT_TRUE(Form->ProgressBar1->isVisibleTo(Form));
}

TEST_F(ProgressWindow, CloseBoxAndEscapeDoNothing) {
  StartProgress(Form, 10, true, false, false);
  EXPECT_FALSE(Form->close());
  QKeyEvent Escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(Form, &Escape);
  EXPECT_TRUE(Form->isVisible());
}

TEST_F(ProgressWindow, WindowActiveBeforeIsDisabledThenRestored) {
  // An owner that was disabled beforehand must stay disabled after the hide, so simply enabling it
  // again would fail the second round.
  for (bool WasEnabled : {true, false}) {
    SCOPED_TRACE(WasEnabled);
    TNxDialog Owner;
    Owner.setEnabled(WasEnabled);
    Owner.show();
    Owner.activateWindow();
    QApplication::setActiveWindow(&Owner);
    // Activation can arrive late from the window system, and StartProgress saves the window that
    // is active when it is called.
    ASSERT_TRUE(guitest::WaitFor([&] { return QApplication::activeWindow() == &Owner; }));
    StartProgress(Form, 10, true, false, false);
    EXPECT_EQ(Form->SavedActiveForm, &Owner);
    EXPECT_FALSE(Owner.isEnabled());
    HideProgress(Form, false);
    EXPECT_EQ(Owner.isEnabled(), WasEnabled);
    // The form outlives Owner, which is destroyed at the end of each round, so the saved pointer
    // must be dropped with the hide.
    EXPECT_EQ(Form->SavedActiveForm, nullptr);
  }
}

TEST_F(ProgressWindow, HiddenModeEnablesTheCancelActionWithTheCaption) {
  QAction Stop;
  Stop.setEnabled(false);
  SetProgressCancelAction(&Stop);
  ProgressWindowHidden = true;
  struct Case {
    bool Cancel, Skip;
    WideString Want;
  };
  // One button per case: the action takes the caption of the button the phase offers.
  for (const Case& C : std::vector<Case>{{true, false, txtCancel()}, {false, true, txtSkip()}}) {
    StartProgress(Form, 10, C.Cancel, false, C.Skip);
    EXPECT_FALSE(Form->isVisible());
    EXPECT_TRUE(UpdateProgress(Form, 1));
    EXPECT_FALSE(Form->isVisible());
    EXPECT_TRUE(Stop.isEnabled());
    EXPECT_EQ(Wide(Stop.text()), C.Want);
    HideProgress(Form, false);
    EXPECT_FALSE(Stop.isEnabled());
  }
}

TEST_F(ProgressWindow, TextPhaseAndTheFileLayerInterface) {
  ShowProgressText(Form, u"Reading the list", true, u"Saving", false);
  EXPECT_TRUE(Form->isVisible());
  EXPECT_EQ(Form->windowTitle(), "Saving");
  EXPECT_FALSE(Form->ProgressBar1->isVisibleTo(Form));
  EXPECT_EQ(Form->Label1->text(), "Reading the list");
  ShowProgressStatus(Form, u"Step two", true, u"");
  EXPECT_EQ(Form->Label1->text(), "Step two");
  // The status text replaced the label without opening another phase, so the single hide below is
  // enough.
  EXPECT_EQ(Form->ShowCount, 1);
  HideProgress(Form, false);

  InstallProgressWindow(true);
  EXPECT_EQ(GetFProgress(), static_cast<TFProgress*>(Form));
  TFProgress* Window = GetFProgress();
  Window->StartProgress(20, true, false, false);
  Window->UpdateProgress(7);
  EXPECT_TRUE(Window->IsVisible());
  EXPECT_EQ(Window->Position(), 7);
  Window->HideProgress(false);
  EXPECT_FALSE(Window->IsVisible());
  // Undone before TearDown ends the form that GetFProgress handed out.
  InstallProgressWindow(false);
}

TEST_F(ProgressWindow, FreedFormIsNeverTouched) {
  StartProgress(Form, 10, true, false, false);
  EndProgress(Form, true);
  // Form must be fetched again because TearDown passes it to EndProgress, and the old pointer is
  // dead.
  Form = GetFProgressForm();  // a fresh one
  ASSERT_NE(Form, nullptr);
  EXPECT_EQ(Form->ShowCount, 0);
  EXPECT_EQ(LastProgressForm(), Form);
}
