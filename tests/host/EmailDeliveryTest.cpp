// SMTP delivery against aiosmtpd on loopback: the three connection modes with
// authentication (never over a connection without encryption), host and
// recipient texts, refused ports, untrusted
// certificates, the cancel of a large message, and the settings in section
// Main.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "filesystem/UiServices.h"
#include "foundation/NxScramble.h"
#include "host/notify/SyncEmail.h"
#include "tests/foundation/SavedEnvironment.h"
#include "tests/host/HostFixture.h"
#include "tests/host/SmtpTestServer.h"
#include "tests/remote/net/LoopbackServer.h"

namespace {

using smtptest::Header;
using smtptest::Mode;
using smtptest::PasswordForms;
using smtptest::SmtpServer;

// SSL_CERT_FILE names the test CA for the test's lifetime.
class TrustTestCa {
 public:
  // Members are constructed before the constructor body runs, so saved_ already exists when setenv
  // changes the variable. The last argument 1 makes setenv replace a value that is already set.
  TrustTestCa() { ::setenv("SSL_CERT_FILE", nettest::Certs().CaFile.c_str(), 1); }

 private:
  SavedEnvironment saved_{"SSL_CERT_FILE"};
};

// Tls asks for encryption from the first byte. The STARTTLS tests pass false, and the connection
// is then upgraded inside the SMTP session. Leaving out the last two arguments logs in with the
// test server's account; passing two empty strings sends without a login.
bool Send(const std::string& Host, bool Tls, const std::string& To, const std::string& User = smtptest::kUser,
          const std::string& Password = smtptest::kPassword) {
  return SendMailWithHeaders("Sender <sender@example.org>", To, "Hello", "", Tls, nullptr, Password, User,
                             {"line one", ".starts with a dot", "", "end"}, Host);
}

class EmailDelivery : public HostFixture {};

// Credentials cross an encrypted connection only: over STARTTLS or implicit
// TLS the login delivers; a server that offers neither gets no AUTH and
// never sees the password in any form, and the error names it; without
// credentials such a server still delivers.
TEST_F(EmailDelivery, ThreeModesWithAuthentication) {
  // The client checks the server's certificate in both encrypted modes, so the CA has to be named
  // before the first connection.
  TrustTestCa Trust;
  struct Case {
    Mode M;
    bool ImplicitTls, Auth, Delivered;
  };
  int N = 0;
  // Plain comes twice, with and without a login, because the login alone decides whether that
  // server gets the message. For StartTls the ImplicitTls flag stays false.
  for (const Case& C : {Case{Mode::Plain, false, true, false}, Case{Mode::Plain, false, false, true},
                        Case{Mode::StartTls, false, true, true}, Case{Mode::ImplicitTls, true, true, true}}) {
    SCOPED_TRACE(std::to_string(static_cast<int>(C.M)) + (C.Auth ? " with login" : " without login"));
    // The counter gives each case its own mail folder and log file, so the wait for one message
    // below cannot be met by the message of an earlier case.
    SmtpServer Server(C.M, Dir.Sub("mail" + std::to_string(++N)));
    ASSERT_TRUE(Server.Ok());
    const std::string LogFile = Dir.Sub("run" + std::to_string(N) + ".log");
    ASSERT_TRUE(RunLog().Rewrite(LogFile));
    // The run log is open during the send so that the search below covers what the mail code
    // writes there. It is closed before the file is read.
    RunLogOpen() = true;
    const bool Sent = C.Auth ? Send(Server.HostText(), C.ImplicitTls, "to@example.org")
                             : Send(Server.HostText(), C.ImplicitTls, "to@example.org", "", "");
    (void)RunLog().Close();
    RunLogOpen() = false;
    EXPECT_EQ(Sent, C.Delivered) << LastSmtpError();
    const std::string Log = testsupport::ReadFile(LogFile);
    const std::string Wire = Server.Wire();
    // SMTP logins carry the password in base64, so a search for its plain text alone would miss
    // it. The log and the recorded session are both searched for each form.
    for (const std::string& Secret : PasswordForms()) {
      EXPECT_EQ(Log.find(Secret), std::string::npos) << Log;
      EXPECT_EQ(Wire.find(Secret), std::string::npos) << Wire;
    }
    // The clear part of a session never holds an AUTH command: there is
    // none on a plain server, and STARTTLS comes first on the other.
    EXPECT_EQ(Wire.find("AUTH"), std::string::npos) << Wire;
    // Both sides are truth values: the command has to show up in StartTls mode and has to be
    // absent in the others. With implicit TLS the session is encrypted before the first command,
    // so there is no clear command to find.
    EXPECT_EQ(Wire.find("STARTTLS") != std::string::npos, C.M == Mode::StartTls) << Wire;
    // The refusal comes after the greeting: the client has to send EHLO to learn what the server
    // offers, and then leaves with QUIT instead of dropping the connection. The message checks
    // further down do not apply, hence the continue.
    if (!C.Delivered) {
      EXPECT_NE(Wire.find("EHLO "), std::string::npos) << Wire;
      EXPECT_NE(Wire.find("QUIT\r\n"), std::string::npos) << Wire;
      EXPECT_NE(LastSmtpError().find("The SMTP server " + Server.HostText() + " offers no encryption"),
                std::string::npos)
          << LastSmtpError();
      EXPECT_NE(LastSmtpError().find("the user name and password were not sent"), std::string::npos);
      EXPECT_TRUE(Server.Messages().empty());
      continue;
    }
    const std::vector<std::string> M = Server.WaitForMessages(1);
    ASSERT_EQ(M.size(), 1u);
    // The server notes the login name it accepted in this header. It is empty for the case without
    // credentials, which shows that the message really went out unauthenticated.
    EXPECT_EQ(Header(M[0], "X-Test-Login"), C.Auth ? smtptest::kUser : "");
    EXPECT_EQ(Header(M[0], "X-Test-From"), "sender@example.org");
    EXPECT_EQ(Header(M[0], "Subject"), "Hello");
    // Dot-stuffing is undone by the server: the line arrives as written.
    EXPECT_NE(M[0].find("\r\n.starts with a dot\r\n"), std::string::npos);
  }
}

// The login goes over STARTTLS, so the client does send the password and the refusal is the
// server's own. 535 is the SMTP reply code for failed authentication, and it has to reach the
// error text.
TEST_F(EmailDelivery, WrongPasswordIsRefusedWithTheServersAnswer) {
  TrustTestCa Trust;
  SmtpServer Server(Mode::StartTls, Dir.Sub("mail"));
  ASSERT_TRUE(Server.Ok());
  EXPECT_FALSE(Send(Server.HostText(), false, "to@example.org", smtptest::kUser, "wrong"));
  EXPECT_NE(LastSmtpError().find("535"), std::string::npos) << LastSmtpError();
  EXPECT_TRUE(Server.Messages().empty());
}

TEST_F(EmailDelivery, HostTexts) {
  struct Case {
    std::string Host, Server, Port;
  };
  // A missing port and an empty one after the colon both give 25, the standard SMTP port. Blanks
  // around the host and around the port are trimmed: " mail.example.org : 465 " gives
  // "mail.example.org" and "465".
  for (const Case& C : std::vector<Case>{{"host:587", "host", "587"},
                                         {"host", "host", "25"},
                                         {"host:", "host", "25"},
                                         {" mail.example.org : 465 ", "mail.example.org", "465"}}) {
    SCOPED_TRACE(C.Host);
    std::string S, P;
    SplitSmtpHost(C.Host, S, P);
    EXPECT_EQ(S, C.Server);
    EXPECT_EQ(P, C.Port);
  }
}

TEST_F(EmailDelivery, RecipientTexts) {
  TrustTestCa Trust;
  SmtpServer Server(Mode::StartTls, Dir.Sub("mail"));
  ASSERT_TRUE(Server.Ok());
  struct Case {
    std::string To;
    bool Sent;
    std::string Announced;
  };
  // The comma inside the quoted name must not split the entry, so the first text gives two
  // recipients, not three. An empty entry in the middle is skipped, while a leading comma or an
  // empty text makes the send fail.
  const std::vector<Case> Cases = {{"a@x.org, \"Doe, J\" <j@y.org>", true, "a@x.org,j@y.org"},
                                   {"a@x.org,,b@y.org", true, "a@x.org,b@y.org"},
                                   {",a@x.org", false, ""},
                                   {"", false, ""}};
  // One server takes the messages of all four cases, so the count grows over the loop: 1, 2, and
  // then still 2 after both failing cases.
  size_t Expected = 0;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.To);
    EXPECT_EQ(Send(Server.HostText(), false, C.To), C.Sent) << LastSmtpError();
    if (C.Sent) ++Expected;
    // A failing case expects an unchanged count and has a much shorter limit, since no new message
    // is due.
    const std::vector<std::string> M = Server.WaitForMessages(Expected, C.Sent ? 10000 : 200);
    ASSERT_EQ(M.size(), Expected);
    if (C.Sent) {
      EXPECT_EQ(Header(M.back(), "X-Test-To"), C.Announced);
    }
  }
}

