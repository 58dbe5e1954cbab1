/*
 * Keeps the preview tree as numbered records and answers Qt's item model calls from them. A node's
 * number is its position in nodes_ and travels as the internal id of its QModelIndex, so an index
 * leads straight to its record. Child lists sit apart in kids_, and emptied slots are reused
 * through freeKids_. Adding and removing notify the views around each change, except between
 * BeginFill and EndFill, where a single model reset covers everything. Cell contents are worked
 * out on request from the entry, the node's place and Context.
 */
#include "gui/preview/PreviewModel.h"

#include <QBrush>
#include <QColor>

#include <algorithm>
#include <map>
#include <unordered_set>

namespace {

QString Q(const WideString& Text) { return QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size())); }
QColor Rgb(uint32_t C) {
  return QColor(static_cast<int>((C >> 16) & 0xFF), static_cast<int>((C >> 8) & 0xFF), static_cast<int>(C & 0xFF));
}

Qt::Alignment ToQt(TPreviewAlign A) {
  switch (A) {
    case TPreviewAlign::Centre: return Qt::AlignHCenter | Qt::AlignVCenter;
    case TPreviewAlign::Right: return Qt::AlignRight | Qt::AlignVCenter;
    case TPreviewAlign::Left: break;
  }
  return Qt::AlignLeft | Qt::AlignVCenter;
}

}  // namespace

// Slot 0 is taken for the top level at once, which is what lets a Kids value of 0 mean "no list"
// in a record.
TPreviewModel::TPreviewModel(QObject* Parent) : QAbstractItemModel(Parent) { kids_.emplace_back(); }

// A removed record stays in nodes_ and is only marked, so its number isn't given to another node
// before a Clear. Negative numbers, kNoPreviewNode among them, are not live.
bool TPreviewModel::IsLive(TPreviewNode Node) const {
  return Node >= 0 && Index(Node) < nodes_.size() && nodes_[Index(Node)].Parent != kGone;
}

// The list can be empty as well as null: a node whose children were all removed keeps its slot.
// Callers have to allow for both.
const std::vector<TPreviewNode>* TPreviewModel::KidsOf(TPreviewNode Node) const {
  if (Node == kNoPreviewNode) return &kids_[0];
  if (!IsLive(Node) || nodes_[Index(Node)].Kids == 0) return nullptr;
  return &kids_[static_cast<size_t>(nodes_[Index(Node)].Kids)];
}

// Gives the node a list on first use, from a freed slot if there is one. Node must be live or
// kNoPreviewNode; this isn't checked. The reference is good only until kids_ grows, so it
// shouldn't be held across a call for another node.
std::vector<TPreviewNode>& TPreviewModel::OwnKids(TPreviewNode Node) {
  if (Node == kNoPreviewNode) return kids_[0];
  TNodeRecord& R = nodes_[Index(Node)];
  if (R.Kids == 0) {
    if (!freeKids_.empty()) {
      R.Kids = freeKids_.back();
      freeKids_.pop_back();
    } else {
      R.Kids = static_cast<int32_t>(kids_.size());
      kids_.emplace_back();
    }
  }
  return kids_[static_cast<size_t>(R.Kids)];
}

int32_t TPreviewModel::ChildCount(TPreviewNode Node) const {
  const std::vector<TPreviewNode>* K = KidsOf(Node);
  return K != nullptr ? static_cast<int32_t>(K->size()) : 0;
}

TPreviewNode TPreviewModel::Child(TPreviewNode Node, int32_t I) const {
  const std::vector<TPreviewNode>* K = KidsOf(Node);
  return K != nullptr && I >= 0 && static_cast<size_t>(I) < K->size() ? (*K)[static_cast<size_t>(I)] : kNoPreviewNode;
}

int32_t TPreviewModel::RowOf(TPreviewNode Node) const {
  if (!IsLive(Node)) return -1;
  const std::vector<TPreviewNode>* K = KidsOf(nodes_[Index(Node)].Parent);
  if (K == nullptr) return -1;
  // The search relies on ascending lists: in 3, 7, 12 node 7 is found at row 1. Inserting a node
  // anywhere but at the end, or reordering a list, would make live nodes come out as -1.
  const auto At = std::lower_bound(K->begin(), K->end(), Node);
  return At != K->end() && *At == Node ? static_cast<int32_t>(At - K->begin()) : -1;
}

