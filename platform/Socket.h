// TCP for the blocking socket layer: resolution, descriptors non-blocking
// underneath (every wait a poll with a time-out), and the table of errno and
// resolver failures to the layer's numbers (35 would block, 54 reset ...).
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/PosixFile.h"

// The socket layer's error numbers. The socket layer reports these, never a
// raw Linux errno (Linux 36 is ENAMETOOLONG, here it is "in progress").
namespace SockError {
inline constexpr int None = 0;
inline constexpr int HostNotFound = 1;     // resolver: no such name
inline constexpr int TryAgain = 2;         // resolver: temporary failure
inline constexpr int NoRecovery = 3;       // resolver: permanent failure
inline constexpr int NoData = -6;          // resolver: name without an address of that kind
inline constexpr int Unusable = -2;        // SOCKS, tunnel and TLS failures
inline constexpr int Interrupted = 4;
inline constexpr int BadDescriptor = 9;
inline constexpr int AccessDenied = 13;
inline constexpr int InvalidArgument = 22;
inline constexpr int TooManyFiles = 24;
inline constexpr int WouldBlock = 35;
inline constexpr int InProgress = 36;
inline constexpr int AddressFamily = 47;
inline constexpr int AddressInUse = 48;
inline constexpr int ConnAborted = 53;     // also: a transfer stopped by its stop flag
inline constexpr int ConnReset = 54;       // also: the peer closed the connection
inline constexpr int NoBuffers = 55;       // also: a line or head over its limit
inline constexpr int NotConnected = 57;
inline constexpr int TimedOut = 60;
inline constexpr int ConnRefused = 61;
inline constexpr int HostUnreachable = 65;
}  // namespace SockError

// Maps an errno by name. 0 gives 0; an errno the table does not name gives
// 5 (an input/output error), never the Linux number itself.
int ErrnoToSocketError(int Errno);
// Maps a getaddrinfo result: no such name 1, temporary failure 2, permanent
// failure 3, no address of the wanted kind -6; EAI_SYSTEM through the errno
// table with Errno.
int ResolverToSocketError(int Code, int Errno);

enum class SockFamily { Any, IPv4, IPv6 };

// One resolved address with its port.
struct SockAddress {
  sockaddr_storage Storage{};
  socklen_t Length = 0;

  SockFamily Family() const;
  // The numeric address ("127.0.0.1", "::1"); empty when none is held.
  std::string Ip() const;
  // The address bytes in network order: 4 for IPv4, 16 for IPv6.
  std::string RawAddress() const;
  int Port() const;
};

// Resolves Host and Port (a number or a service name). Family Any takes
// both kinds; with PreferIPv4 the IPv4 addresses come first. Passive with an
// empty host gives the wildcard address for binding. 0 with at least one
// address in Out, or a socket error number.
int SockResolve(const std::string& Host, const std::string& Port, SockFamily Family, bool PreferIPv4, bool Passive,
                std::vector<SockAddress>& Out);
// True when Host is a numeric IPv4 or IPv6 address.
bool SockIsNumericAddress(const std::string& Host);
// True when the numeric address Ip ("::ffff:a.b.c.d" as its IPv4 form) is
// this machine's own: a loopback or unspecified address, or one the system
// lets a socket bind to (any local interface's). Every local user can then
// connect from it, so a connection from it does not tell who made it. An
// address that does not parse is not taken as local (false); a failed check
// of a parsed one counts as local.
bool SockIsOwnAddress(const std::string& Ip);

// A TCP stream descriptor of the family, close-on-exec and non-blocking.
int SockOpen(SockFamily Family, PosixFd& Out);
// Turns off the delay of small segments (Nagle) on a TCP descriptor: a
// request or block that ends in a small write otherwise waits for the peer's
// delayed acknowledgement (40 ms) in every exchange. Failure is harmless and
// ignored. SockOpen and SockAccept do this for every socket they hand out.
void SockSetNoDelay(int Fd);
int SockBind(int Fd, const SockAddress& Address);
// Connects and waits for the outcome without a limit of its own: the
// system's connect time-out ends an unanswered attempt (60).
int SockConnect(int Fd, const SockAddress& Address);
// The two halves of SockConnect, for a caller that waits on its own terms:
// starts the connect (0 with Pending set while it is under way, else its
// outcome) and, once Fd polls writable, gives the outcome of a pending one.
int SockConnectStart(int Fd, const SockAddress& Address, bool& Pending);
int SockConnectResult(int Fd);
int SockListen(int Fd, int Backlog);
// Takes one waiting connection (non-blocking as well); 35 when none waits.
int SockAccept(int Fd, PosixFd& Out);

// One send without the broken-pipe signal. 0 with Sent > 0; 35 when the
// system buffer is full (nothing sent).
int SockSend(int Fd, const void* Data, size_t Size, size_t& Sent);
// One receive. 0 with Received > 0; 0 with Received 0 when the peer closed
// its side; 35 when nothing is waiting.
int SockRecv(int Fd, void* Data, size_t Size, size_t& Received);
// Waits up to TimeoutMs (-1: without limit) until Fd is readable (or
// writable); a closed or failed connection counts as ready. Interrupted waits
// continue with the time left. 0 with Ready set, or a socket error number.
int SockPoll(int Fd, bool ForWrite, int TimeoutMs, bool& Ready);
// Bytes the system holds for reading.
int SockPending(int Fd, int& Count);
// Ends the sending direction (the peer reads the end of the data).
int SockShutdownSend(int Fd);

int SockLocalAddress(int Fd, SockAddress& Out);
int SockPeerAddress(int Fd, SockAddress& Out);

// Socket options, applied at once.
int SockSetBufferSize(int Fd, bool Receive, int Bytes);
int SockSetLinger(int Fd, bool Enabled, int Seconds);
int SockSetReuseAddress(int Fd, bool Enabled);
