// The run's file-list records: entries without actions kept current, a
// completed action recorded (copies, deletions, moves and renames with their
// versions), a failed copy's record dropped, the work after a finished copy,
// the created folders marked and the database closed with its trace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/run/SyncProfileRunClass.h"
#include "engine/database/SyncIBODatabase.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "tests/engine/prepare/TestPrepHost.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::ScopedTempDir;
using testsupport::WriteFile;

constexpr int64_t kT1 = 133000000000000000;  // a file time in 2022
constexpr int64_t kT2 = kT1 + 600000000;     // a minute later

// A database whose additions fail (the "Could not add" paths).
class RefusingDatabase : public tIBOSyncDatabase {
 public:
  using tIBOSyncDatabase::tIBOSyncDatabase;
  int32_t AddRecord(const WideString& Path, tDatabaseRec& Rec, bool PathIsHandled) override {
    if (Refuse) return 0;
    return tIBOSyncDatabase::AddRecord(Path, Rec, PathIsHandled);
  }
  bool Refuse = false;
};

class RunRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Dir.Sub("L/sub"));
    fs::create_directories(Dir.Sub("R/sub"));
    Db = std::make_unique<RefusingDatabase>(nullptr);
    ASSERT_TRUE(Db->OpenDB(Utf8ToWide(Dir.Sub("run.syncsq3db")), false, true));
    Db->LeftVolIdx = 1;
    Db->RightVolIdx = 2;
    Run.FileListDatabase = Db.get();
    Run.LeftPath = Utf8ToWide(Dir.Sub("L"));
    Run.RightPath = Utf8ToWide(Dir.Sub("R"));
    Run.LeftToRight = Run.RightToLeft = true;
    Run.Unattended = true;
    Run.CompareList = std::make_unique<TCompareList>();
    ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
    RunLogOpen() = true;
  }
  void TearDown() override {
    (void)RunLog().Close();
    RunLogOpen() = false;
    LogLodestateDetails = false;
    if (Db->IsOpen) (void)Db->CloseDB(false, false, 0);
    Run.FileListDatabase = nullptr;
  }
  // A file of the list present on both sides with equal data.
  TFileListEntry& AddEntry(const std::string& Folder, const std::string& Name) {
    std::unique_ptr<TFileListEntry> E(TFileListEntry::New(Name));
    E->SetBaseFolders(Dir.Sub("L"), Dir.Sub("R"));
    E->SetFolderAnsi(Folder);
    E->SetExistsLeft(true);
    E->SetExistsRight(true);
    E->SetLeftDataPresent(true);
    E->SetRightDataPresent(true);
    E->LeftTime = E->RightTime = kT1;
    E->LeftSize = E->RightSize = 10;
    Run.CompareList->push_back(std::move(E));
    return *Run.CompareList->back();
  }
  tDatabaseRec Read(const std::string& Path, int32_t* IdOut = nullptr) {
    tDatabaseRec Rec;
    const int32_t Id = Db->ReadEntry(Utf8ToWide(Path), Rec, false);
    if (IdOut) *IdOut = Id;
    return Rec;
  }
  std::string Log() {
    (void)RunLog().Close();
    const std::string Text = ReadFile(Dir.Sub("run.log"));
    EXPECT_TRUE(RunLog().Append(Dir.Sub("run.log")));
    return Text;
  }

  ScopedTempDir Dir;
  std::unique_ptr<RefusingDatabase> Db;
  TestPrep Run{nullptr, u"Records"};
  tSyncProfileRun::CopyPhaseState State;
};

TEST_F(RunRecords, EntriesWithoutActionGetARecordOrFreshFlags) {
  TFileListEntry& A = AddEntry("/sub", "a.txt");
  State.EntryIndex = 0;
  Run.UpdateDatabaseForEntry(State, A);
  int32_t Id = 0;
  tDatabaseRec Rec = Read("/sub/a.txt", &Id);
  ASSERT_GT(Id, 0);
  EXPECT_EQ(Rec.Vol(1).Flags & 7, dbfRecorded | dbfExists);
  EXPECT_EQ(Rec.Vol(2).FileTime, kT1);
  EXPECT_EQ(State.DatabaseVisited, 1);
  EXPECT_EQ(State.DatabaseAdded, 1);
  EXPECT_EQ(WideToUtf8(State.DatabasePath), "/sub/a.txt");

  // The record exists now: the right side vanished and is refreshed; a
  // called-off deletion leaves the stored flags alone.
  A.SetExistsRight(false);
  A.Action = cmNot;
  A.DefaultAction = cmDelete;
  Run.UpdateDatabaseForEntry(State, A);
  EXPECT_EQ(Read("/sub/a.txt").Vol(2).Flags & dbfExists, dbfExists);
  A.DefaultAction = cmNot;
  Run.UpdateDatabaseForEntry(State, A);
  EXPECT_EQ(Read("/sub/a.txt").Vol(2).Flags & dbfExists, 0);
  EXPECT_EQ(State.DatabaseVisited, 3);
  EXPECT_EQ(State.DatabaseAdded, 1);
  EXPECT_GE(Run.DatabaseTime, 0);
}

