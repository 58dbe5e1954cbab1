// Moved files and folders: a left-only and a right-only file of one name with
// matching size and time become a move pair; a folder most of whose files
// moved to one new folder becomes a rename that its rows follow.
#include <algorithm>
#include <unordered_map>

#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/prepare/SyncProfilePrepClass_rows.h"
#include "engine/database/SyncDatabase.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "filesystem/NxFolderTraverse.h"
#include "foundation/NxGlobal.h"

using namespace preprows;

namespace {

struct SortCancelled {};

std::string ParentOf(const std::string& Folder) {
  const size_t P = Folder.rfind('/');
  return P == std::string::npos ? std::string() : Folder.substr(0, P);
}
std::string LastNameOf(const std::string& Folder) {
  const size_t P = Folder.rfind('/');
  return P == std::string::npos ? Folder : Folder.substr(P + 1);
}
// Folder is Outer or lies below it.
bool InOrBelow(const std::string& Folder, const std::string& Outer) {
  if (Outer.empty()) return true;
  return Folder.size() >= Outer.size() && Folder.compare(0, Outer.size(), Outer) == 0 &&
         (Folder.size() == Outer.size() || Folder[Outer.size()] == '/');
}
bool OutsideHandled(const std::vector<std::string>& Handled, const std::string& Folder) {
  for (const auto& H : Handled)
    if (InOrBelow(Folder, H) || InOrBelow(H, Folder)) return false;
  return true;
}
bool NotOnBothSides(const TFileListEntry& R) { return !(R.ExistsLeft() && R.ExistsRight()); }

// The folder of a move remark ("/" stands for the base folder).
std::string RemarkFolder(const TFileListEntry& R) { return NormalRowFolder(R.GetRemarkAnsi()); }
std::string RemarkOfFolder(const std::string& Folder) { return Folder.empty() ? std::string("/") : Folder; }

}  // namespace

std::unique_ptr<std::vector<TFileListEntry*>> tSyncProfilePrep::SortForMoveDetection() {
  auto Sorted = std::make_unique<std::vector<TFileListEntry*>>();
  if (!CompareList) return Sorted;
  // Only a row on one side can be either end of a move: the index (and its
  // keys) holds those alone, not the whole list.
  for (auto& R : *CompareList)
    if (R->ExistsLeft() != R->ExistsRight()) Sorted->push_back(R.get());
  const bool Timed = DetailedTimingLog.load() && RunLogOpen();
  if (Timed) (void)RunLog().WriteLn(" Sorting " + std::to_string(Sorted->size()) + " files for detecting moved files.");
  // Names and folders as strings once: the comparison runs n log n times.
  std::unordered_map<const TFileListEntry*, std::pair<std::string, std::string>> Keys;
  Keys.reserve(Sorted->size());
  for (auto* R : *Sorted) Keys.emplace(R, std::make_pair(std::string(R->GetFileNameRaw()), R->GetFolderAnsi()));
  int64_t Comparisons = 0;
  try {
    std::stable_sort(Sorted->begin(), Sorted->end(), [&](const TFileListEntry* A, const TFileListEntry* B) {
      if (++Comparisons % 1000 == 0 && CancelRequest.load() != 0) throw SortCancelled{};
      const auto& KA = Keys.at(A);
      const auto& KB = Keys.at(B);
      const int C = CompareStrThenBinary(KA.first, KB.first);
      if (C != 0) return C < 0;
      return CompareStrThenBinary(KA.second, KB.second) < 0;
    });
  } catch (const SortCancelled&) {
    return nullptr;
  }
  if (Timed) (void)RunLog().WriteLn(" Sorting " + std::to_string(Sorted->size()) + " files done.");
  return Sorted;
}

int32_t tSyncProfilePrep::FindRowIndexByFolderAndName(const WideString& Folder, const WideString& Name, bool FromEnd) {
  if (!CompareList) return -1;
  const std::string F = NormalRowFolder(WideToUtf8(Folder));
  const std::string N = WideToUtf8(Name);
  const int32_t Count = static_cast<int32_t>(CompareList->size());
  for (int32_t K = 0; K < Count; ++K) {
    const int32_t I = FromEnd ? Count - 1 - K : K;
    const TFileListEntry& R = *(*CompareList)[I];
    if (R.GetFolderAnsi() == F && R.GetFileNameRaw() == N) return I;
  }
  return -1;
}

