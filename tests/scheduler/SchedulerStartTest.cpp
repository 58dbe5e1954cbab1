// Vespertask's start-up in process: its command line, the settings store it
// chooses, its program-wide settings, the first scheduler start, branding,
// the profile export and the main program's location.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QCheckBox>

#include <QCoreApplication>
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_exceptions.h"
#include "foundation/NxUtils_settings.h"
#include "gui/main/TarvCustomizeMain.h"
#include "scheduler/SyncMain.h"
#include "scheduler/VespertaskProgram.h"
#include "tests/foundation/SavedEnvironment.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// Counts the messages it is shown.
class RecordingPresenter : public IUserPresenter {
 public:
  // Texts in the order shown, as UTF-8; title and icon are not kept.
  std::vector<std::string> Messages;
  void ShowMessage(const WideString& Text, const WideString&, TUserIcon) override {
    Messages.push_back(WideToUtf8(Text));
  }
  // The answers Cancel and "typed" differ from the defaults the tests expect, so a question that
  // reaches this presenter by mistake changes the result.
  TUserAnswer AskQuestion(const WideString&, const WideString&, bool, bool) override { return TUserAnswer::Cancel; }
  TUserAnswer AskTimedQuestion(const WideString&, bool, bool, int32_t) override { return TUserAnswer::Cancel; }
  WideString AskInput(const WideString&, int32_t, bool) override { return u"typed"; }
};

class SchedulerStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir(Temp.Sub("home").c_str(), 0755);
    ::setenv("HOME", Temp.Sub("home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", Temp.Sub("config").c_str(), 1);
  }
  void TearDown() override {
    // Done here so that the window is gone while the temporary folder and the changed environment
    // still exist.
    Window.reset();
    CheckPointSwitch = false;
  }
  // The status window (in place of the last one) with Params as its
  // command line (and "/INI=" of Cfg unless NoIni); the store not opened yet.
  vespertask::TFSyncMain& Make(std::vector<std::string> Params = {}, bool NoIni = false) {
    // The old window has to go first. Assigning over it would build the new one while the old is
    // still alive, and after the command line has changed.
    Window.reset();
    // Added at the end so that the caller's parameters keep their places; "RUN", for one, counts
    // only as the first argument.
    if (!NoIni) Params.push_back("/INI=" + Cfg());
    // The program's own path as argument 0. The search for the main program starts from this "bin"
    // folder.
    std::vector<std::string> Line = {Temp.Sub("bin/Vespertask")};
    Line.insert(Line.end(), Params.begin(), Params.end());
    SetCommandLineArgs(Line);
    Window = std::make_unique<vespertask::TFSyncMain>(false);
    // Valid until the next Make, which destroys this window.
    return *Window;
  }
  std::string Cfg() const { return Temp.Sub("x.cfg"); }
  std::string Prefs() const { return Temp.Sub("config") + "/CorvelleSynchronizer/"; }
  void SetSelector(const std::string& Value) {
    ::mkdir(Temp.Sub("config").c_str(), 0755);
    ::mkdir(Prefs().c_str(), 0755);
    // Writes the file whole, so other keys in it, such as StatusIcon, are gone afterwards.
    WriteFile(Prefs() + "CorvelleSynchronizer.ini", "[**REGISTRY**]\nPreferences=" + Value + "\n");
  }
  std::string Selector() const {
    // A new object for each call, so the value comes from the file as it is now and not from an
    // earlier read.
    TNxIniFile Ini(Utf8ToWide(Prefs() + "CorvelleSynchronizer.ini"));
    return Ini.ReadString(RegistrySection, "Preferences", "");
  }
  // The checkpoint trace of this thread from now on.
  std::string TraceFrom(size_t& Start) {
    // Start is both input and output. With 120 bytes in the file and Start at 100 the last 20 are
    // returned and Start becomes 120. The min keeps substr from throwing when the file is shorter
    // than Start.
    const std::string All = ReadFile(CheckPointFileName());
    const std::string Out = All.substr(std::min(Start, All.size()));
    Start = All.size();
    return Out;
  }

  // Declared first, so it exists before SetUp changes the two variables and is destroyed after the
  // window and the folder.
  SavedEnvironment Saved{"HOME", "XDG_CONFIG_HOME"};
  testsupport::ScopedTempDir Temp;
  std::unique_ptr<vespertask::TFSyncMain> Window;
};

