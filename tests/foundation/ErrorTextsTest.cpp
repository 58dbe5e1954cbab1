// Error texts, last-error texts, the pending I/O result, numbers with either
// decimal mark, time and duration texts, and the date placeholders.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_winapi.h"
#include "tests/support/TestSupport.h"

TEST(ErrorTexts, FileErrorTable) {
  struct Case {
    int64_t Code;
    std::string Text;
  };
  const std::vector<Case> Cases = {
      {0, "OK"},
      {2, "File not found"},
      {3, "Folder not found"},
      {4, "Too many open files"},
      {5, "Permission Denied"},
      {6, "Invalid handle"},
      {17, "Cannot move across volumes"},
      {22, "Bad Command"},
      {29, "Write fault"},
      {32, "File is locked"},
      {33, "File is partially locked"},
      {55, "The device or network resource is no longer available"},  // ENXIO, ENODEV, a lost server
      {59, "Network error"},
      {87, "Invalid parameter"},
      {123, "Invalid name"},
      {183, "The file already exists"},
      {1234, "Error #1234"},
      {223, "File too large"},  // EFBIG: the system's words
      {112, "No space left on device"},
      {32767, "Error #32767"},
      {-1, "Error #-1"},
      {(int64_t{1} << 32) + 2, "Error #4294967298"},  // upper bits set: no table text
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Code);
    EXPECT_EQ(FileErrorText(C.Code), C.Text);
  }
}

TEST(ErrorTexts, ErrorCodeText) {
  EXPECT_EQ(ErrorCodeText("", "", 0, false, false), "");
  EXPECT_EQ(ErrorCodeText("[", "]", 0, false, false), "");
  EXPECT_EQ(ErrorCodeText("", "", 0, true, false), "OK");
  EXPECT_EQ(ErrorCodeText("Copy failed: ", ".", 32767, false, false), "Verify mismatch");
  EXPECT_EQ(ErrorCodeText("", "", 1234, false, true), "Error #1234");
  EXPECT_EQ(ErrorCodeText("(", ")", 2, false, true), "(File not found)");
  EXPECT_EQ(ErrorCodeText("", "", (int64_t{1} << 40) + 5, false, false), "Error #1099511627781");

  EXPECT_EQ(ErrorCodeFromMessage("Error writing to temp file", 7), 39);
  EXPECT_EQ(ErrorCodeFromMessage("Error writing to temp file ", 7), 7);
  EXPECT_EQ(ErrorCodeFromMessage("x: File is locked", 7), 32);
  EXPECT_EQ(ErrorCodeFromMessage("File is partially locked!", 7), 33);
  EXPECT_EQ(ErrorCodeFromMessage("file is locked", 7), 7);  // exact case
}

TEST(ErrorTexts, LastErrorTexts) {
  SetLastError(0);
  EXPECT_EQ(LastErrorText(false, 0), "");
  EXPECT_EQ(LastErrorText(true, 0), "OK");
  EXPECT_EQ(LastErrorTextPrefixed(", reason: ", 2), ", reason: File not found");
  EXPECT_EQ(LastErrorTextPrefixed(", reason: ", 0), "");
  EXPECT_EQ(LastErrorTextPrefixSuffix("<", ">", 3), "<Folder not found>");
  EXPECT_EQ(LastErrorTextEx("", "", 0, true), "OK");
  // A pending last error wins over the code passed in.
  SetLastError(5);
  EXPECT_EQ(LastErrorText(false, 2), "Permission Denied");
  EXPECT_EQ(LastErrorTextEx("a ", " b", 0, false), "a Permission Denied b");
  SetLastError(0);
}

TEST(ErrorTexts, PendingIoResult) {
  testsupport::ScopedTempDir Dir;
  (void)ErrorOrIOResult(0);  // clears anything pending
  TTextLog Log;
  EXPECT_FALSE(Log.Append(Dir.Sub("missing.log")));
  EXPECT_EQ(ErrorOrIOResult(7), 7);  // a code given leaves the pending one
  EXPECT_EQ(GetIOResult(), 2);
  EXPECT_EQ(GetIOResult(), 0);  // reading cleared it
  EXPECT_FALSE(Log.Append(Dir.Sub("missing.log")));
  EXPECT_EQ(ErrorOrIOResult(0), 2);
  EXPECT_EQ(ErrorOrIOResult(0), 0);
}

