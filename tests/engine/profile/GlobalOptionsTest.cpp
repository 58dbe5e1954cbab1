// The program-wide options of section "Main" read from a settings file made
// here, the logging options and their levels, the external scheduler state
// and the warning-kind texts.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/profile/SyncProfileBaseClass.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "tests/support/TestSupport.h"

namespace {

// A fresh SQLite settings file per test, used as this thread's store.
class OptionsTest : public ::testing::Test {
 protected:
  // The store is published as a raw pointer, so the fixture keeps ownership and Store has to stay
  // alive for as long as ThreadSettingsStore refers to it.
  void SetUp() override {
    Store = std::make_unique<TNxSQLIniFile>(Utf8ToWide(Dir.Sub("Prefs/settings.cfg")));
    ThreadSettingsStore = Store.get();
  }
  void TearDown() override {
    // Shutdown runs while the store is still set; the pointer is cleared afterwards, before the
    // fixture's members are destroyed, so it never dangles between tests.
    SyncProfileBaseClassShutDown();
    ThreadSettingsStore = nullptr;
  }
  // Adds or overwrites the given keys only. Keys missing from Values keep what an earlier call
  // stored, so tests that loop over cases delete their keys first.
  void WriteMain(const std::map<std::string, std::string>& Values) {
    for (const auto& [Key, Value] : Values) Store->WriteString("Main", Key, Value);
  }

