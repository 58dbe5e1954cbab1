// POSIX ACLs read, written and compared without following links.
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Acl.h"
#include "tests/support/TestSupport.h"

namespace {

// A name the system's user database doesn't know makes the parse fail. The check is an EXPECT
// because gtest's ASSERT macros need a void function, so after a failure the test goes on with a
// handle made from null.
AclHandle FromText(const char* Text) {
  acl_t Acl = ::acl_from_text(Text);
  EXPECT_NE(Acl, nullptr) << Text;
  return AclHandle(Acl);
}

// The named user entry makes the mask entry (m::) mandatory; without it the ACL would not be
// valid.
constexpr const char* kNobodyReads = "u::rw-,u:nobody:r--,g::r--,m::r--,o::---";

}  // namespace

TEST(FileAcl, PlainModeIsNoAclAndAnExtendedOneRoundTrips) {
  testsupport::ScopedTempDir Dir;
  const std::string A = Dir.Sub("a"), B = Dir.Sub("b");
  testsupport::WriteFile(A, "a");
  testsupport::WriteFile(B, "b");

  FileAcl Read;
  ASSERT_EQ(ReadFileAcl(A, Read), 0);
  EXPECT_FALSE(Read.Present());
  EXPECT_EQ(FileAclSize(Read), 0);
  EXPECT_EQ(FileAclText(Read), "");

  FileAcl Wanted;
  Wanted.Access = FromText(kNobodyReads);
  ASSERT_EQ(WriteFileAcl(A, Wanted), 0);
  ASSERT_EQ(ReadFileAcl(A, Read), 0);
  ASSERT_TRUE(Read.Access.Present());
  EXPECT_FALSE(Read.Default.Present());
  EXPECT_TRUE(SameFileAcl(Read, Wanted));
  EXPECT_GT(FileAclSize(Read), 0);
  // The text comes back with the long tag: "u:nobody:r--" went in, "user:nobody:r--" is looked
  // for.
  EXPECT_NE(FileAclText(Read).find("user:nobody:r--"), std::string::npos);

  FileAcl Other;
  ASSERT_EQ(ReadFileAcl(B, Other), 0);
  EXPECT_FALSE(SameFileAcl(Read, Other));
  ASSERT_EQ(WriteFileAcl(B, Read.Clone()), 0);
  ASSERT_EQ(ReadFileAcl(B, Other), 0);
  EXPECT_TRUE(SameFileAcl(Read, Other));

  FileAcl Changed;
  // Same entries as kNobodyReads, but nobody and the mask go from r-- to rw-, so comparing only
  // tags and names would wrongly call them equal.
  Changed.Access = FromText("u::rw-,u:nobody:rw-,g::r--,m::rw-,o::---");
  EXPECT_FALSE(SameFileAcl(Read, Changed));
  EXPECT_TRUE(SameFileAcl(FileAcl(), FileAcl()));
}

TEST(FileAcl, FolderDefaultAcl) {
  testsupport::ScopedTempDir Dir;
  const std::string Folder = Dir.Sub("folder");
  ASSERT_EQ(::mkdir(Folder.c_str(), 0755), 0);
  FileAcl Wanted;
  Wanted.Default = FromText("u::rwx,u:nobody:r-x,g::r-x,m::r-x,o::---");
  ASSERT_EQ(WriteFileAcl(Folder, Wanted), 0);
  FileAcl Read;
  ASSERT_EQ(ReadFileAcl(Folder, Read), 0);
  // The folder's own access rights are still plain mode bits, so only the default half is present.
  EXPECT_FALSE(Read.Access.Present());
  ASSERT_TRUE(Read.Default.Present());
  EXPECT_TRUE(SameFileAcl(Read, Wanted));
  EXPECT_NE(FileAclText(Read).find("default:user:nobody:r-x"), std::string::npos);

  // A file cannot take a default ACL.
  testsupport::WriteFile(Dir.Sub("file"), "");
  EXPECT_EQ(WriteFileAcl(Dir.Sub("file"), Wanted), ENOTDIR);
}

TEST(FileAcl, LinksAreNeverFollowed) {
  testsupport::ScopedTempDir Dir;
  const std::string Target = Dir.Sub("target"), Link = Dir.Sub("link");
  testsupport::WriteFile(Target, "t");
  FileAcl Wanted;
  Wanted.Access = FromText(kNobodyReads);
  ASSERT_EQ(WriteFileAcl(Target, Wanted), 0);
  ASSERT_EQ(::symlink(Target.c_str(), Link.c_str()), 0);

  FileAcl Read;
  // Reading a link succeeds with an empty ACL; had it been followed, the target's entry for nobody
  // would show up here.
  EXPECT_EQ(ReadFileAcl(Link, Read), 0);
  EXPECT_FALSE(Read.Present());

  FileAcl Other;
  // Names daemon instead of nobody, so a write that got through to the target would break the
  // comparison with Wanted below.
  Other.Access = FromText("u::rw-,u:daemon:r--,g::r--,m::r--,o::---");
  EXPECT_EQ(WriteFileAcl(Link, Other), ELOOP);
  ASSERT_EQ(ReadFileAcl(Target, Read), 0);
  EXPECT_TRUE(SameFileAcl(Read, Wanted));

  // Read still holds the target's ACL from the call before, so this also proves that a failed read
  // empties its result.
  EXPECT_EQ(ReadFileAcl(Dir.Sub("missing"), Read), ENOENT);
  EXPECT_FALSE(Read.Present());
}
