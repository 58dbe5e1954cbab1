// The decision passes after the comparison (renamed files, the "Don't"
// options, direction restrictions, R_ lock files, copy direction, excluded
// copies) and the check of the folders for deleted files.
#include <unordered_map>

#include "engine/profile/SyncProfileBaseClass_optionstring.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "engine/prepare/SyncRunFolders.h"
#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/prepare/SyncProfilePrepClass_rows.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_filetimes.h"
#include "filesystem/SyncFileStuff_pathvars.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "foundation/Basics.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/UserIO.h"

using namespace preprows;

namespace preprows {

std::string NormalRowFolder(std::string Folder) {
  for (auto& C : Folder)
    if (C == '\\') C = '/';
  if (Folder == "/") return {};
  if (!Folder.empty() && Folder.front() != '/') Folder.insert(Folder.begin(), '/');
  while (Folder.size() > 1 && Folder.back() == '/') Folder.pop_back();
  return Folder;
}

namespace {
std::string Key(std::string_view Folder, std::string_view Name) {
  std::string K(Folder);
  K.push_back('\0');
  K.append(Name);
  return K;
}
}  // namespace

TRowIndex::TRowIndex(const TCompareList& List, bool Last) {
  map_.reserve(List.size());
  for (size_t I = 0; I < List.size(); ++I) {
    const TFileListEntry& R = *List[I];
    auto [It, New] = map_.emplace(Key(R.GetFolderAnsi(), R.GetFileNameRaw()), static_cast<int32_t>(I));
    if (!New && Last) It->second = static_cast<int32_t>(I);
  }
}

TRowIndex::TRowIndex(const TCompareList& List, bool (*Keep)(const TFileListEntry&)) {
  for (size_t I = 0; I < List.size(); ++I) {
    const TFileListEntry& R = *List[I];
    if (Keep(R)) map_.emplace(Key(R.GetFolderAnsi(), R.GetFileNameRaw()), static_cast<int32_t>(I));
  }
}

int32_t TRowIndex::Find(std::string_view Folder, std::string_view Name) const {
  auto It = map_.find(Key(Folder, Name));
  return It == map_.end() ? -1 : It->second;
}

}  // namespace preprows

namespace {

// A local folder that is a root: "/" (after normalising); "//x" never is.
bool IsRootFolder(const WideString& Folder) {
  if (Folder.size() >= 2 && Folder[0] == u'\\' && Folder[1] == u'\\') return false;
  WideString F = Folder;
  for (auto& C : F)
    if (C == u'\\') C = u'/';
  while (F.size() > 1 && F.back() == u'/') F.pop_back();
  return F == u"/" || F.find_first_not_of(u'/') == WideString::npos;
}

}  // namespace

bool tSyncProfilePrep::PassTimesMatch(int64_t A, int64_t B, uint32_t CoarseFlags, uint32_t ToleranceFlags) const {
  if (IgnoreTimestamp) return true;
  const bool Exact = !IgnoreSeconds && (CoarseFlags & kCoarseTime) == 0;
  if (CompareFileTimes(A, B, Exact) == 0) return true;
  return FileTimesMatchWithTolerance(A, B, IgnoreSmallTimeDifferences, MaxSecondsDiff, MaxExactHourDiff,
                                     ToleranceFlags, IgnoreExactHourDifferences);
}

void tSyncProfilePrep::UnmarkIgnoredDeletion(TFileListEntry& Row) {
  if ((Row.NameFlags & kIgnoredDeletion) == 0) return;
  if (Row.ExistsRight()) --IgnoredDeletionsRight;
  if (Row.ExistsLeft()) --IgnoredDeletionsLeft;
  Row.NameFlags &= ~kIgnoredDeletion;
}