TEST_F(EmailDelivery, RefusedPortGivesTheSocketsText) {
  // A port that was just free: nothing listens there.
  int Port = 0;
  {
    // The inner block destroys the server before the send, and the port number outlives it in
    // Port.
    SmtpServer Server(Mode::Plain, Dir.Sub("mail"));
    ASSERT_TRUE(Server.Ok());
    Port = Server.Port();
  }
  EXPECT_FALSE(Send("127.0.0.1:" + std::to_string(Port), false, "to@example.org"));
  EXPECT_NE(LastSmtpError().find("refused"), std::string::npos) << LastSmtpError();
}

TEST_F(EmailDelivery, UntrustedCertificateFailsWithoutFallingBack) {
  TrustTestCa Trust;
  const nettest::TestCerts& C = nettest::Certs();
  for (Mode M : {Mode::ImplicitTls, Mode::StartTls}) {
    SCOPED_TRACE(static_cast<int>(M));
    // The server presents SelfCert in place of its default certificate while the test CA stays
    // trusted. The failure therefore comes from this certificate and not from a missing CA file.
    SmtpServer Server(M, Dir.Sub("mail" + std::to_string(static_cast<int>(M))), C.SelfCert, C.SelfKey);
    ASSERT_TRUE(Server.Ok());
    EXPECT_FALSE(Send(Server.HostText(), M == Mode::ImplicitTls, "to@example.org"));
    EXPECT_FALSE(LastSmtpError().empty());
    // In StartTls mode this also rules out that the client, after the failed handshake, delivers
    // over the unencrypted connection.
    EXPECT_TRUE(Server.Messages().empty());
  }
}

