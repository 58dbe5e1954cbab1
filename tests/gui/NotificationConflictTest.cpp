// The notification window (rows under one title, body lines, reminders,
// Clear, workers) and the conflict prompt (answers, the time-out, its size
// that follows the listed paths).
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>

#include <memory>
#include <thread>

#include "gui/Choice.h"
#include "gui/Decision.h"
#include "gui/QtMainThread.h"
#include "gui/SyncConflictPrompt.h"
#include "gui/SyncNotificationDialog.h"
#include "tests/gui/GuiTestSupport.h"

namespace {
// Shortens the dialogs' tick from 1000 ms to 2 ms while it is in scope. The destructor puts the
// value back even when a failed ASSERT leaves the test early. At this pace the prompt's 120 ticks
// take about a quarter of a second instead of two minutes.
struct ShortTicks {
  ShortTicks() { DialogTickMs = 2; }
  ~ShortTicks() { DialogTickMs = 1000; }
};
}  // namespace

TEST(Notifications, OneTitleCollectsRowsAndBodyLinesAreHtmlRows) {
  TFNotificationDlg* D = GetFNotificationDlg();
  ASSERT_NE(D, nullptr);
  // The tests share one window, so rows left by an earlier test would upset the counts below.
  D->NotifTree->clear();
  // Each "\r" starts a new body line and the blanks round a line are trimmed: the third part
  // arrives as " <b>No errors</b> " and is stored without its outer spaces.
  ShowNotification(u"Profile A", u"Run finished", u"Copied 3 files\rDeleted 1 file\r <b>No errors</b> ");
  // The same title adds a second child under "Profile A" instead of a new top row, and an empty
  // body adds no rows beneath it.
  ShowNotification(u"Profile A", u"<html>Second <i>run</i></html>", u"");
  ShowNotification(u"Profile B", u"Run failed", u"Disk full");
  ASSERT_EQ(D->NotifTree->topLevelItemCount(), 2);
  QTreeWidgetItem* A = D->NotifTree->topLevelItem(0);
  EXPECT_EQ(A->text(0), "Profile A");
  EXPECT_TRUE(A->isExpanded());
  ASSERT_EQ(A->childCount(), 2);
  ASSERT_EQ(A->child(0)->childCount(), 3);
  EXPECT_EQ(A->child(0)->child(2)->text(0), "<b>No errors</b>");
  // The item keeps the raw markup as its text, while a label laid over the row shows it formatted.
  auto* Row = qobject_cast<QLabel*>(D->NotifTree->itemWidget(A->child(0)->child(2), 0));
  ASSERT_NE(Row, nullptr);
  EXPECT_EQ(Row->textFormat(), Qt::RichText);
  EXPECT_NE(D->NotifTree->itemWidget(A->child(1), 0), nullptr);   // an HTML subject
  EXPECT_EQ(D->NotifTree->itemWidget(A->child(0), 0), nullptr);   // a plain one
  EXPECT_EQ(A->child(1)->childCount(), 0);
  EXPECT_TRUE(D->isVisible());
  D->btClear->click();
  EXPECT_EQ(D->NotifTree->topLevelItemCount(), 0);
  // Clear does more than empty the tree: it also hides the window.
  EXPECT_FALSE(D->isVisible());
}

TEST(Notifications, CloseStopsRemindersAndANewOneRestartsThem) {
  ShortTicks Fast;
  TFNotificationDlg* D = GetFNotificationDlg();
  ASSERT_NE(D, nullptr);
  D->Reminders = 0;
  ShowNotification(u"T", u"S", u"B");
  ASSERT_TRUE(guitest::WaitFor([&] { return D->Reminders >= 2; }));  // tick 0 and tick 30
  D->btClose->click();
  EXPECT_FALSE(D->Timer1->isActive());
  EXPECT_FALSE(D->isVisible());
  const int32_t Before = D->Reminders;
  // Reminders come 30 ticks apart, about 60 ms at this pace, so a timer that was still running
  // would most likely add one within this wait.
  guitest::WaitFor([] { return false; }, 100);
  EXPECT_EQ(D->Reminders, Before);
  EXPECT_GT(D->NotifTree->topLevelItemCount(), 0);  // kept for the next time
  ShowNotification(u"T", u"S2", u"B");
  EXPECT_TRUE(D->Timer1->isActive());
  ASSERT_TRUE(guitest::WaitFor([&] { return D->Reminders > Before; }));
  D->btClear->click();
}

