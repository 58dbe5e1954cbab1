// Alternates in the file-list database: numbering, names with folder parts
// and letter case, the version fields and their bounds, rows of volume 0,
// moving with the file, depends-on links, and rows left by deleted entries.
#include "filesystem/SyncFolderContents.h"
#include "foundation/TnTClasses.h"
#include "tests/engine/database/DatabaseFixture.h"

using namespace dbtest;

namespace {

// Keeps the list's order, so comparisons below check order as well as content.
std::vector<std::string> Names(const TElWideStrings& L) {
  std::vector<std::string> N;
  for (int32_t I = 0; I < L.Count(); ++I) N.push_back(WideToUtf8(L.Get(I)));
  return N;
}

// Fixture with one entry, /a.txt, recorded as existing on the right side only. That side is volume
// 2 here, which is why the helpers and most tests use volume 2.
class AlternatesTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    OpenWithVolumes();
    TFileListEntry E = Item("", "a.txt");
    E.SetExistsRight(true);
    ID = Db->RecordFileItem(E, true, false, rtAny);
    ASSERT_GT(ID, 0);
    // Rec gets nothing but the ID; the database calls find the entry by it. They also set flags in
    // this same Rec, so tests can check Rec.Vol(V).Flags without reading the entry again.
    Rec.FileID = ID;
  }
  // The stored (ALTNUM, name) pairs of the entry on volume V, in order.
  std::vector<std::pair<int64_t, std::string>> Stored(int32_t V = 2) {
    Int64Array Nums;
    // The last argument receives the numbers, parallel to the returned names: Nums[I] belongs to
    // L->Get(I).
    auto L = Db->GetAlternates(Rec, V, nullptr, nullptr, nullptr, nullptr, &Nums);
    std::vector<std::pair<int64_t, std::string>> R;
    for (int32_t I = 0; I < L->Count(); ++I) R.emplace_back(Nums[static_cast<size_t>(I)], WideToUtf8(L->Get(I)));
    return R;
  }
  // An item of the entry whose alternates list holds Names.
  TFileListEntry WithList(const std::vector<std::string>& List) {
    // Exists on the right only, so AddAlternates works on the alternates of volume 2.
    TFileListEntry E = Item("", "a.txt");
    E.SetExistsRight(true);
    auto L = std::make_unique<TElWideStrings>();
    for (const std::string& N : List) L->Add(Utf8ToWide(N));
    // The item takes ownership of the list; L is empty afterwards.
    E.SetFileDetails(std::move(L));
    return E;
  }
  std::string Log() { return Dir.Sub("run.log"); }

  int32_t ID = 0;
  tDatabaseRec Rec;
};

using Pairs = std::vector<std::pair<int64_t, std::string>>;

TEST_F(AlternatesTest, NumbersGoAboveTheHighestSeenEvenWhenItIsDeleted) {
  EXPECT_EQ(Db->GetNextAltNum(ID, 2), 1);  // none yet
  auto Gappy = std::make_unique<TElWideStrings>();
  // In this call a name's number is its position plus one, and an empty string only holds a place:
  // x3 at index 2 gets 3, and no row 2 is written.
  for (const char* N : {"x1", "", "x3"}) Gappy->Add(Utf8ToWide(N));
  ASSERT_TRUE(Db->AddAlternatesStringList(Rec, Gappy.get()));
  EXPECT_EQ(Stored(), (Pairs{{1, "x1"}, {3, "x3"}}));
  // One above the highest number, 3 + 1; the gap at 2 is not filled.
  EXPECT_EQ(Db->GetNextAltNum(ID, 2), 4);

  auto Five = std::make_unique<TElWideStrings>();
  for (const char* N : {"x1", "x2", "", "", "x5"}) Five->Add(Utf8ToWide(N));
  ASSERT_TRUE(Db->AddAlternatesStringList(Rec, Five.get()));
  // x5 is no longer listed and goes; the new names still get 6 and 7.
  TFileListEntry E = WithList({"x1", "x2", "n1", "n2"});
  // The next number has to be settled while x5 still counts: highest 5, so n1 gets 6. Taken after
  // the removal, with 1 and 2 left, it would be 3, a number x3 once had.
  ASSERT_TRUE(Db->AddAlternates(Rec, E));
  EXPECT_EQ(Stored(), (Pairs{{1, "x1"}, {2, "x2"}, {6, "n1"}, {7, "n2"}}));
  EXPECT_NE(Rec.Vol(2).Flags & dbfHasAlternates, 0);
  // Afterwards the freed 5 is not reused either: 8 is next.
  EXPECT_EQ(Db->GetNextAltNum(ID, 2), 8);
}

