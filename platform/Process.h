// Starting programs through an argument vector (posix_spawn, never a shell),
// detached or awaited through a pidfd, the calling thread's system identifier
// and the heap figure of the process. Paths and arguments are UTF-8.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// Starts the program Argv[0] with Argv as its argument vector; a name without
// "/" is looked up in PATH. No shell sees the arguments, so blanks, quotes and
// "$" in them reach the program as they stand. The child inherits the
// environment, starts with an empty signal mask and default signal actions
// (SIGPIPE included, which this process ignores), and is reaped by a
// background thread, so it never stays a zombie; its exit status is not kept.
// Returns 0 with *Pid set (when given), or the errno of the start (ENOENT: no
// such program, EACCES: not executable); an empty Argv answers EINVAL.
[[nodiscard]] int SpawnDetached(const std::vector<std::string>& Argv, int* Pid = nullptr);

// The login name of the effective user from the password database ("" when
// it has no entry).
std::string EffectiveUserName();
// The login name of Uid ("" when it has none); WithNumber: "user NAME
// (uid N)", or "user uid N" for a number without a name, for messages.
std::string UserNameOf(uid_t Uid, bool WithNumber);
// The process runs with effective user id 0.
bool RunningAsRoot();

// True when Path (links followed) is a regular file the caller may execute.
bool IsExecutableFile(const std::string& Path);

// The first executable file Name in the folders of PATH ("" when none, or
// when Name is empty or holds a "/").
std::string FindProgramInPath(const std::string& Name);

// The path of the running program's executable (/proc/self/exe); "" when it
// cannot be read.
std::string CurrentExecutablePath();
// A helper program of ours: beside the running program (a build's bin/
// folder) or in lib/corvelle next to its folder (an installed one); empty
// when neither holds it as an executable file.
std::string HelperProgramPath(const std::string& Name);

// A started program that the caller waits for. The child is watched through
// a pidfd (pidfd_open) where the kernel offers one, so waiting and signalling
// can never reach another process that later got the same id. Move-only.
// When the object goes away while the child still runs, the child is left
// running and reaped by a background thread, as after Detach. One thread uses
// an object.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& Other) noexcept;
  ChildProcess& operator=(ChildProcess&& Other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Starts Argv as SpawnDetached does. 0, or the errno of the start (the
  // object then holds no process). A process held before is detached first.
  [[nodiscard]] int Start(const std::vector<std::string>& Argv);
  // The same with Variables ("NAME=value" each) added to the inherited
  // environment; a variable of the same name is replaced, not doubled.
  [[nodiscard]] int Start(const std::vector<std::string>& Argv, const std::vector<std::string>& Variables);
  // Waits up to TimeoutMs (0: only look; negative: without limit) for the
  // child to end and reaps it. True when it has ended (also when it ended
  // before); false while it runs or when the object holds no process.
  bool Wait(int TimeoutMs);
  // Has started and has not yet been seen to end.
  bool Running() const { return pid_ > 0 && !ended_; }
  bool Ended() const { return ended_; }
  // After Wait returned true: the exit status, 128 + the signal number for
  // a child ended by a signal, or -1 when another waiter took the status
  // (SIGCHLD ignored).
  int ExitStatus() const { return status_; }
  pid_t Pid() const { return pid_; }
  // Sends Sig to the running child. 0 or errno (ESRCH once it has ended).
  int Signal(int Sig);
  // Leaves a running child to itself; a background thread reaps it. The
  // object then holds no process.
  void Detach();

 private:
  void Reset();
  pid_t pid_ = 0;
  int pidfd_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

// The calling thread's identifier (gettid): unique among the running threads
// of every process, stable for the thread's life.
int32_t CurrentThreadId();

// Bytes the process has allocated from the heap and not freed (malloc's
// in-use count); 0 when the allocator gives no figure.
int64_t HeapBytesInUse();

// Hands the heap's free pages back to the system, in every thread's arena
// (malloc_trim): after a phase whose working memory is freed while
// longer-lived memory was allocated after it, freed chunks that are not at
// an arena's top stay resident otherwise. Takes a few milliseconds per
// hundred MiB of heap; never fails.
void ReturnFreeHeapToSystem();
