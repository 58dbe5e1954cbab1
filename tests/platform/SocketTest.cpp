// Tests of the socket wrapper: the errno and resolver tables, and a
// connection over loopback with poll waits and the pending-byte count.
#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/Socket.h"

TEST(SocketErrors, ErrnoMapsByName) {
  struct Case {
    int Errno;
    int Code;
  };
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
  ASSERT_EQ(SockLocalAddress(Listener.Get(), Bound), 0);
  EXPECT_EQ(Bound.Ip(), "127.0.0.1");
  EXPECT_EQ(Bound.RawAddress(), std::string("\x7F\x00\x00\x01", 4));

  PosixFd Client;
  ASSERT_EQ(SockOpen(SockFamily::IPv4, Client), 0);
  ASSERT_EQ(SockConnect(Client.Get(), Bound), 0);
  PosixFd Server;
  bool Ready = false;
  ASSERT_EQ(SockPoll(Listener.Get(), false, 2000, Ready), 0);
  ASSERT_TRUE(Ready);
  ASSERT_EQ(SockAccept(Listener.Get(), Server), 0);

  char Buffer[16];
  size_t N = 0;
  EXPECT_EQ(SockRecv(Server.Get(), Buffer, sizeof Buffer, N), 35);  // nothing yet, never blocks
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
  ASSERT_EQ(SockPoll(Server.Get(), false, 2000, Ready), 0);
  ASSERT_EQ(SockRecv(Server.Get(), Buffer, sizeof Buffer, N), 0);
  EXPECT_EQ(N, 0u);  // the peer ended its side

  PosixFd Refused;
  ASSERT_EQ(SockOpen(SockFamily::IPv4, Refused), 0);
  Listener.Close();
  EXPECT_EQ(SockConnect(Refused.Get(), Bound), 61);
}
