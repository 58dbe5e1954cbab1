// The profile overview's tree list: cell data, the painting of HTML cells and
// of cells that span later columns, group check states and the image list.
#include "gui/main/ProfileOverview.h"

#include <QTextCursor>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

#include "gui/ReadableColors.h"

namespace {

// The column whose span covers Column, or Column itself.
int SpanStart(const QTreeWidgetItem* Row, int Column) {
  // Walks left from the neighbour, so the nearest span that reaches past Column wins. With a span
  // of 3 set at column 1, column 3 finds 1 + 3 = 4 > 3 and yields 1, while column 4 finds nothing
  // and yields itself.
  for (int C = Column - 1; C >= 0; --C)
    if (C + TProfileOverview::Span(Row, C) > Column) return C;
  return Column;
}

}  // namespace

// Draws a cell's panel, check box and picture; the text is drawn by the list
// (its own cells here, spanning cells after the whole row).
class TOverviewCellDelegate : public QStyledItemDelegate {
 public:
  // The list becomes the delegate's QObject parent and so deletes it; setItemDelegate alone takes
  // no ownership.
  explicit TOverviewCellDelegate(TProfileOverview* List) : QStyledItemDelegate(List), list_(List) {}

  // Runs once per cell, before drawRow adds the spanning texts. The text of a spanning cell can't
  // be drawn here, because the panels of the cells to its right are painted later and would cover
  // it.
  void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    QStyleOptionViewItem Opt(Option);
    initStyleOption(&Opt, Index);
    // Emptied so that the style paints only panel, check box and icon; otherwise the text would
    // appear twice, and HTML as raw markup.
    Opt.text.clear();
    const QWidget* W = Opt.widget;
    QStyle* Style = W ? W->style() : QApplication::style();
    Style->drawControl(QStyle::CE_ItemViewItem, &Opt, Painter, W);
    const QTreeWidgetItem* Row = list_->itemFromIndex(Index);
    if (!Row) return;
    const int Column = Index.column();
    // Covered cells and cells that span others stop here; drawRow paints the spanning text across
    // the full width.
    if (SpanStart(Row, Column) != Column || TProfileOverview::Span(Row, Column) > 1) return;
    list_->PaintCellText(Painter, Option, Index, Option.rect.adjusted(3, 0, -3, 0));
  }

 private:
  TProfileOverview* list_;
};

TProfileOverview::TProfileOverview(QWidget* Parent) : QTreeWidget(Parent) {
  setObjectName(QStringLiteral("clbMultiple"));
  setColumnCount(ColumnCount);
  // Two lines: the profile rows' captions above, their detail rows' below.
  setHeaderLabels({QString(), QStringLiteral("Profile Name\nLeft-Hand Folder"), QStringLiteral("\nDir."),
                   QStringLiteral("Last Run\nRight-Hand Folder"), QStringLiteral("Last Result"),
                   QStringLiteral("Next Run")});
  setItemDelegate(new TOverviewCellDelegate(this));
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setRootIsDecorated(true);
  // Column 0 (45 pixels) holds the branch mark, the check box and the icon.
  setIndentation(12);
  setIconSize(QSize(12, 12));
  // The view takes one row's height for all of them, so every row has to fit the same height.
  setUniformRowHeights(true);
  header()->setStretchLastSection(false);
}

// Constructing the item with its parent appends it there and hands over ownership, so the caller
// must not delete the returned row while the tree keeps it.
QTreeWidgetItem* TProfileOverview::AddRow(QTreeWidgetItem* Parent, bool CheckBox) {
  auto* Row = Parent ? new QTreeWidgetItem(Parent) : new QTreeWidgetItem(this);
  Qt::ItemFlags Flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (CheckBox) Flags |= Qt::ItemIsUserCheckable;
  Row->setFlags(Flags);
  // Qt draws a box only when a check state is stored; the flag alone merely lets the user toggle
  // it.
  if (CheckBox) Row->setCheckState(0, Qt::Unchecked);
  Row->setData(0, TagRole, -1);
  return Row;
}

