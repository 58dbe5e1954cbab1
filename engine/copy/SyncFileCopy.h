// TFileCopyClass, the engine's file copier: one job at a time, run on the
// calling thread or on the copier's own thread, with the hand-over fields
// through which a copier thread asks the main thread. Split by topic in _*.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/copy/DestinationCheck.h"
#include "engine/copy/SliceDigestPool.h"
#include "engine/copy/SyncPartialUpdateLogic.h"
#include "filesystem/FileListDatabase.h"
#include "filesystem/MacintoshFile.h"
#include "filesystem/NxBufferTextFile.h"
#include "filesystem/NxFolderTraverse.h"
#include "filesystem/NxNiftyClasses_combiners.h"
#include "filesystem/SyncFileStuff_listentry.h"
#include "filesystem/SyncFileStuff_storednames.h"
#include "foundation/Basics.h"
#include "foundation/NxGlobal.h"
#include "platform/Event.h"
#include "platform/PosixFile.h"
#include "platform/Thread.h"
#include "platform/WideString.h"

class tSyncProfileRun;
class TFileCopyClass;
class TdmZIPPackages;
class TExternalToolManager;
class TRemoteTransferSide;

// A working object the copier owns during one transfer (a cipher, a memory
// or upload stream); the routines that make one derive from this.
class TCopierOwnedObject {
 public:
  virtual ~TCopierOwnedObject() = default;
};

// The state of a copier and its thread. Who moves between which states:
//   Create, Reset                -> csNotStarted
//   FileCopy (a job set up)      -> csBusy
//   copier thread, job finished  csBusy -> csDone; the run collects -> csReady
//   a question from the thread   csBusy -> csProblem / csWarning / csDecision /
//                                csChoice; the main thread answers -> csBusy
//   the run when copying is over -> csDoStop; the thread ends -> csStopped
enum tCopierStates : uint8_t {
  csNotStarted = 0,
  csReady = 1,
  csBusy = 2,
  csDone = 3,
  csProblem = 4,
  csDoStop = 5,
  csStopped = 6,
  csWarning = 7,
  csDecision = 8,
  csChoice = 9,
};

// The scheduler program's text for a package upload: "Copying ZIP: ", the
// done and total sizes and the percentage in six places with two decimals
// ("( 50.00%)"); only the done size for a total of 0 or less.
std::string PackageCopyText(int64_t Done, int64_t Total);

// What a copier is doing, for the status line (ShowCopyStatus) and the run's
// display of its parallel copiers.
// The phases of the ZIP module's report on one file it compresses.
enum class TZFProgressPhase { ppStart, ppProcess, ppEnd };

enum tCopyingActivities : uint8_t {
  acNone = 0,
  acCopying,
  acMoving,
  acFindingResumePoint,
  acCopyingZIPFile,
  acZipping,
  acEncrypting,
  acChecksumming,
  acRetrying,
  acCreatingTempFile,
  acWaitingForMD5,
  acConnecting,
  acUnzipping,
  acVerifying,
};
inline constexpr int32_t kCopyingActivityCount = 14;
// The words of the activities, indexed by tCopyingActivities.
extern const char* const CopyingActivityNames[kCopyingActivityCount];

// A speed limit (megabytes per second) that means "no limit".
inline constexpr double kNoSpeedLimit = 1000000.0;
// A profile's speed limit as the copiers use (and store back) it: at least
// 0.001, at most kNoSpeedLimit.
double ClampSpeedLimit(double Limit);
// One speed-limit pause: Count sleeps of Ms milliseconds (at most about a
// second in all); ResizeBuffers when the copier is more than a second
// behind. Needed: seconds the bytes should have taken; Elapsed: seconds
// since the last pause. Nothing (Count 0) when Elapsed >= Needed.
struct TSpeedLimitPause {
  int32_t Count = 0;
  int32_t Ms = 0;
  bool ResizeBuffers = false;
};
TSpeedLimitPause PlanSpeedLimitPause(double Needed, double Elapsed);
// The pacing of one direction of a run: one budget at the limit for all its
// copiers together. Every counted byte moves on the time by which the
// direction has paid for what it moved, and a copier that is ahead of the
// clock waits. The time copiers spend between their bytes (each file's
// create, times, rename) runs on the same clock, so a file's fixed cost is
// paid out of the budget, never on top of it; a direction that stood still
// gains no credit beyond kPacerToleranceUs.
// Any copier thread may call Charge; Mutex guards PaidUntilUs.
inline constexpr int64_t kPacerToleranceUs = 50000;
struct TDirectionPacer {
  std::mutex Mutex;
  // Monotonic time (microseconds) by which the bytes counted so far are
  // paid at the limit; 0 before the first count.
  int64_t PaidUntilUs = 0;
  // Counts Bytes at BytesPerSecond at monotonic time NowUs (the caller holds
  // Mutex) and returns how many microseconds the caller is to wait (0 when
  // the direction is not ahead by more than kPacerToleranceUs). A rate of 0
  // or less counts nothing.
  int64_t Charge(int64_t Bytes, double BytesPerSecond, int64_t NowUs);
};

// The process's copying jobs, among which limits shared by several runs are
// divided: a run counts as one copying job while at least one of its copies
// is under way. Every transfer is registered before it starts and
// unregistered when it ends, failed or not (FileName may be null).
void JobStartedCopying(tSyncProfileRun& Run, const WideString* FileName);
void JobStoppedCopying(tSyncProfileRun& Run, const WideString* FileName);
// Runs of this process with a copy under way.
int32_t OwnCopyingJobCount();
// Copies of Run under way.
int32_t RunningCopiesOf(const tSyncProfileRun& Run);
// Registers a copy for its lifetime.
class TCopyingJobScope {
 public:
  TCopyingJobScope(tSyncProfileRun& Run, const WideString* FileName) : Run_(Run), FileName_(FileName) {
    JobStartedCopying(Run_, FileName_);
  }
  ~TCopyingJobScope() { JobStoppedCopying(Run_, FileName_); }
  TCopyingJobScope(const TCopyingJobScope&) = delete;
  TCopyingJobScope& operator=(const TCopyingJobScope&) = delete;

 private:
  tSyncProfileRun& Run_;
  const WideString* FileName_;
};

// The answers of the checksum service beside a file: its slice table (16
// bytes of MD5 per slice), and its whole-file MD5.
inline constexpr const char* kBlockChecksumSuffix = ".Tarv.md5.$$$";
inline constexpr const char* kWholeChecksumSuffix = ".Tarv.md5w.$$$";
// The result of a copy skipped because the checksum service gave no table
// and the profile forbids a full copy in its place (DontFallBackFromPartial).
inline constexpr int64_t kCopySkippedNoChecksums = 1168;
// The result of a FileCopy handed to the copier's thread.
inline constexpr int64_t kCopyHandedToThread = -10000123;
// LastResult while a job is pending (the low 32 bits all set).
inline constexpr int64_t kCopyNotFinished = 4294967295LL;
// The stack of a copier thread.
inline constexpr size_t kCopierThreadStackSize = 1024000;

