// Tests of the SMTP session on loopback servers: replies whose lines are
// only a code, replies without end, and credentials that never go out
// without TLS.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "remote/net/smtpsend.h"
#include "remote/net/synacode.h"
#include "tests/remote/net/LoopbackServer.h"

using nettest::LoopbackServer;
using nettest::ServerConn;

namespace {

// Smtp talks to Server, with 5 s time-outs.
void PointAt(TSMTPSend& Smtp, const LoopbackServer& Server) {
  Smtp.TargetHost = "127.0.0.1";
  Smtp.TargetPort = Server.Port();
  Smtp.Timeout = 5000;
}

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
    PointAt(Smtp, Server);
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
  PointAt(Smtp, Server);
  EXPECT_FALSE(Smtp.Login());
  EXPECT_EQ(Smtp.Sock().LastError(), 55);
}

namespace {

// A server that offers AUTH PLAIN and LOGIN, STARTTLS when it says so, and
// answers STARTTLS with StartTlsReply (a 220 followed by bytes that are no
// TLS at all, or a refusal) and anything else with 235. Every line it reads
// goes into Lines.
struct Received {
  std::mutex Lock;
  std::string Text;
};
LoopbackServer::Handler AuthOffering(bool OffersStartTls, std::string StartTlsReply,
                                     std::shared_ptr<Received> Lines) {
  return [=](ServerConn& Conn) {
    if (!Conn.Send("220 mail ready\r\n")) return;
    for (;;) {
      const std::string Line = Conn.ReadLine();
      if (Line.empty()) return;
      {
        std::lock_guard<std::mutex> Guard(Lines->Lock);
        Lines->Text += Line + "\n";
      }
      if (Line.rfind("EHLO", 0) == 0) {
        if (!Conn.Send(std::string("250-mail\r\n") + (OffersStartTls ? "250-STARTTLS\r\n" : "") +
                       "250 AUTH PLAIN LOGIN\r\n"))
          return;
      } else if (Line == "STARTTLS") {
        if (!Conn.Send(StartTlsReply)) return;
        // After a 220 the client's first TLS record is answered with text,
        // and the server keeps reading: whatever the client sends once its
        // handshake failed is recorded too.
        if (StartTlsReply.rfind("220", 0) == 0) {
          Conn.Read(5);
          if (!Conn.Send("this is no TLS record\r\n")) return;
        }
      } else if (Line == "QUIT") {
        Conn.Send("221 bye\r\n");
        return;
      } else if (!Conn.Send("235 ok\r\n")) {
        return;
      }
    }
  };
}

}  // namespace

// With a user name the session authenticates over TLS or not at all: no
// STARTTLS, a refused one and a failed handshake all end it before AUTH.
TEST(SmtpSend, CredentialsNeverGoOutWithoutTls) {
  struct Case {
    std::string Name;
    bool OffersStartTls;
    std::string StartTlsReply, Error;
  };
  const std::vector<Case> Cases = {
      {"no STARTTLS", false, "", "offers no encryption (neither STARTTLS nor SSL); the user name and password "
                                 "were not sent"},
      {"STARTTLS refused", true, "454 TLS not available\r\n", "454 TLS not available"},
      {"handshake fails", true, "220 go ahead\r\n", ""},
  };
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Name);
    auto Lines = std::make_shared<Received>();
    {
      LoopbackServer Server(AuthOffering(K.OffersStartTls, K.StartTlsReply, Lines));
      TSMTPSend Smtp;
      PointAt(Smtp, Server);
      Smtp.UserName = "mailer";
      Smtp.Password = "pa55word";
      EXPECT_FALSE(Smtp.Login());
      EXPECT_FALSE(Smtp.TLSActive());
      if (!K.Error.empty()) {
        EXPECT_NE(Smtp.ResultString.find(K.Error), std::string::npos) << Smtp.ResultString;
      }
      if (!K.OffersStartTls) {
        EXPECT_EQ(Smtp.ResultString.rfind("The SMTP server 127.0.0.1:" + Server.Port() + " ", 0), 0u)
            << Smtp.ResultString;
      }
    }
    // The server has seen all the session sent: no AUTH, no password in
    // either encoding.
    EXPECT_EQ(Lines->Text.find("AUTH"), std::string::npos) << Lines->Text;
    for (const std::string& Secret : {std::string("pa55word"), EncodeBase64("pa55word"),
                                      EncodeBase64(std::string("\0mailer\0pa55word", 16))})
      EXPECT_EQ(Lines->Text.find(Secret), std::string::npos) << Lines->Text;
    EXPECT_EQ(Lines->Text.find("STARTTLS") != std::string::npos, K.OffersStartTls) << Lines->Text;
  }

  // Without a user name the same plain server takes the mail.
  auto Lines = std::make_shared<Received>();
  LoopbackServer Server(AuthOffering(false, "", Lines));
  TSMTPSend Smtp;
  PointAt(Smtp, Server);
  EXPECT_TRUE(Smtp.Login()) << Smtp.ResultString;
}
