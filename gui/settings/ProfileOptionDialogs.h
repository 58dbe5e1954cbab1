// Small dialogs of the profile editor that hold groups of a profile's
// options behind one check box of its pages: security and shares, resource
// forks, destination caching, the e-mail override and the network volumes
// to mount. The editor keeps one of each for its life, fills them when it
// shows a profile and reads them back when it is confirmed; the dialogs only
// keep their own controls consistent. Main thread only.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>

#include <cstdint>
#include <functional>

#include "engine/profile/SyncProfileBaseClass_types.h"
#include "gui/ElControls.h"
#include "gui/NxForm.h"

// "Security And Shares". Owners, groups and permissions are copied by the
// run; the Windows-only parts (inheritance recalculation with DENY entries,
// translated security IDs, file shares) stay disabled on this system but
// keep the state they were given.
class TFSecurityAndShares : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFSecurityAndShares(QWidget* Parent = nullptr);

  TELLabel *lbSecurity, *lbShares, *lbDENY1, *lbDENY2, *lbTargetDomain;
  QCheckBox *cbCopyOwner, *cbCompareOwner, *cbCopyGroup, *cbCompareGroup, *cbCopyPermissions, *cbComparePermissions;
  QCheckBox *cbProcessBaseFolder, *cbFullProcessing, *cbTranslateSIDs;
  QSpinBox* edDENY;  // with its own up-down buttons
  QLineEdit* edTargetDomain;
  QCheckBox *cbShares, *cbShareSelectedFoldersOnly, *cbShareUpdatePaths, *cbShareUpdatePermissions,
      *cbShareTranslatePaths;
  TNxButton* btOK;

  void FormShow();
  void cbCopyOwnerClick();
  void cbFullProcessingClick();
  void cbSharesClick();
  void cbTranslateSIDsClick();
  // Any of the copy boxes or the shares box is ticked.
  bool AnyChecked() const;
  // The SecurityFlag bits of the owner, group and permission boxes (64 set).
  int32_t SecurityFlag() const;
  void SetSecurityFlag(int32_t Flag);

 protected:
  void showEvent(QShowEvent* Event) override;
};

// "Resource Forks and Finder Info": Cancel restores the box as shown.
class TFAlternateDataStreams : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFAlternateDataStreams(QWidget* Parent = nullptr);

  QCheckBox* cbSplitResourceForks;
  TELLabel* Label1;
  TNxButton *btOK, *btCancel;

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  bool shownState_ = false;
};

// "Destination Caching Settings".
class TFCacheDestination : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFCacheDestination(QWidget* Parent = nullptr);

  QCheckBox *cbCacheDestination, *cbDoubleCheckCacheHoles, *cbRefreshCache;
  TELLabel *lbDoubleCheck, *lbEvery, *lbEvery2, *lbEvery3;
  QLineEdit *edRefreshCacheEvery, *edRefreshCountdown;
  TNxButton *btOK, *TGButton1;

  void cbCacheDestinationClick();
  void cbRefreshCacheClick();
  void Show(bool CacheDestination, bool DoubleCheck, int32_t RefreshEvery, int32_t Countdown);
  // RefreshCacheEvery: 0 unless the box is ticked; a ticked box with no
  // number above 0 gives 10. The countdown: no number keeps Countdown.
  int32_t RefreshEvery() const;
  int32_t Countdown(int32_t Current) const;

 protected:
  void showEvent(QShowEvent* Event) override;
};

// A check box whose click cycles unchecked, checked, grayed ("Neutral").
class TThreeStateBox : public QCheckBox {
  Q_OBJECT
 public:
  using QCheckBox::QCheckBox;

 protected:
  void nextCheckState() override;
};

// "Override Email Settings". Cancel and Clear as the buttons say; the
// three-state box holds EmailFilesOverride (0 off, 1 on, 2 the program's).
class TFOverrideEmailSettings : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFOverrideEmailSettings(QWidget* Parent = nullptr);

  TELLabel *Label1, *lbRecipients;
  QCheckBox *cbNoEmail, *cbNoLogFiles, *cbOnlyWhenError, *cbEmailAlways, *cbEmailIfNothing, *cbNoDriveMissingEmail;
  TThreeStateBox* cbIncludeCopiedFiles;
  QPlainTextEdit* edRecipients;
  QCheckBox* cbAddRecipients;
  TNxButton *btClear, *btOK, *btCancel;

  // 0 unchecked, 1 checked, 2 grayed.
  int32_t IncludeCopiedFiles() const;
  void SetIncludeCopiedFiles(int32_t State);
  // The recipients as the profile keeps them (comma text), and back.
  WideString Recipients() const;
  void SetRecipients(const WideString& CommaText);
  // Any override is in effect (the editor's box shows it).
  bool AnyOverride() const;
  void btClearClick();
  void btCancelClick();

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  struct TState {
    bool Boxes[7] = {};
    QString Memo;
    Qt::CheckState Include = Qt::PartiallyChecked;
  };
  TState Capture() const;
  void Restore(const TState& S);
  TState shown_;
};

// "Network Connections": the volumes mounted before the run, one per side.
class TFTarvNetworkConnections : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFTarvNetworkConnections(QWidget* Parent = nullptr);

  struct TSide {
    QCheckBox* cbConnection;
    QLineEdit *edNetworkPath, *edUserName, *edPassword;
    QCheckBox *cbReconnect, *cbDisconnect, *cbIdentifySize, *cbIdentifyFilename;
    QLineEdit *edIdentifySize, *edIdentifyFilename;
  };
  TSide Side1, Side2;
  TELLabel* lbHeading;
  TNxButton *btOK, *btCancel;
  // The folder of each side whose volume size the identify-by-size box
  // fills in (the editor's left and right paths); unset: nothing filled.
  std::function<WideString(int32_t Side)> SidePath;

  void GetConnections(TNetworkConnection& Left, TNetworkConnection& Right) const;
  void SetConnections(const TNetworkConnection& Left, const TNetworkConnection& Right);
  void UpdateControls();
  void cbIdentifySizeClick(int32_t Side);
};

// The identify-by-size text as stored: a 64-bit count, 0 when it is no
// number (or negative).
int64_t IdentifySizeFromText(const QString& Text);
