// Helpers of the fuzz targets: the input as text, cut into parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace fuzz {

inline std::string Text(const uint8_t* Data, size_t Size) {
  return std::string(reinterpret_cast<const char*>(Data), Size);
}

// The text before the first line feed and the text after it (all of it and
// "" when there is none).
inline std::pair<std::string, std::string> SplitAtLine(const std::string& S) {
  const size_t Lf = S.find('\n');
  if (Lf == std::string::npos) return {S, std::string()};
  return {S.substr(0, Lf), S.substr(Lf + 1)};
}

}  // namespace fuzz
