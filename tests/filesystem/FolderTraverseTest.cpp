// The folder traverser: walking a fixture tree through the abstract
// interface, unreadable folders, item queries, renames and moves with their
// classification, the default answers, and the climb to the top folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <set>

#include "filesystem/NxFolderTraverse.h"
#include "foundation/NxUtils_winapi.h"
#include "tests/support/TestSupport.h"

namespace {

WideString W(const std::string& S) { return Utf8ToWide(S); }
std::string U(const WideString& S) { return WideToUtf8(S); }

// What a walk saw of one item.
struct Seen {
  uint32_t Attributes = 0;
  int64_t Size = 0;
  int64_t ModificationTime = 0;
  uint64_t Inode = 0;
  bool IsSymLink = false;
  // How often the walk met this path; more than 1 means that a listing repeated an item.
  int Count = 0;
};

// An unreadable folder appears in both maps: in Items because its parent's listing named it, and
// in Failed because its own listing was refused. The root has the key "" and is not an item
// itself.
struct WalkResult {
  std::map<std::string, Seen> Items;       // relative path -> item
  std::map<std::string, int32_t> Failed;   // relative folder -> FindFirst code
};

// Walks Root breadth-first through the abstract interface: one listing at a
// time, subfolders queued and listed after FindClose.
WalkResult Walk(tNxFolderTraverse& T, const std::string& Root, uint32_t Mask) {
  WalkResult R;
  std::deque<std::string> Queue{""};
  while (!Queue.empty()) {
    const std::string Rel = Queue.front();
    Queue.pop_front();
    PDirType E = nullptr;
    int32_t Code = T.FindFirst(W(Root + Rel + "/*"), Mask, E);
    // A failed FindFirst leaves no entry behind, so there is nothing to close and the walk goes on
    // with the next queued folder.
    if (Code != 0) {
      EXPECT_EQ(E, nullptr);
      EXPECT_EQ(T.LastError, Code);
      R.Failed[Rel] = Code;
      continue;
    }
    while (Code == 0) {
      const std::string Path = Rel + "/" + U(E->Name);
      // The lookup creates a zeroed record on first sight. The right-hand side below is built
      // completely before it is assigned, so S.Count + 1 still reads the old count.
      Seen& S = R.Items[Path];
      S = {E->Attributes, E->Size, E->ModificationTime, E->CatalogData.st_ino, E->IsSymLink, S.Count + 1};
      EXPECT_TRUE(E->StoredName.empty());
      EXPECT_EQ(E->NameFlags | E->NameFlags2, 0u);
      // All that is needed from E is copied or queued before FindNext, which takes E by reference
      // and may change it.
      if (E->Attributes & faDirectory) Queue.push_back(Path);
      Code = T.FindNext(E);
    }
    // 18 is the Windows code for no more files, the regular end of a listing; another code here
    // would mean that it broke off early.
    EXPECT_EQ(Code, 18);
    EXPECT_EQ(T.LastError, 18);
    T.FindClose(E);
    EXPECT_EQ(E, nullptr);
  }
  return R;
}

// Windows file times count 100-nanosecond steps from 1601, and 11644473600 is the number of
// seconds from there to 1970. For 1614834367 s and 123456700 ns this gives 13259307967 * 10000000
// + 1234567 = 132593079671234567, the literal that the test below expects for a.txt.
int64_t FileTimeOf(const timespec& T) { return (T.tv_sec + 11644473600LL) * 10000000LL + T.tv_nsec / 100; }

TEST(FolderTraverse, WalksEveryItemOfATreeOnceWithItsData) {
  testsupport::ScopedTempDir Dir;
  const std::string Root = Dir.Sub("tree");
  ASSERT_EQ(::mkdir(Root.c_str(), 0755), 0);
  // 8 folders of 8 subfolders of 40 files, plus a few special items: 2,633
  // files and 72 folders.
  std::map<std::string, int64_t> Files;  // relative path -> size
  std::set<std::string> Folders;
  for (int A = 0; A < 8; ++A) {
    const std::string FA = "/d" + std::to_string(A);
    ASSERT_EQ(::mkdir((Root + FA).c_str(), 0755), 0);
    Folders.insert(FA);
    for (int B = 0; B < 8; ++B) {
      const std::string FB = FA + "/e" + std::to_string(B);
      ASSERT_EQ(::mkdir((Root + FB).c_str(), 0755), 0);
      Folders.insert(FB);
      for (int C = 0; C < 40; ++C) {
        const std::string F = FB + "/f" + std::to_string(C) + ".dat";
        // The sizes run from 0 to 39 bytes, so empty files are covered and neighbours in a folder
        // differ in size.
        testsupport::WriteFile(Root + F, std::string(static_cast<size_t>(C), 'x'));
        Files[F] = C;
      }
    }
  }
  // Names that differ only by case stay two items; unusual names come through.
  for (const std::string F : {"/a.txt", "/A.txt", "/Grüße ñ.dat", "/with space", "/.hidden", "/d0/a*b?"}) {
    testsupport::WriteFile(Root + F, "12345");
    Files[F] = 5;
  }
  ASSERT_EQ(::symlink("a.txt", (Root + "/link").c_str()), 0);
  // The first element is the access time, the second the modification time. Its nanoseconds are a
  // multiple of 100, so the conversion to file time loses nothing.
  const timespec Times[2] = {{1600000000, 0}, {1614834367, 123456700}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (Root + "/a.txt").c_str(), Times, 0), 0);

