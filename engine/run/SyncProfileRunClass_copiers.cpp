// The run's copier pool: handing out copiers (GetFileCopier), waiting for
// them (EnsureAvailability, AttendAllCopiersDone), answering the questions of
// copier threads, collecting finished copies and freeing the pool.
#include <chrono>
#include <string>
#include <thread>

#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/UiServices.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_winapi.h"
#include "foundation/UserIO.h"
#include "platform/MainThread.h"

namespace {

// The copy engine's trace switch ("Detailed" under "With Timing Info").
void PoolTrace(const char* Text) {
  if (!LogTimingDetails.load() || !RunLogOpen()) return;
  (void)RunLog().WriteLn(NowStrWithMs() + Text);
}

bool IsFreeState(uint8_t State) { return State == csNotStarted || State == csReady || State == csStopped; }

// Marks the copier's question answered and wakes its thread.
struct TAnswerRelease {
  TFileCopyClass& Copier;
  ~TAnswerRelease() {
    Copier.CopyState.store(csBusy, std::memory_order_release);
    if (Copier.WakeEvent) Copier.WakeEvent->Set();
  }
};

}  // namespace

void tSyncProfileRun::ProcMsg() {
  if (!MainThread().IsMainThread()) return;
  const int64_t Now = static_cast<int64_t>(GetTickCount64());
  if (Now - ProcMsgTick <= 250 && Now >= ProcMsgTick) return;
  ProcMsgTick = Now;
  PoolTrace(": ProcMsg");
  DoProcessMessages();
  PoolTrace(": ProcMsg done");
}

void tSyncProfileRun::AnswerCopierChoice(TFileCopyClass& ACopier) {
  TAnswerRelease Release{ACopier};
  if (MainThread().IsMainThread() && !NoDialogs) {
    static const std::vector<WideString> Choices = {u"Try again on same destination volume",
                                                    u"Try again after I insert new disk", u"Don't retry this file"};
    ACopier.Answer = AskWriteErrorChoice(ACopier.PromptText, Choices, ACopier.ChoiceDefault);
  } else {
    ACopier.Answer = ACopier.ChoiceDefault;
  }
}

void tSyncProfileRun::AnswerCopierDecision(TFileCopyClass& ACopier) {
  TAnswerRelease Release{ACopier};
  if (MainThread().IsMainThread() && !NoDialogs)
    ACopier.MessageAnswer = UserDecision(ACopier.PromptText, ACopier.QuestionDefault, ACopier.QuestionCancelAllowed,
                                         true, ACopier.QuestionTimeout);
  else
    ACopier.MessageAnswer = ACopier.QuestionDefault;
}

void tSyncProfileRun::AnswerCopierQuestion(TFileCopyClass& ACopier) {
  TAnswerRelease Release{ACopier};
  // On another thread HowToHandleProblem answers from the settled decisions.
  ACopier.Answer = HowToHandleProblem(ACopier.QuestionKind, ACopier.SourcePath, ACopier.DestPath, true,
                                      ACopier.SourceSize, ACopier.DestSize, ACopier.SourceTime, ACopier.DestTime);
}

void tSyncProfileRun::AnswerCopierMessage(TFileCopyClass& ACopier) {
  TAnswerRelease Release{ACopier};
  if (MainThread().IsMainThread() && !NoDialogs) (void)UserMessageW(ACopier.PromptText);
}

void tSyncProfileRun::FreeCopiers() {
  SetCheckPoint(std::string("FreeCop 1"));
  for (auto& Slot : CopierPool) Slot.reset();
  SetCheckPoint(std::string("FreeCop 2"));
  CopierPool.clear();
  SetCheckPoint(std::string("FreeCop 3"));
  SetCheckPoint(std::string("FreeCop 4"));
}

void tSyncProfileRun::AbortCopiers() {
  if (LeftTraverser) LeftTraverser->Abort();
  if (RightTraverser) RightTraverser->Abort();
  for (const std::unique_ptr<TFileCopyClass>& C : CopierPool) {
    if (!C) continue;
    if (C->SourceTraverser != nullptr) C->SourceTraverser->Abort();
    if (C->DestTraverser != nullptr) C->DestTraverser->Abort();
  }
  // A canceled run is noticed by the copy code itself; waking the copiers
  // ends the waits of those that sleep.
  if (Copier && Copier->WakeEvent) Copier->WakeEvent->Set();
  for (auto& Slot : CopierPool)
    if (Slot && Slot->WakeEvent) Slot->WakeEvent->Set();
  {
    std::lock_guard<std::mutex> Lock(CancelWakeMutex);
  }
  CancelWake.notify_all();
}

bool tSyncProfileRun::SleepUnlessCanceled(int32_t Ms) {
  std::unique_lock<std::mutex> Lock(CancelWakeMutex);
  return CancelWake.wait_for(Lock, std::chrono::milliseconds(Ms), [this] { return CancelRequest.load() != 0; });
}

