// TFExport: the "Export Profiles" dialog that chooses the format (INI, CSV,
// XML) and, for CSV and XML, which values and extra lines are written.
// Main thread only.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QRadioButton>

#include <cstdint>

#include "gui/ElControls.h"
#include "gui/NxForm.h"

class TFExport : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFExport(QWidget* Parent = nullptr);

  QGroupBox* rgFormat;
  QRadioButton *rbIni, *rbCSV, *rbXML;
  QCheckBox *cbSkipDefaultItems, *cbWithDescriptions, *cbWithTypes, *cbWithDefaults, *cbWithCategories;
  TNxButton *btOK, *btCancel;

  // 0 INI, 1 CSV, 2 XML (-1 when none is selected).
  int32_t FormatIndex() const;
  void SetFormatIndex(int32_t Index);
  // The INI format takes none of the options; CSV takes all five; XML all
  // but "Include Categories". Runs on every format change and when shown.
  void rgFormatClick();

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  QButtonGroup* formats_;
};
