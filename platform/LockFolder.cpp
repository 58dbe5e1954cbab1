// Private lock folder and flock-held lock files.
#include "platform/LockFolder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/PosixFile.h"
#include "platform/WinErrors.h"

namespace {

struct TLockFolderResult {
  std::string Path;  // "" on failure
  int64_t Code = 0;
  std::string Problem;
};

// Checks that Path is a real folder of ours that nobody else may enter or
// write, making it (mode 0700) when it is missing.
TLockFolderResult EnsurePrivateFolder(const std::string& Path) {
  TLockFolderResult R;
  if (::mkdir(Path.c_str(), 0700) != 0 && errno != EEXIST) {
    const int Err = errno;
    R.Code = ErrnoToWinError(Err);
    R.Problem = "cannot make the lock folder " + Path + ": " + std::strerror(Err);
    return R;
  }
  struct stat St;
  if (::lstat(Path.c_str(), &St) != 0) {
    const int Err = errno;
    R.Code = ErrnoToWinError(Err);
    R.Problem = "cannot use the lock folder " + Path + ": " + std::strerror(Err);
    return R;
  }
  R.Code = WinError::AccessDenied;
  if (!S_ISDIR(St.st_mode))
    R.Problem = "cannot use the lock folder " + Path + ": it is not a folder";
  else if (St.st_uid != ::geteuid())
    R.Problem = "cannot use the lock folder " + Path + ": it belongs to uid " + std::to_string(St.st_uid);
  else if ((St.st_mode & 077) != 0)
    R.Problem = "cannot use the lock folder " + Path + ": it is open to other users";
  else
    R = TLockFolderResult{Path, 0, {}};
  return R;
}

// Each missing folder above Path made 0700; 0 or the errno of the failing
// step.
int MakeParentFolders(const std::string& Path) {
  for (size_t At = 1; (At = Path.find('/', At)) != std::string::npos; ++At)
    if (::mkdir(Path.substr(0, At).c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return 0;
}

// The home folder of the password entry of the effective uid: never $HOME,
// which "sudo -E" hands on to root and a cron job may lack.
std::string PasswordHomeFolder() {
  std::string Buf(16384, '\0');
  passwd Entry{}, *Found = nullptr;
  if (::getpwuid_r(::geteuid(), &Entry, Buf.data(), Buf.size(), &Found) != 0 || !Found || !Found->pw_dir) return {};
  std::string Home = Found->pw_dir;
  while (Home.size() > 1 && Home.back() == '/') Home.pop_back();
  return Home.empty() || Home[0] != '/' ? std::string() : Home;
}

// The test runs' own place, when CORVELLE_RUNTIME_DIR names a folder of ours.
std::string TestRunFolder() {
  const char* Own = std::getenv("CORVELLE_RUNTIME_DIR");
  if (!Own || !*Own) return {};
  struct stat St;
  if (::stat(Own, &St) == 0 && S_ISDIR(St.st_mode) && St.st_uid == ::geteuid()) return std::string(Own) + "/corvelle";
  return {};
}

// How many names an account without a home of its own may try, in order.
constexpr int kNoHomeNames = 16;

// The Index-th of the names in the system's temporary folder for an
// account without a home of its own: the plain one first, then ".1", ".2".
std::string NoHomeLockFolder(int Index) {
  std::string Name = "/var/tmp/CorvelleSynchronizer-run-" + std::to_string(::geteuid());
  if (Index > 0) Name += "." + std::to_string(Index);
  return Name;
}

// Whether the account's password entry has a home folder of its own (Home
// is then its path; "" when there is no entry).
bool HasHomeOfItsOwn(std::string& Home) {
  Home = PasswordHomeFolder();
  if (Home.empty()) return false;
  struct stat St {};
  return ::stat(Home.c_str(), &St) == 0 && S_ISDIR(St.st_mode) && St.st_uid == ::geteuid();
}

// Whether nothing stands at Path, or a folder of ours that only we may use.
bool FreeOrOurs(const std::string& Path) {
  struct stat St;
  if (::lstat(Path.c_str(), &St) != 0) return errno == ENOENT;
  return S_ISDIR(St.st_mode) && St.st_uid == ::geteuid() && (St.st_mode & 077) == 0;
}

TLockFolderResult ChooseLockFolder() {
  if (std::string Test = TestRunFolder(); !Test.empty()) return EnsurePrivateFolder(Test);
  if (std::string Home; !HasHomeOfItsOwn(Home) && !Home.empty()) {
    // The first name that is, or can be made, our own: a name another user
    // planted only moves every session of the account to the next one.
    TLockFolderResult First;
    for (int Index = 0; Index < kNoHomeNames; ++Index) {
      TLockFolderResult R = EnsurePrivateFolder(NoHomeLockFolder(Index));
      if (!R.Path.empty()) return R;
      if (Index == 0) First = std::move(R);
    }
    First.Problem += "; the " + std::to_string(kNoHomeNames - 1) +
                     " names after it are taken as well: the administrator may remove those that are not this "
                     "account's own";
    return First;
  }
  const std::string Path = PrivateLockFolderPath();
  if (Path.empty())
    return TLockFolderResult{{}, WinError::PathNotFound,
                             "cannot make the lock folder: the user " + std::to_string(::geteuid()) +
                                 " has no home folder in the password database"};
  if (const int Err = MakeParentFolders(Path); Err != 0)
    return TLockFolderResult{{}, ErrnoToWinError(Err), "cannot make the lock folder " + Path + ": " + std::strerror(Err)};
  return EnsurePrivateFolder(Path);
}

}  // namespace

std::string PrivateLockFolderPath() {
  if (std::string Test = TestRunFolder(); !Test.empty()) return Test;
  std::string Home;
  if (!HasHomeOfItsOwn(Home)) {
    if (Home.empty()) return {};
    // A system account's home may not exist or not be its own
    // ("/nonexistent"): its lock folder is then the first of a fixed
    // sequence of names in /var/tmp that is free or its own, chosen by the
    // password entry alone like the other, so every session of the user
    // still meets the same folder and one planted by somebody else only
    // moves it to the next name.
    for (int Index = 0; Index < kNoHomeNames; ++Index)
      if (FreeOrOurs(NoHomeLockFolder(Index))) return NoHomeLockFolder(Index);
    return NoHomeLockFolder(0);
  }
  return (Home == "/" ? std::string() : Home) + "/.cache/CorvelleSynchronizer/run-" + std::to_string(::geteuid());
}

std::string PrivateLockFolder(int64_t* ErrorCode, std::string* Problem) {
  // Re-checked on every call: tests point the test folder at fresh places,
  // and a folder removed behind our back is made again.
  TLockFolderResult R = ChooseLockFolder();
  if (ErrorCode) *ErrorCode = R.Code;
  if (Problem) *Problem = R.Problem;
  return R.Path;
}

FileLock::FileLock(FileLock&& Other) noexcept : fd_(Other.fd_), path_(std::move(Other.path_)) {
  Other.fd_ = -1;
}

FileLock& FileLock::operator=(FileLock&& Other) noexcept {
  if (this != &Other) {
    Release();
    fd_ = Other.fd_;
    path_ = std::move(Other.path_);
    Other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() { Release(); }

bool FileLock::TryAcquire(const std::string& Path, int64_t& ErrorCode) {
  Release();
  // A holder that releases unlinks the file while still holding the lock, so
  // a lock taken on an inode that is no longer at Path is stale: try again.
  for (int Attempt = 0; Attempt < 100; ++Attempt) {
    int Fd = ::open(Path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (Fd < 0) {
      ErrorCode = ErrnoToWinError(errno);
      return false;
    }
    int Rc;
    do {
      Rc = ::flock(Fd, LOCK_EX | LOCK_NB);
    } while (Rc != 0 && errno == EINTR);
    if (Rc != 0) {
      const int Err = errno;
      ::close(Fd);
      ErrorCode = (Err == EWOULDBLOCK) ? WinError::AlreadyExists : ErrnoToWinError(Err);
      return false;
    }
    struct stat Held, Named;
    if (::fstat(Fd, &Held) == 0 && ::lstat(Path.c_str(), &Named) == 0 &&
        Held.st_dev == Named.st_dev && Held.st_ino == Named.st_ino) {
      fd_ = Fd;
      path_ = Path;
      ErrorCode = 0;
      return true;
    }
    ::close(Fd);
  }
  ErrorCode = WinError::SharingViolation;
  return false;
}

bool FileLock::Acquire(const std::string& Path, int TimeoutMs, int64_t& ErrorCode) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  int PauseMs = 1;
  for (;;) {
    if (TryAcquire(Path, ErrorCode)) return true;
    if (ErrorCode != WinError::AlreadyExists) return false;
    if (std::chrono::steady_clock::now() >= Deadline) {
      ErrorCode = WinError::SharingViolation;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(PauseMs));
    PauseMs = std::min(PauseMs * 2, 4);
  }
}

void FileLock::Release() {
  if (fd_ < 0) return;
  // Unlink before unlocking, so that no newcomer can lock a file that is
  // about to vanish and think it holds the lock.
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

int RemoveAbandonedFile(const std::string& Path) {
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (Fd < 0) return errno;
  int Err = 0;
  struct stat Held, Named;
  if (::fstat(Fd, &Held) != 0) {
    Err = errno;
  } else if (!S_ISREG(Held.st_mode) || Held.st_uid != ::geteuid() || Held.st_nlink != 1) {
    Err = EPERM;
  } else if ((Err = LockFdNoWait(Fd, true)) == 0) {
    // The name must still lead to the file we checked and locked.
    if (::lstat(Path.c_str(), &Named) != 0 || Named.st_dev != Held.st_dev || Named.st_ino != Held.st_ino)
      Err = EAGAIN;
    else if (::unlink(Path.c_str()) != 0)
      Err = errno;
  }
  ::close(Fd);
  return Err;
}
