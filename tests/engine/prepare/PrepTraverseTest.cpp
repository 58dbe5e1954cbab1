// The paired traversal over two local trees: rows and first actions, name
// pairing in both case modes, type clashes, removal options, the overlap
// guard, skipped items, unreadable subfolders, resuming a job part, the
// memory stop of a part, and the metadata differences of a pair.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "tests/engine/profile/ScopedCaseMode.h"
#include "tests/engine/prepare/TestPrepHost.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ScopedTempDir;
using testsupport::WriteFile;

// Seconds since 1970 of the files' times: well in the past.
constexpr time_t kBase = 1600000000;

void SetTime(const std::string& Path, time_t Seconds) {
  timespec T[2] = {{Seconds, 0}, {Seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path.c_str(), T, AT_SYMLINK_NOFOLLOW), 0) << Path;
}

// A local traverser whose listings of a folder ending in FailingName fail
// with "access denied".
class DenyingTraverser : public tNxWindowsFolderTraverse {
 public:
  explicit DenyingTraverser(std::u16string FailingName) : failing_(std::move(FailingName)) {}
  int32_t FindFirst(const WideString& Path, uint32_t Mask, PDirType& Entry, bool F1, bool F2, bool F3, int32_t V,
                    int32_t N) override {
    if (Path.find(u"/" + failing_ + u"/") != WideString::npos) {
      Entry = nullptr;
      LastError = 5;
      return 5;
    }
    return tNxWindowsFolderTraverse::FindFirst(Path, Mask, Entry, F1, F2, F3, V, N);
  }

 private:
  std::u16string failing_;
};

// A side whose base "/" holds the folders Names and whose subfolders are
// empty; records every folder it is asked to list.
class RootLister : public tNxWindowsFolderTraverse {
 public:
  std::vector<std::string> Names{"Volumes", "dev", "proc", "run", "sys", "usr", "volumes"};
  std::vector<std::string> Listed;
  int32_t FindFirst(const WideString& Path, uint32_t, PDirType& Entry, bool, bool, bool, int32_t, int32_t) override {
    Listed.push_back(WideToUtf8(Path));
    next_ = Path == u"/*" ? 0 : Names.size();
    Entry = nullptr;
    return FindNext(Entry);
  }
  int32_t FindNext(PDirType& Entry) override {
    if (next_ >= Names.size()) return 18;
    if (!Entry) Entry = new DirType;
    Entry->Name = Utf8ToWide(Names[next_++]);
    Entry->Attributes = faDirectory;
    Entry->CatalogData.st_nlink = 2;
    return 0;
  }
  void FindClose(PDirType& Entry) override {
    delete Entry;
    Entry = nullptr;
  }

 private:
  size_t next_ = 0;
};

class PrepTraverseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(Left());
    std::filesystem::create_directories(Right());
    P.Subfolders = true;
    P.LeftToRight = true;
    P.RightToLeft = true;
    P.LeftTraverser = std::make_unique<tNxWindowsFolderTraverse>();
    P.RightTraverser = std::make_unique<tNxWindowsFolderTraverse>();
  }

  std::string Left() const { return Dir.Sub("L"); }
  std::string Right() const { return Dir.Sub("R"); }
  // A file on one side ('L' or 'R') with a time and contents.
  void File(char Side, const std::string& Rel, time_t Time = kBase, const std::string& Content = "x") {
    const std::string Path = (Side == 'L' ? Left() : Right()) + "/" + Rel;
    std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
    WriteFile(Path, Content);
    SetTime(Path, Time);
  }
  void Both(const std::string& Rel, time_t Time = kBase, const std::string& Content = "x") {
    File('L', Rel, Time, Content);
    File('R', Rel, Time, Content);
  }
  void Folder(char Side, const std::string& Rel) {
    std::filesystem::create_directories((Side == 'L' ? Left() : Right()) + "/" + Rel);
  }

  // The whole walk from the top level.
  void Walk(const std::string& RightBase = "") {
    const std::string R = RightBase.empty() ? Right() : RightBase;
    P.RunLeftPath = Utf8ToWide(Left());
    P.RunRightPath = Utf8ToWide(R);
    P.ExpandedLeftPath = P.RunLeftPath;
    P.ExpandedRightPath = P.RunRightPath;
    Incomplete = Kept = false;
    P.Traverse(Utf8ToWide(Left()), Utf8ToWide(R), Left(), R, true, true, u"", 0, true, false, false, false,
               Incomplete, Kept, false, false, true);
  }
  // The row of a relative path ("/a/b.txt"), or nullptr.
  TFileListEntry* Row(const std::string& Rel) {
    for (auto& E : *P.CompareList)
      if (WideToUtf8(E->GetRelativePathName(true)) == Rel) return E.get();
    return nullptr;
  }
  std::vector<std::string> Paths() {
    std::vector<std::string> V;
    for (auto& E : *P.CompareList)
      if (!E->GetBaseFolderAnsi().empty()) V.push_back(WideToUtf8(E->GetRelativePathName(true)));
    return V;
  }

  ScopedCaseMode Case{true};
  ScopedTempDir Dir;
  TestPrep P{nullptr, u"Traverse"};
  bool Incomplete = false, Kept = false;
};

