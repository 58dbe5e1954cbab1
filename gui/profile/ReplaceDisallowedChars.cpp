// TFReplaceDisallowedChars and the program-wide custom replacements.
#include "gui/profile/ReplaceDisallowedChars.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QVBoxLayout>

#include <algorithm>

#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "gui/ElControls.h"

namespace {

std::vector<WideString> gPairs;
bool gPairsRead = false;

WideString WithoutTabs(WideString Text) {
  Text.erase(std::remove(Text.begin(), Text.end(), u'\t'), Text.end());
  return Text;
}

}  // namespace

const std::vector<WideString>& LoadCustomReplacements() {
  if (!gPairsRead) {
    gPairs.clear();
    for (const std::string& Item : SplitCommaText(ReadSettingsString("CustomReplacements", "Main"), true))
      gPairs.push_back(WithoutTabs(Utf8ToWide(Item)));
    gPairsRead = true;
  }
  return gPairs;
}

void SaveCustomReplacements(const std::vector<WideString>& Pairs) {
  std::vector<std::string> Items;
  gPairs.clear();
  for (const WideString& P : Pairs) {
    gPairs.push_back(WithoutTabs(P));
    Items.push_back(WideToUtf8(gPairs.back()));
  }
  gPairsRead = true;
  WriteSettingsString("CustomReplacements", JoinCommaText(Items), "Main");
}

TFReplaceDisallowedChars::TFReplaceDisallowedChars(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName("FReplaceDisallowedChars");
  setWindowTitle(QStringLiteral("Convert Characters"));
  auto* L = new QVBoxLayout(this);
  cbReplaceDisallowed = new QCheckBox(QStringLiteral("Replace characters that the server does not allow"), this);
  cbReplaceDisallowed->setObjectName("cbReplaceDisallowed");
  cbReplaceColons = new QCheckBox(QStringLiteral("Replace colons and asterisks"), this);
  cbReplaceColons->setObjectName("cbReplaceColons");
  cbCustomReplacements = new QCheckBox(QStringLiteral("Custom replacements:"), this);
  cbCustomReplacements->setObjectName("cbCustomReplacements");
  sgReplacements = new QTableWidget(12, 2, this);
  sgReplacements->setObjectName("sgReplacements");
  sgReplacements->setHorizontalHeaderLabels({QStringLiteral("Replace"), QStringLiteral("With")});
  sgReplacements->horizontalHeader()->setStretchLastSection(true);
  for (QWidget* W : std::initializer_list<QWidget*>{cbReplaceDisallowed, cbReplaceColons, cbCustomReplacements,
                                                    sgReplacements})
    L->addWidget(W);
  auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  L->addWidget(Buttons);
  connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto Rules = [this] {
    cbReplaceColons->setEnabled(cbReplaceDisallowed->isChecked());
    cbCustomReplacements->setEnabled(cbReplaceDisallowed->isChecked());
    sgReplacements->setEnabled(cbReplaceDisallowed->isChecked() && cbCustomReplacements->isChecked());
  };
  connect(cbReplaceDisallowed, &QCheckBox::toggled, this, Rules);
  connect(cbCustomReplacements, &QCheckBox::toggled, this, Rules);
  Rules();
}

bool TFReplaceDisallowedChars::Edit() {
  const std::vector<WideString>& Pairs = LoadCustomReplacements();
  sgReplacements->clearContents();
  sgReplacements->setRowCount(std::max<int>(12, static_cast<int>(Pairs.size() / 2) + 4));
  for (size_t I = 0; I < Pairs.size(); ++I)
    sgReplacements->setItem(static_cast<int>(I / 2), static_cast<int>(I % 2), new QTableWidgetItem(QStr(Pairs[I])));
  if (exec() != QDialog::Accepted) return false;
  std::vector<WideString> Out;
  for (int R = 0; R < sgReplacements->rowCount(); ++R) {
    const QTableWidgetItem* From = sgReplacements->item(R, 0);
    const QTableWidgetItem* To = sgReplacements->item(R, 1);
    if (!From || From->text().isEmpty()) continue;
    Out.push_back(Wide(From->text()));
    Out.push_back(To ? Wide(To->text()) : WideString());
  }
  SaveCustomReplacements(Out);
  return true;
}
