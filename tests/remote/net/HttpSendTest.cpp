// Tests of the HTTP client on loopback servers: request heads, bodies and
// kept-alive connections, redirects, failures, hostile replies, uploads,
// fetches, the protocol log, and one GET from Debian's python3 http.server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/PosixFile.h"
#include "remote/net/httpsend.h"
#include "tests/remote/net/LoopbackServer.h"
#include "tests/support/TestSupport.h"

using nettest::kCloseAfter;
using nettest::LoopbackServer;
using nettest::Reply;
using nettest::Script;
using nettest::ServerConn;

namespace {

void Pause(int Ms) { std::this_thread::sleep_for(std::chrono::milliseconds(Ms)); }

// A client writing reply bodies into memory, with short waits.
struct Client {
  THTTPSend Http;
  TMemoryStream Body;
  Client() {
    Http.RcvDocument = &Body;
    Http.Timeout = 5000;
  }
  std::string Text() const { return Body.DataString(); }
  // A request with no extra lines of the caller (Headers holds the last
  // reply's lines until cleared).
  bool Get(const std::string& URL) {
    Http.Headers().Clear();
    return Http.HttpRequest("GET", URL);
  }
};

const std::string kAgent = "User-Agent: Mozilla/4.0 (compatible; Synapse)\r\n";
const std::string kAlive = "Keep-Alive: 300\r\nConnection: keep-alive\r\n";

}  // namespace

