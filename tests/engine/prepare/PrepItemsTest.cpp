// Single items checked on both sides (events of one side, selected items,
// encoded names, deletions whose other side is unknown) and paths across the
// sides (relative paths above a base with their ".." rows, left paths mapped
// onto the right base).
#include <gtest/gtest.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <memory>
#include <regex>
#include <string>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "filesystem/NxFolderTraverse.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxUtils_filequeries.h"
#include "tests/engine/prepare/TestPrepHost.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ScopedTempDir;
using testsupport::WriteFile;

constexpr time_t kBase = 1600000000;

void SetTime(const std::string& Path, time_t T) {
  struct utimbuf Times{T, T};
  ASSERT_EQ(utime(Path.c_str(), &Times), 0);
}

// A preparation whose drive test can find parents on the base's volume.
class ItemsPrep : public TestPrep {
 public:
  using TestPrep::TestPrep;
  bool ParentsOnSameDrive = false;
  bool IsItemOnOtherDrive(bool UseLeftBase, const WideString& Name, const WideString& Folder) override {
    return ParentsOnSameDrive ? false : TestPrep::IsItemOnOtherDrive(UseLeftBase, Name, Folder);
  }
  // The preparation's own relative paths, not the test host's identity.
  void MakeRelativeLeft(WideString& Result, const WideString& Path, int32_t CountLevels) override {
    tSyncProfilePrep::MakeRelativeLeft(Result, Path, CountLevels);
  }
};

class PrepItemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(Left());
    std::filesystem::create_directories(Right());
    P.LeftToRight = P.RightToLeft = true;
    P.Subfolders = true;
    P.LeftTraverser = std::make_unique<tNxWindowsFolderTraverse>();
    P.RightTraverser = std::make_unique<tNxWindowsFolderTraverse>();
    P.ExpandedLeftBase = Utf8ToWide(Left());
    P.ExpandedRightBase = Utf8ToWide(Right());
    P.RunLeftPath = P.ExpandedLeftBase;
    P.RunRightPath = P.ExpandedRightBase;
    P.LeftBaseInRows = Left();
    P.RightBaseInRows = Right();
    P.CompareList = std::make_unique<TCompareList>();
  }
  std::string Left() const { return Dir.Sub("L"); }
  std::string Right() const { return Dir.Sub("R"); }
  void File(const std::string& Base, const std::string& Rel, time_t Time, const std::string& Content = "x") {
    const std::string Path = Base + "/" + Rel;
    std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
    WriteFile(Path, Content);
    SetTime(Path, Time);
  }
  std::unique_ptr<TFileListEntry> NewRow(const std::string& Folder, const std::string& Name, TCopyMode Action) {
    std::unique_ptr<TFileListEntry> R(TFileListEntry::New(Name));
    R->SetBaseFolders(Left(), Right());
    R->SetFolderAnsi(Folder);
    R->Action = R->DefaultAction = Action;
    return R;
  }
  // The event's side as the caller knows it: Time and Size of the file on
  // that side.
  void Check(TFileListEntry& R, bool LeftKnown, bool ExistsNow, const std::string& Folder, const std::string& Name,
             bool IsFolder = false, int64_t Size = 1) {
    const std::string Rel = Folder.empty() ? Name : Folder + "/" + Name;
    const std::string Known = (LeftKnown ? Left() : Right()) + "/" + Rel;
    int64_t Time = 0;
    if (ExistsNow) GetFileSizeW(Utf8ToWide(Known), &Time);
    bool Folderish = IsFolder;
    P.CheckItemOnBothSides(R, LeftKnown, !LeftKnown, ExistsNow, ExistsNow, Folderish, ExistsNow ? &Time : nullptr,
                           Size, Utf8ToWide(Folder), Utf8ToWide(Name), Utf8ToWide(Rel));
  }

  ScopedTempDir Dir;
  ItemsPrep P{nullptr};
};

