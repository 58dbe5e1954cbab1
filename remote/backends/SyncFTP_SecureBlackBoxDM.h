// The SFTP back-end TdmSyncFTP_SecureBlackBox on libssh's SFTP client:
// connect with the log-in fallback, folders, listings (over SFTP, or with
// "ls" over SSH when the settings ask for it), file operations, attributes,
// time stamps, and transfers with resume and partial updating
// (SyncFTP_SecureBlackBoxDM_transfer.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "remote/backends/SyncFTP_SSHBase.h"

class TdmSyncFTP_SecureBlackBox : public TdmSyncFTP_SSHBase {
 public:
  TdmSyncFTP_SecureBlackBox();
  ~TdmSyncFTP_SecureBlackBox() override;

  TIdFTPListItems* DirectoryListing() override { return Listing.get(); }
  // Opens the folder on the server once (ENxFTPError "Cannot open directory "
  // + path when it cannot) and makes it current.
  void FTPChangeDir(const std::string& Folder) override;
  // The current folder (Path: a name mask) over SFTP, or the whole tree with
  // "ls" when the owner lists subfolders and listing method 2 is set.
  void FTPListDirectory(const std::string& Path, int32_t ModeValue, bool ListFlag, bool Option,
                        bool KeepListMode) override;
  bool ListingIsRecursive() override { return RecursiveComplete; }
  void FTPSetParameters(const std::string& Protocol, const std::string& Host, const std::string& User,
                        const std::string& Password, const std::string& Path, int32_t TimeoutMs,
                        const TFTPSettings& Settings, bool ExclusiveAccess, bool& TimesAreUTC) override;
  void FTPConnect(int32_t TimeoutMs, bool Unattended, bool TryExtraServers) override;
  void FTPDisconnect() override;
  bool FTPConnected() override;
  // The server's absolute path of "." (the log-in folder).
  std::string FTPCurrentDir() override;
  void DeleteFile(const std::string& Name) override;
  void CreateDir(const std::string& Name) override;
  void DeleteDir(const std::string& Name) override;
  void RenameFile(const std::string& OldName, const std::string& NewName) override;
  // One posix-rename@openssh.com where the server offers it, else false.
  bool ReplaceFile(const std::string& OldName, const std::string& NewName) override;
  int64_t GetFileSize(const std::string& Name) override;
  bool CanGetFileSize() override { return true; }
  int64_t GetFileSizeAndTime(const std::string& Name, TDateTime& Time) override;
  bool CanGetFileSizeAndTime() override { return true; }
  // Time 0 for entries dated before 1970.
  int64_t GetFileInfo(const std::string& Name, TDateTime& Time, bool& IsFolder) override;
  bool CanGetFileInfo() override { return true; }
  // Reads from the target's end with Resume, else from 0.
  void FTPGetToStream(const std::string& RemoteName, TStream& Target, bool Resume) override;
  void FTPGet(const std::string& RemoteName, const WideString& LocalName, bool Resume) override;
  // Starts at ResumeOffset rounded down to the block size; with partial
  // updating only the blocks that differ are written and a longer old file
  // is cut to the source's size.
  void FTPPut(TStream& Source, int64_t& ModificationTime, int64_t& CreationTime, const std::string& RemoteName,
              int64_t SourceSize, int64_t ResumeOffset, int64_t& ServerTime) override;
  void FTPPutFromFile(const WideString& LocalName, int64_t& ModificationTime, int64_t& CreationTime,
                      const std::string& RemoteName, int64_t SourceSize, int64_t ResumeOffset,
                      int64_t& ServerTime) override;
  void FTPAbort() override { Aborted = true; }
  int32_t GetBlockSize() override { return 32768; }
  void SetTimeout(int32_t Ms) override;
  TCanSetTimestamp CanSetTimestamp() override { return LimitedServer ? cstNotAtAll : cstDefinitely; }
  bool SupportsResume() override { return true; }
  bool SupportsRename() override { return true; }
  bool ListingNamesAreUnicode() override { return true; }
  bool ListingTimesExact() override { return true; }
  bool CheckSizeAfterTransfer() override { return true; }
  // Opens Name with create-exclusive and keeps the handle for the FTPPut
  // of the same name.
  bool CreateIfAbsent(const std::string& Name) override;
  // The modification time (a UTC file time); false when it could not be set.
  bool SetTimestamp(const std::string& Name, int64_t ModificationTime, int64_t CreationTime) override;
  // The item's own status (a link is not followed); a limited server takes
  // no attributes.
  bool GetItemMode(const std::string& Name, uint32_t& Mode) override;
  bool SetItemModeAndTime(const std::string& Name, uint32_t Mode, int64_t ModificationTime) override;
  bool KeepsModes() override { return !LimitedServer; }

  // Transfer block sizes (AutoAdjustTransferBlock: 2,096,896 down, 262,144
  // up).
  int32_t DownloadBlockSize = 2096896;
  int32_t UploadBlockSize = 262144;
  bool LimitedServer = false;

 private:
  // libssh's time-out ends one wait for the socket, and its SFTP calls then
  // wait again, for ever when the server stopped answering. The watch ends
  // the connection (shuts its socket down) once an operation has received
  // nothing for the time-out, or once the deadline of the thread that began
  // it has passed (a server that trickles; put off by what the operation
  // reports as moved); each operation, from the SFTP start after the log-in
  // on, is busy for its length.
  class TIdleWatch;
  class TBusy {
   public:
    explicit TBusy(TdmSyncFTP_SecureBlackBox& B);
    ~TBusy();
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;
    // Bytes the operation received (entries listed, data read): they put
    // the deadline off, the watch's and the thread's.
    void Moved(int64_t Bytes) const;

   private:
    TdmSyncFTP_SecureBlackBox& owner_;
    TIdleWatch* watch_;  // the watch entered (a reconnect replaces it)
  };
  std::unique_ptr<TIdleWatch> watch_;
  sftp_session Sftp();
  // Why the watch ended the connection ("" when it did not).
  std::string WatchText() const;
  [[noreturn]] void RaiseSftpError(const std::string& Context);
  // One SETSTAT of Name: the modification time (a UTC file time), and
  // WithMode the permission bits (07777 of Mode) too, then without a time
  // where it is 0. False where the server is limited or refused; What names
  // it in the logs.
  bool SetAttributes(const std::string& Name, bool WithMode, uint32_t Mode, int64_t ModificationTime, const char* What);
  // Asks a server that announces limits@openssh.com for its limits (one
  // request per connection) and notes whether it renames over a file.
  void ReadServerLimits();
  // The data of one write and one read request: what every server takes,
  // or more within the limits the server announced.
  size_t writePiece_ = 32768;
  size_t readPiece_ = 65536;
  bool posixRename_ = false;
  TSSHSession session_;
  TSFTPSession sftp_;
  // The file CreateIfAbsent made, open, and its full path.
  TSFTPFile created_;
  std::string createdPath_;
  // The file the last upload made and its size, as the server acknowledged
  // its writes: the size query that follows the upload is answered from
  // them once.
  std::string writtenPath_;
  int64_t writtenSize_ = 0;
};
