// TCP descriptors, name resolution, poll waits and the socket error table.
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// One pair of the table below, read in one direction only: from the system's errno to the number
// handed to callers.
struct ErrnoRow {
  int Errno;
  int Code;
};

// Linux errno -> the socket layer's number, by name.
constexpr ErrnoRow kSocketTable[] = {
    {0, 0},
    {EPERM, 13},  // 1 would read "Host not found"
    {EINTR, 4},
    {EIO, 5},
    {EBADF, 9},
    {ENOMEM, 12},
    {EACCES, 13},
    {EFAULT, 14},
    {EINVAL, 22},
    {ENFILE, 23},
    {EMFILE, 24},
    {EPIPE, 32},
    {EAGAIN, 35},
    {EINPROGRESS, 36},
    {EALREADY, 37},
    {ENOTSOCK, 38},
    {EDESTADDRREQ, 39},
    {EMSGSIZE, 40},
    {EPROTOTYPE, 41},
    {ENOPROTOOPT, 42},
    {EPROTONOSUPPORT, 43},
    {ESOCKTNOSUPPORT, 44},
    {EOPNOTSUPP, 45},
    {EPFNOSUPPORT, 46},
    {EAFNOSUPPORT, 47},
    {EADDRINUSE, 48},
    {EADDRNOTAVAIL, 49},
    {ENETDOWN, 50},
    {ENETUNREACH, 51},
    {ENETRESET, 52},
    {ECONNABORTED, 53},
    {ECONNRESET, 54},
    {ENOBUFS, 55},
    {EISCONN, 56},
    {ENOTCONN, 57},
    {ESHUTDOWN, 58},
    {ETOOMANYREFS, 59},
    {ETIMEDOUT, 60},
    {ECONNREFUSED, 61},
    {ELOOP, 62},
    {ENAMETOOLONG, 63},
    {EHOSTDOWN, 64},
    {EHOSTUNREACH, 65},
    {ENOTEMPTY, 66},
    {EUSERS, 68},
    {EDQUOT, 69},
    {ESTALE, 70},
    {EREMOTE, 71},
};

// Reads errno, so it has to run straight after the failed call, before anything else can overwrite
// the value.
int LastSocketError() { return ErrnoToSocketError(errno); }

// Taken from the steady clock, so a change of the wall time neither shortens nor stretches a wait
// in SockPoll.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// SockFamily::Any falls to IPv4 here, since a socket needs one definite domain.
int DomainOf(SockFamily Family) { return Family == SockFamily::IPv6 ? AF_INET6 : AF_INET; }

}  // namespace

// Scans the table from the top, so the first matching row wins: ECONNREFUSED gives 61, and 0 stays
// 0, which SockConnectResult relies on for success.
int ErrnoToSocketError(int Errno) {
  if (Errno == EWOULDBLOCK) return SockError::WouldBlock;
  for (const ErrnoRow& Row : kSocketTable)
    if (Row.Errno == Errno) return Row.Code;
  // An errno without a row gets the same number as EIO, so an unknown failure never reads as 0.
  return 5;
}

// Errno counts only for EAI_SYSTEM; the other resolver codes carry their whole meaning in Code.
int ResolverToSocketError(int Code, int Errno) {
  switch (Code) {
    case 0:
      return 0;
    case EAI_NONAME:
      return SockError::HostNotFound;
    case EAI_AGAIN:
      return SockError::TryAgain;
    case EAI_FAIL:
      return SockError::NoRecovery;
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
    case EAI_ADDRFAMILY:
      return SockError::NoData;
    case EAI_FAMILY:
      return SockError::AddressFamily;
    case EAI_MEMORY:
      return SockError::NoBuffers;
    case EAI_SERVICE:
    case EAI_SOCKTYPE:
    case EAI_BADFLAGS:
      return SockError::InvalidArgument;
    case EAI_SYSTEM:
      // With EAI_SYSTEM but no errno, the table would turn 0 into success, so the failure is
      // reported as NoRecovery instead.
      return Errno != 0 ? ErrnoToSocketError(Errno) : SockError::NoRecovery;
    default:
      return SockError::NoRecovery;
  }
}

// Length 0 marks an address that was never filled, and Storage is not looked at then; Ip,
// RawAddress and Port follow the same rule.
SockFamily SockAddress::Family() const {
  if (Length == 0) return SockFamily::Any;
  return Storage.ss_family == AF_INET6 ? SockFamily::IPv6 : SockFamily::IPv4;
}