TEST_F(SchedulerStart, CommandLineOfTheScheduler) {
  // Longer than the 300 characters a "/RUN=" value may have, to show which switches cut and which
  // do not.
  const std::string Long(320, 'n');
  // Mixes lower and upper case on purpose: "/run=" and "/RUN=" fill the same list, and "/p" works
  // like "/P".
  vespertask::TFSyncMain& W =
      Make({"/run=Daily", "/p", "/ID=abc", "/RUN=" + Long, "/CHANGE=" + Long, "/MX", "RUN"});
  ASSERT_TRUE(W.RunList != nullptr);
  EXPECT_EQ(W.RunList->Count(), 2);
  EXPECT_EQ(W.RunList->IndexOf(u"Daily") >= 0, true);
  EXPECT_EQ(W.RunList->IndexOf(Utf8ToWide(Long.substr(0, 300))) >= 0, true);  // "/RUN=" values cut at 300
  EXPECT_EQ(WideToUtf8(W.ChangeProfileName), Long);                          // "/CHANGE=" not
  EXPECT_TRUE(W.CommandLineRunMode());
  EXPECT_TRUE(W.SeparateProcessMode);
  EXPECT_FALSE(W.ShellRun);  // "RUN" counts only as the first argument
  // "/ID=abc" leaves the counter: the first own run is the first after it.
  EXPECT_EQ(W.TakeNextRunNumber(), 268435457);
  // The counter is raised before it is handed out, so 1000 gives 1001. In the same way the value
  // checked above means that the counter begins at 268435456 when "/ID=" has no number.
  EXPECT_EQ(Make({"/ID=1000"}).TakeNextRunNumber(), 1001);

  // The same source in the main program's role: "/P" is no switch there.
  SetHostRole(THostRole::Main);
  const bool MainTakesP = Make({"/P"}).SeparateProcessMode;
  // The role belongs to the whole process. The result is kept in a variable so that the role is
  // back before anything is checked.
  SetHostRole(THostRole::Scheduler);
  EXPECT_FALSE(MainTakesP);
}

TEST_F(SchedulerStart, OnlyTheStartupSwitchMarksAStartAtLogin) {
  // Named runs make no pipe server, so the whole show handler runs here.
  struct Case {
    std::vector<std::string> Params;
    bool AtLogin;
  };
  // This switch is matched exactly: lower case does not count, unlike "/run=", and neither does a
  // longer word that begins with it.
  for (const Case& C : std::vector<Case>{{{"/RUN=Daily", "/STARTUP"}, true},
                                         {{"/RUN=Daily", "/startup"}, false},
                                         {{"/RUN=Daily", "/STARTUPX"}, false},
                                         {{"/RUN=Daily"}, false}}) {
    SCOPED_TRACE(C.Params.back());
    vespertask::TFSyncMain& W = Make(C.Params);
    W.FormShow();
    EXPECT_TRUE(W.FormShowDone);
    EXPECT_EQ(W.StartedAtLogin, C.AtLogin);
  }
}

TEST_F(SchedulerStart, AStatusItemHiddenAfterACrashShowsAgainAfterOneCleanStart) {
  // "0": a start died while it showed the status item.
  SetSelector("2");
  // SetSelector was called for the folders it makes; this line then replaces its file by one that
  // also holds StatusIcon.
  WriteFile(Prefs() + "CorvelleSynchronizer.ini", "[**REGISTRY**]\nPreferences=2\nStatusIcon=0\n");
  auto StatusIcon = [&] {
    TNxIniFile Ini(Utf8ToWide(Prefs() + "CorvelleSynchronizer.ini"));
    return Ini.ReadString(RegistrySection, "StatusIcon", "");
  };
  // Nothing is rewritten between the two passes. The first start finds "0", keeps the item hidden
  // and stores "1"; the second finds that "1" and shows the item.
  for (const bool Shown : {false, true}) {
    SCOPED_TRACE(Shown);
    vespertask::TFSyncMain& W = Make({"/RUN=Daily"});
    // Replaced before FormShow, so the outcome does not depend on whether the test machine has a
    // tray.
    W.TrayAvailable = [] { return true; };
    W.FormShow();
    EXPECT_EQ(W.TrayIcon1->isVisible(), Shown);
    EXPECT_EQ(StatusIcon(), "1");
  }
}

