// tSyncProfileRun: the layer of the profile chain that carries out a prepared
// run (base tSyncProfilePrep, base of the host's tProfile). It owns the main
// copier and the package transfer, and declares the host operations the copy
// engine calls. Split by topic in SyncProfileRunClass_*.cpp.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <string>
#include <vector>

#include "engine/profile/ProfileSummary.h"
#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/copy/DurableRenames.h"
#include "engine/copy/ExternalToolManager.h"
#include "engine/copy/PackageTransfer.h"
#include "engine/copy/SyncFileCopy.h"
#include "engine/run/DeletionsAhead.h"
#include "filesystem/NxBufferTextFile.h"
#include "filesystem/UiServices.h"
#include "foundation/ElUnicodeStrings.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/CountedEvent.h"
#include "platform/Trash.h"
#include "platform/Event.h"
#include "platform/WideString.h"

// Orderly abort of a run.
class ERunException : public ::SoftException {
 public:
  using ::SoftException::SoftException;
};
// The file-list database could not take an entry.
class DatabaseCouldNotAddException : public ::SoftException {
 public:
  using ::SoftException::SoftException;
};
// The special-safety rules stopped a run.
class ESpecialSafety : public ::SoftException {
 public:
  using ::SoftException::SoftException;
};


// The bytes a local file takes on its volume, at most Size: a sparse file's
// holes stay holes in its copy, so only its blocks count for free space. A
// file its listing found without holes (ListedDense) gives Size without a
// status read; so do a remote path, a folder or a file that cannot be read.
int64_t BytesOnDisk(const WideString& Path, int64_t Size, bool ListedDense);

// One profile run. Belongs to the thread that runs the profile; copier
// threads reach it through their copier's Profile. RunLock (the
// preparation's) guards DeferredStatList; counters that copiers change are
// guarded by the results lock of tSyncResults.
// The totals of a statistics verification, index 0 the left side, 1 the
// right side, and the report lines they make (lines 1 to 26 of the report;
// 25 without the binary-comparison line). Base folders in display form.
struct TVerificationTotals {
  std::string ProfileName, LeftBase, RightBase;
  std::array<int64_t, 2> Files{}, SkippedFiles{}, Folders{}, SkippedFolders{}, EmptyFolders{};
  std::array<int64_t, 2> FoldersOnly{}, FilesOnly{};
  int64_t Differing = 0, BinaryFailures = 0;
  bool WithBinaryLine = false;
};
std::vector<std::string> VerificationTotalsLines(const TVerificationTotals& Totals);
// The report's text for an entry's skip-reason word: only with bit 28 set,
// by its low byte (0 "(skipped)", 1 "(empty ZIP file)", 2 "(filtered by
// mask)", 4 "(deselected)", 8 "(skipped/other)", 16 "(older version file)",
// 32 "(empty, orphaned)"); any other word gives "".
std::string SkipReasonText(uint32_t SkipReason);

class tSyncProfileRun : public tSyncProfilePrep {
 public:
  // Throws std::logic_error "do not call this constructor" (the
  // preparation's).
  tSyncProfileRun();
  // Host may be null. The preparation's constructor, then CreateRunObjects.
  explicit tSyncProfileRun(TPrepHost* Host);
  tSyncProfileRun(TPrepHost* Host, const WideString& ProfileName);
  // Finishing steps, run log, notification, job lock, then the owned
  // objects; never throws.
  ~tSyncProfileRun() override;

  // The preparation's Reset, the run flags cleared, the error and message
  // lists freed, the main copier re-bound to this run, the thread's error
  // text emptied. Twice in a row equals once.
  void Reset(bool KeepLogWriter) override;
  // The preparation's counters, then RunInfo := nullptr.
  void ResetCounters() override;

  // ---- Host operations the copy engine calls (tProfile fills them in;
  //      headless they do nothing)

  // Sets one cell of a parallel copier's status row (copiers pass Column 2).
  virtual void NotifyCopierStatus(int32_t /*Row*/, int32_t /*Column*/, const WideString& /*Text*/) {}
  // The transfer-buffer limit in bytes.
  virtual int32_t GetMemoryLimit() { return 1048576; }
  // The choice dialog of a failed write (the shared choice dialog): the
  // 1-based choice, 0 when closed without one. Called on the main thread.
  virtual int32_t AskWriteErrorChoice(const WideString& Text, const std::vector<WideString>& Choices,
                                      int32_t Default);

  // ---- Per-file questions (the settled answers of the five kinds)

  // The per-file question of Kind about a destination or source file:
  // 0 go ahead, 218 skip, 217 cancel the run. From a settled decision, else
  // asked on the main thread only (218 elsewhere).
  virtual int32_t HowToHandleProblem(uint8_t Kind, const WideString& SourcePath, const WideString& DestPath,
                                     bool IsDestination, int64_t SourceSize, int64_t DestSize,
                                     int64_t SourceTime, int64_t DestTime);
  // Whether the larger and newer rules guard Entry's copy ToRight (else to
  // the left) under Action: only a plain copy in that direction, and in a
  // Lodestate profile not one from a changed side onto a side its database
  // record shows unchanged (it replaces nothing the user wrote).
  bool CopyRulesGuard(const TFileListEntry& Entry, TCopyMode Action, bool ToRight) const;
  // Whether the newer rule holds Entry's guarded copy ToRight (else to the
  // left) for a confirmation (the question of kind newer, or the run's
  // remembered answer): the destination is present, not empty, and newer
  // than the source beyond the profile's tolerances. The times and the size
  // are those the copy phase compares. The preview marks such rows.
  bool NewerRuleHolds(const TFileListEntry& Entry, bool ToRight, int64_t DestSize, int64_t SourceTime,
                      int64_t DestTime) const;
  // Whether the larger rule holds Entry's guarded copy ToRight (else to the
  // left) for a confirmation (the question of kind larger): the destination
  // is present and larger than a source of known size, and no kept version
  // or encoded name makes the rule moot. The preview marks such rows.
  bool LargerRuleHolds(const TFileListEntry& Entry, bool ToRight, int64_t SourceSize, int64_t DestSize) const;

  // ---- Spare connections

  // A second connection to one side (LeftSide: the left base path and
  // settings), for a copier's spare connection; nullptr when none can be
  // made. May throw; the copier swallows it.
  virtual std::unique_ptr<tNxFolderTraverse> CreateSpareTraverser(bool LeftSide);

  // ---- Finishing steps (SyncProfileRunClass_finish.cpp)
  // Once per run (FinishingDone): the run log flushed, the network volumes'
  // and after-run steps left to their own code, the run log summary written
  // (WriteRunLogSummary with ActionSucceeded), the "Not started: " result of a
  // run that never started; then, with ShowResult, the final status once
  // (FinalStatusShown). A later part of a divided job (NextPartStartPath set)
  // does nothing. Exceptions pass on.
  virtual void DoSomeFinishingThings(bool ShowResult);
  // The profile asks for the computer's shut-down after this run: a run by
  // the scheduler by ShutDownWhenRunViaScheduler, a manual one by
  // ShutDownWhenRunUnattended or ShutDownWhenRunAttended.
  bool ShutDownAfterThisRun() const;
  // Called once by the finishing steps of a started run that asks for the
  // shut-down; the host's window asks its question later. Nothing headless.
  virtual void HostShutDownRequested() {}
  // The run's summary is in its run log (once per run, after the last part).
  virtual void HostRunSummaryWritten() {}
  // The after-run command (ExecuteAfter): up to three alternatives split at
  // " :: ", tried in order until one's condition holds.
  void RunAfterCommands();
  // One alternative: its prefix ("-" after problems, "+" after success, "++"
  // after success that did something, "&" inside the time window) decides;
  // the rest runs through "/bin/sh -c" with LEFT, RIGHT, LOGFILE, RESULT
  // ("GOOD"/"BAD") and MSG (the result text) in its environment, stopped
  // after 120 s. True when its condition allowed it to run.
  bool ExecuteAfterCommand(const WideString& Command);
  // The base paths the after-run command shows (set from the base paths
  // when empty).
  WideString LeftDisplayPath;
  WideString RightDisplayPath;
  // Closes the run log when this run opened it; I/O errors are cleared.
  virtual void CloseRunLog();
  // The run's notification e-mail (retry modes of the program's e-mail
  // options; SyncProfileRunClass_email.cpp): nothing unless EmailWanted,
  // the run started (or has a reason or report why not), the program's
  // e-mail is on and a record is due; Force is false between attempts of a
  // failing job. Marks every due record as sent. Never throws.
  void SendNotificationEmail(bool Force) override;
  // Whether the retry mode Mode (1..14) mails the Count-th failing run now.
  static bool RetryModeSendsNow(int32_t Mode, int32_t Count);
  // The count-down before an e-mail in the progress window (main thread
  // with a usable window only): "Sending email in 3s" ... unless canceled,
  // then "Sending Notification Email ...". True when canceled.
  bool EmailCountdown();
  // The notification e-mail handed to the results window of an attended
  // run, which sends it after its own countdown. Prepares the run's e-mail
  // record when there is none yet and tells whether it goes now: the
  // profile's and the program's e-mail are on, the record is due and not
  // sent, and the run's start is mailed (EmailAlways, scheduled runs with
  // "For scheduled tasks", others with "For manually started tasks").
  bool NotificationForResultsWindow();
  // Sends that e-mail (Bar: the window's bar, may be nullptr); every due
  // record then counts as sent, also when the delivery throws (its message
  // is written to the run log and the exception passes on).
  void SendNotificationFromResultsWindow(TNxProgressBar* Bar);
  // The user cancelled it: every due record counts as sent, none leaves.
  void CancelNotification();

  // ---- E-mail, as the host offers it (headless: no e-mail)
  // The program's e-mail option bits (EmailOptions of section Main); 0
  // without a main window, which turns e-mail off.
  virtual int64_t EmailOptionBits() { return 0; }
  // Reads the program's e-mail settings anew (the host's e-mail module).
  virtual void LoadEmailSettings() {}
  // Sends or queues the notification of Info; Bar is the progress bar to
  // move (nullptr for none). Failures of the delivery are written to the
  // run log by the host; exceptions pass on.
  virtual void DeliverRunNotification(tProfileRunInfo& /*Info*/, tProfileSummaryInfo& /*Summary*/,
                                      TNxProgressBar* /*Bar*/) {}
  // The digest queue holds at least one e-mail.
  virtual bool DigestHasEntries() { return false; }
  // The program-wide switch that skips the e-mail count-down (tests set it).
  static std::atomic<bool> NoEmailCountdown;
  // The count-down's length in seconds.
  static std::atomic<int32_t> EmailCountdownSeconds;
  // Closes the job lock when it is held (CloseHandle).
  void CloseJobLock();
  // Every due e-mail record of the summary counts as sent.
  void MarkDueEmailsSent();
  // Delivers RunInfo's notification with the run log open for its lines
  // (reopened and closed again when the run closed it).
  void DeliverWithRunLog(TNxProgressBar* Bar);

  // Progress of the whole run (the copy loop's main copier) and of the
  // current file; headless nothing.
  virtual void NotifyOverallProgress(tSyncResults& /*Results*/, int64_t /*Bytes*/) {}
  virtual void NotifyUpdateFileCopyingProgress(int64_t /*Position*/, int64_t /*Total*/) {}
  // Sleeps Ms milliseconds unless the run is canceled (AbortCopiers wakes
  // it early); true when the run is canceled.
  bool SleepUnlessCanceled(int32_t Ms);
  // The speed limiters of the copies to the right [0] and to the left [1].
  std::array<TDirectionPacer, 2> SpeedLimiters;
  // Copies of this run under way (JobStartedCopying / JobStoppedCopying;
  // guarded by the process's lock of copying jobs).
  int32_t RunningCopies = 0;
  std::mutex CancelWakeMutex;
  std::condition_variable CancelWake;

  // That side's volume does not compress files (logged once).
  std::atomic<bool> NoCompressionLeft{false};
  std::atomic<bool> NoCompressionRight{false};

