// Ports on 127.0.0.1 for the servers the tests start.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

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

}  // namespace looptest
