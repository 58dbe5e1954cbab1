// The copy phase's progress display: the copiers' state turned into the
// host's status line, file bar and copier grid (ShowParallelCopyStatus), the
// elapsed and remaining time (UpdateProgressEstimate) and the waiting text of
// a running "before"/"after" command. Draws nothing itself: everything goes
// through the host operations, which pass it on to the main thread.
#include <cmath>
#include <string>

#include "engine/run/SyncProfileRunClass.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_errortexts.h"

namespace {

// Times in this file are doubles counted in days, so one second is 1/86400; multiplying a span by
// 86400 gives seconds.
constexpr double kOneSecond = 1.0 / 86400.0;

// Indexed by the copier's state byte, so the order must follow the state values. A further state
// needs its text here and a higher bound in CopierStateText, which guards the ten entries.
const char* const kStateTexts[] = {"",        "Ready",     "Busy",     "Done",     "Problem",
                                   "Stopping", "Completed", "Warning", "Decision", "Choice"};

WideString PercentText(int64_t Value) { return Utf8ToWide(std::to_string(Value)) + u"%"; }

// Drops the fraction instead of rounding: 100 times 0.999 gives 99, so a row shows 100% only when
// the whole total is done. The product is formed as a double, so sizes above 2^53 are no longer
// exact to the byte.
int64_t TruncMul(int64_t Size, double Fraction) {
  return static_cast<int64_t>(std::trunc(static_cast<double>(Size) * Fraction));
}

}  // namespace

// Only a busy copier is described by its activity; any other state has a fixed text. A state or
// activity outside its table gives an empty text instead of reading past the end.
WideString CopierStateText(uint8_t State, uint8_t Activity, bool TestRun) {
  if (State != csBusy) return State < 10 ? Utf8ToWide(kStateTexts[State]) : WideString();
  if (TestRun && Activity == acCopying) return u"Testing";
  return Activity < kCopyingActivityCount ? Utf8ToWide(CopyingActivityNames[Activity]) : WideString();
}

// The seconds appear from the fifth on: 4 gives the bare sentence, 5 adds " (5s)".
WideString ExternalCommandWaitText(int32_t Seconds) {
  WideString Text = u"Waiting for external command to complete";
  if (Seconds >= 5) Text += u" (" + Utf8ToWide(std::to_string(Seconds)) + u"s)";
  return Text;
}

WideString ProgressEstimateText(double Elapsed, int64_t FilesCopied, int64_t FilesToCopy, int64_t Bytes,
                                int64_t Total, int64_t Resumed, WideString& Last, WideString& Prev) {
  const WideString ElapsedText = Utf8ToWide(FormatDuration(Elapsed));
  double FileRatio = 0;
  if (FilesCopied > 0 && FilesToCopy > 0)
    FileRatio = static_cast<double>(FilesCopied) / static_cast<double>(FilesToCopy);
  double ByteRatio = 0;
  // Resumed bytes took no time in this run, so they leave both sides of the ratio: 700 of 1000
  // bytes with 400 resumed is 300 of 600, or 0.5. The test also keeps the divisor above zero.
  if (Bytes > Resumed && Total > Resumed)
    ByteRatio = static_cast<double>(Bytes - Resumed) / static_cast<double>(Total - Resumed);
  auto Inside = [](double R) { return R > 0 && R < 1; };
  double Ratio = 0;
  // A ratio of 0 or 1 tells nothing about the pace. With a single file the file ratio is 0 until
  // it ends, so the bytes alone drive the estimate.
  if (!Inside(FileRatio))
    Ratio = ByteRatio;
  else if (!Inside(ByteRatio))
    Ratio = FileRatio;
  else
    Ratio = (FileRatio + ByteRatio) / 2;
  // Without measurable progress there is nothing to divide by: only the elapsed time is shown, and
  // Last and Prev stay as they were.
  if (!(Ratio > 0)) return u"Elapsed: " + ElapsedText;
  // Whole seconds first, then FormatDurationRounded rounds them up.
  const double Remaining = std::round((Elapsed / Ratio - Elapsed + 0.99 * kOneSecond) * 86400.0) / 86400.0;
  const WideString RemainingText = Utf8ToWide(FormatDurationRounded(Remaining));
  WideString Text = ElapsedText.size() + RemainingText.size() > 20
                        ? u"Elapsed: " + ElapsedText + u" ETA: "
                        : u"Elapsed: " + ElapsedText + u"      Remaining: ";
  // Keeps the figure from flickering: a new value is held back once when the two before it agreed.
  // After 5, 5 a 6 still shows 5, and only a second 6 shows 6. The shift below must come after
  // this test and store the computed value, not the shown one.
  Text += Last == Prev ? Last : RemainingText;
  Prev = Last;
  Last = RemainingText;
  return Text;
}

