// TSyncMainSession: the main program's start up to its settings, the shell
// word, the settings of section "Main" and the end, shared by the main window
// and TWindowlessMain, which carries out a command line that shows no window.
#include "gui/main/SyncMainSession.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxUtils_userfolders.h"
#include "foundation/UserIO.h"
#include "filesystem/NxNiftyClasses_commands.h"
#include "gui/Progress.h"
#include "gui/QtMainThread.h"
#include "gui/main/MainProgram.h"
#include "host/SchedulerNotice.h"
#include "host/SyncThreads.h"
#include "remote/backends/ServerTrust.h"
#include "platform/MainThread.h"
#include "scheduling/SyncPipeClient.h"

// ---- The start ----------------------------------------------------------------------

bool TSyncMainSession::RunsHeadless() const {
  return !CloseAppNow && ((SeparateRun && (Silent || (WithoutDisplay && Unattended))) ||
                          (ShellActionPending && !RunListGiven));
}

bool TSyncMainSession::RunsWithoutWindow() const {
  // "/UPDATE", "/IMPORT=" and the other actions of a shown window, and the
  // subfolder choice, are carried out by the window.
  const bool WindowActions = CommandLineFlags.UpdateRequested || !PendingImportFile.empty() || AskPasswordsParam ||
                             InstallTimerParam || InstallSchedulerParam || !ExportRightPathsFile.empty();
  return (RunsHeadless() || ((GlobalValuesGiven || !TrustParams.empty()) && !RunListGiven)) &&
         !CommandLineFlags.ChooseSubfolders &&
         !WindowActions && !AutoStartScheduler;
}

bool TSyncMainSession::OpenSessionStore() {
  CommonFormShow();
  CheckPoint("FormShow 6");
  if (GlobalValuesGiven) {
    SaveGlobalEncryptionPhrase();
    SaveGlobalFTPAccount();
    CloseAppNow = true;
  }
  // A server's key or certificate trusted from the command line, after the
  // administrator compared the fingerprint a refused run printed.
  for (const std::string& Value : TrustParams) {
    std::string Done;
    if (const std::string Why = TrustFromCommandLine(Value, Done); !Why.empty()) {
      ReportOnStderr(Why + "; nothing was trusted.");
      ExitStatus = kExitBadCommandLine;
      CloseAppNow = true;
      break;
    }
    std::printf("CorvelleSynchronizer: %s\n", Done.c_str());
    std::fflush(stdout);
  }
  if (!TrustParams.empty() && !RunListGiven) CloseAppNow = true;
  return !CloseAppNow;
}

bool TSyncMainSession::ReadSessionSettings() {
  CheckPoint("FormShow 11");
  try {
    ReadGlobalSettings(true);
  } catch (const std::exception& E) {
    CheckPoint(std::string("ReadConfig Exception:") + E.what() + " of type " + ExceptionClassName(E));
    WriteExceptionReport(E, "ReadGlobalSettings", nullptr);
  }
  if (CloseAppNow) return false;
  // Values the program does not change yet are kept as they were stored.
  try {
    CurrentProfileName = Utf8ToWide(ReadMain("CurrentProfileName"));
    if (const std::string Tab = ReadMain("CurrentTabSheet"); !Tab.empty()) CurrentTabSheet = Tab;
    const std::string Overview = ReadMain("OverviewSettings");
    OverviewSettings = Overview.empty() ? 0 : std::strtoll(Overview.c_str(), nullptr, 10);
    ApplyOverviewSettings();
    ToolTipHints = ReadMain("ToolTipHints") != "0";
    // The overview's state of the last session, applied by its first build.
    CollapsedGroups = ReadMain("CurrentMultCollapsedList");
    CheckedProfiles = ReadMain("CurrentMultChecks");
    const std::string Top = ReadMain("CurrentMultTopIndex");
    OverviewTopIndex = Top.empty() ? 0 : static_cast<int32_t>(std::strtol(Top.c_str(), nullptr, 10));
  } catch (const std::exception& E) {
    CheckPoint(std::string("FormShow 14 ") + E.what());
  }
  CheckPoint("FormShow 14");
  return true;
}

void TSyncMainSession::RunPendingShellAction() {
  try {
    const bool Stores = !ShellRun;
    ExitStatus = RunShellAction();
    // The scheduler reloads the profiles a shell word stored or removed.
    if (ExitStatus == 0 && Stores) NotifySchedulerConfigChanged(true);
  } catch (const std::exception& E) {
    // A value the stored record cannot hold, a store that cannot be
    // written: the command line could not be carried out, and it says so
    // where the command was typed.
    CheckPoint(std::string("RunShellAction: ") + E.what());
    ReportOnStderr(std::string(E.what()) + (ShellRun ? "; nothing was run." : "; nothing was stored."));
    ExitStatus = kExitBadCommandLine;
  }
  ShellAdd = ShellRun = ShellDelete = ShellChange = ShellRename = false;
  ShellActionPending = false;
  ChangeProfileName.clear();
  CloseProgram();
}

