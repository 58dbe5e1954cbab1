// The checkable folder trees: a QTreeView over a model of TwvcTreeNodeW
// nodes with the columns "Files", "Subf." and "Names". Every folder node
// carries one state code (gui/preview/WvCheckFolderStates.h); clicks change
// the clicked folder's code and carry the change to its ancestors and, with
// IncludeSubfolders, to its descendants. Subfolders are listed when a folder
// opens (fetchMore) or when a selection reaches into it. TWvCheckFolderMac
// lists a local folder, TWvCheckFolderFTP a remote side through its
// traverser. Names are matched as the process's case mode says (exactly by
// default). A folder whose name holds a character that the selection text
// reserves is shown but cannot be chosen singly. Main thread only.
#pragma once

#include <QAbstractItemModel>
#include <QTreeView>

#include <functional>
#include <memory>
#include <vector>

#include "platform/WideString.h"

class tNxFolderTraverse;
class TWvCheckFolderWBase;

class TwvcTreeNodeW {
 public:
  TwvcTreeNodeW(TWvCheckFolderWBase* Tree, TwvcTreeNodeW* Parent) : Tree(Tree), Parent(Parent) {
    Level = Parent ? Parent->Level + 1 : 0;
  }
  TWvCheckFolderWBase* Tree;
  TwvcTreeNodeW* Parent;
  std::vector<std::unique_ptr<TwvcTreeNodeW>> Children;
  WideString Text;
  int32_t Data = 0;        // the path identifier
  int32_t StateIndex = 1;  // the state code
  int32_t Level = 0;
  bool Listed = false;       // the subfolders were read
  bool HasChildren = true;   // may have subfolders (known once Listed)
  bool Reserved = false;     // the name cannot be stored in a selection text
  WideString FileSelection;  // "a.txt|b.txt", "|" while a list is applied
  WideString SavedFileSelection;
  bool ObsoleteFilesFolder = false;

  bool FilesChecked() const;
  bool SubfoldersChecked() const;
  bool FilesGrayed() const;
  bool SubfoldersGrayed() const;
  WideString GetFullPath() const;
  // The node operations of the dialogs: change the code, then propagate.
  void CheckAllFiles();
  void UncheckFiles();
  void CheckSelectedFiles();
  void CheckAllSubfolders();
  void UncheckSubfolders();
  int32_t Row() const;
};

class TWvCheckFolderWBase : public QTreeView {
  Q_OBJECT
 public:
  explicit TWvCheckFolderWBase(QWidget* Parent = nullptr);
  ~TWvCheckFolderWBase() override;

  WideString RootDir;
  bool IncludeSubfolders = false;
  bool StoreVolumeIndependent = false;
  bool ShowHiddenFolders = false;
  bool CanCheckOnlyOne = false;
  bool FoundFolders = true;
  int32_t MinPropagationLevel = 1;
  TwvcTreeNodeW* CurrentNode = nullptr;
  TwvcTreeNodeW* SingleCheckedNode = nullptr;
  WideString CurrentPath;

  void InitTree(bool Flag);
  void ClearTree();
  // Reads the tree anew from RootDir (the concrete trees).
  virtual void FillTree() = 0;
  WideString GetPathOfID(int32_t ID) const;

  TwvcTreeNodeW* Root() const { return roots_.empty() ? nullptr : roots_.front().get(); }
  // Every node in depth-first order.
  std::vector<TwvcTreeNodeW*> AllNodes() const;
  // Lists Node's subfolders when not yet done.
  void EnsureListed(TwvcTreeNodeW* Node);
  // The node of a "\" path (or of a caption), listing folders along the way
  // with Expand; nullptr when not found.
  TwvcTreeNodeW* FindNodeByPath(const WideString& Path, bool Expand);
  void ExpandPath(const WideString& Path);

  // ---- selection lists and bulk operations
  std::vector<WideString> GetSelectedFolders() const;
  void SetSelectedFolders(const std::vector<WideString>& List);
  void ApplySelectionItem(TwvcTreeNodeW* Node, bool WithSubfolders, bool AllowAll);
  void CheckAll();
  void UncheckAll();
  void ResetFileSelections();
  void MatchExpandedFolders(TWvCheckFolderWBase& Other);
  bool AllFoldersChecked() const;
  bool NoFolderChecked() const;
  int32_t CheckedFolderCount() const { return static_cast<int32_t>(GetSelectedFolders().size()); }

  void UpdateParentStates(TwvcTreeNodeW* Node);
  void UpdateChildStates(TwvcTreeNodeW* Node, int32_t Code);
  void InitNewNodeState(TwvcTreeNodeW* Node);
  // A click of the "Files" box (the toggle) and of the "Subf." box.
  void ToggleFolder(TwvcTreeNodeW* Node);
  void SubfoldersBoxClicked(TwvcTreeNodeW* Node);
  // The node shown at the view's current index, or nullptr.
  TwvcTreeNodeW* SelectedNode() const;
  QModelIndex IndexOf(TwvcTreeNodeW* Node, int Column = 2) const;
  // Tells the view that codes changed.
  void StatesChanged();

 protected:
  // Lists the subfolders of Node: adds a child per folder through AddFolder.
  virtual void ListFolder(TwvcTreeNodeW* Node) = 0;
  // A path identifier for Path (the first one given for the same path).
  int32_t AddPath(const WideString& Path);
  TwvcTreeNodeW* AddRoot(const WideString& Caption, const WideString& Path);
  void AddFolder(TwvcTreeNodeW* Parent, const WideString& Name, const WideString& Path);
  void keyPressEvent(QKeyEvent* Event) override;
  std::vector<WideString> paths_;

 private:
  friend class TFolderTreeModel;
  friend class TwvcTreeNodeW;
  class TFolderTreeModel* model_;
  std::vector<std::unique_ptr<TwvcTreeNodeW>> roots_;
  bool listing_ = false;
};

// A local folder: RootDir is its absolute path; node paths are relative to
// it and begin with "/".
class TWvCheckFolderMac : public TWvCheckFolderWBase {
  Q_OBJECT
 public:
  using TWvCheckFolderWBase::TWvCheckFolderWBase;
  void FillTree() override;

 protected:
  void ListFolder(TwvcTreeNodeW* Node) override;
};

// A remote side listed through Traverser (not owned); node paths are
// absolute on the server, the root's is the traverser's base path.
class TWvCheckFolderFTP : public TWvCheckFolderWBase {
  Q_OBJECT
 public:
  using TWvCheckFolderWBase::TWvCheckFolderWBase;
  tNxFolderTraverse* Traverser = nullptr;
  WideString BaseName;
  // Set by the owner: asked between listings; true stops the listing.
  std::function<bool()> Cancelled;
  void FillTree() override;

 protected:
  void ListFolder(TwvcTreeNodeW* Node) override;
};
