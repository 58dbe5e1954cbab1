// What the main program refuses before it does anything, run as a script
// runs it: values outside their settings' ranges and incomplete profiles
// (status 2, the reason, the settings file unchanged to the byte), command
// lines that need a window on a platform without a screen (status 2 at
// once), a run log that cannot be written (51, or the place it went), and
// one job lock per profile of one settings file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/NxFormatSettings.h"
#include "foundation/NxSqlIniFiles.h"
#include "host/TarvProfile.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

class CommandLineLimitsRunTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    for (const char* Sub : {"left", "right", "logs"}) ::mkdir(Temp.Sub(Sub).c_str(), 0755);
    WriteFile(Temp.Sub("left/a.txt"), "alpha\n");
  }
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  std::string Left() const { return Temp.Sub("left") + "/"; }
  std::string Right() const { return Temp.Sub("right") + "/"; }
  TRun Run(std::vector<std::string> Args, const std::string& Ini = "") {
    Args.push_back("/INI=" + (Ini.empty() ? Cfg() : Ini));
    return RunProgram(Args, Env(), Temp.Path());
  }
  void AddDocs(const std::string& Ini = "") {
    ASSERT_EQ(Run({"ADD", "/NEWNAME=Docs", "/LEFT=" + Left(), "/RIGHT=" + Right(), "LeftToRight",
                   "/RetryFileList=No", "/RetryProfile=No"},
                  Ini)
                  .Status,
              0);
  }
};

TEST_F(CommandLineLimitsRunTest, ValuesThatDoNotFitEndWith2AndLeaveTheFileAsItWas) {
  AddDocs();
  const std::string Before = ReadFile(Cfg());
  struct Case {
    std::vector<std::string> Args;
    const char* Says;
  };
  const std::string L = "/LEFT=" + Left(), R = "/RIGHT=" + Right();
  for (const Case& C : std::vector<Case>{
           {{"CHANGE", "Docs", "/UnattendedDeleteMaxPercent=150"}, "out of range 0..100"},
           {{"CHANGE", "Docs", "/UnattendedDeleteMaxPercent=-1"}, "out of range 0..100"},
           {{"CHANGE", "Docs", "/UADelPerc=101"}, "out of range 0..100"},
           {{"CHANGE", "Docs", "/Mins=-5"}, "out of range 0..9999"},
           {{"CHANGE", "Docs", "/Secs=60"}, "out of range 0..59"},
           {{"CHANGE", "Docs", "/MaxParallelCopiers=0"}, "out of range 1..100"},
           {{"CHANGE", "Docs", "/MaxSize=-1"}, "out of range 0.."},
           {{"CHANGE", "Docs", "/LEFT="}, "/LEFT= needs a folder or a URL"},
           {{"CHANGE", "Docs", "/RIGHT= "}, "/RIGHT= needs a folder or a URL"},
           {{"CHANGE", "Docs", "/RIGHT=ftp://a b@/x"}, "names no server"},
           {{"CHANGE", "Docs", "/RIGHT=sftp://my host/x"}, "holds white space"},
           {{"CHANGE", "Docs", "/RIGHT=" + Left()}, "the same place"},
           {{"ADD", L, R, "LeftToRight"}, "ADD needs the new profile's name"},
           {{"ADD", "/NEWNAME=", L, R, "LeftToRight"}, "/NEWNAME= needs a profile name"},
           {{"ADD", "/NEWNAME=Other", L, "/RIGHT=" + Temp.Sub("left"), "LeftToRight"}, "the same place"},
           {{"ADD", "/NEWNAME=Other", L, "LeftToRight"}, "/RIGHT= is missing"},
           {{"ADD", "/NEWNAME=Other", R, "LeftToRight"}, "/LEFT= is missing"},
           {{"ADD", "/NEWNAME=Other", L, R, "/Days=401"}, "out of range 0..400"},
           // Refused as before: unknown and misspelt settings, bad numbers.
           {{"CHANGE", "Docs", "/Bogus=1"}, "Unknown setting"},
           {{"CHANGE", "Docs", "/Mins=often"}, "does not fit"},
           {{"CHANGE", "Docs", "/Disabled=perhaps"}, "Yes or No"},
       }) {
    SCOPED_TRACE(C.Args.back());
    const TRun Got = Run(C.Args);
    EXPECT_EQ(Got.Status, 2) << Got.Err;
    EXPECT_NE(Got.Err.find(C.Says), std::string::npos) << Got.Err;
    EXPECT_NE(Got.Err.find("nothing was"), std::string::npos) << Got.Err;
    EXPECT_TRUE(ReadFile(Cfg()) == Before) << "the settings file changed";
  }
  // The edges themselves are taken.
  EXPECT_EQ(Run({"CHANGE", "Docs", "/UnattendedDeleteMaxPercent=100", "/Mins=0"}).Status, 0);
  EXPECT_EQ(StoredProfile(Cfg(), "Docs")->UnattendedDeleteMaxPercent, 100);
}