// Program-wide copier settings (section Main of the settings store, set at
// start-up and by the settings dialog; any thread reads them).
// The masks of files that are never zipped individually (";" between masks).
void SetNeverZipMasks(const WideString& Masks);
WideString NeverZipMasks();
// The nice value given to copier threads (0 = as the run's thread).
extern std::atomic<int32_t> CopierThreadPriority;
// When on, CalcMultiStageProgress writes its figures to the thread's log.
extern std::atomic<bool> ProgressDebug;

// The copier's thread: runs the jobs of its copier and of the copier's queue
// slots one after another, in the order they were handed over (the job
// loop, TCopyThread::Execute), and never waits for the run between two jobs
// while one is queued. Owned by its copier and joined by it
// (TFileCopyClass::ReapStoppedThread or the copier's destructor). It starts
// with the per-thread values of the thread that made it (name tags, the
// run-log switch); the run-log lines of each job go into the ThreadLog of
// the slot that held the job. Running is written by the thread and read by
// the run's status display. SyncFileCopy_thread.cpp.
class TCopyThread {
 public:
  explicit TCopyThread(TFileCopyClass& Copier)
      : Copier(Copier), NameTags(GetNameTagSettings()), RunLogWasOpen(::RunLogOpen()) {}
  // Starts the thread with the copier-thread stack. 0 or the errno.
  [[nodiscard]] int Start();
  // Asks the loop to end after the job in progress.
  void Terminate() { Terminated.store(true, std::memory_order_release); }
  void WaitFor() { Thread.Join(); }
  // Runs Call on the main thread and waits for it (the main thread itself
  // runs it at once).
  static void SyncCall(const std::function<void()>& Call);

  TFileCopyClass& Copier;
  TNameTagSettings NameTags;
  bool RunLogWasOpen = false;
  std::atomic<bool> Terminated{false};
  TStackThread Thread;
  // The slot whose job runs now (nullptr between jobs).
  std::atomic<TFileCopyClass*> Running{nullptr};

 private:
  void Execute();
  void RunJobs();
  // The queued slot (the copier or one of its queue slots) handed over
  // first, taken off the queue; nullptr when none is queued.
  TFileCopyClass* TakeQueuedJob();
  // Appends the collected lines to Slot's ThreadLog and empties Collector.
  void HandLinesTo(TFileCopyClass& Slot);
  // Runs Job's job and publishes its result (csDone).
  void RunOneJob(TFileCopyClass& Job);
  // The result of Job's job that raised E: 217 for a canceled run, else the
  // thread's last error (5 when that is 0), reported to the user and the log.
  int64_t FailedJobResult(TFileCopyClass& Job, const std::exception& E);
  // The thread's run log is bound here; after each job the lines move to
  // the job's slot.
  TNxBufferTextFileClass Collector;
};

// The report of a copy job that raised: "Could not process " ... "Desired
// action was: " + the planned action's name + the last error's text.
WideString CopyJobFailureReport(const TFileCopyClass& Copier, const std::string& Message, int64_t LastErrorCode);

// The working name beside DestPath under which a new item for it is made
// before it takes its final name: the same for the same path on every run,
// so that a run that finds one a killed run left knows it as its own.
WideString WorkingNameFor(const WideString& DestPath);
// The working name Step names after Working (a WorkingNameFor name): its
// eight hexadecimal digits counted on by Step, so that it is still a
// working name (IsWorkingName) that a later run recognizes.
WideString NextWorkingName(const WideString& Working, uint32_t Step);

// One file copier. A copier that is not a parallel copier is used only by
// its run's thread. A parallel copier is shared by the run's thread and its
// own copier thread; the hand-over is ordered by QueuedSeq and CopyState
// (release on write, acquire on read) and the copier's WakeEvent: the run
// writes the job fields before QueuedSeq and the event; the thread writes the
// result fields before it sets csDone. Questions are answered on the main
// thread through the hand-over fields. No other lock guards a copier.
// A parallel copier may own queue slots: copiers of their own for job and
// result, without a thread, whose jobs its thread runs in turn, so that the
// run can hand over the next jobs while one is copied and collect finished
// ones in batches.
class TFileCopyClass {
 public:
  // A copier always works for a run (which it does not own).
  explicit TFileCopyClass(tSyncProfileRun* AProfile);
  TFileCopyClass(const TFileCopyClass&) = delete;
  TFileCopyClass& operator=(const TFileCopyClass&) = delete;
  // Passes "FCCD 1" .. "FCCD G" to the run's checkpoint trace; a running
  // copier thread is told to end, woken and joined (not when it has ended).
  ~TFileCopyClass();

  // ---- Lifetime (SyncFileCopy.cpp)

  // Binds the copier to AProfile: partial-update state set up for it,
  // CopyState csNotStarted, DestStat released, DatabaseRecord cleared.
  void Reset(tSyncProfileRun* AProfile);
  // Disconnects the spare connections that are remote traversers (errors
  // swallowed); frees nothing.
  void DisconnectSpareConnections();
  void FreeSpareConnections();
  // Raises BytesDoneMark to Value when larger; Value 0 sets it to 0.
  void RaiseBytesDoneMark(int64_t Value);

  // ---- The copy job (SyncFileCopy_job.cpp)

