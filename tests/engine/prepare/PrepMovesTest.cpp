// Moved files become move pairs, moved or renamed folders become renames
// that their rows follow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "tests/engine/prepare/PrepRows.h"

namespace {

using namespace preptest;

void AllowSearch(RecordingPrep& P) {
  P.Subfolders = true;
  P.LeftToRight = P.RightToLeft = true;
  int32_t L = 0, R = 0;
  for (auto& Row : *P.CompareList) {
    if (Row->ExistsLeft() && !Row->ExistsRight()) ++L;
    if (Row->ExistsRight() && !Row->ExistsLeft()) ++R;
  }
  P.FilesListedLeft = P.FilesListedRight = 100;
  P.LeftOnlyFiles = L;
  P.RightOnlyFiles = R;
  P.PutOnDisk();
}

TEST(PrepMoves, FileMovedBetweenFolders) {
  RecordingPrep P{nullptr, u"Moves"};
  P.SetRows({
      {"/new", "a.txt", 'L', cmLeftToRight, 40, kTime},
      {"/new", "b.txt", 'L', cmLeftToRight, 41, kTime},
      {"/old", "a.txt", 'R', cmRightToLeft, 40, kTime},
      {"/old", "b.txt", 'R', cmRightToLeft, 99, kTime},  // other size: no pair
  });
  AllowSearch(P);
  P.FindMovedFiles();
  EXPECT_EQ(P.Row(0).Action, cmMove);
  EXPECT_EQ(P.Row(2).Action, cmMove);
  EXPECT_EQ(P.Row(2).DefaultAction, cmMove);
  EXPECT_EQ(P.Row(0).GetRemarkAnsi(), "/old");
  EXPECT_EQ(P.Row(2).GetRemarkAnsi(), "/new");
  EXPECT_EQ(P.Row(1).Action, cmLeftToRight);
  EXPECT_EQ(P.Row(3).Action, cmRightToLeft);
}

// One name, size and time but other contents: a deletion and a new file,
// never one moved file (in a folder move neither).
TEST(PrepMoves, OtherContentsAreNoMove) {
  RecordingPrep P{nullptr, u"Moves"};
  P.SetRows({
      {"/new", "a.txt", 'L', cmLeftToRight, 4, kTime},
      {"/old", "a.txt", 'R', cmDelete, 4, kTime},
      {"/new", "b.txt", 'L', cmLeftToRight, 4, kTime},
      {"/old", "b.txt", 'R', cmDelete, 4, kTime},
  });
  AllowSearch(P);
  P.PutOnDisk({{{0, 'L'}, "AAAA"}, {{1, 'R'}, "OLDA"}, {{2, 'L'}, "BBBB"}, {{3, 'R'}, "BBBB"}});
  P.FindMovedFiles();
  EXPECT_EQ(P.Row(0).Action, cmLeftToRight);
  EXPECT_EQ(P.Row(1).Action, cmDelete);
  EXPECT_EQ(P.Row(2).Action, cmMove);
  EXPECT_EQ(P.Row(3).Action, cmMove);
}

TEST(PrepMoves, NothingWithoutOneSidedFilesOrSubfolders) {
  RecordingPrep P{nullptr, u"Moves"};
  P.SetRows({{"/new", "a.txt", 'L', cmLeftToRight}, {"/old", "a.txt", 'R', cmRightToLeft}});
  AllowSearch(P);
  P.RightOnlyFiles = 0;
  P.FindMovedFiles();
  EXPECT_EQ(P.Row(0).Action, cmLeftToRight);
  P.RightOnlyFiles = 1;
  P.Subfolders = false;
  P.FindMovedFiles();
  EXPECT_EQ(P.Row(0).Action, cmLeftToRight);
}

TEST(PrepMoves, TimeToleranceAndFirstPartnerWins) {
  RecordingPrep P{nullptr, u"Moves"};
  P.SetRows({
      {"/x", "a.txt", 'R', cmRightToLeft, 5, kTime},
      {"/y", "a.txt", 'R', cmRightToLeft, 5, kTime},
      {"/z", "a.txt", 'L', cmLeftToRight, 5, kTime + 2 * kSecond},
  });
  AllowSearch(P);
  P.IgnoreSmallTimeDifferences = true;
  P.MaxSecondsDiff = 2;
  P.FindMovedFiles();
  EXPECT_EQ(P.Row(0).Action, cmMove);
  EXPECT_EQ(P.Row(2).Action, cmMove);
  EXPECT_EQ(P.Row(1).Action, cmRightToLeft);  // the left-only file is taken
  EXPECT_EQ(P.Row(0).RightTime, kTime + 2 * kSecond);
}

TEST(PrepMoves, RealTimeRoles) {
  RecordingPrep P{nullptr, u"Moves"};
  P.SetRows({{"/new", "a.txt", 'L', cmLeftToRight}, {"/old", "a.txt", 'R', cmDelete}});
  AllowSearch(P);
  P.FromRealTimeEvents = true;
  P.Row(1).SetLeftModified(true);  // moved on the left: the old place changed there
  P.FindMovedFiles();
  EXPECT_EQ(P.Row(1).MoveRole, 1);
  EXPECT_EQ(P.Row(1).Action, cmMove);
  EXPECT_EQ(P.Row(0).MoveRole, 2);
  EXPECT_EQ(P.Row(0).Action, cmNot);
}

// Two-way runs: the old place's row knows the move only from its side's
// existence having changed since the last run; that row is carried out.
TEST(PrepMoves, SmartRolesFollowTheSideWhoseFileVanished) {
  for (const bool MovedOnRight : {false, true}) {
    SCOPED_TRACE(MovedOnRight);
    RecordingPrep P{nullptr, u"Moves"};
    if (MovedOnRight)  // right/a.txt -> right/new/a.txt: the left's row at the top is the old place
      P.SetRows({{"", "a.txt", 'L', cmLeftToRight}, {"/new", "a.txt", 'R', cmRightToLeft}});
    else
      P.SetRows({{"/new", "a.txt", 'L', cmLeftToRight}, {"", "a.txt", 'R', cmRightToLeft}});
    AllowSearch(P);
    P.MovedFileAction = TMVActions::mvaSmartAdjust;
    TFileListEntry& Old = P.Row(MovedOnRight ? 0 : 1);
    if (MovedOnRight)
      Old.SetRightExistenceChanged(true);
    else
      Old.SetLeftExistenceChanged(true);
    P.FindMovedFiles();
    EXPECT_EQ(Old.Action, cmMove);
    EXPECT_EQ(Old.MoveRole, 1);
    EXPECT_EQ(P.Row(MovedOnRight ? 1 : 0).MoveRole, 2);
  }
}

// A folder row and Files file rows under /old (right side) moved to /new
// (left side), of which Stayed did not follow.
void MovedFolder(RecordingPrep& P, int Files, int Stayed, const std::string& NewFolder) {
  std::vector<RowSpec> Rows;
  const std::string NewName = NewFolder.substr(NewFolder.rfind('/') + 1);
  const std::string NewParent = NewFolder.substr(0, NewFolder.rfind('/'));
  Rows.push_back({NewParent, NewName, 'L', cmLeftToRight, 0, kTime, true});
  for (int I = 0; I < Files - Stayed; ++I)
    Rows.push_back({NewFolder, "f" + std::to_string(I), 'L', cmLeftToRight, 100 + I});
  Rows.push_back({"", "old", 'R', cmDelete, 0, kTime, true});
  for (int I = 0; I < Files; ++I) Rows.push_back({"/old", "f" + std::to_string(I), 'R', cmDelete, 100 + I});
  P.SetRows(Rows);
  AllowSearch(P);
  P.FindMovedFiles();
}

TEST(PrepMoves, FolderRenameAcceptsUpToHalfExceptions) {
  struct C {
    int Stayed;
    bool Renamed;
  };
  for (const C& Case : {C{0, true}, C{5, true}, C{6, false}}) {
    RecordingPrep P{nullptr, u"Moves"};
    MovedFolder(P, 10, Case.Stayed, "/new");
    P.FindMovedFolders();
    const size_t OldRow = 1 + (10 - Case.Stayed);
    TFileListEntry& Old = P.Row(OldRow);
    ASSERT_EQ(Old.GetFileNameRaw(), "old");
    EXPECT_EQ(Old.Action == cmRename, Case.Renamed) << Case.Stayed;
    if (!Case.Renamed) continue;
    EXPECT_EQ(Old.GetRemarkAnsi(), "new");  // same parent: the new name only
    EXPECT_EQ(P.Row(0).Action, cmNot);      // the rename brings the new folder
    EXPECT_TRUE(P.Row(OldRow + 1).InMovedFolder());
    EXPECT_FALSE(P.Row(OldRow + 10).InMovedFolder() && Case.Stayed > 0);
    EXPECT_EQ(P.MovedFoldersRight, 1);
    EXPECT_EQ(P.MovedFoldersLeft, 0);
  }
}

TEST(PrepMoves, FolderMovedToOtherParentKeepsWholePath) {
  RecordingPrep P{nullptr, u"Moves"};
  P.SetRows({
      {"", "old", 'R', cmNot, 0, kTime, true},
      {"/old", "f1", 'R', cmDelete, 1},
      {"/old", "f2", 'R', cmDelete, 2},
      {"", "p", 'B', cmNot, 0, kTime, true},
      {"/p", "q", 'L', cmLeftToRight, 0, kTime, true},
      {"/p/q", "f1", 'L', cmLeftToRight, 1},
      {"/p/q", "f2", 'L', cmLeftToRight, 2},
  });
  AllowSearch(P);
  P.FindMovedFiles();
  P.FindMovedFolders();
  EXPECT_EQ(P.Row(0).Action, cmRename);
  EXPECT_EQ(P.Row(0).GetRemarkAnsi(), "/p/q");
  EXPECT_EQ(P.Row(4).Action, cmNot);
  // One rename per move: the rows at the new place do not rename back.
  int32_t Renames = 0;
  for (auto& R : *P.CompareList) Renames += R->Action == cmRename;
  EXPECT_EQ(Renames, 1);
}

// Files that moved from one folder into another are a folder rename only
// where the old folder is left on one side and the new one on the other.
TEST(PrepMoves, FolderOnBothSidesIsNoRename) {
  struct C {
    char OldSides, NewSides;
    bool Renamed;
  };
  for (const C& Case : {C{'R', 'L', true}, C{'B', 'L', false}, C{'R', 'B', false}}) {
    RecordingPrep P{nullptr, u"Moves"};
    P.SetRows({
        {"", "old", Case.OldSides, cmNot, 0, kTime, true},
        {"/old", "f1", 'R', cmDelete, 1},
        {"/old", "f2", 'R', cmDelete, 2},
        {"", "p", 'B', cmNot, 0, kTime, true},
        {"/p", "q", Case.NewSides, cmNot, 0, kTime, true},
        {"/p/q", "f1", 'L', cmLeftToRight, 1},
        {"/p/q", "f2", 'L', cmLeftToRight, 2},
    });
    AllowSearch(P);
    P.FindMovedFiles();
    ASSERT_EQ(P.Row(1).Action, cmMove) << Case.OldSides << Case.NewSides;
    P.FindMovedFolders();
    int32_t Renames = 0;
    for (auto& R : *P.CompareList) Renames += R->Action == cmRename;
    EXPECT_EQ(Renames, Case.Renamed ? 1 : 0) << Case.OldSides << Case.NewSides;
    EXPECT_EQ(P.Row(0).Action == cmRename, Case.Renamed) << Case.OldSides << Case.NewSides;
  }
}

TEST(PrepMoves, ParentMovedWithSameNameClimbs) {
  RecordingPrep P{nullptr, u"Moves"};
  P.SetRows({
      {"", "x", 'R', cmDelete, 0, kTime, true},
      {"/x", "sub", 'R', cmDelete, 0, kTime, true},
      {"/x/sub", "f1", 'R', cmDelete, 1},
      {"", "y", 'L', cmLeftToRight, 0, kTime, true},
      {"/y", "sub", 'L', cmLeftToRight, 0, kTime, true},
      {"/y/sub", "f1", 'L', cmLeftToRight, 1},
  });
  AllowSearch(P);
  P.FindMovedFiles();
  P.FindMovedFolders();
  EXPECT_EQ(P.Row(1).Action, cmRename);
  EXPECT_EQ(P.Row(1).GetRemarkAnsi(), "/y/sub");
  EXPECT_EQ(P.Row(0).Action, cmRename);
  EXPECT_EQ(P.Row(0).GetRemarkAnsi(), "y");
  EXPECT_TRUE(P.Row(1).InMovedFolder());
}

TEST(PrepMoves, FindRowIndexByFolderAndName) {
  RecordingPrep P{nullptr, u"Moves"};
  P.SetRows({{"/a/b", "n", 'L'}, {"", "n", 'L'}, {"/a/b", "n", 'R'}});
  EXPECT_EQ(P.FindRowIndexByFolderAndName(u"a/b/", u"n", false), 0);
  EXPECT_EQ(P.FindRowIndexByFolderAndName(u"/a/b", u"n", true), 2);
  EXPECT_EQ(P.FindRowIndexByFolderAndName(u"/", u"n", false), 1);
  EXPECT_EQ(P.FindRowIndexByFolderAndName(u"\\", u"n", false), 1);
  EXPECT_EQ(P.FindRowIndexByFolderAndName(u"/a", u"N", false), -1);
}

}  // namespace
