// Two-way profiles with a file-list database between a local folder and a
// real server on loopback, stored with "ADD" and run with "/RUNX= /S" as a
// user would: after the first upload the next run has nothing to do, a
// change on one side (an edit, a deletion, a rename) is carried and never
// counted as a conflict, and downloaded files keep the server's time to
// the second (to the minute from a server that lists no more, in a time
// zone of its own). One table over the back-ends; the test changes the
// server's side in the folder it serves, or through its own API where it
// keeps no folder (S3, Azure).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/NxSqlIniFiles.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/gui/main/RemoteSides.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

using namespace remotesides;

bool Has(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

const std::vector<TBackEnd>& BackEnds() {
  static const std::vector<TBackEnd> List = BackEndsNamed(
      {"Pyftpdlib", "PyftpdlibMinutesInAnotherZone", "Vsftpd", "Sftp", "WebDav", "WebDavTimeNotListed", "RsyncDaemon",
       "S3", "Azure"});
  return List;
}

// A back-end (by index) and a half of the steps: 0 the edits, 1 a deletion
// and a rename (each after the first upload), so that each test stays well
// inside its time under load.
class RemoteTwoWayRunTest : public ServerRunTest, public ::testing::WithParamInterface<std::tuple<int, int>> {
 protected:
  // The back-end B started with an empty folder "base" (Ok() false when it
  // did not start), and the local folders made.
  TSide StartWithBase(const TBackEnd& B) {
    ::mkdir(Temp.Sub("server").c_str(), 0755);
    TSide S = B.Start(Temp.Sub("server"));
    if (S.Ok()) S.MakeFolder("base");
    for (const std::string& F : {Left(), Left() + "/sub", Temp.Sub("logs")}) ::mkdir(F.c_str(), 0755);
    return S;
  }
};

// Each step changes one side, then a run carries it and the next run has
// nothing left to do.
TEST_P(RemoteTwoWayRunTest, OneSidedChangesAreCarriedAndTheNextRunDoesNothing) {
  const TBackEnd B = BackEnds()[static_cast<size_t>(std::get<0>(GetParam()))];
  const bool Edits = std::get<1>(GetParam()) == 0;
  TSide S = StartWithBase(B);
  ASSERT_TRUE(S.Ok()) << B.Name;
  const std::unique_ptr<TServed> Files = S.ServedAt("base");
  TServed& Served = *Files;
  // Odd seconds: a time kept only to the minute or to two seconds shows.
  const time_t When = (std::time(nullptr) - 2 * 86400) / 60 * 60 + 7;
  WriteDated(Left() + "/a.txt", "alpha\n", When);
  WriteDated(Left() + "/sub/b.txt", "beta\n", When + 6);
  WriteDated(Left() + "/c.txt", "gamma\n", When + 12);
  std::vector<std::string> Args = {"ADD", "/NEWNAME=Two", "/LEFT=" + Left() + "/", "/RIGHT=" + S.UrlOf("base"),
                                   "/MODE=LODESTATE", "/LeftToRight", "/RightToLeft", "UnattendedDeleteFiles",
                                   "/UnattendedDeleteMaxPercent=100", "/DeletedFileAction=scaDeletePermanently"};
  Args.insert(Args.end(), S.Settings.begin(), S.Settings.end());
  ASSERT_EQ(Run(Args).Status, 0);
  {
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("Main", "UnattendedDeleteAllIsOK_IfDelPercIs100", "YES");
    if (S.Store) S.Store(Store);
  }
  // A run that carries what the step did, then one that does nothing.
  const auto Carry = [&](const std::string& Step, const std::function<void()>& Check) {
    SCOPED_TRACE(Step);
    auto [Status, Log] = RunProfile("Two");
    EXPECT_EQ(Status, 0) << Log;
    EXPECT_FALSE(Has(Log, "CONFLICT")) << Log;
    EXPECT_FALSE(Has(Log, "changed on both sides")) << Log;
    Check();
    std::tie(Status, Log) = RunProfile("Two");
    EXPECT_EQ(Status, 0) << Log;
    EXPECT_TRUE(Has(Log, "Nothing to be done")) << Log;
  };

  Carry("the first upload", [&] {
    EXPECT_EQ(Served.Read("a.txt"), "alpha\n");
    EXPECT_EQ(Served.Read("sub/b.txt"), "beta\n");
  });
  if (!Edits) {
    ASSERT_EQ(::unlink((Left() + "/c.txt").c_str()), 0);
    Carry("a deletion on the left", [&] { EXPECT_EQ(Served.Time("c.txt"), 0); });
    Served.Rename("a.txt", "d.txt");
    Carry("a rename on the server", [&] {
      EXPECT_EQ(ModTime(Left() + "/a.txt"), 0);
      EXPECT_EQ(ReadFile(Left() + "/d.txt"), "alpha\n");
    });
    return;
  }
  // Edits that keep the size: only the times tell that they happened (but
  // an object that takes its upload's time may fall within the tolerance of
  // the time recorded before: there the edit changes the size).
  WriteDated(Left() + "/a.txt", "ALPHA\n", When + 300);
  Carry("an edit on the left", [&] { EXPECT_EQ(Served.Read("a.txt"), "ALPHA\n"); });
  const std::string Edited = B.Times == TTimes::Uploads ? "beta, edited on the server\n" : "BETA\n";
  Served.Write("sub/b.txt", Edited, When + 603);
  Carry("an edit on the server", [&] {
    EXPECT_EQ(ReadFile(Left() + "/sub/b.txt"), Edited);
    const time_t Got = ModTime(Left() + "/sub/b.txt");
    if (B.Times == TTimes::Minutes) {
      EXPECT_EQ(Got / 60, (When + 603) / 60);
    } else {
      EXPECT_EQ(Got, Served.Time("sub/b.txt"));
      if (B.Times == TTimes::Exact) {
        EXPECT_EQ(Got, When + 603);
      }
    }
  });
}

INSTANTIATE_TEST_SUITE_P(BackEnds, RemoteTwoWayRunTest,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(BackEnds().size())),
                                            ::testing::Values(0, 1)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& I) {
                           return std::string(BackEnds()[static_cast<size_t>(std::get<0>(I.param))].Name) +
                                  (std::get<1>(I.param) == 0 ? "_Edits" : "_DeletionAndRename");
                         });

}  // namespace

