// Items that changed between file and folder since the sides last matched.
// Exact Mirror makes the right side what the left is; a two-way profile
// whose file-list database shows one side as it was replaces that side with
// the other's change. The replaced item takes the road of deleted files
// (older version, folder for deleted files or the trash) and the other one
// is copied in its place. An item changed on both sides (or not recorded)
// keeps both and is reported as a conflict; the run is incomplete.
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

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

}  // namespace

void tSyncProfileRun::ReplaceChangedKinds() {
  KindChangesRefused = 0;
  if (!CompareList) return;
  const bool Mirror = IsExactMirror() && ExactMirrorDeletes && LeftToRight && !RightToLeft && !RightIsRemote;
  TCompareList& List = *CompareList;
  for (size_t I = 0; I < List.size(); ++I) {
    TFileListEntry& R = *List[I];
    if (!KindChanged(R)) continue;
    // The side whose item goes: the right one for a mirror, else the one the
    // row's direction writes to.
    const bool OnRight = Mirror || R.Action == cmLeftToRight;
    const bool Decided = Mirror || R.Action != cmConflict;
    const bool Remote = OnRight ? RightIsRemote : LeftIsRemote;
    const WideString Rel = NormalizePathW(R.GetFolder() + u"/" + R.GetFileName(false));
    const WideString Base = OnRight ? R.GetOtherBaseFolder() : R.GetBaseFolder();
    const WideString Target = NormalizePathW(Base + u"/" + Rel);
    const std::string Kinds = R.GetRemarkAnsi();
    const bool TargetIsFolder = OnRight ? R.RightIsFolder() : R.LeftIsFolder();
    tNxFolderTraverse* Traverser = OnRight ? RightTraverser.get() : LeftTraverser.get();
    if (!Decided || (Remote && TargetIsFolder)) {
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
    if (!TargetIsFolder) {
      int32_t Folders = 0, Versions = 0, Files = 0;
      int64_t Time = OnRight ? R.RightTime : R.LeftTime;
      bool Deleted = false;
      Removed = DeleteFileOnSide(Target, Base, Folders, Versions, Files, true, false, true, false, Time, OnRight,
                                 false, false, 0, Deleted, Traverser) == 0;
    } else {
      // Each file of the folder takes the road of deleted files, then the
      // emptied folders go, deepest first.
      std::vector<std::string> Files, Folders;
      std::error_code Ec;
      for (auto It = std::filesystem::recursive_directory_iterator(WideToUtf8(Target), Ec);
           !Ec && It != std::filesystem::recursive_directory_iterator(); It.increment(Ec)) {
        const bool Folder = It->is_directory(Ec) && !It->is_symlink(Ec);
        (Folder ? Folders : Files).push_back(It->path().native());
      }
      Removed = !Ec;
      for (const std::string& F : Files) {
        int32_t Created = 0, Versions = 0, Gone = 0;
        int64_t Time = 0;
        bool Deleted = false;
        Removed = Removed && DeleteFileOnSide(Utf8ToWide(F), Base, Created, Versions, Gone, true, false, true,
                                              false, Time, OnRight, false, false, 0, Deleted, Traverser) == 0;
      }
      std::sort(Folders.begin(), Folders.end(), [](const std::string& A, const std::string& B) { return A > B; });
      Folders.push_back(WideToUtf8(Target));
      for (const std::string& F : Folders) Removed = Removed && RemoveDirW(Utf8ToWide(F));
    }
    if (!Removed) {
      RunLogWriteLn("NOT REPLACED " + DisplayPathAnsi(Target) + ": " + Kinds + " (error " +
                    std::to_string(GetLastError()) + ")");
      LastErrorText = Utf8ToWide(std::string("Could not move the ") + (OnRight ? "right" : "left") +
                                 " side's item out of the way: " + Kinds);
      LastErrorMessage = LastErrorText;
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
    if (TargetIsFolder) {
      const std::string Below = R.GetFolderAnsi() + "/" + std::string(R.GetFileNameRaw());
      for (auto& P : List) {
        TFileListEntry& C = *P;
        const std::string F = C.GetFolderAnsi();
        if (F != Below && F.rfind(Below + "/", 0) != 0) continue;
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
