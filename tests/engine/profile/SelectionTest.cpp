// The subfolder and file selection: reading the selection text, selection
// levels, the include and exclude path rules, the mask tests, descriptions,
// the case-sensitive name mode, and queries from two threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "engine/profile/SyncSelection.h"
#include "tests/engine/profile/ScopedCaseMode.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxGlobal.h"
#include "tests/support/TestSupport.h"

namespace {

std::string U8(const WideString& S) { return WideToUtf8(S); }

void AddPaths(tSyncSelection& S, std::unique_ptr<TElWideStrings>& List, std::initializer_list<const char16_t*> Paths) {
  List = S.NewPathList();
  for (const char16_t* P : Paths) List->Add(WideString(P));
}

void AddMasks(std::unique_ptr<TMaskList>& List, std::initializer_list<const char16_t*> Masks, uint8_t Tag = 0) {
  if (!List) List = std::make_unique<TMaskList>();
  for (const char16_t* M : Masks) {
    TMaskListItem Item;
    Item.Text = M;
    Item.Mask = std::make_unique<TMaskObject>(WideString(M));
    Item.Mask->OwnerTag = Tag;
    List->push_back(std::move(Item));
  }
}

std::vector<std::string> U8s(const std::vector<WideString>& V) {
  std::vector<std::string> R;
  for (const WideString& S : V) R.push_back(U8(S));
  return R;
}

}  // namespace

TEST(Selection, ReadingTheSelectionText) {
  ScopedCaseMode Mode(false);
  struct Case {
    std::string Text, LeftBase;
    bool ForMatching;
    std::vector<std::string> Left, Right;
    std::vector<bool> Recursive, Marks;
    std::vector<std::string> FileLists;
  };
  const std::vector<Case> Cases = {
      {"\\Docs*/", "/base", true, {"\\DOCS"}, {}, {true}, {false}, {""}},
      {"\\Docs*/", "/base", false, {"\\Docs"}, {}, {true}, {false}, {""}},
      {"\\A,\\B", "/base", true, {"\\A", "\\B"}, {}, {false, false}, {false, false}, {"", ""}},
      {"\\A/\\R*", "/base", true, {"\\A"}, {"\\R"}, {false}, {false}, {""}},
      {"\\Projects*?<A.TXT|B.TXT>", "/base", true, {"\\PROJECTS"}, {}, {true}, {true}, {"|A.TXT|B.TXT|"}},
      {"\"\\My Files<x y.txt>\"", "/base", false, {"\\My Files"}, {}, {false}, {false}, {"|x y.txt|"}},
      // Items made relative to the base folder, which may be written with
      // "\" or sit on a volume or a server.
      {"\\Users\\me\\Docs\\Sub*,\\Users\\me\\Docs", "/Users/me/Docs/", true, {"\\SUB", "\\"}, {},
       {true, false}, {false, false}, {"", ""}},
      {"\\Data\\X", "/Volumes/Disk/Data", false, {"\\X"}, {}, {false}, {false}, {""}},
      {"\\data\\x", "sftp://u:p{.:CRED:.}host/data", true, {"\\X"}, {}, {false}, {false}, {""}},
      {"\\DataX\\Y", "/Data", true, {"\\DATAX\\Y"}, {}, {false}, {false}, {""}},
      // Items that select nothing are left out.
      {"?,<A.TXT>,\\A", "/base", true, {"\\A"}, {}, {false}, {false}, {""}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Text + " base " + C.LeftBase);
    tSyncSelection S;
    S.Prepare(u"", Utf8ToWide(C.Text), Utf8ToWide(C.LeftBase), u"/other", true, C.ForMatching, false, false);
    EXPECT_EQ(U8s(S.LeftItems), C.Left);
    EXPECT_EQ(U8s(S.RightItems), C.Right);
    EXPECT_EQ(S.LeftRecursive, C.Recursive);
    EXPECT_EQ(S.LeftLevel2Marks, C.Marks);
    EXPECT_EQ(U8s(S.LeftFileLists), C.FileLists);
    EXPECT_EQ(S.RightRecursive.size(), S.RightItems.size());
  }
  // Ignoring the base keeps the item as written (within its volume).
  tSyncSelection S;
  S.Prepare(u"", u"\\Users\\me\\Docs\\Sub", u"/Users/me/Docs", u"", true, true, true, false);
  EXPECT_EQ(U8s(S.LeftItems), std::vector<std::string>{"\\USERS\\ME\\DOCS\\SUB"});
}