  tNxWindowsFolderTraverse T;
  const WalkResult R = Walk(T, Root, faAnyFile | faSymLink);
  EXPECT_TRUE(R.Failed.empty());
  // The extra one is the symbolic link. Entries for "." or ".." would break this count, and would
  // also keep the walk from ending as it should.
  ASSERT_EQ(R.Items.size(), Files.size() + Folders.size() + 1);
  for (const auto& [Path, Size] : Files) {
    SCOPED_TRACE(Path);
    ASSERT_TRUE(R.Items.count(Path));
    const Seen& S = R.Items.at(Path);
    EXPECT_EQ(S.Count, 1);
    EXPECT_EQ(S.Size, Size);
    EXPECT_EQ(S.Attributes & (faDirectory | faSymLink), 0u);
    // lstat describes the item itself and does not follow links, so the listing is compared with
    // the directory's own entries.
    struct stat St;
    ASSERT_EQ(::lstat((Root + Path).c_str(), &St), 0);
    EXPECT_EQ(S.Inode, St.st_ino);
    EXPECT_EQ(S.ModificationTime, FileTimeOf(St.st_mtim));
  }
  for (const std::string& Path : Folders) {
    SCOPED_TRACE(Path);
    ASSERT_TRUE(R.Items.count(Path));
    EXPECT_EQ(R.Items.at(Path).Count, 1);
    EXPECT_NE(R.Items.at(Path).Attributes & faDirectory, 0u);
  }
  // A fixed number checks the conversion independently of FileTimeOf, which the loop above relies
  // on.
  EXPECT_EQ(R.Items.at("/a.txt").ModificationTime, 132593079671234567LL);
  EXPECT_TRUE(R.Items.at("/link").IsSymLink);
  EXPECT_NE(R.Items.at("/link").Attributes & faSymLink, 0u);
  EXPECT_NE(R.Items.at("/.hidden").Attributes & faHidden, 0u);

  // The any-file mask leaves the link out.
  const WalkResult Plain = Walk(T, Root, faAnyFile);
  // The traverser is used for a second full walk here, so the first must not have left a search or
  // an error in it that disturbs this one.
  EXPECT_EQ(Plain.Items.size(), R.Items.size() - 1);
  EXPECT_EQ(Plain.Items.count("/link"), 0u);
}

