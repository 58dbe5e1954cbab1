// Lock-file mutexes between threads and processes, critical sections, ticks,
// error-code mapping and the small arithmetic, colour, memory and case helpers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "foundation/NxUtils.h"
#include "platform/LockFolder.h"
#include "tests/support/TestSupport.h"

namespace {

// Checks the platform helpers against real system state: lock files on disk, other threads, a
// forked process and the monotonic clock. In the mutex tests LockName builds a path in the private
// lock folder, CreateMutexW claims it or returns null and leaves a code for GetLastError, and
// CloseHandle releases it and removes the file. SetLastError clears the code before the calls
// whose code is compared, so an old value cannot pass for a new one. Exists uses lstat, so it sees
// a link itself and not what the link points to.
bool Exists(const std::string& Path) {
  struct stat St;
  return ::lstat(Path.c_str(), &St) == 0;
}

WideString LockName(const std::string& Leaf) {
  const std::string Folder = PrivateLockFolder();
  // An ASSERT cannot stand in a function that returns a value, so an empty folder marks the test
  // as failed and the path is still built.
  EXPECT_FALSE(Folder.empty());
  return Utf8ToWide(Folder + "/" + Leaf);
}

}  // namespace

TEST(NamedMutex, SecondAcquisitionFailsUntilClosed) {
  const WideString Name = LockName("job-a.lck");
  SetLastError(0);
  THandle First = CreateMutexW(nullptr, true, Name);
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(GetLastError(), 0);
  EXPECT_TRUE(Exists(WideToUtf8(Name)));

  SetLastError(0);
  EXPECT_EQ(CreateMutexW(nullptr, true, Name), nullptr);
  EXPECT_EQ(GetLastError(), 183);
  // Another thread of the same process is refused as well.
  THandle FromThread = reinterpret_cast<THandle>(1);
  std::thread([&] { FromThread = CreateMutexW(nullptr, true, Name); }).join();
  EXPECT_EQ(FromThread, nullptr);

  CloseHandle(First);
  EXPECT_FALSE(Exists(WideToUtf8(Name)));
  THandle Again = CreateMutexW(nullptr, true, Name);
  ASSERT_NE(Again, nullptr);
  EXPECT_TRUE(Exists(WideToUtf8(Name)));
  CloseHandle(Again);
}

TEST(NamedMutex, StaleFileDoesNotBlockAndFailuresSetTheCode) {
  const WideString Name = LockName("stale.lck");
  testsupport::WriteFile(WideToUtf8(Name), "left over");
  THandle H = CreateMutexW(nullptr, true, Name);
  ASSERT_NE(H, nullptr);
  CloseHandle(H);

  testsupport::ScopedTempDir Dir;
  SetLastError(0);
  EXPECT_EQ(CreateMutexW(nullptr, true, Utf8ToWide(Dir.Sub("missing/x.lck"))), nullptr);
  EXPECT_EQ(GetLastError(), 2);
  // A link planted at the lock's name is never followed.
  const std::string Link = Dir.Sub("link.lck");
  ASSERT_EQ(::symlink(Dir.Sub("target").c_str(), Link.c_str()), 0);
  EXPECT_EQ(CreateMutexW(nullptr, true, Utf8ToWide(Link)), nullptr);
  // The target did not exist before, so a call that followed the link and created the file would
  // have left it here.
  EXPECT_FALSE(Exists(Dir.Sub("target")));
  SetLastError(0);
  EXPECT_EQ(CreateMutexW(nullptr, true, u""), nullptr);
  EXPECT_NE(GetLastError(), 0);
}

