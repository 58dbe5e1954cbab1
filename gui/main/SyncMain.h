// TFSyncMain: the main program's main window, its life from creation to
// close (create, show, activation, the display timer, close), taking the
// session's steps (TSyncMainSession) from its handlers. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Basics.h"
#include "foundation/NxGlobal.h"
#include "gui/main/TarvMainFormCommon.h"

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QStackedWidget;
class QCheckBox;
class QRadioButton;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QMenu;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;
class TProfileOverview;

// One rebuild of the profile lists, carried through the enumeration of the
// stored profiles (UpdateProfileList to LoadOptions).
struct TProfileCallbackParams {
  WideString SelectName;   // the profile to select after the rebuild
  bool UpdateGrid = false; // rebuild the scheduler grid
  bool UpdateTree = false; // rebuild the overview
  TDateTime RefTime = 0;   // due tests and next runs are computed against it
  QTreeWidget* ExtraTree = nullptr;
  int32_t GridRow = 1;
  std::string LastGroup;   // group caption of the previous profile row
  QTreeWidgetItem* LastGroupNode = nullptr;
  // What the loaded profiles ask of the integrity reminder.
  bool SyntheticUsed = false, AutoResumeEncryptionUsed = false;
};

class TFJob;
class TFProgressForm;
class THTTPSend;
class TFImportProfiles;
class TSchedulerGrid;
class TTarvScheduler;
class TdmMultiCom;
struct TSchedulerPipeRecord;
class ISchedulerChannelHost;
class TQuickSetupPage;
class TFExactMirror;
class TFLodestate;
class TFMorePaths;

// Two passwords are equal; the time taken does not depend on where they differ.
bool PasswordsEqual(const std::string& A, const std::string& B);

// The program's documentation site (a setting of the build); a branding
// names its own.
inline constexpr const char* kProgramWebSite = "https://corvelle.example";
// An address the update check may fetch: https://, or http:// to this
// computer only (127.0.0.1, ::1).
bool UpdateAddressAllowed(const std::string& URL);

class TFSyncMain;

// The main program's menu commands ("abou", "ahlp", "pref", "WebS", "CkUp",
// "HlpB") to the main window's handlers. True only for "abou" and "pref";
// false, nothing done, without a main window or while it closes, and for a
// code it does not know. Main thread.
bool HandleAppMenuCommand(uint32_t Code);
// The same for the window W (nullptr: nothing).
bool HandleAppMenuCommandFor(TFSyncMain* W, uint32_t Code);

// The close action of the close handler ("free").
inline constexpr int32_t caFree = 2;
// The overview's picture of a disabled profile (column 0 of its row).
inline constexpr int32_t kDisabledIcon = 8;

class TFSyncMain : public TFSyncMainCommon {
  Q_OBJECT
 public:
  explicit TFSyncMain(QWidget* Parent = nullptr);
  ~TFSyncMain() override;


  // The handlers of the window's life.
  void FormCreate();
  void FormShow();
  void FormClose(int32_t Action);
  void DisplayTimerTimer();
  void AutostartTimerTimer();


  bool FormCloseDone() const { return formCloseDone_; }
  // Set when the window begins to close: menu commands do nothing then.
  bool Closing() const { return closing_ || formCloseDone_ || FSyncMainClosing.load(); }

  // ---- Menu commands (reached through HandleAppMenuCommand)
  void About1Click();
  void acProgramOptionsExecute();
  // Opens the installed help (HelpBookFile) with the default application.
  void acHelpExecute();
  // Opens the help page at the anchor of topic Topic (10 introduction, 100
  // editing profiles, 500 the overview, 1000 the scheduler, 1500 the
  // program settings).
  void OpenHelpPage(int32_t Topic);
  // Opens the program's web site (the branding's, else the program's own).
  void VisitWebsite1Click();
  void acCheckForUpdateExecute();
  // ---- the update check (SyncMain_update.cpp)
  // Fetches the update information and, for a newer version, asks (not
  // when Unattended) and downloads it.
  void CheckForUpdate(bool Unattended);
  // Downloads URL into a fresh private folder of the cache folder under
  // FileName (a plain name only), verifies its signature and opens it
  // (Unattended: after a question); an unverified file is deleted.
  void DownloadAndRunUpdate(const std::string& URL, const std::string& FileName, bool Unattended);
  // The transfer's read counts move the bar; a cancel stops the transfer.
  void UpdateDownloadProgress(int Reason, const std::string& Value, TFProgressForm* Progress, THTTPSend* Running);
  // The address of the update information.
  std::string UpdateAddress();
  // The Ed25519 public keys an update's signature may come from.
  virtual std::vector<std::vector<uint8_t>> UpdateSigningKeys();
  // Opens the verified update with its default application.
  virtual bool OpenUpdateFile(const std::string& File);
  int64_t DownloadedBytes = 0;
  // The display timer's step: once the Help menu is there, appends a
  // separator, "Visit Web Site", "Check For Update" and "Show Help in
  // Browser" (HelpMenuFinished becomes 10). False while there is no Help
  // menu yet (HelpMenuFinished counts the tries, up to 9).
  bool AddHelpMenuItems();
  // Takes the show handler's steps without showing (or painting) the window;
  // the timers between the steps fire at once, and the program's loop ends
  // when the window closes.
  void StartHeadless();
  void RestartDisplayRefresh() override { ArmDisplayTimer(100); }
  int32_t HelpMenuFinished = 0;
  // CurrentProfileName is the host window's (a wide text).

