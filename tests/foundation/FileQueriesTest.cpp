// File sizes and times, open tests, the search codes and listed names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/NxUtils.h"
#include "platform/PosixFs.h"
#include "tests/support/TestSupport.h"

namespace {
WideString W(const std::string& S) { return Utf8ToWide(S); }
}  // namespace

TEST(FileQueries, SizesTimesAndSearchCodes) {
  testsupport::ScopedTempDir Dir;
  testsupport::WriteFile(Dir.Sub("f"), "12345");
  timespec Times[2] = {{0, UTIME_OMIT}, {1700000000, 500}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Dir.Sub("f").c_str(), Times, 0), 0);

  int64_t Ft = -1;
  EXPECT_EQ(GetFileSizeW(W(Dir.Sub("f")), &Ft), 5);
  EXPECT_EQ(LastFindFirstResult, 0);
  EXPECT_EQ(Ft, (1700000000LL + 11644473600LL) * 10000000LL + 5);

  EXPECT_EQ(GetFileSizeW(W(Dir.Path()), &Ft), -2);
  EXPECT_NE(Ft, 0);  // a folder has its time too

  EXPECT_EQ(GetFileSizeW(W(Dir.Sub("missing")), &Ft), -1);
  EXPECT_EQ(Ft, 0);
  EXPECT_EQ(LastFindFirstResult, 18);
  EXPECT_TRUE(SearchPathExistsW(W(Dir.Sub("missing"))));

  EXPECT_EQ(GetFileSizeW(W(Dir.Sub("nofolder/x"))), -1);
  EXPECT_EQ(LastFindFirstResult, 3);
  EXPECT_FALSE(SearchPathExistsW(W(Dir.Sub("nofolder/x"))));
  EXPECT_FALSE(SearchPathExistsW(W(Dir.Sub("f/x"))));  // a file is no folder
  EXPECT_EQ(LastFindFirstResult, 3);
  EXPECT_TRUE(SearchPathExistsW(W(Dir.Sub("f"))));
  EXPECT_EQ(GetFileSizeW(u""), -1);

  // "*" and "?" are plain characters, never a pattern.
  testsupport::WriteFile(Dir.Sub("aXb"), "longer content");
  EXPECT_EQ(GetFileSizeW(W(Dir.Sub("a*b"))), -1);
  testsupport::WriteFile(Dir.Sub("a*b"), "ab");
  EXPECT_EQ(GetFileSizeW(W(Dir.Sub("a*b"))), 2);
  EXPECT_EQ(GetFileSizeW(W(Dir.Sub("a?b"))), -1);

  // The entry itself: a link reports its own size, not its target's.
  ASSERT_EQ(::symlink("aXb", Dir.Sub("link").c_str()), 0);
  EXPECT_EQ(GetFileSizeW(W(Dir.Sub("link"))), 3);
}

