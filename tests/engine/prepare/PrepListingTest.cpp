// Listing one folder of a side through the local traverser: masks, excluded
// and destination-removal marks, the selection, folders, own files, short
// aliases, name rules, unreadable folders, stored forms and versions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_filetimes.h"
#include "tests/engine/prepare/TestPrepHost.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ScopedTempDir;
using testsupport::WriteFile;

// A local traverser whose listings all answer Code (as a side that reports
// "file not found" for a subfolder).
class FailingTraverser : public tNxWindowsFolderTraverse {
 public:
  explicit FailingTraverser(int32_t Code) : code_(Code) {}
  int32_t FindFirst(const WideString&, uint32_t, PDirType&, bool, bool, bool, int32_t, int32_t) override {
    LastError = code_;
    return code_;
  }

 private:
  int32_t code_;
};

class PrepListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OldMode = CaseSensitiveMode.exchange(true);
    P.Subfolders = true;
    P.RunLeftPath = Utf8ToWide(Dir.Path());
    P.RunRightPath = Utf8ToWide(Dir.Path());
  }
  void TearDown() override { CaseSensitiveMode = OldMode; }

  void Touch(const std::string& Name, const std::string& Content = "x") { WriteFile(Dir.Sub(Name), Content); }
  void MakeDir(const std::string& Name) { std::filesystem::create_directories(Dir.Sub(Name)); }

  // Lists the temporary folder (or RelFolder below it) on one side.
  int32_t List(bool IsRight, const std::string& RelFolder = "", tNxFolderTraverse* T = nullptr) {
    Incomplete = false;
    const WideString Path = Utf8ToWide(RelFolder.empty() ? Dir.Path() : Dir.Path() + RelFolder);
    return P.FindThem(Items, Path, IsRight, Utf8ToWide(RelFolder), true, Incomplete, T ? *T : Local, false,
                      Files, Folders, false, Failed, RelFolder.empty(), false, 1, false, VersionsSeen, Dots, u"*");
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> N;
    if (Items)
      for (auto& D : *Items) N.push_back(WideToUtf8(D->Name));
    return N;
  }
  const DirType* Find(const std::string& Name) const {
    for (auto& D : *Items)
      if (WideToUtf8(D->Name) == Name) return D.get();
    return nullptr;
  }

  bool OldMode = true;
  ScopedTempDir Dir;
  TestPrep P{nullptr, u"Listing"};
  tNxWindowsFolderTraverse Local;
  std::unique_ptr<TDirList> Items;
  bool Incomplete = false, Failed = false, VersionsSeen = false, Dots = false;
  int32_t Files = 0, Folders = 0;
};

TEST_F(PrepListingTest, CaseTwinsStayTwoItemsSorted) {
  Touch("b.txt");
  Touch("a.txt");
  Touch("A.txt");
  MakeDir("sub");
  EXPECT_EQ(List(false), 4);
  EXPECT_EQ(Names(), (std::vector<std::string>{"A.txt", "a.txt", "b.txt", "sub"}));
  EXPECT_EQ(Files, 3);
  EXPECT_EQ(Folders, 1);
  EXPECT_FALSE(Failed);
}

// "RemoveFromFileNames": right-side files are listed without the texts (in
// order again) and keep their names on disk as marked stored names; folders,
// the left side, a name that would meet another item's and one that would be
// empty stay as they are.
TEST_F(PrepListingTest, ConfiguredTextsLeaveRightSideNames) {
  TNxMemIniFile Store(Utf8ToWide(Dir.Sub("settings.ini")));
  ThreadSettingsStore = MainSettingsStore = &Store;
  Store.WriteString("Main", "RemoveFromFileNames", "\" (1)\",~old");
  ReadGlobalProfileOptions();
  Touch("report (1).txt");
  Touch("plan~old (1).txt");
  Touch("b.txt");
  Touch("b (1).txt");
  Touch("~old");
  MakeDir("dir (1)");
  EXPECT_EQ(List(true), 6);
  EXPECT_EQ(Names(), (std::vector<std::string>{"b (1).txt", "b.txt", "dir (1)", "plan.txt", "report.txt", "~old"}));
  for (const auto& [Name, Stored] : std::vector<std::pair<std::string, std::string>>{
           {"report.txt", "report (1).txt"}, {"plan.txt", "plan~old (1).txt"}}) {
    SCOPED_TRACE(Name);
    ASSERT_TRUE(Find(Name));
    EXPECT_EQ(WideToUtf8(Find(Name)->StoredName), Stored);
    EXPECT_NE(Find(Name)->NameFlags2 & nf2TextsRemoved, 0u);
  }
  for (const char* Name : {"b (1).txt", "b.txt", "dir (1)", "~old"}) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(Find(Name)->NameFlags2 & nf2TextsRemoved, 0u);
  }
  EXPECT_EQ(List(false), 6);
  EXPECT_TRUE(Find("report (1).txt")) << "the left side keeps its names";
  EXPECT_EQ(Find("report (1).txt")->NameFlags2 & nf2TextsRemoved, 0u);

  Store.DeleteKey("Main", "RemoveFromFileNames");
  ReadGlobalProfileOptions();
  ThreadSettingsStore = MainSettingsStore = nullptr;
}