  // ---- Running profiles: the command line's runs, the overview's run
  //      commands and the run of the profile in the editor (SyncMain_run*.cpp)
  std::unique_ptr<tProfile> NewProfileObject() override;
  // Runs the checked (CheckedRows) or selected rows of clbMultiple, one
  // after the other in this window's thread; attended unless ForceUnattended
  // or "Run All Unattended" with CheckedRows, unattended unless
  // ForceAttended. Background: each on a run thread of its own
  // (RunProfilesInBackground).
  void RunProfilesWithFlags(bool CheckedRows, bool ForceAttended, bool ForceUnattended, bool Background,
                            int32_t IntegrityTestScope = 0, int32_t IntegrityTestAction = 0);
  // Starts each chosen profile unattended on a run thread of its own; a
  // profile that runs already is refused with a message ("<name> is already
  // running."). The row shows it running until the background timer (every
  // second) finds its run ended and shows its stored result.
  void RunProfilesInBackground(bool CheckedRows);
  void BackgroundTimerTimer();
  QTimer* BackgroundTimer() const { return backgroundTimer_; }
  // The overview's profile row of Name (nullptr when none); selects nothing.
  QTreeWidgetItem* ProfileRowNamed(const WideString& Name) const;
  // Runs the profile shown in the editor without saving it first; true when
  // the run had no problems. StopRequested: the profile's stop request.
  bool RunEditedProfile(bool RunFlag, bool VerifyOnly, bool PassFlag1, bool PassFlag2, bool& StopRequested,
                        bool QuietErrors, bool SummaryOnly);
  // Loads the stored profile Name (empty: the selected one) into the editor;
  // CurrentProfileName becomes the editor's profile name afterwards.
  void LoadProfileIntoEditor(const WideString& Name);
  // "RUN PROFILE <name>" of a profile's commands (installed as the command
  // runner's handler while the window exists). On the main thread, outside a
  // profile's command and a run of the window, the profile runs here as the
  // edited one does (the window's profile is put back afterwards) and the
  // result is that run's; otherwise it starts on a run thread of its own and
  // the result is true (the window does not close before that thread ends).
  bool RunProfileByNameHook(const WideString& Name);
  // Opens the editor with the stored profile Name (a double click on its
  // row); OK stores what the editor holds, Cancel changes nothing. True
  // when the profile was stored.
  bool EditProfile(const WideString& Name);
  // Opens the quick-setup page with the stored profile Name (a new profile
  // when Name is empty); OK stores what the page holds under the page's
  // profile name, Cancel changes nothing. True when a profile was stored.
  bool QuickSetupProfile(const WideString& Name);
  // The read-only text window "Profile Configuration Summary" of the stored
  // profile Name (nothing with "/S" or without such a profile).
  void ShowConfigurationSummary(const WideString& Name);
  // Shows Lines in that window and returns when the user closed it.
  void ShowSummaryWindow(const std::vector<WideString>& Lines) override;
  // The modal text window "Verification Results" with Lines (nothing with "/S").
  void ShowVerificationReport(const std::vector<std::string>& Lines) override;
  // The overview's selected profile row's name, else CurrentProfileName.
  WideString GetSelectedProfileName();
  // The activity line of the window ("Running Profile <name>"; empty clears it).
  void SetActivityText(const WideString& Text) override;
  // The profile editor, one for the program's whole run (made when first
  // needed, so that a start-up that only runs or answers does not pay for
  // its 28 pages).
  // The program's one intermediate-location dialog.
  TFMorePaths& MorePaths() { return *morePaths_; }
  TFJob& FJob() {
    if (!fJob_) WireEditor();
    return *fJob_;
  }

  // ---- editing, saving and scheduling profiles (SyncMain_editing.cpp)
  // Saves the profile in the editor under Name; with CheckRename a changed
  // name asks whether to keep the old profile (Yes: a copy without run and
  // database fields; No: a rename, the old keys deleted after the new ones
  // are written). True when written.
  bool SaveSettingsAs(const WideString& Name, bool CheckRename, bool WizardMode);
  // Asks for a new name and saves under it (AsCopy: the run and database
  // fields cleared first); true when saved.
  bool SaveProfileUnderNewName(bool AsCopy);
  // The subfolder and file selection of the profile in the editor
  // (TFAdvSelectItems): 1 when a selection was taken into the editor's
  // SubfolderSelections, 2 when cancelled, when a base path is empty
  // ("Please select left and right base paths first.") or on an error.
  // With RunAtOnce the dialog is prepared but not shown.
  int32_t ChooseSubfolders(bool RunAtOnce = false);
  // After a save: with e-mail notification on and no recipient set, asks
  // whether to be notified (Yes opens the e-mail settings, No turns
  // notification off and stores that).
  void AskEmailNotification();
  // The selected overview row's profile into the editor; false without one.
  bool LoadSelectedProfile();
  // Puts the editor into the state of a new profile.
  void ResetEditorForNewProfile(bool ClearAll);
  // The commands: "New Profile...", "Edit Profile...", "Duplicate...",
  // "Schedule Checked Profiles Only", "Password Protection...", "Enable Editing...".
  void NewProfileClick();
  void btEditClick();
  void mnDuplicateClick();
  // The restore wizard for the selected profile row (none for a group row or
  // no selection); the list is rebuilt afterwards, also after an exception.
  void btRestoreWizardClick();
  // The program-wide encryption phrase (the compression and encryption
  // dialog without a profile).
  void mnEditEncryptionClick();
  // The overview's profiles to export, groups left out.
  std::vector<WideString> ExportProfileNames(bool SelectedOnly) override;
  void btScheduleClick();
  void acPasswordExecute();
  void acEnableEditingExecute();
  // The editing commands enabled unless ConfigReadOnly.
  void UpdateEditingControls();

