// The second HTTPS transport of the WebDAV client (transport kind 2): its
// property rules as tables, the method table (nothing sent for an unknown
// method), Digest answers against the published example and a scripted
// challenge (NTLM has tests of its own), reply heads, an abort from another
// thread during a stalled GET, and an untrusted certificate of a real Apache over https asked about once
// and then pinned, with this transport and with the socket transport.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "remote/backends/SyncFTP_CISWebDAVDM.h"
#include "remote/net/NxHttpSBB.h"
#include "remote/net/NxHttpSynapse.h"
#include "foundation/NxUtils_settings.h"
#include "remote/net/NxWebDav.h"
#include "tests/remote/FtpServers.h"
#include "tests/remote/WebDavServer.h"
#include "tests/remote/net/LoopbackServer.h"

namespace {

using namespace ftptest;
using nettest::LoopbackServer;
using nettest::Reply;
using nettest::Script;

// One object carries all the steps, so their order matters: several expectations read what an
// earlier setter left behind.
TEST(SecureTransport, PropertiesFollowTheirOwnRules) {
  TNxHttpSBB T(nullptr);
  struct Auth {
    int32_t Written, Read;
  };
  // Values outside the known kinds fall back to 1 instead of being stored: 0 and 7 both read back
  // as 1, while 1, 2 and 3 read back as written.
  for (const Auth& A : std::vector<Auth>{{0, 1}, {1, 1}, {2, 2}, {3, 3}, {7, 1}}) {
    T.SetAuthenticationMethod(A.Written);
    EXPECT_EQ(T.AuthenticationMethod(), A.Read) << A.Written;
  }
  // Blanks around the host are trimmed before it is stored, which is also why a host made of
  // blanks ends up empty.
  T.SetProxyHost("  proxy.example  ");
  EXPECT_EQ(T.ProxyHost(), "proxy.example");
  T.SetProxyHost("   ");
  EXPECT_EQ(T.ProxyHost(), "") << "a blank host switches the proxy off";
  T.SetProxyPort(3128);
  // A port outside the valid range is ignored, neither clamped nor reset, so the 3128 set before
  // the loop must survive all three attempts.
  for (const int32_t Bad : {0, 70000, -1}) {
    T.SetProxyPort(Bad);
    EXPECT_EQ(T.ProxyPort(), 3128) << Bad;
  }
  // The limit need not read back as written: 8007 comes back as 8000, so callers must not compare
  // it with the number they set.
  T.SetBandwidthLimit(8007);
  EXPECT_EQ(T.BandwidthLimit(), 8000);
  // These are the values of a new object; setting the proxy port to 3128 above must not have moved
  // the server port away from 80.
  EXPECT_EQ(T.Port(), 80);
  EXPECT_EQ(T.ProtocolOption(), 2);
  EXPECT_FALSE(T.ProxyKindFlag());

  // Two texts are kept apart here: the list of header lines, where each addition is trimmed and
  // joined with CRLF, and the last text exactly as given. The checks after ClearRequest show that
  // only the list is emptied.
  T.SetExtraHeader("Translate: f");
  T.SetExtraHeader("  X-Two: 2  ");
  EXPECT_EQ(T.CustomHeaders(), "Translate: f\r\nX-Two: 2") << "extra header lines pile up";
  T.ClearRequest();
  EXPECT_EQ(T.CustomHeaders(), "");
  EXPECT_EQ(T.ExtraHeader(), "  X-Two: 2  ") << "the stored text stays";
  T.SetExtraHeader("Translate: f");
  // An empty text adds no blank line; it empties the list, so the Translate line added just before
  // is gone.
  T.SetExtraHeader("");
  EXPECT_EQ(T.CustomHeaders(), "");
  // The CRLF at the end of the first text must not be doubled when the second is joined on, since
  // an empty line would end the request head early.
  T.SetRequestHeaders("Depth: 1\r\n");
  T.SetRequestHeaders("Overwrite: T");
  EXPECT_EQ(T.CustomHeaders(), "Depth: 1\r\nOverwrite: T");
  // Depth is already among the lines, so the whole list is replaced and the Overwrite line goes
  // too; the old value is not merely exchanged in place.
  T.SetRequestHeaders("Depth: 0");
  EXPECT_EQ(T.CustomHeaders(), "Depth: 0") << "the same header name starts the lines anew";
}

TEST(SecureTransport, OnlyTheFourteenMethodsAreSent) {
  // The script holds a single reply, meant for the OPTIONS request further down; a refused method
  // that still reached the server would use it up.
  LoopbackServer Server(Script({Reply("200 OK", "", "DAV: 1, 2\r\n")}));
  TNxHttpSBB T(nullptr);
  const std::string Url = "http://127.0.0.1:" + Server.Port() + "/dav/";
  // The lower-case "get" shows that names are compared with their case, since "GET" itself has an
  // index below.
  for (const std::string& Method : {std::string("COPY"), std::string("get"), std::string("PATCH")}) {
    try {
      T.Execute(Method, Url, nullptr, nullptr, nullptr);
      ADD_FAILURE() << Method;
    } catch (const SoftException& E) {
      EXPECT_EQ(std::string(E.what()), "Unknown HTTP Method: " + Method);
    }
  }
  EXPECT_TRUE(Server.Heads().empty()) << "nothing was sent";
  // The index counts from 1, so GET is the first entry and MOVE, at 14, the last.
  EXPECT_EQ(SbbMethodIndex("GET"), 1);
  EXPECT_EQ(SbbMethodIndex("MOVE"), 14);
  TStringList Heads;
  T.Execute("OPTIONS", Url, nullptr, &Heads, nullptr);
  EXPECT_EQ(T.ResultCode(), 200);
  EXPECT_NE(Heads.Text().find("DAV: 1, 2"), std::string::npos) << "reply heads are reported";
  // The WebDAV client of transport kind 2 talks through this transport.
  TNxWebDav Dav(2, nullptr);
  EXPECT_NE(dynamic_cast<TNxHttpSBB*>(&Dav.Transport()), nullptr);
}

TEST(SecureTransport, DigestAnswersTheChallenge) {
  // The published example of the Digest scheme.
  EXPECT_EQ(DigestAuthorization("realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                                "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
                                "GET", "/dir/index.html", "Mufasa", "Circle Of Life", "0a4f113b", 1),
            "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
            "uri=\"/dir/index.html\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", "
            "response=\"6629fae49393a05397450978507c4ef1\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
  // An algorithm that is not supported gives an empty answer rather than one computed with MD5,
  // which the server would reject.
  EXPECT_EQ(DigestAuthorization("realm=\"r\", nonce=\"n\", algorithm=SHA-256", "GET", "/", "u", "p", "c", 1), "");

  // The first reply is the challenge and the second the content, so one Get call must make two
  // requests by itself.
  LoopbackServer Server(Script({Reply("401 Unauthorized", "challenge body",
                                      "WWW-Authenticate: Digest realm=\"dav\", nonce=\"abc\", qop=\"auth\"\r\n"),
                                Reply("200 OK", "the content")}));
  TNxHttpSBB T(nullptr);
  T.SetUserName("user");
  T.SetPassword("secret");
  // Method 3 selects Digest, as the Authorization line of the second request shows.
  T.SetAuthenticationMethod(3);
  // The client nonce goes into the hash. Fixing it makes the answer repeatable, so the expected
  // line can be computed with the same function further down.
  T.MakeCNonce = [] { return std::string("c0ffee"); };
  TMemoryStream Got;
  T.Get("http://127.0.0.1:" + Server.Port() + "/dav/a.txt", Got);
  EXPECT_EQ(T.ResultCode(), 200);
  EXPECT_EQ(Got.DataString(), "the content") << "the challenge's body is dropped";
  const std::vector<std::string> Heads = Server.Heads();
  ASSERT_EQ(Heads.size(), 2u);
  // The first request cannot carry a Digest answer, because the nonce arrives only with the 401
  // reply.
  EXPECT_EQ(Heads[0].find("Authorization:"), std::string::npos) << "no Basic credentials go out";
  EXPECT_NE(Heads[1].find("Authorization: " + DigestAuthorization("realm=\"dav\", nonce=\"abc\", qop=\"auth\"", "GET",
                                                                   "/dav/a.txt", "user", "secret", "c0ffee", 1)),
            std::string::npos)
      << Heads[1];
  // The password may enter the request only through the hash, never as text.
  EXPECT_EQ(Heads[1].find("secret"), std::string::npos);
}

// Both transports send a plain DELETE without the body prepared for an
// earlier request, and report the answer's status.
TEST(SecureTransport, DeleteSendsNoBodyAndReportsTheStatus) {
  // Kind 1 is the socket transport and kind 2 the second one; both are driven through the common
  // base class, so they have to behave alike here.
  for (const int Kind : {1, 2}) {
    SCOPED_TRACE(Kind);
    LoopbackServer Server(Script({Reply("204 No Content", ""), Reply("404 Not Found", "gone")}));
    std::unique_ptr<TNxHttpBase> T;
    if (Kind == 1)
      T = std::make_unique<TNxHttpSynapse>(nullptr);
    else
      T = std::make_unique<TNxHttpSBB>(nullptr);
    const std::string Url = "http://127.0.0.1:" + Server.Port() + "/dav/x.txt";
    // The left-over body is 12 characters long. If it were sent, the head would say
    // "Content-Length: 12", which the search for "Content-Length: 1" below finds, while a length
    // of 0 passes.
    T->SetRequestBody("<left-over/>", "utf-8");
    T->Delete(Url);
    EXPECT_EQ(T->ResultCode(), 204);
    // A 404 is not raised as an exception; the caller has to look at ResultCode, which must
    // replace the 204 of the first call.
    T->Delete(Url);
    EXPECT_EQ(T->ResultCode(), 404);
    const std::vector<std::string> Heads = Server.Heads();
    ASSERT_EQ(Heads.size(), 2u);
    for (const std::string& Head : Heads) {
      EXPECT_EQ(Head.rfind("DELETE /dav/x.txt HTTP/1.1\r\n", 0), 0u) << Head;
      EXPECT_EQ(Head.find("Content-Length: 1"), std::string::npos) << Head;
    }
  }
}

// A GET whose answer stalls midway gives up once Abort comes from another
// thread, closes its connection, and the next request goes out anew.
TEST(SecureTransport, AnAbortFromAnotherThreadEndsAStalledGet) {
  using namespace std::chrono_literals;
  // These flags are shared between the server's handler, the stopping thread and the test itself,
  // hence the atomics.
  std::atomic<bool> Started{false};
  std::atomic<bool> PeerClosed{false};
  std::atomic<bool> WaitedOut{false};
  LoopbackServer Server([&](nettest::ServerConn& C) {
    std::string Head, Body;
    if (!C.ReadRequest(Head, Body)) return;
    if (C.Index == 0) {
      // The head promises 1000000 bytes but only 20000 follow, so the client has 980000 still to
      // wait for when the abort comes.
      C.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + std::string(20000, 'p'));
      Started = true;
      // Nothing more: the client waits until it is told to stop.
      const auto Since = std::chrono::steady_clock::now();
      (void)C.ReadFor(60000);
      // WaitedOut is set before PeerClosed, so once the test sees PeerClosed it can rely on the
      // final value of WaitedOut.
      WaitedOut = std::chrono::steady_clock::now() - Since >= 60s;
      PeerClosed = true;
      return;
    }
    C.Send(Reply("200 OK", "after"));
  });
  TNxHttpSBB T(nullptr);
  // The client's time-out of 120 s is longer than the server's wait of 60 s, so the client's own
  // time-out cannot pass for a working abort.
  T.SetTimeout(120000);
  std::thread Stopper([&] {
    // The wait is bounded at about 30 s (3000 times 10 ms), so the thread ends even if the server
    // never starts. The extra 50 ms let the client take the first bytes and block again.
    for (int I = 0; I < 3000 && !Started; ++I) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(50ms);
    T.Abort();
  });
  TMemoryStream Got;
  EXPECT_THROW(T.Get(Server.Url("/big.bin"), Got), ENxSocketError);
  // Joining first makes sure that Abort has returned before the next request starts on the same
  // object.
  Stopper.join();
  // The server notices the close on its own thread, a little after Get has thrown, so the flag is
  // polled rather than read once.
  for (int I = 0; I < 3000 && !PeerClosed; ++I) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(PeerClosed) << "the aborted connection is closed";
  EXPECT_FALSE(WaitedOut) << "the client closed it, not the server";
  TMemoryStream Next;
  T.Get(Server.Url("/next.txt"), Next);
  EXPECT_EQ(T.ResultCode(), 200);
  EXPECT_EQ(Next.DataString(), "after");
  // Two connections prove that the second request did not reuse the aborted one, where the rest of
  // the first body would still be due.
  EXPECT_EQ(Server.Connections(), 2);
}

class SecureTransportApache : public RemoteTest {};

// Both transports: an untrusted certificate is asked about once, then the
// stored fingerprint lets later connections through without a question.
TEST_F(SecureTransportApache, AnUntrustedCertificateIsAskedOnceThenPinned) {
  for (const int Kind : {1, 2}) {
    SCOPED_TRACE(Kind);
    // The questions are counted per transport, so those of the previous kind must go first.
    Questions.clear();
    testsupport::ScopedTempDir ServerDir;
    DavOptions O;
    O.Cert = nettest::Certs().ServerCert;
    O.Key = nettest::Certs().ServerKey;
    ApacheDav Dav(ServerDir.Path(), O);
    ASSERT_TRUE(Dav.Ok());
    testsupport::WriteFile(Dav.Root() + "/there.txt", "content");
    // The file was written after the server had started. When the test runs as root it belongs to
    // root, so the folder is handed over again to the server's user.
    Dav.HandOver();
    AnswerQuestions(true);
    TFTPSettings S = SettingsFor(Dav.Port(), 1);
    // The protocol setting has to match the transport: 4 goes with kind 1 and 5 with kind 2.
    S.Protocol = Kind == 2 ? 5 : 4;
    // Each round builds a new client, so nothing remembered inside the object can suppress the
    // second question. Round 0 raises the count to 1 and round 1 must leave it there.
    for (int Round = 0; Round < 2; ++Round) {
      TdmCISWebDAV B(Kind);
      bool Utc = false;
      B.FTPSetParameters("https://", "127.0.0.1", kUser, kPassword, "", 5000, S, false, Utc);
      B.FTPConnect(5000, false, false);
      TMemoryStream Got;
      B.FTPGetToStream("/there.txt", Got, false);
      EXPECT_EQ(Got.DataString(), "content");
      EXPECT_EQ(Questions.size(), 1u) << "round " << Round;
    }
    // The accepted certificate is stored under address and port, which ties the entry to this one
    // server.
    EXPECT_NE(ReadSettingsString("KnownSSLServers", "Main").find("127.0.0.1:" + std::to_string(Dav.Port()) + "="),
              std::string::npos);
  }
}

}  // namespace
