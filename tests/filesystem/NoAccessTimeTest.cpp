// Reading a file with NoAccessTime leaves its access time alone, and a file
// of another owner (where the system refuses that) is still read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "filesystem/MacintoshFile.h"
#include "foundation/NxUtils_filetimes.h"
#include "tests/support/TestSupport.h"

namespace {

int64_t FT(int64_t Seconds) { return (Seconds + 11644473600LL) * 10000000LL; }

int64_t AccessSeconds(const std::string& Path) {
  struct stat St {};
  EXPECT_EQ(::stat(Path.c_str(), &St), 0);
  return St.st_atim.tv_sec;
}

// Opens Path for reading (NoAccessTime as given), reads it and closes it.
bool ReadOnce(const std::string& Path, bool NoAccessTime) {
  auto File = CreateLocalFile();
  File->FileName = Utf8ToWide(Path);
  File->NoAccessTime = NoAccessTime;
  if (!File->OpenForRead(false)) return false;
  char Buffer[8];
  const bool Ok = File->Read(Buffer, sizeof Buffer) > 0;
  return File->Close() && Ok;
}

TEST(NoAccessTime, ReadingLeavesTheAccessTime) {
  testsupport::ScopedTempDir Dir;
  const std::string Path = Dir.Sub("f.bin");
  testsupport::WriteFile(Path, "content");
  // An access time older than the modification time is updated by any
  // ordinary read (also under relatime), so the control read shows it.
  ASSERT_TRUE(SetFileTimesW(Utf8ToWide(Path), FT(1300000000), 0, FT(1000000000), false));
  ASSERT_TRUE(ReadOnce(Path, true));
  EXPECT_EQ(AccessSeconds(Path), 1000000000);
  ASSERT_TRUE(ReadOnce(Path, false));
  EXPECT_NE(AccessSeconds(Path), 1000000000) << "this file system does not record access times";

  // Another user's file: O_NOATIME is refused, the read still works.
  ASSERT_EQ(::chmod(Dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(Path.c_str(), 0644), 0);
  if (testsupport::RunningAsRoot()) {
    EXPECT_EQ(testsupport::RunAsNobody([&] { return ReadOnce(Path, true) ? 0 : 1; }), 0);
  }
}

}  // namespace
