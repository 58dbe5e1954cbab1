// TFSyncStatus: the preview window in a Qt layout, filled by the host
// profile through TPreviewView.
#include "gui/SyncStatus.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>
#include <QProcess>
#include <QFileInfo>

#include <memory>

#include "filesystem/SyncFileStuff_listentry.h"
#include "foundation/ElUnicodeStrings.h"
#include "foundation/NxGlobal.h"
#include "foundation/Basics.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/UserIO.h"
#include "foundation/NxUtils_exceptions.h"
#include "foundation/NxUtils_filequeries.h"
#include "gui/ReadableColors.h"
#include "foundation/NxUtils_folders.h"
#include "filesystem/SysUtilsW.h"
#include "gui/ElControls.h"
#include "gui/GetInput.h"
#include "gui/NxLabel.h"
#include "gui/Progress.h"
#include "gui/ShowStuff.h"
#include "gui/QtMainThread.h"
#include "foundation/NxUtils_settings.h"
#include "platform/WideString.h"

std::function<void(TFSyncStatus&)> TFSyncStatus::ShownObserver;
QPointer<TFSyncStatus> FSyncStatus;

namespace {

QString Q(const WideString& Text) { return QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size())); }
WideString W(const QString& Text) { return WideString(reinterpret_cast<const char16_t*>(Text.utf16()), Text.size()); }

template <class T>
T* Named(QWidget* Parent, const char* Name) {
  T* Widget = new T(Parent);
  Widget->setObjectName(QString::fromLatin1(Name));
  return Widget;
}

TElRadioGroup* MakeGroup(QWidget* Parent, const char* Name, const char* Title, std::vector<WideString> Items) {
  auto* G = Named<TElRadioGroup>(Parent, Name);
  G->setTitle(QString::fromLatin1(Title));
  G->SetItems(Items);
  G->SetItemIndex(0);
  return G;
}

TPreviewNode Item(TPreviewView::TNode Node) { return TFSyncStatus::ModelNode(Node); }
TPreviewView::TNode AsNode(TPreviewNode Node) { return TFSyncStatus::ViewNode(Node); }

}  // namespace

void TFSyncStatus::ApplyHeaderColors() {
  // The designed maroon and navy, made lighter where the window is dark.
  const QColor Ground = palette().color(QPalette::Window);
  for (const auto& [Label, Designed] : headerColors_) {
    QPalette Colored = Label->palette();
    Colored.setColor(QPalette::WindowText, ReadableOn(Designed, Ground));
    Label->setPalette(Colored);
  }
}

void TFSyncStatus::changeEvent(QEvent* Event) {
  TNxDialog::changeEvent(Event);
  if (Event->type() == QEvent::PaletteChange) ApplyHeaderColors();
}

TFSyncStatus::TFSyncStatus(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName(QStringLiteral("FSyncStatus"));
  setWindowTitle(QStringLiteral("Synchronization Preview"));
  setToolTip(QStringLiteral("Please right-click the file list to see the options you have here."));
  setModal(false);
  // The designed size; smaller screens get a smaller window (KeepOnScreen),
  // down to what the layout needs.
  resize(900, 537);
  auto* Outer = new QVBoxLayout(this);
  auto* Summary = new QGridLayout;
  const auto Pair = [&](const char* Caption, const char* CaptionName, const char* Name, const QColor& Color, int Row,
                        int Column) {
    auto* C = Named<QLabel>(this, CaptionName);
    C->setText(QString::fromLatin1(Caption));
    Summary->addWidget(C, Row, Column * 2);
    // The base folders' paths elide in the middle instead of widening the window.
    const bool Path = Row == 0;
    QLabel* L = Path ? new TPathLabel(this) : new QLabel(this);
    L->setObjectName(QString::fromLatin1(Name));
    if (Color.isValid()) headerColors_.push_back({L, Color});
    L->setText(QStringLiteral("0"));
    Summary->addWidget(L, Row, Column * 2 + 1);
    return L;
  };
  const QColor Maroon(128, 0, 0), Navy(0, 0, 128), Plain;
  lbLeftBaseFolder = Pair("Left Base Folder:", "Label1", "lbLeftBaseFolder", Maroon, 0, 0);
  lbLeftBaseFolder->clear();
  lbRightBaseFolder = Pair("Right Base Folder:", "Label2", "lbRightBaseFolder", Navy, 0, 1);
  lbRightBaseFolder->clear();
  lbRightToLeft = Pair("Copy To The Left:", "Label3", "lbRightToLeft", Maroon, 1, 0);
  lbLeftToRight = Pair("Copy To The Right:", "Label4", "lbLeftToRight", Navy, 1, 1);
  lbMoveL = Pair("Move:", "Label5", "lbMoveL", Plain, 2, 0);
  lbMoveR = Pair("Move:", "Label8", "lbMoveR", Plain, 2, 1);
  lbDeleteL = Pair("Delete:", "Label7", "lbDeleteL", Plain, 3, 0);
  lbDeleteR = Pair("Delete:", "Label10", "lbDeleteR", Plain, 3, 1);
  lbTotalFilesShown = Pair("Files Shown:", "Label6", "lbTotalFilesShown", Plain, 4, 0);
  // Deletions the profile's rule leaves uncarried: said beside the counts,
  // hidden while there are none.
  lbNotCarried = Named<QLabel>(this, "lbNotCarried");
  lbNotCarried->hide();
  Summary->addWidget(lbNotCarried, 4, 2, 1, 2);
  ApplyHeaderColors();
  Summary->setColumnStretch(1, 1);
  Summary->setColumnStretch(3, 1);
  Outer->addLayout(Summary);
  auto* Filters = new QHBoxLayout;
  rgState = MakeGroup(this, "rgState", " State ", {u"Show &All", u"A&ffected", u"&L to R", u"&R to L", u"&Unaffected"});
  rgExistence = MakeGroup(this, "rgExistence", " Existence ", {u"Sho&w All", u"&One Side", u"&Both Sides"});
  rgMovedFiles = MakeGroup(this, "rgMovedFiles", " Moved Files ", {u"S&how", u"Show &Only", u"Do&n't Show"});
  rgAdjustMovedFiles = MakeGroup(this, "rgAdjustMovedFiles", " Adjust Them ", {u"On the L&eft", u"R&ight"});
  rgFilesToDelete = MakeGroup(this, "rgFilesToDelete", "Files To Delete", {u"S&how", u"Show &Only", u"Do&n't Show"});
  for (TElRadioGroup* G : {rgState, rgExistence, rgMovedFiles, rgAdjustMovedFiles, rgFilesToDelete})
    Filters->addWidget(G);
  Outer->addLayout(Filters);
  Tree = Named<TPreviewTree>(this, "Tree");
  Outer->addWidget(Tree, 1);
  // A folder filled in part gets the rest of its rows as it opens.
  connect(Tree, &TPreviewTree::FolderExpanded, this, [this](TPreviewNode Row) {
    const TPreviewModel& M = *Tree->Model();
    if (ExpandFolder && M.ChildCount(Row) == 1 && RowEntry(Row) != nullptr && RowEntry(Row)->LeftIsFolder() &&
        RowEntry(M.Child(Row, 0)) != nullptr && RowEntry(M.Child(Row, 0))->DisplayNumber != 0)
      ExpandFolder(AsNode(Row));
  });
  auto* Buttons = new QHBoxLayout;
  btMenu = Named<QPushButton>(this, "btMenu");
  btMenu->setText(QStringLiteral("Menu ->"));
  btStart = Named<QPushButton>(this, "btStart");
  btStart->setText(QStringLiteral("&Start"));
  btCancel = Named<QPushButton>(this, "btCancel");
  btCancel->setText(QStringLiteral("Cancel"));
  Buttons->addWidget(btMenu);
  Buttons->addStretch(1);
  Buttons->addWidget(btStart);
  Buttons->addWidget(btCancel);
  Outer->addLayout(Buttons);
  connect(btStart, &QPushButton::clicked, this, [this] { btStartClick(); });
  connect(btCancel, &QPushButton::clicked, this, [this] { btCancelClick(); });
  // A group reacts to the button that becomes checked, by a click or from
  // code alike; "Files To Delete" runs the moved-files handler.
  const auto OnChoice = [this](TElRadioGroup* G, void (TFSyncStatus::*Handler)()) {
    for (int I = 0; I < G->ItemCount(); ++I)
      connect(G->Button(I), &QRadioButton::toggled, this, [this, Handler](bool Checked) {
        if (Checked) (this->*Handler)();
      });
  };
  OnChoice(rgState, &TFSyncStatus::FilterClick);
  OnChoice(rgExistence, &TFSyncStatus::rgExistenceClick);
  OnChoice(rgMovedFiles, &TFSyncStatus::rgMovedFilesClick);
  OnChoice(rgFilesToDelete, &TFSyncStatus::rgMovedFilesClick);
  OnChoice(rgAdjustMovedFiles, &TFSyncStatus::FilterClick);
  MakeMenu();
  FSyncStatus = this;
}

