// The Exact Mirror and Lodestate dialogs: a profile's settings into them and
// back (the delays split into days, hours and minutes, the radio groups'
// items, "Delete Permanently" only with its YES), Cancel putting the
// controls back, and the quick-setup page working with both.
#include <gtest/gtest.h>

#include <QTest>

#include <string>
#include <vector>

#include "gui/main/Lodestate.h"
#include "gui/main/QuickSetup.h"
#include "gui/main/SyncMain.h"
#include "gui/main/TarvExactMirror.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/main/MainWindowFixture.h"

namespace {

std::string T(const QLineEdit* E) { return E->text().toStdString(); }

TEST(ExactMirrorDialog, DelaysAndRemovalOptionsGoInAndComeBack) {
  struct Case {
    double Delay, OVDelay;
    bool Delayed;
    const char *Days, *Hours, *Minutes;
    bool OVChecked;
  };
  for (const Case& C : std::vector<Case>{
           {14.0, 14.0, true, "14", "0", "0", false},
           {1.5, 0.25, true, "1", "12", "0", true},                  // a shorter delay for older versions
           {2 + (3 + 45 / 60.0) / 24, 1.0, true, "2", "3", "45", true},
           {1.0 + 59.6 / 86400, 1.0, false, "1", "0", "1", false},  // 59.6 s move up to the next minute
       }) {
    SCOPED_TRACE(C.Delay);
    TFExactMirror D;
    tProfile P(nullptr);
    P.DeletionDelay = C.Delay;
    P.OVDeletionDelay = C.OVDelay;
    P.DelayDeletions = C.Delayed;
    P.DeleteDeselected = true;
    ShowExactMirrorSettings(P, D, false);
    EXPECT_EQ(T(D.edDelayDays), C.Days);
    EXPECT_EQ(T(D.edDelayHours), C.Hours);
    EXPECT_EQ(T(D.edDelayMinutes), C.Minutes);
    EXPECT_EQ(D.cbOlderVersionsDeletionDelay->isChecked(), C.OVChecked);
    EXPECT_FALSE(D.cbRemoveDeselected->isChecked());  // only in Exact Mirror mode

    tProfile Back(nullptr);
    Back.DeleteDeselected = true;
    ReadExactMirrorSettings(Back, D, false);
    EXPECT_EQ(Back.DelayDeletions, C.Delayed);
    EXPECT_NEAR(Back.DeletionDelay, P.DeletionDelay, 1e-9);
    EXPECT_NEAR(Back.OVDeletionDelay, C.OVChecked ? P.OVDeletionDelay : Back.DeletionDelay, 1e-9);
    EXPECT_FALSE(Back.DeleteDeselected);
  }
  // No number counts as 0; a delay of 0 delays nothing.
  TFExactMirror D;
  D.cbDelayDeletion->setChecked(true);
  D.edDelayDays->setText(QStringLiteral("soon"));
  D.edDelayHours->setText(QStringLiteral("0"));
  D.edDelayMinutes->setText(QString());
  D.cbRemoveNonMatchingMasks->setChecked(true);
  tProfile P(nullptr);
  ReadExactMirrorSettings(P, D, true);
  EXPECT_FALSE(P.DelayDeletions);
  EXPECT_EQ(P.DeletionDelay, 0.0);
  EXPECT_TRUE(P.DeleteNonMatchingMasks);
}

TEST(LodestateDialog, RadioGroupsMapToTheSettings) {
  struct Case {
    TDCActions Conflicts;
    TSCActions Deletions;
    bool MoveIntoFolder;
    TMVActions Moved;
    int ConflictItem, DeletionItem, MovedItem;
    const char* Yes;
    TSCActions DeletionsBack;
  };
  using D = TDCActions;
  using S = TSCActions;
  using M = TMVActions;
  for (const Case& C : std::vector<Case>{
           {D::dcaTakeNewest, S::scaCopyAsUsual, false, M::mvaNot, 0, 0, 0, "", S::scaCopyAsUsual},
           {D::dcaNothing, S::scaNothing, false, M::mvaSmartAdjust, 1, 1, 1, "", S::scaNothing},
           {D::dcaCopySource2Dest, S::scaDelete, false, M::mvaAdjustOnLeft, 2, 2, 2, "", S::scaDelete},
           {D::dcaCopyDest2Source, S::scaDeletePermanently, false, M::mvaAdjustOnRight, 3, 3, 3, "YES",
            S::scaDeletePermanently},
           // Moving deleted files into a folder shows "Move Into Folder".
           {D::dcaRenameOneSource, S::scaDeletePermanently, true, M::mvaAdjustOnRight, 4, 2, 3, "", S::scaDelete},
           {D::dcaPrompt, S::scaDelete, false, M::mvaSmartAdjust, 5, 2, 1, "", S::scaDelete},
       }) {
    SCOPED_TRACE(static_cast<int>(C.Conflicts));
    TFLodestate Dialog;
    QRadioButton Left, Right, Auto;
    tProfile P(nullptr);
    P.Lodestate = true;
    P.DateConflictAction = C.Conflicts;
    P.DeletedFileAction = C.Deletions;
    P.MoveDeletedFilesIntoFolder = C.MoveIntoFolder;
    P.MovedFileAction = C.Moved;
    P.ConflictsIfExistsAddNumber = false;
    P.BothNewConflict = true;
    int32_t Choice = 0;
    ShowLodestateSettings(P, Dialog, &Left, &Right, &Auto, Choice);
    EXPECT_EQ(Dialog.rgDateConflicts->ItemIndex(), C.ConflictItem);
    EXPECT_EQ(Dialog.rbDeletions->ItemIndex(), C.DeletionItem);
    EXPECT_EQ(Dialog.rbNewMovedFiles->ItemIndex(), C.MovedItem);
    EXPECT_EQ(T(Dialog.edYES), C.Yes);
    EXPECT_EQ(Choice, 3);
    EXPECT_TRUE(Dialog.rbConflictsIfExistsReplace->isChecked());

    tProfile Back(nullptr);
    ReadLodestateSettings(Back, Dialog, &Left, true);
    EXPECT_TRUE(Back.Lodestate);
    EXPECT_EQ(Back.DateConflictAction, C.Conflicts);
    EXPECT_EQ(Back.DeletedFileAction, C.DeletionsBack);
    EXPECT_EQ(Back.MovedFileAction, C.Moved);
    EXPECT_FALSE(Back.ConflictsIfExistsAddNumber);
    EXPECT_TRUE(Back.BothNewConflict);
  }
  // "Delete Permanently" without its YES deletes nothing; without Lodestate
  // moves follow the left-side button.
  TFLodestate Dialog;
  Dialog.rbDeletions->SetItemIndex(3);
  Dialog.edYES->setText(QStringLiteral("yes"));
  QRadioButton Left;
  Left.setChecked(true);
  tProfile P(nullptr);
  ReadLodestateSettings(P, Dialog, &Left, false);
  EXPECT_EQ(P.DeletedFileAction, TSCActions::scaNothing);
  EXPECT_EQ(P.MovedFileAction, TMVActions::mvaAdjustOnLeft);
  EXPECT_FALSE(P.Lodestate);
}

// The share of files new on both sides: shown as stored, read back within
// 0..100 or else 1; the two Lodestate companions follow the mode.
TEST(LodestateDialog, BothNewPercentageAndTheCompanions) {
  TFLodestate Dialog;
  QRadioButton Left, Right, Auto;
  tProfile P(nullptr);
  P.MaxBothNewPercentage = 37;
  int32_t Choice = 0;
  ShowLodestateSettings(P, Dialog, &Left, &Right, &Auto, Choice);
  EXPECT_EQ(T(Dialog.edMaxBothNewPercentage), "37");
  struct Case {
    const char* Text;
    int32_t Stored;
  };
  for (const Case& C : std::vector<Case>{{"37", 37}, {"0", 0}, {"100", 100}, {" 5 ", 5}, {"101", 1}, {"-1", 1},
                                         {"ten", 1}, {"", 1}}) {
    SCOPED_TRACE(C.Text);
    Dialog.edMaxBothNewPercentage->setText(QString::fromLatin1(C.Text));
    for (bool Mode : {true, false}) {
      tProfile Back(nullptr);
      Back.LodestateCompanion1 = Back.LodestateCompanion2 = !Mode;
      ReadLodestateSettings(Back, Dialog, &Left, Mode);
      EXPECT_EQ(Back.MaxBothNewPercentage, C.Stored);
      EXPECT_EQ(Back.Lodestate, Mode);
      EXPECT_EQ(Back.LodestateCompanion1, Mode);
      EXPECT_EQ(Back.LodestateCompanion2, Mode);
    }
  }
  // The percentage and the companions survive the option string.
  tProfile Stored(nullptr);
  Stored.MaxBothNewPercentage = 100;
  Stored.LodestateCompanion1 = true;
  Stored.LodestateCompanion2 = false;
  Stored.FilenameEncoding = Stored.FilenameEncodingCompanion = true;
  std::string S;
  Stored.GetOptionString(S, false);
  tProfile Read(nullptr);
  ASSERT_TRUE(Read.SetOptionString(S));
  EXPECT_EQ(Read.MaxBothNewPercentage, 100);
  EXPECT_TRUE(Read.LodestateCompanion1);
  EXPECT_FALSE(Read.LodestateCompanion2);
  EXPECT_TRUE(Read.FilenameEncodingCompanion);
}

// The archive-attribute restriction of files new on both sides is the
// other system's: it is not offered here, and a profile keeps what it
// stored.
TEST(LodestateDialog, TheArchiveAttributeChoiceIsNotOfferedAndKeepsItsValue) {
  for (const bool Stored : {true, false}) {
    SCOPED_TRACE(Stored);
    TFLodestate Dialog;
    Dialog.show();
    QRadioButton Left, Right, Auto;
    tProfile P(nullptr);
    P.BothNewConflict = true;
    P.BothNewConflictCheckArchiveFlagAndTimestamp = Stored;
    int32_t Choice = 0;
    ShowLodestateSettings(P, Dialog, &Left, &Right, &Auto, Choice);
    EXPECT_FALSE(Dialog.cbBothNewConflictCheckArchiveFlagAndTimestamp->isVisible());
    for (QWidget* W : Dialog.findChildren<QWidget*>())
      if (W->isVisible()) { EXPECT_FALSE(W->property("text").toString().contains(QStringLiteral("archive"))) << W->objectName().toStdString(); }
    tProfile Back(nullptr);
    ReadLodestateSettings(Back, Dialog, &Left, true);
    EXPECT_EQ(Back.BothNewConflictCheckArchiveFlagAndTimestamp, Stored);
  }
}

// Leaving a dialog other than by OK puts its controls back.
TEST(ModeDialogs, CancelPutsTheControlsBack) {
  TFLodestate L;
  L.rgDateConflicts->SetItemIndex(0);
  guitest::WhenModalShown([&](QWidget*) {
    L.rgDateConflicts->SetItemIndex(5);
    L.edYES->setText(QStringLiteral("YES"));
    L.cbBothNewConflict->setChecked(true);
    QTest::mouseClick(L.TGButton1, Qt::LeftButton);
  });
  EXPECT_EQ(L.exec(), QDialog::Rejected);
  EXPECT_EQ(L.rgDateConflicts->ItemIndex(), 0);
  EXPECT_EQ(T(L.edYES), "");
  EXPECT_FALSE(L.cbBothNewConflict->isChecked());

  TFExactMirror E;
  guitest::WhenModalShown([&](QWidget*) {
    E.edDelayDays->setText(QStringLiteral("3"));
    E.cbRemoveDeselected->setChecked(true);
    E.edConfirmYES->setText(QStringLiteral("YES"));  // a removal option needs its confirmation
    QTest::mouseClick(E.btOK, Qt::LeftButton);
  });
  EXPECT_EQ(E.exec(), QDialog::Accepted);
  EXPECT_EQ(T(E.edDelayDays), "3");  // OK keeps what was entered
  EXPECT_TRUE(E.cbRemoveDeselected->isChecked());
}

class QuickSetupModesTest : public MainWindowFixture {};

// A profile with both Lodestate and an Exact Mirror option shows Exact
// Mirror; the Lodestate dialog reached from the page decides the Lodestate
// settings that are stored, and the page's buttons choose its moved files.
TEST_F(QuickSetupModesTest, TheModeDialogsOfThePage) {
  TFSyncMain& W = Make();
  {
    tProfile P(nullptr, u"Two");
    P.LeftPath = Utf8ToWide(Temp.Sub("left/"));
    P.RightPath = Utf8ToWide(Temp.Sub("right/"));
    P.LeftToRight = P.RightToLeft = true;
    P.Lodestate = true;
    P.ExactMirrorDeletes = true;
    P.DeletionDelay = 2.5;
    P.DelayDeletions = true;
    P.NextDateTime = 50000.0 + (8 * 3600 + 59.6) / 86400;  // 08:00:59.6, shown as 08:01
    P.SaveToReg();
  }
  bool MirrorShown = false;
  double TimeShown = 0;
  std::string DaysShown, HoursShown;
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* Page = qobject_cast<TQuickSetupPage*>(Modal);
    ASSERT_NE(Page, nullptr);
    MirrorShown = Page->rbWizExactMirror->isChecked();
    TimeShown = Page->dtEasy->DateTime();
    DaysShown = T(W.FExactMirror().edDelayDays);
    HoursShown = T(W.FExactMirror().edDelayHours);
    // Lodestate from now on: conflicts prompt, moves adjusted on the left.
    Page->rbWizLodestate->setChecked(true);
    Page->cbEasyAdjustOnLeft->setChecked(true);
    guitest::WhenModalShown([&](QWidget* Dialog) {
      auto* L = qobject_cast<TFLodestate*>(Dialog);
      ASSERT_NE(L, nullptr);
      EXPECT_EQ(L->rbNewMovedFiles->ItemIndex(), 2);  // the page's button reached it
      L->rgDateConflicts->SetItemIndex(5);
      QTest::mouseClick(L->btOK, Qt::LeftButton);
      QTest::mouseClick(Page->btOK, Qt::LeftButton);
    });
    QTest::mouseClick(Page->btEasyConfigure, Qt::LeftButton);
  });
  ASSERT_TRUE(W.QuickSetupProfile(u"Two"));
  EXPECT_TRUE(MirrorShown);
  EXPECT_NEAR(TimeShown * 86400, 8 * 3600 + 60, 0.01);  // the picker shows the time of day
  EXPECT_EQ(DaysShown, "2");
  EXPECT_EQ(HoursShown, "12");
  tProfile Back(nullptr, u"Two");
  ASSERT_TRUE(Back.ReadFromReg(false));
  EXPECT_TRUE(Back.Lodestate);
  EXPECT_FALSE(Back.ExactMirrorDeletes);
  EXPECT_EQ(Back.DateConflictAction, TDCActions::dcaPrompt);
  EXPECT_EQ(Back.MovedFileAction, TMVActions::mvaAdjustOnLeft);
  EXPECT_TRUE(Back.DelayDeletions);  // the delays come back from the dialog
  EXPECT_NEAR(Back.DeletionDelay, 2.5, 1e-9);
}

}  // namespace
