// TFSyncSSHOptions, the advanced SSH settings of a profile.
#include "gui/profile/SyncSSHOptions.h"

#include <QDialogButtonBox>
#include <QFormLayout>

namespace {

bool Unset(const TSSHOptions& O) {
  return O.EncryptionAlgorithms == 0 && O.KeyExchangeAlgorithms == 0 && O.PublicKeyAlgorithms == 0 &&
         O.MACAlgorithms == 0;
}

// The record's defaults (those of a new profile).
TSSHOptions Defaults() {
  TSSHOptions O;
  O.CompressionLevel = 9;
  O.AutoAdjustCiphers = true;
  O.AutoAdjustTransferBlock = true;
  O.EncryptionAlgorithms = 0x77FFEFFF;
  O.KeyExchangeAlgorithms = 7;
  O.PublicKeyAlgorithms = 255;
  O.MACAlgorithms = 0x3FFF;
  O.DownloadBlockSize = 8192;
  O.UploadBlockSize = 32768;
  O.SFTPBufferSize = 131072;
  O.PipelineLength = 32;
  return O;
}

QSpinBox* Spin(QWidget* Parent, const char* Name, int Min, int Max) {
  auto* S = new QSpinBox(Parent);
  S->setObjectName(QString::fromLatin1(Name));
  S->setRange(Min, Max);
  return S;
}

}  // namespace

TFSyncSSHOptions::TFSyncSSHOptions(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName("FSyncSSHOptions");
  setWindowTitle(QStringLiteral("Advanced SSH Settings"));
  auto* L = new QFormLayout(this);
  seCompression = Spin(this, "seCompression", 0, 9);
  L->addRow(QStringLiteral("Compression Level (0 = none):"), seCompression);
  cbAutoAdjustCiphers = new QCheckBox(QStringLiteral("Automatically adjust ciphers"), this);
  cbAutoAdjustCiphers->setObjectName("cbAutoAdjustCiphers");
  L->addRow(cbAutoAdjustCiphers);
  cbAutoAdjustTransferBlock = new QCheckBox(QStringLiteral("Automatically adjust transfer block size"), this);
  cbAutoAdjustTransferBlock->setObjectName("cbAutoAdjustTransferBlock");
  L->addRow(cbAutoAdjustTransferBlock);
  seDownloadBlock = Spin(this, "seDownloadBlock", 512, 1 << 20);
  seUploadBlock = Spin(this, "seUploadBlock", 512, 1 << 20);
  seSFTPBuffer = Spin(this, "seSFTPBuffer", 4096, 16 << 20);
  sePipeline = Spin(this, "sePipeline", 1, 256);
  L->addRow(QStringLiteral("Download Block Size (bytes):"), seDownloadBlock);
  L->addRow(QStringLiteral("Upload Block Size (bytes):"), seUploadBlock);
  L->addRow(QStringLiteral("SFTP Buffer Size (bytes):"), seSFTPBuffer);
  L->addRow(QStringLiteral("Requests In Flight:"), sePipeline);
  auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  L->addRow(Buttons);
  connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void TFSyncSSHOptions::Show(const TSSHOptions& Stored) {
  const TSSHOptions O = Unset(Stored) ? Defaults() : Stored;
  seCompression->setValue(O.CompressionLevel);
  cbAutoAdjustCiphers->setChecked(O.AutoAdjustCiphers);
  cbAutoAdjustTransferBlock->setChecked(O.AutoAdjustTransferBlock);
  seDownloadBlock->setValue(O.DownloadBlockSize);
  seUploadBlock->setValue(O.UploadBlockSize);
  seSFTPBuffer->setValue(O.SFTPBufferSize);
  sePipeline->setValue(O.PipelineLength);
}

void TFSyncSSHOptions::ReadInto(TSSHOptions& O) const {
  if (Unset(O)) {
    const TSSHOptions D = Defaults();
    O.EncryptionAlgorithms = D.EncryptionAlgorithms;
    O.KeyExchangeAlgorithms = D.KeyExchangeAlgorithms;
    O.PublicKeyAlgorithms = D.PublicKeyAlgorithms;
    O.MACAlgorithms = D.MACAlgorithms;
  }
  O.CompressionLevel = static_cast<uint8_t>(seCompression->value());
  O.AutoAdjustCiphers = cbAutoAdjustCiphers->isChecked();
  O.AutoAdjustTransferBlock = cbAutoAdjustTransferBlock->isChecked();
  O.DownloadBlockSize = seDownloadBlock->value();
  O.UploadBlockSize = seUploadBlock->value();
  O.SFTPBufferSize = seSFTPBuffer->value();
  O.PipelineLength = sePipeline->value();
}

bool TFSyncSSHOptions::Edit(TSSHOptions& Options) {
  Show(Options);
  if (exec() != QDialog::Accepted) return false;
  ReadInto(Options);
  return true;
}
