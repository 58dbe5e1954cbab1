// Items that changed between file and folder since the sides last matched.
// Exact Mirror makes the right side what the left is: the right item takes
// the road of deleted files (older version, folder for deleted files or the
// trash) and the left one is copied in its place. Any other profile cannot
// tell which side is meant and reports each such item as a failure.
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

void LogLine(const std::string& Text) {
  if (RunLogOpen()) (void)RunLog().WriteLn(Text);
}

bool KindChanged(const TFileListEntry& R) {
  return R.ExistsLeft() && R.ExistsRight() && R.LeftIsFolder() != R.RightIsFolder() && R.Action == cmConflict;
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
    const WideString Rel = NormalizePathW(R.GetFolder() + u"/" + R.GetFileName(false));
    const WideString RightBase = R.GetOtherBaseFolder();
    const WideString Right = NormalizePathW(RightBase + u"/" + Rel);
    const std::string Kinds = R.GetRemarkAnsi();
    if (!Mirror) {
      LastErrorText = Utf8ToWide("Changed between file and folder: " + Kinds);
      LastErrorMessage = LastErrorText;
      LogLine("NOT REPLACED " + DisplayPathAnsi(Right) + ": " + Kinds);
      (void)HandleActionResult(&R, nullptr, 98);
      ++KindChangesRefused;
      continue;
    }
    bool Removed = false;
    if (!R.RightIsFolder()) {
      int32_t Folders = 0, Versions = 0, Files = 0;
      int64_t Time = R.RightTime;
      bool Deleted = false;
      Removed = DeleteFileOnSide(Right, RightBase, Folders, Versions, Files, true, false, true, false, Time, true,
                                 false, false, 0, Deleted, RightTraverser.get()) == 0;
    } else {
      // Each file of the folder takes the road of deleted files, then the
      // emptied folders go, deepest first.
      std::vector<std::string> Files, Folders;
      std::error_code Ec;
      for (auto It = std::filesystem::recursive_directory_iterator(WideToUtf8(Right), Ec);
           !Ec && It != std::filesystem::recursive_directory_iterator(); It.increment(Ec)) {
        const bool Folder = It->is_directory(Ec) && !It->is_symlink(Ec);
        (Folder ? Folders : Files).push_back(It->path().native());
      }
      Removed = !Ec;
      for (const std::string& F : Files) {
        int32_t Created = 0, Versions = 0, Gone = 0;
        int64_t Time = 0;
        bool Deleted = false;
        Removed = Removed &&
                  DeleteFileOnSide(Utf8ToWide(F), RightBase, Created, Versions, Gone, true, false, true,
                                              false, Time, true, false, false, 0, Deleted, RightTraverser.get()) == 0;
      }
      std::sort(Folders.begin(), Folders.end(), [](const std::string& A, const std::string& B) { return A > B; });
      Folders.push_back(WideToUtf8(Right));
      for (const std::string& F : Folders) Removed = Removed && RemoveDirW(Utf8ToWide(F));
    }
    if (!Removed) {
      LogLine("NOT REPLACED " + DisplayPathAnsi(Right) + ": " + Kinds + " (error " + std::to_string(GetLastError()) +
              ")");
      LastErrorText = Utf8ToWide("Could not move the right side's item out of the way: " + Kinds);
      LastErrorMessage = LastErrorText;
      (void)HandleActionResult(&R, nullptr, 5);
      ++KindChangesRefused;
      continue;
    }
    LogLine("REPLACED R " + DisplayPathAnsi(Right) + " (" + Kinds + ")");
    // The right folder went with everything in it: its rows have nothing
    // left to do.
    if (R.RightIsFolder()) {
      const std::string Below = R.GetFolderAnsi() + "/" + std::string(R.GetFileNameRaw());
      for (auto& P : List) {
        TFileListEntry& C = *P;
        const std::string F = C.GetFolderAnsi();
        if (F != Below && F.rfind(Below + "/", 0) != 0) continue;
        C.SetExistsRight(false);
        C.SetRightDataPresent(false);
        if (!C.ExistsLeft()) C.Action = C.DefaultAction = cmNot;
      }
    }
    R.SetExistsRight(false);
    R.SetRightDataPresent(false);
    R.SetRightIsFolder(false);
    R.SetRightIsSymlink(false);
    R.Action = R.DefaultAction = cmLeftToRight;
  }
}
