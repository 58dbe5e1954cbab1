// The compared list in path order without a sort of the whole list: the walk
// adds a folder's rows together and its subfolders' rows after them, so the
// rows are grouped by folder, each group is put in order on its own, and the
// groups are nested under their parents' rows.
#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/prepare/SyncProfilePrepClass_rows.h"

namespace preprows {

namespace {

// The folder above a row folder ("/a/b" gives "/a", "/a" gives ""); false
// for the top folder.
bool ParentFolder(std::string_view Folder, std::string_view& Parent) {
  if (Folder.empty()) return false;
  const size_t Slash = Folder.rfind('/');
  Parent = Slash == std::string_view::npos ? std::string_view() : Folder.substr(0, Slash);
  return true;
}

// Rows in Less order. A folder's rows come from its listing in name order,
// where path order puts its files before its subfolders: what is out of
// order is then one run mixed into another, so the rows are taken apart
// into the run kept in order from the first row and the rest, and merged
// when the rest is in order too (a few comparisons a row, instead of a
// sort's); otherwise they are sorted.
void PutInOrder(std::vector<TFileListEntry*>& Rows, const TRowLess& Less, std::vector<TFileListEntry*>& Kept,
                std::vector<TFileListEntry*>& Rest) {
  if (std::is_sorted(Rows.begin(), Rows.end(), Less)) return;
  Kept.clear();
  Rest.clear();
  for (TFileListEntry* R : Rows) {
    if (Kept.empty() || !Less(R, Kept.back()))
      Kept.push_back(R);
    else
      Rest.push_back(R);
  }
  if (!std::is_sorted(Rest.begin(), Rest.end(), Less)) {
    std::sort(Rows.begin(), Rows.end(), Less);
    return;
  }
  std::merge(Kept.begin(), Kept.end(), Rest.begin(), Rest.end(), Rows.begin(), Less);
}

struct TFolderGroup {
  std::vector<TFileListEntry*> Rows;      // the folder's own rows, then put in order
  std::vector<size_t> Children;           // groups of the folders right below it
  std::vector<TFileListEntry*> Arranged;  // the whole subtree in order
};

}  // namespace

void ArrangeRowsByPath(std::vector<TFileListEntry*>& Rows, const TRowLess& Less) {
  if (Rows.size() < 2) return;
  std::vector<TFolderGroup> Groups;
  std::unordered_map<std::string_view, size_t> ByFolder;
  ByFolder.reserve(Rows.size() / 8 + 1);
  const auto GroupOf = [&](std::string_view Folder) {
    const auto [It, Added] = ByFolder.try_emplace(Folder, Groups.size());
    if (Added) Groups.emplace_back();
    return It->second;
  };
  // The folder strings live in the rows (or in the table's keys, which point
  // into them), so the keys stay valid while the rows do.
  std::vector<std::string_view> Folders;
  // The walk adds a folder's rows one after another: a row is mostly in the
  // group of the row before, found without a look in the table.
  std::string_view LastFolder;
  size_t LastGroup = SIZE_MAX;
  for (TFileListEntry* R : Rows) {
    const std::string& Folder = R->GetFolderAnsi();
    if (LastGroup == SIZE_MAX || Folder != LastFolder) {
      const size_t Before = Groups.size();
      LastGroup = GroupOf(Folder);
      LastFolder = Folder;
      if (Groups.size() != Before) Folders.push_back(Folder);
    }
    Groups[LastGroup].Rows.push_back(R);
  }
  // Each group under its parent's group (made empty where the parent folder
  // holds no row of its own).
  for (size_t K = 0; K < Folders.size(); ++K) {
    std::string_view Child = Folders[K];
    std::string_view Parent;
    while (ParentFolder(Child, Parent)) {
      const size_t Before = Groups.size();
      const size_t P = GroupOf(Parent);
      Groups[P].Children.push_back(ByFolder.at(Child));
      if (Groups.size() == Before) break;  // the parent was placed already
      Child = Parent;
    }
  }
  // Subtrees from the deepest up: a group's subtree is its rows and its
  // children's subtrees, each subtree placed as a unit by its first row.
  std::vector<size_t> Order;
  Order.reserve(Groups.size());
  for (const auto& [Folder, G] : ByFolder) Order.push_back(G);
  std::vector<size_t> Depth(Groups.size(), 0);
  for (const auto& [Folder, G] : ByFolder)
    Depth[G] = static_cast<size_t>(std::count(Folder.begin(), Folder.end(), '/')) + (Folder.empty() ? 0 : 1);
  std::sort(Order.begin(), Order.end(), [&](size_t A, size_t B) { return Depth[A] > Depth[B]; });
  struct TUnit {
    TFileListEntry* First;
    size_t Group;  // SIZE_MAX: the row First alone
  };
  std::vector<TUnit> Units;
  std::vector<TFileListEntry*> Kept, Rest;
  const auto UnitLess = [&](const TUnit& A, const TUnit& B) { return Less(A.First, B.First); };
  for (const size_t G : Order) {
    TFolderGroup& Group = Groups[G];
    PutInOrder(Group.Rows, Less, Kept, Rest);
    Units.clear();
    for (TFileListEntry* R : Group.Rows) Units.push_back({R, SIZE_MAX});
    const auto FirstChild = Units.end() - Units.begin();
    for (const size_t C : Group.Children)
      if (!Groups[C].Arranged.empty()) Units.push_back({Groups[C].Arranged.front(), C});
    // The rows are in order now, and the subfolders mostly come in order
    // from the walk: then one stable merge places each subtree, as the
    // stable sort of all of them would.
    if (!Group.Children.empty()) {
      const auto Split = Units.begin() + FirstChild;
      if (std::is_sorted(Split, Units.end(), UnitLess))
        std::inplace_merge(Units.begin(), Split, Units.end(), UnitLess);
      else
        std::stable_sort(Units.begin(), Units.end(), UnitLess);
    }
    for (const TUnit& U : Units) {
      if (U.Group == SIZE_MAX) {
        Group.Arranged.push_back(U.First);
      } else {
        std::vector<TFileListEntry*>& Sub = Groups[U.Group].Arranged;
        Group.Arranged.insert(Group.Arranged.end(), Sub.begin(), Sub.end());
        std::vector<TFileListEntry*>().swap(Sub);
      }
    }
    std::vector<TFileListEntry*>().swap(Group.Rows);
  }
  // The roots: the top folder, or folders whose chain ends elsewhere.
  std::vector<TFileListEntry*> Result;
  Result.reserve(Rows.size());
  Units.clear();
  for (size_t G = 0; G < Groups.size(); ++G)
    if (!Groups[G].Arranged.empty()) Units.push_back({Groups[G].Arranged.front(), G});
  std::stable_sort(Units.begin(), Units.end(), UnitLess);
  for (const TUnit& U : Units) {
    const std::vector<TFileListEntry*>& Sub = Groups[U.Group].Arranged;
    Result.insert(Result.end(), Sub.begin(), Sub.end());
  }
  Rows.swap(Result);
}

}  // namespace preprows
