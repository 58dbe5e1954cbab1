// Tests of the blocking socket on loopback servers: error texts, lines
// across packets, limits, time-outs, the stop flag, the busy guard,
// bandwidth limits, stream sends, SOCKS 4 and 5, and the CONNECT tunnel.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "foundation/NxGlobal.h"
#include "foundation/NxMD5.h"
#include "remote/net/blcksock.h"
#include "tests/remote/net/LoopbackServer.h"
#include "tests/support/TestSupport.h"

using nettest::LoopbackServer;
using nettest::ProtocolLog;
using nettest::ServerConn;

namespace {

// A server that runs Body on its first connection.
LoopbackServer::Handler Once(std::function<void(ServerConn&)> Body) { return Body; }

}  // namespace

// The codes follow BSD numbering and not the errno values of Linux, where a refused connection is
// 111. A code without a text of its own, such as 67, falls back to a general text with the number
// in it.
TEST(BlockSocket, ErrorTexts) {
  struct Case {
    int32_t Code;
    std::string Text;
  };
  for (const Case& C : std::vector<Case>{{0, ""},
                                         {-2, "Network subsystem is unusable"},
                                         {53, "Software caused connection abort"},
                                         {54, "Connection reset by peer"},
                                         {55, "No Buffer space available"},
                                         {60, "Connection timed out"},
                                         {61, "Connection refused"},
                                         {67, "Other Winsock error (67)"}}) {
    SCOPED_TRACE(C.Code);
    EXPECT_EQ(TBlockSocket::GetErrorDesc(C.Code), C.Text);
  }
}

TEST(BlockSocket, RefusedConnectionAndRaiseExcept) {
  // The port is taken from a server that is gone again at the end of the inner block, so nothing
  // is expected to listen there when the clients connect.
  std::string Port;
  { LoopbackServer Gone(Once([](ServerConn&) {})); Port = Gone.Port(); }
  TTCPBlockSocket Sock;
  std::vector<std::string> Reasons;
  Sock.OnStatus = [&](TBlockSocket*, THookSocketReason R, const std::string& V) {
    // An error reaches the status hook as code and text joined by a comma; the comparison below
    // also shows that one failure is reported exactly once.
    if (R == HR_Error) Reasons.push_back(V);
  };
  Sock.Connect("127.0.0.1", Port);
  EXPECT_EQ(Sock.LastError(), 61);
  EXPECT_EQ(Sock.LastErrorText(), "Connection refused");
  EXPECT_EQ(Reasons, std::vector<std::string>{"61,Connection refused"});

  TTCPBlockSocket Raising;
  // The same refusal now arrives as an exception. Without this flag, Connect returns normally and
  // the caller has to look at LastError.
  Raising.RaiseExcept = true;
  try {
    Raising.Connect("127.0.0.1", Port);
    ADD_FAILURE() << "no exception";
  } catch (const ESynapseError& E) {
    EXPECT_STREQ(E.what(), "Synapse TCP/IP Socket error 61: Connection refused");
    EXPECT_EQ(E.ErrorCode, 61);
  }
}

TEST(BlockSocket, LinesAcrossPackets) {
  LoopbackServer Server(Once([](ServerConn& C) {
    C.Send("one\ntwo\r");  // the CR ends this packet, its LF starts the next
    SleepMs(100);
    // After the LF that completes "two", this packet mixes three more line ends: CRLF after
    // "three", LF CR after "four" and a lone CR after "five". Each must count as one end and give
    // no empty line in between.
    C.Send("\nthree\r\nfour\n\rfive\rsix");
    SleepMs(100);
    C.Send("|rest|tail");
    // Reading here keeps the connection open while the client is still taking its lines.
    C.ReadFor(2000);
  }));
  TTCPBlockSocket Sock;
  Sock.Connect("127.0.0.1", Server.Port());
  ASSERT_EQ(Sock.LastError(), 0);
  // With this switch on, CR, LF and both pairs end a line, and a pair may even be split over two
  // packets.
  Sock.ConvertLineEnd = true;
  for (const char* Want : {"one", "two", "three", "four", "five"}) EXPECT_EQ(Sock.ReceiveLine(2000), Want);
  // The terminator is consumed but not returned, so the next read starts right behind it.
  EXPECT_EQ(Sock.RecvTerminated(2000, "|"), "six");
  EXPECT_EQ(Sock.RecvTerminated(2000, "|"), "rest");  // the rest of the packet stayed buffered
  EXPECT_TRUE(Sock.HasBufferedData());
  char Four[4];
  // These four bytes have no terminator after them, so they are fetched by count from what is
  // already buffered.
  EXPECT_EQ(Sock.RecvBufferEx(Four, 4, 2000), 4);
  EXPECT_EQ(std::string(Four, 4), "tail");
}

