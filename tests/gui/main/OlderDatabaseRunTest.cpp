// Older file-list databases through the program: a two-way profile stored
// with ADD whose database has the older layout (version 105) runs with
// "/RUNX="; the file is brought to the current layout, the original kept
// beside it, and the run decides from the states it held. A file whose
// update fails stays as it was and the run says why.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <string>
#include <vector>

#include "filesystem/FileListDatabase.h"
#include "foundation/NxSqlite.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

const char* const kStems[] = {"CPKIND",      "SEQID",           "SEQNUM",    "DEPENDSON", "SPLITZIPPARTS",
                              "LASTACTIONS", "LASTACTIONTIMES", "FILETIMES", "FILESIZES", "FLAGS"};

// Rewrites the database File into the older layout of version 105: every
// volume's values in columns of their own, no PATHS columns. Without Flags5
// the older table lacks a column, so that its update cannot read it.
void MakeOlderLayout(const std::string& File, bool Flags5) {
  TSqliteDb Db = TSqliteDb::Open(File);
  std::string Create =
      "CREATE TABLE ENTRIES (PATHNAME VARCHAR(600) NOT NULL, ID INTEGER PRIMARY KEY, PARENTID INTEGER, "
      "ORIGNAME1 VARCHAR(600), ORIGNAME2 VARCHAR(600), ORIGNAME3 VARCHAR(600), ORIGNAME4 VARCHAR(600), "
      "ORIGNAME5 VARCHAR(600)";
  std::string Cols = "ID, PATHNAME, PARENTID, UPDATED";
  for (int N = 1; N <= 5; ++N)
    for (const char* Stem : kStems)
      if (Flags5 || N != 5 || std::string(Stem) != "FLAGS") {
        Create += std::string(", ") + Stem + std::to_string(N) + " NUMERIC";
        Cols += std::string(", ") + Stem + std::to_string(N);
      }
  Create += ", DATA BLOB, UPDATED TIMESTAMP NOT NULL, CONSTRAINT UNIQUE_NAME UNIQUE (PATHNAME));";
  Db.ExecScript("BEGIN; ALTER TABLE ENTRIES RENAME TO CURRENT_ENTRIES; DROP INDEX INDEX_PID; " + Create +
                " CREATE INDEX INDEX_PID ON ENTRIES(PARENTID);");
  {
    TSqliteStatement Read = Db.Prepare("SELECT ID, PATHNAME, PARENTID, UPDATED, DATA FROM CURRENT_ENTRIES;");
    std::string Params = "?, ?, ?, ?";
    for (size_t I = 4; I < static_cast<size_t>(Flags5 ? 54 : 53); ++I) Params += ", ?";
    TSqliteStatement Write = Db.Prepare("INSERT INTO ENTRIES (" + Cols + ") VALUES (" + Params + ");");
    while (Read.Step()) {
      tDatabaseRec Rec;
      DecodeVolumeBlock(Read.ColumnBlob(4), Rec);
      Write.Reset();
      Write.BindInt64(1, Read.ColumnInt64(0));
      Write.BindText(2, Read.ColumnText(1));
      if (Read.ColumnIsNull(2))
        Write.BindNull(3);
      else
        Write.BindInt64(3, Read.ColumnInt64(2));
      Write.BindText(4, Read.ColumnText(3));
      int I = 5;
      for (int N = 1; N <= 5; ++N) {
        const tDBFileRec& V = Rec.Vol(N);
        for (const int64_t Value : {int64_t(V.CPKind), int64_t(V.SeqID), int64_t(V.SeqNum), int64_t(V.DependsOn),
                                    int64_t(V.SplitZipParts), int64_t(V.LastAction)}) {
          Write.BindInt64(I++, Value);
        }
        Write.BindText(I++, std::to_string(V.LastActionTime));
        Write.BindInt64(I++, V.FileTime);
        Write.BindInt64(I++, V.FileSize);
        if (Flags5 || N != 5) Write.BindInt64(I++, V.Flags);
      }
      Write.Run();
    }
  }
  std::string Drop = "DROP TABLE CURRENT_ENTRIES; UPDATE DBVersion SET VersionNumber=105;";
  for (int N = 1; N <= 5; ++N) Drop += " ALTER TABLE CONFIG DROP COLUMN PATHS" + std::to_string(N) + ";";
  Db.ExecScript(Drop + " COMMIT;");
}

class OlderDatabaseRunTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    for (const char* Sub : {"left", "right", "logs"}) ::mkdir(Temp.Sub(Sub).c_str(), 0755);
    WriteFile(Temp.Sub("left/keep.txt"), "keep");
    WriteFile(Temp.Sub("left/gone.txt"), "gone");
    ASSERT_EQ(Run({"ADD", "/NEWNAME=X", "/LEFT=" + Temp.Sub("left") + "/", "/RIGHT=" + Temp.Sub("right") + "/",
                   "/MODE=LODESTATE", "LeftToRight", "RightToLeft", "UnattendedDeleteFiles",
                   "/UnattendedSpecialWarnings=No", "/DeletedFileAction=scaDeletePermanently"})
                  .Status,
              0);
  }
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  TRun Run(std::vector<std::string> Args) {
    Args.push_back("/INI=" + Cfg());
    return RunProgram(Args, Env(), Temp.Path());
  }
  // Runs the profile once; its status and the log's text.
  std::pair<int, std::string> RunOnce() {
    const TRun R = Run({"/RUNX=X", "/S", "/LOGPATH=" + Temp.Sub("logs")});
    std::vector<std::string> Logs;
    FindFiles(Temp.Sub("logs"), "", Logs);
    std::string Text = R.Err;
    for (const std::string& L : Logs) Text += ReadFile(L);
    for (const std::string& L : Logs) std::remove(L.c_str());
    return {R.Status, Text};
  }
  // Runs once (both files copied and recorded), then turns the database
  // into the older layout; its path, "" on failure.
  std::string RecordThenMakeOlder(bool Flags5) {
    EXPECT_EQ(RunOnce().first, 0);
    EXPECT_EQ(ReadFile(Temp.Sub("right/gone.txt")), "gone");
    const std::string Db = Database();
    if (!Db.empty()) MakeOlderLayout(Db, Flags5);
    return Db;
  }
  std::string Database() {
    std::vector<std::string> Files;
    FindFiles(Temp.Sub("home"), ".syncsq3db", Files);
    EXPECT_EQ(Files.size(), 1u);
    return Files.empty() ? std::string() : Files[0];
  }
};

TEST_F(OlderDatabaseRunTest, AnOlderLayoutIsUpdatedAndItsStatesDecide) {
  const std::string Db = RecordThenMakeOlder(true);
  ASSERT_FALSE(Db.empty());
  const std::string Before = ReadFile(Db);

  // Deleted on the left since the recorded run: deleted on the right too,
  // which only the converted states can tell.
  std::remove(Temp.Sub("left/gone.txt").c_str());
  const auto [Status, Log] = RunOnce();
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_NE(Log.find("updated from layout version 105"), std::string::npos) << Log;
  EXPECT_EQ(ReadFile(Db + ".v105"), Before);
  EXPECT_FALSE(Exists(Temp.Sub("right/gone.txt"))) << Log;
  EXPECT_FALSE(Exists(Temp.Sub("left/gone.txt")));
  EXPECT_EQ(ReadFile(Temp.Sub("right/keep.txt")), "keep");
  TSqliteDb Check = TSqliteDb::OpenReadOnly(Db);
  TSqliteStatement S = Check.Prepare("SELECT VersionNumber FROM DBVersion;");
  ASSERT_TRUE(S.Step());
  EXPECT_EQ(S.ColumnInt64(0), 150);
}

// Each run writes the database before it ends, so a run after a run finds
// it current; only a file older than the last run's start is outdated (as
// a cancelled run leaves it).
TEST_F(OlderDatabaseRunTest, OnlyAFileOlderThanTheLastRunIsOutdated) {
  const char* const Outdated = "Database seems to be outdated";
  ASSERT_EQ(RunOnce().first, 0);
  for (int N = 0; N < 2; ++N) {
    const auto [Status, Log] = RunOnce();
    EXPECT_EQ(Status, 0) << Log;
    EXPECT_EQ(Log.find(Outdated), std::string::npos) << Log;
  }
  const std::string Db = Database();
  ASSERT_FALSE(Db.empty());
  struct timespec Old[2];
  ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &Old[0]), 0);
  Old[0].tv_sec -= 3600;
  Old[1] = Old[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, Db.c_str(), Old, 0), 0);
  const auto [Status, Log] = RunOnce();
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_NE(Log.find(Outdated), std::string::npos) << Log;
}

TEST_F(OlderDatabaseRunTest, AFailedUpdateLeavesTheFileAndFailsTheRun) {
  const std::string Db = RecordThenMakeOlder(false);
  ASSERT_FALSE(Db.empty());
  const std::string Before = ReadFile(Db);
  std::remove(Temp.Sub("left/gone.txt").c_str());
  const auto [Status, Log] = RunOnce();
  EXPECT_NE(Status, 0) << Log;
  EXPECT_NE(Log.find("Error updating the database: "), std::string::npos) << Log;
  EXPECT_EQ(ReadFile(Db), Before);
  EXPECT_EQ(ReadFile(Db + ".v105"), Before);
  // Nothing was decided from a database that could not be read.
  EXPECT_EQ(ReadFile(Temp.Sub("right/gone.txt")), "gone");
}

}  // namespace
