// The host's side of the preview: nodes per compared entry with folders as
// parents (collapsed and expanded), a row given twice replaced, skipped
// levels, the statistics labels, the display filters and the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/host/HostFixture.h"

namespace {

// A preview window of plain values: nodes in a list, parents by pointer.
class FakePreview : public TPreviewView {
 public:
  struct Node {
    Node* Parent = nullptr;
    TPreviewRow Row;
    bool Deleted = false;
  };
  std::list<Node> Nodes;
  std::map<std::string, WideString> Labels;
  int32_t Groups[5] = {0, 0, 0, 0, 0};
  int32_t Res = 0;
  bool Shown = false;

  std::vector<const Node*> Live() const {
    std::vector<const Node*> Out;
    for (const Node& N : Nodes)
      if (!N.Deleted) Out.push_back(&N);
    return Out;
  }
  const Node* Find(const std::string& Name) const {
    for (const Node* N : Live())
      if (WideToUtf8(N->Row.Name) == Name) return N;
    return nullptr;
  }
  int Children(const Node* P) const {
    int C = 0;
    for (const Node* N : Live())
      if (N->Parent == P) ++C;
    return C;
  }

  int32_t GroupIndex(TPreviewGroup G) const override { return Groups[static_cast<int>(G)]; }
  void SetGroupIndex(TPreviewGroup G, int32_t I) override { Groups[static_cast<int>(G)] = I; }
  void BeginTreeFill(int32_t) override { ClearTree(); }
  void EndTreeFill(bool) override {}
  void ClearTree() override {
    for (Node& N : Nodes) N.Deleted = true;
  }
  TNode AddNode(TNode Parent, const TPreviewRow& Row) override {
    Node Added;
    Added.Parent = static_cast<Node*>(Parent);
    Added.Row = Row;
    Nodes.push_back(Added);
    return &Nodes.back();
  }
  void DeleteNode(TNode N) override {
    static_cast<Node*>(N)->Deleted = true;
    for (Node& C : Nodes)
      if (C.Parent == N && !C.Deleted) DeleteNode(&C);
  }
  bool HasChildren(TNode N) const override { return Children(static_cast<const Node*>(N)) > 0; }
  bool IsTopLevel(TNode N) const override { return static_cast<const Node*>(N)->Parent == nullptr; }
  WideString NodeName(TNode N) const override { return static_cast<const Node*>(N)->Row.Name; }
  TFileListEntry* NodeEntry(TNode N) const override { return N != nullptr ? static_cast<Node*>(N)->Row.Entry : nullptr; }
  int32_t ChildCount(TNode N) const override { return Children(static_cast<const Node*>(N)); }
  TNode Child(TNode N, int32_t I) const override {
    for (const Node* C : Live())
      if (C->Parent == N && I-- == 0) return const_cast<Node*>(C);
    return nullptr;
  }
  void SetLabel(const std::string& Name, const WideString& Text) override { Labels[Name] = Text; }
  WideString Label(const std::string& Name) const override {
    auto It = Labels.find(Name);
    return It == Labels.end() ? WideString() : It->second;
  }
  void SetButtonEnabled(TPreviewButton, bool) override {}
  void SetEnabled(bool) override {}
  WideString Caption() const override { return u"Sync Preview"; }
  void SetCaption(const WideString&) override {}
  void SetShown(bool S) override { Shown = S; }
  bool IsShown() const override { return Shown; }
  int32_t ShowModal() override { return Res; }
  int32_t Result() const override { return Res; }
  void SetResult(int32_t R) override { Res = R; }
};

class PreviewWindowHost : public tSyncMainFormBase {
 public:
  std::unique_ptr<TPreviewView> CreatePreviewView() override {
    auto V = std::make_unique<FakePreview>();
    Last = V.get();
    return V;
  }
  bool SchedulerExecutesProfile(const WideString&) override { return SchedulerRuns; }
  FakePreview* Last = nullptr;
  bool SchedulerRuns = false;
};

class PreviewTree : public HostFixture {
 protected:
  // Hands P the entry Name in Folder ("" for the base folder, else "/a").
  void Add(tProfile& P, int32_t Index, const std::string& Folder, const std::string& Name, bool IsFolder) {
    std::unique_ptr<TFileListEntry> E(TFileListEntry::New(Name));
    E->SetFolderAnsi(Folder);
    E->CalcFolderLevel();
    E->SetExistsLeft(true);
    E->SetLeftIsFolder(IsFolder);
    E->LeftSize = IsFolder ? 0 : 1000;
    E->Action = cmLeftToRight;
    P.AddPreviewTreeItem(Index, *E, true, true);
    Entries.push_back(std::move(E));
  }
  MainThreadFlag Main;
  PreviewWindowHost Host;
  std::vector<std::unique_ptr<TFileListEntry>> Entries;
};

TEST_F(PreviewTree, ExpandedTreeNestsByFolderAndSkipsWhatHasNoParent) {
  tProfile P(&Host);
  P.CreatePreviewWindow();
  ASSERT_NE(Host.Last, nullptr);
  P.PreviewTreeExpanded = true;
  Add(P, 1, "", "a", true);
  Add(P, 2, "/a", "b", true);
  Add(P, 3, "/a/b", "f.txt", false);
  Add(P, 4, "", "top.txt", false);
  // Depth 3 under a level-2 folder that was never added: not shown.
  P.PreviewNodesByDepth[1] = kSkippedPreviewLevel;
  Add(P, 5, "/a/x/y", "lost.txt", false);
  const FakePreview& V = *Host.Last;
  ASSERT_NE(V.Find("/a/b/f.txt"), nullptr);
  EXPECT_EQ(V.Find("/a/b/f.txt")->Parent, V.Find("/a/b"));
  EXPECT_EQ(V.Find("/a/b")->Parent, V.Find("/a"));
  EXPECT_EQ(V.Find("/top.txt")->Parent, nullptr);
  EXPECT_EQ(V.Find("/a/x/y/lost.txt"), nullptr);
  EXPECT_EQ(V.Live().size(), 4u);
  EXPECT_EQ(P.PreviewMaxDepth, 1);
}

TEST_F(PreviewTree, TheSameRowTwiceReplacesItsNode) {
  tProfile P(&Host);
  P.CreatePreviewWindow();
  P.PreviewTreeExpanded = true;
  Add(P, 1, "", "a", true);
  Add(P, 2, "/a", "empty", true);
  // The preparation dropped the empty folder and gives its row number again.
  Add(P, 2, "/a", "g.txt", false);
  const FakePreview& V = *Host.Last;
  EXPECT_EQ(V.Find("/a/empty"), nullptr);
  ASSERT_NE(V.Find("/a/g.txt"), nullptr);
  EXPECT_EQ(V.Find("/a/g.txt")->Parent, V.Find("/a"));
  EXPECT_EQ(V.Live().size(), 2u);
}

TEST_F(PreviewTree, CollapsedTreeGivesEachTopFolderOneChild) {
  tProfile P(&Host);
  P.CreatePreviewWindow();
  P.PreviewTreeExpanded = false;
  Add(P, 1, "", "big", true);
  for (int I = 0; I < 500; ++I) Add(P, 2 + I, "/big", "f" + std::to_string(I), false);
  Add(P, 600, "/big", "sub", true);
  Add(P, 601, "/big/sub", "deep.txt", false);
  Add(P, 602, "", "other.txt", false);
  const FakePreview& V = *Host.Last;
  EXPECT_EQ(V.Children(V.Find("/big")), 1);
  EXPECT_NE(V.Find("/other.txt"), nullptr);
  EXPECT_EQ(V.Live().size(), 3u);
}

TEST_F(PreviewTree, StatisticsFiltersAndResults) {
  tProfile P(&Host);
  P.LeftToRight = true;
  P.RightToLeft = false;
  // Without a window the filters answer as a run without windows.
  EXPECT_TRUE(P.ShowLeftToRight());
  EXPECT_FALSE(P.ShowRightToLeft());
  EXPECT_TRUE(P.ShowFilesToDelete());
  EXPECT_EQ(P.PreviewResult(), 1);

  P.CreatePreviewWindow();
  FakePreview& V = *Host.Last;
  P.PreviewTotals.CopiesLeftToRight = 3;
  P.PreviewTotals.BytesLeftToRight = 12 * 1024 * 1024;
  P.PreviewTotals.MovesLeft = 2;
  P.PreviewTotals.MoveBytesLeft = -1;  // a moved file's size was unknown
  P.UpdatePreviewStatistics();
  const std::string ToRight = WideToUtf8(V.Label("lbLeftToRight"));
  EXPECT_TRUE(ToRight.rfind("3 (12.", 0) == 0 && ToRight.size() == 11 && ToRight.substr(7) == " MB)") << ToRight;
  EXPECT_EQ(WideToUtf8(V.Label("lbMoveL")), "2");
  EXPECT_EQ(WideToUtf8(V.Label("lbTotalFilesShown")), "0");
  // Every count label writes its size as the other windows do, a blank
  // before the unit, also for a size under a kilobyte.
  struct SizeCase {
    int64_t Bytes;
    const char *Count, *Shown;
  };
  for (const SizeCase& C : std::vector<SizeCase>{{900, "1 (900 Bytes)", "1 (~900 Bytes)"},
                                                 {1536, "1 (1.5 kB)", "1 (~2 kB)"},
                                                 {0, "1", "1"}}) {
    SCOPED_TRACE(C.Bytes);
    P.PreviewTotals.CopiesRightToLeft = P.PreviewTotals.DeletionsLeft = P.PreviewTotals.Rows = 1;
    P.PreviewTotals.BytesRightToLeft = P.PreviewTotals.DeletionBytesLeft = P.PreviewTotals.AllBytes = C.Bytes;
    P.UpdatePreviewStatistics();
    EXPECT_EQ(WideToUtf8(V.Label("lbRightToLeft")), C.Count);
    EXPECT_EQ(WideToUtf8(V.Label("lbDeleteL")), C.Count);
    EXPECT_EQ(WideToUtf8(V.Label("lbTotalFilesShown")), C.Shown);
  }
  P.PreviewTotals.Rows = 0;

  struct Case {
    int32_t State, Delete;
    bool LR, RL, Unaffected;
  };
  for (const Case& C : std::vector<Case>{{0, 0, true, true, true},    // Show All
                                         {2, 0, true, false, false},  // L to R
                                         {4, 0, false, false, true},  // Unaffected
                                         {0, 1, false, false, false}}) {  // deletions only
    SCOPED_TRACE(std::to_string(C.State) + "/" + std::to_string(C.Delete));
    V.SetGroupIndex(TPreviewGroup::rgState, C.State);
    V.SetGroupIndex(TPreviewGroup::rgFilesToDelete, C.Delete);
    EXPECT_EQ(P.ShowLeftToRight(), C.LR);
    EXPECT_EQ(P.ShowRightToLeft(), C.RL);
    EXPECT_EQ(P.ShowUnaffectedFiles(), C.Unaffected);
  }

  P.ShowPreview(true, false);
  EXPECT_TRUE(V.Shown);
  EXPECT_EQ(P.PreviewResult(), 0);  // not decided yet
  V.Res = 1;
  EXPECT_EQ(P.PreviewResult(), 1);
  Host.SchedulerRuns = true;  // the scheduler carries the profile out meanwhile
  EXPECT_EQ(P.PreviewResult(), 2);
  V.Res = 0;
  V.Shown = false;  // closed without a choice
  EXPECT_EQ(P.PreviewResult(), 2);
  P.ClosePreview();
  EXPECT_EQ(P.PreviewWindow, nullptr);
}

}  // namespace

