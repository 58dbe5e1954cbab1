// Stand-in: holds the least the profile model needs of the selection unit
// (tSyncSelection): an object the profile owns and frees. The selection's
// own lists, preparation and tests replace this file.
#pragma once

// A profile's chosen subfolders and files with their masks. Created empty.
class tSyncSelection {
 public:
  tSyncSelection() = default;
  virtual ~tSyncSelection() = default;
  tSyncSelection(const tSyncSelection&) = delete;
  tSyncSelection& operator=(const tSyncSelection&) = delete;
};
