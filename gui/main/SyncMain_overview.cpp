// TFSyncMain's profile overview (clbMultiple): the rebuild from the stored
// profiles, grouping by the names' first word, the rows' status and the
// helpers the run commands walk the rows with. Main thread only.
#include <algorithm>
#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>

#include <cmath>
#include <stdexcept>

#include "engine/profile/SyncProfileBaseClass_optionstring.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_paths.h"
#include "gui/ElControls.h"
#include "gui/main/ProfileOverview.h"
#include "gui/main/SyncMain.h"
#include "gui/main/TarvScheduler.h"
#include "host/TarvProfile.h"

namespace {

// The group of a profile name: the text before its first blank without a
// trailing ":", and the short name after the blank. Grouped only when both
// are not empty; otherwise the short name is the whole name.
struct TNameGroup {
  std::string Group, ShortName;
  bool Grouped = false;
};

// Only the first blank splits, and one trailing colon is dropped, so "Work: Mail box" and "Work
// Mail box" both give group "Work" and short name "Mail box". A name that starts with a blank,
// ends at its first blank or has only ":" before it stays ungrouped and keeps its full text,
// blanks included.
TNameGroup SplitProfileName(const std::string& Name) {
  TNameGroup G;
  G.ShortName = Name;
  const size_t Blank = Name.find(' ');
  if (Blank == std::string::npos) return G;
  std::string Group = Name.substr(0, Blank);
  const std::string Rest = Name.substr(Blank + 1);
  if (!Group.empty() && Group.back() == ':') Group.pop_back();
  if (Group.empty() || Rest.empty()) return G;
  G.Group = Group;
  G.ShortName = Rest;
  G.Grouped = true;
  return G;
}

QString Escaped(const std::string& Text) { return QStrUtf8(Text).toHtmlEscaped(); }

// The rows the tree shows, in display order: not hidden, and every parent
// expanded.
std::vector<QTreeWidgetItem*> ShownRows(const TProfileOverview& Tree) {
  // The positions in this list are what OverviewTopIndex counts, so saving and restoring the
  // scroll position must both go through here. The walk up the parents ends at the first collapsed
  // or hidden one, since nothing below it can be on screen.
  std::vector<QTreeWidgetItem*> Out;
  for (QTreeWidgetItem* Row : Tree.RowsInDisplayOrder()) {
    bool Shown = !Row->isHidden();
    for (const QTreeWidgetItem* P = Row->parent(); Shown && P != nullptr; P = P->parent())
      Shown = P->isExpanded() && !P->isHidden();
    if (Shown) Out.push_back(Row);
  }
  return Out;
}

// The marks let many names share one string and still be found whole: after "#Backup 2#" is
// stored, a search for "#Backup#" fails, where a search for the bare word would have matched.
std::string Marked(const std::string& Text) { return "#" + Text + "#"; }

}  // namespace

// ---- Rows -----------------------------------------------------------------------

bool TFSyncMain::IsProfileRow(const QTreeWidgetItem* Row) const {
  // A row's tag is an index into ProfileNames, so the answer depends on that vector as well as on
  // the row. While ProfileNames is empty no row passes, which is why a rebuild must read names and
  // checks from the old rows before it clears the vector.
  if (Row == nullptr || Row->childCount() != 0 || !TProfileOverview::ShowsCheckBox(Row)) return false;
  const int32_t Tag = TProfileOverview::Tag(Row);
  return Tag >= 0 && Tag < static_cast<int32_t>(ProfileNames.size());
}

// Group rows, detail rows and null give an empty name, so callers need no test of their own before
// asking.
WideString TFSyncMain::ProfileNameOfRow(const QTreeWidgetItem* Row) const {
  return IsProfileRow(Row) ? ProfileNames[static_cast<size_t>(TProfileOverview::Tag(Row))] : WideString();
}

