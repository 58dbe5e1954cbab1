// The copier's renaming of a kept conflict's source on disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/run/SyncProfileRunClass.h"
#include "engine/copy/SyncFileCopy.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_winapi.h"
#include "tests/engine/prepare/TestPrepHost.h"
#include "tests/support/TestSupport.h"

namespace {

// Stands for a remote side: the local traverser answering IsRemote.
class RemoteLike : public tNxWindowsFolderTraverse {
 public:
  // The refusal test needs nothing else from a remote side, so no connection is made.
  bool IsRemote() const override { return true; }
};

bool Exists(const std::string& Path) { return ::access(Path.c_str(), F_OK) == 0; }

}  // namespace

TEST(ConflictRename, SourceTakesTheFreeNameAndDestinationStays) {
  testsupport::ScopedTempDir Dir;
  TestPrep Run(nullptr);
  Run.ConflictsAddNumber = true;
  const std::string L = Dir.Sub("l"), R = Dir.Sub("r");
  ASSERT_EQ(::mkdir(L.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(R.c_str(), 0700), 0);
  testsupport::WriteFile(L + "/a-3.txt", "left");
  // Number 1 is taken on the left only and 3 is the file's own, so 2 is the first number free on
  // both sides. The 3 is replaced, not extended: a-3.txt becomes a-2.txt.
  testsupport::WriteFile(L + "/a-1.txt", "taken on the left");
  testsupport::WriteFile(R + "/a-3.txt", "right");
  ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
  // The log and its open flag are reached through global functions. The flag is therefore taken
  // back after the log is closed, and only then is the log's text read.
  RunLogOpen() = true;

  TFileCopyClass& C = *Run.Copier;
  C.SourcePath = Utf8ToWide(L + "/a-3.txt");
  C.DestPath = Utf8ToWide(R + "/a-3.txt");
  C.CopyingLeftToRight = true;
  ASSERT_TRUE(C.RenameConflictingFile());
  EXPECT_EQ(WideToUtf8(C.SourcePath), L + "/a-2.txt");
  EXPECT_EQ(WideToUtf8(C.FinalDestName), R + "/a-2.txt");
  // The partial name has to follow the renamed source; the old path no longer exists on disk.
  EXPECT_EQ(C.PartialFileName, C.SourcePath);
  EXPECT_EQ(testsupport::ReadFile(L + "/a-2.txt"), "left");
  EXPECT_EQ(testsupport::ReadFile(L + "/a-1.txt"), "taken on the left");
  EXPECT_EQ(testsupport::ReadFile(R + "/a-3.txt"), "right");
  (void)RunLog().Close();
  RunLogOpen() = false;
  EXPECT_NE(testsupport::ReadFile(Dir.Sub("run.log")).find("RENAME " + L + "/a-3.txt to a-2.txt"), std::string::npos);

  // A source that vanished: false with the rename's error; nothing else moves.
  C.SourcePath = Utf8ToWide(L + "/gone.txt");
  C.DestPath = Utf8ToWide(R + "/gone.txt");
  EXPECT_FALSE(C.RenameConflictingFile());
  // Error 2 is "file not found", so the rename's own error is still readable after the call
  // returned false.
  EXPECT_EQ(GetLastError(), 2);
  EXPECT_FALSE(Exists(L + "/gone-1.txt"));
}

TEST(ConflictRename, RemoteSidesAreRefused) {
  TestPrep Run(nullptr);
  RemoteLike Remote;
  TFileCopyClass& C = *Run.Copier;
  C.SourcePath = u"/l/a.txt";
  C.DestPath = u"/r/a.txt";
  C.DestTraverser = &Remote;
  try {
    (void)C.RenameConflictingFile();
    ADD_FAILURE() << "no exception";
  } catch (const ERunException& E) {
    EXPECT_STREQ(E.what(), "Renaming conflicting files not supported for FTP or other Internet Protocols.");
  }
  // Remote is declared after Run and so is destroyed first. Without this line the copier would
  // keep a pointer to a dead object while Run is torn down.
  C.DestTraverser = nullptr;
}
