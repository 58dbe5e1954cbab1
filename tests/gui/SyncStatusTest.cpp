// The preview window around its tree: the filter defaults of a profile,
// the groups that reset each other (each reset refilling once), Start and
// the ways to cancel, and the main window's scheduler command disabled
// while the preview shows. With --save-grabs=FOLDER its picture is saved.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "gui/SyncStatus.h"
#include "tests/gui/GuiTestSupport.h"

namespace {

TPreviewProfile Profile(bool LeftToRight, bool RightToLeft, bool ExactMirror = false, bool Lodestate = false,
                        bool AdjustOnLeft = false) {
  TPreviewProfile P;
  P.Name = u"Docs";
  P.LeftPath = u"/data/left/";
  P.RightPath = u"/backup/right/";
  P.LeftToRight = LeftToRight;
  P.RightToLeft = RightToLeft;
  P.ExactMirrorDeletes = ExactMirror;
  P.UseLodestate = Lodestate;
  P.AdjustOnLeft = AdjustOnLeft;
  return P;
}

TEST(SyncStatusWindow, FilterDefaultsFollowTheProfile) {
  struct Case {
    const char* What;
    TPreviewProfile P;
    int State, Adjust;
    bool AdjustEnabled;
    int Delete;
    bool DeleteEnabled;
    const char *Item2, *Item3;
  };
  for (const Case& C : std::vector<Case>{
           {"left to right", Profile(true, false), 2, 1, true, 2, false, "&L to R", "&R to L"},
           {"right to left", Profile(false, true), 3, 0, true, 2, false, "&L to R", "&R to L"},
           {"both ways", Profile(true, true), 1, 1, true, 2, false, "&L to R", "&R to L"},
           {"both ways, moves on the left", Profile(true, true, false, false, true), 1, 0, true, 2, false, "&L to R",
            "&R to L"},
           {"Lodestate both ways", Profile(true, true, false, true), 1, 1, true, 0, true, "&L to R", "&R to L"},
           {"Exact Mirror to the right", Profile(true, false, true), 2, 1, false, 0, true, "&L to R", "del./mov."},
           {"Exact Mirror to the left", Profile(false, true, true), 3, 0, false, 0, true, "del./mov.", "&R to L"},
           {"no direction", Profile(false, false), 0, 0, true, 2, false, "&L to R", "&R to L"},
       }) {
    SCOPED_TRACE(C.What);
    TFSyncStatus W;
    int Refills = 0;
    W.Refill = [&] { ++Refills; };
    W.PrepareForProfile(C.P);
    W.show();
    EXPECT_EQ(W.rgState->ItemIndex(), C.State);
    EXPECT_EQ(W.rgAdjustMovedFiles->ItemIndex(), C.Adjust);
    EXPECT_EQ(W.rgAdjustMovedFiles->isEnabled(), C.AdjustEnabled);
    EXPECT_EQ(W.rgFilesToDelete->ItemIndex(), C.Delete);
    EXPECT_EQ(W.rgFilesToDelete->isEnabled(), C.DeleteEnabled);
    EXPECT_EQ(W.rgState->Button(2)->text().toStdString(), C.Item2);
    EXPECT_EQ(W.rgState->Button(3)->text().toStdString(), C.Item3);
    EXPECT_EQ(Refills, 0);  // the defaults refill nothing
    EXPECT_EQ(W.windowTitle(), "Synchronization Preview: Docs");
    EXPECT_EQ(W.lbLeftBaseFolder->text(), "/data/left/");
    EXPECT_EQ(W.lbRightBaseFolder->text(), "/backup/right/");
  }
}

TEST(SyncStatusWindow, GroupsResetEachOtherAndEachChangedGroupRefillsOnce) {
  TFSyncStatus W;
  W.Refill = [] {};
  W.PrepareForProfile(Profile(true, true));
  // Before the window shows nothing refills.
  W.rgExistence->Button(1)->click();
  EXPECT_EQ(W.RefillCount, 0);
  W.show();
  W.rgExistence->Button(0)->click();
  EXPECT_EQ(W.RefillCount, 1);

  // "Both Sides" while only moved files show: moved files shown again.
  W.rgMovedFiles->Button(1)->click();
  W.RefillCount = 0;
  QTest::mouseClick(W.rgExistence->Button(2), Qt::LeftButton);
  EXPECT_EQ(W.rgMovedFiles->ItemIndex(), 0);
  EXPECT_EQ(W.rgExistence->ItemIndex(), 2);
  EXPECT_EQ(W.RefillCount, 2);

  // "Show Only" moved files while "Both Sides": existence back to all.
  W.RefillCount = 0;
  QTest::mouseClick(W.rgMovedFiles->Button(1), Qt::LeftButton);
  EXPECT_EQ(W.rgExistence->ItemIndex(), 0);
  EXPECT_EQ(W.RefillCount, 2);
  EXPECT_TRUE(W.rgAdjustMovedFiles->isEnabled());

  // Moved files hidden: nothing to adjust.
  QTest::mouseClick(W.rgMovedFiles->Button(2), Qt::LeftButton);
  EXPECT_FALSE(W.rgAdjustMovedFiles->isEnabled());
  // While the window changes a group itself, nothing refills.
  W.RefillCount = 0;
  W.SuppressRefill = true;
  W.rgState->Button(4)->click();
  EXPECT_EQ(W.RefillCount, 0);
}

TEST(SyncStatusWindow, StartAndTheWaysToCancelDisableTheButtonsAndSetTheResult) {
  struct Case {
    const char* What;
    void (*End)(TFSyncStatus&);
    int Want;
  };
  for (const Case& C : std::vector<Case>{
           {"Start", [](TFSyncStatus& W) { QTest::mouseClick(W.btStart, Qt::LeftButton); }, 1},
           {"Cancel", [](TFSyncStatus& W) { QTest::mouseClick(W.btCancel, Qt::LeftButton); }, 2},
           {"Escape", [](TFSyncStatus& W) { QTest::keyClick(&W, Qt::Key_Escape); }, 2},
           {"close box", [](TFSyncStatus& W) { W.close(); }, 2},
       }) {
    SCOPED_TRACE(C.What);
    QWidget Main;
    auto* Scheduler = new QAction(QStringLiteral("Start Scheduler"), &Main);
    Scheduler->setObjectName(QStringLiteral("acStartScheduler"));
    auto W = std::make_unique<TFSyncStatus>(&Main);
    EXPECT_EQ(FSyncStatus.data(), W.get());
    W->PrepareForProfile(Profile(true, false));
    W->SetShown(true);
    EXPECT_FALSE(Scheduler->isEnabled());  // no scheduler while a preview is open
    EXPECT_EQ(W->Result(), 0);
    C.End(*W);
    EXPECT_EQ(W->Result(), C.Want);
    EXPECT_FALSE(W->isVisible());
    EXPECT_TRUE(Scheduler->isEnabled());
    if (C.Want == 1 || std::string(C.What) == "Cancel") {
      EXPECT_FALSE(W->btStart->isEnabled());  // a second click cannot reach the run
      EXPECT_FALSE(W->btCancel->isEnabled());
      EXPECT_FALSE(W->btMenu->isEnabled());
    }
    W.reset();
    EXPECT_TRUE(FSyncStatus.isNull());
  }
}

TEST(SyncStatusWindow, Draws) {
  TFSyncStatus W;
  W.PrepareForProfile(Profile(true, false, true));
  W.show();
  const QPixmap Picture = W.grab();
  EXPECT_GE(Picture.width(), 900);
  if (!guitest::SaveGrabsFolder.empty()) {
    QDir().mkpath(QString::fromStdString(guitest::SaveGrabsFolder));
    EXPECT_TRUE(Picture.save(QString::fromStdString(guitest::SaveGrabsFolder) + "/FSyncStatus.png"));
  }
}

}  // namespace
