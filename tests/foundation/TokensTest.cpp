// Taking items off the front of a text: delimiters, tokens, words, digits and
// comma-list membership.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/NxAnsiStringUtils_tokens.h"

namespace {

TEST(Fetch, TrimsAroundTheItem) {
  struct Case {
    std::string In;
    char Delim;
    std::string Item, Rest;
  };
  // The outer blanks go first, then the text is cut at the first delimiter and the rest loses its
  // leading blanks: "  ab , cd " gives "ab " and "cd". Without a delimiter the whole text is the
  // item and the rest is empty.
  const std::vector<Case> Cases = {
      {"  ab , cd ", ',', "ab ", "cd"},  // the blank before the comma stays
      {"\t plain text ", ',', "plain text", ""},
      {"", ',', "", ""},
      {"a,,b", ',', "a", ",b"},
      {",x", ',', "", "x"},
      {"a;b\r\n", ';', "a", "b\r\n"},  // a trailing CR LF is not trimmed
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.In);
    std::string S = C.In;
    EXPECT_EQ(Fetch(S, C.Delim), C.Item);
    EXPECT_EQ(S, C.Rest);
    WideString W = Utf8ToWide(C.In);
    EXPECT_EQ(FetchW(W, static_cast<WideChar>(C.Delim)), Utf8ToWide(C.Item));
    EXPECT_EQ(W, Utf8ToWide(C.Rest));
  }
}

TEST(FetchAny, FirstOccurrencesAndTheFourthDelimiter) {
  // All six delimiters are the same comma, and its first occurrence is at the front, where it does
  // not end an item. The second comma is not tried, so the whole text comes back.
  std::string S = ",abc,def";
  EXPECT_EQ(FetchAny(S, ',', ',', ',', ',', ',', ','), ",abc,def");
  EXPECT_EQ(S, "");

  // The earliest delimiter in the text wins, not the first in the argument list: ";" comes before
  // "|" here.
  S = "a;b|c";
  EXPECT_EQ(FetchAny(S, '|', ';', 'x', 'y', 'z', 'w'), "a");
  EXPECT_EQ(S, "b|c");

  // The fourth delimiter is not consumed but stays at the front of the rest. The others are
  // dropped, like ";" above.
  S = "a(b";
  EXPECT_EQ(FetchAny(S, ' ', ';', ',', '(', '[', '{'), "a");
  EXPECT_EQ(S, "(b");

  // A text starting with a delimiter still ends at another one.
  S = ";x y";
  EXPECT_EQ(FetchAny(S, ' ', ';', ',', '(', '[', '{'), ";x");
  EXPECT_EQ(S, "y");
}

TEST(FetchToken, Sequences) {
  struct Case {
    std::string In;
    std::vector<std::string> Tokens;
  };
  // "(" stays with the token it opens, as in "(a", while "[" and "{" are dropped: "x[1]{2}" gives
  // "x", "1]" and "2}". Closing brackets do not separate.
  const std::vector<Case> Cases = {
      {"name(a)", {"name", "(a)"}},
      {"a;b", {"a", "b"}},
      {"Copy(a,b)", {"Copy", "(a", "b)"}},
      {"  cmd  /x,y  ", {"cmd", "/x", "y"}},
      {"x[1]{2}", {"x", "1]", "2}"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.In);
    std::string S = C.In;
    // The loop relies on FetchToken shortening the text on each call until it is empty.
    std::vector<std::string> Got;
    while (!S.empty()) Got.push_back(FetchToken(S));
    EXPECT_EQ(Got, C.Tokens);
    WideString W = Utf8ToWide(C.In);
    EXPECT_EQ(FetchTokenW(W), Utf8ToWide(C.Tokens.front()));
  }
  // GetFirstTokenW only looks: the source text is unchanged afterwards.
  const WideString Cmd = u"cmd /x";
  EXPECT_EQ(GetFirstTokenW(Cmd), u"cmd");
  EXPECT_EQ(Cmd, u"cmd /x");
  EXPECT_EQ(GetFirstToken("run;x"), "run");
}

TEST(FetchWord, NoTrimming) {
  // Exactly one blank is consumed per call, so two blanks in a row yield an empty word between
  // them.
  std::string S = "a  b";
  EXPECT_EQ(FetchWord(S), "a");
  EXPECT_EQ(S, " b");
  EXPECT_EQ(FetchWord(S), "");
  EXPECT_EQ(S, "b");
  EXPECT_EQ(FetchWord(S), "b");
  EXPECT_EQ(S, "");
  WideString W = u" x";
  EXPECT_EQ(FetchWordW(W), u"");
  EXPECT_EQ(W, u"x");

  S = "left__mid__right";
  EXPECT_EQ(FetchToDoubleUnderscore(S), "left");
  EXPECT_EQ(S, "mid__right");
  // A single underscore does not separate. Of three in a row the first two are taken as the
  // separator, and the third stays with the rest.
  S = "a_b___c";
  EXPECT_EQ(FetchToDoubleUnderscore(S), "a_b");
  EXPECT_EQ(S, "_c");
  W = u"only";
  EXPECT_EQ(FetchToDoubleUnderscoreW(W), u"only");
  EXPECT_EQ(W, u"");
}

TEST(FetchLeadingDigits, Cases) {
  std::string S = " 12ab";
  EXPECT_EQ(FetchLeadingDigits(S), "12");
  EXPECT_EQ(S, "ab");
  S = "ab";
  EXPECT_EQ(FetchLeadingDigits(S), "");
  EXPECT_EQ(S, "ab");
  // Digits come back as text, so leading zeros survive. Blanks and line breaks around them are
  // dropped.
  S = "\t007 \r\n";
  EXPECT_EQ(FetchLeadingDigits(S), "007");
  EXPECT_EQ(S, "");
}

TEST(InCommaList, Membership) {
  struct Case {
    std::string Item, List;
    bool Want;
  };
  // Entries are compared whole, ignoring case and the blanks around them. Empty entries do not
  // disturb the search, and an empty item is not found in an empty list.
  const std::vector<Case> Cases = {
      {"abc", "x, ABC ,y", true},
      {"ab", "x, ABC ,y", false},
      {"x", "", false},
      {"", "", false},
      {"y", "x,   y", true},
      {"x", "x   , y", true},
      {"z", ",,z,,", true},
      {"a b", "a b,c", true},
      {"c", "a b,c ", true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Item + " in " + C.List);
    EXPECT_EQ(InCommaList(C.Item, C.List), C.Want);
  }
}

}  // namespace
