// The digest threads of partial updates: digests of blocks from memory, from
// an open file and read into the caller's buffer equal those made one slice
// at a time, several blocks in flight at once, a file that ends early fails
// its batch only, and descriptors handed to the threads are closed there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "engine/copy/SliceDigestPool.h"
#include "engine/copy/SyncPartialUpdateLogic.h"
#include "platform/SpillFile.h"
#include "tests/support/TestSupport.h"

namespace {

std::vector<uint8_t> RandomBytes(size_t N, uint32_t Seed) {
  std::mt19937 G(Seed);
  std::vector<uint8_t> S(N);
  for (uint8_t& C : S) C = static_cast<uint8_t>(G());
  return S;
}

// The digests made one slice at a time on this thread.
std::vector<uint8_t> SerialDigests(const uint8_t* Data, int64_t Count, int64_t Slice) {
  std::vector<uint8_t> Out(static_cast<size_t>((Count + Slice - 1) / Slice) * 16);
  for (int64_t At = 0, I = 0; At < Count; At += Slice, ++I)
    EXPECT_TRUE(SliceMD5(Data + At, static_cast<size_t>(std::min(Slice, Count - At)), Out.data() + I * 16));
  return Out;
}

class SliceDigestPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Data = RandomBytes(9 << 20, 7);
    const std::string Path = Temp.Sub("data.bin");
    Fd = ::open(Path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(Fd, 0);
    ASSERT_EQ(WriteAt(Fd, Data.data(), Data.size(), 0), 0);
  }
  void TearDown() override {
    if (Fd >= 0) ::close(Fd);
  }
  testsupport::ScopedTempDir Temp;
  std::vector<uint8_t> Data;
  int Fd = -1;
};

TEST_F(SliceDigestPoolTest, DigestsEqualThoseMadeSliceBySlice) {
  struct Case {
    const char* What;
    int64_t Offset, Count, Slice;
    int32_t Threads;
  };
  for (const Case& C : std::vector<Case>{
           {"three and a half slices", 0, 3 * 2048 + 1024, 2048, 4},
           {"one byte", 5, 1, 2048, 4},
           {"a block of 8 MiB over four threads", 4096, 8 << 20, 2048, 4},
           {"a last slice of one byte", 0, (1 << 20) + 1, 4096, 3},
           {"one thread", 100, (2 << 20) + 777, 2048, 1},
           {"slices larger than the block", 0, 5000, 1 << 20, 2},
       }) {
    SCOPED_TRACE(C.What);
    TSliceDigestPool Pool(C.Threads);
    EXPECT_EQ(Pool.ThreadCount(), C.Threads);
    const std::vector<uint8_t> Want = SerialDigests(Data.data() + C.Offset, C.Count, C.Slice);
    std::vector<uint8_t> FromMemory(Want.size()), FromFile(Want.size()), ReadInto(Want.size());
    // The bytes read into the caller's buffer, with a guard byte behind.
    std::vector<uint8_t> Into(static_cast<size_t>(C.Count) + 1, 0xA5);
    TSliceDigestPool::TBatch A, B, R;
    Pool.Submit(A, Data.data() + C.Offset, C.Count, C.Slice, FromMemory.data());
    Pool.SubmitFromFile(B, Fd, C.Offset, C.Count, C.Slice, FromFile.data());
    Pool.SubmitReadInto(R, Fd, C.Offset, C.Count, C.Slice, Into.data(), ReadInto.data());
    EXPECT_TRUE(A.Wait());
    EXPECT_TRUE(B.Wait());
    EXPECT_TRUE(R.Wait());
    EXPECT_FALSE(A.Pending());
    EXPECT_TRUE(FromMemory == Want);
    EXPECT_TRUE(FromFile == Want);
    EXPECT_TRUE(ReadInto == Want);
    EXPECT_TRUE(std::equal(Into.begin(), Into.end() - 1, Data.begin() + C.Offset));
    EXPECT_EQ(Into.back(), 0xA5);
  }
}