  // ---- the Prefs page of the settings dialog (SyncMain_prefs.cpp)
  // Switches the settings store to the dialog's location choice: 0 the
  // all-users file, 1 the per-user file, 2 a file the user names (a new
  // one may be named). Saves and flushes the current settings first, then
  // reopens the store there and reads the program settings, the e-mail
  // settings and the profile list again and tells the scheduler program.
  // Ignored while SuppressControlEvents, while the window is hidden and
  // within one second of the last switch.
  void rgPrefsLocationClick();
  // "Export All Settings...": a copy of the current settings file under a
  // name the user chooses (same extension).
  void btSavePrefsClick();
  // "Merge Settings From...": the keys of the program's sections in a
  // chosen settings file replace those of the current one; the program then
  // asks to be restarted and closes without saving its own settings. True
  // when the merge was done.
  bool btLoadPrefsClick();
  TDateTime LastPrefsSwitch = 0;
  // The file dialogs of these commands: Title, filter ("Config Files
  // (*.cfg)"), start folder; Save true for a name that need not exist. An
  // empty answer is a cancel. Tests replace it.
  static std::function<std::string(const std::string& Title, const std::string& Filter, const std::string& Folder,
                                   bool Save)>
      ChooseConfigFile;
  // What the editor gave back right after it showed the stored profile of
  // that name (null for a new one): a save that gives back the same settings
  // writes nothing, so the stored bytes stay as they were.
  std::unique_ptr<tProfile> EditorBaseline;
  bool WizardModeActive = false;
  bool MassEditRunning = false;
  // The Cancel command ("acCancel"): the copying-status window's Cancel
  // when only that window shows, else the progress window's Cancel or Skip
  // as offered; nothing when neither shows. Registered as the progress
  // window's cancel action, which is enabled while that window offers one.
  QAction* acCancel = nullptr;
  void CancelCommand();
  // The quick-setup page (made on first use).
  TQuickSetupPage& QuickSetup();
  // The mode dialogs the editor and the quick-setup page work with: Exact
  // Mirror and Lodestate (made on first use, kept with the window).
  TFExactMirror& FExactMirror();
  TFLodestate& FLodestate();

  // The overview's rows as the run commands read them. The overview creates
  // clbMultiple and fills ProfileNames; a profile row carries the index of
  // its name in ProfileNames as the integer data of column 0 (Qt::UserRole),
  // shows a check box, and has no child rows; any other row is no profile.
  QTreeWidget* clbMultiple = nullptr;
  std::vector<WideString> ProfileNames;
  QTreeWidgetItem* EditedProfileItem = nullptr;
  // The row's Tag (-1 for a row without one).
  static int32_t RowTag(const QTreeWidgetItem* Row);
  // Shows icon Index of the overview's image list on Row (also kept as the
  // row's data Qt::UserRole + 1 of column 0, so that it can be read back).
  static void SetRowIcon(QTreeWidgetItem* Row, int32_t Index);
  static int32_t RowIcon(const QTreeWidgetItem* Row);
  // The overview row of profile Name (nullptr when none); selects it.
  QTreeWidgetItem* SelectProfileRow(const WideString& Name);
  bool MultipleProfilesRun = false;
  // The menu "Running Options" (check marks; their state is OverviewSettings).
  QMenu* mnRunningOptions = nullptr;
  QAction *cbSimultaneously = nullptr, *cbRunNowUnattended = nullptr, *cbShutDown = nullptr,
          *mnAutoUncheck = nullptr, *cbSkipEmpty = nullptr, *cbSkipResults = nullptr, *cbSkipFatal = nullptr;
  // OverviewSettings into the check marks, and back.
  void ApplyOverviewSettings() override;
  int64_t OverviewSettingsFromMenu() const;

  QTimer* DisplayTimer() const { return displayTimer_; }
  QTimer* AutostartTimer() const { return autostartTimer_; }
  QMenu* EditMenu() const { return editMenu_; }

