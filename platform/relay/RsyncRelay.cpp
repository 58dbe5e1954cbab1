// corvelle-rsync-relay HOST PORT: an rsync client's connection to an rsync
// daemon. rsync runs it (as RSYNC_CONNECT_PROG) instead of connecting
// itself and speaks the daemon's protocol on its standard input and output;
// this program carries both directions over its own TCP connection to the
// daemon.
//
// What it adds is prompt acknowledgements. A daemon writes its last messages
// of a session back to back; its socket keeps Nagle's rule (a daemon sets
// TCP_NODELAY only when its configuration says so), so each of them after
// the first waits for the acknowledgement of the one before, which the
// client's kernel delays by its 40 ms minimum: every session, however small,
// waits that long. Here every read from a TCP socket re-arms TCP_QUICKACK,
// and every TCP socket gets TCP_NODELAY; that includes the two ends towards
// rsync, which rsync makes a TCP pair.
//
// The data go from socket to socket through a pipe of each direction
// (splice), so the kernel hands the pages on without copying them through
// this process.
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void Tune(int Fd) {
  const int On = 1;
  (void)::setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &On, sizeof On);
  (void)::setsockopt(Fd, IPPROTO_TCP, TCP_QUICKACK, &On, sizeof On);
}

void AckAtOnce(int Fd) {
  const int On = 1;
  (void)::setsockopt(Fd, IPPROTO_TCP, TCP_QUICKACK, &On, sizeof On);
}

int Connect(const std::string& Host, const std::string& Port, std::string& Error) {
  addrinfo Hints{};
  Hints.ai_family = AF_UNSPEC;
  Hints.ai_socktype = SOCK_STREAM;
  addrinfo* List = nullptr;
  if (const int Rc = ::getaddrinfo(Host.c_str(), Port.c_str(), &Hints, &List); Rc != 0) {
    Error = ::gai_strerror(Rc);
    return -1;
  }
  int Fd = -1;
  for (const addrinfo* A = List; A && Fd < 0; A = A->ai_next) {
    Fd = ::socket(A->ai_family, A->ai_socktype | SOCK_CLOEXEC, A->ai_protocol);
    if (Fd < 0) {
      Error = std::strerror(errno);
      continue;
    }
    int Rc;
    do Rc = ::connect(Fd, A->ai_addr, A->ai_addrlen);
    while (Rc != 0 && errno == EINTR);
    if (Rc != 0) {
      Error = std::strerror(errno);
      ::close(Fd);
      Fd = -1;
    }
  }
  ::freeaddrinfo(List);
  return Fd;
}

constexpr size_t kLegBytes = 1024 * 1024;

// One direction: what was read from From and is not yet written to To,
// Pending bytes in the leg's pipe.
struct TLeg {
  int From, To;
  bool FromTcp;
  int Pipe[2] = {-1, -1};
  size_t Room = 0;  // what the pipe holds at most
  size_t Pending = 0;
  // The pipe took nothing more although it holds less than Room (its pages
  // are partly filled): From waits until some of it has gone to To.
  bool Full = false;
  bool Ended = false;  // From has ended (and To was told, once drained)
  bool Closed = false;

  bool WantsInput() const { return !Ended && !Full && Pending < Room; }
};

