// statx, folder reading, renameat2 and user extended attributes. Paths longer
// than PATH_MAX are reached through their leading folders (PosixLongPath).
#include "platform/PosixFs.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <new>

#include "platform/BaseFolders.h"
#include "platform/PosixFile.h"
#include "platform/PosixLongPath.h"
#include "platform/PosixRetry.h"

namespace {

using posix::LongPath;
using posix::RetryEintr;

// The mount id that stays unique for the life of the system (Linux 6.8 and
// later); older headers lack its name.
#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U
#endif

void FromStatx(const struct statx& S, PosixStat& Out) {
  Out = PosixStat{};
  Out.st_dev = makedev(S.stx_dev_major, S.stx_dev_minor);
  Out.st_ino = S.stx_ino;
  Out.st_mode = S.stx_mode;
  Out.st_nlink = S.stx_nlink;
  Out.st_uid = S.stx_uid;
  Out.st_gid = S.stx_gid;
  Out.st_rdev = makedev(S.stx_rdev_major, S.stx_rdev_minor);
  Out.st_size = static_cast<int64_t>(S.stx_size);
  Out.st_blocks = static_cast<int64_t>(S.stx_blocks);
  Out.st_blksize = S.stx_blksize;
  Out.st_atim = {static_cast<time_t>(S.stx_atime.tv_sec), static_cast<long>(S.stx_atime.tv_nsec)};
  Out.st_mtim = {static_cast<time_t>(S.stx_mtime.tv_sec), static_cast<long>(S.stx_mtime.tv_nsec)};
  Out.st_ctim = {static_cast<time_t>(S.stx_ctime.tv_sec), static_cast<long>(S.stx_ctime.tv_nsec)};
  if (S.stx_mask & STATX_BTIME) {
    Out.st_birthtim = {static_cast<time_t>(S.stx_btime.tv_sec), static_cast<long>(S.stx_btime.tv_nsec)};
    Out.HasBirthTime = true;
  }
  if (S.stx_attributes_mask & S.stx_attributes & STATX_ATTR_IMMUTABLE) Out.st_flags |= kUfImmutable;
  if (S.stx_attributes_mask & S.stx_attributes & STATX_ATTR_APPEND) Out.st_flags |= kUfAppend;
  // A file system that reports its own attributes (immutable, append-only)
  // but not compression keeps no file compressed (tmpfs, XFS); one that
  // reports none cannot tell here.
  if (S.stx_attributes_mask & STATX_ATTR_COMPRESSED)
    Out.Compressed = (S.stx_attributes & STATX_ATTR_COMPRESSED) ? 1 : 0;
  else if (S.stx_attributes_mask & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND))
    Out.Compressed = 0;
  if (S.stx_mask & (STATX_MNT_ID | STATX_MNT_ID_UNIQUE)) Out.st_mnt_id = S.stx_mnt_id;
}

int DoStatx(int DirFd, const char* Name, bool Follow, PosixStat& Out) {
  struct statx S;
  const int Flags = AT_STATX_SYNC_AS_STAT | (Follow ? 0 : AT_SYMLINK_NOFOLLOW) | (*Name ? 0 : AT_EMPTY_PATH);
  constexpr unsigned kMask = STATX_BASIC_STATS | STATX_BTIME | STATX_MNT_ID | STATX_MNT_ID_UNIQUE;
  const int Err = RetryEintr([&] { return ::statx(DirFd, Name, Flags, kMask, &S); });
  if (Err == 0) FromStatx(S, Out);
  return Err;
}

ssize_t XGet(const std::string& Path, const char* Name, void* Buf, size_t Size, bool Follow) {
  return Follow ? ::getxattr(Path.c_str(), Name, Buf, Size) : ::lgetxattr(Path.c_str(), Name, Buf, Size);
}

// Calls Call with a whole path for Path that the attribute calls accept
// (Path itself unless it is longer than PATH_MAX or below a held base).
template <typename F>
int WithWholePath(const std::string& Path, F Call) {
  LongPath P;
  if (const int Err = P.Resolve(Path); Err != 0) return Err;
  return Call(P.Whole());
}