TEST(FolderTraverse, UnreadableFolderIsReportedAndTheWalkGoesOn) {
  testsupport::ScopedTempDir Dir;
  const std::string Root = Dir.Sub("tree");
  // Parents come before their children because mkdir creates one level at a time; the empty name
  // is the root of the tree.
  for (const std::string F : {"", "/open", "/open/deep", "/closed", "/closed/inner", "/later"})
    ASSERT_EQ(::mkdir((Root + F).c_str(), 0755), 0);
  testsupport::WriteFile(Root + "/open/deep/x", "x");
  testsupport::WriteFile(Root + "/closed/inner/y", "y");
  testsupport::WriteFile(Root + "/later/z", "z");
  ASSERT_EQ(::chmod((Root + "/closed").c_str(), 0700), 0);  // root's, shut to others

  // Each check returns a number of its own, so the value compared at the end tells which one
  // failed.
  const int Rc = testsupport::RunAsNobody([&] {
    tNxWindowsFolderTraverse T;
    const WalkResult R = Walk(T, Root, faAnyFile);
    // Walk reports its own findings through EXPECT, which does not stop it; this turns such a
    // failure into a result code too.
    if (::testing::Test::HasFailure()) return 1;
    // 5 is the Windows code for access denied.
    if (R.Failed.size() != 1 || R.Failed.count("/closed") == 0 || R.Failed.at("/closed") != 5) return 2;
    for (const char* P : {"/open", "/open/deep", "/open/deep/x", "/closed", "/later", "/later/z"})
      if (R.Items.count(P) != 1) return 3;
    // The five checked paths below the root besides "/closed" plus that folder itself make six;
    // "/closed/inner" must not show up.
    if (R.Items.size() != 6) return 4;
    // Entering it is refused the same way; the traverser's folder stays.
    if (T.ChDir(W(Root + "/open")) != 0) return 5;
    // The refusal has to be both returned and left as the thread's last error.
    if (T.ChDir(W(Root + "/closed")) != 5 || GetLastError() != 5) return 6;
    if (T.CurrentFolder() != W(Root + "/open")) return 7;
    // A folder that can't be looked at is answered with false as well, and only the 5 tells it
    // from one that doesn't exist, which gives 3.
    if (T.FolderExists(W(Root + "/closed/inner"), false) || T.LastError != 5) return 8;
    return 0;
  });
  EXPECT_EQ(Rc, 0);
}

TEST(FolderTraverse, FindFirstOfAFolderPathListsTheFolderItself) {
  testsupport::ScopedTempDir Dir;
  ASSERT_EQ(::mkdir(Dir.Sub("f").c_str(), 0755), 0);
  testsupport::WriteFile(Dir.Sub("f/a.txt"), "1");
  testsupport::WriteFile(Dir.Sub("f/A.txt"), "22");
  tNxWindowsFolderTraverse T;
  PDirType E = nullptr;
  // Without a mask the path names a single item, so the listing holds the folder and not its two
  // files.
  ASSERT_EQ(T.FindFirst(W(Dir.Sub("f")), faAnyFile, E), 0);
  ASSERT_NE(E, nullptr);
  EXPECT_EQ(E->Name, u"f");
  EXPECT_NE(E->Attributes & faDirectory, 0u);
  EXPECT_EQ(T.FindNext(E), 18);
  T.FindClose(E);

  // A mask is matched with case: only one of the two names.
  ASSERT_EQ(T.FindFirst(W(Dir.Sub("f/a.*")), faAnyFile, E), 0);
  EXPECT_EQ(E->Name, u"a.txt");
  // The two files have 1 and 2 bytes, so the size confirms that the data belongs to the name that
  // matched.
  EXPECT_EQ(E->Size, 1);
  EXPECT_EQ(T.FindNext(E), 18);
  T.FindClose(E);

  EXPECT_EQ(T.FindFirst(W(Dir.Sub("missing/*")), faAnyFile, E), 2);
  EXPECT_EQ(E, nullptr);
  EXPECT_EQ(T.LastError, 2);
  T.FindClose(E);  // harmless without an entry
}