TEST_F(PrepListingTest, MasksExcludedAndDestinationRemoval) {
  Touch("a.txt");
  Touch("b.doc");
  Touch("c.bak");
  MakeDir("sub");
  P.FileMasks = u"*.txt;*.bak";
  P.ExcludeFileMasks = u"*.bak";
  P.PrepMasks(false);

  // Excluded files are kept, not to be copied, unless they are ignored totally.
  ASSERT_EQ(List(false), 3);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "c.bak", "sub"}));
  EXPECT_EQ(Find("c.bak")->NameFlags & 0x10000, 0x10000u);
  EXPECT_EQ(Find("a.txt")->NameFlags & 0x10000, 0u);
  EXPECT_TRUE(P.ExcludedItemKept);
  EXPECT_TRUE(Incomplete);  // b.doc was filtered
  EXPECT_EQ(P.LeftSkippedFiles, 1);

  P.ExcludeMasksIgnoreTotally = true;
  ASSERT_EQ(List(false), 2);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "sub"}));
  EXPECT_EQ(P.LeftSkippedFiles, 3);

  // The destination (right, copying left to right) keeps masked files marked
  // for removal; the source side filters them.
  P.DeleteNonMatchingMasks = true;
  P.LeftToRight = true;
  ASSERT_EQ(List(true), 4);
  EXPECT_EQ(Find("b.doc")->NameFlags2 & 0x800, 0x800u);
  EXPECT_EQ(Find("c.bak")->NameFlags2 & 0x800, 0x800u);
  EXPECT_EQ(Find("a.txt")->NameFlags2 & 0x800, 0u);
  ASSERT_EQ(List(false), 2);
}

TEST_F(PrepListingTest, FolderMasks) {
  Touch("a.txt");
  MakeDir("photos");
  MakeDir("music");
  P.FolderMasks = u"photos";
  P.UseFolderMasks = true;
  P.PrepMasks(false);
  P.PrepareSelection(true);
  // Above a matching folder only matching folders are listed, no files.
  ASSERT_EQ(List(false), 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"photos"}));
  P.ScanWholeTreeForFolderMasks = true;
  EXPECT_EQ(List(false), 2);
}

TEST_F(PrepListingTest, NoFoldersWithoutSubfoldersOwnFilesLeftOut) {
  Touch("a.txt");
  Touch("run.log");
  MakeDir("sub");
  MakeDir("_Versions");
  P.Subfolders = false;
  ASSERT_EQ(List(false), 2);  // run.log is nobody's yet
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "run.log"}));

  P.LogFolder = Utf8ToWide(Dir.Path());
  P.LogFileName = Utf8ToWide(Dir.Sub("run.log"));
  P.VersioningFolderInside = true;
  P.VersioningFolderName = u"_Versions";
  // With the versioning folder inside, folders are listed so that it can be
  // recognised; it is left out itself.
  ASSERT_EQ(List(false), 2);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "sub"}));
  EXPECT_TRUE(VersionsSeen);
}

TEST_F(PrepListingTest, DeselectedItems) {
  MakeDir("keep");
  MakeDir("other");
  P.UseSubfolderSelection = true;
  P.SubfolderSelections = u"\\keep*/\\keep*";
  P.ExpandedLeftPath = P.RunLeftPath;
  P.ExpandedRightPath = P.RunRightPath;
  P.PrepMasks(false);
  P.PrepareSelection(true);
  P.OnlySelected = true;
  ASSERT_EQ(List(false), 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"keep"}));
  EXPECT_TRUE(Incomplete);
  P.DeleteDeselected = true;
  P.LeftToRight = true;
  ASSERT_EQ(List(true), 2);
  EXPECT_EQ(Find("other")->NameFlags2 & 0x800, 0x800u);
}