// The shared progress window as a test sees it: only its cancel flag counts.
class CancelingProgress : public TFProgress {
 public:
  bool IsVisible() const override { return true; }
  void SetCaptionW(const WideString&) override {}
  void SetFileLabelW(const WideString&) override {}
  void StartProgress(int32_t, bool, bool, bool) override {}
  int32_t Position() const override { return 0; }
  void UpdateProgress(int32_t) override {}
  void HideProgress(bool) override {}
};

// The cancel is set from inside the status hook while the message is being written. It has to
// leave SendMailRaw as an exception with the text "Operation Canceled", and the server must not
// keep a partial message.
TEST_F(EmailDelivery, CancelAbortsALargeMessage) {
  SmtpServer Server(Mode::Plain, Dir.Sub("mail"));
  ASSERT_TRUE(Server.Ok());
  MainThreadFlag Main;
  CancelingProgress Progress;
  SetProgressWindowGetter([&Progress] { return &Progress; });
  TFSyncEmail Email(&Window);
  Email.ExpectedBytes = 8 << 20;
  int32_t Writes = 0;
  const TSmtpStatusHook Hook = [&](TBlockSocket* S, THookSocketReason R, const std::string& V) {
    // The flag is set before the call is passed on to StatusUpdate, so the third write report is
    // the first at which the cancel can be seen.
    if (R == HR_WriteCount && ++Writes == 3) Progress.Cancelled = true;
    Email.StatusUpdate(S, R, V);
  };
  // 100000 lines of 80 characters, each with its line end of two bytes, make 8200000 bytes. A
  // BytesSent below 8000000 therefore shows that the sending stopped before the end of the text.
  const std::vector<std::string> Lines(100000, std::string(80, 'x'));
  std::string Message;
  try {
    (void)SendMailRaw("a@x.org", "b@y.org", Server.HostText(), false, Hook, "", "", Lines);
  } catch (const std::exception& E) {
    Message = E.what();
  }
  // The getter holds a reference to the local Progress, so it is removed before that object goes
  // out of scope.
  SetProgressWindowGetter(nullptr);
  EXPECT_EQ(Message, "Operation Canceled");
  EXPECT_GE(Writes, 3);
  EXPECT_LT(Email.BytesSent, 8000000);
  // The pause gives the server time to store a message it might have accepted. Without it the
  // check for an empty mailbox could pass too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(Server.Messages().empty());
}

