// The profile editor's Versioning, Synthetic Backups, Zipping and Encryption
// pages, partial updating and the commands before and after a run, driven
// from the main window by clicks: the cascades between the options, the ZIP
// package dialog, and profiles set up there that the program then runs.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QSignalBlocker>
#include <QDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxUtils_settings.h"
#include "filesystem/SyncFileStuff_services.h"
#include "gui/Progress.h"
#include "gui/ShowStuff.h"
#include "gui/main/ProfileOverview.h"
#include "gui/main/SyncJob.h"
#include "gui/main/SyncMain.h"
#include "gui/settings/TarvJobDialogs.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/main/EditorPagesFixture.h"
#include "tests/gui/main/MainWindowFixture.h"
#include "tests/gui/main/ProgramRunner.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::Shell;
using testsupport::WriteFile;

using guitest::SaveGrab;
using guitest::WhenDialogShown;

class ArchivePagesTest : public EditorPagesFixture {};

// "Execute command or script before / after..." set in the editor: the run
// of the stored profile runs both commands around its copies.
TEST_F(ArchivePagesTest, CommandsSetInTheEditorRunBeforeAndAfterTheCopies) {
  TFSyncMain& W = Make();
  const std::string Before = Temp.Sub("before.marker"), After = Temp.Sub("after.marker");
  bool TickedWhileOpen = false;
  ASSERT_TRUE(NewProfile(W, [&](TFJob& Job) {
    QCheckBox* Execute = Job.Box("cbExecute");
    // Cancelled: nothing set, the box stays unticked.
    WhenDialogShown<TFExecuteBeforeAfter>([&](TFExecuteBeforeAfter& D) {
      TickedWhileOpen = Execute->isChecked();
      D.edBeforeScript->setText(QStringLiteral("touch /nothing"));
      QTest::mouseClick(D.btCancel, Qt::LeftButton);
    });
    Click(Execute);
    EXPECT_TRUE(TickedWhileOpen);
    EXPECT_FALSE(Execute->isChecked());
    WhenDialogShown<TFExecuteBeforeAfter>([&](TFExecuteBeforeAfter& D) {
      EXPECT_TRUE(D.edBeforeScript->text().isEmpty());
      QTest::keyClicks(D.edBeforeScript, QString::fromStdString("touch " + Before + " && test ! -e \"$RIGHT/a.txt\""));
      QTest::keyClicks(D.edAfterScript, QString::fromStdString("test -e \"$RIGHT/a.txt\" && touch " + After));
      SaveGrab(D, "FExecuteBeforeAfter");
      QTest::mouseClick(D.btOK, Qt::LeftButton);
    });
    Click(Execute);
    EXPECT_TRUE(Execute->isChecked());
  })) << (Presenter.Messages.empty() ? "" : Presenter.Messages.back());
  auto P = Stored();
  EXPECT_EQ(WideToUtf8(P->ExecuteBefore), "touch " + Before + " && test ! -e \"$RIGHT/a.txt\"");
  EXPECT_EQ(WideToUtf8(P->ExecuteAfter), "test -e \"$RIGHT/a.txt\" && touch " + After);
  const programtest::TRun R = RunStored();
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_TRUE(programtest::Exists(Before));
  EXPECT_TRUE(programtest::Exists(After));
  EXPECT_EQ(ReadFile(Temp.Sub("right/a.txt")), "alpha\n");
  EXPECT_EQ(ReadFile(Temp.Sub("right/sub/b.txt")), "beta\n");

  // Opened again, the box shows the commands; emptied both, it is unticked
  // and the profile keeps no command.
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* Job = qobject_cast<TFJob*>(Modal);
    ASSERT_NE(Job, nullptr);
    EXPECT_TRUE(Job->Box("cbExecute")->isChecked());
    WhenDialogShown<TFExecuteBeforeAfter>([&](TFExecuteBeforeAfter& D) {
      EXPECT_EQ(D.edAfterScript->text().toStdString(), "test -e \"$RIGHT/a.txt\" && touch " + After);
      D.edBeforeScript->clear();
      D.edAfterScript->clear();
      QTest::mouseClick(D.btOK, Qt::LeftButton);
    });
    Click(Job->Box("cbExecute"));
    EXPECT_FALSE(Job->Box("cbExecute")->isChecked());
    QTest::mouseClick(Job->btOK, Qt::LeftButton);
  });
  emit W.ProfileOverview()->itemDoubleClicked(W.SelectProfileRow(u"Docs"), 0);
  P = Stored();
  EXPECT_TRUE(P->ExecuteBefore.empty());
  EXPECT_TRUE(P->ExecuteAfter.empty());
}

