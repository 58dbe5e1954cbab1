// Compact codes of the stored profile option string (base-224 digits, each
// stored as digit + 32) and the two 8-bit escape schemes for listing names and
// settings keys. The codes are a stored format: every constant is binding.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WideString.h"

// Largest value of a compact number of 2, 3, 4 and 5 digits (224^n - 1).
inline constexpr int64_t CompactMax2 = 50175;
inline constexpr int64_t CompactMax3 = 11239423;
inline constexpr int64_t CompactMax4 = 2517630975LL;
inline constexpr int64_t CompactMax5 = 563949338623LL;

// Five digits of tenths of a second since 30 December 1899 (date-time 0.0).
// A date-time before the scale start, or so late that it needs more than five
// digits, throws SoftException: a value is never silently cut.
std::string EncodeCompactDateTime(double D);

// Reads five digits. Blank (only space, tab, CR, LF, NUL) gives 0; a non-blank
// code of another length counts as 0. Without TenthsAlways a value below
// 5,000,000,000 counts seconds (older strings) and the result is that second
// plus half a second; otherwise tenths rounded to the nearest whole second.
double DecodeCompactDateTime(const std::string& Code, bool TenthsAlways);

// Three digits of 1/112 second since midnight; midnight is stored as 9,676,800
// so that a time in use never encodes as blanks. HasTime false gives three
// spaces. A negative D (time part below 0) throws SoftException.
std::string EncodeCompactTimeOfDay(bool HasTime, double D);

// Blank gives 0 and sets *HasTime false; otherwise the fraction of a day (a
// non-blank code of another length than 3 gives 0) and *HasTime true.
double DecodeCompactTimeOfDay(const std::string& Code, bool* HasTime = nullptr);

// Three digits of Value. A Value outside 0..11,239,423 throws SoftException.
std::string EncodeCompactInt3(int32_t Value);
// Blank or a length other than 3 gives 0.
int32_t DecodeCompactInt3(const std::string& Code);

// Digits digits of Value (Digits <= 0 gives the empty text). A negative
// Value, or one too large for Digits digits, throws SoftException; values
// beyond 32 bits that fit are written (DecodeCompactIntN reads them back).
std::string EncodeCompactIntN(int32_t Digits, int64_t Value);

// Blank gives 0 (not Default; no range check). A length other than Digits,
// or a 64-bit overflow, gives Default. Characters below 32 are skipped. A
// result below Min, or above Max while Max > Min, gives Default.
int64_t DecodeCompactIntN(const std::string& Code, int64_t Digits, int64_t Min, int64_t Max,
                          int64_t Default);

// One character holding the byte value + 1. The byte 255 has no code and
// throws SoftException.
std::string EncodeCharPlusOne(char Ch);
// B = code - 1 for a one-character Code (any other length gives 0). A NUL
// character throws SoftException.
void DecodeCharPlusOne(const std::string& Code, uint8_t& B);

// One character with bit 5 set holding a value 0..127. A value of 128 or more
// does not fit and throws SoftException.
std::string EncodeSevenBitChar(uint8_t B);
// The by-reference form: the same code.
std::string EncodeSevenBitChar(const uint8_t* B);
// B from a one-character Code; any other length gives 0.
void DecodeSevenBitChar(const std::string& Code, uint8_t& B);

// Control characters (below 32) become the marker byte 255 and the character
// + 32; a byte 255 becomes 255 255. UnescapeControlChars reverses it (a lone
// marker at the end stays); a marker followed by a control character is
// malformed and throws SoftException.
std::string EscapeControlChars(const std::string& Text);
std::string UnescapeControlChars(const std::string& Text);

// The 8-bit settings-key escape: the first byte 255, if any, doubled; then
// every "=" becomes the bytes 255 254.
std::string EscapeKeyChars8(const std::string& Text);

// A 31-bit hash: the sum of byte i shifted left by 8 * (i mod 4) bits (the
// 24-bit shift taken as signed 32-bit), modulo 2^31 with the sign of the sum.
int32_t StringHash31(const std::string& Text);

// The same codes under the names the profile model uses for them.
inline std::string EncodeCompactInt(int32_t Digits, int64_t Value) {
  return EncodeCompactIntN(Digits, Value);
}
inline int64_t DecodeCompactIntInRange(const std::string& Code, int64_t Default, int64_t Max,
                                       int64_t Min, int64_t Digits) {
  return DecodeCompactIntN(Code, Digits, Min, Max, Default);
}
inline std::string EncodeCompactTime(bool InUse, double Time) {
  return EncodeCompactTimeOfDay(InUse, Time);
}
inline double DecodeCompactTime(const std::string& Code, bool& InUse) {
  return DecodeCompactTimeOfDay(Code, &InUse);
}
inline std::string EncodeWeekdaySet(uint8_t Set) { return EncodeSevenBitChar(Set); }
inline void DecodeWeekdaySet(const std::string& Code, uint8_t& Set) { DecodeSevenBitChar(Code, Set); }
