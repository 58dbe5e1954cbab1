// An older part-file database through the program: a two-way profile stored
// with ADD runs once; its recorded states are then written into
// "X.syncdb" and "X.syncdbpart0" through the older store and the SQLite
// file removed. The next "/RUNX=" converts them, leaves both older files
// byte for byte, and decides from the converted states; the run after that
// converts nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/database/SyncIBODatabase.h"
#include "engine/database/SyncSimpleMemDatabase.h"
#include "foundation/NxSqlite.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

class OlderPartDatabaseRunTest : public ProgramTest {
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
  TRun Run(std::vector<std::string> Args) {
    Args.push_back("/INI=" + Temp.Sub("settings.cfg"));
    return RunProgram(Args, Env(), Temp.Path());
  }
  std::pair<int, std::string> RunOnce() {
    const TRun R = Run({"/RUNX=X", "/S", "/LOGPATH=" + Temp.Sub("logs")});
    std::vector<std::string> Logs;
    FindFiles(Temp.Sub("logs"), "", Logs);
    std::string Text = R.Err;
    for (const std::string& L : Logs) Text += ReadFile(L);
    for (const std::string& L : Logs) std::remove(L.c_str());
    return {R.Status, Text};
  }
  std::string Database() {
    std::vector<std::string> Files;
    FindFiles(Temp.Sub("home"), ".syncsq3db", Files);
    EXPECT_EQ(Files.size(), 1u);
    return Files.empty() ? std::string() : Files[0];
  }
};

// Writes the states recorded in the SQLite file Db into the older database
// Base through the older store: its volumes as the part header, each entry
// under its ID with its five volume records.
void WriteOlderFrom(const std::string& Db, const std::string& Base) {
  tDBConfigRec Config;
  {
    tIBOSyncDatabase Current(nullptr);
    ASSERT_TRUE(Current.OpenDB(Utf8ToWide(Db), true, false));
    Current.ReadConfig(Config);
    Current.CloseDB(false, false, 0);
  }
  tSyncSimpleMemDatabase Older;
  ASSERT_TRUE(Older.OpenDB(Base, false));
  tV4DatabaseRec Header;
  for (int32_t I = 1; I <= 5; ++I) {
    const size_t S = static_cast<size_t>(I - 1);
    Header.SetSysID(I, Config.SysIDs[S]);
    Header.SetVolID(I, Config.VolIDs[S]);
    Header.SetVolLabel(I, Config.VolLabels[S]);
    Header.SetLastUsed(I, Config.LastUsed[S]);
    Header.SetVolFlags(I, Config.VolFlags[S]);
    Header.SetVolSize(I, Config.VolSizes[S]);
  }
  Header.SetFormatVersion(16);
  ASSERT_EQ(Older.WriteRecord(0, Header), 0);
  TSqliteDb Read = TSqliteDb::OpenReadOnly(Db);
  TSqliteStatement S = Read.Prepare("SELECT ID, PATHNAME, DATA FROM ENTRIES;");
  int32_t MaxID = 0;
  while (S.Step()) {
    tDatabaseRec Rec;
    DecodeVolumeBlock(S.ColumnBlob(2), Rec);
    tV4DatabaseRec R;
    R.SetRecordType(rtV4Main);
    R.SetID(static_cast<int32_t>(S.ColumnInt64(0)));
    R.SetPathName(S.ColumnText(1));
    for (int32_t V = 1; V <= 5; ++V) {
      const tDBFileRec& F = Rec.Vol(V);
      R.SetFile(V, {F.LastAction, F.LastActionTime, F.FileTime, F.FileSize, F.Flags});
    }
    MaxID = std::max(MaxID, R.ID());
    ASSERT_GT(Older.AddRecord(Utf8ToWide(S.ColumnText(1)), R, true, 0), 0);
  }
  Header.SetNextID(MaxID);
  ASSERT_EQ(Older.WriteRecord(0, Header), 0);
  ASSERT_TRUE(Older.CloseDB(false, false, 0));
}

}  // namespace

TEST_F(OlderPartDatabaseRunTest, OlderStatesAreConvertedAndDecide) {
  ASSERT_EQ(RunOnce().first, 0);
  ASSERT_EQ(ReadFile(Temp.Sub("right/gone.txt")), "gone");
  const std::string Db = Database();
  ASSERT_FALSE(Db.empty());
  std::string Base = Db;
  Base.replace(Base.size() - std::string(".syncsq3db").size(), std::string::npos, ".syncdb");
  WriteOlderFrom(Db, Base);
  WriteFile(Base, "an older single-file database, never read while part 0 exists");
  ASSERT_EQ(std::remove(Db.c_str()), 0);
  const std::string Part0 = ReadFile(Base + "part0"), Single = ReadFile(Base);
  ASSERT_GT(Part0.size(), 456u * 2);

  // Deleted on the left since the recorded run: only the converted states
  // can tell that it is to be deleted on the right, not copied back.
  std::remove(Temp.Sub("left/gone.txt").c_str());
  const auto [Status, Log] = RunOnce();
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_NE(Log.find("Converted the older database " + Base + ": "), std::string::npos) << Log;
  EXPECT_TRUE(Exists(Db));
  EXPECT_EQ(ReadFile(Base + "part0"), Part0);
  EXPECT_EQ(ReadFile(Base), Single);
  EXPECT_FALSE(Exists(Temp.Sub("right/gone.txt"))) << Log;
  EXPECT_FALSE(Exists(Temp.Sub("left/gone.txt")));
  EXPECT_EQ(ReadFile(Temp.Sub("right/keep.txt")), "keep");

  const auto [Again, Log2] = RunOnce();
  EXPECT_EQ(Again, 0) << Log2;
  EXPECT_EQ(Log2.find("Converted the older database"), std::string::npos) << Log2;
  EXPECT_EQ(ReadFile(Base + "part0"), Part0);
}

TEST_F(OlderPartDatabaseRunTest, ADamagedOlderDatabaseFailsTheRunAndIsTriedAgain) {
  ASSERT_EQ(RunOnce().first, 0);
  const std::string Db = Database();
  ASSERT_FALSE(Db.empty());
  std::string Base = Db;
  Base.replace(Base.size() - std::string(".syncsq3db").size(), std::string::npos, ".syncdb");
  WriteOlderFrom(Db, Base);
  WriteFile(Base + "part0", ReadFile(Base + "part0") + "cut");
  ASSERT_EQ(std::remove(Db.c_str()), 0);
  const std::string Part0 = ReadFile(Base + "part0");
  std::remove(Temp.Sub("left/gone.txt").c_str());
  for (int Attempt = 0; Attempt < 2; ++Attempt) {
    const auto [Status, Log] = RunOnce();
    EXPECT_NE(Status, 0) << Log;
    EXPECT_NE(Log.find("Error converting the older database " + Base), std::string::npos) << Log;
    EXPECT_FALSE(Exists(Db));
    EXPECT_EQ(ReadFile(Base + "part0"), Part0);
    EXPECT_EQ(ReadFile(Temp.Sub("right/gone.txt")), "gone");
  }
}
