/*
 * Shows a profile's two base folders as checkable trees and turns a selection text into check
 * marks and back. Prepare needs Profile and SelectionText set; it creates the trees, fills them
 * through RefreshFolders and applies the text, and GetSelectionText later reads the result from
 * the trees. In between, the context menus act on the selected node of their tree and the buttons
 * on whole trees. A tree whose side could not be read is hidden, and ShownLeft and ShownRight then
 * give null for it. Remote trees borrow their traversers from Profile, so those pointers must be
 * fetched again whenever the profile's cache traversers are removed.
 */
#include "gui/preview/AdvSelectItems.h"

#include <QActionGroup>
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <exception>

#include "engine/profile/SyncProfileBaseClass.h"
#include "filesystem/NxFolderTraverse.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_pathvars.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_urltext.h"
#include "foundation/UserIO.h"
#include "gui/Progress.h"
#include "gui/preview/AdvSelectFiles.h"
#include "gui/preview/SelectionText.h"
#include "gui/preview/WvCheckFolder.h"
#include "gui/preview/WvCheckFolderStates.h"
#include "host/TarvProfile.h"

using namespace checkstate;

namespace {

QString Q(const WideString& S) { return QString::fromUtf16(S.data(), static_cast<qsizetype>(S.size())); }

// The position is the item's number everywhere: in the object names "mi0" to "mi7", in the switch
// of BuildMenu and in MenuPopup. Items 0 to 2 choose the files, 3 to 5 the subfolders, 6 and 7 the
// kind of folder, so a new order has to be carried into all of these places.
const char* const kMenuItems[] = {"All Files", "Selected Files...", "No Files", "All Subfolders",
                                  "Selected Subfolders", "No Subfolders", "Normal Folder",
                                  "\"Obsolete Files\" Folder"};

// Finds the action by its object name among the menu's own children. Callers use the result
// unchecked, so Index must be 0 to 7 and BuildMenu must have named the actions.
QAction* MenuItem(QMenu* Menu, int Index) {
  return Menu->findChild<QAction*>(QStringLiteral("mi%1").arg(Index), Qt::FindDirectChildrenOnly);
}

}  // namespace

