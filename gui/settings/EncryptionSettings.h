// TFEncryptionSettings: the "Compression And Encryption" dialog that asks for
// ZIP compression, AES encryption and the pass phrase of one profile or the
// program-wide phrase. Main thread only.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include "foundation/Basics.h"
#include "gui/ElControls.h"
#include "gui/NxForm.h"

class tSyncProfileBase;

class TFEncryptionSettings : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFEncryptionSettings(QWidget* Parent = nullptr);

  // Unticking compression unticks encryption, ticking it ticks encryption;
  // ticking encryption ticks compression.
  void cbCompressionClick();
  void cbEncryptionClick();
  // With encryption ticked: an empty phrase, or a phrase that differs from
  // the confirmation (compared byte for byte, neither trimmed), is refused
  // with its message and the dialog stays open. True when OK may close.
  bool btOKClick();

  QLabel* Label3;
  QCheckBox *cbCompression, *cbEncryption;
  QLineEdit *edPhrase, *edRepeat;
  TNxButton *btOK, *btCancel;

 private:
  bool updating_ = false;
};

// The program-wide phrase (section "Main", key "GlobalEncryptionPhrase",
// stored scrambled in a settings file of mode 0600).
WideString LoadGlobalEncryptionPhrase();
void SaveGlobalEncryptionPhrase(const WideString& Phrase);

// Shows the dialog for Profile (null: the program-wide phrase). Enforce makes
// compression and encryption compulsory (boxes ticked and disabled) and,
// for a profile that already has a phrase, accepts without showing; Preset
// ticks both boxes for a profile. True when accepted; Cancel changes
// nothing. On acceptance with a profile: EncryptionPassword, ZIP compression
// and file-name encoding from the box, DecryptRightToLeft on, EncryptionLevel
// 6 (AES-256) or 0.
bool ShowEncryptionSettings(tSyncProfileBase* Profile, bool Enforce, bool Preset, QWidget* Parent = nullptr);