TEST(Notifications, WorkersHandOverOnlyWhenMarked) {
  QtMainThread Main;
  InstallQtMainLoop(&Main, nullptr);
  TFNotificationDlg* D = GetFNotificationDlg();
  D->NotifTree->clear();
  std::atomic<bool> Done{false};
  // A thread that was not marked has its notification dropped. It can be joined at once because it
  // does not wait for the main thread, which is not running events here.
  std::thread Unmarked([] { ShowNotification(u"Dropped", u"S", u"B"); });
  Unmarked.join();
  std::thread Marked([&] {
    SetThreadHandsOver(true);
    ShowNotification(u"Worker", u"S", u"B");
    Done = true;
  });
  // The main thread must keep running its events until the worker is done, since that is where the
  // handed-over call is carried out. Joining first would keep it from ever getting there.
  EXPECT_TRUE(guitest::WaitFor([&] { return Done.load(); }));
  Marked.join();
  UninstallQtMainLoop();
  // One row only: the unmarked thread's "Dropped" never reached the tree.
  ASSERT_EQ(D->NotifTree->topLevelItemCount(), 1);
  EXPECT_EQ(D->NotifTree->topLevelItem(0)->text(0), "Worker");
  D->btClear->click();
}

TEST(ConflictPrompt, ButtonsAndTheTimeOut) {
  struct Case {
    const char* Button;  // nullptr: left unanswered
    int Result;
    bool Right, Left;
  };
  ShortTicks Fast;
  for (const Case& C : std::vector<Case>{{"btCopyL2R", QDialog::Accepted, true, false},
                                         {"btCopyR2L", QDialog::Accepted, false, true},
                                         {"btIgnore", TFConflictPrompt::PostponedResult, false, false},
                                         {nullptr, TFConflictPrompt::PostponedResult, false, false}}) {
    SCOPED_TRACE(C.Button ? C.Button : "unanswered");
    std::unique_ptr<TFConflictPrompt> P(new TFConflictPrompt);
    P->memFiles->setPlainText("a.txt\nb.txt");
    P->lbFiles->setText("Files Affected: 2");
    QString FirstNote;
    if (C.Button) {
      // exec() does not return until the prompt is closed, so the click has to be arranged
      // beforehand.
      guitest::WhenModalShown([&C](QWidget* Modal) { Modal->findChild<QPushButton*>(C.Button)->click(); });
    }
    EXPECT_EQ(P->exec(), C.Result);
    EXPECT_EQ(P->CopyToRight, C.Right);
    EXPECT_EQ(P->CopyToLeft, C.Left);
    if (!C.Button) {
      // The prompt gives up at tick 120, which is two minutes at the normal pace. That last tick
      // brings no reminder of its own, hence four and not five.
      EXPECT_EQ(P->Ticks, 120);
      EXPECT_EQ(P->Reminders, 4);  // ticks 0, 30, 60 and 90
      // The prompt is already hidden after exec(), so isVisible() would be false in any case.
      // isVisibleTo() asks whether the label itself was hidden.
      EXPECT_FALSE(P->lbSeconds->isVisibleTo(P.get()));
    }
  }
}

