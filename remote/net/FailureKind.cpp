// The failure kinds: reading them off an exception, the retry rule, and the
// kinds of socket errors, HTTP statuses and FTP replies.
#include "remote/net/FailureKind.h"

#include "platform/Socket.h"

// Sorts failures into a TFailureKind and answers from the kind alone whether another attempt is
// worthwhile. Three mappers choose a kind from a socket error, an HTTP status or an FTP reply
// code, and each falls back to fkServerError, which is not retried. FailureKindOf gets the kind
// back from a caught exception with a run-time cross cast, since TKindedFailure does not derive
// from std::exception. Nothing here keeps state.
TFailureKind FailureKindOf(const std::exception& E) {
  if (const auto* K = dynamic_cast<const TKindedFailure*>(&E)) return K->Kind;
  return TFailureKind::fkServerError;
}

// The switch lists each kind and has no default, so a compiler can warn when a new kind is not
// placed in either group.
bool RetryMends(TFailureKind Kind) {
  switch (Kind) {
    case TFailureKind::fkUnreachable:
    case TFailureKind::fkNoAnswer:
    case TFailureKind::fkConnectionLost:
    case TFailureKind::fkServerBusy:
      return true;
    case TFailureKind::fkRefusedTrust:
    case TFailureKind::fkRefusedLogin:
    case TFailureKind::fkMissingSetting:
    case TFailureKind::fkNameUnknown:
    case TFailureKind::fkServerError:
      return false;
  }
  return false;
}

std::string NotRetriedText(TFailureKind Kind) {
  switch (Kind) {
    case TFailureKind::fkRefusedTrust: return "the server's identity is not trusted";
    case TFailureKind::fkRefusedLogin: return "the server refused the login";
    case TFailureKind::fkMissingSetting: return "a key or setting the side needs is missing";
    case TFailureKind::fkNameUnknown: return "the server's name cannot be resolved";
    case TFailureKind::fkServerError: return "the failure is not one another attempt can mend";
    // Takes the four kinds RetryMends accepts; a kind added later would also end here and give an
    // empty reason.
    default: return {};
  }
}

// The bare numbers are errno values of macOS and BSD; Linux numbers most of these errors
// differently.
TFailureKind SocketFailureKind(int32_t SocketError) {
  switch (SocketError) {
    case SockError::None:
    case 32:  // broken pipe
    case 52:  // network reset
    case SockError::ConnAborted:
    case SockError::ConnReset:
    case SockError::NotConnected:
    case 58:  // shut down
      return TFailureKind::fkConnectionLost;
    case SockError::TimedOut:
    case SockError::WouldBlock:
      return TFailureKind::fkNoAnswer;
    case 49:  // address not available
    case 50:  // network down
    case 51:  // network unreachable
    case SockError::ConnRefused:
    case 64:  // host down
    case SockError::HostUnreachable:
    case SockError::TryAgain:
      return TFailureKind::fkUnreachable;
    case SockError::HostNotFound:
    case SockError::NoRecovery:
    case SockError::NoData:
      return TFailureKind::fkNameUnknown;
    default:
      return TFailureKind::fkServerError;
  }
}

TFailureKind HttpStatusKind(int32_t Status) {
  switch (Status) {
    case 401:
    case 407:
      return TFailureKind::fkRefusedLogin;
    case 408:
    case 425:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return TFailureKind::fkServerBusy;
    default:
      return TFailureKind::fkServerError;
  }
}

TFailureKind FtpReplyKind(int32_t Code) {
  if (Code == 530) return TFailureKind::fkRefusedLogin;
  // Integer division picks the reply class: 421 / 100 is 4 and so busy, while 550 falls through to
  // the final error.
  if (Code / 100 == 4) return TFailureKind::fkServerBusy;
  return TFailureKind::fkServerError;
}
