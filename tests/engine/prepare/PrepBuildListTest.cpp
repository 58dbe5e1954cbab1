// Building the compared list: the run's options, the traverse thread and its
// failures, the selection's items, the retry chain with its limits and wait,
// the base folders of a selection and the memory budget.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "filesystem/SyncCacheTraverser.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxUtils_volumes.h"
#include "tests/engine/prepare/TestPrepHost.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::ScopedTempDir;
using testsupport::WriteFile;

// A prep whose traversal is a scripted body, with a clock that never waits.
class ScriptedPrep : public TestPrep {
 public:
  using TestPrep::TestPrep;
  // Stands in for the walk through the folders. When it is empty, the traversal succeeds without
  // adding rows.
  std::function<void(ScriptedPrep&, TTraverseThread&)> Body;
  int32_t Traversals = 0;
  int32_t SingleChecks = 0;
  int32_t Decisions = 0;
  // Doubles as the time base of the fake clock, so a count of sleeps can be read as elapsed time.
  int32_t Sleeps = 0;
  std::function<void()> OnSleep;

  // Called by the traverse thread object, so the body normally runs outside the test's thread.
  // Tests read the counters and captured variables after the waiting call has returned.
  void TraverseForThread(TTraverseThread& T) override {
    ++Traversals;
    if (Body) Body(*this, T);
  }
  // With CheckSingleItemMarksFolder every checked row is a folder on the left.
  void CheckSingleItem(TFileListEntry& Row) override {
    ++SingleChecks;
    if (CheckSingleItemMarksFolder) {
      Row.SetLeftIsFolder(true);
      Row.SetExistsLeft(true);
    }
  }
  bool CheckSingleItemMarksFolder = false;
  // Counts the call and leaves the row alone, so rows keep the action they were given before the
  // decision.
  void DecidePairAction(TFileListEntry&, bool) override { ++Decisions; }
  bool AskInaccessiblePaths() override {
    ++InaccessibleAsks;
    return AnswerInaccessible;
  }
  int32_t InaccessibleAsks = 0;
  bool AnswerInaccessible = true;
  std::function<void(int32_t, const WideString&)> OnNotify;
  void NotifyPreparationStep(int32_t Step, int32_t, int64_t, const WideString& Text, bool, bool, bool) override {
    if (OnNotify) OnNotify(Step, Text);
  }

  // Each sleep moves the time on by 100 ms, whatever length was asked for, so a wait of ten
  // seconds takes 100 calls and no real time. The lambdas hold this object's address; the prep
  // must stay where it is.
  void UseFakeClock() {
    Clock.TickMs = [this] { return static_cast<int64_t>(Sleeps) * 100; };
    Clock.SleepMs = [this](int32_t) {
      ++Sleeps;
      if (OnSleep) OnSleep();
    };
  }
  // New hands out a raw pointer that the unique_ptr takes over at once, so the row is not lost if
  // a later step throws. RowsAdded has to go up together with the list, as the rows bypass the
  // real traversal.
  void AddRow(const std::string& Folder, const std::string& Name) {
    std::unique_ptr<TFileListEntry> R(TFileListEntry::New(Name));
    R->SetFolderAnsi(Folder);
    R->SetExistsLeft(true);
    CompareList->push_back(std::move(R));
    ++RowsAdded;
  }
};

