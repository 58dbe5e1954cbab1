// Listing a fixture folder through FindFirstW/FindNextW, and the item
// queries and changes of the wide-name file layer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "filesystem/SysUtilsW.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxUtils_winapi.h"
#include "tests/support/TestSupport.h"

namespace {

WideString W(const std::string& S) { return Utf8ToWide(S); }

struct Listed {
  uint32_t Attr;
  int64_t Size;
  int64_t WriteTime;
  int64_t AccessTime;
  int64_t CreationTime;
  int32_t DosTime;
};

// Lists Pattern and returns name -> item; Code receives FindFirstW's answer.
std::map<std::string, Listed> List(const std::string& Pattern, uint32_t Mask, int64_t* Code = nullptr) {
  std::map<std::string, Listed> Out;
  TSearchRecW Rec;
  int64_t Rc = FindFirstW(W(Pattern), Mask, Rec);
  if (Code) *Code = Rc;
  while (Rc == 0) {
    EXPECT_EQ(Rec.FindData.dwFileAttributes, Rec.Attr);
    EXPECT_EQ((int64_t(Rec.FindData.nFileSizeHigh) << 32) | Rec.FindData.nFileSizeLow, Rec.Size);
    Out[WideToUtf8(Rec.Name)] = {Rec.Attr, Rec.Size, Rec.FindData.ftLastWriteTime, Rec.FindData.ftLastAccessTime,
                                 Rec.FindData.ftCreationTime, Rec.Time};
    Rc = FindNextW(Rec);
  }
  if (Code && *Code == 0) {
    EXPECT_EQ(Rc, 18);
  }
  FindCloseW(Rec);
  EXPECT_TRUE(Rec.Name.empty() && Rec.Folder.empty() && Rec.Mask.empty());
  FindCloseW(Rec);  // harmless twice
  return Out;
}

void SetTimes(const std::string& Path, timespec Access, timespec Modify) {
  const timespec Times[2] = {Access, Modify};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path.c_str(), Times, AT_SYMLINK_NOFOLLOW), 0) << Path;
}

// 2021-03-04 05:06:07.1234567 UTC as Unix time and as FILETIME.
constexpr timespec kModified{1614834367, 123456700};
constexpr int64_t kModifiedFileTime = 132593079671234567LL;
constexpr timespec kAccessed{1600000000, 0};

class SysUtilsWFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = Dir.Path();
    testsupport::WriteFile(Dir.Sub("a.txt"), "hello");
    testsupport::WriteFile(Dir.Sub("UPPER.TXT"), "12");
    testsupport::WriteFile(Dir.Sub("with space.txt"), "");
    testsupport::WriteFile(Dir.Sub("Grüße ñ.dat"), "abc");
    testsupport::WriteFile(Dir.Sub(".hidden"), "h");
    ASSERT_EQ(::mkdir(Dir.Sub("sub").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(Dir.Sub("closed").c_str(), 0700), 0);
    testsupport::WriteFile(Dir.Sub("closed/inner"), "");
    ASSERT_EQ(::symlink("a.txt", Dir.Sub("link").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", Dir.Sub("dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo(Dir.Sub("fifo").c_str(), 0644), 0);
    SetTimes(Dir.Sub("a.txt"), kAccessed, kModified);
  }

  testsupport::ScopedTempDir Dir;
  std::string Root;
};

}  // namespace

TEST_F(SysUtilsWFixture, ListsNamesAttributesSizesAndTimes) {
  const uint32_t All = faAnyFile | faSymLink | faFifo | faDevice | faSocket;
  auto Items = List(Root + "/*", All);
  ASSERT_EQ(Items.size(), 10u);

  struct Case {
    std::string Name;
    uint32_t Attr;
    int64_t Size;
  };
  for (const Case& C : {Case{"a.txt", 0, 5}, Case{"UPPER.TXT", 0, 2}, Case{"with space.txt", 0, 0},
                        Case{"Grüße ñ.dat", 0, 3}, Case{".hidden", faHidden, 1}, Case{"sub", faDirectory, 0},
                        Case{"closed", faDirectory, 0}, Case{"link", faSymLink, 5},
                        Case{"dangling", faSymLink, 7}, Case{"fifo", faFifo, 0}}) {
    SCOPED_TRACE(C.Name);
    ASSERT_TRUE(Items.count(C.Name));
    EXPECT_EQ(Items[C.Name].Attr, C.Attr);
    EXPECT_EQ(Items[C.Name].Size, C.Size);
  }
  const Listed& A = Items["a.txt"];
  EXPECT_EQ(A.WriteTime, kModifiedFileTime);
  EXPECT_EQ(A.AccessTime, 132444736000000000LL);
  // 2021-03-04 05:06:06 (seconds halved) in DOS form.
  EXPECT_EQ(A.DosTime, int32_t(((41u << 9 | 3u << 5 | 4u) << 16) | (5u << 11 | 6u << 5 | 3u)));
  EXPECT_GT(A.CreationTime, 0);
}

