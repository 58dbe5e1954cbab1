// The S3 REST client: addressing, the two signature versions, the life of
// one request and the reply work of each operation.
#include "remote/net/S3Storage.h"

#include "foundation/NxUtils_urltext.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "foundation/NxMD5.h"
#include "remote/net/httpsend.h"
#include "remote/net/synacode.h"

namespace {

// Signs and sends S3 REST requests and turns each reply into a result or an EAmazonS3Exception. An
// operation fills a TCall; Perform addresses it, signs it and runs it through a THTTPSend made for
// that call; the operation then judges the returned code and goes to Fail when it is not 2xx. The
// signing functions keep no state and work only on their arguments. Perform shares the running
// HTTP object with Abort, IsBusy and SetTimeout under httpLock_, and leaves the reply head in
// LastReplyHeaders for the ETag and size lookups. A multipart upload depends on call order: its
// start stores UploadId, which the part and completion calls put in their URL.
std::string Lower(std::string S) {
  for (char& C : S) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return S;
}
std::string Upper(std::string S) {
  for (char& C : S) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return S;
}
// Both sides are upper-cased, so Head may be given in either case; a Text shorter than Head never
// matches.
bool StartsWithNoCase(const std::string& Text, const std::string& Head) {
  return Text.size() >= Head.size() && Upper(Text.substr(0, Head.size())) == Upper(Head);
}
std::string Trim(const std::string& S) {
  const size_t B = S.find_first_not_of(" \t\r\n");
  // A text of blanks only has no first character to keep; without this exit the arithmetic below
  // would run on npos.
  if (B == std::string::npos) return {};
  return S.substr(B, S.find_last_not_of(" \t\r\n") - B + 1);
}
// Two lower-case digits per byte, high half first: 0x0A gives "0a". The signatures and the ETag
// comparison rely on the lower case.
std::string Hex(const unsigned char* Data, size_t Size) {
  static const char* const kDigits = "0123456789abcdef";
  std::string Out;
  for (size_t I = 0; I < Size; ++I) {
    Out += kDigits[Data[I] >> 4];
    Out += kDigits[Data[I] & 15];
  }
  return Out;
}
// Answers the raw digest bytes, not hex, because S3SignatureV4 feeds each result in as the next
// key. The text may hold zero bytes, so its size must travel with it.
std::string Hmac(const EVP_MD* Md, const std::string& Key, const std::string& Data) {
  unsigned char Out[EVP_MAX_MD_SIZE];
  unsigned int Length = 0;
  if (!HMAC(Md, Key.data(), static_cast<int>(Key.size()), reinterpret_cast<const unsigned char*>(Data.data()),
            Data.size(), Out, &Length))
    throw EAmazonS3Exception("HMAC failed");
  return std::string(reinterpret_cast<char*>(Out), Length);
}
// The text between Open and Close in Text; Found false when either is missing.
std::string Between(const std::string& Text, const std::string& Open, const std::string& Close, bool& Found) {
  const size_t A = Text.find(Open);
  Found = false;
  if (A == std::string::npos) return {};
  // The search for Close starts behind Open, so an earlier stray Close is ignored. Only the first
  // pair counts, and Found tells an empty element from a missing one.
  const size_t B = Text.find(Close, A + Open.size());
  if (B == std::string::npos) return {};
  Found = true;
  return Text.substr(A + Open.size(), B - A - Open.size());
}
// Hex SHA-256 of the whole stream from its start; the position goes back to
// the start.
std::string Sha256OfStream(TStream& S) {
  EVP_MD_CTX* Ctx = EVP_MD_CTX_new();
  if (!Ctx) throw EAmazonS3Exception("SHA-256 failed");
  EVP_DigestInit_ex(Ctx, EVP_sha256(), nullptr);
  S.Seek(0, soBeginning);
  // Reads in pieces of 65536 bytes, so a large upload is hashed without being held in memory.
  std::vector<char> Buffer(1 << 16);
  for (;;) {
    const int64_t Got = S.Read(Buffer.data(), static_cast<int64_t>(Buffer.size()));
    if (Got <= 0) break;
    EVP_DigestUpdate(Ctx, Buffer.data(), static_cast<size_t>(Got));
  }
  unsigned char Out[EVP_MAX_MD_SIZE];
  unsigned int Length = 0;
  EVP_DigestFinal_ex(Ctx, Out, &Length);
  EVP_MD_CTX_free(Ctx);
  // The same stream is sent as the request body afterwards, so it must not stay at its end.
  S.Seek(0, soBeginning);
  return Hex(Out, Length);
}
// Only the part behind the last "/" is searched for a dot, so "v1.2/readme" has no extension and
// gets the fallback type, while "pics/A.JPG" is looked up as "jpg".
std::string MimeTypeOfKey(const std::string& Key) {
  const size_t Slash = Key.rfind('/');
  const std::string Name = Slash == std::string::npos ? Key : Key.substr(Slash + 1);
  const size_t Dot = Name.rfind('.');
  const std::string Ext = Dot == std::string::npos ? "" : Lower(Name.substr(Dot + 1));
  static const std::pair<const char*, const char*> kTypes[] = {
      {"txt", "text/plain"},         {"htm", "text/html"},        {"html", "text/html"},
      {"css", "text/css"},           {"xml", "text/xml"},         {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},        {"png", "image/png"},        {"gif", "image/gif"},
      {"pdf", "application/pdf"},    {"zip", "application/zip"},  {"js", "application/x-javascript"},
      {"mp3", "audio/mpeg"},         {"mp4", "video/mp4"},        {"json", "application/json"}};
  for (const auto& T : kTypes)
    if (Ext == T.first) return T.second;
  return "binary/octet-stream";
}

}  // namespace

