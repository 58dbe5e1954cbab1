// Encodings and conversions. UTF-8 goes through platform/WideString; the
// Latin-1 forms are the byte-for-byte conversions of Basics.
#include "foundation/NxAnsiStringUtils_encodings.h"

#include <algorithm>

#include "foundation/Basics.h"

namespace {

// An index past the end gives false, so callers can probe the following bytes without checking the
// length, and a sequence cut off by the end of the text fails.
bool IsTrail(const std::string& S, size_t I) {
  return I < S.size() && (static_cast<unsigned char>(S[I]) & 0xC0) == 0x80;
}

// Well-formed UTF-8: the platform decoder gives no replacement character for
// a sequence of S (a U+FFFD written in S itself decodes as itself).
bool IsWellFormedUtf8(const std::string& S) {
  size_t I = 0;
  while (I < S.size()) {
    const auto B = static_cast<unsigned char>(S[I]);
    if (B < 0x80) {
      ++I;
      continue;
    }
    int Extra;
    uint32_t C;
    // The smallest code that needs this many bytes. It serves to reject a character written with
    // more bytes than necessary.
    uint32_t Min;
    // The lead byte gives the number of trail bytes and the top bits of the code. A stray trail
    // byte or a lead from 0xF8 up matches no pattern and ends the check with false.
    if ((B & 0xE0) == 0xC0) { Extra = 1; C = B & 0x1F; Min = 0x80; }
    else if ((B & 0xF0) == 0xE0) { Extra = 2; C = B & 0x0F; Min = 0x800; }
    else if ((B & 0xF8) == 0xF0) { Extra = 3; C = B & 0x07; Min = 0x10000; }
    else return false;
    for (int K = 1; K <= Extra; ++K) {
      if (!IsTrail(S, I + K)) return false;
      // Each trail byte adds six bits. For C3 A4, C starts as 3 and becomes 3 * 64 + 0x24 = 0xE4,
      // the letter ä.
      C = (C << 6) | (static_cast<unsigned char>(S[I + K]) & 0x3F);
    }
    // Rejects C0 80 (code 0, below Min 0x80), ED A0 80 (the surrogate 0xD800) and F4 90 80 80
    // (0x110000, beyond the last code point).
    if (C < Min || C > 0x10FFFF || (C >= 0xD800 && C <= 0xDFFF)) return false;
    I += Extra + 1;
  }
  return true;
}

}  // namespace

WideString UTF8ToWide(const std::string& S) { return Utf8ToWideReplacing(S); }
void UTF8ToWideStr(const std::string& S, WideString& Out) { Out = Utf8ToWideReplacing(S); }
std::string WideToUTF8Str(const WideString& S) { return WideToUtf8(S); }
std::string WideToUTF8CP(const WideString& S, uint32_t /*CodePage*/) { return WideToUtf8(S); }
void WideToUTF8Var(const WideString& S, std::string& Out, uint32_t /*CodePage*/) { Out = WideToUtf8(S); }
void WideToUTF8Into(const WideString& S, std::string& Out) { Out = WideToUtf8(S); }

void WideToMarkedUTF8(const WideString& S, std::string& Out) {
  // The explicit length is needed because the marker begins with a zero byte; without it the
  // literal would be taken as an empty text.
  Out.assign("\x00\x01", 2);
  Out += WideToUtf8(S);
}

std::string WideToLatin1(const WideString& S) { return WideToAnsiQ(S); }
WideString Latin1ToWide(const std::string& S) { return AnsiToWideRaw(S); }
// Each byte passes through its character of the same code: E4 becomes U+00E4 and then the two
// bytes C3 A4.
std::string Latin1ToUTF8(const std::string& S) { return WideToUtf8(AnsiToWideRaw(S)); }