  // ---- Own fields
  uint8_t RunStatus = 0;
  bool ZipPackagingOff = false;
  bool PackageCopyFailed = false;
  bool PackageTransferPending = false;
  int32_t PackagesCopied = 0;
  bool NewVolumeRequested = false;
  bool FinishingDone = false;
  bool FinalStatusShown = false;
  bool CleanupDone = false;
  bool ActionSucceeded = false;
  // Every action was carried out before any cancel was noticed (decided
  // once, just after the copy pass): a cancel that comes later stops only
  // what is left to do after the work (a command, a message), and the run
  // counts as complete. A cancel before it makes the run incomplete.
  bool WorkCompleted = false;
  // A cancel was asked for and came before the work was complete: what the
  // summary says and what the run's status is both follow this one answer.
  bool CancelCutRunShort();
  bool OutOfDiskSpace = false;
  bool TooManyErrors = false;
  bool ActionFlagA = false;
  bool ActionFlagB = false;
  bool SuppressProblemReport = false;
  tSyncResults CopyResults;
  TDateTime TransferStartTime = 0;
  TDateTime LastSpeedLimitPause = 0;
  // Copier threads count their write errors here; the copy loop clears it.
  std::atomic<int32_t> ConsecutiveWriteErrors{0};
  WideString IntermediatePath;
  std::string IntermediatePathA;
  std::string DeletionsDisabledNote;
  bool IntermediateLocationActive = false;
  bool CreateNewByOpeningExisting = false;
  bool PackageOpenedInRun = false;
  bool StatisticsVerified = false;
  std::unique_ptr<TElWideStrings> ErrorFileList;
  std::unique_ptr<TElWideStrings> RunMessageList;
  std::array<bool, 5> QuestionDecided{};
  std::array<bool, 5> QuestionAllowed{};
  bool CurrentEntryIsDeletion = false;
  bool SilentErrors = false;
  bool DeletionsDisabled = false;
  bool PackageTransferActive = false;
  // Finished local copies awaiting their batch's data sync and rename; null
  // where the run makes each file durable on its own (WantsDurableBatches).
  // Made and settled by the main thread; copiers only Add to it. Declared
  // before the copiers, so that it outlives their threads.
  std::unique_ptr<TDurableRenames> DurableRenames;
  // Where no DurableRenames batches the copies: the new names of files moved
  // into the trash or the folder for deleted files, made durable in batches
  // on its own thread (one sync per file system, or per folder, per batch).
  // Made on first use by any thread under DeletionNamesLock; settled by the
  // main thread at the end of the copy phase (SettleDeletionNames); until
  // then its thread syncs what was handed over after a short pause.
  std::unique_ptr<TDurableRenames> DeletionNames;
  std::mutex DeletionNamesLock;
  // The removals of the deletion pass started ahead of the copy loop (while
  // a sweep of that pass walks, else nullptr). Made, fed and ended by the
  // run thread; DeleteFileOnSide takes a removal's result only there.
  std::atomic<TDeletionsAhead*> DeletionsAhead{nullptr};
  std::thread::id DeletionsAheadOwner;
  int32_t NextDeletionAhead = 0;
  // The trash of each volume once chosen and checked, for the deletions of
  // this run (any thread).
  TTrashMover TrashMover;
  // The free space of a side's destination as last measured (at most a
  // second ago) less what the files checked since then need; main thread.
  struct TSpaceBudget {
    bool Valid = false;
    int64_t Free = 0;
    int64_t Tick = 0;
  };
  TSpaceBudget LeftSpaceBudget, RightSpaceBudget;
  std::unique_ptr<TFileCopyClass> Copier;
  std::unique_ptr<TdmPackageTransfer> PackageTransfer;
  std::unique_ptr<TElWideStrings> LeftFoldersToRemove;   // sorted
  std::unique_ptr<TElWideStrings> RightFoldersToRemove;  // sorted
  std::vector<std::unique_ptr<TFileCopyClass>> CopierPool;
  // The jobs each copier of the pool holds at once (CopierQueueDepth when
  // the pool was built).
  int32_t CopierPoolDepth = 1;
  // The destination folder of the file the copy loop asks GetFileCopier a
  // copier for (a hash; 0 when unknown), and that of each pool copier's
  // last job: the files of one folder go to one copier while the others
  // have work, so that copiers creating names in one folder do not queue
  // for its lock in the kernel.
  size_t NextCopyFolder = 0;
  std::vector<size_t> CopierFolders;
  // When GetFileCopier last refreshed the copier rows.
  int64_t PoolStatusTick = 0;
  double FilesDone = 0;
  std::unique_ptr<TElWideStrings> FailedFilesList;
  WideString FolderMoveName;
  bool UseParallelCopiers = false;
  bool CopiersOwnConnections = false;
  bool LockedFilesSeen = false;
  int32_t ExternalToolSlots = 0;
  int32_t ErrorFilesShown = 0;
  std::unique_ptr<tProfileSummaryInfo> ProfileSummary;
  tProfileRunInfo* RunInfo = nullptr;  // a record of ProfileSummary
  bool EmailWanted = false;
  std::string ExceptionReport;
  int64_t ProcMsgTick = 0;
  uint8_t LastQuestionKind = 0;
  TCountedEvent CopierFreeEvent;
  // True for a local run in which nothing after a copy needs the file under
  // its final name before the copy phase settles the batch: no versions,
  // trash, move, resume, append, verification or time read-back. The
  // file-list records of batched copies wait for their batch
  // (BatchedRecords).
  bool WantsDurableBatches() const;
  // Waits until every handed-over copy is in place; a file that could not
  // be made durable or renamed counts as failed, with its log line, and
  // keeps its former file-list record. Then records the others. At the end
  // of a sweep that leaves only folders to do (ForgetWhileSettling), the
  // records of items listed nowhere are forgotten while the batch settles.
  void SettleDurableRenames();
  // Records the entries of BatchedRecords whose batch succeeded; with
  // Durable, only those whose copies' tags it holds (the others wait; it
  // is sorted in place).
  void RecordBatchedEntries(std::vector<uint64_t>* Durable = nullptr);
  // Writes Entry's file-list record after an action (and its checksums
  // after a copy); throws ERunException when the record is refused.
  void RecordEntryAfterAction(tSyncDatabase& Db, TFileListEntry& Entry);
  // Entries of copies handed to DurableRenames whose records wait for the
  // batch, and the tags (entry addresses) of batched copies that failed.
  // Main thread.
  std::vector<TFileListEntry*> BatchedRecords;
  std::set<uint64_t> BatchFailures;
  // Set by the copy loop around the wait at the end of a sweep after which
  // no file is copied, moved or deleted any more; ListedNowhereForgotten:
  // ForgetItemsListedNowhere did its work in this copy phase. Main thread.
  bool ForgetWhileSettling = false;
  bool ListedNowhereForgotten = false;
  // Paths whose saved status record is applied at the end of the run; the
  // records by path index, owned here. Guarded by RunLock.
  std::unique_ptr<TElWideStrings> DeferredStatList;
  std::vector<std::unique_ptr<tNxFileStat>> DeferredStats;
  // Flags of a sweep of the copy loop that the copier pool and the copy
  // engine set (atomic: copier threads may reach them).
  std::atomic<bool> FileSkippedForLater{false};
  std::unique_ptr<TExternalToolManager> ExternalToolManager;
  std::atomic<bool> RepeatCopyPass{false};
  std::atomic<bool> RepeatPassByTool{false};
  bool AllowSkipping = false;
  std::atomic<bool> SkippedToolFile{false};
  std::atomic<bool> SkippedNormalFile{false};
  THandle JobLock = nullptr;
  WideString PendingChangesFile;
  // Three run flags Reset clears.
  bool RunFlagC = false;
  bool RunFlagD = false;
  bool RunFlagE = false;

  // ---- What the copier reads of the run besides the profile's options
  // The profile runs in a background run thread: no questions are shown,
  // per-file questions are answered from the settled decisions.
  bool BackgroundRun = false;
  // Questions from copiers get their default answer without asking.
  bool NoDialogs = false;
  // The run switched the external copying tool off.
  bool ExternalToolOff = false;
  // What the rsync side hands the built-in rsync tools of the copiers: the
  // daemon's password, the ssh key file and the port (0: the protocol's).
  // Never stored.
  std::string ExternalToolPassword;
  std::string ExternalToolKeyFile;
  int32_t ExternalToolPort = 0;
  // The name of the file being worked on (written by FileCopy).
  WideString CurrentFileName;
  // The run's real-time monitor; nullptr when it has none. Not owned.

  // ---- Kept for the remote back ends
  // The run's problem text shown with its result (a back-end sets it before
  // it fails a connect it may not ask about).
  WideString ResultMessage;
  // What a run that may ask nobody says when it refused a server's host key
  // or certificate: the fingerprint and the one command line that trusts it.
  // "" when no server was refused so. Set by the back end that refused; the
  // host of a run without a window prints it on stderr.
  WideString TrustAdvice;
  // The right side is a Google Docs folder (set by the back-end factory,
  // read by the copy engine).
  bool GoogleDocsDestination = false;

  // ---- The run entry, attempts, passes and the run summary
  //      (SyncProfileRunClass_run.cpp, _pass.cpp, _summary.cpp)
  //
  // States of a run (Run): refused (disabled or job lock held: false, nothing
  // written) -> locked (job lock held, Quit disabled) -> attempts: each
  // attempt is DoRun, one pass (RunOnce) per part; a failed attempt waits
  // (WaitForRerun) and runs again -> summary, notification, end message ->
  // unlocked (always, also when a final step throws).

  // Runs the profile; true when the last pass ended with RunStatus 1. Never
  // lets an attempt's exception escape (it becomes "ERROR: " + message).
  bool Run(bool Unattended, bool Scheduled, bool ShowPreview, bool RunEvenIfDisabled, int32_t RunId) override;
  // True when this object holds the job lock or has just taken it; else,
  // in a visible program, the user's answer to the "seems to be running
  // already" question (No after 60 s); invisible programs get false. A lock
  // that cannot be taken for another reason (its folder cannot be made or
  // belongs to another user) is never asked about: false, with the reason in
  // JobLockProblem.
  bool AcquireJobLock();
  // Why the last AcquireJobLock failed when it was not a second run: "" or
  // "cannot use the lock folder X: it belongs to uid N" and the like.
  std::string JobLockProblem;
  // CreateProfileMutex for Name into JobLock.
  bool CreateJobMutex();
  // Any sign of a failed or incomplete run (RunStatus 2, problem flags, a
  // cancel, a problem word in the result text).
  bool RunHadProblems();
  // The result says a base folder could not be reached or the run failed
  // before it could act ("can't access left path", "Access problem",
  // "Cannot access left path <path>: <reason>", a text
  // holding "FAILED", cancelled deletions, an access problem seen).
  [[nodiscard]] bool ResultShowsFailure() const;
  // Problems worth reporting to the user (not after the finishing steps,
  // not for an inaccessible base path, not silent, not after a canceled
  // preview).
  bool ShouldReportProblems();
  // After a failed attempt: waits RetryAfterSeconds (at least 10, in
  // 100 ms ticks of RerunTick) and answers true when another attempt runs
  // (the object is then reset); false when the rules forbid a re-run or the
  // wait was canceled.
  bool WaitForRerun();
  // Records the pass in ProfileSummary (a run info per pass), decides
  // whether it is worth reporting and whether an e-mail is wanted, and
  // totals several passes into one result text.
  void RunAndSummarize() override;
  // The e-mail decision of the settings (the run's EmailWanted operation;
  // the field EmailWanted holds its last answer).
  bool IsEmailWanted();
  // The host's say on the unattended flag (here: Value itself).
  virtual bool DetermineUnattended(bool Value) { return Value; }
  // Engine defaults of small host operations: no cancel button to disable,
  // no e-mail description, no ZIP-package progress bar or label.
  virtual void DisableCancelButton() {}
  virtual void DescribeEmailNotification(TTextLog& /*Log*/) {}
  virtual void* ShowZipPackageProgress() { return nullptr; }
  virtual void* ZipPackageLabel() { return nullptr; }

