// A loopback SMTP server for the e-mail tests: Debian's aiosmtpd run through
// /usr/bin/python3 (smtp_test_server.py) in one of three modes, saving every
// message it accepts as a file in its folder and every byte it reads in the
// clear as another.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace smtptest {

inline const std::string kUser = "mailer";
inline const std::string kPassword = "s3cr:et pass";
// kPassword in every form an AUTH command could carry it: as it is, in
// Base64 (LOGIN) and in the Base64 token of PLAIN.
std::vector<std::string> PasswordForms();

// Plain offers AUTH PLAIN and LOGIN without any encryption (and no
// STARTTLS); StartTls requires the upgrade before MAIL and AUTH.
enum class Mode { Plain, StartTls, ImplicitTls };

// A running server; stopped (SIGTERM, then SIGKILL) with the object. A server
// that cannot start fails the test with its log (Ok() false).
class SmtpServer {
 public:
  // Folder: where messages go (made when missing). Cert/Key: the server's
  // certificate for the TLS modes (the CA-signed one when empty).
  SmtpServer(Mode M, const std::string& Folder, const std::string& Cert = {}, const std::string& Key = {});
  ~SmtpServer();
  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  bool Ok() const { return port_ > 0; }
  int Port() const { return port_; }
  std::string HostText() const { return "127.0.0.1:" + std::to_string(port_); }
  void Stop();
  // The messages saved so far, oldest first (whole files).
  std::vector<std::string> Messages() const;
  // Every byte the server read in the clear so far: all of a Plain session,
  // a StartTls one up to the upgrade, nothing in ImplicitTls.
  std::string Wire() const;
  // Waits up to Ms for at least Count messages.
  std::vector<std::string> WaitForMessages(size_t Count, int Ms = 10000) const;

 private:
  std::string folder_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The body part of a saved MIME message with its quoted-printable decoded
// (the whole message when it has no such part).
std::string DecodedBody(const std::string& Message);
// The value of header Name ("Subject") of a saved message, unfolded.
std::string Header(const std::string& Message, const std::string& Name);

}  // namespace smtptest
