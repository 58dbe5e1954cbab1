// The preview window TFSyncStatus of an attended run: its display filters
// (radio groups), the tree of planned actions, the statistics labels and
// Start and Cancel. The controls carry their names as objectNames; the host
// profile fills the window through TPreviewView. Main thread only.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>

#include <functional>

#include "gui/ElControls.h"
#include "gui/NxForm.h"
#include "host/CopyingStatusView.h"

class TFSyncStatus : public TNxDialog, public TPreviewView {
  Q_OBJECT
 public:
  explicit TFSyncStatus(QWidget* Parent = nullptr);
  ~TFSyncStatus() override;

  TElRadioGroup *rgState, *rgExistence, *rgMovedFiles, *rgFilesToDelete, *rgAdjustMovedFiles;
  QTreeWidget* Tree;
  QLabel *lbLeftBaseFolder, *lbRightBaseFolder, *lbLeftToRight, *lbRightToLeft, *lbMoveL, *lbMoveR, *lbDeleteL,
      *lbDeleteR, *lbTotalFilesShown;
  QPushButton *btStart, *btCancel, *btMenu;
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
  void SetCellStyle(TNode Node, int32_t Column, int32_t Style) override;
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

 protected:
  void closeEvent(QCloseEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
  void hideEvent(QHideEvent* Event) override;

 private:
  void RefillIfReady();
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
