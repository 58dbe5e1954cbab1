// Bringing the program to the front: the preview gets the focus first, then
// the first waiting window that can take it (a disabled one passes it on);
// nothing happens while the main window's show handler runs; a hidden
// progress window of a copy phase shows again.
#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

#include "gui/Choice.h"
#include "gui/CopyingStatus.h"
#include "gui/SyncStatus.h"
#include "gui/main/SyncMain.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/main/MainWindowFixture.h"

namespace {

using BringToFrontTest = MainWindowFixture;

TEST_F(BringToFrontTest, TheWaitingWindowEndsInFront) {
  TFSyncMain& W = Make();
  W.show();
  auto Preview = std::make_unique<TFSyncStatus>(&W);
  Preview->show();
  TFChoice* Choice = GetFChoice();
  ASSERT_NE(Choice, nullptr);
  Choice->show();
  auto Progress = std::make_unique<TFCopyingStatus>(&W);
  W.CurrentProgressWindow = Progress.get();
  Progress->show();
  const auto InFront = [](QWidget* Expected) {
    return guitest::WaitFor([Expected] { return QApplication::activeWindow() == Expected; });
  };

  W.activateWindow();
  W.BringVisibleWindowsToFront();
  EXPECT_TRUE(InFront(Choice));  // after the preview, the choice dialog

  Choice->setEnabled(false);  // visible but disabled: the next one
  W.activateWindow();
  W.BringVisibleWindowsToFront();
  EXPECT_TRUE(InFront(Progress.get()));

  Choice->hide();
  Choice->setEnabled(true);
  Progress->hide();
  W.activateWindow();
  W.BringVisibleWindowsToFront();
  EXPECT_TRUE(InFront(Preview.get()));  // nothing else waits
}

TEST_F(BringToFrontTest, TheApplicationComingBackBringsTheWaitingWindowToTheFront) {
  TFSyncMain& W = Make();
  W.show();
  ASSERT_TRUE(guitest::WaitFor([&] { return W.FormShowDone; }));
  auto Progress = std::make_unique<TFCopyingStatus>(&W);
  W.CurrentProgressWindow = Progress.get();
  Progress->show();
  for (int Round = 0; Round < 2; ++Round) {
    SCOPED_TRACE(Round);
    // The progress window's own activation may still be on its way: ask
    // again until the main window is the active one.
    ASSERT_TRUE(guitest::WaitFor([&] {
      if (QApplication::activeWindow() != &W) W.activateWindow();
      return QApplication::activeWindow() == &W;
    }));
    // As the window system tells the program it is active again.
    QEvent Activate(QEvent::ApplicationActivate);
    QApplication::sendEvent(qApp, &Activate);
    EXPECT_TRUE(guitest::WaitFor([&] { return QApplication::activeWindow() == Progress.get(); }));
  }
}

TEST_F(BringToFrontTest, AHiddenProgressWindowOfTheCopyPhaseReturnsButNotDuringTheShowHandler) {
  TFSyncMain& W = Make();
  W.show();
  auto Progress = std::make_unique<TFCopyingStatus>(&W);
  W.CurrentProgressWindow = Progress.get();
  Progress->KeepVisible = true;
  W.ShowInProgress = true;
  W.BringProgramToFront();
  EXPECT_FALSE(Progress->isVisible());  // the show handler is still running
  W.ShowInProgress = false;
  W.BringProgramToFront();
  EXPECT_TRUE(Progress->isVisible());

  Progress->hide();
  Progress->KeepVisible = false;  // the copy phase is over
  W.BringProgramToFront();
  EXPECT_FALSE(Progress->isVisible());
}

}  // namespace
