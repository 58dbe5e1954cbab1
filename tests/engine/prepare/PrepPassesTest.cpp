// The decision passes after the comparison, the flat right side and the
// check of the folders for deleted files.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "engine/prepare/SyncProfilePrepClass.h"
#include "foundation/NxGlobal.h"
#include "tests/engine/prepare/PrepRows.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace preptest;

TEST(PrepPasses, RenamedFileIntoBaseFolder) {
  RecordingPrep P{nullptr, u"Passes"};
  P.LeftToRight = P.RightToLeft = true;
  // Rows 0 and 2 agree in size 500 and in time, so the deletion in /sub becomes a rename to the
  // base folder. Row 0 then has nothing left to do, because the rename itself brings the new name.
  // Row 4 has the same size but lies 100 seconds away and stays a deletion.
  P.SetRows({
      {"", "new.txt", 'R', cmRightToLeft, 500, kTime},
      {"", "zero-new.txt", 'R', cmRightToLeft, 0, kTime + kSecond},
      {"/sub", "old.txt", 'L', cmDelete, 500, kTime},
      {"/sub", "zero.txt", 'L', cmDelete, 0, kTime + kSecond},
      {"/sub", "other-time.txt", 'L', cmDelete, 500, kTime + 100 * kSecond},
  });
  // The flag on the row and the counter belong together: when the deletion turns into a rename,
  // both must be taken back, or the count would include a deletion that no longer exists.
  P.Row(2).NameFlags |= 4;  // an ignored deletion
  P.IgnoredDeletionsLeft = 1;
  P.PutOnDisk();
  P.FindRenamedFiles();
  EXPECT_EQ(P.Row(2).Action, cmRename);
  EXPECT_EQ(P.Row(2).DefaultAction, cmRename);
  EXPECT_EQ(P.Row(2).GetRemarkAnsi(), "/new.txt");
  // The old file exists only on the left, so that is the side on which the rename is carried out.
  EXPECT_TRUE(P.Row(2).MoveOnLeft());
  EXPECT_EQ(P.Row(0).Action, cmNot);
  EXPECT_EQ(P.IgnoredDeletionsLeft, 0);
  EXPECT_EQ(P.Row(2).NameFlags & 4, 0u);
  // Size 0 is never paired, a different time finds no partner.
  EXPECT_EQ(P.Row(3).Action, cmDelete);
  EXPECT_EQ(P.Row(1).Action, cmRightToLeft);
  EXPECT_EQ(P.Row(4).Action, cmDelete);
}

TEST(PrepPasses, RenameInSameFolderKeepsBareName) {
  RecordingPrep P{nullptr, u"Passes"};
  P.SetRows({{"/a", "b.txt", 'L', cmLeftToRight, 7}, {"/a", "c.txt", 'R', cmDelete, 7}});
  P.PutOnDisk();
  P.FindRenamedFiles();
  EXPECT_EQ(P.Row(1).Action, cmRename);
  // Within one folder the remark has no leading slash, unlike the "/new.txt" of a rename that
  // changes the folder.
  EXPECT_EQ(P.Row(1).GetRemarkAnsi(), "a/b.txt");
  EXPECT_EQ(P.Row(0).Action, cmNot);
  // The same with other contents: a new file and a deletion.
  P.SetRows({{"/a", "b.txt", 'L', cmLeftToRight, 7}, {"/a", "c.txt", 'R', cmDelete, 7}});
  // Both texts are exactly 7 bytes long, matching the rows' size, so name, size and time give no
  // reason to refuse the pair. Only the contents on disk differ. The rows are set anew first
  // because the earlier pass has already changed their actions.
  P.PutOnDisk({{{0, 'L'}, "7 bytes"}, {{1, 'R'}, "seven b"}});
  P.FindRenamedFiles();
  EXPECT_EQ(P.Row(1).Action, cmDelete);
  EXPECT_EQ(P.Row(0).Action, cmLeftToRight);
}

// One single-row run of a pass: Run calls the pass under test, Want is the action the row must
// have afterwards. Name only labels a failure.
struct DontCase {
  const char* Name;
  std::function<void(tSyncProfilePrep&)> Run;
  RowSpec Row;
  TCopyMode Want;
};

