// The preview window TFSyncStatus of an attended run: its display filters
// (radio groups), the tree of planned actions, the statistics labels and
// Start and Cancel. The controls carry their names as objectNames; the host
// profile fills the window through TPreviewView. Main thread only.
#pragma once

#include <QAction>
#include <QColor>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>

#include <functional>
#include <utility>
#include <vector>

#include "gui/ElControls.h"
#include "gui/NxForm.h"
#include "gui/preview/PreviewTree.h"
#include "host/CopyingStatusView.h"

class TFSyncStatus : public TNxDialog, public TPreviewView {
  Q_OBJECT
 public:
  explicit TFSyncStatus(QWidget* Parent = nullptr);
  ~TFSyncStatus() override;

  TElRadioGroup *rgState, *rgExistence, *rgMovedFiles, *rgFilesToDelete, *rgAdjustMovedFiles;
  TPreviewTree* Tree;
  QLabel *lbLeftBaseFolder, *lbRightBaseFolder, *lbLeftToRight, *lbRightToLeft, *lbMoveL, *lbMoveR, *lbDeleteL,
      *lbDeleteR, *lbTotalFilesShown, *lbNotCarried;
  QPushButton *btStart, *btCancel, *btMenu;
  // The popup menu (right-click, btMenu, F10) and its actions; an action
  // is its own menu entry and keeps its shortcut outside the menu.
  QMenu* PopupMenu1;
  QAction *ThisItemShowsWhichFileIsBeingAffected1, *acExpandAll, *acCollapseAll, *acSelAll, *acClearSelection,
      *SelectCompleteFolder, *SelectSubtree, *acRemoveFromList, *acRevert, *acAlone, *acR2L, *acL2R,
      *MovetoFolderXXX1, *acDelete, *acMenu, *acRemoveThisExtension, *mnNewExclusionMask;
  // The right side's alternate versions of one selected file.
  QMenu* mnAlternates;
  // The commands that act on disk at once, in their submenus.
  QMenu *sbmnDeleteNow, *sbmnRenameNow, *sbmnOpenFiles, *sbmnOpenFolder;
  QAction *DeleteNowLeft, *DeleteNowRight, *DeleteNowBoth, *RenameLeft, *RenameRight, *RenameBoth, *mnOpenLeft,
      *mnOpenRight, *mnOpenBoth, *mnOpenLeftFolder, *mnOpenRightFolder, *mnOpenBothFolders, *acDiff, *EditPaths1, *WhyConflict1,
      *mnSeeFiltered;
  // The title the menu's first entry shows.
  WideString MenuTitle;
  // Called whenever a preview window is shown (tests and pictures; empty by
  // default).
  static std::function<void(TFSyncStatus&)> ShownObserver;

  int32_t GroupIndex(TPreviewGroup Group) const override;
  void SetGroupIndex(TPreviewGroup Group, int32_t Index) override;
  void BeginTreeFill(int32_t RowCount) override;
  void EndTreeFill(bool Expand) override;
  void ClearTree() override;
  TNode AddNode(TNode Parent, const TPreviewRow& Row) override;
  void DeleteNode(TNode Node) override;
  bool HasChildren(TNode Node) const override;
  bool IsTopLevel(TNode Node) const override;
  WideString NodeName(TNode Node) const override;
  TFileListEntry* NodeEntry(TNode Node) const override;
  int32_t ChildCount(TNode Node) const override;
  TNode Child(TNode Node, int32_t I) const override;
  void SetLabel(const std::string& Name, const WideString& Text) override;
  WideString Label(const std::string& Name) const override;
  void SetButtonEnabled(TPreviewButton Button, bool Enabled) override;
  void SetEnabled(bool Enabled) override;
  WideString Caption() const override;
  void SetCaption(const WideString& Caption) override;
  void SetShown(bool Show) override;
  bool IsShown() const override;
  int32_t ShowModal() override;
  int32_t Result() const override { return result_; }
  void SetResult(int32_t Result) override { result_ = Result; }
  // Caption, base folders and filter defaults of the run's profile; the
  // buttons enabled. The filters do not refill until the window shows.
  void PrepareForProfile(const TPreviewProfile& Profile) override;
  // The filter defaults by the profile's directions and deletions.
  void ApplyProfileDefaults();

  // The filters refill the tree only while Ready (set once the window
  // shows) and not SuppressRefill.
  bool Ready = false;
  bool SuppressRefill = false;
  // How often the filters asked the host to refill (tests).
  int32_t RefillCount = 0;

  // Start and Cancel: all three buttons disabled at once, then the result.
  void btStartClick();
  void btCancelClick();
  // Escape: cancel.
  void reject() override;

