// Dialogs of the profile editor that hold settings it shows through a
// check box: the commands run before and after a profile (TFExecuteBeforeAfter)
// and the options of ZIP packages (TFZIPPackageConfig). The editor keeps one
// of each for its whole life. Main thread only.
#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>

#include <cstdint>

#include "gui/ElControls.h"
#include "gui/NxForm.h"

// "Execute before / after": the two command lines.
class TFExecuteBeforeAfter : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFExecuteBeforeAfter(QWidget* Parent = nullptr);

  QLineEdit *edBeforeScript, *edAfterScript;
  TNxButton *btOK, *btCancel;

 protected:
  void showEvent(QShowEvent* Event) override;
};

// "ZIP Package Configuration". The caller copies the editor's package and
// archive-flag boxes in before showing it and back after OK; the other
// values stay in the controls between openings.
class TFZIPPackageConfig : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFZIPPackageConfig(QWidget* Parent = nullptr);

  TELLabel *Label1, *Label3, *Label30, *Label31, *Label32, *Label33, *Label5, *Label6, *Label7;
  QGroupBox* cbUseZIPPackages;
  QLineEdit *edMaxSizeForPackage, *edMaxPackageSize, *edFilesPerPackage;
  QCheckBox *cbUseRemoteService, *cbUseProfileName, *cbTimestampZIPs, *cbReplaceZIPPackages;
  TELLabel* lbWarnFTPZIPReplacement;
  QGroupBox* gbFilters;
  QCheckBox *cbNeedArchiveFlags, *cbClearArchiveFlags;
  TNxButton *ElPopupButton1, *btCancel;

  // The dependent controls (run by every handler).
  void cbTimestampZIPsClick();
  void cbUseZIPPackagesClick();
  void cbUseRemoteServiceClick() { cbTimestampZIPsClick(); }
  void FormShow();

 protected:
  void showEvent(QShowEvent* Event) override;
};

// The count and size fields as stored: a count that is no number, or below
// one, gives the settings default 25000; a size text below 100 bytes (or no
// size) gives 5 M.
int32_t FilesPerPackageFromText(const QString& Text);
int64_t MaxSizeForPackageFromText(const QString& Text);
// A size as the field shows it, in the program's size units: "50G", "5M",
// or the byte count when no unit divides it.
QString PackageSizeText(int64_t Size);
