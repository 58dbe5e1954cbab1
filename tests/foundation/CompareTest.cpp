// Orderings and case routines: the exact rules sorted name lists depend on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/NxAnsiStringUtils_compare.h"

namespace {

// Compares short texts chosen where the ordering, prefix, search and case functions part ways:
// which letters they fold, whether an inner zero ends the text, and how lengths count. Functions
// checked for exactly -1, 0 or 1 are tested with EXPECT_EQ, those where only the sign matters with
// EXPECT_LT or EXPECT_GT. W turns UTF-8 literals into wide texts so that accented letters can be
// written as they are. The cases are independent of one another.
WideString W(const std::string& S) { return Utf8ToWide(S); }

TEST(CompareTextW, Orderings) {
  struct Case {
    WideString A, B;
    int32_t Want;
  };
  // "@" and "`" differ by 32 just as a letter pair does, so a fold reaching one code further down
  // would make them equal.
  const std::vector<Case> Cases = {
      {u"abc", u"ABC", 0},
      {W("Äpfel"), W("äpfel"), 0},
      {u"a", u"B", -1},
      {u"_", u"a", 1},  // 95 against the folded 65
      {u"", u"a", -1},
      {u"a", u"", 1},
      {u"", u"", 0},
      {u"ab", u"abc", -1},
      {u"abc", u"ab", 1},
      {W("é"), W("É"), 0},
      {W("÷"), W("×"), 0},  // 0xF7 folds to 0xD7 like the letters around it
      {W("ÿ"), W("Ÿ"), -1},  // 0xFF is not folded; 0x178 lies outside 65–254
      {u"@", u"`", -1},      // 64 is outside the fold range: codes decide
      {WideString(u"a\0x", 3), WideString(u"A\0y", 3), 0},
      {WideString(u"a\0x", 3), u"a", 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(WideToUtf8(C.A) + " / " + WideToUtf8(C.B));
    EXPECT_EQ(CompareTextW(C.A, C.B), C.Want);
  }
}

TEST(CompareWideStr, OrdersByCodeAndStopsAtInnerZero) {
  // The opposite of CompareTextW: unfolded, 97 is above 66, while folded 65 is below 66.
  EXPECT_EQ(CompareWideStr(u"a", u"B"), 1);
  EXPECT_EQ(CompareWideStr(u"B", u"a"), -1);
  EXPECT_EQ(CompareWideStr(u"abc", u"abc"), 0);
  EXPECT_EQ(CompareWideStr(u"", u"x"), -1);
  EXPECT_EQ(CompareWideStr(u"ab", u"abc"), -1);
  // The explicit length keeps the zero and the letter behind it; a plain literal would end at the
  // zero and the three calls could not differ.
  const WideString A(u"ab\0c", 4), B(u"ab\0d", 4);
  EXPECT_EQ(CompareWideStr(A, B), 0);
  EXPECT_EQ(CompareTextW(A, B), 0);
  EXPECT_EQ(CompareWideOrdinal(A, B), -1);
}

TEST(CompareWideOrdinal, FullLengths) {
  EXPECT_EQ(CompareWideOrdinal(u"", u""), 0);
  EXPECT_EQ(CompareWideOrdinal(u"ab", u"abc"), -1);
  // The first difference decides before the length does.
  EXPECT_EQ(CompareWideOrdinal(u"b", u"abc"), 1);
  // A trailing zero counts as a character here, so the longer text is greater.
  EXPECT_EQ(CompareWideOrdinal(WideString(u"a\0", 2), u"a"), 1);
}

TEST(CompareWideCharNoCase, FoldRange) {
  EXPECT_EQ(CompareWideCharNoCase(u'a', u'A'), 0);
  EXPECT_EQ(CompareWideCharNoCase(0xE4, 0xC4), 0);
  EXPECT_EQ(CompareWideCharNoCase(u'a', u'b'), -1);
  // These two are a real case pair (Ā and ā), but they lie beyond the folded range.
  EXPECT_EQ(CompareWideCharNoCase(0x100, 0x101), -1);  // outside 65–254: by code
  EXPECT_EQ(LatinFold(u'z'), u'Z');
  EXPECT_EQ(LatinFold(0xFE), 0xDE);
  // Subtracting 32 would give 0xDF, which is ß, a different letter.
  EXPECT_EQ(LatinFold(0xFF), 0xFF);
  EXPECT_EQ(LatinFold(u'Z'), u'Z');
}

TEST(ZeroTerminatedCompare, PlatformForms) {
  EXPECT_LT(CompareStrW(u"A", u"a"), 0);
  EXPECT_EQ(CompareStrW(u"abc", u"abc"), 0);
  // A null pointer compares like an empty text.
  EXPECT_EQ(CompareStrW(nullptr, u""), 0);
  // Only the inequality is checked: ß is not expanded to SS, and the sign is left open.
  EXPECT_EQ(CompareTextZW(u"straße", u"STRASSE") != 0, true);
  // The temporaries from W live until the end of the statement, so the c_str() pointers stay valid
  // during the call.
  EXPECT_EQ(CompareTextZW(W("éa").c_str(), W("ÉA").c_str()), 0);
  // Greek letters fold here, unlike in CompareTextW, whose fold ends at 254.
  EXPECT_EQ(CompareTextWP(W("ωmega").c_str(), W("ΩMEGA").c_str()), 0);
  EXPECT_LT(CompareTextWP(u"a", u"B"), 0);
  EXPECT_GT(CompareStrWP(u"b", u"B"), 0);
  EXPECT_EQ(CompareStrWP(u"x", u"x"), 0);
}

TEST(CompareEightBit, ThenBinary) {
  EXPECT_EQ(CompareStrThenBinary("abc", "abc"), 0);
  EXPECT_LT(CompareStrThenBinary("abc", "abd"), 0);
  EXPECT_LT(CompareStrThenBinary("ab", "abc"), 0);
  // Equal up to an inner 0 for the collation; the bytes then decide.
  EXPECT_LT(CompareStrThenBinary(std::string("a\0a", 3), std::string("a\0b", 3)), 0);
  EXPECT_EQ(CompareTextThenUpper("Straße", "STRASSE") != 0, true);
  EXPECT_EQ(CompareTextThenUpper("éa", "ÉA"), 0);
  // By bytes "a" (97) would come after "B" (66); the case-blind comparison decides first.
  EXPECT_LT(CompareTextThenUpper("a", "B"), 0);
  EXPECT_GT(CompareTextThenUpper("abc", "AB"), 0);
}

TEST(PrefixAndMembership, Tests) {
  EXPECT_TRUE(SameTextPrefix("abcX", "ABCy", 3));
  EXPECT_FALSE(SameTextPrefix("abcX", "ABCy", 4));
  // The first text ends before the third character. In the next check both end together within the
  // count, which counts as equal.
  EXPECT_FALSE(SameTextPrefix("ab", "abc", 3));
  EXPECT_TRUE(SameTextPrefix("ab", "AB", 5));
  EXPECT_TRUE(SameTextPrefix("x", "y", 0));
  EXPECT_TRUE(SameTextPrefixW(u"/Volumes/Data/x", u"/volumes/data", 13));
  // CompareTextW treats é and É as equal, so the two must not be swapped for one another on
  // accented names.
  EXPECT_FALSE(SameTextPrefixW(W("é/x"), W("É/x"), 3));  // a–z only

  EXPECT_TRUE(StartsWithW(u"abc", u""));
  EXPECT_TRUE(StartsWithW(u"abc", u"ab"));
  EXPECT_FALSE(StartsWithW(u"abc", u"abcd"));
  EXPECT_FALSE(StartsWithW(u"abc", u"AB"));

  EXPECT_TRUE(ContainsAnyOf("Hello", {"xyz", "ELL"}));
  EXPECT_FALSE(ContainsAnyOf("Hello", {}));
  // An empty search text never matches, whereas StartsWithW accepts an empty prefix.
  EXPECT_FALSE(ContainsAnyOf("Hello", {""}));
  EXPECT_FALSE(ContainsAnyOf("Hello", {"xyz"}));
  EXPECT_TRUE(ContainsAnyOfW(u"Hello", {u"xyz", u"ELL"}));
  EXPECT_FALSE(ContainsAnyOfW(u"Hello", {u""}));
  EXPECT_FALSE(ContainsAnyOfW(W("café"), {W("CAFÉ")}));
}

TEST(WideBuffers, LengthsBound) {
  const WideChar* A = u"abcdef";
  const WideChar* B = u"ABCxyz";
  EXPECT_TRUE(SameWideBufNoCase(A, 3, B, 3));
  EXPECT_FALSE(SameWideBuf(A, 3, B, 3));
  EXPECT_TRUE(SameWideBuf(A, 3, u"abc", 10));  // the 0 ends the second text
  EXPECT_FALSE(SameWideBuf(A, 4, u"abc", 3));
  // A null buffer counts as empty even with a length of 5, so the length must not lead to a read.
  EXPECT_TRUE(SameWideBuf(nullptr, 5, u"", 0));
}

TEST(CaseConversion, Forms) {
  // ß has no single capital in this mapping and stays, which keeps the length unchanged.
  EXPECT_EQ(UpperCaseWide(W("abc éß ω")), W("ABC Éß Ω"));
  EXPECT_EQ(UpperCaseWideChar(u'1'), u'1');
  EXPECT_EQ(LowerCaseWideChar(0xC9), 0xE9);
  // Half of a surrogate pair is no character by itself and comes back unchanged.
  EXPECT_EQ(UpperCaseWideChar(0xD800), 0xD800);
  EXPECT_EQ(UpperCaseAscii("abz-é"), "ABZ-é");

  // UTF-8 text: only Ä, Ö, Ü and A–Z change; č (C4 8D) keeps its lead byte.
  EXPECT_EQ(LowerCaseLatin1("ÄÖÜ ABC čé"), "äöü abc čé");
  // Latin-1 bytes (not valid UTF-8): the three capitals by byte.
  EXPECT_EQ(LowerCaseLatin1("\xC4\xD6\xDC" "X\xC9"), "\xE4\xF6\xFC" "x\xC9");
}

}  // namespace
