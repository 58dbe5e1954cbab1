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
    const auto [It, Added] = ByFolder.emplace(Folder, Groups.size());
    if (Added) Groups.emplace_back();
    return It->second;
  };
  // The folder strings live in the rows (or in the table's keys, which point
  // into them), so the keys stay valid while the rows do.
  std::vector<std::string_view> Folders;
  for (TFileListEntry* R : Rows) {
    const std::string& Folder = R->GetFolderAnsi();
    const size_t Before = Groups.size();
    const size_t G = GroupOf(Folder);
    if (Groups.size() != Before) Folders.push_back(Folder);
    Groups[G].Rows.push_back(R);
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
  for (const size_t G : Order) {
    TFolderGroup& Group = Groups[G];
    // A folder's rows mostly come in order from its listing: one pass tells.
    if (!std::is_sorted(Group.Rows.begin(), Group.Rows.end(), Less))
      std::sort(Group.Rows.begin(), Group.Rows.end(), Less);
    Units.clear();
    for (TFileListEntry* R : Group.Rows) Units.push_back({R, SIZE_MAX});
    for (const size_t C : Group.Children)
      if (!Groups[C].Arranged.empty()) Units.push_back({Groups[C].Arranged.front(), C});
    if (!Group.Children.empty())
      std::stable_sort(Units.begin(), Units.end(), [&](const TUnit& A, const TUnit& B) { return Less(A.First, B.First); });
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
  std::stable_sort(Units.begin(), Units.end(), [&](const TUnit& A, const TUnit& B) { return Less(A.First, B.First); });
  for (const TUnit& U : Units) {
    const std::vector<TFileListEntry*>& Sub = Groups[U.Group].Arranged;
    Result.insert(Result.end(), Sub.begin(), Sub.end());
  }
  Rows.swap(Result);
}

}  // namespace preprows