TEST_F(SchedulerStart, SettingsLocationFollowsTheSelector) {
  CheckPointSwitch = true;
  SetCheckPointFolder(Temp.Path());
  CheckPoint("settings location test");
  // Position in the trace. The first TraceFrom skips what is already there, so each later call
  // returns just what the last step wrote.
  size_t At = 0;
  (void)TraceFrom(At);

  // Registry mode: no store, every value through the per-user text file.
  SetSelector("0");
  // Set to the wrong value first, so the check below proves that opening the settings clears it.
  ConfigReadOnly = true;
  // NoIni is true here because "/INI=" on the command line would bypass the selector under test.
  Make({}, true).OpenINIFile(false);
  EXPECT_EQ(Window->Store(), nullptr);
  EXPECT_FALSE(UsingIniFile.load());
  EXPECT_FALSE(ConfigReadOnly.load());
  EXPECT_NE(TraceFrom(At).find("End of OpenINI, NxUseIniRead=nil"), std::string::npos);

  // A full path: that file, as ".cfg".
  const std::string Other = Temp.Sub("elsewhere.ini");
  SetSelector(Other);
  Make({}, true).OpenINIFile(false);
  // The selector names an ".ini" file, but the store uses the same path with ".cfg".
  EXPECT_EQ(Window->StoreFileName(), Temp.Sub("elsewhere.cfg"));
  EXPECT_NE(TraceFrom(At).find("End of OpenINI, NxUseIniRead=" + Temp.Sub("elsewhere.cfg")), std::string::npos);

  // "/INI=" neither reads nor changes the selector.
  SetSelector("0");
  ConfigReadOnly = true;
  Make().OpenINIFile(false);
  EXPECT_EQ(Window->StoreFileName(), Cfg());
  EXPECT_FALSE(ConfigReadOnly.load());
  EXPECT_EQ(Selector(), "0");
  // The trace would name the selector's value had it been read; its absence shows that "/INI="
  // skips the reading and not just the writing.
  EXPECT_EQ(TraceFrom(At).find("RegOpt=0"), std::string::npos);

  // A first start records the per-user file and opens it.
  ::unlink((Prefs() + "CorvelleSynchronizer.ini").c_str());
  // With the selector file deleted this counts as a first start: "2" is stored as the choice and
  // the per-user file becomes the store.
  Make({}, true).OpenINIFile(false);
  EXPECT_EQ(Selector(), "2");
  EXPECT_EQ(Window->StoreFileName(), Prefs() + "CorvelleSynchronizer.cfg");
  Window.reset();
}

TEST_F(SchedulerStart, MachineWideSelectorThatCannotBeOpenedFallsBackToTheUserFile) {
  // Folders and file are opened to all users below, since the body runs as another user who must
  // be able to replace the selector.
  SetSelector("A");
  ::chmod(Temp.Sub("home").c_str(), 0777);
  ::chmod(Temp.Sub("config").c_str(), 0777);
  ::chmod(Prefs().c_str(), 0777);
  ::chmod((Prefs() + "CorvelleSynchronizer.ini").c_str(), 0666);
  // The machine-wide settings folder cannot be made by an ordinary user.
  EXPECT_EQ(testsupport::RunAsNobody([&] {
              // The body reports through its result: 1 means the wrong store was opened, 2 that
              // the selector was not changed to "2", and 0 that both are right.
              Make({}, true).OpenINIFile(false);
              if (Window->StoreFileName() != Prefs() + "CorvelleSynchronizer.cfg") return 1;
              if (Selector() != "2") return 2;
              Window.reset();
              return 0;
            }),
            0);
}

