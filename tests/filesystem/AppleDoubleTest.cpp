// AppleDouble fork files: the bytes written for a file with and without a
// resource fork, applying them back, and the files that are refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "filesystem/SyncFolderContents.h"
#include "filesystem/SysUtilsW.h"
#include "tests/support/TestSupport.h"

using testsupport::GetXattrValue;
using testsupport::SetXattrValue;

namespace {

// The "user." prefix is the attribute namespace that Linux lets ordinary programs write on regular
// files.
constexpr const char* kFork = "user.com.apple.ResourceFork";
constexpr const char* kFinder = "user.com.apple.FinderInfo";

// The casts to uint8_t come before the shifts because a plain char may be signed, and a byte of
// 0x80 or more would otherwise fill the higher bits with ones. The caller makes sure that At + 3
// lies inside S.
uint32_t BE32(const std::string& S, size_t At) {
  return uint32_t(uint8_t(S[At])) << 24 | uint32_t(uint8_t(S[At + 1])) << 16 | uint32_t(uint8_t(S[At + 2])) << 8 |
         uint8_t(S[At + 3]);
}

// The inverse of BE32: 38 becomes 00 00 00 26. The braces keep zero bytes as characters, and the
// casts are needed because braces refuse narrowing.
std::string BE32Bytes(uint32_t V) {
  return std::string{char(V >> 24), char(V >> 16), char(V >> 8), char(V)};
}

// An AppleDouble file with the given magic and descriptors (ID, offset,
// length) followed by Body.
std::string Double(const std::string& Magic, const std::vector<std::array<uint32_t, 3>>& Entries,
                   const std::string& Body) {
  // The length 4 is passed because the literal holds zero bytes and would otherwise end at the
  // first. With 24 bytes here, 2 for the count and 12 per descriptor, Body starts at 38 for one
  // entry and at 50 for two.
  std::string S = Magic + std::string("\x00\x02\x00\x00", 4) + std::string(16, '\0');
  S.push_back(char(Entries.size() >> 8));
  S.push_back(char(Entries.size()));
  // Offsets and lengths are written as given, never checked against Body, so that a test can
  // describe ranges outside the file.
  for (const auto& E : Entries) S += BE32Bytes(E[0]) + BE32Bytes(E[1]) + BE32Bytes(E[2]);
  return S + Body;
}

// Nanoseconds in one integer, so that a change below a second shows too. A failed stat marks the
// test as failed and gives 0.
int64_t MTimeNs(const std::string& Path) {
  struct stat St {};
  EXPECT_EQ(::stat(Path.c_str(), &St), 0);
  return int64_t(St.st_mtim.tv_sec) * 1000000000 + St.st_mtim.tv_nsec;
}

// The first time is the access time, the second the modification time. ASSERT_EQ returns only from
// this helper, so the calling test goes on after a failure.
void SetOldTime(const std::string& Path) {
  const timespec Times[2] = {{1000000000, 123}, {1000000000, 456000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path.c_str(), Times, 0), 0);
}

class AppleDoubleTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running. The Finder value holds 32 different
  // bytes, 1 to 32, so a shifted or cut copy does not compare equal.
  void SetUp() override {
    Dir = testsupport::XattrFolder(Temp);
    ASSERT_FALSE(Dir.empty());
    Src = Dir + "/source.bin";
    Out = Dir + "/._source.bin";
    testsupport::WriteFile(Src, "data fork");
    for (int I = 0; I < 32; ++I) Finder.push_back(static_cast<char>(I + 1));
    SetXattrValue(Src, kFinder, Finder);
  }
  bool Write() { return WriteAppleDoubleFile(Utf8ToWide(Src), Utf8ToWide(Out)); }

  testsupport::ScopedTempDir Temp;
  std::string Dir, Src, Out, Finder;
};

}  // namespace

