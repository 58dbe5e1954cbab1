// Active-mode FTP data connections. Towards another host the listening data
// port takes the server's address only. Towards a server on this machine,
// whose address every local user shares, the data connections go passive
// (or the transfer is refused when the server refuses passive mode), so a
// stranger of another uid racing for the data port gets and feeds nothing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "foundation/NxGlobal.h"
#include "remote/net/ftpsend.h"
#include "tests/remote/FtpServers.h"

namespace {

using namespace ftptest;

const std::string kPlanted = "-rw-r--r-- 1 u g 5 Jan 01 2020 planted.txt\r\n";

// A connection from From to 127.0.0.1:Port that sends kPlanted (what a
// download or listing would take from it).
int ConnectFrom(uint32_t From, int Port) {
  const int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in Me{};
  Me.sin_family = AF_INET;
  Me.sin_addr.s_addr = htonl(From);
  sockaddr_in To{};
  To.sin_family = AF_INET;
  To.sin_port = htons(static_cast<uint16_t>(Port));
  To.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(Fd, reinterpret_cast<sockaddr*>(&Me), sizeof Me) != 0 ||
      ::connect(Fd, reinterpret_cast<sockaddr*>(&To), sizeof To) != 0) {
    ::close(Fd);
    return -1;
  }
  (void)::send(Fd, kPlanted.data(), kPlanted.size(), MSG_NOSIGNAL);
  return Fd;
}

