// Stored forms of one file merged into one item, "-1"/"-2" versioning tags
// removed on request, and versions collected from a versioning folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "foundation/NxUtils_filetimes.h"
#include "foundation/UserIO.h"
#include "tests/engine/prepare/TestPrepHost.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ScopedTempDir;
using testsupport::WriteFile;

const int64_t kHour = 10000000LL * 3600;
const int64_t kBase = DateTimeToUTCFileTime(45000.5);

DirType Item(const std::string& Name, const std::string& Stored, int64_t Size, int64_t Time = kBase) {
  DirType D;
  D.Name = Utf8ToWide(Name);
  D.StoredName = Utf8ToWide(Stored);
  D.Size = Size;
  D.ModificationTime = Time;
  return D;
}

std::vector<std::string> Alternatives(const DirType& D) {
  std::vector<std::string> V;
  if (TElWideStrings* L = ItemAlternatives(D))
    for (int32_t i = 0; i < L->Count(); ++i) V.push_back(WideToUtf8(L->Get(i)));
  return V;
}

TEST(PickVersion, SplitZipPartsBecomeOneItem) {
  TestPrep P(nullptr, u"P");
  // In either order of arrival the ".zip" part names the item.
  for (bool ZipFirst : {true, false}) {
    SCOPED_TRACE(ZipFirst ? "zip first" : "parts first");
    DirType Zip = Item("A", "A.zip", 100), P1 = Item("A", "A.z01", 100), P2 = Item("A", "A.z02", 100);
    P1.PartNumber = 1;
    P2.PartNumber = 2;
    DirType Head = Item("", "", 0);
    if (ZipFirst) {
      DirType::Assign(Head, Zip);
      P.PickVersion(Head, P1, u"");
      P.PickVersion(Head, P2, u"");
    } else {
      DirType::Assign(Head, P1);
      P.PickVersion(Head, Zip, u"");
      P.PickVersion(Head, P2, u"");
    }
    EXPECT_EQ(Head.StoredName, u"A.zip");
    EXPECT_EQ(Head.PartNumber, 0);
    EXPECT_EQ(Head.SplitZipParts, 2);
  }
}

TEST(PickVersion, TimesMarksAndSizesDecide) {
  TestPrep P(nullptr, u"P");
  // The newer form becomes the main data; both stored names are alternatives.
  DirType A = Item("r.txt", "r.txt.old", 5, kBase), B = Item("r.txt", "r.txt.new", 5, kBase + kHour);
  P.PickVersion(A, B, u"");
  EXPECT_EQ(A.StoredName, u"r.txt.new");
  EXPECT_EQ(Alternatives(A), (std::vector<std::string>{"r.txt.new", "r.txt.old"}));

  // Equal in everything but the (signed) mark byte: the larger keeps the data.
  DirType C = Item("m", "m1", 5), D = Item("m", "m2", 5);
  C.ChainId = D.ChainId = 0;
  C.ChainKind = -1;
  D.ChainKind = 3;
  P.PickVersion(C, D, u"");
  EXPECT_EQ(C.StoredName, u"m2");

  // Equal times, other sizes: the left file of that name decides.
  ScopedTempDir Dir;
  WriteFile(Dir.Sub("s.txt"), "1234567");  // 7 bytes, the size of the new form
  P.RunLeftPath = Utf8ToWide(Dir.Path());
  P.LeftTraverser = std::make_unique<tNxWindowsFolderTraverse>();
  DirType E = Item("s.txt", "s.a", 9), F = Item("s.txt", "s.b", 7);
  P.PickVersion(E, F, u"");
  EXPECT_EQ(E.Size, 7);
  // Without such a left file the larger form wins.
  DirType G = Item("t.txt", "t.a", 9), H = Item("t.txt", "t.b", 7);
  P.PickVersion(G, H, u"");
  EXPECT_EQ(G.Size, 9);
  EXPECT_EQ(Alternatives(G), (std::vector<std::string>{"t.a", "t.b"}));
}

class VersionsTest : public ::testing::Test {
 protected:
  void SetUp() override { OldMode = CaseSensitiveMode.exchange(true); }
  void TearDown() override {
    CaseSensitiveMode = OldMode;
    SetUserPresenter(nullptr);
  }
  int32_t List() {
    bool Inc = false, Failed = false, VSeen = false, Dots = false;
    int32_t F = 0, D = 0;
    return P.FindThem(Items, Utf8ToWide(Dir.Path()), false, u"", true, Inc, Local, false, F, D, false, Failed, true,
                      false, 1, false, VSeen, Dots, u"*");
  }
  bool OldMode = true;
  ScopedTempDir Dir;
  TestPrep P{nullptr, u"Versions"};
  tNxWindowsFolderTraverse Local;
  std::unique_ptr<TDirList> Items;
};

