// Finishing a local copy: the source's times and status, the status put onto
// the working copy (times to the nanosecond, mode, owner, attributes, ACL),
// its data made durable, the source checked unchanged, the rename into
// place, flags afterwards, and the destination's time read back.
#include <string>

#include "engine/run/SyncProfileRunClass.h"
#include "engine/copy/SyncFileCopy.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_filetimes.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/PosixFile.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"

namespace {

bool SameTime(const timespec& A, const timespec& B) { return A.tv_sec == B.tv_sec && A.tv_nsec == B.tv_nsec; }

constexpr uint32_t kLockFlags = kUfImmutable | kSfImmutable;

}  // namespace

bool TFileCopyClass::ApplyListedTime() {
  if (!SourceStat || (static_cast<uint64_t>(SourceTime) >> 32) <= 10000000u) return false;
  SourceStat->CreationTime = SourceTime;
  SourceStat->AccessTime = SourceTime;
  SourceStat->ModificationTime = SourceTime;
  return true;
}

bool TFileCopyClass::GetSourceTimes(tMacintoshFile* SourceObj) {
  if (SourceObj == nullptr || SourceIsRemote) return false;
  if (!SourceStat) SourceStat = CreateLocalFileStat();
  bool Result = false;
  do {
    Result = SourceObj->GetFileTimes(*SourceStat);
  } while (!HandleRetry(SourceObj, Result, SourceObj->LastError, ExclusiveAccess ? 1 : 0, "Error getting status"));
  if (Result && !NameHasTimeStamp) SourceTime = static_cast<int64_t>(SourceStat->ModificationTime);
  return Result;
}

bool TFileCopyClass::SourceChangedSinceStart() {
  if (!SourceStat || SourceIsRemote) return false;
  // The open source is the file whose data was copied: one fstat of it.
  PosixStat Now;
  const int Err = SourceFile && SourceFile->IsOpen()
                      ? StatOpenItem(SourceFile->Handle, Now)
                      : StatPath(SysPathUTF8(SourceFile ? SourceFile->FileName : SourcePath), true, Now);
  if (Err != 0) return true;
  const PosixStat& Then = SourceStat->StatInfo;
  return Now.st_size != Then.st_size || !SameTime(Now.st_mtim, Then.st_mtim) || !SameTime(Now.st_ctim, Then.st_ctim);
}

