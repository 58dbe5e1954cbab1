// TFSyncFTP's pages and controls, the protocol list and how the pages adapt
// to the chosen protocol and library (AdaptToProtocol).
#include "gui/profile/SyncFTP.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <chrono>

#include "foundation/NxUtils_settings.h"
#include "gui/ElControls.h"
#include "gui/profile/ReplaceDisallowedChars.h"
#include "gui/profile/SyncSSHOptions.h"
#include "gui/QtMainThread.h"
#include "remote/SyncFTPTraverser.h"

namespace {

// A program-wide guard: an adaptation started by a change event of another
// adaptation returns at once.
bool gAdapting = false;

double MonotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <typename T>
T* Named(T* Control, const char* Name) {
  Control->setObjectName(QString::fromLatin1(Name));
  return Control;
}

QLabel* Label(QWidget* Parent, const char* Text, const char* Name = nullptr) {
  auto* L = new QLabel(QString::fromUtf8(Text), Parent);
  if (Name) L->setObjectName(QString::fromLatin1(Name));
  return L;
}

QCheckBox* Check(QWidget* Parent, const char* Name, const char* Text, bool Checked = false) {
  auto* B = Named(new QCheckBox(QString::fromUtf8(Text), Parent), Name);
  B->setChecked(Checked);
  return B;
}

QLineEdit* Edit(QWidget* Parent, const char* Name, const char* Text = "", int MaxLength = 0) {
  auto* E = Named(new QLineEdit(QString::fromUtf8(Text), Parent), Name);
  if (MaxLength > 0) E->setMaxLength(MaxLength);
  return E;
}

QComboBox* Combo(QWidget* Parent, const char* Name, const std::vector<const char*>& Items) {
  auto* C = Named(new QComboBox(Parent), Name);
  for (const char* I : Items) C->addItem(QString::fromUtf8(I));
  return C;
}

// Kinds of the protocol list: name, first method, number of methods, offered.
struct TProtocolKind {
  const char* Name;
  int32_t FirstMethod, Methods;
  bool Offered;
};
constexpr TProtocolKind kProtocolKinds[] = {
    {"FTP", 0, 3, true},         {"SSH", 3, 3, true},         {"WebDAV", 4, 3, true}, {"Amazon S3", 6, 1, true},
    {"HTTP", 7, 1, false},       {"Google Docs", 8, 1, true}, {"Azure", 9, 1, true},  {"Rsync", 13, 2, false},
};

}  // namespace

TFSyncFTP::TFSyncFTP(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName("FSyncFTP");
  setWindowTitle(QStringLiteral("Internet Protocol Settings"));
  auto* Outer = new QVBoxLayout(this);
  ElPageControl1 = Named(new QTabWidget(this), "ElPageControl1");
  Outer->addWidget(ElPageControl1);
  BuildSettingsPage();
  BuildAdvancedPage();
  BuildProxyPage();
  BuildSecurityPage();
  BuildCertificatesPage();
  BuildGooglePage();
  BuildHTMLPage();
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  btOK = Named(new QPushButton(QStringLiteral("OK"), this), "btOK");
  btOK->setDefault(true);
  btCancel = Named(new QPushButton(QStringLiteral("Cancel"), this), "btCancel");
  btCancel->setAutoDefault(false);
  Buttons->addWidget(btOK);
  Buttons->addWidget(btCancel);
  Outer->addLayout(Buttons);

  // FormCreate.
  ReplaceChars = new TFReplaceDisallowedChars(this);
  ElPageControl1->setCurrentIndex(0);
  LoadFTPGlobalSettings();
  edFTPTimeout->setText(QString::number(FTPTimeout.load()));
  edFTPRetries->setText(QString::number(FTPRetries.load()));
  BuildProtocolList();

  connect(ElPageControl1, &QTabWidget::currentChanged, this, [this] { LastPageChange = MonotonicSeconds(); });
  connect(cbNewProtocol, &QComboBox::currentIndexChanged, this,
          [this] { RunGuarded([this] { ProtocolChanged(); }, "TFSyncFTP.cbNewProtocolChange"); });
  connect(cbMethod, &QComboBox::currentIndexChanged, this,
          [this] { RunGuarded([this] { AdaptToProtocol(); }, "TFSyncFTP.cbMethodChange"); });
  for (QRadioButton* R : {rbSecNone, rbSecImplicit, rbSecExplicit})
    connect(R, &QRadioButton::toggled, this, [this](bool On) {
      if (On) RunGuarded([this] { AdaptToProtocol(); }, "TFSyncFTP.rbSecClick");
    });
  for (QComboBox* C : {cbProxyType, cbSyncTimestamps})
    connect(C, &QComboBox::currentIndexChanged, this, [this] { cbProxyTypeChange(); });
  connect(btSSHSettings, &QPushButton::clicked, this, [this] {
    RunGuarded(
        [this] {
          if (!SSHOptions) return;
          TFSyncSSHOptions Options(this);
          (void)Options.Edit(*SSHOptions);
        },
        "TFSyncFTP.btSSHSettingsClick");
  });
  connect(cbReplaceDisallowedChars, &QCheckBox::clicked, this, [this] {
    RunGuarded([this] { cbReplaceDisallowedCharsClick(); }, "TFSyncFTP.cbReplaceDisallowedCharsClick");
  });
  connect(cbDetectTimezone, &QCheckBox::toggled, this, [this] { cbDetectTimezoneClick(); });
  connect(cbStoreUserID, &QCheckBox::toggled, this, [this](bool On) { cbStorePassword->setEnabled(On); });
  connect(cbSSHKey, &QCheckBox::toggled, this, [this](bool On) {
    if (!On) cbClientCertificate->setCurrentIndex(0);
  });
  connect(cbClientCertificate, &QComboBox::currentIndexChanged, this,
          [this](int Index) { cbSSHKey->setChecked(Index > 0); });
  connect(HotLinkLabel1, &QLabel::linkActivated, this, [this] { ElPageControl1->setCurrentWidget(tsCertificates); });
  connect(lbCertificates, &QListWidget::itemSelectionChanged, this,
          [this] { RunGuarded([this] { lbCertificatesClick(); }, "TFSyncFTP.lbCertificatesClick"); });
  for (QLineEdit* E : {edCertName, edCertPrivateKey, edCertPublicKey})
    connect(E, &QLineEdit::textChanged, this, [this] { CertificateButtonRules(); });
  connect(btNewCert, &QPushButton::clicked, this, [this] { ClearCertificateFields(true); });
  connect(btAddCert, &QPushButton::clicked, this,
          [this] { RunGuarded([this] { btAddCertClick(); }, "TFSyncFTP.btAddCertClick"); });
  connect(btUpdateCert, &QPushButton::clicked, this,
          [this] { RunGuarded([this] { btUpdateCertClick(); }, "TFSyncFTP.btUpdateCertClick"); });
  connect(btRemoveCert, &QPushButton::clicked, this,
          [this] { RunGuarded([this] { btRemoveCertClick(); }, "TFSyncFTP.btRemoveCertClick"); });
  connect(btOK, &QPushButton::clicked, this, [this] {
    RunGuarded(
        [this] {
          if (OKChecks()) accept();
        },
        "TFSyncFTP.btOKClick");
  });
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btBrowse, &QPushButton::clicked, this, [this] {
    RunGuarded(
        [this] {
          if (ValidateAzureNames()) (void)BrowseRemoteFolder(true, false);
        },
        "TFSyncFTP.btBrowseClick");
  });
}

