// Partial updates of a local file: whether the file takes part, the base
// and its MD5 table from the file-list database, the working copy
// (".$tarvpartial$", a clone of the destination where the file system can),
// the copy that writes only the slices whose digest changed, and the two
// ways of continuing an existing destination (appending, finding the resume
// point by slices). The final name never holds a mix of slices: the working
// copy is synced and renamed into place like any other working copy.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/copy/SyncFileCopy.h"
#include "engine/database/SyncDatabase.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/DatabaseCommon.h"
#include "filesystem/NxFileCopy.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_filetimes.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/CopyRange.h"
#include "platform/MainThread.h"
#include "platform/PosixFile.h"

namespace {

// One block of a partial update on its way: copied or read, digested, then
// judged slice by slice.
struct TPipelineSlot {
  std::unique_ptr<uint8_t[]> Buffer;  // the block's bytes when it was read
  std::vector<uint8_t> Digests;       // 16 bytes a slice
  int64_t At = 0;
  int32_t Count = 0;
  bool Written = false;  // the whole block is in the working copy already
  bool PoolRead = false;  // the digest threads read the block into Buffer
  int8_t Outcome = -1;    // the batch's result once waited for early (1 ok)
  // Last, so that it is waited for before the buffers above go.
  TSliceDigestPool::TBatch Batch;
};

constexpr int64_t kAppendUnit = 1048576;
constexpr int64_t kAppendCompare = 5242880;

}  // namespace

const char* const TFileCopyClass::kPartialSuffix = ".$tarvpartial$";

void TFileCopyClass::DecidePartialUpdating() {
  tSyncProfileRun& Run = *Profile;
  PartialUpdate.Init(CopyingLeftToRight);
  ConflictRenameFlag = SpecialCopyAction || (ActionCode >= 9 && ActionCode <= 12);
  if (!Run.PartialFileUpdating) return;
  int64_t MinSize = 0;
  WideString Excluded;
  GetPartialUpdateLimits(MinSize, Excluded);
  const bool TooSmall = SourceSize < kSmallestPartialFile || SourceSize < MinSize;
  const bool HasBase = Run.ReferenceDatabase() != nullptr || Run.UseRemoteMD5Service;
  const bool ExcludedName =
      !Excluded.empty() && MatchesMaskList(FileName, NormalizePathW(RelativeFolder + u"/" + FileName, u'/'), Excluded, u"");
  PartialUpdate.Active = !IsAlternateStreamCopy && HasBase && !TooSmall && !ConflictRenameFlag && !ExcludedName;
  if (PartialUpdate.Active) return;
  if (TooSmall) PartialUpdate.Reason = "(too small)";
  else if (ExcludedName) PartialUpdate.Reason = "(file type globally excluded)";
  else if (ConflictRenameFlag) PartialUpdate.Reason = "(Lodestate conflict causes renaming)";
  else if (!HasBase) PartialUpdate.Reason = "(no database)";
  else if (IsAlternateStreamCopy) PartialUpdate.Reason = "(alternate data stream)";
}