TFSyncStatus::~TFSyncStatus() {
  if (FSyncStatus == this) FSyncStatus = nullptr;
  SetSchedulerCommandEnabled(true);
}

void TFSyncStatus::SetSchedulerCommandEnabled(bool Enabled) {
  QWidget* Main = parentWidget();
  if (Main == nullptr) return;
  if (auto* A = Main->findChild<QAction*>(QStringLiteral("acStartScheduler"))) A->setEnabled(Enabled);
}

void TFSyncStatus::PrepareForProfile(const TPreviewProfile& Profile) {
  Ready = false;
  profile_ = Profile;
  setWindowTitle(QStringLiteral("Synchronization Preview: ") + Q(Profile.Name));
  lbLeftBaseFolder->setText(Q(Profile.LeftPath));
  lbRightBaseFolder->setText(Q(Profile.RightPath));
  Tree->Context().IgnoreSeconds = Profile.IgnoreSeconds;
  Tree->Context().LeftToRight = Profile.LeftToRight;
  Tree->Context().RightToLeft = Profile.RightToLeft;
  Tree->Context().ActionText = [this](const TFileListEntry& E) { return ActionText ? ActionText(E) : WideString(); };
  Tree->Context().RowHint = [this](const TFileListEntry& E) { return RowHint ? RowHint(E) : WideString(); };
  ApplyProfileDefaults();
  for (QPushButton* B : {btStart, btCancel, btMenu}) B->setEnabled(true);
}

void TFSyncStatus::ApplyProfileDefaults() {
  Ready = false;
  const TPreviewProfile& P = profile_;
  const bool Deletes = P.ExactMirrorDeletes || P.UseLodestate;
  rgFilesToDelete->setEnabled(Deletes);
  rgFilesToDelete->SetItemIndex(Deletes ? 0 : 2);
  lbDeleteL->setEnabled(true);
  lbDeleteR->setEnabled(true);
  rgAdjustMovedFiles->setEnabled(true);
  // The state items carry their own captions until a one-way Exact Mirror
  // relabels the one of the other direction.
  rgState->Button(2)->setText(QStringLiteral("&L to R"));
  rgState->Button(3)->setText(QStringLiteral("&R to L"));
  if (P.LeftToRight && P.RightToLeft) {
    rgState->SetItemIndex(1);
    rgAdjustMovedFiles->SetItemIndex(P.AdjustOnLeft ? 0 : 1);
  } else if (P.LeftToRight) {
    rgState->SetItemIndex(2);
    rgAdjustMovedFiles->SetItemIndex(1);
    if (P.ExactMirrorDeletes) {
      rgState->Button(3)->setText(QStringLiteral("del./mov."));
      rgAdjustMovedFiles->setEnabled(false);
    }
  } else if (P.RightToLeft) {
    rgState->SetItemIndex(3);
    rgAdjustMovedFiles->SetItemIndex(0);
    if (P.ExactMirrorDeletes) {
      rgState->Button(2)->setText(QStringLiteral("del./mov."));
      rgAdjustMovedFiles->setEnabled(false);
    }
  } else {
    rgState->SetItemIndex(0);
    rgAdjustMovedFiles->SetItemIndex(0);
  }
}

void TFSyncStatus::RefillIfReady() {
  if (!Ready || SuppressRefill || !Refill) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  struct Restore {
    ~Restore() { QApplication::restoreOverrideCursor(); }
  } Guard;
  ++RefillCount;
  Refill();
}

void TFSyncStatus::FilterClick() { RefillIfReady(); }

void TFSyncStatus::rgExistenceClick() {
  // "Both Sides" cannot go with "Show Only" moved files (they exist on one
  // side): the moved files are shown again.
  if (rgExistence->ItemIndex() == 2 && rgMovedFiles->ItemIndex() == 1) rgMovedFiles->SetItemIndex(0);
  RefillIfReady();
}

void TFSyncStatus::rgMovedFilesClick() {
  const int32_t Moved = rgMovedFiles->ItemIndex();
  rgAdjustMovedFiles->setEnabled(Moved == 0 || Moved == 1);
  if (Moved == 1 && rgExistence->ItemIndex() == 2) rgExistence->SetItemIndex(0);
  RefillIfReady();
}

void TFSyncStatus::btStartClick() {
  for (QPushButton* B : {btStart, btCancel, btMenu}) B->setEnabled(false);
  result_ = 1;
  done(1);
}

void TFSyncStatus::btCancelClick() {
  for (QPushButton* B : {btStart, btCancel, btMenu}) B->setEnabled(false);
  result_ = 2;
  done(2);
}

void TFSyncStatus::showEvent(QShowEvent* Event) {
  TNxDialog::showEvent(Event);
  CheckPoint(std::string("TFSyncStatus.FormShow"));
  for (QPushButton* B : {btStart, btCancel, btMenu}) B->setEnabled(true);
  SuppressRefill = false;
  SetSchedulerCommandEnabled(false);
  btMenu->setFocus();
  mnSeeFiltered->setVisible(FilteredItems && !FilteredItems().empty());
  ApplyProfileDefaults();
  Ready = true;
  CheckPoint(std::string("TFSyncStatus.FormShowX"));
}

void TFSyncStatus::hideEvent(QHideEvent* Event) {
  SetSchedulerCommandEnabled(true);
  TNxDialog::hideEvent(Event);
}

void TFSyncStatus::reject() {
  // Escape and the close box cancel the run.
  if (result_ == 0) result_ = 2;
  TNxDialog::reject();
}

TElRadioGroup* TFSyncStatus::Group(TPreviewGroup G) const {
  switch (G) {
    case TPreviewGroup::rgState: return rgState;
    case TPreviewGroup::rgExistence: return rgExistence;
    case TPreviewGroup::rgMovedFiles: return rgMovedFiles;
    case TPreviewGroup::rgFilesToDelete: return rgFilesToDelete;
    case TPreviewGroup::rgAdjustMovedFiles: return rgAdjustMovedFiles;
  }
  return rgState;
}

int32_t TFSyncStatus::GroupIndex(TPreviewGroup G) const { return Group(G)->ItemIndex(); }
void TFSyncStatus::SetGroupIndex(TPreviewGroup G, int32_t Index) { Group(G)->SetItemIndex(Index); }

void TFSyncStatus::BeginTreeFill(int32_t RowCount) {
  LastPosition = RowCount;
  filling_ = true;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  Tree->hide();
  Tree->setUpdatesEnabled(false);
  Tree->Model()->BeginFill(RowCount);
  ExpandLevel = 0;
}

void TFSyncStatus::EndTreeFill(bool Expand) {
  if (!filling_) return;
  filling_ = false;
  Tree->Model()->EndFill();
  if (Expand) Tree->expandAll();
  Tree->FitColumnsToContents();
  Tree->setUpdatesEnabled(true);
  Tree->show();
  QApplication::restoreOverrideCursor();
}