// Rows are not tested with IsProfileRow here. A caller that needs profiles only must filter the
// result, or skip the rows for which ProfileNameOfRow is empty.
std::vector<QTreeWidgetItem*> TFSyncMain::ChosenOverviewRows(bool CheckedRows) const {
  std::vector<QTreeWidgetItem*> Chosen;
  for (QTreeWidgetItem* Row : clbMultiple_->RowsInDisplayOrder()) {
    const bool Is = CheckedRows ? TProfileOverview::ShowsCheckBox(Row) && Row->checkState(0) == Qt::Checked
                                : Row->isSelected();
    if (Is) Chosen.push_back(Row);
  }
  return Chosen;
}

// The position counts each row the display order yields, not just profiles, so it is no index into
// ProfileNames. An empty tree gives -1, but an unknown name gives the row count, one past the last
// row; callers must tell both from a hit.
int32_t TFSyncMain::IndexOfProfileRow(const WideString& Name) const {
  const std::vector<QTreeWidgetItem*> Rows = clbMultiple_->RowsInDisplayOrder();
  if (Rows.empty()) return -1;
  int32_t Position = 0;
  for (const QTreeWidgetItem* Row : Rows) {
    if (IsProfileRow(Row) && ProfileNameOfRow(Row) == Name) return Position;
    ++Position;
  }
  return Position;
}

void TFSyncMain::btNowAllClick() { SetAllOverviewChecks(true); }

void TFSyncMain::btNowNoneClick() { SetAllOverviewChecks(false); }

// The flag's old value is put back rather than false, so a call made while events are already
// suppressed doesn't switch them on early. The groups are recomputed inside the same suppressed
// stretch.
void TFSyncMain::SetAllOverviewChecks(bool Checked) {
  const bool Old = SuppressControlEvents;
  SuppressControlEvents = true;
  for (QTreeWidgetItem* Row : clbMultiple_->RowsInDisplayOrder())
    if (TProfileOverview::ShowsCheckBox(Row)) Row->setCheckState(0, Checked ? Qt::Checked : Qt::Unchecked);
  UpdateGroupCheckStates();
  SuppressControlEvents = Old;
}

// ---- The rebuild ------------------------------------------------------------------

void TFSyncMain::UpdateListsAfterPageControl1Change() {
  // On the scheduler page only the grid is refreshed, and only for the internal scheduler; on
  // other pages only the tree is. The grid-only call leaves the overview's rows in place and sets
  // TreeNotRebuilt.
  if (SchedulerPageShown()) {
    if (IsInternalSchedulerSelected())
      UpdateProfileList(CurrentProfileName, true, false, NowLocal(), false, nullptr, true);
  } else {
    UpdateProfileList(CurrentProfileName, false, true, NowLocal(), false, nullptr, true);
  }
  // The window hears the runs of the scheduler program and of other
  // windows whichever scheduler it shows; a run list's window stays apart.
  if (!RunListGiven) StartMultiCom(false, false);
}

