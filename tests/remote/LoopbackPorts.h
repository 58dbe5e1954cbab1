// Ports on 127.0.0.1 for the servers the tests start.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace looptest {

// A port nobody listens on right now (the server takes it a moment later).
inline int FreePort() {
  const int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Length = sizeof A;
  int Port = 0;
  if (Fd >= 0 && ::bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0 &&
      ::getsockname(Fd, reinterpret_cast<sockaddr*>(&A), &Length) == 0)
    Port = ntohs(A.sin_port);
  if (Fd >= 0) ::close(Fd);
  return Port;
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