TEST_F(AlternatesTest, ListedNamesKeepOnlyTheirLastComponentAndTheirCase) {
  TFileListEntry E = WithList({"a/b.txt", "a.txt.$1$"});
  ASSERT_TRUE(Db->AddAlternates(Rec, E));
  EXPECT_EQ(Stored(), (Pairs{{1, "b.txt"}, {2, "a.txt.$1$"}}));
  // The shortened names are also written back to the item's own list, so the caller's list and the
  // stored rows agree.
  EXPECT_EQ(Names(*E.GetFileDetails()), (std::vector<std::string>{"b.txt", "a.txt.$1$"}));

  // Names that differ only in case are two versions: the lower-case one is
  // no longer listed and goes, the other is added.
  TFileListEntry Upper = WithList({"b.txt", "A.txt.$1$"});
  ASSERT_TRUE(Db->AddAlternates(Rec, Upper));
  // The replaced lower-case name had 2, still the highest when the new one was added, so that one
  // gets 3.
  EXPECT_EQ(Stored(), (Pairs{{1, "b.txt"}, {3, "A.txt.$1$"}}));
  TFileListEntry Both = WithList({"b.txt", "A.txt.$1$", "a.txt.$1$"});
  ASSERT_TRUE(Db->AddAlternates(Rec, Both));
  // A name that comes back is treated as new: it gets 4, not its earlier 2.
  EXPECT_EQ(Stored(), (Pairs{{1, "b.txt"}, {3, "A.txt.$1$"}, {4, "a.txt.$1$"}}));

  // An empty list keeps only a name that decodes to the current file.
  TFileListEntry Empty = WithList({});
  // Matches the s9 field of the first name in Two. That name starts with d.txt, not a.txt, and is
  // still kept, so the size field counts here and not the base name.
  Empty.RightSize = 9;
  TFileListEntry Two = WithList({"d.txt.i3.n2.o1.k1.s9.zip", "other"});
  // Must be stored before Empty is applied. The highest number is 4, so the two names get 5 and 6,
  // and Empty then removes only 6.
  ASSERT_TRUE(Db->AddAlternates(Rec, Two));
  ASSERT_TRUE(Db->AddAlternates(Rec, Empty));
  EXPECT_EQ(Stored(), (Pairs{{5, "d.txt.i3.n2.o1.k1.s9.zip"}}));
}

TEST_F(AlternatesTest, VersionFieldsComeFromTheNameAndNeverDependOnThemselves) {
  // Expected column values as Query returns them: text, with <null> for an SQL NULL.
  struct Case {
    std::string Name;
    std::string SeqID, SeqNum, DependsOn, Kind;
  };
  // The letters in a name map to columns: i to SEQID, n to SEQNUM, o to DEPENDSONSEQUENCENUMBER, k
  // to KIND. A name without them gets NULL for the first three but still has kind 6.
  const std::vector<Case> Cases = {
      {"d.txt.i3.n7.o7.k1.s9.zip", "3", "7", "6", "1"},    // 7 on 7 means 6
      {"d.txt.i3.n0.o-1.k6.s9.zip", "3", "0", "-1", "6"},  // a full version stays -1
      {"d.txt.$2$", "<null>", "<null>", "<null>", "6"},    // no version fields
  };
  std::vector<std::string> List;
  for (const Case& C : Cases) List.push_back(C.Name);
  TFileListEntry E = WithList(List);
  ASSERT_TRUE(Db->AddAlternates(Rec, E));
  // Query reads the file apart from Db and sees committed rows only, so the changes must be
  // committed first.
  Db->Commit();
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Where = " FROM ALTERNATES WHERE PATHNAME='" + C.Name + "'";
    EXPECT_EQ(Query(File, "SELECT SEQID" + Where), C.SeqID);
    EXPECT_EQ(Query(File, "SELECT SEQNUM" + Where), C.SeqNum);
    EXPECT_EQ(Query(File, "SELECT DEPENDSONSEQUENCENUMBER" + Where), C.DependsOn);
    EXPECT_EQ(Query(File, "SELECT KIND" + Where), C.Kind);
  }
}

