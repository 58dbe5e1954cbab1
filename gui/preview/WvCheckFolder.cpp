// The checkable folder trees: the model, the check-state rules, the
// selection lists and the local and remote listings.
#include "gui/preview/WvCheckFolder.h"

#include <QHeaderView>
#include <QKeyEvent>

#include <algorithm>

#include "filesystem/NxFolderTraverse.h"
#include "filesystem/SyncFileStuff_direntries.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SysUtilsW.h"
#include "gui/Progress.h"
#include "gui/RemoteWork.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/UserIO.h"
#include "gui/preview/WvCheckFolderStates.h"

using namespace checkstate;

namespace {

QString Q(const WideString& S) { return QString::fromUtf16(S.data(), static_cast<qsizetype>(S.size())); }

constexpr uint32_t kFolderAttr = 0x10;
// Two bits in one mask, hidden 0x02 and system 0x04; the test against zero in ListFolder matches
// when either is set.
constexpr uint32_t kHiddenSystem = 0x06;

void Replace(WideString& S, WideChar From, WideChar To) {
  for (WideChar& C : S)
    if (C == From) C = To;
}

// Shortens runs of slashes one character at a time, so "/a///b" passes through "/a//b" to "/a/b".
// Text with "://" is returned unchanged, since erasing there would damage the scheme of a URL.
WideString Collapse(const WideString& Path) {
  if (Path.find(u"://") != WideString::npos) return Path;
  WideString S = Path;
  for (size_t P; (P = S.find(u"//")) != WideString::npos;) S.erase(P, 1);
  return S;
}

}  // namespace

// ---- the model ------------------------------------------------------------------------