TEST(Selection, LevelsOfTheSelectedItems) {
  ScopedCaseMode Mode(false);
  struct Case {
    std::string Selection, Path, Name;
    bool IsFolder;
    int32_t Want;
  };
  const std::vector<Case> Cases = {
      {"\\A\\B", "/X", "", true, 1},       // a folder query without a name is inside
      {"\\A\\B", "/", "A", true, 1},       // the folder leads to a selected item
      {"\\A\\B", "/A", "F.TXT", false, 0}, // but a file directly in it is not selected
      {"\\A\\B", "/A/B", "f.txt", false, 1},
      {"\\A", "/A/X", "F.TXT", false, 0},  // not recursive
      {"\\A*", "/A/X", "F.TXT", false, 1},
      {"\\A*<ONE.TXT>", "/A/X", "F.TXT", false, 1},  // the file list is for \A itself
      {"\\A<ONE.TXT>", "/A", "one.txt", false, 1},
      {"\\A<ONE.TXT>", "/A", "TWO.TXT", false, 0},
      {"\\A<ONE.TXT>", "/A", "*", false, 1},
      {"\\A", "/", "AB", true, 0},         // a sibling with a longer name
      {"\\A", "/AB", "F", false, 0},
      {"\\<F1.TXT>", "/", "F1.TXT", false, 1},  // "\" with a list: base-folder files
      {"\\", "", "F2.TXT", false, 1},
      {"\\<F1.TXT>", "/", "F2.TXT", false, 0},
      {"\\", "/", "SUB", true, 0},         // "\" without "*" selects no subfolder
      {"\\*", "/SUB/DEEP", "F", false, 1},
      {"\\A?", "/A", "F", false, 2},       // the level-2 mark
      {"\\A*?", "/A/B/C", "F", false, 2},
      {"\\A*?,\\A*", "/A/B", "F", false, 1},  // a later item turns 2 into 1
      {"\\L/\\R*", "/R/X", "F", false, 1},    // the right side's items count too
      {"\\L?/\\L", "/L", "F", false, 1},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Selection + " ? " + C.Path + " + " + C.Name);
    tSyncSelection S;
    S.Prepare(u"", Utf8ToWide(C.Selection), u"/base", u"/other", true, true, false, false);
    EXPECT_EQ(S.SelectedLevel(Utf8ToWide(C.Path), Utf8ToWide(C.Name), u"", u"", C.IsFolder, false, false, false),
              C.Want);
  }
}

TEST(Selection, AbsoluteRemoteAndTranslatedQueries) {
  ScopedCaseMode Mode(false);
  tSyncSelection S;
  S.Prepare(u"", u"\\Sub*/\\Other", u"/home/me/base/", u"sftp://u{.:CRED:.}host/right", true, true, false, false);
  // WithBase: the side's base folder is cut off the path.
  EXPECT_EQ(S.SelectedLevel(u"/home/me/base/Sub", u"f", u"", u"", false, false, false, true), 1);
  EXPECT_EQ(S.SelectedLevel(u"/home/me/base", u"Sub", u"", u"", true, false, false, true), 1);
  EXPECT_EQ(S.SelectedLevel(u"/home/me/base/Elsewhere", u"f", u"", u"", false, false, false, true), 0);
  // A remote query is reduced to its path within the server.
  EXPECT_EQ(S.SelectedLevel(u"sftp://u{.:CRED:.}host/right", u"Other", u"", u"", true, false, true, true), 1);
  EXPECT_EQ(S.SelectedLevel(u"sftp://host/right/Other/", u"f", u"", u"", false, false, true, true), 1);
  // Translate moves the path from one prefix onto another first.
  EXPECT_EQ(S.SelectedLevel(u"/mirror/Sub", u"f", u"/", u"/mirror", false, true, false, false), 1);
  EXPECT_EQ(S.SelectedLevel(u"/mirror/Sub", u"f", u"/", u"/elsewhere", false, true, false, false), 0);
}