int64_t TFileCopyClass::PartialUpdateDecision() {
  tSyncProfileRun& Run = *Profile;
  TPartialUpdateLogic& P = PartialUpdate;
  int64_t Result = 0;
  // 2, 3. The base: the existing destination when it is large enough (the
  // shared limits are read only for a file that may be updated in place).
  bool InPlace = false;
  if (P.Active && !IsAlternateStreamCopy) {
    int64_t MinSize = 0;
    {
      WideString Unused;
      GetPartialUpdateLimits(MinSize, Unused);
    }
    const int64_t Limit = std::max(kSmallestPartialFile, MinSize);
    if (DestExists) {
      InPlace = DestSize >= Limit || ResumePartial;
      if (!InPlace) P.Reason = "(dest file too small)";
    } else {
      InPlace = LeftoverWorkingCopyIsBase(Limit);
      if (!InPlace) P.Reason = "(destination file does not exist)";
    }
  }
  // 4. Remote checksums are made only against a base.
  if (Run.UseRemoteMD5Service && !InPlace) P.Active = false;
  // 5. Slices go only to a local destination here.
  if ((P.Active || InPlace) && (DestIsRemote || SourceIsRemote) && !ZipThisFile) {
    InPlace = false;
    P.Active = false;
    P.Reason = "(FTP etc. not supported)";
  }
  // 6. Incomplete copies of the file exist.
  if (InPlace && !Run.UseRemoteMD5Service && (EntryFlags2 & 0x300) != 0) {
    InPlace = false;
    P.Reason = "(incomplete existing copies - resume might be possible)";
  }
  if (InPlace && Run.UseRemoteMD5Service) {
    // 8. The table of the right-hand file from the checksum service.
    UploadName = NormalizePathW(RelativeFolder + u"/" + FileName, u'/');
    P.ChooseSliceSize(DestSize);
    // The right-hand file is an unfinished transfer: one of an older version
    // is the base of a left-to-right update (the service describes it); the
    // current version's own is left to resuming.
    bool Ok = true;
    if ((EntryFlags2 & 0x200) != 0) {
      if (Entry != nullptr && CopyingLeftToRight && Entry->IncompleteNameDiffers())
        RightIncompleteBase = JoinPathW(DestFolder, Entry->GetStoredName(), u"/");
      else
        Ok = false;
      if (!Ok) RunLogWriteLn("Right-hand side is an older incomplete file.");
    }
    if (Ok && !DestExists) {
      // The leftover working copy is the base: it is written in place.
      PartialFileName = DestPath + Utf8ToWide(kPartialSuffix);
      IncompleteName = PartialFileName;
      WorkingCreated = true;
    } else if (Ok && !ZipThisFile) {
      Result = CreateTempCopyOfDest();
      if (Result != 0) {
        RightIncompleteBase.clear();
        return Result;
      }
    }
    if (Ok && LoadRemMD5()) {
      P.CompareByReading = !CopyingLeftToRight;
    } else {
      InPlace = false;
      P.Reason = "(remote MD5 checksums not found)";
      const bool Stop = Run.CheckCanceled(true, true) || Run.IsOutOfTimeWindow(true);
      if (Stop || Run.DontFallBackFromPartial) {
        LastError = u"Not copying " + FileName + u" " + Utf8ToWide(P.Reason);
        ErrorKind = 1;
        RunLogWriteLn(WideToUtf8(LastError));
        DropPartialWorkingCopy();
        RightIncompleteBase.clear();
        // Without the table the file is skipped; the other files are still
        // copied. Only a cancelled run or its closed time window stops here.
        return Stop ? 217 : kCopySkippedNoChecksums;
      }
      DropPartialWorkingCopy();
      // Copied whole: the older unfinished transfer is of no use any more.
      DropRightIncompleteBase();
    }
  } else if (InPlace) {
    UploadName = NormalizePathW(RelativeFolder + u"/" + FileName, u'/');
    InPlace = ChooseDatabaseBase(Result);
    if (Result != 0) return Result;
  }
  // 10. A zipped version builds on a version that must still be there.
  if (ZipThisFile && CopyingLeftToRight && InPlace && Entry != nullptr && !Entry->ExistsRight()) {
    InPlace = false;
    P.Reason = "(previous version does not exist at destination)";
  }
  // 11. Finishing.
  PartialCheckpointKind = 0;
  P.CompareSlices = InPlace;
  if (Run.PartialFileUpdating && !InPlace && (SourceSize >= kSmallestPartialFile || !P.Reason.empty())) {
    std::string Line = "Not using partial file updating for " + WideToUtf8(FileName) + " " + P.Reason;
    if (LogTimingDetails.load()) Line = FormatDateTime("tt", NowLocal()) + ": " + Line;
    RunLogWriteLn(Line);
  }
  if (InPlace) DumpMD5Table("Using this DstMD5 for " + WideToUtf8(FileName) + ".log", P.DstMD5.get());
  if ((P.Active || InPlace) && P.MD5SliceSize == 0) P.ChooseSliceSize(SourceSize);
  if (P.Active && !InPlace) {
    // A zipped file with versioned names starts a chain of its own, so its
    // versions are told apart from plain older copies.
    const bool Versioned = EncodeNameWithTime || (ZipThisFile && Run.FilenameEncoding);
    P.SeqID = Versioned && CopyingLeftToRight ? NewSequenceID() : 0;
    P.SeqNum = 0;
    P.CPKind = 6;
    P.DependsOn = -1;
    P.DependsOnPathName.clear();
    ResumePartial = false;
    if (P.SeqID > 0 && Versioned)
      RunLogDetailLine("Generated new sequence #/ID: " + std::to_string(P.SeqNum) + "/" + std::to_string(P.SeqID) +
                       " (" + WideToUtf8(FileName) + ")");
  }
  return Result;
}

