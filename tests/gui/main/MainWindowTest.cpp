// The main window's logic in process: command line, program-wide settings
// with their repairs, the settings written at close, branding, the global
// account and the remote transfer log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QLabel>
#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QTimer>

#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "engine/profile/SyncProfileBaseClass_schedule.h"
#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "foundation/ElUnicodeStrings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxScramble.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxTranslate.h"
#include "foundation/UserIO.h"
#include "foundation/NxUtils_settings.h"
#include "gui/NxForm.h"
#include "gui/SyncEmailForm.h"
#include "gui/main/SyncMain.h"
#include "gui/main/TarvCustomizeMain.h"
#include "gui/settings/TarvAbout.h"
#include "gui/settings/TarvProgramSettings.h"
#include "tests/gui/GuiTestSupport.h"
#include "platform/LoginItems.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/gui/main/MainWindowFixture.h"
#include "tests/foundation/SavedEnvironment.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// A fresh home and settings file per test; the window is made with the
// given command line. Program-wide values are put back afterwards.
class MainWindowTest : public MainWindowFixture {
 protected:
  // The base class goes first because it destroys the window: the window's destructor then still
  // finds the branding form and the names it was made with, and only after that are these
  // process-wide values put back.
  void TearDown() override {
    MainWindowFixture::TearDown();
    delete BrandingForm;
    BrandingForm = nullptr;
    Branding = TBrandingValues();
    GlobalFTPUser.clear();
    GlobalFTPPassword.clear();
    GlobalSubdomain.clear();
    GlobalEncryptionPhrase.clear();
    SetSettingsBaseName("CorvelleSynchronizer");
    SetShortProductName("CorvelleSynchronizer");
    SetLongProductName("Corvelle File Synchronizer");
    SetDisplayVersionText(VersionText);
    ConfigReadOnly = false;
    CheckPointSwitch = false;
    ShowLocalizationErrors = true;
    CloseMainProtocolLog();
  }
  // Reads Key of Section straight from the settings file.
  std::string Stored(const std::string& Key, const std::string& Section = "Main") {
    // Opens the file a second time, apart from the window's own store, so it shows what was really
    // written. An absent key and a stored empty value both come back as "".
    TNxSQLIniFile File(Utf8ToWide(Cfg()));
    return File.ReadString(Section, Key, "");
  }
};

TEST(MainCommandLine, IniPathsResolveAgainstTheCurrentFolder) {
  struct Case {
    std::string Path, Base, Want;
  };
  // Each ".." takes one folder off the base: "../cfg/x.ini" in /home/u/app loses "app" and gives
  // /home/u/cfg/x.ini. Climbing past the root stops there, so three steps up from /a still give
  // /x.ini. An absolute path ignores the base, and a base ending in a slash gives no double slash.
  for (const Case& C : std::vector<Case>{{"../cfg/x.ini", "/home/u/app", "/home/u/cfg/x.ini"},
                                         {"./x.ini", "/home/u/app/", "/home/u/app/x.ini"},
                                         {"./../../x.ini", "/home/u/app", "/home/x.ini"},
                                         {"../../../x.ini", "/a", "/x.ini"},
                                         {"/etc/x.ini", "/home/u", "/etc/x.ini"},
                                         {"x.ini", "/", "/x.ini"}}) {
    SCOPED_TRACE(C.Path + " in " + C.Base);
    EXPECT_EQ(TFSyncMainCommon::ResolveIniPath(C.Path, C.Base), C.Want);
  }
}

TEST(MainEmailOptions, WordIsTakenApart) {
  // Only bit 1 is set, which is ScheduledEmail. Two fields do not read as plain zeros: HTML is on
  // because its bit 34 means "no HTML", and an empty retries field comes back as 8.
  const TEmailOptionFields D = DecodeEmailOptions(2);
  EXPECT_TRUE(D.ScheduledEmail && D.HTMLEmails);
  EXPECT_FALSE(D.EmailEnabled || D.ManualEmail || D.DailySummary);
  EXPECT_EQ(D.EmailModeForRetries, 8);
  EXPECT_EQ(D.DigestInterval, 0);
  // Retries mode 3, digest every 2, first digest at 08:00, no HTML, summary
  // at 18:30 and on.
  const int64_t V = 1 | (int64_t{3} << 11) | (int64_t{2} << 17) | (int64_t{480} << 23) | (int64_t{1} << 34) |
                    (int64_t{1110} << 36) | (int64_t{1} << 47);
  // Times are packed as minutes after midnight and come out as fractions of a day: 480 is 8 * 60
  // and gives 480 / 1440, a third of a day; 1110 is 18 * 60 + 30.
  const TEmailOptionFields F = DecodeEmailOptions(V);
  EXPECT_TRUE(F.EmailEnabled && F.DailySummary);
  EXPECT_FALSE(F.HTMLEmails || F.ScheduledEmail);
  EXPECT_EQ(F.EmailModeForRetries, 3);
  EXPECT_EQ(F.DigestInterval, 2);
  EXPECT_DOUBLE_EQ(F.FirstDigestTime, 480.0 / 1440);
  EXPECT_DOUBLE_EQ(F.DailySummaryTime, 1110.0 / 1440);
}

