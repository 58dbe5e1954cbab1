// ApplyUrlDefaults and SetProtocolDefaultsForURL over the branding form.
#include "gui/main/ProtocolDefaults.h"

#include <algorithm>
#include <charconv>
#include <string>

#include <QComboBox>
#include <QLineEdit>

#include "engine/profile/SyncProfileBaseClass.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxUtils_paths.h"
#include "gui/main/TarvCustomizeMain.h"
#include "gui/main/TarvMainFormCommon.h"
#include "gui/settings/EncryptionSettings.h"

namespace {

// Protocol kinds of TFTPSettings::Protocol.
constexpr int32_t kFtp = 0, kSftp = 3, kWebDav = 4, kS3 = 6, kBrandedHttp = 7, kGoogleDocs = 8, kAzure = 9,
                  kRsync = 13;
constexpr int32_t kAuthenticationBasic = 1, kAuthenticationUserName = 4;
constexpr int32_t kImplicitTls = 1;

std::string Upper(const WideString& Text) {
  std::string S = WideToUtf8(Text);
  for (char& C : S)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return S;
}

// "SCHEME://" of URL in upper case ("" without "://").
std::string ProtocolPart(const WideString& URL) {
  const std::string U = Upper(URL);
  const size_t At = U.find("://");
  return At == std::string::npos ? std::string() : U.substr(0, At + 3);
}

bool Branded(const char* Check) { return BrandingForm != nullptr && BrandingForm->Checked(Check); }

bool OneOf(int32_t V, std::initializer_list<int32_t> Values) {
  for (int32_t X : Values)
    if (V == X) return true;
  return false;
}

}  // namespace

int32_t BrandedServerPort() {
  const std::string Text = BrandingForm != nullptr ? BrandingForm->Text("edServerPort") : std::string();
  int32_t Port = 0;
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Port);
  // A value outside the port range is no port, as a non-number is.
  if (Error != std::errc() || End != Text.data() + Text.size() || Port < 1 || Port > 65535) return 21;
  return Port;
}

void ApplyUrlDefaults(TFTPSettings& S, const WideString& URL) {
  const std::string Protocol = ProtocolPart(URL);
  if (Branded("cbSpecifyServer") && Protocol == Upper(Utf8ToWide(BrandingForm->Text("edServerPrefix"))))
    S.Port = BrandedServerPort();
  if (Protocol == "FTP://") {
    if (!OneOf(S.Protocol, {0, 1, 2})) S.Protocol = kFtp;
    if (OneOf(S.Port, {0, 22, 80, 443})) S.Port = 21;
  } else if (Protocol == "HTTP://" || Protocol == "HTTPS://") {
    if (!OneOf(S.Protocol, {4, 5, 7, 10})) S.Protocol = kWebDav;
    S.Authentication = kAuthenticationBasic;
    if (Protocol == "HTTP://" && OneOf(S.Port, {0, 21, 22})) S.Port = 80;
    if (Protocol == "HTTPS://" && OneOf(S.Port, {0, 21, 22, 80})) S.Port = 443;
  } else if (Protocol == "S3://") {
    S.Protocol = kS3;
    S.Port = 80;
  } else if (Protocol == "AZ://") {
    S.Protocol = kAzure;
    S.Port = 80;
  } else if (Protocol == "GDOCS://") {
    S.Protocol = kGoogleDocs;
    S.Port = 80;
  } else if (Protocol == "RSYNC://") {
    S.Protocol = kRsync;
    S.Port = 22;
  } else if (Protocol == "SFTP://") {
    if (!OneOf(S.Protocol, {3, 11, 12})) S.Protocol = kSftp;
    if (OneOf(S.Port, {0, 21, 80, 443})) S.Port = 22;
  }
}

bool SetProtocolDefaultsForURL(TFTPSettings& S, bool Force, const WideString& URL) {
  if (BrandingForm == nullptr) return true;
  int Protocols = 0;
  for (const char* Name : {"cbFTP", "cbSSH", "cbS3", "cbHTTP", "cbWebDAV"}) Protocols += Branded(Name) ? 1 : 0;
  const bool Single = Protocols == 1;
  if (!(Single || Force || S.Port <= 0)) return true;
  if (Single) S.Port = BrandedServerPort();
  S.ASCII = false;
  const std::string U = Upper(URL);
  auto Starts = [&](const char* Prefix) { return U.rfind(Prefix, 0) == 0; };
  if ((Single && Branded("cbFTP")) || Starts("FTP://")) {
    S.Protocol = kFtp;
    S.Passive = true;
    if (!Single) S.Port = 21;
  } else if ((Single && Branded("cbSSH")) || Starts("SFTP://")) {
    if (!OneOf(S.Protocol, {3, 11, 12})) S.Protocol = kSftp;
    S.Authentication = kAuthenticationUserName;
    if (!Single) S.Port = 22;
  } else if ((Single && Branded("cbS3")) || Starts("S3://")) {
    S.Protocol = kS3;
    S.SecurityMode = kImplicitTls;
    if (!Single) S.Port = 443;
  } else if (Single && Branded("cbHTTP")) {
    S.Protocol = kBrandedHttp;
    S.Port = 80;
  } else if ((Single && Branded("cbWebDAV")) || Starts("HTTP")) {
    S.Protocol = kWebDav;
    S.Authentication = kAuthenticationBasic;
    if (!Single) S.Port = 443;
  }
  return true;
}

// ---- Destination types --------------------------------------------------------