bool TFileCopyClass::ChooseDatabaseBase(int64_t& Result) {
  tSyncProfileRun& Run = *Profile;
  TPartialUpdateLogic& P = PartialUpdate;
  tSyncDatabase* Db = Run.ReferenceDatabase();
  if (Db == nullptr) {
    P.Reason = "(no database)";
    return false;
  }
  const int32_t V = CopyingLeftToRight ? Db->RightVolIdx : Db->LeftVolIdx;
  TFileListDatabase::TScopedLock Guard(*Db, "FC2");
  WideString Key = UploadName;
  const int32_t ID = Db->FindRecord(Key, false);
  if (ID < 1 || !Db->ReadEntryByID(ID, DatabaseRecord)) {
    P.Reason = "(database rec not found)";
    return false;
  }
  if (DatabaseRecord.FileID < 1) {
    P.Reason = "(FileID is 0)";
    return false;
  }
  if (V < 1 || (DatabaseRecord.Vol(V).Flags & dbfHasMD5) == 0) {
    P.Reason = "(no MD5 data in database)";
    P.DependsOnPathName.clear();
    P.DependsOn = -1;
    return false;
  }
  const bool NameDiffers = Entry != nullptr && Entry->GetFileName(false) != Entry->GetStoredName();
  if (!(CopyingLeftToRight && NameDiffers) && !Run.AlternateSizeAndTimeMatch(DatabaseRecord, DestTime, V, DestSize)) {
    P.Reason = "(dest file does not match database)";
    RunLogWriteLn("DstSize: " + std::to_string(DestSize) + ", last mod: " + FileTimeToText(DestTime, true, false));
    RunLogWriteLn("DB: Size: " + std::to_string(DatabaseRecord.Vol(V).FileSize) +
                  ", last mod: " + FileTimeToText(DatabaseRecord.Vol(V).FileTime, true, false));
    return false;
  }
  // 5. The checkpoint kind.
  P.CPKind = 0;
  if (Run.CPStrategy != tCPStrategies::cpNone) {
    int32_t Kind = 0;
    P.LastCheckpointDate = Db->GetLastMD5DateWithKind(DatabaseRecord.FileID, V, Kind);
    P.LastCheckpointKind = Kind;
    P.DecideCheckpointKind();
  } else {
    P.DesiredKind = 0;
  }
  if (ResumePartial) {
    P.CPKind = PartialCheckpointKind;
    P.DesiredKind = -1;
  }
  // 6. The stored table to build against.
  int32_t Code = 0, SeqID = 0, SeqNum = 0, Flags = 0, Kind = 0;
  bool Found = false;
  const WideString StoredName = Entry != nullptr ? Entry->GetStoredName() : FileName;
  for (;;) {
    Found = false;
    WideString Name;
    P.DstMD5 = Db->GetBinaryData(DatabaseRecord.FileID, rtMD5, Code, SeqID, SeqNum, V, P.DesiredKind,
                                 P.MaxDistanceDays, Flags, Kind, &Name);
    if (!P.DstMD5) P.DstMD5 = std::make_unique<TDBByteArray>("DummyDstMD5");
    P.DependsOnPathName = Name;
    if (P.DstMD5->GetLength() == 0) break;
    RunLogDetailLine("PUD.Dep:" + WideToUtf8(Name) + ", RightOrig:" + WideToUtf8(StoredName));
    const WideString Short = ExtractFileNameW(Name);
    TElWideStrings* Details = Entry != nullptr ? Entry->GetFileDetails() : nullptr;
    Found = Name.empty() || WideUpperCase(Short) == WideUpperCase(StoredName) ||
            (Details != nullptr && Details->IndexOf(Short) >= 0);
    if (Found) break;
    if (++P.DesiredKind > 6) break;
  }
  if (ResumePartial && Kind != -1) ResumePartial = false;
  if (Kind == -1 && (Flags & 1) == 0) P.DstMD5->SetLength(0);
  RunLogDetailLine("Got Binary Data, ID=" + std::to_string(SeqID) + ", #" + std::to_string(SeqNum) +
                   ", path:" + WideToUtf8(P.DependsOnPathName));
  const auto Refuse = [&](const std::string& Why) {
    P.Reason = Why;
    P.DependsOnPathName.clear();
    P.DependsOn = -1;
    P.DstMD5->SetLength(0);
    P.MD5SliceSize = 0;
    return false;
  };
  if (P.DstMD5->GetLength() == 0) return Refuse("(no suitable MD5 data found)");
  if (!Found) return Refuse("(destination file does not seem to exist: " + WideToUtf8(P.DependsOnPathName) + ")");
  if (Entry != nullptr && P.DependsOnPathName.find(u".i") != WideString::npos &&
      !Run.CheckIncrementalChain(*Entry, ExtractFileNameW(P.DependsOnPathName), RelativeFolder,
                                 Entry->GetFileDetails()))
    return Refuse("(partial incremental chain appears to be incomplete)");
  P.DependsOnPathName = ExtractFileNameW(P.DependsOnPathName);
  P.DependsOn = SeqNum;
  P.SeqID = static_cast<uint32_t>(SeqID);
  P.SeqNum = SeqID == 0 ? 0 : static_cast<uint32_t>(Db->GetMaxSequenceNumber(DatabaseRecord.FileID, V, SeqID) + 1);
  RunLogDetailLine("This Sequence #/ID: " + std::to_string(P.SeqNum) + "/" + std::to_string(P.SeqID) + " (" +
                   WideToUtf8(FileName) + ")");
  // 11. The slice size of the stored table.
  P.MD5SliceSize = SliceSizeFromCode(Code);
  if (P.MD5SliceSize == 0) return Refuse("(incorrect MD5 slice size)");
  // 12. The base here is the destination itself: a table that does not fit
  // its size is refused, never read past its end.
  const int64_t Expected = 16 * CalcMD5SliceCount(DestSize, P.MD5SliceSize);
  if (P.DstMD5->GetLength() != Expected) {
    RunLogWriteLn("Found DstMD5 len=" + std::to_string(P.DstMD5->GetLength()) +
                  ", expected=" + std::to_string(Expected) + ", SliceSize=" + std::to_string(P.MD5SliceSize) +
                  ", for DstSize=" + std::to_string(DestSize));
    return Refuse("(incorrect MD5 size)");
  }
  P.KeepDstMD5 = true;
  // 13. The working copy, made while the database is locked. A zipped file
  // stores its changed slices in a new archive: its base is never copied.
  if (ZipThisFile) return true;
  Result = CreateTempCopyOfDest();
  if (Result != 0) {
    Refuse("(temporary copy of the destination failed)");
    return false;
  }
  return true;
}

bool TFileCopyClass::LeftoverWorkingCopyIsBase(int64_t Limit) {
  tSyncProfileRun& Run = *Profile;
  // Only a right-to-left copy against the checksum service digests its base
  // by reading it: the service describes the source, never the base.
  if (DestIsRemote || !Run.UseRemoteMD5Service || Run.PartialFastMode || CopyingLeftToRight) return false;
  const int64_t Size = GetFileSizeW(DestPath + Utf8ToWide(kPartialSuffix));
  if (Size < Limit || !RequestFileChecksums(NormalizePathW(RelativeFolder + u"/" + FileName, u'/'))) return false;
  DestSize = Size;
  return true;
}

