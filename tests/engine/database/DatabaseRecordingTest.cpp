// Recording what a run did: compared items, flag updates, folder deletion and
// creation, and folder chains made from the top down.
#include <functional>
#include <memory>
#include <vector>

#include "foundation/NxFormatSettings.h"
#include "tests/engine/database/DatabaseFixture.h"

using namespace dbtest;

namespace {

tDatabaseRec Read(tIBOSyncDatabase& Db, int32_t ID) {
  tDatabaseRec Rec;
  EXPECT_TRUE(Db.ReadEntryByID(ID, Rec)) << ID;
  return Rec;
}

}  // namespace

TEST_F(DatabaseTest, RecordedItemGetsBothSidesState) {
  OpenWithVolumes();
  TFileListEntry E = Item("/docs", "a.txt");
  E.SetExistsLeft(true);
  E.LeftSize = 10;
  E.LeftTime = 130000000000000000;
  E.RightSize = 99;  // stays from an earlier state; not on the right now
  E.Action = cmLeftToRight;
  const int32_t ID = Db->RecordFileItem(E, true, false, rtAny);
  ASSERT_GT(ID, 0);
  tDatabaseRec Rec = Read(*Db, ID);
  EXPECT_EQ(Rec.PathName, u"/docs/a.txt");
  EXPECT_EQ(Rec.Vol(1).Flags, 0x3);
  EXPECT_EQ(Rec.Vol(1).FileSize, 10);
  EXPECT_EQ(Rec.Vol(1).FileTime, 130000000000000000);
  EXPECT_EQ(Rec.Vol(1).LastAction, cmLeftToRight);
  EXPECT_GT(Rec.Vol(1).LastActionTime, 0);
  EXPECT_EQ(Rec.Vol(2).Flags, 0x1);
  EXPECT_EQ(Rec.Vol(3), tDBFileRec{});

  // Recorded again: 0x2000 stays on both sides, every other bit is new.
  Rec.Vol(1).Flags |= dbfHasMD5 | dbfDeleted;
  Rec.Vol(2).Flags |= dbfHasMD5 | dbfFolder;
  ASSERT_EQ(Db->UpdateRecord(u"", ID, Rec, true), ID);
  E.SetExistsLeft(false);
  E.SetExistsRight(true);
  E.NameFlags = 0x08 | 0x10 | 0x200 | 0x4000;
  E.ChainSequence = 3;
  E.ChainOther = 2;
  E.ChainId = 77;
  E.ChainKind = 1;
  E.SplitZipParts = 4;
  E.SetStoredNameAnsi("a.txt.zip");
  EXPECT_EQ(Db->RecordFileItem(E, true, false, rtAny), ID);
  Rec = Read(*Db, ID);
  EXPECT_EQ(Rec.Vol(1).Flags, 0x2001);
  EXPECT_EQ(Rec.Vol(2).Flags, 0x2000 | 0x3 | 0x20 | 0x10 | 0x200);
  EXPECT_EQ(Rec.Vol(2).SeqNum, 3);
  EXPECT_EQ(Rec.Vol(2).DependsOn, 2);
  EXPECT_EQ(Rec.Vol(2).SeqID, 77);
  EXPECT_EQ(Rec.Vol(2).CPKind, 1);
  EXPECT_EQ(Rec.Vol(2).SplitZipParts, 4);
  EXPECT_EQ(Rec.OrigName(2), u"a.txt.zip");
  EXPECT_EQ(Db->Count(), 2);  // the item and its folder

  // Without looking up first, the stored entry is still the one written.
  EXPECT_EQ(Db->RecordFileItem(E, false, false, rtAny), ID);
  EXPECT_EQ(Db->Count(), 2);

  // Version fields beyond their record fields are refused, nothing written.
  E.ChainSequence = 40000;
  EXPECT_EQ(Db->RecordFileItem(E, true, false, rtAny), 0);
  EXPECT_EQ(Db->UpdateFileFlags(E, ID, false), false);
  EXPECT_EQ(Read(*Db, ID).Vol(2).SeqNum, 3);
}

TEST_F(DatabaseTest, OldDataOfARecordedItemIsRemovedWhenAsked) {
  OpenWithVolumes();
  TFileListEntry E = Item("", "big.bin");
  E.SetExistsLeft(true);
  E.SetExistsRight(true);
  const int32_t ID = Db->RecordFileItem(E, true, false, rtAny);
  tDatabaseRec Rec = Read(*Db, ID);
  Rec.Vol(2).Flags |= dbfHasMD5;
  Db->UpdateRecord(u"", ID, Rec, true);
  Db->CloseDB(false, false, 0);
  Exec(File, "INSERT INTO MDFIVES (ID, VOLIDX, SEQID, SEQNUM, KIND, ALTNUM, SLICESIZE, UPDATED) VALUES (" +
                 std::to_string(ID) + ",2,0,0,6,1,0,'x'), (" + std::to_string(ID) + ",3,0,0,6,1,0,'x');");
  OpenWithVolumes();
  EXPECT_EQ(Db->RecordFileItem(E, true, true, rtMD5), ID);
  Db->Commit();
  EXPECT_EQ(Query(File, "SELECT group_concat(VOLIDX) FROM MDFIVES"), "3");
}

