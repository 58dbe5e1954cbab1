// The slice table of the right-hand file as the checksum service of the
// right-hand side computes it: the copier asks for it (a request file), waits
// for the answer "<file>.Tarv.md5.$$$" beside the file, checks that it is
// complete and not older than the file, and loads it as the table of the
// right-hand side. A remote right-hand side is reached through its
// traverser; the answer is then fetched into a local temporary file.
#include <algorithm>
#include <chrono>
#include <string>

#include "engine/copy/SyncFileCopy.h"
#include "engine/database/SyncDatabase.h"
#include "engine/prepare/SyncRemoteTransfer.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_filetimes.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_tempfiles.h"
#include "platform/PosixFile.h"

namespace {

std::string Stamp() { return FormatDateTime("c", NowLocal()); }

// Upper limit of one read of the answer; it also keeps the piece length within the int32_t that
// Read takes.
constexpr int64_t kReadPiece = 1048576;

}  // namespace

// The right-hand file of the copy and how it is reached.
struct TFileCopyClass::TRightHandFile {
  WideString Path;        // the file (answers are named after it)
  WideString LookupPath;  // where its size and time are looked up
  tNxFolderTraverse* Traverser = nullptr;
  // Null means that sizes, deletions and the answer go through local file calls, so this pointer
  // is the switch between both ways of access.
  TRemoteTransferSide* Remote = nullptr;  // the side's transfers when remote
  // Size and Time point at the copier's own DestSize/DestTime or SourceSize/SourceTime, so writing
  // through them changes the running copy.
  int64_t* Size = nullptr;
  int64_t* Time = nullptr;
};

// The right-hand file is the destination when copying left to right and the source otherwise. The
// result holds pointers into this object and owns nothing.
TFileCopyClass::TRightHandFile TFileCopyClass::RightHandFile() {
  tSyncProfileRun& Run = *Profile;
  TRightHandFile R;
  const bool DestIsRight = CopyingLeftToRight;
  // When copying to the right, a non-empty RightIncompleteBase takes the place of the destination
  // path, so the answer is named after that file.
  R.Path = !DestIsRight ? SourcePath : RightIncompleteBase.empty() ? DestPath : RightIncompleteBase;
  R.LookupPath = R.Path;
  // The name replacement touches the lookup path alone; the answer's name is still built from the
  // unreplaced Path.
  if (!DestIsRight && !KeepNameUnreplaced) Run.ApplyNameReplacement(R.LookupPath, SourcePath, true, false);
  R.Traverser = DestIsRight ? DestTraverser : SourceTraverser;
  // The cast gives null when the unwrapped traverser has no transfer side, and the file is then
  // treated as local.
  if (Run.RightIsRemote) R.Remote = dynamic_cast<TRemoteTransferSide*>(UnwrapRemoteTraverser(R.Traverser));
  R.Size = DestIsRight ? &DestSize : &SourceSize;
  R.Time = DestIsRight ? &DestTime : &SourceTime;
  return R;
}

// A negative result means that no size could be read. Time is then 0 for a remote file, because it
// is taken over after a successful lookup only.
int64_t TFileCopyClass::RightHandSize(const TRightHandFile& R, const WideString& Path, int64_t& Time) {
  Time = 0;
  if (R.Remote != nullptr) {
    const int64_t Size = R.Remote->TravGetFileSize(Path, true, false, true, 1, 0);
    int64_t Listed = 0;
    // The time belongs to the entry the traverser looked up last, so this call has to follow the
    // size lookup directly, with no other lookup between them.
    if (Size >= 0) R.Remote->LastRemoteEntry(Time, Listed);
    return Size;
  }
  return GetFileSizeW(Path, &Time);
}

// Deleting is best effort: a local failure is ignored and a remote exception is logged, so a
// leftover answer does not stop the copy.
void TFileCopyClass::DeleteRightHandFile(const TRightHandFile& R, const WideString& Path) {
  if (R.Remote == nullptr) {
    (void)DeleteFileW(Path);
    return;
  }
  tNxFolderTraverse* T = UnwrapRemoteTraverser(R.Traverser);
  bool Existed = false;
  try {
    if (T != nullptr) (void)T->Delete(Path, Existed);
  } catch (const std::exception& E) {
    RunLogWriteLn("Deleting " + DisplayPathUTF8(Path) + " failed: " + E.what());
  }
}

