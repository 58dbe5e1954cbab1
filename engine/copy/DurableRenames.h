// Finished working copies made durable in batches instead of one data sync
// per file: copiers hand over a working copy whose descriptor is still open
// and locked; a durability thread syncs each destination file system once
// per batch (syncfs; each file's fdatasync where that fails, or where the
// batch holds only a few large files), then renames the batch's files into
// place. The new names reach the disk with the next batch's syncfs of the
// same file system, or with one more syncfs when a Flush waits for them or
// no batch follows for a moment (each touched folder's fsync where syncfs
// fails or was not used). A
// crash before a batch's renames leaves only working names, which the next
// copy of the same file removes; a name in place always holds the whole
// file. A replaced file is let go of after its rename, off the batch's
// path, and the thread, not the copier, starts the writeback of large files.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/copy/DestinationCheck.h"
#include "platform/PosixFile.h"

// Renames From to To, replacing what stands there unless NoReplace (then
// EEXIST when anything stands at To, which stays as it is); a busy name is
// tried up to five times in all, as a single copy would. 0 or the errno.
int RenameRetryingBusy(const std::string& From, const std::string& To, bool NoReplace);

// Any thread may call Add() and Flush(); the object's own thread settles the
// batches. mutex_ guards every member below it.
class TDurableRenames {
 public:
  // A file that did not reach its final name (Err: the errno of the failing
  // sync or rename; the working copy is removed), or a folder whose new
  // names may not be durable (FolderOnly, Path the folder). Tag is the
  // caller's tag of the file (0 for a folder). Appeared: a file handed over
  // as new found an item at its final name, which was left as it is.
  struct TFailure {
    std::string Path;
    int Err = 0;
    bool ToRight = true;
    bool FolderOnly = false;
    uint64_t Tag = 0;
    bool Appeared = false;
    // The file to be replaced changed after the listing: it stays, and the
    // copy went beside it under this name ("" if that failed too).
    bool DestChanged = false;
    std::string KeptAs{};
  };

  // A batch is settled once it holds MaxFiles files or MaxBytes bytes, and
  // by Flush(). While the thread settles one batch, the next one keeps
  // growing (up to FilesPerBatch of the descriptor limit) instead of holding
  // up the copiers, so that a slow disk is synced less often, not waited for
  // more often. Batches full by their count of files also start at least
  // Spacing apart (growing to at most kSpacedBatches times MaxFiles
  // meanwhile; MaxBytes still settles a batch at once): each
  // sync writes the folder blocks out, and a copier that creates a name in
  // a folder block under write waits for the disk, so fast copies of small
  // files are synced a few times a second, not dozens of times.
  // A rename that takes RenameWaited or longer shares the rest of its batch
  // out to the threads (kRenameWaited).
  explicit TDurableRenames(size_t MaxFiles = 256, int64_t MaxBytes = int64_t{256} << 20,
                           std::chrono::milliseconds Spacing = kBatchSpacing,
                           std::chrono::microseconds RenameWaited = kRenameWaited);
  // Settles whatever was handed over (the files are complete), then stops.
  ~TDurableRenames();
  TDurableRenames(const TDurableRenames&) = delete;
  TDurableRenames& operator=(const TDurableRenames&) = delete;

