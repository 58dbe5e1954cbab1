// The program settings dialog reached as a user reaches it ("Preferences..."
// in the main window), driven offscreen: controls set, Close or Cancel
// pressed, the keys of section Main checked; and the e-mail option codec.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QTest>

#include <functional>
#include <string>

#include "engine/database/SyncDatabase.h"
#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/main/SyncMain.h"
#include "gui/settings/TarvProgramSettings.h"
#include "host/notify/EmailOptions.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/gui/main/MainWindowFixture.h"
#include "tests/support/TestSupport.h"

namespace {

// Drives the main window and its preferences dialog offscreen, then compares the stored settings
// and the window's live values with what the controls were given. Ready stores keys and makes the
// window read them; OpenPreferences registers a callback for the modal dialog, triggers the menu
// action, and the callback works on the dialog and presses Close or Cancel. Main then reads
// section Main of the current store. The codec and number conversions are tested alone, without a
// window. The Prefs page tests build on this fixture with a file chooser and a presenter answered
// by the test, and look into settings files directly through StoredIn.
class ProgramSettingsTest : public MainWindowFixture {
 protected:
  // The window with Keys stored in section Main before it reads them.
  TFSyncMain& Ready(const std::vector<std::pair<std::string, std::string>>& Keys = {}) {
    // The window comes first because its store is where the keys are written; reading the settings
    // afterwards makes the window take them up.
    TFSyncMain& W = Make();
    for (const auto& [Key, Value] : Keys) WriteSettingsString(Key, Value, "Main");
    W.ReadGlobalSettings(true);
    return W;
  }
  // Opens "Preferences..." and lets Act work on the dialog, then presses
  // Close (Ok) or Cancel.
  void OpenPreferences(TFSyncMain& W, const std::function<void(TFOptions&)>& Act, bool Ok) {
    bool Shown = false;
    // Registered before the action is triggered, since the trigger returns only when the modal
    // dialog has closed.
    guitest::WhenModalShown([&](QWidget* Modal) {
      auto* D = qobject_cast<TFOptions*>(Modal);
      // A failure here leaves the callback only; Shown then stays false and the check at the end
      // fails too.
      ASSERT_NE(D, nullptr);
      Shown = true;
      Act(*D);
      QTest::mouseClick(Ok ? D->btClose : D->btCancel, Qt::LeftButton);
    });
    QAction* Preferences = W.findChild<QAction*>(QStringLiteral("acProgramOptions"));
    ASSERT_NE(Preferences, nullptr);
    Preferences->trigger();
    // If no dialog came up, Act never ran, and the checks in the calling test would mean nothing.
    EXPECT_TRUE(Shown);
  }
  static std::string Main(const std::string& Key) { return ReadSettingsString(Key, "Main"); }
};

TEST(EmailOptionsCodec, PacksWhatItDecodes) {
  // The middle value is 3 + (8 << 11) + (8 << 17) + (480 << 23): two flags, retry mode 8, digest
  // field 8 and a first digest at minute 480, which is 08:00. The last one sets the high fields,
  // among them a summary at minute 600, 10:00.
  for (int64_t V : {int64_t{2} + (int64_t{1} << 11), int64_t{4027596803}, (int64_t{1} << 48) | (int64_t{1} << 47) | (int64_t{600} << 36) |
                                                         (int64_t{1} << 34) | (int64_t{24} << 17) | (int64_t{14} << 11)}) {
    SCOPED_TRACE(V);
    EXPECT_EQ(PackEmailOptions(DecodeEmailOptions(V)), V);
  }
  // A retry mode of 0 reads as 8 and is written so.
  EXPECT_EQ(PackEmailOptions(DecodeEmailOptions(3)), 3 + (int64_t{8} << 11));
}

TEST(EmailOptionsCodec, EdgeValuesOfTheWord) {
  // The retry mode is cleared by hand; the defaults of the other fields pack to 0, which the case
  // "all off" checks.
  auto Off = [] {
    TEmailOptionFields F;
    F.EmailModeForRetries = 0;
    return F;
  };
  struct Case {
    const char* Name;
    std::function<void(TEmailOptionFields&)> Set;
    int64_t Want;
  };
  // Times are packed as minutes of the day, rounded: 23:59:40 is 1439.67 minutes and becomes 1440,
  // which is kept and not wrapped to 0. The masks cut without an error: 33 keeps 1 of its 5 bits'
  // worth, 65 keeps 1 of 6. 17179869184 is bit 34, which is set when HTML is off.
  for (const Case& C : std::vector<Case>{
           {"all off", [](TEmailOptionFields&) {}, 0},
           {"HTML off alone", [](TEmailOptionFields& F) { F.HTMLEmails = false; }, 17179869184},
           {"first digest 23:59", [](TEmailOptionFields& F) { F.FirstDigestTime = 1439.0 / 1440; }, int64_t{1439} << 23},
           {"first digest 23:59:40", [](TEmailOptionFields& F) { F.FirstDigestTime = (1439.0 + 40.0 / 60) / 1440; },
            int64_t{1440} << 23},
           {"summary 23:59:40", [](TEmailOptionFields& F) { F.DailySummaryTime = (1439.0 + 40.0 / 60) / 1440; },
            int64_t{1440} << 36},
           {"retry mode masked to 5 bits", [](TEmailOptionFields& F) { F.EmailModeForRetries = 33; }, int64_t{1} << 11},
           {"digest masked to 6 bits", [](TEmailOptionFields& F) { F.DigestInterval = 65; }, int64_t{1} << 17},
           {"notification on", [](TEmailOptionFields& F) { F.EmailEnabled = true; }, 1}}) {
    SCOPED_TRACE(C.Name);
    // Fresh fields for each case, so that no setting carries over into the next.
    TEmailOptionFields F = Off();
    C.Set(F);
    EXPECT_EQ(PackEmailOptions(F), C.Want);
  }
}

TEST(ProgramSettingsFields, ConversionsOfTheNumberFields) {
  struct Case {
    const char* Text;
    int64_t Want;
  };
  // The text counts MiB and the result is in bytes, held between 5 MiB and 5120 MiB: "1" rises to
  // 5242880 and "10000" drops to 5368709120. Text that is no number gives 512 MiB.
  for (const Case& C : {Case{"1", 5242880}, Case{"10000", 5368709120}, Case{"abc", 536870912}, Case{"512", 536870912}}) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(S3PartSizeFromText(C.Text), C.Want);
  }
  // The result stays within 1 to 59, and text that is no number counts as 1.
  for (const Case& C : {Case{"75", 59}, Case{"0", 1}, Case{"x", 1}, Case{"7", 7}}) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(ReportingIntervalFromText(C.Text), C.Want);
  }
  EXPECT_EQ(MinPartialSizeShownKb(1000), 64);
}

