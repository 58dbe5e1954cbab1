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
#include <mutex>
#include <thread>

#include "platform/PosixFile.h"
#include "platform/WinErrors.h"

namespace {

// A folder is private when it is a real folder of ours that nobody else may
// enter or write.
bool IsPrivateFolder(const std::string& Path) {
  struct stat St;
  if (::lstat(Path.c_str(), &St) != 0) return false;
  return S_ISDIR(St.st_mode) && St.st_uid == ::geteuid() && (St.st_mode & 077) == 0;
}

bool EnsurePrivateFolder(const std::string& Path, int64_t& ErrorCode) {
  if (::mkdir(Path.c_str(), 0700) != 0 && errno != EEXIST) {
    ErrorCode = ErrnoToWinError(errno);
    return false;
  }
  if (!IsPrivateFolder(Path)) {
    ErrorCode = WinError::AccessDenied;
    return false;
  }
  return true;
}

// Each missing folder of Path below an existing one of ours, made 0700.
bool MakeOwnFolders(const std::string& Path) {
  for (size_t At = 1; (At = Path.find('/', At)) != std::string::npos; ++At)
    if (::mkdir(Path.substr(0, At).c_str(), 0700) != 0 && errno != EEXIST) return false;
  return true;
}

// A folder every process of ours may use as the base: a real folder owned by
// us that nobody else may write.
bool IsOwnBase(const std::string& Path) {
  struct stat St;
  return !Path.empty() && ::stat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode) && St.st_uid == ::geteuid() &&
         (St.st_mode & 022) == 0;
}

std::string HomeFolder() {
  if (const char* Home = std::getenv("HOME"); Home && *Home) return Home;
  std::string Buf(16384, '\0');
  passwd Entry{}, *Found = nullptr;
  if (::getpwuid_r(::geteuid(), &Entry, Buf.data(), Buf.size(), &Found) == 0 && Found && Found->pw_dir)
    return Found->pw_dir;
  return {};
}

std::string ChooseLockFolder(int64_t& ErrorCode) {
  ErrorCode = WinError::PathNotFound;
  // A test run keeps its locks and channels apart from the user's own.
  if (const char* Own = std::getenv("CORVELLE_RUNTIME_DIR"); Own && *Own) {
    struct stat St;
    if (::stat(Own, &St) == 0 && S_ISDIR(St.st_mode) && St.st_uid == ::geteuid()) {
      std::string Path = std::string(Own) + "/corvelle";
      return EnsurePrivateFolder(Path, ErrorCode) ? Path : std::string();
    }
  }
  // Not XDG_RUNTIME_DIR: a cron job or an ssh command may lack it while the
  // desktop has it, and both must meet in one folder.
  const std::string Uid = std::to_string(::geteuid());
  if (const std::string Run = "/run/user/" + Uid; IsOwnBase(Run)) {
    std::string Path = Run + "/corvelle";
    return EnsurePrivateFolder(Path, ErrorCode) ? Path : std::string();
  }
  std::string Home = HomeFolder();
  while (Home.size() > 1 && Home.back() == '/') Home.pop_back();
  if (Home.empty()) return {};
  const std::string Path = Home + "/.cache/CorvelleSynchronizer/run-" + Uid;
  if (!MakeOwnFolders(Path)) {
    ErrorCode = ErrnoToWinError(errno);
    return {};
  }
  if (EnsurePrivateFolder(Path, ErrorCode)) return Path;
  return {};
}

}  // namespace

std::string PrivateLockFolder(int64_t* ErrorCode) {
  // Re-checked on every call: tests point TMPDIR at fresh folders, and a
  // folder removed behind our back is made again.
  int64_t Code = 0;
  std::string Path = ChooseLockFolder(Code);
  if (ErrorCode) *ErrorCode = Code;
  return Path;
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