void TFSyncStatus::ClearTree() { Tree->Model()->Clear(); }

TPreviewView::TNode TFSyncStatus::AddNode(TNode Parent, const TPreviewRow& Row) {
  return AsNode(Tree->Model()->Add(Item(Parent), Row.Entry));
}

void TFSyncStatus::DeleteNode(TNode Node) { Tree->Model()->Remove(Item(Node)); }

bool TFSyncStatus::HasChildren(TNode Node) const { return Tree->Model()->ChildCount(Item(Node)) > 0 && Node != nullptr; }

bool TFSyncStatus::IsTopLevel(TNode Node) const {
  return Tree->Model()->IsLive(Item(Node)) && Tree->Model()->ParentOf(Item(Node)) == kNoPreviewNode;
}

WideString TFSyncStatus::NodeName(TNode Node) const {
  const TFileListEntry* E = NodeEntry(Node);
  return E != nullptr ? E->GetFolder() + u"/" + E->GetFileName(false) : WideString();
}

TFileListEntry* TFSyncStatus::NodeEntry(TNode Node) const { return RowEntry(Item(Node)); }
int32_t TFSyncStatus::ChildCount(TNode Node) const { return Node != nullptr ? Tree->Model()->ChildCount(Item(Node)) : 0; }
TPreviewView::TNode TFSyncStatus::Child(TNode Node, int32_t I) const {
  return Node != nullptr ? AsNode(Tree->Model()->Child(Item(Node), I)) : nullptr;
}

void TFSyncStatus::SetLabel(const std::string& Name, const WideString& Text) {
  if (auto* L = findChild<QLabel*>(QString::fromStdString(Name))) L->setText(Q(Text));
  if (Name == "lbNotCarried") lbNotCarried->setHidden(Text.empty());
}

WideString TFSyncStatus::Label(const std::string& Name) const {
  const auto* L = findChild<QLabel*>(QString::fromStdString(Name));
  return L != nullptr ? W(L->text()) : WideString();
}

void TFSyncStatus::SetButtonEnabled(TPreviewButton Button, bool Enabled) {
  switch (Button) {
    case TPreviewButton::btStart: btStart->setEnabled(Enabled); break;
    case TPreviewButton::btCancel: btCancel->setEnabled(Enabled); break;
    case TPreviewButton::btMenu: btMenu->setEnabled(Enabled); break;
  }
}

void TFSyncStatus::SetEnabled(bool Enabled) { setEnabled(Enabled); }
WideString TFSyncStatus::Caption() const { return W(windowTitle()); }
void TFSyncStatus::SetCaption(const WideString& Caption) { setWindowTitle(Q(Caption)); }

void TFSyncStatus::SetShown(bool Show) {
  if (!Show) {
    hide();
    return;
  }
  show();
  raise();
  activateWindow();
  if (ShownObserver) RunGuarded([this] { ShownObserver(*this); }, "TFSyncStatus.Shown");
}

bool TFSyncStatus::IsShown() const { return isVisible(); }

int32_t TFSyncStatus::ShowModal() {
  result_ = 0;
  if (ShownObserver) QMetaObject::invokeMethod(
        this, [this] { RunGuarded([this] { ShownObserver(*this); }, "TFSyncStatus.Shown"); }, Qt::QueuedConnection);
  (void)exec();
  return result_ == 0 ? 2 : result_;
}

void TFSyncStatus::closeEvent(QCloseEvent* Event) {
  // Closing the window is a cancel.
  if (result_ == 0) result_ = 2;
  TNxDialog::closeEvent(Event);
}

// ---- The popup menu and the changed plan ------------------------------------------

void TFSyncStatus::MakeMenu() {
  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  const auto Add = [this](const char* Name, const char* Caption, const QKeySequence& Key, void (TFSyncStatus::*Run)(),
                          bool Checkable = false) {
    QAction* A = NewNamedAction(this, Name, Caption);
    if (!Key.isEmpty()) A->setShortcut(Key);
    A->setShortcutContext(Qt::WindowShortcut);
    A->setCheckable(Checkable);
    if (Run != nullptr) connect(A, &QAction::triggered, this, [this, Run] { (this->*Run)(); });
    addAction(A);  // the shortcut works outside the menu
    PopupMenu1->addAction(A);
    return A;
  };
  ThisItemShowsWhichFileIsBeingAffected1 = Add("ThisItemShowsWhichFileIsBeingAffected1",
                                               "This Item Shows Which File Is Being Affected", {}, nullptr);
  ThisItemShowsWhichFileIsBeingAffected1->setEnabled(false);
  mnAlternates = PopupMenu1->addMenu(QStringLiteral("Right Side Alternate Versions"));
  mnAlternates->setObjectName(QStringLiteral("mnAlternates"));
  mnAlternates->menuAction()->setVisible(false);
  PopupMenu1->addSeparator();
  acExpandAll = Add("acExpandAll", "Expand All", QKeySequence(Qt::Key_F12), &TFSyncStatus::acExpandAllExecute);
  acCollapseAll =
      Add("acCollapseAll", "Collapse All", QKeySequence(Qt::Key_F11), &TFSyncStatus::acCollapseAllExecute);
  PopupMenu1->addSeparator();
  acSelAll = Add("acSelAll", "Select All", QKeySequence(Qt::CTRL | Qt::Key_A), &TFSyncStatus::acSelAllExecute);
  acClearSelection =
      Add("acClearSelection", "&Clear Selection", QKeySequence(Qt::Key_F2), &TFSyncStatus::acClearSelectionExecute);
  SelectCompleteFolder = Add("SelectCompleteFolder", "&Select All Files In This Folder", QKeySequence(Qt::Key_F3),
                             &TFSyncStatus::SelectAllItemsInThisFolder1Click);
  SelectSubtree = Add("SelectSubtree", "Select All Items In This Sub&tree", QKeySequence(Qt::Key_F4),
                      &TFSyncStatus::SelectAllItemsInThisSubTree1Click);
  PopupMenu1->addSeparator();
  acRemoveFromList =
      Add("acRemoveFromList", "Remo&ve From List", QKeySequence(Qt::Key_F5), &TFSyncStatus::RemoveFromList1Click);
  acRemoveThisExtension = Add("acRemoveThisExtension", "Remove From List All Files With This Extension...",
                              QKeySequence(Qt::SHIFT | Qt::Key_F5), &TFSyncStatus::acRemoveThisExtensionExecute);
  mnNewExclusionMask =
      Add("mnNewExclusionMask", "Apply New Exclusion Mask...", {}, &TFSyncStatus::acNewExclusionMaskExecute);
  acRevert = Add("acRevert", "Revert to De&fault Action", QKeySequence(Qt::Key_F6),
                 &TFSyncStatus::ReverttoDefaultAction1Click);
  acAlone = Add("acAlone", "Leave &Alone", QKeySequence(Qt::Key_F7), &TFSyncStatus::LeaveAlone1Click, true);
  PopupMenu1->addSeparator();
  acR2L = Add("acR2L", "Copy Right to &Left", QKeySequence(Qt::Key_F8), &TFSyncStatus::CopyRighttoLeft1Click, true);
  acL2R = Add("acL2R", "Copy Left to &Right", QKeySequence(Qt::Key_F9), &TFSyncStatus::CopyLefttoRight1Click, true);
  MovetoFolderXXX1 = Add("MovetoFolderXXX1", "&Move to Folder", {}, &TFSyncStatus::MovetoFolderXXX1Click, true);
  acDelete = Add("acDelete", "Delete", QKeySequence(Qt::CTRL | Qt::Key_D), &TFSyncStatus::Delete1Click, true);
  PopupMenu1->addSeparator();
  const auto Sub = [this](const char* Name, const char* Caption) {
    auto* M = PopupMenu1->addMenu(QString::fromLatin1(Caption));
    M->setObjectName(QString::fromLatin1(Name));
    return M;
  };
  const auto Entry = [this](QMenu* Menu, const char* Name, const char* Caption, std::function<void()> Run) {
    auto* A = Menu->addAction(QString::fromLatin1(Caption));
    A->setObjectName(QString::fromLatin1(Name));
    connect(A, &QAction::triggered, this, [Run] { Run(); });
    return A;
  };
  WhyConflict1 = Add("WhyConflict1", "Why Conflict?", {}, &TFSyncStatus::WhyConflict1Click);
  mnSeeFiltered =
      Add("mnSeeFiltered", "Show List Of Filtered Items...", {}, &TFSyncStatus::acSeeFilteredExecute);
  mnSeeFiltered->setVisible(false);
  acDiff = Add("acDiff", "Compare Files...", QKeySequence(Qt::CTRL | Qt::Key_F11), &TFSyncStatus::acDiffExecute);
  sbmnOpenFiles = Sub("sbmnOpenFiles", "Open File");
  mnOpenLeft = Entry(sbmnOpenFiles, "mnOpenLeft", "On Left Side", [this] { OpenFiles(true, false); });
  mnOpenRight = Entry(sbmnOpenFiles, "mnOpenRight", "On Right Side", [this] { OpenFiles(false, true); });
  mnOpenBoth = Entry(sbmnOpenFiles, "mnOpenBoth", "On Both Sides", [this] { OpenFiles(true, true); });
  sbmnOpenFolder = Sub("sbmnOpenFolder", "Open Folder");
  mnOpenLeftFolder = Entry(sbmnOpenFolder, "mnOpenLeftFolder", "On Left Side", [this] { OpenFolders(true, false); });
  mnOpenRightFolder =
      Entry(sbmnOpenFolder, "mnOpenRightFolder", "On Right Side", [this] { OpenFolders(false, true); });
  mnOpenBothFolders = Entry(sbmnOpenFolder, "mnOpenBothFolders", "On Both Sides", [this] { OpenFolders(true, true); });
  PopupMenu1->addSeparator();
  sbmnDeleteNow = Sub("sbmnDeleteNow", "Delete &Now (1 file)");
  DeleteNowLeft = Entry(sbmnDeleteNow, "DeleteNowLeft", "From Left Side Only", [this] { DeleteNow(true, false); });
  DeleteNowRight = Entry(sbmnDeleteNow, "DeleteNowRight", "From Right Side Only", [this] { DeleteNow(false, true); });
  DeleteNowBoth = Entry(sbmnDeleteNow, "DeleteNowBoth", "From Both Sides", [this] { DeleteNow(true, true); });
  sbmnRenameNow = Sub("sbmnRenameNow", "Rename Now (1 file)");
  RenameLeft = Entry(sbmnRenameNow, "RenameLeft", "On Left Side Only", [this] { RenameNow(true, false); });
  RenameRight = Entry(sbmnRenameNow, "RenameRight", "On Right Side Only", [this] { RenameNow(false, true); });
  RenameBoth = Entry(sbmnRenameNow, "RenameBoth", "On Both Sides", [this] { RenameNow(true, true); });
  PopupMenu1->addSeparator();
  EditPaths1 = Add("EditPaths1", "Edit Paths...", {}, &TFSyncStatus::EditPaths1Click);
  acMenu = new QAction(QStringLiteral("Menu"), this);
  acMenu->setObjectName(QStringLiteral("acMenu"));
  acMenu->setShortcut(QKeySequence(Qt::Key_F10));
  acMenu->setShortcutContext(Qt::WindowShortcut);
  addAction(acMenu);
  connect(acMenu, &QAction::triggered, this, [this] { btMenuClick(); });
  connect(btMenu, &QPushButton::clicked, this, [this] { btMenuClick(); });
  connect(PopupMenu1, &QMenu::aboutToShow, this, [this] { PopupMenu1Popup(); });
  connect(PopupMenu1, &QMenu::aboutToHide, this, [this] { PopupMenu1EndPopup(); });
}