class TFolderTreeModel : public QAbstractItemModel {
 public:
  // The tree is the model's QObject parent and also owns the nodes. Indexes carry raw node
  // pointers, so they must not be used after roots_ is cleared.
  explicit TFolderTreeModel(TWvCheckFolderWBase* Tree) : QAbstractItemModel(Tree), tree_(Tree) {}
  TwvcTreeNodeW* Node(const QModelIndex& I) const { return static_cast<TwvcTreeNodeW*>(I.internalPointer()); }
  const std::vector<std::unique_ptr<TwvcTreeNodeW>>& ChildrenOf(const QModelIndex& I) const {
    return I.isValid() ? Node(I)->Children : tree_->roots_;
  }
  QModelIndex index(int Row, int Column, const QModelIndex& Parent) const override {
    const auto& C = ChildrenOf(Parent);
    if (Row < 0 || Row >= static_cast<int>(C.size()) || Column < 0 || Column > 2) return {};
    return createIndex(Row, Column, C[static_cast<size_t>(Row)].get());
  }
  QModelIndex parent(const QModelIndex& I) const override {
    if (!I.isValid()) return {};
    TwvcTreeNodeW* P = Node(I)->Parent;
    return P ? createIndex(P->Row(), 0, P) : QModelIndex();
  }
  int rowCount(const QModelIndex& Parent) const override {
    // Rows hang under column 0, as Qt expects, and also under column 2, where the names and
    // branches are drawn; the "Subf." column has none.
    if (Parent.isValid() && Parent.column() != 0 && Parent.column() != 2) return 0;
    return static_cast<int>(ChildrenOf(Parent).size());
  }
  int columnCount(const QModelIndex&) const override { return 3; }
  bool hasChildren(const QModelIndex& Parent) const override {
    if (!Parent.isValid()) return !tree_->roots_.empty();
    const TwvcTreeNodeW* N = Node(Parent);
    // Until a folder is listed, HasChildren decides whether it can be opened; afterwards its real
    // child list does.
    return N->Listed ? !N->Children.empty() : N->HasChildren;
  }
  bool canFetchMore(const QModelIndex& Parent) const override { return Parent.isValid() && !Node(Parent)->Listed; }
  void fetchMore(const QModelIndex& Parent) override {
    if (Parent.isValid()) tree_->EnsureListed(Node(Parent));
  }
  QVariant headerData(int Section, Qt::Orientation O, int Role) const override {
    if (O != Qt::Horizontal || Role != Qt::DisplayRole) return {};
    static const char* const Titles[] = {"Files", "Subf.", "Names"};
    return QString::fromLatin1(Titles[Section]);
  }
  Qt::ItemFlags flags(const QModelIndex& I) const override {
    if (!I.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags F = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const TwvcTreeNodeW* N = Node(I);
    // With CanCheckOnlyOne the second column has no box, matching data(), which returns no check
    // state for it.
    if (I.column() < 2 && !N->Reserved && !(tree_->CanCheckOnlyOne && I.column() == 1)) F |= Qt::ItemIsUserCheckable;
    // Only the two box cells of a reserved name are disabled; the name itself can still be
    // selected.
    if (N->Reserved && I.column() < 2) F &= ~Qt::ItemIsEnabled;
    return F;
  }
  QVariant data(const QModelIndex& I, int Role) const override {
    if (!I.isValid()) return {};
    const TwvcTreeNodeW* N = Node(I);
    if (I.column() == 2 && (Role == Qt::DisplayRole || Role == Qt::EditRole)) return Q(N->Text);
    if (Role == Qt::ToolTipRole && N->Reserved)
      return QStringLiteral("This name holds one of the characters \\ | < > * ? : and cannot be chosen on its own; "
                            "choose its parent folder with all subfolders to include it.");
    if (Role == Qt::CheckStateRole && I.column() == 0)
      return N->FilesGrayed() ? Qt::PartiallyChecked : N->FilesChecked() ? Qt::Checked : Qt::Unchecked;
    if (Role == Qt::CheckStateRole && I.column() == 1 && !tree_->CanCheckOnlyOne)
      return N->SubfoldersGrayed() ? Qt::PartiallyChecked : N->SubfoldersChecked() ? Qt::Checked : Qt::Unchecked;
    return {};
  }
  // The value Qt passes is ignored: the next state follows from the node's StateIndex, which tells
  // apart more cases than the three check states Qt knows.
  bool setData(const QModelIndex& I, const QVariant&, int Role) override {
    if (!I.isValid() || Role != Qt::CheckStateRole || I.column() > 1) return false;
    TwvcTreeNodeW* N = Node(I);
    if (N->Reserved) return false;
    // Set before the toggle, so that CurrentNode and CurrentPath already name the clicked folder
    // while states change and folders may be listed.
    tree_->CurrentNode = N;
    tree_->CurrentPath = N->GetFullPath();
    if (I.column() == 0) tree_->ToggleFolder(N);
    else tree_->SubfoldersBoxClicked(N);
    tree_->StatesChanged();
    return true;
  }
  void Reset() {
    beginResetModel();
    endResetModel();
  }
  // Must be called before the child vector changes, and EndInsert after it, because the view keeps
  // its rows in step through this pair. A nullptr Parent means the top level.
  void BeginInsert(TwvcTreeNodeW* Parent, int First, int Last) {
    beginInsertRows(Parent ? createIndex(Parent->Row(), 0, Parent) : QModelIndex(), First, Last);
  }
  void EndInsert() { endInsertRows(); }
  // Walks the nodes that exist and lists nothing. dataChanged covers a single parent's rows, hence
  // one signal per level of siblings; column 2 is left out because names do not change with the
  // checks.
  void AllChanged(const QModelIndex& Parent) {
    const int Rows = rowCount(Parent);
    if (Rows == 0) return;
    emit dataChanged(index(0, 0, Parent), index(Rows - 1, 1, Parent), {Qt::CheckStateRole});
    for (int R = 0; R < Rows; ++R) AllChanged(index(R, 0, Parent));
  }

 private:
  TWvCheckFolderWBase* tree_;
};

// ---- nodes ------------------------------------------------------------------------------

bool TwvcTreeNodeW::FilesChecked() const { return WithFiles(StateIndex) && StateIndex != 2; }
// The StateIndex codes as the transitions below use them: 1 is nothing chosen; all files with no,
// some or all subfolders is 6, 8 or 5; no own files with some or all subfolders is 9 or 10;
// selected files with no, some or all subfolders is 12, 13 or 14.
bool TwvcTreeNodeW::SubfoldersChecked() const { return WithSubfolders(StateIndex); }
bool TwvcTreeNodeW::FilesGrayed() const { return WithSelectedFiles(StateIndex); }
// The three codes for some but not all subfolders.
bool TwvcTreeNodeW::SubfoldersGrayed() const { return StateIndex == 8 || StateIndex == 9 || StateIndex == 13; }
WideString TwvcTreeNodeW::GetFullPath() const { return Tree->GetPathOfID(Data); }

// Searched for on each call, so the result stays right when AddFolder inserts a sibling in front;
// -1 if the node is not in its parent's list.
int32_t TwvcTreeNodeW::Row() const {
  const auto& Siblings = Parent ? Parent->Children : Tree->roots_;
  for (size_t I = 0; I < Siblings.size(); ++I)
    if (Siblings[I].get() == this) return static_cast<int32_t>(I);
  return -1;
}

namespace {
// Empties the selection but remembers it in SavedFileSelection. A lone "|" is not remembered,
// since it stands for "no files" rather than for names, and an empty selection leaves the earlier
// saved one in place.
void KeepFileSelectionAside(TwvcTreeNodeW& N) {
  if (!N.FileSelection.empty() && N.FileSelection != u"|") N.SavedFileSelection = N.FileSelection;
  N.FileSelection.clear();
}
}  // namespace

// Changes the files half of the state and keeps the subfolder half: 12 becomes 6, 13 becomes 8, 14
// becomes 5. Codes not named in the chain stay as they are.
void TwvcTreeNodeW::CheckAllFiles() {
  const int32_t C = StateIndex;
  if (C == 1 || C == 12) StateIndex = 6;
  else if (C == 9 || C == 13) StateIndex = 8;
  else if (C == 10 || C == 14) StateIndex = 5;
  KeepFileSelectionAside(*this);
  Tree->UpdateParentStates(this);
}

void TwvcTreeNodeW::UncheckFiles() {
  const int32_t C = StateIndex;
  if (C == 5 || C == 14) StateIndex = 10;
  else if (C == 6 || C == 12) StateIndex = 1;
  else if (C == 8 || C == 13) StateIndex = 9;
  KeepFileSelectionAside(*this);
  // Whether there are subfolders is known only after listing. A leaf at 5 has just become 10, "all
  // subfolders, no files", which has no meaning without subfolders; UncheckSubfolders takes it on
  // to 1 and updates the parents itself.
  Tree->EnsureListed(this);
  if (Children.empty()) UncheckSubfolders();
  else Tree->UpdateParentStates(this);
}

// Only the state changes here. The names come from FileSelection, which the caller has to fill, as
// GetSelectedFolders writes it between "<" and ">" for these codes.
void TwvcTreeNodeW::CheckSelectedFiles() {
  const int32_t C = StateIndex;
  if (C == 1 || C == 6) StateIndex = 12;
  else if (C == 5 || C == 10) StateIndex = 14;
  else if (C == 8 || C == 9) StateIndex = 13;
  Tree->UpdateParentStates(this);
}

void TwvcTreeNodeW::CheckAllSubfolders() {
  const int32_t C = StateIndex;
  if (C == 1 || C == 9) StateIndex = 10;
  else if (C == 6 || C == 8) StateIndex = 5;
  else if (C == 12 || C == 13) StateIndex = 14;
  // Descendants get 5 even when this node becomes 10 or 14: leaving out some of its own files does
  // not restrict the folders below it.
  Tree->UpdateChildStates(this, 5);
  Tree->UpdateParentStates(this);
}

void TwvcTreeNodeW::UncheckSubfolders() {
  const int32_t C = StateIndex;
  if (C == 5 || C == 8) StateIndex = 6;
  else if (C == 9 || C == 10) StateIndex = 1;
  else if (C == 13 || C == 14) StateIndex = 12;
  Tree->UpdateChildStates(this, 1);
  Tree->UpdateParentStates(this);
}

// ---- the tree ---------------------------------------------------------------------------

TWvCheckFolderWBase::TWvCheckFolderWBase(QWidget* Parent) : QTreeView(Parent), model_(new TFolderTreeModel(this)) {
  setModel(model_);
  // Draws the branches in the Names column, so the two box columns stay aligned at the left
  // whatever the depth.
  setTreePosition(2);
  header()->setStretchLastSection(true);
  header()->resizeSection(0, 70);
  header()->resizeSection(1, 70);
  setUniformRowHeights(true);
  resize(220, 140);
  InitTree(false);
  // An opened folder's subfolders are listed too, so that each shows
  // whether it can be opened: listing runs one level ahead of the view.
  connect(this, &QTreeView::expanded, this, [this](const QModelIndex& I) {
    TwvcTreeNodeW* N = model_->Node(I);
    EnsureListed(N);
    for (auto& C : N->Children) EnsureListed(C.get());
  });
}

// Clears the nodes while the model and the tree's members still exist to answer the reset signals.
TWvCheckFolderWBase::~TWvCheckFolderWBase() { ClearTree(); }

void TWvCheckFolderWBase::InitTree(bool) {
  CurrentNode = SingleCheckedNode = nullptr;
  FoundFolders = true;
  MinPropagationLevel = 1;
}

// The first reset makes the view drop its indexes while the nodes they point to are still alive;
// the second lets it read the emptied tree. The node pointers are nulled first for the same
// reason. roots_ and paths_ go together because a node's Data is a position in paths_.
void TWvCheckFolderWBase::ClearTree() {
  CurrentNode = SingleCheckedNode = nullptr;
  model_->Reset();
  roots_.clear();
  paths_.clear();
  model_->Reset();
}

// Returns a 1-based number, so the first path gets 1 and 0 can never be a valid one. A path equal
// to a stored one under SameNameInCaseMode gets the existing number instead of a second entry.
int32_t TWvCheckFolderWBase::AddPath(const WideString& Path) {
  for (size_t I = 0; I < paths_.size(); ++I)
    if (SameNameInCaseMode(paths_[I], Path)) return static_cast<int32_t>(I + 1);
  paths_.push_back(Path);
  return static_cast<int32_t>(paths_.size());
}

// Paths are stored with "/" and handed out with single backslashes: "/a/b" comes back as "\a\b". A
// number out of range gives an empty text.
WideString TWvCheckFolderWBase::GetPathOfID(int32_t ID) const {
  if (ID <= 0 || static_cast<size_t>(ID) > paths_.size()) return {};
  WideString S = paths_[static_cast<size_t>(ID - 1)];
  Replace(S, u'/', u'\\');
  for (size_t P; (P = S.find(u"\\\\")) != WideString::npos;) S.erase(P, 1);
  return S;
}

TwvcTreeNodeW* TWvCheckFolderWBase::AddRoot(const WideString& Caption, const WideString& Path) {
  // Announces row 0, which is right only while roots_ is empty; both FillTree methods call
  // ClearTree beforehand.
  model_->BeginInsert(nullptr, 0, 0);
  roots_.push_back(std::make_unique<TwvcTreeNodeW>(this, nullptr));
  TwvcTreeNodeW* N = roots_.back().get();
  N->Text = Caption;
  N->Data = AddPath(Path);
  model_->EndInsert();
  return N;
}

void TWvCheckFolderWBase::AddFolder(TwvcTreeNodeW* Parent, const WideString& Name, const WideString& Path) {
  auto N = std::make_unique<TwvcTreeNodeW>(this, Parent);
  N->Text = Name;
  N->Data = AddPath(Path);
  N->Reserved = HoldsReservedSelectionChar(Name);
  // Needed after the insertion, when N has been moved from and is null.
  TwvcTreeNodeW* Raw = N.get();
  // Sorted by name, letter case ignored, as the native list showed them.
  auto& C = Parent->Children;
  const WideString Key = UpperCaseWide(Name);
  // The new folder goes before the first greater name, or at the end if there is none: "beta"
  // lands at 1 between "Alpha" and "GAMMA". The row must be known before BeginInsert announces it.
  size_t At = C.size();
  for (size_t I = 0; I < C.size(); ++I)
    if (UpperCaseWide(C[I]->Text) > Key) {
      At = I;
      break;
    }
  model_->BeginInsert(Parent, static_cast<int>(At), static_cast<int>(At));
  C.insert(C.begin() + static_cast<std::ptrdiff_t>(At), std::move(N));
  model_->EndInsert();
  InitNewNodeState(Raw);
}

// Lists a folder at most once. listing_ turns away nested calls, which can arrive from the view
// while rows are being added, and the tree is disabled so that no box is clicked during a listing.
void TWvCheckFolderWBase::EnsureListed(TwvcTreeNodeW* Node) {
  if (Node == nullptr || Node->Listed || listing_) return;
  listing_ = true;
  setEnabled(false);
  // Set before ListFolder because the inserted rows make the view ask again: canFetchMore must
  // already say no, and hasChildren must go by the real children.
  Node->Listed = true;
  try {
    ListFolder(Node);
  } catch (...) {
    // Without this, one failed listing would leave the tree disabled and make each later call
    // return at the first line.
    listing_ = false;
    setEnabled(true);
    throw;
  }
  FoundFolders = !Node->Children.empty();
  Node->HasChildren = FoundFolders;
  listing_ = false;
  setEnabled(true);
}

// Parents come before their children and siblings in row order: children are pushed in reverse so
// that the first is popped first. GetSelectedFolders depends on this order. The vector is a
// snapshot; folders listed later are not in it.
std::vector<TwvcTreeNodeW*> TWvCheckFolderWBase::AllNodes() const {
  std::vector<TwvcTreeNodeW*> Out;
  std::vector<TwvcTreeNodeW*> Stack;
  for (auto It = roots_.rbegin(); It != roots_.rend(); ++It) Stack.push_back(It->get());
  while (!Stack.empty()) {
    TwvcTreeNodeW* N = Stack.back();
    Stack.pop_back();
    Out.push_back(N);
    for (auto It = N->Children.rbegin(); It != N->Children.rend(); ++It) Stack.push_back(It->get());
  }
  return Out;
}

TwvcTreeNodeW* TWvCheckFolderWBase::FindNodeByPath(const WideString& Path, bool Expand) {
  TwvcTreeNodeW* Start = Root();
  if (Start == nullptr) return nullptr;
  if (Path == u"\\") return Start;
  // A text without ":" or "\" is a bare name, and the first node with that name at any depth is
  // returned. The root's caption counts only when RootDir is set.
  if (Path.find_first_of(u":\\") == WideString::npos) {
    for (TwvcTreeNodeW* N : AllNodes())
      if ((N != Start || !RootDir.empty()) && SameNameInCaseMode(N->Text, Path)) return N;
    return nullptr;
  }
  WideString Sought = Path;
  if (Sought.size() > 1 && Sought.back() == u'\\') Sought.pop_back();
  // Walk down name by name from the root (whose path is "\" or, remotely,
  // the base path).
  const WideString RootPath = Start->GetFullPath();
  WideString Rest;
  if (RootPath == u"\\" || RootPath.empty()) {
    Rest = Sought;
  } else {
    if (SameNameInCaseMode(Sought, RootPath)) return Start;
    // The character after the root path must be a backslash, so that with root "\pub" the path
    // "\pub2" is refused while "\pub\a" leaves "\a" to walk.
    if (Sought.size() <= RootPath.size() || !SameNameInCaseMode(Sought.substr(0, RootPath.size()), RootPath) ||
        Sought[RootPath.size()] != u'\\')
      return nullptr;
    Rest = Sought.substr(RootPath.size());
  }
  TwvcTreeNodeW* N = Start;
  size_t P = 0;
  while (P < Rest.size()) {
    if (Rest[P] == u'\\') {
      ++P;
      continue;
    }
    // min turns "no further backslash" into the end of the text. For "\a\bc" the loop takes "a"
    // from 1 to 2, then "bc" from 3 to 5.
    const size_t E = std::min(Rest.find(u'\\', P), Rest.size());
    const WideString Name = Rest.substr(P, E - P);
    P = E;
    // With Expand each level is listed on the way down; without it only folders listed earlier can
    // be found.
    if (Expand) EnsureListed(N);
    TwvcTreeNodeW* Next = nullptr;
    for (auto& C : N->Children)
      if (SameNameInCaseMode(C->Text, Name)) {
        Next = C.get();
        break;
      }
    if (Next == nullptr) return nullptr;
    N = Next;
  }
  return N;
}

// Lists the folders along the path and the last one's children; no row is opened in the view.
void TWvCheckFolderWBase::ExpandPath(const WideString& Path) {
  TwvcTreeNodeW* N = FindNodeByPath(Path, true);
  if (N != nullptr) EnsureListed(N);
}

// Works out each ancestor's subfolder half anew from its children, up to MinPropagationLevel, and
// keeps its files half. With two children at 5 under a parent at 5, unchecking one makes the
// parent 8.
void TWvCheckFolderWBase::UpdateParentStates(TwvcTreeNodeW* Node) {
  for (TwvcTreeNodeW* P = Node->Parent; P != nullptr && P->Level >= MinPropagationLevel; P = P->Parent) {
    bool AllFive = true, AnyIncluded = false;
    for (auto& C : P->Children) {
      if (C->StateIndex != 5) AllFive = false;
      if (Included(C->StateIndex)) AnyIncluded = true;
      if (!AllFive && AnyIncluded) break;
    }
    // "All subfolders" can be kept here but not gained: the parent must already have it, and needs
    // at least two children, all at 5. A parent at 8 therefore stays at 8 when its last unchecked
    // child is checked again.
    bool AllChecked = AllFive && P->Children.size() >= 2;
    if (!AllSubfolders(P->StateIndex)) AllChecked = false;
    const bool Files = WithFiles(P->StateIndex);
    const bool Sel = !P->FileSelection.empty();
    if (AllChecked) P->StateIndex = Files ? (Sel ? 14 : 5) : 10;
    else if (!AnyIncluded) P->StateIndex = Files ? (Sel ? 12 : 6) : 1;
    else P->StateIndex = Files ? (Sel ? 13 : 8) : 9;
  }
}

// Sets the descendants but not Node itself; a Code of 0 or less means Node's own state. Folders
// with selected files keep that half of their state. Only listed nodes are reached; those listed
// later get theirs from InitNewNodeState.
void TWvCheckFolderWBase::UpdateChildStates(TwvcTreeNodeW* Node, int32_t Code) {
  if (Code <= 0) Code = Node->StateIndex;
  std::vector<TwvcTreeNodeW*> Stack;
  for (auto& C : Node->Children) Stack.push_back(C.get());
  while (!Stack.empty()) {
    TwvcTreeNodeW* D = Stack.back();
    Stack.pop_back();
    D->StateIndex = WithSelectedFiles(D->StateIndex) ? ToSelectedFiles(Code) : ToAllFiles(Code);
    for (auto& C : D->Children) Stack.push_back(C.get());
  }
}

// A folder listed after its parent was chosen with all subfolders starts out chosen as well, so
// the result does not depend on when the listing happened. Otherwise, and with CanCheckOnlyOne, it
// starts at 1.
void TWvCheckFolderWBase::InitNewNodeState(TwvcTreeNodeW* Node) {
  const bool FromParent = !CanCheckOnlyOne && Node->Parent && WithSubfolders(Node->Parent->StateIndex) &&
                          AllSubfolders(Node->Parent->StateIndex);
  Node->StateIndex = FromParent ? (Node->FileSelection.empty() ? 5 : 14) : 1;
}

void TWvCheckFolderWBase::ToggleFolder(TwvcTreeNodeW* N) {
  const int32_t C = N->StateIndex;
  // In this mode the files box switches the folder together with its subfolders; otherwise
  // CheckAllFiles and UncheckFiles change the files half alone.
  const bool Whole = IncludeSubfolders || CanCheckOnlyOne;
  if (C == 1 || C == 8 || C == 9 || C == 10 || C == 13) {
    if (Whole) {
      if (C == 13) {
        // Selected files survive: 13 widens to 14, while the other codes go to 5 and have their
        // selection set aside.
        N->StateIndex = 14;
      } else {
        N->StateIndex = 5;
        KeepFileSelectionAside(*N);
      }
    } else if (C == 8 || C == 13) {
      N->UncheckFiles();
    } else {
      N->CheckAllFiles();
    }
    if (CanCheckOnlyOne) {
      // The folder chosen before goes back to 1, so that one choice replaces the other.
      if (SingleCheckedNode && SingleCheckedNode != N) SingleCheckedNode->StateIndex = 1;
      SingleCheckedNode = N;
    }
  } else if (C == 5 || C == 6 || C == 12 || C == 14) {
    if (Whole) N->StateIndex = 1;
    else N->UncheckFiles();
    KeepFileSelectionAside(*N);
  }
  // CheckAllFiles and UncheckFiles have already informed the parents where they ran; the direct
  // assignments above have not. With CanCheckOnlyOne, relatives are left untouched.
  if (IncludeSubfolders && !CanCheckOnlyOne) {
    UpdateParentStates(N);
    UpdateChildStates(N, N->StateIndex);
  }
}

void TWvCheckFolderWBase::SubfoldersBoxClicked(TwvcTreeNodeW* N) {
  // A grayed box (8, 9 or 13) is not "all", so clicking it chooses all subfolders first and a
  // second click clears them.
  if (AllSubfolders(N->StateIndex)) N->UncheckSubfolders();
  else N->CheckAllSubfolders();
}

// Walks the nodes parents first and writes one item per chosen folder, leaving out those that an
// item above already covers. With a at 5, its children b and c at 5, then d at 6, it writes "\a*"
// and "\d". A folder at 9 writes nothing itself; its chosen subfolders do.
std::vector<WideString> TWvCheckFolderWBase::GetSelectedFolders() const {
  std::vector<WideString> List;
  const std::vector<TwvcTreeNodeW*> Nodes = AllNodes();
  bool Write = true;
  for (size_t I = 0; I < Nodes.size(); ++I) {
    TwvcTreeNodeW* N = Nodes[I];
    const int32_t C = N->StateIndex;
    if (WithFiles(C) || C == 10) {
      if (Write && !N->Reserved) {
        const WideString Path = GetPathOfID(N->Data);
        const WideString M = N->ObsoleteFilesFolder ? u"?" : u"";
        WideString Item;
        // "*" means with all subfolders, a following "?" carries ObsoleteFilesFolder, and "<...>"
        // holds the file selection, so "\a*<|>" is all subfolders without a's own files.
        // SetSelectedFolders takes these marks off in the reverse order.
        if (C == 5) Item = Path + u"*" + M;
        else if (C == 10) Item = Path + u"*" + M + u"<|>";
        else if (C == 12 || C == 13) Item = Path + M + u"<" + N->FileSelection + u">";
        else if (C == 14) Item = Path + u"*" + M + u"<" + N->FileSelection + u">";
        else Item = Path + M;
        List.push_back(StoreVolumeIndependent ? VolumeIndependentPath(Item) : Item);
      }
      Write = false;
      if (I + 1 < Nodes.size()) {
        // Looks ahead: if the next node's parent has all subfolders chosen, its "*" already
        // includes that node.
        const TwvcTreeNodeW* P = Nodes[I + 1]->Parent;
        Write = !(P && AllSubfolders(P->StateIndex));
      }
    }
  }
  std::sort(List.begin(), List.end(),
            [](const WideString& A, const WideString& B) { return UpperCaseWide(A) < UpperCaseWide(B); });
  // std::unique removes only equal neighbours, so it has to come after the sort.
  List.erase(std::unique(List.begin(), List.end()), List.end());
  return List;
}

void TWvCheckFolderWBase::SetSelectedFolders(const std::vector<WideString>& Entries) {
  // Items are applied on top of a cleared tree. File selections held so far move to
  // SavedFileSelection.
  UncheckAll();
  std::vector<WideString> List;
  for (WideString E : Entries) {
    if (StoreVolumeIndependent && (E.empty() || E[0] != u'\\')) E.insert(0, 1, u'\\');
    List.push_back(CollapseDoubleSlashes(E));
  }
  // The first pass only lists the folders leading to each item, while all is unchecked, so new
  // nodes start at 1. If a prefix still holds a double backslash, the pass stops and no item is
  // applied.
  bool Stopped = false;
  WideString Last;
  for (const WideString& E : List) {
    WideString Path = E.substr(0, std::min(E.find(u'<'), E.size()));
    if (!Path.empty() && Path.back() == u'?') Path.pop_back();
    if (!Path.empty() && Path.back() == u'*') Path.pop_back();
    std::vector<WideString> Prefixes;
    AddPathPrefixes(Path, Prefixes);
    if (!Prefixes.empty()) Prefixes.pop_back();
    for (const WideString& P : Prefixes) {
      if (P.find(u"\\\\") != WideString::npos) {
        Stopped = true;
        break;
      }
      // Neighbouring items often share their parents, so a prefix equal to the one just handled is
      // not looked up again.
      if (P != Last) ExpandPath(P);
      Last = P;
    }
    if (Stopped) break;
  }
  if (!Stopped && Root() != nullptr) {
    for (WideString E : List) {
      WideString Files;
      const size_t Lt = E.find(u'<');
      if (Lt != WideString::npos) {
        // The closing ">" may be missing: "\a<x>" gives 5 - 2 - 2 = 1 character and "\a<x" gives 4
        // - 2 - 2 + 1 = 1, "x" both times.
        Files = E.substr(Lt + 1, E.size() - Lt - 2 + (E.back() == u'>' ? 0 : 1));
        E.erase(Lt);
      }
      if (E.empty()) E = u"\\";
      bool Obsolete = false, All = false;
      if (E.size() > 1 && E.back() == u'?') {
        Obsolete = true;
        E.pop_back();
      }
      if (!E.empty() && E.back() == u'*') {
        All = true;
        E.pop_back();
      }
      // An item of only "*" is empty by now and means the root with all its subfolders.
      if (E.empty()) E = u"\\";
      TwvcTreeNodeW* N = FindNodeByPath(E, true);
      if (N == nullptr || N->Reserved) continue;
      // Must precede ApplySelectionItem, which picks the state by whether FileSelection is empty.
      N->FileSelection = Files;
      N->ObsoleteFilesFolder = Obsolete;
      ApplySelectionItem(N, All, false);
      if (!All && WithSubfolders(N->StateIndex)) EnsureListed(N);
    }
  }
  StatesChanged();
  if (Stopped) UserMessage("Some of the selected folders could not be found (network offline?)");
}

void TWvCheckFolderWBase::ApplySelectionItem(TwvcTreeNodeW* N, bool WithSubs, bool) {
  // The "|" of "\a*<|>" becomes state 10 and is cleared, so it is not taken for a file name later.
  if (WithSubs && N->FileSelection == u"|") {
    N->StateIndex = 10;
    N->FileSelection.clear();
  } else {
    const bool Sel = !N->FileSelection.empty();
    // What earlier items set for the subfolders is kept: a folder at 9 because of a chosen child
    // becomes 8 here, not 6.
    if (WithSubs || AllSubfolders(N->StateIndex)) N->StateIndex = Sel ? 14 : 5;
    else if (WithSubfolders(N->StateIndex)) N->StateIndex = Sel ? 13 : 8;
    else N->StateIndex = Sel ? 12 : 6;
  }
  SingleCheckedNode = N;
  if (CanCheckOnlyOne) return;
  UpdateParentStates(N);
  // For 10 and 14 the descendants get 5, as the limit on files concerns this folder alone.
  if (WithSubs) UpdateChildStates(N, (N->StateIndex == 10 || N->StateIndex == 14) ? 5 : N->StateIndex);
}

void TWvCheckFolderWBase::CheckAll() {
  SingleCheckedNode = nullptr;
  for (TwvcTreeNodeW* N : AllNodes()) {
    const int32_t C = N->StateIndex;
    // Folders without selected files go to 5; those with them keep the selection and go to 14.
    if (C == 1 || C == 6 || C == 8 || C == 9 || C == 10) N->StateIndex = 5;
    else if (C == 12 || C == 13) N->StateIndex = 14;
  }
  StatesChanged();
}

void TWvCheckFolderWBase::UncheckAll() {
  SingleCheckedNode = nullptr;
  for (TwvcTreeNodeW* N : AllNodes()) {
    if (N->StateIndex > 0 && N->StateIndex != 4) N->StateIndex = 1;
    if (!N->FileSelection.empty()) {
      N->SavedFileSelection = N->FileSelection;
      N->FileSelection.clear();
    }
  }
  StatesChanged();
}

void TWvCheckFolderWBase::ResetFileSelections() {
  SingleCheckedNode = nullptr;
  for (TwvcTreeNodeW* N : AllNodes())
    if (!N->FileSelection.empty()) {
      // The state leaves its "selected files" form before the names are cleared, so that no such
      // state remains with an empty selection.
      N->StateIndex = ToAllFiles(N->StateIndex);
      N->SavedFileSelection = N->FileSelection;
      N->FileSelection.clear();
    }
  StatesChanged();
}

// False for an empty tree, so GetSelectionText does not write "*" for a tree that was never
// filled. Only nodes listed so far are tested, and a single one at 14 makes it false.
bool TWvCheckFolderWBase::AllFoldersChecked() const {
  const auto Nodes = AllNodes();
  return !Nodes.empty() && std::all_of(Nodes.begin(), Nodes.end(), [](auto* N) { return N->StateIndex == 5; });
}

bool TWvCheckFolderWBase::NoFolderChecked() const {
  const auto Nodes = AllNodes();
  return !Nodes.empty() && std::all_of(Nodes.begin(), Nodes.end(), [](auto* N) { return N->StateIndex == 1; });
}

void TWvCheckFolderWBase::MatchExpandedFolders(TWvCheckFolderWBase& Other) {
  SingleCheckedNode = nullptr;
  if (Root() == nullptr) return;
  UncheckAll();
  Other.UncheckAll();
  // Folders that expand() lists during the loop are not visited, since AllNodes returned a copy.
  for (TwvcTreeNodeW* N : AllNodes()) {
    if (N->Level == 0) {
      if (N == Root() && Other.Root() != nullptr) {
        // The roots take their own files only, state 6; the partners applied below turn them into
        // 8 through UpdateParentStates.
        ApplySelectionItem(N, false, false);
        Other.ApplySelectionItem(Other.Root(), false, false);
      }
      continue;
    }
    TwvcTreeNodeW* Partner = nullptr;
    // A partner has the same name and level and, from level 2 on, a parent of the same name. At
    // level 1 the parents are the roots, whose captions are base folders and may differ between
    // the trees.
    for (TwvcTreeNodeW* O : Other.AllNodes())
      if (O->Text == N->Text && O->Level == N->Level && (O->Parent != nullptr) == (N->Parent != nullptr) &&
          (N->Level < 2 || O->Parent->Text == N->Parent->Text)) {
        Partner = O;
        break;
      }
    if (Partner == nullptr) continue;
    const bool Expanded = isExpanded(IndexOf(N));
    const bool PartnerExpanded = Other.isExpanded(Other.IndexOf(Partner));
    if (Expanded && !PartnerExpanded) Other.expand(Other.IndexOf(Partner));
    else if (!Expanded && PartnerExpanded) expand(IndexOf(N));
    // A folder closed in this tree stands for everything below it; an open one is applied with its
    // own files only, because its subfolders have nodes of their own.
    ApplySelectionItem(N, !Expanded, false);
    Other.ApplySelectionItem(Partner, !Expanded, false);
  }
  StatesChanged();
  Other.StatesChanged();
}

TwvcTreeNodeW* TWvCheckFolderWBase::SelectedNode() const {
  const QModelIndex I = currentIndex();
  return I.isValid() ? model_->Node(I) : nullptr;
}

QModelIndex TWvCheckFolderWBase::IndexOf(TwvcTreeNodeW* Node, int Column) const {
  if (Node == nullptr) return {};
  return model_->index(Node->Row(), Column, Node->Parent ? IndexOf(Node->Parent, 0) : QModelIndex());
}

// Refreshes the whole tree, since one click can change ancestors, descendants and the folder
// chosen before.
void TWvCheckFolderWBase::StatesChanged() { model_->AllChanged(QModelIndex()); }

void TWvCheckFolderWBase::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Space) {
    // Space works on the files box whichever column is current; on a reserved folder the key goes
    // to QTreeView.
    if (TwvcTreeNodeW* N = SelectedNode(); N != nullptr && !N->Reserved) {
      CurrentNode = N;
      ToggleFolder(N);
      StatesChanged();
      return;
    }
  }
  QTreeView::keyPressEvent(Event);
}