// Rebuilds the name lists from the stored profiles on each call, and the grid and the tree on
// request. The order matters: state is saved from the old rows, the lists are cleared,
// EnumProfiles fills them again with Params as the shared state of the callbacks, and then groups
// are flattened and the saved state is put back. An empty SelectName keeps the profile that is
// selected now. An error in the enumeration is passed on after cursor, flags and painting are
// restored.
void TFSyncMain::UpdateProfileList(const WideString& SelectName, bool UpdateGrid, bool UpdateTree, TDateTime RefTime,
                                   bool StopOnStoreError, QTreeWidget* ExtraTree, bool MayStartChannels) {
  if (!IsMainThread()) throw ESeriousError("UpdateProfileList must be called in main thread");
  // The scheduler grid shows the scheduler's table, built from the stored
  // profiles; the wizard's tree and the message channels are not part of
  // this window yet.
  if (UpdateGrid && Scheduler) {
    Scheduler->LoadScheduleTable();
    RiskyUnattendedFound = Scheduler->RiskyUnattendedFound;
    Scheduler->UpdateGrid();
  }
  (void)ExtraTree;
  (void)MayStartChannels;
  // Override cursors stack in Qt, so this one needs exactly one restore, either in the catch block
  // or at the normal end.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (TimerLogLevel.load() >= 5) TimerLog(" Updating Profile List, ProcessingAutoRestart=0");

  TProfileCallbackParams Params;
  Params.UpdateGrid = UpdateGrid;
  // The watched folders are gathered again with the scheduler's table.
  if (UpdateGrid) MonitoredPaths.clear();
  Params.SelectName = SelectName;
  Params.UpdateTree = UpdateTree;
  Params.RefTime = RefTime;
  if (UpdateTree) {
    // The first build takes the state the main settings kept.
    if (clbMultiple_->topLevelItemCount() > 0) SaveOverviewState();
    if (Params.SelectName.empty())
      for (const QTreeWidgetItem* Row : clbMultiple_->selectedItems())
        if (IsProfileRow(Row)) {
          Params.SelectName = ProfileNameOfRow(Row);
          break;
        }
    clbMultiple_->setUpdatesEnabled(false);
    clbMultiple_->clear();
    // clear() deletes the row objects, so the pointer would dangle. It is found again by name once
    // the new rows have their final places.
    EditedProfileItem = nullptr;
  }
  // Selecting a row during the build can raise the selection handler, which returns at once while
  // this is set; otherwise a half-built tree could change CurrentProfileName.
  ListUpdating = true;
  ProfileNames.clear();
  StartupProfiles.clear();
  ShutdownProfiles.clear();
  const bool OldSuppress = SuppressControlEvents;
  SuppressControlEvents = true;
  try {
    EnumProfiles(this, &Params, StopOnStoreError);
  } catch (...) {
    SuppressControlEvents = OldSuppress;
    ListUpdating = false;
    clbMultiple_->setUpdatesEnabled(true);
    QApplication::restoreOverrideCursor();
    throw;
  }
  if (UpdateTree) {
    // Flattening comes before the edited row is looked up and before the state is restored,
    // because it takes every top-level row out and inserts it again, and Qt doesn't keep selection
    // or expansion for a row that is taken out.
    FlattenSingleProfileGroups(clbMultiple_, true);
    for (QTreeWidgetItem* Row : clbMultiple_->RowsInDisplayOrder()) {
      // The row being edited or run is found again by its name.
      if (EditedProfileItem == nullptr && IsProfileRow(Row) && ProfileNameOfRow(Row) == CurrentProfileName)
        EditedProfileItem = Row;
    }
    RestoreOverviewState();
    clbMultiple_->setUpdatesEnabled(true);
    // The saved index counts shown rows, so it only fits once the groups are expanded or collapsed
    // as before. The selected row is scrolled to afterwards and wins if both can't be in view.
    RestoreOverviewTopIndex();
    const QList<QTreeWidgetItem*> Selected = clbMultiple_->selectedItems();
    if (!Selected.isEmpty()) {
      if (QTreeWidgetItem* Group = Selected.first()->parent()) Group->setExpanded(true);
      clbMultiple_->scrollToItem(Selected.first());
    }
    TreeNotRebuilt = false;
    const bool Empty = clbMultiple_->topLevelItemCount() == 0;
    clbMultiple_->setVisible(!Empty);
    ShowOverviewPlaceholder(Empty);
    if (!Empty && isVisible() && !clbMultiple_->hasFocus() && clbMultiple_->focusPolicy() != Qt::NoFocus)
      clbMultiple_->setFocus();
  } else {
    TreeNotRebuilt = true;
  }
  SuppressControlEvents = OldSuppress;
  ListUpdating = false;
  QApplication::restoreOverrideCursor();
  if (UpdateGrid) PruneMonitoredPaths();
  ShowIntegrityReminder(Params.SyntheticUsed, Params.AutoResumeEncryptionUsed);
  // Started again by the scheduler program a moment ago: it is the
  // connected service.
  if (IsRecentAutoRestart()) SetExternalSchedulerState(true, true);
}

// ---- The state kept across rebuilds ---------------------------------------------------

