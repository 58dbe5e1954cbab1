// The shared logic of the main programs: their session without a window
// (TSyncMainSession: the command line, the settings store location, the
// program-wide settings, branding, the global remote account, the remote
// transfer log, the run list and the shell words) and the window base that
// adds the run's windows (TFSyncMainCommon, base of both main windows).
// Main thread only.
#pragma once

#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui/CopyingStatus.h"
#include "gui/NxForm.h"
#include "host/TarvProfile.h"
#include "host/notify/SyncEmail.h"
#include "platform/WideString.h"

class QFont;
class QPainter;
class QPalette;
class QRect;
class TElWideStrings;
class TForm1;
class TNxCustomINIFile;
class TdmScheduler;
struct TMonitorNotice;

// ---- Program-wide values ----------------------------------------------------

// "6 Beta 84": the version shown with the product name and in log headers.
extern const char* const VersionText;
inline constexpr int32_t BuildNumber = 84;
// The version the windows show: the branding's edVersion when set, else
// VersionText.
std::string DisplayVersionText();
void SetDisplayVersionText(const std::string& Text);

// Settings store state (Parts of the store location and password protection).
extern std::atomic<bool> ConfigReadOnly;   // the configuration must not be written
extern std::atomic<bool> UsingIniFile;     // a settings file is in use
extern std::atomic<bool> SettingsWritable; // the last test write worked
extern std::atomic<bool> ProtectEditing;   // a program password protects editing
extern std::atomic<bool> SettingsWriteBlocked;

// Switches of the command line that are program-wide.
struct TCommandLineFlags {
  bool UpdateRequested = false;   // "/UPDATE"
  bool CheckPasswordOnly = false; // "/CHECKPASSWORD"
  bool NoRegistryHandOver = false;// "/DUTP"
  bool ThreadRunner = false;      // "/T"
  bool LogSt = false, GuiTiming = false, LogSec = false, LogList = false;  // trace switches
  bool NoDemangle = false;        // "/NODEMANGLE"
  bool ChooseSubfolders = false;  // "/CHOOSESUBFOLDERS"
  std::string LeftOverride, RightOverride, MaskOverride, ExclOverride;  // "/LEFT=" ...
};
extern TCommandLineFlags CommandLineFlags;

// The global remote account and encryption phrase (empty at start).
extern WideString GlobalFTPUser, GlobalFTPPassword, GlobalSubdomain, GlobalEncryptionPhrase;

// Program-wide settings read by ReadGlobalSettings (one writer: the main
// thread, before other threads read them).
struct TGlobalProgramSettings {
  bool UseWindowsAPI = false;
  bool NeverSplitJobs = false;
  int32_t ThreadPriority = 3;
  bool IgnoreWeekdays = false;
  bool RemoteEditing = false;
  std::string RemoteEditingPassword;
  bool GlobalMasksDontCopy = false;
  bool ForceSeparateMonitors = false;
  bool FailIfRemoteListingFails = false;
  std::string RsyncPath = "rsync";  // empty setting: "rsync" found on PATH
  int64_t S3PartSize = 536870912;
  WideString TempPath;
  std::string DiffTool;
  WideString DatabasePath;
  std::string LogFolderPath;
  int32_t MemoryLimit = 157286400;
  bool DetailedLodestate = false, DetailedFileList = false, DetailedSecurity = false;
  bool LogTimestamps = false, LogShares = false;  // bit 4096 is the engine's LogSyntheticDetails
  bool DeleteNothingToDoLogs = false;
};
extern TGlobalProgramSettings GlobalProgramSettings;
inline constexpr bool WizardModeAvailable = true;

// ---- Branding values ---------------------------------------------------------