// Synthetic backups switch on what they combine and keep ZIP packages off;
// unticking them unticks partial updating only. Partial updating with
// per-file zipping ticks them; unticking either part unticks them again.
TEST_F(ArchivePagesTest, SyntheticBackupsTickTheOptionsTheyCombine) {
  TFSyncMain& W = Make();
  InEditor(W, [&](TFJob& Job) {
    auto B = [&](const char* N) { return Job.Box(N); };
    Job.lbAdvanced->setCurrentRow(9);
    // ZIP packages on (the package dialog confirmed) first.
    WhenDialogShown<TFZIPPackageConfig>([](TFZIPPackageConfig& D) { QTest::mouseClick(D.ElPopupButton1, Qt::LeftButton); });
    B("cbUseZIPPackages")->click();
    ASSERT_TRUE(B("cbUseZIPPackages")->isChecked());
    B("cbSyntheticBackups")->click();
    for (const char* N : {"cbPartialFileUpdating", "cbCompressIndividually", "cbStoreTimeStampsInNameR",
                          "cbMultipleVersions", "cbAutoResume"})
      EXPECT_TRUE(B(N)->isChecked()) << N;
    EXPECT_FALSE(B("cbUseZIPPackages")->isChecked());
    EXPECT_TRUE(B("cbUTC")->isEnabled());
    // Filename encoding keeps versions out of a versions folder.
    EXPECT_FALSE(B("cbUseVersionsFolder")->isEnabled());
    // Checkpoints and what follows them.
    EXPECT_TRUE(B("cbUseCheckpoints")->isEnabled());
    EXPECT_TRUE(B("cbRemoveOldIncrementals")->isEnabled());
    if (B("cbUseCheckpoints")->isChecked()) B("cbUseCheckpoints")->click();
    EXPECT_FALSE(Job.Combo("cbNewCPInterval")->isEnabled());
    B("cbUseCheckpoints")->click();
    EXPECT_TRUE(Job.Combo("cbNewCPInterval")->isEnabled());
    EXPECT_TRUE(B("cbPartialFileUpdating")->isChecked()) << "re-asserted";
    if (B("cbRemoveOldIncrementals")->isChecked()) B("cbRemoveOldIncrementals")->click();
    EXPECT_FALSE(Job.Edit("edRemoveIncrementalsOlderThanDays")->isEnabled());
    B("cbRemoveOldIncrementals")->click();
    EXPECT_TRUE(Job.Edit("edRemoveIncrementalsOlderThanDays")->isEnabled());
    // Unticked: partial updating goes, the rest stays.
    B("cbSyntheticBackups")->click();
    EXPECT_FALSE(B("cbPartialFileUpdating")->isChecked());
    for (const char* N : {"cbCompressIndividually", "cbStoreTimeStampsInNameR", "cbMultipleVersions", "cbAutoResume"})
      EXPECT_TRUE(B(N)->isChecked()) << N;
    EXPECT_FALSE(B("cbUseCheckpoints")->isEnabled());
    // The two parts tick it; unticking per-file zipping unticks it and
    // leaves partial updating on.
    B("cbPartialFileUpdating")->click();
    EXPECT_TRUE(B("cbSyntheticBackups")->isChecked());
    B("cbCompressIndividually")->click();
    EXPECT_FALSE(B("cbSyntheticBackups")->isChecked());
    EXPECT_TRUE(B("cbPartialFileUpdating")->isChecked());
    // Fast Mode needs Right To Left as well.
    EXPECT_FALSE(B("cbPartialFastMode")->isEnabled());
    Job.cbRightToLeft->click();
    EXPECT_TRUE(B("cbPartialFastMode")->isEnabled());
    B("cbPartialFileUpdating")->click();
    EXPECT_FALSE(B("cbPartialFastMode")->isEnabled());
    EXPECT_FALSE(B("cbUseRemoteMD5Service")->isEnabled());
    // The source cache, once unticked, cannot be ticked again.
    {
      QCheckBox* Cache = B("cbCacheSource");
      const QSignalBlocker Quiet(Cache);
      Cache->setEnabled(true);
      Cache->setChecked(true);
    }
    B("cbCacheSource")->click();
    EXPECT_FALSE(B("cbCacheSource")->isChecked());
    EXPECT_FALSE(B("cbCacheSource")->isEnabled());
    // The remote listings enable the communication folders.
    EXPECT_FALSE(B("cbDifferentRemoteServiceFolder")->isEnabled());
    B("cbRightRemoteListing")->click();
    EXPECT_TRUE(B("cbDifferentRemoteServiceFolder")->isEnabled());
    B("cbRightRemoteListing")->click();
    EXPECT_FALSE(B("cbDifferentRemoteServiceFolder")->isEnabled());
  });
}

