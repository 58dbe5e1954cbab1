// The private lock folder and flock-held lock files, across processes.
#include <gtest/gtest.h>
#include <pwd.h>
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
  std::string Problem;
  EXPECT_EQ(PrivateLockFolder(&Code, &Problem), "");
  EXPECT_EQ(Code, 5);
  EXPECT_EQ(Problem, "cannot use the lock folder " + Planted + ": it is open to other users");
}

// A cron job, an ssh command, a "sudo -E" run and the desktop of one user
// differ in HOME, XDG_RUNTIME_DIR and TMPDIR, and /run/user/<uid> comes with a
// login; all of them meet in one folder below the password entry's home.
// (Only the path is computed: the real home is never touched.)
TEST(PrivateLockFolder, TheSameWhateverTheSessionAndEnvironment) {
  testsupport::ScopedTempDir Dir;
  SavedVariables Saved{"CORVELLE_RUNTIME_DIR", "XDG_RUNTIME_DIR", "TMPDIR", "HOME"};
  ::unsetenv("CORVELLE_RUNTIME_DIR");
  const passwd* Entry = ::getpwuid(::geteuid());
  ASSERT_NE(Entry, nullptr);
  std::string Home = Entry->pw_dir;
  while (Home.size() > 1 && Home.back() == '/') Home.pop_back();
  struct stat HomeSt {};
  const bool OwnHome = ::stat(Home.c_str(), &HomeSt) == 0 && S_ISDIR(HomeSt.st_mode) && HomeSt.st_uid == ::geteuid();
  const std::string Want = OwnHome ? (Home == "/" ? "" : Home) + "/.cache/CorvelleSynchronizer/run-" +
                                         std::to_string(::geteuid())
                                   : "/var/tmp/CorvelleSynchronizer-run-" + std::to_string(::geteuid());
  ::mkdir(Dir.Sub("rt").c_str(), 0700);
  ::mkdir(Dir.Sub("home").c_str(), 0700);
  for (const char* Runtime : {"", "rt"}) {
    for (const char* Tmp : {"", "rt"}) {
      for (const char* HomeVar : {"", "home"}) {
        SCOPED_TRACE(std::string(Runtime) + "|" + Tmp + "|" + HomeVar);
        if (*Runtime) ::setenv("XDG_RUNTIME_DIR", Dir.Sub(Runtime).c_str(), 1); else ::unsetenv("XDG_RUNTIME_DIR");
        if (*Tmp) ::setenv("TMPDIR", Dir.Sub(Tmp).c_str(), 1); else ::unsetenv("TMPDIR");
        if (*HomeVar) ::setenv("HOME", Dir.Sub(HomeVar).c_str(), 1); else ::unsetenv("HOME");
        EXPECT_EQ(PrivateLockFolderPath(), Want);
      }
    }
  }
  // The test runs' own folder, when named, is used instead.
  ::setenv("CORVELLE_RUNTIME_DIR", Dir.Path().c_str(), 1);
  EXPECT_EQ(PrivateLockFolderPath(), Dir.Path() + "/corvelle");
}

namespace {

// A system account whose home is not a folder of its own, that a child of
// root may become ("nobody" with "/nonexistent"); nullptr, with the reason
// to skip, where there is none.
const passwd* AccountWithoutAHome(std::string& Why) {
  if (::geteuid() != 0) {
    Why = "only root can run a child as another user";
    return nullptr;
  }
  const passwd* Nobody = ::getpwnam("nobody");
  struct stat St {};
  if (Nobody == nullptr)
    Why = "no user nobody";
  else if (::stat(Nobody->pw_dir, &St) == 0 && S_ISDIR(St.st_mode) && St.st_uid == Nobody->pw_uid)
    Why = "nobody has a home of its own here";
  else
    return Nobody;
  return nullptr;
}

}  // namespace

