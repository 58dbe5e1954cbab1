// The subfolder selection dialog TFAdvSelectItems ("Select Items To
// Synchronize"): the profile's left and right base folders as two checkable
// folder trees (local or remote); per folder the context menu chooses its
// files ("Selected Files..." opens TFAdvSelectFiles), its subfolders and
// its kind. The result is the selection text (gui/preview/SelectionText.h).
// One dialog per use: Prepare, a modal show, GetSelectionText, FreeTrees.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include "gui/NxForm.h"
#include "platform/WideString.h"

class tProfile;
class TWvCheckFolderWBase;
class TwvcTreeNodeW;

class TFAdvSelectItems : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFAdvSelectItems(QWidget* Parent = nullptr);
  ~TFAdvSelectItems() override;

  QLabel* Label2;
  QCheckBox* cbSubfolders;
  QLabel *lbLeftPath, *lbRightPath;
  QLineEdit *edLeftPath, *edRightPath;
  QPushButton *btAll, *btNone, *btMatchingFolders, *btRefresh, *btCancel, *btOK;
  QMenu *pmLeftTreeViewMenu, *pmRightTreeViewMenu;
  TWvCheckFolderWBase* LeftTree = nullptr;
  TWvCheckFolderWBase* RightTree = nullptr;

  tProfile* Profile = nullptr;  // not owned
  WideString SelectionText;
  bool LeftIsRemote = false, RightIsRemote = false;

  // Sets the dialog up for Profile and SelectionText and reads both sides;
  // false when the remote sides cannot be reached (no tree).
  bool Prepare();
  WideString GetSelectionText() const;
  void FreeTrees();
  void RefreshFolders();
  // The buttons' actions.
  void btAllClick();
  void btNoneClick();
  void btOKClick();
  void btRefreshClick();
  // The file choice of Node through the file selection dialog.
  void SelectFiles(TWvCheckFolderWBase* Tree, TwvcTreeNodeW* Node);
  // Brings Menu's check marks in line with Tree's selected folder.
  void MenuPopup(QMenu* Menu, TWvCheckFolderWBase* Tree);
  // The shown trees (a side that could not be read is hidden).
  TWvCheckFolderWBase* ShownLeft() const;
  TWvCheckFolderWBase* ShownRight() const;

 protected:
  void hideEvent(QHideEvent* Event) override;

 private:
  void CreateTrees();
  // Removes the profile's cache traversers; the remote trees then list
  // their sides directly.
  void UseSidesDirectly();
  QMenu* BuildMenu(const char* Name, bool Right);
  void Layout();
  class QGridLayout* grid_ = nullptr;
};