class BuildListTest : public ::testing::Test {
 protected:
  // Unlike the base folder tests, both bases exist and the profile is two-way, so a plain Build
  // gets as far as the traversal. Tests that need another state change P before they call Build.
  void SetUp() override {
    Store = std::make_unique<TNxMemIniFile>(Utf8ToWide(Dir.Sub("settings.ini")));
    ThreadSettingsStore = Store.get();
    MainSettingsStore = Store.get();
    std::filesystem::create_directories(Dir.Sub("left"));
    std::filesystem::create_directories(Dir.Sub("right"));
    P.LeftPath = Utf8ToWide(Dir.Sub("left"));
    P.RightPath = Utf8ToWide(Dir.Sub("right"));
    P.LeftToRight = P.RightToLeft = true;
    P.Subfolders = true;
    P.Unattended = true;
    P.UseFakeClock();
  }
  void TearDown() override {
    (void)RunLog().Close();
    RunLogOpen() = false;
    ThreadSettingsStore = nullptr;
    MainSettingsStore = nullptr;
  }
  // Fixes the arguments of a full unattended run and leaves just the permission to retry open.
  // Failure tests pass false to see the result of a single attempt.
  bool Build(bool RetryAllowed = true) { return P.BuildFileList(true, true, RetryAllowed, 0, P.Unattended, true); }
  void OpenLog() {
    ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
    RunLogOpen() = true;
  }
  std::string Log() {
    (void)RunLog().Close();
    RunLogOpen() = false;
    return ReadFile(Dir.Sub("run.log"));
  }
  std::vector<std::string> RowPaths() {
    std::vector<std::string> R;
    for (auto& Row : *P.CompareList) R.push_back(WideToUtf8(Row->GetRelativePathName(true)));
    return R;
  }

  ScopedTempDir Dir;
  std::unique_ptr<TNxMemIniFile> Store;
  // P keeps a pointer to Host, so Host is declared first and outlives it.
  TPrepHost Host;
  ScriptedPrep P{&Host, u"Build Job"};
};

TEST_F(BuildListTest, RowsOfTheThreadAreSortedAndCountersSettled) {
  P.Body = [](ScriptedPrep& S, TTraverseThread& T) {
    // An empty start path and level 0 mark a traversal of the whole base, in contrast to the
    // folder of a selection further below.
    EXPECT_TRUE(T.StartPath.empty());
    EXPECT_EQ(T.Level, 0);
    EXPECT_NE(std::this_thread::get_id(), std::thread::id());
    S.AddRow("/b", "z.txt");
    S.AddRow("", "b");
    S.AddRow("", "a.txt");
  };
  Host.MemSize = 1000;
  EXPECT_TRUE(Build());
  EXPECT_EQ(P.Traversals, 1);
  // The rows were added in another order. After the sort a folder stands directly before its
  // contents, "/b" before "/b/z.txt".
  EXPECT_EQ(RowPaths(), (std::vector<std::string>{"/a.txt", "/b", "/b/z.txt"}));
  EXPECT_EQ(PrepMemoryLimit.load(), 52428800);
  EXPECT_TRUE(P.ScanLeft && P.ScanRight);
  EXPECT_EQ(P.LeftBaseInRows, Dir.Sub("left"));
}

TEST_F(BuildListTest, DontScanDestListsTheSourceOnly) {
  P.RightToLeft = false;
  P.DontScanDest = true;
  // The start values are the opposite of what is expected, so the test also fails if the body
  // never runs.
  bool SawLeft = false, SawRight = true;
  P.Body = [&](ScriptedPrep&, TTraverseThread& T) {
    SawLeft = T.ScanLeft;
    SawRight = T.ScanRight;
  };
  EXPECT_TRUE(Build());
  EXPECT_TRUE(SawLeft);
  EXPECT_FALSE(SawRight);
  // Both directions off: both sides are listed.
  P.LeftToRight = false;
  EXPECT_TRUE(Build());
  EXPECT_TRUE(SawLeft && SawRight);
}

TEST_F(BuildListTest, DestinationCacheIsRefreshedEveryThirdRun) {
  P.RightToLeft = false;
  P.CacheDestination = true;
  P.RefreshCacheEvery = 3;
  std::vector<bool> Cached;
  P.Body = [&](ScriptedPrep& S, TTraverseThread&) {
    // Looked up inside the traversal, since the cache traverser is in place only while the list is
    // built. The type tells which source serves the right side in this run.
    Cached.push_back(dynamic_cast<tNxCacheFolderTraverse*>(S.RightTraverser.get()) != nullptr);
    EXPECT_EQ(dynamic_cast<tNxCacheFolderTraverse*>(S.LeftTraverser.get()), nullptr);
  };
  for (int Run = 0; Run < 4; ++Run) EXPECT_TRUE(Build());
  // With a refresh every third run, two runs use the cache, the third reads the real destination
  // and the fourth starts over. The counter therefore ends at 1, for the one cached run since the
  // refresh.
  EXPECT_EQ(Cached, (std::vector<bool>{true, true, false, true}));
  EXPECT_EQ(P.CacheNotRefreshedCounter, 1);
  // Afterwards the sides have their own traversers again.
  EXPECT_EQ(P.RightTraverser.get(), P.RightTraverserAsCreated);
}

