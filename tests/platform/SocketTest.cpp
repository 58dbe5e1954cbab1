// Tests of the socket wrapper: the errno and resolver tables, and a
// connection over loopback with poll waits and the pending-byte count.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/Socket.h"

// Checks the socket wrapper's result codes, then uses them in a real exchange within one thread.
// The errno and resolver tables fix the numbers that the connection test expects, such as 35 for
// EAGAIN and 61 for ECONNREFUSED. That test takes a listener, a client and an accepted socket
// through resolve, bind, connect, send, half close and refusal, each step relying on the one
// before. The last test classifies address texts, adding the machine's real interface addresses at
// run time.
TEST(SocketErrors, ErrnoMapsByName) {
  struct Case {
    int Errno;
    int Code;
  };
  // The codes are not Linux's errno values: 36 is ENAMETOOLONG there but EINPROGRESS here, so a
  // raw value would be taken for another error.
  for (const Case& C : std::vector<Case>{{0, 0},
                                         {EAGAIN, 35},
                                         {EINPROGRESS, 36},
                                         {ECONNABORTED, 53},
                                         {ECONNRESET, 54},
                                         {ENOBUFS, 55},
                                         {ETIMEDOUT, 60},
                                         {ECONNREFUSED, 61},
                                         {ENAMETOOLONG, 63},  // Linux 36
                                         {EHOSTUNREACH, 65},
                                         {EPERM, 13},
                                         {ENOTRECOVERABLE, 5}}) {  // not in the table: never passed through
    SCOPED_TRACE(C.Errno);
    EXPECT_EQ(ErrnoToSocketError(C.Errno), C.Code);
  }
  EXPECT_EQ(ResolverToSocketError(EAI_NONAME, 0), 1);
  EXPECT_EQ(ResolverToSocketError(EAI_AGAIN, 0), 2);
  EXPECT_EQ(ResolverToSocketError(EAI_FAIL, 0), 3);
  EXPECT_EQ(ResolverToSocketError(EAI_NODATA, 0), -6);
  // EAI_SYSTEM leaves the cause to the errno in the second argument, which goes through the same
  // mapping: ECONNREFUSED gives 61.
  EXPECT_EQ(ResolverToSocketError(EAI_SYSTEM, ECONNREFUSED), 61);
}

TEST(Socket, LoopbackConnection) {
  std::vector<SockAddress> Local;
  ASSERT_EQ(SockResolve("127.0.0.1", "0", SockFamily::Any, true, true, Local), 0);
  PosixFd Listener;
  ASSERT_EQ(SockOpen(SockFamily::IPv4, Listener), 0);
  ASSERT_EQ(SockBind(Listener.Get(), Local.front()), 0);
  ASSERT_EQ(SockListen(Listener.Get(), 4), 0);
  SockAddress Bound;
  // Binding to port 0 lets the kernel pick a free port, so the address to connect to has to be
  // read back.
  ASSERT_EQ(SockLocalAddress(Listener.Get(), Bound), 0);
  EXPECT_EQ(Bound.Ip(), "127.0.0.1");
  // The explicit length keeps the zero bytes; without it the string would end after 0x7F.
  EXPECT_EQ(Bound.RawAddress(), std::string("\x7F\x00\x00\x01", 4));

  PosixFd Client;
  ASSERT_EQ(SockOpen(SockFamily::IPv4, Client), 0);
  // The kernel completes the handshake into the listen queue, so this succeeds before anything is
  // accepted.
  ASSERT_EQ(SockConnect(Client.Get(), Bound), 0);
  PosixFd Server;
  bool Ready = false;
  ASSERT_EQ(SockPoll(Listener.Get(), false, 2000, Ready), 0);
  ASSERT_TRUE(Ready);
  ASSERT_EQ(SockAccept(Listener.Get(), Server), 0);

  char Buffer[16];
  size_t N = 0;
  EXPECT_EQ(SockRecv(Server.Get(), Buffer, sizeof Buffer, N), 35);  // nothing yet, never blocks
  // Running out of time is no error: the result is 0 and only Ready tells.
  ASSERT_EQ(SockPoll(Server.Get(), false, 50, Ready), 0);
  EXPECT_FALSE(Ready);
  ASSERT_EQ(SockSend(Client.Get(), "hello", 5, N), 0);
  EXPECT_EQ(N, 5u);
  ASSERT_EQ(SockPoll(Server.Get(), false, 2000, Ready), 0);
  int Pending = 0;
  ASSERT_EQ(SockPending(Server.Get(), Pending), 0);
  EXPECT_EQ(Pending, 5);
  ASSERT_EQ(SockRecv(Server.Get(), Buffer, sizeof Buffer, N), 0);
  EXPECT_EQ(std::string(Buffer, N), "hello");

  ASSERT_EQ(SockShutdownSend(Client.Get()), 0);
  // The half close makes the socket readable; the read then gives 0 with no bytes, not 35 as for
  // an open but idle connection.
  ASSERT_EQ(SockPoll(Server.Get(), false, 2000, Ready), 0);
  ASSERT_EQ(SockRecv(Server.Get(), Buffer, sizeof Buffer, N), 0);
  EXPECT_EQ(N, 0u);  // the peer ended its side

  PosixFd Refused;
  ASSERT_EQ(SockOpen(SockFamily::IPv4, Refused), 0);
  // With the listener gone nothing accepts on that port, so the connect is refused.
  Listener.Close();
  EXPECT_EQ(SockConnect(Refused.Get(), Bound), 61);
}

// This machine's own addresses (loopback, unspecified, every interface's)
// are told from addresses of other hosts; text that is no address is not
// taken as local.
TEST(Socket, OwnAddresses) {
  struct Case {
    std::string Ip;
    bool Own;
  };
  std::vector<Case> Cases{{"127.0.0.1", true},      {"127.9.8.7", true},  {"::1", true},
                          {"::ffff:127.0.0.1", true}, {"0.0.0.0", true},    {"::", true},
                          {"192.0.2.1", false},     {"198.51.100.7", false}, {"2001:db8::1", false},
                          {"::ffff:192.0.2.1", false}, {"", false},       {"localhost", false},
                          {"127.0.0.1x", false}};
  ifaddrs* List = nullptr;
  ASSERT_EQ(::getifaddrs(&List), 0);
  for (ifaddrs* A = List; A; A = A->ifa_next) {
    // An interface without an address has a null ifa_addr.
    if (!A->ifa_addr || A->ifa_addr->sa_family != AF_INET) continue;
    char Text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(A->ifa_addr)->sin_addr, Text, sizeof Text);
    Cases.push_back({Text, true});
  }
  ::freeifaddrs(List);
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Ip);
    EXPECT_EQ(SockIsOwnAddress(C.Ip), C.Own);
  }
}
