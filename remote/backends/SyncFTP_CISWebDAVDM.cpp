// The WebDAV back-end: parameters, paths and URLs, the retry rule, folder
// checks and listings, folders, deletions, renames, transfers and times.
#include "remote/backends/SyncFTP_CISWebDAVDM.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/NxFileCopy.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_services.h"
#include "foundation/NxUtils_urltext.h"
#include "foundation/Basics.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxMacControls_text.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_paths.h"
#include "platform/PosixFs.h"
#include "remote/SyncFTPTraverser.h"
#include "remote/net/NxHttpSBB.h"
#include "remote/net/NxHttpSynapse.h"
#include "remote/net/synacode.h"

namespace {

// The host-name fragment of the online storage service that takes the file
// time as "lastmodifieddate:", and the domain of the servers that want
// collection URLs without a trailing "/".
constexpr const char* kStorageServiceFragment = "STORAGE.ONLINEDRIVE.EXAMPLE";
constexpr const char* kNoSlashDomain = "webdav.noslash.example";
// Guards the creation of the knowledge object in Knowledge(). What the object holds is guarded by
// its own Lock.
std::mutex gKnowledgeMutex;

void Log(const std::string& Text) {
  if (EnsureThreadLogFile()) TBlockSocket::LogText(Text);
}
std::string Upper(std::string S) {
  // The cast matters: toupper is undefined for negative values, which the bytes of UTF-8 letters
  // can be where char is signed.
  for (char& C : S) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return S;
}
// The whole trimmed text has to be a number: "12" gives 12, while "12 MB", an empty text and a
// value too large for 64 bits give Default.
int64_t Int64Or(const std::string& Text, int64_t Default) {
  try {
    size_t Used = 0;
    const std::string T = TrimStr(Text);
    const int64_t V = std::stoll(T, &Used);
    return Used == T.size() ? V : Default;
  } catch (const std::exception&) {
    return Default;
  }
}
bool Contains(const std::string& S, const std::string& Part) { return S.find(Part) != std::string::npos; }

// The path of a URL (from the first "/" after the authority), or the text.
std::string PathOfURL(const std::string& URL) {
  const size_t Scheme = URL.find("://");
  if (Scheme == std::string::npos) return URL;
  const size_t Slash = URL.find('/', Scheme + 3);
  return Slash == std::string::npos ? "/" : URL.substr(Slash);
}

// The host of URL, lower-cased, without user, password and port.
std::string HostOf(const std::string& URL) {
  const size_t Scheme = URL.find("://");
  if (Scheme == std::string::npos) return {};
  const size_t Start = Scheme + 3;
  // find returns npos when no "/" follows the host; min turns that into the end of the text.
  std::string Authority = URL.substr(Start, std::min(URL.find('/', Start), URL.size()) - Start);
  // The last "@" counts, because a password in front of the host may contain one itself.
  if (const size_t At = Authority.rfind('@'); At != std::string::npos) Authority.erase(0, At + 1);
  // A colon with a "]" behind it belongs to an IPv6 address and is no port separator: "[::1]"
  // stays whole, "[::1]:8080" loses ":8080".
  if (const size_t Colon = Authority.rfind(':');
      Colon != std::string::npos && Authority.find(']', Colon) == std::string::npos)
    Authority.erase(Colon);
  for (char& C : Authority) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Authority;
}

// Both URLs name the same server (scheme and port aside).
bool SameHost(const std::string& A, const std::string& B) { return HostOf(A) == HostOf(B); }

// Removes ":" + 1..5 digits after the host of URL.
std::string WithoutPort(const std::string& URL) {
  const size_t Scheme = URL.find("://");
  const size_t HostStart = Scheme == std::string::npos ? 0 : Scheme + 3;
  if (Scheme == std::string::npos) return URL;
  const size_t End = std::min(URL.find('/', HostStart), URL.size());
  const size_t Colon = URL.rfind(':', End);
  // Without a port the search ends at the colon of "://", which lies before HostStart.
  if (Colon == std::string::npos || Colon < HostStart) return URL;
  const std::string Digits = URL.substr(Colon + 1, End - Colon - 1);
  // Anything but a number from 1 up stays in place, such as the tail "1]" of an IPv6 address. The
  // length test comes before stol and keeps its argument within range.
  if (Digits.empty() || Digits.size() > 5 || Digits.find_first_not_of("0123456789") != std::string::npos ||
      std::stol(Digits) < 1)
    return URL;
  return URL.substr(0, Colon) + URL.substr(End);
}

// Target seen from Offset on: the HTTP client writes a reply body from the
// start of its stream, so a download into a stream that already holds
// bytes goes through this view and leaves them alone.
class TOffsetStream : public TStream {
 public:
  TOffsetStream(TStream& InTarget, int64_t InOffset) : target_(InTarget), offset_(InOffset) {}
  int64_t Read(void* Buffer, int64_t Count) override { return target_.Read(Buffer, Count); }
  int64_t Write(const void* Buffer, int64_t Count) override { return target_.Write(Buffer, Count); }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    // With offset_ 100, position 0 of the view is byte 100 of the target, and the result is
    // counted from there again.
    if (Origin == soBeginning) return target_.Seek(offset_ + Offset, soBeginning) - offset_;
    const int64_t At = target_.Seek(Offset, Origin);
    // A move relative to the current position or the end may land in the bytes before the offset;
    // it is pulled back to the start of the view and reported as 0.
    if (At < offset_) target_.Seek(offset_, soBeginning);
    return std::max<int64_t>(At, offset_) - offset_;
  }
  int64_t GetSize() override { return std::max<int64_t>(target_.Size() - offset_, 0); }
  // The bytes before the offset are added, so even SetSize(0) keeps what the target held before.
  void SetSize(int64_t NewSize) override { target_.SetSize(offset_ + NewSize); }

 private:
  // A reference, not owned: the target has to outlive the view.
  TStream& target_;
  int64_t offset_;
};

// Re-raises a transport or WebDAV failure in the back-end's error family,
// with an HTTP status as ReplyCode.
template <typename F>
auto Guarded(F&& Call) -> decltype(Call()) {
  try {
    return Call();
  } catch (const ENxSocketError& E) {
    ENxFTPError Error(E.what(), FailureKindOf(E));
    // Transport codes outside 100 to 599 are no HTTP status and leave ReplyCode alone. GetFileInfo
    // depends on this value to tell a missing item (404) from a failure.
    if (E.Code >= 100 && E.Code < 600) Error.ReplyCode = static_cast<int32_t>(E.Code);
    throw Error;
  } catch (const ENxHttpError& E) {
    throw ENxFTPError(E.what(), FailureKindOf(E));
  }
}

// Fixed English names, Sunday first to fit WeekDay in WebDavDateText; HTTP dates do not follow the
// user's language.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A listed time: the ISO form, else an Internet date (then RFC is set).
TDateTime ParseTime(const std::string& Value, bool& Rfc) {
  Rfc = false;
  TDateTime T = ISO8601ToDateTime(Value);
  // A result of 0 from the ISO parser is taken as "not that form". If the second parser gives
  // nothing positive either, Rfc stays false, so an unreadable time does not change the form used
  // for writing.
  if (T == 0) {
    T = RfcDateTimeToUTC(Value);
    Rfc = T > 0;
  }
  return T;
}

// An absolute folder path as TWebDavKnowledge keeps it: no trailing "/".
std::string FolderKey(std::string Path) {
  while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
  // The root keeps its "/", because the loop stops at one character; "/a//" becomes "/a".
  return Path;
}

// Whether the folder Absolute is missing by what K knows (K.Lock held): its
// parent's whole listing was read, or the parent was made empty, and shows
// no folder of that name in any case (the names are kept in capitals).
bool KnownMissing(const TWebDavKnowledge& K, const std::string& Absolute) {
  const std::string Path = FolderKey(Absolute);
  const size_t Slash = Path.rfind('/');
  // The root has no parent whose listing could prove anything, so it is not reported as missing.
  if (Slash == std::string::npos || Slash + 1 >= Path.size()) return false;
  const auto Parent = K.ListedFolders.find(Slash == 0 ? "/" : Path.substr(0, Slash));
  // False means "not known", not "exists". For "/Docs/New" the listing of "/Docs" is looked up and
  // searched for "NEW"; without such a listing the answer is false.
  return Parent != K.ListedFolders.end() && Parent->second.count(Upper(Path.substr(Slash + 1))) == 0;
}