void TFSyncMain::SaveOverviewState() {
  // Must run while the old rows and the ProfileNames they index still exist. Groups are remembered
  // by caption and profiles by full name, since row pointers and tags don't outlive a rebuild.
  CollapsedGroups.clear();
  CheckedProfiles.clear();
  const std::vector<QTreeWidgetItem*> Shown = ShownRows(*clbMultiple_);
  // With no shown rows the earlier index is kept. With rows but none at the viewport's top left
  // corner it becomes -1, which RestoreOverviewTopIndex ignores.
  if (!Shown.empty()) {
    OverviewTopIndex = -1;
    const QTreeWidgetItem* Top = clbMultiple_->itemAt(0, 0);
    for (size_t I = 0; I < Shown.size() && Top != nullptr; ++I)
      if (Shown[I] == Top) OverviewTopIndex = static_cast<int32_t>(I);
  }
  for (const QTreeWidgetItem* Row : clbMultiple_->RowsInDisplayOrder()) {
    if (TProfileOverview::IsGroupRow(Row) && Row->parent() == nullptr && !Row->isExpanded())
      CollapsedGroups += Marked(Row->text(1).toStdString());
    else if (IsProfileRow(Row) && Row->checkState(0) == Qt::Checked)
      CheckedProfiles += Marked(WideToUtf8(ProfileNameOfRow(Row)));
  }
}

// Collapsed groups are the ones recorded, so a group that is new since the save opens expanded,
// while a new profile starts unchecked. Group boxes aren't stored; they are recomputed from the
// rows at the end.
void TFSyncMain::RestoreOverviewState() {
  const bool Old = SuppressControlEvents;
  SuppressControlEvents = true;
  for (QTreeWidgetItem* Row : clbMultiple_->RowsInDisplayOrder()) {
    if (TProfileOverview::IsGroupRow(Row) && Row->parent() == nullptr && Row->childCount() > 0)
      Row->setExpanded(CollapsedGroups.find(Marked(Row->text(1).toStdString())) == std::string::npos);
    else if (IsProfileRow(Row))
      Row->setCheckState(0, CheckedProfiles.find(Marked(WideToUtf8(ProfileNameOfRow(Row)))) != std::string::npos
                                ? Qt::Checked
                                : Qt::Unchecked);
  }
  UpdateGroupCheckStates();
  SuppressControlEvents = Old;
}

void TFSyncMain::UpdateGroupCheckStates() {
  const bool Old = SuppressControlEvents;
  SuppressControlEvents = true;
  clbMultiple_->RecomputeGroupChecks();
  SuppressControlEvents = Old;
}

void TFSyncMain::RestoreOverviewTopIndex() {
  const std::vector<QTreeWidgetItem*> Shown = ShownRows(*clbMultiple_);
  // The list may have become shorter since the index was saved; an index past its end leaves the
  // scroll position alone.
  if (OverviewTopIndex < 0 || OverviewTopIndex >= static_cast<int32_t>(Shown.size())) return;
  clbMultiple_->scrollToItem(Shown[static_cast<size_t>(OverviewTopIndex)], QAbstractItemView::PositionAtTop);
}

// Moves the selection off rows that stand for no profile: a group passes it to its first child, a
// detail row to the row above it. Only when no such move is needed is CurrentProfileName set here,
// and it becomes empty if the row is not a profile.
void TFSyncMain::clbMultipleAfterSelectionChange() {
  QTreeWidgetItem* Row = clbMultiple_->currentItem();
  if (Row == nullptr || ListUpdating) return;
  QTreeWidgetItem* Target = nullptr;
  if (TProfileOverview::IsGroupRow(Row) && Row->childCount() > 0) {
    Row->setSelected(false);
    Target = Row->child(0);
  } else if (!TProfileOverview::ShowsCheckBox(Row) && Row->childCount() == 0) {
    // A detail row follows its profile's row.
    QTreeWidgetItem* Parent = Row->parent();
    const int Index = Parent ? Parent->indexOfChild(Row) : clbMultiple_->indexOfTopLevelItem(Row);
    if (Index > 0) Target = Parent ? Parent->child(Index - 1) : clbMultiple_->topLevelItem(Index - 1);
  }
  if (Target == nullptr) {
    // The focused profile is the window's current profile.
    CurrentProfileName = ProfileNameOfRow(Row);
    return;
  }
  Row->setSelected(false);
  clbMultiple_->setCurrentItem(Target);
  Target->setSelected(true);
  clbMultiple_->scrollToItem(Target);
}

