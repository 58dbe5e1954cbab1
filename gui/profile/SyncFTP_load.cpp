// TFSyncFTP's entry (EditProtocolSettings), loading the URL and the record
// into the controls, the OK checks, the write-back into the result URL and
// the record, the program-wide internet settings and the certificates page.
#include <QFileDialog>
#include <QFileInfo>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxScramble.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/Decision.h"
#include "gui/ElControls.h"
#include "gui/main/TarvMainFormCommon.h"
#include "gui/profile/ReplaceDisallowedChars.h"
#include "gui/profile/SyncFTP.h"
#include "gui/settings/SyncSafetyConfirmations.h"
#include "remote/SyncFTPTraverser.h"
#include "remote/backends/SyncFTP_GoogleDM.h"

namespace {

const WideString kCredMarker = u"{.:CRED:.}";

// The number in Edit (trimmed); Default when it is not a number.
int32_t IntOf(const QLineEdit* Edit, int32_t Default) {
  bool Ok = false;
  const int32_t N = Edit->text().trimmed().toInt(&Ok);
  return Ok ? N : Default;
}

int32_t StoredInt(const char* Key, const char* Section, int32_t Default) {
  const std::string Text = ReadSettingsString(Key, Section);
  try {
    size_t Used = 0;
    const long long N = std::stoll(Text, &Used);
    if (Used != Text.size()) return Default;
    return static_cast<int32_t>(std::clamp<long long>(N, INT32_MIN, INT32_MAX));
  } catch (const std::exception&) {
    return Default;
  }
}

bool gRotateInParallel = false;

bool UpperStarts(const WideString& Text, const char16_t* Prefix) {
  const WideString P(Prefix);
  if (Text.size() < P.size()) return false;
  for (size_t i = 0; i < P.size(); ++i) {
    char16_t c = Text[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    if (c != P[i]) return false;
  }
  return true;
}

// A key file that OpenSSL reads as a certificate, a private key or a public
// key in PEM or DER, or an OpenSSH key file. Empty names pass.
bool KeyFileReadable(const std::string& Path) {
  if (Path.empty()) return true;
  std::unique_ptr<FILE, int (*)(FILE*)> F(std::fopen(Path.c_str(), "rb"), &std::fclose);
  if (!F) return false;
  char Head[64] = {};
  const size_t Got = std::fread(Head, 1, sizeof Head - 1, F.get());
  const std::string Start(Head, Got);
  if (Start.rfind("-----BEGIN OPENSSH PRIVATE KEY-----", 0) == 0) return true;
  if (Start.rfind("ssh-", 0) == 0 || Start.rfind("ecdsa-sha2-", 0) == 0) return true;
  auto Try = [&](auto Read) {
    std::rewind(F.get());
    return Read(F.get());
  };
  if (Try([](FILE* f) {
        X509* X = PEM_read_X509(f, nullptr, nullptr, nullptr);
        X509_free(X);
        return X != nullptr;
      }))
    return true;
  if (Try([](FILE* f) {
        // A private key with a pass phrase: reading it asks nothing; the
        // header alone shows what it is.
        EVP_PKEY* K = PEM_read_PrivateKey(f, nullptr, [](char*, int, int, void*) { return 0; }, nullptr);
        EVP_PKEY_free(K);
        return K != nullptr;
      }))
    return true;
  if (Start.find("ENCRYPTED") != std::string::npos && Start.rfind("-----BEGIN ", 0) == 0) return true;
  if (Try([](FILE* f) {
        EVP_PKEY* K = PEM_read_PUBKEY(f, nullptr, nullptr, nullptr);
        EVP_PKEY_free(K);
        return K != nullptr;
      }))
    return true;
  if (Try([](FILE* f) {
        X509* X = d2i_X509_fp(f, nullptr);
        X509_free(X);
        return X != nullptr;
      }))
    return true;
  return false;
}

}  // namespace

int32_t ListCommandToIndex(int32_t Code) { return Code == 0 ? 0 : Code == 7 ? 1 : Code + 1; }
int32_t IndexToListCommand(int32_t Index) { return Index == 0 ? 0 : Index == 1 ? 7 : Index - 1; }

void LoadFTPGlobalSettings() {
  FTPTimeout = std::clamp(StoredInt("FTPTimeout", "Main", 60), 5, 6000);
  FTPRetries = std::max(StoredInt("FTPRetries", "Main", 2), 2);
  gRotateInParallel = ReadSettingsString("RotateInParallel", "ExtraServers") == "1";
}

void SaveFTPGlobalSettings() {
  FTPTimeout = std::clamp(FTPTimeout.load(), 5, 6000);
  FTPRetries = std::max(FTPRetries.load(), 2);
  WriteSettingsString("FTPTimeout", std::to_string(FTPTimeout.load()), "Main");
  WriteSettingsString("FTPRetries", std::to_string(FTPRetries.load()), "Main");
}

bool FTPRotateInParallel() { return gRotateInParallel; }

void TFSyncFTP::FillGooglePage() {
  LoadGoogleDocsSettings();
  const TGoogleDocsSettings F = GoogleDocsSettings();
  auto Select = [](std::vector<QRadioButton*>& Group, const std::string& Value) {
    for (QRadioButton* R : Group)
      if (R->text().toStdString() == Value) R->setChecked(true);
  };
  Select(rgSpreadsheets, F.SpreadsheetFormat);
  Select(rgDocuments, F.DocumentFormat);
  Select(rgPresentations, F.PresentationFormat);
  for (QCheckBox* B : cgConvert) B->setChecked(F.ConvertableTypes.find(B->text().toStdString()) != std::string::npos);
  GooglePageLoaded = true;
}

void TFSyncFTP::SaveGoogleDocsSettings() {
  TGoogleDocsSettings F;
  auto Chosen = [](std::vector<QRadioButton*>& Group) {
    for (QRadioButton* R : Group)
      if (R->isChecked()) return R->text().toStdString();
    Group.front()->setChecked(true);
    return Group.front()->text().toStdString();
  };
  F.SpreadsheetFormat = Chosen(rgSpreadsheets);
  F.DocumentFormat = Chosen(rgDocuments);
  F.PresentationFormat = Chosen(rgPresentations);
  std::string List;
  for (QCheckBox* B : cgConvert)
    if (B->isChecked()) List += (List.empty() ? "" : ",") + B->text().toStdString();
  F.ConvertableTypes = List.empty() ? "none" : List;
  WriteSettingsString("GoogleDocsSpreadsheetFormat", F.SpreadsheetFormat, "Main");
  WriteSettingsString("GoogleDocsDocumentFormat", F.DocumentFormat, "Main");
  WriteSettingsString("GoogleDocsPresentationFormat", F.PresentationFormat, "Main");
  WriteSettingsString("GoogleDocsConvertableTypes", F.ConvertableTypes, "Main");
  // The back-end's copy follows.
  ReloadGoogleDocsSettings();
}

// ---- loading -----------------------------------------------------------------------------

void TFSyncFTP::LoadSettings(const WideString& URLIn, const TFTPSettings& S, bool StoreTimestampsInName,
                             bool RightSide, bool AutoResume, bool AutoResumeAvailable,
                             bool ClientCertificatesAllowed, bool RightSideBrowse, bool Browse) {
  Loading = true;
  BrowseOnly = Browse;
  IsRightSide = RightSideBrowse;
  RefreshCertificateLists();
  const WideString URL = IsRemotePath(URLIn) ? URLIn : WideString();
  WideString Scheme, Host, Path, User, Password;
  SplitURL(URL, S.ExtraFlag, Scheme, Host, Path, User, Password);
  OnlineConfigServer = ReadSettingsString("OnlineConfigServer", "Main");
  if (!OnlineConfigServer.empty()) {
    User = UnscrambleStringW(Utf8ToWide(ReadSettingsString("OnlineUsername", "Main")));
    Password = UnscrambleStringW(Utf8ToWide(ReadSettingsString("OnlinePassword", "Main")));
    const WideString Prefix = Utf8ToWide(ReadSettingsString("OnlineFolderPrefix", "Main"));
    if (!Prefix.empty() && IsSameOrSubPathW(Path, Prefix, false)) Path.erase(0, std::min(Prefix.size(), Path.size()));
  }
  edURL->setText(QStr(UpperStarts(Scheme, u"S3://") || UpperStarts(Scheme, u"AZ://") ? Host : Scheme + Host));
  edFolder->setText(QStr(Path));
  if (Branding.SingleRemoteAccount && (User.empty() || (User == GlobalFTPUser && Password.empty()))) {
    User = GlobalFTPUser;
    Password = GlobalFTPPassword;
  }
  edUser->setText(QStr(User));
  edPassword->setText(QStr(Password));

  if (S.ProxyType >= 0 && S.ProxyType < cbProxyType->count()) cbProxyType->setCurrentIndex(S.ProxyType);
  else {
    // The list gets its entries from the adaptation: keep the stored type
    // until then.
    cbProxyType->clear();
    for (int i = 0; i <= S.ProxyType && i < 16; ++i) cbProxyType->addItem(QString::number(i));
    cbProxyType->setCurrentIndex(std::min(S.ProxyType, 15));
  }
  edProxy->setText(QString::fromStdString(S.Proxy));
  edProxyUser->setText(QString::fromStdString(S.ProxyUser));
  edProxyPassword->setText(QString::fromStdString(S.ProxyPassword));
  edProxyPort->setText(QString::number(S.ProxyPort));
  edFTPPort->setText(QString::number(S.Port));
  edListingTimezoneOffset->setText(QString::number(-S.ListingTimezoneOffset));
  edSettingTimezoneOffset->setText(QString::number(S.SettingTimezoneOffset));
  cbDetectTimezone->setChecked((S.Flags & 1024) != 0);
  cbUseExpect100->setChecked((S.Flags & 4096) != 0);
  cbPassive->setChecked(S.Passive);
  cbASCII->setChecked(S.ASCII);
  cbMoveFolders->setChecked(S.MoveFolders);
  const std::string Custom = ReadSettingsString("FTPCommand", "Main");
  cbFTPListCommand->setItemText(6, QString::fromStdString(Custom));
  if (const int i = ListCommandToIndex(S.ListCommand); i >= 0 && i < cbFTPListCommand->count())
    cbFTPListCommand->setCurrentIndex(i);
  if (S.ListCommand >= 0 && S.ListCommand < cbWebDAVCommand->count()) cbWebDAVCommand->setCurrentIndex(S.ListCommand);
  cbRecursive->setChecked(S.ListCommand > 1);
  {
    const QSignalBlocker Block(cbSyncTimestamps);
    cbSyncTimestamps->clear();
    for (int i = 1; i <= 10; ++i) cbSyncTimestamps->addItem(QString::number(i));
    if (S.SyncTimestamps >= 0 && S.SyncTimestamps < 10) cbSyncTimestamps->setCurrentIndex(S.SyncTimestamps);
  }
  edCacheControl->setText(QString::number(S.CacheControl));

  int32_t Method = S.Protocol;
  const WideString Up = Scheme;
  if (!IsRemotePath(URL)) Method = 0;
  else if (UpperStarts(Up, u"FTP://") && Method > 3) Method = 0;
  else if (UpperStarts(Up, u"HTTP") && Method != 4 && Method != 5 && Method != 7 && Method != 10) Method = 4;
  else if (UpperStarts(Up, u"S3://")) Method = 6;
  else if (UpperStarts(Up, u"AZ://")) Method = 9;
  else if (UpperStarts(Up, u"GDOCS://")) Method = 8;
  else if (UpperStarts(Up, u"SFTP://") && Method != 3 && Method != 11 && Method != 12) Method = 3;
  else if (UpperStarts(Up, u"RSYNC://") && Method != 13 && Method != 14) Method = 13;
  LoadedMethod = Method;
  OfferProtocolOf(Method);
  {
    const QSignalBlocker B1(cbNewProtocol), B2(cbMethod);
    if (Method < 0 || Method > 14) {
      cbNewProtocol->setCurrentIndex(0);
    } else {
      const int32_t Position = MethodToPosition[static_cast<size_t>(Method)];
      // A position the list lacks leaves no protocol selected.
      cbNewProtocol->setCurrentIndex(Position < cbNewProtocol->count() ? Position : -1);
      int Library = -2;
      switch (Method) {
        case 0: case 4: case 3: Library = 0; break;
        case 1: case 5: case 11: case 14: Library = 1; break;
        case 2: case 10: case 12: Library = 2; break;
        case 13: Library = 0; break;
        default: break;
      }
      if (Library >= 0 && Library < cbMethod->count()) cbMethod->setCurrentIndex(Library);
      if (Method == 13 || Method == 14) {
        cbMethod->clear();
        cbMethod->addItems({"1 (SSH)", "2 (Direct)"});
        cbMethod->setCurrentIndex(Method == 14 ? 1 : 0);
      }
    }
  }
  rbSecNone->setChecked(S.SecurityMode != 1 && S.SecurityMode != 2);
  rbSecImplicit->setChecked(S.SecurityMode == 1);
  rbSecExplicit->setChecked(S.SecurityMode == 2);
  QRadioButton* Cmds[] = {rbCmdAuto, rbCmdTLS, rbCmdSSL, rbCmdTLSC, rbCmdTLSP};
  Cmds[S.TLSCommand >= 0 && S.TLSCommand <= 4 ? S.TLSCommand : 0]->setChecked(true);
  cbCharSet->setCurrentIndex((S.Flags & 1) ? 1 : (S.Flags & 128) ? 2 : 0);
  cbUTC->setChecked((S.Flags & 512) != 0);
  cbCleanUpDuplicates->setChecked((S.Flags & 16384) != 0);
  cbAllowIPV6->setChecked((S.Flags & 32768) == 0);
  cbReplaceDisallowedChars->setChecked((S.Flags & 16) != 0);
  ReplaceChars->cbReplaceColons->setChecked((S.Flags & 32) != 0);
  ReplaceChars->cbCustomReplacements->setChecked((S.Flags & 256) != 0);
  ReplaceChars->cbReplaceDisallowed->setChecked((S.Flags & (32 | 256)) != 0);
  cbVerifyUploads->setChecked((S.Flags & 2) == 0);
  cbWebDAVAliasHandling->setChecked((S.Flags & 8) != 0);
  cbNoCertPass->setChecked((S.Flags & 4) != 0);
  edCertificatePassword->setText(QString::fromStdString(S.CertificatePassword));
  {
    const int i = cbClientCertificate->findText(QString::fromStdString(S.ClientCertificate));
    const QSignalBlocker Block(cbClientCertificate);
    cbClientCertificate->setCurrentIndex(i > 0 ? i : 0);
    cbSSHKey->setChecked(i > 0);
  }
  storedSSLVersion_ = S.SSLVersion;
  if (Method == 4 || Method == 5 || Method == 10) {
    pendingAuthentication_ = S.Authentication;
    if (S.Authentication >= 0 && S.Authentication < cbAuthentication->count())
      cbAuthentication->setCurrentIndex(S.Authentication);
    edAuthRetries->setText(S.SSLVersion > 9 ? QString::number(S.SSLVersion - 10) : QStringLiteral("2"));
    cbSSHUsername->setChecked(true);
    cbSSHKeyboard->setChecked(false);
  } else {
    pendingAuthentication_ = -1;
    if (Method == 6) cbReducedRedundancy->setChecked(S.ReducedRedundancy);
    edAuthRetries->setText("2");
    cbSSHUsername->setChecked(S.Authentication != 0 ? (S.Authentication & 4) != 0 : !cbSSHKey->isChecked());
    cbSSHKeyboard->setChecked((S.Authentication & 16) != 0);
  }
  for (QWidget* W : std::initializer_list<QWidget*>{edCertificatePassword, cbClientCertificate, lbCertificate,
                                                    cbSSHKey})
    W->setVisible(ClientCertificatesAllowed);
  lbCertOnlyRight->setVisible(!ClientCertificatesAllowed);
  cbStoreTimeStampsInNameR->setChecked(StoreTimestampsInName);
  cbAutoResume->setChecked(AutoResume);
  if (HtmlOwner) FillHTMLPage(*HtmlOwner);

  if (!OnlineConfigServer.empty()) {
    SetDialogMode(false, false);
    setWindowTitle(QStringLiteral("Please supply username and password"));
    Label15->setText(QStringLiteral("Please supply username and password"));
    Label15->setEnabled(true);
    Label15->setVisible(true);
  } else {
    SetDialogMode(true, true);
    setWindowTitle(QStringLiteral("Internet Protocol Settings"));
    cbStoreUserID->setVisible(true);
    cbStorePassword->setVisible(true);
    cbStoreUserID->setChecked(true);
    cbStorePassword->setChecked(true);
    cbStorePassword->setEnabled(true);
    cbStoreTimeStampsInNameR->setVisible(RightSide && Method != 3);
    lbMangling->setVisible(RightSide && Method != 3);
    lbAutoResume->setVisible(true);
    cbAutoResume->setEnabled(AutoResumeAvailable);
  }
  if (!IsRemotePath(URL)) {
    Loading = false;
    ProtocolChanged();
    Loading = true;
  }
  cbDetectTimezone->toggled(cbDetectTimezone->isChecked());
}

void TFSyncFTP::FormShow() {
  Showing = true;
  struct TEnd {
    bool& Flag;
    ~TEnd() { Flag = false; }
  } End{Showing};
  LoadFTPGlobalSettings();
  edFTPTimeout->setText(QString::number(FTPTimeout.load()));
  edFTPRetries->setText(QString::number(FTPRetries.load()));
  if (IntOf(edFTPPort, 0) == 0) edFTPPort->setText("21");
  if (IntOf(edProxyPort, 0) == 0) edProxyPort->setText("21");
  Loading = false;
  AdaptToProtocol();
  if (pendingAuthentication_ >= 0 && pendingAuthentication_ < cbAuthentication->count())
    cbAuthentication->setCurrentIndex(pendingAuthentication_);
  pendingAuthentication_ = -1;
  ClearCertificateFields(false);
}

// ---- OK -----------------------------------------------------------------------------------

bool TFSyncFTP::ValidateAzureNames() {
  if (!IsAzure) return true;
  bool Valid = true;
  const QString Container = edURL->text();
  if (Container.contains('/') || Container.contains(".blob.core.windows.net", Qt::CaseInsensitive)) {
    UserMessage("The container name cannot contain a slash and it is not a complete URL - just the container name "
                "and it does not include your account ID.");
    Valid = false;
  }
  const QString Account = edUser->text();
  if (Account.contains('.') || Account.contains('/')) {
    UserMessage("The Azure Account ID cannot contain a dot or a slash.");
    Valid = false;
  }
  return Valid;
}

bool TFSyncFTP::OKChecks() {
  const QString Pending = edCertName->text().trimmed();
  if (!Pending.isEmpty() && lbCertificates->findItems(Pending, Qt::MatchFixedString).isEmpty() &&
      btAddCert->isEnabled())
    btAddCertClick();
  const bool Valid = ValidateAzureNames();
  if (const int32_t T = IntOf(edFTPTimeout, 60); T != FTPTimeout.load()) {
    FTPTimeout = T;
    SaveFTPGlobalSettings();
  }
  if (const int32_t R = IntOf(edFTPRetries, 2); R != FTPRetries.load()) {
    FTPRetries = R;
    SaveFTPGlobalSettings();
  }
  if (IsSSH && IntOf(edFTPPort, 21) != 22 &&
      AskQ(u"Would you like to set the SSH port to 22?", true, false, u"", 0, 0, 0) == 1)
    edFTPPort->setText("22");
  if (IsGoogle && GooglePageLoaded) SaveGoogleDocsSettings();
  return Valid;
}

// ---- write-back ------------------------------------------------------------------------

void TFSyncFTP::WriteBackSettings(WideString& ResultURL, TFTPSettings& S, bool* StoreTimestampsInName,
                                  bool* AutoResume, bool AlwaysIncludeCredentials) {
  Loading = false;
  for (QLineEdit* E : {edURL, edUser, edPassword, edFolder}) E->setText(E->text().trimmed());
  if (StoreTimestampsInName) *StoreTimestampsInName = cbStoreTimeStampsInNameR->isChecked();
  if (AutoResume) *AutoResume = cbAutoResume->isChecked();
  S.ProxyType = std::max(cbProxyType->currentIndex(), 0);
  S.Proxy = edProxy->text().toStdString();
  S.ProxyUser = edProxyUser->text().toStdString();
  S.ProxyPassword = edProxyPassword->text().toStdString();
  S.ProxyPort = IntOf(edProxyPort, 21);
  if (S.ProxyPort < 1) S.ProxyPort = 21;
  S.Port = IntOf(edFTPPort, 21);
  if (S.Port < 1) S.Port = 21;

  AdaptToProtocol();
  int32_t F = 0;
  if (cbCharSet->currentIndex() == 1) F |= 1;
  if (cbCharSet->currentIndex() == 2) F |= 128;
  if (!cbVerifyUploads->isChecked()) F |= 2;
  if (cbNoCertPass->isChecked()) F |= 4;
  if (cbWebDAVAliasHandling->isChecked()) F |= 8;
  if (cbReplaceDisallowedChars->isChecked()) F |= 16;
  if (ReplaceChars->cbReplaceDisallowed->isChecked()) {
    if (ReplaceChars->cbReplaceColons->isChecked()) F |= 32;
    if (ReplaceChars->cbCustomReplacements->isChecked()) F |= 256;
  }
  if (cbUTC->isChecked()) F |= 512;
  if (cbDetectTimezone->isChecked()) F |= 1024;
  if (IsWebDAV && cbUseExpect100->isChecked()) F |= 4096;
  if (cbCleanUpDuplicates->isChecked()) F |= 16384;
  if (!cbAllowIPV6->isChecked()) F |= 32768;
  S.Flags = F;
  S.CacheControl = IntOf(edCacheControl, 0);
  S.ListingTimezoneOffset = -IntOf(edListingTimezoneOffset, 0);
  S.SettingTimezoneOffset = IntOf(edSettingTimezoneOffset, 0);
  if (std::abs(S.ListingTimezoneOffset) > 1440) S.ListingTimezoneOffset = 0;
  if (std::abs(S.SettingTimezoneOffset) > 1440) S.SettingTimezoneOffset = 0;
  S.Passive = cbPassive->isChecked();
  S.ASCII = cbASCII->isChecked();
  S.MoveFolders = cbMoveFolders->isChecked();
  const int32_t Method = CurrentMethod();
  const bool NoChoice = Method < 0;
  if (IsS3 || IsGoogle || IsSSH || IsAzure || IsRsync || (NoChoice && (LoadedMethod == 13 || LoadedMethod == 14)))
    S.ListCommand = cbRecursive->isChecked() ? 2 : 0;
  else if (IsWebDAV) S.ListCommand = cbWebDAVCommand->currentIndex();
  else S.ListCommand = IndexToListCommand(cbFTPListCommand->currentIndex());
  if (S.ListCommand < 0) S.ListCommand = 0;
  S.SyncTimestamps = std::max(cbSyncTimestamps->currentIndex(), 0);
  // A protocol the list does not offer (rsync) keeps the stored method.
  S.Protocol = NoChoice ? LoadedMethod : Method;
  S.SecurityMode = rbSecImplicit->isChecked() ? 1 : rbSecExplicit->isChecked() ? 2 : 0;
  S.TLSCommand = rbCmdTLS->isChecked()    ? 1
                 : rbCmdSSL->isChecked()  ? 2
                 : rbCmdTLSC->isChecked() ? 3
                 : rbCmdTLSP->isChecked() ? 4
                                          : 0;
  S.Authentication = 0;
  S.ReducedRedundancy = false;
  if (IsWebDAV) {
    S.Authentication = std::max(cbAuthentication->currentIndex(), 0);
    S.SSLVersion = IntOf(edAuthRetries, 2) + 10;
  } else {
    // Only TLS 1.2 or later is offered; a stored version below it stands
    // for the same.
    S.SSLVersion = storedSSLVersion_ >= 0 && storedSSLVersion_ <= 3 ? storedSSLVersion_ : 3;
    if (IsS3) S.ReducedRedundancy = cbReducedRedundancy->isChecked();
    if (cbSSHUsername->isChecked()) S.Authentication |= 4;
    if (cbSSHKeyboard->isChecked()) S.Authentication |= 16;
  }
  S.CertificatePassword = edCertificatePassword->text().toStdString();
  S.ClientCertificate = cbClientCertificate->currentText().toStdString();
  if (cbNoCertPass->isChecked()) S.Flags |= 4;
  if (HtmlOwner) ReadHTMLPage(*HtmlOwner);

  const WideString URLText = Wide(edURL->text());
  WideString Scheme, Rest;
  SplitSchemeAndPath(URLText, Scheme, Rest, IsWebDAV || IsHTTP, IsS3, IsSSH, IsGoogle, IsAzure,
                     IsRsync || (NoChoice && (LoadedMethod == 13 || LoadedMethod == 14)));
  const WideString User = Wide(edUser->text()), Password = Wide(edPassword->text());
  if (!User.empty() && (cbStoreUserID->isChecked() || AlwaysIncludeCredentials)) {
    if (!Password.empty() && (cbStorePassword->isChecked() || AlwaysIncludeCredentials)) {
      ResultURL = Scheme + User + u":" + Password + kCredMarker + Rest;
      if (Branding.SingleRemoteAccount) {
        GlobalFTPUser = User;
        GlobalFTPPassword = Password;
        if (auto* Main = dynamic_cast<TFSyncMainCommon*>(parentWidget())) Main->SaveGlobalFTPAccount();
      }
    } else {
      ResultURL = Scheme + User + kCredMarker + Rest;
    }
  } else {
    ResultURL = IsRemotePath(URLText) ? URLText : Scheme + URLText;
  }
  WideString Folder = Wide(edFolder->text());
  std::replace(Folder.begin(), Folder.end(), u'\\', u'/');
  S.ExtraFlag = false;
  if (!Folder.empty() && Folder[0] == u'/') {
    Folder.erase(0, 1);
    if (Folder.size() > 2000) Folder.resize(2000);
    S.ExtraFlag = !Branding.AbsoluteRemotePathsDisallowed;
  } else if (Folder.size() > 2000) {
    Folder.resize(2000);
  }
  if (!Folder.empty()) {
    if (Rest.empty() || (!ResultURL.empty() && ResultURL.back() == u'/')) ResultURL += Folder;
    else ResultURL += u"/" + Folder;
  }
  if (ResultURL == u"ftp://") ResultURL.clear();
}

// ---- the entry ----------------------------------------------------------------------------

bool TFSyncFTP::SupplyCredentials(WideString& ResultURL, const WideString& URLIn, bool AutoClose) {
  ModalResultCode = 1;
  ResultURL = URLIn;
  const WideString URL = IsRemotePath(URLIn) ? URLIn : WideString();
  WideString Scheme, Host, Path, User, Password;
  SplitURL(URL, false, Scheme, Host, Path, User, Password);
  ModalResultCode = 2;
  const WideString Hint = u"   Please supply user name and password for " + Host + u":";
  if (!AskUserCredentials(User, Password, Hint, nullptr, false, AutoClose, this) || User.empty() || Password.empty()) return false;
  ModalResultCode = 1;
  edUser->setText(QStr(User));
  edPassword->setText(QStr(Password));
  if (Branding.SingleRemoteAccount) {
    GlobalFTPUser = User;
    GlobalFTPPassword = Password;
    if (auto* Main = dynamic_cast<TFSyncMainCommon*>(parentWidget())) Main->SaveGlobalFTPAccount();
  }
  ResultURL = Scheme + User + u":" + Password + kCredMarker + Host;
  if (!Path.empty()) ResultURL += Host.empty() ? Path : u"/" + Path;
  return true;
}

bool TFSyncFTP::EditProtocolSettings(WideString& ResultURL, const WideString& URL, bool ShowDialog,
                                     TFTPSettings& Settings, bool* StoreTimestampsInName, bool RightSide,
                                     bool* AutoResume, bool AutoResumeAvailable, bool ClientCertificatesAllowed,
                                     bool RightSideBrowse, bool Browse, bool AlwaysIncludeCredentials,
                                     bool AutoCloseCredentialsPrompt) {
  if (!ShowDialog) return SupplyCredentials(ResultURL, URL, AutoCloseCredentialsPrompt);
  LoadSettings(URL, Settings, StoreTimestampsInName && *StoreTimestampsInName, RightSide,
               AutoResume && *AutoResume, AutoResumeAvailable, ClientCertificatesAllowed, RightSideBrowse, Browse);
  bool OK;
  if (Browse) {
    FormShow();
    OK = BrowseRemoteFolder(false, false);
  } else {
    FormShow();
    OK = exec() == QDialog::Accepted;
  }
  if (OK && !OnlineConfigServer.empty()) {
    OK = RetrieveOnlineConfiguration();
    if (OK) ApplyOnlineConfiguration();
  }
  if (OK) WriteBackSettings(ResultURL, Settings, StoreTimestampsInName, AutoResume, AlwaysIncludeCredentials);
  else ResultURL = URL;
  return OK;
}

void TFSyncFTP::ApplyOnlineConfiguration() {
  WriteSettingsString("OnlineFolderPrefix", OnlineFolderPrefix, "Main");
  WriteSettingsString("OnlineUsername", WideToUtf8(ScrambleStringW(Wide(edUser->text()), true)), "Main");
  WriteSettingsString("OnlinePassword", WideToUtf8(ScrambleStringW(Wide(edPassword->text()), true)), "Main");
  edUser->setText(QString::fromStdString(OnlineUser));
  edPassword->setText(QString::fromStdString(OnlinePassword));
  if (!OnlineBucket.empty()) edURL->setText(QString::fromStdString(OnlineBucket));
  if (OnlineMethod >= 0 && OnlineMethod <= 14) {
    const int32_t Position = MethodToPosition[static_cast<size_t>(OnlineMethod)];
    if (Position < cbNewProtocol->count()) {
      const QSignalBlocker Block(cbNewProtocol);
      cbNewProtocol->setCurrentIndex(Position);
    }
  }
}

// ---- certificates ---------------------------------------------------------------------------

void TFSyncFTP::RefreshCertificateLists() {
  try {
    Certificates.Load();
  } catch (const std::exception& E) {
    UserMessage(std::string("The certificate list cannot be read: ") + E.what());
  }
  {
    const QSignalBlocker Block(cbClientCertificate);
    cbClientCertificate->clear();
    cbClientCertificate->addItem("none");
    for (int32_t i = 1; i <= Certificates.Count(); ++i)
      cbClientCertificate->addItem(QString::fromStdString(Certificates.Entry(i).Name));
    cbClientCertificate->setCurrentIndex(0);
  }
  const QSignalBlocker Block(lbCertificates);
  lbCertificates->clear();
  for (int32_t i = 1; i <= Certificates.Count(); ++i)
    lbCertificates->addItem(QString::fromStdString(Certificates.Entry(i).Name));
  lbCertificates->setCurrentRow(-1);
}

void TFSyncFTP::ClearCertificateFields(bool FocusName) {
  for (QLineEdit* E : {edCertName, edCertPrivateKey, edCertPublicKey}) {
    const QSignalBlocker Block(E);
    E->clear();
  }
  btAddCert->setEnabled(false);
  btUpdateCert->setEnabled(false);
  btRemoveCert->setEnabled(false);
  if (FocusName && edCertName->isEnabled() && edCertName->isVisible()) edCertName->setFocus();
}

void TFSyncFTP::lbCertificatesClick() {
  const int Row = lbCertificates->currentRow();
  if (Row < 0 || Row >= Certificates.Count() || lbCertificates->selectedItems().isEmpty()) {
    ClearCertificateFields(true);
    return;
  }
  const TCertificates::TEntry& E = Certificates.Entry(Row + 1);
  for (auto [Edit, Text] : {std::pair{edCertName, &E.Name}, std::pair{edCertPrivateKey, &E.CertificateFile},
                            std::pair{edCertPublicKey, &E.KeyFile}}) {
    const QSignalBlocker Block(Edit);
    Edit->setText(QString::fromStdString(*Text));
  }
  CertificateButtonRules();
}

void TFSyncFTP::CertificateButtonRules() {
  const bool HasName = !edCertName->text().trimmed().isEmpty();
  const int32_t i = Certificates.IndexOfName(edCertName->text().toStdString());
  btAddCert->setEnabled(HasName && i == 0);
  bool Differs = false;
  if (i > 0) {
    const TCertificates::TEntry& E = Certificates.Entry(i);
    Differs = E.CertificateFile != edCertPrivateKey->text().toStdString() ||
              E.KeyFile != edCertPublicKey->text().toStdString();
  }
  btUpdateCert->setEnabled(HasName && !btAddCert->isEnabled() && Differs);
  btRemoveCert->setEnabled(HasName && !btAddCert->isEnabled());
}

namespace {
// Both key files readable; otherwise the user is told which one is not.
bool CheckKeyFiles(const QLineEdit* Certificate, const QLineEdit* PublicKey) {
  for (const QLineEdit* E : {Certificate, PublicKey}) {
    const std::string Path = E->text().toStdString();
    if (!KeyFileReadable(Path)) {
      UserMessage("This file is not a certificate or key file that can be used: " + Path);
      return false;
    }
  }
  return true;
}
}  // namespace

void TFSyncFTP::btAddCertClick() {
  if (!CheckKeyFiles(edCertPrivateKey, edCertPublicKey)) return;
  Certificates.Add(edCertName->text().toStdString(), edCertPrivateKey->text().toStdString(),
                   edCertPublicKey->text().toStdString());
  const QString Chosen = cbClientCertificate->currentText();
  RefreshCertificateLists();
  if (const int i = cbClientCertificate->findText(Chosen); i > 0) cbClientCertificate->setCurrentIndex(i);
  ClearCertificateFields(true);
}

void TFSyncFTP::btUpdateCertClick() {
  const int32_t i = Certificates.IndexOfName(edCertName->text().toStdString());
  if (i == 0) return;
  if (!CheckKeyFiles(edCertPrivateKey, edCertPublicKey)) return;
  Certificates.SetFiles(i, edCertPrivateKey->text().toStdString(), edCertPublicKey->text().toStdString());
  Certificates.Save();
  btUpdateCert->setEnabled(false);
}

void TFSyncFTP::btRemoveCertClick() {
  const int32_t i = Certificates.IndexOfName(edCertName->text().toStdString());
  if (i == 0) return;
  Certificates.Delete(i);
  RefreshCertificateLists();
  ClearCertificateFields(true);
}

void TFSyncFTP::BrowseKeyFile(QLineEdit* Edit) {
  QFileDialog Dialog(this, QStringLiteral("Select Key File"));
  Dialog.setObjectName(QStringLiteral("dlgKeyFile"));
  Dialog.setOption(QFileDialog::DontUseNativeDialog);
  Dialog.setOption(QFileDialog::ReadOnly);
  Dialog.setFileMode(QFileDialog::ExistingFile);
  Dialog.setNameFilters({QStringLiteral("Key Files (*.key *.crt *.pub *rsa)"), QStringLiteral("All Files (*)")});
  const QFileInfo Current(Edit->text().trimmed());
  if (!Edit->text().trimmed().isEmpty()) {
    Dialog.setDirectory(Current.absolutePath());
    Dialog.selectFile(Current.fileName());
  }
  if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty()) return;
  Edit->setText(Dialog.selectedFiles().first());
}