// Each option clears a narrow group of rows. "Add" drops copies of one-sided files, "delete" drops
// file deletions, and "replace" drops rows that do not exist on exactly one side, folders
// included. The other cases guard the borders, such as a move or a one-sided folder surviving
// "add".
TEST(PrepPasses, DontOptionsTable) {
  const auto Add = [](tSyncProfilePrep& P) { P.ApplyDontAddFiles(); };
  const auto Del = [](tSyncProfilePrep& P) { P.ApplyDontDeleteFiles(); };
  const auto Rep = [](tSyncProfilePrep& P) { P.ApplyDontReplaceFiles(); };
  const std::vector<DontCase> Cases{
      {"add: one-sided copy cleared", Add, {"", "f", 'L', cmLeftToRight}, cmNot},
      {"add: deletion stays", Add, {"", "f", 'R', cmDelete}, cmDelete},
      {"add: move stays", Add, {"", "f", 'L', cmMove}, cmMove},
      {"add: pair copy stays", Add, {"", "f", 'B', cmLeftToRight}, cmLeftToRight},
      {"add: folder stays", Add, {"", "d", 'L', cmLeftToRight, 0, kTime, true}, cmLeftToRight},
      {"delete: file deletion cleared", Del, {"", "f", 'R', cmDelete}, cmNot},
      {"delete: folder deletion kept", Del, {"", "d", 'R', cmDelete, 0, kTime, true}, cmDelete},
      {"replace: pair cleared", Rep, {"", "f", 'B', cmLeftToRight}, cmNot},
      {"replace: neither side cleared", Rep, {"", "f", 'N', cmRightToLeft}, cmNot},
      {"replace: folder pair cleared", Rep, {"", "d", 'B', cmAdjustFolderTime, 0, kTime, true}, cmNot},
      {"replace: one-sided stays", Rep, {"", "f", 'L', cmLeftToRight}, cmLeftToRight},
  };
  for (const auto& C : Cases) {
    RecordingPrep P{nullptr, u"Passes"};
    P.SetRows({C.Row});
    C.Run(P);
    EXPECT_EQ(P.Row(0).Action, C.Want) << C.Name;
    // These passes clear the default action too, so the row cannot fall back to the cleared
    // action. The direction restrictions and the lock file pass, by contrast, leave DefaultAction
    // alone.
    if (C.Want == cmNot) {
      EXPECT_EQ(P.Row(0).DefaultAction, cmNot) << C.Name;
    }
  }
}

TEST(PrepPasses, DirectionRestrictions) {
  RecordingPrep P{nullptr, u"Passes"};
  P.LeftToRight = P.RightToLeft = true;
  P.RestrictRightToLeft = true;
  P.Restrictions = u"*.doc";
  // Only names matching *.doc may still go from right to left. So y.txt is dropped and z.doc
  // stays, while w.txt goes the other way and is not touched. The two-way action of x.txt is not
  // cleared but cut down to its permitted half, the copy to the right after the rename.
  P.SetRows({
      {"/a", "x.txt", 'B', cmRenameRightCopyBoth},
      {"/a", "y.txt", 'R', cmRightToLeft},
      {"/a", "z.doc", 'R', cmRightToLeft},
      {"/a", "w.txt", 'L', cmLeftToRight},
  });
  P.Row(0).DefaultAction = cmRenameRightCopyBoth;
  P.ApplyDirectionRestrictions();
  EXPECT_EQ(P.Row(0).Action, cmLeftToRightAfterRename);
  EXPECT_EQ(P.Row(0).DefaultAction, cmRenameRightCopyBoth);  // the rule action stays
  EXPECT_EQ(P.Row(1).Action, cmNot);
  EXPECT_EQ(P.Row(2).Action, cmRightToLeft);
  EXPECT_EQ(P.Row(3).Action, cmLeftToRight);
}

