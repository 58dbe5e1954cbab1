// Web-site sides: local rows the site's pages do not link are taken as
// present on the site (by option, or when the server knows them), "$index.html"
// never is, and the rows so taken are asked of the server once afterwards.
// The site is a local folder behind a traverser that says it is one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/prepare/SyncWebSiteSide.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_filetimes.h"
#include "tests/engine/prepare/TestPrepHost.h"
#include "tests/engine/profile/ScopedCaseMode.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::ScopedTempDir;
using testsupport::WriteFile;

constexpr time_t kBase = 1600000000;

// A web site over a local folder: lists it like a local side, knows the
// items of Known, records every folder change and query, and fails the
// folder change into Failing.
class WebSiteStandIn : public tNxWindowsFolderTraverse, public TWebSiteSide {
 public:
  bool IsRemote() const override { return true; }
  bool IsWebSiteListing() const override { return true; }
  WideString WebSiteBase() const override { return u"http://site.test/base"; }
  int32_t ChDir(const WideString& Path) override {
    Folders.push_back(WideToUtf8(Path));
    if (!Failing.empty() && WideToUtf8(Path).find(Failing) != std::string::npos)
      throw SoftException("Folder not found");
    return 0;
  }
  bool QueryWebItem(const WideString& Name, int64_t& Size, bool, double& Time) override {
    Queries.push_back(WideToUtf8(Name));
    const auto It = Known.find(WideToUtf8(Name));
    if (It == Known.end()) return false;
    Size = It->second;
    Time = UTCFileTimeToDateTime(DateTimeToUTCFileTime(EncodeDate(2020, 1, 2)));
    return true;
  }
  std::map<std::string, int64_t> Known;
  std::string Failing;
  std::vector<std::string> Folders, Queries;
};

class PrepWebSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(Left());
    std::filesystem::create_directories(Right());
    P.Subfolders = true;
    P.LeftToRight = P.RightToLeft = true;
    P.LeftTraverser = std::make_unique<tNxWindowsFolderTraverse>();
    auto Site = std::make_unique<WebSiteStandIn>();
    this->Site = Site.get();
    P.RightTraverser = std::move(Site);
    P.RightIsHttpIndex = true;
    ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
    RunLogOpen() = true;
  }
  void TearDown() override {
    (void)RunLog().Close();
    RunLogOpen() = false;
  }
  std::string Left() const { return Dir.Sub("L"); }
  std::string Right() const { return Dir.Sub("R"); }
  void LocalFile(const std::string& Rel) {
    const std::string Path = Left() + "/" + Rel;
    std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
    WriteFile(Path, "local");
    timespec T[2] = {{kBase, 0}, {kBase, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path.c_str(), T, 0), 0);
  }
  void Walk() {
    P.CompareList = std::make_unique<TCompareList>();
    P.RowsAddedLate = 0;
    P.RunLeftPath = P.ExpandedLeftPath = Utf8ToWide(Left());
    P.RunRightPath = P.ExpandedRightPath = Utf8ToWide(Right());
    bool Incomplete = false, Kept = false;
    P.Traverse(Utf8ToWide(Left()), Utf8ToWide(Right()), Left(), Right(), true, true, u"", 0, true, false, false,
               false, Incomplete, Kept, false, false, true);
  }
  TFileListEntry* Row(const std::string& Rel) {
    for (auto& E : *P.CompareList)
      if (WideToUtf8(E->GetRelativePathName(true)) == Rel) return E.get();
    return nullptr;
  }
  std::string Log() {
    (void)RunLog().Close();
    RunLogOpen() = false;
    return ReadFile(Dir.Sub("run.log"));
  }

  ScopedCaseMode Case{true};
  ScopedTempDir Dir;
  TestPrep P{nullptr, u"Web"};
  WebSiteStandIn* Site = nullptr;
};

TEST_F(PrepWebSiteTest, LocalFilesTheSiteDoesNotLinkAreAssumedThere) {
  LocalFile("page.txt");
  LocalFile("$index.html");
  LocalFile("sub/$INDEX.HTML");
  LocalFile("known.txt");
  LocalFile("both.txt");
  WriteFile(Right() + "/both.txt", "local");
  struct Case {
    bool Assume, PreferLocal;
    TCopyMode Page;       // of page.txt
    bool PageOnSite;
  };
  for (const Case& C : std::vector<Case>{{false, false, cmLeftToRight, false},
                                         {true, true, cmNot, true},
                                         {true, false, cmLeftToRight, false}}) {
    SCOPED_TRACE(std::to_string(C.Assume) + std::to_string(C.PreferLocal));
    P.HTMLAssumeLocalFilesExist = C.Assume;
    P.HTMLPreferLocalCopy = C.PreferLocal;
    Site->Known = {{"known.txt", 5}};
    Site->Queries.clear();
    Walk();
    ASSERT_TRUE(Row("/page.txt"));
    EXPECT_EQ(Row("/page.txt")->Action, C.Page);
    EXPECT_EQ(Row("/page.txt")->ExistsRight(), C.PageOnSite);
    EXPECT_FALSE(Row("/$index.html")->ExistsRight()) << "the stored index page is never assumed";
    EXPECT_EQ(Row("/$index.html")->NameFlags2 & tSyncProfilePrep::kAssumedWebRow, 0u);
    EXPECT_EQ(Row("/sub/$INDEX.HTML")->ExistsRight(), C.PreferLocal) << "the name compares exactly";
    if (C.PreferLocal) {
      EXPECT_EQ(Row("/page.txt")->RightSize, 5);
      EXPECT_EQ(Row("/page.txt")->RightTime, Row("/page.txt")->LeftTime);
      EXPECT_TRUE(Row("/page.txt")->NameFlags2 & tSyncProfilePrep::kAssumedWebRow);
      EXPECT_TRUE(Site->Queries.empty()) << "local copies are current: the server is not asked";
      EXPECT_EQ(P.RowsAddedLate, 4) << "page.txt, known.txt, sub, sub/$INDEX.HTML";
    } else if (C.Assume) {
      // The server is asked for each local-only item and knows one.
      EXPECT_EQ(Row("/known.txt")->Action, cmNot);
      EXPECT_TRUE(Row("/known.txt")->ExistsRight());
      EXPECT_EQ(Row("/known.txt")->RightSize, 5);
      EXPECT_EQ(Row("/known.txt")->RightTime, DateTimeToUTCFileTime(EncodeDate(2020, 1, 2)));
      EXPECT_EQ(Row("/known.txt")->NameFlags2 & tSyncProfilePrep::kAssumedWebRow, 0u);
      EXPECT_EQ(P.RowsAddedLate, 0);
    } else {
      EXPECT_TRUE(Site->Queries.empty());
    }
    EXPECT_EQ(Row("/both.txt")->ExistsRight(), true);
  }

  // After a cancel no server is asked; what was assumed stays.
  P.HTMLAssumeLocalFilesExist = true;
  P.HTMLPreferLocalCopy = false;
  Site->Queries.clear();
  P.GetCancelFlagPtr()->store(1);
  Walk();
  EXPECT_TRUE(Site->Queries.empty());
}