// One shared, changeable object, built on first use. A client copies DefaultS3Host when it is
// constructed, but Perform compares against the current value, so a later change makes existing
// clients stop matching the service endpoint and use path-style addresses.
TS3Hosts& S3Hosts() {
  static TS3Hosts Hosts;
  return Hosts;
}

// ---- Signing ----------------------------------------------------------------

std::string S3Encode(const std::string& Text, bool EncodeSlash) { return EncodeURLPath(Text, EncodeSlash); }

std::string S3SignatureV2(const std::string& Secret, const std::string& StringToSign) {
  return EncodeBase64(Hmac(EVP_sha1(), Secret, StringToSign));
}

// The headers are written in the order given, not sorted, while Version 2 expects them by
// ascending name; callers must add them that way, as PutObject does with x-amz-acl before
// x-amz-storage-class. The doubled line break after the method is the empty Content-MD5 line.
std::string S3StringToSignV2(const std::string& Method, const std::string& ContentType, const std::string& Date,
                             const std::vector<std::pair<std::string, std::string>>& AmzHeaders,
                             const std::string& Resource) {
  std::string S = Method + "\n\n" + ContentType + "\n" + Date + "\n";
  for (const auto& [Name, Value] : AmzHeaders) S += Lower(Name) + ":" + Trim(Value) + "\n";
  return S + Resource;
}

std::string Sha256Hex(const std::string& Data) {
  unsigned char Out[EVP_MAX_MD_SIZE];
  unsigned int Length = 0;
  if (!EVP_Digest(Data.data(), Data.size(), Out, &Length, EVP_sha256(), nullptr))
    throw EAmazonS3Exception("SHA-256 failed");
  return Hex(Out, Length);
}

namespace {
// S3CanonicalRequestV4 and S3SignedHeadersV4 both take their headers from here, so the header
// block and the list of names cannot differ in order.
std::vector<std::pair<std::string, std::string>> SortedHeaders(const TS3V4Request& R) {
  std::vector<std::pair<std::string, std::string>> H;
  for (const auto& [Name, Value] : R.Headers) H.emplace_back(Lower(Name), Trim(Value));
  std::sort(H.begin(), H.end());
  return H;
}
// Version 4 signs the parameters sorted by name, whatever order the URL has, and writes "=" even
// without a value. "prefix=a&delimiter=%2F" becomes "delimiter=%2F&prefix=a", and "uploads"
// becomes "uploads=". Names and values are not encoded here, so they must arrive encoded.
std::string CanonicalQuery(const std::string& Query) {
  std::vector<std::pair<std::string, std::string>> Pairs;
  size_t Start = 0;
  while (Start <= Query.size() && !Query.empty()) {
    size_t End = Query.find('&', Start);
    if (End == std::string::npos) End = Query.size();
    const std::string Item = Query.substr(Start, End - Start);
    // Empty items, as from "a=1&&b=2" or a trailing "&", add no pair.
    if (!Item.empty()) {
      const size_t Eq = Item.find('=');
      Pairs.emplace_back(Item.substr(0, Eq), Eq == std::string::npos ? "" : Item.substr(Eq + 1));
    }
    Start = End + 1;
    if (End == Query.size()) break;
  }
  std::sort(Pairs.begin(), Pairs.end());
  std::string Out;
  for (const auto& [Name, Value] : Pairs) Out += (Out.empty() ? "" : "&") + Name + "=" + Value;
  return Out;
}
// The first eight characters of AmzDate are the day: "20100105T090405Z" with region us-east-1
// gives "20100105/us-east-1/s3/aws4_request". An AmzDate shorter than that gives a wrong scope.
std::string Scope(const TS3V4Request& R) { return R.AmzDate.substr(0, 8) + "/" + R.Region + "/s3/aws4_request"; }
}  // namespace

std::string S3SignedHeadersV4(const TS3V4Request& R) {
  std::string Out;
  for (const auto& H : SortedHeaders(R)) Out += (Out.empty() ? "" : ";") + H.first;
  return Out;
}

