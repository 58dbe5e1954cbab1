// TFSyncMain's window housekeeping: the close query, the layout on resize,
// switching the main controls off and on around long operations, and the
// hook that keeps the window alive while the message channels wait. Main
// thread only.
#include <QApplication>
#include <QMenuBar>

#include "foundation/NxGlobal.h"
#include "gui/main/ProfileOverview.h"
#include "gui/main/SyncMain.h"
#include "host/SyncThreads.h"

void TFSyncMain::FormCloseQuery(bool& CanClose) {
  CheckPoint("Main.CanClose");
  CanClose = true;
  // A profile running in this window's thread runs below this call (its
  // progress lets events through): closing now would free the window under it.
  // Background runs report to this window too.
  if (runsInWindow_ > 0 || RunsInProgress > 0 || AnyProfileThreadRunning()) {
    CanClose = false;
    CheckPoint("Main.CanClose not OK");
  }
}

void TFSyncMain::FormResize() {
  if (clbMultiple_ == nullptr) return;
  // The overview fills its page below the tool bar.
  SizeProfileListColumns();
}

void TFSyncMain::DisableMainControls() {
  if (clbMultiple_) clbMultiple_->setEnabled(false);
  if (toolbar_) toolbar_->setEnabled(false);
  for (QAction* Item : menuBar()->actions())
    if (!(Item->menu() && Item->menu() == EditMenu())) Item->setEnabled(false);
  // The window itself: every control of its page (the menu bar stays, so
  // that the Edit menu keeps working).
  if (centralWidget()) centralWidget()->setEnabled(false);
}

void TFSyncMain::EnableMainControls() {
  if (centralWidget()) centralWidget()->setEnabled(true);
  for (QAction* Item : menuBar()->actions()) Item->setEnabled(true);
  if (clbMultiple_) clbMultiple_->setEnabled(true);
  if (toolbar_) toolbar_->setEnabled(true);
  if (clbMultiple_ && clbMultiple_->isVisible()) clbMultiple_->setFocus();
}

void TFSyncMain::ProcessMessagesWhileWaiting() {
  if (!IsMainThread()) return;
  QApplication::processEvents();
}
