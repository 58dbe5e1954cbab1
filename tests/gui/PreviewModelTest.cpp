// The preview tree's model: nodes added and removed in runs stay
// consistent for the view (Qt's model checker watches every change), rows
// keep their order and persistent indexes follow; the tree's selection is
// reported in row order also where a folder's rows were added later.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>

#include <memory>
#include <string>
#include <vector>

#include "gui/preview/PreviewTree.h"
#include "tests/gui/GuiTestSupport.h"

namespace {

// Counts the warnings Qt's model checker writes while it lives.
struct CheckerWarnings {
  static inline int Count = 0;
  static inline std::string Last;
  QtMessageHandler Old;
  CheckerWarnings() {
    Count = 0;
    Old = qInstallMessageHandler([](QtMsgType Type, const QMessageLogContext&, const QString& Text) {
      if (Type == QtWarningMsg || Type == QtCriticalMsg) {
        ++Count;
        Last = Text.toStdString();
      }
    });
  }
  ~CheckerWarnings() { qInstallMessageHandler(Old); }
};

struct ModelFixture {
  std::vector<std::unique_ptr<TFileListEntry>> Entries;
  TPreviewModel Model;
  TFileListEntry* Entry(const char* Folder, const char* Name, bool IsFolder = false) {
    Entries.emplace_back(TFileListEntry::New(Name));
    TFileListEntry& E = *Entries.back();
    E.SetFolderAnsi(Folder);
    E.CalcFolderLevel();
    E.SetExistsLeft(true);
    E.SetLeftIsFolder(IsFolder);
    E.DisplayNumber = static_cast<int32_t>(Entries.size());
    return &E;
  }
  TPreviewNode Add(TPreviewNode Parent, const char* Folder, const char* Name, bool IsFolder = false) {
    return Model.Add(Parent, Entry(Folder, Name, IsFolder));
  }
  // "name(child child ...)" for Node's subtree through the model's indexes.
  std::string Shape(const QModelIndex& Parent = QModelIndex()) {
    std::string Out;
    for (int R = 0; R < Model.rowCount(Parent); ++R) {
      const QModelIndex I = Model.index(R, pcName, Parent);
      if (!Out.empty()) Out += " ";
      Out += I.data().toString().toStdString();
      const QModelIndex First = Model.index(R, 0, Parent);
      if (Model.rowCount(First) > 0) Out += "(" + Shape(First) + ")";
      EXPECT_EQ(Model.parent(I), Parent);
      EXPECT_EQ(Model.RowOf(Model.NodeOf(I)), R);
    }
    return Out;
  }
};

TEST(PreviewModel, RemovingRunsKeepsRowsParentsAndPersistentIndexes) {
  CheckerWarnings Warnings;
  ModelFixture F;
  QAbstractItemModelTester Checker(&F.Model, QAbstractItemModelTester::FailureReportingMode::Warning);
  const TPreviewNode A = F.Add(kNoPreviewNode, "", "a", true);
  std::vector<TPreviewNode> InA;
  for (const char* Name : {"a0", "a1", "a2", "a3", "a4"}) InA.push_back(F.Add(A, "/a", Name));
  const TPreviewNode Deep = F.Add(A, "/a", "deep", true);
  const TPreviewNode InDeep = F.Add(Deep, "/a/deep", "d0");
  const TPreviewNode B = F.Add(kNoPreviewNode, "", "b", true);
  const TPreviewNode B0 = F.Add(B, "/b", "b0");
  const TPreviewNode Top = F.Add(kNoPreviewNode, "", "top.txt");
  EXPECT_EQ(F.Shape(), "a(a0 a1 a2 a3 a4 deep(d0)) b(b0) top.txt");
  const QPersistentModelIndex Last(F.Model.IndexOf(InA[4], pcName));
  const QPersistentModelIndex TopIndex(F.Model.IndexOf(Top, pcName));

  // Two runs inside "a", a node twice, a node inside a removed folder, a
  // whole folder and one gone already: each goes once.
  F.Model.Remove(B0);
  F.Model.Remove({InA[1], InA[2], InA[4], InA[2], Deep, InDeep, B0, B});
  EXPECT_EQ(F.Shape(), "a(a0 a3) top.txt");
  EXPECT_FALSE(Last.isValid());
  EXPECT_EQ(TopIndex.row(), 1);
  EXPECT_EQ(F.Model.NodeOf(TopIndex), Top);
  for (TPreviewNode Gone : {InA[1], InA[2], InA[4], Deep, InDeep, B, B0}) {
    EXPECT_FALSE(F.Model.IsLive(Gone)) << Gone;
    EXPECT_EQ(F.Model.EntryOf(Gone), nullptr);
    EXPECT_FALSE(F.Model.IndexOf(Gone).isValid());
  }
  EXPECT_EQ(F.Model.LiveCount(), 4);
  // Nothing is added under a removed folder; new rows come last.
  EXPECT_EQ(F.Add(B, "/b", "late"), kNoPreviewNode);
  F.Add(A, "/a", "a5");
  F.Add(kNoPreviewNode, "", "z.txt");
  EXPECT_EQ(F.Shape(), "a(a0 a3 a5) top.txt z.txt");
  std::vector<std::string> Order;
  for (TPreviewNode N : F.Model.Nodes()) Order.push_back(WideToUtf8(F.Model.EntryOf(N)->GetFileName(false)));
  EXPECT_EQ(Order, (std::vector<std::string>{"a", "a0", "a3", "a5", "top.txt", "z.txt"}));
  F.Model.Clear();
  EXPECT_EQ(F.Model.rowCount(), 0);
  EXPECT_FALSE(F.Model.IsLive(A));
  EXPECT_EQ(Warnings.Count, 0) << Warnings.Last;
}

// A fill between BeginFill and EndFill reaches the view once; the cells
// read where a row stands (a collapsed folder joins its summary cells).
TEST(PreviewModel, AFillIsOneResetAndCellsFollowTheView) {
  CheckerWarnings Warnings;
  ModelFixture F;
  TPreviewTree Tree;
  QAbstractItemModelTester Checker(Tree.Model(), QAbstractItemModelTester::FailureReportingMode::Warning);
  int Resets = 0, Inserts = 0;
  QObject::connect(Tree.Model(), &QAbstractItemModel::modelReset, [&] { ++Resets; });
  QObject::connect(Tree.Model(), &QAbstractItemModel::rowsInserted, [&] { ++Inserts; });
  TPreviewModel& M = *Tree.Model();
  M.BeginFill(3);
  const TPreviewNode A = M.Add(kNoPreviewNode, F.Entry("", "a", true));
  M.Add(A, F.Entry("/a", "in.txt"));
  M.Add(kNoPreviewNode, F.Entry("", "top.txt"));
  M.EndFill();
  EXPECT_EQ(Resets, 1);
  EXPECT_EQ(Inserts, 0);
  EXPECT_EQ(Tree.TopCount(), 2);
  EXPECT_EQ(PreviewCellSpan(*Tree.EntryOf(A), pcLeftDate, Tree.Place(A)), 5);
  Tree.SetExpanded(A, true);
  EXPECT_EQ(PreviewCellSpan(*Tree.EntryOf(A), pcLeftDate, Tree.Place(A)), 1);
  EXPECT_EQ(Tree.Text(Tree.Top(1), pcName).toStdString(), "top.txt");
  EXPECT_EQ(M.headerData(pcName, Qt::Horizontal).toString().toStdString(), "    Filename");
  EXPECT_EQ(Warnings.Count, 0) << Warnings.Last;
}

// A folder filled in part gets its rows later (higher node numbers than
// the rows below it): the selection still comes in row order.
TEST(PreviewModel, TheSelectionComesInRowOrder) {
  ModelFixture F;
  TPreviewTree Tree;
  TPreviewModel& M = *Tree.Model();
  const TPreviewNode A = M.Add(kNoPreviewNode, F.Entry("", "a", true));
  const TPreviewNode A0 = M.Add(A, F.Entry("/a", "a0"));
  const TPreviewNode Top = M.Add(kNoPreviewNode, F.Entry("", "top.txt"));
  const TPreviewNode A1 = M.Add(A, F.Entry("/a", "a1"));
  const TPreviewNode A1Child = M.Add(A1, F.Entry("/a/a1", "x"));
  Tree.SetExpanded(A, true);
  for (TPreviewNode N : {Top, A1Child, A0, A, A1}) Tree.SetSelected(N, true);
  EXPECT_EQ(Tree.SelectedNodes(), (std::vector<TPreviewNode>{A, A0, A1, A1Child, Top}));
  Tree.SetSelected(A0, false);
  EXPECT_FALSE(Tree.IsSelected(A0));
  EXPECT_EQ(Tree.SelectedNodes().size(), 4u);
  EXPECT_EQ(Tree.NodeBelow(A), A0);
  EXPECT_EQ(Tree.NodeAbove(Top), A1);
}

}  // namespace
