// Tests of the OpenSSL plug-in: peers checked against the test CA and by
// name, refusals handed to the verification hooks, certificate texts and
// digests, session resumption, and HTTPS through a CONNECT proxy and SOCKS 5.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <thread>

#include "remote/net/httpsend.h"
#include "remote/net/ssl_openssl.h"
#include "tests/remote/net/LoopbackServer.h"
#include "tests/support/TestSupport.h"

using nettest::Certs;
using nettest::LoopbackServer;
using nettest::Reply;
using nettest::Script;
using nettest::ServerConn;
using nettest::ServerContext;

namespace {

// Answers each line with "echo " and the line.
LoopbackServer::Handler Echo() {
  return [](ServerConn& Conn) {
    for (std::string Line; !(Line = Conn.ReadLine()).empty();) Conn.Send("echo " + Line + "\r\n");
  };
}

std::string DigestOfFile(const std::string& Pem, const EVP_MD* Md) {
  FILE* F = std::fopen(Pem.c_str(), "r");
  if (!F) return {};
  X509* Cert = PEM_read_X509(F, nullptr, nullptr, nullptr);
  std::fclose(F);
  unsigned char Out[EVP_MAX_MD_SIZE];
  unsigned int Length = 0;
  X509_digest(Cert, Md, Out, &Length);
  X509_free(Cert);
  return std::string(reinterpret_cast<char*>(Out), Length);
}

// Connects Sock to the server on Port and shakes hands, trusting the test CA.
void ConnectTls(TTCPBlockSocket& Sock, const std::string& Port) {
  Sock.SSL().CertCAFile = Certs().CaFile;
  Sock.Connect("127.0.0.1", Port);
  Sock.SSLDoConnect();
}

}  // namespace

TEST(Tls, VerifiedPeer) {
  const auto& C = Certs();
  LoopbackServer Server(Echo(), ServerContext(C.ServerCert, C.ServerKey));
  TTCPBlockSocket Sock;
  ConnectTls(Sock, Server.Port());
  ASSERT_EQ(Sock.LastError(), 0) << Sock.LastErrorText();
  EXPECT_TRUE(Sock.SSL().SSLEnabled());
  EXPECT_EQ(Sock.SSL().LibName(), "ssl_openssl");
  EXPECT_TRUE(Sock.SSL().GetSSLVersion() == "TLSv1.3" || Sock.SSL().GetSSLVersion() == "TLSv1.2");
  EXPECT_EQ(Sock.SSL().GetPeerName(), "127.0.0.1");
  EXPECT_EQ(Sock.SSL().GetPeerIssuer(), "CN=Corvelle Test CA");
  EXPECT_EQ(Sock.SSL().GetVerifyCertText(), "");
  EXPECT_EQ(Sock.SSL().GetCertFingerprintSHA1(), DigestOfFile(C.ServerCert, EVP_sha1()));
  EXPECT_EQ(Sock.SSL().GetCertFingerprintSHA256(), DigestOfFile(C.ServerCert, EVP_sha256()));
  EXPECT_EQ(Sock.SSL().GetCertFingerprintSHA1().size(), 20u);
  const std::string Info = Sock.SSL().GetCertInfo();
  for (const char* Field : {"Serial Number:", "Issuer:", "Not Before:", "Not After :", "Subject:"})
    EXPECT_NE(Info.find(Field), std::string::npos) << Field;
  Sock.SendText("hello\r\n");
  EXPECT_EQ(Sock.ReceiveLine(2000), "echo hello");
  Sock.CloseConnection();
  EXPECT_FALSE(Sock.SSL().SSLEnabled());
}