TEST_F(SysUtilsWFixture, AttributeMaskAndWildcardMask) {
  // 63 leaves out links and pipes.
  auto Plain = List(Root + "/*", faAnyFile);
  EXPECT_EQ(Plain.size(), 7u);
  EXPECT_FALSE(Plain.count("link") || Plain.count("dangling") || Plain.count("fifo"));
  // Adding 0x40 brings the links, not the pipe.
  auto WithLinks = List(Root + "/*", faAnyFile | faSymLink);
  EXPECT_TRUE(WithLinks.count("link") && WithLinks.count("dangling"));
  EXPECT_FALSE(WithLinks.count("fifo"));
  // Plain files only (33): no folders.
  EXPECT_FALSE(List(Root + "/*", 33).count("sub"));

  // Masks respect case in the case-sensitive mode (the default).
  ASSERT_TRUE(CaseSensitiveMode.load());
  auto Txt = List(Root + "/*.txt", faAnyFile);
  EXPECT_EQ(Txt.size(), 2u);
  EXPECT_TRUE(Txt.count("a.txt") && Txt.count("with space.txt"));
  auto Upper = List(Root + "/*.TXT", faAnyFile);
  EXPECT_EQ(Upper.size(), 1u);
  EXPECT_TRUE(Upper.count("UPPER.TXT"));
  EXPECT_EQ(List(Root + "/Gr??e*", faAnyFile).size(), 1u);

  CaseSensitiveMode = false;
  EXPECT_EQ(List(Root + "/*.txt", faAnyFile).size(), 3u);
  CaseSensitiveMode = true;

  // The masks' own rule, only without case folding: "*?" is "*", and a
  // "[" may be a literal or open a set.
  testsupport::WriteFile(Dir.Sub(".txt"), "");
  testsupport::WriteFile(Dir.Sub("ab"), "");
  testsupport::WriteFile(Dir.Sub("[x]1"), "");
  for (const bool Sensitive : {true, false}) {
    SCOPED_TRACE(Sensitive ? "case kept" : "case ignored");
    CaseSensitiveMode = Sensitive;
    EXPECT_TRUE(List(Root + "/*?.txt", faAnyFile).count(".txt"));
    EXPECT_TRUE(List(Root + "/?*?*?*", faAnyFile).count("ab"));
    EXPECT_TRUE(List(Root + "/[x]?", faAnyFile).count("[x]1"));
    EXPECT_TRUE(List(Root + "/[a-b]?", faAnyFile).count("ab"));
    EXPECT_EQ(List(Root + "/[A-B]?", faAnyFile).count("ab"), Sensitive ? 0u : 1u);
  }
  CaseSensitiveMode = true;

  int64_t Code = -1;
  EXPECT_TRUE(List(Root + "/*.none", faAnyFile, &Code).empty());
  EXPECT_EQ(Code, 18);
}

