// The older part-file database: record offsets, chunked binary data, long
// names, the order of paths, parts chosen by the index keys, old-layout and
// miscounted parts, untrusted bytes; and its conversion into a new SQLite
// file, with the older files left byte for byte as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <fstream>

#include "engine/database/SyncSimpleMemDatabase.h"
#include "tests/engine/database/DatabaseFixture.h"

namespace {

using dbtest::DatabaseTest;
using dbtest::RunLogCapture;
using testsupport::ReadFile;
using testsupport::ScopedTempDir;
using testsupport::WriteFile;

tV4DatabaseRec Entry(const std::string& Path, int32_t ID, int32_t Extra = 0) {
  tV4DatabaseRec R;
  R.SetRecordType(rtV4Main);
  R.SetID(ID);
  R.SetPathName(Path);
  R.SetExtraData(Extra);
  return R;
}

// Adds Bytes as the binary data Kind of Owner, chunked as the older
// program did: the first chunk carries the 8-byte prefix when asked.
void AddBinary(tSyncSimpleMemDatabase& Db, int32_t Owner, uint8_t Kind, const std::string& Bytes, bool Prefixed,
               uint32_t SeqNum = 0, uint32_t SeqID = 0, uint16_t Slice = 0) {
  std::string Payload;
  if (Prefixed) {
    for (int I = 0; I < 4; ++I) Payload += static_cast<char>(SeqNum >> (8 * I));
    for (int I = 0; I < 4; ++I) Payload += static_cast<char>(SeqID >> (8 * I));
  }
  Payload += Bytes;
  size_t Offset = 0;
  for (int32_t Chunk = 0; Offset < Payload.size(); ++Chunk) {
    const size_t Take = std::min<size_t>(kV4ChunkData, Payload.size() - Offset);
    tV4DatabaseRec R;
    R.SetRecordType(Kind);
    R.SetID(Owner);
    R.SetChunkNo(Chunk);
    R.SetChunkLength(static_cast<uint16_t>(Chunk == 0 && Prefixed ? Take - kV4SequencePrefix : Take));
    R.SetSliceInfo(static_cast<uint16_t>(Slice | (Prefixed ? kV4PrefixedFlag : 0)));
    R.SetTotalLength(static_cast<int32_t>(Bytes.size()));
    std::memcpy(R.Bytes.data() + tV4DatabaseRec::kDataOffset, Payload.data() + Offset, Take);
    ASSERT_GT(Db.AddRecord(u"", R, true, 0), 0);
    Offset += Take;
  }
}

std::string Pattern(size_t N) {
  std::string S;
  for (size_t I = 0; I < N; ++I) S += static_cast<char>('a' + I % 26);
  return S;
}

std::string Bytes(TDBByteArray* A) {
  if (!A || A->GetLength() == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(A->AccessData(0, A->GetLength())), static_cast<size_t>(A->GetLength()));
}

int32_t ChunkCount(tSyncSimpleMemDatabase& Db) { return Db.Count() - Db.EntryCount(); }

// Raw part files written field by field.
void WriteRecords(const std::string& File, const std::vector<tV4DatabaseRec>& Records) {
  std::string Out;
  for (const tV4DatabaseRec& R : Records) Out.append(reinterpret_cast<const char*>(R.Bytes.data()), kV4RecordSize);
  WriteFile(File, Out);
}

class OlderStore : public ::testing::Test {
 protected:
  ScopedTempDir Dir;
  const std::string Base = Dir.Sub("x.syncdb");
};

}  // namespace

TEST(OlderRecord, FieldOffsets) {
  tV4DatabaseRec R;
  R.SetID(0x01020304);
  R.SetExtraData(7);
  R.SetFile(2, {9, 1.5, 0x1122334455667788LL, 5000000000LL, -3});
  EXPECT_EQ(R.Bytes[1], 0x04);
  EXPECT_EQ(R.Bytes[4], 0x01);
  EXPECT_EQ(R.Bytes[406], 7);
  EXPECT_EQ(R.Bytes[261 + 29], 9);                 // LastAction of volume 2
  EXPECT_EQ(R.Bytes[261 + 29 + 9], 0x88);          // its FileTime, low byte first
  EXPECT_EQ(R.File(2).FileSize, 5000000000LL);     // sizes above 4 GB
  EXPECT_EQ(R.File(2).Flags, -3);
  tV4DatabaseRec H;
  H.SetFormatVersion(13);
  H.SetPartEntryCount(4);
  H.SetVolSize(5, 1LL << 40);
  EXPECT_EQ(H.Bytes[312], 13);
  EXPECT_EQ(H.Bytes[316], 4);
  EXPECT_EQ(H.I64(272 + 32), 1LL << 40);
  // Length bytes larger than their field read only the field.
  R.Bytes[5] = 255;
  EXPECT_EQ(R.PathName().size(), 255u);
  H.Bytes[0] = 200;
  EXPECT_EQ(H.SysID(1).size(), 15u);
  EXPECT_THROW(R.File(6), std::out_of_range);
}

