// The string grid: counts, the update lock, row colours and column lists.
#include "gui/PowerStringGrid.h"

#include <QEvent>
#include <QHeaderView>
#include <QStyledItemDelegate>

#include "foundation/NxGlobal.h"

namespace {

// Draws each cell's text in its row's colour.
class RowColorDelegate : public QStyledItemDelegate {
 public:
  explicit RowColorDelegate(TPowerStringGrid* Grid) : QStyledItemDelegate(Grid), grid_(Grid) {}

 protected:
  void initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const override {
    QStyledItemDelegate::initStyleOption(Option, Index);
    QColor Color;
    if (grid_->PeekRowColor(Index.row(), Color)) Option->palette.setColor(QPalette::Text, Color);
  }

 private:
  TPowerStringGrid* grid_;
};

}  // namespace

TPowerStringGrid::TPowerStringGrid(QWidget* Parent) : QTableWidget(5, 5, Parent) {
  horizontalHeader()->hide();
  verticalHeader()->hide();
  setItemDelegate(new RowColorDelegate(this));
  columnFlags_.resize(5);
  columnValues_.resize(5);
}

void TPowerStringGrid::SetRowCount(int Value) {
  if (trace_) trace_->WriteLn("RowCount:=" + std::to_string(Value));
  setRowCount(Value);
  if (Value >= 0 && rowColors_.size() > static_cast<size_t>(Value)) rowColors_.resize(static_cast<size_t>(Value));
}

void TPowerStringGrid::SetColCount(int Value) {
  if (Value >= 0 && columnFlags_.size() != static_cast<size_t>(Value)) {
    columnFlags_.resize(static_cast<size_t>(Value));
    columnValues_.resize(static_cast<size_t>(Value));
  }
  setColumnCount(Value);
}

QString TPowerStringGrid::Cells(int Col, int Row) const {
  const QTableWidgetItem* Cell = item(Row, Col);
  return Cell ? Cell->text() : QString();
}

void TPowerStringGrid::SetCells(int Col, int Row, const QString& Text) {
  if (QTableWidgetItem* Cell = item(Row, Col))
    Cell->setText(Text);
  else
    setItem(Row, Col, new QTableWidgetItem(Text));
}

void TPowerStringGrid::SetUpdatesLocked(bool Value) {
  locked_ = Value;
  if (!Value && changedWhileLocked_) {
    changedWhileLocked_ = false;
    viewport()->update();
  }
}

void TPowerStringGrid::InvalidateCell(int Col, int Row) {
  if (!isVisible()) return;
  if (locked_) {
    changedWhileLocked_ = true;
    return;
  }
  viewport()->update(visualRect(model()->index(Row, Col)));
}

bool TPowerStringGrid::viewportEvent(QEvent* Event) {
  if (Event->type() == QEvent::Paint && locked_) {
    changedWhileLocked_ = true;
    return true;  // painted once the lock ends
  }
  return QTableWidget::viewportEvent(Event);
}

void TPowerStringGrid::EnsureRowColor(int Row) {
  if (Row < 0) return;
  const QColor FontColor = palette().color(QPalette::Text);
  while (rowColors_.size() < static_cast<size_t>(Row) + 1) rowColors_.push_back(FontColor);
}

QColor TPowerStringGrid::RowColor(int Row) {
  EnsureRowColor(Row);
  return Row >= 0 ? rowColors_[static_cast<size_t>(Row)] : palette().color(QPalette::Text);
}

void TPowerStringGrid::SetRowColor(int Row, const QColor& Color) {
  if (Row < 0) return;
  EnsureRowColor(Row);
  rowColors_[static_cast<size_t>(Row)] = Color;
  for (int Col = 0; Col < columnCount(); ++Col) InvalidateCell(Col, Row);
}

bool TPowerStringGrid::PeekRowColor(int Row, QColor& Color) const {
  if (Row < 0 || static_cast<size_t>(Row) >= rowColors_.size()) return false;
  Color = rowColors_[static_cast<size_t>(Row)];
  return true;
}