namespace {

using TPreviewTotals = tSyncProfilePrep::TPreviewTotals;

// The plan's counters while the user changes actions in the preview: each
// change takes the entry out with its old action and counts it again with
// the new one; an entry leaving the list is only taken out.
TEST_F(PreviewTree, CountingEntriesKeepsThePlansCountersRight) {
  constexpr int64_t GiB5 = int64_t{5} << 30;
  struct Case {
    const char* What;
    bool LeftToRight, RightToLeft;
    bool ExistsLeft, ExistsRight, Folder;
    int64_t Left, Right;
    TCopyMode From, To;  // cmUndetermined as To: the entry leaves the list
    int Repeat;          // how often the step is done
    TPreviewTotals Want; // the change of each counter
    int64_t StartToRightBytes = 0;
    int64_t WantDeleteBytes = 0;  // the change of the deletion total
  };
  const auto T = [](auto Set) {
    TPreviewTotals X;
    Set(X);
    return X;
  };
  const std::vector<Case> Cases = {
      {"to the left instead of the right", true, true, true, true, false, 100, 40, cmLeftToRight, cmRightToLeft, 1,
       T([](TPreviewTotals& X) {
         X.CopiesLeftToRight = -1, X.BytesLeftToRight = -100, X.CopiesRightToLeft = 1, X.BytesRightToLeft = 40;
         X.GrowthLeft = 0;  // never below 0
       })},
      {"left alone", true, false, true, true, false, 100, 40, cmLeftToRight, cmNot, 1,
       T([](TPreviewTotals& X) { X.RowsWithAction = -1, X.CopiesLeftToRight = -1, X.BytesLeftToRight = -100; })},
      {"removed from the list twice", true, false, true, false, false, 100, 0, cmLeftToRight, cmUndetermined, 2,
       T([](TPreviewTotals& X) {
         X.Rows = -1, X.AllBytes = -100, X.RowsWithAction = -1, X.CopiesLeftToRight = -1,
         X.BytesLeftToRight = -100;
       })},
      {"deleted on both sides", true, true, true, true, false, 100, 51, cmNot, cmDelete, 1,
       T([](TPreviewTotals& X) {
         X.RowsWithAction = 1, X.DeletionsLeft = 1, X.DeletionsRight = 1, X.DeletionBytesLeft = 100,
         X.DeletionBytesRight = 51;
       }),
       0, 75},
      {"deleted, only on the left, copying to the right", true, false, true, false, false, 100, 0, cmNot, cmDelete, 1,
       T([](TPreviewTotals& X) { X.RowsWithAction = 1; })},
      {"a folder", true, true, true, true, true, 0, 0, cmNot, cmLeftToRight, 1, TPreviewTotals{}},
      {"above 4 GiB", true, false, true, false, false, GiB5, 0, cmNot, cmLeftToRight, 1,
       T([&](TPreviewTotals& X) { X.RowsWithAction = 1, X.CopiesLeftToRight = 1, X.BytesLeftToRight = GiB5; })},
      {"an overflow", true, false, true, false, false, 100, 0, cmNot, cmLeftToRight, 1,
       T([](TPreviewTotals& X) { X.RowsWithAction = 1, X.CopiesLeftToRight = 1; }),
       INT64_MAX - 10},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    tProfile P(&Host);
    P.LeftToRight = C.LeftToRight;
    P.RightToLeft = C.RightToLeft;
    P.CreatePreviewWindow();
    // Start values far from 0, so that a change is seen as it is.
    TPreviewTotals& Tot = P.PreviewTotals;
    Tot.Rows = Tot.RowsWithAction = Tot.CopiesLeftToRight = Tot.CopiesRightToLeft = 10;
    Tot.DeletionsLeft = Tot.DeletionsRight = 10;
    Tot.AllBytes = Tot.BytesLeftToRight = Tot.BytesRightToLeft = 1000;
    Tot.DeletionBytesLeft = Tot.DeletionBytesRight = 1000;
    if (C.StartToRightBytes != 0) Tot.BytesLeftToRight = C.StartToRightBytes;
    const TPreviewTotals Before = Tot;
    std::unique_ptr<TFileListEntry> E(TFileListEntry::New("f"));
    E->SetExistsLeft(C.ExistsLeft);
    E->SetExistsRight(C.ExistsRight);
    E->SetLeftIsFolder(C.Folder);
    E->LeftSize = C.Left;
    E->RightSize = C.Right;
    E->Action = C.From;
    E->AddMarks(mkListedInPreview | mkPreviewAction);  // counted with its action
    E->DisplayNumber = 1;                               // and shown
    for (int I = 0; I < C.Repeat; ++I) {
      const bool Leaves = C.To == cmUndetermined;
      P.CountPreviewEntry(*E, Leaves, -1);
      if (Leaves) continue;
      E->Action = C.To;
      P.CountPreviewEntry(*E, false, +1);
    }
    EXPECT_EQ(Tot.Rows - Before.Rows, C.Want.Rows);
    EXPECT_EQ(Tot.AllBytes - Before.AllBytes, C.Want.AllBytes);
    EXPECT_EQ(Tot.RowsWithAction - Before.RowsWithAction, C.Want.RowsWithAction);
    EXPECT_EQ(Tot.CopiesLeftToRight - Before.CopiesLeftToRight, C.Want.CopiesLeftToRight);
    EXPECT_EQ(Tot.BytesLeftToRight - Before.BytesLeftToRight, C.Want.BytesLeftToRight);
    EXPECT_EQ(Tot.CopiesRightToLeft - Before.CopiesRightToLeft, C.Want.CopiesRightToLeft);
    EXPECT_EQ(Tot.BytesRightToLeft - Before.BytesRightToLeft, C.Want.BytesRightToLeft);
    EXPECT_EQ(Tot.GrowthLeft, C.Want.GrowthLeft + 0);
    EXPECT_EQ(Tot.DeletionsLeft - Before.DeletionsLeft, C.Want.DeletionsLeft);
    EXPECT_EQ(Tot.DeletionsRight - Before.DeletionsRight, C.Want.DeletionsRight);
    EXPECT_EQ(P.PreviewDeleteBytes - 2000, C.WantDeleteBytes);
    EXPECT_EQ(Tot.DeletionBytesLeft - Before.DeletionBytesLeft, C.Want.DeletionBytesLeft);
    EXPECT_EQ(Tot.DeletionBytesRight - Before.DeletionBytesRight, C.Want.DeletionBytesRight);
  }
}

// An unknown total stays unknown; a total that would fall below 0 becomes
// unknown, a growth total 0; the labels follow the counters.
TEST_F(PreviewTree, CountingKeepsUnknownTotalsUnknownAndUpdatesTheLabels) {
  tProfile P(&Host);
  P.LeftToRight = true;
  P.CreatePreviewWindow();
  P.PreviewTotals.BytesLeftToRight = -1;
  P.PreviewTotals.CopiesLeftToRight = 0;
  std::unique_ptr<TFileListEntry> E(TFileListEntry::New("f"));
  E->SetExistsLeft(true);
  E->LeftSize = 2048;
  E->Action = cmLeftToRight;
  P.CountPreviewEntry(*E, false, +1);
  EXPECT_EQ(P.PreviewTotals.BytesLeftToRight, -1);
  EXPECT_EQ(P.PreviewTotals.CopiesLeftToRight, 1);
  EXPECT_EQ(WideToUtf8(Host.Last->Label("lbLeftToRight")), "1");
  P.CountPreviewEntry(*E, false, +1);  // counted already
  EXPECT_EQ(P.PreviewTotals.CopiesLeftToRight, 1);

  P.PreviewTotals.BytesLeftToRight = 100;  // less than the entry's size
  P.CountPreviewEntry(*E, false, -1);
  EXPECT_EQ(P.PreviewTotals.BytesLeftToRight, -1);
  EXPECT_EQ(P.PreviewTotals.GrowthRight, 0);
}

}  // namespace

