// The restore wizard as a user walks it, offscreen: a backup made by the
// program from the command line ("ADD", "/RUNX=") into AES-encrypted ZIP
// packages is restored from the overview's context menu into a new folder;
// the wizard without a profile, its page checks and a profile that cannot be
// reversed. Also the compression and encryption dialog and the export
// dialog's option rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "filesystem/SysUtilsW.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/QtMainThread.h"
#include "gui/SyncStatus.h"
#include "gui/main/ProfileOverview.h"
#include "gui/main/SyncJob.h"
#include "gui/main/SyncMain.h"
#include "gui/main/TarvMainFormCommon.h"
#include "gui/settings/EncryptionSettings.h"
#include "gui/settings/TarvExport.h"
#include "gui/settings/TarvRestoreWizard.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/main/MainWindowFixture.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

const std::string kPhrase = "Vault phrase 7!";

bool Has(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

using programtest::WriteDated;

void SaveGrab(QWidget* W, const std::string& Name) {
  if (guitest::SaveGrabsFolder.empty()) return;
  QDir().mkpath(QString::fromStdString(guitest::SaveGrabsFolder));
  EXPECT_TRUE(W->grab().save(QString::fromStdString(guitest::SaveGrabsFolder + "/" + Name + ".png")));
}

class RestoreWizardTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    InstallQtMainLoop(&Loop, nullptr);
    SetUserPresenter(&Presenter);
    TFSyncStatus::ShownObserver = [this](TFSyncStatus& Preview) {
      PreviewRows = Preview.Tree->TopCount();
      QTest::mouseClick(Preview.btStart, Qt::LeftButton);
    };
    for (const char* Sub : {"left", "right", "logs"}) ::mkdir(Temp.Sub(Sub).c_str(), 0755);
  }
  void TearDown() override {
    TFSyncStatus::ShownObserver = nullptr;
    guitest::StopPendingPolls();
    MainWindowFixture::TearDown();
    SetUserPresenter(nullptr);
    UninstallQtMainLoop();
  }
  std::string Left() const { return Temp.Sub("left"); }
  std::string Right() const { return Temp.Sub("right"); }
  programtest::TRun Program(std::vector<std::string> Args) {
    Args.push_back("/INI=" + Cfg());
    return programtest::RunProgram(Args, ChildEnv(), Temp.Path());
  }
  // "Vault": left to right into AES-encrypted packages, one per file.
  void AddVault(const std::vector<std::string>& More = {}) {
    std::vector<std::string> Args = {"ADD", "/NEWNAME=Vault", "/LEFT=" + Left() + "/", "/RIGHT=" + Right() + "/",
                                     "/MODE=STANDARD", "LeftToRight", "ZipFilesIndividually", "/EncryptionLevel=6",
                                     "/EncryptionPassword=" + kPhrase};
    Args.insert(Args.end(), More.begin(), More.end());
    const programtest::TRun R = Program(Args);
    ASSERT_EQ(R.Status, 0) << R.Err;
  }
  void RunVault() {
    const programtest::TRun R = Program({"/RUNX=Vault", "/S", "/LOGPATH=" + Temp.Sub("logs")});
    ASSERT_EQ(R.Status, 0) << R.Err;
  }
  std::string StoredOptions(const std::string& Name) {
    return ReadSettingsString("opt_" + EncodeIniKey(Utf8ToWide(Name)), "Profiles");
  }
  // The window with the stored profiles listed and Name's row selected.
  TFSyncMain& ShowWithSelected(const std::string& Name) {
    TFSyncMain& W = Make();
    W.show();
    EXPECT_TRUE(guitest::WaitFor([&] { return W.isVisible(); }));
    W.UpdateProfileList(WideString(), false, true, NowLocal(), false, nullptr, true);
    if (!Name.empty()) {
      QTreeWidgetItem* Row = W.SelectProfileRow(Utf8ToWide(Name));
      EXPECT_NE(Row, nullptr);
      W.ProfileOverview()->setCurrentItem(Row);
    }
    return W;
  }
  // Right-click on the overview, then "Restore Wizard..." of its menu.
  void RestoreFromContextMenu(TFSyncMain& W) {
    bool Found = false;
    auto* Poll = new QTimer(qApp);
    QObject::connect(Poll, &QTimer::timeout, qApp, [Poll, &Found] {
      auto* Menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (Menu == nullptr) return;
      Poll->stop();
      Poll->deleteLater();
      for (QAction* A : Menu->actions())
        if (A->objectName() == QLatin1String("acRestoreWizard")) {
          Found = true;
          Menu->setActiveAction(A);
        }
      QTest::keyClick(Menu, Found ? Qt::Key_Return : Qt::Key_Escape);
    });
    Poll->start(10);
    emit W.ProfileOverview()->customContextMenuRequested(QPoint(5, 5));
    ASSERT_TRUE(Found) << "no Restore command in the context menu";
    // The menu's command runs once the menu has closed.
    QApplication::processEvents();
  }
  // Walks the wizard's pages with Next, saving each; OnPage may change a
  // page's controls before Next; at the last page "Show Available Files".
  void WalkWizard(const std::function<void(TFRestoreWizard&, int)>& OnPage) {
    guitest::WhenModalShown([OnPage](QWidget* Modal) {
      auto* Wizard = qobject_cast<TFRestoreWizard*>(Modal);
      ASSERT_NE(Wizard, nullptr);
      for (int Page = 0; Page < 5; ++Page) {
        EXPECT_EQ(Wizard->ActivePage(), Page);
        if (OnPage) OnPage(*Wizard, Page);
        SaveGrab(Wizard, "FRestoreWizard_" + std::to_string(Page));
        QTest::mouseClick(Page < 4 ? Wizard->btNext : Wizard->btEasyRunNow, Qt::LeftButton);
      }
    });
  }
  // Closes the run's results window (and any other window the run opens
  // modally besides its preview), noting each by class.
  void CloseRunWindows() {
    auto* Poll = new QTimer(qApp);
    QObject::connect(Poll, &QTimer::timeout, qApp, [this] {
      QWidget* Modal = QApplication::activeModalWidget();
      if (Modal == nullptr || qobject_cast<TFRestoreWizard*>(Modal) || qobject_cast<TFSyncStatus*>(Modal)) return;
      std::string Texts;
      for (QLabel* L : Modal->findChildren<QLabel*>()) Texts += " [" + L->text().toStdString() + "]";
      RunWindows.push_back(Modal->metaObject()->className());
      RunWindowTexts += Texts;
      Modal->close();
    });
    Poll->start(20);
  }
  std::vector<std::string> RunWindows;
  std::string RunWindowTexts;
  std::string Logs() { return programtest::TextsOfFiles(Temp.Sub("home"), ".log"); }

  QtMainThread Loop;
  RecordingPresenter Presenter{true};
  int PreviewRows = -1;
};