TEST_F(SysUtilsWFixture, SingleItemModes) {
  TSearchRecW Rec;
  // One file without wildcards: that item, then 18.
  ASSERT_EQ(FindFirstW(W(Root + "/a.txt"), faAnyFile, Rec), 0);
  EXPECT_EQ(Rec.Name, u"a.txt");
  EXPECT_EQ(Rec.Size, 5);
  EXPECT_EQ(int64_t(Rec.FindData.ftLastWriteTime), kModifiedFileTime);
  EXPECT_EQ(FindNextW(Rec), 18);
  FindCloseW(Rec);

  // A wildcard path whose folder part is a file lists that file when it matches.
  ASSERT_EQ(FindFirstW(W(Root + "/a.txt/*"), faAnyFile, Rec), 0);
  EXPECT_EQ(Rec.Name, u"a.txt");
  EXPECT_EQ(FindNextW(Rec), 18);
  FindCloseW(Rec);

  // The single-item flag makes "*" an ordinary character.
  testsupport::WriteFile(Dir.Sub("star*"), "");
  ASSERT_EQ(FindFirstW(W(Root + "/star*"), faAnyFile, Rec, false, true), 0);
  EXPECT_EQ(Rec.Name, u"star*");
  FindCloseW(Rec);

  // A folder named alone is one item; with mask 33 it is skipped.
  ASSERT_EQ(FindFirstW(W(Root + "/sub/"), faAnyFile, Rec), 0);
  EXPECT_EQ(Rec.Attr, faDirectory);
  EXPECT_EQ(Rec.Folder, W(Root + "/sub"));
  FindCloseW(Rec);
  EXPECT_EQ(FindFirstW(W(Root + "/sub"), 33, Rec), 18);

  // A link named alone is followed: the target's data, no link bit.
  ASSERT_EQ(FindFirstW(W(Root + "/link"), faAnyFile, Rec), 0);
  EXPECT_EQ(Rec.Attr, 0u);
  EXPECT_EQ(Rec.Size, 5);
  FindCloseW(Rec);

  // Missing items and folders: a code and the strings empty.
  for (const std::string& P : {Root + "/missing", Root + "/missing/*", Root + "/a.txt/x", std::string()}) {
    SCOPED_TRACE(P);
    const int64_t Code = FindFirstW(W(P), faAnyFile, Rec);
    EXPECT_TRUE(Code == 2 || Code == 3) << Code;
    EXPECT_TRUE(Rec.Name.empty() && Rec.Folder.empty() && Rec.Mask.empty());
    EXPECT_EQ(FindNextW(Rec), 18);
  }
}

TEST_F(SysUtilsWFixture, ItemReferencesAndStatusOfListedItems) {
  struct stat Folder, File, Link;
  ASSERT_EQ(::stat(Root.c_str(), &Folder), 0);
  ASSERT_EQ(::stat(Dir.Sub("a.txt").c_str(), &File), 0);
  ASSERT_EQ(::lstat(Dir.Sub("link").c_str(), &Link), 0);

  // Without WantItemRefs the item reference stays empty; the folder's is set.
  TSearchRecW Rec;
  ASSERT_EQ(FindFirstW(W(Root + "/a.*"), faAnyFile, Rec), 0);
  EXPECT_EQ(Rec.ItemRef.Inode, 0u);
  EXPECT_EQ(Rec.FolderRef.Inode, uint64_t(Folder.st_ino));
  EXPECT_EQ(Rec.FolderRef.Device, uint64_t(Folder.st_dev));
  EXPECT_TRUE(S_ISREG(Rec.StatInfo.st_mode));
  EXPECT_EQ(Rec.StatInfo.st_size, 5);
  FindCloseW(Rec);

  // With it, each item's own identity: a link's is the link's, not its target's.
  int Seen = 0;
  for (int64_t Code = FindFirstW(W(Root + "/*"), faAnyFile | faSymLink, Rec, true); Code == 0;
       Code = FindNextW(Rec)) {
    if (Rec.Name == u"a.txt") {
      EXPECT_EQ(Rec.ItemRef.Inode, uint64_t(File.st_ino));
      EXPECT_EQ(Rec.ItemRef.Device, uint64_t(File.st_dev));
      ++Seen;
    } else if (Rec.Name == u"link") {
      EXPECT_EQ(Rec.ItemRef.Inode, uint64_t(Link.st_ino));
      EXPECT_TRUE(S_ISLNK(Rec.StatInfo.st_mode));
      ++Seen;
    }
  }
  FindCloseW(Rec);
  EXPECT_EQ(Seen, 2);

  // One item named alone: its status path names nothing, so the status is zero.
  ASSERT_EQ(FindFirstW(W(Root + "/a.txt"), faAnyFile, Rec, true), 0);
  EXPECT_EQ(Rec.StatInfo.st_mode, 0u);
  EXPECT_EQ(Rec.ItemRef.Inode, uint64_t(File.st_ino));
  FindCloseW(Rec);
}