// Each header line ends with its own line break, so the extra one after Headers makes the blank
// line that must stand between the headers and the list of their names.
std::string S3CanonicalRequestV4(const TS3V4Request& R) {
  std::string Headers;
  for (const auto& [Name, Value] : SortedHeaders(R)) Headers += Name + ":" + Value + "\n";
  return R.Method + "\n" + R.CanonicalURI + "\n" + CanonicalQuery(R.Query) + "\n" + Headers + "\n" +
         S3SignedHeadersV4(R) + "\n" + R.PayloadHash;
}

// The canonical request enters only as its hash, so a single differing byte in it, even a space,
// changes the signature.
std::string S3StringToSignV4(const TS3V4Request& R) {
  return "AWS4-HMAC-SHA256\n" + R.AmzDate + "\n" + Scope(R) + "\n" + Sha256Hex(S3CanonicalRequestV4(R));
}

// The key is derived in four steps, day, region, service and a fixed ending, each HMAC keyed with
// the raw result of the one before. These are the same parts, in the same order, that Scope writes
// out; if the two differ, the server derives another key and refuses the request.
std::string S3SignatureV4(const std::string& Secret, const TS3V4Request& R) {
  std::string Key = Hmac(EVP_sha256(), "AWS4" + Secret, R.AmzDate.substr(0, 8));
  Key = Hmac(EVP_sha256(), Key, R.Region);
  Key = Hmac(EVP_sha256(), Key, "s3");
  Key = Hmac(EVP_sha256(), Key, "aws4_request");
  const std::string Sig = Hmac(EVP_sha256(), Key, S3StringToSignV4(R));
  return Hex(reinterpret_cast<const unsigned char*>(Sig.data()), Sig.size());
}

std::string S3AuthorizationV4(const std::string& AccessKey, const std::string& Secret, const TS3V4Request& R) {
  return "AWS4-HMAC-SHA256 Credential=" + AccessKey + "/" + Scope(R) + ", SignedHeaders=" + S3SignedHeadersV4(R) +
         ", Signature=" + S3SignatureV4(Secret, R);
}

// Works on the host without port and in lower case. "bucket.s3.us-east-2.amazonaws.com" loses its
// tail, the scan passes "bucket", finds "s3." at offset 7 and answers "us-east-2". Plain
// "s3.amazonaws.com" is cut to "s3", which matches neither form, so the default is answered.
std::string S3RegionOfHost(const std::string& HostWithPort) {
  std::string H = Lower(HostWithPort.substr(0, HostWithPort.find(':')));
  const std::string Tail = ".amazonaws.com";
  if (H.size() <= Tail.size() || H.compare(H.size() - Tail.size(), Tail.size(), Tail) != 0) return "us-east-1";
  H.erase(H.size() - Tail.size());
  // The label that begins "s3." or "s3-", then the region behind it.
  for (size_t At = 0; At < H.size();) {
    if (H.compare(At, 3, "s3.") == 0 || H.compare(At, 3, "s3-") == 0) {
      std::string Region = H.substr(At + 3);
      // Dual-stack endpoints carry an extra label before the region: "s3.dualstack.eu-west-1"
      // leaves "dualstack.eu-west-1" here, and dropping ten characters leaves the region.
      if (Region.rfind("dualstack.", 0) == 0) Region.erase(0, 10);
      const size_t Dot = Region.find('.');
      if (Dot != std::string::npos) Region.erase(Dot);
      // "s3-external-1" is an endpoint name of us-east-1, not a region to sign for.
      if (Region.empty() || Region == "external-1") return "us-east-1";
      return Region;
    }
    const size_t Dot = H.find('.', At);
    if (Dot == std::string::npos) break;
    At = Dot + 1;
  }
  return "us-east-1";
}

// Each part is added with "&" and the first character is turned into "?" at the end, so any part
// may be the first. An empty marker with prefix "a%2F" and 100 keys gives
// "?prefix=a%2F&max-keys=100&delimiter=%2F". A MaxKeys of 0 or less leaves the page size to the
// server.
std::string S3ListQuery(const std::string& Marker, const std::string& Prefix, int32_t MaxKeys, bool NoDelimiter) {
  std::string Q;
  if (!Marker.empty()) Q += "?marker=" + Marker;
  if (!Prefix.empty()) Q += "&prefix=" + Prefix;
  if (MaxKeys > 0) Q += "&max-keys=" + std::to_string(MaxKeys);
  if (!NoDelimiter) Q += "&delimiter=%2F";
  if (!Q.empty()) Q[0] = '?';
  return Q;
}

std::string S3DateText(std::time_t When) {
  std::tm T{};
  gmtime_r(&When, &T);
  // The names are fixed English, as the date header needs; strftime would follow the process
  // locale.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char Buffer[64];
  std::snprintf(Buffer, sizeof Buffer, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[T.tm_wday], T.tm_mday,
                kMonths[T.tm_mon], T.tm_year + 1900, T.tm_hour, T.tm_min, T.tm_sec);
  return Buffer;
}