  // ---- Engine operations of the later phases: the base folders taken off a
  //      path; the others fail with ERunException until their code exists.
  void AdjustChildrenToMoveIndividuallyForParent(int32_t Index, bool Apply) override;
  // A zipped remote listing answer, unpacked by the ZIP module.
  bool UnzipRemoteListing(const WideString& ZipFile, const WideString& Target) override;
  // Writes a checksum request into BasePath (the right base folder): for
  // FileName (relative to BasePath), or with FileName empty for every entry
  // of the compared list that qualifies (marked sfChecksumRequested; the
  // request's name then kept in ChecksumRequestFileName). Upload writes it
  // through Traverser's remote side, else with local calls (".incomplete",
  // then renamed). True also when nothing had to be requested; false (logged,
  // shown when attended on the main thread) when it could not be written.
  bool SendChecksumRequest(const WideString& FileName, const WideString& BasePath, bool WholeFile,
                           tNxFolderTraverse* Traverser, bool Upload) override;
  // Waits for the service's whole-file answer to FileName (its full path)
  // and reads its 16 bytes into Digest. False when FileSize is not above 0,
  // the service could not compute it (empty answer, deleted), the answer is
  // shorter than 16 bytes (Digest emptied), the wait timed out or the run was
  // cancelled. Throws ERunException for block checksums (WholeFile false):
  // those are loaded by the copier.
  bool LoadRemoteChecksums(const WideString& FileName, bool RightSide, bool WholeFile, std::vector<uint8_t>& Digest,
                           TFileCopyClass* ACopier, tNxFolderTraverse* Traverser, int64_t FileSize) override;
  // While a checksum answer is awaited or read, on the main thread only:
  // Label goes to the progress window's status line, a non-empty Step to
  // the preparation's step display (one step past the last), and pending
  // window events run. Elsewhere nothing happens: the copier's status line
  // shows the wait.
  void ShowChecksumWait(const WideString& Label, const WideString& Step);
  // Whether Entry is named in a checksum request for the whole list.
  bool QualifiesForChecksumRequest(const TFileListEntry& Entry) const;
  void GetVersionDependsOn(WideString& Result, const WideString& FullPath) override;

  // The interrupted package upload (run normally: true).
  // The upload of the package parts that the last run could not send
  // (its stored result "Error copying, will retry next time: …"), before
  // anything else: true when the normal run follows. Parts outside this
  // program's package folder, or a destination other than this profile's
  // package folder, are refused (logged) and the normal run follows.
  bool ResumePackageUpload();
  // Runs a copy of this profile (read from the settings store) reduced to
  // moving the parts Mask of Folder to PackageFolder; PackageCopyFailed
  // afterwards tells whether that failed (the old result is then stored
  // again, so the next run tries once more).
  void RunPackageResume(const WideString& Folder, const WideString& Mask, const WideString& PackageFolder, bool Old);
  // A line of the resume: to the thread's protocol log and to the run log
  // (once it is open: the resume comes before the run's log header).
  void PackageResumeLine(const std::string& Line);
  // A new profile object of the host's kind for that copy; nullptr where
  // no host keeps profiles (nothing is resumed then).
  virtual std::unique_ptr<tSyncProfileRun> NewProfileObjectForResume() { return nullptr; }
  // The end-of-run notification step: the notification e-mail
  // (SendNotificationEmail with RunOver as Force); RunOver is false before
  // a re-run.
  virtual void NotifyRunEnd(bool RunOver);
  // The end-of-run peer message (mcProgress); nothing until the message
  // channels exist.
  virtual void SendEndMessage(const WideString& /*Text*/) {}
  // The re-run wait's notice to those who follow this process's runs from
  // elsewhere (the scheduler program's pipe clients), every 2 seconds of a
  // wait that no run thread carries; nothing by default.
  virtual void NotifyWaitState(const WideString& /*Text*/) {}
  // Commits and closes the run's file-list database (nothing without one):
  // "Reference database closed: <file> (<n> Entries)" or "Reference
  // database CLOSE ERROR as <file> (Error: ...)" in the run log, the failure
  // also shown to the user outside unattended runs. Exceptions of the close
  // pass on; the database object stays (closed). SyncProfileRunClass_refdb.cpp.
  virtual void CloseReferenceDatabase();
  // One tick of the re-run wait: 100 ms on the monotonic clock. Tests
  // make it instant.
  virtual void RerunTick();

  // ---- Host operations of a run (tProfile fills them in; headless they
  //      do nothing or answer as a run without windows)
  virtual void SetHostRunningMarker(bool /*Running*/) {}
  virtual void HostDisableQuit() {}
  virtual void HostEnableQuit() {}
  // The dangerous-Exact-Mirror question through the host's scheduler:
  // 0 No, 1 Yes, 2 Cancel. Headless: the user interface's default (No).
  virtual int32_t AskDangerousExactMirror(const WideString& Question);
  virtual void CreatePreviewWindow() {}
  virtual void ShowPreview(bool /*Show*/, bool /*Flag*/) {}
  virtual void ClosePreview() {}
  virtual void ApplyPreviewTreeCollapsed() {}
  // 0 undecided, 1 run, 2 cancel, 4 refresh. Without windows: run.
  virtual int32_t PreviewResult() { return 1; }
  virtual bool ProgressWindowAllowed() { return false; }
  virtual void ShowResults(tSyncResults* /*Results*/) {}
  // A message for the user: shown when ShowBox, written into the thread's
  // protocol log when WriteLog (the host adds the box).
  virtual void ReportRunMessage(const WideString& Message, bool ShowBox, bool WriteLog);
  // The program shows windows to the user (a question may be asked when
  // the job lock is held). Headless: false.
  virtual bool AppVisible() { return false; }
  // Compares both sides again in verification mode (no action planned)
  // and writes the "Verification Results" report (SyncProfileRunClass_verify):
  // appended to the thread's run log between two lines of 66 "-" when
  // logging is on, its totals part (between empty lines) added to
  // SummaryLines when given, shown through ShowVerificationReport on the
  // main thread when the verification is attended or Show asks for it.
  // Unattended is or-ed with AlwaysUnattended. Fills DifferingFileCount and
  // BinaryComparisonFailures and sets StatisticsVerified; exceptions of the
  // comparison pass on (StatisticsVerified then stays as it was).
  virtual void VerifySyncStatistics(bool Unattended, bool Show, TElWideStrings* SummaryLines);
  // The host shows the report lines in its "Verification Results" window
  // (main thread; headless nothing).
  virtual void ShowVerificationReport(const std::vector<std::string>& /*Lines*/) {}
  int32_t DifferingFileCount = 0;
  // The host program's switches: "/P" (started for one profile by a peer),
  // "/T" (thread runner), "/RUN=", a read-only configuration file, no
  // results window.
  virtual bool PeerProcessSwitch() { return false; }
  virtual bool ThreadRunnerMode() { return false; }
  virtual bool StartedWithRunSwitch() { return false; }
  virtual bool ConfigurationReadOnly() { return false; }
  bool NoResultsWindow = false;
  // "Skip Empty Previews" of the host window: an attended run whose preview
  // would show no row goes on without showing it (set before the run, read
  // on the run's thread).
  bool SkipEmptyPreview = false;

  // ---- Fields of the run entry
  int32_t RunId = 0;
  int64_t RunThreadId = 0;
  int32_t TestMode = 0;  // > 0: a backup-integrity test run
  bool ProblemOccurred = false;
  int32_t AttemptNumber = 0;
  bool RerunPending = false;
  bool IsRerun = false;
  bool RerunByScheduler = false;
  bool RerunRequested = false;  // the preparation asks for a re-run
  bool DontRerun = false;       // the preparation ended the run for good
  bool RunBegun = false;
  // Read by other threads (the run-thread list).
  std::atomic<bool> EndMessageSent{false};
  bool RunsInThread = false;
  bool RealTimeDetailsOnly = false;
  bool PreviewCanceled = false;
  bool RunStarted = false;
  bool ScheduledRun = false;
  bool ActionStarted = false;
  bool ResultRestored = false;
  bool AccessProblem = false;
  bool DeletionsCancelled = false;
  int32_t DeletionsHeldBack = 0;  // deletions CancelDeletions took back in this run
  // Planned deletions whose entries are no longer counted as such: files
  // kept because they changed since the listing. Counted with the
  // deletions that failed. The run's thread.
  int32_t DeletionsLeftStanding = 0;
  // The deletion entries the walk reached (tried, whatever came of it); a
  // stopped run counts the others as not done. The run's thread.
  std::unordered_set<const TFileListEntry*> DeletionsReached;
  // Counts the deletions the profile's rule leaves uncarried into the
  // results, and lists them in the run log once per run (the first ten;
  // every one with "/LOGLIST").
  void LogDeletionsNotCarried();
  // The count of items the built-in exclusions left out into the results;
  // with "/LOGLIST" their paths into the run log.
  void LogBuiltInExclusions();
  bool DeletionsNotCarriedLogged = false;
  bool BasePathInaccessible = false;
  bool CopyingToIntermediate = false;
  bool MovingFromIntermediate = false;
  bool RecordActionLines = false;
  bool VerifyingStatistics = false;
  bool PackageUploadResumed = false;
  // This run sends the parts of a package an earlier run could not send.
  bool PackageResumeRun = false;
  // JobLock belongs to the run that lent it: it is not closed here.
  bool JobLockBorrowed = false;
  tMoveModes SavedMoveFilesMode = tMoveModes::mmCopy;
  TDateTime RunStartTime = 0;
  TDateTime RunEndTime = 0;
  WideString StoredResultText;   // the result stored before this run
  WideString NextPartStartPath;  // a further part starts after this path
  WideString LastErrorText;
  std::unique_ptr<TElWideStrings> CommandOutput;
  std::unique_ptr<TElWideStrings> CopiedFilesList;
  // Guards CopiedFilesList and DeletionsList: copier threads and the run's
  // own thread add lines to them at the same time.
  std::mutex ActionListsLock;
  // The previous part's results when a run is divided.
  std::unique_ptr<tSyncResults> PreviousPartResults;
  // The thread's protocol log in memory while this run writes it.
  std::unique_ptr<TNxBufferTextFileClass> ThreadLogBuffer;
  bool UsesThreadLog = false;

 protected:
  // One attempt: the parts loop around RunOnce. Exceptions are recorded
  // (RunStatus 2, the result text) and passed on.
  void DoRun();
  // One pass: questions, time window, run log, "before" command,
  // preparation, preview, action phase, result text.
  void RunOnce();
  // Runs ExecuteBefore through the shell with LEFT and RIGHT in its
  // environment; false (result stored) when it failed.
  bool RunBeforeCommand();
  // Why the profile's settings cannot be run at all (no copying direction,
  // a setting this version cannot carry out, a run log that could be opened
  // nowhere: RunLogProblem); empty when they can.
  WideString RefusalBeforeRun() const;
  // Re-reads the settings file, stores LastRunResult (or Text) under
  // "Reports"/"rep_" + the encoded name and flushes.
  void StoreResultText();
  void StoreResultText(const WideString& Text);
  // A line into the thread's protocol log while this run keeps it.
  void ProtocolLine(const std::string& Line);
  // A timer-log line: now + Text + Name.
  void TimerLine(const std::string& Text, int32_t MinLevel = 1);
  // The timer log's line of a failure with what only a developer reads:
  // the exception's class, the address that threw and the checkpoints.
  // Results, run logs and messages say what failed in words only.
  void FailureTraceLine(const std::exception& E, const std::string& Where);

 private:
  bool ConfirmDangerousExactMirror();
  bool AskRunNextPart();
  void RunThroughIntermediate();
  void ForceTestModeSettings();
  void OpenThreadProtocolLog();
  void CloseThreadProtocolLog();
  void FinishAttempt();
  void VerifyStatisticsStep();
  bool RunUnattendedArg_ = false;
  bool RunScheduledArg_ = false;
  bool RunShowPreviewArg_ = false;
  // -1: the stored ObeySpeedLimit holds; 0 or 1: changed during this run.
  std::atomic<int8_t> speedLimitOverride_{-1};
  bool RunResult_ = false;

 public:
  // ---- Deleting, older versions, moves and renames, alternates and small
  //      run services (SyncProfileRunClass_delete.cpp, _versions.cpp,
  //      _move.cpp, _alternates.cpp, _services.cpp)

  // Host notices of these operations (tProfile shows them; headless they do
  // nothing). AddRunMessageEx records a run message with the host.
  virtual void NotifyDeleting(bool /*Flag*/, const WideString& /*Folder*/, const WideString& /*Name*/) {}
  virtual void NotifyMoving(const WideString& /*Name*/) {}
  virtual void NotifySourceAndDestination(const WideString& /*Source*/, const WideString& /*Dest*/) {}
  virtual void ShowStatusLine(const WideString& /*Name*/, const WideString& /*FullName*/) {}
  virtual void AddRunMessageEx(const WideString& /*Text*/, uint8_t /*Kind*/, int64_t /*Code*/) {}

