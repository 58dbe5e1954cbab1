// Conversions between wide, UTF-8 and Latin-1 texts, the code page 437
// umlauts, German letters written out, and raw buffers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/NxAnsiStringUtils_encodings.h"

namespace {

// Converts short texts between wide, UTF-8, Latin-1 and code page forms and compares the exact
// bytes, written as hex escapes so that the result does not depend on how the source is stored.
// Output variables are filled with old content first where a function might append instead of
// replace. Invalid, null and overlong input is included, because several functions answer it with
// a substitute or an empty text instead of an error. The buffer cases also check that neither
// reading nor writing passes the given length.
TEST(Encodings, Utf8Forms) {
  const WideString W = u"a\u00e9\u20ac";
  const std::string U = "a\xC3\xA9\xE2\x82\xAC";
  EXPECT_EQ(UTF8ToWide(U), W);
  EXPECT_EQ(WideToUTF8Str(W), U);
  // The code page argument has no effect here: in 1252 é would be the single byte E9, but UTF-8 is
  // expected.
  EXPECT_EQ(WideToUTF8CP(W, 1252), U);
  WideString OutW = u"old";
  UTF8ToWideStr(U, OutW);
  EXPECT_EQ(OutW, W);
  std::string Out = "old content";
  WideToUTF8Var(W, Out, 0);
  EXPECT_EQ(Out, U);
  WideToUTF8Into(u"", Out);
  EXPECT_EQ(Out, "");
  WideToMarkedUTF8(u"x", Out);
  // The marker is the bytes 0 and 1 in front of the text. The explicit length 3 is needed because
  // the literal starts with a zero.
  EXPECT_EQ(Out, std::string("\x00\x01x", 3));
  EXPECT_EQ(UTF8ToWide("\xFF"), u"\uFFFD");
}

TEST(Encodings, Latin1) {
  // The euro sign lies above 0xFF and has no Latin-1 byte, so it is lost as "?".
  EXPECT_EQ(WideToLatin1(u"a\u00e9\u20acz"), "a\xE9?z");
  EXPECT_EQ(Latin1ToWide("\xE9"), u"\u00e9");
  EXPECT_EQ(Latin1ToUTF8("caf\xE9"), "caf\xC3\xA9");
}

TEST(Encodings, EnsureUtf8) {
  struct Case {
    std::string In, Want;
  };
  // The decision covers the whole text: once the first high byte looks like Latin-1, later ones
  // are converted too. The last row shows the reverse, where a stray E9 survives and the result is
  // not valid UTF-8.
  const std::vector<Case> Cases = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},                       // UTF-8 é stays
      {"\xE9", "\xC3\xA9"},                           // Latin-1 é converted
      {"x\x80y", "x\x80y"},                           // 128 is passed over
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},               // UTF-8 euro sign stays
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},       // four-byte sequence stays
      {"\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},             // é followed by ASCII: Latin-1
      {"\xE2x", "\xC3\xA2x"},                         // three-byte lead without trails
      {"\xC3\xA9 then \xE9", "\xC3\xA9 then \xE9"},   // only the first high byte decides
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.In);
    EXPECT_EQ(EnsureUTF8(C.In), C.Want);
  }
}

TEST(Encodings, DiffersAsUtf8) {
  // False means valid UTF-8. The overlong and surrogate forms below have a correct lead and trail
  // pattern, so checking the pattern alone would not be enough.
  EXPECT_FALSE(DiffersAsUTF8("plain"));
  EXPECT_FALSE(DiffersAsUTF8("\xC3\xA9\xE2\x82\xAC"));
  EXPECT_TRUE(DiffersAsUTF8("\xE9"));
  EXPECT_TRUE(DiffersAsUTF8("\xC0\x80"));  // overlong
  EXPECT_TRUE(DiffersAsUTF8("\xED\xA0\x80"));  // surrogate
}

TEST(Encodings, PassThroughHooks) {
  // E9 followed by x is not valid UTF-8 and still comes back as it was: nothing is repaired or
  // checked.
  EXPECT_EQ(Utf8PassThrough("\xE9x"), "\xE9x");
  EXPECT_EQ(Utf8PassThrough2("a"), "a");
  EXPECT_EQ(StrPassThrough(""), "");
  EXPECT_EQ(WideStrPassThrough(u"\xD800"), u"\xD800");
  std::string Out = "x";
  StrCopyOut("abc", Out);
  EXPECT_EQ(Out, "abc");
}

