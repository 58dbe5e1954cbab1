// The partial-update bookkeeping: slice sizes, checkpoint kinds, slice
// digests (OpenSSL EVP MD5), the counters of written and skipped slices,
// version-name suffixes and the MD5 tables kept in the file-list database.
// The removal of old incremental versions is in
// SyncPartialUpdateLogic_versions.cpp.
#include "engine/copy/SyncPartialUpdateLogic.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "engine/copy/SliceDigestPool.h"
#include "engine/copy/SyncFileCopy.h"
#include "engine/database/SyncDatabase.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/DatabaseCommon.h"
#include "filesystem/MacintoshFile.h"
#include "filesystem/NxFileCopy.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_winapi.h"
#include "filesystem/SyncFileStuff_direntries.h"
#include "platform/CopyRange.h"
#include "platform/MainThread.h"

// One fetched MD5 and one context per thread: a slice is small, and a fetch
// or a context per digest would cost more than the digest.
bool SliceMD5(const void* Data, size_t Count, uint8_t* Out) {
  // The fetch runs once, on first use, and its result is kept: if it fails, Md5 stays null and
  // every later call returns false. The context is per thread because it holds the running state
  // of a digest.
  static EVP_MD* const Md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> Ctx(EVP_MD_CTX_new(),
                                                                                 &EVP_MD_CTX_free);
  unsigned int Len = 0;
  // The steps run in order and stop at the first failure, so Out may be used only when the result
  // is true. It must have room for 16 bytes.
  return Md5 != nullptr && Ctx != nullptr && EVP_DigestInit_ex2(Ctx.get(), Md5, nullptr) == 1 &&
         EVP_DigestUpdate(Ctx.get(), Data, Count) == 1 && EVP_DigestFinal_ex(Ctx.get(), Out, &Len) == 1 && Len == 16;
}

namespace {

// The first day of the month (or with Quarter of the quarter) that holds Day.
TDateTime StartOfMonth(TDateTime Day, bool Quarter) {
  uint16_t Y = 0, M = 0, D = 0;
  DecodeDate(Day, Y, M, D);
  // Integer division groups the months by three: for August (8 - 1) / 3 is 2, and 2 * 3 + 1 gives
  // July.
  if (Quarter) M = static_cast<uint16_t>(((M - 1) / 3) * 3 + 1);
  return EncodeDate(Y, M, 1);
}

}  // namespace

// A diagnostic aid that writes only when both log switches are on and the table has content. A
// failed dump is logged and swallowed, so that it cannot stop the copy it describes.
void DumpMD5Table(const std::string& Name, TDBByteArray* Table) {
  if (!LogMD5.load() || !LogSyntheticDetails.load() || Table == nullptr || Table->GetLength() == 0) return;
  try {
    (void)DumpByteArrayToTempFile(Name, *Table);
  } catch (const std::exception& E) {
    RunLogWriteLn("Could not write the MD5 table " + Name + ": " + E.what());
  }
}

// Below 1 GiB the result is a flat 2700 seconds; above, one second is added for each further
// 14838515 bytes. A 2 GiB file gives 2700 + 1073741824 / 14838515 = 2700 + 72 = 2772. A value too
// large for the return type throws instead of wrapping.
int32_t GetTimeoutForFileSize(int64_t Size) {
  if (Size < 1073741824LL) return 2700;
  const int64_t Seconds = 2700 + (Size - 1073741824LL) / 14838515LL;
  if (Seconds > INT32_MAX) throw ERangeError("Range check error");
  return static_cast<int32_t>(Seconds);
}

// The low byte of the code is the power of two, and higher bits are ignored: 11 gives 2048, and so
// does 0x10B. Zero stands for the old fixed size. A result of 0 means the code names no usable
// size, as with 8 (256 bytes, below the minimum of 512) or 31.
int64_t SliceSizeFromCode(int32_t Code) {
  const int32_t Low = Code & 0xFF;
  if (Low == 0) return kOldFixedSliceSize;
  if (Low > 30) return 0;
  const int64_t Size = int64_t{1} << Low;
  return Size < 512 ? 0 : Size;
}

// The reverse of SliceSizeFromCode: 2048 becomes 11. The logarithm is cut to a whole number, so
// only powers of two and the old fixed size come back unchanged; ChooseSliceSize yields nothing
// but powers of two.
uint16_t SliceSizeCode(int64_t SliceSize) {
  if (SliceSize == kOldFixedSliceSize || SliceSize <= 0) return 0;
  return static_cast<uint16_t>(std::trunc(std::log2(static_cast<double>(SliceSize))));
}

// The generator is seeded once, on the first call, and then shared by all threads. Drawing a
// number changes its state, hence the lock around each draw. The upper bound keeps the result
// within the positive range of a signed 32-bit integer.
uint32_t NewSequenceID() {
  static std::mutex Mutex;
  static std::mt19937 Generator = [] {
    uint32_t Seed[8] = {};
    size_t Got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop adds
    // up partial results and tries again after EINTR.
    while (Got < sizeof Seed) {
      const ssize_t N = ::getrandom(reinterpret_cast<char*>(Seed) + Got, sizeof Seed - Got, 0);
      if (N > 0) Got += static_cast<size_t>(N);
      else if (errno != EINTR) break;
    }
    std::seed_seq Seq(std::begin(Seed), std::end(Seed));
    return std::mt19937(Seq);
  }();
  std::lock_guard<std::mutex> Guard(Mutex);
  return std::uniform_int_distribution<uint32_t>(0, 2147483646U)(Generator);
}

