// The cache traverser over a real SQLite file-list database: a side listed
// from its entries, the listing falling back to the wrapped traverser, and
// folders it creates recorded for its side.
#include <sys/stat.h>

#include "tests/engine/profile/TestProfile.h"
#include "filesystem/SyncCacheTraverser.h"
#include "tests/engine/database/DatabaseFixture.h"
#include "tests/filesystem/TraverserListing.h"

using namespace dbtest;

using traversertest::List;

namespace {

constexpr int64_t kTime = 0x01CC3B5A12345678LL;

int32_t AddOnVolume(tIBOSyncDatabase& Db, const std::string& Path, int32_t Vol, int64_t Size) {
  tDatabaseRec Rec;
  Rec.Vol(Vol).Flags = dbfRecorded | dbfExists;
  Rec.Vol(Vol).FileSize = Size;
  Rec.Vol(Vol).FileTime = kTime;
  return Db.AddRecord(Utf8ToWide(Path), Rec, true);
}

// The local traverser with folder creation that always succeeds.
class TCreatingTraverser : public tNxWindowsFolderTraverse {
 public:
  bool MakeSureFolderExists(const WideString&, int32_t, bool, bool) override { return true; }
};

}  // namespace

TEST_F(DatabaseTest, CacheTraverserListsASideFromTheDatabase) {
  OpenWithVolumes();
  ASSERT_GT(AddOnVolume(*Db, "/sub/a.txt", 1, 1024), 0);
  ASSERT_GT(AddOnVolume(*Db, "/sub/x/y.txt", 1, 5), 0);
  ASSERT_GT(AddOnVolume(*Db, "/sub/right-only.txt", 2, 7), 0);

  // The side itself: a real folder that holds something else.
  const std::string Side = Dir.Sub("side");
  ASSERT_EQ(::mkdir(Side.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((Side + "/sub").c_str(), 0700), 0);
  testsupport::WriteFile(Side + "/sub/on-disk.txt", "abc");

  tNxCacheFolderTraverse T(std::make_unique<TCreatingTraverser>(), Db.get(), nullptr, true);
  T.BaseFolder = Utf8ToWide(Side);
  PDirType E = nullptr;
  ASSERT_EQ(T.FindFirst(Utf8ToWide(Side + "/sub/*"), faAnyFile, E), 0);
  EXPECT_TRUE(T.ListedFromCache);
  EXPECT_EQ(E->Name, u"a.txt");
  EXPECT_EQ(E->Size, 1024);
  EXPECT_EQ(E->Attributes, 32u);
  EXPECT_EQ(E->ModificationTime, kTime);
  ASSERT_EQ(T.FindNext(E), 0);
  EXPECT_EQ(E->Name, u"x");  // its folder entry, made with y.txt
  EXPECT_EQ(E->Attributes, 16u);
  EXPECT_EQ(T.FindNext(E), 18);
  T.FindClose(E);
  EXPECT_EQ(List(T, Side + "/sub/x/*"), "y.txt:5:32 =18");
  EXPECT_EQ(List(T, Side + "/*"), "sub:0:16 =18");
  EXPECT_EQ(List(T, Side + "/missing/*"), "=3");

  // A mask the database cannot serve: the side lists it.
  EXPECT_EQ(List(T, Side + "/sub/*.txt"), "on-disk.txt:3:0 =18");
  EXPECT_FALSE(T.ListedFromCache);

  // The right side has only right-only.txt and the folders made for it.
  tNxCacheFolderTraverse R(std::make_unique<tNxWindowsFolderTraverse>(), Db.get(), nullptr, false);
  R.BaseFolder = Utf8ToWide(Side);
  EXPECT_EQ(List(R, Side + "/sub/*"), "right-only.txt:7:32 =18");

  // A folder the side creates is recorded for it.
  EXPECT_TRUE(T.MakeSureFolderExists(Utf8ToWide(Side + "/sub/new/deeper"), 0, false, false));
  WideString Path = u"/sub/new/deeper";
  const int32_t ID = Db->FindRecord(Path, true);
  ASSERT_GT(ID, 0);
  tDatabaseRec Rec;
  ASSERT_TRUE(Db->ReadEntryByID(ID, Rec));
  EXPECT_EQ(Rec.Vol(1).Flags, 7);
  EXPECT_EQ(Rec.Vol(2).Flags, 0);
  EXPECT_EQ(List(T, Side + "/sub/new/*"), "deeper:0:16 =18");
}

TEST_F(DatabaseTest, CacheTraverserWithoutDataForItsSideAsksTheSide) {
  OpenWithVolumes();
  ASSERT_GT(AddOnVolume(*Db, "/only-right.txt", 2, 7), 0);
  const std::string Side = Dir.Sub("side");
  ASSERT_EQ(::mkdir(Side.c_str(), 0700), 0);
  testsupport::WriteFile(Side + "/left.txt", "12");
  tNxCacheFolderTraverse T(std::make_unique<tNxWindowsFolderTraverse>(), Db.get(), nullptr, true);
  T.BaseFolder = Utf8ToWide(Side);
  EXPECT_EQ(List(T, Side + "/*"), "left.txt:2:0 =18");
  EXPECT_FALSE(T.ListedFromCache);
  EXPECT_EQ(T.VolIdx(), 1);
}

// A run settles the profile's database base paths to the full paths of its
// sides; the entries stay relative to those folders. The side is listed from
// its entries for a run over the same folders and for one whose base folder
// lies below the recorded one.
TEST(CacheTraverserBasePaths, EntriesOfASideWithSettledBasePathsKeepTheirNames) {
  testsupport::ScopedTempDir Dir;
  const std::string Left = Dir.Sub("left"), Right = Dir.Sub("right"), Restored = Dir.Sub("restored");
  for (const std::string& F : {Left, Right, Right + "/sub", Restored}) ASSERT_EQ(::mkdir(F.c_str(), 0700), 0);
  TestProfile Profile(u"Vault");
  tIBOSyncDatabase Db(&Profile);
  ASSERT_TRUE(Db.OpenDB(Utf8ToWide(Dir.Sub("db/vault.syncsq3db")), false, true));
  Db.DetermineLeftRightVolumes(Utf8ToWide(Left), Utf8ToWide(Right), Profile.DBLeftBasePath, Profile.DBRightBasePath,
                               true);
  ASSERT_EQ(WideToUtf8(Profile.DBRightBasePath), Right);
  const int32_t Vol = Db.RightVolIdx;
  ASSERT_GT(AddOnVolume(Db, "/a.bin", Vol, 70000), 0);
  ASSERT_GT(AddOnVolume(Db, "/c.txt", Vol, 4), 0);
  ASSERT_GT(AddOnVolume(Db, "/sub/d.txt", Vol, 9), 0);
  tDatabaseRec Sub;
  Sub.Vol(Vol).Flags = dbfRecorded | dbfExists | dbfFolder;
  ASSERT_GT(Db.AddRecord(u"/sub", Sub, true), 0);
  Db.CloseDB(false, false, 0);

  struct TCase {
    std::string RunRight, Listed, Expected;
  };
  for (const TCase& C : {TCase{Right, Right + "/*", "a.bin:70000:32 c.txt:4:32 sub:0:16 =18"},
                         TCase{Right, Right + "/sub/*", "d.txt:9:32 =18"},
                         TCase{Right + "/sub", Right + "/sub/*", "d.txt:9:32 =18"}}) {
    SCOPED_TRACE(C.RunRight + " listing " + C.Listed);
    // The restoring run: a new left folder, the backup's folders as stored.
    TestProfile Restore(u"Vault");
    Restore.DBLeftBasePath = Profile.DBLeftBasePath;
    Restore.DBRightBasePath = Profile.DBRightBasePath;
    tIBOSyncDatabase Again(&Restore);
    ASSERT_TRUE(Again.OpenDB(Utf8ToWide(Dir.Sub("db/vault.syncsq3db")), true, true));
    Again.DetermineLeftRightVolumes(Utf8ToWide(Restored), Utf8ToWide(C.RunRight), Restore.DBLeftBasePath,
                                    Restore.DBRightBasePath, true);
    ASSERT_EQ(Again.RightVolIdx, Vol);
    tNxCacheFolderTraverse T(std::make_unique<tNxWindowsFolderTraverse>(), &Again, nullptr, false);
    T.BaseFolder = Utf8ToWide(C.RunRight);
    EXPECT_EQ(List(T, C.Listed), C.Expected);
    EXPECT_TRUE(T.ListedFromCache);
    Again.CloseDB(false, false, 0);
  }
}