std::string SockAddress::Ip() const {
  // INET6_ADDRSTRLEN is the longer of the two text limits, so one buffer serves both families.
  char Text[INET6_ADDRSTRLEN] = {};
  if (Length == 0) return {};
  if (Storage.ss_family == AF_INET6) {
    const auto* A = reinterpret_cast<const sockaddr_in6*>(&Storage);
    if (!::inet_ntop(AF_INET6, &A->sin6_addr, Text, sizeof Text)) return {};
  } else {
    const auto* A = reinterpret_cast<const sockaddr_in*>(&Storage);
    if (!::inet_ntop(AF_INET, &A->sin_addr, Text, sizeof Text)) return {};
  }
  return Text;
}

std::string SockAddress::RawAddress() const {
  if (Length == 0) return {};
  if (Storage.ss_family == AF_INET6)
    return std::string(reinterpret_cast<const char*>(&reinterpret_cast<const sockaddr_in6*>(&Storage)->sin6_addr), 16);
  return std::string(reinterpret_cast<const char*>(&reinterpret_cast<const sockaddr_in*>(&Storage)->sin_addr), 4);
}

int SockAddress::Port() const {
  if (Length == 0) return 0;
  if (Storage.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&Storage)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&Storage)->sin_port);
}

// Replaces Out with the addresses in the resolver's order, or with the preferred family first when
// Family is Any. The look-up blocks the calling thread until the resolver answers.
int SockResolve(const std::string& Host, const std::string& Port, SockFamily Family, bool PreferIPv4, bool Passive,
                std::vector<SockAddress>& Out) {
  Out.clear();
  addrinfo Hints{};
  Hints.ai_family = Family == SockFamily::IPv4 ? AF_INET : Family == SockFamily::IPv6 ? AF_INET6 : AF_UNSPEC;
  // Without a fixed socket type the resolver may list each address once per type, and Out would
  // hold duplicates.
  Hints.ai_socktype = SOCK_STREAM;
  Hints.ai_protocol = IPPROTO_TCP;
  if (Passive) Hints.ai_flags |= AI_PASSIVE;
  addrinfo* List = nullptr;
  // Cleared so that a leftover errno from an earlier call is not taken for the reason of an
  // EAI_SYSTEM failure.
  errno = 0;
  // getaddrinfo refuses a missing host together with a missing port, so an empty Port becomes "0".
  // A null host means the wildcard address with Passive and loopback without it.
  const int Rc = ::getaddrinfo(Host.empty() ? nullptr : Host.c_str(), Port.empty() ? "0" : Port.c_str(), &Hints,
                               &List);
  if (Rc != 0) return ResolverToSocketError(Rc, errno);
  for (const addrinfo* I = List; I; I = I->ai_next) {
    if (I->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SockAddress A;
    std::memcpy(&A.Storage, I->ai_addr, I->ai_addrlen);
    A.Length = I->ai_addrlen;
    Out.push_back(A);
  }
  ::freeaddrinfo(List);
  if (Out.empty()) return SockError::NoData;
  if (Family == SockFamily::Any) {
    const SockFamily First = PreferIPv4 ? SockFamily::IPv4 : SockFamily::IPv6;
    // The partition is stable, so the resolver's ranking survives within each family: with
    // PreferIPv4, v6a, v4a, v6b, v4b becomes v4a, v4b, v6a, v6b.
    std::stable_partition(Out.begin(), Out.end(), [&](const SockAddress& A) { return A.Family() == First; });
  }
  return 0;
}

// Only parses the text and never asks the resolver. inet_pton wants the full dotted form, so
// "127.1" is not numeric, nor is an IPv6 address in brackets.
bool SockIsNumericAddress(const std::string& Host) {
  in6_addr Buf6;
  in_addr Buf4;
  return ::inet_pton(AF_INET, Host.c_str(), &Buf4) == 1 || ::inet_pton(AF_INET6, Host.c_str(), &Buf6) == 1;
}

// Answers from the text alone where it can, and otherwise lets a trial bind decide. Text that is
// no numeric address is not own.
bool SockIsOwnAddress(const std::string& Ip) {
  static const std::string kMapped = "::ffff:";
  std::string Plain = Ip;
  if (Plain.size() > kMapped.size() && Plain.compare(0, kMapped.size(), kMapped) == 0 &&
      Plain.find('.') != std::string::npos)
    Plain = Plain.substr(kMapped.size());
  sockaddr_storage Storage{};
  socklen_t Length = 0;
  auto* V4 = reinterpret_cast<sockaddr_in*>(&Storage);
  auto* V6 = reinterpret_cast<sockaddr_in6*>(&Storage);
  if (::inet_pton(AF_INET, Plain.c_str(), &V4->sin_addr) == 1) {
    const uint32_t Host = ntohl(V4->sin_addr.s_addr);
    if ((Host >> 24) == 127 || Host == 0) return true;
    V4->sin_family = AF_INET;
    Length = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, Plain.c_str(), &V6->sin6_addr) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&V6->sin6_addr) || IN6_IS_ADDR_UNSPECIFIED(&V6->sin6_addr)) return true;
    // A link-local address needs its interface to bind; it is on the local
    // link at least, and taken as this machine's.
    if (IN6_IS_ADDR_LINKLOCAL(&V6->sin6_addr)) return true;
    V6->sin6_family = AF_INET6;
    Length = sizeof(sockaddr_in6);
  } else {
    return false;
  }
  // The system binds only to its own addresses: EADDRNOTAVAIL for another's.
  const int Fd = ::socket(Storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Without a socket nothing can be tested, and the address is then taken as own.
  if (Fd < 0) return true;
  // The port is still 0 from the zeroed Storage, so the system picks a free one and a port in use
  // cannot spoil the test.
  const bool Bound = ::bind(Fd, reinterpret_cast<const sockaddr*>(&Storage), Length) == 0;
  // Saved before close, which may change errno.
  const int Errno = errno;
  (void)::close(Fd);
  return Bound || Errno != EADDRNOTAVAIL;
}

