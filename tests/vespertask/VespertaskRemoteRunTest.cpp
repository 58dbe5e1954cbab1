// Vespertask's runs and mails: scheduled profiles whose right side is the
// test's vsftpd (one with the server's password copies its files up; one
// with a wrong password fails with the login error, keeps its stored
// password and, with e-mail on failure only, leaves exactly one problem mail
// in the sink), the problem mail with a login to a server without
// encryption (never sent), and the daily summary and digest of the
// scheduler's work.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/run/SyncProfileRunClass.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxScramble.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_settings.h"
#include "host/TarvProfile.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/host/SmtpTestServer.h"
#include "tests/remote/FtpServers.h"
#include "tests/vespertask/StoredProfiles.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

const std::string kGood = "right@example.org";

class VespertaskRemoteRun : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    for (const char* Sub : {"left", "left/sub", "logs", "ftp", "ftp/root", "ftp/root/base"})
      ::mkdir(Temp.Sub(Sub).c_str(), 0755);
    WriteFile(Temp.Sub("left/a.txt"), "alpha\n");
    WriteFile(Temp.Sub("left/sub/b.txt"), std::string(70000, 'b'));
    Cfg = Temp.Sub("settings.cfg");
  }
  std::string Url(const std::string& Password) const {
    return "ftp://anonymous:" + Password + "@127.0.0.1:" + std::to_string(Server->Port()) + "/base";
  }
  // ADD through the main program: Name from Left to Right, daily, due in 3 s.
  void AddScheduled(const std::string& Name, const std::string& Left, const std::string& Right,
                    const std::vector<std::string>& Extra = {}) {
    std::vector<std::string> Vars = Env();
    for (const char* Var : {"LANG", "LC_ALL", "LC_TIME"})
      if (const char* V = ::getenv(Var)) Vars.push_back(std::string(Var) + "=" + V);
    std::vector<std::string> Args = {
        "ADD", "/INI=" + Cfg, "/NEWNAME=" + Name, "/LEFT=" + Left, "/RIGHT=" + Right, "LeftToRight",
        "/ScheduledNormally=Yes", "/Days=1",
        "/NextDateTime=" + FormatDateTime("c", NowLocal() + 3.0 / 86400, FormatSettingsFromLocale())};
    Args.insert(Args.end(), Extra.begin(), Extra.end());
    const TRun R = RunProgram(Args, Vars, Temp.Path());
    ASSERT_EQ(R.Status, 0) << R.Err;
  }
  // E-mail on for scheduled runs with a problem, delivered to Sink, with
  // the further option bits More.
  void MailTo(const smtptest::SmtpServer& Sink, int64_t More) {
    WriteMain("EmailOptions", std::to_string(1 | 2 | 32 | More));
    WriteMain("EmailRecipients", "admin@example.org");
    WriteMain("EmailSenderEmail", "box@example.org");
    WriteMain("EmailSMTPServer", "127.0.0.1");
    WriteMain("EmailSMTPPort", std::to_string(Sink.Port()));
    WriteMain("EmailSMTPAuth", "N");
  }
  void WriteMain(const std::string& Key, const std::string& Value) {
    TNxSQLIniFile Store(Utf8ToWide(Cfg));
    Store.WriteString("Main", Key, Value);
    Store.UpdateFile();
  }
  std::string Report(const std::string& Name) const { return schedulertest::FinishedReport(Cfg, Name); }
  WideString StoredRight(const std::string& Name) {
    const std::unique_ptr<tProfile> P = schedulertest::StoredProfile(Cfg, Name);
    return P ? P->RightPath : WideString();
  }
  std::string RunLogs() const { return schedulertest::AllLogs(Temp.Sub("logs")); }
  std::string Cfg;
  std::unique_ptr<ftptest::Vsftpd> Server;
};

TEST_F(VespertaskRemoteRun, CopiesToTheServerAndAWrongPasswordFailsWithTheLoginErrorAndOneMail) {
  Server = std::make_unique<ftptest::Vsftpd>(Temp.Sub("ftp"), "", "", 0, kGood);
  ASSERT_TRUE(Server->Ok());
  smtptest::SmtpServer Sink(smtptest::Mode::Plain, Temp.Sub("mail"));
  ASSERT_TRUE(Sink.Ok());
  AddScheduled("Up", Temp.Sub("left") + "/", Url(kGood));
  AddScheduled("Wrong", Temp.Sub("left") + "/", Url("wrong@example.org"));
  const WideString WrongBefore = StoredRight("Wrong");
  ASSERT_NE(WideToUtf8(WrongBefore).find("wrong@example.org"), std::string::npos);
  WriteMain("LogFolder", Temp.Sub("logs"));
  MailTo(Sink, 0);

  const TRun R = RunExecutable(CORVELLE_VESPERTASK_EXE, {"/INI=" + Cfg}, Env(), Temp.Path(), [&] {
    return !Report("Up").empty() && !Report("Wrong").empty() && !Sink.Messages().empty();
  });
  EXPECT_EQ(R.Status, 0) << R.Err;
  const std::string Logs = RunLogs();
  // Nothing waited for an answer until the program was ended.
  EXPECT_EQ(Logs.find("Operation Canceled"), std::string::npos) << Logs;
  EXPECT_EQ(ReadFile(Server->Root() + "/base/a.txt"), "alpha\n") << Logs;
  EXPECT_EQ(ReadFile(Server->Root() + "/base/sub/b.txt"), std::string(70000, 'b'));
  EXPECT_FALSE(ResultTextIndicatesProblem(Report("Up"))) << Report("Up");
  EXPECT_TRUE(ResultTextIndicatesProblem(Report("Wrong"))) << Report("Wrong");
  EXPECT_NE(Logs.find("530 Login incorrect"), std::string::npos) << Logs;
  EXPECT_NE(Report("Wrong").find("530 Login incorrect"), std::string::npos) << Report("Wrong");
  EXPECT_NE(Logs.find("Not retrying: the server refused the login."), std::string::npos);
  EXPECT_EQ(StoredRight("Wrong"), WrongBefore) << "the stored password stays";
  const std::vector<std::string> Mails = Sink.WaitForMessages(2, 3000);
  ASSERT_EQ(Mails.size(), 1u);
  EXPECT_EQ(smtptest::Header(Mails[0], "Subject").rfind("Wrong: ", 0), 0u) << smtptest::Header(Mails[0], "Subject");
  EXPECT_EQ(Logs.find("wrong@example.org"), std::string::npos) << "no password in the logs";
}

