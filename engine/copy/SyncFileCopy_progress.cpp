// Transfer progress and the speed limit: every block a copier moves is
// reported as the file's progress (NotifyFileProgress) and the run's
// (UpdateTransferProgress), which also paces the copiers of one direction
// to the profile's limit through the run's shared limiter of that direction.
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
  const int64_t Delta = Done - LastReportedPosition;
  TDirectionPacer& Limiter = Run->SpeedLimiters[CopyingLeftToRight ? 0 : 1];
  bool Pause = ForcePause;
  if (!Pause && CountForLimit) {
    std::lock_guard<std::mutex> Lock(Limiter.Mutex);
    if (static_cast<double>(Limiter.PendingBytes + Delta) >= Limit * kBytesPerMegabyte)
      Pause = true;
    else
      Limiter.PendingBytes += Delta;
  }
  if (Pause) {
    Run->SetCheckPoint("FCC.UpdT 7");
    SpeedLimitPause(Limit, Delta, Limiter);
  }
  if (Pause || CountForLimit) LastReportedPosition = Done;
  Run->SetCheckPoint("FCC.UpdT X");
}

void TFileCopyClass::SpeedLimitPause(double Limit, int64_t Delta, TDirectionPacer& Limiter) {
  if (Limit < 0.001) return;
  TSpeedLimitPause Plan;
  {
    // The bytes every copier of this direction moved since the last pause
    // are paid by whichever copier pauses now.
    std::lock_guard<std::mutex> Lock(Limiter.Mutex);
    Delta += Limiter.PendingBytes;
    Limiter.PendingBytes = 0;
    const int64_t Now = static_cast<int64_t>(GetTickCount64());
    if (Limiter.LastPauseTick == 0) Limiter.LastPauseTick = Now;
    const double Needed = static_cast<double>(Delta) / kBytesPerMegabyte / Limit;
    const double Elapsed = static_cast<double>(Now - Limiter.LastPauseTick) / 1000.0;
    Plan = PlanSpeedLimitPause(Needed, Elapsed);
    // The bytes are paid up to the moment they are due; what one pause
    // (at most a second) leaves open is paid by the next one.
    Limiter.LastPauseTick =
        Needed > Elapsed ? Limiter.LastPauseTick + static_cast<int64_t>(Needed * 1000.0) : Now;
  }
  if (Plan.ResizeBuffers) SetupBuffers();
  ++PausesTaken;
  for (int32_t I = 0; I < Plan.Count; ++I) {
    if (Profile->SleepUnlessCanceled(Plan.Ms)) break;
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