bool TFileCopyClass::SetDstTimesAttrsSecurity(bool All) {
  tSyncProfileRun& Run = *Profile;
  DestStat.reset();
  LastResult.store(0, std::memory_order_relaxed);
  const WideString Working = DestFile->FileName;
  const bool MirrorTimes = SourceStat && !Run.DontMirrorTimestamps;
  const uint32_t SourceFlags = SourceStat ? SourceStat->StatInfo.st_flags : 0;
  if (SourceStat) {
    PosixStat& Info = SourceStat->StatInfo;
    if (SourceIsOpticalDrive && (Info.st_mode & 1)) Info.st_mode -= 1;
    // A local copy gets the exact mode, the owner and group where this user
    // may give them, and the ACL as it is; set-user-ID and set-group-ID only
    // where the owner or group they name is carried too (ApplyFileStat).
    SourceStat->HasOwner = true;
    SourceStat->HasMode = true;
    // A lock is set after the rename (a locked file cannot be renamed).
    uint32_t Mask = kApplyOwner | kApplyMode | kApplyAcl | kApplyXattrs;
    if ((SourceFlags & kLockFlags) == 0 && MirrorTimes) Mask |= kApplyCatalog;
    // The open working copy takes its exact times below: the catalog then
    // leaves the access and modification dates alone (set once, not twice).
    const bool TimesBelow = MirrorTimes && (All || SourcePath != LogSource) && !SourceIsRemote && DestFile->IsOpen();
    TCatalogInfo& Catalog = SourceStat->CatalogInfo;
    const int64_t CatalogTimes[2] = {Catalog.AccessTime, Catalog.ModificationTime};
    if (TimesBelow) Catalog.AccessTime = Catalog.ModificationTime = 0;
    const bool Applied = DestFile->ApplyFileStat(*SourceStat, Mask);
    Catalog.AccessTime = CatalogTimes[0];
    Catalog.ModificationTime = CatalogTimes[1];
    if (!Applied) RunLogWriteLn("Could not apply all attributes to " + DisplayPathUTF8(DestPath));
    if (SourceStat->ExtAttrs.HasResourceFork)
      (void)CopyResourceForkAttr(SourceStat->ExtAttrs, SysPathUTF8(Working), false);
    if (MirrorTimes && (All || SourcePath != LogSource)) {
      // The open working copy takes its times through its own descriptor.
      PosixFd Item;
      const timespec Times[2] = {Info.st_atim, Info.st_mtim};
      // A download has its times from the server already (rounded to the
      // second); its working file is not the copy's own.
      const bool OwnFd = !SourceIsRemote && DestFile->IsOpen();
      int Err = OwnFd ? 0 : OpenItem(SysPathUTF8(Working), false, Item);
      if (Err == 0) Err = OwnFd ? SetOpenFileTimes(DestFile->Handle, Times) : SetItemTimes(Item.Get(), Times);
      if (Err != 0) RunLogWriteLn("Unable to set timestamp for " + DisplayPathUTF8(DestPath));
    }
  }
  SetGlobalCheckPoint("StDst12e");
  if (CanSettleInBatch(SourceFlags)) {
    if (SourceChangedSinceStart()) {
      RunLogWriteLn("File system reports inconsistent file sizes for " + DisplayPathUTF8(SourcePath) + ".\r\n" +
                    "File may be changing, skipping this file for now.");
      LastResult.store(WinError::AccessDenied, std::memory_order_relaxed);
      return false;
    }
    if (!ReadBatchedDestStatus(DestFile->Handle)) return false;
    // The descriptor keeps the working copy locked until the batch renames.
    HandOverToBatch(PosixFd(DestFile->ReleaseHandle()), IncompleteName, TransferTotal.load());
    IncompleteName.clear();
    WorkingCreated = false;
    DestFile->FileName = DestPath;
    return true;
  }
  // The content reaches the disk before the name: after a crash the final
  // name holds the old file or the whole new one.
  const bool Synced = !DestFile->IsOpen() || DestFile->SyncData();
  const int64_t SyncError = Synced ? 0 : DestFile->LastError;
  if (!DestFile->Close() || !Synced) {
    LastResult.store(SyncError != 0 ? SyncError : DestFile->LastError, std::memory_order_relaxed);
    return false;
  }
  if (SourceChangedSinceStart()) {
    RunLogWriteLn("File system reports inconsistent file sizes for " + DisplayPathUTF8(SourcePath) + ".\r\n" +
                  "File may be changing, skipping this file for now.");
    LastResult.store(WinError::AccessDenied, std::memory_order_relaxed);
    return false;
  }
  int64_t Code = 0;
  if (!RenameWorkingCopy(Code)) {
    LastResult.store(Code != 0 ? Code : 101, std::memory_order_relaxed);
    return false;
  }
  SetGlobalCheckPoint("StDst14");
  // A file that must never be replaced appeared meanwhile and stays as it
  // is: neither its flags nor its times are ours to set.
  const bool Renamed = !SkipBecauseExists;
  if (Renamed && SourceStat && (SourceFlags != 0)) {
    DestFile->FileName = DestPath;
    (void)DestFile->ApplyFileStat(*SourceStat, kApplyFlagsIfSet | ((SourceFlags & kLockFlags) ? kApplyCatalog : 0));
  }
  if (Renamed && SourceStat && (SourceFlags & kLockFlags) == 0) VerifyDestTimestamp(true);
  if (Run.PreserveLastAccess && SourceFile) RestoreSourceAccessTime(SourceFile->FileName);
  return true;
}

bool TFileCopyClass::ReadBatchedDestStatus(int Fd) {
  // A run that records the destination's own time records the working
  // copy as written: the final name shows the old file until the batch
  // renames.
  BatchedDestTime = BatchedDestSize = 0;
  if (!Profile->Lodestate) return true;
  PosixStat Written;
  if (const int E = StatOpenItem(Fd, Written); E != 0) {
    LastResult.store(ErrnoToWinError(E), std::memory_order_relaxed);
    return false;
  }
  BatchedDestTime = FileTimeFromTimespec(Written.st_mtim);
  BatchedDestSize = Written.st_size;
  return true;
}