struct TBrandingValues {
  std::string WebSiteURL;
  std::string UpdateCheckURL;
  bool AbsoluteRemotePathsDisallowed = false;
  std::string BrandedServerURL;
  bool RemoteOnlyBranding = false;
  bool NoBrandedProtocols = false;
  bool SingleBrandedProtocol = false;
  bool SingleRemoteAccount = false;
  bool SingleEncryptionPhrase = false;
  // Profiles with a remote right side use encrypted ZIP packages: demanded
  // for every profile, or offered when one is saved.
  bool AllUseZipAndEncryption = false;
  bool OfferEncryptionInWizardMode = false;
  bool WizardAllowed = true;
  bool ShowCheckForUpdate = true;
  std::vector<std::string> DestinationNames, DestinationURLs;
  std::vector<std::string> AboutLines;  // the about box's lines below the product name
  // Shown after the product name and version in the main window's title
  // (three blanks between); "" for none.
  std::string AdditionalTitleBarText;
};
// The main window's title: the product name, Version when not empty, and
// the branding's addition, trimmed.
std::string MainWindowTitle(const std::string& Version);
extern TBrandingValues Branding;
// The update-check address with ".txt" replaced by "mac.txt" (letter case ignored).
// Vespertask's build: ApplyBrandingOnShow inserts the subdomain into each
// destination address: right after its first "://" (at its start without
// one), followed by "." unless the address ends there or goes on with ".".
std::string InsertSubdomain(const std::string& Url, const std::string& Subdomain);
std::string MacUpdateCheckURL(const std::string& Url);


// A fresh per-user settings file beside the usual one: "<name>.cfg", else
// "<name>1.cfg" … "<name>100.cfg", the first that does not exist (or, with
// AcceptWritable, exists and can be read and written); the hundredth when
// all are refused. Its path becomes the location selector; the file itself
// is neither made nor changed.
std::string ChooseNewUserSettingsFile(bool AcceptWritable);

// ---- The classes ---------------------------------------------------------------

// The main programs' work without a window: the command line, the settings
// store, the program-wide settings, the run list, the shell words, the runs
// and the exit status, as the host of the profiles it makes
// (tSyncMainFormBase of the host layer). A run that shows no window has only
// this object; the windows derive from it (TFSyncMainCommon) and fill the
// hooks with what they show. Main thread only.
class TSyncMainSession : public tSyncMainFormBase {
 public:
  TSyncMainSession();
  ~TSyncMainSession() override;
  TSyncMainSession(const TSyncMainSession&) = delete;
  TSyncMainSession& operator=(const TSyncMainSession&) = delete;

  // Virtual operations with their base behaviour.
  // Appends the configuration kept in the registry emulation as INI text
  // (a [Main] block, then one block per section of profile values) to Lines.
  virtual void MigrateRegistrySettings(std::vector<std::string>& Lines);
  virtual void DisableMainControls() {}
  virtual void EnableMainControls() {}
  virtual bool ShowSchedulerStep(const std::string&) { return true; }
  virtual bool ShowSchedulerState(const std::string&) { return true; }
  virtual bool ShowSchedulerException(const std::string&, const std::string&) { return true; }

  // Creation work: identity, branding, registry emulation, command line.
  void CommonFormCreate();
  // Destruction work (tolerates a second call).
  void CommonFormDestroy();
  // The show work shared with the scheduler program: store, branding, logs.
  void CommonFormShow();

  // ---- command line
  // Both programs' switches; Vespertask's build also takes "/P".
  void ProcessParams();
  void AddToRunList(const WideString& Name);
  // Resolves a relative "/INI=" path against Base (the current folder):
  // leading "./" removed, each leading "../" goes one folder up.
  static std::string ResolveIniPath(const std::string& Path, const std::string& Base);
  // The program's exit statuses besides 0.
  static constexpr int kExitBadCommandLine = 2;
  static constexpr int kExitRunFailed = 51;

  // ---- settings store location
  // The main program's build checks the store (CheckIfNeedToSwichINI) unless
  // NoCheck. Vespertask's build follows the selector and never moves,
  // copies or marks the settings read-only: "C" ("/INI="), "2" the per-user
  // file, "A" the all-users file (the per-user file, recorded as "2", when
  // that cannot be opened), another single character from "1" on the
  // all-users file, one below "1" registry mode (no store), a longer text
  // that file. A first start records "1" when a settings file lies beside
  // the executable, else "2". Store constructors' errors propagate.
  void OpenINIFile(bool NoCheck);
  void CheckIfNeedToSwichINI(bool Reserved, bool Retry);
  void CheckConfigWritable();
  // The start's check: CheckConfigWritable in the main program; Vespertask
  // only clears ConfigReadOnly (it saves run data whatever the main program
  // may edit).
  void CheckConfigWritableAtStart();
  // CopyConfigFile in the main program; nothing in Vespertask.
  void CopyProfilesToConfigFile(const WideString& OldFile, const WideString& NewFile);
  // Takes the names by value: either may be the file name of the store it frees.
  void CopyConfigFile(WideString OldFile, WideString NewFile);
  static std::string LocationIndexToSelector(int32_t Index);
  static int32_t SelectorToLocationIndex(const std::string& Text);
  // The location selector "Preferences" of the registry emulation.
  static std::string ReadLocationSelector();
  static void WriteLocationSelector(const std::string& Value);
  // The open store (owned by the window), or nullptr.
  TNxCustomINIFile* Store() const { return store_.get(); }
  std::string StoreFileName() const;
  int32_t LocationChoice = 0;  // the settings dialog's three-way location choice

