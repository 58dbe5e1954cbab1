// Lodestate decisions over two fixture trees whose first state a finished run
// recorded in the file-list database; a lost, damaged or foreign database and
// an emptied or recreated side never turn into deletions; Exact Mirror
// deletions with their delays; relocation of the database and chain checks.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/database/SyncIBODatabase.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "tests/engine/prepare/TestPrepHost.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::ScopedTempDir;
using testsupport::WriteFile;

const std::string kManual = "Please set the desired copying direction manually with F8 or F9.";

class LodestateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Store = std::make_unique<TNxMemIniFile>(Utf8ToWide(Dir.Sub("settings.ini")));
    ThreadSettingsStore = Store.get();
    MainSettingsStore = Store.get();
    Store->WriteString("Main", "DatabasePath", Dir.Sub("db"));
    Store->WriteString("Main", "DeletionsLogFile", Dir.Sub("deletions.log"));
    ReadLoggingOptions();
    T0 = fs::file_time_type::clock::now() - std::chrono::hours(24 * 10);
    T0 = fs::file_time_type(std::chrono::duration_cast<std::chrono::seconds>(T0.time_since_epoch()));
    for (const char* Name : {"same.txt", "chL.txt", "chR.txt", "both.txt", "delL.txt", "delLmod.txt"}) {
      Put("left/sub/" + std::string(Name), "first", T0);
      Put("right/sub/" + std::string(Name), "first", T0);
    }
  }
  void TearDown() override {
    Store->DeleteKey("Main", "DeletionsLogFile");
    ReadLoggingOptions();
    ThreadSettingsStore = nullptr;
    MainSettingsStore = nullptr;
  }
  void Put(const std::string& Rel, const std::string& Content, fs::file_time_type Time) {
    fs::create_directories(fs::path(Dir.Sub(Rel)).parent_path());
    WriteFile(Dir.Sub(Rel), Content);
    fs::last_write_time(Dir.Sub(Rel), Time);
  }
  std::unique_ptr<TestPrep> NewPrep(const std::string& Right = "right") {
    auto P = std::make_unique<TestPrep>(nullptr, u"Lode");
    P->LeftPath = Utf8ToWide(Dir.Sub("left"));
    P->RightPath = Utf8ToWide(Dir.Sub(Right));
    P->LeftToRight = P->RightToLeft = true;
    P->Subfolders = true;
    P->Unattended = true;
    P->Lodestate = true;
    P->DeletedFileAction = TSCActions::scaDelete;
    P->DateConflictAction = TDCActions::dcaNothing;
    P->BothNewConflict = true;
    P->BothNewConflictCheckArchiveFlagAndTimestamp = false;
    P->NameForDatabase = SavedName;
    P->DBLeftBasePath = SavedLeft;
    P->DBRightBasePath = SavedRight;
    return P;
  }
  bool Build(TestPrep& P) { return P.BuildFileList(true, true, false, 0, true, true); }
  // What a finished run leaves: every row recorded, the database closed.
  void Finish(TestPrep& P) {
    tSyncDatabase* Db = P.RunDatabase();
    ASSERT_TRUE(Db && Db->IsOpen);
    for (auto& Row : *P.CompareList) (void)Db->RecordFileItem(*Row, true, false, rtMain);
    Keep(P);
  }
  void Keep(TestPrep& P) {
    SavedName = P.NameForDatabase;
    SavedLeft = P.DBLeftBasePath;
    SavedRight = P.DBRightBasePath;
    if (tSyncDatabase* Db = P.RunDatabase(); Db && Db->IsOpen) (void)Db->CloseDB(false, false, NowLocal());
  }
  void FirstRun() {
    auto P = NewPrep();
    ASSERT_TRUE(Build(*P)) << WideToUtf8(P->LastRunResult);
    for (auto& Row : *P->CompareList)
      if (!Row->LeftIsFolder()) {
        ASSERT_EQ(Row->Action, cmNot) << WideToUtf8(Row->GetRelativePathName(true));
      }
    Finish(*P);
  }
  static const TFileListEntry* Row(TestPrep& P, const std::string& Path) {
    for (auto& R : *P.CompareList)
      if (WideToUtf8(R->GetRelativePathName(true)) == Path) return R.get();
    return nullptr;
  }
  static int Deletions(TestPrep& P) {
    int N = 0;
    for (auto& R : *P.CompareList) N += R->Action == cmDelete;
    return N;
  }
  // The usual edits of both sides after the first run.
  void EditBothSides() {
    const auto Later = T0 + std::chrono::hours(3);
    Put("left/sub/chL.txt", "changed on the left", Later);
    Put("right/sub/chR.txt", "changed on the right", Later);
    Put("left/sub/both.txt", "LLLL", Later);
    Put("right/sub/both.txt", "RR", Later + std::chrono::hours(2));
    fs::remove(Dir.Sub("left/sub/delL.txt"));
    fs::remove(Dir.Sub("left/sub/delLmod.txt"));
    Put("right/sub/delLmod.txt", "modified", Later);
    Put("left/sub/newL.txt", "new", Later);
    Put("left/sub/newBoth.txt", "one", Later);
    Put("right/sub/newBoth.txt", "other!", Later + std::chrono::hours(2));
  }
  std::string DatabaseFile(const std::string& Name = "Lode") { return Dir.Sub("db/" + Name + ".syncsq3db"); }

  ScopedTempDir Dir;
  std::unique_ptr<TNxMemIniFile> Store;
  fs::file_time_type T0;
  WideString SavedName, SavedLeft, SavedRight;
};