// Drops the listings of Path and of every folder below it (K.Lock held).
void ForgetListings(TWebDavKnowledge& K, const std::string& Path) {
  // The prefix test below adds a "/" to the key, so that dropping "/a" leaves a neighbour like
  // "/ab" alone.
  const std::string Key = FolderKey(Path);
  for (auto It = K.ListedFolders.begin(); It != K.ListedFolders.end();)
    It = (It->first == Key || It->first.rfind(Key + "/", 0) == 0) ? K.ListedFolders.erase(It) : std::next(It);
}

}  // namespace

// Writes Time as it stands and labels it GMT, so the caller has to pass UTC.
std::string WebDavDateText(TDateTime Time) {
  uint16_t Y = 0, M = 0, D = 0, H = 0, N = 0, S = 0, Ms = 0;
  DecodeDate(Time, Y, M, D);
  DecodeTime(Time, H, N, S, Ms);
  const int64_t Day = static_cast<int64_t>(std::floor(Time));
  // Adding 7 keeps the remainder from going negative for days before the epoch, and 6 is
  // Saturday's index. Day 2, 1900-01-01, gives (2 + 13) % 7 = 1, a Monday.
  const int WeekDay = static_cast<int>(((Day % 7) + 7 + 6) % 7);  // 1899-12-30 was a Saturday
  char Buffer[64];
  std::snprintf(Buffer, sizeof Buffer, "%s, %02u %s %04u %02u:%02u:%02u GMT", kDays[WeekDay], D,
                kMonths[(M >= 1 && M <= 12) ? M - 1 : 0], Y, H, N, S);
  return Buffer;
}

std::string WebDavIsoText(TDateTime Time) {
  uint16_t Y = 0, M = 0, D = 0, H = 0, N = 0, S = 0, Ms = 0;
  DecodeDate(Time, Y, M, D);
  DecodeTime(Time, H, N, S, Ms);
  char Buffer[40];
  std::snprintf(Buffer, sizeof Buffer, "%04u-%02u-%02uT%02u-%02u-%02uZ", Y, M, D, H, N, S);
  return Buffer;
}

std::string WebDavNormalURL(const std::string& URL) {
  std::string U = DecodeHtmlEntities(WithoutPort(URL));
  if (!U.empty() && U.back() == '/') U.pop_back();
  if (Upper(U.substr(0, 6)) == "HTTPS:") U = "http:" + U.substr(6);
  return U;
}

// ---- Construction and parameters ------------------------------------------------

TdmCISWebDAV::TdmCISWebDAV(int32_t InTransportKind) : TransportKind(InTransportKind) {
  Listing = std::make_unique<TIdFTPListItems>();
  CurrentFolder = "/";
  // -1 stands for "not known"; the quota property of a server reply replaces it.
  KnownFreeSpace = -1;
  WebDav = MakeWebDav();
}

TdmCISWebDAV::~TdmCISWebDAV() = default;

// Builds a client with default settings and hooks its callbacks to this object. They capture this,
// so the client must not outlive it; FTPRecover calls this again for a fresh client.
std::unique_ptr<TNxWebDav> TdmCISWebDAV::MakeWebDav() {
  auto Client = std::make_unique<TNxWebDav>(TransportKind, this);
  Client->LockTimeout = "Infinite, Second-86400";
  Client->Depth = wdDepth1;
  Client->Encoding = "utf-8";
  TNxHttpBase& T = Client->Transport();
  T.SetUserAgent("Mozilla/4.0 (compatible)");
  T.SetProtocolOption(2);
  T.SetAuthenticationMethod(1);
  // Called with each property description; the quota is picked up in passing.
  // "<quota-available-bytes> = 5000" sets KnownFreeSpace to 5000, and a value that is no number
  // sets -1.
  Client->OnProperty = [this](TNxWebDav*, const TNxWebDAVProperty&, const std::string& Description) {
    Log(" WEBDAV GET PROPERTY VALUES " + Description);
    static const std::string kQuota = "<quota-available-bytes> = ";
    if (Description.compare(0, kQuota.size(), kQuota) == 0)
      KnownFreeSpace = Int64Or(TrimStr(Description.substr(kQuota.size(), 100)), -1);
  };
  T.SetOnProgress([this](TNxHttpBase*, int64_t Done, int64_t) { Progress(Done); });
  T.SetCertificateCheck([this](TCustomSSL& Ssl, const std::string& Host, const std::string& Port) {
    const std::string Fingerprint = FormatFingerprint(Ssl.GetCertFingerprintSHA256());
    TStringList Lines;
    Lines.SetText(Ssl.GetCertInfo());
    // A dump of ten lines or fewer is refused outright, before any question is put.
    if (Lines.Count() <= 10) return false;
    std::string Status = Ssl.GetVerifyCertText();
    if (Status.empty()) Status = "Certificate verification error";
    // Host and port form the key under which the server is pinned, so the same host on another
    // port is asked about separately.
    const std::string URL = BracketedHost(Host) + ":" + Port;
    // RaiseOnFail is true here: a refused server ends in ETrustRefused rather than in a plain
    // false.
    return ParseCertificateText(URL, Lines.CommaText(), Fingerprint, Status, true,
                                FormatFingerprint(Ssl.GetCertFingerprintSHA1()));
  });
  return Client;
}

// Returns what is known about the server: shared through the profile run if there is one, else
// kept by this object. The reference stays owned by that holder. gKnowledgeMutex is released on
// return, so callers take K.Lock without nesting the two.
TWebDavKnowledge& TdmCISWebDAV::Knowledge() {
  std::lock_guard<std::mutex> Guard(gKnowledgeMutex);
  if (tSyncProfileRun* P = GetProfile()) {
    if (!P->WebDavKnowledge) P->WebDavKnowledge = std::make_shared<TWebDavKnowledge>();
    return *std::static_pointer_cast<TWebDavKnowledge>(P->WebDavKnowledge);
  }
  if (!OwnKnowledge) OwnKnowledge = std::make_shared<TWebDavKnowledge>();
  return *OwnKnowledge;
}

