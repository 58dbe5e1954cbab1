// The cache traverser over a database in memory: entries of this side,
// implied folders, right-side alternates, what goes to the wrapped traverser,
// the database's side settings, and the answers without a wrapped traverser.
#include <gtest/gtest.h>

#include "filesystem/SyncCacheTraverser.h"
#include "foundation/NxGlobal.h"
#include "tests/filesystem/FakeFileListDatabase.h"
#include "tests/filesystem/TraverserListing.h"
#include "tests/support/ScopedRunLog.h"
#include "tests/support/TestSupport.h"

using fakedb::TFakeFileListDatabase;

using traversertest::List;

namespace {

// Answers every request with a fixed value and records the paths asked.
class TRecordingTraverser : public tNxFolderTraverse {
 public:
  // FindNext leaves no entry here, so one complete listing adds exactly two: FindFirst and
  // FindClose.
  std::vector<std::string> Calls;
  // The comma runs Note first and then gives the value to return; the other one-line overrides do
  // the same.
  int32_t ChDir(const WideString& Path) override { return Note("ChDir", Path), 0; }
  bool FolderExists(const WideString& Path, bool) override { return Note("FolderExists", Path), true; }
  bool FileExists(const WideString& Path, bool, int32_t) override {
    Note("FileExists", Path);
    LastError = 0;
    return true;
  }
  // Differs from the 10 bytes the database holds for a.txt, so the result tells who answered.
  int64_t GetFileSize(const WideString& Path, bool, int32_t) override { return Note("GetFileSize", Path), 77; }
  // The entry is allocated here and freed in FindClose, so each successful FindFirst needs its
  // FindClose. Only the name is filled in.
  int32_t FindFirst(const WideString& Path, uint32_t, PDirType& Entry, bool, bool, bool, int32_t, int32_t) override {
    Note("FindFirst", Path);
    Entry = new DirType;
    Entry->Name = u"wrapped";
    return 0;
  }
  // 18 ends a listing, which the List helper shows as "=18"; this traverser therefore has one
  // entry.
  int32_t FindNext(PDirType&) override { return 18; }
  void FindClose(PDirType& Entry) override {
    Calls.push_back("FindClose");
    delete Entry;
    Entry = nullptr;
  }
  int32_t DisposeSearchData(TSearchRecW*) override { return -1; }
  bool HasOptionalFeature1() override { return true; }
  bool HasOptionalFeature2() override { return true; }
  bool MakeSureFolderExists(const WideString& Path, int32_t, bool, bool) override {
    return Note("MakeSureFolderExists", Path), true;
  }

 private:
  void Note(const char* What, const WideString& Path) { Calls.push_back(std::string(What) + " " + WideToUtf8(Path)); }
};

// Both 32-bit halves are non-zero, so a time cut to 32 bits would not compare equal.
constexpr int64_t kTime = 0x01D5000012345678LL;

// Volume 1 is the left side and volume 2 the right. A row added without further changes counts as
// a present plain file on both; the tests rely on the differences made here for volume 1.
class CacheTraverserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Db.LeftVolIdx = 1;
    Db.RightVolIdx = 2;
    // A row with flags 7 is listed as a folder, attribute 16.
    Db.Add("/sub", "").Vol(1).Flags = 7;
    tDatabaseRec& A = Db.Add("/sub/a.txt", "/sub", 10);
    A.Vol(1).FileTime = kTime;
    tDatabaseRec& Dir = Db.Add("/sub/dir", "/sub");
    Dir.Vol(1).Flags = Dir.Vol(2).Flags = 7;
    Db.Add("/sub/gone", "/sub").Vol(1).Flags = dbfRecorded;  // recorded, not present here
    Db.Add("/sub/link", "/sub", 3).Vol(1).Flags = dbfRecorded | dbfExists | dbfSymlink;
    // Rows deeper than their folder: the folders are implied.
    Db.Add("/sub/x/y.txt", "/sub");
    // A second row below "x", so that the implied folder has to be listed once and not once per
    // row.
    Db.Add("/sub/x/z.txt", "/sub");
    Db.Add("/sub/dir/inner", "/sub");
  }
  // Wrapped is taken before the move and stays valid only while the traverser that then owns the
  // object lives. Without a wrapped traverser W is destroyed on return, so the pointer is cleared.
  // A test for another base folder changes BaseFolder before its first listing.
  std::unique_ptr<tNxCacheFolderTraverse> Make(bool IsLeft, bool WithWrapped = true) {
    auto W = std::make_unique<TRecordingTraverser>();
    Wrapped = W.get();
    auto T = std::make_unique<tNxCacheFolderTraverse>(WithWrapped ? std::move(W) : nullptr, &Db, &Contents, IsLeft);
    if (!WithWrapped) Wrapped = nullptr;
    T->BaseFolder = u"/base";
    return T;
  }

  TFakeFileListDatabase Db;
  // Keeps a pointer to Db and so is declared after it: members are built in this order and
  // destroyed in reverse.
  TFolderContents Contents{&Db};
  TRecordingTraverser* Wrapped = nullptr;
};

}  // namespace

