// The POSIX file-system wrapper: status, folder reading, renames, attributes.
#include "platform/PosixFs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "tests/support/TestSupport.h"

TEST(PosixFs, StatFollowsOrNotAndReportsErrno) {
  testsupport::ScopedTempDir Dir;
  testsupport::WriteFile(Dir.Sub("f"), "hello");
  ASSERT_EQ(::symlink("f", Dir.Sub("l").c_str()), 0);

  PosixStat St;
  ASSERT_EQ(StatPath(Dir.Sub("l"), false, St), 0);
  EXPECT_TRUE(S_ISLNK(St.st_mode));
  EXPECT_EQ(St.st_size, 1);  // the link's own length
  ASSERT_EQ(StatPath(Dir.Sub("l"), true, St), 0);
  EXPECT_TRUE(S_ISREG(St.st_mode));
  EXPECT_EQ(St.st_size, 5);
  EXPECT_EQ(StatPath(Dir.Sub("missing"), false, St), ENOENT);
  EXPECT_EQ(StatPath(Dir.Sub("f/x"), false, St), ENOTDIR);
  EXPECT_EQ(StatPath("", false, St), ENOENT);
}

TEST(PosixFs, DirReaderListsEntriesWithoutDots) {
  testsupport::ScopedTempDir Dir;
  testsupport::WriteFile(Dir.Sub("a"), "");
  ASSERT_EQ(MakeFolder(Dir.Sub("b")), 0);
  PosixDirReader R;
  ASSERT_EQ(R.Open(Dir.Path()), 0);
  std::set<std::string> Names;
  std::string N;
  int Rc;
  while ((Rc = R.Next(N)) == 0) {
    Names.insert(N);
    PosixStat St;
    EXPECT_EQ(StatAt(R.Fd(), N, false, St), 0) << N;
  }
  EXPECT_EQ(Rc, -1);
  EXPECT_EQ(Names, (std::set<std::string>{"a", "b"}));

  PosixDirReader Moved = std::move(R);
  EXPECT_FALSE(R.IsOpen());
  EXPECT_TRUE(Moved.IsOpen());
  EXPECT_EQ(Moved.Open(Dir.Sub("a")), ENOTDIR);
  EXPECT_FALSE(Moved.IsOpen());
  EXPECT_EQ(Moved.Next(N), -1);
}

TEST(PosixFs, RenameNoReplaceKeepsBothFiles) {
  testsupport::ScopedTempDir Dir;
  testsupport::WriteFile(Dir.Sub("a"), "A");
  testsupport::WriteFile(Dir.Sub("b"), "B");
  EXPECT_EQ(RenamePath(Dir.Sub("a"), Dir.Sub("b"), true), EEXIST);
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("a")), "A");
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("b")), "B");
  EXPECT_EQ(RenamePath(Dir.Sub("a"), Dir.Sub("c"), true), 0);
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("c")), "A");
  EXPECT_EQ(RenamePath(Dir.Sub("c"), Dir.Sub("b"), false), 0);
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("b")), "A");
  EXPECT_EQ(RenamePath(Dir.Sub("gone"), Dir.Sub("x"), true), ENOENT);
}

TEST(PosixFs, RemovePathTakesLinksAndEmptyFolders) {
  testsupport::ScopedTempDir Dir;
  testsupport::WriteFile(Dir.Sub("target"), "t");
  ASSERT_EQ(::symlink("target", Dir.Sub("link").c_str()), 0);
  ASSERT_EQ(MakeFolder(Dir.Sub("empty")), 0);
  ASSERT_EQ(MakeFolder(Dir.Sub("full")), 0);
  testsupport::WriteFile(Dir.Sub("full/x"), "");

  EXPECT_EQ(RemovePath(Dir.Sub("link")), 0);
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("target")), "t");  // never the target
  EXPECT_EQ(RemovePath(Dir.Sub("empty")), 0);
  EXPECT_EQ(RemovePath(Dir.Sub("full")), ENOTEMPTY);
  EXPECT_EQ(RemovePath(Dir.Sub("none")), ENOENT);
}