TEST_F(ProgramSettingsTest, TheNotifyAndLogsPagesStoreTheirEncodings) {
  TFSyncMain& W = Ready();
  OpenPreferences(
      W,
      [](TFOptions& D) {
        if (!guitest::SaveGrabsFolder.empty()) {
          QDir().mkpath(QString::fromStdString(guitest::SaveGrabsFolder));
          for (int I = 0; I < D.Pages->count(); ++I) {
            D.Pages->setCurrentIndex(I);
            EXPECT_TRUE(D.grab().save(QString::fromStdString(guitest::SaveGrabsFolder) + "/FOptions_" +
                                      D.Pages->widget(I)->objectName() + ".png"));
          }
        }
        // The order matters for the checks: the scheduled e-mail box is expected to be enabled
        // once this one is on, and the digest interval once cbDigests is on.
        D.cbEmail->setChecked(true);
        EXPECT_TRUE(D.cbScheduledEmail->isEnabled());
        D.cbScheduledEmail->setChecked(true);
        D.cbManualEmail->setChecked(false);
        D.cbEmailModeForRetries->setCurrentText(QStringLiteral("5th run and last run only"));
        D.cbDigests->setChecked(true);
        EXPECT_TRUE(D.cbDigestInterval->isEnabled());
        D.cbDigestInterval->setCurrentText(QStringLiteral("60 minutes"));
        D.dtFirstDigest->setTime(QTime(8, 0));
        D.cbHTMLEmails->setChecked(true);
        D.LoggingItems[2]->click();
        D.cbLogFTP->setChecked(true);
        D.cbDeleteNothingToDoLogs->setChecked(true);
        D.edS3PartSize->setText(QStringLiteral("1"));
        D.edReportingInterval->setText(QStringLiteral("75"));
      },
      true);
  // Made up of 3 + (8 << 11) for the retry choice + (8 << 17) for the 60 minutes + (480 << 23) for
  // 08:00. Bit 34 is clear because HTML is on.
  EXPECT_EQ(Main("EmailOptions"), "4027596803");
  // 16450 is 16384 + 64 + 2. Bit 4096 is not among them, so the engine's synthetic details stay
  // off.
  EXPECT_EQ(Main("Logging"), "16450");
  EXPECT_EQ(W.Logging, 16450);
  EXPECT_FALSE(LogSyntheticDetails.load());
  // The typed 1 is stored as the least part size, 5 MiB in bytes, and the typed 75 below as 59.
  EXPECT_EQ(Main("S3PartSize"), "5242880");
  EXPECT_EQ(Main("MultiComProgressInterval"), "59");
}

