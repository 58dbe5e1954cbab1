// Login items of the user: XDG autostart entries ("<name>.desktop" in
// $XDG_CONFIG_HOME/autostart, else ~/.config/autostart).
#pragma once

#include <string>
#include <vector>

// The user's autostart folder (not created here); "" when neither
// XDG_CONFIG_HOME nor HOME is set.
std::string AutostartFolder();

// Removes every autostart entry whose "Name=" is Name (whatever its file is
// called); then, when Add, writes Folder/Name.desktop (Type=Application,
// Name=Name, Exec= the quoted AppPath followed by each of Args quoted, one
// blank apart) through a temporary beside it, so the
// entry is whole or absent. Returns true when every step worked: removing
// nothing is no failure; a missing autostart folder is created for an
// addition. Never throws.
bool SetLoginItem(const std::string& AppPath, const std::string& Name, bool Add,
                  const std::vector<std::string>& Args = {});

// The Exec= value for Path: quoted as the desktop-entry format asks (a
// double quote, backquote, dollar sign and backslash get a backslash; a
// percent sign is doubled).
std::string QuoteDesktopExec(const std::string& Path);