TEST_F(SchedulerStart, ProgramWideSettings) {
  vespertask::TFSyncMain& W = Make();
  W.OpenINIFile(false);
  struct MemCase {
    std::string Text, Version;
    int64_t Bytes;
    std::string StoredMem, StoredVersion;
  };
  // Sizes are in units of 1048576 bytes. 100 gives 104857600; 10 is raised to 50, which is
  // 52428800; 4096 would be 4294967296 and is cut to 2147483647. "abc" without a stored version
  // gives 500, and that case alone writes MemSize back.
  for (const MemCase& C : std::vector<MemCase>{{"abc", "", 524288000, "500", "5"},
                                               {"100", "5", 104857600, "", "5"},
                                               {"10", "5", 52428800, "", "5"},
                                               {"4096", "5", 2147483647, "", "5"}}) {
    SCOPED_TRACE(C.Text);
    // Both keys are removed so that a case does not see what the one before it stored.
    W.Store()->DeleteKey("Main", "MemSize");
    W.Store()->DeleteKey("Main", "UseMemSizeVersion");
    if (!C.Version.empty()) W.Store()->WriteString("Main", "UseMemSizeVersion", C.Version);
    W.SetMemorySize(C.Text, true);
    EXPECT_EQ(W.MemSizeBytes, C.Bytes);
    EXPECT_EQ(W.Store()->ReadString("Main", "MemSize", ""), C.StoredMem);
    EXPECT_EQ(W.Store()->ReadString("Main", "UseMemSizeVersion", ""), C.StoredVersion);
  }
  // The value is held between 1 and 10240, and text that is no number gives 1024.
  for (const auto& [Text, Want] : std::vector<std::pair<std::string, int64_t>>{{"0", 1}, {"20000", 10240}, {"x", 1024}}) {
    W.SetBufferSize(Text);
    EXPECT_EQ(W.BufSize, Want) << Text;
  }

  // ProductName names the product and, without blanks, the settings; a
  // MainEXEName that is not there changes nothing.
  const std::string Exe = Temp.Sub("bin/CorvelleSynchronizer");
  ::mkdir(Temp.Sub("bin").c_str(), 0755);
  WriteFile(Exe, "");
  W.Store()->WriteString("Main", "ProductName", "My Backup");
  // Points to a file that does not exist; together with the cleared variable below this shows that
  // a bad path is not taken over.
  W.Store()->WriteString("Main", "MainEXEName", Temp.Sub("none"));
  W.Store()->WriteString("Main", "BalloonNotificationLevel", "1");
  W.Store()->WriteString("Main", "LogFolder", Temp.Sub("logs"));
  MainExecutableName.clear();
  W.ReadGlobalSettings(false);
  EXPECT_EQ(LongProductName(), "My Backup");
  EXPECT_EQ(SettingsBaseName(), "MyBackup");
  EXPECT_EQ(MainExecutableName, "");
  EXPECT_EQ(W.NotificationLevel, 3);  // the status window has no notification-level items
  W.Store()->WriteString("Main", "MainEXEName", Exe);
  W.Store()->DeleteKey("Main", "ProductName");
  // Read again with a path that exists and without ProductName: the first takes effect, the second
  // leaves the earlier name standing.
  W.ReadGlobalSettings(false);
  EXPECT_EQ(MainExecutableName, Exe);
  EXPECT_EQ(SettingsBaseName(), "MyBackup");  // a removed key keeps the last name
  // These names are global to the process, so they are put back for the tests that follow.
  SetLongProductName("Corvelle File Synchronizer");
  SetShortProductName("CorvelleSynchronizer");
  SetSettingsBaseName("CorvelleSynchronizer");
  MainExecutableName.clear();
}

TEST_F(SchedulerStart, FirstSchedulerStartAfterTheIdleTime) {
  vespertask::TFSyncMain& W = Make();
  W.OpenINIFile(false);
  // Taken once and handed to the call, so the expected distance does not depend on how long the
  // test takes.
  const TDateTime Now = NowLocal();
  struct Case {
    std::string Idle;
    double LastRestartSecondsAgo;  // < 0: none stored
    double WantSeconds;
    bool Restart;
  };
  // The idle time is in minutes, so "5" gives 300 seconds; "0", an empty value and text that is no
  // number give 10. A restart stored 19 seconds ago overrides the setting with 10 seconds and sets
  // the flag, while one 21 seconds ago no longer counts.
  for (const Case& C : std::vector<Case>{{"5", -1, 300, false},
                                         {"0", -1, 10, false},
                                         {"", -1, 10, false},
                                         {"abc", -1, 10, false},
                                         {"5", 19, 10, true},
                                         {"5", 21, 300, false}}) {
    SCOPED_TRACE(C.Idle + " " + std::to_string(C.LastRestartSecondsAgo));
    W.Store()->WriteString("Main", "SchedulerIdleStartup", C.Idle);
    // Times are in days, so seconds are divided by 86400; a negative case value stores an empty
    // entry.
    W.Store()->WriteString("Main", "LastAutoRestart",
                           C.LastRestartSecondsAgo < 0 ? "" : FloatToStrLocal(Now - C.LastRestartSecondsAgo / 86400.0, 0, 10));
    W.ComputeFirstSchedulerStart(Now);
    EXPECT_NEAR((W.FirstSchedulerStart - Now) * 86400.0, C.WantSeconds, 0.01);
    EXPECT_EQ(W.ProcessingAutoRestart, C.Restart);
  }
}

