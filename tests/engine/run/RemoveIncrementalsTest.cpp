// The removal of old incremental versions on a real folder and database:
// what a kept version depends on stays, checkpoints stay when the profile
// keeps them all, the number of versions to keep is honoured, and a test
// run deletes nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/copy/SyncPartialUpdateLogic.h"
#include "engine/database/SyncIBODatabase.h"
#include "engine/database/SyncDatabase.h"
#include "engine/run/SyncProfileRunClass.h"
#include "foundation/NxGlobal.h"
#include "tests/engine/prepare/TestPrepHost.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Two chains of versioned packages of f.bin: the older chain 4 (w0 complete, w1 built
// on it) and the current chain 5 (v0 complete, v1 built on it).
struct Version {
  const char* Name;
  int64_t SeqID, SeqNum, DependsOn;
  int32_t Kind;
};
const Version kVersions[] = {{"f.bin.i4.n0.k6.s9.zip", 4, 0, -1, 6},
                             {"f.bin.i4.n1.o0.k0.s9.zip", 4, 1, 0, 0},
                             {"f.bin.i5.n0.k6.s9.zip", 5, 0, -1, 6},
                             {"f.bin.i5.n1.o0.k0.s9.zip", 5, 1, 0, 0}};

class RemoveIncrementals : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Dir.Sub("L"));
    fs::create_directories(Dir.Sub("R"));
    Db = std::make_unique<tIBOSyncDatabase>(nullptr);
    ASSERT_TRUE(Db->OpenDB(Utf8ToWide(Dir.Sub("run.syncsq3db")), false, true));
    Db->LeftVolIdx = 1;
    Db->RightVolIdx = 2;
    Run.FileListDatabase = Db.get();
    Run.LeftPath = Utf8ToWide(Dir.Sub("L"));
    Run.RightPath = Utf8ToWide(Dir.Sub("R"));
    Run.LeftToRight = true;
    Run.Unattended = true;
    Run.RemoveIncrementalsOlderThanDays = 90;
    // The decisions are logged: the log tells why a case failed.
    ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
    RunLogOpen() = true;
    LogSyntheticDetails = true;
    tDatabaseRec Rec;
    ASSERT_GT(Db->AddRecord(u"/f.bin", Rec, false), 0);
    WideString Key = u"/f.bin";
    ASSERT_TRUE(Db->ReadEntryByID(Db->FindRecord(Key, false), Rec));
    for (const Version& V : kVersions) {
      ASSERT_GT(Db->AddOrEditOneAlternate(Rec, 2, Utf8ToWide(V.Name), V.Kind, V.SeqID, V.SeqNum, V.DependsOn, u""), 0);
      testsupport::WriteFile(Dir.Sub(std::string("R/") + V.Name), V.Name);
    }
  }
  // RemoveOldIncrementals after an upload built on v1 of chain 5; the
  // versions left in the folder.
  std::vector<std::string> Remove() {
    TPartialUpdateLogic L;
    L.Setup(&Run, nullptr);
    L.Init(true);
    L.SeqID = 5;
    L.DependsOn = 1;
    L.CPKind = 0;
    L.RemoveOldIncrementals(Entry, u"/f.bin", Utf8ToWide(Dir.Sub("R")), 2, nullptr);
    L.Finalize();
    std::vector<std::string> Left;
    for (const Version& V : kVersions)
      if (fs::exists(Dir.Sub(std::string("R/") + V.Name))) Left.push_back(V.Name);
    return Left;
  }

  testsupport::ScopedTempDir Dir;
  std::unique_ptr<tIBOSyncDatabase> Db;
  TestPrep Run{nullptr};
  TFileListEntry Entry;

 public:
  ~RemoveIncrementals() override {
    LogSyntheticDetails = false;
    (void)RunLog().Close();
    RunLogOpen() = false;
    if (HasFailure()) std::fprintf(stderr, "run log:\n%.6000s\n", testsupport::ReadFile(Dir.Sub("run.log")).c_str());
    if (Db && Db->IsOpen) (void)Db->CloseDB(false, false, 0);
    Run.FileListDatabase = nullptr;
  }
};

TEST_F(RemoveIncrementals, KeepsWhatTheCurrentChainNeedsAndCheckpointsWhenAskedTo) {
  const struct {
    const char* What;
    tRemoveCheckpoints Checkpoints;
    bool KeepMultiple;
    int32_t MaxVersions;
    std::vector<std::string> Left;
  } Cases[] = {
      {"rcNone keeps every checkpoint", tRemoveCheckpoints::rcNone, false, 0,
       {"f.bin.i4.n0.k6.s9.zip", "f.bin.i5.n0.k6.s9.zip", "f.bin.i5.n1.o0.k0.s9.zip"}},
      {"unneeded checkpoints go too", tRemoveCheckpoints::rcAllUnneeded, false, 0,
       {"f.bin.i5.n0.k6.s9.zip", "f.bin.i5.n1.o0.k0.s9.zip"}},
      {"three versions are kept", tRemoveCheckpoints::rcAllUnneeded, true, 3,
       {"f.bin.i4.n1.o0.k0.s9.zip", "f.bin.i5.n0.k6.s9.zip", "f.bin.i5.n1.o0.k0.s9.zip"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    for (const Version& V : kVersions) testsupport::WriteFile(Dir.Sub(std::string("R/") + V.Name), V.Name);
    Run.RemoveCheckpoints = C.Checkpoints;
    Run.KeepMultipleVersions = C.KeepMultiple;
    Run.MaxVersions = C.MaxVersions;
    EXPECT_EQ(Remove(), C.Left);
  }
}

TEST_F(RemoveIncrementals, ATestRunDeletesNothing) {
  Run.RemoveCheckpoints = tRemoveCheckpoints::rcAllUnneeded;
  Run.TestMode = 1;
  EXPECT_EQ(Remove().size(), 4u);
}

}  // namespace