TEST_F(CommandLineLimitsRunTest, AnEmptyIniOrAFolderIsRefusedBeforeAnythingIsOpened) {
  for (const std::string& Ini : {std::string("/INI="), "/INI=" + Temp.Sub("left")}) {
    SCOPED_TRACE(Ini);
    const TRun R = RunProgram({Ini, "/RUNX=Docs", "/S"}, Env(), Temp.Path());
    EXPECT_EQ(R.Status, 2) << R.Err;
    EXPECT_NE(R.Err.find("/INI="), std::string::npos) << R.Err;
  }
  EXPECT_FALSE(Exists(Temp.Sub(".cfg")));
  EXPECT_FALSE(Exists(Temp.Sub("left.cfg")));
}

// A platform without a screen is no display for the command lines that
// show a window: they end at once instead of waiting in a window nobody sees.
TEST_F(CommandLineLimitsRunTest, ScreenlessPlatformsRefuseWindowsAtOnce) {
  AddDocs();
  for (const char* Platform : {"offscreen", "minimal", "offscreen:configfile=/nonexistent.json"}) {
    std::vector<std::string> Vars = Env(false);
    Vars.push_back(std::string("QT_QPA_PLATFORM=") + Platform);
    Vars.push_back("XDG_RUNTIME_DIR=" + Temp.Sub("runtime"));
    // Told to end at once, a program that waited in a window would end by
    // the signal, not with 2.
    for (const char* Switch : {"/RUNX=Docs", "/RUN=Docs", "/CHANGE=Docs"}) {
      SCOPED_TRACE(std::string(Platform) + " " + Switch);
      const TRun R = RunProgram({Switch, "/INI=" + Cfg()}, Vars, Temp.Path(), [] { return true; });
      EXPECT_EQ(R.Status, 2) << R.Err;
      EXPECT_NE(R.Err.find("has no screen"), std::string::npos) << R.Err;
      EXPECT_FALSE(Exists(Temp.Sub("right/a.txt")));
    }
    // "/UNINSTALL" asks on the terminal, as without any display; no answer
    // keeps the settings.
    const TRun R = RunProgram({"/UNINSTALL", "/INI=" + Cfg()}, Vars, Temp.Path(), [] { return true; });
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_NE(R.Out.find("[y/N]"), std::string::npos) << R.Out;
    EXPECT_TRUE(Exists(Cfg()));
  }
  // What needs no window still works on it.
  std::vector<std::string> Vars = Env(false);
  Vars.push_back("QT_QPA_PLATFORM=offscreen");
  const TRun R = RunProgram({"/RUNX=Docs", "/S", "/INI=" + Cfg(), "/LOGPATH=" + Temp.Sub("logs")}, Vars, Temp.Path());
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(ReadFile(Temp.Sub("right/a.txt")), "alpha\n");
}

// A log folder that cannot be made: asked for with "/LOGPATH=", the run does
// not begin (51, nothing copied); the settings' folder falls back to the
// user's own log folder, and the run says where its log went.
TEST_F(CommandLineLimitsRunTest, ARunLogThatCannotBeWrittenIsSaid) {
  AddDocs();
  WriteFile(Temp.Sub("afile"), "x");
  const std::string Unmakeable = Temp.Sub("afile/logs");  // below a file: for root too
  {
    const TRun R = Run({"/RUNX=Docs", "/S", "/LOGPATH=" + Unmakeable});
    EXPECT_EQ(R.Status, 51) << R.Err;
    EXPECT_NE(R.Err.find("The run log cannot be written: the log folder " + Unmakeable), std::string::npos) << R.Err;
    EXPECT_FALSE(Exists(Temp.Sub("right/a.txt")));
  }
  {
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("Main", "LogFolder", Unmakeable);
  }
  const TRun R = Run({"/RUNX=Docs", "/S"});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_NE(R.Err.find("the log folder " + Unmakeable + " cannot be made"), std::string::npos) << R.Err;
  EXPECT_NE(R.Err.find("the run log is written in "), std::string::npos) << R.Err;
  EXPECT_EQ(ReadFile(Temp.Sub("right/a.txt")), "alpha\n");
  // No folder at all for the log: the user's own cannot be made either.
  ::unlink(Temp.Sub("right/a.txt").c_str());
  std::vector<std::string> Vars = Env();
  Vars.push_back("XDG_STATE_HOME=" + Temp.Sub("afile/state"));
  const TRun None = RunProgram({"/RUNX=Docs", "/S", "/INI=" + Cfg()}, Vars, Temp.Path());
  EXPECT_EQ(None.Status, 51) << None.Err;
  EXPECT_NE(None.Err.find("The run log cannot be written"), std::string::npos) << None.Err;
  EXPECT_FALSE(Exists(Temp.Sub("right/a.txt")));
}