// Indexed by byte value minus 0x80, so the order and the count of 32 must be kept.
const char16_t Cp1252HighChars[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string Cp1252ToUtf8(const std::string& S) {
  WideString Wide;
  Wide.reserve(S.size());
  for (char C : S) {
    const unsigned char B = static_cast<unsigned char>(C);
    // Outside 0x80 to 0x9F the byte value already is the character code. Byte 0x80 takes entry 0,
    // the euro sign.
    Wide.push_back(B >= 0x80 && B < 0xA0 ? Cp1252HighChars[B - 0x80] : static_cast<char16_t>(B));
  }
  return WideToUtf8(Wide);
}

std::string EnsureUTF8(const std::string& S) {
  for (size_t I = 0; I < S.size(); ++I) {
    const auto C = static_cast<unsigned char>(S[I]);
    if (C <= 128) continue;
    // Stays false when the byte fits none of the three lead patterns. In the Latin-1 text 66 FC 72
    // ("für"), FC matches none, so the text is converted; in 66 C3 BC 72 the pair C3 BC keeps it
    // unchanged.
    bool Utf8 = false;
    if ((C & 0xE0) == 0xC0)
      Utf8 = I + 1 < S.size() && (static_cast<unsigned char>(S[I + 1]) & 0x80) != 0;
    else if ((C & 0xF0) == 0xE0)
      Utf8 = IsTrail(S, I + 1) && IsTrail(S, I + 2);
    else if ((C & 0xF8) == 0xF0)
      Utf8 = IsTrail(S, I + 1) && IsTrail(S, I + 2) && IsTrail(S, I + 3);
    // Returns at the first deciding byte without looking at the rest, so an unchanged result does
    // not prove the text well-formed. DiffersAsUTF8 checks the whole text.
    return Utf8 ? S : Latin1ToUTF8(S);
  }
  return S;
}

bool DiffersAsUTF8(const std::string& S) { return !IsWellFormedUtf8(S); }

std::string Utf8PassThrough(const std::string& S) { return S; }
std::string Utf8PassThrough2(const std::string& S) { return S; }
std::string StrPassThrough(const std::string& S) { return S; }
WideString WideStrPassThrough(const WideString& S) { return S; }
void StrCopyOut(const std::string& S, std::string& Out) { Out = S; }

void OemToLatin1(std::string& S) {
  static const unsigned char OemToLatin1Table[12][2] = {{0x8A, 0xE8}, {0xA3, 0xFA}, {0x84, 0xE4}, {0x94, 0xF6},
                                              {0x81, 0xFC}, {0x8E, 0xC4}, {0x99, 0xD6}, {0x9A, 0xDC},
                                              {0x15, 0xA7}, {0x9C, 0xDB}, {0xE1, 0xDF}, {0x82, 0xE9}};
  // No partner byte is the first byte of a later pair, so replacing pair by
  // pair in table order is one pass of byte-by-byte mapping.
  for (char& Ch : S) {
    for (const auto& Pair : OemToLatin1Table) {
      // The cast is needed because char may be signed, and a negative value would never equal a
      // table entry.
      if (static_cast<unsigned char>(Ch) == Pair[0]) {
        Ch = static_cast<char>(Pair[1]);
        break;
      }
    }
  }
}

bool HasOemUmlauts(const std::string& S) {
  // Works byte by byte and so suits text in a one-byte encoding; the UTF-8 form of Ä, C3 84, also
  // contains one of these bytes.
  return S.find_first_of(std::string("\x81\x84\x8E\x94\x99\x9A\xE1")) != std::string::npos;
}

std::string ReplaceUmlautsW(const WideString& S) {
  WideString R;
  // Each replaced letter adds one unit. The 8 spare units avoid regrowth for a few of them, and
  // more than that still works.
  R.reserve(S.size() + 8);
  for (const WideChar C : S) {
    // "Größe" becomes "Groesse". A capital gives a capital and a small letter even in a word
    // written in capitals, so "ÄRGER" becomes "AeRGER".
    switch (C) {
      case 0xF6: R += u"oe"; break;
      case 0xE4: R += u"ae"; break;
      case 0xFC: R += u"ue"; break;
      case 0xC4: R += u"Ae"; break;
      case 0xD6: R += u"Oe"; break;
      case 0xDC: R += u"Ue"; break;
      case 0xDF: R += u"ss"; break;
      default: R += C;
    }
  }
  return WideToUtf8(R);
}

std::string PCharToStr(const char* P, int32_t Len) {
  if (P == nullptr || Len <= 0) return std::string();
  // The count is tested before the character is read, so P needs no terminating zero within Len.
  size_t N = 0;
  while (N < static_cast<size_t>(Len) && P[N] != '\0') ++N;
  return std::string(P, N);
}

WideString PWideCharToWideStr(const WideChar* P, int32_t Len) {
  if (P == nullptr || Len <= 0) return WideString();
  size_t N = 0;
  while (N < static_cast<size_t>(Len) && P[N] != 0) ++N;
  return WideString(P, N);
}

void CharArrayToStr(std::string& Out, const char* Arr, size_t Len) {
  // All Len characters are read, zeros included, so Arr must hold at least that many.
  Out = Arr == nullptr ? std::string() : TrimWhite(std::string(Arr, Len));
}

void StrToCharArray(const std::string& S, char* Arr, size_t ArrSize, int32_t MaxCount, char Fill) {
  if (Arr == nullptr) return;
  // Filling comes first, so the places behind the copied text keep Fill.
  std::fill(Arr, Arr + ArrSize, Fill);
  // No terminator is added, and a text that reaches ArrSize fills the array completely. "ABCDE"
  // with ArrSize 4, MaxCount 3 and a blank as Fill gives "ABC ". A negative MaxCount is raised to
  // 0 before the cast, where it would become huge.
  const size_t N = std::min({S.size(), static_cast<size_t>(std::max(MaxCount, 0)), ArrSize});
  std::copy(S.begin(), S.begin() + static_cast<std::ptrdiff_t>(N), Arr);
}

void StrToCharArrayW(const WideString& S, WideChar* Arr, size_t ArrSize, int32_t MaxCount, WideChar Fill) {
  if (Arr == nullptr) return;
  std::fill(Arr, Arr + ArrSize, Fill);
  // As in StrToCharArray, but all counts are in wide units and not in bytes.
  const size_t N = std::min({S.size(), static_cast<size_t>(std::max(MaxCount, 0)), ArrSize});
  std::copy(S.begin(), S.begin() + static_cast<std::ptrdiff_t>(N), Arr);
}

int32_t ByteSum(const std::string& S) {
  uint32_t Sum = 0;  // unsigned arithmetic: wraps instead of overflowing
  // Without the cast, bytes above 0x7F could count as negative where char is signed. The bytes FF
  // 01 give 256.
  for (const char C : S) Sum += static_cast<unsigned char>(C);
  return static_cast<int32_t>(Sum);
}

std::string InvertBytes(const std::string& S) {
  std::string R(S);
  // The complement is computed as an int; the cast keeps its low eight bits, so 0x41 becomes 0xBE.
  for (char& C : R) C = static_cast<char>(~static_cast<unsigned char>(C));
  return R;
}

std::unique_ptr<char[]> StrAllocBuffer(size_t Size) {
  // The empty parentheses at the end zero the array; without them its contents would be
  // indeterminate.
  return std::unique_ptr<char[]>(new char[std::max<size_t>(Size, 1)]());
}
