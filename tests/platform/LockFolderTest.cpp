// The private lock folder and flock-held lock files, across processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/LockFolder.h"
#include "tests/support/TestSupport.h"

TEST(PrivateLockFolder, IsOursAndClosedToOthers) {
  const std::string Folder = PrivateLockFolder();
  ASSERT_FALSE(Folder.empty());
  struct stat St;
  ASSERT_EQ(::lstat(Folder.c_str(), &St), 0);
  EXPECT_TRUE(S_ISDIR(St.st_mode));
  EXPECT_EQ(St.st_mode & 0777, 0700u);
  EXPECT_EQ(PrivateLockFolder(), Folder);
}

TEST(PrivateLockFolder, RefusesAFolderOpenToOthers) {
  testsupport::ScopedTempDir Dir;
  const std::string Old = ::getenv("TMPDIR");
  ::setenv("TMPDIR", Dir.Path().c_str(), 1);
  const std::string Planted = Dir.Path() + "/corvelle-" + std::to_string(::geteuid());
  ASSERT_EQ(::mkdir(Planted.c_str(), 0777), 0);
  ::chmod(Planted.c_str(), 0777);
  int64_t Code = 0;
  EXPECT_EQ(PrivateLockFolder(&Code), "");
  EXPECT_EQ(Code, 5);
  ::setenv("TMPDIR", Old.c_str(), 1);
}

TEST(FileLock, SecondHolderRefusedUntilHolderDies) {
  const std::string Path = PrivateLockFolder() + "/contended.lock";
  int Ready[2];
  ASSERT_EQ(::pipe(Ready), 0);
  const pid_t Holder = ::fork();
  ASSERT_GE(Holder, 0);
  if (Holder == 0) {
    FileLock Lock;
    int64_t Code = 0;
    const char Ok = Lock.TryAcquire(Path, Code) ? 'y' : 'n';
    (void)!::write(Ready[1], &Ok, 1);
    ::pause();
    ::_exit(0);
  }
  char Ok = 0;
  ASSERT_EQ(::read(Ready[0], &Ok, 1), 1);
  ASSERT_EQ(Ok, 'y');

  FileLock Mine;
  int64_t Code = 0;
  EXPECT_FALSE(Mine.TryAcquire(Path, Code));
  EXPECT_EQ(Code, 183);

  ::kill(Holder, SIGKILL);
  ::waitpid(Holder, nullptr, 0);
  // The dead holder's file stays behind but no longer blocks.
  EXPECT_TRUE(Mine.TryAcquire(Path, Code)) << Code;
  Mine.Release();
  EXPECT_NE(::access(Path.c_str(), F_OK), 0);
  ::close(Ready[0]);
  ::close(Ready[1]);
}

TEST(FileLock, NeverFollowsALink) {
  testsupport::ScopedTempDir Dir;
  const std::string Target = Dir.Sub("victim");
  testsupport::WriteFile(Target, "keep");
  const std::string Path = PrivateLockFolder() + "/linked.lock";
  ASSERT_EQ(::symlink(Target.c_str(), Path.c_str()), 0);
  FileLock Lock;
  int64_t Code = 0;
  EXPECT_FALSE(Lock.TryAcquire(Path, Code));
  EXPECT_NE(Code, 0);
  ::unlink(Path.c_str());
  EXPECT_EQ(testsupport::ReadFile(Target), "keep");
}
