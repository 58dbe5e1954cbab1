// The stored metadata of PosixFs: BSD flags and the creation date in user
// extended attributes, and reading an item's Finder information, resource-fork
// size, flags and creation date in as few calls as the kernel allows (by path,
// relative to a listed folder, or through the item's O_PATH handle), with the
// mounts that keep no user attributes remembered.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/PosixFile.h"
#include "platform/PosixFs.h"
#include "platform/PosixLongPath.h"

// listxattrat and getxattrat (Linux 6.13) have the same numbers on every
// architecture we build for; the C library has no wrappers yet.
#if !defined(__NR_getxattrat) && (defined(__x86_64__) || defined(__aarch64__))
#define __NR_getxattrat 464
#define __NR_listxattrat 465
#endif

namespace {

// Stored creation dates are taken only within years 1 to 9999 (Unix seconds).
constexpr long long kMinStoredSeconds = -62135596800LL;
constexpr long long kMaxStoredSeconds = 253402300799LL;

bool IsNoAttrSupport(int Err) { return Err == ENOTSUP || Err == EOPNOTSUPP; }

// ---------------------------------------------------------------------------
// Stored forms: flags as decimal text, the creation date as
// "<seconds>.<nanoseconds, 9 digits>" (readable with getfattr).

int ParseStoredFlags(const char* Data, size_t Size, uint32_t& Flags) {
  Flags = 0;
  if (Size == 0) return EINVAL;
  char Small[32];
  std::string Big;
  char* Text = Small;
  if (Size >= sizeof Small) {
    Big.assign(Data, Size);
    Text = Big.data();
  } else {
    std::memcpy(Small, Data, Size);
    Small[Size] = '\0';
  }
  char* End = nullptr;
  const unsigned long Parsed = std::strtoul(Text, &End, 10);
  if (End != Text + Size) return EINVAL;  // also a value with a zero byte inside
  Flags = static_cast<uint32_t>(Parsed);
  return 0;
}

int ParseStoredCreationTime(const char* Data, size_t Size, timespec& Time) {
  Time = {};
  // "<seconds>.<9 digits>", the seconds within years 1 to 9999: anything
  // else is damage (or a planted value) and is refused, never wrapped.
  long long Sec = 0;
  const char* const End = Data + Size;
  const auto [AfterSec, SecErr] = std::from_chars(Data, End, Sec);
  if (SecErr != std::errc() || AfterSec == Data || End - AfterSec != 10 || *AfterSec != '.') return EINVAL;
  long Nsec = 0;
  for (const char* C = AfterSec + 1; C < End; ++C) {
    if (*C < '0' || *C > '9') return EINVAL;
    Nsec = Nsec * 10 + (*C - '0');
  }
  if (Sec < kMinStoredSeconds || Sec > kMaxStoredSeconds) return EINVAL;
  Time.tv_sec = static_cast<time_t>(Sec);
  Time.tv_nsec = Nsec;
  return 0;
}

// ---------------------------------------------------------------------------
// Where an item's attributes are read from. Each call answers the value's or
// list's length, or -1 with errno set; EINTR is retried here.

class XattrSource {
 public:
  virtual ~XattrSource() = default;
  virtual ssize_t List(char* Buffer, size_t Size) const = 0;
  virtual ssize_t Get(const char* Name, void* Buffer, size_t Size) const = 0;
};

template <typename F>
ssize_t Retried(F Call) {
  for (;;) {
    const ssize_t N = Call();
    if (N >= 0 || errno != EINTR) return N;
  }
}

// A whole path shorter than PATH_MAX; Follow false reads a link itself.
class PathSource final : public XattrSource {
 public:
  PathSource(const char* Path, bool Follow) : path_(Path), follow_(Follow) {}
  ssize_t List(char* Buffer, size_t Size) const override {
    return Retried([&] { return follow_ ? ::listxattr(path_, Buffer, Size) : ::llistxattr(path_, Buffer, Size); });
  }
  ssize_t Get(const char* Name, void* Buffer, size_t Size) const override {
    return Retried(
        [&] { return follow_ ? ::getxattr(path_, Name, Buffer, Size) : ::lgetxattr(path_, Name, Buffer, Size); });
  }

