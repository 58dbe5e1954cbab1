// Fixed-width text, numbers, flags and time stamps: the exact layouts stored
// option strings and log lines depend on.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "foundation/NxAnsiStringUtils_fixed.h"

namespace {

TFormatSettings CommaLocale() {
  TFormatSettings FS;
  FS.DecimalSeparator = ',';
  FS.ThousandSeparator = '.';
  return FS;
}

TEST(FixedWidth, Filling) {
  EXPECT_EQ(FixWidth("abcdef", 3), "abc");
  EXPECT_EQ(FixWidth("abcdef", 8), "abcdef  ");
  EXPECT_EQ(FixWidth("abcdef", 0), "");
  EXPECT_EQ(FixWidthW(u"ab", 3), u"ab ");
  EXPECT_EQ(PadLeft("abc", 2), "abc");
  EXPECT_EQ(PadLeft("abc", 5), "  abc");
  EXPECT_EQ(PadLeftW(u"x", 3), u"  x");
  EXPECT_EQ(PadRight("", 3), "   ");
  EXPECT_EQ(PadRightW(u"abcd", 2), u"abcd");
  EXPECT_EQ(RepeatChar('-', 4), "----");
  EXPECT_EQ(RepeatChar('-', 0), "");
  EXPECT_EQ(RepeatCharW(u'=', -2), u"");
  EXPECT_EQ(Blanks(2), "  ");
  EXPECT_EQ(Blanks(0), "");
  EXPECT_EQ(SpacesToZeros(" 1 2"), "0102");
  EXPECT_EQ(SpacesToZerosW(u"  7"), u"007");
}

TEST(FixedWidth, Numbers) {
  EXPECT_EQ(IntToStrWidth(-5, 4), "  -5");
  EXPECT_EQ(IntToStrWidth(12345, 2), "12345");
  EXPECT_EQ(IntToStrPadded(0, 0), "0");
  EXPECT_EQ(SpacesToZeros(WordToStrWidth(7, 2)), "07");
  EXPECT_EQ(SpacesToZeros(IntToStrWidth(-5, 4)), "00-5");
  EXPECT_EQ(WordToStrPadded(65535, 3), "65535");
  EXPECT_EQ(Int64ToStrWidth(INT64_MIN, 1), "-9223372036854775808");
  EXPECT_EQ(Int64ToStrPadded(42, 5), "   42");
  EXPECT_EQ(IntToWideStrPadded(9, 3), u"  9");
  EXPECT_EQ(LongToWideStrPadded(-12, 4), u" -12");
  EXPECT_EQ(Int64ToWideStrPadded(1, 1), u"1");
  EXPECT_EQ(IntToStrWidth(1, 1000).size(), 255u);  // the formatting buffer's limit
}

TEST(FixedWidth, FractionalNumbers) {
  const TFormatSettings Comma = CommaLocale();
  const TFormatSettings Dot;
  EXPECT_EQ(FloatToStrDot(2.5, 0, 2), "2.50");
  EXPECT_EQ(FloatToStrDot(2.5, 6, 1), "   2.5");
  EXPECT_EQ(FloatToStrDot(-0.125, 0, 3), "-0.125");
  EXPECT_EQ(FloatToStrDot(3.7, 0, 0), "4");
  EXPECT_EQ(FloatToStrDot(1, 0, 1000).size(), 255u);
  EXPECT_EQ(FloatToStrLocal(2.5, 0, 2, Comma), "2,50");
  EXPECT_EQ(FloatToStrLocal(2.5, 0, 2, Dot), "2.50");

  struct Case {
    double Value;
    uint16_t Width, Decimals;
    const TFormatSettings* FS;
    std::string Want;
  };
  TFormatSettings CommaThousands;
  CommaThousands.ThousandSeparator = ',';
  const std::vector<Case> Cases = {
      {1234.567, 0, 3, &Comma, "1.234.567"},
      {1234.567, 0, 3, &CommaThousands, "1234,567"},
      {12.5, 0, 3, &Comma, "12.500"},
      {1234567.0, 0, 3, &Comma, "1.234.567.000"},
      {1234.567, 11, 3, &Comma, "   1.234.567"},  // the padding is not grouped
      {0.5, 0, 3, &Comma, "500"},
      {0.5, 0, 5, &Comma, "500.00"},
      {-2.0, 0, 3, &Comma, "-2000"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Want);
    EXPECT_EQ(FloatToGroupedStr(C.Value, C.Width, C.Decimals, *C.FS), C.Want);
  }

  struct GroupCase {
    std::string In, Want;
  };
  const std::vector<GroupCase> Groups = {
      {"-1234567.89", "-1.234.567,89"}, {"999.5", "999,5"}, {"1234", "1.234"},
      {"-123", "-123"},                 {"-1234", "-1.234"}, {"  12", "  12"},
      {"", ""},
  };
  for (const GroupCase& G : Groups) {
    SCOPED_TRACE(G.In);
    EXPECT_EQ(GroupThousandsDotComma(G.In), G.Want);
  }
  EXPECT_EQ(FormatAmountDotComma(1234.5, 12), "    1.234,50");
  EXPECT_EQ(FormatAmountDotComma(-0.5, 0), "-0,50");
}

// A few decimals of a moderate number are written exactly as the general
// conversion rounds them: sizes in all units, values just below and above a
// rounding step, the edges of the range, widths.
TEST(FixedWidth, FractionalNumbersRoundAsTheGeneralConversion) {
  const auto General = [](double Value, uint16_t Width, int Decimals) {
    char Buf[400];
    const auto R = std::to_chars(Buf, Buf + sizeof Buf, Value, std::chars_format::fixed, Decimals);
    std::string T(Buf, R.ptr);
    return T.size() >= Width ? T : std::string(Width - T.size(), ' ') + T;
  };
  std::vector<double> Values = {1.0,   1.05,  1.15,      1.25,       1.125,     1.375,
                                1.0625, 3.0078125, 2.675, 9.95,     9.9999999, 99.95,
                                0.9999, 1023.95, 4503599627370495.5, 4503599627370496.0, 1e20, 123456.789};
  for (const double Unit : {1000.0, 1024.0, 1048576.0, 1000000.0, 1073741824.0})
    for (const int64_t Size : {int64_t{1024}, int64_t{1075}, int64_t{34816}, int64_t{52428}, int64_t{1048575},
                               int64_t{1572864}, int64_t{999999999}, int64_t{1099511627775}})
      Values.push_back(static_cast<double>(Size) / Unit);
  uint64_t Seed = 88172645463325252ull;  // a fixed xorshift sequence
  for (int I = 0; I < 2000; ++I) {
    Seed ^= Seed << 13;
    Seed ^= Seed >> 7;
    Seed ^= Seed << 17;
    Values.push_back(static_cast<double>(Seed % 100000000000ull) / 1024.0 / static_cast<double>(1 + I % 977));
    Values.push_back(std::nextafter(static_cast<double>(Seed % 100000) + 0.05, 0.0));
    Values.push_back(std::nextafter(static_cast<double>(Seed % 100000) + 0.05, 1e9));
  }
  for (const double V : Values)
    for (const int Decimals : {1, 2, 3})
      for (const uint16_t Width : {uint16_t{0}, uint16_t{9}}) {
        SCOPED_TRACE(std::to_string(V) + " " + std::to_string(Decimals));
        ASSERT_EQ(FloatToStrDot(V, Width, static_cast<uint16_t>(Decimals)), General(V, Width, Decimals));
        ASSERT_EQ(FloatToStrDot(-V, Width, static_cast<uint16_t>(Decimals)), General(-V, Width, Decimals));
      }
}

TEST(FixedWidth, FlagsAndCharacters) {
  EXPECT_EQ(BoolToYN(true), "Y");
  EXPECT_EQ(BoolToYNStr(false), "N");
  EXPECT_EQ(BoolToYNWide(true), u"Y");
  for (const char* Yes : {"yes", "Y", "1", "Ja", "j"}) EXPECT_TRUE(StrIsYes(Yes)) << Yes;
  for (const char* No : {"N", "0", "true", "", " Y"}) EXPECT_FALSE(StrIsYes(No)) << No;
  EXPECT_EQ(FirstCharOrBlank(""), ' ');
  EXPECT_EQ(FirstCharOrBlankW(u"xy"), u'x');
  EXPECT_EQ(LastChar(""), '\0');
  EXPECT_EQ(LastCharW(u"xy"), u'y');
  std::string S = "ab";
  DeleteLastChar(S);
  EXPECT_EQ(S, "a");
  S.clear();
  DeleteLastChar(S);
  EXPECT_EQ(S, "");
  WideString W = u"x";
  DeleteLastCharW(W);
  EXPECT_EQ(W, u"");
}

TEST(FixedWidth, TimeStamps) {
  EXPECT_EQ(TimeToHHMMSSW(EncodeTime(9, 5, 3, 900)), u"090503");
  EXPECT_EQ(DateToYYYYMMDDW(EncodeDate(2011, 3, 5) + 0.75), u"20110305");
  EXPECT_EQ(DateToYYYYMMDDW(EncodeDate(987, 12, 1)), u"09871201");

  TFormatSettings FS;
  FS.LongTimeFormat = "hh:nn:ss";
  // Milliseconds in three digits: 12:00:01.005, never .5 for 5 ms.
  EXPECT_TRUE(std::regex_match(NowStrWithMs(FS), std::regex(R"(\d\d:\d\d:\d\d\.\d{3})")));
  EXPECT_EQ(TimeStrWithMs(EncodeTime(12, 0, 1, 5), FS), "12:00:01.005");
  EXPECT_EQ(TimeStrWithMs(EncodeTime(9, 30, 0, 0), FS), "09:30:00.000");
  EXPECT_EQ(TimeStrWithMs(EncodeTime(23, 59, 59, 999), FS), "23:59:59.999");
  EXPECT_TRUE(std::regex_match(NowTimeStr(FS), std::regex(R"(\d\d:\d\d:\d\d)")));
  EXPECT_TRUE(std::regex_match(TodayDMY(), std::regex(R"([1-9]\d?\.[1-9]\d?\.\d{4})")));
  EXPECT_TRUE(std::regex_match(TodayDDMMYYYY(), std::regex(R"(\d\d\.\d\d\.\d{4})")));
}

TEST(FixedWidth, CleaningAndParsing) {
  EXPECT_EQ(RemoveBlanks(" a b "), "ab");
  EXPECT_EQ(RemoveBlanksW(u"x y"), u"xy");
  EXPECT_EQ(RemoveControlChars("a\tb\r\n\x1F" "c\x7F"), "abc\x7F");
  EXPECT_EQ(RemoveTrailingEllipsis("Copying..."), "Copying");
  EXPECT_EQ(RemoveTrailingEllipsis(".."), "..");
  EXPECT_EQ(RemoveTrailingEllipsis("a...b"), "a...b");

  const TFormatSettings Comma = CommaLocale();
  const TFormatSettings Dot;
  EXPECT_EQ(StrToFloatTrim("", Dot), 0.0);
  EXPECT_EQ(StrToFloatTrim("  2.5 ", Dot), 2.5);
  EXPECT_EQ(StrToFloatTrim("\t-1e3", Dot), -1000.0);
  EXPECT_EQ(StrToFloatTrim("+.5", Dot), 0.5);
  EXPECT_EQ(StrToFloatTrim("2,5", Comma), 2.5);
  for (const char* Bad : {"2,5", "abc", "1.2.3", "1e", "-", "1 2", "1e999"}) {
    SCOPED_TRACE(Bad);
    EXPECT_THROW(StrToFloatTrim(Bad, Dot), EConvertError);
  }
  EXPECT_THROW(StrToFloatTrim("2.5", Comma), EConvertError);
}

}  // namespace