// ---- The end ------------------------------------------------------------------------

void TSyncMainSession::EndSession() {
  // Ended by SIGTERM while profiles ran: they were cancelled. A "/RUNX="
  // run that had finished its work when the signal came (it was in its
  // "after" command, say) keeps its outcome: the exit status tells what
  // the stored result tells, and a profile of the list left unrun fails.
  if (TerminationPending &&
      (!SeparateRun || CommandLineRunFailed || RunListIndex < CommandLineProfileCount()))
    ExitStatus = kExitRunFailed;
  if (!SkipSettingsSaveOnClose) SaveMainSettings();
  if (SettingsWritesCollected()) {
    try {
      WriteCollectedSettings();
    } catch (const std::exception& E) {
      CheckPoint(std::string("WriteCollectedSettings: ") + E.what());
      ReportOnStderr(std::string("Could not write to config file: ") + E.what());
    }
  }
  CommonFormDestroy();
}

std::string TSyncMainSession::StartupOptionToSave() const { return std::to_string(5 * AutostartChoice); }

void TSyncMainSession::StoreStartupOption() {
  const std::string Startup = StartupOptionToSave();
  WriteSettingsString("StartupOptionV4", Startup, "Registry");
  WriteSettingsString("StartupOptionV4", Startup, RegistrySection, true, false, 0, true);
}

std::vector<std::pair<std::string, std::string>> TSyncMainSession::MainSettingsToSave() const {
  const TGlobalProgramSettings& G = GlobalProgramSettings;
  const int64_t Bits = (G.IgnoreWeekdays ? 1 : 0) | (NeverShareDatabase ? 2 : 0) |
                       (StartBackgroundJobsViaService ? 4 : 0) | (G.RemoteEditing ? 8 : 0) |
                       (G.GlobalMasksDontCopy ? 16 : 0) | (G.ForceSeparateMonitors ? 32 : 0) |
                       (G.FailIfRemoteListingFails ? 64 : 0);
  std::vector<std::pair<std::string, std::string>> Keys = {
      {"CurrentProfileName", WideToUtf8(CurrentProfileName)},
      {"CurrentTabSheet", CurrentTabSheet},
      {"BufSize", BufSizeText},
      {"MemSize", MemSizeText},
      {"WizardMode", WizardMode ? "Y" : "N"},
      {"GlobalSettings", std::to_string(Bits)},
      {"OverviewSettings", std::to_string(OverviewSettingsToSave())},
  };
  // The default folder is stored as "" (the running user's own).
  if (LogPathParam.empty())
    Keys.emplace_back("LogFolder", LogFolder == Utf8ToWide(GetUserLogFolder()) ? std::string() : WideToIniValue(LogFolder));
  // As SaveOverviewState recorded them, only while the overview has rows.
  if (OverviewHasRows()) {
    Keys.emplace_back("CurrentMultCollapsedList", CollapsedGroups);
    Keys.emplace_back("CurrentMultChecks", CheckedProfiles);
    Keys.emplace_back("CurrentMultTopIndex", std::to_string(OverviewTopIndex));
  }
  return Keys;
}

void TSyncMainSession::MigrateRegistrySettings(std::vector<std::string>& Lines) {
  // The program's key of the registry emulation: one section of the user's
  // INI file. A file that cannot be read gives no text.
  std::unique_ptr<TNxMemIniFile> Registry;
  try {
    Registry = std::make_unique<TNxMemIniFile>(UserPrefsIniPath(SettingsBaseName()));
  } catch (const std::exception& E) {
    CheckPoint(std::string("MigrateRegistrySettings: ") + E.what());
    return;
  }
  if (OverviewHasRows()) SaveOverviewState();
  Lines.push_back("[Main]");
  Lines.push_back("CurrentProfileName=" + WideToUtf8(CurrentProfileName));
  Lines.push_back(std::string("CurrentState=") + (IsUsingSchedulerService() ? "Y" : "N"));
  Lines.push_back("CurrentTabSheet=" + ShownPageToMigrate());
  Lines.push_back("StartupOption=" + StartupOptionToSave());
  for (const auto& [Key, Value] : MainSettingsToSave())
    if (Key.rfind("CurrentMult", 0) == 0) Lines.push_back(Key + "=" + Value);
  Lines.push_back("LogFolder=" + WideToIniValue(LogFolder));
  // The logging choice with its two abbreviation bits (16, 32) only.
  Lines.push_back("Logging=" + std::to_string(Logging & 63));
  Lines.push_back("EmailOptions=" + std::to_string(EmailOptions));
  Lines.emplace_back();
  static const std::pair<const char*, const char*> Blocks[] = {
      {"Profiles", "opt_"},       {"BaseFolderItems", "bfs_"},      {"FileMasks", "msk_"},
      {"ExcludeMasks", "xcl_"},   {"Reports", "rep_"},              {"FolderMasks", "fms_"},
      {"VSSWriters", "vss_"},     {"TargetVolumeLabels", "tvl_"},   {"RunAsUser", "rau_"},
      {"RunAsUser", "rad_"},      {"RunAsUser", "rap_"},            {"Restrictions", "rst_"},
      {"MoveDeletedFilesInto", "mvd_"}, {"MoveDeletedFilesIntoR", "mvr_"}, {"ExecuteBefore", "xbf_"},
      {"ExecuteAfter", "xaf_"},   {"IntermediateRightPath", "irp_"}};
  TStringList Names;
  Registry->ReadSection(RegistrySection, Names);
  for (const auto& [Section, Prefix] : Blocks) {
    Lines.push_back(std::string("[") + Section + "]");
    const size_t Length = std::char_traits<char>::length(Prefix);
    for (int32_t I = 0; I < Names.Count(); ++I) {
      const std::string& Name = Names.Strings(I);
      if (Name.size() > Length && Name.compare(0, Length, Prefix) == 0)
        Lines.push_back(Name + "=" + Registry->ReadString(RegistrySection, Name, ""));
    }
    Lines.emplace_back();
  }
}

