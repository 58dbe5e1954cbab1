// The recursion of the paired traversal into the subfolder rows of a level,
// the job-part stop when the compared list nears the memory limit, and the
// memory estimate behind it.
#include <algorithm>
#include <string>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/prepare/SyncProfilePrepClass_traverse.h"
#include "engine/profile/SyncSelection.h"
#include "filesystem/UiServices.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_tempfiles.h"
#include "foundation/NxUtils_urltext.h"


namespace {

// Top-level folders of a root base that are never entered: other volumes,
// devices and the kernel's own file systems.
bool NeverEnteredAtTop(const std::string& BaseInRows, const WideString& Base, const WideString& Name) {
  const bool Root = BaseInRows == "/" || NormalizePathW(Base) == u"/";
  const bool VolumeRoot = ExtractFilePathW(ExcludeTrailingPathDelimW(Base)) == u"/Volumes/";
  if (Root && (Name == u"proc" || Name == u"sys" || Name == u"run")) return true;
  return (Root || VolumeRoot) && (Name == u"Volumes" || Name == u"dev");
}

}  // namespace

int64_t tSyncProfilePrep::EstimateMemoryUse() {
  int64_t Used = 0;
  if (AllocatedMemoryProbe) {
    Used = AllocatedMemoryProbe() - MemoryBaseline;
  } else {
    // The rows are what grows: counted once each as the list grows, from
    // their own sizes (reading the C library's heap figure walks every arena,
    // a cost that grew with the list on the comparing thread).
    const std::vector<std::unique_ptr<TFileListEntry>>& List = *CompareList;
    if (List.size() < ListRowsCounted) {
      ListRowsCounted = 0;
      ListRowBytes = 0;
    }
    for (; ListRowsCounted < List.size(); ++ListRowsCounted)
      if (const TFileListEntry* Row = List[ListRowsCounted].get()) ListRowBytes += static_cast<int64_t>(Row->OwnBytes());
    Used = ListRowBytes + static_cast<int64_t>(List.capacity() * sizeof(List[0]));
  }
  return Used + Used / 20 + 10240000;
}

int32_t tSyncProfilePrep::CheckMemoryLimit() {
  const int64_t Limit = PrepMemoryLimit.load();
  const int64_t E = EstimateMemoryUse();
  if (E < (Limit / 10) * 9) return 0;
  if (E >= Limit) return 2;
  return 1;
}

void tSyncProfilePrep::ResetTraverseCounters() {
  ListedLeft = ListedRight = 0;
  FilesListedLeft = FilesListedRight = FoldersListedLeft = FoldersListedRight = 0;
  LeftOnlyFiles = RightOnlyFiles = 0;
  Conflicts = TypeConflicts = 0;
  DatabaseWriteFailed = false;
  PathsTooLongToRecord = 0;
  BytesLeft = BytesRight = 0;
  StatLeftOnlyFiles = StatRightOnlyFiles = StatLeftOnlyFolders = StatRightOnlyFolders = 0;
  StatLeftOnlyFoldersNoFiles = StatRightOnlyFoldersNoFiles = 0;
  StatisticsDifferences = 0;
  DeepestLevel = 0;
  ExtraFoundEntries = 0;
  BinaryComparisonFailures = 0;
  LeftSkippedFiles = LeftSkippedFolders = RightSkippedFiles = RightSkippedFolders = 0;
  {
    std::lock_guard<std::mutex> Guard(BuiltInExcludedLock);
    BuiltInExcluded.clear();
  }
  SkippedItems.clear();
  FilteredItems.clear();
  StaleWorkingFiles.clear();
  if (DifferingFiles) DifferingFiles->Clear();
  LeftHardLinks.clear();
  RightHardLinks.clear();
  PartResumeReachedPath.clear();
}

bool tSyncProfilePrep::MirrorReplacesKinds() const {
  const bool RightIsDestination = LeftToRight && !RightToLeft;
  return IsExactMirror() && ExactMirrorDeletes && LeftToRight != RightToLeft &&
         !(RightIsDestination ? RightIsRemote : LeftIsRemote);
}