TEST_F(PrepTraverseTest, TwoWayTreeGivesRowsAndFirstActions) {
  File('L', "new.txt", kBase + 100);
  File('R', "new.txt", kBase);
  Both("same.txt");
  File('L', "lonly.txt");
  File('R', "ronly.txt");
  File('L', "a.txt");
  File('R', "A.txt");
  File('L', "sub/inner.txt");
  Folder('R', "sub");
  Walk();

  ASSERT_NE(Row("/new.txt"), nullptr);
  EXPECT_EQ(Row("/new.txt")->Action, cmLeftToRight);
  EXPECT_EQ(Row("/same.txt")->Action, cmNot);
  EXPECT_EQ(Row("/lonly.txt")->Action, cmLeftToRight);
  EXPECT_EQ(Row("/ronly.txt")->Action, cmRightToLeft);
  EXPECT_TRUE(Row("/ronly.txt")->RightDataPresent());
  EXPECT_FALSE(Row("/ronly.txt")->LeftDataPresent());
  // Case-sensitive: "a.txt" and "A.txt" are two files, each on one side.
  EXPECT_TRUE(Row("/a.txt")->ExistsLeft() && !Row("/a.txt")->ExistsRight());
  EXPECT_TRUE(Row("/A.txt")->ExistsRight() && !Row("/A.txt")->ExistsLeft());
  ASSERT_NE(Row("/sub"), nullptr);
  EXPECT_TRUE(Row("/sub")->LeftIsFolder());
  ASSERT_NE(Row("/sub/inner.txt"), nullptr);
  EXPECT_EQ(Row("/sub/inner.txt")->Action, cmLeftToRight);
  EXPECT_EQ(Row("/sub/inner.txt")->FolderLevel, 1);
  EXPECT_TRUE(Kept);
  EXPECT_FALSE(Incomplete);
  EXPECT_EQ(P.LeftOnlyFiles, 3);  // lonly, a.txt, sub/inner.txt
  EXPECT_EQ(P.RightOnlyFiles, 2);
  EXPECT_EQ(P.RowsAdded, static_cast<int32_t>(P.CompareList->size()));
  EXPECT_EQ(P.DeepestLevel, 1);
}

// The local traverser without the listings read ahead (a derived class
// never reads ahead).
class PlainLocalTraverser : public tNxWindowsFolderTraverse {};

// Every row in list order with what the walk decided for it.
std::string RowsText(const TCompareList& List) {
  std::string Out;
  for (const auto& E : List)
    Out += WideToUtf8(E->GetRelativePathName(true)) + " a" + std::to_string(int(E->Action)) + " s" +
           std::to_string(E->StateFlags) + " n" + std::to_string(E->NameFlags) + "/" + std::to_string(E->NameFlags2) +
           " l" + std::to_string(E->FolderLevel) + " " + std::to_string(E->LeftSize) + "/" +
           std::to_string(E->RightSize) + " " + std::to_string(E->LeftTime) + "/" + std::to_string(E->RightTime) +
           " " + E->GetRemarkAnsi() + "\n";
  return Out;
}

