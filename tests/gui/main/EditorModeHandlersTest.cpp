// The profile editor's handlers of the sync mode, the moved-files side and
// the base paths, driven from the main window by clicks: Exact Mirror and
// Lodestate configured in the editor and run with "/RUNX= /S", the checks of
// both mode dialogs, and the cascades between directions, mode and the
// side moves are adjusted on.
#include <gtest/gtest.h>

#include <QAction>
#include <QTest>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "foundation/NxUtils_settings.h"
#include "gui/main/Lodestate.h"
#include "gui/main/SyncJob.h"
#include "gui/main/SyncMain.h"
#include "gui/main/TarvCustomizeMain.h"
#include "gui/main/TarvExactMirror.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/main/EditorFixture.h"
#include "tests/gui/main/ProgramRunner.h"

namespace {

namespace fs = std::filesystem;

class EditorModeTest : public EditorFixture {};

// Exact Mirror configured in the editor deletes the extra file; both main
// options off fall back to Standard Copying, which keeps it, and the dialog
// starts with both ticked again.
TEST_F(EditorModeTest, ExactMirrorConfiguredInTheEditorRuns) {
  TFSyncMain& W = Make();
  testsupport::WriteFile(Temp.Sub("right/extra.txt"), "extra\n");
  ASSERT_TRUE(Edit(W, nullptr, [&](TFJob& Job) {
    Basic(Job, false);
    Job.rbExactMirror->click();
    ASSERT_TRUE(Job.btConfigure->isEnabled());
    Configure<TFExactMirror>(Job, [](TFExactMirror& D) {
      if (!D.cbExactMirrorDeletes->isChecked()) D.cbExactMirrorDeletes->click();
      D.btOK->click();
    });
    EXPECT_TRUE(Job.rbExactMirror->isChecked());
    // Deletions in unattended mode are allowed on the page the mode's
    // description links to.
    Job.lbSyncOpLinkClick(QStringLiteral("1"));
    EXPECT_EQ(Job.pgAdvanced->currentWidget(), Job.Page("tsUnattended"));
    AllowDeletions(Job);
  })) << (Presenter.Messages.empty() ? "" : Presenter.Messages.back());
  programtest::TRun R = Run("Docs");
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(testsupport::ReadFile(Temp.Sub("right/a.txt")), "alpha\n");
  EXPECT_FALSE(fs::exists(Temp.Sub("right/extra.txt"))) << R.Out << Logs();

  bool NextTimeBoth = false;
  ASSERT_TRUE(Edit(W, "Docs", [&](TFJob& Job) {
    ASSERT_TRUE(Job.rbExactMirror->isChecked());
    Configure<TFExactMirror>(Job, [](TFExactMirror& D) {
      EXPECT_TRUE(D.cbExactMirrorDeletes->isChecked());
      D.cbExactMirrorDeletes->click();
      D.cbExactMirrorOverwritesNewerFiles->click();
      D.btOK->click();
    });
    EXPECT_TRUE(Job.rbStandardCopying->isChecked());
    Job.rbExactMirror->click();
    Configure<TFExactMirror>(Job, [&](TFExactMirror& D) {
      NextTimeBoth = D.cbExactMirrorDeletes->isChecked() && D.cbExactMirrorOverwritesNewerFiles->isChecked();
      D.btCancel->click();
    });
    Job.rbStandardCopying->click();
  }));
  EXPECT_TRUE(NextTimeBoth);
  tProfile P(nullptr, u"Docs");
  ASSERT_TRUE(P.ReadFromReg(false));
  EXPECT_FALSE(P.IsExactMirror());
  testsupport::WriteFile(Temp.Sub("right/extra.txt"), "extra\n");
  R = Run("Docs");
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_TRUE(fs::exists(Temp.Sub("right/extra.txt")));
}

// Lodestate with "Delete Permanently" set in the editor: refused without
// "YES"; with it, a file deleted on the left goes on the right for good.
TEST_F(EditorModeTest, LodestateDeletePermanentlyFromTheEditorRuns) {
  TFSyncMain& W = Make();
  testsupport::WriteFile(Temp.Sub("left/b.txt"), "beta\n");
  size_t Before = 0;
  ASSERT_TRUE(Edit(W, nullptr, [&](TFJob& Job) {
    Basic(Job, true);
    Job.rbLodestate->click();
    Configure<TFLodestate>(Job, [&](TFLodestate& D) {
      D.rbDeletions->Button(3)->click();
      EXPECT_TRUE(D.edYES->isEnabled());
      EXPECT_FALSE(D.edDeletedFilesFolderL->isEnabled());
      Before = Presenter.Messages.size();
      D.btOK->click();
      EXPECT_TRUE(D.isVisible()) << "refused without YES";
      ASSERT_EQ(Presenter.Messages.size(), Before + 1);
      EXPECT_NE(Presenter.Messages.back().find("Delete Permanently"), std::string::npos);
      QTest::keyClicks(D.edYES, QStringLiteral("YES"));
      D.btOK->click();
      EXPECT_FALSE(D.isVisible());
    });
    EXPECT_FALSE(Job.Box("cbMoveDeletedInto")->isChecked());
    // The trash would keep what is deleted for good: the editor offers to
    // untick it (answered Yes).
    ASSERT_FALSE(Presenter.Questions.empty());
    EXPECT_NE(Presenter.Questions.back().find("Use Trash For: Deleted Files"), std::string::npos);
    EXPECT_FALSE(Job.Box("cbRecycleDeletedFiles")->isChecked());
    Job.lbSyncOpLinkClick(QStringLiteral("1"));
    AllowDeletions(Job);
  })) << (Presenter.Messages.empty() ? "" : Presenter.Messages.back());
  tProfile P(nullptr, u"Docs");
  ASSERT_TRUE(P.ReadFromReg(false));
  EXPECT_TRUE(P.Lodestate);
  EXPECT_EQ(P.DeletedFileAction, TSCActions::scaDeletePermanently);

  programtest::TRun R = Run("Docs");  // records the state of both sides
  ASSERT_EQ(R.Status, 0) << R.Err;
  ASSERT_TRUE(fs::exists(Temp.Sub("right/b.txt")));
  fs::remove(Temp.Sub("left/b.txt"));
  R = Run("Docs");
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_FALSE(fs::exists(Temp.Sub("right/b.txt"))) << Logs();
  EXPECT_FALSE(fs::exists(Temp.Sub("left/b.txt")));
  EXPECT_FALSE(InTrash("b.txt"));

  // Opened again the dialog shows the confirmed choice with its YES.
  ASSERT_TRUE(Edit(W, "Docs", [&](TFJob& Job) {
    Configure<TFLodestate>(Job, [&](TFLodestate& D) {
      EXPECT_EQ(D.rbDeletions->ItemIndex(), 3);
      EXPECT_EQ(D.edYES->text().toStdString(), "YES");
      D.TGButton1->click();
    });
  }));
}

// The Exact Mirror dialog's checks and its confirmation field.
TEST_F(EditorModeTest, ExactMirrorDialogChecks) {
  TFExactMirror D;
  struct Case {
    const char *Days, *OVDays, *Confirm;
    bool Removal, Accepted;
    const char* Message;
  };
  for (const Case& C : std::vector<Case>{
           {"7", "7", "", false, true, nullptr},
           {"7", "8", "", false, false, "Error: the deletion delay for older versions must be smaller than the main deletion delay."},
           {"7", "6", "yes", true, false,
            "Because some settings are potentially dangerous, you must confirm by entering YES in the appropriate field."},
           {"7", "6", "YES", true, true, nullptr},
       }) {
    SCOPED_TRACE(std::string(C.OVDays) + C.Confirm);
    D.cbExactMirrorDeletes->setChecked(true);
    D.cbDelayDeletion->setChecked(true);
    D.cbOlderVersionsDeletionDelay->setChecked(true);
    D.cbRemoveDeselected->setChecked(C.Removal);
    D.edDelayDays->setText(QString::fromLatin1(C.Days));
    D.edOVDelayDays->setText(QString::fromLatin1(C.OVDays));
    const size_t Before = Presenter.Messages.size();
    bool Open = false;
    guitest::WhenModalShown([&](QWidget*) {
      D.edConfirmYES->setText(QString::fromLatin1(C.Confirm));
      D.btOK->click();
      Open = D.isVisible();
      if (Open) D.reject();
    });
    const int Result = D.exec();
    EXPECT_EQ(Result == QDialog::Accepted, C.Accepted);
    EXPECT_EQ(Open, !C.Accepted);
    if (C.Message != nullptr) {
      ASSERT_EQ(Presenter.Messages.size(), Before + 1);
      EXPECT_EQ(Presenter.Messages.back(), C.Message);
    } else {
      EXPECT_EQ(Presenter.Messages.size(), Before);
    }
  }
  // A removal option confirmed before shows its YES; ticking a box again
  // empties it. Without deletions the delays are off, whatever their box.
  std::string Shown, AfterTick;
  guitest::WhenModalShown([&](QWidget*) {
    Shown = D.edConfirmYES->text().toStdString();
    D.cbRemoveNonMatchingMasks->setChecked(true);
    AfterTick = D.edConfirmYES->text().toStdString();
    D.cbExactMirrorDeletes->setChecked(false);
    EXPECT_FALSE(D.cbDelayDeletion->isEnabled());
    EXPECT_FALSE(D.edDelayDays->isEnabled());
    EXPECT_FALSE(D.edOVDelayDays->isEnabled());
    D.reject();
  });
  (void)D.exec();
  EXPECT_EQ(Shown, "YES");
  EXPECT_EQ(AfterTick, "");
  EXPECT_TRUE(D.cbExactMirrorDeletes->isChecked()) << "Cancel puts it back";
}

// The folders for deleted files: each side needs one, absolute and outside
// the side's base folder (else the next run would synchronize and empty it).
TEST_F(EditorModeTest, LodestateFoldersForDeletedFiles) {
  TFLodestate D;
  D.LeftBasePath = u"/data/left/";
  D.RightBasePath = u"/data/right";
  struct Case {
    const char *L, *R;
    bool Accepted;
    const char* Message;  // a part of it
  };
  for (const Case& C : std::vector<Case>{
           {"", "/x", false, "needs to be specified for each side"},
           {"/keep/l", "", false, "needs to be specified for each side"},
           {"deleted", "/keep/r", false, "absolute path"},
           {"/data/left/deleted", "/keep/r", false, "inside the base folder"},
           {"/keep/l", "/data/right/old", false, "inside the base folder"},
           {"  /keep/l  ", "/data/rightside", true, nullptr},
           {"$DELETED", "%old%", true, nullptr},
       }) {
    SCOPED_TRACE(std::string(C.L) + "|" + C.R);
    D.rbDeletions->SetItemIndex(2);
    D.edDeletedFilesFolderL->setText(QString::fromLatin1(C.L));
    D.edDeletedFilesFolderR->setText(QString::fromLatin1(C.R));
    const size_t Before = Presenter.Messages.size();
    guitest::WhenModalShown([&](QWidget*) {
      D.btOK->click();
      if (D.isVisible()) D.reject();
    });
    EXPECT_EQ(D.exec() == QDialog::Accepted, C.Accepted);
    if (C.Message != nullptr) {
      ASSERT_EQ(Presenter.Messages.size(), Before + 1);
      EXPECT_NE(Presenter.Messages.back().find(C.Message), std::string::npos) << Presenter.Messages.back();
    }
  }
  EXPECT_EQ(D.edDeletedFilesFolderL->text().toStdString(), "$DELETED");
}

// Directions, mode and the moved-files side, set by click and from code.
TEST_F(EditorModeTest, AdjustSideFollowsDirectionsAndMode) {
  TFSyncMain& W = Make();
  TFJob& Job = W.FJob();
  W.ResetEditorForNewProfile(true);
  auto Side = [&] {
    return Job.Radio("cbAdjustOnLeft")->isChecked() ? "L" : Job.Radio("cbAdjustOnRight")->isChecked() ? "R" : "A";
  };
  auto Directions = [&](bool L2R, bool R2L, bool Click) {
    for (auto [Box, On] : {std::pair{Job.cbLeftToRight, L2R}, std::pair{Job.cbRightToLeft, R2L}})
      if (Box->isChecked() != On) {
        if (Click) Box->click();
        else Box->setChecked(On);
      }
  };
  for (bool Click : {true, false}) {
    SCOPED_TRACE(Click);
    Directions(true, false, Click);
    EXPECT_STREQ(Side(), "R");
    Directions(true, true, Click);
    EXPECT_STREQ(Side(), "R") << "both directions keep the side";
    Directions(false, true, Click);
    EXPECT_STREQ(Side(), "L") << "only Right To Left";
    // Left with Exact Mirror copying left to right takes the mirror off.
    Directions(true, false, Click);
    Job.rbExactMirror->setChecked(true);
    ASSERT_TRUE(Job.rbExactMirror->isChecked());
    if (Click) Job.Radio("cbAdjustOnLeft")->click();
    else Job.Radio("cbAdjustOnLeft")->setChecked(true);
    EXPECT_TRUE(Job.rbStandardCopying->isChecked());
    EXPECT_EQ(Job.LastAdjustSide, 1);
    // Standard Copying restores the side last chosen.
    Job.rbExactMirror->setChecked(true);
    EXPECT_STREQ(Side(), "R") << "the mode's default";
    Job.rbStandardCopying->setChecked(true);
    EXPECT_STREQ(Side(), "R");
    Job.Radio("cbAdjustOnLeft")->setChecked(true);
    Job.rbMoveFiles->setChecked(true);
    Job.EditorUpdating = true;  // a change no handler sees
    Job.Radio("cbAdjustOnRight")->setChecked(true);
    Job.EditorUpdating = false;
    Job.rbStandardCopying->setChecked(true);
    EXPECT_STREQ(Side(), "L");
    // The Lodestate dialog follows the side; no detection means "Off".
    Job.rbLodestate->setChecked(true);
    Directions(true, true, Click);
    Job.Radio("rbAdjustAuto")->setChecked(true);
    EXPECT_EQ(W.FLodestate().rbNewMovedFiles->ItemIndex(), 1);
    Job.Radio("cbAdjustOnRight")->setChecked(true);
    EXPECT_EQ(W.FLodestate().rbNewMovedFiles->ItemIndex(), 3);
    Job.Box("cbDetectMoved")->setChecked(false);
    EXPECT_EQ(W.FLodestate().rbNewMovedFiles->ItemIndex(), 0);
    EXPECT_FALSE(Job.Radio("cbAdjustOnLeft")->isEnabled());
    Job.Box("cbDetectMoved")->setChecked(true);
    EXPECT_EQ(W.FLodestate().rbNewMovedFiles->ItemIndex(), 3);
    Job.rbStandardCopying->setChecked(true);
    Directions(true, false, Click);
  }
}

// A branding may select Lodestate for both directions and detect unchanged
// files of a remote right side; without one both directions change only
// what the mode's rules say.
TEST_F(EditorModeTest, BrandingOptionsOfDirectionsAndLodestate) {
  TFSyncMain& W = Make();
  TFJob& Job = W.FJob();
  TForm1 Branding;
  for (const bool Branded : {false, true}) {
    SCOPED_TRACE(Branded);
    BrandingForm = Branded ? &Branding : nullptr;
    for (const char* N : {"cbAutoLodestate", "cbAutoDetectUnchangedForWebDAV"})
      Branding.findChild<QCheckBox*>(QString::fromLatin1(N))->setChecked(true);
    W.ResetEditorForNewProfile(true);
    Job.LodestateDialog->cbDetectUnchangedRight->setChecked(false);
    Job.LodestateDialog->cbDetectServerSizeMods->setChecked(true);
    Job.edRightPath->setText(QStringLiteral("https://dav.example/backup/"));
    Job.cbRightToLeft->click();
    EXPECT_EQ(Job.rbLodestate->isChecked(), Branded);
    EXPECT_EQ(Job.LodestateDialog->cbDetectUnchangedRight->isChecked(), Branded);
    EXPECT_EQ(Job.LodestateDialog->cbDetectServerSizeMods->isChecked(), !Branded);
  }
  BrandingForm = nullptr;
}

// The date and the age filter exclude each other, by click or from code.
TEST_F(EditorModeTest, DateAndAgeFiltersAreExclusive) {
  TFSyncMain& W = Make();
  TFJob& Job = W.FJob();
  W.ResetEditorForNewProfile(true);
  QCheckBox *Date = Job.Box("cbFilterTimestamps"), *Age = Job.Box("cbDateiDatum");
  Date->setChecked(false);
  Age->setChecked(false);
  Date->click();
  Age->click();
  EXPECT_TRUE(Age->isChecked());
  EXPECT_FALSE(Date->isChecked());
  Date->setChecked(true);
  EXPECT_TRUE(Date->isChecked());
  EXPECT_FALSE(Age->isChecked());
  EXPECT_FALSE(Job.Edit("edDateiTage")->isEnabled());
  EXPECT_TRUE(Job.Box("cbTimeFilterFolders")->isEnabled());
  EXPECT_TRUE(Job.Radio("rbCreation")->isEnabled());
  // Neither filter: the options they share are off.
  Date->click();
  for (const char* N : {"cbTimeFilterFolders", "rbLastMod", "rbCreation"}) EXPECT_FALSE(Job.Control(N)->isEnabled()) << N;
  Date->click();
  // While code fills the editor the date filter wins either way.
  Job.EditorUpdating = true;
  Age->setChecked(true);
  EXPECT_TRUE(Age->isChecked() && Date->isChecked());
  Date->setChecked(false);
  Date->setChecked(true);
  EXPECT_FALSE(Age->isChecked());
  Job.EditorUpdating = false;
}

// Choose...: the local folder choice into the path edit, starting at the
// path shown; cancelled, nothing changes. (Choose... on a remote side
// browses its server: InternetSettingsFtpTest.)
TEST_F(EditorModeTest, ChooseBasePaths) {
  TFSyncMain& W = Make();
  TFJob& Job = W.FJob();
  W.ResetEditorForNewProfile(true);
  std::vector<std::string> Starts, Titles;
  bool Confirm = true;
  Job.ChooseFolder = [&](const WideString& Start, const WideString& Title, WideString& Folder) {
    Starts.push_back(WideToUtf8(Start));
    Titles.push_back(WideToUtf8(Title));
    Folder = u"/chosen/";
    return Confirm;
  };
  Job.edLeftPath->setText(QStringLiteral("/old/left/"));
  Job.edRightPath->setText(QStringLiteral("/old/right/"));
  Job.btLeftPath->click();
  Job.btRightPath->click();
  EXPECT_EQ(Job.edLeftPath->text().toStdString(), "/chosen/");
  EXPECT_EQ(Job.edRightPath->text().toStdString(), "/chosen/");
  Confirm = false;
  Job.edLeftPath->setText(QStringLiteral("/kept/"));
  Job.btLeftPath->click();
  EXPECT_EQ(Job.edLeftPath->text().toStdString(), "/kept/");
  EXPECT_EQ(Starts, (std::vector<std::string>{"/old/left/", "/old/right/", "/kept/"}));
  EXPECT_EQ(Titles[0], "Please choose base folder for the left hand side:");
  EXPECT_EQ(Titles[1], "Please choose base folder for the right hand side:");

  // A remote side is chosen on its server first; without a choice there the
  // local choice follows, from an empty start folder.
  const auto ServerChooser = Job.ChooseRemoteFolder;
  struct Case {
    QPushButton* Button;
    QLineEdit* Path;
    bool Right, ServerChose;
    const char* After;
  };
  for (const Case& C : std::vector<Case>{{Job.btRightPath, Job.edRightPath, true, false, "/chosen/"},
                                         {Job.btRightPath, Job.edRightPath, true, true, "ftp://host/server-choice"},
                                         {Job.btLeftPath, Job.edLeftPath, false, false, "/chosen/"}}) {
    SCOPED_TRACE(C.After);
    std::vector<bool> Asked;
    Job.ChooseRemoteFolder = [&](bool Right) {
      Asked.push_back(Right);
      if (C.ServerChose) C.Path->setText(QStringLiteral("ftp://host/server-choice"));
      return C.ServerChose;
    };
    Starts.clear();
    Confirm = true;
    C.Path->setText(QStringLiteral("ftp://host/dir"));
    C.Button->click();
    EXPECT_EQ(Asked, std::vector<bool>{C.Right});
    EXPECT_EQ(Starts, C.ServerChose ? std::vector<std::string>{} : std::vector<std::string>{""});
    EXPECT_EQ(C.Path->text().toStdString(), C.After);
  }
  Job.ChooseRemoteFolder = ServerChooser;
  Job.ChooseFolder = nullptr;
}

}  // namespace