TEST_F(MainWindowTest, CommandLineIsRecorded) {
  // Make puts the program path in front and "/INI=" at the end, so ADD stays the first argument
  // and the later RUN does not count as a shell word.
  TFSyncMain& W = Make({"ADD", "/RUN=B", "/run=A", "/RUN=B", "/ID=77", "/ID=x7", "/S", "/SETSUBDOMAIN=sub",
                        "/LOGFILE=/var/log/c/run.log", "/NOMINIMIZE", "/M", "RUN", "/unknown", "/i"});
  ASSERT_TRUE(W.RunList);
  ASSERT_EQ(W.RunList->Count(), 2);  // sorted, a name given twice once
  // "/run=A" landed in the same list as "/RUN=B", so the case of the switch does not matter here.
  EXPECT_EQ(W.RunList->Strings(0), "A");
  EXPECT_EQ(W.RunList->Strings(1), "B");
  EXPECT_TRUE(W.RunListGiven && W.AutoStartPending);
  EXPECT_EQ(W.NextRunNumber, 77);  // "/ID=x7" is no number and keeps it
  EXPECT_TRUE(W.Unattended && W.Silent && W.StartMinimized);
  EXPECT_TRUE(W.GlobalValuesGiven);
  EXPECT_EQ(WideToUtf8(GlobalSubdomain), "sub");
  // Only the folder of the "/LOGFILE=" value is kept; run.log is cut off.
  EXPECT_EQ(WideToUtf8(W.LogPathParam), "/var/log/c");
  EXPECT_TRUE(W.ShellAdd);
  EXPECT_FALSE(W.ShellRun);  // shell words count only as the first argument
  EXPECT_TRUE(W.ShellActionPending);
  EXPECT_FALSE(W.CommandLineActionsPending());  // nothing waits for the window
  EXPECT_TRUE(W.RunSwitch && W.HostUnattended && W.Silent);  // what the runs read
  EXPECT_TRUE(W.IgnoreTimeWindowParam && TimeWindowsOff);
  // This switch belongs to the whole process and TearDown does not reset it, so it is put back
  // here for the tests that follow.
  TimeWindowsOff = false;
}

// Answers every question with the answer of its turn (Yes when none left).
class ScriptedPresenter : public RecordingPresenter {
 public:
  explicit ScriptedPresenter(std::vector<bool> Answers) : answers_(std::move(Answers)) {}
  TUserAnswer AskQuestion(const WideString& Question, const WideString&, bool, bool) override {
    Questions.push_back(WideToUtf8(Question));
    // The position moves on only while answers are left: {true, false} gives Yes, No and from then
    // on Yes.
    const bool Yes = next_ < answers_.size() ? answers_[next_++] : true;
    return Yes ? TUserAnswer::Yes : TUserAnswer::No;
  }
  // A timed question takes its turn from the same list and is recorded in Questions too; the time
  // limit is ignored, so no test waits for it.
  TUserAnswer AskTimedQuestion(const WideString& Q, bool D, bool C, int32_t) override { return AskQuestion(Q, {}, D, C); }

 private:
  std::vector<bool> answers_;
  size_t next_ = 0;
};

