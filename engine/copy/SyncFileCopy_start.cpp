// The copy job from its start (FileCopyStart): the destination name, a move
// by renaming where both names lie on one volume, else the copy through
// DoFileCopy and the central copying routine, the source of a move deleted
// once its copy is safe, the "COPY" / "MOVE" / "TEST" line with its error
// mark, and the transfer statistics (DoFileCopy and AddTransferStatistics
// are here too). A file stored zipped is copied as its archive and unpacked
// (or rebuilt from its version chain) afterwards, SyncFileCopy_restore.cpp;
// decryption of stored files is refused (98) before anything is copied.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/run/SyncProfileRunClass.h"
#include "engine/copy/SyncFileCopy.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_filequeries.h"
#include "platform/MainThread.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"

namespace {

// The two names lead to one file (a case-only rename on a volume that
// ignores case, or a hard link): deleting one would delete the other.
bool SameFile(const WideString& A, const WideString& B) {
  struct stat SA {}, SB {};
  return ::lstat(SysPathUTF8(A).c_str(), &SA) == 0 && ::lstat(SysPathUTF8(B).c_str(), &SB) == 0 &&
         SA.st_dev == SB.st_dev && SA.st_ino == SB.st_ino;
}

// The listing met folders it could not read: a move then copies but never
// deletes its source.
bool ListingHadErrors(const tSyncProfileRun& Run) {
  return Run.InaccessiblePaths && Run.InaccessiblePaths->Count() > 0;
}

}  // namespace

bool TFileCopyClass::DestIdenticalToSource() const {
  int64_t Time = 0;
  const int64_t Size = GetFileSizeW(DestPath, &Time);
  // Two seconds cover the coarsest time stamps of the volumes we meet.
  return Size == SourceSize && Time - SourceTime <= 20000000 && SourceTime - Time <= 20000000;
}

void TFileCopyClass::DeleteSourceAfterMove() {
  tSyncProfileRun& Run = *Profile;
  DeleteResult = 0;
  // The destination is the source under another name (a volume that
  // ignores case, a base folder reached through a link): the file stays.
  if (SameFile(SourcePath, DestPath)) {
    RunLogWriteLn("Source not deleted, it is the destination itself: " + DisplayPathUTF8(SourcePath));
    return;
  }
  int32_t Folders = 0, Versions = 0, Gone = 0;
  bool Deleted = false;
  int64_t Time = SourceTime;
  DeleteResult = Run.DeleteFileOnSide(
      SourcePath, SourceBaseFolder, DestFoldersCreated ? *DestFoldersCreated : Folders,
      DestVersionsKept ? *DestVersionsKept : Versions, SourceFilesGone ? *SourceFilesGone : Gone, false, false,
      Run.RecycleDeletedFiles, false, Time, !CopyingLeftToRight, false, false,
      !CopyingLeftToRight && Entry ? Entry->SplitZipParts : 0, Deleted, SourceTraverser);
  if (DeleteResult != 0 && RunLogOpen()) {
    const std::string Stamp =
        TimingInfoLog.load() ? FormatDateTime(DefaultFormatSettings().LongTimeFormat, NowLocal()) + ": " : "";
    RunLogWriteLn(Stamp + "DELETE ERROR " + DisplayPathUTF8(SourcePath) + ": " +
                  ErrorCodeText("", "", DeleteResult, true, false) + " / " + WideToUtf8(LastError));
  }
}

