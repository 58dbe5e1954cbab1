// Extended-attribute records, ACL comparison and transfer buffers, on a file
// system with user extended attributes (XattrFolder says which one).
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "filesystem/MacintoshFile.h"
#include "foundation/NxExceptionReport.h"
#include "platform/ExtAttrs.h"
#include "tests/support/TestSupport.h"

namespace {

void SetAttr(const std::string& Path, const std::string& Name, const std::string& Value) {
  ASSERT_EQ(::lsetxattr(Path.c_str(), Name.c_str(), Value.data(), Value.size(), 0), 0) << Name;
}

std::string GetAttr(const std::string& Path, const std::string& Name) {
  char Buf[70000];
  const ssize_t N = ::lgetxattr(Path.c_str(), Name.c_str(), Buf, sizeof Buf);
  return N < 0 ? std::string("<none>") : std::string(Buf, static_cast<size_t>(N));
}

class ExtAttrsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = testsupport::XattrFolder(Temp);
    ASSERT_FALSE(Dir.empty());
  }
  std::string File(const std::string& Name, const std::string& Content = "data") {
    const std::string P = Dir + "/" + Name;
    testsupport::WriteFile(P, Content);
    return P;
  }

  testsupport::ScopedTempDir Temp;
  std::string Dir;
};

}  // namespace

TEST_F(ExtAttrsTest, PlainFileAndForkOnlyFile) {
  tExtendedAttrs A;
  const std::string Plain = File("plain");
  EXPECT_TRUE(ReadExtendedAttrs(A, Plain, true));
  EXPECT_EQ(A.Count, 0);
  EXPECT_FALSE(A.HasResourceFork);
  EXPECT_FALSE(A.HasCompression);
  EXPECT_TRUE(A.Names.empty());
  EXPECT_EQ(A.Path, Plain);

  const std::string Forked = File("forked");
  SetAttr(Forked, "user.com.apple.FinderInfo", std::string(32, 'F'));
  SetAttr(Forked, "user.com.apple.ResourceFork", "fork");
  EXPECT_TRUE(ReadExtendedAttrs(A, Forked, true));
  EXPECT_EQ(A.Count, 0);
  EXPECT_TRUE(A.HasResourceFork);

  // A missing path reads as empty and still answers true.
  EXPECT_TRUE(ReadExtendedAttrs(A, Dir + "/missing", true));
  EXPECT_EQ(A.Count, 0);
  EXPECT_FALSE(A.HasResourceFork);
}

TEST_F(ExtAttrsTest, ManyAttributesRoundTripAndCompare) {
  const std::string Src = File("src"), Dst = File("dst");
  const std::string Long(300, 'v');
  SetAttr(Src, "user.a", "1");
  SetAttr(Src, "user.b", "");
  SetAttr(Src, "user.c", Long);
  SetAttr(Src, "user.d", std::string("bin\0ary", 7));
  SetAttr(Src, "user.e", "5");
  SetAttr(Src, "user.com.apple.quarantine", "q");
  // Only root may set (or even see) a trusted attribute, and only root's
  // records carry it and the security ones.
  const bool Root = testsupport::RunningAsRoot();
  if (Root) SetAttr(Src, "trusted.hidden", "only for root");
  if (Root) SetAttr(Src, "security.note", "security");
  SetAttr(Src, "user.corvelle.flags", "32768");

  tExtendedAttrs A;
  ASSERT_TRUE(ReadExtendedAttrs(A, Src, true));
  ASSERT_EQ(A.Count, Root ? 8 : 6);
  EXPECT_EQ(A.Names.size(), 10u);  // grown in steps of five
  EXPECT_EQ(A.Values.size(), 10u);
  for (int I = 0; I < A.Count; ++I) {
    SCOPED_TRACE(XattrShownName(A.Names[I]));
    EXPECT_NE(A.Names[I], "trusted.hidden");  // never as a user attribute
    EXPECT_NE(A.Names[I], "corvelle.flags");
    const std::string Want = A.Names[I] == "b"   ? ""
                             : A.Names[I] == "c" ? Long
                             : A.Names[I] == "d" ? std::string("bin\0ary", 7)
                                                 : A.Values[I];
    EXPECT_EQ(A.Values[I], Want);
  }

  ASSERT_TRUE(WriteExtendedAttrs(A, Dst));
  EXPECT_EQ(GetAttr(Dst, "user.com.apple.quarantine"), "q");
  EXPECT_EQ(GetAttr(Dst, "user.c"), Long);
  EXPECT_EQ(GetAttr(Dst, "trusted.hidden"), Root ? "only for root" : "<none>");
  EXPECT_EQ(GetAttr(Dst, "security.note"), Root ? "security" : "<none>");
  EXPECT_EQ(GetAttr(Dst, "user.trusted.hidden"), "<none>");
  EXPECT_EQ(GetAttr(Dst, "user.corvelle.flags"), "<none>");
  EXPECT_TRUE(SameXattrsOfPaths(Utf8ToWide(Src), Utf8ToWide(Dst)));

  SetAttr(Dst, "user.c", Long.substr(0, 299) + "w");
  EXPECT_FALSE(SameXattrsOfPaths(Utf8ToWide(Src), Utf8ToWide(Dst)));

  // A complete record removes what the target has beyond it; one read short
  // (or never listed) removes nothing. Attributes kept apart stay.
  SetAttr(Dst, "user.extra", "x");
  SetAttr(Dst, "user.com.apple.FinderInfo", std::string(32, '\0'));
  EXPECT_TRUE(A.Complete);
  A.Complete = false;
  ASSERT_TRUE(WriteExtendedAttrs(A, Dst));
  EXPECT_EQ(GetAttr(Dst, "user.extra"), "x");
  A.Complete = true;
  ASSERT_TRUE(WriteExtendedAttrs(A, Dst));
  EXPECT_EQ(GetAttr(Dst, "user.extra"), "<none>");
  EXPECT_EQ(GetAttr(Dst, "user.com.apple.FinderInfo"), std::string(32, '\0'));
  EXPECT_TRUE(SameXattrsOfPaths(Utf8ToWide(Src), Utf8ToWide(Dst)));
  tExtendedAttrs Missing;
  ASSERT_TRUE(ReadExtendedAttrs(Missing, Dir + "/nowhere", true));
  EXPECT_FALSE(Missing.Complete);
}