 private:
  const char* path_;
  bool follow_;
};

#ifdef __NR_getxattrat
// Name relative to the open folder DirFd, never following a link.
class AtSource final : public XattrSource {
 public:
  AtSource(int DirFd, const char* Name) : dir_(DirFd), name_(Name) {}
  ssize_t List(char* Buffer, size_t Size) const override {
    return Retried([&] {
      return static_cast<ssize_t>(::syscall(__NR_listxattrat, dir_, name_, AT_SYMLINK_NOFOLLOW, Buffer, Size));
    });
  }
  ssize_t Get(const char* Name, void* Buffer, size_t Size) const override {
    // struct xattr_args of the kernel: the value's address, its size, flags.
    struct {
      uint64_t Value;
      uint32_t Size;
      uint32_t Flags;
    } Args{reinterpret_cast<uintptr_t>(Buffer), static_cast<uint32_t>(Size), 0};
    return Retried([&] {
      return static_cast<ssize_t>(
          ::syscall(__NR_getxattrat, dir_, name_, AT_SYMLINK_NOFOLLOW, Name, &Args, sizeof Args));
    });
  }

 private:
  int dir_;
  const char* name_;
};
#endif

// Set once a kernel answers ENOSYS for listxattrat: the path form from then on.
std::atomic<bool> NoXattrAt{false};

// Reads the whole value of Name: into Small when it fits (most stored values
// do), else into Big after asking for its size. Data and Size then describe
// the value. 0, or the errno.
int GetWhole(const XattrSource& S, const char* Name, char (&Small)[64], std::string& Big, const char*& Data,
             size_t& Size) {
  ssize_t N = S.Get(Name, Small, sizeof Small);
  if (N >= 0) {
    Data = Small;
    Size = static_cast<size_t>(N);
    return 0;
  }
  for (;;) {
    if (errno != ERANGE) return errno;
    N = S.Get(Name, nullptr, 0);
    if (N < 0) return errno;
    Big.resize(static_cast<size_t>(N));
    N = S.Get(Name, Big.data(), Big.size());
    if (N >= 0) {
      Data = Big.data();
      Size = static_cast<size_t>(N);
      return 0;
    }  // ERANGE: it grew in between; ask again
  }
}

// The core of every metadata reader. Failures of single attributes are
// collected: the first one is answered, an attribute gone meanwhile is absent.
int ReadMetaFrom(const XattrSource& S, StoredMeta& Out) {
  Out = StoredMeta{};
  char Stack[1024];
  std::string Heap;
  const char* List = Stack;
  ssize_t Length = S.List(Stack, sizeof Stack);
  while (Length < 0) {
    if (errno != ERANGE) return errno;
    const ssize_t Size = S.List(nullptr, 0);
    if (Size < 0) return errno;
    Heap.resize(static_cast<size_t>(Size));
    Length = S.List(Heap.data(), Heap.size());
    List = Heap.data();
  }
  Out.NoAttributes = Length == 0;
  int First = 0;
  auto Failed = [&](int Err) {
    if (Err != ENODATA && First == 0) First = Err;
  };
  for (const char *P = List, *End = List + Length, *Zero; P < End; P = Zero + 1) {
    Zero = static_cast<const char*>(std::memchr(P, '\0', static_cast<size_t>(End - P)));
    if (Zero == nullptr) break;  // a list not ended by a zero byte is cut there
    if (std::strcmp(P, kXattrFinderInfo) == 0) {
      // 32 bytes exactly; a value of another size (ERANGE when longer) is
      // not Finder information.
      const ssize_t N = S.Get(P, Out.FinderInfo, sizeof Out.FinderInfo);
      if (N == static_cast<ssize_t>(sizeof Out.FinderInfo))
        Out.HasFinderInfo = true;
      else if (N < 0 && errno != ERANGE)
        Failed(errno);
      if (!Out.HasFinderInfo) std::memset(Out.FinderInfo, 0, sizeof Out.FinderInfo);
    } else if (std::strcmp(P, kXattrResourceFork) == 0) {
      const ssize_t N = S.Get(P, nullptr, 0);
      if (N >= 0)
        Out.ResourceForkSize = N;
      else
        Failed(errno);
    } else if (const bool IsFlags = std::strcmp(P, kXattrFlags) == 0;
               IsFlags || std::strcmp(P, kXattrCreationTime) == 0) {
      char Small[64];
      std::string Big;
      const char* Data = nullptr;
      size_t Size = 0;
      if (const int Err = GetWhole(S, P, Small, Big, Data, Size); Err != 0)
        Failed(Err);
      else if (IsFlags)
        Out.HasFlags = ParseStoredFlags(Data, Size, Out.Flags) == 0;
      else
        Out.HasCreationTime = ParseStoredCreationTime(Data, Size, Out.CreationTime) == 0;
    }
  }
  return First;
}

// ---------------------------------------------------------------------------
// Mounts without user extended attributes, by mount id and device (a mount id
// may come back for another mount on kernels without unique ids; the device
// tells those apart). Any thread; mutex_ guards mounts_.

class NoXattrMounts {
 public:
  bool Has(const PosixStat& St) {
    if (St.st_mnt_id == 0 || !any_.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> Lock(mutex_);
    return std::find(mounts_.begin(), mounts_.end(), Key(St)) != mounts_.end();
  }
  void Add(const PosixStat& St) {
    if (St.st_mnt_id == 0) return;
    std::lock_guard<std::mutex> Lock(mutex_);
    if (std::find(mounts_.begin(), mounts_.end(), Key(St)) == mounts_.end()) mounts_.push_back(Key(St));
    any_.store(true, std::memory_order_release);
  }

 private:
  static std::pair<uint64_t, uint64_t> Key(const PosixStat& St) { return {St.st_mnt_id, St.st_dev}; }
  std::mutex mutex_;
  std::vector<std::pair<uint64_t, uint64_t>> mounts_;
  std::atomic<bool> any_{false};
};

NoXattrMounts& Mounts() {
  static NoXattrMounts Instance;
  return Instance;
}

bool CanCarryUserXattrs(uint32_t Mode) { return S_ISREG(Mode) || S_ISDIR(Mode); }

// The answer of a listed item's read: a mount without support is remembered
// and gives an empty record.
int Settle(int Err, const PosixStat& Listed, StoredMeta& Out) {
  if (!IsNoAttrSupport(Err)) return Err;
  Mounts().Add(Listed);
  Out = StoredMeta{};
  return 0;
}

}  // namespace

bool IsInternalXattr(const std::string& Name) { return Name == kXattrFlags || Name == kXattrCreationTime; }

int ReadStoredFlags(const std::string& Path, bool Follow, uint32_t& Flags) {
  Flags = 0;
  std::string Value;
  if (int Err = GetXattr(Path, kXattrFlags, Follow, Value); Err != 0) return Err;
  return ParseStoredFlags(Value.data(), Value.size(), Flags);
}

int WriteStoredFlags(const std::string& Path, bool Follow, uint32_t Flags) {
  if (Flags == 0) {
    const int Err = RemoveXattr(Path, kXattrFlags, Follow);
    return Err == ENODATA ? 0 : Err;
  }
  return SetXattr(Path, kXattrFlags, std::to_string(Flags), Follow);
}

int ReadStoredCreationTime(const std::string& Path, bool Follow, timespec& Time) {
  Time = {};
  std::string Value;
  if (int Err = GetXattr(Path, kXattrCreationTime, Follow, Value); Err != 0) return Err;
  return ParseStoredCreationTime(Value.data(), Value.size(), Time);
}

int WriteStoredCreationTime(const std::string& Path, bool Follow, const timespec& Time) {
  char Text[48];
  std::snprintf(Text, sizeof Text, "%lld.%09ld", static_cast<long long>(Time.tv_sec), Time.tv_nsec);
  return SetXattr(Path, kXattrCreationTime, Text, Follow);
}

int ReadStoredMeta(const std::string& Path, bool Follow, StoredMeta& Out) {
  Out = StoredMeta{};
  posix::LongPath P;
  bool Follows = Follow;
  int Err = P.ResolveFollowing(Path, Follows);
  if (Err == 0) Err = ReadMetaFrom(PathSource(P.Whole().c_str(), Follows), Out);
  if (!IsNoAttrSupport(Err)) return Err;
  Out = StoredMeta{};
  return 0;
}

int ReadStoredMetaAt(int DirFd, const std::string& Name, const std::string& FolderPath, const PosixStat& Listed,
                     StoredMeta& Out) {
  Out = StoredMeta{};
  if (!CanCarryUserXattrs(Listed.st_mode) || Mounts().Has(Listed)) return 0;
  // The path form; beside a folder deeper than PATH_MAX the name is reached
  // through the open folder rather than walked from the root.
  auto ByPath = [&] {
    const std::string Whole =
        FolderPath.size() + Name.size() < PATH_MAX ? FolderPath + Name : ProcFdName(DirFd) + "/" + Name;
    return ReadMetaFrom(PathSource(Whole.c_str(), false), Out);
  };
#ifdef __NR_getxattrat
  if (!NoXattrAt.load(std::memory_order_relaxed)) {
    const int Err = ReadMetaFrom(AtSource(DirFd, Name.c_str()), Out);
    if (Err != ENOSYS && Err != EPERM) return Settle(Err, Listed, Out);
    // Kernels before 6.13 lack the calls (ENOSYS), and a sandbox may refuse
    // calls it does not know (EPERM): the path form from then on, once it
    // has shown that it works.
    const int PathErr = ByPath();
    if (Err == ENOSYS || PathErr == 0) NoXattrAt.store(true, std::memory_order_relaxed);
    return Settle(PathErr, Listed, Out);
  }
#endif
  return Settle(ByPath(), Listed, Out);
}

int ReadStoredMetaOfListed(const std::string& Path, const PosixStat& Listed, StoredMeta& Out) {
  Out = StoredMeta{};
  if (!CanCarryUserXattrs(Listed.st_mode) || Mounts().Has(Listed)) return 0;
  // Most items carry no attributes at all: an empty list by path, with the
  // item's status still the listed one's, settles those without opening them.
  // Anything else (attributes, another item, an error) takes the handle.
  if (posix::PathGoesAsItIs(Path) && PathSource(Path.c_str(), false).List(nullptr, 0) == 0) {
    PosixStat Now;
    if (StatPath(Path, false, Now) == 0 && Now.st_dev == Listed.st_dev && Now.st_ino == Listed.st_ino) {
      Out.NoAttributes = true;
      return 0;
    }
  }
  PosixFd Item;
  if (const int Err = OpenItem(Path, false, Item); Err != 0) return Err == ENOTDIR ? ENOENT : Err;
  PosixStat Now;
  if (const int Err = StatOpenItem(Item.Get(), Now); Err != 0) return Err;
  if (Now.st_dev != Listed.st_dev || Now.st_ino != Listed.st_ino) return ENOENT;
  // The handle's own name reaches the item without another path walk.
  const std::string Whole = ProcFdName(Item.Get());
  return Settle(ReadMetaFrom(PathSource(Whole.c_str(), true), Out), Listed, Out);
}

bool MountLacksUserXattrs(const PosixStat& St) { return Mounts().Has(St); }

void ForceXattrPathForm(bool On) { NoXattrAt.store(On, std::memory_order_relaxed); }
