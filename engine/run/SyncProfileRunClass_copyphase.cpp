// The copy phase's driver (CopyFiles: copy state, working files of killed
// copies removed, transfer buffer, copy loop and clean-up) and the building
// of the pool of parallel copiers.
#include <limits>
#include <new>
#include <string>

#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/MacintoshFile.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_settings.h"
#include "platform/TestPoints.h"
#include "platform/WinErrors.h"

int64_t tSyncProfileRun::TransferBufferSize(int64_t Largest, int64_t MemoryLimit) {
  int64_t Size = MemoryLimit;
  if (Largest > 0 && Largest <= MemoryLimit) Size = Largest + 1024;  // cannot overflow: Largest <= a 32-bit limit
  return Size < 1024 ? 1024 : Size;
}

int32_t tSyncProfileRun::CopierQueueDepth() const {
  // Sixteen jobs keep a copier busy while the run collects the results of
  // twelve, even for files of a few KiB; larger files gain nothing from
  // more.
  constexpr int32_t kLocalQueueDepth = 16;
  if (CopierSlotsTakeTurns()) return 2;
  if (LeftIsRemote || RightIsRemote || ExternalToolManager || !ExternalCopyingTool.empty() || UseZIPPackages)
    return 1;
  return kLocalQueueDepth;
}

bool tSyncProfileRun::CopierSlotsTakeTurns() const {
  if (MaxParallelCopiers != 1 || !CopiersOwnConnections || LeftIsRemote == RightIsRemote) return false;
  if (ExternalToolManager || !ExternalCopyingTool.empty() || UseZIPPackages || ZipFilesIndividually ||
      EncryptionLevel > 0 || PartialFileUpdating || UseRemoteMD5Service || IntegrityCheckMode > 0 ||
      VerifyAfterCopy || RedownloadServerModifiedUploads)
    return false;
  // The WebDAV kinds: there a file's rename into place is a request of its
  // own that waits for the server.
  const int32_t Protocol = (LeftIsRemote ? LeftFTPSettings : RightFTPSettings).Protocol;
  return Protocol == 4 || Protocol == 5 || Protocol == 7 || Protocol == 10;
}

void tSyncProfileRun::CreateParallelCopiers() {
  const int32_t Count = MaxParallelCopiers > 0 ? MaxParallelCopiers : 0;
  const int32_t Depth = CopierQueueDepth();
  CopierPoolDepth = Depth;
  const int64_t Buffer = Copier ? Copier->BufferSize : 0;
  auto NewSlot = [&] {
    auto C = std::make_unique<TFileCopyClass>(this);
    C->IsParallelCopier = true;
    C->BufferSize = Buffer;
    return C;
  };
  CopierPool.clear();
  CopierPool.resize(static_cast<size_t>(Count));
  const bool Turns = CopierSlotsTakeTurns();
  for (int32_t I = 0; I < Count; ++I) {
    CopierPool[I] = NewSlot();
    TFileCopyClass* const Own = CopierPool[I].get();
    if (Turns) Own->TurnOwner = Own;
    for (int32_t K = 1; K < Depth; ++K) {
      Own->QueueSlots.push_back(NewSlot());
      // A slot that takes turns is its own worker (a thread and connections
      // of its own); the others' jobs run on the copier's thread.
      TFileCopyClass* const Slot = Own->QueueSlots.back().get();
      if (Turns)
        Slot->TurnOwner = Own;
      else
        Slot->Worker = Own;
    }
  }
}

std::vector<TFileCopyClass*> tSyncProfileRun::CopierSlots() const {
  std::vector<TFileCopyClass*> Slots;
  for (const std::unique_ptr<TFileCopyClass>& C : CopierPool) {
    if (!C) continue;
    Slots.push_back(C.get());
    for (const std::unique_ptr<TFileCopyClass>& Q : C->QueueSlots) Slots.push_back(Q.get());
  }
  return Slots;
}

