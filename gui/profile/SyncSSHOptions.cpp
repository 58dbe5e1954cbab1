// TFSyncSSHOptions, the SSH settings of a profile.
#include "gui/profile/SyncSSHOptions.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QVBoxLayout>

#include <string>
#include <vector>

#include "engine/profile/SyncProfileBaseClass.h"
#include "gui/settings/DialogParts.h"
#include "remote/backends/SyncFTP_SSHBase.h"

namespace {

// The lists' items in bit order.
const std::vector<const char*> kEncryption = {
    "3DES (slow)",    "BLOWFISH",       "TWOFISH256",     "TWOFISH192",     "TWOFISH128",     "AES256",
    "AES192",         "AES128",         "SERPENT256",     "SERPENT192",     "SERPENT128",     "ARCFOUR",
    "IDEA (not available)", "CAST128",  "NONE",           "DES (slow)",     "AES128_CTR",     "AES192_CTR",
    "AES256_CTR",     "3DES_CTR",       "BLOWFISH_CTR",   "TWOFISH128_CTR", "TWOFISH192_CTR", "TWOFISH256_CTR",
    "SERPENT128_CTR", "SERPENT192_CTR", "SERPENT256_CTR", "IDEA_CTR (not available)", "CAST128_CTR", "ARCFOUR128",
    "ARCFOUR256"};
const std::vector<const char*> kKeyExchange = {"DH_GROUP_EXCHANGE",    "DH_GROUP",     "DH_GROUP_14",
                                               "DH_GROUP_EXCHANGE256", "RSA1024_SHA1", "RSA2048_SHA256"};
const std::vector<const char*> kMAC = {"HMAC_SHA1",      "HMAC_SHA1_96",   "HMAC_MD5",            "HMAC_MD5_96",
                                       "NONE",           "HMAC_RIPEMD160", "HMAC_RIPEMD",         "HMAC_RIPEMD_OPENSSH",
                                       "HMAC_SHA256",    "HMAC_SHA256_96", "UMAC32",              "UMAC64",
                                       "UMAC96",         "UMAC128"};
const std::vector<const char*> kPublicKey = {"DSS",          "RSA",           "X509_SIGN_RSA", "X509_SIGN_DSS",
                                             "SPKI_SIGN_RSA", "SPKI_SIGN_DSS", "PGP_SIGN_RSA",  "PGP_SIGN_DSS"};

// Kinds of SSHAlgorithmNames.
enum { kCiphers = 0, kKex = 1, kMacs = 2, kHostKeys = 3 };

QListWidget* MakeList(QWidget* Parent, const char* Name, int Kind, const std::vector<const char*>& Items) {
  auto* L = new QListWidget(Parent);
  L->setObjectName(QString::fromLatin1(Name));
  for (size_t I = 0; I < Items.size(); ++I) {
    // What the item offers here: the SSH library's algorithms of its bit.
    const std::string Names = SSHAlgorithmNames(Kind, 1u << I);
    auto* Item = new QListWidgetItem(Names.empty() ? QString::fromUtf8(Items[I]) + QStringLiteral(" (not supported)")
                                                   : QString::fromStdString(Names),
                                     L);
    Item->setToolTip(QString::fromUtf8(Items[I]));
    Qt::ItemFlags Flags = Qt::ItemIsUserCheckable;
    if (!Names.empty()) Flags |= Qt::ItemIsEnabled;
    Item->setFlags(Flags);
    Item->setCheckState(Qt::Unchecked);
  }
  L->setMinimumHeight(110);
  return L;
}

uint32_t SetOf(const QListWidget* L) {
  uint32_t S = 0;
  for (int I = 0; I < L->count(); ++I)
    if (L->item(I)->checkState() == Qt::Checked) S |= 1u << I;
  return S;
}

void ShowSet(QListWidget* L, uint32_t S) {
  for (int I = 0; I < L->count(); ++I) L->item(I)->setCheckState((S >> I) & 1u ? Qt::Checked : Qt::Unchecked);
}

bool Unset(const TSSHOptions& O) {
  return O.EncryptionAlgorithms == 0 || O.KeyExchangeAlgorithms == 0 || O.PublicKeyAlgorithms == 0 ||
         O.MACAlgorithms == 0;
}

}  // namespace

uint8_t SSHCompressionFromText(bool Compression, const QString& Text) {
  if (!Compression) return 0;
  bool Ok = false;
  const int V = Text.trimmed().toInt(&Ok);
  if (!Ok) return 9;
  return static_cast<uint8_t>(V > 9 ? 9 : V < 1 ? 1 : V);
}

int32_t SSHNumberFromText(const QString& Text, int32_t Default) {
  bool Ok = false;
  const int V = Text.trimmed().toInt(&Ok);
  return Ok ? V : Default;
}