// The backup's packages come back byte for byte: deleted files return, the
// changed file returns as it was backed up; the original profile is left
// exactly as stored and nothing new is stored. A backup kept with its
// database (the cached destination) offers it, chosen by default: the file
// list then comes from the database, so a file put into the backup folder
// behind the backup's back is not listed; re-scanning lists it.
enum class TFileList { NoDatabase, Database, Rescan };

class VaultRestoreTest : public RestoreWizardTest, public ::testing::WithParamInterface<TFileList> {};

TEST_P(VaultRestoreTest, AVaultOfEncryptedPackagesIsRestoredIntoANewFolder) {
  const TFileList Mode = GetParam();
  const bool WithDatabase = Mode != TFileList::NoDatabase;
  const time_t When = (std::time(nullptr) - 2 * 86400) / 60 * 60;
  const std::string A = testsupport::Noise(70000, 3), B = "bee: the text of b.txt\n",
                    C = "sea: the text of c.txt\n", D = "sub file: the text of sub/d.txt\n";
  ::mkdir((Left() + "/sub").c_str(), 0755);
  WriteDated(Left() + "/a.bin", A, When);
  WriteDated(Left() + "/b.txt", B, When);
  WriteDated(Left() + "/c.txt", C, When);
  WriteDated(Left() + "/sub/d.txt", D, When);
  AddVault(WithDatabase ? std::vector<std::string>{"CacheDestination"} : std::vector<std::string>{});
  RunVault();
  std::vector<std::string> Packed;
  programtest::FindFiles(Right(), ".zip", Packed);
  ASSERT_EQ(Packed.size(), 4u);
  // Texts long enough that the 70 kB of encrypted noise cannot hold one by
  // chance (a three-letter word turns up in about one run in 250).
  for (const std::string& Z : Packed) {
    const std::string Bytes = ReadFile(Z);
    for (const std::string& Plain : {B, C, D}) EXPECT_FALSE(Has(Bytes, Plain)) << Z << ": packages are encrypted";
    // The first entry's local header has the "encrypted" flag (bit 0 of
    // the general purpose flags at offset 6).
    ASSERT_GT(Bytes.size(), 8u);
    EXPECT_EQ(Bytes.compare(0, 4, "PK\x03\x04"), 0) << Z;
    EXPECT_TRUE(static_cast<unsigned char>(Bytes[6]) & 1) << Z << ": its entry is not marked encrypted";
  }
  ::unlink((Left() + "/b.txt").c_str());
  ::unlink((Left() + "/sub/d.txt").c_str());
  WriteDated(Left() + "/c.txt", "changed later\n", When + 600);
  WriteDated(Right() + "/stray.txt", "not from a backup run\n", When);

  TFSyncMain& W = ShowWithSelected("Vault");
  const std::string Before = StoredOptions("Vault");
  ASSERT_FALSE(Before.empty());
  const std::string Target = Temp.Sub("restored");
  ::mkdir(Target.c_str(), 0755);
  std::string ModeText, Source, Dest;
  bool DatabaseChosen = false, NoDatabaseShown = false;
  WalkWizard([&](TFRestoreWizard& Wz, int Page) {
    if (Page == 0) ModeText = Wz.rbProfileModeUse->text().toStdString();
    if (Page == 1) Source = Wz.edSourcePath->text().toStdString();
    if (Page == 2) {
      DatabaseChosen = Wz.rgUseCache->isVisible() && Wz.rbUseCacheYes->isChecked();
      NoDatabaseShown = Wz.lbNoDatabaseFound->isVisible();
      if (Mode == TFileList::Rescan) QTest::mouseClick(Wz.rbUseCacheNo, Qt::LeftButton);
    }
    if (Page == 4) {
      Dest = Wz.edDestPath->text().toStdString();
      Wz.edDestPath->setText(QString::fromStdString(Target));
    }
  });
  CloseRunWindows();
  RestoreFromContextMenu(W);
  EXPECT_EQ(ModeText, "Use the selected profile \"Vault\"");
  EXPECT_EQ(Source, Right() + "/");
  EXPECT_EQ(Dest, Left() + "/");
  EXPECT_EQ(DatabaseChosen, WithDatabase) << "the database is offered and chosen by default";
  EXPECT_EQ(NoDatabaseShown, !WithDatabase);
  EXPECT_GT(PreviewRows, 0) << "the restore shows its preview";
  EXPECT_EQ(RunWindows, std::vector<std::string>{"TFCopyingResult"}) << RunWindowTexts;
  EXPECT_TRUE(ReadFile(Target + "/a.bin") == A);
  EXPECT_EQ(ReadFile(Target + "/b.txt"), B);
  EXPECT_EQ(ReadFile(Target + "/c.txt"), C);
  EXPECT_EQ(ReadFile(Target + "/sub/d.txt"), D);
  std::vector<std::string> Restored;
  programtest::EntriesBelow(Target, "", Restored);
  std::sort(Restored.begin(), Restored.end());
  std::vector<std::string> Expected = {"a.bin", "b.txt", "c.txt", "sub/", "sub/d.txt"};
  if (Mode != TFileList::Database) Expected.insert(Expected.begin() + 3, "stray.txt");
  EXPECT_EQ(Restored, Expected);
  const std::string Log = Logs();
  EXPECT_TRUE(Has(Log, "c.txt")) << Log.substr(0, 6000);
  EXPECT_EQ(Has(Log, "CacheSource=Yes"), Mode == TFileList::Database) << Log.substr(0, 6000);
  EXPECT_FALSE(Has(Log, kPhrase));
  EXPECT_EQ(StoredOptions("Vault"), Before) << "the original profile is never written";
  EXPECT_TRUE(StoredOptions("Vault (restore)").empty());
  EXPECT_EQ(ReadFile(Left() + "/c.txt"), "changed later\n") << "the backed-up folder is left alone";
}

