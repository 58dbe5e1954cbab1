// A side listed by a remote listing service: the request's lines, the
// answer's names, and the exchange with a test service (parts, zipped,
// empty, truncated, hostile and missing answers).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "filesystem/NxFolderTraverse.h"
#include "foundation/NxUtils_settings.h"
#include "tests/engine/prepare/RemoteListingService.h"
#include "tests/engine/prepare/TestPrepHost.h"
#include "tests/filesystem/TraverserListing.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::ScopedTempDir;
using testsupport::WriteFile;

const std::string kEnd = "Tarv.listingrequest.$$$.end";

using listingservice::Service;

// The right folder is both the folder to be listed and the place where request and answer are
// exchanged, so the exchange's files lie beside the listed ones.
class PrepRemoteListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(Right());
    P.LeftToRight = true;
    P.ExpandedLeftBase = Utf8ToWide(Dir.Sub("L"));
    P.ExpandedRightBase = Utf8ToWide(Right());
    P.RightRemoteListing = true;
    P.RemoteListingPollWaits = 1;
    ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
    RunLogOpen() = true;
  }
  void TearDown() override {
    (void)RunLog().Close();
    RunLogOpen() = false;
  }
  std::string Right() const { return Dir.Sub("R"); }
  // Closes the log so that all of it is on disk before it is read. Later messages are not caught,
  // so a test calls this after its last exchange.
  std::string Log() {
    (void)RunLog().Close();
    RunLogOpen() = false;
    return ReadFile(Dir.Sub("run.log"));
  }
  // Sends the right side's request and receives its answer over a
  // traverser of the right folder.
  std::unique_ptr<tNxFolderTraverse> Exchange() {
    // Ownership of this plain traverser passes to ReceiveRemoteListing. What comes back reads the
    // received listing, or is a plain traverser again where the side is listed directly. The tests
    // start a Service before they call this.
    auto T = std::make_unique<tNxWindowsFolderTraverse>();
    T->BaseFolder = P.ExpandedRightBase;
    tNxFolderTraverse* Plain = T.get();
    EXPECT_TRUE(P.SendRemoteListingRequest(Plain, 1, P.ListingRequestPath[1], P.ListingAnswerName[1],
                                           P.ListingPartNumber[1]));
    EXPECT_TRUE(std::filesystem::exists(WideToUtf8(P.ListingRequestPath[1])));
    auto R = P.ReceiveRemoteListing(std::move(T), 1, P.ListingPartNumber[1], P.ListingAnswerName[1],
                                    P.ListingRequestPath[1]);
    EXPECT_TRUE(P.ListingRequestPath[1].empty());
    return R;
  }
  // What is left in the communication folder besides the listed files.
  std::set<std::string> ExchangeFiles() {
    std::set<std::string> S;
    for (const auto& E : std::filesystem::directory_iterator(Right()))
      if (E.path().filename().string().rfind("Tarv.", 0) == 0) S.insert(E.path().filename().string());
    return S;
  }

  // Declared before P and so destroyed after it: the folder outlives whatever P may still hold in
  // it.
  ScopedTempDir Dir;
  TestPrep P{nullptr};
};

}  // namespace