// Two settings files, each with a profile "Docs": both run at once. Two runs
// of one settings file's profile still meet one lock, also when the second
// names the file another way.
TEST_F(CommandLineLimitsRunTest, OneJobLockPerProfileOfOneSettingsFile) {
  ::mkdir(Temp.Sub("right2").c_str(), 0755);
  const std::string Other = Temp.Sub("other.cfg");
  const std::string Started = Temp.Sub("started"), Go = Temp.Sub("go");
  // The first run holds its lock until the test lets it go on.
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Docs", "/LEFT=" + Left(), "/RIGHT=" + Right(), "LeftToRight", "/RetryProfile=No",
                 "/ExecuteBefore=touch '" + Started + "'; while [ ! -e '" + Go + "' ]; do sleep 0.1; done"})
                .Status,
            0);
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Docs", "/LEFT=" + Left(), "/RIGHT=" + Temp.Sub("right2") + "/", "LeftToRight",
                 "/RetryProfile=No"},
                Other)
                .Status,
            0);
  ASSERT_EQ(::symlink(Cfg().c_str(), Temp.Sub("link.cfg").c_str()), 0);
  TRun OtherFile, SameFile;
  bool Asked = false;
  const TRun Holder = RunProgram({"/RUNX=Docs", "/S", "/INI=" + Cfg(), "/LOGPATH=" + Temp.Sub("logs")}, Env(),
                                 Temp.Path(), [&] {
                                   if (Asked || !Exists(Started)) return false;
                                   Asked = true;
                                   OtherFile = Run({"/RUNX=Docs", "/S", "/LOGPATH=" + Temp.Sub("logs")}, Other);
                                   SameFile = Run({"/RUNX=Docs", "/S", "/LOGPATH=" + Temp.Sub("logs")},
                                                  Temp.Sub("link.cfg"));
                                   WriteFile(Go, "");
                                   return false;
                                 });
  ASSERT_TRUE(Asked);
  EXPECT_EQ(Holder.Status, 0) << Holder.Err;
  EXPECT_EQ(OtherFile.Status, 0) << OtherFile.Err;
  EXPECT_EQ(ReadFile(Temp.Sub("right2/a.txt")), "alpha\n");
  EXPECT_EQ(SameFile.Status, 51) << SameFile.Err;
  EXPECT_NE(SameFile.Err.find("running already"), std::string::npos) << SameFile.Err;
}

// A run refused with a short result says why on standard error too: a
// "/LEFT=" of the run line inside the right side is named there.
TEST_F(CommandLineLimitsRunTest, ARefusedOverrideSaysWhyOnStandardError) {
  AddDocs();
  ::mkdir(Temp.Sub("right/sub").c_str(), 0755);
  const TRun R = Run({"/RUNX=Docs", "/S", "/LEFT=" + Temp.Sub("right/sub"), "/LOGPATH=" + Temp.Sub("logs")});
  EXPECT_EQ(R.Status, 51) << R.Err;
  EXPECT_NE(R.Err.find("lies inside the right base folder"), std::string::npos) << R.Err;
}

// CHANGE prints the next run the scheduler will make of the stored
// schedule: a CHANGE of anything else, again and again, leaves it where it
// was, and so does a new interval while the stored run is still to come.
TEST_F(CommandLineLimitsRunTest, ChangeTellsTheStoredNextRun) {
  std::vector<std::string> Vars = Env();
  for (const char* Var : {"LANG", "LC_ALL", "LC_TIME"})
    if (const char* V = ::getenv(Var)) Vars.push_back(std::string(Var) + "=" + V);
  const TDateTime Planned = std::floor((NowLocal() + 1.0) * 1440.0) / 1440.0;  // a full minute tomorrow
  const auto Go = [&](std::vector<std::string> Args) {
    Args.push_back("/INI=" + Cfg());
    return RunProgram(Args, Vars, Temp.Path());
  };
  const TRun Added = Go({"ADD", "/NEWNAME=Timed", "/LEFT=" + Left(), "/RIGHT=" + Right(), "LeftToRight",
                         "/ScheduledNormally=Yes", "/Days=1",
                         "/NextDateTime=" + FormatDateTime("c", Planned, FormatSettingsFromLocale())});
  ASSERT_EQ(Added.Status, 0) << Added.Err;
  const std::string Want = "Timed runs every day; next run " + FormatDateTime("yyyy-mm-dd hh:nn", Planned);
  EXPECT_NE(Added.Out.find(Want), std::string::npos) << Added.Out;
  for (int I = 0; I < 3; ++I) {
    const TRun R = Go({"CHANGE", "Timed", "/Disabled=No"});
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_NE(R.Out.find(Want), std::string::npos) << R.Out;
  }
  const TRun Longer = Go({"CHANGE", "Timed", "/Days=2"});
  EXPECT_NE(Longer.Out.find("Timed runs every 2 days; next run " + FormatDateTime("yyyy-mm-dd hh:nn", Planned)),
            std::string::npos)
      << Longer.Out;
}

}  // namespace