void tSyncProfilePrep::FindMovedFiles() {
  SetCheckPoint(std::string("FMF"));
  if (!CompareList || !Subfolders) return;
  if (FilesListedLeft == 0 || FilesListedRight == 0 || LeftOnlyFiles == 0 || RightOnlyFiles == 0) return;
  const bool Gui = IsMainThread();
  if (Gui) PassProgressStart(u"Looking For Moved Files", static_cast<int64_t>(CompareList->size()), u"Skip");
  SetCheckPoint(std::string("FMF 1"));
  auto Sorted = SortForMoveDetection();
  const bool Roles = FromRealTimeEvents || MovedFileAction == TMVActions::mvaSmartAdjust;
  const tSyncDatabase* Db = RunDatabase();
  const bool KnownMovesOnly = Lodestate && !FromRealTimeEvents && Db && Db->IsOpen;
  bool Stopped = !Sorted;
  int32_t Moved = 0;
  const auto Stop = [&] { return CheckCanceled() || (Gui && PassProgressSkipped()); };
  const std::vector<TFileListEntry*> Empty;
  const auto& S = Sorted ? *Sorted : Empty;
  size_t RunStart = 0;
  for (size_t I = 0; I < S.size() && !Stopped; ++I) {
    if (I % 32 == 0 && Stop()) break;
    if (RightOnlyFiles - Moved < 1 || LeftOnlyFiles - Moved < 1) break;
    TFileListEntry& E = *S[I];
    if (I == 0 || S[RunStart]->GetFileNameRaw() != E.GetFileNameRaw()) RunStart = I;
    if (E.Action == cmMove || E.Action == cmRename) continue;
    // (A deletion the profile does not carry is the old place of a move all
    // the same.)
    if (E.Action == cmNot && (E.NameFlags & kPendingChange) == 0 && !IsIgnoredDeletion(E)) continue;
    if (E.StateFlag(kSpecialName) || E.ExistsLeft() || !E.ExistsRight()) continue;
    if (E.RightIsFolder() || E.RightIsSymlink()) continue;
    TFileListEntry* Partner = nullptr;
    for (size_t J = RunStart; J < S.size(); ++J) {
      if (J == I) continue;
      if ((J - RunStart) % 100 == 99) {
        if (Gui) PassProgressPosition(static_cast<int64_t>(I));
        if (Stop()) {
          Stopped = true;
          break;
        }
      }
      TFileListEntry& F = *S[J];
      if (F.GetFileNameRaw() != E.GetFileNameRaw()) break;
      if (F.Action == cmMove || F.Action == cmRename) continue;
      if (!F.ExistsLeft() || F.ExistsRight() || F.LeftIsFolder() || F.LeftIsSymlink()) continue;
      if (!SizesMatch(F.LeftSize, E.RightSize)) continue;
      if (!PassTimesMatch(F.LeftTime, E.RightTime, F.NameFlags, E.NameFlags)) continue;
      // With a file-list database a move starts where the database knew the
      // file and the side lost it since: two files new on both sides under
      // one name are two files, never one moved item.
      if (KnownMovesOnly && !F.RightExistenceChanged() && !E.LeftExistenceChanged()) continue;
      // A deletion and an unrelated new file of one name, size and time are
      // not a move: carried out as one, the copy kept at the old place would
      // stand in for the new file's contents.
      if (!MoveContentsMatch(*this, F, E)) continue;
      Partner = &F;
      break;
    }
    if (!Partner) continue;
    TFileListEntry& F = *Partner;
    SetBoth(E, cmMove);
    SetBoth(F, cmMove);
    UnmarkIgnoredDeletion(E);
    UnmarkIgnoredDeletion(F);
    E.SetRemarkAnsi(RemarkOfFolder(F.GetFolderAnsi()));
    F.SetRemarkAnsi(RemarkOfFolder(E.GetFolderAnsi()));
    if ((E.NameFlags & kKeepOwnRightTime) == 0) E.RightTime = F.LeftTime;
    if (Roles) {
      // A side changed when its file changed or appeared or vanished there: a
      // move leaves the old place's row with only its existence changed.
      const auto LeftChanged = [](const TFileListEntry& R) { return R.LeftModified() || R.LeftExistenceChanged(); };
      const auto RightChanged = [](const TFileListEntry& R) { return R.RightModified() || R.RightExistenceChanged(); };
      E.MoveRole = LeftChanged(E) && !RightChanged(E) ? 1 : 0;
      F.MoveRole = RightChanged(F) && !LeftChanged(F) ? 1 : 0;
      if (FromRealTimeEvents) {
        if (E.MoveRole == 0) SetBoth(E, cmNot);
        if (F.MoveRole == 0) SetBoth(F, cmNot);
      }
      if (E.MoveRole == 1)
        F.MoveRole = 2;
      else if (F.MoveRole == 1)
        E.MoveRole = 2;
    }
    ++Moved;
  }
  SetCheckPoint(std::string("FMF 2"));
  if (Gui && PassProgressSkipped()) MoveSearchSkipped = true;
  if (Gui) PassProgressEnd();
  LogFileList(u"After FindMovedFiles");
  SetCheckPoint(std::string("FMF X"));
}