TEST_F(SliceDigestPoolTest, ManyBlocksInFlightEachGetTheirOwnDigests) {
  TSliceDigestPool Pool;
  const int64_t Block = 1 << 20, Slice = 2048;
  std::deque<TSliceDigestPool::TBatch> Batches(9);
  std::vector<std::vector<uint8_t>> Got(9, std::vector<uint8_t>(Block / Slice * 16));
  for (size_t I = 0; I < Batches.size(); ++I) {
    if (I % 2 == 0)
      Pool.Submit(Batches[I], Data.data() + I * Block, Block, Slice, Got[I].data());
    else
      Pool.SubmitFromFile(Batches[I], Fd, static_cast<int64_t>(I) * Block, Block, Slice, Got[I].data());
  }
  for (size_t I = Batches.size(); I-- > 0;) {
    SCOPED_TRACE(I);
    EXPECT_TRUE(Batches[I].Wait());
    EXPECT_TRUE(Got[I] == SerialDigests(Data.data() + I * Block, Block, Slice));
  }
}

TEST_F(SliceDigestPoolTest, AFileThatEndsEarlyFailsItsBatchOnly) {
  TSliceDigestPool Pool(2);
  const int64_t Slice = 2048;
  std::vector<uint8_t> Past(1024 * 16), Good(64 * 16);
  TSliceDigestPool::TBatch Short, Fine;
  // The last MiB asked for lies beyond the file's end.
  Pool.SubmitFromFile(Short, Fd, static_cast<int64_t>(Data.size()) - (1 << 20), 2 << 20, Slice, Past.data());
  Pool.Submit(Fine, Data.data(), 64 * Slice, Slice, Good.data());
  EXPECT_FALSE(Short.Wait());
  EXPECT_TRUE(Fine.Wait());
  EXPECT_TRUE(Good == SerialDigests(Data.data(), 64 * Slice, Slice));
  // The batch serves again once waited for.
  Pool.SubmitFromFile(Short, Fd, 0, 64 * Slice, Slice, Past.data());
  EXPECT_TRUE(Short.Wait());
  EXPECT_TRUE(std::equal(Good.begin(), Good.end(), Past.begin()));
  // A batch on a closed descriptor fails too.
  TSliceDigestPool::TBatch Closed;
  Pool.SubmitFromFile(Closed, -1, 0, Slice, Slice, Past.data());
  EXPECT_FALSE(Closed.Wait());
  // So does reading into the caller's buffer past the end.
  std::vector<uint8_t> Into(2 << 20);
  TSliceDigestPool::TBatch ShortInto;
  Pool.SubmitReadInto(ShortInto, Fd, static_cast<int64_t>(Data.size()) - (1 << 20), 2 << 20, Slice, Into.data(),
                      Past.data());
  EXPECT_FALSE(ShortInto.Wait());
}

// True once the write end of the pipe whose read end is Fd has been closed
// (the read end sees the hang-up), polling up to 20 s.
bool WriteEndClosed(int Fd) {
  pollfd P{Fd, POLLIN, 0};
  return ::poll(&P, 1, 20000) == 1 && (P.revents & POLLHUP) != 0;
}

TEST_F(SliceDigestPoolTest, HandedDescriptorsAreClosedByThePool) {
  int Pipe[2];
  ASSERT_EQ(::pipe2(Pipe, O_CLOEXEC), 0);
  int Kept[2];
  ASSERT_EQ(::pipe2(Kept, O_CLOEXEC), 0);
  {
    TSliceDigestPool Pool(2);
    // Queued behind a block of 8 MiB, still closed while the pool runs.
    std::vector<uint8_t> Digests((8 << 20) / 2048 * 16);
    TSliceDigestPool::TBatch Block;
    Pool.SubmitFromFile(Block, Fd, 0, 8 << 20, 2048, Digests.data());
    Pool.CloseLater(Pipe[1]);
    EXPECT_TRUE(WriteEndClosed(Pipe[0]));
    EXPECT_TRUE(Block.Wait());
    EXPECT_TRUE(Digests == SerialDigests(Data.data(), 8 << 20, 2048));
    // Nothing to close is no task; the pool's end closes what it still holds.
    Pool.CloseLater(-1);
    Pool.CloseLater(Kept[1]);
  }
  EXPECT_TRUE(WriteEndClosed(Kept[0]));
  ::close(Pipe[0]);
  ::close(Kept[0]);
}

}  // namespace