INSTANTIATE_TEST_SUITE_P(FileList, VaultRestoreTest,
                         ::testing::Values(TFileList::NoDatabase, TFileList::Database, TFileList::Rescan),
                         [](const ::testing::TestParamInfo<TFileList>& I) {
                           return std::string(I.param == TFileList::NoDatabase ? "NoDatabase"
                                              : I.param == TFileList::Database ? "Database"
                                                                               : "Rescan");
                         });

// With versions kept on the backup side, "restore earlier" with a target
// date before the change brings back the version that was current then,
// whether the backup is re-scanned or listed from its database (which
// records the older version with the package).
class RestoreEarlierTest : public RestoreWizardTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RestoreEarlierTest, RestoreEarlierReturnsTheVersionOfTheTargetDate) {
  const bool WithDatabase = GetParam();
  const time_t When = (std::time(nullptr) - 4 * 86400) / 60 * 60;
  WriteDated(Left() + "/c.txt", "first\n", When);
  std::vector<std::string> Options = {"KeepMultipleVersions", "/MaxVersions=5"};
  if (WithDatabase) Options.push_back("CacheDestination");
  AddVault(Options);
  RunVault();
  WriteDated(Left() + "/c.txt", "second\n", When + 2 * 86400);
  RunVault();
  std::vector<std::string> Packed;
  programtest::FindFiles(Right(), ".zip", Packed);
  ASSERT_EQ(Packed.size(), 2u) << "the package and its older version";

