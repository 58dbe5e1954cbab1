// The copy job: FileCopy records a job and runs it directly or on the
// copier's thread; CopyFileMain dispatches it and writes the outcome back;
// CalcMultiStageProgress maps a stage's position onto one progress bar.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "engine/run/SyncProfileRunClass.h"
#include "engine/copy/ExternalToolManager.h"
#include "engine/copy/SyncFileCopy.h"
#include "engine/copy/ZIPPackages.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_tempfiles.h"
#include "foundation/NxUtils_urltext.h"

namespace {
// Hand-over numbers of parallel jobs, increasing across the process.
std::atomic<uint64_t> NextHandOver{0};
}  // namespace

int64_t TFileCopyClass::FileCopy(const std::string& Dir, const WideString& AFileName,
                                 const WideString& ARelativeFolder, const WideString& ASourcePath,
                                 const WideString& ADestPath, const WideString& ADestFolder,
                                 const WideString& ASourceBase, const WideString& ADestBase, uint8_t AForward,
                                 int32_t* ADestFolders, int32_t* ADestVersions, int32_t* ASourceGone,
                                 int64_t ASourceSize, int64_t ADestSize, int64_t ARemoteSize, int64_t& ASourceTime,
                                 int64_t& ADestTime, int32_t AEntryFlags, int32_t AEntryFlags2,
                                 bool ASpecialAction, TFileListEntry* AEntry, tNxFolderTraverse* ASourceTrav,
                                 tNxFolderTraverse* ADestTrav, bool ADestExists, bool ASourceOptical,
                                 bool AAlternateStream, uint8_t AActionCode, bool ARunDirectly) {
  SetGlobalCheckPoint("FileCopy");
  // A copier thread that has ended (or was told to end) is replaced below.
  TFileCopyClass& W = *Worker;
  const bool ThreadGone = W.CopyThread && (W.CopyThread->Terminated.load(std::memory_order_acquire) ||
                                           W.CopyState.load(std::memory_order_acquire) == csStopped);
  if (AEntry) AEntry->SetCopyInProgress(true);
  CopyState.store(csBusy, std::memory_order_release);
  ErrorKind = 0;
  BytesTransferred = 0;
  LastError.clear();
  LastError2.clear();
  IncompleteRemoved = false;
  tSyncProfileRun* const Run = Profile;
  if (Run) Run->CurrentFileName = AFileName;

  if (Run) {
    if (!ExternalTools && !Run->ExternalToolOff && !Run->ExternalCopyingTool.empty()) {
      ExternalTools = std::make_unique<TExternalToolManager>(Run->ExternalCopyingTool, Run, 0);
      Run->AutoResume = false;
    } else if (ExternalTools) {
      ExternalTools->FileHandled = false;
    }
  }

  Direction = Dir;
  // Set here, before a queued job is handed over: the run reads it for a
  // job its copier has not started yet (a hard link waits for a member
  // being copied the same way).
  CopyingLeftToRight = Direction == "L->R";
  FileName = AFileName;
  RelativeFolder = ARelativeFolder;
  SourcePath = ASourcePath;
  OrigSourcePath = ASourcePath;
  if (Run && Run->IntegrityCheckMode > 0 && AActionCode == 2) {
    // An integrity check restores the file into a fresh temporary file (made
    // empty by GetUniqueTempFileName, so the name is ours) and never
    // touches the real destination; the clean-up removes it again.
    DestPath = GetUniqueTempFileName(false, u".$$$");
    IntegrityRestoreName = DestPath;
    DestBaseFolder = ExcludeTrailingSlashW(ExtractFilePathW(DestPath));
    DestFolder = DestBaseFolder;
  } else {
    IntegrityRestoreName.clear();
    DestBaseFolder = ADestBase;
    DestPath = ADestPath;
    DestFolder = ADestFolder;
  }
  OrigDestPath = DestPath;
  SourceBaseFolder = ASourceBase;
  ForwardedFlag = AForward;
  HandCountsToRun();  // a job collected without its result (none is lost)
  if (IsParallelCopier && !ARunDirectly) {
    JobCounts = TJobCounts{0, 0, 0, ADestFolders, ADestVersions, ASourceGone};
    DestFoldersCreated = ADestFolders ? &JobCounts.FoldersCreated : nullptr;
    DestVersionsKept = ADestVersions ? &JobCounts.VersionsKept : nullptr;
    SourceFilesGone = ASourceGone ? &JobCounts.SourceFilesGone : nullptr;
  } else {
    DestFoldersCreated = ADestFolders;
    DestVersionsKept = ADestVersions;
    SourceFilesGone = ASourceGone;
  }
  SourceSize = ASourceSize;
  DestSize = ADestSize;
  RemoteSize = ARemoteSize;
  SourceTime = ASourceTime;
  DestTime = ADestTime;
  EntryFlags = AEntryFlags;
  EntryFlags2 = AEntryFlags2;
  SpecialCopyAction = ASpecialAction;
  ConflictRenameFailed.store(false, std::memory_order_relaxed);
  ConflictRenamePending.store(ASpecialAction, std::memory_order_release);
  Entry = AEntry;
  SourceTraverser = ASourceTrav;
  DestTraverser = ADestTrav;
  DestExists = ADestExists;
  SourceIsOpticalDrive = ASourceOptical;
  IsAlternateStreamCopy = AAlternateStream;
  ActionCode = AActionCode;
  RecordedSourceSize = -1;
  DestExistedAtStart = DestExists;
  ListedDest = TListedDest{ADestExists && ADestSize >= 0, ADestSize, ADestTime};
  // A right-side file listed under a name that carries its size (a ZIP
  // package, an encoded file) was listed with the size its name gives; the
  // look before a replacing rename compares the size of the file itself,
  // which the listing kept.
  if (ListedDest.Known && CopyingLeftToRight && AEntry && AEntry->RightListedSize > 0)
    ListedDest.Size = AEntry->RightListedSize;
  SettledInBatch = false;
  DeleteIdenticalSource = DestExists && Run && Run->MoveFilesMode == tMoveModes::mmDeleteIdenticalSource;
  LastResult.store(kCopyNotFinished, std::memory_order_relaxed);

  if (IsParallelCopier && !ARunDirectly) {
    // Every job field is written; publishing the hand-over number (release)
    // hands them to the worker's thread, which takes it (acquire) before it
    // reads them.
    const int64_t Result = kCopyHandedToThread;
    if (ThreadGone) {
      W.CopyThread->WaitFor();
      W.CopyThread.reset();
    }
    // A queue slot that restarts its copier's thread leaves the copier free
    // but no longer ended, so that nobody joins the new thread as ended.
    if (&W != this && !W.CopyThread && W.CopyState.load(std::memory_order_acquire) == csStopped)
      W.CopyState.store(csReady, std::memory_order_release);
    CopyState.store(csBusy, std::memory_order_release);
    JobSeq = NextHandOver.fetch_add(1, std::memory_order_relaxed) + 1;
    if (!WakeEvent) WakeEvent = std::make_unique<TAutoResetEvent>();
    QueuedSeq.store(JobSeq, std::memory_order_release);
    if (W.CopyThread) {
      W.WakeEvent->Set();
      return Result;
    }
    if (!W.WakeEvent) W.WakeEvent = std::make_unique<TAutoResetEvent>();
    W.CopyThread = std::make_unique<TCopyThread>(W);
    const int Err = W.CopyThread->Start();
    if (Err != 0) {
      W.CopyThread.reset();
      QueuedSeq.store(0, std::memory_order_relaxed);
      throw SoftException("Cannot start a copier thread: " + std::string(std::strerror(Err)));
    }
    (void)W.CopyThread->Thread.SetNiceValue(CopierThreadPriority.load());
    return Result;
  }

  int64_t Result = 0;
  try {
    Result = CopyFileMain();
  } catch (...) {
    if (ErrorKind == 2) ResultKindSet = true;
    SetGlobalCheckPoint("CopyDone");
    throw;
  }
  if (ErrorKind == 2) ResultKindSet = true;
  SetGlobalCheckPoint("CopyDone");
  return Result;
}

