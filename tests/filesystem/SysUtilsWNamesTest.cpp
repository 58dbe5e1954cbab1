// Listing names that are not UTF-8 or that hold wildcard characters.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "filesystem/SysUtilsW.h"
#include "tests/support/TestSupport.h"

// Linux names are bytes: one that is not UTF-8 must be listed as its own item
// and lead back to the same file.
TEST(SysUtilsWNames, NamesThatAreNotUtf8ListAndReopen) {
  testsupport::ScopedTempDir Dir;
  testsupport::WriteFile(Dir.Sub("caf\xE9"), "latin1");
  testsupport::WriteFile(Dir.Sub("caf\xE8"), "other");
  TSearchRecW Rec;
  std::set<WideString> Names;
  for (int64_t Code = FindFirstW(Utf8ToWide(Dir.Path() + "/*"), 63, Rec, false, false); Code == 0;
       Code = FindNextW(Rec))
    Names.insert(Rec.Name);
  FindCloseW(Rec);
  ASSERT_EQ(Names.size(), 2u);
  for (const WideString& Name : Names) {
    SCOPED_TRACE(WideToUtf8(Name));
    EXPECT_TRUE(FileExistsW(Utf8ToWide(Dir.Path() + "/") + Name));
  }
  EXPECT_EQ(Names.count(Utf8ToWide("caf\xE9")), 1u);
}

TEST(SysUtilsWNames, WildcardCharactersInNamesAreListed) {
  testsupport::ScopedTempDir Dir;
  for (const char* Name : {"*lead", "mid*dle", "q?", "[set]"}) testsupport::WriteFile(Dir.Sub(Name), "x");
  TSearchRecW Rec;
  std::set<std::string> Names;
  for (int64_t Code = FindFirstW(Utf8ToWide(Dir.Path() + "/*"), 63, Rec, false, false); Code == 0;
       Code = FindNextW(Rec))
    Names.insert(WideToUtf8(Rec.Name));
  FindCloseW(Rec);
  EXPECT_EQ(Names, (std::set<std::string>{"*lead", "mid*dle", "q?", "[set]"}));
}

// Names are the bytes on disk: a decomposed and a precomposed spelling of the
// same word are two items, listed as stored and found each under its own name.
TEST(SysUtilsWNames, DecomposedAndPrecomposedNamesStayApart) {
  testsupport::ScopedTempDir Dir;
  const WideString Decomposed = u"cafe\u0301", Precomposed = u"caf\u00E9";
  testsupport::WriteFile(Dir.Sub(WideToUtf8(Decomposed)), "nfd");
  testsupport::WriteFile(Dir.Sub(WideToUtf8(Precomposed)), "nfc");
  TSearchRecW Rec;
  std::set<WideString> Names;
  for (int64_t Code = FindFirstW(Utf8ToWide(Dir.Path() + "/caf*"), 63, Rec); Code == 0; Code = FindNextW(Rec))
    Names.insert(Rec.Name);
  FindCloseW(Rec);
  EXPECT_EQ(Names, (std::set<WideString>{Decomposed, Precomposed}));
  const WideString Folder = Utf8ToWide(Dir.Path() + "/");
  EXPECT_EQ(testsupport::ReadFile(WideToUtf8(Folder + DecomposeWide(Precomposed))), "nfc");
  EXPECT_TRUE(RenameFileW(Folder + Decomposed, Folder + u"moved"));
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("moved")), "nfd");
  EXPECT_TRUE(FileExistsW(Folder + Precomposed));
  EXPECT_FALSE(FileExistsW(Folder + Decomposed));
}

// FileExistsW answers as a single-item FindFirstW does: the path without a
// trailing slash, links followed, any kind of item that is there.
TEST(SysUtilsWNames, FileExistsAgreesWithASingleItemLook) {
  testsupport::ScopedTempDir Dir;
  testsupport::WriteFile(Dir.Sub("file"), "x");
  testsupport::WriteFile(Dir.Sub("q?"), "x");
  ASSERT_EQ(::mkdir(Dir.Sub("folder").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("file", Dir.Sub("to-file").c_str()), 0);
  ASSERT_EQ(::symlink("folder", Dir.Sub("to-folder").c_str()), 0);
  ASSERT_EQ(::symlink("missing", Dir.Sub("dangling").c_str()), 0);
  const struct {
    const char* Name;
    bool Exists;
  } Cases[] = {
      {"file", true},        {"file/", true},     {"folder", true},     {"folder/", true},
      {"to-file", true},     {"to-folder", true}, {"q?", true},         {"q*", false},
      {"dangling", false},   {"missing", false},  {"missing/", false},  {"file/inner", false},
      {"missing/inner", false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const WideString Path = Utf8ToWide(Dir.Sub(C.Name));
    EXPECT_EQ(FileExistsW(Path), C.Exists);
    TSearchRecW Rec;
    EXPECT_EQ(FindFirstW(Path, faAnyFile, Rec, false, true) == 0, C.Exists);
  }
  EXPECT_TRUE(FileExistsW(u"/"));
}