// The rows come first, in database order, and "gone" is left out because it is not present on this
// side. The expected attributes are 32 for a file, 16 for a folder and 64 for a link.
TEST_F(CacheTraverserTest, ListsTheSidesEntriesThenImpliedFolders) {
  auto T = Make(true);
  EXPECT_TRUE(T->CacheAllowed);
  PDirType E = nullptr;
  ASSERT_EQ(T->FindFirst(u"/base/sub/*", faAnyFile, E), 0);
  EXPECT_TRUE(T->ListedFromCache);
  EXPECT_EQ(Db.FoldersAsked.back(), u"/sub");
  EXPECT_EQ(E->Name, u"a.txt");
  EXPECT_EQ(E->Size, 10);
  EXPECT_EQ(E->Attributes, 32u);
  EXPECT_EQ(E->ModificationTime, kTime);
  ASSERT_EQ(T->FindNext(E), 0);
  EXPECT_EQ(E->Name, u"dir");
  EXPECT_EQ(E->Attributes, 16u);
  ASSERT_EQ(T->FindNext(E), 0);
  EXPECT_EQ(E->Name, u"link");
  EXPECT_EQ(E->Attributes, 64u);
  EXPECT_TRUE(E->IsSymLink);
  ASSERT_EQ(T->FindNext(E), 0);
  EXPECT_EQ(E->Name, u"x");  // once, after the rows; "dir" came as a row
  EXPECT_EQ(E->Attributes, 16u);
  EXPECT_EQ(E->Size, 0);
  EXPECT_EQ(E->ModificationTime, 0);
  EXPECT_FALSE(E->IsSymLink);
  EXPECT_EQ(T->FindNext(E), 18);
  T->FindClose(E);
  EXPECT_TRUE(Wrapped->Calls.empty());

  // The top folder, a folder the database does not know, an empty one.
  EXPECT_EQ(List(*T, "/base/*"), "sub:0:16 =18");
  // 3 means that the folder is not known. This answer too comes from the cache and is not passed
  // on.
  EXPECT_EQ(List(*T, "/base/nowhere/*"), "=3");
  EXPECT_TRUE(T->ListedFromCache);
  // "inner" is filed under "/sub", so "/sub/dir" has no rows of its own; being known as a folder,
  // it gives an empty listing and not 3.
  EXPECT_EQ(List(*T, "/base/sub/dir/*"), "=18");
  EXPECT_TRUE(Wrapped->Calls.empty());
}

TEST_F(CacheTraverserTest, WhatTheDatabaseCannotServeGoesToTheWrappedTraverser) {
  auto T = Make(true);
  for (const char* Path : {"/base/sub/abc", "/base/sub/abc*", "/base/sub/*.txt", "/elsewhere/*", "/basement/*"}) {
    SCOPED_TRACE(Path);
    Wrapped->Calls.clear();
    EXPECT_EQ(List(*T, Path), "wrapped:1000:0 =18");
    EXPECT_FALSE(T->ListedFromCache);
    ASSERT_EQ(Wrapped->Calls.size(), 2u);
    EXPECT_EQ(Wrapped->Calls[0], std::string("FindFirst ") + Path);
  }
  // The switch is read for each listing, so the same traverser can go back to the cache
  // afterwards.
  T->CacheAllowed = false;
  EXPECT_EQ(List(*T, "/base/sub/*"), "wrapped:1000:0 =18");
  T->CacheAllowed = true;
  EXPECT_EQ(List(*T, "/base/sub/*"), "a.txt:10:32 dir:0:16 link:3:64 x:0:16 =18");

  // A side the database holds nothing for (volume 3 has no present entry).
  Db.LeftVolIdx = 3;
  auto U = Make(true);
  EXPECT_EQ(List(*U, "/base/sub/*"), "wrapped:1000:0 =18");
  EXPECT_EQ(U->VolIdx(), 3);
  // Nor does an empty database.
  TFakeFileListDatabase Empty;
  Empty.LeftVolIdx = 1;
  tNxCacheFolderTraverse V(std::make_unique<TRecordingTraverser>(), &Empty, nullptr, true);
  V.BaseFolder = u"/base";
  EXPECT_EQ(List(V, "/base/*"), "wrapped:1000:0 =18");
}