// A receive into the caller's buffer takes the read-ahead first and keeps
// what does not fit for the next read, takes no more from the connection
// than fits, drops the partner of a line end that closed the last packet,
// and ends with the peer's close.
TEST(BlockSocket, PacketsIntoABufferKeepWhatDoesNotFit) {
  // The pauses make the pieces arrive as separate packets, on which the expected results below
  // depend.
  LoopbackServer Server(Once([](ServerConn& C) {
    C.Send("head\r\nABCDEFGHIJ");
    SleepMs(100);
    C.Send("KLMNOP");
    SleepMs(100);
    C.Send("line\r");
    SleepMs(100);
    C.Send("\nXYZ");
    SleepMs(100);
  }));
  TTCPBlockSocket Sock;
  Sock.Connect("127.0.0.1", Server.Port());
  ASSERT_EQ(Sock.LastError(), 0);
  EXPECT_EQ(Sock.ReceiveLine(2000), "head");
  struct Step {
    int32_t Length;
    std::string Want;
  };
  char Buffer[100];
  // After "head", the ten letters A to J are buffered. Asking for 4 gives ABCD; asking for 100
  // gives only the buffered EFGHIJ, without waiting for more. From the next packet, 3 gives KLM
  // and 100 the remaining NOP.
  for (const Step& S : std::vector<Step>{{4, "ABCD"}, {100, "EFGHIJ"}, {3, "KLM"}, {100, "NOP"}}) {
    SCOPED_TRACE(S.Want);
    const int32_t Got = Sock.RecvPacketInto(Buffer, S.Length, 2000);
    EXPECT_EQ(Sock.LastError(), 0);
    // A negative result would turn into a huge length when cast to size_t, so it is raised to 0
    // first.
    EXPECT_EQ(std::string(Buffer, static_cast<size_t>(std::max(Got, 0))), S.Want);
  }
  // Line ends are watched only from here on. "line" ends with a CR whose LF arrives together with
  // XYZ, and the raw read that follows must drop that LF.
  Sock.ConvertLineEnd = true;
  EXPECT_EQ(Sock.ReceiveLine(2000), "line");
  const int32_t Got = Sock.RecvPacketInto(Buffer, sizeof Buffer, 2000);
  EXPECT_EQ(std::string(Buffer, static_cast<size_t>(std::max(Got, 0))), "XYZ");
  // A close by the peer shows in two ways: a result of 0 and error 54, which tells it apart from
  // an empty read without an error.
  EXPECT_EQ(Sock.RecvPacketInto(Buffer, sizeof Buffer, 2000), 0);  // the server closes
  EXPECT_EQ(Sock.LastError(), 54);
}

TEST(BlockSocket, LimitsTimeoutsAndClosedPeer) {
  testsupport::ScopedTempDir Dir;
  ProtocolLog Log(Dir);
  LoopbackServer Server(Once([](ServerConn& C) {
    C.Send(std::string(20, 'x'));
    SleepMs(400);  // silence first
    C.Send("short\r\n");
    C.ReadFor(300);
  }));
  TTCPBlockSocket Sock;
  Sock.Connect("127.0.0.1", Server.Port());
  // The server's first 20 characters hold no line end, so the line passes the limit of 10 and the
  // read ends with error 55 and an empty result.
  Sock.MaxLineLength = 10;
  EXPECT_EQ(Sock.ReceiveLine(2000), "");
  EXPECT_EQ(Sock.LastError(), 55);
  Sock.MaxLineLength = 0;
  // With a time-out of 0 there is no waiting, so these bytes must come from what the failed line
  // read had already taken in.
  EXPECT_EQ(Sock.RecvPacket(0), std::string(20, 'x'));  // kept for the caller
  // The wait of 150 ms falls inside the server's silence of 400 ms. The time-out does not break
  // the connection: the next read still gets "short".
  EXPECT_EQ(Sock.RecvPacket(150), "");
  EXPECT_EQ(Sock.LastError(), 60);
  EXPECT_NE(Log.Text().find(" TIMEOUT in TBlockSocket.RecvPacket"), std::string::npos);
  EXPECT_EQ(Sock.ReceiveLine(2000), "short");
  EXPECT_EQ(Sock.RecvPacket(2000), "");  // the server closes
  EXPECT_EQ(Sock.LastError(), 54);
}

