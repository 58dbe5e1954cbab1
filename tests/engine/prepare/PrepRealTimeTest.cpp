// The deletions a partial real-time run planned: held back while real-time
// deletions are off or the safety delay since the change has not passed,
// each held one handed back to the monitor as a deletion due when its delay
// ends (a folder once, with its content), its record left alone.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/prepare/SyncRunMonitor.h"
#include "foundation/NxFormatSettings.h"
#include "tests/engine/prepare/TestPrepHost.h"

namespace {

constexpr double kMinute = 1.0 / 1440.0;

class RealTimeDeletions : public ::testing::Test {
 protected:
  void SetUp() override {
    P.PartialRealTimeRun = true;
    P.RealTimeDeletions = true;
    P.RealTimeDeletionsSafetyDelay = 10;
    P.RealtimeMonitor = &Monitor;
    P.CompareList = std::make_unique<TCompareList>();
  }
  // A row planned as a deletion of an item that is left only on the left
  // (or only on the right).
  TFileListEntry& Deletion(const std::string& Folder, const std::string& Name, bool IsFolder, bool Right = false) {
    std::unique_ptr<TFileListEntry> E(TFileListEntry::New(Name));
    E->SetFolderAnsi(Folder);
    if (Right) {
      E->SetExistsRight(true);
      E->SetRightDataPresent(true);
      E->SetRightIsFolder(IsFolder);
      // A row on one side only carries that side's kind on both.
      E->SetLeftIsFolder(IsFolder);
    } else {
      E->SetExistsLeft(true);
      E->SetLeftDataPresent(true);
      E->SetLeftIsFolder(IsFolder);
    }
    E->Action = E->DefaultAction = cmDelete;
    P.CompareList->push_back(std::move(E));
    return *P.CompareList->back();
  }
  std::vector<TRealTimeEvent> HandedBack() {
    std::vector<TRealTimeEvent> Out;
    for (int32_t I = 0; I < Monitor.ChangedItemCount(); ++I) Out.push_back(Monitor.GetChangedItem(I));
    return Out;
  }