  // Records a copy job and runs it: on the calling thread (the result), or,
  // on a parallel copier without ARunDirectly, on the copier's thread
  // (kCopyHandedToThread at once; the result appears in LastResult).
  // Exceptions of the copy reach the caller of the direct path.
  int64_t FileCopy(const std::string& Dir, const WideString& AFileName, const WideString& ARelativeFolder,
                   const WideString& ASourcePath, const WideString& ADestPath, const WideString& ADestFolder,
                   const WideString& ASourceBase, const WideString& ADestBase, uint8_t AForward,
                   int32_t* ADestFolders, int32_t* ADestVersions, int32_t* ASourceGone, int64_t ASourceSize,
                   int64_t ADestSize, int64_t ARemoteSize, int64_t& ASourceTime, int64_t& ADestTime,
                   int32_t AEntryFlags, int32_t AEntryFlags2, bool ASpecialAction, TFileListEntry* AEntry,
                   tNxFolderTraverse* ASourceTrav, tNxFolderTraverse* ADestTrav, bool ADestExists,
                   bool ASourceOptical, bool AAlternateStream, uint8_t AActionCode, bool ARunDirectly);
  // The dispatch: per-file switches, FileCopyStart, clean-up, the outcome
  // written into the list entry; sets LastResult.
  int64_t CopyFileMain();
  // One progress bar over the stages of a file's work: ProgressFraction,
  // ProgressPosition and ProgressTotal from APosition of the running stage.
  void CalcMultiStageProgress(int64_t APosition);
  // The copy job from its start: a move by renaming on one volume, else the
  // copy (DoFileCopy) and, for a move, the source's deletion once the copy
  // is in place; the "COPY"/"MOVE"/"TEST" line and the statistics. 0, 217
  // cancelled, 98 an encrypted file that cannot be decrypted (nothing
  // copied), or the copying routine's code.
  int64_t FileCopyStart();
  // The move's rename: true when the job is over (Result set: 0 moved or
  // left alone, else the code); false when the file must be copied (another
  // volume, or the source stays after the rename). Never replaces a file
  // that the plan did not mean to replace.
  bool TryMoveByRename(int64_t& Result);
  // Deletes the source of a move (DeleteResult: 0 or the code, logged as
  // "DELETE ERROR"); the job's result is not changed.
  void DeleteSourceAfterMove();
  // The destination has the source's size and time (2 s tolerance).
  bool DestIdenticalToSource() const;
  // The after-copy clean-up of the destination handling; removes the
  // temporary file of an integrity-check restore (and nothing else).
  void CleanupAfterCopy();

  // ---- Status line and questions (SyncFileCopy_status.cpp)

  // The status line of the current step (reads fields without a lock; a
  // mixture of old and new values is accepted). A TransferKind outside
  // 0..13 throws ERangeError.
  void ShowCopyStatus(WideString& Text) const;
  // A yes/no question about the current file; true = yes. With dialogs
  // forbidden: Default at once, CopyState untouched.
  bool AskUser(const WideString& Text, bool Default, bool AllowCancel, int32_t Timeout);
  // A message to the user; returns once shown (nothing with dialogs
  // forbidden).
  void ShowPrompt(const WideString& Text);
  // The per-file question of Kind (0..4) with the run's arguments: in a
  // background run thread from the remembered decisions (218 unless settled
  // and allowed), on the main thread the run's question, elsewhere handed
  // to the main thread.
  int32_t AskPerFileQuestion(uint8_t Kind, const WideString& SourcePath, const WideString& DestPath,
                             bool IsDestination, int64_t ASourceSize, int64_t ADestSize, int64_t ASourceTime,
                             int64_t ADestTime);
  // What to do after a failed write: 1 same volume, 2 new disk, 3 give up,
  // 0 closed without a choice.
  int32_t AskChoice(const WideString& Text, int32_t Default);
  // ---- The copier thread's end (SyncFileCopy_thread.cpp)

  // Joins and frees a copier thread that has ended (csStopped), so that
  // CopyThread is nil afterwards; true when the copier has no thread left.
  bool ReapStoppedThread();

  // The spare connections, opened on first use (the host is told
  // "Connecting"); nullptr when one cannot be opened, with the reason in
  // ConnectionError ("" when none was given). Never replaced while set.
  // The run's thread alone calls them and reads ConnectionError.
  tNxFolderTraverse* GetSourceConnection(int32_t CopierIndex);
  tNxFolderTraverse* GetDestConnection(int32_t CopierIndex);
  std::string ConnectionError;
  // The progress callback of the MD5 of a restored file.
  void MD5Progress(bool& Cancel, int64_t Position);

  // ---- Progress and the speed limit (SyncFileCopy_progress.cpp)

  // The run-wide progress of Done bytes of a transfer of TransferSize
  // (scaled to the file's planned size), and the speed limit: with
  // ForcePause or CountForLimit the bytes since LastReportedPosition are
  // counted against the direction's budget and the copier waits as far as
  // the direction is ahead of it; without either they wait for a later
  // call. Throws SoftException when a 64-bit counter would overflow.
  void UpdateTransferProgress(bool ForcePause, bool CountForLimit, int64_t Done, int64_t TransferSize);
  // Counts Delta bytes against Limiter at Limit MB/s and sleeps until they
  // are due, in pauses of at most a second (PlanSpeedLimitPause) made of
  // slices that end early when the run is canceled.
  void SpeedLimitPause(double Limit, int64_t Delta, TDirectionPacer& Limiter);
  // The current file's progress to the host (or to the parent copier this
  // one works for; Done outside 1..Size then changes nothing).
  void NotifyFileProgress(int64_t Done, int64_t Size);
  // Speed-limit pauses this copier took (for the run log and tests).
  int32_t PausesTaken = 0;

  // ---- Around a transfer (SyncFileCopy_names.cpp)

  // After a rename to the final name of a left-to-right copy: the entry's
  // stored name follows DestPath when it differs from NewPath's name part.
  void AdoptFinalStoredName(const WideString& NewPath);
  void ResetTransferProgress();
  // With PreserveLastAccess, gives the local source Path its saved access
  // time back (the modification time is never touched, the file never
  // opened for writing). Readers of such a source set the file object's
  // NoAccessTime, so that this is needed only where the system refused it.
  void RestoreSourceAccessTime(const WideString& Path);
  // After an upload: reads the size and time the server gives the file
  // (RemoteTime: its effective time) and, when the profile asks for it and
  // the server changed the file, downloads it back over the local source
  // (RedownloadDone). Failures only leave log lines.
  void FetchServerModifiedUpload(int64_t RemoteTime);

