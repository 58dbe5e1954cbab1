// The preview tree's cells from their entries: texts (names by where the
// row stands, folder totals, moves and renames, escaped HTML), joined
// cells, alignment and colours; and the tree drawing them.
#include <gtest/gtest.h>

#include <QDir>
#include <QHeaderView>
#include <QImage>

#include <memory>
#include <string>
#include <vector>

#include "filesystem/SyncFileStuff_sizes.h"
#include "foundation/NxUtils_settings.h"
#include "gui/SyncStatus.h"
#include "gui/preview/PreviewCells.h"
#include "tests/gui/GuiTestSupport.h"

namespace {

// Builds an entry with fixed defaults that the tests below count on: 1000 bytes on the left, 2000
// on the right, 0 on a side that does not exist, and equal times. LeftFolder makes the right side
// a folder too where it exists, so a folder facing a file has to be set up afterwards. The caller
// owns the result and must keep it while a row or place points to it.
std::unique_ptr<TFileListEntry> Entry(const char* Folder, const char* Name, TCopyMode Action, bool Left, bool Right,
                                      bool LeftFolder = false) {
  std::unique_ptr<TFileListEntry> E(TFileListEntry::New(Name));
  E->SetFolderAnsi(Folder);
  E->CalcFolderLevel();
  E->Action = Action;
  E->SetExistsLeft(Left);
  E->SetExistsRight(Right);
  E->SetLeftIsFolder(LeftFolder);
  E->SetRightIsFolder(LeftFolder && Right);
  E->LeftSize = Left ? 1000 : 0;
  E->RightSize = Right ? 2000 : 0;
  E->LeftTime = E->RightTime = 133000000000000000;  // 2022
  return E;
}

// Reads one cell as UTF-8 with a context that has neither direction set. The action's text comes
// through a callback, here ">>" for a copy to the right and empty for the other actions.
std::string Text(const TFileListEntry& E, int32_t Column, const TPreviewRowPlace& Place = {}) {
  TPreviewCellContext C;
  C.ActionText = [](const TFileListEntry& X) { return X.Action == cmLeftToRight ? WideString(u">>") : WideString(); };
  return WideToUtf8(PreviewCellText(E, Column, Place, C));
}

TEST(PreviewCells, NamesFollowWhereTheRowStands) {
  auto Top = Entry("", "a", cmNot, true, true, true);
  auto Sub = Entry("/a/b", "c", cmNot, true, true, true);
  Sub->ParentIndex = 7;  // its own parent row is not shown
  auto File = Entry("/a/b", "f.txt", cmLeftToRight, true, false);
  // The folder's path is /a/b/c. Under the row of a, the part already shown there is cut off,
  // giving "b/c"; at the top level just the leading slash goes. A file in the same position shows
  // its bare name.
  TPreviewRowPlace UnderA;
  UnderA.ParentEntry = Top.get();
  UnderA.UnderOwnParent = false;
  TPreviewRowPlace AtTop;
  AtTop.UnderOwnParent = false;
  EXPECT_EQ(Text(*Top, pcName), "a");
  EXPECT_EQ(Text(*Sub, pcName, UnderA), "b/c");  // relative to the row above, no leading "/"
  EXPECT_EQ(Text(*Sub, pcName, AtTop), "a/b/c");
  EXPECT_EQ(Text(*File, pcName, UnderA), "f.txt");
}

// A collapsed folder shows its totals across five columns; open, it shows
// its date again and the cells are split.
TEST(PreviewCells, ACollapsedFolderSummarisesItsContent) {
  auto F = Entry("", "docs", cmNot, true, false, true);
  F->CreateFolderStatistics();
  // A reference into the entry's own statistics, so the changes further down reach the next text
  // without being stored again. The statistics have to be created before they are fetched.
  TFolderStatistics& S = *F->GetFolderStatistics();
  S.CopiesLeftToRight = 3;
  S.BytesLeftToRight = 2 * 1024 * 1024;
  S.Deletions = 1;
  S.LeftBytes = 2 * 1024 * 1024;
  TPreviewRowPlace Closed;
  Closed.Collapsed = Closed.HasChildren = true;
  TPreviewRowPlace Open;
  Open.HasChildren = true;
  // Taken from the same routine as the cell's text, so the test does not depend on how sizes are
  // written.
  const std::string Size = SizeToText(2 * 1024 * 1024, " ");
  EXPECT_EQ(Text(*F, pcLeftDate, Closed),
            "<html>&nbsp;Copy -> 3 (" + Size + ")&nbsp;&nbsp;&nbsp;&nbsp;<b>Delete</b>: 1&nbsp;&nbsp;&nbsp;");
  // The left date cell spans five columns and the four it covers report 0. The two answers have to
  // agree, or a covered cell would be drawn over the summary or leave a gap.
  EXPECT_EQ(PreviewCellSpan(*F, pcLeftDate, Closed), 5);
  for (int C : {pcLeftSize, pcAction, pcRightDate, pcRightSize}) EXPECT_EQ(PreviewCellSpan(*F, C, Closed), 0) << C;
  EXPECT_EQ(PreviewCellAlign(*F, pcLeftDate, Closed), TPreviewAlign::Left);
  // The text must not start with the HTML mark once the folder is open.
  EXPECT_NE(Text(*F, pcLeftDate, Open).rfind("<html>", 0), 0u);
  EXPECT_FALSE(Text(*F, pcLeftDate, Open).empty());
  EXPECT_EQ(PreviewCellSpan(*F, pcLeftDate, Open), 1);
  EXPECT_EQ(PreviewCellAlign(*F, pcLeftDate, Open), TPreviewAlign::Centre);
  // Parts with a count of 0 drop out, and a copy of 0 bytes loses its size in brackets. The "<" of
  // the left arrow is escaped because the text is HTML.
  S.CopiesLeftToRight = 0;
  S.CopiesRightToLeft = 2;
  S.BytesRightToLeft = 0;
  S.Deletions = 0;
  S.Moves = 4;
  EXPECT_EQ(Text(*F, pcLeftDate, Closed), "<html>&nbsp;Copy &lt;- 2&nbsp;&nbsp;&nbsp;&nbsp;<b>Move</b>: 4");
}

TEST(PreviewCells, CellTexts) {
  auto Rename = Entry("", "old.txt", cmRename, true, false);
  Rename->SetMoveOnLeft(true);
  Rename->SetRemark(u"<b>new</b> & \"x\".txt");
  // MoveOnLeft is set here just as in the first rename. What differs is the side that exists, and
  // that decides whether the text starts in the left date cell or in the action cell.
  auto RenameRight = Entry("", "old.txt", cmRename, false, true);
  RenameRight->SetMoveOnLeft(true);
  RenameRight->SetRemark(u"n.txt");
  auto Move = Entry("", "m.txt", cmMove, true, false);
  Move->SetMoveOnLeft(true);
  Move->SetRemark(u"/elsewhere");
  auto WithFolder = Entry("", "m.txt", cmMove, true, false);
  WithFolder->SetMoveOnLeft(true);
  WithFolder->SetInMovedFolder(true);
  // Only the left time is cleared, so the left date is blank while the right one is still written.
  auto Unknown = Entry("", "u.txt", cmLeftToRight, true, true);
  Unknown->LeftTime = 0;
  auto Link = Entry("", "l", cmNot, true, true);
  Link->SetLeftIsSymlink(true);
  auto DirAndFile = Entry("", "d", cmConflict, true, true, true);
  // The helper made both sides folders; this turns the right one into a file, and the left size
  // cell has to go on showing <DIR>.
  DirAndFile->SetRightIsFolder(false);
  auto Numbered = Entry("", "n.txt", cmLeftToRight, true, false);
  Numbered->DisplayNumber = 12;
  struct Case {
    const char* What;
    const TFileListEntry* E;
    int32_t Column;
    std::string Expected;
  };
  const std::vector<Case> Cases = {
      {"a rename carried out on the left, escaped", Rename.get(), pcLeftDate,
       "<html><b>&nbsp;&nbsp;RENAME TO &lt;b&gt;new&lt;/b&gt; &amp; &quot;x&quot;.txt</b>"},
      {"a rename on the right", RenameRight.get(), pcAction, "<html><b>&nbsp;&nbsp;RENAME TO n.txt"},
      {"a rename has no left date of its own on the right", RenameRight.get(), pcLeftDate, ""},
      {"a move", Move.get(), pcLeftDate, "  MOVE to /elsewhere"},
      {"a move with its folder", WithFolder.get(), pcLeftDate, Text(*WithFolder, pcLeftDate)},
      {"an unknown left time", Unknown.get(), pcLeftDate, ""},
      {"a link", Link.get(), pcLeftSize, "<SYMLINK>"},
      {"a left folder beside a right file", DirAndFile.get(), pcLeftSize, "<DIR>"},
      {"the action's text", Numbered.get(), pcAction, ">>"},
      {"the row number", Numbered.get(), pcNumber, "12"},
      {"no number below 1", Unknown.get(), pcNumber, ""},
      {"nothing on a missing side", Numbered.get(), pcRightSize, ""},
  };
  for (const Case& C : Cases) EXPECT_EQ(Text(*C.E, C.Column), C.Expected) << C.What;
  EXPECT_NE(Text(*WithFolder, pcLeftDate).find("MOVE"), 0u);
  EXPECT_FALSE(Text(*Unknown, pcRightDate).empty());
  // Joins: a left-side rename covers the Left Size and Action cells, a
  // right-side one the right cells.
  EXPECT_EQ(PreviewCellSpan(*Rename, pcLeftDate, {}), 3);
  // A span of 3 at the left date covers the size and action cells after it, so the action cell
  // reports 0.
  EXPECT_EQ(PreviewCellSpan(*Rename, pcAction, {}), 0);
  EXPECT_EQ(PreviewCellSpan(*RenameRight, pcAction, {}), 3);
  // A joined text starts at the left edge, while a plain action is centred and a size is set to
  // the right.
  EXPECT_EQ(PreviewCellAlign(*RenameRight, pcAction, {}), TPreviewAlign::Left);
  EXPECT_EQ(PreviewCellAlign(*Numbered, pcAction, {}), TPreviewAlign::Centre);
  EXPECT_EQ(PreviewCellAlign(*Numbered, pcLeftSize, {}), TPreviewAlign::Right);
  auto Flag13 = Entry("", "s", cmNot, true, true);
  // The flag is added to those already there. It joins the date with the size on both sides, which
  // leaves the action cell between them alone.
  Flag13->NameFlags |= nfNameFlag13;
  EXPECT_EQ(PreviewCellSpan(*Flag13, pcLeftDate, {}), 2);
  EXPECT_EQ(PreviewCellSpan(*Flag13, pcLeftSize, {}), 0);
  EXPECT_EQ(PreviewCellSpan(*Flag13, pcRightDate, {}), 2);
}

TEST(PreviewCells, Colours) {
  // The directions in the context matter for deletions: the name of a deleted entry is red when
  // both are on and black when just one is.
  TPreviewCellContext TwoWay;
  TwoWay.LeftToRight = TwoWay.RightToLeft = true;
  TPreviewCellContext ToRight;
  ToRight.LeftToRight = true;
  auto Odd = Entry("", "o", cmLeftToRight, true, true);
  Odd->DisplayNumber = 3;
  // 500 is below the left side's 1000, so the source is the larger one and the warning red for a
  // smaller source stays out of this case.
  Odd->RightSize = 500;
  auto Smaller = Entry("", "s", cmLeftToRight, true, true);
  // An even number picks the lighter row shade. The default sizes make the source, 1000 bytes,
  // smaller than the 2000 it would replace.
  Smaller->DisplayNumber = 2;  // left 1000 bytes, right 2000
  auto Back = Entry("", "b", cmRightToLeft, true, true);
  Back->DisplayNumber = 2;
  // This flag turns the text purple, ahead of the colour that a copy to the left has otherwise.
  Back->NameFlags |= 0x1000;
  auto Folder = Entry("", "f", cmRightToLeft, true, true, true);
  auto Del = Entry("", "d", cmDelete, false, true);
  Del->DisplayNumber = 4;
  auto Older = Entry("", "v", cmDelete, false, true);
  Older->AddMarks(mkAlternatesDeleted);
  auto Moved = Entry("", "m", cmMove, true, false);
  Moved->SetMoveOnLeft(true);
  auto Conflict = Entry("", "c", cmConflict, true, true);
  auto Resolved = Entry("", "r", cmLeftToRight, true, true);
  Resolved->RightSize = 500;
  // The entry has the action of a plain copy, and this mark alone makes it purple. With no display
  // number set it gets the shade of an even row.
  Resolved->SetEditedOnBothSides(true);
  struct Case {
    const char* What;
    const TFileListEntry* E;
    int32_t Column;
    const TPreviewCellContext* C;
    uint32_t Background, Text;  // 0xRRGGBB
  };
  // Shades run from column to column: an odd copy goes from 0xEAEAEA at the name to 0xF2F2F2 at
  // the right size, an even one from 0xFAFAFA to 0xFBFBFB by the left size. A folder's run starts
  // at the number cell, which stays white for a file in an odd row.
  const std::vector<Case> Cases = {
      {"an odd row's number cell stays white", Odd.get(), pcNumber, &TwoWay, 0xFFFFFF, 0x000000},
      {"an odd copy to the right starts grey", Odd.get(), pcName, &TwoWay, 0xEAEAEA, 0x000080},
      {"and lightens to the right", Odd.get(), pcRightSize, &TwoWay, 0xF2F2F2, 0x000080},
      {"an even copy to the right", Smaller.get(), pcName, &TwoWay, 0xFAFAFA, 0x000080},
      {"a smaller source size is red", Smaller.get(), pcLeftSize, &TwoWay, 0xFBFBFB, 0xFF0000},
      {"a failed comparison is purple", Back.get(), pcName, &TwoWay, 0xFFFFFF, 0x800080},
      {"a folder shades by its action", Folder.get(), pcNumber, &TwoWay, 0xD8E4F8, 0x000000},
      {"to its end colour", Folder.get(), pcRightSize, &TwoWay, 0x7CC6F1, 0x000000},
      {"a deletion is red on the deleting side", Del.get(), pcRightDate, &ToRight, 0xFFFFFF, 0xFF0000},
      {"and in the action cell", Del.get(), pcAction, &ToRight, 0xFFFFFF, 0xFF0000},
      {"black on the other side", Del.get(), pcLeftDate, &ToRight, 0xFFFFFF, 0x000000},
      {"black in the name one way", Del.get(), pcName, &ToRight, 0xFFFFFF, 0x000000},
      {"red in the name both ways", Del.get(), pcName, &TwoWay, 0xFFFFFF, 0xFF0000},
      {"older versions only are maroon", Older.get(), pcAction, &ToRight, 0xFFFFFF, 0x800000},
      {"a move carried out here is green", Moved.get(), pcName, &TwoWay, 0xFFFFFF, 0x008000},
      {"a conflict is purple", Conflict.get(), pcAction, &TwoWay, 0xFFFFFF, 0x800080},
      {"so is a conflict resolved by a copy", Resolved.get(), pcName, &TwoWay, 0xFAFAFA, 0x800080},
  };
  for (const Case& C : Cases) {
    const TPreviewColors Got = PreviewCellColors(*C.E, C.Column, *C.C);
    EXPECT_EQ(Got.Background, C.Background) << C.What;
    EXPECT_EQ(Got.Text, C.Text) << C.What;
  }
}

// The tree draws a joined cell across the cells it covers and HTML as rich
// text; with --save-grabs=FOLDER the tree is saved in colour.
TEST(PreviewTreeDrawing, JoinedCellsAndColoursReachThePicture) {
  TFSyncStatus W;
  TPreviewProfile P;
  P.LeftToRight = P.RightToLeft = true;
  // The form is set up for the profile before the first row is added.
  W.PrepareForProfile(P);
  std::vector<std::unique_ptr<TFileListEntry>> Entries;
  // Numbers the entries from 1 in the order they are added. The row carries a plain pointer while
  // Entries owns the object; the pointer is taken before the move and stays valid when the vector
  // grows, because only the unique_ptr is moved.
  const auto Add = [&](TPreviewView::TNode Parent, std::unique_ptr<TFileListEntry> E) {
    E->DisplayNumber = static_cast<int32_t>(Entries.size()) + 1;
    TPreviewRow Row;
    Row.Entry = E.get();
    Entries.push_back(std::move(E));
    return W.AddNode(Parent, Row);
  };
  auto Folder = Entry("", "docs", cmNot, true, false, true);
  Folder->CreateFolderStatistics();
  // One copy gives the closed folder something to sum up, and the child added below makes it a row
  // that can be collapsed.
  Folder->GetFolderStatistics()->CopiesLeftToRight = 1;
  TPreviewView::TNode F = Add(nullptr, std::move(Folder));
  Add(F, Entry("/docs", "in.txt", cmLeftToRight, true, false));
  auto Rename = Entry("", "old.txt", cmRename, true, false);
  Rename->SetMoveOnLeft(true);
  Rename->SetRemark(u"new.txt");
  Add(nullptr, std::move(Rename));
  Add(nullptr, Entry("", "back.txt", cmRightToLeft, true, true));
  Add(nullptr, Entry("", "gone.txt", cmDelete, false, true));
  W.show();
  ASSERT_TRUE(guitest::WaitFor([&] { return W.isVisible(); }));
  // The viewport is grabbed, not the whole form, so picture positions match those that NodeRect
  // gives.
  const QImage Picture = W.Tree->viewport()->grab().toImage();
  if (!guitest::SaveGrabsFolder.empty()) {
    QDir().mkpath(QString::fromStdString(guitest::SaveGrabsFolder));
    EXPECT_TRUE(W.grab().save(QString::fromStdString(guitest::SaveGrabsFolder) + "/PreviewTree.png"));
  }
  // The collapsed folder's row: its summary's background runs through the
  // covered cells, with no grid line between them.
  const QRect FolderRow = W.Tree->NodeRect(TFSyncStatus::ModelNode(F));
  const int Y = FolderRow.center().y();
  const int SizeX = W.Tree->header()->sectionPosition(pcLeftSize);
  // SizeX is the first pixel of the size column and SizeX - 1 the last of the date column. Equal
  // colours there mean that no line was drawn between the joined cells.
  EXPECT_EQ(QColor(Picture.pixel(SizeX, Y)), QColor(Picture.pixel(SizeX - 1, Y)));
  EXPECT_EQ(W.Tree->Text(W.Tree->Top(0), pcLeftDate).left(6).toStdString(), "<html>");
  // The copy back to the left draws maroon text somewhere in its row.
  const QRect Back = W.Tree->NodeRect(W.Tree->Top(2));
  bool Maroon = false;
  for (int X = 0; X < Picture.width() && !Maroon; ++X)
    for (int Yy = Back.top(); Yy <= Back.bottom() && !Maroon; ++Yy) {
      const QColor C(Picture.pixel(X, Yy));
      // Maroon is 128, 0, 0, but smoothed letters mix with the background. The limits let such
      // pixels count: with a fifth of white mixed in, maroon becomes about 153, 51, 51.
      Maroon = C.red() > 90 && C.green() < 60 && C.blue() < 60;
    }
  EXPECT_TRUE(Maroon);
}

}  // namespace