TEST_F(AlternatesTest, AddOrEditRefusesSelfDependenceAndValuesBeyond32Bits) {
  RunLogCapture Capture(Log());
  // After the name come kind, sequence ID, sequence number and the number depended on. A refused
  // value gives 0 instead of an alternate number, and the reason goes to the run log, not into an
  // exception.
  EXPECT_EQ(Db->AddOrEditOneAlternate(Rec, 2, u"v3", 0, 1, 3, 3, u""), 0);
  // The low 32 bits of 2^32 are all zero, so a plain narrowing would quietly store sequence ID 0.
  EXPECT_EQ(Db->AddOrEditOneAlternate(Rec, 2, u"big", 0, int64_t(1) << 32, 3, 2, u""), 0);
  // One below the 32-bit minimum, -2147483649. The widening comes before the subtraction, which
  // would otherwise overflow.
  EXPECT_EQ(Db->AddOrEditOneAlternate(Rec, 2, u"neg", 0, 1, 3, int64_t(INT32_MIN) - 1, u""), 0);
  const std::string Text = Capture.Text();
  EXPECT_NE(Text.find("AddOrEditOneAlternate Exception: SeqNum=DepsOn (2)"), std::string::npos) << Text;
  EXPECT_NE(Text.find("Sequence ID 4294967296 does not fit 32 bits"), std::string::npos) << Text;
  EXPECT_TRUE(Stored().empty());

  // An existing name keeps its number and its depends-on name.
  EXPECT_EQ(Db->AddOrEditOneAlternate(Rec, 2, u"folder/v2", 1, 5, 2, 1, u"v1"), 1);
  // Finds the row stored from folder/v2, since only the last component was kept. The kind changes
  // from 1 to 2, while the empty depends-on name leaves v1 in place.
  EXPECT_EQ(Db->AddOrEditOneAlternate(Rec, 2, u"v2", 2, 5, 2, 1, u""), 1);
  EXPECT_EQ(Db->GetDependsOnPathName(2, u"v2"), u"v1");
  EXPECT_EQ(Db->GetAltPathName(ID, 2, 1), u"v2");
  EXPECT_EQ(Db->GetAltNumForName(ID, 2, u"v2"), 1);
  // -1 means no such name; the lookup is case-sensitive.
  EXPECT_EQ(Db->GetAltNumForName(ID, 2, u"V2"), -1);
  EXPECT_EQ(Db->AddOrEditOneAlternate(Rec, 2, u"lost???name", 1, 5, 3, 2, u""), 2);
  EXPECT_EQ(Db->GetAltPathName(ID, 2, 2), u"");
  // Kinds alone: one per name.
  Int64Array Kinds;
  auto L = Db->GetAlternates(Rec, 2, nullptr, nullptr, nullptr, &Kinds);
  EXPECT_EQ(Names(*L), (std::vector<std::string>{"v2", "lost???name"}));
  EXPECT_EQ(Kinds, (Int64Array{2, 1}));
  // A missing entry ID throws, unlike the refused values above, which return 0.
  tDatabaseRec NoID;
  EXPECT_THROW(Db->GetAlternates(NoID, 2), EDBException);
  TFileListEntry NoList;
  EXPECT_THROW(Db->AddAlternates(NoID, NoList), EDBException);
  EXPECT_THROW(Db->MoveOrRenameAlternates(0, ID, 2, u"", u""), EDBException);
}

