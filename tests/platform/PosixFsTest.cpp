// The POSIX file-system wrapper: status, folder reading, renames, attributes.
#include "platform/PosixFs.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

TEST(PosixFs, StatFollowsOrNotAndReportsErrno) {
  testsupport::ScopedTempDir Dir;
  testsupport::WriteFile(Dir.Sub("f"), "hello");
  ASSERT_EQ(::symlink("f", Dir.Sub("l").c_str()), 0);

  PosixStat St;
  ASSERT_EQ(StatPath(Dir.Sub("l"), false, St), 0);
  EXPECT_TRUE(S_ISLNK(St.st_mode));
  EXPECT_EQ(St.st_size, 1);  // the link's own length
  ASSERT_EQ(StatPath(Dir.Sub("l"), true, St), 0);
  EXPECT_TRUE(S_ISREG(St.st_mode));
  EXPECT_EQ(St.st_size, 5);
  EXPECT_EQ(StatPath(Dir.Sub("missing"), false, St), ENOENT);
  EXPECT_EQ(StatPath(Dir.Sub("f/x"), false, St), ENOTDIR);
  EXPECT_EQ(StatPath("", false, St), ENOENT);
}

TEST(PosixFs, DirReaderListsEntriesWithoutDots) {
  testsupport::ScopedTempDir Dir;
  testsupport::WriteFile(Dir.Sub("a"), "");
  ASSERT_EQ(MakeFolder(Dir.Sub("b")), 0);
  PosixDirReader R;
  ASSERT_EQ(R.Open(Dir.Path()), 0);
  std::set<std::string> Names;
  std::string N;
  int Rc;
  while ((Rc = R.Next(N)) == 0) {
    Names.insert(N);
    PosixStat St;
    EXPECT_EQ(StatAt(R.Fd(), N, false, St), 0) << N;
  }
  EXPECT_EQ(Rc, -1);
  EXPECT_EQ(Names, (std::set<std::string>{"a", "b"}));

  PosixDirReader Moved = std::move(R);
  EXPECT_FALSE(R.IsOpen());
  EXPECT_TRUE(Moved.IsOpen());
  EXPECT_EQ(Moved.Open(Dir.Sub("a")), ENOTDIR);
  EXPECT_FALSE(Moved.IsOpen());
  EXPECT_EQ(Moved.Next(N), -1);
}

TEST(PosixFs, RenameNoReplaceKeepsBothFiles) {
  testsupport::ScopedTempDir Dir;
  testsupport::WriteFile(Dir.Sub("a"), "A");
  testsupport::WriteFile(Dir.Sub("b"), "B");
  EXPECT_EQ(RenamePath(Dir.Sub("a"), Dir.Sub("b"), true), EEXIST);
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("a")), "A");
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("b")), "B");
  EXPECT_EQ(RenamePath(Dir.Sub("a"), Dir.Sub("c"), true), 0);
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("c")), "A");
  EXPECT_EQ(RenamePath(Dir.Sub("c"), Dir.Sub("b"), false), 0);
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("b")), "A");
  EXPECT_EQ(RenamePath(Dir.Sub("gone"), Dir.Sub("x"), true), ENOENT);
}

// Where RENAME_NOREPLACE is missing, items that cannot be hard-linked (a
// symbolic link, a FIFO; also files on file systems without hard links)
// still move to a free name and never over an item that stands there.
TEST(PosixFs, MoveWithoutReplacingMovesEveryKindOfItemOnlyToAFreeName) {
  testsupport::ScopedTempDir Dir;
  struct TCase {
    const char* Name;
    std::function<int(const std::string&)> Make;
  };
  const TCase Cases[] = {
      {"file", [](const std::string& P) { return ::close(::open(P.c_str(), O_CREAT | O_WRONLY, 0600)); }},
      {"link", [](const std::string& P) { return ::symlink("target", P.c_str()); }},
      {"fifo", [](const std::string& P) { return ::mkfifo(P.c_str(), 0600); }},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string From = Dir.Sub(std::string(C.Name) + ".w"), To = Dir.Sub(C.Name);
    ASSERT_EQ(C.Make(From), 0);
    testsupport::WriteFile(To, "the user's");
    EXPECT_EQ(MoveWithoutReplacing(From, To), EEXIST);
    EXPECT_EQ(testsupport::ReadFile(To), "the user's");
    ASSERT_EQ(::unlink(To.c_str()), 0);
    EXPECT_EQ(MoveWithoutReplacing(From, To), 0);
    struct stat St;
    EXPECT_NE(::lstat(From.c_str(), &St), 0);
    EXPECT_EQ(::lstat(To.c_str(), &St), 0);
  }
}

