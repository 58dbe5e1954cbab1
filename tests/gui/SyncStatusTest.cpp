// The preview window around its tree: the filter defaults of a profile,
// the groups that reset each other (each reset refilling once), Start and
// the ways to cancel, and the main window's scheduler command disabled
// while the preview shows. With --save-grabs=FOLDER its picture is saved.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "filesystem/SyncFileStuff_listentry.h"
#include "foundation/ElUnicodeStrings.h"
#include "foundation/NxUtils_filequeries.h"
#include "gui/SyncStatus.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

// Drives the preview window without a real host: Profile() builds the settings,
// PrepareForProfile() turns them into filter defaults, and clicks, keys and menu calls are then
// checked against item indexes, RefillCount, Result() and enabled states. The menu tests go
// through MenuFixture, which fills the window's callbacks, records requested actions and owns the
// entries behind the rows. In them the order counts: rows are added, then selected, and then
// PopupMenu1Popup() brings captions, checks and enabled states up to date. Where messages or
// questions are expected, a RecordingPresenter is installed for the test and taken out again.
TPreviewProfile Profile(bool LeftToRight, bool RightToLeft, bool ExactMirror = false, bool Lodestate = false,
                        bool AdjustOnLeft = false) {
  TPreviewProfile P;
  P.Name = u"Docs";
  P.LeftPath = u"/data/left/";
  P.RightPath = u"/backup/right/";
  P.LeftToRight = LeftToRight;
  P.RightToLeft = RightToLeft;
  P.ExactMirrorDeletes = ExactMirror;
  P.UseLodestate = Lodestate;
  P.AdjustOnLeft = AdjustOnLeft;
  return P;
}

TEST(SyncStatusWindow, FilterDefaultsFollowTheProfile) {
  struct Case {
    const char* What;
    TPreviewProfile P;
    // State follows the directions: 2 for left to right, 3 for right to left, 1 for both and 0 for
    // none. Adjust is 1 where a profile copies to the right, unless AdjustOnLeft turns it to 0,
    // and it is 0 for the others.
    int State, Adjust;
    // False only for Exact Mirror, where the side for moved files is fixed by the direction.
    bool AdjustEnabled;
    // Profiles with Lodestate or Exact Mirror start at 0 with the group enabled; the others stand
    // at 2 with the group disabled.
    int Delete;
    bool DeleteEnabled;
    // Captions of items 2 and 3 of the state group. Exact Mirror renames the item of the direction
    // it does not copy in: a mirror to the right keeps "&L to R" and shows "del./mov." at item 3.
    const char *Item2, *Item3;
  };
  for (const Case& C : std::vector<Case>{
           {"left to right", Profile(true, false), 2, 1, true, 2, false, "&L to R", "&R to L"},
           {"right to left", Profile(false, true), 3, 0, true, 2, false, "&L to R", "&R to L"},
           {"both ways", Profile(true, true), 1, 1, true, 2, false, "&L to R", "&R to L"},
           {"both ways, moves on the left", Profile(true, true, false, false, true), 1, 0, true, 2, false, "&L to R",
            "&R to L"},
           {"Lodestate both ways", Profile(true, true, false, true), 1, 1, true, 0, true, "&L to R", "&R to L"},
           {"Exact Mirror to the right", Profile(true, false, true), 2, 1, false, 0, true, "&L to R", "del./mov."},
           {"Exact Mirror to the left", Profile(false, true, true), 3, 0, false, 0, true, "del./mov.", "&R to L"},
           {"no direction", Profile(false, false), 0, 0, true, 2, false, "&L to R", "&R to L"},
       }) {
    SCOPED_TRACE(C.What);
    // A new window for each case, so that no filter or caption is left over from the case before.
    TFSyncStatus W;
    int Refills = 0;
    // Installed before PrepareForProfile() and show(), so that a refill caused by either would be
    // counted.
    W.Refill = [&] { ++Refills; };
    W.PrepareForProfile(C.P);
    W.show();
    EXPECT_EQ(W.rgState->ItemIndex(), C.State);
    EXPECT_EQ(W.rgAdjustMovedFiles->ItemIndex(), C.Adjust);
    EXPECT_EQ(W.rgAdjustMovedFiles->isEnabled(), C.AdjustEnabled);
    EXPECT_EQ(W.rgFilesToDelete->ItemIndex(), C.Delete);
    EXPECT_EQ(W.rgFilesToDelete->isEnabled(), C.DeleteEnabled);
    EXPECT_EQ(W.rgState->Button(2)->text().toStdString(), C.Item2);
    EXPECT_EQ(W.rgState->Button(3)->text().toStdString(), C.Item3);
    EXPECT_EQ(Refills, 0);  // the defaults refill nothing
    EXPECT_EQ(W.windowTitle(), "Synchronization Preview: Docs");
    EXPECT_EQ(W.lbLeftBaseFolder->text(), "/data/left/");
    EXPECT_EQ(W.lbRightBaseFolder->text(), "/backup/right/");
  }
}

