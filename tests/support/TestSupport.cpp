// Shared test helpers.
#include "tests/support/TestSupport.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace testsupport {

std::string PrepareTestHome() {
  ::signal(SIGPIPE, SIG_IGN);
  // The tests make sockets (channels, locks, servers, shared ssh
  // connections) up to about 80 characters below the test home, and a
  // socket address holds 107: the home goes into the temporary folder
  // only while that fits, else into /tmp, so that a user's long TMPDIR
  // changes no test's outcome.
  constexpr size_t kLongestOuterFolder = 24;
  const char* Outer = ::getenv("TMPDIR");
  const bool OuterFits = Outer && *Outer == '/' && std::strlen(Outer) <= kLongestOuterFolder;
  std::string Pattern = std::string(OuterFits ? Outer : "/tmp") + "/corvelle-test.XXXXXX";
  if (::mkdtemp(Pattern.data()) == nullptr) return std::string();
  ::chmod(Pattern.c_str(), 0755);
  const std::string Home = Pattern + "/home";
  const std::string Temp = Pattern + "/tmp";
  ::mkdir(Home.c_str(), 0755);
  ::mkdir(Temp.c_str(), 0777);
  ::chmod(Temp.c_str(), 01777);
  ::setenv("HOME", Home.c_str(), 1);
  ::setenv("TEMP", Temp.c_str(), 1);
  ::setenv("TMP", Temp.c_str(), 1);
  ::setenv("TMPDIR", Temp.c_str(), 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  // Locks and channels of the tests stay apart from the user's own.
  ::setenv("CORVELLE_RUNTIME_DIR", Temp.c_str(), 1);
  // The program's folders default to places under the test home.
  for (const char* Name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) ::unsetenv(Name);
  return Pattern;
}

ScopedTempDir::ScopedTempDir(bool InMemory) {
  const char* Base = std::getenv("TMPDIR");
  struct stat Shm;
  if (InMemory && ::stat("/dev/shm", &Shm) == 0 && S_ISDIR(Shm.st_mode)) Base = "/dev/shm";
  std::string Pattern = std::string(Base && *Base ? Base : "/tmp") + "/t.XXXXXX";
  if (::mkdtemp(Pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed for " << Pattern;
  // Reachable by an unprivileged child, so RunAsNobody can work inside it.
  ::chmod(Pattern.c_str(), 0777);
  path_ = Pattern;
}

ScopedTempDir::~ScopedTempDir() { RemoveTree(path_); }

std::string ScopedTempDir::Sub(const std::string& Name) const { return path_ + "/" + Name; }

namespace {

bool KeepsUserXattrs(const std::string& Folder) {
  const std::string Probe = Folder + "/.xattr-probe";
  WriteFile(Probe, "");
  const bool Ok = ::setxattr(Probe.c_str(), "user.probe", "1", 1, 0) == 0;
  ::unlink(Probe.c_str());
  return Ok;
}

// Folders made under /dev/shm, removed when the test program ends.
struct ShmFolders {
  std::mutex Lock;
  std::vector<std::string> Paths;
  ~ShmFolders() {
    for (const std::string& P : Paths) RemoveTree(P);
  }
};
ShmFolders gShmFolders;

}  // namespace

std::string XattrFolder(const ScopedTempDir& Temp) {
  std::string Folder;
  if (KeepsUserXattrs(Temp.Path())) {
    Folder = Temp.Path();
  } else {
    std::string Pattern = "/dev/shm/corvelle-xattr.XXXXXX";
    if (::mkdtemp(Pattern.data()) != nullptr) {
      ::chmod(Pattern.c_str(), 0777);
      std::lock_guard<std::mutex> Guard(gShmFolders.Lock);
      gShmFolders.Paths.push_back(Pattern);
      if (KeepsUserXattrs(Pattern)) Folder = Pattern;
    }
  }
  static std::once_flag Said;
  if (!Folder.empty())
    std::call_once(Said, [&] { std::cout << "[ xattrs  ] user extended attributes tested in " << Folder << "\n"; });
  else
    ADD_FAILURE() << "no file system with user extended attributes: neither " << Temp.Path()
                  << " nor /dev/shm keeps them";
  return Folder;
}

ScopedTimeZone::ScopedTimeZone(const char* Zone) {
  const char* Old = std::getenv("TZ");
  had_ = Old != nullptr;
  if (had_) old_ = Old;
  ::setenv("TZ", Zone, 1);
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (had_)
    ::setenv("TZ", old_.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

ScopedEnv::ScopedEnv(const char* Name, const char* Value) : name_(Name) {
  const char* Old = std::getenv(Name);
  had_ = Old != nullptr;
  if (had_) old_ = Old;
  if (Value != nullptr)
    ::setenv(Name, Value, 1);
  else
    ::unsetenv(Name);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    ::setenv(name_.c_str(), old_.c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

bool WaitUntil(const std::function<bool()>& Done, std::chrono::milliseconds Timeout) {
  const auto End = std::chrono::steady_clock::now() + Timeout;
  // Short steps first (most waits end within milliseconds), then calmer
  // ones, so that a long wait does not keep a loaded machine busy.
  auto Step = std::chrono::milliseconds(1);
  while (std::chrono::steady_clock::now() < End) {
    if (Done()) return true;
    std::this_thread::sleep_for(Step);
    Step = std::min(Step * 2, std::chrono::milliseconds(20));
  }
  return Done();
}

std::string ReadLineWithin(int Fd, std::chrono::milliseconds Timeout) {
  const auto End = std::chrono::steady_clock::now() + Timeout;
  std::string Line;
  for (;;) {
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(End - std::chrono::steady_clock::now());
    if (Left.count() <= 0) return {};
    pollfd P{Fd, POLLIN, 0};
    const int Ready = ::poll(&P, 1, static_cast<int>(Left.count()));
    if (Ready < 0 && errno == EINTR) continue;
    if (Ready <= 0) return {};
    char C;
    const ssize_t N = ::read(Fd, &C, 1);
    if (N < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (N <= 0) return {};
    if (C == '\n') return Line;
    Line += C;
  }
}

std::string GetXattrValue(const std::string& Path, const char* Name) {
  std::string Buf(70000, '\0');
  const ssize_t N = ::lgetxattr(Path.c_str(), Name, Buf.data(), Buf.size());
  return N < 0 ? std::string("<none>") : Buf.substr(0, static_cast<size_t>(N));
}

void SetXattrValue(const std::string& Path, const char* Name, const std::string& Value) {
  EXPECT_EQ(::lsetxattr(Path.c_str(), Name, Value.data(), Value.size(), 0), 0) << Name << " on " << Path;
}

void WriteFile(const std::string& Path, const std::string& Content) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out << Content;
  if (!Out) ADD_FAILURE() << "cannot write " << Path;
}

std::vector<std::string> SplitLines(const std::string& Text) {
  std::vector<std::string> Lines;
  for (size_t At = 0, End; At < Text.size(); At = End + 1) {
    End = Text.find('\n', At);
    if (End == std::string::npos) End = Text.size();
    Lines.push_back(Text.substr(At, End - At));
  }
  return Lines;
}

std::vector<std::string> FolderNames(const std::string& Path) {
  std::vector<std::string> Out;
  if (DIR* D = ::opendir(Path.c_str())) {
    while (dirent* E = ::readdir(D))
      if (E->d_name[0] != '.') Out.push_back(E->d_name);
    ::closedir(D);
  }
  std::sort(Out.begin(), Out.end());
  return Out;
}

std::string ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    ADD_FAILURE() << "cannot read " << Path;
    return {};
  }
  std::ostringstream S;
  S << In.rdbuf();
  return S.str();
}

namespace {

// Removes everything inside the open folder DirFd. Subfolders are opened
// relative to their parent, so trees of any depth go, and opened up (mode
// 0700) first when a test made them unreadable.
void EmptyFolderAt(int DirFd) {
  const int Listed = ::dup(DirFd);
  DIR* D = Listed < 0 ? nullptr : ::fdopendir(Listed);
  if (D == nullptr) {
    if (Listed >= 0) ::close(Listed);
    return;
  }
  std::vector<std::string> Names;
  while (const dirent* E = ::readdir(D)) {
    const std::string N = E->d_name;
    if (N != "." && N != "..") Names.push_back(N);
  }
  ::closedir(D);
  for (const std::string& N : Names) {
    if (::unlinkat(DirFd, N.c_str(), 0) == 0) continue;
    int Sub = ::openat(DirFd, N.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (Sub < 0 && errno == EACCES) {
      ::fchmodat(DirFd, N.c_str(), 0700, 0);
      Sub = ::openat(DirFd, N.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (Sub < 0) continue;
    ::fchmod(Sub, 0700);
    EmptyFolderAt(Sub);
    ::close(Sub);
    ::unlinkat(DirFd, N.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace

void RemoveTree(const std::string& Path) {
  if (::unlink(Path.c_str()) == 0) return;
  ::chmod(Path.c_str(), 0700);
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (Fd < 0) return;
  EmptyFolderAt(Fd);
  ::close(Fd);
  ::rmdir(Path.c_str());
}

bool RunningAsRoot() { return ::geteuid() == 0; }

namespace {

#if defined(__SANITIZE_THREAD__)
#define CORVELLE_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORVELLE_TEST_TSAN 1
#endif
#endif

// A child forked while other threads run may find a lock (the allocator's,
// the user database's) taken for ever by a thread that is not in it: a body
// run in a child must be forked from a test that runs no threads yet.
void ExpectNoOtherThreads() {
#if !defined(CORVELLE_TEST_TSAN)  // ThreadSanitizer keeps a thread of its own
  int Threads = 0;
  if (DIR* D = ::opendir("/proc/self/task")) {
    while (const dirent* E = ::readdir(D))
      if (E->d_name[0] != '.') ++Threads;
    ::closedir(D);
  }
  EXPECT_EQ(Threads, 1) << "a child forked beside other threads may hang; fork it before they start";
#endif
}

}  // namespace

int RunInChild(const std::function<int()>& Body) {
  ExpectNoOtherThreads();
  fflush(nullptr);
  const pid_t Pid = ::fork();
  if (Pid < 0) return 255;
  if (Pid == 0) {
    int Rc = 255;
    try {
      Rc = Body();
    } catch (...) {
    }
    ::_exit(Rc);
  }
  int Status = 0;
  if (::waitpid(Pid, &Status, 0) != Pid) return 255;
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 255;
}

HoldingChild::HoldingChild(const std::function<bool()>& Take, bool Now) {
  ExpectNoOtherThreads();
  int Answer[2], Start[2];
  if (::pipe(Answer) != 0) return;
  if (::pipe(Start) != 0) {
    ::close(Answer[0]);
    ::close(Answer[1]);
    return;
  }
  fflush(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(Answer[0]);
    ::close(Start[1]);
    char Byte = 0;
    char Reply = 'N';
    if (::read(Start[0], &Byte, 1) == 1) {
      try {
        Reply = Take() ? 'Y' : 'N';
      } catch (...) {
      }
    }
    (void)!::write(Answer[1], &Reply, 1);
    for (;;) ::pause();
  }
  ::close(Answer[1]);
  ::close(Start[0]);
  answer_ = Answer[0];
  go_ = Start[1];
  if (pid_ < 0) {
    Close();
    return;
  }
  if (Now) (void)Go();
}

bool HoldingChild::Go() {
  if (go_ < 0) return held_;
  const char Byte = 'g';
  char Reply = 0;
  held_ = ::write(go_, &Byte, 1) == 1 && ::read(answer_, &Reply, 1) == 1 && Reply == 'Y';
  Close();
  return held_;
}

void HoldingChild::Close() {
  if (go_ >= 0) ::close(go_);
  if (answer_ >= 0) ::close(answer_);
  go_ = answer_ = -1;
}

HoldingChild::~HoldingChild() {
  Kill();
  Close();
}

void HoldingChild::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int Status = 0;
  ::waitpid(pid_, &Status, 0);
  pid_ = -1;
}

int RunAsNobody(const std::function<int()>& Body) {
  // Looked up before the fork: the user database's look-up allocates, which
  // the child of a process with threads must not do.
  const bool Root = ::geteuid() == 0;
  const passwd* Nobody = Root ? ::getpwnam("nobody") : nullptr;
  if (Root && !Nobody) return 255;
  const uid_t Uid = Nobody ? Nobody->pw_uid : 0;
  const gid_t Gid = Nobody ? Nobody->pw_gid : 0;
  return RunInChild([&] {
    if (Root && (::setgroups(0, nullptr) != 0 || ::setresgid(Gid, Gid, Gid) != 0 || ::setresuid(Uid, Uid, Uid) != 0))
      return 255;
    return Body();
  });
}

std::pair<int, std::string> Shell(const std::string& Command) {
  std::string Out;
  FILE* P = ::popen((Command + " 2>&1").c_str(), "r");
  if (!P) return {-1, ""};
  char Buffer[4096];
  while (size_t N = std::fread(Buffer, 1, sizeof Buffer, P)) Out.append(Buffer, N);
  const int Status = ::pclose(P);
  return {WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, Out};
}

std::string Noise(size_t Size, uint32_t Seed) {
  std::string S(Size, '\0');
  for (size_t I = 0; I < Size; ++I) {
    Seed = Seed * 1103515245 + 12345;
    S[I] = static_cast<char>(Seed >> 16);
  }
  return S;
}

}  // namespace testsupport