TEST_F(LodestateTest, OutcomeTableAfterEditsOnBothSides) {
  FirstRun();
  EditBothSides();
  {
    auto P = NewPrep();
    ASSERT_TRUE(Build(*P)) << WideToUtf8(P->LastRunResult);
    EXPECT_EQ(Row(*P, "/sub/same.txt")->Action, cmNot);
    EXPECT_EQ(Row(*P, "/sub/chL.txt")->Action, cmLeftToRight);
    EXPECT_EQ(Row(*P, "/sub/chR.txt")->Action, cmRightToLeft);
    EXPECT_EQ(Row(*P, "/sub/newL.txt")->Action, cmLeftToRight);
    for (const char* Conflict : {"/sub/both.txt", "/sub/newBoth.txt"}) {
      const TFileListEntry* R = Row(*P, Conflict);
      ASSERT_NE(R, nullptr);
      EXPECT_EQ(R->Action, cmConflict) << Conflict;
      const std::string Remark = R->GetRemarkAnsi();
      EXPECT_TRUE(Remark.size() >= kManual.size() && Remark.ends_with(kManual)) << Remark;
    }
    EXPECT_EQ(Row(*P, "/sub/delL.txt")->Action, cmDelete);
    EXPECT_EQ(Row(*P, "/sub/delLmod.txt")->Action, cmRightToLeft);
    Keep(*P);
  }
  const std::string Log = ReadFile(Dir.Sub("deletions.log"));
  EXPECT_NE(Log.find("Lodestate,/sub\\delL.txt,should be deleted on," + Dir.Sub("right") +
                     ",because it does not exist on," + Dir.Sub("left")),
            std::string::npos)
      << Log;
  EXPECT_EQ(Log.find("delLmod"), std::string::npos);

  // The same edits with the newer copy winning and deletions left alone.
  auto P = NewPrep();
  P->DateConflictAction = TDCActions::dcaTakeNewest;
  P->DeletedFileAction = TSCActions::scaNothing;
  P->BothNewConflict = false;
  ASSERT_TRUE(Build(*P)) << WideToUtf8(P->LastRunResult);
  EXPECT_EQ(Row(*P, "/sub/both.txt")->Action, cmRightToLeft);
  EXPECT_EQ(Row(*P, "/sub/newBoth.txt")->Action, cmRightToLeft);
  const TFileListEntry* Gone = Row(*P, "/sub/delL.txt");
  EXPECT_EQ(Gone->Action, cmNot);
  EXPECT_NE(Gone->NameFlags & 4u, 0u);
  EXPECT_EQ(P->IgnoredDeletionsRight, 1);
  Keep(*P);
}

