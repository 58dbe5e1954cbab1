// The special folders on the XDG base folders, and settings files found only
// in the folder earlier versions of this program used taken over once.
#include "foundation/NxUtils_userfolders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "foundation/NxIniFiles.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "tests/foundation/SavedEnvironment.h"
#include "tests/support/TestSupport.h"

namespace {

class SpecialFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", Home().c_str(), 1);
    for (const char* Name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) ::unsetenv(Name);
  }
  std::string Home() const { return Dir.Sub("home"); }
  std::string OldPrefs() const { return Home() + "/Library/Preferences"; }
  std::string NewPrefs() const { return Home() + "/.config/CorvelleSynchronizer"; }

  SavedEnvironment Saved{"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"};
  testsupport::ScopedTempDir Dir;
};

TEST_F(SpecialFolders, EachFolderFollowsItsVariable) {
  EXPECT_EQ(GetUserPreferencesFolder(), NewPrefs());
  EXPECT_EQ(GetUserLogFolder(), Home() + "/.local/state/CorvelleSynchronizer/Logs");
  EXPECT_EQ(GetUserApplicationSupportFolder(), Home() + "/.local/share");
  EXPECT_EQ(GetApplicationSupportFolder(), Home() + "/.local/share");
  EXPECT_EQ(GetUserCacheFolder(), Home() + "/.cache/CorvelleSynchronizer");
  EXPECT_EQ(GetAppDataFolder(), Home() + "/.config");
  EXPECT_EQ(GetSystemPreferencesFolder(), "/etc/CorvelleSynchronizer");
  ::setenv("XDG_CONFIG_HOME", Dir.Sub("c").c_str(), 1);
  ::setenv("XDG_STATE_HOME", Dir.Sub("s").c_str(), 1);
  ::setenv("XDG_DATA_HOME", Dir.Sub("d").c_str(), 1);
  EXPECT_EQ(WideToUtf8(UserPrefsIniPath("CorvelleSynchronizer")), Dir.Sub("c/CorvelleSynchronizer/CorvelleSynchronizer.ini"));
  EXPECT_EQ(GetUserLogFolder(), Dir.Sub("s/CorvelleSynchronizer/Logs"));
  EXPECT_EQ(GetUserApplicationSupportFolder(), Dir.Sub("d"));
  EXPECT_EQ(WideToUtf8(SystemPrefsIniPath("N")), "/etc/CorvelleSynchronizer/N.ini");
}

// A user's settings in the earlier folder: the INI file and its ".cfg" are
// copied over once, the old ones stay, and a later change is not undone.
TEST_F(SpecialFolders, OldSettingsAreTakenOverOnce) {
  std::filesystem::create_directories(OldPrefs());
  testsupport::WriteFile(OldPrefs() + "/CorvelleSynchronizer.ini", "[**REGISTRY**]\nPreferences=2\n");
  {
    TNxSQLIniFile Old(Utf8ToWide(OldPrefs() + "/CorvelleSynchronizer.cfg"));
    Old.WriteString("Profiles", "opt_Docs", "stored");
  }
  std::unique_ptr<TNxCustomINIFile> Store(CreateUserPrefsIni("CorvelleSynchronizer", TNxIniClass::SQLIniFile));
  EXPECT_EQ(WideToUtf8(Store->FileName()), NewPrefs() + "/CorvelleSynchronizer.cfg");
  EXPECT_EQ(Store->ReadString("Profiles", "opt_Docs", ""), "stored");
  Store->WriteString("Profiles", "opt_Docs", "changed");
  Store.reset();
  EXPECT_EQ(testsupport::ReadFile(NewPrefs() + "/CorvelleSynchronizer.ini"), "[**REGISTRY**]\nPreferences=2\n");
  EXPECT_TRUE(std::filesystem::exists(OldPrefs() + "/CorvelleSynchronizer.cfg"));
  // The second opening finds the new file and leaves it as it is.
  Store.reset(CreateUserPrefsIni("CorvelleSynchronizer", TNxIniClass::SQLIniFile));
  EXPECT_EQ(Store->ReadString("Profiles", "opt_Docs", ""), "changed");
  TNxSQLIniFile Old(Utf8ToWide(OldPrefs() + "/CorvelleSynchronizer.cfg"));
  EXPECT_EQ(Old.ReadString("Profiles", "opt_Docs", ""), "stored");
}

// When the new place cannot be made, the old file is used where it is, so the
// settings are still found.
TEST_F(SpecialFolders, AFailedTakeOverKeepsUsingTheOldFile) {
  std::filesystem::create_directories(OldPrefs());
  std::filesystem::create_directories(Home() + "/.config");
  testsupport::WriteFile(NewPrefs(), "a file where the folder should be");
  testsupport::WriteFile(OldPrefs() + "/CorvelleSynchronizer.ini", "[Main]\nA=1\n");
  EXPECT_EQ(WideToUtf8(UserPrefsIniPath("CorvelleSynchronizer")), OldPrefs() + "/CorvelleSynchronizer.ini");
  // Without an old file the new place is named even though it cannot be made.
  EXPECT_EQ(WideToUtf8(UserPrefsIniPath("Other")), NewPrefs() + "/Other.ini");
}

TEST_F(SpecialFolders, CreateUserPrefsIniNamedOpensTheNamedFile) {
  std::unique_ptr<TNxCustomINIFile> Store(CreateUserPrefsIniNamed("Test", false, TNxIniClass::IniFile));
  ASSERT_NE(Store, nullptr);
  EXPECT_EQ(WideToUtf8(Store->FileName()), NewPrefs() + "/Test.ini");
  Store->WriteString("a", "b", "c");
  Store->UpdateFile();
  EXPECT_NE(testsupport::ReadFile(NewPrefs() + "/Test.ini").find("b=c"), std::string::npos);
}

TEST(SpecialFolderTexts, StripCommonLastNameAndPathHasComponent) {
  struct Case {
    WideString A, B, WantA, WantB;
  };
  for (const Case& C : std::vector<Case>{{u"/x/Docs", u"/y/z/docs", u"/x/", u"/y/z/"},
                                         {u"/x/Docs", u"/y/Other", u"/x/Docs", u"/y/Other"},
                                         {u"", u"/y/a", u"", u"/y/a"}}) {
    WideString A = C.A, B = C.B;
    StripCommonLastName(A, B);
    EXPECT_EQ(A, C.WantA);
    EXPECT_EQ(B, C.WantB);
  }
  EXPECT_TRUE(PathHasComponent(u"SOFTWARE\\Corvelle\\Synchronizer", u"corvelle"));
  EXPECT_FALSE(PathHasComponent(u"SOFTWARE\\Corvelle\\Synchronizer", u"Corv"));
}

}  // namespace
