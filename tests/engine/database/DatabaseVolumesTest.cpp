// Volume slots and path offsets: volume and system IDs, slot matching and
// reuse, offsets between current and recorded base folders, the spare volume.
#include "tests/engine/database/DatabaseFixture.h"

using namespace dbtest;

TEST(VolumeID, SystemIDAndHash) {
  struct Case {
    WideString Path;
    std::string SysID;
    uint32_t ID;
  };
  for (const Case& C : std::vector<Case>{{u"/Volumes/Disk/Data", "//Volumes/Disk/Data", 414442369},
                                         {u"/backup/1abc2", "//backup/1abc2", 956179763},
                                         {u"/backup/2abc1", "//backup/2abc1", 956179763},
                                         {u"ftp://user:secret@host/dir", "/host/dir", 0},
                                         {u"GDOCS://account/folder", "account/folder", 0}}) {
    SCOPED_TRACE(WideToUtf8(C.Path));
    std::string SysID;
    const uint32_t ID = tSyncDatabase::ComputeVolumeID(C.Path, SysID);
    EXPECT_EQ(SysID, C.SysID);
    if (C.ID != 0) {
      EXPECT_EQ(ID, C.ID);
    }
    EXPECT_GE(ID, 10u);
    EXPECT_LT(ID, 0x80000000u);
  }
}

TEST(VolumeID, PathOffsets) {
  struct Case {
    WideString Recorded, Current, Offset;
  };
  for (const Case& C : std::vector<Case>{{u"/X/data", u"/X/data", u""},
                                         {u"/X/data", u"/X/data/sub", u"/.."},
                                         {u"/X/data/sub", u"/X/data", u"/sub"},
                                         {u"/X/z", u"/X/data", u"/../z"},
                                         {u"/Y/q", u"/X", u"\\?\\/Y/q"},
                                         {u"/X/Data", u"/X/data/sub", u"/../../Data"}}) {
    SCOPED_TRACE(WideToUtf8(C.Recorded + u" from " + C.Current));
    EXPECT_EQ(tSyncDatabase::CalcPathOffset(C.Recorded, C.Current), C.Offset);
  }
}

TEST(VolumeID, HandledPaths) {
  struct Case {
    WideString P, Offset, Base, Handled;
  };
  for (const Case& C : std::vector<Case>{{u"/f.txt", u"", u"/X/data/sub", u"/f.txt"},
                                         {u"/f.txt", u"/..", u"/X/data/sub", u"/sub/f.txt"},
                                         {u"/sub/f.txt", u"/sub", u"/X/data", u"/f.txt"},
                                         {u"/f.txt", u"/../z", u"/X/data", u"/../data/f.txt"},
                                         {u"/f.txt", u"/a/b", u"/X", u"/../../f.txt"}}) {
    SCOPED_TRACE(WideToUtf8(C.P + u" " + C.Offset));
    EXPECT_EQ(TFileListDatabase::ApplyPathOffset(C.P, C.Offset, C.Base), C.Handled);
  }
}

TEST_F(DatabaseTest, EmptyDatabaseTakesTheCurrentFoldersAsBase) {
  Open();
  WideString RecLeft = u"/old/left", RecRight = u"ftp://me:pw@host/old";
  Db->DetermineLeftRightVolumes(u"/home/me/docs", u"ftp://me:pw@host/backup", RecLeft, RecRight, false);
  EXPECT_EQ(Db->LeftVolIdx, 1);
  EXPECT_EQ(Db->RightVolIdx, 2);
  EXPECT_EQ(RecLeft, u"/home/me/docs");
  EXPECT_EQ(RecRight, u"ftp://host/backup");  // never the login
  EXPECT_EQ(Db->LeftPathOffset, u"");
  EXPECT_EQ(Db->RightPathOffset, u"");
  EXPECT_TRUE(Db->SameBasePaths());
  tDBConfigRec Config;
  Db->ReadConfig(Config);
  EXPECT_EQ(Config.Paths[1], "ftp://host/backup");
  EXPECT_EQ(Config.SysIDs[1], "/host/backup");
  EXPECT_GT(Config.LastUsed[0], 0);
}

TEST_F(DatabaseTest, BothSidesOnOneSlotAreSplit) {
  Open();
  WideString RecLeft, RecRight;
  Db->DetermineLeftRightVolumes(u"/same", u"/same", RecLeft, RecRight, false);
  EXPECT_EQ(Db->LeftVolIdx, 1);
  EXPECT_EQ(Db->RightVolIdx, 2);
}

