// Program start through posix_spawnp with a background reaper, thread
// identifiers and the allocator's in-use figure.
#include "platform/Process.h"

#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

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

}  // namespace

int SpawnDetached(const std::vector<std::string>& Argv, int* Pid) {
  if (Argv.empty() || Argv[0].empty()) return EINVAL;
  std::vector<char*> Args;
  Args.reserve(Argv.size() + 1);
  for (const std::string& A : Argv) Args.push_back(const_cast<char*>(A.c_str()));
  Args.push_back(nullptr);

  SpawnAttributes Attr;
  if (int Err = Attr.Prepare()) return Err;
  pid_t Child = 0;
  if (int Err = ::posix_spawnp(&Child, Args[0], nullptr, Attr.Get(), Args.data(), environ)) return Err;
  if (Pid) *Pid = Child;
  try {
    std::thread([Child] {
      int Status = 0;
      while (::waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the program runs all the same and is reaped when
    // this process ends; the start itself succeeded.
  }
  return 0;
}

bool IsExecutableFile(const std::string& Path) {
  struct stat St;
  if (Path.empty() || ::stat(Path.c_str(), &St) != 0) return false;
  return S_ISREG(St.st_mode) && ::access(Path.c_str(), X_OK) == 0;
}

int32_t CurrentThreadId() { return static_cast<int32_t>(::gettid()); }

int64_t HeapBytesInUse() {
  const struct mallinfo2 Info = ::mallinfo2();
  return static_cast<int64_t>(Info.uordblks + Info.hblkhd);
}