TEST_F(DatabaseTest, ItemWithoutHandledPathIsNotRecorded) {
  OpenWithVolumes();
  // The recorded base lies in "sub" below the current one: "sub" itself has
  // no path there.
  Db->LeftPathOffset = u"/sub";
  TFileListEntry E = Item("", "sub");
  EXPECT_EQ(Db->RecordFileItem(E, true, false, rtAny), -1);
  EXPECT_EQ(Db->Count(), 0);
}

TEST_F(DatabaseTest, UpdateFileFlagsFollowsTheItem) {
  OpenWithVolumes();
  TFileListEntry E = Item("", "f");
  E.SetExistsLeft(true);
  E.SetExistsRight(true);
  E.LeftSize = E.RightSize = 5;
  const int32_t ID = Db->RecordFileItem(E, true, false, rtAny);
  EXPECT_FALSE(Db->UpdateFileFlags(E, ID, false));  // nothing differs
  EXPECT_FALSE(Db->UpdateFileFlags(E, 0, false));
  EXPECT_FALSE(Db->UpdateFileFlags(E, 9999, false));

  // Gone on the right: OnlyExisting leaves that side alone.
  E.SetExistsRight(false);
  EXPECT_FALSE(Db->UpdateFileFlags(E, ID, true));
  EXPECT_EQ(Read(*Db, ID).Vol(2).Flags, 0x3);
  EXPECT_TRUE(Db->UpdateFileFlags(E, ID, false));
  tDatabaseRec Rec = Read(*Db, ID);
  EXPECT_EQ(Rec.Vol(2).Flags, 0x1);
  EXPECT_EQ(Rec.Vol(2).LastAction, cmNot);

  // A record that holds "deleted" keeps it while the item stays absent, and
  // is not rewritten for that side.
  Rec.Vol(2).Flags = dbfRecorded | dbfDeleted;
  Rec.Vol(2).FileSize = 1;
  Db->UpdateRecord(u"", ID, Rec, true);
  EXPECT_FALSE(Db->UpdateFileFlags(E, ID, false));
  E.LeftSize = 6;
  EXPECT_TRUE(Db->UpdateFileFlags(E, ID, false));
  Rec = Read(*Db, ID);
  EXPECT_EQ(Rec.Vol(1).FileSize, 6);
  EXPECT_EQ(Rec.Vol(2).Flags, dbfRecorded | dbfDeleted);

  // Damaged flags are replaced.
  Rec.Vol(1).Flags = 70000;
  Db->UpdateRecord(u"", ID, Rec, true);
  EXPECT_TRUE(Db->UpdateFileFlags(E, ID, false));
  EXPECT_EQ(Read(*Db, ID).Vol(1).Flags, 0x3);
}

