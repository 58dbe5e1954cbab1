// The blob storage client TAzureStorage: Shared Key signed REST requests over
// THTTPSend for the account's containers, paged blob listings, blob reads,
// writes (whole blobs, blocks and block lists), properties, copies and
// deletions. A file's modification time travels in a metadata item. Every
// request uses a fresh THTTPSend that is freed when the request ends. The
// client does not retry; its back-end does.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Basics.h"
#include "foundation/NxIniFiles.h"
#include "foundation/TnTClasses.h"
#include "remote/net/FailureKind.h"

class THTTPSend;

// A failed request: Status is the HTTP status (0 when no reply came), the
// message the status text and the service's own words, never a signature.
// Kind says what failed (fkServerError for a failure of the client itself).
class EAzureException : public SoftException, public TKindedFailure {
 public:
  explicit EAzureException(const std::string& Message, int32_t InStatus = 0,
                           TFailureKind K = TFailureKind::fkServerError)
      : SoftException(Message), TKindedFailure(K), Status(InStatus) {}
  int32_t Status = 0;
};

// One entry of a blob listing: a blob ("Blob") or a name prefix of the
// delimiter mode ("BlobPrefix"). Size -1 when the listing does not say.
// Modified is UTC: the metadata time when the blob has one, else the
// service's own time of the last change.
struct TAzureObject {
  std::string Name;
  int64_t Size = -1;
  TDateTime Modified = 0.0;
  std::string Kind;
};

// ---- Pure parts (the tests check them against hand-made values) ----

// Container names the service allows: 3 to 63 characters of lower-case
// letters, digits and "-", beginning and ending with a letter or digit, no
// "--"; "$root" and "$logs" as they stand.
bool AzureContainerNameAllowed(const std::string& Name);
// The string a request's Shared Key signature is made of. Headers: the
// request's standard header lines as name/value (names in any case);
// MsHeaders: the "x-ms-" lines; Resource: the canonical resource.
std::string AzureStringToSign(const std::string& Method,
                              const std::vector<std::pair<std::string, std::string>>& Headers,
                              const std::vector<std::pair<std::string, std::string>>& MsHeaders,
                              const std::string& Resource);
// "/" + Account + the encoded path as sent, then one line per query
// parameter (names in lower case, sorted, values decoded).
std::string AzureCanonicalResource(const std::string& Account, const std::string& EncodedPath,
                                   const std::string& Query);
// Base64 of HMAC-SHA256 with the Base64-decoded key. A key that is no
// Base64 raises EAzureException "Account key is not valid Base64".
std::string AzureSignature(const std::string& KeyBase64, const std::string& StringToSign);
// "Tue, 05 Jan 2010 09:04:05 GMT" of a UTC time.
std::string AzureDateText(std::time_t When);
// The same form of a UTC date-time (seconds cut).
std::string AzureDateTimeText(TDateTime UtcTime);
// Adds the entries of one EnumerationResults page to Objects and gives the
// page's NextMarker ("" on the last page). MetadataId names the metadata
// item that holds a file's time. False when Xml is no blob listing.
bool ParseAzureBlobList(const std::string& Xml, const std::string& MetadataId, std::vector<TAzureObject>& Objects,
                        std::string& NextMarker);
// The block id of block Number (from 1): Base64 of its ten-digit decimal
// form.
std::string AzureBlockId(int64_t Number);

// ---------------------------------------------------------------------------
// One client serves one back-end; its server operations are called one at a
// time. Abort may come from another thread. Every failure raises
// EAzureException (or the HTTP client's EHTTPSendException).
class TAzureStorage {
 public:
  TAzureStorage();
  ~TAzureStorage();
  TAzureStorage(const TAzureStorage&) = delete;
  TAzureStorage& operator=(const TAzureStorage&) = delete;

  // Raises EAzureException "Invalid container name" for a name the service
  // does not allow.
  void CheckContainerName(const std::string& Name) const;
  void ListContainers(std::vector<std::string>& Names);
  void CreateContainer(const std::string& Name);
  // One page of blobs below Prefix (encoded) from Marker on; Flat lists the
  // whole subtree, otherwise with the delimiter "/"; Single keeps only the
  // blob named Prefix. The next page's marker is left in NextMarker.
  void ListObjects(const std::string& Container, std::vector<TAzureObject>& Objects, bool Flat, bool Single,
                   const std::string& Prefix, const std::string& Marker);
  // The blob's content appended to Target. On a failure Target keeps only
  // what it held before.
  void ReadObject(const std::string& Container, const std::string& Blob, TStream& Target);
  // Uploads Source whole (from its start) as the blob, or with
  // PutQueryParams as the block or block list they name. Modified (UTC),
  // when given, goes into the metadata item; CacheControl above 0 sends
  // "x-ms-blob-cache-control: public, max-age=" and those seconds.
  void WriteObject(const std::string& Container, const std::string& Blob, const TDateTime* Modified, TStream& Source);
  // Size and time (UTC) of the blob; false when the service says there is
  // none (404). Every other failure raises.
  bool ObjectProperties(const std::string& Container, const std::string& Blob, int64_t& Size, TDateTime& Modified);
  void DeleteObject(const std::string& Container, const std::string& Blob);
  // Sets the blob's time (UTC) in the metadata item the listing reads,
  // keeping its other metadata items. False when there is no such blob
  // (404); every other failure raises.
  bool SetObjectTime(const std::string& Container, const std::string& Blob, TDateTime Modified);
  // A copy inside the account (waits for a copy the service runs on its
  // own). False when nothing was copied.
  bool CopyObject(const std::string& SourceContainer, const std::string& SourceBlob,
                  const std::string& DestContainer, const std::string& DestBlob);
  void Abort();

  std::string AccountName;
  std::string AccountKey;  // Base64
  bool UseSSL = true;
  // Empty: AccountName + ".blob.core.windows.net". Otherwise "host[:port]"
  // addressed path-style, with the account as the first path segment.
  std::string Host;
  std::string ProxyHost, ProxyPort, ProxyUser, ProxyPassword;
  int32_t CacheControl = 0;
  int32_t Timeout = 0;
  // "comp=block", "blockid=..." and the like for the next writes.
  std::vector<std::string> PutQueryParams;
  std::string LastModifiedMetadataID = "nxlastmodified";
  std::string NextMarker;
  std::string Version = "2019-12-12";
  // Bytes of the running request so far (sent for uploads, received for
  // downloads).
  std::function<void(int64_t Done)> OnProgress;
  // The time requests are signed with (tests fix it); the system clock when
  // empty.
  std::function<std::time_t()> Clock;
  // The reply head lines of the last request (without the status line).
  std::vector<std::string> LastReplyHeaders;

 private:
  struct TCall;
  int32_t Perform(TCall& C);
  // The blob's properties into LastReplyHeaders; false for 404, every other
  // failure raises.
  bool HeadObject(const std::string& Container, const std::string& Blob);
  [[noreturn]] void Fail(const TCall& C);
  std::string EndpointHost() const;
  std::string ResourcePath(const std::string& Container, const std::string& Blob) const;

  std::mutex httpLock_;  // guards HTTP for Abort
  std::unique_ptr<THTTPSend> HTTP;
  std::atomic<bool> aborted_{false};
};