TEST(FileQueries, OpenTests) {
  testsupport::ScopedTempDir Dir;
  testsupport::WriteFile(Dir.Sub("f"), "abc");
  EXPECT_EQ(GetFileSizeByOpenW(W(Dir.Sub("f"))), 3);
  EXPECT_TRUE(FileCanBeOpenedW(W(Dir.Sub("f"))));
  EXPECT_TRUE(FileCanBeWrittenW(W(Dir.Sub("f"))));
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("f")), "abc");  // opening changed nothing

  EXPECT_EQ(GetFileSizeByOpenW(W(Dir.Path())), -1);
  EXPECT_FALSE(FileCanBeOpenedW(W(Dir.Path())));
  EXPECT_FALSE(FileCanBeWrittenW(W(Dir.Path())));
  EXPECT_FALSE(FileCanBeOpenedW(W(Dir.Sub("missing"))));
  EXPECT_FALSE(FileCanBeWrittenW(W(Dir.Sub("missing"))));
  struct stat St;
  EXPECT_NE(::lstat(Dir.Sub("missing").c_str(), &St), 0);  // nothing created

  // A pipe without a writer must not hang the test.
  ASSERT_EQ(::mkfifo(Dir.Sub("fifo").c_str(), 0666), 0);
  EXPECT_TRUE(FileCanBeOpenedW(W(Dir.Sub("fifo"))));

  testsupport::WriteFile(Dir.Sub("locked"), "x");
  ASSERT_EQ(::chmod(Dir.Sub("locked").c_str(), 0444), 0);
  testsupport::WriteFile(Dir.Sub("secret"), "x");
  ASSERT_EQ(::chmod(Dir.Sub("secret").c_str(), 0200), 0);
  const std::string Locked = Dir.Sub("locked"), Secret = Dir.Sub("secret");
  // The modes deny the owner too, so a run as a plain user tests the same.
  const bool DropsToNobody = testsupport::RunningAsRoot();
  EXPECT_EQ(testsupport::RunAsNobody([&] {
              int Bad = 0;
              if (DropsToNobody && ::chmod(Locked.c_str(), 0444) == 0) Bad |= 32;  // really another user
              if (!FileCanBeOpenedW(W(Locked))) Bad |= 1;
              if (FileCanBeWrittenW(W(Locked))) Bad |= 2;
              if (FileCanBeOpenedW(W(Secret))) Bad |= 4;
              if (GetFileSizeByOpenW(W(Secret)) != -1) Bad |= 8;
              if (GetFileSizeW(W(Secret)) != 1) Bad |= 16;  // the listing still sees it
              return Bad;
            }),
            0);
}

TEST(FileQueries, ListedNamesAndPaths) {
  testsupport::ScopedTempDir Dir;
  ASSERT_EQ(::mkdir(Dir.Sub("sub").c_str(), 0755), 0);
  testsupport::WriteFile(Dir.Sub("sub/Name.txt"), "x");
  EXPECT_EQ(GetListedNameW(W(Dir.Sub("sub/Name.txt"))), u"Name.txt");
  EXPECT_EQ(GetListedNameW(W(Dir.Sub("sub/name.txt"))), u"");  // case counts here
  EXPECT_EQ(GetListedNameW(W(Dir.Sub("sub/"))), u"sub");
  EXPECT_EQ(GetListedPathW(W(Dir.Path() + "//sub/../sub//Name.txt")),
            W(Dir.Sub("sub/Name.txt")));
  EXPECT_EQ(GetListedPathW(W(Dir.Sub("sub/"))), W(Dir.Sub("sub")));
  EXPECT_EQ(GetListedPathW(W(Dir.Sub("sub/missing"))), u"");
  EXPECT_EQ(GetListedPathW(u"/"), u"/");
}

TEST(FileQueries, AttributeWordOfTheFoundEntry) {
  testsupport::ScopedTempDir Dir;
  testsupport::WriteFile(Dir.Sub("f"), "x");
  testsupport::WriteFile(Dir.Sub(".hidden"), "x");
  testsupport::WriteFile(Dir.Sub("locked"), "x");
  ASSERT_EQ(WriteStoredFlags(Dir.Sub("locked"), false, kUfImmutable), 0);
  ASSERT_EQ(::symlink("f", Dir.Sub("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(Dir.Sub("fifo").c_str(), 0600), 0);
  struct Case {
    std::string Name;
    uint32_t Want;
  };
  for (const Case& C : std::vector<Case>{{"f", 0},
                                         {".hidden", 0x02},
                                         {"locked", 0x01},
                                         {"link", 0x40},
                                         {"fifo", 0x100000},
                                         {"", 0x10}}) {
    SCOPED_TRACE(C.Name);
    LastFindFirstAttributes = 0xFFFF;
    (void)GetFileSizeW(W(C.Name.empty() ? Dir.Path() : Dir.Sub(C.Name)));
    EXPECT_EQ(LastFindFirstAttributes, C.Want);
  }
  (void)GetFileSizeW(W(Dir.Sub("missing")));
  EXPECT_EQ(LastFindFirstAttributes, 0u);
}
