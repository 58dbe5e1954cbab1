// The look at a destination file just before a rename replaces it: a file
// edited since the listing is never replaced unseen; the new copy is kept
// beside it under a numbered name instead.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/WideString.h"

class tNxFolderTraverse;

// The destination as the listing saw it (Known: a file stood there).
struct TListedDest {
  bool Known = false;
  int64_t Size = -1;
  int64_t Time = 0;  // file time, as the listing gives it (0: not known, the size alone is compared)
  // 0: the times are compared exactly; else in whole steps of this many
  // file-time units (a server's listing and its one-item answer may give
  // the same time to other fractions of a second).
  int64_t TimeStep = 0;
  // The MD5 of the content where the listing named it (a server's): a look
  // that names another is a change, whatever the size and time.
  std::vector<uint8_t> Digest;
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
// The removal for good of the file at Path, listed as Listed, with
// RemovalTargetChanged's comparison made on the item found in the folder the
// file is then unlinked from (one path walk for both, DeleteFileUnlessW). A
// file changed since the listing stays: false with Kept set. Removed: true,
// Gone telling whether nothing is left at the name. Nothing at the name:
// false, code 2, Gone set. Otherwise false with FileLayerLastError's code
// (a name that could not be looked at stays, as a failure).
bool RemoveListedFile(const WideString& Path, const TListedDest& Listed, bool& Kept, bool& Gone);

// What the look at a file on a remote side before its removal found.
enum class TRemovalLook {
  Unchanged,  // the listed file, or nothing at the name: the removal may go on
  Changed,    // another size or time (Listed.TimeStep apart; the size alone where the side gives no time), or a folder
  NotLooked,  // the server could not be asked, or its answer does not tell: the file stays
};
// RemovalTargetChanged for a file on a remote side, looked at through T (a
// remote side's traverser, TRemoteTransferSide::LookAtEntry): by a query
// about that file alone, or by a listing of its folder where the back-end
// has no such query. Listed.Known false: nothing to compare (Unchanged).
// NotLooked comes with Reason, for the run log.
TRemovalLook RemoteRemovalLook(tNxFolderTraverse& T, const WideString& Path, const TListedDest& Listed,
                               std::string& Reason);

// Renames Working to "<name>-N<ext>" beside Final, for the lowest N free
// (never over anything). The new name, or "" with Err set.
std::string KeepWorkingCopyAside(const std::string& Working, const std::string& Final, int& Err);

// Test hook: runs just before a replacing rename looks at its destination,
// with the destination's path (set only by tests).
extern std::function<void(const std::string& Final)> BeforeReplacingRenameHook;
