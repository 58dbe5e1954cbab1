// The exception report: layout, expected failures, the exceptions log (its
// mode, a folder that cannot be written), credentials kept out, and how a
// caught exception is disposed of in each kind of thread.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxGlobal.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/support/TestSupport.h"

// Exception classes as the programs declare them.
class EAccessViolation : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EIdConnClosedGracefully : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
namespace remote {
// The same class declared inside a namespace of the back-ends.
class EIdConnClosedGracefully : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EIdConnClosedGracefullyNot : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
}  // namespace remote
class ERunException : public SoftException {
 public:
  using SoftException::SoftException;
};
namespace prep {
// The preparation's own base of the same name: not an expected failure.
class SoftException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
}  // namespace prep
class EPrepException : public prep::SoftException {
 public:
  using prep::SoftException::SoftException;
};

namespace {

std::vector<std::string> SplitLines(const std::string& Text, const std::string& Sep) {
  std::vector<std::string> Lines;
  size_t From = 0;
  for (size_t At; (At = Text.find(Sep, From)) != std::string::npos; From = At + Sep.size())
    Lines.push_back(Text.substr(From, At - From));
  if (From < Text.size()) Lines.push_back(Text.substr(From));
  return Lines;
}

// A program file of a known size and a command line with arguments, one of
// which carries credentials; restored afterwards.
class ExceptionReport : public ::testing::Test {
 protected:
  void SetUp() override {
    OldLine = {CommandLineProgram()};
    for (const std::string& P : CommandLineParams()) OldLine.push_back(P);
    Program = Dir.Sub("prog");
    testsupport::WriteFile(Program, std::string(1234, 'x'));
    SetCommandLineArgs({Program, "/S", "/LEFT=ftp://bob:s3cret@host/dir", "/PASSWORD=hunter2"});
    OldFolder = ExceptionLogFolder();
    SetExceptionLogFolder(Dir.Path());
  }
  void TearDown() override {
    SetCommandLineArgs(OldLine);
    SetExceptionLogFolder(OldFolder);
  }
  std::string LogPath() const { return Dir.Sub("TarvExceptions.log"); }