// One entry gives 26 + 12 + 32 = 70 bytes. An empty fork still counts as a fork: its descriptor
// adds 12 bytes, moves the Finder data from 38 to 50 and points at 82, the end of the file, with
// length 0.
TEST_F(AppleDoubleTest, WithoutAndWithAnEmptyFork) {
  ASSERT_TRUE(Write());
  std::string F = testsupport::ReadFile(Out);
  // The size is asserted first because the reads below index into F without a check.
  ASSERT_EQ(F.size(), 70u);
  EXPECT_EQ(F.substr(0, 8), std::string("\x00\x05\x16\x07\x00\x02\x00\x00", 8));
  EXPECT_EQ(F.substr(8, 16), std::string(16, '\0'));
  EXPECT_EQ(F.substr(24, 2), std::string("\x00\x01", 2));
  EXPECT_EQ(BE32(F, 26), 9u);
  EXPECT_EQ(BE32(F, 30), 38u);
  EXPECT_EQ(BE32(F, 34), 32u);
  EXPECT_EQ(F.substr(38), Finder);

  SetXattrValue(Src, kFork, "");
  ASSERT_TRUE(Write());  // the old file is replaced
  F = testsupport::ReadFile(Out);
  ASSERT_EQ(F.size(), 82u);
  EXPECT_EQ(F.substr(24, 2), std::string("\x00\x02", 2));
  EXPECT_EQ(BE32(F, 26), 9u);
  EXPECT_EQ(BE32(F, 30), 50u);
  EXPECT_EQ(BE32(F, 34), 32u);
  EXPECT_EQ(BE32(F, 38), 2u);
  EXPECT_EQ(BE32(F, 42), 82u);
  EXPECT_EQ(BE32(F, 46), 0u);
  EXPECT_EQ(F.substr(50), Finder);
}

TEST_F(AppleDoubleTest, ForkRoundTripKeepsTheTargetsTimes) {
  // A fork that every file system with user attributes holds.
  std::string Fork(2000, '\0');
  // The pattern repeats only after 256 bytes, so a piece written at a wrong place shows unless it
  // is off by a multiple of that.
  for (size_t I = 0; I < Fork.size(); ++I) Fork[I] = static_cast<char>(I * 7 + 3);
  SetXattrValue(Src, kFork, Fork);
  ASSERT_TRUE(Write());
  EXPECT_EQ(testsupport::ReadFile(Out).size(), 82u + Fork.size());

  const std::string Target = Dir + "/target.bin";
  testsupport::WriteFile(Target, "other data");
  SetXattrValue(Target, kFork, std::string(70, 'x'));  // a longer old fork leaves no tail
  // Set after WriteFile, which would otherwise leave the current time on the file.
  SetOldTime(Target);
  const int64_t Before = MTimeNs(Target);
  ApplyAppleDoubleFile(Utf8ToWide(Out), Utf8ToWide(Target));
  // Compared inside EXPECT_TRUE so that a failure prints the size and not 2000 binary bytes.
  EXPECT_TRUE(GetXattrValue(Target, kFork) == Fork) << GetXattrValue(Target, kFork).size();
  EXPECT_EQ(GetXattrValue(Target, kFinder), Finder);
  EXPECT_EQ(testsupport::ReadFile(Target), "other data");
  EXPECT_EQ(MTimeNs(Target), Before);
}