// Bit 4096 of the logging options switches the synthetic-backup details of
// the engine on, when the settings are read and when the dialog confirms.
TEST_F(ProgramSettingsTest, TheSyntheticDetailsBitReachesTheEngine) {
  // The flag is global to the process; starting from false shows that reading the settings turned
  // it on.
  LogSyntheticDetails = false;
  TFSyncMain& W = Ready({{"Logging", std::to_string(2 | 4096)}});
  EXPECT_TRUE(LogSyntheticDetails.load());
  OpenPreferences(W, [](TFOptions& D) { D.cbSyntheticDetails->setChecked(false); }, true);
  // 4098 without bit 4096 leaves 2, so the other logging choice is untouched.
  EXPECT_EQ(Main("Logging"), "2");
  EXPECT_FALSE(LogSyntheticDetails.load());
  OpenPreferences(W, [](TFOptions& D) { D.cbSyntheticDetails->setChecked(true); }, true);
  EXPECT_TRUE(LogSyntheticDetails.load());
  // Put back for the tests that run after this one in the same process.
  LogSyntheticDetails = false;
}

TEST_F(ProgramSettingsTest, OkWithoutChangesKeepsTheStoredValuesAndCancelPutsBackWhatChanged) {
  // Values chosen so that a dialog that rebuilt them from its controls and lost a bit would show
  // it: 16386 is 16384 + 2, and 85 is 64 + 16 + 4 + 1.
  TFSyncMain& W = Ready({{"Logging", "16386"},
                         {"GlobalSettings", "85"},
                         {"ThreadPriority", "1"},
                         {"NeverSplitJobs", "1"},
                         {"EmailOptions", "3"},  // retry mode 0
                         {"MinPartialSize", "1000"}});
  std::string MinShown;
  // The field is read while the dialog is open; nothing is changed, so Close writes back just what
  // the controls show.
  OpenPreferences(W, [&](TFOptions& D) { MinShown = D.edMinPartialSize->text().toStdString(); }, true);
  EXPECT_EQ(MinShown, "64");
  EXPECT_EQ(Main("Logging"), "16386");
  EXPECT_EQ(Main("GlobalSettings"), "85");
  EXPECT_EQ(Main("ThreadPriority"), "1");
  EXPECT_EQ(Main("NeverSplitJobs"), "1");
  // Retry mode 0 is written as 8; the first digest time shows (and is kept
  // as) 08:00 while digests are off.
  EXPECT_EQ(Main("EmailOptions"), std::to_string(3 + (int64_t{8} << 11) + (int64_t{480} << 23)));

  // The same settings are now changed in the dialog and then given up with Cancel.
  OpenPreferences(
      W,
      [](TFOptions& D) {
        D.LoggingItems[0]->click();
        D.cbThreadPriority->setCurrentIndex(3);
        D.cbNeverSplitJobs->setChecked(false);
        D.cbIgnoreWeekdays->setChecked(false);
        D.cbEmail->setChecked(false);
        D.edMaxThreads->setText(QStringLiteral("7"));
      },
      false);
  EXPECT_EQ(Main("Logging"), "16386");
  // The window's live value is checked as well as the stored one, since a control could have
  // changed it before Cancel.
  EXPECT_EQ(W.Logging, 16386);
  EXPECT_EQ(Main("GlobalSettings"), "85");
  EXPECT_EQ(Main("ThreadPriority"), "1");
  EXPECT_EQ(Main("NeverSplitJobs"), "1");
  // The key was never stored, and Cancel must not create it; the window keeps 20 instead of the
  // typed 7.
  EXPECT_EQ(Main("MaxThreadsPerProcess"), "");
  EXPECT_EQ(W.MaxThreadsPerProcess, 20);
}

