// The WebDAV back-end TdmCISWebDAV (protocol kinds 4, 5 and 10; 7 is taken
// as 4): remote paths become URLs below the profile's server, a listing is
// a PROPFIND with Depth 1 read into listing items, folders are made with
// MKCOL, files moved and renamed with MOVE, deleted with DELETE, fetched
// with GET, sent with PUT and time-stamped with PROPPATCH or upload headers.
// Every request's HTTP status is checked; a failure reaches the traverser
// as ENxFTPError with the status as ReplyCode. What a run learns about the
// server is kept on the run's profile for all of its back-ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "remote/backends/SyncFTP_BaseDM.h"
#include "remote/net/NxWebDav.h"

// The per-run knowledge about a WebDAV server, shared by every back-end
// object of one run (traversal and parallel copiers) under Lock.
struct TWebDavKnowledge {
  std::mutex Lock;
  std::set<std::string> KnownFolders;
  // The child folders of each folder whose whole listing this run read or
  // that this run made (absolute, without a trailing "/"), while the server
  // marks its collections, in capitals: a folder below one of them that is
  // neither there nor in KnownFolders is missing, without asking.
  std::map<std::string, std::set<std::string>> ListedFolders;
  std::string TimePropertyName;
  bool TimesInRfcForm = false;
  bool HasWin32Time = false;
  bool MarksCollections = false;
  bool ServerUtf8 = false;
};

// The date text of upload headers and RFC-form time properties: English
// day and month names, "Tue, 05 Jan 2010 09:04:05 GMT", whatever the locale.
std::string WebDavDateText(TDateTime Time);
// The ISO form with hyphens between the time parts: "2010-01-05T09-04-05Z".
std::string WebDavIsoText(TDateTime Time);
// The normal form of a URL for comparing hrefs: explicit port removed,
// entities and escapes decoded, one trailing "/" dropped, "https:" as
// "http:".
std::string WebDavNormalURL(const std::string& URL);

// Used by the thread of its traverser; FTPAbort may come from another.
class TdmCISWebDAV : public TdmSyncFTP_Base {
 public:
  explicit TdmCISWebDAV(int32_t InTransportKind);
  ~TdmCISWebDAV() override;

  TIdFTPListItems* DirectoryListing() override { return Listing.get(); }
  // Sends a PROPFIND (Depth 0) unless the folder is known to exist; a
  // folder the server does not confirm raises "WebDAV not found: " + path.
  void FTPChangeDir(const std::string& Folder) override;
  // Lists the current folder (Depth 1), or the one resource Mask names
  // (Depth 0) when it holds no wildcard.
  void FTPListDirectory(const std::string& Mask, int32_t ModeValue, bool ListFlag, bool Option,
                        bool KeepListMode) override;
  // Protocol "http://" or "https://", Host without the port (the port comes
  // in Settings). Times are UTC.
  void FTPSetParameters(const std::string& Protocol, const std::string& Host, const std::string& User,
                        const std::string& Password, const std::string& Path, int32_t TimeoutMs,
                        const TFTPSettings& Settings, bool ExclusiveAccess, bool& TimesAreUTC) override;
  // Sends nothing: the first request goes out with the first FTPChangeDir.
  void FTPConnect(int32_t TimeoutMs, bool Unattended, bool TryExtraServers) override;
  void FTPDisconnect() override;
  bool FTPConnected() override { return true; }
  std::string FTPCurrentDir() override { return CurrentFolder; }
  void DeleteFile(const std::string& Name) override;
  // MKCOL; 405 (the folder exists) succeeds.
  void CreateDir(const std::string& Name) override;
  bool FolderKnownMissing(const std::string& Name) override;
  // Refuses a folder that is not empty ("Folder not empty").
  void DeleteDir(const std::string& Name) override;
  // One MOVE when only the name or only the folder changes, else two.
  void RenameFile(const std::string& OldName, const std::string& NewName) override;
  // A reply other than 2xx raises and leaves Target as it was.
  void FTPGetToStream(const std::string& RemoteName, TStream& Target, bool Resume) override;
  // A failed download leaves no local file.
  void FTPGet(const std::string& RemoteName, const WideString& LocalName, bool Resume) override;
  void FTPPut(TStream& Source, int64_t& ModificationTime, int64_t& CreationTime, const std::string& RemoteName,
              int64_t SourceSize, int64_t ResumeOffset, int64_t& ServerTime) override;
  void FTPPutFromFile(const WideString& LocalName, int64_t& ModificationTime, int64_t& CreationTime,
                      const std::string& RemoteName, int64_t SourceSize, int64_t ResumeOffset,
                      int64_t& ServerTime) override;
  void FTPAbort() override;
  // A fresh client with the old one's settings, then the base's recovery.
  void FTPRecover() override;
  int32_t GetBlockSize() override { return 32768; }
  // Any thread (a cancel sets a short one while a transfer recovers).
  void SetTimeout(int32_t Ms) override;
  TCanSetTimestamp CanSetTimestamp() override;
  bool SupportsResume() override { return false; }
  // One resource's size, time and folder flag from a PROPFIND of Depth 0
  // (a size query never lists the whole folder); -1 when the server has no
  // such resource (404). The folder's listing is left as it was.
  int64_t GetFileInfo(const std::string& Name, TDateTime& Time, bool& IsFolder) override;
  bool CanGetFileInfo() override { return true; }
  bool SupportsMove() override { return true; }
  bool SupportsRename() override { return true; }
  bool AlwaysUTF8Names() override { return true; }
  bool UsesServerTrash() override { return Settings.SyncTimestamps == 3; }
  // The "quota-available-bytes" a reply reported; -1 when none did.
  int64_t GetFreeSpace() override { return KnownFreeSpace; }
  bool ListingNamesAreUnicode() override { return true; }
  bool ListingTimesExact() override { return true; }
  // A PUT the server answered with 2xx took exactly the Content-Length
  // bytes sent: no size query after it. Downloads are still checked.
  bool CheckSizeAfterTransfer() override { return !uploadConfirmed_; }
  bool SetTimestamp(const std::string& Name, int64_t ModificationTime, int64_t CreationTime) override;
  void ClearProfileCache() override;