  // ---- Transfer bookkeeping of the copying routines
  int64_t RecheckedSourceSize = 0;
  int64_t BytesBeforePiece = 0;
  int64_t LastReportedPosition = 0;
  TFileCopyClass* ProgressParent = nullptr;  // not owned
  int64_t ProgressRangeStart = 0;
  int64_t ProgressRangeEnd = 0;
  bool AppendInUse = false;
  bool NameHasTimeStamp = false;
  bool ZipFlag = false;
  bool SourceMissingFlag = false;
  bool TransferFlag = false;
  WideString TempStreamName;
  bool DirectStreamFlag = false;
  WideString TempDownloadName;
  tDatabaseRec DatabaseRecord;
  WideString UploadName;
  bool UnzippedSourceFlag = false;
  WideString ReplacedSourceName;
  WideString VersionTargetName;
  bool NoCacheIO = false;
  bool IOFlag2 = false;
  bool IOFlag3 = false;
  bool IOFlag4 = false;
  bool SourceNotZipped = false;
  std::atomic<int32_t> RestorePackageCounter{0};
  int64_t PartNumber = 0;
  int64_t VerifyPosition = 0;
  int32_t WriteErrorDecision = 0;
  TDateTime StartTime = 0;
  bool VersionsDone = false;
  // The old destination file should have been kept as an older version
  // and was not: it must not be replaced.
  bool VersionKeepFailed = false;
  bool StatisticsEligible = false;
  std::unique_ptr<tMacintoshFile> DestFile;
  bool ZipThisFile = false;
  bool EncodeNameWithTime = false;
  bool RenameTargetExists = false;
  bool MovedByRename = false;
  int64_t DeleteResult = 0;
  int64_t FoldersCreatedBefore = 0;
  int32_t ScratchCounter = 0;
  std::unique_ptr<TCopierOwnedObject> CipherObject;
  std::unique_ptr<tMacFileStat> DestStat;
  TDateTime RetryStartTime = 0;
  int64_t RetryErrorCode = 0;
  bool ReadErrorSeen = false;
  bool AutoResumeInEffect = false;
  int32_t IgnoreItemIndex1 = 0;
  int32_t IgnoreItemIndex2 = 0;
  int32_t IgnoreItemIndex3 = 0;
  int32_t IgnoreItemIndex4 = 0;
  WideString PackagePartsMask;
  std::unique_ptr<TWriteCombiner> WriteCombinerObject;
  bool DeleteIdenticalSource = false;
  double TransferRate = 0;
  std::atomic<uint8_t> CopyState{csNotStarted};
  tSyncProfileRun* Profile = nullptr;  // not owned
  std::unique_ptr<TdmZIPPackages> ZipPackages;
  std::unique_ptr<uint8_t[]> TransferBuffer;
  int64_t BufferSize = 0;
  int64_t InitialBufferSize = 0;
  bool ReadingDestination = false;
  int32_t VerifyResult = 0;
  int32_t ZipAddState = 0;  // files added to the current package
  bool WroteToTempName = false;
  bool ResultKindSet = false;
  WideString FinalDestName;
  uint8_t ErrorKind = 0;
  bool ZipRelated = false;
  // The local file that was zipped (a download of a remote source included):
  // a file continuing in a further archive is read from there again.
  WideString ZippedFrom;
  bool SkipBecauseExists = false;
  bool ResumePartial = false;
  bool SkipFile = false;
  bool ConflictRenameFlag = false;
  bool IncompleteRemoved = false;
  std::atomic<int64_t> ReportedTotal{0};
  int64_t PartialBytes = 0;
  int32_t PartialCheckpointKind = 0;
  WideString PartialFileName;
  TPartialUpdateLogic PartialUpdate;
  int64_t WebSpaceRemaining = 0;
  int64_t BytesTransferred = 0;
  int64_t SourceSizeAtStart = 0;
  int64_t VerifiedDestTime[2] = {0, 0};
  int64_t VerifiedDestSize[2] = {0, 0};
  // The last upload went to a side that does not keep the times it is
  // given (the server stamps the file itself): VerifiedDestTime holds the
  // server's time, which the file-list database records for that side.
  bool DestKeepsNoTimes = false;
  bool RedownloadDone = false;