bool TFileCopyClass::RequestFileChecksums(const WideString& Name) {
  tSyncProfileRun& Run = *Profile;
  const TRightHandFile R = RightHandFile();
  return Run.SendChecksumRequest(Name, Run.RunRightPath, false, R.Traverser, Run.RightIsRemote);
}

// Reads the right-hand file's size and time anew and derives from them the two acceptable answer
// lengths and the wait limit in seconds. LoadRemMD5 calls it again after rejecting an answer,
// since the file may have changed meanwhile. On failure the size is stored as negative, the time
// stays as it was and the result is false.
bool TFileCopyClass::PrepareChecksumWait(const TRightHandFile& R, int64_t& E1, int64_t& E2, int32_t& Timeout) {
  int64_t Size = -1;
  int64_t Time = 0;
  do {
    Size = RightHandSize(R, R.LookupPath, Time);
  } while (!HandleRetry(nullptr, Size >= 0, 0, 0, "Error reading checksum file"));
  *R.Size = Size;
  if (Size < 0) return false;
  *R.Time = Time;
  TPartialUpdateLogic& P = PartialUpdate;
  // The slice size has to be chosen before E1 is computed from it.
  P.ChooseSliceSize(Size);
  // An MD5 digest takes 16 bytes, so a file of 10 slices needs an answer of exactly 160 bytes. E2
  // is the same sum for the old fixed slice size, which is accepted as well.
  E1 = 16 * CalcMD5SliceCount(Size, P.MD5SliceSize);
  E2 = 16 * CalcMD5SliceCount(Size, kOldFixedSliceSize);
  Timeout = GetTimeoutForFileSize(Size);
  return true;
}

