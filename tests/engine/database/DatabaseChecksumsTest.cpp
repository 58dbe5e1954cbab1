// MD5 slice tables in the file-list database: the fallback chain of
// GetBinaryData against tables of known ages (across a year boundary), kind 6
// clearing a volume, replacing large tables, empty and 128 MiB tables,
// tables rewritten in place, refusals, and the lookups.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "filesystem/SysUtilsW.h"
#include "foundation/NxFormatSettings.h"
#include "tests/engine/database/DatabaseFixture.h"

using namespace dbtest;

namespace {

class ChecksumsTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    OpenWithVolumes();
    Db->SetUTCClock([this] { return Now; });
    ASSERT_GT(Db->AddRecord(u"/data.db", Rec, true), 0);
  }
  void TearDown() override {
    LogSyntheticDetails = false;
    DatabaseTest::TearDown();
  }
  // Adds a table of Length bytes, each byte Fill, of Kind on VolIdx,
  // written Now, for the version file Name.
  bool Add(int32_t Kind, int32_t VolIdx, const std::string& Name, int64_t Length = 32, uint8_t Fill = 1,
           uint32_t SeqNum = 1) {
    TDBByteArray T;
    T.SetLength(Length);
    for (int64_t O = 0; O < Length; O += 1048576) {
      const int64_t N = std::min<int64_t>(1048576, Length - O);
      std::fill_n(T.AccessData(O, N), N, Fill);
    }
    return Db->AddBinaryData(Rec, rtMD5, T, 16, 1, SeqNum, VolIdx, Utf8ToWide(Name), -1, Kind, u"");
  }
  struct Got {
    std::unique_ptr<TDBByteArray> Table;
    int32_t Kind = -9, SeqNum = -9, Slice = -9, Flags = -9;
    WideString Alt;
  };
  Got Get(int32_t Kind, int32_t Days, int32_t VolIdx = 2) {
    Got G;
    int32_t SeqID = 0;
    G.Table = Db->GetBinaryData(Rec.FileID, rtMD5, G.Slice, SeqID, G.SeqNum, VolIdx, Kind, Days, G.Flags, G.Kind,
                                &G.Alt);
    return G;
  }

  tDatabaseRec Rec;
  TDateTime Now = EncodeDate(2027, 6, 1) + 0.5;
};

TEST_F(ChecksumsTest, FallbackChainFindsOlderAndLessParticularTables) {
  Now -= 200;
  ASSERT_TRUE(Add(1, 2, "data.db.v1"));
  Now += 200;
  // Weekly within 100 days: none of kind 2+, none of kind 1 within 100
  // days; kind 1 within 36500 days finds the old daily table.
  Got G = Get(4, 100);
  ASSERT_NE(G.Table, nullptr);
  EXPECT_EQ(G.Kind, 1);
  EXPECT_EQ(G.Alt, u"data.db.v1");
  EXPECT_EQ(G.Slice, 16);
  EXPECT_EQ(G.Flags, 1);
  EXPECT_EQ(G.Table->GetLength(), 32);

  Now -= 100;
  ASSERT_TRUE(Add(0, 2, "data.db.v0", 16, 2, 2));
  Now += 100;
  EXPECT_EQ(Get(6, 0).Kind, 1);    // the oldest of any kind
  EXPECT_EQ(Get(0, 0).Kind, 0);    // the newest of any kind
  EXPECT_EQ(Get(1, 150).Kind, 1);  // kind 1 within 36500 days before the newest
  // Only a kind-0 table on volume 4: the last step, the newest of any kind.
  ASSERT_TRUE(Add(0, 4, "data.db.v4", 16, 2, 3));
  EXPECT_EQ(Get(3, 30, 4).Alt, u"data.db.v4");

  // Nothing stored for another volume: no array, and the run log says so.
  LogSyntheticDetails = true;
  RunLogCapture Capture(Dir.Sub("run.log"));
  EXPECT_EQ(Get(2, 30, 3).Table, nullptr);
  const std::string Log = Capture.Text();
  EXPECT_NE(Log.find("Giving up getting binary data."), std::string::npos) << Log;
  EXPECT_NE(Log.find("MDFIVES: EOF"), std::string::npos) << Log;
}