TEST(SyncStatusWindow, GroupsResetEachOtherAndEachChangedGroupRefillsOnce) {
  TFSyncStatus W;
  // The callback may be empty, because this test reads the window's own RefillCount.
  W.Refill = [] {};
  W.PrepareForProfile(Profile(true, true));
  // Before the window shows nothing refills.
  W.rgExistence->Button(1)->click();
  EXPECT_EQ(W.RefillCount, 0);
  W.show();
  // Item 1 was chosen above, so going back to item 0 is a real change, and with the window shown
  // it counts once.
  W.rgExistence->Button(0)->click();
  EXPECT_EQ(W.RefillCount, 1);

  // "Both Sides" while only moved files show: moved files shown again.
  W.rgMovedFiles->Button(1)->click();
  // Drops what the preparing click added, so that the next number belongs to the next click alone.
  W.RefillCount = 0;
  // One click, two refills: one for the existence group that was clicked and one for the
  // moved-files group that it sets back to 0.
  QTest::mouseClick(W.rgExistence->Button(2), Qt::LeftButton);
  EXPECT_EQ(W.rgMovedFiles->ItemIndex(), 0);
  EXPECT_EQ(W.rgExistence->ItemIndex(), 2);
  EXPECT_EQ(W.RefillCount, 2);

  // "Show Only" moved files while "Both Sides": existence back to all.
  W.RefillCount = 0;
  // The same in the other direction: existence falls from 2 to 0, and each of the two changed
  // groups refills once.
  QTest::mouseClick(W.rgMovedFiles->Button(1), Qt::LeftButton);
  EXPECT_EQ(W.rgExistence->ItemIndex(), 0);
  EXPECT_EQ(W.RefillCount, 2);
  EXPECT_TRUE(W.rgAdjustMovedFiles->isEnabled());

  // Moved files hidden: nothing to adjust.
  QTest::mouseClick(W.rgMovedFiles->Button(2), Qt::LeftButton);
  EXPECT_FALSE(W.rgAdjustMovedFiles->isEnabled());
  // While the window changes a group itself, nothing refills.
  W.RefillCount = 0;
  W.SuppressRefill = true;
  // The profile copies both ways, so the group stood at 1 and this is a real change; only the flag
  // keeps the count at 0.
  W.rgState->Button(4)->click();
  EXPECT_EQ(W.RefillCount, 0);
}