TFAdvSelectItems::TFAdvSelectItems(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName(QStringLiteral("FAdvSelectItems"));
  setWindowTitle(QStringLiteral("Select Items To Synchronize"));
  setMinimumSize(696, 294);
  setToolTip(QStringLiteral("Please use the context menu (right mouse button)\nto select the files for the highlighted "
                            "folder."));
  auto* Outer = new QVBoxLayout(this);
  Label2 = new QLabel(QStringLiteral(
                          "  Note: it is sufficient to select the folders on one side. It is only when neither sides "
                          "show all needed folders that you need to\n  use both sides for selection. When a folder is "
                          "checked with an icon for \"all subfolders\", all its present and future subfolders\n  will "
                          "be synchronized, including folders from the other side (depending on the direction(s) of "
                          "the synchronization)."),
                      this);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->setAutoFillBackground(true);
  Outer->addWidget(Label2);
  cbSubfolders = new QCheckBox(QStringLiteral("Include Subfolders When Selecting Files"), this);
  cbSubfolders->setObjectName(QStringLiteral("cbSubfolders"));
  cbSubfolders->setChecked(true);
  Outer->addWidget(cbSubfolders);
  // Row 0 holds the path labels and fields; CreateTrees later puts the trees into row 1, each
  // across two columns. The stretch of 1 gives the grid the spare height.
  grid_ = new QGridLayout;
  lbLeftPath = new QLabel(QStringLiteral("Left Base Path:"), this);
  lbRightPath = new QLabel(QStringLiteral("Right Base Path:"), this);
  edLeftPath = new QLineEdit(this);
  edRightPath = new QLineEdit(this);
  edLeftPath->setObjectName(QStringLiteral("edLeftPath"));
  edRightPath->setObjectName(QStringLiteral("edRightPath"));
  grid_->addWidget(lbLeftPath, 0, 0);
  grid_->addWidget(edLeftPath, 0, 1);
  grid_->addWidget(lbRightPath, 0, 2);
  grid_->addWidget(edRightPath, 0, 3);
  Outer->addLayout(grid_, 1);
  auto* Row = new QHBoxLayout;
  auto Button = [&](const char* Name, const char* Caption) { return AddRowButton(this, Row, Name, Caption); };
  btAll = Button("btAll", "&All");
  btNone = Button("btNone", "&None");
  btMatchingFolders = Button("btMatchingFolders", "&Matching Folders");
  btRefresh = Button("btRefresh", "Refresh");
  Row->addStretch(1);
  btCancel = Button("btCancel", "Cancel");
  btOK = Button("btOK", "OK");
  btOK->setDefault(true);
  Outer->addLayout(Row);
  pmLeftTreeViewMenu = BuildMenu("pmLeftTreeViewMenu", false);
  pmRightTreeViewMenu = BuildMenu("pmRightTreeViewMenu", true);
  connect(btAll, &QPushButton::clicked, this, [this] { btAllClick(); });
  connect(btNone, &QPushButton::clicked, this, [this] { btNoneClick(); });
  connect(btOK, &QPushButton::clicked, this, [this] { btOKClick(); });
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btRefresh, &QPushButton::clicked, this, [this] { btRefreshClick(); });
  connect(btMatchingFolders, &QPushButton::clicked, this, [this] {
    if (ShownLeft() && ShownRight()) ShownLeft()->MatchExpandedFolders(*ShownRight());
  });
  // The trees do not exist yet when this is connected, so the pointers are looked up at each
  // toggle. The initial state of the box reaches the trees through Prepare.
  connect(cbSubfolders, &QCheckBox::toggled, this, [this](bool On) {
    if (LeftTree) LeftTree->IncludeSubfolders = On;
    if (RightTree) RightTree->IncludeSubfolders = On;
  });
}

TFAdvSelectItems::~TFAdvSelectItems() { FreeTrees(); }

QMenu* TFAdvSelectItems::BuildMenu(const char* Name, bool Right) {
  auto* M = new QMenu(this);
  M->setObjectName(QString::fromLatin1(Name));
  QAction* Title = M->addAction(QStringLiteral("no folder selected"));
  Title->setObjectName(QStringLiteral("miFolder"));
  Title->setEnabled(false);
  QActionGroup* Group = nullptr;
  for (int I = 0; I < 8; ++I) {
    // Items 0, 3 and 6 each open a new exclusive group, so one choice of files, one of subfolders
    // and one kind can be checked side by side. Item 4, for example, joins the group opened at 3.
    if (I == 0 || I == 3 || I == 6) {
      M->addSeparator();
      Group = new QActionGroup(M);
    }
    QAction* A = M->addAction(QString::fromUtf8(kMenuItems[I]));
    A->setObjectName(QStringLiteral("mi%1").arg(I));
    A->setCheckable(true);
    Group->addAction(A);
    // The side is captured and not the tree, because the menus are built before the trees. The
    // triggered signal comes from a user's choice and not from setChecked, so MenuPopup can set
    // check marks without running these actions.
    connect(A, &QAction::triggered, this, [this, Right, I] {
      TWvCheckFolderWBase* Tree = Right ? RightTree : LeftTree;
      TwvcTreeNodeW* N = Tree ? Tree->SelectedNode() : nullptr;
      if (N == nullptr || N->Reserved) return;
      switch (I) {
        case 0: N->CheckAllFiles(); break;
        case 1: SelectFiles(Tree, N); break;
        case 2: N->UncheckFiles(); break;
        case 3: N->CheckAllSubfolders(); break;
        case 5: N->UncheckSubfolders(); break;
        case 6: N->ObsoleteFilesFolder = false; break;
        case 7:
          N->ObsoleteFilesFolder = true;
          // Marking the folder gives it all its files only when its state includes none; an
          // existing choice of files is kept.
          if (!WithFiles(N->StateIndex)) N->CheckAllFiles();
          break;
        // Item 4 lands here: it only shows that some subfolders are selected, and the selection
        // itself is made in the tree.
        default: break;
      }
      Tree->StatesChanged();
    });
  }
  connect(M, &QMenu::aboutToShow, this, [this, M, Right] { MenuPopup(M, Right ? RightTree : LeftTree); });
  return M;
}

