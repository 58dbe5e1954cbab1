// The profile overview's tree list (clbMultiple): rows of six columns whose
// cells hold plain text or HTML, may span the columns after them and carry an
// own text colour; column 0 holds the check box and the status icon. Main
// thread only.
#pragma once

#include <QColor>
#include <QPalette>
#include <QTreeWidget>

#include <cstdint>
#include <functional>
#include <vector>

class TProfileOverview : public QTreeWidget {
  Q_OBJECT
 public:
  // Data roles of a row's cells.
  enum : int {
    TagRole = Qt::UserRole,      // column 0: the row's Tag (index into ProfileNames; -1 none)
    IconRole = Qt::UserRole + 1, // the image index of the cell's picture (-1 unset): the status icon in
                                 // column 0, the direction in column 2 of a detail row
    SpanRole = Qt::UserRole + 2, // number of columns the cell covers (unset: 1)
    HtmlRole,                    // the cell's text is HTML
    OwnColorRole,                // the cell's own text colour (unset: the list's)
    GroupRowRole,                // column 0: the row is a group row
  };
  static constexpr int ColumnCount = 6;

  explicit TProfileOverview(QWidget* Parent = nullptr);

  // A new row under Parent (top level when null), with or without a check box.
  QTreeWidgetItem* AddRow(QTreeWidgetItem* Parent, bool CheckBox);
  // Sets a cell: its text (HTML when Html), the columns it covers and its own
  // colour (an invalid colour: the list's). Covered cells are emptied.
  static void SetCell(QTreeWidgetItem* Row, int Column, const QString& Text, bool Html = false, int Span = 1,
                      const QColor& Color = QColor());
  static QString CellText(const QTreeWidgetItem* Row, int Column);
  static int Span(const QTreeWidgetItem* Row, int Column);
  static bool IsHtml(const QTreeWidgetItem* Row, int Column);
  static QColor OwnColor(const QTreeWidgetItem* Row, int Column);
  // The colour a cell's text is drawn in: on a selected row the palette's
  // highlighted text (a cell's own colour, and colours inside its HTML, would
  // be unreadable on the selection), else the cell's own colour or the
  // palette's text.
  static QColor CellTextColor(const QTreeWidgetItem* Row, int Column, bool Selected, const QPalette& Palette);
  static int32_t Tag(const QTreeWidgetItem* Row);
  static void SetTag(QTreeWidgetItem* Row, int32_t Tag);
  static int32_t ImageIndex(const QTreeWidgetItem* Row, int Column = 0);
  // Index -1 removes the picture.
  static void SetImageIndex(QTreeWidgetItem* Row, int32_t Index, int Column = 0);
  static bool ShowsCheckBox(const QTreeWidgetItem* Row);
  static bool IsGroupRow(const QTreeWidgetItem* Row);
  // Gives a row the group colours (background $F1C67C, text $404040).
  static void MakeGroupRow(QTreeWidgetItem* Row);

  // Every row, all levels, in display order (children after their parent).
  std::vector<QTreeWidgetItem*> RowsInDisplayOrder() const;
  // A group row checked exactly when all its check-box children are
  // (partially when some are).
  void RecomputeGroupChecks();

  // The picture of a status icon or direction image by its index. The
  // direction arrows take their colour from Palette: its text colour (the
  // folder blue where that stands out from its base), and on a selected row
  // its highlighted-text colour, so that they show on light and dark
  // palettes alike.
  static QIcon ImageOfIndex(int32_t Index, const QPalette& Palette);
  static QIcon ImageOfIndex(int32_t Index);  // with the application's palette
  // Called after the list changed its size (the window lays out the columns).
  std::function<void()> OnResize;

 protected:
  void resizeEvent(QResizeEvent* Event) override;
  // A new palette draws every row's picture again in its colours.
  void changeEvent(QEvent* Event) override;
  void drawRow(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;

 private:
  friend class TOverviewCellDelegate;
  static QPixmap DrawImageOfIndex(int32_t Index, const QColor& ArrowColor);
  void PaintCellText(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index,
                     const QRect& Rect) const;
};

// Colours of the overview (as RGB).
inline const QColor GroupRowBackground(0x7C, 0xC6, 0xF1);  // $F1C67C
inline const QColor GroupRowText(0x40, 0x40, 0x40);         // $404040
inline const QColor FolderTextColor(0x16, 0x71, 0xBF);      // $BF7116
inline const QColor ProblemTextColor(0xFF, 0x00, 0x00);     // red (255)