TEST_F(SchedulerStart, LockedBrandingFileIsTriedTenTimesAndToldOnce) {
  ::mkdir(Temp.Sub("Halvory.brd").c_str(), 0755);  // there, and never readable as a file
  // Without an inner presenter there is nobody to show a message to; it can be counted all the
  // same.
  TSchedulerPresenter Presenter(nullptr);
  SetUserPresenter(&Presenter);
  MessagesSuppressed = true;
  // The result is the number of attempts. A folder stands at that path, so each attempt fails and
  // the count reaches its limit of 10.
  EXPECT_EQ(LoadSchedulerBrandingFileAt(Temp.Sub("Halvory.brd")), 10);
  // The presenter is a local variable, so it is taken out of global use before the test ends.
  SetUserPresenter(nullptr);
  EXPECT_EQ(Presenter.SuppressedCount(), 1);
  EXPECT_EQ(BrandingForm, nullptr);
  EXPECT_EQ(LoadSchedulerBrandingFileAt(Temp.Sub("none.brd")), 0);  // no file: no message
}

TEST_F(SchedulerStart, QuestionsTakeTheirDefaultAndNeverCancel) {
  RecordingPresenter Shown;  // would answer Cancel and "typed"
  TSchedulerPresenter Presenter(&Shown);
  SetUserPresenter(&Presenter);
  // Set first, so the check shows that a question answered by default clears it.
  QuestionCancelled = true;
  // The first flag after the text is the default and comes back as the answer, true here and false
  // in the second question.
  EXPECT_TRUE(UserDecisionBox(u"Go on?", true, true, false, 30));
  EXPECT_FALSE(QuestionCancelled.load());
  EXPECT_FALSE(UserDecisionBox(u"Go on?", false, true, false, -1));
  // Input is answered with an empty text; "typed" would mean that the question had gone through to
  // the inner presenter.
  EXPECT_EQ(UserInput("Name:", 50, false), "");
  MessagesSuppressed = true;
  UserMessage("hidden");
  EXPECT_TRUE(Shown.Messages.empty());
  EXPECT_EQ(Presenter.SuppressedCount(), 1);
  SetUserPresenter(nullptr);
}

TEST_F(SchedulerStart, MainProgramIsFoundBesideTheScheduler) {
  ::mkdir(Temp.Sub("bin").c_str(), 0755);
  RecordingPresenter Shown;
  TSchedulerPresenter Presenter(&Shown);
  SetUserPresenter(&Presenter);
  MessagesSuppressed = true;
  // Needed for its command line, whose program path tells where to look; the window itself is not
  // used.
  Make();
  MainExecutableName = Temp.Sub("elsewhere/CorvelleSynchronizer");  // never chooses the program
  // The path is returned although no file is there yet. The missing file is reported, and for that
  // the suppression of messages is switched off.
  EXPECT_EQ(LocateMainProgramBundle(), Temp.Sub("bin/CorvelleSynchronizer"));
  EXPECT_FALSE(MessagesSuppressed.load());
  // With the file in place the second call must stay silent, which the comparison with exactly one
  // message below confirms.
  WriteFile(Temp.Sub("bin/CorvelleSynchronizer"), "");
  EXPECT_EQ(LocateMainProgramBundle(), Temp.Sub("bin/CorvelleSynchronizer"));
  SetUserPresenter(nullptr);
  MainExecutableName.clear();
  MessagesSuppressed = true;
  // The missing program was told, once: messages show from then on.
  EXPECT_EQ(Shown.Messages, std::vector<std::string>{"Missing Bundle: " + Temp.Sub("bin/CorvelleSynchronizer")});
  EXPECT_EQ(Presenter.SuppressedCount(), 0);
}