  // Takes over Fd (the written, still locked working copy Working) and
  // renames Working to Final once the data is durable. Waits only while the
  // growing batch holds as many descriptors as it may. Tag comes back with
  // the file's failure. Replaces tells that a file stands at Final and is
  // to be replaced (it keeps its content until then); such a file is held
  // open across the rename and let go of by a helper thread, so that
  // freeing its blocks (with online discard a wait for the device) is not
  // part of the rename. Without Replaces nothing at Final is ever replaced:
  // an item that appeared there meanwhile stays, and the file fails
  // (Appeared) with its working copy removed.
  // Listed: the file to be replaced as the listing saw it; one that changed
  // since is not replaced (DestinationCheck.h).
  void Add(PosixFd Fd, std::string Working, std::string Final, int64_t Bytes, bool ToRight, uint64_t Tag = 0,
           bool Replaces = false, TListedDest Listed = {});
  // Makes the new name of an item moved into Folder (by the caller, e.g. a
  // file moved into the trash) durable on the thread: with the next syncfs
  // of its file system, or the folder's own sync where that fails. Flush
  // waits for it too.
  void AddMovedName(const std::string& Folder);
  // The same for a Folder known to lie on the file system Device (as a
  // status read of it answers), without reading its status again.
  void AddMovedName(const std::string& Folder, uint64_t Device);
  // Settles the open batch and waits until every file handed over so far is
  // in place (its name durable) or failed; returns the failures since the
  // last Flush. The tags not taken by WaitForDurableTags are dropped.
  std::vector<TFailure> Flush();
  // Hands the open batch to the thread now, full or not, and returns at
  // once: a caller with other work before its Flush lets the sync and the
  // renames run meanwhile.
  void SettleOpenBatch();
  // Waits as Flush does, but returns as soon as some tagged files are in
  // place under durable names: their tags (not 0), each once, and only once
  // every file handed over with that tag is so (a tag with a failed file,
  // or one whose folder's sync failed, never comes back here; Flush tells
  // the failures). Empty once everything handed over is settled, when the
  // next Flush returns at once. A caller records what is durable while the
  // rest is still synced.
  std::vector<uint64_t> WaitForDurableTags();
  // Nothing handed over is waiting to be settled.
  bool Idle();
  // A file handed over and not renamed into place yet (nor failed) has Path
  // (a system path, as given to Add) as its working or its final name. A
  // caller that is about to rename or move an item at Path settles first
  // only then.
  bool HoldsName(const std::string& Path);

  // The files per batch for this process: MaxFiles, fewer where the
  // descriptor limit is low (two batches of descriptors are held at most;
  // all instances of a process together hold no more than that).
  static size_t FilesPerBatch(size_t MaxFiles);
  // The descriptors an object made with MaxFiles reserves. Growing the
  // descriptor table of a process with threads waits for the kernel's
  // readers of the old table (about 30 ms); a program that reserves them at
  // its start, while it has one thread, makes that of the run free.
  static uint64_t DescriptorsReserved(size_t MaxFiles = 256);

  // The least time between the starts of two batches that are full by
  // their count of files only (by default), and how many times MaxFiles
  // such a batch may grow to meanwhile.
  static constexpr std::chrono::milliseconds kBatchSpacing{250};
  // A file of at least this many bytes has its writeback started by the
  // thread while it waits for the open batch to fill, so that the batch's
  // syncfs finds little left to write; smaller files wait for the syncfs
  // (one system call fewer each). The copier never starts it: a start waits
  // while the device's queue is full, as it is during a sync.
  static constexpr int64_t kWritebackFrom = 65536;
  static constexpr size_t kSpacedBatches = 16;
  // A batch of at most kOwnSyncsUpTo files that hold kOwnSyncsFrom bytes
  // or more syncs each file's data and then its folder instead of the file
  // system.
  static constexpr size_t kOwnSyncsUpTo = 4;
  // A rename that took this long waited (for the device, the journal, a
  // busy name): the thread stops renaming the batch alone.
  static constexpr std::chrono::microseconds kRenameWaited{500};
  static constexpr int64_t kOwnSyncsFrom = int64_t{8} << 20;