int64_t TFileCopyClass::CreateTempCopyOfDest() {
  // A copy of an earlier job still running (never expected) ends first.
  (void)FinishBaseCopy(true);
  tSyncProfileRun& Run = *Profile;
  WorkingFromSource = false;
  const WideString Working = DestPath + Utf8ToWide(kPartialSuffix);
  // A right-to-left copy against the service digests its base by reading
  // it, so the working copy an interrupted copy left serves again when it
  // is as large as the source or the destination and not older than the
  // destination. Any other leftover goes.
  if (!CopyingLeftToRight && !DestIsRemote && Run.UseRemoteMD5Service && !Run.PartialFastMode) {
    int64_t Time = 0;
    const int64_t Size = GetFileSizeW(Working, &Time);
    tMacintoshFile Probe;
    Probe.FileName = Working;
    if (Size >= 0 && (Size >= SourceSize || Size >= DestSize) && CompareFileTimes(Time, DestTime, true) >= 0 &&
        Probe.OpenForWrite()) {
      (void)Probe.Close();
      if (LogTimingDetails.load())
        RunLogWriteLn(FormatDateTime("c", NowLocal()) + " Using preexisting temp copy of destination file");
      DestSize = Size;
      PartialFileName = Working;
      IncompleteName = Working;
      WorkingCreated = true;
      PartialCloned = false;
      WorkingFromSource = false;
      return 0;
    }
  }
  // On the main thread the run shows what takes the time.
  TransferKind.store(acCreatingTempFile, std::memory_order_relaxed);
  if (IsMainThread()) {
    Run.NotifyOperation(u"Creating temp copy for " + Utf8ToWide(DisplayPathUTF8(DestPath)));
    Run.NotifyPreparationStep(Run.StepCount + 1, Run.StepCount, 0, u"Creating temp copy", false, false, false);
  }
  // A leftover of a killed copy goes; one that a running copy holds stays.
  if (const int32_t Code = RemoveUnlockedWorkingFile(Working); Code != 0) {
    RunLogWriteLn("Working copy in use: " + DisplayPathUTF8(Working));
    ErrorKind = 1;
    return Code;
  }
  auto Base = std::make_unique<tMacintoshFile>();
  Base->FileName = RightIncompleteBase.empty() ? DestPath : RightIncompleteBase;
  if (!Base->OpenForRead(false)) {
    ErrorKind = 2;
    return Base->LastError != 0 ? Base->LastError : 2;
  }
  auto Copy = std::make_unique<tMacintoshFile>();
  Copy->FileName = Working;
  if (!Copy->CreateWorkingFile(0600)) {
    (void)Base->Close();
    ErrorKind = 2;
    return Copy->LastError != 0 ? Copy->LastError : 5;
  }
  PartialFileName = Working;
  IncompleteName = Working;
  WorkingCreated = true;
  PartialCloned = Copy->CloneFrom(*Base);
  // Without a clone every byte of the working copy is written anyway: a
  // left-to-right update then fills it from the source in one pass, its
  // digests made from the very data written (PartialLocalCopy). Only a
  // copy that digests its base by reading it needs the base's data.
  WorkingFromSource = !PartialCloned && CopyingLeftToRight;
  if (PartialCloned || WorkingFromSource) {
    (void)Base->Close();
    (void)Copy->Close();
    return 0;
  }
  // The data are copied in the kernel where it can, on a thread of their
  // own, while the checksum service is waited for.
  BaseCopyCode = 0;
  BaseCopyStop = false;
  BaseCopyThread = std::thread([this, Base = std::move(Base), Copy = std::move(Copy)] {
    const int64_t Size = Base->GetSize();
    bool Unsupported = false;
    int64_t Done = 0;
    int64_t Code = Size < 0 ? (Base->LastError != 0 ? Base->LastError : 30) : 0;
    std::unique_ptr<uint8_t[]> Buffer;
    while (Done < Size && Code == 0) {
      if (BaseCopyStop.load(std::memory_order_relaxed)) {
        Code = 217;
        break;
      }
      const int32_t Count = static_cast<int32_t>(std::min<int64_t>(Size - Done, 8 << 20));
      int32_t Moved = Unsupported ? -1 : Copy->CopyRangeFrom(*Base, Done, Count, Unsupported);
      if (Moved <= 0) {
        if (!Buffer) Buffer = std::make_unique<uint8_t[]>(8 << 20);
        Moved = Base->Seek(Done) ? Base->Read(Buffer.get(), Count) : -1;
        if (Moved <= 0 || !Copy->Seek(Done) || Copy->Write(Buffer.get(), Moved) != Moved) {
          Code = Copy->LastError != 0 ? Copy->LastError : Base->LastError != 0 ? Base->LastError : 29;
          break;
        }
      }
      Done += Moved;
    }
    (void)Base->Close();
    (void)Copy->Close();
    BaseCopyCode.store(Code, std::memory_order_release);
  });
  return 0;
}

int64_t TFileCopyClass::FinishBaseCopy(bool Stop) {
  if (!BaseCopyThread.joinable()) return 0;
  if (Stop) BaseCopyStop = true;
  BaseCopyThread.join();
  const int64_t Code = BaseCopyCode.load(std::memory_order_acquire);
  if (Code != 0 && !PartialFileName.empty()) {
    if (Code != 217)
      RunLogWriteLn("Creating the working copy failed: " + DisplayPathUTF8(PartialFileName) + " (" +
                    ErrorCodeTextOf(Code) + ")");
    (void)DeleteFileW(PartialFileName);
  }
  return Code;
}

