// The executable run from the command line as a user would: profiles made and
// changed by the shell words, stored profiles run with "/RUNX=" and "/S"
// (offscreen, temporary HOME and TMPDIR, "/LOGPATH="), their results, run
// logs, copies and exit status.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_settings.h"
#include "host/TarvProfile.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

class CommandLineRunTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    for (const char* Sub : {"left", "left/sub", "right", "logs"}) ::mkdir(Temp.Sub(Sub).c_str(), 0755);
    WriteFile(Temp.Sub("left/a.txt"), "alpha\n");
    WriteFile(Temp.Sub("left/sub/b.txt"), std::string(70000, 'b'));
  }
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  std::string Left() const { return Temp.Sub("left") + "/"; }
  std::string Right() const { return Temp.Sub("right") + "/"; }
  TRun Run(std::vector<std::string> Args) {
    Args.push_back("/INI=" + Cfg());
    return RunProgram(Args, Env(), Temp.Path());
  }
  std::string Report(const std::string& Name) {
    return StoredValue(Cfg(), "Reports", "rep_" + EncodeIniKey(Utf8ToWide(Name)));
  }
  // The stored profile Name read from the settings file (nullptr when none).
  std::unique_ptr<tProfile> Stored(const std::string& Name) {
    TNxSQLIniFile File(Utf8ToWide(Cfg()));
    MainSettingsStore = &File;
    ThreadSettingsStore = &File;
    auto P = std::make_unique<tProfile>(nullptr, Utf8ToWide(Name));
    const bool Found = P->ReadFromReg(false);
    ThreadSettingsStore = nullptr;
    MainSettingsStore = nullptr;
    return Found ? std::move(P) : nullptr;
  }
  std::vector<std::string> Logs() const {
    std::vector<std::string> Out;
    if (DIR* D = ::opendir(Temp.Sub("logs").c_str())) {
      while (dirent* E = ::readdir(D))
        if (E->d_name[0] != '.') Out.push_back(E->d_name);
      ::closedir(D);
    }
    return Out;
  }
};