  // ---- program-wide settings
  // Vespertask's build reads the same keys, and: the notification level
  // (ReadBalloonNotificationLevel), ProductName and MainEXEName in place of
  // the main window's start option, the digest check at the end, and not
  // SyntheticStatus.
  void ReadGlobalSettings(bool Initial);
  // BalloonNotificationLevel (default 3) into NotificationLevel, only when
  // the window has the three notification-level items (Vespertask's status
  // window has none, so nothing is read); nothing in the main program.
  void ReadBalloonNotificationLevel();
  virtual bool HasNotificationLevelItems() const { return false; }
  int32_t NotificationLevel = 3;
  void SetBufferSize(const std::string& Text);
  void SetMemorySize(const std::string& Text, bool Upgrade);
  int32_t ApplyCPUAffinity();

  // ---- branding
  void ApplyBr(TForm1* Form);
  void ApplyBrandingOnShow(TForm1* Form);
  void ApplySchedulerBrandingOnShow(TForm1* Form);

  // ---- export
  // The stored profiles Names as a settings file Target (a profile that
  // cannot be read is left out; WithoutPasswords: its secrets are cleared),
  // written whole through a private working file and a rename; the count
  // written. A file that cannot be made throws "Cannot write to file". The
  // program's store is in use again afterwards.
  int32_t ExportProfilesAsSettings(const std::vector<WideString>& Names, const std::string& Target,
                                   bool WithoutPasswords);

  // ---- global account and phrase
  void SaveGlobalFTPAccount();
  void SaveGlobalEncryptionPhrase();

  // ---- remote transfer log: "ftplog.txt" in the log folder, Vespertask's
  // "ftplog-scheduler.txt" (a name that cannot be created: "-1" to "-100").
  void OpenFTPLog();
  void CloseFTPLog();

  // ---- Vespertask's start (its status window fills the hooks)
  // Opens the scheduler's main pipe server; whether it went active.
  virtual bool StartSchedulerChannel() { return false; }
  // Called right after the command line is parsed; does nothing.
  virtual void AfterParamsHook() {}
  // Records that the coordination pipe is there (no pipe of its own is
  // needed: the main pipe server is the coordination).
  void CreateCoordinationPipe() { CoordinationPipeCreatedOK = true; }
  bool CoordinationPipeCreatedOK = false;
  // The scheduler's main pipe server went active (Vespertask); the main
  // program's connection to the scheduler.
  bool CommunicationOK = false;
  // Why CommonFormShow could not open the settings file ("" when it could).
  std::string SettingsOpenProblem;
  // "/P": runs handed over by the scheduler (Vespertask only).
  bool SeparateProcessMode = false;
  // "/RUN=" or "/RUNX=" named profiles to run.
  bool CommandLineRunMode() const { return RunListGiven; }

  // ---- shared state (CloseAppNow and LogFolder are the host window's)
  int64_t RunIdCounter = 0;
  bool SchedulerProgramEnabled = false;
  std::vector<std::string> StartupProfiles, ShutdownProfiles;
  std::string RegistryFilePath;
  std::string SettingsKeyPath;
  bool SkipSettingsSaveOnClose = false;
  bool FormShowDone = false;
  bool SettingsLoading = false;
  bool GlobalSettingsRead = false;  // ReadGlobalSettings has completed once