namespace {

// A changed action as the preview's menu asks it: passed down a folder,
// refused where the entry cannot take it, and a conflict's reason dropped
// until Revert brings the conflict back.
TEST_F(PreviewTree, AChangedActionReachesTheFolderContentAndIsCheckedAgainstTheEntry) {
  tProfile P(&Host);
  P.LeftToRight = true;
  P.RightToLeft = true;
  P.CreatePreviewWindow();
  P.CompareList = std::make_unique<TCompareList>();
  const auto Entry = [&](const std::string& Folder, const std::string& Name, bool Left, bool Right, bool IsFolder,
                         TCopyMode Action) -> TFileListEntry& {
    std::unique_ptr<TFileListEntry> E(TFileListEntry::New(Name));
    E->SetFolderAnsi(Folder);
    E->CalcFolderLevel();
    E->SetExistsLeft(Left);
    E->SetExistsRight(Right);
    E->SetLeftIsFolder(IsFolder && Left);
    E->SetRightIsFolder(IsFolder && Right);
    E->Action = E->DefaultAction = Action;
    P.CompareList->push_back(std::move(E));
    return *P.CompareList->back();
  };
  TFileListEntry& Sub = Entry("", "sub", true, true, true, cmNot);
  TFileListEntry& Both = Entry("/sub", "both.txt", true, true, false, cmRightToLeft);
  TFileListEntry& RightOnly = Entry("/sub", "right.txt", false, true, false, cmRightToLeft);
  TFileListEntry& Deep = Entry("/sub/x", "deep.txt", true, false, false, cmNot);
  TFileListEntry& Next = Entry("", "subway.txt", false, true, false, cmRightToLeft);
  P.SetPreviewEntryAction(Sub, cmLeftToRight, false, false);
  EXPECT_EQ(Sub.Action, cmLeftToRight);
  EXPECT_EQ(Both.Action, cmLeftToRight);
  EXPECT_EQ(RightOnly.Action, cmUndetermined);  // nothing on the left to copy
  EXPECT_EQ(Deep.Action, cmLeftToRight);
  EXPECT_EQ(Next.Action, cmRightToLeft);  // outside the folder
  P.SetPreviewEntryAction(Sub, cmNot, true, true);  // Remove From List
  for (const TFileListEntry* E : {&Sub, &Both, &RightOnly, &Deep}) EXPECT_EQ(E->Action, cmNot);

  TFileListEntry& Conflict = Entry("", "c.txt", true, true, false, cmConflict);
  Conflict.DefaultAction = cmUndetermined;
  Conflict.SetRemark(u"both changed");
  P.SetPreviewEntryAction(Conflict, cmLeftToRight, false, false);
  EXPECT_EQ(Conflict.Action, cmLeftToRight);
  EXPECT_TRUE(Conflict.GetRemark().empty());
  P.SetPreviewEntryAction(Conflict, cmDefault, false, false);
  EXPECT_EQ(Conflict.Action, cmConflict);

  // Only right to left: a right-only item cannot be deleted.
  P.LeftToRight = false;
  TFileListEntry& Lone = Entry("", "lone.txt", false, true, false, cmRightToLeft);
  P.SetPreviewEntryAction(Lone, cmDelete, false, false);
  EXPECT_EQ(Lone.Action, cmUndetermined);
  TFileListEntry& LeftOne = Entry("", "left.txt", true, false, false, cmNot);
  P.SetPreviewEntryAction(LeftOne, cmDelete, false, false);
  EXPECT_EQ(LeftOne.Action, cmDelete);
}

}  // namespace