// ---- the local tree ---------------------------------------------------------------------

void TWvCheckFolderMac::FillTree() {
  ClearTree();
  // Lets UpdateParentStates reach the root, which the default of 1 from InitTree leaves out.
  MinPropagationLevel = 0;
  if (RootDir.size() > 1 && RootDir.back() == u'/') RootDir.pop_back();
  // The local root's path is "/", so the items are relative to RootDir, which is added only for
  // listing.
  TwvcTreeNodeW* R = AddRoot(RootDir, u"/");
  EnsureListed(R);
  for (auto& C : R->Children) EnsureListed(C.get());
  expand(IndexOf(R));
}

void TWvCheckFolderMac::ListFolder(TwvcTreeNodeW* N) {
  const WideString P = N->Parent ? paths_[static_cast<size_t>(N->Data - 1)] : WideString();
  WideString Listing = RootDir;
  if (Listing.empty() || Listing.back() != u'/') Listing += u'/';
  if (!P.empty() && N->Parent) Listing += P + u"/";
  Listing = Collapse(Listing + u"*");
  const uint32_t Mask = kFolderAttr | (ShowHiddenFolders ? kHiddenSystem : 0);
  TSearchRecW Rec;
  for (int64_t R = FindFirstW(Listing, Mask, Rec); R == 0; R = FindNextW(Rec)) {
    // The attribute mask does not keep plain files out of the results, so each entry is tested for
    // being a folder.
    if (Rec.Name == u"." || Rec.Name == u".." || (Rec.Attr & kFolderAttr) == 0) continue;
    if (!ShowHiddenFolders && ((Rec.Attr & kHiddenSystem) != 0 || (!Rec.Name.empty() && Rec.Name[0] == u'.')))
      continue;
    AddFolder(N, Rec.Name, NormalizePathW(P + u"/" + Rec.Name));
  }
  FindCloseW(Rec);
}