// A read-only shared settings file with one profile, named by the selector;
// the user then answers the switch questions (as an unprivileged user, so
// that the file is really read-only).
TEST_F(MainWindowTest, ReadOnlySettingsFileOffersTheSwitch) {
  const std::string Shared = Temp.Sub("shared.cfg");
  {
    // The inner block ends the store's life before the write permission is taken off the file.
    TNxSQLIniFile File(Utf8ToWide(Shared));
    File.WriteString("Profiles", "opt_Docs", "x");
  }
  ::chmod(Shared.c_str(), 0444);
  const std::string Prefs = Temp.Sub("config") + "/CorvelleSynchronizer";  // $XDG_CONFIG_HOME/...
  // The folders are used by another user further down, who must be able to create files in them.
  // mkdir's mode is reduced by the umask, so chmod sets the full mode afterwards.
  for (const std::string& D : {Temp.Sub("home"), Temp.Sub("config"), Prefs}) {
    ::mkdir(D.c_str(), 0777);
    ::chmod(D.c_str(), 0777);
  }
  const std::string UserCfg = Prefs + "/CorvelleSynchronizer.cfg";
  struct Case {
    bool KeepProfiles;
  };
  // The user's own settings file is deleted at the start of each round; otherwise the "fresh"
  // round would find the copy, with opt_Docs in it, that the "keep" round made.
  for (const Case& C : {Case{true}, Case{false}}) {
    SCOPED_TRACE(C.KeepProfiles ? "keep" : "fresh");
    ::unlink(UserCfg.c_str());
    // The selector is written anew for each round because switching changes it: Preferences is
    // expected to be "2" afterwards and no longer the shared path.
    WriteFile(Prefs + "/CorvelleSynchronizer.ini", "[**REGISTRY**]\nPreferences=" + Shared + "\n");
    ::chmod((Prefs + "/CorvelleSynchronizer.ini").c_str(), 0666);
    // Make is not used here: it would add "/INI=" and so name the settings file itself, while this
    // test needs the selector to lead to the shared one.
    SetCommandLineArgs({"/opt/corvelle/bin/CorvelleSynchronizer"});
    Window = std::make_unique<TFSyncMain>();
    TFSyncMain& W = *Window;
    // The body reports by its return value: 0 when it got through, or a number from 10 to 18 that
    // tells which check stopped it.
    const int Rc = testsupport::RunAsNobody([&] {
      ScriptedPresenter Answers({true, C.KeepProfiles});
      SetUserPresenter(&Answers);
      W.OpenINIFile(false);
      SetUserPresenter(nullptr);
      if (Answers.Questions.size() != 2 || Answers.Questions[0].find("switch to a user-specific") == std::string::npos)
        return 10;
      if (ReadSettingsString("Preferences", RegistrySection, true, true) != "2") return 11;
      if (C.KeepProfiles) {
        // With the profiles kept, this window is finished: it asks to be closed and skips its own
        // save, while the user's file already holds opt_Docs.
        if (!W.CloseAppNow || !W.SkipSettingsSaveOnClose) return 12;
        if (Answers.Messages != std::vector<std::string>{"To complete the process, the software must now be restarted."})
          return 13;
        TNxSQLIniFile Copy(Utf8ToWide(UserCfg));
        if (Copy.ReadString("Profiles", "opt_Docs", "") != "x") return 14;
      } else {
        // With a fresh start the same window goes on, now on the user's file. That store has no
        // profile from the shared one, and its LastStartup shows that it could be written.
        if (W.CloseAppNow || ConfigReadOnly) return 15;
        if (W.StoreFileName() != UserCfg) return 16;
        if (W.Store()->ReadString("Profiles", "opt_Docs", "") != "") return 17;
        if (W.Store()->ReadString("Main", "LastStartup", "").empty()) return 18;
      }
      return 0;
    });
    EXPECT_EQ(Rc, 0);
    // The window is released before the next round deletes and rewrites the files it was using.
    Window.reset();
  }
}

