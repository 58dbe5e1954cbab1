// Whole-file reads and writes and the exclusive temporary beside a target.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>

#include "platform/PosixFile.h"
#include "tests/support/TestSupport.h"

namespace {
bool Exists(const std::string& Path) {
  struct stat St;
  return ::lstat(Path.c_str(), &St) == 0;
}
}  // namespace

TEST(PosixFile, ReadAndWriteWholeFiles) {
  testsupport::ScopedTempDir Dir;
  std::string Big(200000, 'x');
  for (size_t I = 0; I < Big.size(); I += 997) Big[I] = static_cast<char>(I % 251);
  PosixFd Fd;
  ASSERT_EQ(OpenFile(Dir.Sub("big"), O_WRONLY | O_CREAT | O_EXCL, 0600, Fd), 0);
  ASSERT_EQ(WriteAll(Fd.Get(), Big.data(), Big.size()), 0);
  EXPECT_EQ(SyncFd(Fd.Get()), 0);
  FdStatus St;
  ASSERT_EQ(StatFd(Fd.Get(), St), 0);
  EXPECT_EQ(St.Size, 200000);
  EXPECT_EQ(St.Permissions, 0600u);
  EXPECT_FALSE(St.IsFolder);
  EXPECT_EQ(Fd.Close(), 0);
  EXPECT_EQ(Fd.Close(), 0);  // closing twice is harmless

  std::string Back;
  EXPECT_EQ(ReadWholeFile(Dir.Sub("big"), Back), 0);
  EXPECT_EQ(Back, Big);
  EXPECT_EQ(ReadWholeFile(Dir.Path(), Back), EISDIR);
  EXPECT_EQ(ReadWholeFile(Dir.Sub("missing"), Back), ENOENT);
  EXPECT_EQ(OpenReadWrite(Dir.Sub("missing"), Fd), ENOENT);
  EXPECT_FALSE(Exists(Dir.Sub("missing")));

  EXPECT_EQ(FolderOfPath("/a/b"), "/a");
  EXPECT_EQ(FolderOfPath("/b"), "/");
  EXPECT_EQ(FolderOfPath("b"), ".");
}

TEST(PosixFile, TempBesideIsExclusiveAndCleansUp) {
  testsupport::ScopedTempDir Dir;
  const std::string Target = Dir.Sub("target");
  testsupport::WriteFile(Target, "old");
  {
    TempBeside Temp;
    EXPECT_EQ(Temp.Create(Target, 0600), EEXIST);  // never an existing file
    ASSERT_EQ(Temp.Create(Dir.Sub("t1"), 0600), 0);
    ASSERT_EQ(Temp.Write("dropped"), 0);
    EXPECT_TRUE(Exists(Dir.Sub("t1")));
  }
  EXPECT_FALSE(Exists(Dir.Sub("t1")));  // removed unless kept
  EXPECT_EQ(testsupport::ReadFile(Target), "old");

  // A link planted at the temporary's name is not followed.
  ASSERT_EQ(::symlink(Dir.Sub("elsewhere").c_str(), Dir.Sub("t2").c_str()), 0);
  TempBeside Planted;
  EXPECT_EQ(Planted.Create(Dir.Sub("t2"), 0600), EEXIST);
  EXPECT_FALSE(Exists(Dir.Sub("elsewhere")));

  TempBeside Temp;
  ASSERT_EQ(Temp.Create(Dir.Sub("t3"), 0600), 0);
  ASSERT_EQ(Temp.Write("new"), 0);
  ASSERT_EQ(Temp.SyncAndClose(), 0);
  EXPECT_EQ(Temp.KeepAs(Dir.Sub("no/such/folder")), ENOENT);  // kept for another try
  EXPECT_TRUE(Exists(Dir.Sub("t3")));
  ASSERT_EQ(Temp.KeepAs(Target), 0);
  EXPECT_EQ(testsupport::ReadFile(Target), "new");
  EXPECT_FALSE(Exists(Dir.Sub("t3")));
  EXPECT_TRUE(Temp.Path().empty());
}

TEST(PosixFile, LinkGivesSecondName) {
  testsupport::ScopedTempDir Dir;
  testsupport::WriteFile(Dir.Sub("a"), "1");
  EXPECT_EQ(LinkPath(Dir.Sub("a"), Dir.Sub("b")), 0);
  EXPECT_EQ(LinkPath(Dir.Sub("a"), Dir.Sub("b")), EEXIST);
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("b")), "1");
  EXPECT_EQ(SyncFolder(Dir.Path()), 0);
  EXPECT_TRUE(IsTransientError(EBUSY));
  EXPECT_FALSE(IsTransientError(EACCES));
}

namespace {

// The slots of this process's descriptor table ("FDSize" in its status).
uint64_t DescriptorTableSize() {
  std::ifstream Status("/proc/self/status");
  std::string Line;
  while (std::getline(Status, Line))
    if (Line.rfind("FDSize:", 0) == 0) return std::stoull(Line.substr(7));
  return 0;
}

}  // namespace

TEST(PosixFile, ReserveDescriptorsGrowsTheTableOnceWithinTheLimit) {
  const uint64_t Before = DescriptorTableSize();
  ASSERT_GT(Before, 0u);
  const uint64_t Want = std::min<uint64_t>(DescriptorLimit(), Before * 4 + 1);
  ReserveDescriptors(Want);
  const uint64_t After = DescriptorTableSize();
  EXPECT_GE(After, Want);
  // Nothing is left open by the reservation: the next descriptor is a low one.
  const int Fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(Fd, 0);
  EXPECT_LT(static_cast<uint64_t>(Fd), Before);
  ::close(Fd);
  // Beyond the limit the table stops at the limit (rounded up to the
  // kernel's next table size); the call never fails.
  ReserveDescriptors(UINT64_MAX);
  EXPECT_GE(DescriptorTableSize(), After);
  EXPECT_LE(DescriptorTableSize(), std::max<uint64_t>(After, 2 * DescriptorLimit()));
}