// Values are read through transfer buffer 2, doubled from 100 bytes until a
// value fits; a keeping thread still holds it after the call.
TEST_F(ExtAttrsTest, ValueBufferDoublesAndAKeepingThreadKeepsIt) {
  const std::string P = File("long-value");
  const std::string Long(300, 'v');
  SetAttr(P, "user.long", Long);
  SetAttr(P, "user.short", "s");
  InitThreadIOBuffers();
  tExtendedAttrs A;
  ASSERT_TRUE(ReadExtendedAttrs(A, P, true));
  ASSERT_EQ(A.Count, 2);
  for (int I = 0; I < A.Count; ++I) EXPECT_EQ(A.Values[I], A.Names[I] == "long" ? Long : "s") << A.Names[I];
  // 100 and 200 bytes were too small: the kept buffer has 400.
  uint8_t* Kept = GetThreadIOBuffer2(1);
  EXPECT_EQ(GetThreadIOBuffer2(400), Kept);
  FreeThreadIOBuffers();
}

TEST(SameExtendedAttrs, OrderCountsAndValues) {
  const auto Make = [](std::vector<std::pair<std::string, std::string>> Pairs) {
    tExtendedAttrs A;
    for (auto& [N, V] : Pairs) {
      A.Names.push_back(N);
      A.Values.push_back(V);
    }
    A.Count = static_cast<int32_t>(Pairs.size());
    return A;
  };
  struct Case {
    const char* What;
    tExtendedAttrs A, B;
    bool Same;
  };
  const std::vector<Case> Cases = {
      {"both empty", Make({}), Make({}), true},
      {"other order", Make({{"x", "1"}, {"y", "2"}}), Make({{"y", "2"}, {"x", "1"}}), true},
      {"last byte differs", Make({{"x", "abc"}}), Make({{"x", "abd"}}), false},
      {"counts 2 and 3", Make({{"x", "1"}, {"y", "2"}}), Make({{"x", "1"}, {"y", "2"}, {"z", "3"}}), false},
      {"other name", Make({{"x", "1"}}), Make({{"z", "1"}}), false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    EXPECT_EQ(SameExtendedAttrs(C.A, C.B), C.Same);
  }
}

TEST_F(ExtAttrsTest, CompressionAttributeAndItsResourceFork) {
  const std::string Src = File("compressed");
  const std::string Fork(2000, 'r');
  SetAttr(Src, "user.com.apple.decmpfs", "fpmc");
  SetAttr(Src, "user.com.apple.ResourceFork", Fork);

  tExtendedAttrs Hidden;
  ASSERT_TRUE(ReadExtendedAttrs(Hidden, Src, false));
  EXPECT_EQ(Hidden.Count, 0);
  EXPECT_FALSE(Hidden.HasCompression);
  EXPECT_TRUE(Hidden.HasResourceFork);
  const std::string Plain = File("plain-copy");
  EXPECT_TRUE(WriteExtendedAttrs(Hidden, Plain));
  EXPECT_EQ(GetAttr(Plain, "user.com.apple.ResourceFork"), "<none>");

  tExtendedAttrs Shown;
  ASSERT_TRUE(ReadExtendedAttrs(Shown, Src, true));
  EXPECT_EQ(Shown.Count, 1);
  EXPECT_TRUE(Shown.HasCompression);
  const std::string Dst = File("compressed-copy");
  EXPECT_TRUE(WriteExtendedAttrs(Shown, Dst));
  EXPECT_EQ(GetAttr(Dst, "user.com.apple.decmpfs"), "fpmc");
  EXPECT_EQ(GetAttr(Dst, "user.com.apple.ResourceFork"), Fork);

  // Nothing to copy from a path without a fork.
  tExtendedAttrs None;
  ASSERT_TRUE(ReadExtendedAttrs(None, Plain, true));
  EXPECT_FALSE(CopyResourceForkAttr(None, Dst, true));
}

TEST_F(ExtAttrsTest, FailedWriteIsReportedAndTheRestStillWritten) {
  tExtendedAttrs A;
  A.Names = {"ok1", "too-big", "ok2"};
  A.Values = {"1", std::string(70000, 'x'), "2"};
  A.Count = 3;
  const std::string Dst = File("dst");
  EXPECT_FALSE(WriteExtendedAttrs(A, Dst));
  EXPECT_EQ(GetAttr(Dst, "user.ok1"), "1");
  EXPECT_EQ(GetAttr(Dst, "user.ok2"), "2");
  EXPECT_EQ(GetAttr(Dst, "user.too-big"), "<none>");
}

TEST(SameACLs, MissingNoneAndDifferent) {
  testsupport::ScopedTempDir Dir;
  const std::string A = Dir.Sub("a"), B = Dir.Sub("b");
  testsupport::WriteFile(A, "a");
  testsupport::WriteFile(B, "b");
  EXPECT_TRUE(SameACLs(Utf8ToWide(A), Utf8ToWide(B)));
  EXPECT_TRUE(SameACLs(Utf8ToWide(A), Utf8ToWide(Dir.Sub("missing"))));

  acl_t Acl = ::acl_from_text("u::rw-,u:nobody:r--,g::r--,m::r--,o::---");
  ASSERT_NE(Acl, nullptr);
  ASSERT_EQ(::acl_set_file(A.c_str(), ACL_TYPE_ACCESS, Acl), 0);
  EXPECT_FALSE(SameACLs(Utf8ToWide(A), Utf8ToWide(B)));
  ASSERT_EQ(::acl_set_file(B.c_str(), ACL_TYPE_ACCESS, Acl), 0);
  EXPECT_TRUE(SameACLs(Utf8ToWide(A), Utf8ToWide(B)));
  ::acl_free(Acl);
  Acl = ::acl_from_text("u::rw-,u:nobody:rw-,g::r--,m::rw-,o::---");
  ASSERT_EQ(::acl_set_file(B.c_str(), ACL_TYPE_ACCESS, Acl), 0);
  ::acl_free(Acl);
  EXPECT_FALSE(SameACLs(Utf8ToWide(A), Utf8ToWide(B)));
}

TEST(ThreadIOBuffers, GrowOnlyAndKeptOnlyWhenAsked) {
  uint8_t* First = GetThreadIOBuffer1(100);
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(GetThreadIOBuffer1(50), First);  // big enough: reused
  uint8_t* Second = GetThreadIOBuffer2(10);
  EXPECT_NE(Second, First);
  EXPECT_THROW(GetThreadIOBuffer1(-1), SoftException);

  // A keeping thread's buffers outlive the attribute routines' calls.
  testsupport::ScopedTempDir Dir;
  testsupport::WriteFile(Dir.Sub("f"), "");
  tExtendedAttrs A;
  InitThreadIOBuffers();
  uint8_t* Kept = GetThreadIOBuffer1(4096);
  ReadExtendedAttrs(A, Dir.Sub("f"), true);
  EXPECT_EQ(GetThreadIOBuffer1(4096), Kept);
  FreeThreadIOBuffers();
  FreeThreadIOBuffers();  // harmless twice
}