// A local folder is a folder on the site too, whichever side the site is.
TEST_F(PrepWebSiteTest, AFolderIsAssumedAsAFolderOnEitherSide) {
  P.HTMLPreferLocalCopy = true;
  for (const bool SiteRight : {true, false}) {
    SCOPED_TRACE(SiteRight);
    std::unique_ptr<TFileListEntry> R(TFileListEntry::New("docs"));
    (SiteRight ? R->LeftTime : R->RightTime) = 77;
    if (SiteRight) {
      R->SetExistsLeft(true);
      R->SetLeftIsFolder(true);
      P.AssumeRightWebItem(*R);
    } else {
      R->SetExistsRight(true);
      R->SetRightIsFolder(true);
      P.AssumeLeftWebItem(*R);
    }
    EXPECT_TRUE(R->ExistsLeft() && R->ExistsRight());
    EXPECT_TRUE(R->LeftIsFolder() && R->RightIsFolder());
    EXPECT_EQ(R->LeftTime, R->RightTime);
    EXPECT_EQ(R->Action, cmNot);
  }
}

TEST_F(PrepWebSiteTest, AssumedRowsAreAskedOfTheServerOnce) {
  P.HTMLPreferLocalCopy = true;
  LocalFile("a.txt");
  LocalFile("sub/bad/x.txt");
  LocalFile("z.txt");
  Walk();
  ASSERT_EQ(P.RowsAddedLate, 5);
  Site->Failing = "/bad";
  P.ProcessRowsAddedLate();
  EXPECT_EQ(P.RowsAddedLate, 0);
  for (auto& E : *P.CompareList) EXPECT_EQ(E->NameFlags2 & tSyncProfilePrep::kAssumedWebRow, 0u);
  // Rows in list order (a.txt, sub, z.txt, sub/bad, sub/bad/x.txt). Files:
  // their folder, then the name; folders: the folder itself and an empty
  // name. Each failing row is one log line and the next row is still
  // visited, the last row of the list included.
  EXPECT_EQ(Site->Folders, (std::vector<std::string>{"http://site.test/base/", "http://site.test/base/sub",
                                                     "http://site.test/base/", "http://site.test/base/sub/bad",
                                                     "http://site.test/base/sub/bad"}));
  EXPECT_EQ(Site->Queries, (std::vector<std::string>{"a.txt", "", "z.txt"}));
  const std::string Text = Log();
  EXPECT_NE(Text.find("---- PROCESSING OF FILES ADDED LATE ----"), std::string::npos);
  EXPECT_NE(Text.find("ERROR Folder not found for /sub/bad\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("ERROR Folder not found for /sub/bad/x.txt\n"), std::string::npos) << Text;
}

// Without "Parse All Pages" only folders are asked; every mark goes.
class NoPagesPrep : public TestPrep {
 public:
  using TestPrep::TestPrep;
  bool ParseAllWebPages() override { return false; }
};

TEST(PrepWebSiteRows, WithoutParsingPagesOnlyFoldersAreAsked) {
  NoPagesPrep P{nullptr, u"Web"};
  auto Site = std::make_unique<WebSiteStandIn>();
  WebSiteStandIn* S = Site.get();
  P.RightTraverser = std::move(Site);
  P.RightIsHttpIndex = true;
  P.CompareList = std::make_unique<TCompareList>();
  for (const char* Name : {"f1", "dir", "f2"}) {
    std::unique_ptr<TFileListEntry> R(TFileListEntry::New(Name));
    R->SetLeftIsFolder(std::string(Name) == "dir");
    R->NameFlags2 |= tSyncProfilePrep::kAssumedWebRow;
    P.CompareList->push_back(std::move(R));
  }
  P.RowsAddedLate = 4;  // one more than marked: the pass that finds none ends it
  P.ProcessRowsAddedLate();
  EXPECT_EQ(S->Queries, std::vector<std::string>{""});
  EXPECT_EQ(P.RowsAddedLate, 1);
  for (auto& E : *P.CompareList) EXPECT_EQ(E->NameFlags2 & tSyncProfilePrep::kAssumedWebRow, 0u);
}

}  // namespace