void TFSyncFTP::BuildSettingsPage() {
  tsSettings = Named(new QWidget(ElPageControl1), "tsSettings");
  ElPageControl1->addTab(tsSettings, QStringLiteral("Settings"));
  auto* G = new QGridLayout(tsSettings);
  QWidget* P = tsSettings;
  lbProtocol = Label(P, "Protocol:", "lbProtocol");
  cbNewProtocol = Combo(P, "cbNewProtocol", {});
  lbMethod = Label(P, "Library:", "lbMethod");
  cbMethod = Combo(P, "cbMethod", {"1 (default)", "2", "3"});
  G->addWidget(lbProtocol, 0, 0);
  G->addWidget(cbNewProtocol, 0, 1);
  G->addWidget(lbMethod, 0, 2);
  G->addWidget(cbMethod, 0, 3);
  lbURL = Label(P, "URL: ", "lbURL");
  edURL = Edit(P, "edURL");
  G->addWidget(lbURL, 1, 0);
  G->addWidget(edURL, 1, 1, 1, 3);
  lbPort = Label(P, "Port Number:", "lbPort");
  edFTPPort = Edit(P, "edFTPPort", "21");
  Label1 = Label(P, "(standard: 21)", "Label1");
  G->addWidget(lbPort, 2, 0);
  G->addWidget(edFTPPort, 2, 1);
  G->addWidget(Label1, 2, 2);
  lbAuthentication = Label(P, "Authentication:", "lbAuthentication");
  cbAuthentication = Combo(P, "cbAuthentication", {"Auto", "Basic"});
  cbAuthentication->setCurrentIndex(1);
  G->addWidget(lbAuthentication, 3, 0);
  G->addWidget(cbAuthentication, 3, 1);
  cbPassive = Check(P, "cbPassive", "Passive Mode", true);
  cbReducedRedundancy = Check(P, "cbReducedRedundancy", "Reduced Redundancy", true);
  G->addWidget(cbPassive, 3, 2);
  G->addWidget(cbReducedRedundancy, 3, 3);
  lbFolder = Label(P, "Folder: ", "lbFolder");
  edFolder = Edit(P, "edFolder");
  btBrowse = Named(new QPushButton(QStringLiteral("Browse"), P), "btBrowse");
  G->addWidget(lbFolder, 4, 0);
  G->addWidget(edFolder, 4, 1, 1, 2);
  G->addWidget(btBrowse, 4, 3);
  Label15 = Label(P, "start absolute paths with /   (otherwise relative to home dir)", "Label15");
  G->addWidget(Label15, 5, 1, 1, 3);
  lbUser = Label(P, "User ID (Login):", "lbUser");
  edUser = Edit(P, "edUser");
  lbPassword = Label(P, "Password:", "lbPassword");
  edPassword = Edit(P, "edPassword");
  edPassword->setEchoMode(QLineEdit::Password);
  G->addWidget(lbUser, 6, 0);
  G->addWidget(edUser, 6, 1);
  G->addWidget(lbPassword, 7, 0);
  G->addWidget(edPassword, 7, 1);
  cbStoreUserID = Check(P, "cbStoreUserID", "Save User ID", true);
  cbStorePassword = Check(P, "cbStorePassword", "Save Password", true);
  G->addWidget(cbStoreUserID, 6, 2);
  G->addWidget(cbStorePassword, 7, 2);
  cbAllowIPV6 = Check(P, "cbAllowIPV6", "Allow IPV6", true);
  G->addWidget(cbAllowIPV6, 8, 1);
  cbAutoResume = Check(P, "cbAutoResume", "Automatically resume incomplete transfers");
  lbAutoResume = Label(P, "(using a temporary filename until complete)", "lbAutoResume");
  G->addWidget(cbAutoResume, 9, 0, 1, 2);
  G->addWidget(lbAutoResume, 9, 2, 1, 2);
  cbStoreTimeStampsInNameR =
      Check(P, "cbStoreTimeStampsInNameR", "Filename Mangling: on right side, put timestamp in file names");
  lbMangling = Label(P, "(to preserve it if server doesn't support setting file times)", "lbMangling");
  G->addWidget(cbStoreTimeStampsInNameR, 10, 0, 1, 2);
  G->addWidget(lbMangling, 10, 2, 1, 2);
  // The rows keep together at the top; the page's spare height stays below.
  G->setRowStretch(11, 1);
}

