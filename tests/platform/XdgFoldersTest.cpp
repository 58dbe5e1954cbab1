// The XDG base folders (defaults, ignored relative values) and the one-time
// take-over of an older file: copied once, old kept, nothing replaced.
#include "platform/XdgFolders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

// Sets or unsets variables for one test and puts them back.
class ScopedVars {
 public:
  // The old state is read before each change, and a null value unsets the variable. List a name
  // once: restoring runs in list order, so a repeated name would end with the value its first
  // entry had set.
  ScopedVars(std::initializer_list<std::pair<const char*, const char*>> Vars) {
    for (const auto& [Name, Value] : Vars) {
      const char* Old = ::getenv(Name);
      // The value is copied into a string because a later setenv or unsetenv may invalidate the
      // pointer that getenv returned.
      saved_.push_back({Name, Old != nullptr, Old != nullptr ? Old : ""});
      if (Value == nullptr)
        ::unsetenv(Name);
      else
        ::setenv(Name, Value, 1);
    }
  }
  ~ScopedVars() {
    for (const Saved& S : saved_) {
      if (S.Present)
        ::setenv(S.Name.c_str(), S.Value.c_str(), 1);
      else
        ::unsetenv(S.Name.c_str());
    }
  }

 private:
  struct Saved {
    std::string Name;
    // Kept apart from the value so that a variable that was set but empty comes back empty and not
    // unset.
    bool Present;
    std::string Value;
  };
  std::vector<Saved> saved_;
};

TEST(XdgFolders, VariablesAndDefaults) {
  struct Case {
    TXdgKind Kind;
    const char* Variable;
    const char* Value;  // nullptr: unset
    std::string Want;
  };
  for (const Case& C : std::vector<Case>{
           {TXdgKind::Config, "XDG_CONFIG_HOME", nullptr, "/home/ann/.config"},
           {TXdgKind::Config, "XDG_CONFIG_HOME", "", "/home/ann/.config"},
           {TXdgKind::Config, "XDG_CONFIG_HOME", "rel/conf", "/home/ann/.config"},  // relative: ignored
           {TXdgKind::Config, "XDG_CONFIG_HOME", "/x/conf/", "/x/conf"},
           {TXdgKind::State, "XDG_STATE_HOME", nullptr, "/home/ann/.local/state"},
           {TXdgKind::State, "XDG_STATE_HOME", "/s", "/s"},
           {TXdgKind::Data, "XDG_DATA_HOME", nullptr, "/home/ann/.local/share"},
           {TXdgKind::Data, "XDG_DATA_HOME", "./d", "/home/ann/.local/share"},
           {TXdgKind::Cache, "XDG_CACHE_HOME", nullptr, "/home/ann/.cache"},
           {TXdgKind::Cache, "XDG_CACHE_HOME", "/c", "/c"}}) {
    SCOPED_TRACE(std::string(C.Variable) + "=" + (C.Value ? C.Value : "(unset)"));
    // HOME ends in a slash here while the wanted paths have a single one, so the join must not
    // double it. The guard lives inside the loop, so each row starts from the real environment
    // again.
    ScopedVars Vars{{"HOME", "/home/ann/"}, {C.Variable, C.Value}};
    EXPECT_EQ(XdgBaseFolder(C.Kind), C.Want);
    EXPECT_EQ(XdgProgramFolder(C.Kind), C.Want + "/CorvelleSynchronizer");
  }
  EXPECT_EQ(SystemConfigFolder(), "/etc/CorvelleSynchronizer");
}

TEST(XdgFolders, WithoutHomeThePasswordEntryServes) {
  ScopedVars Vars{{"HOME", nullptr}, {"XDG_CONFIG_HOME", nullptr}};
  const std::string Home = UserHomeFolder();
  ASSERT_FALSE(Home.empty());
  // An account whose home is the root folder must give "/.config" and not "//.config", so the
  // slash is dropped before the suffix is added.
  EXPECT_EQ(XdgBaseFolder(TXdgKind::Config), (Home == "/" ? std::string() : Home) + "/.config");
}

TEST(XdgFolders, TakeOverCopiesOnceAndKeepsTheOldFile) {
  testsupport::ScopedTempDir Dir;
  // Neither "new" nor "new/deep" exists yet, so the take-over has to make both levels before it
  // can copy.
  const std::string Old = Dir.Sub("old/a.cfg"), New = Dir.Sub("new/deep/a.cfg");
  ::mkdir(Dir.Sub("old").c_str(), 0755);
  testsupport::WriteFile(Old, "settings 1");
  ASSERT_EQ(TakeOverOldFile(Old, New), 0);
  EXPECT_EQ(testsupport::ReadFile(New), "settings 1");
  EXPECT_EQ(testsupport::ReadFile(Old), "settings 1");  // kept
  struct stat St;
  ASSERT_EQ(::stat(New.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u);  // settings may hold secrets
  ASSERT_EQ(::stat(Dir.Sub("new").c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0700u);
  // Once there, the new file is never replaced by the old one.
  testsupport::WriteFile(Old, "settings 2");
  // A target that is already there counts as success: the result is 0 although the old file now
  // holds other text.
  EXPECT_EQ(TakeOverOldFile(Old, New), 0);
  EXPECT_EQ(testsupport::ReadFile(New), "settings 1");
  // Nothing to take over: nothing made.
  EXPECT_EQ(TakeOverOldFile(Dir.Sub("old/none.cfg"), Dir.Sub("new/none.cfg")), 0);
  EXPECT_NE(::access(Dir.Sub("new/none.cfg").c_str(), F_OK), 0);
  // No temporary is left beside the target.
  int Entries = 0;
  // Each entry that exists adds one, so a leftover working file next to a.cfg would make the count
  // 2.
  for (const auto& E : std::filesystem::directory_iterator(Dir.Sub("new/deep"))) Entries += E.exists();
  EXPECT_EQ(Entries, 1);
}

TEST(XdgFolders, TakeOverFailsWhenTheFolderCannotBeMade) {
  testsupport::ScopedTempDir Dir;
  testsupport::WriteFile(Dir.Sub("old.cfg"), "x");
  testsupport::WriteFile(Dir.Sub("blocker"), "a file where the folder should be");
  // The result is an errno value. "blocker" is a plain file, so making a folder below it, or using
  // it as one, gives ENOTDIR, and the caller gets that code unchanged.
  EXPECT_EQ(TakeOverOldFile(Dir.Sub("old.cfg"), Dir.Sub("blocker/new.cfg")), ENOTDIR);
  EXPECT_EQ(MakeFolderPath(Dir.Sub("blocker/sub")), ENOTDIR);
  EXPECT_EQ(MakeFolderPath(Dir.Sub("a/b/c")), 0);
  EXPECT_EQ(MakeFolderPath(Dir.Sub("a/b/c")), 0);  // exists: fine
}

}  // namespace
