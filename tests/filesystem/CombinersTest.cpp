// Write and read combiners, the sub-stream and the folder path routines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "filesystem/NxNiftyClasses.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxUtils_winapi.h"
#include "tests/support/TestSupport.h"

// The blocks cover 1000 to 1499 and 1500 to 1799, so they join into one run of 800 bytes from
// 1000. The next block would have to start at 1800.
TEST(CombinersWrite, JoinsConsecutiveBlocks) {
  std::vector<uint8_t> Data(800);
  std::iota(Data.begin(), Data.end(), 0);
  TWriteCombiner C(4096);
  EXPECT_FALSE(C.HasData());
  C.AddData(Data.data(), 500, 1000);
  C.AddData(Data.data() + 500, 300, 1500);
  EXPECT_TRUE(C.HasData());
  EXPECT_EQ(C.StartOffset, 1000);
  EXPECT_EQ(C.DataLength, 800);
  EXPECT_EQ(std::vector<uint8_t>(C.GetDataBuffer(), C.GetDataBuffer() + 800), Data);

  // A gap is refused and leaves the data as it was.
  try {
    C.AddData(Data.data(), 10, 2000);
    FAIL() << "no exception";
  } catch (const ECombinerError& E) {
    EXPECT_STREQ(E.what(), "TWriteCombiner.AddData: Positioning Error");
  }
  EXPECT_EQ(C.DataLength, 800);
  EXPECT_EQ(C.StartOffset, 1000);

  C.Reset();
  EXPECT_FALSE(C.HasData());
  // Reset drops the data but keeps the buffer.
  EXPECT_EQ(C.Capacity(), 4096);
  C.AddData(Data.data(), 5, 77);  // any offset after a reset
  EXPECT_EQ(C.StartOffset, 77);
}

TEST(CombinersWrite, GrowsAndRefuses) {
  TWriteCombiner C(0);
  EXPECT_THROW(C.GetDataBuffer(), ECombinerError);
  std::vector<uint8_t> Block(1000, 7);
  C.AddData(Block.data(), 1000, 0);
  // Growth takes the needed length plus 102400 spare bytes, so the next block of 1000 fits without
  // another one.
  EXPECT_EQ(C.Capacity(), 1000 + 102400);
  C.AddData(Block.data(), 1000, 1000);  // fits: no growth
  EXPECT_EQ(C.Capacity(), 1000 + 102400);
  EXPECT_EQ(C.GetDataBuffer()[1999], 7);

  EXPECT_THROW(TWriteCombiner(-1), ECombinerError);
  EXPECT_THROW(TWriteCombiner(kMaxCombinerLength + 1), ECombinerError);
  // The offset continues the data, so it is the total length that is refused. That has to happen
  // before any copying, as Block holds only 1000 bytes.
  EXPECT_THROW(C.AddData(Block.data(), kMaxCombinerLength, 2000), ECombinerError);
  EXPECT_EQ(C.DataLength, 2000);
}

TEST(CombinersRead, PrepareAndServe) {
  TReadCombiner R(4096, 1000);
  // The request is for 10 bytes, but a read fills the whole buffer as far as the file goes: 1000 -
  // 900 = 100.
  EXPECT_EQ(R.PrepareRead(900, 10), 100);  // cut at the end of the file
  R.FileSize = 0;
  EXPECT_EQ(R.PrepareRead(900, 10), 4096);  // size unknown: a whole buffer
  R.FileSize = 1000;
  EXPECT_EQ(R.PrepareRead(2000, 10), 4096);  // past the known end: not cut
  EXPECT_EQ(R.PrepareRead(0, 8000), 1000);   // grows to the minimum, then cut
  EXPECT_EQ(R.Capacity(), 8000);

  // Fill as the file object does: prepare, read, commit, serve.
  const std::string File = "0123456789abcdef";
  TReadCombiner Q(8, 16);
  ASSERT_FALSE(Q.IsInCache(4, 2));
  const int64_t N = Q.PrepareRead(4, 2);
  // 4 + 8 = 12 lies within the 16 bytes of the file, so nothing is cut.
  ASSERT_EQ(N, 8);
  std::memcpy(Q.GetDataBuffer(), File.data() + 4, 8);
  // The cache now covers 4 to 11. A range counts as cached only if all of it is inside: 3 starts
  // too early, and two bytes from 11 would need 12.
  Q.CommitRead(8);
  EXPECT_TRUE(Q.IsInCache(4, 8));
  EXPECT_FALSE(Q.IsInCache(3, 2));
  EXPECT_FALSE(Q.IsInCache(11, 2));
  char Out[4] = {};
  // Offset 9 lies 5 bytes into the buffer, which starts at 4.
  Q.GetData(Out, 9, 3);
  EXPECT_EQ(std::string(Out, 3), "9ab");
  EXPECT_THROW(Q.GetData(Out, 11, 2), ECombinerError);

  // A short read caches only what came.
  Q.PrepareRead(12, 1);
  std::memcpy(Q.GetDataBuffer(), "cd", 2);
  Q.CommitRead(2);
  EXPECT_TRUE(Q.IsInCache(12, 2));
  EXPECT_FALSE(Q.IsInCache(12, 3));
  Q.Reset();
  EXPECT_FALSE(Q.IsInCache(12, 1));

  TReadCombiner Empty(0, 0);
  try {
    Empty.GetDataBuffer();
    FAIL() << "no exception";
  } catch (const ECombinerError& E) {
    EXPECT_STREQ(E.what(), "TReadCombiner.GetDataBuffer: no data");
  }
}