TEST(Selection, IncludeAndExcludePaths) {
  ScopedCaseMode Mode(false);
  testsupport::ScopedTempDir Dir;
  tSyncSelection S;
  S.Prepare(u"", u"", u"/base", u"/other", false, true, false, false);
  EXPECT_TRUE(S.ItemNotExcluded(u"\\TEMP\\X.DAT"));  // no exclude paths
  EXPECT_FALSE(S.IsIncludedPath(u"\\TEMP"));          // no include paths
  AddPaths(S, S.ExcludePathList, {u"TEMP", u"CACHE\\OLD"});
  AddMasks(S.ExcludeMasks, {u"*.BAK", u"NOBACKUP"});

  ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
  RunLogOpen() = true;
  LogListing = true;
  struct Case {
    std::string Path;
    bool Want;
  };
  for (const Case& C : std::vector<Case>{{"\\TEMP\\X.DAT", false},     // (4)
                                         {"\\TEMP", false},            // (2)
                                         {"\\temp\\x.dat", false},     // letter case ignored in this mode
                                         {"\\TEMPLATE\\X", true},      // (6)
                                         {"\\CACHE\\OLD\\A\\B", false},
                                         {"\\CACHE\\NEW", true},
                                         {"\\A\\NOBACKUP\\F", false},  // (5) a parent's name
                                         {"\\A\\X.BAK\\F", false},
                                         {"\\A\\NOBACKUP", true},      // masks test parents only
                                         {"", true}}) {
    SCOPED_TRACE(C.Path);
    EXPECT_EQ(S.ItemNotExcluded(Utf8ToWide(C.Path)), C.Want);
  }
  // Without the parents' masks (a listing tests each folder's name itself)
  // only the paths decide.
  EXPECT_TRUE(S.ItemNotExcluded(u"\\A\\NOBACKUP\\F", false));
  EXPECT_FALSE(S.ItemNotExcluded(u"\\TEMP\\X.DAT", false));
  EXPECT_FALSE(S.ItemNotExcluded(u"\\CACHE\\OLD", false));
  AddPaths(S, S.IncludePathList, {u"TEMP\\X.DAT", u"TEMP\\KEEP"});
  EXPECT_TRUE(S.ItemNotExcluded(u"\\TEMP\\X.DAT"));           // (1)
  EXPECT_TRUE(S.ItemNotExcluded(u"\\TEMP\\KEEP\\SUB\\F"));    // (3)
  EXPECT_FALSE(S.ItemNotExcluded(u"\\TEMP\\Y.DAT"));
  EXPECT_TRUE(S.IsIncludedPath(u"\\TEMP\\KEEP\\SUB\\F"));
  EXPECT_FALSE(S.IsIncludedPath(u"/TEMP/X.DAT"));  // "\" form only
  EXPECT_FALSE(S.IsIncludedPath(u"\\TEMP"));
  LogListing = false;
  RunLogOpen() = false;
  RunLog().Close();
  const std::string Log = testsupport::ReadFile(Dir.Sub("run.log"));
  EXPECT_NE(Log.find("ItemNotExcluded? \\TEMP\\X.DAT\nItemNotExcluded = FALSE (4)\n"), std::string::npos) << Log;
  EXPECT_NE(Log.find("ItemNotExcluded = TRUE (6)"), std::string::npos);

  // Through SelectedLevel, with and without a selection.
  EXPECT_EQ(S.SelectedLevel(u"/TEMP", u"Y.DAT", u"", u"", false, false, false, false), 0);
  EXPECT_EQ(S.SelectedLevel(u"/TEMP", u"X.DAT", u"", u"", false, false, false, false), 1);
  EXPECT_EQ(S.SelectedLevel(u"/", u"TEMP", u"", u"", true, false, false, false), 0);
  S.Prepare(u"", u"\\DOCS*", u"/base", u"/other", true, true, false, false);
  EXPECT_EQ(S.SelectedLevel(u"/TEMP", u"X.DAT", u"", u"", false, false, false, false), 1);  // include path
  EXPECT_EQ(S.SelectedLevel(u"/TEMP", u"Z.DAT", u"", u"", false, false, false, false), 0);
}