// Column must be below ColumnCount. The span is cut at the last column: column 4 with a span of 5
// becomes 6 - 4 = 2. Fill a row from left to right, because a wide cell empties the cells it
// covers, and text put into a covered cell afterwards is not painted.
void TProfileOverview::SetCell(QTreeWidgetItem* Row, int Column, const QString& Text, bool Html, int Span,
                               const QColor& Color) {
  if (Span < 1) Span = 1;
  if (Column + Span > ColumnCount) Span = ColumnCount - Column;
  Row->setText(Column, Text);
  Row->setData(Column, HtmlRole, Html);
  Row->setData(Column, SpanRole, Span);
  // An invalid colour clears the role, so the cell follows the palette even after that changes.
  Row->setData(Column, OwnColorRole, Color.isValid() ? QVariant(Color) : QVariant());
  for (int C = Column + 1; C < Column + Span; ++C) {
    Row->setText(C, QString());
    // A covered cell loses any span of its own, which keeps spans from overlapping to the right.
    Row->setData(C, SpanRole, 1);
  }
}

QString TProfileOverview::CellText(const QTreeWidgetItem* Row, int Column) { return Row->text(Column); }

int TProfileOverview::Span(const QTreeWidgetItem* Row, int Column) {
  const QVariant V = Row->data(Column, SpanRole);
  return V.isValid() ? std::max(1, V.toInt()) : 1;
}

bool TProfileOverview::IsHtml(const QTreeWidgetItem* Row, int Column) { return Row->data(Column, HtmlRole).toBool(); }

QColor TProfileOverview::CellTextColor(const QTreeWidgetItem* Row, int Column, bool Selected, const QPalette& Palette) {
  if (Selected) return Palette.color(QPalette::HighlightedText);
  const QColor Own = OwnColor(Row, Column);
  return Own.isValid() ? Own : Palette.color(QPalette::Text);
}

QColor TProfileOverview::OwnColor(const QTreeWidgetItem* Row, int Column) {
  const QVariant V = Row->data(Column, OwnColorRole);
  return V.isValid() ? V.value<QColor>() : QColor();
}

// An unset tag reads as -1 and not as 0, since 0 is a valid index.
int32_t TProfileOverview::Tag(const QTreeWidgetItem* Row) {
  const QVariant V = Row->data(0, TagRole);
  return V.isValid() ? V.toInt() : -1;
}

void TProfileOverview::SetTag(QTreeWidgetItem* Row, int32_t Tag) { Row->setData(0, TagRole, Tag); }

int32_t TProfileOverview::ImageIndex(const QTreeWidgetItem* Row, int Column) {
  const QVariant V = Row->data(Column, IconRole);
  return V.isValid() ? V.toInt() : -1;
}

// Keeps the index beside the finished icon, because the icon's colours are fixed when it is drawn
// and changeEvent needs the index to draw it again.
void TProfileOverview::SetImageIndex(QTreeWidgetItem* Row, int32_t Index, int Column) {
  Row->setData(Column, IconRole, Index);
  // A row not yet in a tree has no palette of its own to ask, so the application's is used.
  const QTreeWidget* Tree = Row->treeWidget();
  Row->setIcon(Column, Index >= 0 ? ImageOfIndex(Index, Tree != nullptr ? Tree->palette() : QApplication::palette())
                                  : QIcon());
}

void TProfileOverview::changeEvent(QEvent* Event) {
  QTreeWidget::changeEvent(Event);
  if (Event->type() != QEvent::PaletteChange) return;
  for (QTreeWidgetItem* Row : RowsInDisplayOrder())
    for (int Column = 0; Column < columnCount(); ++Column) {
      const int32_t Index = ImageIndex(Row, Column);
      if (Index >= 0) Row->setIcon(Column, ImageOfIndex(Index, palette()));
    }
}

// Tests the flag and not the stored check state, so it agrees with what AddRow was asked for.
bool TProfileOverview::ShowsCheckBox(const QTreeWidgetItem* Row) {
  return (Row->flags() & Qt::ItemIsUserCheckable) != 0;
}

bool TProfileOverview::IsGroupRow(const QTreeWidgetItem* Row) { return Row->data(0, GroupRowRole).toBool(); }

void TProfileOverview::MakeGroupRow(QTreeWidgetItem* Row) {
  Row->setData(0, GroupRowRole, true);
  for (int C = 0; C < ColumnCount; ++C) Row->setBackground(C, GroupRowBackground);
}

std::vector<QTreeWidgetItem*> TProfileOverview::RowsInDisplayOrder() const {
  std::vector<QTreeWidgetItem*> Rows;
  // The iterator takes only a non-const tree, hence the cast; nothing is changed here. Collapsed
  // and hidden rows are visited too.
  for (QTreeWidgetItemIterator It(const_cast<TProfileOverview*>(this)); *It; ++It) Rows.push_back(*It);
  return Rows;
}

