// Streams, the wide-name file stream, the event-call binding, LStatHooked and
// ReadStreamAsString.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "foundation/NxUtils_winapi.h"
#include "foundation/TnTClasses.h"
#include "tests/support/TestSupport.h"

namespace {

// Each name is written through the wide path and then read by its UTF-8 bytes with a separate
// helper, so an encoding mistake shared by the stream's writing and reading would still show.
TEST(TnTFileStream, OpensNamesOutsideLatin1ByTheirUtf8Form) {
  testsupport::ScopedTempDir Dir;
  for (const WideString& Name : {WideString(u"Grüße.txt"), WideString(u"日本語.txt")}) {
    const WideString Path = Utf8ToWide(Dir.Path()) + u"/" + Name;
    {
      // The inner scope destroys the writer before the file is read back and opened a second time.
      TTnTFileStream F(Path, fmCreate);
      F.WriteBuffer("hello", 5);
    }
    EXPECT_EQ(testsupport::ReadFile(Dir.Path() + "/" + WideToUtf8(Name)), "hello");
    TTnTFileStream R(Path, fmOpenRead | fmShareDenyWrite);
    EXPECT_EQ(R.GetSize(), 5);
    EXPECT_EQ(ReadStreamAsString(R), "hello");
  }
}

TEST(TnTFileStream, OpenFailuresThrowWithNameAndCode) {
  testsupport::ScopedTempDir Dir;
  // Cleared first, so that the 2 read from GetLastError below can only come from the failed open.
  SetLastError(0);
  try {
    TTnTFileStream F(Utf8ToWide(Dir.Sub("missing")), fmOpenRead);
    FAIL() << "no throw";
  } catch (const EFOpenError& E) {
    EXPECT_NE(std::string(E.what()).find("Cannot open file \"" + Dir.Sub("missing") + "\""), std::string::npos);
    EXPECT_EQ(E.ErrorCode, 2);
    EXPECT_EQ(GetLastError(), 2);
  }
  // A failed create has its own exception type, and the missing parent folders "no/such" are not
  // made on the way.
  EXPECT_THROW(TTnTFileStream(Utf8ToWide(Dir.Sub("no/such/file")), fmCreate), EFCreateError);
  // A folder is not a file stream.
  EXPECT_THROW(TTnTFileStream(Utf8ToWide(Dir.Path()), fmOpenRead), EFOpenError);
  // Stream errors are expected failures.
  EXPECT_THROW(TTnTFileStream(Utf8ToWide(Dir.Sub("missing")), fmOpenRead), SoftException);
}

// A FIFO (or socket, or device) is refused at once in every mode: opened
// plainly, a FIFO without its other end would hold the thread forever. The
// child's alarm turns such a hang into a failure.
TEST(TnTFileStream, FifoIsRefusedAtOnce) {
  testsupport::ScopedTempDir Dir;
  const std::string Fifo = Dir.Sub("pipe");
  ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
  // The child returns its count of refusals: one for each of the four modes plus one for
  // LoadFromFile makes 5. A hang ends in SIGALRM, whose default action kills the child before it
  // can return a count.
  EXPECT_EQ(testsupport::RunInChild([&] {
              ::alarm(5);
              int Refused = 0;
              for (const uint16_t Mode : {fmOpenRead, fmOpenWrite, fmOpenReadWrite, fmCreate}) {
                try {
                  TFileStream F(Fifo, Mode | fmShareDenyNone);
                } catch (const EFileStreamError& E) {
                  const bool Clear = std::string(E.what()).find("not a regular file") != std::string::npos;
                  // A refusal counts only if the exception's code, the thread's last error and the
                  // message all agree.
                  if (E.ErrorCode == 50 && GetLastError() == 50 && Clear) ++Refused;
                }
              }
              // Loading a memory stream from a path must refuse the FIFO as well, not only a file
              // stream opened directly.
              TMemoryStream M;
              try {
                M.LoadFromFile(Fifo);
              } catch (const EFOpenError&) {
                ++Refused;
              }
              return Refused;
            }),
            5);
}

TEST(TnTFileStream, CreateUsesRightsAndModesKeepContent) {
  testsupport::ScopedTempDir Dir;
  const std::string Path = Dir.Sub("r.bin");
  // The umask belongs to the whole process, so it is fixed for the creation and put back right
  // after. 022 takes no bit from 0600, so exactly 0600 must arrive.
  const mode_t Old = ::umask(022);
  { TTnTFileStream F(Utf8ToWide(Path), fmCreate, 0600); F.WriteBuffer("abcdef", 6); }
  ::umask(Old);
  struct stat St;
  ASSERT_EQ(::stat(Path.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u);
  {
    // Opening for read and write must not truncate. "abcdef" with "XY" written at offset 2 becomes
    // "abXYef" with the position at 4, and SetSize(5) then cuts the "f".
    TTnTFileStream F(Utf8ToWide(Path), fmOpenReadWrite);
    F.Seek(2, soBeginning);
    F.WriteBuffer("XY", 2);
    EXPECT_EQ(F.Position(), 4);
    F.SetSize(5);
    EXPECT_EQ(F.Size(), 5);
  }
  EXPECT_EQ(testsupport::ReadFile(Path), "abXYe");
  TTnTFileStream R(Utf8ToWide(Path), fmOpenRead);
  // The file holds 5 bytes, so a request for 8 comes up short, and ReadBuffer throws instead of
  // returning a partial count.
  char Buf[8];
  EXPECT_THROW(R.ReadBuffer(Buf, 8), EReadError);
  EXPECT_THROW(R.WriteBuffer("z", 1), EWriteError);  // opened for reading only
}

TEST(SaveFileReplacing, ReplacesWholeAndKeepsRights) {
  testsupport::ScopedTempDir Dir;
  const std::string Path = Dir.Sub("f.xml");
  // The old content is longer than the new one, so writing over it in place without truncating
  // would leave a visible tail.
  testsupport::WriteFile(Path, "a much longer old content");
  // 0600 differs from the 0644 a new file gets below under umask 022, which shows that the rights
  // are taken from the replaced file.
  ASSERT_EQ(::chmod(Path.c_str(), 0600), 0);
  SaveFileReplacing(Path, "new");
  EXPECT_EQ(testsupport::ReadFile(Path), "new");
  struct stat St;
  ASSERT_EQ(::stat(Path.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u);
  const mode_t Old = ::umask(022);
  // Empty content still creates the file. With no old file to copy rights from, the result is
  // 0644, which is 0666 less the umask 022.
  SaveFileReplacing(Dir.Sub("fresh"), "");
  ::umask(Old);
  ASSERT_EQ(::stat(Dir.Sub("fresh").c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0644u);
  EXPECT_THROW(SaveFileReplacing(Dir.Sub("no/dir/f"), "x"), EFCreateError);
  // Nothing but the two files is left behind.
  int Count = 0;
  // The count also covers the failed save above: a temporary file left by any of the three calls
  // would raise it.
  for ([[maybe_unused]] const auto& Entry : std::filesystem::directory_iterator(Dir.Path())) ++Count;
  EXPECT_EQ(Count, 2);
}

// Saving a memory stream replaces the file whole: a disk that fills up on
// the way leaves the old content, not a part of the new one.
TEST(MemoryStream, SaveToFileReplacesWholeOrNothing) {
  testsupport::ScopedTempDir Dir;
  const std::string Path = Dir.Sub("saved.bin");
  testsupport::WriteFile(Path, "old");
  // The limit is set in a child because an ordinary process cannot raise a hard limit again once
  // it is lowered; in the test process it would hit every later write.
  EXPECT_EQ(testsupport::RunInChild([&] {
              TMemoryStream M;
              const std::string Big(1 << 20, 'z');
              M.WriteBuffer(Big.data(), static_cast<int64_t>(Big.size()));
              ::signal(SIGXFSZ, SIG_IGN);
              // One MiB against a limit of 4096 bytes makes the save fail partway. With SIGXFSZ
              // ignored, the write returns an error instead of the signal killing the child, so
              // the stream can throw.
              const rlimit Limit{4096, 4096};
              ::setrlimit(RLIMIT_FSIZE, &Limit);
              try {
                M.SaveToFile(Path);
              } catch (const EStreamError&) {
                return 0;
              }
              return 1;
            }),
            0);
  EXPECT_EQ(testsupport::ReadFile(Path), "old");
  TMemoryStream M;
  M.WriteBuffer("new", 3);
  M.SaveToFile(Path);
  EXPECT_EQ(testsupport::ReadFile(Path), "new");
  // One entry means that neither the failed save in the child nor the successful one left a second
  // file behind.
  int Count = 0;
  for ([[maybe_unused]] const auto& Entry : std::filesystem::directory_iterator(Dir.Path())) ++Count;
  EXPECT_EQ(Count, 1);
}

TEST(MemoryStream, GrowsSeeksAndAttachesWithoutWritingPastTheBlock) {
  TMemoryStream M;
  M.WriteBuffer("abc", 3);
  // Seeking past the end is allowed and does not grow the stream by itself. The write at offset 5
  // then fills bytes 3 and 4 with zeros and makes the size 6.
  M.Seek(5, soBeginning);
  M.WriteBuffer("z", 1);
  // The length is given explicitly because the text holds zero bytes, at which a plain literal
  // would end.
  EXPECT_EQ(M.DataString(), std::string("abc\0\0z", 6));
  EXPECT_THROW(M.Seek(-1, soBeginning), EStreamError);
  // Offsets from the end are negative: 6 - 2 = 4. Shrinking to 2 bytes afterwards pulls this
  // position back to the new end.
  EXPECT_EQ(M.Seek(-2, soEnd), 4);
  M.SetSize(2);
  EXPECT_EQ(M.Position(), 2);

  char Block[4] = {'w', 'x', 'y', 'z'};
  M.SetPointer(Block, 4);
  EXPECT_EQ(M.Position(), 0);
  EXPECT_EQ(ReadStreamAsString(M), "wxyz");
  // ReadStreamAsString put the position back to 0, so without this seek the "!" would overwrite
  // the "w".
  M.Seek(0, soEnd);
  M.WriteBuffer("!", 1);  // beyond the block: continues in own memory
  EXPECT_EQ(M.DataString(), "wxyz!");
  EXPECT_EQ(std::string(Block, 4), "wxyz");
  // Attaching a null block of size 0 empties the stream and leaves no capacity from the memory it
  // used before.
  M.SetPointer(nullptr, 0);
  EXPECT_EQ(M.Size(), 0);
  EXPECT_EQ(M.Capacity(), 0);
}

TEST(ReadStreamAsString, KeepsThePosition) {
  TMemoryStream Empty;
  EXPECT_EQ(ReadStreamAsString(Empty), "");
  EXPECT_EQ(Empty.Position(), 0);
  TMemoryStream M;
  M.WriteBuffer("0123456789", 10);
  // A position in the middle shows both halves of the rule: the text starts at byte 0, not at 4,
  // and the position is 4 again afterwards.
  M.SetPosition(4);
  EXPECT_EQ(ReadStreamAsString(M), "0123456789");
  EXPECT_EQ(M.Position(), 4);
}

TEST(LStatHooked, ReportsTheLinkItselfAndFailsWithErrno) {
  testsupport::ScopedTempDir Dir;
  testsupport::WriteFile(Dir.Sub("target"), "0123456789");
  // The link text is relative and 6 characters long, while the file has 10 bytes, so the size
  // tells which of the two was reported.
  ASSERT_EQ(::symlink("target", Dir.Sub("link").c_str()), 0);
  TLStatRecord Info;
  ASSERT_EQ(LStatHooked(Dir.Sub("link"), Info), 0);
  EXPECT_TRUE(S_ISLNK(Info.st_mode));
  EXPECT_EQ(Info.st_size, 6);  // the length of "target", not the file's 10
  // The birth time is expected to equal the modification time, in seconds and in nanoseconds.
  EXPECT_EQ(Info.st_birthtime_sec, Info.st_mtime_sec);
  EXPECT_EQ(Info.st_birthtime_nsec, Info.st_mtime_nsec);
  ASSERT_EQ(LStatHooked(Dir.Sub("target"), Info), 0);
  EXPECT_TRUE(S_ISREG(Info.st_mode));
  EXPECT_EQ(Info.st_size, 10);

  TLStatRecord Untouched;
  // 77 is a marker: a failing call must leave the caller's record as it was.
  Untouched.st_size = 77;
  errno = 0;
  EXPECT_EQ(LStatHooked(Dir.Sub("missing"), Untouched), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(Untouched.st_size, 77);
}

TEST(LoadFSEventsAPI, BindsAllOrNothing) {
  // The entry points are global pointers. Clearing them first makes sure that a non-null one was
  // bound by the call under test, and clearing them at the end leaves nothing bound.
  auto Reset = [] {
    FSEventStreamCreate = nullptr;
    FSEventStreamScheduleWithRunLoop = nullptr;
    FSEventStreamUnscheduleFromRunLoop = nullptr;
    FSEventStreamStart = nullptr;
    FSEventStreamStop = nullptr;
    FSEventStreamInvalidate = nullptr;
    FSEventStreamRelease = nullptr;
  };
  Reset();
  FsEventsSimulateUnavailable(true);
  EXPECT_FALSE(LoadFSEventsAPI());
  // The simulation is switched off before the checks, so it does not outlast this part and the
  // second load can succeed.
  FsEventsSimulateUnavailable(false);
  EXPECT_EQ(FSEventStreamCreate, nullptr);
  EXPECT_EQ(FSEventStreamScheduleWithRunLoop, nullptr);
  EXPECT_EQ(FSEventStreamRelease, nullptr);

  ASSERT_TRUE(LoadFSEventsAPI());
  EXPECT_NE(FSEventStreamCreate, nullptr);
  EXPECT_NE(FSEventStreamScheduleWithRunLoop, nullptr);
  EXPECT_NE(FSEventStreamUnscheduleFromRunLoop, nullptr);
  EXPECT_NE(FSEventStreamStart, nullptr);
  EXPECT_NE(FSEventStreamStop, nullptr);
  EXPECT_NE(FSEventStreamInvalidate, nullptr);
  EXPECT_NE(FSEventStreamRelease, nullptr);
  Reset();
}

}  // namespace