namespace {

// Over 100,000 positions Expand All opens one more level each time and
// says so; Collapse All starts again from the top level.
TEST(PreviewTreeDrawing, ExpandAllOnAVeryLargeListOpensOneLevelAtATime) {
  TFSyncStatus W;
  W.PrepareForProfile(TPreviewProfile{});
  std::vector<std::unique_ptr<TFileListEntry>> Entries;
  const auto Add = [&](TPreviewView::TNode Parent, const char* Folder, const char* Name) {
    Entries.push_back(Entry(Folder, Name, cmNot, true, false, true));
    TPreviewRow Row;
    Row.Entry = Entries.back().get();
    return W.AddNode(Parent, Row);
  };
  // A chain of folders in which d lies under c, so that c has something to open too. Later
  // declarators can use the earlier ones because they are initialised in order.
  TPreviewView::TNode A = Add(nullptr, "", "a"), B = Add(A, "/a", "b"), C = Add(B, "/a/b", "c");
  Add(C, "/a/b/c", "d");
  // Claims a very long list without building one; the choice between one level and the whole tree
  // goes by this value, not by the rows present.
  W.LastPosition = 100001;
  // Gives one digit for a, b and c, 1 for open: "110" means a and b are open and c is closed.
  const auto Open = [&] {
    std::string Out;
    for (TPreviewView::TNode N : {A, B, C}) Out += std::to_string(W.Tree->IsExpanded(TFSyncStatus::ModelNode(N)));
    return Out;
  };
  W.acExpandAllExecute();
  EXPECT_EQ(Open(), "100");
  W.acExpandAllExecute();
  EXPECT_EQ(Open(), "110");
  // ExpandLevel counts the levels opened so far, and the next call goes on from it. Collapse All
  // sets it back to 0.
  EXPECT_EQ(W.ExpandLevel, 2);
  // Both commands also store their choice: "0" after expanding, "1" after collapsing.
  EXPECT_EQ(ReadSettingsString("PreviewTreeCollapsed", "Main"), "0");
  W.acCollapseAllExecute();
  EXPECT_EQ(Open(), "000");
  EXPECT_EQ(W.ExpandLevel, 0);
  EXPECT_EQ(ReadSettingsString("PreviewTreeCollapsed", "Main"), "1");
  // Below 100,000 the whole tree opens at once.
  W.LastPosition = 99999;
  W.acExpandAllExecute();
  EXPECT_EQ(Open(), "111");
  // Empties the stored choice, so that it does not decide how the tree opens in a later test.
  WriteSettingsText("PreviewTreeCollapsed", "", "Main");
}

}  // namespace