void TFSyncFTP::BuildAdvancedPage() {
  tsAdvanced = Named(new QWidget(ElPageControl1), "tsAdvanced");
  ElPageControl1->addTab(tsAdvanced, QStringLiteral("Advanced"));
  auto* G = new QGridLayout(tsAdvanced);
  QWidget* P = tsAdvanced;
  int Row = 0;
  G->addWidget(Label(P, "Character Set:"), Row, 0);
  cbCharSet = Combo(P, "cbCharSet", {"Automatic", "Unicode (UTF-8)", "Windows ANSI"});
  G->addWidget(cbCharSet, Row, 1);
  cbReplaceDisallowedChars = Check(P, "cbReplaceDisallowedChars", "Convert characters...");
  G->addWidget(cbReplaceDisallowedChars, Row++, 2);
  cbASCII = Check(P, "cbASCII", "ASCII Transfer Mode (profile may contain text files only!)");
  G->addWidget(cbASCII, Row++, 0, 1, 3);
  lbWebDAVCommand = Label(P, "WebDAV Strategy:", "lbWebDAVCommand");
  cbWebDAVCommand =
      Combo(P, "cbWebDAVCommand", {"Get All Properties", "Get Necessary Properties Only", "PROPFIND without XML body"});
  G->addWidget(lbWebDAVCommand, Row, 0);
  G->addWidget(cbWebDAVCommand, Row++, 1);
  cbMoveFolders = Check(P, "cbMoveFolders", "FTP Server Supports Renaming and Moving Folders");
  G->addWidget(cbMoveFolders, Row++, 0, 1, 3);
  cbWebDAVAliasHandling = Check(P, "cbWebDAVAliasHandling", "Use DisplayNames from WebDAV (Alias Handling)", true);
  G->addWidget(cbWebDAVAliasHandling, Row++, 0, 1, 3);
  lbFTPListCommand = Label(P, "FTP Listing Command:", "lbFTPListCommand");
  cbFTPListCommand = Combo(P, "cbFTPListCommand",
                           {"Automatic", "LIST (basic listing)", "LIST -al (includes hidden files)",
                            "LIST -alR (recursive listing)", "LS -al  (rare)", "LS -alR  (rare)", ""});
  G->addWidget(lbFTPListCommand, Row, 0);
  G->addWidget(cbFTPListCommand, Row++, 1);
  cbRecursive = Check(P, "cbRecursive", "Use recursive listing (read all folders at once)", true);
  G->addWidget(cbRecursive, Row++, 0, 1, 3);
  cbUseExpect100 = Check(P, "cbUseExpect100", "Use Expect: 100-continue");
  G->addWidget(cbUseExpect100, Row++, 0, 1, 3);
  cbVerifyUploads = Check(P, "cbVerifyUploads", "Verify file size on server after uploading", true);
  G->addWidget(cbVerifyUploads, Row++, 0, 1, 3);
  lbSyncTimestamps = Label(P, "Timestamps For Uploads:", "lbSyncTimestamps");
  cbSyncTimestamps = Combo(P, "cbSyncTimestamps", {"Auto-Detect If Supported", "Force Sending Timestamps"});
  G->addWidget(lbSyncTimestamps, Row, 0);
  G->addWidget(cbSyncTimestamps, Row++, 1);
  lbCacheControl = Label(P, "Cache Control:", "lbCacheControl");
  edCacheControl = Edit(P, "edCacheControl", "0");
  lbCacheControl2 = Label(P, "Seconds (0=unspecified)", "lbCacheControl2");
  G->addWidget(lbCacheControl, Row, 0);
  G->addWidget(edCacheControl, Row, 1);
  G->addWidget(lbCacheControl2, Row++, 2);
  auto* Zone = new QHBoxLayout;
  Zone->addWidget(Label(P, "Zone:"));
  cbDetectTimezone = Check(P, "cbDetectTimezone", "Auto", true);
  cbUTC = Check(P, "cbUTC", "UTC", true);
  lbOffsetsList = Label(P, "Offsets: List", "lbOffsetsList");
  edListingTimezoneOffset = Edit(P, "edListingTimezoneOffset", "0");
  lbOffsetsUpload = Label(P, "Upload", "lbOffsetsUpload");
  edSettingTimezoneOffset = Edit(P, "edSettingTimezoneOffset", "0");
  lbMinutes = Label(P, "min.", "lbMinutes");
  for (QWidget* W : std::initializer_list<QWidget*>{cbDetectTimezone, cbUTC, lbOffsetsList, edListingTimezoneOffset,
                                                    lbOffsetsUpload, edSettingTimezoneOffset, lbMinutes})
    Zone->addWidget(W);
  G->addLayout(Zone, Row++, 0, 1, 3);
  G->addWidget(Label(P, "Timeout:"), Row, 0);
  edFTPTimeout = Edit(P, "edFTPTimeout");
  G->addWidget(edFTPTimeout, Row, 1);
  G->addWidget(Label(P, "seconds."), Row++, 2);
  G->addWidget(Label(P, "Retries:"), Row, 0);
  edFTPRetries = Edit(P, "edFTPRetries");
  G->addWidget(edFTPRetries, Row++, 1);
  lbAuthRetries = Label(P, "HTTP Authentication Retries:", "lbAuthRetries");
  edAuthRetries = Edit(P, "edAuthRetries", "2");
  G->addWidget(lbAuthRetries, Row, 0);
  G->addWidget(edAuthRetries, Row++, 1);
  G->addWidget(Label(P, "These are global settings."), Row++, 0, 1, 3);
}