TEST_F(EmailDelivery, SettingsLoadAndRoundTrip) {
  TFSyncEmail Email(&Window);
  struct Case {
    std::string Ssl, Port;
    int32_t Index;
    std::string PortRead;
  };
  // Port 465 turns "No" into index 2, the same index "Yes" gives on port 25. An empty or blank
  // port reads as 25, and the text "4x" gives index 0.
  for (const Case& C : std::vector<Case>{{"1", "25", 1, "25"},
                                         {"Yes", "25", 2, "25"},
                                         {"No", "25", 0, "25"},
                                         {"No", "465", 2, "465"},
                                         {"", "", 0, "25"},
                                         {"10", "  ", 1, "25"},
                                         {"4x", "587", 0, "587"}}) {
    SCOPED_TRACE(C.Ssl + "/" + C.Port);
    Store->WriteString("Main", "EmailRecipients", "a@x.org");
    Store->WriteString("Main", "EmailSSL", C.Ssl);
    Store->WriteString("Main", "EmailSMTPPort", C.Port);
    // The same object loads each case, so a load has to replace what the one before left: after
    // "Yes" gave 2, "No" has to bring the index back to 0.
    Email.LoadEmailSettings();
    EXPECT_EQ(Email.Settings().SSLIndex, C.Index);
    EXPECT_EQ(Email.Settings().SMTPPort, C.PortRead);
  }

  TEmailSettings S;
  // The text has a quoted entry with doubled quotes and a comma inside. It has to come back
  // character for character, without being split or unquoted on the way.
  S.Recipients = "a@x.org,\"\"\"Doe, J\"\" <j@y.org>\"";
  S.SenderName = "Backup Box";
  S.SenderEmail = "box@example.org";
  S.SMTPServer = "mail.example.org";
  S.SMTPPort = "587";
  S.SMTPUser = "box";
  S.SMTPPassword = "pa ss";
  S.SMTPAuth = true;
  S.SSLIndex = 3;
  Email.SetSettings(S);
  Email.SaveEmailSettings();
  // The password is stored scrambled, so the raw value must differ from the text typed in, and
  // UnscrambleString must give it back with its space.
  const std::string Stored = Store->ReadString("Main", "EmailSMTPPassword", "");
  EXPECT_NE(Stored, S.SMTPPassword);
  EXPECT_EQ(UnscrambleString(Stored), S.SMTPPassword);
  EXPECT_EQ(Store->ReadString("Main", "EmailSMTPAuth", ""), "Y");
  // A second object reads the settings back, so the values compared come from the store and not
  // from the memory of the object that saved them.
  TFSyncEmail Other(&Window);
  Other.LoadEmailSettings();
  const TEmailSettings R = Other.Settings();
  EXPECT_EQ(R.Recipients, S.Recipients);
  EXPECT_EQ(R.SenderName, S.SenderName);
  EXPECT_EQ(R.SenderEmail, S.SenderEmail);
  EXPECT_EQ(R.SMTPServer, S.SMTPServer);
  EXPECT_EQ(R.SMTPPort, S.SMTPPort);
  EXPECT_EQ(R.SMTPUser, S.SMTPUser);
  EXPECT_EQ(R.SMTPPassword, S.SMTPPassword);
  EXPECT_EQ(R.SMTPAuth, S.SMTPAuth);
  EXPECT_EQ(R.SSLIndex, S.SSLIndex);
  EXPECT_EQ(Other.SettingsSource(), Dir.Sub("Prefs/settings.cfg"));
}

// A user name and a password are filled in, so SMTPAuth alone decides whether they are used. The
// same server takes the message while it is false and is refused once it is true.
TEST_F(EmailDelivery, AuthenticationOffSendsNoCredentials) {
  SmtpServer Server(Mode::Plain, Dir.Sub("mail"));
  ASSERT_TRUE(Server.Ok());
  TFSyncEmail Email(&Window);
  TEmailSettings S;
  S.Recipients = "to@example.org";
  S.SenderEmail = "from@example.org";
  S.SMTPServer = "127.0.0.1";
  S.SMTPPort = std::to_string(Server.Port());
  S.SMTPUser = smtptest::kUser;
  S.SMTPPassword = "not sent";
  S.SMTPAuth = false;
  EXPECT_EQ(Email.SendTestEmail(S, "9.1"), "Test email sent successfully.");
  const std::vector<std::string> M = Server.WaitForMessages(1);
  ASSERT_EQ(M.size(), 1u);
  EXPECT_EQ(Header(M[0], "X-Test-Login"), "");
  EXPECT_EQ(Header(M[0], "Subject"), "Test Email from Corvelle File Synchronizer v9.1");
  // With authentication on, this server (no STARTTLS) is refused before
  // the password leaves: the test button says so and names the server.
  S.SMTPAuth = true;
  S.SMTPPassword = smtptest::kPassword;
  const std::string Answer = Email.SendTestEmail(S, "9.1");
  // rfind with position 0 looks at the start of the text only, so the result 0 means that the
  // answer begins with these words.
  EXPECT_EQ(Answer.rfind("Email could not be sent. ", 0), 0u) << Answer;
  EXPECT_NE(Answer.find(Server.HostText() + " offers no encryption"), std::string::npos) << Answer;
  for (const std::string& Secret : PasswordForms()) EXPECT_EQ(Server.Wire().find(Secret), std::string::npos);
  EXPECT_EQ(Server.Wire().find("AUTH"), std::string::npos) << Server.Wire();
  // Asking for two messages gives a second one time to arrive; only the message of the first send
  // may be there.
  EXPECT_EQ(Server.WaitForMessages(2, 300).size(), 1u);
}

}  // namespace
