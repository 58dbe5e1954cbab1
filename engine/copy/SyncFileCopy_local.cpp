// The copy loop of a local copy: a whole file on one file system is cloned
// (FICLONE) where the file system shares blocks; otherwise holes of the
// source are skipped (kept), data goes by copy_file_range from byte 0 in
// ChunkSize steps (a small file in one call) where the two files allow it,
// else by read and write; cancel, progress, the speed limit and the
// handling of write errors (waiting, asking, giving up) stay the same.
#include <algorithm>
#include <string>

#include "engine/run/SyncProfileRunClass.h"
#include "engine/copy/SyncFileCopy.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/MainThread.h"
#include "platform/PosixFile.h"
#include "platform/WinErrors.h"

std::atomic<uint8_t> TFileCopyClass::AllowedCopyMethods{kCopyByClone | kCopyByRange};

void TFileCopyClass::ReportBlock(int64_t Position, int64_t Total) {
  if (MainThread().IsMainThread()) NotifyFileProgress(Position, Total);
  // The scheduler program passes each step's status on to its clients
  // (the profile sends it at most every 10 s).
  if (IsSchedulerProgram() && Profile != nullptr && Total > 0) {
    WideString Text;
    ShowCopyStatus(Text);
    Profile->NotifyOperationEx(Text, false, true, true, false);
  }
  UpdateTransferProgress(true, false, Position, Total);
}

