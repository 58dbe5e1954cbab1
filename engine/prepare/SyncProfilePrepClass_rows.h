// Row bits and look-ups shared by the decision passes, the move search and
// the preview: the flag-word bits they read and an index of the compared list
// by folder and name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/prepare/SyncProfilePrepClass.h"

namespace preprows {

inline constexpr uint32_t kIgnoredDeletion = 4;       // NameFlags bit 2
inline constexpr uint32_t kKeepOwnRightTime = 8;      // NameFlags bit 3
inline constexpr uint32_t kShareRow = 8192;           // NameFlags bit 13
inline constexpr uint32_t kPendingChange = 1u << 30;  // NameFlags bit 30: a change still to be copied
inline constexpr uint32_t kCoarseTime = 32768;        // NameFlags bit 15
inline constexpr uint32_t kExcludedByMasks = 65536;   // NameFlags bit 16
inline constexpr uint32_t kForcedDeletion = 2048;     // NameFlags2 bit 11
inline constexpr uint32_t kSubtreeChanged = 1u << 29; // NameFlags2 bit 29
inline constexpr uint32_t kSpecialName = sfIsWorkFile;  // never moved

inline bool IsCopy(TCopyMode A) {
  return A == cmLeftToRight || A == cmRightToLeft || A == cmLeftToRightAfterRename ||
         A == cmRightToLeftAfterRename || A == cmRenameLeftCopyBoth || A == cmRenameRightCopyBoth;
}
inline bool OneSided(const TFileListEntry& R) { return R.ExistsLeft() != R.ExistsRight(); }
inline bool IsFolderRow(const TFileListEntry& R) { return R.LeftIsFolder() || R.RightIsFolder(); }
inline void SetBoth(TFileListEntry& R, TCopyMode A) { R.Action = R.DefaultAction = A; }

// "", "/" and "\" become ""; "a/b" becomes "/a/b"; a trailing "/" goes.
std::string NormalRowFolder(std::string Folder);

// The full path of Row's file on the left (or right) side, the name
// replacement rules applied, as the content comparison reads it.
WideString RowFilePath(const tSyncProfilePrep& Prep, const TFileListEntry& Row, bool Right);
// Whether the file of LeftRow on the left and the file of RightRow on the
// right hold the same contents, for pairing them as one moved or renamed
// file: compared byte by byte where both are local, by the digests the
// listings or the servers give where a side is remote. A remote side that
// can give no digest leaves the size and time, already matched, as the
// answer (true). Different contents, or contents that could not be read,
// answer false and the run log says why.
bool MoveContentsMatch(tSyncProfilePrep& Prep, const TFileListEntry& LeftRow, const TFileListEntry& RightRow);
// For a pair of files of one size on a first run over a side that keeps no
// times: whether their contents are known to differ. Only a side that gives
// a digest of its file (listed, or asked of its server) is compared; the
// other side's file is then read for its own digest (a local file) or its
// server's. Without such a digest, or when one cannot be had or read (the
// run log says why), the answer is false: the equal size stands.
bool DigestsDifferWithoutTimes(tSyncProfilePrep& Prep, TFileListEntry& Row);

using TRowLess = std::function<bool(const TFileListEntry*, const TFileListEntry*)>;

// Rows as a walk adds them (a folder's rows together, its subfolders' rows
// after them) put in Less order folder by folder: each folder's rows are
// ordered among themselves and each subfolder's rows placed as one block.
// Where Less orders subtrees otherwise (names that differ only in letter
// case), the result is not in order and the caller sorts it.
void ArrangeRowsByPath(std::vector<TFileListEntry*>& Rows, const TRowLess& Less);

// The first (or last) row of each (folder, name), byte-equal; built once.
class TRowIndex {
 public:
  explicit TRowIndex(const TCompareList& List, bool Last = false);
  // Only the rows Keep takes.
  TRowIndex(const TCompareList& List, bool (*Keep)(const TFileListEntry&));
  // -1 when there is none.
  int32_t Find(std::string_view Folder, std::string_view Name) const;

 private:
  std::unordered_map<std::string, int32_t> map_;
};

}  // namespace preprows
