// The loopback OpenSSH server of the SSH back-end tests.
#include "tests/remote/SshServer.h"

#include <dirent.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "tests/remote/LoopbackPorts.h"
#include "tests/support/TestSupport.h"

namespace ftptest {

namespace {

// Deletes both halves of an earlier pair first, because ssh-keygen asks before it overwrites a key
// file. The empty passphrase lets the key be used without a prompt. Path stands between single
// quotes in the shell command, so it must not contain one itself.
bool NewKey(const std::string& Path) {
  ::unlink(Path.c_str());
  ::unlink((Path + ".pub").c_str());
  const std::string Command = "/usr/bin/ssh-keygen -q -t ed25519 -N '' -C test -f '" + Path + "' >/dev/null 2>&1";
  return std::system(Command.c_str()) == 0;
}

pid_t ParentOf(pid_t Pid) {
  std::ifstream In("/proc/" + std::to_string(Pid) + "/stat");
  std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  // The command name sits in parentheses and may hold spaces or ')' itself, so parsing starts
  // after the last ')'. For "812 (sshd) S 790 ..." this reads state S and parent 790. A process
  // that has already ended gives no text and thus -1.
  const size_t Close = Text.rfind(')');
  if (Close == std::string::npos) return -1;
  char State = 0;
  int Parent = -1;
  if (std::sscanf(Text.c_str() + Close + 1, " %c %d", &State, &Parent) != 2) return -1;
  return Parent;
}

}  // namespace

std::string Sshd::User() {
  const passwd* P = ::getpwuid(::geteuid());
  return P ? P->pw_name : "nobody";
}

// A failure is reported as a test failure, not thrown, so the object can exist without a running
// server. The base class comes first and sets root_, which start_ falls back to.
Sshd::Sshd(const std::string& Folder, const std::string& StartFolder, bool ShellInRoot, const std::string& ShellPath,
           bool LogRequests)
    : LoopbackFtpServer(Folder + "/root"),
      folder_(Folder),
      start_(StartFolder.empty() ? root_ : StartFolder),
      shellInRoot_(ShellInRoot),
      logRequests_(LogRequests),
      shellPath_(ShellPath) {
  hostKey_ = Folder + "/host_key";
  userKey_ = Folder + "/user_key";
  if (!NewKey(hostKey_) || !NewKey(userKey_)) {
    ADD_FAILURE() << "cannot make SSH keys (Debian package openssh-client)";
    return;
  }
  testsupport::WriteFile(Folder + "/authorized_keys", Slurp(userKey_ + ".pub"));
  // A privileged sshd wants its privilege separation folder.
  if (::geteuid() == 0) ::mkdir("/run/sshd", 0755);
  Start();
}

bool Sshd::Start() {
  // The wrapper sends sftp-server's stderr to the file SftpLog() reads. It is written at each
  // start, so a restart also replaces a script left by AnswerNothingAfterLogin().
  if (logRequests_) {
    const std::string Server = folder_ + "/sftp-server";
    testsupport::WriteFile(Server, "#!/bin/sh\nexec /usr/lib/openssh/sftp-server -e -l DEBUG3 -d '" + start_ +
                                       "' 2>>'" + folder_ + "/sftp.log'\n");
    ::chmod(Server.c_str(), 0755);
  }
  const std::string Sshd = "/usr/sbin/sshd";
  if (::access(Sshd.c_str(), X_OK) == 0) {
    // A restart keeps its port (a client knows the server there); a port
    // another process holds makes sshd end ("Cannot bind any address.").
    const int Kept = port_;
    std::function<int()> Choose;
    if (Kept > 0) Choose = [Kept] { return Kept; };
    port_ = StartOnChosenPort(
        child_,
        [&](Child& Server, int Port) {
          const std::string Config = folder_ + "/sshd_config";
          // StrictModes is off because sshd would otherwise check the owner and modes of the key
          // file and its folders. ForceCommand also takes the place of a requested subsystem, so
          // with shellInRoot_ an SFTP request gets the shell too.
          testsupport::WriteFile(
              Config, "Port " + std::to_string(Port) + "\nListenAddress 127.0.0.1\nHostKey " + hostKey_ + "\nPidFile " +
                          folder_ + "/sshd.pid\nAuthorizedKeysFile " + folder_ +
                          "/authorized_keys\nUsePAM no\nStrictModes no\n"
                          "PermitRootLogin prohibit-password\nPasswordAuthentication yes\n"
                          "KbdInteractiveAuthentication yes\nPubkeyAuthentication yes\n"
                          "MaxStartups 100\nMaxAuthTries 20\nLogLevel DEBUG1\n" +
                          (logRequests_ ? "Subsystem sftp " + folder_ + "/sftp-server\n"
                                        : "Subsystem sftp internal-sftp -d " + start_ + "\n") +
                          (shellInRoot_ ? "ForceCommand cd " + root_ + " && " +
                                              (shellPath_.empty() ? "" : "PATH=" + shellPath_ + ":$PATH ") +
                                              "exec /bin/sh -i\n"
                                        : ""));
          // With -D sshd does not detach, so child_ is the listener itself and RegenerateHostKey()
          // can wait for its end.
          return Server.Start({Sshd, "-D", "-e", "-f", Config}, folder_ + "/sshd.log");
        },
        Choose, Kept > 0 ? 3 : 5);
    if (port_ > 0) return true;
  }
  ADD_FAILURE() << "cannot start sshd (Debian package openssh-server): " << Log();
  return false;
}

// Replaces the script that the Subsystem line names. It is run anew for each session, so no
// restart is needed, and sessions already open keep their old process. Without Trickle, descriptor
// 3 holds the session's output open while cat discards the input.
void Sshd::AnswerNothingAfterLogin(bool Trickle) {
  const std::string Server = folder_ + "/sftp-server";
  testsupport::WriteFile(Server, Trickle ? "#!/bin/sh\nprintf '\\000\\000\\001\\000'\n"
                                           "while sleep 2; do printf '\\000'; done\n"
                                         : "#!/bin/sh\nexec cat 3>&1 >/dev/null\n");
  ::chmod(Server.c_str(), 0755);
}

void Sshd::KillSessions() {
  const std::string PidText = Slurp(folder_ + "/sshd.pid");
  if (PidText.empty()) return;
  const pid_t Master = static_cast<pid_t>(std::stol(PidText));
  // Every process below the listener: the session's monitor and the
  // process that serves the user.
  std::map<pid_t, pid_t> Parents;
  // The parents are all recorded before the first kill: once a monitor dies, its children get
  // another parent and could no longer be traced to the listener.
  if (DIR* D = ::opendir("/proc")) {
    while (dirent* E = ::readdir(D)) {
      char* End = nullptr;
      const long Pid = std::strtol(E->d_name, &End, 10);
      if (*End == '\0' && Pid > 0) Parents[static_cast<pid_t>(Pid)] = ParentOf(static_cast<pid_t>(Pid));
    }
    ::closedir(D);
  }
  for (const auto& [Pid, Parent] : Parents) {
    // Climbs from each process towards the listener. With listener 100, monitor 120 and user
    // process 121, the path 121, 120, 100 matches, so 121 is killed. The listener is spared, as
    // the climb begins at its parent.
    for (pid_t Up = Parent; Up > 1; Up = Parents.count(Up) ? Parents[Up] : -1) {
      if (Up != Master) continue;
      ::kill(Pid, SIGKILL);
      break;
    }
  }
}

// The old listener must be gone before Start() can bind the kept port_ again, and sshd reads its
// host key at startup. The waits last about five and two seconds at most, then the work goes on
// regardless. If no key can be made, the server stays down.
bool Sshd::RegenerateHostKey() {
  const std::string PidText = Slurp(folder_ + "/sshd.pid");
  if (!PidText.empty()) ::kill(static_cast<pid_t>(std::stol(PidText)), SIGTERM);
  for (int I = 0; I < 500 && child_.Running(); ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!NewKey(hostKey_)) return false;
  for (int I = 0; I < 200 && looptest::Accepts(port_); ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return Start();
}

}  // namespace ftptest
