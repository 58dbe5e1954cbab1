// What a pair of the paired traversal differs in besides its contents: hard
// links, file flags, Finder information, extended attributes, owner, group
// and mode, special-file kinds and the case of the name, with the
// metadata-only actions of one-way profiles. Status values come from the
// listing's lstat; attributes and ACLs are read only where compared.
#include <unistd.h>

#include <cstring>
#include <string>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/prepare/SyncProfilePrepClass_traverse.h"
#include "filesystem/MacintoshFile.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_paths.h"
#include "platform/Process.h"

namespace {

bool IsFolderItem(const DirType& D) { return (D.Attributes & faDirectory) != 0; }

bool SameFinderInfo(const TAllFinderInfo& A, const TAllFinderInfo& B) {
  uint8_t X[32], Y[32];
  FinderInfoToBigEndian(A, X);
  FinderInfoToBigEndian(B, Y);
  return std::memcmp(X, Y, 32) == 0;
}

// Base joined with the row's relative path and name.
WideString FullPath(const WideString& Base, const TFileListEntry& Row) {
  return JoinPathW(Base, Row.GetRelativePathName(true), u"/");
}

// Which way a pair's access-removing change goes: +1 left to right, -1
// right to left, 0 none. A side grants access the other does not when it
// has a permission bit the other lacks, or (root only, one-way: only root
// carries them) another owner or group. One-way, only the
// destination can be the side that still grants it; two-way, the side that
// grants strictly more takes the other's (a pair where each side grants
// something the other does not is left to the attribute comparison).
// AclGrants: which side's ACL gives a named user or group more (bit 1 left,
// bit 2 right; AclGrantsBeyond).
int AccessRemovedTowards(const PosixStat& L, const PosixStat& R, bool ToRight, bool ToLeft, int AclGrants) {
  const uint32_t Lm = L.st_mode & 07777, Rm = R.st_mode & 07777;
  const bool RightGrants = (Rm & ~Lm) != 0 || (AclGrants & 2) != 0;
  const bool LeftGrants = (Lm & ~Rm) != 0 || (AclGrants & 1) != 0;
  if (ToRight != ToLeft) {
    const bool OtherOwner = (L.st_uid != R.st_uid || L.st_gid != R.st_gid) && RunningAsRoot();
    if (ToRight) return RightGrants || OtherOwner ? 1 : 0;
    return LeftGrants || OtherOwner ? -1 : 0;
  }
  if (RightGrants && !LeftGrants) return 1;
  if (LeftGrants && !RightGrants) return -1;
  return 0;
}

// The two sides' modes differ, or (root only: only root carries them) their
// owners or groups.
bool PosixAccessDiffers(const PosixStat& L, const PosixStat& R) {
  return (L.st_mode & 07777) != (R.st_mode & 07777) ||
         ((L.st_uid != R.st_uid || L.st_gid != R.st_gid) && RunningAsRoot());
}

// A folder pair one side of which a run made and did not get to finish (it
// was killed): not a change of access, since the run gives that side its
// source's metadata at its end (FinishCreatedFolders).
bool UnfinishedFolderPair(const TElWideStrings* Created, const TFileListEntry& Row, const WideString& LeftBase,
                          const WideString& RightBase) {
  if (Created == nullptr || Created->Count() == 0 || !Row.LeftIsFolder()) return false;
  for (const WideString& Base : {LeftBase, RightBase}) {
    WideString Path = NormalizePathW(FullPath(Base, Row), u'/');
    while (Path.size() > 1 && Path.back() == u'/') Path.pop_back();
    if (Created->IndexOf(Path) >= 0) return true;
  }
  return false;
}

}  // namespace

void tSyncProfilePrep::CompareHardLinks(TFileListEntry& Row, const DirType& L, const DirType& R, bool& HardLink) {
  // A folder's link count counts its subfolders, never other names of it.
  const uint32_t LeftLinks = IsFolderItem(L) ? 1 : L.CatalogData.st_nlink;
  const uint32_t RightLinks = IsFolderItem(R) ? 1 : R.CatalogData.st_nlink;
  if (LeftLinks >= 2) {
    Row.NameFlags |= nfLeftMultiLink;
    HardLink = true;
  }
  if (RightLinks >= 2) {
    Row.NameFlags |= nfRightMultiLink;
    HardLink = true;
  }
  if (LeftToRight != RightToLeft && EnforceHardLinks && !Row.LeftIsFolder() && !Row.RightIsFolder() &&
      LeftLinks != RightLinks) {
    Row.Action = LeftToRight ? cmLeftToRight : cmRightToLeft;
    DetailLine("Inode count different (" + std::to_string(LeftLinks) + ", " + std::to_string(RightLinks) + "): " +
               WideToUtf8(L.Name));
  }
}