// Grades a new version by the period that has ended since the last checkpoint. CPKind 0 means no
// new checkpoint is due, 1 to 5 rise with the age of the last one, and 6 means there was none.
// DesiredKind and MaxDistanceDays describe the earlier checkpoint to build on. It depends on its
// arguments alone, so a given Now always yields the same decision.
TCheckpointDecision DecideCheckpointKindAt(TDateTime Now, TDateTime LastDate, int32_t LastKind, int32_t Strategy,
                                           int32_t Interval, bool BuildAllAgainstCheckpoints) {
  TCheckpointDecision R;
  const double Today = std::trunc(Now);
  // Weeks start on day numbers of the form 7n + 1. For day 45000, floor(45006 / 7) is 6429, and
  // 6429 * 7 - 6 gives 44997; day 44997 itself also yields 44997.
  const double WeekStart = std::floor((Today + 6) / 7) * 7 - 6;
  const double MonthStart = StartOfMonth(Now, false);
  const double QuarterStart = StartOfMonth(Now, true);
  uint16_t Y = 0, M = 0, D = 0;
  DecodeDate(Now, Y, M, D);
  const double YearStart = EncodeDate(Y, 1, 1);
  // Ref is the start of the current interval. A checkpoint dated on or after it already covers
  // this interval; an interval value not listed below counts as a year.
  double Ref = YearStart;
  switch (static_cast<tDWMQY>(Interval)) {
    case tDWMQY::cDay: Ref = Today; break;
    case tDWMQY::cWeek: Ref = WeekStart; break;
    case tDWMQY::cMonth: Ref = MonthStart; break;
    case tDWMQY::cQuarter: Ref = QuarterStart; break;
    default: Ref = YearStart; break;
  }
  // The interval already has its checkpoint, so this version is an ordinary one. The 36500 days,
  // about a century, amount to no limit on the distance.
  if (LastDate != 0 && LastDate >= Ref) {
    R.CPKind = 0;
    R.MaxDistanceDays = 36500;
    R.DesiredKind = BuildAllAgainstCheckpoints ? LastKind : 0;
    return R;
  }
  // The tests go from the latest period start outwards and the first match wins, so their order
  // matters. With a monthly interval, a last checkpoint from the previous month of the same
  // quarter normally gives 3. A week can begin before the month does, though, and a checkpoint
  // from that same week gives 1.
  if (LastDate == 0) R.CPKind = 6;
  else if (LastDate >= WeekStart) R.CPKind = 1;
  else if (LastDate >= MonthStart) R.CPKind = 2;
  else if (LastDate >= QuarterStart) R.CPKind = 3;
  else if (LastDate >= YearStart) R.CPKind = 4;
  else R.CPKind = 5;
  // With no earlier checkpoint there is nothing to build on, so the strategy is not consulted.
  if (R.CPKind == 6) {
    R.DesiredKind = 0;
    R.MaxDistanceDays = 36500;
    return R;
  }
  // CPKind is 1 to 5 here, so CPKind + 1 asks for a base one grade higher and stays within 2 to 6.
  // The strategies that do this differ in how old the base may be: kind 2 under the default
  // strategy looks for kind 3 within 31 days.
  switch (static_cast<tCPStrategies>(Strategy)) {
    case tCPStrategies::cpRelativeToInitial: R.DesiredKind = 6; R.MaxDistanceDays = 36500; break;
    case tCPStrategies::cpRelativeToPrevHigherOneMaxQuarter: R.DesiredKind = R.CPKind + 1; R.MaxDistanceDays = 92; break;
    case tCPStrategies::cpRelativeToPrevHigherOneMaxWeek: R.DesiredKind = R.CPKind + 1; R.MaxDistanceDays = 7; break;
    case tCPStrategies::cpRelativeToPreceding: R.DesiredKind = 1; R.MaxDistanceDays = 36500; break;
    default: R.DesiredKind = R.CPKind + 1; R.MaxDistanceDays = 31; break;
  }
  return R;
}

// Keeps the two pointers without owning them, so profile and copier must outlive their use here,
// up to Finalize. The slice size and the flags other than Disabled are left alone; Init resets
// those for a direction.
void TPartialUpdateLogic::Setup(tSyncProfileRun* AProfile, TFileCopyClass* ACopier) {
  Profile = AProfile;
  Copier = ACopier;
  if (!SrcMD5) SrcMD5 = std::make_unique<TDBByteArray>("SrcMD5");
  if (!DstMD5) DstMD5 = std::make_unique<TDBByteArray>("DstMD5");
  LeftTable = RightTable = nullptr;
  SliceCount = MD5TableSize = 0;
  FileSize = 0;
  LastEntry = nullptr;
  SeqID = SeqNum = 0;
  Disabled = false;
  ChecksumWaitCount = 0;
}