TEST_F(PrepRemoteListingTest, RequestLinesFollowTheSidesAndTheMemoryBudget) {
  TPrepHost Host;
  struct Case {
    bool Left, Right, Never;
    int64_t MemSize;
    // One entry is allowed per 250 bytes of memory: 50000000 gives 200000, and just under 25000000
    // still gives 100000. With both sides listed remotely, or splitting switched off, it is the
    // largest signed 32-bit number, a count no ordinary listing reaches.
    const char* Split;
  } Cases[] = {
      {false, true, false, 50000000, "SPLITAFTER:200000"},
      {false, true, false, 24999999, "SPLITAFTER:100000"},
      {true, false, false, 100000000, "SPLITAFTER:400000"},
      {true, true, false, 50000000, "SPLITAFTER:2147483647"},
      {false, true, true, 50000000, "SPLITAFTER:2147483647"},
  };
  for (const Case& C : Cases) {
    TestPrep Q(&Host);
    Host.MemSize = C.MemSize;
    Q.LeftRemoteListing = C.Left;
    Q.RightRemoteListing = C.Right;
    Q.NeverSplitJobs = C.Never;
    const auto L = Q.RemoteListingRequestLines(1, nullptr);
    ASSERT_GE(L.size(), 3u);
    EXPECT_EQ(L.front(), C.Split) << C.MemSize;
    EXPECT_EQ(L[1], "ZIPOK");
    EXPECT_EQ(L.back(), kEnd);
  }
  // A base-path line only with different service paths; values lose line
  // ends so that they cannot add request lines of their own.
  TestPrep Q(&Host);
  Q.FolderMasks = u"docs\r\nONLYSELECTED";
  Q.ScanWholeTreeForFolderMasks = true;
  Q.UseDifferentRemoteServicePaths = true;
  Q.LocalRemoteServiceFolderR = u"/srv/list";
  const auto L = Q.RemoteListingRequestLines(1, nullptr);
  // Side 1 is the right, so the path comes from the setting ending in R. This Q has no remote side
  // switched on, which gives the largest split number although Host still reports 50000000.
  const std::vector<std::string> Want = {"SPLITAFTER:2147483647", "BASEPATH:/srv/list", "ZIPOK",
                                         "FOLDERMASKS:docsONLYSELECTED", "ScanWholeTreeForFolderMasks", kEnd};
  EXPECT_EQ(L, Want);
}

// The service gets the wildcard masks as masks and the plain paths in the
// path lines, as ever, although the run also matches those paths as masks;
// a list of plain paths alone sends no mask line.
TEST_F(PrepRemoteListingTest, RequestLinesCarryMasksAndPlainPathsApart) {
  TPrepHost Host;
  TestPrep Q(&Host);
  Q.FileMasks = u"/keep/;*.doc";
  Q.ExcludeFileMasks = u"\\tmp\\";
  // Parts the masks set above into wildcards and plain paths, so it has to run before the lines
  // are built. The path /keep/ loses its slashes and goes into both ADDITEMS lines; the excluded
  // path yields no mask line.
  Q.PrepMasks(false);
  const auto L = Q.RemoteListingRequestLines(1, nullptr);
  const std::vector<std::string> Want = {"SPLITAFTER:2147483647", "ZIPOK",         "INCLUDE:*.doc",
                                         "ADDITEMS:keep",         "ADDITEMSUC:keep", "EXCLUDEITEMS:tmp", kEnd};
  EXPECT_EQ(L, Want);
}

TEST_F(PrepRemoteListingTest, PartNamesAndRequestIds) {
  // Part numbers are padded to three digits but not cut: 1000 keeps its four.
  EXPECT_EQ(RemoteListingPartName(u"A", 7), u"A.007");
  EXPECT_EQ(RemoteListingPartName(u"A", 1000), u"A.1000");
  std::set<WideString> Ids;
  // Ids made within moments of each other must differ, so they cannot rest on a coarse clock
  // alone.
  for (int I = 0; I < 50; ++I) {
    const WideString Id = P.NewRemoteListingRequestId();
    EXPECT_EQ(Id, P.LastRemoteListingRequestId);
    Ids.insert(Id);
  }
  EXPECT_EQ(Ids.size(), 50u);
}

TEST_F(PrepRemoteListingTest, AnswersInPartsAndZippedAreRead) {
  WriteFile(Right() + "/a.txt", "1");
  WriteFile(Right() + "/b.txt", "22");
  WriteFile(Right() + "/c.txt", "333");
  std::filesystem::create_directories(Right() + "/sub");
  WriteFile(Right() + "/sub/d.txt", "4444");
  for (const char* Mode : {"normal", "zip"}) {
    SCOPED_TRACE(Mode);
    // Both rounds use the same P, so the second also shows that an exchange leaves nothing behind
    // that disturbs the next.
    Service S(Right(), {"--split", "2", "--mode", Mode, "--once"});
    auto T = Exchange();
    auto* L = dynamic_cast<tNxRemoteListingTraverse*>(T.get());
    ASSERT_NE(L, nullptr);
    // The listed folder is not scanned: a file made now is not listed.
    WriteFile(Right() + "/late.txt", "x");
    const std::string Base = WideToUtf8(P.ExpandedRightBase);
    // The second field is the size: c.txt holds three characters and shows 3. A scan of the disk
    // would add late.txt here.
    EXPECT_EQ(traversertest::List(*T, Base + "/*"), "a.txt:1:32 b.txt:2:32 c.txt:3:32 sub:0:16 =18");
    EXPECT_EQ(traversertest::List(*T, Base + "/sub/*"), "d.txt:4:32 =18");
    EXPECT_EQ(P.ListingPartNumber[1], 2);
    // The traverser is released before the folder is checked, so nothing it still holds counts as
    // left over. Then late.txt goes, or the zip round would list it.
    T.reset();
    std::filesystem::remove(Right() + "/late.txt");
    // Request and every answer part are gone.
    EXPECT_TRUE(ExchangeFiles().empty());
  }
  const std::string Text = Log();
  EXPECT_NE(Text.find("Remote listing part received: Tarv.listing.$$$."), std::string::npos);
  EXPECT_NE(Text.find(".$$$.002"), std::string::npos);
}

