#include "gui/preview/PreviewTree.h"

#include <QAbstractTextDocumentLayout>
#include <QHeaderView>
#include <QPainter>
#include <QTextDocument>

namespace {

QString Q(const WideString& Text) { return QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size())); }
QColor Rgb(uint32_t C) { return QColor(static_cast<int>((C >> 16) & 0xFF), static_cast<int>((C >> 8) & 0xFF),
                                       static_cast<int>(C & 0xFF)); }

Qt::Alignment ToQt(TPreviewAlign A) {
  switch (A) {
    case TPreviewAlign::Centre: return Qt::AlignHCenter | Qt::AlignVCenter;
    case TPreviewAlign::Right: return Qt::AlignRight | Qt::AlignVCenter;
    case TPreviewAlign::Left: break;
  }
  return Qt::AlignLeft | Qt::AlignVCenter;
}

const QString kHtml = QStringLiteral("<html>");

}  // namespace

TPreviewItem::TPreviewItem(TPreviewTree* Tree, TFileListEntry* Entry) : QTreeWidgetItem(Tree, kType), Entry(Entry) {}
TPreviewItem::TPreviewItem(TPreviewItem* Parent, TFileListEntry* Entry)
    : QTreeWidgetItem(Parent, kType), Entry(Entry) {}

TPreviewRowPlace TPreviewItem::Place() const {
  TPreviewRowPlace P;
  P.HasChildren = childCount() > 0;
  P.Collapsed = P.HasChildren && !isExpanded();
  if (const TPreviewItem* Above = TPreviewTree::ItemOf(parent())) {
    P.ParentEntry = Above->Entry;
    P.UnderOwnParent = Above->Entry != nullptr && Entry != nullptr &&
                       Above->Entry->GetRelativePathName(false) == Entry->GetFolder();
  } else {
    P.UnderOwnParent = Entry != nullptr && Entry->GetFolder().empty();
  }
  return P;
}

QVariant TPreviewItem::data(int Column, int Role) const {
  const auto* Tree = static_cast<const TPreviewTree*>(treeWidget());
  if (Entry == nullptr || Tree == nullptr || Column < 0 || Column >= pcColumns) return QTreeWidgetItem::data(Column, Role);
  switch (Role) {
    case Qt::DisplayRole: return Q(PreviewCellText(*Entry, Column, Place(), Tree->Context));
    case Qt::ToolTipRole:
      if (IsPreviewFolderRow(*Entry)) return Q(Entry->GetRelativePathName(false));
      return Column == pcName ? Q(Entry->GetFileName(false)) : QVariant();
    case Qt::TextAlignmentRole: return QVariant::fromValue(ToQt(PreviewCellAlign(*Entry, Column, Place())));
    case Qt::ForegroundRole: return QBrush(Rgb(PreviewCellColors(*Entry, Column, Tree->Context).Text));
    case Qt::BackgroundRole: return QBrush(Rgb(PreviewCellColors(*Entry, Column, Tree->Context).Background));
    default: return QTreeWidgetItem::data(Column, Role);
  }
}

TPreviewTree::TPreviewTree(QWidget* Parent) : QTreeWidget(Parent) {
  setColumnCount(pcColumns);
  setHeaderLabels({QStringLiteral("No."), QStringLiteral("Filename"), QStringLiteral("Left Date"),
                   QStringLiteral("Size"), QStringLiteral("Action"), QStringLiteral("Right Date"),
                   QStringLiteral("Size")});
  setUniformRowHeights(true);
  setIndentation(18);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTreePosition(pcName);
  setItemDelegate(new TPreviewDelegate(this));
  header()->setStyleSheet(QStringLiteral("QHeaderView::section { background-color: silver; }"));
  SetupColumns();
}

void TPreviewTree::SetupColumns() {
  static const int Widths[pcColumns] = {56, 176, 165, 100, 61, 165, 100};
  QTreeWidgetItem* H = headerItem();
  H->setText(pcName, QStringLiteral("    Filename"));
  H->setText(pcLeftSize, QStringLiteral("Size "));
  H->setText(pcRightSize, QStringLiteral("Size "));
  for (int C = 0; C < pcColumns; ++C) {
    setColumnWidth(C, Widths[C]);
    const Qt::Alignment A = C == pcLeftSize || C == pcRightSize ? Qt::AlignRight : C == pcAction ? Qt::AlignHCenter
                                                                                               : Qt::AlignLeft;
    H->setTextAlignment(C, A | Qt::AlignVCenter);
  }
  FitFilenameColumn();
}

void TPreviewTree::FitFilenameColumn() {
  int Sum = 0;
  for (int C = 0; C < pcColumns; ++C) Sum += columnWidth(C);
  const int Name = columnWidth(pcName) + viewport()->width() - 30 - Sum;
  if (Name > 40) setColumnWidth(pcName, Name);
}

void TPreviewTree::resizeEvent(QResizeEvent* Event) {
  QTreeWidget::resizeEvent(Event);
  FitFilenameColumn();
}

TPreviewDelegate::TPreviewDelegate(TPreviewTree* Tree) : QStyledItemDelegate(Tree), tree_(Tree) {}

void TPreviewDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
  const TPreviewItem* Row = tree_->ItemAt(Index);
  if (Row == nullptr || Row->Entry == nullptr) {
    QStyledItemDelegate::paint(Painter, Option, Index);
    return;
  }
  const int Column = Index.column();
  const int Span = PreviewCellSpan(*Row->Entry, Column, Row->Place());
  if (Span == 0) return;  // the joined cell to the left draws here
  QRect Rect = Option.rect;
  for (int C = Column + 1; C < Column + Span && C < pcColumns; ++C) Rect.setWidth(Rect.width() + tree_->columnWidth(C));
  const bool Selected = (Option.state & QStyle::State_Selected) != 0;
  const QColor Back = Selected ? QColor(0xE0, 0xF4, 0xFF) : Index.data(Qt::BackgroundRole).value<QBrush>().color();
  const QColor Fore = Selected ? QColor(Qt::black) : Index.data(Qt::ForegroundRole).value<QBrush>().color();
  Painter->save();
  Painter->fillRect(Rect, Back);
  Painter->setPen(QColor(Qt::lightGray));
  Painter->drawLine(Rect.topRight(), Rect.bottomRight());
  const QString Text = Index.data(Qt::DisplayRole).toString();
  const QRect Inner = Rect.adjusted(3, 0, -3, 0);
  if (Text.startsWith(kHtml)) {
    QTextDocument Doc;
    Doc.setDefaultFont(Option.font);
    Doc.setDocumentMargin(0);
    Doc.setHtml(Text.mid(kHtml.size()));
    QAbstractTextDocumentLayout::PaintContext Ctx;
    Ctx.palette.setColor(QPalette::Text, Fore);
    Painter->translate(Inner.left(), Inner.top() + (Inner.height() - Doc.size().height()) / 2);
    Painter->setClipRect(QRect(0, 0, Inner.width(), Inner.height()));
    Doc.documentLayout()->draw(Painter, Ctx);
  } else {
    Painter->setPen(Fore);
    Painter->setFont(Option.font);
    const Qt::Alignment Align = Index.data(Qt::TextAlignmentRole).value<Qt::Alignment>();
    Painter->drawText(Inner, static_cast<int>(Align), Option.fontMetrics.elidedText(Text, Qt::ElideRight, Inner.width()));
  }
  Painter->restore();
}
