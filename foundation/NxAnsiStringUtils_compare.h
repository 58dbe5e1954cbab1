// Comparison and case: the exactly defined orderings that sorted name lists,
// masks and stored data rely on, prefix and membership tests, case conversion.
// Relies on the platform's wide case mapping (C.UTF-8 tables, locale-free).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/WideString.h"

// ---- Single characters --------------------------------------------------------

// The Latin fold of one character: a–z and 0xE0–0xFE (0xF7 included) are
// lowered by 32 (a–z become A–Z, à–þ become À–Þ); every other code unchanged.
WideChar LatinFold(WideChar C);

// -1, 0 or 1. Equal characters give 0; when both codes lie from 65 to 254 the
// Latin folds are compared (a/A, é/É, ä/Ä are equal), otherwise the codes.
int32_t CompareWideCharNoCase(WideChar A, WideChar B);

// The platform's wide case mapping of one UTF-16 unit; a unit without a
// single-unit mapping (surrogates, unassigned codes) is returned unchanged.
WideChar UpperCaseWideChar(WideChar C);
WideChar LowerCaseWideChar(WideChar C);

// ---- Wide comparisons ---------------------------------------------------------

// Case-ignoring order of file and folder names, -1, 0 or 1. An empty text
// orders by length only. Otherwise the texts are walked in step; a character
// 0 (the end, or a 0 inside a text) ends the walk and orders by code, so
// characters after an inner 0 are never looked at. Differing characters are
// compared with CompareWideCharNoCase.
int32_t CompareTextW(const WideString& A, const WideString& B);

// As CompareTextW, but differing characters are ordered by code.
int32_t CompareWideStr(const WideString& A, const WideString& B);

// Code-by-code order over the full lengths (a character 0 is ordinary); with
// no difference the shorter text sorts first. -1, 0 or 1.
int32_t CompareWideOrdinal(const WideString& A, const WideString& B);

// The platform's case-sensitive comparison of two zero-terminated wide texts:
// negative, zero or positive. A null pointer counts as the empty text.
int32_t CompareStrW(const WideChar* A, const WideChar* B);
// The platform's case-ignoring comparison of two zero-terminated wide texts
// (each unit upper-cased by UpperCaseWideChar): negative, zero or positive.
int32_t CompareTextZW(const WideChar* A, const WideChar* B);

// CompareTextZW; on a tie CompareWideOrdinal of both texts upper-cased.
int32_t CompareTextWP(const WideChar* A, const WideChar* B);
// CompareStrW; on a tie CompareWideOrdinal of both texts.
int32_t CompareStrWP(const WideChar* A, const WideChar* B);

// ---- 8-bit comparisons (negative, zero or positive) ----------------------------

// The locale's collation (LC_COLLATE of the process); on a tie the byte-wise
// order: first differing byte, then the difference of the lengths.
int CompareStrThenBinary(const std::string& A, const std::string& B);
// The locale's collation of both texts upper-cased by the platform; on a tie
// the byte-wise order of the upper-cased texts.
int CompareTextThenUpper(const std::string& A, const std::string& B);

// ---- Tests --------------------------------------------------------------------

// The first N bytes of A and of B (fewer where a text is shorter) are equal
// after upper-casing a–z. N <= 0 compares two empty prefixes: true.
bool SameTextPrefix(const std::string& A, const std::string& B, int32_t N);
// As SameTextPrefix on the first N characters of A and B, in UTF-8.
bool SameTextPrefixW(const WideString& A, const WideString& B, int32_t N);

// S begins exactly with Prefix; always true for an empty Prefix.
bool StartsWithW(const WideString& S, const WideString& Prefix);

// One non-empty text of List occurs in S, both upper-cased a–z only. False
// for an empty list.
bool ContainsAnyOf(const std::string& S, const std::vector<std::string>& List);
bool ContainsAnyOfW(const WideString& S, const std::vector<WideString>& List);

// Equal texts of LenA and LenB units at A and B; a text also ends at a
// character 0 before its length. A null pointer or negative length is empty.
bool SameWideBuf(const WideChar* A, int32_t LenA, const WideChar* B, int32_t LenB);
// As SameWideBuf after upper-casing both with UpperCaseWideChar.
bool SameWideBufNoCase(const WideChar* A, int32_t LenA, const WideChar* B, int32_t LenB);

// ---- Case conversion ----------------------------------------------------------

// Each unit upper-cased by the platform's wide case mapping.
WideString UpperCaseWide(const WideString& S);
// a–z upper-cased; every other byte unchanged.
std::string UpperCaseAscii(const std::string& S);
// A–Z lower-cased and the German capitals Ä, Ö, Ü made small. A text that is
// valid UTF-8 is treated as UTF-8 (U+00C4, U+00D6, U+00DC become U+00E4,
// U+00F6, U+00FC, and no lead byte of another character is touched); any
// other text is treated as Latin-1 (bytes 0xC4, 0xD6, 0xDC become 0xE4, 0xF6,
// 0xFC). All other bytes unchanged.
std::string LowerCaseLatin1(const std::string& S);