TEST_F(PrepItemsTest, AnEventFillsItsSideAndTheProbeTheOther) {
  // A change on the left of a file the right holds with the same time and
  // size: both sides filled, nothing to do.
  File(Left(), "d/same.txt", kBase);
  File(Right(), "d/same.txt", kBase);
  auto Same = NewRow("/d", "same.txt", cmUndetermined);
  Check(*Same, true, true, "d", "same.txt");
  EXPECT_TRUE(Same->ExistsLeft() && Same->ExistsRight());
  EXPECT_TRUE(Same->LeftExistenceChanged());
  EXPECT_FALSE(Same->RightExistenceChanged());
  EXPECT_EQ(Same->RightSize, 1);
  EXPECT_EQ(Same->Action, cmNot);

  // A newer file on the right, told by a right-side event: copied leftwards.
  File(Left(), "d/older.txt", kBase);
  File(Right(), "d/older.txt", kBase + 100);
  auto Newer = NewRow("/d", "older.txt", cmUndetermined);
  Check(*Newer, false, true, "d", "older.txt");
  EXPECT_EQ(Newer->Action, cmRightToLeft);

  // A folder found on the other side makes the row a folder on both.
  std::filesystem::create_directories(Right() + "/newdir");
  auto Folder = NewRow("", "newdir", cmUndetermined);
  bool IsFolder = false;
  P.CheckItemOnBothSides(*Folder, false, false, false, false, IsFolder, nullptr, 0, u"", u"newdir", u"newdir");
  EXPECT_TRUE(IsFolder);
  EXPECT_TRUE(Folder->ExistsRight() && !Folder->ExistsLeft());
  EXPECT_TRUE(Folder->LeftIsFolder() && Folder->RightIsFolder());
  EXPECT_EQ(P.RightOnlyFiles, 1);
}

TEST_F(PrepItemsTest, SelectedItemsAreProbedOnBothSides) {
  File(Left(), "sel/a.txt", kBase, "left!");
  File(Right(), "sel/a.txt", kBase - 7200, "right");
  auto R = NewRow("/sel", "a.txt", cmUndetermined);
  P.CheckSingleItem(*R);
  EXPECT_TRUE(R->ExistsLeft() && R->ExistsRight());
  EXPECT_TRUE(R->LeftDataPresent() && R->RightDataPresent());
  EXPECT_EQ(R->LeftSize, 5);
  EXPECT_GT(R->LeftTime, R->RightTime);
  EXPECT_FALSE(R->LeftIsFolder() || R->RightIsFolder());
  P.DecidePairAction(*R);
  EXPECT_EQ(R->Action, cmLeftToRight);
}

// A deletion is carried out only when the other side's state is known: a
// remote side without a traverser to ask leaves the row for the next full
// comparison; a local one that holds the file keeps the deletion.
TEST_F(PrepItemsTest, ADeletionNeedsTheOtherSidesState) {
  File(Left(), "gone.txt", kBase);
  auto Known = NewRow("", "gone.txt", cmDelete);
  Check(*Known, false, false, "", "gone.txt");
  EXPECT_TRUE(Known->ExistsLeft());
  EXPECT_EQ(Known->Action, cmDelete);

  P.LeftIsRemote = true;
  P.LeftTraverser.reset();
  auto Unknown = NewRow("", "gone.txt", cmDelete);
  Check(*Unknown, false, false, "", "gone.txt");
  EXPECT_FALSE(Unknown->ExistsLeft());
  EXPECT_EQ(Unknown->Action, cmNot);
}

// A rename of report.txt whose right copy is stored zipped with its size
// tag: the right name is found in its stored form and the target takes the
// same form.
TEST_F(PrepItemsTest, ARenameFindsTheStoredFormOnTheRight) {
  File(Left(), "summary.txt", kBase);
  File(Right(), "report.txt.s5.zip", kBase);
  auto R = NewRow("", "report.txt", cmRename);
  R->SetRemarkAnsi("summary.txt");
  bool IsFolder = false;
  P.CheckItemOnBothSides(*R, true, false, false, true, IsFolder, nullptr, 1, u"", u"report.txt", u"report.txt");
  EXPECT_TRUE(R->ExistsRight());
  EXPECT_EQ(R->GetFileNameAnsi(true), "report.txt.s5.zip");
  EXPECT_EQ(R->GetRemarkAnsi(), "summary.txt.s5.zip");
  EXPECT_EQ(R->Action, cmRename);
}

TEST_F(PrepItemsTest, RelativePathsAboveTheBase) {
  struct Case {
    const char* Path;
    const char* Base;
    const char* Want;
  };
  for (const Case& C : {Case{"/data/a/b", "/data/a/b", ""}, Case{"/data/a/b/c/d.txt", "/data/a/b", "/c/d.txt"},
                        Case{"/data/a/x.txt", "/data/a/b", "../x.txt"},
                        Case{"/data/x/y.txt", "/data/a/b", "../../x/y.txt"},
                        Case{"/DATA/A/B/c", "/data/a/b", "/c"},
                        Case{"ftp://host/other/f", "ftp://host/base", "../other/f"}}) {
    WideString Result;
    P.MakeRelativeTo(Result, Utf8ToWide(C.Path), Utf8ToWide(C.Base), u'/', false, 0, 0);
    EXPECT_EQ(WideToUtf8(Result), C.Want) << C.Path << " against " << C.Base;
  }
  EXPECT_TRUE(P.CompareList->empty());
}

