// Calendar numbers, byte order, stream strings and lines, and the small
// rectangle, text and range helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include "foundation/NxCalendar.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(Calendar, DayNumbersAcrossTheCalendarChange) {
  struct Case {
    int32_t D, M, Y, Mjd;
  };
  for (const Case& C : std::vector<Case>{{17, 11, 1858, 0},
                                         {1, 1, 2000, 51544},
                                         {4, 10, 1582, -100841},
                                         {15, 10, 1582, -100840},
                                         {1, 1, 1900, 15020},
                                         {30, 12, 1899, 15018},
                                         {29, 2, 2024, 60369},
                                         {1, 1, 1, -678577},
                                         {31, 12, 9999, 2973483}}) {
    SCOPED_TRACE(std::to_string(C.D) + "." + std::to_string(C.M) + "." + std::to_string(C.Y));
    EXPECT_EQ(DateToMJD(C.D, C.M, C.Y), C.Mjd);
    int32_t D, M, Y;
    MJDToDate(C.Mjd, D, M, Y);
    EXPECT_EQ(D, C.D);
    EXPECT_EQ(M, C.M);
    EXPECT_EQ(Y, C.Y);
  }
  // Every day round-trips over a wide stretch, each one day after the last.
  int32_t PrevD = 0, PrevM = 0, PrevY = 0;
  for (int32_t Mjd = -120000; Mjd < 80000; ++Mjd) {
    int32_t D, M, Y;
    MJDToDate(Mjd, D, M, Y);
    ASSERT_EQ(DateToMJD(D, M, Y), Mjd) << D << "." << M << "." << Y;
    if (Mjd > -120000 && !(D == 15 && M == 10 && Y == 1582)) {
      ASSERT_TRUE((D == PrevD + 1 && M == PrevM && Y == PrevY) || (D == 1 && (M == PrevM + 1 || M == 1)))
          << D << "." << M << "." << Y;
    }
    PrevD = D, PrevM = M, PrevY = Y;
  }
}

TEST(Calendar, SecondsSince1900AndWeekdays) {
  EXPECT_EQ(SecondsSince1900(1, 1, 1900, 0, 0, 0), 0u);
  EXPECT_EQ(SecondsSince1900(1, 1, 1970, 0, 0, 0), 2208988800u);
  EXPECT_EQ(SecondsSince1900(31, 12, 1999, 23, 59, 58), 3155673598u);
  int32_t D, M, Y, H, N, S;
  SecondsSince1900ToDate(3155673598u, D, M, Y, H, N, S);
  EXPECT_EQ((std::vector<int32_t>{D, M, Y, H, N, S}), (std::vector<int32_t>{31, 12, 1999, 23, 59, 58}));

  EXPECT_EQ(DayOfWeekNumber(1, 1, 2000), 7);   // Saturday
  EXPECT_EQ(DayOfWeekNumber(1, 1, 1900), 2);   // Monday
  EXPECT_EQ(DayOfWeekNumber(1, 3, 2100), 2);   // Monday, past the every-fourth-year stretch
  EXPECT_EQ(DayOfWeekNumber(17, 11, 1858), 4); // Wednesday
  EXPECT_TRUE(IsLeapYearNumber(2000));
  EXPECT_FALSE(IsLeapYearNumber(1900));
  EXPECT_TRUE(IsLeapYearNumber(2024));
  EXPECT_EQ(DaysInMonthOf(2024, 2), 29);
  EXPECT_EQ(DaysInMonthOf(2023, 2), 28);
  EXPECT_EQ(DaysInMonthOf(2023, 4), 30);
  EXPECT_EQ(DaysInMonthOf(2023, 13), 0);
}

TDateTime Dt(int32_t D, int32_t M, int32_t Y, double Hours = 0) {
  return DateToMJD(D, M, Y) - 15018 + Hours / 24.0;
}