TEST(SyncStatusWindow, StartAndTheWaysToCancelDisableTheButtonsAndSetTheResult) {
  struct Case {
    const char* What;
    // A plain function pointer is enough, because the lambdas in the table capture nothing and get
    // the window as their argument.
    void (*End)(TFSyncStatus&);
    // The value of Result() afterwards: 1 for Start, 2 for each of the three ways to cancel.
    int Want;
  };
  for (const Case& C : std::vector<Case>{
           {"Start", [](TFSyncStatus& W) { QTest::mouseClick(W.btStart, Qt::LeftButton); }, 1},
           {"Cancel", [](TFSyncStatus& W) { QTest::mouseClick(W.btCancel, Qt::LeftButton); }, 2},
           {"Escape", [](TFSyncStatus& W) { QTest::keyClick(&W, Qt::Key_Escape); }, 2},
           {"close box", [](TFSyncStatus& W) { W.close(); }, 2},
       }) {
    SCOPED_TRACE(C.What);
    QWidget Main;
    // The preview is never handed this action. All that links them is that the action is a child
    // of the preview's parent and carries the object name set below, so changing either would
    // break the link.
    auto* Scheduler = new QAction(QStringLiteral("Start Scheduler"), &Main);
    Scheduler->setObjectName(QStringLiteral("acStartScheduler"));
    auto W = std::make_unique<TFSyncStatus>(&Main);
    // FSyncStatus points to the window as soon as it is constructed and is null again once the
    // window is destroyed, which the end of the loop checks.
    EXPECT_EQ(FSyncStatus.data(), W.get());
    W->PrepareForProfile(Profile(true, false));
    W->SetShown(true);
    EXPECT_FALSE(Scheduler->isEnabled());  // no scheduler while a preview is open
    // 0 means undecided; the ways to end the window set 1 or 2.
    EXPECT_EQ(W->Result(), 0);
    C.End(*W);
    EXPECT_EQ(W->Result(), C.Want);
    EXPECT_FALSE(W->isVisible());
    EXPECT_TRUE(Scheduler->isEnabled());
    // The buttons are checked only after a click on Start or Cancel; for Escape and the close box
    // the case asks just for the result, the hidden window and the scheduler command.
    if (C.Want == 1 || std::string(C.What) == "Cancel") {
      EXPECT_FALSE(W->btStart->isEnabled());  // a second click cannot reach the run
      EXPECT_FALSE(W->btCancel->isEnabled());
      EXPECT_FALSE(W->btMenu->isEnabled());
    }
    // Destroyed here by its owner, ahead of its parent Main. A QWidget leaves its parent's child
    // list when it is deleted, so Main does not delete it a second time.
    W.reset();
    EXPECT_TRUE(FSyncStatus.isNull());
  }
}

TEST(SyncStatusWindow, Draws) {
  TFSyncStatus W;
  W.PrepareForProfile(Profile(true, false, true));
  W.show();
  const QPixmap Picture = W.grab();
  // Its designed width, or all a narrower screen has.
  const int Room = W.screen()->availableGeometry().width() - (W.frameGeometry().width() - W.width());
  // With 800 pixels available and 10 taken by the frame, Room is 790 and that is what is asked
  // for; with 1920 available the 900 counts.
  EXPECT_GE(Picture.width() / Picture.devicePixelRatio(), std::min(900, Room));
  EXPECT_LE(W.frameGeometry().width(), W.screen()->availableGeometry().width());
  if (!guitest::SaveGrabsFolder.empty()) {
    QDir().mkpath(QString::fromStdString(guitest::SaveGrabsFolder));
    EXPECT_TRUE(Picture.save(QString::fromStdString(guitest::SaveGrabsFolder) + "/FSyncStatus.png"));
  }
}

}  // namespace

