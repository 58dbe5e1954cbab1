// Attribute name mapping and BSD flags on a file system with user extended
// attributes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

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

namespace {

// Whether this process may set the inode's immutable flag.
bool HasImmutableCapability() {
  std::ifstream Status("/proc/self/status");
  std::string Line;
  while (std::getline(Status, Line)) {
    if (Line.rfind("CapEff:", 0) != 0) continue;
    std::istringstream Hex(Line.substr(7));
    unsigned long long Caps = 0;
    Hex >> std::hex >> Caps;
    return (Caps >> 9) & 1;  // CAP_LINUX_IMMUTABLE
  }
  return false;
}

}  // namespace

TEST(XattrNames, MapOntoTheUserNameSpaceAndForRootOntoSecurityAndTrusted) {
  EXPECT_EQ(XattrLinuxName("com.apple.FinderInfo"), "user.com.apple.FinderInfo");
  EXPECT_EQ(XattrLinuxName("myattr"), "user.myattr");
  // A user attribute named like another name space stays a user attribute.
  EXPECT_EQ(XattrLinuxName("security.selinux"), "user.security.selinux");
  const std::string Mark(1, kXattrOtherSpaceMark);
  EXPECT_EQ(XattrLinuxName(Mark + "security.selinux"), "security.selinux");
  EXPECT_EQ(XattrLinuxName(Mark + "trusted.overlay"), "trusted.overlay");
  // The other form never reaches another name space.
  for (const std::string& Bad : {Mark + "system.posix_acl_access", Mark + "user.x", Mark + "security.", Mark})
    EXPECT_EQ(XattrLinuxName(Bad), "") << XattrShownName(Bad);
  struct Case {
    std::string Linux;
    bool Travels, TravelsForRoot;
    std::string Name;
  };
  for (const Case& C : std::vector<Case>{{"user.com.apple.ResourceFork", true, true, "com.apple.ResourceFork"},
                                         {"user.myattr", true, true, "myattr"},
                                         {"user.security.selinux", true, true, "security.selinux"},
                                         {"user.", false, false, ""},
                                         {"system.posix_acl_access", false, false, ""},
                                         {"security.selinux", false, true, Mark + "security.selinux"},
                                         {"trusted.overlay", false, true, Mark + "trusted.overlay"},
                                         {"trusted.", false, false, ""},
                                         {kXattrFlags, false, false, ""},
                                         {kXattrCreationTime, false, false, ""}}) {
    for (const bool Root : {false, true}) {
      SCOPED_TRACE(C.Linux + (Root ? " as root" : ""));
      std::string Name;
      const bool Want = Root ? C.TravelsForRoot : C.Travels;
      EXPECT_EQ(XattrRecordName(C.Linux, Name, Root), Want);
      if (Want) {
        EXPECT_EQ(Name, C.Name);
        EXPECT_EQ(XattrLinuxName(Name), C.Linux);
      }
    }
  }
}

TEST(SetBsdFlags, ImmutableGoesToTheInodeAndTheRestIsStored) {
  XattrTestFolder Dir;
  ASSERT_TRUE(Dir.Usable());
  const std::string File = Dir.Sub("f");
  testsupport::WriteFile(File, "x");
  if (!HasImmutableCapability()) {
    // Without the capability the lock takes the stored flags' way, tested
    // below (WithoutTheCapabilityTheLockIsStored).
    std::cout << "[ note     ] no CAP_LINUX_IMMUTABLE here: the inode's lock is tested as root\n";
    return;
  }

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

// Without CAP_LINUX_IMMUTABLE (any ordinary user) the lock is the user's
// mark and is kept in the stored flags, where the file layer reads it.
TEST(SetBsdFlags, WithoutTheCapabilityTheLockIsStored) {
  XattrTestFolder Dir;
  ASSERT_TRUE(Dir.Usable());
  const std::string File = Dir.Sub("owned-by-nobody");
  testsupport::WriteFile(File, "x");
  if (testsupport::RunningAsRoot()) {
    ASSERT_EQ(::chown(File.c_str(), 65534, 65534), 0);
  }
  const int Rc = testsupport::RunAsNobody([&] {
    int Refused = 0;
    if (SetBsdFlags(File, kUfImmutable, &Refused) != 0 || Refused != EPERM) return 1;
    uint32_t Stored = 0;
    if (ReadStoredFlags(File, false, Stored) != 0 || Stored != kUfImmutable) return 2;
    PosixStat St;
    if (StatPath(File, false, St) != 0 || (St.st_flags & kUfImmutable) != 0) return 3;
    // It stays while other flags change, and goes when the lock is lifted.
    if (SetBsdFlags(File, kUfImmutable | kUfHidden, &Refused) != 0 || Refused != 0) return 4;
    if (ReadStoredFlags(File, false, Stored) != 0 || Stored != (kUfImmutable | kUfHidden)) return 5;
    if (SetBsdFlags(File, kUfHidden) != 0) return 6;
    if (ReadStoredFlags(File, false, Stored) != 0 || Stored != kUfHidden) return 7;
    // Append-only has no stand-in: it still needs the capability.
    return SetBsdFlags(File, kUfAppend) == EPERM ? 0 : 8;
  });
  EXPECT_EQ(Rc, 0);
}