// The sub-stream shows source bytes 50 to 149, and each value below 256 equals its own offset.
// Positions count from the start of the range.
TEST(CombinersSubStream, ShowsOneRange) {
  TMemoryStream Source;
  std::vector<uint8_t> Bytes(300);
  std::iota(Bytes.begin(), Bytes.end(), 0);
  Source.Write(Bytes.data(), 300);

  TSubStream Sub(Source, 50, 100);
  EXPECT_EQ(Sub.Size(), 100);
  std::vector<uint8_t> Got(200);
  EXPECT_EQ(Sub.Read(Got.data(), 200), 100);
  EXPECT_EQ(Got[0], 50);
  EXPECT_EQ(Got[99], 149);
  EXPECT_EQ(Sub.Position(), 100);
  EXPECT_EQ(Sub.Seek(150, soBeginning), 150);  // past the end is accepted
  EXPECT_EQ(Sub.Read(Got.data(), 10), 0);
  EXPECT_EQ(Sub.Seek(-10, soEnd), 90);
  EXPECT_EQ(Sub.Read(Got.data(), 50), 10);
  EXPECT_EQ(Got[0], 140);
  EXPECT_EQ(Sub.Seek(-5, soCurrent), 95);
  EXPECT_THROW(Sub.Seek(-1, soBeginning), EStreamError);
  // A refused seek leaves the position where it was.
  EXPECT_EQ(Sub.Position(), 95);

  // Writing is not limited by the range; SetSize leaves the source alone.
  Sub.Seek(98, soBeginning);
  const uint8_t Four[4] = {9, 9, 9, 9};
  // Position 98 is source offset 148, so the four bytes fill 148 to 151, two of them behind the
  // range, and 152 keeps its value.
  EXPECT_EQ(Sub.Write(Four, 4), 4);
  EXPECT_EQ(Source.Memory()[151], 9);
  EXPECT_EQ(Source.Memory()[152], 152);
  Sub.SetSize(10);
  EXPECT_EQ(Sub.Size(), 10);
  EXPECT_EQ(Source.Size(), 300);
}

TEST(CombinersFolders, RemoveLastFolder) {
  struct Case {
    std::u16string In, Out;
    bool Result;
  };
  for (const Case& C : std::vector<Case>{
           {u"a/b/c", u"a/b", true},
           {u"a/b/", u"a", true},
           {u"/a", u"", false},
           {u"", u"", false},
           {u"ftp://host/dir", u"ftp://host", true},
           {u"ftp://host/dir/sub/", u"ftp://host/dir", true},
           {u"ftp://host", u"ftp://host", false},
           {u"ftp://host/", u"ftp://host/", false},  // a root, not "ftp:/"
           {u"GDOCS://folder", u"GDOCS://", true},
           {u"GDOCS://", u"GDOCS://", true},
           {u"gdocs://folder", u"gdocs://folder", false},
       }) {
    SCOPED_TRACE(WideToUtf8(C.In));
    WideString P = C.In;
    EXPECT_EQ(RemoveLastFolder(P, u"/"), C.Result);
    EXPECT_EQ(P, C.Out);
  }
  WideString Back = u"C:\\a\\b";
  EXPECT_TRUE(RemoveLastFolder(Back, u"\\"));
  EXPECT_EQ(Back, u"C:\\a");

  // The byte form cuts only when a delimiter follows the first character.
  std::string B = "/a";
  // The wide form empties the same path, so the two forms cannot be exchanged freely.
  EXPECT_FALSE(RemoveLastFolder(B, std::string("/")));
  EXPECT_EQ(B, "/a");
  B = "a/b/c";
  EXPECT_TRUE(RemoveLastFolder(B, std::string("/")));
  EXPECT_EQ(B, "a/b");
  B = "sftp://h/x";
  EXPECT_TRUE(RemoveLastFolder(B, std::string("/")));
  EXPECT_EQ(B, "sftp://h");
}

TEST(CombinersFolders, ForceFolderPath) {
  testsupport::ScopedTempDir Dir;
  EXPECT_TRUE(ForceFolderPath(u""));
  const WideString Deep = Utf8ToWide(Dir.Sub("a/b c/Grüße/d"));
  EXPECT_TRUE(ForceFolderPath(Deep));
  EXPECT_TRUE(DirectoryExistsW(Deep));
  EXPECT_TRUE(ForceFolderPath(Deep + u"/"));  // exists already

  testsupport::WriteFile(Dir.Sub("file"), "");
  // Cleared first, so that a non-zero code afterwards comes from this call, which fails because a
  // plain file stands where a folder is needed.
  SetLastError(0);
  EXPECT_FALSE(ForceFolderPath(Utf8ToWide(Dir.Sub("file/x"))));
  EXPECT_NE(GetLastError(), 0);

  // Never a folder directly under /Volumes.
  SetLastError(0);
  EXPECT_FALSE(ForceFolderPath(u"/volumes/NotThere"));
  // The path is written in lower case, so the refusal does not depend on the spelling "/Volumes".
  EXPECT_EQ(GetLastError(), 5);
  struct stat St;
  EXPECT_NE(::stat("/volumes/NotThere", &St), 0);
}