TEST_F(SysUtilsWFixture, UnreadableFolderGivesAccessDenied) {
  ASSERT_EQ(::chmod(Dir.Sub("closed").c_str(), 0), 0);
  const std::string Closed = Dir.Sub("closed");
  const int Status = testsupport::RunAsNobody([&] {
    int64_t Code = -1;
    auto Items = List(Closed + "/*", faAnyFile, &Code);
    if (Code != 5 || !Items.empty()) return 1;
    // The folder itself is still visible from its parent.
    if (!DirectoryExistsW(W(Closed))) return 2;
    // An item inside it cannot be looked up.
    TSearchRecW Rec;
    if (FindFirstW(W(Closed + "/inner"), faAnyFile, Rec) != 5) return 3;
    return 0;
  });
  EXPECT_EQ(Status, 0);
  ::chmod(Dir.Sub("closed").c_str(), 0700);
}

// A time a file system keeps but a file time cannot hold (touch -d
// @9000000000000000 on tmpfs) is listed as the last time there is, never
// through a signed overflow (the sanitizers would stop the test).
TEST(SysUtilsWTimes, FarFutureTimesSaturate) {
  char Folder[] = "/dev/shm/corvelle-times.XXXXXX";
  ASSERT_NE(::mkdtemp(Folder), nullptr);
  const std::string File = std::string(Folder) + "/far";
  testsupport::WriteFile(File, "x");
  const timespec Times[2] = {{9000000000000000LL, 0}, {9000000000000000LL, 0}};
  const bool Kept = ::utimensat(AT_FDCWD, File.c_str(), Times, 0) == 0;
  struct stat St {};
  ASSERT_EQ(::stat(File.c_str(), &St), 0);
  TSearchRecW Rec;
  const int64_t Code = FindFirstW(W(std::string(Folder) + "/*"), faAnyFile, Rec);
  FindCloseW(Rec);
  testsupport::RemoveTree(Folder);
  ASSERT_TRUE(Kept);
  ASSERT_EQ(St.st_mtim.tv_sec, 9000000000000000LL) << "/dev/shm cut the time: the test needs a file system "
                                                       "that keeps it";
  ASSERT_EQ(Code, 0);
  EXPECT_EQ(int64_t(Rec.FindData.ftLastWriteTime), 2650467744000000000LL);  // 10000-01-01
  EXPECT_EQ(int64_t(Rec.FindData.ftLastAccessTime), 2650467744000000000LL);
}

TEST_F(SysUtilsWFixture, ItemQueries) {
  EXPECT_TRUE(FileExistsW(W(Root + "/a.txt")));
  EXPECT_TRUE(FileExistsW(W(Root + "/sub")));
  EXPECT_FALSE(FileExistsW(W(Root + "/A.TXT")));  // names are case-sensitive
  EXPECT_FALSE(FileExistsW(W(Root + "/a*")));     // "*" is a plain character here
  EXPECT_FALSE(FileExistsW(W(Root + "/dangling")));
  EXPECT_TRUE(FileExistsNotFolderW(W(Root + "/a.txt")));
  EXPECT_FALSE(FileExistsNotFolderW(W(Root + "/sub")));

  EXPECT_TRUE(DirectoryExistsW(u"/"));
  EXPECT_FALSE(DirectoryExistsW(u""));
  EXPECT_TRUE(DirectoryExistsW(W(Root + "/sub")));
  EXPECT_FALSE(DirectoryExistsW(W(Root + "/a.txt")));

  EXPECT_TRUE(AnyFolderOnPathExists(W(Root + "/sub/x/y/")));
  EXPECT_TRUE(AnyFolderOnPathExists(u"/no-such-top/a/b"));  // the walk ends at the root
  EXPECT_FALSE(AnyFolderOnPathExists(u""));

  EXPECT_EQ(FileGetAttrW(W(Root + "/sub")), faArchive | faDirectory);
  EXPECT_EQ(FileGetAttrW(W(Root + "/.hidden")), faArchive | faHidden);
  ::chmod(Dir.Sub("a.txt").c_str(), 0444);
  EXPECT_EQ(FileGetAttrW(W(Root + "/a.txt")), faArchive | faReadOnly);
  EXPECT_EQ(FileGetAttrW(W(Root + "/fifo")), faArchive | faSysFile);
  EXPECT_THROW(FileGetAttrW(W(Root + "/missing")), SoftException);
  EXPECT_EQ(FileSetAttrW(W(Root + "/a.txt"), faHidden), 0);
  EXPECT_EQ(FileGetAttrW(W(Root + "/a.txt")), faArchive | faReadOnly);

  double D = 0;
  ASSERT_TRUE(FileDateTimeW(W(Root + "/a.txt"), D));
  EXPECT_NEAR(D, 44259.0 + (5 * 3600 + 6 * 60 + 7.1234567) / 86400.0, 1e-9);
  EXPECT_FALSE(FileDateTimeW(W(Root + "/missing"), D));
  EXPECT_EQ(FileDateTimeOrZeroW(W(Root + "/missing")), 0);
  EXPECT_EQ(FileAgeW(W(Root + "/missing")), -1);
  EXPECT_EQ(FileWriteTimeW(W(Root + "/a.txt")), kModifiedFileTime);
  EXPECT_EQ(FileWriteTimeW(W(Root + "/missing")), 0);
  EXPECT_EQ(GetDriveTypeW(u"/anything"), 3u);

  int64_t Free = 0, Total = 0, TotalFree = 0;
  ASSERT_TRUE(WideGetDiskFreeSpace(W(Root), Free, Total, &TotalFree));
  EXPECT_GT(Total, 0);
  EXPECT_TRUE(WideGetDiskFreeSpace(W(Root), Free, Total, nullptr));
  EXPECT_FALSE(WideGetDiskFreeSpace(W(Root + "/missing"), Free, Total, nullptr));
}