void TFileCopyClass::DropRightIncompleteBase() {
  if (RightIncompleteBase.empty()) return;
  if (DeleteFileW(RightIncompleteBase))
    RunLogWriteLn("Incomplete file deleted from destination: " + DisplayPathUTF8(RightIncompleteBase));
  RightIncompleteBase.clear();
}

void TFileCopyClass::DropPartialWorkingCopy() {
  (void)FinishBaseCopy(true);
  if (!PartialFileName.empty()) (void)DeleteFileW(PartialFileName);
  if (IncompleteName == PartialFileName) IncompleteName.clear();
  PartialFileName.clear();
  WorkingCreated = false;
  PartialCloned = false;
  WorkingFromSource = false;
}

void TFileCopyClass::PartialLocalCopy(int64_t& Result) {
  tSyncProfileRun& Run = *Profile;
  TPartialUpdateLogic& P = PartialUpdate;
  IncompleteName = PartialFileName;
  WorkingCreated = true;
  WorkingIsIncomplete = false;
  WroteToTempName = true;
  bool Opened = false;
  do {
    Opened = SourceFile->OpenForRead(ExclusiveAccess);
  } while (!HandleRetry(SourceFile.get(), Opened, SourceFile->LastError, ExclusiveAccess ? 1 : 0, "Opening error"));
  if (!Opened) {
    Result = SourceFile->LastError != 0 ? SourceFile->LastError : 2;
    RunLogWriteLn("\r\nFile path    : " + DisplayPathUTF8(SourcePath) + "\r\nOpening error: " + std::to_string(Result) +
                  " = " + ErrorCodeTextOf(Result));
    ErrorKind = 1;
    HandleIncompleteFile();
    return;
  }
  TransferTotal = SourceFile->GetSize();
  if (TransferTotal < 0) {
    Result = SourceFile->LastError != 0 ? SourceFile->LastError : 30;
    ErrorKind = 1;
    (void)SourceFile->Close();
    HandleIncompleteFile();
    return;
  }
  SourceSize = TransferTotal;
  RecordedSourceSize = TransferTotal;
  {
    std::unique_ptr<tMacintoshFile> Existing;
    Result = HandleDestFile(Existing, false, false);
  }
  if (Result != 0 || SkipBecauseExists) {
    (void)SourceFile->Close();
    HandleIncompleteFile();
    return;
  }
  const int64_t Total = TransferTotal.load();
  int64_t Chunk = 0;
  P.PrepareForFile(Chunk, DestSize, Total);
  SetupBuffers();
  const int64_t Slice = P.MD5SliceSize;
  // Blocks of 8 MiB: the kernel copies or reads a block in large requests
  // while the digests of the blocks before it are made.
  const int64_t Wanted = std::max<int64_t>(BufferSize, 8 << 20);
  const int64_t Block = std::max<int64_t>(Slice, (Wanted / Slice) * Slice);
  // Comparing by reading keeps a block of the base beside the source's.
  std::unique_ptr<uint8_t[]> Buffer, Base;
  if (P.CompareByReading) {
    Buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(Block));
    Base = std::make_unique<uint8_t[]>(static_cast<size_t>(Block));
  }
  const int64_t BaseSize = DestSize;
  RaiseBytesDoneMark(0);
  int64_t Position = 0;
  int64_t Written = 0;
  // The blocks in flight; their digest threads are waited for before the
  // working copy or the buffers are given up.
  std::array<TPipelineSlot, 4> Pipeline;
  const auto Fail = [&](int64_t Code) {
    // The working copy is left alone only once no thread uses it.
    for (TPipelineSlot& S : Pipeline) (void)S.Batch.Wait();
    (void)FinishBaseCopy(true);
    if (Result == 0) Result = Code;
    (void)SourceFile->Close();
    HandleIncompleteFile();
  };
  const auto Cancelled = [&] {
    if (!Run.CheckCanceled(true, true)) return false;
    RunLogWriteLn("User abort during file " + DisplayPathUTF8(DestPath));
    Result = 217;
    Fail(217);
    return true;
  };
  // Writes Bytes at At into the working copy; false (the result set, the
  // copy given up) when that failed for good.
  const auto WriteAt = [&](const uint8_t* Data, int64_t At, int64_t Bytes) {
    for (;;) {
      if (DestFile->Seek(At) && DestFile->Write(Data, static_cast<int32_t>(Bytes)) == Bytes) return true;
      bool NewAttempt = false;
      BytesWritten = 0;
      if (!HandleWriteError(Result, NewAttempt) || NewAttempt) {
        Fail(29);
        return false;
      }
    }
  };
  // Counts one changed slice that the working copy now holds.
  const auto SliceDone = [&](int64_t At, int64_t Bytes) {
    if (AfterSourceReadSeam) AfterSourceReadSeam(*this, At + Bytes);
    P.SliceTransferred(At, Bytes);
    Written += Bytes;
  };
  if (const int64_t Code = FinishBaseCopy(); Code != 0) {
    ErrorKind = 2;
    Fail(Code);
    return;
  }
  // The working copy is complete (and no longer held by the copying thread).
  DestFile->FileName = IncompleteName;
  if (!DestFile->OpenForWrite()) {
    Result = DestFile->LastError != 0 ? DestFile->LastError : 5;
    ErrorKind = 2;
    Fail(Result);
    return;
  }
  if (P.CompareByReading) {
    // The base's slices (in the working copy) are digested against the
    // source's loaded table, and only a block with a changed slice is read
    // from the source.
    std::vector<char> SliceToWrite;
    while (Position < Total) {
      if (Cancelled()) return;
      const int32_t Count = static_cast<int32_t>(std::min(Block, Total - Position));
      SliceToWrite.assign(static_cast<size_t>((Count + Slice - 1) / Slice), 1);
      const int64_t InBase = std::clamp<int64_t>(BaseSize - Position, 0, Count);
      if (InBase > 0 && ReadWithRetries(*DestFile, Base.get(), static_cast<int32_t>(InBase), Position, false, false,
                                        1) != InBase) {
        HandleReadError(Result);
        Fail(30);
        return;
      }
      bool SourceNeeded = false;
      for (int64_t Off = 0; Off < Count; Off += Slice) {
        const int64_t Bytes = std::min<int64_t>(Slice, Count - Off);
        const bool Whole = Off + Bytes <= InBase;
        P.CalcMD5(Whole ? Base.get() + Off : Buffer.get(), Whole, Position + Off, Bytes, BaseSize);
        SliceToWrite[static_cast<size_t>(Off / Slice)] = P.WriteThisSlice ? 1 : 0;
        SourceNeeded = SourceNeeded || P.WriteThisSlice;
      }
      if (SourceNeeded &&
          ReadWithRetries(*SourceFile, Buffer.get(), Count, Position, false, false, ExclusiveAccess ? 1 : 0) != Count) {
        HandleReadError(Result);
        Fail(30);
        return;
      }
      for (int64_t Off = 0; Off < Count; Off += Slice) {
        const int64_t Bytes = std::min<int64_t>(Slice, Count - Off);
        if (SliceToWrite[static_cast<size_t>(Off / Slice)] == 0) {
          P.SliceSkipped(Bytes);
          continue;
        }
        if (!WriteAt(Buffer.get() + Off, Position + Off, Bytes)) return;
        SliceDone(Position + Off, Bytes);
      }
      Position += Count;
      RaiseBytesDoneMark(Position);
      ReportBlock(Position, Total);
    }
  } else {
    // Blocks go through a short pipeline: the copier reads (or copies inside
    // the kernel) the next blocks while the digest threads make the digests
    // of the earlier ones; a block's slices are then judged in order against
    // the base's table and only the changed ones written. The digests are
    // made of the bytes written: of the buffer, or read back from the working
    // copy where the kernel copied the block.
    if (!DigestPool) DigestPool = std::make_unique<TSliceDigestPool>();
    const int64_t SlicesPerBlock = (Block + Slice - 1) / Slice;
    bool RangeCopyUnsupported = false;
    // The source is read from start to end. Where its blocks are read (no
    // kernel copy into the working copy), the digest threads read the
    // pieces of a block side by side into its buffer and digest them there,
    // so that the disk gets several requests at once and the copier copies
    // no bytes itself; after a failed read the copier reads instead, with
    // its retries and error handling, for the rest of the file.
    const int SourceFd = SourceFile->Handle > 0 ? SourceFile->Handle : -1;
    if (SourceFd >= 0) AdviseSequentialRead(SourceFd);
    bool PoolReads = SourceFd >= 0 && !SourceFile->ReadCache && SourceFile->AccessMode == kAccessDataFork;
    // Reads the block of S on the copier; false (the copy given up) when
    // that failed for good.
    const auto ReadBlock = [&](TPipelineSlot& S) {
      if (ReadWithRetries(*SourceFile, S.Buffer.get(), S.Count, S.At, false, false, ExclusiveAccess ? 1 : 0) ==
          S.Count)
        return true;
      HandleReadError(Result);
      Fail(30);
      return false;
    };
    // Starts the block at Position in S; false when it failed for good.
    const auto StartBlock = [&](TPipelineSlot& S) {
      S.At = Position;
      S.Count = static_cast<int32_t>(std::min(Block, Total - Position));
      S.Written = false;
      S.PoolRead = false;
      S.Outcome = -1;
      S.Digests.resize(static_cast<size_t>(SlicesPerBlock) * 16);
      if (WorkingFromSource && !RangeCopyUnsupported) {
        int64_t Moved = 0;
        bool Unsupported = false;
        while (Moved < S.Count && DestFile->Seek(S.At + Moved)) {
          const int32_t N = DestFile->CopyRangeFrom(*SourceFile, S.At + Moved,
                                                    static_cast<int32_t>(S.Count - Moved), Unsupported);
          if (N <= 0) break;
          Moved += N;
        }
        if (Moved == S.Count) {
          S.Written = true;
          // Written to disk meanwhile, so that the final sync is short.
          StartWriteback(DestFile->Handle, S.At, S.Count);
          DigestPool->SubmitFromFile(S.Batch, DestFile->Handle, S.At, S.Count, Slice, S.Digests.data());
          return true;
        }
        // Not supported here, or a source that ended early or could not be
        // read: the usual reading tells what happened.
        RangeCopyUnsupported = true;
      }
      if (!S.Buffer) S.Buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(Block));
      if (PoolReads && !WorkingFromSource) {
        S.PoolRead = true;
        DigestPool->SubmitReadInto(S.Batch, SourceFd, S.At, S.Count, Slice, S.Buffer.get(), S.Digests.data());
        return true;
      }
      if (!ReadBlock(S)) return false;
      // A working copy filled from the source takes the whole block.
      if (WorkingFromSource) {
        if (!WriteAt(S.Buffer.get(), S.At, S.Count)) return false;
        S.Written = true;
        StartWriteback(DestFile->Handle, S.At, S.Count);
      }
      DigestPool->Submit(S.Batch, S.Buffer.get(), S.Count, Slice, S.Digests.data());
      return true;
    };
    // Waits for the digests of S; a block the digest threads could not read
    // is read again by the copier once no thread reads the source any more
    // (a retry may open it anew), and digested from its bytes. False when
    // that failed for good.
    const auto WaitForDigests = [&](TPipelineSlot& S) {
      bool Ok = S.Outcome >= 0 ? S.Outcome == 1 : S.Batch.Wait();
      S.Outcome = -1;
      if (Ok || !S.PoolRead) return Ok;
      for (TPipelineSlot& Other : Pipeline)
        if (&Other != &S && Other.PoolRead && Other.Outcome < 0) Other.Outcome = Other.Batch.Wait() ? 1 : 0;
      PoolReads = false;
      S.PoolRead = false;
      if (!ReadBlock(S)) return false;
      DigestPool->Submit(S.Batch, S.Buffer.get(), S.Count, Slice, S.Digests.data());
      return S.Batch.Wait();
    };
    // Judges the slices of the block in S once digested and writes the
    // changed ones, each run of adjacent changed slices in one write (whole
    // pages: nothing of the base is read back); false when that failed for
    // good.
    const auto FinishBlock = [&](TPipelineSlot& S) {
      if (!WaitForDigests(S)) {
        if (Result != 0) return false;  // the copier's read failed and said so
        RunLogWriteLn("Error calculating MD5 checksum at position " + std::to_string(S.At) + ": MD5 failed");
        ErrorKind = 1;
        Fail(30);
        return false;
      }
      int32_t Skipped = 0;
      int64_t SkippedBytes = 0;
      int64_t RunFrom = 0, RunTo = 0;  // changed slices not yet written
      const auto WriteRun = [&] {
        if (RunTo == RunFrom) return true;
        if (!S.Written && !WriteAt(S.Buffer.get() + RunFrom, S.At + RunFrom, RunTo - RunFrom)) return false;
        for (int64_t Off = RunFrom; Off < RunTo; Off += Slice)
          SliceDone(S.At + Off, std::min<int64_t>(Slice, RunTo - Off));
        RunFrom = RunTo;
        return true;
      };
      for (int64_t Off = 0; Off < S.Count; Off += Slice) {
        const int64_t Bytes = std::min<int64_t>(Slice, S.Count - Off);
        P.UseSliceDigest(S.Digests.data() + (Off / Slice) * 16, S.At + Off, Bytes, DestSize);
        if (P.WriteThisSlice) {
          if (RunTo != Off) RunFrom = Off;
          RunTo = Off + Bytes;
          continue;
        }
        if (!WriteRun()) return false;
        ++Skipped;
        SkippedBytes += Bytes;
      }
      if (!WriteRun()) return false;
      P.SlicesSkipped(Skipped, SkippedBytes);
      RaiseBytesDoneMark(S.At + S.Count);
      ReportBlock(S.At + S.Count, Total);
      return true;
    };
    size_t Started = 0, Finished = 0;
    while (Finished < Started || Position < Total) {
      if (Position < Total && Started - Finished < Pipeline.size()) {
        if (Cancelled()) return;
        TPipelineSlot& S = Pipeline[Started % Pipeline.size()];
        if (!StartBlock(S)) return;
        Position += S.Count;
        ++Started;
        continue;
      }
      if (!FinishBlock(Pipeline[Finished % Pipeline.size()])) return;
      ++Finished;
    }
  }
  // The new file may be shorter than the old one.
  if (DestFile->GetSize() != Total && (!DestFile->Seek(Total) || !DestFile->Truncate())) {
    Result = DestFile->LastError != 0 ? DestFile->LastError : 29;
    (void)SourceFile->Close();
    HandleIncompleteFile();
    return;
  }
  BytesRead = BytesWritten = Total;
  PartialBytes = Written;
  RunLogWriteLn("Partial update of " + DisplayPathUTF8(DestPath) + ": " + std::to_string(P.TransferredSlices) + " of " +
                std::to_string(P.TransferredSlices + P.SkippedSlices) + " slices written (" + std::to_string(Written) +
                " of " + std::to_string(Total) + " bytes, slices of " + std::to_string(Slice) + " bytes" +
                (PartialCloned ? ", base cloned" : "") + ")");
  // The file being replaced stays open until the working copy has taken its
  // name: the rename then only drops the name, and the old file's blocks
  // (a whole large file, with online discard a slow job) are freed by a
  // digest thread while the run goes on. Without the handle the rename
  // frees them itself.
  PosixFd Replaced;
  if (DestExists) (void)OpenItem(WideToUTF8(DecomposeWide(DestPath)), false, Replaced);
  if (!SetDstTimesAttrsSecurity(true)) {
    Result = LastResult.load();
    if (Result == 0) Result = 101;
    RunLogWriteLn(" SetDstTimesAttrsSecurity failed.");
    HandleIncompleteFile();
    (void)SourceFile->Close();
    return;
  }
  (void)SourceFile->Close();
  Result = 0;
  FinalDestName = DestPath;
  // The digests of the new file serve the database without a second read;
  // the run then also holds the replaced file until the table is stored, so
  // that freeing it does not delay that commit.
  if (CopyingLeftToRight && !Run.UseRemoteMD5Service) Run.KeepCopiedTable(Entry, P, &Replaced);
  if (Replaced.IsOpen()) {
    if (!DigestPool) DigestPool = std::make_unique<TSliceDigestPool>();
    DigestPool->CloseLater(Replaced.Release());
  }
}

