// Vespertask's start-up in process: its command line, the settings store it
// chooses, its program-wide settings, the first scheduler start, branding,
// the profile export and the main program's location.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QCheckBox>
#include <QDir>
#include <QTest>

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <cmath>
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
#include "vespertask/SyncMain.h"
#include "engine/profile/SyncProfileBaseClass_schedule.h"
#include "host/SyncThreads.h"
#include "tests/gui/GuiTestSupport.h"
#include "vespertask/VespertaskProgram.h"
#include "gui/Decision.h"
#include "platform/SessionControl.h"
#include "tests/foundation/SavedEnvironment.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// Counts the messages it is shown.
class RecordingPresenter : public IUserPresenter {
 public:
  std::vector<std::string> Messages;
  void ShowMessage(const WideString& Text, const WideString&, TUserIcon) override {
    Messages.push_back(WideToUtf8(Text));
  }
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
    Window.reset();
    CheckPointSwitch = false;
  }
  // The status window (in place of the last one) with Params as its
  // command line (and "/INI=" of Cfg unless NoIni); the store not opened yet.
  vespertask::TFSyncMain& Make(std::vector<std::string> Params = {}, bool NoIni = false) {
    Window.reset();
    if (!NoIni) Params.push_back("/INI=" + Cfg());
    std::vector<std::string> Line = {Temp.Sub("bin/Vespertask")};
    Line.insert(Line.end(), Params.begin(), Params.end());
    SetCommandLineArgs(Line);
    Window = std::make_unique<vespertask::TFSyncMain>(false);
    return *Window;
  }
  std::string Cfg() const { return Temp.Sub("x.cfg"); }
  std::string Prefs() const { return Temp.Sub("config") + "/CorvelleSynchronizer/"; }
  void SetSelector(const std::string& Value) {
    ::mkdir(Temp.Sub("config").c_str(), 0755);
    ::mkdir(Prefs().c_str(), 0755);
    WriteFile(Prefs() + "CorvelleSynchronizer.ini", "[**REGISTRY**]\nPreferences=" + Value + "\n");
  }
  std::string Selector() const {
    TNxIniFile Ini(Utf8ToWide(Prefs() + "CorvelleSynchronizer.ini"));
    return Ini.ReadString(RegistrySection, "Preferences", "");
  }
  // The checkpoint trace of this thread from now on.
  std::string TraceFrom(size_t& Start) {
    const std::string All = ReadFile(CheckPointFileName());
    const std::string Out = All.substr(std::min(Start, All.size()));
    Start = All.size();
    return Out;
  }

  SavedEnvironment Saved{"HOME", "XDG_CONFIG_HOME"};
  testsupport::ScopedTempDir Temp;
  std::unique_ptr<vespertask::TFSyncMain> Window;
};

TEST_F(SchedulerStart, CommandLineOfTheScheduler) {
  const std::string Long(320, 'n');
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
  EXPECT_EQ(Make({"/ID=1000"}).TakeNextRunNumber(), 1001);

  // The same source in the main program's role: "/P" is no switch there.
  SetHostRole(THostRole::Main);
  const bool MainTakesP = Make({"/P"}).SeparateProcessMode;
  SetHostRole(THostRole::Scheduler);
  EXPECT_FALSE(MainTakesP);
}

TEST_F(SchedulerStart, OnlyTheStartupSwitchMarksAStartAtLogin) {
  // Named runs make no pipe server, so the whole show handler runs here.
  struct Case {
    std::vector<std::string> Params;
    bool AtLogin;
  };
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
  WriteFile(Prefs() + "CorvelleSynchronizer.ini", "[**REGISTRY**]\nPreferences=2\nStatusIcon=0\n");
  auto StatusIcon = [&] {
    TNxIniFile Ini(Utf8ToWide(Prefs() + "CorvelleSynchronizer.ini"));
    return Ini.ReadString(RegistrySection, "StatusIcon", "");
  };
  for (const bool Shown : {false, true}) {
    SCOPED_TRACE(Shown);
    vespertask::TFSyncMain& W = Make({"/RUN=Daily"});
    W.TrayAvailable = [] { return true; };
    W.FormShow();
    EXPECT_EQ(W.TrayIcon1->isVisible(), Shown);
    EXPECT_EQ(StatusIcon(), "1");
  }
}

TEST_F(SchedulerStart, SettingsLocationFollowsTheSelector) {
  CheckPointSwitch = true;
  // A thread keeps its trace file where it made it: a folder that lives as
  // long as the test program (a repeated test still reads the same file).
  const char* ProgramTemp = std::getenv("TMPDIR");
  SetCheckPointFolder(ProgramTemp != nullptr ? ProgramTemp : "/tmp");
  CheckPoint("settings location test");
  size_t At = 0;
  (void)TraceFrom(At);

  // Registry mode: no store, every value through the per-user text file.
  SetSelector("0");
  ConfigReadOnly = true;
  Make({}, true).OpenINIFile(false);
  EXPECT_EQ(Window->Store(), nullptr);
  EXPECT_FALSE(UsingIniFile.load());
  EXPECT_FALSE(ConfigReadOnly.load());
  EXPECT_NE(TraceFrom(At).find("End of OpenINI, NxUseIniRead=nil"), std::string::npos);

  // A full path: that file, as ".cfg".
  const std::string Other = Temp.Sub("elsewhere.ini");
  SetSelector(Other);
  Make({}, true).OpenINIFile(false);
  EXPECT_EQ(Window->StoreFileName(), Temp.Sub("elsewhere.cfg"));
  EXPECT_NE(TraceFrom(At).find("End of OpenINI, NxUseIniRead=" + Temp.Sub("elsewhere.cfg")), std::string::npos);

  // "/INI=" neither reads nor changes the selector.
  SetSelector("0");
  ConfigReadOnly = true;
  Make().OpenINIFile(false);
  EXPECT_EQ(Window->StoreFileName(), Cfg());
  EXPECT_FALSE(ConfigReadOnly.load());
  EXPECT_EQ(Selector(), "0");
  EXPECT_EQ(TraceFrom(At).find("RegOpt=0"), std::string::npos);

  // A first start records the per-user file and opens it.
  ::unlink((Prefs() + "CorvelleSynchronizer.ini").c_str());
  Make({}, true).OpenINIFile(false);
  EXPECT_EQ(Selector(), "2");
  EXPECT_EQ(Window->StoreFileName(), Prefs() + "CorvelleSynchronizer.cfg");
  Window.reset();
}

