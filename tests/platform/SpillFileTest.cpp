// Unnamed temporary files and positioned reads and writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "platform/SpillFile.h"
#include "tests/support/TestSupport.h"

// Writes a nameless temporary file out of order and reads it back by offset, checking its mode,
// the gap between the writes, reads past the end and truncation.
TEST(SpillFile, UnnamedPrivateFileWithPositionedIo) {
  testsupport::ScopedTempDir Dir;
  PosixFd Fd;
  ASSERT_EQ(CreateUnnamedTempFile(Dir.Path(), Fd), 0);
  EXPECT_TRUE(std::filesystem::is_empty(Dir.Path())) << "the file never has a name";
  struct stat St {};
  ASSERT_EQ(::fstat(Fd.Get(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u);

  ASSERT_EQ(WriteAt(Fd.Get(), "tail", 4, 1000), 0);
  ASSERT_EQ(WriteAt(Fd.Get(), "head", 4, 0), 0);
  char Buf[16] = {};
  size_t Got = 0;
  ASSERT_EQ(ReadAt(Fd.Get(), Buf, 4, 1000, Got), 0);
  EXPECT_EQ(std::string(Buf, Got), "tail");
  ASSERT_EQ(ReadAt(Fd.Get(), Buf, 8, 0, Got), 0);
  EXPECT_EQ(std::string(Buf, Got), std::string("head\0\0\0\0", 8)) << "a gap reads as zeros";
  // The write of 4 bytes at 1000 ends the file at 1004, so from 1002 only 2 of the 16 bytes exist,
  // and that is still a success.
  ASSERT_EQ(ReadAt(Fd.Get(), Buf, 16, 1002, Got), 0);
  EXPECT_EQ(Got, 2u) << "short only at the end";
  ASSERT_EQ(TruncateAt(Fd.Get(), 2), 0);
  ASSERT_EQ(ReadAt(Fd.Get(), Buf, 16, 0, Got), 0);
  EXPECT_EQ(std::string(Buf, Got), "he");

  EXPECT_EQ(CreateUnnamedTempFile(Dir.Sub("missing"), Fd), ENOENT);
}
