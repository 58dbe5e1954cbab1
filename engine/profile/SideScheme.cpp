// The scheme-to-protocol rule of a side and the settling of a side's path
// before it is stored. Pure functions over the path text and the settings.
#include "engine/profile/SideScheme.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "foundation/NxExceptionReport.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_urltext.h"

namespace {

// Protocol kinds of the remote back-ends.
constexpr int32_t kFtp = 0, kSftp = 3, kWebDav = 4, kS3 = 6, kGoogleDocs = 8, kAzure = 9, kRsyncDaemon = 14;
// TFTPSettings::SecurityMode.
constexpr int32_t kNoTls = 0, kImplicitTls = 1, kExplicitTls = 2;

struct TSchemeRule {
  const char* Scheme;  // upper case, without "://"
  std::initializer_list<int32_t> Kinds;
  int32_t Kind;      // the kind a side of this scheme gets
  int32_t Port;      // and its port
  int32_t Security;  // -1: the scheme says nothing about TLS
};

const TSchemeRule kRules[] = {
    {"FTP", {0, 1, 2}, kFtp, 21, -1},
    {"FTPS", {0, 1, 2}, kFtp, 21, kExplicitTls},
    {"SFTP", {3, 11, 12}, kSftp, 22, -1},
    {"HTTP", {4, 5, 7, 10}, kWebDav, 80, kNoTls},
    {"HTTPS", {4, 5, 7, 10}, kWebDav, 443, kImplicitTls},
    {"S3", {6}, kS3, 443, kImplicitTls},
    {"AZ", {9}, kAzure, 443, kImplicitTls},
    {"GDOCS", {8}, kGoogleDocs, 443, -1},
    {"RSYNC", {13, 14}, kRsyncDaemon, 873, -1},
};

const TSchemeRule* RuleOf(const std::string& Scheme) {
  for (const TSchemeRule& R : kRules)
    if (Scheme == R.Scheme) return &R;
  return nullptr;
}

// The FTP security modes that protect the login: implicit and explicit TLS.
bool LogsInWithTls(const TFTPSettings& Settings) {
  return Settings.SecurityMode == kImplicitTls || Settings.SecurityMode == kExplicitTls;
}

// The refusal of a side marked kSideAskedForTls whose settings log in plainly.
std::string AskedForTlsRefusal(const TFTPSettings& Settings) {
  return "The side was given as ftps:// but its settings would log in without TLS (security mode " +
         std::to_string(Settings.SecurityMode) + "); choose implicit or explicit TLS";
}

bool Fits(const TSchemeRule& R, int32_t Kind) {
  return std::find(R.Kinds.begin(), R.Kinds.end(), Kind) != R.Kinds.end();
}

std::string LowerScheme(const std::string& S) {
  std::string L = S;
  for (char& C : L) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return L;
}

}  // namespace