TEST_F(BuildListTest, NetworkConnectionCapsTheDeletionPercentage) {
  OpenLog();
  P.Connection1.Active = true;
  // An existing local path passes as a connected volume, so the cap can be tested without a
  // network.
  P.Connection1.NetworkPath = Utf8ToWide(Dir.Path());  // a mounted local folder
  P.UnattendedDeleteMaxPercent = 90;
  EXPECT_TRUE(Build());
  EXPECT_EQ(P.UnattendedDeleteMaxPercent, 30);
  EXPECT_NE(Log().find("The maximum percentage for deleted files was reduced to 30% for added safety because "
                       "mounted volumes are used."),
            std::string::npos);
}

TEST_F(BuildListTest, UnreachableNetworkVolumeStopsBeforeListing) {
  P.Connection2.Active = true;
  P.Connection2.NetworkPath = u"smb://server/share";
  EXPECT_FALSE(Build());
  // The connection is checked before the traversal, so an absent volume cannot be listed as an
  // empty folder.
  EXPECT_EQ(P.Traversals, 0);
  EXPECT_EQ(WideToUtf8(P.RunErrorText), "Unable to connect to network volume");
}

TEST_F(BuildListTest, DecliningTheInaccessiblePathsStopsTheRun) {
  OpenLog();
  // One entry in this list after the traversal is enough to make the preparation ask about
  // inaccessible paths.
  P.Body = [](ScriptedPrep& S, TTraverseThread&) { S.InaccessiblePathTexts->Add(u"/left/locked"); };
  P.AnswerInaccessible = false;
  EXPECT_FALSE(Build(false));
  EXPECT_EQ(P.InaccessibleAsks, 1);
  EXPECT_TRUE(P.StopRequested);
  EXPECT_NE(Log().find("Stopping due to user abort showing failed paths"), std::string::npos);
}

TEST_F(BuildListTest, FailureInTheThreadCrossesAsText) {
  OpenLog();
  // An exception that leaves a thread's function would end the process. It has to be caught there
  // and handed to the waiting thread as text.
  P.Body = [](ScriptedPrep&, TTraverseThread&) { throw std::runtime_error("disk gone"); };
  EXPECT_FALSE(Build(false));
  const std::string Result = WideToUtf8(P.LastRunResult);
  // rfind with start position 0 can match at the very beginning only, so this tests for a prefix.
  EXPECT_EQ(Result.rfind("Access problem (", 0), 0u) << Result;
  // What failed, in words: no class name, address or checkpoints.
  EXPECT_NE(Result.find("disk gone"), std::string::npos) << Result;
  for (const char* Marker : {"Checkpoints", " @", "std::runtime_error"})
    EXPECT_EQ(Result.find(Marker), std::string::npos) << Marker << " in " << Result;
  EXPECT_TRUE(P.PreparationFailed && P.ResultTextSet);
  const std::string L = Log();
  EXPECT_NE(L.find("Traverse Exception: disk gone"), std::string::npos) << L;
  EXPECT_EQ(L.find("Checkpoints"), std::string::npos) << L;
  EXPECT_NE(L.find("Error building file list:  Exception "), std::string::npos);
}

TEST_F(BuildListTest, OutOfMemoryFailsOnlyThisRun) {
  P.Body = [](ScriptedPrep& S, TTraverseThread&) {
    // The row is added before the throw, so the empty list checked below proves that a partial
    // result is dropped and not compared as if it were complete.
    S.AddRow("", "a");
    throw std::bad_alloc();
  };
  EXPECT_FALSE(Build(false));
  EXPECT_EQ(WideToUtf8(P.LastRunResult), "This task required more memory than available.");
  ASSERT_TRUE(P.CompareList);
  EXPECT_TRUE(P.CompareList->empty());
  // The preparation can run again.
  P.Body = [](ScriptedPrep& S, TTraverseThread&) { S.AddRow("", "a"); };
  // Cleared by hand, so that the result text of the failed run does not count as already given in
  // the second one.
  P.ResultTextSet = false;
  EXPECT_TRUE(Build(false));
  EXPECT_EQ(P.CompareList->size(), 1u);
}