bool TFileCopyClass::CopyLoop(int64_t& Result, bool& Ok, bool& NewAttempt) {
  tSyncProfileRun& Run = *Profile;
  // Copier threads publish the total for the status line; one value here.
  const int64_t Total = TransferTotal.load();
  ReportedTotal = Total;
  WriteErrorStart = 0;
  int64_t Position = BytesDoneMark.load();
  Ok = false;
  NewAttempt = false;
  // A whole file on one file system first shares the source's blocks
  // (FICLONE); the working name, the data sync and the rename stay.
  CopyMethod = kCopyByLoop;
  // A refused clone is not tried again by this copier in this run: the
  // file systems stay the same, and copy_file_range shares blocks itself
  // where it can.
  bool Cloned = false;
  if (Position == 0 && Total > 0 && !AppendInUse && (AllowedCopyMethods.load() & kCopyByClone) != 0 &&
      !AfterSourceReadSeam && !CloneRefused) {
    Cloned = DestFile->CloneFrom(*SourceFile);
    CloneRefused = !Cloned;
  }
  if (Cloned && DestFile->Seek(Total)) {
    CopyMethod = kCopyByClone;
    PendingRead = 0;
    BytesRead = BytesWritten = Total;
    Position = Total;
    RaiseBytesDoneMark(Position);
    Run.ConsecutiveWriteErrors = 0;
    ReportBlock(Position, Total);
  }
  if ((AllowedCopyMethods.load() & kCopyByRange) == 0) RangeCopyOff = true;
  // The end of the data extent that Position is in, once asked: no lseek
  // pair per block inside one extent.
  int64_t DataEnd = -1;
  // The last byte was written here (so the destination has its length).
  bool EndWritten = false;
  while (PendingRead > 0 || Position < Total) {
    BytesRead = 0;
    if (Run.CheckCanceled(true, true)) {
      RunLogWriteLn("User abort during file " + DisplayPathUTF8(DestPath));
      if (GetLastError() != 0) RunLogWriteLn("  -  Last message: " + LastErrorTextEx("", "", 0, false));
      HandleIncompleteFile();
      Result = 217;
      return false;
    }
    Run.SetCheckPoint("DCopy12");
    bool FromBuffer = false;
    if (PendingRead > 0) {
      Run.SetCheckPoint("DCopy13");
      BytesRead = PendingRead;
      PendingRead = 0;
      FromBuffer = true;
    } else {
      Run.SetCheckPoint("DCopy14");
      // A hole of the source stays a hole: nothing is written there, and the
      // destination's length is set at the end.
      int64_t ExtentEnd = DataEnd;
      const int64_t Data = Position < DataEnd ? Position : SourceFile->NextDataAt(Position, ExtentEnd);
      DataEnd = ExtentEnd;
      if (Data > Position) {
        EndWritten = false;
        Position = std::min(Data, Total);
        RaiseBytesDoneMark(Position);
        continue;
      }
      int64_t Count = std::min(ChunkSize, Total - Position);
      if (ExtentEnd > Position) Count = std::min(Count, ExtentEnd - Position);
      if (!RangeCopyOff) {
        bool Unsupported = false;
        if (DestFile->Position != Position && !DestFile->Seek(Position)) Unsupported = true;
        const int32_t Copied =
            Unsupported ? -1 : DestFile->CopyRangeFrom(*SourceFile, Position, static_cast<int32_t>(Count), Unsupported);
        if (Copied > 0) {
          CopyMethod = kCopyByRange;
          BytesRead = BytesWritten = Copied;
          Position += Copied;
          EndWritten = Position == Total;
          RaiseBytesDoneMark(Position);
          Run.ConsecutiveWriteErrors = 0;
          if (AfterSourceReadSeam) AfterSourceReadSeam(*this, Position);
          ReportBlock(Position, Total);
          continue;
        }
        if (Unsupported) RangeCopyOff = true;
        // Any other failure: the block goes by read and write, which tells
        // a read error from a write error and retries each its own way.
      }
      BytesRead = ReadWithRetries(*SourceFile, TransferBuffer.get(), static_cast<int32_t>(Count), Position, false,
                                  false, ExclusiveAccess ? 1 : 0);
    }
    Run.SetCheckPoint("DCopy15");
    if (BytesRead <= 0) {
      HandleReadError(Result);
      return false;
    }
    if (!FromBuffer && AfterSourceReadSeam) AfterSourceReadSeam(*this, Position + BytesRead);
    if (FromBuffer && AfterSourceReadSeam) AfterSourceReadSeam(*this, BytesRead);
    Run.SetCheckPoint("DCopy16");
    bool Resumed = false;
    for (;;) {
      bool Written = DestFile->Position == Position || DestFile->Seek(Position);
      BytesWritten = Written ? DestFile->Write(TransferBuffer.get(), static_cast<int32_t>(BytesRead)) : 0;
      if (BytesWritten == BytesRead) break;
      if (!HandleWriteError(Result, NewAttempt)) return false;
      if (NewAttempt) return false;
      // Tried again on the same volume: what was written last may be
      // missing, so the copy goes on from the resume point.
      if (!ResumeAfterWriteError(Position, Result)) return false;
      Resumed = true;
      break;
    }
    if (Resumed) {
      DataEnd = -1;
      EndWritten = false;
      continue;
    }
    Run.SetCheckPoint("DCopy18");
    WriteErrorStart = 0;
    Run.ConsecutiveWriteErrors = 0;
    Run.SetCheckPoint("DCopy19");
    Position += BytesRead;
    EndWritten = Position == Total;
    RaiseBytesDoneMark(Position);
    ReportBlock(Position, Total);
  }
  Run.SetCheckPoint("DCopy20");
  Ok = Position == Total;
  if (!Ok)
    RunLogWriteLn("Copying not OK, position = " + std::to_string(Position) + " but total = " + std::to_string(Total));
  // A hole at the end: the length comes from the source, not from a write.
  if (Ok && !EndWritten && DestFile->GetSize() < Total) {
    if (!DestFile->Seek(Total) || !DestFile->Truncate()) {
      BytesWritten = 0;
      Result = DestFile->LastError;
      return HandleWriteError(Result, NewAttempt) && !NewAttempt && CopyLoop(Result, Ok, NewAttempt);
    }
  }
  return true;
}

