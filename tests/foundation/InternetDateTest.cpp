// Tests of the Internet date-time parser, zone texts and the clocks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/Basics.h"
#include "foundation/NxFormatSettings.h"
#include "tests/support/TestSupport.h"

namespace {

TDateTime At(int Y, int Mo, int D, int H = 0, int Mi = 0, int S = 0) {
  TDateTime Date = 0, Time = 0;
  EXPECT_TRUE(TryEncodeDate(Y, Mo, D, Date));
  EXPECT_TRUE(TryEncodeTime(H, Mi, S, 0, Time));
  return Date + Time;
}

constexpr double Ms = 1.0 / 86400000.0;

}  // namespace

TEST(InternetDate, FormsAndZonesGiveTheSameUtcTime) {
  const TDateTime Want = At(1994, 11, 6, 8, 49, 37);
  for (const char* Text : {"Sun, 06 Nov 1994 08:49:37 GMT",   // HTTP / RFC 1123
                           "Sunday, 06-Nov-94 08:49:37 GMT",  // RFC 850
                           "Sun Nov  6 08:49:37 1994",        // asctime
                           "Sun,06 Nov 1994 08:49:37 GMT",    // no blank after the comma
                           "06 Nov 1994 08:49:37 Z",
                           "Sun, 6 Nov 94 08:49:37 UT",
                           "Sun, 06 Nov 1994 09:49:37 +0100",  // e-mail, numeric zones
                           "Sun, 06 Nov 1994 03:49:37 -0500",
                           "Sun, 06 Nov 1994 03:49:37 EST",    // named zones
                           "Sun, 06 Nov 1994 01:49:37 pdt",
                           "Sun, 06 Nov 1994 09:49:37 BST",
                           "Sun, 06 Nov 1994 08:49:37 R",      // military letters count as UTC
                           "  Sun, 06 Nov 1994 08:49:37 GMT\r\n"}) {
    SCOPED_TRACE(Text);
    EXPECT_NEAR(RfcDateTimeToUTC(Text), Want, Ms);
  }
}

TEST(InternetDate, OffsetsAcrossMidnightAndHalfHours) {
  EXPECT_NEAR(RfcDateTimeToUTC("Tue, 15 Nov 1994 08:12:31 +0100"), At(1994, 11, 15, 7, 12, 31), Ms);
  EXPECT_NEAR(RfcDateTimeToUTC("Tue, 15 Nov 1994 08:12:31 -0500"), At(1994, 11, 15, 13, 12, 31), Ms);
  EXPECT_NEAR(RfcDateTimeToUTC("Tue, 15 Nov 1994 08:12:31 EST"), At(1994, 11, 15, 13, 12, 31), Ms);
  EXPECT_NEAR(RfcDateTimeToUTC("Mon, 31 Dec 2001 22:30:00 -0230"), At(2002, 1, 1, 1, 0, 0), Ms);
  EXPECT_NEAR(RfcDateTimeToUTC("Tue, 01 Jan 2002 01:00:00 NST"), At(2002, 1, 1, 4, 30, 0), Ms);
}

TEST(InternetDate, ParsingDetails) {
  struct Case {
    std::string Text;
    TDateTime Want;
    std::string Zone;
  };
  for (const Case& C : std::vector<Case>{
           {"Fri, 07 Sep 2001 10:00:00 PM", At(2001, 9, 7, 22), ""},
           {"Fri, 07 Sep 2001 12:30:00 AM", At(2001, 9, 7, 0, 30), ""},
           {"Fri, 07 Sep 2001 12:30:00 PM", At(2001, 9, 7, 12, 30), ""},
           {"01 Jan 79 00:00:00 GMT", At(2079, 1, 1), "GMT"},
           {"01 Jan 80 00:00:00 GMT", At(1980, 1, 1), "GMT"},
           {"7 Sep 2001", At(2001, 9, 7), ""},
           // The year 1900 is a year, not the mark of the asctime form.
           {"Tue, 09 Jan 1900 10:00:00 GMT", At(1900, 1, 9, 10), "GMT"},
           {"Tue Jan  9 10:00:00 1900", At(1900, 1, 9, 10), ""},
           {"Sep 7 2001 10:20", At(2001, 9, 7, 10, 20), ""},
           {"01 Foo 2001 10:00:00 GMT", 0, ""},   // unknown month: no date
           {"31 Feb 2001 10:00:00", 0, ""},       // impossible date
           {"01 Jan 2001 25:00:00", 0, ""},       // impossible time
           {"", 0, ""},
       }) {
    SCOPED_TRACE(C.Text);
    std::string Text = C.Text;
    const TDateTime Got = ParseInternetDateTime(Text);
    EXPECT_NEAR(Got, C.Want, Ms);
    if (C.Want != 0) {
      EXPECT_EQ(Text, C.Zone);
    }
  }
  EXPECT_EQ(RfcDateTimeToUTC(""), 0);
  EXPECT_NEAR(RfcDateTimeToUTC("Tue, 09 Jan 1900 10:00:00 +0100"), At(1900, 1, 9, 9), Ms);
  EXPECT_EQ(RfcDateTimeToUTC("01 Foo 2001 10:00:00 EST"), 0);  // no zone makes a failure a time
  EXPECT_EQ(InternetDateTimeToLocal(""), 0);
}