namespace {

// One folder check of FindMovedFolders over the compared list.
class TFolderMoveCheck {
 public:
  // Both ends of a move and the deletions it may take over are rows of one
  // side, and a folder found on both sides ends the search as one not found:
  // only the rows not on both sides are indexed.
  TFolderMoveCheck(tSyncProfilePrep& Prep, TCompareList& List, bool AdjustOnLeft)
      : prep_(Prep), l_(List), index_(List, &NotOnBothSides), adjustOnLeft_(AdjustOnLeft) {
    for (size_t I = 0; I < List.size(); ++I)
      if (OneSided(*List[I])) byName_[std::string(List[I]->GetFileNameRaw())].push_back(static_cast<int32_t>(I));
  }

  // Checks the move of row I; answers the next row to examine.
  size_t Check(size_t I) {
    TFileListEntry& E = *l_[I];
    const int Side = E.ExistsLeft() ? 0 : 1;
    if (E.Action != cmMove || E.InMovedFolder() || !OutsideHandled(handled_[Side], RemarkFolder(E))) return I + 1;
    // One rename per folder move: examined from the row of the pair that is
    // carried out (role 1, or for role 0 the side the moves adjust), so the
    // rename lands on the side that changes.
    const bool Acting = E.MoveRole == 1 || (E.MoveRole == 0 && !E.ExistsRight() == adjustOnLeft_);
    if (!Acting) return I + 1;
    a_ = E.GetFolderAnsi();
    b_ = RemarkFolder(E);
    if (a_.empty() || b_.empty() || a_ == b_) return I + 1;
    size_t Next = I + 1;
    size_t Resume = 0;
    std::string Found;
    int32_t FoundOld = -1;
    for (;;) {
      const int32_t Old = index_.Find(ParentOf(a_), LastNameOf(a_));
      const int32_t New = index_.Find(ParentOf(b_), LastNameOf(b_));
      if (New < 0 || (l_[New]->ExistsLeft() && l_[New]->ExistsRight()) || l_[New]->Action == cmRename) break;
      if (Old < 0 || Old > static_cast<int32_t>(I) || (l_[Old]->ExistsLeft() && l_[Old]->ExistsRight()) ||
          l_[Old]->Action == cmMove || l_[Old]->Action == cmRename) {
        if (Resume > 0) {
          Next = std::max(Next, Resume);
        } else {
          size_t K = I + 1;
          while (K < l_.size() && l_[K]->GetFolderAnsi() == E.GetFolderAnsi()) ++K;
          Next = K;
        }
        break;
      }
      // The rows below the old folder and those that did not follow.
      std::vector<int32_t> Exceptions;
      size_t End = static_cast<size_t>(Old) + 1;
      for (; End < l_.size() && InOrBelow(l_[End]->GetFolderAnsi(), a_); ++End) {
        const TFileListEntry& R = *l_[End];
        if (IsFolderRow(R)) continue;
        if (R.Action != cmMove || RemarkFolder(R) != Replace(R.GetFolderAnsi())) Exceptions.push_back(static_cast<int32_t>(End));
      }
      const size_t N = End - static_cast<size_t>(Old);
      if (!Exceptions.empty() && Exceptions.size() > N / 2) break;
      Found = b_;
      FoundOld = Old;
      TFileListEntry& O = *l_[Old];
      O.SetRemarkAnsi(ParentOf(a_) == ParentOf(b_) ? LastNameOf(b_) : b_);
      SetBoth(O, cmRename);
      TFileListEntry& NewRow = *l_[New];
      if (NewRow.Action == cmLeftToRight || NewRow.Action == cmRightToLeft) SetBoth(NewRow, cmNot);
      int32_t RoleSum = 0;
      for (size_t K = static_cast<size_t>(Old) + 1; K < End; ++K) {
        TFileListEntry& R = *l_[K];
        if (std::find(Exceptions.begin(), Exceptions.end(), static_cast<int32_t>(K)) != Exceptions.end()) continue;
        if (R.Action == cmMove || (IsFolderRow(R) && R.Action == cmRename)) {
          R.SetInMovedFolder(true);
          RoleSum += R.MoveRole == 1 ? 1 : R.MoveRole == 2 ? -1 : 0;
        } else if (IsFolderRow(R) && R.Action == cmDelete) {
          ClearDeletedSubfolderPair(R);
        }
      }
      ResolveExceptions(Exceptions);
      if (RoleSum > 0) O.MoveRole = 1;
      if (RoleSum < 0) O.MoveRole = 2;
      Next = std::max(Next, End);
      // The folder moved to another parent under its own name: perhaps its
      // parent moved.
      if (LastNameOf(a_) != LastNameOf(b_) || !OutsideHandled(handled_[Side], ParentOf(b_))) break;
      a_ = ParentOf(a_);
      b_ = ParentOf(b_);
      if (a_.empty() || b_.empty()) break;
      Resume = End;
    }
    if (FoundOld >= 0) {
      if (l_[FoundOld]->ExistsLeft())
        ++prep_.MovedFoldersLeft;
      else
        ++prep_.MovedFoldersRight;
      handled_[Side].push_back(Found);
    }
    return Next;
  }

