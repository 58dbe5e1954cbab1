// The profile editor TFJob: the window that shows one profile's settings
// (tProfile.ShowInEditor) and gives them back when the user confirms it
// (tProfile.ReadFromEditor), with the conversions the editor makes on the
// way back. The editor never holds a profile: settings go into its controls
// and come back out. Main thread only.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include <map>
#include <string>

#include "gui/NxForm.h"
#include "host/TarvProfile.h"
#include "platform/WideString.h"

class TFJob : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFJob(QWidget* Parent = nullptr);

  QLineEdit *edProfileName, *edLeftPath, *edRightPath;
  QCheckBox *cbLeftToRight, *cbRightToLeft;
  QLineEdit *edMins3, *edSecs3;
  QLineEdit* edWarnDeleting;
  QCheckBox* cbWarnDeleting;
  QLineEdit* edSpeedLimit;
  QLineEdit* edVersionsFolder;
  QLineEdit *edFilesPerPackage, *edMaxSizeForPackage, *edMaxZipSize;
  QCheckBox* cbLimitZipSize;
  QCheckBox* cbEncryption;
  QLineEdit *edEncryptionPassword, *edConfirm;
  QPushButton *btOK, *btCancel;

  // The check box of that name (the plain boxes and the named ones).
  QCheckBox* Box(const std::string& Name) const;

  // Copies Profile's settings into the controls.
  void Show(tProfile& Profile);
  // Stores the controls into Profile. Settings without a control keep
  // their values; no message is shown.
  void ReadInto(tProfile& Profile) const;
  // A stored profile was shown since the editor was made.
  bool Loaded = false;

 private:
  std::map<std::string, QCheckBox*> boxes_;
};

// The editor's conversions on the way back, without the window.
// Monitoring interval from minutes and seconds: 20 unless 20..43200.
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