TEST(PrepPasses, LockFilesDropCopies) {
  RecordingPrep P{nullptr, u"Passes"};
  P.LeftToRight = true;
  // A lock file counts if it has the R_ prefix in either case, lies in the same folder and exists
  // on the side being written to. So /a and /c lose the copy of doc.txt, other.txt and the one in
  // /b keep theirs, and the lock in /d has no effect.
  P.SetRows({
      {"/a", "R_doc.txt", 'R', cmNot},
      {"/a", "doc.txt", 'B', cmLeftToRight},
      {"/a", "other.txt", 'B', cmLeftToRight},
      {"/b", "doc.txt", 'B', cmLeftToRight},
      {"/c", "r_doc.txt", 'R', cmNot},
      {"/c", "doc.txt", 'L', cmLeftToRight},
      {"/d", "r_doc.txt", 'L', cmLeftToRight},  // lock on the source side only
      {"/d", "doc.txt", 'B', cmLeftToRight},
  });
  P.HandleRLockingFiles();
  EXPECT_EQ(P.Row(1).Action, cmNot);
  // Only the planned action is dropped; the default action still tells what would have been done
  // without the lock.
  EXPECT_EQ(P.Row(1).DefaultAction, cmLeftToRight);
  EXPECT_EQ(P.Row(2).Action, cmLeftToRight);
  EXPECT_EQ(P.Row(3).Action, cmLeftToRight);
  EXPECT_EQ(P.Row(5).Action, cmNot);
  EXPECT_EQ(P.Row(7).Action, cmLeftToRight);
}

TEST(PrepPasses, CopyDirectionAndExcludedCopies) {
  RecordingPrep P{nullptr, u"Passes"};
  P.LeftToRight = true;
  P.RightToLeft = false;
  P.SetRows({{"", "a", 'R', cmRightToLeft}, {"", "b", 'L', cmLeftToRight}, {"", "c", 'B', cmRenameLeftCopyBoth},
             {"", "d", 'R', cmDelete}});
  // This bit marks an item as excluded. It is set on a copy and on a deletion alike, to show that
  // ClearExcludedCopies tells them apart. Row 0 needs no mark, because ApplyCopyDirection already
  // drops it with RightToLeft off.
  P.Row(2).NameFlags |= 65536;
  P.Row(3).NameFlags |= 65536;
  P.ApplyCopyDirection();
  P.ClearExcludedCopies();
  EXPECT_EQ(P.Row(0).Action, cmNot);
  EXPECT_EQ(P.Row(1).Action, cmLeftToRight);
  EXPECT_EQ(P.Row(2).Action, cmNot);
  EXPECT_EQ(P.Row(3).Action, cmDelete);  // excluded items may still be deleted
}

TEST(PrepPasses, RunDecisionPassesInOrder) {
  RecordingPrep P{nullptr, u"Passes"};
  P.LeftToRight = true;
  P.DetectRenamedFiles = true;
  P.DontAddFiles = true;
  // The order decides the result. Were "Don't add" applied first, new.txt would already be cmNot
  // and could not serve as partner, leaving old.txt a plain deletion. solo.txt has size 3 and no
  // deletion to pair with, so the option clears it.
  P.SetRows({{"", "new.txt", 'L', cmLeftToRight, 9}, {"", "old.txt", 'R', cmDelete, 9},
             {"", "solo.txt", 'L', cmLeftToRight, 3}});
  P.PutOnDisk();
  P.RunDecisionPasses();
  // The rename is found before "Don't add" clears the new files.
  EXPECT_EQ(P.Row(1).Action, cmRename);
  EXPECT_EQ(P.Row(2).Action, cmNot);
}

TEST(PrepPasses, LockFilePassShowsProgressAndStopsOnSkip) {
  RecordingPrep P{nullptr, u"Passes"};
  P.LeftToRight = true;
  std::vector<RowSpec> Rows;
  for (int I = 0; I < 50; ++I) {
    Rows.push_back({"/a", "R_f" + std::to_string(I), 'R', cmNot});
    Rows.push_back({"/a", "f" + std::to_string(I), 'B', cmLeftToRight});
  }
  P.SetRows(Rows);
  P.Skip = true;  // "Skip" pressed at once: no row is visited
  // Progress is shown only on the main thread, so the test poses as it for one call. The old value
  // is put back before the checks, because a failing ASSERT returns at once and would leave the
  // flag set for later tests.
  const bool WasMain = IsMainThread();
  ThreadLogContext.IsMainThread = true;
  P.HandleRLockingFiles();
  ThreadLogContext.IsMainThread = WasMain;
  ASSERT_EQ(P.ProgressTexts.size(), 2u);
  EXPECT_EQ(P.ProgressTexts[0], "Handling R_ locking files|Skip");
  // The pass hands the button back as "Cancel" even when it was skipped.
  EXPECT_EQ(P.ProgressTexts[1], "Processing |Cancel");
  EXPECT_EQ(P.Row(1).Action, cmLeftToRight);
  P.Skip = false;
  P.HandleRLockingFiles();  // off the main thread: no progress, every row
  EXPECT_EQ(P.ProgressTexts.size(), 2u);
  // Row 99 is the copy of the last pair, so reaching it shows that the pass ran through the whole
  // list.
  EXPECT_EQ(P.Row(99).Action, cmNot);
}

