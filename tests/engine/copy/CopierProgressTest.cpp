// Transfer progress and the speed limit: the pause plan, the stored limits,
// the bytes that copiers of one direction charge to each other, the overall
// progress clamped to the planned bytes, and a pause that a cancel ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/copy/SyncFileCopy.h"
#include "engine/run/SyncProfileRunClass.h"
#include "foundation/NxUtils_winapi.h"
#include "tests/engine/prepare/TestPrepHost.h"

namespace {

TEST(SpeedLimit, PausePlan) {
  struct Case {
    double Needed, Elapsed;
    int32_t Count, Ms;
    bool Resize;
  };
  const double MB = 1048576.0;
  for (const Case& C : std::vector<Case>{
           {3145728 / MB / 1.0, 0.5, 10, 100, true},  // 2.5 s behind at 1 MB/s
           {1.0, 0.6, 4, 100, false},                 // 0.4 s behind
           {1.0, 0.95, 1, 50, false},                 // 0.05 s behind
           {1.0, 1.0, 0, 0, false},                   // in time
           {1.0, 2.0, 0, 0, false},
           {1.05, 0.0, 10, 100, true},                // just over a second
           {0.73, 0.0, 7, 104, false}}) {
    SCOPED_TRACE(std::to_string(C.Needed) + " / " + std::to_string(C.Elapsed));
    const TSpeedLimitPause P = PlanSpeedLimitPause(C.Needed, C.Elapsed);
    EXPECT_EQ(P.Count, C.Count);
    EXPECT_EQ(P.Ms, C.Ms);
    EXPECT_EQ(P.ResizeBuffers, C.Resize);
    EXPECT_LE(static_cast<int64_t>(P.Count) * P.Ms, 1040);
  }
}

TEST(SpeedLimit, StoredLimitsAreClamped) {
  struct Case {
    double In, Out;
  };
  for (const Case& C : std::vector<Case>{{0, 0.001}, {-3, 0.001}, {0.0005, 0.001}, {0.5, 0.5}, {5000000, 1000000},
                                         {1000000, 1000000}}) {
    SCOPED_TRACE(C.In);
    EXPECT_DOUBLE_EQ(ClampSpeedLimit(C.In), C.Out);
  }
  // The copier stores the clamped value back into the profile.
  TestPrep Run{nullptr, u"P"};
  Run.SpeedLimit = 5000000;
  Run.Copier->UpdateTransferProgress(false, false, 0, 0);
  EXPECT_DOUBLE_EQ(Run.SpeedLimit, 1000000);
  Run.SpeedLimit = 0;
  Run.Copier->UpdateTransferProgress(false, false, 0, 0);
  EXPECT_DOUBLE_EQ(Run.SpeedLimit, 0.001);
}

class RecordingRun : public TestPrep {
 public:
  using TestPrep::TestPrep;
  void NotifyOverallProgress(tSyncResults&, int64_t Bytes) override { Overall.push_back(Bytes); }
  std::vector<int64_t> Overall;
};

TEST(SpeedLimit, CopiersOfOneDirectionPayForEachOther) {
  RecordingRun Run{nullptr, u"P"};
  Run.ObeySpeedLimit = true;
  Run.SpeedLimit = 1;  // MB/s
  TFileCopyClass A(&Run), B(&Run);
  A.CopyingLeftToRight = B.CopyingLeftToRight = true;
  A.IsParallelCopier = B.IsParallelCopier = true;
  // Counted, below a second's worth: no pause, the bytes wait in the
  // direction's limiter.
  A.UpdateTransferProgress(false, true, 400000, 400000);
  B.UpdateTransferProgress(false, true, 300000, 300000);
  EXPECT_EQ(Run.SpeedLimiters[0].PendingBytes, 700000);
  EXPECT_EQ(Run.SpeedLimiters[1].PendingBytes, 0);
  EXPECT_EQ(A.PausesTaken + B.PausesTaken, 0);
  // The next pause charges all of them to whoever pauses; a cancelled run
  // ends the pause at once.
  Run.GetCancelFlagPtr()->store(1);
  B.UpdateTransferProgress(true, false, 350000, 350000);
  EXPECT_EQ(B.PausesTaken, 1);
  EXPECT_EQ(Run.SpeedLimiters[0].PendingBytes, 0);
  EXPECT_EQ(B.LastReportedPosition, 350000);
  // Parallel copiers never move the overall bar.
  EXPECT_TRUE(Run.Overall.empty());
}

TEST(SpeedLimit, OverallProgressIsScaledAndClampedToThePlan) {
  RecordingRun Run{nullptr, u"P"};
  // The copy phase's results, where the copies are counted.
  Run.CopyResults.BytesCopiedToRight = 1000;
  Run.CopyResults.PlannedBytes = 3000;
  TFileCopyClass& C = *Run.Copier;
  C.SourceSizeAtStart = 4000;
  C.UpdateTransferProgress(false, false, 500, 1000);   // a package of 1000 for a file of 4000
  C.UpdateTransferProgress(false, false, 1000, 4000);  // the file itself
  C.SourceSizeAtStart = 0;
  C.UpdateTransferProgress(false, false, 5000, 5000);  // more than planned
  EXPECT_EQ(Run.Overall, (std::vector<int64_t>{3000, 2000, 3000}));
}

TEST(FileProgress, ANestedCopierMovesItsParent) {
  TestPrep Run{nullptr, u"P"};
  TFileCopyClass Parent(&Run), Child(&Run);
  Parent.SourceSize = 5000;
  Child.ProgressParent = &Parent;
  Child.ProgressRangeStart = 1000;
  Child.ProgressRangeEnd = 3000;
  Child.NotifyFileProgress(0, 100);  // nothing done yet: nothing changes
  EXPECT_EQ(Parent.BytesDoneMark.load(), 0);
  Child.NotifyFileProgress(50, 100);
  EXPECT_EQ(Parent.BytesDoneMark.load(), 2000);
  EXPECT_EQ(Parent.ReportedTotal, 5000);
}

}  // namespace