TFSyncSSHOptions::TFSyncSSHOptions(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName("FSyncSSHOptions");
  setWindowTitle(QStringLiteral("SSH Settings"));
  auto* Layout = new QVBoxLayout(this);
  auto* Compression = new QHBoxLayout;
  cbZLibCompression = new QCheckBox(QStringLiteral("Use ZLib Compression; Level:"), this);
  cbZLibCompression->setObjectName("cbZLibCompression");
  edCompressionLevel = new QLineEdit(this);
  edCompressionLevel->setObjectName("edCompressionLevel");
  edCompressionLevel->setMaximumWidth(40);
  lbCompressionHint = MakeLabel(this, "lbCompressionHint", QStringLiteral("(1-9)"));
  Compression->addWidget(cbZLibCompression);
  Compression->addWidget(edCompressionLevel);
  Compression->addWidget(lbCompressionHint);
  Compression->addStretch();
  Layout->addLayout(Compression);
  cbAutoAdjustCiphers =
      new QCheckBox(QStringLiteral("Let the SSH library choose encryption algorithms if it recognizes the server type"), this);
  cbAutoAdjustCiphers->setObjectName("cbAutoAdjustCiphers");
  Layout->addWidget(cbAutoAdjustCiphers);
  auto* Lists = new QGridLayout;
  cbEncryptionAlgorithms = MakeList(this, "cbEncryptionAlgorithms", kCiphers, kEncryption);
  cbKeyExchangeAlgorithms = MakeList(this, "cbKeyExchangeAlgorithms", kKex, kKeyExchange);
  cbMACAlgorithms = MakeList(this, "cbMACAlgorithms", kMacs, kMAC);
  cbPublicKeyAlgorithms = MakeList(this, "cbPublicKeyAlgorithms", kHostKeys, kPublicKey);
  const std::pair<const char*, QListWidget*> Captioned[] = {{"Encryption Algorithms", cbEncryptionAlgorithms},
                                                            {"Key Exchange Algorithms", cbKeyExchangeAlgorithms},
                                                            {"MAC Algorithms (Hashing)", cbMACAlgorithms},
                                                            {"Public Key Algorithms", cbPublicKeyAlgorithms}};
  for (int I = 0; I < 4; ++I) {
    Lists->addWidget(new QLabel(QString::fromUtf8(Captioned[I].first), this), (I / 2) * 2, I % 2);
    Lists->addWidget(Captioned[I].second, (I / 2) * 2 + 1, I % 2);
  }
  Layout->addLayout(Lists);
  cbAutoAdjustTransferBlock = new QCheckBox(QStringLiteral("Auto-Adjust Transfer Block Size"), this);
  cbAutoAdjustTransferBlock->setObjectName("cbAutoAdjustTransferBlock");
  Layout->addWidget(cbAutoAdjustTransferBlock);
  auto* Sizes = new QGridLayout;
  auto Number = [&](const char* Name, const char* Caption, int Row, int Column) {
    auto* E = new QLineEdit(this);
    E->setObjectName(QString::fromLatin1(Name));
    Sizes->addWidget(new QLabel(QString::fromUtf8(Caption), this), Row, Column * 2);
    Sizes->addWidget(E, Row, Column * 2 + 1);
    return E;
  };
  edDownloadBlockSize = Number("edDownloadBlockSize", "Download Block Size:", 0, 0);
  edUploadBlockSize = Number("edUploadBlockSize", "Upload Block Size:", 0, 1);
  edSFTPBufferSize = Number("edSFTPBufferSize", "SFTP Buffer Size:", 1, 0);
  edPipelineLength = Number("edPipelineLength", "Pipeline Length:", 1, 1);
  Layout->addLayout(Sizes);
  auto* Presets = new QHBoxLayout;
  Presets->addWidget(new QLabel(QStringLiteral("Defaults:"), this));
  btNewDefaults = MakeButton(this, "btNewDefaults", QStringLiteral("Standard"));
  btOldDefaults = MakeButton(this, "btOldDefaults", QStringLiteral("Old"));
  btSafeDefaults = MakeButton(this, "btSafeDefaults", QStringLiteral("Safe"));
  btFastDefaults = MakeButton(this, "btFastDefaults", QStringLiteral("Fast"));
  for (TNxButton* B : {btNewDefaults, btOldDefaults, btSafeDefaults, btFastDefaults}) Presets->addWidget(B);
  Presets->addStretch();
  btClose = MakeButton(this, "btClose", QStringLiteral("Close"));
  btClose->setDefault(true);
  Presets->addWidget(btClose);
  Layout->addLayout(Presets);
  connect(cbZLibCompression, &QCheckBox::toggled, this, [this] { cbZLibCompressionClick(); });
  connect(btNewDefaults, &QPushButton::clicked, this, [this] { btNewDefaultsClick(); });
  connect(btOldDefaults, &QPushButton::clicked, this, [this] { btOldDefaultsClick(); });
  connect(btSafeDefaults, &QPushButton::clicked, this, [this] { btSafeDefaultsClick(); });
  connect(btFastDefaults, &QPushButton::clicked, this, [this] { btFastDefaultsClick(); });
  connect(btClose, &QPushButton::clicked, this, &QDialog::accept);
  btNewDefaultsClick();
}