  // ---- profile overview (clbMultiple) and its run commands (SyncMain_overview*.cpp)
  // Rebuilds the lists of the profiles in one pass over the stored profiles.
  // Main thread only: elsewhere throws "UpdateProfileList must be called in
  // main thread" and changes nothing.
  void UpdateProfileList(const WideString& SelectName, bool UpdateGrid, bool UpdateTree, TDateTime RefTime,
                         bool StopOnStoreError, QTreeWidget* ExtraTree, bool MayStartChannels);
  // The per-profile step of the rebuild (EnumProfiles' callback; Params is
  // the rebuild's TProfileCallbackParams); option strings of 1000
  // characters or fewer are skipped.
  void LoadOptions(const WideString& Name, const std::string& OptionString, void* Params) override;
  // Dissolves groups of one profile; in the overview ungrouped rows come first.
  void FlattenSingleProfileGroups(QTreeWidget* Tree, bool IsOverview);
  // Fills a profile row and its detail row (the next sibling) from the option string.
  void ShowProfileRowStatus(QTreeWidgetItem* Row, const WideString& Name, const std::string& OptionString,
                            bool FromOptionString);
  // Refreshes EditedProfileItem from the option string written last.
  void RefreshEditedProfileRow();
  void SizeProfileListColumns();
  // Position (display order) of the first profile row named Name; -1 for an
  // empty list, the number of rows walked when none matches.
  int32_t IndexOfProfileRow(const WideString& Name) const;
  void btNowAllClick();   // "Check All"
  void btNowNoneClick();  // "Remove Checkmarks"
  // Records the three from the tree (the top row only when it has rows).
  void SaveOverviewState() override;
  // Collapses the recorded groups and checks exactly the recorded profiles
  // of the rebuilt tree, then UpdateGroupCheckStates.
  void RestoreOverviewState();
  // A group row: unchecked with none of its profiles checked, checked with
  // all, partly checked otherwise.
  void UpdateGroupCheckStates();
  // Scrolls OverviewTopIndex to the top when it is a row of the tree.
  void RestoreOverviewTopIndex();
  // Selection rules: a focused group row hands the focus to its first
  // profile, a detail row to its profile row; the focused profile becomes
  // the current profile.
  void clbMultipleAfterSelectionChange();
  // Rebuilds the lists of the visible page (the deferred list refresh).
  void UpdateListsAfterPageControl1Change();
  TProfileOverview* ProfileOverview() const { return clbMultiple_; }
  // Every row (all levels, display order) that is checked (CheckedRows) or
  // selected; group rows count too.
  std::vector<QTreeWidgetItem*> ChosenOverviewRows(bool CheckedRows) const;
  // A row without children that shows a check box and whose Tag is below the
  // count of ProfileNames.
  bool IsProfileRow(const QTreeWidgetItem* Row) const;
  // ProfileNames[Tag] of a profile row; empty for any other row.
  WideString ProfileNameOfRow(const QTreeWidgetItem* Row) const;
  bool ListUpdating = false, TreeNotRebuilt = false;

  // ---- window housekeeping (SyncMain_housekeeping.cpp)
  // CanClose false while a profile runs in this window's thread (its
  // progress lets events through: closing would free the window under it).
  void FormCloseQuery(bool& CanClose);
  void FormResize();
  void DisableMainControls() override;
  void EnableMainControls() override;
  // Called while the message channels wait for a peer.
  void ProcessMessagesWhileWaiting();
  bool SuppressControlEvents = false;
  int32_t PendingPrefsLocation = 0;
  // A run command of the overview is running in this window's thread.
  bool ProfileRunningInWindow() const { return runsInWindow_ > 0; }

  // ---- the "Scheduler" page and the window's scheduler (SyncMain_scheduler.cpp)
  // The window's scheduler object (made with the window, kept till it goes).
  std::unique_ptr<TTarvScheduler> Scheduler;
  QTabWidget* PageControl1 = nullptr;
  QWidget* tsScheduler = nullptr;
  QWidget* tsMultiple() const { return tsMultiple_; }
  TSchedulerGrid* grdProfilesUTF8 = nullptr;
  QLabel *lbStatus = nullptr, *lbProgressInfo = nullptr, *lbProgressNumbers = nullptr,
         *lbSchedProgressText = nullptr;
  QPushButton *btScheduler = nullptr, *btCancelProfile = nullptr, *btEasyTimer = nullptr;
  QComboBox* cbScheduler = nullptr;
  QGroupBox* gbSchedProfiles = nullptr;
  QProgressBar* pbProfile = nullptr;
  QMenu* mnScheduler = nullptr;
  QAction *acStartScheduler = nullptr, *acStopScheduler = nullptr, *acStopForToday = nullptr,
          *acStopProfile = nullptr, *cbSeparateProcess = nullptr;
  std::string StatusPrefix;
  bool ConnectedToScheduler = false, ExternalSchedulerAvailable = false, SchedulerGridNeedsRebuild = false;
  // The user picked an item of cbScheduler in this session; until then a
  // running scheduler program is shown in place of the window's own.
  bool SchedulerChosenByUser = false;
  TDateTime SchedulerStatusTime = 0, LastSchedulerWarning = 0, LastPageChange = 0;
  // The scheduler program's status record being shown (nullptr: none).
  const TSchedulerPipeRecord* SchedulerRecord = nullptr;
  // cbScheduler: 0 (or none) the scheduler program, 1 this window's own.
  bool IsSchedulerProgramSelected() const;
  bool IsInternalSchedulerSelected() const;
  bool SchedulerPageShown() const;
  // The scheduler program's status record shown as the pipe reports it.
  void ShowSchedulerRecord(const TSchedulerPipeRecord& Record);
  // The profile the scheduler program last reported as running ("" none),
  // and whether a status record came at all.
  std::string SchedulerProgramRunning;
  bool SchedulerRecordReceived = false;
  // The scheduler grid's row of the running profile: the window's own
  // scheduler's internal run with "Foreground Scheduler" chosen, else the
  // scheduler program's (SyncMain_listsupport.cpp).
  int32_t RunningProfileRow() const override;
  TdmScheduler* WindowScheduler() override;
  // Makes Page the active page; false when the page change was refused.
  bool ShowPage(QWidget* Page);
  // The page-change guard: leaving the scheduler page while the window's
  // scheduler runs is refused (with a warning at most every 5 s).
  void XPageControl1Changing(bool& AllowChange);
  void PageControl1Change();
  void btSchedulerClick();
  // Some listed scheduled profile may overwrite newer files or delete files
  // unattended (set by each rebuild of the scheduler grid).
  bool RiskyUnattendedFound = false;
  // "Turn Auto-Start On When Needed" becomes "Auto-Start With Login ON" and
  // the scheduler program's login item is made; other choices stay.
  void TurnOnSchedulerAutostart();
  void StartSchedulerExecute();
  void acStopSchedulerExecute();
  void acStopForTodayExecute();
  void acStopProfileExecute();
  // The separate-processes switch (the menu item "Start Profiles In Parallel").
  void cbSeparateProcessClick();
  // A click on a grid cell: "Cancel" in column 4 stops that row's run.
  void grdProfilesUTF8SelectCell(int32_t Col, int32_t Row);
  // The enabled state of the scheduler actions from the scheduler's state.
  void UpdateSchedulerActions();
  // The overview's group speed-limit commands (menu entries mnGroupSpeedLimit
  // and mnIgnoreGlobalLimit): the group is the first token of the selected
  // profile's name; a one-word name has no group and nothing happens.
  void mnGroupSpeedLimitClick();