// tm_mon counts from 0, hence the + 1. The first eight characters must remain the day, because
// Scope and S3SignatureV4 cut them out.
std::string S3AmzDate(std::time_t When) {
  std::tm T{};
  gmtime_r(&When, &T);
  char Buffer[64];
  std::snprintf(Buffer, sizeof Buffer, "%04d%02d%02dT%02d%02d%02dZ", T.tm_year + 1900, T.tm_mon + 1, T.tm_mday,
                T.tm_hour, T.tm_min, T.tm_sec);
  return Buffer;
}

// ---- The client ---------------------------------------------------------------

struct TS3Storage::TCall {
  // The request half, down to Digest, is filled by the operation; OwnBody, Code, SocketError and
  // Status are filled by Perform.
  std::string Method;
  std::string Bucket;       // "" for the service root
  std::string Key;          // encoded; may be ""
  std::string SubResource;  // "?uploads" ...; part of the signed resource
  std::string Query;        // the list query; not part of the V2 resource
  // Both signed and sent. Keep the names ascending, since the Version 2 string takes them in this
  // order.
  std::vector<std::pair<std::string, std::string>> AmzHeaders;
  std::string ContentType;
  // Body and Target are borrowed, not owned, and must outlive the call to Perform.
  TStream* Body = nullptr;
  TStream* Target = nullptr;  // the caller's stream; nullptr: own document
  bool Content = false;       // Target receives an object's content: no reply limit
  bool Redirects = true;
  bool ForceVirtualHost = false;  // CreateBucket with a location
  // Handed to the HTTP client for the upload's MD5; nullptr when no checksum is wanted.
  TMD5ContextX* Digest = nullptr;
  std::string OwnBody;  // the reply of an own document
  int32_t Code = 0;
  int32_t SocketError = 0;  // the socket layer's error when no reply came
  std::string Status;
};

// Host starts as the service endpoint of this moment; a caller may replace it before a request.
TS3Storage::TS3Storage(const std::string& InAccessKey, const std::string& InSecretKey)
    : AccessKey(InAccessKey), SecretKey(InSecretKey), Host(S3Hosts().DefaultS3Host) {}

TS3Storage::~TS3Storage() = default;

// Reaches a running request as well as later ones. A value of 0 or less is stored but leaves the
// running request alone, and the next one keeps the default of THTTPSend.
void TS3Storage::SetTimeout(int32_t Ms) {
  std::lock_guard<std::mutex> Lock(httpLock_);
  Timeout = Ms;
  if (HTTP && Ms > 0) HTTP->Timeout = Ms;
}

// Only a request already published in HTTP can be stopped. Between requests, or while Perform is
// still signing, this does nothing and is not remembered for the next request.
void TS3Storage::Abort() {
  std::lock_guard<std::mutex> Lock(httpLock_);
  if (HTTP) HTTP->StopTransfer();
}

bool TS3Storage::IsBusy() {
  std::lock_guard<std::mutex> Lock(httpLock_);
  return HTTP && HTTP->InTransfer();
}

