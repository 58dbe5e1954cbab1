// Held base folders: with a folder below the base swapped for a link to a
// folder outside, no platform call reaches the outside folder; each answers
// kErrLinkOnTheWay naming the link, with openat2 and with the per-folder walk.
#include "platform/BaseFolders.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/Acl.h"
#include "platform/PosixFile.h"
#include "platform/PosixFs.h"
#include "platform/Trash.h"
#include "platform/WinErrors.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// Everything that can be seen of a folder's items: name, kind, mode, owner,
// size, modification time and content.
std::string Snapshot(const std::string& Folder) {
  std::string Out;
  PosixDirReader R;
  if (R.Open(Folder) != 0) return "<unreadable>";
  std::vector<std::string> Names;
  std::string Name;
  while (R.Next(Name) == 0) Names.push_back(Name);
  std::sort(Names.begin(), Names.end());
  for (const std::string& N : Names) {
    struct stat St;
    ::lstat((Folder + "/" + N).c_str(), &St);
    Out += N + " " + std::to_string(St.st_mode) + " " + std::to_string(St.st_uid) + " " +
           std::to_string(St.st_size) + " " + std::to_string(St.st_mtim.tv_sec) + "." +
           std::to_string(St.st_mtim.tv_nsec) + (S_ISREG(St.st_mode) ? " " + ReadFile(Folder + "/" + N) : "") +
           "\n";
  }
  return Out;
}

class BaseFolders : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    posix::ForceFolderWalk(GetParam());
    Base = Dir.Sub("base");
    Outside = Dir.Sub("outside");
    ASSERT_EQ(::mkdir(Base.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((Base + "/z").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(Outside.c_str(), 0755), 0);
    for (const char* N : {"victim", "repl", "sub"}) {
      if (std::string(N) == "sub")
        ASSERT_EQ(::mkdir((Outside + "/sub").c_str(), 0700), 0);
      else
        WriteFile(Outside + "/" + N, std::string("outside ") + N);
      WriteFile(Base + "/z/" + N + "-inside", "inside");
    }
    ::chmod((Outside + "/victim").c_str(), 0600);
    WriteFile(Base + "/other", "other");
    ASSERT_EQ(Hold.Hold(Base + "/"), 0);
    // The swap another user would make while a run goes on.
    ASSERT_EQ(::rename((Base + "/z").c_str(), (Base + "/z.moved").c_str()), 0);
    ASSERT_EQ(::symlink(Outside.c_str(), (Base + "/z").c_str()), 0);
    Before = Snapshot(Outside);
  }
  void TearDown() override { posix::ForceFolderWalk(false); }

  testsupport::ScopedTempDir Dir;
  std::string Base, Outside, Before;
  TBaseFolderHold Hold;
};

