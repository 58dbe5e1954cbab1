// Stored-string scrambling: the keyless transposition and substitution that
// passwords, account data and scrambled language-file lines are stored in, and
// the byte transform of form-translation files. Texts are 8-bit; one
// character is one byte.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WideString.h"

// The fixed self-inverse substitution: printable ASCII (space to "~") maps to
// printable ASCII, every other byte passes unchanged.
char ScrambleChar(char C);

// The 26 pad characters, in their fixed order.
extern const char ScramblePadSet[27];

// Pads Text at the front to n * n characters (n = floor(sqrt(L)) + 1, so there
// is always at least one pad) and transposes the square block, substituting
// every character. RandomPad draws pads at random; otherwise the pad put in
// front of a text of current length k is ScramblePadSet[k mod 26].
std::string TransposeScramble(const std::string& Text, bool RandomPad);

// Reverses the transposition (block side floor(sqrt(L))). When 1 <= Keep <
// length, only the last Keep characters are returned. A text whose length is
// not a perfect square yields a text of the same length without meaning.
std::string TransposeUnscramble(const std::string& Text, int32_t Keep);

// Appends the length as four digits and scrambles; "" stays "". Texts of
// 10,000 characters or more do not come back (their length has five digits).
std::string ScrambleString(const std::string& Text, bool RandomPad);
// Reverses ScrambleString; "" stays "". When the length suffix is not usable
// the whole unscrambled block is returned, pads and suffix included.
std::string UnscrambleString(const std::string& Text);

// The same on wide texts: only the low 8 bits of each character are kept.
WideString ScrambleStringW(const WideString& Text, bool RandomPad);
WideString UnscrambleStringW(const WideString& Text);

// Writes Dest as Source with every byte passed through a fixed self-inverse
// transform, so running it again restores the file. Returns false when the
// source cannot be read or the destination cannot be written completely (the
// destination may then be missing or incomplete).
bool ScrambleFile(const std::string& Source, const std::string& Dest);

// Backslash, "x" and two hexadecimal digits become that byte; a backslash
// before any other character is removed and the character kept; a backslash
// at the very end stays.
std::string DecodeBackslashEscapes(const std::string& Text);