void tSyncProfilePrep::RunDecisionPasses() {
  if (!CompareList) return;
  SetCheckPoint("CheckingDeletions");
  SetStatusTextA("Completed Finding Moved Files");
  const bool Gui = IsMainThread();
  if (Gui) PassProgressStart(u"Processing ", 10, u"Cancel");
  const auto Step = [&](int64_t N) {
    if (Gui) PassProgressPosition(N);
  };
  SetCheckPoint("R.PSAFL 7");
  Step(1);
  // Two-way, a file renamed on one side with its content unchanged is
  // carried as a rename by every run, real-time ones included: its old name
  // is no deletion of content.
  if (DetectRenamedFiles || (LeftToRight && RightToLeft)) FindRenamedFiles();
  GuardUndoneMoveTargets();
  GuardChangedFolderReplacements();
  if (DontAddFiles) ApplyDontAddFiles();
  if (DontDeleteFiles) ApplyDontDeleteFiles();
  Step(2);
  if (DontReplaceFiles) ApplyDontReplaceFiles();
  SetCheckPoint("R.PSAFL 8");
  Step(3);
  if ((RestrictLeftToRight || RestrictRightToLeft) && !Restrictions.empty()) ApplyDirectionRestrictions();
  if (CheckForR_LockingFiles.load()) HandleRLockingFiles();
  SetCheckPoint("R.PSAFL 9");
  Step(4);
  if (FlatRightSide) ApplyFlatRightSide();
  Step(5);
  if (!ExactMirrorReplacesNewerFiles) ApplyCopyDirection();
  SetCheckPoint("R.PSAFL A");
  const bool NoneMarked = ExcludeMasksIgnoreTotally && (GlobalSettings.load() & 16) != 0 && !ExcludedItemKept;
  if (!NoneMarked) ClearExcludedCopies();
  if (IntegrityCheckMode > 0) PrepareIntegrityCheckActions();
  SetCheckPoint("R.PSAFL b");
  Step(6);
}

void tSyncProfilePrep::FindRenamedFiles() {
  if (!CompareList) return;
  TCompareList& L = *CompareList;
  // New files by the side they exist on and their size there, in list order.
  std::unordered_map<int64_t, std::vector<int32_t>> NewLeft, NewRight;
  for (size_t I = 0; I < L.size(); ++I) {
    const TFileListEntry& F = *L[I];
    if (!OneSided(F) || (F.NameFlags & kShareRow) != 0) continue;
    if (F.ExistsRight() && F.Action == cmRightToLeft && !F.RightIsFolder())
      NewRight[F.RightSize].push_back(static_cast<int32_t>(I));
    else if (F.ExistsLeft() && F.Action == cmLeftToRight && !F.LeftIsFolder())
      NewLeft[F.LeftSize].push_back(static_cast<int32_t>(I));
  }
  // Sizes that match without being equal (granularity, unknown sizes) need
  // every candidate; equal sizes are looked up directly.
  const bool ExactSizes = SizeGranularity <= 1;
  for (size_t A = 0; A < L.size(); ++A) {
    TFileListEntry& R = *L[A];
    // (A deletion the profile does not carry pairs too: the old name of a
    // renamed file is no deletion of its content.)
    if ((R.Action != cmDelete && !IsIgnoredDeletion(R)) || !OneSided(R) || (R.NameFlags & kShareRow) != 0) continue;
    const bool OnLeft = R.ExistsLeft();
    if (OnLeft ? R.LeftIsFolder() : R.RightIsFolder()) continue;
    const int64_t Size = OnLeft ? R.LeftSize : R.RightSize;
    const int64_t Time = OnLeft ? R.LeftTime : R.RightTime;
    if (Size <= 0) continue;
    auto& Pool = OnLeft ? NewRight : NewLeft;
    int32_t Found = -1;
    const auto Try = [&](int32_t J) {
      if (J == static_cast<int32_t>(A) || (Found >= 0 && J > Found)) return;
      TFileListEntry& F = *L[J];
      if (F.Action != (OnLeft ? cmRightToLeft : cmLeftToRight)) return;
      const int64_t FSize = OnLeft ? F.RightSize : F.LeftSize;
      const int64_t FTime = OnLeft ? F.RightTime : F.LeftTime;
      if (!SizesMatch(Size, FSize)) return;
      if (!PassTimesMatch(FTime, Time, R.NameFlags | F.NameFlags, R.NameFlags | F.NameFlags)) return;
      // The file kept under the old name becomes the new one: only when it
      // holds what the new one holds.
      if (!(OnLeft ? MoveContentsMatch(*this, R, F) : MoveContentsMatch(*this, F, R))) return;
      Found = J;
    };
    if (ExactSizes) {
      auto It = Pool.find(Size);
      if (It != Pool.end())
        for (int32_t J : It->second) {
          Try(J);
          if (Found >= 0) break;
        }
      // Rows without a size match any size.
      auto Unknown = Pool.find(-1);
      if (Unknown != Pool.end())
        for (int32_t J : Unknown->second) Try(J);
    } else {
      for (auto& [S, Rows] : Pool)
        for (int32_t J : Rows) Try(J);
    }
    if (Found < 0) continue;
    TFileListEntry& F = *L[Found];
    SetBoth(F, cmNot);
    SetBoth(R, cmRename);
    std::string Target = F.GetFolderAnsi().empty() ? std::string() : F.GetFolderAnsi().substr(1) + "/";
    Target += F.GetFileNameRaw();
    if (F.GetFolderAnsi().empty() && !R.GetFolderAnsi().empty()) Target.insert(Target.begin(), '/');
    R.SetRemarkAnsi(Target);
    UnmarkIgnoredDeletion(F);
    UnmarkIgnoredDeletion(R);
    R.SetMoveOnLeft(true);
    R.MoveRole = 1;
  }
}

