// TFSyncSSHOptions ("SSH Settings"): edits one profile's SSH record
// (compression, the algorithms that may be negotiated, block and buffer
// sizes, pipeline length) with four presets. Each list item is one bit of
// its set; an item the SSH library here has no algorithm for shows as not
// supported, cannot be changed and is never offered to a server. There is
// no Cancel: closing the dialog in any way stores the controls into the
// record handed in. Main thread only.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>

#include <cstdint>

#include "engine/profile/SyncProfileBaseClass_types.h"
#include "gui/ElControls.h"
#include "gui/NxForm.h"

class TFSyncSSHOptions : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFSyncSSHOptions(QWidget* Parent = nullptr);
  // Shows Options modally (a record with an empty algorithm set shows the
  // Standard preset) and stores the controls into it when the dialog
  // closes. Always true: the dialog has no Cancel.
  bool Edit(TSSHOptions& Options);

  // The record shown and stored (what showing and closing do).
  void Show(const TSSHOptions& Options);
  void ReadInto(TSSHOptions& Options) const;

  // The presets; they set the controls only.
  void btNewDefaultsClick();   // "Standard"
  void btFastDefaultsClick();  // "Fast"
  void btOldDefaultsClick();   // "Old"
  void btSafeDefaultsClick();  // "Safe"
  void cbZLibCompressionClick();

  QCheckBox* cbZLibCompression;
  QLineEdit* edCompressionLevel;
  TELLabel* lbCompressionHint;
  QCheckBox *cbAutoAdjustCiphers, *cbAutoAdjustTransferBlock;
  QListWidget *cbEncryptionAlgorithms, *cbKeyExchangeAlgorithms, *cbMACAlgorithms, *cbPublicKeyAlgorithms;
  QLineEdit *edDownloadBlockSize, *edUploadBlockSize, *edSFTPBufferSize, *edPipelineLength;
  TNxButton *btNewDefaults, *btOldDefaults, *btSafeDefaults, *btFastDefaults, *btClose;

 protected:
  void hideEvent(QHideEvent* Event) override;

 private:
  TSSHOptions* record_ = nullptr;
};

// The record's values after the dialog's rules: a level text that is no
// number gives 9, then 1..9 (0 without compression); block texts that are
// no numbers give 8192, 32768, 131072 and 32.
uint8_t SSHCompressionFromText(bool Compression, const QString& Text);
int32_t SSHNumberFromText(const QString& Text, int32_t Default);
