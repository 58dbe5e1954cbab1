// The S3 REST client TS3Storage: signed requests (Signature Version 4 by
// default, Version 2 on request) for bucket lists and creation, paged key
// listings, object heads, downloads, uploads in one request or as the steps
// of a multipart upload, server-side copies and deletions. Every request
// uses a fresh THTTPSend that is freed when the request ends. The client does
// not retry; its back-end does.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/NxIniFiles.h"
#include "foundation/TnTClasses.h"
#include "remote/net/blcksock.h"

class THTTPSend;

// The host names the client treats specially. Process-wide and overridable
// (the tests point them at loopback names); set before any client runs.
struct TS3Hosts {
  // The service endpoint: bucket names in lower case are addressed there as
  // bucket + "." + host.
  std::string DefaultS3Host = "s3.amazonaws.com";
  // An S3-compatible provider that refuses bucket names with capitals.
  std::string SpecialProviderHost = "storage.googleapis.com";
};
TS3Hosts& S3Hosts();

enum TBucketLocation { blStandard, blUSWest, blEurope, blAsia };

// A failed request: Status is the HTTP status (0 when no reply came).
// Kind says what failed (fkServerError for a failure of the client itself).
class EAmazonS3Exception : public SoftException, public TKindedFailure {
 public:
  explicit EAmazonS3Exception(const std::string& Message, int32_t InStatus = 0,
                              TFailureKind K = TFailureKind::fkServerError)
      : SoftException(Message), TKindedFailure(K), Status(InStatus) {}
  int32_t Status = 0;
};

// ---- Signing (pure; the tests check them against published values) ----

// Each byte other than A-Z a-z 0-9 - . _ ~ (and "/" unless EncodeSlash) as
// "%" and two upper-case hex digits: the form S3 signs keys and query
// values in.
std::string S3Encode(const std::string& Text, bool EncodeSlash);
// Base64 of HMAC-SHA1(Secret, StringToSign): the Version 2 signature.
std::string S3SignatureV2(const std::string& Secret, const std::string& StringToSign);
// The Version 2 string to sign (empty Content-MD5).
std::string S3StringToSignV2(const std::string& Method, const std::string& ContentType, const std::string& Date,
                             const std::vector<std::pair<std::string, std::string>>& AmzHeaders,
                             const std::string& Resource);

// One request as Version 4 signs it. Headers hold lower-case names and
// trimmed values, and must include "host", "x-amz-date" and
// "x-amz-content-sha256". Query is the text after "?" as sent (names and
// values already encoded).
struct TS3V4Request {
  std::string Method;
  std::string CanonicalURI;
  std::string Query;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string PayloadHash;  // hex SHA-256 of the body
  std::string AmzDate;      // yyyymmddThhmmssZ
  std::string Region;
};
std::string S3CanonicalRequestV4(const TS3V4Request& R);
std::string S3SignedHeadersV4(const TS3V4Request& R);
std::string S3StringToSignV4(const TS3V4Request& R);
std::string S3SignatureV4(const std::string& Secret, const TS3V4Request& R);
// "AWS4-HMAC-SHA256 Credential=..., SignedHeaders=..., Signature=...".
std::string S3AuthorizationV4(const std::string& AccessKey, const std::string& Secret, const TS3V4Request& R);
// The region of an endpoint host ("s3.eu-west-1.amazonaws.com",
// "s3-eu-west-1.amazonaws.com", "bucket.s3.us-east-2.amazonaws.com");
// "us-east-1" for any other host.
std::string S3RegionOfHost(const std::string& Host);
// Lower-case hex SHA-256 of Data.
std::string Sha256Hex(const std::string& Data);
// The query of one ListBucket page (with its "?", or "" for none); marker
// and prefix are used as given (encoded by the caller).
std::string S3ListQuery(const std::string& Marker, const std::string& Prefix, int32_t MaxKeys, bool NoDelimiter);
// "Tue, 05 Jan 2010 09:04:05 +0000" and "20100105T090405Z" of a UTC time.
std::string S3DateText(std::time_t When);
std::string S3AmzDate(std::time_t When);

// ---------------------------------------------------------------------------
// One client serves one back-end; its server operations are called one at a
// time. Abort, IsBusy and SetTimeout may come from another thread. Every
// failure raises EAmazonS3Exception (or the HTTP client's
// EHTTPSendException); the operations answer true otherwise.
class TS3Storage {
 public:
  TS3Storage(const std::string& InAccessKey, const std::string& InSecretKey);
  ~TS3Storage();
  TS3Storage(const TS3Storage&) = delete;
  TS3Storage& operator=(const TS3Storage&) = delete;

  void SetHTTPS(bool On) { URLPrefix = On ? "https://" : "http://"; }
  bool IsHTTPS() const { return URLPrefix == "https://"; }
  void SetTimeout(int32_t Ms);
  void Abort();
  bool IsBusy();

  bool ListBuckets(TStream& Target);
  bool ListBucket(const std::string& Bucket, TStream& Target, const std::string& Marker, const std::string& Prefix,
                  int32_t MaxKeys, bool NoDelimiter);
  bool GetObject(const std::string& Bucket, const std::string& Key, TStream& Target);
  // Size -1 and LastModified "" when the reply does not name them; LastETag
  // the object's ETag ("" when none). A 404 answers false; every other
  // failure raises.
  bool HeadObject(const std::string& Bucket, const std::string& Key, std::string& LastModified, int64_t& Size);
  bool GetETag(const std::string& Bucket, const std::string& Key);
  // PartNumber 0: a whole object, or with Source nullptr the start of a
  // multipart upload (UploadId is set); 1..2147483646: one part;
  // 2147483647: the completion with Source as its document.
  bool PutObject(const std::string& Bucket, const std::string& Key, TStream* Source, bool ContentTypeFromName,
                 bool PublicRead, bool OwnerFullControl, bool ReducedRedundancy, int32_t PartNumber);
  // Key may end with a sub-resource ("?uploadId=..."); "" deletes the bucket.
  bool DeleteObject(const std::string& Bucket, const std::string& Key);
  bool DeleteBucket(const std::string& Bucket) { return DeleteObject(Bucket, ""); }
  bool CreateBucket(const std::string& Bucket, TBucketLocation Location);
  bool CopyObject(const std::string& Bucket, const std::string& SourceKey, const std::string& DestKey);

  static constexpr int32_t kCompletePart = 2147483647;

  TStringList Response;  // the failure text and the body of the last failed reply
  std::string AccessKey;
  std::string SecretKey;
  std::string URLPrefix = "http://";
  std::string ProxyHost, ProxyPort, ProxyUser, ProxyPassword;
  std::string LastETag;  // lower-case hex as the server wrote it
  std::string UploadId;
  std::string Host;  // endpoint host, with ":port" when not the scheme's
  int32_t SignatureVersion = 4;
  THookSocketStatus OnStatus;
  // The time requests are signed with (tests fix it); the system clock when
  // empty.
  std::function<std::time_t()> Clock;
  // The reply head lines of the last request (without the status line).
  std::vector<std::string> LastReplyHeaders;

 private:
  struct TCall;
  // Runs one request. Answers the HTTP status (0: no reply); the reply head
  // is in LastReplyHeaders and, for own documents, the body in Body.
  int32_t Perform(TCall& C);
  [[noreturn]] void Fail(const TCall& C, int32_t Code, const std::string& Status, const std::string& Body);

  std::mutex httpLock_;  // guards HTTP for Abort, IsBusy and SetTimeout
  std::unique_ptr<THTTPSend> HTTP;
  int32_t Timeout = 0;
};