// Handles one stored profile. The startup and shutdown lists and ProfileNames are filled on every
// pass, while watched folders need UpdateGrid and rows need UpdateTree. Option strings of 1000
// characters or fewer are skipped entirely, so such a profile is in no list. ParamsPtr must point
// to a TProfileCallbackParams, as the cast can't check it.
void TFSyncMain::LoadOptions(const WideString& Name, const std::string& OptionString, void* ParamsPtr) {
  if (OptionString.size() <= 1000 || ParamsPtr == nullptr) return;
  TProfileCallbackParams& Params = *static_cast<TProfileCallbackParams*>(ParamsPtr);
  const std::string Name8 = WideToUtf8(Name);
  if (OptStrRunsUponShutdown(OptionString)) ShutdownProfiles.push_back(Name8);
  if (OptStrRunsUponStartup(OptionString)) StartupProfiles.push_back(Name8);
  const TNameGroup G = SplitProfileName(Name8);
  // Taken before the push, so it is the index the name is about to get; the row's tag relies on
  // it.
  const int32_t Index = static_cast<int32_t>(ProfileNames.size());
  ProfileNames.push_back(Name);
  if (OptStrOldZipEncodedPartial(OptionString)) Params.SyntheticUsed = true;
  if (OptStrOldEncryptedResume(OptionString)) Params.AutoResumeEncryptionUsed = true;
  if (Params.UpdateGrid && OptStrIsRealtime(OptionString))
    for (const WideString& Base : {OptStrGetLeftPath(OptionString), OptStrGetRightPath(OptionString)})
      if (!Base.empty() && !IsRemotePath(Base)) MonitoredPaths.push_back(Base);
  if (!Params.UpdateTree) return;

  QTreeWidgetItem* Parent = nullptr;
  if (G.Grouped) {
    // Only the latest group is remembered. An ungrouped profile in between does no harm, but "Work
    // A", "Home B", "Work C" in that order would give two "Work" groups, so grouping relies on the
    // order of enumeration.
    if (Params.LastGroupNode == nullptr || G.Group != Params.LastGroup) {
      QTreeWidgetItem* GroupRow = clbMultiple_->AddRow(nullptr, true);
      TProfileOverview::SetCell(GroupRow, 1, QStrUtf8(GroupCaption(G.Group)), false, 5, GroupRowText);
      TProfileOverview::MakeGroupRow(GroupRow);
      Params.LastGroupNode = GroupRow;
      Params.LastGroup = G.Group;
    }
    Parent = Params.LastGroupNode;
  }
  QTreeWidgetItem* Row = clbMultiple_->AddRow(Parent, true);
  TProfileOverview::SetCell(Row, 1, QStrUtf8(G.ShortName), false, 2);
  TProfileOverview::SetTag(Row, Index);
  // The detail row must directly follow its profile's row, and exist before ShowProfileRowStatus
  // is called, because that method finds it as the next sibling.
  QTreeWidgetItem* Detail = clbMultiple_->AddRow(Parent, false);
  TProfileOverview::SetCell(Detail, 3, QString(), false, 3);
  // Without the scheduler's table every row shows what the option string says.
  ShowProfileRowStatus(Row, Name, OptionString, true);
  if (!Params.SelectName.empty() && Name == Params.SelectName) {
    clbMultiple_->setCurrentItem(Row);
    Row->setSelected(true);
  }
}

