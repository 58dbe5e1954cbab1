// A loopback OpenSSH server for the SSH back-end tests: /usr/sbin/sshd run
// as the test's user on a free port, with its configuration, host key, user
// key and authorized keys in the test's folder, and SFTP starting in
// Root(). A non-root sshd cannot check passwords, and root may log in with
// keys only, so every password is refused. Without PAM, sshd refuses a
// locked account ("nobody"): an ordinary user's account is needed.
#pragma once

#include <string>

#include "tests/remote/FtpServers.h"

namespace ftptest {

class Sshd : public LoopbackFtpServer {
 public:
  // StartFolder: where SFTP sessions start (empty: Root()). With
  // ShellInRoot, every session is a shell (/bin/sh) started in Root(), with
  // ShellPath in front of its PATH when given. With LogRequests, SFTP is
  // served by OpenSSH's sftp-server, which logs every request to
  // SftpLog().
  explicit Sshd(const std::string& Folder, const std::string& StartFolder = {}, bool ShellInRoot = false,
                const std::string& ShellPath = {}, bool LogRequests = false);
  // The private and public key the test's user logs in with.
  const std::string& UserKey() const { return userKey_; }
  std::string UserPublicKey() const { return userKey_ + ".pub"; }
  std::string HostPublicKey() const { return hostKey_ + ".pub"; }
  // The server's log (sshd -e, LogLevel DEBUG1).
  std::string Log() const { return Slurp(folder_ + "/sshd.log"); }
  // sftp-server's log ("request N: open", ...), with LogRequests.
  std::string SftpLog() const { return Slurp(folder_ + "/sftp.log"); }
  // From now on each SFTP session logs in and then gets no answer: its
  // subsystem reads and never writes (its output stays open); with Trickle it writes the start of a
  // reply and then one byte every two seconds. Needs LogRequests.
  void AnswerNothingAfterLogin(bool Trickle);
  // Kills the session processes (the connections break off); the listener
  // stays.
  void KillSessions();
  // Restarts the server with a new host key on the same port.
  bool RegenerateHostKey();
  // The login name of the test's user.
  static std::string User();

 private:
  bool Start();
  std::string folder_, hostKey_, userKey_, start_;
  bool shellInRoot_ = false;
  bool logRequests_ = false;
  std::string shellPath_;
};

}  // namespace ftptest
