// The failures that the main copier's ZIP package module collected (files
// that could not be put into a package, or that a failed write of a package
// lost again) become the run's: counted, reported, their entries marked as
// not done, and their database records told that the right side does not
// hold them, so that the next run copies them again.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/copy/SyncFileCopy.h"
#include "engine/copy/ZIPPackages.h"
#include "engine/prepare/SyncRemoteTransfer.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxUtils_tempfiles.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_paths.h"

namespace {

bool LockedCode(int64_t Code) { return Code == 5 || Code == 32 || Code == 33; }

}  // namespace

bool tSyncProfileRun::TakeOverPackageErrors(const WideString& CurrentFile) {
  if (!Copier || !Copier->ZipPackages) return false;
  TdmZIPPackages& Module = *Copier->ZipPackages;
  if (Module.FailedFileList.empty()) return false;
  std::vector<std::pair<std::string, int64_t>> Failed;
  Failed.swap(Module.FailedFileList);
  const std::string Current = WideToUtf8(CurrentFile);
  // The caller reports its own file; every other one is this step's.
  int32_t Locked = 0, Others = 0, Missing = 0;
  bool CurrentFailed = false;
  std::map<std::string, int64_t> Reported;
  for (const auto& [Path, Code] : Failed) {
    if (!Current.empty() && Path == Current) {
      CurrentFailed = true;
      continue;
    }
    if (!Reported.emplace(Path, Code).second) continue;
    if (LockedCode(Code)) ++Locked; else ++Others;
    if (Code == 2 || Code == 3) ++Missing;
  }
  tSyncResults& R = CopyResults;
  {
    std::lock_guard<tSyncResults> Lock(R);
    R.DeniedOrLockedFailures += Locked;
    R.AccessProblems += Locked;
    R.NotFoundFailures += Missing;
    if (!SilentErrors) R.FilesWithErrors += Locked + Others;
  }
  if (!SilentErrors) {
    ErrorFileCount += Locked + Others;
    if (ErrorFileCount > 0) NotifyLastMessage(Utf8ToWide("Errors with " + std::to_string(ErrorFileCount) + " File(s)"));
  }
  if (Reported.empty()) return CurrentFailed;
  tSyncDatabase* const Db = ReferenceDatabase();
  // The entries of the failed files: one walk over the compared list.
  if (CompareList) {
    for (const std::unique_ptr<TFileListEntry>& Item : *CompareList) {
      TFileListEntry& E = *Item;
      if (E.LeftIsFolder()) continue;
      WideString Folder = E.GetFolder();
      if (!Folder.empty() && Folder[0] != u'/') Folder = u"/" + Folder;
      const std::string Full =
          WideToUtf8(NormalizePathW(E.GetBaseFolder() + u"/" + Folder + u"/" + E.GetFileName(false), u'/'));
      const auto It = Reported.find(Full);
      if (It == Reported.end()) continue;
      const int64_t Code = It->second;
      // The database was told at the copy that the right side holds the
      // file; its record goes, so that the next run copies the file again.
      if (Db != nullptr && !DBReadOnly) {
        const TCopyMode Planned = E.Action;
        E.Action = E.PerformedAction;
        DeleteDatabaseEntry(E);
        E.Action = Planned;
      }
      if (!LockedCode(Code)) {
        const WideString Line = Utf8ToWide(Full + " (" + ErrorCodeText("", "", Code, true, false) + ")");
        AddRunMessageEx(Line, 1, true, Code);
        E.Action = cmUnsuccessful;
      } else if (E.Action == cmUndetermined) {
        E.Action = E.PerformedAction;
      }
      E.PerformedAction = cmUnsuccessful;
    }
  }
  for (const auto& [Path, Code] : Reported) {
    if (SilentErrors) continue;
    AddToFailedFilesList(Utf8ToWide(Path));
    if (!ErrorFileList) ErrorFileList = std::make_unique<TElWideStrings>();
    ErrorFileList->Add(Utf8ToWide(Path) + u" (Access problem)");
    if (RunLogOpen())
      (void)RunLog().WriteLn("Not in the package, will be copied next time: " + DisplayPathUTF8(Utf8ToWide(Path)) +
                             " (" + ErrorCodeText("", "", Code, true, false) + ")");
  }
  return CurrentFailed;
}

TdmZIPPackages* tSyncProfileRun::GetMainZipPackages() { return Copier ? Copier->ZipPackages.get() : nullptr; }

WideString tSyncProfileRun::ReadPackageDependency(const WideString& PackagePath) {
  WideString Local = PackagePath;
  if (RightIsRemote) {
    auto* Side = dynamic_cast<TRemoteTransferSide*>(UnwrapRemoteTraverser(RightTraverser.get()));
    if (Side == nullptr) return {};
    Local = GetUniqueTempFileName(true, u".zip");
    // A cancel pressed while the package is fetched ends only the fetch.
    const int32_t Request = CancelRequest.load(), Noticed = CancelNoticed.load();
    SetStatusText(u"Verifying " + ExtractFileNameW(PackagePath));
    try {
      Side->NxGet(PackagePath, Local, -1, false, false, nullptr, false, false, -1, nullptr, nullptr);
    } catch (const std::exception& E) {
      WriteRunLogLine("Cannot read the version package " + DisplayPathUTF8(PackagePath) + ": " + E.what());
    }
    SetStatusText(WideString());
    CancelRequest.store(Request);
    CancelNoticed.store(Noticed);
  }
  std::string Error;
  const WideString Result = Utf8ToWide(ReadPackageDependsOn(WideToUtf8(Local), Error));
  if (!Error.empty() && !RightIsRemote)
    WriteRunLogLine("Cannot read the version package " + DisplayPathUTF8(PackagePath) + ": " + Error);
  if (RightIsRemote) (void)DeleteFileW(Local);
  return Result;
}

std::unique_ptr<TRunChangeListMonitor> tSyncProfileRun::CreateRunMonitor() {
  auto Monitor = std::make_unique<TRunChangeListMonitor>();
  // The run's own changes are reported to the profile's live monitor.
  Monitor->ProfileName = Name;
  Monitor->LoadChangedItems(WideToUtf8(PendingChangesFile));
  return Monitor;
}
