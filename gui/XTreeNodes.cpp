// Top-level tree nodes found or added by caption.
#include "gui/XTreeNodes.h"

#include <QTreeWidget>

// Looks through the top-level nodes in order and returns the first match, or else appends a new
// node that carries the image index and tag as item data.
QTreeWidgetItem* FindOrAddXTreeNode(QTreeWidget* Tree, const std::string& Caption, int32_t ImageIndex, int32_t Tag,
                                    bool OnlyWithChildren) {
  if (Tree == nullptr) return nullptr;
  const QString Text = QString::fromStdString(Caption);
  for (int I = 0; I < Tree->topLevelItemCount(); ++I) {
    QTreeWidgetItem* Node = Tree->topLevelItem(I);
    if (Node->text(0) == Text && (!OnlyWithChildren || Node->childCount() > 0)) return Node;
  }
  // Passing Tree to the constructor already appends the node and makes the tree its owner.
  auto* Node = new QTreeWidgetItem(Tree, QStringList{Text});
  Node->setData(0, kNodeImageIndexRole, ImageIndex);
  Node->setData(0, kNodeTagRole, Tag);
  return Node;
}