  // Removes FileName (a local path or URL) from the side of BasePath, in this
  // order of ways: kept as an older version (AllowVersion and the versioning
  // options), moved into the side's folder for deleted files (an older file
  // there stays; the new one takes its time-stamped name, then a numbered
  // one), moved to the trash (UseTrash), deleted
  // (a locked or read-only file is made writable first). Writes "DELETE L|R"
  // with its error mark and the deletions-list line, then takes the
  // resource-fork companion and, for ZipPartCount, the split ZIP parts (up to
  // the first that stays). 0 when the file is gone (Deleted: this call
  // removed it; a missing file gives 0 with Deleted false and no line), 5
  // when it stays: a failed move into the folder for deleted files or the
  // trash never falls back to deleting. Counters are added to. KeptAt
  // (when given) receives where the file went, in display form ("the trash:
  // /home/u/.local/share/Trash/files/a.txt"), or "" when it was deleted.
  // With Listed (Known), whatever the road, the file is first compared with
  // its listed state (RemovalTargetChanged, or RemoteRemovalLook on a
  // remote side): a file changed since the listing stays, a "CONFLICT:"
  // line names it, and the answer is kChangedSinceListing; a remote file the
  // server could not be asked about stays too ("NOT DELETED:", the answer
  // kNotLookedAtBeforeRemoval).
  [[nodiscard]] int64_t DeleteFileOnSide(const WideString& FileName, const WideString& BasePath,
                                         int32_t& FoldersCreated, int32_t& VersionsKept, int32_t& FilesDeleted,
                                         bool AllowVersion, bool NotifyFlag, bool UseTrash,
                                         bool IgnoreDeletedFilesFolder, int64_t& FileTime, bool RightSide,
                                         bool Companion, bool IsZipPart, int32_t ZipPartCount, bool& Deleted,
                                         tNxFolderTraverse* Traverser, WideString* KeptAt = nullptr,
                                         const TListedDest* Listed = nullptr);
  // Two-way: a file changed on both sides was replaced by the other side's
  // version; KeptAt says where the replaced one went ("" when nowhere). The
  // run log gets the line at once, the results window the note at the end.
  // Any thread; RunLock guards ReplacedVersionNotes.
  void NoteReplacedVersion(const TFileListEntry& Entry, bool ReplacedOnRight, const WideString& KeptAt);
  // Two-way: keeps the item at DestPath (below DestBase on the side
  // RightSide) that the other side's version of a conflict is about to
  // replace: as an older version, in the folder for deleted files or the
  // trash where the side has one, else renamed beside it to "<name>-N<ext>";
  // the run log names the place (NoteReplacedVersion). 0 when it is kept (or
  // was gone already); otherwise the error, and the item stays where it is:
  // the caller must not replace it then.
  [[nodiscard]] int64_t KeepReplacedItem(const TFileListEntry& Entry, const WideString& DestPath,
                                         const WideString& DestBase, int64_t DestTime, bool RightSide,
                                         tNxFolderTraverse* Traverser);
  std::vector<WideString> ReplacedVersionNotes;
  // Where a replaced file of the side would go, for the preview's tooltip:
  // "the older versions folder", "the folder for deleted files", "the trash"
  // or "nowhere (deleted)" on a remote side without a trash.
  std::string ReplacedVersionPlace(bool RightSide) const;
  // "the older versions folder: <folder>" for FileName below BasePath.
  WideString OlderVersionsPlace(const WideString& FileName, const WideString& BasePath) const;
  // FileName's place in the side's folder for deleted files.
  // The batcher that makes the names of moved-away files durable: the copy
  // phase's DurableRenames where there is one, else DeletionNames. Any
  // thread.
  TDurableRenames& MovedNames();
  // Waits until the names handed to DeletionNames are durable; a folder
  // that could not be synced leaves a run message. Main thread.
  void SettleDeletionNames();
  WideString DeletedFilesTarget(const WideString& FileName, const WideString& BasePath, bool RightSide) const;
  // Keeps FileName as older version 1: locally the oldest kept version
  // (MaxVersions) is deleted, the others move up one number (a step never
  // replaces a kept file) and the file takes number 1; remotely the file
  // takes the first free version name: renamed, or on a server without
  // renames copied there (and then deleted unless KeepAtName: the caller
  // replaces the file in place next, so it stays until then). "MOVE" and
  // "COPY" lines; VersionsKept counts. True when the version now exists.
  bool MoveToOlderVersion(const WideString& FileName, const WideString& BasePath, int32_t& FoldersCreated,
                          int32_t& VersionsKept, tNxFolderTraverse* Traverser, int64_t& FileTime, bool DetailNote,
                          bool RightSide, TFileListEntry* Entry, bool ReportMove, bool KeepAtName = false);
  // Moves the file From to To on the remote side R: a rename where the
  // server renames, else a copy on the server and the deletion of From. A
  // target that exists is never replaced. True when done.
  static bool MoveWithinRemoteSide(tNxFolderTraverse& R, const WideString& From, const WideString& To);
  // The folder of FileName's older versions, made when missing.
  WideString GetVersionFolder(const WideString& FileName, const WideString& BasePath, int32_t& FoldersCreated,
                              tNxFolderTraverse* Traverser);
  // Moves or renames one file on a side; a target that exists is never
  // replaced (183, nothing changed); a missing target folder is made. 0, 2,
  // 3, 5, 183, 99 / 217 (remote), or the rename's error. "RENAME" / "MOVE"
  // lines; the companion and split ZIP parts follow.
  int32_t MoveOrRenameFile(const std::string& Side, const WideString& Name, const WideString& Source,
                           const WideString& Target, const WideString& FromFolder, const WideString& ToFolder,
                           const WideString& FromName, const WideString& ToName, int32_t& FoldersCreated,
                           tNxFolderTraverse* Traverser, int64_t& FileTime, bool RightSide, int32_t ZipPartCount,
                           bool IsCompanion, bool IsZipPart);
  // After the folder entry at Index moved as a whole: its children get the
  // new folder; a child planned as a move there becomes a completed move.
  void UpdateMovedFolderChildren(int32_t Index);
  // After the folder entry at Index moved as a whole (its row and children
  // at their new place): each folder at or below the new place that has a
  // row for each side there, both left alone, is on both sides now, and
  // both rows say so; the records the run writes for them then hold the
  // folder on both sides, so that a later deletion on the side the run
  // moved it on is a deletion, not a folder new on the other side.
  void JoinMovedFolderRows(int32_t Index);
  // The file rows that came along with a moved folder to Top (the new
  // place's path, "/a/b") and the rows listed there, one copy in each
  // direction at one path: joined into one copy from the side whose file
  // changed since the record (else from the side that moved the folder), the
  // replaced version kept; the other row is left alone and not recorded.
  void JoinMovedFileRows(const std::string& Top);
  // Moved: the children become individual moves into the new folder; not
  // moved: the children of the failed folder move are marked.
  virtual void MarkMovedFolderChildren(int32_t Index, bool Moved);
  // Prunes the older alternates of a right-side file: keeps KeepCount besides
  // FileName (-1: every older alternate goes into VersionFolder, none is
  // deleted), moves the others into VersionFolder or deletes them, and
  // keeps the entry's list of names current. A test run changes nothing.
  void KeepOnlyAlternateFilesR(int32_t KeepCount, bool ForDeletedFile, TFileListEntry& Entry, const WideString& Folder,
                               WideString FileName, const WideString& VersionFolder, bool& Done);

  // Folder times re-matched after the run where something inside changed.
  void AdjustFolderTimestamps();
  // Applies and frees the status records kept for the end (RunLock held).
  void ApplyDeferredStats();
  // Line with the mark of Code (none for 0) and its line end, written at
  // once, so that no other line is written into it; nothing while the log
  // is closed. The mark's reason is Message when given (a copier's own),
  // else LastErrorMessage.
  void WriteLineWithErrorMark(std::string Line, int32_t Code, const WideString* Message = nullptr);
  // Under ActionListsLock: into the run's action lines (CopiedFilesList,
  // with RecordActionLines) and the deletions list when it is on. The
  // UTF-8 form is kept as it is (the lists hold UTF-8).
  void AddToDeletionsList(const WideString& Line);
  void AddToDeletionsList(const std::string& Utf8Line);
  void AddToFailedFilesList(const WideString& Path);
  // Takes over the failures that the main copier's package module
  // collected: counted and reported, their entries marked unsuccessful and
  // recorded as missing on the right, so that the next run copies them.
  // True when CurrentFile (the caller's file, reported by the caller) was
  // among them.
  bool TakeOverPackageErrors(const WideString& CurrentFile);
  // The main copier's ZIP package module; nullptr without a main copier.
  TdmZIPPackages* GetMainZipPackages();
  // The DependsOn name of the header of the package PackagePath on the right
  // side (downloaded to a scratch ".zip" first from a remote side), as a
  // bare file name; "" when it names none or cannot be read. A cancel
  // request that arrived during the download is taken back.
  virtual WideString ReadPackageDependency(const WideString& PackagePath);
  // The run's own change monitor: the change records of PendingChangesFile
  // (the file is deleted after reading). A damaged or foreign file throws
  // SoftException and no monitor is left.
  std::unique_ptr<TRunChangeListMonitor> CreateRunMonitor();
  // With RecordActionLines, Line goes into the copied-files list of the
  // e-mail (under ActionListsLock: copier threads add lines too).
  void AddActionLine(const WideString& Line);
  // The host's run message; with Keep also into RunMessageList.
  void AddRunMessageEx(const WideString& Text, uint8_t Kind, bool Keep, int64_t Code);
  void ApplyStoreFlags(TFileListEntry& Entry);
  // The entry's size and time on one side against Size and FileTime, with
  // the profile's time tolerances.
  bool EntryMatchesSizeAndTime(const TFileListEntry& Entry, const int64_t& FileTime, bool RightSide,
                               int64_t Size) const;
  // The stored state of volume Slot (1 to 5) of a database entry against
  // Size and FileTime, with the same tolerances (exact seconds unless
  // IgnoreSeconds or the slot's flag 0x8000). False for another slot number.
  bool AlternateSizeAndTimeMatch(const tDatabaseRec& Entry, const int64_t& FileTime, int32_t Slot,
                                 int64_t Size) const;
  // Time against FileTime under the profile's time settings; NoSeconds
  // compares without seconds.
  bool TimesMatchForProfile(int64_t Time, const int64_t& FileTime, bool NoSeconds) const;
  // The safety check's permission to delete everything unattended.
  bool UnattendedDeleteAllAllowed();

  // What these operations read of the run (the run's start fills them in).
  // The resolved folders for deleted files and whether each may be used.
  WideString DeletedFilesFolderLeft;
  WideString DeletedFilesFolderRight;
  bool DeletedFilesFolderUsableLeft = false;
  bool DeletedFilesFolderUsableRight = false;
  // The resolved versioning folder ("" : the profile's, else "Older").
  WideString ResolvedVersioningFolder;
  // The run's last error text (shown by the ZIP and FTP error marks).
  WideString LastErrorMessage;
  // The deletions list and its switch.
  bool DeletionsListOn = false;
  std::unique_ptr<TElWideStrings> DeletionsList;

  // ---- What the local copy reads and sets besides the profile's options
  //      (engine/copy/SyncFileCopy_*.cpp)
  // The copy phase stops after the current file (too many destination
  // errors in an unattended run, or no copier left); copier threads set it.
  std::atomic<bool> StopCopying{false};
  // Why the last copier went for want of its own connection (the remote
  // side's error line); the run's thread alone writes and reads it.
  std::string LostConnectionLine;
  // The code a file fails with when no copier is left: a network error.
  static constexpr int32_t kLostConnectionCode = 59;
  // Consecutive destination errors after which an unattended run stops.
  virtual int32_t ConsecutiveErrorLimit() const { return 2147483647; }
  // ---- Preparing the file lists, the action phase and the deletion safety
  //      checks (SyncProfileRunClass_prepare.cpp, _action.cpp, _safety.cpp)

