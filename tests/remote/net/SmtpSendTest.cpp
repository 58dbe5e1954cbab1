// Tests of the SMTP session on loopback servers: replies whose lines are
// only a code, and replies without end.
#include <gtest/gtest.h>

#include "remote/net/smtpsend.h"
#include "tests/remote/net/LoopbackServer.h"

using nettest::LoopbackServer;
using nettest::ServerConn;

namespace {

// A server that greets, answers EHLO with EhloReply and QUIT with 221.
LoopbackServer::Handler Greeter(std::string Greeting, std::string EhloReply) {
  return [Greeting, EhloReply](ServerConn& Conn) {
    if (!Conn.Send(Greeting)) return;
    for (;;) {
      const std::string Line = Conn.ReadLine();
      if (Line.empty()) return;
      if (Line.rfind("EHLO", 0) == 0 && !Conn.Send(EhloReply)) return;
      if (Line == "QUIT") {
        Conn.Send("221 bye\r\n");
        return;
      }
    }
  };
}

}  // namespace

TEST(SmtpSend, RepliesWhoseLinesAreOnlyTheCode) {
  struct Case {
    std::string Name, Greeting, Ehlo;
    bool Login;
    std::vector<std::string> Extensions;  // wanted present
  };
  const std::vector<Case> Cases = {
      {"EHLO ending in a bare 250", "220 mail ready\r\n", "250-mail.example\r\n250-SIZE 1000\r\n250\r\n", true,
       {"SIZE"}},
      {"bare lines everywhere", "220\r\n", "250-mail\r\n250-\r\n250\r\n", true, {}},
      {"greeting of a bare 554", "554\r\n", "", false, {}},
  };
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Name);
    LoopbackServer Server(Greeter(K.Greeting, K.Ehlo));
    TSMTPSend Smtp;
    Smtp.TargetHost = "127.0.0.1";
    Smtp.TargetPort = Server.Port();
    Smtp.Timeout = 5000;
    bool Result = !K.Login;
    EXPECT_NO_THROW(Result = Smtp.Login());
    EXPECT_EQ(Result, K.Login) << Smtp.ResultString;
    for (const std::string& E : K.Extensions) EXPECT_TRUE(Smtp.HasExtension(E)) << E;
  }
}

TEST(SmtpSend, AGreetingWithoutEndFailsTheLogin) {
  LoopbackServer Server([](ServerConn& Conn) {
    const std::string Block(65536, 'x');
    if (!Conn.Send("220 ")) return;
    for (int I = 0; I < 1000 && Conn.Send(Block); ++I) {
    }
  });
  TSMTPSend Smtp;
  Smtp.TargetHost = "127.0.0.1";
  Smtp.TargetPort = Server.Port();
  Smtp.Timeout = 5000;
  EXPECT_FALSE(Smtp.Login());
  EXPECT_EQ(Smtp.Sock().LastError(), 55);
}