TEST_F(DatabaseTest, SlotsAreMatchedKeptAndReused) {
  OpenWithVolumes();
  // Two locations with one volume ID get two slots.
  EXPECT_EQ(Db->DetermineVolIdx(u"/backup/1abc2", false), 1);
  EXPECT_EQ(Db->DetermineVolIdx(u"/backup/2abc1", false), 2);
  EXPECT_EQ(Db->DetermineVolIdx(u"/backup/1abc2", false), 1);
  EXPECT_EQ(Db->DetermineVolIdx(u"/backup/1abc2", true), 1);
  // Letter case makes another folder.
  EXPECT_EQ(Db->DetermineVolIdx(u"/Backup/1abc2", true), 3);
  EXPECT_EQ(Db->DetermineVolIdx(u"/four", true), 4);
  EXPECT_EQ(Db->DetermineVolIdx(u"/five", true), 5);

  // Slot 2 is the one used longest ago: a sixth path takes it, after its
  // data has been cleared.
  tDatabaseRec Rec;
  Rec.Vol(2).Flags = 3;
  Rec.Vol(2).FileSize = 9;
  Rec.Vol(3).FileSize = 10;
  const int32_t ID = Db->AddRecord(u"/f", Rec, true);
  tDBConfigRec Config;
  Db->ReadConfig(Config);
  for (size_t S = 0; S < 5; ++S) Config.LastUsed[S] = 45000.0 + static_cast<double>(S);
  Config.LastUsed[1] = 40000.0;
  Db->WriteConfig(Config);
  EXPECT_EQ(Db->DetermineVolIdx(u"/sixth", true), 2);
  ASSERT_TRUE(Db->ReadEntryByID(ID, Rec));
  EXPECT_EQ(Rec.Vol(2), tDBFileRec{});
  EXPECT_EQ(Rec.Vol(3).FileSize, 10);  // a slot matched again keeps its data
  Db->ReadConfig(Config);
  EXPECT_EQ(Config.Paths[1], "/sixth");
  EXPECT_GT(Config.LastUsed[1], 45000.0);
}

TEST_F(DatabaseTest, SpareVolumeNeedsSizeAndAnotherSystem) {
  OpenWithVolumes();
  tDBConfigRec Config;
  for (size_t S = 0; S < 5; ++S) {
    Config.VolIDs[S] = static_cast<uint32_t>(100 + S);
    Config.SysIDs[S] = "/vol" + std::to_string(S);
    Config.VolSizes[S] = 3000000000;
  }
  Config.VolSizes[2] = 2097151999;  // too small
  Config.SysIDs[3] = Config.SysIDs[0];  // the left volume's system
  Config.VolFlags[4] = 1;               // excluded
  Db->WriteConfig(Config);
  EXPECT_FALSE(Db->ChooseSpareVolume());
  EXPECT_EQ(Db->SpareVolIdx, 0);
  Config.VolFlags[4] = 0;
  Db->WriteConfig(Config);
  EXPECT_TRUE(Db->ChooseSpareVolume());
  EXPECT_EQ(Db->SpareVolIdx, 5);
}

TEST_F(DatabaseTest, LoginsNeverReachTheVolumeTable) {
  OpenWithVolumes();
  EXPECT_EQ(Db->DetermineVolIdx(u"sftp://me:secret@host/dir", true), 1);
  tDBConfigRec Config;
  Db->ReadConfig(Config);
  EXPECT_EQ(Config.Paths[0].find("secret"), std::string::npos) << Config.Paths[0];
  EXPECT_EQ(Config.SysIDs[0], "/host/dir");
  // The same location with another login is the same volume.
  EXPECT_EQ(Db->DetermineVolIdx(u"sftp://you:other@host/dir", true), 1);
}

// A database opened read-only (a restore reading a backup's database for
// another folder) gets the run's slots in memory; the file stays as it was.
TEST_F(DatabaseTest, AReadOnlyDatabaseKeepsNewSlotsInMemoryOnly) {
  Open();
  WideString RecLeft, RecRight;
  Db->DetermineLeftRightVolumes(u"/home/me/docs", u"/backup/docs", RecLeft, RecRight, false);
  Db->CloseDB(false, false, 0);
  const std::string Before = testsupport::ReadFile(File);
  ASSERT_NO_THROW(ASSERT_TRUE(Db->OpenDB(Utf8ToWide(File), true, false)));
  RecLeft = u"/home/me/restored";
  RecRight = u"/backup/docs";
  ASSERT_NO_THROW(Db->DetermineLeftRightVolumes(u"/home/me/restored", u"/backup/docs", RecLeft, RecRight, false));
  EXPECT_EQ(Db->RightVolIdx, 2) << "the backup keeps its slot";
  EXPECT_EQ(Db->LeftVolIdx, 3) << "the new folder gets a free one";
  tDBConfigRec Config;
  Db->ReadConfig(Config);
  EXPECT_EQ(Config.Paths[2], "/home/me/restored");
  Db->CloseDB(false, false, 0);
  EXPECT_EQ(testsupport::ReadFile(File), Before);
  ASSERT_NO_THROW(ASSERT_TRUE(Db->OpenDB(Utf8ToWide(File), false, true)));
  Db->ReadConfig(Config);
  EXPECT_TRUE(Config.Paths[2].empty()) << "opened again, the slot is gone";
}
