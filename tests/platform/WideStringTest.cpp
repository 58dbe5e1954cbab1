// UTF-8 and UTF-16 conversion at the system edge.
#include <gtest/gtest.h>

#include <string>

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

TEST(WideString, IntoAReusedStringGivesTheWholeTextWhereverTheFirstNonAsciiIs) {
  // A longer earlier text in the target never shows through; the ASCII
  // part before the first other character is kept exactly.
  std::string Out(300, '#');
  for (const std::string& Text : {std::string(), std::string("plain/path.txt"), std::string("\xC3\xA9t\xC3\xA9"),
                                 std::string("dir/caf\xC3\xA9/\xF0\x9F\x98\x80x"), std::string("end\xE2\x82\xAC"),
                                 std::string("raw\xE9" "byte"), std::string(200, 'a') + "\xC3\xA9"}) {
    SCOPED_TRACE(Text);
    WideToUtf8Into(Utf8ToWide(Text), Out);
    EXPECT_EQ(Out, Text);
  }
  WideToUtf8Into(WideString{u'a', 0xDC00, u'b'}, Out);  // a lone low surrogate
  EXPECT_EQ(Out, "a\xEF\xBF\xBD" "b");
}

TEST(WideString, OneOtherCharacterAnywhereInAnAsciiRunIsKept) {
  // The ASCII runs are taken several characters at a time: every length
  // around those steps (up to two of the widest), with one other character
  // at every place (or none): é, and one above the first 256 (č).
  WideString Wide;
  std::string Narrow;
  for (const auto& [Other, OtherUtf8] : {std::pair<char16_t, std::string>{0xE9, "\xC3\xA9"}, {0x10D, "\xC4\x8D"}}) {
    for (size_t Length = 0; Length <= 35; ++Length) {
      for (size_t At = 0; At <= Length; ++At) {
        SCOPED_TRACE(std::to_string(Other) + ": " + std::to_string(Length) + " at " + std::to_string(At));
        WideString WantWide;
        std::string WantNarrow;
        for (size_t I = 0; I < Length; ++I) {
          const char C = static_cast<char>('a' + I % 26);
          WantWide += I == At ? Other : static_cast<char16_t>(C);
          WantNarrow += I == At ? OtherUtf8 : std::string(1, C);
        }
        WideToUtf8Into(WantWide, Narrow);
        EXPECT_EQ(Narrow, WantNarrow);
        Utf8ToWideInto(WantNarrow.data(), WantNarrow.size(), Wide);
        EXPECT_EQ(Wide, WantWide);
      }
    }
  }
}

TEST(WideString, ReplacingFormShowsOneMarkPerBrokenSequence) {
  EXPECT_EQ(Utf8ToWideReplacing("\xC3"), WideString(1, 0xFFFD));
  EXPECT_EQ(Utf8ToWideReplacing("\xC0\xAF"), WideString(1, 0xFFFD));  // overlong "/"
  EXPECT_EQ(Utf8ToWideReplacing("a\xFF" "b"), (WideString{u'a', 0xFFFD, u'b'}));
}
