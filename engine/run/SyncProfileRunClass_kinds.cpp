// Items that changed between file and folder since the sides last matched.
// Exact Mirror makes the destination what the source is; a two-way profile
// whose file-list database shows one side as it was replaces that side with
// the other's change. The replaced item takes the profile's road of deleted
// files (older version, folder for deleted files, trash or for good) and the
// other one is copied in its place; of a folder only what the listing saw
// goes. An item changed on both sides (or not recorded), or changed since
// the listing (a file edited, an item added into the folder, a link),
// keeps both and is reported as a conflict; the run is incomplete.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/copy/DestinationCheck.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SysUtilsW.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_paths.h"

namespace {

bool KindChanged(const TFileListEntry& R) {
  return R.ExistsLeft() && R.ExistsRight() && R.LeftIsFolder() != R.RightIsFolder() &&
         (R.Action == cmConflict || R.Action == cmLeftToRight || R.Action == cmRightToLeft);
}

// The row's path below its base, as the listing names it.
WideString RowRel(const TFileListEntry& C) { return NormalizePathW(C.GetFolder() + u"/" + C.GetFileName(false)); }

}  // namespace

std::vector<TFileListEntry*> tSyncProfileRun::ListedRowsBelow(TCompareList& List, const TFileListEntry& Folder,
                                                              bool OnRight) {
  std::vector<TFileListEntry*> Out;
  const std::string Below = Folder.GetFolderAnsi() + "/" + std::string(Folder.GetFileNameRaw());
  for (auto& P : List) {
    TFileListEntry& C = *P;
    const std::string F = C.GetFolderAnsi();
    if (F != Below && F.rfind(Below + "/", 0) != 0) continue;
    if (OnRight ? C.ExistsRight() : C.ExistsLeft()) Out.push_back(&C);
  }
  return Out;
}

std::string tSyncProfileRun::FolderChangedSinceListing(const WideString& Base, const WideString& Rel,
                                                        const std::vector<TFileListEntry*>& Rows, bool OnRight) {
  std::map<WideString, const TFileListEntry*> Listed;
  std::vector<WideString> Folders = {Rel};
  for (const TFileListEntry* C : Rows) {
    Listed.emplace(RowRel(*C), C);
    if (OnRight ? C->RightIsFolder() : C->LeftIsFolder()) Folders.push_back(RowRel(*C));
  }
  for (const WideString& Folder : Folders) {
    const WideString Path = NormalizePathW(Base + u"/" + Folder);
    TSearchRecW Rec;
    int64_t Code = FindFirstW(Path + u"/*", 0xFFFFFFFFu, Rec);
    for (; Code == 0; Code = FindNextW(Rec)) {
      if (Rec.Name == u"." || Rec.Name == u"..") continue;
      const WideString ItemRel = NormalizePathW(Folder + u"/" + Rec.Name);
      const auto It = Listed.find(ItemRel);
      const bool DiskFolder = (Rec.Attr & faDirectory) != 0 && (Rec.Attr & faSymLink) == 0;
      const bool Plain = (Rec.Attr & (faSymLink | faFifo | faDevice | faSocket)) == 0;
      bool Same = It != Listed.end() && Plain;
      if (Same) {
        const TFileListEntry& C = *It->second;
        const bool RowFolder = OnRight ? C.RightIsFolder() : C.LeftIsFolder();
        Same = RowFolder == DiskFolder &&
               (RowFolder || !RemovalTargetChanged(WideToUtf8(NormalizePathW(Path + u"/" + Rec.Name)),
                                                   ListedForRemoval(C, OnRight)));
      }
      if (!Same) {
        FindCloseW(Rec);
        return WideToUtf8(ItemRel);
      }
    }
    FindCloseW(Rec);
    // An empty folder lists nothing; one that cannot be read counts as changed.
    if (Code != 18 && Code != 0) return WideToUtf8(Folder);
  }
  return {};
}