bool TFileCopyClass::TryMoveByRename(int64_t& Result) {
  tSyncProfileRun& Run = *Profile;
  Result = 0;
  if (IsParallelCopier && !MainThread().IsMainThread())
    TransferKind.store(acMoving, std::memory_order_relaxed);
  else
    Run.NotifyMoving(FileName);
  const int32_t Code = HandleDestFile(DestFile, true, false);
  DestFile.reset();
  if (SkipBecauseExists) {
    // The destination stays as it is; a source identical to it may go.
    if (Run.MoveFilesMode == tMoveModes::mmDeleteIdenticalSource && DestIdenticalToSource()) DeleteSourceAfterMove();
    Result = 0;
    return true;
  }
  if (Code != 0) {
    Result = Code;
    return true;
  }
  // Never over a file the plan did not mean to replace: one that appeared
  // since the listing makes the move go the copying way, which asks.
  const auto Rename = [&]() {
    int Err = RenamePath(SysPathUTF8(SourcePath), SysPathUTF8(DestPath), true);
    if (Err == EEXIST) {
      RenameTargetExists = true;
      if (DestExists && !SameFile(SourcePath, DestPath))
        Err = RenamePath(SysPathUTF8(SourcePath), SysPathUTF8(DestPath), false);
    }
    return Err;
  };
  int Err = Rename();
  if (Err == ENOENT && !FileExistsW(DestPath) && FileExistsW(SourcePath)) {
    FoldersCreatedBefore = DestFoldersCreated ? *DestFoldersCreated : 0;
    int32_t Created = 0;
    // The folder may also have been made meanwhile by another thread of the
    // run: the rename is tried again whenever it is there now.
    if (Run.SyncMakeSurePathExists(DestFolder, Created, CopyingLeftToRight, true)) Err = Rename();
    if (DestFoldersCreated) *DestFoldersCreated += Created;
  }
  if (Err != 0 && Run.CheckCanceled(true, true)) {
    RunLogWriteLn("User abort during file " + DisplayPathUTF8(DestPath));
    Result = 217;
    return true;
  }
  MovedByRename = Err == 0;
  if (!MovedByRename) return false;  // another volume: copy, then delete
  RunLogWriteLn("MOVE " + Direction + " " + DisplayPathUTF8(DisplaySource));
  bool Done = true;
  if (FileExistsW(SourcePath) && !SameFile(SourcePath, DestPath)) {
    // The source is still there under its name (a case-insensitive volume
    // renamed another item): it goes only while the new file exists.
    if (FileExistsW(DestPath) && !Run.CheckCanceled(true, true))
      DeleteSourceAfterMove();
    else
      Done = false;
  } else if (SourceFilesGone) {
    ++*SourceFilesGone;
  }
  const WideString Folder = ExtractFileDirW(DestPath);
  if (Folder != PendingSyncFolder) {
    SyncPendingFolder();
    PendingSyncFolder = Folder;
  }
  if (!Done) return false;
  FinalDestName = DestPath;
  RecordedSourceSize = SourceSize;
  AddTransferStatistics();
  Result = 0;
  return true;
}

