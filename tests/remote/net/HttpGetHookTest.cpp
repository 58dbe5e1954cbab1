// The HTTP GET of external commands through the installed HTTP client: the
// answer's lines, the login taken from the address, error statuses, and
// addresses refused before anything is sent; no message shows the login.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "filesystem/NxNiftyClasses_commands.h"
#include "remote/net/httpsend.h"
#include "tests/remote/net/LoopbackServer.h"

namespace {

using nettest::LoopbackServer;
using nettest::RecordedRequests;
using nettest::Reply;

class HttpGetHook : public ::testing::Test {
 protected:
  void SetUp() override { InstallHttpGetTextHook(); }
  void TearDown() override { SetHttpGetTextHandler({}); }
};

TEST_F(HttpGetHook, FetchesTheAnswerWithTheLoginOfTheAddress) {
  auto Requests = std::make_shared<RecordedRequests>();
  LoopbackServer Server(nettest::RecordingScript(
      {Reply("200 OK", "first\nsecond\n"), Reply("200 OK", ""), Reply("404 Not Found", "gone")}, Requests));
  TStringList Answer;
  EXPECT_TRUE(HttpGetText("HTTP://user:pw@127.0.0.1:" + Server.Port() + "/hello.txt", &Answer, false, "", "", "", 0,
                          "", ""));
  ASSERT_EQ(Answer.Count(), 2);
  EXPECT_EQ(Answer.Strings(1), "second");
  EXPECT_NE(Requests->At(0).first.find("Authorization: Basic dXNlcjpwdw=="), std::string::npos)
      << Requests->At(0).first;
  EXPECT_TRUE(RunExternalCommand("&HTTP GET " + Server.Url("/hello.txt?x=1 2"), false, 0, false, false, nullptr,
                                 false, nullptr, {}, false, false));
  EXPECT_EQ(Requests->At(1).first.rfind("GET /hello.txt?x=1%202 HTTP/1.1", 0), 0u) << Requests->At(1).first;
  try {
    (void)HttpGetText(Server.Url("/missing"), nullptr, false, "", "", "", 0, "", "");
    ADD_FAILURE() << "no exception";
  } catch (const SoftException& E) {
    EXPECT_STREQ(E.what(), "HTTP ERROR 404");
  }
}

TEST_F(HttpGetHook, RefusesWhatIsNoWebAddressAndNeverShowsTheLogin) {
  struct Case {
    std::string Url, Part;
  };
  for (const Case& C : std::vector<Case>{
           {"ftp://user:secret@127.0.0.1/x", "not an http:// or https:// address"},
           {"http://user:secret@127.0.0.1/a\r\nX-Injected: 1", "control characters"},
           {"http://user:secret@127.0.0.1:1/x", "HTTP ERROR"},
       }) {
    SCOPED_TRACE(C.Url);
    try {
      (void)HttpGetText(C.Url, nullptr, false, "", "", "", 0, "", "");
      ADD_FAILURE() << "no exception";
    } catch (const SoftException& E) {
      EXPECT_NE(std::string(E.what()).find(C.Part), std::string::npos) << E.what();
      EXPECT_EQ(std::string(E.what()).find("secret"), std::string::npos) << E.what();
    }
  }
}

}  // namespace