  TFSyncMain& W = ShowWithSelected("Vault");
  const std::string Target = Temp.Sub("restored");
  ::mkdir(Target.c_str(), 0755);
  WalkWizard([&](TFRestoreWizard& Wz, int Page) {
    if (Page == 3) {
      QTest::mouseClick(Wz.rbRestoreEarlier, Qt::LeftButton);
      EXPECT_TRUE(Wz.dtTargetDate->isVisible());
      const QDateTime Then = QDateTime::fromSecsSinceEpoch(When + 86400);
      Wz.dtTargetDate->setDate(Then.date());
      Wz.dtTargetTime->setTime(Then.time());
    }
    if (Page == 4) Wz.edDestPath->setText(QString::fromStdString(Target));
  });
  CloseRunWindows();
  RestoreFromContextMenu(W);
  EXPECT_EQ(ReadFile(Target + "/c.txt"), "first\n") << RunWindowTexts;
  EXPECT_EQ(Has(Logs(), "CacheSource=Yes"), WithDatabase);
}

INSTANTIATE_TEST_SUITE_P(FileList, RestoreEarlierTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& I) {
                           return std::string(I.param ? "Database" : "Rescan");
                         });

// "Save Settings As a Profile Named:" stores the reversed profile under the
// new name; the profile that made the backup stays as stored.
// The restore's database base paths lie as far from its paths as the
// backup's base lay from the backup folder; an offset that only names the
// folder itself (its path written with a trailing "/") or a base that
// shares no folder leaves them to the run.
TEST(RestoreBasePaths, TheBackupsOffsetMovesToTheRestoresPaths) {
  struct Case {
    std::string Offset, Backup, Left, Right, LeftBase, RightBase;
  };
  for (const Case& C : std::vector<Case>{
           {"", "/t/right", "/r/dest", "/t/right", "", ""},
           {"/../right", "/t/right/", "/r/dest/", "/t/right/", "", ""},
           {"/..", "/t/right/sub", "/r/dest/sub/", "/t/right/sub", "/r/dest", "/t/right"},
           {"/../../right", "/t/right/sub/", "/r/dest/sub", "/t/right/sub/", "/r/dest", "/t/right"},
           {"/deeper", "/t/right", "/r/dest", "/t/right/", "/r/dest/deeper", "/t/right/deeper"},
           {"\\?\\/elsewhere", "/t/right", "/r/dest", "/t/right", "", ""},
       }) {
    SCOPED_TRACE(C.Offset + " " + C.Backup);
    WideString LeftBase = u"stale", RightBase = u"stale";
    TFRestoreWizard::RestoreBasePaths(Utf8ToWide(C.Offset), Utf8ToWide(C.Backup), Utf8ToWide(C.Left),
                                      Utf8ToWide(C.Right), LeftBase, RightBase);
    EXPECT_EQ(WideToUtf8(LeftBase), C.LeftBase);
    EXPECT_EQ(WideToUtf8(RightBase), C.RightBase);
  }
}