  // ---- The job description, written by FileCopy
  std::string Direction;
  WideString FileName;
  WideString RelativeFolder;
  WideString SourcePath;
  WideString OrigSourcePath;
  WideString DestPath;
  WideString OrigDestPath;
  WideString DestFolder;
  WideString SourceBaseFolder;
  WideString DestBaseFolder;
  bool UsesExternalTool = false;
  uint8_t ForwardedFlag = 0;
  // The job's counters: the run's own results for a job done on the run's
  // thread; for a job handed to a copier thread, the job's counts below,
  // which the run adds to its results when it collects the job
  // (HandCountsToRun), so that no copier thread writes the run's results.
  int32_t* DestFoldersCreated = nullptr;
  int32_t* DestVersionsKept = nullptr;
  int32_t* SourceFilesGone = nullptr;
  struct TJobCounts {
    int32_t FoldersCreated = 0, VersionsKept = 0, SourceFilesGone = 0;
    int32_t* RunFoldersCreated = nullptr;
    int32_t* RunVersionsKept = nullptr;
    int32_t* RunSourceFilesGone = nullptr;
  } JobCounts;
  // On the run's thread: adds the counts of a job that a copier thread did
  // to the run's results, once.
  void HandCountsToRun();
  int64_t SourceSize = 0;
  int64_t DestSize = 0;
  int64_t TransferredSize = 0;
  int64_t RemoteSize = 0;
  int64_t RecordedSourceSize = -1;
  int64_t SourceTime = 0;
  int64_t DestTime = 0;
  int32_t EntryFlags = 0;
  int32_t EntryFlags2 = 0;
  bool SpecialCopyAction = false;
  TFileListEntry* Entry = nullptr;             // not owned
  tNxFolderTraverse* SourceTraverser = nullptr;  // not owned
  tNxFolderTraverse* DestTraverser = nullptr;    // not owned
  bool DestExistedAtStart = false;
  // The finished copy was handed to the run's durable batches: its final
  // name takes it only when the batch is settled, and the destination's
  // time and size as written are these (not what the final name shows yet).
  bool SettledInBatch = false;
  int64_t BatchedDestTime = 0;
  int64_t BatchedDestSize = 0;
  bool DestExists = false;
  bool SourceIsOpticalDrive = false;
  bool IsAlternateStreamCopy = false;
  bool CopyingLeftToRight = false;
  bool AddZipExtension = false;
  bool ExtractWholeArchive = false;
  int32_t EncodingKind = 0;
  bool ExclusiveAccess = false;
  bool TimeOrZipOnUpload = false;
  bool DestCheckDone = false;
  WideString LastCheckedDest;
  // Read by the status line on other threads, like TransferKind,
  // BytesDoneMark, LastRetryError and RestorePackageCounter.
  std::atomic<int64_t> TransferTotal{0};
  int64_t ZipSourceSize = 0;
  double ProgressFraction = 0;
  int64_t ProgressPosition = 0;
  int64_t ProgressTotal = 0;
  bool SourceIsRemote = false;
  bool DestIsRemote = false;
  WideString DisplaySource;
  WideString LogSource;
  bool KeepNameUnreplaced = false;
  int64_t SourceSizeCopy = 0;
  std::string SizeText;
  std::unique_ptr<tMacintoshFile> SourceFile;
  std::unique_ptr<tMacFileStat> SourceStat;
  int64_t AppendPosition = 0;
  int64_t BytesRead = 0;
  int64_t BytesWritten = 0;
  std::atomic<int64_t> BytesDoneMark{0};
  std::atomic<int64_t> ResumeBase{0};
  WideString TempSourceName;
  WideString DownloadTempName;
  WideString IncompleteName;
  int64_t PendingRead = 0;
  WideString TempCopyName;
  int64_t ResumePosition = 0;
  int64_t ChunkSize = 0;
  std::unique_ptr<TCopierOwnedObject> DownloadStream;
  std::unique_ptr<TCopierOwnedObject> UploadStream;
  int64_t ServerFileTime = 0;
  uint8_t ActionCode = 0;
  int64_t StageBytes1 = 0;
  int64_t StageBytes2 = 0;
  std::atomic<int64_t> LastResult{0};
  bool IsParallelCopier = false;
  // The copier whose thread runs this slot's jobs (this copier itself
  // unless this is a queue slot); never nullptr.
  TFileCopyClass* Worker = this;
  // Where a copier and its queue slot take turns (a pool of one copier with
  // one remote side): each has its thread and connection, and they take
  // turns at moving file data, so that one file's data goes at a time while
  // the other file is renamed into place and finished. The copier that owns
  // the turn (nullptr: no turns are taken); its lock is held from the moment
  // a transfer's data starts to move until it has gone. Declared before the
  // queue slots, so that it outlives their threads.
  TFileCopyClass* TurnOwner = nullptr;
  std::mutex DataTurnLock;
  // Written by the slot's thread only; the run reads it for the display.
  std::atomic<bool> HoldsDataTurn{false};
  // A job that keeps both versions of a conflict renames its source out of
  // the way first: pending from FileCopy until that rename has been done or
  // has failed (or the job ended without it). The run holds the other
  // direction's copy to the same name until then (WaitForConflictRename).
  // The destination file as listed, for the look before a replacing rename.
  TListedDest ListedDest;
  std::atomic<bool> ConflictRenamePending{false};
  std::atomic<bool> ConflictRenameFailed{false};
  void SettleConflictRename(bool Failed);
  // A transfer of this job is under way that moves its data in turns (slot's
  // thread only): the traverser takes the turn once the local side is ready,
  // just before the data moves, so that the next file's working file is made
  // while the other slot's data still goes.
  bool DataTurnDue = false;
  // Waits for the data turn (a no-op without turns, or where no transfer of
  // this job is under way).
  void TakeDataTurn();
  // Gives the turn back (a no-op when this job holds none); the traverser
  // calls it once a transfer's data has gone, before its rename into place.
  void EndDataTurn();
  // The queue slots whose jobs this copier's thread runs besides its own
  // (only on a copier of the pool; destroyed after the thread is joined).
  // A slot that takes turns (above) runs its jobs on a thread of its own.
  std::vector<std::unique_ptr<TFileCopyClass>> QueueSlots;
  // The hand-over number of the job waiting for the thread (0: none); set
  // by the run, taken back to 0 by the thread when it starts the job.
  std::atomic<uint64_t> QueuedSeq{0};
  // The hand-over number of the slot's latest job (run's thread only): the
  // run collects finished jobs in this order.
  uint64_t JobSeq = 0;
  std::unique_ptr<TCopyThread> CopyThread;
  WideString LastError;
  WideString LastError2;
  std::unique_ptr<TNxBufferTextFileClass> ThreadLog;
  std::unique_ptr<TAutoResetEvent> WakeEvent;
  std::atomic<int64_t> LastRetryError{0};
  std::atomic<uint8_t> TransferKind{acNone};
  uint8_t QuestionKind = 0;
  int32_t QuestionTimeout = 0;
  int32_t ChoiceDefault = 0;
  int32_t Answer = 0;
  bool QuestionDefault = false;
  bool QuestionCancelAllowed = false;
  bool MessageAnswer = false;
  WideString PromptText;
  int32_t ZipOpenCount = 0;
  int32_t ZipOpenState = 0;
  // The name of the file the ZIP module compresses now (its progress text).
  WideString ZipCurrentItem;
  std::atomic<int32_t> ProgressStage{0};
  std::atomic<int32_t> ProgressStages{1};
  std::unique_ptr<tNxFolderTraverse> SourceConnection;
  std::unique_ptr<tNxFolderTraverse> DestConnection;
  bool PackageTransferStarted = false;
  uint8_t LastQuestionKind = 0;
  std::unique_ptr<TExternalToolManager> ExternalTools;
  // The temporary file an integrity check restores into ("" when the job
  // writes to its real destination).
  WideString IntegrityRestoreName;

  // ---- Conflicting files (SyncFileCopy_conflict.cpp)

  // Renames the source of a kept conflict to its conflict name (the
  // profile's conflict options) without replacing anything; SourcePath,
  // DestPath, FinalDestName, PartialFileName and DisplaySource take the new
  // names. False with the thread's last error (183 when no number up to
  // 9,999 is free); the source then keeps its name. Throws ERunException
  // "Renaming conflicting files not supported for FTP or other Internet
  // Protocols." for a remote side.
  bool RenameConflictingFile();

  // ---- Copying a local file (SyncFileCopy_start.cpp, _central.cpp,
  //      _local.cpp, _dest.cpp, _finish.cpp, _read.cpp, _utils.cpp)

  // ---- Partial updates (SyncFileCopy_partial.cpp)

  // The suffix of the working copy of a partial update.
  static const char* const kPartialSuffix;
  // Whether the file takes part in partial updating (PartialUpdate.Active,
  // else its Reason); ConflictRenameFlag as for a conflict rename.
  void DecidePartialUpdating();
  // The base of a partial update before anything is opened: the existing
  // destination with its MD5 table from the database, copied to the working
  // copy (PartialUpdate.CompareSlices), or none (the reason logged). 0, or
  // the code of a failed working copy.
  int64_t PartialUpdateDecision();
  // The database's table of the destination as the base; false with the
  // reason. Result: the code of a failed working copy.
  bool ChooseDatabaseBase(int64_t& Result);
  // The working copy DestPath + kPartialSuffix made from the destination
  // (cloned where the file system can, else copied); 0 or the code.
  int64_t CreateTempCopyOfDest();
  // The local copy of a partial update: only the slices whose digest differs
  // from the base's are written into the working copy, which is then
  // finished, synced and renamed into place.
  void PartialLocalCopy(int64_t& Result);
  // Before appending to a shorter destination: the 5 MiB before the append
  // position (the destination's size cut to whole MiB) must be equal in
  // both files, else appending is switched off. False (ErrorCode set, both
  // files closed) when positioning or the first read failed.
  bool AppendPrepare(int64_t& ErrorCode);
  // After a write failure at Position: the start of the first block from
  // which the copy can go on, found by comparing blocks backwards; both
  // files positioned there. False when a read, seek or the run's cancel
  // stopped the search.
  bool FindResumePoint(tNxFile& Src, tNxFile& Dst, int32_t BlockSize, uint8_t* Buffer, int64_t& Position);
  // The working copy of the partial update shares the destination's blocks.
  bool PartialCloned = false;
  // A left-to-right update against the checksum service whose right-hand
  // file is an unfinished transfer of an older version: that file (in the
  // destination folder, under its stored name) is the base, the service's
  // table is asked for it, and it goes once the new file holds the final
  // name, or when the file is copied whole after all. Empty otherwise.
  WideString RightIncompleteBase;
  // Deletes RightIncompleteBase (logged) and forgets it.
  void DropRightIncompleteBase();
  // A base that is digested by reading it (right to left against the
  // checksum service) is copied into an uncloned working copy on a thread
  // of its own, while the service is waited for; FinishBaseCopy
  // waits for it (Stop: asks it to end first) and gives 0 or the failure's
  // code, the working copy then deleted.
  std::thread BaseCopyThread;
  std::atomic<int64_t> BaseCopyCode{0};
  std::atomic<bool> BaseCopyStop{false};
  int64_t FinishBaseCopy(bool Stop = false);
  // The working copy was made empty, to be filled from the source (no clone,
  // left to right).
  bool WorkingFromSource = false;
  // The threads that digest the slices of partial updates, started with the
  // copier's first partial update and kept for its later ones.
  std::unique_ptr<TSliceDigestPool> DigestPool;

