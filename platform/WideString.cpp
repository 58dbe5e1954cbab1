// UTF-8 <-> UTF-16 conversion used at the system boundary.
#include "platform/WideString.h"

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// Marks a decoding failure inside DecodeUtf8; never a valid code point.
constexpr char32_t kBroken = 0xFFFFFFFF;
// Lone surrogates that carry one undecodable byte each.
constexpr char16_t kEscapeBase = 0xDC00;

void AppendUtf8(std::string& Out, char32_t C) {
  if (C < 0x80) {
    Out += static_cast<char>(C);
  } else if (C < 0x800) {
    Out += static_cast<char>(0xC0 | (C >> 6));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else if (C < 0x10000) {
    Out += static_cast<char>(0xE0 | (C >> 12));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (C >> 18));
    Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  }
}

void AppendUtf16(WideString& Out, char32_t C) {
  if (C < 0x10000) {
    Out += static_cast<char16_t>(C);
  } else {
    C -= 0x10000;
    Out += static_cast<char16_t>(0xD800 + (C >> 10));
    Out += static_cast<char16_t>(0xDC00 + (C & 0x3FF));
  }
}

// Decodes one UTF-8 sequence at Text[I]; advances I past it. A broken
// sequence (overlong forms, surrogates, values above U+10FFFF, missing
// continuation bytes) gives kBroken.
char32_t DecodeUtf8(const char* Text, size_t Length, size_t& I) {
  const auto Byte = [&](size_t K) { return static_cast<uint8_t>(Text[K]); };
  const uint8_t Lead = Byte(I);
  if (Lead < 0x80) {
    ++I;
    return Lead;
  }
  int Extra;
  char32_t C;
  char32_t Min;
  if ((Lead & 0xE0) == 0xC0) {
    Extra = 1; C = Lead & 0x1F; Min = 0x80;
  } else if ((Lead & 0xF0) == 0xE0) {
    Extra = 2; C = Lead & 0x0F; Min = 0x800;
  } else if ((Lead & 0xF8) == 0xF0) {
    Extra = 3; C = Lead & 0x07; Min = 0x10000;
  } else {
    ++I;
    return kBroken;
  }
  size_t K = I + 1;
  for (int N = 0; N < Extra; ++N, ++K) {
    if (K >= Length || (Byte(K) & 0xC0) != 0x80) {
      I = K;
      return kBroken;
    }
    C = (C << 6) | (Byte(K) & 0x3F);
  }
  I = K;
  if (C < Min || C > 0x10FFFF || (C >= 0xD800 && C <= 0xDFFF)) return kBroken;
  return C;
}

}  // namespace

std::string WideToUtf8(const WideString& Text) {
  std::string Out;
  WideToUtf8Into(Text, Out);
  return Out;
}

void WideToUtf8Into(const WideString& Text, std::string& Out) {
  // The ASCII part (most paths are ASCII only) is narrowed in place, several
  // code units to a test; the rest is encoded character by character.
  const size_t Length = Text.size();
  const char16_t* const From = Text.data();
  Out.resize(Length);
  char* const To = Out.data();
  size_t Ascii = 0;
#if defined(__SSE2__)
  // Sixteen units to a test where the processor has the vector unit.
  const __m128i High = _mm_set1_epi16(static_cast<short>(0xFF80));
  for (; Ascii + 16 <= Length; Ascii += 16) {
    const __m128i A = _mm_loadu_si128(reinterpret_cast<const __m128i*>(From + Ascii));
    const __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i*>(From + Ascii + 8));
    const __m128i Above = _mm_and_si128(_mm_or_si128(A, B), High);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(Above, _mm_setzero_si128())) != 0xFFFF) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(To + Ascii), _mm_packus_epi16(A, B));
  }
#endif
  for (; Ascii + 4 <= Length; Ascii += 4) {
    uint64_t Units;
    std::memcpy(&Units, From + Ascii, sizeof Units);
    if ((Units & 0xFF80FF80FF80FF80ull) != 0) break;
    for (size_t K = 0; K < 4; ++K) To[Ascii + K] = static_cast<char>(From[Ascii + K]);
  }
  for (; Ascii < Length && From[Ascii] < 0x80; ++Ascii) To[Ascii] = static_cast<char>(From[Ascii]);
  if (Ascii == Length) return;
  Out.resize(Ascii);
  Out.reserve(Text.size() + (Text.size() - Ascii) * 2);
  for (size_t I = Ascii; I < Text.size(); ++I) {
    char32_t C = Text[I];
    if (C >= 0xD800 && C <= 0xDBFF && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 &&
        Text[I + 1] <= 0xDFFF) {
      C = 0x10000 + ((C - 0xD800) << 10) + (Text[I + 1] - 0xDC00);
      ++I;
    } else if (C >= kEscapeBase + 0x80 && C <= kEscapeBase + 0xFF) {
      Out += static_cast<char>(C - kEscapeBase);
      continue;
    } else if (C >= 0xD800 && C <= 0xDFFF) {
      C = kReplacement;
    }
    AppendUtf8(Out, C);
  }
}

WideString Utf8ToWide(const std::string& Text) {
  WideString Out;
  Utf8ToWideInto(Text.data(), Text.size(), Out);
  return Out;
}

void Utf8ToWideInto(const char* Text, size_t Length, WideString& Out) {
  // The ASCII part is widened in place, several bytes to a test; the rest
  // is decoded.
  Out.resize(Length);
  char16_t* const To = Out.data();
  size_t Ascii = 0;
#if defined(__SSE2__)
  for (; Ascii + 16 <= Length; Ascii += 16) {
    const __m128i Bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Text + Ascii));
    if (_mm_movemask_epi8(Bytes) != 0) break;
    const __m128i Zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(To + Ascii), _mm_unpacklo_epi8(Bytes, Zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(To + Ascii + 8), _mm_unpackhi_epi8(Bytes, Zero));
  }
#endif
  for (; Ascii + 8 <= Length; Ascii += 8) {
    uint64_t Bytes;
    std::memcpy(&Bytes, Text + Ascii, sizeof Bytes);
    if ((Bytes & 0x8080808080808080ull) != 0) break;
    for (size_t K = 0; K < 8; ++K) To[Ascii + K] = static_cast<char16_t>(Text[Ascii + K]);
  }
  for (; Ascii < Length && static_cast<uint8_t>(Text[Ascii]) < 0x80; ++Ascii)
    To[Ascii] = static_cast<char16_t>(Text[Ascii]);
  if (Ascii == Length) return;
  Out.resize(Ascii);
  Out.reserve(Length);
  for (size_t I = Ascii; I < Length;) {
    const size_t Start = I;
    const char32_t C = DecodeUtf8(Text, Length, I);
    if (C != kBroken) {
      AppendUtf16(Out, C);
      continue;
    }
    // Escape every byte of the broken sequence; all of them are >= 0x80,
    // since an ASCII byte always decodes by itself.
    for (size_t K = Start; K < I; ++K) Out += static_cast<char16_t>(kEscapeBase + static_cast<uint8_t>(Text[K]));
  }
}

WideString Utf8ToWideReplacing(const std::string& Text) {
  WideString Out;
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size();) {
    const char32_t C = DecodeUtf8(Text.data(), Text.size(), I);
    AppendUtf16(Out, C == kBroken ? kReplacement : C);
  }
  return Out;
}