// ---- the remote tree --------------------------------------------------------------------

void TWvCheckFolderFTP::FillTree() {
  ClearTree();
  MinPropagationLevel = 0;
  if (Traverser == nullptr) return;
  BaseName = GetURLPathPart(Traverser->BaseFolder);
  if (BaseName.empty()) BaseName = u"/";
  // Unlike the local root, this one carries the base path itself, so items hold the full server
  // path: "\pub\docs" for base "/pub".
  TwvcTreeNodeW* R = AddRoot(BaseName, BaseName);
  EnsureListed(R);
  for (auto& C : R->Children) EnsureListed(C.get());
  expand(IndexOf(R));
}

void TWvCheckFolderFTP::ListFolder(TwvcTreeNodeW* N) {
  if (Cancelled && Cancelled()) return;
  const WideString P = paths_[static_cast<size_t>(N->Data - 1)];
  // Ensures exactly one leading slash for a subfolder: "/pub/docs" and "pub/docs" both give
  // "/pub/docs/".
  WideString Listing = N->Parent ? u"/" + (P.size() && P[0] == u'/' ? P.substr(1) : P) + u"/" : BaseName + u"/";
  Listing = NormalizePathW(Collapse(Listing), u'/');
  if (Listing.empty() || Listing.back() != u'/') Listing += u'/';
  // The server is asked away from the windows, under the progress form whose
  // Cancel ends the wait; the nodes are added here.
  TFProgressForm* Progress = GetFProgressForm();
  // A form that the caller already had open is reused and left open at the end.
  const bool WasShown = Progress && Progress->isVisible();
  if (Progress && !WasShown) ShowProgressText(Progress, u"Reading folders", true, u"", false);
  if (Progress) ShowProgressStatus(Progress, u"Reading folders ... " + P, true, u"");
  std::vector<WideString> Names;
  std::string Failure;
  const bool Completed = RunAway(
      [&] {
        PDirType Entry = nullptr;
        for (int32_t R = Traverser->FindFirst(Listing + u"*", kFolderAttr, Entry); R == 0;
             R = Traverser->FindNext(Entry)) {
          if (Entry == nullptr || Entry->Name == u"." || Entry->Name == u".." ||
              (Entry->Attributes & kFolderAttr) == 0)
            continue;
          // A name from the server never leads out of its folder.
          if (Entry->Name.empty() || Entry->Name.find_first_of(std::u16string_view(u"/\0", 2)) != WideString::npos)
            continue;
          Names.push_back(Entry->Name);
        }
        Traverser->FindClose(Entry);
      },
      Progress, TraverserCancelFlag(*Traverser), Failure);
  if (!Completed || (Progress && Progress->Cancelled.load())) {
    // Nothing of a cancelled listing is shown; the connection recovers so
    // that the next listing runs normally.
    RecoverAfterCancelledListing(*Traverser, Progress);
    Names.clear();
    // A cancelled listing must not be reported as an error below.
    Failure.clear();
  }
  // Hidden before the throw, which would otherwise leave the form on screen.
  if (Progress && !WasShown) HideProgress(Progress, true);
  if (!Failure.empty()) throw SoftException(Failure);
  for (const WideString& Name : Names) AddFolder(N, Name, Collapse(NormalizePathW(Listing + u"/" + Name, u'/')));
}