TEST(FolderTraverse, ItemQueries) {
  testsupport::ScopedTempDir Dir;
  ASSERT_EQ(::mkdir(Dir.Sub("folder").c_str(), 0755), 0);
  testsupport::WriteFile(Dir.Sub("file"), "four");
  tNxWindowsFolderTraverse T;

  struct Case {
    std::string Name;
    bool AlsoFolders, Want;
    // What FoundAttributes must hold afterwards. A folder asked for as a file still yields false,
    // even with AlsoFolders set, but then its attributes are reported here.
    uint32_t WantFound;
    int64_t WantError;
  };
  for (const Case& C : std::vector<Case>{{"file", true, true, 0, 0},
                                         {"folder", true, false, faDirectory, 2},
                                         {"folder", false, false, 0, 2},
                                         {"missing", true, false, 0, 2},
                                         {"file/x", false, false, 0, 3}}) {
    SCOPED_TRACE(C.Name + (C.AlsoFolders ? " also folders" : ""));
    // A value that no case expects, so a call that left the field untouched would be noticed, also
    // where 0 is wanted.
    T.FoundAttributes = 77;
    EXPECT_EQ(T.FileExists(W(Dir.Sub(C.Name)), C.AlsoFolders, 0), C.Want);
    EXPECT_EQ(T.FoundAttributes, C.WantFound);
    EXPECT_EQ(T.LastError, C.WantError);
  }

  EXPECT_EQ(T.GetFileSize(W(Dir.Sub("file")), false, 0), 4);
  // Negative sizes are answers: -2 for a folder, -1 for an item that isn't there. An empty file
  // would be 0, so callers must test the sign before they use the number.
  EXPECT_EQ(T.GetFileSize(W(Dir.Sub("folder")), false, 0), -2);
  EXPECT_EQ(T.GetFileSize(W(Dir.Sub("missing")), false, 2), -1);
  EXPECT_EQ(T.LastError, 18);

  EXPECT_TRUE(T.FolderExists(W(Dir.Sub("folder")), false));
  EXPECT_EQ(T.LastError, 0);
  for (const std::string Name : {"missing", "file"}) {
    SCOPED_TRACE(Name);
    // Cleared in each round, so the text found below must come from this very call.
    T.LastErrorText.clear();
    EXPECT_FALSE(T.FolderExists(W(Dir.Sub(Name)), false));
    // A missing path and a plain file give the same code, 3, so it doesn't tell the two apart.
    EXPECT_EQ(T.LastError, 3);
    EXPECT_FALSE(T.LastErrorText.empty());
  }

  // Starts out as true so that the false below is proof that Delete wrote to it. Existed separates
  // a file that wasn't there from one that couldn't be removed.
  bool Existed = true;
  EXPECT_FALSE(T.Delete(W(Dir.Sub("missing")), Existed));
  EXPECT_FALSE(Existed);
  EXPECT_TRUE(T.Delete(W(Dir.Sub("file")), Existed));
  EXPECT_TRUE(Existed);
  EXPECT_FALSE(T.FileExists(W(Dir.Sub("file")), false, 0));
}