// One number holds both the switch and the limit: a negative value means off, and its size is the
// limit kept for later.
TEST_F(ProgramSettingsTest, TheGlobalSpeedLimitIsShownAndStoredAsItsSettingIsWritten) {
  struct Case {
    const char* Name;
    const char* Stored;  // nullptr: no key
    bool ShownChecked;
    const char* ShownText;
    int Check;  // -1 leave, 0 uncheck, 1 check
    const char* Typed;  // nullptr: leave
    const char* Want;
  };
  // "-20" shows an unchecked box with 20 and goes back as "-20"; unchecking "20" only turns the
  // sign. A missing key or a stored "fast" shows 100, unchecked, and is stored as "-100". Typing
  // "abc" with the box on falls back to 100.
  const Case Cases[] = {
      {"absent", nullptr, false, "100", -1, nullptr, "-100"},
      {"turned on with a fraction", nullptr, false, "100", 1, "2.5", "2.5"},
      {"off keeps its limit", "-20", false, "20", -1, nullptr, "-20"},
      {"on", "20", true, "20", -1, nullptr, "20"},
      {"turned off", "20", true, "20", 0, nullptr, "-20"},
      {"no number", "12", true, "12", -1, "abc", "100"},
      {"nonsense stored", "fast", false, "100", -1, nullptr, "-100"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<std::pair<std::string, std::string>> Keys;
    // With no key in the list the setting is truly absent, which is another case than an empty
    // value.
    if (C.Stored != nullptr) Keys.emplace_back("GlobalSpeedLimit", C.Stored);
    TFSyncMain& W = Ready(Keys);
    bool Checked = false, FieldEnabled = false;
    std::string Text;
    OpenPreferences(
        W,
        [&](TFOptions& D) {
          // The three values are taken before the case changes anything, as they describe what the
          // stored setting shows.
          Checked = D.cbGlobalSpeedLimit->isChecked();
          FieldEnabled = D.edGlobalSpeedLimit->isEnabled();
          Text = D.edGlobalSpeedLimit->text().toStdString();
          if (C.Check >= 0) D.cbGlobalSpeedLimit->setChecked(C.Check == 1);
          // The field must follow the box at once, also where the case has just switched it.
          EXPECT_EQ(D.edGlobalSpeedLimit->isEnabled(), D.cbGlobalSpeedLimit->isChecked());
          if (C.Typed != nullptr) D.edGlobalSpeedLimit->setText(QString::fromLatin1(C.Typed));
        },
        true);
    EXPECT_EQ(Checked, C.ShownChecked);
    EXPECT_EQ(FieldEnabled, C.ShownChecked);
    EXPECT_EQ(Text, C.ShownText);
    EXPECT_EQ(Main("GlobalSpeedLimit"), C.Want);
    // The window goes before its file is removed, so the next case starts without the limit stored
    // by this one.
    Window.reset();
    ::unlink(Cfg().c_str());
  }
}

// The dialog's actions: "Reset Known SSL/SSH Servers" asks first, naming the
// settings file, and then empties both stored lists; the auto-start choice
// switches the scheduler's login item; leaving the path fields stores them
// by their rules.
TEST_F(ProgramSettingsTest, TheActionsStoreWhatTheyChange) {
  TFSyncMain& W = Ready({{"DiffTool", "/usr/bin/meld"}, {"KnownSSHHosts", "host.example:22=SHA256:abc"},
                         {"KnownSSLServers", "ftp.example:990=AB:CD"}});
  const std::string Desktop = Temp.Sub("config") + "/autostart/Vespertask.desktop";
  // No comes first: the lists have to survive that round for the Yes round to have something to
  // empty.
  for (const bool Yes : {false, true}) {
    SCOPED_TRACE(Yes);
    ScriptedPresenter Answers;
    Answers.Answers = {Yes ? TUserAnswer::Yes : TUserAnswer::No};
    SetUserPresenter(&Answers);
    bool LoginItemOn = false, LoginItemOffAgain = true;
    OpenPreferences(
        W,
        [&](TFOptions& D) {
          D.btResetKnownCerts->click();
          // The second round is only about the answer to the question; the other controls were
          // covered in the first.
          if (Yes) return;
          D.cbAutostart->setCurrentIndex(1);
          // Changing the index from code does not emit activated, which Qt keeps for a choice by
          // the user, so it is emitted by hand.
          emit D.cbAutostart->activated(1);
          // Looked up while the dialog is still open: the login item is switched by the choice
          // itself and not by Close.
          LoginItemOn = ::access(Desktop.c_str(), F_OK) == 0;
          D.cbAutostart->setCurrentIndex(2);
          emit D.cbAutostart->activated(2);
          LoginItemOffAgain = ::access(Desktop.c_str(), F_OK) == 0;
          D.edDiffTool->setText(QStringLiteral("   "));
          D.edTempPath->setText(QStringLiteral(" /tmp/work "));
          D.edDatabasePath->clear();
        },
        true);
    // Answers ends with this round, so the presenter must not go on pointing to it.
    SetUserPresenter(nullptr);
    ASSERT_EQ(Answers.Questions.size(), 1u);
    EXPECT_NE(Answers.Questions[0].find(Cfg()), std::string::npos) << Answers.Questions[0];
    // Both lists are empty exactly when the answer was Yes.
    EXPECT_EQ(Main("KnownSSHHosts").empty(), Yes);
    EXPECT_EQ(Main("KnownSSLServers").empty(), Yes);
    if (!Yes) {
      EXPECT_TRUE(LoginItemOn);
      EXPECT_FALSE(LoginItemOffAgain);
      EXPECT_EQ(Main("DiffTool"), "/usr/bin/meld");  // a blank field keeps the program
      EXPECT_EQ(WideToUtf8(IniValueToWide(Main("TempPath"))), " /tmp/work ");  // as typed
      // The default folder is worked out for whoever runs: never stored.
      EXPECT_EQ(Main("DatabasePath"), "");
    }
  }
}

// The Prefs page as a user started without "/INI=" sees it: the location
// switch, "Select Config File...", "Export All Settings..." and
// "Merge Settings From......".
class PrefsPageTest : public ProgramSettingsTest {
 protected:
  void SetUp() override {
    ProgramSettingsTest::SetUp();
    SetUserPresenter(&Presenter);
    // The chooser is shared by all windows, and its replacement captures this fixture, so TearDown
    // has to put the old one back.
    SavedChooser = TFSyncMain::ChooseConfigFile;
    TFSyncMain::ChooseConfigFile = [this](const std::string& Title, const std::string&, const std::string&, bool Save) {
      Asked.push_back(Title + (Save ? " (save)" : " (open)"));
      // Read when the chooser is called, so a test can change it between clicks; an empty name
      // stands for a cancelled dialog.
      return Answer;
    };
  }
  void TearDown() override {
    TFSyncMain::ChooseConfigFile = SavedChooser;
    ProgramSettingsTest::TearDown();
    // Only after the base has torn down, so that the presenter is in place until then; it must be
    // cleared before the member it points to is destroyed.
    SetUserPresenter(nullptr);
  }
  // The window on x.cfg holding profile "Docs", shown, as if it had found
  // its file through the location selector.
  TFSyncMain& Shown() {
    TFSyncMain& W = Ready({{"KeepMaxLogs", "5"}});
    WriteSettingsString("opt_Docs", "x", "Profiles");
    // Written out to disk, because the tests read the file through stores of their own.
    FlushSettingsFile(false, true);
    // Emptied together with naming x.cfg in the selector below: the window must not count as
    // started with a fixed settings file, or the location switch would not be what is tested.
    W.IniFileParam.clear();
    TFSyncMainCommon::WriteLocationSelector(Cfg());
    W.show();
    EXPECT_TRUE(guitest::WaitFor([&] { return W.isVisible(); }));
    return W;
  }
  // Reads through a store of its own, so it shows what reached the file and also works for files
  // the window does not use; a missing key gives "".
  static std::string StoredIn(const std::string& File, const std::string& Section, const std::string& Key) {
    TNxSQLIniFile F(Utf8ToWide(File));
    return F.ReadString(Section, Key, "");
  }

  RecordingPresenter Presenter{true};
  std::function<std::string(const std::string&, const std::string&, const std::string&, bool)> SavedChooser;
  std::vector<std::string> Asked;
  std::string Answer;
};

TEST_F(PrefsPageTest, TheLocationSwitchReopensTheSettingsWhereTheUserChose) {
  TFSyncMain& W = Shown();
  const std::string Other = Temp.Sub("other.cfg");
  std::string PerUserLabel, PerUserStore, OtherLabel;
  bool PrefsEnabled = false;
  OpenPreferences(
      W,
      [&](TFOptions& D) {
        PrefsEnabled = D.tsPrefs->isEnabled();
        D.PrefsLocationItems[1]->click();
        // Kept here because the next switch in the same dialog moves the window to another file.
        PerUserStore = W.StoreFileName();
        PerUserLabel = D.lbIniFileLocation->text().toStdString();
        // A second click within a second switches nothing.
        Answer = Other;
        D.btSelectINI->click();
        // The click was ignored before the chooser came up, not merely after it had answered.
        EXPECT_TRUE(Asked.empty());
        EXPECT_EQ(W.StoreFileName(), PerUserStore);
        // Clears the time of the last switch, which spares the test a real wait of a second.
        W.LastPrefsSwitch = 0;
        D.btSelectINI->click();  // choice 2 is checked already: the switch runs again
        OtherLabel = D.lbIniFileLocation->text().toStdString();
        // Typed after the switch, so Close has to store it in the new file; the checks at the end
        // look for 9 there and for its absence in x.cfg.
        D.edMaxThreads->setText(QStringLiteral("9"));
      },
      true);
  EXPECT_TRUE(PrefsEnabled);
  const std::string PerUser = WideToUtf8(UserPrefsIniPath(SettingsBaseName()));
  // The per-user store lies beside the per-user INI file, under the same name with the extension
  // ".cfg".
  EXPECT_EQ(PerUserStore, PerUser.substr(0, PerUser.rfind('.')) + ".cfg");
  EXPECT_NE(PerUserLabel.find(PerUserStore), std::string::npos) << PerUserLabel;
  // One question for three clicks: the first choice needs none and the second click was ignored.
  ASSERT_EQ(Asked.size(), 1u);
  EXPECT_EQ(Asked[0], "Select new configuration file: (save)");
  EXPECT_EQ(W.StoreFileName(), Other);
  EXPECT_NE(OtherLabel.find(Other), std::string::npos) << OtherLabel;
  EXPECT_EQ(TFSyncMainCommon::ReadLocationSelector(), Other);
  // The new file starts empty and takes what is stored from now on; the old
  // one keeps its profile and settings.
  EXPECT_TRUE(W.ProfileNames.empty());
  EXPECT_EQ(StoredIn(Other, "Main", "MaxThreadsPerProcess"), "9");
  EXPECT_EQ(StoredIn(Cfg(), "Profiles", "opt_Docs"), "x");
  EXPECT_EQ(StoredIn(Cfg(), "Main", "KeepMaxLogs"), "5");
  EXPECT_NE(StoredIn(Cfg(), "Main", "MaxThreadsPerProcess"), "9");
}

TEST_F(PrefsPageTest, ExportCopiesTheSettingsFileAndMergeTakesAnotherOneOver) {
  TFSyncMain& W = Shown();
  const std::string Copy = Temp.Sub("copy.cfg");
  Answer = Copy;
  OpenPreferences(W, [&](TFOptions& D) { D.btSavePrefs->click(); }, true);
  EXPECT_EQ(StoredIn(Copy, "Profiles", "opt_Docs"), "x");
  EXPECT_EQ(StoredIn(Copy, "Main", "KeepMaxLogs"), "5");
  EXPECT_EQ(W.StoreFileName(), Cfg());  // still working on its own file
  EXPECT_EQ(Main("KeepMaxLogs"), "5");

  // A file to merge: one program setting and one profile of its own.
  const std::string Merge = Temp.Sub("merge.cfg");
  {
    // The block ends the store before the merge opens the file. "KeepMaxLogs" clashes with the
    // current value 5, "opt_Other" is new, and "Elsewhere" must be left out.
    TNxSQLIniFile F(Utf8ToWide(Merge));
    F.WriteString("Main", "KeepMaxLogs", "7");
    F.WriteString("Profiles", "opt_Other", "y");
    F.WriteString("Elsewhere", "Key", "z");
    F.UpdateFile();
  }
  // Cancelled: nothing is merged.
  Answer.clear();
  OpenPreferences(W, [&](TFOptions& D) { D.btLoadPrefs->click(); }, true);
  EXPECT_EQ(Main("KeepMaxLogs"), "5");
  // A cancelled merge leaves the normal saving at close switched on.
  EXPECT_FALSE(W.SkipSettingsSaveOnClose);

  Answer = Merge;
  bool Closed = false;
  // OpenPreferences cannot be used here, as it presses a button after Act, while a merge closes
  // the dialog by itself.
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* D = qobject_cast<TFOptions*>(Modal);
    ASSERT_NE(D, nullptr);
    // A change waiting in the dialog: 1 would be stored as 5242880, and the last check shows that
    // it was not.
    D->edS3PartSize->setText(QStringLiteral("1"));
    D->btLoadPrefs->click();
    Closed = !D->isVisible();
  });
  W.findChild<QAction*>(QStringLiteral("acProgramOptions"))->trigger();
  EXPECT_TRUE(Closed);
  EXPECT_EQ(Asked.back(), "Select configuration file to merge: (open)");
  ASSERT_FALSE(Presenter.Messages.empty());
  EXPECT_EQ(Presenter.Messages.back(), "To complete the process, the software must now be restarted.");
  // The window still holds the values from before the merge; saving them at close would overwrite
  // what was merged.
  EXPECT_TRUE(W.SkipSettingsSaveOnClose);
  EXPECT_TRUE(guitest::WaitFor([&] { return !W.isVisible(); }));
  // Merged keys replace the current ones, the others stay; sections outside
  // the program's list are not taken.
  EXPECT_EQ(StoredIn(Cfg(), "Main", "KeepMaxLogs"), "7");
  EXPECT_EQ(StoredIn(Cfg(), "Profiles", "opt_Other"), "y");
  EXPECT_EQ(StoredIn(Cfg(), "Profiles", "opt_Docs"), "x");
  EXPECT_EQ(StoredIn(Cfg(), "Elsewhere", "Key"), "");
  // What the dialog stores at its close did not go over it.
  EXPECT_NE(StoredIn(Cfg(), "Main", "S3PartSize"), "5242880");
}