TEST_P(BaseFolders, NoCallPassesALinkedFolder) {
  const std::string Z = Base + "/z/";
  struct Case {
    const char* Name;
    std::function<int()> Call;
  };
  const timespec Times[2] = {{1000, 0}, {1000, 0}};
  const std::vector<Case> Cases = {
      {"remove file", [&] { return RemoveFile(Z + "victim"); }},
      {"remove folder", [&] { return RemoveFolder(Z + "sub"); }},
      {"remove item", [&] { return RemovePath(Z + "victim"); }},
      {"remove unless changed", [&] {
         bool Kept = false, Gone = false;
         return RemoveFileUnless(Z + "victim", [](const PosixStat&) { return false; }, Kept, Gone);
       }},
      {"rename into", [&] { return RenamePath(Base + "/other", Z + "repl", false); }},
      {"rename out of", [&] { return RenamePath(Z + "victim", Base + "/taken", true); }},
      {"rename beside", [&] { return RenamePath(Z + "victim", Z + "victim2", true); }},
      {"make folder", [&] { return MakeFolder(Z + "newfolder"); }},
      {"new file", [&] {
         PosixFd Fd;
         return OpenFile(Z + "new1", O_WRONLY | O_CREAT | O_EXCL, 0644, Fd);
       }},
      {"replace file", [&] {
         PosixFd Fd;
         return OpenFile(Z + "repl", O_WRONLY | O_TRUNC, 0, Fd);
       }},
      {"read file", [&] {
         std::string Text;
         return ReadWholeFile(Z + "victim", Text);
       }},
      {"temporary beside", [&] {
         TempBeside T;
         return T.Create(Z + "tmp", 0600);
       }},
      {"mode", [&] {
         PosixFd Item;
         const int Err = OpenItem(Z + "victim", false, Item);
         return Err != 0 ? Err : ChangeItemMode(Item.Get(), 0666);
       }},
      {"times", [&] { return SetPathTimes(Z + "victim", Times, true); }},
      {"link times", [&] { return SetLinkTimes(Z + "victim", Times); }},
      {"attribute", [&] { return SetXattr(Z + "victim", "user.x", "1", false); }},
      {"stored flags", [&] { return WriteStoredFlags(Z + "victim", false, kUfNoDump); }},
      {"acl", [&] {
         FileAcl Acl;
         return ReadFileAcl(Z + "victim", Acl);
       }},
      {"symlink", [&] { return MakeSymlink("/etc/passwd", Z + "planted"); }},
      {"hard link", [&] { return LinkPath(Base + "/other", Z + "hard"); }},
      {"fifo", [&] { return MakeFifo(Z + "fifo", 0600); }},
      {"status", [&] {
         PosixStat St;
         return StatPath(Z + "victim", false, St);
       }},
      {"trash", [&] { return MoveToTrash(Z + "victim", nullptr, false); }},
      {"leading dots", [&] { return RemoveFile(Base + "/../outside/victim"); }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(C.Call(), kErrLinkOnTheWay);
    if (std::string(C.Name) != "leading dots") {
      EXPECT_EQ(LinkOnTheWayOfThread(), Base + "/z");
    }
    EXPECT_EQ(Snapshot(Outside), Before);
  }
  // The code a run reports, and its text naming the link.
  EXPECT_EQ(RemoveFile(Z + "victim"), kErrLinkOnTheWay);
  EXPECT_EQ(ErrnoToWinError(kErrLinkOnTheWay), WinError::StoppedOnSymlink);
  EXPECT_NE(ErrnoText(kErrLinkOnTheWay).find(Base + "/z"), std::string::npos);
}

TEST_P(BaseFolders, BelowTheBaseEverythingStillWorks) {
  // The moved folder, deeper folders, the base's own entries and the base
  // itself go on as before; a link at the end is a link, not followed for
  // writing.
  const std::string M = Base + "/z.moved";
  ASSERT_EQ(MakeFolder(M + "/a"), 0);
  ASSERT_EQ(MakeFolder(M + "/a/b/"), 0);
  WriteFile(M + "/a/b/f", "data");
  EXPECT_EQ(ReadFile(M + "/a/b/f"), "data");
  // A rename beside itself: the folder is looked up once for both names.
  EXPECT_EQ(RenamePath(M + "/a/b/f", M + "/a/b/f2", true), 0);
  EXPECT_EQ(ReadFile(M + "/a/b/f2"), "data");
  EXPECT_EQ(RenamePath(M + "/a/b/f2", M + "/a/b/f", false), 0);
  WriteFile(M + "/a/b/taken", "taken");
  EXPECT_EQ(RenamePath(M + "/a/b/f", M + "/a/b/taken", true), EEXIST);
  EXPECT_EQ(ReadFile(M + "/a/b/taken"), "taken");
  // A folder named with a "/" at its end stands in the folder before: the
  // name beside it is inside it, so this is a move into itself.
  EXPECT_NE(RenamePath(M + "/a/b/", M + "/a/b/x", true), 0);
  PosixStat Kept;
  EXPECT_EQ(StatPath(M + "/a/b", false, Kept), 0);
  EXPECT_EQ(StatPath(M + "/a/x", false, Kept), ENOENT);
  EXPECT_EQ(RenamePath(M + "/a/b/f", Base + "/g", true), 0);
  EXPECT_EQ(ReadFile(Base + "/g"), "data");
  PosixStat St;
  EXPECT_EQ(StatPath(Base, false, St), 0);
  EXPECT_EQ(StatPath(Base + "/", false, St), 0);
  EXPECT_EQ(StatPath(M + "/a/.", false, St), 0);
  EXPECT_TRUE(S_ISDIR(St.st_mode));
  PosixFd Fd;
  EXPECT_EQ(OpenFile(Base + "/z/victim", O_WRONLY | O_TRUNC, 0, Fd), kErrLinkOnTheWay);
  // A link at the end of a path below the base: never followed. A call that
  // would follow it is told of it, naming it, and changes nothing; a call
  // on the link itself reaches the link.
  ASSERT_EQ(::symlink((Outside + "/victim").c_str(), (Base + "/end").c_str()), 0);
  const std::string End = Base + "/end";
  const auto Named = [&](int Err) {
    return Err == kErrLinkOnTheWay && LinkOnTheWayOfThread() == End && LinkOnTheWayAtItsName();
  };
  EXPECT_TRUE(Named(OpenFile(End, O_WRONLY | O_TRUNC, 0, Fd)));
  EXPECT_TRUE(Named(OpenFile(End, O_RDONLY, 0, Fd)));
  EXPECT_EQ(OpenFile(End, O_RDONLY | O_NOFOLLOW, 0, Fd), ELOOP);  // asked not to follow: as asked
  EXPECT_TRUE(Named(OpenItem(End, true, Fd)));
  ASSERT_EQ(OpenItem(End, false, Fd), 0);
  PosixStat Link;
  ASSERT_EQ(StatOpenItem(Fd.Get(), Link), 0);
  EXPECT_TRUE(S_ISLNK(Link.st_mode));
  EXPECT_TRUE(Named(StatPath(End, true, Link)));
  EXPECT_EQ(StatPath(End, false, Link), 0);
  EXPECT_TRUE(S_ISLNK(Link.st_mode));
  std::string Value;
  EXPECT_TRUE(Named(GetXattr(End, "user.x", true, Value)));
  EXPECT_TRUE(Named(SetXattr(End, "user.x", "v", true)));
  std::vector<std::string> Names;
  EXPECT_TRUE(Named(ListXattrs(End, true, Names)));
  const timespec Times[2] = {{1000, 0}, {1000, 0}};
  EXPECT_TRUE(Named(SetPathTimes(End, Times, true)));
  EXPECT_EQ(SetPathTimes(End, Times, false), 0);
  EXPECT_NE(ErrnoText(kErrLinkOnTheWay).find(End), std::string::npos);
  EXPECT_EQ(Snapshot(Outside), Before);
  EXPECT_EQ(RemoveFile(Base + "/end"), 0);
  // Released, the path is walked as any other again.
  Hold.Release();
  EXPECT_EQ(StatPath(Base + "/z/victim", false, St), 0);
}

TEST_P(BaseFolders, AFolderUsedBeforeTheSwapIsNotUsedAfterIt) {
  // The thread's last folder is taken again only while its path still
  // leads to it: swapped for a link (or for another folder), it is not.
  const std::string Y = Base + "/y";
  ASSERT_EQ(MakeFolder(Y), 0);
  WriteFile(Y + "/f", "inside");
  PosixStat St;
  ASSERT_EQ(StatPath(Y + "/f", false, St), 0);  // y is this thread's last folder now
  ASSERT_EQ(::rename(Y.c_str(), (Y + ".moved").c_str()), 0);
  ASSERT_EQ(::symlink(Outside.c_str(), Y.c_str()), 0);
  EXPECT_EQ(RemoveFile(Y + "/victim"), kErrLinkOnTheWay);
  EXPECT_EQ(LinkOnTheWayOfThread(), Y);
  ASSERT_EQ(::unlink(Y.c_str()), 0);
  ASSERT_EQ(::mkdir(Y.c_str(), 0755), 0);
  EXPECT_EQ(StatPath(Y + "/f", false, St), ENOENT);  // the new folder, not the moved one
  EXPECT_EQ(Snapshot(Outside), Before);
  // Let go, the base's folders leave every thread's cache with it.
  Hold.Release();
  EXPECT_EQ(StatPath(Y + ".moved/f", false, St), 0);
}

INSTANTIATE_TEST_SUITE_P(Kernel, BaseFolders, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& I) { return I.param ? "Walk" : "Openat2"; });