void TdmCISWebDAV::FTPSetParameters(const std::string& Protocol, const std::string& Host, const std::string& User,
                                    const std::string& Password, const std::string&, int32_t TimeoutMs,
                                    const TFTPSettings& NewSettings, bool, bool& TimesAreUTC) {
  TimesAreUTC = true;
  // Under clientLock_, because FTPAbort and SetTimeout look at the WebDav pointer under the same
  // lock.
  if (!WebDav) {
    std::lock_guard<std::mutex> Guard(clientLock_);
    WebDav = MakeWebDav();
  }
  NoCollectionSlash = Contains(Host, kNoSlashDomain);
  StorageServiceHost = Contains(Upper(Host), kStorageServiceFragment);
  Settings = NewSettings;
  Aborted = false;
  TWebDavKnowledge& K = Knowledge();
  {
    std::lock_guard<std::mutex> Guard(K.Lock);
    // Defaults go in only when nothing is known yet. A property name learned by an earlier
    // connection of the run stays in force.
    if (K.TimePropertyName.empty()) {
      K.TimePropertyName = "a:getlastmodified";
      K.TimesInRfcForm = false;
    }
  }
  // Names on the server are UTF-8 here.
  Settings.Flags |= 0x0001;
  if (Owner) Owner->Settings.Flags |= 0x0001;
  MaxAttempts = tNxFTPFolderTraverse::ConnectAttempts();
  TNxHttpBase& T = WebDav->Transport();
  // User and Password come decoded by the one login rule of every scheme
  // (SplitURL): "CORP%5Calice" in a URL is the user alice of the domain CORP.
  T.SetUserName(User);
  T.SetPassword(Password);
  std::string Scheme = Protocol;
  if (Scheme.empty()) Scheme = Settings.SecurityMode > 0 ? "https://" : "http://";
  const bool Secure = Upper(Scheme) == "HTTPS://";
  std::string HostPort = Host;
  const int32_t Port = Settings.Port;
  if (Port > 0 && Port != 21 && Port != 22 && !(Port == 80 && !Secure) && !(Port == 443 && Secure) &&
      Host.find(':') == std::string::npos)
    HostPort += ":" + std::to_string(Port);
  BaseURL = Scheme + HostPort;
  T.SetPort(Secure ? 443 : (Port == 21 || Port == 22 || Port == 0) ? 80 : Port);
  T.SetTimeout(TimeoutMs);
  const int32_t Auth = Settings.Authentication;
  // 0, 2 and 3 pass through; any other value becomes 1.
  T.SetAuthenticationMethod(Auth == 0 ? 0 : Auth == 2 ? 2 : Auth == 3 ? 3 : 1);
  // Only the second transport speaks NTLM and Digest; the socket transport
  // knows Basic alone.
  UnsupportedAuthentication.clear();
  // The method is read back after setting it: a transport that did not take it over shows a
  // different one. FTPConnect then throws before any request is made.
  if ((Auth == 2 || Auth == 3) && T.AuthenticationMethod() != Auth) UnsupportedAuthentication = Auth == 2 ? "NTLM" : "Digest";
  T.SetUse100Continue((Settings.Flags & 0x1000) != 0);
  // SSLVersion carries an offset of 10: 13 selects option 3, and values below 10 fall back to
  // option 2.
  T.SetProtocolOption(Settings.SSLVersion >= 10 ? Settings.SSLVersion - 10 : 2);
  if (Settings.ProxyType > 0) {
    T.SetProxyPassword(Settings.ProxyPassword);
    T.SetProxyPort(Settings.ProxyPort);
    T.SetProxyHost(Settings.Proxy);
    T.SetProxyUser(Settings.ProxyUser);
    T.SetProxyKindFlag(Settings.ProxyType != 1);
  }
}

// Sends nothing itself; it resets the state of the connection and checks what FTPSetParameters
// prepared. The first request opens the connection.
void TdmCISWebDAV::FTPConnect(int32_t, bool, bool) {
  Aborted = false;
  // Re-arms the search for a working list command; the first property query after this uses it up.
  StrategyRetryAllowed = true;
  KnownFreeSpace = -1;
  if (TrimStr(BaseURL).empty()) throw ENxFTPError("WebDAV: no server specified in the URL.");
  if (!UnsupportedAuthentication.empty())
    throw ENxFTPError("WebDAV: " + UnsupportedAuthentication +
                      " authentication needs WebDAV library 2 in the side's internet settings; library 1 "
                      "sends only Basic credentials, so nothing was sent.");
}

void TdmCISWebDAV::FTPDisconnect() {
  if (!WebDav) return;
  try {
    WebDav->Disconnect();
  } catch (const std::exception&) {
  }
}

// Meant to be called while another thread is busy with a request. The flag is set first, so that
// the retry rule sees it, and the lock keeps FTPRecover from exchanging the client during the
// Abort call.
void TdmCISWebDAV::FTPAbort() {
  Aborted = true;
  std::lock_guard<std::mutex> Guard(clientLock_);
  if (WebDav) WebDav->Abort();
}

void TdmCISWebDAV::SetTimeout(int32_t Ms) {
  std::lock_guard<std::mutex> Guard(clientLock_);
  if (WebDav) WebDav->Transport().SetTimeout(Ms);
}

// Replaces the client by a new one after a failure. The connection is closed and the retry wait
// passes before the exchange, so the lock is held only for copying settings and swapping the
// pointers.
void TdmCISWebDAV::FTPRecover() {
  Aborted = false;
  WebDav->Reset();
  try {
    WebDav->Disconnect();
  } catch (const std::exception&) {
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(RetryWaitMs));
  std::unique_ptr<TNxWebDav> Fresh = MakeWebDav();
  std::unique_ptr<TNxWebDav> Old;
  {
    std::lock_guard<std::mutex> Guard(clientLock_);
    TNxHttpBase& O = WebDav->Transport();
    TNxHttpBase& N = Fresh->Transport();
    // MakeWebDav knows only defaults, so login, time-out, port and proxy address have to be
    // carried over from the old client.
    N.SetUserName(O.UserName());
    N.SetPassword(O.Password());
    N.SetTimeout(O.Timeout());
    N.SetPort(O.Port());
    N.SetAuthenticationMethod(O.AuthenticationMethod());
    N.SetProtocolOption(O.ProtocolOption());
    N.SetUse100Continue(O.Use100Continue());
    N.SetProxyPassword(O.ProxyPassword());
    N.SetProxyPort(O.ProxyPort());
    N.SetProxyHost(O.ProxyHost());
    N.SetProxyUser(O.ProxyUser());
    Old = std::move(WebDav);
    WebDav = std::move(Fresh);
  }
  Old.reset();  // outside the lock: no other thread reaches it any more
  TdmSyncFTP_Base::FTPRecover();
}

// Drops the folder knowledge but keeps what was learned about the server itself, such as the name
// and form of its time property.
void TdmCISWebDAV::ClearProfileCache() {
  TWebDavKnowledge& K = Knowledge();
  std::lock_guard<std::mutex> Guard(K.Lock);
  K.KnownFolders.clear();
  K.ListedFolders.clear();
}

// ---- Paths and URLs ---------------------------------------------------------------

std::string TdmCISWebDAV::MakeAbsolutePath(const std::string& Path) const {
  // A path with a leading "/" is returned untouched. A relative one goes below CurrentFolder: "a"
  // becomes "/x/a" in "/x" and "/a" in the root.
  if (!Path.empty() && Path[0] == '/') return Path;
  if (CurrentFolder != "/" && !CurrentFolder.empty()) return NormalizePath(CurrentFolder + "/" + Path, '/');
  return "/" + Path;
}

std::string TdmCISWebDAV::PathToURL(const std::string& Path, bool WithServer, bool TrailingSlash) const {
  const std::string P = MakeAbsolutePath(Path);
  std::string URL;
  if (WithServer) {
    URL = TrimStr(BaseURL);
    if (URL.empty()) throw ENxFTPError("WebDAV: no server specified in the URL.");
  }
  if (!P.empty() && P != "/") {
    if (P[0] != '/' && (URL.empty() || URL.back() != '/')) URL += "/";
    const std::string Encoded = EncodeURLPath(P, false);
    // Avoids a double "/" when BaseURL itself ends in one.
    URL += (!URL.empty() && URL.back() == '/' && Encoded[0] == '/') ? Encoded.substr(1) : Encoded;
  } else if (URL.empty()) {
    URL = "/";
  }
  if (TrailingSlash && (URL.empty() || URL.back() != '/')) URL += "/";
  return URL;
}

std::string TdmCISWebDAV::RelativeName(const std::string& Href, const std::string& FolderURL) {
  if (DecodeHtmlEntities(Href) == DecodeHtmlEntities(FolderURL)) return {};
  if (Upper(Href).rfind(Upper(FolderURL), 0) == 0) return Href.substr(FolderURL.size());
  if (Href.size() < 2) return Href;
  // Starting two characters before the end skips a trailing "/": "/a/b/c/" gives "c/". The length
  // test above keeps this subtraction from wrapping around.
  const size_t Slash = Href.rfind('/', Href.size() - 2);
  return Slash == std::string::npos ? Href : Href.substr(Slash + 1);
}

// ---- Status checks and the retry rule ---------------------------------------------