TEST_F(SysUtilsWFixture, StoredMetadataReachesTheListing) {
  const std::string F = Dir.Sub("a.txt");
  // The fixture folder is the test run's temporary folder, which holds user
  // attributes wherever the tests run (the attribute tests say where).
  ASSERT_EQ(WriteStoredFlags(F, true, kUfImmutable), 0) << "no user extended attributes on " << F;
  ASSERT_EQ(WriteStoredCreationTime(F, true, timespec{1000000000, 500}), 0);
  uint8_t Finder[32] = {'T', 'E', 'X', 'T', 'R', '*', 'c', 'h', 0x01, 0x00};
  ASSERT_EQ(SetXattr(F, kXattrFinderInfo, std::string(reinterpret_cast<char*>(Finder), 32), true), 0);
  ASSERT_EQ(SetXattr(F, kXattrResourceFork, std::string(300, 'r'), true), 0);

  TSearchRecW Rec;
  ASSERT_EQ(FindFirstW(W(Root + "/a.*"), faAnyFile, Rec), 0);
  EXPECT_EQ(Rec.Attr, faReadOnly);  // the stored locked flag
  EXPECT_EQ(int64_t(Rec.FindData.ftCreationTime), 10000000LL * 1000000000 + 5 + 116444736000000000LL);
  EXPECT_EQ(Rec.FinderInfo.fdType, 0x54455854u);  // 'TEXT'
  EXPECT_EQ(Rec.FinderInfo.fdFlags, 0x0100);
  EXPECT_EQ(Rec.ResourceForkSize, 300);
  EXPECT_EQ(Rec.Size, 5);
  EXPECT_NE(Rec.StatInfo.st_flags & kUfImmutable, 0u);
  FindCloseW(Rec);

  // The file object's route to the same data.
  TCatalogInfo Info;
  ASSERT_EQ(GetCatalogInfoW(W(F), false, Info), 0);
  uint32_t Attr = 0;
  int64_t C = 0, M = 0, A = 0;
  PosixStat St;
  FillAttrAndTimes(Info, W(F), u"", Attr, C, M, A, St);
  EXPECT_EQ(Attr, faReadOnly);
  EXPECT_EQ(M, kModifiedFileTime);
  EXPECT_EQ(C, int64_t(Rec.FindData.ftCreationTime));
  EXPECT_TRUE(S_ISREG(St.st_mode));
  FillAttrAndTimes(Info, u"link", W(Root), Attr, C, M, A, St);
  EXPECT_EQ(Attr, faReadOnly | faSymLink);
  FillAttrAndTimes(Info, u"missing", W(Root), Attr, C, M, A, St);
  EXPECT_EQ(St.st_mode, 0u);
}

