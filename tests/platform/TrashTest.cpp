// The freedesktop.org trash: records, name clashes, unusable trash folders.
#include "platform/Trash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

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

namespace {

// A mover that remembers the trash of a volume still puts each file there
// with its record and clash numbers, tells what it touched, and notices a
// trash that went away, was replaced by a link, or moved with the home.
TEST(TrashMover, RemembersTheTrashUntilItChanges) {
  testsupport::ScopedTempDir Dir;
  ScopedDataHome Data(Dir.Sub("data"));
  const std::string Trash = Dir.Sub("data/Trash");
  ASSERT_EQ(::mkdir(Dir.Sub("x").c_str(), 0700), 0);
  TTrashMover Mover;
  struct stat Src{};
  ASSERT_EQ(::stat(Dir.Path().c_str(), &Src), 0);
  // Step: what to do before the move, the file to move, its name in the
  // trash (empty: the move fails with Err and the file stays).
  struct Step {
    const char* Label;
    std::function<void()> Before;
    std::string File, InTrash;
    int Err;
  };
  const std::vector<Step> Steps = {
      {"first", [] {}, "x/a.txt", "a.txt", 0},
      {"same name, remembered trash", [] {}, "a.txt", "a.2.txt", 0},
      {"trash removed", [&] { testsupport::RemoveTree(Trash); }, "x/a.txt", "a.txt", 0},
      {"files folder removed", [&] { testsupport::RemoveTree(Trash + "/files"); }, "x/b", "b", 0},
      {"trash replaced by a link",
       [&] {
         testsupport::RemoveTree(Trash);
         ASSERT_EQ(::mkdir(Dir.Sub("elsewhere").c_str(), 0700), 0);
         ASSERT_EQ(::mkdir(Dir.Sub("elsewhere/files").c_str(), 0700), 0);
         ASSERT_EQ(::mkdir(Dir.Sub("elsewhere/info").c_str(), 0700), 0);
         ASSERT_EQ(::symlink(Dir.Sub("elsewhere").c_str(), Trash.c_str()), 0);
       },
       "x/c", "", ENOTDIR},
      {"a folder", [&] { ASSERT_EQ(::mkdir(Dir.Sub("x/sub").c_str(), 0700), 0); }, "x/sub", "", EISDIR},
      {"missing", [] {}, "x/none", "", ENOENT},
  };
  for (const Step& S : Steps) {
    SCOPED_TRACE(S.Label);
    S.Before();
    const std::string Path = Dir.Sub(S.File);
    if (S.Err != EISDIR && S.Err != ENOENT) testsupport::WriteFile(Path, S.Label);
    TTrashMover::TMoved Moved;
    ASSERT_EQ(Mover.Move(Path, &Moved), S.Err);
    if (S.Err != 0) {
      EXPECT_EQ(Exists(Path), S.Err != ENOENT);
      continue;
    }
    EXPECT_FALSE(Exists(Path));
    EXPECT_EQ(Moved.InTrash, Trash + "/files/" + S.InTrash);
    EXPECT_EQ(Moved.FilesFolder, Trash + "/files");
    EXPECT_EQ(Moved.InfoFolder, Trash + "/info");
    EXPECT_EQ(Moved.SourceFolder, Path.substr(0, Path.rfind('/')));
    EXPECT_EQ(Moved.Device, static_cast<uint64_t>(Src.st_dev));
    EXPECT_EQ(testsupport::ReadFile(Moved.InTrash), S.Label);
    const std::string Info = testsupport::ReadFile(Trash + "/info/" + S.InTrash + ".trashinfo");
    EXPECT_NE(Info.find("\nPath=" + Path + "\n"), std::string::npos) << Info;
  }
  EXPECT_FALSE(Exists(Dir.Sub("elsewhere/files/c")));
  EXPECT_FALSE(Exists(Dir.Sub("elsewhere/info/c.trashinfo")));

  // Another home trash is chosen afresh, not the one remembered.
  ScopedDataHome Other(Dir.Sub("data2"));
  testsupport::WriteFile(Dir.Sub("x/c"), "c");
  TTrashMover::TMoved Moved;
  ASSERT_EQ(Mover.Move(Dir.Sub("x/c"), &Moved), 0);
  EXPECT_EQ(Moved.InTrash, Dir.Sub("data2/Trash/files/c"));
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("data2/Trash/files/c")), "c");
}

}  // namespace