TEST_F(RestoreWizardTest, TheRestoreProfileIsSavedUnderItsOwnNameOnly) {
  WriteFile(Left() + "/c.txt", "content\n");
  AddVault();
  RunVault();
  TFSyncMain& W = ShowWithSelected("Vault");
  const std::string Before = StoredOptions("Vault");
  const std::string Target = Temp.Sub("restored");
  ::mkdir(Target.c_str(), 0755);
  std::string Proposed;
  bool NameEnabledBefore = true;
  WalkWizard([&](TFRestoreWizard& Wz, int Page) {
    if (Page != 4) return;
    NameEnabledBefore = Wz.edProfileName->isEnabled();
    Proposed = Wz.edProfileName->text().toStdString();
    QTest::mouseClick(Wz.cbSaveSettings, Qt::LeftButton);
    Wz.edDestPath->setText(QString::fromStdString(Target));
  });
  CloseRunWindows();
  RestoreFromContextMenu(W);
  EXPECT_FALSE(NameEnabledBefore);
  EXPECT_EQ(Proposed, "Vault (restore)");
  EXPECT_EQ(ReadFile(Target + "/c.txt"), "content\n");
  EXPECT_EQ(StoredOptions("Vault"), Before);
  tProfile Saved(nullptr, u"Vault (restore)");
  ASSERT_TRUE(Saved.ReadFromReg(false));
  EXPECT_TRUE(Saved.RightToLeft);
  EXPECT_FALSE(Saved.LeftToRight);
  EXPECT_EQ(WideToUtf8(Saved.LeftPath), Target);
  EXPECT_TRUE(Saved.DBReadOnly);
}

// A restore run that fails is not run again on its own: the failure is
// shown with the run log, and the user decides (here: stop).
TEST_F(RestoreWizardTest, AFailedRestoreIsShownOnceAndNotRetried) {
  WriteFile(Left() + "/c.txt", "content\n");
  AddVault({"/RetryFileList=No"});  // the run fails at once
  RunVault();
  TFSyncMain& W = ShowWithSelected("Vault");
  const std::string NotAFolder = Temp.Sub("plain-file");
  WriteFile(NotAFolder, "x");
  int Shown = 0;
  TFSyncStatus::ShownObserver = [&](TFSyncStatus& Preview) {
    ++Shown;
    QTest::mouseClick(Preview.btStart, Qt::LeftButton);
  };
  WalkWizard([&](TFRestoreWizard& Wz, int Page) {
    if (Page == 4) Wz.edDestPath->setText(QString::fromStdString(NotAFolder + "/inside"));
  });
  CloseRunWindows();
  RestoreFromContextMenu(W);
  EXPECT_LE(Shown, 1);
  ASSERT_FALSE(RunWindows.empty());
  EXPECT_EQ(RunWindows.back(), "TFDecision") << RunWindowTexts;
  EXPECT_TRUE(Has(RunWindowTexts, "The restore did not succeed")) << RunWindowTexts;
  EXPECT_TRUE(Has(RunWindowTexts, "The run log is ")) << RunWindowTexts;
  EXPECT_EQ(ReadFile(NotAFolder), "x");
}

// Without a selected profile the first page says so in maroon; Next gives
// a blank right-to-left profile with empty paths, and a source folder that
// does not exist keeps the wizard on its page with the message.
TEST_F(RestoreWizardTest, WithoutAProfileABlankProfileIsBuiltAndAMissingSourceIsRefused) {
  TFSyncMain& W = ShowWithSelected("");
  bool Checked = false;
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* Wz = qobject_cast<TFRestoreWizard*>(Modal);
    ASSERT_NE(Wz, nullptr);
    EXPECT_TRUE(Wz->lbNoReverseError->isVisible());
    EXPECT_TRUE(Has(Wz->lbNoReverseError->text().toStdString(), "You have not selected any profile"));
    EXPECT_TRUE(Has(Wz->lbNoReverseError->styleSheet().toStdString(), "#800000"));
    EXPECT_FALSE(Wz->rgProfileMode->isVisible());
    SaveGrab(Wz, "FRestoreWizard_NoProfile");
    QTest::mouseClick(Wz->btNext, Qt::LeftButton);
    EXPECT_EQ(Wz->ActivePage(), 1);
    ASSERT_NE(Wz->RestoreProfile, nullptr);
    EXPECT_TRUE(Wz->RestoreProfile->RightToLeft);
    EXPECT_FALSE(Wz->RestoreProfile->LeftToRight);
    EXPECT_TRUE(Wz->edSourcePath->text().isEmpty());
    const std::string Missing = Temp.Sub("no-such-backup");
    Wz->edSourcePath->setText(QString::fromStdString(Missing));
    Presenter.Messages.clear();
    for (QPushButton* B : {Wz->btNext, Wz->btPrev}) {
      QTest::mouseClick(B, Qt::LeftButton);
      EXPECT_EQ(Wz->ActivePage(), 1);
    }
    EXPECT_EQ(Presenter.Messages, (std::vector<std::string>(2, "Error accessing folder " + Missing)));
    Wz->edSourcePath->setText(QString::fromStdString(Right()));
    QTest::mouseClick(Wz->btNext, Qt::LeftButton);
    EXPECT_EQ(Wz->ActivePage(), 2);
    EXPECT_TRUE(Wz->lbNoDatabaseFound->isVisible());
    EXPECT_FALSE(Wz->rgUseCache->isVisible());
    Checked = true;
    QTest::mouseClick(Wz->btCancel, Qt::LeftButton);
  });
  QAction* Restore = W.findChild<QAction*>(QStringLiteral("acRestoreWizard"));
  ASSERT_NE(Restore, nullptr);
  Restore->trigger();
  EXPECT_TRUE(Checked);
}

