// Attribute name mapping, one-call attribute reads into a caller's buffer,
// and BSD flags on Linux. Flags change through the item's O_PATH handle (its
// inode flags through a descriptor opened via "/proc/self/fd/N"), so a link
// is never followed and the item cannot be swapped in between.
#include "platform/ExtAttrs.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>

#include "platform/PosixFile.h"
#include "platform/PosixFs.h"
#include "platform/PosixLongPath.h"

namespace {

constexpr const char* kUserPrefix = "user.";
constexpr size_t kUserPrefixLength = 5;

// Replaces the inode's immutable and append-only flags by Wanted (FS_*_FL
// bits), leaving its other inode flags alone.
int SetInodeFlags(int ItemFd, int Wanted) {
  PosixFd Open;
  if (int Err = OpenFile(ProcFdName(ItemFd), O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, Open)) return Err;
  int Current = 0;
  if (::ioctl(Open.Get(), FS_IOC_GETFLAGS, &Current) != 0) return errno;
  const int Next = (Current & ~(FS_IMMUTABLE_FL | FS_APPEND_FL)) | Wanted;
  if (Next == Current) return 0;
  if (::ioctl(Open.Get(), FS_IOC_SETFLAGS, &Next) != 0) return errno;
  return 0;
}

// The inode cannot take the flag here: no CAP_LINUX_IMMUTABLE, or a file
// system without inode flags.
bool IsInodeFlagRefusal(int Err) {
  return Err == EPERM || Err == ENOTTY || Err == ENOTSUP || Err == EOPNOTSUPP || Err == EINVAL;
}

// Writes the stored flags of the item behind ItemFd (Status its own). The
// owner of a file without the owner's write bit (a read-only copy) may not
// write attributes, but may give the bit for the moment, as chmod would.
int WriteStoredFlagsOfItem(int ItemFd, const PosixStat& Status, uint32_t Flags) {
  const std::string Name = ProcFdName(ItemFd);
  int Err = WriteStoredFlags(Name, true, Flags);
  if (Err != EACCES || Status.st_uid != ::geteuid() || (Status.st_mode & S_IWUSR)) return Err;
  if (ChangeItemMode(ItemFd, (Status.st_mode | S_IWUSR) & 07777, true) != 0) return Err;
  Err = WriteStoredFlags(Name, true, Flags);
  (void)ChangeItemMode(ItemFd, Status.st_mode & 07777, true);
  return Err;
}

// The security. and trusted. name spaces, which travel in the other form.
bool IsOtherTravellingSpace(const std::string& LinuxName) {
  for (const char* Space : {"security.", "trusted."}) {
    const size_t N = std::strlen(Space);
    if (LinuxName.size() > N && LinuxName.compare(0, N, Space) == 0) return true;
  }
  return false;
}

}  // namespace

std::string XattrLinuxName(const std::string& Name) {
  if (Name.empty() || Name[0] != kXattrOtherSpaceMark) return kUserPrefix + Name;
  const std::string LinuxName = Name.substr(1);
  if (!IsOtherTravellingSpace(LinuxName) || LinuxName.find('\0') != std::string::npos) return std::string();
  return LinuxName;
}

bool XattrRecordName(const std::string& LinuxName, std::string& Name) {
  return XattrRecordName(LinuxName, Name, ::geteuid() == 0);
}

bool XattrRecordName(const std::string& LinuxName, std::string& Name, bool Privileged) {
  if (IsOtherTravellingSpace(LinuxName)) {
    if (!Privileged) return false;
    Name = std::string(1, kXattrOtherSpaceMark) + LinuxName;
    return true;
  }
  if (LinuxName.size() <= kUserPrefixLength || LinuxName.compare(0, kUserPrefixLength, kUserPrefix) != 0)
    return false;
  if (IsInternalXattr(LinuxName)) return false;
  Name = LinuxName.substr(kUserPrefixLength);
  return true;
}

std::string XattrShownName(const std::string& Name) {
  return !Name.empty() && Name[0] == kXattrOtherSpaceMark ? Name.substr(1) : Name;
}

