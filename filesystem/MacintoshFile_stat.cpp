// The file object's status side: reading a file's whole status into a
// tMacFileStat, applying it part by part to another file, its dates, and
// making a write-protected file writable. Every step acts on a link itself.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "filesystem/MacintoshFile.h"
#include "filesystem/MacintoshFile_internal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/ExtAttrs.h"
#include "platform/PosixFs.h"
#include "platform/WinErrors.h"

using macfile::SecurityLogLine;
using macfile::SysPath;

namespace {

std::string Num(int64_t Value) { return std::to_string(Value); }

tMacFileStat* AsMacStat(tNxFileStat& Stat) { return dynamic_cast<tMacFileStat*>(&Stat); }

// The path the catalog side works on: Path itself, or with Follow what a link
// at its end leads to. 0 or errno (a dangling link answers ENOENT).
int CatalogPath(const std::string& Path, bool Follow, std::string& Out) {
  Out = Path;
  if (!Follow) return 0;
  char* Real = ::realpath(Path.c_str(), nullptr);
  if (Real == nullptr) return errno;
  Out = Real;
  ::free(Real);
  return 0;
}

// A FILETIME whose upper half is 0 counts as no time.
bool IsTime(int64_t FileTime) { return (static_cast<uint64_t>(FileTime) >> 32) != 0; }

bool SameTime(const timespec& A, const timespec& B) { return A.tv_sec == B.tv_sec && A.tv_nsec == B.tv_nsec; }

// Keeps Creation as the item's creation date. Linux cannot set the birth
// time, so it is stored, unless the file system's own one already says so.
// A link cannot carry attributes; its creation date is left as it is.
int WriteCreationTime(const std::string& Path, int64_t Creation) {
  if (!IsTime(Creation)) return 0;
  PosixStat Status;
  if (int Err = StatPath(Path, false, Status)) return Err;
  if (S_ISLNK(Status.st_mode)) return 0;
  const timespec Wanted = FileTimeToTimespec(Creation);
  timespec Stored{};
  const int Err = ReadStoredCreationTime(Path, false, Stored);
  if (Err == 0 && SameTime(Stored, Wanted)) return 0;
  if (Err == ENODATA && Status.HasBirthTime && SameTime(Status.st_birthtim, Wanted)) return 0;
  return WriteStoredCreationTime(Path, false, Wanted);
}

// Sets the three dates of Path itself; 0 or the errno of the first failure.
int WriteDates(const std::string& Path, int64_t Creation, int64_t Modification, int64_t Access) {
  int Result = WriteCreationTime(Path, Creation);
  timespec Times[2];
  Times[0] = IsTime(Access) ? FileTimeToTimespec(Access) : timespec{0, UTIME_OMIT};
  Times[1] = IsTime(Modification) ? FileTimeToTimespec(Modification) : timespec{0, UTIME_OMIT};
  if (::utimensat(AT_FDCWD, Path.c_str(), Times, AT_SYMLINK_NOFOLLOW) != 0 && Result == 0) Result = errno;
  return Result;
}

// Makes Path's Finder information attribute hold Info (removed when all
// zero). 0 or errno.
int WriteFinderInfoAttr(const std::string& Path, const TAllFinderInfo& Info) {
  uint8_t Bytes[32];
  FinderInfoToBigEndian(Info, Bytes);
  const std::string Wanted(reinterpret_cast<const char*>(Bytes), 32);
  const bool Empty = Wanted.find_first_not_of('\0') == std::string::npos;
  std::string Current;
  int Err = GetXattr(Path, kXattrFinderInfo, false, Current);
  if (Err == ENODATA || Err == ENOTSUP) {
    Current.clear();
    Err = 0;
  }
  if (Err != 0) return Err;
  if (Current == Wanted || (Empty && Current.empty())) return 0;
  if (!Empty) return SetXattr(Path, kXattrFinderInfo, Wanted, false);
  Err = RemoveXattr(Path, kXattrFinderInfo, false);
  return Err == ENODATA ? 0 : Err;
}

// The BSD flags Path has now (inode and stored); 0 or errno.
int CurrentFlags(const std::string& Path, uint32_t& Flags) {
  PosixStat Status;
  if (int Err = StatPath(Path, false, Status)) return Err;
  uint32_t Stored = 0;
  const int Err = ReadStoredFlags(Path, false, Stored);
  if (Err != 0 && Err != ENODATA && Err != ENOTSUP) return Err;
  Flags = Status.st_flags | (Err == 0 ? Stored : 0);
  return 0;
}

// Every part of the catalog data Linux can set: the lock (immutable flag),
// the Finder information and the three dates. An item that is to be
// unlocked is unlocked first and one that is to be locked is locked last,
// since an immutable file refuses every other change.
int WriteCatalog(const std::string& Path, const TCatalogInfo& Info) {
  uint32_t Flags = 0;
  if (int Err = CurrentFlags(Path, Flags)) return Err;
  const bool Locked = (Flags & kUfImmutable) != 0;
  int Result = 0;
  if (Locked && !Info.IsLocked) Result = SetBsdFlags(Path, Flags & ~kUfImmutable);
  if (int Err = WriteFinderInfoAttr(Path, Info.FinderInfo); Err != 0 && Result == 0) Result = Err;
  if (int Err = WriteDates(Path, Info.CreationTime, Info.ModificationTime, Info.AccessTime); Err != 0 && Result == 0)
    Result = Err;
  if (!Locked && Info.IsLocked) {
    if (int Err = SetBsdFlags(Path, Flags | kUfImmutable); Err != 0 && Result == 0) Result = Err;
  }
  return Result;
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
  const std::string Sys = SysPath(FileName);
  (void)ReadFileAcl(Sys, Stat->ACL);
  ReadExtendedAttrs(Stat->ExtAttrs, Sys, ShowCompression);
  const int64_t Code = ReadCatalog(FileName, !DoNotFollowLink, *Stat);
  if (Code != 0) {
    LastError = Code;
    return nullptr;
  }
  return Stat;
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
  std::string Target;
  int Err = CatalogPath(SysPath(FileName), !DoNotFollowLink, Target);
  if (Err == 0) Err = WriteDates(Target, Mac->CreationTime, Mac->ModificationTime, Mac->AccessTime);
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
  const std::string Sys = SysPath(FileName);
  const PosixStat& Info = Mac->StatInfo;
  // Mode, catalog and flags reach a link's target unless DoNotFollowLink.
  std::string Target;
  const int TargetErr = CatalogPath(Sys, !DoNotFollowLink, Target);

  if ((Mask & kApplyAcl) && Mac->ACL.Present()) {
    if (const int Err = WriteFileAcl(Sys, Mac->ACL); Err != 0)
      SecurityLogLine("Could not write acls, Unix error code " + Num(Err));
    else
      SecurityLogLine("Wrote acls successfully");
  }

  if (Mask & kApplyXattrs) {
    SetLastError(0);
    Result = WriteExtendedAttrs(Mac->ExtAttrs, Sys);
    if (!Result) XattrError = GetLastError() != 0 ? GetLastError() : WinError::AccessDenied;
  }

  // A link's own mode cannot change on Linux (EOPNOTSUPP).
  const auto ApplyMode = [&] {
    if (TargetErr != 0)
      LastError = ErrnoToWinError(TargetErr);
    else if (::fchmodat(AT_FDCWD, Target.c_str(), Info.st_mode & 07777, AT_SYMLINK_NOFOLLOW) != 0)
      LastError = ErrnoToWinError(errno);
    else
      LastError = 0;
  };
  const bool WantMode = (Mask & kApplyMode) && Mac->HasMode && Info.st_mode != 0;
  if (WantMode) {
    ApplyMode();
    SecurityLogLine("Set Mode = " + Num(Info.st_mode) + " Result = " + Num(LastError) + " for " + Sys);
  }

  if ((Mask & kApplyOwner) && Mac->HasOwner) {
    if (::lchown(Sys.c_str(), Info.st_uid, Info.st_gid) != 0)
      LastError = ErrnoToWinError(errno);
    else
      LastError = 0;
    SecurityLogLine("Set Owner = " + Num(Info.st_uid) + " Result = " + Num(LastError) + " for " + Sys);
    // Changing the owner clears set-user-ID and set-group-ID; put them back.
    if (LastError == 0 && WantMode && (Info.st_mode & 06000)) ApplyMode();
  }

  if (Mask & kApplyCatalog) {
    if (const int Err = TargetErr != 0 ? TargetErr : WriteCatalog(Target, Mac->CatalogInfo); Err != 0)
      SecurityLogLine("Setting catalog info error = " + Num(Err) + " for " + Sys);
  }

  if ((Mask & kApplyFlags) || ((Mask & kApplyFlagsIfSet) && Info.st_flags != 0)) {
    if (const int Err = TargetErr != 0 ? TargetErr : SetBsdFlags(Target, Info.st_flags); Err != 0)
      SecurityLogLine("chflags to " + Num(Info.st_flags) + " BSD error = " + Num(Err) + " for " + Sys);
    if (TargetErr == 0)
      (void)WriteDates(Target, Mac->CatalogInfo.CreationTime, Mac->CatalogInfo.ModificationTime,
                     Mac->CatalogInfo.AccessTime);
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
    std::string Target;
    int Err = CatalogPath(SysPath(FileName), !DoNotFollowLink, Target);
    if (Err == 0) Err = SetBsdFlags(Target, Scratch.StatInfo.st_flags);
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
