// The scripted loopback fake of the document service
// (tests/servers/doc_service_fake.py, Debian's python3) over HTTPS with the
// socket tests' test CA, as a child process of the test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "remote/net/httpsend.h"
#include "tests/remote/FtpServers.h"
#include "tests/remote/LoopbackPorts.h"
#include "tests/support/WaitUntil.h"
#include "tests/remote/net/LoopbackServer.h"

namespace doctest {

using ftptest::Child;
using ftptest::Slurp;

inline const std::string kAccount = "me@mail.example";
inline const std::string kSecret = "s3cret-pass";

// The fake as a child process, scripted through its control requests.
class DocFake {
 public:
  explicit DocFake(const std::string& Folder) : log_(Folder + "/fake.log") {
    using namespace std::chrono_literals;
    const nettest::TestCerts& C = nettest::Certs();
    // It takes a free port itself and names it once it listens.
    if (child_.Start({"/usr/bin/python3", CORVELLE_DOC_SERVICE_FAKE, "--cert", C.ServerCert, "--key", C.ServerKey,
                      "--account", kAccount, "--password", kSecret},
                     log_))
      (void)testsupport::WaitUntil(
          [&] { return (port_ = looptest::PortNamedInLog(log_, "ready ")) > 0 || !child_.Running(); }, 30s);
    if (port_ == 0) ADD_FAILURE() << "cannot start the document-service fake (python3): " << Slurp(log_);
  }
  bool Ok() const { return port_ > 0; }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  // POST /_control/<What> with a JSON body; the reply body.
  std::string Control(const std::string& What, const std::string& Json = "{}") {
    THTTPSend Http;
    Http.Sock().SSL().CertCAFile = nettest::Certs().CaFile;
    TMemoryStream Send, Received;
    Send.Write(Json.data(), static_cast<int64_t>(Json.size()));
    Http.SendDocument = &Send;
    Http.RcvDocument = &Received;
    Http.MimeType = "application/json";
    EXPECT_TRUE(Http.HttpRequest("POST", "https://" + Host() + "/_control/" + What));
    EXPECT_EQ(Http.ResultCode, 200) << What;
    return Received.DataString();
  }
  // Adds an item; its resource id.
  std::string Add(const std::string& Kind, const std::string& Title, const std::vector<std::string>& Parents = {},
                  const std::string& Content = {}) {
    std::string P;
    for (const std::string& Id : Parents) P += (P.empty() ? "\"" : ",\"") + Id + "\"";
    const std::string Reply = Control("add", "{\"kind\":\"" + Kind + "\",\"title\":\"" + Title + "\",\"parents\":[" +
                                                 P + "],\"content\":\"" + Content + "\"}");
    const std::string Mark = "\"id\": \"";
    const size_t At = Reply.find(Mark);
    EXPECT_NE(At, std::string::npos) << Reply;
    if (At == std::string::npos) return {};
    return Reply.substr(At + Mark.size(), Reply.find('"', At + Mark.size()) - At - Mark.size());
  }
  // The request log (as JSON text), emptied.
  std::string TakeLog() { return Control("log", "{\"clear\":true}"); }

 private:
  std::string log_;
  Child child_;
  int port_ = 0;
};

}  // namespace doctest
