// The file layer's share of the file-list database: the 42-byte volume
// record and its 210-byte block, the entry record, and the volume-record
// rules every database applies.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "filesystem/FileListDatabase.h"

namespace {

// Checks the byte layout of a volume record and the rules applied to the five records a
// tDatabaseRec holds. One fixed record, with negative values and the limits of its narrow fields,
// feeds the encoding tests: it is written to bytes, read back and compared. The block tests decode
// full, cut and empty input into records that partly hold values already, so what a decode leaves
// alone shows as well. The rule tests call static functions on records in memory, while the lock
// test needs an instance and a second thread.
tDBFileRec Sample() {
  tDBFileRec R;
  R.FileSize = -2;
  R.FileTime = 0x0102030405060708;
  R.LastActionTime = 45000.25;
  R.Flags = 0x2043;
  R.SplitZipParts = 7;
  R.SeqID = -9;
  R.SeqNum = -32768;
  R.DependsOn = 32767;
  R.LastAction = 23;
  R.CPKind = -128;
  return R;
}

}  // namespace

TEST(DBFileRec, FieldsLieAtTheirOffsets) {
  uint8_t Bytes[kDBFileRecSize] = {};
  Sample().WriteTo(Bytes);
  EXPECT_EQ(Bytes[0], 0xFE);  // FileSize -2, little-endian
  EXPECT_EQ(Bytes[7], 0xFF);
  EXPECT_EQ(Bytes[8], 0x08);  // FileTime
  EXPECT_EQ(Bytes[15], 0x01);
  EXPECT_EQ(Bytes[24], 0x43);  // Flags
  EXPECT_EQ(Bytes[25], 0x20);
  EXPECT_EQ(Bytes[28], 7);  // SplitZipParts
  EXPECT_EQ(Bytes[36], 0x00);  // SeqNum -32768
  EXPECT_EQ(Bytes[37], 0x80);
  EXPECT_EQ(Bytes[38], 0xFF);  // DependsOn 32767
  EXPECT_EQ(Bytes[39], 0x7F);
  EXPECT_EQ(Bytes[40], 23);    // LastAction
  EXPECT_EQ(Bytes[41], 0x80);  // CPKind -128
  // The round trip also covers LastActionTime and SeqID, whose bytes are not checked one by one
  // above. It would not notice a layout change made alike in reader and writer; the fixed offsets
  // do.
  EXPECT_EQ(tDBFileRec::ReadFrom(Bytes), Sample());
}

TEST(DBFileRec, BlockOfFiveRoundTrips) {
  tDatabaseRec Rec;
  for (int32_t V = 1; V <= kDBVolumeCount; ++V) {
    Rec.Vol(V) = Sample();
    // A different size in each record makes swapped or repeated records show up.
    Rec.Vol(V).FileSize = V;
  }
  const std::string Block = EncodeVolumeBlock(Rec);
  ASSERT_EQ(Block.size(), kDBVolumeBlockSize);
  EXPECT_EQ(static_cast<uint8_t>(Block[42 * 2]), 3);  // record 3 starts at byte 84
  tDatabaseRec Back;
  EXPECT_TRUE(DecodeVolumeBlock(Block, Back));
  EXPECT_EQ(Back.VolumeRecs, Rec.VolumeRecs);
  // A block of another size is read as far as it goes.
  tDatabaseRec Partial;
  Partial.Vol(2).FileTime = 55;
  Partial.Vol(3).FileSize = 66;
  // 50 bytes are record 1 (42) plus the 8 bytes of record 2's FileSize. Decoding reports false yet
  // keeps what it read, so a caller must expect a partly changed record.
  EXPECT_FALSE(DecodeVolumeBlock(std::string_view(Block).substr(0, 50), Partial));
  EXPECT_EQ(Partial.Vol(1), Rec.Vol(1));
  EXPECT_EQ(Partial.Vol(2).FileSize, 2);  // the first 8 of its bytes came
  EXPECT_EQ(Partial.Vol(2).FileTime, 55);
  EXPECT_EQ(Partial.Vol(3).FileSize, 66);
  EXPECT_FALSE(DecodeVolumeBlock("", Partial));
  EXPECT_EQ(Partial.Vol(3).FileSize, 66);
}