TEST_F(PrepTraverseTest, ListingsReadAheadGiveTheRowsOfAWalkWithout) {
  // Folders on both sides three levels deep, on one side only, a folder
  // against a file, and changes at every level.
  for (const std::string D : {"a", "a/b", "a/b/c", "d", "e/f"}) {
    Both(D + "/same.txt");
    File('L', D + "/new.txt", kBase + 100);
    File('R', D + "/new.txt", kBase);
    File('R', D + "/ronly.txt");
  }
  File('L', "lonly/deep/x.txt");
  File('R', "ronly/y.txt");
  File('L', "clash/z.txt");
  File('R', "clash");
  for (const std::string D : {"a", "a/b", "d"}) File('L', D + "/lonly/w.txt");

  for (const bool TwoWay : {true, false}) {
    SCOPED_TRACE(TwoWay ? "two-way" : "left to right");
    auto Walked = [&](TestPrep& Q, bool Ahead) {
      Q.Subfolders = true;
      Q.LeftToRight = true;
      Q.RightToLeft = TwoWay;
      if (Ahead) {
        Q.LeftTraverser = std::make_unique<tNxWindowsFolderTraverse>();
        Q.RightTraverser = std::make_unique<tNxWindowsFolderTraverse>();
      } else {
        Q.LeftTraverser = std::make_unique<PlainLocalTraverser>();
        Q.RightTraverser = std::make_unique<PlainLocalTraverser>();
      }
      Q.LeftTraverser->ListMetadata = Q.RightTraverser->ListMetadata = true;
      Q.RunLeftPath = Q.ExpandedLeftPath = Utf8ToWide(Left());
      Q.RunRightPath = Q.ExpandedRightPath = Utf8ToWide(Right());
      bool Inc = false, Keep = false;
      Q.Traverse(Utf8ToWide(Left()), Utf8ToWide(Right()), Left(), Right(), true, true, u"", 0, true, false, false,
                 false, Inc, Keep, false, false, true);
      return RowsText(*Q.CompareList) + "inc " + std::to_string(Inc) + " kept " + std::to_string(Keep) + " files " +
             std::to_string(Q.FilesListedLeft) + "/" + std::to_string(Q.FilesListedRight) + " folders " +
             std::to_string(Q.FoldersListedLeft) + "/" + std::to_string(Q.FoldersListedRight) + " only " +
             std::to_string(Q.LeftOnlyFiles) + "/" + std::to_string(Q.RightOnlyFiles) + " deepest " +
             std::to_string(Q.DeepestLevel);
    };
    TestPrep Plain{nullptr, u"Plain"}, Ahead{nullptr, u"Ahead"};
    const std::string Expected = Walked(Plain, false);
    EXPECT_EQ(Walked(Ahead, true), Expected);
    EXPECT_NE(Expected.find("/a/b/c/new.txt"), std::string::npos) << Expected;
    // The walk took its subfolders' listings from what was read ahead.
    const auto Taken = [](TestPrep& Q, bool Right) {
      return static_cast<tNxWindowsFolderTraverse&>(Right ? *Q.RightTraverser : *Q.LeftTraverser)
          .ListingsTakenAhead;
    };
    EXPECT_GT(Taken(Ahead, false) + Taken(Ahead, true), 0u);
    EXPECT_EQ(Taken(Plain, false) + Taken(Plain, true), 0u);
  }
}

// A side its traverser lists by itself, as a server's is (it is not the
// local traverser, which reads ahead): before it lists its top folder it
// waits for what the other side reads ahead, then adds a file deep in that
// side's tree.
class SideListedByItself : public PlainLocalTraverser {
 public:
  tNxWindowsFolderTraverse* Other = nullptr;
  std::string Top, Late;
  int32_t FindFirst(const WideString& Path, uint32_t Mask, PDirType& Entry, bool F1, bool F2, bool F3, int32_t V,
                    int32_t N) override {
    if (!Late.empty() && WideToUtf8(Path) == Top + "/*") {
      Other->WaitForListingsAhead();
      WriteFile(Late, "late");
      Late.clear();
    }
    return PlainLocalTraverser::FindFirst(Path, Mask, Entry, F1, F2, F3, V, N);
  }
};