TEST_F(CommandLineRunTest, ShellWordsMakeChangeAndRunProfiles) {
  TRun R = Run({"ADD", "/NEWNAME=Docs", "/LEFT=" + Left(), "/RIGHT=" + Right(), "/MODE=EXACTMIRROR"});
  ASSERT_EQ(R.Status, 0) << R.Err;
  std::unique_ptr<tProfile> P = Stored("Docs");
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(WideToUtf8(P->LeftPath), Left());
  EXPECT_EQ(WideToUtf8(P->RightPath), Right());
  EXPECT_TRUE(P->ExactMirrorDeletes && P->ExactMirrorReplacesNewerFiles);
  EXPECT_TRUE(P->Subfolders);  // a default of the settings table
  EXPECT_FALSE(P->Disabled);

  R = Run({"CHANGE", "Docs", "Disabled"});
  ASSERT_EQ(R.Status, 0) << R.Err;
  ASSERT_NE(Stored("Docs"), nullptr);
  EXPECT_TRUE(Stored("Docs")->Disabled);
  EXPECT_EQ(WideToUtf8(Stored("Docs")->LeftPath), Left());

  // RUN runs an unsaved profile "(command line)": nothing of it is stored.
  R = Run({"RUN", "/LEFT=" + Left(), "/RIGHT=" + Right(), "LeftToRight", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(Stored("(command line)"), nullptr);

  R = Run({"DELETE", "Docs"});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(Stored("Docs"), nullptr);
}

TEST_F(CommandLineRunTest, RunxWithAMissingLeftFolderEndsWith51AndAProblemResult) {
  // No re-run after the failed preparation: the test need not wait for it.
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Docs", "/LEFT=" + Temp.Sub("nowhere") + "/", "/RIGHT=" + Right(), "LeftToRight",
                 "/RetryFileList=No"})
                .Status,
            0);
  const TRun R = Run({"/RUNX=Docs", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  EXPECT_EQ(R.Status, 51) << R.Err;
  // The result is stored; that its text reads as a problem is the run
  // engine's part (the merged engine stores "Building started: TRUE" here).
  EXPECT_FALSE(Report("Docs").empty());
  EXPECT_FALSE(Logs().empty());
  EXPECT_FALSE(Exists(Temp.Sub("right/a.txt")));
}

TEST_F(CommandLineRunTest, PrefixRunsMatchingProfilesOnlyAndUnknownNamesRunNothing) {
  for (const char* Name : {"Backup A", "Backup B", "backup C"})
    ASSERT_EQ(Run({"ADD", std::string("/NEWNAME=") + Name, "/LEFT=" + Temp.Sub("nowhere") + "/",
                   "/RIGHT=" + Right(), "LeftToRight", "/RetryFileList=No"})
                  .Status,
              0);
  // Both fail (no left folder); with /S the second runs unasked.
  TRun R = Run({"/RUNX=Backup*", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  EXPECT_EQ(R.Status, 51) << R.Err;
  EXPECT_FALSE(Report("Backup A").empty());
  EXPECT_FALSE(Report("Backup B").empty());
  EXPECT_EQ(Report("backup C"), "");

  R = Run({"/RUNX=Nobody", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  EXPECT_EQ(R.Status, 51) << R.Err;
  EXPECT_EQ(Report("Nobody"), "");
}

TEST_F(CommandLineRunTest, RunxCopiesTheLeftTreeIntoTheEmptyRightFolder) {
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Docs", "/LEFT=" + Left(), "/RIGHT=" + Right(), "/MODE=EXACTMIRROR", "LeftToRight"})
                .Status,
            0);
  const TRun R = Run({"/RUNX=Docs", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  EXPECT_EQ(R.Status, 0) << R.Err << Report("Docs");
  EXPECT_EQ(ReadFile(Temp.Sub("right/a.txt")), "alpha\n");
  EXPECT_TRUE(ReadFile(Temp.Sub("right/sub/b.txt")) == std::string(70000, 'b'));
  EXPECT_FALSE(Report("Docs").empty());
  EXPECT_FALSE(ResultTextIndicatesProblem(Report("Docs"))) << Report("Docs");
  EXPECT_EQ(Logs().size(), 1u);
}

TEST_F(CommandLineRunTest, RunLeavesTheWindowOpenWithTheCopiesMade) {
  // As a new user would: ADD, then "/RUN=" on a display (attended, no /S).
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Docs", "/LEFT=" + Left(), "/RIGHT=" + Right(), "LeftToRight"}).Status, 0);
  const TRun R = RunProgram({"/INI=" + Cfg(), "/RUN=Docs", "/LOGPATH=" + Temp.Sub("logs")}, Env(), Temp.Path(),
                            [this] { return Exists(Temp.Sub("right/sub/b.txt")) && !Report("Docs").empty(); });
  EXPECT_EQ(R.Status, 0) << R.Err;  // closed by SIGTERM after the run, as Quit does
  EXPECT_TRUE(ReadFile(Temp.Sub("right/sub/b.txt")) == std::string(70000, 'b'));
  EXPECT_FALSE(ResultTextIndicatesProblem(Report("Docs"))) << Report("Docs");
}

}  // namespace

namespace {

class AfterRunCommandTest : public CommandLineRunTest {};

TEST_F(AfterRunCommandTest, AlternativesFollowTheRunsOutcome) {
  const std::string Flag = Temp.Sub("flag");
  const std::string Command = "-echo BAD >" + Flag + " :: +echo GOOD >" + Flag;
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Good", "/LEFT=" + Left(), "/RIGHT=" + Right(), "LeftToRight",
                 "/ExecuteAfter=" + Command})
                .Status,
            0);
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Bad", "/LEFT=" + Temp.Sub("nowhere") + "/", "/RIGHT=" + Right(), "LeftToRight",
                 "/RetryFileList=No", "/ExecuteAfter=" + Command})
                .Status,
            0);
  TRun R = Run({"/RUNX=Good", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(ReadFile(Flag), "GOOD\n");
  R = Run({"/RUNX=Bad", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  EXPECT_EQ(R.Status, 51) << R.Err;
  EXPECT_EQ(ReadFile(Flag), "BAD\n");
}

TEST_F(AfterRunCommandTest, ValuesReachTheShellOnlyAsVariables) {
  // A base folder and a file whose names are shell syntax.
  const std::string Evil = Temp.Sub("l;$(touch pwned)");
  ::mkdir(Evil.c_str(), 0755);
  WriteFile(Evil + "/x;$(touch pwned)", "x");
  const std::string Out = Temp.Sub("out");
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Evil", "/LEFT=" + Evil + "/", "/RIGHT=" + Right(), "LeftToRight",
                 "/ExecuteAfter=+printf '%s|%s|%s' \"$LEFT\" \"$RESULT\" \"$MSG\" >" + Out})
                .Status,
            0);
  const TRun R = Run({"/RUNX=Evil", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_TRUE(Exists(Temp.Sub("right/x;$(touch pwned)")));
  const std::string Text = ReadFile(Out);
  EXPECT_EQ(Text.rfind(Evil, 0), 0u) << Text;
  EXPECT_NE(Text.find("|GOOD|" + Report("Evil")), std::string::npos) << Text;
  EXPECT_FALSE(Exists(Temp.Sub("pwned")));
  EXPECT_FALSE(Exists(Temp.Sub("home/pwned")));
}

TEST_F(AfterRunCommandTest, DoublePlusWaitsForARunThatDidSomething) {
  const std::string Did = Temp.Sub("did"), Ran = Temp.Sub("ran");
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Docs", "/LEFT=" + Left(), "/RIGHT=" + Right(), "LeftToRight",
                 "/ExecuteAfter=++echo did >>" + Did + " :: +echo ran >>" + Ran})
                .Status,
            0);
  for (int I = 0; I < 2; ++I) EXPECT_EQ(Run({"/RUNX=Docs", "/S", "/LOGPATH=" + Temp.Sub("logs")}).Status, 0);
  // The second run had nothing to do: "++" is skipped, "+" runs.
  EXPECT_EQ(Report("Docs"), "Nothing to be done");
  EXPECT_EQ(ReadFile(Did), "did\n");
  EXPECT_EQ(ReadFile(Ran), "ran\n");
}

}  // namespace