// The side's volume is looked up again for each listing. If the check for data were not made once
// 0 has become 3, the second listing would come from a database without entries for that side.
TEST_F(CacheTraverserTest, SideNotYetKnownIsCheckedOnceKnown) {
  Db.LeftVolIdx = 0;
  auto T = Make(true);
  EXPECT_EQ(List(*T, "/base/sub/*"), "wrapped:1000:0 =18");
  Db.LeftVolIdx = 3;  // known now, and without data
  EXPECT_EQ(List(*T, "/base/sub/*"), "wrapped:1000:0 =18");
}

TEST_F(CacheTraverserTest, RightSideEntriesWithAlternates) {
  Db.Rows.clear();
  tDatabaseRec& R = Db.Add("/report.txt", "", 500);
  R.Vol(2).Flags = dbfRecorded | dbfExists | dbfHasAlternates | 0x20 | 0x10;
  // Above the 16-bit range: expected back as 65535, the largest value, and not wrapped around to
  // 4464.
  R.Vol(2).SplitZipParts = 70000;
  R.Vol(2).SeqID = 4;
  R.Vol(2).SeqNum = 9;
  R.Vol(2).DependsOn = 8;
  R.Vol(2).CPKind = 2;
  R.OrigName(2) = u"report.txt.stored";
  // The first name is the row itself and is not listed again. "/report (3).txt" would fit, but it
  // stands behind "/other.txt", where the reading stops.
  Db.AlternatesOf[R.FileID] = {u"/report.txt", u"/report (2).txt", u"/other.txt", u"/report (3).txt"};
  Db.Add("/zeta", "", 1);
  Db.UseRightOffset = false;
  Db.LeftBasePath = u"/left";

  auto T = Make(false);
  T->BaseFolder = u"/right";
  PDirType E = nullptr;
  ASSERT_EQ(T->FindFirst(u"/right/*", faAnyFile, E), 0);
  EXPECT_EQ(E->Name, u"report.txt");
  EXPECT_EQ(E->StoredName, u"report.txt.stored");
  EXPECT_EQ(E->NameFlags, kNameFlagTimeTag | kNameFlagPackage);
  EXPECT_EQ(E->SplitZipParts, 65535);
  EXPECT_EQ(E->ChainId, 4);
  EXPECT_EQ(E->ChainSequence, 9);
  EXPECT_EQ(E->ChainOther, 8);
  EXPECT_EQ(E->ChainKind, 2);
  ASSERT_EQ(T->FindNext(E), 0);
  EXPECT_EQ(E->Name, u"report (2).txt");
  // An alternate does not take over the 500 bytes of its row.
  EXPECT_EQ(E->Size, 1000);
  EXPECT_EQ(E->Attributes, 32u);
  ASSERT_EQ(T->FindNext(E), 0);  // "other.txt" ends the alternates
  EXPECT_EQ(E->Name, u"zeta");
  // Nothing of the stored form of report.txt may carry over into the next row.
  EXPECT_EQ(E->NameFlags, 0u);
  EXPECT_EQ(E->StoredName, u"");
  EXPECT_EQ(T->FindNext(E), 18);
  T->FindClose(E);
  // The side settings the listing used are put back.
  EXPECT_FALSE(Db.UseRightOffset);
  EXPECT_EQ(Db.LeftBasePath, u"/left");

  // The left side gets no alternates and no stored-form flags.
  auto L = Make(true);
  L->BaseFolder = u"/left";
  EXPECT_EQ(List(*L, "/left/*"), "report.txt:500:32 zeta:1:32 =18");
}

TEST_F(CacheTraverserTest, HandledPathsOfAMovedSide) {
  // The right side's base folder is now the recorded one's subfolder "sub":
  // its stored paths carry "/sub" in front.
  Db.RightPathOffset = u"/..";
  auto T = Make(false);
  T->BaseFolder = u"/newbase/sub";
  // "gone" and "link" are plain files here because their flags were changed for volume 1 only. The
  // path below the base is empty and becomes "/sub" through the offset.
  EXPECT_EQ(List(*T, "/newbase/sub/*"), "a.txt:10:32 dir:0:16 gone:0:32 link:3:32 x:0:16 =18");
  EXPECT_EQ(Db.FoldersAsked.back(), u"/sub");
}

