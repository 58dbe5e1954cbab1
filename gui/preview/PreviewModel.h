// The preview tree's item model: a node holds only the compared entry it
// shows and its place (16 bytes in one flat vector); the child lists of
// the folder nodes are vectors of node numbers, filled as folders open.
// Texts, colours and alignment come from the entry for the cells asked
// for (PreviewCells). Main thread only.
#pragma once

#include <QAbstractItemModel>

#include <cstdint>
#include <functional>
#include <vector>

#include "gui/preview/PreviewCells.h"

// A node of the preview model: its number, stable until the model is
// cleared; kNoPreviewNode is none (and, as a parent, the top level).
using TPreviewNode = int32_t;
inline constexpr TPreviewNode kNoPreviewNode = -1;

class TPreviewModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  explicit TPreviewModel(QObject* Parent = nullptr);

  // What the cells depend on besides the entries.
  TPreviewCellContext Context;
  // Whether a node's row is shown expanded (the view's state; unset:
  // never).
  std::function<bool(const QModelIndex&)> IsExpanded;

  // A node at the end of Parent's children (kNoPreviewNode: the top
  // level); kNoPreviewNode when Parent is gone.
  TPreviewNode Add(TPreviewNode Parent, TFileListEntry* Entry);
  // Removes nodes with everything beneath them (nodes inside another
  // removed node or gone already are skipped).
  void Remove(const std::vector<TPreviewNode>& Nodes);
  void Remove(TPreviewNode Node) { Remove(std::vector<TPreviewNode>{Node}); }
  void Clear();
  // A whole fill: the views hear of it once, at EndFill. Rows: the rows
  // expected (room is made for them).
  void BeginFill(int32_t Rows);
  void EndFill();
  bool Filling() const { return filling_; }

  bool IsLive(TPreviewNode Node) const;
  TFileListEntry* EntryOf(TPreviewNode Node) const { return IsLive(Node) ? nodes_[Index(Node)].Entry : nullptr; }
  // kNoPreviewNode for a top-level node.
  TPreviewNode ParentOf(TPreviewNode Node) const { return IsLive(Node) ? nodes_[Index(Node)].Parent : kNoPreviewNode; }
  int32_t ChildCount(TPreviewNode Node) const;
  TPreviewNode Child(TPreviewNode Node, int32_t I) const;
  // The node's row under its parent (-1 when gone).
  int32_t RowOf(TPreviewNode Node) const;
  QModelIndex IndexOf(TPreviewNode Node, int Column = 0) const;
  TPreviewNode NodeOf(const QModelIndex& Index) const;
  // Every live node, each folder before its content, in row order.
  std::vector<TPreviewNode> Nodes() const;
  // The nodes given sorted in row order (each folder before its content).
  void SortInRowOrder(std::vector<TPreviewNode>& Nodes) const;
  TPreviewRowPlace Place(TPreviewNode Node) const;
  // Live nodes (bench and tests).
  int32_t LiveCount() const { return live_; }

  QModelIndex index(int Row, int Column, const QModelIndex& Parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& Child) const override;
  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
  bool hasChildren(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& Index) const override;

 private:
  struct TNodeRecord {
    TFileListEntry* Entry;
    TPreviewNode Parent;  // kNoPreviewNode at the top level, kGone once removed
    int32_t Kids;         // its list in kids_, 0 without children
  };
  static_assert(sizeof(TNodeRecord) == 16);
  static constexpr TPreviewNode kGone = -2;
  static size_t Index(TPreviewNode Node) { return static_cast<size_t>(Node); }
  // The child list of Node (the top level's for kNoPreviewNode); null when
  // it has none.
  const std::vector<TPreviewNode>* KidsOf(TPreviewNode Node) const;
  std::vector<TPreviewNode>& OwnKids(TPreviewNode Node);
  void Bury(TPreviewNode Node);

  std::vector<TNodeRecord> nodes_;
  // kids_[0] is the top level; a child list holds its nodes in row order,
  // which is also ascending node order (nodes are only ever appended).
  std::vector<std::vector<TPreviewNode>> kids_;
  std::vector<int32_t> freeKids_;
  int32_t live_ = 0;
  bool filling_ = false;
};