  // The first half of a run part: the settings checked and corrected, both
  // volumes checked, the lists built, compared and planned. False (with
  // RunStatus, LastRunResult and the stored result report) when the run must
  // not go on. Full false: build and compare only. Exceptions of the
  // settings checks reach the caller; later ones are caught.
  virtual bool PrepareSyncAndFileLists(bool Full);
  // The second half: job lock, free space, deletion safety, copiers, the
  // copy phase (CopyFiles) and the finishing steps. False when the job lock
  // is held elsewhere (returnToPreview set, RunStatus untouched), when the
  // safety check refused, or on an exception; RunStatus 1 or 2 otherwise.
  virtual bool ActionPhase(bool calledFromPreview, bool& returnToPreview);
  // The settings checks and corrections before a run; false when the
  // profile must not start (ErrorMessage says why). Changes only this
  // object's copy of the settings.
  bool CheckSettingsBeforeRun();
  // The media root of Path ("/Volumes/<name>", "/media/<user>/<name>",
  // "/run/media/<user>/<name>", "/mnt/<name>" or an /etc/fstab folder) when
  // no volume is mounted there; "" otherwise.
  static WideString UnmountedMediaRoot(const WideString& Path);
  // Logs the free space of both sides and asks (attended) when a side seems
  // short; false when the user declined.
  bool CheckSpaceForRun();
  // The byte need of one side for the planned actions (never negative).
  int64_t SpaceNeeded(bool Right) const;
  // The growth of one side by the planned copies, counted in the blocks
  // local files take (at most the preview's apparent growth).
  int64_t GrowthOnDisk(bool Right) const;
  // Shows file number FilesDone + N.
  void ShowFileNumber(int32_t N);
  // An exception the action phase caught: into the run log, and shown with
  // the exception report when ShowBox (the host adds its own report).
  virtual void ReportActionException(const std::exception& E, bool ShowBox);
  // Checks the connections of the remote sides before copying and makes
  // them again where they dropped (the remote layer's run fills it in; here
  // nothing). May throw; the action phase reports it and goes on.
  virtual void ReconnectRemoteSides() {}
  // Host operations of the action phase (headless they do nothing).
  virtual void DisablePreviewButtons() {}
  virtual void SetupCopyingStatusWindow() {}
  virtual void SetupCopierGrid(int32_t /*Rows*/, int32_t /*Columns*/) {}
  virtual void MinimizeApplication() {}
  virtual void SetFileProgressPosition(int64_t /*Position*/) {}
  virtual void NotifyFileNumber(int64_t /*Number*/) {}
  // Growth and freed bytes of the plan (from the preview totals) and the
  // reserves that must stay free besides them; read by CheckSpaceForRun.
  int64_t LeftSpaceReserve = 0;
  int64_t RightSpaceReserve = 0;
  // Removes the dated right folder again when this preparation created it
  // and it is still empty.
  void RemoveCreatedDatedFolder();
  // The volume of "/" (the base paths' volumes are LeftVolumeRef and
  // RightVolumeRef of the copy loop's fields; whether each local volume
  // honours owners and permissions is the preparation's).
  int16_t RootVolumeRef = 0;

  // The deletion safety check before anything is copied: never deletes all
  // files of a side unconfirmed, keeps unattended deletions within
  // UnattendedDeleteMaxPercent, and hands heavy deletions to the special
  // safety confirmation. Returns when the run may go on (perhaps without its
  // deletions); raises ESpecialSafety when it must stop.
  void CheckDeletionSafety(bool calledFromPreview, bool& returnToPreview, bool& errorStillToShow);
  // Every planned deletion becomes cmNot ("File not deleted: " lines) and
  // the deletion counters become 0.
  void CancelDeletions();
  // The counters the safety rules read, taken from the compared list.
  struct TDeletionCounts {
    int32_t LeftFiles = 0, RightFiles = 0;
    int32_t LeftDeletions = 0, RightDeletions = 0;
    int32_t CopiesToLeft = 0, CopiesToRight = 0;
    double LeftPercent = 0, RightPercent = 0;
    double Percent() const { return LeftPercent > RightPercent ? LeftPercent : RightPercent; }
  };
  TDeletionCounts CountDeletions() const;
  TDeletionCounts DeletionCounts;
  // What the "Safety Confirmations Required" dialog shows.
  struct TSpecialSafetyModel {
    WideString ProfileLabel;       // "Profile: " + name
    WideString LeftSideLabel;      // "LEFT SIDE : " + display path
    WideString RightSideLabel;     // "RIGHT SIDE: " + display path
    WideString LeftFilesLabel;     // "Files to be deleted: n of m (p%)"
    WideString RightFilesLabel;
    WideString LeftFoldersLabel;   // "Folders with a large percentage of deletions: n"
    WideString RightFoldersLabel;
    std::vector<WideString> LeftFiles, RightFiles;      // at most 1000, then "[...]"
    std::vector<WideString> LeftFolders, RightFolders;  // "folder: n File(s)"
    bool HideLeft = false;   // the left side has nothing to show
    bool HideRight = false;
  };
  enum class TSafetyAnswer { Confirm, ContinueWithoutDeletions, DoNotContinue };
  // The special-safety conditions C1..C5 in order (index 0 = C1).
  std::array<bool, 5> SpecialSafetyConditions(const TDeletionCounts& Counts);
  // Fills the dialog's model from the compared list and the counters.
  TSpecialSafetyModel BuildSpecialSafetyModel(const TDeletionCounts& Counts);
  // Whether the dialog can be shown: the program has a main window, is not
  // silent and this is the main thread. Headless: false.
  virtual bool SpecialSafetyDialogPossible() { return false; }
  // Shows the dialog modally (main thread) and answers; left alone for 120
  // seconds it answers ContinueWithoutDeletions. Headless: that answer.
  virtual TSafetyAnswer AskSpecialSafety(const TSpecialSafetyModel& /*Model*/) {
    return TSafetyAnswer::ContinueWithoutDeletions;
  }

  // ---- The copy phase, the copier pool, action results and per-file
  //      questions (SyncProfileRunClass_copyphase.cpp, _copiers.cpp,
  //      _results.cpp, _questions.cpp)

  // The state the copy phase's driver shares with its copy loop and clean-up.
  struct CopyPhaseState {
    tSyncResults* Results = nullptr;
    TFileCopyClass* Copier = nullptr;
    int32_t MemoryLimit = 0;
    int64_t LastResultCode = 0;
    int32_t SharingViolations = 0;
    int32_t FoldersProcessed = 0;
    WideString Text1;
    WideString Text2;
    // ---- The copy loop's state, shared with the entry and folder actions
    uint8_t PassNumber = 0;  // 3..6; 7: no pass left
    bool MultiPass = false;  // the loop has a pass besides the main pass 5
    TCopyMode CurrentAction = cmNot;
    int32_t EntryIndex = -1;  // the current entry's index in FileList
    int64_t EntryResult = 0;
    TFileCopyClass* CopierLR = nullptr;  // the copiers of the current entry's copies
    TFileCopyClass* CopierRL = nullptr;
    WideString DestFolderPath;  // the entry's folder on the right side
    WideString RelativePath;    // relative folder and name
    WideString SourcePath;      // full path on the left side
    WideString DestPath;        // full path on the right side
    // Targets of a move or rename (from the entry's remark).
    WideString TargetRelativePath;
    WideString TargetLeftPath;
    WideString TargetRightPath;
    // The central processing's values of the current file entry.
    WideString LeftPath;
    WideString RightPath;
    int64_t LeftTime = 0;
    int64_t RightTime = 0;
    int64_t LeftSize = 0;
    int64_t RightSize = 0;
    int64_t AltLeftSize = 0;   // the expected source size handed to the copier
    int64_t AltRightSize = 0;
    bool RightDeleteFailed = false;  // PostTransferActions could not delete the right file
    TDateTime WaitStartTime = 0;     // waiting for access began; 0: not waiting
    int32_t SweepNumber = 0;
    int32_t MainPassSweeps = 0;
    bool ExtraSweepDone = false;
    // Kept by UpdateDatabaseForEntry across the walk.
    int32_t DatabaseVisited = 0;
    int32_t DatabaseAdded = 0;
    WideString DatabasePath;
  };
  // ---- Entry and folder actions the copy loop calls
  // (bodies outside their own files are in SyncProfileRunClass_pending.cpp)

  // Every action of a regular file that is not a copy (moves, renames,
  // deletions, case, owner, group, permissions, attributes) on State's
  // LeftPath/RightPath and sizes and times; sets State.EntryResult and
  // State.RightDeleteFailed. Retry: the second pass under the encoded
  // stored name.
  virtual void PostTransferActions(CopyPhaseState& State, TFileListEntry& Entry, bool Retry);
  // Entry's move or rename (State's paths of it filled) is of a plain file
  // alone (no folder, no companion or split parts) and none of its names on
  // either side, before or after, is held by a copy still waiting in
  // DurableRenames: it need not wait for the waiting copies to settle.
  // False where that cannot be told. Never fails.
  bool MoveTouchesNoWaitingCopy(const CopyPhaseState& State, const TFileListEntry& Entry);
  // Carries out a folder entry's action (create, move, rename, delete mark,
  // case, metadata); on return CopyMode is cmNot and CompletedCopyMode holds
  // what was done. Sets State.EntryResult.
  virtual void DirAction(CopyPhaseState& State, TFileListEntry& Entry);
  // Recreates the symbolic link SourceLink at DestPath (its folder
  // DestFolder made when missing, counted in FoldersCreated): 0 done, 3 the
  // link has no target, 5 failed without an error number, else the mapped
  // system error.
  virtual int64_t CopySymlink(CopyPhaseState& State, const WideString& SourceLink, const WideString& DestPath,
                              const WideString& DestFolder, bool DestExists, bool RightSide,
                              int32_t& FoldersCreated);
  // Makes Dest a hard link to a member of Entry's hard-link group already at
  // the destination; true when done (nothing is copied then).
  virtual bool ProcessHardLink(const WideString& Source, const WideString& Dest, bool DestExists, bool ToLeft,
                               TFileListEntry& Entry);
  // After a successful action: the entry's sides made to agree and its
  // database record written. Never throws.
  virtual void UpdateEntryAfterCopying(TFileListEntry& Entry, TFileCopyClass* ACopier);
  // The follow-up of a finished copy in each direction (older versions,
  // counters, the entry's record).
  virtual void AfterCopyToRight(TFileListEntry& Entry, TFileCopyClass* ACopier);
  virtual void AfterCopyToLeft(TFileListEntry& Entry, TFileCopyClass* ACopier);
  // Keeps the database record of an entry without an action current
  // (State's DatabaseVisited, DatabaseAdded and DatabasePath).
  virtual void UpdateDatabaseForEntry(CopyPhaseState& State, TFileListEntry& Entry);
  // Set in a sweep of the copy loop (cleared at its start): a move or rename
  // succeeded / failed with 183, 2 or 3; a file was refused (5, 32, 33, 107).
  std::atomic<bool> MoveDoneInSweep{false};
  std::atomic<bool> MoveBlockedInSweep{false};
  std::atomic<bool> AccessRefusedInSweep{false};

  // ---- The copy loop, file actions, central processing and free space
  //      (SyncProfileRunClass_copyloop.cpp, _fileactions.cpp, _central.cpp,
  //      _freespace.cpp)