bool tSyncProfileRun::WantsDurableBatches() const {
  // A recheck of the destination just before the rename (CheckExistenceDuringCopying) matters only
  // where files are never replaced, and such runs are left out. Where the
  // old file must move away before it is replaced (versions, the trash),
  // each copy is renamed at once. Local copies and downloads are batched;
  // a run between two remote sides has no local file to batch.
  return !(LeftIsRemote && RightIsRemote) && !CopyingToIntermediate &&
         !MovingFromIntermediate && MoveFilesMode == tMoveModes::mmCopy && !KeepMultipleVersions &&
         !RecycleOverwrittenFiles && !AutoResume && !AlwaysAppend && !VerifyAfterCopy && !DontMirrorTimestamps &&
         !DontReplaceFiles && !PreserveLastAccess && IntegrityCheckMode == 0 &&
         TestMode == 0 && !UseZIPPackages && !ZipFilesIndividually && !FilenameEncoding && EncryptionLevel == 0 &&
         RealtimeMonitor == nullptr;
}

bool tSyncProfileRun::MoveTouchesNoWaitingCopy(const CopyPhaseState& State, const TFileListEntry& Entry) {
  if (!DurableRenames) return true;
  if (Entry.LeftIsFolder() || Entry.RightIsFolder() || Entry.SplitZipParts > 0 || SplitResourceForks) return false;
  // Each name as listed and as the side's name rule writes it.
  const auto Held = [this](const WideString& Path, bool OnRight) {
    WideString Written;
    ApplyNameReplacementForCopy(Written, Path, OnRight, false);
    return DurableRenames->HoldsName(SysPathUTF8(Path)) || DurableRenames->HoldsName(SysPathUTF8(Written));
  };
  return !Held(State.SourcePath, false) && !Held(State.TargetLeftPath, false) && !Held(State.DestPath, true) &&
         !Held(State.TargetRightPath, true);
}

void tSyncProfileRun::SettleDurableRenames() {
  if (!DurableRenames) return;
  if (RunLogOpen()) (void)RunLog().FlushBlock();
  if (ForgetWhileSettling && !ListedNowhereForgotten && !DurableRenames->Idle()) {
    // The last batch's sync and renames wait for the disk; the records of
    // items listed nowhere depend on no copy, so they are done meanwhile.
    DurableRenames->SettleOpenBatch();
    ForgetItemsListedNowhere();
  }
  // The records of copies already under durable names are written while
  // the rest is still synced.
  for (std::vector<uint64_t> Durable = DurableRenames->WaitForDurableTags(); !Durable.empty();
       Durable = DurableRenames->WaitForDurableTags())
    RecordBatchedEntries(&Durable);
  for (const TDurableRenames::TFailure& F : DurableRenames->Flush()) {
    const int64_t Code = ErrnoToWinError(F.Err);
    const WideString Path = Utf8ToWide(F.Path);
    // A file that stands where the plan saw none is the user's: the copy
    // gave way to it.
    WideString Why = F.Appeared ? u"a file appeared at the destination meanwhile and was left as it is"
                                : Utf8ToWide(ErrorCodeText("", "", Code, true, false));
    if (F.DestChanged) {
      Why = u"the destination changed during the run and was not replaced";
      if (!F.KeptAs.empty()) Why += u"; the copy is kept as " + Utf8ToWide(F.KeptAs);
      RunLogWriteLn("CONFLICT: " + F.Path + ": " + WideToUtf8(Why));
    }
    ProblemOccurred = true;
    if (F.FolderOnly) {
      AddRunMessageEx(Path + u" (new names may not be on the disk: " + Why + u")", 1, true, Code);
      continue;
    }
    AddRunMessageEx(Path + u" (copy not completed: " + Why + u")", 1, true, Code);
    if (F.Tag != 0) BatchFailures.insert(F.Tag);
    std::lock_guard<tSyncResults> Lock(CopyResults);
    int32_t& Copied = F.ToRight ? CopyResults.CopiedToRight : CopyResults.CopiedToLeft;
    if (Copied > 0) Copied -= 1;
    CopyResults.FilesWithErrors += 1;
  }
  // Every file handed over so far is in place under a durable name, or
  // failed: what was copied is recorded now.
  RecordBatchedEntries();
}

