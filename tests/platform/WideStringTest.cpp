#include <gtest/gtest.h>

#include "platform/WideString.h"

TEST(WideString, RoundTripsAndReplacesBrokenInput) {
  const std::string Text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  const WideString Wide = Utf8ToWide(Text);
  EXPECT_EQ(Wide, (WideString{u'a', 0xE9, 0x20AC, 0xD83D, 0xDE00}));
  EXPECT_EQ(WideToUtf8(Wide), Text);
  EXPECT_EQ(Utf8ToWide("\xC3"), WideString(1, 0xFFFD));
  EXPECT_EQ(Utf8ToWide("\xC0\xAF"), WideString(1, 0xFFFD));  // overlong "/"
  EXPECT_EQ(WideToUtf8(WideString(1, 0xD800)), "\xEF\xBF\xBD");
}