TSideForm SideFormOf(const WideString& Path, std::string* SchemeOut) {
  if (SchemeOut) SchemeOut->clear();
  if (Path.empty()) return TSideForm::sfEmpty;
  // A scheme is a word of letters, digits, "+", "-" and "." before "://".
  const size_t Marker = Path.find(u"://");
  size_t I = 0;
  while (I < Path.size() && I < 32) {
    const char16_t C = Path[I];
    const bool Word = (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9') || C == u'+' ||
                      C == u'-' || C == u'.';
    if (!Word) break;
    ++I;
  }
  if (Marker != WideString::npos && Marker == I && I > 0) {
    std::string Scheme;
    for (size_t K = 0; K < I; ++K) Scheme += static_cast<char>(std::toupper(static_cast<unsigned char>(Path[K])));
    if (SchemeOut) *SchemeOut = Scheme;
    return RuleOf(Scheme) ? TSideForm::sfRemote : TSideForm::sfUnknownScheme;
  }
  // A path of environment variables ("%HOME%/x") is absolute once expanded.
  if (Path[0] == u'/' || Path[0] == u'%') return TSideForm::sfLocalAbsolute;
  return TSideForm::sfLocalRelative;
}

std::string ProtocolKindName(int32_t Kind) {
  switch (Kind) {
    case 3: return "SFTP";
    case 4: case 5: case 7: case 10: return "WebDAV";
    case 6: return "S3";
    case 8: return "Google Docs";
    case 9: return "Azure";
    case 11: case 12: return "SSH";
    case 13: case 14: return "rsync";
    default: return "FTP";
  }
}

std::string RemoteErrorLine(const std::string& Protocol, const std::string& Server, const std::string& Reason) {
  std::string Words = RemoveUrlCredentials(Reason);
  for (char& C : Words)
    if (C == '\r' || C == '\n') C = ' ';
  // A URL's query may be a signed request's credentials.
  for (size_t At = Words.find("://"); At != std::string::npos; At = Words.find("://", At + 3)) {
    const size_t End = Words.find_first_of(" \t\"'<>", At);
    const size_t Query = Words.find('?', At);
    if (Query != std::string::npos && Query < End) Words.erase(Query, (End == std::string::npos ? Words.size() : End) - Query);
  }
  while (!Words.empty() && (Words.back() == ' ' || Words.back() == '.' || Words.back() == ':')) Words.pop_back();
  while (!Words.empty() && Words.front() == ' ') Words.erase(0, 1);
  if (Words.empty()) Words = "the server gave no reason";
  std::string Host = Server;
  if (const size_t Login = Host.rfind('@'); Login != std::string::npos) Host.erase(0, Login + 1);
  return Protocol + " ERROR: " + (Host.empty() ? std::string("the server") : Host) + ": " + Words;
}

bool IsRemoteErrorLine(const std::string& Text) {
  if (Text.rfind("FTPS ERROR: ", 0) == 0) return true;
  for (int32_t Kind = 0; Kind <= kRsyncDaemon; ++Kind)
    if (Text.rfind(ProtocolKindName(Kind) + " ERROR: ", 0) == 0) return true;
  return false;
}

bool KindFitsScheme(const std::string& Scheme, int32_t Kind) {
  const TSchemeRule* R = RuleOf(Scheme);
  return R == nullptr || Fits(*R, Kind == 7 ? 4 : Kind);
}

std::string SideSchemeMismatch(const WideString& Path, const TFTPSettings& Settings) {
  std::string Scheme;
  if (SideFormOf(Path, &Scheme) != TSideForm::sfRemote || KindFitsScheme(Scheme, Settings.Protocol)) return "";
  return "the side's URL says " + LowerScheme(Scheme) + " but its settings say " + ProtocolKindName(Settings.Protocol);
}

// "" unless the remote URL Path (of Scheme, as SideFormOf names it) names no
// server where its scheme needs one, or one that holds white space. Asked of
// the URL as typed: storing its login may read the rest differently.
static std::string ServerNameRefusal(const WideString& Path, const std::string& Scheme) {
  // A server's name never holds white space, and every scheme but the
  // cloud stores' names its server before the path ("ftp://a b@/x" names
  // none: "a b" is its login).
  WideString Scheme16, Host, Part, User, Password;
  SplitURL(Path, false, Scheme16, Host, Part, User, Password);
  const std::string Server = WideToUtf8(Host);
  const bool NeedsServer = Scheme != "S3" && Scheme != "AZ" && Scheme != "GDOCS";
  if (NeedsServer && Server.empty())
    return "The URL \"" + RemoveUrlCredentials(WideToUtf8(Path)) + "\" names no server";
  if (Server.find_first_of(" \t\r\n") != std::string::npos)
    return "The URL \"" + RemoveUrlCredentials(WideToUtf8(Path)) + "\" names the server \"" + Server +
           "\", which holds white space";
  return "";
}

std::string StoreSidePath(WideString& Path, TFTPSettings& Settings, bool SettingsGiven, const std::string& BaseFolder) {
  std::string Scheme;
  switch (SideFormOf(Path, &Scheme)) {
    case TSideForm::sfEmpty:
    case TSideForm::sfLocalAbsolute:
      return "";
    case TSideForm::sfUnknownScheme:
      return "Unknown protocol \"" + LowerScheme(Scheme) +
             "://\" (ftp, ftps, sftp, http, https, s3, az, gdocs or rsync)";
    case TSideForm::sfLocalRelative: {
      if (BaseFolder.empty() || BaseFolder[0] != '/')
        return "The relative path \"" + RemoveUrlCredentials(WideToUtf8(Path)) + "\" cannot be made absolute";
      Path = NormalizePathW(Utf8ToWide(BaseFolder) + u"/" + Path);
      return "";
    }
    case TSideForm::sfRemote:
      break;
  }
  const TSchemeRule& R = *RuleOf(Scheme);
  if (std::string Why = ServerNameRefusal(Path, Scheme); !Why.empty()) return Why;
  if (Scheme == "FTPS") {
    if (SettingsGiven && Fits(R, Settings.Protocol) && !LogsInWithTls(Settings))
      return "The side's URL says ftps but its settings say FTP without TLS (security mode " +
             std::to_string(Settings.SecurityMode) + ")";
    Path = u"ftp" + Path.substr(4);  // the settings carry the TLS
    Settings.Flags |= kSideAskedForTls;
  }
  if (SettingsGiven) {
    // The user's own settings stand (a run refuses them if they disagree),
    // except that a side that asked for TLS never gets a plain login.
    if ((Settings.Flags & kSideAskedForTls) != 0 && Fits(*RuleOf("FTP"), Settings.Protocol) &&
        !LogsInWithTls(Settings))
      return AskedForTlsRefusal(Settings);
    return "";
  }
  if (!Fits(R, Settings.Protocol)) {
    Settings.Protocol = R.Kind;
    Settings.Port = R.Port;
    Settings.SecurityMode = R.Security < 0 ? kNoTls : R.Security;
    return "";
  }
  if (Settings.Port <= 0) Settings.Port = R.Port;
  if (Scheme == "FTPS") {
    if (Settings.SecurityMode != kImplicitTls) Settings.SecurityMode = kExplicitTls;
  } else if (Scheme == "HTTPS") {
    if (Settings.SecurityMode == kNoTls) Settings.SecurityMode = kImplicitTls;
    if (Settings.Port == 80) Settings.Port = 443;
  } else if (Scheme == "HTTP") {
    Settings.SecurityMode = kNoTls;
    if (Settings.Port == 443) Settings.Port = 80;
  }
  return "";
}

std::string TypedLoginRefusal(const WideString& Path) {
  if (SideFormOf(Path) != TSideForm::sfRemote || Path.find(CredentialsMarker) != WideString::npos) return "";
  const size_t Q = Path.find(u"://");
  if (Q == WideString::npos) return "";
  const size_t Last = Path.rfind(u'@');
  if (Last == WideString::npos || Last < Q + 3) return "";
  // An "@" with a "/" after it before the last "@": the host could follow
  // either of them ("u:x@h1/@h2/p" is h1's path "/@h2/p", or h2 with the
  // password "x@h1/").
  for (size_t At = Path.find(u'@', Q + 3); At < Last; At = Path.find(u'@', At + 1)) {
    const size_t Slash = Path.find(u'/', At + 1);
    if (Slash != WideString::npos && Slash < Last)
      return "The URL's login can be read two ways (an \"@\" with a \"/\" after it before the last \"@\"): in "
             "a user name or password write \"@\" as %40 and \"/\" as %2F (and \":\" as %3A, \"%\" as %25)";
  }
  return "";
}

std::string ApplyTypedSideUrlRules(WideString& Path, TFTPSettings& Settings) {
  std::string Scheme;
  if (SideFormOf(Path, &Scheme) != TSideForm::sfRemote) return "";
  if (std::string Why = TypedLoginRefusal(Path); !Why.empty()) return Why;
  if (std::string Why = ServerNameRefusal(Path, Scheme); !Why.empty()) return Why;
  if (Scheme == "SFTP") {
    // The path begins at the first "/" after the host (and a login before it).
    WideString Scheme16, Host, Part, User, Password;
    SplitURL(Path, false, Scheme16, Host, Part, User, Password);
    Settings.ExtraFlag = !(Part == u"~" || Part.rfind(u"~/", 0) == 0);
  }
  if (Path.find(CredentialsMarker) != WideString::npos) return "";
  // The login as typed, percent escapes and all, becomes the stored form's
  // plain login, which no later "@" or ":" can be mistaken for. A user name
  // that holds ":" (typed "%3A") has no plain stored form: it stays typed,
  // and SplitURL decodes it the same way.
  // "ftps://" is no stored scheme (StoreSidePath makes it "ftp://"): its
  // login is read as FTP's.
  const bool Ftps = Scheme == "FTPS";
  const WideString Typed = Ftps ? u"ftp" + Path.substr(4) : Path;
  WideString Url, Login;
  SplitURLCredentials(Typed, Url, Login);
  if (Login.empty()) return "";
  const size_t Colon = Login.find(u':');
  const WideString User = DecodeURLLoginPart(Login.substr(0, Colon));
  if (User.find(u':') != WideString::npos) return "";
  WideString Plain = User;
  if (Colon != WideString::npos) Plain += u":" + DecodeURLLoginPart(Login.substr(Colon + 1));
  Path = InsertURLCredentials(Url, Plain);
  if (Ftps) Path = Path.substr(0, 3) + u"s" + Path.substr(3);
  return "";
}

std::string SideRunRefusal(const WideString& Path, const TFTPSettings& Settings) {
  std::string Scheme;
  switch (SideFormOf(Path, &Scheme)) {
    case TSideForm::sfLocalRelative:
      return "The side's path \"" + RemoveUrlCredentials(WideToUtf8(Path)) +
             "\" is relative; store the profile again with an absolute path (a run never resolves it against the "
             "folder it starts in)";
    case TSideForm::sfUnknownScheme:
      return "The side's path names the unknown protocol \"" + LowerScheme(Scheme) + "://\"";
    case TSideForm::sfRemote:
      if (Scheme == "FTPS")
        return "The side's path begins with ftps://; store the profile again (ADD or CHANGE) so that it becomes "
               "ftp:// with TLS";
      if (std::string Mismatch = SideSchemeMismatch(Path, Settings); !Mismatch.empty()) return Mismatch;
      if ((Settings.Flags & kSideAskedForTls) != 0 && Fits(*RuleOf("FTP"), Settings.Protocol) &&
          !LogsInWithTls(Settings))
        return AskedForTlsRefusal(Settings);
      return "";
    default:
      return "";
  }
}

std::string SideConnectRefusal(const WideString& URL, const TFTPSettings& Settings) {
  std::string Scheme;
  const TSideForm Form = SideFormOf(URL, &Scheme);
  if (Form != TSideForm::sfRemote && Form != TSideForm::sfUnknownScheme) return "";
  if (Scheme == "FTPS") {
    if (std::string Mismatch = SideSchemeMismatch(URL, Settings); !Mismatch.empty()) return Mismatch;
    if (!LogsInWithTls(Settings))
      return "The side's URL says ftps but its settings say FTP without TLS (security mode " +
             std::to_string(Settings.SecurityMode) + ")";
    return "";
  }
  return SideRunRefusal(URL, Settings);
}