TEST_F(BuildListTest, MissingRightBaseFailsWithTheReport) {
  std::filesystem::remove(Dir.Sub("right"));
  // The run is unattended, so this setting makes sure that the missing base is reported and not
  // created.
  Store->WriteString("Main", "NeverCreateBaseFoldersUnattended", "yes");
  EXPECT_FALSE(Build(false));
  EXPECT_EQ(P.Traversals, 0);
  EXPECT_EQ(WideToUtf8(P.RunErrorText), "can't access right path");
  EXPECT_FALSE(std::filesystem::exists(Dir.Sub("right")));
}

TEST_F(BuildListTest, CheckPasswordStopsOnceTheTraversersExist) {
  Host.CheckPassword = true;
  EXPECT_FALSE(Build());
  // Both traversers are made before the run stops, and no listing follows, so false here does not
  // mean that an access failed.
  EXPECT_TRUE(P.LeftTraverser && P.RightTraverser);
  EXPECT_EQ(P.Traversals, 0);
}

// ---------------------------------------------------------------------------
// Retries. A remote left side cannot be reached, so every attempt fails at
// its traversers.

class RetryTest : public BuildListTest {
 protected:
  // The base fixture goes first because it sets a local left path, which is replaced here. The
  // wait of 5 seconds is deliberately below the minimum that the tests expect.
  void SetUp() override {
    BuildListTest::SetUp();
    P.LeftPath = u"ftp://host/data";
    P.RetryFileList = true;
    P.RetryAfterSeconds = 5;
  }
};

TEST_F(RetryTest, RemoteSideFailsWithNoAccess) {
  P.RetryFileList = false;
  EXPECT_FALSE(Build());
  EXPECT_EQ(WideToUtf8(P.LastRunResult), "No access to ftp://host/data");
  EXPECT_EQ(P.ListRetryCount, 0);
}

TEST_F(RetryTest, AtMostThreeImmediateRetriesEachWaitingTenSeconds) {
  OpenLog();
  // Set well above three, so that the fixed limit on immediate retries is what ends the chain.
  P.MaximumReruns = 10;
  EXPECT_FALSE(Build());
  EXPECT_EQ(P.ListRetryCount, 3);
  EXPECT_TRUE(P.RetriesExhausted);
  EXPECT_EQ(P.RetryAfterSeconds, 10);
  // The 5 seconds were raised to 10, and 10000 ms at 100 ms a sleep make 100 sleeps for each of
  // the three retries. There is no wait after the last failure.
  EXPECT_EQ(P.Sleeps, 3 * 100);
  const std::string L = Log();
  size_t Count = 0;
  // Searches on from one character behind the last hit, so each occurrence is counted once and the
  // loop ends at npos.
  for (size_t At = L.find("RETRYING"); At != std::string::npos; At = L.find("RETRYING", At + 1)) ++Count;
  EXPECT_EQ(Count, 3u);
}

TEST_F(RetryTest, MaximumRerunsCountsBothKindsOfRerun) {
  P.MaximumReruns = 1;
  P.ProfileRetryCount = 1;  // 1 + 0 = 1: one retry is still made
  EXPECT_FALSE(Build());
  EXPECT_EQ(P.ListRetryCount, 1);  // then 1 + 1 = 2: no more

  // A second prep is needed because P has already used up a retry. The fixture does not set it up,
  // so the clock, paths and directions are given here.
  ScriptedPrep Q(&Host, u"Build Job");
  Q.UseFakeClock();
  Q.LeftPath = u"ftp://host/data";
  Q.RightPath = P.RightPath;
  Q.LeftToRight = Q.RightToLeft = true;
  Q.RetryFileList = true;
  Q.MaximumReruns = 1;
  Q.ProfileRetryCount = 2;
  EXPECT_FALSE(Q.BuildFileList(true, true, true, 0, true, true));
  // The 2 earlier reruns of the profile already exceed the maximum of 1, so the chain ends before
  // the first wait.
  EXPECT_EQ(Q.ListRetryCount, 0);
  EXPECT_EQ(Q.Sleeps, 0);
}

