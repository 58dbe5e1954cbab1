// Paged byte and boolean arrays: window placement, spilling to the unnamed
// temporary file and reading back, length changes, copies, range errors and
// a killed process that leaves no file behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "filesystem/NxNiftyClasses.h"
#include "foundation/NxExceptionReport.h"
#include "tests/foundation/SavedEnvironment.h"
#include "tests/support/TestSupport.h"

namespace {

// The tests drive paged arrays through AccessData, which returns a pointer to the requested bytes
// inside one in-memory window. A request outside the window moves it, and changed content first
// goes to TempFile, so a test forces a spill by touching places too far apart for one window.
// CurrentOffset, CurrentLength and TempFile.IsOpen() show where the window lies and whether a
// spill has happened. Contents are then read back through AccessData, which may move the window
// again.
constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * KiB;

// A byte that depends on its position, so misplaced data shows.
uint8_t Pattern(int64_t Pos) { return static_cast<uint8_t>((Pos * 131 + Pos / 4093) % 251 + 1); }

// Counts direct entries of any kind, hidden ones included, without descending into subfolders.
size_t EntriesIn(const std::string& Folder) {
  return static_cast<size_t>(
      std::distance(std::filesystem::directory_iterator(Folder), std::filesystem::directory_iterator()));
}

// E must be named by the caller. An exception of another type passes through and fails the test,
// and a call that throws nothing yields a text that matches no expected message.
template <typename E>
std::string MessageOf(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const E& Ex) {
    return Ex.what();
  }
  return "(nothing thrown)";
}

}  // namespace

TEST(TDBByteArray, SmallArraysStayInMemory) {
  TDBByteArray A;
  EXPECT_EQ(A.Name, "NN");
  // One byte short of 1 MiB, so a single window covers the whole array and accesses at both ends
  // never move it.
  A.SetLength(MiB - 1);
  *A.AccessData(0, 1) = 7;
  *A.AccessData(MiB - 2, 1) = 9;
  (void)A.AccessData(100, 1000);
  EXPECT_FALSE(A.TempFile.IsOpen());
  EXPECT_EQ(A.CurrentOffset, 0);
  EXPECT_EQ(A.CurrentLength, MiB - 1);
  EXPECT_EQ(*A.AccessData(0, 1), 7);
  EXPECT_EQ(*A.AccessData(MiB - 2, 1), 9);
}

// Windows start on 512 KiB units: offset 1 MiB - 6 goes down to 512 KiB, and its end, 1 MiB + 4,
// goes up to 1.5 MiB, giving 1 MiB. Each case uses a fresh array, because the placement is that of
// a first access.
TEST(TDBByteArray, WindowPlacement) {
  struct Case {
    int64_t Total, Offset, Length, WantOffset, WantLength;
  };
  for (const Case& C : std::vector<Case>{
           {2 * MiB, 0, 1, 0, MiB},
           {2 * MiB, MiB, 1, MiB, MiB},
           {4 * MiB, MiB - 6, 10, 512 * KiB, MiB},           // starts at the unit, rounded up, at least 1 MiB
           {4 * MiB, 100, 3 * MiB, 0, 3 * MiB + 512 * KiB},  // a request larger than the minimum
           {MiB + 256 * KiB, MiB + 256 * KiB - 10, 10, MiB, 256 * KiB},  // cut at the end
           {MiB - 1, 500, 1, 0, MiB - 1},
       }) {
    SCOPED_TRACE(std::to_string(C.Total) + " @" + std::to_string(C.Offset) + "+" + std::to_string(C.Length));
    TDBByteArray A;
    A.SetLength(C.Total);
    (void)A.AccessData(C.Offset, C.Length);
    EXPECT_EQ(A.CurrentOffset, C.WantOffset);
    EXPECT_EQ(A.CurrentLength, C.WantLength);
  }
}

TEST(TDBByteArray, SpillsAndReadsBackWithUntouchedUnitsZero) {
  TDBByteArray A;
  A.SetLength(2 * MiB);
  *A.AccessData(0, 1) = 0xAB;
  EXPECT_FALSE(A.TempFile.IsOpen());
  *A.AccessData(MiB, 1) = 0xCD;  // stores [0, 1 MiB) first
  EXPECT_TRUE(A.TempFile.IsOpen());
  EXPECT_EQ(A.CurrentOffset, MiB);
  // Going back moves the window again, so 0xCD must be stored in turn; the next line reads it
  // back.
  EXPECT_EQ(*A.AccessData(0, 1), 0xAB);
  EXPECT_EQ(*A.AccessData(MiB, 1), 0xCD);

  // Far windows written, the units between never stored.
  TDBByteArray B;
  B.SetLength(9 * MiB);
  for (const int64_t At : {int64_t{0}, 5 * MiB, 8 * MiB + 3})
    for (int64_t I = 0; I < 1000; ++I) *B.AccessData(At + I, 1) = Pattern(At + I);
  // The order differs from the writing order: the window at 8 MiB is still in memory, while the
  // other two must come back from the file.
  for (const int64_t At : {8 * MiB + 3, int64_t{0}, 5 * MiB})
    for (int64_t I = 0; I < 1000; ++I) ASSERT_EQ(*B.AccessData(At + I, 1), Pattern(At + I)) << At + I;
  const uint8_t* Middle = B.AccessData(2 * MiB, MiB);
  for (int64_t I = 0; I < MiB; ++I) ASSERT_EQ(Middle[I], 0) << I;
}

