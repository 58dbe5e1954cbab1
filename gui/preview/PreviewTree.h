// The preview window's tree: a row holds only its compared entry; texts,
// colours, alignment and hints come from the entry when a cell is painted
// (PreviewCells), and a delegate draws joined cells across the columns they
// cover and the HTML cells. Main thread only.
#pragma once

#include <QStyledItemDelegate>
#include <QTreeWidget>

#include "gui/preview/PreviewCells.h"

class TPreviewTree;

class TPreviewItem : public QTreeWidgetItem {
 public:
  static constexpr int kType = QTreeWidgetItem::UserType + 14;
  TPreviewItem(TPreviewTree* Tree, TFileListEntry* Entry);
  TPreviewItem(TPreviewItem* Parent, TFileListEntry* Entry);
  QVariant data(int Column, int Role) const override;
  // The entry the row shows (never owned).
  TFileListEntry* Entry;
  TPreviewRowPlace Place() const;
};

class TPreviewTree : public QTreeWidget {
  Q_OBJECT
 public:
  explicit TPreviewTree(QWidget* Parent = nullptr);
  // What the cells depend on besides the entries.
  TPreviewCellContext Context;
  // The item a row of this tree is (nullptr for another item).
  static TPreviewItem* ItemOf(QTreeWidgetItem* Row) {
    return Row != nullptr && Row->type() == TPreviewItem::kType ? static_cast<TPreviewItem*>(Row) : nullptr;
  }
  TPreviewItem* ItemAt(const QModelIndex& Index) const { return ItemOf(itemFromIndex(Index)); }
  // Column widths and captions of a run; the Filename column takes the
  // room left over.
  void SetupColumns();
  void FitFilenameColumn();

 protected:
  void resizeEvent(QResizeEvent* Event) override;
};

// Paints the preview's cells: a joined cell across the cells it covers (a
// covered cell paints nothing), "<html>" cells as rich text, the selection
// in the tree's selection colour.
class TPreviewDelegate : public QStyledItemDelegate {
 public:
  explicit TPreviewDelegate(TPreviewTree* Tree);
  void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;

 private:
  TPreviewTree* tree_;
};