// A system account whose home is not a folder of its own ("nobody" with
// "/nonexistent") gets a lock folder of its own in /var/tmp, whatever its
// environment says, and can take locks there.
TEST(PrivateLockFolder, AnAccountWithoutAHomeOfItsOwnLocksInVarTmp) {
  std::string Why;
  const passwd* Nobody = AccountWithoutAHome(Why);
  if (Nobody == nullptr) GTEST_SKIP() << Why;
  const uid_t Uid = Nobody->pw_uid;
  const std::string Want = "/var/tmp/CorvelleSynchronizer-run-" + std::to_string(Uid);
  const pid_t Child = ::fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    ::unsetenv("CORVELLE_RUNTIME_DIR");
    ::setenv("HOME", "/tmp", 1);
    if (::setresgid(Nobody->pw_gid, Nobody->pw_gid, Nobody->pw_gid) != 0 || ::setresuid(Uid, Uid, Uid) != 0) ::_exit(3);
    if (PrivateLockFolderPath() != Want) ::_exit(4);
    int64_t Code = 0;
    std::string Problem;
    if (PrivateLockFolder(&Code, &Problem) != Want) ::_exit(5);
    ::_exit(0);
  }
  int Status = 0;
  ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "child status " << Status;
  ::rmdir(Want.c_str());
}

// Another user who makes the first name in /var/tmp before an account
// without a home of its own (a folder of theirs, or a link) only moves the
// account to the next name: every session of it meets that one folder, so
// its runs still run one at a time.
TEST(PrivateLockFolder, ANamePlantedByAnotherUserMovesToTheNextName) {
  std::string Why;
  const passwd* Nobody = AccountWithoutAHome(Why);
  if (Nobody == nullptr) GTEST_SKIP() << Why;
  struct stat St {};
  const uid_t Uid = Nobody->pw_uid;
  const gid_t Gid = Nobody->pw_gid;
  const std::string First = "/var/tmp/CorvelleSynchronizer-run-" + std::to_string(Uid);
  for (const bool AsLink : {false, true}) {
    SCOPED_TRACE(AsLink ? "a link" : "a folder of root");
    const std::string Next = First + ".1";
    if (::lstat(First.c_str(), &St) == 0 || ::lstat(Next.c_str(), &St) == 0)
      GTEST_SKIP() << First << " is in use here";
    ASSERT_EQ(AsLink ? ::symlink("/var/tmp", First.c_str()) : ::mkdir(First.c_str(), 0755), 0);
    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      ::unsetenv("CORVELLE_RUNTIME_DIR");
      if (::setresgid(Gid, Gid, Gid) != 0 || ::setresuid(Uid, Uid, Uid) != 0) ::_exit(3);
      if (PrivateLockFolderPath() != First + ".1") ::_exit(4);
      int64_t Code = 0;
      std::string Problem;
      const std::string Folder = PrivateLockFolder(&Code, &Problem);
      if (Folder != First + ".1") ::_exit(5);
      // Computed again by another session, the same folder.
      if (PrivateLockFolderPath() != Folder) ::_exit(6);
      FileLock A, B;
      if (!A.TryAcquire(Folder + "/job.lock", Code)) ::_exit(7);
      if (B.TryAcquire(Folder + "/job.lock", Code) || Code != 183) ::_exit(8);
      ::_exit(0);
    }
    int Status = 0;
    ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "child status " << Status;
    // The planted name was left as it was.
    ASSERT_EQ(::lstat(First.c_str(), &St), 0);
    EXPECT_EQ(St.st_uid, 0u);
    EXPECT_EQ(AsLink, S_ISLNK(St.st_mode));
    testsupport::RemoveTree(Next);
    if (AsLink)
      ::unlink(First.c_str());
    else
      ::rmdir(First.c_str());
  }
}

// A lock folder that another user made (a root run with the user's
// environment) is refused with that reason, and nothing is made in it.
TEST(PrivateLockFolder, RefusesAFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  const passwd* Nobody = ::getpwnam("nobody");
  ASSERT_NE(Nobody, nullptr);
  testsupport::ScopedTempDir Dir;
  SavedVariables Saved{"CORVELLE_RUNTIME_DIR"};
  ::setenv("CORVELLE_RUNTIME_DIR", Dir.Path().c_str(), 1);
  const std::string Planted = Dir.Path() + "/corvelle";
  ASSERT_EQ(::mkdir(Planted.c_str(), 0700), 0);
  ASSERT_EQ(::chown(Planted.c_str(), Nobody->pw_uid, Nobody->pw_gid), 0);
  int64_t Code = 0;
  std::string Problem;
  EXPECT_EQ(PrivateLockFolder(&Code, &Problem), "");
  EXPECT_EQ(Code, 5);
  EXPECT_EQ(Problem, "cannot use the lock folder " + Planted + ": it belongs to uid " + std::to_string(Nobody->pw_uid));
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