namespace {

// A mirror fills a server that keeps no times of its own (each file takes
// its upload's time); the first run of a new two-way profile over it finds
// the same files on both sides: it copies nothing, keeps the local times and
// records both, so that its next run has nothing to do either. Where the
// server gives a digest of each file (S3's ETag), a local file of the same
// size edited after the mirror is told apart by it and is not taken for the
// same: the pair is carried as one new on both sides (the newer copy wins,
// the replaced one is kept), and nothing else is copied.
class FirstTwoWayRunAfterAMirror : public RemoteTwoWayRunTest {};

TEST_P(FirstTwoWayRunAfterAMirror, CopiesNothing) {
  const TBackEnd B = BackEnds()[static_cast<size_t>(std::get<0>(GetParam()))];
  TSide S = StartWithBase(B);
  ASSERT_TRUE(S.Ok()) << B.Name;
  const std::unique_ptr<TServed> Files = S.ServedAt("base");
  const time_t When = (std::time(nullptr) - 2 * 86400) / 60 * 60 + 7;
  WriteDated(Left() + "/a.txt", "alpha\n", When);
  WriteDated(Left() + "/sub/b.txt", "beta\n", When + 6);
  for (const auto& [Name, Mode] : {std::pair<std::string, std::vector<std::string>>{
                                       "Mirror", {"/MODE=EXACTMIRROR", "/LeftToRight", "/UnattendedDeleteFiles",
                                                  "/UnattendedDeleteMaxPercent=100"}},
                                   {"Two", {"/MODE=LODESTATE", "/LeftToRight", "/RightToLeft"}}}) {
    std::vector<std::string> Args = {"ADD", "/NEWNAME=" + Name, "/LEFT=" + Left() + "/", "/RIGHT=" + S.UrlOf("base")};
    Args.insert(Args.end(), Mode.begin(), Mode.end());
    Args.insert(Args.end(), S.Settings.begin(), S.Settings.end());
    ASSERT_EQ(Run(Args).Status, 0) << Name;
  }
  if (S.Store) {
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    S.Store(Store);
  }
  const bool Digests = std::get<1>(GetParam()) == 1;
  if (Digests) WriteDated(Left() + "/c.txt", "gamma\n", When + 12);
  auto [Status, Log] = RunProfile("Mirror");
  ASSERT_EQ(Status, 0) << Log;
  ASSERT_EQ(Files->Read("sub/b.txt"), "beta\n");
  if (Digests) WriteDated(Left() + "/c.txt", "GAMMA\n", When + 12);  // same size and time
  std::tie(Status, Log) = RunProfile("Two");
  EXPECT_EQ(Status, 0) << Log;
  std::vector<std::string> Copies;
  for (size_t At = Log.find("COPY "); At != std::string::npos; At = Log.find("COPY ", At + 1))
    Copies.push_back(Log.substr(At, Log.find('\n', At) - At));
  if (Digests) {
    ASSERT_EQ(Copies.size(), 1u) << Log;
    EXPECT_TRUE(Has(Copies[0], "c.txt")) << Log;
    EXPECT_EQ(ReadFile(Left() + "/c.txt"), Files->Read("c.txt")) << Log;
    // Both versions are still there: on a side, or kept as the replaced one.
    int Kept = 0;
    for (const auto& Item : std::filesystem::recursive_directory_iterator(Temp.Path()))
      Kept += Item.is_regular_file() && Item.file_size() == 6 && ReadFile(Item.path().string()) == "GAMMA\n";
    EXPECT_GE(Kept, 1) << Log;
  } else {
    EXPECT_TRUE(Copies.empty()) << Log;
  }
  EXPECT_EQ(ModTime(Left() + "/a.txt"), When) << Log;
  EXPECT_EQ(ModTime(Left() + "/sub/b.txt"), When + 6) << Log;
  std::tie(Status, Log) = RunProfile("Two");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_TRUE(Has(Log, "Nothing to be done")) << Log;
}

int BackEndNamed(const char* Name) {
  const auto All = BackEnds();
  for (size_t I = 0; I < All.size(); ++I)
    if (std::string(All[I].Name) == Name) return static_cast<int>(I);
  return -1;
}

INSTANTIATE_TEST_SUITE_P(ServersWithoutTimes, FirstTwoWayRunAfterAMirror,
                         ::testing::Values(std::make_tuple(BackEndNamed("WebDav"), 0),
                                           std::make_tuple(BackEndNamed("S3"), 1)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& I) {
                           return std::string(BackEnds()[static_cast<size_t>(std::get<0>(I.param))].Name);
                         });

}  // namespace