bool tSyncProfilePrep::ComparesStoredMetadata() const {
  // The differing-metadata mark decides the pair's action only through
  // attribute comparison and the one-way metadata-only actions.
  return AttributeComparison || (UpdatesExistingSecurity(false) && (SecurityFlag & 48) == 48) ||
         (FilterTimestamps && FilterByCreation) || DetailsOn();
}

void tSyncProfilePrep::CompareUnixMetadata(TFileListEntry& Row, DirType& L, DirType& R, const WideString& LeftBase,
                                           const WideString& RightBase) {
  // Flags and Finder information may have been left for first use.
  const bool StoredMetadata = ComparesStoredMetadata();
  if (StoredMetadata) {
    (void)L.ReadMetadata();
    (void)R.ReadMetadata();
  }
  // The name of the detail lines, built only for them.
  const auto Name = [&L] { return WideToUtf8(L.Name); };
  if (AttributeComparison && !L.IsSymLink && !R.IsSymLink) {
    // The owner-settable flags, without the compressed flag.
    const uint32_t A = L.CatalogData.st_flags & 0xFFFF & ~32u;
    const uint32_t B = R.CatalogData.st_flags & 0xFFFF & ~32u;
    Row.SetMetadataDiffers(A != B);
    if (A != B) DetailLine("Unix flags different: " + Name() + " " + std::to_string(A) + " " + std::to_string(B));
  }
  if (StoredMetadata && !Row.MetadataDiffers() && !SameFinderInfo(L.FinderInfo, R.FinderInfo)) {
    Row.SetMetadataDiffers(true);
    DetailLine("Finder Info different: " + Name());
  }
  // "With Extended Attributes": only for pairs that are otherwise the same.
  if (!Row.MetadataDiffers() && Opt1261Bit1) {
    DecidePairAction(Row, false);
    if ((Row.Action == cmNot || Row.Action == cmUndetermined) &&
        !SameXattrsOfPaths(FullPath(RightBase, Row), FullPath(LeftBase, Row))) {
      Row.SetMetadataDiffers(true);
      DetailLine("Extended Attributes different: " + Name());
    }
  }
  if (UpdatesExistingSecurity(false)) {
    const PosixStat& A = L.CatalogData;
    const PosixStat& B = R.CatalogData;
    const bool Equal = A.st_uid == B.st_uid &&
                       (L.IsSymLink || (A.st_gid == B.st_gid && (A.st_mode & 0xFFFF) == (B.st_mode & 0xFFFF)));
    Row.SetPermissionsDiffer(!Equal);
    if (!Equal)
      DetailLine("Permissions different for " + Name() + ", UID:" + std::to_string(A.st_uid) + "/" +
                 std::to_string(B.st_uid) + ", GID:" + std::to_string(A.st_gid) + "/" + std::to_string(B.st_gid) +
                 ", Mode:" + std::to_string(A.st_mode) + "/" + std::to_string(B.st_mode));
  }
  if (!Row.MetadataDiffers()) {
    if (Row.LeftIsDevice() || Row.RightIsDevice()) {
      if (Row.LeftIsDevice() != Row.RightIsDevice() || L.CatalogData.st_rdev != R.CatalogData.st_rdev ||
          (L.CatalogData.st_mode & 0xFFFF) != (R.CatalogData.st_mode & 0xFFFF))
        Row.SetMetadataDiffers(true);
    } else if (Row.LeftIsFifo() != Row.RightIsFifo()) {
      Row.SetMetadataDiffers(true);
    }
  }
}

