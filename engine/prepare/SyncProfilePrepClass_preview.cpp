// The preview rows: the last actions, the display filters, the run totals,
// the folder hierarchy with its statistics, the integrity-check actions and
// the per-folder deletion statistics of the safety warning.
#include <algorithm>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/prepare/SyncProfilePrepClass_rows.h"
#include "filesystem/NxFolderTraverse.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_paths.h"

using namespace preprows;

namespace {

bool IsMetadataAction(TCopyMode A) {
  return A == cmAdjustCase || A == cmAdjustFolderTime || (A >= cmOwner && A <= cmAttributes);
}
bool IsMoveOrRename(TCopyMode A) { return A == cmMove || A == cmRename; }
bool HasAction(TCopyMode A) { return A != cmNot && A != cmUndetermined; }
// A file on one side, a folder on the other: its row keeps its action (the
// copy phase replaces one side, or reports the conflict).
bool KindChanged(const TFileListEntry& R) {
  return R.ExistsLeft() && R.ExistsRight() && R.LeftIsFolder() != R.RightIsFolder();
}
// Adds Size to a byte total that stays -1 once a size was unknown.
void AddBytes(int64_t& Total, int64_t Size) {
  if (Total < 0) return;
  Total = Size < 0 ? -1 : Total + Size;
}
int64_t RowBytes(const TFileListEntry& R) {
  const bool L = R.ExistsLeft() && R.LeftSize >= 0;
  const bool Rt = R.ExistsRight() && R.RightSize >= 0;
  if (L && Rt) return (R.LeftSize + R.RightSize) / 2;
  if (L) return R.LeftSize;
  if (Rt) return R.RightSize;
  return (R.ExistsLeft() || R.ExistsRight()) ? -1 : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// PrepSyncPreview

namespace {

struct TPreviewBuild {
  struct Level {
    int32_t Row = -1;      // compared-list index of the folder row added last at this level
    int32_t Number = 0;    // its preview number
  };
  std::vector<Level> Levels;
  int32_t LastLevel = -1;
};

}  // namespace

int32_t tSyncProfilePrep::PrepSyncPreview(bool CountOnly, bool KeepActions) {
  PreviewTotals = TPreviewTotals{};
  if (!CompareList) return 0;
  TCompareList& L = *CompareList;
  RowIdx.assign(L.size() + 1, 0);
  TPreviewBuild B;
  const bool Gui = IsMainThread();
  const bool RealTime = FromRealTimeEvents;
  const bool EmptyFoldersLeft = CreateEmptyFolders && (!LeftTraverser || LeftTraverser->SupportsFolders());
  const bool EmptyFoldersRight = CreateEmptyFolders && (!RightTraverser || RightTraverser->SupportsFolders());
  const bool OneDirection = LeftToRight != RightToLeft;
  const bool Progress = Gui && ReportPreviewProgress();
  if (Progress) PassProgressStart(u"Creating Preview", static_cast<int64_t>(L.size()), u"Cancel");
  SetCheckPoint("PrepSP1");
  const bool ShowLR = ShowLeftToRight(), ShowRL = ShowRightToLeft(), ShowMoved = ShowMovedFiles();
  const bool ShowUnaffected = ShowUnaffectedFiles(), OnlyBoth = ShowOnlyBothSides(), OnlyOne = ShowOnlyOneSide();
  const bool ShowDel = ShowFilesToDelete(), OnlyDel = ShowOnlyFilesToDelete(), OnlyUnaffected = ShowOnlyUnaffected();
  const bool OnlyMoved = ShowOnlyMovedFiles(), OnlyMovedChosen = OnlyMovedFilesChosen();
  const bool AdjustOnLeft = AdjustMovedFilesOnLeft(), Limit = LimitPreviewRows();
  int32_t Rows = 0, ActionRows = 0;

  const auto FolderPath = [&](const TFileListEntry& R) {
    return R.GetFolderAnsi() + "/" + std::string(R.GetFileNameRaw());
  };
  // Whether the folder row F, added last and with nothing after it, leaves.
  const auto Removable = [&](TFileListEntry& F, const TFileListEntry* Current) {
    if (OnlyMovedChosen && !IsMoveOrRename(F.Action)) return true;
    if (IsMoveOrRename(F.Action) && (F.InMovedFolder() || !F.MoveOnLeft())) return true;
    switch (F.Action) {
      case cmLeftToRight:
      case cmLeftToRightAfterRename:
        if (!ShowLR) return true;
        break;
      case cmRightToLeft:
      case cmRightToLeftAfterRename:
        if (!ShowRL) return true;
        break;
      case cmRenameLeftCopyBoth:
      case cmRenameRightCopyBoth:
        if (!ShowLR && !ShowRL) return true;
        break;
      case cmMove:
      case cmRename:
        if (!ShowMoved) return true;
        break;
      case cmConflict:
      case cmDelete:
        break;
      default:
        if (!IsMetadataAction(F.Action) && !ShowUnaffected) return true;
        break;
    }
    const bool Shown = (CopiesRight(F.Action) && ShowLR) || (CopiesLeft(F.Action) && ShowRL);
    if (Shown && Current && Current->Action == F.Action) {
      const std::string Path = FolderPath(F);
      const std::string& In = Current->GetFolderAnsi();
      if (In.compare(0, Path.size(), Path) == 0 && (In.size() == Path.size() || In[Path.size()] == '/')) return true;
    }
    const bool Both = F.ExistsLeft() && F.ExistsRight();
    return (Both && OnlyOne) || (!Both && OnlyBoth);
  };
  const auto DropEmptyPreviewFolders = [&](int32_t Level, const TFileListEntry* Current) {
    if (RealTime) return;
    while (B.LastLevel >= 0) {
      const auto& E = B.Levels[B.LastLevel];
      if (E.Row < 0) {
        --B.LastLevel;
        continue;
      }
      TFileListEntry& F = *L[E.Row];
      if (Limit && F.FolderLevel < Level) return;
      if (E.Number != Rows || (F.NameFlags2 & kSubtreeChanged) != 0 || !Removable(F, Current)) return;
      F.RemoveMarks(mkListedInPreview);
      --Rows;
      if (F.HasPreviewAction()) {
        F.RemoveMarks(mkPreviewAction);
        --PreviewTotals.FolderRowsWithAction;
        --ActionRows;
      }
      --PreviewTotals.FolderRows;
      F.DisplayNumber = F.ActionNumber = 0;
      B.Levels[B.LastLevel] = {};
      --B.LastLevel;
    }
  };
  const auto PreventIncorrectDELMarkForFolders = [&](int32_t Depth, const std::string& Folder) {
    for (int32_t Lv = 0; Lv <= Depth && Lv < static_cast<int32_t>(B.Levels.size()); ++Lv) {
      const int32_t Idx = B.Levels[Lv].Row;
      if (Idx < 0) continue;
      TFileListEntry& F = *L[Idx];
      if (!IsFolderRow(F) || F.Action != cmDelete || F.FolderLevel > Depth) continue;
      // Only a folder above the row: an entry of a finished sibling folder is no ancestor.
      const std::string Path = FolderPath(F);
      const std::string& In = Folder;
      if (In.compare(0, Path.size(), Path) != 0 || (In.size() != Path.size() && In[Path.size()] != '/')) continue;
      const bool OnDestinationOnly = LeftToRight ? (F.ExistsRight() && !F.ExistsLeft()) : (F.ExistsLeft() && !F.ExistsRight());
      if (IsExactMirror() && OnDestinationOnly) continue;
      F.Action = cmNot;  // the rule action stays cmDelete
    }
  };
  const auto AddRow = [&](int32_t Index, TFileListEntry& R) {
    ++Rows;
    if (Rows >= static_cast<int32_t>(RowIdx.size())) RowIdx.resize(RowIdx.size() + 1000, 0);
    RowIdx[Rows] = Index;
    R.AddMarks(mkListedInPreview);
    R.DisplayNumber = Rows;
    if (HasAction(R.Action)) {
      R.AddMarks(mkPreviewAction);
      R.ActionNumber = ++ActionRows;
    }
  };
  // The counts of the plan take every row the run carries out, shown or
  // not (the display filters change only the rows shown); the files and
  // bytes shown only the rows shown.
  const auto Count = [&](TFileListEntry& R, bool Shown) {
    auto& T = PreviewTotals;
    const TCopyMode A = R.Action;
    const bool Share = (R.NameFlags & kShareRow) != 0;
    if (Shown && R.ExistsLeft() && !Share) ++T.FilesLeft;
    if (Shown && R.ExistsRight() && !Share) ++T.FilesRight;
    if (IsIgnoredDeletion(R)) ++(R.ExistsLeft() ? T.KeptLeft : T.KeptRight);
    if (CopiesRight(A)) {
      ++T.CopiesLeftToRight;
      if (A != cmLeftToRight) ++T.RenameCopiesLeftToRight;
      AddBytes(T.BytesLeftToRight, R.LeftSize);
      if (R.RightSize >= 0 && R.LeftSize > R.RightSize) T.GrowthRight += R.LeftSize - R.RightSize;
      T.LargestCopy = std::max(T.LargestCopy, R.LeftSize);
    }
    if (CopiesLeft(A)) {
      ++T.CopiesRightToLeft;
      if (A != cmRightToLeft) ++T.RenameCopiesRightToLeft;
      AddBytes(T.BytesRightToLeft, R.RightSize);
      if (R.LeftSize >= 0 && R.RightSize > R.LeftSize) T.GrowthLeft += R.RightSize - R.LeftSize;
      T.LargestCopy = std::max(T.LargestCopy, R.RightSize);
    }
    if (A == cmConflict) {
      if (R.ExistsLeft()) ++T.ConflictsLeft;
      if (R.ExistsRight()) ++T.ConflictsRight;
    }
    if (A == cmMove) {
      if (R.ExistsLeft()) {
        ++T.MovesLeft;
        AddBytes(T.MoveBytesLeft, R.LeftSize);
      } else {
        ++T.MovesRight;
        AddBytes(T.MoveBytesRight, R.RightSize);
      }
    }
    if (A == cmDelete || A == cmDeleteFromSource) {
      if (R.HasMarks(mkAlternatesDeleted)) {
        ++T.OlderVersionDeletions;
      } else {
        // cmDelete removes the row where it exists; cmDeleteFromSource the source.
        const bool Left = A == cmDelete ? R.ExistsLeft() && (!R.ExistsRight() || RightToLeft)
                                        : LeftToRight;
        if (Left) {
          ++T.DeletionsLeft;
          AddBytes(T.DeletionBytesLeft, R.LeftSize);
        } else {
          ++T.DeletionsRight;
          AddBytes(T.DeletionBytesRight, R.RightSize);
        }
      }
    }
    if (Shown) AddBytes(T.AllBytes, RowBytes(R));
  };

  for (size_t I = 0; I < L.size(); ++I) {
    TFileListEntry& R = *L[I];
    R.RemoveMarks(mkListedInPreview | mkPreviewAction);
    R.DisplayNumber = R.ActionNumber = 0;
    if (Gui && !PreviewShown()) break;
    if (Progress) PassProgressPosition(static_cast<int64_t>(I));
    bool FlaggedForDeletion = false;
    if (!KeepActions && R.Action == cmNot && (R.NameFlags & kPendingChange) != 0) {
      if (R.ExistsLeft() && PendingCopiesLeftToRight > 0) {
        SetBoth(R, cmLeftToRight);
        --PendingCopiesLeftToRight;
      } else if (R.ExistsRight() && PendingCopiesRightToLeft > 0) {
        SetBoth(R, cmRightToLeft);
        --PendingCopiesRightToLeft;
      }
    }
    if (!KeepActions && HasAction(R.Action)) {
      const bool MissingOnSource = LeftToRight ? !R.ExistsLeft() : !R.ExistsRight();
      if (ExactMirrorDeletes && OneDirection && OneSided(R) && !IsMoveOrRename(R.Action) && MissingOnSource &&
          R.Action != cmDelete) {
        SetCheckPoint("PrepSP3");
        if (((R.NameFlags & kShareRow) == 0 || ProcessesShares()) && PreviewDeletionAllowed() &&
            ((R.NameFlags2 & kForcedDeletion) != 0 || DontDoubleCheckDeletions || DoubleCheckDeletion(R))) {
          SetCheckPoint("PrepSP4");
          SetBoth(R, cmDelete);
          FlaggedForDeletion = true;
          LogPlannedDeletion("PrepSyncPreview", R);
        }
      }
      // A mirror that replaces newer files also replaces a destination file
      // whose size differs: the times alone say nothing about which is right,
      // and a server that stamps uploads with its own clock always looks newer.
      const bool SameSize = SizesMatch(R.LeftSize, R.RightSize);
      if (IsExactMirror() && IsCopy(R.Action) && (SameSize || ExactMirrorReplacesNewerFiles)) {
        tNxFolderTraverse* Dest = LeftToRight ? RightTraverser.get() : LeftTraverser.get();
        const bool DestRemote = LeftToRight ? RightIsRemote : LeftIsRemote;
        const bool TowardsSource = LeftToRight ? CopiesLeft(R.Action) : CopiesRight(R.Action);
        if (SameSize && DestRemote && Dest && !Dest->CanSetTimestamp(false)) {
          if (TowardsSource) SetBoth(R, cmNot);
        } else if (LeftToRight) {
          SetBoth(R, !R.ExistsLeft() ? cmNot : cmLeftToRight);
        } else if (RightToLeft) {
          SetBoth(R, R.ExistsRight() && (R.Action == cmRightToLeft || ExactMirrorReplacesNewerFiles) ? cmRightToLeft
                                                                                                  : cmNot);
        }
      }
    }
    if (R.Action != cmDelete && !IsMoveOrRename(R.Action) && !RealTime) PreventIncorrectDELMarkForFolders(R.FolderLevel, IsFolderRow(R) ? FolderPath(R) : R.GetFolderAnsi());
    if (IsMoveOrRename(R.Action)) {
      if (R.MoveRole == 1 || RealTime)
        R.SetMoveOnLeft(true);
      else if (R.MoveRole == 2)
        R.SetMoveOnLeft(false);
      else
        R.SetMoveOnLeft(!R.ExistsRight() == AdjustOnLeft);
    }
    if (IsFolderRow(R)) {
      SetCheckPoint("PrepSP5b");
      DropEmptyPreviewFolders(R.FolderLevel, &R);
      SetCheckPoint("PrepSP5c");
      if (!KeepActions && !(FlaggedForDeletion && !R.NotTraversed())) {
        const bool DestCreates = R.Action == cmLeftToRight ? EmptyFoldersRight : EmptyFoldersLeft;
        // A deletion left undone (held for its safety delay) stays as it
        // was held: its record is kept, and the folder is not made.
        const bool Held = R.Action == cmNot && R.DefaultAction == cmDelete;
        const bool Kept = R.Action == cmMove || R.Action == cmDelete || R.Action == cmAdjustCase ||
                          R.Action == cmAdjustFolderTime || (R.Action >= cmOwner && R.Action <= cmRename) ||
                          KindChanged(R) || Held;
        if (!DestCreates && !Kept) SetBoth(R, cmUndetermined);
      }
      SetCheckPoint("PrepSP6");
      AddRow(static_cast<int32_t>(I), R);
      ++PreviewTotals.FolderRows;
      if (HasAction(R.Action)) ++PreviewTotals.FolderRowsWithAction;
      const int32_t Lv = std::max(R.FolderLevel, 0);
      if (static_cast<int32_t>(B.Levels.size()) <= Lv) B.Levels.resize(Lv + 1);
      B.Levels[Lv] = {static_cast<int32_t>(I), Rows};
      for (size_t Deeper = Lv + 1; Deeper < B.Levels.size(); ++Deeper) B.Levels[Deeper] = {};
      B.LastLevel = Lv;
    } else {
      const TCopyMode A = R.Action;
      const bool Both = R.ExistsLeft() && R.ExistsRight();
      // A deletion the profile does not carry is shown where deletions are:
      // the sides stay different, and the row says why.
      const bool IgnoredDeletion = IsIgnoredDeletion(R);
      const bool AsDeletion = A == cmDelete || IgnoredDeletion;
      bool Show = !(Both && OnlyOne) && !(!Both && OnlyBoth);
      if (Show && AsDeletion) Show = ShowDel && !OnlyUnaffected && !OnlyMoved;
      if (Show && !AsDeletion) {
        if (OnlyDel) Show = false;
        if (!IsMoveOrRename(A) && OnlyMoved) Show = false;
        if (IsMoveOrRename(A) && !R.MoveOnLeft()) Show = false;
      }
      if (Show) {
        switch (A) {
          case cmLeftToRight:
          case cmLeftToRightAfterRename:
            Show = ShowLR;
            break;
          case cmRightToLeft:
          case cmRightToLeftAfterRename:
            Show = ShowRL;
            break;
          case cmRenameLeftCopyBoth:
          case cmRenameRightCopyBoth:
            Show = ShowLR || ShowRL;
            break;
          case cmMove:
          case cmRename:
            Show = ShowMoved && (!R.InMovedFolder() || ShowUnaffected);
            break;
          case cmConflict:
          case cmDelete:
            break;
          default:
            if (!IsMetadataAction(A) && !IgnoredDeletion) Show = ShowUnaffected;
            break;
        }
      }
      if (!Show) {
        // Hidden by the view only: still part of the plan that Start carries
        // out, and counted with it. A move inside a moved folder goes with
        // its folder, and a copy goes only the profile's ways.
        const bool Planned =
            (IsCopy(A) || A == cmConflict || A == cmDelete || A == cmDeleteFromSource || IsMetadataAction(A) ||
             (IsMoveOrRename(A) && R.MoveOnLeft() && !R.InMovedFolder())) &&
            (!CopiesRight(A) || LeftToRight || IsExactMirror()) && (!CopiesLeft(A) || RightToLeft);
        if (Planned) {
          R.AddMarks(mkListedInPreview | mkPreviewAction);
          ++ActionRows;
        }
        if (Planned || IgnoredDeletion) Count(R, false);
        continue;
      }
      AddRow(static_cast<int32_t>(I), R);
      Count(R, true);
      SetCheckPoint("PrepSP7");
    }
    if (!CountOnly && Gui && (!Unattended || ShowPreviewWhenUnattended)) {
      SetCheckPoint("PrepSP8");
      AddPreviewTreeItem(R.DisplayNumber, R, true, true);
      SetCheckPoint("PrepSP9");
    }
  }
  SetCheckPoint("PrepSPA");
  DropEmptyPreviewFolders(0, nullptr);
  SetCheckPoint("PrepSPB");
  if (Progress) PassProgressEnd();
  PreviewTotals.Rows = Rows;
  PreviewTotals.RowsWithAction = ActionRows;
  SetCheckPoint("PrepSPE");
  return Rows;
}

bool tSyncProfilePrep::PreviewDeletionAllowed() const {
  return LeftToRight ? TopLevelLeftItems != 0 : TopLevelRightItems != 0;
}

// ---------------------------------------------------------------------------
// Folder hierarchy and statistics

namespace {

// The direction bits and statistics of one shown row by its own action.
uint32_t RowContribution(tSyncProfilePrep& P, const TFileListEntry& R, TFolderStatistics& S, bool Folder,
                         bool ShowLR, bool ShowRL, bool ShowDel, bool OnlyDel) {
  uint32_t Bits = 0;
  const bool Move = P.MoveFilesMode != tMoveModes::mmCopy;
  const TCopyMode A = R.Action;
  switch (A) {
    case cmLeftToRight:
      if (!ShowLR) break;
      Bits = Move ? 3 : 2;
      if (!Folder) {
        ++S.CopiesLeftToRight;
        S.BytesLeftToRight += std::max<int64_t>(R.LeftSize, 0);
      }
      break;
    case cmRightToLeft:
      if (!ShowRL) break;
      Bits = Move ? 3 : 1;
      if (!Folder) {
        ++S.CopiesRightToLeft;
        S.BytesRightToLeft += std::max<int64_t>(R.RightSize, 0);
      }
      break;
    case cmConflict:
    case cmMove:
    case cmDelete:
    case cmDeleteFromSource:
    case cmRename: {
      const bool Del = A == cmDelete || A == cmDeleteFromSource;
      if (Del ? !ShowDel : OnlyDel) break;
      Bits = (R.ExistsLeft() ? 1 : 0) | (R.ExistsRight() ? 2 : 0);
      if (!Folder) ++(Del ? S.Deletions : A == cmMove ? S.Moves : S.OtherActions);
      break;
    }
    case cmLeftToRightAfterRename:
    case cmRightToLeftAfterRename:
    case cmRenameLeftCopyBoth:
    case cmRenameRightCopyBoth:
      if (OnlyDel) break;
      Bits = 3;
      if (!Folder) {
        if (A != cmRightToLeftAfterRename) {
          ++S.CopiesLeftToRight;
          S.BytesLeftToRight += std::max<int64_t>(R.LeftSize, 0);
        }
        if (A != cmLeftToRightAfterRename) {
          ++S.CopiesRightToLeft;
          S.BytesRightToLeft += std::max<int64_t>(R.RightSize, 0);
        }
      }
      break;
    default:
      if (!IsMetadataAction(A)) break;
      if (P.LeftToRight && ShowLR)
        Bits = 2;
      else if (ShowRL)
        Bits = 1;
      if (Bits && !Folder) ++S.OtherActions;
      break;
  }
  if (Bits) ++(Folder ? S.FoldersWithAction : S.FilesWithAction);
  return Bits;
}

struct THierarchyWalk {
  tSyncProfilePrep& P;
  TCompareList& L;
  bool ShowLR, ShowRL, ShowDel, OnlyDel;

  // Walks the rows of Level from I on; answers the first row after them.
  // Bits: the direction bits of the level; Direct: a row of the level
  // contributed by its own action; Subfolders: subfolders with bits. Below
  // a folder (Inside: its path) only rows inside it belong to it: a list
  // of some folders only (a real-time run's) may hold a deeper row of
  // another folder whose own row it lacks right after a folder row, and
  // that row's action must never make this folder.
  size_t Walk(size_t I, int32_t Level, int32_t Parent, TFolderStatistics& S, uint32_t& Bits, bool& Direct,
              int32_t& Subfolders, const std::string* Inside = nullptr) {
    while (I < L.size()) {
      TFileListEntry& R = *L[I];
      if (R.FolderLevel < Level) break;
      if (Inside != nullptr) {
        const std::string& F = R.GetFolderAnsi();
        if (F.compare(0, Inside->size(), *Inside) != 0 || (F.size() > Inside->size() && F[Inside->size()] != '/'))
          break;
      }
      R.ParentIndex = Parent;
      uint32_t Own = 0;
      const bool Folder = IsFolderRow(R);
      if (R.IsListedInPreview()) Own = RowContribution(P, R, S, Folder, ShowLR, ShowRL, ShowDel, OnlyDel);
      if (Own) Direct = true;
      if (!Folder) {
        AddBytes(S.TotalBytes, RowBytes(R));
        if (R.IsListedInPreview()) {
          if (R.ExistsLeft()) S.LeftBytes += std::max<int64_t>(R.LeftSize, 0);
          if (R.ExistsRight()) S.RightBytes += std::max<int64_t>(R.RightSize, 0);
        }
        Bits |= Own;
        ++I;
        continue;
      }
      R.NameFlags2 &= ~kSubtreeChanged;
      TFolderStatistics Child;
      uint32_t ChildBits = 0;
      bool ChildDirect = false;
      int32_t ChildSubfolders = 0;
      const std::string Path = R.GetFolderAnsi() + "/" + std::string(R.GetFileNameRaw());
      const size_t Next = Walk(I + 1, R.FolderLevel + 1, static_cast<int32_t>(I) + 1, Child, ChildBits, ChildDirect,
                               ChildSubfolders, &Path);
      if (R.LeftIsFolder()) {
        R.CreateFolderStatistics();
        if (TFolderStatistics* Own2 = R.GetFolderStatistics()) *Own2 = Child;
      }
      TFolderStatistics::Add(S, Child);
      const uint32_t All = ChildBits | Own;
      R.NameFlags = All;
      if (ChildDirect || ChildSubfolders > 1) R.NameFlags2 |= kSubtreeChanged;
      if (All) ++Subfolders;
      if (!P.FlatRightSide && (R.Action == cmNot || R.Action == cmUndetermined || R.Action == cmDelete)) {
        if ((All & 2) && !R.RightDataPresent())
          SetBoth(R, cmLeftToRight);
        else if ((All & 1) && !R.LeftDataPresent())
          SetBoth(R, cmRightToLeft);
      }
      Bits |= All;
      I = Next;
    }
    return I;
  }
};

}  // namespace

void tSyncProfilePrep::UpdateFolderHierarchy() {
  if (!CompareList) return;
  THierarchyWalk W{*this, *CompareList, ShowLeftToRight(), ShowRightToLeft(), ShowFilesToDelete(),
                   ShowOnlyFilesToDelete()};
  TopLevelStatistics.Init();
  uint32_t Bits = 0;
  bool Direct = false;
  int32_t Subfolders = 0;
  size_t I = 0;
  // Rows above the top level of the list (none normally) are walked as top level too.
  while (I < CompareList->size()) I = W.Walk(I, (*CompareList)[I]->FolderLevel, 0, TopLevelStatistics, Bits, Direct,
                                             Subfolders);
}

void tSyncProfilePrep::AdjustFolderStatistics(TFileListEntry& Row, int32_t Delta) {
  if (!CompareList || IsFolderRow(Row)) return;
  const TCopyMode A = Row.Action;
  int32_t Parent = Row.ParentIndex;
  while (Parent > 0 && Parent <= static_cast<int32_t>(CompareList->size())) {
    TFileListEntry& F = *(*CompareList)[Parent - 1];
    if (TFolderStatistics* S = F.GetFolderStatistics()) {
      if (CopiesRight(A)) {
        S->CopiesLeftToRight += Delta;
        S->BytesLeftToRight += Delta * std::max<int64_t>(Row.LeftSize, 0);
      }
      if (CopiesLeft(A)) {
        S->CopiesRightToLeft += Delta;
        S->BytesRightToLeft += Delta * std::max<int64_t>(Row.RightSize, 0);
      }
      if (A == cmDelete || A == cmDeleteFromSource) S->Deletions += Delta;
      if (A == cmMove) S->Moves += Delta;
      if (A == cmConflict || A == cmRename || IsMetadataAction(A)) S->OtherActions += Delta;
    }
    if (F.ParentIndex == Parent) break;  // a broken chain never loops
    Parent = F.ParentIndex;
  }
}

void tSyncProfilePrep::PrepareIntegrityCheckActions() {
  if (!CompareList || IntegrityCheckMode <= 0) return;
  for (auto& P : *CompareList) {
    TFileListEntry& R = *P;
    if (!R.ExistsRight()) {
      SetBoth(R, cmNot);
    } else if (IntegrityCheckMode == 1) {
      SetBoth(R, cmRightToLeft);
    } else if (R.IsPartialOrKindNegative()) {
      if (R.Action != cmLeftToRight) {
        if (!ReassemblyFiles) ReassemblyFiles = std::make_unique<TElWideStrings>();
        ReassemblyFiles->Add(R.GetRelativePathName(true));
      }
    } else {
      SetBoth(R, R.ChainId > 0 && R.ChainOther >= 0 ? cmRightToLeft : cmNot);
    }
  }
}

// ---------------------------------------------------------------------------
// Folder deletion statistics

void tSyncProfilePrep::CalcFolderDeletionStatistics(TElWideStrings* LeftLines, TElWideStrings* RightLines) {
  FoldersEmptiedLeft = FoldersEmptiedRight = FoldersAboveLimitLeft = FoldersAboveLimitRight = 0;
  HighestShareLeft = HighestShareRight = 0;
  if (LeftLines) LeftLines->Clear();
  if (RightLines) RightLines->Clear();
  if (!CompareList) return;
  const auto Evaluate = [&](const std::string& Folder, int32_t Files, int32_t Deleted, int32_t& Emptied,
                            int32_t& Above, int32_t& Highest, TElWideStrings* Lines) {
    if (Deleted <= 0 || Files <= 0) return;
    bool Line = false;
    if (Deleted >= Files) {
      ++Emptied;
      Line = true;
    } else {
      const int32_t Share = static_cast<int32_t>(static_cast<int64_t>(Deleted) * 100 / Files);
      if (WarnDeletingFolderPerc < Share) {
        ++Above;
        Highest = std::max(Highest, Share);
        Line = true;
      }
    }
    if (Line && Lines)
      Lines->Add(Utf8ToWide(Folder.empty() ? std::string("base folder") : Folder) + u": " +
                 Utf8ToWide(std::to_string(Deleted)) + u" File(s)");
  };
  bool HaveFolder = false;
  std::string Current;
  int32_t FilesL = 0, FilesR = 0, DelL = 0, DelR = 0;
  const auto Close = [&] {
    if (!HaveFolder) return;
    Evaluate(Current, FilesL, DelL, FoldersEmptiedLeft, FoldersAboveLimitLeft, HighestShareLeft, LeftLines);
    Evaluate(Current, FilesR, DelR, FoldersEmptiedRight, FoldersAboveLimitRight, HighestShareRight, RightLines);
  };
  for (auto& P : *CompareList) {
    const TFileListEntry& R = *P;
    if (!HaveFolder || R.GetFolderAnsi() != Current) {
      Close();
      HaveFolder = true;
      Current = R.GetFolderAnsi();
      FilesL = FilesR = DelL = DelR = 0;
    }
    // Every file counts, shown in the preview or not: a display filter must
    // never hide deletions from the warning.
    if (IsFolderRow(R)) continue;
    const bool Counted = R.Action == cmDelete && !R.HasMarks(mkAlternatesDeleted);
    if (R.ExistsRight() && LeftToRight) {
      ++FilesR;
      if (Counted) ++DelR;
    }
    if (R.ExistsLeft() && RightToLeft) {
      ++FilesL;
      if (Counted) ++DelL;
    }
  }
  Close();
}
