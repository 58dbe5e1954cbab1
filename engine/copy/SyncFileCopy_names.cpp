// Around a transfer: the list entry's stored name after the final rename,
// the progress counters before a new file, and the source's access time
// after it was read.
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxUtils_filetimes.h"

void TFileCopyClass::AdoptFinalStoredName(const WideString& NewPath) {
  if (!CopyingLeftToRight || Entry == nullptr) return;
  // With case-sensitive names a rename that changes only letter case is a
  // new name too; otherwise names compare upper-cased.
  const WideString Stored = Entry->GetStoredName();
  const WideString Final = ExtractFileNameW(NewPath);
  if (SameNameInCaseMode(Stored, Final)) return;
  Entry->SetStoredName(DestPath, false);
  Entry->NameFlags2 &= ~kNameFlag2Partial;
  Entry->NameFlags &= ~kNameFlagTimeTag;
}

void TFileCopyClass::ResetTransferProgress() {
  ProgressStage = 0;
  ProgressStages = 1;
  RaiseBytesDoneMark(0);
  TransferTotal = 0;
  ReportedTotal = 0;
  RestorePackageCounter = 0;
  ResumeBase = 0;
  StageBytes1 = 0;
  StageBytes2 = 0;
}

void TFileCopyClass::RestoreSourceAccessTime(const WideString& Path) {
  for (const WideString* Temporary : {&IncompleteName, &TempSourceName, &DownloadTempName, &TempDownloadName,
                                      &TempCopyName})
    if (Path == *Temporary) return;
  tSyncProfileRun* const Run = Profile;
  if (Run == nullptr || !Run->PreserveLastAccess) return;
  const tMacFileStat* Saved = DestStat ? DestStat.get() : SourceStat.get();
  if (Saved == nullptr) return;
  if (!SourceFile)
    SourceFile = CreateLocalFile();
  else if (SourceFile->IsOpen())
    (void)SourceFile->Close();
  SourceFile->FileName = Path;
  if (Run->RealtimeMonitor && !Run->RealtimeFolderMode && Run->RealtimeMonitor->MonitorIsValid("C6") &&
      IgnoreItemIndex4 == 0 && !SourceIsRemote)
    IgnoreItemIndex4 = Run->RealtimeMonitor->AddIgnoreItem(3, Path, !CopyingLeftToRight);
  // Only the access time goes back: the file is never opened for writing,
  // and a modification made while the copy read it stays visible to the
  // next run. A failure leaves the access time as it is now.
  (void)SetFileTimesW(Path, 0, 0, static_cast<int64_t>(Saved->AccessTime), false);
}
