// Compact codes of the option string, and line escapes. Pure text arithmetic;
// relies only on SoftException for values that do not fit a code.
#include "foundation/NxUtils_codes.h"

#include <cmath>
#include <limits>

#include "foundation/NxExceptionReport.h"

namespace {

constexpr int64_t Base = 224;
constexpr double TenthsPerDay = 864000.0;
constexpr int64_t TimeUnitsPerDay = 9676800;
constexpr int64_t SecondsThreshold = 5000000000LL;
constexpr char EscapeMarker = '\xFF';

// True when Code is empty or holds only what TrimWhite removes (blank, tab,
// CR, LF, NUL): every decoder reads such a field as 0.
bool IsBlankCode(const std::string& Code) {
  for (char C : Code)
    if (C != ' ' && C != '\t' && C != '\r' && C != '\n' && C != '\0') return false;
  return true;
}

unsigned Byte(char C) { return static_cast<unsigned char>(C); }

// Digits base-224 digits of V (0 <= V < 224^Digits), least significant first.
std::string Digits224(int64_t V, int Digits) {
  std::string Out;
  Out.reserve(Digits);
  for (int I = 0; I < Digits; ++I) {
    Out.push_back(static_cast<char>(V % Base + 32));
    V /= Base;
  }
  return Out;
}

// The value of a code of exactly Width characters, most significant last.
int64_t Value224(const std::string& Code) {
  int64_t V = 0;
  for (size_t I = Code.size(); I-- > 0;) V = V * Base + static_cast<int64_t>(Byte(Code[I])) - 32;
  return V;
}

// 224^Digits - 1, or INT64_MAX when that does not fit in 64 bits.
int64_t MaxOfDigits(int Digits) {
  int64_t Max = 1;
  for (int I = 0; I < Digits; ++I) {
    if (Max > std::numeric_limits<int64_t>::max() / Base) return std::numeric_limits<int64_t>::max();
    Max *= Base;
  }
  return Max - 1;
}

[[noreturn]] void ThrowRange(const std::string& Routine, const std::string& Detail) {
  throw SoftException(Routine + ": " + Detail);
}

}  // namespace

std::string EncodeCompactDateTime(double D) {
  const double Tenths = std::trunc(D * TenthsPerDay);
  if (!(Tenths >= 0.0 && Tenths <= static_cast<double>(CompactMax5)))
    ThrowRange("EncodeCompactDateTime", "date-time " + std::to_string(D) + " does not fit five compact digits");
  return Digits224(static_cast<int64_t>(Tenths), 5);
}

double DecodeCompactDateTime(const std::string& Code, bool TenthsAlways) {
  if (IsBlankCode(Code)) return 0.0;
  const int64_t V = Code.size() == 5 ? Value224(Code) : 0;
  if (!TenthsAlways && V < SecondsThreshold) return (static_cast<double>(V) + 0.5) / 86400.0;
  const double Seconds = std::trunc(static_cast<double>(V) / 10.0 + 0.5);
  return Seconds / 86400.0;
}

std::string EncodeCompactTimeOfDay(bool HasTime, double D) {
  if (!HasTime) return "   ";
  const double Fraction = D - std::trunc(D);
  int64_t V = static_cast<int64_t>(std::trunc(Fraction * static_cast<double>(TimeUnitsPerDay)));
  if (!(Fraction >= 0.0) || V < 0)
    ThrowRange("EncodeCompactTimeOfDay", "time " + std::to_string(D) + " is negative");
  if (V == 0) V = TimeUnitsPerDay;
  return Digits224(V, 3);
}

double DecodeCompactTimeOfDay(const std::string& Code, bool* HasTime) {
  if (IsBlankCode(Code)) {
    if (HasTime) *HasTime = false;
    return 0.0;
  }
  if (HasTime) *HasTime = true;
  const int64_t V = Code.size() == 3 ? Value224(Code) : 0;
  const double Days = static_cast<double>(V) / static_cast<double>(TimeUnitsPerDay);
  return Days - std::trunc(Days);
}

std::string EncodeCompactInt3(int32_t Value) {
  if (Value < 0 || Value > CompactMax3)
    ThrowRange("EncodeCompactInt3", std::to_string(Value) + " does not fit three compact digits");
  return Digits224(Value, 3);
}

int32_t DecodeCompactInt3(const std::string& Code) {
  if (IsBlankCode(Code) || Code.size() != 3) return 0;
  return static_cast<int32_t>(Value224(Code));
}

