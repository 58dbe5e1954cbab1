// Small helpers shared by the ZIP package module's sources.
#pragma once

#include <cstdint>
#include <string>

namespace zippackages {

// Windows-style file times (100 ns since 1601) to Unix seconds; 0 for a time
// before 1970.
inline int64_t UnixTimeOf(int64_t FileTime) {
  constexpr int64_t kEpochDifference = 116444736000000000;
  return FileTime > kEpochDifference ? (FileTime - kEpochDifference) / 10000000 : 0;
}

// The name after the last "/" of Path (all of Path without one).
inline std::string FileNamePart(const std::string& Path) {
  const size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

}  // namespace zippackages
