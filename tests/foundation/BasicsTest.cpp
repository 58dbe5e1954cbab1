// Tests of the basic conversion, counting, trimming, hexadecimal and CRC-32
// routines.
#include <gtest/gtest.h>

#include <clocale>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/Basics.h"

TEST(BasicsConversions, RawByteAndWideCopies) {
  const std::string Bytes("a\xE4\xFF\x00z", 5);
  const WideString Wide = AnsiToWideRaw(Bytes);
  EXPECT_EQ(Wide, (WideString{u'a', 0xE4, 0xFF, 0, u'z'}));
  EXPECT_EQ(WideToAnsiRaw(Wide), Bytes);
  EXPECT_EQ(WideToAnsiRaw(u"\u0141x"), std::string("\x41x"));  // low byte of U+0141
  EXPECT_EQ(WideToAnsiQ(u"\u00E4\u20ACb"), std::string("\xE4?b"));
  EXPECT_EQ(AnsiToShortStr(std::string(300, 'q')).size(), 255u);
  EXPECT_EQ(WideToShortRaw(WideString(300, u'q')).size(), 255u);
  EXPECT_EQ(AnsiPassThrough("x\xC3\xA4"), "x\xC3\xA4");
}

TEST(BasicsConversions, VariantToStr) {
  EXPECT_EQ(VariantToStr(Variant{}), "");
  EXPECT_EQ(VariantToStr(Variant{true}), "True");
  EXPECT_EQ(VariantToStr(Variant{int64_t{-42}}), "-42");
  EXPECT_EQ(VariantToStr(Variant{2.5}), "2.5");
  EXPECT_EQ(VariantToStr(Variant{WideString(u"\u00E4")}), "\xC3\xA4");
}

TEST(BasicsCounters, WrapAtTheirWidth) {
  int32_t I = 2147483647;
  AddInt(I, 1);
  EXPECT_EQ(I, -2147483647 - 1);
  uint8_t B = 250;
  AddInt(B, 10);
  EXPECT_EQ(B, 4);
  int16_t S = 32767;
  AddInt(S, 1);
  EXPECT_EQ(S, -32768);
  int32_t Low = 5;
  AddInt64ToInt(Low, (int64_t{1} << 32) + 3);  // only the low 32 bits count
  EXPECT_EQ(Low, 8);
  int32_t N = 9;
  EXPECT_EQ(IncAndGet(N), 10);
  uint16_t W = 65535;
  EXPECT_EQ(IncAndGet(W), 0);
  uint16_t Z = 0;
  DecWordWrap(Z);
  EXPECT_EQ(Z, 65535);
  const uint32_t Items[3] = {1, 2, 3};
  const uint32_t* P = Items;
  NextWideChar(P, 2);
  EXPECT_EQ(*P, 3u);
}

TEST(BasicsTrim, WhichCharactersGo) {
  EXPECT_EQ(TrimWhite("line\r\n"), "line\r\n");
  EXPECT_EQ(TrimWhite("\t  x "), "x");
  EXPECT_EQ(TrimWhite(std::string("\0\r\nx \0", 6)), "x");
  EXPECT_EQ(TrimWhiteW(u"\t a\t "), u"a\t");
  EXPECT_EQ(TrimStr("\x01 x\r\n\t"), "x");
  EXPECT_EQ(TrimStr(" \t "), "");
  EXPECT_EQ(RemoveAmpersands("&File && Edit"), "File  Edit");
  EXPECT_EQ(UpperCaseStr("ab\xC3\xA4z"), "AB\xC3\xA4Z");
  EXPECT_EQ(LowerCaseStr("AB\xC3\x84Z"), "ab\xC3\x84z");
}

TEST(BasicsTrim, LastDelimiterSkipsTrailBytes) {
  EXPECT_EQ(LastDelimiterMB("/.", "a/b.c"), 4);
  EXPECT_EQ(LastDelimiterMB("/", "abc"), 0);
  // U+00AF is C2 AF in UTF-8; its trail byte AF must not match a delimiter AF.
  EXPECT_EQ(LastDelimiterMB("\xAF/", "a/\xC2\xAF"), 2);
}