TEST(FolderTraverse, ChDirNeverChangesTheProcessFolder) {
  testsupport::ScopedTempDir Dir;
  ASSERT_EQ(::mkdir(Dir.Sub("sub").c_str(), 0755), 0);
  testsupport::WriteFile(Dir.Sub("sub/x.txt"), "abc");
  testsupport::WriteFile(Dir.Sub("plain"), "");
  char Before[4096];
  ASSERT_NE(::getcwd(Before, sizeof Before), nullptr);

  tNxWindowsFolderTraverse T;
  EXPECT_EQ(T.ChDir(W(Dir.Path())), 0);
  EXPECT_EQ(T.ChDir(u"sub"), 0);  // relative to the traverser's folder
  EXPECT_EQ(T.CurrentFolder(), W(Dir.Path() + "/sub"));
  char After[4096];
  ASSERT_NE(::getcwd(After, sizeof After), nullptr);
  EXPECT_STREQ(Before, After);

  // Relative paths start from the traverser's folder.
  EXPECT_TRUE(T.FileExists(u"x.txt", false, 0));
  EXPECT_EQ(T.GetFileSize(u"x.txt", false, 0), 3);
  PDirType E = nullptr;
  // A bare mask lists the traverser's own folder, which holds just x.txt at this point.
  ASSERT_EQ(T.FindFirst(u"*", faAnyFile, E), 0);
  EXPECT_EQ(E->Name, u"x.txt");
  T.FindClose(E);
  EXPECT_EQ(T.Rename(u"x.txt", u"y.txt"), rrOK);
  EXPECT_TRUE(::access(Dir.Sub("sub/y.txt").c_str(), F_OK) == 0);

  SetLastError(0);
  EXPECT_EQ(T.ChDir(W(Dir.Sub("missing"))), 2);
  EXPECT_EQ(GetLastError(), 2);
  // A file in place of a folder gives 3, a missing path 2. After both failures the traverser still
  // stands in the last folder it could enter.
  EXPECT_EQ(T.ChDir(W(Dir.Sub("plain"))), 3);
  EXPECT_EQ(T.CurrentFolder(), W(Dir.Path() + "/sub"));
}

TEST(FolderTraverse, RenamesAndMovesNeverReplace) {
  testsupport::ScopedTempDir Dir;
  // The two folders are the two ends of the moves below; neither call creates a missing target
  // folder here.
  ASSERT_EQ(::mkdir(Dir.Sub("a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(Dir.Sub("b").c_str(), 0755), 0);
  testsupport::WriteFile(Dir.Sub("a/one"), "1");
  testsupport::WriteFile(Dir.Sub("a/two"), "2");
  testsupport::WriteFile(Dir.Sub("a/x.txt"), "lower");
  testsupport::WriteFile(Dir.Sub("a/X.txt"), "upper");
  tNxWindowsFolderTraverse T;

  // A plain new name stays in the folder; a path moves the item.
  EXPECT_EQ(T.Rename(W(Dir.Sub("a/one")), u"uno"), rrOK);
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("a/uno")), "1");
  EXPECT_EQ(T.Rename(W(Dir.Sub("a/uno")), W(Dir.Sub("b/uno"))), rrOK);
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("b/uno")), "1");
  EXPECT_EQ(T.Move(W(Dir.Sub("b/uno")), W(Dir.Sub("a/back"))), rrOK);
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("a/back")), "1");

  // Onto an existing item, also one that differs only by case: refused,
  // both kept.
  EXPECT_EQ(T.Rename(W(Dir.Sub("a/back")), u"two"), rrDestExists);
  // On a file system that keeps case these are two files, so treating the names as one would
  // overwrite "upper" with "lower".
  EXPECT_EQ(T.Move(W(Dir.Sub("a/x.txt")), W(Dir.Sub("a/X.txt"))), rrDestExists);
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("a/two")), "2");
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("a/back")), "1");
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("a/x.txt")), "lower");
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("a/X.txt")), "upper");

  EXPECT_EQ(T.Rename(W(Dir.Sub("a/missing")), u"other"), rrOtherError);  // 2

  // A folder the mover may not write to: the source counts as locked (5).
  ASSERT_EQ(::chmod(Dir.Sub("a").c_str(), 0755), 0);
  // Mode 0755 lets others enter and read the folder but not write to it, so the source is found
  // and the rename itself is what gets refused.
  const int Rc = testsupport::RunAsNobody([&] {
    tNxWindowsFolderTraverse N;
    return N.Rename(W(Dir.Sub("a/two")), u"deux") == rrSourceLocked ? 0 : 1;
  });
  EXPECT_EQ(Rc, 0);
  EXPECT_EQ(testsupport::ReadFile(Dir.Sub("a/two")), "2");

  // Across file systems (17, below 32): another error, when the machine has
  // a second file system at hand.
  struct stat Here, Shm;
  // The device numbers must differ, or the move would simply succeed. Where there is no second
  // writable file system this part is skipped without failing.
  if (::stat(Dir.Path().c_str(), &Here) == 0 && ::stat("/dev/shm", &Shm) == 0 && Here.st_dev != Shm.st_dev &&
      ::access("/dev/shm", W_OK) == 0) {
    // The process id keeps test runs going on at the same time from using the same name.
    const std::string Away = "/dev/shm/h10b-traverse-" + std::to_string(::getpid());
    EXPECT_EQ(T.Move(W(Dir.Sub("a/two")), W(Away)), rrOtherError);
    // 17 is the Windows code for a move to a different device. Move reports it and does not fall
    // back to copying.
    EXPECT_EQ(GetLastError(), 17);
    ::unlink(Away.c_str());
  }
}

