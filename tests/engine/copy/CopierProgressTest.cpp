// Transfer progress and the speed limit: the pause plan, the stored limits,
// the one budget that copiers of one direction share, the overall
// progress clamped to the planned bytes, and a pause that a cancel ends.
#include <gtest/gtest.h>

#include <chrono>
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

// One budget at the limit: every byte of every count moves the clock on,
// however small (20,000 files of 10 kB are 20,000 counts of 1 ms each at
// 10 MB/s), the wait is what the clock is ahead beyond the tolerance, and a
// stand-still earns no burst.
TEST(SpeedLimit, TheBudgetCountsEveryByteOnOneClock) {
  struct Case {
    int64_t Bytes, NowUs, Count;  // Count counts of Bytes at NowUs
    int64_t PaidUntilUs, WaitUs;  // after the last of them
  };
  ASSERT_EQ(kPacerToleranceUs, 50000) << "the cases assume it";
  TDirectionPacer Pacer;
  const double Rate = 1000000;  // bytes per second
  for (const Case& C : std::vector<Case>{
           {50000, 0, 1, 50000, 0},                // within the tolerance: no wait
           {100000, 0, 1, 150000, 100000},         // another copier's bytes follow on the same clock
           {10, 10000, 1, 150010, 90010},          // time passing pays
           {1000, 1000000, 1, 1001000, 0},         // after a stand-still the clock starts from now
           {1000, 2000000, 1000, 3000000, 950000}, // a thousand small files: a second
           {0, 2000000, 1, 3000000, 0},            // nothing to count, nothing to wait for
           {-5, 2000000, 1, 3000000, 0}}) {
    SCOPED_TRACE(std::to_string(C.Bytes) + " at " + std::to_string(C.NowUs));
    int64_t Wait = -1;
    for (int64_t I = 0; I < C.Count; ++I) Wait = Pacer.Charge(C.Bytes, Rate, C.NowUs);
    EXPECT_EQ(Pacer.PaidUntilUs, C.PaidUntilUs);
    EXPECT_EQ(Wait, C.WaitUs);
  }
  EXPECT_EQ(Pacer.Charge(1000, 0, 0), 0) << "no rate counts nothing";
  EXPECT_EQ(Pacer.PaidUntilUs, 3000000);
}

int64_t MonotonicUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TEST(SpeedLimit, CopiersOfOneDirectionPayForEachOther) {
  RecordingRun Run{nullptr, u"P"};
  Run.ObeySpeedLimit = true;
  Run.SpeedLimit = 1;  // MB/s
  TFileCopyClass A(&Run), B(&Run);
  A.CopyingLeftToRight = B.CopyingLeftToRight = true;
  A.IsParallelCopier = B.IsParallelCopier = true;
  // A cancelled run ends every pause at once; the bytes stay counted.
  Run.GetCancelFlagPtr()->store(1);
  const int64_t Before = MonotonicUs();
  A.UpdateTransferProgress(false, true, 400000, 400000);
  B.UpdateTransferProgress(true, false, 300000, 300000);
  const int64_t After = MonotonicUs();
  // 700,000 bytes at 1 MiB/s, one after the other on the direction's clock.
  const int64_t Cost = 700000LL * 1000000 / 1048576;
  EXPECT_GE(Run.SpeedLimiters[0].PaidUntilUs - Before, Cost - 1);
  EXPECT_LE(Run.SpeedLimiters[0].PaidUntilUs - After, Cost + 1);
  EXPECT_EQ(Run.SpeedLimiters[1].PaidUntilUs, 0);
  EXPECT_EQ(A.PausesTaken, 1);
  EXPECT_EQ(B.PausesTaken, 1);
  EXPECT_EQ(A.LastReportedPosition, 400000);
  EXPECT_EQ(B.LastReportedPosition, 300000);
  // Bytes already counted are not counted again; a call with neither flag
  // leaves them for later.
  const int64_t Paid = Run.SpeedLimiters[0].PaidUntilUs;
  B.UpdateTransferProgress(true, false, 300000, 300000);
  A.UpdateTransferProgress(false, false, 500000, 500000);
  EXPECT_EQ(Run.SpeedLimiters[0].PaidUntilUs, Paid);
  EXPECT_EQ(A.LastReportedPosition, 400000);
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