  testsupport::ScopedTempDir Dir;
  std::string Program;
  std::vector<std::string> OldLine;
  std::string OldFolder;
};

TEST_F(ExceptionReport, SoftExceptionAppendsItsMessageAlone) {
  WriteExceptionReport(ERunException("Run failed"), "Where text", nullptr);
  WriteExceptionReport(SoftException("Second"), "", nullptr);
  EXPECT_EQ(testsupport::ReadFile(LogPath()), "Run failed\nSecond\n");
  struct stat St;
  ASSERT_EQ(::stat(LogPath().c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u);
  EXPECT_EQ(BuildExceptionReport(ERunException("Run failed"), "w"), "Run failed");
  EXPECT_EQ(BuildExceptionReport(EIdConnClosedGracefully("closed"), "w"), "closed");
  EXPECT_EQ(BuildExceptionReport(remote::EIdConnClosedGracefully("closed"), "w"), "closed");
  EXPECT_NE(BuildExceptionReport(remote::EIdConnClosedGracefullyNot("closed"), "w"), "closed");
  WriteExceptionReport(EIdConnClosedGracefully("closed"), "w", nullptr);
  EXPECT_EQ(SplitLines(testsupport::ReadFile(LogPath()), "\n").back(), "closed");
}

TEST_F(ExceptionReport, FullReportWithoutCredentials) {
  WriteExceptionReport(EAccessViolation("Access violation at ftp://bob:s3cret@host/x"), "", nullptr);
  const std::vector<std::string> Lines = SplitLines(testsupport::ReadFile(LogPath()), "\n");
  ASSERT_EQ(Lines.size(), 8u);
  EXPECT_EQ(Lines[0].rfind("Application Error At FFBFF000 on ", 0), 0u) << Lines[0];
  EXPECT_EQ(Lines[1], "Exception EAccessViolation: Access violation at ftp://host/x");
  EXPECT_EQ(Lines[2], "Where: ");
  EXPECT_EQ(Lines[3], "Executable: " + Program);
  EXPECT_EQ(Lines[4], "Size: 1234");
  EXPECT_EQ(Lines[5], "Parameter: /S");
  EXPECT_EQ(Lines[6], "Parameter: /LEFT=ftp://host/dir");
  EXPECT_EQ(Lines[7], "Parameter: /PASSWORD=***");
  EXPECT_EQ(testsupport::ReadFile(LogPath()).find("s3cret"), std::string::npos);
  EXPECT_EQ(testsupport::ReadFile(LogPath()).find("hunter2"), std::string::npos);
}

TEST_F(ExceptionReport, BuiltReportPutsWhereAfterTheSize) {
  const std::vector<std::string> NoWhere = SplitLines(BuildExceptionReport(EPrepException("bad"), ""), "\r\n");
  ASSERT_EQ(NoWhere.size(), 7u);
  EXPECT_EQ(NoWhere[1], "Exception EPrepException: bad");
  EXPECT_EQ(NoWhere[2], "Executable: " + Program);
  EXPECT_EQ(NoWhere[3], "Size: 1234");
  EXPECT_EQ(NoWhere[4], "Parameter: /S");
  const std::string With = BuildExceptionReport(std::runtime_error("x"), "In the copy loop");
  const std::vector<std::string> Lines = SplitLines(With, "\r\n");
  ASSERT_EQ(Lines.size(), 8u);
  EXPECT_EQ(Lines[1], "Exception std::runtime_error: x");
  EXPECT_EQ(Lines[4], "In the copy loop");
  EXPECT_EQ(With.substr(With.size() - 2), "\r\n");
}

TEST_F(ExceptionReport, ALogThatCannotBeWrittenIsLeftAlone) {
  SetExceptionLogFolder(Dir.Sub("missing"));
  WriteExceptionReport(EAccessViolation("x"), "w", nullptr);
  EXPECT_FALSE(std::ifstream(Dir.Sub("missing/TarvExceptions.log")).good());

  // A link planted in place of the log is not followed.
  SetExceptionLogFolder(Dir.Path());
  testsupport::WriteFile(Dir.Sub("target"), "keep");
  ASSERT_EQ(::symlink(Dir.Sub("target").c_str(), LogPath().c_str()), 0);
  WriteExceptionReport(SoftException("x"), "", nullptr);
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("target")), "keep");

  // A folder the user may not write (nor its owner, for runs as a plain user).
  const std::string Locked = Dir.Sub("locked");
  ASSERT_EQ(::mkdir(Locked.c_str(), 0555), 0);
  SetExceptionLogFolder(Locked);
  EXPECT_EQ(testsupport::RunAsNobody([] {
              WriteExceptionReport(SoftException("x"), "", nullptr);
              return 0;
            }),
            0);
  EXPECT_FALSE(std::ifstream(Locked + "/TarvExceptions.log").good());
}

TEST_F(ExceptionReport, EnvironmentReferencesInTheFolderAreExpanded) {
  SetExceptionLogFolder("%TEMP%");
  const std::string Temp = ::getenv("TEMP");
  WriteExceptionReport(SoftException("in temp"), "", nullptr);
  const std::string Path = Temp + (Temp.back() == '/' ? "" : "/") + "TarvExceptions.log";
  EXPECT_EQ(SplitLines(testsupport::ReadFile(Path), "\n").back(), "in temp");
  ::unlink(Path.c_str());
}