  // The menu's checks, captions and enabled states for the selected rows
  // (each time it opens), and the closing step that enables the
  // shortcut actions again.
  void PopupMenu1Popup();
  void PopupMenu1EndPopup();
  void btMenuClick();
  // One action code for every selected row that is not hidden inside a
  // collapsed folder; nothing without a selected row.
  void SetSelectionAction(TCopyMode Code);
  // One row's entry (Row may be null): the host changes it and, for a
  // folder, everything inside; the row's cells follow.
  void SetEntryAction(TPreviewNode Row, TFileListEntry& Entry, TCopyMode Code, bool LeavesList, bool NoRecount);
  void CopyLefttoRight1Click() { SetSelectionAction(cmLeftToRight); }
  void CopyRighttoLeft1Click() { SetSelectionAction(cmRightToLeft); }
  void LeaveAlone1Click() { SetSelectionAction(cmUndetermined); }
  void MovetoFolderXXX1Click() { SetSelectionAction(cmMove); }
  void Delete1Click();
  void ReverttoDefaultAction1Click();
  // The selected rows leave the list (folders with their content): their
  // entries keep cmNot and leave the counters for good.
  void RemoveFromList1Click();
  // Exclusions: the rows of every file with the selected files'
  // extensions (or one selected folder, or a new mask) leave the list, and
  // on request the profile excludes them from now on.
  void acRemoveThisExtensionExecute();
  void acNewExclusionMaskExecute();
  // Every row and entry that matches Mask leaves the list; Store: the
  // profile keeps the exclusion.
  void RemoveMatching(const WideString& Mask, bool Store, bool ExtensionMode);
  // One row leaves the list (a folder row with its content in FolderMode).
  void RemoveRow(TPreviewNode Row, bool FolderMode);
  void acSelAllExecute();
  void acClearSelectionExecute();
  void SelectAllItemsInThisFolder1Click();
  void SelectAllItemsInThisSubTree1Click();
  // Expand All and Collapse All (on the current folder row, else the
  // whole tree); the choice is kept for the next preview.
  void acExpandAllExecute();
  void acCollapseAllExecute();
  // Deletes or renames the selected rows' files now, on the sides asked
  // where they exist; the plan follows and the count is reported.
  void DeleteNow(bool Left, bool Right);
  void RenameNow(bool Left, bool Right);
  // Opens the selected rows' files, or the first row's folders (the base
  // folders without a row), with the system's applications.
  void OpenFiles(bool Left, bool Right);
  void OpenFolders(bool Left, bool Right);
  // Runs the comparison program of the settings ("DiffTool") on the
  // current row's two files.
  void acDiffExecute();
  // Tells why the current row's item is a conflict.
  void WhyConflict1Click();
  // The Index-th (1-based) of the item's sorted alternate versions becomes
  // its right-side file: stored name, right size and time; the action
  // stays. False (and a message) when that file is gone.
  bool UseAlternateVersion(int32_t Index, TFileListEntry& Entry);
  void AlternateFilenameClick(int32_t Tag);
  // Shows the host's list of the items a filter left out.
  void acSeeFilteredExecute();
  // Asks for new base folders of both sides for this run's whole plan.
  void EditPaths1Click();
  // The level Expand All reaches next on very large lists, and the
  // highest preview position of the fill.
  int32_t ExpandLevel = 0;
  int32_t LastPosition = 0;
  // A view node is its model node plus one (nullptr is none).
  static TPreviewNode ModelNode(TNode Node) {
    return Node == nullptr ? kNoPreviewNode : static_cast<TPreviewNode>(reinterpret_cast<intptr_t>(Node) - 1);
  }
  static TNode ViewNode(TPreviewNode Node) {
    return Node == kNoPreviewNode ? nullptr : reinterpret_cast<TNode>(static_cast<intptr_t>(Node) + 1);
  }
  // The entry a row shows (nullptr for none).
  TFileListEntry* RowEntry(TPreviewNode Row) const { return Tree->EntryOf(Row); }

 protected:
  void closeEvent(QCloseEvent* Event) override;
  void contextMenuEvent(QContextMenuEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
  void changeEvent(QEvent* Event) override;
  void hideEvent(QHideEvent* Event) override;

 private:
  // The header's coloured counts and paths, in their designed colours, made
  // readable on the window's palette (again when it changes).
  std::vector<std::pair<QLabel*, QColor>> headerColors_;
  void ApplyHeaderColors();
  void RefillIfReady();
  // The states and captions of the immediate commands for the selection.
  void NowCommandStates(const std::vector<TPreviewNode>& Sel);
  void MakeMenu();
  // Fills and shows mnAlternates for one file with alternate versions.
  void FillAlternates(TFileListEntry& Entry);
  // The selected rows whose parent is none or expanded.
  std::vector<TPreviewNode> ActiveSelection() const;
  // Row's Action cell and those of its shown children.
  void RedrawActions(TPreviewNode Row);
  // Relative folder a selection command works on for Row.
  WideString RowFolderPath(TPreviewNode Row) const;
  void SelectNeighbours(bool Subtree);
  // SetEntryAction for the active selection with tree updates off (the
  // caller turns them on again); false without a selected row.
  bool ChangeSelectedRows(TCopyMode Code, bool LeavesList);
  void FilterClick();
  void rgExistenceClick();
  void rgMovedFilesClick();
  // The main window's "acStartScheduler" (when it has one).
  void SetSchedulerCommandEnabled(bool Enabled);
  TPreviewProfile profile_;
  TElRadioGroup* Group(TPreviewGroup G) const;
  int32_t result_ = 0;
  bool filling_ = false;
};

// The open preview window (none while no preview exists).
extern QPointer<TFSyncStatus> FSyncStatus;
