// The preview rows and their totals, the folder hierarchy and statistics,
// the integrity-check actions and the folder deletion statistics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "foundation/NxGlobal.h"
#include "tests/engine/prepare/PrepRows.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace preptest;

// The sizes differ from row to row, so a total taken from the wrong row shows. Copying b writes 50
// bytes over 20, which is the whole growth of 30: the 100 bytes of a, new on the right, count as
// bytes copied (100 + 50 = 150) but not as growth.
TEST(PrepPreview, TotalsPerSide) {
  RecordingPrep P{nullptr, u"Preview"};
  P.LeftToRight = P.RightToLeft = true;
  P.CreateEmptyFolders = true;
  P.SetRows({
      {"", "a", 'L', cmLeftToRight, 100},
      {"", "b", 'B', cmLeftToRight, 50},
      {"", "c", 'R', cmRightToLeft, 30},
      {"", "d", 'R', cmDelete, 7},
      {"", "e", 'B', cmNot, 1},  // unaffected: hidden
  });
  P.Row(1).RightSize = 20;
  EXPECT_EQ(P.PrepSyncPreview(true, false), 4);
  const auto& T = P.PreviewTotals;
  EXPECT_EQ(T.CopiesLeftToRight, 2);
  EXPECT_EQ(T.BytesLeftToRight, 150);
  EXPECT_EQ(T.GrowthRight, 30);
  EXPECT_EQ(T.CopiesRightToLeft, 1);
  EXPECT_EQ(T.BytesRightToLeft, 30);
  EXPECT_EQ(T.DeletionsRight, 1);
  EXPECT_EQ(T.DeletionBytesRight, 7);
  EXPECT_EQ(T.DeletionsLeft, 0);
  EXPECT_EQ(T.LargestCopy, 100);
  EXPECT_EQ(T.RowsWithAction, 4);
  EXPECT_FALSE(P.Row(4).IsListedInPreview());
  // RowIdx leads from a display number, counted from 1, to an index in the compare list, counted
  // from 0.
  EXPECT_EQ(P.RowIdx[1], 0);
  EXPECT_EQ(P.RowIdx[4], 3);
  EXPECT_TRUE(P.TreeRows.empty());  // counting only, and no main thread here
}

// A folder row without an action of its own is listed for the sake of listed rows below it. The
// file in quiet has nothing to do, so both rows go; busy stays for the copy of y.
TEST(PrepPreview, FolderWithHiddenFilesLeaves) {
  RecordingPrep P{nullptr, u"Preview"};
  P.LeftToRight = P.RightToLeft = true;
  P.CreateEmptyFolders = true;
  P.SetRows({
      {"", "quiet", 'B', cmNot, 0, kTime, true},
      {"/quiet", "x", 'B', cmNot},
      {"", "busy", 'B', cmNot, 0, kTime, true},
      {"/busy", "y", 'L', cmLeftToRight},
  });
  EXPECT_EQ(P.PrepSyncPreview(true, false), 2);
  EXPECT_FALSE(P.Row(0).IsListedInPreview());
  EXPECT_TRUE(P.Row(2).IsListedInPreview());
  // Hidden rows use up no number: busy stands at index 2 but is the first row listed.
  EXPECT_EQ(P.Row(2).DisplayNumber, 1);
  EXPECT_EQ(P.PreviewTotals.FolderRows, 1);
}

// Deleting d would take away the file that is still to be copied from it, so the folder's deletion
// is taken back, while DefaultAction keeps the plan. The folder gone holds nothing but a deletion
// and keeps its own.
TEST(PrepPreview, FolderDeletionAboveKeptFileDropped) {
  RecordingPrep P{nullptr, u"Preview"};
  P.LeftToRight = P.RightToLeft = true;
  P.CreateEmptyFolders = true;
  P.SetRows({
      {"", "d", 'L', cmDelete, 0, kTime, true},
      {"/d", "keep", 'L', cmLeftToRight},
      {"", "gone", 'L', cmDelete, 0, kTime, true},
      {"/gone", "x", 'L', cmDelete},
  });
  P.PrepSyncPreview(true, false);
  EXPECT_EQ(P.Row(0).Action, cmNot);
  EXPECT_EQ(P.Row(0).DefaultAction, cmDelete);
  EXPECT_EQ(P.Row(2).Action, cmDelete);
}

TEST(PrepPreview, EmptyFolderWithoutCreateEmptyFolders) {
  RecordingPrep P{nullptr, u"Preview"};
  P.LeftToRight = true;
  P.CreateEmptyFolders = false;
  P.SetRows({{"", "empty", 'L', cmLeftToRight, 0, kTime, true}});
  P.PrepSyncPreview(true, false);
  EXPECT_EQ(P.Row(0).Action, cmUndetermined);
  P.CreateEmptyFolders = true;
  // Fresh rows are needed because the first pass has overwritten the planned action.
  P.SetRows({{"", "empty", 'L', cmLeftToRight, 0, kTime, true}});
  P.PrepSyncPreview(true, false);
  EXPECT_EQ(P.Row(0).Action, cmLeftToRight);
}