// The no-replace move of a file system without RENAME_NOREPLACE links the
// new name and unlinks the old one. When the old name cannot go, the new one
// is taken away again: the file never ends up under two names.
TEST(PosixFs, MoveByLinkLeavesOneNameWhenTheUnlinkFails) {
  testsupport::ScopedTempDir Dir;
  testsupport::WriteFile(Dir.Sub("a"), "A");
  EXPECT_EQ(MoveByLink(Dir.Sub("a"), Dir.Sub("b")), 0);
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("b")), "A");
  EXPECT_NE(::access(Dir.Sub("a").c_str(), F_OK), 0);
  EXPECT_EQ(MoveByLink(Dir.Sub("b"), Dir.Sub("b")), EEXIST);
  EXPECT_EQ(MoveByLink(Dir.Path(), Dir.Sub("f")), EINVAL);  // files only

  // The old name sits in a folder nobody may change (mode 0555; root's
  // child drops to nobody, who owns both folders).
  const int Rc = testsupport::RunAsNobody([&] {
    const std::string From = Dir.Sub("ro"), To = Dir.Sub("rw");
    if (::mkdir(From.c_str(), 0755) != 0 || ::mkdir(To.c_str(), 0755) != 0) return 1;
    testsupport::WriteFile(From + "/f", "F");
    if (::chmod(From.c_str(), 0555) != 0) return 2;
    if (MoveByLink(From + "/f", To + "/f") != EACCES) return 3;
    if (::access((To + "/f").c_str(), F_OK) == 0) return 4;  // the new name went again
    struct stat St;
    return ::stat((From + "/f").c_str(), &St) == 0 && St.st_nlink == 1 ? 0 : 5;
  });
  EXPECT_EQ(Rc, 0);
}

// Paths longer than PATH_MAX reach their items through the folders that
// hold them: status, attributes, folder reading, creation and removal.
TEST(PosixFs, PathsBeyondPathMax) {
  testsupport::ScopedTempDir Temp;
  const std::string Base = testsupport::XattrFolder(Temp);
  ASSERT_FALSE(Base.empty());
  std::string Path = Base;
  const std::string Level(250, 'x');
  while (Path.size() < 4500) {
    Path += "/" + Level;
    ASSERT_EQ(MakeFolder(Path), 0);
  }
  const std::string File = Path + "/f";
  testsupport::WriteFile(Base + "/short", "");
  PosixFd Fd;
  ASSERT_EQ(OpenFile(File, O_WRONLY | O_CREAT | O_EXCL, 0600, Fd), 0);
  ASSERT_EQ(WriteAll(Fd.Get(), "abc", 3), 0);
  ASSERT_EQ(Fd.Close(), 0);
  PosixStat St;
  ASSERT_EQ(StatPath(File, false, St), 0);
  EXPECT_EQ(St.st_size, 3);
  EXPECT_EQ(AccessPath(File, R_OK), 0);
  ASSERT_EQ(WriteStoredFlags(File, false, kUfHidden), 0);
  StoredMeta Meta;
  ASSERT_EQ(ReadStoredMeta(File, false, Meta), 0);
  EXPECT_TRUE(Meta.HasFlags);
  PosixDirReader R;
  ASSERT_EQ(R.Open(Path), 0);
  std::string Name;
  ASSERT_EQ(R.Next(Name), 0);
  EXPECT_EQ(Name, "f");
  EXPECT_EQ(RenamePath(File, Path + "/g", true), 0);
  EXPECT_EQ(RenamePath(Path + "/g", Base + "/short", true), EEXIST);
  EXPECT_EQ(RemoveFile(Path + "/g"), 0);
  EXPECT_EQ(RemoveFolder(Path), 0);
  EXPECT_EQ(StatPath(Path, false, St), ENOENT);
  // One component alone longer than the limit stays too long.
  EXPECT_EQ(StatPath(Base + "/" + std::string(5000, 'y'), false, St), ENAMETOOLONG);
}