TEST_F(VersionsTest, RemoveVersioningTags) {
  WriteFile(Dir.Sub("report-1.txt"), "r");
  WriteFile(Dir.Sub("a-2"), "a");
  WriteFile(Dir.Sub("-1.txt"), "n");  // base too short
  WriteFile(Dir.Sub("other-1.txt"), "o");
  WriteFile(Dir.Sub("other.txt"), "o");  // present: nothing asked
  P.Remove12Versioning = true;

  P.Unattended = true;  // unattended runs never rename
  ASSERT_EQ(List(), 5);
  EXPECT_TRUE(std::filesystem::exists(Dir.Sub("report-1.txt")));

  P.Unattended = false;
  RecordingPresenter Yes(true);
  SetUserPresenter(&Yes);
  ASSERT_EQ(List(), 5);
  EXPECT_EQ(Yes.Questions.size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(Dir.Sub("report.txt")));
  EXPECT_FALSE(std::filesystem::exists(Dir.Sub("report-1.txt")));
  EXPECT_TRUE(std::filesystem::exists(Dir.Sub("a")));
  EXPECT_TRUE(std::filesystem::exists(Dir.Sub("-1.txt")));
  EXPECT_TRUE(std::filesystem::exists(Dir.Sub("other-1.txt")));
  std::vector<std::string> N;
  for (auto& D : *Items) N.push_back(WideToUtf8(D->Name));
  EXPECT_EQ(N, (std::vector<std::string>{"-1.txt", "a", "other-1.txt", "other.txt", "report.txt"}));

  // No answers Yes: nothing renamed.
  WriteFile(Dir.Sub("memo-2.txt"), "m");
  RecordingPresenter No(false);
  SetUserPresenter(&No);
  ASSERT_EQ(List(), 6);
  EXPECT_TRUE(std::filesystem::exists(Dir.Sub("memo-2.txt")));
}

// An older version made in the same second as the one before it is named
// "f-2" + time tag: on the side that holds versions it is one of f.txt's
// stored forms, unless a file f-2.txt of its own is there, or the side's
// names carry encoded times anyway. Versions whose file is not listed stay
// in the list, marked "(version)": no file of their own to pair.
TEST_F(VersionsTest, SameSecondVersionsBelongToTheirFile) {
  struct Case {
    const char* Title;
    std::vector<std::string> Files;
    bool Encoding;
    std::vector<std::string> Items;  // "name: stored forms"
  };
  const std::string T = ".d20261230-t234540";
  const std::vector<Case> Cases = {
      {"beside the file", {"f.txt", "f" + T + ".txt", "f-2" + T + ".txt", "f-3" + T + ".txt"}, false,
       {"f.txt: f-2" + T + ".txt f-3" + T + ".txt f" + T + ".txt f.txt"}},
      {"in a folder of versions", {"f" + T + ".txt", "f-2" + T + ".txt"}, false,
       {"(version) f.txt: f-2" + T + ".txt f" + T + ".txt"}},
      {"a file f-2.txt of its own", {"f.txt", "f-2.txt", "f-2" + T + ".txt"}, false,
       {"f-2.txt: f-2" + T + ".txt f-2.txt", "f.txt: "}},
      {"no file it could belong to", {"f-2" + T + ".txt", "g.txt"}, false, {"(version) f-2.txt: ", "g.txt: "}},
      {"encoded names", {"f" + T + ".txt", "f-2" + T + ".txt"}, true, {"f-2.txt: ", "f.txt: "}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Title);
    ScopedTempDir Side;
    for (const std::string& F : C.Files) WriteFile(Side.Sub(F), F);
    P.FilenameEncoding = C.Encoding;
    bool Inc = false, Failed = false, VSeen = false, Dots = false;
    int32_t Files = 0, Folders = 0;
    (void)P.FindThem(Items, Utf8ToWide(Side.Path()), true, u"", true, Inc, Local, false, Files, Folders, false,
                     Failed, true, false, 1, false, VSeen, Dots, u"*");
    std::vector<std::string> Got;
    for (auto& D : *Items) {
      const bool VersionOnly = (D->NameFlags2 & kNameFlag2VersionOnly) != 0;
      std::string Line = (VersionOnly ? "(version) " : "") + WideToUtf8(D->Name) + ":";
      for (const std::string& A : Alternatives(*D)) Line += " " + A;
      if (Alternatives(*D).empty()) Line += " ";
      Got.push_back(Line);
    }
    EXPECT_EQ(Got, C.Items);
  }
}

