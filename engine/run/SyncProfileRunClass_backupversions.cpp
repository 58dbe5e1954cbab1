// Deleting an invalid backup version together with every incremental version
// that depends on it (DeleteInvalidBackupVersion), and every version made at
// or after a reference time (DeleteVersionsFromDate).
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SyncFileStuff_direntries.h"
#include "filesystem/SyncFileStuff_filetimes.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxUtils_paths.h"

namespace {

struct TVersionInfo {
  int64_t Time = 0;
  int32_t ChainId = 0;
  int32_t Sequence = -1;
  int32_t DependsOn = -1;
  uint8_t CheckpointKind = 255;  // 255: none
  bool InChain() const { return ChainId != 0 && Sequence != -1; }
};

TVersionInfo ParseVersion(const WideString& Name) {
  DirType D;
  bool TooSmallPart = false;
  (void)D.InitForPath(Name, TooSmallPart, false, true, false);
  TVersionInfo V;
  V.Time = D.ModificationTime;
  V.ChainId = D.ChainId;
  V.Sequence = D.ChainId != 0 ? D.ChainSequence : -1;
  V.DependsOn = D.ChainOther;
  V.CheckpointKind = static_cast<uint8_t>(D.ChainKind);
  return V;
}

}  // namespace

bool tSyncProfileRun::DeleteInvalidBackupVersion(TFileListEntry& /*Entry*/, const WideString& VersionName,
                                                 TElWideStrings* Versions, const WideString& RelativeFolder) {
  WideString LastDeleted;
  // One version file; its name leaves the list whatever the outcome, so a
  // walk over the list always ends.
  auto DeleteVersionFile = [&](const WideString& Name) {
    if (Versions != nullptr) {
      const int32_t I = Versions->IndexOf(Name);
      if (I >= 0) Versions->Delete(I);
    }
    const WideString Path = NormalizePathW(ExpandedRightBase.empty() ? RightPath : ExpandedRightBase, u'/') + u"/" +
                            NormalizePathW(RelativeFolder + u"/" + Name, u'/');
    const WideString Clean = NormalizePathW(Path, u'/');
    if (RightIsRemote) {
      if (tNxFolderTraverse* Remote = UnwrapRemoteTraverser(RightTraverser.get())) {
        bool Existed = false;
        try {
          (void)Remote->Delete(Clean, Existed);
        } catch (const std::exception&) {
          // Not reported: the name is gone from the list all the same.
        }
      }
    } else {
      (void)DeleteFileW(Clean);
    }
    LastDeleted = Name;
  };

  WideString Current = VersionName;
  for (;;) {
    const TVersionInfo V = ParseVersion(Current);
    if (!V.InChain()) {
      if (Current == VersionName || V.CheckpointKind == 255) DeleteVersionFile(Current);
      return true;
    }
    DeleteVersionFile(Current);
    if (Versions == nullptr) return false;
    WideString Next;
    for (int32_t I = 0; I < Versions->Count() && Next.empty(); ++I) {
      const TVersionInfo Other = ParseVersion(Versions->Get(I));
      if (Other.ChainId == V.ChainId && Other.DependsOn == V.Sequence) Next = Versions->Get(I);
    }
    if (Next.empty()) {
      tSyncDatabase* Db = ReferenceDatabase();
      if (Db != nullptr && Db->RightVolIdx >= 1) {
        const WideString DependsOn = Db->GetDependsOnPathName(Db->RightVolIdx, LastDeleted);
        if (!DependsOn.empty() && Versions->IndexOf(DependsOn) >= 0) Next = DependsOn;
      }
    }
    if (Next.empty()) return false;
    Current = Next;
  }
}

bool tSyncProfileRun::DeleteVersionsFromDate(TFileListEntry& Entry, const WideString& RelativeFolder,
                                             int64_t ReferenceTime) {
  TElWideStrings* const Versions = Entry.GetFileDetails();
  if (Versions == nullptr) return true;
  int32_t I = 0;
  while (I < Versions->Count()) {
    const WideString Name = Versions->Get(I);
    if (CompareFileTimes(ParseVersion(Name).Time, ReferenceTime, true) < 0) {
      ++I;
      continue;
    }
    const int32_t Before = Versions->Count();
    (void)DeleteInvalidBackupVersion(Entry, Name, Versions, RelativeFolder);
    // The name itself always leaves the list; start again from the first.
    if (Versions->Count() >= Before) {
      const int32_t Again = Versions->IndexOf(Name);
      if (Again >= 0) Versions->Delete(Again);
    }
    I = 0;
  }
  return true;
}
