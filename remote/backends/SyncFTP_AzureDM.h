// The blob storage back-end TdmAzure (protocol kind 9,
// "azure://container[@host:port]/..."): one container of one storage
// account as the remote side. A remote path is a blob name, a folder a name
// prefix ending in "/", a listing a paged blob listing with the delimiter
// "/" (or one flat listing of a whole folder), a rename a server-side copy
// and a delete. Files above 64 MiB go up as 4 MiB blocks and a block list;
// a file's time travels in the metadata item "nxlastmodified". Every server
// call goes through one retry rule.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "remote/backends/SyncFTP_BaseDM.h"
#include "remote/net/AzureStorage.h"

// "%" and two upper-case hex digits for blank, '"', "#", "%", "&", "*",
// "+", "<", ">", "@", "[", "]", "`", "{", "}", control characters and
// bytes of 128 and above; everything else ("/" and "?" too) as it stands.
std::string AzureEncode(const std::string& Text);
// Every "&amp;" as "&".
std::string AmpDecode(const std::string& Text);
// Adds the listed objects to Items as the back-end lists them: CutLength
// characters (the prefix's folder part, in delimiter mode) are cut from
// each name, one trailing "/" dropped, prefix entries become folders.
// Names outside the folder, or that could lead out of it (an empty step,
// "..", ".", NUL), are reported and left out.
void AzureObjectsToItems(const std::vector<TAzureObject>& Objects, const std::string& Folder, bool Flat,
                         std::vector<TIdFTPListItem>& Items);

// Used by the thread of its traverser; FTPAbort may come from another.
class TdmAzure : public TdmSyncFTP_Base {
 public:
  TdmAzure();
  ~TdmAzure() override;

  TIdFTPListItems* DirectoryListing() override { return Listing.get(); }
  // Nothing is sent; the folder becomes current.
  void FTPChangeDir(const std::string& Folder) override;
  void FTPListDirectory(const std::string& Mask, int32_t ModeValue, bool ListFlag, bool Option,
                        bool KeepListMode) override;
  // Host "container" (the service's own endpoint of the account, https) or
  // "container@host[:port]" (path-style, https only with a security mode
  // above 0). The user is the account name, the password its key (Base64).
  // Times are UTC.
  void FTPSetParameters(const std::string& Protocol, const std::string& Host, const std::string& User,
                        const std::string& Password, const std::string& Path, int32_t TimeoutMs,
                        const TFTPSettings& Settings, bool ExclusiveAccess, bool& TimesAreUTC) override;
  // Checks the container name and that the container exists; creates it
  // when it does not (asked first unless Unattended).
  void FTPConnect(int32_t TimeoutMs, bool Unattended, bool TryExtraServers) override;
  void FTPDisconnect() override {}
  bool FTPConnected() override { return true; }
  std::string FTPCurrentDir() override { return CurrentFolder; }
  bool SupportsFolders() override { return false; }
  bool UsesRecursiveListing() const { return Settings.ListCommand == 2; }
  void DeleteFile(const std::string& Name) override;
  void CreateDir(const std::string&) override {}
  void DeleteDir(const std::string&) override {}
  void RenameFile(const std::string& OldName, const std::string& NewName) override;
  // A server-side copy (the old object stays).
  bool CopyFile(const std::string& OldName, const std::string& NewName) override;
  bool SupportsCopy() override { return true; }
  // Size and time (UTC) of the blob; -1 when the service says there is none
  // (404). Any other failure raises.
  int64_t GetFileInfo(const std::string& Name, TDateTime& Time, bool& IsFolder) override;
  bool CanGetFileInfo() override { return true; }
  void FTPGetToStream(const std::string& RemoteName, TStream& Target, bool Resume) override;
  void FTPGet(const std::string& RemoteName, const WideString& LocalName, bool Resume) override;
  void FTPPut(TStream& Source, int64_t& ModificationTime, int64_t& CreationTime, const std::string& RemoteName,
              int64_t SourceSize, int64_t ResumeOffset, int64_t& ServerTime) override;
  void FTPPutFromFile(const WideString& LocalName, int64_t& ModificationTime, int64_t& CreationTime,
                      const std::string& RemoteName, int64_t SourceSize, int64_t ResumeOffset,
                      int64_t& ServerTime) override;
  void FTPAbort() override;
  int32_t GetBlockSize() override { return 32768; }
  // Every request of the storage waits at most Ms for each reply.
  void SetTimeout(int32_t Ms) override { Storage.Timeout = Ms; }
  TCanSetTimestamp CanSetTimestamp() override { return cstDefinitely; }
  // Writes the time into the metadata item the listing reads; false when
  // the blob is not there.
  bool SetTimestamp(const std::string& RemoteName, int64_t ModificationTime, int64_t CreationTime) override;
  bool SupportsRename() override { return true; }
  bool AlwaysUTF8Names() override { return true; }
  bool ListingNamesAreUnicode() override { return true; }
  bool ListingTimesExact() override { return true; }
  bool UploadsReplaceInPlace() override { return true; }

  // The blob name of a remote name (relative names below the current
  // folder), without leading "/", not encoded.
  std::string KeyFromPath(const std::string& Name) const;
  // Runs Call under the retry rule: a failure whose text names a socket,
  // a bad request, a communication problem or an internal server error is
  // tried again up to 20 times with waits of 100 ms, 200 ms, ... 2000 ms,
  // unless the run is cancelled or the back-end aborted.
  void WithRetries(const std::function<void()>& Call);
  // Uploads Source (Size bytes) as the encoded Blob: one request up to
  // 64 MiB, else 4 MiB blocks and a block list.
  void PutFromStream(TStream& Source, const std::string& Blob, int64_t Size, const TDateTime* Modified);

  static constexpr int64_t kSingleLimit = 67108864;  // 64 MiB
  static constexpr int64_t kBlockSize = 4194304;     // 4 MiB

  TAzureStorage Storage;
  std::string Container;
  std::atomic<bool> Aborted{false};
  // During a block upload, the offset of the block being sent.
  int64_t BlockOffset = 0;
  // The wait between retries (tests shorten it); ms per attempt number.
  int32_t RetryStepMs = 100;

 private:
  void CheckAborted();
  bool RetryAfterAzureError(const std::exception& E, int32_t Attempt);
  void PutBlob(TStream& Source, const std::string& Blob, const TDateTime* Modified);
  void PutBlocks(TStream& Source, const std::string& Blob, int64_t Size, const TDateTime* Modified);
};
