// Files of an older layout (below version 150): brought to 150 in one
// transaction with the original kept beside as "<file>.v<version>", entries
// of the older table re-read, and every failure leaving the file as it was.
#include <filesystem>
#include <set>

#include "tests/engine/database/DatabaseFixture.h"

using namespace dbtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// The older entry table: every volume's values in columns of their own.
std::string OldEntriesTable(bool WithFlags5) {
  std::string Sql =
      "CREATE TABLE ENTRIES (PATHNAME VARCHAR(600) NOT NULL, ID INTEGER PRIMARY KEY, PARENTID INTEGER, "
      "ORIGNAME1 VARCHAR(600), ORIGNAME2 VARCHAR(600), ORIGNAME3 VARCHAR(600), ORIGNAME4 VARCHAR(600), "
      "ORIGNAME5 VARCHAR(600)";
  for (int N = 1; N <= 5; ++N)
    for (const char* Stem : {"CPKIND", "SEQID", "SEQNUM", "DEPENDSON", "SPLITZIPPARTS", "LASTACTIONS",
                             "LASTACTIONTIMES", "FILETIMES", "FILESIZES", "FLAGS"})
      if (WithFlags5 || N != 5 || std::string(Stem) != "FLAGS")
        Sql += std::string(", ") + Stem + std::to_string(N) + (std::string(Stem) == "LASTACTIONTIMES" ? " DOUBLE" : " INTEGER");
  return Sql +
         ", DATA BLOB, UPDATED TIMESTAMP NOT NULL, CONSTRAINT UNIQUE_NAME UNIQUE (PATHNAME), CONSTRAINT FK_ENTRIES "
         "FOREIGN KEY (PARENTID) REFERENCES ENTRIES(ID) ON UPDATE CASCADE ON DELETE CASCADE);\n"
         "CREATE INDEX INDEX_PID ON ENTRIES(PARENTID);\n";
}

class DatabaseUpdateTest : public DatabaseTest {
 protected:
  // Turns File into a file of Version (-1: a version table without a row)
  // in the older layout: no PATHS columns, the older entry table holding
  // "/a", "/a/f.txt" (volume 2 holds a size above 4 GB), "/A" and "/bad"
  // (CPKIND 200), and one alternate of "/a/f.txt".
  void MakeOlderFile(int Version, bool WithFlags5 = true) {
    Open();
    Db->CloseDB(false, false, 0);
    std::string Sql = "DROP TABLE ENTRIES;\n" + OldEntriesTable(WithFlags5);
    for (int N = 1; N <= 5; ++N) Sql += "ALTER TABLE CONFIG DROP COLUMN PATHS" + std::to_string(N) + ";\n";
    Sql += "INSERT INTO CONFIG (ID, VERSION, SYSIDS1) VALUES (1, 12, 'sys');\n";
    const std::string Cols = WithFlags5 ? ", FLAGS5" : "";
    Sql +=
        "INSERT INTO ENTRIES (ID, PATHNAME, PARENTID, UPDATED, LASTACTIONS1) VALUES (3, '/a', NULL, "
        "'2020-01-01', 1);\n"
        "INSERT INTO ENTRIES (ID, PATHNAME, PARENTID, UPDATED, ORIGNAME2, CPKIND1, SEQID1, SEQNUM1, DEPENDSON1, "
        "SPLITZIPPARTS1, LASTACTIONS1, LASTACTIONTIMES1, FILETIMES1, FILESIZES1, FLAGS1, FILESIZES2" + Cols +
        ") VALUES (7, '/a/f.txt', 3, '2020-01-01', 'F.TXT', -3, 4000000000, -2, 9, 2, 257, 44000.5, "
        "132000000000000000, 12, 4096, 5000000000" + (WithFlags5 ? std::string(", 1") : "") + ");\n"
        "INSERT INTO ENTRIES (ID, PATHNAME, PARENTID, UPDATED, FILESIZES1) VALUES (9, '/A', NULL, '2020-01-01', 1);\n"
        "INSERT INTO ENTRIES (ID, PATHNAME, PARENTID, UPDATED, CPKIND1) VALUES (11, '/bad', NULL, '2020-01-01', "
        "200);\n"
        "INSERT INTO ALTERNATES (ID, VOLIDX, KIND, ALTNUM, PATHNAME) VALUES (7, 2, 0, 1, 'f.txt.$1$');\n";
    Sql += Version < 0 ? std::string("DELETE FROM DBVersion;\n")
                       : "UPDATE DBVersion SET VersionNumber=" + std::to_string(Version) + ";\n";
    Exec(File, Sql);
  }

  std::set<std::string> Listing() {
    std::set<std::string> Names;
    for (const auto& E : std::filesystem::directory_iterator(Dir.Sub("db"))) Names.insert(E.path().filename().string());
    return Names;
  }
};