  // ---- Parts the tests reach ----
  std::string MakeAbsolutePath(const std::string& Path) const;
  std::string PathToURL(const std::string& Path, bool WithServer, bool TrailingSlash) const;
  // The name of Href below FolderURL ("" for the folder itself); keeps the
  // href's encoding.
  static std::string RelativeName(const std::string& Href, const std::string& FolderURL);
  // Whether the request shall be repeated after E (attempt N from 0); 413
  // and 507 raise ENxFTPAllocationExceeded.
  bool RetryAfterError(const ENxSocketError& E, int32_t N);
  TWebDavKnowledge& Knowledge();

  // The client; FTPRecover puts a fresh one in its place. The calls that
  // come from other threads (FTPAbort, SetTimeout) reach it under
  // clientLock_, and the swap takes that lock, so they never meet a client
  // that is missing or being destroyed.
  std::unique_ptr<TNxWebDav> WebDav;
  std::mutex clientLock_;
  int32_t MaxAttempts = 0;
  std::string BaseURL;
  int32_t TransportKind = 1;
  bool StorageServiceHost = false;
  bool TimeHeadersSent = false;
  bool StrategyRetryAllowed = false;
  bool RelativeDestination = false;
  std::atomic<bool> Aborted{false};
  bool TimestampFailed = false;
  int64_t LastSendProgress = 0;
  bool NoCollectionSlash = false;
  // The login method the side asks for that its transport cannot speak
  // (NTLM or Digest on the socket transport): FTPConnect refuses to go on
  // rather than send Basic credentials instead. Empty when none.
  std::string UnsupportedAuthentication;
  // Waits between retries in ms (tests shorten it).
  int32_t RetryWaitMs = 100;

 private:
  // A client with this back-end's fixed settings and handlers.
  std::unique_ptr<TNxWebDav> MakeWebDav();
  void WithRetries(const std::function<void()>& Call);
  void WebDAVGetAllProperties(const std::string& URL, bool SwitchingAllowed);
  bool TryOtherStrategies(const std::string& URL, bool SwitchingAllowed);
  void NoteTimeProperty(const std::string& Name, const std::string& Value);
  void ApplyProperty(TIdFTPListItem& Entry, const std::string& Name, const std::string& Value);
  void MoveResource(const std::string& OldPath, const std::string& NewPath, const std::string& Source,
                    const std::string& Destination, bool& Repeated);
  void RenameOnce(const std::string& OldName, const std::string& NewName, int32_t Depth);
  // Raises ENxSocketError "HTTP ERROR <status> <reason>" with the status as
  // code unless the last reply was 2xx (or one of Also).
  void CheckStatus(const std::string& What, std::initializer_list<int32_t> Also = {});
  void RaiseTimeout();
  void Progress(int64_t Done);
  std::shared_ptr<TWebDavKnowledge> OwnKnowledge;  // without a profile
  // The last transfer was an upload whose PUT the server accepted whole.
  bool uploadConfirmed_ = false;
};