// ZIP packages and per-file zipping exclude each other: confirming the
// package dialog opened by ticking unticks per-file zipping; cancelling it
// unticks packages; cancelling it from the button leaves them ticked.
TEST_F(ArchivePagesTest, ZipPackagesAndPerFileZippingExcludeEachOther) {
  TFSyncMain& W = Make();
  InEditor(W, [&](TFJob& Job) {
    QCheckBox* Packages = Job.Box("cbUseZIPPackages");
    QCheckBox* Each = Job.Box("cbCompressIndividually");
    QPushButton* Settings = qobject_cast<QPushButton*>(Job.Control("btZIPPackageSettings"));
    struct Case {
      const char* Name;
      bool ByButton, Confirm, PackagesAfter, EachAfter;
    };
    for (const Case& C : {Case{"tick, cancel", false, false, false, true}, Case{"tick, confirm", false, true, true, false},
                          Case{"button, cancel", true, false, true, false}}) {
      SCOPED_TRACE(C.Name);
      if (C.ByButton) {
        ASSERT_TRUE(Packages->isChecked());
        ASSERT_TRUE(Settings->isEnabled());
      } else {
        if (Packages->isChecked()) Packages->click();
        if (!Each->isChecked()) Each->click();
      }
      bool Shown = false;
      WhenDialogShown<TFZIPPackageConfig>([&](TFZIPPackageConfig& D) {
        Shown = true;
        EXPECT_EQ(D.cbUseZIPPackages->isChecked(), Packages->isChecked());
        QTest::mouseClick(C.Confirm ? D.ElPopupButton1 : D.btCancel, Qt::LeftButton);
      });
      (C.ByButton ? static_cast<QAbstractButton*>(Settings) : Packages)->click();
      EXPECT_TRUE(Shown);
      EXPECT_EQ(Packages->isChecked(), C.PackagesAfter);
      EXPECT_EQ(Each->isChecked(), C.EachAfter);
      EXPECT_EQ(Settings->isEnabled(), C.PackagesAfter);
      EXPECT_TRUE(Job.Box("cbZipDirectlyToDest")->isEnabled());
      EXPECT_FALSE(Job.Box("cbUnzipAll")->isEnabled());
    }
    // Per-file zipping ticked while packages are on unticks them; with
    // neither, "Unzip all ZIP files" can be ticked again.
    Each->click();
    EXPECT_TRUE(Each->isChecked());
    EXPECT_FALSE(Packages->isChecked());
    Each->click();
    EXPECT_TRUE(Job.Box("cbUnzipAll")->isEnabled());
    EXPECT_FALSE(Job.Box("cbZipDirectlyToDest")->isEnabled());
    // A ZIP-compatible AES method ticks per-file zipping; the weak methods
    // never do and say so.
    Job.cbEncryption->click();
    EXPECT_TRUE(Job.edEncryptionPassword->isEnabled());
    Presenter.Messages.clear();
    for (int Method : {3, 4, 5}) {
      Job.cbEncryptionMethod->setCurrentIndex(Method);
      emit Job.cbEncryptionMethod->activated(Method);
      EXPECT_FALSE(Each->isChecked()) << Method;
    }
    EXPECT_EQ(Presenter.Messages.size(), 3u);
    if (!Presenter.Messages.empty()) { EXPECT_NE(Presenter.Messages.back().find("weak"), std::string::npos); }
    Job.cbEncryptionMethod->setCurrentIndex(1);
    EXPECT_TRUE(Each->isChecked());
    // The phrase stays editable for decrypting right to left alone (ticked
    // for a new profile), and only then.
    ASSERT_TRUE(Job.Box("cbDecryptR2L")->isChecked());
    Job.cbEncryption->click();
    EXPECT_TRUE(Job.edEncryptionPassword->isEnabled());
    EXPECT_TRUE(Job.edConfirm->isEnabled());
    Job.Box("cbDecryptR2L")->click();
    EXPECT_FALSE(Job.edEncryptionPassword->isEnabled());
    EXPECT_FALSE(Job.edConfirm->isEnabled());
    EXPECT_FALSE(Job.cbEncryptionMethod->isEnabled());
  });
}