QModelIndex TPreviewModel::IndexOf(TPreviewNode Node, int Column) const {
  const int32_t Row = RowOf(Node);
  // kNoPreviewNode has no row and so gives the invalid index, which is how Qt names the root.
  // Callers can pass a parent through without a special case.
  return Row < 0 ? QModelIndex() : createIndex(Row, Column, static_cast<quintptr>(Node));
}

TPreviewNode TPreviewModel::NodeOf(const QModelIndex& I) const {
  // An internal id means something only to the model that made it, so foreign indexes are turned
  // away. Indexes of removed nodes give none as well. Numbers start again at 0 after Clear, so an
  // index kept across one could name a different node.
  if (!I.isValid() || I.model() != this) return kNoPreviewNode;
  const auto Node = static_cast<TPreviewNode>(I.internalId());
  return IsLive(Node) ? Node : kNoPreviewNode;
}

TPreviewNode TPreviewModel::Add(TPreviewNode Parent, TFileListEntry* Entry) {
  if (Parent != kNoPreviewNode && !IsLive(Parent)) return kNoPreviewNode;
  const auto Node = static_cast<TPreviewNode>(nodes_.size());
  const int32_t Row = ChildCount(Parent);
  // Qt wants the announcement before the data changes. The new row is the old child count, as
  // nodes go in at the end.
  if (!filling_) beginInsertRows(IndexOf(Parent), Row, Row);
  nodes_.push_back({Entry, Parent, 0});
  OwnKids(Parent).push_back(Node);
  ++live_;
  if (!filling_) endInsertRows();
  return Node;
}

// Marks a node and all beneath it as gone. It doesn't take the node out of its parent's list;
// Remove does that for the topmost ones.
void TPreviewModel::Bury(TPreviewNode Node) {
  TNodeRecord& R = nodes_[Index(Node)];
  if (R.Kids != 0) {
    std::vector<TPreviewNode> Kids;
    // The swap empties the slot before it goes on the free list, so its next owner starts without
    // children, and the recursion walks a local list.
    Kids.swap(kids_[static_cast<size_t>(R.Kids)]);
    freeKids_.push_back(R.Kids);
    R.Kids = 0;
    for (TPreviewNode K : Kids) Bury(K);
  }
  R.Parent = kGone;
  R.Entry = nullptr;
  --live_;
}

void TPreviewModel::Remove(const std::vector<TPreviewNode>& Given) {
  std::vector<TPreviewNode> Nodes;
  for (TPreviewNode N : Given)
    if (IsLive(N)) Nodes.push_back(N);
  if (Nodes.empty()) return;
  // A node inside another one removed goes with it.
  const std::unordered_set<TPreviewNode> Set(Nodes.begin(), Nodes.end());
  std::map<TPreviewNode, std::vector<int32_t>> RowsByParent;
  // Walks up from each node looking for an ancestor that is also to be removed. Given a folder and
  // its child, only the folder is recorded. All rows are read before anything is removed, and
  // removals under one parent don't shift the rows under another.
  for (TPreviewNode N : Nodes) {
    bool Inside = false;
    for (TPreviewNode P = ParentOf(N); P != kNoPreviewNode && !Inside; P = ParentOf(P)) Inside = Set.count(P) != 0;
    if (!Inside) RowsByParent[ParentOf(N)].push_back(RowOf(N));
  }
  for (auto& [Parent, Rows] : RowsByParent) {
    std::sort(Rows.begin(), Rows.end());
    // A node given twice has put its row in twice; a second removal would hit whichever row moved
    // into its place.
    Rows.erase(std::unique(Rows.begin(), Rows.end()), Rows.end());
    // Runs of neighbouring rows, from the last, so that rows before them
    // keep their numbers.
    size_t End = Rows.size();
    while (End > 0) {
      size_t Begin = End - 1;
      while (Begin > 0 && Rows[Begin - 1] + 1 == Rows[Begin]) --Begin;
      // Rows 1, 2, 3 and 7 go as two ranges: 7 first, then 1 to 3.
      const int32_t First = Rows[Begin], Last = Rows[End - 1];
      if (!filling_) beginRemoveRows(IndexOf(Parent), First, Last);
      // The reference stays good through the loop because Bury swaps lists out but never grows
      // kids_.
      std::vector<TPreviewNode>& Kids = OwnKids(Parent);
      for (int32_t R = First; R <= Last; ++R) Bury(Kids[static_cast<size_t>(R)]);
      Kids.erase(Kids.begin() + First, Kids.begin() + Last + 1);
      if (!filling_) endRemoveRows();
      End = Begin;
    }
  }
}