TEST_F(MainWindowTest, GuiTimingLogIsPrivateAndNeverFollowsALink) {
  SavedEnvironment Env{"TEMP"};
  ::setenv("TEMP", Temp.Path().c_str(), 1);
  const std::string Log = Temp.Sub("tarvguitiming.log");
  {
    // W refers to the window that is destroyed at the end of this block, so the block also keeps
    // the name from being used afterwards.
    TFSyncMain& W = Make({"/GUITIMING"});
    EXPECT_GE(W.GuiTimingFd, 0);
    struct stat St;
    // lstat looks at the name itself and not at what a link would lead to, so the mode checked
    // next belongs to the log's own entry.
    ASSERT_EQ(::lstat(Log.c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, 0600u);
    Window.reset();
  }
  ::unlink(Log.c_str());
  WriteFile(Temp.Sub("target"), "keep");
  ASSERT_EQ(::symlink(Temp.Sub("target").c_str(), Log.c_str()), 0);
  // The log's name is now a link to "target". The window is still made, but without a log: the
  // descriptor stays negative and the target keeps its text.
  TFSyncMain& W = Make({"/GUITIMING"});
  EXPECT_LT(W.GuiTimingFd, 0);
  EXPECT_EQ(ReadFile(Temp.Sub("target")), "keep");
}

TEST_F(MainWindowTest, MemoryAndBufferSizes) {
  TFSyncMain& W = Make();
  struct Case {
    std::string MemSize, Version, WantText;
    int64_t WantBytes;
    std::string WantStoredMem, WantStoredVersion;
  };
  // The text shown and the bytes used are limited separately. 3000 shows as 2047 and gives
  // 2147483647 bytes, the largest signed 32-bit number; 10 still shows as 10 but gives 50 MB, 50 *
  // 1048576 = 52428800. Only the row with an empty version is changed in the file: 100 becomes 500
  // and version 5 is stored.
  for (const Case& C : std::vector<Case>{
           {"3000", "5", "2047", 2147483647, "3000", "5"},
           {"10", "5", "10", 52428800, "10", "5"},
           {"100", "", "500", 524288000, "500", "5"},
           {"99999999999999", "5", "150", 157286400, "99999999999999", "5"},  // bytes overflow: 150 MB
           {"abc", "5", "150", 157286400, "abc", "5"},
       }) {
    SCOPED_TRACE(C.MemSize + " v" + C.Version);
    WriteSettingsString("MemSize", C.MemSize, "Main");
    WriteSettingsString("UseMemSizeVersion", C.Version, "Main");
    // Both keys have to be in the store before this call: the same kind of number is kept with
    // version "5" but raised to 500 with an empty one.
    W.SetMemorySize(ReadSettingsString("MemSize", "Main"), true);
    EXPECT_EQ(W.MemSizeBytes, C.WantBytes);
    EXPECT_EQ(GlobalProgramSettings.MemoryLimit, C.WantBytes);
    EXPECT_EQ(W.MemSizeText, C.WantText);
    EXPECT_EQ(Stored("MemSize"), C.WantStoredMem);
    EXPECT_EQ(Stored("UseMemSizeVersion"), C.WantStoredVersion);
  }
  // Numbers are brought into the range 1 to 10240, so 0 and -3 give 1 and 20000 gives 10240. Text
  // that is no number, the empty one included, gives 1024.
  for (const auto& [Text, Want] : std::vector<std::pair<std::string, int64_t>>{
           {"0", 1}, {"20000", 10240}, {"", 1024}, {"x", 1024}, {"512", 512}, {"-3", 1}}) {
    W.SetBufferSize(Text);
    EXPECT_EQ(W.BufSize, Want) << Text;
    EXPECT_EQ(W.BufSizeText, std::to_string(Want));
  }
}

TEST_F(MainWindowTest, ReadGlobalSettingsRepairsMasksAndStartupOption) {
  TFSyncMain& W = Make();
  WriteSettingsString("GlobalExcludeMasks", WideToIniValue(u"Thumbs.db;"), "Main");
  WriteSettingsString("StartupOptionV4", "4", "Main");
  WriteSettingsString("GlobalSettings", "10", "Main");
  WriteSettingsString("LogFolder", "", "Main");
  ::setenv("HOME", Temp.Sub("home").c_str(), 1);
  W.ReadGlobalSettings(true);

  // The user's own mask stays in front and .Trash is added after it. The repaired list also goes
  // back to the file with version 5, which the next checks read.
  EXPECT_EQ(WideToUtf8(W.GlobalExcludeMasks),
            "Thumbs.db;.Trash");
  EXPECT_EQ(Stored("GlobalExcludeVersion"), "5");
  EXPECT_EQ(WideToUtf8(IniValueToWide(Stored("GlobalExcludeMasks"))), WideToUtf8(W.GlobalExcludeMasks));
  // "4" becomes "5" in both sections, the login item exists, automatic start.
  EXPECT_EQ(W.StartupOption, "5");
  EXPECT_EQ(Stored("StartupOptionV4", "Registry"), "5");
  EXPECT_EQ(ReadSettingsString("StartupOptionV4", RegistrySection, true, true), "5");
  EXPECT_NE(ReadFile(AutostartFolder() + "/Vespertask.desktop").find("Name=Vespertask"), std::string::npos);
  EXPECT_TRUE(W.AutoStartPending && W.StartMinimized);
  EXPECT_EQ(W.AutostartChoice, 1);
  EXPECT_TRUE(NeverShareDatabase.load());
  EXPECT_TRUE(GlobalProgramSettings.RemoteEditing);
  EXPECT_EQ(GlobalProgramSettings.RsyncPath, "rsync");  // empty: rsync on PATH
  EXPECT_EQ(WideToUtf8(W.LogFolder), Temp.Sub("home") + "/.local/state/CorvelleSynchronizer/Logs");
  EXPECT_EQ(Stored("LogFolder"), "");  // the default is not stored

  // A second pass finds nothing more to repair; an option other than 5
  // removes the login item.
  WriteSettingsString("StartupOptionV4", "10", "Registry");
  // Both places get the same "10" so that they agree; the next test writes only this one and gets
  // a message for it.
  WriteSettingsString("StartupOptionV4", "10", RegistrySection, true, false, 0, true);
  W.ReadGlobalSettings(false);
  EXPECT_EQ(WideToUtf8(IniValueToWide(Stored("GlobalExcludeMasks"))), WideToUtf8(W.GlobalExcludeMasks));
  // A result other than 0 means that the desktop file is gone.
  EXPECT_NE(::access((AutostartFolder() + "/Vespertask.desktop").c_str(), F_OK), 0);
  // This flag outlives the window and TearDown leaves it alone, so it is cleared here.
  NeverShareDatabase = false;
}

TEST_F(MainWindowTest, UnsavedStartupChoiceIsReportedOnceAndRepaired) {
  TFSyncMain& W = Make();
  // Only the registry section gets a value; the settings file has none, and that difference is
  // what the window reports. It settles on "10" and stores it, so the second reading below finds
  // nothing to report.
  WriteSettingsString("StartupOptionV4", "15", RegistrySection, true, false, 0, true);
  RecordingPresenter Messages;
  SetUserPresenter(&Messages);
  W.ReadGlobalSettings(true);
  W.ReadGlobalSettings(false);
  // The presenter is a local object, so it is taken out before the ASSERT below, which can leave
  // the test early and would leave a dangling pointer behind.
  SetUserPresenter(nullptr);
  ASSERT_EQ(Messages.Messages.size(), 1u);
  EXPECT_EQ(Messages.Messages[0], "The auto-start for the Vespertask could not be saved in the registry.");
  EXPECT_EQ(W.StartupOption, "10");
  EXPECT_EQ(W.AutostartChoice, 2);
  EXPECT_EQ(Stored("StartupOptionV4", "Registry"), "10");
  EXPECT_EQ(W.StartupOptionToSave(), "10");
}

TEST_F(MainWindowTest, CloseRequestClosesWithoutThePendingWork) {
  TFSyncMain& W = Make();
  W.show();
  ASSERT_TRUE(W.FormShowDone);
  W.TimerUpdateLists = true;
  W.CloseAppNow = true;
  // One tick is run by hand with both requests set, so the outcome does not depend on the real
  // timer. The close request wins over the list update.
  W.DisplayTimerTimer();
  EXPECT_TRUE(W.FormCloseDone());
  EXPECT_FALSE(W.isVisible());
  EXPECT_TRUE(W.TimerUpdateLists);  // the list work did not run
}

TEST_F(MainWindowTest, EmptyStoreGetsFirstUseMasksUnwritten) {
  TFSyncMain& W = Make();
  W.ReadGlobalSettings(true);
  EXPECT_EQ(WideToUtf8(W.NotToZipMasks), "(none)");
  EXPECT_NE(WideToUtf8(W.GlobalExcludeMasks).find("Incoming Halvory Packages"), std::string::npos);
  // The first-use masks exist in memory only; reading the settings does not put them into the
  // file.
  EXPECT_EQ(Stored("GlobalExcludeMasks"), "");
  EXPECT_TRUE(W.WizardMode);  // no start-up option stored yet
}

TEST_F(MainWindowTest, CloseWritesMainInOrderOnceAndMarksASecondCall) {
  // The trace is switched on and sent to the test's folder before the window is made; both closing
  // calls are looked up in it at the end.
  CheckPointSwitch = true;
  SetCheckPointFolder(Temp.Path());
  TFSyncMain& W = Make();
  EXPECT_FALSE(Stored("LastStartup").empty());  // the test write of the opening
  const std::string Startup = Stored("LastStartup");  // days, 5 decimals
  ASSERT_GT(Startup.size(), 6u);
  // Five decimals and the point take the last six characters, so the point stands at size - 6. The
  // length check above keeps that index in range.
  EXPECT_EQ(Startup[Startup.size() - 6], '.') << Startup;
  EXPECT_GT(std::stod(Startup), 40000.0);
  W.ReadGlobalSettings(true);
  W.CurrentProfileName = u"Docs";
  // 20000 is above the limit, so 10240 is what the close has to store below.
  W.SetBufferSize("20000");

  std::vector<std::string> Keys;
  for (const auto& KV : W.MainSettingsToSave()) Keys.push_back(KV.first);
  // The vectors are compared as they stand, so a key in another place fails the test just as a
  // lost or added one does.
  EXPECT_EQ(Keys, (std::vector<std::string>{"CurrentProfileName", "CurrentTabSheet", "BufSize", "MemSize",
                                            "WizardMode", "GlobalSettings", "OverviewSettings", "LogFolder"}));
  W.FormClose(caFree);
  EXPECT_EQ(Stored("CurrentProfileName"), "Docs");
  EXPECT_EQ(Stored("BufSize"), "10240");
  EXPECT_EQ(Stored("MemSize"), "500");
  EXPECT_EQ(Stored("StartupOptionV4", "Registry"), "0");
  // The second call is let through but leaves its own line in the trace. Neither text searched for
  // below is part of the other, so each search proves its own call.
  W.FormClose(caFree);
  const std::string Trace = ReadFile(CheckPointFileName());
  EXPECT_NE(Trace.find("Main.FormClose, Action=2"), std::string::npos);
  EXPECT_NE(Trace.find("Main.FormClose EXTRANEOUS CALL, Action=2"), std::string::npos);
}

TEST_F(MainWindowTest, NothingOfMainIsWrittenReadOnlyOrBeforeTheSettingsWereRead) {
  TFSyncMain& W = Make();
  // Before ReadGlobalSettings the window holds no values from the file, so saving now would
  // replace the user's settings with initial ones.
  W.FormClose(caFree);  // never read: the stored values must stay
  EXPECT_EQ(Stored("BufSize"), "");
  W.ReadGlobalSettings(true);
  ConfigReadOnly = true;
  // SaveMainSettings is called directly because FormClose has already run once for this window,
  // and a second call would be treated as extraneous.
  W.SaveMainSettings();
  EXPECT_EQ(Stored("BufSize"), "");
}

TEST_F(MainWindowTest, GlobalValuesAreStoredScrambledOnlyWhereTheBrandingAsks) {
  TFSyncMain& W = Make({"/SETSUBDOMAIN=acme", "/SETENCRPASS=secret", "/SETFTPUSER=u", "/SETFTPPASS=p"});
  W.SaveGlobalEncryptionPhrase();
  W.SaveGlobalFTPAccount();
  const std::string Sub = Stored("GlobalSubdomain");
  EXPECT_NE(Sub, "acme");
  // Reading back undoes the steps in reverse: first the scrambling, then the ini encoding. The
  // result has to be the text given on the command line.
  EXPECT_EQ(WideToUtf8(IniValueToWide(UnscrambleString(Sub))), "acme");
  EXPECT_EQ(Stored("GlobalEncryptionPhrase"), "");  // unbranded: nothing
  EXPECT_EQ(Stored("GlobalFTPUser"), "");
  EXPECT_EQ(Stored("GlobalFTPPassword"), "");

  // The values from the command line are still held in memory, so with both switches on the same
  // two calls now write what they left out before.
  Branding.SingleEncryptionPhrase = Branding.SingleRemoteAccount = true;
  W.SaveGlobalEncryptionPhrase();
  W.SaveGlobalFTPAccount();
  EXPECT_EQ(WideToUtf8(IniValueToWide(UnscrambleString(Stored("GlobalEncryptionPhrase")))), "secret");
  EXPECT_EQ(WideToUtf8(IniValueToWide(UnscrambleString(Stored("GlobalFTPPassword")))), "p");
}

// The desktop adds the program's display name to every title that does not
// end with it: the main window's title is that name, so it names the
// product once. The File menu quits with one item, "Quit", last, with the
// desktop's shortcut, unavailable while the program's Quit is.
TEST_F(MainWindowTest, TheTitleNamesTheProductOnceAndTheFileMenuHasOneQuit) {
  TFSyncMain& W = Make();
  const QString Title = W.windowTitle();
  EXPECT_TRUE(Title.endsWith(QApplication::applicationDisplayName())) << Title.toStdString();
  EXPECT_EQ(Title.count(QString::fromStdString(LongProductName())), 1) << Title.toStdString();
  QMenu* File = W.findChild<QMenu*>(QStringLiteral("mnFile"));
  ASSERT_NE(File, nullptr);
  std::vector<std::string> Quitting;
  for (QAction* A : File->actions()) {
    // The ampersand only marks the shortcut letter in a menu text; without removing it "&Quit"
    // would not match.
    const std::string Text = A->text().remove(QLatin1Char('&')).toStdString();
    if (Text == "Quit" || Text == "Exit") Quitting.push_back(Text);
  }
  EXPECT_EQ(Quitting, std::vector<std::string>{"Quit"});
  QAction* Last = File->actions().back();
  EXPECT_EQ(Last->objectName().toStdString(), "acExit");
  EXPECT_EQ(Last->shortcut(), QKeySequence(QKeySequence::Quit));
  // The program's own switch has to reach the menu item in both directions. Ending with EnableQuit
  // also leaves quitting available for later tests.
  DisableQuit();
  EXPECT_FALSE(Last->isEnabled());
  EnableQuit();
  EXPECT_TRUE(Last->isEnabled());
}

TEST_F(MainWindowTest, BrandingFileChangesNamesServerAndDestinations) {
  const std::string File = Temp.Sub("Halvory.brd");
  WriteFile(File,
            "UTF8='YES';\n"
            "CustomizeForm.edProductName.Text := 'Acme Backup';\n"
            "CustomizeForm.edVersion.Text := '2.0';\n"
            "CustomizeForm.cbSpecifyServer.Checked := true;\n"
            "CustomizeForm.cbOnlyOneFTPUsername.Checked := true;\n"
            "CustomizeForm.cbNeedSubdomain.Checked := True;\n"
            "CustomizeForm.edServerURL.Text := ' .backup.example ';\n"
            "CustomizeForm.cbFTP.Checked := false;\n"
            "CustomizeForm.cbSSH.Checked := false;\n"
            "CustomizeForm.cbS3.Checked := false;\n"
            "CustomizeForm.cbHTTP.Checked := false;\n"
            "CustomizeForm.memDestNames.Text := 'Cloud^M^JLocal or LAN Volume';\n"
            "CustomizeForm.memDestURLs.Text := 'sftp://c/^M^J^M^Jextra';\n");
  // The branding has to be loaded before Make: the names and the title are checked right after the
  // window is made, before it is ever shown.
  BrandingForm = LoadBrandingForm(File, nullptr);
  ASSERT_NE(BrandingForm, nullptr);
  EXPECT_FALSE(BrandingForm->Checked("cbNeedSubdomain"));  // only "true" turns a switch on
  EXPECT_TRUE(BrandingForm->Checked("cbWebDAV"));          // design default kept
  TFSyncMain& W = Make({"/SETSUBDOMAIN=acme"});
  EXPECT_EQ(LongProductName(), "Acme Backup");
  // The settings name is the product name without its space.
  EXPECT_EQ(SettingsBaseName(), "AcmeBackup");
  EXPECT_EQ(W.windowTitle().toStdString(), "Acme Backup 2.0");
  EXPECT_TRUE(Branding.SingleRemoteAccount);
  EXPECT_TRUE(Branding.SingleBrandedProtocol);
  // At this point only the surrounding blanks are gone. The subdomain comes in with
  // ApplyBrandingOnShow, which puts "acme" in front of ".backup.example".
  EXPECT_EQ(Branding.BrandedServerURL, ".backup.example");
  W.ApplyBrandingOnShow(BrandingForm);
  EXPECT_EQ(Branding.BrandedServerURL, "acme.backup.example");
  EXPECT_EQ(Branding.DestinationNames, (std::vector<std::string>{"Cloud", "Local or LAN Volume", "Other Destination"}));
  EXPECT_EQ(Branding.DestinationURLs, (std::vector<std::string>{"sftp://c/", "", ""}));
  // The about box: design texts, the distributor line, no empty phone lines.
  EXPECT_EQ(Branding.AboutLines,
            (std::vector<std::string>{"See license agreement on our web site.",
                                      "Feel free to contact us about your questions or ideas.",
                                      "Distributed by Corvelle.", "https://corvelle.example",
                                      "support@corvelle.example"}));
}

// The branding's title-bar addition follows the product name and version;
// its special lines close the about box, empty ones hidden.
TEST_F(MainWindowTest, BrandingAddsItsTitleTextAndTheAboutBoxSpecialLines) {
  const std::string File = Temp.Sub("Halvory.brd");
  WriteFile(File,
            "UTF8='YES';\n"
            "CustomizeForm.edProductName.Text := 'Acme Backup';\n"
            "CustomizeForm.edVersion.Text := '2.0';\n"
            "CustomizeForm.edAdditionalTitleBarText.Text := 'Partner Edition ';\n"
            "CustomizeForm.edSpecialLine1.Text := 'Licensed to Example Ltd.';\n"
            "CustomizeForm.edSpecialLine3.Text := '  ';\n"
            "CustomizeForm.edSpecialLine4.Text := 'Support until 2030';\n");
  BrandingForm = LoadBrandingForm(File, nullptr);
  ASSERT_NE(BrandingForm, nullptr);
  TFSyncMain& W = Make();
  // Three spaces separate the addition from the version, and its trailing blank is cut off.
  EXPECT_EQ(W.windowTitle().toStdString(), "Acme Backup 2.0   Partner Edition");
  W.show();
  ASSERT_TRUE(W.FormShowDone);
  TFAbout* About = GetAboutForm(&W);
  ASSERT_NE(About, nullptr);
  About->show();
  EXPECT_EQ(About->windowTitle().toStdString(), "About Acme Backup");
  std::vector<std::string> Lines;
  for (QLabel* L : About->findChildren<QLabel*>(QStringLiteral("lbAboutLine"))) Lines.push_back(L->text().toStdString());
  // The check below steps two back from the end, which needs at least two lines.
  ASSERT_GE(Lines.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(Lines.end() - 2, Lines.end()),
            (std::vector<std::string>{"Licensed to Example Ltd.", "Support until 2030"}));
  About->hide();
}

TEST_F(MainWindowTest, RemoteTransferLogTakesTheNextNameWhenBlocked) {
  TFSyncMain& W = Make();
  W.LogFolder = Utf8ToWide(Temp.Sub("logs"));
  ::mkdir(Temp.Sub("logs").c_str(), 0700);
  ::mkdir(Temp.Sub("logs/ftplog.txt").c_str(), 0700);  // cannot be rewritten
  W.OpenFTPLog();
  EXPECT_TRUE(ThreadLogContext.ProtocolLogInUse);
  // The number goes behind the whole name, extension included, and the folder called ftplog.txt is
  // left as it is.
  EXPECT_EQ(ThreadLogBaseName(), Temp.Sub("logs/ftplog.txt-1"));
  // The log is closed before it is read, so that its heading is in the file by then. The heading
  // is all it holds, as nothing was transferred.
  W.CloseFTPLog();
  EXPECT_EQ(ReadFile(Temp.Sub("logs/ftplog.txt-1")), "FTP Log for Corvelle File Synchronizer v6 Beta 84\n");
}

}  // namespace