bool TFileCopyClass::AppendPrepare(int64_t& ErrorCode) {
  if (!AppendInUse) return true;
  const int64_t Size = DestFile->GetSize();
  RaiseBytesDoneMark(Size > 0 ? (Size / kAppendUnit) * kAppendUnit : 0);
  const int64_t AppendAt = BytesDoneMark.load();
  const auto Off = [&] {
    RaiseBytesDoneMark(0);
    AppendInUse = false;
    return true;
  };
  if (AppendAt <= kAppendCompare) return Off();
  const int64_t CompareAt = AppendAt - kAppendCompare;
  std::unique_ptr<uint8_t[]> A = std::make_unique<uint8_t[]>(kAppendCompare);
  std::unique_ptr<uint8_t[]> B = std::make_unique<uint8_t[]>(kAppendCompare);
  if (ReadWithRetries(*SourceFile, A.get(), kAppendCompare, CompareAt, false, false, ExclusiveAccess ? 1 : 0) !=
      kAppendCompare)
    return Off();
  if (ReadWithRetries(*DestFile, B.get(), kAppendCompare, CompareAt, false, false, 1) != kAppendCompare) return Off();
  if (std::memcmp(A.get(), B.get(), kAppendCompare) != 0) return Off();
  BytesRead = BytesWritten = AppendPosition = AppendAt;
  RunLogWriteLn("Appending from " + SizeToText(AppendAt, " ") + ": " + DisplayPathUTF8(DestPath));
  bool Ok = DestFile->Seek(AppendAt);
  if (!Ok) ErrorCode = DestFile->LastError;
  if (Ok) {
    Ok = SourceFile->Seek(AppendAt);
    if (!Ok) ErrorCode = SourceFile->LastError;
  }
  if (Ok) {
    PendingRead = ReadWithRetries(*SourceFile, TransferBuffer.get(), static_cast<int32_t>(ChunkSize), AppendAt, false,
                                  false, ExclusiveAccess ? 1 : 0);
    ReadingDestination = false;
    if (PendingRead <= 0) {
      Ok = false;
      ErrorCode = SourceFile->LastError;
    }
  }
  if (Ok) return true;
  (void)SourceFile->Close();
  (void)DestFile->Close();
  if (RunLogOpen())
    (void)RunLog().WriteLn("Appending error: " + DisplayPathUTF8(DestPath) +
                           LastErrorTextPrefixed("\r\n  -  Last message: ", ErrorCode));
  return false;
}

