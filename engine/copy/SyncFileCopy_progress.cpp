// Transfer progress and the speed limit: every block a copier moves is
// reported as the file's progress (NotifyFileProgress) and the run's
// (UpdateTransferProgress), which also paces the copiers of one direction
// to the profile's limit through the run's one budget for that direction.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>

#include "engine/run/SyncProfileRunClass.h"
#include "engine/copy/SyncFileCopy.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/MainThread.h"

namespace {

constexpr double kBytesPerMegabyte = 1048576.0;

int64_t CheckedAdd(int64_t A, int64_t B) {
  int64_t Sum = 0;
  if (__builtin_add_overflow(A, B, &Sum)) throw SoftException("Arithmetic overflow in the transfer progress");
  return Sum;
}

}  // namespace

double ClampSpeedLimit(double Limit) {
  if (!(Limit >= 0.001)) return 0.001;  // also NaN
  if (Limit > kNoSpeedLimit) return kNoSpeedLimit;
  return Limit;
}

TSpeedLimitPause PlanSpeedLimitPause(double Needed, double Elapsed) {
  TSpeedLimitPause Plan;
  if (Elapsed >= Needed) return Plan;
  const double Wait = (Needed - Elapsed) * 10.0;  // tenths of a second
  if (Wait > 10) {
    Plan.Count = 10;
    Plan.Ms = 100;
    Plan.ResizeBuffers = true;
  } else if (Wait > 1) {
    Plan.Count = static_cast<int32_t>(Wait);
    Plan.Ms = static_cast<int32_t>(Wait * 100.0 / Plan.Count);
  } else {
    Plan.Count = 1;
    Plan.Ms = static_cast<int32_t>(Wait * 100.0);
  }
  if (static_cast<int64_t>(Plan.Count) * Plan.Ms > 1000) {
    Plan.Count = 10;
    Plan.Ms = 100;
  }
  return Plan;
}

std::string PackageCopyText(int64_t Done, int64_t Total) {
  std::string Text = "Copying ZIP: " + SizeToTextOrUnknown(Done, true, -1);
  if (Total <= 0) return Text;
  return Text + " of " + SizeToTextOrUnknown(Total, true, -1) + " (" +
         FloatToStrDot(static_cast<double>(Done) / static_cast<double>(Total) * 100.0, 6, 2) + "%)";
}

void TFileCopyClass::UpdateTransferProgress(bool ForcePause, bool CountForLimit, int64_t Done, int64_t TransferSize) {
  tSyncProfileRun* const Run = Profile;
  if (Run == nullptr) return;
  Run->SetCheckPoint("FCC.UpdT 1");
  if (Run->PackageTransferActive) {
    // The scheduler program tells its clients how the package upload goes
    // (its status line reads "Copying ZIP" meanwhile).
    if (IsSchedulerProgram()) {
      TransferKind.store(acCopyingZIPFile);
      if (MainThread().IsMainThread()) {
        Run->SetCheckPoint("FCC.UpdT D");
        Run->NotifyOperationEx(Utf8ToWide(PackageCopyText(Done, TransferSize)), false, false, true, false);
      }
    }
    Run->SetCheckPoint("FCC.UpdTDX");
    return;
  }
  Run->SetCheckPoint("FCC.UpdT 2");
  // The current transfer's share, scaled to the file's planned size when
  // the transfer has a size of its own (a package, a partial update).
  int64_t Share = Done;
  if (SourceSizeAtStart > 0 && TransferSize > 0 && SourceSizeAtStart != TransferSize)
    Share = static_cast<int64_t>(std::trunc(static_cast<double>(SourceSizeAtStart) / static_cast<double>(TransferSize) *
                                            static_cast<double>(Done)));
  // Parallel copiers leave the bar to the copy loop's main copier: they
  // take no share of the run's totals (and not their lock, per block).
  if (!IsParallelCopier) {
    // The copy phase counts its copies in the run's CopyResults.
    tSyncResults& R = Run->CopyResults;
    int64_t Overall = 0;
    int64_t ToCopy = 0;
    {
      std::lock_guard<tSyncResults> Lock(R);
      Overall = CheckedAdd(CheckedAdd(R.BytesCopiedToRight, R.BytesCopiedToLeft), Share);
      ToCopy = R.PlannedBytes;
    }
    if (ToCopy > 0 && Overall > ToCopy) Overall = ToCopy;
    Run->SetCheckPoint("FCC.UpdT 3");
    Run->NotifyOverallProgress(R, Overall);
  }
  Run->SetCheckPoint("FCC.UpdT 4");
  // Copiers share the run: the limit is written only when it needs clamping.
  if (const double Clamped = ClampSpeedLimit(Run->SpeedLimit); Clamped != Run->SpeedLimit) Run->SpeedLimit = Clamped;
  const double Limit = EffectiveSpeedLimit();
  if (Limit >= kNoSpeedLimit || Done <= LastReportedPosition) {
    Run->SetCheckPoint("FCC.UpdT X");
    return;
  }
  Run->SetCheckPoint("FCC.UpdT 5");
  if (ForcePause || CountForLimit) {
    // Every byte counts, also those of a file copied in one step: the
    // budget is paid per byte, never per pause.
    Run->SetCheckPoint("FCC.UpdT 7");
    SpeedLimitPause(Limit, Done - LastReportedPosition, Run->SpeedLimiters[CopyingLeftToRight ? 0 : 1]);
    LastReportedPosition = Done;
  }
  Run->SetCheckPoint("FCC.UpdT X");
}