TEST_F(PrefsPageTest, ASwitchToAPlaceThatCannotHoldTheSettingsKeepsTheOldOne) {
  TFSyncMain& W = Shown();
  // A plain file where a folder would be needed, so nothing can be created at plain/x.cfg.
  testsupport::WriteFile(Temp.Sub("plain"), "a file, no folder\n");
  Answer = Temp.Sub("plain/x.cfg");
  OpenPreferences(W, [&](TFOptions& D) { D.btSelectINI->click(); }, true);
  EXPECT_EQ(W.StoreFileName(), Cfg());
  // The selector must keep the old place too, or the next start would look for its settings in the
  // failed one.
  EXPECT_EQ(TFSyncMainCommon::ReadLocationSelector(), Cfg());
  ASSERT_FALSE(Presenter.Messages.empty());
  // Only the start is compared; the reason after the colon is left open.
  EXPECT_EQ(Presenter.Messages.back().rfind("Could not open the settings at " + Answer + ": ", 0), 0u)
      << Presenter.Messages.back();
  EXPECT_EQ(StoredIn(Cfg(), "Profiles", "opt_Docs"), "x");
}

TEST_F(PrefsPageTest, MergeOfEmptySectionsStillAsksToRestart) {
  TFSyncMain& W = Shown();
  const std::string Empty = Temp.Sub("empty.cfg");
  {
    TNxSQLIniFile F(Utf8ToWide(Empty));
    // The only section is one that a merge does not take, so there is nothing to carry over.
    F.WriteString("Elsewhere", "Key", "z");
    F.UpdateFile();
  }
  Answer = Empty;
  // Called on the window directly, without the dialog; true is expected although no key was
  // merged.
  EXPECT_TRUE(W.btLoadPrefsClick());
  ASSERT_FALSE(Presenter.Messages.empty());
  EXPECT_EQ(Presenter.Messages.back(), "To complete the process, the software must now be restarted.");
  EXPECT_TRUE(W.SkipSettingsSaveOnClose);
  EXPECT_TRUE(guitest::WaitFor([&] { return !W.isVisible(); }));
  EXPECT_EQ(StoredIn(Cfg(), "Profiles", "opt_Docs"), "x");
}