void TFSyncStatus::contextMenuEvent(QContextMenuEvent* Event) { PopupMenu1->popup(Event->globalPos()); }

void TFSyncStatus::btMenuClick() {
  PopupMenu1->popup(btMenu->mapToGlobal(QPoint(btMenu->width() + 5, btMenu->height())));
}

std::vector<TPreviewNode> TFSyncStatus::ActiveSelection() const {
  std::vector<TPreviewNode> Rows;
  for (TPreviewNode I : Tree->SelectedNodes()) {
    const TPreviewNode Above = Tree->Model()->ParentOf(I);
    if (Above == kNoPreviewNode || Tree->IsExpanded(Above)) Rows.push_back(I);
  }
  return Rows;
}

void TFSyncStatus::PopupMenu1Popup() {
  const bool Host = static_cast<bool>(ChangeAction);
  mnAlternates->clear();
  mnAlternates->menuAction()->setVisible(false);
  if (Host) {
    const std::vector<TPreviewNode> Sel = Tree->SelectedNodes();
    const int N = static_cast<int>(Sel.size());
    acClearSelection->setEnabled(N > 1);
    acSelAll->setEnabled(Tree->TopCount() > 0);
    const bool NoItem = N == 0 || RowEntry(Sel.front()) == nullptr;
    const bool L2R = profile_.LeftToRight, R2L = profile_.RightToLeft;
    if (NoItem) {
      for (QAction* A : {acClearSelection, SelectCompleteFolder, SelectSubtree, acRemoveFromList, acRemoveThisExtension,
                         acRevert, acAlone,
                         acR2L, acL2R, MovetoFolderXXX1, acDelete})
        A->setEnabled(false);
    } else if (N == 1) {
      TFileListEntry& E = *RowEntry(Sel.front());
      MenuTitle = E.GetFileName(false);
      FillAlternates(E);
      const bool Left = E.ExistsLeft(), Right = E.ExistsRight(), Somewhere = Left || Right;
      acRemoveThisExtension->setEnabled(Somewhere);
      acRemoveThisExtension->setText(E.LeftIsFolder() ? QStringLiteral("Remove This Folder from Profile...")
                                                      : QStringLiteral("Remove From List All Files With This Extension..."));
      acL2R->setChecked(E.Action == cmLeftToRight);
      acL2R->setEnabled(Left);
      acR2L->setChecked(E.Action == cmRightToLeft);
      acR2L->setEnabled(Right);
      const WideString Remark = E.GetRemark();
      MovetoFolderXXX1->setChecked(E.Action == cmMove);
      const bool Movable = !Remark.empty() && Remark[0] == u'/' && E.Action != cmConflict;
      MovetoFolderXXX1->setText(Movable ? QStringLiteral("&Move to folder: ") + Q(Remark.substr(0, 255))
                                        : QStringLiteral("&Move"));
      MovetoFolderXXX1->setEnabled(Movable);
      acDelete->setChecked(E.Action == cmDelete);
      if (Left && R2L) {
        acDelete->setText(Right && L2R ? QStringLiteral("DELETE File From Both Sides")
                                       : QStringLiteral("DELETE File From Left Side"));
        acDelete->setEnabled(true);
      } else if (Right && L2R) {
        acDelete->setText(QStringLiteral("DELETE File From Right Side"));
        acDelete->setEnabled(true);
      } else {
        acDelete->setText(QStringLiteral("DELETE File"));
        acDelete->setEnabled(false);
      }
      acAlone->setEnabled(Somewhere);
      const TCopyMode A = E.Action;
      acAlone->setChecked(A != cmLeftToRight && A != cmRightToLeft && A != cmMove && A != cmDelete && A != cmRename);
    } else {
      MenuTitle = Utf8ToWide(std::to_string(N)) + u" Items";
      for (QAction* A : {acL2R, acR2L, acDelete, MovetoFolderXXX1, acAlone}) A->setChecked(true);
      const TFileListEntry* First = RowEntry(Sel.front());
      const WideString FirstRemark = First != nullptr ? First->GetRemark() : WideString();
      MovetoFolderXXX1->setEnabled(true);
      MovetoFolderXXX1->setText(QStringLiteral("&Move to folder: ") + Q(FirstRemark.substr(0, 255)));
      bool AnyLeft = false, AnyRight = false, MovesWithFolder = false;
      for (TPreviewNode I : Sel) {
        const TFileListEntry* E = RowEntry(I);
        if (E == nullptr) continue;
        AnyLeft = AnyLeft || E->ExistsLeft();
        AnyRight = AnyRight || E->ExistsRight();
        if (!MovesWithFolder && E->GetRemark() != FirstRemark)
          MovetoFolderXXX1->setText(QStringLiteral("&Move to other folders"));
        if (E->MoveRole == 2) MovesWithFolder = true;
        const TCopyMode A = E->Action;
        if (A != cmLeftToRight) acL2R->setChecked(false);
        if (A != cmRightToLeft) acR2L->setChecked(false);
        if (A != cmDelete) acDelete->setChecked(false);
        if (A != cmMove) MovetoFolderXXX1->setChecked(false);
        if (A == cmLeftToRight || A == cmRightToLeft || A == cmMove || A == cmDelete || A == cmRename)
          acAlone->setChecked(false);
      }
      if (MovesWithFolder) {
        MovetoFolderXXX1->setEnabled(false);
        MovetoFolderXXX1->setText(QStringLiteral("&Move"));
      }
      acDelete->setEnabled(AnyLeft || AnyRight);
      acAlone->setEnabled(AnyLeft || AnyRight);
      if (AnyLeft && AnyRight) {
        acDelete->setText(QStringLiteral("DELETE Files From Both Sides"));
        acDelete->setEnabled(true);
      } else {
        acDelete->setText(QStringLiteral("DELETE Files"));
        acDelete->setEnabled((AnyLeft && R2L) || (AnyRight && L2R));
      }
      acL2R->setEnabled(AnyLeft);
      acR2L->setEnabled(AnyRight);
      acRemoveThisExtension->setEnabled(AnyLeft || AnyRight);
      acRemoveThisExtension->setText(QStringLiteral("Remove From List All Files With This Extension..."));
    }
    if (!NoItem)
      for (QAction* A : {SelectCompleteFolder, SelectSubtree, acRemoveFromList, acRevert}) A->setEnabled(true);
    NowCommandStates(NoItem ? std::vector<TPreviewNode>() : Sel);
    ThisItemShowsWhichFileIsBeingAffected1->setText(Q(MenuTitle));
  }
  acExpandAll->setEnabled(true);
  acCollapseAll->setEnabled(true);
}