// A group with exactly two children holds one profile and its detail row; the pair moves to the
// top level and the group row goes. A group with two profiles has four children and stays.
void TFSyncMain::FlattenSingleProfileGroups(QTreeWidget* Tree, bool IsOverview) {
  if (!IsOverview || Tree == nullptr) return;
  QTreeWidgetItem* WasSelected = nullptr;
  for (QTreeWidgetItem* Row : Tree->selectedItems())
    if (IsProfileRow(Row)) WasSelected = Row;
  // Ungrouped rows first, in enumeration order, then the groups.
  std::vector<QTreeWidgetItem*> Flat, Groups;
  while (Tree->topLevelItemCount() > 0) {
    QTreeWidgetItem* Row = Tree->takeTopLevelItem(0);
    if (Row->childCount() == 0) {
      Flat.push_back(Row);
    } else if (Row->childCount() == 2 && IsProfileRow(Row->child(0))) {
      // Taking child 0 twice yields the profile and then its detail row, which has moved up to
      // index 0. Both must be out before the group is deleted, since a QTreeWidgetItem deletes its
      // children with it.
      QTreeWidgetItem* Profile = Row->takeChild(0);
      QTreeWidgetItem* Detail = Row->takeChild(0);
      // Without its group the short name would lose its first word, so the full name is shown
      // again.
      TProfileOverview::SetCell(Profile, 1, QStr(ProfileNameOfRow(Profile)), false, 2);
      Flat.push_back(Profile);
      Flat.push_back(Detail);
      delete Row;
    } else {
      Groups.push_back(Row);
    }
  }
  for (QTreeWidgetItem* Row : Flat) Tree->addTopLevelItem(Row);
  for (QTreeWidgetItem* Row : Groups) Tree->addTopLevelItem(Row);
  if (WasSelected && Tree->selectedItems().isEmpty()) {
    Tree->setCurrentItem(WasSelected);
    WasSelected->setSelected(true);
  }
}

void TFSyncMain::ShowProfileRowStatus(QTreeWidgetItem* Row, const WideString& Name, const std::string& OptionString,
                                      bool FromOptionString) {
  if (Row == nullptr) return;
  const std::string Result = WideToUtf8(OptStrLastResultText(OptionString, Name));
  const bool Problem = ResultTextIndicatesProblem(Result);
  const TDateTime Now = NowLocal();
  const TDateTime LastRun = OptStrGetLastRun(OptionString);
  const TDateTime LastSuccess = OptStrGetLastSuccess(OptionString);
  // TDateTime counts in days, so this means a success within the last 24 hours. A last result that
  // shows a problem rules it out, however fresh the success.
  const bool Recent = !Problem && LastSuccess > 0 && Now - LastSuccess < 1.0;
  const bool Disabled = OptStrIsDisabled(OptionString);
  // The first matching case wins: disabled beats a problem, and a problem beats unresolved
  // conflicts. The problem icon lasts while the whole days since the last run are at most 14, so a
  // run 14.9 days ago still shows it and one 15 days ago doesn't.
  int32_t Icon = TProfileOverview::ImageIndex(Row);
  if (Disabled)
    Icon = 8;
  else if (Problem && std::floor(Now - LastRun) <= 14)
    Icon = 7;
  else if (Result.find("left unresolved") != std::string::npos)
    Icon = 12;  // the last run left conflicts for the user
  else if (OptStrRunsAutomatically(OptionString))
    Icon = Recent ? 6 : 0;
  else if (Recent)
    Icon = 2;
  else if (Icon == -1 || Icon == 2)
    Icon = 9;
  SetRowIcon(Row, Icon);

  if (FromOptionString) {
    TProfileOverview::SetCell(Row, 3, QStrUtf8(OptStrLastRunText(OptionString, false)));
    const std::string Next = Disabled ? std::string() : OptStrNextRunText(OptionString, false);
    // With no next run to show, the result also takes the width of column 5.
    const int Span = Next.empty() ? 2 : 1;
    // The result is the run's own text (file names, server replies): it
    // enters the HTML cell escaped.
    if (Problem)
      TProfileOverview::SetCell(Row, 4,
                                QStringLiteral("<html><font color=\"#FF0000\">") + Escaped(Result) +
                                    QStringLiteral("  <font color=\"#000000\">") +
                                    Escaped(OptStrLastSuccessText(OptionString)),
                                true, Span, ProblemTextColor);
    else
      TProfileOverview::SetCell(Row, 4, QStrUtf8(Result), false, Span);
    if (!Next.empty()) TProfileOverview::SetCell(Row, 5, QStrUtf8(Next));
  }

  // Siblings are found through the parent for a grouped row and through the tree for a top-level
  // one. If the next row has a check box it is another profile or a group, and must not be
  // overwritten with folders.
  QTreeWidgetItem* Parent = Row->parent();
  const int At = Parent ? Parent->indexOfChild(Row) : Row->treeWidget()->indexOfTopLevelItem(Row);
  QTreeWidgetItem* Detail = Parent ? Parent->child(At + 1) : Row->treeWidget()->topLevelItem(At + 1);
  if (Detail == nullptr || TProfileOverview::ShowsCheckBox(Detail)) return;
  TProfileOverview::SetCell(Detail, 1, QStr(DisplayPath(OptStrGetLeftPath(OptionString))), false, 1,
                            FolderTextColor);
  bool LeftToRight = false, RightToLeft = false;
  OptStrGetDirections(OptionString, LeftToRight, RightToLeft);
  // The string is indexed from 0, so reading position 1071 needs at least 1072 characters;
  // LoadOptions lets shorter ones through, and those count as no variant. The variant changes only
  // the one-way images, and -1 remains when neither direction is set.
  const bool Variant = OptionString.size() >= 1072 && (OptionString[1071] == 'D' || OptionString[1071] == 'J');
  int32_t Direction = -1;
  if (LeftToRight && RightToLeft)
    Direction = 5;
  else if (LeftToRight)
    Direction = Variant ? 10 : 3;
  else if (RightToLeft)
    Direction = Variant ? 11 : 4;
  TProfileOverview::SetCell(Detail, 2, QString());
  TProfileOverview::SetImageIndex(Detail, Direction, 2);
  Detail->setTextAlignment(2, Qt::AlignCenter);
  TProfileOverview::SetCell(Detail, 3, QStr(DisplayPath(OptStrGetRightPath(OptionString))), false, 3,
                            FolderTextColor);
}