TEST(Selection, MasksWithParentsAndIncludedPaths) {
  ScopedCaseMode Mode(false);
  tSyncSelection S;
  S.Prepare(u"", u"", u"/base", u"/other", false, true, false, false);
  bool Excluded = true, Global = true;
  EXPECT_TRUE(S.MatchesMasks(u"f.txt", u"/a/f.txt", false, true, &Excluded, &Global));  // no masks at all
  EXPECT_FALSE(Excluded);
  EXPECT_FALSE(Global);

  AddMasks(S.IncludeMasks, {u"*.TXT"});
  AddMasks(S.ExcludeMasks, {u"A", u"*.TMP"});
  AddMasks(S.ExcludeMasks, {u"*.LOCK"}, 1);  // from the program-wide exclusion masks
  S.FolderMaskText = u"PRJ*";

  EXPECT_FALSE(S.MatchesMasks(u"NOTE.TXT", u"/A/B/NOTE.TXT", false, true, &Excluded));  // parent A excluded
  EXPECT_TRUE(Excluded);
  EXPECT_TRUE(S.MatchesMasks(u"NOTE.TXT", u"/A/B/NOTE.TXT", false, false, &Excluded));  // without the walk
  EXPECT_FALSE(Excluded);
  EXPECT_FALSE(S.MatchesMasks(u"x.doc", u"/x.doc", false, false, &Excluded));
  EXPECT_FALSE(Excluded);
  EXPECT_FALSE(S.MatchesMasks(u"x.lock", u"/x.lock", false, false, &Excluded, &Global));
  EXPECT_FALSE(Excluded);  // not included, so the exclusion was not tested
  S.IncludeMasks.reset();
  EXPECT_FALSE(S.MatchesMasks(u"x.lock", u"/x.lock", false, false, &Excluded, &Global));
  EXPECT_TRUE(Excluded);
  EXPECT_TRUE(Global);
  EXPECT_FALSE(S.MatchesMasks(u"x.tmp", u"/x.tmp", false, false, &Excluded, &Global));
  EXPECT_FALSE(Global);
  // The built-in exclusions carry their own origin, told apart from the
  // program-wide one.
  AddMasks(S.ExcludeMasks, {u"~*"}, MaskOriginBuiltIn);
  bool BuiltIn = false;
  EXPECT_FALSE(S.MatchesMasks(u"~lock", u"/~lock", false, false, &Excluded, &Global, &BuiltIn));
  EXPECT_TRUE(Excluded);
  EXPECT_TRUE(BuiltIn);
  EXPECT_FALSE(Global);
  EXPECT_FALSE(S.MatchesMasks(u"x.lock", u"/x.lock", false, false, &Excluded, &Global, &BuiltIn));
  EXPECT_TRUE(Global);
  EXPECT_FALSE(BuiltIn);
  EXPECT_FALSE(S.MatchesMasks(u"f.txt", u"/~d/f.txt", false, true, &Excluded, &Global, &BuiltIn));  // a parent's
  EXPECT_TRUE(BuiltIn);
  EXPECT_TRUE(S.MatchesMasks(u"f.txt", u"/d/f.txt", false, true, &Excluded, &Global, &BuiltIn));
  EXPECT_FALSE(BuiltIn);

  // Folders: the folder masks; a folder that fails them still says whether
  // an exclude mask matches when asked.
  EXPECT_TRUE(S.MatchesMasks(u"PRJ1", u"/PRJ1", true, false));
  EXPECT_FALSE(S.MatchesMasks(u"A", u"/A", true, false, &Excluded));
  EXPECT_TRUE(Excluded);
  EXPECT_FALSE(S.MatchesMasks(u"OTHER", u"/OTHER", true, false, &Excluded));
  EXPECT_FALSE(Excluded);

  // The include-path lookup overrides the masks.
  AddPaths(S, S.IncludePathLookup, {u"OTHER", u"A\\B\\NOTE.TXT"});
  EXPECT_TRUE(S.MatchesMasks(u"OTHER", u"/other", true, false));
  EXPECT_TRUE(S.MatchesMasks(u"NOTE.TXT", u"/A/B/NOTE.TXT", false, true));
  EXPECT_FALSE(S.MatchesMasks(u"OTHER", u"OTHER", true, false));  // the path must begin with "/"
}

