// Tests of the per-thread logging state: the main protocol log, worker logs
// named after it, the pending I/O error, committing the run log, the dumps and
// the process start-up.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "foundation/NxGlobal.h"
#include "foundation/RunLogLineEnds.h"
#include "tests/support/TestSupport.h"

namespace {

const std::string Bom = "\xEF\xBB\xBF";

void InWorker(const std::function<void()>& Body) {
  std::thread T(Body);
  T.join();
}

// The test thread plays the main thread; every case starts with no main
// protocol log and separate thread logs off.
class ProtocolLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ThreadLogContext.IsMainThread = true;
    SeparateThreadLogs = false;
    ThreadLogCounter = 0;
    IOResult();
  }
  void TearDown() override {
    ProcessLogShutDown();
    SeparateThreadLogs = false;
    ThreadLogContext.IsMainThread = false;
    ThreadLogContext.RunLog.Close();
    ThreadLogContext.RunLogOpen = false;
  }
  testsupport::ScopedTempDir dir_;
};

}  // namespace

TEST_F(ProtocolLogTest, MainProtocolLog) {
  EXPECT_FALSE(EnsureThreadLogFile());
  ASSERT_TRUE(OpenMainProtocolLog(dir_.Sub("logs/sub"), "Corvelle Synchronizer", "1.2"));
  const std::string Path = dir_.Sub("logs/sub/ftplog.txt");
  EXPECT_EQ(ThreadLogBaseName(), Path);
  EXPECT_TRUE(SeparateThreadLogs);
  EXPECT_TRUE(EnsureThreadLogFile());  // the main thread writes to the main log
  CloseMainProtocolLog();
  EXPECT_FALSE(EnsureThreadLogFile());
  EXPECT_EQ(testsupport::ReadFile(Path), "FTP Log for Corvelle Synchronizer v1.2\n");
}

TEST_F(ProtocolLogTest, MainProtocolLogFallsBackToNumberedNames) {
  std::filesystem::create_directories(dir_.Sub("ftplog.txt"));    // the plain name cannot be a file
  std::filesystem::create_directories(dir_.Sub("ftplog.txt-1"));
  ASSERT_TRUE(OpenMainProtocolLog(dir_.Path(), "P", "2"));
  EXPECT_EQ(ThreadLogBaseName(), dir_.Sub("ftplog.txt-2"));
  CloseMainProtocolLog();
  EXPECT_EQ(testsupport::ReadFile(dir_.Sub("ftplog.txt-2")), "FTP Log for P v2\n");

  EXPECT_FALSE(OpenMainProtocolLog("/proc/no-such-folder", "P", "2"));
  EXPECT_FALSE(SeparateThreadLogs);
  EXPECT_FALSE(ThreadLogContext.ProtocolLogInUse);
  EXPECT_EQ(ThreadLogBaseName(), "/proc/no-such-folder/ftplog.txt-100");
}