  // ---- managing profiles from the overview (SyncMain_manage.cpp)
  // The commands "Rename Profile...", "Delete Profile...", "Replace Paths in
  // Profiles...", "Test Backup Integrity..." and "Exit".
  void BuildManageCommands(QMenu* File);
  // "Show Log Folder...", "Run as root user...", the Window menu, the
  // overview's "Open Folder" entries and the scheduler menu's login item
  // (SyncMain_windowcmds.cpp).
  void BuildWindowCommands(QMenu* File);
  // Creates the log folder and opens it in the file manager; says why when
  // it cannot.
  void acShowLogFolderExecute();
  // Opens the selected profile's local base folders (Left, Right) in the file
  // manager; remote sides are left out.
  void OpenProfileFolders(bool Left, bool Right);
  // The scheduler menu's login item: checked makes the scheduler program a
  // login item (the settings' start-up choice 1), unchecked while it is
  // one removes it (choice 0).
  void cbAutostart2Click();
  QAction* mnRunningAsRoot = nullptr;
  QAction* cbAutostart2 = nullptr;
  QAction* OwnAction(const char* Name) const;
  // Renames the selected profile: asks the new name, stores the profile
  // under it, reads it back and only then deletes the old keys; Cancel, a
  // name in use or a failure leaves the old name as it was.
  void btRenameClick();
  // Deletes the selected profiles (several: one choice, then a progress
  // window with Cancel, "<n> Profiles deleted"); one: asks "Delete profile
  // "<name>" ?". The file-list databases stay.
  void btDeleteClick();
  // Replaces a text in nine paths and commands of every profile (asked
  // with the two-value input, optionally confirmed per profile). A profile
  // whose base path would become empty or relative is left as it was.
  void mnReplaceDrivesClick();
  // Asks the integrity test's scope and action, then runs the checked (else
  // the selected) profiles with them.
  void mnTestBackupIntegrityClick();
  // "Multi Edit Tool...": the options the mass-edit dialog decides, set in
  // every selected profile of the overview (after two questions, and per
  // profile with "Confirm each profile individually").
  void acMultiEditToolExecute();
  class TFMultiEditTool* MultiEditTool = nullptr;  // made once, owned as a child
  // The enabling rules of the overview's context menu.
  void mnProfileContextPopup();
  // "Enable"/"Disable" (mnDisEnable): ToggleProfileEnabled for the focused
  // profile row; nothing for a group or detail row.
  void mnDisEnableClick();
  // Flips Row's profile between enabled and disabled: the row's icon (the
  // disabled picture, or the one it had before), the stored profile, the
  // settings file, and a notice to the scheduler program.
  void ToggleProfileEnabled(QTreeWidgetItem* Row);
  QAction* mnDisEnable = nullptr;
  // "Expand All Groups", "Collapse All Groups".
  void acExpandAllExecute();
  void acCollapseAllExecute();
  // A profile row's detail row (its companion) is painted as selected
  // exactly when the profile row is.
  void clbMultipleItemSelectedChange();
  // Whether a hint (tool tip) may show: only with the tool-tip option on
  // and outside the wizard page. Installed for the whole application by the
  // show handler, with AppActivate.
  bool AppShowHint() const;
  // The application became active: its open secondary windows come to the
  // front.
  void AppActivate();
  // The application-wide handlers of AppShowHint and AppActivate.
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  // Opens the overview's context menu at Pos (of the list's viewport).
  void OpenOverviewContextMenu(const QPoint& Pos) { OverviewContextMenu(Pos); }
  // Called with the context menu just before it opens (tests look at it).
  std::function<void(QMenu&)> ContextMenuShown;
  // The selected profile's group limit (0: none or no group; -1: the group
  // ignores the global limit); enables the group items for a group only.
  double GetSelectedGroupSpeedLimit();
  // "Run Profiles In Background And In Parallel" disables the options that
  // only attended runs in this window use.
  void cbSimultaneouslyClick();
  // Quit: asks first while shutdown profiles have not run; No minimizes.
  void Exit3Click();
  bool ShutdownProfilesRun = false;
  // The session ends (the session manager asks the program to save its
  // state): the profiles marked to run upon shutdown run unattended, one
  // after the other, on the autostart timer's next tick, and then the window
  // closes; a close meanwhile waits for them. Nothing when none is marked or
  // they ran already.
  void RequestShutdownProfiles();
  bool ShutdownProfilesRequested() const { return shutdownProfilesRequested_; }
  // Runs ShutdownProfiles (disabled ones and ones that do not load are
  // skipped) with Quit disabled, then sets ShutdownProfilesRun and GlobalStop.
  void RunShutdownProfiles();

