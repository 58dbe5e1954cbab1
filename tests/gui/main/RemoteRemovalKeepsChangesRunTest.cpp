// A removal on a server never takes away what changed there since the
// listing: a profile between a local folder and a real server on loopback
// ("ADD", then "/RUNX= /S") carries two deletions made on the left; between
// the listing and the first change (the BeforeCopy test point) one of the
// two files is rewritten on the server. That file stays with its new
// content, the run names it and ends 51, and the other deletion is carried.
// Three roads: a two-way profile deleting for good, whose next run brings the
// rewritten file to the left; the same keeping older versions, where the
// carried deletion makes a version; and an Exact Mirror moving deleted files
// into a folder on the server, whose next run moves the rewritten file
// there. The rewrite changes the file's size, or keeps it (only the time
// tells the edit). One table over the back-ends whose files a test can
// rewrite, rsync sides (which rename nothing) with the first road only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "foundation/NxSqlIniFiles.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/gui/main/RemoteSides.h"
#include "tests/support/TestPoint.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using namespace remotesides;
using testsupport::ReadFile;
using testsupport::WriteFile;

bool Holds(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

const std::vector<TBackEnd>& RemovalBackEnds() {
  static const std::vector<TBackEnd> List =
      BackEndsNamed({"Pyftpdlib", "PyftpdlibMinutesInAnotherZone", "Vsftpd", "Sftp", "WebDav", "S3", "Azure",
                     "DocServiceFake", "RsyncDaemon", "RsyncOverSsh"});
  return List;
}

// A back-end (by index into RemovalBackEnds), the road of the deletions (0
// a two-way profile deleting for good, 1 an Exact Mirror moving them into a
// folder for deleted files on the server, 2 a two-way profile keeping older
// versions), and whether the rewrite keeps the file's size (only its time
// tells it).
struct TRemovalCase {
  int BackEnd;
  int Road;
  bool SameSize;
};

std::vector<TRemovalCase> RemovalCases() {
  std::vector<TRemovalCase> Cases;
  for (int B = 0; B < static_cast<int>(RemovalBackEnds().size()); ++B) {
    // An rsync side renames nothing: no folder for deleted files, no
    // older versions.
    const bool Rsync = std::string(RemovalBackEnds()[static_cast<size_t>(B)].Name).rfind("Rsync", 0) == 0;
    for (int Road = 0; Road < (Rsync ? 1 : 3); ++Road) Cases.push_back({B, Road, false});
    Cases.push_back({B, 0, true});
  }
  return Cases;
}

// A run whose program serves the test point Point (when set).
class RemoteRemovalLookRunTest : public ServerRunTest {
 protected:
  void RunEnv(std::vector<std::string>& E) const override {
    if (Point) E.push_back(Point->EnvEntry());
  }
  std::unique_ptr<testsupport::TTestPoint> Point;
};

class RemoteRemovalKeepsChangesRunTest : public RemoteRemovalLookRunTest,
                                         public ::testing::WithParamInterface<TRemovalCase> {};

TEST_P(RemoteRemovalKeepsChangesRunTest, AFileRewrittenOnTheServerIsNotDeleted) {
  const TBackEnd B = RemovalBackEnds()[static_cast<size_t>(GetParam().BackEnd)];
  const bool Mirror = GetParam().Road == 1;
  const bool Versions = GetParam().Road == 2;
  const std::string Rewritten = GetParam().SameSize ? "LISTED DOC\n" : "rewritten on the server\n";
  ::mkdir(Temp.Sub("server").c_str(), 0755);
  TSide S = B.Start(Temp.Sub("server"));
  ASSERT_TRUE(S.Ok()) << B.Name;
  S.MakeFolder("base");
  S.MakeFolder("deleted");
  for (const std::string& F : {Left(), Temp.Sub("logs"), Temp.Sub("home/.ssh")}) ::mkdir(F.c_str(), 0700);
  if (!S.KnownHostsLine.empty()) WriteFile(Temp.Sub("home/.ssh/known_hosts"), S.KnownHostsLine);
  const std::unique_ptr<TServed> Files = S.ServedAt("base");
  TServed& Served = *Files;
  const time_t When = (std::time(nullptr) - 2 * 86400) / 60 * 60 + 7;
  WriteDated(Left() + "/doc.txt", "listed doc\n", When);
  WriteDated(Left() + "/gone.txt", "gone\n", When + 6);
  WriteDated(Left() + "/stay.txt", "stay\n", When + 12);
  std::vector<std::string> Args = {"ADD", "/NEWNAME=P", "/LEFT=" + Left() + "/", "/RIGHT=" + S.UrlOf("base"),
                                   "UnattendedDeleteFiles", "/UnattendedDeleteMaxPercent=100"};
  if (Mirror)
    Args.insert(Args.end(), {"/MODE=EXACTMIRROR", "/LeftToRight", "/MoveDeletedFilesIntoFolder",
                             "/DeletedFilesFolderR=" + S.PathOf("deleted")});
  else
    Args.insert(Args.end(),
                {"/MODE=LODESTATE", "/LeftToRight", "/RightToLeft", "/DeletedFileAction=scaDeletePermanently"});
  if (Versions) Args.insert(Args.end(), {"KeepMultipleVersions", "/MaxVersions=3"});
  Args.insert(Args.end(), S.Settings.begin(), S.Settings.end());
  ASSERT_EQ(Run(Args).Status, 0);
  {
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("Main", "UnattendedDeleteAllIsOK_IfDelPercIs100", "YES");
    if (S.Store) S.Store(Store);
  }
  auto [Status, Log] = RunProfile("P");
  ASSERT_EQ(Status, 0) << Log;
  ASSERT_EQ(Served.Read("doc.txt"), "listed doc\n") << Log;

  // The user deletes two files on the left; while the run that carries that
  // is under way, doc.txt is rewritten on the server.
  ASSERT_EQ(::unlink((Left() + "/doc.txt").c_str()), 0);
  ASSERT_EQ(::unlink((Left() + "/gone.txt").c_str()), 0);
  Point = std::make_unique<testsupport::TTestPoint>(Temp.Path(), "BeforeCopy");
  bool Reached = false;
  std::thread Other([&] {
    Reached = Point->Serve([&] { Served.Write("doc.txt", Rewritten, When + 600); });
  });
  std::tie(Status, Log) = RunProfile("P");
  Other.join();
  Point.reset();
  ASSERT_TRUE(Reached) << Log;
  EXPECT_EQ(Status, 51) << Log;
  EXPECT_EQ(Served.Read("doc.txt"), Rewritten) << Log;
  EXPECT_TRUE(Holds(Log, "CONFLICT: R " + S.PathOf("base") + "/doc.txt changed since it was listed and is not deleted"))
      << Log;
  EXPECT_EQ(Served.Read("gone.txt"), "") << Log;
  EXPECT_EQ(Served.Read("stay.txt"), "stay\n") << Log;
  const std::unique_ptr<TServed> Deleted = S.ServedAt("deleted");
  EXPECT_EQ(Deleted->Read("gone.txt"), Mirror ? "gone\n" : "") << Log;
  EXPECT_EQ(Deleted->Read("doc.txt"), "") << Log;

  // The next run: the rewritten file goes where the profile takes it (to
  // the left, or into the folder for deleted files), never lost; the
  // carried deletion stays carried.
  const std::string First = Log;
  std::tie(Status, Log) = RunProfile("P");
  EXPECT_EQ(Status, 0) << First << Log;
  if (Mirror) {
    EXPECT_EQ(Deleted->Read("doc.txt"), Rewritten) << First << Log;
    EXPECT_EQ(Served.Read("doc.txt"), "") << Log;
  } else {
    EXPECT_EQ(ReadFile(Left() + "/doc.txt"), Rewritten) << First << Log;
    EXPECT_EQ(Served.Read("doc.txt"), Rewritten) << Log;
  }
  EXPECT_EQ(Served.Read("gone.txt"), "") << Log;
  EXPECT_EQ(::access((Left() + "/gone.txt").c_str(), F_OK), -1) << Log;
}

// A server that cannot be asked about a file just before its deletion keeps
// it: the document service refuses every listing from the BeforeCopy test
// point on. Both deletions stay undone, each with its line and reason, the
// run ends 51; the next run, with the service answering again, carries them.
TEST_F(RemoteRemovalLookRunTest, AFileTheServerCannotBeAskedAboutIsNotDeleted) {
  const TBackEnd B = BackEndsNamed({"DocServiceFake"})[0];
  ::mkdir(Temp.Sub("server").c_str(), 0755);
  TSide S = B.Start(Temp.Sub("server"));
  ASSERT_TRUE(S.Ok());
  S.MakeFolder("base");
  for (const std::string& F : {Left(), Temp.Sub("logs")}) ::mkdir(F.c_str(), 0755);
  const std::unique_ptr<TServed> Served = S.ServedAt("base");
  const time_t When = (std::time(nullptr) - 2 * 86400) / 60 * 60 + 7;
  WriteDated(Left() + "/doc.txt", "listed doc\n", When);
  WriteDated(Left() + "/gone.txt", "gone\n", When + 6);
  WriteDated(Left() + "/stay.txt", "stay\n", When + 12);
  std::vector<std::string> Args = {"ADD",
                                   "/NEWNAME=P",
                                   "/LEFT=" + Left() + "/",
                                   "/RIGHT=" + S.UrlOf("base"),
                                   "UnattendedDeleteFiles",
                                   "/UnattendedDeleteMaxPercent=100",
                                   "/MODE=LODESTATE",
                                   "/LeftToRight",
                                   "/RightToLeft",
                                   "/DeletedFileAction=scaDeletePermanently"};
  Args.insert(Args.end(), S.Settings.begin(), S.Settings.end());
  ASSERT_EQ(Run(Args).Status, 0);
  {
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("Main", "UnattendedDeleteAllIsOK_IfDelPercIs100", "YES");
    S.Store(Store);
  }
  auto [Status, Log] = RunProfile("P");
  ASSERT_EQ(Status, 0) << Log;

  auto* const Fake = static_cast<doctest::DocFake*>(S.Other.get());
  ASSERT_EQ(::unlink((Left() + "/doc.txt").c_str()), 0);
  ASSERT_EQ(::unlink((Left() + "/gone.txt").c_str()), 0);
  Point = std::make_unique<testsupport::TTestPoint>(Temp.Path(), "BeforeCopy");
  bool Reached = false;
  std::thread Other([&] {
    Reached = Point->Serve([&] {
      Fake->Control("fail", "{\"method\":\"GET\",\"path\":\"/feeds/\",\"count\":1000,\"status\":403}");
    });
  });
  std::tie(Status, Log) = RunProfile("P");
  Other.join();
  Point.reset();
  Fake->Control("nofail");
  ASSERT_TRUE(Reached) << Log;
  EXPECT_EQ(Status, 51) << Log;
  for (const std::string Name : {"doc.txt", "gone.txt"}) {
    EXPECT_TRUE(Holds(Log, "NOT DELETED: R /base/" + Name + " could not be compared with its listing")) << Log;
    EXPECT_FALSE(Holds(Log, "DELETE R /base/" + Name)) << Log;
  }
  EXPECT_EQ(Served->Read("doc.txt"), "listed doc\n") << Log;
  EXPECT_EQ(Served->Read("gone.txt"), "gone\n") << Log;

  const std::string First = Log;
  std::tie(Status, Log) = RunProfile("P");
  EXPECT_EQ(Status, 0) << First << Log;
  EXPECT_EQ(Served->Read("doc.txt"), "") << Log;
  EXPECT_EQ(Served->Read("gone.txt"), "") << Log;
  EXPECT_EQ(::access((Left() + "/doc.txt").c_str(), F_OK), -1) << Log;
}

INSTANTIATE_TEST_SUITE_P(BackEnds, RemoteRemovalKeepsChangesRunTest, ::testing::ValuesIn(RemovalCases()),
                         [](const ::testing::TestParamInfo<TRemovalCase>& I) {
                           return std::string(RemovalBackEnds()[static_cast<size_t>(I.param.BackEnd)].Name) +
                                  (I.param.Road == 1   ? "_MirrorIntoFolder"
                                   : I.param.Road == 2 ? "_TwoWayIntoOlderVersions"
                                                       : "_TwoWayForGood") +
                                  (I.param.SameSize ? "_SameSize" : "");
                         });

}  // namespace
