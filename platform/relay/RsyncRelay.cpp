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
#include <vector>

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

// One direction: what was read from From and is not yet written to To.
struct TLeg {
  int From, To;
  bool FromTcp;
  std::vector<char> Buffer = std::vector<char>(256 * 1024);
  size_t Start = 0, End = 0;
  bool Ended = false;  // From has ended (and To was told, once drained)
  bool Closed = false;
};

// Moves what it can without waiting; false on a failure of either end.
bool Step(TLeg& L, short FromEvents, short ToEvents) {
  if (L.Start < L.End && (ToEvents & (POLLOUT | POLLERR | POLLHUP))) {
    const ssize_t N = ::write(L.To, L.Buffer.data() + L.Start, L.End - L.Start);
    if (N < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (N > 0) L.Start += static_cast<size_t>(N);
    if (L.Start == L.End) L.Start = L.End = 0;
  }
  if (!L.Ended && L.End == 0 && (FromEvents & (POLLIN | POLLERR | POLLHUP))) {
    const ssize_t N = ::read(L.From, L.Buffer.data(), L.Buffer.size());
    if (N < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (L.FromTcp) AckAtOnce(L.From);
    if (N == 0) L.Ended = true;
    if (N > 0) L.End = static_cast<size_t>(N);
  }
  if (L.Ended && L.End == 0 && !L.Closed) {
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
  // Until the daemon has ended and all it sent has been handed on.
  while (!Down.Closed) {
    pollfd P[3] = {{0, 0, 0}, {Daemon, 0, 0}, {1, 0, 0}};
    if (!Up.Ended && Up.End == 0) P[0].events |= POLLIN;
    if (Up.Start < Up.End) P[1].events |= POLLOUT;
    if (!Down.Ended && Down.End == 0) P[1].events |= POLLIN;
    if (Down.Start < Down.End) P[2].events |= POLLOUT;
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
