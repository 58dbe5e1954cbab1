// Tests of the replace routines: case transfer, whole-word checks, when the
// repetition stops, and the exceptions of ReplaceUnlessFollowedBy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/NxAnsiStringUtils_search.h"

namespace {

struct MatchCaseCase {
  std::string S, Find, Repl;
  bool OnlyFirst, CheckNextChar;
  std::string Want;
  bool Changed;
};

WideString W(const std::string& S) { return Utf8ToWide(S); }

}  // namespace

TEST(ReplaceTextMatchCase, CasesOfBothForms) {
  // Cases where the 8-bit and the wide form agree.
  for (const MatchCaseCase& C : std::vector<MatchCaseCase>{
           {"Name and name", "name", "alice", false, false, "Alice and alice", true},
           {"NAME", "name", "alice", false, false, "Alice", true},
           {"x %NAME y", "%name", "bob", false, false, "x bob y", true},
           {"a b a", "A", "c", true, false, "c b a", true},
           {"a.txt b.TXT", "txt", "mac.txt", false, false, "a.mac.txt b.TXT", true},
           {"xaxa", "a", "", false, false, "xx", true},
           {"", "a", "b", false, false, "", false},
           {"abc", "", "b", false, false, "abc", false},
           {"%month/x", "%month", "May", false, true, "May/x", true},
           {"at %month", "%month", "May", false, true, "at May", true},
       }) {
    SCOPED_TRACE(C.S + " / " + C.Find + " -> " + C.Repl);
    std::string S = C.S;
    EXPECT_EQ(ReplaceTextMatchCase(S, C.Find, C.Repl, C.OnlyFirst, C.CheckNextChar), C.Changed);
    EXPECT_EQ(S, C.Want);
    WideString WS = W(C.S);
    EXPECT_EQ(ReplaceTextMatchCaseW(WS, W(C.Find), W(C.Repl), C.OnlyFirst, C.CheckNextChar), C.Changed);
    EXPECT_EQ(WS, W(C.Want));
  }
  EXPECT_EQ(ReplaceTextMatchCaseStr("Name", "NAME", "bob"), "Bob");
  EXPECT_EQ(ReplaceTextMatchCaseStrW(u"Name", u"NAME", u"bob"), u"Bob");
}

TEST(ReplaceTextMatchCase, WholeWordCheckDiffersBetweenForms) {
  // The wide form skips an occurrence followed by a letter and goes on.
  WideString WS = u"%monthnum %month";
  EXPECT_TRUE(ReplaceTextMatchCaseW(WS, u"%month", u"May", false, true));
  EXPECT_EQ(WS, u"%monthnum May");
  // The 8-bit form stops at the first occurrence not followed by a boundary.
  std::string S = "%monthnum %month";
  EXPECT_FALSE(ReplaceTextMatchCase(S, "%month", "May", false, true));
  EXPECT_EQ(S, "%monthnum %month");
  // A period is no boundary for the 8-bit form; a digit is no letter for the
  // wide form.
  S = "%month.";
  EXPECT_FALSE(ReplaceTextMatchCase(S, "%month", "May", false, true));
  WS = u"%month1";
  EXPECT_TRUE(ReplaceTextMatchCaseW(WS, u"%month", u"May", false, true));
  EXPECT_EQ(WS, u"May1");
}

TEST(ReplaceTextMatchCase, FirstLetterCaseOfNonAsciiReplacements) {
  // Lowering the first letter of a UTF-8 "Ä" keeps the text valid UTF-8.
  std::string S = "x X";
  EXPECT_TRUE(ReplaceTextMatchCase(S, "x", "\xC3\x84rger"));
  EXPECT_EQ(S, "\xC3\xA4rger \xC3\x84rger");
  // The wide form matches with the full case mapping; a found text starting
  // with a non-ASCII letter takes Repl unchanged.
  WideString WS = u"\u00E4b \u00C4B";
  EXPECT_TRUE(ReplaceTextMatchCaseW(WS, u"\u00C4b", u"zz"));
  EXPECT_EQ(WS, u"zz zz");
  WS = u"Stra\u00DFe";
  EXPECT_FALSE(ReplaceTextMatchCaseW(WS, u"strasse", u"x"));
}

TEST(ReplaceAll, EveryOccurrenceAndEnds) {
  struct Case {
    std::string S, Find, Repl, Want;
    bool Changed;
  };
  for (const Case& C : std::vector<Case>{
           {"aaa", "a", "b", "bbb", true},
           {"aaa", "a", "ab", "abaa", true},  // the replacement holds Find: once only
           {"a////b", "//", "/", "a/b", true},  // the changed text is searched again
           {"aab", "ab", "b", "b", true},
           {"aab", "ab", "ba", "baa", true},
           {"abc", "x", "y", "abc", false},
           {"abc", "", "y", "abc", false},
           // Would grow without end; stops after three replacements (the
           // original text's length).
           {"aab", "ab", "bbaa", "bbabbaaaa", true},
       }) {
    SCOPED_TRACE(C.S + " / " + C.Find + " -> " + C.Repl);
    std::string S = C.S;
    EXPECT_EQ(ReplaceAll(S, C.Find, C.Repl), C.Changed);
    EXPECT_EQ(S, C.Want);
    WideString WS = W(C.S);
    EXPECT_EQ(ReplaceAllW(WS, W(C.Find), W(C.Repl)), C.Changed);
    EXPECT_EQ(WS, W(C.Want));
  }
}

TEST(ReplaceTextMatchCase, RepetitionThatWouldNotEndStops) {
  std::string S = "aab";
  EXPECT_TRUE(ReplaceTextMatchCase(S, "ab", "bbaa"));
  EXPECT_EQ(S, "bbabbaaaa");
  S = "a//B//c";
  EXPECT_TRUE(ReplaceTextMatchCase(S, "//", "/"));
  EXPECT_EQ(S, "a/B/c");
}

TEST(ReplaceUnlessFollowedBy, Exceptions) {
  std::string S = "a, b,c";
  EXPECT_TRUE(ReplaceUnlessFollowedBy(S, ",", "\r\n", " "));
  EXPECT_EQ(S, "a, b\r\nc");
  S = "x, y";
  EXPECT_FALSE(ReplaceUnlessFollowedBy(S, ",", "", " "));
  EXPECT_EQ(S, "x, y");
  S = "1;2;;3;";
  EXPECT_TRUE(ReplaceUnlessFollowedBy(S, ";", ";;", ";", "", "3"));
  // Inserted text is never searched again; ";;" and ";3" stay.
  EXPECT_EQ(S, "1;;2;;3;;");
  S = "aaa";
  EXPECT_TRUE(ReplaceUnlessFollowedBy(S, "a", "", "", "", ""));
  EXPECT_EQ(S, "");
  WideString WS = u"a, b,c";
  EXPECT_TRUE(ReplaceUnlessFollowedByW(WS, u",", u"\r\n", u" "));
  EXPECT_EQ(WS, u"a, b\r\nc");
  EXPECT_FALSE(ReplaceUnlessFollowedByW(WS, u"", u"x", u" "));
}