 private:
  std::string Replace(const std::string& Folder) const { return b_ + Folder.substr(a_.size()); }

  void ClearDeletedSubfolderPair(TFileListEntry& R) {
    const int32_t J = index_.Find(Replace(R.GetFolderAnsi()), R.GetFileNameRaw());
    if (J < 0) return;
    TFileListEntry& Q = *l_[J];
    if (!IsFolderRow(Q) || Q.ExistsLeft() != R.ExistsRight() || Q.ExistsRight() != R.ExistsLeft()) return;
    if (Q.Action != cmLeftToRight && Q.Action != cmRightToLeft) return;
    SetBoth(Q, cmNot);
    SetBoth(R, cmNot);
  }

  void ResolveExceptions(const std::vector<int32_t>& Exceptions) {
    for (size_t X = 0; X < Exceptions.size(); ++X) {
      TFileListEntry& R = *l_[Exceptions[X]];
      if (R.InMovedFolder()) continue;
      if (R.Action == cmMove) {
        for (size_t Y = X + 1; Y < Exceptions.size(); ++Y) {
          TFileListEntry& Q = *l_[Exceptions[Y]];
          if (Q.Action != cmMove || Q.InMovedFolder() || Q.GetFileNameRaw() != R.GetFileNameRaw()) continue;
          if (Replace(Q.GetFolderAnsi()) == RemarkFolder(R) && Replace(R.GetFolderAnsi()) == RemarkFolder(Q)) {
            R.SetInMovedFolder(true);
            Q.SetInMovedFolder(true);
          }
        }
      } else if (R.Action == cmDelete) {
        const std::string Rf = Replace(R.GetFolderAnsi());
        const bool OnLeft = R.ExistsLeft();
        for (int32_t J : byName_[std::string(R.GetFileNameRaw())]) {
          TFileListEntry& Q = *l_[J];
          if (Q.Action != cmMove || Q.InMovedFolder()) continue;
          if (Q.ExistsLeft() != R.ExistsLeft() || Q.ExistsRight() != R.ExistsRight()) continue;
          if (InOrBelow(Q.GetFolderAnsi(), a_) || RemarkFolder(Q) != Rf) continue;
          const bool SizeOk = OnLeft ? prep_.SizesMatch(R.LeftSize, Q.LeftSize) : prep_.SizesMatch(R.RightSize, Q.RightSize);
          const bool TimeOk = OnLeft ? prep_.PassTimesMatch(Q.LeftTime, R.LeftTime, Q.NameFlags, R.NameFlags)
                                     : prep_.PassTimesMatch(Q.RightTime, R.RightTime, Q.NameFlags, R.NameFlags);
          if (!SizeOk || !TimeOk) continue;
          // R takes over Q's new place only when it holds what is there.
          const int32_t At = index_.Find(Rf, std::string(R.GetFileNameRaw()));
          if (At < 0) continue;
          const TFileListEntry& NewPlace = *l_[At];
          if (!(OnLeft ? MoveContentsMatch(prep_, R, NewPlace) : MoveContentsMatch(prep_, NewPlace, R))) continue;
          SetBoth(Q, cmDelete);
          SetBoth(R, cmMove);
          R.SetInMovedFolder(true);
          R.SetRemarkAnsi(Q.GetRemarkAnsi());
          Q.SetRemarkAnsi("");
          break;
        }
      }
    }
  }

