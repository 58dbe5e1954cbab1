// Bounds-checked reading of single fields of an option string, shared by the
// full reader and the quick readers. Internal to the profile model.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "foundation/Basics.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxScramble.h"
#include "foundation/NxUtils_codes.h"
#include "foundation/NxUtils_errortexts.h"

// Bounds-checked access to the characters of a stored option string S:
// positions outside S read as 0, "", or the default given.
struct OptionStringReader {
  const std::string& S;
  uint8_t C(int32_t Pos) const {
    return Pos >= 1 && static_cast<size_t>(Pos) <= S.size() ? static_cast<uint8_t>(S[static_cast<size_t>(Pos - 1)])
                                                            : 0;
  }
  bool Y(int32_t Pos) const {
    const uint8_t X = C(Pos);
    return X == '1' || X == 'J' || X == 'Y' || X == 'j' || X == 'y';
  }
  bool Bit(int32_t Pos, int B) const { return ((C(Pos) >> B) & 1) != 0; }
  std::string Part(int32_t Pos, int32_t Width) const {
    if (Pos < 1 || static_cast<size_t>(Pos) > S.size()) return std::string();
    return S.substr(static_cast<size_t>(Pos - 1), static_cast<size_t>(Width));
  }
  std::string Trim(int32_t Pos, int32_t Width) const { return TrimWhite(Part(Pos, Width)); }
  // Decimal of the trimmed field; Default when it is no whole number.
  int64_t Dec(int32_t Pos, int32_t Width, int64_t Default) const {
    const std::string T = Trim(Pos, Width);
    int64_t V = 0;
    const char* First = T.data();
    const char* Last = T.data() + T.size();
    if (First != Last && *First == '+') ++First;
    const auto [End, Err] = std::from_chars(First, Last, V);
    return (T.empty() || Err != std::errc() || End != Last) ? Default : V;
  }
  int32_t Dec32(int32_t Pos, int32_t Width, int32_t Default) const {
    const int64_t V = Dec(Pos, Width, Default);
    return V < std::numeric_limits<int32_t>::min() || V > std::numeric_limits<int32_t>::max()
               ? Default
               : static_cast<int32_t>(V);
  }
  // A number with either decimal mark, of the field at Pos, which is written
  // with Decimals decimals; false (V then undefined) when it does not parse
  // or would not fit the field when written again.
  bool Float(int32_t Pos, int32_t Width, int32_t Decimals, double& V) const {
    const std::string T = Trim(Pos, Width);
    if (T.empty()) return false;
    try {
      V = StrToFloatAnyDecimal(T);
    } catch (const std::exception&) {
      return false;
    }
    return std::isfinite(V) &&
           FloatToStrDot(V, static_cast<uint16_t>(Width), static_cast<uint16_t>(Decimals)).size() <=
               static_cast<size_t>(Width);
  }
  std::string Unscrambled(int32_t Pos, int32_t Width) const {
    const std::string Block = Part(Pos, Width);
    if (static_cast<int32_t>(Block.size()) != Width) return std::string();
    return TrimWhite(TransposeUnscramble(Block, Width - 1));
  }
  int32_t Int3(int32_t Pos) const { return DecodeCompactInt3(Part(Pos, 3)); }
  int64_t Compact(int32_t Pos, int32_t Width, int64_t Min, int64_t Max, int64_t Default) const {
    return DecodeCompactIntN(Part(Pos, Width), Width, Min, Max, Default);
  }
  TDateTime DateTime(int32_t Pos, bool Tenths) const { return DecodeCompactDateTime(Part(Pos, 5), Tenths); }
};