// A deletion decided but left undone (held for a safety delay, held back by
// a safety check) whose record is then written again from the row as it
// stands (the deleted side absent, the other as found) stays a deletion in
// the next run, for a file and for a folder; it is never taken for an item
// new on the side that still holds it. Once the other side is gone too, an
// item made again there is new, never deleted.
TEST_F(LodestateTest, AHeldDeletionWhoseRecordIsWrittenAgainStaysADeletion) {
  Put("left/sub/held/inner.txt", "first", T0);
  Put("right/sub/held/inner.txt", "first", T0);
  FirstRun();
  fs::remove(Dir.Sub("left/sub/delL.txt"));
  fs::remove_all(Dir.Sub("left/sub/held"));
  const std::vector<std::string> Held = {"/sub/delL.txt", "/sub/held", "/sub/held/inner.txt"};
  {
    auto P = NewPrep();
    ASSERT_TRUE(Build(*P)) << WideToUtf8(P->LastRunResult);
    tSyncDatabase* Db = P->RunDatabase();
    ASSERT_TRUE(Db && Db->IsOpen);
    for (const std::string& Path : Held) {
      TFileListEntry* R = const_cast<TFileListEntry*>(Row(*P, Path));
      ASSERT_NE(R, nullptr) << Path;
      ASSERT_EQ(R->Action, cmDelete) << Path;
      // Left undone, and its record brought in line with the row.
      R->Action = cmNot;
      tDatabaseRec Rec;
      const int32_t ID = Db->ReadEntry(Db->MakeHandledPath(Utf8ToWide(Path)), Rec, true);
      ASSERT_GT(ID, 0) << Path;
      ASSERT_TRUE(Db->UpdateFileFlags(*R, Rec, false)) << Path;
    }
    Keep(*P);
  }
  {
    auto P = NewPrep();
    ASSERT_TRUE(Build(*P)) << WideToUtf8(P->LastRunResult);
    for (const std::string& Path : Held) EXPECT_EQ(Row(*P, Path)->Action, cmDelete) << Path;
    EXPECT_EQ(Row(*P, "/sub/same.txt")->Action, cmNot);
    Finish(*P);
  }
  // Carried out: gone from both sides, then made again on the right.
  fs::remove(Dir.Sub("right/sub/delL.txt"));
  fs::remove_all(Dir.Sub("right/sub/held"));
  {
    auto P = NewPrep();
    ASSERT_TRUE(Build(*P)) << WideToUtf8(P->LastRunResult);
    Finish(*P);
  }
  Put("right/sub/delL.txt", "again", T0 + std::chrono::hours(5));
  Put("right/sub/held/inner.txt", "again", T0 + std::chrono::hours(5));
  auto P = NewPrep();
  ASSERT_TRUE(Build(*P)) << WideToUtf8(P->LastRunResult);
  for (const std::string& Path : Held) EXPECT_EQ(Row(*P, Path)->Action, cmRightToLeft) << Path;
  Keep(*P);
}

TEST_F(LodestateTest, RecreatedOrEmptiedRightSideNeverDeletes) {
  FirstRun();
  // A missing base folder of a two-way profile is never made again (the
  // program's RunFidelityTest runs that case); an empty one stops the run.
  // An empty (unmounted) right side: the unattended run stops unchanged.
  fs::remove_all(Dir.Sub("right"));
  fs::create_directories(Dir.Sub("right"));
  auto P = NewPrep();
  try {
    (void)Build(*P);
    ADD_FAILURE() << "the empty side did not stop the run";
  } catch (const SyncProfilePrepClass::EPrepException& E) {
    EXPECT_NE(std::string(E.what()).find("is empty"), std::string::npos) << E.what();
    EXPECT_NE(std::string(E.what()).find("Nothing was changed"), std::string::npos) << E.what();
  }
  Keep(*P);
  EXPECT_TRUE(fs::exists(Dir.Sub("left/sub/same.txt")));
}

