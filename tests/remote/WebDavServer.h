// The loopback WebDAV server of the tests: Debian's Apache (apache2 with
// mod_dav, mod_dav_fs, mod_dav_lock, Basic authentication from an htpasswd
// file and, for https, mod_ssl) run in the foreground with its own
// configuration, lock database, logs and pid file in the test's folder. As
// root it runs as nobody, and its DAV folder belongs to nobody.
#pragma once

#include <string>

#include "tests/remote/FtpServers.h"

namespace ftptest {

struct DavOptions {
  std::string Cert, Key;  // https when set
  std::string User = kUser;
  std::string Password = kPassword;
  bool RefusePut = false;       // every PUT answered 403
  long long BodyLimit = 0;      // LimitRequestBody when above 0 (413 above it)
  std::string RefuseMoveOf;     // a MOVE of a path holding this text answered 403
};

// Serves Folder + "/root" as "/" on 127.0.0.1:Port() (Root() of the base).
class ApacheDav : public LoopbackFtpServer {
 public:
  explicit ApacheDav(const std::string& Folder, const DavOptions& Options = {});
  // Gives everything below Root() to the server's user (after a test has
  // put files there as root); nothing for an ordinary user.
  void HandOver() const;
  std::string ErrorLog() const;
  // One line "METHOD /path STATUS" per request served.
  std::string AccessLog() const;
  // "http://" or "https://" + "127.0.0.1:" + port.
  std::string Origin() const;

 private:
  std::string folder_;
  bool tls_ = false;
};

}  // namespace ftptest
