// Digests of many slices of one length at once: equal to the one-by-one
// digests for slice lengths around the trailer's block bounds and for counts
// around the lane width, the RFC 1321 value of a known text, and a changed
// byte changing only its own slice's digest.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/copy/SliceDigestLanes.h"
#include "engine/copy/SyncPartialUpdateLogic.h"

namespace {

std::string Hex(const uint8_t* D) {
  static const char* const Digits = "0123456789abcdef";
  std::string S;
  for (int I = 0; I < 16; ++I) {
    S += Digits[D[I] >> 4];
    S += Digits[D[I] & 15];
  }
  return S;
}

TEST(SliceDigestLanes, EqualTheOneByOneDigestsForEveryLengthAndCount) {
  std::mt19937 G(7);
  for (const size_t Slice : {1u, 3u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 2048u, 4103u}) {
    for (const size_t Count : {1u, 7u, 8u, 9u, 16u, 23u}) {
      std::vector<uint8_t> Data(Slice * Count);
      for (uint8_t& C : Data) C = static_cast<uint8_t>(G());
      std::vector<uint8_t> Many(Count * 16, 0), One(Count * 16, 1);
      ASSERT_TRUE(SliceMD5Many(Data.data(), Slice, Count, Many.data()));
      for (size_t I = 0; I < Count; ++I) ASSERT_TRUE(SliceMD5(Data.data() + I * Slice, Slice, One.data() + I * 16));
      for (size_t I = 0; I < Count; ++I)
        EXPECT_EQ(Hex(Many.data() + I * 16), Hex(One.data() + I * 16)) << "slice " << I << " of " << Count << ", "
                                                                      << Slice << " bytes";
    }
  }
}

TEST(SliceDigestLanes, EightCopiesOfAKnownTextGiveItsDigest) {
  std::string Text;
  for (int I = 0; I < 9; ++I) Text += "abc";
  std::vector<uint8_t> Out(9 * 16);
  ASSERT_TRUE(SliceMD5Many(reinterpret_cast<const uint8_t*>(Text.data()), 3, 9, Out.data()));
  for (int I = 0; I < 9; ++I) EXPECT_EQ(Hex(Out.data() + I * 16), "900150983cd24fb0d6963f7d28e17f72") << I;
}

TEST(SliceDigestLanes, AChangedByteChangesOnlyItsOwnSlice) {
  constexpr size_t Slice = 2048, Count = 16;
  std::vector<uint8_t> Data(Slice * Count, 0x5a);
  std::vector<uint8_t> Before(Count * 16), After(Count * 16);
  ASSERT_TRUE(SliceMD5Many(Data.data(), Slice, Count, Before.data()));
  for (const size_t At : {size_t{0}, Slice * 3 + 1, Slice * 7 + Slice - 1, Slice * 8 + 1000, Slice * Count - 1}) {
    Data[At] ^= 1;
    ASSERT_TRUE(SliceMD5Many(Data.data(), Slice, Count, After.data()));
    Data[At] ^= 1;
    for (size_t I = 0; I < Count; ++I)
      EXPECT_EQ(Hex(Before.data() + I * 16) == Hex(After.data() + I * 16), I != At / Slice)
          << "byte " << At << ", slice " << I;
  }
}

}  // namespace