  // Command-line fields (ProcessParams).
  bool AutoStartPending = false, AutoStartScheduler = false, StartMinimized = false;
  WideString IniFileParam, PendingImportFile, LogPathParam, LogFileParam, ChangeProfileName;
  // "/CHANGE=<name>": the stored profile the window opens in the editor.
  WideString EditProfileParam;
  std::unique_ptr<TElWideStrings> RunList;
  bool RunListGiven = false;
  int32_t RunListIndex = 0;
  bool SeparateRun = false, ShutdownAfterRun = false, Unattended = false;  // "/S": the host's Silent
  bool NoPreviewParam = false, AutoSwitchConfig = false;
  bool NoTrayParam = false, ClearRegParam = false, LogFTPParam = false;
  bool IgnoreTimeWindowParam = false, AskPasswordsParam = false;
  bool InstallTimerParam = false, InstallSchedulerParam = false;
  bool GlobalValuesGiven = false;
  // "/TRUST=<host:port>=<fingerprint>" values, served when the store opens.
  std::vector<std::string> TrustParams;
  std::string ExportRightPathsFile, RtfParam;
  int64_t NextRunNumber = 0;
  bool ShellAdd = false, ShellRun = false, ShellDelete = false, ShellChange = false, ShellRename = false;
  bool ShellActionPending = false;

  // Program-wide settings held by the window (ReadGlobalSettings).
  std::string StartupOption;
  bool WizardMode = false;
  bool StartBackgroundJobsViaService = false;
  int32_t Logging = 3;
  int64_t BufSize = 1024;
  int64_t MemSizeBytes = 157286400;
  std::string BufSizeText, MemSizeText;  // what the settings dialog shows
  WideString GlobalExcludeMasks, NotToZipMasks, NotForPartialMasks;
  int64_t MinPartialSize = 524288;
  int32_t LogRealtimeStatusMinutes = -1, RealtimeKeepAliveSeconds = -1;
  int32_t MaxThreadsPerProcess = 20, SeparateProcesses = 3, ShutdownWaitSecs = 300;
  double SyntheticStatus = 0;

  // ---- profile list support (TarvMainFormCommon_listsupport.cpp)
  // The local folders the real-time monitors watch.
  std::vector<WideString> MonitoredPaths;
  // Main thread only (elsewhere nothing): with ForceSeparateMonitors the
  // list is emptied; otherwise a folder inside (or equal to) another entry
  // is removed, so that one watch covers a folder and all below it.
  void PruneMonitoredPaths();
  // The once-a-day question to test backups made with Synthetic Backup
  // (SyntheticUsed) or with Auto Resume and encryption; reminders the user
  // switched off (SyntheticStatus 1..3) are not asked. Yes reminds again in
  // a day, No never again ("SyntheticStatus" 3 of section Main).
  void ShowIntegrityReminder(bool SyntheticUsed, bool AutoResumeEncryptionUsed);
  // "LastAutoRestart" of section Main lies less than 20 seconds back (or
  // ahead); false when missing or not a number.
  bool IsRecentAutoRestart();
  // The grid row (1-based) of the profile running now, -1 for none.
  virtual int32_t RunningProfileRow() const { return -1; }
  // A real-time monitor's notice (posted to the main thread as a copy of
  // the monitor's values): logged, then applied to the window scheduler's
  // entry of the profile, if any.
  void HandleRealTimeNotification(int32_t State, const TMonitorNotice& Notice);
  virtual TdmScheduler* WindowScheduler() { return nullptr; }
  // EmailOptions and its decoded Email are the host window's (tSyncMainFormBase).
  std::string CurrentMultCollapsedList, CurrentMultChecks;
  int32_t CurrentMultTopIndex = 0;
  int32_t AutostartChoice = 0;  // item index of the scheduler-start choice

  // The process's e-mail module (FSyncEmail), made by CommonFormShow.
  std::unique_ptr<TFSyncEmail> EmailModule;
  int32_t CommandLineProfileCount() const override;

  // The GUI timing log of "/GUITIMING" (-1 when none).
  int GuiTimingFd = -1;

  // ---- The host window of the profiles (runs in this window's thread)
  bool ConfigIsReadOnly() const override { return ::ConfigReadOnly.load(); }
  void DisableQuit() override { ::DisableQuit(); }
  void EnableQuit() override { ::EnableQuit(); }
  // A profile object whose host is this window.
  virtual std::unique_ptr<tProfile> NewProfileObject() = 0;
  // The window's show handler is running.
  virtual bool FormShowRunning() const { return ShowInProgress; }
  // The shutdown question after runs ("Shutdown Computer When Done",
  // "/SHUTDOWN"): asked even while questions answer themselves, with a
  // countdown of ShutdownWaitSecs that takes Yes. Yes records
  // LastShutdownHandled, asks the system to power off (to end the user's
  // session when LogOffChoice is set) and ends the program. A request
  // while the question shows is dropped.
  void AskLogOffOrShutdown();
  bool ShutdownQuestionActive = false;
  bool LogOffChoice = false;
  // The question was confirmed: the program is ending (CloseAppNow).
  virtual void ShutdownConfirmed() { CloseAppNow = true; }
  // LastShutdownHandled := now, in the registry emulation.
  void WriteLastShutdownHandled();
  // Asks the login manager to power the computer off; false with the
  // reason when it refuses or cannot be reached.
  virtual bool RequestPowerOff(std::string& Reason);
  // Asks the login manager to end this user's session; the same answer.
  virtual bool RequestLogOff(std::string& Reason);
  // The main window's display is refreshed soon.
  virtual void RestartDisplayRefresh() {}