void TFSyncStatus::NowCommandStates(const std::vector<TPreviewNode>& Sel) {
  bool Left = false, Right = false, Anywhere = false;
  for (TPreviewNode Row : Sel)
    if (const TFileListEntry* E = RowEntry(Row)) {
      Left = Left || (E->ExistsLeft() && !E->LeftIsFolder());
      Right = Right || (E->ExistsRight() && !E->RightIsFolder());
      Anywhere = Anywhere || E->ExistsLeft() || E->ExistsRight();
    }
  const int N = static_cast<int>(Sel.size());
  const bool Host = static_cast<bool>(DeleteEntryNow);
  for (QMenu* M : {sbmnDeleteNow, sbmnRenameNow}) M->menuAction()->setVisible(N > 0);
  if (N == 1) {
    const WideString Name = RowEntry(Sel.front())->GetFileName(false);
    sbmnDeleteNow->setTitle(Anywhere ? QStringLiteral("Delete ") + Q(Name) + QStringLiteral(" Now")
                                     : QStringLiteral("(deleted)"));
    sbmnRenameNow->setTitle(Anywhere ? QStringLiteral("Rename ") + Q(Name) + QStringLiteral(" Now")
                                     : QStringLiteral("Rename Now"));
  } else if (N > 1) {
    sbmnDeleteNow->setTitle(Anywhere ? QStringLiteral("Delete Now (%1 Items)").arg(N) : QStringLiteral("(all deleted)"));
    sbmnRenameNow->setTitle(Anywhere ? QStringLiteral("Rename Now (%1 Items)").arg(N) : QStringLiteral("Rename Now"));
  }
  for (QAction* A : {DeleteNowLeft, RenameLeft, mnOpenLeft}) A->setEnabled(Host && Left);
  for (QAction* A : {DeleteNowRight, RenameRight, mnOpenRight}) A->setEnabled(Host && Right);
  for (QAction* A : {DeleteNowBoth, RenameBoth, mnOpenBoth}) A->setEnabled(Host && Left && Right);
  const bool Files = Host && (Left || Right);
  for (QMenu* M : {sbmnOpenFiles, sbmnDeleteNow, sbmnRenameNow}) M->setEnabled(Files && Anywhere);
  EditPaths1->setEnabled(static_cast<bool>(ChangeBasePath));
  const TFileListEntry* Only = N == 1 ? RowEntry(Sel.front()) : nullptr;
  WhyConflict1->setVisible(Only != nullptr && Only->Action == cmConflict && !Only->GetRemark().empty());
  WhyConflict1->setEnabled(WhyConflict1->isVisible());
  const TFileListEntry* One = N == 1 ? RowEntry(Sel.front()) : nullptr;
  if (N == 0) acDiff->setEnabled(false);
  if (One != nullptr) acDiff->setEnabled(Host && One->ExistsLeft() && One->ExistsRight());
}

void TFSyncStatus::PopupMenu1EndPopup() {
  for (QAction* A : {SelectCompleteFolder, SelectSubtree, acL2R, acR2L, acAlone, acRevert, acRemoveFromList,
                     acClearSelection, acSelAll})
    A->setEnabled(true);
}

void TFSyncStatus::RedrawActions(TPreviewNode) {
  // The cells come from the entries: the visible rows are painted again.
  Tree->viewport()->update();
}

void TFSyncStatus::SetEntryAction(TPreviewNode Row, TFileListEntry& Entry, TCopyMode Code, bool LeavesList,
                                  bool NoRecount) {
  if (!ChangeAction) return;
  ChangeAction(Entry, Code, LeavesList, NoRecount, nullptr, false);
  if (Row != kNoPreviewNode) RedrawActions(Row);
}

bool TFSyncStatus::ChangeSelectedRows(TCopyMode Code, bool LeavesList) {
  const std::vector<TPreviewNode> Rows = ActiveSelection();
  if (Rows.empty()) return false;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  struct Restore {
    ~Restore() { QApplication::restoreOverrideCursor(); }
  } Guard;
  Tree->setUpdatesEnabled(false);
  for (TPreviewNode Row : Rows)
    if (TFileListEntry* E = RowEntry(Row)) SetEntryAction(Row, *E, Code, LeavesList, LeavesList);
  return true;
}

void TFSyncStatus::SetSelectionAction(TCopyMode Code) {
  if (!ChangeSelectedRows(Code, false)) return;
  for (QAction* A : {acL2R, acR2L, acDelete, MovetoFolderXXX1, acAlone}) A->setChecked(false);
  Tree->setUpdatesEnabled(true);
  Tree->viewport()->update();
  PopupMenu1EndPopup();
}

void TFSyncStatus::Delete1Click() {
  SetSelectionAction(cmDelete);
  acDelete->setChecked(true);
  if (!rgFilesToDelete->isEnabled()) {
    // The deletions are shown from now on, without refilling the tree.
    const bool Was = SuppressRefill;
    SuppressRefill = true;
    rgFilesToDelete->SetItemIndex(0);
    SuppressRefill = Was;
    for (QWidget* C : {static_cast<QWidget*>(rgFilesToDelete), static_cast<QWidget*>(lbDeleteL),
                       static_cast<QWidget*>(lbDeleteR)})
      C->setEnabled(true);
  }
}

void TFSyncStatus::ReverttoDefaultAction1Click() {
  SetSelectionAction(cmDefault);
  PopupMenu1Popup();
  PopupMenu1EndPopup();
}