bool OpenPipe(TLeg& L) {
  if (::pipe2(L.Pipe, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  // A larger pipe where the system allows it (1 MiB for any user by default).
  const int Size = ::fcntl(L.Pipe[1], F_SETPIPE_SZ, static_cast<int>(kLegBytes));
  const int Held = Size > 0 ? Size : ::fcntl(L.Pipe[1], F_GETPIPE_SZ);
  L.Room = Held > 0 ? static_cast<size_t>(Held) : 65536;
  return true;
}

// Moves what it can without waiting; false on a failure of either end.
bool Step(TLeg& L, short FromEvents, short ToEvents) {
  constexpr unsigned kFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;
  if (L.Pending > 0 && (ToEvents & (POLLOUT | POLLERR | POLLHUP))) {
    const ssize_t N = ::splice(L.Pipe[0], nullptr, L.To, nullptr, L.Pending, kFlags);
    if (N < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (N > 0) {
      L.Pending -= static_cast<size_t>(N);
      L.Full = false;
    }
  }
  if (L.WantsInput() && (FromEvents & (POLLIN | POLLERR | POLLHUP))) {
    const ssize_t N = ::splice(L.From, nullptr, L.Pipe[1], nullptr, L.Room - L.Pending, kFlags);
    if (N < 0 && errno != EAGAIN && errno != EINTR) return false;
    // A readable end with nothing taken: the pipe is full (an empty pipe
    // always takes what there is).
    if (N < 0 && errno == EAGAIN && L.Pending > 0) L.Full = true;
    if (L.FromTcp) AckAtOnce(L.From);
    if (N == 0) L.Ended = true;
    if (N > 0) L.Pending += static_cast<size_t>(N);
  }
  if (L.Ended && L.Pending == 0 && !L.Closed) {
    // The end of one direction goes on as a half close.
    if (::shutdown(L.To, SHUT_WR) != 0 && L.To == 1) ::close(1);
    L.Closed = true;
  }
  return true;
}

bool IsTcp(int Fd) {
  int Type = 0;
  socklen_t Size = sizeof Type;
  sockaddr_storage Address{};
  socklen_t AddressSize = sizeof Address;
  return ::getsockopt(Fd, SOL_SOCKET, SO_TYPE, &Type, &Size) == 0 && Type == SOCK_STREAM &&
         ::getsockname(Fd, reinterpret_cast<sockaddr*>(&Address), &AddressSize) == 0 &&
         (Address.ss_family == AF_INET || Address.ss_family == AF_INET6);
}

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc != 3) {
    std::fprintf(stderr, "usage: corvelle-rsync-relay HOST PORT\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  std::string Host = Argv[1];
  // An address written as in a URL, "[::1]".
  if (Host.size() > 2 && Host.front() == '[' && Host.back() == ']') Host = Host.substr(1, Host.size() - 2);
  std::string Error;
  const int Daemon = Connect(Host, Argv[2], Error);
  if (Daemon < 0) {
    std::fprintf(stderr, "corvelle-rsync-relay: cannot connect to %s port %s: %s\n", Host.c_str(), Argv[2],
                 Error.c_str());
    return 1;
  }
  const bool InTcp = IsTcp(0), OutTcp = IsTcp(1);
  Tune(Daemon);
  if (InTcp) Tune(0);
  if (OutTcp) Tune(1);
  for (const int Fd : {0, 1, Daemon}) (void)::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) | O_NONBLOCK);
  TLeg Up{0, Daemon, InTcp}, Down{Daemon, 1, true};
  if (!OpenPipe(Up) || !OpenPipe(Down)) {
    std::fprintf(stderr, "corvelle-rsync-relay: cannot make a pipe: %s\n", std::strerror(errno));
    return 1;
  }
  // Until the daemon has ended and all it sent has been handed on.
  while (!Down.Closed) {
    pollfd P[3] = {{0, 0, 0}, {Daemon, 0, 0}, {1, 0, 0}};
    if (Up.WantsInput()) P[0].events |= POLLIN;
    if (Up.Pending > 0) P[1].events |= POLLOUT;
    if (Down.WantsInput()) P[1].events |= POLLIN;
    if (Down.Pending > 0) P[2].events |= POLLOUT;
    // An end with nothing asked of it is left out: a closed one would
    // report its hang-up at every turn.
    for (pollfd& F : P)
      if (F.events == 0) F.fd = -1;
    if (::poll(P, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (!Step(Up, P[0].revents, P[1].revents) || !Step(Down, P[1].revents, P[2].revents)) {
      std::fprintf(stderr, "corvelle-rsync-relay: connection to %s port %s: %s\n", Host.c_str(), Argv[2],
                   std::strerror(errno));
      return 1;
    }
  }
  return 0;
}