TEST_F(ExceptionReport, CallerLogGetsTheLines) {
  TTextLog Log;
  ASSERT_TRUE(Log.Rewrite(Dir.Sub("run.log")));
  WriteExceptionReport(std::runtime_error("boom"), "where", &Log);
  WriteExceptionReport(SoftException("soft"), "where", &Log);
  Log.Close();
  const std::vector<std::string> Lines = SplitLines(testsupport::ReadFile(Dir.Sub("run.log")), "\n");
  ASSERT_EQ(Lines.size(), 9u);
  EXPECT_EQ(Lines[2], "Where: where");
  EXPECT_EQ(Lines[8], "soft");
  // A closed log: the report ends quietly and leaves no error pending.
  WriteExceptionReport(std::runtime_error("boom"), "where", &Log);
  EXPECT_EQ(IOResult(), 0);
}

TEST_F(ExceptionReport, HandleCaughtExceptionByThread) {
  // A worker without protocol log or run log: no visible effect.
  std::thread([&] { HandleCaughtException(std::runtime_error("lost"), "w"); }).join();
  EXPECT_FALSE(std::ifstream(LogPath()).good());

  // A worker with an open run log: message and where on two lines.
  std::thread([&] {
    ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
    RunLogOpen() = true;
    HandleCaughtException(SoftException("Copy failed"), "CopyFile");
    RunLog().Close();
    RunLogOpen() = false;
  }).join();
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("run.log")), "Copy failed\nCopyFile\n");

  // A worker with its own protocol log: the full report goes there, marked.
  const bool WasSeparate = SeparateThreadLogs.load();
  const std::string OldBase = ThreadLogBaseName();
  SeparateThreadLogs = true;
  SetThreadLogBaseName(Dir.Sub("ftplog.txt"));
  std::string ThreadLog;
  std::thread([&] {
    HandleCaughtException(std::runtime_error("in thread"), "Listing");
    ThreadLog = ThreadLogContext.ProtocolLog.Path();
  }).join();
  SeparateThreadLogs = WasSeparate;
  SetThreadLogBaseName(OldBase);
  ASSERT_FALSE(ThreadLog.empty());
  const std::string Written = testsupport::ReadFile(ThreadLog);
  EXPECT_NE(Written.find("Exception std::runtime_error: in thread\n"), std::string::npos) << Written;
  EXPECT_NE(Written.find("Where: Listing (soft exception in separate thread)\n"), std::string::npos);

  // The main thread: a warning box.
  WarningCapture P;
  const bool WasMain = ThreadLogContext.IsMainThread;
  ThreadLogContext.IsMainThread = true;
  HandleCaughtException(std::runtime_error("Shown"), "Here");
  ThreadLogContext.IsMainThread = WasMain;
  SetUserPresenter(nullptr);
  EXPECT_EQ(P.Messages, std::vector<std::string>{"Shown\nHere"});
}