// Prepares a private THTTPSend, works out address and signature, publishes the object in HTTP,
// runs the transfer and copies the reply into C before the object is freed. An HTTP failure status
// is returned, not raised, so that each operation can decide; HeadObject, for one, takes 404 as an
// answer.
int32_t TS3Storage::Perform(TCall& C) {
  const TS3Hosts& Hosts = S3Hosts();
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
  // OnStatus is looked up at each event, so an empty handler is simply skipped.
  H.Sock().OnStatus = [this](TBlockSocket* Sender, THookSocketReason Reason, const std::string& Value) {
    if (OnStatus) OnStatus(Sender, Reason, Value);
  };
  H.Sock().SSL().VerifyCert = true;
  // Declared before Release so that it is destroyed after it: the HTTP object points to this
  // stream and must be gone first.
  TMemoryStream Own;
  // Without this a large object would run into the reply limit, which stays in force for listings
  // and error documents.
  if (C.Content) H.MaxBodySize = -1;
  H.RcvDocument = C.Target ? C.Target : &Own;
  H.SendDocument = C.Body;
  if (C.Body) C.Body->Seek(0, soBeginning);

  // Addressing: virtual-hosted only for lower-case buckets at the service
  // endpoint; otherwise path-style with the host connected to.
  const bool Virtual = C.ForceVirtualHost || (!C.Bucket.empty() && C.Bucket == Lower(C.Bucket) &&
                                              Host == Hosts.DefaultS3Host && C.Bucket.find('.') == std::string::npos);
  // At the default endpoint, bucket "photos" with key "a/b.txt" gives host
  // "photos.s3.amazonaws.com" and path "/a/b.txt"; bucket "Photos" keeps the plain host and gives
  // "/Photos/a/b.txt". A dot in the name also forces path-style, because a wildcard certificate
  // covers a single label only.
  std::string UrlHost, Path;
  if (C.Bucket.empty()) {
    UrlHost = Host;
    Path = "/";
  } else if (Virtual) {
    UrlHost = C.Bucket + "." + Host;
    Path = "/" + C.Key;
  } else {
    UrlHost = Host;
    Path = "/" + C.Bucket + (C.Key.empty() ? "" : "/" + C.Key);
  }
  // The same UrlHost goes into the URL, this field and the signed "host" header; they must agree
  // or the Version 4 signature fails.
  H.HostString = UrlHost;
  // The Version 2 resource: the bucket and the key with the sub-resource.
  std::string Resource = C.Bucket.empty() ? "/" : Virtual ? "/" + C.Bucket + Path : Path;
  // With a key, both address styles give the same resource, "/photos/a/b.txt" in the example
  // above. C.Query is left out because Version 2 does not sign list parameters.
  Resource += C.SubResource;

  // Read once, so that the date sent and the date signed are the same.
  const std::time_t Now = Clock ? Clock() : std::time(nullptr);
  if (SignatureVersion == 2) {
    const std::string Date = S3DateText(Now);
    H.Headers().Add("Date: " + Date);
    for (const auto& [Name, Value] : C.AmzHeaders) H.Headers().Add(Name + ": " + Value);
    const std::string ToSign = S3StringToSignV2(C.Method, C.ContentType, Date, C.AmzHeaders, Resource);
    H.Headers().Add("Authorization: AWS " + AccessKey + ":" + S3SignatureV2(SecretKey, ToSign));
  } else {
    TS3V4Request R;
    R.Method = C.Method;
    // The key arrives encoded and is signed exactly as it stands in the URL; encoding it again
    // would turn "%20" into "%2520".
    R.CanonicalURI = Path;
    // The leading "?" of each part is cut off, as the canonical query holds only the parameters.
    std::string Query = C.SubResource.empty() ? "" : C.SubResource.substr(1);
    if (!C.Query.empty()) Query += (Query.empty() ? "" : "&") + C.Query.substr(1);
    R.Query = Query;
    R.AmzDate = S3AmzDate(Now);
    R.Region = S3RegionOfHost(Host);
    // Reads the whole body once before it is sent, so the body must be a stream that can seek. A
    // request without a body signs the hash of the empty text.
    R.PayloadHash = C.Body ? Sha256OfStream(*C.Body) : Sha256Hex("");
    R.Headers = {{"host", UrlHost}, {"x-amz-date", R.AmzDate}, {"x-amz-content-sha256", R.PayloadHash}};
    // The extra headers are signed here and sent below. Adding one to a single place breaks the
    // signature or leaves the header unsigned.
    for (const auto& A : C.AmzHeaders) R.Headers.push_back(A);
    H.Headers().Add("x-amz-date: " + R.AmzDate);
    H.Headers().Add("x-amz-content-sha256: " + R.PayloadHash);
    for (const auto& [Name, Value] : C.AmzHeaders) H.Headers().Add(Name + ": " + Value);
    H.Headers().Add("Authorization: " + S3AuthorizationV4(AccessKey, SecretKey, R));
  }
  // A PUT without a body, as from CopyObject or a plain CreateBucket, must still state its length.
  if (C.Method == "PUT" && !C.Body) H.Headers().Add("Content-Length: 0");
  // Version 4 signs the whole query, so the path carries it whole.
  const std::string URL = URLPrefix + UrlHost + Path + C.SubResource + C.Query;
  {
    std::lock_guard<std::mutex> Lock(httpLock_);
    // From here Abort, IsBusy and SetTimeout can see the request. Only ownership moves; the object
    // stays where it is, so H remains valid.
    HTTP = std::move(Made);
  }
  // Frees the HTTP object on every way out, exceptions included, and under the lock, so another
  // thread cannot hold it while it is destroyed.
  struct TRelease {
    TS3Storage* Self;
    ~TRelease() {
      std::lock_guard<std::mutex> Lock(Self->httpLock_);
      Self->HTTP.reset();
    }
  } Release{this};
  // Asks the server for its consent before the body is sent, which is of use only when there are
  // bytes to send.
  H.Status100 = C.Body != nullptr && C.Body->Size() > 0;
  bool Ok = false;
  if (C.Redirects)
    Ok = H.HttpRequestWithRedirects(C.Method, URL, C.Digest, 1);
  else
    Ok = H.HttpRequest(C.Method, URL, C.Digest);
  // Copied now because the HTTP object is gone once this method returns.
  LastReplyHeaders.clear();
  for (int32_t I = 0; I < H.Headers().Count(); ++I) LastReplyHeaders.push_back(H.Headers().Strings(I));
  // With a caller's stream OwnBody stays empty, which is why the listing and download operations
  // read the error text back from Target.
  if (!C.Target) C.OwnBody = Own.DataString();
  // 0 stands for "no answer". A server that turns down the body with 403 leaves Ok false but no
  // socket error, so the check below puts the 403 back.
  C.Code = Ok ? H.ResultCode : 0;
  C.SocketError = H.Sock().LastError();
  // A server may refuse a body it was asked to expect: its final status is
  // the answer.
  if (!Ok && H.Sock().LastError() == 0 && H.ResultCode >= 300) C.Code = H.ResultCode;
  C.Status = H.ResultString;
  if (!Ok && H.Sock().LastError() != 0) C.Status = H.ResultString;
  if (C.Status.empty()) C.Status = Ok ? std::to_string(H.ResultCode) : "SOCKET ERROR";
  // This text belongs to the interim 100 reply, so it would not tell the user what went wrong.
  if (Upper(C.Status) == "CONTINUE") C.Status = "COMMUNICATION PROBLEM";
  // The caller reads from the start of the stream, wherever it stood before the request.
  if (C.Target) C.Target->Seek(0, soBeginning);
  return C.Code;
}