  TRunChangeListMonitor Monitor;  // no profile: what is handed back stays here
  TestPrep P{nullptr, u"Live"};
};

TEST_F(RealTimeDeletions, ADeletionWaitsForItsSafetyDelayCountedFromItsOwnChange) {
  const double Now = NowLocal();
  // "old.txt" was deleted 11 minutes ago (its own event says so), "new.txt"
  // in the folder listed for a change a minute ago, and the folder "X" with
  // its file in it at the same time.
  TFileListEntry& Old = Deletion("", "old.txt", false);
  TFileListEntry& New = Deletion("", "new.txt", false);
  TFileListEntry& Folder = Deletion("", "X", true);
  TFileListEntry& Inside = Deletion("/X", "in.txt", false);
  P.RealTimeItemTimes[u"/old.txt"] = Now - 11 * kMinute;
  P.RealTimeListedFolders = {{u"", false, Now - kMinute}, {u"X", true, Now - kMinute}};
  P.HoldRealTimeDeletions();
  EXPECT_EQ(Old.Action, cmDelete);
  for (TFileListEntry* Held : {&New, &Folder, &Inside}) {
    EXPECT_EQ(Held->Action, cmNot) << Held->GetFileNameAnsi(false);
    EXPECT_EQ(Held->DefaultAction, cmDelete) << Held->GetFileNameAnsi(false);
  }
  // One event for the file, one for the folder with its content; both due
  // nine minutes from now, for the right side that lost them.
  const std::vector<TRealTimeEvent> Back = HandedBack();
  ASSERT_EQ(Back.size(), 2u);
  EXPECT_EQ(WideToUtf8(Back[0].Path), "new.txt");
  EXPECT_FALSE(Back[0].Recursive);
  EXPECT_EQ(WideToUtf8(Back[1].Path), "X");
  EXPECT_TRUE(Back[1].Recursive);
  for (const TRealTimeEvent& E : Back) {
    EXPECT_EQ(E.Kind, 2);
    EXPECT_EQ(E.Side, 1);
    EXPECT_TRUE(E.FolderLevel);
    EXPECT_NEAR(E.Time, Now - kMinute, 1e-9);
    EXPECT_NEAR(E.Due, Now + 9 * kMinute, 1.0 / 86400);
  }
  EXPECT_FALSE(Monitor.HasDueItems(NowLocal()));
  EXPECT_TRUE(Monitor.HasDueItems(Now + 10 * kMinute));
}

TEST_F(RealTimeDeletions, WithRealTimeDeletionsOffNothingIsDeletedOrHandedBack) {
  P.RealTimeDeletions = false;
  P.RealTimeDeletionsSafetyDelay = 0;
  TFileListEntry& Row = Deletion("", "old.txt", false);
  P.RealTimeItemTimes[u"/old.txt"] = NowLocal() - 60 * kMinute;
  P.HoldRealTimeDeletions();
  EXPECT_EQ(Row.Action, cmNot);
  EXPECT_EQ(Row.DefaultAction, cmDelete);
  EXPECT_TRUE(HandedBack().empty());
  // A complete run holds nothing back.
  P.RealTimeDeletions = true;
  P.PartialRealTimeRun = false;
  P.RealTimeDeletionsSafetyDelay = 10;
  TFileListEntry& Full = Deletion("", "other.txt", false);
  P.HoldRealTimeDeletions();
  EXPECT_EQ(Full.Action, cmDelete);
}

// The passes after the hold (the preview rows, the folder hierarchy) leave a
// held row as the hold left it: a held folder is neither made on the side
// that lost it nor turned into one whose record the run writes again.
TEST_F(RealTimeDeletions, HeldFoldersStayHeldThroughThePreviewAndTheFolderPasses) {
  const double Now = NowLocal();
  for (const bool Right : {false, true})
  for (const bool EmptyFolders : {true, false}) {
    SCOPED_TRACE(std::string(Right ? "on the right" : "on the left") +
                 (EmptyFolders ? ", empty folders made" : ", empty folders not made"));
    P.CompareList = std::make_unique<TCompareList>();
    P.CreateEmptyFolders = EmptyFolders;
    TFileListEntry& Empty = Deletion("", "E", true, Right);
    TFileListEntry& Full = Deletion("", "F", true, Right);
    TFileListEntry& Inside = Deletion("/F", "in.txt", false, Right);
    for (TFileListEntry* R : {&Empty, &Full, &Inside}) R->CalcFolderLevel();
    P.RealTimeListedFolders = {{u"", false, Now - kMinute}, {u"E", true, Now - kMinute}, {u"F", true, Now - kMinute}};
    P.HoldRealTimeDeletions();
    (void)P.PrepSyncPreview(true, false);
    P.UpdateFolderHierarchy();
    for (TFileListEntry* Held : {&Empty, &Full, &Inside}) {
      EXPECT_EQ(Held->Action, cmNot) << Held->GetFileNameAnsi(false);
      EXPECT_EQ(Held->DefaultAction, cmDelete) << Held->GetFileNameAnsi(false);
    }
    while (Monitor.ChangedItemCount() > 0) Monitor.DeleteChangedItems(1);
  }
}

// A real-time run lists some folders only: a row of a deeper folder whose own
// row the list lacks may follow a held folder. Its copy is no reason to make
// that folder on the side that lost it.
TEST_F(RealTimeDeletions, AHeldFolderIsNotMadeForTheCopyOfARowOutsideIt) {
  const double Now = NowLocal();
  P.LeftToRight = P.RightToLeft = true;
  TFileListEntry& Held = Deletion("", "E", true, true);
  Held.CalcFolderLevel();
  std::unique_ptr<TFileListEntry> Copy(TFileListEntry::New("n.txt"));
  Copy->SetFolderAnsi("/G/H");
  Copy->SetExistsRight(true);
  Copy->SetRightDataPresent(true);
  Copy->Action = Copy->DefaultAction = cmRightToLeft;
  Copy->CalcFolderLevel();
  ASSERT_GT(Copy->FolderLevel, Held.FolderLevel);
  TFileListEntry& Outside = *Copy;
  P.CompareList->push_back(std::move(Copy));
  P.RealTimeListedFolders = {{u"", false, Now - kMinute}, {u"E", true, Now - kMinute}, {u"G/H", false, Now}};
  P.HoldRealTimeDeletions();
  (void)P.PrepSyncPreview(true, false);
  // Both rows shown, as a run's preview shows them.
  for (TFileListEntry* R : {&Held, &Outside}) R->AddMarks(mkListedInPreview);
  P.UpdateFolderHierarchy();
  EXPECT_EQ(Held.Action, cmNot);
  EXPECT_EQ(Held.DefaultAction, cmDelete);
  EXPECT_EQ(Outside.Action, cmRightToLeft);
}

}  // namespace