namespace {

// Rows of a preview for the menu: each with its own entry; the host's part
// only records what it was asked.
struct MenuFixture {
  TFSyncStatus Window;
  // Rows keep plain pointers to these entries. When the vector grows it moves the unique_ptrs and
  // not the entries, so pointers taken earlier stay valid.
  std::vector<std::unique_ptr<TFileListEntry>> Entries;
  // File name and requested code of each ChangeAction call, in the order of the calls.
  std::vector<std::pair<std::string, TCopyMode>> Asked;
  // The callback below captures this, so a fixture has to stay where it was constructed.
  MenuFixture(bool LeftToRight, bool RightToLeft) {
    Window.PrepareForProfile(Profile(LeftToRight, RightToLeft));
    // Records the request and also carries it out on the entry, so that a text or check made
    // afterwards sees the new action.
    Window.ChangeAction = [this](TFileListEntry& E, TCopyMode Code, bool, bool, const WideString*, bool) {
      Asked.emplace_back(WideToUtf8(E.GetFileName(false)), Code);
      E.Action = Code;
    };
    // The action column shows the bare number of the code, which lets a test compare it with
    // std::to_string() of the constant.
    Window.ActionText = [](const TFileListEntry& E) { return Utf8ToWide(std::to_string(E.Action)); };
  }
  // Makes an entry, fills it completely and only then adds a top-level row that refers to it. The
  // returned node is what Select() and the tree's calls take.
  TPreviewNode Add(const char* Name, TCopyMode Action, bool Left, bool Right, const char* Remark = "") {
    Entries.emplace_back(TFileListEntry::New(Name));
    TFileListEntry& E = *Entries.back();
    E.Action = Action;
    E.SetExistsLeft(Left);
    E.SetExistsRight(Right);
    E.SetRemark(Utf8ToWide(Remark));
    TPreviewRow Row;
    // Counts from 1, since the entry is already in the vector: the first row gets 1.
    Row.Index = static_cast<int32_t>(Entries.size());
    Row.Name = Utf8ToWide(std::string("/") + Name);
    Row.Entry = &E;
    return TFSyncStatus::ModelNode(Window.AddNode(nullptr, Row));
  }
  // Makes Rows the whole selection instead of adding to it. It does not set the current row; tests
  // that need one do so themselves.
  void Select(std::vector<TPreviewNode> Rows) {
    Window.Tree->clearSelection();
    for (TPreviewNode R : Rows) Window.Tree->SetSelected(R, true);
  }
};

TEST(SyncStatusMenu, ChecksCaptionsAndStatesFollowTheSelection) {
  struct Case {
    const char* What;
    std::vector<std::tuple<TCopyMode, bool, bool, const char*>> Rows;  // action, left, right, remark
    // A check stands for an action shared by the selection: two copies to the right check L2R,
    // while a copy together with a deletion checks nothing. A conflict checks Alone, a move none
    // of the four.
    bool L2R, R2L, Alone, Delete;                                     // checked
    // For one row the caption names the side or sides that have the file. Several rows read
    // "DELETE Files", with "From Both Sides" added when left-only and right-only rows are mixed.
    const char* DeleteCaption;
    // A single move shows its remark as the target folder. With several rows the target stays
    // empty if there is no move among them, and differing targets such as /a and /b give "other
    // folders".
    const char* MoveCaption;
    // A direction is enabled when some selected row has a file on the side it copies from: a
    // left-only row allows L2R alone, a left-only with a right-only row allows both.
    bool L2REnabled, R2LEnabled;
  };
  const std::vector<Case> Cases = {
      {"one copy to the right", {{cmLeftToRight, true, true, ""}}, true, false, false, false,
       "DELETE File From Both Sides", "&Move", true, true},
      {"one left-only item", {{cmLeftToRight, true, false, ""}}, true, false, false, false,
       "DELETE File From Left Side", "&Move", true, false},
      {"one right-only item", {{cmRightToLeft, false, true, ""}}, false, true, false, false,
       "DELETE File From Right Side", "&Move", false, true},
      {"a move", {{cmMove, true, false, "/elsewhere"}}, false, false, false, false, "DELETE File From Left Side",
       "&Move to folder: /elsewhere", true, false},
      {"a conflict", {{cmConflict, true, true, "both changed"}}, false, false, true, false,
       "DELETE File From Both Sides", "&Move", true, true},
      {"two copies to the right", {{cmLeftToRight, true, false, ""}, {cmLeftToRight, true, false, ""}}, true, false,
       false, false, "DELETE Files", "&Move to folder: ", true, false},
      {"mixed actions", {{cmLeftToRight, true, false, ""}, {cmDelete, false, true, ""}}, false, false, false, false,
       "DELETE Files From Both Sides", "&Move to folder: ", true, true},
      {"two move targets", {{cmMove, true, false, "/a"}, {cmMove, true, false, "/b"}}, false, false, false, false,
       "DELETE Files", "&Move to other folders", true, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    MenuFixture F(true, true);
    std::vector<TPreviewNode> Rows;
    int N = 0;
    for (const auto& [Action, Left, Right, Remark] : C.Rows)
      Rows.push_back(F.Add(("f" + std::to_string(N++)).c_str(), Action, Left, Right, Remark));
    F.Select(Rows);
    // Called directly, so the menu's preparation runs without a menu opening and blocking the
    // test.
    F.Window.PopupMenu1Popup();
    EXPECT_EQ(F.Window.acL2R->isChecked(), C.L2R);
    EXPECT_EQ(F.Window.acR2L->isChecked(), C.R2L);
    EXPECT_EQ(F.Window.acAlone->isChecked(), C.Alone);
    EXPECT_EQ(F.Window.acDelete->isChecked(), C.Delete);
    EXPECT_EQ(F.Window.acDelete->text().toStdString(), C.DeleteCaption);
    EXPECT_EQ(F.Window.MovetoFolderXXX1->text().toStdString(), C.MoveCaption);
    EXPECT_EQ(F.Window.acL2R->isEnabled(), C.L2REnabled);
    EXPECT_EQ(F.Window.acR2L->isEnabled(), C.R2LEnabled);
    // Names count from f0 in each case, so a single row shows "f0", while two rows show "2 Items".
    EXPECT_EQ(F.Window.ThisItemShowsWhichFileIsBeingAffected1->text().toStdString(),
              C.Rows.size() == 1 ? "f0" : std::to_string(C.Rows.size()) + " Items");
  }
}

// The menu opened with nothing selected disables the plan's commands; its
// closing step enables them again, so that F9 works on a later selection.
TEST(SyncStatusMenu, F9WorksAfterAMenuOpenedWithNothingSelected) {
  MenuFixture F(true, true);
  // Starts as a copy to the left, so that the change made by F9 shows both in the recorded call
  // and in the action column.
  TPreviewNode Row = F.Add("a.txt", cmRightToLeft, true, true);
  F.Window.show();
  ASSERT_TRUE(guitest::WaitFor([&] { return F.Window.isVisible(); }));
  F.Window.PopupMenu1Popup();
  EXPECT_FALSE(F.Window.acL2R->isEnabled());
  F.Window.SetSelectionAction(cmLeftToRight);  // nothing selected: nothing changes
  EXPECT_TRUE(F.Asked.empty());
  F.Window.PopupMenu1EndPopup();
  // Qt matches an action's shortcut only in the active window, so the test waits for the
  // activation before it sends the key.
  QApplication::setActiveWindow(&F.Window);
  ASSERT_TRUE(guitest::WaitFor([&] { return QApplication::activeWindow() == &F.Window; }));
  F.Window.Tree->setFocus();
  // Nothing has been selected so far; making the row current gives F9 the row to work on.
  F.Window.Tree->SetCurrentNode(Row);
  QTest::keyClick(F.Window.Tree, Qt::Key_F9);
  ASSERT_EQ(F.Asked.size(), 1u);
  EXPECT_EQ(F.Asked[0].second, cmLeftToRight);
  EXPECT_EQ(F.Window.Tree->Text(Row, pcAction).toStdString(), std::to_string(cmLeftToRight));
  // A one-way profile without deletions: Delete shows "Files To Delete".
  F.Window.PrepareForProfile(Profile(true, false));
  ASSERT_FALSE(F.Window.rgFilesToDelete->isEnabled());
  // Read after PrepareForProfile(), so the comparison below covers Delete1Click() alone: it moves
  // the group from item 2 to 0 and must not refill on its own.
  const int32_t Refills = F.Window.RefillCount;
  F.Window.Delete1Click();
  EXPECT_TRUE(F.Window.rgFilesToDelete->isEnabled());
  EXPECT_EQ(F.Window.rgFilesToDelete->ItemIndex(), 0);
  EXPECT_EQ(F.Window.RefillCount, Refills);
  F.Window.hide();
}

// Shift+F5 on three files asks once whether to store their extensions;
// every row of those extensions leaves the list, letter case aside, and
// the folder row stays.
TEST(SyncStatusMenu, RemovingExtensionsAsksOnceForSeveralFiles) {
  MenuFixture F(true, false);
  // The answer given to the question. With true the exclusions are stored, as the two recorded
  // masks show.
  RecordingPresenter Presenter{true};
  SetUserPresenter(&Presenter);
  std::vector<std::string> Stored;
  F.Window.StoreExclusion = [&](const WideString& Mask, TPreviewExclusion) { Stored.push_back(WideToUtf8(Mask)); };
  TPreviewNode A = F.Add("a.txt", cmLeftToRight, true, false);
  TPreviewNode B = F.Add("B.TXT", cmLeftToRight, true, false);
  // Not selected, yet it leaves the list as well, because the removal goes by extension and not by
  // row.
  F.Add("c.txt", cmLeftToRight, true, false);
  F.Add("keep.doc", cmLeftToRight, true, false);
  F.Select({A, B});
  F.Window.acRemoveThisExtensionExecute();
  // Taken out before the assertions: a failing ASSERT leaves the test at once, and the pointer
  // would outlive the presenter.
  SetUserPresenter(nullptr);
  EXPECT_EQ(Presenter.Questions,
            std::vector<std::string>{"Store the exclusion of these file extensions in the profile?"});
  ASSERT_EQ(F.Window.Tree->TopCount(), 1);
  EXPECT_EQ(F.Window.Tree->Text(F.Window.Tree->Top(0), pcName).toStdString(), "keep.doc");
  // One mask for each selected file, in the spelling of its name. Both are kept although the
  // removal from the list ignores case.
  EXPECT_EQ(Stored, (std::vector<std::string>{".txt", ".TXT"}));
}

// One file with right-side alternate versions gets them in its menu, the
// last sorted one first, without a version whose file is gone and with the
// current one checked; choosing one makes it the item's right-side file
// and leaves the action; a version gone by then changes nothing.
TEST(SyncStatusMenu, AlternateVersionsBecomeTheRightSideFile) {
  testsupport::ScopedTempDir Right;
  testsupport::WriteFile(Right.Sub("a.txt"), "current");
  testsupport::WriteFile(Right.Sub("a (old).txt"), "the older version");
  // Gives the second file a fixed time of its own, so that taking over its time can be told from
  // keeping that of a.txt.
  const struct timeval Old[2] = {{1900000000, 0}, {1900000000, 0}};
  ASSERT_EQ(::utimes(Right.Sub("a (old).txt").c_str(), Old), 0);
  MenuFixture F(true, true);
  RecordingPresenter Presenter;
  SetUserPresenter(&Presenter);
  // Answers with the folder itself or with the entry's file in it. The names of the versions carry
  // no path and belong to that folder.
  F.Window.EntryPath = [&](const TFileListEntry& E, bool, bool FolderOnly) {
    return Utf8ToWide(FolderOnly ? Right.Path() : Right.Sub(WideToUtf8(E.GetFileName(false))));
  };
  const TPreviewNode Row = F.Add("a.txt", cmLeftToRight, true, true);
  const TPreviewNode Other = F.Add("b.txt", cmLeftToRight, true, true);
  TFileListEntry& E = *F.Window.RowEntry(Row);
  // Puts the real size, 7, and time of a.txt into the entry, so a later switch of version shows in
  // both fields.
  E.RightSize = GetFileSizeW(Utf8ToWide(Right.Sub("a.txt")), &E.RightTime);
  auto Versions = std::make_unique<TElWideStrings>();
  // Sorted, these are a (old).txt, a.txt, gone.txt. Taken from the end, gone.txt drops out because
  // it was never written, which leaves a.txt first and a (old).txt second.
  for (const char16_t* Name : {u"gone.txt", u"a.txt", u"a (old).txt"}) Versions->Add(Name);
  E.SetFileDetails(std::move(Versions));
  F.Select({Row});
  F.Window.PopupMenu1Popup();
  ASSERT_TRUE(F.Window.mnAlternates->menuAction()->isVisible());
  // These actions are used again below while only the selection changes. After the next
  // PopupMenu1Popup() the list is read anew, since the menu may have been rebuilt.
  const QList<QAction*> Entries = F.Window.mnAlternates->actions();
  ASSERT_EQ(Entries.size(), 2);
  EXPECT_TRUE(Entries[0]->text().startsWith(QStringLiteral("a.txt   ")));
  EXPECT_TRUE(Entries[0]->text().endsWith(QStringLiteral("7 Bytes"))) << Entries[0]->text().toStdString();
  EXPECT_TRUE(Entries[0]->isChecked());
  EXPECT_TRUE(Entries[1]->text().startsWith(QStringLiteral("a (old).txt   ")));
  EXPECT_FALSE(Entries[1]->isChecked());
  // Only with exactly one selected row.
  F.Select({Row, Other});
  // With two rows selected the choice must do nothing, so the size stays at 7.
  Entries[1]->trigger();
  EXPECT_EQ(E.RightSize, 7);
  F.Select({Row});
  Entries[1]->trigger();
  EXPECT_EQ(WideToUtf8(E.GetStoredName()), "a (old).txt");
  // The length of "the older version": name, size and time all come from the chosen file now.
  EXPECT_EQ(E.RightSize, 17);
  int64_t OldTime = 0;
  (void)GetFileSizeW(Utf8ToWide(Right.Sub("a (old).txt")), &OldTime);
  EXPECT_EQ(E.RightTime, OldTime);
  EXPECT_EQ(E.RightListedSize, -2);
  EXPECT_EQ(E.Action, cmLeftToRight);
  F.Window.PopupMenu1Popup();
  ASSERT_EQ(F.Window.mnAlternates->actions().size(), 2);
  EXPECT_FALSE(F.Window.mnAlternates->actions()[0]->isChecked());
  EXPECT_TRUE(F.Window.mnAlternates->actions()[1]->isChecked());
  // A version whose file went away since the menu opened.
  ASSERT_EQ(::unlink(Right.Sub("a.txt").c_str()), 0);
  // This entry stands for a.txt, which was just unlinked. The earlier choice has to survive, and
  // the user is told.
  F.Window.mnAlternates->actions()[0]->trigger();
  EXPECT_EQ(WideToUtf8(E.GetStoredName()), "a (old).txt");
  EXPECT_EQ(E.RightSize, 17);
  // The only message of the whole test, so the choice made with two rows selected was ignored
  // silently.
  EXPECT_EQ(Presenter.Messages.size(), 1u);
  // A file without versions shows no such menu.
  F.Select({Other});
  F.Window.PopupMenu1Popup();
  EXPECT_FALSE(F.Window.mnAlternates->menuAction()->isVisible());
  SetUserPresenter(nullptr);
}

// "Why Conflict?" stands in the menu of one conflict with its reason and
// tells that reason; on another row it says there is none.
TEST(SyncStatusMenu, WhyConflictTellsTheReason) {
  MenuFixture F(true, true);
  RecordingPresenter Presenter;
  SetUserPresenter(&Presenter);
  TPreviewNode C = F.Add("c.txt", cmConflict, true, true, "Both files changed since the last run");
  TPreviewNode Plain = F.Add("p.txt", cmLeftToRight, true, false);
  F.Select({C});
  // Select() leaves the current row alone, so it is set here too; the Select flag keeps the row
  // selected while it becomes current.
  F.Window.Tree->SetCurrentNode(C, QItemSelectionModel::Select);
  F.Window.PopupMenu1Popup();
  EXPECT_TRUE(F.Window.WhyConflict1->isVisible());
  F.Window.WhyConflict1->trigger();
  F.Select({Plain});
  F.Window.Tree->SetCurrentNode(Plain, QItemSelectionModel::Select);
  F.Window.PopupMenu1Popup();
  EXPECT_FALSE(F.Window.WhyConflict1->isVisible());
  // The command is hidden now, so its handler is called directly; it has to cope by itself with a
  // row that is no conflict.
  F.Window.WhyConflict1Click();
  SetUserPresenter(nullptr);
  EXPECT_EQ(Presenter.Messages, (std::vector<std::string>{"Both files changed since the last run", "No conflict."}));
}

}  // namespace