// Resets the state for one copy direction but keeps the profile and copier from Setup. Active is
// false afterwards, so PrepareForFile only clears its counters until Active and a slice size have
// been set.
void TPartialUpdateLogic::Init(bool AToRight) {
  Disabled = Active = ForceRecalc = CompareSlices = CompareByReading = NoDstTable = false;
  KeepSrcMD5 = KeepDstMD5 = RemoteMD5Source = false;
  if (!SrcMD5) SrcMD5 = std::make_unique<TDBByteArray>("SrcMD5");
  if (!DstMD5) DstMD5 = std::make_unique<TDBByteArray>("DstMD5");
  SrcMD5->SetLength(0);
  DstMD5->SetLength(0);
  // The left and right tables are second names for the source and destination tables, not copies.
  // Copying to the right makes the left side the source. They own nothing and go stale when the
  // tables are freed, which is why Done clears them.
  LeftTable = AToRight ? SrcMD5.get() : DstMD5.get();
  RightTable = AToRight ? DstMD5.get() : SrcMD5.get();
  FileSize = 0;
  SliceCount = 0;
  MD5SliceSize = 0;
  SeqID = SeqNum = 0;
  TransferredSlices = SkippedSlices = 0;
  LastEntry = nullptr;
  ToRight = AToRight;
  ChangedSlices.reset();
  // Kind 6 with DependsOn -1 describes a version that builds on no other; BuildVersionSuffix
  // leaves out the .o part for it.
  CPKind = 6;
  DependsOn = -1;
  DependsOnPathName.clear();
  Reason.clear();
}

// Each slice costs 16 bytes of table, so the size doubles until the table fits the limit. A 1 GiB
// file at 2048 bytes has 524288 slices and needs an 8 MiB table; each doubling halves that. Larger
// slices mean that a small change rewrites more data.
void TPartialUpdateLogic::ChooseSliceSize(int64_t AFileSize) {
  MD5SliceSize = 2048;
  while (16 * CalcMD5SliceCount(AFileSize, MD5SliceSize) > kMaxMD5TableSize) MD5SliceSize *= 2;
}

// Needs a profile from Setup, since the interval and strategy come from it, and the last
// checkpoint's date and kind must be filled in beforehand.
void TPartialUpdateLogic::DecideCheckpointKind() {
  const TCheckpointDecision D =
      DecideCheckpointKindAt(NowLocal(), LastCheckpointDate, LastCheckpointKind,
                             static_cast<int32_t>(Profile->CPStrategy), static_cast<int32_t>(Profile->NewCPInterval),
                             Profile->BuildAllIncrementalsAgainstCheckpoints);
  CPKind = D.CPKind;
  DesiredKind = D.DesiredKind;
  MaxDistanceDays = D.MaxDistanceDays;
}

void TPartialUpdateLogic::ResetChangedSlices() {
  if (MD5SliceSize == 0) throw SoftException("MD5SliceSize=0");
  if (Disabled) return;
  ChangedSlices = std::make_unique<TDBBooleanArray>();
  ChangedSlices->SetCount(MD5TableSize);
}

// Sizes the tables and counters for one file. ChunkSize is replaced by the slice size so that each
// read delivers exactly one slice, as SliceDigest demands; when inactive, the caller's chunk size
// stands.
void TPartialUpdateLogic::PrepareForFile(int64_t& ChunkSize, int64_t DstSize, int64_t SrcSize) {
  if (Disabled) return;
  LastEntry = nullptr;
  if (!Active) {
    FileSize = 0;
    SliceCount = MD5TableSize = 0;
    ChangedSlices.reset();
    CurrentSlice = 0;
    return;
  }
  if (MD5SliceSize == 0) throw SoftException("MD5SliceSize=0");
  ChunkSize = MD5SliceSize;
  // With RemoteMD5Source the slices are counted over the destination's size, so that size has to
  // be known; a negative one is refused.
  if (RemoteMD5Source) {
    if (DstSize < 0) throw SoftException("RemoteMD5Source but DstSize<0");
    FileSize = DstSize;
  } else {
    FileSize = SrcSize;
  }
  const int64_t Count = CalcMD5SliceCount(FileSize, MD5SliceSize);
  // Checked before narrowing, because the table size in bytes is held in 32 bits: at most
  // 134217727 slices fit.
  if (Count * 16 > INT32_MAX) throw ERangeError("Range check error");
  SliceCount = static_cast<int32_t>(Count);
  MD5TableSize = SliceCount * 16;
  // A kept source table is usable only if it has one digest for each slice of this file. Any other
  // length drops it, and the digests are made anew while reading.
  if (KeepSrcMD5 && SrcMD5->GetLength() != MD5TableSize) KeepSrcMD5 = false;
  if (!KeepSrcMD5) SrcMD5->SetLength(MD5TableSize);
  // The tables are used slice by slice: held in memory, they never spill.
  (void)HoldWholeInMemory(*SrcMD5);
  // The kept destination table describes the existing destination, so its length is checked
  // against DstSize, not FileSize. With 2048-byte slices, a 10000-byte destination needs 5
  // digests, or 80 bytes. If the new file has 20000 bytes, the table then grows to 160 bytes and
  // keeps those first 80.
  if (KeepDstMD5 && DstMD5->GetLength() != 16 * CalcMD5SliceCount(std::max<int64_t>(DstSize, 0), MD5SliceSize))
    KeepDstMD5 = false;
  if (KeepDstMD5) {
    if (DstMD5->GetLength() != MD5TableSize) DstMD5->SetLengthRetaining(MD5TableSize);
  } else {
    DstMD5->SetLength(MD5TableSize);
  }
  (void)HoldWholeInMemory(*DstMD5);
  ResetChangedSlices();
  CurrentSlice = 0;
}

