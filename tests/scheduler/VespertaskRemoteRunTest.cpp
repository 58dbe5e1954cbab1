// Vespertask runs scheduled profiles whose right side is the test's vsftpd:
// one with the server's password copies its files up; one with a wrong
// password fails with the login error, keeps its stored password and, with
// e-mail on failure only, leaves exactly one problem mail in the sink.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/run/SyncProfileRunClass.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_settings.h"
#include "host/TarvProfile.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/host/SmtpTestServer.h"
#include "tests/remote/FtpServers.h"
#include "tests/scheduler/StoredProfiles.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

// The fixture keeps a left tree, a settings file and an FTP server root under one temporary
// folder. Profiles are added by running the program with ADD and a start a few seconds ahead, and
// the e-mail settings go straight into the same settings file. The Vespertask executable then runs
// until both profiles have a report and a mail has arrived. The checks read the server's disk, the
// stored reports, the run logs and the mail sink. The server must be up before a profile is added,
// because the profile's address contains its port.
const std::string kGood = "right@example.org";

class VespertaskRemoteRun : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // mkdir makes one level at a time, so each parent stands before its children. The last entry
    // is the folder that Url names as /base.
    for (const char* Sub : {"left", "left/sub", "logs", "ftp", "ftp/root", "ftp/root/base"})
      ::mkdir(Temp.Sub(Sub).c_str(), 0755);
    WriteFile(Temp.Sub("left/a.txt"), "alpha\n");
    // 70000 bytes is more than 65536, so a copy cut off after one 64 KiB block would fail the
    // comparison.
    WriteFile(Temp.Sub("left/sub/b.txt"), std::string(70000, 'b'));
    Cfg = Temp.Sub("settings.cfg");
  }
  // Needs Server to be set. The password holds an @ that goes in unescaped, so the address has two
  // and the host starts after the last one.
  std::string Url(const std::string& Password) const {
    return "ftp://anonymous:" + Password + "@127.0.0.1:" + std::to_string(Server->Port()) + "/base";
  }
  void AddScheduled(const std::string& Name, const std::string& Password, double Seconds) {
    std::vector<std::string> Vars = Env();
    // The start time below is written in this process's locale; the child gets the same variables
    // so that it reads the date in the same format.
    for (const char* Var : {"LANG", "LC_ALL", "LC_TIME"})
      if (const char* V = ::getenv(Var)) Vars.push_back(std::string(Var) + "=" + V);
    // NowLocal counts in days, so seconds are divided by 86400: 3 seconds add about 0.000035.
    const TRun R = RunProgram({"ADD", "/INI=" + Cfg, "/NEWNAME=" + Name, "/LEFT=" + Temp.Sub("left") + "/",
                               "/RIGHT=" + Url(Password), "LeftToRight", "/ScheduledNormally=Yes", "/Days=1",
                               "/NextDateTime=" +
                                   FormatDateTime("c", NowLocal() + Seconds / 86400, FormatSettingsFromLocale())},
                              Vars, Temp.Path());
    // A failure here leaves only this helper, and the test itself goes on.
    ASSERT_EQ(R.Status, 0) << R.Err;
  }
  void WriteMain(const std::string& Key, const std::string& Value) {
    TNxSQLIniFile Store(Utf8ToWide(Cfg));
    Store.WriteString("Main", Key, Value);
    Store.UpdateFile();
  }
  // An empty text means no report is stored yet; the wait in the test relies on that.
  std::string Report(const std::string& Name) const { return StoredValue(Cfg, "Reports", "rep_" + Name); }
  // Gives an empty path when the profile cannot be loaded, which the test's first look at the
  // stored password then catches.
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
  AddScheduled("Up", kGood, 3);
  AddScheduled("Wrong", "wrong@example.org", 3);
  const WideString WrongBefore = StoredRight("Wrong");
  ASSERT_NE(WideToUtf8(WrongBefore).find("wrong@example.org"), std::string::npos);
  WriteMain("LogFolder", Temp.Sub("logs"));
  // E-mail for scheduled runs, only when a run has a problem.
  WriteMain("EmailOptions", std::to_string(1 | 2 | 32));
  WriteMain("EmailRecipients", "admin@example.org");
  WriteMain("EmailSenderEmail", "box@example.org");
  WriteMain("EmailSMTPServer", "127.0.0.1");
  WriteMain("EmailSMTPPort", std::to_string(Sink.Port()));
  WriteMain("EmailSMTPAuth", "N");

  // The run ends only when all three results are there, in whatever order the two profiles finish.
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
  // Asks for two messages although one is expected, so a surplus mail has time to arrive before
  // the count is checked.
  const std::vector<std::string> Mails = Sink.WaitForMessages(2, 3000);
  ASSERT_EQ(Mails.size(), 1u);
  // rfind from position 0 that returns 0 is a test for a prefix: the mail must be about the failed
  // profile.
  EXPECT_EQ(smtptest::Header(Mails[0], "Subject").rfind("Wrong: ", 0), 0u) << smtptest::Header(Mails[0], "Subject");
  EXPECT_EQ(Logs.find("wrong@example.org"), std::string::npos) << "no password in the logs";
}

}  // namespace