// In a one-way mirror to the right, a row that exists on the right alone is planned as a copy back
// and becomes a deletion, unless one of the guards tested below holds it.
TEST(PrepPreview, ExactMirrorDeletesOneSidedRows) {
  testsupport::ScopedTempDir Temp;
  RecordingPrep P{nullptr, u"Preview"};
  P.LeftToRight = true;
  P.ExactMirrorDeletes = true;
  P.SetRows({{"", "gone", 'R', cmRightToLeft}, {"", "back", 'R', cmRightToLeft}, {"", "share", 'R', cmRightToLeft}});
  // The left base is a real folder because the preview looks on disk before it plans a deletion:
  // back exists there, gone does not.
  for (auto& R : *P.CompareList) R->SetBaseFolders(Temp.Path(), "/nonexistent-right");
  testsupport::WriteFile(Temp.Path() + "/back", "appeared again");
  P.Row(2).NameFlags |= 8192;
  P.PrepSyncPreview(true, false);
  EXPECT_EQ(P.Row(0).Action, cmDelete);
  EXPECT_EQ(P.Row(1).Action, cmNot);  // the double check found it
  EXPECT_EQ(P.Row(2).Action, cmNot);  // share rows are never deleted
  EXPECT_EQ(P.PreviewTotals.DeletionsRight, 1);
  // The left base folder listed nothing: no deletion is planned here.
  P.TopLevelLeftItems = 0;
  P.SetRows({{"", "gone", 'R', cmRightToLeft}});
  P.Row(0).SetBaseFolders(Temp.Path(), "/nonexistent-right");
  P.PrepSyncPreview(true, false);
  EXPECT_EQ(P.Row(0).Action, cmNot);
}

// A one-way mirror turns copies towards its source into copies towards its
// destination; replacing newer files, it does so whatever the sizes are.
TEST(PrepPreview, ExactMirrorDirectionByReplaceNewerAndSize) {
  struct Case {
    bool ToRight, ReplaceNewer;
    // The size on the side the mirror writes to; the source keeps 10. With replacing off, a larger
    // file there (25 against 10) is kept, while an equal 10 does not hold the mirror back.
    int64_t DestSize;
    TCopyMode Planned, Expected;
  } Cases[] = {
      {true, false, 10, cmRightToLeft, cmLeftToRight},   // same size: mirrored
      {true, false, 25, cmRightToLeft, cmRightToLeft},   // newer and larger kept
      {true, true, 25, cmRightToLeft, cmLeftToRight},    // replaced
      {false, true, 25, cmLeftToRight, cmRightToLeft},
      {false, false, 25, cmLeftToRight, cmLeftToRight},
  };
  for (const Case& C : Cases) {
    RecordingPrep P{nullptr, u"Preview"};
    P.LeftToRight = C.ToRight;
    P.RightToLeft = !C.ToRight;
    P.ExactMirrorDeletes = true;
    P.ExactMirrorReplacesNewerFiles = C.ReplaceNewer;
    P.SetRows({{"", "a", 'B', C.Planned, 10}});
    (C.ToRight ? P.Row(0).RightSize : P.Row(0).LeftSize) = C.DestSize;
    P.PrepSyncPreview(true, false);
    EXPECT_EQ(P.Row(0).Action, C.Expected) << C.ToRight << C.ReplaceNewer << " " << C.DestSize;
  }
}

// The right side is the source here: what exists there is copied to the left, even where a copy to
// the right was planned (b). A row on the left alone has nothing to be restored from and gets no
// action.
TEST(PrepPreview, IntegrityModeOneRestoresRightRows) {
  RecordingPrep P{nullptr, u"Preview"};
  P.IntegrityCheckMode = 1;
  P.SetRows({{"", "a", 'R', cmNot}, {"", "b", 'B', cmLeftToRight}, {"", "c", 'L', cmLeftToRight}});
  P.PrepareIntegrityCheckActions();
  EXPECT_EQ(P.Row(0).Action, cmRightToLeft);
  EXPECT_EQ(P.Row(1).Action, cmRightToLeft);
  EXPECT_EQ(P.Row(2).Action, cmNot);
}