TEST_F(SchedulerStart, ExportWritesOneStoredProfile) {
  vespertask::TFSyncMain& W = Make();
  W.OpenINIFile(false);
  {
    // The block destroys the profile object after saving, so the export works from the store and
    // not from this object.
    std::unique_ptr<tProfile> P = W.NewProfileObject();
    P->Name = u"Docs";
    P->LeftPath = Utf8ToWide(Temp.Sub("l/"));
    P->RightPath = Utf8ToWide(Temp.Sub("r/"));
    P->FileMasks = u"*.txt";
    P->SaveToReg();
  }
  TNxCustomINIFile* Program = W.Store();
  // The result is the number of profiles written; with none found, no file may be left behind.
  EXPECT_EQ(W.ExportProfiles(false, u"Missing", false, Temp.Sub("out/missing.ini")), 0);
  EXPECT_FALSE(::access(Temp.Sub("out/missing.ini").c_str(), F_OK) == 0);
  EXPECT_EQ(W.ExportProfiles(false, u"Docs", false, Temp.Sub("out/docs.ini")), 1);
  // Both pointers must name the program's own store again after the export, or later settings
  // would go to another file.
  EXPECT_EQ(MainSettingsStore.load(), Program);
  EXPECT_EQ(ThreadSettingsStore, Program);
  struct stat St {};
  ASSERT_EQ(::stat(Temp.Sub("out/docs.ini").c_str(), &St), 0);
  // Only the owner may read or write the exported file.
  EXPECT_EQ(St.st_mode & 0777, 0600u);
  TNxMemIniFile Out(Utf8ToWide(Temp.Sub("out/docs.ini")));
  // The profile as its writer stores it (its paths open the option string).
  EXPECT_EQ(Out.ReadString("Profiles", "opt_Docs", "").rfind(Temp.Sub("l/"), 0), 0u);
  EXPECT_NE(Out.ReadString("Profiles", "opt_Docs", "").find(Temp.Sub("r/")), std::string::npos);
  EXPECT_EQ(Out.ReadString("FileMasks", "msk_Docs", ""), Program->ReadString("FileMasks", "msk_Docs", "<none>"));
  EXPECT_EQ(Out.ReadString("Main", "ProductName", ""), "CorvelleSynchronizer");
  EXPECT_NE(Out.ReadString("Main", "MainEXEName", ""), "");
}

TEST_F(SchedulerStart, SchedulerFtpLogTakesTheNextNameWhenItsOwnCannotBeWritten) {
  vespertask::TFSyncMain& W = Make();
  ::mkdir(Temp.Sub("logs").c_str(), 0700);
  ::mkdir(Temp.Sub("logs/ftplog-scheduler.txt").c_str(), 0700);
  // A folder already has the name the log would use, so opening it as a file fails and "-1" is
  // added to the name.
  W.LogFolder = Utf8ToWide(Temp.Sub("logs"));
  W.OpenFTPLog();
  EXPECT_EQ(ThreadLogBaseName(), Temp.Sub("logs/ftplog-scheduler.txt-1"));
  // Closed before reading, so that the text is in the file.
  W.CloseFTPLog();
  EXPECT_EQ(ReadFile(Temp.Sub("logs/ftplog-scheduler.txt-1")).rfind("FTP Log for ", 0), 0u);
}

TEST(SchedulerBranding, SubdomainGoesIntoEachDestinationAddress) {
  struct Case { std::string Url, Want; };
  for (const Case& C : std::vector<Case>{{"https://backup.example.com", "https://acme.backup.example.com"},
                                         {"https://.example.com", "https://acme.example.com"},
                                         {"backup.example.com", "acme.backup.example.com"},
                                         {"ftp://", "ftp://acme"}}) {
    EXPECT_EQ(InsertSubdomain(C.Url, "acme"), C.Want) << C.Url;
  }
}

TEST_F(SchedulerStart, BrandingDestinationListsWithTheSubdomain) {
  vespertask::TFSyncMain& W = Make({"/SETSUBDOMAIN=acme"});
  W.OpenINIFile(false);
  TForm1 Form;
  // The form's widgets are looked up by object name, so renaming one in the form makes findChild
  // return null here.
  Form.findChild<QCheckBox*>("cbNeedSubdomain")->setChecked(true);
  Form.findChild<QPlainTextEdit*>("memDestNames")->setPlainText("Cloud\nOffice\nLocal");
  // Two addresses for three names: the lists are matched by position, and "Local" gets an empty
  // address so that both stay the same length.
  Form.findChild<QPlainTextEdit*>("memDestURLs")->setPlainText("https://store.example.com\n.office.example.com");
  W.ApplyBrandingOnShow(&Form);
  EXPECT_EQ(Branding.DestinationNames, (std::vector<std::string>{"Cloud", "Office", "Local"}));
  EXPECT_EQ(Branding.DestinationURLs,
            (std::vector<std::string>{"https://acme.store.example.com", "acme.office.example.com", ""}));
  // Without cbNeedSubdomain the subdomain of the command line is dropped.
  Form.findChild<QCheckBox*>("cbNeedSubdomain")->setChecked(false);
  // Applied a second time to the same form: the addresses are built again from the form's text, so
  // "acme" does not linger in them.
  W.ApplyBrandingOnShow(&Form);
  EXPECT_TRUE(GlobalSubdomain.empty());
  EXPECT_EQ(Branding.DestinationURLs[0], "https://store.example.com");
  // Global values, reset for the tests that follow.
  Branding = TBrandingValues();
}

}  // namespace

