// The FTP client against a scripted server: passive data connections go to
// the control connection's peer whatever address the reply names, multi-line
// replies, replies without end that would never stop, and a server that goes
// silent at any wait of a session.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>

#include "remote/net/ftpsend.h"
#include "tests/remote/net/LoopbackServer.h"

namespace {

// A listening socket on 127.0.0.1 only.
struct DataListener {
  DataListener() {
    Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof A;
    if (::bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 || ::listen(Fd, 4) != 0 ||
        ::getsockname(Fd, reinterpret_cast<sockaddr*>(&A), &Length) != 0)
      ADD_FAILURE() << "cannot listen";
    Port = ntohs(A.sin_port);
  }
  ~DataListener() { ::close(Fd); }
  int Fd = -1;
  int Port = 0;
};

// A listener on 127.0.0.1 whose queue one connection fills: the system
// never answers a further attempt to connect to it.
struct FullListener {
  FullListener() {
    Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof A;
    Filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 || ::listen(Fd, 0) != 0 ||
        ::getsockname(Fd, reinterpret_cast<sockaddr*>(&A), &Length) != 0 ||
        ::connect(Filler, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0)
      ADD_FAILURE() << "cannot fill a listener";
    Port = ntohs(A.sin_port);
  }
  ~FullListener() {
    ::close(Filler);
    ::close(Fd);
  }
  int Fd = -1;
  int Filler = -1;
  int Port = 0;
};

TEST(FtpClient, PassiveDataGoesToTheControlPeer) {
  DataListener Data;
  std::mutex Lock;
  std::vector<std::string> Seen;
  nettest::LoopbackServer Server([&](nettest::ServerConn& C) {
    C.Send("220-Hello\r\n220 ready\r\n");
    for (;;) {
      const std::string L = C.ReadLine();
      if (L.empty()) return;
      {
        std::lock_guard<std::mutex> G(Lock);
        Seen.push_back(L);
      }
      const std::string Verb = L.substr(0, 4);
      if (Verb == "USER") {
        C.Send("331 password\r\n");
      } else if (Verb == "PASS") {
        C.Send("230 in\r\n");
      } else if (Verb == "TYPE") {
        C.Send("200 ok\r\n");
      } else if (Verb == "EPSV") {
        C.Send("500 EPSV not understood\r\n");
      } else if (Verb == "PASV") {
        // An address elsewhere: only the port may be taken from it.
        C.Send("227 Entering Passive Mode (127,0,0,2," + std::to_string(Data.Port / 256) + "," +
               std::to_string(Data.Port % 256) + ")\r\n");
      } else if (Verb == "LIST") {
        C.Send("150 here it comes\r\n");
        const int Fd = ::accept(Data.Fd, nullptr, nullptr);
        const std::string Listing = "-rw-r--r-- 1 u g 3 Jan 01 2020 a.txt\r\n";
        (void)::send(Fd, Listing.data(), Listing.size(), MSG_NOSIGNAL);
        ::close(Fd);
        C.Send("226 done\r\n");
      } else if (Verb == "FEAT") {
        std::string Endless = "211-Features\r\n";
        for (int I = 0; I < 200; ++I) Endless += " feature " + std::to_string(I) + "\r\n";
        C.Send(Endless);
      } else if (Verb == "QUIT") {
        C.Send("221 bye\r\n");
        return;
      } else {
        C.Send("500 what\r\n");
      }
    }
  });
  TFTPSend F;
  F.TargetHost = "127.0.0.1";
  F.TargetPort = Server.Port();
  F.Timeout = 5000;
  F.UserName = "u";
  F.Password = "secret";
  ASSERT_TRUE(F.Login()) << F.ResultString;
  EXPECT_EQ(F.GreetingText(), "220-Hello\r\n220 ready");
  ASSERT_TRUE(F.List("", false, true, false, "LIST -al")) << F.ResultString;
  ASSERT_EQ(F.FtpList.Items.size(), 1u);
  EXPECT_EQ(F.FtpList.Items[0].FileName, "a.txt");
  // EPSV is not asked again once refused.
  ASSERT_TRUE(F.List("", false, true, false, "LIST -al"));
  // A listing over the limit fails and hands out no part of itself.
  F.MaxListingSize = 10;
  EXPECT_FALSE(F.List("", false, true, false, "LIST -al"));
  EXPECT_TRUE(F.ListingTruncated);
  EXPECT_TRUE(F.FtpList.Items.empty());
  EXPECT_EQ(F.ResultString, "Listing truncated after 10 bytes");
  F.MaxListingSize = 1 << 20;

  F.MaxReplyLines = 50;
  EXPECT_EQ(F.FTPCommand("FEAT"), 0);
  EXPECT_EQ(F.ResultString, "Reply too long (more than 50 lines)");
  EXPECT_LT(F.Sock().Socket(), 0) << "a stream out of step is closed";
  std::lock_guard<std::mutex> G(Lock);
  EXPECT_EQ(std::count(Seen.begin(), Seen.end(), "EPSV"), 1);
  EXPECT_EQ(std::count(Seen.begin(), Seen.end(), "PASV"), 3);
}

// Every wait of a session ends within the client's time-out when the
// server goes silent there: connecting, the greeting, the TLS hand-shakes of
// the control and the data connection, a listing that never ends, the reply
// after it, and an upload the server never reads.
TEST(FtpClient, EveryWaitEndsWithinTheTimeOutWhenTheServerGoesSilent) {
  enum class Op { Login, List, Store };
  struct Case {
    const char* Name;
    const char* Silent;  // where the server stops answering
    bool Tls;            // implicit TLS, protected data connections
    Op Do;
    bool OnData;         // the failure is the data connection's
    const char* Why;
  };
  const char* const Silence = "Connection timed out";
  const char* const Handshake = "TLS handshake timed out";
  const Case Cases[] = {
      {"the connection is never answered", "connect", false, Op::Login, false, Silence},
      {"no greeting", "greeting", false, Op::Login, false, Silence},
      {"the TLS hand-shake is never answered", "greeting", true, Op::Login, false, Handshake},
      {"the data connection is never answered", "data connect", false, Op::List, true, Silence},
      {"the data connection's TLS hand-shake is never answered", "data", true, Op::List, true, Handshake},
      {"the listing never ends", "data", false, Op::List, true, Silence},
      {"no reply after the listing", "reply", false, Op::List, false, Silence},
      {"the upload is never read", "data", false, Op::Store, true, Silence},
  };
  const nettest::TestCerts& Certs = nettest::Certs();
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Silent = C.Silent;
    FullListener Unanswered;
    DataListener Data;
    const int DataPort = Silent == "data connect" ? Unanswered.Port : Data.Port;
    nettest::LoopbackServer Server(
        [&](nettest::ServerConn& S) {
          int Held = -1;
          if (Silent != "greeting") S.Send("220 ready\r\n");
          for (std::string L; Silent != "greeting" && !(L = S.ReadLine()).empty();) {
            const std::string Verb = L.substr(0, 4);
            if (Verb == "USER") {
              S.Send("331 password\r\n");
            } else if (Verb == "PASS") {
              S.Send("230 in\r\n");
            } else if (Verb == "EPSV") {
              S.Send("500 no\r\n");
            } else if (Verb == "PASV") {
              S.Send("227 Entering Passive Mode (127,0,0,1," + std::to_string(DataPort / 256) + "," +
                     std::to_string(DataPort % 256) + ")\r\n");
            } else if (Verb == "LIST" || Verb == "STOR") {
              S.Send("150 here\r\n");
              Held = ::accept(Data.Fd, nullptr, nullptr);
              if (Silent == "reply") {
                const std::string Listing = "-rw-r--r-- 1 u g 3 Jan 01 2020 a.txt\r\n";
                (void)::send(Held, Listing.data(), Listing.size(), MSG_NOSIGNAL);
                ::close(Held);
                Held = -1;
              }
            } else {
              S.Send("200 ok\r\n");
            }
          }
          while (!S.ReadLine().empty()) {
          }
          if (Held >= 0) ::close(Held);
        },
        C.Tls && Silent != "greeting" ? nettest::ServerContext(Certs.ServerCert, Certs.ServerKey) : nullptr);
    TFTPSend F;
    F.TargetHost = "127.0.0.1";
    F.TargetPort = Silent == "connect" ? std::to_string(Unanswered.Port) : Server.Port();
    F.Timeout = 1000;
    F.FullSSL = F.TLSonData = C.Tls;
    F.Sock().SSL().CertCAFile = F.DSock().SSL().CertCAFile = Certs.CaFile;
    const auto Start = std::chrono::steady_clock::now();
    bool Ok = F.Login();
    if (Ok && C.Do == Op::List) Ok = F.List("", false, true, false, "LIST");
    std::string Upload(32 << 20, 'u');
    TMemoryStream Source;
    Source.WriteBuffer(Upload.data(), static_cast<int64_t>(Upload.size()));
    Source.SetPosition(0);
    if (Ok && C.Do == Op::Store) Ok = F.StoreFile("u.bin", false, 0, Source);
    const auto Took = std::chrono::steady_clock::now() - Start;
    EXPECT_FALSE(Ok);
    TTCPBlockSocket& Failed = C.OnData ? F.DSock() : F.Sock();
    EXPECT_EQ(Failed.SSL().LastErrorText().empty() ? TBlockSocket::GetErrorDesc(Failed.LastError())
                                                    : Failed.SSL().LastErrorText(),
              C.Why);
    // Two waits at most (the silent one, then the reply that ends the
    // transfer), each of one second; the system alone would wait minutes.
    EXPECT_LT(Took, std::chrono::seconds(8));
  }
}

}  // namespace
