// Compact codes of the option string and the 8-bit escapes.
#include <gtest/gtest.h>

#include <random>

#include "foundation/NxExceptionReport.h"
#include "foundation/NxUtils_codes.h"

namespace {
// Checks fixed-width codes whose characters are base-224 digits, lowest digit first and offset by
// 32, along with one-character codes, two byte escapes and a hash. Round trips show that encoder
// and decoder agree, while literal codes pin the format itself, so a matching change to both sides
// still fails. Code5 builds codes without the encoder, which lets the decoder be fed numbers
// directly. The tests share no state.
constexpr double Day2011 = 40544.0;  // 1 January 2011 as a date-time
// Needs a non-negative V below 224^5; higher digits would be dropped. For example, 224 gives
// digits 0, 1, 0, 0, 0, that is a blank, "!" and three blanks.
std::string Code5(int64_t V) {
  std::string S;
  for (int I = 0; I < 5; ++I, V /= 224) S.push_back(static_cast<char>(V % 224 + 32));
  return S;
}
}  // namespace

TEST(CompactDateTime, RoundTripAndUnits) {
  EXPECT_EQ(EncodeCompactDateTime(0.0), "     ");
  EXPECT_EQ(DecodeCompactDateTime("     ", false), 0.0);
  // Four characters, yet not a wrong length: whitespace is recognised as blank first, so no half
  // second is added.
  EXPECT_EQ(DecodeCompactDateTime(" \t\r\n", false), 0.0);

  const double Noon = Day2011 + 0.5;
  const std::string Code = EncodeCompactDateTime(Noon);
  ASSERT_EQ(Code.size(), 5u);
  // Noon is 40544.5 * 864000 = 35,030,448,000 tenths of a second. Both readings must take a number
  // of this size as tenths.
  EXPECT_NEAR(DecodeCompactDateTime(Code, false), Noon, 0.5 / 86400);
  EXPECT_NEAR(DecodeCompactDateTime(Code, true), Noon, 0.5 / 86400);

  // 3,500,000,000 is seconds for the old reading and tenths when forced.
  EXPECT_DOUBLE_EQ(DecodeCompactDateTime(Code5(3500000000LL), false), 3500000000.5 / 86400);
  EXPECT_DOUBLE_EQ(DecodeCompactDateTime(Code5(3500000000LL), true), 350000000.0 / 86400);
  // A non-blank code of the wrong length counts as 0.
  EXPECT_DOUBLE_EQ(DecodeCompactDateTime("ab", false), 0.5 / 86400);
  // The same 0 as above, but forced tenths add no half second.
  EXPECT_EQ(DecodeCompactDateTime("ab", true), 0.0);
}

TEST(CompactDateTime, ValuesThatDoNotFitAreErrors) {
  EXPECT_THROW(EncodeCompactDateTime(-1.0), SoftException);
  // The limit is in tenths of a second, 864000 to a day; a whole day on either side keeps rounding
  // out of the test.
  EXPECT_THROW(EncodeCompactDateTime(CompactMax5 / 864000.0 + 1), SoftException);
  EXPECT_NO_THROW(EncodeCompactDateTime(CompactMax5 / 864000.0 - 1));
}

TEST(CompactTimeOfDay, MidnightBlankAndLateTimes) {
  const double Late = Day2011 + (86399.99 / 86400);
  const std::string LateCode = EncodeCompactTimeOfDay(true, Late);
  const std::string Midnight = EncodeCompactTimeOfDay(true, Day2011);
  EXPECT_NE(LateCode, Midnight);
  // Three blanks mean "no time", so midnight needs a code of its own.
  EXPECT_NE(Midnight, "   ");
  bool Has = false;
  // The date part is gone after decoding. The tolerance is 1/112 second, about 8.9 ms, which is
  // less than the 10 ms between Late and midnight.
  EXPECT_NEAR(DecodeCompactTimeOfDay(LateCode, &Has), 86399.99 / 86400, 1.0 / 9676800);
  EXPECT_TRUE(Has);
  EXPECT_EQ(DecodeCompactTimeOfDay(Midnight, &Has), 0.0);
  EXPECT_TRUE(Has);

  EXPECT_EQ(EncodeCompactTimeOfDay(false, 0.75), "   ");
  EXPECT_EQ(DecodeCompactTimeOfDay("   ", &Has), 0.0);
  EXPECT_FALSE(Has);
  // A wrong length yields 0 but still counts as a time being present; only a blank clears the
  // flag.
  EXPECT_EQ(DecodeCompactTimeOfDay("xy", &Has), 0.0);
  EXPECT_TRUE(Has);
  EXPECT_THROW(EncodeCompactTimeOfDay(true, -0.25), SoftException);
}