TEST(PosixFs, RemovePathTakesLinksAndEmptyFolders) {
  testsupport::ScopedTempDir Dir;
  testsupport::WriteFile(Dir.Sub("target"), "t");
  ASSERT_EQ(::symlink("target", Dir.Sub("link").c_str()), 0);
  ASSERT_EQ(MakeFolder(Dir.Sub("empty")), 0);
  ASSERT_EQ(MakeFolder(Dir.Sub("full")), 0);
  testsupport::WriteFile(Dir.Sub("full/x"), "");

  EXPECT_EQ(RemovePath(Dir.Sub("link")), 0);
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("target")), "t");  // never the target
  EXPECT_EQ(RemovePath(Dir.Sub("empty")), 0);
  EXPECT_EQ(RemovePath(Dir.Sub("full")), ENOTEMPTY);
  EXPECT_EQ(RemovePath(Dir.Sub("none")), ENOENT);

  // RemoveFile takes files and links only.
  ASSERT_EQ(MakeFolder(Dir.Sub("kept")), 0);
  EXPECT_EQ(RemoveFile(Dir.Sub("kept")), EISDIR);
  PosixStat St;
  EXPECT_EQ(StatPath(Dir.Sub("kept"), false, St), 0);
  EXPECT_EQ(RemoveFile(Dir.Sub("target")), 0);
}

