// The notification e-mail through the program: a settings file turns e-mail
// on for every run and points at aiosmtpd on loopback; a stored local profile
// runs with "/RUNX=" and "/S" offscreen and its mail arrives (with a login
// only over an encrypted connection).
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "foundation/NxScramble.h"
#include "foundation/NxSqlIniFiles.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/host/SmtpTestServer.h"
#include "tests/remote/net/LoopbackServer.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using smtptest::DecodedBody;
using smtptest::Header;
using testsupport::ReadFile;
using testsupport::WriteFile;

class EmailRunTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    for (const char* Sub : {"left", "left/sub", "right", "logs"}) ::mkdir(Temp.Sub(Sub).c_str(), 0755);
    WriteFile(Temp.Sub("left/a.txt"), "alpha\n");
    WriteFile(Temp.Sub("left/sub/b.txt"), "beta\n");
    Server = std::make_unique<smtptest::SmtpServer>(smtptest::Mode::Plain, Temp.Sub("mail"));
    ASSERT_TRUE(Server->Ok());
  }
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  TRun Run(std::vector<std::string> Args) {
    Args.push_back("/INI=" + Cfg());
    return RunProgram(Args, Env(), Temp.Path());
  }
  // E-mail on after every run (scheduled and by hand), log attached, copied
  // files listed, HTML; the delivery settings point at the test server.
  void TurnEmailOn(int64_t More = 0) {
    TNxSQLIniFile File(Utf8ToWide(Cfg()));
    const int64_t Options = 1 | 2 | 4 | 8 | 256 | More;
    File.WriteString("Main", "EmailOptions", std::to_string(Options));
    File.WriteString("Main", "EmailRecipients", "admin@example.org");
    File.WriteString("Main", "EmailSenderEmail", "box@example.org");
    File.WriteString("Main", "EmailSMTPServer", "127.0.0.1");
    File.WriteString("Main", "EmailSMTPPort", std::to_string(Server->Port()));
    File.WriteString("Main", "EmailSMTPAuth", "N");
    File.UpdateFile();
  }
  std::string RunLog(const std::string& Folder = "logs") const {
    std::string Text;
    if (DIR* D = ::opendir(Temp.Sub(Folder).c_str())) {
      while (dirent* E = ::readdir(D))
        if (E->d_name[0] != '.') Text += ReadFile(Temp.Sub(Folder) + "/" + E->d_name);
      ::closedir(D);
    }
    return Text;
  }

  std::unique_ptr<smtptest::SmtpServer> Server;
};

TEST_F(EmailRunTest, ARunMailsItsResultWithTheCopiedFilesAndTheLog) {
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Docs", "/LEFT=" + Temp.Sub("left") + "/", "/RIGHT=" + Temp.Sub("right") + "/",
                 "LeftToRight"})
                .Status,
            0);
  TurnEmailOn();
  const TRun R = Run({"/RUNX=Docs", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(ReadFile(Temp.Sub("right/a.txt")), "alpha\n");
  const std::vector<std::string> M = Server->WaitForMessages(1);
  ASSERT_EQ(M.size(), 1u) << RunLog();
  const std::string Result = StoredValue(Cfg(), "Reports", "rep_Docs");
  EXPECT_EQ(Header(M[0], "Subject"), "Docs: " + Result);
  EXPECT_EQ(Header(M[0], "X-Test-To"), "admin@example.org");
  const std::string Body = DecodedBody(M[0]);
  EXPECT_NE(Body.find("<html>"), std::string::npos);
  EXPECT_NE(Body.find("a.txt"), std::string::npos);
  EXPECT_NE(Body.find("sub/b.txt"), std::string::npos);
  EXPECT_NE(M[0].find("Content-Disposition: attachment; filename=\""), std::string::npos);
  const std::string Log = RunLog();
  EXPECT_NE(Log.find("Sending Notification Email"), std::string::npos) << Log;
  EXPECT_NE(Log.find("Email sent successfully."), std::string::npos) << Log;
}

TEST_F(EmailRunTest, AFailedRunMailsItsErrorAndAStoppedServerOnlyCostsTheMail) {
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Docs", "/LEFT=" + Temp.Sub("nowhere") + "/", "/RIGHT=" + Temp.Sub("right") + "/",
                 "LeftToRight", "/RetryFileList=No"})
                .Status,
            0);
  TurnEmailOn();
  TRun R = Run({"/RUNX=Docs", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  EXPECT_EQ(R.Status, 51) << R.Err;
  std::vector<std::string> M = Server->WaitForMessages(1);
  ASSERT_EQ(M.size(), 1u) << RunLog();
  const std::string Result = StoredValue(Cfg(), "Reports", "rep_Docs");
  EXPECT_FALSE(Result.empty());
  EXPECT_NE(Header(M[0], "Subject").find("Docs: "), std::string::npos);
  EXPECT_NE(DecodedBody(M[0]).find("Short Results:"), std::string::npos);

  Server->Stop();
  R = Run({"/RUNX=Docs", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  EXPECT_EQ(R.Status, 51) << R.Err;
  const std::string Log = RunLog();
  EXPECT_NE(Log.find("*** SENDING STATUS EMAIL FAILED ***"), std::string::npos) << Log;
  EXPECT_NE(Log.find("refused"), std::string::npos) << Log;
}

// With "List filtered items" on, the mail names what the size filter left
// out, and only that: the copied file is not in the list.
TEST_F(EmailRunTest, TheMailListsTheItemsASizeFilterLeftOut) {
  WriteFile(Temp.Sub("left/tiny.txt"), "1");
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Docs", "/LEFT=" + Temp.Sub("left") + "/", "/RIGHT=" + Temp.Sub("right") + "/",
                 "LeftToRight", "/FilterSizes=Yes", "/MinSize=3", "/MaxSize=100000"})
                .Status,
            0);
  for (const bool Listed : {false, true}) {
    SCOPED_TRACE(Listed);
    TurnEmailOn(Listed ? int64_t{1} << 48 : 0);
    // Something new each round, so that each run has a result to mail.
    WriteFile(Temp.Sub(Listed ? "left/c2.txt" : "left/c1.txt"), "changed\n");
    const TRun R = Run({"/RUNX=Docs", "/S", "/LOGPATH=" + Temp.Sub("logs")});
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(ReadFile(Temp.Sub("right/a.txt")), "alpha\n");
    struct stat St;
    EXPECT_NE(::stat(Temp.Sub("right/tiny.txt").c_str(), &St), 0);
    const std::vector<std::string> M = Server->WaitForMessages(Listed ? 2 : 1);
    ASSERT_EQ(M.size(), Listed ? 2u : 1u) << RunLog();
    const std::string Body = DecodedBody(M.back());
    const size_t Head = Body.find("Filtered Items (skipped by a filter, not by a mask)");
    EXPECT_EQ(Head != std::string::npos, Listed) << Body;
    if (Head == std::string::npos) continue;
    EXPECT_NE(Body.find("/tiny.txt", Head), std::string::npos) << Body;
    EXPECT_EQ(Body.find("a.txt", Head), std::string::npos) << Body;
  }
}