// Beside a side that holds the walk's thread while it lists, the local side
// is read at every level meanwhile: what it held then is what the walk
// compares, with the rows of a walk that reads nothing ahead.
TEST_F(PrepTraverseTest, ALocalSideIsReadAtEveryLevelWhileTheOtherSideIsListed) {
  for (const std::string D : {"a", "a/b", "a/b/c", "a/b/c/d", "e"}) {
    Both(D + "/same.txt");
    File('L', D + "/new.txt", kBase + 100);
  }
  const std::string Late = Left() + "/a/b/c/d/late.txt";
  auto Walked = [&](bool Ahead) {
    TestPrep Q{nullptr, Ahead ? u"Ahead" : u"Plain"};
    Q.Subfolders = true;
    Q.LeftToRight = true;
    Q.RightToLeft = false;
    if (Ahead)
      Q.LeftTraverser = std::make_unique<tNxWindowsFolderTraverse>();
    else
      Q.LeftTraverser = std::make_unique<PlainLocalTraverser>();
    auto Side = std::make_unique<SideListedByItself>();
    Side->Other = Ahead ? static_cast<tNxWindowsFolderTraverse*>(Q.LeftTraverser.get()) : nullptr;
    Side->Top = Right();
    Side->Late = Ahead ? Late : "";
    Q.RightTraverser = std::move(Side);
    Q.RunLeftPath = Q.ExpandedLeftPath = Utf8ToWide(Left());
    Q.RunRightPath = Q.ExpandedRightPath = Utf8ToWide(Right());
    bool Inc = false, Keep = false;
    Q.Traverse(Utf8ToWide(Left()), Utf8ToWide(Right()), Left(), Right(), true, true, u"", 0, true, false, false,
               false, Inc, Keep, false, false, true);
    const size_t Taken = static_cast<tNxWindowsFolderTraverse&>(*Q.LeftTraverser).ListingsTakenAhead;
    return std::make_pair(RowsText(*Q.CompareList), Taken);
  };
  const auto [Expected, PlainTaken] = Walked(false);
  EXPECT_EQ(PlainTaken, 0u);
  EXPECT_NE(Expected.find("/a/b/c/d/new.txt"), std::string::npos) << Expected;
  const auto [Got, Taken] = Walked(true);
  ASSERT_TRUE(std::filesystem::exists(Late));
  EXPECT_EQ(Got, Expected);
  // The top folder and the five below it.
  EXPECT_EQ(Taken, 6u);
}

// A folder name met again deeper down ("sub/deeper" and "deeper") is
// entered once per level: no row is listed twice.
TEST_F(PrepTraverseTest, NestedFolderOfTheSameNameIsListedOnce) {
  File('L', "deeper/y.txt");
  File('L', "sub/deeper/x.txt");
  File('L', "sub/deeper/deeper/z.txt");
  Walk();
  std::vector<std::string> Got = Paths();
  std::sort(Got.begin(), Got.end());
  EXPECT_EQ(Got, (std::vector<std::string>{"/deeper", "/deeper/y.txt", "/sub", "/sub/deeper", "/sub/deeper/deeper",
                                           "/sub/deeper/deeper/z.txt", "/sub/deeper/x.txt"}));
}

TEST_F(PrepTraverseTest, CaseInsensitiveModePairsNamesAndAdjustsCase) {
  ScopedCaseMode Off(false);
  Both("x");  // keeps the side's folders apart from the case pair
  File('L', "Readme.TXT");
  File('R', "README.txt");
  P.RightToLeft = false;
  P.AdjustCase = true;
  Walk();
  ASSERT_NE(Row("/Readme.TXT"), nullptr);
  EXPECT_EQ(Row("/Readme.TXT")->Action, cmAdjustCase);
  EXPECT_TRUE(Row("/Readme.TXT")->ExistsRight());

  // Copying both ways the case is left alone.
  P.Reset(true);
  P.RightToLeft = true;
  Walk();
  TFileListEntry* R = Row("/Readme.TXT") ? Row("/Readme.TXT") : Row("/README.txt");
  ASSERT_NE(R, nullptr);
  EXPECT_EQ(R->Action, cmNot);
}

TEST_F(PrepTraverseTest, FileOrLinkAgainstFolderIsAConflict) {
  File('L', "x");
  Folder('R', "x");
  File('L', "target");
  ASSERT_EQ(::symlink("target", (Left() + "/y").c_str()), 0);
  Folder('R', "y");
  Walk();
  ASSERT_NE(Row("/x"), nullptr);
  EXPECT_EQ(Row("/x")->Action, cmConflict);
  EXPECT_EQ(Row("/x")->GetRemarkAnsi(), "Left side is a file, right side is a folder.");
  ASSERT_NE(Row("/y"), nullptr);
  EXPECT_EQ(Row("/y")->Action, cmConflict);
  EXPECT_EQ(Row("/y")->GetRemarkAnsi(), "Left side is a symlink, right side is a folder.");
  EXPECT_EQ(P.Conflicts, 2);
  // A conflicting folder is never entered.
  EXPECT_EQ(Row("/x/anything"), nullptr);
}

