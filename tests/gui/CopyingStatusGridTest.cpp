// The copier grid of the progress window: set up while the window is on
// screen or before it is shown, it takes the place of the file lines and
// the file bar at once, and its columns show their texts whole.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontMetrics>
#include <QStyle>

#include "gui/CopyingStatus.h"
#include "tests/gui/GuiTestSupport.h"

TEST(CopyingStatusGrid, TheGridTakesThePlaceOfTheFileLinesAtOnce) {
  for (const bool ShownFirst : {true, false}) {
    SCOPED_TRACE(ShownFirst ? "window shown first" : "grid set up first");
    TFCopyingStatus W;
    if (ShownFirst) {
      W.show();
      ASSERT_TRUE(guitest::WaitFor([&] { return W.isVisible(); }));
    }
    // No events are handled between the set-up and the checks.
    W.SetupCopierGrid(4, 4);
    if (!ShownFirst) W.show();
    ASSERT_NE(W.CopierGrid, nullptr);
    EXPECT_TRUE(W.CopierGrid->isVisible());
    EXPECT_EQ(W.CopierGrid->rowCount(), 4);
    for (QWidget* Covered : {static_cast<QWidget*>(W.lbBytes), static_cast<QWidget*>(W.pbBytes),
                             static_cast<QWidget*>(W.lbFromDir), static_cast<QWidget*>(W.lbToDir)})
      EXPECT_FALSE(Covered->isVisible()) << Covered->objectName().toStdString();
    // A second set-up (the next phase) replaces the grid, shown as well.
    W.SetupCopierGrid(2, 4);
    ASSERT_NE(W.CopierGrid, nullptr);
    EXPECT_TRUE(W.CopierGrid->isVisible());
    EXPECT_EQ(W.CopierGrid->rowCount(), 2);
  }
}

// The state and percentage columns show their longest texts whole ("100%"
// was cut to "10…"); the folder and the name share the rest of the width.
TEST(CopyingStatusGrid, TheStateAndPercentColumnsShowTheirWholeTexts) {
  TFCopyingStatus W;
  W.SetupCopierGrid(3, 4);
  W.SetCopierGridCell(0, 0, u"projects/2026/reports");
  W.SetCopierGridCell(0, 1, u"annual report.pdf");
  W.SetCopierGridCell(0, 2, u"Verifying");
  W.SetCopierGridCell(0, 3, u"100%");
  W.SetCopierGridCell(1, 2, u"Copying");
  W.SetCopierGridCell(1, 3, u"57%");
  W.SetCopierGridCell(2, 2, u"ERROR");
  W.show();
  ASSERT_TRUE(guitest::WaitFor([&] { return W.isVisible(); }));
  QCoreApplication::processEvents();
  QTableWidget& Grid = *W.CopierGrid;
  const QFontMetrics Metrics(Grid.font());
  // The text margins of an item view's cell.
  const int Margins = 2 * (Grid.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &Grid) + 1);
  for (int Row = 0; Row < Grid.rowCount(); ++Row)
    for (int Column = 2; Column < 4; ++Column) {
      const QString Text = Grid.item(Row, Column)->text();
      SCOPED_TRACE(Text.toStdString());
      EXPECT_GE(Grid.columnWidth(Column), Metrics.horizontalAdvance(Text) + Margins);
    }
  EXPECT_GT(Grid.columnWidth(0), Grid.columnWidth(2));
  EXPECT_GT(Grid.columnWidth(1), Grid.columnWidth(2));
  const int Used = Grid.columnWidth(0) + Grid.columnWidth(1) + Grid.columnWidth(2) + Grid.columnWidth(3);
  EXPECT_LE(Used, Grid.viewport()->width());
  guitest::SaveGrab(W, "FCopyingStatus-grid");
}