  // Walks the compared list in passes (3 folder moves, 4 deletions, 5 the
  // main pass, 6 folders), repeating sweeps for postponed files, blocked
  // moves and, with WaitForAccess, files that were refused; stops at the
  // time window, the CopyOnly limit, a cancel or ProblemOccurred.
  void MainCopyLoop(CopyPhaseState& State);
  // Whether the deletion pass may remove files ahead of the walk: each
  // local deletion goes for good, with no question, version or other place
  // that could keep the file, and no time window or files limit may stop
  // the walk between two entries.
  bool DeletionsMayGoAhead() const;
  // Whether Entry is a file the walk is sure to delete on one local side,
  // and the path DeleteFileOnSide will remove (Path).
  bool DeletionGoesAhead(const TFileListEntry& Entry, WideString& Path, TListedDest& Listed) const;
  // The file of Entry's side (OnRight) as the listing saw it, for the check
  // before its removal; not Known where the listed size or time are not the
  // stored file's own (a side whose files are stored zipped, encrypted or
  // under encoded names, a side whose listing gave no size).
  TListedDest ListedForRemoval(const TFileListEntry& Entry, bool OnRight) const;
  // Starts the removals of the entries from From on, up to a window of
  // removals under way.
  void FeedDeletionsAhead(int32_t From);
  // The loop's end test after a sweep; Advance moves a multi-pass loop on.
  bool CalcEndOfRepeat(CopyPhaseState& State, bool Advance);
  // A folder entry: DirAction between checkpoints; an exception it raises
  // is reported by FileAction.
  void ProcessFolderEntry(CopyPhaseState& State, TFileListEntry& Entry);
  // An entry with stored-name flag bit 13: nothing to do on this system.
  void ProcessStoreFlag13Entry(CopyPhaseState& State, int32_t Index, TFileListEntry& Entry);
  // A file entry: links, FIFOs and device nodes by their own actions, every
  // regular file by CentralProcessing; an exception is reported by
  // FileAction and the loop goes on.
  void FileEntryAction(CopyPhaseState& State, TFileListEntry& Entry);
  void SymlinkAction(CopyPhaseState& State, TFileListEntry& Entry);
  void SpecialNodeAction(CopyPhaseState& State, TFileListEntry& Entry);
  // Device nodes are refused (98): recreating one would hand raw device
  // access to whoever can read the destination.
  void DeviceNodeAction(CopyPhaseState& State, TFileListEntry& Entry);
  // Reports the exception E of an entry's action (message unless
  // unattended, a log paragraph) and sets State.EntryResult: 217 when
  // canceled, else the last error or 5.
  void FileAction(CopyPhaseState& State, const std::exception& E, TFileListEntry* Entry);
  // A regular file: re-check, larger and newer rules, free space, hard
  // links, a copier, the copy in one or both directions, then the
  // post-transfer actions. The outcome is State.EntryResult.
  void CentralProcessing(CopyPhaseState& State, TFileListEntry& Entry);
  // Whether a file needing Needed bytes may be copied to Path (the side's
  // traverser, volume reference at preparation and reserve). Notices a
  // replaced destination volume (stops copying) and asks when space is
  // short.
  bool CheckDestinationSpace(CopyPhaseState& State, const WideString& Path, tNxFolderTraverse* Traverser,
                             int16_t VolumeRef, int64_t Reserve, int64_t Needed);
  bool CheckDestinationSpaceLeft(CopyPhaseState& State, const WideString& Path, int64_t Needed);
  bool CheckDestinationSpaceRight(CopyPhaseState& State, const WideString& Path, int64_t Needed);
  // After a copy to a remote side (Traverser): its known free space loses
  // the bytes the copy added (OldSize: the destination's size before, 0
  // when there was none).
  void AdjustRemoteSpaceAfterCopy(tNxFolderTraverse* Traverser, int64_t OldSize, int64_t NewSize);
  // The list's own look-up finds Text.
  static bool ListContains(const TElWideStrings& List, const WideString& Text);
  // Closes the current thread's run log when open (errors ignored).
  static void CloseThreadRunLog();
  // Host operations of the copy loop (tProfile fills them in; headless they
  // do nothing).
  virtual TElWideStrings* ResetProgressWindow() { return nullptr; }
  virtual void NotifyEntryStart(int32_t /*Index*/) {}
  virtual void NotifyLastMessage(const WideString& /*Text*/) {}
  virtual void AddRunMessage(const WideString& /*Text*/) {}
  virtual void NotifySharingViolation(bool /*Flag*/) {}
  virtual void ReleaseMessageList(TElWideStrings* /*List*/) {}
  virtual void CancelProgress() {}
  // Waits (showing the waiting state) before failed files are tried again;
  // false when WaitMinutes since WaitStartTime are used up, the run was
  // canceled or there is no progress window (headless: false).
  virtual bool NotifyWaiting(TDateTime& /*WaitStartTime*/, tSyncResults& /*Results*/) { return false; }
  // Volume references of the base folders when the lists were prepared
  // (0: not recorded).
  int16_t LeftVolumeRef = 0;
  int16_t RightVolumeRef = 0;
  // Run state of the copy loop, cleared by Reset.
  bool VolumeChanged = false;    // a new destination disk was inserted
  bool VolumeUnmounted = false;  // the destination volume changed: copying stopped
  bool FreeSpaceCheckOff = false;  // the user chose to copy without checking
  bool RetryWithEncodedName = false;
  bool ErrorOccurred = false;
  TDateTime CopyStartTime = 0;
  int64_t LastProgressTick = 0;
  int32_t FileNumber = 0;  // entries started in this sweep

  // The copy phase of one run part: copy state made ready, the transfer
  // buffer sized, the copy loop run, then (also when it raised) the buffer
  // freed and the clean-up run; an exception of the loop then passes on.
  void CopyFiles();
  // Removes the listed working files (StaleWorkingFiles) that no running
  // copy holds, counting them in CopyResults; one that is held stays.
  void RemoveStaleWorkingFiles();
  // Items that changed between file and folder (SyncProfileRunClass_kinds.cpp):
  // Exact Mirror (to a local destination) and a two-way run whose record
  // shows one side as it was send the replaced item, of a folder only what
  // the listing saw below it, the profile's road of deleted files and let
  // the other one be copied. An item no longer as listed, one not decided or
  // a remote folder stays: a CONFLICT line, status 98 on the row and
  // KindChangesRefused counted; a removal that fails likewise (status 5). The
  // rows below a folder that stays are left alone by the rest of the run.
  void ReplaceChangedKinds();
  // The rows listed below the folder row Folder that exist on the side
  // (OnRight), in list order. Never fails.
  static std::vector<TFileListEntry*> ListedRowsBelow(TCompareList& List, const TFileListEntry& Folder,
                                                      bool OnRight);
  // The first item (its path below Base, as "a/b") that is not what the
  // listing saw below the local folder Rel: a name no row lists, a link or
  // other special item, another kind, a file changed since the listing
  // (RemovalTargetChanged), or a folder that cannot be read. "" when every
  // item there is one of Rows as listed.
  std::string FolderChangedSinceListing(const WideString& Base, const WideString& Rel,
                                        const std::vector<TFileListEntry*>& Rows, bool OnRight);
  // The items ReplaceChangedKinds could not replace: the run fails once the
  // copy loop, which still does everything else, is over.
  int32_t KindChangesRefused = 0;
  // The transfer-buffer size for a plan whose largest file is Largest.
  static int64_t TransferBufferSize(int64_t Largest, int64_t MemoryLimit);
  // The copy loop over the compared pairs (the action phase's own code).
  virtual void CopyLoop(CopyPhaseState& State);
  // The clean-up after copying (SyncProfileRunClass_cleanup.cpp): emptied
  // folders removed, folder times adjusted, the deferred status records
  // applied, the result text and the results' flags set, the invalid and
  // corrected files logged, the reference database saved and closed, and
  // for an attended run the finishing steps and the results. Exceptions of
  // the folder removal and the folder times are logged, others pass on.
  virtual void CleanUpAfterCopying(CopyPhaseState& State);
  // After a failed action of ACopier: counted in ErrorFileCount, its error
  // text shown in the main window's message line (not for the codes a
  // failure report already explains), and the copy phase stopped
  // (StopCopying, TooManyErrors, "Canceling - too many errors" in the run
  // log) when the count passes ErrorLimit() or the code is 55.
  virtual void CheckTooManyErrors(TFileListEntry& Entry, TFileCopyClass& ACopier);
  // Failed actions after which the copy phase stops.
  virtual int32_t ErrorLimit() const { return 2147483647; }
  int32_t ErrorFileCount = 0;
  // The message line of the main window; headless nothing.
  virtual void ShowMainWindowMessage(const WideString& /*Text*/) {}
  // Before the copy phase (CheckDestWriteable, or copying into the
  // intermediate location): opens every file the plan reads and every
  // destination it writes. Throws ERunException "Unable to read file ..." /
  // "Unable to write to file ..." for the first that fails; Skip in the
  // progress window (or a cancel) ends the check early. A destination that
  // does not exist is created and removed again; an existing one is only
  // opened (a read-only one after the per-file question). At the
  // intermediate location, files already there leave the plan (cmNot).
  void CheckAllFilesCopyable();
  void CheckFileReadable(const WideString& Path, bool RightSide);
  void CheckFileWritable(const WideString& Path, int64_t SourceTime, uint32_t EntryFlags, TCopyMode& Action,
                         int64_t SourceSize);
  // Builds the pool: MaxParallelCopiers parallel copiers, each with
  // CopierQueueDepth() - 1 queue slots.
  void CreateParallelCopiers();
  // The jobs a copier may hold at once (the one it copies and those queued
  // behind it): several for a run between local folders without an external
  // tool, else 1 (remote copiers own connections, tool slots are counted by
  // copier). A pool of one copier over WebDAV holds two jobs: its queue
  // slot takes turns with it (CopierSlotsTakeTurns).
  int32_t CopierQueueDepth() const;
  // The pool's single copier and its queue slot each run on their own thread
  // over their own connection and take turns at moving file data: one
  // WebDAV side, one copier with connections of its own, and nothing that
  // moves file data after a transfer (verification, fetching a file the
  // server changed) or works between the two sides.
  bool CopierSlotsTakeTurns() const;
  // Every slot of the pool: each copier followed by its queue slots.
  std::vector<TFileCopyClass*> CopierSlots() const;
  // Collects the finished jobs of the pool (csDone) in the order they were
  // handed over, with FlushTools each copier's external-tool batch after
  // its job; true when one was collected. With Until, the collection stops
  // after the first job of that copier (its own or a queue slot's): the
  // older jobs of the others come first, the younger ones stay finished.
  bool CollectFinishedCopies(bool FlushTools, const TFileCopyClass* Until = nullptr);
  // Answers the question a copier in State (csProblem, csWarning,
  // csDecision, csChoice) handed over; nothing in any other state.
  void AnswerCopierHandOver(TFileCopyClass& ACopier, uint8_t State);
  // Until the conflict rename of the job on C is done (its questions are
  // answered meanwhile); false when it failed or was never made.
  bool WaitForConflictRename(TFileCopyClass& C);
  // A copier for the next file and the traversers it must use; nullptr when
  // the file was postponed (AllowSkipping) or the run was canceled while
  // waiting. Throws ERunException "Copying has stopped" without copiers.
  TFileCopyClass* GetFileCopier(tNxFolderTraverse*& LeftTrav, tNxFolderTraverse*& RightTrav, bool ToolDirection,
                                int64_t FileSize);
  TFileCopyClass* GetCopier(tNxFolderTraverse*& LeftTrav, tNxFolderTraverse*& RightTrav, bool ToolDirection,
                            int64_t FileSize) {
    return GetFileCopier(LeftTrav, RightTrav, ToolDirection, FileSize);
  }
  // Waits until the single pool copier that shares the run's connections is
  // free.
  void EnsureAvailability();
  void EnsureCopierAvailable() { EnsureAvailability(); }
  // Waits until every copier is idle or ended, collecting results and
  // answering questions; StopThreads ends the idle copier threads. Never
  // returns while a copier thread still works for the run: on cancel the
  // copiers are told to stop, and a busy copier is logged every minute.
  void AttendAllCopiersDone(bool StopThreads, bool Quick);
  void WaitForAllCopiers(bool StopThreads, bool Quick) { AttendAllCopiersDone(StopThreads, Quick); }
  // Aborts both traversers and those of every parallel copier and wakes the
  // main copier and every pool copier, so that they notice a canceled run;
  // returns at once.
  void AbortCopiers() override;
  // Lets the GUI process its messages, at most once per 250 ms; main
  // thread only.
  void ProcMsg();
  // Answers the question a copier thread handed over; the copier is then
  // csBusy and woken, also when the dialog raised.
  void AnswerCopierChoice(TFileCopyClass& ACopier);
  void AnswerCopierDecision(TFileCopyClass& ACopier);
  void AnswerCopierQuestion(TFileCopyClass& ACopier);
  void AnswerCopierMessage(TFileCopyClass& ACopier);
  // Frees the pool (their threads end) and the event's waiters.
  void FreeCopiers();
  // A finished copy: its thread-log lines into the run log, the result
  // handled and the copier csReady.
  virtual void PerformStuffAfterCopying(TFileCopyClass& ACopier, bool FromPool, int64_t Result,
                                        TFileListEntry* Entry);
  // The copiers' state as the progress display shows it
  // (SyncProfileRunClass_progress.cpp): a single copier drives the status
  // line and the file bar, several fill one grid row each; with
  // UpdateOverall the overall bytes (finished files and the done part of
  // the current ones) and the estimate follow. Exceptions of the single
  // copier's part are recorded as a checkpoint; others pass on.
  virtual void ShowParallelCopyStatus(bool UpdateOverall);
  void ShowCopierStatus(bool UpdateOverall) { ShowParallelCopyStatus(UpdateOverall); }
  // The second status line: elapsed time and the remaining time estimated
  // from the files and Bytes done; the first call of a copy phase only
  // starts the clock. Never throws.
  void UpdateProgressEstimate(int64_t Bytes);
  // The last two remaining-time texts (the copy loop sets both to
  // "(calculating)" when the copy phase starts).
  WideString LastRemainingText = u"(calculating)";
  WideString PrevRemainingText = u"(calculating)";
  // While a "before" or "after" command runs: the waiting text as the
  // current operation; false once the run is canceled.
  bool ExternalCommandWaitCallback(int32_t Seconds);
  // Host operations of the copy phase (headless they do nothing).
  virtual void NotifyOperation(const WideString& /*Text*/) {}
  // The same with the display flags: hide the counters, hide the file bar
  // a second later, forward the text to peers, forward it now.
  virtual void NotifyOperationEx(const WideString& Text, bool /*HideCounters*/, bool /*StartHideTimer*/,
                                 bool /*SendToPeers*/, bool /*Force*/) {
    NotifyOperation(Text);
  }
  // A status text of a remote side's back-end for the host's peers; a host
  // without peers has nobody to tell.
  virtual void ForwardRemoteStatus(const WideString& /*Text*/) {}
  // A progress text of a remote transfer (a listing's size so far, a named
  // transfer's percentage) for the host's peers; unlike a status text it
  // never becomes the profile's status text.
  virtual void ForwardRemoteWork(const WideString& /*Text*/) {}
  // The second status line of the progress display.
  virtual void NotifyDetailText(const WideString& /*Text*/) {}
  // The profile obeys its speed limit: the stored switch, unless the user
  // changed it for this run (SetSpeedLimitObeyed).
  virtual bool ObeysSpeedLimit() { return SpeedLimitObeyed(); }
  // The run's speed-limit switch as the copiers read it; any thread.
  bool SpeedLimitObeyed() const {
    const int8_t Override = speedLimitOverride_.load(std::memory_order_acquire);
    return Override < 0 ? ObeySpeedLimit : Override != 0;
  }
  // Switches the limit on or off for the rest of this run (the progress
  // window's check box); the stored setting stays. Any thread.
  void SetSpeedLimitObeyed(bool On) { speedLimitOverride_.store(On ? 1 : 0, std::memory_order_release); }
  virtual void WaitForProgressWindow() {}
  virtual void LockedFileHook(bool /*DatabaseSafe*/) {}
  virtual void NotifyInitProgressForFile(bool /*Flag*/, bool /*Show*/, int64_t /*Size*/, void* /*FileObject*/,
                                         int32_t /*ResumePoint*/) {}
  // The information-and-choice dialog of a per-file question: 1..4 for a
  // choice, 5 for "handle future cases the same way", anything else for
  // Cancel. Headless: the choice dialog of the user presenter.
  virtual int32_t ChooseInfo(const WideString& Question, const std::vector<WideString>& Choices,
                             const WideString& SourceText, const WideString& DestText, int32_t Default);