TEST_F(PrepTraverseTest, RemovalOptions) {
  // Two-way: a masked file only on the right is never removed, though the
  // profile asks to remove what the masks exclude.
  File('R', "skip.doc");
  Both("keep.txt");
  P.FileMasks = u"*.txt";
  P.DeleteNonMatchingMasks = true;
  P.PrepMasks(false);
  Walk();
  for (auto& E : *P.CompareList) EXPECT_NE(E->Action, cmDelete) << E->GetFileNameAnsi(false);
  EXPECT_FALSE(P.DeleteNonMatchingMasks);

  // One-way: a pair the filters exclude exists on the destination only and
  // is removed there.
  P.Reset(true);
  P.FileMasks.clear();
  P.PrepMasks(false);
  P.RightToLeft = false;
  P.DeleteNonMatchingFilters = true;
  P.FilterSizes = true;
  P.MinSize = 0;
  P.MaxSize = 5;
  Both("big.bin", kBase, std::string(100, 'b'));
  Walk();
  TFileListEntry* Big = Row("/big.bin");
  ASSERT_NE(Big, nullptr);
  EXPECT_FALSE(Big->ExistsLeft());
  EXPECT_TRUE(Big->ExistsRight());
  EXPECT_EQ(Big->Action, cmDelete);
  EXPECT_EQ(Big->NameFlags2 & 0x800, 0x800u);
}

TEST_F(PrepTraverseTest, RightBaseInsideLeftTreeIsNotListedTwice) {
  File('L', "inner/file.txt");
  File('L', "top.txt");
  P.RightToLeft = false;
  Walk(Left() + "/inner");
  // The left folder "inner" is the right base: never listed as part of it.
  for (const std::string& Path : Paths()) EXPECT_NE(Path.rfind("/inner/", 0), 0u) << Path;
  ASSERT_NE(Row("/file.txt"), nullptr);  // the right side's own content
  EXPECT_TRUE(Row("/file.txt")->ExistsRight());
}

TEST_F(PrepTraverseTest, SkippedItemsStopAtHundredAndEtc) {
  for (int i = 0; i < 150; ++i) File('L', "f" + std::to_string(1000 + i) + ".bin", kBase, "1");
  P.FilterSizes = true;
  P.MinSize = 10;
  P.MaxSize = 1000;
  Walk();
  ASSERT_EQ(P.SkippedItems.size(), 101u);
  EXPECT_EQ(WideToUtf8(P.SkippedItems[0]), "/f1000.bin");
  EXPECT_EQ(WideToUtf8(P.SkippedItems[100]), "etc.");
  // A filter left them out: the filtered-items list is bounded the same way.
  ASSERT_EQ(P.FilteredItems.size(), 101u);
  EXPECT_EQ(WideToUtf8(P.FilteredItems[100]), "etc.");
  EXPECT_EQ(P.LeftSkippedFiles, 150);
  EXPECT_TRUE(Incomplete);
  EXPECT_TRUE(P.CompareList->empty());
}

// The filtered-items list takes what the size filter leaves out on either
// side and in pairs, with its folder, but not a pair an exclusion mask
// leaves out, nor what passes; a later run starts it afresh.
TEST_F(PrepTraverseTest, FilteredItemsAreTheFilterDropsNotTheMaskDrops) {
  File('L', "sub/left-small.bin", kBase, "1");
  File('R', "right-small.bin", kBase, "1");
  Both("pair-small.bin", kBase, "1");
  Both("masked.bak", kBase, std::string(50, 'm'));
  File('L', "big-enough.bin", kBase, std::string(50, 'b'));
  P.FilterSizes = true;
  P.MinSize = 10;
  P.MaxSize = 1000;
  P.ExcludeFileMasks = u"*.bak";
  P.PrepMasks(false);
  Walk();
  std::vector<std::string> Filtered;
  for (const WideString& Path : P.FilteredItems) Filtered.push_back(WideToUtf8(Path));
  std::sort(Filtered.begin(), Filtered.end());
  EXPECT_EQ(Filtered, (std::vector<std::string>{"/pair-small.bin", "/right-small.bin", "/sub/left-small.bin"}));
  bool MaskedSkipped = false;
  for (const WideString& Path : P.SkippedItems) MaskedSkipped = MaskedSkipped || Path == u"/masked.bak";
  EXPECT_TRUE(MaskedSkipped);
  ASSERT_NE(Row("/big-enough.bin"), nullptr);
  P.Reset(true);
  P.FilterSizes = false;
  P.ExcludeFileMasks.clear();
  P.PrepMasks(false);
  Walk();
  EXPECT_TRUE(P.FilteredItems.empty());
}

TEST_F(PrepTraverseTest, UnreadableSubfolderLeavesNoOneSidedRows) {
  File('L', "locked/secret.txt");
  File('R', "locked/old.txt");
  File('R', "locked/secret.txt");
  P.RightToLeft = false;
  P.ExactMirrorDeletes = true;
  P.LeftTraverser = std::make_unique<DenyingTraverser>(u"locked");
  Walk();
  ASSERT_NE(Row("/locked"), nullptr);
  EXPECT_TRUE(Row("/locked")->NotTraversed());
  EXPECT_EQ(Row("/locked/old.txt"), nullptr);
  EXPECT_EQ(Row("/locked/secret.txt"), nullptr);
  EXPECT_TRUE(Incomplete);
  ASSERT_EQ(P.InaccessiblePaths->Count(), 1);
  EXPECT_EQ(WideToUtf8(P.InaccessiblePaths->Get(0)), "/locked");
}

