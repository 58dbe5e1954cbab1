// The compression and encryption dialog, its box coupling and OK checks, and
// the program-wide phrase it edits.
#include "gui/settings/EncryptionSettings.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "engine/profile/SyncProfileBaseClass.h"
#include "foundation/NxScramble.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/QtMainThread.h"
#include "gui/main/TarvMainFormCommon.h"

namespace {
// The ZIP-compatible AES method with 256-bit keys.
constexpr int32_t kAes256Level = 6;
}  // namespace

// Creates the controls with both boxes ticked before their signals are connected, so this first
// state runs no handler. The buttons get no captions here; ShowEncryptionSettings sets them along
// with the phrase and the boxes.
TFEncryptionSettings::TFEncryptionSettings(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName(QStringLiteral("FEncryptionSettings"));
  setWindowTitle(QStringLiteral("Compression And Encryption"));
  NxForm()->AutoRestorePosition = false;
  NxForm()->AutoSavePosition = false;
  auto* Layout = new QVBoxLayout(this);
  Label3 = new QLabel(QStringLiteral("ZIP compression and encryption are recommended for transfers over the internet "
                                     "and possible for local and network paths. Encryption needs ZIP compression."),
                      this);
  Label3->setObjectName(QStringLiteral("Label3"));
  Label3->setWordWrap(true);
  Layout->addWidget(Label3);
  cbCompression = new QCheckBox(QStringLiteral("Save Space And Transfer Time With ZIP Compression"), this);
  cbCompression->setObjectName(QStringLiteral("cbCompression"));
  cbCompression->setChecked(true);
  cbEncryption = new QCheckBox(QStringLiteral("Protect Your Data With AES Encryption"), this);
  cbEncryption->setObjectName(QStringLiteral("cbEncryption"));
  cbEncryption->setChecked(true);
  Layout->addWidget(cbCompression);
  Layout->addWidget(cbEncryption);
  auto* Grid = new QGridLayout;
  // Stores the new edit in the member passed by reference and hides the typed text. Capturing by
  // reference is fine because the helper is called only inside this constructor.
  auto Phrase = [&](QLineEdit*& Edit, const char* Name, const char* Caption, int Row) {
    Edit = new QLineEdit(this);
    Edit->setObjectName(QString::fromLatin1(Name));
    Edit->setEchoMode(QLineEdit::Password);
    Grid->addWidget(new QLabel(QString::fromLatin1(Caption), this), Row, 0);
    Grid->addWidget(Edit, Row, 1);
  };
  Phrase(edPhrase, "edPhrase", "Encryption Phrase:", 0);
  Phrase(edRepeat, "edRepeat", "Confirm:", 1);
  Layout->addLayout(Grid);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch(1);
  btOK = new TNxButton(this);
  btOK->setObjectName(QStringLiteral("btOK"));
  btOK->setDefault(true);
  btCancel = new TNxButton(this);
  btCancel->setObjectName(QStringLiteral("btCancel"));
  Buttons->addWidget(btOK);
  Buttons->addWidget(btCancel);
  Layout->addLayout(Buttons);
  // toggled also fires when code changes a box, so each handler can set off the other; updating_
  // stops that, and ShowEncryptionSettings blocks the signals while it fills the boxes.
  connect(cbCompression, &QCheckBox::toggled, this,
          [this] { RunGuarded([this] { cbCompressionClick(); }, "cbCompressionClick"); });
  connect(cbEncryption, &QCheckBox::toggled, this,
          [this] { RunGuarded([this] { cbEncryptionClick(); }, "cbEncryptionClick"); });
  connect(btOK, &QPushButton::clicked, this, [this] {
    // Starts as false, so the dialog is accepted only after btOKClick has returned true.
    bool Close = false;
    RunGuarded([this, &Close] { Close = btOKClick(); }, "btOKClick");
    if (Close) accept();
  });
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Copies its own state to the encryption box. The setChecked call emits toggled, and updating_
// makes cbEncryptionClick return at once.
void TFEncryptionSettings::cbCompressionClick() {
  if (updating_) return;
  updating_ = true;
  cbEncryption->setChecked(cbCompression->isChecked());
  updating_ = false;
}

// Works in one direction only: unticking encryption leaves compression as it is, so compression
// alone can be chosen, while ticking encryption brings compression with it.
void TFEncryptionSettings::cbEncryptionClick() {
  if (updating_) return;
  updating_ = true;
  if (cbEncryption->isChecked()) cbCompression->setChecked(true);
  updating_ = false;
}

bool TFEncryptionSettings::btOKClick() {
  // Without encryption the two phrases are not compared.
  if (!cbEncryption->isChecked()) return true;
  const WideString Phrase = TrimWhiteW(Wide(edPhrase->text()));
  // A phrase made only of blanks is empty after trimming and gets this message, not the one about
  // the confirmation.
  if (Phrase.empty()) {
    UserMessage("Please specify an encryption phrase and enter it twice for safety.");
    return false;
  }
  // The first edit is taken trimmed, the confirmation as typed: a phrase
  // typed with a blank at its end in both does not match.
  if (Phrase != Wide(edRepeat->text())) {
    UserMessage("The encryption password phrase does not match the text entered in the \"Confirm\" field.");
    return false;
  }
  return true;
}

// Undoes the steps of SaveGlobalEncryptionPhrase in reverse order: unscramble first, then decode
// the UTF-8.
WideString LoadGlobalEncryptionPhrase() {
  return Utf8ToWide(UnscrambleString(ReadSettingsString("GlobalEncryptionPhrase", "Main")));
}

void SaveGlobalEncryptionPhrase(const WideString& Phrase) {
  // With a read-only configuration nothing is written and the caller is not told;
  // ShowEncryptionSettings still returns true.
  if (ConfigReadOnly.load()) return;
  WriteSettingsString("GlobalEncryptionPhrase", ScrambleString(WideToUtf8(Phrase), true), "Main");
}

bool ShowEncryptionSettings(tSyncProfileBase* Profile, bool Enforce, bool Preset, QWidget* Parent) {
  TFEncryptionSettings Dialog(Parent);
  if (Profile != nullptr) {
    if (Branding.SingleEncryptionPhrase) Profile->EncryptionPassword = LoadGlobalEncryptionPhrase();
    // Both edits get the same trimmed text, so an untouched phrase passes btOKClick. A stored "abc
    // " put into both untrimmed would fail there, because only the first edit is trimmed before
    // the comparison.
    const QString Phrase = QStr(TrimWhiteW(Profile->EncryptionPassword));
    Dialog.edPhrase->setText(Phrase);
    Dialog.edRepeat->setText(Phrase);
    // The stored values must arrive unchanged by the coupling. For a profile with level 6 and no
    // ZIP compression, unticking compression would otherwise untick encryption as well. The
    // blockers end with this block, so the coupling works again once the dialog is shown.
    const QSignalBlocker B1(Dialog.cbCompression), B2(Dialog.cbEncryption);
    Dialog.cbEncryption->setChecked(Profile->EncryptionLevel > 0 || Enforce || Preset);
    Dialog.cbCompression->setChecked(Profile->ZipFilesIndividually || Enforce || Preset);
  } else {
    const QString Phrase = QStr(TrimWhiteW(LoadGlobalEncryptionPhrase()));
    Dialog.edPhrase->setText(Phrase);
    Dialog.edRepeat->setText(Phrase);
    const QSignalBlocker B1(Dialog.cbCompression), B2(Dialog.cbEncryption);
    Dialog.cbCompression->setChecked(true);
    Dialog.cbEncryption->setChecked(true);
  }
  Dialog.cbCompression->setEnabled(!Enforce);
  Dialog.cbEncryption->setEnabled(!Enforce);
  Dialog.btOK->setText(QStr(txtOK()));
  Dialog.btCancel->setText(QStr(txtCancel()));
  // When the first operand holds, exec and btOKClick are skipped, and the code below reads the
  // controls of the dialog that was never shown. Enforce has ticked both boxes, so such a profile
  // leaves with level 6 and its phrase trimmed.
  const bool Accepted = (Enforce && Profile != nullptr && !Profile->EncryptionPassword.empty()) ||
                        Dialog.exec() == QDialog::Accepted;
  if (!Accepted) return false;
  // Trimmed in the same way as in btOKClick, so the stored phrase is the one that was compared
  // with the confirmation.
  const WideString Phrase = TrimWhiteW(Wide(Dialog.edPhrase->text()));
  if (Profile != nullptr) {
    Profile->EncryptionPassword = Phrase;
    Profile->ZipFilesIndividually = Dialog.cbCompression->isChecked();
    Profile->FilenameEncoding = Dialog.cbCompression->isChecked();
    Profile->DecryptRightToLeft = true;
    // The box keeps no finer level: a profile that came with level 3 ticks it and leaves with 6.
    Profile->EncryptionLevel = Dialog.cbEncryption->isChecked() ? kAes256Level : 0;
    if (Branding.SingleEncryptionPhrase) SaveGlobalEncryptionPhrase(Phrase);
  } else {
    // Without a profile only the phrase is kept; the state of the boxes is not stored.
    SaveGlobalEncryptionPhrase(Phrase);
  }
  return true;
}
