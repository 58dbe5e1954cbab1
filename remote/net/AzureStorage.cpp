// The blob storage client: the Shared Key signature, the life of one request
// and the reply work of each operation.
#include "remote/net/AzureStorage.h"

#include "foundation/NxMacControls_text.h"
#include "foundation/NxUtils_urltext.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/IEDIXML.h"
#include "remote/net/httpsend.h"
#include "remote/net/synacode.h"

namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes of
// 128 and above become where char is signed.
std::string Lower(std::string S) {
  for (char& C : S) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return S;
}
// A text of blanks alone returns early, so the second search is sure to find a character and the
// length cannot go wrong.
std::string Trim(const std::string& S) {
  const size_t B = S.find_first_not_of(" \t\r\n");
  if (B == std::string::npos) return {};
  return S.substr(B, S.find_last_not_of(" \t\r\n") - B + 1);
}
std::string PercentDecode(const std::string& S) { return PercentDecodeOnce(S); }
// Each byte other than A-Z a-z 0-9 - . _ ~ as "%" and two hex digits: the
// form query values are sent in.
std::string QueryEncode(const std::string& Text) { return EncodeURLPath(Text, true); }
// A key that decodes to nothing is refused like a malformed one, so no request is ever signed with
// an empty key.
std::string DecodeBase64Strict(const std::string& Text) {
  std::string Out;
  if (!DecodeBase64Text(Text, Out) || Out.empty()) throw EAzureException("Account key is not valid Base64");
  return Out;
}
bool Success(int32_t Code) { return Code >= 200 && Code <= 299; }
// The text between Open and Close in Text; "" when either is missing.
std::string Between(const std::string& Text, const std::string& Open, const std::string& Close) {
  const size_t A = Text.find(Open);
  if (A == std::string::npos) return {};
  const size_t B = Text.find(Close, A + Open.size());
  if (B == std::string::npos) return {};
  return Text.substr(A + Open.size(), B - A - Open.size());
}
// The colon is part of the compared head, so "x-ms-meta-a" does not match a line "x-ms-meta-ab:
// 1". The first matching line wins, letter case aside. A missing header and one with an empty
// value both give "".
std::string HeaderValue(const std::vector<std::string>& Lines, const std::string& Name) {
  const std::string Head = Lower(Name) + ":";
  for (const std::string& Line : Lines)
    if (Lower(Line.substr(0, Head.size())) == Head) return Trim(Line.substr(Head.size()));
  return {};
}
// The whole text must be the number: "12" gives 12, "12a" gives Default because Used stops at 2.
// std::stoll throws on an empty, non-numeric or overflowing text, and the catch turns that into
// Default too.
int64_t Int64Or(const std::string& Text, int64_t Default) {
  try {
    size_t Used = 0;
    const int64_t V = std::stoll(Text, &Used);
    return Used == Text.size() && !Text.empty() ? V : Default;
  } catch (const std::exception&) {
    return Default;
  }
}
// The UTC time of a date text of the service or of the metadata.
TDateTime ServiceTime(const std::string& Text) { return Text.empty() ? 0.0 : RfcDateTimeToUTC(Text); }

}  // namespace

// ---- Pure parts --------------------------------------------------------------

