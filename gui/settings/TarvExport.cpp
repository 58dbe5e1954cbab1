// The export dialog's controls and its format choice.
#include "gui/settings/TarvExport.h"

#include "gui/QtMainThread.h"

#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>

// Lets the user choose an export format and the extra details that go with it, and writes no
// export itself. The constructor builds the controls and numbers the formats by button order;
// FormatIndex and SetFormatIndex work with those numbers. Each change of format runs
// rgFormatClick, which enables only the boxes that apply, as do construction and each show.
TFExport::TFExport(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName(QStringLiteral("FExport"));
  setWindowTitle(QStringLiteral("Export Profiles"));
  auto* Layout = new QVBoxLayout(this);
  rgFormat = new QGroupBox(QStringLiteral(" Export Format "), this);
  rgFormat->setObjectName(QStringLiteral("rgFormat"));
  auto* FormatLayout = new QVBoxLayout(rgFormat);
  formats_ = new QButtonGroup(this);
  int32_t Id = 0;
  // The tuples hold the addresses of the members, so the loop fills the members themselves. Their
  // order fixes the ids Ini 0, CSV 1 and XML 2, which rgFormatClick tests by number.
  for (auto [Button, Name, Caption] : {std::tuple{&rbIni, "rbIni", "Ini (the original native format)"},
                                       std::tuple{&rbCSV, "rbCSV", "CSV File"}, std::tuple{&rbXML, "rbXML", "XML"}}) {
    *Button = new QRadioButton(QString::fromLatin1(Caption), rgFormat);
    (*Button)->setObjectName(QString::fromLatin1(Name));
    formats_->addButton(*Button, Id++);
    FormatLayout->addWidget(*Button);
  }
  rbIni->setChecked(true);
  Layout->addWidget(rgFormat);
  auto Box = [&](QCheckBox*& B, const char* Name, const char* Caption, bool On) {
    B = new QCheckBox(QString::fromLatin1(Caption), this);
    B->setObjectName(QString::fromLatin1(Name));
    B->setChecked(On);
    Layout->addWidget(B);
  };
  Box(cbSkipDefaultItems, "cbSkipDefaultItems", "Export Only Values Which Are Different From the Defaults", true);
  Box(cbWithDescriptions, "cbWithDescriptions", "Include Field Descriptions", true);
  Box(cbWithTypes, "cbWithTypes", "Include Field Type Names", true);
  Box(cbWithDefaults, "cbWithDefaults", "Include Field Default Values", false);
  Box(cbWithCategories, "cbWithCategories", "Include Categories", true);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch(1);
  btOK = new TNxButton(this);
  btOK->setObjectName(QStringLiteral("btOK"));
  btOK->setText(QStringLiteral("OK"));
  btOK->setDefault(true);
  btCancel = new TNxButton(this);
  btCancel->setObjectName(QStringLiteral("btCancel"));
  btCancel->setText(QStringLiteral("Cancel"));
  connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  Buttons->addWidget(btOK);
  Buttons->addWidget(btCancel);
  Layout->addLayout(Buttons);
  connect(formats_, &QButtonGroup::idToggled, this, [this](int, bool On) {
    // A switch toggles two buttons, the old one off and the new one on; only the second is acted
    // on.
    if (On) RunGuarded([this] { rgFormatClick(); }, "rgFormatClick");
  });
  rgFormatClick();
}

void TFExport::rgFormatClick() {
  const int32_t Format = FormatIndex();
  // Ini disables all five boxes, CSV enables them all, and XML enables these four. A disabled box
  // keeps its check mark, so its state counts only together with the format.
  for (QCheckBox* B : {cbSkipDefaultItems, cbWithDescriptions, cbWithTypes, cbWithDefaults}) B->setEnabled(Format != 0);
  cbWithCategories->setEnabled(Format == 1);
}

void TFExport::showEvent(QShowEvent* Event) {
  TNxDialog::showEvent(Event);
  RunGuarded([this] { rgFormatClick(); }, "FormShow");
}

int32_t TFExport::FormatIndex() const { return formats_->checkedId(); }

void TFExport::SetFormatIndex(int32_t Index) {
  // An unknown index, such as 7, finds no button and leaves the choice unchanged.
  if (QAbstractButton* B = formats_->button(Index)) B->setChecked(true);
}