  tSyncProfilePrep& prep_;
  TCompareList& l_;
  TRowIndex index_;
  std::unordered_map<std::string, std::vector<int32_t>> byName_;
  std::vector<std::string> handled_[2];
  std::string a_, b_;
  bool adjustOnLeft_;
};

}  // namespace

void tSyncProfilePrep::FindMovedFolders() {
  if (!CompareList) return;
  // A folder moved only where files moved.
  if (std::none_of(CompareList->begin(), CompareList->end(), [](const auto& R) { return R->Action == cmMove; })) {
    LogFileList(u"After FindMovedFolders");
    return;
  }
  const bool Gui = IsMainThread();
  if (Gui) PassProgressStart(u"Looking For Moved Folders", static_cast<int64_t>(CompareList->size()), u"Skip");
  TFolderMoveCheck Check(*this, *CompareList, AdjustMovedFilesOnLeft());
  size_t LastReport = 0;
  for (size_t I = 0; I < CompareList->size();) {
    if (I - LastReport > 100) {
      LastReport = I;
      if (Gui) PassProgressPosition(static_cast<int64_t>(I));
      if (CheckCanceled() || (Gui && PassProgressSkipped())) break;
    }
    I = Check.Check(I);
  }
  if (Gui) PassProgressEnd();
  LogFileList(u"After FindMovedFolders");
}

void tSyncProfilePrep::FindMovedFilesAndFolders() {
  if (!DetectMovedFiles || MovedFileAction == TMVActions::mvaSyncInPlacesUnused || FlatRightSide || CheckCanceled())
    return;
  SetStatusTextA("Stopped Finding Moved Files");
  NotifyPreparationStep(3, StepCount, 0, u"Looking For Moved Files", false, false, false);
  FindMovedFiles();
  const auto CanRename = [](tNxFolderTraverse* T) {
    // A local side renames folders itself.
    if (!T || !T->IsRemote()) return true;
    try {
      return T->SupportsRename();
    } catch (const std::exception&) {
      return false;
    }
  };
  if (!CheckCanceled() && CanRename(LeftTraverser.get()) && CanRename(RightTraverser.get())) FindMovedFolders();
}