  // ---- The command line's profile list and shell actions
  // Replaces RunList by its expansion: an entry ending in "*" stands for
  // every stored profile whose name begins with the rest (letter case
  // counts); any other entry stays. Sorted, each name once.
  void ExpandRunList();
  // ADD, CHANGE, DELETE, RENAME and RUN with the settings of the command
  // line (argument 1 is the shell word). Returns the program's exit status:
  // 0; kExitBadCommandLine when the line cannot be carried out (an unknown
  // or refused setting or value, a missing profile or name: nothing is
  // stored); kExitRunFailed when the run of RUN failed. Every non-zero
  // status comes with a line on standard error.
  int RunShellAction();
  // The run number for the next run: NextRunNumber + 1, kept within a
  // signed 32-bit value (past 2147483647 it restarts at 536870913, in
  // Vespertask at 268435457). Vespertask's counter starts at 268435456, so
  // the run numbers of the two programs do not meet.
  static constexpr int64_t kSchedulerRunNumberStart = 268435456;
  int32_t TakeNextRunNumber();
  // The run of one profile in this window's thread: Run of the profile
  // unless a test installed RunSeam (same arguments as tSyncProfileRun::Run).
  std::function<bool(tProfile& Profile, bool Unattended, bool Scheduled, bool ShowPreview, bool Single,
                     int32_t RunId)>
      RunSeam;
  // Counts itself in RunsInProgress while the run lasts; a termination asked
  // for meanwhile (TerminateAfterRuns) sets CloseAppNow once the last run
  // has ended.
  bool CallRun(tProfile& Profile, bool Unattended, bool Scheduled, bool ShowPreview, bool Single, int32_t RunId);
  // Runs of CallRun in progress. A run lets events through, so the window
  // must not close under it.
  int32_t RunsInProgress = 0;
  // SIGTERM while profiles run: the runs are cancelled (they stop, write
  // their result and end as failed), and the program ends with
  // kExitRunFailed after them. True when a run was active; false when
  // nothing runs and the window may close at once.
  bool TerminateAfterRuns();
  bool TerminationPending = false;
  // SIGTERM came while a finished run showed its results: end afterwards.
  bool CloseAfterResults = false;
  // One line "CorvelleSynchronizer: <Text>" on standard error (a command
  // line's failure; shown with and without "/S").
  static void ReportOnStderr(const std::string& Text);
  // What a failed run of Profile tells on standard error: its stored result
  // ("the run failed" when there is none) and, where the result is only a
  // short word ("Access problem"), the run's error text that says why.
  static std::string FailedRunText(const tProfile& Profile);
  // A message box, unless "/S" was given; the program comes to the front first.
  void ShowUnlessSilent(const std::string& Message);
  // The message of a run's exception (unless "/S"): a volume-not-found
  // message as a plain message, others through the exception display.
  void ShowRunException(const std::exception& E);