// Bytes is the overall count, finished files plus those in progress, as ShowParallelCopyStatus
// adds it up.
void tSyncProfileRun::UpdateProgressEstimate(int64_t Bytes) {
  // Once a cancel is requested or noticed an estimate has no meaning, so the text is cleared.
  if (CancelNoticed.load() != 0 || CancelRequest.load() != 0) {
    NotifyDetailText(WideString());
    return;
  }
  try {
    SetCheckPoint("ETA 1");
    const double Now = NowLocal();
    // Zero means the clock has not started. The first call only starts it, so the elapsed time
    // counts from the first display update of the copy phase.
    if (CopyStartTime == 0) {
      CopyStartTime = Now;
      SetCheckPoint("ETA 1X");
      return;
    }
    if (Bytes > 0) SetStatusText(u"File Progress: " + Utf8ToWide(std::to_string(Bytes)) + u" Bytes");
    SetCheckPoint("ETA 2");
    int64_t FilesCopied = 0, FilesToCopy = 0, Total = 0, Resumed = 0;
    {
      // The copy phase counts its copies in CopyResults.
      const tSyncResults& R = CopyResults;
      // Copier threads change these counters under the same lock. All are copied out together so
      // that they belong to one moment, and the lock is released before any text is formed or
      // sent.
      std::lock_guard<tSyncResults> Lock(CopyResults);
      FilesCopied = int64_t{R.CopiedToRight} + R.CopiedToLeft;
      FilesToCopy = int64_t{R.PlannedToRight} + R.PlannedToLeft;
      Total = R.PlannedBytes;
      Resumed = R.ResumedBytes;
    }
    const double Elapsed = Now - CopyStartTime;
    SetCheckPoint(FormatDuration(Elapsed));
    const WideString Text =
        ProgressEstimateText(Elapsed, FilesCopied, FilesToCopy, Bytes, Total, Resumed, LastRemainingText,
                             PrevRemainingText);
    SetCheckPoint("ETA 6");
    NotifyDetailText(Text);
    SetCheckPoint("ETA X");
  } catch (const std::exception& E) {
    // A failed estimate leaves only a checkpoint; the copying goes on without it.
    CheckPoint(std::string("ETAEX:") + E.what());
  }
}

// Returns true while the wait may go on and false once the cancel check reports a cancel.
bool tSyncProfileRun::ExternalCommandWaitCallback(int32_t Seconds) {
  NotifyOperationEx(ExternalCommandWaitText(Seconds), true, true, true, true);
  return !CheckCanceled(true, true);
}

namespace {

// The slot of a pool copier that its row shows: the one whose job its
// thread runs, else the copier itself. A queue slot that takes turns with
// its copier runs its jobs on its own thread: of two running jobs, the one
// moving file data is shown.
TFileCopyClass* ShownSlot(TFileCopyClass& C) {
  TFileCopyClass* Shown = nullptr;
  const auto Consider = [&](TFileCopyClass& Owner) {
    // A copier without a thread has no running job. The pointer is loaded once into a local, since
    // its thread can change it between the test and the use.
    if (!Owner.CopyThread) return;
    TFileCopyClass* const Running = Owner.CopyThread->Running.load(std::memory_order_acquire);
    if (Running != nullptr && (Shown == nullptr || Running->HoldsDataTurn.load(std::memory_order_relaxed)))
      Shown = Running;
  };
  Consider(C);
  // Only slots that are their own worker have a thread of their own to ask; this second look is
  // what can replace a job already found on the copier's thread.
  for (const std::unique_ptr<TFileCopyClass>& Q : C.QueueSlots)
    if (Q->Worker == Q.get()) Consider(*Q);
  return Shown != nullptr ? Shown : &C;
}

}  // namespace