TEST(HttpSend, RequestHeads) {
  struct Case {
    std::string Name;
    std::function<void(Client&, TMemoryStream&)> Setup;
    std::string Method, Path, Login;
    std::string Want;  // the head, with {P} for the server's port
  };
  const std::vector<Case> Cases = {
      {"PUT without body", nullptr, "PUT", "/p", "",
       "PUT /p HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\n" + kAlive + kAgent + "Content-Type: text/html\r\nContent-Length: 0\r\n"},
      {"GET with an empty document", [](Client& C, TMemoryStream& Doc) { C.Http.SendDocument = &Doc; }, "GET", "/g?a=1", "",
       "GET /g?a=1 HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\n" + kAlive + kAgent},
      {"caller's Content-Length",
       [](Client& C, TMemoryStream& Doc) {
         Doc.WriteBuffer("hello", 5);
         C.Http.SendDocument = &Doc;
         C.Http.Headers().Add("Content-Length: 5");
       },
       "PUT", "/c", "", "PUT /c HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\n" + kAlive + kAgent + "Content-Length: 5\r\n"},
      {"caller's content-length in other case",
       [](Client& C, TMemoryStream& Doc) {
         Doc.WriteBuffer("hello", 5);
         C.Http.SendDocument = &Doc;
         C.Http.MimeType = "text/plain";
         C.Http.Headers().Add("content-length: 5");
       },
       "POST", "/c", "",
       "POST /c HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\n" + kAlive + kAgent +
           "Content-Type: text/plain\r\nContent-Length: 5\r\ncontent-length: 5\r\n"},
      {"host string, range from, no keep-alive, no agent",
       [](Client& C, TMemoryStream&) {
         C.Http.HostString = "example.org";
         C.Http.RangeStart = 100;
         C.Http.KeepAlive = false;
         C.Http.UserAgent.clear();
       },
       "get", "/", "", "GET / HTTP/1.1\r\nHost: example.org\r\nConnection: close\r\nRange: bytes=100-\r\n"},
      {"range, credentials from the URL, HTTP/1.0",
       [](Client& C, TMemoryStream&) {
         C.Http.RangeStart = 100;
         C.Http.RangeEnd = 199;
         C.Http.Protocol = "1.0";
         C.Http.UserName = "ignored";
       },
       "GET", "/r", "u:p@",
       "GET /r HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\nAuthorization: Basic dTpw\r\n" + kAlive +
           "Range: bytes=100-199\r\n" + kAgent},
      {"Expect with a body",
       [](Client& C, TMemoryStream& Doc) {
         Doc.WriteBuffer("x", 1);
         C.Http.SendDocument = &Doc;
         C.Http.Status100 = true;
         C.Http.Headers().Add("X-Mine: 1");
       },
       "POST", "/e", "",
       "POST /e HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\n" + kAlive + kAgent +
           "Content-Type: text/html\r\nContent-Length: 1\r\nX-Mine: 1\r\nExpect: 100-continue\r\n"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    LoopbackServer Server(Script({"HTTP/1.1 100 Continue\r\n\r\n" + Reply("200 OK", "ok")}));
    Client Cl;
    TMemoryStream Doc;
    if (C.Setup) C.Setup(Cl, Doc);
    const bool Done = Cl.Http.HttpRequest(C.Method, "http://" + C.Login + "127.0.0.1:" + Server.Port() + C.Path);
    const std::vector<std::string> Heads = Server.Heads();
    ASSERT_EQ(Heads.size(), 1u);
    std::string Want = C.Want;
    if (const size_t P = Want.find("{P}"); P != std::string::npos) Want.replace(P, 3, Server.Port());
    EXPECT_EQ(Heads[0], Want);
    EXPECT_TRUE(Done);
    EXPECT_EQ(Cl.Http.ResultCode, 200);  // the interim reply is skipped
    EXPECT_EQ(Cl.Text(), "ok");
    EXPECT_EQ(Cl.Http.RangeStart, 0);
  }
}

TEST(HttpSend, ProxiedRequests) {
  LoopbackServer Proxy(Script({Reply("200 OK", "a"), Reply("200 OK", "b"), Reply("200 OK", "c")}));
  Client C;
  C.Http.ProxyHost = "127.0.0.1";
  C.Http.ProxyPort = Proxy.Port();
  C.Http.ProxyUser = "pu";
  C.Http.ProxyPass = "pp";
  ASSERT_TRUE(C.Get("http://a/b"));
  ASSERT_TRUE(C.Get("http://a:8080/b"));
  C.Http.ProxyUser.clear();
  ASSERT_TRUE(C.Get("http://a:443/b"));
  const std::vector<std::string> Heads = Proxy.Heads();
  ASSERT_EQ(Heads.size(), 3u);
  const std::string Auth = "Proxy-Authorization: Basic cHU6cHA=\r\n";
  const std::string Alive = "Keep-Alive: 300\r\nProxy-Connection: keep-alive\r\n";
  EXPECT_EQ(Heads[0], "GET http://a:80/b HTTP/1.1\r\nHost: a\r\n" + Auth + Alive + kAgent);
  EXPECT_EQ(Heads[1], "GET http://a:8080/b HTTP/1.1\r\nHost: a:8080\r\n" + Auth + Alive + kAgent);
  EXPECT_EQ(Heads[2], "GET http://a:443/b HTTP/1.1\r\nHost: a:443\r\n" + Alive + kAgent);
  EXPECT_EQ(Proxy.Connections(), 1);
}

TEST(HttpSend, CookiesAndFoldedHeaders) {
  LoopbackServer Server(Script({Reply("200 OK", "", "Set-Cookie: a=1; Path=/\r\nX-Folded: one\r\n\ttwo\r\n"),
                                Reply("200 OK", "", "Set-Cookie: b = 2\r\nSet-Cookie: a=3\r\n"),
                                Reply("200 OK", "")}));
  Client C;
  ASSERT_TRUE(C.Get(Server.Url("/1")));
  EXPECT_NE(C.Http.Headers().IndexOf("X-Folded: one two"), -1);
  EXPECT_EQ(C.Http.Cookies().Text(), "a=1\n");
  ASSERT_TRUE(C.Get(Server.Url("/2")));
  ASSERT_TRUE(C.Get(Server.Url("/3")));
  const std::vector<std::string> Heads = Server.Heads();
  ASSERT_EQ(Heads.size(), 3u);
  EXPECT_NE(Heads[1].find("\r\nCookie: a=1\r\n"), std::string::npos);
  EXPECT_NE(Heads[2].find("\r\nCookie: a=3; b=2\r\n"), std::string::npos);
}

TEST(HttpSend, ReplyBodies) {
  struct Case {
    std::string Name, Method, Reply, Body;
    int32_t Code;
  };
  const std::vector<Case> Cases = {
      {"identity", "GET", Reply("200 OK", "hello"), "hello", 200},
      {"chunked wins over Content-Length", "GET",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n6\r\n world\r\n0\r\n"
       "Trailer: t\r\n\r\n",
       "hello world", 200},
      {"until close", "GET", "HTTP/1.0 200 OK\r\n\r\nuntil the end" + kCloseAfter, "until the end", 200},
      {"HEAD reads none", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "", 200},
      {"204 reads none", "GET", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", "", 204},
      {"304 reads none", "GET", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n", "", 304},
  };
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Name);
    LoopbackServer Server(Script({K.Reply, Reply("200 OK", "next")}));
    Client C;
    EXPECT_TRUE(C.Http.HttpRequest(K.Method, Server.Url("/")));
    EXPECT_EQ(C.Http.ResultCode, K.Code);
    EXPECT_EQ(C.Text(), K.Body);
    EXPECT_EQ(C.Body.Position(), 0);
    // Bodies with an end of their own leave the connection for the next request.
    ASSERT_TRUE(C.Get(Server.Url("/next")));
    EXPECT_EQ(C.Text(), "next");
    const bool Reused = K.Reply.find(kCloseAfter) == std::string::npos;
    EXPECT_EQ(Server.Connections(), Reused ? 1 : 2);
  }
}

// A reply without a status line is no body, whatever the limit: the first
// line once went into the document and the limit counted only what followed.
TEST(HttpSend, ReplyWithoutStatusLineIsRefused) {
  int Pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair), 0);
  PosixFd Peer(Pair[1]);
  std::thread Server([&Peer] {
    std::string Head;
    char C = 0;
    while (Head.find("\r\n\r\n") == std::string::npos && ::read(Peer.Get(), &C, 1) == 1) Head += C;
    const std::string Reply = std::string(500, 'a') + "\r\n" + std::string(600, 'b');
    (void)!::write(Peer.Get(), Reply.data(), Reply.size());
    Peer.Close();
  });
  Client C;
  C.Http.MaxBodySize = 1000;
  C.Http.AdoptConnection(PosixFd(Pair[0]), "example.invalid", "80");
  EXPECT_FALSE(C.Http.HttpRequest("GET", "http://example.invalid/"));
  Server.join();
  EXPECT_EQ(C.Http.ResultCode, 0);
  EXPECT_EQ(C.Http.Sock().LastError(), 22);
  EXPECT_EQ(C.Body.Size(), 0);
  EXPECT_LT(C.Http.Sock().Socket(), 0);
}