// Call after PrepareForFile, which may still clear KeepDstMD5 when the stored table has the wrong
// length.
void TPartialUpdateLogic::CheckDestinationTable() {
  if (Disabled) return;
  if (MD5SliceSize == 0) throw SoftException("MD5SliceSize=0");
  NoDstTable = !KeepDstMD5;
}

bool TPartialUpdateLogic::MD5Equal(const uint8_t* A, const uint8_t* B) { return std::memcmp(A, B, 16) == 0; }

void TPartialUpdateLogic::CalcMD5(const void* Buffer, bool IsDst, int64_t Offset, int64_t Count, int64_t Limit) {
  SliceDigest(Buffer, nullptr, IsDst, Offset, Count, Limit);
}

// For digests already computed elsewhere. No data is needed, and the digest goes to the source
// table through the same checks and comparison as CalcMD5.
void TPartialUpdateLogic::UseSliceDigest(const uint8_t* Digest, int64_t Offset, int64_t Count, int64_t Limit) {
  SliceDigest(nullptr, Digest, false, Offset, Count, Limit);
}

// Records the digest of one slice and, when slices are compared, leaves the verdict in
// WriteThisSlice. That starts as true, so each early return means the slice is written: doubt
// costs a write, never a missed change. Limit is the end of the range that can be compared.
void TPartialUpdateLogic::SliceDigest(const void* Buffer, const uint8_t* Given, bool IsDst, int64_t Offset,
                                      int64_t Count, int64_t Limit) {
  WriteThisSlice = true;
  if (Disabled || MD5SliceSize == 0) return;
  // Once a slice reaches past Limit in this mode, partial updating is switched off for the slices
  // that follow too, not just for this one.
  if (Active && RemoteMD5Source && Offset + Count > Limit) Active = false;
  if (!Active) return;
  // Each slice must be full, except one that ends exactly at the end of the file. Other lengths
  // would shift the digests against the table's slice boundaries.
  if (Count != MD5SliceSize && Offset + Count != FileSize) throw SoftException("Read<>MD5SliceSize");
  const int32_t Slice = static_cast<int32_t>(Offset / MD5SliceSize);
  // The offset decides which entry is used. CurrentSlice is only the expected number, and after a
  // jump it is realigned so that the digest lands in its own entry.
  if (Slice != CurrentSlice) {
    RunLogWriteLn("Incorrect MD5 Slice Number Corrected: " + std::to_string(CurrentSlice) + " -> " +
                  std::to_string(Slice));
    CurrentSlice = Slice;
  }
  // From here CurrentSlice counts from one, hence the - 1 below. With 2048-byte slices, offset
  // 4096 is slice index 2, and its digest takes bytes 32 to 47 of the table.
  ++CurrentSlice;
  const int64_t At = static_cast<int64_t>(CurrentSlice - 1) * 16;
  // A kept source table already holds this digest, so hashing is skipped and only the comparison
  // below remains.
  if (!KeepSrcMD5 || IsDst) {
    TDBByteArray& Table = IsDst ? *DstMD5 : *SrcMD5;
    // A table that does not reach this slice is refused, never written past.
    if (At + 16 > Table.GetLength()) return;
    uint8_t Digest[16];
    if (Given != nullptr) {
      std::memcpy(Digest, Given, 16);
    } else if (!SliceMD5(Buffer, static_cast<size_t>(Count), Digest)) {
      RunLogWriteLn("Error calculating MD5 checksum at slice num " + std::to_string(CurrentSlice) + ", position " +
                    std::to_string(Offset) + ", number of bytes:" + std::to_string(Count) + ": MD5 failed");
      return;
    }
    std::memcpy(Table.AccessData(At, 16), Digest, 16);
  }
  if (CompareSlices) {
    // A slice that runs past Limit, or that either table does not cover, has no counterpart to
    // compare with and is written.
    if (Offset + Count > Limit || At + 16 > SrcMD5->GetLength() || At + 16 > DstMD5->GetLength()) {
      WriteThisSlice = true;
    } else {
      uint8_t A[16];
      std::memcpy(A, SrcMD5->AccessData(At, 16), 16);
      WriteThisSlice = !MD5Equal(A, DstMD5->AccessData(At, 16));
    }
  }
  // Only the first four slices are dumped, which keeps a large file from producing a dump for each
  // slice.
  if (WriteThisSlice && CurrentSlice < 5) DumpMD5Table("WriteThisSlice, DstMD5 is now.log", DstMD5.get());
}