void TFileCopyClass::HandCountsToRun() {
  TJobCounts& C = JobCounts;
  if (C.RunFoldersCreated) *C.RunFoldersCreated += C.FoldersCreated;
  if (C.RunVersionsKept) *C.RunVersionsKept += C.VersionsKept;
  if (C.RunSourceFilesGone) *C.RunSourceFilesGone += C.SourceFilesGone;
  C = TJobCounts{};
}

void TFileCopyClass::CleanupAfterCopy() {
  SourceStat.reset();
  if (!ZipRelated) ResumePartial = false;
  // Only the file FileCopy made for the test goes: a forced right-to-left
  // copy of an integrity check writes to its real destination, which stays.
  if (!IntegrityRestoreName.empty()) {
    if (FileExistsW(IntegrityRestoreName)) (void)DeleteFileW(IntegrityRestoreName);
    IntegrityRestoreName.clear();
  }
  ZipSourceSize = 0;
}

int64_t TFileCopyClass::CopyFileMain() {
  tSyncProfileRun* const Run = Profile;
  bool Zip = false;
  if (Run && Run->ZipFilesIndividually && CopyingLeftToRight && !SkipFile) {
    const WideString Masks = NeverZipMasks();
    Zip = Run->EncryptionLevel > 0 || Masks.empty() || !MatchesMaskList(FileName, WideString(), Masks, WideString());
  }
  ZipThisFile = Zip;
  IgnoreItemIndex1 = IgnoreItemIndex2 = IgnoreItemIndex3 = IgnoreItemIndex4 = 0;

  int64_t Result = 0;
  std::exception_ptr Failure;
  try {
    Result = FileCopyStart();
  } catch (...) {
    Failure = std::current_exception();
  }
  SetGlobalCheckPoint("OCU");
  try {
    CleanupAfterCopy();
  } catch (...) {
    if (!Failure) Failure = std::current_exception();
  }
  SetGlobalCheckPoint("CFMA");
  if (Run && Run->RealtimeMonitor && Run->RealtimeMonitor->MonitorIsValid("C1")) {
    // The copy's own changes stay ignored for another 10 seconds.
    const double Until = NowLocal() + 10.0 / 86400.0;
    for (int32_t Index : {IgnoreItemIndex1, IgnoreItemIndex2, IgnoreItemIndex3, IgnoreItemIndex4})
      if (Index > 0) Run->RealtimeMonitor->SetIgnoreItemTime(Index, Until);
  }
  // A job that ended before its conflict rename never made it.
  if (ConflictRenamePending.load(std::memory_order_acquire)) SettleConflictRename(true);
  if (Failure) std::rethrow_exception(Failure);

  SetGlobalCheckPoint("CFMB");
  LastResult.store(Result, std::memory_order_relaxed);
  if (Result == 0 && Entry && !SkipFile) {
    if (CopyingLeftToRight) {
      if (RecordedSourceSize >= 0) Entry->LeftSize = RecordedSourceSize;
      Entry->LeftTime = SourceTime;
    } else {
      if (RecordedSourceSize >= 0) Entry->RightSize = RecordedSourceSize;
      Entry->RightTime = SourceTime;
    }
  }
  SetGlobalCheckPoint("CFMX");
  return Result;
}