TEST(ErrorTexts, StrToFloatAnyDecimal) {
  TFormatSettings Comma;
  Comma.DecimalSeparator = ',';
  Comma.ThousandSeparator = '.';
  struct Case {
    std::string Text;
    double Want;
  };
  const std::vector<Case> Cases = {
      {"1.234.567,89", 1234567.89}, {"1,5", 1.5},   {"1,234.5", 1234.5}, {"1.5", 1.5},
      {"-2,25", -2.25},             {" 3 ", 3.0},   {"1e3", 1000.0},     {"10", 10.0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Text);
    EXPECT_DOUBLE_EQ(StrToFloatAnyDecimal(C.Text), C.Want);
    EXPECT_DOUBLE_EQ(StrToFloatAnyDecimal(C.Text, Comma), C.Want);
    EXPECT_DOUBLE_EQ(StrToFloatAnyDecimalW(Utf8ToWide(C.Text)), C.Want);
  }
  for (const char* Bad : {"1.234.567", "1,2,3", "", "  ", "abc", "1.5x"}) {
    SCOPED_TRACE(Bad);
    EXPECT_THROW(StrToFloatAnyDecimal(Bad), EConvertError);
    EXPECT_THROW(StrToFloatAnyDecimal(Bad, Comma), EConvertError);
  }
}

TEST(ErrorTexts, TimeTexts) {
  const TDateTime T1015 = EncodeTime(10, 15, 0, 0);
  const TDateTime T101507 = EncodeTime(10, 15, 7, 0);
  EXPECT_EQ(TimeToStrSecondsOptional(true, T1015), "10:15");
  EXPECT_EQ(TimeToStrSecondsOptional(true, T101507), "10:15:07");
  EXPECT_EQ(TimeToStrSecondsOptional(false, T101507), "10:15");
  EXPECT_EQ(TimeToStrSecondsOptional(true, 45000.0 + T1015), "10:15");  // the date is ignored

  TFormatSettings Dots;  // the separator comes from the settings
  Dots.TimeSeparator = '.';
  Dots.ShortTimeFormat = "hh:nn:ss";  // seconds in the short format are cut
  EXPECT_EQ(TimeToStrSecondsOptional(true, T1015, Dots), "10.15");
  EXPECT_EQ(TimeToStrSecondsOptional(false, T101507, Dots), "10.15");
  Dots.LongTimeFormat = "hh:nn";  // no seconds at all
  EXPECT_EQ(TimeToStrSecondsOptional(true, T101507, Dots), "10.15");

  EXPECT_EQ(FormatDuration(2.5), "2 day(s) plus 12:00:00");
  EXPECT_EQ(FormatDuration(0.5), "12:00:00");
  EXPECT_EQ(FormatDuration(1.0), "1 day(s) plus 00:00:00");
  EXPECT_EQ(FormatDuration(std::numeric_limits<double>::quiet_NaN()), "");

  struct Rounded {
    int Seconds;
    std::string Want;
  };
  for (const Rounded& C : std::vector<Rounded>{{0, "00:00:00"},
                                               {7, "00:00:10"},
                                               {60, "00:01:00"},
                                               {61, "00:01:10"},
                                               {3599, "01:00:00"},
                                               {86398, "1 day(s) plus 00:00:00"}}) {
    SCOPED_TRACE(C.Seconds);
    EXPECT_EQ(FormatDurationRounded(C.Seconds / 86400.0), C.Want);
  }
  EXPECT_EQ(FormatDurationRounded(3 + 61 / 86400.0), "3 day(s) plus 00:01:10");

  EXPECT_EQ(FormatTimeWithMs(EncodeTime(13, 5, 9, 42)), "13:05:09:042");
  EXPECT_EQ(FormatTimeWithMs(std::numeric_limits<double>::infinity()), "");
}