TEST(BasicsTrim, LocaleComparisons) {
  EXPECT_LT(CompareStrLocale("abc", "abd"), 0);
  EXPECT_EQ(CompareStrLocale("abc", "abc"), 0);
  EXPECT_NE(CompareStrLocale("abc", "ABC"), 0);
  EXPECT_TRUE(SameTextLocale("abc", "ABC"));
  EXPECT_FALSE(SameStrLocale("abc", "ABC"));
  EXPECT_GT(CompareTextLocale("b", "A"), 0);
}

TEST(BasicsSets, Membership) {
  const TSysCharSet Set = CharSetOf("a\xFF");
  EXPECT_TRUE(ByteInSet('a', Set));
  EXPECT_TRUE(ByteInSet(0xFF, Set));
  EXPECT_FALSE(ByteInSet('b', Set));
  EXPECT_TRUE(WideCharInSet(u'a', Set));
  EXPECT_FALSE(WideCharInSet(static_cast<WideChar>(0x161), Set));  // low byte 'a' must not count
  EXPECT_TRUE(IntInByteSet(255, Set));
  EXPECT_FALSE(IntInByteSet(256 + 'a', Set));
  EXPECT_FALSE(IntInByteSet(-1, Set));
}

TEST(BasicsHex, Writing) {
  EXPECT_EQ(DWordToHex(4198400), "00401000");
  EXPECT_EQ(ByteToHex(0xAB), "AB");
  EXPECT_EQ(WordToHex(0x0F), "000F");
  EXPECT_EQ(Int64ToHex(-1), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(ByteToBin(0x85), "10000101");
  EXPECT_EQ(ReverseBits(0x01), 0x80);
  EXPECT_EQ(ReverseBits(0xB0), 0x0D);
}

TEST(BasicsHex, Reading) {
  struct Case {
    std::string Text;
    int Want;
  };
  for (const Case& C : std::vector<Case>{{"f", 15}, {" 1 f", 31}, {"0G", 16}, {"ff", 255}, {"", 0},
                                         {"GG", 16} /* 272 kept to 8 bits */, {"zz", 0}}) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(HexPairToByte(C.Text), C.Want);
  }
  EXPECT_EQ(HexToWord(" $1a2b; "), 0x1A2B);
  EXPECT_EQ(HexToWord("ff"), 0x00FF);
  EXPECT_EQ(HexToWordPlain("$1"), 0x0001);   // "$" counts 0 when not stripped: "00$1"
  EXPECT_EQ(HexToWordPlain("1$"), 0x0010);   // "001$": the last digit counts 0
  EXPECT_EQ(HexToWord("1$"), 0x0001);        // stripped to "1"
  EXPECT_EQ(HexToDWord("1F"), 0x1F0000u);
  EXPECT_EQ(HexToDWord("DEADBEEF"), 0xDEADBEEFu);
}

TEST(BasicsNumbers, TextsAndParsing) {
  EXPECT_EQ(IntToShortStrWidth(42, 5), "   42");
  EXPECT_EQ(IntToShortStrWidth(123456, 3), "123456");
  EXPECT_EQ(IntToShortStrWidth(uint8_t{7}, 2), " 7");
  EXPECT_EQ(StrToIntOrZero("\t-17 "), -17);
  EXPECT_EQ(StrToIntOrZero("-17\t"), 0);  // a trailing TAB is not trimmed
  EXPECT_EQ(StrToIntOrZero("12a"), 0);
  EXPECT_EQ(StrToIntOrZero("3000000000"), 0);
  EXPECT_EQ(StrToWordOrZero(" 65535 "), 65535);
  EXPECT_EQ(StrToWordOrZero("x"), 0);
  EXPECT_EQ(StrToWordOrZero(""), 0);
  EXPECT_THROW(StrToWordOrZero("65536"), std::range_error);
  EXPECT_THROW(StrToWordOrZero("-1"), std::range_error);
  EXPECT_THROW(StrToWordOrZero("99999999999999999999999"), std::range_error);
}