TEST_F(MainWindowTest, EmailSettingsOpenFromThePreferencesWithTheStoredSettings) {
  {
    // The settings are stored before the window exists, so the e-mail form can only have got the
    // server from the file.
    TNxSQLIniFile File(Utf8ToWide(Cfg()));
    File.WriteString("Main", "EmailRecipients", "a@example.org");
    File.WriteString("Main", "EmailSMTPServer", "mail.example.org");
    File.UpdateFile();
  }
  TFSyncMain& W = Make();
  W.show();
  ASSERT_TRUE(W.FormShowDone);
  ASSERT_NE(FSyncEmail.load(), nullptr);
  EXPECT_EQ(W.findChild<QAction*>(QStringLiteral("mnEmailSettings")), nullptr);
  QAction* Entry = W.findChild<QAction*>(QStringLiteral("acProgramOptions"));
  ASSERT_NE(Entry, nullptr);
  std::string Server, Caption;
  // This is set up before the menu entry is triggered, because trigger() does not return until the
  // program settings are closed again.
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* Options = qobject_cast<TFOptions*>(Modal);
    ASSERT_NE(Options, nullptr);
    // The e-mail window opens above the program settings.
    auto* Poll = new QTimer(qApp);
    // The click on btEmailSettings further down blocks while the e-mail window is open, so a timer
    // that runs inside that window's event loop has to find and close it. Poll is captured by
    // value because the timer's slot must not depend on the local variable.
    QObject::connect(Poll, &QTimer::timeout, qApp, [&, Poll] {
      if (auto* F = qobject_cast<TFSyncEmailForm*>(QApplication::activeModalWidget())) {
        Poll->stop();
        // The timer is deleted later and not at once because this code runs from its own signal.
        Poll->deleteLater();
        Caption = F->windowTitle().toStdString();
        Server = F->edSMTPServer->text().toStdString();
        // Cancelling lets the blocked click return; the program settings are then cancelled too,
        // and trigger() comes back to the checks at the end.
        F->btCancel->click();
      }
    });
    Poll->start(10);
    Options->btEmailSettings->click();
    Options->btCancel->click();
  });
  Entry->trigger();
  EXPECT_EQ(Caption, "Email Settings");
  EXPECT_EQ(Server, "mail.example.org");
}
