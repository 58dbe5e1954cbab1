// What the copier and the comparison need of a remote side: the transfers of one file (upload
// from a local file or a stream, download into a local file or a stream),
// the size of a remote entry, and the progress values the copier sets
// before a transfer and reads back afterwards. The remote traverser
// implements it; the copier finds it on a side's traverser by dynamic_cast.
#pragma once

#include <cstdint>
#include <string>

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
  // What TravGetFileSize can learn of one file by asking the server about
  // that file alone, without listing its folder: kLookNone, kLookSize (with
  // WantTime false), or kLookSizeAndTime (with WantTime true). A side that
  // answers no such query looks at nothing (the default).
  static constexpr int32_t kLookNone = 0, kLookSize = 1, kLookSizeAndTime = 2;
  virtual int32_t OneItemLook() { return kLookNone; }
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