// WithWholePath for an attribute call that may follow a link at the end:
// Call(Whole, Follow), never following below a held base (LongPath's
// ResolveFollowing).
template <typename F>
int WithWholePathFollowing(const std::string& Path, bool Follow, F Call) {
  LongPath P;
  if (const int Err = P.ResolveFollowing(Path, Follow); Err != 0) return Err;
  return Call(P.Whole(), Follow);
}

// Two paths for one *at call that takes both.
template <typename F>
int WithTwoPaths(const std::string& From, const std::string& To, F Call) {
  LongPath A, B;
  if (const int Err = A.Resolve(From); Err != 0) return Err;
  if (const int Err = B.ResolveBeside(A, From, To); Err != 0) return Err;
  return RetryEintr([&] { return Call(A, B); });
}

bool IsNoAttrSupport(int Err) { return Err == ENOTSUP || Err == EOPNOTSUPP; }

}  // namespace

int StatPath(const std::string& Path, bool Follow, PosixStat& Out) {
  if (Path.empty()) return ENOENT;
  LongPath P;
  if (const int Err = P.Resolve(Path); Err != 0) return Err;
  if (!P.BelowBase()) return DoStatx(P.Dir(), P.Name(), Follow, Out);
  // Below a held base a link at the name is read as itself, and a caller
  // that follows links is told of it instead (BaseFolders.h).
  const int Err = DoStatx(P.Dir(), P.Name(), false, Out);
  if (Err == 0 && Follow && S_ISLNK(Out.st_mode)) {
    Out = PosixStat{};
    return posix::LinkAtItsName(Path);
  }
  return Err;
}

int StatAt(int DirFd, const std::string& Name, bool Follow, PosixStat& Out) {
  if (Name.empty()) return ENOENT;
  return DoStatx(DirFd, Name.c_str(), Follow, Out);
}

int OpenRegularFileStat(const std::string& Path, int Flags, PosixFd& Out, PosixStat& Status) {
  Status = PosixStat{};
  PosixFd Fd;
  if (const int Err = OpenWithoutWaiting(Path, Flags & ~O_CREAT, 0, Fd); Err != 0) return Err;
  if (const int Err = DoStatx(Fd.Get(), "", false, Status); Err != 0) return Err;
  if (S_ISDIR(Status.st_mode)) return EISDIR;
  if (!S_ISREG(Status.st_mode)) return ENOTSUP;
  Out = std::move(Fd);
  return 0;
}

uint32_t ItemChangeStamp(const PosixStat& St) {
  // splitmix64's finaliser over each field in turn.
  const auto Mix = [](uint64_t X) {
    X ^= X >> 30;
    X *= 0xBF58476D1CE4E5B9ULL;
    X ^= X >> 27;
    X *= 0x94D049BB133111EBULL;
    return X ^ (X >> 31);
  };
  uint64_t H = Mix(St.st_dev + 0x9E3779B97F4A7C15ULL);
  H = Mix(H ^ St.st_ino);
  H = Mix(H ^ static_cast<uint64_t>(St.st_ctim.tv_sec));
  H = Mix(H ^ static_cast<uint64_t>(St.st_ctim.tv_nsec));
  const uint32_t Folded = static_cast<uint32_t>(H ^ (H >> 32));
  return Folded != 0 ? Folded : 1;
}