void TdmCISWebDAV::CheckStatus(const std::string& What, std::initializer_list<int32_t> Also) {
  const int32_t Code = WebDav->ResultCode();
  if (Code >= 200 && Code < 300) return;
  for (const int32_t A : Also)
    if (Code == A) return;
  std::string Reason;
  // Only the concrete transports offer the server's reason text; with any other the message ends
  // after the number.
  if (auto* S = dynamic_cast<TNxHttpSynapse*>(&WebDav->Transport())) Reason = S->Http().ResultString;
  if (auto* S = dynamic_cast<TNxHttpSBB*>(&WebDav->Transport())) Reason = S->Http().ResultString;
  throw ENxSocketError(What + ": HTTP ERROR " + std::to_string(Code) + (Reason.empty() ? "" : " " + Reason), Code);
}

// Says whether the caller may send the request again, after waiting and closing the connection. N
// counts from 0, so with MaxAttempts 3 the failures 0, 1 and 2 allow a repeat and a request goes
// out four times at most.
bool TdmCISWebDAV::RetryAfterError(const ENxSocketError& E, int32_t N) {
  tSyncProfileRun* P = GetProfile();
  if (N >= MaxAttempts || (P && P->CheckCanceled(true, true)) || Aborted) return false;
  // A full server does not get better by repeating, so this throws its own error type instead of
  // returning false.
  if (E.Code == 413 || E.Code == 507)
    throw ENxFTPAllocationExceeded(txtWebSpaceIsFull() + " (HTTP " + std::to_string(E.Code) + ")");
  if (E.Code == -1) {
    WebDav->Reset();
    try {
      WebDav->Disconnect();
    } catch (const std::exception&) {
    }
  }
  // A server that answered "busy", or a request that failed at once on its
  // socket (a kept-alive connection the server had closed), is sent again
  // here, within the side's count of attempts. A reply that did not come in
  // time, or one too long for its limit, is never waited for again here: the
  // traverser counts those attempts (SyncFTP_BaseDM.h), and a second count
  // here would multiply the waits.
  if (E.Code == SockError::NoBuffers || E.Code == SockError::TimedOut || E.Code == 10060 ||
      TThreadDeadlineScope::Passed())
    return false;
  // The five-digit values are socket error codes, the three-digit ones HTTP statuses (423 is
  // "locked").
  static const int64_t kTransient[] = {10049, 10022, 10053, 10054, 10038, 423, 500, 502, 503};
  bool Transient = false;
  for (const int64_t C : kTransient) Transient = Transient || E.Code == C;
  // A connection the server closed or reset under a fresh request (a reply
  // cut short) is the traverser's to try again, as a time-out is; a server
  // (or proxy) that said "not now", or a reply that could not be read
  // (-201), is sent again here.
  if (!Transient && FailureKindOf(E) != TFailureKind::fkServerBusy && E.Code != -201) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(RetryWaitMs));
  // The next attempt starts on a new connection, as the old one may be half closed or still hold
  // part of a reply.
  WebDav->Reset();
  try {
    WebDav->Disconnect();
  } catch (const std::exception&) {
  }
  // The user may have aborted during the wait.
  return !Aborted;
}

// Repeats Call for ENxSocketError alone; other exceptions pass straight through. Call may run
// several times, so it has to set up everything that an attempt changes, such as stream positions,
// and must check the status itself to have a bad one repeated.
void TdmCISWebDAV::WithRetries(const std::function<void()>& Call) {
  for (int32_t N = 0;; ++N) {
    try {
      Call();
      return;
    } catch (const ENxSocketError& E) {
      if (!RetryAfterError(E, N)) throw;
    }
  }
}

void TdmCISWebDAV::Progress(int64_t Done) {
  // Small and repeated counts are dropped: 4096 is not reported, and after 20000 only a larger
  // count is. Transfers therefore set LastSendProgress back to 0 before each attempt.
  if (Done < 8192 || Done <= LastSendProgress) return;
  LastSendProgress = Done;
  DoWork(1, Done, 0);
}

// ---- Properties, folder checks and listings -------------------------------------

void TdmCISWebDAV::WebDAVGetAllProperties(const std::string& URL, bool SwitchingAllowed) {
  // Clears the flag on every way out, by return or exception, so the other list commands are tried
  // at most during the first query after FTPConnect.
  struct EndRetry {
    bool& Flag;
    ~EndRetry() { Flag = false; }
  } End{StrategyRetryAllowed};
  WebDav->Transport().SetBandwidthLimit(0);
  bool StatusError = false;
  try {
    WithRetries([&] {
      try {
        try {
          WebDav->PropFind(URL, Settings.ListCommand);
        } catch (const ENxWebDAVError&) {
          // A reply that is no multistatus: its status tells more.
          if (WebDav->ResultCode() != 207) CheckStatus("PROPFIND " + DisplayPathUTF8(Utf8ToWide(URL), false));
          throw;
        }
        CheckStatus("PROPFIND " + DisplayPathUTF8(Utf8ToWide(URL), false));
      } catch (const ENxSocketError& E) {
        Log(" WebDAVGetAllProperties exception: " + std::string(E.what()));
        // A clear refusal such as 401 or 404 would meet the other list commands too, so it is
        // passed on. 500 and 502 are left out, as a server may answer so to a request form it
        // cannot handle.
        StatusError = E.Code >= 400 && E.Code < 600 && E.Code != 500 && E.Code != 502;
        throw;
      }
    });
    // A success without any property is also a reason to try the other commands; if none finds
    // more, the empty result stands.
    if (WebDav->Properties.Count() == 0 && SwitchingAllowed) (void)TryOtherStrategies(URL, SwitchingAllowed);
  } catch (const ENxSocketError&) {
    if (StatusError || !TryOtherStrategies(URL, SwitchingAllowed)) throw;
  }
  if (WebDav->ResponseUtf8 && (Settings.Flags & 0x80) == 0) {
    Settings.Flags |= 0x0001;
    if (Owner) Owner->Settings.Flags |= 0x0001;
    TWebDavKnowledge& K = Knowledge();
    std::lock_guard<std::mutex> Guard(K.Lock);
    K.ServerUtf8 = true;
  }
}

// Goes through the other two of the three list commands: from 1 it tries 2 and then 0. The one
// that brings properties stays in Settings for later requests.
bool TdmCISWebDAV::TryOtherStrategies(const std::string& URL, bool SwitchingAllowed) {
  if (!StrategyRetryAllowed || !SwitchingAllowed) return false;
  for (int I = 0; I < 2; ++I) {
    Settings.ListCommand = (Settings.ListCommand + 1) % 3;
    Log("Trying the WebDAV strategy " + std::to_string(Settings.ListCommand));
    try {
      // False stops the inner query from starting this search again.
      WebDAVGetAllProperties(URL, false);
    } catch (const ENxSocketError&) {
      continue;
    }
    if (WebDav->Properties.Count() > 0) return true;
  }
  return false;
}

// Takes K.Lock itself, so it must not be called with the lock held: std::mutex is not recursive.
void TdmCISWebDAV::NoteTimeProperty(const std::string& Name, const std::string& Value) {
  if (!Contains(Name, "Win32LastModifiedTime")) return;
  TWebDavKnowledge& K = Knowledge();
  std::lock_guard<std::mutex> Guard(K.Lock);
  // A time that only the Internet date parser understands tells that SetTimestamp should write
  // that form too.
  if (ISO8601ToDateTime(Value) == 0 && RfcDateTimeToUTC(Value) > 0) K.TimesInRfcForm = true;
  K.TimePropertyName = Name;
  K.HasWin32Time = true;
}