TEST(BaseFolderHold, RefusesRootAndRelativeAndCountsHolders) {
  testsupport::ScopedTempDir Dir;
  TBaseFolderHold A, B;
  EXPECT_EQ(A.Hold("/"), EINVAL);
  EXPECT_EQ(A.Hold("relative"), EINVAL);
  WriteFile(Dir.Sub("file"), "x");
  EXPECT_EQ(A.Hold(Dir.Sub("file")), ENOTDIR);
  ASSERT_EQ(::mkdir(Dir.Sub("b").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(Dir.Sub("b/s").c_str(), 0755), 0);
  ASSERT_EQ(A.Hold(Dir.Sub("b")), 0);
  ASSERT_EQ(B.Hold(Dir.Sub("b")), 0);
  ASSERT_EQ(::rename(Dir.Sub("b/s").c_str(), Dir.Sub("b/t").c_str()), 0);
  ASSERT_EQ(::symlink("t", Dir.Sub("b/s").c_str()), 0);
  PosixStat St;
  A.Release();
  EXPECT_EQ(StatPath(Dir.Sub("b/s/x"), false, St), kErrLinkOnTheWay);  // B still holds it
  B.Release();
  EXPECT_EQ(StatPath(Dir.Sub("b/s/x"), false, St), ENOENT);
}

TEST(OpenOwnFile, TakesOnlyARegularFileOfOursWithOneName) {
  testsupport::ScopedTempDir Dir;
  WriteFile(Dir.Sub("own"), "mine");
  WriteFile(Dir.Sub("target"), "secret");
  ASSERT_EQ(::symlink(Dir.Sub("target").c_str(), Dir.Sub("link").c_str()), 0);
  ASSERT_EQ(::link(Dir.Sub("target").c_str(), Dir.Sub("second").c_str()), 0);
  ASSERT_EQ(::mkfifo(Dir.Sub("fifo").c_str(), 0600), 0);
  PosixFd Fd;
  struct stat St;
  EXPECT_EQ(OpenOwnFile(Dir.Sub("own"), O_WRONLY, Fd, St), 0);
  EXPECT_EQ(St.st_size, 4);
  for (const char* N : {"link", "second", "fifo"}) {
    SCOPED_TRACE(N);
    PosixFd Other;
    EXPECT_EQ(OpenOwnFile(Dir.Sub(N), O_WRONLY, Other, St), EPERM);
    EXPECT_FALSE(Other.IsOpen());
  }
  EXPECT_EQ(OpenOwnFile(Dir.Sub("missing"), O_RDONLY, Fd, St), ENOENT);
  if (testsupport::RunningAsRoot()) {
    // Another user's file, as a run by root meets it in a shared folder.
    ASSERT_EQ(::chown(Dir.Sub("own").c_str(), 65534, 65534), 0);
    PosixFd Other;
    EXPECT_EQ(OpenOwnFile(Dir.Sub("own"), O_WRONLY, Other, St), EPERM);
  }
}

}  // namespace