void SockSetNoDelay(int Fd) {
  const int On = 1;
  (void)::setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &On, sizeof On);
}

// The descriptor is non-blocking from the start, so connect, send and receive on it may answer
// that they would block; SockPoll does the waiting. Out is left alone on failure.
int SockOpen(SockFamily Family, PosixFd& Out) {
  const int Fd = ::socket(DomainOf(Family), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (Fd < 0) return LastSocketError();
  SockSetNoDelay(Fd);
  Out = PosixFd(Fd);
  return 0;
}

int SockBind(int Fd, const SockAddress& Address) {
  if (::bind(Fd, reinterpret_cast<const sockaddr*>(&Address.Storage), Address.Length) != 0) return LastSocketError();
  return 0;
}

// Returns 0 both for a finished connect and for one under way; Pending tells them apart. When it
// is set, wait for writability and then ask SockConnectResult.
int SockConnectStart(int Fd, const SockAddress& Address, bool& Pending) {
  Pending = false;
  if (::connect(Fd, reinterpret_cast<const sockaddr*>(&Address.Storage), Address.Length) == 0) return 0;
  // An interrupted connect goes on in the background, and calling it again would answer EALREADY,
  // so EINTR counts as pending rather than being retried.
  if (errno != EINPROGRESS && errno != EINTR) return LastSocketError();
  Pending = true;
  return 0;
}

// Reading SO_ERROR also clears it, so the outcome of a connect can be fetched only once. It is
// meaningful after the socket has become writable.
int SockConnectResult(int Fd) {
  int SoError = 0;
  socklen_t Len = sizeof SoError;
  if (::getsockopt(Fd, SOL_SOCKET, SO_ERROR, &SoError, &Len) != 0) return LastSocketError();
  return ErrnoToSocketError(SoError);
}

int SockConnect(int Fd, const SockAddress& Address) {
  bool Pending = false;
  if (const int Err = SockConnectStart(Fd, Address, Pending); Err != 0 || !Pending) return Err;
  bool Ready = false;
  // With no time limit, SockPoll returns 0 only once the descriptor is ready, so Ready needs no
  // check.
  if (const int Err = SockPoll(Fd, true, -1, Ready); Err != 0) return Err;
  return SockConnectResult(Fd);
}

int SockListen(int Fd, int Backlog) { return ::listen(Fd, Backlog) == 0 ? 0 : LastSocketError(); }

int SockAccept(int Fd, PosixFd& Out) {
  for (;;) {
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so both flags
    // are asked for here.
    const int New = ::accept4(Fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (New >= 0) {
      SockSetNoDelay(New);
      Out = PosixFd(New);
      return 0;
    }
    if (errno != EINTR) return LastSocketError();
  }
}

// May take fewer than Size bytes; the caller sends the rest from Data + Sent.
int SockSend(int Fd, const void* Data, size_t Size, size_t& Sent) {
  Sent = 0;
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that could
    // end the process.
    const ssize_t N = ::send(Fd, Data, Size, MSG_NOSIGNAL);
    if (N >= 0) {
      Sent = static_cast<size_t>(N);
      return 0;
    }
    if (errno != EINTR) return LastSocketError();
  }
}

// A result of 0 with Received 0, for a Size above 0, means the peer has finished sending; no data
// yet on a non-blocking socket is WouldBlock instead.
int SockRecv(int Fd, void* Data, size_t Size, size_t& Received) {
  Received = 0;
  for (;;) {
    const ssize_t N = ::recv(Fd, Data, Size, MSG_NOSIGNAL);
    if (N >= 0) {
      Received = static_cast<size_t>(N);
      return 0;
    }
    if (errno != EINTR) return LastSocketError();
  }
}

// A timeout is no error: it returns 0 with Ready false. A negative TimeoutMs waits without limit,
// and 0 only looks.
int SockPoll(int Fd, bool ForWrite, int TimeoutMs, bool& Ready) {
  Ready = false;
  const int64_t Deadline = TimeoutMs < 0 ? 0 : NowMs() + TimeoutMs;
  for (;;) {
    int Wait = -1;
    // Recomputed on each round, so signals do not extend the wait: of 500 ms, an interruption
    // after 200 leaves 300.
    if (TimeoutMs >= 0) Wait = static_cast<int>(std::max<int64_t>(0, Deadline - NowMs()));
    pollfd P{Fd, static_cast<short>(ForWrite ? POLLOUT : POLLIN), 0};
    const int N = ::poll(&P, 1, Wait);
    if (N > 0) {
      if (P.revents & POLLNVAL) return SockError::BadDescriptor;
      // Hang-up and error events count as ready too; the caller's next call on the socket then
      // reports what happened.
      Ready = true;
      return 0;
    }
    if (N == 0) return 0;
    if (errno != EINTR) return LastSocketError();
  }
}

int SockPending(int Fd, int& Count) {
  Count = 0;
  if (::ioctl(Fd, FIONREAD, &Count) != 0) return LastSocketError();
  return 0;
}

// Closes only the sending half: the peer reads the end of the stream after the data already
// queued, while receiving here goes on.
int SockShutdownSend(int Fd) { return ::shutdown(Fd, SHUT_WR) == 0 ? 0 : LastSocketError(); }

int SockLocalAddress(int Fd, SockAddress& Out) {
  Out = SockAddress{};
  socklen_t Len = sizeof Out.Storage;
  if (::getsockname(Fd, reinterpret_cast<sockaddr*>(&Out.Storage), &Len) != 0) return LastSocketError();
  // Length is set only on success, so after a failure Out still reads as an empty address.
  Out.Length = Len;
  return 0;
}

int SockPeerAddress(int Fd, SockAddress& Out) {
  Out = SockAddress{};
  socklen_t Len = sizeof Out.Storage;
  if (::getpeername(Fd, reinterpret_cast<sockaddr*>(&Out.Storage), &Len) != 0) return LastSocketError();
  Out.Length = Len;
  return 0;
}

// Linux treats Bytes as a request: it doubles the value for its own bookkeeping and caps it at a
// system limit.
int SockSetBufferSize(int Fd, bool Receive, int Bytes) {
  if (::setsockopt(Fd, SOL_SOCKET, Receive ? SO_RCVBUF : SO_SNDBUF, &Bytes, sizeof Bytes) != 0)
    return LastSocketError();
  return 0;
}

// Enabled with 0 seconds makes close drop unsent data and reset the connection.
int SockSetLinger(int Fd, bool Enabled, int Seconds) {
  linger L{Enabled ? 1 : 0, Seconds};
  if (::setsockopt(Fd, SOL_SOCKET, SO_LINGER, &L, sizeof L) != 0) return LastSocketError();
  return 0;
}

// Takes effect at bind, so it has to be set before SockBind.
int SockSetReuseAddress(int Fd, bool Enabled) {
  const int V = Enabled ? 1 : 0;
  if (::setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &V, sizeof V) != 0) return LastSocketError();
  return 0;
}