// Updates a single row without a rebuild, using the option string last written. The parent is
// checked as well as the name: a profile called "Work Mail" may have been flattened to the top
// level, where it shows its full name.
void TFSyncMain::RefreshEditedProfileRow() {
  if (!IsProfileRow(EditedProfileItem)) return;
  const WideString Name = ProfileNameOfRow(EditedProfileItem);
  // A grouped row keeps showing the name without its group word.
  const TNameGroup G = SplitProfileName(WideToUtf8(Name));
  const bool InGroup = EditedProfileItem->parent() != nullptr && G.Grouped;
  TProfileOverview::SetCell(EditedProfileItem, 1, QStrUtf8(InGroup ? G.ShortName : WideToUtf8(Name)), false, 2);
  ShowProfileRowStatus(EditedProfileItem, Name, LastWrittenOptionString(), true);
}

void TFSyncMain::SizeProfileListColumns() {
  QHeaderView* H = clbMultiple_->header();
  if (H->count() < 6) return;
  // Fixed columns are never narrower than their captions (a larger font
  // would cut "Right-Hand Folder").
  const auto AtLeastCaption = [H](int Section, int Width) { return std::max(Width, H->sectionSizeHint(Section)); };
  const int Dir = AtLeastCaption(2, 30), LastRun = AtLeastCaption(3, 130), NextRun = AtLeastCaption(5, 130);
  const int Result = AtLeastCaption(4, 130);
  H->resizeSection(0, 45);
  H->resizeSection(2, Dir);
  H->resizeSection(3, LastRun);
  H->resizeSection(5, NextRun);
  // Space left for the name column once the others have their least widths, with 20 pixels kept
  // free. With captions that fit, a viewport of 1000 gives 1000 - 45 - 30 - 130 - 130 - 130 - 20 =
  // 515.
  const int Free = clbMultiple_->viewport()->width() - 45 - Dir - LastRun - NextRun - 130 - 20;
  const int Needed = 130 + 130 + 130 - 30;
  // Space beyond the 360 needed is shared equally by the name and result columns. For Free = 515
  // each gets 155 / 2 = 77, making them 437 and 207 wide.
  const int Extra = Needed < Free ? (Free - Needed) / 2 : 0;
  // Below 360 the name column takes whatever is free, such as 215 at a viewport of 700. In a very
  // narrow window Free turns negative; it is then raised to 0 and the caption's width decides.
  H->resizeSection(1, std::max(Free >= Needed ? Extra + Needed : std::max(Free, 0), AtLeastCaption(1, 0)));
  H->resizeSection(4, std::max(Extra + 130, Result));
}