// Makes Folder current after checking that it exists on the server. A folder in KnownFolders is
// taken without a request; otherwise its own properties are queried and the entry for it is
// searched among them.
void TdmCISWebDAV::FTPChangeDir(const std::string& Folder) {
  Aborted = false;
  WebDav->ResetAbort();
  const std::string Path = Folder.empty() ? "/" : Folder;
  {
    TWebDavKnowledge& K = Knowledge();
    std::lock_guard<std::mutex> Guard(K.Lock);
    const std::string Absolute = MakeAbsolutePath(Path);
    if ((Path == CurrentFolder && !K.KnownFolders.empty()) || K.KnownFolders.count(Absolute) > 0) {
      CurrentFolder = Absolute;
      return;
    }
  }
  const std::string URL = PathToURL(Path, true, true);
  // Depth 0 asks about the folder itself, not its members.
  WebDav->Depth = wdDepth0;
  Guarded([&] { WebDAVGetAllProperties(URL, true); });
  Log("FTPChangeDir(" + Path + "), theURL=" + DisplayPathUTF8(Utf8ToWide(URL), false));
  const std::string Absolute = MakeAbsolutePath(Path);
  const std::string Stripped = Absolute.size() > 1 && Absolute.back() == '/' ? Absolute.substr(0, Absolute.size() - 1)
                                                                              : Absolute;
  bool Found = false;
  for (int32_t I = 0; I < WebDav->Properties.Count() && !Found; ++I) {
    const TNxWebDAVProperty& P = WebDav->Properties.Items(I);
    Log("Found Uri=" + P.Href + ", Name=" + P.Name + ", Value=" + P.Value);
    NoteTimeProperty(P.Name, P.Value);
    const std::string Decoded = PercentDecodeOnce(PathOfURL(P.Href));
    // Two ways of marking a folder are understood: an "iscollection" number above 0 or a
    // "resourcetype" that contains "collection".
    const bool Collection = (Contains(P.Name, "iscollection") && Int64Or(P.Value, 0) > 0) ||
                            (Contains(P.Name, "resourcetype") && Contains(P.Value, "collection"));
    const bool Same = WebDavNormalURL(P.Href) == WebDavNormalURL(URL) || Decoded == Stripped ||
                      Decoded == Stripped + "/";
    // A trailing "/" in the reply is proof enough of a folder; without it a collection mark is
    // needed. For "/docs" the answer "/docs/" suffices, while "/docs" alone could be a file.
    if ((Same && Collection) || Decoded == Stripped + "/") Found = true;
  }
  if (!Found) {
    Log("NOT FOUND: " + Path);
    ENxFTPError E(NoFolderOnServerText(Stripped.empty() ? "/" : Stripped));
    // Looks the same to callers as a 404 from the server.
    E.ReplyCode = 404;
    throw E;
  }
  TWebDavKnowledge& K = Knowledge();
  std::lock_guard<std::mutex> Guard(K.Lock);
  K.MarksCollections = true;
  CurrentFolder = Stripped;
  K.KnownFolders.insert(CurrentFolder);
}

void TdmCISWebDAV::ApplyProperty(TIdFTPListItem& Entry, const std::string& Name, const std::string& Value) {
  Log(Entry.FileName + ": " + Name + "=" + Value);
  TWebDavKnowledge& K = Knowledge();
  std::lock_guard<std::mutex> Guard(K.Lock);
  bool Rfc = false;
  if (Contains(Name, "getcontentlength")) {
    Entry.Size = ListedSize(Value);
  } else if (Contains(Name, "Win32LastModifiedTime")) {
    Entry.ModifiedDate = ParseTime(Value, Rfc);
    if (Rfc) K.TimesInRfcForm = true;
    K.TimePropertyName = Name;
    K.HasWin32Time = true;
  } else if (Contains(Name, "getlastmodified")) {
    // The Win32 time has precedence whichever comes first: it overwrites a date, whereas
    // getlastmodified only fills an empty one.
    if (Entry.ModifiedDate == 0) {
      Entry.ModifiedDate = ParseTime(Value, Rfc);
      if (Rfc) K.TimesInRfcForm = true;
    }
    // Keeps the name for SetTimestamp, unless the server was seen with the Win32 property, which
    // is then written instead.
    if (!K.HasWin32Time) K.TimePropertyName = Name;
  } else if (Contains(Name, "iscollection")) {
    if (Int64Or(Value, 0) > 0) {
      Entry.ItemType = ditDirectory;
      K.MarksCollections = true;
    }
  } else if (Contains(Name, "resourcetype")) {
    if (Contains(Value, "collection")) {
      Entry.ItemType = ditDirectory;
      K.MarksCollections = true;
    }
  }
}

// Fills Listing with the members of CurrentFolder, or with a single item if Mask has no wildcard.
// The reply is a flat run of properties in which consecutive ones with the same href belong to one
// item.
void TdmCISWebDAV::FTPListDirectory(const std::string& Mask, int32_t, bool, bool, bool) {
  Listing = std::make_unique<TIdFTPListItems>();
  ListedFolder = CurrentFolder;
  const std::string FolderURL = PathToURL(CurrentFolder, true, true);
  std::string RequestURL = FolderURL;
  const bool Single = !Mask.empty() && Mask.find_first_of("?*") == std::string::npos;
  if (Single) {
    RequestURL = PathToURL(NormalizePath(CurrentFolder + "/" + Mask, '/'), true, false);
    WebDav->Depth = wdDepth0;
  } else {
    WebDav->Depth = wdDepth1;
  }
  {
    // The flag is up for the duration of the request only and comes down by destructor, also when
    // the request throws.
    struct ListingFlag {
      tNxFTPFolderTraverse* T;
      explicit ListingFlag(tNxFTPFolderTraverse* InT) : T(InT) {
        if (T) T->ListingDownloadActive = true;
      }
      ~ListingFlag() {
        if (T) T->ListingDownloadActive = false;
      }
    } Flag(Owner);
    Guarded([&] { WebDAVGetAllProperties(RequestURL, true); });
  }
  const std::string Key = Upper(WebDavNormalURL(RequestURL));
  // The decoded path every entry must lie directly below.
  std::string FolderPath = PercentDecodeOnce(PathOfURL(FolderURL));
  if (FolderPath.empty() || FolderPath.back() != '/') FolderPath += "/";
  std::string PreviousHref;
  TIdFTPListItem* Entry = nullptr;
  for (int32_t I = 0; I < WebDav->Properties.Count(); ++I) {
    const TNxWebDAVProperty& P = WebDav->Properties.Items(I);
    // Some replies spell the port out and others do not; without it the comparisons below work for
    // both.
    std::string Href = WithoutPort(P.Href);
    if (Contains(Href, "://") && !SameHost(Href, BaseURL)) {
      // A member on another server is none of this folder's.
      if (Href != PreviousHref) ReportUnsafeName(Href);
      PreviousHref = Href;
      Entry = nullptr;
      continue;
    }
    if (!Contains(Href, "://")) Href = BaseURL + Href;
    // The href's path, each segment decoded exactly once; a segment that
    // decodes to "/" ("M%2F") leaves the member out.
    std::string Decoded;
    const bool Segments = DecodeURLPathSegments(PathOfURL(Href), Decoded);
    std::string DecodedBare = Decoded;
    if (!DecodedBare.empty() && DecodedBare.back() == '/') DecodedBare.pop_back();
    // A depth 1 reply also contains the folder itself. It is no member, but its time property
    // still tells about the server. With depth 0 the requested item is the answer and must not be
    // skipped.
    if (WebDav->Depth != wdDepth0 && (Upper(WebDavNormalURL(Href)) == Key || DecodedBare + "/" == FolderPath)) {
      NoteTimeProperty(P.Name, P.Value);
      continue;
    }
    if (Href == PreviousHref) {
      // Entry is null after a member was left out, so its remaining properties are dropped as
      // well.
      if (Entry) ApplyProperty(*Entry, P.Name, P.Value);
      continue;
    }
    PreviousHref = Href;
    Entry = nullptr;
    // The name below the listed folder; anything that could lead elsewhere
    // is left out.
    const bool Folder = !Decoded.empty() && Decoded.back() == '/';
    // With FolderPath "/docs/" the path "/docs/a.txt" gives "a.txt". A path elsewhere gives an
    // empty name and "/docs/x/y" gives "x/y"; the test below rejects both.
    const std::string Name =
        DecodedBare.compare(0, FolderPath.size(), FolderPath) == 0 ? DecodedBare.substr(FolderPath.size()) : "";
    if (!Segments || Name.empty() || Name == "." || Name == ".." || Name.find('/') != std::string::npos ||
        Name.find('\0') != std::string::npos) {
      ReportUnsafeName(Decoded);
      continue;
    }
    TIdFTPListItem& Item = Listing->Items.emplace_back();
    Item.FileName = Name;
    Item.ItemType = ditFile;
    Item.Size = -1;  // until a getcontentlength property gives it
    {
      TWebDavKnowledge& K = Knowledge();
      std::lock_guard<std::mutex> Guard(K.Lock);
      // A trailing "/" decides only as long as the server has not been seen marking its folders;
      // after that the mark alone counts.
      if (Folder && !K.MarksCollections) Item.ItemType = ditDirectory;
    }
    Entry = &Item;
    ApplyProperty(Item, P.Name, P.Value);
  }
  for (TIdFTPListItem& Item : Listing->Items)
    if (Item.ItemType == ditDirectory) Item.Size = 0;
  if (!Single && (Mask.empty() || Mask == "*")) {
    TWebDavKnowledge& K = Knowledge();
    std::lock_guard<std::mutex> Guard(K.Lock);
    // If folders are not marked, one could be listed as a file, and its absence from the set would
    // prove nothing.
    if (!K.MarksCollections) return;
    std::set<std::string>& Children = K.ListedFolders[FolderKey(MakeAbsolutePath(ListedFolder))];
    // The set replaces the earlier one, so folders that have vanished since do not linger.
    // KnownMissing reads it.
    Children.clear();
    for (const TIdFTPListItem& Item : Listing->Items)
      if (Item.ItemType == ditDirectory) Children.insert(Upper(Item.FileName));
  }
}

