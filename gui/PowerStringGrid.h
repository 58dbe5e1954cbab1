// TPowerStringGrid: the string grid of the scheduler table, a QTableWidget
// with row and column counts that may be traced, an update lock that defers
// repaints, a text colour per row and two per-column lists. Main thread only.
#pragma once

#include <QColor>
#include <QTableWidget>

#include <cstdint>
#include <vector>

class TTextLog;

class TPowerStringGrid : public QTableWidget {
 public:
  // 5 rows and 5 columns, no headers: every row and column is a cell row.
  explicit TPowerStringGrid(QWidget* Parent = nullptr);

  int RowCount() const { return rowCount(); }
  // Writes "RowCount:=" + Value to the trace file when one is set; a longer
  // row-colour list is cut to Value entries.
  void SetRowCount(int Value);
  int ColCount() const { return columnCount(); }
  // Resizes both column lists when their length differs, then the grid.
  void SetColCount(int Value);
  QString Cells(int Col, int Row) const;
  void SetCells(int Col, int Row, const QString& Text);

  // While locked, repaint requests (ours and Qt's) are only recorded;
  // unlocking repaints the grid once when one came, else does nothing.
  bool UpdatesLocked() const { return locked_; }
  void SetUpdatesLocked(bool Value);
  // Repaints one cell: ignored while the grid is not visible, recorded while
  // locked.
  void InvalidateCell(int Col, int Row);

  // The text colour of Row; the list grows to reach Row, new entries taking
  // the grid's current text colour.
  QColor RowColor(int Row);
  void SetRowColor(int Row, const QColor& Color);  // also repaints the row
  int RowColorCount() const { return static_cast<int>(rowColors_.size()); }
  uint8_t ColumnFlag(int Col) const { return columnFlags_.at(static_cast<size_t>(Col)); }
  void SetColumnFlag(int Col, uint8_t Value) { columnFlags_.at(static_cast<size_t>(Col)) = Value; }
  int32_t ColumnValue(int Col) const { return columnValues_.at(static_cast<size_t>(Col)); }
  void SetColumnValue(int Col, int32_t Value) { columnValues_.at(static_cast<size_t>(Col)) = Value; }
  int ColumnListLength() const { return static_cast<int>(columnFlags_.size()); }

  // A counter that nothing reads.
  void RaiseUpdateCounter() { ++updateCounter_; }
  void LowerUpdateCounter() { --updateCounter_; }
  // Row-count changes are written to Log (not owned) while it is set.
  void SetTraceFile(TTextLog* Log) { trace_ = Log; }

  // The colour a cell's text is drawn with (the row's, when it has one).
  bool PeekRowColor(int Row, QColor& Color) const;

 protected:
  bool viewportEvent(QEvent* Event) override;

 private:
  void EnsureRowColor(int Row);
  bool locked_ = false;
  bool changedWhileLocked_ = false;
  int updateCounter_ = 0;
  std::vector<QColor> rowColors_;
  std::vector<uint8_t> columnFlags_;
  std::vector<int32_t> columnValues_;
  TTextLog* trace_ = nullptr;
};