TEST(NamedMutex, OtherProcessHoldsUntilKilled) {
  const WideString Name = LockName("shared.lck");
  int Ready[2];
  ASSERT_EQ(::pipe(Ready), 0);
  fflush(nullptr);
  const pid_t Child = ::fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    THandle H = CreateMutexW(nullptr, true, Name);
    const char Ok = H ? 'y' : 'n';
    (void)!::write(Ready[1], &Ok, 1);
    for (;;) ::pause();  // holds the lock until killed
  }
  ::close(Ready[1]);
  char Ok = 0;
  // Blocks until the child reports, so the parent does not try the name too early. The parent
  // closed its own write end first; if the child died before writing, the read would return 0
  // instead of hanging.
  ASSERT_EQ(::read(Ready[0], &Ok, 1), 1);
  ::close(Ready[0]);
  ASSERT_EQ(Ok, 'y');

  SetLastError(0);
  EXPECT_EQ(CreateMutexW(nullptr, true, Name), nullptr);
  EXPECT_EQ(GetLastError(), 183);

  ::kill(Child, SIGKILL);
  // The signal is only sent at this point. Waiting for the child to end makes sure its descriptors
  // are closed before the name is tried again.
  int Status = 0;
  ::waitpid(Child, &Status, 0);
  // The dead holder's file is still there, but its lock died with it.
  EXPECT_TRUE(Exists(WideToUtf8(Name)));
  THandle Mine = CreateMutexW(nullptr, true, Name);
  EXPECT_NE(Mine, nullptr);
  CloseHandle(Mine);
}

TEST(NamedMutex, CloseHandleEdges) {
  CloseHandle(nullptr);
  TNxHandleObject Other;
  try {
    CloseHandle(&Other);
    FAIL() << "a foreign handle was accepted";
  } catch (const std::invalid_argument& E) {
    EXPECT_STREQ(E.what(), "Invalid handle passed to CloseHandle");
  }
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
  TRTLCriticalSection Cs;
  EXPECT_THROW(EnterCriticalSection(Cs), std::logic_error);
  InitializeCriticalSection(Cs);
  EnterCriticalSection(Cs);
  EnterCriticalSection(Cs);
  bool OtherGotIt = true;
  // The attempt must come from another thread, as the owner of a recursive mutex would get it
  // again.
  std::thread([&] { OtherGotIt = Cs.Mutex->try_lock(); }).join();
  EXPECT_FALSE(OtherGotIt);
  // Two enters need two leaves before another thread can get in.
  LeaveCriticalSection(Cs);
  LeaveCriticalSection(Cs);
  std::thread([&] {
    OtherGotIt = Cs.Mutex->try_lock();
    if (OtherGotIt) Cs.Mutex->unlock();
  }).join();
  EXPECT_TRUE(OtherGotIt);
  DeleteCriticalSection(Cs);
  EXPECT_THROW(LeaveCriticalSection(Cs), std::logic_error);
}

TEST(TickCount, FollowsTheMonotonicClock) {
  const int64_t A = GetTickCount64();
  const uint32_t Low = GetTickCount();
  const int64_t B = GetTickCount64();
  EXPECT_LE(A, B);
  // Unsigned subtraction stays right when the low 32 bits wrap between the readings: 1 minus
  // 0xFFFFFFFF gives 2.
  EXPECT_LE(static_cast<uint32_t>(Low - static_cast<uint32_t>(A)), static_cast<uint32_t>(B - A));
  timespec Ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &Ts);
  EXPECT_LE(B, static_cast<int64_t>(Ts.tv_sec) * 1000 + Ts.tv_nsec / 1000000);
}

TEST(ErrorCodes, MacErrors) {
  struct Case {
    int64_t Mac, Want;
  };
  // -48 becomes 100000 + 48 = 100048. This offset holds down to -100000, which gives 200000;
  // -100001 only loses its sign, and the positive 7 passes through.
  for (const Case& C : std::vector<Case>{{0, 0},
                                         {-5000, 5},
                                         {-61, 5},
                                         {-54, 5},
                                         {-1417, 18},
                                         {-1410, 123},
                                         {-37, 123},
                                         {-120, 3},
                                         {-35, 3},
                                         {-49, 32},
                                         {-43, 2},
                                         {-42, 4},
                                         {-41, 8},
                                         {-36, 31},
                                         {-48, 100048},
                                         {-1, 100001},
                                         {-100000, 200000},
                                         {-100001, 100001},
                                         {7, 7}}) {
    SCOPED_TRACE(C.Mac);
    EXPECT_EQ(MacErrorToWindowsError(C.Mac), C.Want);
  }
}