TEST_F(ChecksumsTest, AgesCountAcrossAYearBoundary) {
  Now = EncodeDate(2026, 12, 30) + 0.75;
  ASSERT_TRUE(Add(2, 2, "late.v"));
  Now = EncodeDate(2027, 1, 2) + 0.25;
  ASSERT_TRUE(Add(1, 2, "early.v", 32, 1, 2));
  Now = EncodeDate(2027, 1, 5) + 0.5;
  EXPECT_EQ(Get(0, 0).Alt, u"early.v");  // ORDER BY UPDATED DESC
  EXPECT_EQ(Get(6, 0).Alt, u"late.v");   // ORDER BY UPDATED
  EXPECT_EQ(Get(2, 6).Alt, u"late.v");   // UPDATED >= 2026-12-30
  EXPECT_EQ(Get(2, 4).Alt, u"early.v");  // not >= 2027-01-01: kind 1 instead
  int32_t K = 0;
  EXPECT_DOUBLE_EQ(Db->GetLastMD5DateWithKind(Rec.FileID, 2, K), EncodeDate(2027, 1, 2) + 0.25);
  EXPECT_EQ(K, 1);
}

TEST_F(ChecksumsTest, KindSixClearsTheVolumeAndKindsReplaceTheirOwnRow) {
  ASSERT_TRUE(Add(1, 2, "v1"));
  ASSERT_TRUE(Add(3, 0, "v3"));
  ASSERT_TRUE(Add(2, 1, "other-volume"));
  ASSERT_TRUE(Add(1, 2, "v1", 48, 7));  // the same kind again: one row
  Db->Commit();
  EXPECT_EQ(QueryInt(File, "SELECT COUNT(*) FROM MDFIVES WHERE VOLIDX=2 AND KIND=1"), 1);
  EXPECT_EQ(QueryInt(File, "SELECT length(DATA) FROM MDFIVES WHERE VOLIDX=2 AND KIND=1"), 48);
  EXPECT_EQ(QueryInt(File, "SELECT ALTNUM FROM MDFIVES WHERE VOLIDX=2 AND KIND=1"), 1);
  EXPECT_NE(Rec.Vol(2).Flags & dbfHasMD5, 0);

  ASSERT_TRUE(Add(6, 2, "full"));
  Db->Commit();
  EXPECT_EQ(Query(File, "SELECT group_concat(VOLIDX || ':' || KIND) FROM MDFIVES"), "1:2,2:6");

  // A kind that has only a row of volume 0 takes that row to the volume.
  ASSERT_TRUE(Add(4, 0, "zero"));
  ASSERT_TRUE(Add(4, 2, "zero"));
  Db->Commit();
  EXPECT_EQ(QueryInt(File, "SELECT COUNT(*) FROM MDFIVES WHERE KIND=4 AND VOLIDX=2"), 1);
  EXPECT_EQ(QueryInt(File, "SELECT COUNT(*) FROM MDFIVES WHERE KIND=4 AND VOLIDX=0"), 0);
  EXPECT_TRUE(Db->DeleteBinaryData(Rec.FileID, rtAny, 2));
  EXPECT_EQ(QueryInt(File, "SELECT COUNT(*) FROM MDFIVES"), 3);
}

// Each table added commits on its own; inside a batch (nested too) the
// outermost end commits all of them at once.
TEST_F(ChecksumsTest, TablesOfABatchAreCommittedTogetherAtItsEnd) {
  ASSERT_TRUE(Add(6, 2, "alone"));
  EXPECT_EQ(QueryInt(File, "SELECT COUNT(*) FROM MDFIVES"), 1);
  Db->BeginTableBatch();
  ASSERT_TRUE(Add(6, 2, "right"));
  Db->BeginTableBatch();
  ASSERT_TRUE(Add(6, 1, "left"));
  Db->EndTableBatch();
  // Other readers still see the table committed before the batch.
  EXPECT_EQ(Query(File, "SELECT group_concat(VOLIDX || ':' || length(DATA)) FROM MDFIVES"), "2:32");
  Db->EndTableBatch();
  EXPECT_EQ(Query(File, "SELECT group_concat(VOLIDX) FROM (SELECT VOLIDX FROM MDFIVES ORDER BY VOLIDX)"), "1,2");
  // A further end without a batch commits nothing twice and does no harm.
  Db->EndTableBatch();
  ASSERT_TRUE(Add(6, 1, "after"));
  EXPECT_EQ(QueryInt(File, "SELECT COUNT(*) FROM MDFIVES WHERE VOLIDX=1"), 1);
}

