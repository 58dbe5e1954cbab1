// The partial-update bookkeeping (timeouts, slice sizes and codes, version
// suffixes, checkpoint kinds, slice digests and their comparison) and the
// copier's two ways of continuing a destination: appending after comparing
// the 5 MiB before the append position, and the resume point found by
// comparing blocks backwards from a failed write.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <random>
#include <string>

#include "engine/copy/SyncPartialUpdateLogic.h"
#include "foundation/NxFormatSettings.h"
#include "tests/engine/copy/LocalCopyFixture.h"

namespace {

// Drives TPartialUpdateLogic and TFileCopyClass directly and checks them against tables of worked
// cases; only the last test runs a whole copy. The slice test makes the digests of a base and
// hands them to a second object, whose decision on each slice then feeds its counters. The
// ContinueDestination tests derive a destination from the source, open both on the copier and
// check the position it settles on. Content comes from fixed seeds, so a failure repeats with the
// same bytes.
std::string RandomBytes(size_t N, uint32_t Seed) {
  std::mt19937 G(Seed);
  std::string S(N, '\0');
  for (char& C : S) C = static_cast<char>(G());
  return S;
}

// Up to 1 GiB, -1 included, the timeout is a flat 2700 seconds. Above that the cases fit one more
// second per full 14838515 bytes: 10 GiB is 9663676416 bytes over, which holds 651 such steps,
// hence 3351.
TEST(PartialUpdateTables, TimeoutForFileSize) {
  const struct {
    int64_t Size;
    int32_t Seconds;
  } Cases[] = {{-1, 2700},
               {1073741823, 2700},
               {1073741824, 2700},
               {1073741824LL + 14838515, 2701},
               {1073741824LL + 14838514, 2700},
               {10737418240LL, 3351}};
  for (const auto& C : Cases) EXPECT_EQ(GetTimeoutForFileSize(C.Size), C.Seconds) << C.Size;
}

// The cases fit a slice that doubles until 8388608 slices cover the file: 17179869184 / 2048 is
// exactly that many and keeps 2048, while one byte more takes 4096.
TEST(PartialUpdateTables, SliceSizesAndTheirCodes) {
  TPartialUpdateLogic L;
  const struct {
    int64_t FileSize;
    int64_t Slice;
  } Sizes[] = {{0, 2048}, {65536, 2048}, {17179869184LL, 2048}, {17179869185LL, 4096}, {34359738369LL, 8192}};
  for (const auto& C : Sizes) {
    L.ChooseSliceSize(C.FileSize);
    EXPECT_EQ(L.MD5SliceSize, C.Slice) << C.FileSize;
  }
  // A code from 9 to 30 is the exponent of a power of two, so 11 gives 2048. Code 0 gives 200000,
  // 8 and 31 lie just outside the range and give 0, and the bit 0x100 is ignored.
  const struct {
    int32_t Code;
    int64_t Slice;
  } Codes[] = {{0, 200000}, {8, 0}, {9, 512}, {11, 2048}, {30, 1073741824}, {31, 0}, {0x100 | 11, 2048}};
  for (const auto& C : Codes) EXPECT_EQ(SliceSizeFromCode(C.Code), C.Slice) << C.Code;
  EXPECT_EQ(SliceSizeCode(200000), 0);
  EXPECT_EQ(SliceSizeCode(2048), 11);
  for (int I = 0; I < 100; ++I) EXPECT_LE(NewSequenceID(), 2147483646U);
}

TEST(PartialUpdateTables, VersionSuffixes) {
  TPartialUpdateLogic L;
  L.Init(true);
  const struct {
    bool Active;
    uint32_t SeqID, SeqNum;
    int32_t DependsOn, Kind;
    const char16_t* Suffix;
  } Cases[] = {{true, 1234, 3, 2, 0, u".i1234.n3.o2.k0"},
               {true, 1234, 0, -1, 6, u".i1234.n0.k6"},
               {true, 2147483646U, 7, 6, 1, u".i2147483646.n7.o6.k1"},
               {false, 1234, 3, 2, 0, u""}};
  for (const auto& C : Cases) {
    L.Active = C.Active;
    L.SeqID = C.SeqID;
    L.SeqNum = C.SeqNum;
    L.DependsOn = C.DependsOn;
    // Starts with text to show that the suffix replaces what was there; the inactive case must
    // clear it. A DependsOn of -1 leaves out the .o part.
    WideString S = u"old";
    L.BuildVersionSuffix(S, C.Kind);
    EXPECT_EQ(S, WideString(C.Suffix));
  }
}

// A checkpoint from today gives kind 0 and none at all gives 6. Otherwise the smallest calendar
// period shared with Now decides: week 1, month 2, quarter 3, year 4, none 5. The distance limit
// follows the strategy for kinds 1 to 5, but is 36500 for 0 and 6 even under the quarter strategy.
TEST(PartialUpdateTables, CheckpointKinds) {
  // TDateTime counts days, so this is noon and Now - 0.1 is 09:36 on the same day.
  const TDateTime Now = EncodeDate(2026, 5, 14) + 0.5;  // a Thursday in May
  const int32_t Quarter = static_cast<int32_t>(tCPStrategies::cpRelativeToPrevHigherOneMaxQuarter);
  const int32_t Week = static_cast<int32_t>(tCPStrategies::cpRelativeToPrevHigherOneMaxWeek);
  const int32_t Initial = static_cast<int32_t>(tCPStrategies::cpRelativeToInitial);
  const int32_t Day = static_cast<int32_t>(tDWMQY::cDay);
  const struct {
    const char* What;
    TDateTime Last;
    int32_t LastKind, Strategy, Interval;
    bool BuildAll;
    int32_t Kind, Desired, Days;
  } Cases[] = {
      {"no checkpoint", 0, 0, Quarter, Day, false, 6, 0, 36500},
      {"made today under cDay", Now - 0.1, 1, Quarter, Day, false, 0, 0, 36500},
      {"made today, built against checkpoints", Now - 0.1, 2, Quarter, Day, true, 0, 2, 36500},
      {"yesterday, same week", Now - 1, 1, Quarter, Day, false, 1, 2, 92},
      {"earlier this month: weekly", EncodeDate(2026, 5, 2), 1, Quarter, Day, false, 2, 3, 92},
      {"earlier this quarter: monthly", EncodeDate(2026, 4, 20), 1, Week, Day, false, 3, 4, 7},
      {"earlier this year: quarterly", EncodeDate(2026, 2, 1), 1, Initial, Day, false, 4, 6, 36500},
      {"last year: yearly", EncodeDate(2025, 12, 1), 1, Quarter, Day, false, 5, 6, 92},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    const TCheckpointDecision D = DecideCheckpointKindAt(Now, C.Last, C.LastKind, C.Strategy, C.Interval, C.BuildAll);
    EXPECT_EQ(D.CPKind, C.Kind);
    EXPECT_EQ(D.DesiredKind, C.Desired);
    EXPECT_EQ(D.MaxDistanceDays, C.Days);
  }
}

// Slices of 2048 bytes over a file of three and a half slices: the digests,
// which slices must be written against a base, and the refusals.
TEST(PartialUpdateSlices, DigestsDecideWhichSlicesAreWritten) {
  const int64_t Slice = 2048, Size = 3 * Slice + 1024;
  const std::string Old = RandomBytes(Size, 1);
  std::string New = Old;
  New[Slice + 5] ^= 1;  // slice 1 changes
  TPartialUpdateLogic Base;
  Base.Init(true);
  Base.Active = true;
  Base.MD5SliceSize = Slice;
  int64_t Chunk = 0;
  Base.PrepareForFile(Chunk, Size, Size);
  EXPECT_EQ(Chunk, Slice);
  for (int64_t At = 0; At < Size; At += Slice)
    Base.CalcMD5(Old.data() + At, false, At, std::min(Slice, Size - At), Size);

  TPartialUpdateLogic L;
  L.Init(true);
  L.Active = L.CompareSlices = L.KeepDstMD5 = true;
  L.MD5SliceSize = Slice;
  // The digests of the base go in before PrepareForFile. The comparisons below still find them, so
  // with KeepDstMD5 set that call has to leave the table alone; otherwise unchanged slices would
  // be written too.
  Base.SrcMD5->CopyTo(*L.DstMD5);
  L.PrepareForFile(Chunk, Size, Size);
  std::vector<bool> Written;
  for (int64_t At = 0; At < Size; At += Slice) {
    L.CalcMD5(New.data() + At, false, At, std::min(Slice, Size - At), Size);
    Written.push_back(L.WriteThisSlice);
    // CalcMD5 must come first, as it sets WriteThisSlice for the slice at hand. The slice is then
    // reported one way or the other, because the counters and PreviousWrittenSliceBefore rest on
    // these reports.
    if (L.WriteThisSlice) L.SliceTransferred(At, std::min(Slice, Size - At));
    else L.SliceSkipped(std::min(Slice, Size - At));
  }
  EXPECT_EQ(Written, (std::vector<bool>{false, true, false, false}));
  EXPECT_EQ(L.TransferredSlices, 1);
  EXPECT_EQ(L.SkippedSlices, 3);
  // The previous written slice: slice 1 from anywhere above it, else 0.
  EXPECT_EQ(L.PreviousWrittenSliceBefore(3 * Slice), Slice);
  EXPECT_EQ(L.PreviousWrittenSliceBefore(Slice), 0);
  EXPECT_EQ(Base.PreviousWrittenSliceBefore(3 * Slice), 0);

  // A short slice other than the last is refused.
  L.PrepareForFile(Chunk, Size, Size);
  EXPECT_THROW(L.CalcMD5(New.data(), false, 0, 100, Size), SoftException);
  // A base table shorter than the file: the slices beyond it are written,
  // the table is never read or written past its end.
  TPartialUpdateLogic Short;
  Short.Init(true);
  Short.Active = Short.CompareSlices = true;
  Short.MD5SliceSize = Slice;
  Short.PrepareForFile(Chunk, Slice, Size);
  // Room for one MD5 digest of 16 bytes, so for slice 0 alone. Slice 2 would need bytes 32 to 47
  // of the table and therefore counts as changed.
  Short.DstMD5->SetLength(16);
  std::memcpy(Short.DstMD5->AccessData(0, 16), Base.SrcMD5->AccessData(0, 16), 16);
  Short.CalcMD5(New.data(), false, 0, Slice, Slice);
  EXPECT_FALSE(Short.WriteThisSlice);
  Short.CalcMD5(New.data() + 2 * Slice, false, 2 * Slice, Slice, Slice);
  EXPECT_TRUE(Short.WriteThisSlice);
  // Without a slice size the bookkeeping refuses to work.
  TPartialUpdateLogic None;
  None.Init(true);
  None.Active = true;
  EXPECT_THROW(None.PrepareForFile(Chunk, Size, Size), SoftException);
  EXPECT_THROW(None.SliceSkipped(1), SoftException);
}

// Puts an open source and destination on the fixture's copier, ready for AppendPrepare or
// FindResumePoint. Open returns void because the ASSERT macros need that.
class ContinueDestination : public LocalCopy {
 protected:
  // Opens Src for reading and Dst for writing on the copier.
  void Open(const std::string& Src, const std::string& Dst) {
    TFileCopyClass& C = Copier();
    C.SourceFile = std::make_unique<tMacintoshFile>();
    C.SourceFile->FileName = Utf8ToWide(Src);
    ASSERT_TRUE(C.SourceFile->OpenForRead(false));
    C.DestFile = std::make_unique<tMacintoshFile>();
    C.DestFile->FileName = Utf8ToWide(Dst);
    ASSERT_TRUE(C.DestFile->OpenForWrite());
    C.DestPath = Utf8ToWide(Dst);
    C.SetupBuffers();
    C.RaiseBytesDoneMark(0);
    C.PendingRead = 0;
  }
};

// The destination is cut to a whole MiB and must then exceed 5 MiB, so 6000000 bytes, cut to
// 5242880, start over at 0. For 7340032 the compared stretch begins at 2097152: a difference at
// 3000000 is found, one at 1000000 is not.
TEST_F(ContinueDestination, AppendingComparesTheFiveMiBBeforeTheAppendPosition) {
  const std::string Source = RandomBytes(9u << 20, 3);
  const std::string Src = Dir.Sub("src"), Dst = Dir.Sub("dst");
  testsupport::WriteFile(Src, Source);
  const struct {
    const char* What;
    int64_t DestSize;
    int64_t DifferAt;  // -1: the destination is the source's beginning
    bool Appends;
    int64_t Position;
  } Cases[] = {
      {"exactly 5 MiB", 5242880, -1, false, 0},
      {"6,000,000 bytes: cut to 5 MiB", 6000000, -1, false, 0},
      {"7 MiB equal", 7340032, -1, true, 7340032},
      {"7.5 MiB equal: cut to 7 MiB", 7340032 + 524288, -1, true, 7340032},
      {"a difference inside the compared stretch", 7340032, 3000000, false, 0},
      {"a difference before the stretch is not seen", 7340032, 1000000, true, 7340032},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    std::string D = Source.substr(0, static_cast<size_t>(C.DestSize));
    if (C.DifferAt >= 0) D[static_cast<size_t>(C.DifferAt)] ^= 1;
    testsupport::WriteFile(Dst, D);
    Open(Src, Dst);
    TFileCopyClass& Cp = Copier();
    Cp.AppendInUse = true;
    int64_t Code = 12345;
    ASSERT_TRUE(Cp.AppendPrepare(Code));
    EXPECT_EQ(Code, 12345);
    EXPECT_EQ(Cp.AppendInUse, C.Appends);
    EXPECT_EQ(Cp.BytesDoneMark.load(), C.Position);
    if (C.Appends) {
      EXPECT_EQ(Cp.AppendPosition, C.Position);
      EXPECT_EQ(Cp.DestFile->GetPosition(), C.Position);
      // The chunk at the append position is already in TransferBuffer and counted in PendingRead,
      // so it has to be written before anything more is read.
      ASSERT_EQ(Cp.PendingRead, Cp.ChunkSize);
      EXPECT_EQ(std::memcmp(Cp.TransferBuffer.get(), Source.data() + C.Position, static_cast<size_t>(Cp.PendingRead)),
                0);
    }
    (void)Cp.SourceFile->Close();
    (void)Cp.DestFile->Close();
  }
}

// The search starts at the block holding the failure: 10000000 / 65536 is 152 whole, and 152 *
// 65536 is 9961472. Equal blocks do not end it at once: 151 and 150 match, yet the mismatch in 149
// is still found and the start of that block becomes the resume point.
TEST_F(ContinueDestination, TheResumePointIsFoundByComparingBlocksBackwards) {
  constexpr int32_t Block = 65536;
  const std::string Source = RandomBytes(10500000, 4);
  const std::string Src = Dir.Sub("src"), Dst = Dir.Sub("dst");
  testsupport::WriteFile(Src, Source);
  const struct {
    const char* What;
    int64_t Failure;
    int64_t DifferAt;  // -1: equal
    int64_t Resume;
  } Cases[] = {
      {"equal everywhere", 10000000, -1, 9961472},
      {"a mismatch three blocks back", 10000000, 149 * 65536 + 17, 149 * 65536},
      {"a mismatch in the first block", 200000, 5, 0},
      {"a failure in the first blocks", 100000, -1, 65536},
      {"a failure in the first block", 1000, -1, 0},
  };
  std::unique_ptr<uint8_t[]> Buffer = std::make_unique<uint8_t[]>(Block);
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    std::string D = Source;
    if (C.DifferAt >= 0) D[static_cast<size_t>(C.DifferAt)] ^= 1;
    testsupport::WriteFile(Dst, D);
    Open(Src, Dst);
    TFileCopyClass& Cp = Copier();
    int64_t Position = C.Failure;
    ASSERT_TRUE(Cp.FindResumePoint(*Cp.SourceFile, *Cp.DestFile, Block, Buffer.get(), Position));
    EXPECT_EQ(Position, C.Resume);
    EXPECT_EQ(Cp.DestFile->GetPosition(), C.Resume);
    EXPECT_EQ(Cp.SourceFile->GetPosition(), C.Resume);
    (void)Cp.SourceFile->Close();
    (void)Cp.DestFile->Close();
  }
  // A cancelled run stops the search.
  testsupport::WriteFile(Dst, Source);
  Open(Src, Dst);
  Run.GetCancelFlagPtr()->store(1);
  int64_t Position = 10000000;
  EXPECT_FALSE(Copier().FindResumePoint(*Copier().SourceFile, *Copier().DestFile, Block, Buffer.get(), Position));
  Run.GetCancelFlagPtr()->store(0);
}