void TFSyncFTP::BuildProxyPage() {
  tsProxy = Named(new QWidget(ElPageControl1), "tsProxy");
  ElPageControl1->addTab(tsProxy, QStringLiteral("Proxy Settings"));
  auto* G = new QGridLayout(tsProxy);
  QWidget* P = tsProxy;
  lbProxyType = Label(P, "Proxy Type:", "lbProxyType");
  cbProxyType = Combo(P, "cbProxyType", {"No Proxy (default)"});
  G->addWidget(lbProxyType, 0, 0);
  G->addWidget(cbProxyType, 0, 1);
  edProxy = Edit(P, "edProxy", "", 35);
  edProxyPort = Edit(P, "edProxyPort", "21", 40);
  edProxyUser = Edit(P, "edProxyUser", "", 48);
  edProxyPassword = Edit(P, "edProxyPassword", "", 24);
  edProxyPassword->setEchoMode(QLineEdit::Password);
  G->addWidget(Label(P, "Proxy Host:"), 1, 0);
  G->addWidget(edProxy, 1, 1);
  G->addWidget(Label(P, "Port:"), 2, 0);
  G->addWidget(edProxyPort, 2, 1);
  G->addWidget(Label(P, "User ID (login):"), 3, 0);
  G->addWidget(edProxyUser, 3, 1);
  G->addWidget(Label(P, "Password:"), 4, 0);
  G->addWidget(edProxyPassword, 4, 1);
  lbProxyNote1 = Label(
      P, "If a proxy login is needed, it must be specified here and will be stored permanently (encrypted).",
      "lbProxyNote1");
  lbProxyNote2 = Label(P, "For \"USER with no logon\", please leave User ID and Password fields blank!", "lbProxyNote2");
  G->addWidget(lbProxyNote1, 5, 0, 1, 2);
  G->addWidget(lbProxyNote2, 6, 0, 1, 2);
}

void TFSyncFTP::BuildSecurityPage() {
  tsSecurity = Named(new QWidget(ElPageControl1), "tsSecurity");
  ElPageControl1->addTab(tsSecurity, QStringLiteral("Security"));
  auto* G = new QGridLayout(tsSecurity);
  QWidget* P = tsSecurity;
  lbSecureTransfer = Label(P, "Secure Transfer Settings", "lbSecureTransfer");
  G->addWidget(lbSecureTransfer, 0, 0, 1, 4);
  lbSecurityMode = Label(P, "Security Mode:", "lbSecurityMode");
  G->addWidget(lbSecurityMode, 1, 0);
  auto* Modes = new QButtonGroup(this);
  rbSecNone = Named(new QRadioButton(QStringLiteral("None"), P), "rbSecNone");
  rbSecImplicit = Named(new QRadioButton(QStringLiteral("Implicit TSL"), P), "rbSecImplicit");
  rbSecExplicit = Named(new QRadioButton(QStringLiteral("Explicit TSL"), P), "rbSecExplicit");
  int Col = 1;
  for (QRadioButton* R : {rbSecNone, rbSecImplicit, rbSecExplicit}) {
    Modes->addButton(R);
    G->addWidget(R, 1, Col++);
  }
  rbSecNone->setChecked(true);
  // The authentication command passes through unchanged; its panel stays
  // hidden as in the design.
  auto* Commands = new QButtonGroup(this);
  rbCmdAuto = Named(new QRadioButton(QStringLiteral("Auto"), P), "rbCmdAuto");
  rbCmdTLS = Named(new QRadioButton(QStringLiteral("TLS"), P), "rbCmdTLS");
  rbCmdSSL = Named(new QRadioButton(QStringLiteral("SSL"), P), "rbCmdSSL");
  rbCmdTLSC = Named(new QRadioButton(QStringLiteral("TLSC"), P), "rbCmdTLSC");
  rbCmdTLSP = Named(new QRadioButton(QStringLiteral("TLSP"), P), "rbCmdTLSP");
  for (QRadioButton* R : {rbCmdAuto, rbCmdTLS, rbCmdSSL, rbCmdTLSC, rbCmdTLSP}) {
    Commands->addButton(R);
    R->hide();
  }
  rbCmdAuto->setChecked(true);
  // SSL v2 and v3 are not offered: every stored version connects with TLS
  // 1.2 or later.
  rbTLSv1 = Named(new QRadioButton(QStringLiteral("TLS v1.2 or later"), P), "rbTLSv1");
  rbTLSv1->setChecked(true);
  G->addWidget(rbTLSv1, 2, 1, 1, 2);
  btSSHSettings = Named(new QPushButton(QStringLiteral("Advanced SSH Settings..."), P), "btSSHSettings");
  G->addWidget(btSSHSettings, 3, 0);
  lbSSHMethods = Label(P, "Authentication Methods for SSH", "lbSSHMethods");
  G->addWidget(lbSSHMethods, 4, 0, 1, 4);
  cbSSHUsername = Check(P, "cbSSHUsername", "User Name / Password", true);
  cbSSHKeyboard = Check(P, "cbSSHKeyboard", "Keyboard");
  cbSSHKey = Check(P, "cbSSHKey", "Certificate / Public Key");
  G->addWidget(cbSSHUsername, 5, 0);
  G->addWidget(cbSSHKeyboard, 5, 1);
  G->addWidget(cbSSHKey, 5, 2);
  lbCertificate = Label(P, "Client Certificate for SSL/SSH:", "lbCertificate");
  cbClientCertificate = Combo(P, "cbClientCertificate", {"None"});
  G->addWidget(lbCertificate, 6, 0);
  G->addWidget(cbClientCertificate, 6, 1, 1, 2);
  G->addWidget(Label(P, "Certificate Password:"), 7, 0);
  edCertificatePassword = Edit(P, "edCertificatePassword", "", 24);
  edCertificatePassword->setEchoMode(QLineEdit::Password);
  G->addWidget(edCertificatePassword, 7, 1);
  cbNoCertPass = Check(P, "cbNoCertPass", "No password needed");
  G->addWidget(cbNoCertPass, 7, 2);
  HotLinkLabel1 = Label(P, "<a href=\"1\">Configure available certificates...</a>", "HotLinkLabel1");
  G->addWidget(HotLinkLabel1, 8, 0, 1, 3);
  lbCertOnlyRight = Label(
      P, "Client certificates are only available for the right-hand side of the synchronization.", "lbCertOnlyRight");
  G->addWidget(lbCertOnlyRight, 9, 0, 1, 4);
}

