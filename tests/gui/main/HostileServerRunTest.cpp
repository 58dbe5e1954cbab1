// The executable against a WebDAV server on loopback that misbehaves
// (tests/servers/hostile_dav_server.py): a listing without end, a download
// without end, every reply trickled byte by byte. A profile stored with
// "ADD" mirrors the server into a local folder with "/RUNX=" and "/S": the
// run must fail within its time-outs, with its memory and the disk bounded,
// and end soon after SIGTERM whatever the server does.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NxSqlIniFiles.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/remote/FtpServers.h"
#include "tests/remote/LoopbackPorts.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace programtest;
using Clock = std::chrono::steady_clock;

class HostileServerRunTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    for (const std::string& Folder : {Left(), Temp.Sub("logs")}) ::mkdir(Folder.c_str(), 0755);
  }
  void StartServer(const std::string& Mode) {
    using namespace std::chrono_literals;
    // It takes a free port itself and names it once it listens.
    Server = std::make_unique<ftptest::Child>();
    const std::string Log = Temp.Sub("server.log");
    if (Server->Start({"/usr/bin/python3", CORVELLE_HOSTILE_DAV_SERVER, "--mode", Mode, "--hit-file", Hits()}, Log))
      (void)testsupport::WaitUntil(
          [&] { return (Port = looptest::PortNamedInLog(Log, "listening on 127.0.0.1:")) > 0 || !Server->Running(); },
          30s);
    ASSERT_GT(Port, 0) << "cannot start the server (python3): " << testsupport::ReadFile(Temp.Sub("server.log"));
  }
  std::string Left() const { return Temp.Sub("left"); }
  std::string Hits() const { return Temp.Sub("hits.txt"); }
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  TRun Run(std::vector<std::string> Args, const std::function<bool()>& Until = nullptr) {
    Args.push_back("/INI=" + Cfg());
    std::vector<std::string> E = Env();
    // A small quarantine, so that the memory a sanitized program holds is
    // the memory it uses.
    E.push_back("ASAN_OPTIONS=quarantine_size_mb=16");
    return RunProgram(Args, E, Temp.Path(), Until);
  }
  // A mirror of the server's base folder into the left folder, with the
  // shortest time-out a profile may have.
  void AddMirror() {
    const TRun R = Run({"ADD", "/NEWNAME=Down", "/LEFT=" + Left() + "/",
                        "/RIGHT=http://u:pw@127.0.0.1:" + std::to_string(Port) + "/base",
                        "/RightFTPSettings=YNNN/0/4/0/4/0/21/0/0/0/0/,:/0/0/0/0/0/0/:/N", "/MODE=EXACTMIRROR",
                        "/RightToLeft", "/RetryFileList=No"});
    ASSERT_EQ(R.Status, 0) << R.Err;
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("Main", "FTPTimeout", "5");
    Store.WriteString("Main", "FTPRetries", "2");
    // Half the default limit of replies kept in memory: the sanitizers'
    // allocator needs about as much again for the growing reply.
    Store.WriteString("Main", "MaxRemoteReplyMB", "32");
  }
  std::string Logs() {
    std::string Text;
    for (const std::string& Log : SortedEntries(Temp.Sub("logs"))) Text += testsupport::ReadFile(Temp.Sub("logs/" + Log));
    return Text;
  }
  // The largest file below the left folder.
  int64_t LargestLeftFile() {
    int64_t Largest = 0;
    std::vector<std::string> Files;
    FindFiles(Left(), "", Files);
    for (const std::string& F : Files) {
      struct stat St {};
      if (::stat(F.c_str(), &St) == 0) Largest = std::max<int64_t>(Largest, St.st_size);
    }
    return Largest;
  }

  // The largest resident size (KiB) of the children waited for so far.
  static long ChildrenPeak() {
    rusage Usage {};
    ::getrusage(RUSAGE_CHILDREN, &Usage);
    return Usage.ru_maxrss;
  }

  // An unattended run against the server in Mode fails with 51 within its
  // time-outs; no file grows past its listed size, and the run needs no
  // more than 200 MB beyond what the program needs to store its profile.
  void ExpectBoundedFailure(const std::string& Mode) {
    StartServer(Mode);
    AddMirror();
    const long Baseline = ChildrenPeak();
    const auto Start = Clock::now();
    const TRun R = Run({"/RUNX=Down", "/S", "/LOGPATH=" + Temp.Sub("logs")});
    const auto Took = Clock::now() - Start;
    const std::string Log = R.Err + Logs();
    EXPECT_EQ(R.Status, 51) << Log;
    EXPECT_FALSE(testsupport::ReadFile(Hits()).empty()) << "the server never misbehaved: " << Log;
    EXPECT_LT(Took, std::chrono::seconds(45)) << Log;
    EXPECT_LE(LargestLeftFile(), 1000 + 65536);
    EXPECT_LT(ChildrenPeak() - Baseline, 200 * 1024) << "KiB beyond " << Baseline;
  }

  // SIGTERM once the server misbehaves ends the run within 5 seconds.
  void ExpectSigtermEndsTheRun(const std::string& Mode) {
    StartServer(Mode);
    AddMirror();
    Clock::time_point Hit{};
    const TRun R = Run({"/RUNX=Down", "/S", "/LOGPATH=" + Temp.Sub("logs")}, [&] {
      if (testsupport::ReadFile(Hits()).empty()) return false;
      if (Hit == Clock::time_point{}) Hit = Clock::now();
      return true;
    });
    ASSERT_NE(Hit, Clock::time_point{}) << "the server never misbehaved: " << R.Err << Logs();
    EXPECT_LT(Clock::now() - Hit, std::chrono::seconds(5)) << R.Err << Logs();
    EXPECT_LE(LargestLeftFile(), 1000 + 65536);
  }

  std::unique_ptr<ftptest::Child> Server;
  int Port = 0;
};

}  // namespace

TEST_F(HostileServerRunTest, AListingWithoutEndFailsTheRunWithMemoryBounded) {
  ExpectBoundedFailure("endless-propfind");
}

TEST_F(HostileServerRunTest, ADownloadWithoutEndFailsTheRunWithTheDiskBounded) { ExpectBoundedFailure("endless-get"); }

TEST_F(HostileServerRunTest, AServerTricklingEveryReplyFailsTheRunWithinItsTimeOut) { ExpectBoundedFailure("trickle"); }

TEST_F(HostileServerRunTest, SigtermEndsARunReadingAListingWithoutEnd) { ExpectSigtermEndsTheRun("endless-propfind"); }

TEST_F(HostileServerRunTest, SigtermEndsARunReadingADownloadWithoutEnd) { ExpectSigtermEndsTheRun("endless-get"); }

TEST_F(HostileServerRunTest, SigtermEndsARunWaitingForATrickle) { ExpectSigtermEndsTheRun("trickle"); }