// The registry emulation's configuration as INI text: the "[Main]" block
// of the window's values (the overview's three only once it has rows), then
// every list section with exactly the emulation's keys of its prefix: a bare
// prefix, a key of another letter case and other sections stay out;
// "RunAsUser" comes three times. Without a readable INI file nothing.
TEST_F(PrefsPageTest, TheRegistryExportWritesTheListsByPrefix) {
  TFSyncMain& W = Shown();
  const std::string Ini = WideToUtf8(UserPrefsIniPath(SettingsBaseName()));
  // All values live in the emulation's one key; another section is no part of it.
  testsupport::WriteFile(Ini, "[**REGISTRY**]\nPreferences=0\n"
                 "opt_=bare\nopt_Docs=X\nOPT_Loud=no\nopt_Mail=Y\n"
                 "msk_Docs=*.txt\n"
                 "rap_Docs=p\nrau_Docs=u\nrad_Docs=d\nrau_=none\n"
                 "irp_Mail=/tmp/i\n"
                 "[Profiles]\nopt_Z=z\n");
  W.CurrentProfileName = u"Docs";
  // 146 in all, but the export shows "Logging=18", which is 16 + 2: bit 128 is not written.
  W.Logging = 2 | 16 | 128;
  W.EmailOptions = 12345;
  W.AutostartChoice = 2;
  // Starts with an empty list at each call, so the later exports do not contain the earlier ones.
  const auto Export = [&] {
    std::vector<std::string> Out;
    W.MigrateRegistrySettings(Out);
    std::string Text;
    for (const std::string& Line : Out) Text += Line + "\n";
    return Text;
  };
  // A section without keys still gets its heading and a blank line. The three "RunAsUser" blocks
  // hold the prefixes rau_, rad_ and rap_ in that order, and "rau_=none" is left out as a bare
  // prefix.
  const std::string Lists =
      "[Profiles]\nopt_Docs=X\nopt_Mail=Y\n\n[BaseFolderItems]\n\n[FileMasks]\nmsk_Docs=*.txt\n\n"
      "[ExcludeMasks]\n\n[Reports]\n\n[FolderMasks]\n\n[VSSWriters]\n\n[TargetVolumeLabels]\n\n"
      "[RunAsUser]\nrau_Docs=u\n\n[RunAsUser]\nrad_Docs=d\n\n[RunAsUser]\nrap_Docs=p\n\n[Restrictions]\n\n"
      "[MoveDeletedFilesInto]\n\n[MoveDeletedFilesIntoR]\n\n[ExecuteBefore]\n\n[ExecuteAfter]\n\n"
      "[IntermediateRightPath]\nirp_Mail=/tmp/i\n\n";
  // The text before the log folder line; the overview's three keys are expected between this and
  // Tail once there are rows, which is why the block is kept in two parts.
  const std::string Main = "[Main]\nCurrentProfileName=Docs\nCurrentState=N\nCurrentTabSheet=" +
                           std::to_string(W.PageControl1->currentIndex() - 1) + "\nStartupOption=10\n";
  const std::string Tail = "LogFolder=" + WideToIniValue(W.LogFolder) + "\nLogging=18\nEmailOptions=12345\n\n";
  EXPECT_EQ(Export(), Main + Tail + Lists);

  {
    // A real profile in the window's store gives the overview a row; the INI file is not touched
    // by the test here.
    tProfile Real(nullptr, u"Mail");
    Real.LeftPath = Utf8ToWide(Temp.Sub("a") + "/");
    Real.RightPath = Utf8ToWide(Temp.Sub("b") + "/");
    Real.LeftToRight = true;
    Real.SaveToReg();
  }
  W.UpdateProfileList(u"Mail", false, true, NowLocal(), false, nullptr, true);
  const std::string WithRows = Export();
  EXPECT_EQ(WithRows.rfind(Main + "CurrentMultCollapsedList=", 0), 0u) << WithRows;
  EXPECT_NE(WithRows.find("\nCurrentMultChecks="), std::string::npos) << WithRows;
  EXPECT_NE(WithRows.find("\nCurrentMultTopIndex="), std::string::npos) << WithRows;
  // The lists are the same as before, with "opt_Mail=Y": they come from the INI file and not from
  // the profile just saved.
  EXPECT_NE(WithRows.find(Tail + Lists), std::string::npos) << WithRows;

  ASSERT_EQ(::unlink(Ini.c_str()), 0);
  // A folder under the file's name: the path exists but cannot be read as a file. Even the
  // "[Main]" block, whose values the window has at hand, must then be missing.
  ASSERT_EQ(::mkdir(Ini.c_str(), 0700), 0);  // no file to read
  EXPECT_EQ(Export(), "");
  ::rmdir(Ini.c_str());
}

}  // namespace

