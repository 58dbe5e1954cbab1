// Descriptors, whole-file reads and writes, fsync and exclusive temporaries.
#include "platform/PosixFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <limits>
#include <thread>

#include "platform/BaseFolders.h"
#include "platform/PosixFs.h"
#include "platform/PosixLongPath.h"
#include "platform/PosixRetry.h"

namespace {

using posix::RetryEintr;

}  // namespace

// Closes the held descriptor before taking Other's and leaves Other at -1, so each number has one
// owner and is closed once. Without the self test, an object assigned to itself would close its
// own descriptor.
PosixFd& PosixFd::operator=(PosixFd&& Other) noexcept {
  if (this != &Other) {
    Close();
    fd_ = Other.fd_;
    Other.fd_ = -1;
  }
  return *this;
}

PosixFd::~PosixFd() { Close(); }

int PosixFd::Close() {
  if (fd_ < 0) return 0;
  const int Fd = fd_;
  // Cleared before the close, so a second Close or the destructor returns 0 and cannot close a
  // number that another open has been given meanwhile.
  fd_ = -1;
  // Never retried: after EINTR the descriptor is already gone on Linux.
  return ::close(Fd) == 0 ? 0 : errno;
}

// Returns 0 or an errno value. When the open itself fails, Out keeps what it held; when the O_PATH
// check further down fails, Out has already been replaced and is left closed.
int OpenFile(const std::string& Path, int Flags, mode_t Mode, PosixFd& Out) {
  posix::LongPath P;
  if (const int Err = P.Resolve(Path); Err != 0) return Err;
  // Below a held base nothing is reached through a link at the name, for
  // reading, writing or a handle: a caller that asked for O_NOFOLLOW meets
  // ELOOP as it expects; any other open of a link there answers the link
  // named (kErrLinkOnTheWay) instead of reaching what it points to.
  const bool Below = P.BelowBase();
  // Noted before the next line adds the flag, since only the caller's own O_NOFOLLOW decides
  // whether ELOOP is handed back as it is.
  const bool AskedNoFollow = (Flags & O_NOFOLLOW) != 0;
  if (Below) Flags |= O_NOFOLLOW;
  for (;;) {
    const int Fd = ::openat(P.Dir(), P.Name(), Flags | O_CLOEXEC, Mode);
    if (Fd >= 0) {
      Out = PosixFd(Fd);
      break;
    }
    if (errno == EINTR) continue;
    const int Err = errno;
    if (Below && !AskedNoFollow && Err == ELOOP) return posix::LinkAtItsName(Path);
    return Err;
  }
  if (Below && !AskedNoFollow && (Flags & O_PATH) != 0) {
    // An O_PATH open of a link with O_NOFOLLOW gives the link itself.
    struct stat St;
    if (::fstat(Out.Get(), &St) != 0) {
      // Saved first, because the close may change errno.
      const int Err = errno;
      Out.Close();
      return Err;
    }
    if (S_ISLNK(St.st_mode)) {
      Out.Close();
      return posix::LinkAtItsName(Path);
    }
  }
  return 0;
}

int OpenRegularFile(const std::string& Path, int Flags, mode_t Mode, PosixFd& Out) {
  struct stat Status;
  return OpenRegularFile(Path, Flags, Mode, Out, Status);
}