// A record taken as current must be one that UpdateFileFlags leaves exactly as
// it is; every field the update compares makes it stale.
TEST_F(DatabaseTest, RecordIsCurrentOnlyWhereAnUpdateWouldWriteNothing) {
  OpenWithVolumes();
  // The item as recorded: on both sides with equal data.
  const auto Fresh = [&] {
    TFileListEntry E = Item("/docs", "a.txt");
    E.SetExistsLeft(true);
    E.SetExistsRight(true);
    E.LeftSize = E.RightSize = 7;
    E.LeftTime = E.RightTime = 130000000000000000;
    return E;
  };
  TFileListEntry Base = Fresh();
  const int32_t ID = Db->RecordFileItem(Base, true, false, rtAny);
  ASSERT_GT(ID, 0);
  const tDatabaseRec Stored = Read(*Db, ID);

  struct Case {
    const char* What;
    std::function<void(TFileListEntry&, tDatabaseRec&)> Change;
    bool Current;
  };
  const std::vector<Case> Cases = {
      {"unchanged", [](TFileListEntry&, tDatabaseRec&) {}, true},
      {"a name flag that is not stored", [](TFileListEntry& E, tDatabaseRec&) { E.NameFlags |= 0x800; }, true},
      {"left size", [](TFileListEntry& E, tDatabaseRec&) { E.LeftSize = 8; }, false},
      {"left time", [](TFileListEntry& E, tDatabaseRec&) { E.LeftTime += 1; }, false},
      {"right time", [](TFileListEntry& E, tDatabaseRec&) { E.RightTime += 1; }, false},
      {"gone on the right", [](TFileListEntry& E, tDatabaseRec&) { E.SetExistsRight(false); }, false},
      {"a folder now", [](TFileListEntry& E, tDatabaseRec&) { E.SetLeftIsFolder(true); }, false},
      {"a stored name flag", [](TFileListEntry& E, tDatabaseRec&) { E.NameFlags |= 0x10; }, false},
      {"chain sequence", [](TFileListEntry& E, tDatabaseRec&) { E.ChainSequence = 2; }, false},
      {"chain kind", [](TFileListEntry& E, tDatabaseRec&) { E.ChainKind = 1; }, false},
      {"stored name", [](TFileListEntry& E, tDatabaseRec&) { E.SetStoredNameAnsi("a.txt.zip"); }, false},
      {"zip parts", [](TFileListEntry& E, tDatabaseRec&) { E.SplitZipParts = 3; }, false},
      {"version beyond its field", [](TFileListEntry& E, tDatabaseRec&) { E.ChainSequence = 40000; }, false},
      {"damaged flags", [](TFileListEntry&, tDatabaseRec& R) { R.Vol(1).Flags = 70000; }, false},
      {"stored alternates", [](TFileListEntry&, tDatabaseRec& R) { R.Vol(2).Flags |= dbfHasAlternates; }, false},
      {"alternates of the item",
       [](TFileListEntry& E, tDatabaseRec&) {
         auto L = std::make_unique<TElWideStrings>();
         L->Add(u"a.txt");
         E.SetFileDetails(std::move(L));
       },
       false},
      {"no record", [](TFileListEntry&, tDatabaseRec& R) { R.FileID = 0; }, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TFileListEntry E = Fresh();
    tDatabaseRec Rec = Stored;
    C.Change(E, Rec);
    EXPECT_EQ(Db->RecordIsCurrent(E, Rec), C.Current);
    if (C.Current) {
      // The update agrees: nothing is written, the entry stays as read.
      tDatabaseRec Copy = Rec;
      EXPECT_FALSE(Db->UpdateFileFlags(E, Copy, false));
      EXPECT_EQ(Read(*Db, ID).Vol(1).LastActionTime, Stored.Vol(1).LastActionTime);
    }
  }

  // Without the run's volumes nothing counts as current.
  TFileListEntry E = Fresh();
  EXPECT_TRUE(Db->RecordIsCurrent(E, Stored));
  Db->RightVolIdx = 0;
  EXPECT_FALSE(Db->RecordIsCurrent(E, Stored));
}

TEST_F(DatabaseTest, FolderDeletionAndCreationAreRecorded) {
  OpenWithVolumes();
  Db->UpdateFolderDeleted(u"/none", true);  // no entry: nothing happens
  EXPECT_EQ(Db->Count(), 0);
  int64_t Time = 0;
  Db->MakeSurePathExists(u"/f", 0, Time, true);
  const int32_t ID = Db->GetIDByName(u"/f");
  Db->UpdateFolderDeleted(u"/f", true);
  tDatabaseRec Rec = Read(*Db, ID);
  EXPECT_EQ(Rec.Vol(1).Flags, 13);
  EXPECT_EQ(Rec.Vol(2).LastAction, cmDelete);
  EXPECT_EQ(Rec.Vol(3).Flags, 7);  // other volumes untouched
  Db->UpdateFolderExists(u"/f", true);
  Rec = Read(*Db, ID);
  EXPECT_EQ(Rec.Vol(1).Flags, 7);
  EXPECT_EQ(Rec.Vol(2).LastAction, cmNot);
}

TEST_F(DatabaseTest, FolderChainsAreMadeFromTheTopDown) {
  OpenWithVolumes();
  int64_t Time = 132000000000000000;
  Db->MakeSurePathExists(u"a/b/c", 2, Time, true);
  const int32_t A = Db->GetIDByName(u"/a"), B = Db->GetIDByName(u"/a/b"), C = Db->GetIDByName(u"/a/b/c");
  ASSERT_GT(A, 0);
  EXPECT_LT(A, B);  // made in this order
  EXPECT_LT(B, C);
  tDatabaseRec Rec = Read(*Db, C);
  EXPECT_EQ(Rec.ParentID, B);
  EXPECT_EQ(Rec.Vol(2).Flags, 7);
  EXPECT_EQ(Rec.Vol(2).FileTime, Time);
  EXPECT_EQ(Rec.Vol(1).Flags, 0);

  // Complete flags: nothing is rewritten.
  const TDateTime Stamp = Rec.Vol(2).LastActionTime;
  int64_t Later = Time + 1;
  Db->MakeSurePathExists(u"/a/b/c", 2, Later, true);
  EXPECT_EQ(Read(*Db, C).Vol(2).LastActionTime, Stamp);
  EXPECT_EQ(Read(*Db, C).Vol(2).FileTime, Time);
  // Another volume's flags are missing: written.
  Db->MakeSurePathExists(u"/a/b/c", 1, Later, true);
  EXPECT_EQ(Read(*Db, C).Vol(1).Flags, 7);

  // Failures never leave: a path too long becomes a run-log line.
  Db->MakeSurePathExists(Utf8ToWide("/" + std::string(700, 'x')), 0, Later, true);
}
