// EnumProfiles over the section "Profiles" of a settings file: sorted with
// letter case ignored, only keys beginning with "opt_", names decoded, the
// option string whole, and a store held in memory read again first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "host/TarvProfile.h"
#include "tests/support/TestSupport.h"

namespace {

class EnumProfilesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ThreadSettingsStore = nullptr;
    MainSettingsStore = nullptr;
  }
  std::vector<std::string> Enumerate(TNxMemIniFile& Store) {
    ThreadSettingsStore = &Store;
    MainSettingsStore = &Store;
    std::vector<std::string> Seen;
    tSyncMainFormBase Window;
    EnumProfiles(&Window, nullptr, false, [&](const WideString& Name, const std::string& Opt, void*) {
      Seen.push_back(WideToUtf8(Name) + " -> " + Opt);
    });
    return Seen;
  }
  testsupport::ScopedTempDir Dir;
};

TEST_F(EnumProfilesTest, ProfilesArriveSortedAndWhole) {
  const std::string File = Dir.Sub("settings.ini");
  TNxMemIniFile Store(Utf8ToWide(File));
  // Written behind the store's back, as another process would: the store
  // reads the file again before it lists the profiles.
  testsupport::WriteFile(File, "[Profiles]\nopt_B=bee\nopt_a=ay\nOPT_x=skipped\noptx=skipped\n" + EncodeIniKey(u"opt_p=q") +
                                   "=value=with=signs\n");
  EXPECT_EQ(Enumerate(Store),
            (std::vector<std::string>{"a -> ay", "B -> bee", "p=q -> value=with=signs"}));
}

TEST_F(EnumProfilesTest, NoProfilesCallNothingAndSaySo) {
  const std::string File = Dir.Sub("empty.ini");
  testsupport::WriteFile(File, "[Main]\nx=1\n");
  TNxMemIniFile Store(Utf8ToWide(File));
  const bool Switch = CheckPointSwitch.exchange(true);
  const std::string Folder = CheckPointFolder();
  SetCheckPointFolder(Dir.Path());
  EXPECT_TRUE(Enumerate(Store).empty());
  const std::string Trace = testsupport::ReadFile(CheckPointFileName());
  CheckPointSwitch = Switch;
  SetCheckPointFolder(Folder);
  EXPECT_NE(Trace.find("Profiles found: 0"), std::string::npos) << Trace;
}

}  // namespace