TEST(CompactInt, Int3AndIntN) {
  // The values sit at the digit boundaries: 223 and 50175 are the largest with one and two digits,
  // 11239423 = 224^3 - 1 the largest with three.
  for (int32_t V : {0, 1, 223, 224, 50175, 50176, 11239423}) {
    SCOPED_TRACE(V);
    EXPECT_EQ(DecodeCompactInt3(EncodeCompactInt3(V)), V);
    EXPECT_EQ(DecodeCompactIntN(EncodeCompactIntN(4, V), 4, 0, 0, -1), V);
  }
  // 224 is 0 + 1 * 224 + 0 * 224^2, hence blank, "!", blank.
  EXPECT_EQ(EncodeCompactInt3(224), std::string(" ! ", 3));
  EXPECT_EQ(DecodeCompactInt3("!!"), 0);
  EXPECT_THROW(EncodeCompactInt3(11239424), SoftException);
  EXPECT_THROW(EncodeCompactInt3(-1), SoftException);
  EXPECT_THROW(EncodeCompactIntN(2, 50176), SoftException);
  EXPECT_THROW(EncodeCompactIntN(3, -5), SoftException);
  EXPECT_EQ(EncodeCompactIntN(8, 2147483647).size(), 8u);
  // An 8-digit field holds a file size beyond 32 bits and reads it back.
  for (int64_t Big : {int64_t{1} << 31, int64_t{5} << 40, int64_t{224} * 224 * 224 * 224 * 224 * 224 * 224 * 224 - 1}) {
    SCOPED_TRACE(Big);
    // The default 7 is none of the inputs, so a rejected code cannot pass as a round trip.
    EXPECT_EQ(DecodeCompactIntN(EncodeCompactIntN(8, Big), 8, 0, INT64_MAX, 7), Big);
  }
  // 224^8 still fits in 64 bits; it is the ninth digit that makes it an error.
  EXPECT_THROW(EncodeCompactIntN(8, int64_t{224} * 224 * 224 * 224 * 224 * 224 * 224 * 224), SoftException);
}

TEST(CompactInt, DecodeIntNBlankLengthAndRange) {
  struct Case { std::string Code; int64_t Digits, Min, Max, Default, Want; };
  const std::string Big(10, '\xFF');  // 223 * 224^9 overflows 64 bits
  // "%" is character 37, so "% " reads as 5 + 0 * 224. The default 7 differs from that 5 and from
  // the blank's 0, which shows the path taken.
  for (const Case& C : std::vector<Case>{
           {"  ", 2, 5, 0, 7, 0},           // blank: 0, no range check
           {"!!!", 2, 5, 0, 7, 7},          // wrong length
           {"% ", 2, 0, 0, 7, 5},           // 5
           {"% ", 2, 6, 0, 7, 7},           // below Min
           {"% ", 2, 0, 4, 7, 7},           // above Max
           {"% ", 2, 3, 3, 7, 5},           // Max <= Min: no upper bound
           {std::string("%\x01", 2), 2, 0, 0, 7, 5},  // a character below 32 is skipped
           {Big, 10, 0, 0, 7, 7},           // overflow
       }) {
    SCOPED_TRACE(C.Code);
    EXPECT_EQ(DecodeCompactIntN(C.Code, C.Digits, C.Min, C.Max, C.Default), C.Want);
  }
  EXPECT_EQ(DecodeCompactIntInRange("% ", 7, 0, 0, 2), 5);
}

