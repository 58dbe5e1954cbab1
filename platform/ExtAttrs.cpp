// Attribute name mapping, one-call attribute reads into a caller's buffer,
// and BSD flags on Linux. The inode flags are changed
// through a descriptor opened via "/proc/self/fd/N" of an O_PATH|O_NOFOLLOW
// descriptor, so a link is never followed and the item cannot be swapped.
#include "platform/ExtAttrs.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/PosixFs.h"

namespace {

constexpr const char* kUserPrefix = "user.";
constexpr size_t kUserPrefixLength = 5;

class Fd {
 public:
  explicit Fd(int Value = -1) : fd_(Value) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  void Set(int Value) { fd_ = Value; }

 private:
  int fd_;
};

// Replaces the inode's immutable and append-only flags by Wanted (FS_*_FL
// bits), leaving its other inode flags alone.
int SetInodeFlags(int PathFd, int Wanted) {
  Fd Open(::open(("/proc/self/fd/" + std::to_string(PathFd)).c_str(),
                 O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (Open.Get() < 0) return errno;
  int Current = 0;
  if (::ioctl(Open.Get(), FS_IOC_GETFLAGS, &Current) != 0) return errno;
  const int Next = (Current & ~(FS_IMMUTABLE_FL | FS_APPEND_FL)) | Wanted;
  if (Next == Current) return 0;
  if (::ioctl(Open.Get(), FS_IOC_SETFLAGS, &Next) != 0) return errno;
  return 0;
}

}  // namespace

std::string XattrLinuxName(const std::string& Name) { return kUserPrefix + Name; }

bool XattrRecordName(const std::string& LinuxName, std::string& Name) {
  if (LinuxName.size() <= kUserPrefixLength || LinuxName.compare(0, kUserPrefixLength, kUserPrefix) != 0)
    return false;
  if (IsInternalXattr(LinuxName)) return false;
  Name = LinuxName.substr(kUserPrefixLength);
  return true;
}

int ReadXattrInto(const std::string& Path, const std::string& LinuxName, void* Buffer, size_t Size,
                  size_t& Got) {
  Got = 0;
  for (;;) {
    const ssize_t N = ::lgetxattr(Path.c_str(), LinuxName.c_str(), Buffer, Size);
    if (N >= 0) {
      Got = static_cast<size_t>(N);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int SetBsdFlags(const std::string& Path, uint32_t Flags) {
  Fd Item(::open(Path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (Item.Get() < 0) return errno;
  struct stat Status {};
  if (::fstat(Item.Get(), &Status) != 0) return errno;
  if (!S_ISREG(Status.st_mode) && !S_ISDIR(Status.st_mode)) return Flags == 0 ? 0 : ENOTSUP;

  const std::string ItemName = "/proc/self/fd/" + std::to_string(Item.Get());
  PosixStat Current;
  if (int Err = StatPath(ItemName, true, Current)) return Err;
  const int HaveInode = ((Current.st_flags & kUfImmutable) ? FS_IMMUTABLE_FL : 0) |
                        ((Current.st_flags & kUfAppend) ? FS_APPEND_FL : 0);
  const int WantInode = ((Flags & (kUfImmutable | kSfImmutable)) ? FS_IMMUTABLE_FL : 0) |
                        ((Flags & (kUfAppend | kSfAppend)) ? FS_APPEND_FL : 0);

  const uint32_t WantStored = Flags & ~(kUfImmutable | kUfAppend);
  uint32_t HaveStored = 0;
  int Err = ReadStoredFlags(ItemName, true, HaveStored);
  if (Err == ENODATA) {
    HaveStored = 0;
    Err = 0;
  }
  // A file system without user attributes stores nothing: only a change of
  // the stored bits is then an error.
  if (Err != 0 && Err != ENOTSUP) return Err;

  int InodeNow = HaveInode;
  if (WantStored != HaveStored) {
    // Immutable and append-only inodes refuse attribute changes.
    if (InodeNow != 0) {
      if (int SetErr = SetInodeFlags(Item.Get(), 0)) return SetErr;
      InodeNow = 0;
    }
    if (int WriteErr = WriteStoredFlags(ItemName, true, WantStored)) {
      if (HaveInode != 0) SetInodeFlags(Item.Get(), HaveInode);
      return WriteErr;
    }
  }
  if (WantInode != InodeNow) return SetInodeFlags(Item.Get(), WantInode);
  return 0;
}
