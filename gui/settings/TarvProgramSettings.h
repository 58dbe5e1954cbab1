// TFOptions: the "Preferences" dialog of the program-wide settings of
// section Main (logs, e-mail notification, paths, start-up, limits, global
// masks) over the main window's values. Main thread only.
#pragma once

class QFileDialog;

#include <functional>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimeEdit>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gui/ElControls.h"
#include "gui/NxForm.h"
#include "host/notify/EmailOptions.h"

class TFSyncMain;

// Conversions of the dialog's number fields (a text that is no number gives
// the default; see each).
// S3 part size in MB → bytes, within 5 MB and 5 GB (default 512 MB).
int64_t S3PartSizeFromText(const std::string& Text);
// Progress reporting interval: 1..59 (default 1).
int32_t ReportingIntervalFromText(const std::string& Text);
// The shown minimum partial-update size in kB: at least 64.
int64_t MinPartialSizeShownKb(int64_t Bytes);

class TFOptions : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFOptions(TFSyncMain& Window, QWidget* Parent = nullptr);

  QTabWidget* Pages;
  QWidget *tsPrefs, *tsStartup, *tsLogs, *tsEmail, *tsMisc, *tsAdvanced, *tsTypesAndLimits;
  // Prefs
  QGroupBox* rgNewPrefsLocation;
  std::vector<QRadioButton*> PrefsLocationItems;
  TELLabel* lbIniFileLocation;
  TNxButton *btSavePrefs, *btLoadPrefs, *btSelectINI;
  // Startup
  QComboBox* cbAutostart;
  QCheckBox* cbSchedulerIdleTime;
  QLineEdit* edSchedulerIdleTime;
  // Logs
  QLineEdit* edLogPath;
  QGroupBox* rgLogging;
  std::vector<QRadioButton*> LoggingItems;
  QCheckBox *cbKeepLogFiles, *cbAbbreviatedLogs, *cbLogTiming, *cbLogTimingDetails, *cbLogFTP;
  QCheckBox *cbDetailedLodestate, *cbDetailedFileList, *cbDetailedSecurity, *cbLogTimestamps, *cbLogShares;
  QCheckBox *cbSyntheticDetails, *cbLogRealtimeStatus, *cbDeleteNothingToDoLogs;
  QLineEdit *edKeepLogFiles, *edLogRealtimeStatus;
  // Notify
  QGroupBox* cbEmail;
  QCheckBox *cbScheduledEmail, *cbManualEmail, *cbEmailLogfile, *cbEmailEmpty, *cbEmailOnlyWhenError;
  QCheckBox *cbEmailWhenFileReplaced, *cbEmailConflict, *cbIncludeCopiedFiles, *cbNoEmailIfVolumeMissing;
  QCheckBox *cbNoEmailIfRerunSucceeds, *cbDigests, *cbErrorsNotInDigest, *cbEmailFilteredItems;
  QCheckBox *cbDailySummary, *cbHTMLEmails;
  QComboBox *cbEmailModeForRetries, *cbDigestInterval;
  QTimeEdit *dtFirstDigest, *dtDailySummary;
  TELLabel* lbFirstDigest;
  TNxButton *btEmailSettings, *btSendSummaryNow;
  // Misc
  QLineEdit *edDiffTool, *edTempPath, *edDatabasePath, *edRealTimeKeepAliveSeconds, *edS3PartSize, *edShutdownWait;
  QCheckBox *cbSchedulerCanPromptForVolumes, *cbFailIfRemoteListingFails, *cbRealTimeKeepAlive;
  TNxButton *btBrowseDiffTool, *btBrowseTemp, *btDatabasePath, *btBrowseLogPath;
  // The log folder link ("Open Log Folder") and the rsync program's chooser.
  TNxButton *hllLogPath, *btRsyncPath;
  TELLabel* lbRsyncPath;
  // Makes the folder of edLogPath (trimmed, path variables for now) and
  // opens it in the file manager; a message says why when it cannot.
  void hllLogPathClick();
  // The rsync program's chooser: the chosen file becomes the rsync program
  // (RsyncPath); cancelling changes nothing.
  void btRsyncPathClick();
  // Tests answer the chooser (true: accepted with its selection).
  std::function<bool(QFileDialog&)> ChooseRsyncFile;
  // Advanced
  QLineEdit *edBufSize, *edMemSize, *edMaxThreads, *edMaxSimultaneous, *edReportingInterval;
  QCheckBox *cbNeverSplitJobs, *cbIgnoreWeekdays, *cbNeverShareDatabase, *cbUseWindowsAPI;
  QComboBox* cbThreadPriority;
  QCheckBox* cbGlobalSpeedLimit;
  QLineEdit* edGlobalSpeedLimit;
  TELLabel* lbGlobalSpeedLimit;
  TNxButton* btResetKnownCerts;
  // Types, Limits
  QPlainTextEdit *edGlobalExcludeMasks, *edNotToZipMasks, *edNotForPartialMasks;
  QRadioButton *rbGlobalMasksDontCopy, *rbGlobalMasksIgnoreTotally;
  QLineEdit* edMinPartialSize;
  TNxButton *btClose, *btCancel;

  // Set while the program fills controls: the handlers store nothing.
  bool SettingsUpdating = false;

  // Shows the dialog modally: OK ("Close") stores, Cancel (or Escape) puts
  // back every value the dialog stored meanwhile. Returns the modal result.
  int Execute();
  // The enabling rules of the Notify page.
  void UpdateEmailControls();
  // Stores UseWindowsAPI when the box differs from the current value.
  void cbUseWindowsAPIClick();
  // The decoded e-mail options of the Notify page.
  TEmailOptionFields EmailFieldsFromControls() const;
  // The checked item of rgNewPrefsLocation (0 when none is).
  int32_t PrefsLocationIndex() const;
  // Checks item Index of rgNewPrefsLocation without running the switch.
  void ShowLocationChoice(int32_t Index);
  // After the main window reopened the settings store elsewhere: the
  // controls show the new store's values, and Cancel no longer puts back
  // what was stored in the old one.
  void SettingsReloaded();

 protected:
  // A click on lbIniFileLocation chooses another file, as "Select Config
  // File..." does.
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void FillFromWindow();
  void FormClose();
  void rgLoggingClick();
  // The check boxes of the logging options with their bits of "Logging".
  std::vector<std::pair<QCheckBox*, int32_t>> LoggingBits() const;
  void ApplyEnabling();
  void StoreMain(const std::string& Key, const std::string& Value);
  void PathExits();
  void BrowseFolder(QLineEdit* Edit, const WideString& Title, const std::string& Key);
  void rgNewPrefsLocationClick();
  void btSelectINIClick();
  TFSyncMain& window_;
  // The values of the keys stored while the dialog is up, as they were
  // before (Cancel writes them back).
  std::map<std::string, std::string> before_;
  // A merge replaced the settings: the close stores nothing and Cancel puts
  // nothing back.
  bool merged_ = false;
};

// The global speed limit as stored in "GlobalSpeedLimit" of section Main:
// the limit in MB per second, written as the number when active and with
// "-" in front when not; an absent key or a text that is no number reads as
// 100, not active.
struct TGlobalSpeedLimitSetting {
  bool Active = false;
  double Limit = 100;
};
TGlobalSpeedLimitSetting ParseGlobalSpeedLimit(const std::string& Text);
std::string GlobalSpeedLimitText(const TGlobalSpeedLimitSetting& Setting);

// Makes Folder (trimmed; its path variables for the current time) with its
// parents and opens it in the file manager. False, with Why set, when the
// text is empty or the folder cannot be made or opened.
[[nodiscard]] bool OpenLogFolderInFileManager(const WideString& Folder, std::string& Why);

// The main window's one settings dialog, created on first use (owned by
// Window); null when it cannot be made.
TFOptions* GetOptionsForm(TFSyncMain& Window);
// "Preferences...": shows the dialog; afterwards the settings file is
// flushed, the Internet-protocol log follows Logging bit 64 (unless
// "/LOGFTP"), the scheduler program is told to read the settings again and
// the display timer restarts at 250 ms.
void ShowProgramOptions(TFSyncMain& Window);
