// The checkable folder trees over real folders: the state codes and their
// propagation, the selection items and the selection text in both
// directions (also the older form), names that differ only in case, and
// names the selection text cannot hold. With --save-grabs=FOLDER the tree
// is saved as a picture.
#include <gtest/gtest.h>

#include <QTest>

#include <filesystem>
#include <fstream>
#include <map>

#include "filesystem/NxFolderTraverse.h"
#include "foundation/UserIO.h"
#include "gui/preview/AdvSelectFiles.h"
#include "gui/preview/SelectionText.h"
#include "gui/preview/WvCheckFolder.h"
#include "gui/preview/WvCheckFolderStates.h"
#include "platform/WideString.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/ListedNamesTraverser.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using guitest::TListedNames;

WideString U(const std::string& S) { return Utf8ToWide(S); }
std::string A(const WideString& S) { return WideToUtf8(S); }

class FolderTreeTest : public ::testing::Test {
 protected:
  void Make(std::initializer_list<const char*> Folders) {
    for (const char* F : Folders) fs::create_directories(Temp.Sub(std::string("root/") + F));
    Tree.RootDir = U(Temp.Sub("root"));
    Tree.InitTree(false);
    Tree.FillTree();
  }
  TwvcTreeNodeW* N(const char* Path) {
    TwvcTreeNodeW* Node = Tree.FindNodeByPath(U(Path), true);
    EXPECT_NE(Node, nullptr) << Path;
    return Node;
  }
  std::string Items() {
    std::string Out;
    for (const WideString& I : Tree.GetSelectedFolders()) Out += (Out.empty() ? "" : ",") + A(I);
    return Out;
  }
  testsupport::ScopedTempDir Temp;
  TWvCheckFolderMac Tree;
};

TEST(FolderTreeStates, SetsConversionsAndPathRoutines) {
  using namespace checkstate;
  for (int32_t C : {5, 6, 8}) EXPECT_EQ(ToAllFiles(ToSelectedFiles(C)), C);
  for (int32_t C : {1, 9, 10}) EXPECT_EQ(ToSelectedFiles(C), C);
  EXPECT_TRUE(WithFiles(2));
  EXPECT_FALSE(Included(2) || WithSubfolders(2) || WithSelectedFiles(2));
  EXPECT_FALSE(Included(1) || WithSubfolders(1) || WithFiles(1) || WithSelectedFiles(1));
  EXPECT_EQ(A(VolumeIndependentPath(u"C:folder")), "\\folder");
  EXPECT_EQ(A(VolumeIndependentPath(u"\\\\server\\share\\dir")), "\\dir");
  EXPECT_EQ(A(VolumeIndependentPath(u"\\\\server\\share")), "\\");
  EXPECT_EQ(A(VolumeIndependentPath(u"/home/a")), "/home/a");
  EXPECT_EQ(A(CollapseDoubleSlashes(u"//server")), "//server");
  EXPECT_EQ(A(CollapseDoubleSlashes(u"/a//b")), "/a/b");
  std::vector<WideString> P;
  AddPathPrefixes(u"\\a\\b", P);
  ASSERT_EQ(P.size(), 2u);
  EXPECT_EQ(A(P[0]), "\\a");
  EXPECT_EQ(A(P[1]), "\\a\\b");
}

