// The state of one level of the paired traversal, shared by Traverse
// (SyncProfilePrepClass_traverse.cpp) and the recursion and job-part check
// (SyncProfilePrepClass_recurse.cpp). Internal to the preparation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "foundation/NxGlobal.h"

// A detail line of the file-list building: into the calling thread's run log
// while it is open and "File List Building Details" is on (DetailsOn). A line
// that every row could write is only built when DetailsOn().
inline bool DetailsOn() { return LogFileListDetails.load() && RunLogOpen(); }
inline void DetailLine(const std::string& Text) {
  if (DetailsOn()) (void)RunLog().WriteLn(Text);
}

// One call of Traverse: its parameters and the listings and flags that live
// for that call. Used by the traverse thread only.
struct TTraverseLevel {
  const WideString& LeftBase;
  const WideString& RightBase;
  const std::string& LeftBaseInRows;
  const std::string& RightBaseInRows;
  bool FolderOnLeft;
  bool FolderOnRight;
  WideString RelFolder;  // "" or "/a/b"
  int32_t Level;
  bool Recurse;
  bool OnlySelected;
  bool FolderMasksApply;
  bool Deselected;
  bool& Incomplete;
  bool& KeptFile;
  bool AccessErrorMode;
  bool SkippedSubtree;
  bool LodestateAllowed;

  std::unique_ptr<TDirList> LeftList{}, RightList{};
  int32_t LeftCount = 0, RightCount = 0;
  int32_t LeftFiles = 0, LeftFolders = 0, RightFiles = 0, RightFolders = 0;
  bool ListingFailed = false;  // a listing of this level failed
  bool LeftVersioningSeen = false, RightVersioningSeen = false;
  bool LeftDots = false, RightDots = false;
  size_t FirstRow = 0;      // index of the first row this level adds
  size_t CountAtStart = 0;  // rows in the list when the level began
  std::string RelFolderUtf8{};
  WideString LeftFolder{}, RightFolder{};
  // Job parts: the resume point lies before this row / was reached here /
  // this level lies inside the folder the previous part completed.
  bool PastResume = false;
  bool ResumeReachedHere = false;
  bool InsideResumeFolder = false;
};