void TFSyncFTP::BuildCertificatesPage() {
  tsCertificates = Named(new QWidget(ElPageControl1), "tsCertificates");
  ElPageControl1->addTab(tsCertificates, QStringLiteral("Certificates"));
  auto* G = new QGridLayout(tsCertificates);
  QWidget* P = tsCertificates;
  auto* Intro = Label(P,
                      "On this page, you can configure the certificates that should be used for authentication of "
                      "this software as a client. When you have configured your certificates, you can choose them "
                      "individually for each profile on the Security tab in this dialog box.");
  Intro->setWordWrap(true);
  G->addWidget(Intro, 0, 0, 1, 3);
  lbCertificates = Named(new QListWidget(P), "lbCertificates");
  G->addWidget(lbCertificates, 1, 0, 6, 1);
  G->addWidget(Label(P, "Certificate Name For Reference In This Program:"), 1, 1, 1, 2);
  edCertName = Edit(P, "edCertName", "", 20);
  G->addWidget(edCertName, 2, 1, 1, 2);
  G->addWidget(Label(P, "Certificate/Private Key File:"), 3, 1, 1, 2);
  edCertPrivateKey = Edit(P, "edCertPrivateKey");
  G->addWidget(edCertPrivateKey, 4, 1);
  btBrowsePrivateKey = Named(new QPushButton(QStringLiteral("..."), P), "btBrowsePrivateKey");
  G->addWidget(btBrowsePrivateKey, 4, 2);
  G->addWidget(Label(P, "Public Key File:"), 5, 1, 1, 2);
  edCertPublicKey = Edit(P, "edCertPublicKey");
  G->addWidget(edCertPublicKey, 6, 1);
  btBrowsePublicKey = Named(new QPushButton(QStringLiteral("..."), P), "btBrowsePublicKey");
  G->addWidget(btBrowsePublicKey, 6, 2);
  for (auto [Button, Target] : {std::pair{btBrowsePrivateKey, edCertPrivateKey}, std::pair{btBrowsePublicKey, edCertPublicKey}}) {
    Button->setAutoDefault(false);
    connect(Button, &QPushButton::clicked, this,
            [this, Target] { RunGuarded([this, Target] { BrowseKeyFile(Target); }, "BrowseKeyFile"); });
  }
  auto* Buttons = new QHBoxLayout;
  btNewCert = Named(new QPushButton(QStringLiteral("New"), P), "btNewCert");
  btAddCert = Named(new QPushButton(QStringLiteral("Add"), P), "btAddCert");
  btUpdateCert = Named(new QPushButton(QStringLiteral("Update"), P), "btUpdateCert");
  btRemoveCert = Named(new QPushButton(QStringLiteral("Remove"), P), "btRemoveCert");
  for (QPushButton* B : {btNewCert, btAddCert, btUpdateCert, btRemoveCert}) {
    B->setAutoDefault(false);
    Buttons->addWidget(B);
  }
  G->addLayout(Buttons, 7, 0, 1, 3);
  G->addWidget(Label(P, "Key files must continue to exist in their specified locations."), 8, 0, 1, 3);
}

void TFSyncFTP::BuildGooglePage() {
  tsGoogleDocs = Named(new QWidget(ElPageControl1), "tsGoogleDocs");
  ElPageControl1->addTab(tsGoogleDocs, QStringLiteral("Google Docs"));
  auto* G = new QGridLayout(tsGoogleDocs);
  QWidget* P = tsGoogleDocs;
  auto Group = [&](const char* Title, const std::vector<const char*>& Items, std::vector<QRadioButton*>& Out,
                   int Column) {
    G->addWidget(Label(P, Title), 0, Column);
    auto* Buttons = new QButtonGroup(this);
    int Row = 1;
    for (const char* I : Items) {
      auto* R = new QRadioButton(QString::fromLatin1(I), P);
      Buttons->addButton(R);
      Out.push_back(R);
      G->addWidget(R, Row++, Column);
    }
  };
  Group(" Format For Downloaded Spreadsheets ", {".xls", ".csv", ".pdf", ".ods", ".tsv", ".html"}, rgSpreadsheets, 0);
  Group(" Format For Downloaded Documents", {".doc", ".html", ".odt", ".pdf", ".png", ".rtf", ".txt", ".zip"},
        rgDocuments, 1);
  Group(" Format For Downloaded Presentations", {".pdf", ".png", ".ppt", ".swf", ".txt"}, rgPresentations, 2);
  G->addWidget(Label(P, " File Types To Convert As Google Docs When Uploading"), 0, 3);
  int Row = 1;
  for (const char* T : {".csv", ".doc", ".docx", ".html", ".ods", ".pdf", ".pps", ".ppt", ".rtf", ".tsb", ".tsv",
                        ".txt", ".xls", ".xlsx"}) {
    cgConvert.push_back(new QCheckBox(QString::fromLatin1(T), P));
    G->addWidget(cgConvert.back(), Row++, 3);
  }
  G->addWidget(Label(P, "These are global settings that apply to all profiles."), Row++, 0, 1, 4);
  cbCleanUpDuplicates =
      Check(P, "cbCleanUpDuplicates", "Clean up duplicate filenames in the same folder on Google Docs");
  G->addWidget(cbCleanUpDuplicates, Row, 0, 1, 4);
}

void TFSyncFTP::BuildProtocolList() {
  cbNewProtocol->blockSignals(true);
  cbNewProtocol->clear();
  int32_t n = 0;
  for (const TProtocolKind& K : kProtocolKinds) {
    if (!K.Offered) continue;
    cbNewProtocol->addItem(QString::fromLatin1(K.Name));
    PositionToMethod[static_cast<size_t>(n)] = K.FirstMethod;
    for (int32_t c = K.FirstMethod; c < K.FirstMethod + K.Methods; ++c) MethodToPosition[static_cast<size_t>(c)] = n;
    ++n;
  }
  cbNewProtocol->setCurrentIndex(0);
  cbNewProtocol->blockSignals(false);
}

void TFSyncFTP::OfferProtocolOf(int32_t Method) {
  for (const TProtocolKind& K : kProtocolKinds) {
    if (K.Offered || Method < K.FirstMethod || Method >= K.FirstMethod + K.Methods) continue;
    const QString Name = QString::fromLatin1(K.Name);
    if (cbNewProtocol->findText(Name) >= 0) return;
    const int32_t n = cbNewProtocol->count();
    if (static_cast<size_t>(n) >= PositionToMethod.size()) return;
    const QSignalBlocker Block(cbNewProtocol);
    cbNewProtocol->addItem(Name);
    PositionToMethod[static_cast<size_t>(n)] = K.FirstMethod;
    for (int32_t c = K.FirstMethod; c < K.FirstMethod + K.Methods; ++c) MethodToPosition[static_cast<size_t>(c)] = n;
    return;
  }
}

