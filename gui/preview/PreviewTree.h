// The preview window's tree: a QTreeView over one TPreviewModel, whose
// nodes hold only their compared entry; texts, colours, alignment and hints
// come from the entry when a cell is painted (PreviewCells), and a delegate
// draws joined cells across the columns they cover and the HTML cells. The
// tree speaks in model nodes (TPreviewNode). Main thread only.
#pragma once

#include <QColor>
#include <QPalette>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <functional>
#include <vector>

#include "gui/preview/PreviewModel.h"

class TPreviewTree : public QTreeView {
  Q_OBJECT
 public:
  explicit TPreviewTree(QWidget* Parent = nullptr);
  TPreviewModel* Model() const { return model_; }
  // What the cells depend on besides the entries.
  TPreviewCellContext& Context() { return model_->Context; }

  TPreviewNode NodeAt(const QModelIndex& Index) const { return model_->NodeOf(Index); }
  TFileListEntry* EntryOf(TPreviewNode Node) const { return model_->EntryOf(Node); }
  TPreviewRowPlace Place(TPreviewNode Node) const { return model_->Place(Node); }
  // A cell's text as shown (with "<html>" in front of an HTML cell).
  QString Text(TPreviewNode Node, int Column) const;
  int32_t TopCount() const { return model_->ChildCount(kNoPreviewNode); }
  TPreviewNode Top(int32_t I) const { return model_->Child(kNoPreviewNode, I); }
  // Every node in row order; the first whose Filename cell is Name.
  std::vector<TPreviewNode> Nodes() const { return model_->Nodes(); }
  TPreviewNode Find(const QString& Name) const;

  bool IsExpanded(TPreviewNode Node) const { return isExpanded(model_->IndexOf(Node)); }
  void SetExpanded(TPreviewNode Node, bool Expanded) { setExpanded(model_->IndexOf(Node), Expanded); }
  bool IsSelected(TPreviewNode Node) const;
  void SetSelected(TPreviewNode Node, bool Selected);
  // The selected nodes in row order.
  std::vector<TPreviewNode> SelectedNodes() const;
  TPreviewNode CurrentNode() const { return NodeAt(currentIndex()); }
  void SetCurrentNode(TPreviewNode Node, QItemSelectionModel::SelectionFlags Flags = QItemSelectionModel::ClearAndSelect |
                                                                                     QItemSelectionModel::Rows);
  // The shown rows below and above a node (kNoPreviewNode at the ends).
  TPreviewNode NodeBelow(TPreviewNode Node) const { return NodeAt(indexBelow(model_->IndexOf(Node))); }
  TPreviewNode NodeAbove(TPreviewNode Node) const { return NodeAt(indexAbove(model_->IndexOf(Node))); }
  QRect NodeRect(TPreviewNode Node) const { return visualRect(model_->IndexOf(Node)); }
  void ScrollToNode(TPreviewNode Node) { scrollTo(model_->IndexOf(Node)); }
  // Many folders opened or closed at once: the rows are laid out once,
  // after Work.
  void Batch(const std::function<void()>& Work);
  // Column widths and captions of a run; the Filename column takes the
  // room left over.
  void SetupColumns();
  // Every column but Filename as wide as its caption and its widest text
  // (of the first kFitRows rows; joined cells, which cover several columns,
  // and HTML cells are left out), at least as wide as "CONFLICT" and a date
  // need; then FitFilenameColumn. Run after each fill and when a folder
  // opens.
  void FitColumnsToContents();
  // Filename gets the viewport's width that the other columns leave (at
  // least kMinNameWidth); nothing scrolls sideways.
  void FitFilenameColumn();
  static constexpr int kFitRows = 500;
  static constexpr int kMinNameWidth = 80;

 signals:
  // A folder's row was opened by the user or by code.
  void FolderExpanded(TPreviewNode Node);

 protected:
  void resizeEvent(QResizeEvent* Event) override;

 private:
  TPreviewModel* model_;
  bool refitQueued_ = false;  // a fit after opened folders is on its way
};

// The colours a cell is painted in: its designed ground and text on a light
// palette; on a dark one a dark ground of the same hue and the text made
// readable on it, and the palette's grid line.
struct TPreviewPaint {
  QColor Ground, Text, Line;
};
TPreviewPaint PreviewPaintOn(const QColor& Ground, const QColor& Text, const QPalette& Palette);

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