namespace {

WideString FromQ(const QString& Text) {
  return WideString(reinterpret_cast<const char16_t*>(Text.utf16()), static_cast<size_t>(Text.size()));
}
QString ToQ(const WideString& Text) { return QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size())); }

// The chosen index of a shown box, or -1.
int Chosen(const QComboBox* Box) { return Box == nullptr || Box->isHidden() ? -1 : Box->currentIndex(); }

// A path that needs no destination in front: remote, with a ":" or from "/".
bool Complete(const WideString& Path) {
  return IsRemotePath(Path) || Path.find(u':') != WideString::npos || (!Path.empty() && Path[0] == u'/');
}

}  // namespace

void FillDestinationTypes(QComboBox* Box) {
  if (Box == nullptr) return;
  const QSignalBlocker Quiet(Box);
  Box->clear();
  for (const std::string& Name : Branding.DestinationNames) Box->addItem(QString::fromStdString(Name));
  Box->setHidden(Box->count() == 0);
  if (Box->count() > 0) Box->setCurrentIndex(0);
}

WideString GetDestinationTypePrefix(const QComboBox* Box) {
  const int I = Chosen(Box);
  if (I < 0 || static_cast<size_t>(I) >= Branding.DestinationURLs.size()) return {};
  return Utf8ToWide(Branding.DestinationURLs[static_cast<size_t>(I)]);
}

WideString GetDestinationTypeBrandValue(const QComboBox* Box) {
  const int I = Chosen(Box);
  if (BrandingForm == nullptr || I < 0) return {};
  const std::vector<std::string> Lines = BrandingForm->Lines("memDefaultFolders");
  return static_cast<size_t>(I) < Lines.size() ? Utf8ToWide(Lines[static_cast<size_t>(I)]) : WideString();
}

bool ApplyDestinationTypeToPath(const QComboBox* Box, QLineEdit& Right, WideString& Prefix, TFTPSettings& Settings) {
  const bool Brand = BrandingForm != nullptr;
  const bool Other = Brand && Box != nullptr && Box->currentText() == QLatin1String("Other Destination");
  const WideString TypePrefix = Brand ? GetDestinationTypePrefix(Box) : WideString();
  WideString Path = FromQ(Right.text());
  if (!Prefix.empty()) {
    if (IsAbsolutePathW(Path) || Path.compare(0, Prefix.size(), Prefix) == 0 || Other) {
      Prefix.clear();
    } else {
      if (!TypePrefix.empty()) Prefix = TypePrefix;
      Path = NormalizePathW(JoinPathW(Prefix, Path, u"/"));
    }
  }
  if (Brand && (!Complete(Path) || !TypePrefix.empty())) {
    Prefix = TypePrefix;
    if (Prefix.empty() && BrandingForm->Checked("cbSpecifyServer") && !Other) {
      const WideString Server = Utf8ToWide(BrandingForm->Text("edServerPrefix") + BrandingForm->Text("edServerURL"));
      const WideString Full = NormalizePathW(Server + u"/" + FromQ(Right.text()), u'/');
      Right.setText(ToQ(Full));
      (void)SetProtocolDefaultsForURL(Settings, true, Full);
    }
    Path = NormalizePathW(JoinPathW(Prefix, Path, u"/"));
  }
  if (Brand) ApplyUrlDefaults(Settings, Path);
  return true;
}

bool CheckBrandedEncryption(tSyncProfileBase& Profile, QWidget* Parent) {
  if (BrandingForm == nullptr) return true;
  const bool Required = BrandingForm->Checked("cbAllUseZipAndEncryption");
  if ((!Required && !BrandingForm->Checked("cbOfferEncryptionInWizardMode")) || !IsRemotePath(Profile.RightPath))
    return true;
  if (Profile.ZipFilesIndividually && Profile.EncryptionLevel > 0 && !Profile.EncryptionPassword.empty()) return true;
  const bool Accepted = ShowEncryptionSettings(&Profile, Required, true, Parent);
  return Accepted || !Required;
}

bool SplitPathByDestination(QComboBox* Box, WideString& Path, WideString& Root, const WideString& Credentials) {
  if (Box == nullptr) return false;
  const size_t Count = std::min(Branding.DestinationURLs.size(), static_cast<size_t>(std::max(Box->count(), 0)));
  for (size_t I = 0; I < Count; ++I) {
    const WideString Url = Utf8ToWide(Branding.DestinationURLs[I]);
    if (Url.empty()) continue;
    for (const WideString& Base : {Url, WithUserName(Url, Credentials)}) {
      // The rest begins at a folder boundary and is not empty.
      if (Path.size() <= Base.size() || Path.compare(0, Base.size(), Base) != 0) continue;
      if (Base.back() != u'/' && Path[Base.size()] != u'/') continue;
      WideString Rest = Path.substr(Base.size());
      if (Rest.front() == u'/' && JoinPathW(Base, Rest.substr(1), u"/") == Path) Rest.erase(0, 1);
      if (Rest.empty() || JoinPathW(Base, Rest, u"/") != Path) continue;
      Box->setCurrentIndex(static_cast<int>(I));
      Root = Base;
      Path = Rest;
      return true;
    }
  }
  return false;
}

WideString WithUserName(const WideString& Prefix, const WideString& Credentials) {
  const WideString User = Credentials.substr(0, Credentials.find(u':'));
  const size_t At = Prefix.find(u"/$user");
  if (User.empty() || At == WideString::npos) return Prefix;
  WideString Out = Prefix;
  Out.replace(At, 6, u"/" + User);
  return Out;
}