TEST(Calendar, IncDatePartsComposeAndRecords) {
  EXPECT_DOUBLE_EQ(IncDateParts(0, 1, 0, Dt(31, 1, 2009, 13.5)), Dt(28, 2, 2009, 13.5));
  EXPECT_DOUBLE_EQ(IncDateParts(0, -1, 0, Dt(31, 3, 2009, 6)), Dt(28, 2, 2009, 6));
  EXPECT_DOUBLE_EQ(IncDateParts(0, 13, 0, Dt(15, 12, 2009)), Dt(15, 1, 2011));
  EXPECT_DOUBLE_EQ(IncDateParts(0, -12, 0, Dt(15, 1, 2011)), Dt(15, 1, 2010));
  EXPECT_DOUBLE_EQ(IncDateParts(2, 0, 1, Dt(29, 2, 2024)), Dt(2, 3, 2025));

  EXPECT_DOUBLE_EQ(ComposeDateTime(25, 30, 0, 0, Dt(1, 1, 2000)), Dt(2, 1, 2000, 1.5));

  const TDateTimeRec R = DateTimeToRec(Dt(1, 1, 2000, 23 + 59.0 / 60));
  EXPECT_EQ(R.Year, 2000);
  EXPECT_EQ(R.Month, 1);
  EXPECT_EQ(R.Day, 1);
  EXPECT_EQ(R.DayOfWeek, 6);
  EXPECT_EQ(R.Hour, 23);
  EXPECT_EQ(R.Minute, 59);
  EXPECT_NEAR(RecToDateTime(R), Dt(1, 1, 2000, 23 + 59.0 / 60), 1e-9);
  TDateTimeRec Other;
  SetDateTimeRec(Other, 2000, 1, 1, 6, 23, 59);
  EXPECT_TRUE(SameDateTimeRec(R, Other));
  Other.DayOfWeek = 0;
  EXPECT_FALSE(SameDateTimeRec(R, Other));
  // An impossible date gives the current time, not a made-up date.
  TDateTimeRec Bad;
  SetDateTimeRec(Bad, 2023, 2, 30, 0, 10, 0);
  EXPECT_GT(RecToDateTime(Bad), Dt(1, 1, 2020));

  EXPECT_DOUBLE_EQ(FracValue(-2.25), -0.25);
  EXPECT_DOUBLE_EQ(FracValue64(3.75), 0.75);
  EXPECT_DOUBLE_EQ(IntValue(-2.75), -2.0);
}

TEST(Calendar, FileAge) {
  testsupport::ScopedTempDir Dir;
  EXPECT_EQ(FileAgeDateTime(Dir.Sub("missing")), 0);
  testsupport::WriteFile(Dir.Sub("f"), "x");
  const TDateTime Age = FileAgeDateTime(Dir.Sub("f"));
  EXPECT_GT(Age, Dt(1, 1, 2020));
  EXPECT_LT(Age, Dt(1, 1, 2200));
}

TEST(ByteOrder, Swaps) {
  EXPECT_EQ(Swap16(0x1234), 0x3412);
  EXPECT_EQ(Swap32(0x12345678u), 0x78563412u);
  const double V = 1.5;
  const double S = SwapDouble(V);
  uint8_t A[8], B[8];
  std::memcpy(A, &V, 8);
  std::memcpy(B, &S, 8);
  for (int I = 0; I < 8; ++I) EXPECT_EQ(A[I], B[7 - I]);
  EXPECT_EQ(SwapDouble(S), V);
}