TEST(HttpSend, LeftoverForcesANewConnection) {
  LoopbackServer Server(Script({"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcXYZ", Reply("200 OK", "second")}));
  Client C;
  ASSERT_TRUE(C.Get(Server.Url("/")));
  EXPECT_EQ(C.Text(), "abc");
  EXPECT_EQ(C.Http.DownloadSize(), 3);
  ASSERT_TRUE(C.Get(Server.Url("/")));
  EXPECT_EQ(C.Text(), "second");
  EXPECT_EQ(Server.Connections(), 2);
}

TEST(HttpSend, Redirects) {
  struct Case {
    std::string Name;
    std::vector<std::string> Replies;
    int32_t Code;
    std::string Error;
    size_t Requests;
  };
  const std::string Found = "HTTP/1.1 302 Found\r\nLocation: {U}/next\r\nContent-Length: 0\r\n\r\n";
  const std::vector<Case> Cases = {
      {"302 200", {Found, Reply("200 OK", "done")}, 200, "", 2},
      {"302 302 200", {Found, Found, Reply("200 OK", "done")}, 200, "", 3},
      {"three 302", {Found, Found, Found, Reply("200 OK", "never")}, 302, "Too many redirects (302)", 3},
      {"301 returned", {"HTTP/1.1 301 Moved\r\nLocation: {U}/x\r\nContent-Length: 0\r\n\r\n"}, 301, "", 1},
      {"302 without location",
       {"HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n", Reply("200 OK", "never")}, 302, "", 1},
      {"relative 307", {"HTTP/1.1 307 Again\r\nLocation: next\r\nContent-Length: 0\r\n\r\n", Reply("200 OK", "d")},
       200, "", 2},
  };
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Name);
    auto Handler = std::make_shared<LoopbackServer::Handler>();
    LoopbackServer Server([Handler](ServerConn& Conn) { (*Handler)(Conn); });
    std::vector<std::string> Replies;
    for (std::string R : K.Replies) {
      if (const size_t P = R.find("{U}"); P != std::string::npos) R.replace(P, 3, "http://127.0.0.1:" + Server.Port());
      Replies.push_back(R);
    }
    *Handler = Script(Replies);
    Client C;
    TMemoryStream Upload;
    Upload.WriteBuffer("body", 4);
    C.Http.SendDocument = &Upload;
    C.Http.Headers().Add("X-Mine: 1");
    std::string Error;
    bool Done = false;
    try {
      Done = C.Http.HttpRequestWithRedirects("PUT", Server.Url("/start"), nullptr, 1);
    } catch (const EHTTPSendException& E) {
      Error = E.what();
    }
    EXPECT_EQ(C.Http.ResultCode, K.Code);
    EXPECT_EQ(Error, K.Error);
    EXPECT_EQ(Done, K.Error.empty());
    const std::vector<std::string> Heads = Server.Heads();
    EXPECT_EQ(Heads.size(), K.Requests);
    for (const std::string& H : Heads) {  // each pass sends the caller's lines and the body again
      EXPECT_NE(H.find("X-Mine: 1\r\n"), std::string::npos);
      EXPECT_NE(H.find("Content-Length: 4\r\n"), std::string::npos);
    }
    if (K.Name == "relative 307") {
      EXPECT_EQ(Heads[1].substr(0, 14), "PUT /next HTTP");
    }
  }
}

