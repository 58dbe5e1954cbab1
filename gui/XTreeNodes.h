// Finding or adding a top-level node of a tree control by its caption; a
// node's image index and tag are kept as item data under the roles below.
#pragma once

#include <cstdint>
#include <string>

#include <Qt>

class QTreeWidget;
class QTreeWidgetItem;

inline constexpr int kNodeImageIndexRole = Qt::UserRole + 40;
inline constexpr int kNodeTagRole = Qt::UserRole + 41;

// The first top-level node of Tree whose caption (column 0) equals Caption
// exactly and, with OnlyWithChildren, that has a child; returned untouched.
// Otherwise a new top-level node with Caption, ImageIndex and Tag, appended.
// Main thread; nullptr only for a null Tree.
QTreeWidgetItem* FindOrAddXTreeNode(QTreeWidget* Tree, const std::string& Caption, int32_t ImageIndex, int32_t Tag,
                                    bool OnlyWithChildren);