  // ---- The main program's start, runs and end (SyncMainSession.cpp and the
  //      run files); the main window takes the same steps from its handlers.
  // True for a command line that needs no window: a silent run that ends the
  // program ("/RUNX=" with "/S", or "/U" without a display) or a shell word
  // (ADD, CHANGE, ...) without a run list.
  bool RunsHeadless() const;
  // RunsHeadless, and no question of the run is asked in a window (the
  // subfolder choice of "/CHOOSESUBFOLDERS" needs the editor).
  bool RunsWithoutWindow() const;
  // The start's steps up to the program-wide settings: the store, the
  // global values of the command line (stored, then the program ends), the
  // start password. False when the program is to end (CloseAppNow).
  bool OpenSessionStore();
  // The program-wide settings and the values of section "Main" the window
  // keeps (CurrentProfileName, the overview's state); false when the
  // program is to end.
  bool ReadSessionSettings();
  // The shell word of the command line: its exit status into ExitStatus,
  // the scheduler told of stored changes; then CloseProgram.
  void RunPendingShellAction();
  // The end: the settings of section "Main" and the collected writes, then
  // CommonFormDestroy. An exit status of a termination is set first.
  void EndSession();
  // Writes section "Main" (nothing while ConfigReadOnly or CloseAppNow).
  void SaveMainSettings();
  // The keys SaveMainSettings writes to "Main", in order, with their values.
  std::vector<std::pair<std::string, std::string>> MainSettingsToSave() const;
  // The value StartupOptionV4 gets at close: 5 x the start choice's item.
  std::string StartupOptionToSave() const;
  // Writes the scheduler-start choice into the settings at once.
  void StoreStartupOption();
  // Asks for the program password when starting is protected (only while
  // the show handler runs); a wrong or cancelled answer sets CloseAppNow.
  void CheckStartupPassword();
  // The program password in clear text while the program runs (never
  // logged); empty: no protection. ProtectEditing is program-wide.
  std::string ProgramPassword;
  bool ProtectStart = false;
  bool ShowInProgress = false;
  bool TimerCheckBT = false, TimerUpdateLists = false;
  bool ToolTipHints = true;
  std::string CurrentTabSheet = "0";
  int64_t OverviewSettings = 0;
  // The overview's collapsed groups, checked profiles and top row, kept
  // across rebuilds and in the main settings: "#" + caption + "#" for each
  // collapsed group, "#" + name + "#" for each checked profile, the index
  // (among the shown rows) of the top row, -1 none.
  std::string CollapsedGroups, CheckedProfiles;
  int32_t OverviewTopIndex = -1;
  // The exit status of the process when the program has decided one (2 for
  // a command line this program cannot carry out yet).
  int ExitStatus = 0;
  // The run list's first profile is looked for (steps 14 and 15 of the
  // show handler); none: the program ends with 51 when started only to run.
  void ShowRunListProfile();
  // The run list's next profile runs; then the next is queued, or the
  // program ends with the list's status.
  void RunNextFromRunList();
  // Runs the stored profile Name as the editor's profile runs, read from
  // the store (a program that shows no editor); false with
  // LastRunResultText "Profile not found." when none is stored under Name
  // (letter case counts).
  bool RunStoredProfile(const WideString& Name, bool RunFlag, bool PassFlag1, bool PassFlag2, bool& StopRequested,
                        bool QuietErrors);
  // Whether a profile is stored under Name (letter case counts).
  bool ProfileIsStored(const WideString& Name);
  // The run of a profile object and what follows it (results stored, messages).
  bool RunProfileObject(tProfile& Profile, bool RunFlag, bool VerifyOnly, bool PassFlag1, bool PassFlag2,
                        bool& StopRequested, bool QuietErrors, bool SummaryOnly);
  // "RUN PROFILE <name>" of a profile's commands outside the editor: Here
  // (the main thread, outside a command and a run) the stored profile runs
  // at once and the result is that run's; otherwise it starts on a run
  // thread of its own (from the main thread) and the result is true.
  bool RunStoredProfileByName(const WideString& Name, bool Here);
  // Call runs on the main thread later, unless the session has gone by then.
  virtual void PostToSession(std::function<void()> Call) = 0;
  // A run of the command line's run list failed (any of them, not only the
  // last: a list whose first run failed does not end with status 0).
  bool CommandLineRunFailed = false;
  // The result text of the last run (the run's stored result), or why it did
  // not run; a failed command-line run reports it on standard error.
  std::string LastRunResultText;
  // FailedRunText of the last run, or LastRunResultText when it did not run.
  std::string LastRunFailureText;
  // The last run's refused server: its fingerprint and the one command line
  // that trusts it (the profile's TrustAdvice); "" when it refused none.
  std::string LastRunTrustAdvice;
  // A program-wide mark: the current run comes from the command line.
  bool CommandLineRunActive = false;
  // The run and database fields of the edited profile are cleared (a copy).
  bool EditedRunInfoCleared = false;