TEST_F(PrepTraverseTest, ResumedPartSkipsWhatThePreviousPartDid) {
  for (const char* F : {"a/b/f", "a/c/f", "a/d/f", "a/0.txt", "a/z.txt", "e/f", "0.txt"}) Both(F, kBase, F);
  File('L', "a/d/f", kBase + 100, "changed");
  P.PartResumePath = u"/a/c/";
  Walk();
  const std::vector<std::string> Want{"/a", "/a/d", "/a/d/f", "/e", "/e/f"};
  std::vector<std::string> Got = Paths();
  std::sort(Got.begin(), Got.end());
  EXPECT_EQ(Got, Want);
  EXPECT_EQ(Row("/a/d/f")->Action, cmLeftToRight);
  EXPECT_TRUE(P.PartResumePath.empty());
  EXPECT_EQ(WideToUtf8(P.PartResumeReachedPath), "/a/c/");
  EXPECT_EQ(WideToUtf8(P.PartFirstFolder), "/a/d");
}

TEST_F(PrepTraverseTest, StatisticsVerificationKeepsOneSidedItemsAndFolders) {
  Both("same.txt");
  File('L', "lonly.txt");
  Both("sub/same.txt");
  Folder('L', "empty");
  Folder('R', "empty");
  P.StatisticsVerification = true;
  Walk();
  EXPECT_EQ(Row("/same.txt"), nullptr);
  EXPECT_EQ(Row("/sub/same.txt"), nullptr);
  ASSERT_NE(Row("/lonly.txt"), nullptr);
  ASSERT_NE(Row("/sub"), nullptr);
  EXPECT_EQ(P.StatLeftOnlyFiles, 1);
  // A folder whose walk met no file gets its reason code.
  EXPECT_EQ(Row("/sub")->NameFlags2, 0u);
  ASSERT_NE(Row("/empty"), nullptr);
  EXPECT_EQ(Row("/empty")->NameFlags2, 0x10000020u);
  EXPECT_EQ(P.StatisticsDifferences, 0);
}

TEST_F(PrepTraverseTest, RelativeFolderIsNormalisedAndUnattendedRunsThinRows) {
  Both("sub/same.txt");
  File('L', "sub/new.txt", kBase + 100);
  File('R', "sub/new.txt", kBase);
  P.Unattended = true;
  P.RunLeftPath = Utf8ToWide(Left());
  P.RunRightPath = Utf8ToWide(Right());
  P.Traverse(Utf8ToWide(Left()), Utf8ToWide(Right()), Left(), Right(), true, true, u"//sub", 1, false, false, false,
             false, Incomplete, Kept, false, false, true);
  // Identical files are not kept in an unattended run; the rest are, under
  // the folder "/sub".
  EXPECT_EQ(Row("/sub/same.txt"), nullptr);
  ASSERT_NE(Row("/sub/new.txt"), nullptr);
  EXPECT_EQ(Row("/sub/new.txt")->GetFolderAnsi(), "/sub");
  EXPECT_EQ(P.ItemsExamined, 2);
  EXPECT_EQ(P.RowsAdded, 1);
}

TEST_F(PrepTraverseTest, BuildFileListWalksBothSidesInItsThread) {
  auto Store = std::make_unique<TNxMemIniFile>(Utf8ToWide(Dir.Sub("settings.ini")));
  ThreadSettingsStore = Store.get();
  MainSettingsStore = Store.get();
  File('L', "sub/new.txt", kBase + 100);
  File('R', "sub/new.txt", kBase);
  File('R', "only.txt");
  P.LeftPath = Utf8ToWide(Left());
  P.RightPath = Utf8ToWide(Right());
  P.Unattended = true;
  const bool Built = P.BuildFileList(true, true, false, 0, true, false);
  ThreadSettingsStore = nullptr;
  MainSettingsStore = nullptr;
  ASSERT_TRUE(Built);
  ASSERT_NE(Row("/sub/new.txt"), nullptr);
  EXPECT_EQ(Row("/sub/new.txt")->Action, cmLeftToRight);
  ASSERT_NE(Row("/only.txt"), nullptr);
  EXPECT_EQ(Row("/only.txt")->Action, cmRightToLeft);
}