// The ZIP package dialog's own rules.
TEST_F(ArchivePagesTest, ThePackageDialogKeepsItsOptionsConsistent) {
  TFSyncMain& W = Make();
  InEditor(W, [&](TFJob& Job) {
    TFZIPPackageConfig& D = Job.ZipPackageDialog();
    WhenDialogShown<TFZIPPackageConfig>([&](TFZIPPackageConfig& Z) {
      // Packages off: the name options are disabled, count and size not.
      EXPECT_FALSE(Z.cbUseZIPPackages->isChecked());
      EXPECT_FALSE(Z.cbUseProfileName->isEnabled());
      EXPECT_FALSE(Z.cbTimestampZIPs->isEnabled());
      EXPECT_FALSE(Z.cbReplaceZIPPackages->isEnabled());
      EXPECT_TRUE(Z.edFilesPerPackage->isEnabled());
      EXPECT_TRUE(Z.edMaxSizeForPackage->isEnabled());
      // Switched on without the remote service: both archive-flag boxes.
      Z.cbUseZIPPackages->setChecked(true);
      EXPECT_TRUE(Z.cbNeedArchiveFlags->isChecked());
      EXPECT_TRUE(Z.cbClearArchiveFlags->isChecked());
      EXPECT_TRUE(Z.edFilesPerPackage->isEnabled());
      EXPECT_TRUE(Z.cbUseProfileName->isEnabled());
      // The timestamp box off enables replacing and shows the warning.
      Z.cbTimestampZIPs->click();
      EXPECT_TRUE(Z.cbReplaceZIPPackages->isEnabled());
      EXPECT_TRUE(Z.lbWarnFTPZIPReplacement->isVisibleTo(&Z));
      Z.cbTimestampZIPs->click();
      EXPECT_FALSE(Z.cbReplaceZIPPackages->isEnabled());
      // The remote service forces the timestamp on and replacing off.
      Z.cbTimestampZIPs->click();
      Z.cbReplaceZIPPackages->click();
      Z.cbUseRemoteService->click();
      EXPECT_TRUE(Z.cbTimestampZIPs->isChecked());
      EXPECT_FALSE(Z.cbReplaceZIPPackages->isChecked());
      EXPECT_FALSE(Z.cbUseProfileName->isEnabled());
      EXPECT_FALSE(Z.cbTimestampZIPs->isEnabled());
      EXPECT_FALSE(Z.lbWarnFTPZIPReplacement->isVisibleTo(&Z));
      // Switched off: the archive flags stay.
      Z.cbUseZIPPackages->setChecked(false);
      EXPECT_TRUE(Z.cbNeedArchiveFlags->isChecked());
      SaveGrab(Z, "FZIPPackageConfig");
      QTest::mouseClick(Z.btCancel, Qt::LeftButton);
    });
    qobject_cast<QPushButton*>(Job.Control("btZIPPackageSettings"))->setEnabled(true);
    Job.EditZipPackageSettings(false);
    (void)D;
  });
  // The stored forms of the count and the size.
  struct Case {
    const char* Count;
    int32_t Files;
    const char* Size;
    int64_t Bytes;
  };
  const int64_t M = SizeUnitMB, G = SizeUnitGB;
  for (const Case& C : {Case{"7", 7, "2M", 2 * M}, Case{"abc", 25000, "", 5242880}, Case{"0", 25000, "99", 5242880},
                        Case{" 300 ", 300, "1G", G}, Case{"-5", 25000, "100", 100}}) {
    EXPECT_EQ(FilesPerPackageFromText(QString::fromLatin1(C.Count)), C.Files) << C.Count;
    EXPECT_EQ(MaxSizeForPackageFromText(QString::fromLatin1(C.Size)), C.Bytes) << C.Size;
  }
  EXPECT_EQ(PackageSizeText(50 * G).toStdString(), "50G");
  EXPECT_EQ(PackageSizeText(5 * M).toStdString(), "5M");
  EXPECT_EQ(PackageSizeText(M + 1).toStdString(), std::to_string(M + 1));
}

