// The loopback servers that bind the port their configuration names (vsftpd,
// sshd, Apache, the rsync daemon): a chosen port that another process
// listens on by then must not be taken for the server's own. The port
// chooser is made to hand out such a port first; the server must end up on
// another port, and what answers there must be that server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/remote/FtpServers.h"
#include "tests/remote/LoopbackPorts.h"
#include "tests/remote/RsyncDaemon.h"
#include "tests/remote/SshServer.h"
#include "tests/remote/WebDavServer.h"
#include "tests/support/TestSupport.h"

namespace {

// A listener of this process on a port of 127.0.0.1 that never accepts:
// what connects there is queued and hears nothing. Made without
// close-on-exec, as a careless listener of a test would be: a server
// started meanwhile must not pass for its owner.
class SilentListener {
 public:
  SilentListener() : fd_(looptest::BoundLoopbackSocket(port_, 16, 0)) {}
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Port() const { return port_; }

 private:
  int port_ = 0;
  int fd_ = -1;
};

// The chooser hands out Held first, then free ports; every choice is kept.
class HeldPortFirst {
 public:
  explicit HeldPortFirst(int Held) {
    looptest::PortChooser() = [this, Held] {
      const int Port = Chosen.empty() ? Held : looptest::FreePort();
      Chosen.push_back(Port);
      return Port;
    };
  }
  ~HeldPortFirst() { looptest::PortChooser() = nullptr; }
  std::vector<int> Chosen;
};

// Connects to Port, sends Request (when any) and answers the first bytes the
// peer sends within 10 seconds ("" when none).
std::string GreetingAt(int Port, const std::string& Request) {
  const int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (Fd < 0) return {};
  const timeval Limit{10, 0};
  (void)::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &Limit, sizeof Limit);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  A.sin_port = htons(static_cast<uint16_t>(Port));
  std::string Got;
  const bool Sent = ::connect(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0 &&
                    (Request.empty() || ::send(Fd, Request.data(), Request.size(), MSG_NOSIGNAL) ==
                                            static_cast<ssize_t>(Request.size()));
  if (Sent) {
    char Buffer[64];
    const ssize_t N = ::recv(Fd, Buffer, sizeof Buffer, 0);
    if (N > 0) Got.assign(Buffer, static_cast<size_t>(N));
  }
  ::close(Fd);
  return Got;
}

// A started server kept alive for the test: its port (0 when it failed).
using ServerLauncher = std::function<int(const std::string& Folder, std::shared_ptr<void>& Keep)>;

template <typename Server, typename... Args>
ServerLauncher LaunchOf(Args... A) {
  return [=](const std::string& Folder, std::shared_ptr<void>& Keep) {
    auto S = std::make_shared<Server>(Folder, A...);
    Keep = S;
    return S->Port();
  };
}

TEST(LoopbackServers, AChosenPortAnotherProcessListensOnIsLeftForAPortOfTheServersOwn) {
  struct Case {
    const char* Name;
    ServerLauncher Begin;
    std::string Request;   // sent first (HTTP speaks only when spoken to)
    std::string Greeting;  // what the server's answer begins with
  } Cases[] = {
      {"vsftpd", LaunchOf<ftptest::Vsftpd>(std::string(), std::string(), 0), "", "220"},
      {"sshd", LaunchOf<ftptest::Sshd>(), "", "SSH-2.0-"},
      {"Apache", LaunchOf<ftptest::ApacheDav>(), "OPTIONS / HTTP/1.0\r\n\r\n", "HTTP/1.1 "},
      {"rsync daemon", LaunchOf<ftptest::RsyncDaemon>(), "", "@RSYNCD: "},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    testsupport::ScopedTempDir Dir;
    SilentListener Foreign;
    ASSERT_GT(Foreign.Port(), 0);
    HeldPortFirst Chooser(Foreign.Port());
    std::shared_ptr<void> Keep;
    const int Port = C.Begin(Dir.Path(), Keep);
    ASSERT_GT(Port, 0);
    ASSERT_FALSE(Chooser.Chosen.empty());
    EXPECT_EQ(Chooser.Chosen.front(), Foreign.Port()) << "the chooser was not asked";
    EXPECT_NE(Port, Foreign.Port()) << "the other process's listener was taken for the server";
    EXPECT_EQ(GreetingAt(Port, C.Request).rfind(C.Greeting, 0), 0u);
  }
}

}  // namespace