TEST(PrepPreview, HierarchyStatisticsAndAdjust) {
  RecordingPrep P{nullptr, u"Preview"};
  P.LeftToRight = P.RightToLeft = true;
  P.CreateEmptyFolders = true;
  P.SetRows({
      {"", "top", 'B', cmNot, 0, kTime, true},
      {"/top", "a", 'L', cmLeftToRight, 100},
      {"/top", "sub", 'B', cmNot, 0, kTime, true},
      {"/top/sub", "b", 'R', cmDelete, 40},
      {"/top/sub", "c", 'R', cmRightToLeft, 60},
  });
  P.PrepSyncPreview(true, false);
  P.UpdateFolderHierarchy();
  // ParentIndex is the parent row's index plus one, which leaves 0 for rows in the base folder: b
  // lies in sub at index 2 and so has 3.
  EXPECT_EQ(P.Row(1).ParentIndex, 1);
  EXPECT_EQ(P.Row(3).ParentIndex, 3);
  EXPECT_EQ(P.Row(0).ParentIndex, 0);
  TFolderStatistics* Top = P.Row(0).GetFolderStatistics();
  ASSERT_NE(Top, nullptr);
  // The numbers cover the whole subtree: the copy of a directly inside, and from sub the deletion
  // of b and the copy of c.
  EXPECT_EQ(Top->CopiesLeftToRight, 1);
  EXPECT_EQ(Top->CopiesRightToLeft, 1);
  EXPECT_EQ(Top->Deletions, 1);
  EXPECT_EQ(Top->BytesLeftToRight, 100);
  EXPECT_EQ(Top->FilesWithAction, 3);
  EXPECT_EQ(P.Row(0).NameFlags & 3u, 3u);
  EXPECT_NE(P.Row(0).NameFlags2 & (1u << 29), 0u);  // a change directly inside
  // Taking c out has to reach both folders above it, sub and top. Top is the pointer fetched
  // earlier, so the numbers change in place.
  P.AdjustFolderStatistics(P.Row(4), -1);
  EXPECT_EQ(Top->CopiesRightToLeft, 0);
  EXPECT_EQ(P.Row(2).GetFolderStatistics()->CopiesRightToLeft, 0);
}

TEST(PrepPreview, TreeRowsOnTheMainThread) {
  RecordingPrep P{nullptr, u"Preview"};
  P.LeftToRight = true;
  P.CreateEmptyFolders = true;
  P.SetRows({{"", "d", 'L', cmLeftToRight, 0, kTime, true}, {"/d", "f", 'L', cmLeftToRight}, {"", "same", 'B'}});
  const bool WasMain = IsMainThread();
  // Tree rows are added on the main thread, so the test poses as it for one call and then puts the
  // flag back for later tests.
  ThreadLogContext.IsMainThread = true;
  EXPECT_EQ(P.PrepSyncPreview(false, false), 2);
  ThreadLogContext.IsMainThread = WasMain;
  EXPECT_EQ(P.TreeRows, (std::vector<std::string>{"1:d", "2:f"}));
}

// ---- Folder deletion statistics

TEST(PrepPreview, FolderDeletionStatistics) {
  // The folder has four rows. With all four deleted it counts as emptied and not as above the
  // limit too. Three of four are 75 percent: above a limit of 74, but not above 75, since the
  // limit itself is still allowed.
  struct C {
    int Deleted;
    int32_t Perc;
    int32_t Emptied, Above, Highest;
  };
  for (const C& Case : {C{4, 50, 1, 0, 0}, C{3, 74, 0, 1, 75}, C{3, 75, 0, 0, 0}}) {
    RecordingPrep P{nullptr, u"Stats"};
    P.LeftToRight = true;
    P.WarnDeletingFolderPerc = Case.Perc;
    std::vector<RowSpec> Rows;
    for (int I = 0; I < 4; ++I) Rows.push_back({"/f", "n" + std::to_string(I), 'R', I < Case.Deleted ? cmDelete : cmNot});
    P.SetRows(Rows);
    TElWideStrings Left, Right;
    P.CalcFolderDeletionStatistics(&Left, &Right);
    EXPECT_EQ(P.FoldersEmptiedRight, Case.Emptied) << Case.Deleted << "/" << Case.Perc;
    EXPECT_EQ(P.FoldersAboveLimitRight, Case.Above);
    EXPECT_EQ(P.HighestShareRight, Case.Highest);
    EXPECT_EQ(Left.Count(), 0);
    EXPECT_EQ(Right.Count(), Case.Emptied + Case.Above);
    if (Right.Count() > 0) {
      EXPECT_EQ(WideToUtf8(Right.Get(0)), "/f: " + std::to_string(Case.Deleted) + " File(s)");
    }
  }
}

// The counts go by planned actions, not by what is displayed, so the hidden a and b still count.
// The share is taken of the rows with a right side (a, b and c); l exists on the left alone and
// stays out.
TEST(PrepPreview, DeletionStatisticsBaseFolderAndHiddenRows) {
  RecordingPrep P{nullptr, u"Stats"};
  P.LeftToRight = true;
  P.RightToLeft = false;
  P.ShowDeletions = false;  // a display filter hides the deletions
  P.SetRows({{"", "a", 'R', cmDelete}, {"", "b", 'R', cmDelete}, {"", "c", 'B', cmDelete}, {"", "l", 'L', cmDelete}});
  P.Row(2).AddMarks(mkAlternatesDeleted);  // older versions only: not counted
  P.PrepSyncPreview(true, false);
  TElWideStrings Left, Right;
  P.CalcFolderDeletionStatistics(&Left, &Right);
  ASSERT_EQ(Right.Count(), 1);
  EXPECT_EQ(WideToUtf8(Right.Get(0)), "base folder: 2 File(s)");
  EXPECT_EQ(P.FoldersAboveLimitRight, 1);  // 2 of 3
  EXPECT_EQ(Left.Count(), 0);              // the left side is not counted one-way
}

}  // namespace