  // ---- The checksum service of the right-hand side
  //      (SyncFileCopy_remotemd5.cpp)

  // Asks the service for the block checksums of Name (relative to the right
  // base folder); false when the request could not be written.
  bool RequestFileChecksums(const WideString& Name);
  // A right-to-left copy against the checksum service without a destination
  // builds on the working copy an interrupted copy left (at least Limit
  // bytes) once the source's table is asked for; DestSize becomes its size.
  bool LeftoverWorkingCopyIsBase(int64_t Limit);
  // Removes the working copy CreateTempCopyOfDest made (no partial update).
  void DropPartialWorkingCopy();
  // Waits for the service's answer for the right-hand file (the destination
  // of a left-to-right copy, else the source) and loads it into
  // PartialUpdate.RightTable (answers in slices of 200,000 bytes switch the
  // slice size). An empty answer ("Remote service unable to generate
  // checksums for ..."), an outdated one or one of a wrong length is deleted;
  // an outdated or wrong one is asked for again. False when the file cannot
  // be looked up, the service failed, the wait timed out or the run was
  // cancelled. Throws SoftException "bytescopied<>RemoteMD5Size" for an
  // accepted answer that reads short.
  bool LoadRemMD5();
  // Deletes the answer LoadRemMD5 loaded (PartialUpdate.WorkFileName).
  void RemoveChecksumAnswer();
  struct TRightHandFile;
  TRightHandFile RightHandFile();
  // Size of Path on the right-hand side (-1 missing) and its time.
  int64_t RightHandSize(const TRightHandFile& R, const WideString& Path, int64_t& Time);
  void DeleteRightHandFile(const TRightHandFile& R, const WideString& Path);
  // The right-hand file's size and time anew, the accepted answer lengths
  // and the time-out; false when the file cannot be looked up.
  bool PrepareChecksumWait(const TRightHandFile& R, int64_t& E1, int64_t& E2, int32_t& Timeout);
  // The central copying routine, then the transfer's clean-up; an exception
  // with result 0 becomes 1 and is raised again.
  int64_t DoFileCopy();
  // Duration and rate of the file into the run's results.
  void AddTransferStatistics();
  // The central copying routine: prepares, chooses the method, puts the
  // file into ZIP form (SyncFileCopy_zip.cpp) and copies a local file, or
  // hands a remote side's file to RemoteCopy. Result: 0 or the code.
  void CentralCopy(int64_t& Result);
  // ---- ZIP roads (SyncFileCopy_zip.cpp)

  // The file goes into the run's ZIP package: packages in use and not
  // switched off, left to right, not too large, not a never-zip name.
  bool GoesIntoPackage() const;
  // Creates or reopens the archive the module writes into (Level: 0 none to
  // 3 maximum compression): its folder and name, an existing archive of that
  // name replaced or added to, splitting and encryption. Failure shows as
  // the module's archive not open (logged). Throws SoftException "Not in
  // parallel" on a parallel copier with packages.
  void OpenNewZIPPackage(int32_t Level);
  // Adds the current source to the open archive; completes a full package.
  // 0 added; 98 no error code; 217 cancelled; else the OS code.
  int32_t AddZIP(bool IsPackage, bool StorePaths, const WideString& NameInArchive);
  // The file zipped on its own: true when the copy is done (Result set);
  // false to go on copying the ZIP file, now the source, to DestPath.
  bool ZipIndividually(int64_t& Result);
  // Zips the rest of a file that continues in a further archive (ZipRelated)
  // until it is complete, each archive copied like the first.
  void ContinueZippedFile(int64_t& Result, const WideString& FirstDestPath);
  // The file added to the package: true when done (Result set); false when
  // packaging failed and the file is to be copied normally.
  bool ZipIntoPackage(int64_t& Result);
  // A remote source to be zipped is first downloaded to a local temporary
  // file that becomes the source. False with Result set when it fails.
  bool DownloadBeforeZipping(int64_t& Result);
  // The parts of an archive built in the destination folder get their
  // destination names and the source's times.
  void MoveZipPartsToDest();
  // Copies part PartIndex (0: the ".zip" part) of the current file between
  // the sides through a nested copier, its progress mapped into this file's;
  // PartDestName receives the part's destination name. 0 also for names
  // that are no ZIP names (nothing copied). A failure with CountKnown is
  // logged and, left to right, removes every part on both sides; without it
  // PartNumber becomes PartIndex. Left to right the local part is deleted.
  int64_t CopyZipPart(int32_t PartIndex, WideString& PartDestName, bool CountKnown);
  // Copies parts 1 to PartNumber (2147483647: until one is missing);
  // PartNumber ends on the last part copied. 0 or the first failure's code.
  int64_t CopyZipParts();
  // Deletes parts 0 to PartNumber of DestPath (and of SourcePath with
  // WithSourceParts) on their sides; failures are ignored.
  void DeleteZipParts(bool WithSourceParts);
  // Hands the completed package to the run's package transfer, after the
  // previous transfer was checked and this package verified. Nothing for a
  // package written at its place. False when it could not be handed over
  // (the run's PackageCopyFailed set).
  bool StartPackageTransfer();
  // Waits for the previous package transfer: a package that arrived counts
  // with its files; a failure stops the copying, is logged and reported in
  // the run's result, and hands the package's files back to the run as
  // failed (they are copied by the next run).
  void CheckPreviousPackageTransfer();
  // The folder of the right side that receives the packages.
  WideString PackageDestFolder() const;
  // Completes the package left open at the end of the copy phase; throws
  // SoftException when the package failed.
  void FinishOpenPackage();
  // A package was completed: one written in the destination's folder
  // counts its files as copied and itself as a package delivered.
  void PackageCompleted();
  // The text for a file that could not be zipped: "Cannot ZIP [: Name]
  // (Access problem)" for code 12, else "(error Code)".
  static WideString ZipErrorText(const WideString& Name, int64_t Code);
  // Checks the finished package before it leaves: it must read back whole
  // (a split one through all its parts). A package that does not is
  // deleted with its parts, the run's ZIP packaging is switched off and
  // LastError says "ERROR <code> testing ZIP integrity"; the module's
  // PartMissing tells the caller.
  void VerifyZipPackage();
  // The ZIP module's report on one file of the package being written
  // (Progress 0 to 100 in ppProcess; a negative Progress only asks for the
  // cancel request): the run shows "Zipping " + the package's percentage +
  // "% ", ended files counted whole. Cancel: the run's cancel request.
  void ZipFileProgress(TZFProgressPhase Phase, double Progress, bool& Cancel);
  // Rebuilds FinalDestName from the package chain of the file, starting at
  // OpenedPackage (the local copy of its newest package): 0, or the code of
  // a failed creation, rename or download; the failures of the reassembly
  // itself raise ("MD5 checksum mismatch after restore: " …). Bytes of a
  // failed restore are kept as FinalDestName + ".uncertainrestore".
  int64_t RestoreFromPackages(bool Alternative, const WideString& OpenedPackage);
  // The file stored zipped that arrived as DestPath (its name + ".zip"):
  // unpacked, or restored from its chain, to the name without ".zip"; the
  // archive is deleted. 0, or 98 / 112 with LastError.
  int64_t UnpackStoredZip();
  // ---- Remote roads (SyncFileCopy_remote.cpp)