// Versions: "0" becomes "2" when ticked; an emptied folder name becomes
// "Older" again; a name with "/" ticks the tree option when left; the two
// folder layouts exclude each other.
TEST_F(ArchivePagesTest, TheVersionsOptionsFollowEachOther) {
  TFSyncMain& W = Make();
  InEditor(W, [&](TFJob& Job) {
    QCheckBox* Multiple = Job.Box("cbMultipleVersions");
    QCheckBox* Folder = Job.Box("cbUseVersionsFolder");
    QCheckBox* Tree = Job.Box("cbOlderTree");
    QCheckBox* Sub = Job.Box("cbOlderSubfolder");
    if (Multiple->isChecked()) Multiple->click();
    EXPECT_FALSE(Job.Edit("edMaxVersions")->isEnabled());
    EXPECT_FALSE(Folder->isEnabled());
    Job.Edit("edMaxVersions")->setText(QStringLiteral("0"));
    Multiple->click();
    EXPECT_EQ(Job.Edit("edMaxVersions")->text().toStdString(), "2");
    EXPECT_TRUE(Job.Edit("edMaxVersions")->isEnabled());
    EXPECT_TRUE(Job.Box("cbVersioningOnlyRight")->isEnabled());
    EXPECT_TRUE(Folder->isEnabled());
    if (!Folder->isChecked()) Folder->click();
    EXPECT_TRUE(Job.edVersionsFolder->isEnabled());
    Job.edVersionsFolder->setText(QString::fromUtf8(" \t\r\n"));
    Folder->click();
    Folder->click();
    EXPECT_EQ(Job.edVersionsFolder->text().toStdString(), "Older");
    // A slash in the name ticks the tree, and leaves the text alone.
    if (Tree->isChecked()) Tree->click();
    Job.edVersionsFolder->setFocus();
    Job.edVersionsFolder->setText(QStringLiteral("Old/Versions"));
    emit Job.edVersionsFolder->editingFinished();
    EXPECT_TRUE(Tree->isChecked());
    EXPECT_EQ(Job.edVersionsFolder->text().toStdString(), "Old/Versions");
    Sub->click();
    EXPECT_TRUE(Sub->isChecked());
    EXPECT_FALSE(Tree->isChecked());
    Tree->click();
    EXPECT_FALSE(Sub->isChecked());
    // Filename encoding takes the versions out of a folder.
    Job.Box("cbStoreTimeStampsInNameR")->click();
    EXPECT_TRUE(Job.Box("cbStoreTimeStampsInNameR")->isChecked());
    EXPECT_FALSE(Folder->isEnabled());
    EXPECT_FALSE(Job.edVersionsFolder->isEnabled());
  });
}

// "ZIP Each File Individually" with AES and a phrase, set by clicks: the run
// leaves one archive per file that opens only with the phrase and holds the
// source's content; the phrase reaches no log.
TEST_F(ArchivePagesTest, PerFileZippingWithAesSetInTheEditorWritesEncryptedArchives) {
  TFSyncMain& W = Make();
  const QString Phrase = QStringLiteral("Zip-Phrase-77");
  ASSERT_TRUE(NewProfile(W, [&](TFJob& Job) {
    Job.cbEncryption->click();
    Job.cbEncryptionMethod->setCurrentIndex(2);
    EXPECT_TRUE(Job.Box("cbCompressIndividually")->isChecked()) << "AES ticks per-file zipping";
    Job.cbEncryptionMethod->setCurrentIndex(0);
    QTest::keyClicks(Job.edEncryptionPassword, Phrase);
    QTest::keyClicks(Job.edConfirm, Phrase);
  })) << (Presenter.Messages.empty() ? "" : Presenter.Messages.back());
  auto P = Stored();
  EXPECT_TRUE(P->ZipFilesIndividually);
  EXPECT_GT(P->EncryptionLevel, 0);
  const programtest::TRun R = RunStored();
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(programtest::SortedEntries(Temp.Sub("right")),
            (std::vector<std::string>{"a.txt.s6.zip", "sub/", "sub/b.txt.s5.zip"}));
  const std::string Zip = Temp.Sub("right/a.txt.s6.zip");
  auto [Status, Out] = Shell("7z t -p'" + Phrase.toStdString() + "' '" + Zip + "'");
  EXPECT_EQ(Status, 0) << Out;
  std::tie(Status, Out) = Shell("7z x -so -p'" + Phrase.toStdString() + "' '" + Temp.Sub("right/sub/b.txt.s5.zip") + "'");
  EXPECT_EQ(Out, "beta\n");
  std::tie(Status, Out) = Shell("7z l -slt '" + Zip + "'");
  EXPECT_NE(Out.find("AES-256"), std::string::npos) << Out;
  std::tie(Status, Out) = Shell("7z t -pwrong '" + Zip + "'");
  EXPECT_NE(Status, 0) << Out;
  std::vector<std::string> Logs;
  programtest::FindFiles(Temp.Sub("logs"), "", Logs);
  for (const std::string& Log : Logs) EXPECT_EQ(ReadFile(Log).find(Phrase.toStdString()), std::string::npos) << Log;
}

