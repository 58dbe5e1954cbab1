// The special folders of both programs, all computed here (on the XDG base
// folders of platform/XdgFolders): settings, logs, application data, caches,
// the all-users settings, and the folders where earlier versions of this
// program kept their settings files, which are taken over once. No other
// file names those earlier folders.
#pragma once

#include <string>

#include "platform/WideString.h"

class TNxCustomINIFile;
enum class TNxIniClass;

// Application data (file-list databases, reports): $XDG_DATA_HOME, default
// ~/.local/share. Callers add the product's folder name. The all-users and
// the per-user getter give the same folder on this system.
std::string GetApplicationSupportFolder();
std::string GetUserApplicationSupportFolder();
// The user's settings folder: $XDG_CONFIG_HOME/CorvelleSynchronizer.
std::string GetUserPreferencesFolder();
// The all-users settings folder: /etc/CorvelleSynchronizer.
std::string GetSystemPreferencesFolder();
// The program's log folder: $XDG_STATE_HOME/CorvelleSynchronizer/Logs.
std::string GetUserLogFolder();
// The program's cache folder: $XDG_CACHE_HOME/CorvelleSynchronizer.
std::string GetUserCacheFolder();
// The value of "%APPDATA%" in configured paths: $XDG_CONFIG_HOME.
std::string GetAppDataFolder();

// The settings file FileName (a bare name such as "CorvelleSynchronizer.ini")
// of the user's settings folder: when it is not there but the per-user folder
// of earlier versions holds it, it is copied over first (the
// old file stays), together with the ".cfg" file of the same name, so a
// user's existing settings are found. A copy that fails leaves the new place
// empty and the old file's path is returned instead. Any thread.
std::string UserSettingsFilePath(const std::string& FileName);
// The same for the all-users folder and its earlier place.
std::string SystemSettingsFilePath(const std::string& FileName);

// Opens the user's INI file Name + ".ini" of the settings folder through
// CreateIniWithRetry (no old store). Caller owns the store; nullptr when it
// cannot be opened and the user does not retry (or AskRetry is false).
TNxCustomINIFile* CreateUserPrefsIniNamed(const std::string& Name, bool AskRetry, TNxIniClass IniClass);

// When A and B are both non-empty and their last components (after the last
// "/") are equal ignoring case, both become their folder part with the
// trailing "/".
void StripCommonLastName(WideString& A, WideString& B);
// True when Name equals one of the backslash-separated components of Path,
// ignoring case.
bool PathHasComponent(const WideString& Path, const WideString& Name);
