// The copier grid of the progress window: set up while the window is on
// screen or before it is shown, it takes the place of the file lines and
// the file bar at once.
#include <gtest/gtest.h>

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