void tSyncProfilePrep::GuardUndoneMoveTargets() {
  if (!CompareList || !(LeftToRight && RightToLeft)) return;
  TCompareList& L = *CompareList;
  // Files that vanished from one side since the last run, by the side they
  // vanished from and their size on the other side.
  std::unordered_map<int64_t, std::vector<int32_t>> GoneLeft, GoneRight;
  for (size_t I = 0; I < L.size(); ++I) {
    const TFileListEntry& R = *L[I];
    if (!OneSided(R) || IsFolderRow(R) || R.Action == cmRename || R.Action == cmMove) continue;
    if (R.ExistsRight() && R.LeftExistenceChanged() && !R.RightIsSymlink())
      GoneLeft[R.RightSize].push_back(static_cast<int32_t>(I));
    else if (R.ExistsLeft() && R.RightExistenceChanged() && !R.LeftIsSymlink())
      GoneRight[R.LeftSize].push_back(static_cast<int32_t>(I));
  }
  if (GoneLeft.empty() && GoneRight.empty()) return;
  const auto Holds = [&](const std::unordered_map<int64_t, std::vector<int32_t>>& Gone, int64_t Size, int64_t Time,
                         const TFileListEntry& F, bool LeftSide) {
    auto It = Gone.find(Size);
    if (It == Gone.end()) return false;
    for (int32_t J : It->second) {
      const TFileListEntry& R = *L[J];
      if (PassTimesMatch(Time, LeftSide ? R.RightTime : R.LeftTime, R.NameFlags | F.NameFlags,
                         R.NameFlags | F.NameFlags))
        return true;
    }
    return false;
  };
  for (auto& P : L) {
    TFileListEntry& F = *P;
    if (!F.NewOnBothSides() || (F.Action != cmLeftToRight && F.Action != cmRightToLeft)) continue;
    if (!Holds(GoneLeft, F.LeftSize, F.LeftTime, F, true) && !Holds(GoneRight, F.RightSize, F.RightTime, F, false))
      continue;
    SetBoth(F, cmConflict);
    ++Conflicts;
    const std::string Path = F.GetFolderAnsi() + "/" + std::string(F.GetFileNameRaw());
    F.SetRemarkAnsi("The file is new on both sides, and one of them holds a file renamed or moved there.");
    if (RunLogOpen()) {
      (void)RunLog().WriteLn("CONFLICT: " + Path);
      (void)RunLog().WriteLn("   (new on both sides; one of them was renamed or moved there)");
    }
  }
}

