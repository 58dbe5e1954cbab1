// Helpers shared by the settings files and the SQLite settings store; not
// for other units.
#pragma once

#include <string>

// The folder part of Path including the final "/", or "" when it has none.
inline std::string SettingsFolderOf(const std::string& Path) {
  const size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? std::string() : Path.substr(0, Slash + 1);
}

// Whether the user's INI file holds Section, read from the copy the reads of
// the settings share (read again when the file changed); false when the file
// is missing or cannot be read.
bool UserIniSectionExists(const std::string& Section);
