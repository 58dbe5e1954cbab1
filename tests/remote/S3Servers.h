// The loopback S3 server of the tests: the npm package s3rver (pinned in
// tests/servers, installed by scripts/setup), started through
// tests/servers/s3rver.js, which makes it answer an upload only once the
// object is stored, on a free port of 127.0.0.1 with its default key pair,
// stopped with the object.
#pragma once

#include <memory>
#include <string>

#include "tests/remote/FtpServers.h"

namespace s3test {

inline const std::string kAccessKey = "S3RVER";
inline const std::string kSecretKey = "S3RVER";
// A second key pair of the server, whose key holds "@" and whose secret holds
// "@", ":", "/", "%" and "+". The server looks the key up (it checks no
// Version 4 signature).
inline const std::string kOddAccessKey = "CORVELLE@ODD";
inline const std::string kOddSecretKey = "se@c:re/t%25+";

class S3rver {
 public:
  // Serves the objects kept in Folder + "/data"; a server that cannot start
  // fails the test with its log.
  explicit S3rver(const std::string& Folder);
  bool Ok() const { return port_ > 0; }
  int Port() const { return port_; }
  // "127.0.0.1:port".
  std::string Endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  // What the server wrote about the requests so far (for example "Stored
  // part 2 of <upload id>").
  std::string LogText() const;

 private:
  std::string log_;
  ftptest::Child child_;
  int port_ = 0;
};

}  // namespace s3test