// The prompt grows with the paths it lists, up to the screen's available
// area: a long path widens it, a longer one wraps inside the memo instead of
// hiding behind a scroll bar, many paths make it taller; its layout fits
// 800 x 500 with every button on it.
TEST(ConflictPrompt, GrowsWithItsPathsAndFitsSmallScreens) {
  const QRect Screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QString Folder = QStringLiteral("projects/customers/north region/2026/quarterly reports/");
  const QString Wide = Folder + QStringLiteral("summary of the fourth quarter.xlsx");
  QString Longest = Folder;
  while (Longest.size() < 400) Longest += QStringLiteral("a folder with a long name/");
  Longest += QStringLiteral("end.txt");
  struct Case {
    const char* Name;
    QStringList Paths;
  };
  QStringList Many;
  for (int I = 0; I < 60; ++I) Many << Folder + QStringLiteral("file %1.txt").arg(I);
  for (const Case& C : std::vector<Case>{{"short", {QStringLiteral("a.txt"), QStringLiteral("b.txt")}},
                                         {"wide", {QStringLiteral("a.txt"), Wide}},
                                         {"longest", {Longest, Wide}},
                                         {"many", Many}}) {
    SCOPED_TRACE(C.Name);
    TFConflictPrompt P;
    P.memFiles->setPlainText(C.Paths.join(QLatin1Char('\n')));
    P.lbFiles->setText(QStringLiteral("Files Affected: %1").arg(C.Paths.size()));
    P.show();
    ASSERT_TRUE(guitest::WaitFor([&] { return P.isVisible(); }));
    // Lets pending layout and resize events run before anything is measured.
    QCoreApplication::processEvents();
    EXPECT_LE(P.frameGeometry().width(), Screen.width());
    EXPECT_LE(P.frameGeometry().height(), Screen.height());
    EXPECT_GE(P.width(), 509);
    EXPECT_GE(P.height(), 365);
    // Every path whole: nothing to scroll sideways, each line of text is in
    // the memo as given.
    EXPECT_FALSE(P.memFiles->horizontalScrollBar()->isVisible());
    EXPECT_EQ(P.memFiles->toPlainText().split(QLatin1Char('\n')), C.Paths);
    const QFontMetrics Metrics(P.memFiles->font());
    const std::string Name = C.Name;
    if (Name == "wide") {
      EXPECT_GT(P.width(), 509);
      // The viewport is at least as wide as the path in the memo's own font, so the path fits on
      // one line without wrapping.
      EXPECT_GE(P.memFiles->viewport()->width(), Metrics.horizontalAdvance(Wide));
    }
    if (Name == "longest") {  // all the screen has, less the window's frame
      // The frame's share is the frame width less the client width; taking it off the screen width
      // leaves the widest client area that still fits.
      EXPECT_EQ(P.width(), Screen.width() - (P.frameGeometry().width() - P.width()));
    }
    if (Name == "many") {
      EXPECT_GT(P.height(), 365);
    }
    guitest::SaveGrab(P, (std::string("FConflictPrompt-") + C.Name).c_str());
    // The larger of the layout's hint and the set minimum in each direction. If it were above 800
    // x 500, the resize below would be held at the larger size and the button check would prove
    // nothing.
    const QSize Least = P.minimumSizeHint().expandedTo(P.minimumSize());
    EXPECT_LE(Least.width(), 800);
    EXPECT_LE(Least.height(), 500);
    P.resize(800, 500);
    QCoreApplication::processEvents();
    for (QWidget* B : {static_cast<QWidget*>(P.btCopyL2R), static_cast<QWidget*>(P.btCopyR2L),
                       static_cast<QWidget*>(P.btIgnore), static_cast<QWidget*>(P.lbSeconds)}) {
      // mapTo() turns the button's corner into window coordinates, which holds even if the button
      // sits inside a nested panel.
      const QRect At(B->mapTo(&P, QPoint(0, 0)), B->size());
      EXPECT_TRUE(P.rect().contains(At)) << B->objectName().toStdString();
    }
  }
}