// A write that fails for a passing reason (the file-size limit, lifted
// while the copier waits) is tried again: the destination is reopened and
// the copy goes on from the resume point, ending in a whole copy.
TEST_F(ContinueDestination, AWriteErrorTriedAgainGoesOnFromTheResumePoint) {
  const std::string Source = RandomBytes(3u << 20, 5);
  testsupport::WriteFile(Dir.Sub("src"), Source);
  Run.TolerateDisconnections = true;
  Run.WaitMinutes = 1;
  // The size limit and the signal disposition belong to the whole process, so the copy runs in a
  // child whose return value tells which step failed.
  const int Status = testsupport::RunInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit drops, to 1 MiB of the 3 MiB source; the hard limit stays infinite so
    // that the thread can raise the soft one again. With SIGXFSZ ignored, the write fails with an
    // error instead of ending the process.
    struct rlimit Low {1u << 20, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_FSIZE, &Low) != 0) return 1;
    std::thread Lift([] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      struct rlimit None {RLIM_INFINITY, RLIM_INFINITY};
      (void)::setrlimit(RLIMIT_FSIZE, &None);
    });
    const int64_t Result = Copy(Dir.Sub("src"), Dir.Sub("dst"));
    // A std::thread destroyed while joinable ends the program, so the join comes before the
    // returns below.
    Lift.join();
    if (Result != 0) return 2;
    if (testsupport::ReadFile(Dir.Sub("dst")) != Source) return 3;
    return 0;
  });
  EXPECT_EQ(Status, 0);
  // A whole copy could also come from a run without an error, so the log has to show both the
  // failed write and the resumption.
  const std::string Text = Log();
  EXPECT_NE(Text.find("error writing to " + Dir.Sub("dst")), std::string::npos) << Text;
  EXPECT_NE(Text.find("Resuming at  "), std::string::npos) << Text;
}

}  // namespace