void TFSyncSSHOptions::cbZLibCompressionClick() {
  edCompressionLevel->setEnabled(cbZLibCompression->isChecked());
  lbCompressionHint->setEnabled(cbZLibCompression->isChecked());
}

void TFSyncSSHOptions::Show(const TSSHOptions& Stored) {
  if (Unset(Stored)) {
    btNewDefaultsClick();
    return;
  }
  cbZLibCompression->setChecked(Stored.CompressionLevel != 0);
  edCompressionLevel->setText(QString::number(Stored.CompressionLevel));
  cbAutoAdjustCiphers->setChecked(Stored.AutoAdjustCiphers);
  cbAutoAdjustTransferBlock->setChecked(Stored.AutoAdjustTransferBlock);
  edDownloadBlockSize->setText(QString::number(Stored.DownloadBlockSize));
  edUploadBlockSize->setText(QString::number(Stored.UploadBlockSize));
  edSFTPBufferSize->setText(QString::number(Stored.SFTPBufferSize));
  edPipelineLength->setText(QString::number(Stored.PipelineLength));
  ShowSet(cbEncryptionAlgorithms, Stored.EncryptionAlgorithms);
  ShowSet(cbKeyExchangeAlgorithms, Stored.KeyExchangeAlgorithms);
  ShowSet(cbMACAlgorithms, Stored.MACAlgorithms);
  ShowSet(cbPublicKeyAlgorithms, Stored.PublicKeyAlgorithms);
  cbZLibCompressionClick();
}

void TFSyncSSHOptions::ReadInto(TSSHOptions& O) const {
  O.CompressionLevel = SSHCompressionFromText(cbZLibCompression->isChecked(), edCompressionLevel->text());
  O.AutoAdjustCiphers = cbAutoAdjustCiphers->isChecked();
  O.AutoAdjustTransferBlock = cbAutoAdjustTransferBlock->isChecked();
  // An unreadable number takes the standard value of the profile's defaults.
  TSSHOptions Standard;
  SetStandardSSHOptions(Standard);
  O.DownloadBlockSize = SSHNumberFromText(edDownloadBlockSize->text(), Standard.DownloadBlockSize);
  O.UploadBlockSize = SSHNumberFromText(edUploadBlockSize->text(), Standard.UploadBlockSize);
  O.PipelineLength = SSHNumberFromText(edPipelineLength->text(), Standard.PipelineLength);
  O.SFTPBufferSize = SSHNumberFromText(edSFTPBufferSize->text(), Standard.SFTPBufferSize);
  O.EncryptionAlgorithms = SetOf(cbEncryptionAlgorithms);
  O.KeyExchangeAlgorithms = static_cast<uint8_t>(SetOf(cbKeyExchangeAlgorithms));
  O.MACAlgorithms = SetOf(cbMACAlgorithms);
  O.PublicKeyAlgorithms = static_cast<uint8_t>(SetOf(cbPublicKeyAlgorithms));
}

void TFSyncSSHOptions::hideEvent(QHideEvent* Event) {
  TNxDialog::hideEvent(Event);
  if (record_ != nullptr && !Event->spontaneous()) {
    ReadInto(*record_);
    record_ = nullptr;
  }
}

bool TFSyncSSHOptions::Edit(TSSHOptions& Options) {
  record_ = &Options;
  Show(Options);
  (void)exec();
  if (record_ != nullptr) {
    ReadInto(*record_);
    record_ = nullptr;
  }
  return true;
}

// ---- presets ------------------------------------------------------------------------

void TFSyncSSHOptions::btNewDefaultsClick() {
  TSSHOptions S;
  SetStandardSSHOptions(S);
  Show(S);
}

void TFSyncSSHOptions::btFastDefaultsClick() {
  btNewDefaultsClick();
  cbEncryptionAlgorithms->item(0)->setCheckState(Qt::Unchecked);
  cbEncryptionAlgorithms->item(15)->setCheckState(Qt::Unchecked);
  edDownloadBlockSize->setText(QStringLiteral("1024000"));
  edUploadBlockSize->setText(QStringLiteral("1024000"));
  edSFTPBufferSize->setText(QStringLiteral("2048000"));
  cbAutoAdjustTransferBlock->setChecked(false);
}

void TFSyncSSHOptions::btOldDefaultsClick() {
  btNewDefaultsClick();
  edPipelineLength->setText(QStringLiteral("1"));
  edCompressionLevel->setText(QStringLiteral("6"));
  for (int I = 0; I < cbEncryptionAlgorithms->count(); ++I)
    cbEncryptionAlgorithms->item(I)->setCheckState(I == 12 || I == 27 ? Qt::Unchecked : Qt::Checked);
}

void TFSyncSSHOptions::btSafeDefaultsClick() {
  btOldDefaultsClick();
  cbZLibCompression->setChecked(false);
  ShowSet(cbKeyExchangeAlgorithms, 1u << 0 | 1u << 1);
  ShowSet(cbPublicKeyAlgorithms, 1u << 0 | 1u << 1);
  ShowSet(cbMACAlgorithms, 1u << 0 | 1u << 2);
}
