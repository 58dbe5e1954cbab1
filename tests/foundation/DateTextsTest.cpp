// Locale-safe date and time texts: scanners, fallbacks, explicit formats,
// fixed texts and rounding to the minute.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/NxUtils_datetexts.h"

namespace {

// Parses and prints dates and times under explicit format settings and compares the results with
// values built from numbers. At adds a day number and a fraction of a day, the two parts of a
// TDateTime, German supplies settings that differ from the defaults, and MessageOf turns a
// conversion error into its text. Whole dates are compared exactly, while values with a time go
// through ExpectSameTime, since fractions of a day are rarely exact in binary. Several cases reuse
// one settings object over many calls to show that parsing leaves it unchanged.
TDateTime At(int Y, int Mo, int D, int H = 0, int Mi = 0, int S = 0, int Ms = 0) {
  return EncodeDate(Y, Mo, D) + EncodeTime(H, Mi, S, Ms);
}

// Equal to the millisecond.
void ExpectSameTime(TDateTime Got, TDateTime Want) { EXPECT_NEAR(Got, Want, 0.5 / 86400000.0); }

// The decimal comma matters for times too: it separates the milliseconds in "09:05:03,250". Fields
// not set here keep their defaults.
TFormatSettings German() {
  TFormatSettings S;
  S.ShortDateFormat = "dd.mm.yyyy";
  S.DateSeparator = '.';
  S.DecimalSeparator = ',';
  return S;
}

// Only EConvertError is caught; another exception type escapes and fails the test. The fallback
// text matches no expected message, so a missing throw shows up as a mismatch.
std::string MessageOf(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const EConvertError& E) {
    return E.what();
  }
  return "(no EConvertError)";
}

}  // namespace

TEST(DateTexts, ScannersFollowTheSettings) {
  const TFormatSettings Default;  // d/m/y with "-"
  TFormatSettings Us;
  Us.ShortDateFormat = "M/d/yyyy";
  Us.DateSeparator = '/';
  struct Case {
    std::string Text;
    const TFormatSettings* Settings;
    TDateTime Want;
  };
  // A null settings pointer stands for German(), resolved inside the loop.
  for (const Case& C : std::vector<Case>{
           {"5-3-2011", &Default, At(2011, 3, 5)},
           {" 05 - 03 - 2011 ", &Default, At(2011, 3, 5)},
           {"2011-03-05", &Default, At(2011, 3, 5)},  // a long first number is the year
           {"3/5/2011", &Us, At(2011, 3, 5)},
           {"31.12.2011", nullptr, At(2011, 12, 31)},
       }) {
    SCOPED_TRACE(C.Text);
    const TFormatSettings S = C.Settings ? *C.Settings : German();
    EXPECT_EQ(StrToDate(C.Text, S), C.Want);
  }
  uint16_t Y, M, D;
  DecodeDate(StrToDate("5-3-11", Default), Y, M, D);
  // A two-digit year lands in the current century: 11 becomes 2011.
  EXPECT_EQ(Y, 2011);
  DecodeDate(NowLocal(), Y, M, D);
  // The expected year is read from the clock, so the check does not age.
  EXPECT_EQ(StrToDate("5-3", Default), At(Y, 3, 5));  // day and month of the current year

  ExpectSameTime(StrToTime("10:15", Default), EncodeTime(10, 15, 0, 0));
  ExpectSameTime(StrToTime("09:05:03", Default), EncodeTime(9, 5, 3, 0));
  ExpectSameTime(StrToTime("09:05:03,250", German()), EncodeTime(9, 5, 3, 250));
  // The marker may follow or precede the time. 1:30 PM is 13:30, and 12:10 AM is ten minutes past
  // midnight.
  ExpectSameTime(StrToTime("1:30 PM", Default), EncodeTime(13, 30, 0, 0));
  ExpectSameTime(StrToTime("am 12:10", Default), EncodeTime(0, 10, 0, 0));
  ExpectSameTime(StrToDateTime("5-3-2011 10:15:30", Default), At(2011, 3, 5, 10, 15, 30));
  ExpectSameTime(StrToDateTime("10:15", Default), EncodeTime(10, 15, 0, 0));  // day 0
  EXPECT_EQ(StrToDateTime("5-3-2011", Default), At(2011, 3, 5));

  // An hour alone is not a time, trailing text is refused, and 13 is no hour on the 12-hour clock
  // that PM asks for.
  for (const char* Bad : {"", "25:99", "10", "10:15 x", "13:00 PM"})
    EXPECT_THROW(StrToTime(Bad, Default), EConvertError) << Bad;
  // "5/3/2011" fails only because the default separator is "-"; a day missing from the calendar,
  // such as 31 February, is refused instead of rolling into March.
  for (const char* Bad : {"", "31-2-2011", "5-3-2011x", "5/3/2011", "xx"})
    EXPECT_THROW(StrToDate(Bad, Default), EConvertError) << Bad;
  EXPECT_EQ(MessageOf([] { StrToDateTime("nonsense"); }), "'nonsense' is not a valid date and time");
}

