// The user's XDG base folders ($XDG_CONFIG_HOME, $XDG_STATE_HOME,
// $XDG_DATA_HOME, $XDG_CACHE_HOME, with the standard defaults under the home
// folder), the program's folder inside each, and the one-time take-over of a
// file from an older place. Reads only the environment and the password entry.
#pragma once

#include <string>

// The folder of both programs' files inside each base folder.
inline constexpr const char* kXdgProgramFolderName = "CorvelleSynchronizer";

enum class TXdgKind { Config, State, Data, Cache };

// $HOME when set and not empty, else the home folder of the user's password
// entry; "" when neither is known. No trailing "/".
std::string UserHomeFolder();

// The base folder of Kind: the variable when it holds an absolute path
// (a relative or empty value is ignored, as the XDG rules ask), else
// home + "/.config", "/.local/state", "/.local/share" or "/.cache".
// Trailing "/" removed; "" when no home is known either. Nothing is created.
std::string XdgBaseFolder(TXdgKind Kind);
// XdgBaseFolder(Kind) + "/CorvelleSynchronizer"; "" when the base is "".
std::string XdgProgramFolder(TXdgKind Kind);
// The all-users settings folder: "/etc/CorvelleSynchronizer".
std::string SystemConfigFolder();

// Creates Folder and its missing parents (new ones with mode 0700). 0 when
// the folder exists afterwards, else the errno of the failing step (ENOTDIR
// when something else stands in the way).
int MakeFolderPath(const std::string& Folder);

// Takes a file over from an older place once: when NewPath does not exist
// and OldPath is a regular file, copies OldPath's bytes into a temporary
// beside NewPath (mode 0600, its folder made as MakeFolderPath does), syncs
// it and renames it to NewPath without replacing anything. OldPath is kept.
// 0 when NewPath exists afterwards or there was nothing to take over
// (OldPath missing); else the errno of the failing step, and NewPath is not
// made. Two processes racing leave one whole copy.
int TakeOverOldFile(const std::string& OldPath, const std::string& NewPath);