TEST_F(DatabaseUpdateTest, OlderLayoutReachesTheCurrentOneWithTheOriginalKept) {
  for (const int Version : {105, 100, -1}) {
    SCOPED_TRACE(Version);
    std::filesystem::remove_all(Dir.Sub("db"));
    MakeOlderFile(Version);
    const std::string Before = ReadFile(File);
    const std::string Kept = File + ".v" + std::to_string(Version < 0 ? 105 : Version);
    Open();
    Db->CloseDB(false, false, 0);

    EXPECT_EQ(ReadFile(Kept), Before);
    EXPECT_EQ(std::filesystem::status(Kept).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(Query(File, "SELECT group_concat(VersionNumber) FROM DBVersion"), "150");
    EXPECT_EQ(Query(File, "SELECT count(*) FROM sqlite_master WHERE name='OLDENTRIES'"), "0");
    EXPECT_EQ(Query(File, "SELECT count(*) FROM pragma_table_info('CONFIG') WHERE name LIKE 'PATHS_'"), "5");
    EXPECT_EQ(Query(File, "SELECT count(*) FROM pragma_table_info('ENTRIES') WHERE name='FLAGS1'"), "0");
    // The alternates' foreign key still names the entry table.
    EXPECT_NE(Query(File, "SELECT sql FROM sqlite_master WHERE name='ALTERNATES'").find("REFERENCES ENTRIES"),
              std::string::npos);
    EXPECT_EQ(Query(File, "SELECT group_concat(PATHNAME || ':' || ID, ' ') FROM (SELECT * FROM ENTRIES ORDER BY ID)"),
              "/a:3 /a/f.txt:7 /A:9");

    Open();
    tDatabaseRec Rec;
    ASSERT_TRUE(Db->ReadEntryByID(7, Rec));
    EXPECT_EQ(Rec.ParentID, 3);
    EXPECT_EQ(WideToUtf8(Rec.OrigName(2)), "F.TXT");
    const tDBFileRec& V1 = Rec.Vol(1);
    EXPECT_EQ(V1.CPKind, -3);
    EXPECT_EQ(static_cast<uint32_t>(V1.SeqID), 4000000000u);
    EXPECT_EQ(V1.SeqNum, -2);
    EXPECT_EQ(V1.DependsOn, 9);
    EXPECT_EQ(V1.SplitZipParts, 2);
    EXPECT_EQ(V1.LastAction, 1);  // 257: the low 8 bits
    EXPECT_DOUBLE_EQ(V1.LastActionTime, 44000.5);
    EXPECT_EQ(V1.FileTime, 132000000000000000LL);
    EXPECT_EQ(V1.FileSize, 12);
    EXPECT_EQ(V1.Flags, 4096);
    EXPECT_EQ(Rec.Vol(2).FileSize, 5000000000LL);
    EXPECT_EQ(Rec.Vol(5).Flags, 1);
    tDBConfigRec Config;
    Db->ReadConfig(Config);
    EXPECT_EQ(Config.SysIDs[0], "sys");
    EXPECT_EQ(Config.Paths[0], "");
    auto Alternates = Db->GetAlternates(Rec, 2);
    ASSERT_EQ(Alternates->Count(), 1);
    Db->CloseDB(false, false, 0);

    // Nothing further happens on the next open.
    const std::string Updated = ReadFile(File);
    const auto Names = Listing();
    Open();
    Db->CloseDB(false, false, 0);
    EXPECT_EQ(Listing(), Names);
    EXPECT_EQ(ReadFile(Kept), Before);
  }
}

TEST_F(DatabaseUpdateTest, FailedUpdateLeavesTheFileAsItWas) {
  struct Case {
    const char* Name;
    std::function<void()> Make;
    const char* Message;
    const char* Kept;  // the copy of the original that stays, or nullptr
  };
  const std::vector<Case> Cases = {
      // Step 3 cannot read the older table.
      {"column missing", [&] { MakeOlderFile(105, false); }, "Error updating the database: ", ".v105"},
      // A version 148 file whose entry table was never renamed.
      {"148 without OLDENTRIES",
       [&] {
         Open();
         Db->CloseDB(false, false, 0);
         Exec(File, "UPDATE DBVersion SET VersionNumber=148;");
       },
       "Error updating the database: ", ".v148"},
      {"truncated",
       [&] {
         MakeOlderFile(105);
         const std::string Whole = ReadFile(File);
         WriteFile(File, Whole.substr(0, Whole.size() - 1024));
       },
       "Error Updating Database: ", nullptr},
      {"another file at the copy's name",
       [&] {
         MakeOlderFile(105);
         WriteFile(File + ".v105", "someone else's");
       },
       "Error updating the database: ", nullptr},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::filesystem::remove_all(Dir.Sub("db"));
    C.Make();
    const std::string Before = ReadFile(File);
    auto Names = Listing();
    for (int Attempt = 0; Attempt < 2; ++Attempt) {
      RunLogCapture Log(Dir.Sub("run.log"));
      try {
        Db->OpenDB(Utf8ToWide(File), false, true);
        ADD_FAILURE() << "opened";
      } catch (const EDBException& E) {
        EXPECT_NE(std::string(E.what()).find(C.Message), std::string::npos) << E.what();
      }
      EXPECT_FALSE(Db->IsOpen);
      EXPECT_EQ(ReadFile(File), Before);
      if (C.Kept) {
        EXPECT_NE(Log.Text().find("Error updating the database: "), std::string::npos);
        // The copy is made once and kept through a second failing attempt.
        Names.insert(std::filesystem::path(File).filename().string() + C.Kept);
        EXPECT_EQ(ReadFile(File + C.Kept), Before);
      }
      EXPECT_EQ(Listing(), Names);
    }
  }
}

TEST_F(DatabaseUpdateTest, BusyOrReadOnlyOlderFileIsNotTouched) {
  MakeOlderFile(105);
  const std::string Before = ReadFile(File);
  {
    TSqliteDb Other = TSqliteDb::Open(File);
    Other.ExecScript("BEGIN IMMEDIATE;");
    EXPECT_THROW(Db->OpenDB(Utf8ToWide(File), false, true), ESyncDatabaseException);
    Other.ExecScript("ROLLBACK;");
  }
  try {
    Db->OpenDB(Utf8ToWide(File), true, true);
    ADD_FAILURE() << "opened";
  } catch (const EDBException& E) {
    EXPECT_NE(std::string(E.what()).find("reading only"), std::string::npos) << E.what();
  }
  EXPECT_EQ(ReadFile(File), Before);
  EXPECT_EQ(Listing(), (std::set<std::string>{"profile.syncsq3db"}));
}

}  // namespace