TEST(DateTexts, SafeParsersFallBackAndLeaveTheSettingsAlone) {
  TFormatSettings S;
  S.ShortTimeFormat = "h:nn AMPM";
  const TFormatSettings Before = S;
  EXPECT_THROW(StrToTimeSafe("25:99", S), EConvertError);
  // The settings must be intact after a throw as well, not only after a successful parse.
  EXPECT_EQ(S.ShortTimeFormat, Before.ShortTimeFormat);
  ExpectSameTime(StrToTimeSafeW(u"10:15:07", S), EncodeTime(10, 15, 7, 0));

  S.ShortDateFormat = "dd-MMM-yyyy";
  S.DateSeparator = '-';
  // The month name in the format is reduced to a number, so the text does not depend on the
  // language and StrToDateSafe can read it back. The 13:00 is dropped.
  const std::string Text = DateToStrSafe(At(2011, 3, 5, 13, 0, 0), S);
  EXPECT_EQ(Text, "05-03-2011");
  EXPECT_EQ(StrToDateSafe(Text, S), At(2011, 3, 5));
  ExpectSameTime(StrToDateTimeSafe("05-03-2011 10:15", S), At(2011, 3, 5, 10, 15));
  ExpectSameTime(StrToDateTimeSafeW(u"05-03-2011 10:15", S), At(2011, 3, 5, 10, 15));
  EXPECT_EQ(S.ShortDateFormat, "dd-MMM-yyyy");

  EXPECT_EQ(StrToDateSafeW(u"05-03-2011", S), At(2011, 3, 5));
  // The message quotes the reduced format actually used for parsing, not the dd-MMM-yyyy still
  // held in S.
  EXPECT_EQ(MessageOf([&] { StrToDateSafeW(u"junk", S); }),
            "'junk' is not a valid date / ShortDateFormat=dd-MM-yyyy");

  // One letter is taken off a run of three or more: MMMM becomes MMM, which is still a name, and
  // mmm becomes mm. A two-letter month stays.
  EXPECT_EQ(ReduceMonthNameFormat("d MMMM yyyy"), "d MMM yyyy");
  EXPECT_EQ(ReduceMonthNameFormat("dd-mmm-yy"), "dd-mm-yy");
  EXPECT_EQ(ReduceMonthNameFormat("dd/mm/yyyy"), "dd/mm/yyyy");
}

TEST(DateTexts, DateOrIsoFallback) {
  const TFormatSettings Default;  // d/m/y
  // The given settings suffice here, because a long first number is read as the year.
  EXPECT_EQ(StrToDateOrISO("2011-03-05", Default), At(2011, 3, 5));
  // Unreadable text gives 0 instead of an exception. As a date 0 is 1899-12-30, so a caller cannot
  // tell the two apart.
  EXPECT_EQ(StrToDateOrISO("garbage", Default), 0);
  TFormatSettings Dotted = German();
  EXPECT_EQ(StrToDateOrISO("2011-03-05", Dotted), At(2011, 3, 5));  // only the ISO retry reads it
  EXPECT_EQ(StrToDateOrISOW(u"05.03.2011", Dotted), At(2011, 3, 5));
  // The ISO retry needs another order and separator, and these must not leak into the caller's
  // settings.
  EXPECT_EQ(Dotted.ShortDateFormat, "dd.mm.yyyy");
}

