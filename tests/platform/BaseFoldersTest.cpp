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
  // A link at the end of a path below the base: written through never, its
  // own times set where a change would follow it.
  ASSERT_EQ(::symlink((Outside + "/victim").c_str(), (Base + "/end").c_str()), 0);
  EXPECT_EQ(OpenFile(Base + "/end", O_WRONLY | O_TRUNC, 0, Fd), ELOOP);
  const timespec Times[2] = {{1000, 0}, {1000, 0}};
  EXPECT_EQ(SetPathTimes(Base + "/end", Times, true), 0);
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