// An array held whole is used slice by slice without a spill; one that had
// spilled keeps its content; empty and too long arrays are not held.
TEST(TDBByteArray, HeldWholeInMemoryNeverSpills) {
  TDBByteArray A;
  A.SetLength(4 * MiB + 16);
  ASSERT_TRUE(HoldWholeInMemory(A));
  for (int64_t At = 0; At < A.GetLength(); At += 16) *A.AccessData(At, 16) = Pattern(At);
  // Runs backwards from the last 16 bytes, which start exactly at 4 MiB. Pattern never gives 0, so
  // a lost slice cannot pass for an untouched one.
  for (int64_t At = A.GetLength() - 16; At >= 0; At -= 16) ASSERT_EQ(*A.AccessData(At, 16), Pattern(At)) << At;
  EXPECT_FALSE(A.TempFile.IsOpen());
  EXPECT_EQ(A.CurrentOffset, 0);
  EXPECT_EQ(A.CurrentLength, A.GetLength());

  TDBByteArray B;
  B.SetLength(3 * MiB);
  for (const int64_t At : {int64_t{0}, 2 * MiB + 5}) *B.AccessData(At, 1) = Pattern(At);
  ASSERT_TRUE(B.TempFile.IsOpen());  // the first window went to the file
  ASSERT_TRUE(HoldWholeInMemory(B));
  EXPECT_EQ(B.CurrentLength, 3 * MiB);
  EXPECT_EQ(*B.AccessData(0, 1), Pattern(0));
  EXPECT_EQ(*B.AccessData(2 * MiB + 5, 1), Pattern(2 * MiB + 5));
  // This byte lies between the two windows used, [0, 1 MiB) and [2 MiB, 3 MiB), so it was never
  // written and must read as zero.
  EXPECT_EQ(*B.AccessData(MiB, 1), 0);

  TDBByteArray Empty, Long;
  EXPECT_FALSE(HoldWholeInMemory(Empty));
  Long.SetLength(kDBByteArrayHoldLimit + 1);
  EXPECT_FALSE(HoldWholeInMemory(Long));
  // A refusal leaves the array without a window.
  EXPECT_EQ(Long.CurrentLength, 0);
}

TEST(TDBByteArray, LengthChanges) {
  TDBByteArray A;
  A.SetLength(2 * MiB);
  // The second request moves the window to [1 MiB, 2 MiB), which stores the first half and opens
  // the file.
  for (int64_t At = 0; At < 2 * MiB; At += MiB) std::memset(A.AccessData(At, MiB), 0xFF, MiB);
  ASSERT_TRUE(A.TempFile.IsOpen());

  // Shrinking and growing again brings back no stale byte past the cut.
  A.SetLengthRetaining(MiB + 256 * KiB);
  A.SetLengthRetaining(3 * MiB);
  EXPECT_EQ(A.GetLength(), 3 * MiB);
  const uint8_t* Head = A.AccessData(0, MiB);
  for (int64_t I = 0; I < MiB; I += 4099) ASSERT_EQ(Head[I], 0xFF);
  const uint8_t* Tail = A.AccessData(MiB, 2 * MiB);
  for (int64_t I = 0; I < 2 * MiB; ++I) ASSERT_EQ(Tail[I], I < 256 * KiB ? 0xFF : 0) << MiB + I;

  // SetLength clears, also to the same length, and removes the file.
  A.SetLength(3 * MiB);
  EXPECT_FALSE(A.TempFile.IsOpen());
  EXPECT_EQ(*A.AccessData(0, 1), 0);
  EXPECT_EQ(*A.AccessData(MiB + 5, 1), 0);
}

TEST(TDBByteArray, CopyToMakesAnEqualArray) {
  TDBByteArray Source("src"), Dest("dst");
  // The 17 extra bytes make the last chunk a partial one: after 768 chunks of 4096, N is 17.
  Source.SetLength(3 * MiB + 17);
  for (int64_t At = 0; At < Source.GetLength(); At += 4096) {
    const int64_t N = std::min<int64_t>(4096, Source.GetLength() - At);
    uint8_t* P = Source.AccessData(At, N);
    for (int64_t I = 0; I < N; ++I) P[I] = Pattern(At + I);
  }
  // The destination starts with a different length and content, both of which the copy must
  // replace.
  Dest.SetLength(10);
  *Dest.AccessData(0, 1) = 1;
  Source.CopyTo(Dest);
  ASSERT_EQ(Dest.GetLength(), Source.GetLength());
  for (int64_t At = 0; At < Dest.GetLength(); At += 12345) ASSERT_EQ(*Dest.AccessData(At, 1), Pattern(At)) << At;
  // The steps of 12345 miss the last byte, so it is checked separately.
  EXPECT_EQ(*Dest.AccessData(Dest.GetLength() - 1, 1), Pattern(Dest.GetLength() - 1));
}