TEST_F(SysUtilsWFixture, RenameNeverReplaces) {
  SetLastError(0);
  EXPECT_FALSE(RenameFileW(W(Root + "/a.txt"), W(Root + "/UPPER.TXT")));
  EXPECT_EQ(GetLastError(), 183);
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("UPPER.TXT")), "12");
  EXPECT_FALSE(RenameFileW(W(Root + "/sub"), W(Root + "/closed")));
  EXPECT_EQ(GetLastError(), 183);
  EXPECT_FALSE(RenameFileW(W(Root + "/missing"), W(Root + "/x")));
  EXPECT_EQ(GetLastError(), 2);
  EXPECT_TRUE(RenameFileW(W(Root + "/a.txt"), W(Root + "/Grüße b.txt")));
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("Grüße b.txt")), "hello");
  EXPECT_TRUE(WideRenameFile(W(Root + "/Grüße b.txt"), W(Root + "/a.txt")));
  EXPECT_FALSE(WideRenameFile(W(Root + "/a.txt"), W(Root + "/UPPER.TXT")));

  // Across volumes: 17, when the machine has a second file system at hand.
  struct stat Here, Shm;
  if (::stat(Root.c_str(), &Here) == 0 && ::stat("/dev/shm", &Shm) == 0 && Here.st_dev != Shm.st_dev &&
      ::access("/dev/shm", W_OK) == 0) {
    EXPECT_FALSE(RenameFileW(W(Root + "/a.txt"), W("/dev/shm/corvelle-h3-" + std::to_string(::getpid()))));
    EXPECT_EQ(GetLastError(), 17);
  }
}

TEST_F(SysUtilsWFixture, DeleteAndRemoveFolders) {
  FileLayerLastError() = 99;
  SetLastError(0);
  EXPECT_TRUE(DeleteFileW(W(Root + "/link")));
  EXPECT_EQ(FileLayerLastError(), 0);
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("a.txt")), "hello");  // not the link's target
  // Files only: an empty folder standing where a file was stays (5).
  EXPECT_FALSE(DeleteFileW(W(Root + "/sub")));
  EXPECT_EQ(FileLayerLastError(), 5);
  EXPECT_TRUE(DirectoryExistsW(W(Root + "/sub")));
  EXPECT_FALSE(DeleteFileW(W(Root + "/missing")));
  EXPECT_EQ(FileLayerLastError(), 2);
  EXPECT_EQ(GetLastError(), 0);  // the general last error is left alone
  EXPECT_FALSE(DeleteFileW(W(Root + "/closed")));
  EXPECT_EQ(FileLayerLastError(), 5);

  EXPECT_FALSE(RemoveDirW(W(Root + "/closed")));  // five attempts, then 145
  EXPECT_EQ(GetLastError(), 145);
  ASSERT_TRUE(DeleteFileW(W(Root + "/closed/inner")));
  EXPECT_TRUE(RemoveDirW(W(Root + "/closed")));
  EXPECT_EQ(GetLastError(), 0);
  EXPECT_FALSE(RemoveDirW(W(Root + "/closed")));
  EXPECT_EQ(GetLastError(), 2);

  EXPECT_TRUE(WideCreateDir(W(Root + "/new")));
  EXPECT_TRUE(DirectoryExistsW(W(Root + "/new")));
  EXPECT_FALSE(WideCreateDir(W(Root + "/new")));
  EXPECT_EQ(GetLastError(), 183);
  EXPECT_FALSE(WideCreateDir(W(Root + "/none/new")));
  EXPECT_EQ(GetLastError(), 2);
}

TEST_F(SysUtilsWFixture, HandleStyleListingAndCurrentFolder) {
  _WIN32_FIND_DATAW Data;
  TSearchRecW* H = WideFindFirstFile(W(Root + "/a.txt"), Data);
  ASSERT_NE(H, nullptr);
  EXPECT_EQ(Data.nFileSizeLow, 5u);
  EXPECT_EQ(WideFindClose(H), -1);
  EXPECT_EQ(WideFindFirstFile(W(Root + "/missing"), Data), nullptr);

  // Changing the current folder is checked in a child: the engine never
  // changes it, and the test process keeps its own.
  const std::string Sub = Dir.Sub("sub");
  EXPECT_EQ(testsupport::RunInChild([&] {
              if (!WideSetCurrentDir(W(Sub))) return 1;
              if (GetCurrentDirW() != W(Sub)) return 2;
              if (SetCurrentDirW(W(Sub + "/none")) || GetLastError() != 2) return 3;
              return 0;
            }),
            0);
}
