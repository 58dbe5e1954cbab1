// The rsync back-end TdmSyncFTP_RSync (protocol kinds 13, rsync over ssh,
// and 14, rsync to a daemon). It moves no data itself: it names the
// built-in rsync tool as the profile's external copying tool, so that the
// copy engine copies every file through that tool, and it answers listings
// and file deletions through a tool manager of its own.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "engine/copy/ExternalToolManager.h"
#include "remote/backends/SyncFTP_BaseDM.h"

// The kind of a failed rsync run by its exit code: a connection that did
// not come about or ended, a time-out, else the server's own "no"
// (fkServerError: unreadable files or folders, a refused module).
TFailureKind RsyncExitKind(int64_t Code);

class TdmSyncFTP_RSync : public TdmSyncFTP_Base {
 public:
  TdmSyncFTP_RSync(bool AUseSSH, tSyncProfileRun* AProfile);
  ~TdmSyncFTP_RSync() override;

  TIdFTPListItems* DirectoryListing() override { return Listing.get(); }
  // Moves the current folder only; nothing is contacted.
  void FTPChangeDir(const std::string& Folder) override;
  // The current folder listed by rsync (recursively when the owner lists
  // subfolders). "Cannot get rsync listing, error " + code when rsync
  // failed; a missing folder raises "No such file or directory: " + path.
  // A subfolder of the last recursive listing is answered from it while no
  // tool run may have changed the server since (the walk through a tree
  // costs one rsync), unless it holds nothing there: an empty or missing
  // folder is always asked of the server.
  void FTPListDirectory(const std::string& Path, int32_t ModeValue, bool ListFlag, bool Option,
                        bool KeepListMode) override;
  void FTPSetParameters(const std::string& Protocol, const std::string& Host, const std::string& User,
                        const std::string& Password, const std::string& Path, int32_t TimeoutMs,
                        const TFTPSettings& Settings, bool ExclusiveAccess, bool& TimesAreUTC) override;
  // Checks the rsync program and the key, then builds the rsync definition.
  void FTPConnect(int32_t TimeoutMs, bool Unattended, bool TryExtraServers) override;
  void FTPDisconnect() override { MightBeConnected = false; }
  bool FTPConnected() override { return true; }
  std::string FTPCurrentDir() override { return CurrentFolder; }
  // Through the tool's deletion command.
  void DeleteFile(const std::string& Name) override;
  // Through an empty folder sent with --mkpath: the missing parents are
  // made with it.
  void CreateDir(const std::string& Name) override;
  // Folders that a listing of this connection found missing, and those
  // below them.
  bool FolderKnownMissing(const std::string& Name) override;
  // The folder's listing (kept for the listing of it that follows).
  int32_t FolderExistsOnServer(const std::string& Name) override;
  void DeleteDir(const std::string& Name) override;
  void RenameFile(const std::string& OldName, const std::string& NewName) override;
  void FTPGetToStream(const std::string&, TStream&, bool) override {}
  void FTPGet(const std::string& RemoteName, const WideString& LocalName, bool Resume) override;
  void FTPPut(TStream&, int64_t&, int64_t&, const std::string&, int64_t, int64_t, int64_t&) override {}
  void FTPPutFromFile(const WideString& LocalName, int64_t& ModificationTime, int64_t& CreationTime,
                      const std::string& RemoteName, int64_t SourceSize, int64_t ResumeOffset,
                      int64_t& ServerTime) override;
  void FTPAbort() override {}
  int32_t GetBlockSize() override { return 32768; }
  void SetTimeout(int32_t) override {}
  TCanSetTimestamp CanSetTimestamp() override { return cstDefinitely; }
  bool CanGetFileSize() override { return false; }
  bool CanGetFileSizeAndTime() override { return false; }
  bool CanGetFileInfo() override { return false; }
  bool SupportsResume() override { return false; }
  bool SupportsMove() override { return false; }
  bool SupportsRename() override { return false; }
  bool AlwaysUTF8Names() override { return false; }
  bool ListingTimesExact() override { return true; }
  bool CheckSizeAfterTransfer() override { return false; }
  bool SetTimestamp(const std::string&, int64_t, int64_t) override { return false; }

  // The full path of a name against the current folder.
  std::string FullPath(const std::string& Name) const;
  // Fills the listing from the manager's lines; false for output that is
  // not a listing. A recursive listing is kept as the tree, unless
  // KeepTree (a folder inside the kept tree).
  bool TakeListing(bool Recursive, bool KeepTree = false);
  // The current folder lies below the kept tree, and no tool run may have
  // changed the server since the tree was listed.
  bool InsideTree() const;
  // Fills the listing of such a folder from the tree, as a recursive
  // listing of it would read; false when the tree holds nothing there (an
  // empty or missing folder).
  bool ListFromTree();

  bool UseSSH;
  tSyncProfileRun* Profile;  // not owned; may be absent
  std::unique_ptr<TExternalToolManager> ToolManager;
  std::string ToolPassword;

 private:
  // The last recursive listing: its folder (with a final "/"), its entries
  // and the count of remote changes it was taken at.
  std::string treeFolder_;
  std::vector<TRsyncListEntry> tree_;
  // tree_'s positions in the order of their names: the entries below a
  // folder are one range of it.
  std::vector<uint32_t> treeByName_;
  uint64_t treeChanges_ = 0;
  bool treeKept_ = false;
  // The run's early copy (TExternalToolManager::StartEarlyCopy) was tried,
  // and started: it is stopped with this back-end unless a batch took it.
  bool earlyTried_ = false, earlyStarted_ = false;
  // Folders a listing found missing (no final "/"), until a folder is made.
  std::vector<std::string> missingFolders_;
  // The listing that answered FolderExistsOnServer, for the listing of that
  // folder (with a final "/") while nothing changed on the server since.
  std::unique_ptr<TIdFTPListItems> held_;
  // Or the failure of that listing, given to the listing that follows in
  // its place (one rsync per folder, whichever asks).
  std::exception_ptr heldFailure_;
  std::string heldFolder_;
  uint64_t heldChanges_ = 0;
  bool heldRecursive_ = false;
};

// Adds kinds 13 and 14 to the traverser's back-end factory.
void RegisterRsyncBackEnds();