TEST(FolderTraverse, DefaultAnswers) {
  tNxWindowsFolderTraverse T;
  // The calls go through the base class, as a caller that knows just the abstract interface would
  // make them.
  tNxFolderTraverse& B = T;
  EXPECT_EQ(B.PathDelimiter(), u'/');
  EXPECT_TRUE(B.SupportsFolders());
  EXPECT_TRUE(B.SupportsRename());
  EXPECT_TRUE(B.HasOptionalFeature1());
  EXPECT_TRUE(B.CanSetTimestamp(true));
  EXPECT_TRUE(B.NotifyBackEnd("x", false, false));
  EXPECT_TRUE(B.NotifyBackEndValues(1, 2, 3));
  EXPECT_FALSE(B.SupportsRemoteMD5());
  EXPECT_FALSE(B.SwitchToAlternateMode());
  EXPECT_FALSE(B.IsSpecialProtocol());
  // Different nonzero values show that a refused query leaves both arguments as they were.
  int64_t V1 = 11, V2 = 22;
  EXPECT_FALSE(B.GetStorageInfo(V1, V2));
  EXPECT_EQ(V1, 11);
  EXPECT_EQ(V2, 22);
  EXPECT_THROW(B.MakeSureFolderExists(u"/x", 0, false, false), EAbstractError);
  EXPECT_THROW(B.GetRemoteMD5(u"/x"), EAbstractError);
  EXPECT_EQ(B.DisposeSearchData(nullptr), -1);
  B.Abort();
}

// A traverser whose ChDir accepts a fixed set of folders, to steer the climb.
class ProbeTraverser : public tNxFolderTraverse {
 public:
  std::set<WideString> Enterable;
  bool ThrowOnChDir = false;
  bool SawProbing = false;

  int32_t ChDir(const WideString& Path) override {
    // Notes the shared flag as it stands during the call, since it is expected to be cleared again
    // once the climb returns.
    SawProbing = ProbingParentFolders;
    if (ThrowOnChDir) throw std::runtime_error("gone");
    // Membership is by exact path, and everything else is refused with 5, access denied.
    return Enterable.count(Path) ? 0 : 5;
  }
  // The remaining overrides say that nothing exists, so the outcome of the climb rests on ChDir
  // alone.
  bool FolderExists(const WideString&, bool) override { return false; }
  bool FileExists(const WideString&, bool, int32_t) override { return false; }
  int64_t GetFileSize(const WideString&, bool, int32_t) override { return -1; }
  int32_t FindFirst(const WideString&, uint32_t, PDirType&, bool, bool, bool, int32_t, int32_t) override {
    return 18;
  }
  int32_t FindNext(PDirType&) override { return 18; }
  void FindClose(PDirType&) override {}
  int32_t DisposeSearchData(TSearchRecW*) override { return -1; }
};