TEST(OlderRecord, OrderOfPaths) {
  EXPECT_LT(V4CompareNames("/zzz", "/../x"), 0);
  EXPECT_GT(V4CompareNames("/../x", "/zzz"), 0);
  EXPECT_NE(V4CompareNames("/a", "/A"), 0);
  // Case-differing names are adjacent: nothing sorts between them.
  EXPECT_LT(V4CompareNames("/a", "/b"), 0);
  EXPECT_LT(V4CompareNames("/A", "/b"), 0);
  EXPECT_GT(V4CompareNames("/a", "/9"), 0);
}

TEST_F(OlderStore, ChunkedBinaryData) {
  struct Case {
    size_t Size;
    bool Prefixed;
    int32_t Chunks;
  };
  for (const Case& C : std::vector<Case>{{422, true, 1}, {423, true, 2}, {430, false, 1}, {431, false, 2}, {2000, true, 5}}) {
    SCOPED_TRACE(std::to_string(C.Size) + (C.Prefixed ? " prefixed" : ""));
    std::filesystem::remove_all(Dir.Sub("x.syncdbpart0"));
    tSyncSimpleMemDatabase Db;
    ASSERT_TRUE(Db.OpenDB(Base, false));
    ASSERT_GT(Db.AddRecord(u"/f", Entry("/f", 5, 1), true, 0), 0);
    AddBinary(Db, 5, rtV4MD5, Pattern(C.Size), C.Prefixed, 0x11223344, 0x55667788, 17);
    EXPECT_EQ(ChunkCount(Db), C.Chunks);
    ASSERT_TRUE(Db.CloseDB(false, false, 0));

    tSyncSimpleMemDatabase Read;
    ASSERT_TRUE(Read.OpenDB(Base + "part0", true));
    uint16_t Slice = 0;
    std::array<uint8_t, 8> Prefix{};
    auto Data = Read.GetBinaryData(5, rtV4MD5, Slice, &Prefix);
    EXPECT_EQ(Bytes(Data.get()), Pattern(C.Size));
    EXPECT_EQ(Slice, 17);
    EXPECT_EQ(Prefix[0], C.Prefixed ? 0x44 : 0);
    EXPECT_EQ(Prefix[7], C.Prefixed ? 0x55 : 0);
    EXPECT_EQ(Read.GetBinaryData(6, rtV4MD5, Slice, nullptr), nullptr);
  }
}