namespace {

// The Logs page's link makes the log folder (with its path variables) and
// hands it to the file manager; the rsync chooser stores the program.
TEST_F(ProgramSettingsTest, TheLogFolderLinkAndTheRsyncChooser) {
  const std::string Bin = Temp.Sub("bin"), Opened = Temp.Sub("opened");
  ::mkdir(Bin.c_str(), 0755);
  testsupport::WriteFile(Bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >>" + Opened + "\n");
  ::chmod((Bin + "/xdg-open").c_str(), 0755);
  // The blanks in the name check that the path is stored whole.
  testsupport::WriteFile(Bin + "/my rsync 3", "#!/bin/sh\n");
  // Made before PATH is changed, so that it holds the old value.
  SavedEnvironment Path{"PATH"};
  ::setenv("PATH", (Bin + ":/usr/bin:/bin").c_str(), 1);
  TFSyncMain& W = Ready();
  OpenPreferences(W, [&](TFOptions& D) {
    // The blanks around the path must be gone, and $YEAR replaced, in what the link opens.
    D.edLogPath->setText(QString::fromStdString("  " + Temp.Sub("logs/$YEAR") + "  "));
    QTest::mouseClick(D.hllLogPath, Qt::LeftButton);
    // Takes the place of the user in the file dialog: it selects the program, and true accepts the
    // choice.
    D.ChooseRsyncFile = [&](QFileDialog& Dialog) {
      Dialog.selectFile(QString::fromStdString(Bin + "/my rsync 3"));
      return true;
    };
    D.btRsyncPathClick();
    EXPECT_EQ(D.lbRsyncPath->text().toStdString(), Bin + "/my rsync 3");
  }, true);
  const std::string Year = FormatDateTime("yyyy", NowLocal());
  // The opener is a program of its own and may write its file after the click has returned.
  EXPECT_TRUE(guitest::WaitFor([&] { return ::access(Opened.c_str(), F_OK) == 0; }));
  // Exactly one line, so the folder was handed over once.
  EXPECT_EQ(testsupport::ReadFile(Opened), Temp.Sub("logs/" + Year) + "\n");
  struct stat St {};
  EXPECT_EQ(::stat(Temp.Sub("logs/" + Year).c_str(), &St), 0);
  EXPECT_EQ(Main("RsyncPath"), Bin + "/my rsync 3");
}

}  // namespace
