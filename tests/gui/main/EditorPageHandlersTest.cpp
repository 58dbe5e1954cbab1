// The profile editor's handlers of the schedule, monitoring, masks, files,
// deletions, access and retry pages and the option dialogs they open (move
// settings, real-time settings, folders for deleted files, restrictions and
// folder masks), driven from the main window by clicks and from code; what
// they set is stored and carried out by "/RUNX= /S". With --save-grabs=FOLDER
// the editor's pages and these dialogs are saved there as pictures.
#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "gui/GetInput.h"
#include "gui/ShowStuff.h"
#include "gui/main/Lodestate.h"
#include "gui/main/TarvExactMirror.h"
#include "gui/settings/FoldersForDeletedFiles.h"
#include "gui/settings/TarvMoveSettings.h"
#include "tests/gui/main/EditorFixture.h"

namespace {

namespace fs = std::filesystem;

class EditorPagesTest : public EditorFixture {
 protected:
  // Act runs in the next modal dialog of class Dialog (it must close it).
  template <class Dialog>
  void InDialog(const std::function<void(Dialog&)>& Act, bool& Seen) {
    guitest::WhenModalShown([Act, &Seen](QWidget* Modal) {
      auto* D = qobject_cast<Dialog*>(Modal);
      ASSERT_NE(D, nullptr) << Modal->metaObject()->className();
      Seen = true;
      Act(*D);
      if (D->isVisible()) D->reject();
    });
  }
  static void Answer(TfGetInput& D, const QString& Text) {
    if (D.HistoryShown()) D.edEdit->setEditText(Text);
    else D.edStdEdit->setText(Text);
    D.OK->click();
  }
  static void SetMemo(TFJob& Job, const char* Name, const char* Text) {
    auto* Memo = Job.findChild<QPlainTextEdit*>(QString::fromLatin1(Name));
    Memo->selectAll();
    QTest::keyClicks(Memo, QString::fromUtf8(Text));
  }
  std::unique_ptr<tProfile> Stored(const char16_t* Name) {
    auto P = std::make_unique<tProfile>(nullptr, Name);
    EXPECT_TRUE(P->ReadFromReg(false));
    return P;
  }
  void SaveGrab(QWidget& W, const std::string& Name) {
    if (guitest::SaveGrabsFolder.empty()) return;
    QDir().mkpath(QString::fromStdString(guitest::SaveGrabsFolder));
    EXPECT_TRUE(W.grab().save(QString::fromStdString(guitest::SaveGrabsFolder + "/" + Name + ".png")));
  }
};

// An exclusion mask typed on its page and a restriction of Left To Right to
// "*.txt": the run copies neither the excluded file nor the one outside the
// restriction. Blanks only in the restrictions dialog empty the masks and
// clear both directions.
TEST_F(EditorPagesTest, ExclusionMaskAndRestrictionReachTheRun) {
  TFSyncMain& W = Make();
  testsupport::WriteFile(Temp.Sub("left/skip.txt"), "skip\n");
  testsupport::WriteFile(Temp.Sub("left/b.dat"), "b\n");
  ASSERT_TRUE(Edit(W, nullptr, [&](TFJob& Job) {
    Basic(Job, false);
    SetMemo(Job, "cbExcludeMasks", "skip.txt");
    bool Seen = false;
    InDialog<TfGetInput>(
        [](TfGetInput& D) {
          EXPECT_EQ(D.windowTitle().toStdString(), "File Mask Restrictions");
          EXPECT_TRUE(D.rbOne->isChecked()) << "Left To Right preselected the first time";
          EXPECT_FALSE(D.rbTwo->isChecked());
          Answer(D, QStringLiteral("  *.txt  "));
        },
        Seen);
    QTest::mouseClick(Job.Box("cbRestrictions"), Qt::LeftButton);
    EXPECT_TRUE(Seen);
    EXPECT_TRUE(Job.Box("cbRestrictions")->isChecked());
    EXPECT_EQ(WideToUtf8(Job.Restrictions), "*.txt");
  }));
  auto P = Stored(u"Docs");
  EXPECT_EQ(WideToUtf8(P->Restrictions), "*.txt");
  EXPECT_TRUE(P->RestrictLeftToRight);
  EXPECT_FALSE(P->RestrictRightToLeft);
  EXPECT_EQ(WideToUtf8(P->ExcludeFileMasks), "skip.txt");
  programtest::TRun R = Run("Docs");
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_TRUE(fs::exists(Temp.Sub("right/a.txt"))) << Logs();
  EXPECT_FALSE(fs::exists(Temp.Sub("right/skip.txt")));
  EXPECT_FALSE(fs::exists(Temp.Sub("right/b.dat")));

  // Clicking the ticked box opens the dialog again with the masks; blanks
  // only empty them, untick it and clear both directions.
  ASSERT_TRUE(Edit(W, "Docs", [&](TFJob& Job) {
    bool Seen = false;
    InDialog<TfGetInput>(
        [](TfGetInput& D) {
          const QString Shown = D.HistoryShown() ? D.edEdit->currentText() : D.edStdEdit->text();
          EXPECT_EQ(Shown.toStdString(), "*.txt");
          Answer(D, QStringLiteral("   "));
        },
        Seen);
    QTest::mouseClick(Job.Box("cbRestrictions"), Qt::LeftButton);
    EXPECT_TRUE(Seen);
    EXPECT_FALSE(Job.Box("cbRestrictions")->isChecked());
  }));
  P = Stored(u"Docs");
  EXPECT_TRUE(P->Restrictions.empty());
  EXPECT_FALSE(P->RestrictLeftToRight);
  EXPECT_FALSE(P->RestrictRightToLeft);
  R = Run("Docs");
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_TRUE(fs::exists(Temp.Sub("right/b.dat"))) << "no restriction any more";
  EXPECT_FALSE(fs::exists(Temp.Sub("right/skip.txt")));
}

// Folder masks: the first opening ticks both options; Cancel keeps what is
// stored, and the box shows whether masks are stored.
TEST_F(EditorPagesTest, FolderMasksDialog) {
  TFSyncMain& W = Make();
  ASSERT_TRUE(Edit(W, nullptr, [&](TFJob& Job) {
    Basic(Job, false);
    bool Seen = false;
    InDialog<TfGetInput>(
        [](TfGetInput& D) {
          EXPECT_EQ(D.windowTitle().toStdString(), "Folder Masks");
          EXPECT_TRUE(D.cbOne->isChecked());
          EXPECT_TRUE(D.cbTwo->isChecked());
          D.cbTwo->setChecked(false);
          Answer(D, QStringLiteral("src;doc"));
        },
        Seen);
    Job.Box("cbFolderMasks")->click();
    EXPECT_TRUE(Seen);
    EXPECT_TRUE(Job.Box("cbFolderMasks")->isChecked());
    Seen = false;
    InDialog<TfGetInput>([](TfGetInput& D) { D.Abbrechen->click(); }, Seen);
    Job.Box("cbFolderMasks")->click();  // unticking opens it too
    EXPECT_TRUE(Seen);
    EXPECT_TRUE(Job.Box("cbFolderMasks")->isChecked()) << "cancelled: the masks stay";
  }));
  auto P = Stored(u"Docs");
  EXPECT_EQ(WideToUtf8(P->FolderMasks), "src;doc");
  EXPECT_TRUE(P->UseFolderMasks);
  EXPECT_TRUE(P->ScanWholeTreeForFolderMasks);
  EXPECT_FALSE(P->IncludeAllSubfoldersOfMatchingFolders);
}

// "Expand" opens the masks in a larger editor captioned with the field's
// label and the profile's name; OK takes the text back, Cancel leaves it.
TEST_F(EditorPagesTest, LargerMaskEditor) {
  TFSyncMain& W = Make();
  ASSERT_TRUE(Edit(W, nullptr, [&](TFJob& Job) {
    Basic(Job, false);
    SetMemo(Job, "cbExcludeMasks", "*.tmp");
    auto* Memo = Job.findChild<QPlainTextEdit*>(QStringLiteral("cbExcludeMasks"));
    for (const bool Confirm : {false, true}) {
      bool Seen = false;
      InDialog<TFShowStuff>(
          [&](TFShowStuff& D) {
            EXPECT_EQ(D.windowTitle().toStdString(), "Exclusions (files  folders) for Docs");
            EXPECT_EQ(D.Memo1->toPlainText().toStdString(), "*.tmp");
            EXPECT_FALSE(D.Memo1->isReadOnly());
            D.Memo1->setPlainText(QStringLiteral("*.tmp\n*.bak"));
            (Confirm ? D.btOK : D.btCancel)->click();
          },
          Seen);
      emit Job.findChild<QLabel*>(QStringLiteral("hllExpandExclusions"))->linkActivated(QStringLiteral("1"));
      EXPECT_TRUE(Seen);
      if (!Confirm) { EXPECT_EQ(Memo->toPlainText().toStdString(), "*.tmp") << "cancelled"; }
    }
    EXPECT_EQ(Memo->toPlainText().toStdString(), "*.tmp\n*.bak");
  }));
  EXPECT_EQ(WideToUtf8(Stored(u"Docs")->ExcludeFileMasks), "*.tmp\n*.bak");
}

// Move Files configured in the editor: the choice for existing files is
// stored as its item + 1 with moving by copying, shown again next time, and
// the run moves the file.
TEST_F(EditorPagesTest, MoveSettingsFromConfigureReachTheRun) {
  TFSyncMain& W = Make();
  ASSERT_TRUE(Edit(W, nullptr, [&](TFJob& Job) {
    Basic(Job, false);
    Job.rbMoveFiles->click();
    ASSERT_TRUE(Job.btConfigure->isEnabled());
    Configure<TFMoveSettings>(Job, [](TFMoveSettings& D) {
      EXPECT_EQ(D.rgConflict->ItemIndex(), 0);
      D.rgConflict->Button(3)->click();
      D.cbMoveByCopying->click();
      D.btOK->click();
    });
  }));
  auto P = Stored(u"Docs");
  EXPECT_EQ(P->MoveFilesMode, tMoveModes::mmDeleteIdenticalSource);
  EXPECT_TRUE(P->MoveByCopying);
  programtest::TRun R = Run("Docs");
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_TRUE(fs::exists(Temp.Sub("right/a.txt"))) << Logs();
  EXPECT_FALSE(fs::exists(Temp.Sub("left/a.txt")));

  ASSERT_TRUE(Edit(W, "Docs", [&](TFJob& Job) {
    Configure<TFMoveSettings>(Job, [](TFMoveSettings& D) {
      EXPECT_EQ(D.rgConflict->ItemIndex(), 3);
      EXPECT_TRUE(D.cbMoveByCopying->isChecked());
      D.rgConflict->Button(1)->click();
      D.reject();  // Escape: OK is the cancel button too, the choice stays
    });
    Job.rbStandardCopying->click();
  }));
  P = Stored(u"Docs");
  EXPECT_EQ(P->MoveFilesMode, tMoveModes::mmCopy) << "not moving any more";
}

TEST(MoveSettingsDialog, ItemIsModeMinusOne) {
  TFMoveSettings D;
  tProfile P(nullptr, u"x");
  for (tMoveModes Mode : {tMoveModes::mmMoveNormal, tMoveModes::mmOverwriteDest, tMoveModes::mmRenameSource,
                          tMoveModes::mmDeleteIdenticalSource}) {
    P.MoveFilesMode = Mode;
    ShowMoveSettings(P, D);
    EXPECT_EQ(D.rgConflict->ItemIndex(), static_cast<int>(Mode) - 1);
    P.MoveFilesMode = tMoveModes::mmCopy;
    ReadMoveSettings(P, D, true);
    EXPECT_EQ(P.MoveFilesMode, Mode);
    ReadMoveSettings(P, D, false);
    EXPECT_EQ(P.MoveFilesMode, tMoveModes::mmCopy);
  }
  P.MoveFilesMode = tMoveModes::mmCopy;
  ShowMoveSettings(P, D);
  EXPECT_EQ(D.rgConflict->ItemIndex(), 0);
  D.rgConflict->SetItemIndex(-1);
  ReadMoveSettings(P, D, true);
  EXPECT_EQ(P.MoveFilesMode, tMoveModes::mmCopy) << "no selection";
}

// The folders for deleted files from the Deletions page: a relative folder
// and one inside the side's base folder are refused on OK; a folder of its
// own is offered to be created, and an Exact Mirror run moves the removed
// file there. Cancel keeps the box ticked and the folders unchanged.
TEST_F(EditorPagesTest, FoldersForDeletedFilesFromTheDeletionsPage) {
  TFSyncMain& W = Make();
  testsupport::WriteFile(Temp.Sub("right/extra.txt"), "extra\n");
  const QString Deleted = QString::fromStdString(Temp.Sub("deleted"));
  ASSERT_TRUE(Edit(W, nullptr, [&](TFJob& Job) {
    Basic(Job, false);
    Job.rbExactMirror->click();
    AllowDeletions(Job);
    if (Job.Box("cbRecycleDeletedFiles")->isChecked()) Job.Box("cbRecycleDeletedFiles")->click();
    bool Seen = false;
    InDialog<TFFoldersForDeletedFiles>(
        [&](TFFoldersForDeletedFiles& D) {
          SaveGrab(D, "FFoldersForDeletedFiles");
          struct Case {
            QString Right;
            const char* Message;
          };
          for (const Case& C : std::vector<Case>{
                   {QStringLiteral("Deleted"), "The folder for deleted files must be an absolute path: Deleted"},
                   {QString::fromStdString(Temp.Sub("right/Deleted")), "must not lie inside the base folder"}}) {
            D.edDeletedFilesFolderL->setText(Deleted);
            D.edDeletedFilesFolderR->setText(C.Right);
            const size_t Before = Presenter.Messages.size();
            D.btOK->click();
            EXPECT_TRUE(D.isVisible()) << C.Right.toStdString();
            ASSERT_EQ(Presenter.Messages.size(), Before + 1);
            EXPECT_NE(Presenter.Messages.back().find(C.Message), std::string::npos) << Presenter.Messages.back();
          }
          D.edDeletedFilesFolderR->setText(QStringLiteral("  ") + Deleted + QStringLiteral(" "));
          const size_t Asked = Presenter.Questions.size();
          D.btOK->click();
          EXPECT_FALSE(D.isVisible());
          ASSERT_EQ(Presenter.Questions.size(), Asked + 2) << "check?, then create? for the one folder of both sides";
          EXPECT_EQ(Presenter.Questions[Asked],
                    "Would you like to check if the folders for deleted files exist or can be created?");
          EXPECT_EQ(Presenter.Questions[Asked + 1],
                    "Would you like to create the folder  \"" + Deleted.toStdString() + "\"?");
        },
        Seen);
    QTest::mouseClick(Job.Box("cbMoveDeletedInto"), Qt::LeftButton);
    EXPECT_TRUE(Seen);
    EXPECT_TRUE(fs::is_directory(Deleted.toStdString()));
    EXPECT_EQ(QString::fromStdU16String(Job.DeletedFilesFolderR), Deleted) << "trimmed";
    QWidget* EditPaths = Job.Control("btEditFoldersForDeletedFiles");
    ASSERT_TRUE(EditPaths->isEnabled());
    Seen = false;
    InDialog<TFFoldersForDeletedFiles>(
        [&](TFFoldersForDeletedFiles& D) {
          EXPECT_EQ(D.edDeletedFilesFolderL->text(), Deleted);
          D.edDeletedFilesFolderL->setText(QStringLiteral("/elsewhere"));
          D.btCancel->click();
        },
        Seen);
    QTest::mouseClick(qobject_cast<QPushButton*>(EditPaths), Qt::LeftButton);
    EXPECT_TRUE(Seen);
    EXPECT_TRUE(Job.Box("cbMoveDeletedInto")->isChecked());
    EXPECT_EQ(QString::fromStdU16String(Job.DeletedFilesFolderL), Deleted);
  })) << (Presenter.Messages.empty() ? "" : Presenter.Messages.back());
  auto P = Stored(u"Docs");
  EXPECT_TRUE(P->MoveDeletedFilesIntoFolder);
  EXPECT_EQ(QString::fromStdU16String(P->DeletedFilesFolderR), Deleted);
  programtest::TRun R = Run("Docs");
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_FALSE(fs::exists(Temp.Sub("right/extra.txt"))) << Logs();
  EXPECT_TRUE(fs::exists(Temp.Sub("deleted/extra.txt"))) << Logs();
}

TEST(DeletedFilesFolder, Problems) {
  struct Case {
    const char16_t *Folder, *Base;
    bool Refused;
  };
  for (const Case& C : std::vector<Case>{
           {u"", u"/data/left/", false},
           {u"Deleted", u"/data/left/", true},
           {u"./Deleted", u"/data/left/", true},
           {u"/data/left", u"/data/left/", true},
           {u"/data/left/Deleted", u"/data/left", true},
           {u"/data/leftover", u"/data/left/", false},
           {u"/data/deleted", u"/data/left/", false},
           {u"$LEFTPATH/../deleted", u"/data/left/", false},
           {u"/deleted", u"ftp://host/dir/", false},
       }) {
    SCOPED_TRACE(WideToUtf8(C.Folder));
    EXPECT_EQ(!DeletedFilesFolderProblem(C.Folder, C.Base).empty(), C.Refused);
  }
}

// The schedule page: the next run rolled forward by whole intervals, "Run
// Only Once" and "Repeat Monthly" with their set-up, and the daily schedule
// turned into an interval of one minute.
TEST(NextRun, RollsForwardByWholeIntervals) {
  constexpr double kHour = 1.0 / 24, k15s = 15.0 / 86400;
  const double Now = 46000.5;  // noon
  struct Case {
    double Next;
    int32_t Days, Hours, Minutes;
    double Expected;
  };
  for (const Case& C : std::vector<Case>{
           {Now - 3.5 * kHour, 0, 1, 0, Now + 0.5 * kHour},  // whole hours after the old time
           {Now - 2 * kHour, 0, 1, 0, Now + kHour},          // exactly now is less than now + 15 s
           {Now - 10, 0, 0, 0, Now + k15s},                  // no interval
           {Now + 3, 0, 0, 0, Now + k15s},
           {Now + 3, 1, 0, 0, Now + 3},                      // already ahead
           {Now - 1.25, 1, 0, 0, Now + 0.75},
           {Now - 1.0 / 1440, 0, 0, 30, Now + 29.0 / 1440},
       }) {
    const double Got = NextRunRolledForward(C.Next, Now, C.Days, C.Hours, C.Minutes);
    EXPECT_NEAR(Got, C.Expected, 1e-6) << C.Days << "/" << C.Hours << "/" << C.Minutes;
    EXPECT_GE(Got, Now + k15s - 1e-9);
  }
}

TEST_F(EditorPagesTest, SchedulePageHandlers) {
  TFSyncMain& W = Make();
  ASSERT_TRUE(Edit(W, nullptr, [&](TFJob& Job) {
    Basic(Job, false);
    const double Now = 46000.5;
    Job.Clock = [Now] { return Now; };
    Job.Box("cbScheduled")->click();
    // Switching from the daily schedule to an interval leaves one minute.
    Job.Radio("rbRunEveryDay")->click();
    EXPECT_EQ(Job.Edit("edDays")->text().toStdString(), "1");
    Job.Radio("rbRunEvery")->click();
    EXPECT_EQ((std::vector<std::string>{Job.Edit("edDays")->text().toStdString(), Job.Edit("edHours")->text().toStdString(),
                                        Job.Edit("edMinutes")->text().toStdString()}),
              (std::vector<std::string>{"0", "0", "1"}));
    // One hour, the next run long past: ticking "Specify Next Run:" rolls
    // it forward to the first whole hour at least 15 s from now.
    Job.Edit("edMinutes")->setText(QStringLiteral("0"));
    Job.Edit("edHours")->setText(QStringLiteral("1"));
    Job.Picker("pickDate")->SetDate(std::floor(Now) - 2);
    Job.Picker("pickTime")->SetTime(0.25);  // 6:00, whole hours from noon
    Job.ScheduleEdited = false;
    Job.Box("cbSpecifyNextRun")->click();
    const double Next = std::floor(Job.Picker("pickDate")->Date()) + Job.Picker("pickTime")->Time();
    EXPECT_NEAR(Next, Now + 1.0 / 24, 1.0 / 86400);
    EXPECT_TRUE(Job.ScheduleEdited);
    EXPECT_NEAR(Job.Picker("pickTime2")->Time(), 0.5 + 1.0 / 24, 1.0 / 86400) << "the daily time follows";
    // "Run Only Once" and "Repeat Monthly" need the next run.
    for (const char* Kind : {"rbOnlyOnce", "rbMonthly"}) {
      SCOPED_TRACE(Kind);
      Job.Radio("rbRunEveryDay")->click();
      if (Job.Box("cbSpecifyNextRun")->isChecked()) Job.Box("cbSpecifyNextRun")->click();
      if (!Job.Box("cbIdleIntervals")->isChecked()) Job.Box("cbIdleIntervals")->click();
      ASSERT_TRUE(Job.Picker("pickTime2")->Field()->isEnabled());
      Job.Radio(Kind)->click();
      EXPECT_TRUE(Job.Box("cbSpecifyNextRun")->isChecked());
      EXPECT_FALSE(Job.Box("cbIdleIntervals")->isChecked());
      EXPECT_FALSE(Job.Picker("pickTime2")->Field()->isEnabled());
    }
    // The daily time edited selects the daily schedule and sets the next
    // run's time; typing a random delay runs the normalisation.
    Job.Radio("rbRunEveryDay")->click();
    Job.EditorUpdating = true;
    Job.Edit("edHours")->setText(QStringLiteral("5"));
    Job.EditorUpdating = false;
    Job.Box("cbRandomDelay")->click();
    ASSERT_TRUE(Job.Edit("edRandomDelay")->isEnabled());
    QTest::keyClicks(Job.Edit("edRandomDelay"), QStringLiteral("3"));
    EXPECT_EQ(Job.Edit("edHours")->text().toStdString(), "0");
    Job.Picker("pickTime2")->SetTime(0.75);
    EXPECT_NEAR(Job.Picker("pickTime")->Time(), 0.75, 1.0 / 86400);
    Job.Box("cbScheduled")->click();  // stored unscheduled: OK's schedule checks stay out
  }));
}

// Monitoring: a volume watch without pauses pauses ten minutes; shown in the
// editor such a profile turns the pause on. The real-time dialog decides the
// box, and Cancel leaves it ticked, because its own box was ticked first.
TEST_F(EditorPagesTest, MonitoringAndRealTimeSettings) {
  TFSyncMain& W = Make();
  ASSERT_TRUE(Edit(W, nullptr, [&](TFJob& Job) {
    Basic(Job, false);
    Job.Edit("edPauseHours")->setText(QStringLiteral("0"));
    Job.Edit("edPauseMinutes")->setText(QStringLiteral("0"));
    Job.Box("cbCheckNetwork")->click();
    EXPECT_TRUE(Job.Box("cbUseMinimumPause")->isChecked());
    EXPECT_EQ(Job.Edit("edPauseMinutes")->text().toStdString(), "10");
    EXPECT_TRUE(Job.edMins3->isEnabled());
    Job.Box("cbCheckNetwork")->click();
    EXPECT_FALSE(Job.Box("cbUseMinimumPause")->isEnabled());
    EXPECT_FALSE(Job.Edit("edPauseHours")->isEnabled());
    EXPECT_FALSE(Job.edMins3->isEnabled());

    bool Seen = false;
    InDialog<TFRealTimeSettings>(
        [&](TFRealTimeSettings& D) {
          SaveGrab(D, "FRealTimeSettings");
          EXPECT_TRUE(D.cbRealTime->isChecked());
          D.cbRealTime->click();
          D.TGButton1->click();
        },
        Seen);
    Job.Box("cbMonitorChanges")->click();
    EXPECT_TRUE(Seen);
    EXPECT_TRUE(Job.Box("cbMonitorChanges")->isChecked()) << "cancelled: still ticked";
    EXPECT_TRUE(Job.Box("cbUseMinimumPause")->isEnabled());
    Seen = false;
    InDialog<TFRealTimeSettings>(
        [&](TFRealTimeSettings& D) {
          EXPECT_TRUE(D.cbRealTime->isChecked());
          D.cbRealTimeDeletions->click();
          D.edDeletionsSafetyDelay->setText(QStringLiteral("300"));
          D.cbProcessRenames->setChecked(true);
          D.btOK->click();
        },
        Seen);
    Job.Box("cbMonitorChanges")->click();  // unticking opens it as well
    EXPECT_TRUE(Seen);
    EXPECT_TRUE(Job.Box("cbMonitorChanges")->isChecked());
  }));
  auto P = Stored(u"Docs");
  EXPECT_TRUE(P->Realtime);
  EXPECT_TRUE(P->RealTimeDeletions);
  EXPECT_EQ(P->RealTimeDeletionsSafetyDelay, 223);
  EXPECT_TRUE(P->RealTimeRenames);

  // Off through the dialog; a stored volume watch without pause shows it on.
  ASSERT_TRUE(Edit(W, "Docs", [&](TFJob& Job) {
    bool Seen = false;
    InDialog<TFRealTimeSettings>(
        [&](TFRealTimeSettings& D) {
          EXPECT_TRUE(D.cbRealTimeDeletions->isChecked());
          D.cbRealTime->click();
          D.btOK->click();
        },
        Seen);
    Job.Box("cbMonitorChanges")->click();
    EXPECT_FALSE(Job.Box("cbMonitorChanges")->isChecked());
  }));
  EXPECT_FALSE(Stored(u"Docs")->Realtime);
  {
    auto Q = Stored(u"Docs");
    Q->RunWhenAvailable = true;
    Q->UseMinimumPause = false;
    Q->PauseHours = Q->PauseMinutes = 0;
    W.FJob().Show(*Q);
    EXPECT_TRUE(W.FJob().Box("cbUseMinimumPause")->isChecked());
    EXPECT_EQ(W.FJob().Edit("edPauseMinutes")->text().toStdString(), "10");
  }
}

// The real-time dialog's own rules.
TEST(RealTimeDialog, EnablingAndTheSafetyDelay) {
  TFRealTimeSettings D;
  D.cbRealTime->setChecked(true);
  D.cbIgnoreTempFiles->setChecked(false);
  D.cbRealTimeDeletions->setChecked(false);
  D.cbRealTimeDeletionsClick();
  EXPECT_FALSE(D.cbRealTimeDeletions->isHidden());
  EXPECT_FALSE(D.cbProcessRenames->isHidden());
  EXPECT_FALSE(D.edDeletionsSafetyDelay->isHidden());
  EXPECT_FALSE(D.edDeletionsSafetyDelay->isEnabled());
  EXPECT_TRUE(D.lbDeletions1->isHidden());
  D.cbRealTimeDeletions->setChecked(true);
  EXPECT_TRUE(D.edDeletionsSafetyDelay->isEnabled());
  EXPECT_FALSE(D.lbDeletions1->isHidden());
  EXPECT_FALSE(D.lbDeletions2->isHidden());
  D.cbRealTime->setChecked(false);
  EXPECT_TRUE(D.cbIgnoreTempFiles->isChecked()) << "off checks it";
  EXPECT_FALSE(D.cbRealTimeDeletions->isEnabled());
  EXPECT_FALSE(D.edDeletionsSafetyDelay->isEnabled());
  EXPECT_TRUE(D.lbDeletions1->isHidden());
  EXPECT_FALSE(D.cbRunCompletelyOnce->isEnabled());
  D.cbRealTime->setChecked(true);
  EXPECT_TRUE(D.cbIgnoreTempFiles->isChecked()) << "on again leaves it";
  struct Case {
    const char* Text;
    int32_t Delay;
  };
  for (const Case& C : std::vector<Case>{{"10", 10}, {"0", 0}, {"223", 223}, {"224", 223}, {"-5", 0}, {"x", 10}, {"", 10}})
    EXPECT_EQ(RealTimeSafetyDelayFromText(QString::fromLatin1(C.Text)), C.Delay) << C.Text;
}

// Files, access and retries: waiting fills in an hour, the re-run controls
// need a reason, verification enables its options.
TEST_F(EditorPagesTest, AccessAndRetryPages) {
  TFSyncMain& W = Make();
  ASSERT_TRUE(Edit(W, nullptr, [&](TFJob& Job) {
    Basic(Job, false);
    struct WaitCase {
      const char *Minutes, *After;
    };
    for (const WaitCase& C : std::vector<WaitCase>{{"0", "60"}, {"x", "60"}, {"10", "10"}}) {
      if (Job.Box("cbWait")->isChecked()) Job.Box("cbWait")->click();
      Job.Edit("edWaitMins")->setText(QString::fromLatin1(C.Minutes));
      Job.Box("cbWait")->click();
      EXPECT_EQ(Job.Edit("edWaitMins")->text().toStdString(), C.After) << C.Minutes;
      EXPECT_TRUE(Job.Edit("edWaitMins")->isEnabled());
    }
    Job.Box("cbWait")->click();
    if (Job.Box("cbTolerateDisconnections")->isChecked()) Job.Box("cbTolerateDisconnections")->click();
    EXPECT_FALSE(Job.Edit("edWaitMins")->isEnabled());

    for (const char* N : {"cbRetryFileList", "cbRetryProfile"})
      if (Job.Box(N)->isChecked()) Job.Box(N)->click();
    Job.Radio("rbMaxRetries")->setChecked(true);
    for (const char* N : {"edRetryAfterSeconds", "rbRetryOnce", "rbInfiniteRetries", "rbMaxRetries",
                          "cbAvoidLockedFilesRerun", "edMaxRetries"})
      EXPECT_FALSE(Job.Control(N)->isEnabled()) << N;
    Job.Box("cbRetryFileList")->click();
    EXPECT_TRUE(Job.Edit("edMaxRetries")->isEnabled());
    EXPECT_FALSE(Job.Box("cbAvoidLockedFilesRerun")->isEnabled()) << "only for re-runs of the profile";
    Job.Box("cbRetryProfile")->click();
    EXPECT_TRUE(Job.Box("cbAvoidLockedFilesRerun")->isEnabled());
    Job.Radio("rbRetryOnce")->click();
    EXPECT_FALSE(Job.Edit("edMaxRetries")->isEnabled());

    if (Job.Box("cbVerifyAfterCopy")->isChecked()) Job.Box("cbVerifyAfterCopy")->click();
    if (Job.Box("cbBinaryComparison")->isChecked()) Job.Box("cbBinaryComparison")->click();
    EXPECT_FALSE(Job.Box("cbRemoteMD5VerificationLeft")->isEnabled());
    Job.Box("cbBinaryComparison")->click();
    EXPECT_TRUE(Job.Box("cbRemoteMD5VerificationRight")->isEnabled());
    EXPECT_FALSE(Job.Box("cbRetryOnFailedVerification")->isEnabled());
    Job.Box("cbVerifyAfterCopy")->click();
    EXPECT_TRUE(Job.Box("cbRetryOnFailedVerification")->isEnabled());
  }));
  auto P = Stored(u"Docs");
  EXPECT_TRUE(P->RetryProfile);
  EXPECT_TRUE(P->VerifyAfterCopy);
}

// Every page of the editor and the dialogs of its pages draw; with
// --save-grabs=FOLDER their pictures are saved.
TEST_F(EditorPagesTest, PagesAndDialogsDraw) {
  TFSyncMain& W = Make();
  TFJob& Job = W.FJob();
  Job.ResetForNewProfile();
  Job.show();
  for (int32_t I = 0; I < TFJob::kPageCount; ++I) {
    // Each page among the tabs of its category.
    for (int32_t Category = 0; Category <= 11; ++Category) {
      const std::vector<int32_t> Pages = CategoryPages(Category);
      if (std::find(Pages.begin(), Pages.end(), I) != Pages.end()) Job.ShowCategory(Category);
    }
    Job.pgAdvanced->setCurrentIndex(I);
    EXPECT_EQ(Job.pgAdvanced->currentIndex(), I);
    const QPixmap Picture = Job.grab();
    EXPECT_FALSE(Picture.isNull());
    SaveGrab(Job, "FJob_page" + std::to_string(I));
  }
  Job.hide();
  for (QDialog* D : std::initializer_list<QDialog*>{Job.MoveSettingsDialog, Job.RealTimeDialog, Job.DeletedFoldersDialog,
                                                    Job.ExactMirrorDialog, Job.LodestateDialog}) {
    ASSERT_NE(D, nullptr);
    D->show();
    EXPECT_FALSE(D->grab().isNull());
    SaveGrab(*D, D->objectName().toStdString());
    D->hide();
  }
}

}  // namespace