TEST_F(OlderStore, LongPathsAndAlternates) {
  const std::string Long = "/" + Pattern(299);
  {
    tSyncSimpleMemDatabase Db;
    ASSERT_TRUE(Db.OpenDB(Base, false));
    // The rest of each long name first: an entry's full path needs it.
    AddBinary(Db, 1, rtV4LongName, Long.substr(255), false);
    AddBinary(Db, 2, rtV4LongName, Long.substr(255), false);
    ASSERT_GT(Db.AddRecord(Utf8ToWide(Long), Entry(Long, 1, 1), true, 0), 0);
    // The first 255 bytes of the same path, without extra data.
    ASSERT_GT(Db.AddRecord(Utf8ToWide(Long.substr(0, 255)), Entry(Long, 2, 0), true, 0), 0);
    // Two older versions of "/a" and the current one, which is not listed.
    tV4DatabaseRec A = Entry("/a", 3, 1);
    A.SetFile(1, {0, 0, 132000000000000000LL, 10, 0});
    ASSERT_GT(Db.AddRecord(u"/a", A, true, 0), 0);
    ASSERT_GT(Db.AddRecord(u"/A", Entry("/A", 4, 0), true, 0), 0);
    std::string Alts;
    for (const auto& [Time, Size] : std::vector<std::pair<int64_t, int64_t>>{
             {131000000000000000LL, 7}, {132000000000000000LL, 10}, {131500000000000000LL, 8}}) {
      tV4DatabaseRec Alt;
      Alt.PutI64(0, Time);
      Alt.PutI64(8, Size);
      Alt.PutI32(20, 0x20);  // stored with a time tag (older bit layout)
      Alts.append(reinterpret_cast<const char*>(Alt.Bytes.data()), kV4AlternateSize);
    }
    AddBinary(Db, 3, rtV4Alternates, Alts, false);
    ASSERT_TRUE(Db.CloseDB(false, false, 0));
  }
  tSyncSimpleMemDatabase Db;
  ASSERT_TRUE(Db.OpenDB(Base, true));
  EXPECT_EQ(Db.EntryCount(), 4);
  tV4DatabaseRec R;
  WideString Cut = Utf8ToWide(Long.substr(0, 255));
  ASSERT_TRUE(Db.ReadRecord(Db.FindEntry(Cut, true, false, true), R));
  EXPECT_EQ(R.ID(), 2);
  EXPECT_EQ(Db.GetPathName(R), Long.substr(0, 255));
  WideString Path = Utf8ToWide(Long);
  const int32_t I = Db.FindEntry(Path, true, false, true);
  ASSERT_GT(I, 0);
  ASSERT_TRUE(Db.ReadRecord(I, R));
  EXPECT_EQ(R.PathName().size(), 255u);
  EXPECT_EQ(Db.GetPathName(R), Long);
  R.SetExtraData(0);
  EXPECT_EQ(Db.GetPathName(R), Long.substr(0, 255));
  // "/a" and "/A" are two entries.
  WideString Upper = u"/A", Lower = u"/a";
  const int32_t IU = Db.FindEntry(Upper, true, false, true), IL = Db.FindEntry(Lower, true, false, true);
  ASSERT_GT(IU, 0);
  ASSERT_GT(IL, 0);
  EXPECT_NE(IU, IL);
  ASSERT_TRUE(Db.ReadRecord(IL, R));
  auto Names = Db.GetAlternates(R, 0);
  ASSERT_NE(Names, nullptr);
  EXPECT_EQ(Names->Count(), 2);
}

TEST_F(OlderStore, IndexKeysChooseParts) {
  WriteFile(Base + "idx", "/m\n/t\n");
  {
    tSyncSimpleMemDatabase Db;
    ASSERT_TRUE(Db.OpenDB(Base, false));
    EXPECT_EQ(Db.CurrentPart, -1);  // nothing loaded until a path is looked up
    int32_t ID = 1;
    for (const char* P : {"/a", "/m", "/p", "/t", "/z"}) ASSERT_GT(Db.AddRecord(Utf8ToWide(P), Entry(P, ID++), true, 0), 0);
    ASSERT_TRUE(Db.CloseDB(false, false, 0));
  }
  tSyncSimpleMemDatabase Db;
  ASSERT_TRUE(Db.OpenDB(Base, true));
  EXPECT_EQ(Db.PartCount(), 3);
  for (const auto& [P, Part] : std::vector<std::pair<std::string, int32_t>>{
           {"/a", 0}, {"/m", 1}, {"/p", 1}, {"/t", 2}, {"/z", 2}}) {
    SCOPED_TRACE(P);
    WideString Path = Utf8ToWide(P);
    EXPECT_GT(Db.FindEntry(Path, true, false, true), 0);
    EXPECT_EQ(Db.CurrentPart, Part);
  }
  // A walk visits every entry once.
  tSyncSimpleMemDatabase Walk;
  ASSERT_TRUE(Walk.OpenDB(Base, true));
  int32_t Cursor = 0, Seen = 0;
  while (Walk.NextEntry(Cursor)) ++Seen;
  EXPECT_EQ(Seen, 5);
}