 private:
  struct TItem {
    PosixFd Fd;
    std::string Working, Final;
    bool ToRight = true;
    uint64_t Tag = 0;
    int64_t Bytes = 0;
    bool Replaces = false;
    TListedDest Listed;
    std::string KeptAs;  // set by the rename when the destination changed
  };
  // Hands the open batch to the thread unless it waits for one already
  // (the process's descriptors are spent).
  void HandOverIfIdle();
  void Loop();
  // The tags of files settled on the thread: durable under their names, or
  // not (failed, or their folder's sync failed).
  struct TSettledTags {
    std::vector<uint64_t> Durable, NotDurable;
  };
  // A renamed file whose name waits for a sync (the thread's).
  struct TPendingTag {
    uint64_t Device = 0;
    std::string Folder;
    uint64_t Tag = 0;
  };
  // On the thread, without the mutex: sync, rename; the folders of names
  // still to be made durable go into pendingFolders_ (and their tags into
  // pendingTags_). True when the sync made every name pending before it
  // durable.
  bool Settle(std::vector<TItem>& Batch, std::vector<TFailure>& Failed, TSettledTags& Tags);
  // On the thread, without the mutex: renames each file of Batch whose
  // Err is 0 to its final name; Err := the errno where that fails.
  void RenameAll(std::vector<TItem>& Batch, std::vector<int>& Err);
  // On the thread, without the mutex: makes the pending names durable.
  void SyncPendingNames(std::vector<TFailure>& Failed, TSettledTags& Tags);
  // Under the mutex: counts the settled tags off; those whose files are all
  // durable go to durable_.
  void CountSettledTags(const TSettledTags& Tags);
  // On the thread, with Lock held on entry and return: starts the writeback
  // of the open batch's large files not started yet, in the order added,
  // until a batch is handed over.
  void StartDueWriteback(std::unique_lock<std::mutex>& Lock);
  // Under the mutex: the open batch is large enough to be settled now.
  bool OpenBatchFull() const;
  // Under the mutex: moves the open batch to the thread (started on first
  // use).
  void HandOverOpenBatch();

  // The threads a batch's renames share at most, and the renames that make
  // one thread more worth starting.
  static constexpr size_t kRenameThreads = 8;
  static constexpr size_t kRenamesPerThread = 4;
  // The threads that take shares of a batch's renames beside the object's
  // own thread: started when a batch first needs them and kept until the
  // object ends, so that a run of many batches starts them once. Between
  // batches they close the replaced files held across the renames.
  class TRenameHelpers;
  std::unique_ptr<TRenameHelpers> helpers_;  // made by the thread; its shares hand it held files
  // How long settled names may wait for the next batch's sync when no
  // Flush asks for them.
  static constexpr std::chrono::milliseconds kNamesDelay{500};
  const size_t maxFiles_;
  const size_t capFiles_;     // the open batch's limit while the thread is busy
  const size_t spacedFiles_;  // the open batch's limit before kBatchSpacing passed
  const int64_t maxBytes_;
  const std::chrono::milliseconds spacing_;
  const std::chrono::microseconds renameWaited_;
  // The descriptors every instance's batches may hold together, from the
  // process's limit when this instance was made (read once, not per file).
  const uint64_t budget_;
  // When the last batch was handed to the thread, once one was (the
  // steady clock starts at boot, so its epoch may be only moments ago).
  std::chrono::steady_clock::time_point lastHandOver_{};
  bool handedOver_ = false;
  // Renamed names whose folders are not synced yet, by file system; touched
  // only by the thread (and by the destructor after it ended).
  std::set<std::pair<uint64_t, std::string>> pendingFolders_;
  std::vector<TPendingTag> pendingTags_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<TItem> open_;
  int64_t openBytes_ = 0;
  // Descriptors of open_'s files whose writeback is still to be started
  // (the thread alone closes them, so a number here stays that file's).
  std::vector<int> writebackDue_;
  uint64_t handOvers_ = 0;  // open batches handed over so far
  std::deque<std::vector<TItem>> ready_;
  bool busy_ = false;
  bool stop_ = false;
  bool namesPending_ = false;  // pendingFolders_ is not empty
  int flushWaiters_ = 0;       // Flush calls waiting
  // When the oldest name now in pendingFolders_ was renamed (the thread's).
  std::chrono::steady_clock::time_point namesSince_{};
  std::vector<TFailure> failures_;
  // Per tag handed over and not settled yet: its files not settled, and
  // whether one of them is not durable.
  struct TTagCount {
    size_t Open = 0;
    bool NotDurable = false;
  };
  std::map<uint64_t, TTagCount> tagCounts_;
  // The working and final names of the files handed over and not settled
  // yet (HoldsName), each as often as it is held.
  std::map<std::string, size_t> heldNames_;
  // Under the mutex: Name is held once more (Count 1) or once less (-1).
  void CountHeldName(const std::string& Name, int Count);
  std::vector<uint64_t> durable_;  // tags all of whose files are durable, not taken yet
  // Folders of AddMovedName not yet taken over by the thread.
  std::vector<std::pair<uint64_t, std::string>> moved_;
  std::thread thread_;  // started by the first full batch or Flush
};