// Builds a text such as "Forbidden: Access Denied" from the status and the reply, stores it in
// Response and raises it with the code and kind. A reply without <Message> gives the status alone.
void TS3Storage::Fail(const TCall& C, int32_t Code, const std::string& Status, const std::string& Body) {
  // The server's own words: its <Message>, never a signature or string to
  // sign that some servers echo in their reply.
  bool Found = false;
  std::string Message = Between(Body, "<Message>", "</Message>", Found);
  std::string Text = Status;
  if (Found && !Message.empty()) Text += ": " + Message;
  Response.Clear();
  Response.Add("Http Result: " + Text);
  // The service's error code tells a refused key from a refused request.
  bool CodeFound = false;
  const std::string Service = Between(Body, "<Code>", "</Code>", CodeFound);
  // The HTTP status, or the socket error when no reply came, gives the first guess. A login code
  // in the body overrides it: 403 with SignatureDoesNotMatch becomes fkRefusedLogin, while 403
  // with AccessDenied keeps the kind of its status.
  TFailureKind Kind = Code > 0 ? HttpStatusKind(Code) : SocketFailureKind(C.SocketError);
  for (const char* Login : {"InvalidAccessKeyId", "SignatureDoesNotMatch", "AuthorizationHeaderMalformed",
                            "InvalidToken", "ExpiredToken"})
    if (CodeFound && Service == Login) Kind = TFailureKind::fkRefusedLogin;
  throw EAmazonS3Exception(Text, Code, Kind);
}

namespace {
// Code 0 for no reply and a 3xx that was not followed both count as failures.
bool Success(int32_t Code) { return Code >= 200 && Code <= 299; }
}  // namespace

// With no bucket set, Perform addresses the service root. Target receives the XML as sent; parsing
// it is left to the caller.
bool TS3Storage::ListBuckets(TStream& Target) {
  TCall C;
  C.Method = "GET";
  C.Target = &Target;
  const int32_t Code = Perform(C);
  if (!Success(Code)) Fail(C, Code, C.Status, StreamToString(Target));
  Response.Clear();
  return true;
}

bool TS3Storage::ListBucket(const std::string& Bucket, TStream& Target, const std::string& Marker,
                            const std::string& Prefix, int32_t MaxKeys, bool NoDelimiter) {
  TCall C;
  C.Method = "GET";
  C.Bucket = Bucket;
  // Goes into Query and not SubResource, so that Version 2 leaves it out of the signature.
  C.Query = S3ListQuery(Marker, Prefix, MaxKeys, NoDelimiter);
  C.Target = &Target;
  const int32_t Code = Perform(C);
  if (!Success(Code)) Fail(C, Code, C.Status, StreamToString(Target));
  Response.Clear();
  return true;
}

bool TS3Storage::GetObject(const std::string& Bucket, const std::string& Key, TStream& Target) {
  TCall C;
  C.Method = "GET";
  C.Bucket = Bucket;
  C.Key = Key;
  C.Target = &Target;
  C.Content = true;
  // Taken before the request, since Perform moves the position back to the start.
  const int64_t Start = Target.Position();
  const int32_t Code = Perform(C);
  if (!Success(Code)) {
    // The caller's stream holds the error document, not content.
    std::string Body = StreamToString(Target);
    // The text is read out first because this cut removes it from the stream.
    Target.SetSize(Start);
    Fail(C, Code, C.Status, Body);
  }
  Response.Clear();
  return true;
}

namespace {
// The ETag of the reply head without its quotes ("" when there is none).
std::string ETagOf(const std::vector<std::string>& Lines) {
  for (const std::string& Line : Lines) {
    if (!StartsWithNoCase(Line, "ETAG:")) continue;
    std::string V = Trim(Line.substr(5));
    if (!V.empty() && V.front() == '"') V.erase(0, 1);
    if (!V.empty() && V.back() == '"') V.pop_back();
    return V;
  }
  return {};
}
}  // namespace