// Names planted where the logs go (a link, a second name of somebody's file,
// a file of another user, a FIFO) are passed over; the file behind them keeps
// its content. New logs are private. (The other user's file is planted only
// when the tests run as root.)
TEST_F(ProtocolLogTest, PlantedNamesAreNeverEmptied) {
  const std::string Victim = dir_.Sub("victim.txt");
  testsupport::WriteFile(Victim, "precious");
  ASSERT_EQ(::symlink(Victim.c_str(), dir_.Sub("logs/ftplog.txt").c_str()), -1);  // folder missing
  ASSERT_EQ(::mkdir(dir_.Sub("logs").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(Victim.c_str(), dir_.Sub("logs/ftplog.txt").c_str()), 0);
  ASSERT_EQ(::link(Victim.c_str(), dir_.Sub("logs/ftplog.txt-1").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir_.Sub("logs/ftplog.txt-2").c_str(), 0600), 0);
  std::string Expected = dir_.Sub("logs/ftplog.txt-3");
  if (testsupport::RunningAsRoot()) {
    testsupport::WriteFile(Expected, "theirs");
    const passwd* Nobody = ::getpwnam("nobody");
    ASSERT_NE(Nobody, nullptr);
    ASSERT_EQ(::chown(Expected.c_str(), Nobody->pw_uid, Nobody->pw_gid), 0);
    Expected = dir_.Sub("logs/ftplog.txt-4");
  }
  ASSERT_TRUE(OpenMainProtocolLog(dir_.Sub("logs"), "P", "3"));
  EXPECT_EQ(ThreadLogBaseName(), Expected);
  CloseMainProtocolLog();
  EXPECT_EQ(testsupport::ReadFile(Victim), "precious");
  if (testsupport::RunningAsRoot()) {
    EXPECT_EQ(testsupport::ReadFile(dir_.Sub("logs/ftplog.txt-3")), "theirs");
  }
  struct stat St;
  ASSERT_EQ(::stat(Expected.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u);
  ASSERT_TRUE(OpenMainProtocolLog(dir_.Sub("new/logs"), "P", "3"));
  CloseMainProtocolLog();
  ASSERT_EQ(::stat(dir_.Sub("new/logs").c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0700u);

  // Appending goes through no link either.
  TTextLog Log;
  EXPECT_FALSE(Log.Append(dir_.Sub("logs/ftplog.txt")));
  EXPECT_EQ(IOResult(), 1921);
}

TEST_F(ProtocolLogTest, WorkersGetNumberedLogsNamedAfterTheMainLog) {
  ASSERT_TRUE(OpenMainProtocolLog(dir_.Path(), "P", "1"));
  const std::string Base = dir_.Sub("ftplog.txt");
  bool First = false, Again = false, Second = false;
  InWorker([&] {
    TTextLog Caller;
    ASSERT_TRUE(Caller.Rewrite(dir_.Sub("caller.log")));
    First = EnsureThreadLogFile(&Caller);
    Again = EnsureThreadLogFile(&Caller);  // no second file, no second note
    ThreadLogContext.ProtocolLog.WriteLn("USER anonymous");
  });
  InWorker([&] { Second = EnsureThreadLogFile(); });
  EXPECT_TRUE(First);
  EXPECT_TRUE(Again);
  EXPECT_TRUE(Second);
  EXPECT_EQ(testsupport::ReadFile(Base + ".thread1.log"), Bom + "FTP Log for separate thread\nUSER anonymous\n");
  EXPECT_EQ(testsupport::ReadFile(Base + ".thread2.log"), Bom + "FTP Log for separate thread\n");
  EXPECT_EQ(testsupport::ReadFile(dir_.Sub("caller.log")),
            "IndyLogging to " + Base + ".thread1.log, IOresult=0\n");
}

TEST_F(ProtocolLogTest, WorkersWithSeparateLogsOffCreateNothing) {
  ASSERT_TRUE(OpenMainProtocolLog(dir_.Path(), "P", "1"));
  SeparateThreadLogs = false;  // as the settings dialog may set it
  bool Result = true;
  InWorker([&] { Result = EnsureThreadLogFile(); });
  EXPECT_FALSE(Result);
  EXPECT_FALSE(std::filesystem::exists(dir_.Sub("ftplog.txt.thread1.log")));
  EXPECT_TRUE(EnsureThreadLogFile());  // the main thread still has its log
}

TEST_F(ProtocolLogTest, FailedCreationIsNotRetried) {
  SetThreadLogBaseName(dir_.Sub("missing/ftplog.txt"));
  SeparateThreadLogs = true;
  bool First = true, Later = true;
  int32_t PendingAfter = -1;
  InWorker([&] {
    TTextLog Caller;
    ASSERT_TRUE(Caller.Rewrite(dir_.Sub("caller.log")));
    First = EnsureThreadLogFile(&Caller);
    std::filesystem::create_directories(dir_.Sub("missing"));
    Later = EnsureThreadLogFile();
    PendingAfter = IOResult();
  });
  EXPECT_FALSE(First);
  EXPECT_FALSE(Later);
  EXPECT_EQ(PendingAfter, 0);
  EXPECT_FALSE(std::filesystem::exists(dir_.Sub("missing/ftplog.txt.thread2.log")));
  EXPECT_EQ(testsupport::ReadFile(dir_.Sub("caller.log")),
            "IndyLogging to " + dir_.Sub("missing/ftplog.txt") + ".thread1.log, IOresult=2\n");
}

TEST_F(ProtocolLogTest, WorkerLogsWaitForTheMainLogName) {
  SeparateThreadLogs = true;  // switched on while no main protocol log is named
  bool Before = true, After = false;
  InWorker([&] {
    Before = EnsureThreadLogFile();
    SetThreadLogBaseName(dir_.Sub("ftplog.txt"));
    After = EnsureThreadLogFile();
  });
  EXPECT_FALSE(Before);
  EXPECT_TRUE(After);
  EXPECT_FALSE(std::filesystem::exists(".thread1.log"));
  EXPECT_EQ(testsupport::ReadFile(dir_.Sub("ftplog.txt.thread1.log")), Bom + "FTP Log for separate thread\n");
}

TEST_F(ProtocolLogTest, ErrorPendingBeforeCreationIsNotTheCreationsResult) {
  ASSERT_TRUE(OpenMainProtocolLog(dir_.Path(), "P", "1"));
  bool First = true, Next = false;
  InWorker([&] {
    TTextLog Broken;
    EXPECT_FALSE(Broken.WriteLn("x"));  // not open: 6 pending
    First = EnsureThreadLogFile();
    Next = EnsureThreadLogFile();
  });
  EXPECT_FALSE(First);  // the earlier failure skips this block
  EXPECT_TRUE(Next);
  EXPECT_EQ(testsupport::ReadFile(dir_.Sub("ftplog.txt.thread1.log")), Bom + "FTP Log for separate thread\n");

  InWorker([&] {
    TTextLog Broken;
    EXPECT_FALSE(Broken.WriteLn("x"));
    TTextLog Caller;
    ASSERT_TRUE(Caller.Rewrite(dir_.Sub("caller.log")));
    First = EnsureThreadLogFile(&Caller);
  });
  EXPECT_TRUE(First);  // reported to the caller log, so counted as cleared
  EXPECT_EQ(testsupport::ReadFile(dir_.Sub("caller.log")),
            "IndyLogging to " + dir_.Sub("ftplog.txt") + ".thread2.log, IOresult=0\n"
            "IndyLogging? IOresult=6\n");
}

TEST_F(ProtocolLogTest, PendingErrorSkipsOneBlock) {
  ASSERT_TRUE(OpenMainProtocolLog(dir_.Path(), "P", "1"));
  bool Before = false, AfterFailure = true, Next = false, WithCaller = false;
  InWorker([&] {
    Before = EnsureThreadLogFile();
    TTextLog Broken;
    EXPECT_FALSE(Broken.WriteLn("x"));  // not open: leaves an error pending
    AfterFailure = EnsureThreadLogFile();
    Next = EnsureThreadLogFile();
    EXPECT_FALSE(Broken.Append(dir_.Sub("nope.log")));
    TTextLog Caller;
    ASSERT_TRUE(Caller.Rewrite(dir_.Sub("caller.log")));
    WithCaller = EnsureThreadLogFile(&Caller);  // reported there, so counted as cleared
  });
  EXPECT_TRUE(Before);
  EXPECT_FALSE(AfterFailure);
  EXPECT_TRUE(Next);
  EXPECT_TRUE(WithCaller);
  EXPECT_EQ(testsupport::ReadFile(dir_.Sub("caller.log")), "IndyLogging? IOresult=2\n");
}

TEST_F(ProtocolLogTest, CommitLogToDisk) {
  const std::string Path = dir_.Sub("run.log");
  ASSERT_TRUE(RunLog().Rewrite(Path));
  RunLogOpen() = true;
  RunLog().Write("partial ");
  CommitLogToDisk();
  EXPECT_TRUE(RunLogOpen());
  EXPECT_GT(ThreadLogContext.LastCommitTick, 0);
  RunLog().WriteLn("line");
  EXPECT_EQ(testsupport::ReadFile(Path), "partial line\n");

  std::filesystem::remove(Path);
  CommitLogToDisk();
  EXPECT_FALSE(RunLogOpen());
  EXPECT_FALSE(std::filesystem::exists(Path));
}

// A block keeps its lines off the file until its outermost end, a close (a
// commit too) or the size limit, and then writes them in their order; lines
// outside a block, and a log bound to a sink, are written at once.
TEST_F(ProtocolLogTest, ABlockReachesTheFileAtItsEndACloseOrItsLimit) {
  const std::string Path = dir_.Sub("run.log");
  ASSERT_TRUE(RunLog().Rewrite(Path));
  RunLogOpen() = true;
  RunLog().WriteLn("before");
  {
    TTextLogBlock Outer(RunLog());
    RunLog().WriteLn("one\r\n");
    {
      TTextLogBlock Inner(RunLog());
      RunLog().Write("two");
    }
    EXPECT_EQ(testsupport::ReadFile(Path), "before\n") << "the inner end wrote the block";
    RunLog().WriteLn();
  }
  EXPECT_EQ(testsupport::ReadFile(Path), "before\none\n\ntwo\n");
  {
    TTextLogBlock Block(RunLog());
    RunLog().WriteLn("kept");
    CommitLogToDisk();
    EXPECT_TRUE(RunLogOpen());
    EXPECT_EQ(testsupport::ReadFile(Path), "before\none\n\ntwo\nkept\n");
    RunLog().WriteLn("after the commit");
    const std::string Long(TTextLog::kBlockLimit, 'x');
    RunLog().Write(Long);
    EXPECT_EQ(testsupport::ReadFile(Path), "before\none\n\ntwo\nkept\nafter the commit\n" + Long);
    RunLog().WriteLn("end");
  }
  EXPECT_EQ(testsupport::ReadFile(Path),
            "before\none\n\ntwo\nkept\nafter the commit\n" + std::string(TTextLog::kBlockLimit, 'x') + "end\n");
  RunLog().Close();
  RunLogOpen() = false;

  struct Sink : ITextLogSink {
    std::string Text;
    void TextWritten(std::string_view Piece) override { Text.append(Piece); }
    void TextReleased(TTextLog&) override {}
  } Collector;
  TTextLog Bound;
  Bound.BindSink(&Collector);
  ASSERT_TRUE(Bound.Rewrite(std::string()));
  {
    TTextLogBlock Block(Bound);
    Bound.WriteLn("at once");
    EXPECT_EQ(Collector.Text, "at once\n");
  }
  Bound.Close();
}

// The run log's lines end in LF whatever its texts bring; other logs write
// what they are given. A lone CR stays.
TEST_F(ProtocolLogTest, TheRunLogEndsEveryLineInALineFeed) {
  const std::string Path = dir_.Sub("run.log");
  ASSERT_TRUE(RunLog().Rewrite(Path));
  RunLog().WriteLn("SUMMARY\r\n-----\r\n\r\nend\rx\r");
  RunLog().Write("\r\n");
  RunLog().Close();
  EXPECT_EQ(testsupport::ReadFile(Path), "SUMMARY\n-----\n\nend\rx\n\n");
  TTextLog Plain;
  ASSERT_TRUE(Plain.Rewrite(dir_.Sub("plain.txt")));
  Plain.WriteLn("a\r\nb");
  Plain.Close();
  EXPECT_EQ(testsupport::ReadFile(dir_.Sub("plain.txt")), "a\r\nb\n");
  // Another log that opens the run log's file again (the verification
  // report after the run) ends its lines as the run log does, also when
  // opened after a close.
  TTextLog Again;
  const TRunLogLineEnds Marked(Again);
  ASSERT_TRUE(Again.Append(Path));
  Again.WriteLn("DIFFERING FILES\r\nx");
  Again.Close();
  ASSERT_TRUE(Again.Append(Path));
  Again.Write("y\r\n");
  Again.Close();
  EXPECT_EQ(testsupport::ReadFile(Path), "SUMMARY\n-----\n\nend\rx\n\nDIFFERING FILES\nx\ny\n");
}

TEST_F(ProtocolLogTest, DumpsOfTheMarkedCharacter) {
  ASSERT_TRUE(OpenMainProtocolLog(dir_.Path(), "P", "1"));
  DumpAnsiChars("cap", "xNyn\xE4z");
  DumpAnsiChars("short", "Nyn\xE4");  // no character after the studied one
  DumpWideChars("wcap", u"Nyn\u00E4b");
  CloseMainProtocolLog();
  EXPECT_EQ(testsupport::ReadFile(dir_.Sub("ftplog.txt")),
            "FTP Log for P v1\n"
            "cap: ANSI xNyn\xE4z\n"
            "Ansi rep: \xE4 ord=228 next AnsiChar: z ord=122  ANSI (228)\n"
            "short: ANSI Nyn\xE4\n"
            "wcap: WIDE Nyn\xC3\xA4" "b\n"
            "     N(78) y(121) n(110) \xC3\xA4(228) b(98)\n"
            "Wide rep: \xC3\xA4 ord=228 next char: b ord=98  Unicode (228)\n");
}

TEST(ProcessLogStartUp, MarksMainThreadIgnoresBrokenPipeDiscardsOutput) {
  testsupport::ScopedTempDir Dir;
  const std::string Out = Dir.Sub("stdout.txt");
  const int Status = testsupport::RunInChild([&] {
    const int Fd = ::open(Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (Fd < 0 || ::dup2(Fd, 1) < 0) return 10;
    ::close(Fd);
    ::signal(SIGPIPE, SIG_DFL);
    bool Worker = true;
    std::thread([&] { Worker = IsMainThread(); }).join();
    if (Worker || IsMainThread()) return 11;
    ProcessLogStartUp(true);
    std::printf("discarded\n");
    std::fflush(stdout);
    struct sigaction Now {};
    ::sigaction(SIGPIPE, nullptr, &Now);
    if (Now.sa_handler != SIG_IGN) return 12;
    return IsMainThread() ? 0 : 13;
  });
  EXPECT_EQ(Status, 0);
  EXPECT_EQ(testsupport::ReadFile(Out), "");
}