TEST_F(PrepTraverseTest, RootBaseNeverEntersOtherVolumesOrKernelFolders) {
  auto* Root = new RootLister;
  P.LeftTraverser.reset(Root);
  P.RightToLeft = false;
  Incomplete = Kept = false;
  P.Traverse(u"/", Utf8ToWide(Right()), "/", Right(), true, true, u"", 0, true, false, false, false, Incomplete, Kept,
             false, false, true);
  // Listed: the base and the two ordinary folders ("volumes" is not
  // "Volumes").
  EXPECT_EQ(Root->Listed, (std::vector<std::string>{"/*", "/usr/*", "/volumes/*"}));
  EXPECT_NE(Row("/proc"), nullptr);
}

// The job-part stop: a compared list far above the listings' size, and a
// heap figure chosen per case.
class PrepJobPartTest : public PrepTraverseTest {
 protected:
  void SetUp() override {
    PrepTraverseTest::SetUp();
    OldLimit = PrepMemoryLimit.exchange(100000000);
    for (const char* F : {"a/a1/x/f", "a/a1/y/f", "a/a2/f", "b/f", "c/f"}) {
      File('L', F, kBase + 100);
      File('R', F, kBase);
    }
  }
  void TearDown() override { PrepMemoryLimit = OldLimit; }
  // Rows of an earlier part of the list that the walk must not touch.
  void Prefill() {
    for (int i = 0; i < 10010; ++i) P.CompareList->push_back(std::make_unique<TFileListEntry>());
  }
  void WalkWithHeap(int64_t Bytes) {
    P.Reset(true);
    Prefill();
    P.AllocatedMemoryProbe = [Bytes] { return Bytes; };
    Walk();
  }
  int64_t OldLimit = 0;
};

TEST_F(PrepJobPartTest, MemoryAnswersDecideWherePartsStop) {
  P.MemoryBaseline = 0;
  EXPECT_EQ((P.AllocatedMemoryProbe = [] { return int64_t(0); }, P.CheckMemoryLimit()), 0);
  P.AllocatedMemoryProbe = [] { return int64_t(80000000); };  // 94.24 MB estimated
  EXPECT_EQ(P.CheckMemoryLimit(), 1);
  P.AllocatedMemoryProbe = [] { return int64_t(86000000); };  // 100.54 MB
  EXPECT_EQ(P.CheckMemoryLimit(), 2);

  // Code 1: only the walks at level 1 or less stop; the deeper walk of /a/a1
  // still enters y.
  WalkWithHeap(80000000);
  EXPECT_NE(Row("/a/a1/y/f"), nullptr);
  EXPECT_EQ(Row("/a/a2"), nullptr);
  EXPECT_EQ(Row("/b"), nullptr);
  EXPECT_EQ(Row("/c"), nullptr);
  EXPECT_EQ(WideToUtf8(P.PartStopPath), "/a/a1");
  EXPECT_FALSE(P.PartResumeReached);

  // Code 2: every walk stops once its current child returns.
  WalkWithHeap(86000000);
  EXPECT_NE(Row("/a/a1/x/f"), nullptr);
  EXPECT_EQ(Row("/a/a1/y"), nullptr);
  EXPECT_EQ(Row("/a/a2"), nullptr);
  EXPECT_EQ(WideToUtf8(P.PartStopPath), "/a/a1/x");

  // Below the limit, and with NeverSplitJobs, nothing stops.
  WalkWithHeap(0);
  EXPECT_NE(Row("/c/f"), nullptr);
  EXPECT_TRUE(P.PartStopPath.empty());
  WriteSettingsString("NeverSplitJobs", "1", "Main");
  WalkWithHeap(86000000);
  WriteSettingsString("NeverSplitJobs", "", "Main");
  EXPECT_TRUE(P.NeverSplitJobs);
  EXPECT_NE(Row("/c/f"), nullptr);
  EXPECT_NE(Row("/a/a2/f"), nullptr);
  EXPECT_TRUE(P.PartStopPath.empty());
  EXPECT_TRUE(P.PartResumeReached);
}

TEST_F(PrepJobPartTest, PartNeverStopsAtItsFirstFolder) {
  testsupport::RemoveTree(Left() + "/a");
  testsupport::RemoveTree(Right() + "/a");
  // /b is the part's first folder: the check after it is skipped, so /c is
  // still entered, and the part stops after it.
  WalkWithHeap(86000000);
  EXPECT_EQ(WideToUtf8(P.PartFirstFolder), "/b");
  EXPECT_NE(Row("/c/f"), nullptr);
  EXPECT_EQ(WideToUtf8(P.PartStopPath), "/c");
}