bool tSyncProfilePrep::MayEnterSubfolder(const TTraverseLevel& L, const TFileListEntry& Row, bool& KindChanged,
                                         bool& OneSided) const {
  OneSided = L.Recurse || (FromRealTimeEvents && Row.ExistsLeft() != Row.ExistsRight());
  // A folder on one side and a file on the other: only the folder's side is
  // listed below it. Exact Mirror replaces the destination's item with the
  // source's: a source folder's items are copied, a destination folder's
  // items are what its removal takes. A two-way run whose record shows one
  // side as it was replaces that side, and the folder's items are planned in
  // the same run. Only such rows are entered beyond the usual ones.
  KindChanged = Row.ExistsLeft() && Row.ExistsRight() && Row.LeftIsFolder() != Row.RightIsFolder();
  const bool FolderOnLeft = Row.LeftIsFolder();
  const bool FolderOnRight = KindChanged && Row.RightIsFolder();
  const bool MirrorReplaces =
      KindChanged && ((FolderOnLeft && ExactMirrorDeletes && LeftToRight && !RightToLeft) || MirrorReplacesKinds());
  const bool Candidate = (Row.Action != cmConflict || MirrorReplaces) && (FolderOnLeft || FolderOnRight) &&
                         OneSided && (Row.NameFlags & 0x800000) == 0;
  // A link is never entered; facing a folder, only the folder's side is.
  return Candidate && !(!Row.ExistsLeft() && FlatRightSide) &&
         (KindChanged || (!Row.LeftIsSymlink() && !Row.RightIsSymlink()));
}

void tSyncProfilePrep::ListSubfoldersAhead(const TTraverseLevel& L) {
  if (StatisticsVerification) return;
  // Last one first: the first subfolder entered is read first.
  for (size_t k = CompareList->size(); k-- > L.FirstRow;) {
    const TFileListEntry& Row = *(*CompareList)[k];
    bool KindChanged = false, OneSided = false;
    if (!MayEnterSubfolder(L, Row, KindChanged, OneSided)) continue;
    const WideString Name = Row.GetFileName(false);
    if (L.RelFolder.empty() && (NeverEnteredAtTop(L.LeftBaseInRows, L.LeftBase, Name) ||
                                NeverEnteredAtTop(L.RightBaseInRows, L.RightBase, Name)))
      continue;
    if (MoveFilesMode != tMoveModes::mmCopy && !(LeftToRight ? Row.ExistsLeft() : Row.ExistsRight())) continue;
    const WideString ChildRel = NormalizePathW(L.RelFolder + u"/" + Name);
    if (Row.ExistsRight() && !(KindChanged && !Row.RightIsFolder()) && !FlatRightSide)
      ListAhead(*RightTraverser, NormalizePathW(L.RightBase + u"/" + ChildRel), true, u"*");
    if (Row.ExistsLeft() && !(KindChanged && !Row.LeftIsFolder()))
      ListAhead(*LeftTraverser, NormalizePathW(L.LeftBase + u"/" + ChildRel), false, u"*");
  }
}