TEST(TDBByteArray, Failures) {
  TDBByteArray Empty, Other, A;
  // An empty array refuses even a zero-length request at offset 0.
  EXPECT_EQ(MessageOf<SoftException>([&] { Empty.AccessData(0, 0); }), "TDBByteArray.AccessData is nil");
  EXPECT_EQ(MessageOf<SoftException>([&] { Empty.CopyTo(Other); }), "TDBByteArray.AccessData is nil");
  A.SetLength(100);
  // The valid offsets are 0 to 99: {99, 2} starts inside but ends at 101, and {100, 1} starts just
  // past the end.
  for (const auto& [Offset, Length] : std::vector<std::pair<int64_t, int64_t>>{{-1, 1}, {99, 2}, {100, 1}, {0, -1}}) {
    SCOPED_TRACE(std::to_string(Offset) + "+" + std::to_string(Length));
    EXPECT_EQ(MessageOf<ERangeError>([&] { A.AccessData(Offset, Length); }), "TDBByteArray offset/len error");
  }
  EXPECT_EQ(MessageOf<ERangeError>([&] { A.SetLength(-1); }), "TDBByteArray offset/len error");
  A.SetLength(int64_t{3} * 1024 * MiB);
  // The expected text differs from the range error, so this request must be refused for its window
  // size.
  EXPECT_EQ(MessageOf<ERangeError>([&] { A.AccessData(0, kDBByteArrayMaxWindow + 1); }),
            "TDBByteArray window too large");
}

TEST(TDBBooleanArray, BitsOfBytes) {
  TDBBooleanArray B;
  EXPECT_EQ(B.Name, "BoolArray");
  B.SetCount(10);
  EXPECT_EQ(B.GetCount(), 10);
  // Ten bits need two bytes. Item 9 is bit 1 of byte 1, counted from the lowest bit, hence 0x02
  // below.
  EXPECT_EQ(B.GetLength(), 2);
  for (int64_t I = 0; I < 10; ++I) EXPECT_FALSE(B.GetItem(I));
  B.SetItem(9, true);
  EXPECT_EQ(*B.AccessData(1, 1), 0x02);
  EXPECT_TRUE(B.GetItem(9));
  B.SetItem(0, true);
  B.SetItem(9, false);
  EXPECT_EQ(*B.AccessData(0, 1), 0x01);
  EXPECT_EQ(*B.AccessData(1, 1), 0x00);
  // The limit is the count, not the storage: byte 1 has room for item 10, yet it is refused.
  EXPECT_THROW(B.GetItem(10), ERangeError);
  EXPECT_THROW(B.SetItem(-1, true), ERangeError);
  B.SetCount(9);
  // Item 0 was true before SetCount(9), so setting a count clears the items even though the length
  // stays two bytes.
  EXPECT_FALSE(B.GetItem(0));
}

TEST(TDBByteArray, KilledProcessLeavesNoSpillFile) {
  testsupport::ScopedTempDir Dir;
  SavedEnvironment Saved({"TEMP"});
  ::setenv("TEMP", Dir.Path().c_str(), 1);
  int Pipe[2];
  ASSERT_EQ(::pipe(Pipe), 0);
  const pid_t Child = ::fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    ::close(Pipe[0]);
    TDBByteArray A;
    A.SetLength(4 * MiB);
    std::memset(A.AccessData(0, MiB), 1, MiB);
    std::memset(A.AccessData(3 * MiB, MiB), 2, MiB);
    const char Spilled = A.TempFile.IsOpen() ? 'y' : 'n';
    (void)::write(Pipe[1], &Spilled, 1);
    // The child must neither return into the test runner nor run destructors; it waits here with
    // its spill file open until it is killed.
    for (;;) ::pause();
  }
  ::close(Pipe[1]);
  // A failed ASSERT returns from the test early; this guard then still kills and reaps the child,
  // which would otherwise wait forever.
  struct KillOnExit {
    pid_t Pid;
    ~KillOnExit() {
      if (Pid > 0) {
        ::kill(Pid, SIGKILL);
        ::waitpid(Pid, nullptr, 0);
      }
    }
  } Guard{Child};
  char Spilled = 0;
  // Blocks until the child has spilled. With the parent's write end closed, a child that dies
  // early gives end of file here instead of a hang.
  ASSERT_EQ(::read(Pipe[0], &Spilled, 1), 1);
  ::close(Pipe[0]);
  EXPECT_EQ(Spilled, 'y');
  EXPECT_EQ(EntriesIn(Dir.Path()), 0u) << "the spill file has a name while in use";
  ::kill(Child, SIGKILL);
  ASSERT_EQ(::waitpid(Child, nullptr, 0), Child);
  // The child has been reaped and its process id may be reused, so the guard must no longer signal
  // it.
  Guard.Pid = 0;
  EXPECT_EQ(EntriesIn(Dir.Path()), 0u);
}