// The preparation marks rows whose record already holds them; the run then
// takes such a record as it stands, unless the row was acted on since or the
// volume slots were set anew.
TEST_F(RunRecords, ARecordThePreparationFoundCurrentIsNotReadAgain) {
  TFileListEntry& A = AddEntry("/sub", "a.txt");
  TFileListEntry& B = AddEntry("/sub", "b.txt");
  Run.UpdateDatabaseForEntry(State, A);
  Run.UpdateDatabaseForEntry(State, B);
  B.LeftSize = 11;  // changed on the left since it was recorded
  Run.LodestateDecideRow(A);
  Run.LodestateDecideRow(B);
  EXPECT_TRUE(A.RecordCurrent());
  EXPECT_FALSE(B.RecordCurrent());

  // Marks a's stored record so that a fresh read and update would show.
  const auto Tamper = [&] {
    int32_t Id = 0;
    tDatabaseRec Rec = Read("/sub/a.txt", &Id);
    Rec.Vol(2).FileTime = kT2;
    ASSERT_EQ(Db->UpdateRecord(u"", Id, Rec, true), Id);
  };
  Tamper();
  const int32_t Visited = State.DatabaseVisited;
  Run.UpdateDatabaseForEntry(State, A);
  EXPECT_EQ(Read("/sub/a.txt").Vol(2).FileTime, kT2);  // taken as it stands
  EXPECT_EQ(State.DatabaseVisited, Visited + 1);       // still counted
  Run.UpdateDatabaseForEntry(State, B);
  EXPECT_EQ(Read("/sub/b.txt").Vol(1).FileSize, 11);

  struct Case {
    const char* What;
    std::function<void(TFileListEntry&)> Change;
  };
  const std::vector<Case> Cases = {
      {"given an action", [](TFileListEntry& E) { E.Action = cmUndetermined; }},
      {"acted on", [](TFileListEntry& E) { E.PerformedAction = cmRightToLeft; }},
      {"part of a move", [](TFileListEntry& E) { E.MoveRole = 2; }},
      {"slots set anew", [&](TFileListEntry&) { ++Db->VolumeGeneration; }},
      {"not marked", [](TFileListEntry& E) { E.SetRecordCurrent(false); }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    Tamper();
    TFileListEntry& E = AddEntry("/sub", "a.txt");
    Run.LodestateDecideRow(E);
    ASSERT_FALSE(E.RecordCurrent());  // the tampered record differs now
    E.SetRecordCurrent(true);
    C.Change(E);
    Run.UpdateDatabaseForEntry(State, E);
    EXPECT_EQ(Read("/sub/a.txt").Vol(2).FileTime, kT1);  // read and brought in line
  }
}

TEST_F(RunRecords, AFailedAddIsLoggedAndTheRunGoesOn) {
  LogLodestateDetails = true;
  Db->Refuse = true;
  TFileListEntry& A = AddEntry("/sub", "b.txt");
  Run.UpdateDatabaseForEntry(State, A);
  EXPECT_EQ(State.DatabaseAdded, 1);
  EXPECT_EQ(State.DatabaseVisited, 1);
  const std::string Text = Log();
  EXPECT_NE(Text.find("Adding to DB: /sub/b.txt"), std::string::npos) << Text;
  EXPECT_NE(Text.find("Database Exception DatabaseCouldNotAddException: Could not add to database (1): /sub/b.txt"),
            std::string::npos)
      << Text;
  EXPECT_EQ(Db->LockHolder(), "");
}

TEST_F(RunRecords, ACompletedCopyRecordsBothSides) {
  TFileListEntry& A = AddEntry("/sub", "c.txt");
  A.SetExistsRight(false);
  A.SetRightDataPresent(false);
  A.RightTime = 0;
  A.LeftTime = kT2;
  A.LeftSize = 7;
  A.PerformedAction = cmLeftToRight;
  // Without a copier nothing is recorded.
  Run.UpdateEntryAfterCopying(A, nullptr);
  int32_t Id = 0;
  (void)Read("/sub/c.txt", &Id);
  EXPECT_EQ(Id, 0);
  EXPECT_NE(Log().find("UpdateEntryAfterCopying cmLeftToRight, no Cop for /sub/c.txt"), std::string::npos);

  // The copier wrote the file; the destination keeps its own time when
  // timestamps are not mirrored.
  WriteFile(Dir.Sub("R/sub/c.txt"), "1234567");
  TFileCopyClass Copier{&Run};
  Copier.FinalDestName = Utf8ToWide(Dir.Sub("R/sub/c.txt"));
  Run.DontMirrorTimestamps = true;
  Run.UpdateEntryAfterCopying(A, &Copier);
  const tDatabaseRec Rec = Read("/sub/c.txt", &Id);
  ASSERT_GT(Id, 0);
  EXPECT_TRUE(A.ExistsRight());
  EXPECT_EQ(A.RightSize, 7);
  EXPECT_EQ(Rec.Vol(2).Flags & 3, 3);
  EXPECT_EQ(Rec.Vol(1).FileTime, kT2);
  EXPECT_EQ(Rec.Vol(2).FileTime, FileWriteTimeW(Copier.FinalDestName));
  EXPECT_NE(Rec.Vol(2).FileTime, kT2);

  // Mirrored times: the right side takes the left time; a moving profile
  // records the source as gone.
  Run.DontMirrorTimestamps = false;
  Run.MoveFilesMode = tMoveModes::mmMoveNormal;
  Run.UpdateEntryAfterCopying(A, &Copier);
  const tDatabaseRec Moved = Read("/sub/c.txt");
  EXPECT_EQ(Moved.Vol(2).FileTime, kT2);
  EXPECT_EQ(Moved.Vol(1).Flags & dbfExists, 0);
  EXPECT_FALSE(A.ExistsLeft());

  // A created folder keeps its own time and name, whatever the copier
  // copied last.
  TFileListEntry& Folder = AddEntry("", "made");
  Folder.SetLeftIsFolder(true);
  Folder.SetExistsRight(false);
  Folder.LeftTime = kT1;
  Folder.PerformedAction = cmLeftToRight;
  const std::string StoredBefore = Folder.GetStoredNameAnsi();
  Run.UpdateEntryAfterCopying(Folder, &Copier);
  EXPECT_EQ(Read("/made").Vol(2).Flags & 7, 7);
  EXPECT_EQ(Folder.RightTime, kT1);
  EXPECT_EQ(Folder.GetStoredNameAnsi(), StoredBefore);

  // A first stage into an intermediate location records nothing.
  TFileListEntry& B = AddEntry("/sub", "d.txt");
  B.PerformedAction = cmLeftToRight;
  Run.CopyingToIntermediate = true;
  Run.UpdateEntryAfterCopying(B, &Copier);
  (void)Read("/sub/d.txt", &Id);
  EXPECT_EQ(Id, 0);
}

TEST_F(RunRecords, DeletionsAndAFailedCopyDropWhatTheRecordSays) {
  TFileListEntry& A = AddEntry("/sub", "e.txt");
  int32_t Id = Db->RecordFileItem(A, false, false, rtMain);
  ASSERT_GT(Id, 0);
  // Only the alternates were deleted: the entry and its record stay.
  A.PerformedAction = cmDelete;
  A.AddMarks(mkAlternatesDeleted);
  Run.UpdateEntryAfterCopying(A, nullptr);
  EXPECT_EQ(Read("/sub/e.txt").Vol(1).Flags & dbfExists, dbfExists);
  A.Marks = 0;
  Run.UpdateEntryAfterCopying(A, nullptr);
  EXPECT_EQ(Read("/sub/e.txt").Vol(1).Flags & dbfExists, 0);
  EXPECT_EQ(Read("/sub/e.txt").Vol(2).Flags & dbfExists, 0);

  // A planned move keeps its record after a failure; a copy loses it.
  TFileListEntry& B = AddEntry("/sub", "f.txt");
  ASSERT_GT(Db->RecordFileItem(B, false, false, rtMain), 0);
  B.Action = cmMove;
  Run.DeleteDatabaseEntry(B);
  (void)Read("/sub/f.txt", &Id);
  EXPECT_GT(Id, 0);
  B.Action = cmLeftToRight;
  Run.DeleteDatabaseEntry(B);
  (void)Read("/sub/f.txt", &Id);
  EXPECT_EQ(Id, 0);
}

TEST_F(RunRecords, ARenameHandsTheRecordAndItsStateToTheNewName) {
  TFileListEntry& A = AddEntry("/sub", "old.txt");
  ASSERT_GT(Db->RecordFileItem(A, false, false, rtMain), 0);
  // The new name has a record already (the file was listed there).
  TFileListEntry& N = AddEntry("/sub", "new.txt");
  N.SetExistsRight(false);
  N.SetRightDataPresent(false);
  ASSERT_GT(Db->RecordFileItem(N, false, false, rtMain), 0);
  std::sort(Run.CompareList->begin(), Run.CompareList->end(),
            [](const auto& X, const auto& Y) { return CompareListEntriesByPath(*X, *Y) < 0; });
  TFileListEntry* Old = Run.FindListEntry(u"/sub", u"old.txt");
  ASSERT_NE(Old, nullptr);
  Old->PerformedAction = cmRename;
  Old->SetRemark(u"new.txt");
  Run.UpdateEntryAfterCopying(*Old, nullptr);

  const tDatabaseRec OldRec = Read("/sub/old.txt");
  EXPECT_EQ(OldRec.Vol(1).Flags, dbfRecorded);
  EXPECT_EQ(OldRec.Vol(2).Flags, dbfRecorded);
  const tDatabaseRec NewRec = Read("/sub/new.txt");
  EXPECT_EQ(NewRec.Vol(2).Flags & 3, 3);
  EXPECT_EQ(NewRec.Vol(1).Flags & 3, 3);
  EXPECT_EQ(NewRec.Vol(2).LastAction, cmMove);
  EXPECT_EQ(NewRec.Vol(2).FileTime, kT1);
  // The list entry at the target now describes the file on both sides.
  EXPECT_TRUE(Run.FindListEntry(u"/sub", u"new.txt")->ExistsRight());
}

TEST_F(RunRecords, AMoveWithoutATargetEntryRePointsTheEntry) {
  TFileListEntry& A = AddEntry("/sub", "m.txt");
  ASSERT_GT(Db->RecordFileItem(A, false, false, rtMain), 0);
  A.PerformedAction = cmMove;
  A.SetMoveOnLeft(true);
  A.SetRemark(u"/other");
  Run.UpdateEntryAfterCopying(A, nullptr);
  EXPECT_EQ(WideToUtf8(A.GetFolder()), "/other");
  int32_t Id = 0;
  const tDatabaseRec Rec = Read("/other/m.txt", &Id);
  EXPECT_GT(Id, 0);
  EXPECT_EQ(Rec.Vol(1).Flags & 3, 3);
  EXPECT_EQ(Read("/sub/m.txt").Vol(1).Flags, dbfRecorded);
}

TEST_F(RunRecords, WorkAfterCopying) {
  TFileCopyClass Copier{&Run};
  // A copy that replaced a right file counts as an update; a new file gets
  // the run's mark.
  TFileListEntry& A = AddEntry("/sub", "g.txt");
  Copier.LastResult = 0;
  Copier.ActionCode = cmLeftToRight;
  Run.AfterCopyToRight(A, &Copier);
  EXPECT_EQ(Run.CopyResults.UpdatedOnRight, 1);
  TFileListEntry& B = AddEntry("/sub", "h.txt");
  B.SetRightDataPresent(false);
  Run.AfterCopyToRight(B, &Copier);
  EXPECT_EQ(Run.CopyResults.UpdatedOnRight, 1);
  EXPECT_TRUE(B.HasMarks(mkRun));
  // A failed copy to the left is no update.
  Copier.LastResult = 5;
  Run.AfterCopyToLeft(A, &Copier);
  EXPECT_EQ(Run.CopyResults.UpdatedOnLeft, 0);
  Copier.LastResult = 0;
  Run.AfterCopyToLeft(A, &Copier);
  EXPECT_EQ(Run.CopyResults.UpdatedOnLeft, 1);

  // Moved files queue their source folder once for the clean-up.
  Run.LeftFoldersToRemove = std::make_unique<TElWideStrings>();
  Run.MoveFilesMode = tMoveModes::mmMoveNormal;
  Run.RemoveEmptyFolders = true;
  Run.AfterCopyToRight(A, &Copier);
  Run.AfterCopyToRight(B, &Copier);
  ASSERT_EQ(Run.LeftFoldersToRemove->Count(), 1);
  EXPECT_EQ(WideToUtf8(Run.LeftFoldersToRemove->Get(0)), Dir.Sub("L/sub"));
  EXPECT_FALSE(Run.AddFolderToCheck(Run.LeftFoldersToRemove.get(), u"  ", false));
  EXPECT_FALSE(Run.AddFolderToCheck(Run.LeftFoldersToRemove.get(), Run.LeftFoldersToRemove->Get(0), true));
  EXPECT_EQ(Run.LeftFoldersToRemove->Value(0), 1);
}

TEST_F(RunRecords, AFinishedCopyIsRecordedAndAFailedOneThatTouchedTheDestinationForgotten) {
  TFileCopyClass Copier{&Run};
  Copier.CopyingLeftToRight = true;
  Copier.ActionCode = cmLeftToRight;
  TFileListEntry& A = AddEntry("/sub", "k.txt");
  A.Action = cmLeftToRight;
  A.LeftTime = kT2;
  Copier.CopyState = csDone;
  Run.PerformStuffAfterCopying(Copier, false, 0, &A);
  EXPECT_EQ(Copier.CopyState.load(), csReady);
  EXPECT_EQ(A.PerformedAction, cmLeftToRight);
  EXPECT_EQ(Read("/sub/k.txt").Vol(2).FileTime, kT2);

  // Failed: a copy that never wrote the destination keeps the record.
  A.Action = cmLeftToRight;
  Copier.LastResult = 5;
  Copier.BytesWritten = 0;
  Run.PerformStuffAfterCopying(Copier, false, 5, &A);
  int32_t Id = 0;
  (void)Read("/sub/k.txt", &Id);
  EXPECT_GT(Id, 0);
  A.Action = cmLeftToRight;
  Copier.BytesWritten = 100;
  Run.PerformStuffAfterCopying(Copier, false, 5, &A);
  (void)Read("/sub/k.txt", &Id);
  EXPECT_EQ(Id, 0);
}

TEST_F(RunRecords, CreatedFoldersAreMarkedAndTheCloseIsLogged) {
  TFileListEntry& F = AddEntry("/New", "Sub");
  F.SetLeftIsFolder(true);
  F.SetRightIsFolder(true);
  F.SetExistsRight(false);
  ASSERT_GT(Db->RecordFileItem(F, false, false, rtMain), 0);
  Run.CreatedFolders = std::make_unique<TElWideStrings>();
  Run.CreatedFolders->Add(Utf8ToWide(Dir.Sub("R/New/Sub")));
  Run.CreatedFolders->Add(Utf8ToWide(Dir.Sub("R/New/Missing")));  // no record: stays without one
  Run.CreatedFolders->Add(u"/elsewhere/Sub");                     // under neither base
  Run.RecordCreatedFolders();
  const tDatabaseRec Rec = Read("/New/Sub");
  EXPECT_EQ(Rec.Vol(1).Flags, 7);
  EXPECT_EQ(Rec.Vol(2).Flags, 7);
  int32_t Id = 0;
  (void)Read("/New/Missing", &Id);
  EXPECT_EQ(Id, 0);

  Run.CloseReferenceDatabase();
  EXPECT_FALSE(Db->IsOpen);
  EXPECT_NE(Log().find("Reference database closed: " + Db->DatabaseFileName + " ("), std::string::npos);
  // Without a database nothing happens.
  Run.CloseReferenceDatabase();
}

// After a complete two-way listing, the records of items listed on neither
// side lose their presence; those of listed items, ASCII or not, at the top
// or below a listed folder, keep theirs.
TEST_F(RunRecords, RecordsOfItemsListedNowhereLoseTheirPresence) {
  Run.Lodestate = true;
  Run.Subfolders = true;
  struct Item {
    const char* Folder;
    const char* Name;
    bool Listed;
  };
  const Item Items[] = {{"/", "sub", true},          {"/sub", "a.txt", true},      {"/sub", "\xC3\xBC" "ber.txt", true},
                        {"/", "top.txt", true},      {"/sub", "gone.txt", false},  {"/sub", "g\xC3\xB6n.txt", false},
                        {"/", "top-gone.txt", false}, {"/sub", "a.txt.old", false}, {"/sub", "A.TXT", false}};
  for (const Item& I : Items) {
    TFileListEntry& E = AddEntry(I.Folder, I.Name);
    if (std::string(I.Name) == "sub") {
      E.SetLeftIsFolder(true);
      E.SetRightIsFolder(true);
    }
    ASSERT_GT(Db->RecordFileItem(E, false, false, rtMain), 0) << I.Name;
  }
  std::erase_if(*Run.CompareList, [&](const std::unique_ptr<TFileListEntry>& E) {
    for (const Item& I : Items)
      if (!I.Listed && E->GetFileNameAnsi(false) == I.Name) return true;
    return false;
  });
  Run.ForgetItemsListedNowhere();
  for (const Item& I : Items) {
    const std::string Path = std::string(I.Folder == std::string("/") ? "" : I.Folder) + "/" + I.Name;
    SCOPED_TRACE(Path);
    int32_t Id = 0;
    const tDatabaseRec Rec = Read(Path, &Id);
    ASSERT_GT(Id, 0);
    for (const int32_t Vol : {1, 2}) {
      EXPECT_EQ((Rec.Vol(Vol).Flags & dbfExists) != 0, I.Listed) << "volume " << Vol;
      EXPECT_EQ(Rec.Vol(Vol).Flags & dbfDeleted, 0) << "volume " << Vol;
    }
  }
}

// A real-time run that listed only some folders forgets only what those
// folders lost: the items of folders it did not list (the base's files while
// only "sub" was listed, a subfolder's while "sub" was listed without its
// subfolders) keep their records, so that a later edit on one side is not
// taken for a change on both. Listed with its subfolders, every entered
// folder counts.
TEST_F(RunRecords, APartialRealTimeRunForgetsOnlyWhatTheFoldersItListedLost) {
  Run.Lodestate = true;
  Run.Subfolders = true;
  Run.PartialRealTimeRun = true;
  struct Item {
    const char* Folder;
    const char* Name;
    bool Folder_;
  };
  const Item Items[] = {{"/", "top.txt", false},        {"/", "sub", true},          {"/sub", "gone.txt", false},
                        {"/sub", "deep", true},         {"/sub/deep", "x.txt", false}};
  for (const Item& I : Items) {
    TFileListEntry& E = AddEntry(I.Folder, I.Name);
    E.SetLeftIsFolder(I.Folder_);
    E.SetRightIsFolder(I.Folder_);
    ASSERT_GT(Db->RecordFileItem(E, false, false, rtMain), 0) << I.Name;
  }
  struct Case {
    bool Recursive;
    std::set<std::string> Forgotten;
  };
  for (const Case& C : {Case{false, {"/sub/gone.txt"}}, Case{true, {"/sub/gone.txt", "/sub/deep/x.txt"}}}) {
    SCOPED_TRACE(C.Recursive);
    for (const Item& I : Items) {
      const std::string Path = std::string(I.Folder == std::string("/") ? "" : I.Folder) + "/" + I.Name;
      int32_t Id = 0;
      tDatabaseRec Rec = Read(Path, &Id);
      for (const int32_t Vol : {1, 2}) Rec.Vol(Vol).Flags |= dbfExists;
      ASSERT_GT(Db->UpdateRecord(Utf8ToWide(Path), Id, Rec, false), 0);
    }
    // The run listed "sub": its folder "deep", and with its subfolders also
    // what is in "deep" (x.txt gone from both sides there).
    Run.CompareList->clear();
    TFileListEntry& Deep = AddEntry("/sub", "deep");
    Deep.SetLeftIsFolder(true);
    Deep.SetRightIsFolder(true);
    Deep.SetNotTraversed(!C.Recursive);
    Run.RealTimeListedFolders = {{u"sub", C.Recursive, 0}};
    Run.ListedNowhereForgotten = false;
    Run.ForgetItemsListedNowhere();
    for (const Item& I : Items) {
      const std::string Path = std::string(I.Folder == std::string("/") ? "" : I.Folder) + "/" + I.Name;
      SCOPED_TRACE(Path);
      const bool Gone = C.Forgotten.count(Path) > 0;
      for (const int32_t Vol : {1, 2}) EXPECT_EQ((Read(Path).Vol(Vol).Flags & dbfExists) != 0, !Gone) << Vol;
    }
  }
}

// At the end of the main pass the records of items listed nowhere are
// forgotten while the last batch of copies settles, and only then: the copy
// reaches its name, and the clean-up's call later in the phase does nothing.
TEST_F(RunRecords, ItemsListedNowhereAreForgottenOnceWhileTheLastBatchSettles) {
  Run.Lodestate = true;
  Run.Subfolders = true;
  for (const char* Name : {"kept.txt", "gone.txt"})
    ASSERT_GT(Db->RecordFileItem(AddEntry("/", Name), false, false, rtMain), 0);
  std::unique_ptr<TFileListEntry> Gone = std::move(Run.CompareList->back());
  Run.CompareList->pop_back();
  Run.DurableRenames = std::make_unique<TDurableRenames>(8);
  const std::string Working = Dir.Sub("R/new.txt.w");
  const int Fd = ::open(Working.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(Fd, 0);
  ASSERT_EQ(::write(Fd, "new", 3), 3);
  Run.DurableRenames->Add(PosixFd(Fd), Working, Dir.Sub("R/new.txt"), 3, true);
  const auto Present = [&](const std::string& Path) { return (Read(Path).Vol(2).Flags & dbfExists) != 0; };
  // A settle during the main pass leaves the records alone.
  Run.SettleDurableRenames();
  EXPECT_TRUE(Present("/gone.txt"));
  Run.DurableRenames->Add(PosixFd(::open(Working.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600)), Working,
                          Dir.Sub("R/new.txt"), 0, true, 0, true);
  Run.ForgetWhileSettling = true;
  Run.SettleDurableRenames();
  Run.ForgetWhileSettling = false;
  EXPECT_TRUE(fs::exists(Dir.Sub("R/new.txt")));
  EXPECT_FALSE(fs::exists(Working));
  EXPECT_TRUE(Present("/kept.txt"));
  EXPECT_FALSE(Present("/gone.txt"));
  ASSERT_GT(Db->RecordFileItem(*Gone, false, false, rtMain), 0);
  Run.ForgetItemsListedNowhere();
  EXPECT_TRUE(Present("/gone.txt"));
}

// The records of batched copies follow their names onto the disk: those of
// copies in place are written, some while later batches still settle, and
// a copy whose rename failed keeps the record it had. A file that appeared
// where a new copy was to go is left as it is and told as such.
TEST_F(RunRecords, BatchedCopiesAreRecordedOnceInPlaceAndAFailedOneKeepsItsRecord) {
  struct Copy {
    const char* Name;
    const char* Final;  // under R; a missing folder makes the rename fail
    bool Lands;
    bool Appears = false;  // a file stands at Final after the copier looked
  };
  const Copy Copies[] = {{"a.txt", "a.txt", true}, {"b.txt", "gone/b.txt", false}, {"c.txt", "c.txt", true},
                         {"d.txt", "d.txt", true}, {"e.txt", "e.txt", false, true}};
  Run.DurableRenames = std::make_unique<TDurableRenames>(2);
  std::vector<TFileListEntry*> Entries;
  for (const Copy& C : Copies) {
    TFileListEntry& E = AddEntry("/", C.Name);
    Entries.push_back(&E);
    ASSERT_GT(Db->RecordFileItem(E, false, false, rtMain), 0) << C.Name;
    E.RightTime = kT2;
    E.PerformedAction = cmLeftToRight;
    const std::string Working = Dir.Sub(std::string("R/") + C.Name + ".w");
    const int Fd = ::open(Working.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(Fd, 0);
    if (C.Appears) WriteFile(Dir.Sub(std::string("R/") + C.Final), "user's");
    Run.DurableRenames->Add(PosixFd(Fd), Working, Dir.Sub(std::string("R/") + C.Final), 0, true,
                            reinterpret_cast<uintptr_t>(&E));
    Run.BatchedRecords.push_back(&E);
  }
  Run.RunMessageList = std::make_unique<TElWideStrings>();
  Run.SettleDurableRenames();
  EXPECT_TRUE(Run.BatchedRecords.empty());
  for (const Copy& C : Copies) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(fs::exists(Dir.Sub(std::string("R/") + C.Final)), C.Lands || C.Appears);
    if (C.Appears) {
      EXPECT_EQ(ReadFile(Dir.Sub(std::string("R/") + C.Final)), "user's");
    }
    EXPECT_FALSE(fs::exists(Dir.Sub(std::string("R/") + C.Name + ".w")));
    EXPECT_EQ(Read(std::string("/") + C.Name).Vol(2).FileTime, C.Lands ? kT2 : kT1);
  }
  EXPECT_EQ(Run.BatchFailures, (std::set<uint64_t>{reinterpret_cast<uintptr_t>(Entries[1]),
                                                   reinterpret_cast<uintptr_t>(Entries[4])}));
  EXPECT_TRUE(Run.ProblemOccurred);
  ASSERT_EQ(Run.RunMessageList->Count(), 2);
  EXPECT_EQ(Run.RunMessageList->Get(1),
            Utf8ToWide(Dir.Sub("R/e.txt")) +
                u" (copy not completed: a file appeared at the destination meanwhile and was left as it is)");
}

TEST_F(RunRecords, TheCleanUpRemovesEmptiedFoldersSetsTheResultAndClosesTheDatabase) {
  fs::create_directories(Dir.Sub("L/gone/deeper"));
  TFileListEntry& F = AddEntry("/gone", "deeper");
  F.SetLeftIsFolder(true);
  F.SetRightIsFolder(true);
  ASSERT_GT(Db->RecordFileItem(F, false, false, rtMain), 0);
  Run.LeftToRight = false;  // the left side is the one files were copied from and deleted on
  Run.LeftFoldersToRemove = std::make_unique<TElWideStrings>();
  Run.LeftFoldersToRemove->SetSorted(true);
  Run.LeftFoldersToRemove->Add(Utf8ToWide(Dir.Sub("L/gone/deeper")));
  Run.RemoveEmptyFolders = true;
  Run.DeletionsDisabled = true;
  Run.CleanUpAfterCopying(State);

  EXPECT_FALSE(fs::exists(Dir.Sub("L/gone")));
  EXPECT_TRUE(fs::exists(Dir.Sub("L")));
  EXPECT_EQ(Run.CopyResults.FoldersRemovedOnLeft, 2);
  EXPECT_EQ(Run.LeftFoldersToRemove, nullptr);
  EXPECT_TRUE(Run.ResultTextSet);
  EXPECT_EQ(WideToUtf8(Run.LastRunResult), "2 folders deleted, deletions disabled: see Safety settings");
  EXPECT_FALSE(Db->IsOpen);
  // The folder's removal reached its record before the database closed.
  ASSERT_TRUE(Db->OpenDB(Utf8ToWide(Dir.Sub("run.syncsq3db")), false, true));
  Db->LeftVolIdx = 1;
  Db->RightVolIdx = 2;
  EXPECT_EQ(Read("/gone/deeper").Vol(1).Flags, dbfRecorded | dbfFolder | dbfDeleted);
  const std::string Text = Log();
  EXPECT_NE(Text.find("DELETE FOLDER " + Dir.Sub("L/gone/deeper")), std::string::npos) << Text;
  EXPECT_NE(Text.find("Reference database closed: "), std::string::npos) << Text;
  // Unattended: no finishing steps here.
  EXPECT_FALSE(Run.CleanupDone);
}

TEST_F(RunRecords, EntriesUnderOtherBaseFoldersAreRecordedInTheirVolumesSlots) {
  // The list holds entries of two folder pairs, L/R and L2/R2, in runs of
  // one pair; the second entry already switches (it was once skipped).
  fs::create_directories(Dir.Sub("L2"));
  fs::create_directories(Dir.Sub("R2"));
  WideString RecLeft, RecRight;
  Db->DetermineLeftRightVolumes(Run.LeftPath, Run.RightPath, RecLeft, RecRight, false);
  ASSERT_EQ(Db->LeftVolIdx, 1);
  ASSERT_EQ(Db->RightVolIdx, 2);
  struct Row {
    const char* Name;
    bool Second;  // under L2/R2
  };
  const std::vector<Row> Rows = {{"a", false}, {"b", true}, {"c", true}, {"d", false}, {"e", true}};
  for (const Row& R : Rows) {
    TFileListEntry& E = AddEntry("/", R.Name);
    if (R.Second) E.SetBaseFolders(Dir.Sub("L2"), Dir.Sub("R2"));
    E.Action = cmUndetermined;
    E.PerformedAction = cmNot;
    E.LeftTime = R.Second ? kT2 : kT1;
  }
  Run.SetQuestionDefaults();
  Run.CopyFiles();
  // The run closed its database; the rows are read back from the file.
  if (!Db->IsOpen) {
    ASSERT_TRUE(Db->OpenDB(Utf8ToWide(Dir.Sub("run.syncsq3db")), false, true));
  }
  tDBConfigRec Config;
  Db->ReadConfig(Config);
  const auto SlotOf = [&](const std::string& Path) {
    for (int32_t I = 1; I <= kDBVolumeCount; ++I)
      if (Config.Paths[static_cast<size_t>(I - 1)] == Path) return I;
    return 0;
  };
  const int32_t L2 = SlotOf(Dir.Sub("L2"));
  const int32_t R2 = SlotOf(Dir.Sub("R2"));
  EXPECT_EQ(SlotOf(Dir.Sub("L")), 1);
  EXPECT_EQ(SlotOf(Dir.Sub("R")), 2);
  ASSERT_GT(L2, 2);
  ASSERT_GT(R2, 2);
  ASSERT_NE(L2, R2);
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Name);
    int32_t Id = 0;
    const tDatabaseRec Rec = Read(std::string("/") + R.Name, &Id);
    ASSERT_GT(Id, 0);
    const int32_t Left = R.Second ? L2 : 1, Right = R.Second ? R2 : 2;
    for (int32_t Slot = 1; Slot <= kDBVolumeCount; ++Slot) {
      const bool Mine = Slot == Left || Slot == Right;
      EXPECT_EQ((Rec.Vol(Slot).Flags & dbfRecorded) != 0, Mine) << "slot " << Slot;
    }
    EXPECT_EQ(Rec.Vol(Left).FileTime, R.Second ? kT2 : kT1);
  }
}

}  // namespace
