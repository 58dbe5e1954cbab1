// Helpers shared by the settings files and the SQLite settings store; not
// for other units.
#pragma once

#include <string>

// The folder part of Path including the final "/", or "" when it has none.
inline std::string SettingsFolderOf(const std::string& Path) {
  const size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? std::string() : Path.substr(0, Slash + 1);
}