// Loops over look, check, load and wait until the table is in place (true) or the wait ends
// without one (false: no size, empty answer, timeout or cancel). A table that passes the check but
// cannot be read in full throws instead.
bool TFileCopyClass::LoadRemMD5() {
  tSyncProfileRun& Run = *Profile;
  TPartialUpdateLogic& P = PartialUpdate;
  Run.SetCheckPoint("LoadRemMD5");
  const TRightHandFile R = RightHandFile();
  int64_t E1 = 0, E2 = 0;
  int32_t Timeout = 0;
  if (!PrepareChecksumWait(R, E1, E2, Timeout)) return false;
  const WideString Answer = R.Path + Utf8ToWide(kBlockChecksumSuffix);
  const WideString Shown = Utf8ToWide(DisplayPathUTF8(R.Path));
  const WideString RelativeName = NormalizePathW(RelativeFolder + u"/" + FileName, u'/');
  // A downloaded answer lands in a local temporary file of its own.
  WideString Local = R.Remote != nullptr ? GetUniqueTempFileName(false, u".$$$") : Answer;
  // For a local right-hand side Local is the answer itself, so nothing may be deleted here; the
  // answer stays until RemoveChecksumAnswer.
  const auto DropLocal = [&] {
    if (R.Remote != nullptr) (void)DeleteFileW(Local);
  };
  using Clock = std::chrono::steady_clock;
  // The file's request already went out as part of a list, so no single request is sent at the
  // start.
  const bool Listed = !Run.PartialRemoteOneByOne && Entry != nullptr && Entry->StateFlag(sfChecksumRequested);
  // A listed file counts as requested ten seconds ago; a single request below replaces this with
  // the current time.
  Clock::time_point LastRequest = Clock::now() - std::chrono::seconds(10);
  if (!Listed) {
    (void)RequestFileChecksums(RelativeName);
    LastRequest = Clock::now();
    P.ChecksumWaitCount = 0;
  }
  bool Outdated = false;
  bool WaitLogged = false;
  for (;;) {
    const Clock::time_point CycleStart = Clock::now();
    // 1. The answer's size; an empty one is read five times.
    int64_t Size = -1;
    // Ends with a positive size (answer there), 0 (still empty after the repeats) or a negative
    // one (not there yet, go on to waiting). The four pauses of 250 ms give an answer that was
    // just created about a second to fill.
    for (int Zero = 0;;) {
      int64_t Unused = 0;
      Size = RightHandSize(R, Answer, Unused);
      if (Size > 0) break;
      if (Size == 0) {
        if (E1 == 0 || ++Zero >= 5) break;
        SleepMs(250);
        continue;
      }
      // 2 is the Windows code for "file not found" and also stands in when no error was recorded.
      // It counts as a normal outcome below, so a missing answer leads to waiting and not to a
      // retry prompt.
      const int64_t Error = R.Remote != nullptr ? (R.Traverser->LastError != 0 ? R.Traverser->LastError : 2)
                                                : (GetLastError() != 0 ? GetLastError() : 2);
      TransferKind.store(acWaitingForMD5, std::memory_order_relaxed);
      if (HandleRetry(nullptr, Error == 2, Error, 0, "Error reading checksum file")) break;
    }
    // 2. The service could not compute the table.
    if (Size == 0) {
      DropLocal();
      // The empty answer is removed so that a later run does not take it for the reply to its own
      // request.
      DeleteRightHandFile(R, Answer);
      RunLogWriteLn("Remote service unable to generate checksums for " + WideToUtf8(Shown) +
                    " (file locked or access problem?)");
      return false;
    }
    // 3. An answer: complete and not older than the file?
    bool Opened = false;
    tMacintoshFile File;
    if (Size > 0) {
      int64_t AnswerTime = 0;
      (void)RightHandSize(R, Answer, AnswerTime);
      // The length must match exactly: with E1 = 160, an answer of 96 bytes is still incomplete
      // and is rejected. An answer older than the file describes earlier contents.
      const bool Valid = (Size == E1 || Size == E2) && CompareFileTimes(AnswerTime, *R.Time, true) >= 0;
      if (!Valid || LogTimingDetails.load())
        RunLogWriteLn(Stamp() + " Remote MD5 File OK: " + (Valid ? "TRUE" : "FALSE") +
                      ", Size: " + std::to_string(Size) + ", expected: " + std::to_string(E1) + " or " +
                      std::to_string(E2) + ", SliceSize: " + std::to_string(P.MD5SliceSize) +
                      ", Timestamp: " + FileTimeToText(AnswerTime, true, false) +
                      ", RightFileTime: " + FileTimeToText(*R.Time, true, false));
      if (Valid) {
        bool Fetched = true;
        if (R.Remote != nullptr) {
          try {
            const TCopyingJobScope Copying(Run, &Answer);
            R.Remote->NxGet(Answer, Local, Size, false, false, this, false, false, -1, nullptr, nullptr);
          } catch (const std::exception& E) {
            RunLogWriteLn("Error downloading MD5 checksums from server: " + std::string(E.what()));
            // A failed download is not fatal: Opened stays false, and the loop waits and tries
            // again until the timeout.
            Fetched = false;
          }
        }
        File.FileName = Local;
        Opened = Fetched && File.OpenForRead(false);
      } else {
        if (LogTimingDetails.load()) RunLogWriteLn("Checksum file is outdated");
        DeleteRightHandFile(R, Answer);
        // If the wait was already used up, the first outdated answer grants one fresh wait; later
        // ones do not, so the loop still ends.
        if (!Outdated && P.ChecksumWaitCount >= GetTimeoutForFileSize(*R.Size)) P.ChecksumWaitCount = 0;
        // Twenty days back makes the request in step 4 due at once instead of after half the
        // timeout.
        LastRequest = Clock::now() - std::chrono::hours(24 * 20);
        Outdated = true;
        if (!PrepareChecksumWait(R, E1, E2, Timeout)) {
          DropLocal();
          return false;
        }
      }
    }
    if (Opened) {
      // Reading: straight into the table of the right-hand file.
      Run.ShowChecksumWait(u"Loading remotely generated checksum file", WideString());
      int64_t Expected = E1;
      // The slices of both sides must have the same size to be compared. An answer of the old
      // length therefore switches the slice size, and the left-hand table is no longer marked as
      // one to keep.
      if (Size == E2) {
        Expected = E2;
        P.MD5SliceSize = kOldFixedSliceSize;
        (CopyingLeftToRight ? P.KeepSrcMD5 : P.KeepDstMD5) = false;
      }
      TDBByteArray& Table = *P.RightTable;
      Table.SetLength(Expected);
      int64_t Done = 0;
      while (Done < Expected) {
        const int32_t Want = static_cast<int32_t>(std::min(kReadPiece, Expected - Done));
        const int32_t Got = File.Read(Table.AccessData(Done, Want), Want);
        if (Got > 0) Done += Got;
        // A short read ends the loop; the comparison of Done with Expected below turns it into an
        // exception.
        if (Got != Want) break;
      }
      (void)File.Close();
      DropLocal();
      if (Done != Expected) throw SoftException("bytescopied<>RemoteMD5Size");
      DumpMD5Table("Got this remote MD5 for " + WideToUtf8(FileName) + ".log", &Table);
      if (LogTimingDetails.load() && WaitLogged) RunLogWriteLn(Stamp() + " Read checksum file successfully");
      // Remembered for RemoveChecksumAnswer, which deletes the answer under this name.
      P.WorkFileName = Answer;
      (CopyingLeftToRight ? P.KeepDstMD5 : P.KeepSrcMD5) = true;
      Run.SetCheckPoint("LoadRemMD5X");
      return true;
    }
    // 4. Waiting.
    if (P.ChecksumWaitCount >= Timeout) {
      DropLocal();
      RunLogWriteLn(Stamp() + " Gave up waiting for checksum file: " + WideToUtf8(RelativeName));
      return false;
    }
    // With a timeout of 60 the request is repeated after 30 seconds without an answer.
    if (Clock::now() - LastRequest >= std::chrono::seconds(Timeout / 2)) {
      int64_t Unused = 0;
      // A file named like the answer with one more "$" counts as work in progress and holds back a
      // new request. LastRequest stays unchanged then, so the next pass looks again.
      const bool Pending = RightHandSize(R, Answer + u"$", Unused) >= 0;
      if (!Pending) {
        const bool ListStillThere = Listed && !Run.ChecksumRequestFileName.empty() &&
                                    (R.Remote != nullptr ? RightHandSize(R, Run.ChecksumRequestFileName, Unused) >= 0
                                                         : FileExistsW(Run.ChecksumRequestFileName));
        // While the request list still exists it has not been dealt with, and a single request
        // would only double it.
        if (!ListStillThere) (void)RequestFileChecksums(RelativeName);
        LastRequest = Clock::now();
      }
    }
    if (LogTimingDetails.load() && !WaitLogged)
      RunLogWriteLn(Stamp() + " Waiting for remotely generated checksum file");
    WaitLogged = true;
    const WideString Seconds = Utf8ToWide(std::to_string(P.ChecksumWaitCount));
    // 50 rounds of 100 ms make about five seconds between two looks at the answer, while a cancel
    // is noticed within a tenth of a second.
    for (int I = 0; I < 50; ++I) {
      TransferKind.store(acWaitingForMD5, std::memory_order_relaxed);
      Run.ShowChecksumWait(u"Waiting for remotely generated checksum file (" + Seconds + u"s)",
                           u"Waiting for checksum file (" + Seconds + u"s)");
      if (Run.CheckCanceled(true, true)) {
        DropLocal();
        return false;
      }
      SleepMs(100);
    }
    // The whole pass is counted, slow lookups included, in full seconds: 5.9 seconds add 5.
    P.ChecksumWaitCount += static_cast<int32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - CycleStart).count());
  }
}

// An empty WorkFileName means there is nothing to delete. The name is cleared afterwards, so a
// second call does nothing.
void TFileCopyClass::RemoveChecksumAnswer() {
  TPartialUpdateLogic& P = PartialUpdate;
  if (P.WorkFileName.empty()) return;
  const TRightHandFile R = RightHandFile();
  DeleteRightHandFile(R, P.WorkFileName);
  P.WorkFileName.clear();
}