TEST_F(AlternatesTest, RowsOfVolumeZeroAreSeenFromEveryVolume) {
  ASSERT_EQ(Db->AddOrEditOneAlternate(Rec, 0, u"shared.$1$", 6, 0, 1, 0, u"base"), 1);
  for (int32_t V = 1; V <= kDBVolumeCount; ++V) {
    SCOPED_TRACE(V);
    // Adding one row for volume 0 marks the entry as having alternates on each volume.
    EXPECT_NE(Rec.Vol(V).Flags & dbfHasAlternates, 0);
    EXPECT_EQ(Stored(V), (Pairs{{1, "shared.$1$"}}));
    EXPECT_EQ(Db->GetAltNumForName(ID, V, u"shared.$1$"), 1);
    EXPECT_EQ(Db->GetDependsOnPathName(V, u"shared.$1$"), u"base");
    // The shared row counts towards each volume's numbering, so the next number is 2 even where
    // the volume has no row of its own.
    EXPECT_EQ(Db->GetNextAltNum(ID, V), 2);
  }
  // Moved from volume 3: the row goes to the other entry.
  tDatabaseRec Other;
  ASSERT_GT(Db->AddRecord(u"/b.txt", Other, true), 0);
  // Empty old and new names move the rows without renaming them.
  ASSERT_TRUE(Db->MoveOrRenameAlternates(ID, Other.FileID, 3, u"", u""));
  EXPECT_TRUE(Stored(3).empty());
  tDatabaseRec Moved;
  Moved.FileID = Other.FileID;
  // The move named volume 3, yet volume 5 still sees the row: it kept volume 0 and changed only
  // its entry.
  EXPECT_EQ(Names(*Db->GetAlternates(Moved, 5)), (std::vector<std::string>{"shared.$1$"}));
}

TEST_F(AlternatesTest, MovedAlternatesTakeTheNewNameAndTheirTables) {
  ASSERT_EQ(Db->AddOrEditOneAlternate(Rec, 2, u"a.txt.i1.n1.o0.k1.s5.zip", 1, 1, 1, 0, u"a.txt.i1.n0.o-1.k6.s4.zip"), 1);
  ASSERT_EQ(Db->AddOrEditOneAlternate(Rec, 2, u"a.txtb.$1$", 6, 0, 1, 0, u""), 2);
  TDBByteArray Table;
  Table.SetLength(16);
  // Stored under the name of the first alternate, so that the move has a table to take along.
  ASSERT_TRUE(Db->AddBinaryData(Rec, rtMD5, Table, 0, 1, 1, 2, u"a.txt.i1.n1.o0.k1.s5.zip", 0, 1, u""));
  tDatabaseRec Target;
  ASSERT_GT(Db->AddRecord(u"/c.txt", Target, true), 0);
  // Both rows change entry, but only names where a.txt is a whole name part are rewritten:
  // a.txt.i1 becomes c.txt.i1, while a.txtb stays as it is.
  ASSERT_TRUE(Db->MoveOrRenameAlternates(ID, Target.FileID, 2, u"a.txt", u"c.txt"));
  Db->Commit();
  // A name followed by a letter is another name and stays.
  EXPECT_EQ(Query(File, "SELECT group_concat(PATHNAME, '|') FROM (SELECT PATHNAME FROM ALTERNATES WHERE ID=" +
                            std::to_string(Target.FileID) + " ORDER BY ALTNUM)"),
            "c.txt.i1.n1.o0.k1.s5.zip|a.txtb.$1$");
  // The link is renamed too, although no row has that name; otherwise it would still point to a
  // name under a.txt.
  EXPECT_EQ(Query(File, "SELECT DEPENDSONPATHNAME FROM ALTERNATES WHERE ALTNUM=1"), "c.txt.i1.n0.o-1.k6.s4.zip");
  EXPECT_EQ(Query(File, "SELECT ID FROM MDFIVES"), std::to_string(Target.FileID));
}