TEST_F(PrepItemsTest, ParentRowsAreAddedOnceAndOnlyOnTheBasesDrive) {
  const WideString Outside = Utf8ToWide(Dir.Sub("x/y.txt"));
  WideString Result;
  // Every folder above a base counts as another drive here: no rows.
  P.MakeRelativeLeft(Result, Utf8ToWide(Dir.Sub("x/y.txt")), 1);
  EXPECT_EQ(WideToUtf8(Result), "../x/y.txt");
  EXPECT_TRUE(P.CompareList->empty());

  P.ParentsOnSameDrive = true;
  P.RunLeftPath = P.ExpandedLeftBase = Utf8ToWide(Left() + "/deep");
  for (int Ask = 0; Ask < 3; ++Ask) {
    P.MakeRelativeLeft(Result, Outside, 1);
    EXPECT_EQ(WideToUtf8(Result), "../../x/y.txt");
  }
  ASSERT_EQ(P.CompareList->size(), 2u) << "one row per level, however often asked";
  EXPECT_EQ((*P.CompareList)[0]->GetFolderAnsi(), "");
  EXPECT_EQ((*P.CompareList)[1]->GetFolderAnsi(), "/..");
  for (auto& Row : *P.CompareList) {
    EXPECT_EQ(Row->GetFileNameAnsi(true), "..");
    EXPECT_TRUE(Row->ExistsLeft() && Row->ExistsRight() && Row->LeftIsFolder() && Row->RightIsFolder());
    EXPECT_TRUE(Row->HasMarks(mkParentFolderRow));
    EXPECT_EQ(Row->Action, cmNot);
  }
  EXPECT_EQ(P.ParentFolderRows, 2);
  EXPECT_EQ(P.ParentLevelsAboveBase, 2);

  // A new preview starts counting again and finds the rows it has.
  P.ParentLevelsAboveBase = 0;
  P.MakeRelativeLeft(Result, Outside, 1);
  EXPECT_EQ(P.CompareList->size(), 2u);
}

TEST_F(PrepItemsTest, LeftPathsMapOntoTheRightBase) {
  P.RunLeftPath = u"/l/base";
  P.RunRightPath = u"/r/side/base";
  struct Case {
    const char* Left;
    const char* Want;  // "" for none
  };
  for (const Case& C : {Case{"/l/base/a/b.txt", "/r/side/base/a/b.txt"}, Case{"/l/base", "/r/side/base"},
                        Case{"/l/sibling/f", "/r/side/sibling/f"}, Case{"/elsewhere/f", ""}}) {
    WideString Result = u"unchanged";
    EXPECT_EQ(P.LeftToRightPath(Result, Utf8ToWide(C.Left)), *C.Want != '\0') << C.Left;
    EXPECT_EQ(WideToUtf8(Result), C.Want) << C.Left;
  }
}

}  // namespace

namespace {

struct LiveMonitor : TRunChangeList {
  bool MonitorIsValid(const std::string&) override { return true; }
};

constexpr double kSec = 1.0 / 86400.0;

class PrepRealTimeTest : public PrepItemsTest {
 protected:
  void SetUp() override {
    PrepItemsTest::SetUp();
    P.RealtimeMonitor = &Monitor;
    P.RealTimeDeletions = true;
    P.RealTimeRenames = true;
    P.RealtimeDelaySeconds = 0;
    P.Clock.SleepMs = [](int32_t Ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::min(Ms, 20))); };
    ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
    RunLogOpen() = true;
  }
  void TearDown() override {
    (void)RunLog().Close();
    RunLogOpen() = false;
  }
  // What the run log holds so far.
  std::string LogText() {
    return testsupport::ReadFile(Dir.Sub("run.log"));
  }
  // An event AgeSeconds old.
  void Event(int32_t Kind, const std::string& Path, double AgeSeconds, uint8_t Side = 0) {
    const double T = NowLocal() - AgeSeconds * kSec;
    Monitor.AddChangedItem(Utf8ToWide(Path), Kind, T, T, Side);
  }
  bool Build() { return P.BuildRealTimeFileList(P.ExpandedLeftBase, P.ExpandedRightBase, Left(), Right()); }
  TFileListEntry* Row(const std::string& Name) {
    for (auto& R : *P.CompareList)
      if (R->GetFileNameAnsi(true) == Name) return R.get();
    return nullptr;
  }
  LiveMonitor Monitor;
};