TEST(DateTexts, ExplicitFormats) {
  const TFormatSettings Default;
  // The defaults expect "-", so this text is readable only through the format and separator passed
  // in.
  EXPECT_EQ(StrToDateFmt("31.12.2011", "dd.mm.yyyy", '.', Default), At(2011, 12, 31));
  EXPECT_EQ(MessageOf([&] { StrToDateFmt("xx", "dd.mm.yyyy", '.', Default); }),
            "'xx' is not a valid date / Format=dd.mm.yyyy");
  // An empty format and a NUL separator keep the settings' own.
  EXPECT_EQ(StrToDateFmt("5-3-2011", "", '\0', Default), At(2011, 3, 5));

  // Date and time have separators of their own, "/" and ".", passed in that order.
  ExpectSameTime(StrToDateTimeFmt("12/31/2011 23.59.58", "mm/dd/yyyy", "hh.nn.ss", '/', '.', Default),
                 At(2011, 12, 31, 23, 59, 58));
  EXPECT_EQ(MessageOf([&] { StrToDateTimeFmt("x", "mm/dd/yyyy", "hh.nn.ss", '/', '.', Default); }),
            "'x' is not a valid date and time / Format=mm/dd/yyyy hh.nn.ss");

  ExpectSameTime(StrToTimeFmt("07.30", "hh.nn", '.', Default), EncodeTime(7, 30, 0, 0));
  // The colon is refused because "." was given. The wording names date and time although only a
  // time was parsed.
  EXPECT_EQ(MessageOf([&] { StrToTimeFmt("7:30", "hh.nn", '.', Default); }),
            "'7:30' is not a valid date and time / Format=hh.nn");
}

TEST(DateTexts, FixedTextsAndRounding) {
  EXPECT_EQ(DateToISOText(At(2011, 2, 1, 23, 0, 0)), "2011-02-01");
  // The year is padded to four digits, which keeps these texts sortable.
  EXPECT_EQ(DateToISOText(At(987, 12, 9)), "0987-12-09");
  EXPECT_EQ(TimeToHMSText(At(2011, 2, 1, 9, 5, 3)), "09:05:03");

  struct Case {
    TDateTime In, Want;
  };
  // The half minute is the border: 29.999 seconds go down, 30 go up. The carry may run through
  // hour, day and year.
  for (const Case& C : std::vector<Case>{
           {At(2011, 3, 5, 10, 15, 29, 999), At(2011, 3, 5, 10, 15)},
           {At(2011, 3, 5, 10, 15, 30), At(2011, 3, 5, 10, 16)},
           {At(2011, 3, 5, 10, 59, 45), At(2011, 3, 5, 11, 0)},
           {At(2011, 3, 5, 23, 59, 45), At(2011, 3, 6, 0, 0)},   // crosses midnight: next day
           {At(2011, 12, 31, 23, 59, 30), At(2012, 1, 1, 0, 0)},
           {At(2011, 3, 5), At(2011, 3, 5)},
       }) {
    ExpectSameTime(RoundToMinute(C.In), C.Want);
  }
  // Before 1899-12-30 the time of day counts away from day 0.
  ExpectSameTime(RoundToMinute(-1.0 - EncodeTime(23, 59, 40, 0)), 0.0);
  // -2.2504 means 6:00:31 on day -2, so rounding up to 6:01 makes the number smaller (-2.2507).
  // Plain rounding of the number towards later times would go the wrong way.
  ExpectSameTime(RoundToMinute(-2.0 - EncodeTime(6, 0, 31, 0)), -2.0 - EncodeTime(6, 1, 0, 0));
}