TEST_F(OlderStore, OldLayoutAndMiscountedParts) {
  // FormatVersion 13: entries without a record type, read back with IDs.
  tV4DatabaseRec H;
  H.SetFormatVersion(13);
  tV4DatabaseRec A, B;
  A.SetOldPathName("/a");
  A.SetOldFile(1, {3, 2.0, 131000000000000000LL, 6000000000LL, 1});
  B.SetOldPathName("/b");
  WriteRecords(Base + "part0", {H, A, B});
  {
    tSyncSimpleMemDatabase Db;
    ASSERT_TRUE(Db.OpenDB(Base, true));
    EXPECT_EQ(Db.EntryCount(), 2);
    tV4DatabaseRec R;
    ASSERT_TRUE(Db.ReadRecord(1, R));
    EXPECT_EQ(R.RecordType(), rtV4Main);
    EXPECT_EQ(R.ID(), 1);
    EXPECT_EQ(R.PathName(), "/a");
    EXPECT_EQ(R.File(1).FileSize, 6000000000LL);
    EXPECT_EQ(R.File(1).LastAction, 3);
  }
  // PartEntryCount 0 or above Count: counted again from the records.
  for (int32_t Stated : {0, 99, -4}) {
    SCOPED_TRACE(Stated);
    tV4DatabaseRec Header;
    Header.SetFormatVersion(16);
    Header.SetPartEntryCount(Stated);
    tV4DatabaseRec Chunk;
    Chunk.SetRecordType(rtV4MD5);
    Chunk.SetID(1);
    Chunk.SetChunkLength(1);
    Chunk.SetTotalLength(1);
    WriteRecords(Base + "part0", {Header, Entry("/a", 1, 1), Entry("/b", 2), Chunk});
    tSyncSimpleMemDatabase Db;
    ASSERT_TRUE(Db.OpenDB(Base, true));
    EXPECT_EQ(Db.EntryCount(), 2);
  }
}

TEST_F(OlderStore, UntrustedBytesGiveClearErrorsOrNoData) {
  tV4DatabaseRec Header;
  Header.SetFormatVersion(16);
  Header.SetPartEntryCount(1);
  struct Case {
    const char* Name;
    int32_t Total;
    uint16_t Length;
  };
  for (const Case& C : std::vector<Case>{{"total beyond the chunks present", 0x7FFFFFFF, 430},
                                         {"chunk longer than its field", 500, 0xFFFF},
                                         {"negative total", -1, 4},
                                         {"second chunk missing", 600, 430}}) {
    SCOPED_TRACE(C.Name);
    tV4DatabaseRec Chunk;
    Chunk.SetRecordType(rtV4MD5);
    Chunk.SetID(1);
    Chunk.SetChunkLength(C.Length);
    Chunk.SetTotalLength(C.Total);
    tV4DatabaseRec Other = Chunk;
    Other.SetID(2);
    WriteRecords(Base + "part0", {Header, Entry("/a", 1, 1), Chunk, Other});
    const std::string Before = ReadFile(Base + "part0");
    tSyncSimpleMemDatabase Db;
    ASSERT_TRUE(Db.OpenDB(Base, true));
    uint16_t Slice = 0;
    EXPECT_EQ(Bytes(Db.GetBinaryData(1, rtV4MD5, Slice, nullptr).get()), "");
    EXPECT_EQ(ReadFile(Base + "part0"), Before);
  }
  // A cut record or a broken index names its file.
  WriteFile(Base + "part0", std::string(456 * 2 + 100, '\0'));
  try {
    tSyncSimpleMemDatabase Db;
    (void)Db.OpenDB(Base, true);
    ADD_FAILURE() << "opened";
  } catch (const ESyncDatabaseException& E) {
    EXPECT_NE(std::string(E.what()).find(Base + "part0"), std::string::npos) << E.what();
  }
  WriteFile(Base + "idx", "/m\nno key\n");
  try {
    tSyncSimpleMemDatabase Db;
    (void)Db.OpenDB(Base, true);
    ADD_FAILURE() << "opened";
  } catch (const ESyncDatabaseException& E) {
    EXPECT_NE(std::string(E.what()).find(Base + "idx"), std::string::npos) << E.what();
  }
}

TEST_F(OlderStore, SingleFileFormAndReadOnlyLeavesDiskAlone) {
  tV4DatabaseRec Header;
  Header.SetFormatVersion(16);
  Header.SetPartEntryCount(1);
  WriteRecords(Base, {Header, Entry("/only", 1)});
  {
    tSyncSimpleMemDatabase Db;
    ASSERT_TRUE(Db.OpenDB(Base + "part0", true));  // the part-0 name opens the database
    EXPECT_EQ(Db.BaseName, Base);
    EXPECT_EQ(Db.EntryCount(), 1);
    EXPECT_TRUE(Db.CloseDB(true, false, 40000));
  }
  EXPECT_FALSE(std::filesystem::exists(Base + "part0"));
  tSyncSimpleMemDatabase Db;
  ASSERT_TRUE(Db.OpenDB(Base, false));
  EXPECT_EQ(Db.EntryCount(), 1);
  EXPECT_TRUE(std::filesystem::exists(Base + "part0"));
}