// ZIP packages ticked and confirmed with a count and a size: the profile
// keeps them and the run writes a package.
TEST_F(ArchivePagesTest, ZipPackagesConfirmedInTheEditorAreStoredAndWritten) {
  TFSyncMain& W = Make();
  ASSERT_TRUE(NewProfile(W, [&](TFJob& Job) {
    WhenDialogShown<TFZIPPackageConfig>([](TFZIPPackageConfig& D) {
      EXPECT_TRUE(D.cbUseZIPPackages->isChecked());
      D.edFilesPerPackage->setText(QStringLiteral("7"));
      D.edMaxSizeForPackage->setText(QStringLiteral("2M"));
      // Replaced under a fixed name: the package is easy to find.
      D.cbUseProfileName->setChecked(true);
      D.cbTimestampZIPs->setChecked(false);
      // Every file, archive flags or not.
      D.cbNeedArchiveFlags->setChecked(false);
      D.cbClearArchiveFlags->setChecked(false);
      QTest::mouseClick(D.ElPopupButton1, Qt::LeftButton);
    });
    Job.Box("cbUseZIPPackages")->click();
    EXPECT_TRUE(Job.Box("cbUseZIPPackages")->isChecked());
  })) << (Presenter.Messages.empty() ? "" : Presenter.Messages.back());
  auto P = Stored();
  EXPECT_TRUE(P->UseZIPPackages);
  EXPECT_EQ(P->FilesPerPackage, 7);
  EXPECT_EQ(P->MaxSizeForPackage, 2 * SizeUnitMB);
  EXPECT_TRUE(P->UseProfileNameForPackage);
  EXPECT_TRUE(P->DontTimestampZIPs);
  EXPECT_FALSE(P->NeedArchiveFlags);
  const programtest::TRun R = RunStored();
  EXPECT_EQ(R.Status, 0) << R.Err;
  std::vector<std::string> Zips;
  programtest::FindFiles(Temp.Sub("right"), ".zip", Zips);
  ASSERT_EQ(Zips.size(), 1u) << R.Err;
  auto [Status, Listing] = Shell("zipinfo -1 '" + Zips.front() + "'");
  EXPECT_EQ(Status, 0) << Listing;
  EXPECT_NE(Listing.find("a.txt"), std::string::npos) << Listing;
  EXPECT_NE(Listing.find("b.txt"), std::string::npos) << Listing;
  // Opened again, the dialog shows what was stored.
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* Job = qobject_cast<TFJob*>(Modal);
    ASSERT_NE(Job, nullptr);
    TFZIPPackageConfig& D = Job->ZipPackageDialog();
    EXPECT_EQ(D.edFilesPerPackage->text().toStdString(), "7");
    EXPECT_EQ(D.edMaxSizeForPackage->text().toStdString(), "2M");
    QTest::mouseClick(Job->btCancel, Qt::LeftButton);
  });
  emit W.ProfileOverview()->itemDoubleClicked(W.SelectProfileRow(u"Docs"), 0);
}

