// What the copier and the comparison need of a remote side: the transfers of one file (upload
// from a local file or a stream, download into a local file or a stream),
// the size of a remote entry, and the progress values the copier sets
// before a transfer and reads back afterwards. The remote traverser
// implements it; the copier finds it on a side's traverser by dynamic_cast.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/TnTClasses.h"
#include "platform/WideString.h"

class TFileCopyClass;

class TRemoteTransferSide {
 public:
  virtual ~TRemoteTransferSide() = default;

  // Uploads LocalName (or Stream from its start) to RemoteName. Raises the
  // remote error family on failure; returns when the server holds the
  // complete file. Times are file times (100 ns since 1601, UTC), nullptr
  // for none.
  virtual void NxPut(const WideString& LocalName, TStream* Stream, int64_t ExpectedSize, bool ReplaceViaBackup,
                     bool Verify, bool RetryOnVerifyFailure, TFileCopyClass* Copier, const WideString& RemoteName,
                     bool Resume, bool UseTempName, int64_t KnownPartialSize, const int64_t* SourceTime,
                     const int64_t* SecondTime, bool WantRemoteInfo) = 0;
  // Downloads RemoteName into LocalName; with UseTempName through a working
  // name beside it that is renamed into place (the old file stays until
  // then), or that Copier takes for its run's batch of durable renames
  // (TFileCopyClass::DownloadSettlesInBatch), which renames it later.
  virtual void NxGet(const WideString& RemoteName, const WideString& LocalName, int64_t ExpectedSize, bool Verify,
                     bool RetryOnVerifyFailure, TFileCopyClass* Copier, bool Resume, bool UseTempName,
                     int64_t KnownPartialSize, const int64_t* SourceTime, const int64_t* SecondTime) = 0;
  virtual void NxGetToStream(const WideString& RemoteName, TStream& Stream, int64_t ExpectedSize, bool Verify,
                             bool RetryOnVerifyFailure, TFileCopyClass* Copier, bool Resume, bool UseTempName,
                             int64_t KnownPartialSize, const int64_t* SourceTime, const int64_t* SecondTime) = 0;
  // The size of a remote entry; -1 when it is missing or cannot be asked.
  virtual int64_t TravGetFileSize(const WideString& Path, bool WantTime, bool AcceptFolders, bool PathIsAbsolute,
                                  int32_t MaxAttempts, int32_t Level) = 0;
  // The time and size of the entry the last upload or size query found
  // (time 0 when none).
  virtual void LastRemoteEntry(int64_t& Time, int64_t& Size) const = 0;
  // What a look at one entry just before the run removes it found.
  struct TEntryLook {
    // Found: the entry, with its Size (a file) or Folder set, and its Time
    // (a file time) when TimeKnown. Missing: the server says nothing is at
    // the name. Unknown: the server could not be asked, or its answers do
    // not tell (Reason says why); the caller leaves the entry alone.
    enum TKind { Found, Missing, Unknown } Kind = Unknown;
    int64_t Size = -1;
    int64_t Time = 0;
    bool TimeKnown = false;
    bool Folder = false;
    // The MD5 of the content where the server names it (empty: not named).
    std::vector<uint8_t> Digest;
    std::string Reason;
  };
  // Looks at the entry at Path (absolute on the server) as it is now: by a
  // query about that entry alone where the back-end has one, else (and to
  // confirm an entry that such a query did not find) by a listing of its
  // folder made afresh for the first removal there in this connection and
  // kept for the removals after it in that folder. Times are in the frame
  // of the side's listings; AsListed: in the listing's own form too (a
  // listing without seconds, or with days alone, is compared with a listing
  // only). Raises nothing.
  virtual TEntryLook LookAtEntry(const WideString& Path, bool AsListed) = 0;
  // Whether the last transfer used a working name (and so may be resumed).
  virtual bool TransferUsedTempName() const = 0;
  // The run log's words for a failure of this side: its protocol, its
  // server and Reason (RemoteErrorLine), with no secret in them.
  virtual std::string ErrorLine(const std::string& Reason) const = 0;
  // The free space the server reports; negative when it cannot tell.
  virtual int64_t RemoteFreeSpace() = 0;
  // Keeps a known free space in step after a copy to this side changed its
  // bytes by -Delta (Delta: the old size minus the new one).
  virtual void AdjustRemoteFreeSpace(int64_t Delta) = 0;
  // Reconnects after a failed transfer; failures are swallowed.
  virtual void ReconnectQuietly() = 0;
  // Renames or moves one file on the server (a path or a new name), also
  // where the side does not rename folders; false with the traverser's
  // last error text set when the server refuses.
  virtual bool RenameEntry(const WideString& OldPath, const WideString& NewPath) = 0;
  // Whether the server renames files at all (every side but an rsync one),
  // whatever the side's settings say of renaming folders.
  virtual bool RenamesFiles() = 0;
  // Whether the connection to the server is still open.
  virtual bool StillConnected() = 0;

  // Set by the copier before a transfer: the bytes the progress counts
  // against, and the halves of a relay (first half: progress shows half the
  // bytes; second half: it starts at half).
  int64_t TransferTotal = 0;
  bool ProgressFirstHalf = false;
  bool ProgressSecondHalf = false;
  // Set around a transfer that names itself in the progress: while it is
  // not empty, the transfer's progress is shown as this text with the
  // percentage (or the bytes so far when the size is unknown).
  WideString StatusPrefix;
};

class tNxFolderTraverse;

// Whether files are renamed on the remote side T (every side but an rsync
// one, whatever it says of folders).
bool RemoteSideRenamesFiles(tNxFolderTraverse& T);
// Whether a file can be moved within the remote side T: a rename, or a
// copy on the server and a deletion. Older versions and the folder for
// deleted files need it there.
bool RemoteSideMovesFiles(tNxFolderTraverse& T);

// Names the transfers of Side (when there is one) for its lifetime.
class TTransferTextScope {
 public:
  TTransferTextScope(TRemoteTransferSide* Side, const WideString& Text) : side_(Side) {
    if (side_) side_->StatusPrefix = Text;
  }
  ~TTransferTextScope() {
    if (side_) side_->StatusPrefix.clear();
  }
  TTransferTextScope(const TTransferTextScope&) = delete;
  TTransferTextScope& operator=(const TTransferTextScope&) = delete;

 private:
  TRemoteTransferSide* side_;
};
