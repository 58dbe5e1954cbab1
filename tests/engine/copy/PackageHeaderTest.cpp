// The package header of version packages: parsing the first entry's comment
// as the writer writes it, and reading the name a package depends on from a
// package file, where only a safe bare name comes through.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/copy/ZIPPackages.h"
#include "tests/support/TestPackages.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(PackageHeader, ParsesWhatTheWriterWrites) {
  struct Case {
    std::string Comment;
    int64_t SliceSize;
    int32_t SeqID, SeqNum, DepSeqNum;
    std::string DependsOn;
  };
  const std::vector<Case> Cases = {
      {"SliceSize: 100", 512, 0, 0, -1, ""},
      {"SliceSize: 65536, SeqID: 7, SeqNum: 2", 65536, 7, 2, -1, ""},
      {"SliceSize: 65536, SeqID: 0, SeqNum: 3, DepSeqNum: 2, DependsOn: data.db", 65536, 0, 3, 2, "data.db"},
      {"SliceSize: 4096, SeqID: 9, SeqNum: 1, DependsOn: /Volumes/Backup/data.db", 4096, 9, 1, -1, "data.db"},
      {"SliceSize: x, SeqID: y, SeqNum: z, DepSeqNum: q", 512, 0, 0, 0, ""},
      {"SliceSize: 65536, SeqID: 99999999999, SeqNum: 2", 65536, 0, 2, -1, ""},
      {"Comment: SliceSize: 65536", 512, 0, 0, -1, ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Comment);
    const TPackageHeader H = TdmZIPPackages::ParsePackageHeader(C.Comment);
    EXPECT_EQ(H.SliceSize, C.SliceSize);
    EXPECT_EQ(H.SeqID, C.SeqID);
    EXPECT_EQ(H.SeqNum, C.SeqNum);
    EXPECT_EQ(H.DepSeqNum, C.DepSeqNum);
    EXPECT_EQ(H.DependsOn, C.DependsOn);
  }
  // The basic fields only: the dependency stays unset.
  const TPackageHeader Basic =
      TdmZIPPackages::ParsePackageHeader("SliceSize: 1024, SeqID: 1, SeqNum: 4, DepSeqNum: 3, DependsOn: a", true);
  EXPECT_EQ(Basic.SeqNum, 4);
  EXPECT_EQ(Basic.DepSeqNum, -1);
  EXPECT_EQ(Basic.DependsOn, "");
}

TEST(PackageHeader, OnlyASafeBareNameComesOutOfAPackage) {
  testsupport::ScopedTempDir Dir;
  const std::string Head = "SliceSize: 65536, SeqID: 7, SeqNum: 2, DepSeqNum: 1, DependsOn: ";
  struct Case {
    std::string DependsOn, Want;
  };
  const std::vector<Case> Cases = {
      {"d.txt.i7.n1.o0.k1.s9.zip", "d.txt.i7.n1.o0.k1.s9.zip"},
      {"/Volumes/Backup/data.db", "data.db"},
      {"sub/data.db", "data.db"},
      {"../../etc/passwd", "passwd"},
      {"..", ""},
      {"a..b", ""},
      {std::string("a\0b", 3), ""},
      {"", ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.DependsOn);
    testsupport::WritePackage(Dir.Sub("v.zip"), {{"d.txt_offs_0.part", Head + C.DependsOn}, {"MD5.TXT", ""}});
    std::string Error;
    EXPECT_EQ(ReadPackageDependsOn(Dir.Sub("v.zip"), Error), C.Want);
    // libzip itself may refuse a comment holding NUL; the answer is "" then too.
    if (C.DependsOn.find('\0') == std::string::npos) {
      EXPECT_EQ(Error, "");
    }
  }
  // Only the first entry's comment counts.
  testsupport::WritePackage(Dir.Sub("second.zip"), {{"a", ""}, {"b", Head + "x.zip"}});
  std::string Error;
  EXPECT_EQ(ReadPackageDependsOn(Dir.Sub("second.zip"), Error), "");

  // Unreadable: no name, and the reason.
  testsupport::WriteFile(Dir.Sub("not.zip"), "no archive at all");
  EXPECT_EQ(ReadPackageDependsOn(Dir.Sub("not.zip"), Error), "");
  EXPECT_NE(Error, "");
  EXPECT_EQ(ReadPackageDependsOn(Dir.Sub("missing.zip"), Error), "");
  EXPECT_NE(Error, "");
  testsupport::WritePackage(Dir.Sub("empty.zip"), {});
  EXPECT_EQ(ReadPackageDependsOn(Dir.Sub("empty.zip"), Error), "");
  // A FIFO in a package's place is refused at once, never waited on.
  ASSERT_EQ(::mkfifo(Dir.Sub("fifo.zip").c_str(), 0600), 0);
  EXPECT_EQ(ReadPackageDependsOn(Dir.Sub("fifo.zip"), Error), "");
  EXPECT_NE(Error, "");
}

}  // namespace
