// TFSyncStatus: the preview window in a Qt layout, filled by the host
// profile through TPreviewView.
#include "gui/SyncStatus.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "foundation/NxGlobal.h"
#include "gui/QtMainThread.h"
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

QTreeWidgetItem* Item(TPreviewView::TNode Node) { return static_cast<QTreeWidgetItem*>(Node); }

// Column of the row's name; the columns the host styles are 2 (left side),
// 4 (right side) and 5 (remark).
enum { kColNumber, kColName, kColLeft, kColAction, kColRight, kColRemark, kColumns };

}  // namespace

TFSyncStatus::TFSyncStatus(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName(QStringLiteral("FSyncStatus"));
  setWindowTitle(QStringLiteral("Synchronization Preview"));
  setToolTip(QStringLiteral("Please right-click the file list to see the options you have here."));
  setModal(false);
  setMinimumSize(900, 537);
  resize(900, 537);
  auto* Outer = new QVBoxLayout(this);
  auto* Summary = new QGridLayout;
  const auto Pair = [&](const char* Caption, const char* CaptionName, const char* Name, const QColor& Color, int Row,
                        int Column) {
    auto* C = Named<QLabel>(this, CaptionName);
    C->setText(QString::fromLatin1(Caption));
    Summary->addWidget(C, Row, Column * 2);
    auto* L = Named<QLabel>(this, Name);
    if (Color.isValid()) L->setStyleSheet(QStringLiteral("color: %1").arg(Color.name()));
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
  Tree = Named<QTreeWidget>(this, "Tree");
  Tree->setColumnCount(kColumns);
  Tree->setHeaderLabels({QStringLiteral("#"), QStringLiteral("Name"), QStringLiteral("Left Side"),
                         QStringLiteral("Action"), QStringLiteral("Right Side"), QStringLiteral("Remark")});
  Tree->setUniformRowHeights(true);
  Tree->header()->setSectionResizeMode(kColName, QHeaderView::Stretch);
  Outer->addWidget(Tree, 1);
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

void TFSyncStatus::BeginTreeFill(int32_t) {
  filling_ = true;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  Tree->hide();
  Tree->setUpdatesEnabled(false);
  Tree->clear();
}

void TFSyncStatus::EndTreeFill(bool Expand) {
  if (!filling_) return;
  filling_ = false;
  if (Expand) Tree->expandAll();
  Tree->setUpdatesEnabled(true);
  Tree->show();
  QApplication::restoreOverrideCursor();
}

void TFSyncStatus::ClearTree() { Tree->clear(); }

TPreviewView::TNode TFSyncStatus::AddNode(TNode Parent, const TPreviewRow& Row) {
  auto* Node = Parent != nullptr ? new QTreeWidgetItem(Item(Parent)) : new QTreeWidgetItem(Tree);
  Node->setText(kColNumber, QString::number(Row.Index));
  Node->setText(kColName, Q(Row.Name));
  Node->setText(kColLeft, Q(Row.LeftText));
  Node->setText(kColAction, Q(Row.ActionText));
  Node->setText(kColRight, Q(Row.RightText));
  Node->setData(kColName, Qt::UserRole, Q(Row.Name));
  Node->setFlags(Node->flags() & ~Qt::ItemIsUserCheckable);
  return Node;
}

void TFSyncStatus::DeleteNode(TNode Node) { delete Item(Node); }

bool TFSyncStatus::HasChildren(TNode Node) const { return Node != nullptr && Item(Node)->childCount() > 0; }

bool TFSyncStatus::IsTopLevel(TNode Node) const { return Node != nullptr && Item(Node)->parent() == nullptr; }

WideString TFSyncStatus::NodeName(TNode Node) const {
  return Node != nullptr ? W(Item(Node)->data(kColName, Qt::UserRole).toString()) : WideString();
}

void TFSyncStatus::SetCellStyle(TNode Node, int32_t Column, int32_t Style) {
  if (Node == nullptr || Column < 0 || Column >= kColumns) return;
  QTreeWidgetItem* I = Item(Node);
  switch (Style) {
    case 2: {  // a stored name differs from the shown one
      QFont F = I->font(Column);
      F.setItalic(true);
      I->setFont(Column, F);
      break;
    }
    case 3: I->setForeground(Column, QBrush(Qt::darkBlue)); break;  // the side that moves
    case 5: I->setForeground(Column, QBrush(Qt::darkGray)); break;  // a folder shown collapsed
    default: break;
  }
}

void TFSyncStatus::SetLabel(const std::string& Name, const WideString& Text) {
  if (auto* L = findChild<QLabel*>(QString::fromStdString(Name))) L->setText(Q(Text));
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
