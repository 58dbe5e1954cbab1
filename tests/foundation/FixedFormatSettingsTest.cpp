// Date-time basics and FormatDateTime under explicit format settings.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/NxFormatSettings.h"
#include "tests/support/ScopedEnv.h"

namespace {

TEST(DateTimeBasics, EncodeDecode) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(1900, 1, 8), 9.0);
  EXPECT_EQ(EncodeDate(2024, 4, 1), 45383.0);
  EXPECT_EQ(EncodeDate(1899, 12, 29), -1.0);
  TDateTime D = 0;
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29, D));
  EXPECT_TRUE(TryEncodeDate(2024, 2, 29, D));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, D));
  EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);

  uint16_t Y, M, Dd, H, N, S, Ms;
  DecodeDate(EncodeDate(2011, 3, 5) + EncodeTime(9, 5, 3, 900), Y, M, Dd);
  DecodeTime(EncodeDate(2011, 3, 5) + EncodeTime(9, 5, 3, 900), H, N, S, Ms);
  EXPECT_EQ(std::vector<int>({Y, M, Dd, H, N, S, Ms}), std::vector<int>({2011, 3, 5, 9, 5, 3, 900}));
  // Negative values: the day before day 0, time of day from the fraction.
  DecodeDate(-1.25, Y, M, Dd);
  DecodeTime(-1.25, H, N, S, Ms);
  EXPECT_EQ(std::vector<int>({Y, M, Dd, H}), std::vector<int>({1899, 12, 29, 6}));
  // A fraction that rounds up to a whole day stays on its day.
  DecodeTime(0.99999999999, H, N, S, Ms);
  EXPECT_EQ(std::vector<int>({H, N, S, Ms}), std::vector<int>({23, 59, 59, 999}));
  EXPECT_THROW(DecodeDate(1e12, Y, M, Dd), EConvertError);
  EXPECT_EQ(DayOfWeek(0), 7);  // 1899-12-30 was a Saturday
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 4, 1)), 2);
  EXPECT_GT(NowLocal(), EncodeDate(2020, 1, 1));
}

TEST(NowLocal, FollowsAChangedTimeZoneWithinTheSameSecond) {
  const double Second = 1.0 / 86400;
  {
    testsupport::ScopedEnv Utc("TZ", "UTC0");
    tzset();
    const TDateTime InUtc = NowLocal();
    {
      testsupport::ScopedEnv East("TZ", "XYZ-5");  // five hours east of UTC
      tzset();
      EXPECT_NEAR(NowLocal() - InUtc, 5.0 / 24, 2 * Second);
    }
    tzset();
    EXPECT_NEAR(NowLocal(), InUtc, 2 * Second);
  }
  tzset();  // the process's own zone again
}

TEST(NowLocal, IsTheLocalTimeOfTheClockToTheMillisecond) {
  // Each value lies between the clock's local time read just before and
  // just after it, in every millisecond of a second asked many times.
  const auto Local = [](int64_t Ms) {
    const std::time_t Secs = static_cast<std::time_t>(Ms / 1000);
    std::tm Tm{};
    localtime_r(&Secs, &Tm);
    return EncodeDate(Tm.tm_year + 1900, Tm.tm_mon + 1, Tm.tm_mday) +
           EncodeTime(Tm.tm_hour, Tm.tm_min, Tm.tm_sec > 59 ? 59 : Tm.tm_sec, static_cast<int32_t>(Ms % 1000));
  };
  const auto ClockMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const double Tolerance = 1e-9;  // far below a millisecond (1.2e-8 of a day)
  for (int I = 0; I < 5000; ++I) {
    const int64_t Before = ClockMs();
    const TDateTime Now = NowLocal();
    const int64_t After = ClockMs();
    ASSERT_GE(Now, Local(Before) - Tolerance) << I;
    ASSERT_LE(Now, Local(After) + Tolerance) << I;
  }
}

