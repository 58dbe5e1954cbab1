// The S3 back-end TdmAmazon (protocol kind 6, "S3://bucket@endpoint/..."):
// one bucket as the remote side. A remote path is an object key, a folder a
// key prefix ending in "/", a listing a paged bucket listing with the
// delimiter "/", a rename a server-side copy and a delete, and a file's
// checksum its ETag. Every server call goes through one retry rule.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "remote/backends/SyncFTP_BaseDM.h"
#include "remote/net/S3Storage.h"

// The part size of uploads in bytes (setting "S3PartSize" of section "Main",
// read at each connect; 512 MiB when missing); uploads clamp it to 5 MiB ..
// 5 GiB and store the clamped value.
extern std::atomic<int64_t> S3PartSize;
// The size of each part for an upload of Size bytes with the given part
// size (clamped); a result >= Size means one request.
int64_t S3ClampPartSize(int64_t Configured);

// One page of a bucket listing (ListBucketResult): truncated or not, and
// where the next page starts (NextMarker, else the last key, else the last
// common prefix; "" when the page names none).
struct TS3ListingPage {
  bool Truncated = false;
  std::string Next;
};
// Adds the page's keys and common prefixes below the folder of Prefix (up
// to its last "/") to Items: files with size, time and MD5 (not for an
// ETag of parts), folders for prefixes and placeholders. Names that could
// lead out of the folder are reported and left out. False when Xml is no
// listing. A Recursive page (listed without the delimiter) keeps every key
// below the folder, named by its whole key.
bool ParseS3ListingPage(const std::string& Xml, const std::string& Prefix, std::vector<TIdFTPListItem>& Items,
                        TS3ListingPage& Page, bool Recursive = false);

// Used by the thread of its traverser; FTPAbort may come from another.
class TdmAmazon : public TdmSyncFTP_Base {
 public:
  TdmAmazon();
  ~TdmAmazon() override;

  TIdFTPListItems* DirectoryListing() override { return Listing.get(); }
  // Nothing is sent; the folder becomes current.
  void FTPChangeDir(const std::string& Folder) override;
  // Lists the current folder (or the part of it Mask selects) page by page.
  void FTPListDirectory(const std::string& Mask, int32_t ModeValue, bool ListFlag, bool Option,
                        bool KeepListMode) override;
  // Host "bucket@endpoint[:port]" or "bucket"; security mode above 0 means
  // https. The user is the access key, the password the secret. Times are
  // UTC.
  void FTPSetParameters(const std::string& Protocol, const std::string& Host, const std::string& User,
                        const std::string& Password, const std::string& Path, int32_t TimeoutMs,
                        const TFTPSettings& Settings, bool ExclusiveAccess, bool& TimesAreUTC) override;
  // Checks the bucket name and that the bucket exists (created when it does
  // not and cannot be listed: asked first unless Unattended, and at the
  // service's own host the location is chosen too).
  void FTPConnect(int32_t TimeoutMs, bool Unattended, bool TryExtraServers) override;
  void FTPDisconnect() override {}
  bool FTPConnected() override { return true; }
  std::string FTPCurrentDir() override { return CurrentFolder; }
  bool SupportsFolders() override { return false; }
  // Listing mode 2 of the settings: whole folders are listed with their
  // subtrees in one listing.
  bool UsesRecursiveListing() const { return Settings.ListCommand == 2; }
  void DeleteFile(const std::string& Name) override;
  void CreateDir(const std::string&) override {}
  void DeleteDir(const std::string&) override {}
  void RenameFile(const std::string& OldName, const std::string& NewName) override;
  // A server-side copy (the old object stays).
  bool CopyFile(const std::string& OldName, const std::string& NewName) override;
  bool SupportsCopy() override { return true; }
  // Size and time (UTC) of the object; -1 when the server says there is
  // none (404). Any other failure raises.
  int64_t GetFileInfo(const std::string& Name, TDateTime& Time, bool& IsFolder) override;
  bool CanGetFileInfo() override { return true; }
  // The object's ETag where it is the MD5 of its content (not a multipart
  // upload's), as the listing reads it.
  TMD5 LastInfoDigest() const override;
  void FTPGetToStream(const std::string& RemoteName, TStream& Target, bool Resume) override;
  void FTPGet(const std::string& RemoteName, const WideString& LocalName, bool Resume) override;
  void FTPPut(TStream& Source, int64_t& ModificationTime, int64_t& CreationTime, const std::string& RemoteName,
              int64_t SourceSize, int64_t ResumeOffset, int64_t& ServerTime) override;
  void FTPPutFromFile(const WideString& LocalName, int64_t& ModificationTime, int64_t& CreationTime,
                      const std::string& RemoteName, int64_t SourceSize, int64_t ResumeOffset,
                      int64_t& ServerTime) override;
  void FTPAbort() override;
  int32_t GetBlockSize() override { return 32768; }
  void SetTimeout(int32_t Ms) override { S3.SetTimeout(Ms); }
  TCanSetTimestamp CanSetTimestamp() override { return cstNotAtAll; }
  bool SetTimestamp(const std::string&, int64_t, int64_t) override { return false; }
  bool SupportsRename() override { return true; }
  bool AlwaysUTF8Names() override { return true; }
  bool ListingNamesAreUnicode() override { return true; }
  bool ListingTimesExact() override { return true; }
  // A PUT (or a completed multipart upload) replaces the object whole and at
  // once: no working name, whose rename would be a server-side copy and a
  // deletion per file.
  bool UploadsReplaceInPlace() override { return true; }
  // An upload whose every part the server confirmed by the MD5 of its bytes
  // (the ETag) is known whole: no size query after it.
  bool CheckSizeAfterTransfer() override { return !uploadVerified_; }
  bool SupportsRemoteMD5() override { return true; }
  TMD5 GetRemoteMD5(const std::string& RemoteName) override;

  // The object key of a remote name (relative names below the current
  // folder), without leading "/", not encoded.
  std::string KeyFromPath(const std::string& Name) const;
  // Runs Call under the retry rule: 500, 503 and failures without reply
  // are tried again up to 20 times with waits of 100 ms, 200 ms, ...
  // 2000 ms, unless the run is cancelled or the back-end aborted.
  void WithRetries(const std::function<void()>& Call);
  // Uploads Source (Size bytes) as Key: one request up to the part size,
  // else a multipart upload, aborted on the server when a step fails.
  void PutFromStream(TStream& Source, const std::string& Key, int64_t Size);

  TS3Storage S3;
  std::string Bucket;
  std::atomic<bool> Aborted{false};
  bool IsDownload = false;
  bool PublicRead = false;
  bool ForeignBucket = false;
  int64_t BytesRead = 0;
  int64_t BytesWritten = 0;
  // The wait between retries (tests shorten it); ms per attempt number.
  int32_t RetryStepMs = 100;

 private:
  // The last upload's parts all came back with the MD5 of what was sent.
  bool uploadVerified_ = false;
  // The last request's ETag was compared with the MD5 of the bytes sent.
  bool ETagConfirmedMD5() const;
  void CheckAborted();
  bool RetryAfterS3Error(const std::exception& E, int32_t Attempt);
  void UploadPart(TStream* Source, const std::string& Key, int32_t PartNumber, int64_t Size);
  void StatusEvent(THookSocketReason Reason, const std::string& Value);
  bool BucketIsListable();
};