TEST(Selection, CaseSensitiveModeNeverReachesACaseSibling) {
  for (bool Sensitive : {true, false}) {
    SCOPED_TRACE(Sensitive ? "case-sensitive" : "case-insensitive");
    ScopedCaseMode Mode(Sensitive);
    tSyncSelection S;
    S.Prepare(u"", u"\\docs*,\\A<note.txt>", u"/Base", u"/r", true, true, false, false);
    EXPECT_EQ(S.SelectedLevel(u"/docs", u"f", u"", u"", false, false, false, false), 1);
    EXPECT_EQ(S.SelectedLevel(u"/Docs", u"f", u"", u"", false, false, false, false), Sensitive ? 0 : 1);
    EXPECT_EQ(S.SelectedLevel(u"/", u"Docs", u"", u"", true, false, false, false), Sensitive ? 0 : 1);
    EXPECT_EQ(S.SelectedLevel(u"/A", u"note.txt", u"", u"", false, false, false, false), 1);
    EXPECT_EQ(S.SelectedLevel(u"/A", u"NOTE.TXT", u"", u"", false, false, false, false), Sensitive ? 0 : 1);
    EXPECT_EQ(S.SelectedLevel(u"/base/docs", u"f", u"", u"", false, false, false, true), Sensitive ? 0 : 1);

    AddPaths(S, S.ExcludePathList, {u"Temp"});
    AddPaths(S, S.IncludePathList, {u"Temp\\keep.txt"});
    EXPECT_FALSE(S.ItemNotExcluded(u"\\Temp\\x"));
    EXPECT_EQ(S.ItemNotExcluded(u"\\TEMP\\x"), Sensitive);
    EXPECT_TRUE(S.ItemNotExcluded(u"\\Temp\\keep.txt"));
    EXPECT_EQ(S.ItemNotExcluded(u"\\Temp\\KEEP.TXT"), !Sensitive);
    AddPaths(S, S.IncludePathLookup, {Sensitive ? u"Temp\\keep.txt" : u"TEMP\\KEEP.TXT"});
    S.IncludeMasks = std::make_unique<TMaskList>();
    AddMasks(S.IncludeMasks, {u"*.doc"});
    EXPECT_TRUE(S.MatchesMasks(u"keep.txt", u"/Temp/keep.txt", false, false));
    EXPECT_EQ(S.MatchesMasks(u"KEEP.TXT", u"/Temp/KEEP.TXT", false, false), !Sensitive);
    EXPECT_TRUE(S.MatchesMasks(u"X.DOC", u"/X.DOC", false, false));  // masks ignore case in both modes
  }
}

TEST(Selection, Descriptions) {
  ScopedCaseMode Mode(false);
  tSyncSelection S;
  S.Prepare(u"", u"\\Docs*,\\Music<a.mp3|b.mp3>,\\Work*<plan.txt>,\\Hidden*?,\\", u"/base", u"/other", true, false, false,
            false);
  WideString Text;
  tSyncSelection::GetDescription(Text, u"/Users/me", S.LeftItems, S.LeftRecursive, S.LeftLevel2Marks,
                                 S.LeftFileLists);
  EXPECT_EQ(U8(Text),
            "/Users/me/Docs (all files and subfolders)\r\n"
            "/Users/me/Music (selected files only)\r\n"
            "/Users/me/Work (selected files, plus all subfolders)\r\n"
            "/Users/me (all files)\r\n");
  tSyncSelection::GetDescription(Text, u"/r", S.RightItems, S.RightRecursive, S.RightLevel2Marks, S.RightFileLists);
  EXPECT_EQ(Text, u"");

  // After ClearLists no item is found any more.
  S.Prepare(u"", u"\\Docs*", u"/base", u"/other", true, true, false, false);
  EXPECT_EQ(S.SelectedLevel(u"/Docs", u"F", u"", u"", false, false, false, false), 1);
  S.ClearLists();
  EXPECT_EQ(S.SelectedLevel(u"/DOCS", u"F", u"", u"", false, false, false, false), 0);
}

// The traversal threads of both sides query one prepared selection at once.
TEST(Selection, ThreadsQueryAtTheSameTime) {
  ScopedCaseMode Mode(true);
  tSyncSelection S;
  S.Prepare(u"", u"\\A*,\\B<X.TXT>/\\C*?", u"/l", u"/r", true, true, false, false);
  AddPaths(S, S.ExcludePathList, {u"A\\SKIP"});
  AddMasks(S.ExcludeMasks, {u"*.TMP"});
  const std::vector<std::pair<WideString, WideString>> Queries = {
      {u"/A/X", u"F"}, {u"/A/SKIP", u"F"}, {u"/B", u"X.TXT"}, {u"/B", u"Y.TXT"}, {u"/C/D", u"F"}, {u"/E", u"F"}};
  std::vector<int32_t> Want;
  for (const auto& [Path, Name] : Queries) Want.push_back(S.SelectedLevel(Path, Name, u"", u"", false, false, false, false));
  EXPECT_EQ(Want, (std::vector<int32_t>{1, 0, 1, 0, 2, 0}));
  std::atomic<int32_t> Wrong{0};
  auto Work = [&] {
    for (int Round = 0; Round < 300; ++Round)
      for (size_t I = 0; I < Queries.size(); ++I) {
        if (S.SelectedLevel(Queries[I].first, Queries[I].second, u"", u"", false, false, false, false) != Want[I])
          ++Wrong;
        if (S.MatchesMasks(u"a.tmp", u"/A/a.tmp", false, true)) ++Wrong;
      }
  };
  std::thread Left(Work), Right(Work);
  Left.join();
  Right.join();
  EXPECT_EQ(Wrong.load(), 0);
}
