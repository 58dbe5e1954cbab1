// The file object's status side: reading a file's whole status into a
// tMacFileStat, applying it part by part to another file, its dates, and
// making a write-protected file writable. Changes go through O_PATH handles
// of the item (and of a link's target), opened once, so no path is walked
// again between the steps and a swapped link is never followed.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "filesystem/MacintoshFile.h"
#include "filesystem/MacintoshFile_internal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/BaseFolders.h"
#include "platform/ExtAttrs.h"
#include "platform/PosixFile.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"

using macfile::SecurityLogLine;
using macfile::SysPath;

namespace {

std::string Num(int64_t Value) { return std::to_string(Value); }

tMacFileStat* AsMacStat(tNxFileStat& Stat) { return dynamic_cast<tMacFileStat*>(&Stat); }

// The handles a status change acts through: the item itself (a link at the
// end of the path not followed) and the catalog side (with Follow, what such
// a link leads to; otherwise the item itself).
struct ItemHandles {
  PosixFd Own;
  PosixFd Target;     // open only when a followed link leads elsewhere
  int Borrowed = -1;  // the file's own open descriptor, when it serves
  int OwnErr = 0;
  int TargetErr = 0;  // a dangling link answers ENOENT
  // The item's status as opened, when it is the catalog side too (followed,
  // and not a link): its type, birth time and inode flags, which nothing up
  // to the flags step changes.
  PosixStat Status;
  bool StatusKnown = false;
  int OwnFd() const { return Borrowed >= 0 ? Borrowed : Own.Get(); }
  int TargetFd() const { return Borrowed >= 0 ? Borrowed : Target.IsOpen() ? Target.Get() : Own.Get(); }
};

void OpenHandles(const std::string& Path, bool Follow, ItemHandles& H) {
  H.OwnErr = OpenItem(Path, false, H.Own);
  H.TargetErr = H.OwnErr;
  if (H.OwnErr != 0 || !Follow) return;
  H.TargetErr = StatOpenItem(H.Own.Get(), H.Status);
  if (H.TargetErr == 0 && S_ISLNK(H.Status.st_mode))
    H.TargetErr = OpenItem(Path, true, H.Target);
  else
    H.StatusKnown = H.TargetErr == 0;
}

// A FILETIME whose upper half is 0 counts as no time.
bool IsTime(int64_t FileTime) { return (static_cast<uint64_t>(FileTime) >> 32) != 0; }

bool SameTime(const timespec& A, const timespec& B) { return A.tv_sec == B.tv_sec && A.tv_nsec == B.tv_nsec; }

// Keeps Creation as the creation date of the item behind ItemFd. Linux cannot
// set the birth time: a file system that has one keeps its own (no attribute
// of ours shows up among the user's); on one without, the date is stored in
// our attribute. A link cannot carry attributes; its creation date is left
// as it is.
// Known: the item's status when the caller has just read it.
int WriteCreationTime(int ItemFd, int64_t Creation, const PosixStat* Known = nullptr) {
  if (!IsTime(Creation)) return 0;
  PosixStat Status;
  if (Known != nullptr)
    Status = *Known;
  else if (int Err = StatOpenItem(ItemFd, Status))
    return Err;
  if (S_ISLNK(Status.st_mode) || Status.HasBirthTime) return 0;
  const std::string Name = ProcFdName(ItemFd);
  const timespec Wanted = FileTimeToTimespec(Creation);
  timespec Stored{};
  const int Err = ReadStoredCreationTime(Name, true, Stored);
  if (Err == 0 && SameTime(Stored, Wanted)) return 0;
  if (Err == ENODATA && Status.HasBirthTime && SameTime(Status.st_birthtim, Wanted)) return 0;
  return WriteStoredCreationTime(Name, true, Wanted);
}

// Sets the three dates of the item behind ItemFd (a link's own when it is a
// link's handle); 0 or the errno of the first failure.
int WriteDates(int ItemFd, int64_t Creation, int64_t Modification, int64_t Access,
               const PosixStat* Known = nullptr) {
  int Result = WriteCreationTime(ItemFd, Creation, Known);
  timespec Times[2];
  Times[0] = IsTime(Access) ? FileTimeToTimespec(Access) : timespec{0, UTIME_OMIT};
  Times[1] = IsTime(Modification) ? FileTimeToTimespec(Modification) : timespec{0, UTIME_OMIT};
  if (Times[0].tv_nsec == UTIME_OMIT && Times[1].tv_nsec == UTIME_OMIT) return Result;
  if (const int Err = SetItemTimes(ItemFd, Times); Err != 0 && Result == 0) Result = Err;
  return Result;
}

// Makes the Finder information attribute of the item behind ItemFd hold
// Info (removed when all zero). 0 or errno. Absent: the item is known to
// have no such attribute (its list of attributes lacks it).
int WriteFinderInfoAttr(int ItemFd, const TAllFinderInfo& Info, bool Absent = false) {
  uint8_t Bytes[32];
  FinderInfoToBigEndian(Info, Bytes);
  bool Empty = true;
  for (const uint8_t B : Bytes) Empty = Empty && B == 0;
  // Nothing to write and nothing there (the usual file): no name is formed.
  if (Absent && Empty) return 0;
  const std::string Path = ProcFdName(ItemFd);
  const std::string Wanted(reinterpret_cast<const char*>(Bytes), 32);
  std::string Current;
  int Err = Absent ? ENODATA : GetXattr(Path, kXattrFinderInfo, true, Current);
  if (Err == ENODATA || Err == ENOTSUP) {
    Current.clear();
    Err = 0;
  }
  if (Err != 0) return Err;
  if (Current == Wanted || (Empty && Current.empty())) return 0;
  if (!Empty) return SetXattr(Path, kXattrFinderInfo, Wanted, true);
  Err = RemoveXattr(Path, kXattrFinderInfo, true);
  return Err == ENODATA ? 0 : Err;
}

// The BSD flags the item behind ItemFd has now (inode and stored); 0 or errno.
// Known and NoStored: the item's status just read, and that its list of
// attributes lacks the stored flags.
int CurrentFlags(int ItemFd, uint32_t& Flags, const PosixStat* Known = nullptr, bool NoStored = false) {
  PosixStat Status;
  if (Known != nullptr)
    Status = *Known;
  else if (int Err = StatOpenItem(ItemFd, Status))
    return Err;
  uint32_t Stored = 0;
  const int Err = NoStored ? ENODATA : ReadStoredFlags(ProcFdName(ItemFd), true, Stored);
  if (Err != 0 && Err != ENODATA && Err != ENOTSUP) return Err;
  Flags = Status.st_flags | (Err == 0 ? Stored : 0);
  return 0;
}

// Every part of the catalog data Linux can set: the lock (immutable flag),
// the Finder information and the three dates. An item that is to be
// unlocked is unlocked first and one that is to be locked is locked last,
// since an immutable file refuses every other change. LockRefused: as
// SetBsdFlags gives it.
// KnownStatus and KnownNames: the item's status and list of attributes when
// the caller knows them (a working file it has just made), else read here.
int WriteCatalog(int ItemFd, const TCatalogInfo& Info, int& LockRefused, const PosixStat* KnownStatus = nullptr,
                 const std::vector<std::string>* KnownNames = nullptr) {
  LockRefused = 0;
  // One status and one list of the item's attributes: the attributes it
  // lacks (most items have none) are not read one by one.
  PosixStat Status;
  if (KnownStatus != nullptr)
    Status = *KnownStatus;
  else if (int Err = StatOpenItem(ItemFd, Status))
    return Err;
  // The caller's list is used as it is (not copied).
  std::vector<std::string> ReadNames;
  const std::vector<std::string>* Names = KnownNames != nullptr ? KnownNames : &ReadNames;
  const bool Listed = !S_ISLNK(Status.st_mode) &&
                      (KnownNames != nullptr || ListXattrs(ProcFdName(ItemFd), true, ReadNames) == 0);
  auto Lacks = [&](const char* Name) {
    if (!Listed) return false;
    for (const std::string& N : *Names)
      if (N == Name) return false;
    return true;
  };
  uint32_t Flags = 0;
  if (int Err = CurrentFlags(ItemFd, Flags, &Status, Lacks(kXattrFlags))) return Err;
  const bool Locked = (Flags & kUfImmutable) != 0;
  int Result = 0;
  if (Locked && !Info.IsLocked) Result = SetBsdFlagsOfItem(ItemFd, Flags & ~kUfImmutable);
  if (int Err = WriteFinderInfoAttr(ItemFd, Info.FinderInfo, Lacks(kXattrFinderInfo)); Err != 0 && Result == 0)
    Result = Err;
  if (int Err = WriteDates(ItemFd, Info.CreationTime, Info.ModificationTime, Info.AccessTime, &Status);
      Err != 0 && Result == 0)
    Result = Err;
  if (!Locked && Info.IsLocked) {
    if (int Err = SetBsdFlagsOfItem(ItemFd, Flags | kUfImmutable, &LockRefused); Err != 0 && Result == 0)
      Result = Err;
  }
  return Result;
}

// What the last working file this thread made in a folder showed of it as
// it was made: whether its file system keeps birth times (a file made in a
// folder lies on the folder's file system), the owner and group a new file
// there gets (this process's user, and its group or the folder's), the
// permission bits it got for the bits asked (the umask or a minimal default
// ACL take the same part of each), and whether it inherits no attributes at
// all (no default ACL). The next working files made there need no status
// read, no list of attributes, and no owner or mode set where they are
// already the wanted ones. ForgetWorkingFolders (a new run) makes every
// thread ask again.
struct WorkingFolderTraits {
  std::string Folder;
  uint32_t Generation = 0;
  bool HasBirthTime = false;  // with MadeKnown
  bool InheritsNothing = false;
  bool MadeKnown = false;
  uint32_t AskedMode = 0;  // the bits CreateWorkingFile asked for
  uint32_t MadeMode = 0;   // the bits the file got
  uint32_t MadeUid = 0;
  uint32_t MadeGid = 0;
};
thread_local WorkingFolderTraits LastWorkingFolder;
std::atomic<uint32_t> WorkingFoldersGeneration{1};

// The traits known of Folder, after making sure they are of this run.
WorkingFolderTraits* KnownWorkingFolder(std::string_view Folder) {
  WorkingFolderTraits& T = LastWorkingFolder;
  const uint32_t Now = WorkingFoldersGeneration.load(std::memory_order_relaxed);
  if (T.Generation != Now || T.Folder != Folder) {
    T = WorkingFolderTraits{};
    T.Folder = Folder;
    T.Generation = Now;
    return nullptr;
  }
  return &T;
}

// A view into Path: the folder is only compared and, once per folder, kept.
std::string_view FolderOf(const std::string& Path) {
  const size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? std::string_view() : std::string_view(Path).substr(0, Slash);
}

bool HasName(const std::vector<std::string>& Names, const char* Name) {
  for (const std::string& N : Names)
    if (N == Name) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading the status.

namespace {

// Catalog data (of a link's target with Follow), attribute bits, dates and
// the item's own status into Stat. 0 or a Windows code.
int64_t ReadCatalog(const WideString& FileName, bool Follow, tMacFileStat& Stat) {
  const int64_t Code = GetCatalogInfoW(FileName, Follow, Stat.CatalogInfo);
  if (Code != 0) return Code;
  int64_t Creation = 0, Modification = 0, Access = 0;
  FillAttrAndTimes(Stat.CatalogInfo, DecomposeWide(FileName), WideString(), Stat.Attributes, Creation, Modification,
                   Access, Stat.StatInfo);
  Stat.CreationTime = Creation;
  Stat.ModificationTime = Modification;
  Stat.AccessTime = Access;
  Stat.HasMode = Stat.HasOwner =
      Stat.StatInfo.st_mode != 0 || Stat.StatInfo.st_uid != 0 || Stat.StatInfo.st_gid != 0;
  return 0;
}

}  // namespace

tMacFileStat* tMacintoshFile::MacStat(tNxFileStat& Stat) {
  tMacFileStat* Mac = AsMacStat(Stat);
  if (Mac == nullptr) LastError = WinError::InvalidParameter;
  return Mac;
}

std::unique_ptr<tNxFileStat> tMacintoshFile::GetFileStat() {
  auto Stat = std::make_unique<tMacFileStat>();
  if (const int64_t Code = ReadFileStat(*Stat, nullptr, false); Code != 0) {
    LastError = Code;
    return nullptr;
  }
  return Stat;
}

std::unique_ptr<tNxFileStat> tMacintoshFile::GetFileStatFrom(const PosixStat& Own) {
  auto Stat = std::make_unique<tMacFileStat>();
  if (const int64_t Code = ReadFileStat(*Stat, &Own, false); Code != 0) {
    LastError = Code;
    return nullptr;
  }
  return Stat;
}

std::unique_ptr<tMacFileStat> tMacintoshFile::GetOpenFileStat(uint32_t ListedStamp) {
  if (!IsOpen() || AccessMode != kAccessDataFork || openedStat_.st_mode == 0) {
    LastError = WinError::InvalidHandle;
    return nullptr;
  }
  auto Stat = std::make_unique<tMacFileStat>();
  const bool Unchanged = ListedStamp != 0 && ItemChangeStamp(openedStat_) == ListedStamp;
  if (const int64_t Code = ReadFileStat(*Stat, &openedStat_, Unchanged); Code != 0) {
    LastError = Code;
    return nullptr;
  }
  return Stat;
}

int64_t tMacintoshFile::ReadFileStat(tMacFileStat& Stat, const PosixStat* Known, bool NoAttributes) {
  const std::string& Sys = SysName();
  // One list of the attributes: an item without ACL entries in it is not
  // asked for its ACL, one without attributes is not asked again. An item
  // known to have none is not asked at all.
  std::vector<std::string> Names;
  // The open file's own list where it is open (Known is its status): no
  // path walk, and the list belongs to the item that is copied.
  const bool FromOpen = Known != nullptr && IsOpen() && Handle > 0;
  const bool Listed =
      NoAttributes || (FromOpen ? ListXattrsOfOpen(Handle, Names) : ListXattrs(Sys, false, Names)) == 0;
  bool MayHaveAcl = !Listed;
  for (const std::string& N : Names)
    if (N.rfind("system.posix_acl_", 0) == 0) MayHaveAcl = true;
  if (MayHaveAcl) (void)ReadFileAcl(Sys, Stat.ACL);
  if (!Listed) Names.clear();
  ReadExtendedAttrsListed(Stat.ExtAttrs, Sys, ShowCompression, Names, Listed);
  // The item's own status once (or the one the caller read); with the list
  // above it stands for the catalog's own reads.
  PosixStat Own;
  if (Known != nullptr) {
    Own = *Known;
  } else if (const int Err = StatPath(Sys, false, Own); Err != 0) {
    return UnixErrorToWindowsError(Err);
  }
  if (!Listed) return ReadCatalog(FileName, !DoNotFollowLink, Stat);
  const int64_t Code = GetCatalogInfoOfStatW(Sys, Own, Names, !DoNotFollowLink, Stat.CatalogInfo);
  if (Code != 0) return Code;
  int64_t Creation = 0, Modification = 0, Access = 0;
  FillAttrAndTimesOfStat(Stat.CatalogInfo, DecomposeWide(FileName), Own, Stat.Attributes, Creation, Modification,
                         Access, Stat.StatInfo);
  Stat.CreationTime = Creation;
  Stat.ModificationTime = Modification;
  Stat.AccessTime = Access;
  Stat.HasMode = Stat.HasOwner = Stat.StatInfo.st_mode != 0 || Stat.StatInfo.st_uid != 0 || Stat.StatInfo.st_gid != 0;
  return 0;
}

bool tMacintoshFile::GetFileTimes(tNxFileStat& Stat) {
  tMacFileStat* Mac = MacStat(Stat);
  if (Mac == nullptr) return false;
  const int64_t Code = ReadCatalog(FileName, !DoNotFollowLink, *Mac);
  if (Code != 0) {
    LastError = Code;
    return false;
  }
  return true;
}

bool tMacintoshFile::SetFileTimes(tNxFileStat& Stat) {
  tMacFileStat* Mac = MacStat(Stat);
  if (Mac == nullptr) return false;
  Mac->CatalogInfo.CreationTime = Mac->CreationTime;
  Mac->CatalogInfo.ModificationTime = Mac->ModificationTime;
  Mac->CatalogInfo.AccessTime = Mac->AccessTime;
  PosixFd Item;
  int Err = OpenItem(SysPath(FileName), !DoNotFollowLink, Item);
  if (Err == 0) Err = WriteDates(Item.Get(), Mac->CreationTime, Mac->ModificationTime, Mac->AccessTime);
  if (Err != 0) {
    LastError = ErrnoToWinError(Err);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Applying a status.

bool tMacintoshFile::ApplyFileStat(tNxFileStat& Stat, uint32_t Mask) {
  tMacFileStat* Mac = MacStat(Stat);
  if (Mac == nullptr) return false;
  bool Result = true;
  LastError = 0;
  int64_t XattrError = 0;
  const std::string& Sys = SysName();
  const PosixStat& Info = Mac->StatInfo;
  // Mode, catalog and flags reach a link's target unless DoNotFollowLink;
  // the owner is always the item's own. Each is reached through its handle.
  ItemHandles Item;
  // A working file this object created and still holds is a regular file
  // under that name: its descriptor serves, no second handle is opened.
  if (IsOpen() && AccessMode == kAccessDataFork && !workingName_.empty() && workingName_ == FileName)
    Item.Borrowed = Handle;
  else
    OpenHandles(Sys, !DoNotFollowLink, Item);
  const int TargetErr = Item.TargetErr;
  // Below a held base a link now at the name of an item that was to be
  // followed (a file or folder as listed) takes no part of the status, not
  // even on the link itself: the item failed as changed since the listing.
  if (TargetErr == kErrLinkOnTheWay || Item.OwnErr == kErrLinkOnTheWay) {
    LastError = ErrnoToWinError(kErrLinkOnTheWay);
    SecurityLogLine("Status not applied: " + ErrnoText(kErrLinkOnTheWay));
    return false;
  }

  // A working file this object made, as it was made (nothing above changes
  // its owner, mode or flags): read once per folder, then known from the
  // first one made there with the same permission bits asked for.
  const std::string_view Folder = Item.Borrowed >= 0 ? FolderOf(Sys) : std::string_view();
  WorkingFolderTraits* Known = Folder.empty() ? nullptr : KnownWorkingFolder(Folder);
  PosixStat Made;
  bool MadeKnown = false;
  bool MadeModeKnown = false;  // Made's permission bits too
  if (Item.Borrowed >= 0 && (Mask & (kApplyOwner | kApplyMode | kApplyCatalog))) {
    if (Known != nullptr && Known->MadeKnown) {
      MadeModeKnown = Known->AskedMode == workingMode_;
      Made.st_mode = S_IFREG | (MadeModeKnown ? Known->MadeMode : 0);
      Made.st_uid = Known->MadeUid;
      Made.st_gid = Known->MadeGid;
      Made.HasBirthTime = Known->HasBirthTime;
      MadeKnown = true;
    } else if (StatOpenItem(Item.Borrowed, Made) == 0) {
      MadeKnown = MadeModeKnown = true;
      // A file that came with flags of its own is not taken as the pattern.
      if (Made.st_flags == 0 && !Folder.empty()) {
        WorkingFolderTraits& T = LastWorkingFolder;
        T.MadeKnown = true;
        T.AskedMode = workingMode_;
        T.MadeMode = Made.st_mode & 07777;
        T.MadeUid = Made.st_uid;
        T.MadeGid = Made.st_gid;
        T.HasBirthTime = Made.HasBirthTime;
        Known = &T;
      }
    }
  }

  // Owner first, then the mode, then the ACL: a change of owner clears
  // set-user-ID and set-group-ID, and a mode change rewrites an ACL's mask.
  // A user who may not give the item away still gives it the group when a
  // member of it; neither refusal fails the call. A working file made with
  // the wanted owner and group keeps them without a call.
  if ((Mask & kApplyOwner) && Mac->HasOwner) {
    const bool AsMade = MadeKnown && Made.st_uid == Info.st_uid && Made.st_gid == Info.st_gid;
    int Err = Item.OwnErr != 0 ? Item.OwnErr
              : AsMade         ? 0
                               : ChangeItemOwner(Item.OwnFd(), Info.st_uid, Info.st_gid);
    if (Err == EPERM) {
      const int GroupErr = ChangeItemOwner(Item.OwnFd(), static_cast<uint32_t>(-1), Info.st_gid);
      SecurityLogLine("Set Group = " + Num(Info.st_gid) + " Result = " + Num(GroupErr) + " for " + Sys);
      Err = 0;
    }
    LastError = Err == 0 ? 0 : ErrnoToWinError(Err);
    // The lines of every item are built only while they are written.
    if (LogSecurityDetails.load(std::memory_order_relaxed))
      SecurityLogLine("Set Owner = " + Num(Info.st_uid) + " Result = " + Num(LastError) + " for " + Sys);
  }

  // A working file this object made holds only what it inherited: one list
  // of its attributes, taken before any is written, tells what there is to
  // remove, and neither the attributes nor the catalog need a list of their
  // own (neither the ACL nor the catalog's attributes are among those written
  // below). Where an earlier working file in the same folder inherited
  // nothing, the list is known to be empty.
  std::vector<std::string> FreshNames;
  bool FreshListed = false;
  if (Item.Borrowed >= 0 && (Mask & (kApplyAcl | kApplyCatalog | kApplyMode | kApplyXattrs))) {
    if (Known != nullptr && Known->InheritsNothing) {
      FreshListed = true;
    } else {
      FreshListed = ListXattrs(ProcFdName(Item.Borrowed), true, FreshNames) == 0;
      if (FreshListed && !Folder.empty()) {
        Known = &LastWorkingFolder;
        Known->InheritsNothing = FreshNames.empty();
      }
    }
  } else if (Item.StatusKnown && (Mask & kApplyXattrs) && (Mask & (kApplyAcl | kApplyCatalog))) {
    // Any other item (not a link) is listed once too, after its owner
    // changed: the attributes, the ACL and the catalog all go by that list
    // (what is written below adds none of the names the others look for).
    FreshListed = ListXattrs(ProcFdName(Item.OwnFd()), true, FreshNames) == 0;
  }

  // The attributes after the owner: a change of owner removes a file's
  // capabilities (security.capability).
  if (Mask & kApplyXattrs) {
    SetLastError(0);
    Result = WriteExtendedAttrs(Mac->ExtAttrs, Sys, FreshListed ? &FreshNames : nullptr);
    if (!Result) XattrError = GetLastError() != 0 ? GetLastError() : WinError::AccessDenied;
  }

  // An ACL the source does not have goes (one inherited from the folder's
  // default ACL, say), before the mode sets the permission bits again.
  if ((Mask & kApplyAcl) && TargetErr == 0 && !S_ISLNK(Info.st_mode)) {
    const bool Access = !Mac->ACL.Access.Present() && (!FreshListed || HasName(FreshNames, "system.posix_acl_access"));
    const bool Default = !Mac->ACL.Default.Present() && S_ISDIR(Info.st_mode) &&
                         (!FreshListed || HasName(FreshNames, "system.posix_acl_default"));
    // The item's name under /proc only where there is something to remove.
    if (Access || Default) {
      const std::string Own = ProcFdName(Item.TargetFd());
      if (Access) (void)RemoveXattr(Own, "system.posix_acl_access", true);
      if (Default) (void)RemoveXattr(Own, "system.posix_acl_default", true);
    }
  }

  // A link's own mode cannot change on Linux (EOPNOTSUPP). Set-user-ID and
  // set-group-ID stay only where the item now has the owner or group they
  // name: a copy never grants more than its source.
  const bool WantMode = (Mask & kApplyMode) && Mac->HasMode && Info.st_mode != 0;
  if (WantMode) {
    uint32_t Mode = Info.st_mode & 07777;
    PosixStat Now;
    if ((Mode & 06000) != 0 && TargetErr == 0 && StatOpenItem(Item.TargetFd(), Now) == 0) {
      if (Now.st_uid != Info.st_uid) Mode &= ~04000u;
      if (Now.st_gid != Info.st_gid) Mode &= ~02000u;
    }
    // A held working file is a regular file: its mode changes directly. One
    // made with the wanted bits (none special) keeps them, unless an ACL it
    // inherited was taken away above or one is written below.
    const bool AsMade = MadeModeKnown && (Mode & 07000) == 0 && (Made.st_mode & 07777) == Mode && FreshListed &&
                        !HasName(FreshNames, "system.posix_acl_access") && !((Mask & kApplyAcl) && Mac->ACL.Present());
    const int Err = TargetErr != 0        ? TargetErr
                    : AsMade             ? 0
                    : Item.Borrowed >= 0 ? (::fchmod(Item.Borrowed, Mode) == 0 ? 0 : errno)
                                         : ChangeItemMode(Item.TargetFd(), Mode, Item.StatusKnown);
    LastError = Err == 0 ? 0 : ErrnoToWinError(Err);
    if (LogSecurityDetails.load(std::memory_order_relaxed))
      SecurityLogLine("Set Mode = " + Num((Info.st_mode & ~07777u) | Mode) + " Result = " + Num(LastError) + " for " +
                      Sys);
  }

  if ((Mask & kApplyAcl) && Mac->ACL.Present()) {
    if (const int Err = WriteFileAcl(Sys, Mac->ACL); Err != 0)
      SecurityLogLine("Could not write acls, Unix error code " + Num(Err));
    else
      SecurityLogLine("Wrote acls successfully");
  }

  // A lock the inode refused (no CAP_LINUX_IMMUTABLE) is kept in the stored
  // flags and read back as locked; the refusal is still noted.
  if (Mask & kApplyCatalog) {
    int LockRefused = 0;
    // The status of a working file this object made, as read or known above
    // (a regular file without flags of its own, on its folder's file
    // system); read again whenever it is to be locked (the lock joins the
    // flags it has).
    // Any other item's status is the one read as it was opened.
    const PosixStat* KnownStatus = FreshListed && !Mac->CatalogInfo.IsLocked && MadeKnown ? &Made
                                   : Item.StatusKnown                                   ? &Item.Status
                                                                                        : nullptr;
    if (const int Err = TargetErr != 0 ? TargetErr
                                       : WriteCatalog(Item.TargetFd(), Mac->CatalogInfo, LockRefused, KnownStatus,
                                                      FreshListed ? &FreshNames : nullptr);
        Err != 0)
      SecurityLogLine("Setting catalog info error = " + Num(Err) + " for " + Sys);
    else if (LockRefused != 0)
      SecurityLogLine("Setting catalog info error = " + Num(LockRefused) + " for " + Sys +
                      " (lock kept in the stored flags)");
  }

  if ((Mask & kApplyFlags) || ((Mask & kApplyFlagsIfSet) && Info.st_flags != 0)) {
    int LockRefused = 0;
    const int Err = TargetErr != 0 ? TargetErr : SetBsdFlagsOfItem(Item.TargetFd(), Info.st_flags, &LockRefused);
    if (Err != 0)
      SecurityLogLine("chflags to " + Num(Info.st_flags) + " BSD error = " + Num(Err) + " for " + Sys);
    else if (LockRefused != 0)
      SecurityLogLine("chflags to " + Num(Info.st_flags) + " BSD error = " + Num(LockRefused) + " for " + Sys +
                      " (lock kept in the stored flags)");
    if (TargetErr == 0)
      (void)WriteDates(Item.TargetFd(), Mac->CatalogInfo.CreationTime, Mac->CatalogInfo.ModificationTime,
                       Mac->CatalogInfo.AccessTime, Item.StatusKnown ? &Item.Status : nullptr);
  }

  if (!Result) LastError = XattrError;
  return Result;
}

// ---------------------------------------------------------------------------
// Write protection.

bool tMacintoshFile::IsWriteProtected(tNxFileStat& Stat) {
  tMacFileStat* Mac = AsMacStat(Stat);
  if (Mac != nullptr && (Mac->StatInfo.st_flags & kUfImmutable)) return true;
  if (::geteuid() == 0) return false;
  const int Err = AccessPath(SysPath(FileName), W_OK);
  return Err != 0 && Err != ENOENT;
}

bool tMacintoshFile::isReadOnlyForAll(tNxFileStat& Stat) {
  tMacFileStat* Mac = AsMacStat(Stat);
  if (Mac != nullptr && (Mac->StatInfo.st_flags & kUfImmutable)) return true;
  DebugMessage("MacintoshFile.isReadOnlyForAll", 100);
  return false;
}

bool tMacintoshFile::MakeWritable(tNxFileStat& Stat) {
  tMacFileStat* Mac = MacStat(Stat);
  if (Mac == nullptr) return false;
  tMacFileStat Scratch;
  Scratch.StatInfo.st_mode = Mac->StatInfo.st_mode;
  Scratch.StatInfo.st_flags = Mac->StatInfo.st_flags;
  Scratch.HasMode = true;

  if (Scratch.StatInfo.st_flags & kUfImmutable) {
    Scratch.StatInfo.st_flags &= ~kUfImmutable;
    PosixFd Item;
    int Err = OpenItem(SysPath(FileName), !DoNotFollowLink, Item);
    if (Err == 0) Err = SetBsdFlagsOfItem(Item.Get(), Scratch.StatInfo.st_flags);
    SecurityLogLine("Removed uchg flag from " + WideToUtf8(ExtractFileNameW(FileName)) +
                    ", Result=" + Num(Err == 0 ? 0 : -1));
    // Without the right to clear the flag no write bit can help.
    if (Err != 0) {
      LastError = ErrnoToWinError(Err);
      return false;
    }
    if (!IsWriteProtected(Scratch)) return true;
  }
  for (const uint32_t Bit : {0200u, 0020u, 0002u}) {
    if (Scratch.StatInfo.st_mode & Bit) continue;
    Scratch.StatInfo.st_mode |= Bit;
    (void)ApplyFileStat(Scratch, kApplyMode);
    if (!IsWriteProtected(Scratch)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------

bool SetFileDateTimeW(const WideString& Path, double DateTime) {
  auto File = CreateLocalFile();
  File->FileName = Path;
  tMacFileStat Stat;
  const int64_t Time = DateTimeToFileTimeRaw(DateTime);
  Stat.CreationTime = Time;
  Stat.AccessTime = Time;
  Stat.ModificationTime = Time;
  return File->SetFileTimes(Stat);
}

void ForgetWorkingFolders() { WorkingFoldersGeneration.fetch_add(1, std::memory_order_relaxed); }
