// The verification of a copy: the destination compared with its source
// through the checksum comparison (a remote side's file fetched into a
// temporary file that is removed again), and what a difference means for
// the copy.
#include <string>

#include "engine/copy/SyncFileCopy.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/NxFileCopy.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_errortexts.h"
#include "platform/MainThread.h"

// Compares a finished copy with its source by checksum and turns the outcome into a code: 0 equal,
// 1 different, 2 canceled, 3 copy again, 4 comparison failed. VerifyCopy starts the comparison
// through the run, which calls back into VerifyProgress; that publishes the bytes done and the
// percentage, and its false asks for a stop. VerifyPosition carries state from one call to the
// next, so that a difference leads to a new copy once and not again.
bool TFileCopyClass::VerifyProgress(int64_t Total, int64_t Done) {
  if (Total > 0) {
    RaiseBytesDoneMark(Done);
    TransferTotal = Total;
    ReportedTotal = Total;
    // 50 of 200 bytes give 25. A Total of zero is kept out by the test above, which also guards
    // this division.
    VerifyResult = static_cast<int32_t>(Done * 100 / Total);
  }
  return Profile && !Profile->CheckCanceled(true, true);
}

uint8_t TFileCopyClass::VerifyCopy(int64_t& CompareCode) {
  tSyncProfileRun& Run = *Profile;
  ++ProgressStage;
  RaiseBytesDoneMark(0);
  // The destination that failed its check goes: through the side's
  // traverser when it is remote.
  const auto DeleteDestination = [&] {
    if (DestIsRemote && DestTraverser) {
      try {
        bool Deleted = false;
        (void)DestTraverser->Delete(DestPath, Deleted);
      } catch (const std::exception& E) {
        RunLogWriteLn("Could not delete the unverified file: " + std::string(E.what()));
      }
    } else {
      (void)DeleteFileW(DestPath);
    }
  };
  const bool RemoteDigests = CopyingLeftToRight ? Run.UseRemoteMD5Left : Run.UseRemoteMD5Right;
  // The replaced source name is used only for a local source whose digests are not computed
  // remotely; otherwise the plain path goes to the comparison.
  const WideString Source = RemoteDigests || SourceIsRemote || ReplacedSourceName.empty() ? SourcePath : ReplacedSourceName;
  // The comparison takes its files by side, not by role, so a copy to the left passes the
  // destination first.
  const WideString& Left = CopyingLeftToRight ? Source : DestPath;
  const WideString& Right = CopyingLeftToRight ? DestPath : Source;
  tNxFolderTraverse* const SourceSide = SourceIsRemote ? SourceTraverser : nullptr;
  tNxFolderTraverse* const DestSide = DestIsRemote ? DestTraverser : nullptr;
  const FileCopyProgressFunction Progress = [this](const WideString&, void*, int64_t Done, int64_t Total) {
    // The callback delivers Done before Total, while VerifyProgress takes Total first.
    return VerifyProgress(Total, Done);
  };
  uint8_t Result = 4;
  for (int32_t Pass = 0; Pass <= 2; ++Pass) {
    VerifyResult = 0;
    if (Pass > 0) RunLogWriteLn(" Retrying the binary verification");
    TransferKind.store(acVerifying, std::memory_order_relaxed);
    CompareCode = Run.CompareFilesByChecksum(Left, Right, SourceSize, SourceSize, TMD5(), TMD5(),
                                             CopyingLeftToRight ? SourceSide : DestSide,
                                             CopyingLeftToRight ? DestSide : SourceSide, nullptr, Progress,
                                             Run.GetCancelFlagPtr(), nullptr, MainThread().IsMainThread(), true);
    if (CompareCode == 0) {
      Result = 0;
      break;
    }
    if (CompareCode == BinaryCompareDifferent) {
      if (Run.RetryOnFailedVerification && VerifyPosition == 0) {
        RunLogWriteLn("Binary verification failed - retrying the copy.");
        VerifyPosition = 1;
        // The stage was counted up on entry; the repeated copy will come through here again, so it
        // is taken back.
        --ProgressStage;
        TransferKind.store(acCopying, std::memory_order_relaxed);
        RaiseBytesDoneMark(0);
        Run.InitProgressForFile(false, TransferTotal > 1048575, TransferTotal, nullptr, 0);
        // The destination stays in place here, because the caller is asked to copy the file again.
        return 3;
      }
      RunLogWriteLn("Binary verification failed.");
      DeleteDestination();
      return 1;
    }
    if (CompareCode == kFileCopyCancelled) {
      RunLogWriteLn("Binary verification canceled - completed but unverified file left on destination");
      // A cancel proves nothing about the copy, so the destination is left as it is.
      return 2;
    }
    RunLogWriteLn("Binary verification failed: " + ErrorCodeText("", "", CompareCode, true, false));
    DeleteDestination();
    Result = 4;
  }
  TransferKind.store(acCopying, std::memory_order_relaxed);
  return Result;
}
