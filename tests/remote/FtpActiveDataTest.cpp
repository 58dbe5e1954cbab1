// Active-mode FTP against a real server on loopback while a stranger connects
// to the client's listening data port first: the stranger is closed and gets
// nothing, the upload and the listing go to and come from the server only.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "remote/net/ftpsend.h"
#include "tests/remote/FtpServers.h"

namespace {

using namespace ftptest;

// A connection from 127.0.0.2 (another address of loopback, so not the
// server's) to 127.0.0.1:Port, made as soon as the client listens there.
struct Stranger {
  int Fd = -1;
  void ConnectTo(int Port) {
    Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in From{};
    From.sin_family = AF_INET;
    From.sin_addr.s_addr = htonl(0x7F000002);
    sockaddr_in To{};
    To.sin_family = AF_INET;
    To.sin_port = htons(static_cast<uint16_t>(Port));
    To.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(Fd, reinterpret_cast<sockaddr*>(&From), sizeof From) != 0 ||
        ::connect(Fd, reinterpret_cast<sockaddr*>(&To), sizeof To) != 0)
      ADD_FAILURE() << "the stranger cannot connect to port " << Port;
    // What a download or listing would take from the stranger.
    const std::string Fake = "-rw-r--r-- 1 u g 5 Jan 01 2020 planted.txt\r\n";
    (void)::send(Fd, Fake.data(), Fake.size(), MSG_NOSIGNAL);
  }
  // Everything the stranger receives until its connection ends (within
  // 20 s); "<open>" appended when it is still open then.
  std::string ReadToEnd() const {
    std::string Got;
    for (;;) {
      pollfd P{Fd, POLLIN, 0};
      if (::poll(&P, 1, 20000) != 1) return Got + "<open>";
      char Buffer[4096];
      const ssize_t N = ::recv(Fd, Buffer, sizeof Buffer, 0);
      if (N <= 0) return Got;
      Got.append(Buffer, static_cast<size_t>(N));
    }
  }
  ~Stranger() {
    if (Fd >= 0) ::close(Fd);
  }
};

class FtpActiveData : public RemoteTest {};

TEST_F(FtpActiveData, AStrangerOnTheDataPortIsClosedAndTheServerGetsTheData) {
  PyFtpd Server(Dir.Sub(""));
  ASSERT_TRUE(Server.Ok());
  testsupport::WriteFile(Server.Root() + "/listed.txt", "x");
  TFTPSend F;
  F.TargetHost = "127.0.0.1";
  F.TargetPort = std::to_string(Server.Port());
  F.Timeout = 20000;
  F.UserName = kUser;
  F.Password = kPassword;
  F.PassiveMode = false;
  std::vector<Stranger> Strangers(2);
  size_t Next = 0;
  F.DSock().OnStatus = [&](TBlockSocket* Sender, THookSocketReason Reason, const std::string&) {
    if (Reason == HR_Listen && Next < Strangers.size()) Strangers[Next++].ConnectTo(Sender->GetLocalSinPort());
  };
  ASSERT_TRUE(F.Login()) << F.ResultString;

  const std::string Content = "the upload's own content, for the server only";
  TMemoryStream Upload;
  Upload.WriteBuffer(Content.data(), static_cast<int64_t>(Content.size()));
  Upload.SetPosition(0);
  ASSERT_TRUE(F.StoreFile("up.txt", false, 0, Upload)) << F.ResultString;
  ASSERT_TRUE(F.List("", false, true, false, "LIST")) << F.ResultString;
  ASSERT_EQ(Next, 2u) << "a stranger connected before each transfer";
  std::vector<std::string> Names;
  for (const TFTPListRec& R : F.FtpList.Items) Names.push_back(R.FileName);
  std::sort(Names.begin(), Names.end());
  EXPECT_EQ(Names, (std::vector<std::string>{"listed.txt", "up.txt"}));
  (void)F.Logout();

  EXPECT_EQ(Slurp(Server.Root() + "/up.txt"), Content);
  for (const Stranger& S : Strangers) EXPECT_EQ(S.ReadToEnd(), "") << "the stranger is closed and receives nothing";
}

}  // namespace