bool TS3Storage::HeadObject(const std::string& Bucket, const std::string& Key, std::string& LastModified,
                            int64_t& Size) {
  Size = -1;
  LastModified.clear();
  TCall C;
  C.Method = "HEAD";
  C.Bucket = Bucket;
  C.Key = Key;
  LastETag.clear();
  const int32_t Code = Perform(C);
  // A missing object is an ordinary answer here, so it returns before Fail can raise. Size is then
  // still -1 and LastETag empty.
  if (Code == 404) return false;
  if (!Success(Code)) Fail(C, Code, C.Status, C.OwnBody);
  for (const std::string& Line : LastReplyHeaders) {
    if (StartsWithNoCase(Line, "CONTENT-LENGTH:")) {
      try {
        size_t Used = 0;
        const std::string V = Trim(Line.substr(15));
        Size = std::stoll(V, &Used);
        // stoll stops at the first character that is not a digit, so "12x" would pass as 12; the
        // length check rejects it. Empty or overflowing text throws and also ends as -1.
        if (Used != V.size()) Size = -1;
      } catch (const std::exception&) {
        Size = -1;
      }
    } else if (StartsWithNoCase(Line, "LAST-MODIFIED:")) {
      LastModified = Trim(Line.substr(14));
    }
  }
  LastETag = ETagOf(LastReplyHeaders);
  Response.Clear();
  return true;
}


// Unlike HeadObject, a 404 raises here. A reply without an ETag still answers true and leaves
// LastETag empty.
bool TS3Storage::GetETag(const std::string& Bucket, const std::string& Key) {
  LastETag.clear();
  TCall C;
  C.Method = "HEAD";
  C.Bucket = Bucket;
  C.Key = Key;
  const int32_t Code = Perform(C);
  if (!Success(Code)) Fail(C, Code, C.Status, C.OwnBody);
  LastETag = ETagOf(LastReplyHeaders);
  Response.Clear();
  return true;
}

// One method for four requests: PUT of a whole object, POST of "?uploads" to start a multipart
// upload, PUT of one part, and POST of the completion document. Source and PartNumber choose among
// them.
bool TS3Storage::PutObject(const std::string& Bucket, const std::string& Key, TStream* Source,
                           bool ContentTypeFromName, bool PublicRead, bool OwnerFullControl, bool ReducedRedundancy,
                           int32_t PartNumber) {
  LastETag.clear();
  TCall C;
  C.Bucket = Bucket;
  C.Key = Key;
  C.Method = Source && PartNumber < kCompletePart ? "PUT" : "POST";
  if (!Source) {
    C.SubResource = "?uploads";
  } else if (PartNumber > 0) {
    // Raised before anything is sent: a part or completion needs the id that an earlier start
    // stored.
    if (UploadId.empty()) throw EAmazonS3Exception("UploadID missing for multipart upload");
    C.SubResource = PartNumber == kCompletePart
                        ? "?uploadId=" + S3Encode(UploadId, true)
                        : "?partNumber=" + std::to_string(PartNumber) + "&uploadId=" + S3Encode(UploadId, true);
  }
  // Type, access and storage class belong to the whole object, so they go with a plain upload or
  // the start of a multipart one, not with the parts.
  if (PartNumber == 0) {
    C.ContentType = ContentTypeFromName ? MimeTypeOfKey(Key) : "text/html";
    if (PublicRead)
      C.AmzHeaders.emplace_back("x-amz-acl", "public-read");
    else if (OwnerFullControl)
      C.AmzHeaders.emplace_back("x-amz-acl", "bucket-owner-full-control");
    if (ReducedRedundancy) C.AmzHeaders.emplace_back("x-amz-storage-class", "REDUCED_REDUNDANCY");
  } else if (PartNumber == kCompletePart) {
    C.ContentType = "application/xml";
  }
  C.Body = Source;
  TMD5ContextX Digest{};
  // Only object and part bytes are checked against the ETag; the completion document's MD5 has
  // nothing to do with the ETag in its reply.
  if (Source && PartNumber < kCompletePart) C.Digest = &Digest;
  const int32_t Code = Perform(C);
  if (!Success(Code)) Fail(C, Code, C.Status, C.OwnBody);
  if (C.Digest) {
    const std::string ETag = ETagOf(LastReplyHeaders);
    // Without an ETag there is nothing to compare: the upload counts as done and LastETag stays
    // empty.
    if (!ETag.empty()) {
      TMD5Digest Sent{};
      MD5Final(Sent, Digest);
      // A whole object's ETag is the MD5 of its bytes, and so is a part's;
      // only the ETag of a completed multipart object (with "-") is not.
      if (ETag.find('-') == std::string::npos && Lower(ETag) != Hex(Sent.data(), Sent.size()))
        throw EAmazonS3Exception("MD5 Checksum Mismatch After Upload", Code);
      // For a part, this is the value the completion document has to quote.
      LastETag = ETag;
    }
  }
  if (!Source) {
    bool Found = false;
    const std::string Id = Between(C.OwnBody, "<UploadId>", "</UploadId>", Found);
    if (!Found || Id.empty()) throw EAmazonS3Exception("Multipart upload could not be initiated.", Code);
    UploadId = Id;
  }
  if (PartNumber == kCompletePart) {
    // S3 can answer 200 and still report a failed completion in the body, so success needs the
    // result element and no <Error>.
    if (C.OwnBody.find("<CompleteMultipartUploadResult") == std::string::npos ||
        C.OwnBody.find("<Error>") != std::string::npos) {
      std::string Message;
      const size_t At = C.OwnBody.find("<Message>");
      if (At == std::string::npos) {
        Message = C.OwnBody;
      } else {
        const size_t End = C.OwnBody.find("</Message>", At);
        // 9 is the length of "<Message>". If the closing tag is missing, the rest of the reply is
        // taken.
        Message = C.OwnBody.substr(At + 9, End == std::string::npos ? std::string::npos : End - At - 9);
      }
      throw EAmazonS3Exception("Multipart upload could not be completed: " + Message, Code);
    }
    LastETag = ETagOf(LastReplyHeaders);
    bool Found = false;
    const std::string Tag = Between(C.OwnBody, "<ETag>", "</ETag>", Found);
    if (Found) {
      // The body's tag takes precedence over the head's. Its quotes may be written as entities, so
      // "&quot;abc-2&quot;" is reduced to "abc-2".
      LastETag = Tag;
      for (const char* Quote : {"&quot;", "&#34;", "\""}) {
        for (size_t P = LastETag.find(Quote); P != std::string::npos; P = LastETag.find(Quote))
          LastETag.erase(P, std::strlen(Quote));
      }
    }
  }
  Response.Clear();
  return true;
}