// A table that replaces another goes into a row of its own before the old
// one is removed: the batch's journal holds no copy of the old tables, and
// afterwards only the new tables are left, read back whole. Entry 1 takes
// the other way aside (its negated ID is stored in more bytes).
TEST_F(ChecksumsTest, ReplacedLargeTablesAreNotJournaledAndLeaveNoTrace) {
  const int64_t Big = int64_t(4) << 20;
  const auto AddFor = [&](tDatabaseRec& R, int32_t Kind, int32_t VolIdx, uint8_t Fill) {
    TDBByteArray T;
    T.SetLength(Big);
    for (int64_t O = 0; O < Big; O += 1048576) std::fill_n(T.AccessData(O, 1048576), 1048576, Fill);
    return Db->AddBinaryData(R, rtMD5, T, 16, 1, 1, VolIdx, u"v", -1, Kind, u"");
  };
  tDatabaseRec Other;
  ASSERT_GT(Db->AddRecord(u"/other.db", Other, true), 0);
  ASSERT_EQ(Rec.FileID, 1);
  ASSERT_NE(Other.FileID, 1);
  const std::string Journal = File + "-journal";
  for (tDatabaseRec* R : {&Other, &Rec}) {
    for (const int32_t Kind : {1, 6}) {
      SCOPED_TRACE("entry " + std::to_string(R->FileID) + ", kind " + std::to_string(Kind));
      ASSERT_TRUE(AddFor(*R, Kind, 1, 1));
      ASSERT_TRUE(AddFor(*R, Kind, 2, 1));
      Db->BeginTableBatch();
      ASSERT_TRUE(AddFor(*R, Kind, 2, 2));
      ASSERT_TRUE(AddFor(*R, Kind, 1, 3));
      {
        std::error_code Ec;
        const auto Size = std::filesystem::file_size(Journal, Ec);
        const int64_t Journaled = Ec ? 0 : static_cast<int64_t>(Size);
        EXPECT_LT(Journaled, Big / 4) << "journal of " << Journaled << " bytes";
      }
      Db->EndTableBatch();
      const std::string Id = std::to_string(R->FileID);
      EXPECT_EQ(Query(File, "SELECT group_concat(VOLIDX || ':' || KIND || ':' || length(DATA)) FROM "
                            "(SELECT * FROM MDFIVES WHERE ID=" + Id + " ORDER BY VOLIDX)"),
                "1:" + std::to_string(Kind) + ":4194304,2:" + std::to_string(Kind) + ":4194304");
      EXPECT_EQ(QueryInt(File, "SELECT COUNT(*) FROM MDFIVES WHERE ID<=0 OR KIND<0"), 0);
      for (const auto& [VolIdx, Fill] : {std::pair{2, uint8_t(2)}, std::pair{1, uint8_t(3)}}) {
        int32_t Slice = 0, SeqID = 0, SeqNum = 0, Flags = 0, K = 0;
        auto Got = Db->GetBinaryData(R->FileID, rtMD5, Slice, SeqID, SeqNum, VolIdx, Kind, 10, Flags, K, nullptr);
        ASSERT_NE(Got, nullptr);
        ASSERT_EQ(Got->GetLength(), Big);
        const uint8_t* P = Got->AccessData(0, Big);
        EXPECT_TRUE(std::all_of(P, P + Big, [&](uint8_t B) { return B == Fill; })) << "volume " << VolIdx;
      }
      // The next case starts from an entry without tables.
      ASSERT_TRUE(Db->DeleteBinaryData(R->FileID, rtMD5, 0));
    }
  }
}

