/*
 * Shows the preview model in a tree view, fits its columns and paints its cells. The view tells
 * the model which rows are expanded, and the model uses that to place a row, so texts and joins
 * change as folders open and close. The fitted columns are measured from captions, sample texts
 * and the first rows, and Filename takes what is left. The delegate reads text, colours and
 * alignment through the model's roles and lets a joined cell paint over its neighbours, which
 * paint nothing themselves.
 */
#include "gui/preview/PreviewTree.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPainter>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

#include "foundation/NxFormatSettings.h"
#include "gui/ReadableColors.h"

namespace {

const QString kHtml = QStringLiteral("<html>");

}  // namespace

TPreviewTree::TPreviewTree(QWidget* Parent) : QTreeView(Parent), model_(new TPreviewModel(this)) {
  // Without this callback the model would treat each folder with children as collapsed and join
  // its cells even while it is open.
  model_->IsExpanded = [this](const QModelIndex& I) { return isExpanded(I); };
  // Must come before SetupColumns at the end, as the header has no sections to size until a model
  // is set.
  setModel(model_);
  setUniformRowHeights(true);
  setIndentation(18);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTreePosition(pcName);
  setItemDelegate(new TPreviewDelegate(this));
  header()->setStyleSheet(QStringLiteral("QHeaderView::section { background-color: silver; }"));
  connect(this, &QTreeView::expanded, this, [this](const QModelIndex& I) {
    if (const TPreviewNode N = NodeAt(I); N != kNoPreviewNode) emit FolderExpanded(N);
  });
  // The rows of an opened folder may need wider columns: once the folders
  // opened together have loaded their rows, one fit for all of them.
  connect(this, &TPreviewTree::FolderExpanded, this, [this](TPreviewNode) {
    // Folders opened in one go share a single zero-delay timer, which fires once control is back
    // in the event loop. The flag drops before the fit, so a later expansion can queue the next
    // one.
    if (refitQueued_) return;
    refitQueued_ = true;
    QTimer::singleShot(0, this, [this] {
      refitQueued_ = false;
      FitColumnsToContents();
    });
  });
  SetupColumns();
}

QString TPreviewTree::Text(TPreviewNode Node, int Column) const {
  // A node that is gone has an invalid index and gives an empty string. HTML cells come back with
  // their marker and tags.
  return model_->data(model_->IndexOf(Node, Column), Qt::DisplayRole).toString();
}

TPreviewNode TPreviewTree::Find(const QString& Name) const {
  for (TPreviewNode N : Nodes())
    if (Text(N, pcName) == Name) return N;
  return kNoPreviewNode;
}

bool TPreviewTree::IsSelected(TPreviewNode Node) const {
  const QModelIndex I = model_->IndexOf(Node);
  // Looking at column 0 is enough because selection goes by whole rows.
  return I.isValid() && selectionModel()->isSelected(I);
}