void TPartialUpdateLogic::SliceTransferred(int64_t Offset, int64_t Bytes) {
  ++TransferredSlices;
  if (MD5SliceSize == 0) throw SoftException("MD5SliceSize=0");
  if (Disabled) return;
  const int64_t Index = Offset / MD5SliceSize;
  // These marks let PreviousWrittenSliceBefore find the slices that were really written.
  if (ChangedSlices && Index < ChangedSlices->GetCount()) ChangedSlices->SetItem(Index, true);
  if (Profile && Profile->Results) {
    // The results object is locked while the total and its per-direction share are raised, so that
    // the two stay in step for anyone reading under the same lock.
    std::lock_guard<tSyncResults> Guard(*Profile->Results);
    Profile->Results->PartialTransferred += Bytes;
    (ToRight ? Profile->Results->PartialTransferredToRight : Profile->Results->PartialTransferredToLeft) += Bytes;
  }
}

void TPartialUpdateLogic::SliceSkipped(int64_t Bytes) { SlicesSkipped(1, Bytes); }

// Bytes is the total for the whole run of slices and is added once: three skipped slices of 2048
// bytes are reported as 3 and 6144.
void TPartialUpdateLogic::SlicesSkipped(int32_t Count, int64_t Bytes) {
  if (MD5SliceSize == 0) throw SoftException("MD5SliceSize=0");
  if (Disabled || Count == 0) return;
  SkippedSlices += Count;
  if (Profile && Profile->Results) {
    std::lock_guard<tSyncResults> Guard(*Profile->Results);
    Profile->Results->PartialSaved += Bytes;
    (ToRight ? Profile->Results->PartialSavedToRight : Profile->Results->PartialSavedToLeft) += Bytes;
  }
}

// Reads the start of the stream again to bring the source digests up to UpToBefore, which must lie
// on a slice boundary. Buffer must hold one slice. On success the stream stands at UpToBefore,
// ready for the next slice. False covers a failed seek, a short read and a cancelled run alike.
bool TPartialUpdateLogic::ChecksumUpTo(tNxFile& Stream, uint8_t* Buffer, int64_t UpToBefore) {
  if (MD5SliceSize == 0) throw SoftException("MD5SliceSize=0");
  if (UpToBefore % MD5SliceSize != 0) throw SoftException("UpToBefore mod MD5SliceSize<>0");
  if (!Stream.Seek(0)) return false;
  CurrentSlice = 0;
  int64_t Done = 0;
  const int64_t Total = UpToBefore / MD5SliceSize;
  for (int64_t I = 1; I <= Total; ++I) {
    if (Stream.Read(Buffer, static_cast<int32_t>(MD5SliceSize)) != MD5SliceSize) return false;
    CalcMD5(Buffer, false, Done, MD5SliceSize, UpToBefore);
    Done += MD5SliceSize;
    // Progress and cancellation are handled once per hundred slices, to keep their cost away from
    // each small read.
    if (I % 100 == 0) {
      if (Copier) {
        Copier->TransferKind.store(acChecksumming, std::memory_order_relaxed);
        Copier->RaiseBytesDoneMark(Done);
      }
      if (Profile && Profile->CheckCanceled(true, true)) return false;
    }
  }
  return true;
}

// Steps back one slice at a time to the nearest one marked as written. With 2048-byte slices,
// position 10240 and only slice 2 marked, it tries 8192 and 6144 and returns 4096. The start of
// the file is returned whether marked or not.
int64_t TPartialUpdateLogic::PreviousWrittenSliceBefore(int64_t Position) {
  if (MD5SliceSize == 0) throw SoftException("MD5SliceSize=0");
  if (Disabled) return Position;
  int64_t P = Position;
  for (;;) {
    P = std::max<int64_t>(0, P - MD5SliceSize);
    if (P <= 0) return 0;
    const int64_t Index = P / MD5SliceSize;
    // A slice without a mark on record counts as written, so the search stops there instead of
    // passing over it.
    if (!ChangedSlices || Index >= ChangedSlices->GetCount() || ChangedSlices->GetItem(Index)) return P;
  }
}

// SeqID 77, SeqNum 3, DependsOn 2 and kind 1 give .i77.n3.o2.k1; without a dependency the .o2 part
// is missing. An inactive update gives an empty suffix.
void TPartialUpdateLogic::BuildVersionSuffix(WideString& Suffix, int32_t Kind) const {
  Suffix.clear();
  if (!Active) return;
  std::string S = ".i" + std::to_string(SeqID) + ".n" + std::to_string(SeqNum);
  if (DependsOn != -1) S += ".o" + std::to_string(DependsOn);
  S += ".k" + std::to_string(Kind);
  Suffix = Utf8ToWide(S);
}

