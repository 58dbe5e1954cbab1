// The subfolder and file selection of a profile: whether a path that a
// traversal meets lies in the chosen subfolders and files and passes the
// include and exclude masks, and the text that describes one side's choice.
// Relies on the mask lists of the file layer (MatchesMaskItems).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "filesystem/SyncFileStuff_sizes.h"  // TMaskList
#include "foundation/NxUtils_folders.h"      // TElWideStrings
#include "platform/WideString.h"

// Where an exclude mask came from (its mask object's OwnerTag): the
// profile's own (or the command line's), the program settings' exclusion
// masks, or the built-in exclusions of temporary and system files.
inline constexpr uint8_t MaskOriginProfile = 0;
inline constexpr uint8_t MaskOriginProgramWide = 1;
inline constexpr uint8_t MaskOriginBuiltIn = 2;

// The selection text (setting SubfolderSelections): the left side's items,
// "/", the right side's items, each side a comma text. An item is a folder
// path relative to the side's base folder with "\" separators and a leading
// "\" ("\" alone is the base folder), then optionally "*" (its subfolders
// too), "?" (the level-2 mark: matches give level 2 and descriptions leave
// the item out) and "<" file names separated by "|" ">" (only these files).
//
// Case: the object takes the process's case-sensitive name mode when it is
// created. In that mode items, path lists and queries compare exactly, so a
// selection or an exclusion never reaches a sibling that differs only by
// case; otherwise items prepared for matching and queries are upper-cased.
// Wildcard masks keep their own rule (case ignored).
//
// Threads: Prepare, ClearLists and the filling of the path and mask lists
// (the profile's PrepMasks) happen before the traversal threads start and
// after they end; in between any number of threads may query at once. The
// object has no lock.
class tSyncSelection {
 public:
  // Selection levels of SelectedLevel.
  static constexpr int32_t LevelOutside = 0;
  static constexpr int32_t LevelInside = 1;
  static constexpr int32_t LevelMarked = 2;  // inside through an item with the level-2 mark

  tSyncSelection();
  ~tSyncSelection();
  tSyncSelection(const tSyncSelection&) = delete;
  tSyncSelection& operator=(const tSyncSelection&) = delete;

  // Empties both item lists; the per-item arrays keep their length until
  // the next Prepare. A query afterwards finds no items.
  void ClearLists();
  // Reads the selection text into the item lists and arrays. With
  // ForMatching (and the case-insensitive mode) items are upper-cased. An
  // item whose base-folder path begins with the side's base folder (its
  // path within its volume or host, "/" read as "\") is made relative to
  // it; IgnoreLeftBase / IgnoreRightBase skip that for their side. An item
  // that is "?" alone, or empty once its file list is cut off, is left out.
  // Writes "Preparing ..." and one line per item to the run log while list
  // logging is on.
  void Prepare(const WideString& FolderMaskText, const WideString& SelectionText, const WideString& LeftBase,
               const WideString& RightBase, bool UseSelection, bool ForMatching, bool IgnoreLeftBase,
               bool IgnoreRightBase);
  // The level (0, 1, 2) of Path joined with Name. Path is the containing
  // folder: relative to the base folder beginning with "/" (WithBase false)
  // or absolute within the base folder of the side RightSide names (WithBase
  // true); a remote URL is accepted. For a folder query an empty Name means
  // Path itself and gives 1 at once. With Translate a leading FromPrefix of
  // the path is replaced by ToPrefix first. Without UseSelection the level is
  // 1 unless the exclude paths exclude the item. Never throws for any text.
  int32_t SelectedLevel(const WideString& Path, const WideString& Name, const WideString& ToPrefix,
                        const WideString& FromPrefix, bool IsFolder, bool Translate, bool RightSide,
                        bool WithBase) const;
  // True when the item passes the masks: a folder the folder masks (every
  // folder when there are none), a file the include masks (every file when
  // there are none), and neither an exclude mask nor, with CheckParents, an
  // exclude mask of a parent folder; a path of the include-path lookup
  // passes whatever the masks say. Path is the item's relative path
  // beginning with "/" and including Name, or empty. Excluded receives
  // whether an exclude mask matched (also for a folder that failed the
  // folder masks); FromProgramWideMask whether the last mask that matched
  // came from the program-wide exclusion masks, FromBuiltInMask whether it
  // was one of the built-in exclusions.
  bool MatchesMasks(const WideString& Name, const WideString& Path, bool IsFolder, bool CheckParents,
                    bool* Excluded = nullptr, bool* FromProgramWideMask = nullptr,
                    bool* FromBuiltInMask = nullptr) const;
  // True when Path (relative, "\" form) may be synchronized: not in the
  // exclude paths nor below one, nor below a folder whose name an exclude
  // mask matches, unless an include path at the same or a nearer level
  // says otherwise. True without exclude paths. Without ParentMasks the
  // parents' names are not tested against the exclude masks (a listing
  // that tests each folder's own name already).
  bool ItemNotExcluded(const WideString& Path, bool ParentMasks = true) const;
  // True when Path (relative, "\" form) or one of its parents is an include
  // path. False without include paths.
  bool IsIncludedPath(const WideString& Path) const;
  // Text := one line (ended by CR LF) per item without the level-2 mark:
  // Prefix and the item joined with "/", a blank and the item's mode
  // ("(all files)", "(selected files only)", "(all files and subfolders)",
  // "(selected files, plus all subfolders)"). Prefix is the side's base
  // folder as displayed.
  static void GetDescription(WideString& Text, const WideString& Prefix, const std::vector<WideString>& Items,
                             const std::vector<bool>& Recursive, const std::vector<bool>& Level2Marks,
                             const std::vector<WideString>& FileLists);