void tSyncProfilePrep::SetMetadataActions(TFileListEntry& Row, const DirType& L, const DirType& R,
                                          const WideString& LeftBase, const WideString& RightBase) {
  const bool OneWay = LeftToRight != RightToLeft;
  // What the record keeps of each local side's access, to tell next time
  // which side changed it.
  const auto Access = [](const PosixStat& S) { return AccessFingerprint(S.st_mode, S.st_uid, S.st_gid); };
  if (!IsRemotePath(LeftBase)) Row.LeftAccess = Access(L.CatalogData);
  if (!IsRemotePath(RightBase)) Row.RightAccess = Access(R.CatalogData);
  // Two-way, differing attributes go from the side that changed them.
  if (!OneWay && Row.Action == cmAttributes) {
    int Towards = MetadataChangedSide(Row, L, R);
    if (Towards == 0 && !L.IsSymLink && !R.IsSymLink)
      Towards = AccessRemovedTowards(L.CatalogData, R.CatalogData, LeftToRight, RightToLeft, 0);
    if (Towards < 0)
      Row.AddMarks(mkPairing);
    else
      Row.RemoveMarks(mkPairing);
    return;
  }
  const bool Open = Row.Action == cmNot || Row.Action == cmUndetermined;
  if (AdjustCase && OneWay && Open && L.Name != R.Name) {
    Row.Action = cmAdjustCase;
    if (LeftToRight) {
      Row.SetFileName(L.Name);
    } else {
      Row.SetFileName(R.Name);
      if (!R.StoredName.empty()) Row.SetStoredName(R.StoredName, true);
    }
    return;
  }
  const bool UpdatesAll = UpdatesExistingSecurity(false) && OneWay && (SecurityFlag & 48) == 48;
  // Local copies carry their source's mode, owner (as root) and times,
  // whatever the security settings say (MatchMacAttributes): so does access
  // taken away on one side, whatever the attribute comparison says, since
  // otherwise a file made private stays readable in its copy. Other
  // metadata-only changes follow the settings below.
  // Both volumes must keep modes, or a destination whose mount gives every
  // file one mode would be "changed" on every run.
  if (!UpdatesAll && Open && (Row.NameFlags & 0x2000) == 0 && !L.IsSymLink && !R.IsSymLink &&
      LeftPermissionsEnabled && RightPermissionsEnabled && !IsRemotePath(LeftBase) && !IsRemotePath(RightBase) &&
      !UnfinishedFolderPair(CreatedFolders.get(), Row, LeftBase, RightBase)) {
    int Towards = AccessRemovedTowards(L.CatalogData, R.CatalogData, LeftToRight, RightToLeft, 0);
    bool AclDiffers = false;
    // ACLs are read only where the mode alone does not already decide, and
    // not of a side whose listing found no extended attribute on the item
    // (NodeValue set), so no ACL: one-way only the destination can grant
    // more; two-way, either side.
    const bool MayHaveAcl = OneWay ? (LeftToRight ? R.NodeValue == 0 : L.NodeValue == 0)
                                   : (L.NodeValue == 0 || R.NodeValue == 0);
    if (MayHaveAcl && (Towards == 0 || !OneWay)) {
      const int Acl = AclGrantsBeyond(FullPath(LeftBase, Row), FullPath(RightBase, Row), OneWay && RightToLeft,
                                      OneWay && LeftToRight);
      if (Acl != 0) Towards = AccessRemovedTowards(L.CatalogData, R.CatalogData, LeftToRight, RightToLeft, Acl);
      AclDiffers = Acl != 0;
    }
    // Two-way, the side whose record shows its mode, owner or ACL changed
    // since the last run gives it to the other, access added or taken away
    // alike; only where both or neither changed (or nothing tells) does
    // the side that grants less win.
    if (!OneWay && (AclDiffers || PosixAccessDiffers(L.CatalogData, R.CatalogData))) {
      if (const int Changed = MetadataChangedSide(Row, L, R); Changed != 0) Towards = Changed;
    }
    if (Towards != 0) {
      DetailLine("Access changed on the " + std::string(Towards > 0 ? "left" : "right") +
                 " side: " + WideToUtf8(L.Name));
      Row.Action = cmPermissions;
      if (Towards > 0)
        Row.RemoveMarks(mkPairing);
      else
        Row.AddMarks(mkPairing);
      return;
    }
  }
  if (!UpdatesAll || !LeftVolumeInfoRead || !RightVolumeInfoRead || (Row.NameFlags & 0x2000) || !Open) return;
  if (!Row.MetadataDiffers() && !Row.PermissionsDiffer()) {
    if ((SecurityFlag2 & 64) == 0 || SameACLs(FullPath(LeftBase, Row), FullPath(RightBase, Row))) return;
    DetailLine("ACLs different: " + WideToUtf8(L.Name));
  }
  Row.Action = Row.MetadataDiffers() ? cmAttributes : cmPermissions;
  if (LeftToRight)
    Row.RemoveMarks(mkPairing);
  else
    Row.AddMarks(mkPairing);
}