void tSyncProfileRun::ReplaceChangedKinds() {
  KindChangesRefused = 0;
  if (!CompareList) return;
  const bool Mirror = MirrorReplacesKinds();
  TCompareList& List = *CompareList;
  for (size_t I = 0; I < List.size(); ++I) {
    TFileListEntry& R = *List[I];
    if (!KindChanged(R)) continue;
    // The side whose item goes: a mirror's destination, else the one the
    // row's direction writes to.
    const bool OnRight = Mirror ? LeftToRight : R.Action == cmLeftToRight;
    const bool Decided = Mirror || R.Action != cmConflict;
    const bool Remote = OnRight ? RightIsRemote : LeftIsRemote;
    const WideString Rel = RowRel(R);
    const WideString Base = OnRight ? R.GetOtherBaseFolder() : R.GetBaseFolder();
    const WideString Target = NormalizePathW(Base + u"/" + Rel);
    const std::string Kinds = R.GetRemarkAnsi();
    const bool TargetIsFolder = OnRight ? R.RightIsFolder() : R.LeftIsFolder();
    tNxFolderTraverse* Traverser = OnRight ? RightTraverser.get() : LeftTraverser.get();
    // What the listing saw below a folder to be replaced; whatever of it the
    // run does not remove is left alone by the rest of the run.
    std::vector<TFileListEntry*> RowsBelow;
    if (TargetIsFolder) RowsBelow = ListedRowsBelow(List, R, OnRight);
    const auto LeaveRowsBelow = [&] {
      for (TFileListEntry* C : RowsBelow) C->Action = C->DefaultAction = cmNot;
    };
    if (!Decided || (Remote && TargetIsFolder)) {
      LeaveRowsBelow();
      LastErrorText = Utf8ToWide("Changed between file and folder: " + Kinds);
      LastErrorMessage = LastErrorText;
      RunLogWriteLn("CONFLICT: " + WideToUtf8(Rel) + " " + Kinds);
      RunLogWriteLn("NOT REPLACED " + DisplayPathAnsi(Target) + ": " + Kinds +
                    (Decided ? " (a remote folder is not replaced)"
                             : " Both sides changed since the last run (or it is not recorded): both are kept; "
                               "remove or rename one of them."));
      (void)HandleActionResult(&R, nullptr, 98);
      ++KindChangesRefused;
      continue;
    }
    bool Removed = false;
    bool Changed = false;  // the item is no longer what the listing saw: both stay
    std::string ChangedItem;
    if (!TargetIsFolder) {
      int32_t Folders = 0, Versions = 0, Files = 0;
      int64_t Time = OnRight ? R.RightTime : R.LeftTime;
      bool Deleted = false;
      const TListedDest Listed = ListedForRemoval(R, OnRight);
      const int64_t Code = DeleteFileOnSide(Target, Base, Folders, Versions, Files, true, false, RecycleDeletedFiles,
                                            false, Time, OnRight, false, false, 0, Deleted, Traverser, nullptr,
                                            &Listed);
      Removed = Code == 0;
      Changed = Code == kChangedSinceListing || Code == kNotLookedAtBeforeRemoval;
      ChangedItem = WideToUtf8(Rel);
    } else {
      // Only what the run listed below the folder goes, each file by the
      // profile's road of deleted files, then the emptied folders, deepest
      // first; anything else found there keeps the folder with all it holds.
      ChangedItem = FolderChangedSinceListing(Base, Rel, RowsBelow, OnRight);
      Changed = !ChangedItem.empty();
      Removed = !Changed;
      std::vector<std::pair<WideString, TFileListEntry*>> Folders;
      for (TFileListEntry* C : RowsBelow) {
        if (!Removed) break;
        const WideString Path = NormalizePathW(Base + u"/" + RowRel(*C));
        if (OnRight ? C->RightIsFolder() : C->LeftIsFolder()) {
          Folders.emplace_back(Path, C);
          continue;
        }
        int32_t Created = 0, Versions = 0, Gone = 0;
        int64_t Time = OnRight ? C->RightTime : C->LeftTime;
        bool Deleted = false;
        const TListedDest Listed = ListedForRemoval(*C, OnRight);
        const int64_t Code = DeleteFileOnSide(Path, Base, Created, Versions, Gone, true, false, RecycleDeletedFiles,
                                              false, Time, OnRight, false, false, 0, Deleted, Traverser, nullptr,
                                              &Listed);
        if (Code == kChangedSinceListing || Code == kNotLookedAtBeforeRemoval) {
          Changed = true;
          ChangedItem = WideToUtf8(RowRel(*C));
        }
        Removed = Code == 0;
      }
      std::sort(Folders.begin(), Folders.end(),
                [](const auto& A, const auto& B) { return A.first.size() > B.first.size(); });
      Folders.emplace_back(Target, &R);
      for (const auto& F : Folders) {
        if (!Removed) break;
        Removed = RemoveDirW(F.first);
        // A folder that something came into meanwhile stays with it.
        if (!Removed && DirectoryExistsW(F.first)) {
          Changed = true;
          ChangedItem = WideToUtf8(F.second == &R ? Rel : RowRel(*F.second));
        }
      }
    }
    if (Changed) {
      LastErrorText = Utf8ToWide("Changed since it was listed: " + ChangedItem);
      LastErrorMessage = LastErrorText;
      RunLogWriteLn("CONFLICT: " + WideToUtf8(Rel) + " " + Kinds + " " + ChangedItem +
                    " is not what the listing saw (added, changed or not listed)");
      RunLogWriteLn("NOT REPLACED " + DisplayPathAnsi(Target) + ": " + Kinds +
                    " Both are kept: the item holds what the run did not list.");
      LeaveRowsBelow();
      (void)HandleActionResult(&R, nullptr, 98);
      ++KindChangesRefused;
      continue;
    }
    if (!Removed) {
      RunLogWriteLn("NOT REPLACED " + DisplayPathAnsi(Target) + ": " + Kinds + " (error " +
                    std::to_string(GetLastError()) + ")");
      LastErrorText = Utf8ToWide(std::string("Could not move the ") + (OnRight ? "right" : "left") +
                                 " side's item out of the way: " + Kinds);
      LastErrorMessage = LastErrorText;
      LeaveRowsBelow();
      (void)HandleActionResult(&R, nullptr, 5);
      ++KindChangesRefused;
      continue;
    }
    RunLogWriteLn(std::string("REPLACED ") + (OnRight ? "R " : "L ") + DisplayPathAnsi(Target) + " (" + Kinds + ")");
    {
      // The replaced item counts in the run's result.
      std::lock_guard<tSyncResults> Lock(CopyResults);
      (OnRight ? CopyResults.DeletedOnRight : CopyResults.DeletedOnLeft) += 1;
    }
    // The replaced folder went with everything in it: its rows have nothing
    // left to do on that side.
    for (TFileListEntry* P : RowsBelow) {
      TFileListEntry& C = *P;
      if (OnRight) {
        C.SetExistsRight(false);
        C.SetRightDataPresent(false);
        if (!C.ExistsLeft()) C.Action = C.DefaultAction = cmNot;
      } else {
        C.SetExistsLeft(false);
        C.SetLeftDataPresent(false);
        if (!C.ExistsRight()) C.Action = C.DefaultAction = cmNot;
      }
    }
    if (OnRight) {
      R.SetExistsRight(false);
      R.SetRightDataPresent(false);
      R.SetRightIsFolder(false);
      R.SetRightIsSymlink(false);
      R.Action = R.DefaultAction = cmLeftToRight;
    } else {
      R.SetExistsLeft(false);
      R.SetLeftDataPresent(false);
      // A row on one side only carries that side's kind on both.
      R.SetLeftIsFolder(R.RightIsFolder());
      R.SetLeftIsSymlink(false);
      R.Action = R.DefaultAction = cmRightToLeft;
    }
  }
}