// Fills SrcMD5 from the file on disk. FileSize, SliceCount, the slice size and the table length
// must be set beforehand. Changed tells the caller that the file no longer has the expected size
// or time, as opposed to a read that failed or was cancelled.
bool TPartialUpdateLogic::CreateChecksums(const WideString& Path, int64_t Size, int64_t Time, bool& Changed) {
  Changed = false;
  const auto Unchanged = [&](const char* Why) {
    int64_t T = 0;
    const int64_t S = GetFileSizeW(Path, &T);
    if (S == Size && (Profile == nullptr || Profile->FileTimesMatch(T, Time, 0))) return true;
    RunLogDetailLine(std::string(Why) + DisplayPathUTF8(Path) + " due to date: " + std::to_string(T) +
                     ", size: " + std::to_string(S));
    Changed = true;
    return false;
  };
  if (!Unchanged("Not calculating/adding MD5 for ")) return false;
  tMacintoshFile F;
  F.FileName = Path;
  if (!F.OpenForRead(false)) return false;
  int64_t LastCheck = GetTickCount64();
  const bool Main = MainThread().IsMainThread();
  // Progress now and then; false when the run was cancelled.
  const auto GoOn = [&](int64_t Position) {
    const int64_t Now = GetTickCount64();
    // The main thread checks four times a second, other threads once. A clock value below the last
    // one also triggers a check, so progress cannot stall.
    if (Now - LastCheck <= (Main ? 250 : 1000) && Now >= LastCheck) return true;
    LastCheck = Now;
    if (Copier) {
      Copier->TransferKind.store(acChecksumming, std::memory_order_relaxed);
      Copier->RaiseBytesDoneMark(Position);
    }
    return !(Profile && Profile->CheckCanceled(true, false));
  };
  const auto GiveUp = [&](bool Cancelled) {
    (void)F.Close();
    // After a cancel the table is only partly filled. Emptying it keeps it from being taken for a
    // complete one, since UpdateStoredMD5sOnce recalculates when the table is empty.
    if (Cancelled) SrcMD5->SetLength(0);
    return false;
  };
  // A large file is read in blocks of whole slices by the digest threads,
  // several blocks at once, each block's pieces side by side.
  const int64_t Block = std::max<int64_t>(MD5SliceSize, (int64_t(8) << 20) / MD5SliceSize * MD5SliceSize);
  // A block is 8 MiB cut down to whole slices, or a single slice if that is larger. The pool is
  // used only if the file fills all four slots, which with 2048-byte slices means from 32 MiB;
  // smaller files take the plain loop below.
  if (F.Handle > 0 && FileSize >= 4 * Block) {
    AdviseSequentialRead(F.Handle);
    TSliceDigestPool Pool;
    struct TSlot {
      std::vector<uint8_t> Digests;
      int64_t At = 0, Count = 0;
      TSliceDigestPool::TBatch Batch;  // last: waited for before the digests go
    };
    std::array<TSlot, 4> Slots;
    size_t Started = 0, Finished = 0;
    int64_t Position = 0;
    // The slots form a ring: Started - Finished is the number of blocks in flight, at most four.
    // Free slots are filled first, then the oldest block is waited for, so results arrive in file
    // order and the progress mark only moves forward.
    while (Finished < Started || Position < FileSize) {
      if (Position < FileSize && Started - Finished < Slots.size()) {
        TSlot& S = Slots[Started++ % Slots.size()];
        S.At = Position;
        S.Count = std::min(Block, FileSize - Position);
        // Rounded up, so that a short last slice gets a digest too: a final block of 5000 bytes
        // needs (5000 + 2047) / 2048 = 3 digests, or 48 bytes.
        S.Digests.resize(static_cast<size_t>((S.Count + MD5SliceSize - 1) / MD5SliceSize * 16));
        Pool.SubmitFromFile(S.Batch, F.Handle, S.At, S.Count, MD5SliceSize, S.Digests.data());
        Position += S.Count;
        continue;
      }
      TSlot& S = Slots[Finished++ % Slots.size()];
      bool Ok = S.Batch.Wait(), Cancelled = false;
      if (Ok) {
        // The block's offset gives its place in the table: the block at 8388608 with 2048-byte
        // slices starts at byte 65536. The digests are copied out before the slot can be used
        // again.
        std::memcpy(SrcMD5->AccessData(S.At / MD5SliceSize * 16, static_cast<int64_t>(S.Digests.size())),
                    S.Digests.data(), S.Digests.size());
        Cancelled = !GoOn(S.At + S.Count);
      }
      if (!Ok || Cancelled) {
        // No thread may still read the file when it is closed.
        for (TSlot& Other : Slots) (void)Other.Batch.Wait();
        return GiveUp(Cancelled);
      }
    }
  } else {
    std::unique_ptr<uint8_t[]> Buffer(new uint8_t[static_cast<size_t>(MD5SliceSize)]);
    int64_t Position = 0;
    for (int32_t I = 1; I <= SliceCount; ++I) {
      int64_t Count = MD5SliceSize;
      // Only the last slice may be short: a 10000-byte file ends with 10000 % 2048 = 1808 bytes.
      // If the size is an exact multiple, the last slice is full.
      if (I == SliceCount && FileSize % MD5SliceSize != 0) Count = FileSize % MD5SliceSize;
      if (F.Read(Buffer.get(), static_cast<int32_t>(Count)) != Count ||
          !SliceMD5(Buffer.get(), static_cast<size_t>(Count), SrcMD5->AccessData((I - 1) * 16LL, 16)))
        return GiveUp(false);
      Position += Count;
      if (!GoOn(Position)) return GiveUp(true);
    }
  }
  (void)F.Close();
  // The size and time are checked again after reading, so that digests taken while the file was
  // being modified are not stored as a valid table.
  return Unchanged("Not adding MD5 for ");
}