void TSyncMainSession::SaveMainSettings() {
  // Before the settings were read the window holds defaults only: writing
  // them would replace the stored values.
  if (ConfigReadOnly || CloseAppNow || !GlobalSettingsRead) return;
  // All keys in one write transaction of an SQLite store (one commit).
  auto* Sql = dynamic_cast<TNxSQLIniFile*>(MainSettingsStore.load());
  if (Sql != nullptr) Sql->BeginWrite();
  try {
    if (OverviewHasRows()) SaveOverviewState();
    for (const auto& [Key, Value] : MainSettingsToSave()) WriteMain(Key, Value);
    StoreStartupOption();
  } catch (...) {
    if (Sql != nullptr) Sql->RollbackWrite();
    throw;
  }
  if (Sql != nullptr) {
    try {
      Sql->CommitWrite();
    } catch (const std::exception& E) {
      // Told as a failed write of the settings file is.
      CheckPoint(std::string("SaveMainSettings: ") + E.what());
      if (!UnattendedMode) (void)UserMessage("Could not write to config file.");
    }
  }
  FlushSettingsFile(true, false);
}

// ---- TWindowlessMain ------------------------------------------------------------------

TWindowlessMain::TWindowlessMain() { CommonFormCreate(); }

TWindowlessMain::~TWindowlessMain() {
  *alive_ = false;
  SetRunProfileCommandHandler(nullptr);
  // Run threads report to this session: they end (cancelled) before it goes.
  FreeRunThreads();
}

std::unique_ptr<tProfile> TWindowlessMain::NewProfileObject() {
  auto P = std::make_unique<tProfile>(this);
  // "/NODEMANGLE": names are never decoded.
  P->NoDemangle = CommandLineFlags.NoDemangle;
  return P;
}

void TWindowlessMain::PostToSession(std::function<void()> Call) {
  MainThread().Post([Alive = alive_, Call = std::move(Call)] {
    if (*Alive) RunGuarded(Call, "PostToSession");
  });
}

void TWindowlessMain::Terminate() {
  // Runs cancel themselves and end as failed; nothing running ends at once.
  if (!TerminateAfterRuns()) CloseAppNow = true;
}

void TWindowlessMain::WaitForRunThreads() {
  while (AnyProfileThreadRunning()) {
    MainThread().ProcessEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int TWindowlessMain::Run() {
  SetRunProfileCommandHandler([this](const WideString& Name) {
    const bool Here = IsMainThread() && !ExecutingExternalCommand() && RunsInProgress == 0 && !sessionEnding_;
    return RunStoredProfileByName(Name, Here);
  });
  // A run started only to run writes its settings once, when it ends; a
  // shell word that stores profiles writes at once, as the scheduler program
  // reloads them when told.
  if (SeparateRun && Silent) CollectSettingsWrites();
  // No window shows: the preparation's shared progress window is not made.
  InstallProgressWindow(false);
  ShowLocalizationErrors = false;
  bool Go = !CloseAppNow;
  ShowInProgress = true;
  if (Go) Go = OpenSessionStore();
  if (Go) {
    CheckStartupPassword();
    Go = ReadSessionSettings();
  }
  if (Go && RunListGiven) ShowRunListProfile();
  if (Go && !CommandLineRunMode()) CommunicationOK = ::StartSchedulerChannel();
  ShowInProgress = false;
  FormShowDone = true;
  if (Go && !CloseAppNow) {
    if (ShellActionPending) {
      RunPendingShellAction();
    } else if (RunListGiven && AutoStartPending) {
      do {
        runListNextQueued_ = false;
        RunNextFromRunList();
      } while (runListNextQueued_ && !CloseAppNow && !sessionEnding_);
    }
  }
  WaitForRunThreads();
  sessionEnding_ = true;
  EndSession();
  return ExitStatus;
}