TEST_F(PrepRealTimeTest, TooManyEventsAskForAFullSync) {
  for (const int Limit : {5, 6}) {
    SCOPED_TRACE(Limit);
    P.FullRunBasedOnItemCount = Limit;
    for (int K = 0; K < 7; ++K) Event(3, "f" + std::to_string(K) + ".txt", 100);
    const bool Listed = Build();
    EXPECT_EQ(Listed, Limit == 5) << "5 or less never forces a full sync";
    EXPECT_EQ(Monitor.ChangedItemCount(), 0) << "the events of this run leave the monitor";
    P.CompareList = std::make_unique<TCompareList>();
  }
}

TEST_F(PrepRealTimeTest, YoungEventsWaitForTheConfiguredDelay) {
  P.RealtimeDelaySeconds = 60;
  File(Left(), "young.txt", kBase);
  Event(3, "young.txt", 40);
  EXPECT_TRUE(Build());
  EXPECT_TRUE(P.CompareList->empty());
  EXPECT_EQ(Monitor.ChangedItemCount(), 1) << "the event stays for a later run";

  // A burst (events under half a second apart) that straddles the delay
  // is not split: the events before it are handled, the burst waits.
  Monitor.DeleteChangedItems(1);
  for (const double Age : {62.0, 60.6, 60.4, 60.2, 59.9}) Event(3, "young.txt", Age);
  EXPECT_TRUE(Build());
  EXPECT_EQ(Monitor.ChangedItemCount(), 4);
  // Older events with a newer one well apart: the older ones go.
  Monitor.DeleteChangedItems(4);
  P.CompareList = std::make_unique<TCompareList>();
  for (const double Age : {61.6, 61.4, 61.2, 58.5}) Event(3, "young.txt", Age);
  EXPECT_TRUE(Build());
  EXPECT_EQ(Monitor.ChangedItemCount(), 1);
  EXPECT_EQ(P.CompareList->size(), 1u);
}

TEST_F(PrepRealTimeTest, ChangesBecomeCopiesAndDuplicatesAreIgnored) {
  File(Left(), "a/changed.txt", kBase + 100);
  File(Right(), "a/changed.txt", kBase);
  File(Left(), "new.txt", kBase);
  Event(3, "a/changed.txt", 5);
  Event(3, "a/changed.txt", 4);
  Event(1, "new.txt", 3);
  Event(3, "vanished.txt", 2);
  ASSERT_TRUE(Build());
  ASSERT_EQ(P.CompareList->size(), 2u) << "one row per item; a vanished item gives none";
  ASSERT_TRUE(Row("changed.txt"));
  EXPECT_EQ(Row("changed.txt")->Action, cmLeftToRight);
  EXPECT_EQ(Row("changed.txt")->GetFolderAnsi(), "/a");
  ASSERT_TRUE(Row("new.txt"));
  EXPECT_EQ(Row("new.txt")->Action, cmLeftToRight);
  EXPECT_TRUE(Row("new.txt")->LeftExistenceChanged());
  EXPECT_EQ(Monitor.ChangedItemCount(), 0);
  // The events as the run saw them, then what became of each.
  const std::string Log = LogText();
  EXPECT_NE(Log.find("This run is based on real-time folder monitoring information."), std::string::npos) << Log;
  for (const char* Line : {R"(  0\. \S.* MOD L a/changed\.txt)", R"(  1\. \S.* MOD L a/changed\.txt)",
                           R"(  2\. \S.* ADD L new\.txt)", R"(  3\. \S.* MOD L vanished\.txt)"})
    EXPECT_TRUE(std::regex_search(Log, std::regex(Line))) << Line << "\n" << Log;
  EXPECT_NE(Log.find("Ignoring duplicate action:"), std::string::npos) << Log;
  EXPECT_NE(Log.find("Source file no longer exists, so it is ignored: "), std::string::npos) << Log;
}

