// The flat right side: left files of every folder compete for the one right
// folder; clashes become conflicts or the newest wins, and a left file takes
// the data of the right file it will replace.
#include <unordered_map>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/prepare/SyncProfilePrepClass_rows.h"
#include "filesystem/SyncFileStuff_filetimes.h"
#include "foundation/NxGlobal.h"

using namespace preprows;

namespace {

constexpr const char* kSeveralFolders = "File exists in several folders on the left, but the right side is flat.";
constexpr const char* kFlatConflict = "Conflict detected processing \"flat right side\" option.";

// Sets the conflict through SetBoth and stores the reason as the row's remark; the log gets the
// same reason if one is open.
void SetConflict(TFileListEntry& R, const char* Remark) {
  SetBoth(R, cmConflict);
  R.SetRemarkAnsi(Remark);
  if (RunLogOpen()) {
    (void)RunLog().WriteLn("CONFLICT: " + std::string(R.GetFileNameRaw()));
    (void)RunLog().WriteLn(std::string("   (") + Remark + ")");
  }
}

}  // namespace

// Each left-only file A is compared with the other rows of the same name. Rows in subfolders are
// rivals for the same target, whereas a row with an empty folder may hold the target itself.
void tSyncProfilePrep::ApplyFlatRightSide() {
  if (!CompareList) return;
  TCompareList& L = *CompareList;
  const bool Gui = IsMainThread();
  if (Gui) PassProgressStart(u"Processing Flat Right Side Option", 100, u"Cancel");
  // Rows by name (byte-equal: case matters), in list order.
  std::unordered_map<std::string, std::vector<int32_t>> ByName;
  // The index holds positions in L, so rows must not be inserted, removed or reordered during the
  // pass. For sub1/a.txt, sub2/a.txt and a.txt in rows 0 to 2, "a.txt" maps to 0, 1, 2.
  for (size_t I = 0; I < L.size(); ++I) ByName[std::string(L[I]->GetFileNameRaw())].push_back(static_cast<int32_t>(I));
  const auto Clash = [&](TFileListEntry& A, TFileListEntry& B) {
    if (FlatRightCopyLatest) {
      // On equal times B loses, so A stays. The loser's cmNot also keeps it out of later rounds,
      // which skip such rows both as A and as B.
      if (CompareFileTimes(A.LeftTime, B.LeftTime, true) >= 0)
        SetBoth(B, cmNot);
      else
        SetBoth(A, cmNot);
    } else {
      // Only A is marked here. B can get its own mark when the outer loop reaches it and finds A
      // as its rival.
      SetConflict(A, kSeveralFolders);
    }
  };
  for (size_t I = 0; I < L.size(); ++I) {
    // Leaving the loop early keeps the decisions made so far, and the progress display is still
    // closed at the end.
    if (Gui && I % 1024 == 0 && (PassProgressSkipped() || CheckCanceled())) break;
    TFileListEntry& A = *L[I];
    if (!A.LeftDataPresent() || A.RightDataPresent() || A.LeftIsFolder() || A.LeftIsSymlink()) continue;
    if (A.Action == cmNot || A.Action == cmUndetermined) continue;
    if (Gui) PassProgressPosition(static_cast<int64_t>(I) * 100 / static_cast<int64_t>(L.size()));
    if (CheckCanceled()) break;
    for (int32_t J : ByName[std::string(A.GetFileNameRaw())]) {
      if (J == static_cast<int32_t>(I)) continue;
      TFileListEntry& B = *L[J];
      // Folders and links never compete, on either side.
      if (B.Action == cmNot || IsFolderRow(B) || B.RightIsSymlink() || B.LeftIsSymlink()) continue;
      const bool Same = B.ExistsRight() && SizesMatch(A.LeftSize, B.RightSize) &&
                        (IgnoreTimestamp ||
                         CompareFileTimes(B.RightTime, A.LeftTime, !IgnoreSeconds && (B.NameFlags & kCoarseTime) == 0) ==
                             0 ||
                         FileTimesMatchWithTolerance(B.RightTime, A.LeftTime, IgnoreSmallTimeDifferences,
                                                     MaxSecondsDiff, MaxExactHourDiff, A.NameFlags,
                                                     IgnoreExactHourDifferences));
      // A row in a subfolder can only be a rival, not the target, so the loop moves on before
      // right-side data would be copied from it.
      if (!B.GetFolderAnsi().empty()) {
        if (!Same && B.ExistsLeft() && B.Action != cmNot) Clash(A, B);
        continue;
      }
      if (!B.ExistsRight()) continue;
      // The right folder already holds A's content, so A needs no copy. If B's own left file was
      // about to overwrite that right file, the two disagree about the target and B becomes a
      // conflict.
      if (Same) {
        SetBoth(A, cmNot);
        UnmarkIgnoredDeletion(B);
        UnmarkIgnoredDeletion(A);
        if (B.Action == cmLeftToRight)
          SetConflict(B, kFlatConflict);
        else
          SetBoth(B, cmNot);
      } else if (B.ExistsLeft() && A.Action != cmNot && B.Action != cmNot) {
        Clash(A, B);
      }
      // A now describes the right file it shares a name with, so it is a pair from here on and no
      // longer a left-only row.
      A.SetExistsRight(true);
      A.SetRightDataPresent(true);
      A.RightTime = B.RightTime;
      A.RightSize = B.RightSize;
    }
  }
  if (Gui) PassProgressEnd();
}