// With nothing to forward to, FileExists is answered from the database, while size, checksum and
// folder creation give their failure values even for a file that the database knows.
TEST_F(CacheTraverserTest, WithoutWrappedTraverser) {
  auto T = Make(true, false);
  EXPECT_TRUE(T->FileExists(u"/base/sub/a.txt", false, 0));
  EXPECT_EQ(T->LastError, 0);
  // Cleared first, so that the 16 below must come from the next call: a folder is no file, but its
  // attributes are still reported.
  T->FoundAttributes = 0;
  EXPECT_FALSE(T->FileExists(u"/base/sub/dir", true, 0));
  EXPECT_EQ(T->FoundAttributes, 16u);
  EXPECT_FALSE(T->FileExists(u"/base/sub/gone", false, 0));
  EXPECT_FALSE(T->FileExists(u"/base/sub/nothing", false, 0));
  EXPECT_FALSE(T->FileExists(u"/elsewhere/a.txt", false, 0));
  EXPECT_TRUE(T->SupportsFolders());
  EXPECT_FALSE(T->SupportsRename());
  EXPECT_EQ(T->GetFileSize(u"/base/sub/a.txt", false, 0), -1);
  EXPECT_EQ(T->ChDir(u"/base"), 3);
  EXPECT_EQ(T->GetRemoteMD5(u"/base/sub/a.txt"), TMD5());
  EXPECT_FALSE(T->MakeSureFolderExists(u"/base/new", 0, false, false));
  // A pattern the database cannot serve ends in 3 when no traverser is left to ask.
  EXPECT_EQ(List(*T, "/base/sub/*.txt"), "=3");
}

TEST_F(CacheTraverserTest, ForwardedOperationsAndUnwrapping) {
  auto T = Make(true);
  EXPECT_TRUE(T->FileExists(u"/base/nothing", false, 0));  // the side answers, not the database
  EXPECT_EQ(T->GetFileSize(u"/base/sub/a.txt", false, 0), 77);
  EXPECT_TRUE(T->SupportsRename());
  EXPECT_EQ(Wrapped->Calls[0], "FileExists /base/nothing");

  // New folders are recorded for this side, relative to the base folder.
  EXPECT_TRUE(T->MakeSureFolderExists(u"/base/sub/new", 0, false, false));
  // With the third argument true the last part is a file name, so only "/sub/new2" is recorded.
  // The folder outside the base is still made by the wrapped traverser but not recorded, hence two
  // paths.
  EXPECT_TRUE(T->MakeSureFolderExists(u"/base/sub/new2/file.txt", 0, true, false));
  EXPECT_TRUE(T->MakeSureFolderExists(u"/outside/new", 0, false, false));
  ASSERT_EQ(Db.PathsRecorded.size(), 2u);
  EXPECT_EQ(Db.PathsRecorded[0], u"/sub/new");
  EXPECT_EQ(Db.PathsRecorded[1], u"/sub/new2");
  EXPECT_EQ(Db.VolumesRecorded[0], 1);

  // Kept for comparing addresses, since ownership moves from T through Base to Real. Given a
  // traverser that is not a cache, GetUnderlyingTraverser hands back the same object.
  TRecordingTraverser* Inner = Wrapped;
  std::unique_ptr<tNxFolderTraverse> Base = std::move(T);
  std::unique_ptr<tNxFolderTraverse> Real = tNxCacheFolderTraverse::GetUnderlyingTraverser(std::move(Base));
  EXPECT_EQ(Real.get(), Inner);
  EXPECT_EQ(tNxCacheFolderTraverse::GetUnderlyingTraverser(std::move(Real)).get(), Inner);
}

TEST_F(CacheTraverserTest, TimingLineWhenAsked) {
  testsupport::ScopedTempDir Temp;
  testsupport::ScopedRunLog Log(Temp.Sub("run.log"));
  // A global switch, so it must be off again before other tests run. Making and dropping a
  // traverser is enough to write the line, and without a listing all four times are zero.
  CacheTimingLog = true;
  { auto T = Make(true); }
  CacheTimingLog = false;
  { auto T = Make(true); }
  EXPECT_EQ(Log.Text(), "Cache Timing - GotoFolder: 0.00s, ReadRec: 0.00s, Alternates: 0.00s, NextFile: 0.00\n");
}