TEST_F(VersionsTest, CollectVersionsWithTargetDate) {
  std::filesystem::create_directories(Dir.Sub("_V"));
  auto Write = [&](const std::string& Name, int Hours) {
    WriteFile(Dir.Sub(Name), std::string(static_cast<size_t>(Hours), 'v'));
    const auto T = std::filesystem::file_time_type::clock::now() - std::chrono::hours(Hours);
    std::filesystem::last_write_time(Dir.Sub(Name), T);
  };
  Write("_V/doc.$1$.txt", 48);
  Write("_V/doc.$2$.txt", 24);
  Write("_V/new.$1$.txt", 3);
  Write("_V/new.$2$.txt", 2);
  Write("_V/unrelated.$1$.txt", 5);

  auto Row = [&](const std::string& Name) {
    auto R = std::make_unique<TFileListEntry>();
    R->SetFileNameAnsi(Name);
    R->SetFolderAnsi("");
    R->RightTime = DateTimeToUTCFileTime(NowLocal());
    R->RightSize = 1;
    R->Action = cmNot;
    P.CompareList->push_back(std::move(R));
  };
  Row("doc.txt");
  Row("new.txt");
  P.UseTargetDate = true;
  P.TargetDate = NowLocal() - 1.5;  // 36 hours ago
  P.VersioningFolderName = u"_V";
  P.CollectVersions(u"/_V", Utf8ToWide(Dir.Sub("_V")), Utf8ToWide(Dir.Path()), "", true, 0, Local);

  TFileListEntry& Doc = *(*P.CompareList)[0];
  TFileListEntry& New = *(*P.CompareList)[1];
  // doc.txt: the version from 48 hours ago lies before the target date.
  EXPECT_EQ(Doc.RightSize, 48);
  EXPECT_EQ(Doc.Action, cmUndetermined);
  ASSERT_NE(Doc.GetFileDetails(), nullptr);
  EXPECT_EQ(Doc.GetFileDetails()->Count(), 3);
  // new.txt: every version is after the date, so the oldest one is used.
  EXPECT_EQ(New.RightSize, 3);
  EXPECT_EQ(WideToUtf8(New.GetStoredName()), "_V/new.$1$.txt");
}

TEST_F(VersionsTest, CollectVersionsDecidesTheChosenVersionAgain) {
  std::filesystem::create_directories(Dir.Sub("_V"));
  WriteFile(Dir.Sub("_V/doc.$1$.txt"), "old");
  std::filesystem::last_write_time(Dir.Sub("_V/doc.$1$.txt"),
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
  struct Case {
    double LeftAgeDays;
    TCopyMode Want;
  };
  // The row was settled (cmNot) for the current file; the version taken for
  // the target date is older than the left file, or newer than it.
  for (const Case& C : {Case{0, cmLeftToRight}, Case{4, cmRightToLeft}}) {
    SCOPED_TRACE(C.LeftAgeDays);
    P.CompareList = std::make_unique<TCompareList>();
    auto R = std::make_unique<TFileListEntry>();
    R->SetFileNameAnsi("doc.txt");
    R->SetFolderAnsi("");
    R->SetExistsLeft(true);
    R->SetExistsRight(true);
    R->SetLeftDataPresent(true);
    R->SetRightDataPresent(true);
    R->LeftTime = DateTimeToUTCFileTime(NowLocal() - C.LeftAgeDays);
    R->RightTime = DateTimeToUTCFileTime(NowLocal());
    R->LeftSize = R->RightSize = 3;
    R->Action = cmNot;
    P.CompareList->push_back(std::move(R));
    P.LeftToRight = P.RightToLeft = true;
    P.UseTargetDate = true;
    P.TargetDate = NowLocal() - 1.5;
    P.VersioningFolderName = u"_V";
    P.CollectVersions(u"/_V", Utf8ToWide(Dir.Sub("_V")), Utf8ToWide(Dir.Path()), "", true, 0, Local);
    EXPECT_EQ((*P.CompareList)[0]->Action, C.Want);
  }
}

}  // namespace