TEST(BasicsNumbers, YesText) {
  for (const char* Yes : {"1", "j", "Ja", "y", "Yes"}) EXPECT_TRUE(IsYesText(Yes)) << Yes;
  for (const char* No : {"", "N", "0", "no", " y"}) EXPECT_FALSE(IsYesText(No)) << No;
}

TEST(BasicsNumbers, RangesAndMultiples) {
  // (Value + Step div 2) div Step * Step: to the nearest multiple.
  EXPECT_EQ(RoundToMultiple(7, 5), 5);
  EXPECT_EQ(RoundToMultiple(8, 5), 10);
  EXPECT_EQ(TruncToMultiple(7, 5), 5);
  EXPECT_EQ(IntEnsureRange(-3, 0, 10), 0);
  EXPECT_EQ(IntEnsureRange(11, 0, 10), 10);
  EXPECT_EQ(IntEnsureRange(4, 0, 10), 4);
  EXPECT_TRUE(IntInRange(10, 0, 10));
  EXPECT_FALSE(IntInRange(11, 0, 10));
  EXPECT_EQ(IntSign(-9), -1);
  EXPECT_EQ(CompareInt64(int64_t{1} << 40, 1), 1);
  EXPECT_EQ(IntMax(-1, 2), 2);
  EXPECT_EQ(Int64Min(-1, 2), -1);
  EXPECT_EQ(FloatMax(0.5, -0.5), 0.5);
  EXPECT_EQ(IfThenValue(true, std::string("a"), std::string("b")), "a");
  EXPECT_EQ(IfThenValue(false, int64_t{1}, int64_t{2}), 2);
  EXPECT_EQ(IfThenValue(false, u"x", u"y"), WideString(u"y"));
}

TEST(BasicsOther, QuotingObjectsAndCodeNames) {
  EXPECT_EQ(QuoteText("it's", '\''), "'it''s'");
  EXPECT_EQ(QuoteText("", '"'), "\"\"");
  EXPECT_EQ(TStringObject(std::string(300, 'e')).Text().size(), 255u);
  EXPECT_EQ(MessageCodeName(1125), "Message (1125)");
  EXPECT_EQ(NotificationCodeName(uint16_t{7}), "Notification (7)");
  try {
    RaiseConvertErrorFmt("bad %s at %d", "value", 3);
    FAIL() << "no exception";
  } catch (const EConvertError& E) {
    EXPECT_STREQ(E.what(), "bad value at 3");
  }
  WideString Holder;
  const WideChar* P = WideCharsOf(Holder, u"abc");
  EXPECT_EQ(P[2], u'c');
  EXPECT_EQ(StringRefCount(""), 0);
}

TEST(BasicsCrc32, NoFinalInversion) {
  // Without the usual start value and final inversion "123456789" does not
  // give the common check value CBF43926.
  EXPECT_EQ(Crc32OfText(""), 0u);
  const uint32_t Crc = Crc32OfText("123456789");
  EXPECT_NE(Crc, 0xCBF43926u);
  // The common value follows when the caller applies the inversions itself.
  EXPECT_EQ(Crc32Update(0xFFFFFFFFu, "123456789", 9) ^ 0xFFFFFFFFu, 0xCBF43926u);
  EXPECT_EQ(Crc32UpdateByte(Crc32OfText("12345678"), '9'), Crc);
  // Table-driven result equals the bit-by-bit definition.
  uint32_t Bitwise = 0;
  for (const char Ch : std::string("Corvelle\xFF")) {
    Bitwise ^= static_cast<uint8_t>(Ch);
    for (int K = 0; K < 8; ++K) Bitwise = (Bitwise & 1) ? (Bitwise >> 1) ^ 0xEDB88320u : Bitwise >> 1;
  }
  EXPECT_EQ(Crc32OfText("Corvelle\xFF"), Bitwise);
}