std::string EncodeCompactIntN(int32_t Digits, int64_t Value) {
  // Any value the digits can hold is written, also one beyond 32 bits (file
  // sizes of 8-digit fields), since the decoder reads 64 bits.
  if (Digits <= 0) return std::string();
  if (Value < 0 || Value > MaxOfDigits(Digits))
    ThrowRange("EncodeCompactIntN",
               std::to_string(Value) + " does not fit " + std::to_string(Digits) + " compact digits");
  return Digits224(Value, Digits);
}

int64_t DecodeCompactIntN(const std::string& Code, int64_t Digits, int64_t Min, int64_t Max,
                          int64_t Default) {
  if (IsBlankCode(Code)) return 0;
  int64_t R = Default;
  if (static_cast<int64_t>(Code.size()) == Digits) {
    int64_t V = 0;
    bool Overflow = false;
    for (size_t I = Code.size(); I-- > 0 && !Overflow;) {
      const unsigned C = Byte(Code[I]);
      if (C < 32) continue;
      Overflow = __builtin_mul_overflow(V, Base, &V) ||
                 __builtin_add_overflow(V, static_cast<int64_t>(C) - 32, &V);
    }
    if (!Overflow) R = V;
  }
  if (R < Min) return Default;
  if (Max > Min && R > Max) return Default;
  return R;
}

std::string EncodeCharPlusOne(char Ch) {
  if (Byte(Ch) == 255) ThrowRange("EncodeCharPlusOne", "the byte 255 has no code");
  return std::string(1, static_cast<char>(Byte(Ch) + 1));
}

void DecodeCharPlusOne(const std::string& Code, uint8_t& B) {
  if (Code.size() != 1) {
    B = 0;
    return;
  }
  if (Code[0] == '\0') ThrowRange("DecodeCharPlusOne", "a NUL character is no code");
  B = static_cast<uint8_t>(Byte(Code[0]) - 1);
}

std::string EncodeSevenBitChar(uint8_t B) {
  if (B >= 128) ThrowRange("EncodeSevenBitChar", std::to_string(B) + " is not a 7-bit value");
  return std::string(1, static_cast<char>(((B & 31) + 32 + ((B >> 5) << 6)) & 0xFF));
}

std::string EncodeSevenBitChar(const uint8_t* B) { return EncodeSevenBitChar(*B); }

void DecodeSevenBitChar(const std::string& Code, uint8_t& B) {
  if (Code.size() != 1) {
    B = 0;
    return;
  }
  const unsigned C = Byte(Code[0]);
  B = static_cast<uint8_t>(((C >> 6) << 5) + (C & 31));
}

std::string EscapeControlChars(const std::string& Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (char C : Text) {
    if (Byte(C) < 32) {
      Out.push_back(EscapeMarker);
      Out.push_back(static_cast<char>(Byte(C) + 32));
    } else if (C == EscapeMarker) {
      Out.push_back(EscapeMarker);
      Out.push_back(EscapeMarker);
    } else {
      Out.push_back(C);
    }
  }
  return Out;
}

std::string UnescapeControlChars(const std::string& Text) {
  std::string S = Text;
  // The last character is never examined, so a lone marker at the end stays.
  for (size_t I = 0; I + 1 < S.size(); ++I) {
    if (S[I] != EscapeMarker) continue;
    S.erase(I, 1);
    if (S[I] == EscapeMarker) continue;
    if (Byte(S[I]) < 32) ThrowRange("UnescapeControlChars", "a marker before a control character is malformed");
    S[I] = static_cast<char>(Byte(S[I]) - 32);
  }
  return S;
}

std::string EscapeKeyChars8(const std::string& Text) {
  std::string S = Text;
  const size_t First = S.find(EscapeMarker);
  if (First != std::string::npos) S.insert(First, 1, EscapeMarker);
  std::string Out;
  Out.reserve(S.size());
  for (char C : S) {
    if (C == '=') {
      Out.push_back(EscapeMarker);
      Out.push_back('\xFE');
    } else {
      Out.push_back(C);
    }
  }
  return Out;
}

int32_t StringHash31(const std::string& Text) {
  int64_t Sum = 0;
  for (size_t I = 1; I <= Text.size(); ++I) {
    const uint32_t B = Byte(Text[I - 1]);
    switch (I % 4) {
      case 0: Sum += B; break;
      case 1: Sum += static_cast<int64_t>(B) << 8; break;
      case 2: Sum += static_cast<int64_t>(B) << 16; break;
      default: Sum += static_cast<int32_t>(B << 24); break;
    }
  }
  return static_cast<int32_t>(Sum % (int64_t{1} << 31));
}