int OpenWithoutWaiting(const std::string& Path, int Flags, mode_t Mode, PosixFd& Out) {
  PosixFd Fd;
  // O_CREAT|O_EXCL fails on any existing name (a link, a FIFO): what it
  // opens is the regular file it made.
  const bool Created = (Flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
  // O_NONBLOCK keeps the open of a FIFO without a writer from hanging. It stays set on the
  // descriptor, where it makes no difference to a regular file.
  int Err = OpenFile(Path, Created ? Flags : Flags | O_NONBLOCK, Mode, Fd);
  if (Err == ENXIO) {
    // A FIFO without a reader (opened for writing) or a socket.
    PosixStat St;
    if (StatPath(Path, true, St) == 0 && !S_ISREG(St.st_mode) && !S_ISDIR(St.st_mode)) Err = ENOTSUP;
  }
  if (Err != 0) return Err;
  // An open takes the lowest free number, so in a process started with stderr closed it may get 2,
  // and error output would then land in the file. The duplicate gets 3 or higher, and the
  // assignment closes the low one.
  if (Fd.Get() <= 2) {
    const int Moved = ::fcntl(Fd.Get(), F_DUPFD_CLOEXEC, 3);
    if (Moved < 0) return errno;
    Fd = PosixFd(Moved);
  }
  Out = std::move(Fd);
  return 0;
}

// Out changes only on success. Status is filled for a file that was already there; for one created
// here it stays zeroed.
int OpenRegularFile(const std::string& Path, int Flags, mode_t Mode, PosixFd& Out, struct stat& Status) {
  Status = {};
  PosixFd Fd;
  const bool Created = (Flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
  if (const int Err = OpenWithoutWaiting(Path, Flags, Mode, Fd); Err != 0) return Err;
  if (!Created) {
    struct stat& St = Status;
    // Asks the descriptor, not the path, so the answer is about the file that was opened even if
    // the name has been given to another since.
    if (::fstat(Fd.Get(), &St) != 0) return errno;
    if (S_ISDIR(St.st_mode)) return EISDIR;
    if (!S_ISREG(St.st_mode)) return ENOTSUP;
  }
  Out = std::move(Fd);
  return 0;
}

int OpenOwnFile(const std::string& Path, int Flags, PosixFd& Out, struct stat& Status) {
  Status = {};
  PosixFd Fd;
  // Only the access mode of Flags is kept: O_CREAT or O_TRUNC from the caller is dropped, so
  // nothing is created or emptied before the checks below.
  int Err = OpenFile(Path, (Flags & O_ACCMODE) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0, Fd);
  // A link at the name (ELOOP), or a FIFO or socket there (ENXIO).
  if (Err == ELOOP || Err == ENXIO) return EPERM;
  if (Err != 0) return Err;
  if (::fstat(Fd.Get(), &Status) != 0) return errno;
  // A link count above 1 means the file also has another name, and 0 means its name was removed
  // meanwhile.
  if (!S_ISREG(Status.st_mode) || Status.st_uid != ::geteuid() || Status.st_nlink != 1) return EPERM;
  Out = std::move(Fd);
  return 0;
}

// A conflicting lock gives EWOULDBLOCK instead of a wait. The lock belongs to the open file
// description: duplicates of Fd share it, and it ends when the last of them is closed.
int LockFdNoWait(int Fd, bool Exclusive) {
  return RetryEintr([&] { return ::flock(Fd, (Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB); });
}

// An O_PATH handle needs no read permission on the item and cannot be read or written. Without
// Follow, a link gives a handle to the link itself.
int OpenItem(const std::string& Path, bool Follow, PosixFd& Out) {
  return OpenFile(Path, O_PATH | (Follow ? 0 : O_NOFOLLOW), 0, Out);
}

std::string ProcFdName(int Fd) {
  // Formed in one piece (it is asked for on every status change).
  char Buf[40] = "/proc/self/fd/";
  // The 14 characters without the closing null, which the number overwrites: Fd 7 gives
  // "/proc/self/fd/7". to_chars adds no null, so the string ends at R.ptr.
  constexpr size_t kPrefix = sizeof("/proc/self/fd/") - 1;
  const auto R = std::to_chars(Buf + kPrefix, Buf + sizeof Buf, Fd);
  return std::string(Buf, R.ptr);
}

int OpenRead(const std::string& Path, PosixFd& Out) {
  return OpenFile(Path, O_RDONLY | O_NONBLOCK, 0, Out);
}

int OpenReadWrite(const std::string& Path, PosixFd& Out) {
  return OpenFile(Path, O_RDWR | O_NONBLOCK, 0, Out);
}

// Reads from the current position until read returns 0 and never asks for the size, so it also
// works for /proc files, which report size 0. After an error Out holds what was read before it.
int ReadAll(int Fd, std::string& Out) {
  Out.clear();
  char Buf[65536];
  for (;;) {
    const ssize_t N = ::read(Fd, Buf, sizeof Buf);
    if (N > 0) {
      Out.append(Buf, static_cast<size_t>(N));
    } else if (N == 0) {
      return 0;
    } else if (errno != EINTR) {
      return errno;
    }
  }
}

int ReadWholeFile(const std::string& Path, std::string& Out) {
  Out.clear();
  PosixFd Fd;
  if (const int Err = OpenRead(Path, Fd); Err != 0) return Err;
  return ReadAll(Fd.Get(), Out);
}

// A write may take fewer bytes than asked: if 4 of 10 are taken, the next turn offers the other 6.
// After an error, part of the data may already be written.
int WriteAll(int Fd, const void* Data, size_t Size) {
  const char* P = static_cast<const char*>(Data);
  while (Size > 0) {
    const ssize_t N = ::write(Fd, P, Size);
    if (N < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    P += N;
    Size -= static_cast<size_t>(N);
  }
  return 0;
}

int SyncFd(int Fd) { return RetryEintr([&] { return ::fsync(Fd); }); }

int SyncFileSystemOf(int Fd) { return RetryEintr([&] { return ::syncfs(Fd); }); }

uint64_t DescriptorLimit() {
  struct rlimit Limit;
  if (::getrlimit(RLIMIT_NOFILE, &Limit) != 0 || Limit.rlim_cur == RLIM_INFINITY) return 1024;
  return static_cast<uint64_t>(Limit.rlim_cur);
}

void ReserveDescriptors(uint64_t Count) {
  // F_DUPFD refuses a minimum at or above the limit. With Count 5000 and a limit of 1024, Top is
  // 1024 and the duplicate asks for 1023 or higher.
  const uint64_t Top = std::min<uint64_t>(Count, DescriptorLimit());
  if (Top < 2 || Top > static_cast<uint64_t>(std::numeric_limits<int>::max())) return;
  // A descriptor at Top - 1 or above makes the table that large; the table
  // never shrinks again.
  const int Probe = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Probe < 0) return;
  const int Moved = ::fcntl(Probe, F_DUPFD_CLOEXEC, static_cast<int>(Top - 1));
  (void)::close(Probe);
  if (Moved >= 0) (void)::close(Moved);
}

int DeviceOfFd(int Fd, uint64_t& Device) {
  struct stat St;
  if (::fstat(Fd, &St) != 0) return errno;
  Device = static_cast<uint64_t>(St.st_dev);
  return 0;
}

int StatFd(int Fd, FdStatus& Out) {
  struct stat St;
  if (::fstat(Fd, &St) != 0) return errno;
  Out.Size = static_cast<int64_t>(St.st_size);
  Out.Permissions = St.st_mode & 07777;
  Out.IsFolder = S_ISDIR(St.st_mode);
  return 0;
}

int ChangeModeOfFd(int Fd, mode_t Mode) { return RetryEintr([&] { return ::fchmod(Fd, Mode); }); }

int ChangeOwnerOfFd(int Fd, uid_t Owner, gid_t Group) {
  return RetryEintr([&] { return ::fchown(Fd, Owner, Group); });
}

int TruncateOwnFile(int Fd) {
  struct stat St;
  if (::fstat(Fd, &St) != 0) return errno;
  // Unlike OpenOwnFile, this accepts a file whose last name is already gone (link count 0).
  if (!S_ISREG(St.st_mode) || St.st_uid != ::geteuid() || St.st_nlink > 1) return EPERM;
  return RetryEintr([&] { return ::ftruncate(Fd, 0); });
}

int LinkPath(const std::string& Existing, const std::string& New) {
  posix::LongPath A, B;
  if (const int Err = A.Resolve(Existing); Err != 0) return Err;
  if (const int Err = B.Resolve(New); Err != 0) return Err;
  // With flags 0, a link at Existing is itself linked, not its target. An existing New gives
  // EEXIST and is not replaced.
  return RetryEintr([&] { return ::linkat(A.Dir(), A.Name(), B.Dir(), B.Name(), 0); });
}

// "a.txt" gives ".", "/a" gives "/" and "/x/y" gives "/x".
std::string FolderOfPath(const std::string& Path) {
  const size_t Slash = Path.rfind('/');
  if (Slash == std::string::npos) return ".";
  if (Slash == 0) return "/";
  return Path.substr(0, Slash);
}

int SyncFolder(const std::string& Folder) {
  PosixFd Fd;
  if (const int Err = OpenFile(Folder, O_RDONLY | O_DIRECTORY, 0, Fd); Err != 0) return Err;
  const int Err = SyncFd(Fd.Get());
  // Some file systems cannot sync a folder; the rename itself has happened.
  return (Err == EINVAL || Err == EROFS) ? 0 : Err;
}

void SleepMs(int Ms) { std::this_thread::sleep_for(std::chrono::milliseconds(Ms)); }

bool IsTransientError(int Err) {
  return Err == EINTR || Err == EAGAIN || Err == EBUSY || Err == ETXTBSY || Err == EMFILE ||
         Err == ENFILE || Err == ENOMEM;
}

// ---------------------------------------------------------------------------

TempBeside::~TempBeside() { Discard(); }

int TempBeside::Create(const std::string& Path, mode_t Mode) {
  Discard();
  PosixFd Fd;
  // O_EXCL makes sure the file is new, and path_ is set only after success, so Discard never
  // removes a file that was there before.
  const int Err = OpenFile(Path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, Mode, Fd);
  if (Err != 0) return Err;
  fd_ = std::move(Fd);
  path_ = Path;
  return 0;
}

int TempBeside::CreateBeside(const std::string& Target, mode_t Mode) {
  static std::atomic<uint32_t> Counter{0};
  int Err = EEXIST;
  // The temporary lies in the target's folder, as a rename cannot cross file systems. For "a.txt"
  // in process 42 the first name is "a.txt.~42-0". The counter is shared by the whole process; a
  // name left by an earlier process with the same id only moves it on.
  for (int Attempt = 0; Err == EEXIST && Attempt < 100; ++Attempt)
    Err = Create(Target + ".~" + std::to_string(::getpid()) + "-" + std::to_string(Counter.fetch_add(1)), Mode);
  return Err;
}

int TempBeside::Write(const std::string& Bytes) {
  if (!fd_.IsOpen()) return EBADF;
  return WriteAll(fd_.Get(), Bytes.data(), Bytes.size());
}

// Call it after the last Write and before KeepAs: a rename that reaches the disk before the data
// could leave the target empty after a crash.
int TempBeside::SyncAndClose() {
  if (!fd_.IsOpen()) return EBADF;
  if (const int Err = SyncFd(fd_.Get()); Err != 0) return Err;
  return fd_.Close();
}

int TempBeside::KeepAs(const std::string& Target) {
  if (path_.empty()) return EBADF;
  if (const int Err = RenamePath(path_, Target, false); Err != 0) return Err;
  // From here Discard has nothing to remove. After a failed rename path_ stays set, so the
  // destructor still deletes the temporary.
  path_.clear();
  (void)SyncFolder(FolderOfPath(Target));
  return 0;
}

int TempBeside::KeepAsNew(const std::string& Target) {
  if (path_.empty()) return EBADF;
  if (const int Err = RenamePath(path_, Target, true); Err != 0) return Err;
  path_.clear();
  (void)SyncFolder(FolderOfPath(Target));
  return 0;
}

void TempBeside::Discard() {
  fd_.Close();
  if (!path_.empty()) (void)RemoveFile(path_);
  path_.clear();
}

namespace {

// Read from /proc because umask() can only tell the mask by setting a new one, which would briefly
// affect files created by other threads.
mode_t ReadProcessUmask() {
  std::string Status;
  if (ReadWholeFile("/proc/self/status", Status) == 0) {
    // The newline ties the match to the start of a line; it counts among the 7 characters skipped
    // below.
    const size_t At = Status.find("\nUmask:");
    if (At != std::string::npos) {
      size_t I = At + 7;
      while (I < Status.size() && (Status[I] == ' ' || Status[I] == '\t')) ++I;
      mode_t Mask = 0;
      bool Any = false;
      while (I < Status.size() && Status[I] >= '0' && Status[I] <= '7') {
        // Octal digits: "0022" runs through 0, 0, 2 and ends at 18, which is 022.
        Mask = static_cast<mode_t>(Mask * 8 + static_cast<mode_t>(Status[I] - '0'));
        Any = true;
        ++I;
      }
      if (Any) return Mask & 0777;
    }
  }
  return 022;
}

}  // namespace

mode_t ProcessUmask() {
  // Read once, at the first call, even when threads race for it; a later change of the umask is
  // not seen.
  static const mode_t Mask = ReadProcessUmask();
  return Mask;
}
