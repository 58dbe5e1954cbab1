// UTF-8 and UTF-16 conversion at the system edge.
#include <gtest/gtest.h>

#include "platform/WideString.h"

TEST(WideString, RoundTripsValidText) {
  const std::string Text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  const WideString Wide = Utf8ToWide(Text);
  EXPECT_EQ(Wide, (WideString{u'a', 0xE9, 0x20AC, 0xD83D, 0xDE00}));
  EXPECT_EQ(WideToUtf8(Wide), Text);
  EXPECT_EQ(WideToUtf8(WideString(1, 0xD800)), "\xEF\xBF\xBD");
}

TEST(WideString, BrokenBytesSurviveTheRoundTrip) {
  // Names on disk need not be UTF-8; each must lead back to its own bytes.
  for (const std::string Name : {"\xC3", "\xC0\xAF", "caf\xE9.txt", "\xFF\xFE", "\xE2\x82x", "\xED\xA0\x80"}) {
    SCOPED_TRACE(Name);
    const WideString Wide = Utf8ToWide(Name);
    EXPECT_EQ(WideToUtf8(Wide), Name);
    EXPECT_EQ(Wide.find(u'\uFFFD'), WideString::npos);
  }
  EXPECT_NE(Utf8ToWide("\xE9"), Utf8ToWide("\xE8"));
  EXPECT_EQ(Utf8ToWide("\xE2\x82x"), (WideString{0xDCE2, 0xDC82, u'x'}));
}

TEST(WideString, ReplacingFormShowsOneMarkPerBrokenSequence) {
  EXPECT_EQ(Utf8ToWideReplacing("\xC3"), WideString(1, 0xFFFD));
  EXPECT_EQ(Utf8ToWideReplacing("\xC0\xAF"), WideString(1, 0xFFFD));  // overlong "/"
  EXPECT_EQ(Utf8ToWideReplacing("a\xFF" "b"), (WideString{u'a', 0xFFFD, u'b'}));
}