namespace {

// "Copy Latest Version", the default conflict setting, over a server side
// that keeps no older versions: a file changed on both sides takes the newer
// (the local one, or with the second parameter the server's, newer by 2 s),
// and the replaced edit is kept: the server's on the server (in its trash
// where it has one, else beside the file under a numbered name), the local
// one in the trash, the run log naming the place.
class CopyLatestVersionOverAServer : public RemoteTwoWayRunTest {};

TEST_P(CopyLatestVersionOverAServer, TheNewerWinsAndTheOlderIsKept) {
  const TBackEnd B = BackEnds()[static_cast<size_t>(std::get<0>(GetParam()))];
  TSide S = StartWithBase(B);
  ASSERT_TRUE(S.Ok()) << B.Name;
  const std::unique_ptr<TServed> Files = S.ServedAt("base");
  const time_t When = (std::time(nullptr) - 2 * 86400) / 60 * 60 + 7;
  WriteDated(Left() + "/l1.txt", "first\n", When);
  std::vector<std::string> Args = {"ADD", "/NEWNAME=Two", "/LEFT=" + Left() + "/", "/RIGHT=" + S.UrlOf("base"),
                                   "/MODE=LODESTATE", "/LeftToRight", "/RightToLeft"};
  Args.insert(Args.end(), S.Settings.begin(), S.Settings.end());
  ASSERT_EQ(Run(Args).Status, 0);
  if (S.Store) {
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    S.Store(Store);
  }
  auto [Status, Log] = RunProfile("Two");
  ASSERT_EQ(Status, 0) << Log;
  ASSERT_EQ(Files->Read("l1.txt"), "first\n") << Log;
  const bool ServerNewer = std::get<1>(GetParam()) == 1;
  std::string Newer, Older;
  if (!ServerNewer) {
    // The server's edit first; the local one 2 s later than the server's
    // time (a server that takes its upload's time: later than that upload).
    Files->Write("l1.txt", "edited on the server\n", When + 300);
    const time_t ServerTime = Files->Time("l1.txt");
    WriteDated(Left() + "/l1.txt", "edited locally, later\n", std::max(ServerTime, When + 300) + 2);
    Newer = "edited locally, later\n";
    Older = "edited on the server\n";
  } else {
    WriteDated(Left() + "/l1.txt", "edited locally\n", When + 300);
    Files->Write("l1.txt", "edited on the server, later\n", When + 302);
    ASSERT_GE(Files->Time("l1.txt"), When + 302);
    Newer = "edited on the server, later\n";
    Older = "edited locally\n";
  }
  std::tie(Status, Log) = RunProfile("Two");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_TRUE(Has(Log, "CONFLICT (Lodestate): /l1.txt, resolved")) << Log;
  EXPECT_EQ(Files->Read("l1.txt"), Newer) << Log;
  EXPECT_EQ(ReadFile(Left() + "/l1.txt"), Newer) << Log;
  EXPECT_TRUE(Has(Log, ServerNewer ? "the replaced left version is in " : "the replaced right version is in "))
      << Log;
  EXPECT_FALSE(Has(Log, "could not be kept")) << Log;
  EXPECT_FALSE(Has(Log, "folder: \n")) << Log;
  // The replaced edit is still somewhere: on the server, or in the trash.
  int Kept = 0;
  for (const auto& Item : std::filesystem::recursive_directory_iterator(Temp.Path()))
    Kept += Item.is_regular_file() && ReadFile(Item.path().string()) == Older;
  EXPECT_EQ(Kept, 1) << Log;
  std::tie(Status, Log) = RunProfile("Two");
  EXPECT_EQ(Status, 0) << Log;
}

INSTANTIATE_TEST_SUITE_P(ServersWithoutVersions, CopyLatestVersionOverAServer,
                         ::testing::Values(std::make_tuple(BackEndNamed("Sftp"), 0),
                                           std::make_tuple(BackEndNamed("WebDav"), 0),
                                           std::make_tuple(BackEndNamed("Sftp"), 1),
                                           std::make_tuple(BackEndNamed("WebDav"), 1)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& I) {
                           return std::string(BackEnds()[static_cast<size_t>(std::get<0>(I.param))].Name) +
                                  (std::get<1>(I.param) == 1 ? "ServerNewer" : "");
                         });

}  // namespace