// ---------------------------------------------------------------------------
// Conversion into a new SQLite file.

class OlderConversion : public DatabaseTest {
 protected:
  std::string Older() const { return Dir.Sub("db/profile.syncdb"); }
  // Writes the older database through the store: a header with volume 1,
  // "/dir", "/dir/big" (above 4 GB, two older versions, a checksum table),
  // "/dir/plain" (chunks under its ID but no extra data) and "/dup" (the
  // ID of "/dir/big" again, with extra data).
  void MakeOlder() {
    std::filesystem::create_directories(Dir.Sub("db"));
    tSyncSimpleMemDatabase Db;
    ASSERT_TRUE(Db.OpenDB(Older(), false));
    tV4DatabaseRec H;
    H.SetSysID(1, "sys-1");
    H.SetVolID(1, 0xCAFE);
    H.SetVolLabel(1, "Left disk");
    H.SetVolSize(1, 1LL << 41);
    H.SetFormatVersion(16);
    ASSERT_EQ(Db.WriteRecord(0, H), 0);
    ASSERT_GT(Db.AddRecord(u"/dir", Entry("/dir", 1), true, 0), 0);
    tV4DatabaseRec Big = Entry("/dir/big", 2, 1);
    Big.SetFile(1, {4, 45000.5, 132000000000000000LL, 6000000000LL, 0});
    Big.SetFile(2, {4, 45000.5, 132000000000000000LL, 6000000000LL, 0});
    ASSERT_GT(Db.AddRecord(u"/dir/big", Big, true, 0), 0);
    ASSERT_GT(Db.AddRecord(u"/dir/plain", Entry("/dir/plain", 3, 0), true, 0), 0);
    ASSERT_GT(Db.AddRecord(u"/dup", Entry("/dup", 2, 1), true, 0), 0);
    std::string Alts;
    for (int64_t Time : {131000000000000000LL, 131500000000000000LL}) {
      tV4DatabaseRec Alt;
      Alt.PutI64(0, Time);
      Alt.PutI64(8, 100);
      Alt.PutI32(20, 0x20);
      Alts.append(reinterpret_cast<const char*>(Alt.Bytes.data()), kV4AlternateSize);
    }
    AddBinary(Db, 2, rtV4Alternates, Alts, false);
    AddBinary(Db, 2, rtV4MD5, std::string(32, '\x5A'), true, 3, 9, 0);
    AddBinary(Db, 3, rtV4Alternates, Alts, false);
    ASSERT_TRUE(Db.CloseDB(false, false, 0));
    WriteFile(Older(), "the older single file stays as it is");
  }
  int32_t IDOf(const std::string& Path) {
    WideString P = Utf8ToWide(Path);
    return Db->FindRecord(P, true);
  }
};

TEST_F(OlderConversion, EntriesVersionsAndVolumesArriveAndTheOlderFilesStay) {
  MakeOlder();
  const std::string Part0 = ReadFile(Older() + "part0"), Single = ReadFile(Older());
  RunLogCapture Log(Dir.Sub("run.log"));
  Open();
  EXPECT_EQ(ReadFile(Older() + "part0"), Part0);
  EXPECT_EQ(ReadFile(Older()), Single);

  tDBConfigRec Config;
  Db->ReadConfig(Config);
  EXPECT_EQ(Config.VolIDs[0], 0xCAFEu);
  EXPECT_EQ(Config.SysIDs[0], "sys-1");
  EXPECT_EQ(Config.VolLabels[0], "Left disk");
  EXPECT_EQ(Config.VolSizes[0], 1LL << 41);
  EXPECT_EQ(Config.Paths[0], "");

  tDatabaseRec Rec;
  ASSERT_TRUE(Db->ReadEntryByID(IDOf("/dir/big"), Rec));
  EXPECT_EQ(Rec.FileID, 2);
  EXPECT_EQ(Rec.Vol(2).FileSize, 6000000000LL);
  EXPECT_EQ(Rec.Vol(2).FileTime, 132000000000000000LL);
  EXPECT_EQ(Rec.Vol(2).LastAction, 4);
  auto Alts = Db->GetAlternates(Rec, 2);
  ASSERT_NE(Alts, nullptr);
  // The two older versions, named as stored; the checksum table's row has
  // no name of its own.
  int32_t Named = 0;
  for (int32_t I = 0; I < Alts->Count(); ++I) Named += Alts->Get(I).empty() ? 0 : 1;
  EXPECT_EQ(Named, 2) << WideToUtf8(Alts->GetTextStr());
  EXPECT_NE(WideToUtf8(Alts->GetTextStr()).find("big.d2016"), std::string::npos);
  int32_t Slice = 0, SeqID = 0, SeqNum = 0, Flags = 0, Kind = 0;
  auto Table = Db->GetBinaryData(2, rtMD5, Slice, SeqID, SeqNum, 2, 0, 36500, Flags, Kind, nullptr);
  EXPECT_EQ(Bytes(Table.get()), std::string(32, '\x5A'));
  EXPECT_EQ(SeqID, 9);
  EXPECT_EQ(SeqNum, 3);

  // No extra data: no versions; an ID taken by another path: none either.
  for (const char* Path : {"/dir/plain", "/dup"}) {
    SCOPED_TRACE(Path);
    const int32_t ID = IDOf(Path);
    ASSERT_GT(ID, 0);
    ASSERT_TRUE(Db->ReadEntryByID(ID, Rec));
    auto None = Db->GetAlternates(Rec, 2);
    EXPECT_TRUE(!None || None->Count() == 0);
  }
  EXPECT_NE(IDOf("/dup"), 2);
  EXPECT_NE(Log.Text().find("Converted the older database " + Older() + ": 4 entries"), std::string::npos);

  // Opened again: the file exists, nothing is converted a second time.
  Db->CloseDB(false, false, 0);
  RunLogCapture Again(Dir.Sub("again.log"));
  Open();
  EXPECT_EQ(Again.Text().find("Converted the older database"), std::string::npos);
}