  // Books a finished action of Entry (done by ACopier, or by the copy loop
  // when nullptr); false only for 217 (the copy loop stops).
  bool HandleActionResult(TFileListEntry* Entry, TFileCopyClass* ACopier, int64_t Code);
  bool HandleEntryResult(TFileListEntry* Entry, TFileCopyClass* ACopier, int64_t Code) {
    return HandleActionResult(Entry, ACopier, Code);
  }
  void AddRunMessageW(const WideString& Text, uint8_t Kind, int64_t Code) { AddRunMessageEx(Text, Kind, true, Code); }
  // SilentErrors is on and Code is 5, 32 or 33.
  bool IsSilencedError(int64_t Code) const;

  // The five remembered decisions from the safety settings (start of the
  // action phase).
  void SetQuestionDefaults();
  // Asks for the decryption pass phrase (masked); kept in memory for this
  // run only. True when one was given.
  bool AskPassPhrase();
  // A transfer begins: the host is told (main thread, not while zipping)
  // and Size is added to the bytes begun.
  void InitProgressForFile(bool Flag, bool Show, int64_t Size, void* FileObject, int32_t ResumePoint);

  // What the action phase hands the copy phase.
  int32_t PlannedCopiesToRight = 0;
  int32_t PlannedCopiesToLeft = 0;
  int64_t LargestPlannedFile = 0;
  // The decryption pass phrase given for this run (never stored).
  WideString RunPassPhrase;
  // Bytes whose transfer has begun (the remaining-time estimate).
  std::atomic<int64_t> BytesBegun{0};
  // The last time AttendAllCopiersDone reported a busy copier.
  int64_t BusyReportTick = 0;
  // The destination's web storage is full (a later file of the learned
  // size or more is not tried).
  bool StorageFull = false;
  // The run registers its changes with a real-time monitor.
  bool UsesMonitorChanges = false;

  // ---- Entry and folder actions, links (SyncProfileRunClass_posttransfer.cpp,
  //      _folderactions.cpp, _links.cpp)

  // The copy phase's results (State.Results, else CopyResults).
  tSyncResults& ResultsOf(CopyPhaseState& State) { return State.Results ? *State.Results : CopyResults; }
  // The steps of PostTransferActions by action; each sets State.EntryResult.
  // A move or rename is made on the side where the file stayed at its old
  // place (2 when neither side qualifies); older versions beside the right
  // file follow it.
  void PostTransferMove(CopyPhaseState& State, TFileListEntry& Entry);
  // Deletes on the right (LeftToRight) and, in the first pass, on the left
  // (RightToLeft), after the deletion question: 218 when refused ("File not
  // deleted" line), else DeleteFileOnSide's code (State.RightDeleteFailed on
  // the right).
  void PostTransferDelete(CopyPhaseState& State, TFileListEntry& Entry, bool Retry);
  void PostTransferSecurity(CopyPhaseState& State, TFileListEntry& Entry);
  // 0, or the failed copy's code (5 when none is known).
  void PostTransferAttributes(CopyPhaseState& State, TFileListEntry& Entry);
  // The answer of a deletion whose question is skipped: 218 when a remembered
  // answer (the unattended permission) forbids deleting, else 0.
  int32_t DeletionAnswerWithoutQuestion() const;
  // The entry's name as stored on the left (encoded with word 2 bit 8).
  WideString LeftStoredName(const TFileListEntry& Entry) const;
  // Gives the right-hand item (LeftToRight) the name encoded afresh from the
  // entry, else the left-hand item the case of LeftPath: one rename where the
  // names are two items, through a working ".$$$" name where the volume takes
  // them for one; another item of the new name is never replaced (183; the
  // item keeps its old name). Sets and returns State.EntryResult: 0 or the
  // error code.
  int64_t AdjustCaseByRename(CopyPhaseState& State, TFileListEntry& Entry, const WideString& LeftPath,
                             const WideString& RightPath);
  // The folder at State.DestPath (right) or State.SourcePath (left) made to
  // exist with the source's attributes, counted and logged; true when it
  // exists. The database records it. A local failure sets State.EntryResult.
  bool CreateFolderRight(CopyPhaseState& State, TFileListEntry& Entry);
  bool CreateFolderLeft(CopyPhaseState& State, TFileListEntry& Entry);
  bool CreateFolderOnSide(CopyPhaseState& State, TFileListEntry& Entry, bool RightSide);
  // The folder steps of DirAction by action.
  void FolderMovePlace(CopyPhaseState& State, TFileListEntry& Entry);
  // Queues the folder for the removal of emptied folders; a refused
  // deletion is logged and recorded as cmSkipped, never as done.
  void FolderDeleteMark(CopyPhaseState& State, TFileListEntry& Entry);
  void FolderMetadata(CopyPhaseState& State, TFileListEntry& Entry);
  // Moves or renames the whole folder; on failure its children are
  // released to move one by one.
  void FolderRename(CopyPhaseState& State, TFileListEntry& Entry);
  // RelativePath recorded as an existing folder on both known volumes.
  void RecordFolderInDatabase(const WideString& RelativePath, int64_t FileTime);
  // The folder being moved: its current full path and its target (the
  // full path of a move, the new name of a rename in place).
  WideString FolderMoveSource;
  WideString FolderMoveTarget;

  // ---- Database upkeep, work after copying, invalid backup versions, the
  //      reference database and the run log summary
  //      (SyncProfileRunClass_dbupkeep.cpp, _entryupdate.cpp, _aftercopy.cpp,
  //      _backupversions.cpp, _refdb.cpp, _logsummary.cpp, _cleanup.cpp)

  // The run's file-list database while it is open, else nullptr.
  tSyncDatabase* ReferenceDatabase() const;
  // Entries of the compared list (the "of T" of progress lines).
  int32_t ListEntryCount() const { return CompareList ? static_cast<int32_t>(CompareList->size()) : 0; }
  // The compared entry of Folder and Name (exact in the case-sensitive name
  // mode); nullptr when the list has none.
  TFileListEntry* FindListEntry(const WideString& Folder, const WideString& Name) const;
  // A database step's caught exception: ERangeError (the serious kind a
  // database step meets) goes to ReportSeriousRunException; any other
  // becomes the run-log line Prefix + class name + ": " + message. Never
  // throws.
  void ReportDatabaseException(const std::exception& E, bool TreatAsSerious,
                               const std::string& Prefix = "Database Exception ");
  // The host's report of a serious exception (tProfile: HandleRunException
  // with its box and the exception report). Engine default: the framed
  // error line in the run log. Never throws.
  virtual void ReportSeriousRunException(const std::exception& E, bool ShowBox, bool TreatAsSerious);
  // The entry qualifies for the refresh of its stored block checksums.
  bool EligibleForPartialUpdate(const TFileListEntry& Entry) const;
  // The tables kept by KeepCopiedTable, by entry (CopiedTablesMutex).
  struct TCopiedTable {
    std::unique_ptr<TDBByteArray> Table;
    int64_t SliceSize = 0;
    int64_t FileSize = 0;
    // The file the copy replaced, held open until the new table is stored:
    // freeing its blocks then does not hold up the commit of the table.
    PosixFd Replaced;
  };
  std::mutex CopiedTablesMutex;
  std::map<const TFileListEntry*, TCopiedTable> CopiedTables;
  // Closes the replaced files handed to it on a thread of its own
  // (CopiedTablesMutex; made on first use).
  std::unique_ptr<TSliceDigestPool> ReplacedCloser;
  // Hands Fd to ReplacedCloser; CopiedTablesMutex must be held.
  void CloseReplacedLater(PosixFd Fd);
  // Stores, keeps or deletes the MD5 slice tables of the recorded file
  // FileID (partial file updating on, no remote checksum service); Force
  // recalculates even when the stored table still fits.
  void RefreshStoredMD5s(TFileListEntry& Entry, int32_t FileID, bool Force);
  // A partial copy's MD5 table of the file it wrote (From.SrcMD5, taken),
  // kept for RefreshStoredMD5s, which then need not read the file again.
  // With the table the run takes Replaced (the open file the copy
  // replaced, when given) and closes it once the table is stored; at most
  // one such file is held, an earlier one is closed at once.
  void KeepCopiedTable(const TFileListEntry* Entry, TPartialUpdateLogic& From, PosixFd* Replaced = nullptr);
  // After a completed move or rename: the old record marked absent, the
  // record of the new path written (or the entry re-pointed and recorded),
  // and the file's versions handed to it. Never throws.
  void UpdateMovedEntry(TFileListEntry& Entry);
  // The record of a moved entry's target; MovedID takes its ID. Throws
  // ERunException for failures (4) and (5).
  void RecordMovedEntryTarget(TFileListEntry& Entry, bool AddRecord, int32_t& MovedID);
  // After a failed copy that touched the destination: the entry's record is
  // removed (planned copies only), so the next run compares it afresh.
  // Never throws.
  void DeleteDatabaseEntry(TFileListEntry& Entry);
  // Removes the entry's record whatever its action, so that the next run
  // takes what stands on either side as new. Never throws.
  void ForgetDatabaseEntry(const TFileListEntry& Entry);
  // Trims the older versions of the destination file DestFileName
  // (KeepMultipleVersions, MaxVersions). Exceptions pass on.
  void CleanUpOlderVersions(TFileListEntry& Entry, const WideString& DestFileName);
  // Queues a folder that may have become empty (a blank path is ignored):
  // true when Path was added; an existing item is marked when Mark is set.
  // List may be nullptr (outside the copy phase): false.
  bool AddFolderToCheck(TElWideStrings* List, const WideString& Path, bool Mark);
  // Deletes the invalid backup version VersionName of Entry (in the right
  // base folder's RelativeFolder) and every version of its chain that
  // depends on it; names leave Versions as their files are deleted. True
  // when the chain ended at a version outside any chain.
  bool DeleteInvalidBackupVersion(TFileListEntry& Entry, const WideString& VersionName, TElWideStrings* Versions,
                                  const WideString& RelativeFolder);
  // DeleteInvalidBackupVersion for every version made at or after
  // ReferenceTime (a file time). Always true.
  bool DeleteVersionsFromDate(TFileListEntry& Entry, const WideString& RelativeFolder, int64_t ReferenceTime);
  // Marks the records of the folders the run created (CreatedFolders) as
  // existing folders on both volumes; a folder without a record, or outside
  // both base paths, is skipped. Never throws for one folder.
  void RecordCreatedFolders();
  // Two-way: the records of items listed on neither side lose their "exists"
  // marks on this run's two volumes (errors are reported, never thrown).
  // Once per copy phase: a second call does nothing (ListedNowhereForgotten).
  void ForgetItemsListedNowhere();
  // Gives every folder the run created (CreatedFolders) that has a folder of
  // the same place on the other side its mode, owner and group where
  // permitted, ACLs, extended attributes and times, deepest first, once
  // nothing more is put into it. Folders without such a source stay 0700.
  // A folder its side's listing lacked that now holds a created one counts
  // as created with it (a server makes the missing levels of a path in one
  // go). Where a remote side is the source or the destination only mode and
  // time are carried (FinishFolderAcrossSides).
  void FinishCreatedFolders();
  // The run's last change to the folders of the list: every local folder
  // pair (the bases too) in which the run (or anything while it ran)
  // changed a side since the listing (the bases: since they were held) gets
  // its source's modification and access times again, so that copies,
  // removals, versions and renames made inside it leave no trace on its
  // time. One-way, the destination takes the source's time; two-way, a side
  // changed alone takes the other side's, and two changed sides both take
  // the later of their listed times. Each folder is reached through its
  // base's descriptor (never through a link at its name); one that is gone,
  // is no folder or refuses keeps its time, and the next one follows.
  void FollowFolderTimes();
  // Gives the folder Dest its source's permission bits and modification
  // time where one side is remote: a remote source's mode as its server
  // reports it and its time as listed (ListedTime). A local folder keeps the
  // usual mode of a new folder where the source reports no mode; a remote
  // one keeps the server's. Failures are logged, never thrown.
  void FinishFolderAcrossSides(const WideString& Source, const WideString& Dest, bool ToRight, int64_t ListedTime);
  // The host wants the database close step even without a database (this
  // program's host never does).
  virtual bool WantsDatabaseCloseStep() { return false; }
  // Appends the SUMMARY section to the open run log (nothing while it is
  // closed), closes the log and, for one log per run, deletes a "Nothing to
  // be done" log (DeleteNothingToDoLogs) or renames it with " - " + the
  // result text before its extension. CarriedOut false: the run was only
  // prepared. Never throws for the log's I/O.
  void WriteRunLogSummary(bool CarriedOut);
  // True when the run log can take lines now; a closed log that has a name
  // is reopened for appending (Reopened set, the caller closes it again).
  bool EnsureRunLogWritable(bool& Reopened);
  // Emptied-folder removal of both sides (the folder lists of the copy
  // phase), deepest folders first; one side's folders (replaced by their
  // parents pass by pass when RemoveEmptyFolders is on); one folder
  // (ErrorText empty on success, else the reason).
  void RemoveEmptiedFolders(CopyPhaseState& State);
  void RemoveFoldersOfSide(CopyPhaseState& State, std::unique_ptr<TElWideStrings>& Folders,
                           tNxFolderTraverse* Traverser, bool RightSide, const WideString& BasePath,
                           int32_t& DeletedCount);
  void DeleteFolder(WideString& ErrorText, const WideString& Path, bool RightSide, tNxFolderTraverse* Traverser);
  // A removed local folder recreated in the side's folder for deleted files
  // (MoveDeletedFilesIntoFolder); errors are ignored.
  void MirrorDeletedFolder(const WideString& Path);