  // The copy of a file with a remote side through that side's transfers:
  // download, upload, or a relay between two remote sides. Never raises:
  // Result 0, 217 canceled, 99 or the classified code, LastError set.
  void RemoteCopy(int64_t& Result);
  // The progress of a remote transfer: Done of Total bytes (Start: where
  // the transfer began, for the speed limit).
  void TraverserProgress(int64_t Done, int64_t Total, int64_t Start);
  // A remote transfer renamed its working name WrittenName into place.
  void ReplaceStoredTempName(const WideString& WrittenName);
  // The result of an exception of a download or relay from the remote
  // source (217 canceled, else 99): LastError the side's error line, the
  // line logged with the file Shown.
  int32_t SourceTransferError(const std::exception& E, const TRemoteTransferSide& Source, const WideString& Shown);
  // The result of an exception of a remote transfer to the destination
  // side: LastError (the side's error line) and ErrorKind set, the line
  // logged with the file Shown; the destination side is reconnected.
  int32_t ClassifyTransferError(const std::exception& E, const WideString& Shown);
  // Compares the copy with its source after a transfer (VerifyAfterCopy):
  // 0 verified; 1 contents differ, the destination deleted; 2 canceled, the
  // copy kept unverified; 3 contents differ, copy the file once more (only
  // once per file, with RetryOnFailedVerification); 4 the comparison failed,
  // the destination deleted. CompareCode gets the last comparison code.
  uint8_t VerifyCopy(int64_t& CompareCode);
  // Progress of the comparison; false once the run is canceled.
  bool VerifyProgress(int64_t Total, int64_t Done);
  // Brings a remote side's connection back after a failure; StopCopying
  // when it cannot (never for a spare connection).
  void Reconnect(tNxFolderTraverse* Traverser);
  // A free name for DestPath: the time-stamped form, else Base.$N$Ext with
  // the first free N (999 locally, 99 remotely); unchanged when none.
  void MakeUniqueDestName();
  // TransferBuffer, BufferSize, InitialBufferSize and ChunkSize for the
  // run's speed limit (megabytes per second; 1,000,000 or more: none).
  void SetupBuffers();
  // DestExists again just before writing (once per DestPath), and
  // SkipBecauseExists when the profile never replaces files.
  void RecheckDestExists();
  // The existing destination handled before the traverser puts the new
  // file at its name (kept as an older version, moved away, or left for
  // the replacing rename). Raises when an older version should have been
  // kept and was not: the old file then stays and the upload fails.
  void HandleExistingDestForTraverser();
  // An existing destination is to be kept as an older version before it is
  // replaced.
  bool KeepsOlderVersion() const;
  // The time of the file a replacement keeps as an older version: DestTime,
  // or, where the destination was listed by the working file of an upload
  // to take up (whose name carries the new file's time), the time the
  // server gives the file at DestPath. DestTime when that cannot be had.
  int64_t ReplacedFileTime();
  // Whether this copy's direction keeps older versions of what it replaces.
  bool DirectionKeepsVersions() const;
  // The first call for a file only decides (skip, the read-only question);
  // with RemoveExisting the existing destination is versioned, trashed,
  // unlinked (a link) or deleted. 0 or the refusing code.
  int32_t HandleDestFile(std::unique_ptr<tMacintoshFile>& DestFileObj, bool RemoveExisting, bool Silent);
  // The source's times into SourceStat (retried); false when not read.
  bool GetSourceTimes(tMacintoshFile* SourceObj);
  // SourceTime into all three times of SourceStat; false for an invalid time.
  bool ApplyListedTime();
  // The source's status onto the written working copy (times to the
  // nanosecond, mode, owner, attributes, ACL), its data to disk, the source
  // checked unchanged, the final name; flags after the rename. False when
  // the destination cannot be closed or the working copy cannot be
  // finished (LastResult holds the code).
  bool SetDstTimesAttrsSecurity(bool All);
  // The finished working copy may go to the run's batch of durable renames
  // (a plain local copy onto a plain name, no flags to set afterwards).
  bool CanSettleInBatch(uint32_t SourceFlags) const;
  // What a local copy and a download both need for that: the run batches
  // its renames, and the item at the local DestPath may be replaced later
  // by the batch's rename.
  bool DestAllowsBatch() const;
  // Reads the written working copy's time and size (open as Fd) for the
  // records where the run needs them (BatchedDestTime, BatchedDestSize).
  // False with LastResult set when its status cannot be read.
  bool ReadBatchedDestStatus(int Fd);
  // Hands the written working copy Working (open as Fd, Bytes long) to the
  // run's batch, which syncs its data and then renames it over DestPath.
  void HandOverToBatch(PosixFd Fd, const WideString& Working, int64_t Bytes);
  // For the remote side's download into DestPath (FinalName) through a
  // working name: whether the finished working copy may stay open for the
  // run's batch instead of being synced and renamed on its own.
  bool DownloadSettlesInBatch(const WideString& FinalName) const;
  // Takes the finished, complete working copy Working of such a download
  // (open as Fd, Bytes long): gives it the mode of a new file and the
  // source's time, then hands it to the batch (SettledInBatch). False, with
  // Fd left to the caller, when it cannot be taken; the caller then syncs
  // and renames it itself.
  bool SettleDownloadInBatch(PosixFd& Fd, const WideString& Working, int64_t Bytes);
  // The destination's time read back and corrected once when more than 2
  // seconds off (Again: checked once more).
  void VerifyDestTimestamp(bool Again);
  // The copy of a file in compressed form: false, the file is copied as
  // data (this system keeps no compressed form beside the data).
  bool CopyCompressedFile();
  // Step 14: hands the file to the external copying tool. False when the
  // tool failed and the file is to be copied by the program itself.
  bool CopyByTool(int64_t& Result);
  // The new working file gets the source's compression flag; a destination
  // side that cannot compress is logged once per run.
  void CarryCompression();
  // Creates the working file (or opens it for appending); false with
  // ErrorKind 2 and the file object's code. With AllowFixPermissions a
  // refused creation (5) makes the destination folder writable once
  // (AdjustDestFolderPermissions) and tries again.
  // LeftoverMayBeThere: a working file refused as existing fails quietly (the
  // caller removes a leftover and tries again).
  bool CreateOrAppendDest(bool AllowFixPermissions, bool LeftoverMayBeThere = false);
  // The permission bits a new working file is made with: the source's own
  // (read and write for its owner added, nothing special) where they are
  // known, so that the mode need not be set again; 0600 otherwise and for
  // the ".incomplete" file a later run resumes.
  uint32_t WorkingFileMode() const;
  // The listing's check value of the source side's item (its NodeValue on
  // the entry), 0 when there is none.
  uint32_t ListedSourceStamp() const;
  // Adds u+w to DestFolder (not a volume's root, once per run and folder),
  // keeps its former status for the run to put back at its end, logs
  // "Adjusting permissions for destination: " (or "Failed adjusting ..."),
  // and creates the working file again; true when that worked.
  bool AdjustDestFolderPermissions();
  // Finishes the existing destination (HandleDestFile with removal) and
  // renames the working copy over DestPath. True when the final name holds
  // the new file; false with ErrorCode, the working copy kept.
  // The destination changed since the listing: the working copy goes beside
  // it under a numbered name (logged); always false, with ErrorCode set.
  bool KeepCopyAside(int64_t& ErrorCode);
  bool RenameWorkingCopy(int64_t& ErrorCode);
  // After a failure: an ".incomplete" working copy of AutoResume stays for
  // the next run, any other working copy is deleted.
  void HandleIncompleteFile();
  void HandleReadError(int64_t& ErrorCode);
  void ReportReadError(int64_t& ErrorCode);
  // Frees the transfer's objects and deletes its temporary files.
  void CleanUpTransfer(bool Final);
  // Reads Count bytes at Position, waiting and reopening on passing errors
  // within the profile's waiting window. Bytes read, or <= 0 with the read
  // error in the thread's last error.
  int32_t ReadWithRetries(tNxFile& F, void* Buffer, int32_t Count, int64_t Position, bool RecordPosition,
                          bool ReopenForWrite, uint8_t ReadMode);
  // After each attempt of a step: true = stop repeating (done, failed for
  // good, or cancelled); false = a wait passed, repeat the step.
  bool HandleRetry(tNxFile* F, bool Succeeded, int64_t Code, uint8_t ReopenMode, const std::string& Msg);
  // Errors that waiting cannot cure.
  bool IsPermanentError(tNxFile* F, int64_t Code);
  // Syncs the destination folder whose names this copier changed last (a
  // folder is synced when the copier leaves it, and by the copy phase at
  // its end).
  void SyncPendingFolder();