TEST(BlockSocket, StopFlagEndsAWaitFromAnotherThread) {
  LoopbackServer Server(Once([](ServerConn& C) { C.ReadFor(3000); }));
  TTCPBlockSocket Sock;
  Sock.Connect("127.0.0.1", Server.Port());
  // The flag is set from another thread after 100 ms, when the main thread is already waiting
  // inside ReceiveLine.
  std::thread Stopper([&] {
    SleepMs(100);
    Sock.StopFlag = true;
  });
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_EQ(Sock.ReceiveLine(10000), "");
  Stopper.join();
  EXPECT_EQ(Sock.LastError(), 53);
  // The limit of 2 s lies below both the client's 10 s time-out and the server's 3 s wait, so
  // neither of these can be what ended the call.
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(2));
  // The stopped call clears the flag itself; left set, it would also end the next operation.
  EXPECT_FALSE(Sock.StopFlag.load());  // consumed
}

TEST(BlockSocket, BusyGuardCatchesASecondThread) {
  LoopbackServer Server(Once([](ServerConn& C) {
    SleepMs(500);
    C.Send("late line\r\n");
    C.ReadFor(2000);
  }));
  TTCPBlockSocket Sock;
  Sock.Connect("127.0.0.1", Server.Port());
  std::string Line;
  std::thread Reader([&] { Line = Sock.ReceiveLine(5000); });
  // The server stays silent for 500 ms, so after 150 ms the reader is in the middle of its receive
  // and the send below meets a busy socket.
  SleepMs(150);
  try {
    Sock.SendBuffer("x", 1);
    ADD_FAILURE() << "no exception";
  } catch (const ESynapseError& E) {
    // The text names the refused call, not the one in progress, and the code is 0 because no
    // socket error took place.
    EXPECT_STREQ(E.what(), "Socket Busy in SendBuffer");
    EXPECT_EQ(E.ErrorCode, 0);
  }
  Sock.CloseConnection();
  EXPECT_GE(Sock.Socket(), 0);  // left open under the running receive
  // Line is written by the reader thread, so it may be read only after the join.
  Reader.join();
  EXPECT_EQ(Line, "late line");
  // With no receive running any more, the same call now really closes the socket.
  Sock.CloseConnection();
  EXPECT_LT(Sock.Socket(), 0);
}

// A sized receive takes exactly its bytes, however they fall into packets
// and into the pieces it writes, and leaves what follows them (the next
// reply, sent in the same packets) for the next read. The send piece is
// small: it has no say in how a receive is cut. Where line ends are watched
// (an HTTP body after its head), a body's own leading CR or LF stays.
TEST(BlockSocket, SizedReceiveTakesExactlyItsBytes) {
  // The sizes lie at and next to 64 KiB and 256 KiB, where a receive in pieces is most likely to
  // go wrong; the last two need many pieces.
  const std::vector<size_t> Sizes = {0, 1, 65535, 65536, 262144, 262145, 9 * 65536 + 12345, (size_t{2} << 20) + 7};
  std::string Stream;
  std::vector<std::string> Bodies;
  for (size_t I = 0; I < Sizes.size(); ++I) {
    std::string Body(Sizes[I], '\0');
    for (size_t J = 0; J < Body.size(); ++J) Body[J] = static_cast<char>('a' + (J * 7 + I) % 26);
    // Bodies with an odd index start with LF and the others with CR. Each follows a line ended by
    // CRLF, so a reader that drops a stray line-end partner too eagerly would eat this byte.
    if (!Body.empty()) Body[0] = I % 2 ? '\n' : '\r';
    Stream += Body + "END " + std::to_string(I) + "\r\n";
    Bodies.push_back(std::move(Body));
  }
  for (const bool LineEnds : {false, true}) {
    SCOPED_TRACE(LineEnds ? "line ends watched" : "plain");
    LoopbackServer Server(Once([&](ServerConn& C) {
      // The cut at 100000 falls inside the body of 65536 bytes, which runs from offset 65557 to
      // 131093, so that body surely arrives in more than one send.
      C.Send(Stream.substr(0, 100000));
      SleepMs(50);  // the rest in later packets
      C.Send(Stream.substr(100000));
      C.ReadFor(3000);
    }));
    TTCPBlockSocket Sock;
    Sock.Connect("127.0.0.1", Server.Port());
    ASSERT_EQ(Sock.LastError(), 0);
    Sock.SendMaxChunk = 1000;
    Sock.ConvertLineEnd = LineEnds;
    for (size_t I = 0; I < Sizes.size(); ++I) {
      SCOPED_TRACE(Sizes[I]);
      TMemoryStream Got;
      // The first size is 0: the call must succeed without taking anything, or the marker line
      // after it would be damaged.
      Sock.ReceiveStreamSized(Got, 2000, static_cast<int64_t>(Sizes[I]));
      EXPECT_EQ(Sock.LastError(), 0);
      EXPECT_EQ(Got.Size(), static_cast<int64_t>(Sizes[I]));
      // A plain truth check keeps bodies of up to 2 MiB out of the failure output.
      EXPECT_TRUE(Got.DataString() == Bodies[I]);
      // Reading the marker proves that the receive stopped exactly at the end of the body, neither
      // short nor beyond it.
      EXPECT_EQ(Sock.ReceiveLine(2000), "END " + std::to_string(I));
    }
    Sock.CloseConnection();
  }
}