TEST(Arithmetic, MulDivColoursAndMemory) {
  // Exact halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
  EXPECT_EQ(MulDiv(5, 1, 2), 2);
  EXPECT_EQ(MulDiv(7, 1, 2), 4);
  EXPECT_EQ(MulDiv(-5, 1, 2), -2);
  EXPECT_EQ(MulDiv(100000, 30000, 1000), 3000000);  // product beyond 32 bits
  EXPECT_EQ(MulDiv(-2147483647 - 1, 1, 1), INT32_MIN);
  EXPECT_THROW(MulDiv(65536, 65536, 1), std::out_of_range);
  EXPECT_THROW(MulDiv(1, 1, 0), std::domain_error);
  EXPECT_EQ(Min(-3, 2), -3);

  // Red sits in the lowest byte, so RGB(1, 2, 3) is 1 + 2 * 256 + 3 * 65536. The palette forms
  // mark the top byte: 2 for PaletteRGB, 1 for PaletteIndex.
  EXPECT_EQ(RGB(255, 0, 0), 255u);
  EXPECT_EQ(PaletteRGB(0, 0, 0), 33554432u);
  EXPECT_EQ(PaletteIndex(7), 16777223u);
  EXPECT_EQ(GetRValue(RGB(1, 2, 3)), 1);
  EXPECT_EQ(GetGValue(RGB(1, 2, 3)), 2);
  EXPECT_EQ(GetBValue(RGB(1, 2, 3)), 3);
  EXPECT_EQ(HiWord(0x12345678u), 0x1234);

  char Buf[8] = "abcdef";
  // A plain forward byte copy would read bytes it had just overwritten and give aaaaaf.
  MoveMemory(Buf + 1, Buf, 4);  // overlapping
  EXPECT_STREQ(Buf, "aabcdf");
  FillMemory(Buf, 2, 'z');
  EXPECT_STREQ(Buf, "zzbcdf");
  ZeroMemory(Buf + 3, 0);
  EXPECT_STREQ(Buf, "zzbcdf");
  EXPECT_THROW(CopyMemory(Buf, Buf, -1), std::out_of_range);
  EXPECT_THROW(ZeroMemory(Buf, -1), std::out_of_range);
}

TEST(WideCase, UnicodeLetters) {
  // The sharp s has no single capital letter and stays as it is, so the length does not change.
  EXPECT_EQ(WideUpperCase(u"abc äöü é ß ω я"), u"ABC ÄÖÜ É ß Ω Я");
  EXPECT_EQ(WideLowerCase(u"ÄÖÜ ÉΩЯ XY"), u"äöü éωя xy");
  EXPECT_EQ(WideUpperCase(u"\U00010428"), u"\U00010400");  // Deseret, outside the BMP
  // Half of a surrogate pair is no character, and it comes back unchanged.
  const WideString Lone(1, u'\xD800');
  EXPECT_EQ(WideUpperCase(Lone), Lone);
}

TEST(MoveFileCall, ReturnsErrorCodes) {
  testsupport::ScopedTempDir Dir;
  EXPECT_EQ(MoveFile(Dir.Sub("missing"), Dir.Sub("x")), 5);
  testsupport::WriteFile(Dir.Sub("a"), "1");
  testsupport::WriteFile(Dir.Sub("b"), "2");
  // An existing target is replaced, so b ends up with the content of a.
  EXPECT_EQ(MoveFile(Dir.Sub("a"), Dir.Sub("b")), 0);
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("b")), "1");
}