// Three older versions kept in "Older": after three changed runs the right
// side holds three older versions of the file there.
TEST_F(ArchivePagesTest, ThreeVersionsKeptInTheOlderFolderAfterThreeChangedRuns) {
  TFSyncMain& W = Make();
  ASSERT_TRUE(NewProfile(W, [&](TFJob& Job) {
    if (!Job.Box("cbMultipleVersions")->isChecked()) Job.Box("cbMultipleVersions")->click();
    Job.Edit("edMaxVersions")->setText(QStringLiteral("3"));
    if (!Job.Box("cbUseVersionsFolder")->isChecked()) Job.Box("cbUseVersionsFolder")->click();
    Job.edVersionsFolder->setText(QString());
    Job.Box("cbUseVersionsFolder")->click();
    Job.Box("cbUseVersionsFolder")->click();
    EXPECT_EQ(Job.edVersionsFolder->text().toStdString(), "Older");
  })) << (Presenter.Messages.empty() ? "" : Presenter.Messages.back());
  auto P = Stored();
  EXPECT_TRUE(P->KeepMultipleVersions);
  EXPECT_EQ(P->MaxVersions, 3);
  EXPECT_EQ(WideToUtf8(P->VersioningFolder), "Older");
  programtest::TRun R = RunStored();
  ASSERT_EQ(R.Status, 0) << R.Err;
  for (int Run = 1; Run <= 4; ++Run) {
    WriteFile(Temp.Sub("left/a.txt"), "alpha " + std::to_string(Run) + "\n");
    const time_t T = ::time(nullptr) + Run * 10;
    const struct timespec Times[2] = {{T, 0}, {T, 0}};
    ::utimensat(AT_FDCWD, Temp.Sub("left/a.txt").c_str(), Times, 0);
    R = RunStored();
    ASSERT_EQ(R.Status, 0) << R.Err;
  }
  EXPECT_EQ(ReadFile(Temp.Sub("right/a.txt")), "alpha 4\n");
  std::vector<std::string> Older;
  programtest::FindFiles(Temp.Sub("right/Older"), "", Older);
  int Versions = 0;
  for (const std::string& F : Older)
    if (F.find("a.txt") != std::string::npos || F.find("a.") != std::string::npos) ++Versions;
  EXPECT_EQ(Versions, 3) << ::testing::PrintToString(programtest::SortedEntries(Temp.Sub("right")));
}

// "Show Profile Details..." on the Information page shows the edited
// profile's summary, without its phrase; an error while building it is shown
// and the progress window still closes.
TEST_F(ArchivePagesTest, ShowProfileDetailsShowsTheSummaryWithoutSecrets) {
  TFSyncMain& W = Make();
  std::string Summary;
  InEditor(W, [&](TFJob& Job) {
    Job.edProfileName->setText(QStringLiteral("Docs"));
    Job.edLeftPath->setText(QString::fromStdString(Temp.Sub("left") + "/"));
    Job.edRightPath->setText(QString::fromStdString(Temp.Sub("right") + "/"));
    Job.cbEncryption->click();
    Job.edEncryptionPassword->setText(QStringLiteral("Hidden-Phrase-5"));
    Job.edConfirm->setText(QStringLiteral("Hidden-Phrase-5"));
    Job.lbAdvanced->setCurrentRow(11);
    auto* Details = qobject_cast<QPushButton*>(Job.Control("btShowSummary"));
    ASSERT_NE(Details, nullptr);
    WhenDialogShown<TFShowStuff>([&](TFShowStuff& S) {
      Summary = S.Memo1->toPlainText().toStdString();
      QTest::mouseClick(S.btOK, Qt::LeftButton);
    });
    Details->click();
    // An error: shown, and the progress window it opened is gone.
    const auto Kept = Job.RunEdited;
    Job.RunEdited = [](bool, bool) {
      ShowProgressTextA(GetFProgressForm(), "Reading the profile", false, "", false);
      throw std::runtime_error("profile cannot be built");
    };
    Presenter.Messages.clear();
    Details->click();
    Job.RunEdited = Kept;
    EXPECT_FALSE(Presenter.Messages.empty());
    if (!Presenter.Messages.empty()) { EXPECT_NE(Presenter.Messages.back().find("profile cannot be built"), std::string::npos); }
    EXPECT_FALSE(ThreadProgressForm() != nullptr && ProgressActive(ThreadProgressForm()));
  });
  EXPECT_NE(Summary.find("Docs"), std::string::npos) << Summary;
  EXPECT_NE(Summary.find(Temp.Sub("left")), std::string::npos) << Summary;
  EXPECT_EQ(Summary.find("Hidden-Phrase-5"), std::string::npos) << Summary;
}

}  // namespace