void TFAdvSelectItems::MenuPopup(QMenu* Menu, TWvCheckFolderWBase* Tree) {
  TwvcTreeNodeW* N = Tree ? Tree->SelectedNode() : nullptr;
  // A reserved node counts as no selection, matching the handlers in BuildMenu, which ignore such
  // a node.
  if (N && N->Reserved) N = nullptr;
  for (int I = 0; I < 8; ++I) MenuItem(Menu, I)->setEnabled(N != nullptr);
  QAction* Title = Menu->findChild<QAction*>(QStringLiteral("miFolder"), Qt::FindDirectChildrenOnly);
  if (N == nullptr) {
    Title->setText(QStringLiteral("no folder selected"));
    return;
  }
  Title->setText(Q(N->Text));
  const int32_t C = N->StateIndex;
  // An empty FileSelection in a state with files means all files. So a state with files and
  // "a.txt|b.txt" checks item 1, the same state with an empty text item 0, and a state without
  // files item 2.
  MenuItem(Menu, WithFiles(C) ? (N->FileSelection.empty() ? 0 : 1) : 2)->setChecked(true);
  if (WithSubfolders(C)) {
    const bool All = AllSubfolders(C);
    MenuItem(Menu, All ? 3 : 4)->setChecked(true);
    // Item 4 is enabled only while it describes the current state, since choosing it changes
    // nothing in the node.
    MenuItem(Menu, 4)->setEnabled(!All);
  } else {
    MenuItem(Menu, 5)->setChecked(true);
    MenuItem(Menu, 4)->setEnabled(false);
  }
  MenuItem(Menu, N->ObsoleteFilesFolder ? 7 : 6)->setChecked(true);
}

// Tests isHidden and not isVisible, because Prepare already needs the trees before the dialog is
// on screen, when no child is visible yet.
TWvCheckFolderWBase* TFAdvSelectItems::ShownLeft() const { return LeftTree && !LeftTree->isHidden() ? LeftTree : nullptr; }
TWvCheckFolderWBase* TFAdvSelectItems::ShownRight() const {
  return RightTree && !RightTree->isHidden() ? RightTree : nullptr;
}