TEST_F(PrepRemoteListingTest, HostileNamesAreSkipped) {
  WriteFile(Right() + "/ok.txt", "1");
  Service S(Right(), {"--mode", "hostile", "--once"});
  auto T = Exchange();
  ASSERT_NE(dynamic_cast<tNxRemoteListingTraverse*>(T.get()), nullptr);
  // A refused name costs its own entry alone: ok.txt is still listed and the search ends as it
  // does for an ordinary answer.
  EXPECT_EQ(traversertest::List(*T, WideToUtf8(P.ExpandedRightBase) + "/*"), "ok.txt:1:32 =18");
  T.reset();
  const std::string Text = Log();
  EXPECT_NE(Text.find("an unsafe name"), std::string::npos) << Text;
}

TEST_F(PrepRemoteListingTest, MissingOrBrokenAnswersFallBackOrFail) {
  WriteFile(Right() + "/ok.txt", "1");
  // Keeps the wait short, since in the missing mode no answer comes.
  P.RemoteListingGiveUpTenths = 5;
  struct Case {
    const char* Mode;
    const char* Logged;
  } Cases[] = {{"missing", "Gave up waiting for remote listing"}, {"empty", "Remote listing not received"}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Mode);
    Service S(Right(), {"--mode", C.Mode, "--once"});
    // Without the setting the side is listed directly.
    auto T = Exchange();
    EXPECT_NE(dynamic_cast<tNxWindowsFolderTraverse*>(T.get()), nullptr);
    // After giving up, the request must be gone too. In the empty mode files of the exchange may
    // stay, so they are removed before the next one.
    EXPECT_TRUE(ExchangeFiles().empty() || std::string(C.Mode) == "empty");
    for (const std::string& F : ExchangeFiles()) std::filesystem::remove(Right() + "/" + F);
  }
  {
    Service S(Right(), {"--mode", "missing", "--once"});
    // The same missing answer, now without the fall-back: the exception leaves Exchange before it
    // returns a traverser. The setting stays on in P, so this block follows the cases that expect
    // a direct listing.
    P.FailIfRemoteListingFails = true;
    try {
      (void)Exchange();
      ADD_FAILURE() << "no exception";
    } catch (const EPrepException& E) {
      EXPECT_STREQ(E.what(), "Remote listing not received");
    }
  }
  const std::string Text = Log();
  for (const Case& C : Cases) EXPECT_NE(Text.find(C.Logged), std::string::npos) << Text;
}

TEST_F(PrepRemoteListingTest, TruncatedAnswerEndsTheListing) {
  WriteFile(Right() + "/ok.txt", "1");
  Service S(Right(), {"--mode", "truncated", "--once"});
  auto T = Exchange();
  // The exchange itself succeeds: the missing end line is noticed while the entries are read, not
  // when the answer arrives.
  ASSERT_NE(dynamic_cast<tNxRemoteListingTraverse*>(T.get()), nullptr);
  // A listing without its end line is no complete folder: the preparation
  // ends.
  PDirType E = nullptr;
  try {
    for (int32_t R = T->FindFirst(P.ExpandedRightBase + u"/*", faAnyFile, E); R == 0; R = T->FindNext(E)) {
    }
    ADD_FAILURE() << "no exception";
  } catch (const EPrepException& X) {
    EXPECT_STREQ(X.what(), "Remote listing is incomplete");
  }
  // E is declared outside the try block so that the search can still be closed after the
  // exception.
  T->FindClose(E);
  T.reset();
  EXPECT_NE(Log().find("Remote listing ends without its end line"), std::string::npos);
}