TEST(BlockSocket, BandwidthLimitAndStreamSends) {
  const std::string Payload(30000, 'p');
  std::string Received;
  {
    LoopbackServer Server(Once([&](ServerConn& C) { Received = C.ReadFor(1000); }));
    TTCPBlockSocket Sock;
    Sock.Connect("127.0.0.1", Server.Port());
    int Waits = 0;
    Sock.OnStatus = [&](TBlockSocket*, THookSocketReason R, const std::string&) { Waits += R == HR_Wait; };
    Sock.SendMaxChunk = 10000;
    // The payload of 30000 bytes goes out in three pieces of 10000. The first leaves at once and
    // the other two wait about 100 ms each, hence two waits and roughly 200 ms; the check for 180
    // ms leaves some slack.
    Sock.MaxSendBandwidth = 100000;  // 10000 bytes take 100 ms
    TMemoryStream Data;
    Data.WriteBuffer(Payload.data(), static_cast<int64_t>(Payload.size()));
    // Writing leaves the position at the end of the stream, so it is set back before the send.
    Data.SetPosition(0);
    TMD5ContextX Digest;
    MD5Init(Digest);
    const auto Start = std::chrono::steady_clock::now();
    // The digest is updated with the data as it is sent, while starting and finishing it is left
    // to the caller.
    Sock.SendStreamData(Data, &Digest);
    EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(180));
    EXPECT_EQ(Waits, 2);
    TMD5Digest Sum;
    MD5Final(Sum, Digest);
    EXPECT_EQ(MD5DigestToHex(Sum), MD5OfString(Payload));
    Sock.CloseConnection();
  }  // the server has read everything
  // The handler fills Received on the server's side, so it is compared only after the block above
  // has destroyed the server.
  EXPECT_EQ(Received, Payload);
}

TEST(BlockSocket, FailingSourceStreamStopsTheSend) {
  testsupport::ScopedTempDir Dir;
  testsupport::WriteFile(Dir.Sub("f"), "data");
  LoopbackServer Server(Once([](ServerConn& C) { C.ReadFor(500); }));
  TTCPBlockSocket Sock;
  Sock.Connect("127.0.0.1", Server.Port());
  TFileStream WriteOnly(Dir.Sub("f"), fmOpenWrite);  // reading it fails (EBADF)
  try {
    Sock.SendStreamData(WriteOnly);
    ADD_FAILURE() << "no exception";
  } catch (const SoftException& E) {
    // Only the start of the text is compared, because the system's error number follows it.
    EXPECT_EQ(std::string(E.what()).rfind("CANNOT OPEN SOURCE FILE, UNIX ERROR ", 0), 0u) << E.what();
  }
}

TEST(BlockSocket, WithoutTlsSupport) {
  LoopbackServer Server(Once([](ServerConn& C) { C.ReadFor(500); }));
  // The factory passed here decides which TLS layer the socket uses; this one offers none, yet the
  // plain connection below still works.
  TTCPBlockSocket Sock(&CreateSSLNone);
  Sock.Connect("127.0.0.1", Server.Port());
  ASSERT_EQ(Sock.LastError(), 0);
  Sock.SSLDoConnect();
  EXPECT_EQ(Sock.LastError(), -2);
  EXPECT_EQ(Sock.SSL().LastErrorText(), "SSL/TLS support is not compiled!");
  // Code -2 alone would read "Network subsystem is unusable"; here the text of the TLS layer takes
  // its place, so the user sees the real cause.
  EXPECT_EQ(Sock.LastErrorText(), "SSL/TLS support is not compiled!");
  EXPECT_EQ(Sock.SSL().LibName(), "ssl_none");
}