TEST(OneCharacterCodes, PlusOneAndSevenBit) {
  uint8_t B = 9;
  EXPECT_EQ(EncodeCharPlusOne('A'), "B");
  DecodeCharPlusOne("B", B);
  EXPECT_EQ(B, 'A');
  DecodeCharPlusOne("BC", B);
  EXPECT_EQ(B, 0);
  // Byte 0 has no predecessor and 0xFF no successor within a byte, so both ends throw instead of
  // wrapping.
  EXPECT_THROW(DecodeCharPlusOne(std::string(1, '\0'), B), SoftException);
  EXPECT_THROW(EncodeCharPlusOne('\xFF'), SoftException);

  for (int V = 0; V < 128; ++V) {
    const std::string C = EncodeSevenBitChar(static_cast<uint8_t>(V));
    ASSERT_EQ(C.size(), 1u);
    // With bit 32 set, no code can be a control character below 32.
    EXPECT_TRUE(static_cast<unsigned char>(C[0]) & 32) << V;
    DecodeSevenBitChar(C, B);
    EXPECT_EQ(B, V);
  }
  // The samples fit this layout: the low five bits stay, bit 32 is set and the upper two bits move
  // up by one. 127 = 96 + 31 becomes 192 + 32 + 31 = 255.
  EXPECT_EQ(EncodeSevenBitChar(31), "?");
  EXPECT_EQ(EncodeSevenBitChar(32), "`");
  EXPECT_EQ(static_cast<unsigned char>(EncodeSevenBitChar(127)[0]), 255);
  const uint8_t Ref = 72;
  EXPECT_EQ(EncodeSevenBitChar(&Ref), EncodeSevenBitChar(72));
  EXPECT_THROW(EncodeSevenBitChar(200), SoftException);
  // B still holds 127 from the loop, so the 0 is really written.
  DecodeSevenBitChar("", B);
  EXPECT_EQ(B, 0);
}

TEST(LineEscapes, ControlCharsRoundTrip) {
  // A control character becomes 0xFF and the character plus 32 (1 gives "!"), and 0xFF itself is
  // doubled.
  EXPECT_EQ(EscapeControlChars(std::string("A\x01\xFF", 3)), std::string("A\xFF!\xFF\xFF", 5));
  // A lone 0xFF at the end is kept, whereas 0xFF before a character that no escape produces
  // throws.
  EXPECT_EQ(UnescapeControlChars(std::string("ab\xFF", 3)), std::string("ab\xFF", 3));
  EXPECT_THROW(UnescapeControlChars(std::string("\xFF\x01x", 3)), SoftException);

  // The fixed seed repeats the same texts on every run; lengths run from 0 to 19.
  std::mt19937 Rng(7);
  for (int Round = 0; Round < 200; ++Round) {
    std::string T(Rng() % 20, ' ');
    for (char& C : T) C = static_cast<char>(Rng() % 256);
    EXPECT_EQ(UnescapeControlChars(EscapeControlChars(T)), T);
  }
}

TEST(LineEscapes, KeyCharsAndHash) {
  EXPECT_EQ(EscapeKeyChars8("a=b"), std::string("a\xFF\xFE" "b", 4));
  EXPECT_EQ(EscapeKeyChars8(std::string("\xFFx\xFF=", 4)), std::string("\xFF\xFFx\xFF\xFF\xFE", 6));

  EXPECT_EQ(StringHash31(""), 0);
  // The first four characters are shifted by 8, 16, 24 and 0 bits.
  EXPECT_EQ(StringHash31("abcd"), 97 * 256 + 98 * 65536 + 99 * 16777216 + 100);
  EXPECT_EQ(StringHash31(std::string("\0\0\xFF", 3)), -16777216);
  // 0x80 shifted by 24 is the lowest 32-bit integer, which is turned into 0; other negative
  // results, as above, stay.
  EXPECT_EQ(StringHash31(std::string("\0\0\x80", 3)), 0);
}