TEST(FormatDateTime, Specifiers) {
  TFormatSettings FS;
  FS.DateSeparator = '.';
  FS.TimeSeparator = ':';
  FS.ShortDateFormat = "dd/mm/yyyy";
  FS.LongTimeFormat = "hh:nn:ss";
  const TDateTime D = EncodeDate(2011, 3, 5) + EncodeTime(14, 7, 9, 42);
  struct Case {
    std::string Format, Want;
  };
  const std::vector<Case> Cases = {
      {"hh:mm:ss", "14:07:09"},     // m after h means minutes
      {"hh:nn:ss:zzz", "14:07:09:042"},
      {"d/m/yy", "5.3.11"},
      {"dd mm", "05 03"},           // m after d means month
      {"h:nn am/pm", "2:07 pm"},
      {"h AM/PM", "2 PM"},
      {"h a/p", "2 p"},
      {"ddd dddd mmm mmmm", "Sat Saturday Mar March"},
      {"ddddd", "05.03.2011"},
      {"c", "05.03.2011 14:07:09"},
      {"tt", "14:07:09"},
      {"'hh' \"mm\" x", "hh mm x"},
      {"yyyy-mm-dd", "2011-03-05"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Format);
    EXPECT_EQ(FormatDateTime(C.Format, D, FS), C.Want);
  }
  EXPECT_EQ(FormatDateTime("c", EncodeDate(2011, 3, 5), FS), "05.03.2011");
  EXPECT_EQ(FormatDateTime("hh:nn", EncodeTime(0, 30, 0, 0), FS), "00:30");
  EXPECT_EQ(FormatDateTime("h am/pm", EncodeTime(0, 30, 0, 0), FS), "12 am");
  // A format that names itself ends instead of looping.
  FS.ShortDateFormat = "c";
  EXPECT_NO_THROW(FormatDateTime("c", D, FS));
}

TEST(FormatSettings, DefaultsAndProcessValue) {
  const TFormatSettings Plain;
  EXPECT_EQ(Plain.DecimalSeparator, '.');
  EXPECT_EQ(Plain.ThousandSeparator, ',');
  EXPECT_EQ(Plain.ShortDateFormat, "d/m/y");
  EXPECT_EQ(Plain.LongTimeFormat, "hh:nn:ss");
  const TFormatSettings Saved = DefaultFormatSettings();
  TFormatSettings Changed = Saved;
  Changed.DecimalSeparator = ',';
  SetDefaultFormatSettings(Changed);
  EXPECT_EQ(DefaultFormatSettings().DecimalSeparator, ',');
  SetDefaultFormatSettings(Saved);
  // Whatever the test machine's locale, the result is usable.
  const TFormatSettings FromLocale = FormatSettingsFromLocale();
  EXPECT_NE(FromLocale.DecimalSeparator, '\0');
  EXPECT_FALSE(FromLocale.LongTimeFormat.empty());
}

TEST(FormatSettings, ReadFromANamedLocale) {
  // C.UTF-8 is always present and is not the plain C locale, so its formats
  // are read and turned into the run-time's letters.
  const char* Saved = ::getenv("LC_ALL");
  const std::string SavedValue = Saved != nullptr ? Saved : "";
  ::setenv("LC_ALL", "C.UTF-8", 1);
  const TFormatSettings FS = FormatSettingsFromLocale();
  if (Saved != nullptr)
    ::setenv("LC_ALL", SavedValue.c_str(), 1);
  else
    ::unsetenv("LC_ALL");
  EXPECT_EQ(FS.ShortDateFormat, "mm/dd/yy");
  EXPECT_EQ(FS.DateSeparator, '/');
  EXPECT_EQ(FS.LongTimeFormat, "hh:nn:ss");
  EXPECT_EQ(FS.ShortTimeFormat, "hh:nn");
  EXPECT_EQ(FS.TimeSeparator, ':');
  EXPECT_EQ(FS.DecimalSeparator, '.');
  EXPECT_EQ(FS.ThousandSeparator, ',');  // the locale has none: the default stays
  EXPECT_EQ(FS.LongMonthNames[0], "January");
  EXPECT_EQ(FormatDateTime("ddddd", EncodeDate(2011, 3, 5), FS), "03/05/11");
}

}  // namespace