// Returns the size of a file, 0 for a folder and -1 if the item is not found or is the root. A
// file for which the server gives no length also returns -1, with Time filled from the listing.
int64_t TdmCISWebDAV::GetFileInfo(const std::string& Name, TDateTime& Time, bool& IsFolder) {
  Time = 0;
  IsFolder = false;
  std::string Absolute = MakeAbsolutePath(Name);
  while (Absolute.size() > 1 && Absolute.back() == '/') Absolute.pop_back();
  const size_t Slash = Absolute.rfind('/');
  if (Slash == std::string::npos || Slash + 1 >= Absolute.size()) return -1;
  const std::string Leaf = Absolute.substr(Slash + 1);
  // The query below goes through the same members as a normal listing. This puts the caller's
  // listing and folders back on every way out, also after an exception.
  struct KeepListing {
    TdmCISWebDAV& B;
    std::unique_ptr<TIdFTPListItems> Items;
    std::string Listed, Current;
    ~KeepListing() {
      B.Listing = std::move(Items);
      B.ListedFolder = Listed;
      B.CurrentFolder = Current;
    }
  } Kept{*this, std::move(Listing), ListedFolder, CurrentFolder};
  CurrentFolder = Slash == 0 ? "/" : Absolute.substr(0, Slash);
  try {
    // The leaf serves as mask, so usually one item is queried at depth 0. If it contains "?" or
    // "*", the whole parent is listed, and the exact comparison below picks the item.
    FTPListDirectory(Leaf, 0, false, false, false);
  } catch (const ENxFTPError& E) {
    if (E.ReplyCode == 404) return -1;
    throw;
  }
  for (const TIdFTPListItem& Item : Listing->Items) {
    if (Item.FileName != Leaf) continue;
    IsFolder = Item.ItemType == ditDirectory;
    Time = Item.ModifiedDate;
    return IsFolder ? 0 : Item.Size;
  }
  return -1;
}

// ---- Folders, deletions, renames -----------------------------------------------------

void TdmCISWebDAV::RaiseTimeout() {
  // Every request waits as long as the profile's time-out says, no longer.
  TNxHttpBase& T = WebDav->Transport();
  // FTPTimeout is in seconds, the transport takes milliseconds.
  if (const int32_t Ms = FTPTimeout.load() * 1000; T.Timeout() != Ms) T.SetTimeout(Ms);
}

void TdmCISWebDAV::DeleteFile(const std::string& Name) {
  RaiseTimeout();
  const std::string URL = PathToURL(Name, true, false);
  Guarded([&] {
    WithRetries([&] {
      // Set inside the repeated call, so that each attempt goes out with the same depth. The
      // cached folder sets hold no files and need no update here.
      WebDav->Depth = wdDepth0;
      WebDav->Delete(URL);
      CheckStatus("DELETE " + Name);
    });
  });
}

// True only if the parent's listing proves the absence and the folder was not created or visited
// since. False leaves the question open and does not mean that the folder exists.
bool TdmCISWebDAV::FolderKnownMissing(const std::string& Name) {
  const std::string Absolute = FolderKey(MakeAbsolutePath(Name));
  TWebDavKnowledge& K = Knowledge();
  std::lock_guard<std::mutex> Guard(K.Lock);
  return K.KnownFolders.count(Absolute) == 0 && KnownMissing(K, Absolute);
}

void TdmCISWebDAV::CreateDir(const std::string& Name) {
  RaiseTimeout();
  bool Made = false;
  Guarded([&] {
    // Has its own loop instead of WithRetries, because a 405 ends it as a success.
    for (int32_t N = 0;; ++N) {
      try {
        try {
          WebDav->MkCol(PathToURL(Name, true, !NoCollectionSlash));
        } catch (const ENxHttpError&) {
          // The server could not cope with the trailing "/"; from now on this object creates
          // folders without it. CheckStatus stands outside this try, so a refusal by status does
          // not change the form.
          NoCollectionSlash = true;
          WebDav->MkCol(PathToURL(Name, true, false));
        }
        CheckStatus("MKCOL " + Name);
        Made = true;
        return;
      } catch (const ENxSocketError& E) {
        if (E.Code == 405 || Contains(Upper(E.what()), "405 METHOD")) return;  // the folder exists
        if (!RetryAfterError(E, N)) throw;
      }
    }
  });
  TWebDavKnowledge& K = Knowledge();
  std::lock_guard<std::mutex> Guard(K.Lock);
  std::string Absolute = MakeAbsolutePath(Name);
  if (Absolute.size() > 1 && Absolute.back() == '/') Absolute.pop_back();
  // The parent's cached listing may still lack the new name; this entry outweighs it in
  // FolderKnownMissing.
  K.KnownFolders.insert(Absolute);
  // A collection this request made is empty; one that was there already
  // is not known to be.
  if (Made) K.ListedFolders[Absolute].clear();
}

// Deletes a folder only after a fresh listing showed it empty, since the request itself would take
// the contents along.
void TdmCISWebDAV::DeleteDir(const std::string& Name) {
  RaiseTimeout();
  const std::string Saved = CurrentFolder;
  {
    // Returns to the caller's folder before Name is used again, because a relative Name is
    // resolved against CurrentFolder.
    struct Restore {
      TdmCISWebDAV& B;
      std::string Folder;
      ~Restore() { B.CurrentFolder = Folder; }
    } R{*this, Saved};
    FTPChangeDir(Name);
    FTPListDirectory("", 0, false, false, false);
  }
  if (Listing->Count() > 1 || (Listing->Count() == 1 && Listing->Items[0].FileName != "."))
    throw ENxFTPFolderNotEmpty("Folder not empty");
  std::string Absolute = MakeAbsolutePath(Name);
  Guarded([&] {
    WithRetries([&] {
      WebDav->Depth = wdDepthInfinity;
      WebDav->Delete(PathToURL(Name, true, true));
      WebDav->Depth = wdDepth0;
      CheckStatus("DELETE " + Name);
    });
  });
  if (Absolute.size() > 1 && Absolute.back() == '/') Absolute.pop_back();
  TWebDavKnowledge& K = Knowledge();
  std::lock_guard<std::mutex> Guard(K.Lock);
  // Removes the folder and all below it; the added "/" spares a neighbour like "/ab" when "/a"
  // goes. The parent's listing may keep the name, which merely makes KnownMissing answer false.
  for (auto It = K.KnownFolders.begin(); It != K.KnownFolders.end();)
    It = (*It == Absolute || It->rfind(Absolute + "/", 0) == 0) ? K.KnownFolders.erase(It) : std::next(It);
  ForgetListings(K, Absolute);
}