TEST(StreamStrings, ByteLayoutAndFailures) {
  TMemoryStream M;
  ASSERT_TRUE(WriteStreamString(M, "abc"));
  EXPECT_EQ(M.DataString(), std::string("\x03\x00\x00\x00" "abc", 7));
  ASSERT_TRUE(WriteStreamString(M, ""));
  ASSERT_TRUE(WriteStreamWideString(M, u"\u00e9x"));
  EXPECT_EQ(M.DataString().substr(11), std::string("\x02\x00\x00\x00\xe9\x00x\x00", 8));

  M.SetPosition(0);
  std::string T = "old";
  ASSERT_TRUE(ReadStreamString(M, T));
  EXPECT_EQ(T, "abc");
  ASSERT_TRUE(ReadStreamString(M, T));
  EXPECT_EQ(T, "");
  WideString W;
  ASSERT_TRUE(ReadStreamWideString(M, W));
  EXPECT_EQ(W, u"\u00e9x");

  // A negative length, a length beyond the end and a cut header all fail and
  // leave the text alone.
  for (const std::string& Bytes : {std::string("\xff\xff\xff\xff", 4), std::string("\x10\x00\x00\x00" "ab", 6),
                                   std::string("\xff\xff\xff\x7f", 4), std::string("\x01\x00", 2)}) {
    TMemoryStream Bad;
    Bad.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    Bad.SetPosition(0);
    T = "keep";
    EXPECT_FALSE(ReadStreamString(Bad, T));
    EXPECT_EQ(T, "keep");
    Bad.SetPosition(0);
    W = u"keep";
    EXPECT_FALSE(ReadStreamWideString(Bad, W));
    EXPECT_EQ(W, u"keep");
  }

  // A write that fails gives false.
  testsupport::ScopedTempDir Dir;
  testsupport::WriteFile(Dir.Sub("ro"), "");
  TFileStream ReadOnly(Dir.Sub("ro"), fmOpenRead);
  EXPECT_FALSE(WriteStreamString(ReadOnly, "abc"));
}

TEST(StreamLines, ReadAndWrite) {
  TMemoryStream M;
  M.WriteBuffer("one\r\ntwo", 8);
  M.SetPosition(0);
  std::string Line;
  EXPECT_TRUE(ReadStreamLine(M, Line));
  EXPECT_EQ(Line, "one");
  EXPECT_EQ(M.Position(), 5);
  EXPECT_FALSE(ReadStreamLine(M, Line));
  EXPECT_EQ(Line, "two");

  // A line longer than one block, with the pair split across two blocks.
  const std::string Long(255, 'x');
  TMemoryStream L;
  const std::string Data = Long + "\r\n" + "tail\r\n";
  L.WriteBuffer(Data.data(), static_cast<int64_t>(Data.size()));
  L.SetPosition(0);
  EXPECT_TRUE(ReadStreamLine(L, Line));
  EXPECT_EQ(Line, Long);
  EXPECT_TRUE(ReadStreamLine(L, Line));
  EXPECT_EQ(Line, "tail");
  EXPECT_FALSE(ReadStreamLine(L, Line));
  EXPECT_EQ(Line, "");

  TMemoryStream Out;
  WriteStreamLine(Out, "x\r\n");
  WriteStreamLine(Out, "y");
  WriteStreamLine(Out, "");
  EXPECT_EQ(Out.DataString(), "x\r\ny\r\n\r\n");
}

TEST(SmallHelpers, TextsAndNames) {
  EXPECT_EQ(IncludeTrailingSlash(""), "");
  EXPECT_EQ(IncludeTrailingSlash("a"), "a/");
  EXPECT_EQ(IncludeTrailingSlash("a/"), "a/");
  EXPECT_EQ(IncludeTrailingSlash("a\\"), "a\\");
  EXPECT_TRUE(IsValidFileNameText(""));
  EXPECT_TRUE(IsValidFileNameText("a b.txt"));
  for (const char* Bad : {"a/b", "a:b", "a*", "a?", "a\"", "<", ">", "|", "\\", "a\tb"})
    EXPECT_FALSE(IsValidFileNameText(Bad)) << Bad;
  EXPECT_EQ(ReplaceFileExt("", ".cfg"), "");
  EXPECT_EQ(ReplaceFileExt("/p/a.ini", ".cfg"), "/p/a.cfg");
  EXPECT_EQ(ReplaceFileExt("/p.d/a", ".cfg"), "/p.d/a.cfg");
  EXPECT_EQ(ReplaceFileExt("a.b.c", ""), "a.b");
  // Like Base64's bit groups, in the six-bit alphabet.
  EXPECT_EQ(EncodeSixBit("\x00\x00\x00", 3), "````");
  EXPECT_EQ(EncodeSixBit("\xff\xff\xff", 3), "____");
  EXPECT_EQ(EncodeSixBit("\x04\x10\x41", 3), "!!!!");
  EXPECT_EQ(EncodeSixBit("\xff", 1), "_P");
  EXPECT_EQ(EncodeSixBit("", 0), "");
}