// A volume's recorded access follows the five records; a block without it
// (an older database's) reads as none recorded.
TEST(DBFileRec, BlockWithAccessRoundTrips) {
  tDatabaseRec Rec;
  for (int32_t V = 1; V <= kDBVolumeCount; ++V) Rec.Vol(V) = Sample();
  Rec.Vol(2).Access = AccessFingerprint(0755, 0, 0);
  Rec.Vol(4).Access = AccessFingerprint(0600, 1000, 100);
  const std::string Block = EncodeVolumeBlock(Rec);
  ASSERT_EQ(Block.size(), kDBAccessBlockSize);
  // The access values are purely appended: the first 210 bytes equal the block of the same records
  // with no access set.
  EXPECT_EQ(Block.substr(0, kDBVolumeBlockSize), [&] {
    tDatabaseRec Plain = Rec;
    for (tDBFileRec& V : Plain.VolumeRecs) V.Access = 0;
    return EncodeVolumeBlock(Plain);
  }());
  tDatabaseRec Back;
  EXPECT_TRUE(DecodeVolumeBlock(Block, Back));
  EXPECT_EQ(Back.VolumeRecs, Rec.VolumeRecs);
  tDatabaseRec Old;
  // The preset 99 proves that a block without access resets the field to 0, unlike a cut block,
  // whose unread fields keep their old values.
  Old.Vol(2).Access = 99;
  EXPECT_TRUE(DecodeVolumeBlock(std::string_view(Block).substr(0, kDBVolumeBlockSize), Old));
  EXPECT_EQ(Old.Vol(2).Access, 0u);
  EXPECT_EQ(Old.Vol(4).FileTime, Rec.Vol(4).FileTime);
}

// Every permission bit tells, and so do the owner and the group; no value is 0.
TEST(DBFileRec, AccessFingerprintTellsModeOwnerAndGroupApart) {
  const uint32_t Base = AccessFingerprint(0644, 1000, 1000);
  EXPECT_NE(Base, 0u);
  EXPECT_NE(AccessFingerprint(0, 0, 0), 0u);
  // Flips each of the twelve bits from 1 to 04000 in turn, so set-user-ID, set-group-ID and sticky
  // count as well as the nine rwx bits.
  for (uint32_t Bit = 1; Bit <= 04000; Bit <<= 1) EXPECT_NE(AccessFingerprint(0644 ^ Bit, 1000, 1000), Base) << Bit;
  EXPECT_EQ(AccessFingerprint(0100644, 1000, 1000), Base);  // the kind is not access
  EXPECT_EQ(AccessFingerprint(040644, 1000, 1000), Base);
  // The last pair differs from the base only above the low 16 bits of the group, which a
  // fingerprint built from 16-bit IDs would miss.
  for (const auto& [Uid, Gid] : std::vector<std::pair<uint32_t, uint32_t>>{{0, 1000}, {1000, 0}, {1001, 1000},
                                                                            {1000, 1001}, {1000, 1000 + 65536}})
    EXPECT_NE(AccessFingerprint(0644, Uid, Gid), Base) << Uid << " " << Gid;
}

TEST(DatabaseRec, ClearAndIndexes) {
  tDatabaseRec Rec;
  Rec.RecordType = rtMD5;
  Rec.FileID = 4;
  Rec.PathName = u"/x";
  Rec.OrigName(5) = u"y";
  Rec.Vol(5).LastAction = 3;
  Rec.ForgetStrings();
  EXPECT_TRUE(Rec.PathName.empty());
  EXPECT_TRUE(Rec.OrigName(5).empty());
  EXPECT_EQ(Rec.FileID, 4);
  Rec.Clear();
  EXPECT_EQ(Rec.RecordType, rtMain);
  EXPECT_EQ(Rec.FileID, 0);
  EXPECT_EQ(Rec.Vol(5).LastAction, 0);
  // Volumes count from 1 to 5; both neighbours of that range throw instead of reaching another
  // record.
  EXPECT_THROW(Rec.Vol(0), ERangeError);
  EXPECT_THROW(Rec.Vol(6), ERangeError);
}

TEST(VolumeRecordRules, StoredFlagsAndMarks) {
  struct Case {
    uint32_t Stored;
    int32_t DB;
  };
  // Bit 0x08 moves to 0x20, while 0x10, 0x80 and 0x700 stay in place. Other bits are dropped, so
  // 0xFFFF gives 0x10 + 0x20 + 0x80 + 0x700 = 0x7B0.
  for (const Case& C : std::vector<Case>{{0x08, 0x20}, {0x10, 0x10}, {0x80, 0x80}, {0x700, 0x700},
                                         {0x20 | 0x40 | 0x800 | 0x4000, 0}, {0xFFFF, 0x7B0}}) {
    SCOPED_TRACE(C.Stored);
    EXPECT_EQ(TFileListDatabase::StoredFlagsToDBFlags(C.Stored), C.DB);
  }
  tDatabaseRec Rec;
  TFileListDatabase::MarkVolumeData(Rec, rtMD5, 2);
  // Volume 0 addresses no single record: the mark reaches volumes 1 and 2 alike. rtAny below adds
  // no mark.
  TFileListDatabase::MarkVolumeData(Rec, rtAlternates, 0);
  TFileListDatabase::MarkVolumeData(Rec, rtAny, 0);
  EXPECT_EQ(Rec.Vol(1).Flags, dbfHasAlternates);
  EXPECT_EQ(Rec.Vol(2).Flags, dbfHasAlternates | dbfHasMD5);
}