TEST(ExceptionReportText, CredentialsAreRemoved) {
  struct Case {
    std::string In, Want;
  };
  for (const Case& C : std::vector<Case>{
           {"ftp://u:p@host/dir", "ftp://host/dir"},
           {"see SFTP://user:pa/ss@host:22/x now", "see SFTP://host:22/x now"},
           {"FTP://user:pw{.:CRED:.}host/x", "FTP://host/x"},
           {"http://host/a@b", "http://host/a@b"},
           {"mail bob@example.com", "mail bob@example.com"},
           {"a://x@y and b://z@w", "a://y and b://w"},
           {"sftp://bob:pw{.:CRED:.}host/dir/f", "sftp://host/dir/f"},
           {"Deleted ftp://u:p{.:CRED:.}srv/a and FTP://v:q{.:CRED:.}srv/b", "Deleted ftp://srv/a and FTP://srv/b"},
           {"copy HTTPS://u:p@h to /x", "copy HTTPS://h to /x"},
           {"ftp://host/path/a@b.txt", "ftp://host/path/a@b.txt"},
           {"http://host:8080/a@b", "http://host:8080/a@b"},
           {"/local/icon@2x.png", "/local/icon@2x.png"},
           {"", ""},
           // Blanks, tabs, "@" and "://" inside user names and passwords.
           {"ftp://bob:pa ss@host/x", "ftp://host/x"},
           {"ftp://bob:pa\tss@host/x", "ftp://host/x"},
           {"ftp://bob:pa ss@host", "ftp://host"},
           {"ftp://bob:p@ss@host/x/a@b", "ftp://host/x/a@b"},
           {"ftp://bob:pa://ss@host/x", "ftp://host/x"},
           {"ftp://bob:pa://ss{.:CRED:.}host/x", "ftp://host/x"},
           {"ftp://bob:x y://z{.:CRED:.}host/x", "ftp://host/x"},
           {"ftp://b ob:a/b{.:CRED:.}host/x", "ftp://host/x"},
           {"Copy ftp://h/a to sftp://u:p{.:CRED:.}h2/b", "Copy ftp://h/a to sftp://h2/b"},
           {"/LEFT=bob:pa ss{.:CRED:.}host/x", "/LEFT=host/x"},
           {"line ftp://h/a\nftp://u:p q{.:CRED:.}h/b", "line ftp://h/a\nftp://h/b"},
           // The older form: the login reaches the last "@" before the host,
           // wherever "@", "/", blanks or "://" stand in user name or password.
           {" ftp://a@b:c/de@h/p ", " ftp://h/p "},
           {"ftp://a@b:c d@h/p", "ftp://h/p"},
           {"ftp://a@b:c d@h", "ftp://h"},
           {"ftp://a/b:secret@h/p", "ftp://h/p"},
           {"ftp://a/b@c:secret@h/p", "ftp://h/p"},
           {"ftp://a@b/c:secret@h/p", "ftp://h/p"},
           {"ftp://a b:sec ret@h:21/p", "ftp://h:21/p"},
           {"ftp://a://b:c://d@h/p", "ftp://h/p"},
           {"ftp://u:p@/x@h/p", "ftp://h/p"},
           {"ftp://u:p@[::1]:2121/x", "ftp://[::1]:2121/x"},
           {"http://h:8080/a:b@c", "http://c"},
           {"Copy ftp://u:p@h/a to ftp://v:q@k/b", "Copy ftp://h/a to ftp://k/b"},
           {"ftp://u:p@h failed, mail me@example.com", "ftp://h failed, mail me@example.com"},
           // S3's "bucket@endpoint" holds no login; a text that may is cut.
           {"Right: S3://my-bucket@127.0.0.1:4569/base", "Right: S3://my-bucket@127.0.0.1:4569/base"},
           {"s3://key:secret{.:CRED:.}bucket@host/p", "s3://bucket@host/p"},
           {"s3://key:secret@bucket@host/p", "s3://host/p"},
           {"S3://a@b:secret@h/p", "S3://h/p"},  // a user name with "@" before the bucket-like text
           // Azure's "container@endpoint" alike; no other scheme has one.
           {"Right: az://two-way@127.0.0.1:10000/base", "Right: az://two-way@127.0.0.1:10000/base"},
           {"az://acct:k/e+y==@two-way@127.0.0.1:10000/base", "az://two-way@127.0.0.1:10000/base"},
           {"ftp://user@files.example.com/p", "ftp://files.example.com/p"},
           {"xs3://bucket@host/p", "xs3://host/p"}}) {
    EXPECT_EQ(RemoveUrlCredentials(C.In), C.Want) << C.In;
  }
  EXPECT_EQ(RedactArgument("/PASSWORD=x"), "/PASSWORD=***");
  EXPECT_EQ(RedactArgument("SecretKey=abc"), "SecretKey=***");
  EXPECT_EQ(RedactArgument("/RUN=My profile"), "/RUN=My profile");
  EXPECT_EQ(RedactArgument("/LEFT=s3://KEY:SECRET@bucket/p"), "/LEFT=s3://bucket/p");
}

}  // namespace