  // A new path list for IncludePathList, IncludePathLookup or
  // ExcludePathList: sorted, without duplicates, comparing case as this
  // object does. In the case-insensitive mode the lookup's entries are
  // expected upper-cased ("\" separators, no leading separator).
  std::unique_ptr<TElWideStrings> NewPathList() const;
  bool CaseSensitive() const { return caseSensitive_; }

  // ---- Filled by the profile's PrepMasks (absent until then) ----
  std::unique_ptr<TElWideStrings> IncludePathList;    // plain include paths, "\" form
  std::unique_ptr<TElWideStrings> IncludePathLookup;  // the same, consulted by MatchesMasks
  std::unique_ptr<TElWideStrings> ExcludePathList;    // plain exclude paths
  std::unique_ptr<TMaskList> IncludeMasks;            // wildcard include masks
  // Wildcard exclude masks: the profile's, the program-wide ones and the
  // built-in ones, each mask's OwnerTag its origin (MaskOriginProgramWide,
  // MaskOriginBuiltIn).
  std::unique_ptr<TMaskList> ExcludeMasks;
  // The two mask lists compiled for many names (CompileMasks); a list
  // replaced afterwards is matched item by item until compiled again.
  std::unique_ptr<TMaskMatcher> IncludeMatcher;
  std::unique_ptr<TMaskMatcher> ExcludeMatcher;
  // Compiles IncludeMasks and ExcludeMasks as they are now.
  void CompileMasks();

  // ---- Filled by Prepare; the six arrays have the length of their list ----
  std::vector<WideString> LeftItems;
  std::vector<WideString> RightItems;
  std::vector<bool> LeftRecursive;
  std::vector<bool> RightRecursive;
  std::vector<bool> LeftLevel2Marks;
  std::vector<bool> RightLevel2Marks;
  std::vector<WideString> LeftFileLists;  // "|A.TXT|B.DOC|", or empty for all files
  std::vector<WideString> RightFileLists;
  WideString FolderMaskText;
  WideString LeftBasePath;
  WideString RightBasePath;
  bool UseSelection = false;
  // The left base folders of a profile whose LeftPath is "*" (absolute
  // paths); Prepare leaves the list alone.
  std::vector<WideString> LeftBaseFolders;

 private:
  struct TSide {
    const std::vector<WideString>& Items;
    const std::vector<bool>& Recursive;
    const std::vector<bool>& Level2Marks;
    const std::vector<WideString>& FileLists;
  };
  // The text as this object compares it: upper-cased unless case-sensitive.
  WideString Fold(const WideString& Text) const;
  void ParseItems(const std::vector<WideString>& Texts, const WideString& ItemBase, std::vector<WideString>& Items,
                  std::vector<bool>& Recursive, std::vector<bool>& Level2Marks,
                  std::vector<WideString>& FileLists) const;
  // One side's search of step "search the items"; Query may become empty.
  int32_t SearchSide(const TSide& Side, WideString& Query, const WideString& SearchName, bool IsFolder) const;
  // A mask-list test that records the origin of a match (both flags false
  // without one).
  static bool MatchesList(const WideString& Name, const WideString& Path, const TMaskList* List, bool Default,
                          bool* FromProgramWideMask, const TMaskMatcher* Matcher = nullptr,
                          bool* FromBuiltInMask = nullptr);

  bool caseSensitive_;
};
