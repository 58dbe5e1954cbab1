// Test listeners on loopback: a relay in front of a server's port that
// keeps what the client sent first on each connection, and a listener that
// never accepts, so that a connection made to it waits in its queue and can
// be counted.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace relaytest {

// A TCP relay on loopback in front of a server's port that keeps the first
// bytes the client sent on each connection: what the program puts on the
// wire before anything else.
class CaptureRelay {
 public:
  explicit CaptureRelay(int Target) : target_(Target) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t L = sizeof A;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 || ::listen(listen_, 16) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&A), &L) != 0)
      return;
    port_ = ntohs(A.sin_port);
    accepter_ = std::thread([this] { Accept(); });
  }
  ~CaptureRelay() {
    stop_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    if (accepter_.joinable()) accepter_.join();
    ::close(listen_);
    for (std::thread& T : pumps_) T.join();
  }
  int Port() const { return port_; }
  // The first bytes (at most 4 KiB) of each connection, client to server.
  std::vector<std::string> Firsts() {
    std::lock_guard<std::mutex> G(lock_);
    return firsts_;
  }

 private:
  void Accept() {
    for (;;) {
      const int Client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (Client < 0) return;
      const int Server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in A{};
      A.sin_family = AF_INET;
      A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      A.sin_port = htons(static_cast<uint16_t>(target_));
      if (::connect(Server, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0) {
        ::close(Client);
        ::close(Server);
        continue;
      }
      size_t Index;
      {
        std::lock_guard<std::mutex> G(lock_);
        Index = firsts_.size();
        firsts_.emplace_back();
      }
      pumps_.emplace_back([this, Client, Server, Index] { Pump(Client, Server, Index); });
    }
  }
  void Pump(int Client, int Server, size_t Index) {
    pollfd P[2] = {{Client, POLLIN, 0}, {Server, POLLIN, 0}};
    char Buf[16384];
    while (!stop_) {
      if (::poll(P, 2, 200) <= 0) continue;
      bool Closed = false;
      for (int I = 0; I < 2; ++I) {
        if (!(P[I].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t N = ::recv(P[I].fd, Buf, sizeof Buf, 0);
        if (N <= 0) {
          Closed = true;
          break;
        }
        if (I == 0) {
          std::lock_guard<std::mutex> G(lock_);
          std::string& F = firsts_[Index];
          F.append(Buf, static_cast<size_t>(std::min<ssize_t>(N, static_cast<ssize_t>(4096 - std::min<size_t>(F.size(), 4096)))));
        }
        if (::send(P[1 - I].fd, Buf, static_cast<size_t>(N), MSG_NOSIGNAL) != N) Closed = true;
      }
      if (Closed) break;
    }
    ::close(Client);
    ::close(Server);
  }
  int target_, listen_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread accepter_;
  std::vector<std::thread> pumps_;
  std::mutex lock_;
  std::vector<std::string> firsts_;
};

// A listener on Address (127.0.0.2 unless told) at a port of its own that
// never accepts: Connections() counts what reached it. Port() is 0 when it
// could not be opened.
class SilentListener {
 public:
  explicit SilentListener(uint32_t Address = 0x7F000002) {
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(Address);
    socklen_t L = sizeof A;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0 && ::listen(fd_, 16) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&A), &L) == 0)
      port_ = ntohs(A.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int Port() const { return port_; }
  // The connections waiting so far (each taken and closed).
  int Connections() const {
    int N = 0;
    for (int C; (C = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++N) ::close(C);
    return N;
  }

 private:
  int fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int port_ = 0;
};

}  // namespace relaytest
