// The kind of a remote failure, set where the failure is raised (the socket
// layer, a transport, a back-end) and read by the attempts layer, which
// decides by the kind alone whether another attempt can mend it.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

enum class TFailureKind : uint8_t {
  fkRefusedTrust,    // the server's host key or certificate not trusted (changed, unknown)
  fkRefusedLogin,    // the server refused the user name, password or key
  fkMissingSetting,  // a key or setting the side needs is not there
  fkUnreachable,     // no connection came about: refused port, no route, resolver failing for now
  fkNameUnknown,     // the resolver says the host name does not exist
  fkNoAnswer,        // the server did not answer in time
  fkConnectionLost,  // the connection ended or was cut in the middle of an exchange
  fkServerBusy,      // the server's reply says it failed for now (FTP 421/4xx, HTTP 408/429/5xx)
  fkServerError,     // the server's reply says it failed, for good; also anything raised without a kind
};

// The kind an exception carries; every failure class of the remote layers
// derives from it, and a failure re-raised in another class passes its kind
// on (FailureKindOf of the original).
class TKindedFailure {
 public:
  explicit TKindedFailure(TFailureKind K) : Kind(K) {}
  virtual ~TKindedFailure() = default;
  TFailureKind Kind;
};

// The kind E carries. An exception raised without one (a local failure, a
// library's own) is fkServerError: nothing says another attempt would go
// differently, and repeating it costs the time-out again on each attempt,
// while every wait that could end differently is raised with its kind by
// the socket layer and the transports.
TFailureKind FailureKindOf(const std::exception& E);

// Whether another attempt within the run can mend a failure of Kind: a
// connection that did not come about or was lost, no answer in time, a
// server that said "not now". A refusal (trust, login), a missing setting,
// a name the resolver does not know and a server's final "no" end at once.
bool RetryMends(TFailureKind Kind);

// Why a failure of Kind ends without another attempt, for the run log's
// "not retried within this run" line ("the server refused the login");
// empty for the kinds RetryMends.
std::string NotRetriedText(TFailureKind Kind);

// The kind of a failure of the socket layer (a SockError number): a
// refused or unroutable connection and a temporary resolver failure are
// fkUnreachable, an unknown name fkNameUnknown, a time-out fkNoAnswer, a
// reset or closed connection fkConnectionLost. 0 (no socket error, yet no
// reply) is fkConnectionLost; a TLS or proxy failure (SockError::Unusable)
// and any other number fkServerError.
TFailureKind SocketFailureKind(int32_t SocketError);

// The kind of an HTTP status that says a request failed: 401 and 407
// fkRefusedLogin, 408, 425, 429, 500, 502, 503 and 504 fkServerBusy, any
// other fkServerError.
TFailureKind HttpStatusKind(int32_t Status);

// The kind of an FTP reply that says a command failed: 421 and the other
// 4xx replies fkServerBusy, 530 fkRefusedLogin, any other fkServerError.
TFailureKind FtpReplyKind(int32_t Code);