TEST_F(SchedulerStart, MachineWideSelectorThatCannotBeOpenedFallsBackToTheUserFile) {
  SetSelector("A");
  ::chmod(Temp.Sub("home").c_str(), 0777);
  ::chmod(Temp.Sub("config").c_str(), 0777);
  ::chmod(Prefs().c_str(), 0777);
  ::chmod((Prefs() + "CorvelleSynchronizer.ini").c_str(), 0666);
  // The machine-wide settings folder cannot be made by an ordinary user.
  EXPECT_EQ(testsupport::RunAsNobody([&] {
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
  for (const MemCase& C : std::vector<MemCase>{{"abc", "", 524288000, "500", "5"},
                                               {"100", "5", 104857600, "", "5"},
                                               {"10", "5", 52428800, "", "5"},
                                               {"4096", "5", 2147483647, "", "5"}}) {
    SCOPED_TRACE(C.Text);
    W.Store()->DeleteKey("Main", "MemSize");
    W.Store()->DeleteKey("Main", "UseMemSizeVersion");
    if (!C.Version.empty()) W.Store()->WriteString("Main", "UseMemSizeVersion", C.Version);
    W.SetMemorySize(C.Text, true);
    EXPECT_EQ(W.MemSizeBytes, C.Bytes);
    // The runs get it: the preparation's budget and the profile's limit in
    // KB; the copier's buffer keeps its own limit.
    EXPECT_EQ(W.MemSize, C.Bytes);
    tProfile P(&W, u"Mem");
    EXPECT_EQ(P.MemoryLimitKB(), static_cast<int32_t>(C.Bytes / 1024));
    EXPECT_EQ(P.GetMemoryLimit(), 1048576);
    EXPECT_EQ(W.Store()->ReadString("Main", "MemSize", ""), C.StoredMem);
    EXPECT_EQ(W.Store()->ReadString("Main", "UseMemSizeVersion", ""), C.StoredVersion);
  }
  W.MemSize = int64_t{1} << 52;  // only set by hand: no setting reaches it
  EXPECT_THROW((void)tProfile(&W, u"Mem").MemoryLimitKB(), std::range_error);
  W.SetMemorySize("150", false);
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
  W.ReadGlobalSettings(false);
  EXPECT_EQ(MainExecutableName, Exe);
  EXPECT_EQ(SettingsBaseName(), "MyBackup");  // a removed key keeps the last name
  SetLongProductName("Corvelle File Synchronizer");
  SetShortProductName("CorvelleSynchronizer");
  SetSettingsBaseName("CorvelleSynchronizer");
  MainExecutableName.clear();
}

TEST_F(SchedulerStart, FirstSchedulerStartAfterTheIdleTime) {
  vespertask::TFSyncMain& W = Make();
  W.OpenINIFile(false);
  const TDateTime Now = NowLocal();
  struct Case {
    std::string Idle;
    double LastRestartSecondsAgo;  // < 0: none stored
    double WantSeconds;
    bool Restart;
  };
  for (const Case& C : std::vector<Case>{{"5", -1, 300, false},
                                         {"0", -1, 10, false},
                                         {"", -1, 10, false},
                                         {"abc", -1, 10, false},
                                         {"5", 19, 10, true},
                                         {"5", 21, 300, false}}) {
    SCOPED_TRACE(C.Idle + " " + std::to_string(C.LastRestartSecondsAgo));
    W.Store()->WriteString("Main", "SchedulerIdleStartup", C.Idle);
    W.Store()->WriteString("Main", "LastAutoRestart",
                           C.LastRestartSecondsAgo < 0 ? "" : FloatToStrLocal(Now - C.LastRestartSecondsAgo / 86400.0, 0, 10));
    W.ComputeFirstSchedulerStart(Now);
    EXPECT_NEAR((W.FirstSchedulerStart - Now) * 86400.0, C.WantSeconds, 0.01);
    EXPECT_EQ(W.ProcessingAutoRestart, C.Restart);
  }
}

TEST_F(SchedulerStart, LockedBrandingFileIsTriedTenTimesAndToldOnce) {
  ::mkdir(Temp.Sub("Halvory.brd").c_str(), 0755);  // there, and never readable as a file
  TSchedulerPresenter Presenter(nullptr);
  SetUserPresenter(&Presenter);
  MessagesSuppressed = true;
  EXPECT_EQ(LoadSchedulerBrandingFileAt(Temp.Sub("Halvory.brd")), 10);
  SetUserPresenter(nullptr);
  EXPECT_EQ(Presenter.SuppressedCount(), 1);
  EXPECT_EQ(BrandingForm, nullptr);
  EXPECT_EQ(LoadSchedulerBrandingFileAt(Temp.Sub("none.brd")), 0);  // no file: no message
}

TEST_F(SchedulerStart, QuestionsTakeTheirDefaultAndNeverCancel) {
  RecordingPresenter Shown;  // would answer Cancel and "typed"
  TSchedulerPresenter Presenter(&Shown);
  SetUserPresenter(&Presenter);
  QuestionCancelled = true;
  EXPECT_TRUE(UserDecisionBox(u"Go on?", true, true, false, 30));
  EXPECT_FALSE(QuestionCancelled.load());
  EXPECT_FALSE(UserDecisionBox(u"Go on?", false, true, false, -1));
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
  Make();
  MainExecutableName = Temp.Sub("elsewhere/CorvelleSynchronizer");  // never chooses the program
  EXPECT_EQ(LocateMainProgramBundle(), Temp.Sub("bin/CorvelleSynchronizer"));
  EXPECT_FALSE(MessagesSuppressed.load());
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
    std::unique_ptr<tProfile> P = W.NewProfileObject();
    P->Name = u"Docs";
    P->LeftPath = Utf8ToWide(Temp.Sub("l/"));
    P->RightPath = Utf8ToWide(Temp.Sub("r/"));
    P->FileMasks = u"*.txt";
    P->SaveToReg();
  }
  TNxCustomINIFile* Program = W.Store();
  EXPECT_EQ(W.ExportProfiles(false, u"Missing", false, Temp.Sub("out/missing.ini")), 0);
  EXPECT_FALSE(::access(Temp.Sub("out/missing.ini").c_str(), F_OK) == 0);
  EXPECT_EQ(W.ExportProfiles(false, u"Docs", false, Temp.Sub("out/docs.ini")), 1);
  EXPECT_EQ(MainSettingsStore.load(), Program);
  EXPECT_EQ(ThreadSettingsStore, Program);
  struct stat St {};
  ASSERT_EQ(::stat(Temp.Sub("out/docs.ini").c_str(), &St), 0);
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
  W.LogFolder = Utf8ToWide(Temp.Sub("logs"));
  W.OpenFTPLog();
  EXPECT_EQ(ThreadLogBaseName(), Temp.Sub("logs/ftplog-scheduler.txt-1"));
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
  Form.findChild<QCheckBox*>("cbNeedSubdomain")->setChecked(true);
  Form.findChild<QPlainTextEdit*>("memDestNames")->setPlainText("Cloud\nOffice\nLocal");
  Form.findChild<QPlainTextEdit*>("memDestURLs")->setPlainText("https://store.example.com\n.office.example.com");
  W.ApplyBrandingOnShow(&Form);
  EXPECT_EQ(Branding.DestinationNames, (std::vector<std::string>{"Cloud", "Office", "Local"}));
  EXPECT_EQ(Branding.DestinationURLs,
            (std::vector<std::string>{"https://acme.store.example.com", "acme.office.example.com", ""}));
  // Without cbNeedSubdomain the subdomain of the command line is dropped.
  Form.findChild<QCheckBox*>("cbNeedSubdomain")->setChecked(false);
  W.ApplyBrandingOnShow(&Form);
  EXPECT_TRUE(GlobalSubdomain.empty());
  EXPECT_EQ(Branding.DestinationURLs[0], "https://store.example.com");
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
    Client.OnPipeMessage = [this](void*, TPipeId, const std::string& D) {
      if (D.size() == SchedulerPipeRecordSize)
        Heard.push_back(UnpackSchedulerPipeRecord(reinterpret_cast<const uint8_t*>(D.data())));
    };
  }
  ~PipeListener() { Client.Disconnect(); }
  // Processes events until Want records came (or a generous limit).
  void Pump(size_t Want) {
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
    Heard.clear();
    return Got;
  }
  // Sends a status record of its own through Server and processes events
  // until it came back (or a generous limit): what the server sent before
  // it has been heard, since one connection keeps the order.
  bool PumpThroughMarker(TdmSyncPipeServer& Server, const std::string& Marker) {
    Server.SendNotificationToClients(tsaStatusUpdate, Marker, "", -1);
    const auto Heard = [&] {
      for (const TSchedulerPipeRecord& R : this->Heard)
        if (R.Status == tsaStatusUpdate && R.StatusArg == Marker) return true;
      return false;
    };
    for (int I = 0; I < 12000 && !Heard(); ++I) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Heard();
  }
  int Count(uint8_t Status) const {
    int N = 0;
    for (const TSchedulerPipeRecord& R : Heard) N += R.Status == Status;
    return N;
  }
};

TEST_F(SchedulerStart, StatusesRepeatedWithinTenSecondsAreNeitherShownNorSentExceptStopped) {
  vespertask::TFSyncMain& W = Make();
  W.dmSyncPipeServer = std::make_unique<TdmSyncPipeServer>();
  W.dmSyncPipeServer->Pipe.SetPipeName(FourCharCodeFromChars("KVTS"));
  W.dmSyncPipeServer->Pipe.SetActive(true);
  ASSERT_TRUE(W.dmSyncPipeServer->PipeCreatedOK());
  PipeListener Main(FourCharCodeFromChars("KVTS"));
  ASSERT_TRUE(Main.Join());
  std::vector<TSchedulerPipeRecord>& Heard = Main.Heard;
  vespertask::TTarvScheduler& S = *W.Scheduler;
  S.ShowStatus(true, tsaSchedulerRunning, "", "Scheduler is running.\r\nNext profile");
  S.ShowStatus(true, tsaSchedulerRunning, "", "Scheduler is running.\r\nNext profile");  // dropped
  S.ShowStatus(true, tsaSchedulerRunning, "P", "Scheduler is running.\r\nNext profile");  // another name
  EXPECT_EQ(S.StatusLine, "Scheduler is running. Next profile");
  S.ShowStatus(true, tsaStopped, "", "");
  S.ShowStatus(true, tsaStopped, "", "");  // always
  EXPECT_EQ(S.StatusLine, "Scheduler is inactive.");
  S.ShowStatus(true, tsaStatusUpdate, "P", "x");
  S.LastStatusTime -= 11.0 / 86400.0;
  S.ShowStatus(true, tsaStatusUpdate, "P", "x");  // ten seconds later
  Main.Pump(6);
  std::vector<int> Codes;
  for (const TSchedulerPipeRecord& R : Heard) Codes.push_back(R.Status);
  EXPECT_EQ(Codes, (std::vector<int>{tsaSchedulerRunning, tsaSchedulerRunning, tsaStopped, tsaStopped,
                                     tsaStatusUpdate, tsaStatusUpdate}));
  ASSERT_EQ(Heard.size(), 6u);
  EXPECT_EQ(Heard[2].StatusArg, UserNameAtStart());  // the user's name with tsaStopped
  EXPECT_EQ(Heard[4].StatusArg, "P");
  EXPECT_TRUE(Heard[4].ProfileRunning);
  EXPECT_FALSE(Heard[3].ProfileRunning);
  EXPECT_EQ(S.RunningStatusText, "Scheduler is running.\r\nNext profile");
}

// The window's main pipe server started, with a main program joined.
std::unique_ptr<PipeListener> ListenToMainPipe(vespertask::TFSyncMain& W) {
  if (!W.StartSchedulerChannel()) return nullptr;
  auto Main = std::make_unique<PipeListener>(FourCharCodeFromChars("KVIP"));
  return Main->Join() ? std::move(Main) : nullptr;
}

TEST_F(SchedulerStart, AReRunWaitOutsideARunThreadTellsThePipeClientsEveryTwoSeconds) {
  vespertask::TFSyncMain& W = Make();
  const std::unique_ptr<PipeListener> Listener = ListenToMainPipe(W);
  ASSERT_TRUE(Listener);
  PipeListener& Main = *Listener;
  for (const bool InThread : {false, true}) {
    SCOPED_TRACE(InThread);
    Main.Heard.clear();
    // The wait's 100-ms steps pass at once.
    struct QuickWait : tProfile {
      using tProfile::tProfile;
      void RerunTick() override {}
    } P(&W, u"Retry");
    P.RetryProfile = true;
    P.RetryAfterSeconds = 30;
    P.MaximumReruns = 3;
    P.RunsInThread = InThread;
    EXPECT_TRUE(P.WaitForRerun());
    ASSERT_TRUE(Main.PumpThroughMarker(*W.dmSyncPipeServer, InThread ? "end of wait 2" : "end of wait 1"));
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
  const int32_t Days = AskForExactMirrorIfLodestateProfileNotExecutedForDays.exchange(1);
  tProfile P(&W, u"Lode");
  P.LeftPath = Utf8ToWide(Temp.Sub("left") + "/");
  P.RightPath = Utf8ToWide(Temp.Sub("right") + "/");
  P.LeftToRight = P.RightToLeft = true;
  P.Lodestate = true;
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

namespace {

// The window in process with a clock of the test's and a run seam that
// records the runs instead of running them.
class StatusWindow : public SchedulerStart {
 protected:
  void TearDown() override {
    SetScheduleClock(nullptr);
    SetUserPresenter(nullptr);
    SchedulerStart::TearDown();
  }
  vespertask::TFSyncMain& Start(std::vector<std::string> Params, bool Tray = true) {
    Now = NowLocal();
    SetScheduleClock([this] { return Now; });
    vespertask::TFSyncMain& W = Make(std::move(Params));
    W.TrayAvailable = [Tray] { return Tray; };
    // Not the user's first start (that one shows the window as well).
    if (SeenBefore) WriteSettingsString(vespertask::kStatusWindowSeen, "1", RegistrySection, true, false, 0, true);
    W.RunSeam = [this](tProfile& P, bool, bool, bool, bool, int32_t RunId) {
      Runs.push_back(WideToUtf8(P.Name));
      RunIds.push_back(RunId);
      if (CancelFirst && Runs.size() == 1) P.Canceled = true;
      return true;
    };
    W.FormShow();
    return W;
  }
  void StoreStartupProfile(vespertask::TFSyncMain& W, const char* Name) {
    tProfile P(&W, Utf8ToWide(Name));
    P.LeftPath = Utf8ToWide(Temp.Sub("left") + "/");
    P.RightPath = Utf8ToWide(Temp.Sub("right") + "/");
    P.LeftToRight = true;
    P.RunUponStartUp = true;
    P.SaveToReg();
  }
  // Ticks of the start-up timer, Seconds apart, while it is armed.
  void Tick(vespertask::TFSyncMain& W, double Seconds = 1) {
    Now += Seconds / 86400;
    W.StartupTimerTimer();
  }
  TDateTime Now = 0;
  std::vector<std::string> Runs;
  std::vector<int32_t> RunIds;
  bool CancelFirst = false;
  bool SeenBefore = true;
};

TEST_F(StatusWindow, WithoutATrayTheWindowShowsAndTakesTheNotifications) {
  for (const bool Tray : {true, false}) {
    SCOPED_TRACE(Tray);
    vespertask::TFSyncMain& W = Start({}, Tray);
    EXPECT_EQ(W.isVisible(), !Tray);
    W.SetTrayStatus("Backup finished");
    EXPECT_EQ(W.WindowNotifications, Tray ? std::vector<std::string>{} : std::vector<std::string>{"Backup finished"});
    if (!Tray) {
      EXPECT_EQ(W.Label1->text().toStdString(), "Backup finished");
    }
    // The close box only hides the window; the program goes on.
    W.show();
    W.close();
    EXPECT_FALSE(W.isVisible());
    EXPECT_FALSE(W.FormClosed);
  }
}

// With a tray, the user's first start shows the status window beside the
// item, once; later starts show the item only, and command-line runs and
// helper processes never show the window.
TEST_F(StatusWindow, TheFirstStartWithATrayShowsTheWindowOnce) {
  SeenBefore = false;
  for (const std::vector<std::string>& Params : std::vector<std::vector<std::string>>{{"/RUN=Daily"}, {"/P"}}) {
    SCOPED_TRACE(Params[0]);
    vespertask::TFSyncMain& W = Start(Params);
    EXPECT_FALSE(W.isVisible());
  }
  for (const bool First : {true, false}) {
    SCOPED_TRACE(First);
    vespertask::TFSyncMain& W = Start({});
    EXPECT_TRUE(W.TrayIcon1->isVisible());
    EXPECT_EQ(W.isVisible(), First);
    EXPECT_EQ(ReadSettingsString(vespertask::kStatusWindowSeen, RegistrySection, true, true), "1");
  }
}

TEST_F(StatusWindow, TheStatusItemHasTheProgramsIconInEveryStateAndTheStateInItsToolTip) {
  vespertask::TFSyncMain& W = Start({});
  ASSERT_TRUE(W.TrayIcon1->isVisible());
  const auto Check = [&W](const char* State) {
    SCOPED_TRACE(State);
    EXPECT_FALSE(W.TrayIcon1->icon().isNull());
    EXPECT_FALSE(W.TrayIcon1->icon().pixmap(22, 22).isNull());
    const std::string Tip = W.TrayIcon1->toolTip().toStdString();
    EXPECT_EQ(Tip.rfind(W.TrayCaption + "\n", 0), 0u) << Tip;
    EXPECT_NE(Tip.find(State), std::string::npos) << Tip;
  };
  W.Scheduler->ShowStatus(true, tsaStarting, "", "");
  Check("Scheduler is running");
  W.Scheduler->ShowStatus(true, tsaRunningProfile, "Backup", "");
  Check("Running Profile Backup");
  W.Scheduler->ShowStatus(true, tsaStopped, "", "");
  Check("Scheduler has been stopped.");
  W.Scheduler->ShowStatus(true, tsaTerminating, "", "");
  Check("Scheduler is inactive.");
  EXPECT_FALSE(W.windowIcon().isNull());
}

// The window's button and the status item's menu offer what the status line
// says: Stop while the scheduler runs, Start once it stopped.
TEST_F(StatusWindow, TheButtonAndTheMenuFollowTheStatusLine) {
  vespertask::TFSyncMain& W = Start({});
  struct Step {
    uint8_t Kind;
    bool Running;
  };
  for (const Step& S : {Step{tsaStarting, true}, Step{tsaStopped, false}, Step{tsaSchedulerRunning, true},
                        Step{tsaTerminating, false}}) {
    SCOPED_TRACE(static_cast<int>(S.Kind));
    W.Scheduler->ShowStatus(true, S.Kind, "", "");
    EXPECT_EQ(W.btScheduler->text().toStdString(), S.Running ? "&Stop Scheduler" : "&Start Scheduler");
    EXPECT_EQ(W.acStartTimer->isEnabled(), !S.Running);
    EXPECT_EQ(W.acStopTimer->isEnabled(), S.Running);
  }
}

// The scheduler's pass names the next run in the status item's tool tip,
// the same time the grid shows for the profile.
TEST_F(StatusWindow, TheToolTipNamesTheNextRunTheGridShows) {
  vespertask::TFSyncMain& W = Start({});
  vespertask::TTarvScheduler& S = *W.Scheduler;
  TScheduleEntry Next;
  Next.schProfileName = "Documents";
  Next.schNextRun = std::floor((Now + 1.0 / 24) * 1440) / 1440;
  S.ScheduleLocks.LockForResize();
  S.Schedule = {Next};
  S.ScheduleLocks.SetCountAndUnlock(1);
  S.NextValid = false;
  S.Timer1Timer();
  const std::string Tip = W.TrayIcon1->toolTip().toStdString();
  EXPECT_NE(Tip.find("Next profile starts on " + FormatDateTime("ddddd", Next.schNextRun) + " at " +
                     FormatDateTime("tt", Next.schNextRun)),
            std::string::npos)
      << Tip;
  W.UpdateProfileGrid();
  // The date and its time on one line.
  EXPECT_EQ(W.grdProfilesUTF8->Cell(0, 1), "(" + FormatDateTime("ddddd", Next.schNextRun) + " " +
                                               FormatDateTime("tt", Next.schNextRun) + ")");
}

TEST_F(StatusWindow, WhileAProfileRunsQuitIsUnavailableAndTheMenuShowsTheStatusOnOneLine) {
  vespertask::TFSyncMain& W = Start({});
  W.UpdateStatus("Running Profile: A\r\nCopying", true);
  EXPECT_EQ(W.Label1->text().toStdString(), "Running Profile: A\r\nCopying");
  EXPECT_EQ(W.mnStatus->text().toStdString(), "Running Profile: A Copying");
  EXPECT_FALSE(W.mnStatus->isEnabled());
  EXPECT_FALSE(W.acQuitTimer->isEnabled());
  EXPECT_FALSE(W.Exit1->isEnabled());
  EXPECT_TRUE(W.acCancel->isEnabled());
  W.UpdateStatus("Scheduler is running", false);
  EXPECT_TRUE(W.acQuitTimer->isEnabled());
  EXPECT_TRUE(W.Exit1->isEnabled());
  EXPECT_FALSE(W.acCancel->isEnabled());
  // Start and stop take turns in the menu.
  W.SetSchedulerActionStates(false, true);
  EXPECT_FALSE(W.acStartTimer->isVisible());
  EXPECT_TRUE(W.acStopTimer->isVisible());
}

TEST_F(StatusWindow, StopUntilTomorrowStopsAtOnceWithoutARunAndAfterTheRunWithOne) {
  vespertask::TFSyncMain& W = Start({});
  vespertask::TTarvScheduler& S = *W.Scheduler;
  W.acStopForToday->setEnabled(true);
  W.acStopForToday->trigger();
  EXPECT_DOUBLE_EQ(S.ResumeAt, std::floor(Now) + 1);
  EXPECT_EQ(S.StopForTodayRequest, 0);
  EXPECT_FALSE(W.acStopForToday->isEnabled());
  // A profile runs on the main thread: it is cancelled, the stop waits for
  // the end of the tick.
  S.ResumeAt = 0;
  tProfile P(&W, u"Busy");
  S.InternalRun = &P;
  W.acStopForToday->setEnabled(true);
  W.acStopForToday->trigger();
  EXPECT_EQ(P.GetCancelFlagPtr()->load(), -1);
  EXPECT_DOUBLE_EQ(S.StopForTodayRequest, Now);
  EXPECT_EQ(S.ResumeAt, 0);
  S.InternalRun = nullptr;
}

TEST_F(StatusWindow, TheGridShowsTheTableAndItsCancelLinkStopsTheRunningProfile) {
  vespertask::TFSyncMain& W = Start({});
  vespertask::TTarvScheduler& S = *W.Scheduler;
  TScheduleEntry Waiting, Running;
  Waiting.schProfileName = "Documents";
  Waiting.schLeftPath = "/home/user/Documents";
  Waiting.schRightPath = "/media/backup/Documents";
  Waiting.schNextRun = Now + 1.0 / 24;
  Waiting.schLastRun = Now - 1;
  Waiting.schStatusText = "Completed (no changes)";
  Running = Waiting;
  Running.schProfileName = "Photos";
  Running.schNextRun = MarkerWaitingForLogOn;
  Running.schFlags = schRunning;
  Running.schStatusText = "Copying 3 of 40";
  Running.schLastContact = Now;
  S.ScheduleLocks.LockForResize();
  S.Schedule = {Waiting, Running};
  S.ScheduleLocks.SetCountAndUnlock(2);
  W.UpdateProfileGrid();
  vespertask::TProfileGrid& G = *W.grdProfilesUTF8;
  ASSERT_EQ(G.RowCount(), 3);
  EXPECT_EQ(G.Cell(1, 0), "Profile Name");
  EXPECT_EQ(G.Cell(1, 2), "Photos");
  EXPECT_EQ(G.Cell(0, 2), "Waiting For Log-On");
  // The scheduler program's own times are in brackets.
  ASSERT_TRUE(IsUsingSchedulerProgram());
  EXPECT_EQ(G.Cell(0, 1), "(" + FormatDateTime("ddddd", Waiting.schNextRun) + " " +
                              FormatDateTime("tt", Waiting.schNextRun) + ")");
  EXPECT_EQ(G.Cell(2, 1), "L: /home/user/Documents\r\nR: /media/backup/Documents");
  EXPECT_EQ(G.Cell(3, 2), "Copying 3 of 40");
  EXPECT_EQ(G.Cell(4, 1), "");
  EXPECT_EQ(G.Cell(4, 2), "[b]Cancel");
  G.SetCurrentRow(2);
  W.resize(720, 260);
  W.show();
  if (!guitest::SaveGrabsFolder.empty()) {
    QDir().mkpath(QString::fromStdString(guitest::SaveGrabsFolder));
    EXPECT_TRUE(W.grab().save(QString::fromStdString(guitest::SaveGrabsFolder) + "/Vespertask-status.png"));
  }
  // Clicks elsewhere do nothing; the link stops the row's profile.
  auto Click = [&G](int Row, int Column) {
    QTest::mouseClick(G.viewport(), Qt::LeftButton, {}, G.visualItemRect(G.item(Row, Column)).center());
  };
  Click(2, 3);
  Click(1, 4);
  EXPECT_EQ(G.Cell(4, 2), "[b]Cancel");
  Click(2, 4);
  EXPECT_EQ(G.Cell(4, 2), "");
  EXPECT_TRUE(G.selectedItems().isEmpty());
}

TEST_F(StatusWindow, NamedRunsGoOneATickInSortedOrderAndThenTheWindowCloses) {
  vespertask::TFSyncMain& W = Start({"/RUN=B", "/RUN=Missing", "/RUN=A"});
  StoreStartupProfile(W, "A");
  StoreStartupProfile(W, "B");
  const int32_t First = W.TakeNextRunNumber() + 1;
  Tick(W);
  EXPECT_EQ(Runs, std::vector<std::string>{"A"});
  EXPECT_TRUE(W.StartupTimer->isActive());
  Tick(W);
  EXPECT_EQ(Runs, (std::vector<std::string>{"A", "B"}));
  Tick(W);  // Missing: nothing runs, its run number is used all the same
  EXPECT_EQ(Runs.size(), 2u);
  EXPECT_EQ(RunIds, (std::vector<int32_t>{First, First + 1}));
  EXPECT_EQ(W.TakeNextRunNumber(), First + 3);
  EXPECT_FALSE(W.QuitRequested);
  Tick(W);
  EXPECT_TRUE(W.QuitRequested);
  EXPECT_TRUE(W.FormClosed);
}

TEST_F(StatusWindow, StartupProfilesWaitForTheIdleTimeThenRunAndTheLoopStarts) {
  struct Case {
    std::vector<std::string> Params;
    int Profiles;
    bool LoopStarts;
  };
  // The settings file keeps its profiles from one case to the next.
  for (const Case& C : std::vector<Case>{{{"/STARTUP"}, 0, true}, {{"/STARTUP"}, 2, true},
                                         {{"/STARTUP", "/NOSTART"}, 2, false}}) {
    SCOPED_TRACE(C.Params.size() * 10 + C.Profiles);
    Runs.clear();
    vespertask::TFSyncMain& W = Start(C.Params);
    ASSERT_TRUE(W.dmSyncPipeServer && W.dmSyncPipeServer->PipeCreatedOK());
    for (int I = 0; I < C.Profiles; ++I) StoreStartupProfile(W, I == 0 ? "Alpha" : "Beta");
    W.FirstSchedulerStart = Now + 60.0 / 86400;  // SchedulerIdleStartup 1
    Tick(W, 0);  // the profile list
    EXPECT_EQ(W.StartupProfiles.size(), static_cast<size_t>(C.Profiles));
    if (C.Profiles > 0) {
      for (int I = 0; I < 5; ++I) Tick(W, 10);  // within the minute: only told
      EXPECT_TRUE(Runs.empty());
      EXPECT_TRUE(W.StartupTimer->isActive());
      EXPECT_FALSE(W.Scheduler->Active);
    }
    Tick(W, 15);
    EXPECT_EQ(Runs.size(), static_cast<size_t>(C.Profiles));
    EXPECT_EQ(W.Scheduler->Active, C.LoopStarts);
    EXPECT_FALSE(W.StartupTimer->isActive());
    W.Scheduler->StopScheduler(u"test");
  }
}

// With nothing running Quit is offered; Start and Stop follow the loop, and
// Cancel only while a profile runs.
TEST_F(StatusWindow, MenuItemsAreEnabledOnlyWhereTheyDoSomething) {
  for (const int Profiles : {0, 1}) {
    SCOPED_TRACE(Profiles);
    Runs.clear();
    vespertask::TFSyncMain& W = Start({"/STARTUP"});
    if (Profiles > 0) StoreStartupProfile(W, "Alpha");
    W.FirstSchedulerStart = Now;
    for (int I = 0; I < 3 && W.StartupTimer->isActive(); ++I) Tick(W, 15);
    ASSERT_TRUE(W.Scheduler->Active);
    EXPECT_EQ(Runs.size(), static_cast<size_t>(Profiles));
    EXPECT_TRUE(W.acQuitTimer->isEnabled());
    EXPECT_TRUE(W.Exit1->isEnabled());
    EXPECT_FALSE(W.acCancel->isEnabled());
    EXPECT_FALSE(W.acStartTimer->isVisible() && W.acStartTimer->isEnabled());
    EXPECT_TRUE(W.acStopTimer->isEnabled());
    // A run whose end brought no status after it leaves Quit switched off
    // only until the idle timer looks at the runs.
    W.UpdateStatus("Running Profile: Alpha", true);
    EXPECT_FALSE(W.acQuitTimer->isEnabled());
    W.RefreshRunControls();
    EXPECT_TRUE(W.acQuitTimer->isEnabled());
    EXPECT_TRUE(W.Exit1->isEnabled());
    EXPECT_FALSE(W.acCancel->isEnabled());
    W.acStopTimerExecute();
    EXPECT_TRUE(W.acStartTimer->isEnabled());
    EXPECT_FALSE(W.acStopTimer->isEnabled());
    EXPECT_TRUE(W.acQuitTimer->isEnabled());
    EXPECT_FALSE(W.acCancel->isEnabled());
  }
}

TEST_F(StatusWindow, AfterACancelledStartupProfileTheNextOneAsksFirst) {
  for (const bool Yes : {true, false}) {
    SCOPED_TRACE(Yes);
    Runs.clear();
    CancelFirst = true;
    std::vector<std::string> Questions;
    vespertask::TFSyncMain& W = Start({"/STARTUP", "/NOSTART"});
    StoreStartupProfile(W, "Alpha");
    StoreStartupProfile(W, "Beta");
    W.StartupProfiles = {"Alpha", "Beta"};
    SetDecisionHook([&](const WideString& Q, bool Default, bool, int32_t TimeOut) {
      Questions.push_back(WideToUtf8(Q) + " [" + std::to_string(TimeOut) + (Default ? ", yes]" : "]"));
      return Yes;
    });
    W.RunStartupProfiles();
    SetDecisionHook(nullptr);
    EXPECT_EQ(Questions, std::vector<std::string>{"Run the next selected profile (Beta) [30, yes]"});
    EXPECT_EQ(Runs, Yes ? (std::vector<std::string>{"Alpha", "Beta"}) : std::vector<std::string>{"Alpha"});
    EXPECT_EQ(W.StopStartupList, !Yes);
    EXPECT_TRUE(W.isEnabled());
  }
}

TEST_F(StatusWindow, WithAnotherSchedulerOnTheMainPipeStartupProfilesAreHandedOverAsCommand17) {
  // The first scheduler owns the main pipe and has the profiles in its table.
  vespertask::TFSyncMain& Owner = Start({});
  ASSERT_TRUE(Owner.dmSyncPipeServer && Owner.dmSyncPipeServer->PipeCreatedOK());
  StoreStartupProfile(Owner, "Alpha");
  StoreStartupProfile(Owner, "Beta");
  {
    tProfile Beta(&Owner, u"Beta");
    ASSERT_TRUE(Beta.ReadFromReg(true));
    Beta.RandomDelay = 10;
    Beta.SaveToReg();
  }
  Owner.UpdateProfileList();
  const int32_t A = Owner.Scheduler->IndexOfProfile("Alpha"), B = Owner.Scheduler->IndexOfProfile("Beta");
  ASSERT_GE(A, 0);
  ASSERT_GE(B, 0);
  EXPECT_EQ(Owner.Scheduler->Schedule[A].schNextRun, MarkerWaitingForLogOn);
  // The process started at log-in finds the main pipe taken.
  std::vector<int32_t> Below;
  SetScheduleRandom([&Below](int32_t N) {
    Below.push_back(N);
    return N - 1;
  });
  ::setenv("USERNAME", "alice", 1);
  SetCommandLineArgs({Temp.Sub("bin/Vespertask"), "/STARTUP", "/NOSTART", "/INI=" + Cfg()});
  auto LogIn = std::make_unique<vespertask::TFSyncMain>(false);
  LogIn->TrayAvailable = [] { return true; };
  LogIn->RunSeam = [this](tProfile& P, bool, bool, bool, bool, int32_t) {
    Runs.push_back(WideToUtf8(P.Name));
    return true;
  };
  LogIn->FormShow();
  EXPECT_FALSE(LogIn->dmSyncPipeServer && LogIn->dmSyncPipeServer->PipeCreatedOK());
  LogIn->StartupProfiles = {"Alpha", "Beta"};
  LogIn->RunStartupProfiles();
  ::unsetenv("USERNAME");
  SetScheduleRandom(nullptr);
  EXPECT_TRUE(Runs.empty());  // none ran in the handing process
  EXPECT_EQ(Below, std::vector<int32_t>{10});
  // The owner takes both records when its pipe's events arrive.
  const TDateTime Handed = Now;
  for (int I = 0; I < 500 && (Owner.Scheduler->Schedule[B].schNextRun == MarkerWaitingForLogOn ||
                              Owner.Scheduler->Schedule[A].schNextRun == MarkerWaitingForLogOn); ++I) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_DOUBLE_EQ(Owner.Scheduler->Schedule[A].schNextRun, Handed);
  EXPECT_NEAR(Owner.Scheduler->Schedule[B].schNextRun, Handed + 9.0 / 1440, 1e-9);
  EXPECT_EQ(WideToUtf8(Owner.Scheduler->UserRunName), "alice");
  // The owner of the main pipe runs its start-up profiles itself (the
  // other start-up tests).
  EXPECT_FALSE(Owner.MainPipeClientConnected());
}

TEST_F(StatusWindow, AnIdleThreadRunnerStopsTakingRunsAfterFiveSecondsAndEndsAfterTen) {
  vespertask::TFSyncMain& W = Start({"/RUN=Nothing", "/T"});
  W.RunList->Clear();
  AcceptsMoreThreads = true;
  Tick(W, 0);  // idle from now on
  EXPECT_TRUE(W.StartupTimer->isActive());
  EXPECT_EQ(W.StartupTimer->interval(), 2500);
  Tick(W, 3);
  EXPECT_TRUE(AcceptsMoreThreads.load());
  Tick(W, 3);
  EXPECT_FALSE(AcceptsMoreThreads.load());
  EXPECT_FALSE(W.QuitRequested);
  Tick(W, 3);
  EXPECT_FALSE(W.QuitRequested);
  Tick(W, 3);
  EXPECT_TRUE(W.QuitRequested);
  EXPECT_FALSE(W.StartupTimer->isActive());
  AcceptsMoreThreads = true;
}

}  // namespace

namespace {

// A digest that still waits to be sent keeps an idle thread runner
// accepting threads and alive.
TEST_F(StatusWindow, APendingDigestKeepsAnIdleThreadRunnerAlive) {
  vespertask::TFSyncMain& W = Start({"/RUN=Nothing", "/T"});
  W.RunList->Clear();
  AcceptsMoreThreads = true;
  WriteSettingsText("EmailRecipients", "admin@example.org", "Main");
  WriteSettingsText("EmailSenderEmail", "box@example.org", "Main");
  WriteSettingsText("EmailSMTPServer", "127.0.0.1", "Main");
  W.EmailOptions = 1 | 2 | 4 | 8;
  W.Email = DecodeEmailOptions(W.EmailOptions);
  W.Email.DigestInterval = 8;
  W.BatchRun = true;
  TFSyncEmail Mail(&W);
  Mail.LoadEmailSettings();
  tProfileSummaryInfo S;
  S.ProfileName = u"Docs";
  tProfileRunInfo& R = S.AddRunInfo();
  R.ResultText = u"2 copied";
  R.PassNumber = 1;
  R.RunNumber = 1;
  R.IsAttempt = true;
  R.StartTime = NowLocal();
  R.Results = std::make_unique<tSyncResults>();
  Mail.SendNotificationEmail(R, S, nullptr, nullptr);
  ASSERT_EQ(Mail.DigestCount(), 1);
  Mail.DigestDue = Now + 1;  // not due while the test runs
  TFSyncEmail* Saved = FSyncEmail.exchange(&Mail);
  for (int I = 0; I < 8; ++I) Tick(W, 3);
  EXPECT_TRUE(AcceptsMoreThreads.load());
  EXPECT_FALSE(W.QuitRequested);
  EXPECT_TRUE(W.StartupTimer->isActive());
  EXPECT_EQ(Mail.DigestCount(), 1);
  FSyncEmail = Saved;
  W.Scheduler->StopScheduler(u"test");
}

TEST_F(SchedulerStart, ARunOnTheMainThreadTellsThePipeClientsItsProgressARunThreadDoesNot) {
  vespertask::TFSyncMain& W = Make();
  const std::unique_ptr<PipeListener> Listener = ListenToMainPipe(W);
  ASSERT_TRUE(Listener);
  // The notices one profile object gives, in or out of a run thread.
  auto Notices = [&](bool InThread) {
    Listener->Heard.clear();
    tProfile P(&W, u"Progress");
    P.RunsInThread = InThread;
    P.NotifyPreparationStep(1, 3, 42, u"Listing the left side", false, false, false);
    P.NotifyOperation(u"Comparing");
    P.NotifyOperation(u"Comparing again");            // within 10 s: held back
    P.NotifyOperationEx(u"Copying", false, false, true, true);  // forced
    tSyncResults Results;
    Results.PlannedBytes = 1000;
    P.NotifyOverallProgress(Results, 1500);  // never beyond the total
    Listener->Pump(InThread ? 0 : 4);
    return Listener->Heard;
  };
  const std::vector<TSchedulerPipeRecord> Heard = Notices(false);
  // In a run thread nothing comes; half a second is plenty for a local
  // socket that just delivered four records.
  Notices(true).clear();
  for (int I = 0; I < 50; ++I) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(Listener->Heard.empty());
  ASSERT_EQ(Heard.size(), 4u);
  for (const TSchedulerPipeRecord& R : Heard) EXPECT_EQ(R.Status, tsaProgress);
  EXPECT_EQ(Heard[0].StatusArg, "Listing the left side");
  EXPECT_EQ(Heard[0].PrepStep, 1);
  EXPECT_EQ(Heard[0].PrepStepCount, 3);
  EXPECT_EQ(Heard[0].ItemsDone, 42);
  EXPECT_EQ(Heard[1].StatusArg, "Comparing");
  EXPECT_EQ(Heard[2].StatusArg, "Copying");
  EXPECT_EQ(Heard[3].ItemsDone, 1000);
  EXPECT_EQ(Heard[3].ItemsTotal, 1000);
  EXPECT_EQ(Heard[3].PrepStep, 0);
}

}  // namespace

namespace {

TEST_F(StatusWindow, OpenTheMainProgramAtMostOnceInTwoSecondsOrAskTheConnectedOne) {
  vespertask::TFSyncMain& W = Start({});
  RecordingPresenter Presenter;  // the main program is missing here: told once
  SetUserPresenter(&Presenter);
  std::vector<std::string> Started;
  W.MainProgramStarter = [&Started](const std::string& Path) {
    Started.push_back(Path);
    return true;
  };
  W.acStartApp->trigger();
  W.acStartApp->trigger();  // within 2 s: nothing
  ASSERT_EQ(Started.size(), 1u);
  EXPECT_EQ(Started[0], Temp.Sub("bin/CorvelleSynchronizer"));
  EXPECT_EQ(Presenter.Messages, std::vector<std::string>{"Missing Bundle: " + Temp.Sub("bin/CorvelleSynchronizer")});
  // A main program on the pipe is told to show itself instead.
  W.LastOpenMainProgram = 0;
  PipeListener Main(FourCharCodeFromChars("KVIP"));
  ASSERT_TRUE(Main.Join());
  W.acStartApp->trigger();
  Main.Pump(1);
  EXPECT_EQ(Started.size(), 1u);
  ASSERT_EQ(Main.Heard.size(), 1u);
  EXPECT_EQ(Main.Heard[0].Status, tsaShowMainProgram);
}

}  // namespace

namespace {

TEST_F(StatusWindow, WithAProgressWindowTheItemsGoToTheClientsAsStatusTexts) {
  vespertask::TFSyncMain& W = Start({});
  W.show();
  PipeListener Main(FourCharCodeFromChars("KVIP"));
  ASSERT_TRUE(Main.Join());
  tProfile P(&W, u"Texts");
  P.ProgressWindow = W.CreateCopyingStatusView();
  ASSERT_TRUE(P.ProgressWindow);
  // Every move and deletion that is drawn is told, without a pause.
  for (int I = 0; I < 3; ++I) P.NotifyMoving(u"a.txt");
  P.NotifyDeleting(true, u"/data/old", u"b.txt");
  // The copied item with its path, then within 10 s nothing; a path too long
  // for the record gives the name.
  const std::string Short = "/data/" + std::string(60, 's') + "/c.txt";
  const std::string Long = "/data/" + std::string(290, 'l') + "/c.txt";
  P.ShowStatusLine(u"c.txt", Utf8ToWide(Short));
  P.ShowStatusLine(u"c.txt", Utf8ToWide(Long));
  P.LastPipeNotice = 0;
  P.ShowStatusLine(u"c.txt", Utf8ToWide(Long));
  Main.Pump(6);
  std::vector<std::string> Texts;
  for (const TSchedulerPipeRecord& R : Main.Heard) {
    EXPECT_EQ(R.Status, tsaProgressText);
    Texts.push_back(R.ProgressText);
  }
  EXPECT_EQ(Texts, (std::vector<std::string>{"Moving a.txt", "Moving a.txt", "Moving a.txt", "Deleting b.txt",
                                             "Copying " + Short, "Copying c.txt"}));
  EXPECT_EQ(WideToUtf8(P.GetStatusText()), "Copying c.txt");
}

// Entries that could not be opened: a run with a progress window waits
// about 3 s a time and tells the clients (tsaWaitState, then the waiting
// line as status texts) until its wait time has passed; without a window,
// or once cancelled, it gives up.
TEST_F(StatusWindow, WaitingForFileAccessIsToldToTheClientsUntilTheWaitTimeHasPassed) {
  vespertask::TFSyncMain& W = Start({});
  W.show();
  PipeListener Main(FourCharCodeFromChars("KVIP"));
  ASSERT_TRUE(Main.Join());
  tProfile P(&W, u"Waits");
  tSyncResults Items;
  TDateTime StartTime = 0;
  EXPECT_FALSE(P.NotifyWaiting(StartTime, Items));  // no window: nothing told
  P.ProgressWindow = W.CreateCopyingStatusView();
  ASSERT_TRUE(P.ProgressWindow);
  P.WaitMinutes = 1;
  P.WaitStepMs = 1;
  W.dmSyncPipeServer->UpdateRecord([](TSchedulerPipeRecord& R) { R.PrepStep = 2; });
  EXPECT_TRUE(P.NotifyWaiting(StartTime, Items));
  EXPECT_GT(StartTime, 0);
  EXPECT_EQ(WideToUtf8(P.GetStatusText()), "Waiting For File Access");
  Main.Pump(31);
  ASSERT_EQ(Main.Heard.size(), 31u);
  EXPECT_EQ(Main.Heard[0].Status, tsaWaitState);
  EXPECT_EQ(Main.Heard[0].StatusArg, "Waiting For File Access");
  EXPECT_EQ(Main.Heard[0].PrepStep, 0);
  EXPECT_EQ(Main.Heard[30].Status, tsaProgressText);
  EXPECT_EQ(Main.Heard[30].ProgressText.rfind("Waiting For 00:00:0", 0), 0u) << Main.Heard[30].ProgressText;
  // Cancelled while waiting, and a wait that began more than a minute ago.
  Main.Heard.clear();
  P.ProgressWindow->CancelFlag = 1;
  EXPECT_FALSE(P.NotifyWaiting(StartTime, Items));
  P.ProgressWindow->CancelFlag = 0;
  StartTime = NowLocal() - 61.0 / 86400;
  EXPECT_FALSE(P.NotifyWaiting(StartTime, Items));
  Main.Pump(3);
  ASSERT_EQ(Main.Heard.size(), 3u);  // the cancelled wait told its line once
  EXPECT_EQ(Main.Heard[2].Status, tsaWaitState);
}

// The login manager as the tests see it: requests are counted, never sent.
class CountingSession : public ISessionControl {
 public:
  int PowerOffs = 0, LogOffs = 0;
  bool PowerOff(std::string&) override { return ++PowerOffs > 0; }
  bool TerminateSession(std::string&) override { return ++LogOffs > 0; }
};

// The log-off or shutdown question after a run: its text follows the
// log-off choice, Yes (or the end of its countdown) goes to the login
// manager once and ends the scheduler; a run that asks for it asks after
// it; a pending request holds the scheduler's passes back.
class ShutdownRequest : public StatusWindow {
 protected:
  void SetUp() override {
    StatusWindow::SetUp();
    Previous = InstallSessionControl(&Session);
  }
  void TearDown() override {
    InstallSessionControl(Previous);
    DialogTickMs = SavedTick;
    TdmScheduler::ShutdownFlag = false;
    StatusWindow::TearDown();
  }
  // The next question is answered No (its text kept); without it the
  // countdown runs out at once and takes Yes.
  void AnswerNo() {
    guitest::WhenModalShown([this](QWidget* Modal) {
      auto* Ask = qobject_cast<TFDecision*>(Modal);
      ASSERT_NE(Ask, nullptr);
      Texts.push_back(Ask->Label1->text().toStdString());
      QTest::mouseClick(Ask->btNein, Qt::LeftButton);
    });
  }
  vespertask::TFSyncMain& Ready() {
    CommandLineFlags.ThreadRunner = false;  // program-wide: a "/T" test before leaves it on
    vespertask::TFSyncMain& W = Start({});
    W.ThreadRunner = false;
    W.ShutdownWaitSecs = 30;
    DialogTickMs = 1;
    return W;
  }
  CountingSession Session;
  ISessionControl* Previous = nullptr;
  int32_t SavedTick = DialogTickMs.load();
  std::vector<std::string> Texts;
};

TEST_F(ShutdownRequest, TheQuestionFollowsTheLogOffChoiceAndYesGoesToTheLoginManagerOnce) {
  struct Case {
    bool LogOff, Yes;
    int WantPowerOffs, WantLogOffs;
  };
  for (const Case& C : std::vector<Case>{{false, true, 1, 0}, {true, true, 0, 1}, {false, false, 0, 0},
                                         {true, false, 0, 0}}) {
    SCOPED_TRACE(std::to_string(C.LogOff) + std::to_string(C.Yes));
    Session = CountingSession();
    TdmScheduler::ShutdownFlag = false;
    Texts.clear();
    vespertask::TFSyncMain& W = Ready();
    WriteSettingsText("LastShutdownHandled", "", RegistrySection);
    W.LogOffChoice = C.LogOff;
    if (!C.Yes) AnswerNo();
    AutoAnswerQuestions = true;  // the hidden scheduler: asked all the same
    W.AskLogOffOrShutdown();
    EXPECT_TRUE(AutoAnswerQuestions.load());
    AutoAnswerQuestions = false;
    EXPECT_EQ(Session.PowerOffs, C.WantPowerOffs);
    EXPECT_EQ(Session.LogOffs, C.WantLogOffs);
    EXPECT_EQ(W.ShutdownHandled, C.Yes);
    EXPECT_EQ(TdmScheduler::ShutdownFlag.load(), C.Yes);
    EXPECT_EQ(ReadSettingsString("LastShutdownHandled", RegistrySection).empty(), !C.Yes);
    if (!C.Yes) {
      EXPECT_EQ(Texts, std::vector<std::string>{C.LogOff
                                                    ? "This computer is about to log off the user!\n\nTo log off now, "
                                                      "click Yes.\nTo cancel logging off, click No.\n\nProceed with "
                                                      "log-off?"
                                                    : "This computer is about to shut down and turn off!!\n\nTo shut "
                                                      "down now, click Yes.\nTo cancel shutting down, click No.\n\n"
                                                      "Proceed with shutdown?"});
    }
  }
}

TEST_F(ShutdownRequest, ARunThatAsksForItIsFollowedByTheQuestion) {
  struct Case {
    const char* Name;
    bool Store, Asks;
    int WantPowerOffs;
  };
  for (const Case& C : std::vector<Case>{{"Asks", true, true, 1}, {"Plain", true, false, 0},
                                         {"Missing", false, false, 0}}) {
    SCOPED_TRACE(C.Name);
    Session = CountingSession();
    TdmScheduler::ShutdownFlag = false;
    vespertask::TFSyncMain& W = Ready();
    if (C.Store) {
      tProfile P(&W, Utf8ToWide(C.Name));
      P.LeftPath = Utf8ToWide(Temp.Sub("left") + "/");
      P.RightPath = Utf8ToWide(Temp.Sub("right") + "/");
      P.ShutDownWhenRunViaScheduler = C.Asks;
      P.SaveToReg();
    }
    W.RunProfileByName(Utf8ToWide(C.Name));
    EXPECT_EQ(Runs.empty(), !C.Store);
    Runs.clear();
    EXPECT_EQ(Session.PowerOffs, C.WantPowerOffs);
    EXPECT_EQ(W.PendingShutdown, 0);
    EXPECT_EQ(W.ShutdownHandled, C.WantPowerOffs > 0);
  }
}

TEST_F(ShutdownRequest, ARunThreadsRequestIsAskedByThePassItCameInOrAtOnceBetweenPasses) {
  vespertask::TFSyncMain& W = Ready();
  W.Scheduler->StartScheduler(0);
  // A run thread ends with its request while a pass runs (the pass reads
  // the clock): that pass asks it.
  bool Raised = false;
  SetScheduleClock([&] {
    if (SchedulerPassRunning() && !Raised) {
      Raised = true;
      std::thread Run([&W] { W.ShutDownRequestedAfterRun(u"Asks"); });
      Run.join();
    }
    return Now;
  });
  W.Scheduler->Timer1Timer();
  ASSERT_TRUE(Raised);
  EXPECT_EQ(Session.PowerOffs, 1);
  EXPECT_EQ(W.PendingShutdown, 0);
  for (int I = 0; I < 20; ++I) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(Session.PowerOffs, 1);  // asked once
  SetScheduleClock([this] { return Now; });
  W.Scheduler->StopScheduler(u"test");

  // Between passes: a real run thread of a profile that asks; the window
  // asks as soon as the main thread gets to it.
  Session = CountingSession();
  TdmScheduler::ShutdownFlag = false;
  tProfile P(&W, u"Asks");
  P.LeftPath = Utf8ToWide(Temp.Sub("left") + "/");
  P.RightPath = Utf8ToWide(Temp.Sub("right") + "/");
  ::mkdir(Temp.Sub("left").c_str(), 0755);
  ::mkdir(Temp.Sub("right").c_str(), 0755);
  WriteFile(Temp.Sub("left/a.txt"), "a");
  P.LeftToRight = true;
  P.ShutDownWhenRunViaScheduler = true;
  P.ShutDownWhenRunUnattended = true;
  P.SaveToReg();
  ASSERT_TRUE(RunProfileInThread(&W, u"Asks", false, W.TakeNextRunNumber(), u""));
  for (int I = 0; I < 3000 && Session.PowerOffs == 0; ++I) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(Session.PowerOffs, 1);
  EXPECT_EQ(W.PendingShutdown, 0);
  EXPECT_EQ(ReadFile(Temp.Sub("right/a.txt")), "a");
  for (int I = 0; I < 3000 && AnyProfileThreadRunning(); ++I) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST_F(ShutdownRequest, APendingRequestHoldsThePassesBackUntilItIsAsked) {
  vespertask::TFSyncMain& W = Ready();
  W.Scheduler->StartScheduler(0);
  W.PendingShutdown = 1;
  W.PendingShutdownProfile = "Asks";
  W.Scheduler->LastSchedulerStateText = "";
  W.Scheduler->Timer1Timer();
  EXPECT_EQ(W.Scheduler->LastSchedulerStateText, "");  // no pass ran
  EXPECT_EQ(Session.PowerOffs, 0);
  // The pass that finds a request asks it and clears it.
  W.Scheduler->AskPendingShutdown();
  EXPECT_EQ(Session.PowerOffs, 1);
  EXPECT_EQ(W.PendingShutdown, 0);
}

}  // namespace