TEST_F(AppleDoubleTest, ExistingTargetIsReplacedNeverWrittenThrough) {
  testsupport::WriteFile(Out, std::string(500, 'o'));
  // The old file is both longer than the new one and read-only, so 70 bytes afterwards mean that
  // neither its tail nor its mode got in the way.
  ASSERT_EQ(::chmod(Out.c_str(), 0444), 0);
  ASSERT_TRUE(Write());
  EXPECT_EQ(testsupport::ReadFile(Out).size(), 70u);

  // A link planted at the name is replaced; what it points to stays.
  const std::string Victim = Dir + "/victim";
  testsupport::WriteFile(Victim, "keep me");
  ASSERT_EQ(::unlink(Out.c_str()), 0);
  ASSERT_EQ(::symlink(Victim.c_str(), Out.c_str()), 0);
  ASSERT_TRUE(Write());
  struct stat St {};
  // lstat looks at the name itself; stat would follow a link left there and report the victim,
  // also a regular file.
  ASSERT_EQ(::lstat(Out.c_str(), &St), 0);
  EXPECT_TRUE(S_ISREG(St.st_mode));
  EXPECT_EQ(testsupport::ReadFile(Victim), "keep me");

  // A source that cannot be read leaves no target behind.
  EXPECT_FALSE(WriteAppleDoubleFile(Utf8ToWide(Dir + "/missing"), Utf8ToWide(Out)));
  // Out still existed from the write before, so the failed call has to remove an older file as
  // well.
  EXPECT_FALSE(FileExistsW(Utf8ToWide(Out)));
}

TEST_F(AppleDoubleTest, FilesThatAreNotAppliedChangeNothing) {
  const std::string Target = Dir + "/target.bin";
  const std::string NewFinder(32, 'F');
  struct Case {
    const char* What;
    std::string File;
  };
  // Each descriptor names a range inside the file, which leaves the count of 21 as the reason to
  // refuse it.
  std::vector<std::array<uint32_t, 3>> Many(21, {9, 0, 32});
  const std::vector<Case> Cases = {
      {"AppleSingle magic", Double(std::string("\x00\x05\x16\x00", 4), {{9, 38, 32}}, NewFinder)},
      {"more than 20 entries", Double(std::string("\x00\x05\x16\x07", 4), Many, NewFinder)},
      {"entry beyond the end", Double(std::string("\x00\x05\x16\x07", 4), {{9, 38, 33}}, NewFinder)},
      {"fork beyond the end", Double(std::string("\x00\x05\x16\x07", 4), {{2, 38, 1000}}, NewFinder)},
      {"too short", std::string("\x00\x05\x16", 3)},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    testsupport::WriteFile(Out, C.File);
    testsupport::WriteFile(Target, "t");
    SetOldTime(Target);
    const int64_t Before = MTimeNs(Target);
    ApplyAppleDoubleFile(Utf8ToWide(Out), Utf8ToWide(Target));
    EXPECT_EQ(GetXattrValue(Target, kFinder), "<none>");
    EXPECT_EQ(GetXattrValue(Target, kFork), "<none>");
    EXPECT_EQ(MTimeNs(Target), Before);
    // A new target for each case, so that an attribute set by one case cannot show up in the next.
    ASSERT_EQ(::unlink(Target.c_str()), 0);
  }
}

// Unlike the refused files above, this one is applied in part: the Finder info arrives, the fork
// does not, and the time still stays. Both ranges lie inside the file (50 + 32 = 82), but 3145729
// bytes are far above the 64 KiB that Linux allows for one attribute value.
TEST_F(AppleDoubleTest, ForkLargerThanAnAttributeIsNotApplied) {
  // 3 MiB + 1 byte: copied in pieces, refused by the attribute store.
  const uint32_t Size = 3 * 1048576 + 1;
  const std::string NewFinder(32, 'F');
  testsupport::WriteFile(
      Out, Double(std::string("\x00\x05\x16\x07", 4), {{9, 50, 32}, {2, 82, Size}}, NewFinder + std::string(Size, 'r')));
  const std::string Target = Dir + "/target.bin";
  testsupport::WriteFile(Target, "t");
  SetOldTime(Target);
  const int64_t Before = MTimeNs(Target);
  ApplyAppleDoubleFile(Utf8ToWide(Out), Utf8ToWide(Target));
  EXPECT_EQ(GetXattrValue(Target, kFinder), NewFinder);
  EXPECT_EQ(GetXattrValue(Target, kFork), "<none>");
  EXPECT_EQ(MTimeNs(Target), Before);
}