void TPartialUpdateLogic::UpdateStoredMD5s(TFileListEntry& Entry, int32_t FileID, bool Force, bool RightToLeft,
                                           bool LeftToRight, const WideString& StoredPath) {
  tSyncDatabase* Db = Profile != nullptr ? Profile->RunDatabase() : nullptr;
  // Just one table is needed unless both directions are set; the batch below exists to tie two of
  // them together.
  if (!(RightToLeft && LeftToRight) || Db == nullptr || !Db->IsOpen) {
    UpdateStoredMD5sOnce(Entry, FileID, Force, LeftToRight, StoredPath);
    return;
  }
  // A two-way profile keeps the same table for the left volume, from the
  // digests already made; both tables are committed together.
  struct TBatch {
    tSyncDatabase& Db;
    bool Open = true;
    explicit TBatch(tSyncDatabase& D) : Db(D) { Db.BeginTableBatch(); }
    // Runs the closing call only if an exception left the batch open. An exception escaping during
    // that unwinding would end the program, so it is swallowed here.
    ~TBatch() {
      if (!Open) return;
      try {
        Db.EndTableBatch();
      } catch (...) {
        // The failure that ended the batch early is the one reported.
      }
    }
  } Batch(*Db);
  UpdateStoredMD5sOnce(Entry, FileID, Force, LeftToRight, StoredPath);
  UpdateStoredMD5sOnce(Entry, FileID, Force, false, StoredPath);
  // Cleared before the call, so that the destructor does not end the batch a second time and a
  // failure here reaches the caller.
  Batch.Open = false;
  Db->EndTableBatch();
}