// Sends one MOVE, with the special handling for the trash folder. Repeated becomes true if the
// server refused the full destination URL and RenameOnce has carried out the whole rename anew;
// the caller must then not go on with its own steps.
void TdmCISWebDAV::MoveResource(const std::string& OldPath, const std::string& NewPath, const std::string& Source,
                                const std::string& Destination, bool& Repeated) {
  WebDav->Depth = wdNoDepth;
  std::string Extra;
  std::string Target = Destination;
  if (Settings.SyncTimestamps == 3 && Contains(Destination, "/dav/.Trash")) {
    try {
      WebDAVGetAllProperties(Source, true);
    } catch (const std::exception& E) {
      // The source is gone already, so there is nothing left to move to the trash.
      if (Contains(E.what(), "HTTP ERROR 404")) return;
      throw;
    }
    std::string Id;
    for (int32_t I = 0; I < WebDav->Properties.Count() && Id.empty(); ++I) {
      const std::string& N = WebDav->Properties.Items(I).Name;
      // The first property whose name ends in ":id" supplies the target's name: the value "42"
      // turns the destination into ".../dav/.Trash/42".
      if (N.size() >= 3 && N.compare(N.size() - 3, 3, ":id") == 0) Id = WebDav->Properties.Items(I).Value;
    }
    Extra = "X-CM4all-MediaCenter-ShowTrash: yes";
    if (!Id.empty()) Target += "/" + Id;
  }
  try {
    WithRetries([&] {
      WebDav->Move(Source, Target, true, Extra);
      CheckStatus("MOVE " + OldPath + " to " + NewPath);
    });
  } catch (const ENxSocketError& E) {
    // RelativeDestination is set before the repeat and is never cleared here, so this branch runs
    // once per object and the recursion ends after one level.
    if ((E.Code == 400 || E.Code == 502) && !RelativeDestination) {
      RelativeDestination = true;
      Log("The server refused a full destination URL; sending server-relative ones from now on");
      RenameOnce(OldPath, NewPath, 1);
      Repeated = true;
      return;
    }
    throw;
  }
}

// Uses a single MOVE if only the name or only the folder changes, else two in a row.
void TdmCISWebDAV::RenameOnce(const std::string& OldName, const std::string& NewName, int32_t Depth) {
  const std::string Source = PathToURL(OldName, true, false);
  const std::string Destination = PathToURL(NewName, !RelativeDestination, false);
  // Without any "/" rfind gives npos, and npos + 1 is 0: the last segment is then the whole text
  // and the folder part is empty.
  auto LastSegment = [](const std::string& U) { return U.substr(U.rfind('/') + 1); };
  auto FolderPart = [](const std::string& U) { return U.substr(0, U.rfind('/') + 1); };
  const std::string SourceFolder = FolderPart(PathToURL(OldName, false, false));
  const std::string DestinationFolder = FolderPart(PathToURL(NewName, false, false));
  bool Repeated = false;
  if (LastSegment(Source) == LastSegment(Destination) || SourceFolder == DestinationFolder ||
      (NewName == "/dav/.Trash" && Settings.SyncTimestamps == 3)) {
    MoveResource(OldName, NewName, Source, Destination, Repeated);
    return;
  }
  // Name and folder change: first the name, then the folder.
  std::string Intermediate = FolderPart(Source);
  if (!Intermediate.empty() && Intermediate.back() == '/') Intermediate.pop_back();
  Intermediate += "/" + LastSegment(Destination);
  const std::string IntermediateDestination =
      RelativeDestination ? PathOfURL(Intermediate) : Intermediate;
  MoveResource(OldName, NewName, Source, IntermediateDestination, Repeated);
  if (Repeated || Depth > 1) return;
  try {
    MoveResource(OldName, NewName, Intermediate, Destination, Repeated);
  } catch (const std::exception& E) {
    // A failed move into the other folder leaves nothing renamed: the item
    // goes back to its own name before the failure passes on.
    try {
      // Failure of the way back is only logged, so that the caller gets the error of the move that
      // failed first.
      bool Again = false;
      MoveResource(NewName, OldName, Intermediate, PathToURL(OldName, !RelativeDestination, false), Again);
    } catch (const std::exception& Back) {
      Log("Could not move " + Intermediate + " back to " + OldName + ": " + Back.what());
    }
    throw;
  }
}

// Renames or moves and then brings the cached folder knowledge into line with the new place.
void TdmCISWebDAV::RenameFile(const std::string& OldName, const std::string& NewName) {
  if (NewName.empty()) throw ENxFTPError("Length(TheToFileName)=0");
  RaiseTimeout();
  WebDav->Depth = wdNoDepth;
  Guarded([&] { RenameOnce(OldName, NewName, 0); });
  // A moved folder's known children are no longer known there.
  TWebDavKnowledge& K = Knowledge();
  std::lock_guard<std::mutex> Guard(K.Lock);
  const std::string Old = MakeAbsolutePath(OldName);
  for (auto It = K.KnownFolders.begin(); It != K.KnownFolders.end();)
    It = (*It == Old || It->rfind(Old + "/", 0) == 0) ? K.KnownFolders.erase(It) : std::next(It);
  // The moved folder's listings no longer hold there; the new name may be
  // a folder its parent's listing does not show.
  ForgetListings(K, Old);
  const std::string New = FolderKey(MakeAbsolutePath(NewName));
  // What was listed under the new path before the move describes a folder that may have been
  // replaced.
  ForgetListings(K, New);
  const size_t Slash = New.rfind('/');
  if (Slash == std::string::npos) return;
  const auto Parent = K.ListedFolders.find(Slash == 0 ? "/" : New.substr(0, Slash));
  // Adds the name even if a file was moved: an extra name only keeps KnownMissing from claiming an
  // absence, while a lacking one could make it claim a wrong one.
  if (Parent != K.ListedFolders.end()) Parent->second.insert(Upper(New.substr(Slash + 1)));
}

// ---- Transfers ------------------------------------------------------------------

void TdmCISWebDAV::FTPGetToStream(const std::string& RemoteName, TStream& Target, bool) {
  uploadConfirmed_ = false;
  if (Owner) Owner->ListingDownloadActive = false;
  DoWorkBegin(1, 0);
  LastSendProgress = 0;
  const int64_t Start = Target.Position();
  // Known from Microsoft's WebDAV servers: asks for the stored source of a file instead of the
  // output of running it. The destructor below removes the header again, so later requests go
  // without it.
  WebDav->Transport().SetExtraHeader("Translate: f");
  struct ClearHeader {
    TNxWebDav& W;
    ~ClearHeader() { W.Transport().SetExtraHeader(""); }
  } Clear{*WebDav};
  const std::string URL = PathToURL(RemoteName, true, false);
  Guarded([&] {
    WithRetries([&] {
      // Cuts off what a failed attempt has written, so that each attempt starts from the same
      // state.
      Target.SetSize(Start);
      Target.Seek(Start, soBeginning);
      LastSendProgress = 0;
      WebDav->Transport().SetBandwidthLimit(0);
      TOffsetStream View(Target, Start);
      WebDav->Get(URL, View);
      Target.Seek(0, soEnd);
      if (WebDav->ResultCode() < 200 || WebDav->ResultCode() >= 300) {
        // The body of an error reply is no file content.
        Target.SetSize(Start);
        Target.Seek(Start, soBeginning);
        // Throws for the bad status, which hands the decision about another attempt to
        // WithRetries.
        CheckStatus("GET " + RemoteName);
      }
    });
  });
}

void TdmCISWebDAV::FTPGet(const std::string& RemoteName, const WideString& LocalName, bool Resume) {
  // The exception is kept until File has left its scope, so the file is closed before it is
  // removed and the error passes on.
  std::exception_ptr Failure;
  {
    TTnTFileStream File(LocalName, fmCreate);
    try {
      FTPGetToStream(RemoteName, File, Resume);
    } catch (...) {
      Failure = std::current_exception();
    }
  }
  if (Failure) {
    // A failed download leaves no file.
    (void)RemoveFile(WideToUtf8(LocalName));
    std::rethrow_exception(Failure);
  }
}