TEST(InternetDate, ZoneTexts) {
  struct Case {
    std::string Zone;
    int32_t Minutes;
  };
  for (const Case& C : std::vector<Case>{{"pdt", 420}, {"est", 300}, {"BST", -60}, {"CET", 0}, {"GMT", 0},
                                         {"", 0}, {"NST", 210}, {"A", -60}, {"M", -720}, {"N", 60},
                                         {"Y", 720}, {"Z", 0}, {"J", 0}, {"+0100", -60}, {"-0530", 330},
                                         {"0200", -120}, {"+01", -60}, {"+01:30", -90}, {"+2500", 0},
                                         {"+1x", 0}}) {
    SCOPED_TRACE(C.Zone);
    EXPECT_EQ(TimeZoneOffsetMinutes(C.Zone), C.Minutes);
  }
  EXPECT_NEAR(GmtOffsetTextToDays(" +0130 "), 90.0 / 1440, Ms);
  EXPECT_NEAR(GmtOffsetTextToDays("-0100xyz"), -1.0 / 24, Ms);
  EXPECT_EQ(GmtOffsetTextToDays("+01"), 0);
  EXPECT_EQ(GmtOffsetTextToDays("0100"), 0);
  EXPECT_EQ(GmtOffsetTextToDays("+01a0"), 0);
}

TEST(InternetDate, NamesArraysAndFetching) {
  EXPECT_EQ(DayNameIndex("sun"), 1);
  EXPECT_EQ(DayNameIndex("Sat"), 7);
  EXPECT_EQ(DayNameIndex("Sunday"), 0);
  EXPECT_EQ(MonthNameIndex("dec"), 12);
  EXPECT_EQ(MonthNameIndex("Ja"), 0);
  EXPECT_EQ(IndexOfTextInArray("b", {"a", "B", "b"}, false), 1);
  EXPECT_EQ(IndexOfTextInArray("b", {"a", "B", "b"}, true), 2);
  EXPECT_EQ(IndexOfTextInArray("b", {}, false), -1);

  std::string Text = "key=Value=rest";
  EXPECT_EQ(FetchDelimited(Text, "=", true, true), "key");
  EXPECT_EQ(Text, "Value=rest");
  Text = "aXbxc";
  EXPECT_EQ(FetchDelimited(Text, "x", false, false), "a");
  EXPECT_EQ(Text, "aXbxc");
  EXPECT_EQ(FetchDelimited(Text, "x", true, true), "aXb");
  EXPECT_EQ(Text, "c");
  EXPECT_EQ(FetchDelimited(Text, ";", true, true), "c");
  EXPECT_EQ(Text, "");
  Text = std::string("a\0b", 3);
  EXPECT_EQ(FetchDelimited(Text, std::string(1, '\0'), true, false), "a");
  EXPECT_EQ(Text, "b");
  Text = "nameENDrest";
  EXPECT_EQ(FetchDelimitedNoCase(Text, "end", true), "name");
  EXPECT_EQ(Text, "rest");
  EXPECT_EQ(FetchDelimitedNoCase(Text, "", false), "rest");
}

TEST(InternetDate, ClocksFollowTheZone) {
  {
    testsupport::ScopedTimeZone Zone("UTC0");
    EXPECT_EQ(TimeZoneBiasDays(), 0);
  }
  {
    testsupport::ScopedTimeZone Zone("XXX-5:30");  // 5.5 hours east, no daylight saving
    EXPECT_NEAR(TimeZoneBiasDays(), 330.0 / 1440, 1e-12);
    const TDateTime Utc = RfcDateTimeToUTC("Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_NEAR(InternetDateTimeToLocal("Sun, 06 Nov 1994 08:49:37 GMT"), Utc + 330.0 / 1440, Ms);
    // NowUTC agrees with the local clock less the bias.
    EXPECT_NEAR(NowUTC(), NowLocal() - TimeZoneBiasDays(), 5.0 / 86400);
  }
  const auto Seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(NowUTC(), 25569.0 + Seconds / 86400.0, 5.0 / 86400);
}