void TFAdvSelectItems::CreateTrees() {
  if (LeftIsRemote || RightIsRemote) {
    // Subfolders is switched off only for the MakeTraversers call and put back before the result
    // is tested, so the profile keeps its setting on failure too.
    const bool Subfolders = Profile->Subfolders;
    Profile->Subfolders = false;
    const bool Made = Profile->MakeTraversers(false, false, false, false);
    Profile->Subfolders = Subfolders;
    // Leaves both trees null, which Prepare reports as false.
    if (!Made) return;
    // A profile with a file list of its own lists its remote sides from
    // there, as its last run left them; Refresh reads the sides themselves.
    Profile->MakeOwnDatabaseObject();
    if (Profile->OpenFileListDatabase(false, true, false, true, false, true)) {
      if (tSyncDatabase* Db = Profile->RunDatabase(); Db != nullptr && Db->IsOpen)
        Db->DetermineLeftRightVolumes(Profile->RunLeftPath, Profile->RunRightPath, Profile->DBLeftBasePath,
                                      Profile->DBRightBasePath, true);
      // Has to come before the trees are made, because Make copies the traverser pointers the
      // profile holds at that moment.
      Profile->AddCacheTraversers(true, true, true);
    }
  }
  auto Make = [&](bool Remote, bool Right) -> TWvCheckFolderWBase* {
    TWvCheckFolderWBase* T;
    if (Remote) {
      auto* R = new TWvCheckFolderFTP(this);
      // Borrowed from the profile, which keeps ownership; UseSidesDirectly replaces the pointer
      // when the cache traversers go.
      R->Traverser = Right ? Profile->RightTraverser.get() : Profile->LeftTraverser.get();
      // Handles pending events first, so that a click on the progress form's Cancel can arrive
      // while a listing keeps the main thread busy. Without a progress form nothing counts as
      // cancelled.
      R->Cancelled = [] {
        QApplication::processEvents();
        TFProgressForm* F = GetFProgressForm();
        return F != nullptr && F->Cancelled.load();
      };
      T = R;
    } else {
      T = new TWvCheckFolderMac(this);
    }
    T->setObjectName(Right ? QStringLiteral("RightTree") : QStringLiteral("LeftTree"));
    // Stays off during the first fill and while the selection text is applied; Prepare passes on
    // the check box's state afterwards.
    T->IncludeSubfolders = false;
    T->StoreVolumeIndependent = true;
    T->ShowHiddenFolders = Profile->HiddenFolders;
    T->setContextMenuPolicy(Qt::CustomContextMenu);
    QMenu* Menu = Right ? pmRightTreeViewMenu : pmLeftTreeViewMenu;
    connect(T, &QWidget::customContextMenuRequested, this, [T, Menu](const QPoint& P) {
      const QModelIndex I = T->indexAt(P);
      // The menu acts on the selected node, so the folder under the pointer is made current before
      // the menu opens. A click on empty space keeps the current folder.
      if (I.isValid()) T->setCurrentIndex(I);
      Menu->popup(T->viewport()->mapToGlobal(P));
    });
    grid_->addWidget(T, 1, Right ? 2 : 0, 1, 2);
    return T;
  };
  LeftTree = Make(LeftIsRemote, false);
  RightTree = Make(RightIsRemote, true);
}

bool TFAdvSelectItems::Prepare() {
  if (tNxForm* Nx = NxForm()) Nx->LoadFormPosition(false);
  LeftIsRemote = IsRemotePath(Profile->LeftPath);
  RightIsRemote = IsRemotePath(Profile->RightPath);
  edLeftPath->setText(Q(DisplayPath(Profile->LeftPath, true)));
  edRightPath->setText(Q(DisplayPath(Profile->RightPath, true)));
  edLeftPath->setReadOnly(true);
  edRightPath->setReadOnly(true);
  CreateTrees();
  // One test is enough, as CreateTrees makes either both trees or none.
  if (LeftTree == nullptr) return false;
  RefreshFolders();
  LeftTree->IncludeSubfolders = RightTree->IncludeSubfolders = cbSubfolders->isChecked();
  return true;
}

