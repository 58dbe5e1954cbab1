// The loopback blob storage server of the tests: the npm package azurite
// (pinned in tests/servers, installed by scripts/setup) on a free port of
// 127.0.0.1 with the emulator's published development account, stopped with
// the object. It checks every request's Shared Key signature.
#pragma once

#include <string>

#include "tests/remote/FtpServers.h"

namespace aztest {

inline const std::string kAccount = "devstoreaccount1";
inline const std::string kKey =
    "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";

class Azurite {
 public:
  // Keeps its data in Folder + "/data"; a server that cannot start fails the
  // test with its log.
  explicit Azurite(const std::string& Folder);
  bool Ok() const { return port_ > 0; }
  int Port() const { return port_; }
  // "127.0.0.1:port".
  std::string Endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  // What the server wrote about the requests so far (its debug log).
  std::string LogText() const;

 private:
  std::string log_;
  std::string debug_;
  ftptest::Child child_;
  int port_ = 0;
};

}  // namespace aztest