// Looks at top-level rows that have children and a box, and counts only their direct children. A
// changed state makes the tree emit itemChanged, so a handler of that signal that calls this must
// expect to be entered again.
void TProfileOverview::RecomputeGroupChecks() {
  for (int I = 0; I < topLevelItemCount(); ++I) {
    QTreeWidgetItem* Group = topLevelItem(I);
    if (Group->childCount() == 0 || !ShowsCheckBox(Group)) continue;
    int Boxes = 0, Checked = 0;
    for (int C = 0; C < Group->childCount(); ++C) {
      const QTreeWidgetItem* Child = Group->child(C);
      if (!ShowsCheckBox(Child)) continue;
      ++Boxes;
      if (Child->checkState(0) == Qt::Checked) ++Checked;
    }
    // Two of three boxes checked gives partially checked. Zero is tested first, so a group whose
    // children have no boxes (0 of 0) ends unchecked rather than checked.
    Group->setCheckState(0, Checked == 0 ? Qt::Unchecked : Checked == Boxes ? Qt::Checked : Qt::PartiallyChecked);
  }
}

QIcon TProfileOverview::ImageOfIndex(int32_t Index) { return ImageOfIndex(Index, QApplication::palette()); }

QIcon TProfileOverview::ImageOfIndex(int32_t Index, const QPalette& Palette) {
  const bool Folder = Index == 10 || Index == 11;
  const QColor Base = Palette.color(QPalette::Base);
  // Graphics need a contrast of 3 to their ground.
  const QColor Plain = Folder && ContrastRatio(FolderTextColor, Base) >= 3 ? FolderTextColor : Palette.color(QPalette::Text);
  // The chosen colour matters to the arrows only; the dots have fixed colours.
  QIcon Icon(DrawImageOfIndex(Index, Plain));
  // Arrows get a second picture that the view uses on selected rows, where the normal colour could
  // vanish against the highlight.
  if ((Index >= 3 && Index <= 5) || Folder)
    Icon.addPixmap(DrawImageOfIndex(Index, Palette.color(QPalette::HighlightedText)), QIcon::Selected);
  return Icon;
}

// Draws on a transparent 16 by 16 ground, which the list shows at its icon size of 12. An index
// without a drawing gives an empty but valid picture, unlike the null icon that SetImageIndex sets
// for -1.
QPixmap TProfileOverview::DrawImageOfIndex(int32_t Index, const QColor& ArrowColor) {
  QPixmap Picture(16, 16);
  Picture.fill(Qt::transparent);
  QPainter P(&Picture);
  P.setRenderHint(QPainter::Antialiasing);
  auto Dot = [&P](const QColor& Fill) {
    P.setPen(Fill.darker(140));
    P.setBrush(Fill);
    P.drawEllipse(QRectF(2.5, 2.5, 11, 11));
  };
  auto Arrow = [&P](bool ToRight, bool ToLeft, const QColor& Color) {
    P.setPen(QPen(Color, 1.6));
    P.drawLine(QPointF(2, 8), QPointF(14, 8));
    if (ToRight) P.drawPolyline(QPolygonF({QPointF(10, 4), QPointF(14, 8), QPointF(10, 12)}));
    if (ToLeft) P.drawPolyline(QPolygonF({QPointF(6, 4), QPointF(2, 8), QPointF(6, 12)}));
  };
  switch (Index) {
    case 0: Dot(QColor(0x4A, 0x90, 0xD9)); break;   // runs automatically
    case 1: Dot(QColor(0xF5, 0xA6, 0x23)); break;   // running
    case 2: Dot(QColor(0x7E, 0xD3, 0x21)); break;   // ran within the last day
    case 3: Arrow(true, false, ArrowColor); break;
    case 4: Arrow(false, true, ArrowColor); break;
    case 5: Arrow(true, true, ArrowColor); break;
    case 6: Dot(QColor(0x41, 0x75, 0x05)); break;   // automatic and recent
    case 7: Dot(QColor(0xD0, 0x02, 0x1B)); break;   // problem
    case 8: Dot(QColor(0x9B, 0x9B, 0x9B)); break;   // disabled
    case 10: Arrow(true, false, ArrowColor); break;
    case 11: Arrow(false, true, ArrowColor); break;
    case 12:                                         // unresolved conflicts: a warning
      Dot(QColor(0xF5, 0xA6, 0x23));
      P.setPen(QPen(QColor(0x40, 0x20, 0x00), 1.6));
      P.drawLine(QPointF(8, 5), QPointF(8, 9));
      P.drawPoint(QPointF(8, 11.2));
      break;
    default: break;                                  // 9: none
  }
  // Painting ends before the pixmap is handed out; the painter's destructor would run only after
  // the return value is made.
  P.end();
  return Picture;
}

