// The private lock folder and flock-held lock files, across processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/LockFolder.h"
#include <string>
#include <vector>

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

namespace {

// Puts the named variables back as they were.
class SavedVariables {
 public:
  explicit SavedVariables(std::initializer_list<const char*> Names) {
    for (const char* Name : Names) {
      const char* V = ::getenv(Name);
      saved_.push_back({Name, V != nullptr, V ? V : ""});
    }
  }
  ~SavedVariables() {
    for (const Var& V : saved_)
      if (V.Present) ::setenv(V.Name.c_str(), V.Value.c_str(), 1); else ::unsetenv(V.Name.c_str());
  }

 private:
  struct Var {
    std::string Name;
    bool Present;
    std::string Value;
  };
  std::vector<Var> saved_;
};

}  // namespace

TEST(PrivateLockFolder, RefusesAFolderOpenToOthers) {
  testsupport::ScopedTempDir Dir;
  SavedVariables Saved{"CORVELLE_RUNTIME_DIR"};
  ::setenv("CORVELLE_RUNTIME_DIR", Dir.Path().c_str(), 1);
  const std::string Planted = Dir.Path() + "/corvelle";
  ASSERT_EQ(::mkdir(Planted.c_str(), 0777), 0);
  ::chmod(Planted.c_str(), 0777);
  int64_t Code = 0;
  EXPECT_EQ(PrivateLockFolder(&Code), "");
  EXPECT_EQ(Code, 5);
}

// A cron job, an ssh command and the desktop of one user differ in
// XDG_RUNTIME_DIR and TMPDIR; all of them meet in one folder.
TEST(PrivateLockFolder, TheSameWhateverTheRuntimeAndTemporaryFolders) {
  testsupport::ScopedTempDir Dir;
  SavedVariables Saved{"CORVELLE_RUNTIME_DIR", "XDG_RUNTIME_DIR", "TMPDIR", "HOME"};
  ::unsetenv("CORVELLE_RUNTIME_DIR");
  ::setenv("HOME", Dir.Path().c_str(), 1);
  const std::string Run = "/run/user/" + std::to_string(::geteuid());
  struct stat St;
  const bool RunOurs = ::stat(Run.c_str(), &St) == 0 && St.st_uid == ::geteuid();
  const std::string Want = RunOurs ? Run + "/corvelle" : Dir.Path() + "/.cache/CorvelleSynchronizer/run-" + std::to_string(::geteuid());
  ::mkdir(Dir.Sub("rt").c_str(), 0700);
  for (const char* Runtime : {"", "rt"}) {
    for (const char* Tmp : {"", "rt"}) {
      SCOPED_TRACE(std::string(Runtime) + "|" + Tmp);
      if (*Runtime) ::setenv("XDG_RUNTIME_DIR", Dir.Sub(Runtime).c_str(), 1); else ::unsetenv("XDG_RUNTIME_DIR");
      if (*Tmp) ::setenv("TMPDIR", Dir.Sub(Tmp).c_str(), 1); else ::unsetenv("TMPDIR");
      EXPECT_EQ(PrivateLockFolder(), Want);
    }
  }
  ASSERT_EQ(::lstat(Want.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0700u);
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