// A table that differs from the one of its key in a few slices, with every
// field stored in as many bytes as before, is written over the old row: the
// row keeps its rowid, the file does not grow and the journal holds a few
// pages. A table that changed much, or whose fields take other sizes, goes
// into a new row. Either way the new table and fields read back exactly.
TEST_F(ChecksumsTest, ATableWithFewChangedSlicesIsRewrittenInPlace) {
  const int64_t Big = int64_t(4) << 20;
  const auto Table = [&](int32_t Changed, uint8_t Salt) {
    auto T = std::make_unique<TDBByteArray>();
    T->SetLength(Big);
    uint8_t* P = T->AccessData(0, Big);
    for (int64_t I = 0; I < Big; ++I) P[I] = static_cast<uint8_t>(I * 7 % 251);
    // Changed slices of 16 bytes spread over the table.
    for (int32_t C = 0; C < Changed; ++C) std::fill_n(P + (Big / Changed) * C / 16 * 16, 16, uint8_t(Salt + C));
    return T;
  };
  struct Case {
    const char* What;
    int32_t Changed;   // slices changed against the stored table (-1: another length)
    uint32_t SeqNum;   // the stored table's is 1
    bool InPlace;
  };
  const std::string Journal = File + "-journal";
  for (const Case& C : {Case{"three slices", 3, 1, true}, Case{"no slice", 0, 1, true},
                        Case{"every page", 4096, 1, false}, Case{"a longer sequence number", 3, 300, false},
                        Case{"another length", -1, 1, false}}) {
    SCOPED_TRACE(C.What);
    ASSERT_TRUE(Db->DeleteBinaryData(Rec.FileID, rtMD5, 0));
    ASSERT_TRUE(Db->AddBinaryData(Rec, rtMD5, *Table(0, 0), 16, 1, 1, 2, u"v", -1, 1, u""));
    const int64_t Row = QueryInt(File, "SELECT rowid FROM MDFIVES");
    const int64_t Pages = QueryInt(File, "PRAGMA page_count");
    const std::string Updated = Query(File, "SELECT UPDATED FROM MDFIVES");
    Now += 1;
    auto New = C.Changed < 0 ? std::make_unique<TDBByteArray>() : Table(C.Changed, 101);
    if (C.Changed < 0) {
      New->SetLength(Big - 16);
      std::fill_n(New->AccessData(0, Big - 16), Big - 16, uint8_t(9));
    }
    Db->BeginTableBatch();
    ASSERT_TRUE(Db->AddBinaryData(Rec, rtMD5, *New, 16, 1, C.SeqNum, 2, u"v", -1, 1, u""));
    std::error_code Ec;
    const auto Journaled = std::filesystem::file_size(Journal, Ec);
    EXPECT_LT(Ec ? 0 : static_cast<int64_t>(Journaled), Big / 4);
    if (C.InPlace) { EXPECT_LT(static_cast<int64_t>(Journaled), 65536) << Journaled << " bytes journaled"; }
    Db->EndTableBatch();
    EXPECT_EQ(QueryInt(File, "SELECT COUNT(*) FROM MDFIVES"), 1);
    EXPECT_EQ(QueryInt(File, "SELECT rowid FROM MDFIVES") == Row, C.InPlace);
    if (C.InPlace) { EXPECT_EQ(QueryInt(File, "PRAGMA page_count"), Pages); }
    Got G = Get(1, 10);
    ASSERT_NE(G.Table, nullptr);
    EXPECT_EQ(G.SeqNum, static_cast<int32_t>(C.SeqNum));
    ASSERT_EQ(G.Table->GetLength(), New->GetLength());
    EXPECT_EQ(std::memcmp(G.Table->AccessData(0, New->GetLength()), New->AccessData(0, New->GetLength()),
                          static_cast<size_t>(New->GetLength())),
              0);
    EXPECT_NE(Query(File, "SELECT UPDATED FROM MDFIVES"), Updated);
  }
}

TEST_F(ChecksumsTest, EmptyAndLargeTablesReadBackExactly) {
  ASSERT_TRUE(Add(1, 2, "empty", 0));
  Got Empty = Get(1, 10);
  ASSERT_NE(Empty.Table, nullptr);
  EXPECT_EQ(Empty.Table->GetLength(), 0);

  // 128 MiB, each MiB its own byte, so a misplaced piece shows.
  const int64_t Big = int64_t(128) << 20;
  TDBByteArray T;
  T.SetLength(Big);
  for (int64_t O = 0; O < Big; O += 1048576) std::fill_n(T.AccessData(O, 1048576), 1048576, uint8_t(O >> 20));
  ASSERT_TRUE(Db->AddBinaryData(Rec, rtMD5, T, 20, 1, 2, 2, u"big", 1, 2, u""));
  Got G = Get(2, 10);
  ASSERT_NE(G.Table, nullptr);
  ASSERT_EQ(G.Table->GetLength(), Big);
  for (int64_t O = 0; O < Big; O += 1048576) {
    const uint8_t* P = G.Table->AccessData(O, 1048576);
    ASSERT_TRUE(std::all_of(P, P + 1048576, [&](uint8_t B) { return B == uint8_t(O >> 20); })) << O;
  }
}

TEST_F(ChecksumsTest, RefusalsWriteNothingAndSayWhy) {
  TDBByteArray T;
  T.SetLength(16);
  EXPECT_THROW(Db->AddBinaryData(Rec, rtAlternates, T, 0, 1, 1, 2, u"x", 0, 1, u""), EDBException);
  tDatabaseRec NoID;
  EXPECT_THROW(Db->AddBinaryData(NoID, rtMD5, T, 0, 1, 1, 2, u"x", 0, 1, u""), EDBException);
  int32_t S = 0, I = 0, N = 0, F = 0, K = 0;
  EXPECT_THROW(Db->GetBinaryData(0, rtMD5, S, I, N, 2, 0, 0, F, K, nullptr), EDBException);
  {
    RunLogCapture Capture(Dir.Sub("run.log"));
    EXPECT_FALSE(Db->AddBinaryData(Rec, rtMD5, T, 0, 1, 5, 2, u"x", 5, 1, u""));
    EXPECT_FALSE(Db->AddBinaryData(Rec, rtMD5, T, 0, 2147483648u, 5, 2, u"x", 4, 1, u""));
    const std::string Log = Capture.Text();
    EXPECT_NE(Log.find("AddBinaryData Exception: SeqNum=DependsOnSeqNum (1)"), std::string::npos) << Log;
    EXPECT_NE(Log.find("Sequence ID 2147483648 does not fit 31 bits"), std::string::npos) << Log;
  }
  Db->Commit();
  EXPECT_EQ(QueryInt(File, "SELECT COUNT(*) FROM MDFIVES"), 0);
  EXPECT_EQ(QueryInt(File, "SELECT COUNT(*) FROM ALTERNATES"), 0);
}