TEST(Tls, RefusedPeers) {
  const auto& C = Certs();
  struct Case {
    std::string Name, Cert, Key, CaFile, Host, SNIHost, Text;
    bool Verify;
  };
  const std::vector<Case> Cases = {
      {"other name", C.OtherCert, C.OtherKey, C.CaFile, "localhost", "", "hostname mismatch", true},
      {"other address", C.OtherCert, C.OtherKey, C.CaFile, "127.0.0.1", "", "IP address mismatch", true},
      {"self-signed", C.SelfCert, C.SelfKey, C.CaFile, "127.0.0.1", "", "self-signed certificate", true},
      {"system store only", C.ServerCert, C.ServerKey, "", "127.0.0.1", "", "unable to get local issuer certificate",
       true},
      {"other name asked for by name", C.OtherCert, C.OtherKey, C.CaFile, "127.0.0.1", "other.example", "", true},
      {"checks turned off", C.SelfCert, C.SelfKey, "", "localhost", "", "", false},
  };
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Name);
    LoopbackServer Server(Echo(), ServerContext(K.Cert, K.Key));
    for (const char* Hook : {"none", "OnVerifyCert", "OnVerifyCallback"}) {
      SCOPED_TRACE(Hook);
      for (const bool Accept : {false, true}) {
        if (std::string(Hook) == "none" && Accept) continue;
        TTCPBlockSocket Sock;
        Sock.SSL().CertCAFile = K.CaFile;
        Sock.SSL().SNIHost = K.SNIHost;
        Sock.SSL().VerifyCert = K.Verify;
        std::string SeenText;
        int Calls = 0;
        if (std::string(Hook) == "OnVerifyCert") {
          Sock.SSL().OnVerifyCert = [&](TCustomSSL* S) {
            ++Calls;
            SeenText = S->LastErrorText();
            return Accept;
          };
        } else if (std::string(Hook) == "OnVerifyCallback") {
          Sock.SSL().OnVerifyCallback = [&](TCustomSSL* S, int Ok, X509_STORE_CTX* Ctx) {
            ++Calls;
            EXPECT_NE(X509_STORE_CTX_get_current_cert(Ctx), nullptr);
            return Accept ? 1 : Ok;
          };
        }
        Sock.Connect(K.Host, Server.Port());
        Sock.SSLDoConnect();
        const bool Refused = !K.Text.empty() && !Accept;
        EXPECT_EQ(Sock.LastError(), Refused ? -2 : 0);
        EXPECT_EQ(Sock.SSL().GetVerifyCertText(), K.Text);
        if (Refused) {
          EXPECT_EQ(Sock.LastErrorText(), K.Text);
        }
        if (std::string(Hook) == "OnVerifyCert") {
          EXPECT_EQ(Calls, K.Text.empty() ? 0 : 1);  // only a refused peer is asked about
          EXPECT_EQ(SeenText, K.Text);
        }
        if (std::string(Hook) == "OnVerifyCallback" && !K.Text.empty()) {
          EXPECT_GE(Calls, 1);
        }
        if (Refused) continue;
        Sock.SendText("hi\r\n");
        EXPECT_EQ(Sock.ReceiveLine(2000), "echo hi");
      }
    }
  }
}

TEST(Tls, OldProtocolChoicesGetTls12OrNewer) {
  testsupport::ScopedTempDir Dir;
  nettest::ProtocolLog Log(Dir);
  const auto& C = Certs();
  LoopbackServer Server(Echo(), ServerContext(C.ServerCert, C.ServerKey));
  TTCPBlockSocket Sock;
  Sock.SSL().SSLType = LT_SSLv3;
  ConnectTls(Sock, Server.Port());
  EXPECT_EQ(Sock.LastError(), 0);
  EXPECT_NE(Sock.SSL().GetSSLVersion().find("TLSv1."), std::string::npos);
  EXPECT_NE(Log.Text().find("SSL 3 was chosen; it is not safe"), std::string::npos);
}

TEST(Tls, SessionResumedOnASecondConnection) {
  const auto& C = Certs();
  LoopbackServer Server(Echo(), ServerContext(C.ServerCert, C.ServerKey));
  TTCPBlockSocket Control;
  ConnectTls(Control, Server.Port());
  Control.SendText("first\r\n");
  ASSERT_EQ(Control.ReceiveLine(2000), "echo first");  // the session ticket came with it
  EXPECT_FALSE(Control.SSL().SessionReused());

  TTCPBlockSocket Data;
  Data.SSL().CopySessionFrom(Control.SSL());
  ConnectTls(Data, Server.Port());
  ASSERT_EQ(Data.LastError(), 0) << Data.LastErrorText();
  EXPECT_TRUE(Data.SSL().SessionReused());
}