// Shows either one copier in the status line and file bar or a pool as grid rows. On the way
// InProgress gathers the bytes not yet booked in CopyResults, which the overall progress adds to
// the booked ones.
void tSyncProfileRun::ShowParallelCopyStatus(bool UpdateOverall) {
  SetCheckPoint("SPCS1");
  int64_t InProgress = 0;
  // Without a pool the copy loop's own copier does the work.
  TFileCopyClass* Single = nullptr;
  if (CopierPool.empty())
    Single = Copier.get();
  else if (MaxParallelCopiers <= 1 && CopierPool.size() == 1 && CopierPool.front())
    Single = ShownSlot(*CopierPool.front());
  // With an empty pool and no copier nothing is drawn here, but the overall progress below is
  // still updated.
  if (Single != nullptr || CopierPool.empty()) {
    SetCheckPoint("SPCS2");
    if (TFileCopyClass* const C = Single) {
      SetCheckPoint("SPCS3");
      WideString Status;
      C->ShowCopyStatus(Status);
      if (C->ProgressStage == 0 || !UpdateOverall) {
        NotifyOperationEx(Status, false, false, true, false);
      } else {
        try {
          SetCheckPoint("SPCS4");
          C->CalcMultiStageProgress(C->BytesDoneMark.load(std::memory_order_relaxed));
          SetCheckPoint("SPCS5");
          const int64_t StageTotal = C->ProgressTotal;
          // From 1 MiB on a file gets its own bar, under a speed limit already above 32 KiB:
          // 100,000 bytes count as large only when the limit applies. With a remote side the size
          // does not matter.
          const bool Large = StageTotal >= 1048576 || (ObeysSpeedLimit() && StageTotal > 32768);
          bool LastStage = false;
          if (Large || LeftIsRemote || RightIsRemote) {
            SetCheckPoint("SPCS6");
            // With verification the stage before the last counts as well: of three stages, 2 and 3
            // qualify, without it only 3.
            LastStage = VerifyAfterCopy ? C->ProgressStage >= C->ProgressStages - 1
                                        : C->ProgressStage == C->ProgressStages;
            if (LastStage) {
              SetCheckPoint("SPCS6a");
              NotifyUpdateFileCopyingProgress(C->ProgressPosition, StageTotal);
            }
            SetCheckPoint("SPCS6b");
            NotifyOperationEx(Status, false, !LastStage, true, false);
            SetCheckPoint("SPCS6c");
          } else {
            SetCheckPoint("SPCS7");
            NotifyOperationEx(Status, false, true, true, false);
            LastStage = C->ProgressStage == C->ProgressStages;
          }
          SetCheckPoint("SPCS8");
          // Earlier stages of a multi-stage copy add nothing to the overall bytes, so one file is
          // not counted once per stage. Zipped files are the exception.
          if (LastStage || C->ZipThisFile) InProgress = TruncMul(C->SourceSize, C->ProgressFraction);
          SetCheckPoint("SPCS9");
        } catch (const std::exception& E) {
          SetCheckPoint(std::string("SPCSEX:") + E.what());
        }
      }
    }
  } else {
    for (size_t I = 0; I < CopierPool.size(); ++I) {
      if (CopierPool[I] == nullptr) continue;
      TFileCopyClass* const C = ShownSlot(*CopierPool[I]);
      // Finished jobs waiting in the queue slots count whole.
      for (const std::unique_ptr<TFileCopyClass>& Q : CopierPool[I]->QueueSlots)
        if (Q.get() != C && Q->CopyState.load() == csDone) InProgress += Q->ProgressTotal;
      // The pool copier itself may hold a finished job while a queue slot is shown. The shown one
      // is left out here because its bytes are added further down; otherwise they would count
      // twice.
      if (CopierPool[I].get() != C && CopierPool[I]->CopyState.load() == csDone)
        InProgress += CopierPool[I]->ProgressTotal;
      SetCheckPoint("SPCSA");
      const int32_t Row = static_cast<int32_t>(I);
      const uint8_t State = C->CopyState.load();
      NotifyCopierStatus(Row, 2,
                         CopierStateText(State, C->TransferKind.load(std::memory_order_relaxed), TestMode > 0));
      SetCheckPoint("SPCSB");
      if (State == csNotStarted || State == csReady) {
        SetCheckPoint("SPCSC");
        NotifyCopierStatus(Row, 3, WideString());
      } else if (State == csBusy && C->ProgressStage > 0) {
        SetCheckPoint("SPCSD");
        NotifyCopierStatus(Row, 0, C->RelativeFolder);
        NotifyCopierStatus(Row, 1, C->FileName);
        // A busy copier's own fields belong to its thread: the row reads only
        // what the copier publishes, its bytes done of its total.
        const int64_t Total = C->TransferTotal.load();
        const int64_t Done = C->BytesDoneMark.load(std::memory_order_relaxed);
        // Total and Done are loaded separately and may stem from different moments, hence the
        // limits to 0 and 1. Done 500 of Total 2000 gives 0.25, shown as 25% and adding 500 bytes.
        // A total of 0 gives an empty cell.
        double Fraction = Total > 0 ? static_cast<double>(Done) / static_cast<double>(Total) : 0.0;
        if (Fraction < 0) Fraction = 0;
        if (Fraction > 1) Fraction = 1;
        NotifyCopierStatus(Row, 3, Total > 0 ? PercentText(TruncMul(100, Fraction)) : WideString());
        InProgress += TruncMul(Total, Fraction);
      } else if (State == csDone) {
        SetCheckPoint("SPCSE");
        NotifyCopierStatus(Row, 0, C->RelativeFolder);
        NotifyCopierStatus(Row, 1, C->FileName);
        NotifyCopierStatus(Row, 3, u"100%");
        InProgress += C->ProgressTotal;
      }
    }
  }
  SetCheckPoint("SPCSF");
  if (UpdateOverall) {
    SetCheckPoint("SPCSG");
    int64_t Done = 0;
    {
      // Booked and running bytes are added up under the lock: 1000 right, 500 left and 250 in
      // progress make 1750. The scope ends before UpdateProgressEstimate, which takes the same
      // lock itself.
      std::lock_guard<tSyncResults> Lock(CopyResults);
      Done = CopyResults.BytesCopiedToRight + CopyResults.BytesCopiedToLeft + InProgress;
    }
    NotifyOverallProgress(CopyResults, Done);
    SetCheckPoint("SPCSH");
    UpdateProgressEstimate(Done);
  }
  SetCheckPoint("SPCSX");
}
