// The freedesktop.org trash: records, name clashes, unusable trash folders.
#include "platform/Trash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tests/support/TestSupport.h"

namespace {

// Points XDG_DATA_HOME at Value for the test's duration.
class ScopedDataHome {
 public:
  explicit ScopedDataHome(const std::string& Value) {
    if (const char* Old = std::getenv("XDG_DATA_HOME")) {
      had_ = true;
      old_ = Old;
    }
    ::setenv("XDG_DATA_HOME", Value.c_str(), 1);
  }
  ~ScopedDataHome() {
    if (had_)
      ::setenv("XDG_DATA_HOME", old_.c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
  }

 private:
  bool had_ = false;
  std::string old_;
};

bool Exists(const std::string& Path) { return ::access(Path.c_str(), F_OK) == 0; }

}  // namespace

TEST(Trash, HomeTrashGetsFileAndRecordAndClashesGetNumbers) {
  testsupport::ScopedTempDir Dir;
  ScopedDataHome Data(Dir.Sub("data"));
  testsupport::WriteFile(Dir.Sub("a b%.txt"), "one");
  std::string InTrash;
  ASSERT_EQ(MoveToTrash(Dir.Sub("a b%.txt"), &InTrash), 0);
  const std::string Trash = Dir.Sub("data/Trash");
  EXPECT_EQ(InTrash, Trash + "/files/a b%.txt");
  EXPECT_FALSE(Exists(Dir.Sub("a b%.txt")));
  EXPECT_EQ(testsupport::ReadFile(Trash + "/files/a b%.txt"), "one");
  const std::string Info = testsupport::ReadFile(Trash + "/info/a b%.txt.trashinfo");
  EXPECT_EQ(Info.rfind("[Trash Info]\nPath=", 0), 0u) << Info;
  EXPECT_NE(Info.find("a%20b%25.txt\nDeletionDate="), std::string::npos) << Info;
  struct stat St{};
  ASSERT_EQ(::stat(Trash.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0700u);

  // A second file of that name neither replaces the first nor its record.
  testsupport::WriteFile(Dir.Sub("a b%.txt"), "two");
  ASSERT_EQ(MoveToTrash(Dir.Sub("a b%.txt"), &InTrash), 0);
  EXPECT_EQ(InTrash, Trash + "/files/a b%.2.txt");
  EXPECT_EQ(testsupport::ReadFile(Trash + "/files/a b%.txt"), "one");
  EXPECT_EQ(testsupport::ReadFile(Trash + "/files/a b%.2.txt"), "two");
  EXPECT_TRUE(Exists(Trash + "/info/a b%.2.txt.trashinfo"));
}

TEST(Trash, UnusableTrashLeavesTheFile) {
  testsupport::ScopedTempDir Dir;
  // The data folder is a file: the home trash of this volume cannot be made,
  // and no other volume's trash is tried.
  testsupport::WriteFile(Dir.Sub("data"), "");
  ScopedDataHome Data(Dir.Sub("data"));
  testsupport::WriteFile(Dir.Sub("f"), "x");
  EXPECT_EQ(MoveToTrash(Dir.Sub("f")), ENOTDIR);
  EXPECT_TRUE(Exists(Dir.Sub("f")));

  // A trash folder that is a link is never used.
  ScopedDataHome Data2(Dir.Sub("data2"));
  ASSERT_EQ(::mkdir(Dir.Sub("data2").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(Dir.Sub("elsewhere").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(Dir.Sub("elsewhere").c_str(), Dir.Sub("data2/Trash").c_str()), 0);
  EXPECT_EQ(MoveToTrash(Dir.Sub("f")), ENOTDIR);
  EXPECT_TRUE(Exists(Dir.Sub("f")));
  EXPECT_FALSE(Exists(Dir.Sub("elsewhere/files")));
}

TEST(Trash, FoldersAndMissingFilesAreRefused) {
  testsupport::ScopedTempDir Dir;
  ScopedDataHome Data(Dir.Sub("data"));
  ASSERT_EQ(::mkdir(Dir.Sub("folder").c_str(), 0700), 0);
  EXPECT_EQ(MoveToTrash(Dir.Sub("folder")), EISDIR);
  EXPECT_EQ(MoveToTrash(Dir.Sub("missing")), ENOENT);
  EXPECT_FALSE(Exists(Dir.Sub("data/Trash/info")));
}