void tSyncProfilePrep::GuardChangedFolderReplacements() {
  if (!CompareList || !Lodestate) return;
  TCompareList& L = *CompareList;
  for (auto& P : L) {
    TFileListEntry& R = *P;
    if (!R.ExistsLeft() || !R.ExistsRight() || R.LeftIsFolder() == R.RightIsFolder()) continue;
    if (R.Action != cmLeftToRight && R.Action != cmRightToLeft) continue;
    // The side the other side's file would replace is a folder: it is as
    // recorded only if everything below it is, that is, if nothing below
    // it is to be copied from it or is a conflict.
    const bool OnRight = R.Action == cmLeftToRight;
    if (!(OnRight ? R.RightIsFolder() : R.LeftIsFolder())) continue;
    const std::string Below = R.GetFolderAnsi() + "/" + std::string(R.GetFileNameRaw());
    const std::string BelowSlash = Below + "/";
    std::vector<TFileListEntry*> Inside;
    bool Changed = false;
    for (auto& Q : L) {
      TFileListEntry& C = *Q;
      const std::string& F = C.GetFolderAnsi();
      if (F != Below && F.rfind(BelowSlash, 0) != 0) continue;
      Inside.push_back(&C);
      const TCopyMode A = C.Action;
      Changed = Changed || A == cmConflict || C.EditedOnBothSides() ||
                (OnRight ? CopiesLeft(A) : CopiesRight(A));
    }
    if (!Changed) continue;
    // Both kept: the pair is a conflict, and nothing below the folder is
    // deleted or copied.
    SetBoth(R, cmConflict);
    ++Conflicts;
    ++TypeConflicts;
    // Their records stay as they are: written now, they would let the next
    // run take the folder for as recorded and replace it.
    for (TFileListEntry* C : Inside) {
      SetBoth(*C, cmNot);
      C->SetRecordHeld(true);
    }
    if (RunLogOpen())
      (void)RunLog().WriteLn("CONFLICT: " + Below + " (the folder on the " + (OnRight ? "right" : "left") +
                             " side holds changes since the last run; the other side made it a file)");
  }
}

void tSyncProfilePrep::ApplyDontAddFiles() {
  if (!CompareList) return;
  for (auto& R : *CompareList)
    if (!IsFolderRow(*R) && OneSided(*R) && R->Action != cmDelete && R->Action != cmRename && R->Action != cmMove)
      SetBoth(*R, cmNot);
}

void tSyncProfilePrep::ApplyDontDeleteFiles() {
  if (!CompareList) return;
  for (auto& R : *CompareList)
    if (!IsFolderRow(*R) && R->Action == cmDelete) SetBoth(*R, cmNot);
}

void tSyncProfilePrep::ApplyDontReplaceFiles() {
  if (!CompareList) return;
  for (auto& R : *CompareList)
    if (R->ExistsLeft() == R->ExistsRight()) SetBoth(*R, cmNot);
}

void tSyncProfilePrep::ApplyDirectionRestrictions() {
  if (!CompareList) return;
  for (auto& P : *CompareList) {
    TFileListEntry& R = *P;
    if (IsFolderRow(R)) continue;
    const WideString Name = R.GetFileName(false);
    const WideString Path = R.GetFolder() + u"/" + Name;
    if (MatchesMaskList(Name, u"/" + Path.substr(Path.front() == u'/' ? 1 : 0), Restrictions, u"*")) continue;
    switch (R.Action) {
      case cmLeftToRight:
      case cmLeftToRightAfterRename:
        if (RestrictLeftToRight) R.Action = cmNot;
        break;
      case cmRightToLeft:
      case cmRightToLeftAfterRename:
        if (RestrictRightToLeft) R.Action = cmNot;
        break;
      case cmRenameLeftCopyBoth:
      case cmRenameRightCopyBoth:
        R.Action = RestrictRightToLeft ? cmLeftToRightAfterRename : cmRightToLeftAfterRename;
        break;
      default:
        break;
    }
  }
}

void tSyncProfilePrep::HandleRLockingFiles() {
  if (!CompareList || CompareList->empty()) return;
  TCompareList& L = *CompareList;
  const bool Gui = IsMainThread();
  if (Gui) PassProgressStart(u"Handling R_ locking files", static_cast<int64_t>(L.size()), u"Skip");
  const TRowIndex Index(L);
  for (size_t I = 0; I < L.size(); ++I) {
    if (Gui && I % 20 == 0) {
      PassProgressPosition(static_cast<int64_t>(I));
      if (PassProgressSkipped()) break;
    }
    TFileListEntry& R = *L[I];
    if (R.Action != cmLeftToRight && R.Action != cmRightToLeft) continue;
    const std::string Name(R.GetFileNameRaw());
    int32_t J = Index.Find(R.GetFolderAnsi(), "R_" + Name);
    if (J < 0) J = Index.Find(R.GetFolderAnsi(), "r_" + Name);
    if (J < 0) continue;
    const TFileListEntry& Lock = *L[J];
    if ((LeftToRight && Lock.ExistsRight() && R.Action == cmLeftToRight) ||
        (RightToLeft && Lock.ExistsLeft() && R.Action == cmRightToLeft))
      R.Action = cmNot;
  }
  if (Gui) PassProgressStart(u"Processing ", 10, u"Cancel");
}