TEST_F(RetryTest, SkipDuringTheWaitEndsTheChain) {
  P.MaximumReruns = 10;
  P.OnSleep = [this] {
    // The 25th sleep is 2.5 seconds into a wait of ten, so the request has to be noticed between
    // the short sleeps.
    if (P.Sleeps == 25) P.CancelRequest = 1;
  };
  EXPECT_FALSE(Build());
  // The count goes up only once a wait has run its course; a retry broken off during the wait is
  // not counted.
  EXPECT_EQ(P.ListRetryCount, 0);
  EXPECT_EQ(P.Sleeps, 25);
}

TEST_F(RetryTest, NoRetryWhenNotAllowedOrWhenDataWasLost) {
  P.MaximumReruns = 10;
  EXPECT_FALSE(Build(false));
  EXPECT_EQ(P.ListRetryCount, 0);
  P.RealTimeDataLost = true;
  // Calls the retry step directly and with retries allowed, so the lost data is the reason for the
  // refusal and not the permission that was missing above.
  EXPECT_FALSE(P.RetryBuildFileList(true, true, true, 0, true, true));
  EXPECT_EQ(P.Sleeps, 0);
}

// ---------------------------------------------------------------------------
// The selection's items and the thread on its own.

TEST_F(BuildListTest, SelectedItemTwoFoldersDeepGetsItsParentsFirst) {
  P.CompareList = std::make_unique<TCompareList>();
  P.AddSelectedItem(u"a/b/c.txt", true);
  EXPECT_EQ(RowPaths(), (std::vector<std::string>{"/a", "/a/b", "/a/b/c.txt"}));
  EXPECT_EQ(P.SingleChecks, 3);
  EXPECT_EQ(P.Decisions, 3);
  // DecidePairAction is replaced by a counter here, so the rows still show the undetermined action
  // they were created with.
  for (auto& Row : *P.CompareList) EXPECT_EQ(Row->Action, cmUndetermined);
  // Known rows are not added again.
  P.AddSelectedItem(u"a/b/d.txt", true);
  // Three rows were there and only "d.txt" is new: 3 + 1 = 4. A second "/a" or "/a/b" would make
  // the folder appear twice in the comparison.
  EXPECT_EQ(P.CompareList->size(), 4u);
}

TEST_F(BuildListTest, SelectedFolderIsListedInAThreadOfItsOwn) {
  P.CompareList = std::make_unique<TCompareList>();
  // AddSelectedItem is called without BuildFileList, which would otherwise have settled which
  // sides are scanned.
  P.ScanLeft = P.ScanRight = true;
  WideString Start;
  // Starts at -1, a level that no traversal has, so a body that was not run cannot be mistaken for
  // one at the base.
  int32_t Level = -1;
  P.Body = [&](ScriptedPrep&, TTraverseThread& T) {
    Start = T.StartPath;
    Level = T.Level;
    EXPECT_FALSE(T.RetryAllowed);
    EXPECT_TRUE(T.Recursive);
  };
  // Whether the selected item is a folder is known only after its row has been checked. This makes
  // the check say so, and the listing of its contents follows.
  P.CheckSingleItemMarksFolder = true;
  P.AddSelectedItem(u"x/y", true);
  EXPECT_EQ(WideToUtf8(Start), "/x/y");
  // The level follows the depth of the start path: "/x/y" has two parts below the base.
  EXPECT_EQ(Level, 2);
}

