// Stored-string scrambling.
#include <gtest/gtest.h>

#include <set>

#include "foundation/NxScramble.h"
#include "tests/support/TestSupport.h"

// Checks the scrambling routines mostly by round trip, from one character up to whole files.
// ScrambleChar swaps printable characters among themselves and undoes itself when applied twice.
// TransposeScramble lays text out in a square of cells and fills the spare ones with pads, and
// ScrambleString adds a five-digit suffix that UnscrambleString needs to find the text again.
// Passing false asks for repeatable output, while true asks for random pads, so tests of exact
// results use false.
TEST(Scramble, SubstitutionAndPadSet) {
  for (int B = 0; B < 256; ++B) {
    const char C = static_cast<char>(B);
    EXPECT_EQ(ScrambleChar(ScrambleChar(C)), C) << B;
    if (B >= 32 && B <= 126) {
      EXPECT_GE(static_cast<unsigned char>(ScrambleChar(C)), 32);
      EXPECT_LE(static_cast<unsigned char>(ScrambleChar(C)), 126);
    } else {
      EXPECT_EQ(ScrambleChar(C), C);
    }
  }
  const std::set<char> Pads(ScramblePadSet, ScramblePadSet + 26);
  EXPECT_EQ(Pads.size(), 26u);
}

TEST(Scramble, StringRoundTripsAndSizes) {
  EXPECT_EQ(ScrambleString("", true), "");
  EXPECT_EQ(UnscrambleString(""), "");
  // Five characters and the five-digit suffix make 10, and the next square is 16.
  EXPECT_EQ(ScrambleString("hello", false).size(), 16u);
  EXPECT_EQ(TransposeScramble("", false).size(), 1u);
  // Nine characters already fill a 3 by 3 square but still grow to 16, so at least one pad is
  // present.
  EXPECT_EQ(TransposeScramble("123456789", false).size(), 16u);

  for (const std::string& T : {std::string("p"), std::string("secret pass"), std::string("\x01\xC3\xA4 x", 5),
                               std::string(9999, 'q')}) {
    SCOPED_TRACE(T.size());
    const std::string A = ScrambleString(T, false);
    EXPECT_EQ(A, ScrambleString(T, false));
    EXPECT_NE(A.find_first_not_of(' '), std::string::npos);
    EXPECT_EQ(UnscrambleString(A), T);
    EXPECT_EQ(UnscrambleString(ScrambleString(T, true)), T);
  }
  // Random pads differ between calls (for a text with many pad cells).
  const std::string Short = "ab";
  // Six characters and the suffix take 11 of 16 cells, which leaves five pads. Single calls may
  // coincide by chance, so ten calls need only give two different results.
  std::set<std::string> Seen;
  for (int I = 0; I < 10; ++I) Seen.insert(ScrambleString(Short + Short + Short, true));
  EXPECT_GT(Seen.size(), 1u);
  // 10,000 characters do not come back: the suffix is five digits long.
  EXPECT_NE(UnscrambleString(ScrambleString(std::string(10000, 'q'), false)), std::string(10000, 'q'));
}

TEST(Scramble, TransposeKeepAndWide) {
  const std::string S = TransposeScramble("abc", false);  // 4 cells: one pad in front
  ASSERT_EQ(S.size(), 4u);
  // A keep count of 3 drops the pad. With 0, or with 4 for the full size, all the cells come back
  // and the pad has to be cut off by hand.
  EXPECT_EQ(TransposeUnscramble(S, 3), "abc");
  EXPECT_EQ(TransposeUnscramble(S, 0).substr(1), "abc");
  EXPECT_EQ(TransposeUnscramble(S, 4).substr(1), "abc");
  EXPECT_EQ(TransposeUnscramble("abcde", 0).size(), 5u);  // not a square: no error

  const WideString W = u"Gr\u00fc\u00dfe";
  EXPECT_EQ(UnscrambleStringW(ScrambleStringW(W, true)), W);
  const WideString High = u"a\u0441b";  // the high byte of U+0441 is lost
  // U+0441 keeps only its low byte 0x41, which is "A".
  EXPECT_EQ(UnscrambleStringW(ScrambleStringW(High, true)), WideString(u"a\u0041b"));
}

TEST(Scramble, FileTransformAndBackslashEscapes) {
  testsupport::ScopedTempDir Dir;
  std::string Bytes;
  for (int B = 0; B < 256; ++B) Bytes.push_back(static_cast<char>(B));
  testsupport::WriteFile(Dir.Sub("a"), Bytes);
  ASSERT_TRUE(ScrambleFile(Dir.Sub("a"), Dir.Sub("b")));
  EXPECT_NE(testsupport::ReadFile(Dir.Sub("b")), Bytes);
  ASSERT_TRUE(ScrambleFile(Dir.Sub("b"), Dir.Sub("c")));
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("c")), Bytes);
  EXPECT_FALSE(ScrambleFile(Dir.Sub("missing"), Dir.Sub("d")));
  EXPECT_FALSE(ScrambleFile(Dir.Sub("a"), Dir.Sub("no/such/folder")));

  struct Case { std::string In, Want; };
  // Only \x with two hex digits is decoded. Before other characters the backslash is dropped and
  // the character stays, and a backslash at the very end is kept.
  for (const Case& C : std::vector<Case>{{"a\\x41b", "aAb"}, {"\\xfF", "\xFF"}, {"\\n\\\\", "n\\"},
                                         {"end\\", "end\\"}, {"\\xZ1", "xZ1"}, {"\\x4", "x4"}}) {
    SCOPED_TRACE(C.In);
    EXPECT_EQ(DecodeBackslashEscapes(C.In), C.Want);
  }
}