// Shared by the delegate for single cells and by drawRow for spanning ones. The text is laid out
// at its natural width, without wrapping, and whatever exceeds Rect is clipped.
void TProfileOverview::PaintCellText(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index,
                                     const QRect& Rect) const {
  const QTreeWidgetItem* Row = itemFromIndex(Index);
  if (!Row) return;
  const int Column = Index.column();
  const QString Text = Row->text(Column);
  if (Text.isEmpty()) return;
  QTextDocument Doc;
  Doc.setDefaultFont(Option.font);
  // The default document margin would shift the text away from the edges of Rect.
  Doc.setDocumentMargin(0);
  if (IsHtml(Row, Column))
    Doc.setHtml(Text);
  else
    Doc.setPlainText(Text);
  QAbstractTextDocumentLayout::PaintContext Context;
  const bool Selected = (Option.state & QStyle::State_Selected) != 0;
  const QColor Color = CellTextColor(Row, Column, Selected, Option.palette);
  Context.palette.setColor(QPalette::Text, Color);
  if (Selected && IsHtml(Row, Column)) {
    // The HTML's own colours give way to the selection's text colour.
    QTextCursor All(&Doc);
    All.select(QTextCursor::Document);
    QTextCharFormat Format;
    Format.setForeground(Color);
    // Merging replaces the foreground alone, so bold, italics and sizes from the HTML remain.
    All.mergeCharFormat(Format);
  }
  Painter->save();
  // Centres the text vertically: 16 high in a row of 30 starts 7 down. Text taller than the row
  // starts at the top, so its first line stays visible.
  const qreal Top = Rect.top() + std::max<qreal>(0, (Rect.height() - Doc.size().height()) / 2);
  // The origin moves before the clip is set, because the clip rectangle is given relative to the
  // cell's corner.
  Painter->translate(Rect.left(), Top);
  Context.clip = QRectF(0, 0, Rect.width(), Rect.height());
  Painter->setClipRect(Context.clip);
  Doc.documentLayout()->draw(Painter, Context);
  // The view goes on painting with this painter, so its origin and clip must be put back.
  Painter->restore();
}

void TProfileOverview::resizeEvent(QResizeEvent* Event) {
  QTreeWidget::resizeEvent(Event);
  // Called after the base class, so the callback sees the new geometry; an empty callback is
  // skipped.
  if (OnResize) OnResize();
}

// The base class first paints the whole row through the delegate; the spanning texts then go on
// top of the finished panels.
void TProfileOverview::drawRow(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
  QTreeWidget::drawRow(Painter, Option, Index);
  const QTreeWidgetItem* Row = itemFromIndex(Index);
  if (!Row) return;
  for (int C = 0; C < ColumnCount; ++C) {
    const int N = Span(Row, C);
    if (N <= 1) continue;
    int Width = 0;
    // Adds up the current widths of the covered columns, so the text follows a resized column. The
    // sum assumes that the columns stand in their original order.
    for (int K = C; K < C + N && K < ColumnCount; ++K) Width += header()->sectionSize(K);
    // The section position already includes horizontal scrolling. The 3 pixels kept free on each
    // side match the delegate's margin, so spanning and single cells line up.
    const QRect Rect(header()->sectionViewportPosition(C) + 3, Option.rect.top(), Width - 6, Option.rect.height());
    QStyleOptionViewItem Opt(Option);
    // The option passed in describes the row without its selection, so the selection model is
    // asked; otherwise the text would keep its normal colour on the highlight.
    if (selectionModel() && selectionModel()->isSelected(Index)) Opt.state |= QStyle::State_Selected;
    PaintCellText(Painter, Opt, Index.sibling(Index.row(), C), Rect);
    // Skips the covered cells: a span of 3 at column 1 moves C to 3, and the loop's own step
    // continues at 4.
    C += N - 1;
  }
}
