// Folder creation level by level (created folders are collected in a
// TElWideStrings) and file-name cleaning, and the run-log line rule the file
// helpers share. Relies on platform/PosixFs for the file system.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ElUnicodeStrings.h"  // TElWideStrings
#include "platform/WideString.h"

// ---- Run log ------------------------------------------------------------------

// Writes Line to the calling thread's run log when it is open. A failed write
// closes the log for the rest of the run (RunLogOpen becomes false); the
// caller never sees an error.
void WriteRunLogLine(const std::string& Line);

// ---- Folder creation ----------------------------------------------------------

// The result of the latest folder creation of MakeSurePathExists on this
// thread: 0, 55 for a remote path, else the last-error code of the folder it
// tried last (5 access denied, 3 path not found, ...). 0 in a new thread.
extern thread_local int64_t LastFolderCreationError;

// Makes sure the local folder Path exists, creating the missing levels from
// the outermost inwards. Each folder created adds 1 to Created and its full
// path to List (when given), parents before children. Returns true when Path
// is a folder afterwards; an empty Path gives true and creates nothing.
// Fails (false, the thread's last error set) for a remote path (55, with a
// line in the run log), for anything directly inside "/Volumes" (5), and when
// a level cannot be created: a write-protected parent is left as it is and
// reports access denied (5). A folder another thread creates at the same
// moment counts as success. Mode is the mode of each folder it creates
// (before the umask): 0700 keeps a folder private until its final mode is set.
[[nodiscard]] bool MakeSurePathExists(const WideString& Path, int32_t& Created,
                                      TElWideStrings* List = nullptr, uint32_t Mode = 0777);
// MakeSurePathExists with a counter of its own and no list.
[[nodiscard]] bool ForceFolderExists(const WideString& Path);
// Creates the one folder Path whose parent must exist. True when Path is a
// folder afterwards (also when it existed); the last error holds the
// creation's code (0, 183 when it existed, 3 for a missing parent, 5 access
// denied). Never inside "/Volumes" (5). Mode is the new folder's mode
// before the process's umask.
[[nodiscard]] bool CreateSingleFolderW(const WideString& Path, uint32_t Mode = 0777);
// Creates the last folder of Path inside its existing parent. 0 on success,
// else a Windows-style code (183 exists, 3 parent missing, 5 access denied).
// A ":" in the name stays a ":".
int32_t CreateFolderViaFileManager(const WideString& Path, uint32_t Mode = 0777);

// Moves the local file Path into the trash of its volume (the freedesktop.org
// trash: see MoveToTrash in platform/Trash.h); never copies it across
// volumes. False with the thread's last error set (2 when the file is
// missing, 17 when its volume has no trash of its own, ...). With InTrash,
// the move is not synced (the caller makes the folder of *InTrash durable)
// and *InTrash receives the file's path in the trash.
[[nodiscard]] bool MoveFileToTrash(const WideString& Path, std::string* InTrash = nullptr);

// True when Path is exactly "/".
bool IsRootPathW(const WideString& Path);
// True for "/" and "\".
bool IsPathDelimiterChar(WideChar Ch);
// True when Path (links followed) is a folder; false for anything else,
// including a missing or unreadable path.
bool IsFolderByAttributesW(const WideString& Path);

// ---- File-name cleaning ----------------------------------------------------------

// ":" becomes ".", "<", ">", "*", "?" and "|" are removed, a double quote
// becomes an apostrophe. Slashes and backslashes stay.
WideString RemoveInvalidFileNameCharsW(const WideString& Text);
// Reversibly shifts by 0x600 every character that cannot stand in a file
// name (double quote * / : < > ? \ |) and every character from U+0080 to
// U+00FF (é becomes U+06E9). Characters from U+0100 on stay; the length is
// kept. The same text always gives the same name (profile lock and database
// names are built with it).
WideString EncodeInvalidFileNameCharsW(const WideString& Text);
// RemoveInvalidFileNameCharsW, then (unless KeepApostrophes) apostrophes
// become "!", "/" becomes "-", and trailing dots are removed.
WideString MakeValidFileNameW(const WideString& Text, bool KeepApostrophes);