void TFSyncFTP::SetPageShown(QWidget* Page, const QString&, bool Shown) {
  ElPageControl1->setTabVisible(ElPageControl1->indexOf(Page), Shown);
}

void TFSyncFTP::SetItems(QComboBox* Box, const std::vector<const char*>& Items) {
  std::vector<QString> Now;
  for (int i = 0; i < Box->count(); ++i) Now.push_back(Box->itemText(i));
  std::vector<QString> Want;
  for (const char* I : Items) Want.push_back(QString::fromUtf8(I));
  if (Now == Want) return;
  const QSignalBlocker Block(Box);
  Box->clear();
  for (const QString& I : Want) Box->addItem(I);
  Box->setCurrentIndex(-1);
}

int32_t TFSyncFTP::CurrentMethod() const {
  const int p = cbNewProtocol->currentIndex();
  if (p < 0 || p >= cbNewProtocol->count()) return -1;
  const int32_t m = PositionToMethod[static_cast<size_t>(p)];
  const int l = cbMethod->currentIndex();
  switch (m) {
    case 0: return l == 1 ? 1 : l == 2 ? 2 : 0;
    case 3: return l == 1 ? 11 : l == 2 ? 12 : 3;
    case 4: return l == 1 ? 5 : l == 2 ? 10 : 4;
    case 13: return l == 1 ? 14 : 13;
    default: return m;
  }
}

void TFSyncFTP::ProtocolChanged() {
  if (Showing) return;
  if (LastPageChange > 0 && MonotonicSeconds() - LastPageChange < 0.5) return;
  AdaptToProtocol();
  if (IsS3 || IsGoogle || IsAzure) {
    cbRecursive->setChecked(true);
    rbSecImplicit->setChecked(true);
  } else if (rbSecImplicit->isChecked()) {
    rbSecNone->setChecked(true);
  }
  if (IsWebDAV) cbAuthentication->setCurrentIndex(1);
  const int p = cbNewProtocol->currentIndex();
  if (p < 0) return;
  QString Scheme;
  switch (PositionToMethod[static_cast<size_t>(p)]) {
    case 0:
      edFTPPort->setText("21");
      Scheme = "ftp://";
      break;
    case 3:
      edFTPPort->setText("22");
      Scheme = "sftp://";
      break;
    case 6:
    case 8:
    case 9:
      if (edURL->text().contains("://")) edURL->clear();
      break;
    case 13:
      edFTPPort->setText("22");
      Scheme = "rsync://";
      break;
    default:
      edFTPPort->setText("80");
      if (!edURL->text().contains("http:", Qt::CaseInsensitive) &&
          !edURL->text().contains("https:", Qt::CaseInsensitive))
        Scheme = "http://";
      break;
  }
  if (Scheme.isEmpty()) return;
  const QString Url = edURL->text();
  if (!Url.startsWith(Scheme, Qt::CaseInsensitive)) {
    const int p2 = Url.indexOf(":/");
    if (p2 >= 0) edURL->setText(Scheme + Url.mid(p2 + 3));
  }
}