TEST(ComparisonProgress, PercentOnlyWithATotal) {
  TestPrep P(nullptr, u"Cmp");
  // The total is 0 here, so the percentage cannot be computed by division and stays at 0, while
  // the comparison goes on.
  EXPECT_TRUE(tSyncProfilePrep::ComparisonProgress(&P, 0, 5));
  EXPECT_EQ(P.ComparePercent.load(), 0);
  EXPECT_TRUE(tSyncProfilePrep::ComparisonProgress(&P, 3, 2));
  // 2 of 3 is 66.67 percent; the fraction is cut off, not rounded up.
  EXPECT_EQ(P.ComparePercent.load(), 66);
  P.CancelRequest = 1;
  // The return value is the way to stop the comparison: false once a cancel is requested, even if
  // all pairs are done.
  EXPECT_FALSE(tSyncProfilePrep::ComparisonProgress(&P, 3, 3));
}

TEST(BaseFolderList, MergesSharedLeadingFolders) {
  // Merging stops at a folder boundary: "D:\Data\Ab" and "D:\Data\Ac" share the text "D:\Data\A",
  // but the common folder is "D:\Data". A drive root keeps its backslash, parts with wildcards are
  // dropped, and different drives stay separate.
  struct Case {
    std::string Text;
    std::vector<std::string> Want;
  } Cases[] = {
      {"D:\\Data\\A,D:\\Data\\B", {"D:\\Data"}},
      {"D:\\A,D:\\B", {"D:\\"}},
      {"D:\\A,E:\\B", {"D:\\A", "E:\\B"}},
      {"E:", {"E:\\"}},
      {"/srv/data/a*,/srv/data/b?", {"/srv/data"}},
      {"D:\\Data\\Ab,D:\\Data\\Ac", {"D:\\Data"}},
  };
  for (const Case& C : Cases) {
    auto L = tSyncProfilePrep::ComputeBaseFolders(Utf8ToWide(C.Text), true);
    std::vector<std::string> Got;
    for (int32_t I = 0; I < L->Count(); ++I) Got.push_back(WideToUtf8(L->Get(I)));
    EXPECT_EQ(Got, C.Want) << C.Text;
  }
  auto Unmerged = tSyncProfilePrep::ComputeBaseFolders(u"D:\\Data\\A,D:\\Data\\B", false);
  EXPECT_EQ(Unmerged->Count(), 2);
}

TEST(MemoryBudget, ScaledByRunningThreads) {
  EXPECT_EQ(ScaleByRunningThreads(300, 1), 300);
  // The total grows with the number of threads, but by less each time: the second adds 200 and the
  // third 150.
  EXPECT_EQ(ScaleByRunningThreads(300, 2), 500);
  EXPECT_EQ(ScaleByRunningThreads(300, 3), 650);
  // The scaled amount would not fit into 32 bits, so it is held at the largest int32_t value and
  // does not wrap to a negative budget.
  EXPECT_EQ(ScaleByRunningThreads(2000000000, 2), 2147483647);
}

}  // namespace

