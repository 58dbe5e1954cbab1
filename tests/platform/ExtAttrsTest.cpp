// Attribute name mapping and BSD flags on a file system with user extended
// attributes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/ExtAttrs.h"
#include "platform/PosixFs.h"
#include "tests/support/TestSupport.h"

// A folder on a file system that keeps user extended attributes.
class XattrTestFolder {
 public:
  XattrTestFolder() : path_(testsupport::XattrFolder(temp_)) {}

  bool Usable() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }
  std::string Sub(const std::string& Name) const { return path_ + "/" + Name; }

 private:
  testsupport::ScopedTempDir temp_;
  std::string path_;
};

TEST(XattrNames, MapOntoTheUserNameSpaceOnly) {
  EXPECT_EQ(XattrLinuxName("com.apple.FinderInfo"), "user.com.apple.FinderInfo");
  EXPECT_EQ(XattrLinuxName("myattr"), "user.myattr");
  struct Case {
    std::string Linux;
    bool Travels;
    std::string Name;
  };
  for (const Case& C : std::vector<Case>{{"user.com.apple.ResourceFork", true, "com.apple.ResourceFork"},
                                         {"user.myattr", true, "myattr"},
                                         {"user.", false, ""},
                                         {"system.posix_acl_access", false, ""},
                                         {"security.selinux", false, ""},
                                         {"trusted.overlay", false, ""},
                                         {kXattrFlags, false, ""},
                                         {kXattrCreationTime, false, ""}}) {
    SCOPED_TRACE(C.Linux);
    std::string Name;
    EXPECT_EQ(XattrRecordName(C.Linux, Name), C.Travels);
    if (C.Travels) {
      EXPECT_EQ(Name, C.Name);
    }
  }
}

TEST(SetBsdFlags, ImmutableGoesToTheInodeAndTheRestIsStored) {
  XattrTestFolder Dir;
  ASSERT_TRUE(Dir.Usable());
  const std::string File = Dir.Sub("f");
  testsupport::WriteFile(File, "x");

  ASSERT_EQ(SetBsdFlags(File, kUfImmutable | kUfHidden), 0);
  PosixStat St;
  ASSERT_EQ(StatPath(File, false, St), 0);
  EXPECT_EQ(St.st_flags & kUfImmutable, kUfImmutable);
  uint32_t Stored = 0;
  EXPECT_EQ(ReadStoredFlags(File, false, Stored), 0);
  EXPECT_EQ(Stored, kUfHidden);
  // Even root cannot write an immutable file.
  EXPECT_LT(::open(File.c_str(), O_WRONLY), 0);

  // Changing the stored bits of an immutable file keeps it immutable.
  ASSERT_EQ(SetBsdFlags(File, kUfImmutable | kUfNoDump), 0);
  EXPECT_EQ(ReadStoredFlags(File, false, Stored), 0);
  EXPECT_EQ(Stored, kUfNoDump);
  ASSERT_EQ(StatPath(File, false, St), 0);
  EXPECT_EQ(St.st_flags & kUfImmutable, kUfImmutable);

  ASSERT_EQ(SetBsdFlags(File, 0), 0);
  ASSERT_EQ(StatPath(File, false, St), 0);
  EXPECT_EQ(St.st_flags, 0u);
  EXPECT_EQ(ReadStoredFlags(File, false, Stored), ENODATA);
  const int Fd = ::open(File.c_str(), O_WRONLY);
  EXPECT_GE(Fd, 0);
  if (Fd >= 0) ::close(Fd);
}

TEST(SetBsdFlags, NeverFollowsALink) {
  XattrTestFolder Dir;
  ASSERT_TRUE(Dir.Usable());
  const std::string Target = Dir.Sub("target");
  const std::string Link = Dir.Sub("link");
  testsupport::WriteFile(Target, "x");
  ASSERT_EQ(::symlink(Target.c_str(), Link.c_str()), 0);
  EXPECT_EQ(SetBsdFlags(Link, kUfImmutable), ENOTSUP);
  EXPECT_EQ(SetBsdFlags(Link, 0), 0);
  PosixStat St;
  ASSERT_EQ(StatPath(Target, false, St), 0);
  EXPECT_EQ(St.st_flags, 0u);
  EXPECT_EQ(SetBsdFlags(Dir.Sub("missing"), 0), ENOENT);
}

TEST(SetBsdFlags, ImmutableNeedsTheCapability) {
  XattrTestFolder Dir;
  ASSERT_TRUE(Dir.Usable());
  const std::string File = Dir.Sub("owned-by-nobody");
  testsupport::WriteFile(File, "x");
  ASSERT_EQ(::chown(File.c_str(), 65534, 65534), 0);
  const int Rc = testsupport::RunAsNobody([&] {
    if (SetBsdFlags(File, kUfImmutable) != EPERM) return 1;
    // The owner may still keep the flags Linux has no inode bit for.
    if (SetBsdFlags(File, kUfHidden) != 0) return 2;
    uint32_t Stored = 0;
    return ReadStoredFlags(File, false, Stored) == 0 && Stored == kUfHidden ? 0 : 3;
  });
  EXPECT_EQ(Rc, 0);
}