void TPreviewTree::SetSelected(TPreviewNode Node, bool Selected) {
  const QModelIndex I = model_->IndexOf(Node);
  if (!I.isValid()) return;
  selectionModel()->select(I, (Selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                                  QItemSelectionModel::Rows);
}

std::vector<TPreviewNode> TPreviewTree::SelectedNodes() const {
  std::vector<TPreviewNode> Out;
  for (const QModelIndex& I : selectionModel()->selectedRows(0))
    if (const TPreviewNode N = NodeAt(I); N != kNoPreviewNode) Out.push_back(N);
  // The selection model doesn't promise row order, so the nodes are sorted before they are handed
  // out.
  model_->SortInRowOrder(Out);
  return Out;
}

void TPreviewTree::SetCurrentNode(TPreviewNode Node, QItemSelectionModel::SelectionFlags Flags) {
  selectionModel()->setCurrentIndex(model_->IndexOf(Node), Flags | QItemSelectionModel::Rows);
}

void TPreviewTree::Batch(const std::function<void()>& Work) {
  // With a layout pending, opening a folder only records it.
  scheduleDelayedItemsLayout();
  Work();
  // Lays out once for everything Work opened, without waiting for the event loop, so row positions
  // are current on return.
  executeDelayedItemsLayout();
}

void TPreviewTree::SetupColumns() {
  // Filename takes the spare width, not the last column.
  header()->setStretchLastSection(false);
  header()->setMinimumSectionSize(20);
  FitColumnsToContents();
}

void TPreviewTree::FitColumnsToContents() {
  const QFontMetrics Metrics(font());
  // The cell's text margins (the delegate's 3 px each side) and its line.
  constexpr int kCellExtra = 3 + 3 + 2;
  int Widths[pcColumns] = {};
  for (int C = 0; C < pcColumns; ++C) {
    if (C == pcName) continue;
    // The caption sets the lower limit; sample texts and rows can only widen a column from here.
    Widths[C] = header()->sectionSizeHint(C);
  }
  // What every plan may show, so that a later row seldom widens a column.
  const int Date = Metrics.horizontalAdvance(QString::fromStdString(FormatDateTime("c", EncodeDate(2028, 12, 28) + EncodeTime(20, 58, 58, 0)))) + kCellExtra;
  // The sample moment has two digits in day, month, hour, minute and second, so times with shorter
  // fields fit as well.
  Widths[pcLeftDate] = std::max(Widths[pcLeftDate], Date);
  Widths[pcRightDate] = std::max(Widths[pcRightDate], Date);
  Widths[pcAction] = std::max(Widths[pcAction], Metrics.horizontalAdvance(QStringLiteral("CONFLICT")) + kCellExtra);
  int Rows = 0;
  for (TPreviewNode N : Nodes()) {
    // Bounds the text measuring on large trees. Rows past the limit don't widen a column, and
    // their text is elided if it's too long.
    if (++Rows > kFitRows) break;
    const TFileListEntry* E = EntryOf(N);
    if (E == nullptr) continue;
    for (int C = 0; C < pcColumns; ++C) {
      // Joined and covered cells are left out: a text meant for three columns would otherwise
      // stretch the first of them.
      if (C == pcName || PreviewCellSpan(*E, C, Place(N)) != 1) continue;
      const QString T = Text(N, C);
      // The tags would be measured as if they were visible text.
      if (T.isEmpty() || T.startsWith(kHtml)) continue;
      Widths[C] = std::max(Widths[C], Metrics.horizontalAdvance(T) + kCellExtra);
    }
  }
  for (int C = 0; C < pcColumns; ++C)
    if (C != pcName) setColumnWidth(C, Widths[C]);
  // Has to come last, since it works from the other columns' widths.
  FitFilenameColumn();
}

void TPreviewTree::FitFilenameColumn() {
  int Others = 0;
  for (int C = 0; C < pcColumns; ++C)
    if (C != pcName && !isColumnHidden(C)) Others += columnWidth(C);
  // With a viewport of 800 and 500 taken by the others, Filename gets 300, unless kMinNameWidth is
  // larger. In that case the columns run past the right edge, where there is no scroll bar to
  // reach them.
  setColumnWidth(pcName, std::max(kMinNameWidth, viewport()->width() - Others));
}

void TPreviewTree::resizeEvent(QResizeEvent* Event) {
  QTreeView::resizeEvent(Event);
  // Only Filename follows the window; the fitted columns keep their widths.
  FitFilenameColumn();
}

TPreviewPaint PreviewPaintOn(const QColor& Ground, const QColor& Text, const QPalette& Palette) {
  const QColor Dark = GroundOn(Ground, Palette.color(QPalette::Base));
  // An unchanged ground means the palette needs no adapting, so the given colours are used as they
  // are.
  if (Dark == Ground) return {Ground, Text, QColor(Qt::lightGray)};
  // A dark palette: dark rows, their texts made readable on them.
  return {Dark, ReadableOn(Text, Dark), Palette.color(QPalette::Mid)};
}

TPreviewDelegate::TPreviewDelegate(TPreviewTree* Tree) : QStyledItemDelegate(Tree), tree_(Tree) {}

void TPreviewDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
  const TPreviewNode Row = tree_->NodeAt(Index);
  const TFileListEntry* Entry = tree_->EntryOf(Row);
  if (Entry == nullptr) {
    QStyledItemDelegate::paint(Painter, Option, Index);
    return;
  }
  const int Column = Index.column();
  const int Span = PreviewCellSpan(*Entry, Column, tree_->Place(Row));
  if (Span == 0) return;  // the joined cell to the left draws here
  QRect Rect = Option.rect;
  // A rename at Action is widened by Right Date and Right Size. This assumes the columns stand in
  // their original order on screen.
  for (int C = Column + 1; C < Column + Span && C < pcColumns; ++C) Rect.setWidth(Rect.width() + tree_->columnWidth(C));
  const bool Selected = (Option.state & QStyle::State_Selected) != 0;
  // Selection replaces both of the row's colours, so the action colours don't show on it. The
  // replacements are adapted to the palette like the others.
  const TPreviewPaint Paint =
      PreviewPaintOn(Selected ? QColor(0xE0, 0xF4, 0xFF) : Index.data(Qt::BackgroundRole).value<QBrush>().color(),
                     Selected ? QColor(Qt::black) : Index.data(Qt::ForegroundRole).value<QBrush>().color(),
                     tree_->palette());
  const QColor Fore = Paint.Text;
  Painter->save();
  Painter->fillRect(Rect, Paint.Ground);
  Painter->setPen(Paint.Line);
  Painter->drawLine(Rect.topRight(), Rect.bottomRight());
  const QString Text = Index.data(Qt::DisplayRole).toString();
  // These margins and the line on the right edge are what kCellExtra allows for in
  // FitColumnsToContents; change them together, or fitted texts will be elided.
  const QRect Inner = Rect.adjusted(3, 0, -3, 0);
  if (Text.startsWith(kHtml)) {
    QTextDocument Doc;
    Doc.setDefaultFont(Option.font);
    Doc.setDocumentMargin(0);
    // No text width is set, so the document stays on one line and the clip below cuts off what
    // doesn't fit.
    Doc.setHtml(Text.mid(kHtml.size()));
    QAbstractTextDocumentLayout::PaintContext Ctx;
    // The document takes its default text colour from this palette, not from the painter's pen.
    Ctx.palette.setColor(QPalette::Text, Fore);
    Painter->translate(Inner.left(), Inner.top() + (Inner.height() - Doc.size().height()) / 2);
    // Set after the translation, so the rectangle starts at 0, 0 in the document's coordinates.
    Painter->setClipRect(QRect(0, 0, Inner.width(), Inner.height()));
    Doc.documentLayout()->draw(Painter, Ctx);
  } else {
    Painter->setPen(Fore);
    Painter->setFont(Option.font);
    const Qt::Alignment Align = Index.data(Qt::TextAlignmentRole).value<Qt::Alignment>();
    Painter->drawText(Inner, static_cast<int>(Align), Option.fontMetrics.elidedText(Text, Qt::ElideRight, Inner.width()));
  }
  // Undoes the translation, clip, pen and font so that the next cell starts from a clean state.
  Painter->restore();
}
