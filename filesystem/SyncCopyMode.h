// The action planned for, or carried out on, one compared item. Declared in
// the file layer because the comparison list entry stores it; the preparation,
// the preview and the run use the same type.
#pragma once

#include <cstdint>

// One byte; the numeric values are stored (the file-list database records the
// last action) and must not change.
enum TCopyMode : uint8_t {
  cmNot = 0,                      // nothing to do
  cmLeftToRight = 1,
  cmRightToLeft = 2,
  cmUndetermined = 3,             // still to be compared
  cmConflict = 4,
  cmMove = 5,
  cmUnsuccessful = 6,             // the action failed
  cmDelete = 7,
  cmDeleteFromSource = 8,
  cmLeftToRightAfterRename = 9,
  cmRightToLeftAfterRename = 10,
  cmRenameLeftCopyBoth = 11,
  cmRenameRightCopyBoth = 12,
  cmAdjustCase = 13,
  cmAdjustFolderTime = 14,
  cmSkipped = 15,
  cmOwner = 16,
  cmGroup = 17,
  cmPermissions = 18,
  cmOwnPerm = 19,
  cmGrpPerm = 20,
  cmAttributes = 21,
  cmRename = 22,
  cmDefault = 23,
};

static_assert(sizeof(TCopyMode) == 1, "TCopyMode is stored in one byte");

// The action copies a file to the right side / to the left side (a plain
// copy, a copy after a rename, or a rename on one side with copies both ways).
inline bool CopiesRight(TCopyMode A) {
  return A == cmLeftToRight || A == cmLeftToRightAfterRename || A == cmRenameLeftCopyBoth ||
         A == cmRenameRightCopyBoth;
}
inline bool CopiesLeft(TCopyMode A) {
  return A == cmRightToLeft || A == cmRightToLeftAfterRename || A == cmRenameLeftCopyBoth ||
         A == cmRenameRightCopyBoth;
}