// Mail settings with a login: the run's mail goes over STARTTLS and logs in;
// a server that offers no STARTTLS gets neither the password nor an AUTH
// command, the mail is not sent and the run log says so, naming the server.
// The run's own result is the same either way.
TEST_F(EmailRunTest, TheLoginGoesOverStartTlsOnlyAndAPlainServerNeverSeesThePassword) {
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Docs", "/LEFT=" + Temp.Sub("left") + "/", "/RIGHT=" + Temp.Sub("right") + "/",
                 "LeftToRight"})
                .Status,
            0);
  struct Case {
    smtptest::Mode M;
    bool Delivered;
  };
  int N = 0;
  for (const Case& K : {Case{smtptest::Mode::Plain, false}, Case{smtptest::Mode::StartTls, true}}) {
    SCOPED_TRACE(K.Delivered ? "STARTTLS" : "plain");
    const std::string Logs = "logs" + std::to_string(++N);
    ::mkdir(Temp.Sub(Logs).c_str(), 0755);
    smtptest::SmtpServer Mail(K.M, Temp.Sub("mail" + std::to_string(N)));
    ASSERT_TRUE(Mail.Ok());
    TurnEmailOn();
    {
      TNxSQLIniFile File(Utf8ToWide(Cfg()));
      File.WriteString("Main", "EmailSMTPPort", std::to_string(Mail.Port()));
      File.WriteString("Main", "EmailSMTPAuth", "Y");
      File.WriteString("Main", "EmailSMTPUser", smtptest::kUser);
      File.WriteString("Main", "EmailSMTPPassword", ScrambleString(smtptest::kPassword, true));
      File.UpdateFile();
    }
    WriteFile(Temp.Sub("left/new" + std::to_string(N) + ".txt"), "new\n");
    std::vector<std::string> E = Env();
    E.push_back("SSL_CERT_FILE=" + nettest::Certs().CaFile);
    const TRun R = RunProgram({"/RUNX=Docs", "/S", "/LOGPATH=" + Temp.Sub(Logs), "/INI=" + Cfg()}, E, Temp.Path());
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(ReadFile(Temp.Sub("right/new" + std::to_string(N) + ".txt")), "new\n");
    const std::string Log = RunLog(Logs);
    const std::string Wire = Mail.Wire();
    EXPECT_NE(Wire.find("EHLO "), std::string::npos) << Wire;
    EXPECT_EQ(Wire.find("AUTH"), std::string::npos) << Wire;
    for (const std::string& Secret : smtptest::PasswordForms()) {
      EXPECT_EQ(Wire.find(Secret), std::string::npos) << Wire;
      EXPECT_EQ(Log.find(Secret), std::string::npos) << Log;
    }
    EXPECT_EQ(Log.find("Email sent successfully.") != std::string::npos, K.Delivered) << Log;
    if (K.Delivered) {
      const std::vector<std::string> M = Mail.WaitForMessages(1);
      ASSERT_EQ(M.size(), 1u) << Log;
      EXPECT_EQ(Header(M[0], "X-Test-Login"), smtptest::kUser);
      EXPECT_EQ(Header(M[0], "Subject"), "Docs: " + StoredValue(Cfg(), "Reports", "rep_Docs"));
    } else {
      EXPECT_NE(Log.find("*** SENDING STATUS EMAIL FAILED ***"), std::string::npos) << Log;
      EXPECT_NE(Log.find("The SMTP server " + Mail.HostText() + " offers no encryption"), std::string::npos) << Log;
      EXPECT_NE(Log.find("the user name and password were not sent"), std::string::npos) << Log;
      EXPECT_TRUE(Mail.Messages().empty());
    }
  }
}

}  // namespace
