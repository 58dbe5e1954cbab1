// The executables (CorvelleSynchronizer, Vespertask) run as child processes for the tests:
// its exit status and standard error, with only the variables given, and a
// fixture whose temporary HOME, TMPDIR, XDG folders and display setting
// make every run private.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "host/TarvProfile.h"
#include "platform/WideString.h"
#include "tests/support/TestSupport.h"

namespace programtest {

struct TRun {
  int Status = -1;  // exit status, or 128 + signal
  std::string Err;
  std::string Out;  // standard output
};

// Whether Pid has a handler for SIGTERM (its SigCgt mask in /proc).
inline bool CatchesTerm(pid_t Pid) {
  std::ifstream In("/proc/" + std::to_string(Pid) + "/status");
  std::string Line;
  while (std::getline(In, Line))
    if (Line.rfind("SigCgt:", 0) == 0) return (std::stoull(Line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
  return false;
}

// Runs the program in Cwd with only the variables of Env. When Until is
// given, the program gets Signal (SIGTERM) once Until() holds (checked every 50 ms)
// or after 20 s, and once it handles the signal; otherwise it ends by itself. A program still there after
// 300 s hangs and is killed (a machine under the full load of the suite can
// take minutes for a run that copies 64 MiB with sanitizers). AsNobody (for
// a test run by root) runs it as the user "nobody"; exit status 125 when
// the drop fails.
// An argument or environment vector for execve, made before a fork: the
// child of a process with threads may call only what is safe after fork
// (no allocation: another thread may have held the allocator's lock at the
// fork, and the child would wait for it for ever).
class TExecVector {
 public:
  explicit TExecVector(std::vector<std::string> Items, const char* First = nullptr) : items_(std::move(Items)) {
    if (First) items_.insert(items_.begin(), First);
    for (std::string& S : items_) ptrs_.push_back(S.data());
    ptrs_.push_back(nullptr);
  }
  TExecVector(const TExecVector&) = delete;
  TExecVector& operator=(const TExecVector&) = delete;
  char* const* Get() const { return ptrs_.data(); }

 private:
  std::vector<std::string> items_;
  std::vector<char*> ptrs_;
};

inline TRun RunExecutable(const char* Exe, const std::vector<std::string>& Args, const std::vector<std::string>& Env,
                          const std::string& Cwd, const std::function<bool()>& Until = nullptr,
                          bool AsNobody = false, int Signal = SIGTERM) {
  TRun R;
  // Everything the child needs is ready before the fork (see TExecVector).
  const TExecVector A(Args, Exe), E(Env);
  const passwd* Nobody = AsNobody ? ::getpwnam("nobody") : nullptr;
  const uid_t NobodyUid = Nobody ? Nobody->pw_uid : 0;
  const gid_t NobodyGid = Nobody ? Nobody->pw_gid : 0;
  int ErrPipe[2], OutPipe[2];
  if (::pipe2(ErrPipe, O_CLOEXEC) != 0) return R;
  if (::pipe2(OutPipe, O_CLOEXEC) != 0) {
    ::close(ErrPipe[0]);
    ::close(ErrPipe[1]);
    return R;
  }
  const pid_t Pid = ::fork();
  if (Pid == 0) {
    ::dup2(ErrPipe[1], 2);
    ::dup2(OutPipe[1], 1);
    // Nothing to read: a question on the terminal gets no answer.
    if (const int Null = ::open("/dev/null", O_RDONLY); Null >= 0) ::dup2(Null, 0);
    if (AsNobody) {
      if (Nobody == nullptr || ::setgroups(0, nullptr) != 0 || ::setresgid(NobodyGid, NobodyGid, NobodyGid) != 0 ||
          ::setresuid(NobodyUid, NobodyUid, NobodyUid) != 0)
        ::_exit(125);
    }
    if (::chdir(Cwd.c_str()) != 0) ::_exit(126);
    ::execve(Exe, A.Get(), E.Get());
    ::_exit(127);
  }
  ::close(ErrPipe[1]);
  ::close(OutPipe[1]);
  ::fcntl(ErrPipe[0], F_SETFL, O_NONBLOCK);
  ::fcntl(OutPipe[0], F_SETFL, O_NONBLOCK);
  const auto Start = std::chrono::steady_clock::now();
  bool Done = false, Termed = false;
  int WaitStatus = 0;
  for (;;) {
    char Buf[512];
    for (ssize_t N; (N = ::read(ErrPipe[0], Buf, sizeof Buf)) > 0;) R.Err.append(Buf, static_cast<size_t>(N));
    for (ssize_t N; (N = ::read(OutPipe[0], Buf, sizeof Buf)) > 0;) R.Out.append(Buf, static_cast<size_t>(N));
    if (::waitpid(Pid, &WaitStatus, WNOHANG) == Pid) break;
    const auto Elapsed = std::chrono::steady_clock::now() - Start;
    // Until gives up after 120 s: a loaded machine can take long to start
    // the program and its run.
    if (!Done && Until && (Until() || Elapsed > std::chrono::seconds(120))) Done = true;
    // A program still starting (slow under load) would die of the signal
    // instead of closing: it gets it once it handles it.
    if (Done && !Termed && (CatchesTerm(Pid) || Elapsed > std::chrono::seconds(180))) {
      ::kill(Pid, Signal);
      Termed = true;
    }
    if (Elapsed > std::chrono::seconds(300)) ::kill(Pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  char Buf[512];
  for (ssize_t N; (N = ::read(ErrPipe[0], Buf, sizeof Buf)) > 0;) R.Err.append(Buf, static_cast<size_t>(N));
  for (ssize_t N; (N = ::read(OutPipe[0], Buf, sizeof Buf)) > 0;) R.Out.append(Buf, static_cast<size_t>(N));
  ::close(ErrPipe[0]);
  ::close(OutPipe[0]);
  R.Status = WIFEXITED(WaitStatus) ? WEXITSTATUS(WaitStatus) : 128 + WTERMSIG(WaitStatus);
  return R;
}

// RunExecutable of the main program: the one built beside the tests, or
// CORVELLE_TEST_MAIN_EXE when set (a long loop run by hand takes a copy, so
// that a rebuild meanwhile does not change the program under its runs).
inline TRun RunProgram(const std::vector<std::string>& Args, const std::vector<std::string>& Env, const std::string& Cwd,
                       const std::function<bool()>& Until = nullptr, bool AsNobody = false, int Signal = SIGTERM) {
  const char* Chosen = ::getenv("CORVELLE_TEST_MAIN_EXE");
  return RunExecutable(Chosen && *Chosen ? Chosen : CORVELLE_MAIN_EXE, Args, Env, Cwd, Until, AsNobody, Signal);
}

// The scheduler program built beside the main program.
inline std::string VespertaskExe() {
  const std::string Main = CORVELLE_MAIN_EXE;
  return Main.substr(0, Main.rfind('/') + 1) + "Vespertask";
}

inline bool Exists(const std::string& Path) { return ::access(Path.c_str(), F_OK) == 0; }

// One value of a settings file, read in a child so that this process opens
// no store of its own ("" when missing).
inline std::string StoredValue(const std::string& Cfg, const std::string& Section, const std::string& Key) {
  if (!Exists(Cfg)) return "<no file>";
  TNxSQLIniFile File(Utf8ToWide(Cfg));
  return File.ReadString(Section, Key, "");
}

// The stored profile Name of the settings file Cfg, read as the program
// reads it (nullptr when there is none).
inline std::unique_ptr<tProfile> StoredProfile(const std::string& Cfg, const std::string& Name) {
  TNxSQLIniFile File(Utf8ToWide(Cfg));
  MainSettingsStore = &File;
  ThreadSettingsStore = &File;
  auto P = std::make_unique<tProfile>(nullptr, Utf8ToWide(Name));
  const bool Found = P->ReadFromReg(false);
  ThreadSettingsStore = nullptr;
  MainSettingsStore = nullptr;
  return Found ? std::move(P) : nullptr;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* Sub : {"home", "tmp", "config", "runtime"}) {
      ::mkdir(Temp.Sub(Sub).c_str(), 0777);
      ::chmod(Temp.Sub(Sub).c_str(), 0777);
    }
    ::chmod(Temp.Sub("runtime").c_str(), 0700);
  }
  std::vector<std::string> Env(bool Display = true) const {
    std::vector<std::string> E = {"HOME=" + Temp.Sub("home"), "TMPDIR=" + Temp.Sub("tmp"),
                                  "TEMP=" + Temp.Sub("tmp"), "XDG_CONFIG_HOME=" + Temp.Sub("config"),
                                  "PATH=/usr/bin:/bin",
                                  // The lock folder would be made below the real home of the password entry.
                                  "CORVELLE_RUNTIME_DIR=" + Temp.Sub("runtime")};
    if (const char* Lsan = ::getenv("LSAN_OPTIONS")) E.push_back(std::string("LSAN_OPTIONS=") + Lsan);
    if (const char* Tsan = ::getenv("TSAN_OPTIONS")) E.push_back(std::string("TSAN_OPTIONS=") + Tsan);
    if (Display) {
      // The offscreen platform stands for a display here: the tests drive
      // windows nobody sees (without the opt-in it counts as no display).
      E.push_back("QT_QPA_PLATFORM=offscreen");
      E.push_back("CORVELLE_OFFSCREEN_IS_DISPLAY=1");
      E.push_back("XDG_RUNTIME_DIR=" + Temp.Sub("runtime"));
    }
    return E;
  }

  testsupport::ScopedTempDir Temp;
};

// Every file below Folder (recursively) whose name ends in Suffix.
inline void FindFiles(const std::string& Folder, const std::string& Suffix, std::vector<std::string>& Out) {
  DIR* D = ::opendir(Folder.c_str());
  if (!D) return;
  while (dirent* E = ::readdir(D)) {
    const std::string Name = E->d_name;
    if (Name == "." || Name == "..") continue;
    const std::string Path = Folder + "/" + Name;
    struct stat St {};
    if (::lstat(Path.c_str(), &St) != 0) continue;
    if (S_ISDIR(St.st_mode))
      FindFiles(Path, Suffix, Out);
    else if (Name.size() >= Suffix.size() && Name.compare(Name.size() - Suffix.size(), Suffix.size(), Suffix) == 0)
      Out.push_back(Path);
  }
  ::closedir(D);
}

// The texts of every file below Folder whose name ends in Suffix, one after
// another. A run renames its log when it ends (the result goes into the
// name): a file that went between the listing and its reading is looked
// for again under its new name.
inline std::string TextsOfFiles(const std::string& Folder, const std::string& Suffix) {
  for (int Try = 0;; ++Try) {
    std::vector<std::string> Files;
    FindFiles(Folder, Suffix, Files);
    std::string All;
    bool Gone = false;
    for (const std::string& F : Files) {
      std::ifstream In(F, std::ios::binary);
      if (!In) {
        Gone = true;
        break;
      }
      All.append(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    }
    if (!Gone || Try == 50) return All;
  }
}

// Every entry below Folder, relative: "name" for files, "name/" for
// folders, sorted.
inline void EntriesBelow(const std::string& Folder, const std::string& Shown, std::vector<std::string>& Out) {
  DIR* D = ::opendir(Folder.c_str());
  if (!D) return;
  while (dirent* E = ::readdir(D)) {
    const std::string Name = E->d_name;
    if (Name == "." || Name == "..") continue;
    const std::string Path = Folder + "/" + Name;
    const std::string Rel = Shown.empty() ? Name : Shown + "/" + Name;
    struct stat St {};
    if (::lstat(Path.c_str(), &St) != 0) continue;
    Out.push_back(S_ISDIR(St.st_mode) ? Rel + "/" : Rel);
    if (S_ISDIR(St.st_mode)) EntriesBelow(Path, Rel, Out);
  }
  ::closedir(D);
}

inline std::vector<std::string> SortedEntries(const std::string& Folder) {
  std::vector<std::string> Out;
  EntriesBelow(Folder, {}, Out);
  std::sort(Out.begin(), Out.end());
  return Out;
}

// Writes Content to Path and sets its access and modification times to When.
inline void WriteDated(const std::string& Path, const std::string& Content, time_t When) {
  testsupport::WriteFile(Path, Content);
  const utimbuf Times{When, When};
  ASSERT_EQ(::utime(Path.c_str(), &Times), 0) << Path;
}

// The modification time of Path (0 when it cannot be read).
inline time_t ModTime(const std::string& Path) {
  struct stat St {};
  return ::stat(Path.c_str(), &St) == 0 ? St.st_mtime : 0;
}

// Calls Case(I) for every I below Count, four at a time on threads of their
// own (each case a few short program runs in a home of its own).
template <class TCaseRun>
void RunFourAtATime(size_t Count, const TCaseRun& Case) {
  for (size_t First = 0; First < Count; First += 4) {
    std::vector<std::thread> Workers;
    for (size_t I = First; I < std::min(First + 4, Count); ++I) Workers.emplace_back([&Case, I] { Case(I); });
    for (std::thread& W : Workers) W.join();
  }
}

// The texts of every run log in Folder, one after the other in name order;
// each log is removed once read, so the next run's logs stand alone.
inline std::string TakeRunLogs(const std::string& Folder) {
  std::string Text;
  for (const std::string& Log : SortedEntries(Folder)) {
    Text += testsupport::ReadFile(Folder + "/" + Log);
    ::unlink((Folder + "/" + Log).c_str());
  }
  return Text;
}

}  // namespace programtest