  // ---- command-line actions and exchange (SyncMain_cmdactions.cpp)
  // A switch that acts once the window is up was given.
  bool CommandLineActionsPending() const;
  // "/UPDATE" (only that: the update check unattended, then the window
  // closes), "/EXPORTRIGHTPATHS=" (the file, then the window closes),
  // "/IMPORT=", "/ASKPASSWORDS" and the install switches, in this order.
  // True when the window was closed.
  bool RunCommandLineActions();
  // Each listed profile loaded in turn: a remote side without stored
  // credentials asks for them; the profile is saved.
  void AskPasswordsForProfiles();
  // The login dialog of one side of the loaded profile.
  virtual bool EditSideInternetSettings(bool RightSide);
  // Imports without a dialog: every profile of the XML Text, else of
  // PendingImportFile (emptied when imported). Nothing without a store.
  void ImportProfilesQuietly(const std::string& Text, bool Refresh);
  // "Import Profiles...": one file opens the import dialog; several are
  // imported whole after one question, with the total reported.
  void acImportExecute();
  virtual std::vector<std::string> AskOpenFileNames(const std::string& Filter, const std::string& Title);
  std::unique_ptr<TFImportProfiles> NewImportDialog();
  // The export commands need a settings store.
  void RequireStoreThenExport(bool SelectedOnly);
  // The right paths of the listed profiles, one a line, without logins.
  void ExportRightPaths();
  // A CSV table of the listed profiles: number, name, display paths,
  // whether it runs by itself, the next run.
  void acExportCSVExecute();
  void mnIgnoreGlobalLimitClick();
  QAction *mnGroupSpeedLimit = nullptr, *mnIgnoreGlobalLimit = nullptr;
  // The overview's group caption: the group, and its own speed limit
  // ("Backup    (2.50 MB/sec)") when it has one.
  std::string GroupCaption(const std::string& Group) const;
  // The deferred display work: pending progress rows of the scheduler.
  QTimer* IdleTimer1 = nullptr;
  // IdleTimer1's work: the scheduler's idle step, then the upkeep of the
  // message channels (rejoined after a minute without a message).
  void IdleTimer1Timer();
  // The warning when leaving the page (tests replace it).
  std::function<void(const std::string&)> SchedulerWarning;