void TFSyncFTP::AdaptToProtocol() {
  if (Loading || gAdapting) return;
  gAdapting = true;
  struct TClear {
    ~TClear() { gAdapting = false; }
  } Clear;
  if (cbNewProtocol->currentIndex() < 0) {
    const int i = cbNewProtocol->findText(cbNewProtocol->currentText());
    if (i >= 0) cbNewProtocol->setCurrentIndex(i);
  }
  const int p = cbNewProtocol->currentIndex();
  const int32_t m = p >= 0 ? PositionToMethod[static_cast<size_t>(p)] : -1;
  IsFTP = m == 0, IsSSH = m == 3, IsWebDAV = m == 4, IsS3 = m == 6, IsHTTP = m == 7, IsGoogle = m == 8,
  IsAzure = m == 9, IsRsync = m == 13;
  const bool Online = !OnlineConfigServer.empty();
  cbMethod->setVisible((IsWebDAV || IsSSH || IsRsync) && !Online);
  lbMethod->setVisible(cbMethod->isVisibleTo(this));
  if (cbMethod->isVisibleTo(this)) {
    const QString Previous = cbMethod->currentText();
    if (IsSSH) SetItems(cbMethod, {"1 (SFTP)", "2 (SCP)", "3 (Pure SSH)"});
    else if (IsWebDAV) SetItems(cbMethod, {"1 (OpenSSL)", "2 (SBB SSL)"});
    else SetItems(cbMethod, {"1 (SSH)", "2 (Direct)"});
    if (cbMethod->currentIndex() < 0) {
      bool Ok = false;
      int N = Previous.left(1).toInt(&Ok);
      if (!Ok) N = 1;
      if (N - 1 >= 0 && N - 1 < cbMethod->count()) {
        const QSignalBlocker Block(cbMethod);
        cbMethod->setCurrentIndex(N - 1);
      }
    }
  }
  const int l = cbMethod->currentIndex();
  FTPLibrary = l < 1 ? 1 : l + 1;
  SSHLibrary = FTPLibrary;
  WebDAVLibrary = FTPLibrary;
  if (IsWebDAV) {
    const QString Previous = cbAuthentication->currentText();
    const int Was = cbAuthentication->currentIndex();
    if (l < 1) SetItems(cbAuthentication, {"Auto", "Basic"});
    else SetItems(cbAuthentication, {"Auto", "Basic", "NTLM", "Digest"});
    if (cbAuthentication->currentIndex() < 0) {
      const int i = cbAuthentication->findText(Previous);
      cbAuthentication->setCurrentIndex(i >= 0 ? i : (Was >= 0 && Was < cbAuthentication->count() ? Was : 1));
    }
  }
  cbStoreTimeStampsInNameR->setVisible(!IsSSH && !IsRsync);
  lbMangling->setVisible(!IsSSH && !IsRsync);
  btBrowse->setVisible(!IsHTTP && !Online);
  cbUseExpect100->setVisible(IsWebDAV);
  Label1->setText(IsSSH || (IsRsync && l < 1) ? "(standard: 22)"
                  : IsRsync                   ? "(standard: 873)"
                  : IsWebDAV                  ? "(standard: 80)"
                  : IsFTP                     ? "(standard: 21)"
                                              : "");
  for (QWidget* W : std::initializer_list<QWidget*>{edCacheControl, lbCacheControl, lbCacheControl2})
    W->setVisible(IsAzure && IsRightSide);
  // Security page.
  const bool SecEnabled = IsFTP || IsS3 || IsAzure;
  for (QWidget* W : std::initializer_list<QWidget*>{lbSecureTransfer, lbSecurityMode, rbSecNone, rbSecImplicit,
                                                    rbSecExplicit})
    W->setEnabled(SecEnabled);
  const bool CmdPanel = SecEnabled && !IsS3 && !IsAzure;
  const bool Cmds = CmdPanel && !rbSecNone->isChecked();
  for (QRadioButton* R : {rbCmdAuto, rbCmdTLS, rbCmdSSL, rbTLSv1}) R->setEnabled(Cmds);
  rbCmdTLSC->setEnabled(Cmds && IsFTP && FTPLibrary == 3);
  rbCmdTLSP->setEnabled(Cmds && IsFTP && FTPLibrary == 3);
  const bool Timestamps = !(IsS3 || IsSSH || IsHTTP || IsGoogle || IsAzure);
  cbSyncTimestamps->setVisible(Timestamps);
  lbSyncTimestamps->setVisible(Timestamps);
  {
    const int Was = cbSyncTimestamps->currentIndex();
    if (IsWebDAV)
      SetItems(cbSyncTimestamps, {"Auto-Detect If Settable", "WebDrive/GroupDrive", "CrushFTP",
                                  "OnlineDrive by CM4all", "vitalEsafe"});
    else SetItems(cbSyncTimestamps, {"Auto-Detect If Settable", "Force Sending Timestamps"});
    if (cbSyncTimestamps->currentIndex() < 0)
      cbSyncTimestamps->setCurrentIndex(Was >= 0 && Was < cbSyncTimestamps->count() ? Was : 0);
  }
  const bool Resume = !(IsWebDAV || IsS3 || IsHTTP || IsAzure || Online);
  cbAutoResume->setVisible(Resume);
  lbAutoResume->setVisible(Resume);
  cbAutoResume->setEnabled(true);
  if (!Resume) cbAutoResume->setChecked(false);
  for (QWidget* W : std::initializer_list<QWidget*>{cbSSHUsername, cbSSHKeyboard, lbSSHMethods, btSSHSettings})
    W->setEnabled(IsSSH);
  btSSHSettings->setEnabled(IsSSH && SSHOptions != nullptr);
  edAuthRetries->setEnabled(IsWebDAV || IsHTTP);
  lbAuthRetries->setEnabled(IsWebDAV || IsHTTP);
  const bool Cert = rbCmdAuto->isEnabled() || cbSSHUsername->isEnabled() || IsRsync;
  cbClientCertificate->setEnabled(Cert);
  lbCertificate->setEnabled(Cert);
  edCertificatePassword->setEnabled(Cert);
  cbSSHKey->setEnabled(IsSSH && Cert);
  cbProxyType->setEnabled(!IsFTP);
  {
    const int Was = cbProxyType->currentIndex();
    if (IsWebDAV || IsHTTP) SetItems(cbProxyType, {"No Proxy (default)", "Auto Detect", "Basic Authentication"});
    else if (IsS3 || IsGoogle || IsAzure) SetItems(cbProxyType, {"No Proxy (default)", "Use Proxy"});
    else if (IsSSH)
      SetItems(cbProxyType, {"No Proxy (default)", "Use Web Tunneling", "Use SOCKS 4", "Use SOCKS 5"});
    else if (IsFTP && FTPLibrary == 2)
      SetItems(cbProxyType, {"No Proxy (default)", "Use FTP Proxy", "Use SOCKS 4", "Use SOCKS 4a", "Use SOCKS 5",
                             "Use HTTP Proxy"});
    else
      SetItems(cbProxyType, {"No Proxy (default)", "USER user@hostname", "SITE (with logon)", "OPEN",
                             "USER / PASS combined", "Transparent"});
    if (cbProxyType->currentIndex() < 0)
      cbProxyType->setCurrentIndex(Was >= 0 && Was < cbProxyType->count() ? Was : 0);
    cbProxyTypeChange();
  }
  const bool Port = !(IsS3 || IsWebDAV || IsGoogle || IsAzure || Online);
  edFTPPort->setVisible(Port);
  lbPort->setVisible(Port);
  cbAuthentication->setVisible(IsWebDAV);
  lbAuthentication->setVisible(IsWebDAV);
  cbReducedRedundancy->setVisible(IsS3);
  Label1->setVisible(edFTPPort->isEnabled() && !(IsS3 || IsGoogle || IsAzure || IsWebDAV));
  cbPassive->setVisible(IsFTP && !Online);
  Label15->setVisible(!(IsS3 || IsGoogle || IsAzure));
  cbASCII->setVisible(IsFTP || IsS3);
  {
    const QString Caption = IsFTP ? "ASCII Transfer Mode (profile may contain text files only!)"
                            : (IsS3 || IsGoogle) ? "Make uploaded files publicly available"
                                                 : cbASCII->text();
    if (Caption != cbASCII->text()) {
      cbASCII->setText(Caption);
      if (!Showing) cbASCII->setChecked(false);
    }
  }
  cbMoveFolders->setVisible(IsFTP);
  rbSecExplicit->setVisible(!(IsS3 || IsGoogle || IsAzure));
  edURL->setVisible(!IsGoogle);
  lbURL->setVisible(!IsGoogle);
  SetPageShown(tsSecurity, "Security", !IsGoogle);
  SetPageShown(tsCertificates, "Certificates", !(IsGoogle || IsS3 || IsAzure));
  SetPageShown(tsGoogleDocs, "Google Docs", IsGoogle);
  SetPageShown(tsHTML, "HTML", IsHTTP && HtmlOwner != nullptr);
  if (IsS3) {
    lbURL->setText("Bucket: ");
    rbSecImplicit->setText("SSL");
    lbUser->setText("Access ID:");
    lbPassword->setText("Secret Key:");
    cbStoreUserID->setText("Save Access ID");
    cbStorePassword->setText("Save Secret Key");
  } else if (IsAzure) {
    lbURL->setText("Container: ");
    rbSecImplicit->setText("SSL");
    lbUser->setText("Account ID:");
    lbPassword->setText("Access Key:");
    cbStoreUserID->setText("Save Account ID");
    cbStorePassword->setText("Save Access Key");
  } else {
    lbURL->setText("URL: ");
    if (!IsGoogle) rbSecImplicit->setText("Implicit TSL");
    lbUser->setText("User ID (login):");
    lbPassword->setText("Password:");
    cbStoreUserID->setText("Save User ID");
    cbStorePassword->setText("Save Password");
  }
  {
    const QString Url = edURL->text();
    const int At = Url.indexOf("://");
    if (Url.isEmpty() || (At >= 0 && Url.size() == At + 3)) {
      if (IsS3 || IsAzure) edURL->clear();
      else
        edURL->setText(IsWebDAV || IsHTTP ? "http://"
                       : IsSSH            ? "sftp://"
                       : IsGoogle         ? "GDOCS://"
                       : IsRsync          ? "rsync://"
                                          : "ftp://");
    }
  }
  cbFTPListCommand->setVisible(IsFTP);
  lbFTPListCommand->setVisible(IsFTP);
  cbWebDAVCommand->setVisible(IsWebDAV);
  lbWebDAVCommand->setVisible(IsWebDAV);
  cbWebDAVAliasHandling->setVisible(IsWebDAV);
  cbRecursive->setVisible(IsS3 || IsSSH || IsAzure);
  cbRecursive->setText(IsSSH ? "Recursive listing (supported only by some servers)" : "Recursive listing");
  cbVerifyUploads->setVisible(IsFTP || IsSSH);
  if (IsS3 || IsGoogle || IsAzure) {
    cbCharSet->setCurrentIndex(1);
    cbCharSet->setEnabled(false);
  } else {
    cbCharSet->setEnabled(true);
  }
  if (IsHTTP || IsWebDAV || IsS3 || IsGoogle || IsAzure) {
    lbFolder->setText("Folder:");
    if (edFTPPort->text() == "21") {
      edFTPPort->setText("80");
      cbCharSet->setCurrentIndex(1);
    }
    if (edProxyPort->text() == "21") edProxyPort->setText("8080");
  } else if (IsFTP) {
    lbFolder->setText("Folder:");
  }
  if (IsGoogle && !GooglePageLoaded) FillGooglePage();
}

