// Ports on 127.0.0.1 for the servers the tests start.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

namespace looptest {

// A TCP socket bound to a port of 127.0.0.1 that the system chooses as it
// binds, listening with Backlog when that is above 0; Flags go to socket()
// (SOCK_CLOEXEC unless told otherwise). Port gets the port; -1 (and Port 0)
// when that failed.
inline int BoundLoopbackSocket(int& Port, int Backlog = 0, int Flags = SOCK_CLOEXEC) {
  Port = 0;
  const int Fd = ::socket(AF_INET, SOCK_STREAM | Flags, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Length = sizeof A;
  if (Fd >= 0 && ::bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0 &&
      (Backlog <= 0 || ::listen(Fd, Backlog) == 0) &&
      ::getsockname(Fd, reinterpret_cast<sockaddr*>(&A), &Length) == 0) {
    Port = ntohs(A.sin_port);
    return Fd;
  }
  if (Fd >= 0) ::close(Fd);
  return -1;
}

// A port nobody listens on right now (the server takes it a moment later).
inline int FreePort() {
  int Port = 0;
  const int Fd = BoundLoopbackSocket(Port);
  if (Fd >= 0) ::close(Fd);
  return Port;
}

// A port of 127.0.0.1 where connections are refused for as long as the
// object lives: a socket bound there that never listens. Bound without
// SO_REUSEADDR, it keeps every other socket from binding the port, so no
// server another test starts can come to answer there.
class ClosedPort {
 public:
  ClosedPort() : fd_(BoundLoopbackSocket(port_)) {}
  ~ClosedPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int Port() const { return port_; }
  // "http://127.0.0.1:<port>".
  std::string HttpOrigin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;
  int fd_ = -1;
};

// Where the port for a server that cannot take one itself comes from:
// FreePort, unless a test has put a chooser of its own here (one that hands
// out a port another listener holds, to show the server moves on).
inline std::function<int()>& PortChooser() {
  static std::function<int()> Chooser;
  return Chooser;
}

inline int ChoosePort() { return PortChooser() ? PortChooser()() : FreePort(); }

// The inodes of the sockets listening on 127.0.0.1:Port (or on every
// address at Port), from the kernel's table of TCP sockets.
inline std::set<unsigned long> ListenerInodes(int Port) {
  std::set<unsigned long> Inodes;
  std::ifstream In("/proc/net/tcp");
  std::string Line;
  std::getline(In, Line);  // the heading
  while (std::getline(In, Line)) {
    unsigned Address = 0, LocalPort = 0, State = 0;
    unsigned long Inode = 0;
    // "  0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000  0 12345 …"
    if (std::sscanf(Line.c_str(), " %*d: %8X:%4X %*8X:%*4X %2X %*8X:%*8X %*2X:%*8X %*8X %*u %*d %lu", &Address,
                    &LocalPort, &State, &Inode) != 4)
      continue;
    // The table holds the address as the kernel stores it (network order).
    const bool Loopback = Address == htonl(INADDR_LOOPBACK) || Address == 0;
    if (State == 0x0A && Loopback && static_cast<int>(LocalPort) == Port && Inode != 0) Inodes.insert(Inode);
  }
  return Inodes;
}

// The inodes of the sockets that process Pid ("self": this one) holds.
inline std::set<unsigned long> SocketInodesOf(const std::string& Pid) {
  std::set<unsigned long> Inodes;
  const std::string Folder = "/proc/" + Pid + "/fd";
  DIR* D = ::opendir(Folder.c_str());
  if (!D) return Inodes;
  while (const dirent* E = ::readdir(D)) {
    char Target[64];
    const ssize_t N = ::readlinkat(::dirfd(D), E->d_name, Target, sizeof Target - 1);
    if (N <= 0) continue;
    Target[N] = '\0';
    unsigned long Inode = 0;
    if (std::sscanf(Target, "socket:[%lu]", &Inode) == 1) Inodes.insert(Inode);
  }
  ::closedir(D);
  return Inodes;
}

// Whether process Pid itself holds a socket that listens on Port: the
// server is ready there, and what answers is that server, not another
// process that took the port after it was chosen. A listener of this
// process that the server inherited is not the server's.
inline bool ListensOn(pid_t Pid, int Port) {
  if (Pid <= 0 || Port <= 0) return false;
  const std::set<unsigned long> Listening = ListenerInodes(Port);
  if (Listening.empty()) return false;
  const std::set<unsigned long> Ours = SocketInodesOf("self");
  for (const unsigned long Inode : SocketInodesOf(std::to_string(Pid)))
    if (Listening.count(Inode) && !Ours.count(Inode)) return true;
  return false;
}

// Whether something accepts connections on Port.
inline bool Accepts(int Port) {
  const int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  A.sin_port = htons(static_cast<uint16_t>(Port));
  const bool Ok = Fd >= 0 && ::connect(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0;
  if (Fd >= 0) ::close(Fd);
  return Ok;
}

// The port a server that was given port 0 names in its log after Prefix
// ("… listens on http://127.0.0.1:"), else 0. The kernel gave that port to
// the server's own listening socket: no other process can hold it, as it
// may a port chosen here and handed to the server.
inline int PortNamedInLog(const std::string& LogFile, const std::string& Prefix) {
  std::ifstream In(LogFile, std::ios::binary);
  const std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  const size_t At = Text.find(Prefix);
  if (At == std::string::npos) return 0;
  const size_t From = At + Prefix.size();
  size_t To = From;
  while (To < Text.size() && Text[To] >= '0' && Text[To] <= '9') ++To;
  if (To == From || To == Text.size()) return 0;  // the number may still be being written
  const long Port = std::strtol(Text.substr(From, To - From).c_str(), nullptr, 10);
  return Port > 0 && Port < 65536 ? static_cast<int>(Port) : 0;
}

}  // namespace looptest
