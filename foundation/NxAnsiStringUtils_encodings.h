// Encodings and conversions between wide texts, UTF-8 and Latin-1, the old
// code page 437 umlauts, German letters written out, and raw buffers. The
// platform's 8-bit encoding is UTF-8; UTF-8 decoding is platform/WideString's
// (a malformed sequence becomes U+FFFD).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/WideString.h"

// ---- UTF-8 (out-parameter forms replace the whole output) ---------------------

WideString UTF8ToWide(const std::string& S);
void UTF8ToWideStr(const std::string& S, WideString& Out);
std::string WideToUTF8Str(const WideString& S);
// CodePage is not used: the result is always UTF-8.
std::string WideToUTF8CP(const WideString& S, uint32_t CodePage);
void WideToUTF8Var(const WideString& S, std::string& Out, uint32_t CodePage);
void WideToUTF8Into(const WideString& S, std::string& Out);
// The two bytes 0x00 0x01 followed by the UTF-8 text.
void WideToMarkedUTF8(const WideString& S, std::string& Out);

// ---- Latin-1 ------------------------------------------------------------------

// Same length: characters below 256 become that byte, others "?".
std::string WideToLatin1(const WideString& S);
// Same length: each byte becomes the character of that code.
WideString Latin1ToWide(const std::string& S);
// The UTF-8 encoding of Latin1ToWide(S).
std::string Latin1ToUTF8(const std::string& S);
// Windows code page 1252 to UTF-8. 0x80-0x9F are the typographic characters
// of Cp1252HighChars (its five unassigned codes keep their C1 value); every
// byte has a character, so this never fails.
extern const char16_t Cp1252HighChars[32];
std::string Cp1252ToUtf8(const std::string& S);
// S unchanged when it looks like UTF-8, else Latin1ToUTF8(S). Bytes up to 128
// are passed over; the first byte above 128 decides: it is taken as UTF-8
// when it starts a sequence, that is 110xxxxx followed by a byte with its
// top bit set, or 1110xxxx / 11110xxx followed by two / three bytes
// 10xxxxxx. A text with no byte above 128 is returned unchanged.
std::string EnsureUTF8(const std::string& S);
// True when decoding S as UTF-8 differs from converting it with the
// platform's 8-bit encoding. Both are UTF-8 here and agree on every
// well-formed text; the platform conversion refuses a malformed one, so the
// result is true exactly for a text that is not well-formed UTF-8.
bool DiffersAsUTF8(const std::string& S);

// ---- Identity hooks (result equal to the argument) ----------------------------

std::string Utf8PassThrough(const std::string& S);
std::string Utf8PassThrough2(const std::string& S);
std::string StrPassThrough(const std::string& S);
WideString WideStrPassThrough(const WideString& S);
void StrCopyOut(const std::string& S, std::string& Out);

// ---- Code pages and German letters --------------------------------------------

// Code page 437 bytes 8A A3 84 94 81 8E 99 9A 15 9C E1 82 replaced in place by
// their Latin-1 partners E8 FA E4 F6 FC C4 D6 DC A7 DB DF E9.
void OemToLatin1(std::string& S);
// S holds one of the code page 437 bytes 81 84 8E 94 99 9A E1 (ü ä Ä ö Ö Ü ß).
bool HasOemUmlauts(const std::string& S);
// ö ä ü Ä Ö Ü ß written as oe ae ue Ae Oe Ue ss; the result in UTF-8.
std::string ReplaceUmlautsW(const WideString& S);

// ---- Raw buffers --------------------------------------------------------------

// The text at P up to its terminating zero, and never more than Len units
// (Len bounds the read). A null P or Len <= 0 gives an empty text.
std::string PCharToStr(const char* P, int32_t Len);
WideString PWideCharToWideStr(const WideChar* P, int32_t Len);
// Out = the Len characters of Arr, then TrimWhite (trailing blanks and zeros
// go; inner zeros stay). A null Arr or Len of 0 gives an empty text.
void CharArrayToStr(std::string& Out, const char* Arr, size_t Len);
// Fills the ArrSize characters of Arr with Fill, then copies the first
// min(Length(S), MaxCount, ArrSize) characters of S to its start.
void StrToCharArray(const std::string& S, char* Arr, size_t ArrSize, int32_t MaxCount, char Fill);
void StrToCharArrayW(const WideString& S, WideChar* Arr, size_t ArrSize, int32_t MaxCount, WideChar Fill);
// The sum of all byte values (0..255 each).
int32_t ByteSum(const std::string& S);
// Every byte replaced by its complement (255 - value); its own inverse.
std::string InvertBytes(const std::string& S);
// A zero-filled character buffer of Size bytes (at least one, so it is
// always zero-terminated); freed when the owner goes away.
std::unique_ptr<char[]> StrAllocBuffer(size_t Size);
