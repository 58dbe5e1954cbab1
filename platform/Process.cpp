// Program start through posix_spawnp, awaited through a pidfd or left to a
// background reaper, thread identifiers, the allocator's in-use figure and
// the return of its free pages.
#include "platform/Process.h"

#include <malloc.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CORVELLE_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CORVELLE_SANITIZED_HEAP 1
#endif
#endif
#ifdef CORVELLE_SANITIZED_HEAP
// The sanitizer runtime's own count (its allocator interface).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

extern char** environ;

namespace {

// Frees the spawn attributes on every return path.
class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttributes() {
    if (ok_) ::posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  // Empty signal mask and default actions for every catchable signal, so the
  // child does not inherit SIGPIPE ignored or signals blocked by this thread.
  int Prepare() {
    if (!ok_) return ENOMEM;
    sigset_t Empty, All;
    sigemptyset(&Empty);
    sigfillset(&All);
    if (int Err = ::posix_spawnattr_setsigmask(&attr_, &Empty)) return Err;
    if (int Err = ::posix_spawnattr_setsigdefault(&attr_, &All)) return Err;
    return ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  posix_spawnattr_t* Get() { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

// Reaps Child in a background thread, so it never stays a zombie.
void ReapInBackground(pid_t Child) {
  try {
    std::thread([Child] {
      int Status = 0;
      while (::waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the program runs all the same and is reaped when
    // this process ends.
  }
}

}  // namespace

int SpawnDetached(const std::vector<std::string>& Argv, int* Pid) {
  ChildProcess Child;
  if (const int Err = Child.Start(Argv)) return Err;
  if (Pid) *Pid = Child.Pid();
  Child.Detach();
  return 0;
}

// ---------------------------------------------------------------------------

ChildProcess::ChildProcess(ChildProcess&& Other) noexcept
    : pid_(std::exchange(Other.pid_, 0)),
      pidfd_(std::exchange(Other.pidfd_, -1)),
      ended_(std::exchange(Other.ended_, false)),
      status_(std::exchange(Other.status_, 0)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& Other) noexcept {
  if (this != &Other) {
    Detach();
    pid_ = std::exchange(Other.pid_, 0);
    pidfd_ = std::exchange(Other.pidfd_, -1);
    ended_ = std::exchange(Other.ended_, false);
    status_ = std::exchange(Other.status_, 0);
  }
  return *this;
}

ChildProcess::~ChildProcess() { Detach(); }

void ChildProcess::Reset() {
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
  pid_ = 0;
  ended_ = false;
  status_ = 0;
}

int ChildProcess::Start(const std::vector<std::string>& Argv) { return Start(Argv, {}); }

int ChildProcess::Start(const std::vector<std::string>& Argv, const std::vector<std::string>& Variables) {
  Detach();
  if (Argv.empty() || Argv[0].empty()) return EINVAL;
  std::vector<char*> Args;
  Args.reserve(Argv.size() + 1);
  for (const std::string& A : Argv) Args.push_back(const_cast<char*>(A.c_str()));
  Args.push_back(nullptr);

  // The environment: the inherited one less the names Variables set, then
  // Variables.
  std::vector<char*> Env;
  if (!Variables.empty()) {
    const auto NameOf = [](const char* Entry) {
      const char* Eq = std::strchr(Entry, '=');
      return std::string_view(Entry, Eq ? static_cast<size_t>(Eq - Entry) : std::strlen(Entry));
    };
    for (char** E = environ; E != nullptr && *E != nullptr; ++E) {
      bool Replaced = false;
      for (const std::string& V : Variables) Replaced = Replaced || NameOf(V.c_str()) == NameOf(*E);
      if (!Replaced) Env.push_back(*E);
    }
    for (const std::string& V : Variables) Env.push_back(const_cast<char*>(V.c_str()));
    Env.push_back(nullptr);
  }

  SpawnAttributes Attr;
  if (int Err = Attr.Prepare()) return Err;
  pid_t Child = 0;
  if (int Err = ::posix_spawnp(&Child, Args[0], nullptr, Attr.Get(), Args.data(), Env.empty() ? environ : Env.data()))
    return Err;
  pid_ = Child;
  // Without pidfd support (old kernel, filtered system call) Wait polls.
  // The pidfd is close-on-exec from the start.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, Child, 0));
  return 0;
}

bool ChildProcess::Wait(int TimeoutMs) {
  if (pid_ <= 0) return false;
  if (ended_) return true;
  using Clock = std::chrono::steady_clock;
  const auto Deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs < 0 ? 0 : TimeoutMs);
  const auto Remaining = [&]() -> int {
    if (TimeoutMs < 0) return -1;
    const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - Clock::now()).count();
    return Left > 0 ? static_cast<int>(Left) : 0;
  };
  for (;;) {
    int Status = 0;
    pid_t Got;
    if (pidfd_ >= 0) {
      pollfd P{pidfd_, POLLIN, 0};
      const int Rc = ::poll(&P, 1, Remaining());
      if (Rc < 0 && errno == EINTR) continue;
      if (Rc < 0) {  // the pidfd failed: look with waitpid from now on
        ::close(pidfd_);
        pidfd_ = -1;
        continue;
      }
      if (Rc == 0) {
        if (Remaining() == 0) return false;
        continue;
      }
      do {
        Got = ::waitpid(pid_, &Status, 0);
      } while (Got < 0 && errno == EINTR);
    } else {
      Got = ::waitpid(pid_, &Status, WNOHANG);
      if (Got < 0 && errno == EINTR) continue;
      if (Got == 0) {
        const int Left = Remaining();
        if (Left == 0) return false;
        ::usleep(static_cast<useconds_t>(1000 * (Left < 0 || Left > 10 ? 10 : Left)));
        continue;
      }
    }
    ended_ = true;
    if (Got < 0)
      status_ = -1;  // reaped elsewhere (SIGCHLD ignored): the status is lost
    else if (WIFEXITED(Status))
      status_ = WEXITSTATUS(Status);
    else if (WIFSIGNALED(Status))
      status_ = 128 + WTERMSIG(Status);
    else
      status_ = -1;
    if (pidfd_ >= 0) ::close(pidfd_);
    pidfd_ = -1;
    return true;
  }
}

int ChildProcess::Signal(int Sig) {
  if (!Running()) return ESRCH;
  const long Rc = pidfd_ >= 0 ? ::syscall(SYS_pidfd_send_signal, pidfd_, Sig, nullptr, 0) : ::kill(pid_, Sig);
  return Rc == 0 ? 0 : errno;
}

void ChildProcess::Detach() {
  if (Running()) ReapInBackground(pid_);
  Reset();
}

bool IsExecutableFile(const std::string& Path) {
  struct stat St;
  if (Path.empty() || ::stat(Path.c_str(), &St) != 0) return false;
  return S_ISREG(St.st_mode) && ::access(Path.c_str(), X_OK) == 0;
}

std::string FindProgramInPath(const std::string& Name) {
  if (Name.empty() || Name.find('/') != std::string::npos) return {};
  const char* Path = ::getenv("PATH");
  const std::string Folders = Path != nullptr ? Path : "/usr/local/bin:/usr/bin:/bin";
  size_t Start = 0;
  for (;;) {
    const size_t Colon = Folders.find(':', Start);
    std::string Folder = Folders.substr(Start, Colon == std::string::npos ? std::string::npos : Colon - Start);
    if (Folder.empty()) Folder = ".";
    const std::string Candidate = Folder + "/" + Name;
    if (IsExecutableFile(Candidate)) return Candidate;
    if (Colon == std::string::npos) return {};
    Start = Colon + 1;
  }
}

int32_t CurrentThreadId() { return static_cast<int32_t>(::gettid()); }

void ReturnFreeHeapToSystem() {
#ifndef CORVELLE_SANITIZED_HEAP
  // Under a sanitizer its own allocator holds the heap: nothing to trim.
  (void)malloc_trim(0);
#endif
}

int64_t HeapBytesInUse() {
#ifdef CORVELLE_SANITIZED_HEAP
  // The sanitizer's allocator owns the heap; glibc's arenas, which mallinfo2
  // walks, are never set up and break when read from several threads.
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 Info = ::mallinfo2();
  return static_cast<int64_t>(Info.uordblks + Info.hblkhd);
#endif
}

std::string CurrentExecutablePath() {
  std::string Buf(4096, '\0');
  const ssize_t N = ::readlink("/proc/self/exe", Buf.data(), Buf.size());
  if (N <= 0 || static_cast<size_t>(N) >= Buf.size()) return std::string();
  Buf.resize(static_cast<size_t>(N));
  return Buf;
}

std::string HelperProgramPath(const std::string& Name) {
  const std::string Self = CurrentExecutablePath();
  const size_t Slash = Self.rfind('/');
  if (Slash == std::string::npos) return std::string();
  const std::string Folder = Self.substr(0, Slash);
  for (const std::string& Path : {Folder + "/" + Name, Folder + "/../lib/corvelle/" + Name}) {
    struct stat St {};
    if (::stat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode) && ::access(Path.c_str(), X_OK) == 0) return Path;
  }
  return std::string();
}

std::string EffectiveUserName() { return UserNameOf(::geteuid(), false); }

std::string UserNameOf(uid_t Uid, bool WithNumber) {
  passwd Entry{};
  passwd* Found = nullptr;
  char Buffer[4096];
  const bool Named =
      ::getpwuid_r(Uid, &Entry, Buffer, sizeof Buffer, &Found) == 0 && Found != nullptr && Found->pw_name != nullptr;
  if (!WithNumber) return Named ? std::string(Found->pw_name) : std::string();
  const std::string Number = "uid " + std::to_string(Uid);
  return Named ? std::string("user ") + Found->pw_name + " (" + Number + ")" : "user " + Number;
}

bool RunningAsRoot() { return ::geteuid() == 0; }