TEST(BlockSocket, Socks5) {
  // Four replies are enough for five cases, because the last one fails at the proxy's login and
  // never reaches the target.
  LoopbackServer Target(nettest::Script(std::vector<std::string>(4, "hello\r\n")));
  struct Case {
    std::string Host, User, Password, ProxyUser, ProxyPassword;
    bool Resolver;
    std::string Seen;  // the target the proxy was asked for
    int32_t Error;
  };
  const std::string P = Target.Port();
  // The resolver flag decides who looks up the name: when true the proxy is asked for "localhost",
  // when false the client resolves it and asks for 127.0.0.1. The last row has a wrong password.
  for (const Case& C : std::vector<Case>{{"127.0.0.1", "", "", "", "", true, "127.0.0.1:" + P, 0},
                                         {"localhost", "", "", "", "", true, "localhost:" + P, 0},
                                         {"localhost", "", "", "", "", false, "127.0.0.1:" + P, 0},
                                         {"localhost", "u", "pw", "u", "pw", true, "localhost:" + P, 0},
                                         {"localhost", "u", "bad", "u", "pw", true, "", -2}}) {
    SCOPED_TRACE(C.Host + " " + C.User + " " + C.Password);
    auto Seen = std::make_shared<std::string>();
    LoopbackServer Proxy(nettest::Socks5Proxy(Seen, C.ProxyUser, C.ProxyPassword));
    TTCPBlockSocket Sock;
    Sock.SocksIP = "127.0.0.1";
    Sock.SocksPort = Proxy.Port();
    Sock.SocksUsername = C.User;
    Sock.SocksPassword = C.Password;
    Sock.SocksResolver = C.Resolver;
    Sock.Connect(C.Host, P);
    EXPECT_EQ(Sock.LastError(), C.Error);
    // For the refused login this is empty, as the proxy turns the client away before any target is
    // named.
    EXPECT_EQ(*Seen, C.Seen);
    if (C.Error != 0) continue;
    EXPECT_TRUE(Sock.UsingSocks());
    // The remote address is reported as the host the caller asked for, even in the row where the
    // client resolved the name itself.
    EXPECT_EQ(Sock.GetRemoteSinIP(), C.Host);
    Sock.SendText("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(Sock.ReceiveLine(2000), "hello");
  }
}

TEST(BlockSocket, Socks4) {
  // One reply is scripted for each of the two rounds.
  LoopbackServer Target(nettest::Script(std::vector<std::string>(2, "hello\r\n")));
  for (const bool ByName : {true, false}) {
    SCOPED_TRACE(ByName);
    auto Seen = std::make_shared<std::string>();
    LoopbackServer Proxy(nettest::Socks4Proxy(Seen));
    TTCPBlockSocket Sock;
    Sock.SocksType = ST_Socks4;
    Sock.SocksIP = "127.0.0.1";
    Sock.SocksPort = Proxy.Port();
    Sock.SocksUsername = "me";
    // Plain SOCKS 4 carries only an IPv4 address; sending the name needs the 4a extension, which
    // this flag turns on.
    Sock.SocksResolver = ByName;
    Sock.Connect("localhost", Target.Port());
    ASSERT_EQ(Sock.LastError(), 0);
    // The proxy notes the user name behind the target. SOCKS 4 has no password, so none is set.
    EXPECT_EQ(*Seen, (ByName ? "localhost:" : "127.0.0.1:") + Target.Port() + " me");
    Sock.SendText("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(Sock.ReceiveLine(2000), "hello");
  }
}

TEST(BlockSocket, TunnelRefusedByTheProxy) {
  LoopbackServer Proxy(nettest::ConnectProxy("407 Proxy Authentication Required"));
  TTCPBlockSocket Sock;
  Sock.HTTPTunnelIP = "127.0.0.1";
  Sock.HTTPTunnelPort = Proxy.Port();
  Sock.HTTPTunnelUser = "u";
  Sock.HTTPTunnelPass = "p";
  // The name is passed on in the CONNECT line as it stands, so the proxy would do the lookup and
  // the client needs no address for it.
  Sock.Connect("example.org", "443");
  EXPECT_EQ(Sock.LastError(), -2);
  EXPECT_EQ(Sock.LastErrorText(), "Network subsystem is unusable");
  // After the refusal the socket must not claim a tunnel, or later code would take the proxy for
  // the target.
  EXPECT_FALSE(Sock.HTTPTunnel());
  const std::vector<std::string> Heads = Proxy.Heads();
  ASSERT_EQ(Heads.size(), 1u);
  // Basic credentials are the Base64 form of user and password joined by a colon, here "u:p". They
  // go out with the first request, without waiting for a 407.
  EXPECT_EQ(Heads[0], "CONNECT example.org:443 HTTP/1.1\r\nProxy-Authorization: Basic dTpw\r\n");
}