TEST(Tls, HttpsThroughConnectProxyAndSocks5) {
  const auto& C = Certs();
  LoopbackServer Origin(Script({Reply("200 OK", "via tunnel"), Reply("200 OK", "via socks")}),
                        ServerContext(C.ServerCert, C.ServerKey));
  LoopbackServer Proxy(nettest::ConnectProxy("200 Connection established"));
  {
    THTTPSend Http;
    TMemoryStream Body;
    Http.RcvDocument = &Body;
    Http.Timeout = 5000;
    Http.Sock().SSL().CertCAFile = C.CaFile;
    Http.ProxyHost = "127.0.0.1";
    Http.ProxyPort = Proxy.Port();
    Http.ProxyUser = "pu";
    Http.ProxyPass = "pp";
    ASSERT_TRUE(Http.HttpRequest("GET", Origin.Url("/t")));
    EXPECT_EQ(Body.DataString(), "via tunnel");
  }
  {
    auto Seen = std::make_shared<std::string>();
    LoopbackServer Socks(nettest::Socks5Proxy(Seen));
    THTTPSend Http;
    TMemoryStream Body;
    Http.RcvDocument = &Body;
    Http.Timeout = 5000;
    Http.Sock().SSL().CertCAFile = C.CaFile;
    Http.Sock().SocksIP = "127.0.0.1";
    Http.Sock().SocksPort = Socks.Port();
    ASSERT_TRUE(Http.HttpRequest("GET", "https://localhost:" + Origin.Port() + "/s"));
    EXPECT_EQ(Body.DataString(), "via socks");
    EXPECT_EQ(*Seen, "localhost:" + Origin.Port());
  }
  const std::vector<std::string> ProxyHeads = Proxy.Heads();
  ASSERT_EQ(ProxyHeads.size(), 1u);
  EXPECT_EQ(ProxyHeads[0],
            "CONNECT 127.0.0.1:" + Origin.Port() + " HTTP/1.1\r\nProxy-Authorization: Basic cHU6cHA=\r\n");
  const std::vector<std::string> OriginHeads = Origin.Heads();
  ASSERT_EQ(OriginHeads.size(), 2u);
  EXPECT_EQ(OriginHeads[0].substr(0, 16), "GET /t HTTP/1.1\r");
  EXPECT_NE(OriginHeads[0].find("\r\nConnection: keep-alive\r\n"), std::string::npos);
  EXPECT_EQ(OriginHeads[0].find("Proxy-"), std::string::npos);
  EXPECT_NE(OriginHeads[1].find("\r\nHost: localhost:" + Origin.Port() + "\r\n"), std::string::npos);
}

TEST(Tls, KeptAliveConnectionReused) {
  const auto& C = Certs();
  LoopbackServer Origin(Script({Reply("200 OK", "one"), Reply("200 OK", "two")}),
                        ServerContext(C.ServerCert, C.ServerKey));
  THTTPSend Http;
  TMemoryStream Body;
  Http.RcvDocument = &Body;
  Http.Sock().SSL().CertCAFile = C.CaFile;
  ASSERT_TRUE(Http.HttpRequest("GET", Origin.Url("/1")));
  EXPECT_EQ(Body.DataString(), "one");
  Http.Headers().Clear();
  ASSERT_TRUE(Http.HttpRequest("GET", Origin.Url("/2")));
  EXPECT_EQ(Body.DataString(), "two");
  EXPECT_EQ(Origin.Connections(), 1);
}

TEST(Tls, AcceptOnAListener) {
  const auto& C = Certs();
  TTCPBlockSocket Listener;
  Listener.BindLocal("127.0.0.1", "0");
  Listener.Listen();
  ASSERT_EQ(Listener.LastError(), 0);
  const std::string Port = std::to_string(Listener.GetLocalSinPort());
  std::string Answer;
  std::thread Peer([&] {
    TTCPBlockSocket Client;
    ConnectTls(Client, Port);
    Client.SendText("ping\r\n");
    Answer = Client.ReceiveLine(2000);
  });
  ASSERT_TRUE(Listener.WaitReadable(2000));
  TTCPBlockSocket Server;
  Server.SetDescriptor(Listener.Accept());
  Server.SSL().CertificateFile = C.ServerCert;
  Server.SSL().PrivateKeyFile = C.ServerKey;
  EXPECT_TRUE(Server.SSLAcceptConnection()) << Server.LastErrorText();
  EXPECT_EQ(Server.ReceiveLine(2000), "ping");
  Server.SendText("pong\r\n");
  Peer.join();
  EXPECT_EQ(Answer, "pong");
}
