// Where the program keeps its files, through the program itself: settings in
// $XDG_CONFIG_HOME/CorvelleSynchronizer, run logs in $XDG_STATE_HOME/
// CorvelleSynchronizer/Logs, file-list databases in $XDG_DATA_HOME; a
// settings file found only at the older "~/Library/Preferences" place is
// taken over once and left as it was; --help, --version and mistyped
// switches are served before any display is needed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/gui/main/ProgramRunner.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

class DesktopFoldersRunTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    for (const char* Sub : {"left", "right", "state", "data", "cache"}) {
      ::mkdir(Temp.Sub(Sub).c_str(), 0777);
      ::chmod(Temp.Sub(Sub).c_str(), 0777);
    }
    WriteFile(Temp.Sub("left/keep.txt"), "keep");
  }
  std::vector<std::string> XdgEnv(bool Display = true) const {
    std::vector<std::string> E = Env(Display);
    E.push_back("XDG_STATE_HOME=" + Temp.Sub("state"));
    E.push_back("XDG_DATA_HOME=" + Temp.Sub("data"));
    E.push_back("XDG_CACHE_HOME=" + Temp.Sub("cache"));
    return E;
  }
  std::string OldPrefs() const { return Temp.Sub("home") + "/Library/Preferences"; }
  std::string NewCfg() const { return Temp.Sub("config") + "/CorvelleSynchronizer/CorvelleSynchronizer.cfg"; }
  std::vector<std::string> Files(const std::string& Folder, const std::string& Suffix = "") const {
    std::vector<std::string> Out;
    FindFiles(Folder, Suffix, Out);
    return Out;
  }
};

TEST_F(DesktopFoldersRunTest, OldSettingsAreTakenOverAndFilesGoToTheXdgFolders) {
  // A user's settings at the older place: the selector "2" (per-user file)
  // and a two-way profile "Old".
  const std::string Seed = Temp.Sub("seed.cfg");
  ASSERT_EQ(RunProgram({"ADD", "/INI=" + Seed, "/NEWNAME=Old", "/LEFT=" + Temp.Sub("left") + "/",
                        "/RIGHT=" + Temp.Sub("right") + "/", "/MODE=LODESTATE", "LeftToRight", "RightToLeft"},
                       XdgEnv(), Temp.Path())
                .Status,
            0);
  EXPECT_FALSE(Exists(Temp.Sub("home") + "/Library"));
  // What that run kept of its own (the registry emulation) is not the user's.
  std::filesystem::remove_all(Temp.Sub("config/CorvelleSynchronizer"));
  std::filesystem::create_directories(OldPrefs());
  std::filesystem::copy_file(Seed, OldPrefs() + "/CorvelleSynchronizer.cfg");
  WriteFile(OldPrefs() + "/CorvelleSynchronizer.ini", "[**REGISTRY**]\nPreferences=2\n");
  const std::string OldBytes = ReadFile(OldPrefs() + "/CorvelleSynchronizer.cfg");

  TRun R = RunProgram({"/RUNX=Old", "/S"}, XdgEnv(), Temp.Path());
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(ReadFile(Temp.Sub("right/keep.txt")), "keep");
  EXPECT_NE(StoredValue(NewCfg(), "Profiles", "opt_Old"), "");
  EXPECT_FALSE(Files(Temp.Sub("state/CorvelleSynchronizer/Logs")).empty());
  // The default log folder is the running user's, not stored for the next one.
  EXPECT_EQ(StoredValue(NewCfg(), "Main", "LogFolder"), "");
  EXPECT_EQ(Files(Temp.Sub("data/CorvelleSynchronizer/Database"), ".syncsq3db").size(), 1u);
  EXPECT_TRUE(Files(Temp.Sub("data/Corvelle File Synchronizer")).empty());

  // A second profile goes into the new file only; the old one stays as it was.
  R = RunProgram({"ADD", "/NEWNAME=New", "/LEFT=" + Temp.Sub("left") + "/", "/RIGHT=" + Temp.Sub("right") + "/",
                  "LeftToRight"},
                 XdgEnv(), Temp.Path());
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_NE(StoredValue(NewCfg(), "Profiles", "opt_New"), "");
  EXPECT_NE(StoredValue(NewCfg(), "Profiles", "opt_Old"), "");
  EXPECT_EQ(ReadFile(OldPrefs() + "/CorvelleSynchronizer.cfg"), OldBytes);
  std::vector<std::string> Below = Files(Temp.Sub("home") + "/Library");
  std::sort(Below.begin(), Below.end());
  EXPECT_EQ(Below, (std::vector<std::string>{OldPrefs() + "/CorvelleSynchronizer.cfg",
                                             OldPrefs() + "/CorvelleSynchronizer.ini"}));
}

TEST_F(DesktopFoldersRunTest, HelpVersionAndUnknownSwitchesNeedNoDisplay) {
  TRun R = RunProgram({"--help"}, XdgEnv(false), Temp.Path());
  EXPECT_EQ(R.Status, 0) << R.Err;
  for (const char* Part : {"Usage: CorvelleSynchronizer", "/RUNX=<name>", "/INI=<file>", "--version", "/AUTORUNON"})
    EXPECT_NE(R.Out.find(Part), std::string::npos) << Part;
  EXPECT_EQ(R.Err, "");
  R = RunProgram({"--version"}, XdgEnv(false), Temp.Path());
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, "CorvelleSynchronizer 6 Beta 84\n");
  // A mistyped switch runs nothing, with or without a display.
  for (const bool Display : {false, true}) {
    for (const std::string& Bad : {std::string("/RUNXX=A"), std::string("-x")}) {
      R = RunProgram({Bad, "/S"}, XdgEnv(Display), Temp.Path());
      EXPECT_EQ(R.Status, 2) << Bad;
      EXPECT_EQ(R.Err, "CorvelleSynchronizer: unknown switch '" + Bad + "'; see --help\n");
      EXPECT_EQ(R.Out, "");
    }
  }
  EXPECT_TRUE(Files(Temp.Sub("config")).empty());  // nothing was stored
}

}  // namespace
