// Rows in the order a walk adds them, put in path order folder by folder:
// the result must be the order a full sort by path gives, with every row kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/prepare/SyncProfilePrepClass_rows.h"
#include "tests/engine/prepare/PrepRows.h"

namespace {

using namespace preptest;

bool ByPath(const TFileListEntry* A, const TFileListEntry* B) { return CompareListEntriesByPath(*A, *B) < 0; }

std::string PathOf(const TFileListEntry* R) { return R->GetFolderAnsi() + "|" + std::string(R->GetFileNameRaw()); }

std::vector<std::string> Paths(const std::vector<TFileListEntry*>& Rows) {
  std::vector<std::string> Out;
  for (const TFileListEntry* R : Rows) Out.push_back(PathOf(R));
  return Out;
}

// A folder of a made-up tree and what the walk adds for it.
struct Node {
  std::string Name;
  char Sides = 'B';
  bool IsFolder = false;
  std::vector<Node> Children;
};

// The walk's order: a folder's rows merged by name (files and folders
// mixed), then the rows of each subfolder, folder after folder.
void Walk(const std::string& Folder, const std::vector<Node>& Children, std::vector<std::unique_ptr<TFileListEntry>>& Out) {
  std::vector<const Node*> Sorted;
  for (const Node& N : Children) Sorted.push_back(&N);
  std::sort(Sorted.begin(), Sorted.end(), [](const Node* A, const Node* B) { return A->Name < B->Name; });
  for (const Node* N : Sorted) {
    // A folder's own row is left out where its name starts with '-' (a
    // folder row the walk dropped); its rows below stay.
    if (N->Name[0] != '-') Out.push_back(MakeRow({Folder, N->Name, N->Sides, cmNot, 10, kTime, N->IsFolder}));
  }
  for (const Node* N : Sorted)
    if (N->IsFolder) Walk(Folder + "/" + N->Name, N->Children, Out);
}

Node File(const std::string& Name, char Sides = 'B') { return {Name, Sides, false, {}}; }
Node Dir(const std::string& Name, std::vector<Node> Children, char Sides = 'B') {
  return {Name, Sides, true, std::move(Children)};
}

// Arranges a walk's rows and answers them with those a full sort gives.
void ExpectArrangedLikeSorted(const std::vector<Node>& Tree, const std::string& Label) {
  std::vector<std::unique_ptr<TFileListEntry>> Owned;
  Walk("", Tree, Owned);
  std::vector<TFileListEntry*> Rows;
  for (auto& R : Owned) Rows.push_back(R.get());
  std::vector<TFileListEntry*> Sorted = Rows;
  std::sort(Sorted.begin(), Sorted.end(), ByPath);
  ASSERT_FALSE(std::is_sorted(Rows.begin(), Rows.end(), ByPath)) << Label << ": the walk's order is sorted already";
  preprows::ArrangeRowsByPath(Rows, ByPath);
  EXPECT_EQ(Paths(Rows), Paths(Sorted)) << Label;
}

TEST(PathOrder, WalkOrderBecomesPathOrder) {
  struct Case {
    const char* Label;
    std::vector<Node> Tree;
  };
  const std::vector<Case> Cases = {
      {"files and folders mixed by name",
       {File("a.txt"), Dir("b", {File("x"), Dir("c", {File("y")}), File("z")}), File("c.txt"), Dir("d", {File("w")})}},
      {"a folder only on one side and its rows",
       {File("a"), Dir("new", {File("n1", 'R'), Dir("deep", {File("n2", 'R')}, 'R')}, 'R'), File("q"),
        Dir("old", {File("o1", 'L')}, 'L'), File("r")}},
      {"names that sort around the folder separator",
       {Dir("ab", {File("1")}), File("ab c"), Dir("ab-d", {File("2")}), File("ab.txt"), Dir("ab0", {File("3")}),
        File("aa")}},
      {"a folder whose own row is missing",
       {File("k"), Dir("-gone", {File("g1"), Dir("under", {File("g2")})}), File("m"), Dir("n", {File("n1")})}},
      {"letters of both cases, digits and non-ASCII names",
       {File("B.txt"), File("a.txt"), Dir("Zeta", {File("1")}), Dir("alpha", {File("2")}), File("\xc3\xa9t\xc3\xa9"),
        Dir("\xc3\xbc" "ber", {File("\xc3\x9f"), File("S")}), File("_x")}},
      {"a wide folder: many files around a few subfolders",
       {File("f01"), File("f02"), Dir("d1", {File("x"), File("y")}), File("f03"), File("e9"), Dir("g1", {File("z")}),
        File("h1"), File("h2"), Dir("c0", {Dir("c1", {File("w")})}), File("a0")}},
      {"a deep chain beside wide folders",
       {Dir("a", {Dir("b", {Dir("c", {Dir("d", {File("leaf")}), File("c1")}), File("b1")}), File("a1")}),
        File("top")}},
  };
  for (const Case& C : Cases) ExpectArrangedLikeSorted(C.Tree, C.Label);
}

// Random trees of a few hundred rows: the order is that of the full sort.
TEST(PathOrder, RandomTreesMatchTheFullSort) {
  for (const unsigned Seed : {1u, 2u, 3u, 4u, 5u}) {
    std::mt19937 Rng(Seed);
    const auto Name = [&] {
      static const char* const Parts[] = {"a", "B", "c", "a b", "a.b", "a-b", "A", "z", "0", "\xc3\xa9"};
      std::string S = Parts[Rng() % 10];
      S += std::to_string(Rng() % 7);
      return S;
    };
    std::function<std::vector<Node>(int)> Make = [&](int Depth) {
      std::vector<Node> Out;
      std::set<std::string> Used;
      const int Count = 2 + static_cast<int>(Rng() % 6);
      for (int K = 0; K < Count; ++K) {
        std::string N = Name();
        // Names that differ only in case are the case below.
        std::string Lower = N;
        for (char& Ch : Lower) Ch = static_cast<char>(std::tolower(static_cast<unsigned char>(Ch)));
        if (!Used.insert(Lower).second) continue;
        const char Sides = "BBLR"[Rng() % 4];
        if (Depth < 4 && Rng() % 3 == 0)
          Out.push_back(Dir(N, Make(Depth + 1), Sides));
        else
          Out.push_back(File(N, Sides));
      }
      return Out;
    };
    std::vector<Node> Tree = Make(0);
    Tree.push_back(File("zzz"));
    Tree.push_back(Dir("aaa", {File("x")}));
    ExpectArrangedLikeSorted(Tree, "seed " + std::to_string(Seed));
  }
}

// Folders whose names differ only in letter case: the rows below them mix
// in path order, which no placement of whole subtrees gives. Every row is
// still there, so the caller's full sort puts them in order.
TEST(PathOrder, FoldersDifferingInCaseKeepEveryRow) {
  std::vector<std::unique_ptr<TFileListEntry>> Owned;
  Walk("", {Dir("Ab", {File("a"), File("c")}), Dir("ab", {File("b"), File("d")}), File("x")}, Owned);
  std::vector<TFileListEntry*> Rows;
  for (auto& R : Owned) Rows.push_back(R.get());
  std::vector<std::string> Before = Paths(Rows);
  preprows::ArrangeRowsByPath(Rows, ByPath);
  std::vector<std::string> After = Paths(Rows);
  std::sort(Before.begin(), Before.end());
  std::sort(After.begin(), After.end());
  EXPECT_EQ(After, Before);
}

}  // namespace
