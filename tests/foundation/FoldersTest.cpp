// Folder creation level by level, file-name cleaning and encoding, and the
// wide-string list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_folders.h"
#include "foundation/NxUtils_winapi.h"
#include "tests/foundation/ScopedRunLog.h"
#include "tests/support/TestSupport.h"

using testsupport::ScopedRunLog;

namespace {

WideString W(const std::string& S) { return Utf8ToWide(S); }

bool IsDir(const std::string& Path) {
  struct stat St;
  return ::stat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

// The inverse of the encoding, to show that no two names meet.
WideString DecodeNameForTest(const WideString& Text) {
  WideString R = Text;
  for (WideChar& C : R) {
    const WideChar Down = static_cast<WideChar>(C - 0x600);
    if (C >= 0x600 && C < 0x700 && EncodeInvalidFileNameCharsW(WideString(1, Down)) == WideString(1, C)) C = Down;
  }
  return R;
}

}  // namespace

TEST(MakeSurePathExists, CreatesMissingLevelsOutermostFirst) {
  testsupport::ScopedTempDir Dir;
  int32_t Created = 0;
  TElWideStrings List;
  SetLastError(99);
  ASSERT_TRUE(MakeSurePathExists(W(Dir.Sub("a/b/c/")), Created, &List));
  EXPECT_EQ(Created, 3);
  ASSERT_EQ(List.Count(), 3);
  EXPECT_EQ(List.Get(0), W(Dir.Sub("a")));
  EXPECT_EQ(List.Get(1), W(Dir.Sub("a/b")));
  EXPECT_EQ(List.Get(2), W(Dir.Sub("a/b/c")));
  EXPECT_TRUE(IsDir(Dir.Sub("a/b/c")));
  EXPECT_EQ(LastFolderCreationError, 0);

  // Existing folders, the empty path and the root change nothing.
  for (const WideString& P : {W(Dir.Sub("a/b/c")), W(Dir.Sub("a/b/")), WideString(), WideString(u"/")}) {
    SCOPED_TRACE(WideToUtf8(P));
    EXPECT_TRUE(MakeSurePathExists(P, Created, &List));
  }
  EXPECT_EQ(Created, 3);
  EXPECT_EQ(List.Count(), 3);

  EXPECT_TRUE(ForceFolderExists(W(Dir.Sub("x/y"))));
  EXPECT_TRUE(IsDir(Dir.Sub("x/y")));
}

// Two threads of a run making the same folders at once (a folder's own
// entry and a copier): each level is counted and listed once, by the thread
// that made it, and both succeed.
TEST(MakeSurePathExists, FoldersMadeAtOnceByTwoThreadsAreCountedOnce) {
  testsupport::ScopedTempDir Dir;
  constexpr int kPaths = 100;
  int32_t Created[2] = {0, 0};
  TElWideStrings Lists[2];
  std::atomic<int> Ready{0};
  bool Ok[2] = {true, true};
  const auto Work = [&](int T) {
    for (int P = 0; P < kPaths; ++P) {
      const std::string Path = Dir.Sub("p" + std::to_string(P) + "/a/b/c");
      Ready.fetch_add(1);
      while (Ready.load() < 2 * (P + 1)) std::this_thread::yield();
      Ok[T] = MakeSurePathExists(W(Path), Created[T], &Lists[T]) && Ok[T];
    }
  };
  std::thread Other(Work, 1);
  Work(0);
  Other.join();
  EXPECT_TRUE(Ok[0] && Ok[1]);
  EXPECT_EQ(Created[0] + Created[1], 4 * kPaths);
  std::set<WideString> Listed;
  for (const TElWideStrings& L : Lists)
    for (int I = 0; I < L.Count(); ++I) EXPECT_TRUE(Listed.insert(L.Get(I)).second) << WideToUtf8(L.Get(I));
  EXPECT_EQ(Listed.size(), static_cast<size_t>(4 * kPaths));
}

TEST(MakeSurePathExists, RemotePathsAndTheVolumesFolderAreRefused) {
  testsupport::ScopedTempDir Dir;
  ScopedRunLog Log(Dir.Sub("run.log"));
  int32_t Created = 0;
  EXPECT_FALSE(MakeSurePathExists(u"FTP://host/a/b", Created));
  EXPECT_EQ(GetLastError(), 55);
  EXPECT_EQ(LastFolderCreationError, 55);

  EXPECT_FALSE(MakeSurePathExists(u"/Volumes/CorvelleNoSuchDisk", Created));
  EXPECT_EQ(GetLastError(), 5);
  EXPECT_FALSE(CreateSingleFolderW(u"/volumes/CorvelleNoSuchDisk"));
  EXPECT_EQ(GetLastError(), 5);
  EXPECT_FALSE(IsDir("/Volumes/CorvelleNoSuchDisk"));
  EXPECT_EQ(Created, 0);
  EXPECT_EQ(Log.Text(), "Error - NxUtils.MakeSurePathExists called for a FTP/HTTP path.\n");
}

TEST(MakeSurePathExists, FailureBelowAFileIsLoggedWithItsCode) {
  testsupport::ScopedTempDir Dir;
  testsupport::WriteFile(Dir.Sub("file"), "x");
  ScopedRunLog Log(Dir.Sub("run.log"));
  int32_t Created = 0;
  TElWideStrings List;
  EXPECT_FALSE(MakeSurePathExists(W(Dir.Sub("file/sub/x")), Created, &List));
  // The file stands where the first missing folder level would go.
  EXPECT_EQ(GetLastError(), 183);
  EXPECT_EQ(LastFolderCreationError, 183);  // the code of the level it tried
  EXPECT_EQ(Created, 0);
  EXPECT_EQ(List.Count(), 0);
  EXPECT_EQ(Log.Text(), "Folder creation error 183: " + Dir.Sub("file") + "\n" +                    //
                            "Cannot create " + Dir.Sub("file/sub") + " (Error 183 creating " + Dir.Sub("file") +
                            ")\n" + "Cannot create " + Dir.Sub("file/sub/x") + " (Error 183 creating " +
                            Dir.Sub("file/sub") + ")\n");
}

TEST(MakeSurePathExists, WriteProtectedParentIsLeftAloneAndDenied) {
  testsupport::ScopedTempDir Dir;
  const std::string Prot = Dir.Sub("prot");
  const int Rc = testsupport::RunAsNobody([&] {
    if (::mkdir(Prot.c_str(), 0555) != 0) return 10;  // the user's own, write-protected folder
    int32_t Created = 0;
    if (MakeSurePathExists(W(Prot + "/a/b"), Created)) return 11;
    if (GetLastError() != 5 || LastFolderCreationError != 5) return 12;
    if (CreateSingleFolderW(W(Prot + "/a")) || GetLastError() != 5) return 13;
    return 0;
  });
  EXPECT_EQ(Rc, 0);
  struct stat St;
  ASSERT_EQ(::stat(Prot.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 07777, 0555u);
  EXPECT_FALSE(IsDir(Prot + "/a"));
}

TEST(MakeSurePathExists, ThreadsRacingForTheSameFolderAllSucceed) {
  testsupport::ScopedTempDir Dir;
  const WideString Target = W(Dir.Sub("r/s/t/u"));
  std::atomic<int> Failures{0}, TotalCreated{0};
  std::vector<std::thread> Threads;
  for (int I = 0; I < 8; ++I) {
    Threads.emplace_back([&] {
      int32_t Created = 0;
      if (!MakeSurePathExists(Target, Created)) ++Failures;
      TotalCreated += Created;
    });
  }
  for (std::thread& T : Threads) T.join();
  EXPECT_EQ(Failures, 0);
  EXPECT_GE(TotalCreated, 4);  // a level made by two threads at once counts for both
  EXPECT_TRUE(IsDir(Dir.Sub("r/s/t/u")));
}

TEST(CreateFolderViaFileManager, ResultCodes) {
  testsupport::ScopedTempDir Dir;
  EXPECT_EQ(CreateFolderViaFileManager(W(Dir.Sub("a:b"))), 0);
  EXPECT_TRUE(IsDir(Dir.Sub("a:b")));  // the colon stays a colon
  EXPECT_EQ(CreateFolderViaFileManager(W(Dir.Sub("a:b"))), 183);
  EXPECT_EQ(CreateFolderViaFileManager(W(Dir.Sub("missing/x"))), 3);

  SetLastError(0);
  EXPECT_TRUE(CreateSingleFolderW(W(Dir.Sub("a:b"))));  // exists afterwards: true
  EXPECT_EQ(GetLastError(), 183);
  EXPECT_FALSE(CreateSingleFolderW(W(Dir.Sub("missing/x"))));
  EXPECT_EQ(GetLastError(), 3);
}

TEST(FolderPredicates, RootDelimitersAndFolders) {
  testsupport::ScopedTempDir Dir;
  testsupport::WriteFile(Dir.Sub("f"), "x");
  ASSERT_EQ(::symlink(Dir.Path().c_str(), Dir.Sub("link").c_str()), 0);
  EXPECT_TRUE(IsRootPathW(u"/"));
  EXPECT_FALSE(IsRootPathW(u"//"));
  EXPECT_FALSE(IsRootPathW(u""));
  EXPECT_TRUE(IsPathDelimiterChar(u'/'));
  EXPECT_TRUE(IsPathDelimiterChar(u'\\'));
  EXPECT_FALSE(IsPathDelimiterChar(u':'));
  EXPECT_TRUE(IsFolderByAttributesW(W(Dir.Path())));
  EXPECT_TRUE(IsFolderByAttributesW(W(Dir.Sub("link"))));
  EXPECT_FALSE(IsFolderByAttributesW(W(Dir.Sub("f"))));
  EXPECT_FALSE(IsFolderByAttributesW(W(Dir.Sub("missing"))));
}

TEST(FileNameCleaning, RemoveAndMakeValid) {
  EXPECT_EQ(RemoveInvalidFileNameCharsW(u"a<b>|c?"), u"abc");
  EXPECT_EQ(RemoveInvalidFileNameCharsW(u"x:\"y\"*/\\"), u"x.'y'/\\");
  struct Case {
    WideString In;
    bool Keep;
    WideString Want;
  };
  for (const Case& C : std::vector<Case>{{u"My \"Job\": 1/2.", false, u"My !Job!. 1-2"},
                                        {u"My \"Job\": 1/2.", true, u"My 'Job'. 1-2"},
                                        {u"it's", false, u"it!s"},
                                        {u"...", false, u""},
                                        {u"a:.", false, u"a"}}) {
    SCOPED_TRACE(WideToUtf8(C.In));
    EXPECT_EQ(MakeValidFileNameW(C.In, C.Keep), C.Want);
  }
}

TEST(FileNameCleaning, EncodingShiftsInvalidAndLatin1Characters) {
  EXPECT_EQ(EncodeInvalidFileNameCharsW(u"a/b:c"), WideString(u"a\u062Fb\u063Ac"));
  EXPECT_EQ(EncodeInvalidFileNameCharsW(u"\"*/:<>?\\|"),
            WideString(u"\u0622\u062A\u062F\u063A\u063C\u063E\u063F\u065C\u067C"));
  EXPECT_EQ(EncodeInvalidFileNameCharsW(u"caf\u00E9 \u0151 \u00FF\u0080"),
            WideString(u"caf\u06E9 \u0151 \u06FF\u0680"));
  EXPECT_EQ(EncodeInvalidFileNameCharsW(u"Plain name-1.txt"), u"Plain name-1.txt");

  // Reversible: every name decodes back, and different names stay different.
  const std::vector<WideString> Names = {u"a/b", u"a:b", u"a\u00E9", u"a\u0151", u"a?b", u"a|b", u"\\\\srv"};
  for (size_t I = 0; I < Names.size(); ++I) {
    const WideString E = EncodeInvalidFileNameCharsW(Names[I]);
    SCOPED_TRACE(WideToUtf8(Names[I]));
    EXPECT_EQ(E.size(), Names[I].size());
    EXPECT_EQ(E.find_first_of(u"\"*/:<>?\\|"), WideString::npos);
    EXPECT_EQ(DecodeNameForTest(E), Names[I]);
    EXPECT_EQ(EncodeInvalidFileNameCharsW(Names[I]), E);  // stable key
    for (size_t J = 0; J < I; ++J) EXPECT_NE(E, EncodeInvalidFileNameCharsW(Names[J]));
  }
}

TEST(TElWideStrings, SortedListWithValuesAndDuplicates) {
  TElWideStrings L;
  L.SetSorted(true);
  EXPECT_EQ(L.AddObject(u"b\u00E9", 7), 0);
  L.Add(u"A");
  L.Add(u"c");
  EXPECT_EQ(L.Count(), 3);
  EXPECT_EQ(L.Get(0), u"A");
  EXPECT_EQ(L.IndexOf(u"a"), 0);  // letter case ignored
  EXPECT_EQ(L.IndexOf(u"b\u00E9"), 1);
  EXPECT_EQ(L.Value(1), 7);
  EXPECT_EQ(L.Value(0), 0);
  EXPECT_EQ(L.IndexOf(u"zz"), -1);

  L.Add(u"C");  // ignored as a duplicate
  EXPECT_EQ(L.Count(), 3);
  L.SetDuplicates(TStringList::TDuplicates::dupError);
  try {
    L.Add(u"c");
    FAIL() << "a duplicate was accepted";
  } catch (const std::invalid_argument& E) {
    EXPECT_NE(std::string(E.what()).find("duplicates"), std::string::npos);
  }
  EXPECT_THROW(L.Get(3), std::out_of_range);
}

TEST(TElWideStrings, CommaTextSplitsAndJoins) {
  struct Case {
    std::string Text;
    std::vector<std::string> Items;
  };
  for (const Case& C : std::vector<Case>{{"a,b", {"a", "b"}},
                                         {"  a  b ,c", {"a", "b", "c"}},
                                         {"a,,b", {"a", "", "b"}},
                                         {"a,", {"a"}},
                                         {"\"x y\",\"q\"\"t\",\"c,d\"", {"x y", "q\"t", "c,d"}},
                                         {"\"open", {"open"}},
                                         {"\\A\\B*?<A.TXT|B.TXT>", {"\\A\\B*?<A.TXT|B.TXT>"}},
                                         {"", {}}}) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(SplitCommaText(C.Text), C.Items);
  }
  // Every list comes back from its own comma text, empty items too.
  const std::vector<std::string> Items = {"", "a b", "q\"t", "c,d", "\xC3\xA9", "\ttab", "x"};
  EXPECT_EQ(JoinCommaText(Items), "\"\",\"a b\",\"q\"\"t\",\"c,d\",\xC3\xA9,\"\ttab\",x");
  EXPECT_EQ(SplitCommaText(JoinCommaText(Items)), Items);

  TElWideStrings L;
  L.SetCommaText(u"\\Docs*,\"\\My Files\"");
  ASSERT_EQ(L.Count(), 2);
  EXPECT_EQ(L.Get(1), u"\\My Files");
  EXPECT_EQ(L.CommaText(), "\\Docs*,\"\\My Files\"");
}