TEST_F(PrepListingTest, ShortAliasNames) {
  for (const char* N : {"ABCDEF~1.TXT", "ABC~X.TXT", "A~1", "LONGNAME~1.TEXT"}) Touch(N);
  ASSERT_EQ(List(false), 4);
  EXPECT_EQ(Names().front(), std::string("\x01") + "ABCDEF~1.TXT");
  EXPECT_EQ(Items->front()->NameFlags & 0x4000, 0x4000u);
  for (const char* N : {"ABC~X.TXT", "A~1", "LONGNAME~1.TEXT"}) EXPECT_NE(Find(N), nullptr) << N;
}

TEST_F(PrepListingTest, NameRuleForwardAndBack) {
  Touch("~report.doc");
  Touch("report~.doc");
  P.ReplaceRight = u"~=x";
  ASSERT_EQ(List(true), 2);
  EXPECT_EQ(Names(), (std::vector<std::string>{"report~.doc", "xreport.doc"}));
  EXPECT_EQ(Find("xreport.doc")->NameFlags2 & 0x2000, 0x2000u);
  WideString Back;
  P.ApplyNameReplacement(Back, u"/some/xreport.doc", true, false);
  EXPECT_EQ(Back, u"/some/~report.doc");
  P.ApplyNameReplacement(Back, u"xreport.doc", true, true);
  EXPECT_EQ(Back, u"xreport.doc");
  P.ApplyNameReplacement(Back, u"xreport.doc", false, false);  // no left rule
  EXPECT_EQ(Back, u"xreport.doc");
  // The left side has no rule; a rule that would move a file is ignored.
  ASSERT_EQ(List(false), 2);
  EXPECT_NE(Find("~report.doc"), nullptr);
  P.ReplaceRight = u"~=../x";
  ASSERT_EQ(List(true), 2);
  EXPECT_NE(Find("~report.doc"), nullptr);
  P.ApplyNameReplacement(Back, u"../xreport.doc", true, false);
  EXPECT_EQ(Back, u"../xreport.doc");
}

TEST_F(PrepListingTest, PathExistsOnSide) {
  Touch("here.txt");
  EXPECT_TRUE(P.PathExistsOnSide(Utf8ToWide(Dir.Sub("here.txt")), true));
  EXPECT_FALSE(P.PathExistsOnSide(Utf8ToWide(Dir.Sub("gone.txt")), false));
  // A remote side asks its traverser (here a local one standing in).
  P.RightIsRemote = true;
  EXPECT_FALSE(P.PathExistsOnSide(Utf8ToWide(Dir.Sub("here.txt")), false));  // no traverser
  P.RightTraverser = std::make_unique<tNxWindowsFolderTraverse>();
  EXPECT_TRUE(P.PathExistsOnSide(Utf8ToWide(Dir.Sub("here.txt")), false));
  EXPECT_FALSE(P.PathExistsOnSide(Utf8ToWide(Dir.Sub("gone.txt")), false));
}

TEST_F(PrepListingTest, UnreadableSubfolderIsRecordedBaseFolderStops) {
  MakeDir("locked");
  Touch("locked/f.txt");
  ASSERT_EQ(::chmod(Dir.Sub("locked").c_str(), 0), 0);
  const int Status = testsupport::RunAsNobody([&]() {
    const int32_t N = List(false, "/locked");
    if (N != 0 || !Failed) return 1;
    if (P.InaccessiblePaths->Count() != 1 || P.InaccessiblePaths->Get(0) != u"/locked") return 2;
    if (WideToUtf8(P.InaccessiblePathTexts->Get(0)).find("locked: ") == std::string::npos) return 3;
    if (P.StopRequested) return 4;
    return 0;
  });
  ::chmod(Dir.Sub("locked").c_str(), 0755);
  EXPECT_EQ(Status, 0);

  // The same error on the base folder stops the run; a missing base folder
  // lists as empty.
  P.Unattended = true;
  EXPECT_EQ(List(false, "/missing"), 0);
  EXPECT_FALSE(P.StopRequested);
  FailingTraverser Denied(5);
  EXPECT_EQ(List(false, "", &Denied), 0);
  EXPECT_TRUE(P.StopRequested);
  EXPECT_EQ(WideToUtf8(P.LastRunResult).rfind("Error accessing folder ", 0), 0u);
  ASSERT_NE(Items, nullptr);
  EXPECT_TRUE(Items->empty());
}