void TPreviewModel::Clear() {
  // During a fill BeginFill has already opened the reset, so a second one must not be nested in
  // it.
  if (!filling_) beginResetModel();
  nodes_.clear();
  kids_.clear();
  // The top level's slot has to exist again before the next lookup.
  kids_.emplace_back();
  freeKids_.clear();
  live_ = 0;
  if (!filling_) endResetModel();
}

void TPreviewModel::BeginFill(int32_t Rows) {
  if (filling_) return;
  beginResetModel();
  // Set before Clear, which would otherwise open and close a reset of its own. A second BeginFill
  // is ignored, and EndFill must follow, as the views stay in the middle of a reset until then.
  filling_ = true;
  Clear();
  // Asks for the previous fill's memory to be released before room for the new one is reserved;
  // reserve alone never shrinks.
  nodes_.shrink_to_fit();
  nodes_.reserve(static_cast<size_t>(std::max(Rows, 0)));
}

void TPreviewModel::EndFill() {
  if (!filling_) return;
  filling_ = false;
  endResetModel();
}

std::vector<TPreviewNode> TPreviewModel::Nodes() const {
  std::vector<TPreviewNode> Out;
  Out.reserve(static_cast<size_t>(live_));
  // Depth first with an explicit stack of (list, next position).
  std::vector<std::pair<const std::vector<TPreviewNode>*, size_t>> Stack{{&kids_[0], 0}};
  while (!Stack.empty()) {
    auto& [List, Next] = Stack.back();
    if (Next >= List->size()) {
      Stack.pop_back();
      continue;
    }
    // The position moves on before the push below, since that may reallocate the stack and leave
    // List and Next dangling.
    const TPreviewNode N = (*List)[Next++];
    Out.push_back(N);
    if (const std::vector<TPreviewNode>* K = KidsOf(N); K != nullptr && !K->empty()) Stack.emplace_back(K, 0);
  }
  return Out;
}

void TPreviewModel::SortInRowOrder(std::vector<TPreviewNode>& Nodes) const {
  // The key of a node: its rows from the top level down.
  std::vector<std::pair<std::vector<int32_t>, TPreviewNode>> Keyed;
  Keyed.reserve(Nodes.size());
  for (TPreviewNode N : Nodes) {
    // Nodes already gone are dropped, so the list can come back shorter.
    if (!IsLive(N)) continue;
    std::vector<int32_t> Key;
    // Climbing gives the rows bottom up, hence the reverse. A node at row 4 under top-level row 2
    // gets the key 2, 4 and sorts after its folder, whose key 2 is a prefix of it.
    for (TPreviewNode P = N; P != kNoPreviewNode; P = ParentOf(P)) Key.push_back(RowOf(P));
    std::reverse(Key.begin(), Key.end());
    Keyed.emplace_back(std::move(Key), N);
  }
  std::sort(Keyed.begin(), Keyed.end());
  Nodes.clear();
  for (auto& K : Keyed) Nodes.push_back(K.second);
}

TPreviewRowPlace TPreviewModel::Place(TPreviewNode Node) const {
  TPreviewRowPlace P;
  const TFileListEntry* Entry = EntryOf(Node);
  P.HasChildren = ChildCount(Node) > 0;
  // A row without children never counts as collapsed. With IsExpanded unset, a row that has them
  // always does.
  P.Collapsed = P.HasChildren && !(IsExpanded && IsExpanded(IndexOf(Node)));
  if (const TFileListEntry* Above = EntryOf(ParentOf(Node))) {
    P.ParentEntry = Above;
    // Compares paths, not node links: the row above may belong to a folder other than the one the
    // entry lies in. At the top level the entry's folder has to be empty instead.
    P.UnderOwnParent = Entry != nullptr && Above->GetRelativePathName(false) == Entry->GetFolder();
  } else {
    P.UnderOwnParent = Entry != nullptr && Entry->GetFolder().empty();
  }
  return P;
}