TEST(HttpSend, RedirectToAnotherServerDropsCredentialsAndCookies) {
  LoopbackServer Second(Script({Reply("200 OK", "there")}));
  LoopbackServer First(Script({Reply("200 OK", "", "Set-Cookie: s=1\r\n"),
                               "HTTP/1.1 302 Found\r\nLocation: " + Second.Url("/x") + "\r\nContent-Length: 0\r\n\r\n",
                               Reply("200 OK", "back")}));
  Client C;
  C.Http.UserName = "u";
  C.Http.Password = "p";
  ASSERT_TRUE(C.Get(First.Url("/login")));
  C.Http.Headers().Clear();
  C.Http.Headers().Add("Authorization: Bearer token");
  C.Http.Headers().Add("X-Mine: 1");
  ASSERT_TRUE(C.Http.HttpRequestWithRedirects("GET", First.Url("/go"), nullptr, 1));
  EXPECT_EQ(C.Text(), "there");
  const std::vector<std::string> There = Second.Heads();
  ASSERT_EQ(There.size(), 1u);
  EXPECT_EQ(There[0].find("Authorization"), std::string::npos) << There[0];
  EXPECT_EQ(There[0].find("Cookie"), std::string::npos) << There[0];
  EXPECT_NE(There[0].find("X-Mine: 1"), std::string::npos);
  // Back home, everything is sent again.
  ASSERT_TRUE(C.Get(First.Url("/again")));
  const std::vector<std::string> Home = First.Heads();
  ASSERT_EQ(Home.size(), 3u);
  EXPECT_NE(Home[1].find("Authorization: Basic dTpw\r\n"), std::string::npos);
  EXPECT_NE(Home[2].find("Cookie: s=1\r\n"), std::string::npos);
  EXPECT_NE(Home[2].find("Authorization: Basic dTpw\r\n"), std::string::npos);
}