namespace {

// One folder, however its path is written, is one held base: held by its
// canonical path, reached from its descriptor by every spelling that
// starts with that path, and let go when its last holder lets go.
TEST(HeldBaseIdentity, EverySpellingHoldsTheFolderItIs) {
  testsupport::ScopedTempDir Dir;
  std::string Real;
  ASSERT_EQ(CanonicalPath(Dir.Path(), Real), 0);
  const std::string Base = Real + "/base";
  ASSERT_EQ(::mkdir(Base.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((Real + "/x").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(Base.c_str(), (Real + "/alias").c_str()), 0);
  std::vector<TBaseFolderHold> Holds(5);
  const std::vector<std::string> Spellings = {Base, Real + "//base", Real + "/x/../base", Base + "/",
                                              Real + "/alias"};
  for (size_t I = 0; I < Spellings.size(); ++I) {
    SCOPED_TRACE(Spellings[I]);
    ASSERT_EQ(Holds[I].Hold(Spellings[I]), 0);
    EXPECT_EQ(Holds[I].Path(), Base);
    EXPECT_TRUE(IsHeldBaseFolder(Base));
  }
  // Below it, a swapped folder is met whatever spelling the holder used.
  ASSERT_EQ(::mkdir((Real + "/outside").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((Real + "/outside").c_str(), (Base + "/z").c_str()), 0);
  PosixFd Fd;
  EXPECT_EQ(OpenFile(Base + "/z/new", O_WRONLY | O_CREAT | O_EXCL, 0600, Fd), kErrLinkOnTheWay);
  EXPECT_EQ(LinkOnTheWayOfThread(), Base + "/z");
  for (size_t I = 0; I + 1 < Holds.size(); ++I) Holds[I].Release();
  EXPECT_TRUE(IsHeldBaseFolder(Base));
  Holds.back().Release();
  EXPECT_FALSE(IsHeldBaseFolder(Base));
  struct stat St;
  EXPECT_NE(::lstat((Real + "/outside/new").c_str(), &St), 0);
}

TEST(HeldBaseIdentity, SettledPathIsTheFolderTheSystemReaches) {
  testsupport::ScopedTempDir Dir;
  std::string Real;
  ASSERT_EQ(CanonicalPath(Dir.Path(), Real), 0);
  ASSERT_EQ(::mkdir((Real + "/l").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((Real + "/x").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((Real + "/l").c_str(), (Real + "/alias").c_str()), 0);
  const std::vector<std::pair<std::string, std::string>> Cases = {
      {Real + "/l", Real + "/l"},
      {Real + "//l/", Real + "/l"},
      {Real + "/x/../l/./sub", Real + "/l/sub"},            // "sub" does not exist yet
      {Real + "/alias/sub", Real + "/l/sub"},               // through the link
      {Real + "/alias/new/../sub2", Real + "/l/sub2"},      // ".." in the part still to come
      {Real + "/l/missing/deeper", Real + "/l/missing/deeper"},
  };
  for (const auto& [Written, Settled] : Cases) {
    std::string Out;
    EXPECT_EQ(SettledPath(Written, Out), 0) << Written;
    EXPECT_EQ(Out, Settled) << Written;
  }
  std::string Out;
  EXPECT_EQ(SettledPath("relative/path", Out), EINVAL);
}

// A link on the way counts only when nobody but this user and root could
// have put it there or changed it: its owner, and the folder holding it.
TEST(UntrustedLinkOnTheWay, OnlyLinksOfThisUserOrRootInFoldersNobodyElseMayChange) {
  testsupport::ScopedTempDir Dir;
  std::string Real;
  ASSERT_EQ(CanonicalPath(Dir.Path(), Real), 0);
  ASSERT_EQ(::chmod(Real.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((Real + "/data").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((Real + "/data").c_str(), (Real + "/own").c_str()), 0);
  std::string Link;
  uid_t Owner = 0;
  EXPECT_EQ(UntrustedLinkOnTheWay(Real + "/own/sub", Link, Owner), 0);
  EXPECT_EQ(UntrustedLinkOnTheWay(Real + "/missing/deeper", Link, Owner), 0);
  // A folder others may write to (without the sticky bit) makes its links
  // anybody's.
  ASSERT_EQ(::mkdir((Real + "/pub").c_str(), 0777), 0);
  ASSERT_EQ(::chmod((Real + "/pub").c_str(), 0777), 0);
  ASSERT_EQ(::symlink((Real + "/data").c_str(), (Real + "/pub/l").c_str()), 0);
  EXPECT_EQ(UntrustedLinkOnTheWay(Real + "/pub/l", Link, Owner), EPERM);
  EXPECT_EQ(Link, Real + "/pub/l");
  // With the sticky bit only the link's owner (or root) may replace it.
  ASSERT_EQ(::chmod((Real + "/pub").c_str(), 01777), 0);
  EXPECT_EQ(UntrustedLinkOnTheWay(Real + "/pub/l", Link, Owner), 0);
  // A link leading through another link: both are looked at.
  ASSERT_EQ(::chmod((Real + "/pub").c_str(), 0777), 0);
  ASSERT_EQ(::symlink((Real + "/pub/l").c_str(), (Real + "/chain").c_str()), 0);
  EXPECT_EQ(UntrustedLinkOnTheWay(Real + "/chain/x", Link, Owner), EPERM);
  EXPECT_EQ(Link, Real + "/pub/l");
  if (::geteuid() != 0) return;
  // A link of another user, in a folder of ours.
  ASSERT_EQ(::symlink((Real + "/data").c_str(), (Real + "/theirs").c_str()), 0);
  ASSERT_EQ(::lchown((Real + "/theirs").c_str(), 65534, 65534), 0);
  EXPECT_EQ(UntrustedLinkOnTheWay(Real + "/theirs", Link, Owner), EPERM);
  EXPECT_EQ(Link, Real + "/theirs");
  EXPECT_EQ(Owner, 65534u);
}

}  // namespace