int ReadXattrInto(const std::string& Path, const std::string& LinuxName, void* Buffer, size_t Size,
                  size_t& Got) {
  Got = 0;
  if (!posix::PathGoesAsItIs(Path)) {
    posix::LongPath P;
    if (int Err = P.Resolve(Path)) return Err;
    return ReadXattrInto(P.Whole(), LinuxName, Buffer, Size, Got);
  }
  for (;;) {
    const ssize_t N = ::lgetxattr(Path.c_str(), LinuxName.c_str(), Buffer, Size);
    if (N >= 0) {
      Got = static_cast<size_t>(N);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int SetBsdFlags(const std::string& Path, uint32_t Flags, int* LockRefused) {
  if (LockRefused) *LockRefused = 0;
  PosixFd Item;
  if (int Err = OpenItem(Path, false, Item)) return Err;
  return SetBsdFlagsOfItem(Item.Get(), Flags, LockRefused);
}

int SetBsdFlagsOfItem(int ItemFd, uint32_t Flags, int* LockRefused) {
  if (LockRefused) *LockRefused = 0;
  PosixStat Current;
  if (int Err = StatOpenItem(ItemFd, Current)) return Err;
  if (!S_ISREG(Current.st_mode) && !S_ISDIR(Current.st_mode)) return Flags == 0 ? 0 : ENOTSUP;

  const std::string ItemName = ProcFdName(ItemFd);
  const int HaveInode = ((Current.st_flags & kUfImmutable) ? FS_IMMUTABLE_FL : 0) |
                        ((Current.st_flags & kUfAppend) ? FS_APPEND_FL : 0);
  int WantInode = ((Flags & (kUfImmutable | kSfImmutable)) ? FS_IMMUTABLE_FL : 0) |
                  ((Flags & (kUfAppend | kSfAppend)) ? FS_APPEND_FL : 0);

  uint32_t WantStored = Flags & ~(kUfImmutable | kUfAppend);
  uint32_t HaveStored = 0;
  int Err = ReadStoredFlags(ItemName, true, HaveStored);
  if (Err == ENODATA) {
    HaveStored = 0;
    Err = 0;
  }
  // A file system without user attributes stores nothing: only a change of
  // the stored bits is then an error.
  if (Err != 0 && Err != ENOTSUP) return Err;
  // A lock the inode refused before is kept in the stored flags; it stays
  // there while the item is to stay locked.
  if ((HaveStored & kUfImmutable) && (WantInode & FS_IMMUTABLE_FL) && !(HaveInode & FS_IMMUTABLE_FL)) {
    WantStored |= kUfImmutable;
    WantInode &= ~FS_IMMUTABLE_FL;
  }

  int InodeNow = HaveInode;
  if (WantStored != HaveStored) {
    // Immutable and append-only inodes refuse attribute changes.
    if (InodeNow != 0) {
      if (int SetErr = SetInodeFlags(ItemFd, 0)) return SetErr;
      InodeNow = 0;
    }
    if (int WriteErr = WriteStoredFlagsOfItem(ItemFd, Current, WantStored)) {
      if (HaveInode != 0) SetInodeFlags(ItemFd, HaveInode);
      return WriteErr;
    }
  }
  if (WantInode == InodeNow) return 0;
  Err = SetInodeFlags(ItemFd, WantInode);
  const bool NewLock = (WantInode & FS_IMMUTABLE_FL) && !(HaveInode & FS_IMMUTABLE_FL);
  if (Err == 0 || !NewLock || !IsInodeFlagRefusal(Err) || InodeNow != 0) return Err;
  // Without CAP_LINUX_IMMUTABLE (or inode flags on this file system) the
  // lock is the user's mark on the item: it goes to the stored flags, where
  // every reader of the flags finds it.
  if (int WriteErr = WriteStoredFlagsOfItem(ItemFd, Current, WantStored | kUfImmutable)) return WriteErr;
  if (LockRefused) *LockRefused = Err;
  const int Rest = WantInode & ~FS_IMMUTABLE_FL;
  return Rest != 0 ? SetInodeFlags(ItemFd, Rest) : 0;
}