bool AzureContainerNameAllowed(const std::string& Name) {
  // These two names hold a "$", which the character check below would refuse, so they must pass
  // first.
  if (Name == "$root" || Name == "$logs") return true;
  if (Name.size() < 3 || Name.size() > 63) return false;
  for (const char C : Name)
    if (!((C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '-')) return false;
  // front and back may be read without a test because the name has at least 3 characters here.
  // "a--b" and "-ab" are both refused.
  return Name.front() != '-' && Name.back() != '-' && Name.find("--") == std::string::npos;
}

// Builds the text the signature covers: the method, eleven standard header values in fixed order,
// the x-ms- headers, then the resource without a closing line break. The service builds the same
// text from the request it receives, so one different byte gets the request refused.
std::string AzureStringToSign(const std::string& Method,
                              const std::vector<std::pair<std::string, std::string>>& Headers,
                              const std::vector<std::pair<std::string, std::string>>& MsHeaders,
                              const std::string& Resource) {
  // A header that was not given yields "", and the loop below still writes its line break. The
  // position tells the service which header a value belongs to, so no line may be left out.
  auto Standard = [&](const char* Name) -> std::string {
    for (const auto& [N, V] : Headers)
      if (Lower(N) == Name) {
        // A length of 0 is signed as an empty text.
        if (std::strcmp(Name, "content-length") == 0 && Trim(V) == "0") return {};
        return Trim(V);
      }
    return {};
  };
  std::string S = Method + "\n";
  for (const char* Name : {"content-encoding", "content-language", "content-length", "content-md5", "content-type",
                           "date", "if-modified-since", "if-match", "if-none-match", "if-unmodified-since", "range"})
    S += Standard(Name) + "\n";
  std::vector<std::pair<std::string, std::string>> Ms;
  for (const auto& [N, V] : MsHeaders) Ms.emplace_back(Lower(Trim(N)), Trim(V));
  // Sorting comes after lower-casing, since the order has to be that of the names as signed, not
  // as the caller wrote them.
  std::sort(Ms.begin(), Ms.end());
  for (const auto& [N, V] : Ms) S += N + ":" + V + "\n";
  return S + Resource;
}

// For account "acc", path "/box" and query "restype=container&comp=list" the result is "/acc/box",
// then the lines "comp:list" and "restype:container". Names and values are signed decoded, while
// the path stays encoded as it is sent.
std::string AzureCanonicalResource(const std::string& Account, const std::string& EncodedPath,
                                   const std::string& Query) {
  // With a Host of its own, the path from ResourcePath already starts with the account, so the
  // account stands here twice: "/acc/acc/box".
  std::string Out = "/" + Account + EncodedPath;
  std::vector<std::pair<std::string, std::vector<std::string>>> Params;
  size_t Start = 0;
  while (Start < Query.size()) {
    size_t End = Query.find('&', Start);
    if (End == std::string::npos) End = Query.size();
    const std::string Item = Query.substr(Start, End - Start);
    // Start moves on before the test for an empty item; otherwise "a=1&&b=2" would loop forever at
    // the second "&".
    Start = End + 1;
    if (Item.empty()) continue;
    const size_t Eq = Item.find('=');
    // Only the name is lower-cased; the value keeps its letter case. Without "=" Eq is npos, so
    // substr takes the whole item as the name.
    const std::string Name = Lower(PercentDecode(Item.substr(0, Eq)));
    const std::string Value = Eq == std::string::npos ? "" : PercentDecode(Item.substr(Eq + 1));
    // A repeated name becomes one line with its values sorted and joined: "a=2&a=1" gives "a:1,2".
    auto It = std::find_if(Params.begin(), Params.end(), [&](const auto& P) { return P.first == Name; });
    if (It == Params.end())
      Params.push_back({Name, {Value}});
    else
      It->second.push_back(Value);
  }
  std::sort(Params.begin(), Params.end());
  for (auto& [Name, Values] : Params) {
    std::sort(Values.begin(), Values.end());
    Out += "\n" + Name + ":";
    for (size_t I = 0; I < Values.size(); ++I) Out += (I ? "," : "") + Values[I];
  }
  return Out;
}

std::string AzureSignature(const std::string& KeyBase64, const std::string& StringToSign) {
  // The HMAC key is the decoded bytes, not the Base64 text the account key is kept in.
  const std::string Key = DecodeBase64Strict(KeyBase64);
  unsigned char Out[EVP_MAX_MD_SIZE];
  unsigned int Length = 0;
  if (!HMAC(EVP_sha256(), Key.data(), static_cast<int>(Key.size()),
            reinterpret_cast<const unsigned char*>(StringToSign.data()), StringToSign.size(), Out, &Length))
    throw EAzureException("HMAC failed");
  return EncodeBase64(std::string(reinterpret_cast<char*>(Out), Length));
}

// Day and month names come from fixed tables because an HTTP date needs the English ones whatever
// the locale. A When of 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
std::string AzureDateText(std::time_t When) {
  std::tm T{};
  gmtime_r(&When, &T);
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char Buffer[64];
  std::snprintf(Buffer, sizeof Buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[T.tm_wday], T.tm_mday,
                kMonths[T.tm_mon], T.tm_year + 1900, T.tm_hour, T.tm_min, T.tm_sec);
  return Buffer;
}

std::string AzureDateTimeText(TDateTime UtcTime) {
  // Days since 1899-12-30; 25569 of them lie before 1970.
  const double Seconds = (UtcTime - 25569.0) * 86400.0;
  // A time held as a fraction of days can land just below a whole second, and the cast cuts toward
  // zero. Half a millisecond, added away from zero, keeps that second: 43199.9999 becomes 43200,
  // which is 12:00:00.
  return AzureDateText(static_cast<std::time_t>(Seconds + (Seconds >= 0 ? 0.0005 : -0.0005)));
}

// Ten digits with leading zeros keep the ids equally long, as the service demands of all blocks of
// one blob. Number 7 becomes "0000000007", then "MDAwMDAwMDAwNw==".
std::string AzureBlockId(int64_t Number) {
  char Digits[32];
  std::snprintf(Digits, sizeof Digits, "%010lld", static_cast<long long>(Number));
  return EncodeBase64(Digits);
}

bool ParseAzureBlobList(const std::string& Xml, const std::string& MetadataId, std::vector<TAzureObject>& Objects,
                        std::string& NextMarker) {
  // Cleared before anything can fail, so a caller that pages by the marker never goes on with an
  // old one. Objects is only appended to, and stays as it was when false is returned.
  NextMarker.clear();
  IXMLDomDocument Doc;
  Doc.loadXML(Xml);
  IXMLDomNode* Top = nullptr;
  for (IXMLDomNode* N = Doc.Root()->firstChild(); N; N = N->nextSibling())
    if (N->baseName() == "EnumerationResults") Top = N;
  if (!Top) return false;
  // Metadata names are compared in lower case because WriteObject sends the name as configured
  // while SetObjectTime sends it lower-cased.
  const std::string MetaName = Lower(MetadataId);
  for (IXMLDomNode* N = Top->firstChild(); N; N = N->nextSibling()) {
    if (N->baseName() == "NextMarker") {
      NextMarker = N->text();
      continue;
    }
    if (N->baseName() != "Blobs") continue;
    for (IXMLDomNode* B = N->firstChild(); B; B = B->nextSibling()) {
      if (B->baseName() != "Blob" && B->baseName() != "BlobPrefix") continue;
      TAzureObject O;
      O.Kind = B->baseName();
      // Both times are collected first and chosen between after the loop, so the order of
      // Properties and Metadata in the reply does not matter.
      TDateTime ServiceModified = 0, MetaModified = 0;
      for (IXMLDomNode* F = B->firstChild(); F; F = F->nextSibling()) {
        if (F->baseName() == "Name") {
          O.Name = F->text();
        } else if (F->baseName() == "Properties") {
          for (IXMLDomNode* P = F->firstChild(); P; P = P->nextSibling()) {
            if (P->baseName() == "Content-Length")
              O.Size = Int64Or(P->text(), -1);
            else if (P->baseName() == "Last-Modified")
              ServiceModified = ServiceTime(P->text());
          }
        } else if (F->baseName() == "Metadata") {
          for (IXMLDomNode* M = F->firstChild(); M; M = M->nextSibling())
            if (Lower(M->baseName()) == MetaName) MetaModified = ServiceTime(M->text());
        }
      }
      // The metadata time is the one WriteObject or SetObjectTime stored for the file; the
      // service's own time only tells when the blob last changed. 0 stands for no time.
      O.Modified = MetaModified != 0 ? MetaModified : ServiceModified;
      if (O.Kind == "BlobPrefix") O.Size = 0;
      Objects.push_back(std::move(O));
    }
  }
  return true;
}

// ---- The client ----------------------------------------------------------------

struct TAzureStorage::TCall {
  std::string Method;
  std::string Container;  // "" for the account
  std::string Blob;       // encoded; may be ""
  std::string Query;      // without "?", values encoded
  // Without x-ms-date and x-ms-version, which Perform adds to its own copy just before signing.
  std::vector<std::pair<std::string, std::string>> MsHeaders;
  std::string ContentType;
  // Not owned. Perform rewinds it and announces its full Size, so the position the caller left it
  // at does not count.
  TStream* Body = nullptr;
  TStream* Target = nullptr;  // the caller's stream; nullptr: own document
  bool Content = false;       // Target receives a blob's content: no reply limit
  // The reply text when Target is null. Fail looks here for the service's message, so ReadObject,
  // which has a Target, fills it by hand on failure.
  std::string OwnBody;
  // Stays 0 when no usable reply came; Status then holds the reason.
  int32_t Code = 0;
  int32_t SocketError = 0;  // the socket layer's error when no reply came
  std::string Status;
};

TAzureStorage::TAzureStorage() = default;
TAzureStorage::~TAzureStorage() = default;

// The flag is set before the lock is taken, so Perform sees it as soon as the stopped transfer
// returns. The lock keeps Perform from freeing the client while StopTransfer runs on it. With no
// request under way only the flag is left, which the wait in CopyObject reads.
void TAzureStorage::Abort() {
  aborted_ = true;
  std::lock_guard<std::mutex> Lock(httpLock_);
  if (HTTP) HTTP->StopTransfer();
}

std::string TAzureStorage::EndpointHost() const { return Host.empty() ? AccountName + ".blob.core.windows.net" : Host; }

// For account "acc", container "box" and blob "a.txt" this gives "/box/a.txt" on the default host,
// which names the account itself, and "/acc/box/a.txt" when Host is set. Perform signs and sends
// this same text.
std::string TAzureStorage::ResourcePath(const std::string& Container, const std::string& Blob) const {
  std::string Path = Host.empty() ? "" : "/" + AccountName;
  if (!Container.empty()) Path += "/" + Container;
  if (!Blob.empty()) {
    // The name comes encoded; what would end the path or is no URL
    // character is escaped here too.
    static const char* const kDigits = "0123456789ABCDEF";
    Path += "/";
    for (const char Ch : Blob) {
      // Unsigned, so that a byte of 128 or more gives valid indexes into kDigits. A space (32)
      // becomes "%20"; "%" itself passes unchanged, since escaping it would encode the name twice.
      const unsigned char U = static_cast<unsigned char>(Ch);
      if (U == '?' || U <= 32 || U >= 127 || U == '#' || U == '\\') {
        Path += '%';
        Path += kDigits[U >> 4];
        Path += kDigits[U & 15];
      } else {
        Path += Ch;
      }
    }
  }
  return Path.empty() ? "/" : Path;
}

void TAzureStorage::CheckContainerName(const std::string& Name) const {
  if (!AzureContainerNameAllowed(Name)) throw EAzureException("Invalid container name: " + Name);
}

// Runs one signed request and returns the HTTP code, or 0 when no usable reply came. A refusal
// does not raise here: callers test the code and hand the call to Fail, or treat 404 as an answer.
// A bad account key does raise, from AzureSignature, before anything is sent.
int32_t TAzureStorage::Perform(TCall& C) {
  aborted_ = false;
  // The client stays local until it is set up, so Abort cannot meet it half-configured. H remains
  // valid after the move into HTTP, because only the pointer moves.
  auto Made = std::make_unique<THTTPSend>();
  THTTPSend& H = *Made;
  H.ResetState(false, false);
  H.ProxyHost = ProxyHost;
  if (!ProxyPort.empty()) H.ProxyPort = ProxyPort;
  H.ProxyUser = ProxyUser;
  H.ProxyPass = ProxyPassword;
  if (Timeout > 0) H.Timeout = Timeout;
  H.MimeType = C.ContentType;
  H.UserAgent.clear();
  H.Protocol = "1.1";
  H.KeepAlive = false;
  // Replies kept in memory may take up to 64 MiB; a blob's content, which goes to the caller's
  // stream, has no limit.
  if (!C.Target) H.MaxBodySize = 64LL << 20;
  if (C.Content) H.MaxBodySize = -1;
  int64_t Done = 0;
  const bool Upload = C.Body != nullptr;
  H.Sock().OnStatus = [&](TBlockSocket*, THookSocketReason Reason, const std::string& Value) {
    // Uploads count written bytes only, and downloads count read bytes only when there is a
    // Target, so listings and other short calls report no progress.
    if ((Reason == HR_WriteCount && Upload) || (Reason == HR_ReadCount && !Upload && C.Target)) {
      Done += std::max<int64_t>(Int64Or(Value, 0), 0);
      if (OnProgress) OnProgress(Done);
    }
  };
  H.Sock().SSL().VerifyCert = true;
  TMemoryStream Own;
  H.RcvDocument = C.Target ? C.Target : &Own;
  H.SendDocument = C.Body;
  if (C.Body) C.Body->Seek(0, soBeginning);

  const std::string UrlHost = EndpointHost();
  const std::string Path = ResourcePath(C.Container, C.Blob);
  const std::time_t Now = Clock ? Clock() : std::time(nullptr);
  std::vector<std::pair<std::string, std::string>> Ms = C.MsHeaders;
  Ms.emplace_back("x-ms-date", AzureDateText(Now));
  Ms.emplace_back("x-ms-version", Version);
  std::vector<std::pair<std::string, std::string>> Standard;
  // The signature must cover the type and length lines exactly when they are sent. A PUT without a
  // body is listed with length 0, which AzureStringToSign then signs as an empty text.
  const bool LengthLine = C.Body || C.Method == "PUT" || C.Method == "POST";
  if (LengthLine) {
    if (!C.ContentType.empty()) Standard.emplace_back("Content-Type", C.ContentType);
    Standard.emplace_back("Content-Length", std::to_string(C.Body ? C.Body->Size() : 0));
  }
  const std::string ToSign =
      AzureStringToSign(C.Method, Standard, Ms, AzureCanonicalResource(AccountName, Path, C.Query));
  // The headers sent come from the same list that was signed; an x-ms- header added after this
  // point would make the signature wrong.
  for (const auto& [Name, Value] : Ms) H.Headers().Add(Name + ": " + Value);
  H.Headers().Add("Authorization: SharedKey " + AccountName + ":" + AzureSignature(AccountKey, ToSign));
  const std::string URL = (UseSSL ? "https://" : "http://") + UrlHost + Path + (C.Query.empty() ? "" : "?" + C.Query);
  {
    std::lock_guard<std::mutex> Lock(httpLock_);
    HTTP = std::move(Made);
  }
  // Frees the client on every way out, under the lock Abort takes. Declared after Done and Own, it
  // is destroyed before them, so the client is gone before the counter and stream it refers to.
  struct TRelease {
    TAzureStorage* Self;
    ~TRelease() {
      std::lock_guard<std::mutex> Lock(Self->httpLock_);
      Self->HTTP.reset();
    }
  } Release{this};
  const bool Ok = H.HttpRequest(C.Method, URL, nullptr);
  // Replaced by each request, so the headers of a reply must be read before the next Perform.
  LastReplyHeaders.clear();
  for (int32_t I = 0; I < H.Headers().Count(); ++I) LastReplyHeaders.push_back(H.Headers().Strings(I));
  if (!C.Target) C.OwnBody = Own.DataString();
  C.Code = Ok ? H.ResultCode : 0;
  C.SocketError = H.Sock().LastError();
  // A reply can carry a status although the request counts as failed. Without a socket error a
  // code of 300 or more is kept, so a 403 reaches Fail as 403; a broken 200 stays 0 and is not
  // taken for success.
  if (!Ok && H.Sock().LastError() == 0 && H.ResultCode >= 300) C.Code = H.ResultCode;
  C.Status = std::to_string(C.Code) + " " + H.ResultString;
  if (C.Code == 0) {
    C.Status = H.Sock().LastError() != 0 ? H.ResultString : "COMMUNICATION PROBLEM";
    if (aborted_) C.Status = "Aborted";
  }
  return C.Code;
}

// Never returns: it raises EAzureException with the status, the service's message if there is one,
// the code and the failure kind. A HEAD reply has no body, so after HeadObject only the status is
// left to tell.
void TAzureStorage::Fail(const TCall& C) {
  // The service's own words: the first line of its <Message> (the rest is
  // a request id and a time).
  std::string Message = Between(C.OwnBody, "<Message>", "</Message>");
  const size_t Line = Message.find_first_of("\r\n");
  if (Line != std::string::npos) Message.erase(Line);
  std::string Text = Trim(C.Status);
  if (!Message.empty()) Text += ": " + Message;
  // The service's error code tells a refused key from a refused request.
  TFailureKind Kind = C.Code > 0 ? HttpStatusKind(C.Code) : SocketFailureKind(C.SocketError);
  if (Between(C.OwnBody, "<Code>", "</Code>") == "AuthenticationFailed") Kind = TFailureKind::fkRefusedLogin;
  throw EAzureException(Text, C.Code, Kind);
}

void TAzureStorage::ListContainers(std::vector<std::string>& Names) {
  Names.clear();
  std::string Marker;
  // The page limit ends the loop even if the service keeps sending a marker.
  for (int32_t Page = 0; Page < 10000; ++Page) {
    TCall C;
    C.Method = "GET";
    C.Query = "comp=list" + (Marker.empty() ? "" : "&marker=" + QueryEncode(Marker));
    if (!Success(Perform(C))) Fail(C);
    IXMLDomDocument Doc;
    Doc.loadXML(C.OwnBody);
    IXMLDomNode* Top = nullptr;
    for (IXMLDomNode* N = Doc.Root()->firstChild(); N; N = N->nextSibling())
      if (N->baseName() == "EnumerationResults") Top = N;
    if (!Top) throw EAzureException("Container listing is not readable", C.Code);
    // Cleared before the page is read, so a page without NextMarker ends the listing instead of
    // asking for the same page again.
    Marker.clear();
    for (IXMLDomNode* N = Top->firstChild(); N; N = N->nextSibling()) {
      if (N->baseName() == "NextMarker") Marker = N->text();
      if (N->baseName() != "Containers") continue;
      for (IXMLDomNode* K = N->firstChild(); K; K = K->nextSibling())
        for (IXMLDomNode* F = K->firstChild(); F; F = F->nextSibling())
          if (F->baseName() == "Name") Names.push_back(F->text());
    }
    if (Marker.empty()) return;
  }
}

void TAzureStorage::CreateContainer(const std::string& Name) {
  CheckContainerName(Name);
  TCall C;
  C.Method = "PUT";
  C.Container = Name;
  // Tells the service that the path means a container; the same query part marks the blob listing
  // in ListObjects.
  C.Query = "restype=container";
  if (!Success(Perform(C))) Fail(C);
}

// Fetches one page and appends it to Objects. More pages remain while NextMarker is not empty; the
// caller passes it back as Marker.
void TAzureStorage::ListObjects(const std::string& Container, std::vector<TAzureObject>& Objects, bool Flat,
                                bool Single, const std::string& Prefix, const std::string& Marker) {
  TCall C;
  C.Method = "GET";
  C.Container = Container;
  C.Query = "restype=container&comp=list&include=metadata";
  // The prefix comes encoded, so it is decoded before encoding: "a%20b" goes out as "a%20b" and
  // not as "a%2520b".
  if (!Prefix.empty()) C.Query += "&prefix=" + QueryEncode(PercentDecode(Prefix));
  if (!Marker.empty()) C.Query += "&marker=" + QueryEncode(Marker);
  // With "/" as delimiter the service folds deeper names into BlobPrefix entries, which serve as
  // folders; without it each blob below the prefix is listed.
  if (!Flat) C.Query += "&delimiter=%2F";
  if (!Success(Perform(C))) Fail(C);
  // Parsed into a list of its own, so an unreadable reply adds nothing to Objects.
  std::vector<TAzureObject> Page;
  if (!ParseAzureBlobList(C.OwnBody, LastModifiedMetadataID, Page, NextMarker))
    throw EAzureException("Blob listing is not readable", C.Code);
  // The service matches by prefix, so asking for "a.txt" also finds "a.txt.bak"; Single keeps only
  // the blob with exactly that name. Listings are sorted by name, which puts it on the first page,
  // so the marker is dropped below.
  const std::string Wanted = PercentDecode(Prefix);
  for (TAzureObject& O : Page)
    if (!Single || (O.Name == Wanted && O.Kind == "Blob")) Objects.push_back(std::move(O));
  if (Single) NextMarker.clear();
}

void TAzureStorage::ReadObject(const std::string& Container, const std::string& Blob, TStream& Target) {
  TCall C;
  C.Method = "GET";
  C.Container = Container;
  C.Blob = Blob;
  C.Target = &Target;
  C.Content = true;
  // The stream may already hold data, such as an earlier part, so a failure must cut back to this
  // point and not to 0.
  const int64_t Start = Target.Position();
  if (!Success(Perform(C))) {
    // The caller's stream holds the error document, not content.
    Target.Seek(Start, soBeginning);
    // Up to 64 KiB of the error document are read back for Fail, and must be read before SetSize
    // removes them. The max with 0 guards the size against a stream that ends before Start.
    std::vector<char> Rest(static_cast<size_t>(std::max<int64_t>(0, std::min<int64_t>(Target.Size() - Start, 65536))));
    if (!Rest.empty()) Target.Read(Rest.data(), static_cast<int64_t>(Rest.size()));
    C.OwnBody.assign(Rest.begin(), Rest.end());
    Target.SetSize(Start);
    Target.Seek(Start, soBeginning);
    Fail(C);
  }
}

// PutQueryParams decides what is written: a whole blob when empty, one block with "comp=block", or
// the list that joins the blocks with "comp=blocklist".
void TAzureStorage::WriteObject(const std::string& Container, const std::string& Blob, const TDateTime* Modified,
                                TStream& Source) {
  TCall C;
  C.Method = "PUT";
  C.Container = Container;
  C.Blob = Blob;
  C.Body = &Source;
  for (const std::string& P : PutQueryParams) {
    // Only the first "=" splits, and the value is encoded here: "blockid=Nw==" becomes
    // "blockid=Nw%3D%3D". Values must therefore be given unencoded.
    const size_t Eq = P.find('=');
    C.Query += (C.Query.empty() ? "" : "&") + P.substr(0, Eq);
    if (Eq != std::string::npos) C.Query += "=" + QueryEncode(P.substr(Eq + 1));
  }
  // "comp=blocklist" also contains "comp=block", so it has to be recognised first.
  const bool BlockList = C.Query.find("comp=blocklist") != std::string::npos;
  const bool Block = !BlockList && C.Query.find("comp=block") != std::string::npos;
  // Cache and time settings belong to the finished blob, so they go with a whole blob or with the
  // block list, not with a single block.
  if (!Block) {
    if (!BlockList) C.MsHeaders.emplace_back("x-ms-blob-type", "BlockBlob");
    if (CacheControl > 0)
      C.MsHeaders.emplace_back("x-ms-blob-cache-control", "public, max-age=" + std::to_string(CacheControl));
    if (Modified) C.MsHeaders.emplace_back("x-ms-meta-" + LastModifiedMetadataID, AzureDateTimeText(*Modified));
  }
  C.ContentType = BlockList ? "text/plain; charset=UTF-8" : "application/octet-stream";
  if (!Success(Perform(C))) Fail(C);
}

// Only 404 means "not there"; other failures raise, so a refused login is not mistaken for a
// missing blob. The reply's headers stay in LastReplyHeaders, where ObjectProperties and
// SetObjectTime read them.
bool TAzureStorage::HeadObject(const std::string& Container, const std::string& Blob) {
  TCall C;
  C.Method = "HEAD";
  C.Container = Container;
  C.Blob = Blob;
  const int32_t Code = Perform(C);
  if (Code == 404) return false;
  if (!Success(Code)) Fail(C);
  return true;
}

bool TAzureStorage::ObjectProperties(const std::string& Container, const std::string& Blob, int64_t& Size,
                                     TDateTime& Modified) {
  // Set before the request, so a missing blob leaves -1 and 0. A Size of -1 with a result of true
  // means the length header was absent or not a number.
  Size = -1;
  Modified = 0;
  if (!HeadObject(Container, Blob)) return false;
  Size = Int64Or(HeaderValue(LastReplyHeaders, "Content-Length"), -1);
  Modified = ServiceTime(HeaderValue(LastReplyHeaders, "x-ms-meta-" + LastModifiedMetadataID));
  // Blobs stored without the time metadata fall back to the service's own time.
  if (Modified == 0) Modified = ServiceTime(HeaderValue(LastReplyHeaders, "Last-Modified"));
  return true;
}

bool TAzureStorage::SetObjectTime(const std::string& Container, const std::string& Blob, TDateTime Modified) {
  if (!HeadObject(Container, Blob)) return false;
  // Set Blob Metadata replaces all items: the others go back as they were.
  const std::string Own = "x-ms-meta-" + Lower(LastModifiedMetadataID);
  TCall C;
  C.Method = "PUT";
  C.Container = Container;
  C.Blob = Blob;
  C.Query = "comp=metadata";
  // The headers of the HEAD reply are copied out here because the Perform below replaces them.
  for (const std::string& Line : LastReplyHeaders) {
    // Splitting at the first colon keeps a value such as "Thu, 01 Jan 1970 00:00:00 GMT" whole.
    const size_t Colon = Line.find(':');
    if (Colon == std::string::npos) continue;
    const std::string Name = Lower(Trim(Line.substr(0, Colon)));
    // The old time item is left out, as it would otherwise be sent a second time next to the new
    // one.
    if (Name.rfind("x-ms-meta-", 0) != 0 || Name == Own) continue;
    C.MsHeaders.emplace_back(Name, Trim(Line.substr(Colon + 1)));
  }
  C.MsHeaders.emplace_back(Own, AzureDateTimeText(Modified));
  const int32_t SetCode = Perform(C);
  // The blob can vanish between the two requests; that counts as missing, just as in the first
  // one.
  if (SetCode == 404) return false;
  if (!Success(SetCode)) Fail(C);
  return true;
}

void TAzureStorage::DeleteObject(const std::string& Container, const std::string& Blob) {
  TCall C;
  C.Method = "DELETE";
  C.Container = Container;
  C.Blob = Blob;
  // Unlike in HeadObject, a 404 raises here, so a caller that does not mind a missing blob has to
  // catch it.
  if (!Success(Perform(C))) Fail(C);
}

bool TAzureStorage::CopyObject(const std::string& SourceContainer, const std::string& SourceBlob,
                               const std::string& DestContainer, const std::string& DestBlob) {
  TCall C;
  C.Method = "PUT";
  C.Container = DestContainer;
  C.Blob = DestBlob;
  // The source goes as a full URL on the same endpoint, in a header that is signed with the
  // others. The service copies by itself; no content passes through this client.
  C.MsHeaders.emplace_back("x-ms-copy-source", (UseSSL ? "https://" : "http://") + EndpointHost() +
                                                   ResourcePath(SourceContainer, SourceBlob));
  if (!Success(Perform(C))) Fail(C);
  std::string State = Lower(HeaderValue(LastReplyHeaders, "x-ms-copy-status"));
  // A copy the service runs on its own is waited for (up to 10 minutes).
  for (int32_t Poll = 0; State == "pending" && Poll < 6000; ++Poll) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Tested after the pause and before the next Perform, which resets the flag at its start.
    if (aborted_) throw EAzureException("Aborted");
    TCall H;
    H.Method = "HEAD";
    H.Container = DestContainer;
    H.Blob = DestBlob;
    if (!Success(Perform(H))) Fail(H);
    State = Lower(HeaderValue(LastReplyHeaders, "x-ms-copy-status"));
  }
  // "pending" at this point means that all 6000 polls were used up. The pauses alone take 600
  // seconds; the time of the HEAD requests comes on top.
  if (State == "failed" || State == "aborted" || State == "pending")
    throw EAzureException("Copy failed: " + State, C.Code);
  return true;
}
