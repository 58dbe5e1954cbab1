// TFRestoreWizard: "Restore Wizard" gets files back from a backup. It
// reverses the profile that made the backup (or builds a blank one), lets the
// user adjust source, database use, target date, filters and destination, and
// runs the result attended with its preview. Main thread only.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimeEdit>

#include <cstdint>
#include <memory>

#include "foundation/Basics.h"
#include "gui/NxForm.h"
#include "host/TarvProfile.h"

class TFSyncMainCommon;

class TFRestoreWizard : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFRestoreWizard(TFSyncMainCommon& Main, QWidget* Parent = nullptr);
  ~TFRestoreWizard() override;

  // Sets the wizard up for ProfileName (empty: a new restore profile), shows
  // it and, on OK, builds and runs the restore profile. A failed run is shown
  // with its run log; the user goes back to the last page or stops. Nothing
  // is retried on its own. True when a restore run succeeded.
  bool Execute(const WideString& ProfileName);

  // Reads the stored profile Name and reverses it into RestoreProfile.
  // Throws SoftException when it cannot be loaded or cannot be reversed
  // (its destination would be a plain HTTP side); RestoreProfile is then null.
  void LoadAndReverseProfile(const WideString& Name);
  // A right-to-left profile with empty paths, masks and credentials.
  void CreateBlankProfile();
  // The right path of a profile whose backup is the right side: SourceRoot
  // joined with the source text, normalised, with SourceCredentials.
  void BuildBackupSidePath();
  void EditSourceInternetSettings(bool FromBrowse);
  void EditDestinationInternetSettings(bool FromBrowse);
  // Builds the restore profile from the controls and runs it attended with
  // the preview; true when the run succeeded. Saves it as "edProfileName"
  // only when cbSaveSettings is ticked; the original profile is never
  // written.
  bool RunRestore();
  // The database base paths of a restore run: the stored path offset of
  // the backup side (Offset, as the database gave it for BackupPath) moved
  // from that path to the restore's left and right paths. Both stay empty
  // when the offset only says "this very folder" (a path written with a
  // trailing "/" gives "/../<its last folder>") or when the recorded base
  // shares no folder with the path: the run then takes its own paths.
  static void RestoreBasePaths(const WideString& Offset, const WideString& BackupPath, const WideString& Left,
                               const WideString& Right, WideString& LeftBase, WideString& RightBase);

  // Page changes: false (with the message shown) keeps the current page.
  bool pcRestoreChanging(int32_t From, int32_t To);
  void pcRestoreChange();
  void btNextClick();
  void btPrevClick();
  // Makes Page current when the change is allowed; false otherwise.
  bool GoToPage(int32_t Page);
  int32_t ActivePage() const { return pcRestore->currentIndex(); }
  // The tab of the folder-selection page is never shown.
  bool PageTabVisible(int32_t Page) const { return Page >= 0 && Page <= 4; }

  // The control rules.
  void rbRestoreLatestClick();
  void cbFiltersClick();
  void cbFilterSizesClick();
  void cbFilterTimestampsClick();
  void cbSaveSettingsClick();
  void cbAutoSelectClick();
  void btBrowseSourceClick();
  void btBrowseClick();

  std::unique_ptr<tProfile> RestoreProfile;
  WideString ProfileName;
  WideString SourceCredentials, DestinationCredentials;
  // Which side's record is the source: the right side when the backup is
  // the right side (RightToLeft after the reversal).
  bool SourceIsRight = true;
  TFTPSettings& SourceSettings();
  TFTPSettings& DestinationSettings();
  WideString SourceRoot;
  WideString ProposedDestination;
  bool ModeApplied = false;
  // The backup profile's file-list database exists and holds entries of
  // the backup side.
  bool HasDatabase = false;
  // The database's path offset of the backup side and the path it was
  // taken for, when the profile has a database.
  WideString BackupOffset, BackupOffsetPath;

  // ---- controls (object names are these names)
  QStackedWidget* pcRestore;
  QWidget *tsFirst, *tsSource, *tsDatabase, *tsFilters, *tsDest, *tsFolderSelection;
  QLabel *lbStep, *lbHowToRestore, *lbNoReverseError, *lbOriginalBackupLocation;
  QGroupBox* rgProfileMode;
  QRadioButton *rbProfileModeUse, *rbProfileModeNew;
  QLineEdit* edSourcePath;
  QPushButton *btBrowseSource, *btInternetSource;
  QComboBox* cbDestinationType;
  QLabel *ElLabel4, *ElLabel5, *lbNoDatabaseFound;
  QGroupBox* rgUseCache;
  QRadioButton *rbUseCacheYes, *rbUseCacheNo;
  QRadioButton *rbRestoreLatest, *rbRestoreEarlier;
  QDateEdit* dtTargetDate;
  QTimeEdit* dtTargetTime;
  QCheckBox* cbFilters;
  QGroupBox* gbFilters;
  QPlainTextEdit *edFileMasks, *edExcludeMasks;
  QCheckBox *cbFilterSizes, *cbFilterTimestamps;
  QLineEdit *edMinSize, *edMaxSize;
  QLabel *lbMinSize, *lbMaxSize, *lbMinBytes, *lbMaxBytes, *lbMinDate, *lbMaxDate;
  QDateEdit *dtMinDate, *dtMaxDate;
  QLineEdit* edDestPath;
  QPushButton *btBrowse, *btInternet;
  QCheckBox *cbSaveSettings, *cbAutoSelect, *cbSelectFolders;
  QLineEdit* edProfileName;
  QGroupBox* rgReplaceFiles;
  QRadioButton *rbReplaceNone, *rbReplaceOlder, *rbReplaceAll;
  QPushButton *btPrev, *btNext, *btCancel, *btEasyRunNow;

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  void FormShow();
  void SetPageButtons();
  TFSyncMainCommon& main_;
  bool changing_ = false;
};

// The main window's restore command: the wizard for ProfileName (empty: no
// profile selected).
bool ShowRestoreWizard(TFSyncMainCommon& Main, const WideString& ProfileName);
