// Profile export through the program: the command line a profile's changed
// settings render to, given to ADD in a fresh settings file, stores the same
// profile; and a run log ends with the changed settings, INI-style, with no
// password or login in it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "host/TarvProfile.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

class ProfileExportRunTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    for (const char* Sub : {"left", "right", "logs"}) ::mkdir(Temp.Sub(Sub).c_str(), 0755);
    WriteFile(Temp.Sub("left/a.txt"), "alpha\n");
  }
  TRun Run(const std::string& Cfg, std::vector<std::string> Args) {
    Args.push_back("/INI=" + Cfg);
    return RunProgram(Args, Env(), Temp.Path());
  }
  std::unique_ptr<tProfile> Stored(const std::string& Cfg, const std::string& Name) {
    return StoredProfile(Cfg, Name);
  }
  // The stored option string without the time of its making, which ADD
  // stamps (days since 1899 with six decimals).
  static std::string OptionString(tProfile& P) {
    std::string S;
    P.GetOptionString(S, false);
    return std::regex_replace(S, std::regex("[0-9]{5}\\.[0-9]{6}"), "<time>");
  }
};

// Splits a rendered command line as a user's shell would: blanks separate,
// double quotes group.
std::vector<std::string> Words(const std::string& Line) {
  std::vector<std::string> Out;
  std::string Word;
  bool Quoted = false, Any = false;
  for (char C : Line) {
    if (C == '"') {
      Quoted = !Quoted;
      Any = true;
    } else if (C == ' ' && !Quoted) {
      if (Any) Out.push_back(Word);
      Word.clear();
      Any = false;
    } else {
      Word += C;
      Any = true;
    }
  }
  if (Any) Out.push_back(Word);
  return Out;
}

}  // namespace

TEST_F(ProfileExportRunTest, RenderedCommandLineGivenToAddStoresTheSameProfile) {
  const std::string First = Temp.Sub("first.cfg"), Second = Temp.Sub("second.cfg");
  ASSERT_EQ(Run(First, {"ADD", "/NEWNAME=My Profile", "/LEFT=" + Temp.Sub("left") + "/",
                        "/RIGHT=" + Temp.Sub("right") + "/", "/MODE=LODESTATE", "LeftToRight", "RightToLeft",
                        "/Subfolders=No", "/FileMasks=*.txt;*.md", "/MaxParallelCopiers=5", "/IgnoreSeconds"})
                .Status,
            0);
  std::unique_ptr<tProfile> P = Stored(First, "My Profile");
  ASSERT_NE(P, nullptr);
  std::unique_ptr<TElWideStrings> Lines;
  {
    TNonDefaultFieldMarksLock Lock;
    tSyncProfileInfo::ResetNonDefaultFieldMarks();
    Lines = P->RenderChangedSettings(nxefCmdLine);
  }
  ASSERT_EQ(Lines->Count(), 1);
  const std::string Line = Lines->Strings(0);
  EXPECT_EQ(Line.rfind("/Name=\"My Profile\" ", 0), 0u) << Line;
  EXPECT_NE(Line.find(" /Sub=No "), std::string::npos) << Line;

  std::vector<std::string> Args = {"ADD"};
  for (std::string& W : Words(Line)) Args.push_back(W);
  const TRun R = Run(Second, Args);
  ASSERT_EQ(R.Status, 0) << R.Err << "\n" << Line;
  std::unique_ptr<tProfile> Copy = Stored(Second, "My Profile");
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(OptionString(*Copy), OptionString(*P));
}

TEST_F(ProfileExportRunTest, RunLogEndsWithTheChangedSettingsAndNoSecret) {
  const std::string Cfg = Temp.Sub("settings.cfg");
  ASSERT_EQ(Run(Cfg, {"ADD", "/NEWNAME=Logged", "/LEFT=" + Temp.Sub("left") + "/", "/RIGHT=" + Temp.Sub("right") + "/",
                      "LeftToRight", "/EncryptionPassword=pw-never-logged", "/IgnoreSeconds",
                      "/MoveDeletedFilesIntoFolder", "/DeletedFilesFolderR=ftp://eve:pw-in-url@host.example/trash/"})
                .Status,
            0);
  const TRun R = Run(Cfg, {"/RUNX=Logged", "/S", "/LOGPATH=" + Temp.Sub("logs")});
  EXPECT_EQ(R.Status, 0) << R.Err;
  std::vector<std::string> Logs;
  FindFiles(Temp.Sub("logs"), "", Logs);
  ASSERT_EQ(Logs.size(), 1u);
  const std::string Log = ReadFile(Logs[0]);
  EXPECT_EQ(ReadFile(Temp.Sub("right/a.txt")), "alpha\n");
  const size_t At = Log.find("Profile Settings\n\n[General]\nName=Logged\n");
  ASSERT_NE(At, std::string::npos) << Log;
  const std::string Settings = Log.substr(At);
  EXPECT_NE(Settings.find("\nLeftToRight=Yes\n"), std::string::npos) << Settings;
  EXPECT_NE(Settings.find("\n[Comparison]\nIgnoreSeconds=Yes\n"), std::string::npos) << Settings;
  EXPECT_NE(Settings.find("DeletedFilesFolderR=ftp://host.example/trash/"), std::string::npos) << Settings;
  EXPECT_EQ(Settings.find("Subfolders="), std::string::npos) << "an unchanged setting was listed";
  EXPECT_EQ(Log.find("pw-never-logged"), std::string::npos) << Log;
  for (const char* Secret : {"pw-in-url", "eve:", "eve@"}) EXPECT_EQ(Log.find(Secret), std::string::npos) << Secret;
}
