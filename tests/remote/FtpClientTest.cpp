// The FTP client against a scripted server: passive data connections go to
// the control connection's peer whatever address the reply names, multi-line
// replies, and replies without end that would never stop.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace
