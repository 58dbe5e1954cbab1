// The document-service back-end TdmGoogle (protocol kind 8, "GDOCS://"):
// Atom feeds of the document list protocol 3.0 over HTTPS, a token from the
// account log-in service, and a per-run path cache (path -> resource id,
// content URL, edit link) in the run's profile, shared by every back-end of
// the run. Session, cache and retries here; transfers and changes in
// SyncFTP_GoogleDM_transfer.cpp, the folder listing in _listing.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "remote/backends/SyncFTP_BaseDM.h"
#include "remote/net/httpsend.h"

// The document-service values of section "Main", read once per process at
// the first FTPSetParameters (ReloadGoogleDocsSettings reads them again).
struct TGoogleDocsSettings {
  std::string DocumentFormat = ".doc";
  std::string SpreadsheetFormat = ".xls";
  std::string PresentationFormat = ".ppt";
  std::string ConvertableTypes = ".xls,.doc,.ppt";
  // "host[:port]" of the document feeds and of the account log-in; no
  // default: the service of old is gone.
  std::string DocsHost;
  std::string LoginHost;
};
void LoadGoogleDocsSettings();
void ReloadGoogleDocsSettings();
TGoogleDocsSettings GoogleDocsSettings();

// The program's version text as the log-in's "source" carries it: "-" to
// "_", blanks removed, "(" to "_", ")" removed ("5.1 (build-7)" gives
// "5.1_build_7").
std::string GoogleSourceVersion(const std::string& Version);
// Whether an upload may replace the item of ExistingId in place (same kind
// of item), for the remote name's Extension (with dot) and the conversion
// decision.
bool GoogleCanReplaceInPlace(const std::string& Extension, const std::string& ExistingId, bool Convert);
// Whether an upload of Size bytes named with Extension is converted into a
// native document under the list of convertible types.
bool GoogleConverts(const std::string& Extension, int64_t Size, const std::string& ConvertableTypes);

// Largest upload and upload chunk, in bytes.
inline constexpr int64_t kGoogleMaxUpload = 10737418240LL;
inline constexpr int64_t kGoogleChunk = 1048576;

// Used by the thread of its traverser; FTPAbort may come from another. The
// run's shared state is reached only under its lock, which is never held
// during a request.
class TdmGoogle : public TdmSyncFTP_Base {
 public:
  TdmGoogle();
  ~TdmGoogle() override;

  TIdFTPListItems* DirectoryListing() override { return Listing.get(); }
  // Looks the folder up in the cache (listing every folder of the account
  // once while the cache is empty); an unknown one raises "Folder does not
  // exist: " and leaves the current folder.
  void FTPChangeDir(const std::string& Folder) override;
  // Lists the current folder: the root from the feed of the whole account
  // (recursive, paths from the parent links), any other folder from its
  // contents feed. Fills the cache; finds duplicate names.
  void FTPListDirectory(const std::string& Mask, int32_t ModeValue, bool ListFlag, bool Option,
                        bool KeepListMode) override;
  // User: the account name; Password: its password. Times are UTC.
  void FTPSetParameters(const std::string& Protocol, const std::string& Host, const std::string& User,
                        const std::string& Password, const std::string& Path, int32_t TimeoutMs,
                        const TFTPSettings& Settings, bool ExclusiveAccess, bool& TimesAreUTC) override;
  // Logs in for the run's document token unless it has one.
  void FTPConnect(int32_t TimeoutMs, bool Unattended, bool TryExtraServers) override;
  void FTPDisconnect() override {}
  bool FTPConnected() override { return true; }
  std::string FTPCurrentDir() override { return CurrentFolder.empty() ? "/" : CurrentFolder; }
  void DeleteFile(const std::string& Name) override;
  void CreateDir(const std::string& Name) override;
  void DeleteDir(const std::string& Name) override { DeleteFile(Name); }
  void RenameFile(const std::string& OldName, const std::string& NewName) override;
  // A server-side copy (the old object stays).
  bool CopyFile(const std::string& OldName, const std::string& NewName) override;
  bool SupportsCopy() override { return true; }
  void FTPGetToStream(const std::string& RemoteName, TStream& Target, bool Resume) override;
  void FTPGet(const std::string& RemoteName, const WideString& LocalName, bool Resume) override;
  void FTPPut(TStream& Source, int64_t& ModificationTime, int64_t& CreationTime, const std::string& RemoteName,
              int64_t SourceSize, int64_t ResumeOffset, int64_t& ServerTime) override;
  void FTPPutFromFile(const WideString& LocalName, int64_t& ModificationTime, int64_t& CreationTime,
                      const std::string& RemoteName, int64_t SourceSize, int64_t ResumeOffset,
                      int64_t& ServerTime) override;
  void FTPAbort() override;
  int32_t GetBlockSize() override { return 32768; }
  void SetTimeout(int32_t) override {}
  TCanSetTimestamp CanSetTimestamp() override { return cstNotAtAll; }
  bool SetTimestamp(const std::string&, int64_t, int64_t) override { return false; }
  bool SupportsResume() override { return false; }
  bool SupportsMove() override { return false; }
  bool SupportsRename() override { return true; }
  bool AlwaysUTF8Names() override { return true; }
  bool ListingNamesAreUnicode() override { return true; }
  bool ListingTimesExact() override { return true; }
  // The service keeps the old content until the last chunk arrives, and a
  // rename never replaces an item: uploads go straight to the final name.
  bool UploadsReplaceInPlace() override { return true; }
  // Native documents have no stored size; the upload's own reply confirms it.
  bool CheckSizeAfterTransfer() override { return false; }