TEST(ErrorTexts, DayPlaceholders) {
  // 30 December 1899 is day 0, a Saturday.
  EXPECT_EQ(EnglishDayName(0), "Saturday");
  EXPECT_EQ(WeekdayNumberText(0), "6");
  EXPECT_EQ(TwoWeekDayText(0), "B Saturday");
  EXPECT_EQ(TwoWeekDayText(2), "A Monday");  // 1 January 1900
  EXPECT_EQ(TwoWeekDayText(9), "B Monday");  // 8 January 1900
  EXPECT_EQ(RotationText(9), "Week 2");
  // Before day -5 the weekday index is negative.
  EXPECT_EQ(EnglishDayName(-6), "");
  EXPECT_EQ(WeekdayNumberText(-6), "0");
  EXPECT_EQ(RotationText(-6), "");
  EXPECT_EQ(RotationLetter("XYZ", -6), 'X');

  const TDateTime D = EncodeDate(2024, 4, 7) + EncodeTime(18, 30, 0, 0);  // a Sunday
  EXPECT_EQ(EnglishDayName(D), "Sunday");
  EXPECT_EQ(WeekdayNumberText(D), "7");
  EXPECT_EQ(DayOfMonthText(D), "07");
  EXPECT_EQ(HourText(D), "18");
  EXPECT_EQ(HourText(EncodeDate(2024, 4, 7)), "0");
  EXPECT_EQ(EnglishMonthName(D), "April");
  EXPECT_EQ(MonthNumberText(true, D), "04");
  EXPECT_EQ(MonthNumberText(false, D), "4");
  EXPECT_EQ(MonthNumberText(false, EncodeDate(2024, 12, 1)), "12");
  EXPECT_EQ(YearText(D), "2024");
}

TEST(ErrorTexts, WeekNumbers) {
  struct Case {
    int Y, M, D;
    std::string MonthWeek, IsoWeek;
  };
  const std::vector<Case> Cases = {
      {2024, 4, 7, "1", "14"},   // week's Monday is 1 April
      {2024, 5, 1, "5", "18"},   // week's Monday is 29 April: April's fifth
      {2024, 4, 29, "5", "18"},
      {2024, 5, 6, "1", "19"},
      {2021, 1, 1, "4", "53"},   // week's Monday is 28 December 2020
      {2021, 1, 4, "1", "01"},
      {2024, 12, 31, "5", "01"},  // week's Monday is 30 December
      {2020, 12, 31, "4", "53"},
      {2015, 6, 1, "1", "23"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Y) + "-" + std::to_string(C.M) + "-" + std::to_string(C.D));
    const TDateTime D = EncodeDate(C.Y, C.M, C.D);
    EXPECT_EQ(MonthWeekNumberText(D), C.MonthWeek);
    EXPECT_EQ(WeekOfYearText(D), C.IsoWeek);
  }
}

TEST(ErrorTexts, Rotation) {
  struct Case {
    int Y, M, D;
    std::string Text;
    char Seven, Two, One;  // RotationLetter with "ABCDEFG", "AB", "A"
  };
  const std::vector<Case> Cases = {
      {2024, 4, 2, "Tuesday", 'B', 'B', 'A'},
      {2024, 4, 7, "Sunday", 'G', 'A', 'A'},
      {2024, 4, 8, "Week 2", 'A', 'A', 'A'},
      {2024, 4, 15, "Week 3", 'B', 'B', 'A'},
      {2024, 4, 29, "Week 5", 'D', 'B', 'A'},
      {2024, 4, 1, "Quarter 2", 'B', 'B', 'A'},
      {2024, 1, 1, "Quarter 1", 'A', 'A', 'A'},
      {2024, 10, 7, "Quarter 4", 'D', 'B', 'A'},
      {2024, 5, 6, "Month 2", 'B', 'A', 'A'},
      {2024, 6, 3, "Month 3", 'C', 'B', 'A'},  // one letter: wraps to the first
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Text);
    const TDateTime D = EncodeDate(C.Y, C.M, C.D) + 0.25;
    EXPECT_EQ(RotationText(D), C.Text);
    EXPECT_EQ(RotationLetter("ABCDEFG", D), C.Seven);
    EXPECT_EQ(RotationLetter("AB", D), C.Two);
    EXPECT_EQ(RotationLetter("A", D), C.One);
  }
  EXPECT_EQ(RotationLetter("", EncodeDate(2024, 4, 2)), '\0');
}
