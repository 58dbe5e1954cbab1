// The profile editor TFJob ("Profile Settings"): the top area (name, base
// paths, copying directions, sync mode, subfolders), the category list and
// the 28 pages of advanced settings. The window shows one profile's
// settings (tProfile.ShowInEditor) and gives them back when the user
// confirms it (tProfile.ReadFromEditor), with the conversions the editor
// makes on the way back. It never holds a profile: settings go into its
// controls and come back out; settings without a control come from the
// profile that was shown (or, for a new profile, the editor's own values).
// OK validates (OKClick) and asks the main window to save. Main thread only.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <array>
#include <functional>
#include <map>
#include <string>

#include "gui/NxForm.h"
#include "gui/NxMacControls.h"
#include "gui/profile/SyncFTP_html.h"
#include "host/TarvProfile.h"
#include "platform/WideString.h"

class TFMorePaths;
class TFMoveSettings;
class TFRealTimeSettings;
class TFFoldersForDeletedFiles;
class TFExactMirror;
class TFLodestate;
class TFJob : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFJob(QWidget* Parent = nullptr);

  // ---- the top area
  QLineEdit *edProfileName, *edLeftPath, *edRightPath;
  QLabel *imDisabled1, *imDisabled2;
  QLabel* hllDisableProfile;
  QPushButton *btSaveAs, *btLeftPath, *btLeftFTP, *btRightPath, *btRightFTP;
  QComboBox* cbDestinationType;
  QLabel *imBi, *imL2R, *imR2L;
  QCheckBox *cbLeftToRight, *cbRightToLeft;
  QRadioButton *rbStandardCopying, *rbExactMirror, *rbLodestate, *rbMoveFiles;
  QLabel* lbSyncOp;
  QPushButton* btConfigure;
  QRadioButton *rbNoSubfolders, *rbAllSubfolders, *rbSelectedSubfolders;
  QPushButton* btChooseFolders;
  QPushButton *btOK, *btCancel, *btDefaults;
  QListWidget* lbAdvanced;
  QTabWidget* pgAdvanced;

  // ---- controls the main window and the rules use by name
  QLineEdit *edMins3, *edSecs3;
  QLineEdit* edWarnDeleting;
  QCheckBox* cbWarnDeleting;
  QLineEdit* edSpeedLimit;
  QLineEdit* edVersionsFolder;
  QLineEdit* edMaxZipSize;
  QCheckBox* cbLimitZipSize;
  QCheckBox* cbEncryption;
  QComboBox* cbEncryptionMethod;
  QLineEdit *edEncryptionPassword, *edConfirm;
  QLabel *lbLastRun, *lbLastRunResult, *lbLastSuccess, *lbLastSuccessResult;

  // The control of that name (object name), or nullptr.
  QCheckBox* Box(const std::string& Name) const;
  QRadioButton* Radio(const std::string& Name) const;
  QLineEdit* Edit(const std::string& Name) const;
  QComboBox* Combo(const std::string& Name) const;
  TDateTimePicker* Picker(const std::string& Name) const;
  QWidget* Control(const std::string& Name) const;
  // The page of that name ("tsSchedule" ...), its index in the page order.
  QWidget* Page(const std::string& Name) const;
  int32_t PageIndex(const std::string& Name) const;
  static constexpr int32_t kPageCount = 28;
  // The number of check boxes of each page (for the tests of the layout).
  int32_t CountOf(const char* ClassName) const;

  // Copies Profile's settings into the controls (under EditorUpdating),
  // then applies the direction and enabling rules.
  void Show(tProfile& Profile);
  // Stores the controls into Profile. Settings without a control keep
  // their values; no message is shown.
  void ReadInto(tProfile& Profile) const;
  // A stored profile was shown since the editor was made.
  bool Loaded = false;
  // The remote sides' settings records, and their credentials (user ":"
  // password), which the path fields never show; edited through the
  // " Internet..." buttons (gui/profile/SyncFTP).
  TFTPSettings LeftFTPSettings, RightFTPSettings;
  // The side paths as the profile was shown: a path typed anew gets the URL
  // rules (ApplyTypedSideUrlRules) when it is read back, a shown one keeps
  // its stored flag.
  WideString ShownLeftPath, ShownRightPath;
  WideString LeftCredentials, RightCredentials;
  // The profile's SSH tuning, edited by "Advanced SSH Settings...".
  TSSHOptions AdvancedSSHSettings;
  // The profile's settings for a web-site side (the internet settings'
  // "HTML" page).
  THTMLSettings HTMLSettings;
  // The last-run captions of Profile (the Information page).
  void ShowRunInfo(const tProfile& Profile);
  void ClearRunInfo();

  // ---- the window's life (each showing)
  bool FormShown = false, ShowingInProgress = false, SavedAs = false;
  TDateTime ShownAt = 0;
  WideString NameWhenShown;
  // The Exact Mirror dialog's main options and its three options that
  // delete deselected or non-matching items.
  bool ExactMirrorDeletes = true, ExactMirrorOverwritesNewer = true;
  bool RemoveNonMatchingFilters = false, RemoveNonMatchingMasks = false, RemoveDeselected = false;
  // Set while code, not the user, fills or changes the controls.
  bool EditorUpdating = false;
  // The mode the mode defaults were last applied for ("C", "S", "E", "M").
  std::string LastModeLetter;
  // Two preset folders of which the user must choose a subfolder (empty:
  // none), and the hidden destination prefix of the right path.
  WideString PresetLeftRoot, PresetRightRoot, RightPathPrefix;
  // The destination-type box (cbDestinationType): a new profile offers the
  // branding's destination types; a stored profile's path is shown whole
  // and the box is hidden, so its path is never rewritten.
  void ShowDestinationTypes();
  // An empty right path gets the chosen type's default folder.
  void cbDestinationTypeClick();
  // Completes the right path and RightPathPrefix from the chosen type and
  // gives RightFTPSettings the protocol defaults; only for a new profile
  // (nothing happens while a stored one is shown). True.
  bool ApplyDestinationType();
  // The main window's save (SaveSettingsAs with the rename question) and
  // its Save As (asks for a name); set by the main window.
  std::function<bool(const WideString& Name)> SaveSettings;
  std::function<bool()> SaveAsNewName;
  // The root question's answer: the window cannot restart itself as root.
  std::function<void()> RestartAsRoot;
  // The right side's intermediate location and whether copying goes on to
  // the final destination after an incomplete intermediate copy; edited in
  // the main window's "More Paths" dialog (MorePaths, set by the window).
  WideString IntermediateRightPath;
  bool ContinueAfterInterimIncomplete = false;
  TFMorePaths* MorePaths = nullptr;
  // "Use Intermediate Copying Location..." clicked: the dialog shows both
  // values and OK takes them back (the path untrimmed); the box stays
  // ticked exactly while a path is set.
  void cbMorePathsClick();
  // The main window's subfolder selection for the edited profile: 1 when a
  // selection was taken, 2 when cancelled or nothing to choose from.
  std::function<int32_t()> ChooseSubfolders;
  // The edited profile's selection text (SubfolderSelections).
  WideString SubfolderSelections;
  // "Selected..." (mouse up) and "Choose Folders and Files...": opens the
  // subfolder selection; a text choosing everything selects "All".
  void rbSelectedSubfoldersMouseUp();
  void btChooseFoldersClick();
  int32_t SubfolderDialogResult = 2;
  bool SubfolderSelectionReady = true;

  // ---- versioning, synthetic backups, zipping, encryption, commands
  // The commands run before and after the profile (the shell expands
  // $LEFT and $RIGHT); edited in the "Execute before / after" dialog.
  WideString ExecuteBefore, ExecuteAfter;
  // The remote unzip service of ZIP packages (edited in the package dialog).
  bool UseRemoteUnzipService = false;
  // The editor's single dialogs, made on first use.
  class TFExecuteBeforeAfter& ExecuteDialog();
  class TFZIPPackageConfig& ZipPackageDialog();
  void cbMultipleVersionsClick();
  void cbStoreTimeStampsInNameRClick();
  void cbUseVersionsFolderClick();
  void edVersionsFolderExit();
  void cbSyntheticBackupsClick();
  void cbUseZIPPackagesClick();
  // The package dialog; a cancelled dialog unticks the editor's box when
  // UntickOnCancel.
  void EditZipPackageSettings(bool UntickOnCancel);
  void cbCompressIndividuallyClick();
  void cbLimitZipSizeClick();
  void cbEncryptionClick();
  void cbEncryptionMethodChange();
  void cbPartialFileUpdatingClick();
  void cbExecuteClick();
  // The enabled states of these pages, as the handlers leave them.
  void ArchiveDependencies();
  // "Show statistics now" and "Show Profile Details...": the main window
  // builds a profile from the editor and verifies it (VerifyOnly) or shows
  // its summary (SummaryOnly); set by the main window. An error is shown,
  // and the progress window is closed in any case.
  std::function<void(bool VerifyOnly, bool SummaryOnly)> RunEdited;
  void RunEditedFor(bool VerifyOnly, bool SummaryOnly);

  // ---- the option dialogs of the Special Features and Job pages
  // The remote service's communication folders, the account a run uses,
  // the right-hand volume name, and the external copying tool with the
  // profile's six values for it and its parallel invocations (1..10).
  WideString DifferentRemoteServiceFolderL, DifferentRemoteServiceFolderR;
  WideString LocalRemoteServiceFolderL, LocalRemoteServiceFolderR;
  WideString RunAsUser, RunAsDomain, RunAsPassword;
  WideString RightVolumeName;
  WideString ExternalToolName;
  std::array<WideString, 6> ExternalToolUserValues;
  int32_t ExternalToolMaxInvocations = 0;
  class TFSecurityAndShares& SecurityDialog();
  class TFAlternateDataStreams& ResourceForksDialog();
  class TFCacheDestination& CacheDestinationDialog();
  class TFOverrideEmailSettings& EmailOverrideDialog();
  class TFTarvNetworkConnections& NetworkConnectionsDialog();
  void cbSecurityAndSharesClick();
  void cbAlternateDataStreamsClick();
  void cbCacheDestinationClick();
  void cbDifferentRemoteServiceFolderClick();
  void btRunAsUserClick();
  void btNetworkConnectionsClick();
  void cbOverrideEmailClick();
  void cbVolumeLabelChange();
  void cbExternalCopyingClick();
  // The option dialogs as for a new profile.
  void ResetOptionDialogs();

  // ---- the mode dialogs and the handlers of the top area and of moved files
  // The Exact Mirror dialog the editor owns (made with it), and the main
  // window's single Lodestate dialog (set by the window; may be null).
  TFExactMirror* ExactMirrorDialog = nullptr;
  TFLodestate* LodestateDialog = nullptr;
  // The folders for deleted files of the two sides.
  WideString DeletedFilesFolderL, DeletedFilesFolderR;
  // The moved-files side last chosen: 1 left, 2 right, 3 automatic.
  int32_t LastAdjustSide = 2;
  // The folder choice; the window's test replaces it (true: Folder chosen).
  std::function<bool(const WideString& Start, const WideString& Title, WideString& Folder)> ChooseFolder;
  // A remote side's base folder chosen on its server through the internet
  // settings' folder chooser (Right: the right side); true when one was
  // chosen. Set by the window.
  std::function<bool(bool Right)> ChooseRemoteFolder;
  // Choose... of each side: a remote side is chosen on its server first;
  // without a choice there, a local folder (from an empty start).
  void btLeftPathClick();
  void btRightPathClick();
  // Configure...: the dialog of the selected mode.
  void btConfigureClick();
  void ConfigureLodestate();
  // Copies the moved-files choice into the Lodestate dialog; OffIndex when
  // moved files are not detected.
  void SyncLodestateMovedFilesChoice(int32_t OffIndex);
  // Moved files are adjusted on the destination side of one direction.
  void SelectAdjustSideForDirections();
  void cbDetectMovedClick();
  // Directions: with both, a branding may select Lodestate; then the mode's
  // rules and the moved-files side.
  void cbLeftToRightClick();
  // With a branding that asks for it, Lodestate detects unchanged files of a
  // remote right side.
  void BrandedUnchangedDetection();
  void cbAdjustOnLeftClick();
  void cbAdjustOnRightClick();
  void rbAdjustAutoClick();
  void rbStandardCopyingClick();
  // The link of the Exact Mirror description: the unattended-mode page.
  void lbSyncOpLinkClick(const QString& Target);

  // ---- the schedule, masks, files and access pages
  // The option dialogs these pages open, made with the editor.
  TFMoveSettings* MoveSettingsDialog = nullptr;
  TFRealTimeSettings* RealTimeDialog = nullptr;
  TFFoldersForDeletedFiles* DeletedFoldersDialog = nullptr;
  // The masks of one copying direction and the folder masks with their two
  // options, edited in their input dialogs.
  WideString Restrictions, FolderMasks;
  bool RestrictLeftToRight = false, RestrictRightToLeft = false;
  bool ScanWholeTreeForFolderMasks = false, IncludeAllSubfoldersOfMatchingFolders = false;
  // The next-run date or time, or the daily time, was changed since Show.
  bool ScheduleEdited = false;
  // "Now" for rolling the next run forward (tests set it; default the clock).
  std::function<TDateTime()> Clock;
  void cbScheduledClick();
  void cbSpecifyNextRunClick();
  // Moves the next run forward by whole intervals to at least now + 15 s.
  void cbScheduledChange();
  void rbRunEveryClick();
  void cbMonthlyClick();
  void rbOnlyOnceClick();
  void pickTime2Change();
  void pickTimeChange();
  void cbCheckNetworkClick();
  // "Real Time Synchronization...": the real-time dialog decides the box.
  void cbMonitorChangesClick();
  void cbRestrictionsClick();
  void cbFolderMasksClick();
  // The larger editor of the inclusion or the exclusion masks.
  void ExpandMasks(bool Exclusions);
  void cbMoveDeletedIntoClick();
  void cbVerifyAfterCopyClick();
  void cbDatabaseClick();
  void cbWaitClick();
  void cbRetryAfterChange();

  // ---- the frame's operations
  void lbAdvancedClick();
  void ShowCategory(int32_t Index);
  void SetButtonsEnabled(bool Enabled);
  void UpdateDisabledIndicator();
  void SetDisabled(bool Disabled);
  void btOKClick();
  // Validates and saves; true when the operation ran to its end (see the
  // rules); the window stays open (result none) when a rule refused.
  bool OKClick();
  // The values of a new profile on every page.
  void btDefaultsClick();
  // Resets the top area for a new profile.
  void ResetForNewProfile();

  // ---- enabling rules
  void ModeChanged(bool ApplyDefaults, bool Forced);
  void ModeDependencies();
  void CheckScheduleUIDependencies();
  void ScheduleChanged();
  void UpdateUIDependencies();
  // The description shown for the selected mode.
  QString ModeDescription() const;
  // The window's result after OKClick: accepted (closes) or none.
  bool KeepOpen = false;

 protected:
  void showEvent(QShowEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

 public:
  void done(int Result) override;

 protected:

 private:
  // The name row, the paths, the modes and the advanced pages into Outer;
  // Save As, OK and Cancel into ButtonRow (below the part that scrolls).
  void BuildTop(class QVBoxLayout* Outer, class QVBoxLayout* ButtonRow);
  void BuildPages();
  void Connect();
  void ConnectArchiveHandlers();
  void ConnectInfoHandlers();
  void ConnectPageHandlers();
  void OnceOrMonthly();
  void ConnectOptionHandlers();
  void ShowOptionDialogs(const tProfile& Profile);
  void ReadOptionDialogs(tProfile& Profile) const;
  bool Ticked(const char* Name) const;
  class TFSecurityAndShares* securityDialog_ = nullptr;
  class TFAlternateDataStreams* resourceForksDialog_ = nullptr;
  class TFCacheDestination* cacheDialog_ = nullptr;
  class TFOverrideEmailSettings* emailDialog_ = nullptr;
  class TFTarvNetworkConnections* networkDialog_ = nullptr;
  void ShowArchiveSettings(const tProfile& Profile);
  void ReadArchiveSettings(tProfile& Profile) const;
  void SyntheticFollowsParts();
  class TFExecuteBeforeAfter* executeDialog_ = nullptr;
  class TFZIPPackageConfig* zipPackageDialog_ = nullptr;
  void EnableFollowing();
  void Refuse();
  template <class T>
  T* Find(const std::string& Name) const;
  std::map<std::string, QWidget*> controls_;
  std::map<std::string, class QButtonGroup*> groups_;

 public:
  // A radio group's selected item (-1: none), and selecting one.
  int32_t ItemIndex(const std::string& Group) const;
  void SetItemIndex(const std::string& Group, int32_t Index);

 private:
  std::vector<QWidget*> pages_;
  std::vector<std::string> pageNames_;
  bool disabled_ = false;
};