int64_t TFileCopyClass::FileCopyStart() {
  tSyncProfileRun* const Run = Profile;
  if (Run == nullptr) return 50;
  // 1. Start of the job.
  ProgressStage = 1;
  TransferRate = 0;
  WroteToTempName = false;
  if (ResumePartial) {
    RaiseBytesDoneMark(StageBytes1);
    ResumeBase = StageBytes1;
  } else {
    ProgressStages = 1;
  }
  SourceStat.reset();
  LogSource.clear();
  FinalDestName.clear();
  AutoResumeInEffect = false;
  MovedByRename = false;
  RenameTargetExists = false;
  DeleteResult = 0;
  SetGlobalCheckPoint("Copy 1");
  if (LogTimingDetails.load() && RunLogOpen()) RunLogWriteLn(NowStrWithMs() + ": FileCopy start");
  StartTime = NowLocal();
  StatisticsEligible = false;
  ResultKindSet = false;
  ZipRelated = false;
  DestFile.reset();
  IgnoreItemIndex1 = IgnoreItemIndex2 = IgnoreItemIndex3 = IgnoreItemIndex4 = 0;
  DecidePartialUpdating();
  EncodeNameWithTime = false;  // name time stamps come with partial updating
  if (Run->BypassOSFileBuffering) Run->AutoResume = true;
  {
    WideString Replaced;
    Run->ApplyNameReplacementForCopy(Replaced, DestPath, CopyingLeftToRight, false);
    DestPath = std::move(Replaced);
  }
  AddZipExtension = false;
  ExtractWholeArchive = false;
  DisplaySource = SourcePath;
  SourceIsRemote = SourceTraverser != nullptr && SourceTraverser->IsRemote();
  if (!ResumePartial && Run->VerifyAfterCopy) ++ProgressStages;
  DestIsRemote = DestTraverser != nullptr && DestTraverser->IsRemote();
  TimeOrZipOnUpload = CopyingLeftToRight && !DestIsRemote && (ZipThisFile || Run->EncryptionLevel > 0);
  // A file stored zipped arrives as its archive and is unpacked after.
  if (!CopyingLeftToRight && (EntryFlags & 16) != 0 && !DestIsRemote) {
    DestPath += u".zip";
    AddZipExtension = true;
  }

  // 2.
  SetGlobalCheckPoint("Copy 2");
  EncodingKind = (EntryFlags >> 8) & 7;
  LogSource = SourcePath;
  if (Run->RealtimeMonitor && !Run->RealtimeFolderMode && !DestIsRemote &&
      Run->RealtimeMonitor->MonitorIsValid("C5")) {
    IgnoreItemIndex1 = Run->RealtimeMonitor->AddIgnoreItem(1, DestPath, CopyingLeftToRight);
    // The copy is written under its working name first.
    IgnoreItemIndex2 = Run->RealtimeMonitor->AddIgnoreItem(1, UniqueWorkingName(), CopyingLeftToRight);
  }

  const bool Moving = Run->MoveFilesMode != tMoveModes::mmCopy;
  int64_t Result = 0;
  bool Finished = false;
  // 3. A move on one volume is a rename.
  if (Moving && !Run->MoveDeletedFilesIntoFolder && !Run->MoveByCopying &&
      (!CopyingLeftToRight || !(ZipThisFile || Run->UseZIPPackages)) && Run->EncryptionLevel == 0 &&
      (EncodingKind < 1 || CopyingLeftToRight) && !SourceIsRemote && !DestIsRemote && !SkipFile)
    Finished = TryMoveByRename(Result);
  if (Finished) {
    if (Result != 0) Run->SetCheckPoint("CopyR:" + std::to_string(Result));
    SetGlobalCheckPoint("Copy X");
    return Result;
  }

  // 4. Cancelled before anything was copied.
  SetGlobalCheckPoint("Copy 3");
  if (Run->CheckCanceled(true, true)) {
    RunLogWriteLn("User abort during file " + DisplayPathUTF8(DestPath));
    return 217;
  }

  // 6 (checked first). Files stored encrypted are decrypted after their
  // download; the keys of these kinds cannot be derived here, so the copy
  // is refused before it could leave ciphertext under the plain name.
  const bool Decrypt = !CopyingLeftToRight && EncodingKind > 0 && !DestIsRemote && Run->DecryptRightToLeft;
  if (Decrypt) {
    if (Run->EncryptionPassword.empty() && Run->RunPassPhrase.empty() && !Run->AskPassPhrase()) {
      LastError = u"No pass phrase for decrypting the file";
    } else {
      LastError = u"Decrypting files stored with encoding kind " + Utf8ToWide(std::to_string(EncodingKind)) +
                  u" is not supported";
    }
    Result = 98;
    ErrorKind = 1;
  } else {
    // 5. The copy.
    SetGlobalCheckPoint("Copy 4");
    Result = DoFileCopy();
    StatisticsEligible = true;
  }
  SetGlobalCheckPoint("Copy 5");
  if (Result != 0) Run->SetCheckPoint("CopyR:" + std::to_string(Result));
  SetGlobalCheckPoint("Copy 6");
  if (Result == 0 && AddZipExtension && !SkipBecauseExists) Result = UnpackStoredZip();
  // 8. The source of a move goes once its copy is safely in place.
  SetGlobalCheckPoint("Copy 6m");
  if (Result == 0 && Moving && !SkipBecauseExists && !Run->CheckCanceled(true, true) &&
      !ListingHadErrors(*Run)) {
    LastError.clear();
    SyncPendingFolder();
    DeleteSourceAfterMove();
  } else if (Result == 0 && SkipBecauseExists && Run->MoveFilesMode == tMoveModes::mmDeleteIdenticalSource &&
             DestIdenticalToSource()) {
    DeleteSourceAfterMove();
  }

  // 9. The result and its log line.
  SetGlobalCheckPoint("Copy 6r");
  if (RecordedSourceSize < 0) RecordedSourceSize = SourceSize;
  SizeText = RecordedSourceSize < 0 ? std::string() : SizeToText(RecordedSourceSize, " ");
  if (!IsAlternateStreamCopy) {
    const std::string Word =
        Moving ? "MOVE" : Run->IntegrityCheckMode > 0 && !CopyingLeftToRight ? "TEST" : "COPY";
    // "WORD DIRECTION PATH  (SIZE)", built in one buffer; a move's log line
    // leaves the direction out.
    const std::string Path = DisplayPathUTF8(DisplaySource);
    std::string Line;
    Line.reserve(Word.size() + Direction.size() + Path.size() + SizeText.size() + 40);
    Line.append(Word).append(1, ' ').append(Direction).append(1, ' ');
    const size_t ShownAt = Line.size();
    Line.append(Path).append("  (").append(SizeText).append(1, ')');
    Run->AddToDeletionsList(Line);
    // A run whose log is abbreviated leaves successful copies out.
    if (RunLogOpen() && (Result != 0 || !Run->AbbreviatedLog)) {
      if (Moving) Line.replace(0, ShownAt, "MOVE ");
      // The copier's own reason: the run's last message may be another
      // copier's.
      Run->WriteLineWithErrorMark(std::move(Line), static_cast<int32_t>(Result), &LastError);
    }
  }
  AddTransferStatistics();
  // The numbered parts of a split archive follow its ".zip" part; one built
  // in the destination's folder has its parts there already.
  if (Result == 0 && ZipThisFile && PartNumber > 0) {
    if (!Run->ZipDirectlyToDest) {
      if (ProgressStage > 1) --ProgressStage;
      Result = CopyZipParts();
    }
    if (Entry) Entry->SplitZipParts = static_cast<uint16_t>(std::min<int64_t>(PartNumber, 65535));
  }
  SetGlobalCheckPoint("Copy X");
  return Result;
}