namespace {

// Uses the same fixture but starts the traverse thread directly, without BuildFileList, to watch
// the thread and its waiter on their own.
class ThreadTest : public BuildListTest {};

TEST_F(ThreadTest, OwnThreadBuffersItsLogLinesForTheWaiter) {
  OpenLog();
  std::thread::id Where;
  P.Body = [&](ScriptedPrep&, TTraverseThread&) {
    Where = std::this_thread::get_id();
    EXPECT_TRUE(RunLogOpen());
    (void)RunLog().WriteLn("line from the traversal");
  };
  // The waiter's clock moves a second per look, so progress is shown.
  int64_t Now = 0;
  // Replaces the fake clock, whose time moves only with its sleeps. Now must outlive the wait, as
  // the clock refers to it.
  P.Clock.TickMs = [&Now] { return Now += 1000; };
  std::vector<std::string> Steps;
  P.OnNotify = [&](int32_t Step, const WideString& Text) {
    if (Step == 1) Steps.push_back(WideToUtf8(Text));
  };
  // Inner copies the present body before the assignment replaces it. Capturing P by reference and
  // calling P.Body instead would make the new body call itself without end.
  P.Body = [&, Inner = P.Body](ScriptedPrep& S, TTraverseThread& T) {
    Inner(S, T);
    // A real sleep keeps the thread busy long enough for the waiter to look at least once and
    // report progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  };
  auto T = std::make_unique<TTraverseThread>(true, true, &P.ListIncomplete, &P.ListKeptFile, WideString(), &P, 0,
                                             true, true, true);
  P.WaitForTraverseThread(T);
  // The waiter takes the thread over and leaves the pointer null, so a finished thread object
  // cannot be used or waited for again.
  EXPECT_EQ(T, nullptr);
  EXPECT_NE(Where, std::this_thread::get_id());
  EXPECT_FALSE(Steps.empty());
  // A failed EXPECT does not end the test, so the check is needed before the first element is
  // read.
  if (!Steps.empty()) {
    EXPECT_EQ(Steps[0], "Building File List");
  }
  EXPECT_NE(Log().find("line from the traversal"), std::string::npos);
}

TEST_F(ThreadTest, HttpIndexSideRunsTheBodyInTheWaitingThread) {
  P.LeftIsHttpIndex = true;
  std::thread::id Where;
  P.Body = [&](ScriptedPrep&, TTraverseThread&) { Where = std::this_thread::get_id(); };
  int32_t Notes = 0;
  P.OnNotify = [&](int32_t, const WideString&) { ++Notes; };
  auto T = std::make_unique<TTraverseThread>(true, true, &P.ListIncomplete, &P.ListKeptFile, WideString(), &P, 0,
                                             true, true, true);
  // The thread object has not started on its own, which leaves the waiter free to run the body
  // itself.
  EXPECT_TRUE(T->Suspended);
  P.WaitForTraverseThread(T);
  EXPECT_EQ(Where, std::this_thread::get_id());
  // The waiting thread is busy with the body, so nobody is left to report progress in the
  // meantime.
  EXPECT_EQ(Notes, 0);
}

TEST_F(ThreadTest, DeepRecursionFitsTheTraverseStack) {
  // Some 3 MB of frames: far more than a 1 MB thread stack holds.
  std::function<int(int)> Deep = [&](int N) -> int {
    // volatile keeps the compiler from dropping the array, so each call really takes up over 2 KB;
    // 1500 calls give about 3 MB. The addition after the recursive call leaves work to do on
    // return, and the innermost call gives 0, which makes the result the depth.
    volatile char Frame[2048];
    Frame[0] = static_cast<char>(N);
    return N == 0 ? Frame[0] : Deep(N - 1) + 1;
  };
  int Got = 0;
  P.Body = [&](ScriptedPrep&, TTraverseThread&) { Got = Deep(1500); };
  auto T = std::make_unique<TTraverseThread>(true, true, &P.ListIncomplete, &P.ListKeptFile, WideString(), &P, 0,
                                             true, true, true);
  P.WaitForTraverseThread(T);
  EXPECT_EQ(Got, 1500);
}

TEST(ConflictPrompt, ChoiceAppliesToFileConflictsOnly) {
  TestPrep P(nullptr, u"Prompt");
  auto Add = [&](TCopyMode A, bool Folder) {
    std::unique_ptr<TFileListEntry> R(TFileListEntry::New("x"));
    R->Action = A;
    R->SetLeftIsFolder(Folder);
    P.CompareList->push_back(std::move(R));
  };
  Add(cmConflict, false);
  Add(cmConflict, true);
  Add(cmNot, false);
  P.ApplyConflictPromptChoice(false, true);
  EXPECT_EQ((*P.CompareList)[0]->Action, cmRightToLeft);
  // The default action moves along with the action, so going back to the default later does not
  // bring the conflict back.
  EXPECT_EQ((*P.CompareList)[0]->DefaultAction, cmRightToLeft);
  // Folder conflicts stay open although the same choice was applied, and rows without a conflict
  // keep their action too.
  EXPECT_EQ((*P.CompareList)[1]->Action, cmConflict);
  EXPECT_EQ((*P.CompareList)[2]->Action, cmNot);
}

}  // namespace

namespace {

// Local to local through the real traversal: two small fixture trees.
class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Store = std::make_unique<TNxMemIniFile>(Utf8ToWide(Dir.Sub("settings.ini")));
    ThreadSettingsStore = Store.get();
    MainSettingsStore = Store.get();
    const auto Now = std::filesystem::file_time_type::clock::now();
    // The tree holds one case of each kind: a file on the left only, a file on the right only, and
    // "sub/b.txt" on both sides with the left copy 24 hours newer.
    Put("left/a.txt", "aaa", Now);
    Put("left/sub/b.txt", "new b", Now);
    Put("left/sub/c.txt", "c", Now);
    Put("right/sub/b.txt", "old b", Now - std::chrono::hours(24));
    Put("right/d.txt", "ddd", Now);
    P.LeftPath = Utf8ToWide(Dir.Sub("left"));
    P.RightPath = Utf8ToWide(Dir.Sub("right"));
    P.LeftToRight = P.RightToLeft = true;
    P.Subfolders = true;
    P.Unattended = true;
  }
  void TearDown() override {
    ThreadSettingsStore = nullptr;
    MainSettingsStore = nullptr;
  }
  void Put(const std::string& Rel, const std::string& Content, std::filesystem::file_time_type Time) {
    std::filesystem::create_directories(std::filesystem::path(Dir.Sub(Rel)).parent_path());
    WriteFile(Dir.Sub(Rel), Content);
    // Has to follow the write, which would set the time to the present again.
    std::filesystem::last_write_time(Dir.Sub(Rel), Time);
  }
  // Gives null when no row has that path. The pointer belongs to the list and is valid until the
  // next build replaces its rows.
  const TFileListEntry* Row(const std::string& Path) {
    for (auto& R : *P.CompareList)
      if (WideToUtf8(R->GetRelativePathName(true)) == Path) return R.get();
    return nullptr;
  }