// The look that decides, the removal and the look after it: Keep sees the
// item at the name itself (a link unfollowed), and only what it lets go is
// removed; a folder is never removed.
TEST(PosixFs, RemoveFileUnlessRemovesOnlyWhatTheLookLetsGo) {
  struct Case {
    const char* Name;
    std::function<void(const std::string& At)> Make;
    bool KeepIt;
    int Err;
    bool Kept, Gone, Looked;
    uint32_t KindSeen;  // the S_IFMT the look reported (0: no look)
  };
  const auto File = [](const std::string& At) { testsupport::WriteFile(At, "seven b"); };
  const auto Link = [](const std::string& At) { ASSERT_EQ(::symlink("target", At.c_str()), 0); };
  const auto Folder = [](const std::string& At) { ASSERT_EQ(MakeFolder(At), 0); };
  const std::vector<Case> Cases = {
      {"file let go", File, false, 0, false, true, true, S_IFREG},
      {"file kept", File, true, 0, true, false, true, S_IFREG},
      {"link let go", Link, false, 0, false, true, true, S_IFLNK},
      {"link kept", Link, true, 0, true, false, true, S_IFLNK},
      {"folder", Folder, false, EISDIR, false, false, true, S_IFDIR},
      {"nothing", [](const std::string&) {}, false, ENOENT, false, true, false, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    testsupport::ScopedTempDir Dir;
    testsupport::WriteFile(Dir.Sub("target"), "the target");
    const std::string At = Dir.Sub("item");
    C.Make(At);
    bool Looked = false;
    uint32_t KindSeen = 0;
    int64_t SizeSeen = -1;
    bool Kept = !C.Kept, Gone = !C.Gone;
    EXPECT_EQ(RemoveFileUnless(
                  At,
                  [&](const PosixStat& Found) {
                    Looked = true;
                    KindSeen = Found.st_mode & S_IFMT;
                    SizeSeen = Found.st_size;
                    return C.KeepIt;
                  },
                  Kept, Gone),
              C.Err);
    EXPECT_EQ(Kept, C.Kept);
    EXPECT_EQ(Gone, C.Gone);
    EXPECT_EQ(Looked, C.Looked);
    EXPECT_EQ(KindSeen, C.KindSeen);
    if (KindSeen == S_IFREG) EXPECT_EQ(SizeSeen, 7);
    PosixStat St;
    EXPECT_EQ(StatPath(At, false, St) == 0, !C.Gone);
    EXPECT_EQ(testsupport::ReadFile(Dir.Sub("target")), "the target");  // never a link's target
  }
}

TEST(PosixFs, StoredMetadataRoundTrips) {
  testsupport::ScopedTempDir Temp;
  const std::string Dir = testsupport::XattrFolder(Temp);
  ASSERT_FALSE(Dir.empty());
  const std::string F = Dir + "/f";
  testsupport::WriteFile(F, "x");

  StoredMeta Meta;
  ASSERT_EQ(ReadStoredMeta(F, true, Meta), 0);
  EXPECT_FALSE(Meta.HasFinderInfo || Meta.HasFlags || Meta.HasCreationTime);
  EXPECT_EQ(Meta.ResourceForkSize, 0);

  uint32_t Flags = 7;
  EXPECT_EQ(ReadStoredFlags(F, true, Flags), ENODATA);
  EXPECT_EQ(Flags, 0u);
  ASSERT_EQ(WriteStoredFlags(F, true, kUfHidden | kUfNoDump), 0);
  const timespec Born{1234567890, 123456789};
  ASSERT_EQ(WriteStoredCreationTime(F, true, Born), 0);
  ASSERT_EQ(SetXattr(F, kXattrFinderInfo, std::string("TEXTttxt") + std::string(24, '\0'), true), 0);
  ASSERT_EQ(SetXattr(F, kXattrResourceFork, std::string(1000, 'r'), true), 0);
  ASSERT_EQ(SetXattr(F, "user.other", "v", true), 0);

  ASSERT_EQ(ReadStoredMeta(F, true, Meta), 0);
  EXPECT_TRUE(Meta.HasFlags);
  EXPECT_EQ(Meta.Flags, kUfHidden | kUfNoDump);
  EXPECT_TRUE(Meta.HasCreationTime);
  EXPECT_EQ(Meta.CreationTime.tv_sec, Born.tv_sec);
  EXPECT_EQ(Meta.CreationTime.tv_nsec, Born.tv_nsec);
  EXPECT_TRUE(Meta.HasFinderInfo);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Meta.FinderInfo), 8), "TEXTttxt");
  EXPECT_EQ(Meta.ResourceForkSize, 1000);

  std::vector<std::string> Names;
  ASSERT_EQ(ListXattrs(F, true, Names), 0);
  EXPECT_NE(std::find(Names.begin(), Names.end(), "user.other"), Names.end());
  // The open file lists the same names (what was there before is dropped).
  {
    const int Fd = ::open(F.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(Fd, 0);
    std::vector<std::string> OfOpen{"stale"};
    EXPECT_EQ(ListXattrsOfOpen(Fd, OfOpen), 0);
    ::close(Fd);
    std::vector<std::string> Sorted = Names;
    std::sort(Sorted.begin(), Sorted.end());
    std::sort(OfOpen.begin(), OfOpen.end());
    EXPECT_EQ(OfOpen, Sorted);
  }
  EXPECT_TRUE(IsInternalXattr(kXattrFlags));
  EXPECT_FALSE(IsInternalXattr(kXattrFinderInfo));

  // Flags 0 remove the attribute; removing twice is fine.
  ASSERT_EQ(WriteStoredFlags(F, true, 0), 0);
  ASSERT_EQ(WriteStoredFlags(F, true, 0), 0);
  EXPECT_EQ(ReadStoredFlags(F, true, Flags), ENODATA);
  EXPECT_EQ(RemoveXattr(F, "user.absent", true), ENODATA);

  // A damaged or out-of-range stored value is refused, not half read or
  // wrapped.
  for (const char* Bad : {"12x", "12", "12.5", "-.000000000", "12.0000000001", "9000000000000000.000000000",
                          "99999999999999999999.000000000", "253402300800.000000000"}) {
    SCOPED_TRACE(Bad);
    ASSERT_EQ(SetXattr(F, kXattrCreationTime, Bad, true), 0);
    timespec T{};
    EXPECT_EQ(ReadStoredCreationTime(F, true, T), EINVAL);
    ASSERT_EQ(ReadStoredMeta(F, true, Meta), 0);
    EXPECT_FALSE(Meta.HasCreationTime);
  }
  const timespec Old{-62135596800LL, 5};  // the first second of year 1
  ASSERT_EQ(WriteStoredCreationTime(F, true, Old), 0);
  timespec T{};
  ASSERT_EQ(ReadStoredCreationTime(F, true, T), 0);
  EXPECT_EQ(T.tv_sec, Old.tv_sec);
  EXPECT_EQ(T.tv_nsec, 5);
}