TEST_F(LodestateTest, LostDamagedOrForeignDatabaseNeverDeletes) {
  FirstRun();
  fs::remove(Dir.Sub("left/sub/delL.txt"));
  const std::string Saved = ReadFile(DatabaseFile());

  // Removed: every row is new; the deleted file is copied back.
  fs::remove(DatabaseFile());
  {
    auto P = NewPrep();
    ASSERT_TRUE(Build(*P)) << WideToUtf8(P->LastRunResult);
    EXPECT_EQ(Deletions(*P), 0);
    EXPECT_EQ(Row(*P, "/sub/delL.txt")->Action, cmRightToLeft);
    EXPECT_GT(P->RowsNotInDatabase, 0);
    Keep(*P);
  }

  // Damaged: the unattended run stops and the file stays as it was.
  const std::string Garbage(4096, '\x5a');
  WriteFile(DatabaseFile(), Garbage);
  {
    auto P = NewPrep();
    try {
      (void)Build(*P);
      ADD_FAILURE() << "a damaged database did not stop the run";
    } catch (const SyncProfilePrepClass::EPrepException& E) {
      EXPECT_NE(std::string(E.what()).find("Cannot open database."), std::string::npos) << E.what();
    }
    Keep(*P);
  }
  EXPECT_EQ(ReadFile(DatabaseFile()), Garbage);

  // Of other paths: an unattended run takes a new name and deletes nothing.
  WriteFile(DatabaseFile(), Saved);
  fs::copy(Dir.Sub("right"), Dir.Sub("right2"), fs::copy_options::recursive);
  auto P = NewPrep("right2");
  ASSERT_TRUE(Build(*P)) << WideToUtf8(P->LastRunResult);
  EXPECT_EQ(WideToUtf8(P->NameForDatabase), "Lode___2");
  EXPECT_TRUE(fs::exists(DatabaseFile("Lode___2")));
  EXPECT_EQ(Deletions(*P), 0);
  Keep(*P);
  // Opened to compare its paths, never emptied or replaced.
  EXPECT_EQ(fs::file_size(DatabaseFile()), Saved.size());
}

TEST_F(LodestateTest, NewerCopyInTheDefaultFolderIsMovedIntoPlace) {
  FirstRun();
  const std::string Configured = DatabaseFile();
  const std::string Default = WideToUtf8(GetDefaultDatabaseFolder(false, false)) + "/Lode.syncsq3db";
  fs::create_directories(fs::path(Default).parent_path());
  fs::copy_file(Configured, Default);
  fs::last_write_time(Configured, fs::file_time_type::clock::now() - std::chrono::hours(48));
  fs::last_write_time(Default, fs::file_time_type::clock::now() - std::chrono::hours(1));
  WriteFile(Configured, std::string(100, 'x'));  // an older copy that would fail
  fs::last_write_time(Configured, fs::file_time_type::clock::now() - std::chrono::hours(48));
  auto P = NewPrep();
  const bool Built = Build(*P);
  Keep(*P);
  const std::string Moved = ReadFile(Configured);
  const std::string Newer = ReadFile(Default);
  fs::remove(Default);  // the default folder is shared by the whole test program
  ASSERT_TRUE(Built) << WideToUtf8(P->LastRunResult);
  EXPECT_EQ(Moved.size(), Newer.size());
  EXPECT_EQ(Moved.rfind("SQLite format 3", 0), 0u);
  EXPECT_EQ(Deletions(*P), 0);
}

// Exact Mirror deletions, decided row by row with an injected clock.
class ExactMirrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Dir.Sub("L"));
    fs::create_directories(Dir.Sub("R"));
    Db = std::make_unique<tIBOSyncDatabase>(nullptr);
    ASSERT_TRUE(Db->OpenDB(Utf8ToWide(Dir.Sub("mirror.syncsq3db")), false, true));
    Db->LeftVolIdx = 1;
    Db->RightVolIdx = 2;
    P.FileListDatabase = Db.get();
    P.LeftToRight = true;
    P.ExactMirrorDeletes = true;
    P.DelayDeletions = true;
    P.DeletionDelay = 14;
    P.OVDeletionDelay = 0;
    P.DecisionClock = [this] { return Now; };
  }
  void TearDown() override { (void)Db->CloseDB(false, false, 0); }
  std::unique_ptr<TFileListEntry> RightOnly(const std::string& Name, int OlderVersions = 0) {
    std::unique_ptr<TFileListEntry> R(TFileListEntry::New(Name));
    R->SetBaseFolders(Dir.Sub("L"), Dir.Sub("R"));
    R->SetFolderAnsi("");
    R->SetExistsRight(true);
    R->Action = cmNot;
    if (OlderVersions > 0) {
      auto List = std::make_unique<TElWideStrings>();
      for (int I = 0; I < OlderVersions; ++I) List->Add(Utf8ToWide(Name + ".$" + std::to_string(I + 1) + "$"));
      R->SetFileDetails(std::move(List));
    }
    return R;
  }
  // The absence on the left recorded AgeDays ago.
  void RecordAbsence(const std::string& Name, double AgeDays) {
    tDatabaseRec Rec;
    Rec.Vol(1).Flags = dbfRecorded;
    Rec.Vol(1).LastActionTime = Now - AgeDays;
    Rec.Vol(2).Flags = dbfRecorded | dbfExists;
    ASSERT_GT(Db->AddRecord(Db->MakeHandledPath(Utf8ToWide("/" + Name)), Rec, true), 0);
  }

  ScopedTempDir Dir;
  std::unique_ptr<tIBOSyncDatabase> Db;
  TestPrep P{nullptr, u"Mirror"};
  TDateTime Now = 46000.5;
};