void TFAdvSelectItems::RefreshFolders() {
  TFProgressForm* Progress = GetFProgressForm();
  if (Progress) ShowProgressText(Progress, u"Reading folders", true, u"Reading folders", false);
  auto Read = [&](TWvCheckFolderWBase* Tree, bool Remote, bool Right, const WideString& Status) {
    if (Progress) ShowProgressStatus(Progress, Status, true, u"Reading folders");
    // Both cancel marks are cleared for each side, so cancelling the left side does not also stop
    // the right one.
    if (Progress) Progress->Cancelled = false;
    Profile->CancelRequest = 0;
    if (Tree == nullptr || Tree->isHidden()) return;
    try {
      Tree->InitTree(true);
      const WideString Path = Right ? Profile->RightPath : Profile->LeftPath;
      // The variables are expanded with the same argument 0 here, for ApplySelectionText and in
      // SelectFiles, so that the root and the paths compared with it are formed alike.
      const WideString Expanded = NormalizePathW(ExpandPathVariables(Path, 0));
      if (Remote) {
        auto* R = static_cast<TWvCheckFolderFTP*>(Tree);
        if (R->Traverser) {
          const WideString Base = ExpandPathVariables(Path, NowLocal());
          R->Traverser->BaseFolder = Base;
          // A listing the cached file list cannot serve goes to the side.
          if (auto* W = dynamic_cast<tNxWrappingFolderTraverse*>(R->Traverser); W && W->Wrapped())
            W->Wrapped()->BaseFolder = Base;
        }
        Tree->RootDir = ExtractURLFolderPartW(Expanded);
      } else {
        Tree->RootDir = Expanded;
      }
      Tree->FillTree();
    } catch (const std::exception&) {
      // A failure takes only this side out: ShownLeft or ShownRight returns null for it from now
      // on, and the other side is still read and used.
      Tree->hide();
    }
  };
  Read(LeftTree, LeftIsRemote, false, u"Reading left side");
  Read(RightTree, RightIsRemote, true, u"Reading right side");
  btMatchingFolders->setEnabled(ShownLeft() && ShownRight());
  if (Progress) {
    Progress->Cancelled = false;
    ShowProgressStatus(Progress, u"Updating folder selections", true, u"Reading folders");
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // An exception ends here so that the wait cursor is restored and the progress form is closed in
  // every case.
  try {
    ApplySelectionText(SelectionText, ShownLeft(), ShownRight(), ExpandPathVariables(Profile->LeftPath, 0),
                       ExpandPathVariables(Profile->RightPath, 0), Profile->Subfolders);
  } catch (const std::exception&) {
  }
  QApplication::restoreOverrideCursor();
  if (Progress) {
    Progress->HideProgress(true);
    Progress->Cancelled = false;
  }
  // A cancel during the reading was meant for the reading only and must not linger in the profile.
  Profile->CancelRequest = 0;
}

// The leading :: selects the free function; the plain name would find this member instead.
WideString TFAdvSelectItems::GetSelectionText() const { return ::GetSelectionText(ShownLeft(), ShownRight()); }

// Resets the pointers, so the destructor may call this again after the caller has, and a later
// hideEvent finds no tree to update.
void TFAdvSelectItems::FreeTrees() {
  delete RightTree;
  RightTree = nullptr;
  delete LeftTree;
  LeftTree = nullptr;
}

// With both trees shown, repeated clicks go round in three steps: everything on the left,
// everything on the right, nothing, then the left again. The step is read from the check marks, so
// no counter is kept.
void TFAdvSelectItems::btAllClick() {
  TWvCheckFolderWBase* L = ShownLeft();
  TWvCheckFolderWBase* R = ShownRight();
  if (L && L->AllFoldersChecked()) {
    L->UncheckAll();
    if (R) R->CheckAll();
  } else if (R && R->AllFoldersChecked()) {
    if (L) L->UncheckAll();
    R->UncheckAll();
  } else {
    if (L) L->CheckAll();
    if (R) R->UncheckAll();
  }
}

void TFAdvSelectItems::btNoneClick() {
  if (ShownLeft()) ShownLeft()->UncheckAll();
  if (ShownRight()) ShownRight()->UncheckAll();
}

void TFAdvSelectItems::btOKClick() {
  TWvCheckFolderWBase* L = ShownLeft();
  TWvCheckFolderWBase* R = ShownRight();
  // Refuses a fully checked side combined with any check mark on the other. Left all and right one
  // folder gives the message and keeps the dialog open; two partly checked sides are accepted, and
  // with one tree shown the test does not apply.
  if (L && R &&
      ((!L->NoFolderChecked() && R->AllFoldersChecked()) || (!R->NoFolderChecked() && L->AllFoldersChecked()))) {
    UserMessage("Please place checkmark s in one of the two treeviews only.");
    return;
  }
  accept();
}

void TFAdvSelectItems::UseSidesDirectly() {
  if (Profile == nullptr) return;
  Profile->RemoveCacheTraversers();
  // The cast relies on CreateTrees having chosen the tree's class by the same flag, so
  // LeftIsRemote and RightIsRemote must not change while the trees exist.
  if (LeftIsRemote && LeftTree) static_cast<TWvCheckFolderFTP*>(LeftTree)->Traverser = Profile->LeftTraverser.get();
  if (RightIsRemote && RightTree)
    static_cast<TWvCheckFolderFTP*>(RightTree)->Traverser = Profile->RightTraverser.get();
}

// OK, Cancel and closing the window all hide the dialog, so this one place takes the cache
// traversers off the profile however it ends.
void TFAdvSelectItems::hideEvent(QHideEvent* Event) {
  UseSidesDirectly();
  TNxDialog::hideEvent(Event);
}

void TFAdvSelectItems::btRefreshClick() {
  Profile->CancelRequest = 0;
  UseSidesDirectly();
  // The marks must be read before RefreshFolders, which initialises the trees anew and then
  // applies this text to them.
  SelectionText = GetSelectionText();
  RefreshFolders();
  if (SelectionText == u"*") btAllClick();
}

void TFAdvSelectItems::SelectFiles(TWvCheckFolderWBase* Tree, TwvcTreeNodeW* N) {
  // A local side passes null, which makes the file list use a local traverser of its own.
  tNxFolderTraverse* LT = LeftIsRemote ? Profile->LeftTraverser.get() : nullptr;
  tNxFolderTraverse* RT = RightIsRemote ? Profile->RightTraverser.get() : nullptr;
  // With no current choice, the node's saved one is offered as the starting point.
  if (N->FileSelection.empty()) N->FileSelection = N->SavedFileSelection;
  // The folder below the base folders with "/" between the names.
  WideString Folder = N->GetFullPath();
  const bool Right = Tree == RightTree;
  const bool Remote = Right ? RightIsRemote : LeftIsRemote;
  // A remote node's path may start with the server folder of the base, which is cut off here. With
  // a base path of "/pub/data/", Base becomes "\pub\data", and a full path "\pub\data\docs" is
  // reduced to "\docs" and then to "/docs".
  if (Remote) {
    WideString Base = GetURLPathPart(ExpandPathVariables(Right ? Profile->RightPath : Profile->LeftPath, 0));
    for (WideChar& C : Base)
      if (C == u'/') C = u'\\';
    while (Base.size() > 1 && Base.back() == u'\\') Base.pop_back();
    if (Folder.size() >= Base.size() && Folder.compare(0, Base.size(), Base) == 0) Folder.erase(0, Base.size());
  }
  for (WideChar& C : Folder)
    if (C == u'\\') C = u'/';
  if (Folder.empty()) Folder = u"/";
  TFAdvSelectFiles Dialog(this);
  WideString Choice = N->FileSelection;
  Dialog.Go(Folder, ExpandPathVariables(Profile->LeftPath, 0), ExpandPathVariables(Profile->RightPath, 0), Choice,
            Profile, Profile->HiddenFiles, LT, RT);
  N->FileSelection = Choice;
  // "*" and "-" become node states with an empty text, because an empty FileSelection stands for
  // all files where the state includes files. Names joined by "|" stay in the node, and an empty
  // choice leaves its state alone.
  if (!N->FileSelection.empty()) {
    if (N->FileSelection == u"*") {
      N->FileSelection.clear();
      N->CheckAllFiles();
    } else if (N->FileSelection == u"-") {
      N->FileSelection.clear();
      N->UncheckFiles();
    } else {
      N->CheckSelectedFiles();
    }
  }
  Tree->StatesChanged();
}