TFileCopyClass* tSyncProfileRun::GetFileCopier(tNxFolderTraverse*& LeftTrav, tNxFolderTraverse*& RightTrav,
                                               bool ToolDirection, int64_t FileSize) {
  PoolTrace(": Get File Copier");
  LeftTrav = LeftTraverser.get();
  RightTrav = RightTraverser.get();
  TFileCopyClass* Result = nullptr;
  if (!UseParallelCopiers) {
    Result = Copier.get();
  } else {
    if (CopierPool.empty()) {
      // Clamped before copiers share the run, so none of them writes it.
      SpeedLimit = ClampSpeedLimit(SpeedLimit);
      CreateParallelCopiers();
      ShowParallelCopyStatus(true);
    }
    const bool ToolFile = ExternalToolManager && ExternalToolManager->ToolApplies(ToolDirection, FileSize);
    const int32_t Slots = ExternalToolSlots;
    bool FirstWait = true;
    int64_t LastRefresh = 0;
    for (;;) {
      // Taken before the scan: a copier that finishes while we look is seen
      // by the wait below.
      const uint64_t Seen = CopierFreeEvent.Generation();
      int32_t Count = 0;
      int32_t ChosenIndex = -1;
      bool Refused = false;
      auto CanTake = [&](int32_t I) {
        if (Slots <= 0) return true;
        if ((I < Slots) == ToolFile) return true;
        Refused = true;
        return false;
      };
      for (int32_t I = 0; I < static_cast<int32_t>(CopierPool.size()); ++I) {
        TFileCopyClass* const C = CopierPool[I].get();
        if (C == nullptr) continue;
        ++Count;
        const uint8_t State = C->CopyState.load(std::memory_order_acquire);
        if (IsFreeState(State)) {
          if (CanTake(I)) {
            (void)C->ReapStoppedThread();
            Result = C;
            ChosenIndex = I;
            break;
          }
        } else if (State == csDone) {
          PerformStuffAfterCopying(*C, true, C->LastResult.load(std::memory_order_relaxed), C->Entry);
          if (C->CopyState.load(std::memory_order_acquire) == csReady) {
            C->ResetTransferProgress();
            if (CanTake(I)) {
              Result = C;
              ChosenIndex = I;
            }
          }
        } else if (State == csProblem) {
          AnswerCopierQuestion(*C);
        } else if (State == csWarning) {
          AnswerCopierMessage(*C);
        } else if (State == csDecision) {
          AnswerCopierDecision(*C);
        } else if (State == csChoice) {
          AnswerCopierChoice(*C);
        }
      }
      if (AllowSkipping && Refused && Result == nullptr) {
        bool Postpone = true;
        if (ToolFile) {
          for (int32_t I = 0; I < Slots && I < static_cast<int32_t>(CopierPool.size()); ++I) {
            TFileCopyClass* const C = CopierPool[I].get();
            if (C && C->ExternalTools && !C->ExternalTools->ToolStarted.load()) Postpone = false;
          }
        }
        if (Postpone) {
          FileSkippedForLater = true;
          if (ToolFile)
            SkippedToolFile = true;
          else
            SkippedNormalFile = true;
          PoolTrace(": Skipping a file to be copied later");
          return nullptr;
        }
      }
      if (Count == 0) {
        StopCopying = true;
        throw ERunException("Copying has stopped");
      }
      if (Result == nullptr) {
        PoolTrace(": Waiting for thread available event");
        (void)CopierFreeEvent.WaitPast(Seen, 250);
        PoolTrace(": Event triggered or 250ms timeout");
        ProcMsg();
        const int64_t Now = static_cast<int64_t>(GetTickCount64());
        if (FirstWait || Now - LastRefresh > 500 || Now < LastRefresh) {
          ShowParallelCopyStatus(true);
          LastRefresh = Now;
          FirstWait = false;
        }
      } else {
        PoolTrace(": File Copier OK");
        if (CopiersOwnConnections) {
          bool Lost = false;
          if (LeftIsRemote) {
            LeftTrav = Result->GetSourceConnection(ChosenIndex);
            Lost = Lost || LeftTrav == nullptr;
          }
          if (RightIsRemote) {
            RightTrav = Result->GetDestConnection(ChosenIndex);
            Lost = Lost || RightTrav == nullptr;
          }
          if (Lost) {
            // Without its own connection this copier is of no use.
            CopierPool[ChosenIndex].reset();
            Result = nullptr;
            LeftTrav = LeftTraverser.get();
            RightTrav = RightTraverser.get();
            NotifyCopierStatus(ChosenIndex, 0, WideString());
            NotifyCopierStatus(ChosenIndex, 1, WideString());
            NotifyCopierStatus(ChosenIndex, 2, u"ERROR");
            NotifyCopierStatus(ChosenIndex, 3, WideString());
          }
        }
      }
      if (Result != nullptr) break;
      if (CheckCanceled(false, true)) break;
    }
  }
  if (Result) Result->ResetTransferProgress();
  PoolTrace(": Get File Copier Done");
  return Result;
}