void tSyncProfileRun::RemoveStaleWorkingFiles() {
  // A test run changes nothing; a later run removes them.
  if (TestMode != 0) return;
  // Each is a file of a killed copy (a running copy locks its working file
  // until it has its final name), reached from the side's held base folder.
  for (const WideString& Path : StaleWorkingFiles) {
    bool Removed = false;
    if (RemoveUnlockedWorkingFile(Path, &Removed) == 0 && Removed) ++CopyResults.WorkingFilesRemoved;
  }
  StaleWorkingFiles.clear();
}

void tSyncProfileRun::CopyFiles() {
  SetCheckPoint("CFA");
  // Between the listing and the first change: tests change the sides here.
  PauseAtTestPoint("BeforeCopy");
  CopyPhaseState State;
  if (!Copier) Copier = std::make_unique<TFileCopyClass>(this);
  Copier->PartialUpdate.ChecksumWaitCount = 0;
  Copier->WebSpaceRemaining = 0;
  CreateNewByOpeningExisting = StrIsYes(ReadSettingsString("CreateNewByOpeningExisting", "Main"));
  CopyResults.Reset(PlannedCopiesToRight, PlannedCopiesToLeft, CopyOnly);
  CopyResults.PlannedBytes = PreviewTotals.CopyBytes();
  RemoveStaleWorkingFiles();
  State.Results = &CopyResults;
  State.Copier = Copier.get();
  SetCheckPoint("CopyF-M1");
  if (ErrorFileList)
    ErrorFileList->Clear();
  else
    ErrorFileList = std::make_unique<TElWideStrings>();
  if (RunMessageList)
    RunMessageList->Clear();
  else
    RunMessageList = std::make_unique<TElWideStrings>();
  SetCheckPoint("CopyF-M2");
  // Folder paths are told apart as the file system does.
  LeftFoldersToRemove = std::make_unique<TElWideStrings>();
  LeftFoldersToRemove->SetCaseSensitive(CaseSensitiveMode.load());
  LeftFoldersToRemove->SetSorted(true);
  RightFoldersToRemove = std::make_unique<TElWideStrings>();
  RightFoldersToRemove->SetCaseSensitive(CaseSensitiveMode.load());
  RightFoldersToRemove->SetSorted(true);
  SetCheckPoint("CopyF-M4");
  ReplaceChangedKinds();
  State.MemoryLimit = GetMemoryLimit();
  Copier->BufferSize = TransferBufferSize(LargestPlannedFile, State.MemoryLimit);
  SetCheckPoint("CopyF-M5");
  // A failing allocation raises here, before the protected part.
  Copier->TransferBuffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(Copier->BufferSize));
  if (WantsDurableBatches() && !DurableRenames) DurableRenames = std::make_unique<TDurableRenames>();
  BatchedRecords.clear();
  BatchFailures.clear();
  ForgetWhileSettling = ListedNowhereForgotten = false;
  ForgetWorkingFolders();
  LeftSpaceBudget = RightSpaceBudget = TSpaceBudget{};
  std::exception_ptr Raised;
  try {
    SetCheckPoint("CopyF-M6");
    CopyLoop(State);
    // The action phase has carried out its plan (whatever single files
    // did): success-only after-run commands may run in the clean-up.
    ActionSucceeded = true;
    SetCheckPoint("CopyF-M7");
  } catch (...) {
    Raised = std::current_exception();
  }
  // The copies handed over are whole: they reach their names before the
  // clean-up looks at folders and before the database is closed.
  try {
    SettleDurableRenames();
    SettleDeletionNames();
  } catch (...) {
    if (!Raised) Raised = std::current_exception();
  }
  if (KindChangesRefused > 0) ProblemOccurred = true;
  SetCheckPoint("CopyF-M8");
  Copier->TransferBuffer.reset();
  SetCheckPoint("CopyF-M9");
  (void)IOResult();
  SetCheckPoint("CopyF-M10");
  try {
    CleanUpAfterCopying(State);
  } catch (...) {
    // The loop's own exception is the one the caller must see.
    if (!Raised) throw;
  }
  SetCheckPoint("CopyF-M11");
  (void)IOResult();
  if (Raised) std::rethrow_exception(Raised);
  SetCheckPoint("CopyF-ME");
}