void TFSyncStatus::RemoveFromList1Click() {
  if (!ChangeSelectedRows(cmNot, true)) return;
  // A row deleted with its folder's row is not deleted again.
  Tree->Model()->Remove(Tree->SelectedNodes());
  Tree->setUpdatesEnabled(true);
  if (const TPreviewNode Current = Tree->CurrentNode(); Current != kNoPreviewNode) Tree->ScrollToNode(Current);
  if (StatisticsChanged) StatisticsChanged();
  PopupMenu1EndPopup();
}

void TFSyncStatus::acSelAllExecute() {
  Tree->selectAll();
  Tree->setFocus();
}

void TFSyncStatus::acClearSelectionExecute() {
  Tree->clearSelection();
  PopupMenu1EndPopup();
}

WideString TFSyncStatus::RowFolderPath(TPreviewNode Row) const {
  const TFileListEntry* E = RowEntry(Row);
  if (E == nullptr) return WideString();
  return E->LeftIsFolder() || E->RightIsFolder() ? NormalizePathW(E->GetRelativePathName(false)) : E->GetFolder();
}

void TFSyncStatus::SelectNeighbours(bool Subtree) {
  const std::vector<TPreviewNode> Start = Tree->SelectedNodes();
  const auto Fits = [Subtree](const TFileListEntry& E, const WideString& Path) {
    if (Subtree) return IsSameOrSubPathW(E.GetFolder(), Path, false);
    return !(E.LeftIsFolder() || E.RightIsFolder()) && E.GetFolder() == Path;
  };
  for (TPreviewNode Row : Start) {
    const WideString Path = RowFolderPath(Row);
    const TFileListEntry* Own = RowEntry(Row);
    if (Own == nullptr) continue;
    const bool FolderRow = Own->LeftIsFolder() || Own->RightIsFolder();
    // A folder row works on the rows beneath it, a file row on its
    // neighbours.
    const TPreviewNode Below = FolderRow ? Tree->NodeBelow(Row) : Row;
    if (!FolderRow) {
      TPreviewNode Up = Tree->NodeAbove(Row);
      while (RowEntry(Up) != nullptr && Fits(*RowEntry(Up), Path)) {
        Tree->SetSelected(Up, true);
        Up = Tree->NodeAbove(Up);
      }
      if (Subtree && RowEntry(Up) != nullptr && RowFolderPath(Up) == Path) Tree->SetSelected(Up, true);
    } else if (Subtree) {
      Tree->SetSelected(Row, true);
    }
    for (TPreviewNode Down = Below; RowEntry(Down) != nullptr && Fits(*RowEntry(Down), Path);
         Down = Tree->NodeBelow(Down))
      Tree->SetSelected(Down, true);
  }
  Tree->viewport()->update();
  PopupMenu1EndPopup();
}

void TFSyncStatus::SelectAllItemsInThisFolder1Click() { SelectNeighbours(false); }
void TFSyncStatus::SelectAllItemsInThisSubTree1Click() { SelectNeighbours(true); }

// ---- Exclusions -------------------------------------------------------------------

namespace {

// Yes, No or (CancelAllowed) Cancel to a question: 1, 0 or -1.
int AskStore(const WideString& Question) {
  const bool Yes = UserDecision(Question, true, true, false, -1);
  if (Yes) return 1;
  return QuestionCancelled.load() ? -1 : 0;
}

WideString Extension(const WideString& Name) {
  const size_t Dot = Name.rfind(u'.');
  return Dot == WideString::npos ? WideString() : TrimWideStr(Name.substr(Dot));
}

}  // namespace

void TFSyncStatus::RemoveRow(TPreviewNode Row, bool FolderMode) {
  if (FolderMode && Tree->Model()->ChildCount(Row) > 0) {
    Tree->clearSelection();
    Tree->SetSelected(Row, true);
    RemoveFromList1Click();
    return;
  }
  if (TFileListEntry* E = RowEntry(Row); E != nullptr && ChangeAction)
    ChangeAction(*E, cmNot, true, true, nullptr, false);
  Tree->Model()->Remove(Row);
}

void TFSyncStatus::RemoveMatching(const WideString& Mask, bool Store, bool ExtensionMode) {
  if (!ChangeAction) return;
  QCoreApplication::processEvents();
  // The folders first: a folder that matches takes its whole content out
  // of the plan, also where its rows are not shown.
  TPreviewModel& M = *Tree->Model();
  for (int I = Tree->TopCount() - 1; I >= 0; --I) {
    const TPreviewNode Row = Tree->Top(I);
    if (M.ChildCount(Row) == 0) continue;
    if (TFileListEntry* E = RowEntry(Row)) ChangeAction(*E, cmNot, true, true, &Mask, ExtensionMode);
  }
  // Then the rows, from the last: children come before their folder. A
  // matching folder goes with its content; the files that match leave the
  // list together.
  const std::vector<TPreviewNode> Rows = M.Nodes();
  std::vector<TPreviewNode> Files;
  for (size_t I = Rows.size(); I-- > 0;) {
    const TPreviewNode Row = Rows[I];
    if (I % 1000 == 0) QCoreApplication::processEvents();
    if (!M.IsLive(Row)) continue;
    if (const TPreviewNode Above = M.ParentOf(Row); Above != kNoPreviewNode && !Tree->IsExpanded(Above)) continue;
    TFileListEntry* E = RowEntry(Row);
    if (E == nullptr || !MatchesPreviewRemovalMask(*E, Mask, ExtensionMode)) continue;
    if (M.ChildCount(Row) > 0) {
      RemoveRow(Row, true);
    } else {
      ChangeAction(*E, cmNot, true, true, nullptr, false);
      Files.push_back(Row);
    }
  }
  M.Remove(Files);
  if (Store && StoreExclusion)
    StoreExclusion(Mask, ExtensionMode ? TPreviewExclusion::Extension : TPreviewExclusion::Mask);
}

void TFSyncStatus::acRemoveThisExtensionExecute() {
  const std::vector<TPreviewNode> Sel = Tree->SelectedNodes();
  if (Sel.empty() || !ChangeAction) return;
  Tree->setUpdatesEnabled(false);
  struct Restore {
    QTreeView* T;
    ~Restore() { T->setUpdatesEnabled(true); }
  } Guard{Tree};
  if (Sel.size() == 1 && RowEntry(Sel.front()) != nullptr && RowEntry(Sel.front())->LeftIsFolder()) {
    const WideString Path = RowEntry(Sel.front())->GetRelativePathName(false);
    RemoveFromList1Click();
    if (AskStore(u"Store the exclusion of \"" + Path + u"\" in the profile?") == 1 && StoreExclusion)
      StoreExclusion(Path, TPreviewExclusion::Folder);
    return;
  }
  const WideString Question =
      Sel.size() == 1 ? u"Store the exclusion of \"" + Extension(RowEntry(Sel.front()) != nullptr
                                                                   ? RowEntry(Sel.front())->GetFileName(false)
                                                                   : WideString()) +
                            u"\" in the profile?"
                      : WideString(u"Store the exclusion of these file extensions in the profile?");
  const int Store = AskStore(Question);
  if (Store < 0) return;
  std::vector<WideString> Extensions;
  for (TPreviewNode Row : Sel) {
    const TFileListEntry* E = RowEntry(Row);
    if (E == nullptr || E->LeftIsFolder() || E->RightIsFolder()) continue;
    const WideString Ext = Extension(E->GetFileName(false));
    if (!Ext.empty()) Extensions.push_back(Ext);
  }
  for (const WideString& Ext : Extensions) RunGuarded([&] { RemoveMatching(Ext, Store == 1, true); }, "RemoveMatching");
  if (StatisticsChanged) StatisticsChanged();
  PopupMenu1EndPopup();
}