TEST(VolumeRecordRules, EmptyFilesCountAsAbsent) {
  struct Case {
    int32_t Flags;
    int64_t Size, Time;
    int32_t After;
  };
  // Flag 2 is cleared only for size 0 with a small time: (9 << 32) + 5 still counts as no time, 10
  // << 32 does not. With 7, the extra bit 4 keeps the flag even though size and time are both 0.
  for (const Case& C : std::vector<Case>{{3, 0, 0, 1},
                                         {3, 0, (int64_t(9) << 32) + 5, 1},
                                         {3, 0, int64_t(10) << 32, 3},
                                         {3, 1, 0, 3},
                                         {7, 0, 0, 7},
                                         {1, 0, 0, 1}}) {
    tDBFileRec R;
    R.Flags = C.Flags;
    R.FileSize = C.Size;
    R.FileTime = C.Time;
    TFileListDatabase::ClearExistsIfNoData(R);
    EXPECT_EQ(R.Flags, C.After) << C.Flags << " " << C.Size << " " << C.Time;
  }
}

TEST(VolumeRecordRules, FillFromAComparedItem) {
  TFileListEntry E;
  E.SetFileNameAnsi("n.txt");
  E.SetExistsLeft(true);
  E.SetLeftIsSymlink(true);
  E.SetExistsRight(true);
  E.SetRightIsFolder(true);
  E.SetFileDetails(std::make_unique<TElWideStrings>());
  tDatabaseRec Rec;
  // The MD5 mark must survive the fill; the deleted mark and the split count must not, since the
  // item now exists on this side.
  Rec.Vol(1).Flags = dbfHasMD5 | dbfDeleted;
  Rec.Vol(1).SplitZipParts = 3;
  Rec.Vol(4).Flags = 99;
  // The left side goes to volume 1 and the right side to volume 4; a 0, as used below, skips that
  // side.
  TFileListDatabase::FillVolumeRecords(Rec, E, 1, 4);
  EXPECT_EQ(Rec.Vol(1).Flags, dbfHasMD5 | dbfRecorded | dbfExists | dbfSymlink);
  EXPECT_EQ(Rec.Vol(1).SplitZipParts, 0);
  EXPECT_EQ(Rec.Vol(4).Flags, dbfRecorded | dbfExists | dbfFolder | dbfHasAlternates);
  EXPECT_TRUE(Rec.OrigName(4).empty());  // stored under its own name
  // Only the sides asked for change.
  tDatabaseRec Other;
  TFileListDatabase::FillVolumeRecords(Other, E, 0, 0);
  EXPECT_EQ(Other.VolumeRecs, tDatabaseRec{}.VolumeRecs);
  E.ChainOther = -40000;
  // -40000 is below -32768, the least a signed 16-bit field holds. The throw must come before
  // either record is touched, or a caller would be left with half an update.
  EXPECT_THROW(TFileListDatabase::FillVolumeRecords(Other, E, 1, 2), ERangeError);
  EXPECT_EQ(Other.VolumeRecs, tDatabaseRec{}.VolumeRecs);
}

TEST(DatabaseLock, ReentrantAndExclusive) {
  // The overrides do nothing; they only make the class usable, as the lock itself lives in the
  // base.
  struct Db : TFileListDatabase {
    int32_t FirstChildEntry(const WideString&, bool) override { return 0; }
    bool NextChildEntry(int32_t&) override { return false; }
    bool ReadEntryByID(int32_t, tDatabaseRec&) override { return false; }
    std::unique_ptr<TElWideStrings> GetAlternates(const tDatabaseRec&, int32_t, PInt64Array, PInt64Array,
                                                  PInt64Array, PInt64Array, PInt64Array) override {
      return nullptr;
    }
    bool IsEmpty() override { return true; }
    bool ScanDatabase(int32_t) override { return false; }
    void MakeSurePathExists(const WideString&, int32_t, int64_t&, bool) override {}
  } D;
  D.Lock("outer");
  D.Lock(std::string(300, 't'));  // the same thread enters again
  // The holder is the latest entry's name, not "outer", and its 300 characters are cut to 255.
  EXPECT_EQ(D.LockHolder().size(), 255u);
  std::atomic<bool> Entered{false};
  std::thread Other([&] {
    D.Lock("other");
    Entered = true;
    D.Unlock();
  });
  // Two Lock calls need two Unlock calls from this thread; after this one the other thread must
  // still wait.
  D.Unlock();
  // Gives the other thread time to get in wrongly. A slow machine can only hide such an error
  // here, not make a correct lock fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(Entered.load());  // still held once
  D.Unlock();
  Other.join();
  EXPECT_TRUE(Entered.load());
  // Unlock leaves the last holder's name in place, so it can still be read after the lock is free.
  EXPECT_EQ(D.LockHolder(), "other");
}