void TFileCopyClass::CalcMultiStageProgress(int64_t APosition) {
  ProgressFraction = 0;
  const int64_t Reported = ReportedTotal.load();
  ProgressTotal = Reported > 0 ? Reported : std::max(SourceSize, TransferTotal.load());
  if (ProgressTotal <= 0) return;
  int64_t Position = APosition;
  if (Position >= ResumeBase) Position -= ResumeBase;
  if (Position > ProgressTotal) Position = ProgressTotal;
  ProgressPosition = Position;
  const int32_t Stages = std::max<int32_t>(ProgressStages.load(), 1);
  double Fraction = 0;
  tSyncProfileRun* const Run = Profile;
  const int64_t Uncompressed = ZipPackages ? ZipPackages->TotalUncompressed : 0;
  if (Run && Run->ZipFilesIndividually && Run->PartialFileUpdating && CopyingLeftToRight && ProgressStage > 0 &&
      StageBytes1 + StageBytes2 > 0 && Entry) {
    // An entry without a left size cannot be a share of anything.
    if (Entry->LeftSize > 0)
      Fraction = (static_cast<double>(Position) / static_cast<double>(ProgressTotal) * static_cast<double>(Uncompressed) +
                  static_cast<double>(StageBytes1 + StageBytes2)) /
                 static_cast<double>(Entry->LeftSize) / Stages;
  } else if (ProgressStage > 0) {
    Fraction = (static_cast<double>(Position) / static_cast<double>(ProgressTotal) + ProgressStage - 1) / Stages;
  }
  if (ProgressDebug.load() && RunLogOpen()) {
    char Percent[32];
    std::snprintf(Percent, sizeof Percent, "%.1f", Fraction * 100);
    (void)RunLog().WriteLn("TotalForProgress:" + std::to_string(ProgressTotal) +
                           ", PFileRec^.LSize:" + std::to_string(Entry ? Entry->LeftSize : 0) +
                           ", AddToMultiStageProgress1:" + std::to_string(StageBytes1) +
                           ", AddToMultiStageProgress2:" + std::to_string(StageBytes2) +
                           ", dmZipPackages.TotalUncompressed:" + std::to_string(Uncompressed) +
                           ", PositionForProgress:" + std::to_string(Position) + ", Stage:" +
                           std::to_string(ProgressStage) + "/" + std::to_string(ProgressStages) + " -> " + Percent +
                           "%");
  }
  if (Fraction > 1) Fraction = 1;
  ProgressFraction = Fraction;
  ProgressPosition = static_cast<int64_t>(static_cast<double>(ProgressTotal) * Fraction);
}