TEST(SmallHelpers, Rectangles) {
  struct Case {
    std::string Text, Want;
  };
  // Fields not read keep their value (9); a part that is no number zeroes all.
  for (const Case& C : std::vector<Case>{{"1,2,3,4", "1,2,3,4"},
                                         {"1,2,3", "1,2,9,9"},
                                         {"1,,3,4", "1,9,9,9"},
                                         {"1,x,3,4", "0,0,0,0"},
                                         {"-1,2,3,4,5", "0,0,0,0"}}) {  // the fourth part is "4,5"
    TNxRect R{9, 9, 9, 9};
    TextToRect(C.Text, R);
    EXPECT_EQ(RectToText(R), C.Want) << C.Text;
  }

  TNxRect C;
  CenterSize(10, 100, 200, 50, C);
  EXPECT_EQ(RectToText(C), "45,0,55,50");

  // Wide and tall sources both fit inside the target, centred, moved to it.
  TNxRect Fit;
  ASSERT_TRUE(FitRectInto(Fit, {0, 0, 400, 300}, {10, 20, 110, 70}));
  EXPECT_EQ(RectToText(Fit), "27,20,94,70");
  ASSERT_TRUE(FitRectInto(Fit, {0, 0, 1000, 100}, {0, 0, 100, 100}));
  EXPECT_EQ(RectToText(Fit), "0,45,100,55");
  TNxRect Keep{1, 2, 3, 4};
  EXPECT_FALSE(FitRectInto(Keep, {0, 0, 0, 10}, {0, 0, 10, 10}));
  EXPECT_EQ(RectToText(Keep), "1,2,3,4");
}

TEST(SmallHelpers, BitsRangesAndBlocks) {
  EXPECT_TRUE(BitIsSet(1, 0x01));
  EXPECT_TRUE(BitIsSet(8, 0x80));
  EXPECT_FALSE(BitIsSet(2, 0x01));
  EXPECT_FALSE(BitIsSet(9, 0xff));
  EXPECT_EQ(SignOf(-5), -1);
  EXPECT_EQ(SignOf(0), 0);
  EXPECT_EQ(SignOf(7), 1);
  EXPECT_TRUE(InRangeInt(1, 3, 3));
  EXPECT_FALSE(InRangeInt(1, 3, 4));
  EXPECT_TRUE(InRangeFloat(0.5, 1.5, 0.5));
  EXPECT_TRUE(RangesOverlap(5, 1, 5, 9));
  EXPECT_TRUE(RangesOverlap(1, 10, 4, 3));
  EXPECT_FALSE(RangesOverlap(1, 3, 9, 4));

  void* B = nullptr;
  ResizeBlock(B, 16);
  ASSERT_NE(B, nullptr);
  std::memset(B, 7, 16);
  ResizeBlock(B, 64);
  EXPECT_EQ(static_cast<uint8_t*>(B)[15], 7);
  ResizeBlock(B, 0);
  EXPECT_EQ(B, nullptr);
  FreeBlock(nullptr);
  void* A = AllocBlock(8);
  FreeBlock(A);

  char Block[3] = {'a', 'b', 'c'};
  TMemoryStream M;
  M.WriteBuffer("zz", 2);
  AttachMemory(M, Block, 3);
  EXPECT_EQ(M.Position(), 0);
  EXPECT_EQ(M.DataString(), "abc");
  AttachMemory(M, nullptr, 0);
  EXPECT_EQ(M.Size(), 0);

  testsupport::ScopedTempDir Dir;
  auto F = CreateNamedFileStream(Dir.Sub("n"), fmCreate);
  EXPECT_EQ(F->FileName(), Dir.Sub("n"));
}

}  // namespace
