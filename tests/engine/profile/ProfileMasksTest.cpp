// A profile's texts with variables, its mask texts turned into the
// selection's mask and path lists (mask files, path masks, overrides,
// program-wide and built-in exclusions), and the selection's preparation.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/profile/SyncProfileBaseClass.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/WideMasks.h"
#include "tests/engine/profile/TestProfile.h"
#include "tests/foundation/SavedEnvironment.h"
#include "tests/support/TestSupport.h"

namespace {

std::string U(const WideString& S) { return WideToUtf8(S); }

// The texts of a mask list; {"<none>"} when there is no list.
std::vector<std::string> Texts(const std::unique_ptr<TMaskList>& List) {
  if (!List) return {"<none>"};
  std::vector<std::string> R;
  for (const TMaskListItem& Item : *List) R.push_back(U(Item.Text));
  return R;
}

std::vector<std::string> Paths(const std::unique_ptr<TElWideStrings>& List) {
  std::vector<std::string> R;
  if (List)
    for (int32_t I = 0; I < List->Count(); ++I) R.push_back(U(List->Get(I)));
  return R;
}

class ProfileMasksTest : public ::testing::Test {
 protected:
  void SetUp() override { Old = CaseSensitiveMode.exchange(true); }
  void TearDown() override {
    CaseSensitiveMode = Old;
    SetMaskOverride(u"");
    SetExcludeOverride(u"");
    SetGlobalExcludeMasks(u"");
    RunLog().Close();
    RunLogOpen() = false;
  }
  bool Old = true;
  testsupport::ScopedTempDir Dir;
  TestProfile P{u"Daily"};
};

}  // namespace

TEST_F(ProfileMasksTest, ExpandVariables) {
  P.ExpandedLeftPath = u"/data/left";
  P.ExpandedRightPath = u"/backup/$YEAR";  // inserted as it is, then expanded with the rest
  const TDateTime May1 = EncodeDate(2011, 5, 1);
  EXPECT_EQ(U(P.ExpandVariables(u"$LEFTPATH/x-$PROFILENAME-$profilename", false, May1)),
            "/data/left/x-Daily-$profilename");  // the exact-case test
  EXPECT_EQ(U(P.ExpandVariables(u"$RIGHTPATH/$YEAR", false, May1)), "/backup/2011/2011");
  EXPECT_EQ(U(P.ExpandVariables(u"$RIGHTPATH/$YEAR", true, May1)), "/backup/$YEAR/$YEAR");

  P.UseMainUserVariables = true;
  P.MainUserName = u"ann";
  P.MainUserProfile = u"/home/ann";
  P.MainAppData = u"/home/ann/.config";
  P.MainLocalAppData = u"/home/ann/.local";
  EXPECT_EQ(U(P.ExpandVariables(u"%USERNAME%|$USERPROFILE|%APPDATA%|%LOCALAPPDATA%", true, May1)),
            "ann|/home/ann|/home/ann/.config|/home/ann/.local");
}