bool TS3Storage::DeleteObject(const std::string& Bucket, const std::string& Key) {
  TCall C;
  C.Method = "DELETE";
  C.Bucket = Bucket;
  // Keys come encoded, a real "?" in a name being "%3F", so a bare one starts the sub-resource:
  // "a/b?uploadId=X" splits into key "a/b" and "?uploadId=X". Left in the key, it would be missing
  // from the signed query.
  const size_t Q = Key.find('?');
  C.Key = Key.substr(0, Q);
  if (Q != std::string::npos) C.SubResource = Key.substr(Q);
  const int32_t Code = Perform(C);
  if (!Success(Code)) Fail(C, Code, C.Status, C.OwnBody);
  Response.Clear();
  return true;
}

bool TS3Storage::CreateBucket(const std::string& Bucket, TBucketLocation Location) {
  // Indexed by TBucketLocation, so both must keep the same order.
  static const char* const kConstraints[] = {"", "us-west-1", "EU", "ap-southeast-1"};
  // Stops a value outside the enum before it is used as an index.
  if (Location < blStandard || Location > blAsia) throw EAmazonS3Exception("Range check error");
  TCall C;
  C.Method = "PUT";
  C.Bucket = Bucket;
  C.Redirects = false;
  TMemoryStream Body;
  // The standard location is the service's default and is requested by sending no document at all.
  if (Location != blStandard) {
    const std::string Xml = std::string("<CreateBucketConfiguration>\r\n<LocationConstraint>") +
                            kConstraints[Location] + "</LocationConstraint>\r\n</CreateBucketConfiguration>\r\n";
    Body.Write(Xml.data(), static_cast<int64_t>(Xml.size()));
    C.Body = &Body;
    // At the service endpoint the bucket moves into the host name even if it holds capitals or
    // dots; at another endpoint the usual addressing rule applies.
    C.ForceVirtualHost = Host == S3Hosts().DefaultS3Host;
  }
  const int32_t Code = Perform(C);
  if (!Success(Code)) Fail(C, Code, C.Status, C.OwnBody);
  Response.Clear();
  return true;
}

bool TS3Storage::CopyObject(const std::string& Bucket, const std::string& SourceKey, const std::string& DestKey) {
  TCall C;
  C.Method = "PUT";
  C.Bucket = Bucket;
  C.Key = DestKey;
  // The server copies within the same bucket and no content passes through the client. SourceKey
  // is sent as given, so the caller must have encoded it.
  C.AmzHeaders.emplace_back("x-amz-copy-source", "/" + Bucket + "/" + SourceKey);
  const int32_t Code = Perform(C);
  if (!Success(Code)) Fail(C, Code, C.Status, C.OwnBody);
  // A copy that failed after its 200 says so in its body.
  if (C.OwnBody.find("<Error>") != std::string::npos) {
    bool Found = false;
    const std::string Message = Between(C.OwnBody, "<Message>", "</Message>", Found);
    // The code passed on is the 2xx of the reply, so the exception's Status does not look like a
    // failure; the message carries the reason.
    throw EAmazonS3Exception("Copy failed: " + (Found ? Message : C.OwnBody), Code);
  }
  Response.Clear();
  return true;
}