TEST(HttpSend, Failures) {
  testsupport::ScopedTempDir Dir;
  nettest::ProtocolLog Log(Dir);
  std::string Refused;
  { LoopbackServer Gone([](ServerConn&) {}); Refused = Gone.Port(); }
  {
    Client C;
    EXPECT_FALSE(C.Http.HttpRequest("GET", "http://127.0.0.1:" + Refused + "/"));
    EXPECT_EQ(C.Http.ResultCode, 500);
    EXPECT_EQ(C.Http.ResultString, "connection refused by 127.0.0.1:" + Refused + " (Socket Error 61)");
  }
  {
    LoopbackServer Silent([](ServerConn& Conn) { Conn.ReadFor(2000); });
    Client C;
    C.Http.Timeout = 200;
    EXPECT_FALSE(C.Http.HttpRequest("GET", Silent.Url("/")));
    EXPECT_EQ(C.Http.Sock().LastError(), 60);
    EXPECT_EQ(C.Http.ResultCode, 0);
  }
  {
    LoopbackServer Server(Script({Reply("200 OK", "x")}));
    Client C;
    C.Http.Sock().MaxLineLength = 10;
    EXPECT_FALSE(C.Http.HttpRequest("GET", Server.Url("/")));
    EXPECT_EQ(C.Http.Sock().LastError(), 55);
  }
  {
    LoopbackServer Proxy(nettest::ConnectProxy("407 Proxy Authentication Required"));
    Client C;
    C.Http.ProxyHost = "127.0.0.1";
    C.Http.ProxyPort = Proxy.Port();
    EXPECT_FALSE(C.Http.HttpRequest("GET", "https://example.org/"));
    EXPECT_EQ(C.Http.Sock().LastError(), -2);
    EXPECT_EQ(C.Http.Sock().LastErrorText(), "Network subsystem is unusable");
    EXPECT_EQ(C.Http.ResultString, "the TLS or proxy hand-shake with example.org:443 failed (Socket Error -2)");
  }
  {
    LoopbackServer Slow([](ServerConn& Conn) {
      std::string Head, Body;
      Conn.ReadRequest(Head, Body);
      Conn.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\nsome");
      Conn.ReadFor(3000);
    });
    Client C;
    std::thread Stopper([&] {
      Pause(200);
      C.Http.StopTransfer();
    });
    EXPECT_FALSE(C.Http.HttpRequest("GET", Slow.Url("/")));
    Stopper.join();
    EXPECT_EQ(C.Http.Sock().LastError(), 53);
  }
  {
    LoopbackServer Late([](ServerConn& Conn) {
      std::string Head, Body;
      Conn.ReadRequest(Head, Body);
      Pause(400);
      Conn.Send(Reply("200 OK", "late"));
      Conn.ReadFor(1000);
    });
    Client C;
    std::string Busy;
    std::thread Second([&] {
      Pause(150);
      try {
        C.Http.Sock().SendBuffer("x", 1);
      } catch (const ESynapseError& E) {
        Busy = E.what();
      }
    });
    EXPECT_TRUE(C.Http.HttpRequest("GET", Late.Url("/")));
    Second.join();
    EXPECT_EQ(Busy, "Socket Busy in SendBuffer");
    EXPECT_EQ(C.Text(), "late");
  }
  const std::string Text = Log.Text();
  EXPECT_NE(Text.find("--- ERROR Connecting to /: connection refused by 127.0.0.1:" + Refused + " (Socket Error 61) ---"),
            std::string::npos);
  EXPECT_NE(Text.find(" TIMEOUT in TBlockSocket.RecvPacket"), std::string::npos);
}

TEST(HttpSend, MisuseAndCancellation) {
  // The first request's connection and the second's are served by two server
  // threads in either order, so both get the reply whose body runs until close.
  const std::string Endless = "HTTP/1.0 200 OK\r\n\r\nendless...";
  LoopbackServer Server(Script({Endless, Endless}));
  THTTPSend Http;
  try {
    (void)Http.HttpRequest("GET", Server.Url("/"));
    ADD_FAILURE() << "no exception";
  } catch (const EHTTPSendException& E) {
    EXPECT_STREQ(E.what(), "HTTP: No Receive Document Specified.");
  }
  try {
    Http.ResetState(true, false);
    ADD_FAILURE() << "no exception";
  } catch (const EHTTPSendException& E) {
    EXPECT_STREQ(E.what(), "HTTP: No Send Document Specified.");
  }
  TMemoryStream Body;
  Http.RcvDocument = &Body;
  HttpCancelQuery = [] { return true; };
  try {
    (void)Http.HttpRequest("GET", Server.Url("/"));
    ADD_FAILURE() << "no exception";
  } catch (const EHTTPSendException& E) {
    EXPECT_STREQ(E.what(), "Operation Canceled");
  }
  HttpCancelQuery = nullptr;
}

