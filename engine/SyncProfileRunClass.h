// tSyncProfileRun: the layer of the profile chain that carries out a prepared
// run (base tSyncProfilePrep, base of the host's tProfile). It owns the main
// copier and the package transfer, and declares the host operations the copy
// engine calls. Split by topic in SyncProfileRunClass_*.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/ProfileSummary.h"
#include "engine/SyncProfilePrepClass.h"
#include "engine/copy/ExternalToolManager.h"
#include "engine/copy/PackageTransfer.h"
#include "engine/copy/SyncFileCopy.h"
#include "foundation/ElUnicodeStrings.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxUtils_winapi.h"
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

// The run's real-time monitor as the copy engine sees it (the scheduler's
// monitor thread fills it in). Any thread may call it; the monitor guards
// its ignore list with its own lock.
class IRunMonitor {
 public:
  virtual ~IRunMonitor() = default;
  // True while the monitor is registered and alive; Caller tags the log.
  virtual bool MonitorIsValid(const std::string& Caller) = 0;
  // Registers Path as about to be changed by the run; the 1-based index of
  // its ignore item.
  virtual int32_t AddIgnoreItem(int32_t Kind, const WideString& Path, bool RightSide) = 0;
  // The time (TDateTime) until which ignore item Index stays valid.
  virtual void SetIgnoreItemTime(int32_t Index, double Time) = 0;
};

// One profile run. Belongs to the thread that runs the profile; copier
// threads reach it through their copier's Profile. RunLock (the
// preparation's) guards DeferredStatList; counters that copiers change are
// guarded by the results lock of tSyncResults.
class tSyncProfileRun : public tSyncProfilePrep {
 public:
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

  // ---- Spare connections and the copy seam

  // A second connection to one side (LeftSide: the left base path and
  // settings), for a copier's spare connection; nullptr when none can be
  // made. May throw; the copier swallows it.
  virtual std::unique_ptr<tNxFolderTraverse> CreateSpareTraverser(bool LeftSide);
  // The copy of one file from its start for Copier (the central copying
  // routine). Until that routine exists, tests install FileCopyStartSeam;
  // without one the copy fails with 50 ("not supported").
  virtual int64_t FileCopyStartFor(TFileCopyClass& Copier);
  std::function<int64_t(TFileCopyClass&)> FileCopyStartSeam;

  // ---- Finishing steps (their own code fills them in)
  virtual void DoSomeFinishingThings(bool /*Destroying*/) {}
  virtual void CloseRunLog() {}
  virtual void SendNotificationEmail(bool /*Force*/) {}
  // Closes the job lock when it is held (CloseHandle).
  void CloseJobLock();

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
  bool OutOfDiskSpace = false;
  bool TooManyErrors = false;
  bool ActionFlagA = false;
  bool ActionFlagB = false;
  bool SuppressProblemReport = false;
  tSyncResults CopyResults;
  TDateTime TransferStartTime = 0;
  TDateTime LastSpeedLimitPause = 0;
  int32_t ConsecutiveWriteErrors = 0;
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
  std::unique_ptr<TFileCopyClass> Copier;
  std::unique_ptr<TdmPackageTransfer> PackageTransfer;
  std::unique_ptr<TElWideStrings> LeftFoldersToRemove;   // sorted
  std::unique_ptr<TElWideStrings> RightFoldersToRemove;  // sorted
  std::vector<std::unique_ptr<TFileCopyClass>> CopierPool;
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
  TAutoResetEvent CopierFreeEvent;
  // Paths whose saved status record is applied at the end of the run; the
  // records by path index, owned here. Guarded by RunLock.
  std::unique_ptr<TElWideStrings> DeferredStatList;
  std::vector<std::unique_ptr<tNxFileStat>> DeferredStats;
  bool FileSkippedForLater = false;
  std::unique_ptr<TExternalToolManager> ExternalToolManager;
  bool RepeatCopyPass = false;
  bool RepeatPassByTool = false;
  bool AllowSkipping = false;
  bool SkippedToolFile = false;
  bool SkippedNormalFile = false;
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
  // The name of the file being worked on (written by FileCopy).
  WideString CurrentFileName;
  // The run's real-time monitor; nullptr when it has none. Not owned.
  IRunMonitor* RealtimeMonitor = nullptr;

  // ---- Kept for the remote back ends
  // The run's problem text shown with its result (a back-end sets it before
  // it fails a connect it may not ask about).
  WideString ResultMessage;
  // The right side is a Google Docs folder (set by the back-end factory,
  // read by the copy engine).
  bool GoogleDocsDestination = false;

 private:
  // Checkpoints "SyPRCr1a"/"SyPRCr1b": the main copier and the package
  // transfer object.
  void CreateRunObjects();
};
