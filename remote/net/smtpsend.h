// The SMTP client over TTCPBlockSocket: implicit TLS or STARTTLS whenever the
// server offers it (never a plain fall-back after a failed handshake), EHLO
// (HELO when refused), AUTH PLAIN or LOGIN over an encrypted connection only,
// MAIL, RCPT, DATA with dot-stuffing, and QUIT.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "remote/net/blcksock.h"

// One SMTP session. Used by one thread; AbortSocket of Sock() may come from
// the status hook on that thread. Operations answer success; the last reply
// is in ResultCode, ResultString (its last line) and FullResult (all its
// lines, at most MaxReplyLines). Commands holding CR, LF or NUL are never
// sent. The protocol log shows commands and replies, never the credentials
// ("AUTH PLAIN ***").
class TSMTPSend : public TSynaClient {
 public:
  TSMTPSend();
  ~TSMTPSend() override;
  TSMTPSend(const TSMTPSend&) = delete;
  TSMTPSend& operator=(const TSMTPSend&) = delete;

  // TLS right after the TCP connection (port 465 style).
  bool FullSSL = false;
  int32_t MaxReplyLines = 100;

  int32_t ResultCode = 0;
  std::string ResultString;
  std::vector<std::string> FullResult;

  TTCPBlockSocket& Sock() { return sock_; }
  // The session runs encrypted.
  bool TLSActive() { return sock_.SSL().SSLEnabled(); }
  // The server announced this EHLO keyword ("SIZE", "STARTTLS", "AUTH").
  bool HasExtension(const std::string& Keyword) const;

  // Connects, reads the greeting, EHLO (HELO when EHLO is refused), STARTTLS
  // when offered (and EHLO again), and authenticates when UserName is not
  // empty (PLAIN, else LOGIN; a server that offers neither fails the login).
  // Credentials go over TLS only: on a connection that is still plain the
  // session ends with QUIT before any AUTH, and ResultString names the
  // server and says that nothing was sent. Without UserName a plain
  // connection delivers as before. False on any failure; the reply or the
  // socket error tells why.
  bool Login();
  // "MAIL FROM:<Address>" with "SIZE=" when the server announced SIZE.
  bool MailFrom(const std::string& Address, int64_t Size);
  // "RCPT TO:<Address>".
  bool MailTo(const std::string& Address);
  // DATA, the lines with CR LF line ends (line feeds inside a line start new
  // lines, a line beginning with "." gets a second one), ".".
  bool MailData(const std::vector<std::string>& Lines);
  // QUIT and the end of the connection.
  bool Logout();
  // The reply lines joined with CR LF.
  std::string FullResultText() const;

 private:
  bool ReadResult();
  bool Command(const std::string& Text, const std::string& Shown = {});
  bool Ehlo();
  bool StartTls();
  bool Authenticate();
  void FailLocally(const std::string& Text);

  TTCPBlockSocket sock_;
  std::vector<std::string> extensions_;  // EHLO lines after the greeting line, upper-cased
};
