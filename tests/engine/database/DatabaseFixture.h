// Shared by the file-list database tests: a fresh database file in a
// temporary folder, raw read-only looks at the file through SQLite (what was
// committed), and compared items to record.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/database/SyncIBODatabase.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxSqlite.h"
#include "tests/support/TestSupport.h"

namespace dbtest {

// The first column of the first row of Sql on File (committed state), as
// text; "<none>" without a row, "<null>" for NULL.
inline std::string Query(const std::string& File, const std::string& Sql) {
  TSqliteDb Db = TSqliteDb::OpenReadOnly(File);
  Db.SetBusyTimeout(2000);
  TSqliteStatement S = Db.Prepare(Sql);
  if (!S.Step()) return "<none>";
  return S.ColumnIsNull(0) ? "<null>" : S.ColumnText(0);
}

inline int64_t QueryInt(const std::string& File, const std::string& Sql) { return std::stoll(Query(File, Sql)); }

// Runs a script on File (the database must not be open elsewhere).
inline void Exec(const std::string& File, const std::string& Sql) {
  TSqliteDb Db = TSqliteDb::Open(File);
  Db.ExecScript(Sql);
}

// A compared item in Folder ("" for the base folder) named Name.
inline TFileListEntry Item(const std::string& Folder, const std::string& Name) {
  TFileListEntry E;
  E.SetFolderAnsi(Folder);
  E.SetFileNameAnsi(Name);
  return E;
}

// Collects the calling thread's run-log lines while it lives.
class RunLogCapture {
 public:
  explicit RunLogCapture(const std::string& Path) : path_(Path) {
    EXPECT_TRUE(RunLog().Rewrite(Path));
    RunLogOpen() = true;
  }
  ~RunLogCapture() { Stop(); }
  std::string Text() {
    Stop();
    return testsupport::ReadFile(path_);
  }

 private:
  void Stop() {
    if (!RunLogOpen()) return;
    (void)RunLog().Close();
    RunLogOpen() = false;
  }
  std::string path_;
};

// A database object and its file "db/profile.syncsq3db" in a fresh folder;
// closed again at the end of the test.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { Db = std::make_unique<tIBOSyncDatabase>(nullptr); }
  void TearDown() override {
    if (Db && Db->IsOpen) Db->CloseDB(false, false, 0);
  }
  // Opens File (registered); fails the test on an exception.
  void Open() {
    ASSERT_NO_THROW(ASSERT_TRUE(Db->OpenDB(Utf8ToWide(File), false, true)));
  }
  // Open, with the left side on volume 1 and the right on volume 2.
  void OpenWithVolumes() {
    Open();
    Db->LeftVolIdx = 1;
    Db->RightVolIdx = 2;
  }
  // Closes and opens again (all written so far committed).
  void Reopen() {
    Db->CloseDB(false, false, 0);
    Open();
  }

  testsupport::ScopedTempDir Dir;
  const std::string File = Dir.Sub("db/profile.syncsq3db");
  std::unique_ptr<tIBOSyncDatabase> Db;
};

}  // namespace dbtest