TEST(PosixFs, VolumeSpaceAndCurrentFolder) {
  testsupport::ScopedTempDir Dir;
  VolumeSpace Space;
  ASSERT_EQ(GetVolumeSpace(Dir.Path(), Space), 0);
  EXPECT_GT(Space.Total, 0u);
  EXPECT_GE(Space.TotalFree, Space.FreeForCaller);
  EXPECT_EQ(GetVolumeSpace(Dir.Sub("missing"), Space), ENOENT);

  std::string Cwd;
  ASSERT_EQ(GetCurrentFolder(Cwd), 0);
  EXPECT_FALSE(Cwd.empty());
  EXPECT_EQ(SetCurrentFolder(Dir.Sub("missing")), ENOENT);
}

// An item listed with no attribute names at all is told from one with any;
// its change stamp stays while it is left alone (read by name or through an
// open descriptor alike) and moves with every change an attribute list
// would show, and with a replacement under its name.
TEST(PosixFs, ChangeStampFollowsTheItemAndNoAttributesIsReadFromTheListing) {
  testsupport::ScopedTempDir Temp;
  const std::string Dir = testsupport::XattrFolder(Temp);
  ASSERT_FALSE(Dir.empty());
  const std::string F = Dir + "/f";
  testsupport::WriteFile(F, "data");
  PosixDirReader Folder;
  ASSERT_EQ(Folder.Open(Dir), 0);
  const auto Listed = [&](StoredMeta& Meta) {
    PosixStat St;
    EXPECT_EQ(StatAt(Folder.Fd(), "f", false, St), 0);
    EXPECT_EQ(ReadStoredMetaAt(Folder.Fd(), "f", Dir + "/", St, Meta), 0);
    return St;
  };
  StoredMeta Meta;
  const PosixStat First = Listed(Meta);
  EXPECT_TRUE(Meta.NoAttributes);
  const uint32_t Stamp = ItemChangeStamp(First);
  EXPECT_NE(Stamp, 0u);
  PosixStat Again;
  ASSERT_EQ(StatPath(F, false, Again), 0);
  EXPECT_EQ(ItemChangeStamp(Again), Stamp);
  {
    PosixFd Fd;
    PosixStat Open;
    ASSERT_EQ(OpenRegularFileStat(F, O_RDONLY, Fd, Open), 0);
    EXPECT_EQ(ItemChangeStamp(Open), Stamp);
    EXPECT_EQ(Open.st_ino, First.st_ino);
    EXPECT_EQ(Open.st_size, 4);
  }
  // Each change: the stamp differs from every one before it. (A kernel
  // without fine-grained change times keeps one change time for changes
  // within one clock tick: the changes are a tick apart.)
  std::set<uint32_t> Seen{Stamp};
  const auto Change = [&](const char* What, const std::function<void()>& Action) {
    SCOPED_TRACE(What);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Action();
    PosixStat Now;
    ASSERT_EQ(StatPath(F, false, Now), 0);
    EXPECT_TRUE(Seen.insert(ItemChangeStamp(Now)).second);
  };
  Change("attribute added", [&] { ASSERT_EQ(SetXattr(F, "user.colour", "blue", false), 0); });
  StoredMeta WithOne;
  (void)Listed(WithOne);
  EXPECT_FALSE(WithOne.NoAttributes);
  Change("attribute removed", [&] { ASSERT_EQ(RemoveXattr(F, "user.colour", false), 0); });
  Change("mode", [&] { ASSERT_EQ(::chmod(F.c_str(), 0600), 0); });
  Change("same length, new data", [&] { testsupport::WriteFile(F, "atad"); });
  Change("replaced by a rename", [&] {
    testsupport::WriteFile(Dir + "/g", "data");
    ASSERT_EQ(::rename((Dir + "/g").c_str(), F.c_str()), 0);
  });
}