// ---- Flat right side

TEST(PrepFlatRight, TwoLeftSubfoldersConflict) {
  RecordingPrep P{nullptr, u"Flat"};
  P.LeftToRight = true;
  // With a flat right side, files from all left subfolders land in one folder, so /a/f.txt and
  // /b/f.txt claim the same place. Their times differ by a second, but without FlatRightCopyLatest
  // no winner is picked and both rows become conflicts.
  P.FlatRightSide = true;
  P.SetRows({{"/a", "f.txt", 'L', cmLeftToRight, 5, kTime}, {"/b", "f.txt", 'L', cmLeftToRight, 5, kTime + kSecond},
             {"/c", "F.txt", 'L', cmLeftToRight, 5, kTime}});
  P.ApplyFlatRightSide();
  for (size_t I : {0u, 1u}) {
    EXPECT_EQ(P.Row(I).Action, cmConflict) << I;
    EXPECT_EQ(P.Row(I).GetRemarkAnsi(), "File exists in several folders on the left, but the right side is flat.");
  }
  EXPECT_EQ(P.Row(2).Action, cmLeftToRight);  // case differs: no competitor
}

TEST(PrepFlatRight, CopyLatest) {
  struct C {
    int64_t T0, T1;
    TCopyMode W0, W1;
  };
  // The newer file is copied and the older one dropped, whichever comes first in the list. With
  // equal times the earlier row wins, so exactly one copy is left in each case.
  for (const C& Case : {C{kTime, kTime + kSecond, cmNot, cmLeftToRight}, C{kTime + kSecond, kTime, cmLeftToRight, cmNot},
                        C{kTime, kTime, cmLeftToRight, cmNot}}) {
    RecordingPrep P{nullptr, u"Flat"};
    P.LeftToRight = true;
    P.FlatRightSide = P.FlatRightCopyLatest = true;
    P.SetRows({{"/a", "f.txt", 'L', cmLeftToRight, 5, Case.T0}, {"/b", "f.txt", 'L', cmLeftToRight, 5, Case.T1}});
    P.ApplyFlatRightSide();
    EXPECT_EQ(P.Row(0).Action, Case.W0);
    EXPECT_EQ(P.Row(1).Action, Case.W1);
  }
}