TEST(HttpSend, HostileRepliesFailInBoundedTime) {
  auto Endless = [](const std::string& Start, const std::string& Repeat) {
    return [Start, Repeat](ServerConn& Conn) {
      std::string Head, Body;
      Conn.ReadRequest(Head, Body);
      std::string Block;
      while (Block.size() < 65536) Block += Repeat;
      if (!Conn.Send(Start)) return;
      for (int I = 0; I < 100000 && Conn.Send(Block); ++I) {
      }
    };
  };
  struct Case {
    std::string Name;
    LoopbackServer::Handler Server;
    int32_t Error;
    int64_t MaxBody;
  };
  std::string Lines;
  for (int I = 0; I < 100000; ++I) Lines += "X: y\r\n";
  const std::vector<Case> Cases = {
      {"endless header line", Endless("HTTP/1.1 200 OK\r\nX: ", "aaaaaaaa"), 55, 0},
      {"100,000 header lines", Script({"HTTP/1.1 200 OK\r\n" + Lines + "\r\n"}), 55, 0},
      {"endless empty lines", Endless("", "\r\n"), 55, 0},
      {"chunk size zz", Script({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n"}), 22, 0},
      {"Content-Length not a number", Script({"HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\nhello"}), 22, 0},
      {"50 GiB declared into memory", Endless("HTTP/1.1 200 OK\r\nContent-Length: 53687091200\r\n\r\n", "z"), 55,
       16 << 20},
      {"endless chunked body into memory",
       Endless("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "400\r\n" + std::string(1024, 'z') + "\r\n"),
       55, 1 << 20},
      {"endless body until close into memory", Endless("HTTP/1.0 200 OK\r\n\r\n", "z"), 55, 1 << 20},
      {"2147483648 declared, 10 sent",
       Script({"HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n0123456789" + kCloseAfter}), 54,
       int64_t{1} << 32},
      {"peer gone mid-chunk",
       Script({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100\r\nshort" + kCloseAfter}), 54, 0},
  };
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Name);
    LoopbackServer Server(K.Server);
    Client C;
    C.Http.MaxBodySize = K.MaxBody;
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_FALSE(C.Http.HttpRequest("GET", Server.Url("/")));
    EXPECT_EQ(C.Http.Sock().LastError(), K.Error);
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(3));
    EXPECT_LE(C.Body.Size(), std::max<int64_t>(K.MaxBody, 65536));
    EXPECT_LT(C.Http.Sock().Socket(), 0);  // nothing of it is read as the next reply
  }
}

TEST(HttpSend, UploadsAndDigests) {
  const std::string Large(100000, 'L');
  struct Case {
    std::string Name, Data;
    bool Expect;
    std::string Interim;
    int32_t Code;
    bool Sent;
  };
  const std::vector<Case> Cases = {
      {"small body in one block", "small", false, "", 201, true},
      {"large body streamed", Large, false, "", 201, true},
      {"interim reply, then the body", Large, true, "HTTP/1.1 100 Continue\r\n\r\n", 201, true},
      {"final status in place of the interim reply", Large, true, "", 417, false},
  };
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Name);
    std::string Received;
    {
      LoopbackServer Server([&](ServerConn& Conn) {
        std::string Head, Body;
        if (!Conn.ReadRequest(Head, Body)) return;
        if (K.Expect) {
          if (K.Interim.empty()) {
            Conn.Send(Reply("417 Expectation Failed", "no"));
            return;
          }
          Conn.Send(K.Interim);
          Body = Conn.Read(K.Data.size());
        }
        Received = Body;
        Conn.Send(Reply("201 Created", ""));
        Conn.ReadFor(300);
      });
      Client C;
      TMemoryStream Doc;
      Doc.WriteBuffer(K.Data.data(), static_cast<int64_t>(K.Data.size()));
      C.Http.SendDocument = &Doc;
      C.Http.Status100 = K.Expect;
      TMD5ContextX Digest;
      EXPECT_EQ(C.Http.HttpRequest("PUT", Server.Url("/up"), &Digest), K.Sent);
      EXPECT_EQ(C.Http.ResultCode, K.Code);
      if (!K.Sent) continue;
      TMD5Digest Sum;
      MD5Final(Sum, Digest);
      EXPECT_EQ(MD5DigestToHex(Sum), MD5OfString(K.Data));
      if (K.Data.size() < 65536) {
        EXPECT_GT(C.Http.UploadSize(), static_cast<int64_t>(K.Data.size()));  // the head went with it
      } else {
        EXPECT_EQ(C.Http.UploadSize(), static_cast<int64_t>(K.Data.size()));
      }
    }  // the server has finished
    EXPECT_EQ(Received, K.Data);
  }
}

TEST(HttpSend, FetchRoutines) {
  LoopbackServer Server(Script({Reply("200 OK", "line 1\r\nline 2\n"), Reply("404 Not Found", "missing"),
                                Reply("404 Not Found", "missing"),
                                "HTTP/1.1 302 Found\r\nLocation: /s\r\nContent-Length: 0\r\n\r\n",
                                Reply("200 OK", "streamed")}));
  TStringList Lines;
  EXPECT_TRUE(FetchUrlText("HTTP://u:p@127.0.0.1:" + Server.Port() + "/x", &Lines, false, "", "", "", "", "", "",
                           false));
  EXPECT_EQ(Lines.Text(), "line 1\nline 2\n");
  EXPECT_FALSE(FetchUrlText(Server.Url("/gone"), &Lines, false, "", "", "", "", "", "", false));
  EXPECT_EQ(Lines.Count(), 0);
  try {
    (void)FetchUrlText(Server.Url("/gone"), nullptr, false, "", "", "", "", "", "", true);
    ADD_FAILURE() << "no exception";
  } catch (const EHTTPSendException& E) {
    EXPECT_STREQ(E.what(), "HTTP ERROR 404");
  }
  TMemoryStream Stream;
  int Reads = 0;
  EXPECT_TRUE(FetchUrlStream(Server.Url("/r"), Stream, false, "", "", "", "", "", "",
                             [&](TBlockSocket*, THookSocketReason R, const std::string&) { Reads += R == HR_ReadCount; }));
  EXPECT_EQ(Stream.DataString(), "streamed");
  EXPECT_EQ(Stream.Position(), 0);
  EXPECT_GT(Reads, 0);
  const std::vector<std::string> Heads = Server.Heads();
  ASSERT_EQ(Heads.size(), 5u);
  EXPECT_EQ(Heads[0].substr(0, 15), "GET /x HTTP/1.1");
  EXPECT_NE(Heads[0].find("\r\nAuthorization: Basic dTpw\r\n"), std::string::npos);
  EXPECT_EQ(Heads[4].substr(0, 15), "GET /s HTTP/1.1");
}

TEST(HttpSend, ProtocolLogHoldsNoSecretsOrBodies) {
  testsupport::ScopedTempDir Dir;
  nettest::ProtocolLog ProtocolLog(Dir);
  {
    LoopbackServer Server(Script({Reply("200 OK", "reply-body-secret", "Set-Cookie: sid=cookie-secret\r\n"),
                                  Reply("200 OK", "")}));
    Client C;
    TMemoryStream Doc;
    Doc.WriteBuffer("upload-body-secret", 18);
    C.Http.SendDocument = &Doc;
    ASSERT_TRUE(C.Http.HttpRequest("PUT", "http://user:pass-secret@127.0.0.1:" + Server.Port() + "/p"));
    ASSERT_TRUE(C.Get(Server.Url("/q")));
  }
  const std::string Log = ProtocolLog.Text();
  for (const char* Secret : {"secret", "dXNlcjpwYXNzLXNlY3JldA=="}) EXPECT_EQ(Log.find(Secret), std::string::npos) << Log;
  EXPECT_NE(Log.find("HTTP Request, URL=http://127.0.0.1:"), std::string::npos) << Log;
  EXPECT_NE(Log.find("\r\nAuthorization:\r\n"), std::string::npos) << Log;
  EXPECT_NE(Log.find("Reply: Set-Cookie:\n"), std::string::npos) << Log;
  EXPECT_NE(Log.find("Cookie:\r\n"), std::string::npos) << Log;
}

TEST(HttpSend, RealServerFromDebian) {
  testsupport::ScopedTempDir Dir;
  testsupport::WriteFile(Dir.Sub("file.txt"), "served by python\n");
  int Out[2];
  ASSERT_EQ(::pipe(Out), 0);
  const pid_t Pid = ::fork();
  if (Pid == 0) {
    ::dup2(Out[1], 1);
    ::close(Out[0]);
    const int Null = ::open("/dev/null", O_WRONLY);
    ::dup2(Null, 2);
    ::execl("/usr/bin/python3", "python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
            Dir.Path().c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(Out[1]);
  std::string Banner;
  char Ch;
  while (Banner.find('\n') == std::string::npos && ::read(Out[0], &Ch, 1) == 1) Banner += Ch;
  ::close(Out[0]);
  const size_t At = Banner.find(" port ");
  if (At == std::string::npos) {
    ::kill(Pid, SIGTERM);
    ::waitpid(Pid, nullptr, 0);
    FAIL() << "cannot start /usr/bin/python3 -m http.server (Debian package python3): " << Banner;
  }
  const std::string Port = std::to_string(std::atoi(Banner.c_str() + At + 6));
  Client C;
  const bool Done = C.Http.HttpRequest("GET", "http://127.0.0.1:" + Port + "/file.txt");
  ::kill(Pid, SIGTERM);
  ::waitpid(Pid, nullptr, 0);
  EXPECT_TRUE(Done);
  EXPECT_EQ(C.Http.ResultCode, 200);
  EXPECT_EQ(C.Text(), "served by python\n");
  EXPECT_EQ(C.Http.MimeType, "text/plain");
}

TEST(HttpSend, RepliesKeptInMemoryAreBoundedByTheProcessLimit) {
  struct RestoreLimit {
    int64_t Saved = HttpBufferedReplyLimit.load();
    ~RestoreLimit() { HttpBufferedReplyLimit = Saved; }
  } Restore;
  HttpBufferedReplyLimit = 1 << 20;
  const std::string Chunk = "400\r\n" + std::string(1024, 'z') + "\r\n";
  struct Case {
    std::string Name, Head;
  };
  for (const Case& K : std::vector<Case>{
           {"endless chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"},
           {"endless until close", "HTTP/1.0 200 OK\r\n\r\n"},
           {"declared 2 MiB", "HTTP/1.1 207 Multi-Status\r\nContent-Length: 2097152\r\n\r\n"},
       }) {
    SCOPED_TRACE(K.Name);
    const bool Chunked = K.Head.find("chunked") != std::string::npos;
    LoopbackServer Server([&](ServerConn& Conn) {
      std::string Head, Body;
      Conn.ReadRequest(Head, Body);
      if (!Conn.Send(K.Head)) return;
      const std::string Block = Chunked ? Chunk : std::string(65536, 'z');
      for (int I = 0; I < 100000 && Conn.Send(Block); ++I) {
      }
    });
    Client C;  // MaxBodySize 0, the body into memory
    EXPECT_FALSE(C.Http.HttpRequest("PROPFIND", Server.Url("/")));
    EXPECT_EQ(C.Http.Sock().LastError(), 55);
    EXPECT_LE(C.Body.Size(), 1 << 20);
    EXPECT_NE(C.Http.ResultString.find("too long"), std::string::npos) << C.Http.ResultString;
  }
}

TEST(HttpSend, AServerTricklingBytesEndsAtTheRequestsDeadline) {
  // One byte every 100 ms keeps every idle wait short; the request as a
  // whole must still end soon after its time-out.
  struct Case {
    std::string Name, Start;
  };
  for (const Case& K : std::vector<Case>{{"trickled head", ""},
                                         {"trickled body", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"}}) {
    SCOPED_TRACE(K.Name);
    std::atomic<bool> Stop{false};
    LoopbackServer Server([&](ServerConn& Conn) {
      std::string Head, Body;
      Conn.ReadRequest(Head, Body);
      if (!K.Start.empty() && !Conn.Send(K.Start)) return;
      // Without a start, the head itself comes byte by byte.
      const std::string Slow = K.Start.empty() ? "HTTP/1.1 200 OK\r\nX-Slow: " + std::string(600, 'a')
                                               : std::string(600, 'b');
      for (size_t I = 0; !Stop && I < Slow.size() && Conn.Send(Slow.substr(I, 1)); ++I) Pause(100);
    });
    Client C;
    C.Http.Timeout = 1000;
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_FALSE(C.Http.HttpRequest("GET", Server.Url("/")));
    const auto Took = std::chrono::steady_clock::now() - Start;
    Stop = true;
    EXPECT_EQ(C.Http.Sock().LastError(), 60);
    EXPECT_GE(Took, std::chrono::milliseconds(900));
    EXPECT_LT(Took, std::chrono::milliseconds(3000));
  }
}