bool TFileCopyClass::FindResumePoint(tNxFile& Src, tNxFile& Dst, int32_t BlockSize, uint8_t* Buffer,
                                     int64_t& Position) {
  tSyncProfileRun& Run = *Profile;
  const int64_t DstSize = Dst.GetSize();
  if (DstSize < 0 || BlockSize <= 0) return false;
  const bool BySlices = PartialUpdate.CompareSlices && !ZipThisFile;
  // The start of the previous slice the partial update wrote.
  const auto Previous = [&](int64_t Pos) { return PartialUpdate.PreviousWrittenSliceBefore(Pos); };
  int64_t Start = (std::min(Position, DstSize) / BlockSize) * BlockSize;
  const auto SeekBoth = [&](int64_t At) {
    Position = At;
    return Dst.Seek(At) && Src.Seek(At);
  };
  if (Start <= BlockSize) return SeekBoth(Start);
  std::unique_ptr<uint8_t[]> Compare = std::make_unique<uint8_t[]>(static_cast<size_t>(BlockSize));
  // True when the slices at At are equal; Aborted on a failed seek or read
  // or a cancelled run.
  const auto CompareSlice = [&](int64_t At, bool& Aborted) {
    Aborted = true;
    if (!Dst.Seek(At) || !Src.Seek(At) || Run.CheckCanceled(true, true)) return false;
    if (Src.Read(Buffer, BlockSize) != BlockSize) return false;
    ReadingDestination = false;
    if (Dst.Read(Compare.get(), BlockSize) != BlockSize) return false;
    Aborted = false;
    return std::memcmp(Buffer, Compare.get(), static_cast<size_t>(BlockSize)) == 0;
  };
  while (Start > 0) {
    bool Aborted = false;
    bool Found = CompareSlice(Start - BlockSize, Aborted);
    if (Aborted) return false;
    if (Found && (BySlices || BlockSize < kAppendCompare)) {
      int64_t Cur = Start - BlockSize;
      int32_t Count = 0;
      const int32_t Limit = static_cast<int32_t>(kAppendCompare / BlockSize);
      while (Count < Limit && Cur >= BlockSize) {
        Cur = BySlices ? Previous(Cur) : Cur - BlockSize;
        Found = CompareSlice(Cur, Aborted);
        if (Aborted) return false;
        if (!Found) {
          Start = Cur + BlockSize;
          break;
        }
        ++Count;
      }
    }
    if (Found) return SeekBoth(Start);
    if (BySlices) {
      Start = Previous(Start - BlockSize);
      if (Start > 0) Start += BlockSize;
    } else {
      Start -= BlockSize;
    }
  }
  return SeekBoth(0);
}