// The heap figure is read again only once the list has grown by a
// thousand rows: a walk over many small folders reads it once (after /s101,
// the first folder after the part's first), and the growth of one large
// folder still stops the part right after it.
TEST_F(PrepJobPartTest, HeapIsReadAgainAfterTheListGrows) {
  for (const char* F : {"a", "b", "c"}) {
    testsupport::RemoveTree(Left() + "/" + F);
    testsupport::RemoveTree(Right() + "/" + F);
  }
  for (int I = 0; I < 30; ++I) {
    const std::string F = "s" + std::to_string(100 + I) + "/f";
    File('L', F, kBase + 100);
    File('R', F, kBase);
  }
  int Reads = 0;
  P.Reset(true);
  Prefill();
  P.AllocatedMemoryProbe = [&Reads] { return ++Reads, int64_t(0); };
  Walk();
  EXPECT_NE(Row("/s129/f"), nullptr);
  EXPECT_EQ(Reads, 1);

  for (int I = 0; I < 1040; ++I) File('L', "s102/big/f" + std::to_string(I), kBase);
  Reads = 0;
  P.Reset(true);
  Prefill();
  P.AllocatedMemoryProbe = [&Reads] { return ++Reads == 1 ? int64_t(0) : int64_t(86000000); };
  Walk();
  EXPECT_EQ(Reads, 2);
  EXPECT_NE(Row("/s102/big/f1039"), nullptr);
  EXPECT_EQ(Row("/s103/f"), nullptr);
  EXPECT_EQ(WideToUtf8(P.PartStopPath), "/s102/big");
}

// ---- Metadata differences of a pair

TEST_F(PrepTraverseTest, HardLinkCountsForceACopyOneWay) {
  Both("h.txt");
  const std::string Outside = Dir.Sub("links");
  std::filesystem::create_directories(Outside);
  ASSERT_EQ(::link((Left() + "/h.txt").c_str(), (Outside + "/h2").c_str()), 0);
  ASSERT_EQ(::link((Left() + "/h.txt").c_str(), (Outside + "/h3").c_str()), 0);
  P.RightToLeft = false;
  P.EnforceHardLinks = true;
  Walk();
  ASSERT_NE(Row("/h.txt"), nullptr);
  EXPECT_EQ(Row("/h.txt")->Action, cmLeftToRight);
  EXPECT_EQ(Row("/h.txt")->NameFlags & (nfLeftMultiLink | nfRightMultiLink), nfLeftMultiLink);
  EXPECT_EQ(P.LeftHardLinks.size(), 1u);
}

TEST_F(PrepTraverseTest, PipeAgainstFileDiffersInAttributes) {
  ASSERT_EQ(::mkfifo((Left() + "/p").c_str(), 0644), 0);
  File('R', "p");
  P.AttributeComparison = false;
  Walk();
  ASSERT_NE(Row("/p"), nullptr);
  EXPECT_TRUE(Row("/p")->LeftIsFifo());
  EXPECT_TRUE(Row("/p")->MetadataDiffers());
}

TEST_F(PrepTraverseTest, PermissionsDifferGiveAPermissionsAction) {
  Both("m.txt");
  ASSERT_EQ(::chmod((Left() + "/m.txt").c_str(), 0600), 0);
  ASSERT_EQ(::chmod((Right() + "/m.txt").c_str(), 0644), 0);
  P.RightToLeft = false;
  P.SecurityFlag = 1 | 16 | 32;
  P.LeftVolumeInfoRead = P.RightVolumeInfoRead = true;
  Walk();
  ASSERT_NE(Row("/m.txt"), nullptr);
  EXPECT_TRUE(Row("/m.txt")->PermissionsDiffer());
  EXPECT_EQ(Row("/m.txt")->Action, cmPermissions);
  EXPECT_FALSE(Row("/m.txt")->HasMarks(mkPairing));

  // Owners differing (root only: nobody else may give a file away).
  if (::geteuid() != 0) return;
  P.Reset(true);
  ASSERT_EQ(::chmod((Left() + "/m.txt").c_str(), 0644), 0);
  ASSERT_EQ(::chown((Right() + "/m.txt").c_str(), 65534, static_cast<gid_t>(-1)), 0);
  Walk();
  EXPECT_EQ(Row("/m.txt")->Action, cmPermissions);
  // Without both volumes read, nothing is planned for it.
  P.Reset(true);
  P.LeftVolumeInfoRead = false;
  Walk();
  EXPECT_EQ(Row("/m.txt")->Action, cmNot);
}

}  // namespace