TEST(PosixFs, OpenRegularFileStatRefusesOtherKindsAtOnce) {
  testsupport::ScopedTempDir Dir;
  ASSERT_EQ(MakeFolder(Dir.Sub("folder")), 0);
  ASSERT_EQ(MakeFifo(Dir.Sub("fifo"), 0600), 0);
  testsupport::WriteFile(Dir.Sub("file"), "abc");
  ASSERT_EQ(::symlink("file", Dir.Sub("link").c_str()), 0);
  struct Case {
    const char* Name;
    int Flags;
    int Err;
  };
  for (const Case& C : {Case{"folder", O_RDONLY, EISDIR}, Case{"fifo", O_RDONLY, ENOTSUP},
                        Case{"fifo", O_WRONLY, ENOTSUP}, Case{"link", O_RDONLY | O_NOFOLLOW, ELOOP},
                        Case{"missing", O_RDONLY, ENOENT}}) {
    SCOPED_TRACE(std::string(C.Name) + " " + std::to_string(C.Flags));
    PosixFd Fd;
    PosixStat St;
    EXPECT_EQ(OpenRegularFileStat(Dir.Sub(C.Name), C.Flags, Fd, St), C.Err);
    EXPECT_FALSE(Fd.IsOpen());
  }
  PosixFd Fd;
  PosixStat St, ByName;
  ASSERT_EQ(OpenRegularFileStat(Dir.Sub("link"), O_RDONLY, Fd, St), 0);  // followed without O_NOFOLLOW
  ASSERT_EQ(StatPath(Dir.Sub("file"), false, ByName), 0);
  EXPECT_GT(Fd.Get(), 2);
  EXPECT_EQ(St.st_ino, ByName.st_ino);
  EXPECT_EQ(St.st_mode, ByName.st_mode);
  EXPECT_EQ(St.st_mtim.tv_nsec, ByName.st_mtim.tv_nsec);
  EXPECT_EQ(St.HasBirthTime, ByName.HasBirthTime);
}

// Times set through a descriptor reach the file, to the nanosecond, with one
// of the two kept (UTIME_OMIT): through a data descriptor, through a handle
// of the item only (O_PATH), and through a read-only descriptor of a file
// this user owns.
TEST(PosixFs, OpenFileTimesReachTheFileThroughEveryKindOfDescriptor) {
  testsupport::ScopedTempDir Dir;
  testsupport::WriteFile(Dir.Sub("f"), "abc");
  struct Case {
    const char* Name;
    int Flags;
    timespec Access, Modification;
  };
  const Case Cases[] = {
      {"read and write", O_RDWR, {1600000000, 123456789}, {1500000000, 987654321}},
      {"item handle", O_PATH, {1600000001, 1}, {1500000001, 999999999}},
      {"read only", O_RDONLY, {0, UTIME_OMIT}, {1400000000, 5}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    PosixStat Before;
    ASSERT_EQ(StatPath(Dir.Sub("f"), false, Before), 0);
    const int Fd = ::open(Dir.Sub("f").c_str(), C.Flags | O_CLOEXEC);
    ASSERT_GE(Fd, 0);
    const timespec Times[2] = {C.Access, C.Modification};
    EXPECT_EQ(SetOpenFileTimes(Fd, Times), 0);
    ::close(Fd);
    PosixStat After;
    ASSERT_EQ(StatPath(Dir.Sub("f"), false, After), 0);
    const timespec WantAccess = C.Access.tv_nsec == UTIME_OMIT ? Before.st_atim : C.Access;
    EXPECT_EQ(After.st_atim.tv_sec, WantAccess.tv_sec);
    EXPECT_EQ(After.st_atim.tv_nsec, WantAccess.tv_nsec);
    EXPECT_EQ(After.st_mtim.tv_sec, C.Modification.tv_sec);
    EXPECT_EQ(After.st_mtim.tv_nsec, C.Modification.tv_nsec);
  }
}