TEST(Encodings, CodePagesAndGermanLetters) {
  std::string S = "\x81\x84\x8E\x94\x99\x9A\xE1\x8A\xA3\x15\x9C\x82" "ok";
  EXPECT_TRUE(HasOemUmlauts(S));
  // Converts in place, so S holds Latin-1 from here on and the later HasOemUmlauts(S) must be
  // false.
  OemToLatin1(S);
  EXPECT_EQ(S, "\xFC\xE4\xC4\xF6\xD6\xDC\xDF\xE8\xFA\xA7\xDB\xE9" "ok");
  EXPECT_FALSE(HasOemUmlauts("plain ASCII text"));
  EXPECT_FALSE(HasOemUmlauts(S));
  EXPECT_EQ(ReplaceUmlautsW(u"\u00dcbergr\u00f6\u00dfe"), "Uebergroesse");
  // Only the German letters are spelled out; é stays and appears as UTF-8 in the 8-bit result.
  EXPECT_EQ(ReplaceUmlautsW(u"\u00c4\u00d6\u00e4\u00fc \u00e9"), "AeOeaeue \xC3\xA9");
}

TEST(Encodings, RawBuffers) {
  const char Text[] = "abc\0def";
  // The length 10 exceeds the 8 bytes of Text, but the inner zero ends the read after three.
  EXPECT_EQ(PCharToStr(Text, 10), "abc");
  EXPECT_EQ(PCharToStr("abcdef", 2), "ab");  // the length bounds the read
  EXPECT_EQ(PCharToStr(nullptr, 5), "");
  EXPECT_EQ(PWideCharToWideStr(u"xy\0z", 9), u"xy");
  EXPECT_EQ(PWideCharToWideStr(u"xyz", 1), u"x");

  std::string Out;
  const char Arr[8] = {' ', 'a', 'b', ' ', 0, 0, 0, 0};
  // The text ends at the first zero, and the blanks on both sides are trimmed.
  CharArrayToStr(Out, Arr, sizeof Arr);
  EXPECT_EQ(Out, "ab");

  char Buf[6];
  // Three characters are copied and the rest is filled up. No terminating zero is written, which
  // is why the checks pass the length 6.
  StrToCharArray("abcdefgh", Buf, sizeof Buf, 3, '.');
  EXPECT_EQ(std::string(Buf, 6), "abc...");
  StrToCharArray("abcdefgh", Buf, sizeof Buf, 100, '.');
  EXPECT_EQ(std::string(Buf, 6), "abcdef");  // never past the array
  WideChar WBuf[4];
  StrToCharArrayW(u"ab", WBuf, 4, 4, u' ');
  EXPECT_EQ(WideString(WBuf, 4), u"ab  ");

  EXPECT_EQ(ByteSum("AB"), 131);
  // Bytes count as unsigned: 255 + 255 = 510, where signed characters would give -2.
  EXPECT_EQ(ByteSum("\xFF\xFF"), 510);
  EXPECT_EQ(InvertBytes(""), "");
  EXPECT_EQ(InvertBytes(std::string(1, '\0')), "\xFF");
  // Flipping every bit twice restores the text, so one function serves both directions.
  EXPECT_EQ(InvertBytes(InvertBytes("round trip")), "round trip");

  const auto B = StrAllocBuffer(16);
  EXPECT_EQ(B[0], '\0');
  EXPECT_EQ(B[15], '\0');
  // Even a size of 0 must give one readable zero byte.
  EXPECT_EQ(StrAllocBuffer(0)[0], '\0');
}

}  // namespace

TEST(Encodings, Cp1252ToUtf8TypographicRangeAndLatin1) {
  // 0x80, 0x93 and 0x94 are the euro sign and curly quotes in 1252 but control codes in Latin-1.
  // 0x81 has no character in 1252 and passes through as U+0081, bytes C2 81.
  EXPECT_EQ(Cp1252ToUtf8("\x80 \x93q\x94 caf\xE9 \x81"), "\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D caf\xC3\xA9 \xC2\x81");
  EXPECT_EQ(Cp1252ToUtf8(""), "");
}
