// TFSyncStatus: the preview window in a Qt layout, filled by the host
// profile through TPreviewView.
#include "gui/SyncStatus.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "gui/QtMainThread.h"
#include "platform/WideString.h"

std::function<void(TFSyncStatus&)> TFSyncStatus::ShownObserver;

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
  setWindowTitle(QStringLiteral("Sync Preview"));
  setModal(false);
  resize(760, 520);
  auto* Outer = new QVBoxLayout(this);
  auto* Filters = new QHBoxLayout;
  rgState = MakeGroup(this, "rgState", "Show", {u"Show &All", u"A&ffected", u"&L to R", u"&R to L", u"&Unaffected"});
  rgExistence = MakeGroup(this, "rgExistence", "Existence", {u"Sho&w All", u"&One Side", u"&Both Sides"});
  rgMovedFiles = MakeGroup(this, "rgMovedFiles", "Moved Files", {u"S&how", u"Show &Only", u"Do&n't Show"});
  rgFilesToDelete = MakeGroup(this, "rgFilesToDelete", "Files To Delete", {u"S&how", u"Show &Only", u"Do&n't Show"});
  rgAdjustMovedFiles = MakeGroup(this, "rgAdjustMovedFiles", "Adjust Moved Files", {u"On the L&eft", u"R&ight"});
  for (TElRadioGroup* G : {rgState, rgExistence, rgMovedFiles, rgFilesToDelete, rgAdjustMovedFiles})
    Filters->addWidget(G);
  Outer->addLayout(Filters);
  Tree = Named<QTreeWidget>(this, "Tree");
  Tree->setColumnCount(kColumns);
  Tree->setHeaderLabels({QStringLiteral("#"), QStringLiteral("Name"), QStringLiteral("Left Side"),
                         QStringLiteral("Action"), QStringLiteral("Right Side"), QStringLiteral("Remark")});
  Tree->setUniformRowHeights(true);
  Tree->header()->setSectionResizeMode(kColName, QHeaderView::Stretch);
  Outer->addWidget(Tree, 1);
  auto* Stats = new QGridLayout;
  const auto Stat = [&](const char* Name, const char* Caption, int Row, int Column) {
    Stats->addWidget(new QLabel(QString::fromLatin1(Caption), this), Row, Column * 2);
    auto* L = Named<QLabel>(this, Name);
    Stats->addWidget(L, Row, Column * 2 + 1);
    return L;
  };
  lbLeftToRight = Stat("lbLeftToRight", "Left to Right:", 0, 0);
  lbRightToLeft = Stat("lbRightToLeft", "Right to Left:", 1, 0);
  lbMoveL = Stat("lbMoveL", "Moves Left:", 0, 1);
  lbMoveR = Stat("lbMoveR", "Moves Right:", 1, 1);
  lbDeleteL = Stat("lbDeleteL", "Deletions Left:", 0, 2);
  lbDeleteR = Stat("lbDeleteR", "Deletions Right:", 1, 2);
  lbTotalFilesShown = Stat("lbTotalFilesShown", "Files Shown:", 0, 3);
  Outer->addLayout(Stats);
  auto* Buttons = new QHBoxLayout;
  btMenu = Named<QPushButton>(this, "btMenu");
  btMenu->setText(QStringLiteral("Menu"));
  btStart = Named<QPushButton>(this, "btStart");
  btStart->setText(QStringLiteral("Synchronize"));
  btStart->setDefault(true);
  btCancel = Named<QPushButton>(this, "btCancel");
  btCancel->setText(QStringLiteral("Cancel"));
  Buttons->addWidget(btMenu);
  Buttons->addStretch(1);
  Buttons->addWidget(btStart);
  Buttons->addWidget(btCancel);
  Outer->addLayout(Buttons);
  connect(btStart, &QPushButton::clicked, this, [this] {
    result_ = 1;
    done(1);
  });
  connect(btCancel, &QPushButton::clicked, this, [this] {
    result_ = 2;
    done(2);
  });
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