QModelIndex TPreviewModel::index(int Row, int Column, const QModelIndex& Parent) const {
  if (Column < 0 || Column >= pcColumns || Row < 0) return QModelIndex();
  // Children hang on column 0 only, and rowCount answers the same way.
  if (Parent.isValid() && Parent.column() != 0) return QModelIndex();
  const TPreviewNode Above = Parent.isValid() ? NodeOf(Parent) : kNoPreviewNode;
  // A valid index whose node is gone must stop here, or its kNoPreviewNode would be read as the
  // top level and give unrelated rows.
  if (Parent.isValid() && Above == kNoPreviewNode) return QModelIndex();
  const TPreviewNode N = Child(Above, Row);
  return N == kNoPreviewNode ? QModelIndex() : createIndex(Row, Column, static_cast<quintptr>(N));
}

QModelIndex TPreviewModel::parent(const QModelIndex& Child) const {
  const TPreviewNode N = NodeOf(Child);
  return N == kNoPreviewNode ? QModelIndex() : IndexOf(ParentOf(N));
}

int TPreviewModel::rowCount(const QModelIndex& Parent) const {
  if (!Parent.isValid()) return ChildCount(kNoPreviewNode);
  if (Parent.column() != 0) return 0;
  const TPreviewNode N = NodeOf(Parent);
  return N == kNoPreviewNode ? 0 : ChildCount(N);
}

int TPreviewModel::columnCount(const QModelIndex&) const { return pcColumns; }

// Goes by the rows added so far, so a folder whose content hasn't been added counts as having no
// children.
bool TPreviewModel::hasChildren(const QModelIndex& Parent) const { return rowCount(Parent) > 0; }

Qt::ItemFlags TPreviewModel::flags(const QModelIndex& I) const {
  return I.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

QVariant TPreviewModel::data(const QModelIndex& I, int Role) const {
  const TPreviewNode N = NodeOf(I);
  const TFileListEntry* Entry = EntryOf(N);
  const int Column = I.column();
  // A null entry also covers an invalid index, one from another model and a removed node.
  if (Entry == nullptr || Column < 0 || Column >= pcColumns) return QVariant();
  switch (Role) {
    case Qt::DisplayRole: return Q(PreviewCellText(*Entry, Column, Place(N), Context));
    case Qt::ToolTipRole:
      // A folder shows its path in every column. Other rows prefer the hint, and without one only
      // the name column has a tooltip.
      if (IsPreviewFolderRow(*Entry)) return Q(Entry->GetRelativePathName(false));
      if (const WideString Hint = Context.RowHint ? Context.RowHint(*Entry) : WideString(); !Hint.empty())
        return Q(Hint);
      return Column == pcName ? Q(Entry->GetFileName(false)) : QVariant();
    // Stored as Qt::Alignment because the delegate reads it back as that type.
    case Qt::TextAlignmentRole: return QVariant::fromValue(ToQt(PreviewCellAlign(*Entry, Column, Place(N))));
    case Qt::ForegroundRole: return QBrush(Rgb(PreviewCellColors(*Entry, Column, Context).Text));
    case Qt::BackgroundRole: return QBrush(Rgb(PreviewCellColors(*Entry, Column, Context).Background));
    default: return QVariant();
  }
}

QVariant TPreviewModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation != Qt::Horizontal || Section < 0 || Section >= pcColumns) return QVariant();
  static const char* const Captions[pcColumns] = {"No.",    "    Filename", "Left Date", "Size ",
                                                  "Action", "Right Date",   "Size "};
  if (Role == Qt::DisplayRole) return QString::fromLatin1(Captions[Section]);
  if (Role == Qt::TextAlignmentRole) {
    const Qt::Alignment A = Section == pcLeftSize || Section == pcRightSize ? Qt::AlignRight
                            : Section == pcAction                           ? Qt::AlignHCenter
                                                                            : Qt::AlignLeft;
    return QVariant::fromValue(A | Qt::AlignVCenter);
  }
  return QVariant();
}