// An error line of a remote listing in the middle of a folder is reported
// with the folder and the far side's code; "ERR":0 and "ERR":18 once ended
// the folder silently as if it held nothing more.
TEST_F(PrepListingTest, RemoteListingErrorLineIsReported) {
  for (const char* Code : {"0", "18", "32"}) {
    SCOPED_TRACE(Code);
    const std::string File = Dir.Sub(std::string("Tarv.listing.$$$.00") + Code);
    WriteFile(File, "\"VER\":1.3\n\"SEP\":/\n\"DIR\":/\na\nA:00000020S:0000000000000001M:01CC3B5A12345678\n"
                    "\"ERR\":" + std::string(Code) + "\nb\nA:00000020S:0000000000000002M:01CC3B5A12345678\n:::END\n");
    tNxRemoteListingTraverse Remote(Utf8ToWide(File), nullptr, Utf8ToWide(Dir.Path()), nullptr, false, false);
    P.InaccessiblePaths->Clear();
    P.InaccessiblePathTexts->Clear();
    EXPECT_EQ(List(true, "", &Remote), 0);
    EXPECT_TRUE(Failed);
    ASSERT_EQ(P.InaccessiblePathTexts->Count(), 1);
    const std::string Text = WideToUtf8(P.InaccessiblePathTexts->Get(0));
    EXPECT_NE(Text.find("(the remote listing reports error " + std::string(Code) + " in /)"), std::string::npos)
        << Text;
  }
}

TEST_F(PrepListingTest, NotFoundAfterDotEntriesIsAFailure) {
  FailingTraverser NotFound(2);
  Dots = false;
  EXPECT_EQ(List(false, "/sub", &NotFound), 0);
  EXPECT_FALSE(Failed);  // an empty folder
  EXPECT_EQ(P.InaccessiblePaths->Count(), 0);
  Dots = true;
  EXPECT_EQ(List(false, "/sub", &NotFound), 0);
  EXPECT_TRUE(Failed);
  EXPECT_EQ(P.InaccessiblePaths->Count(), 1);
  EXPECT_FALSE(P.StopRequested);
}

}  // namespace

namespace {
TEST_F(PrepListingTest, RedundantEncodingsAskedOncePerRun) {
  Touch("f.d20240105-t120000.u.s1.zip.zip");
  Touch("g.d20240105-t120000.u.s1.zip.zip");
  P.FilenameEncoding = true;
  const bool WasMain = ThreadLogContext.IsMainThread;
  ThreadLogContext.IsMainThread = true;
  RecordingPresenter No(false);
  SetUserPresenter(&No);
  (void)List(true);
  EXPECT_EQ(No.Questions.size(), 1u);
  EXPECT_TRUE(P.RedundantEncodingsAsked);
  EXPECT_TRUE(std::filesystem::exists(Dir.Sub("f.d20240105-t120000.u.s1.zip.zip")));
  EXPECT_TRUE(std::filesystem::exists(Dir.Sub("g.d20240105-t120000.u.s1.zip.zip")));
  (void)List(true);
  EXPECT_EQ(No.Questions.size(), 1u);

  // A run whose answer was Yes renames them, never onto an existing file.
  Touch("g.d20240105-t120000.u.s1.zip");
  P.RedundantEncodingsAsked = true;
  P.RedundantEncodingsRename = true;
  (void)List(true);
  EXPECT_TRUE(std::filesystem::exists(Dir.Sub("f.d20240105-t120000.u.s1.zip")));
  EXPECT_FALSE(std::filesystem::exists(Dir.Sub("f.d20240105-t120000.u.s1.zip.zip")));
  EXPECT_TRUE(std::filesystem::exists(Dir.Sub("g.d20240105-t120000.u.s1.zip.zip")));
  SetUserPresenter(nullptr);
  ThreadLogContext.IsMainThread = WasMain;
}
}  // namespace