int GetXattr(const std::string& Path, const std::string& Name, bool Follow, std::string& Value) {
  Value.clear();
  if (!posix::PathGoesAsItIs(Path))
    return WithWholePathFollowing(Path, Follow, [&](const std::string& P, bool F) { return GetXattr(P, Name, F, Value); });
  for (;;) {
    const ssize_t Size = XGet(Path, Name.c_str(), nullptr, 0, Follow);
    if (Size < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    Value.resize(static_cast<size_t>(Size));
    const ssize_t Got = XGet(Path, Name.c_str(), Value.data(), Value.size(), Follow);
    if (Got >= 0) {
      Value.resize(static_cast<size_t>(Got));
      return 0;
    }
    const int Err = errno;
    if (Err != ERANGE && Err != EINTR) {  // ERANGE: it grew in between; ask again
      Value.clear();
      return Err;
    }
  }
}

int GetXattrSize(const std::string& Path, const std::string& Name, bool Follow, int64_t& Size) {
  Size = 0;
  if (!posix::PathGoesAsItIs(Path))
    return WithWholePathFollowing(Path, Follow, [&](const std::string& P, bool F) { return GetXattrSize(P, Name, F, Size); });
  for (;;) {
    const ssize_t Got = XGet(Path, Name.c_str(), nullptr, 0, Follow);
    if (Got >= 0) {
      Size = Got;
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int SetXattr(const std::string& Path, const std::string& Name, const std::string& Value, bool Follow, int Flags) {
  if (!posix::PathGoesAsItIs(Path))
    return WithWholePathFollowing(Path, Follow, [&](const std::string& P, bool F) { return SetXattr(P, Name, Value, F, Flags); });
  return RetryEintr([&] {
    return Follow ? ::setxattr(Path.c_str(), Name.c_str(), Value.data(), Value.size(), Flags)
                  : ::lsetxattr(Path.c_str(), Name.c_str(), Value.data(), Value.size(), Flags);
  });
}

int RemoveXattr(const std::string& Path, const std::string& Name, bool Follow) {
  if (!posix::PathGoesAsItIs(Path))
    return WithWholePathFollowing(Path, Follow, [&](const std::string& P, bool F) { return RemoveXattr(P, Name, F); });
  return RetryEintr([&] {
    return Follow ? ::removexattr(Path.c_str(), Name.c_str()) : ::lremovexattr(Path.c_str(), Name.c_str());
  });
}

namespace {

// The names of the list that List (listxattr, llistxattr or flistxattr with
// a buffer and its size) gives; 0 or the errno.
template <typename ListCall>
int ListXattrNames(ListCall List, std::vector<std::string>& Names) {
  std::string Buf;
  for (;;) {
    const ssize_t Size = List(nullptr, 0);
    if (Size < 0) {
      const int Err = errno;
      if (Err == EINTR) continue;
      return IsNoAttrSupport(Err) ? 0 : Err;
    }
    if (Size == 0) return 0;
    Buf.resize(static_cast<size_t>(Size));
    const ssize_t Got = List(Buf.data(), Buf.size());
    if (Got >= 0) {
      Buf.resize(static_cast<size_t>(Got));
      break;
    }
    const int Err = errno;
    if (Err != ERANGE && Err != EINTR) return IsNoAttrSupport(Err) ? 0 : Err;
  }
  for (size_t Start = 0; Start < Buf.size();) {
    const size_t End = Buf.find('\0', Start);
    const size_t Stop = End == std::string::npos ? Buf.size() : End;
    if (Stop > Start) Names.emplace_back(Buf, Start, Stop - Start);
    Start = Stop + 1;
  }
  return 0;
}

}  // namespace

int ListXattrs(const std::string& Path, bool Follow, std::vector<std::string>& Names) {
  Names.clear();
  if (!posix::PathGoesAsItIs(Path))
    return WithWholePathFollowing(Path, Follow, [&](const std::string& P, bool F) { return ListXattrs(P, F, Names); });
  return ListXattrNames(
      [&](char* Buffer, size_t Size) {
        return Follow ? ::listxattr(Path.c_str(), Buffer, Size) : ::llistxattr(Path.c_str(), Buffer, Size);
      },
      Names);
}

int ListXattrsOfOpen(int Fd, std::vector<std::string>& Names) {
  Names.clear();
  return ListXattrNames([&](char* Buffer, size_t Size) { return ::flistxattr(Fd, Buffer, Size); }, Names);
}

PosixDirReader::PosixDirReader(PosixDirReader&& Other) noexcept : dir_(Other.dir_) { Other.dir_ = nullptr; }

PosixDirReader& PosixDirReader::operator=(PosixDirReader&& Other) noexcept {
  if (this != &Other) {
    Close();
    dir_ = Other.dir_;
    Other.dir_ = nullptr;
  }
  return *this;
}

PosixDirReader::~PosixDirReader() { Close(); }

int PosixDirReader::Open(const std::string& Path) {
  Close();
  PosixFd Fd;
  if (const int Err = OpenFile(Path, O_RDONLY | O_DIRECTORY, 0, Fd); Err != 0) return Err;
  return Adopt(std::move(Fd));
}

namespace {

// A folder being read: its descriptor and the entries of the latest
// getdents64 call. Read straight, without the C library's stream, which
// costs a status read and two descriptor-flag calls per folder opened.
struct TFolderStream {
  int Fd = -1;
  size_t At = 0;
  size_t Filled = 0;
  bool Ended = false;
  alignas(dirent64) char Buffer[32768];
};

}  // namespace

int PosixDirReader::Adopt(PosixFd Fd) {
  auto* Stream = new (std::nothrow) TFolderStream;
  if (Stream == nullptr) return ENOMEM;  // Fd closes itself
  Stream->Fd = Fd.Release();
  dir_ = Stream;
  return 0;
}

int PosixDirReader::Next(std::string& Name) {
  if (dir_ == nullptr) return -1;
  auto& S = *static_cast<TFolderStream*>(dir_);
  for (;;) {
    if (S.At >= S.Filled) {
      if (S.Ended) return -1;
      ssize_t Got;
      do Got = ::getdents64(S.Fd, S.Buffer, sizeof S.Buffer);
      while (Got < 0 && errno == EINTR);
      if (Got < 0) return errno;
      if (Got == 0) {
        S.Ended = true;
        return -1;
      }
      S.At = 0;
      S.Filled = static_cast<size_t>(Got);
    }
    const auto* Entry = reinterpret_cast<const dirent64*>(S.Buffer + S.At);
    S.At += Entry->d_reclen;
    const char* N = Entry->d_name;
    if (N[0] == '.' && (N[1] == '\0' || (N[1] == '.' && N[2] == '\0'))) continue;
    Name = N;
    return 0;
  }
}

int PosixDirReader::Fd() const { return dir_ ? static_cast<const TFolderStream*>(dir_)->Fd : -1; }

void PosixDirReader::Close() {
  if (dir_ != nullptr) {
    auto* Stream = static_cast<TFolderStream*>(dir_);
    (void)::close(Stream->Fd);
    delete Stream;
    dir_ = nullptr;
  }
}

int RenamePath(const std::string& From, const std::string& To, bool NoReplace) {
  if (!NoReplace)
    return WithTwoPaths(From, To, [](const LongPath& A, const LongPath& B) {
      return ::renameat(A.Dir(), A.Name(), B.Dir(), B.Name());
    });
  const int Err = WithTwoPaths(From, To, [](const LongPath& A, const LongPath& B) {
    return ::renameat2(A.Dir(), A.Name(), B.Dir(), B.Name(), RENAME_NOREPLACE);
  });
  if (Err != EINVAL) return Err;
  // The file system may lack RENAME_NOREPLACE (NFS, many FUSE file systems).
  return MoveWithoutReplacing(From, To);
}

int MoveWithoutReplacing(const std::string& From, const std::string& To) {
  // A hard link cannot replace: a regular file moves safely.
  const int LinkErr = MoveByLink(From, To);
  if (LinkErr != EINVAL && LinkErr != EPERM && LinkErr != EOPNOTSUPP && LinkErr != ENOSYS) return LinkErr;
  // A link, a special item, or a file system without hard links (vfat):
  // the name is looked at first. An item made there in between would be
  // replaced, a window no wider than the rename's own.
  PosixStat St;
  const int Err = StatPath(To, false, St);
  if (Err == 0) return EEXIST;
  if (Err != ENOENT) return Err;
  return RenamePath(From, To, false);
}

int MoveByLink(const std::string& From, const std::string& To) {
  PosixStat St;
  if (StatPath(From, false, St) != 0 || !S_ISREG(St.st_mode)) return EINVAL;
  const int LinkErr = WithTwoPaths(From, To, [](const LongPath& A, const LongPath& B) {
    return ::linkat(A.Dir(), A.Name(), B.Dir(), B.Name(), 0);
  });
  if (LinkErr != 0) return LinkErr;
  const int Err = RemoveFile(From);
  // The old name could not go: take the new one away again, so the file is
  // not left under two names (a later change would reach both).
  if (Err != 0) (void)RemoveFile(To);
  return Err;
}

int RemovePath(const std::string& Path) {
  int Err = RemoveFile(Path);
  if (Err == EISDIR || Err == EPERM) {
    PosixStat St;
    if (StatPath(Path, false, St) == 0 && S_ISDIR(St.st_mode)) Err = RemoveFolder(Path);
  }
  return Err;
}

int RemoveFile(const std::string& Path) {
  LongPath P;
  if (const int Err = P.Resolve(Path); Err != 0) return Err;
  return RetryEintr([&] { return ::unlinkat(P.Dir(), P.Name(), 0); });
}

int RemoveFileUnless(const std::string& Path, const std::function<bool(const PosixStat& Found)>& Keep, bool& Kept,
                     bool& Gone) {
  Kept = false;
  Gone = false;
  if (Path.empty()) return ENOENT;
  LongPath P;
  if (const int Err = P.Resolve(Path); Err != 0) return Err;
  PosixStat St;
  if (const int Err = DoStatx(P.Dir(), P.Name(), false, St); Err != 0) {
    Gone = Err == ENOENT;
    return Err;
  }
  if (Keep(St)) {
    Kept = true;
    return 0;
  }
  if (const int Err = RetryEintr([&] { return ::unlinkat(P.Dir(), P.Name(), 0); }); Err != 0) {
    Gone = Err == ENOENT;
    return Err;
  }
  PosixStat After;
  Gone = DoStatx(P.Dir(), P.Name(), false, After) == ENOENT;
  return 0;
}

int RemoveFolder(const std::string& Path) {
  LongPath P;
  if (const int Err = P.Resolve(Path); Err != 0) return Err;
  return RetryEintr([&] { return ::unlinkat(P.Dir(), P.Name(), AT_REMOVEDIR); });
}

int MakeFifo(const std::string& Path, uint32_t Mode) {
  LongPath P;
  if (const int Err = P.Resolve(Path); Err != 0) return Err;
  return RetryEintr([&] { return ::mknodat(P.Dir(), P.Name(), S_IFIFO | (Mode & 07777), 0); });
}

int MakeDevice(const std::string& Path, uint32_t Mode, uint64_t Rdev) {
  if (!S_ISCHR(Mode) && !S_ISBLK(Mode)) return EINVAL;
  LongPath P;
  if (const int Err = P.Resolve(Path); Err != 0) return Err;
  return RetryEintr([&] {
    return ::mknodat(P.Dir(), P.Name(), (Mode & S_IFMT) | (Mode & 07777), static_cast<dev_t>(Rdev));
  });
}

int SetLinkTimes(const std::string& Path, const timespec Times[2]) { return SetPathTimes(Path, Times, false); }

int SetPathTimes(const std::string& Path, const timespec Times[2], bool Follow) {
  LongPath P;
  // Below a held base the end is never followed, so a link planted there
  // cannot take the change out; one that the caller meant to follow is
  // named instead of having its own times set.
  if (const int Err = P.ResolveFollowing(Path, Follow); Err != 0) return Err;
  const int Flags = Follow ? 0 : AT_SYMLINK_NOFOLLOW;
  return RetryEintr([&] { return ::utimensat(P.Dir(), P.Name(), Times, Flags); });
}

int ReadLinkInto(const std::string& Path, std::string& Buffer, ssize_t& Got) {
  Got = 0;
  LongPath P;
  if (const int Err = P.Resolve(Path); Err != 0) return Err;
  for (;;) {
    Got = ::readlinkat(P.Dir(), P.Name(), Buffer.data(), Buffer.size());
    if (Got >= 0) return 0;
    if (errno != EINTR) return errno;
  }
}

int MakeFolder(const std::string& Path, mode_t Mode) {
  LongPath P;
  if (const int Err = P.Resolve(Path); Err != 0) return Err;
  return RetryEintr([&] { return ::mkdirat(P.Dir(), P.Name(), Mode); });
}

int MakeSymlink(const std::string& Target, const std::string& Path) {
  LongPath P;
  if (const int Err = P.Resolve(Path); Err != 0) return Err;
  return RetryEintr([&] { return ::symlinkat(Target.c_str(), P.Dir(), P.Name()); });
}

int AccessPath(const std::string& Path, int Mode) {
  LongPath P;
  if (const int Err = P.Resolve(Path); Err != 0) return Err;
  return RetryEintr([&] { return ::faccessat(P.Dir(), P.Name(), Mode, 0); });
}

int CanonicalPath(const std::string& Path, std::string& Out) {
  char* Resolved = ::realpath(Path.c_str(), nullptr);
  if (Resolved == nullptr) return errno;
  Out = Resolved;
  ::free(Resolved);
  return 0;
}

// ---------------------------------------------------------------------------
// Changes through an item's O_PATH handle.

int StatOpenItem(int ItemFd, PosixStat& Out) { return DoStatx(ItemFd, "", false, Out); }

int ChangeItemMode(int ItemFd, uint32_t Mode, bool KnownNoLink) {
  struct stat St;
  // Linux keeps no mode of its own for a link.
  if (!KnownNoLink && ::fstat(ItemFd, &St) != 0) return errno;
  if (!KnownNoLink && S_ISLNK(St.st_mode)) return EOPNOTSUPP;
  const std::string Name = ProcFdName(ItemFd);
  return RetryEintr([&] { return ::fchmodat(AT_FDCWD, Name.c_str(), Mode & 07777, 0); });
}

int ChangeItemOwner(int ItemFd, uint32_t Uid, uint32_t Gid) {
  return RetryEintr([&] { return ::fchownat(ItemFd, "", Uid, Gid, AT_EMPTY_PATH); });
}

int SetItemTimes(int ItemFd, const timespec Times[2]) {
  const int Err = RetryEintr([&] { return ::utimensat(ItemFd, "", Times, AT_EMPTY_PATH); });
  if (Err != EINVAL) return Err;
  // Kernels before 5.8 lack AT_EMPTY_PATH here; the handle's name still
  // reaches the same item (a link's own times cannot be set that way).
  const std::string Name = ProcFdName(ItemFd);
  return RetryEintr([&] { return ::utimensat(AT_FDCWD, Name.c_str(), Times, 0); });
}

int SetOpenFileTimes(int Fd, const timespec Times[2]) {
  const int Err = RetryEintr([&] { return ::futimens(Fd, Times); });
  // A handle of the item only (O_PATH) answers EBADF: its own way then.
  return Err == EBADF ? SetItemTimes(Fd, Times) : Err;
}

int GetVolumeSpace(const std::string& Path, VolumeSpace& Out) {
  Out = VolumeSpace{};
  struct statvfs S;
  if (int Err = RetryEintr([&] { return ::statvfs(Path.c_str(), &S); }); Err != 0) return Err;
  const uint64_t Block = S.f_frsize ? S.f_frsize : S.f_bsize;
  Out.FreeForCaller = Block * S.f_bavail;
  Out.Total = Block * S.f_blocks;
  Out.TotalFree = Block * S.f_bfree;
  return 0;
}

int GetCurrentFolder(std::string& Path) {
  Path.clear();
  std::string Buf(4096, '\0');
  for (;;) {
    if (::getcwd(Buf.data(), Buf.size()) != nullptr) {
      Path = Buf.c_str();
      return 0;
    }
    if (errno != ERANGE) return errno;
    Buf.resize(Buf.size() * 2);
  }
}

int SetCurrentFolder(const std::string& Path) { return RetryEintr([&] { return ::chdir(Path.c_str()); }); }

int64_t SeekFd(int Fd, int64_t Offset, int Whence) { return ::lseek(Fd, Offset, Whence); }

bool IsFolderMode(uint32_t Mode) { return S_ISDIR(Mode); }

bool IsLinkMode(uint32_t Mode) { return S_ISLNK(Mode); }