// Everything Fd receives until its connection ends (within 20 s);
// "<open>" appended when it is still open then.
std::string ReadToEnd(int Fd) {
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

TEST(FtpActiveAccept, OnlyTheServersAddressIsTaken) {
  // The server at 127.0.0.3 (not this test's own connection address);
  // a stranger from 127.0.0.2 connects first.
  TTCPBlockSocket Listener;
  Listener.BindLocal("127.0.0.1", "0");
  Listener.Listen();
  ASSERT_EQ(Listener.LastError(), 0);
  const int Port = Listener.GetLocalSinPort();
  const int Stranger = ConnectFrom(0x7F000002, Port);
  const int Server = ConnectFrom(0x7F000003, Port);
  ASSERT_GE(Stranger, 0);
  ASSERT_GE(Server, 0);
  PosixFd Taken = Listener.AcceptFrom("127.0.0.3", 20000);
  ASSERT_TRUE(Taken.IsOpen());
  SockAddress Peer;
  ASSERT_EQ(SockPeerAddress(Taken.Get(), Peer), 0);
  EXPECT_EQ(Peer.Ip(), "127.0.0.3");
  EXPECT_EQ(ReadToEnd(Stranger), "") << "the stranger is closed and receives nothing";
  ::close(Stranger);
  ::close(Server);
  // Nobody else: the wait ends with a time-out.
  EXPECT_FALSE(Listener.AcceptFrom("127.0.0.3", 200).IsOpen());
  EXPECT_EQ(Listener.LastError(), SockError::TimedOut);
}

// A process of another uid (nobody, when the test runs as root) that
// connects to each data port it is told of, from 127.0.0.1 like the server,
// feeds kPlanted and reports what it received.
class StrangerProcess {
 public:
  StrangerProcess() {
    int ToChild[2], FromChild[2];
    if (::pipe2(ToChild, O_CLOEXEC) != 0 || ::pipe2(FromChild, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::geteuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
        ::_exit(3);
      ::close(ToChild[1]);
      ::close(FromChild[0]);
      for (;;) {
        uint16_t Port = 0;
        if (::read(ToChild[0], &Port, sizeof Port) != sizeof Port) ::_exit(0);
        const int Fd = ConnectFrom(INADDR_LOOPBACK, Port);
        const char Connected = Fd >= 0 ? 'c' : 'x';
        (void)!::write(FromChild[1], &Connected, 1);
        if (Fd < 0) continue;
        const std::string Got = ReadToEnd(Fd);
        ::close(Fd);
        const uint32_t Size = static_cast<uint32_t>(Got.size());
        (void)!::write(FromChild[1], &Size, sizeof Size);
        (void)!::write(FromChild[1], Got.data(), Got.size());
      }
    }
    ::close(ToChild[0]);
    ::close(FromChild[1]);
    to_ = ToChild[1];
    from_ = FromChild[0];
  }
  ~StrangerProcess() { (void)Finish(); }
  // Tells the stranger of Port and waits until it has connected.
  void Race(int Port) {
    ++told_;
    const uint16_t P = static_cast<uint16_t>(Port);
    char Connected = 0;
    if (::write(to_, &P, sizeof P) != sizeof P || !Wait(&Connected, 1) || Connected != 'c')
      ADD_FAILURE() << "the stranger could not connect to port " << Port;
    else
      ++connected_;
  }
  int Told() const { return told_; }
  // Ends the stranger: what it received on each of its connections.
  std::vector<std::string> Finish() {
    std::vector<std::string> Got;
    if (pid_ <= 0) return Got;
    ::close(to_);
    for (int I = 0; I < connected_; ++I) {
      uint32_t Size = 0;
      if (!Wait(&Size, sizeof Size)) break;
      std::string Text(Size, '\0');
      if (Size > 0 && !Wait(Text.data(), Size)) break;
      Got.push_back(Text);
    }
    ::close(from_);
    int Status = 0;
    ::waitpid(pid_, &Status, 0);
    pid_ = -1;
    return Got;
  }

 private:
  bool Wait(void* Data, size_t Size) {
    char* P = static_cast<char*>(Data);
    while (Size > 0) {
      pollfd Q{from_, POLLIN, 0};
      if (::poll(&Q, 1, 60000) != 1) return false;
      const ssize_t N = ::read(from_, P, Size);
      if (N <= 0) return false;
      P += N;
      Size -= static_cast<size_t>(N);
    }
    return true;
  }
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  int told_ = 0, connected_ = 0;
};

class FtpActiveData : public RemoteTest {
 protected:
  void StartClient(TFTPSend& F, int Port, StrangerProcess& Stranger) {
    F.TargetHost = "127.0.0.1";
    F.TargetPort = std::to_string(Port);
    F.Timeout = 20000;
    F.UserName = kUser;
    F.Password = kPassword;
    F.PassiveMode = false;
    // The stranger races for every port the client listens on.
    F.DSock().OnStatus = [&Stranger](TBlockSocket* Sender, THookSocketReason Reason, const std::string&) {
      if (Reason == HR_Listen) Stranger.Race(Sender->GetLocalSinPort());
    };
  }
  std::string OpenRunLog() {
    const std::string Path = Dir.Sub("run.log");
    EXPECT_TRUE(RunLog().Rewrite(Path));
    RunLogOpen() = true;
    return Path;
  }
  void TearDown() override {
    if (RunLogOpen()) {
      RunLog().Close();
      RunLogOpen() = false;
    }
    RemoteTest::TearDown();
  }
  static int Count(const std::string& Text, const std::string& Part) {
    int N = 0;
    for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) ++N;
    return N;
  }
};

TEST_F(FtpActiveData, TowardsThisMachineTheDataGoesPassiveAndTheStrangerGetsNothing) {
  PyFtpd Server(Dir.Sub(""));
  ASSERT_TRUE(Server.Ok());
  testsupport::WriteFile(Server.Root() + "/listed.txt", "the server's own download");
  const std::string LogPath = OpenRunLog();
  StrangerProcess Stranger;
  TFTPSend F;
  StartClient(F, Server.Port(), Stranger);
  ASSERT_TRUE(F.Login()) << F.ResultString;

  const std::string Content = "the upload's own content, for the server only";
  TMemoryStream Upload;
  Upload.WriteBuffer(Content.data(), static_cast<int64_t>(Content.size()));
  Upload.SetPosition(0);
  ASSERT_TRUE(F.StoreFile("up.txt", false, 0, Upload)) << F.ResultString;
  TMemoryStream Down;
  ASSERT_TRUE(F.RetrieveFile("listed.txt", false, Down)) << F.ResultString;
  EXPECT_EQ(Down.DataString(), "the server's own download");
  ASSERT_TRUE(F.List("", false, true, false, "LIST")) << F.ResultString;
  std::vector<std::string> Names;
  for (const TFTPListRec& R : F.FtpList.Items) Names.push_back(R.FileName);
  std::sort(Names.begin(), Names.end());
  EXPECT_EQ(Names, (std::vector<std::string>{"listed.txt", "up.txt"}));
  (void)F.Logout();
  RunLog().Close();
  RunLogOpen() = false;

  EXPECT_EQ(Slurp(Server.Root() + "/up.txt"), Content);
  EXPECT_EQ(Stranger.Told(), 0) << "no data port listened on";
  EXPECT_TRUE(Stranger.Finish().empty());
  EXPECT_EQ(Count(Slurp(LogPath), "is on this machine: its data connections use passive mode"), 1)
      << Slurp(LogPath);
}

TEST_F(FtpActiveData, TowardsThisMachineARefusedPassiveModeRefusesTheTransfer) {
  PyOptions O;
  O.RefusePassive = true;
  PyFtpd Server(Dir.Sub(""), O);
  ASSERT_TRUE(Server.Ok());
  testsupport::WriteFile(Server.Root() + "/listed.txt", "x");
  StrangerProcess Stranger;
  TFTPSend F;
  StartClient(F, Server.Port(), Stranger);
  ASSERT_TRUE(F.Login()) << F.ResultString;
  TMemoryStream Upload;
  Upload.WriteBuffer("abc", 3);
  Upload.SetPosition(0);
  TMemoryStream Down;
  struct Step {
    const char* Name;
    std::function<bool()> Run;
  };
  for (const Step& S : std::vector<Step>{{"upload", [&] { return F.StoreFile("up.txt", false, 0, Upload); }},
                                         {"download", [&] { return F.RetrieveFile("listed.txt", false, Down); }},
                                         {"listing", [&] { return F.List("", false, true, false, "LIST"); }}}) {
    SCOPED_TRACE(S.Name);
    EXPECT_FALSE(S.Run());
    EXPECT_NE(F.ResultString.find("is on this machine and refused passive mode"), std::string::npos)
        << F.ResultString;
  }
  (void)F.Logout();
  EXPECT_EQ(Down.Size(), 0);
  EXPECT_EQ(Slurp(Server.Root() + "/up.txt"), "");
  EXPECT_EQ(Stranger.Told(), 0);
  EXPECT_TRUE(Stranger.Finish().empty());
}

}  // namespace