TEST_F(OlderConversion, AVolumeKnownByItsShortSystemIDKeepsItsSlot) {
  const WideString Base = Utf8ToWide(Dir.Sub("left/"));
  std::string SysID;
  const uint32_t VolID = tSyncDatabase::ComputeVolumeID(Base, SysID);
  ASSERT_GT(SysID.size(), 15u);
  std::filesystem::create_directories(Dir.Sub("db"));
  {
    tSyncSimpleMemDatabase Older;
    ASSERT_TRUE(Older.OpenDB(this->Older(), false));
    tV4DatabaseRec H;
    H.SetFormatVersion(16);
    H.SetSysID(2, SysID);  // the older header keeps 15 bytes
    H.SetVolID(2, VolID);
    H.SetSysID(3, SysID.substr(0, 14) + "#");  // another location, same ID
    H.SetVolID(3, VolID);
    ASSERT_EQ(Older.WriteRecord(0, H), 0);
    ASSERT_TRUE(Older.CloseDB(false, false, 0));
  }
  Open();
  EXPECT_EQ(Db->DetermineVolIdx(Base, false), 2);
  tDBConfigRec Config;
  Db->ReadConfig(Config);
  EXPECT_EQ(Config.SysIDs[1], SysID);
  // Another location gets a free slot.
  EXPECT_EQ(Db->DetermineVolIdx(Utf8ToWide(Dir.Sub("other/")), false), 1);
}

TEST_F(OlderConversion, AnIndexedDatabaseGetsAnEmptyConfiguration) {
  MakeOlder();
  WriteFile(Older() + "idx", "/m\n");
  Open();
  tDBConfigRec Config;
  Db->ReadConfig(Config);
  EXPECT_EQ(Config, tDBConfigRec{});
  EXPECT_GT(IDOf("/dir/big"), 0);
}

TEST_F(OlderConversion, AFailedConversionLeavesNoNewFile) {
  MakeOlder();
  WriteFile(Older() + "part0", ReadFile(Older() + "part0") + "cut");
  const std::string Before = ReadFile(Older() + "part0");
  for (int Attempt = 0; Attempt < 2; ++Attempt) {
    try {
      Db->OpenDB(Utf8ToWide(File), false, true);
      ADD_FAILURE() << "opened";
    } catch (const EDBException& E) {
      EXPECT_NE(std::string(E.what()).find("Error converting the older database " + Older()), std::string::npos)
          << E.what();
    }
    EXPECT_FALSE(Db->IsOpen);
    EXPECT_FALSE(std::filesystem::exists(File));
    EXPECT_EQ(ReadFile(Older() + "part0"), Before);
  }
  std::set<std::string> Names;
  for (const auto& E : std::filesystem::directory_iterator(Dir.Sub("db"))) Names.insert(E.path().filename());
  EXPECT_EQ(Names, (std::set<std::string>{"profile.syncdb", "profile.syncdbpart0"}));
}