void TPartialUpdateLogic::UpdateStoredMD5sOnce(TFileListEntry& Entry, int32_t FileID, bool Force, bool LeftToRight,
                                               const WideString& StoredPath) {
  tSyncDatabase* Db = Profile != nullptr ? Profile->RunDatabase() : nullptr;
  if (Db == nullptr || !Db->IsOpen) return;
  // Held until the method returns, checksum calculation included, so that the record read below
  // still matches when it is written back.
  TFileListDatabase::TScopedLock Guard(*Db, "PUL1");
  tDatabaseRec Rec;
  if (!Db->ReadEntryByID(FileID, Rec)) return;
  // VolIdx is the volume the table is stored for, the receiving side. ReadVol further down is the
  // one whose file is read, and the two can differ.
  const int32_t VolIdx = LeftToRight ? Db->RightVolIdx : Db->LeftVolIdx;
  const bool LeftLocal = !Profile->LeftIsRemote;
  const bool RightLocal = !Profile->RightIsRemote && !Profile->ZipFilesIndividually;
  // With neither side readable as a local file, no digest can be made, so tables stored earlier
  // are removed for both volumes.
  if (!LeftLocal && !RightLocal) {
    (void)Db->DeleteBinaryData(FileID, rtMD5, Db->LeftVolIdx);
    (void)Db->DeleteBinaryData(FileID, rtMD5, Db->RightVolIdx);
    (void)Db->UpdateRecord(Rec.PathName, FileID, Rec, true);
    return;
  }
  // The source side is read if it is local, otherwise the other one. Copying to the right from a
  // remote left side therefore reads the right file.
  const bool ReadRight = RightLocal && (!LeftToRight || !LeftLocal);
  const int64_t Size = ReadRight ? Entry.RightSize : Entry.LeftSize;
  const int32_t ReadVol = ReadRight ? Db->RightVolIdx : Db->LeftVolIdx;
  if (MD5SliceSize == 0) ChooseSliceSize(Size);
  // Digests left from the copy are reused if they belong to this very entry, which is judged by
  // its address. An empty table for a file with content forces a calculation.
  const bool NeedCalc = &Entry != LastEntry || (SrcMD5->GetLength() == 0 && Size > 0) || ForceRecalc;
  const WideString Name = ExtractFileNameW(StoredPath);
  if (!Force) {
    if (Entry.GetFileName(false) != Entry.GetStoredName() && Db->HasBinaryDataForName(FileID, VolIdx, Name)) return;
    const tDBFileRec& V = Rec.Vol(ReadVol);
    const int64_t SideTime = ReadRight ? Entry.RightTime : Entry.LeftTime;
    // Unless forced, the work ends here when the record already matches the file and a matching
    // table is stored, or when the file is too small to have one.
    if (V.FileSize == Size && Profile->FileTimesMatch(V.FileTime, SideTime, Entry.NameFlags)) {
      if ((NeedCalc ? Size : FileSize) < kSmallestPartialFile) return;
      int64_t T = LeftToRight ? Entry.LeftTime : Entry.RightTime;
      if (Db->LatestBinaryDataMatches(FileID, VolIdx, T, LeftToRight ? Entry.LeftSize : Entry.RightSize, 0, 0, 2, 0,
                                      Entry.NameFlags))
        return;
    }
  }
  const std::string Shown = DisplayPathUTF8(Entry.GetRelativePathName(false));
  if (NeedCalc) {
    const std::string Facts = " due to dates: " + std::to_string(Entry.LeftTime) + " / " +
                              std::to_string(Entry.RightTime) + ", sizes: " + std::to_string(Entry.LeftSize) + " / " +
                              std::to_string(Entry.RightSize);
    // The file read may be the copy rather than the source, so both sides must agree in time and
    // size before its digests can stand for either.
    if (!Profile->FileTimesMatch(Entry.LeftTime, Entry.RightTime, Entry.NameFlags) ||
        Entry.LeftSize != Entry.RightSize) {
      RunLogDetailLine("Not calculating/adding MD5 for " + Shown + Facts);
      return;
    }
    RunLogDetailLine("Calculating MD5 for " + Shown + ", Dates: " + std::to_string(Entry.LeftTime) + " / " +
                     std::to_string(Entry.RightTime) + ", sizes: " + std::to_string(Entry.LeftSize) + " / " +
                     std::to_string(Entry.RightSize));
    // CreateChecksums works from these members, so they and the table length are set before it is
    // called.
    FileSize = Size;
    LastEntry = &Entry;
    SliceCount = static_cast<int32_t>(CalcMD5SliceCount(FileSize, MD5SliceSize));
    MD5TableSize = SliceCount * 16;
    SrcMD5->SetLength(MD5TableSize);
    (void)HoldWholeInMemory(*SrcMD5);
    WideString Path;
    if (ReadRight) {
      // A flat right side has no folders, so the file is looked up directly under the base path,
      // by the name from StoredPath.
      Path = Profile->RunBasePath(true) + u"/" + (Profile->FlatRightSide ? WideString() : Entry.GetFolder() + u"/") +
             Name;
    } else {
      Path = Profile->RunBasePath(false) + u"/" + Entry.GetFolder() + u"/" + Entry.GetFileName(false);
    }
    Path = NormalizePathW(Path, u'/');
    bool Changed = false;
    const bool Made = FileSize >= kSmallestPartialFile &&
                      CreateChecksums(Path, Size, ReadRight ? Entry.RightTime : Entry.LeftTime, Changed);
    if (!Made) {
      LastEntry = nullptr;
      RunLogDetailLine("Not calculating/adding MD5 for " + Shown);
      // A file that changed meanwhile keeps its stored table. In the other cases, a file too
      // small, unreadable or cancelled, the tables and their flags are dropped for both volumes.
      if (Changed) return;
      RunLogDetailLine("Deleting MD5 for " + Shown);
      (void)Db->DeleteBinaryData(FileID, rtMD5, Db->LeftVolIdx);
      (void)Db->DeleteBinaryData(FileID, rtMD5, Db->RightVolIdx);
      Rec.Vol(Db->LeftVolIdx).Flags &= ~dbfHasMD5;
      Rec.Vol(Db->RightVolIdx).Flags &= ~dbfHasMD5;
      (void)Db->UpdateRecord(Rec.PathName, FileID, Rec, true);
      return;
    }
  }
  // With no sequence numbers set yet, the ones carried in the stored file name are taken over, so
  // that the table joins the chain of that version.
  if (SeqID == 0 && SeqNum == 0) {
    DirType Dir;
    bool TooSmall = false;
    if (Dir.InitForPath(Name, TooSmall, false, true, false) && Dir.ChainId > 0) {
      SeqID = static_cast<uint32_t>(Dir.ChainId);
      SeqNum = static_cast<uint32_t>(Dir.ChainSequence);
      DependsOn = Dir.ChainOther;
      CPKind = Dir.ChainKind;
    }
  }
  // A new chain starts at number 0. It gets an ID only if the profile encodes such data in file
  // names; otherwise the ID stays 0, which means no chain.
  if (SeqID == 0) {
    if (Profile->FilenameEncoding) {
      SeqID = NewSequenceID();
      RunLogDetailLine("Generated new sequence #/ID: " + std::to_string(SeqNum) + "/" + std::to_string(SeqID) +
                       " for " + WideToUtf8(StoredPath));
    }
    SeqNum = 0;
  }
  // Outside a chain the table must not point to another version, so the independent values that
  // Init sets are restored.
  if (SeqID == 0 && SeqNum == 0) {
    DependsOn = -1;
    CPKind = 6;
  }
  // The table is of the source side's file as it is now: its size and time
  // go with it, so that a later run trusts it only for that file.
  if (Db->AddBinaryData(Rec, rtMD5, *SrcMD5, SliceSizeCode(MD5SliceSize), SeqID, SeqNum, VolIdx, StoredPath,
                        DependsOn, CPKind, DependsOnPathName, LeftToRight ? Entry.LeftSize : Entry.RightSize,
                        LeftToRight ? Entry.LeftTime : Entry.RightTime))
    (void)Db->UpdateRecord(Rec.PathName, FileID, Rec, true);
  RunLogDetailLine("Stored MD5 table for " + Shown + " (" + std::to_string(SliceCount) + " slices of " +
                   std::to_string(MD5SliceSize) + " bytes)");
}

// Frees the tables, and with them the left and right pointers into them. Init or Setup must create
// new ones before the next file is prepared.
void TPartialUpdateLogic::Done() {
  SrcMD5.reset();
  DstMD5.reset();
  ChangedSlices.reset();
  LeftTable = RightTable = nullptr;
  DependsOnPathName.clear();
  Reason.clear();
}

// Also lets go of the borrowed profile and copier without deleting them; Setup is needed before
// further use.
void TPartialUpdateLogic::Finalize() {
  Done();
  Profile = nullptr;
  Copier = nullptr;
  WorkFileName.clear();
}