  // ---- Session (SyncFTP_GoogleDM.cpp) ----

  // Logs in for Service ("writely" documents, "wise" spreadsheets) and
  // returns the token. Refused: "Google Authentication Error (<status>): "
  // + reply + " " + reason; no token: "Google Authentication Problem".
  std::string GoogleLogin(const std::string& Service);
  // The two common request headers with the run's document (or sheets) token.
  void SetGDataHeaders(bool UseSheetsToken, int32_t Version);
  // The retry decision for a failure at Attempt (0-based): statuses 400, 500
  // and 503 in the message are tried again after (Attempt + 1) * 100 ms, at
  // most 10 times, never after a cancel.
  bool ShouldRetry(const std::exception& Error, int32_t Attempt);
  void WithRetries(const std::function<void()>& Call);
  // Raises the translated "Operation Canceled" once aborted or cancelled.
  void CheckAborted();
  // The resource id of Path from the cache, "" when unknown (or
  // ENxFTPNotFound "Resource ID unknown for " with RaiseIfMissing).
  std::string ResolveResourceId(const std::string& Path, bool RaiseIfMissing, bool RelativeToCurrent);
  // Puts the single entry of Reply into the cache under Path; false when the
  // reply holds no usable entry. Updated gets the entry's time when given.
  bool AddEntryToCache(const std::string& Reply, const std::string& Path, TDateTime* Updated,
                       bool RelativeToCurrent);
  // Posts the item ItemId into the contents of folder FolderId and caches
  // the reply's entry under Key; Fail raises when the service refuses.
  void AddToFolderContents(const std::string& ItemId, const std::string& FolderId, const std::string& Key,
                           const std::function<void()>& Fail);
  // Path made absolute (below the current folder when relative), with a
  // leading and no trailing "/".
  std::string CachePath(const std::string& Path, bool RelativeToCurrent) const;
  // The content URL (entities decoded) of a cached path; "" when unknown.
  std::string FindDownloadUrl(const std::string& Path, bool DumpIfMissing, bool RaiseIfMissing);
  // Lists the folder of Path (absolute) into the cache, leaving the listing,
  // the current folder and the listing flags as they were; false when that
  // folder is unknown too.
  bool RefreshCacheFor(const std::string& Path);
  // The run's shared state (the profile's); ENxFTPError without a profile.
  tSyncProfilePrep::TGoogleDocsRunState& RunState();
  std::string DocsToken();

  // ---- Transfers and changes (SyncFTP_GoogleDM_transfer.cpp) ----

  void DeleteByResourceId(const std::string& Id, const std::string& CachedPath);
  // Uploads Size bytes of Source as RemoteName; the new item's time (UTC)
  // goes to Updated.
  void PutFromStream(TStream& Source, int64_t Size, const std::string& RemoteName, TDateTime& Updated);
  // One resumable upload session (Method POST for a new item, PUT on an edit
  // link for a replacement); the reply of the last chunk in Reply, the new
  // item's URL in NewItemUrl. False when the session was refused.
  bool ResumableUpload(const std::string& Method, const std::string& Url, TStream& Source, int64_t Size,
                       const std::string& RemoteName, const std::string& Metadata, std::string& Reply, std::string& NewItemUrl);
  void RenameItem(const std::string& OldPath, const std::string& NewName);
  void MoveItem(const std::string& Name, const std::string& SourceFolder, const std::string& DestinationFolder);

  // ---- Fields ----

  THTTPSend Http;
  std::string AccountName;
  std::string AccountPassword;
  std::atomic<bool> Aborted{false};
  bool Downloading = false;
  bool AliasListDumped = false;
  int64_t BytesReceived = 0;
  int64_t BytesSent = 0;
  // The wait between retries per attempt step (tests shorten it), and the
  // waits asked for so far in ms of the service's rule (100, 200, ...).
  int32_t RetryStepMs = 100;
  std::vector<int32_t> Waits;
  // The entry state the last listing left (for the tests).
  int32_t ListedPages = 0;
  bool Refreshing = false;

 private:
  // Sends one request with the current headers; the reply body in Reply.
  bool Request(const std::string& Method, const std::string& Url, const std::string* Body, std::string& Reply);
  void StatusEvent(THookSocketReason Reason, const std::string& Value);
  void ListFolder(int32_t ModeValue);
  void HandleDuplicates(std::vector<TIdFTPListItem>& Items, const std::vector<std::string>& ParentLinks,
                        const std::vector<std::string>& Ids);
};

// Adds kind 8 to the traverser's back-end factory.
void RegisterGoogleBackEnd();