void tSyncProfileRun::EnsureAvailability() {
  if (!UseParallelCopiers || CopiersOwnConnections) return;
  PoolTrace(": Ensuring Availability");
  tNxFolderTraverse* Left = nullptr;
  tNxFolderTraverse* Right = nullptr;
  (void)GetFileCopier(Left, Right, true, 0);
}

namespace {

// Flushes a copier's external-tool batch after it changed state.
void FlushToolBatch(tSyncProfileRun& Run, TFileCopyClass& C) {
  if (!C.ExternalTools) return;
  if (C.ExternalTools->FlushPending() != 0 && C.ExternalTools->RepeatAfterFailure) {
    Run.RepeatCopyPass = true;
    Run.RepeatPassByTool = true;
  }
}

}  // namespace

void tSyncProfileRun::AttendAllCopiersDone(bool StopThreads, bool Quick) {
  if (RunLogOpen()) PoolTrace(" AttendAllCopiersDone");
  while (Copier && Copier->CopyState.load(std::memory_order_acquire) == csDone)
    PerformStuffAfterCopying(*Copier, false, Copier->LastResult.load(std::memory_order_relaxed), Copier->Entry);
  const int32_t Max = MaxParallelCopiers;
  if (Max > 0 && static_cast<int32_t>(CopierPool.size()) == Max) {
    if (RunLogOpen()) PoolTrace(" Length(Copiers)=MaxParallelCopiers");
    int64_t Last = 0;
    bool Aborted = false;
    BusyReportTick = static_cast<int64_t>(GetTickCount64());
    int32_t Done = 0;
    do {
      Done = 0;
      const uint64_t Seen = CopierFreeEvent.Generation();
      const int64_t Now = static_cast<int64_t>(GetTickCount64());
      const bool Scan = Quick || Now - Last > 100 || Now < Last;
      if (Scan) {
        Last = Now;
        for (int32_t I = 0; I < Max; ++I) {
          TFileCopyClass* const C = CopierPool[I].get();
          if (C == nullptr) {
            ++Done;
            continue;
          }
          bool Changed = false;
          switch (C->CopyState.load(std::memory_order_acquire)) {
            case csNotStarted:
              ++Done;
              Changed = true;
              break;
            case csReady:
              if (StopThreads && C->CopyThread) {
                C->CopyState.store(csDoStop, std::memory_order_release);
                C->WakeEvent->Set();
              } else {
                ++Done;
              }
              Changed = true;
              break;
            case csDone:
              PerformStuffAfterCopying(*C, true, C->LastResult.load(std::memory_order_relaxed), C->Entry);
              Changed = true;
              break;
            case csProblem:
              AnswerCopierQuestion(*C);
              break;
            case csWarning:
              AnswerCopierMessage(*C);
              break;
            case csDecision:
              AnswerCopierDecision(*C);
              break;
            case csChoice:
              AnswerCopierChoice(*C);
              break;
            case csStopped:
              // The thread has ended: joined here, so that no thread of the
              // run outlives this wait.
              (void)C->ReapStoppedThread();
              ++Done;
              Changed = true;
              break;
            default:  // csBusy, csDoStop
              break;
          }
          if (Changed) FlushToolBatch(*this, *C);
        }
      }
      if (Done >= Max) break;
      // A canceled run stops its copiers and keeps collecting them.
      if (!Aborted && CheckCanceled(false, false)) {
        Aborted = true;
        AbortCopiers();
      }
      if (Now - BusyReportTick >= 60000) {
        BusyReportTick = Now;
        for (int32_t I = 0; I < Max; ++I) {
          TFileCopyClass* const C = CopierPool[I].get();
          if (C && C->CopyState.load(std::memory_order_acquire) == csBusy && RunLogOpen())
            (void)RunLog().WriteLn(NowStrWithMs() + " Copier " + std::to_string(I) + " is still busy with " +
                                   WideToUtf8(C->RelativeFolder) + "/" + WideToUtf8(C->FileName));
        }
      }
      if (Scan) {
        ShowParallelCopyStatus(true);
        if (Max > 1) NotifyOperation(u"Waiting for operations to complete");
      }
      if (MainThread().IsMainThread()) {
        ProcMsg();
        std::this_thread::sleep_for(std::chrono::milliseconds(Quick ? 50 : 100));
        ProcMsg();
      } else {
        // Woken early by a copier that finished a job or ended.
        (void)CopierFreeEvent.WaitPast(Seen, Quick ? 50 : 200);
      }
    } while (Done < Max);
  }
  if (Copier) FlushToolBatch(*this, *Copier);
  // Every copy collected above reaches its final name before the caller
  // goes on (a pass's end, a hard link to a copied file).
  SettleDurableRenames();
}
