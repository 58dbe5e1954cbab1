// The run object: its owned objects, Reset between attempts, destruction of a
// run that never ran, and its exception classes.
#include <gtest/gtest.h>

#include "engine/run/SyncProfileRunClass.h"
#include "foundation/NxExceptionReport.h"
#include "platform/LockFolder.h"
#include "tests/engine/prepare/TestPrepHost.h"

namespace {

TEST(RunObject, ConstructionMakesTheMainCopierAndPackageTransfer) {
  TestPrep Run(nullptr, u"P");
  ASSERT_NE(Run.Copier, nullptr);
  EXPECT_EQ(Run.Copier->Profile, &Run);
  EXPECT_EQ(Run.Copier->PartialUpdate.Profile, &Run);
  EXPECT_FALSE(Run.Copier->IsParallelCopier);
  EXPECT_NE(Run.PackageTransfer, nullptr);
  EXPECT_EQ(Run.ProfileCheckPoint.Get(), "SyPRCr1b");
  EXPECT_TRUE(Run.CopierPool.empty());
  EXPECT_EQ(Run.JobLock, nullptr);
  EXPECT_EQ(Run.GetMemoryLimit(), 1048576);
}

TEST(RunObject, ResetTwiceEqualsOnce) {
  TestPrep Run(nullptr, u"P");
  TFileCopyClass* const Copier = Run.Copier.get();
  Copier->CopyState = csDone;
  Copier->DestStat = CreateLocalFileStat();
  Copier->DatabaseRecord.FileID = 12;
  bool* const Flags[] = {&Run.ActionSucceeded, &Run.CleanupDone, &Run.FinishingDone, &Run.FinalStatusShown,
                         &Run.OutOfDiskSpace, &Run.TooManyErrors, &Run.ActionFlagA, &Run.ActionFlagB,
                         &Run.ZipPackagingOff, &Run.PackageCopyFailed, &Run.PackageTransferPending,
                         &Run.IntermediateLocationActive, &Run.NewVolumeRequested, &Run.DeletionsDisabled,
                         &Run.RunFlagC, &Run.RunFlagD, &Run.RunFlagE};
  for (bool* Flag : Flags) *Flag = true;
  Run.PackagesCopied = 4;
  Run.IntermediatePath = u"/mid";
  Run.IntermediatePathA = "/mid";
  Run.ErrorFileList = std::make_unique<TElWideStrings>();
  Run.RunMessageList = std::make_unique<TElWideStrings>();
  tProfileSummaryInfo Summary;
  Run.RunInfo = &Summary.AddRunInfo();
  Run.PackageOpenedInRun = true;  // never cleared

  for (int Pass = 1; Pass <= 2; ++Pass) {
    SCOPED_TRACE(Pass);
    Run.Reset(true);
    for (bool* Flag : Flags) EXPECT_FALSE(*Flag);
    EXPECT_EQ(Run.PackagesCopied, 0);
    EXPECT_TRUE(Run.IntermediatePath.empty());
    EXPECT_TRUE(Run.IntermediatePathA.empty());
    EXPECT_EQ(Run.ErrorFileList, nullptr);
    EXPECT_EQ(Run.RunMessageList, nullptr);
    EXPECT_EQ(Run.RunInfo, nullptr);
    EXPECT_TRUE(Run.PackageOpenedInRun);
    EXPECT_EQ(Run.Copier.get(), Copier);
    EXPECT_EQ(Copier->CopyState.load(), csNotStarted);
    EXPECT_EQ(Copier->DestStat, nullptr);
    EXPECT_EQ(Copier->DatabaseRecord.FileID, 0);
    EXPECT_EQ(Run.ProfileCheckPoint.Get(), "RunRsetX");
  }
}

TEST(RunObject, ANeverRunObjectIsDestroyedCleanly) {
  const WideString LockName = Utf8ToWide(PrivateLockFolder() + "/CorvelleRunObjectTest");
  {
    auto Run = std::make_unique<TestPrep>(nullptr, u"P");
    Run->JobLock = CreateMutexW(nullptr, true, LockName);
    ASSERT_NE(Run->JobLock, nullptr);
    // A parallel copier whose thread never started is freed with the pool.
    Run->CopierPool.push_back(std::make_unique<TFileCopyClass>(Run.get()));
    // Only the run object's own destructor runs here (the host's steps are
    // gone by then); it must neither throw nor leave the lock behind.
    Run.reset();
  }
  // The lock is free again: it can be taken once more.
  THandle Again = CreateMutexW(nullptr, true, LockName);
  EXPECT_NE(Again, nullptr);
  CloseHandle(Again);
}

TEST(RunObject, ExceptionClassesAreExpectedFailures) {
  const ERunException Run("stopped");
  const DatabaseCouldNotAddException Db("full");
  const ESpecialSafety Safety("too many deletions");
  EXPECT_TRUE(IsExpectedFailure(Run));
  EXPECT_TRUE(IsExpectedFailure(Db));
  EXPECT_TRUE(IsExpectedFailure(Safety));
  EXPECT_STREQ(Safety.what(), "too many deletions");
}

}  // namespace