namespace {

// A main program on the scheduler's main pipe that keeps the status
// records it hears.
struct PipeListener {
  TPipeClient Client{"Main program"};
  std::vector<TSchedulerPipeRecord> Heard;
  explicit PipeListener(uint32_t Pipe) {
    Client.SetPipeName(Pipe);
    Client.SetServerName(",Vespertask,");
    // The handler holds this, so a PipeListener must stay where it was built and not be copied or
    // moved.
    Client.OnPipeMessage = [this](void*, TPipeId, const std::string& D) {
      // Messages of another length are ignored, because unpacking works on the raw bytes of
      // exactly one record.
      if (D.size() == SchedulerPipeRecordSize)
        Heard.push_back(UnpackSchedulerPipeRecord(reinterpret_cast<const uint8_t*>(D.data())));
    };
  }
  // Runs before the members go. Heard is destroyed before Client, so a message arriving in between
  // would be stored in a vector that no longer exists.
  ~PipeListener() { Client.Disconnect(); }
  // Processes events until Want records came (or a generous limit).
  void Pump(size_t Want) {
    // Returns at once when enough records are already there. Otherwise at most 1000 rounds with a
    // sleep of 5 ms each, so a missing record costs at least five seconds and then shows up in the
    // caller's check.
    for (int I = 0; I < 1000 && Heard.size() < Want; ++I) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Connects and takes the record every new client gets.
  bool Join() {
    if (!Client.Connect(2000)) return false;
    Pump(1);
    const bool Got = Heard.size() == 1;
    // The greeting record is dropped, so tests count from their own first status.
    Heard.clear();
    return Got;
  }
  int Count(uint8_t Status) const {
    int N = 0;
    for (const TSchedulerPipeRecord& R : Heard) N += R.Status == Status;
    return N;
  }
};

TEST_F(SchedulerStart, StatusesRepeatedWithinTenSecondsAreNeitherShownNorSentExceptStopped) {
  vespertask::TFSyncMain& W = Make();
  // The pipe server is set up by hand here, under the same name the listener connects to.
  W.dmSyncPipeServer = std::make_unique<TdmSyncPipeServer>();
  W.dmSyncPipeServer->Pipe.SetPipeName(FourCharCodeFromChars("KVTS"));
  W.dmSyncPipeServer->Pipe.SetActive(true);
  ASSERT_TRUE(W.dmSyncPipeServer->PipeCreatedOK());
  PipeListener Main(FourCharCodeFromChars("KVTS"));
  ASSERT_TRUE(Main.Join());
  std::vector<TSchedulerPipeRecord>& Heard = Main.Heard;
  vespertask::TTarvScheduler& S = *W.Scheduler;
  // Seven calls follow and six records are expected, as the second call repeats the first in
  // status, name and text within ten seconds.
  S.ShowStatus(true, tsaSchedulerRunning, "", "Scheduler is running.\r\nNext profile");
  S.ShowStatus(true, tsaSchedulerRunning, "", "Scheduler is running.\r\nNext profile");  // dropped
  S.ShowStatus(true, tsaSchedulerRunning, "P", "Scheduler is running.\r\nNext profile");  // another name
  // The line break in the text becomes a single blank in the one-line form.
  EXPECT_EQ(S.StatusLine, "Scheduler is running. Next profile");
  S.ShowStatus(true, tsaStopped, "", "");
  S.ShowStatus(true, tsaStopped, "", "");  // always
  EXPECT_EQ(S.StatusLine, "Scheduler is inactive.");
  S.ShowStatus(true, tsaStatusUpdate, "P", "x");
  // Moves the last time back by 11 seconds instead of waiting, which puts the repeat past the
  // limit.
  S.LastStatusTime -= 11.0 / 86400.0;
  S.ShowStatus(true, tsaStatusUpdate, "P", "x");  // ten seconds later
  Main.Pump(6);
  std::vector<int> Codes;
  for (const TSchedulerPipeRecord& R : Heard) Codes.push_back(R.Status);
  EXPECT_EQ(Codes, (std::vector<int>{tsaSchedulerRunning, tsaSchedulerRunning, tsaStopped, tsaStopped,
                                     tsaStatusUpdate, tsaStatusUpdate}));
  // ASSERT, because the lines below index into the records.
  ASSERT_EQ(Heard.size(), 6u);
  EXPECT_EQ(Heard[2].StatusArg, UserNameAtStart());  // the user's name with tsaStopped
  EXPECT_EQ(Heard[4].StatusArg, "P");
  EXPECT_TRUE(Heard[4].ProfileRunning);
  EXPECT_FALSE(Heard[3].ProfileRunning);
  // Neither the stop nor the later updates replace this text, and its line break is kept.
  EXPECT_EQ(S.RunningStatusText, "Scheduler is running.\r\nNext profile");
}

TEST_F(SchedulerStart, AReRunWaitOutsideARunThreadTellsThePipeClientsEveryTwoSeconds) {
  vespertask::TFSyncMain& W = Make();
  ASSERT_TRUE(W.StartSchedulerChannel());
  PipeListener Main(FourCharCodeFromChars("KVIP"));
  ASSERT_TRUE(Main.Join());
  for (const bool InThread : {false, true}) {
    SCOPED_TRACE(InThread);
    Main.Heard.clear();
    // The wait's 100-ms steps pass at once.
    struct QuickWait : tProfile {
      using tProfile::tProfile;
      // Called for each step of the wait; doing nothing makes 30 seconds of waiting pass without
      // delay while the wait still counts its steps.
      void RerunTick() override {}
    } P(&W, u"Retry");
    P.RetryProfile = true;
    P.RetryAfterSeconds = 30;
    P.MaximumReruns = 3;
    // The one thing that differs between the passes: the same wait sends records outside a run
    // thread and none inside one.
    P.RunsInThread = InThread;
    EXPECT_TRUE(P.WaitForRerun());
    Main.Pump(InThread ? 0 : 15);
    // 30 s: at the start and every 2 seconds.
    EXPECT_EQ(Main.Count(tsaWaitState), InThread ? 0 : 15);
    for (const TSchedulerPipeRecord& R : Main.Heard)
      if (R.Status == tsaWaitState) {
        EXPECT_EQ(R.StatusArg, "Waiting For Access");
        EXPECT_TRUE(R.ProfileRunning);
      }
  }
}

}  // namespace

namespace {

// Counts the choices it is asked for and answers Cancel.
class ChoiceCounter : public RecordingPresenter {
 public:
  // Stays 0 in a run that asks nothing, which is what the test below checks.
  int Choices = 0;
  int32_t AskChoice(const WideString&, const std::vector<WideString>&, bool, int32_t) override {
    ++Choices;
    return 0;
  }
};

TEST_F(SchedulerStart, ALodestateProfileWithoutItsDatabaseRunsUnasked) {
  vespertask::TFSyncMain& W = Make();
  W.FormShow();
  for (const char* Sub : {"left", "right"}) ::mkdir(Temp.Sub(Sub).c_str(), 0755);
  WriteFile(Temp.Sub("left/l.txt"), "from the left\n");
  WriteFile(Temp.Sub("right/r.txt"), "from the right\n");
  ChoiceCounter Presenter;
  SetUserPresenter(&Presenter);
  // exchange sets the limit to one day and hands back the old value, which is restored right after
  // the run.
  const int32_t Days = AskForExactMirrorIfLodestateProfileNotExecutedForDays.exchange(1);
  tProfile P(&W, u"Lode");
  P.LeftPath = Utf8ToWide(Temp.Sub("left") + "/");
  P.RightPath = Utf8ToWide(Temp.Sub("right") + "/");
  // Both directions are on, so each side should receive the file it lacks.
  P.LeftToRight = P.RightToLeft = true;
  P.Lodestate = true;
  // The result is kept so that the limit and the presenter are put back before any check.
  const bool Ran = P.Run(true, true, false, false, 1);
  AskForExactMirrorIfLodestateProfileNotExecutedForDays = Days;
  SetUserPresenter(nullptr);
  EXPECT_TRUE(Ran) << WideToUtf8(P.LastRunResult);
  EXPECT_EQ(Presenter.Choices, 0);
  // Both directions as stored: no exact mirror took one side's files away.
  EXPECT_EQ(ReadFile(Temp.Sub("right/l.txt")), "from the left\n");
  EXPECT_EQ(ReadFile(Temp.Sub("left/r.txt")), "from the right\n");
}

}  // namespace