TEST(PrepFlatRight, BaseFolderFile) {
  {  // equal right-only file planned for deletion: both dropped
    RecordingPrep P{nullptr, u"Flat"};
    P.LeftToRight = true;
    P.FlatRightSide = true;
    // The right side already holds a file of the same name, size and time, so deleting it and
    // copying it again would achieve nothing.
    P.SetRows({{"", "f.txt", 'R', cmDelete, 5}, {"/a", "f.txt", 'L', cmLeftToRight, 5}});
    P.ApplyFlatRightSide();
    EXPECT_EQ(P.Row(0).Action, cmNot);
    EXPECT_EQ(P.Row(1).Action, cmNot);
  }
  {  // a base-folder pair that would be copied: conflict
    RecordingPrep P{nullptr, u"Flat"};
    P.LeftToRight = true;
    P.FlatRightSide = true;
    // Both rows would write the same f.txt on the right. Unlike two subfolder files, only the
    // base-folder row reports the conflict; the subfolder's row is just cleared.
    P.SetRows({{"", "f.txt", 'B', cmLeftToRight, 5}, {"/a", "f.txt", 'L', cmLeftToRight, 5}});
    P.ApplyFlatRightSide();
    EXPECT_EQ(P.Row(0).Action, cmConflict);
    EXPECT_EQ(P.Row(0).GetRemarkAnsi(), "Conflict detected processing \"flat right side\" option.");
    EXPECT_EQ(P.Row(1).Action, cmNot);
  }
  {  // a different size: the copy stays and takes the right data
    RecordingPrep P{nullptr, u"Flat"};
    P.LeftToRight = true;
    P.FlatRightSide = true;
    P.SetRows({{"", "f.txt", 'R', cmDelete, 5, kTime - kSecond}, {"/a", "f.txt", 'L', cmLeftToRight, 8}});
    P.ApplyFlatRightSide();
    EXPECT_EQ(P.Row(0).Action, cmDelete);
    EXPECT_EQ(P.Row(1).Action, cmLeftToRight);
    // The copy now replaces an existing file, so its row must describe that file: size 5 and the
    // earlier time from row 0, not the 8 bytes of its own left side.
    EXPECT_TRUE(P.Row(1).ExistsRight());
    EXPECT_EQ(P.Row(1).RightSize, 5);
    EXPECT_EQ(P.Row(1).RightTime, kTime - kSecond);
  }
  {  // with IgnoreTimestamp equal sizes suffice; folders never take part
    RecordingPrep P{nullptr, u"Flat"};
    P.LeftToRight = true;
    P.FlatRightSide = P.IgnoreTimestamp = true;
    // The times lie 99 seconds apart, which would keep the copy alive if they counted. Row 2 has
    // the same name on purpose, to show that a folder is no competitor.
    P.SetRows({{"", "f.txt", 'R', cmDelete, 5, kTime - 99 * kSecond},
               {"/a", "f.txt", 'L', cmLeftToRight, 5},
               {"/b", "f.txt", 'L', cmLeftToRight, 0, kTime, true}});
    P.ApplyFlatRightSide();
    EXPECT_EQ(P.Row(1).Action, cmNot);
    EXPECT_EQ(P.Row(2).Action, cmLeftToRight);
  }
}

// ---- Folders for deleted files

TEST(PrepPasses, DeletedFilesFolders) {
  testsupport::ScopedTempDir Temp;
  // The capture is shared by both blocks and keeps collecting, so a message found in the second
  // block could stem from the first. Only the first block therefore looks at the texts.
  WarningCapture Presenter;
  const auto Shown = [&](const std::string& Text) {
    for (const auto& M : Presenter.Messages)
      if (M.find(Text) != std::string::npos) return true;
    return false;
  };
  // Neither "deleted" nor "left" exists yet, so the check has to create both levels.
  const std::string Missing = Temp.Path() + "/deleted/left";
  {
    RecordingPrep P{nullptr, u"Deleted"};
    P.MoveDeletedFilesIntoFolder = true;
    P.ExpandedLeftPath = Utf8ToWide(Temp.Path());
    P.ExpandedRightPath = u"ftp://host/dir";
    // The blanks around the path must be trimmed, otherwise the folder would not appear under the
    // name tested below.
    P.DeletedFilesFolderL = Utf8ToWide("  " + Missing + " ");
    // On an online side the folder needs a leading slash. "trash" is refused with a warning and
    // switches off the right side only, while "/trash" in the second block is accepted.
    P.DeletedFilesFolderR = u"trash";
    P.CheckDeletedFilesFolders();
    EXPECT_TRUE(P.UseDeletedFolderLeft);
    EXPECT_TRUE(std::filesystem::is_directory(Missing));
    EXPECT_FALSE(P.UseDeletedFolderRight);
    EXPECT_TRUE(Shown("not valid for the online side"));
    EXPECT_TRUE(Shown("turned OFF"));
  }
  {
    RecordingPrep P{nullptr, u"Deleted"};
    P.MoveDeletedFilesIntoFolder = true;
    P.ExpandedLeftPath = Utf8ToWide(Temp.Path());
    P.ExpandedRightPath = u"ftp://host/dir";
    // The bare root is refused as a folder for deleted files, and this does not affect the right
    // side, which is judged separately.
    P.DeletedFilesFolderL = u"/";
    P.DeletedFilesFolderR = u"/trash";
    P.CheckDeletedFilesFolders();
    EXPECT_FALSE(P.UseDeletedFolderLeft);
    EXPECT_TRUE(P.UseDeletedFolderRight);
  }
}

}  // namespace