void TFileCopyClass::HandOverToBatch(PosixFd Fd, const WideString& Working, int64_t Bytes) {
  // The batch syncs the data, then renames the working copy to DestPath,
  // over a file only where one stood when the copy began (a file that
  // appeared there since stays, and the copy fails); a failure there comes
  // back tagged with the entry, whose record waits.
  // The working copy's system path was formed when it was created.
  std::string SysWorking = DestFile && DestFile->IsNamed(Working) ? DestFile->TakeSysName() : SysPathUTF8(Working);
  Profile->DurableRenames->Add(std::move(Fd), std::move(SysWorking), SysPathUTF8(DestPath), Bytes, CopyingLeftToRight,
                               reinterpret_cast<uintptr_t>(Entry), DestExists || DestExistedAtStart, ListedDest);
  SettledInBatch = true;
}

bool TFileCopyClass::CanSettleInBatch(uint32_t SourceFlags) const {
  return DestAllowsBatch() && SourceStat && SourceFlags == 0 && SourceStat->StatInfo.st_nlink <= 1 &&
         !IncompleteName.empty() && !WorkingIsIncomplete && !SourceIsRemote && DestFile && DestFile->IsOpen();
}

bool TFileCopyClass::DestAllowsBatch() const {
  const tSyncProfileRun& Run = *Profile;
  if (!Run.DurableRenames || DestIsRemote) return false;
  // A replaced file keeps its old content under its name until the batch
  // renames the new one over it. Where the old file must first go somewhere
  // else (a file new on both sides of a two-way run goes the way of deleted
  // files), or where the copy builds on an unfinished or partial transfer,
  // the copy is renamed at once. A file with hard links is in place at once,
  // for the links made to it.
  const bool Replaces = DestExists || DestExistedAtStart;
  if (Replaces && Entry && Entry->ReplacedFileMustBeKept() && Run.LeftToRight && Run.RightToLeft) return false;
  if (Replaces && Run.PartialFileUpdating) return false;
  if (Replaces) {
    // A rename that the item there would refuse (a folder in the way, a
    // locked file) is tried at once, so that it is retried and reported with
    // its file.
    PosixStat There;
    if (StatPath(SysPathUTF8(DestPath), false, There) == 0 &&
        (!(S_ISREG(There.st_mode) || S_ISLNK(There.st_mode)) || (There.st_flags & (kLockFlags | kUfAppend)) != 0))
      return false;
  }
  // A kept conflict renames a source away and fills its name with the other
  // side's copy: that name is filled at once.
  if (Entry && (Entry->Action == cmRenameLeftCopyBoth || Entry->Action == cmRenameRightCopyBoth ||
                Entry->Action == cmLeftToRightAfterRename || Entry->Action == cmRightToLeftAfterRename))
    return false;
  return PartialFileName.empty() && RightIncompleteBase.empty() && !AppendInUse && !WroteToTempName &&
         !IsAlternateStreamCopy && !ZipThisFile && !EncodeNameWithTime && IntegrityRestoreName.empty();
}

void TFileCopyClass::VerifyDestTimestamp(bool Again) {
  tSyncProfileRun& Run = *Profile;
  SetGlobalCheckPoint("VerifyDestTimestamp");
  if (DestIsRemote || Run.DontMirrorTimestamps || !SourceStat) return;
  int64_t Found = 0;
  if (GetFileSizeW(DestPath, &Found) < 0) {
    RunLogWriteLn("Not found for timestamp verification (" + DisplayPathUTF8(DestPath) + "), error " +
                  std::to_string(GetLastError()));
    return;
  }
  const int64_t Wanted = static_cast<int64_t>(SourceStat->ModificationTime);
  if (CompareFileTimes(Found, Wanted, true) == 0 || FileTimesMatchWithTolerance(Found, Wanted, true, 2, 0, 0, false))
    return;
  RunLogWriteLn("Times are different");
  PosixFd Item;
  const timespec Times[2] = {SourceStat->StatInfo.st_atim, SourceStat->StatInfo.st_mtim};
  int Err = OpenItem(SysPathUTF8(DestPath), false, Item);
  if (Err == 0) Err = SetItemTimes(Item.Get(), Times);
  if (Err != 0)
    RunLogWriteLn("Unable to set timestamp for " + DisplayPathUTF8(DestPath) +
                  ", Error Code=" + std::to_string(ErrnoToWinError(Err)) +
                  ", Msg=" + ErrorCodeText("", "", ErrnoToWinError(Err), true, false));
  if (Again) VerifyDestTimestamp(false);
}