  // ---- What a window adds to the start, the runs and the end (nothing, or
  //      the stored state, without one)
  virtual void ArmDisplayTimer(int /*Ms*/) {}
  virtual void StopDisplayTimer() {}
  virtual void SetActivityText(const WideString& /*Text*/) {}
  virtual bool IsProfileRunBySchedulerProgram(const WideString& /*Name*/) { return false; }
  virtual void ShowSummaryWindow(const std::vector<WideString>& /*Lines*/) {}
  virtual void ShowRunInEditor(tProfile& /*Profile*/) {}
  // The "Skip Empty Previews" choice (bit 2 of OverviewSettings).
  virtual bool SkipEmptyPreviewChosen() const { return (OverviewSettings & 2) != 0; }
  virtual void ApplyOverviewSettings() {}
  virtual int64_t OverviewSettingsToSave() const { return OverviewSettings; }
  // The overview has rows (its state is then recorded and saved).
  virtual bool OverviewHasRows() const { return false; }
  virtual void SaveOverviewState() {}
  // The page shown, as "CurrentTabSheet" of the registry emulation keeps it.
  virtual std::string ShownPageToMigrate() const { return CurrentTabSheet; }
  // The run list's profile Name is there (the window loads it into its
  // editor unless it runs from the store).
  virtual bool RunListProfileFound(const WideString& Name) { return ProfileIsStored(Name); }
  // Runs the run list's profile Name; false when it failed.
  virtual bool RunCommandLineProfile(const WideString& Name, bool& Cancelled);
  // The run list's next profile Next is made ready, and its run queued.
  virtual void QueueRunListProfile(const WideString& /*Next*/) { runListNextQueued_ = true; }
  // The program ends (the window closes).
  virtual void CloseProgram() { sessionEnding_ = true; }

 protected:
  bool runListNextQueued_ = false;
  bool sessionEnding_ = false;

 public:

  // ---- What a window adds (nothing without one)
  // The window comes to the front before a message of the run.
  virtual void ComeToFront() {}
  // A termination while a finished run shows its results: the results
  // window closes and the program ends after it (true), else false.
  virtual bool CloseResultsForTermination() { return false; }
  // The branding's product name and icon on the window.
  virtual void ShowBrandedLook(TForm1* /*Form*/, const std::string& /*Product*/) {}

 protected:
  // Reads StartupOptionV4 and the other start-up keys (ReadGlobalSettings step 4).
  void ReadStartupOption(bool Initial);
  // Vespertask's builds of the location and of the settings' start option.
  void OpenSchedulerINIFile();
  void ReadSchedulerProductKeys();
  void RepairGlobalMasks();
  // The login item of the scheduler program (the windowless routines).
  virtual void SetSchedulerLoginItem(bool On);

  std::unique_ptr<TNxCustomINIFile> store_;
  bool destroyed_ = false;
};

// The window base of the main programs: a Qt main window that is the
// session of its program, with the windows a run shows. The session is a
// virtual base: Vespertask's status window is also its scheduler session.
class TFSyncMainCommon : public TNxMainWindow, public virtual TSyncMainSession {
  Q_OBJECT
 public:
  explicit TFSyncMainCommon(QWidget* Parent = nullptr);
  ~TFSyncMainCommon() override;

  // Vespertask's export of one stored profile into the settings file
  // FileName (OptionA and OptionB have no effect): the profile's keys as
  // the store holds them, with ProductName and MainEXEName of section Main.
  // A profile that cannot be read writes nothing and gives 0; else 1. The
  // program's store is in use again afterwards, also after an exception
  // (creating or writing the file), which reaches the caller.
  // With FileName empty: the "Export Profiles" dialog chooses INI, CSV or
  // XML, AskSaveFileName the file, and the checked (or, with SelectedOnly,
  // the selected) profiles of ExportProfileNames are written; with
  // ShowResult the count is shown. Passwords are written empty in every
  // format. The file is written under a temporary name and renamed; a write
  // error shows "Cannot write to file <name>", leaves no file and gives 0.
  // Cancel gives 0.
  int32_t ExportProfiles(bool SelectedOnly, const WideString& ProfileName, bool ShowResult,
                         const std::string& FileName);
  // The names of the checked (or selected) profiles in list order, groups
  // left out. None here; the main window lists its overview's.
  virtual std::vector<WideString> ExportProfileNames(bool /*SelectedOnly*/) { return {}; }
  // The save dialog of the export: the chosen file, "" when cancelled.
  virtual std::string AskSaveFileName(const std::string& DefaultExt, const std::string& Filter,
                                      const std::string& Title);
  // The open dialog of the import: the chosen file, "" when cancelled.
  virtual std::string AskOpenFileName(const std::string& Filter, const std::string& Title);