void TFSyncStatus::acNewExclusionMaskExecute() {
  if (!ChangeAction) return;
  const WideString Mask = TrimWideStr(Utf8ToWide(UserInput("Specify an exclusion mask to apply:", 255, false)));
  if (Mask.empty()) return;
  const int Store = AskStore(u"Store the exclusion of \"" + Mask + u"\" in the profile?");
  if (Store < 0) return;
  Tree->setUpdatesEnabled(false);
  RemoveMatching(Mask, Store == 1, false);
  Tree->setUpdatesEnabled(true);
  if (StatisticsChanged) StatisticsChanged();
}

// ---- Expanding and collapsing ----------------------------------------------------

namespace {

constexpr int32_t kWholeTreeLimit = 100000;

// Expands Row (its content loads as it opens) and, down to Levels more
// levels, the rows inside it; false once Go says stop.
bool ExpandDown(TPreviewTree& Tree, TPreviewNode Row, int32_t Levels, const std::function<bool()>& Go) {
  const TPreviewModel& M = *Tree.Model();
  if (M.ChildCount(Row) == 0 || Levels < 0) return true;
  if (!Go()) return false;
  Tree.SetExpanded(Row, true);
  for (int I = 0; I < M.ChildCount(Row); ++I)
    if (!ExpandDown(Tree, M.Child(Row, I), Levels - 1, Go)) return false;
  return true;
}

void CollapseDown(TPreviewTree& Tree, TPreviewNode Row) {
  for (int I = 0; I < Tree.Model()->ChildCount(Row); ++I) CollapseDown(Tree, Tree.Model()->Child(Row, I));
  Tree.SetExpanded(Row, false);
}

struct BusyCursor {
  BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

void TFSyncStatus::acExpandAllExecute() {
  BusyCursor Busy;
  const auto Always = [] { return true; };
  constexpr int32_t kAll = 1 << 30;
  const TPreviewNode Current = Tree->CurrentNode();
  if (Tree->IsSelected(Current) && Tree->Model()->ChildCount(Current) > 0) {
    Tree->Batch([&] { ExpandDown(*Tree, Current, LastPosition <= kWholeTreeLimit ? kAll : 0, Always); });
  } else if (LastPosition < kWholeTreeLimit) {
    Tree->setUpdatesEnabled(false);
    Tree->Batch([&] {
      for (int I = 0; I < Tree->TopCount(); ++I) ExpandDown(*Tree, Tree->Top(I), kAll, Always);
    });
    Tree->setUpdatesEnabled(true);
  } else {
    TFProgressForm* Progress = GetFProgressForm();
    ShowProgressTextA(Progress, "Expanding Tree Level " + std::to_string(ExpandLevel), true, "", false);
    const auto Go = [Progress] {
      QCoreApplication::processEvents();
      return UpdateProgress(Progress, 0);
    };
    Tree->setUpdatesEnabled(false);
    Tree->Batch([&] {
      for (int I = 0; I < Tree->TopCount(); ++I)
        if (!ExpandDown(*Tree, Tree->Top(I), ExpandLevel, Go)) break;
    });
    ++ExpandLevel;
    Tree->setUpdatesEnabled(true);
    EndProgress(Progress, false);
  }
  WriteSettingsText("PreviewTreeCollapsed", "0", "Main");
}

void TFSyncStatus::acCollapseAllExecute() {
  BusyCursor Busy;
  const TPreviewNode Current = Tree->CurrentNode();
  if (Tree->IsSelected(Current) && Tree->Model()->ChildCount(Current) > 0)
    Tree->Batch([&] { CollapseDown(*Tree, Current); });
  else
    Tree->collapseAll();
  WriteSettingsText("PreviewTreeCollapsed", "1", "Main");
  ExpandLevel = 0;
}

// ---- Acting on disk at once ---------------------------------------------------------

namespace {

enum class TSides : uint8_t { None, Left, Right, Both };

// The sides a command asked for that the entry has.
TSides SidesOf(const TFileListEntry& E, bool Left, bool Right) {
  if (Left && E.ExistsLeft()) return Right && E.ExistsRight() ? TSides::Both : TSides::Left;
  if (Right && E.ExistsRight()) return TSides::Right;
  return TSides::None;
}

WideString SideWords(TSides S) {
  switch (S) {
    case TSides::Both: return u"both sides";
    case TSides::Left: return u"the left side";
    case TSides::Right: return u"the right side";
    case TSides::None: break;
  }
  return WideString();
}

bool HasLeft(TSides S) { return S == TSides::Left || S == TSides::Both; }
bool HasRight(TSides S) { return S == TSides::Right || S == TSides::Both; }

WideString Counted(int32_t N, const char16_t* One, const char16_t* Many) {
  return N == 1 ? WideString(One) : Utf8ToWide(std::to_string(N)) + Many;
}

}  // namespace

void TFSyncStatus::DeleteNow(bool Left, bool Right) {
  if (!DeleteEntryNow) return;
  TFProgressForm* Progress = GetFProgressForm();
  ShowProgressTextA(Progress, "Deleting ... please wait", true, "", false);
  const auto GoOn = [Progress] {
    QCoreApplication::processEvents();
    return UpdateProgress(Progress, 0);
  };
  int32_t Count = 0;
  bool All = false;
  for (TPreviewNode Row : Tree->SelectedNodes()) {
    TFileListEntry* E = RowEntry(Row);
    if (E == nullptr) continue;
    const TSides Sides = SidesOf(*E, Left, Right);
    if (Sides == TSides::None) continue;
    if (!All) {
      const int32_t Answer = AskChoiceList(
          u"Do you want to delete " + E->GetFileName(false) + u" from " + SideWords(Sides) + u"?",
          {u"Yes, delete NOW.", u"No, skip.", u"Yes, delete all selected files."}, true, 2);
      if (Answer <= 0) break;
      if (Answer == 2) continue;
      All = Answer == 3;
    }
    if (!GoOn()) break;
    if (HasLeft(Sides) && DeleteEntryNow(*E, false)) ++Count;
    if (!GoOn()) break;
    if (HasRight(Sides) && DeleteEntryNow(*E, true)) ++Count;
  }
  EndProgress(Progress, false);
  Tree->viewport()->update();
  if (StatisticsChanged) StatisticsChanged();
  UserMessageW(Counted(Count, u"One file has been deleted.", u" files have been deleted."));
  PopupMenu1EndPopup();
}

void TFSyncStatus::RenameNow(bool Left, bool Right) {
  if (!RenameEntryNow) return;
  int32_t Count = 0;
  bool RemoteMet = false;
  WideString Error;
  for (TPreviewNode Row : Tree->SelectedNodes()) {
    TFileListEntry* E = RowEntry(Row);
    if (E == nullptr) continue;
    const TSides Sides = SidesOf(*E, Left, Right);
    if (Sides == TSides::None) continue;
    const WideString Name = E->GetFileName(false);
    WideString NewName;
    bool Cancelled = false;
    AskForInput(NewName, u"Enter new name for " + Name + u" on " + SideWords(Sides), 255, Cancelled, Name);
    if (Cancelled) break;
    if (NewName.empty() || NewName == Name) continue;
    Count += RenameEntryNow(*E, HasLeft(Sides), HasRight(Sides), NewName, RemoteMet, Error);
  }
  Tree->viewport()->update();
  if (StatisticsChanged) StatisticsChanged();
  if (RemoteMet) UserMessageW(u"This feature is not available for files on FTP or similar servers.");
  UserMessageW(Count == 0 ? u"0 files have been renamed.\n" + Error
                          : Counted(Count, u"One file has been renamed.", u" files have been renamed."));
  PopupMenu1EndPopup();
}

void TFSyncStatus::OpenFiles(bool Left, bool Right) {
  if (!EntryPath) return;
  const std::vector<TPreviewNode> Sel = Tree->SelectedNodes();
  const int32_t Sides = (Left ? 1 : 0) + (Right ? 1 : 0);
  if (Sel.size() > 1 &&
      !UserDecision(u"Open " + Utf8ToWide(std::to_string(Sel.size() * Sides)) + u" Files?", true, false, false, -1))
    return;
  for (TPreviewNode Row : Sel) {
    const TFileListEntry* E = RowEntry(Row);
    if (E == nullptr) continue;
    for (bool RightSide : {false, true}) {
      bool& Wanted = RightSide ? Right : Left;
      if (!Wanted || !(RightSide ? E->ExistsRight() : E->ExistsLeft())) continue;
      WideString Path = EntryPath(*E, RightSide, false);
      // A remote side that cannot be fetched is dropped for the rest.
      if (IsRemotePath(Path) && !(FetchForViewing && FetchForViewing(*E, RightSide, Path))) {
        Wanted = false;
        continue;
      }
      (void)OpenDocumentOrURL(WideToUtf8(Path));
    }
  }
  PopupMenu1EndPopup();
}

void TFSyncStatus::OpenFolders(bool Left, bool Right) {
  const std::vector<TPreviewNode> Sel = Tree->SelectedNodes();
  const TFileListEntry* E = Sel.empty() ? nullptr : RowEntry(Sel.front());
  for (bool RightSide : {false, true}) {
    if (!(RightSide ? Right : Left)) continue;
    const WideString Path = E != nullptr && EntryPath ? EntryPath(*E, RightSide, true)
                                                      : (RightSide ? profile_.RightPath : profile_.LeftPath);
    if (Path.empty() || IsRemotePath(Path)) continue;
    if (E != nullptr && !DirectoryExistsW(Path)) {
      const WideString Question = (RightSide ? u"Cannot access right path" : u"Cannot access left path") +
                                  WideString(u":\r\n") + Path + u". Should I try to create the folder?";
      if (!UserDecision(Question, false, false, false, -1) || !ForceFolderExists(Path)) continue;
    }
    (void)OpenDocumentOrURL(WideToUtf8(Path));
  }
}

void TFSyncStatus::acDiffExecute() {
  const std::string Tool = ReadSettingsString("DiffTool", "Main");
  const TFileListEntry* E = RowEntry(Tree->CurrentNode());
  if (Tool.empty()) {
    UserMessageW(u"Please specify your file comparison application in the Program Settings.");
  } else if (E != nullptr && EntryPath) {
    WideString Paths[2] = {EntryPath(*E, false, false), EntryPath(*E, true, false)};
    bool Fetched = true;
    for (bool RightSide : {false, true}) {
      WideString& P = Paths[RightSide ? 1 : 0];
      if (Fetched && IsRemotePath(P)) Fetched = FetchForViewing && FetchForViewing(*E, RightSide, P);
    }
    const QString Left = Q(Paths[0]), Right = Q(Paths[1]);
    const QString Setting = QString::fromStdString(Tool);
    if (!Fetched) {
      // A remote file that could not be fetched ends the command.
    } else if (QFileInfo(Setting).isDir() || Setting.trimmed().startsWith(QStringLiteral("tell application"))) {
      UserMessageW(u"The comparison application is set to an application folder or a script; such settings do "
                   u"not run here. Please enter a program and its arguments (%1 and %2 for the two files) in the "
                   u"Program Settings.");
    } else {
      // The paths go to the program as whole arguments, never through a
      // shell: %1 and %2 are replaced inside the arguments that hold them,
      // else the two paths are appended.
      QStringList Args = QProcess::splitCommand(Setting);
      const QString Program = Args.isEmpty() ? QString() : Args.takeFirst();
      bool Placed = false;
      for (QString& A : Args)
        if (A.contains(QStringLiteral("%1")) || A.contains(QStringLiteral("%2"))) {
          A.replace(QStringLiteral("%1"), Left).replace(QStringLiteral("%2"), Right);
          Placed = true;
        }
      if (!Placed) Args << Left << Right;
      QProcess Run;
      Run.start(Program, Args);
      if (!Run.waitForStarted())
        UserMessageW(u"The comparison application could not be started: " + W(Run.errorString()));
      else
        Run.waitForFinished(-1);
    }
  }
  activateWindow();
}

void TFSyncStatus::EditPaths1Click() {
  if (!BasePath || !ChangeBasePath) return;
  for (bool RightSide : {false, true}) {
    const WideString Old = BasePath(RightSide);
    WideString New;
    bool Cancelled = false;
    AskForInput(New, RightSide ? u"Change Right Path For All Files" : u"Change Left Path For All Files", 255,
                Cancelled, Old);
    if (Cancelled) return;
    New = TrimWideStr(New);
    if (New.empty() || New == Old) continue;
    (RightSide ? lbRightBaseFolder : lbLeftBaseFolder)->setText(Q(New));
    ChangeBasePath(RightSide, New);
  }
  Tree->viewport()->update();
}

void TFSyncStatus::FillAlternates(TFileListEntry& E) {
  TElWideStrings* Versions = E.GetFileDetails();
  if (Versions == nullptr || Versions->Count() == 0 || E.LeftIsFolder() || E.RightIsFolder() || !E.ExistsRight() ||
      !EntryPath)
    return;
  const WideString Folder = EntryPath(E, true, true);
  if (Folder.empty() || IsRemotePath(Folder)) return;
  Versions->Sort();
  const bool WithSeconds = !profile_.IgnoreSeconds;
  for (int32_t I = Versions->Count(); I-- > 0;) {
    const TAlternateVersion V = DescribeAlternateVersion(Versions->Get(I), Folder, E.RightTime, E.RightSize, WithSeconds);
    if (V.Missing) continue;
    QAction* A = mnAlternates->addAction(Q(V.Caption));
    A->setCheckable(true);
    A->setChecked(V.Current);
    A->setData(I + 1);
    connect(A, &QAction::triggered, this, [this, Tag = I + 1] { AlternateFilenameClick(Tag); });
  }
  mnAlternates->menuAction()->setVisible(!mnAlternates->actions().isEmpty());
}

void TFSyncStatus::AlternateFilenameClick(int32_t Tag) {
  const std::vector<TPreviewNode> Sel = Tree->SelectedNodes();
  if (Sel.size() != 1 || Tag <= 0) return;
  if (TFileListEntry* E = RowEntry(Sel.front())) UseAlternateVersion(Tag, *E);
}

bool TFSyncStatus::UseAlternateVersion(int32_t Index, TFileListEntry& E) {
  TElWideStrings* Versions = E.GetFileDetails();
  if (Versions == nullptr || Index < 1 || Index > Versions->Count() || !EntryPath) return false;
  const WideString Name = Versions->Get(Index - 1);
  const WideString Path = NormalizePathW(EntryPath(E, true, true) + u"/" + Name);
  int64_t Time = 0;
  const int64_t Size = IsRemotePath(Path) ? -1 : GetFileSizeW(Path, &Time);
  if (Size < 0) {
    UserMessageW(u"The file " + Path + u" cannot be found.");
    return false;
  }
  E.SetStoredName(Name, false);
  E.RightSize = Size;
  E.RightTime = Time;
  E.RightListedSize = -2;
  Tree->viewport()->update();
  return true;
}

void TFSyncStatus::acSeeFilteredExecute() {
  if (!FilteredItems) return;
  std::unique_ptr<TFShowStuff> Form(CreateShowStuffForm("Profile Configuration Summary", true, false));
  if (!Form) return;
  QString Text;
  for (const WideString& Path : FilteredItems()) Text += Q(Path) + QLatin1Char('\n');
  Form->Memo1->setPlainText(Text);
  Form->setWindowTitle(QStringLiteral("Filtered Items (skipped by a filter, not by a mask)"));
  Form->exec();
}

void TFSyncStatus::WhyConflict1Click() {
  const TFileListEntry* E = RowEntry(Tree->CurrentNode());
  if (E == nullptr) return;
  // A conflict the profile's rule resolves tells both versions, as its tooltip does.
  if (E->EditedOnBothSides() && E->Action != cmConflict && RowHint)
    UserMessageW(RowHint(*E));
  else if (E->Action != cmConflict)
    UserMessageW(u"No conflict.");
  else
    UserMessageW(E->GetRemark().empty() ? WideString(u"Unknown reason.") : E->GetRemark());
}