// A profile whose right side is a plain HTTP server cannot be reversed: the
// first page says so in red and offers only the blank profile.
TEST_F(RestoreWizardTest, APlainHttpSideCannotBeReversed) {
  Make();
  tProfile P(nullptr, u"Web");
  P.LeftPath = Utf8ToWide(Left() + "/");
  P.RightPath = u"http://127.0.0.1:9/site/";
  P.LeftToRight = false;
  P.RightToLeft = true;
  P.RightFTPSettings.Protocol = 7;
  P.SaveToReg();
  TFRestoreWizard Wz(*Window);
  guitest::WhenModalShown([&](QWidget* Modal) {
    EXPECT_EQ(Modal, &Wz);
    EXPECT_TRUE(Wz.lbNoReverseError->isVisible());
    EXPECT_TRUE(Has(Wz.lbNoReverseError->text().toStdString(), "cannot be reversed"));
    EXPECT_TRUE(Has(Wz.lbNoReverseError->styleSheet().toStdString(), "#ff0000"));
    EXPECT_FALSE(Wz.rgProfileMode->isVisible());
    EXPECT_TRUE(Wz.rbProfileModeNew->isChecked());
    Wz.reject();
  });
  EXPECT_FALSE(Wz.Execute(u"Web"));
  ASSERT_NE(Wz.RestoreProfile, nullptr);
  EXPECT_TRUE(Wz.RestoreProfile->Name.empty()) << "the blank profile";
  EXPECT_TRUE(Wz.edSourcePath->text().isEmpty());
}

// A right-to-left profile is reversed into left to right (the left side is
// the backup) and offers no earlier versions; "$RIGHTPATH" in the backup
// path shows the right path in its place.
TEST_F(RestoreWizardTest, ARightToLeftProfileIsReversedTheOtherWay) {
  Make();
  tProfile P(nullptr, u"Back");
  P.LeftPath = u"$RIGHTPATH/backup/";
  P.RightPath = Utf8ToWide(Right());
  P.LeftToRight = false;
  P.RightToLeft = true;
  P.FileMasks = u"*.txt";
  P.SaveToReg();
  TFRestoreWizard Wz(*Window);
  Wz.LoadAndReverseProfile(u"Back");
  EXPECT_EQ(Wz.edSourcePath->text().toStdString(), Right() + "/backup/");
  EXPECT_EQ(Wz.edDestPath->text().toStdString(), Right());
  EXPECT_TRUE(Wz.RestoreProfile->LeftToRight);
  EXPECT_FALSE(Wz.RestoreProfile->RightToLeft);
  EXPECT_FALSE(Wz.rbRestoreEarlier->isEnabled());
  EXPECT_EQ(Wz.edFileMasks->toPlainText().toStdString(), "*.txt");
}

// ---- compression and encryption dialog -------------------------------------------------

class EncryptionDialogTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    Make();
    SetUserPresenter(&Presenter);
  }
  void TearDown() override {
    SetUserPresenter(nullptr);
    MainWindowFixture::TearDown();
  }
  RecordingPresenter Presenter;
};

