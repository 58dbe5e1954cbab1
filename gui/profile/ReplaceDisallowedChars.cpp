// TFReplaceDisallowedChars and the program-wide custom replacements.
#include "gui/profile/ReplaceDisallowedChars.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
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

std::vector<WideString> ReplacementPairs(const QStringList& Local, const QStringList& Server, std::string& Refusal) {
  Refusal.clear();
  const qsizetype N = std::min(Local.size(), Server.size());
  auto Clean = [](QString T) { return T.remove(u'\t'); };
  const std::string Unique =
      "\n\nPlease note that all replacements must be unique because they are executed in both directions.";
  std::vector<WideString> Out;
  for (qsizetype I = 0; I < N; ++I) {
    const QString L = Clean(Local[I]), S = Clean(Server[I]);
    if (L.isEmpty() && S.isEmpty()) continue;
    const std::string Row = std::to_string(I + 1);
    if (L.isEmpty() || S.isEmpty()) {
      Refusal = std::string("Empty character (") + (L.isEmpty() ? "local" : "server") + " side) in line " + Row + ".";
      return {};
    }
    for (const QString* T : {&L, &S})
      if (T->contains(u'/') || T->contains(QChar(0))) {
        Refusal = "A replacement cannot contain \"/\" or NUL (line " + Row + ").";
        return {};
      }
    for (qsizetype J = 0; J < N; ++J) {
      if (J == I) continue;
      const QString OtherL = Clean(Local[J]), OtherS = Clean(Server[J]);
      if (OtherL.isEmpty() && OtherS.isEmpty()) continue;
      if (OtherL == L) {
        Refusal = "Duplicate character (local side): " + L.toStdString() + "." + Unique;
        return {};
      }
      if (OtherS == S) {
        Refusal = "Duplicate character (server side): " + S.toStdString() + "." + Unique;
        return {};
      }
    }
    Out.push_back(WideString(reinterpret_cast<const char16_t*>(L.utf16()), L.size()));
    Out.push_back(WideString(reinterpret_cast<const char16_t*>(S.utf16()), S.size()));
  }
  return Out;
}

TFReplaceDisallowedChars::TFReplaceDisallowedChars(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName("FReplaceDisallowedChars");
  setWindowTitle(QStringLiteral("Replace Characters"));
  auto* L = new QVBoxLayout(this);
  cbReplaceDisallowedChars = new QCheckBox(QStringLiteral("Replace characters:"), this);
  cbReplaceDisallowedChars->setObjectName("cbReplaceDisallowedChars");
  cbReplaceColons =
      new QCheckBox(QStringLiteral("Server supports colons in filenames, replace with division sign"), this);
  cbReplaceColons->setObjectName("cbReplaceColons");
  cbCustomReplacements = new QCheckBox(QStringLiteral("Use Custom Replacements:"), this);
  cbCustomReplacements->setObjectName("cbCustomReplacements");
  for (QWidget* W : std::initializer_list<QWidget*>{cbReplaceDisallowedChars, cbReplaceColons, cbCustomReplacements})
    L->addWidget(W);
  L->addWidget(new QLabel(QStringLiteral("Enter each character on a separate line. These replacement lists are "
                                         "stored globally for all profiles."),
                          this));
  auto* Columns = new QGridLayout;
  Columns->addWidget(new QLabel(QStringLiteral("Other Side (local side)"), this), 0, 0);
  Columns->addWidget(new QLabel(QStringLiteral("Server Side"), this), 0, 1);
  memLocal = new QPlainTextEdit(this);
  memLocal->setObjectName("memLocal");
  memServer = new QPlainTextEdit(this);
  memServer->setObjectName("memServer");
  Columns->addWidget(memLocal, 1, 0);
  Columns->addWidget(memServer, 1, 1);
  L->addLayout(Columns);
  btClose = new TNxButton(this);
  btClose->setObjectName("btClose");
  btClose->setText(QStringLiteral("Close"));
  btClose->setDefault(true);
  auto* Row = new QHBoxLayout;
  Row->addStretch();
  Row->addWidget(btClose);
  L->addLayout(Row);
  connect(btClose, &QPushButton::clicked, this, [this] {
    if (btCloseClick()) accept();
  });
  connect(cbReplaceDisallowedChars, &QCheckBox::toggled, this, [this] { cbReplaceDisallowedCharsClick(); });
  connect(cbCustomReplacements, &QCheckBox::toggled, this, [this] { cbReplaceDisallowedCharsClick(); });
  cbReplaceDisallowedCharsClick();
}

void TFReplaceDisallowedChars::cbReplaceDisallowedCharsClick() {
  cbReplaceColons->setEnabled(cbReplaceDisallowedChars->isChecked());
  cbCustomReplacements->setEnabled(cbReplaceDisallowedChars->isChecked());
  const bool Custom = cbCustomReplacements->isEnabled() && cbCustomReplacements->isChecked();
  memLocal->setEnabled(Custom);
  memServer->setEnabled(Custom);
}

bool TFReplaceDisallowedChars::Edit() {
  cbReplaceDisallowedCharsClick();
  const std::vector<WideString>& Pairs = LoadCustomReplacements();
  QStringList Local, Server;
  for (size_t I = 0; I + 1 < Pairs.size(); I += 2) {
    Local << QString::fromStdU16String(Pairs[I]);
    Server << QString::fromStdU16String(Pairs[I + 1]);
  }
  memLocal->setPlainText(Local.join(u'\n'));
  memServer->setPlainText(Server.join(u'\n'));
  (void)exec();
  return true;
}

bool TFReplaceDisallowedChars::btCloseClick() {
  std::string Refusal;
  const std::vector<WideString> Pairs =
      ReplacementPairs(memLocal->toPlainText().split(u'\n'), memServer->toPlainText().split(u'\n'), Refusal);
  if (!Refusal.empty()) {
    UserMessage(Refusal);
    return false;
  }
  SaveCustomReplacements(Pairs);
  return true;
}