int64_t TDirectionPacer::Charge(int64_t Bytes, double BytesPerSecond, int64_t NowUs) {
  if (!(BytesPerSecond > 0) || Bytes <= 0) return 0;
  // The clock never runs behind now: a direction that stood still does not
  // send a burst to catch up.
  const int64_t From = std::max(PaidUntilUs, NowUs);
  const double Cost = static_cast<double>(Bytes) * 1e6 / BytesPerSecond;
  PaidUntilUs = From + static_cast<int64_t>(std::min(Cost, 1e15));
  return std::max<int64_t>(0, PaidUntilUs - kPacerToleranceUs - NowUs);
}

void TFileCopyClass::SpeedLimitPause(double Limit, int64_t Delta, TDirectionPacer& Limiter) {
  if (Limit < 0.001) return;
  const auto Now = std::chrono::steady_clock::now();
  const int64_t NowUs = std::chrono::duration_cast<std::chrono::microseconds>(Now.time_since_epoch()).count();
  int64_t WaitUs = 0;
  {
    std::lock_guard<std::mutex> Lock(Limiter.Mutex);
    WaitUs = Limiter.Charge(Delta, Limit * kBytesPerMegabyte, NowUs);
  }
  if (WaitUs < 1000) return;  // paid by the next count (the clock keeps it)
  ++PausesTaken;
  const auto Until = Now + std::chrono::microseconds(WaitUs);
  bool First = true;
  for (;;) {
    const double Left = std::chrono::duration<double>(Until - std::chrono::steady_clock::now()).count();
    const TSpeedLimitPause Plan = PlanSpeedLimitPause(Left, 0);
    if (Plan.Count == 0 || Plan.Ms <= 0) return;
    if (First && Plan.ResizeBuffers) SetupBuffers();
    First = false;
    for (int32_t I = 0; I < Plan.Count; ++I)
      if (Profile->SleepUnlessCanceled(Plan.Ms)) return;
  }
}

void TFileCopyClass::NotifyFileProgress(int64_t Done, int64_t Size) {
  if (ProgressParent != nullptr) {
    if (Done <= 0 || Done > Size) return;
    TFileCopyClass& Parent = *ProgressParent;
    Parent.RaiseBytesDoneMark(ProgressRangeStart +
                              static_cast<int64_t>(std::trunc(static_cast<double>(ProgressRangeEnd - ProgressRangeStart) *
                                                              static_cast<double>(Done) / static_cast<double>(Size))));
    Parent.ReportedTotal = Parent.ZipSourceSize > Parent.SourceSize ? Parent.ZipSourceSize : Parent.SourceSize;
    Parent.NotifyFileProgress(Parent.BytesDoneMark.load(), Parent.ReportedTotal);
    return;
  }
  ReportedTotal = Size;
  CalcMultiStageProgress(Done);
  if (Profile) Profile->NotifyUpdateFileCopyingProgress(ProgressPosition, ProgressTotal);
}