TEST_F(EncryptionDialogTest, OKChecksThePhraseAsTypedAndSetsAes256) {
  struct Case {
    std::string Phrase, Repeat;
    bool Encrypt;
    std::string Message;  // "" when OK closes
  };
  const std::string Mismatch =
      "The encryption password phrase does not match the text entered in the \"Confirm\" field.";
  for (const Case& C : std::vector<Case>{
           {"", "", true, "Please specify an encryption phrase and enter it twice for safety."},
           {"   ", "   ", true, "Please specify an encryption phrase and enter it twice for safety."},
           {"abc", "abd", true, Mismatch},
           {"abc ", "abc ", true, Mismatch},  // only the first edit is trimmed
           {"abc", "ABC", true, Mismatch},
           {" abc", "abc", true, ""},
           {"", "", false, ""},
       }) {
    SCOPED_TRACE("[" + C.Phrase + "] [" + C.Repeat + "]");
    tProfile P(nullptr, u"Enc");
    Presenter.Messages.clear();
    bool Refused = false;
    guitest::WhenModalShown([&](QWidget* Modal) {
      auto* D = qobject_cast<TFEncryptionSettings*>(Modal);
      ASSERT_NE(D, nullptr);
      D->cbEncryption->setChecked(C.Encrypt);
      D->edPhrase->setText(QString::fromStdString(C.Phrase));
      D->edRepeat->setText(QString::fromStdString(C.Repeat));
      QTest::mouseClick(D->btOK, Qt::LeftButton);
      Refused = D->isVisible();
      if (Refused) D->reject();
    });
    const bool Accepted = ShowEncryptionSettings(&P, false, true, Window.get());
    EXPECT_EQ(Accepted, C.Message.empty());
    EXPECT_EQ(Refused, !C.Message.empty());
    EXPECT_EQ(Presenter.Messages, C.Message.empty() ? std::vector<std::string>{} : std::vector<std::string>{C.Message});
    if (Accepted) {
      EXPECT_EQ(P.EncryptionLevel, C.Encrypt ? 6 : 0);
      EXPECT_EQ(WideToUtf8(P.EncryptionPassword), C.Encrypt ? "abc" : "");
      EXPECT_TRUE(P.ZipFilesIndividually);
      EXPECT_TRUE(P.FilenameEncoding);
      EXPECT_TRUE(P.DecryptRightToLeft);
    } else {
      EXPECT_EQ(P.EncryptionLevel, 0) << "Cancel changes nothing";
      EXPECT_TRUE(P.EncryptionPassword.empty());
      EXPECT_FALSE(P.ZipFilesIndividually);
    }
  }
}

TEST_F(EncryptionDialogTest, BoxesAreCoupledAndEnforcedOnesAreFixed) {
  TFEncryptionSettings D;
  D.cbCompression->setChecked(false);
  EXPECT_FALSE(D.cbEncryption->isChecked());
  D.cbEncryption->setChecked(true);
  EXPECT_TRUE(D.cbCompression->isChecked());
  D.cbCompression->setChecked(true);
  D.cbEncryption->setChecked(false);
  EXPECT_TRUE(D.cbCompression->isChecked()) << "unticking encryption keeps compression";

  // Enforced with a phrase: accepted without a window.
  tProfile P(nullptr, u"Enc");
  P.EncryptionPassword = u"  kept  ";
  EXPECT_TRUE(ShowEncryptionSettings(&P, true, true, Window.get()));
  EXPECT_EQ(P.EncryptionLevel, 6);
  EXPECT_EQ(WideToUtf8(P.EncryptionPassword), "kept");
  EXPECT_TRUE(P.ZipFilesIndividually && P.FilenameEncoding && P.DecryptRightToLeft);

  // Enforced without one: both boxes ticked and disabled.
  tProfile Q(nullptr, u"Enc2");
  bool Fixed = false;
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* E = qobject_cast<TFEncryptionSettings*>(Modal);
    ASSERT_NE(E, nullptr);
    SaveGrab(E, "FEncryptionSettings");
    Fixed = E->cbCompression->isChecked() && E->cbEncryption->isChecked() && !E->cbCompression->isEnabled() &&
            !E->cbEncryption->isEnabled();
    QTest::mouseClick(E->btCancel, Qt::LeftButton);
  });
  EXPECT_FALSE(ShowEncryptionSettings(&Q, true, true, Window.get()));
  EXPECT_TRUE(Fixed);
  EXPECT_EQ(Q.EncryptionLevel, 0);
}

// The program-wide phrase from the window's menu command: stored scrambled
// and shown again the next time.
TEST_F(EncryptionDialogTest, TheProgramWidePhraseIsStoredScrambled) {
  guitest::WhenModalShown([](QWidget* Modal) {
    auto* E = qobject_cast<TFEncryptionSettings*>(Modal);
    ASSERT_NE(E, nullptr);
    E->edPhrase->setText(QStringLiteral("global one"));
    E->edRepeat->setText(QStringLiteral("global one"));
    QTest::mouseClick(E->btOK, Qt::LeftButton);
  });
  QAction* Edit = Window->findChild<QAction*>(QStringLiteral("mnEditEncryption"));
  ASSERT_NE(Edit, nullptr);
  Edit->trigger();
  EXPECT_EQ(WideToUtf8(LoadGlobalEncryptionPhrase()), "global one");
  EXPECT_FALSE(Has(ReadFile(Cfg()), "global one"));
  std::string Shown;
  guitest::WhenModalShown([&](QWidget* Modal) {
    Shown = qobject_cast<TFEncryptionSettings*>(Modal)->edPhrase->text().toStdString();
    static_cast<QDialog*>(Modal)->reject();
  });
  Edit->trigger();
  EXPECT_EQ(Shown, "global one");
}