TEST_F(ProfileMasksTest, MaskTextsBecomeMasksAndPaths) {
  struct Case {
    std::string Name, Include, Exclude;
    std::vector<std::string> IncludeMasks, ExcludeMasks, IncludePaths, ExcludePaths;
    bool HasPathMasks;
  };
  const std::vector<Case> Cases = {
      {"no masks", "", "", {"<none>"}, {"<none>"}, {}, {}, false},
      {"all", "(all)", "(none)", {"*"}, {"<none>"}, {}, {}, false},
      {"none", "(NONE)", "", {"<none>"}, {"<none>"}, {}, {}, false},
      {"two masks", ".txt;*.doc", "", {"*.txt", "*.doc"}, {"<none>"}, {}, {}, false},
      {"dot with wildcard", ".t?t", "", {".t?t"}, {"<none>"}, {}, {}, false},
      {"CR LF", "a.txt\r\nb.txt\r\n\r\n ; ", "", {"a.txt", "b.txt"}, {"<none>"}, {}, {}, false},
      // A path without wildcards is a mask of its own and is kept in a path list.
      {"exclusion path", "", "sub/dir", {"<none>"}, {"/sub/dir"}, {}, {"sub\\dir"}, true},
      {"exclusion folder, either separator", "", "\\sub\\dir\\", {"<none>"}, {"/sub/dir"}, {}, {"sub\\dir"}, true},
      {"exclusion path mask", "", "sub/*", {"<none>"}, {"/sub/*"}, {}, {}, true},
      {"twice excluded", "", "a/b;/a/b", {"<none>"}, {"/a/b", "/a/b"}, {}, {"a\\b"}, true},
      {"the base folder alone", "/", "\\", {"<none>"}, {"<none>"}, {}, {}, true},
      {"inclusion below the base", "/data/left/docs/a.txt;/elsewhere/x", "", {"/docs/a.txt", "/elsewhere/x"}, {"<none>"},
       {"docs\\a.txt", "elsewhere\\x"}, {}, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    P.ExpandedLeftPath = u"/data/left";
    P.FileMasks = Utf8ToWide(C.Include);
    P.ExcludeFileMasks = Utf8ToWide(C.Exclude);
    P.PrepMasks(false);
    ASSERT_TRUE(P.Selection);
    EXPECT_EQ(Texts(P.Selection->IncludeMasks), C.IncludeMasks);
    EXPECT_EQ(Texts(P.Selection->ExcludeMasks), C.ExcludeMasks);
    EXPECT_EQ(Paths(P.Selection->IncludePathList), C.IncludePaths);
    EXPECT_EQ(Paths(P.Selection->IncludePathLookup), C.IncludePaths);
    EXPECT_EQ(Paths(P.Selection->ExcludePathList), C.ExcludePaths);
    EXPECT_EQ(P.HasPathMasks, C.HasPathMasks);
  }
}

TEST_F(ProfileMasksTest, PreparedMasksMatch) {
  P.FileMasks = u".txt";
  P.ExcludeFileMasks = u"old/*;tmp/cache";
  P.PrepMasks(false);
  const tSyncSelection& S = *P.Selection;
  EXPECT_TRUE(S.MatchesMasks(u"a.txt", u"/a.txt", false, false));
  EXPECT_FALSE(S.MatchesMasks(u"a.doc", u"/a.doc", false, false));
  EXPECT_FALSE(S.MatchesMasks(u"b.txt", u"/old/b.txt", false, false));
  EXPECT_FALSE(S.ItemNotExcluded(u"\\tmp\\cache\\f.txt"));
  EXPECT_TRUE(S.ItemNotExcluded(u"\\tmp\\f.txt"));
}

TEST_F(ProfileMasksTest, OverridesProgramWideAndBuiltInExclusions) {
  P.FileMasks = u"*.doc";
  P.ExcludeFileMasks = u"*.bak";
  SetMaskOverride(u"*.pdf");
  SetExcludeOverride(u"*.tmp");
  SetGlobalExcludeMasks(u"*.lock");
  P.MoveDeletedFilesIntoFolder = true;
  P.ExcludeLeftDeletedFilesFolder = true;
  P.LeftDeletedFilesFolderMask = u"/Deleted";
  P.PrepMasks(true);
  const tSyncSelection& S = *P.Selection;
  EXPECT_EQ(Texts(S.IncludeMasks), std::vector<std::string>{"*.pdf"});
  std::vector<std::string> Excluded = Texts(S.ExcludeMasks);
  // The folder for deleted files ends each exclusion text, as a path mask.
  ASSERT_GE(Excluded.size(), 6u);
  EXPECT_EQ(Excluded[0], "*.tmp");
  EXPECT_EQ(Excluded[1], "/Deleted");
  EXPECT_EQ(Excluded[2], "*.lock");
  EXPECT_EQ(Excluded[3], "/Deleted");
  EXPECT_EQ(Excluded[4], "*.xlk");  // the first of the built-in exclusions
  EXPECT_EQ(Excluded[Excluded.size() - 2], "*.partial");
  EXPECT_EQ(Excluded.back(), "/Deleted");
  EXPECT_EQ(S.ExcludeMasks->at(0).Mask->OwnerTag, 0);
  EXPECT_EQ(S.ExcludeMasks->at(2).Mask->OwnerTag, 1);  // from the program settings
  // The built-in ones carry their own origin (not the program-wide one), the
  // folder for deleted files appended to their text stays the profile's.
  EXPECT_EQ(S.ExcludeMasks->at(4).Mask->OwnerTag, MaskOriginBuiltIn);
  EXPECT_EQ(S.ExcludeMasks->at(Excluded.size() - 2).Mask->OwnerTag, MaskOriginBuiltIn);
  EXPECT_EQ(S.ExcludeMasks->back().Mask->OwnerTag, MaskOriginProfile);
  bool Global = true;
  EXPECT_FALSE(S.MatchesMasks(u"~x", u"/~x", false, false, nullptr, &Global));
  EXPECT_FALSE(Global);
  EXPECT_FALSE(S.MatchesMasks(u"x", u"/Deleted/x", false, false));
  // The folder for deleted files is excluded by every exclusion text.
  EXPECT_EQ(Paths(S.ExcludePathList), std::vector<std::string>{"Deleted"});

  // A second preparation starts from scratch.
  SetMaskOverride(u"");
  SetExcludeOverride(u"");
  SetGlobalExcludeMasks(u"");
  P.MoveDeletedFilesIntoFolder = false;
  P.PrepMasks(false);
  EXPECT_EQ(Texts(P.Selection->IncludeMasks), std::vector<std::string>{"*.doc"});
  EXPECT_EQ(Texts(P.Selection->ExcludeMasks), std::vector<std::string>{"*.bak"});
  EXPECT_TRUE(Paths(P.Selection->ExcludePathList).empty());
}

TEST_F(ProfileMasksTest, MaskFiles) {
  testsupport::WriteFile(Dir.Sub("masks.txt"), "*.jpg\n*.png\r\nsub/dir\n:" + Dir.Sub("masks.txt") + "\n");
  P.FileMasks = Utf8ToWide("*.gif;:" + Dir.Sub("masks.txt"));
  P.PrepMasks(false);  // a file that names itself is read once
  EXPECT_EQ(Texts(P.Selection->IncludeMasks), (std::vector<std::string>{"*.gif", "*.jpg", "*.png", "/sub/dir"}));
  EXPECT_EQ(Paths(P.Selection->IncludePathList), std::vector<std::string>{"sub\\dir"});

  // An unreadable mask file is reported and skipped.
  ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
  RunLogOpen() = true;
  P.FileMasks = Utf8ToWide("*.gif;:" + Dir.Sub("missing.txt"));
  P.PrepMasks(false);
  EXPECT_EQ(Texts(P.Selection->IncludeMasks), std::vector<std::string>{"*.gif"});
  RunLog().Close();
  RunLogOpen() = false;
  EXPECT_NE(testsupport::ReadFile(Dir.Sub("run.log")).find("Error processing mask :" + Dir.Sub("missing.txt") + " ("),
            std::string::npos);
}

TEST_F(ProfileMasksTest, AnInvalidMaskIsAnError) {
  P.FileMasks = u"ok.txt;x[]";  // an empty set
  EXPECT_THROW(P.PrepMasks(false), EWideMaskException);
}

TEST_F(ProfileMasksTest, PrepareSelection) {
  P.ExpandedLeftPath = u"/data/left";
  P.ExpandedRightPath = u"/data/right";
  P.SubfolderSelections = u"\\data\\left\\Docs*/\\R";
  P.UseSubfolderSelection = true;
  P.PrepareSelection(false);
  ASSERT_TRUE(P.Selection);
  EXPECT_EQ(P.Selection->LeftBasePath, u"/data/left");
  EXPECT_EQ(P.Selection->LeftItems, std::vector<WideString>{u"\\Docs"});
  EXPECT_EQ(P.Selection->RightItems, std::vector<WideString>{u"\\R"});
  // A left path the run has replaced: the saved one is the base.
  P.SavedLeftPath = u"/saved";
  P.PrepareSelection(false);
  EXPECT_EQ(P.Selection->LeftBasePath, u"/saved");
}
