// Helpers shared by the settings files and the SQLite settings store; not
// for other units.
#pragma once

#include <string>

// Creates Folder and every missing parent level by level (mode 0777 less the
// umask). "" and existing folders succeed. On failure returns false, sets the
// thread's last error and, when Error is given, a message naming the level.
bool MakeSettingsFolder(const std::string& Folder, std::string* Error = nullptr);

// The folder part of Path including the final "/", or "" when it has none.
std::string SettingsFolderOf(const std::string& Path);
