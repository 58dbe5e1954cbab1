// The job lock of a running profile: its name, and that it keeps a second
// run out across processes, frees itself when its holder dies and is removed
// only by its holder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include "filesystem/SyncFileStuff_direntries.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/LockFolder.h"
#include "platform/PosixFs.h"
#include "platform/WideString.h"
#include "tests/support/TestSupport.h"

namespace {

// A child process that takes the job lock of Profile and holds it until it
// is killed. Fails the test when the child cannot take it.
class LockHoldingChild {
 public:
  explicit LockHoldingChild(const WideString& Profile) {
    int Pipe[2];
    if (::pipe(Pipe) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(Pipe[0]);
      const THandle Lock = CreateMutexW(nullptr, true, GetJobLockName(Profile));
      const char Answer = Lock != nullptr ? 'Y' : 'N';
      (void)!::write(Pipe[1], &Answer, 1);
      for (;;) ::pause();
    }
    ::close(Pipe[1]);
    char Answer = 0;
    EXPECT_EQ(::read(Pipe[0], &Answer, 1), 1);
    EXPECT_EQ(Answer, 'Y') << "the child could not take the lock";
    ::close(Pipe[0]);
  }
  ~LockHoldingChild() { Kill(); }

  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int Status = 0;
    ::waitpid(pid_, &Status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

bool Exists(const WideString& Path) { return ::access(WideToUtf8(Path).c_str(), F_OK) == 0; }

std::string CanonicalOf(const std::string& Path) {
  std::string Out;
  return CanonicalPath(Path, Out) == 0 ? Out : Path;
}

}  // namespace

TEST(JobLock, NameLiesInThePrivateLockFolder) {
  const WideString Name = GetJobLockName(u"My Profile");
  EXPECT_EQ(WideToUtf8(Name), PrivateLockFolder() + "/quellmark$tarv$profilerunningmutex$My Profile");
  EXPECT_EQ(GetJobLockName(u"My Profile"), Name);  // the same in every call
  // Names that differ only in characters the encoding shifts stay apart, and
  // none of them reaches outside the folder.
  const WideString Slash = GetJobLockName(u"a/b"), Colon = GetJobLockName(u"a:b"), Plain = GetJobLockName(u"a-b");
  EXPECT_NE(Slash, Colon);
  EXPECT_NE(Slash, Plain);
  EXPECT_EQ(ExtractFilePathW(Slash), ExtractFilePathW(Name));
  EXPECT_EQ(ExtractFilePathW(GetJobLockName(u"../../x")), ExtractFilePathW(Name));
  // Case is kept: "A" and "a" are two profiles.
  EXPECT_NE(GetJobLockName(u"Backup"), GetJobLockName(u"backup"));
}

TEST(JobLock, LongProfileNamesStayDistinctAndUsable) {
  const WideString Long1 = std::u16string(300, u'x') + u"1";
  const WideString Long2 = std::u16string(300, u'x') + u"2";
  const WideString N1 = GetJobLockName(Long1), N2 = GetJobLockName(Long2);
  EXPECT_NE(N1, N2);
  EXPECT_LE(WideToUtf8(ExtractFileNameW(N1)).size(), 255u);
  EXPECT_LE(WideToUtf8(ExtractFileNameW(GetJobLockName(std::u16string(200, u'\u00e9')))).size(), 255u);
  const THandle H = CreateMutexW(nullptr, true, N1);
  ASSERT_NE(H, nullptr) << GetLastError();
  CloseHandle(H);
}

TEST(JobLock, SecondStarterIsRefusedAndOnlyTheHolderRemovesIt) {
  const WideString Name = GetJobLockName(u"refusal");
  const THandle Held = CreateMutexW(nullptr, true, Name);
  ASSERT_NE(Held, nullptr) << GetLastError();
  // Another thread of this process and another process both find it taken.
  SetLastError(0);
  EXPECT_EQ(CreateMutexW(nullptr, true, Name), nullptr);
  EXPECT_EQ(GetLastError(), 183);
  EXPECT_EQ(testsupport::RunInChild([&] {
              const THandle H = CreateMutexW(nullptr, true, Name);
              return H == nullptr && GetLastError() == 183 ? 0 : 1;
            }),
            0);
  // The refused attempts left the holder's file in place.
  EXPECT_TRUE(Exists(Name));
  CloseHandle(Held);
  EXPECT_FALSE(Exists(Name));
  const THandle Again = CreateMutexW(nullptr, true, Name);
  EXPECT_NE(Again, nullptr);
  CloseHandle(Again);
}

TEST(JobLock, FreesWhenTheHolderIsKilled) {
  const WideString Name = GetJobLockName(u"killed holder");
  LockHoldingChild Child(u"killed holder");
  SetLastError(0);
  EXPECT_EQ(CreateMutexW(nullptr, true, Name), nullptr);
  EXPECT_EQ(GetLastError(), 183);
  Child.Kill();
  // The dead holder's file is still there, but its lock is gone.
  EXPECT_TRUE(Exists(Name));
  const THandle H = CreateMutexW(nullptr, true, Name);
  ASSERT_NE(H, nullptr) << GetLastError();
  CloseHandle(H);
}

// The lock is the profile's of one settings file: a profile named alike in
// another settings file has a lock of its own, while every name of one file
// (a link to it, a path through "..") meets the same lock.
TEST(JobLock, SettingsFilesKeepTheirProfilesApart) {
  testsupport::ScopedTempDir Temp;
  ASSERT_EQ(::mkdir(Temp.Sub("a").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(Temp.Sub("b").c_str(), 0700), 0);
  for (const char* File : {"a/jobs.cfg", "b/jobs.cfg"}) testsupport::WriteFile(Temp.Sub(File), "");
  ASSERT_EQ(::symlink(Temp.Sub("a/jobs.cfg").c_str(), Temp.Sub("b/link.cfg").c_str()), 0);
  const auto NameUnder = [](const std::string& Cfg) {
    TNxMemIniFile Store(Utf8ToWide(Cfg));
    MainSettingsStore = &Store;
    ThreadSettingsStore = nullptr;
    const WideString Name = GetJobLockName(u"Big");
    MainSettingsStore = nullptr;
    return Name;
  };
  const WideString A = NameUnder(Temp.Sub("a/jobs.cfg")), B = NameUnder(Temp.Sub("b/jobs.cfg"));
  EXPECT_NE(A, B);
  EXPECT_EQ(NameUnder(Temp.Sub("b/link.cfg")), A);
  EXPECT_EQ(NameUnder(Temp.Sub("b/../a/jobs.cfg")), A);
  EXPECT_EQ(A, GetJobLockName(u"Big", CanonicalOf(Temp.Sub("a/jobs.cfg"))));
  EXPECT_EQ(ExtractFilePathW(A), ExtractFilePathW(GetJobLockName(u"Big")));
  // A name at the length limit keeps both parts and still fits.
  const WideString Long = GetJobLockName(std::u16string(300, u'x'), "/some/settings.cfg");
  EXPECT_LE(WideToUtf8(ExtractFileNameW(Long)).size(), 255u);
  EXPECT_NE(Long, GetJobLockName(std::u16string(300, u'x'), "/other/settings.cfg"));
  // One held in one file blocks a second run of it, not the other file's.
  const THandle Held = CreateMutexW(nullptr, true, A);
  ASSERT_NE(Held, nullptr) << GetLastError();
  EXPECT_EQ(CreateMutexW(nullptr, true, NameUnder(Temp.Sub("b/link.cfg"))), nullptr);
  const THandle Other = CreateMutexW(nullptr, true, B);
  EXPECT_NE(Other, nullptr) << GetLastError();
  CloseHandle(Other);
  CloseHandle(Held);
}