TEST(PosixFs, StoredMetadataRoundTrips) {
  testsupport::ScopedTempDir Temp;
  const std::string Dir = testsupport::XattrFolder(Temp);
  ASSERT_FALSE(Dir.empty());
  const std::string F = Dir + "/f";
  testsupport::WriteFile(F, "x");

  StoredMeta Meta;
  ASSERT_EQ(ReadStoredMeta(F, true, Meta), 0);
  EXPECT_FALSE(Meta.HasFinderInfo || Meta.HasFlags || Meta.HasCreationTime);
  EXPECT_EQ(Meta.ResourceForkSize, 0);

  uint32_t Flags = 7;
  EXPECT_EQ(ReadStoredFlags(F, true, Flags), ENODATA);
  EXPECT_EQ(Flags, 0u);
  ASSERT_EQ(WriteStoredFlags(F, true, kUfHidden | kUfNoDump), 0);
  const timespec Born{1234567890, 123456789};
  ASSERT_EQ(WriteStoredCreationTime(F, true, Born), 0);
  ASSERT_EQ(SetXattr(F, kXattrFinderInfo, std::string("TEXTttxt") + std::string(24, '\0'), true), 0);
  ASSERT_EQ(SetXattr(F, kXattrResourceFork, std::string(1000, 'r'), true), 0);
  ASSERT_EQ(SetXattr(F, "user.other", "v", true), 0);

  ASSERT_EQ(ReadStoredMeta(F, true, Meta), 0);
  EXPECT_TRUE(Meta.HasFlags);
  EXPECT_EQ(Meta.Flags, kUfHidden | kUfNoDump);
  EXPECT_TRUE(Meta.HasCreationTime);
  EXPECT_EQ(Meta.CreationTime.tv_sec, Born.tv_sec);
  EXPECT_EQ(Meta.CreationTime.tv_nsec, Born.tv_nsec);
  EXPECT_TRUE(Meta.HasFinderInfo);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Meta.FinderInfo), 8), "TEXTttxt");
  EXPECT_EQ(Meta.ResourceForkSize, 1000);

  std::vector<std::string> Names;
  ASSERT_EQ(ListXattrs(F, true, Names), 0);
  EXPECT_NE(std::find(Names.begin(), Names.end(), "user.other"), Names.end());
  EXPECT_TRUE(IsInternalXattr(kXattrFlags));
  EXPECT_FALSE(IsInternalXattr(kXattrFinderInfo));

  // Flags 0 remove the attribute; removing twice is fine.
  ASSERT_EQ(WriteStoredFlags(F, true, 0), 0);
  ASSERT_EQ(WriteStoredFlags(F, true, 0), 0);
  EXPECT_EQ(ReadStoredFlags(F, true, Flags), ENODATA);
  EXPECT_EQ(RemoveXattr(F, "user.absent", true), ENODATA);

  // A damaged stored value is refused, not half read.
  ASSERT_EQ(SetXattr(F, kXattrCreationTime, "12x", true), 0);
  timespec T{};
  EXPECT_EQ(ReadStoredCreationTime(F, true, T), EINVAL);
}

TEST(PosixFs, VolumeSpaceAndCurrentFolder) {
  testsupport::ScopedTempDir Dir;
  VolumeSpace Space;
  ASSERT_EQ(GetVolumeSpace(Dir.Path(), Space), 0);
  EXPECT_GT(Space.Total, 0u);
  EXPECT_GE(Space.TotalFree, Space.FreeForCaller);
  EXPECT_EQ(GetVolumeSpace(Dir.Sub("missing"), Space), ENOENT);

  std::string Cwd;
  ASSERT_EQ(GetCurrentFolder(Cwd), 0);
  EXPECT_FALSE(Cwd.empty());
  EXPECT_EQ(SetCurrentFolder(Dir.Sub("missing")), ENOENT);
}