void TFSyncFTP::SetDialogMode(bool Editable, bool Full) {
  for (QWidget* W : std::initializer_list<QWidget*>{Label1, Label15, cbStoreUserID, cbStorePassword, cbAutoResume,
                                                    lbAutoResume, cbSyncTimestamps, lbSyncTimestamps, cbPassive,
                                                    edFTPPort, edURL, edFolder, lbProtocol, cbNewProtocol, cbMethod,
                                                    lbMethod, btBrowse})
    W->setVisible(Full);
  for (QWidget* Page : {tsAdvanced, tsProxy, tsSecurity, tsCertificates}) SetPageShown(Page, "", Full);
  cbStoreTimeStampsInNameR->setVisible(Full && !IsSSH && !IsRsync);
  lbMangling->setVisible(cbStoreTimeStampsInNameR->isVisibleTo(this));
  for (QWidget* W : std::initializer_list<QWidget*>{cbPassive, edFTPPort, edURL, edFolder, cbNewProtocol, cbMethod,
                                                    lbMethod, cbAutoResume, btBrowse, Label15,
                                                    cbStoreTimeStampsInNameR, lbMangling})
    W->setEnabled(Editable);
  lbProtocol->setEnabled(isEnabled());
}

void TFSyncFTP::cbProxyTypeChange() {
  const bool On = cbProxyType->isEnabled();
  for (QWidget* W : std::initializer_list<QWidget*>{lbProxyType, lbProxyNote1, lbProxyNote2}) W->setEnabled(On);
  const bool Host = On && cbProxyType->currentIndex() > 0;
  for (QWidget* W : std::initializer_list<QWidget*>{edProxy, edProxyUser, edProxyPassword, edProxyPort})
    W->setEnabled(Host);
}

void TFSyncFTP::cbReplaceDisallowedCharsClick() {
  if (replacing_) return;
  replacing_ = true;
  struct TEnd {
    bool& Flag;
    ~TEnd() { Flag = false; }
  } End{replacing_};
  cbReplaceDisallowedChars->setChecked(true);
  ReplaceChars->cbReplaceDisallowed->setChecked(true);
  (void)ReplaceChars->Edit();
  cbReplaceDisallowedChars->setChecked(ReplaceChars->cbReplaceDisallowed->isChecked());
}

void TFSyncFTP::cbDetectTimezoneClick() {
  const bool Auto = cbDetectTimezone->isChecked();
  if (Auto) cbUTC->setChecked(true);
  for (QWidget* W : std::initializer_list<QWidget*>{cbUTC, lbOffsetsList, edListingTimezoneOffset, lbOffsetsUpload,
                                                    edSettingTimezoneOffset, lbMinutes})
    W->setEnabled(!Auto);
}

void TFSyncFTP::showEvent(QShowEvent* Event) {
  TNxDialog::showEvent(Event);
  if (edURL->isEnabled() && edURL->isVisibleTo(this)) edURL->setFocus();
  else if (edFolder->isEnabled()) edFolder->setFocus();
  else if (!edUser->text().trimmed().isEmpty()) edPassword->setFocus();
  else edUser->setFocus();
}