  // ---- wizard mode (SyncMain_wizard.cpp)
  QWidget* tsWizard = nullptr;
  QStackedWidget* pcWizard = nullptr;
  QPushButton *btPerformNew = nullptr, *btEasyEditProfile = nullptr, *btEasyRunProfile = nullptr;
  QGroupBox *gbSyncOperation = nullptr, *gbExactMirrorModeMay = nullptr;
  QLabel *Label42 = nullptr, *lbAdjustLocationOn = nullptr;
  QCheckBox* cbEasyStartSchedulerWhenComplete = nullptr;
  QListWidget* eltProfiles = nullptr;
  QAction *acWizardMode = nullptr, *acAdvancedMode = nullptr;
  bool EditingExisting = false, ReturnToAdvancedMode = false;
  // Step 1's destination type (branded destinations; hidden without) and
  // the caption of the right path that follows it.
  QComboBox* cbDestinationType = nullptr;
  QLabel* lbWizRightFolder = nullptr;
  void cbDestinationTypeClick();
  // Step 1 with a remote right side and no login: the editor's right-side
  // login question (asked again while a new login fails), its answer
  // taken back into the wizard.
  void AskWizardRightCredentials();
  // Step 1's buttons: "Choose..." (a local folder, or the online chooser
  // for a remote path) and the remote connection settings of each side.
  void btWizardBrowseClick(bool Right);
  void btWizFTPClick(bool Right, bool BrowseOnly);
  // "Selected Folders...": the editor's subfolder selection for the
  // wizard's paths; an empty, "*" or "/" selection means all subfolders.
  void rbWizSelectedSubfoldersMouseUp();
  bool ChoosingWizardSubfolders = false;
  // Set when a side's stored default login ("LeftDefCred", "RightDefCred",
  // scrambled) was offered to the wizard; SaveDefaultCredentials then
  // stores that side's login back as the new default. Logins are never
  // logged.
  bool LeftDefaultCredentialsOffered = false, RightDefaultCredentialsOffered = false;
  void SaveDefaultCredentials();
  // The presets file into the profile editor (reset for a new profile
  // before): its profile, and the preset folders the editor must go below.
  void ApplyPresetsToEditor();
  // The choice page's Delete (after the overview's question; the row above
  // is chosen next) and Restore (the restore wizard for the chosen profile).
  QPushButton *btEasyDeleteProfile = nullptr, *btWizRestore = nullptr;
  void btEasyDeleteProfileClick();
  void btWizRestoreClick();
  // The right path as the profile gets it: the destination's base and the
  // typed path.
  WideString WizardRightPath();
  // The remote connection settings the wizard gives its two sides.
  TFTPSettings LeftInternetSettings, RightInternetSettings;
  // The last easy-mode save or run (monotonic milliseconds, 0: none).
  int64_t LastEasyActionMs = 0;
  // The presets file beside the program ("presets.ini"): its profile
  // "default" starts every new wizard profile; "?" before a preset path
  // makes that folder a base the user must choose a subfolder of.
  WideString PresetLeftBase, PresetRightBase;
  bool PresetsAvailable = false;
  std::string PresetsFileName() const;
  // Reads the preset profile into P (name and run history cleared); false
  // without a usable file or profile.
  bool ReadPresetProfile(tProfile& P);
  void ApplyPresets();
  // Path is Base or a folder above it (never when Base is empty).
  static bool IsAtOrAbove(const WideString& Path, const WideString& Base);
  // The wizard's step controls (a quick-setup page of the wizard's own).
  TQuickSetupPage& WizardFields();
  // The page of pcWizard shown (0 welcome, 1-6 the steps, 7 the list).
  int WizardStep() const;
  // The stored "WizardMode" picks the mode; without one, a store with no
  // profiles opens the wizard.
  void ApplyStoredMode();
  void acWizardModeExecute();
  void acAdvancedModeExecute();
  void btPerformNewClick();
  void WizardDefaults();
  void WizardDependencies();
  void pcWizardChange();
  // Next of Step (1-5): its check, then the next step.
  void btNextClick(int Step);
  void btPreviousClick();
  // Every Cancel of the steps: asks only when a path was typed.
  void btCancel1Click();
  void UpdateSyncModeExplanation();
  void MoveDetectionRule();
  void DirectionRule();
  void ScheduleRule();
  void RealTimeRule();
  // Stores the wizard's profile (and runs it with Run); false, with the
  // message, when a check refuses or the user keeps an existing profile.
  bool EasySaveAndRun(bool Run);
  void btEasyRunNowClick();
  void btEasySaveProfileClick();
  void FillEasyProfileList();
  void eltProfilesItemSelectedChange();
  void btEasyEditProfileClick();
  void btEasyRunProfileClick();
  // Runs P as the wizard's Run buttons do: attended, its preview first.
  void RunFromWizard(tProfile& P);

  // ---- the scheduler program and the service panel (SyncMain_schedulerlink.cpp)
  // Connection retries once a second while the scheduler program's main pipe
  // is not connected, and the delayed log-off question.
  QTimer* ExternalSchedulerCheckTimer = nullptr;
  QAction *acStopProfileAndTimer = nullptr, *cbOnlyScheduledProfiles = nullptr;
  QGroupBox* gbServiceControlPanel = nullptr;
  QLabel* lbServiceStatus = nullptr;
  QLineEdit* edComputerName = nullptr;
  QPushButton *btConnect = nullptr, *btStart = nullptr, *btStop = nullptr, *btInstall = nullptr,
              *btUnInstall = nullptr;
  QRadioButton *rbLocalService = nullptr, *rbRemoteService = nullptr;
  // When the window last opened the scheduler program (0: never); it opens
  // it at most once per 5 seconds.
  TDateTime LastSchedulerStartTime = 0;
  // Ticks of ExternalSchedulerCheckTimer until the pending log-off question;
  // a finished run that asks for the shut-down sets 2 (from any thread).
  std::atomic<int32_t> PendingLogoffTicks{0};
  void ShutDownRequestedAfterRun(const WideString& Name) override;
  // The scheduler program to open ("": the one beside this program).
  std::string SchedulerProgramPath;
  // The process id of the scheduler program this window opened last (0: none).
  int SchedulerProgramPid = 0;
  bool IsServiceSelected() const;
  // Refreshes the connection to the scheduler program, then arms the retry timer.
  void TimerCheckScheduler(bool Reconnect, bool StartIfNotRunning);
  // The connection state machine: connects to the scheduler program's main
  // pipe (1000 ms at most), opens the program when asked and allowed, and
  // shows the state on the scheduler page. With the window's own scheduler
  // chosen it leaves that scheduler's display alone.
  void UpdateSchedulerConnection(bool ServiceChosen, bool Reconnect, bool StartIfNotRunning);
  void UpdateSchedulerChoiceEnabled(bool Allow);
  void ExternalSchedulerCheckTimerTimer();
  void cbSchedulerChange();
  void rbInternalSchedulerClick();
  void rbBackgroundClick();
  void rbServiceClick();
  void btCancelProfileClick();
  void acStopProfileAndTimerExecute();
  void btConnectClick();
  // The service buttons: no scheduler service exists on this system.
  void ServiceButtonClick();
  void SetSchedulerPageMode(bool HideProgress, bool ServiceMode);
  // Cancels the run the window's scheduler runs in this process; false when none.
  bool CancelInProcessRun();
  // True (after the message) when the scheduler program is running Name.
  bool IsProfileRunBySchedulerProgram(const WideString& Name) override;
  // The preview's Start: refused (after the message) while the scheduler
  // program runs Name.
  bool SchedulerExecutesProfile(const WideString& Name) override { return IsProfileRunBySchedulerProgram(Name); }
  // A finished run reported by the scheduler: shown in the editor when it
  // shows that profile.
  void ShowLastRunInEditor(const WideString& Name, const std::string& ResultText, TDateTime LastRun,
                           TDateTime LastSuccess);
  void cbOnlyScheduledProfilesChange();
  // Hands one loaded profile to the window's scheduler (AddProcessW).
  bool StartProfileInBackground(const WideString& Name, tProfile& Profile, bool Single);
  // Sends the service-problem e-mail (tests replace it).
  std::function<void(const std::string&)> SendServiceProblemMail;
  TDateTime LastServiceMail = 0;