TEST(ExportDialog, OptionsFollowTheFormat) {
  TFExport D;
  D.show();
  ASSERT_TRUE(guitest::WaitFor([&] { return D.isVisible(); }));
  SaveGrab(&D, "FExport");
  struct Case {
    int Format;
    bool Four, Categories;
  };
  for (const Case& C : std::vector<Case>{{0, false, false}, {1, true, true}, {2, true, false}, {0, false, false}}) {
    SCOPED_TRACE(C.Format);
    (C.Format == 0 ? D.rbIni : C.Format == 1 ? D.rbCSV : D.rbXML)->click();
    EXPECT_EQ(D.FormatIndex(), C.Format);
    for (QCheckBox* B : {D.cbSkipDefaultItems, D.cbWithDescriptions, D.cbWithTypes, D.cbWithDefaults})
      EXPECT_EQ(B->isEnabled(), C.Four) << B->objectName().toStdString();
    EXPECT_EQ(D.cbWithCategories->isEnabled(), C.Categories);
  }
}

}  // namespace

namespace {

// A branding that asks for encrypted packages: the editor's OK for a new
// profile with a remote right side opens the encryption dialog first. A
// demanded one is saved only when the dialog is confirmed, then with AES
// packages; an offered one is saved either way.
TEST_F(EncryptionDialogTest, TheEditorAsksForEncryptedPackagesWhenTheBrandingWantsThem) {
  struct Case {
    bool Demanded, Confirm, Saved;
    int32_t Level;
  };
  int N = 0;
  for (const Case& C : std::vector<Case>{{true, true, true, 6}, {true, false, false, 0}, {false, false, true, 0}}) {
    const std::u16string Name = u"Enc" + Utf8ToWide(std::to_string(++N));
    SCOPED_TRACE(WideToUtf8(Name));
    Branding.AllUseZipAndEncryption = C.Demanded;
    Branding.OfferEncryptionInWizardMode = !C.Demanded;
    bool Asked = false, Enforced = false, EditorClosed = false;
    guitest::WhenModalShown([&](QWidget* Modal) {
      auto* Job = qobject_cast<TFJob*>(Modal);
      ASSERT_NE(Job, nullptr);
      Job->edProfileName->setText(QString::fromStdU16String(Name));
      Job->edLeftPath->setText(QString::fromStdString(Temp.Sub("home") + "/"));
      Job->edRightPath->setText("ftp://127.0.0.1/vault");
      guitest::WhenModalShown([&](QWidget* W) {
        auto* E = qobject_cast<TFEncryptionSettings*>(W);
        ASSERT_NE(E, nullptr);
        Asked = true;
        Enforced = !E->cbEncryption->isEnabled();
        E->edPhrase->setText("Ph rase");
        E->edRepeat->setText("Ph rase");
        QTest::mouseClick(C.Confirm ? E->btOK : E->btCancel, Qt::LeftButton);
      });
      QTest::mouseClick(Job->btOK, Qt::LeftButton);
      EditorClosed = !Job->isVisible();
      if (Job->isVisible()) QTest::mouseClick(Job->btCancel, Qt::LeftButton);
    });
    Window->findChild<QAction*>("acNewProfile", Qt::FindDirectChildrenOnly)->trigger();
    Branding.AllUseZipAndEncryption = Branding.OfferEncryptionInWizardMode = false;
    EXPECT_TRUE(Asked);
    EXPECT_EQ(Enforced, C.Demanded);
    EXPECT_EQ(EditorClosed, C.Saved);
    tProfile Stored(nullptr, Name);
    ASSERT_EQ(Stored.ReadFromReg(false), C.Saved);
    if (!C.Saved) continue;
    EXPECT_EQ(Stored.EncryptionLevel, C.Level);
    EXPECT_EQ(Stored.ZipFilesIndividually, C.Level > 0);
    if (C.Level > 0) { EXPECT_EQ(WideToUtf8(Stored.EncryptionPassword), "Ph rase"); }
  }
}

}  // namespace