TEST_F(AlternatesTest, DeletedEntriesLeaveNoRowsForAnEntryThatReusesTheirID) {
  // Stays in ENTRIES after the deletion, so that MAX(ID)+1 below yields a number and not NULL.
  tDatabaseRec Keep;
  ASSERT_GT(Db->AddRecord(u"/keep.txt", Keep, true), 0);
  ASSERT_EQ(Db->AddOrEditOneAlternate(Rec, 2, u"old.$1$", 6, 0, 1, 0, u""), 1);
  TDBByteArray Table;
  Table.SetLength(32);
  ASSERT_TRUE(Db->AddBinaryData(Rec, rtMD5, Table, 0, 1, 1, 2, u"old.$1$", 0, 1, u""));
  ASSERT_TRUE(Db->DeleteRecord(ID));
  Db->Commit();
  EXPECT_EQ(QueryInt(File, "SELECT COUNT(*) FROM ALTERNATES"), 0);
  EXPECT_EQ(QueryInt(File, "SELECT COUNT(*) FROM MDFIVES"), 0);

  // Rows another writer left behind for an unused ID do not pass to the new
  // entry that gets it.
  Db->CloseDB(false, false, 0);
  const std::string Next = std::to_string(QueryInt(File, "SELECT MAX(ID)+1 FROM ENTRIES"));
  // Written straight to the file while Db is closed, so Db has no part in these rows and holds no
  // lock on them.
  Exec(File, "INSERT INTO ALTERNATES (ID,VOLIDX,KIND,ALTNUM,PATHNAME) VALUES (" + Next + ",2,6,1,'stray');" +
                 "INSERT INTO MDFIVES (ID,VOLIDX,SEQID,SEQNUM,KIND,ALTNUM,SLICESIZE,UPDATED) VALUES (" + Next +
                 ",2,1,1,1,1,0,'2026-01-01 00:00:00.000');");
  OpenWithVolumes();
  tDatabaseRec Fresh;
  // Confirms that the new entry really gets the ID of the stray rows; with another ID the checks
  // below would prove nothing.
  ASSERT_EQ(std::to_string(Db->AddRecord(u"/new.txt", Fresh, true)), Next);
  EXPECT_TRUE(Db->GetAlternates(Fresh, 2)->Count() == 0);
  int32_t S = 0, I = 0, N = 0, F = 0, K = 0;
  // Kind 0 with 0 days asks for the newest table of any kind, so a null result means the entry has
  // none at all.
  EXPECT_EQ(Db->GetBinaryData(Fresh.FileID, rtMD5, S, I, N, 2, 0, 0, F, K, nullptr), nullptr);
}

TEST_F(AlternatesTest, DependsOnLinksAreFoundByNameAcrossEntries) {
  EXPECT_EQ(Db->GetDependsOnPathName(2, u"v2.zip"), u"");
  Db->AddDependsOnPathName(2, u"v2.zip", u"v1.zip");  // no such alternate: nothing stored
  EXPECT_EQ(Db->GetDependsOnPathName(2, u"v2.zip"), u"");
  ASSERT_EQ(Db->AddOrEditOneAlternate(Rec, 2, u"v2.zip", 0, 4, 2, 1, u""), 1);
  // Takes no entry ID: the alternate is found by volume and name alone, and the link is stored now
  // that the row exists.
  Db->AddDependsOnPathName(2, u"v2.zip", u"v1.zip");
  EXPECT_EQ(Db->GetDependsOnPathName(2, u"v2.zip"), u"v1.zip");
  EXPECT_EQ(Db->GetDependsOnPathName(3, u"v2.zip"), u"");  // another volume
  EXPECT_EQ(Db->GetDependsOnPathName(2, u"V2.zip"), u"");  // another name
}

TEST(FolderContentsInDatabase, AreNotKept) {
  // No profile and no OpenDB call: the refusal does not depend on an open database.
  tIBOSyncDatabase Db(nullptr);
  TFolderContents Contents(&Db);
  TMemoryStream Stream;
  // Caught by hand because the message is checked as well as the exception type.
  try {
    (void)Db.LoadFolderContents(u"/a", Stream);
    ADD_FAILURE() << "no error";
  } catch (const EDBException& E) {
    EXPECT_STREQ(E.what(), "Folder contents are not kept in the file-list database");
  }
  EXPECT_THROW(Db.SaveFolderContents(Contents), EDBException);
}

}  // namespace