bool TFileCopyClass::ResumeAfterWriteError(int64_t& Position, int64_t& Result) {
  (void)DestFile->Close();
  bool Found = DestFile->OpenForWrite();
  if (Found) {
    TransferKind.store(acFindingResumePoint, std::memory_order_relaxed);
    Found = FindResumePoint(*SourceFile, *DestFile, static_cast<int32_t>(ChunkSize), TransferBuffer.get(), Position);
    TransferKind.store(acCopying, std::memory_order_relaxed);
  }
  if (!Found) {
    // No safe point to go on from: the working copy goes, as on giving up.
    Result = DestFile->LastError != 0 ? DestFile->LastError : 29;
    WorkingIsIncomplete = false;
    HandleIncompleteFile();
    RunLogWriteLn("error writing to " + WideToUtf8(DestPath) + "\r\n" + ErrorCodeTextOf(Result) +
                  " - skipping this file\r\n");
    LastError2 = u"writing problems (full?)";
    return false;
  }
  BytesRead = BytesWritten = 0;
  PendingRead = 0;
  RunLogWriteLn("Resuming at  " + SizeToText(Position, " ") + "\r\n" + FormatDateTime("tt", NowLocal()) + "-");
  return true;
}

bool TFileCopyClass::HandleWriteError(int64_t& Result, bool& NewAttempt) {
  tSyncProfileRun& Run = *Profile;
  Run.SetCheckPoint("DCopy17");
  Result = DestFile->LastError != 0 ? DestFile->LastError : GetLastError();
  if (Result == 0) Result = 29;
  RunLogWriteLn(FormatDateTime("c", NowLocal()) + ": error writing to " + WideToUtf8(DestPath) + "\r\n" +
                ErrorCodeTextOf(Result));
  if (WriteErrorStart == 0) WriteErrorStart = NowLocal();
  const double Start = WriteErrorStart;
  for (;;) {
    WriteErrorDecision = 3;
    if (Run.TolerateDisconnections && !IsPermanentError(DestFile.get(), Result) &&
        static_cast<double>(Run.WaitMinutes) >= (NowLocal() - Start) * 24.0 * 60.0) {
      WriteErrorDecision = 1;
      LastRetryError = Result;
      TransferKind.store(acRetrying, std::memory_order_relaxed);
      for (int I = 0; I < 50 && WriteErrorDecision == 1; ++I) {
        SleepMs(100);
        if (Run.CheckCanceled(true, false)) WriteErrorDecision = 0;
      }
    }
    if (WriteErrorDecision == 3 && !Run.NoDialogs && !Run.UnattendedWithoutPrompts() && !Run.Unattended &&
        !Run.CheckCanceled(true, false))
      WriteErrorDecision = AskChoice(
          DestPath + u"\r\n" + Utf8ToWide(ErrorCodeTextOf(Result)) + u" Error writing to the destination volume.", 3);
    if (WriteErrorDecision == 2) {
      // A new disk: the file starts again from its beginning.
      (void)DestFile->Close();
      (void)DeleteFileW(DestFile->FileName);
      ShowPrompt(u"Please insert the new disk/volume now.");
      Run.NewVolumeRequested = true;
      (void)ForceFolderExists(DestFolder);
      AppendInUse = false;
      WorkingCreated = false;
      NewAttempt = true;
      return true;
    }
    if (WriteErrorDecision == 1) {
      TransferKind.store(acCopying, std::memory_order_relaxed);
      return true;  // the block is written again
    }
    // Give up: the working copy goes (the old destination never changed).
    const bool Abort = WriteErrorDecision == 0;
    WorkingIsIncomplete = false;
    HandleIncompleteFile();
    RunLogWriteLn("error writing to " + WideToUtf8(DestPath) + "\r\n" + ErrorCodeTextOf(Result) +
                  " - skipping this file\r\n");
    ++Run.ConsecutiveWriteErrors;
    if (!Abort && !(Run.Unattended && Run.ConsecutiveWriteErrors > Run.ConsecutiveErrorLimit())) {
      LastError2 = u"writing problems (full?)";
    } else {
      if (Abort)
        Run.GetCancelFlagPtr()->store(1);
      else
        Run.StopCopying = true;
      LastError2 = u"ABORTED DUE TO WRITING PROBLEMS (disk full?)";
    }
    return false;
  }
}