void tSyncProfilePrep::RecurseSubfolders(TTraverseLevel& L) {
  bool StopRecursion = false;
  size_t k = L.FirstRow;
  // Only this level's rows: the rows that deeper levels append after them
  // are theirs, and entering them again would list their folders twice.
  size_t End = CompareList->size();
  ListSubfoldersAhead(L);
  while (k < End && !StopRequested) {
    TFileListEntry& Row = *(*CompareList)[k];
    bool KindChanged = false, OneSided = false;
    if (!MayEnterSubfolder(L, Row, KindChanged, OneSided)) {
      ++k;
      continue;
    }
    const WideString Name = Row.GetFileName(false);
    DetailLine("Recurse from " + WideToUtf8(L.RelFolder) + ", i=" + std::to_string(k + 1) + ", " +
               Row.GetFolderAnsi() + ", " + WideToUtf8(Name) + ", " + CopyModeName(Row.Action) +
               ", LExists:" + (Row.ExistsLeft() ? "1" : "0") + ", FlatRight:" + (FlatRightSide ? "1" : "0") +
               ", Sym:" + (Row.LeftIsSymlink() ? "1" : "0") + ", RExists:" + (Row.ExistsRight() ? "1" : "0"));
    const bool Cancelled = CheckCanceled();
    bool Remove = false;
    if (!Cancelled) {
      TFProgress* Window = UsableProgressWindow();
      if (Window && Window->IsVisible() && Window->Skipped.load()) {
        // "Skip Rest": left out, not marked incomplete.
      } else if (StopRecursion) {
        Remove = true;
      } else {
        bool DoIt = !(StatisticsVerification && (Row.NameFlags2 == 0x10000004 || Row.NameFlags2 == 0x10000002));
        if (DoIt && L.RelFolder.empty() &&
            (NeverEnteredAtTop(L.LeftBaseInRows, L.LeftBase, Name) ||
             NeverEnteredAtTop(L.RightBaseInRows, L.RightBase, Name)))
          DoIt = false;
        DetailLine(std::string(" DoIt:") + (DoIt ? "1" : "0"));
        if (DoIt) {
          const WideString ChildRel = NormalizePathW(L.RelFolder + u"/" + Name);
          bool ChildMasks = false;
          if (!FolderMasks.empty() && (L.FolderMasksApply || !IncludeAllSubfoldersOfMatchingFolders)) {
            ChildMasks = Selection && !Selection->MatchesMasks(Name, ChildRel, true, false);
          }
          SetCheckPoint("TravRcA" + std::to_string(L.Level));
          const bool FromSource = LeftToRight ? Row.ExistsLeft() : Row.ExistsRight();
          if (MoveFilesMode != tMoveModes::mmCopy && !FromSource) {
            Row.SetNotTraversed(true);
          } else {
            bool ChildDeselected = L.Deselected;
            if (!ChildDeselected && !FlatRightSide && L.OnlySelected && Selection)
              ChildDeselected = Selection->SelectedLevel(L.RelFolder, Name, RunLeftPath, RunRightPath, true, false,
                                                         false, false) == tSyncSelection::LevelMarked;
            bool ChildIncomplete = false, ChildKept = false;
            const bool Left = Row.ExistsLeft() && !(KindChanged && !Row.LeftIsFolder());
            const bool Right = Row.ExistsRight() && !(KindChanged && !Row.RightIsFolder());
            const bool Skipped = StatisticsVerification && (L.SkippedSubtree || Row.Action == cmSkipped);
            Traverse(L.LeftBase, L.RightBase, L.LeftBaseInRows, L.RightBaseInRows, Left, Right, ChildRel,
                     L.Level + 1, OneSided, L.OnlySelected, ChildMasks, ChildDeselected, ChildIncomplete, ChildKept,
                     L.AccessErrorMode, Skipped, L.LodestateAllowed);
            // The list may have grown: the row is found again by index.
            TFileListEntry& Same = *(*CompareList)[k];
            SetCheckPoint("TravRcB");
            if (StatisticsVerification && !ChildKept && Same.NameFlags2 == 0) {
              Same.NameFlags2 = 0x10000020;
              if (Same.ExistsLeft() != Same.ExistsRight())
                ++(Same.ExistsLeft() ? StatLeftOnlyFoldersNoFiles : StatRightOnlyFoldersNoFiles);
            }
            SetCheckPoint("TravRcC");
            Same.SetNotTraversed(ChildIncomplete);
            if (ChildIncomplete) L.Incomplete = true;
            if (ChildKept) L.KeptFile = true;
          }
          if (PartStopCode == 2 || (PartStopCode == 1 && L.Level <= 1)) StopRecursion = true;
          DetailLine("EndThisPartCode:" + std::to_string(PartStopCode) + ", ThisDepth:" + std::to_string(L.Level) +
                     ", StopRecursion:" + (StopRecursion ? "1" : "0"));
          if (StopRecursion && PartStopPath.empty()) {
            PartStopPath = ChildRel;
            PartResumeReached = false;
          }
          SetCheckPoint("TravRcD");
        }
      }
    }
    if (Remove) {
      // Left to the next part of the run.
      CompareList->erase(CompareList->begin() + static_cast<std::ptrdiff_t>(k));
      --RowsAdded;
      --End;
      continue;
    }
    if (Cancelled || StopRequested) {
      L.Incomplete = true;
      (*CompareList)[k]->SetNotTraversed(true);
    }
    ++k;
  }
  SetCheckPoint("TravRcE");
}

void tSyncProfilePrep::JobPartCheck(TTraverseLevel& L) {
  if (NeverSplitJobs) return;
  const size_t Larger = static_cast<size_t>(std::max(L.LeftCount, L.RightCount));
  if (Larger + 10000 < CompareList->size() && !StatisticsVerification && L.RelFolder != PartFirstFolder &&
      !LeftRemoteListing && !RightRemoteListing) {
    // The rows are what grows: between two readings a few hundred kB at
    // most, well inside the tenth of the limit that answer 1 leaves.
    const size_t Rows = CompareList->size();
    if (MemoryCheckedAtRows != SIZE_MAX && Rows < MemoryCheckedAtRows + kRowsBetweenMemoryChecks) return;
    MemoryCheckedAtRows = Rows;
    const int32_t Answer = CheckMemoryLimit();
    if (Answer == 1 || Answer == 2) PartStopCode = Answer;
  }
}