void tSyncProfilePrep::ApplyCopyDirection() {
  if (!CompareList || LeftToRight == RightToLeft) return;
  for (auto& R : *CompareList)
    if ((R->Action == cmLeftToRight && !LeftToRight) || (R->Action == cmRightToLeft && !RightToLeft))
      SetBoth(*R, cmNot);
}

void tSyncProfilePrep::ClearExcludedCopies() {
  if (!CompareList) return;
  for (auto& R : *CompareList)
    if ((R->NameFlags & kExcludedByMasks) != 0 && IsCopy(R->Action)) SetBoth(*R, cmNot);
}

void tSyncProfilePrep::CheckDeletedFilesFolders() {
  RunLogWriteLn("");
  RunLogWriteLn(std::string("Move Deleted Files Into Folder Setting is ") +
                (MoveDeletedFilesIntoFolder ? "ON" : "OFF") + ".");
  UseDeletedFolderLeft = UseDeletedFolderRight = false;
  if (MoveDeletedFilesIntoFolder) {
    DeletedFolderLeft = TrimWhiteW(ExpandVariables(DeletedFilesFolderL, false, RunTime));
    DeletedFolderRight = TrimWhiteW(ExpandVariables(DeletedFilesFolderR, false, RunTime));
    bool Usable[2] = {true, true};
    bool RemoteWarned = false;
    for (int Side = 0; Side < 2; ++Side) {
      WideString& Folder = Side == 0 ? DeletedFolderLeft : DeletedFolderRight;
      const WideString& Base = Side == 0 ? ExpandedLeftPath : ExpandedRightPath;
      if (Folder.empty()) {
        Usable[Side] = false;
      } else if (IsRemotePath(Base)) {
        if (Folder.front() != u'/' || Folder.find(u':') != WideString::npos) {
          Usable[Side] = false;
          const std::string Text =
              "The folder for deleted files is not valid for the online side.\r\nYou must specify a path that "
              "starts with a slash and does not use a colon.";
          if (!RemoteWarned && !UnattendedWithoutPrompts()) UserMessage(Text);
          RemoteWarned = true;
          RunLogWriteLn(Text);
        }
      } else {
        try {
          ResolveVolumeName(Folder, false, false);
        } catch (const std::exception&) {
          Usable[Side] = false;
          continue;
        }
        int32_t Created = 0;
        if (IsRootFolder(Folder) || Folder.front() != u'/' ||
            (!LocalFolderExists(Folder) && !MakeSurePathExists(Folder, Created)))
          Usable[Side] = false;
        else if (std::string Note, Held; !HoldRunSideFolder(WideToUtf8(Folder),
                                                             Side == 0 ? "Left folder for deleted files "
                                                                       : "Right folder for deleted files ",
                                                             Note, Held))
          throw EPrepException(WideToUtf8(RunErrorText));
        else if (!Held.empty())
          Folder = Utf8ToWide(Held);  // what is moved there is reached from the folder held
      }
    }
    UseDeletedFolderLeft = Usable[0];
    UseDeletedFolderRight = Usable[1];
    if (!Usable[0] || !Usable[1]) {
      const std::string Text =
          "The option to move deleted files into a folder is turned OFF\r\nfor one or both sides because the folder "
          "setting is not\r\nappropriate (either a root directory, or not a folder).";
      RunLogWriteLn(Text);
      if (!UnattendedWithoutPrompts()) UserMessage(Text);
    }
    RunLogWriteLn("Left  folder to move deleted files into is: " + DisplayPathUTF8(DeletedFolderLeft) +
                  " (OK: " + (Usable[0] ? "TRUE" : "FALSE") + ")");
    RunLogWriteLn("Right folder to move deleted files into is: " + DisplayPathUTF8(DeletedFolderRight) +
                  " (OK: " + (Usable[1] ? "TRUE" : "FALSE") + ")");
  }
  RunLogWriteLn("");
}
