// The look at a destination file just before a rename replaces it: a file
// edited since the listing is never replaced unseen; the new copy is kept
// beside it under a numbered name instead.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The destination as the listing saw it (Known: a file stood there).
struct TListedDest {
  bool Known = false;
  int64_t Size = -1;
  int64_t Time = 0;  // file time, as the listing gives it (0: not known, the size alone is compared)
};

// True when the item at Path is no longer the listed file: another size or
// time, or not a file any more (a folder there is left to the rename, which
// refuses it). A name that cannot be looked at counts as
// changed (the copy is kept aside rather than risk an edit).
bool DestChangedSinceListing(const std::string& Path, const TListedDest& Listed);

// "<name>-N<ext>" for Final ("a/b.txt", 2 -> "a/b-2.txt"; a name without an
// extension, or one that begins with its only dot, gets "-N" at its end).
std::string NumberedName(const std::string& Final, int N);

// True when a removal must leave the item at Path, because it is no longer
// the file the listing saw: another size or time, or another kind (a folder,
// a link, anything but a regular file). A name with nothing at it holds
// nothing to lose (false); one that cannot be looked at counts as changed.
// Listed.Known false: nothing to compare with (false). The one check of every
// removal, ahead of the walk and in it, whatever the road (trash, folder for
// deleted files, older version, for good).
bool RemovalTargetChanged(const std::string& Path, const TListedDest& Listed);

// Renames Working to "<name>-N<ext>" beside Final, for the lowest N free
// (never over anything). The new name, or "" with Err set.
std::string KeepWorkingCopyAside(const std::string& Working, const std::string& Final, int& Err);

// Test hook: runs just before a replacing rename looks at its destination,
// with the destination's path (set only by tests).
extern std::function<void(const std::string& Final)> BeforeReplacingRenameHook;