// Sends Source from its beginning, with the file time in a header if the setting asks for it. A
// full server is reported as ENxFTPAllocationExceeded; uploadConfirmed_ turns true only at the
// very end.
void TdmCISWebDAV::FTPPut(TStream& Source, int64_t& ModificationTime, int64_t& CreationTime,
                          const std::string& RemoteName, int64_t, int64_t, int64_t&) {
  // Reset first, so that a failed upload does not keep the confirmation of an earlier one.
  uploadConfirmed_ = false;
  RaiseTimeout();
  CheckSourceStreamReadable(Source);
  if (Owner) Owner->ListingDownloadActive = false;
  const int64_t Size = Source.Size();
  Source.Seek(0, soBeginning);
  DoWorkBegin(0, 0);
  LastSendProgress = 0;
  const std::string URL = PathToURL(RemoteName, true, false);
  // Recognises a full server by its text, as in "Insufficient Storage", for cases in which no
  // status code tells it.
  auto Full = [](const std::exception& E) { return Contains(Upper(E.what()), "INSUFFICIENT STOR"); };
  Guarded([&] {
    for (int32_t N = 0;; ++N) {
      std::string Header;
      if (Settings.SyncTimestamps == 2 && ModificationTime != 0) {
        Header = std::string(StorageServiceHost ? "lastmodifieddate: " : "Last-Modified: ") +
                 WebDavDateText(FileTimeToDateTimeRaw(ModificationTime));
        // SetTimestamp then reports success without a request of its own.
        TimeHeadersSent = true;
      } else if (Settings.SyncTimestamps == 4 && ModificationTime != 0) {
        // Both times are sent; if the creation time is 0, the modification time stands in for it.
        Header = "X-Websafe-Created: " +
                 WebDavDateText(FileTimeToDateTimeRaw(CreationTime != 0 ? CreationTime : ModificationTime)) +
                 "\r\nX-Websafe-Modified: " + WebDavDateText(FileTimeToDateTimeRaw(ModificationTime));
        TimeHeadersSent = true;
      }
      WebDav->Transport().SetExtraHeader(Header);
      try {
        // A failed attempt has read part of the source, so each one starts from the first byte
        // again.
        Source.Seek(0, soBeginning);
        LastSendProgress = 0;
        WebDav->Transport().SetBandwidthLimit(0);
        WebDav->Put(URL, Source);
        // Taken off after success and failure alike, or the next request would carry this file's
        // times.
        WebDav->Transport().SetExtraHeader("");
        CheckStatus("PUT " + RemoteName);
        break;
      } catch (const ENxSocketError& E) {
        WebDav->Transport().SetExtraHeader("");
        if (Full(E)) throw ENxFTPAllocationExceeded(txtWebSpaceIsFull() + " (" + E.what() + ")");
        if (!RetryAfterError(E, N)) throw;
      } catch (const ENxFTPAllocationExceeded&) {
        WebDav->Transport().SetExtraHeader("");
        throw;
      } catch (const std::exception& E) {
        WebDav->Transport().SetExtraHeader("");
        if (Full(E)) throw ENxFTPAllocationExceeded(txtWebSpaceIsFull());
        throw;
      }
    }
  });
  // From 1 MiB on, the last progress report has to reach the file size: 4990000 reported of
  // 5000000 counts as not accepted. Smaller files are exempt, since Progress does not report
  // counts below 8192.
  if (Size > LastSendProgress && Size >= 1048576) {
    Log("File might be incomplete, LastSendProgress=" + std::to_string(LastSendProgress) + ", but file size is " +
        std::to_string(Size));
    throw ENxFTPAllocationExceeded(WideToUtf8(txtFileNotAcceptedPossiblyTooBig()));
  }
  // The request carried Content-Length: Size, so a 2xx reply (CheckStatus
  // let nothing else through) is the server's word that it holds Size bytes.
  uploadConfirmed_ = WebDav->ResultCode() >= 200 && WebDav->ResultCode() < 300;
}

void TdmCISWebDAV::FTPPutFromFile(const WideString& LocalName, int64_t& ModificationTime, int64_t& CreationTime,
                                  const std::string& RemoteName, int64_t SourceSize, int64_t ResumeOffset,
                                  int64_t& ServerTime) {
  RaiseTimeout();
  if (Owner) Owner->ListingDownloadActive = false;
  DoWorkBegin(0, 0);
  // The stream closes itself on return and when FTPPut throws.
  TTnTFileStream File(LocalName, fmOpenRead);
  FTPPut(File, ModificationTime, CreationTime, RemoteName, SourceSize, ResumeOffset, ServerTime);
}

// ---- Times ----------------------------------------------------------------------

TCanSetTimestamp TdmCISWebDAV::CanSetTimestamp() {
  TWebDavKnowledge& K = Knowledge();
  std::lock_guard<std::mutex> Guard(K.Lock);
  return ((Settings.SyncTimestamps > 0 || K.HasWin32Time) && !TimestampFailed) ? cstDefinitely : cstNot;
}

// Writes the time as a property, unless the upload's header already carried it. Failures are
// logged and returned as false rather than thrown, so a copied file is not lost over its time.
bool TdmCISWebDAV::SetTimestamp(const std::string& Name, int64_t ModificationTime, int64_t) {
  if (TimeHeadersSent || Settings.SyncTimestamps == 2 || Settings.SyncTimestamps == 4) return true;
  if (TimestampFailed) return false;
  std::string PropertyName;
  bool Rfc = false, Win32 = false, Raw = false;
  {
    // The property's name and form are copied out under the lock, which is then released before
    // the request goes over the network.
    TWebDavKnowledge& K = Knowledge();
    std::lock_guard<std::mutex> Guard(K.Lock);
    if (Settings.SyncTimestamps == 3) {
      K.TimesInRfcForm = true;
      K.TimePropertyName = "getlastmodified xmlns=\"DAV:\"";
      Raw = true;
    } else if (Settings.SyncTimestamps == 1) {
      K.TimesInRfcForm = true;
      K.TimePropertyName = "srt_modifiedtime";
    }
    PropertyName = K.TimePropertyName;
    Rfc = K.TimesInRfcForm;
    Win32 = K.HasWin32Time;
  }
  try {
    const std::string URL = PathToURL(Name, true, false);
    const TDateTime Time = FileTimeToDateTimeRaw(ModificationTime);
    const std::string Value = Rfc ? WebDavDateText(Time) : WebDavIsoText(Time);
    WithRetries([&] {
      if (Win32) {
        // The property's own prefix is replaced by the Microsoft name space's.
        const size_t Colon = PropertyName.find(':');
        // "a:Win32LastModifiedTime" is cut down to "Win32LastModifiedTime" and sent with the
        // prefix Z, which is declared in the same request.
        WebDav->PropPatch(URL, {Colon == std::string::npos ? PropertyName : PropertyName.substr(Colon + 1)}, {Value},
                          Raw, "Z", " xmlns:D=\"DAV:\" xmlns:Z=\"urn:schemas-microsoft-com:\"");
      } else {
        WebDav->PropPatch(URL, {PropertyName}, {Value}, Raw, "", WebDav->NamespaceDeclarations());
      }
      CheckStatus("PROPPATCH " + Name);
    });
    // A multistatus whose every entry failed set nothing.
    if (WebDav->Properties.Count() == 0) {
      Log("PROPPATCH of the file time was refused for " + Name);
      TimestampFailed = true;
      return false;
    }
    return true;
  } catch (const ENxSocketError& E) {
    Log(std::string("Setting the file time failed: ") + E.what());
    // A status from the server is a refusal that would repeat for each file, so no more attempts
    // follow. A broken connection says nothing about the property and leaves the flag alone.
    if (E.Code >= 400 && E.Code < 600) TimestampFailed = true;
    return false;
  } catch (const ENxHttpError& E) {
    Log(std::string("Setting the file time failed: ") + E.what());
    TimestampFailed = true;
    return false;
  } catch (const std::exception& E) {
    Log(std::string("Setting the file time failed: ") + E.what());
    return false;
  }
}