int64_t TFileCopyClass::DoFileCopy() {
  CheckPoint("DFC");
  VerifiedDestSize[0] = VerifiedDestSize[1] = 0;
  VerifiedDestTime[0] = VerifiedDestTime[1] = 0;
  DestKeepsNoTimes = false;
  ReadErrorSeen = false;
  SkipBecauseExists = false;
  int64_t Result = 0;
  const WideString FirstDestPath = DestPath;
  try {
    CentralCopy(Result);
    ContinueZippedFile(Result, FirstDestPath);
    CheckPoint("DFC1");
  } catch (const std::exception& E) {
    if (Result == 0) Result = 1;
    CheckPoint(std::string("DFCEX:") + E.what());
    try {
      CleanUpTransfer(false);
    } catch (...) {
    }
    throw;
  }
  CleanUpTransfer(Result == 0);
  CheckPoint("DFC6");
  return Result;
}

void TFileCopyClass::ContinueZippedFile(int64_t& Result, const WideString& FirstDestPath) {
  // A file zipped slice by slice that did not fit its archive goes on in a
  // further archive from where the last one ended, until it is complete:
  // only then is it done (and recorded) as a whole.
  tSyncProfileRun& Run = *Profile;
  const WideString Download = DownloadTempName;
  while (Result == 0 && ZipThisFile && ZipRelated && PartialBytes > 0 && !ZippedFrom.empty()) {
    if (Run.CheckCanceled(true, true)) {
      Result = 217;
      LastError = txtOperationCanceled();
      ErrorKind = 1;
      break;
    }
    if (!TempSourceName.empty()) (void)DeleteFileW(TempSourceName);
    TempSourceName.clear();
    const TPartialUpdateLogic& P = PartialUpdate;
    // The digests of the part already stored: the next pass fills the rest.
    std::vector<uint8_t> Done;
    const int64_t DoneBytes = P.SrcMD5 ? std::min<int64_t>(P.SrcMD5->GetLength(),
                                                           16 * (PartialBytes / std::max<int64_t>(P.MD5SliceSize, 1)))
                                       : 0;
    if (DoneBytes > 0) {
      const uint8_t* From = P.SrcMD5->AccessData(0, DoneBytes);
      Done.assign(From, From + DoneBytes);
    }
    // Each further archive is the next version of the chain and builds on
    // the one before: restoring the last one takes every slice from the
    // archive that holds it, and no archive's name is used twice.
    TPartialUpdateLogic& Next = PartialUpdate;
    if (!FinalDestName.empty()) {
      Next.DependsOn = static_cast<int32_t>(Next.SeqNum);
      Next.DependsOnPathName = ExtractFileNameW(FinalDestName);
      ++Next.SeqNum;
    }
    SourcePath = ZippedFrom;
    SourceSize = RecordedSourceSize;
    SourceIsRemote = false;
    DestPath = FirstDestPath;
    ResumePartial = true;
    if (RunLogOpen())
      (void)RunLog().WriteLn("Continuing " + DisplayPathUTF8(OrigSourcePath) + " in a further ZIP file from " +
                             std::to_string(PartialBytes));
    CentralCopy(Result);
    if (!Done.empty() && PartialUpdate.SrcMD5 && PartialUpdate.SrcMD5->GetLength() >= DoneBytes)
      std::memcpy(PartialUpdate.SrcMD5->AccessData(0, DoneBytes), Done.data(), Done.size());
  }
  if (!Download.empty() && DownloadTempName.empty()) DownloadTempName = Download;
  ZippedFrom.clear();
}

void TFileCopyClass::AddTransferStatistics() {
  const double Seconds = (NowLocal() - static_cast<double>(StartTime)) * 24.0 * 3600.0;
  if (Seconds > 0 && Profile && Profile->Results)
    Profile->Results->RecordCopyTime(Seconds, SourceSize, StatisticsEligible);
  if (LogTimingDetails.load() && RunLogOpen()) RunLogWriteLn(NowStrWithMs() + ": FileCopy end");
}