TEST(FolderTraverse, FindTopAccessibleFolderClimbsWhileItCanEnter) {
  ProbeTraverser T;
  EXPECT_THROW(T.SupportsRename(), EAbstractError);  // the base asks feature 2

  struct Case {
    std::set<WideString> Enterable;
    WideString Start, WantFolder, Rel, WantRel;
  };
  // The climb starts at the parent, and the part it leaves behind goes in front of Rel as it is,
  // with no separator added: from /a/b/c to /a, "x" becomes "/b/cx". A leading ".." cancels one
  // climbed level instead, so two levels up turn "\..\..\d" into "\d", and one level turns "..\d"
  // into "d". With no enterable parent, both folder and Rel stay as given.
  for (const Case& C : std::vector<Case>{
           {{u"/a/b", u"/a"}, u"/a/b/c", u"/a", u"x", u"/b/cx"},
           {{u"/a/b"}, u"/a/b/c", u"/a/b", u"", u"/c"},
           {{}, u"/a/b/c", u"/a/b/c", u"keep", u"keep"},
           {{u"/a/b", u"/a"}, u"/a/b/c", u"/a", u"\\..\\..\\d", u"\\d"},
           {{u"/a/b"}, u"/a/b/c", u"/a/b", u"..\\d", u"d"},
           {{u"/a/b"}, u"/a/b/c", u"/a/b", u"\\..", u""},
       }) {
    SCOPED_TRACE(U(C.Start) + " rel " + U(C.Rel));
    T.Enterable = C.Enterable;
    WideString Folder, Rel = C.Rel;
    FindTopAccessibleFolder(T, Folder, C.Start, &Rel);
    EXPECT_EQ(U(Folder), U(C.WantFolder));
    EXPECT_EQ(U(Rel), U(C.WantRel));
  }
  // Outside the climb the flag is false, so a true here means it was set while ChDir ran.
  EXPECT_TRUE(T.SawProbing);
  EXPECT_FALSE(ProbingParentFolders);

  // Without a relative path, and when an error escapes.
  WideString Folder;
  T.Enterable = {u"/a/b"};
  FindTopAccessibleFolder(T, Folder, u"/a/b/c");
  EXPECT_EQ(Folder, u"/a/b");
  T.ThrowOnChDir = true;
  EXPECT_THROW(FindTopAccessibleFolder(T, Folder, u"/a/b/c"), std::runtime_error);
  // The flag is shared state; left set after an exception, it would make later folder changes look
  // like probing.
  EXPECT_FALSE(ProbingParentFolders);
}

TEST(FolderTraverse, FindTopAccessibleFolderWithTheLocalTraverser) {
  testsupport::ScopedTempDir Dir;
  ASSERT_EQ(::mkdir(Dir.Sub("p").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(Dir.Sub("p/q").c_str(), 0755), 0);
  // Takes the first path component: for "/tmp/x" the second slash is at 4, so substr(1, 3) gives
  // "tmp" and Top is "/tmp".
  const std::string Top = "/" + Dir.Path().substr(1, Dir.Path().find('/', 1) - 1);
  tNxWindowsFolderTraverse T;
  WideString Folder;
  FindTopAccessibleFolder(T, Folder, W(Dir.Sub("p/q")));
  EXPECT_EQ(U(Folder), Top);  // the root itself is never probed

  // A folder closed to the caller ends the climb below it.
  ASSERT_EQ(::chmod(Dir.Sub("p").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(Dir.Sub("p/q/r").c_str(), 0755), 0);
  // Getting into p/q requires passing through p, which is closed to this user, so already the
  // first step up fails and the start folder itself is the answer.
  const int Rc = testsupport::RunAsNobody([&] {
    tNxWindowsFolderTraverse N;
    WideString F;
    FindTopAccessibleFolder(N, F, W(Dir.Sub("p/q/r")));
    return F == W(Dir.Sub("p/q/r")) ? 0 : 1;
  });
  EXPECT_EQ(Rc, 0);
}

}  // namespace