  // Declared before Store because members are destroyed in reverse order: the settings file object
  // goes first, while its folder object still exists.
  testsupport::ScopedTempDir Dir;
  std::unique_ptr<TNxSQLIniFile> Store;
};

TEST_F(OptionsTest, GlobalProfileOptionsComeFromSectionMain) {
  struct Case {
    std::map<std::string, std::string> Main;
    int32_t AskDays;
    std::string Directions;
    bool CheckLocking;
    std::vector<WideString> Remove;
  };
  // Missing keys give 0, "BOTH", false and an empty list; "soon" is no number and also gives 0,
  // while " 30 " is read despite its blanks. In the removal list, blanks and commas separate
  // outside quotes, and quotes preserve the blank ending "copy of ". The third text yields a, b,
  // an empty entry from ",,", say "hi" from the doubled quotes, and the accented word; its final
  // comma adds no entry.
  const std::vector<Case> Cases = {
      {{}, 0, "BOTH", false, {}},
      {{{"AskForExactMirrorIfLodestateProfileNotExecutedForDays", "12"},
        {"OfferExactMirrorDirections", "LEFT"},
        {"CheckForR_LockingFiles", "yes"},
        {"RemoveFromFileNames", " (1),\"copy of \",~tmp"}},
       12,
       "LEFT",
       true,
       {u"(1)", u"copy of ", u"~tmp"}},
      {{{"AskForExactMirrorIfLodestateProfileNotExecutedForDays", "soon"},
        {"OfferExactMirrorDirections", ""},
        {"CheckForR_LockingFiles", "no"},
        {"RemoveFromFileNames", "a b,,\"say \"\"hi\"\"\",\xC3\xA9t\xC3\xA9,"}},
       0,
       "BOTH",
       false,
       {u"a", u"b", u"", u"say \"hi\"", u"\u00E9t\u00E9"}},
      {{{"AskForExactMirrorIfLodestateProfileNotExecutedForDays", " 30 "}, {"CheckForR_LockingFiles", "J"}},
       30,
       "BOTH",
       true,
       {}},
  };
  for (size_t I = 0; I < Cases.size(); ++I) {
    SCOPED_TRACE("case " + std::to_string(I));
    const Case& C = Cases[I];
    // All cases share one store. Without this deletion the last case, which sets no
    // RemoveFromFileNames, would still see the third case's list.
    for (const char* Key : {"AskForExactMirrorIfLodestateProfileNotExecutedForDays", "OfferExactMirrorDirections",
                            "CheckForR_LockingFiles", "RemoveFromFileNames"})
      Store->DeleteKey("Main", Key);
    WriteMain(C.Main);
    ReadGlobalProfileOptions();
    EXPECT_EQ(AskForExactMirrorIfLodestateProfileNotExecutedForDays, C.AskDays);
    EXPECT_EQ(OfferExactMirrorDirections(), C.Directions);
    EXPECT_EQ(CheckForR_LockingFiles, C.CheckLocking);
    EXPECT_EQ(RemoveFromFileNamesList(), C.Remove);
    // The unsplit text is kept beside the parsed list, quotes and blanks included.
    EXPECT_EQ(RemoveFromFileNames(), Utf8ToWide(C.Main.count("RemoveFromFileNames")
                                                     ? C.Main.at("RemoveFromFileNames")
                                                     : std::string()));
  }
}

TEST_F(OptionsTest, LoggingOptionsAndLevels) {
  struct Case {
    std::map<std::string, std::string> Main;
    int32_t Level;
    bool TimerOn, DeletionsOn, Md5;
  };
  const std::string Timer = Dir.Sub("timer.log");
  // A file with no level, or with an unreadable one such as "abc", gets level 1. An explicit 0
  // turns the timer log off even though a file is named.
  const std::vector<Case> Cases = {
      {{}, 0, false, false, false},
      {{{"TimerLogFile", Timer}}, 1, true, false, false},
      {{{"TimerLogFile", Timer}, {"TimerLogLevel", "abc"}}, 1, true, false, false},
      {{{"TimerLogFile", Timer}, {"TimerLogLevel", "7"}}, 7, true, false, false},
      {{{"TimerLogFile", Timer}, {"TimerLogLevel", "0"}}, 0, false, false, false},
      {{{"TimerLogLevel", "7"}}, 0, false, false, false},  // a level without a file means nothing
      {{{"DeletionsLogFile", Dir.Sub("del.log")}, {"LogMD5", "1"}}, 0, false, true, true},
      {{{"LogMD5", "Y"}}, 0, false, false, false},  // only "1" switches it on
  };
  for (size_t I = 0; I < Cases.size(); ++I) {
    SCOPED_TRACE("case " + std::to_string(I));
    const Case& C = Cases[I];
    for (const char* Key : {"TimerLogFile", "TimerLogLevel", "DeletionsLogFile", "LogMD5"}) Store->DeleteKey("Main", Key);
    WriteMain(C.Main);
    ReadLoggingOptions();
    EXPECT_EQ(TimerLogLevel, C.Level);
    EXPECT_EQ(TimerLogEnabled, C.TimerOn);
    EXPECT_EQ(DeletionsLogEnabled, C.DeletionsOn);
    EXPECT_EQ(LogMD5, C.Md5);
  }
}

TEST_F(OptionsTest, LogPathsExpandVariables) {
  WriteMain({{"TimerLogFile", "%HOME%/logs/timer.log"}, {"DeletionsLogFile", "%HOME%/logs/deletions.log"}});
  ReadLoggingOptions();
  // HOME must be set in the environment, since a std::string cannot be built from the null that
  // getenv would return.
  const std::string Home = std::getenv("HOME");
  EXPECT_EQ(TimerLogFile(), Home + "/logs/timer.log");
  EXPECT_EQ(DeletionsLogFile(), Home + "/logs/deletions.log");
}

// With the checkpoint switch on and no timer file, the level becomes 5 although the timer log
// stays disabled, and TimerLog text still reaches the checkpoint file.
TEST_F(OptionsTest, WithoutTimerLogCheckpointsGetLevelFive) {
  const std::string SavedFolder = CheckPointFolder();
  SetCheckPointFolder(Dir.Path());  // a new thread opens its checkpoint file here
  CheckPointSwitch = true;
  ReadLoggingOptions();
  EXPECT_EQ(TimerLogLevel, 5);
  EXPECT_FALSE(TimerLogEnabled);
  std::string File;
  // The file name is asked for inside the thread that logged, and join makes File safe to read
  // afterwards.
  std::thread([&] {
    TimerLog("diagnostic for the checkpoint log");
    File = CheckPointFileName();
  }).join();
  // Switch and folder are restored before the ASSERT below, which leaves the test at once on
  // failure and would skip the restoring.
  CheckPointSwitch = false;
  SetCheckPointFolder(SavedFolder);
  ASSERT_FALSE(File.empty());
  // Compares only the leading characters, so 0 means that the file's path begins with the
  // temporary folder.
  EXPECT_EQ(File.compare(0, Dir.Path().size(), Dir.Path()), 0) << File;
  EXPECT_NE(testsupport::ReadFile(File).find("diagnostic for the checkpoint log"), std::string::npos);
}

// The service answer follows IsService alone, connected or not. The program answer needs a
// connection without a service, so both are never true together.
TEST(SchedulerState, ServiceAndProgram) {
  struct Case {
    bool IsService, Connected, UsingService, UsingProgram;
  };
  for (const Case& C : std::vector<Case>{{false, false, false, false},
                                         {false, true, false, true},
                                         {true, true, true, false},
                                         {true, false, true, false}}) {
    SetExternalSchedulerState(C.IsService, C.Connected);
    EXPECT_EQ(IsUsingSchedulerService(), C.UsingService);
    EXPECT_EQ(IsUsingSchedulerProgram(), C.UsingProgram);
  }
  // The state outlives the test, so it is put back to neither service nor program.
  SetExternalSchedulerState(false, false);
}

TEST(WarningKinds, TextsAndRange) {
  const std::vector<std::string> Want = {"read-only", "larger", "newer", "to be deleted",
                                         "a read-only folder to be deleted."};
  for (int32_t Kind = 0; Kind < 5; ++Kind) EXPECT_EQ(WarningKindText(Kind), Want[Kind]);
  // Valid kinds are 0 to 4; the values just outside both ends must throw.
  EXPECT_THROW(WarningKindText(5), std::out_of_range);
  EXPECT_THROW(WarningKindText(-1), std::out_of_range);
}

}  // namespace