TEST_F(ChecksumsTest, LookupsByNameSequenceAndNewestTable) {
  EXPECT_EQ(Db->GetMaxSequenceNumber(Rec.FileID, 2, 1), 0);
  int32_t K = -1;
  EXPECT_EQ(Db->GetLastMD5DateWithKind(Rec.FileID, 2, K), 0);
  ASSERT_TRUE(Add(0, 2, "data.db.i1.n3.o2.k0.s77.zip", 16, 1, 3));
  EXPECT_EQ(Db->GetLastMD5DateWithKind(Rec.FileID, 2, K), 0);  // kind 0 does not count
  EXPECT_EQ(K, 0);
  EXPECT_EQ(Db->GetMaxSequenceNumber(Rec.FileID, 2, 1), 3);
  EXPECT_TRUE(Db->HasBinaryDataForName(Rec.FileID, 2, u"data.db.i1.n3.o2.k0.s77.zip"));
  EXPECT_FALSE(Db->HasBinaryDataForName(Rec.FileID, 2, u"DATA.db.i1.n3.o2.k0.s77.zip"));
  // The newest table's version name carries size 77 and no time: it
  // describes a file of that size older than the table.
  int64_t Before = DateTimeToFileTimeRaw(Now - 1), After = DateTimeToFileTimeRaw(Now + 1);
  EXPECT_TRUE(Db->LatestBinaryDataMatches(Rec.FileID, 2, Before, 77, 0, 0, 0, 0, 0));
  EXPECT_FALSE(Db->LatestBinaryDataMatches(Rec.FileID, 2, After, 77, 0, 0, 0, 0, 0));
  EXPECT_FALSE(Db->LatestBinaryDataMatches(Rec.FileID, 2, Before, 78, 0, 0, 0, 0, 0));  // another size
  EXPECT_FALSE(Db->LatestBinaryDataMatches(0, 2, Before, 77, 0, 0, 0, 0, 0));
}

}  // namespace

namespace {

// A table stored with the size and time of the file it was made from
// describes exactly that file (the time within the profile's tolerance),
// whatever its name; one stored without them is judged by its name alone,
// and a plain name tells nothing.
TEST_F(ChecksumsTest, ATableStoredWithItsFilesSizeAndTimeMatchesOnlyThatFile) {
  const int64_t Time = DateTimeToFileTimeRaw(Now - 3), Second = 10000000;
  TDBByteArray T;
  T.SetLength(32);
  ASSERT_TRUE(Db->AddBinaryData(Rec, rtMD5, T, 16, 1, 0, 2, u"data.db", -1, 6, u"", 70000, Time));
  struct Case {
    const char* Name;
    int64_t Time, Size;
    int32_t MaxSeconds;
    bool Matches;
  };
  for (const Case& C : std::vector<Case>{{"the same file", Time, 70000, 0, true},
                                         {"another size", Time, 70001, 0, false},
                                         {"another time", Time + 5 * Second, 70000, 0, false},
                                         {"a time within the tolerance", Time + Second, 70000, 2, true},
                                         {"a time beyond the tolerance", Time + 5 * Second, 70000, 2, false}}) {
    SCOPED_TRACE(C.Name);
    int64_t FileTime = C.Time;
    EXPECT_EQ(Db->LatestBinaryDataMatches(Rec.FileID, 2, FileTime, C.Size, C.MaxSeconds > 0, 0, C.MaxSeconds, 0, 0),
              C.Matches);
  }
  // The same table from a writer that did not store them.
  ASSERT_TRUE(Db->AddBinaryData(Rec, rtMD5, T, 16, 1, 0, 2, u"data.db", -1, 6, u""));
  int64_t FileTime = Time;
  EXPECT_FALSE(Db->LatestBinaryDataMatches(Rec.FileID, 2, FileTime, 70000, 0, 0, 0, 0, 0));
}

}  // namespace