// Sets a flag (EditorUpdating) for its life and restores it, also on an
// exception.
struct TUpdating {
  bool& Flag;
  bool Was;
  explicit TUpdating(bool& F) : Flag(F), Was(F) { Flag = true; }
  ~TUpdating() { Flag = Was; }
  TUpdating(const TUpdating&) = delete;
  TUpdating& operator=(const TUpdating&) = delete;
};

// The page indexes each category of the category list shows (index above
// 10: the Information page).
std::vector<int32_t> CategoryPages(int32_t Category);
// The editor's conversions on the way back, without the window.
// Monitoring interval from minutes and seconds, clamped to 20..43200.
int32_t MonitoringSecondsFromEditor(const WideString& Mins, const WideString& Secs);
// The special-safety percentage: unchecked values are stored negated, 0
// unchecked as -Default; a text that is no number gives Default.
int32_t WarnPercentFromEditor(const WideString& Text, bool Checked, int32_t Default);
// Megabytes per second; 1.0 when the text is no number.
double SpeedLimitFromEditor(const WideString& Text);
// The versions folder: without the tree option cleaned of invalid
// characters and slashes; empty becomes "Older".
WideString VersionsFolderFromEditor(const WideString& Text, bool Tree);
// The package size limit: 1 TiB unless limited; limited below 4096 bytes
// (or no size) gives 5242880.
int64_t MaxPackageSizeFromEditor(const WideString& Text, bool Limited);
// The text shown for a package size limit: "1T" from 1 TiB on.
WideString MaxPackageSizeText(int64_t Size);
// SecurityFlag and SecurityFlag2 from the four permission boxes.
int32_t SecurityFlagFromEditor(bool CopyOwner, bool CopyPermissions, bool ComparePermissions);
int32_t SecurityFlag2FromEditor(bool CompareACLs);
// EncryptionLevel of the method's item index (-1: none selected), and back.
int32_t EncryptionLevelFromMethod(int32_t Item);
int32_t EncryptionMethodOfLevel(int32_t Level);
// The next run moved forward by whole intervals of Days, Hours and Minutes
// to the first moment at least 15 s after Now; no interval: Now + 15 s.
TDateTime NextRunRolledForward(TDateTime Next, TDateTime Now, int32_t Days, int32_t Hours, int32_t Minutes);
// The time-window test: Time (a time of day) lies in From..To, 30 seconds
// early at the start counting; From not before To spans midnight.
bool TimeInWindow(double Time, double From, double To);
// A phrase that survives its stored form (63 characters of the settings
// file's value text, scrambled and back).
bool PhraseCanBeStored(const WideString& Phrase);