  // A backup integrity test's verdict on one file (RunLock held inside).
  void AddTestProblem(const WideString& Text);
  void AddTestSuccess(const WideString& Text);
  // The answer to "What to do in case of invalid files in the backup
  // storage?": 1 delete and back up again, 2 delete when the local copy
  // exists, 3 only report.
  int32_t InvalidBackupAction = 3;
  // The integrity test's problems and successes (guarded by RunLock).
  std::unique_ptr<TElWideStrings> TestProblems;
  std::unique_ptr<TElWideStrings> TestSuccesses;
  // Set by the destructor: the host's operations are gone, so the finishing
  // steps ask it nothing (a per-run log then keeps its name).
  bool Destroying = false;
  // Milliseconds spent in UpdateDatabaseForEntry during the run.
  int64_t DatabaseTime = 0;
  // Why a run did not start, and the run log's file name after its rename.
  WideString NotStartedReason;
  WideString RunLogFileName;
  // The one-log-per-run file is deleted when its result is "Nothing to be
  // done" (bit 16384 of the program's "Logging" setting).
  static std::atomic<bool> DeleteNothingToDoLogs;

 protected:
  WideString VersioningFolderPath() const;
  WideString VersionFolderFor(const WideString& Folder, const WideString& BasePath) const;
  bool MakeVersionFolder(const WideString& Folder, int32_t& FoldersCreated, tNxFolderTraverse* Traverser);
  // Whether the local folder Folder (for older versions or deleted files,
  // What says which in the log) is a symbolic link or, inside Base, is
  // reached through one: then nothing may be written there, the run log says
  // so and the thread's last error is kLinkedFolderRefused.
  bool RefuseLinkedFolder(const WideString& Folder, const WideString& Base, const char* What);
  static constexpr int64_t kLinkedFolderRefused = 1921;
  // DeleteFileOnSide's answer for a file it left because it changed since
  // the listing (the operation was given up, not refused).
  static constexpr int64_t kChangedSinceListing = 995;
  // DeleteFileOnSide's answer for a remote file it left because the server
  // could not tell whether it changed since the listing (a "NOT DELETED:"
  // line names it and the reason).
  static constexpr int64_t kNotLookedAtBeforeRemoval = 994;
  // An entry's second flag word: its sizes and times were not listed from
  // the base folder the run now uses (they are read again from the disk).
  static constexpr uint32_t kBaseReplacedMask = (1u << 6) | (1u << 28);
  bool AdjustFolderTimestampsStep(int32_t& Index, int32_t ParentIndex, int32_t Level);
  bool MoveAlternateToVersionFolder(const TFileListEntry& Entry, const WideString& Folder, const WideString& Name);

 private:
  // Checkpoints "SyPRCr1a"/"SyPRCr1b": the main copier and the package
  // transfer object.
  void CreateRunObjects();
};

// One attempt of a job as the notification e-mail sees it.
struct TEmailAttempt {
  int32_t AttemptNumber = 1;
  bool Rerun = false;
  bool EmailDue = false;
  bool EmailSent = false;
};
// The retry mode's rule (the program setting, 1..14) for the N-th attempt
// of a failing job: true when its e-mail goes now. Mode 2 waits for the
// last attempt; modes outside 1..14 send every time.
bool EmailDueForAttempt(int32_t Mode, int32_t N);
// Whether a due e-mail of the attempts goes out: an attempt that is due and
// unsent sends, unless NoEmailIfRerunSucceeds and a later first attempt or
// a re-run after only re-runs succeeded.
bool DecideEmailSend(const std::vector<TEmailAttempt>& Attempts, bool NoEmailIfRerunSucceeds);

// Line adders of the statistics verification report: Text's bytes taken as
// characters of the same codes (Latin-1), as UTF-8 / a wide text as UTF-8,
// appended as one line.
void AddReportLineAnsi(std::vector<std::string>& Report, const std::string& Text);
void AddReportLine(std::vector<std::string>& Report, const WideString& Text);

// Takes the job lock of ProfileName into Handle: true when taken. When
// another run holds it, false with Handle nullptr and the last error 183;
// the holder's lock file is never touched. The scheduler probes with it
// (take, then CloseHandle at once).
bool CreateProfileMutex(const WideString& ProfileName, THandle& Handle);
// The copy engine's trace lines ("Detailed" under "With Timing Info"): the
// switch the logging options set when a run's logging starts.
inline std::atomic<bool>& LogTimingDetails = DetailedTimingLog;

// ---- Helpers of the run's file operations

// Path is Folder or lies below it: exactly in the case-sensitive name mode,
// letter case ignored otherwise.
bool SameOrSubPathInNameMode(const WideString& Path, const WideString& Folder);
// The lower size bound and the excluded masks of partial updating (the
// program settings' MinPartialSize and NotForPartialMasks); any thread.
void SetPartialUpdateLimits(int64_t MinPartialSize, const WideString& NotForPartialMasks);
void GetPartialUpdateLimits(int64_t& MinPartialSize, WideString& NotForPartialMasks);
// The remote traverser that Traverser stands for; nullptr for a local one.
tNxFolderTraverse* UnwrapRemoteTraverser(tNxFolderTraverse* Traverser);
// The extension is ".pst", letter case ignored.
bool IsPSTFile(const WideString& Path);
// The text WriteLineWithErrorMark writes before the line end ("" for 0).
// Code 99's mark names a remote side's protocol when the reason is a remote
// error line, and is never without a reason.
std::string ErrorMarkText(int32_t Code, const WideString& LastErrorMessage, bool Canceled);
// ---- Working names of links and case changes (SyncProfileRunClass_links.cpp)
// Folder + "/" + a random number below 2147483647 + ".$$$": a working name
// the listings never take for a user's file. Not created; callers create
// the item exclusively and try another name on 183 / EEXIST.
WideString WorkingNameIn(const WideString& Folder);
// Makes an item under a working name beside Dest (Make answers 0 or errno):
// Dest's own (WorkingNameFor), where a leftover that is no folder is removed
// first, else fresh ones (EEXIST makes it try another), lets Finish complete it there,
// then renames it to Dest in one step. With Replace (the plan saw an item
// at Dest) an existing file or link there is replaced, a folder is not;
// without it nothing at Dest is replaced (EEXIST: an item appeared there
// since the listing and stays as it is). 0 or the errno of the failing
// step; the working item is removed when the rename fails.
int32_t PlaceUnderWorkingName(const std::string& Dest, const std::function<int(const std::string&)>& Make,
                              const std::function<void(const std::string&)>& Finish, bool Replace);
// What the metadata of the local item Dest differs in from Source's, for
// the log: "mode, owner, group, ACL, extended attributes" or a part of it;
// "metadata" when nothing can be told.
std::string MetadataChanges(const WideString& Source, const WideString& Dest);
// Version N of the file Folder/Base+Ext: locally Base.$N$Ext; remotely Base
// (N 1) or Base-N, then Ext, with the file's time stamped into the name.
WideString OlderVersionName(const WideString& Folder, const WideString& Base, const WideString& Ext, int32_t N,
                            bool Remote, const int64_t& FileTime);

// Orders the stored names of FileName's older versions oldest first: by the
// time in the name, then by the number of a version made in the same second
// (SplitSameSecondVersionNumber; FileName's own stamped name is number 1),
// then by name; names without a time go first in name order. A list without
// a time-stamped name stays as it is.
void SortOlderVersionsByTime(TElWideStrings& List, const WideString& FileName, bool ParenVersions);

// The progress estimate of the copy phase, without clock or display:
// Elapsed (days) since the copy phase began, the files copied of the files
// to copy, Bytes transferred of Total, Resumed bytes that needed no
// transfer. Last and Prev are the last two remaining texts computed; the
// new one is pushed onto them. Returns "Elapsed: ..." with a remaining
// time when the files or bytes done give a ratio above 0; a single
// outlier after two equal estimates is not shown.
WideString ProgressEstimateText(double Elapsed, int64_t FilesCopied, int64_t FilesToCopy, int64_t Bytes,
                                int64_t Total, int64_t Resumed, WideString& Last, WideString& Prev);
// "Waiting for external command to complete", with " (<n>s)" from 5 s on.
WideString ExternalCommandWaitText(int32_t Seconds);
// The text of column 2 of a copier's grid row: its state, or for a busy
// copier its activity ("Testing" for a copying copier in a test run).
WideString CopierStateText(uint8_t State, uint8_t Activity, bool TestRun);