// The table of clicks and propagation.
TEST_F(FolderTreeTest, ClicksAndPropagation) {
  Make({"a/a1", "a/a2", "b/b1", "c"});
  TwvcTreeNodeW* Root = Tree.Root();
  ASSERT_NE(Root, nullptr);
  EXPECT_EQ(Root->Children.size(), 3u);
  // Without IncludeSubfolders: 8 ↔ 9.
  TwvcTreeNodeW* AFolder = N("\\a");
  AFolder->StateIndex = 8;
  Tree.ToggleFolder(AFolder);
  EXPECT_EQ(AFolder->StateIndex, 9);
  Tree.ToggleFolder(AFolder);
  EXPECT_EQ(AFolder->StateIndex, 8);
  // With IncludeSubfolders 13 → 14 and the descendants keep their
  // selected-files forms.
  Tree.UncheckAll();
  Tree.IncludeSubfolders = true;
  AFolder->StateIndex = 13;
  AFolder->FileSelection = u"x.txt";
  N("\\a\\a1")->StateIndex = 12;
  Tree.ToggleFolder(AFolder);
  EXPECT_EQ(AFolder->StateIndex, 14);
  EXPECT_EQ(N("\\a\\a1")->StateIndex, 14);
  EXPECT_EQ(N("\\a\\a2")->StateIndex, 5);
  Tree.IncludeSubfolders = false;
  // One child 5 under a parent 5 → 8; two children 5 keep it 5.
  Tree.UncheckAll();
  TwvcTreeNodeW* BFolder = N("\\b");
  BFolder->StateIndex = 5;
  N("\\b\\b1")->StateIndex = 5;
  Tree.UpdateParentStates(N("\\b\\b1"));
  EXPECT_EQ(BFolder->StateIndex, 8);
  AFolder->StateIndex = 5;
  N("\\a\\a1")->StateIndex = N("\\a\\a2")->StateIndex = 5;
  Tree.UpdateParentStates(N("\\a\\a1"));
  EXPECT_EQ(AFolder->StateIndex, 5);
  // A parent 6 whose children all get 5 → 8, not 5.
  AFolder->StateIndex = 6;
  Tree.UpdateParentStates(N("\\a\\a2"));
  EXPECT_EQ(AFolder->StateIndex, 8);
  // The root takes part: every subfolder of a root 1 with all → 9.
  Tree.UncheckAll();
  for (auto& C : Root->Children) {
    C->CheckAllFiles();
    C->CheckAllSubfolders();
    EXPECT_EQ(C->StateIndex, 5);
  }
  EXPECT_EQ(Root->StateIndex, 9);
  // "No Files" on a folder without subfolders also takes its subfolders.
  N("\\c")->UncheckFiles();
  EXPECT_EQ(N("\\c")->StateIndex, 1);
  // The view's check boxes: a click on "Files" toggles, on "Subf." sets
  // all subfolders.
  Tree.UncheckAll();
  QAbstractItemModel* M = Tree.model();
  const QModelIndex BIndex = Tree.IndexOf(BFolder, 0);
  ASSERT_TRUE(M->setData(BIndex, Qt::Checked, Qt::CheckStateRole));
  EXPECT_EQ(BFolder->StateIndex, 6);
  EXPECT_EQ(M->data(BIndex, Qt::CheckStateRole).toInt(), Qt::Checked);
  ASSERT_TRUE(M->setData(Tree.IndexOf(BFolder, 1), Qt::Checked, Qt::CheckStateRole));
  EXPECT_EQ(BFolder->StateIndex, 5);
  EXPECT_EQ(N("\\b\\b1")->StateIndex, 5);
  EXPECT_EQ(M->data(Tree.IndexOf(Root, 1), Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
  if (!guitest::SaveGrabsFolder.empty()) {
    Tree.resize(400, 260);
    Tree.show();
    Tree.expandAll();
    QApplication::processEvents();
    Tree.grab().save(QString::fromStdString(guitest::SaveGrabsFolder + "/FolderTree.png"));
  }
}

// Items written and read back.
TEST_F(FolderTreeTest, SelectionItemsRoundTrip) {
  Make({"a/a1", "b"});
  Tree.StoreVolumeIndependent = true;
  struct TCase {
    const char* Path;
    int32_t Code;
    bool Obsolete;
    const char* Files;
    const char* Item;
  } Cases[] = {
      {"\\", 5, false, "", "\\*"},
      {"\\", 5, true, "", "\\*?"},
      {"\\a", 10, true, "", "\\a*?<|>"},
      {"\\a", 14, false, "a.txt", "\\a*<a.txt>"},
      {"\\b", 12, false, "x.txt|y.txt", "\\b<x.txt|y.txt>"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Item);
    Tree.UncheckAll();
    TwvcTreeNodeW* Node = N(C.Path);
    Node->StateIndex = C.Code;
    Node->ObsoleteFilesFolder = C.Obsolete;
    Node->FileSelection = U(C.Files);
    if (checkstate::AllSubfolders(C.Code)) Tree.UpdateChildStates(Node, 5);
    EXPECT_EQ(Items(), C.Item);
    Tree.UncheckAll();
    Node->ObsoleteFilesFolder = false;
    Tree.SetSelectedFolders({U(C.Item)});
    EXPECT_EQ(Node->StateIndex, C.Code);
    EXPECT_EQ(Node->ObsoleteFilesFolder, C.Obsolete);
    EXPECT_EQ(A(Node->FileSelection), C.Files);
    EXPECT_EQ(Items(), C.Item);
  }
  // An entry without its leading "\" is read as if it had one; an empty
  // list leaves every node at 1.
  Tree.SetSelectedFolders({u"a"});
  EXPECT_EQ(N("\\a")->StateIndex, 6);
  Tree.SetSelectedFolders({});
  for (TwvcTreeNodeW* Node : Tree.AllNodes()) EXPECT_EQ(Node->StateIndex, 1);
  EXPECT_TRUE(Tree.NoFolderChecked());
  // Only the root with 5 while a listed subfolder has 1 is not "all".
  Tree.Root()->StateIndex = 5;
  EXPECT_FALSE(Tree.AllFoldersChecked());
  Tree.CheckAll();
  EXPECT_TRUE(Tree.AllFoldersChecked());
}

// The whole text of two trees, and the older form.
TEST_F(FolderTreeTest, SelectionTextBothWaysAndOlderForm) {
  Make({"keep/deep", "skip"});
  testsupport::ScopedTempDir RightDir;
  fs::create_directories(RightDir.Sub("r/one"));
  TWvCheckFolderMac Right;
  Right.RootDir = U(RightDir.Sub("r"));
  Right.FillTree();
  Tree.StoreVolumeIndependent = Right.StoreVolumeIndependent = true;
  EXPECT_EQ(A(GetSelectionText(&Tree, &Right)), "/");
  Tree.CheckAll();
  EXPECT_EQ(A(GetSelectionText(&Tree, &Right)), "*");
  Right.CheckAll();
  EXPECT_EQ(A(GetSelectionText(&Tree, &Right)), "*");
  Right.UncheckAll();
  // Left all but one folder: the root keeps its files and is written too.
  N("\\skip")->StateIndex = 1;
  Tree.UpdateParentStates(N("\\skip"));
  EXPECT_EQ(A(GetSelectionText(&Tree, &Right)), "\\,\\keep*/");
  Tree.UncheckAll();
  N("\\keep")->CheckAllFiles();
  N("\\keep")->CheckAllSubfolders();
  EXPECT_EQ(Tree.Root()->StateIndex, 9);
  Right.FindNodeByPath(u"\\one", true)->CheckAllFiles();
  const std::string Text = A(GetSelectionText(&Tree, &Right));
  EXPECT_EQ(Text, "\\keep*/\\one");
  // Read back into fresh trees.
  TWvCheckFolderMac L2, R2;
  L2.RootDir = Tree.RootDir;
  R2.RootDir = Right.RootDir;
  L2.StoreVolumeIndependent = R2.StoreVolumeIndependent = true;
  L2.FillTree();
  R2.FillTree();
  ApplySelectionText(U(Text), &L2, &R2, Tree.RootDir, Right.RootDir, true);
  EXPECT_EQ(A(GetSelectionText(&L2, &R2)), Text);
  EXPECT_EQ(L2.FindNodeByPath(u"\\keep\\deep", true)->StateIndex, 5);
  // "*" and "/" check nothing.
  for (const char16_t* T : {u"*", u"/"}) {
    L2.UncheckAll();
    R2.UncheckAll();
    ApplySelectionText(T, &L2, &R2, Tree.RootDir, Right.RootDir, true);
    EXPECT_TRUE(L2.NoFolderChecked() && R2.NoFolderChecked());
  }
  // The older form: a folder, an obsolete-files folder (kind 2), a file;
  // the last entry (no ":" after it) is dropped.
  std::ofstream(Temp.Sub("root/keep/f.txt")) << "f";
  std::vector<WideString> LI, RI;
  const WideString Older = WideString(u":k:keep:") + WideChar(2) + u":skip:k:keep/f.txt:k:deep";
  ASSERT_TRUE(SplitSelectionText(Older, Tree.RootDir, Right.RootDir, true, LI, RI));
  ASSERT_EQ(LI.size(), 3u);
  EXPECT_EQ(A(LI[0]), "\\keep*");
  EXPECT_EQ(A(LI[1]), "\\skip*?");
  EXPECT_EQ(A(LI[2]), "\\<f.txt>");
  EXPECT_TRUE(RI.empty());
  // With Subfolders off a folder entry is dropped.
  ASSERT_TRUE(SplitSelectionText(u":k:keep:k:x:", Tree.RootDir, Right.RootDir, false, LI, RI));
  EXPECT_TRUE(LI.empty());
}

// "Docs" and "docs" are two folders; a name holding a reserved character
// is shown but cannot be chosen on its own, and its parent's "all" still
// covers it.
TEST_F(FolderTreeTest, CaseAndReservedNames) {
  Make({"Docs", "docs", "a|b"});
  ASSERT_EQ(Tree.Root()->Children.size(), 3u);
  EXPECT_NE(N("\\Docs"), N("\\docs"));
  EXPECT_NE(N("\\Docs")->Data, N("\\docs")->Data);
  Tree.StoreVolumeIndependent = true;
  Tree.SetSelectedFolders({u"\\docs"});
  EXPECT_EQ(N("\\docs")->StateIndex, 6);
  EXPECT_EQ(N("\\Docs")->StateIndex, 1);
  TwvcTreeNodeW* Odd = nullptr;
  for (auto& C : Tree.Root()->Children)
    if (C->Text == u"a|b") Odd = C.get();
  ASSERT_NE(Odd, nullptr);
  EXPECT_TRUE(Odd->Reserved);
  const QModelIndex I = Tree.IndexOf(Odd, 0);
  EXPECT_FALSE(Tree.model()->flags(I) & Qt::ItemIsUserCheckable);
  EXPECT_FALSE(Tree.model()->setData(I, Qt::Checked, Qt::CheckStateRole));
  EXPECT_FALSE(Tree.model()->data(I, Qt::ToolTipRole).toString().isEmpty());
  // Chosen through a parent that has it among the selected subfolders: no
  // item for it is written.
  Odd->StateIndex = 5;
  Tree.UpdateParentStates(Odd);
  EXPECT_EQ(Items(), "\\docs");
  Tree.CheckAll();
  EXPECT_EQ(Items(), "\\*");
}

// Names a hostile server lists never become tree items or paths.
TEST(RemoteFolderTree, NamesThatWouldLeaveTheirFolderAreSkipped) {
  TListedNames Server;
  Server.Names = {u"ok", u"..", u"a/b", WideString(u"x\0y", 3), u"", u"Ok"};
  Server.BaseFolder = u"ftp://host/base";
  TWvCheckFolderFTP Tree;
  Tree.Traverser = &Server;
  Tree.InitTree(true);
  Tree.FillTree();
  ASSERT_NE(Tree.Root(), nullptr);
  std::vector<std::string> Shown;
  for (const auto& C : Tree.Root()->Children) Shown.push_back(A(C->Text));
  EXPECT_EQ(Shown, (std::vector<std::string>{"ok", "Ok"}));
}

// The file list: side marks, two names that differ only in case, the
// checked names and the dialog's results.
TEST(FileListTest, SideMarksCaseAndChoice) {
  testsupport::ScopedTempDir Temp;
  for (const char* F : {"l/A.txt", "l/both.txt", "l/left.txt", "r/a.txt", "r/both.txt", "r/right.txt", "l/x|y"}) {
    fs::create_directories(fs::path(Temp.Sub(F)).parent_path());
    std::ofstream(Temp.Sub(F)) << "x";
  }
  TMFileExplorerW List;
  List.SetDirectory(U(Temp.Sub("l")));
  List.SetDirectory2(U(Temp.Sub("r")));
  List.UpdateFileList();
  std::vector<std::string> Captions;
  for (int I = 0; I < List.count(); ++I) Captions.push_back(List.item(I)->text().toStdString());
  EXPECT_EQ(Captions, (std::vector<std::string>{"[L  ] A.txt", "[ R] a.txt", "[LR] both.txt", "[L  ] left.txt",
                                                "[ R] right.txt", "[L  ] x|y"}));
  EXPECT_FALSE(List.item(5)->flags() & Qt::ItemIsUserCheckable);
  // Where case does not tell names apart, the two are one entry on both
  // sides, as is every name on both sides of a long list.
  {
    const bool Was = CaseSensitiveMode.exchange(false);
    for (int N = 0; N < 3000; ++N) {
      std::ofstream(Temp.Sub("l/n" + std::to_string(N))) << "x";
      std::ofstream(Temp.Sub("r/N" + std::to_string(N))) << "x";
    }
    TMFileExplorerW Long;
    Long.SetDirectory(U(Temp.Sub("l")));
    Long.SetDirectory2(U(Temp.Sub("r")));
    Long.UpdateFileList();
    CaseSensitiveMode.store(Was);
    std::map<std::string, int> Marks;
    for (int I = 0; I < Long.count(); ++I) {
      const std::string Caption = Long.item(I)->text().toStdString();
      ++Marks[Caption.substr(0, Caption.find(']') + 1)];
    }
    EXPECT_EQ(Marks, (std::map<std::string, int>{{"[L  ]", 2}, {"[ R]", 1}, {"[LR]", 3002}}));
    for (int N = 0; N < 3000; ++N) {
      fs::remove(Temp.Sub("l/n" + std::to_string(N)));
      fs::remove(Temp.Sub("r/N" + std::to_string(N)));
    }
  }
  List.SetCheckedFiles(u"a.txt|both.txt");
  EXPECT_EQ(A(List.GetCheckedFiles()), "a.txt|both.txt");
  EXPECT_EQ(List.CheckedCount(), 2);

  // The dialog: OK with nothing checked "-", all checked "*", a choice
  // kept; Cancel keeps what came; "Files On Both Sides".
  struct TCase {
    const char* In;
    std::function<void(TFAdvSelectFiles&)> Act;
    bool Ok;
    const char* Out;
  } Cases[] = {
      {"left.txt", [](TFAdvSelectFiles& D) { D.btNone->click(); }, true, "-"},
      {"-", [](TFAdvSelectFiles& D) { D.btAll->click(); }, true, "*"},
      {"*", [](TFAdvSelectFiles&) {}, true, "-"},
      {"left.txt", [](TFAdvSelectFiles&) {}, true, "left.txt"},
      {"left.txt", [](TFAdvSelectFiles& D) { D.btAll->click(); }, false, "left.txt"},
      {"", [](TFAdvSelectFiles& D) { D.btMatching->click(); }, true, "both.txt"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.In);
    TFAdvSelectFiles D;
    WideString Choice = U(C.In);
    std::string Title;
    guitest::WhenModalShown([&](QWidget* M) {
      auto* Dlg = qobject_cast<TFAdvSelectFiles*>(M);
      ASSERT_NE(Dlg, nullptr);
      Title = Dlg->windowTitle().toStdString();
      C.Act(*Dlg);
      if (!guitest::SaveGrabsFolder.empty())
        Dlg->grab().save(QString::fromStdString(guitest::SaveGrabsFolder + "/FAdvSelectFiles.png"));
      QTest::mouseClick(C.Ok ? Dlg->btOK : Dlg->btCancel, Qt::LeftButton);
    });
    D.Go(u"/", U(Temp.Sub("l")), U(Temp.Sub("r")), Choice, nullptr, false, nullptr, nullptr);
    EXPECT_EQ(Title, "File Selection for /");
    EXPECT_EQ(A(Choice), C.Out);
  }
  // An empty folder: OK gives "*".
  fs::create_directories(Temp.Sub("e1"));
  fs::create_directories(Temp.Sub("e2"));
  TFAdvSelectFiles D;
  WideString Choice = u"-";
  guitest::WhenModalShown([](QWidget* M) { QTest::mouseClick(qobject_cast<TFAdvSelectFiles*>(M)->btOK, Qt::LeftButton); });
  D.Go(u"/", U(Temp.Sub("e1")), U(Temp.Sub("e2")), Choice, nullptr, false, nullptr, nullptr);
  EXPECT_EQ(A(Choice), "*");
}

// Stored names (a file kept as its own ZIP package) are shown decoded
// unless decoding is off for that side, so a package pairs with its file.
TEST(FileListTest, StoredNamesAreDecodedPerSide) {
  testsupport::ScopedTempDir Temp;
  for (const char* F : {"l/a.txt", "r/a.txt.s19.zip"}) {
    fs::create_directories(fs::path(Temp.Sub(F)).parent_path());
    std::ofstream(Temp.Sub(F)) << "x";
  }
  struct Case {
    bool Right;
    std::vector<std::string> Want;
  };
  for (const Case& C : std::vector<Case>{{true, {"[LR] a.txt"}}, {false, {"[L  ] a.txt", "[ R] a.txt.s19.zip"}}}) {
    SCOPED_TRACE(C.Right);
    TMFileExplorerW List;
    List.SetDirectory(U(Temp.Sub("l")));
    List.SetDirectory2(U(Temp.Sub("r")));
    List.DemangleLeft = true;
    List.DemangleRight = C.Right;
    List.UpdateFileList();
    std::vector<std::string> Captions;
    for (int I = 0; I < List.count(); ++I) Captions.push_back(List.item(I)->text().toStdString());
    EXPECT_EQ(Captions, C.Want);
  }
}

}  // namespace