  // The local copy's own state.
  // The working copy is the ".incomplete" name of AutoResume (kept after a
  // failure for a resume), not the unique ".$$$" name.
  bool WorkingIsIncomplete = false;
  // The working copy was created by this copy (it may be removed).
  bool WorkingCreated = false;
  // Kernel-side copying failed as unsupported for this file pair.
  bool RangeCopyOff = false;
  // A clone (FICLONE) failed on this copier: later files of the run go by
  // copy_file_range or read and write.
  bool CloneRefused = false;
  // How the last local copy moved its data (kCopyBy*).
  uint8_t CopyMethod = 0;
  static constexpr uint8_t kCopyByLoop = 0;
  static constexpr uint8_t kCopyByRange = 2;
  static constexpr uint8_t kCopyByClone = 1;
  // The kernel-side methods a local copy may use (bits kCopyByClone,
  // kCopyByRange; both by default). The copy benchmark times each alone.
  static std::atomic<uint8_t> AllowedCopyMethods;
  // The folder whose new names still await a folder sync.
  WideString PendingSyncFolder;
  // Test seam: called after each block taken from the source, with the
  // copier and the position after the block.
  static std::function<void(TFileCopyClass&, int64_t)> AfterSourceReadSeam;
  // Test seam: called when the working copy could not be created, before
  // its folder is made.
  static std::function<void(TFileCopyClass&)> DestCreateFailedSeam;

 private:
  // One local copy: opening (6.110) and the copy loop with completion.
  void LocalCopy(int64_t& Result);
  // The copy loop of one attempt; false when the attempt ended without
  // completion (Result set).
  bool CopyLoop(int64_t& Result, bool& Ok, bool& NewAttempt);
  // A block is done: the file's progress (main thread) and the run's, with
  // the speed limit's pause.
  void ReportBlock(int64_t Position, int64_t Total);
  // The write-error handling of the loop; true when the copy may go on.
  bool HandleWriteError(int64_t& Result, bool& NewAttempt);
  // After a write error that is tried again on the same volume: the
  // destination reopened and Position moved back to the resume point
  // (FindResumePoint). False (Result set, the working copy removed) when no
  // point was found.
  bool ResumeAfterWriteError(int64_t& Position, int64_t& Result);
  // The working name beside DestPath for a copy without resume
  // (WorkingNameFor).
  WideString UniqueWorkingName() const;
  // The speed limit in megabytes per second (1,000,000: none).
  double EffectiveSpeedLimit() const;
  // The source changed since its status was read.
  bool SourceChangedSinceStart();
  // When the current series of write errors began (a date-time); 0 after a
  // good write.
  double WriteErrorStart = 0;

 private:
  // Waits, on a copier thread, until the main thread has answered the
  // hand-over in state Waiting; then csBusy and WakeEvent cleared.
  void WaitForMainThread(uint8_t Waiting);
  // The checkpoint trace of the run (or the process-wide one without a run).
  // Text is a string literal (kept as a pointer); a built text goes by the
  // std::string form, which copies it.
  void CheckPoint(const char* Text);
  void CheckPoint(const std::string& Text);
  // One spare connection (source or destination side).
  tNxFolderTraverse* GetConnection(bool LeftSide, int32_t CopierIndex);
};
