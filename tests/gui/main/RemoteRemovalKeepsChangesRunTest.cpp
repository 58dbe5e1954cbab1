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
// there. One table over the back-ends whose files a test can rewrite.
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

bool Holds(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

const std::vector<TBackEnd>& RemovalBackEnds() {
  static const std::vector<TBackEnd> List =
      BackEndsNamed({"Pyftpdlib", "PyftpdlibMinutesInAnotherZone", "Vsftpd", "Sftp", "WebDav", "S3", "Azure"});
  return List;
}

// A back-end (by index) and the road of the deletions: 0 a two-way profile
// deleting for good, 1 an Exact Mirror moving them into a folder for deleted
// files on the server, 2 a two-way profile keeping older versions.
class RemoteRemovalKeepsChangesRunTest : public ServerRunTest,
                                         public ::testing::WithParamInterface<std::tuple<int, int>> {
 protected:
  void RunEnv(std::vector<std::string>& E) const override {
    if (Point) E.push_back(Point->EnvEntry());
  }
  std::unique_ptr<testsupport::TTestPoint> Point;
};

TEST_P(RemoteRemovalKeepsChangesRunTest, AFileRewrittenOnTheServerIsNotDeleted) {
  const TBackEnd B = RemovalBackEnds()[static_cast<size_t>(std::get<0>(GetParam()))];
  const bool Mirror = std::get<1>(GetParam()) == 1;
  const bool Versions = std::get<1>(GetParam()) == 2;
  ::mkdir(Temp.Sub("server").c_str(), 0755);
  TSide S = B.Start(Temp.Sub("server"));
  ASSERT_TRUE(S.Ok()) << B.Name;
  S.MakeFolder("base");
  S.MakeFolder("deleted");
  for (const std::string& F : {Left(), Temp.Sub("logs")}) ::mkdir(F.c_str(), 0755);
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
    Reached = Point->Serve([&] { Served.Write("doc.txt", "rewritten on the server\n", When + 600); });
  });
  std::tie(Status, Log) = RunProfile("P");
  Other.join();
  Point.reset();
  ASSERT_TRUE(Reached) << Log;
  EXPECT_EQ(Status, 51) << Log;
  EXPECT_EQ(Served.Read("doc.txt"), "rewritten on the server\n") << Log;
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
    EXPECT_EQ(Deleted->Read("doc.txt"), "rewritten on the server\n") << First << Log;
    EXPECT_EQ(Served.Read("doc.txt"), "") << Log;
  } else {
    EXPECT_EQ(ReadFile(Left() + "/doc.txt"), "rewritten on the server\n") << First << Log;
    EXPECT_EQ(Served.Read("doc.txt"), "rewritten on the server\n") << Log;
  }
  EXPECT_EQ(Served.Read("gone.txt"), "") << Log;
  EXPECT_EQ(::access((Left() + "/gone.txt").c_str(), F_OK), -1) << Log;
}

INSTANTIATE_TEST_SUITE_P(BackEnds, RemoteRemovalKeepsChangesRunTest,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(RemovalBackEnds().size())),
                                            ::testing::Values(0, 1, 2)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& I) {
                           return std::string(RemovalBackEnds()[static_cast<size_t>(std::get<0>(I.param))].Name) +
                                  (std::get<1>(I.param) == 1   ? "_MirrorIntoFolder"
                                   : std::get<1>(I.param) == 2 ? "_TwoWayIntoOlderVersions"
                                                               : "_TwoWayForGood");
                         });

}  // namespace