// Deletions wait for their safety delay and never delete a counterpart that
// changed after the event.
TEST_F(PrepRealTimeTest, DeletionsWaitAndSpareNewerCounterparts) {
  P.RealTimeDeletionsSafetyDelay = 10;
  File(Right(), "old.txt", kBase);
  Event(2, "old.txt", 3 * 60);
  ASSERT_TRUE(Build());
  EXPECT_TRUE(P.CompareList->empty());
  ASSERT_EQ(Monitor.ChangedItemCount(), 1) << "re-queued";
  EXPECT_EQ(Monitor.GetChangedItem(0).Kind, 2);
  EXPECT_NE(LogText().find("Delaying deletion until "), std::string::npos) << LogText();

  Monitor.DeleteChangedItems(1);
  Event(2, "old.txt", 11 * 60);
  ASSERT_TRUE(Build());
  ASSERT_TRUE(Row("old.txt"));
  EXPECT_EQ(Row("old.txt")->Action, cmDelete);

  // The right copy was written after the left one went: copied back.
  P.CompareList = std::make_unique<TCompareList>();
  const std::string Fresh = Right() + "/fresh.txt";
  WriteFile(Fresh, "x");
  Event(2, "fresh.txt", 11 * 60);
  ASSERT_TRUE(Build());
  ASSERT_TRUE(Row("fresh.txt"));
  EXPECT_EQ(Row("fresh.txt")->Action, cmRightToLeft);
}

// A document saved by renaming it to a temporary name and writing it anew
// is a change of the document.
TEST_F(PrepRealTimeTest, ARenameToATemporaryNameIsAChangeOfTheOldName) {
  P.RealTimeIgnoreTempFiles = true;
  File(Left(), "doc.txt", kBase + 100);
  File(Right(), "doc.txt", kBase);
  Event(4, "doc.txt", 5);
  Event(5, "doc.txt.$$$", 5);
  ASSERT_TRUE(Build());
  ASSERT_EQ(P.CompareList->size(), 1u);
  EXPECT_EQ(Row("doc.txt")->Action, cmLeftToRight);
}

TEST_F(PrepRealTimeTest, ARenameOfAFileIsARenameRow) {
  File(Left(), "after.txt", kBase);
  File(Right(), "before.txt", kBase);
  Event(4, "before.txt", 5);
  Event(5, "after.txt", 5);
  ASSERT_TRUE(Build());
  ASSERT_TRUE(Row("before.txt"));
  EXPECT_EQ(Row("before.txt")->Action, cmRename);
  EXPECT_EQ(Row("before.txt")->GetRemarkAnsi(), "after.txt");
}

// Events on the new name of a rename still to be carried out look for the
// item under its old name on the other side, so a chain of renames and a
// deletion after a rename reach the file that is there.
TEST_F(PrepRealTimeTest, EventsOnAPendingRenameTargetReachTheOldName) {
  // a.txt renamed to b.txt, then b.txt to c.txt: the right still has a.txt.
  File(Left(), "c.txt", kBase);
  File(Right(), "a.txt", kBase);
  Event(4, "a.txt", 5);
  Event(5, "b.txt", 5);
  Event(4, "b.txt", 4);
  Event(5, "c.txt", 4);
  ASSERT_TRUE(Build());
  ASSERT_EQ(P.CompareList->size(), 2u);
  EXPECT_EQ(Row("a.txt")->Action, cmRename);
  EXPECT_EQ(Row("a.txt")->GetRemarkAnsi(), "b.txt");
  ASSERT_TRUE(Row("b.txt"));
  EXPECT_EQ(Row("b.txt")->Action, cmRename) << "the second rename follows the first";
  EXPECT_EQ(Row("b.txt")->GetRemarkAnsi(), "c.txt");
  EXPECT_TRUE(Row("b.txt")->ExistsRight()) << "found under its old name";
  EXPECT_EQ(Row("c.txt"), nullptr) << "nothing is copied beside the renamed file";

  // d.txt renamed to e.txt, then e.txt deleted: the right's d.txt goes once
  // it carries the new name.
  P.CompareList = std::make_unique<TCompareList>();
  File(Right(), "d.txt", kBase);
  Event(4, "d.txt", 11 * 60);
  Event(5, "e.txt", 11 * 60);
  Event(2, "e.txt", 11 * 60);
  ASSERT_TRUE(Build());
  ASSERT_TRUE(Row("e.txt"));
  EXPECT_EQ(Row("e.txt")->Action, cmDelete);
  EXPECT_TRUE(Row("e.txt")->ExistsRight());
}

TEST_F(PrepRealTimeTest, ADeletionUndoneByACopyIsDropped) {
  auto Deleted = NewRow("", "x.txt", cmDelete);
  Deleted->SetExistsLeft(true);
  auto Copied = NewRow("", "x.txt", cmLeftToRight);
  P.CompareList->push_back(std::move(Deleted));
  P.CompareList->push_back(std::move(Copied));
  P.ClearActionsConflictingWithRenames();
  EXPECT_EQ((*P.CompareList)[0]->Action, cmNot);
  EXPECT_EQ((*P.CompareList)[1]->Action, cmLeftToRight);
}

}  // namespace