 protected:
  void showEvent(QShowEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void SetSchedulerLoginItem(bool On) override;

 private:
  void BuildMenus();
  void BuildSchedulerPage();
  // The scheduler program's connection, the service panel and their
  // commands; the window becomes the scheduler channel's host.
  void BuildSchedulerLink();
  void BuildWizardPage();
  bool DirectionsGiven();
  std::vector<WideString> StoredProfileNamesOrNone() const;
  std::unique_ptr<TQuickSetupPage> wizardFields_;
  QMenu* fileMenu_ = nullptr;
  void EndSchedulerLink();
  std::shared_ptr<ISchedulerChannelHost> schedulerChannel_;

 public:
  // The window's part in the message channels between processes, made by
  // the first StartMultiCom (nullptr before); declared after Scheduler, its
  // host, so that it goes first.
  std::unique_ptr<TdmMultiCom> MultiCom;
  // Makes the module when missing, then joins the channels as a client.
  void StartMultiCom(bool Force, bool EvenIfForwarding);

 private:
  // The page shown before the current change (the page being left).
  QWidget* lastPage_ = nullptr;
  void BuildEditingCommands(QMenu* File);
  // "Export Checked Profiles...", "Export Selected Profiles...", "Import
  // Profiles..." and "Show Logs..." (SyncMain_transfer.cpp).
  void BuildTransferCommands(QMenu* File);
  void WireEditor();
  void BuildRunMenu();
  void RunProfileList(bool CheckedRows, bool ForceAttended, bool ForceUnattended, bool Background,
                      int32_t IntegrityTestScope, int32_t IntegrityTestAction, bool& Stopped);
  // A window that shows none runs the command line's profiles from the
  // store, without building the editor ("/CHOOSESUBFOLDERS" asks in it).
  bool RunsFromStore() const;
  // The session's hooks, filled by the window.
  void StopDisplayTimer() override;
  void ShowRunInEditor(tProfile& Profile) override;
  bool SkipEmptyPreviewChosen() const override;
  int64_t OverviewSettingsToSave() const override { return OverviewSettingsFromMenu(); }
  bool OverviewHasRows() const override;
  std::string ShownPageToMigrate() const override;
  bool RunListProfileFound(const WideString& Name) override;
  bool RunCommandLineProfile(const WideString& Name, bool& Cancelled) override;
  void QueueRunListProfile(const WideString& Next) override;
  std::unique_ptr<TFJob> fJob_;
  std::unique_ptr<TFMorePaths> morePaths_;  // "More Paths", made with the window
  std::unique_ptr<TFExactMirror> fExactMirror_;
  std::unique_ptr<TFLodestate> fLodestate_;
  std::unique_ptr<TQuickSetupPage> quickSetup_;
  bool autoRunPending_ = false;
  bool commandActionsPending_ = false, runListDeferred_ = false;
  bool autoStartDone_ = false;
 public:
  void ArmDisplayTimer(int Ms) override;
 private:
  void ShowAbout();
  // The overview page, its placeholder, tool bar, menus and run actions.
  void BuildOverview(QVBoxLayout* Layout);
  void ShowOverviewPlaceholder(bool Show);
  void SetAllOverviewChecks(bool Checked);
  void OverviewContextMenu(const QPoint& Pos);
  bool appHandlersInstalled_ = false;
  TProfileOverview* clbMultiple_ = nullptr;
  QWidget* tsMultiple_ = nullptr;
  QWidget* placeholder_ = nullptr;
  QWidget* toolbar_ = nullptr;
  int32_t runsInWindow_ = 0;

  QTimer* displayTimer_;
  QTimer* autostartTimer_;
  QTimer* backgroundTimer_;
  // Profiles this window started in the background whose end it has not
  // shown yet.
  std::vector<WideString> backgroundNames_;
  QMenu* editMenu_ = nullptr;
  QLabel* status_ = nullptr;
  bool shownOnce_ = false;
  bool formCloseDone_ = false;
  bool closing_ = false;
  bool headless_ = false;
  // Ms for a shown window; no wait without one.
  int StepDelay(int Ms) const { return headless_ ? 0 : Ms; }
  bool shutdownProfilesRequested_ = false;
  bool closeWaiting_ = false;  // a close waits for the shutdown profiles
};