namespace {

// Exclusions stored from the preview: in the saved profile's masks only,
// after ";" (extensions with "*"), once, and folders after CR LF; a run's
// own changed base folder stays out of the stored profile.
TEST_F(PreviewTree, AnExclusionFromThePreviewGoesIntoTheStoredMasksOnly) {
  struct Case {
    const char* What;
    const char16_t* Before;
    std::vector<std::pair<const char16_t*, TPreviewExclusion>> Added;
    const char16_t* After;
  };
  const std::vector<Case> Cases = {
      {"empty", u"", {{u".TXT", TPreviewExclusion::Extension}}, u"*.TXT"},
      {"(none)", u"(none)", {{u".txt", TPreviewExclusion::Extension}}, u"*.txt"},
      {"line break at the end", u"*.bak\r\n", {{u"~*", TPreviewExclusion::Mask}}, u"*.bak;~*"},
      {"covered already", u"*.bak", {{u".txt", TPreviewExclusion::Extension}, {u".TXT", TPreviewExclusion::Extension}},
       u"*.bak;*.txt"},
      {"a folder", u"*.bak", {{u"/cache", TPreviewExclusion::Folder}}, u"*.bak\r\n/cache"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    {
      tProfile Stored(nullptr, u"Docs");
      Stored.LeftPath = u"/data/left/";
      Stored.ExcludeFileMasks = C.Before;
      Stored.SaveToReg();
    }
    tProfile Run(&Host, u"Docs");
    ASSERT_TRUE(Run.ReadFromReg(false));
    Run.LeftPath = u"/elsewhere/";  // changed for this run only
    for (const auto& [Mask, Kind] : C.Added) Run.StorePreviewExclusion(Mask, Kind);
    tProfile Stored(nullptr, u"Docs");
    ASSERT_TRUE(Stored.ReadFromReg(false));
    EXPECT_EQ(WideToUtf8(Stored.ExcludeFileMasks), WideToUtf8(C.After));
    EXPECT_EQ(WideToUtf8(Stored.LeftPath), "/data/left/");
    EXPECT_EQ(WideToUtf8(Run.ExcludeFileMasks), WideToUtf8(C.After));
  }
}

}  // namespace

namespace {

// Rename Now on disk: the right side's file is found by its stored name, a
// one-sided rename of a two-sided entry leaves the entry standing for the
// other file with no action, an existing target is never replaced and a
// name that leaves the folder is refused.
TEST_F(PreviewTree, RenameNowRenamesOnTheSidesAskedAndTheEntryFollows) {
  struct Case {
    const char* What;
    bool Left, Right;
    const char* NewName;
    int32_t Renamed;
    const char* LeftFiles;   // what the left folder holds afterwards
    const char* RightFiles;
    const char* EntryName;   // the entry's name afterwards
    bool ExistsLeft, ExistsRight;
  };
  const std::vector<Case> Cases = {
      {"both sides", true, true, "n.txt", 2, "n.txt taken.txt", "n.txt taken.txt", "n.txt", true, true},
      {"left only", true, false, "n.txt", 1, "n.txt taken.txt", "R.TXT taken.txt", "a.txt", false, true},
      {"right only", false, true, "n.txt", 1, "a.txt taken.txt", "n.txt taken.txt", "a.txt", true, false},
      {"an existing name", true, true, "taken.txt", 0, "a.txt taken.txt", "R.TXT taken.txt", "a.txt", true, true},
      {"a path", true, true, "x/y", 0, "a.txt taken.txt", "R.TXT taken.txt", "a.txt", true, true},
      {"dot dot", true, true, "..", 0, "a.txt taken.txt", "R.TXT taken.txt", "a.txt", true, true},
  };
  const auto Files = [](const std::string& Folder) {
    std::vector<std::string> Names;
    for (const auto& E : std::filesystem::directory_iterator(Folder)) Names.push_back(E.path().filename().string());
    std::sort(Names.begin(), Names.end());
    std::string Out;
    for (const std::string& N : Names) Out += (Out.empty() ? "" : " ") + N;
    return Out;
  };
  int N = 0;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    const std::string L = Dir.Sub("l" + std::to_string(N)), R = Dir.Sub("r" + std::to_string(N++));
    std::filesystem::create_directories(L);
    std::filesystem::create_directories(R);
    testsupport::WriteFile(L + "/a.txt", "left");
    testsupport::WriteFile(L + "/taken.txt", "kept");
    testsupport::WriteFile(R + "/R.TXT", "right");  // the right file's stored name
    testsupport::WriteFile(R + "/taken.txt", "kept");
    tProfile P(&Host);
    std::unique_ptr<TFileListEntry> E(TFileListEntry::New("a.txt"));
    E->SetBaseFolders(L, R);
    E->SetStoredName(u"R.TXT", false);
    E->SetExistsLeft(true);
    E->SetExistsRight(true);
    E->Action = E->DefaultAction = cmLeftToRight;
    bool Remote = false;
    WideString Error;
    EXPECT_EQ(P.RenamePreviewEntryNow(*E, C.Left, C.Right, Utf8ToWide(C.NewName), Remote, Error), C.Renamed);
    EXPECT_EQ(Files(L), C.LeftFiles);
    EXPECT_EQ(Files(R), C.RightFiles);
    EXPECT_EQ(WideToUtf8(E->GetFileName(false)), C.EntryName);
    EXPECT_EQ(E->ExistsLeft(), C.ExistsLeft);
    EXPECT_EQ(E->ExistsRight(), C.ExistsRight);
    EXPECT_EQ(E->Action, C.ExistsLeft && C.ExistsRight ? cmLeftToRight : cmNot);
    EXPECT_EQ(Error.empty(), C.Renamed > 0) << WideToUtf8(Error);
    EXPECT_EQ(testsupport::ReadFile(L + "/taken.txt"), "kept");
    EXPECT_FALSE(Remote);
  }
}

}  // namespace
