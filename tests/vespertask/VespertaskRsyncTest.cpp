// A scheduled rsync profile in Vespertask, against an rsync daemon on
// loopback: with the system's rsync the files are copied; with the
// configured rsync program missing the run fails at its connect with
// "rsync not found (<path>)" and nothing is copied; the program ends
// without any answer given.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/run/SyncProfileRunClass.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_settings.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/remote/RsyncDaemon.h"
#include "tests/vespertask/StoredProfiles.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

class VespertaskRsync : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    for (const char* Sub : {"left", "left/sub", "logs", "server"}) ::mkdir(Temp.Sub(Sub).c_str(), 0755);
    WriteFile(Temp.Sub("left/a.txt"), "alpha\n");
    WriteFile(Temp.Sub("left/sub/b.txt"), std::string(70000, 'b'));
    Cfg = Temp.Sub("settings.cfg");
  }
  // ADD through the main program: Name to the daemon's folder, due in 3 s.
  void AddScheduled(const std::string& Name, const ftptest::RsyncDaemon& Daemon) {
    std::vector<std::string> Vars = Env();
    for (const char* Var : {"LANG", "LC_ALL", "LC_TIME"})
      if (const char* V = ::getenv(Var)) Vars.push_back(std::string(Var) + "=" + V);
    const std::string Port = std::to_string(Daemon.Port());
    const TRun R = RunProgram(
        {"ADD", "/INI=" + Cfg, "/NEWNAME=" + Name, "/LEFT=" + Temp.Sub("left") + "/",
         "/RIGHT=rsync://u:pw@127.0.0.1:" + Port + "/mod/base",
         "/RightFTPSettings=YNNN/0/14/0/0/0/" + Port + "/0/0/0/0/,:/0/0/0/0/0/0/:/N", "LeftToRight",
         "/RetryFileList=No", "/ScheduledNormally=Yes", "/Days=1",
         "/NextDateTime=" + FormatDateTime("c", NowLocal() + 3.0 / 86400, FormatSettingsFromLocale())},
        Vars, Temp.Path());
    ASSERT_EQ(R.Status, 0) << R.Err;
  }
  void WriteMain(const std::string& Key, const std::string& Value) {
    TNxSQLIniFile Store(Utf8ToWide(Cfg));
    if (Value.empty())
      Store.DeleteKey("Main", Key);
    else
      Store.WriteString("Main", Key, Value);
    Store.UpdateFile();
  }
  // A daemon on loopback and Name scheduled to its folder "base", logging
  // to "logs"; gives the folder.
  std::string ScheduleToDaemon(const std::string& Name) {
    Daemon = std::make_unique<ftptest::RsyncDaemon>(Temp.Sub("server"));
    EXPECT_GT(Daemon->Port(), 0);
    const std::string Remote = Daemon->Module() + "/base";
    ::mkdir(Remote.c_str(), 0755);
    AddScheduled(Name, *Daemon);
    WriteMain("LogFolder", Temp.Sub("logs"));
    return Remote;
  }
  // Vespertask until Name's run has finished.
  // Runs Vespertask until the run's result is stored and its logs have
  // stopped growing for a while: the end of the run is written after the
  // result, and a stop before it would be logged as a cancel.
  TRun RunUntilReported(const std::string& Name) {
    size_t LastSize = 0;
    auto Since = std::chrono::steady_clock::now();
    return RunExecutable(CORVELLE_VESPERTASK_EXE, {"/INI=" + Cfg}, Env(), Temp.Path(), [&] {
      if (Report(Name).empty()) return false;
      const size_t Size = schedulertest::AllLogs(Temp.Sub("logs")).size();
      const auto Now = std::chrono::steady_clock::now();
      if (Size != LastSize) {
        LastSize = Size;
        Since = Now;
        return false;
      }
      return Now - Since > std::chrono::milliseconds(1500);
    });
  }
  std::string Report(const std::string& Name) const { return schedulertest::FinishedReport(Cfg, Name); }
  std::unique_ptr<ftptest::RsyncDaemon> Daemon;
  std::string Cfg;
};

TEST_F(VespertaskRsync, AMissingRsyncProgramFailsTheScheduledRunAtOnce) {
  const std::string Remote = ScheduleToDaemon("Missing");
  const std::string Missing = Temp.Sub("no such folder/rsync");
  WriteMain("RsyncPath", Missing);
  const TRun R = RunUntilReported("Missing");
  EXPECT_EQ(R.Status, 0) << R.Err;
  const std::string Logs = schedulertest::AllLogs(Temp.Sub("logs"));
  EXPECT_TRUE(ResultTextIndicatesProblem(Report("Missing"))) << Report("Missing");
  EXPECT_NE(Logs.find("rsync not found (" + Missing + ")"), std::string::npos) << Logs;
  EXPECT_EQ(Logs.find("Operation Canceled"), std::string::npos) << Logs;
  EXPECT_FALSE(Exists(Remote + "/a.txt"));
}

TEST_F(VespertaskRsync, AScheduledProfileWithTheSystemsRsyncCopiesItsFiles) {
  const std::string Remote = ScheduleToDaemon("Copies");
  const TRun R = RunUntilReported("Copies");
  EXPECT_EQ(R.Status, 0) << R.Err;
  const std::string Logs = schedulertest::AllLogs(Temp.Sub("logs"));
  EXPECT_FALSE(ResultTextIndicatesProblem(Report("Copies"))) << Report("Copies") << "\n" << Logs;
  for (const char* Cancelled : {"User Abort", "Operation Canceled"})
    EXPECT_EQ(Logs.find(Cancelled), std::string::npos) << Logs;
  EXPECT_EQ(ReadFile(Remote + "/a.txt"), "alpha\n");
  EXPECT_TRUE(ReadFile(Remote + "/sub/b.txt") == std::string(70000, 'b'));
}

}  // namespace