TEST_F(ExactMirrorTest, DelaysCountFromTheRecordedAbsence) {
  RecordAbsence("old.txt", 15);
  auto R = RightOnly("old.txt");
  P.SetExactMirrorDeletions(*R, false);
  EXPECT_EQ(R->Action, cmDelete);
  EXPECT_EQ(R->Marks & mkAlternatesDeleted, 0);

  P.OVDeletionDelay = 30;
  auto Held = RightOnly("old.txt");
  ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
  RunLogOpen() = true;
  P.SetExactMirrorDeletions(*Held, false);
  (void)RunLog().Close();
  RunLogOpen() = false;
  EXPECT_EQ(Held->Action, cmNot);
  const std::string Log = ReadFile(Dir.Sub("run.log"));
  EXPECT_NE(Log.find("Delaying deletion until " + LocalDateTimeText(Now - 15 + 14)), std::string::npos) << Log;
}

TEST_F(ExactMirrorTest, FirstRunDeletesOnlyOlderVersionsAndWithoutDatabaseAtOnce) {
  auto R = RightOnly("fresh.txt", 1);
  P.SetExactMirrorDeletions(*R, false);
  EXPECT_EQ(R->Action, cmDelete);
  EXPECT_NE(R->Marks & mkAlternatesDeleted, 0);
  auto Plain = RightOnly("plain.txt");
  P.SetExactMirrorDeletions(*Plain, false);
  EXPECT_EQ(Plain->Action, cmNot);

  P.FileListDatabase = nullptr;
  auto Now2 = RightOnly("plain.txt");
  P.SetExactMirrorDeletions(*Now2, false);
  EXPECT_EQ(Now2->Action, cmDelete);
  EXPECT_EQ(Now2->Marks & mkAlternatesDeleted, 0);

  // The double check finds the source file: kept.
  WriteFile(Dir.Sub("L/back.txt"), "x");
  auto Back = RightOnly("back.txt");
  P.SetExactMirrorDeletions(*Back, false);
  EXPECT_EQ(Back->Action, cmNot);
  EXPECT_TRUE(Back->ExistsLeft() && Back->ExistsRight());
  // Both directions: no Exact Mirror pass at all.
  P.RightToLeft = true;
  P.CompareList = std::make_unique<TCompareList>();
  P.CompareList->push_back(RightOnly("two.txt"));
  P.MarkExactMirrorDeletions();
  EXPECT_EQ((*P.CompareList)[0]->Action, cmNot);
}

TEST(IncrementalChainTest, FullVersionEndsTheChainAndACycleIsIncomplete) {
  TestPrep P{nullptr, u"Chain"};
  TFileListEntry Row;
  TElWideStrings Alternatives;
  EXPECT_TRUE(P.CheckIncrementalChain(Row, u"d.txt.i7.n0.o-1.k-1.s9.zip", u"", nullptr));
  EXPECT_FALSE(P.CheckIncrementalChain(Row, u"d.txt.i7.n2.o1.k-1.s9.zip", u"", nullptr));
  Alternatives.Add(u"d.txt.i7.n1.o0.k-1.s9.zip");
  Alternatives.Add(u"d.txt.i7.n0.o-1.k-1.s9.zip");
  EXPECT_TRUE(P.CheckIncrementalChain(Row, u"d.txt.i7.n2.o1.k-1.s9.zip", u"", &Alternatives));
  TElWideStrings Cycle;
  Cycle.Add(u"d.txt.i7.n1.o2.k-1.s9.zip");
  Cycle.Add(u"d.txt.i7.n2.o1.k-1.s9.zip");
  EXPECT_FALSE(P.CheckIncrementalChain(Row, u"d.txt.i7.n2.o1.k-1.s9.zip", u"", &Cycle));
}

}  // namespace