TEST_F(VespertaskRemoteRun, TheWorkPassSendsTheDailySummaryAndStoppingSendsTheDigest) {
  smtptest::SmtpServer Sink(smtptest::Mode::Plain, Temp.Sub("mail"));
  ASSERT_TRUE(Sink.Ok());
  AddScheduled("Missing", Temp.Sub("nowhere") + "/", Temp.Sub("right") + "/", {"/RetryFileList=No"});
  WriteMain("LogFolder", Temp.Sub("logs"));
  // A daily digest whose time lies half a day away; the daily summary at
  // 00:00, so that it is due now.
  const int64_t DigestAt = static_cast<int64_t>(std::fmod(NowLocal() + 0.5, 1.0) * 1440) & 2047;
  MailTo(Sink, (int64_t{24} << 17) | (DigestAt << 23) | (int64_t{1} << 47));
  size_t MailsWhileRunning = 0;
  const TRun R = RunExecutable(CORVELLE_VESPERTASK_EXE, {"/INI=" + Cfg}, Env(), Temp.Path(), [&] {
    MailsWhileRunning = Sink.Messages().size();
    return MailsWhileRunning > 0 && RunLogs().find("Email has been added to the digest.") != std::string::npos;
  });
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_TRUE(ResultTextIndicatesProblem(Report("Missing"))) << Report("Missing");
  EXPECT_EQ(MailsWhileRunning, 1u) << "the daily summary alone, the digest not yet";
  const std::vector<std::string> Mails = Sink.WaitForMessages(2);
  ASSERT_EQ(Mails.size(), 2u) << RunLogs();
  EXPECT_EQ(smtptest::Header(Mails[0], "Subject").rfind("Daily Summary From ", 0), 0u)
      << smtptest::Header(Mails[0], "Subject");
  EXPECT_NE(smtptest::DecodedBody(Mails[0]).find("Jobs Run With Errors"), std::string::npos);
  EXPECT_EQ(smtptest::Header(Mails[1], "Subject").rfind("Digest from ", 0), 0u)
      << smtptest::Header(Mails[1], "Subject");
  EXPECT_NE(smtptest::DecodedBody(Mails[1]).find("Missing"), std::string::npos);
}

// The problem mail of a scheduled run with a login in the mail settings, to
// a server without STARTTLS: the server never sees the password or an AUTH
// command, and the run log says the mail failed, naming the server. (That
// the same settings log in over STARTTLS is shown by the main program's
// run, which sends its mail the same way.)
TEST_F(VespertaskRemoteRun, TheProblemMailGivesAServerWithoutEncryptionNoPassword) {
  smtptest::SmtpServer Sink(smtptest::Mode::Plain, Temp.Sub("mail"));
  ASSERT_TRUE(Sink.Ok());
  AddScheduled("Missing", Temp.Sub("nowhere") + "/", Temp.Sub("right") + "/", {"/RetryFileList=No"});
  WriteMain("LogFolder", Temp.Sub("logs"));
  MailTo(Sink, 0);
  WriteMain("EmailSMTPAuth", "Y");
  WriteMain("EmailSMTPUser", smtptest::kUser);
  WriteMain("EmailSMTPPassword", ScrambleString(smtptest::kPassword, true));
  const TRun R = RunExecutable(CORVELLE_VESPERTASK_EXE, {"/INI=" + Cfg}, Env(), Temp.Path(), [&] {
    return !Report("Missing").empty() &&
           (RunLogs().find("*** SENDING STATUS EMAIL FAILED ***") != std::string::npos || !Sink.Messages().empty());
  });
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_TRUE(ResultTextIndicatesProblem(Report("Missing"))) << Report("Missing");
  const std::string Log = RunLogs();
  const std::string Wire = Sink.Wire();
  EXPECT_NE(Wire.find("EHLO "), std::string::npos) << Wire;
  EXPECT_EQ(Wire.find("AUTH"), std::string::npos) << Wire;
  for (const std::string& Secret : smtptest::PasswordForms()) {
    EXPECT_EQ(Wire.find(Secret), std::string::npos) << Wire;
    EXPECT_EQ(Log.find(Secret), std::string::npos) << Log;
  }
  EXPECT_NE(Log.find("*** SENDING STATUS EMAIL FAILED ***"), std::string::npos) << Log;
  EXPECT_NE(Log.find("The SMTP server " + Sink.HostText() + " offers no encryption"), std::string::npos) << Log;
  EXPECT_EQ(Log.find("Email sent successfully."), std::string::npos) << Log;
  EXPECT_TRUE(Sink.Messages().empty());
}

}  // namespace