  ScopedTempDir Dir;
  std::unique_ptr<TNxMemIniFile> Store;
  TestPrep P{nullptr, u"Local Job"};
};

TEST_F(EndToEndTest, TwoTreesGiveASortedComparedList) {
  // Ends the test on failure, since the list is dereferenced right after; the run's own result
  // text is printed as the reason.
  ASSERT_TRUE(P.BuildFileList(true, true, false, 0, true, true)) << WideToUtf8(P.LastRunResult);
  const TCompareList& L = *P.CompareList;
  // Neighbours must compare as strictly smaller, so this finds duplicate paths as well as a wrong
  // order.
  for (size_t I = 1; I < L.size(); ++I)
    EXPECT_LT(CompareListEntriesByPath(*L[I - 1], *L[I]), 0)
        << WideToUtf8(L[I - 1]->GetRelativePathName(true)) << " / " << WideToUtf8(L[I]->GetRelativePathName(true));
  const TFileListEntry* A = Row("/a.txt");
  const TFileListEntry* B = Row("/sub/b.txt");
  const TFileListEntry* D = Row("/d.txt");
  ASSERT_TRUE(A && B && D);
  EXPECT_EQ(A->Action, cmLeftToRight);
  // Both sides have this file, so the newer time decides. The other two exist on one side only and
  // are copied to the side that lacks them.
  EXPECT_EQ(B->Action, cmLeftToRight);
  EXPECT_EQ(D->Action, cmRightToLeft);
  EXPECT_TRUE(B->ExistsLeft() && B->ExistsRight());
  EXPECT_NE(Row("/sub/c.txt"), nullptr);
}

TEST_F(EndToEndTest, DontScanDestListsOnlyTheSource) {
  P.RightToLeft = false;
  P.DontScanDest = true;
  ASSERT_TRUE(P.BuildFileList(true, true, false, 0, true, true)) << WideToUtf8(P.LastRunResult);
  EXPECT_EQ(Row("/d.txt"), nullptr);
  ASSERT_NE(Row("/a.txt"), nullptr);
  // "sub/b.txt" does exist on the right, yet its row must not say so, as that side was never read.
  for (auto& R : *P.CompareList) EXPECT_FALSE(R->ExistsRight()) << WideToUtf8(R->GetRelativePathName(true));
}

}  // namespace