  // Paints cell (Col, Row) of the scheduler grid (row 0 the heading) with
  // its stored text: the running profile's row blue with white text, a
  // "[b]" text underlined (blue elsewhere) without its mark, a text with
  // CR LF on two lines (the rest after the first break on the second).
  void DrawProfileCell(QPainter& Painter, const QWidget& Grid, int32_t Col, int32_t Row, const QRect& Rect,
                       const std::string& Text);
  // The painting itself; Running: the row is the profile running now.
  static void PaintProfileCell(QPainter& Painter, const QFont& GridFont, const QPalette& Colors, const QRect& Rect,
                               const std::string& Text, bool Fixed, bool Running);

  bool IsVisible() const override { return isVisible(); }
  // The run's windows (TarvMainFormCommon_windows.cpp); none with "/S".
  std::unique_ptr<TCopyingStatusView> CreateCopyingStatusView() override;
  TCopyingResultView* GetCopyingResultForm() override;
  TCopyingResultView* ExistingCopyingResultForm() override;
  void CloseResultsWindow() override;
  bool RunningAsRoot() const override;
  // "Run as root user...": asks first; already root, or No: nothing, false.
  // Yes restarts the program through pkexec (a message says so when pkexec
  // is missing or cannot start, false) and closes this one (CloseNow) or
  // lets the next timer tick close it; true when the restart started.
  bool RestartAsRoot(bool Forced = false, bool CloseNow = false);
  // The program and the window that waits for the user come to the front
  // (nothing while the window's show handler runs); RestartDisplay
  // refreshes the main window's display soon after.
  void BringProgramToFront() override;
  void BringProgramToFront(bool RestartDisplay);
  // A hidden progress window of a copy phase shows again, minimised run
  // windows are restored.
  void RestoreRunWindows();
  // The preview first, then the first window of those that wait for the
  // user (a modal dialog, the choice and input dialogs, the shared
  // progress window, the log-on dialog, the progress window) that is
  // visible and enabled, ends in front.
  void BringVisibleWindowsToFront();
  int32_t AskTwoChoices(const WideString& Caption, const std::vector<WideString>& Lines, const WideString& First,
                        const WideString& Second) override;
  // The list-building progress window (TFListProgress in the place of the
  // shared progress window), shown; none with "/S".
  std::unique_ptr<TListProgressView> CreateListProgressView(tSyncProfileRun& Run) override;
  // The preview window of an attended run, hidden; none with "/S".
  std::unique_ptr<TPreviewView> CreatePreviewView() override;
  // The conflict prompt (TFConflictPrompt), modal; the list progress window
  // goes first and this window's visibility is the same afterwards.
  bool AskConflictDirection(const std::vector<WideString>& Paths, bool& CopyToRight, bool& CopyToLeft) override;
  // The program's one results window (created on first use).
  std::unique_ptr<TFCopyingResult> CopyingResult;
  // The progress window of the run in progress (owned by its profile).
  QPointer<QWidget> CurrentProgressWindow;

  // The window closes.
  void CloseProgram() override { close(); }
  // Queued to this window: dropped when the window has gone.
  void PostToSession(std::function<void()> Call) override;
  void ComeToFront() override;
  bool CloseResultsForTermination() override;
  void ShowBrandedLook(TForm1* Form, const std::string& Product) override;
};

// The main program's executable as the settings name it (MainEXEName, read
// by Vespertask's ReadGlobalSettings when it names an existing file); empty
// at start. Main thread only.
extern std::string MainExecutableName;

// Key of section "Main" through the settings reader and writer. WriteMain
// writes nothing while ConfigReadOnly (repairs and defaults of a read-only
// configuration stay in memory).
// A switch of the program itself ("/INI=", "/S", "/LOGPATH=", …), which the
// shell words do not take for a profile setting. Letter case is ignored.
bool IsProgramSwitch(const std::string& Param);
// Where the command line's shell word (ADD, CHANGE, DELETE, RENAME, RUN)
// stands: the first parameter that is no program switch (IsProgramSwitch,
// or a run's "/LEFT=" or "/RIGHT="), when it is a shell word; Params.size()
// when there is none. Both programs and every check use this one answer.
size_t CommandLineShellWordIndex(const std::vector<std::string>& Params);

std::string ReadMain(const std::string& Key);
void WriteMain(const std::string& Key, const std::string& Value);
// A text reads as yes when its first character is one of "1JYjy".
bool ReadsAsYes(const std::string& Text);
