// RunToolProcess: fork and exec into a new process group (a new session with
// a pseudo-terminal), poll on the output, answers written back, and the
// group stopped with SIGTERM and SIGKILL; a tool gets SIGTERM when the
// process that started it dies.
#include "platform/ToolProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct TFd {
  int Fd = -1;
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
};

std::vector<std::string> Environment(const std::vector<std::string>& Variables) {
  std::vector<std::string> Out;
  for (char** E = environ; E && *E; ++E) {
    const std::string Item = *E;
    const std::string Name = Item.substr(0, Item.find('='));
    bool Replaced = false;
    for (const std::string& V : Variables)
      if (V.substr(0, V.find('=')) == Name) Replaced = true;
    if (!Replaced) Out.push_back(Item);
  }
  for (const std::string& V : Variables)
    if (V.find('=') != std::string::npos) Out.push_back(V);
  return Out;
}

// Kills what is left of the group: SIGTERM, then SIGKILL after Grace.
void StopGroup(pid_t Group, pid_t Leader, bool LeaderReaped, int GraceMs, int& Status) {
  (void)::kill(-Group, SIGTERM);
  const auto Deadline = Clock::now() + std::chrono::milliseconds(GraceMs);
  while (!LeaderReaped && Clock::now() < Deadline) {
    if (::waitpid(Leader, &Status, WNOHANG) == Leader) {
      LeaderReaped = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  (void)::kill(-Group, SIGKILL);
  if (!LeaderReaped) (void)::waitpid(Leader, &Status, 0);
}

}  // namespace

TToolProcessResult RunToolProcess(const std::vector<std::string>& Argv, const TToolProcessOptions& O) {
  TToolProcessResult R;
  if (Argv.empty() || Argv[0].empty()) {
    R.StartError = EINVAL;
    return R;
  }
  TFd Read, Write;
  std::string SlaveName;
  if (O.UsePty) {
    int Master = -1, Slave = -1;
    char Name[256] = {};
    if (::openpty(&Master, &Slave, Name, nullptr, nullptr) != 0) {
      R.StartError = errno;
      return R;
    }
    Read.Fd = Master;
    ::close(Slave);  // the child opens it again as its controlling terminal
    SlaveName = Name;
  } else {
    int P[2];
    if (::pipe2(P, O_CLOEXEC) != 0) {
      R.StartError = errno;
      return R;
    }
    Read.Fd = P[0];
    Write.Fd = P[1];
  }
  ::fcntl(Read.Fd, F_SETFD, FD_CLOEXEC);
  // Everything the child needs is made before the fork: between fork and
  // exec it calls only async-signal-safe functions.
  sigset_t Empty;
  sigemptyset(&Empty);
  std::vector<char*> Args;
  for (const std::string& A : Argv) Args.push_back(const_cast<char*>(A.c_str()));
  Args.push_back(nullptr);
  const std::vector<std::string> Env = Environment(O.Variables);
  std::vector<char*> Envp;
  for (const std::string& E : Env) Envp.push_back(const_cast<char*>(E.c_str()));
  Envp.push_back(nullptr);
  const bool Search = Argv[0].find('/') == std::string::npos;
  TFd StartRead, StartWrite;  // the child's errno when it could not start
  {
    int P[2];
    if (::pipe2(P, O_CLOEXEC) != 0) {
      R.StartError = errno;
      return R;
    }
    StartRead.Fd = P[0];
    StartWrite.Fd = P[1];
  }
  const pid_t Parent = ::getpid();
  const pid_t Pid = ::fork();
  if (Pid < 0) {
    R.StartError = errno;
    return R;
  }
  if (Pid == 0) {
    const auto Fail = [&](int Error) {
      (void)!::write(StartWrite.Fd, &Error, sizeof Error);
      ::_exit(127);
    };
    if (O.UsePty) {
      // A new session: the terminal opened next becomes its controlling one.
      if (::setsid() < 0) Fail(errno);
      const int Tty = ::open(SlaveName.c_str(), O_RDWR);
      if (Tty < 0) Fail(errno);
      if (::dup2(Tty, 0) < 0 || ::dup2(Tty, 1) < 0 || ::dup2(Tty, 2) < 0) Fail(errno);
      if (Tty > 2) ::close(Tty);
    } else {
      if (::setpgid(0, 0) != 0) Fail(errno);
      const int Null = ::open("/dev/null", O_RDONLY);
      if (Null < 0) Fail(errno);
      if (::dup2(Null, 0) < 0 || ::dup2(Write.Fd, 1) < 0 || ::dup2(Write.Fd, 2) < 0) Fail(errno);
      if (Null > 2) ::close(Null);
    }
    struct sigaction Default {};
    Default.sa_handler = SIG_DFL;
    for (int Signal = 1; Signal < NSIG; ++Signal)
      if (Signal != SIGKILL && Signal != SIGSTOP) (void)::sigaction(Signal, &Default, nullptr);
    ::sigprocmask(SIG_SETMASK, &Empty, nullptr);
    // The tool ends with the run that started it, also when the run is
    // killed: SIGTERM lets it remove its working files. A parent that died
    // before the call returned is seen by its changed parent id.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) Fail(errno);
    if (::getppid() != Parent) ::_exit(127);
    if (Search)
      ::execvpe(Argv[0].c_str(), Args.data(), Envp.data());
    else
      ::execve(Argv[0].c_str(), Args.data(), Envp.data());
    Fail(errno);
  }
  ::close(StartWrite.Fd);
  StartWrite.Fd = -1;
  if (Write.Fd >= 0) {
    ::close(Write.Fd);
    Write.Fd = -1;
  }
  int StartErrno = 0;
  ssize_t Got = 0;
  do Got = ::read(StartRead.Fd, &StartErrno, sizeof StartErrno);
  while (Got < 0 && errno == EINTR);
  if (Got == static_cast<ssize_t>(sizeof StartErrno)) {
    int Ignored = 0;
    (void)::waitpid(Pid, &Ignored, 0);
    R.StartError = StartErrno;
    return R;
  }
  if (O.OnStarted) O.OnStarted(static_cast<int>(Pid));
  const auto Start = Clock::now();
  // The tool's end is awaited on its pidfd: a tool that closes its output
  // and ends is reaped at once, not at the next poll step.
  struct TPidFd {
    int Fd;
    ~TPidFd() {
      if (Fd >= 0) ::close(Fd);
    }
  } PidFd{static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0))};
  int Status = 0;
  bool Reaped = false;
  bool OutputOpen = true;
  char Buffer[16384];
  for (;;) {
    if (!Reaped && ::waitpid(Pid, &Status, WNOHANG) == Pid) Reaped = true;
    // The output is read to its end once the tool has ended; a pty reports
    // an error instead of the end when the last holder closed it.
    if (Reaped && !OutputOpen) break;
    const bool Overdue = O.TimeoutMs > 0 && Clock::now() - Start > std::chrono::milliseconds(O.TimeoutMs);
    if (!Reaped && (Overdue || (O.KeepWaiting && !O.KeepWaiting()))) {
      R.TimedOut = true;
      StopGroup(Pid, Pid, false, O.KillGraceMs, Status);
      Reaped = true;
      break;
    }
    if (!OutputOpen) {
      pollfd Ended{PidFd.Fd, POLLIN, 0};
      if (PidFd.Fd < 0 || ::poll(&Ended, 1, O.PollMs) < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(O.PollMs));
      continue;
    }
    pollfd P{Read.Fd, POLLIN, 0};
    const int N = ::poll(&P, 1, Reaped ? 100 : O.PollMs);
    if (N > 0) {
      const ssize_t Got = ::read(Read.Fd, Buffer, sizeof Buffer);
      if (Got > 0) {
        if (O.OnOutput) {
          const std::string Reply = O.OnOutput(std::string(Buffer, static_cast<size_t>(Got)));
          if (!Reply.empty() && O.UsePty) (void)!::write(Read.Fd, Reply.data(), Reply.size());
        }
      } else if (Got == 0 || (errno != EINTR && errno != EAGAIN)) {
        OutputOpen = false;
      }
    } else if (N == 0 && Reaped) {
      // Ended, and what it left behind keeps the output open but silent.
      OutputOpen = false;
    }
  }
  // Anything the tool left in its group goes with it.
  (void)::kill(-Pid, SIGKILL);
  if (!R.TimedOut) R.Ended = true;
  if (WIFEXITED(Status)) R.ExitStatus = WEXITSTATUS(Status);
  else if (WIFSIGNALED(Status)) R.ExitStatus = 128 + WTERMSIG(Status);
  return R;
}

int64_t ToolBytesRead(int Pid) {
  std::ifstream In("/proc/" + std::to_string(Pid) + "/io");
  for (std::string Word; In >> Word;) {
    if (Word != "rchar:") continue;
    long long Bytes = -1;
    return In >> Bytes ? static_cast<int64_t>(Bytes) : -1;
  }
  return -1;
}
