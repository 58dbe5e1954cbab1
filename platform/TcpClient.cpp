// Blocking TCP connect, send and receive with poll-bounded waits.
#include "platform/TcpClient.h"
#include "platform/Socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace {

// Waits for Events on Fd; 0 when ready, ETIMEDOUT, or errno.
int WaitFor(int Fd, short Events, int TimeoutMs) {
  for (;;) {
    pollfd P{Fd, Events, 0};
    const int Rc = ::poll(&P, 1, TimeoutMs);
    if (Rc > 0) return 0;
    if (Rc == 0) return ETIMEDOUT;
    if (errno != EINTR) return errno;
  }
}

int ConnectOne(const addrinfo& Addr, int TimeoutMs, PosixFd& Out) {
  PosixFd Sock(::socket(Addr.ai_family, Addr.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, Addr.ai_protocol));
  if (!Sock.IsOpen()) return errno;
  // Requests go out at once, not after the peer's delayed acknowledgement.
  SockSetNoDelay(Sock.Get());
  if (::connect(Sock.Get(), Addr.ai_addr, Addr.ai_addrlen) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return errno;
    if (const int Err = WaitFor(Sock.Get(), POLLOUT, TimeoutMs)) return Err;
    int SoError = 0;
    socklen_t Len = sizeof SoError;
    if (::getsockopt(Sock.Get(), SOL_SOCKET, SO_ERROR, &SoError, &Len) != 0) return errno;
    if (SoError != 0) return SoError;
  }
  Out = std::move(Sock);
  return 0;
}

}  // namespace

int TcpConnect(const std::string& Host, uint16_t Port, int TimeoutMs, PosixFd& Out) {
  addrinfo Hints{};
  Hints.ai_family = AF_UNSPEC;
  Hints.ai_socktype = SOCK_STREAM;
  addrinfo* List = nullptr;
  if (::getaddrinfo(Host.c_str(), std::to_string(Port).c_str(), &Hints, &List) != 0 || List == nullptr)
    return EHOSTUNREACH;
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> Owned(List, &::freeaddrinfo);
  int Err = EHOSTUNREACH;
  for (const addrinfo* A = List; A != nullptr; A = A->ai_next) {
    Err = ConnectOne(*A, TimeoutMs, Out);
    if (Err == 0) return 0;
  }
  return Err;
}

int TcpSendAll(int Fd, const std::string& Data, int TimeoutMs) {
  size_t Done = 0;
  while (Done < Data.size()) {
    const ssize_t N = ::send(Fd, Data.data() + Done, Data.size() - Done, MSG_NOSIGNAL);
    if (N >= 0) {
      Done += static_cast<size_t>(N);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    if (const int Err = WaitFor(Fd, POLLOUT, TimeoutMs)) return Err;
  }
  return 0;
}

int TcpReceiveAll(int Fd, std::string& Out, int TimeoutMs, size_t MaxBytes) {
  Out.clear();
  char Buf[65536];
  for (;;) {
    const ssize_t N = ::recv(Fd, Buf, sizeof Buf, 0);
    if (N > 0) {
      if (Out.size() + static_cast<size_t>(N) > MaxBytes) return EMSGSIZE;
      Out.append(Buf, static_cast<size_t>(N));
      continue;
    }
    if (N == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    if (const int Err = WaitFor(Fd, POLLIN, TimeoutMs)) return Err;
  }
}
