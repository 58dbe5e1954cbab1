// The run's copier pool: handing out copiers (GetFileCopier), waiting for
// them (EnsureAvailability, AttendAllCopiersDone), answering the questions of
// copier threads, collecting finished copies and freeing the pool.
#include <algorithm>
#include <chrono>
#include <string>

#include "engine/prepare/QuestionGate.h"
#include "engine/prepare/SyncRemoteTransfer.h"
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

// Flushes a copier's external-tool batch after it changed state.
void FlushToolBatch(tSyncProfileRun& Run, TFileCopyClass& C) {
  if (!C.ExternalTools) return;
  if (C.ExternalTools->FlushPending() != 0 && C.ExternalTools->RepeatAfterFailure) {
    Run.RepeatCopyPass = true;
    Run.RepeatPassByTool = true;
  }
}

bool IsFreeState(uint8_t State) { return State == csNotStarted || State == csReady || State == csStopped; }

// A queue slot that takes turns with its copier is its own worker: its
// thread is told to end, and joined, like a copier's.
bool HasOwnThread(const TFileCopyClass& Slot) { return Slot.Worker == &Slot; }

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
    ACopier.MessageAnswer =
        AskOrTakeUnattendedAnswer(this, WideToUtf8(ACopier.PromptText), ACopier.QuestionDefault,
                                  ACopier.QuestionDefault ? "Yes" : "No", [&] {
                                    return UserDecision(ACopier.PromptText, ACopier.QuestionDefault,
                                                        ACopier.QuestionCancelAllowed, true, ACopier.QuestionTimeout);
                                  });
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
  if (MainThread().IsMainThread() && !NoDialogs && AnybodyMayBeAsked(this)) (void)UserMessageW(ACopier.PromptText);
}

void tSyncProfileRun::AnswerCopierHandOver(TFileCopyClass& ACopier, uint8_t State) {
  switch (State) {
    case csProblem:
      AnswerCopierQuestion(ACopier);
      break;
    case csWarning:
      AnswerCopierMessage(ACopier);
      break;
    case csDecision:
      AnswerCopierDecision(ACopier);
      break;
    case csChoice:
      AnswerCopierChoice(ACopier);
      break;
    default:
      break;
  }
}

bool tSyncProfileRun::WaitForConflictRename(TFileCopyClass& C) {
  while (C.ConflictRenamePending.load(std::memory_order_acquire)) {
    const uint64_t Seen = CopierFreeEvent.Generation();
    if (!C.ConflictRenamePending.load(std::memory_order_acquire)) break;
    const uint8_t State = C.CopyState.load(std::memory_order_acquire);
    if (State == csProblem || State == csWarning || State == csDecision || State == csChoice) {
      AnswerCopierHandOver(C, State);
      continue;
    }
    // A job that is no longer under way settled its rename as it ended.
    if (State != csBusy && State != csDone) return false;
    // Woken by the copier as soon as the rename is settled.
    if (MainThread().IsMainThread()) ProcMsg();
    (void)CopierFreeEvent.WaitPast(Seen, 100);
  }
  return !C.ConflictRenameFailed.load(std::memory_order_relaxed);
}

bool tSyncProfileRun::CollectFinishedCopies(bool FlushTools, const TFileCopyClass* Until) {
  // The list of one call is kept for the next, so that collecting, done
  // every few files, allocates nothing (a nested call makes its own).
  thread_local std::vector<TFileCopyClass*> Scratch;
  std::vector<TFileCopyClass*> Finished = std::move(Scratch);
  Finished.clear();
  auto Consider = [&](TFileCopyClass* C) {
    if (C->CopyState.load(std::memory_order_acquire) == csDone) Finished.push_back(C);
  };
  for (const std::unique_ptr<TFileCopyClass>& C : CopierPool) {
    if (!C) continue;
    Consider(C.get());
    for (const std::unique_ptr<TFileCopyClass>& Q : C->QueueSlots) Consider(Q.get());
  }
  if (Finished.empty()) {
    Scratch = std::move(Finished);
    return false;
  }
  std::sort(Finished.begin(), Finished.end(),
            [](const TFileCopyClass* A, const TFileCopyClass* B) { return A->JobSeq < B->JobSeq; });
  // The lines of the jobs collected here reach the log in one write before
  // the run goes on; nothing of them waits in memory while the run waits.
  TTextLogBlock Block(RunLog());
  for (TFileCopyClass* C : Finished) {
    // The finished job's progress stays for the display until the slot
    // takes its next job.
    PerformStuffAfterCopying(*C, true, C->LastResult.load(std::memory_order_relaxed), C->Entry);
    if (FlushTools) FlushToolBatch(*this, *C);
    if (Until != nullptr && C->Worker == Until) break;
  }
  Scratch = std::move(Finished);
  return true;
}

void tSyncProfileRun::FreeCopiers() {
  SetCheckPoint("FreeCop 1");
  for (auto& Slot : CopierPool) Slot.reset();
  SetCheckPoint("FreeCop 2");
  CopierPool.clear();
  SetCheckPoint("FreeCop 3");
  SetCheckPoint("FreeCop 4");
}

void tSyncProfileRun::AbortCopiers() {
  if (LeftTraverser) LeftTraverser->Abort();
  if (RightTraverser) RightTraverser->Abort();
  for (TFileCopyClass* C : CopierSlots()) {
    if (C->SourceTraverser != nullptr) C->SourceTraverser->Abort();
    if (C->DestTraverser != nullptr) C->DestTraverser->Abort();
  }
  // A canceled run is noticed by the copy code itself; waking the copiers
  // ends the waits of those that sleep.
  if (Copier && Copier->WakeEvent) Copier->WakeEvent->Set();
  for (TFileCopyClass* Slot : CopierSlots())
    if (Slot->WakeEvent) Slot->WakeEvent->Set();
  {
    std::lock_guard<std::mutex> Lock(CancelWakeMutex);
  }
  CancelWake.notify_all();
}

bool tSyncProfileRun::SleepUnlessCanceled(int32_t Ms) {
  if (RunLogOpen()) (void)RunLog().FlushBlock();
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
    // The copiers may keep up with the run for a long time without a wait
    // below: the windows and the copier rows are kept up to date anyway.
    ProcMsg();
    {
      const int64_t Now = static_cast<int64_t>(GetTickCount64());
      if (Now - PoolStatusTick > 500 || Now < PoolStatusTick) {
        PoolStatusTick = Now;
        ShowParallelCopyStatus(true);
      }
    }
    const bool ToolFile = ExternalToolManager && ExternalToolManager->ToolApplies(ToolDirection, FileSize);
    const int32_t Slots = ExternalToolSlots;
    bool FirstWait = true;
    int64_t LastRefresh = 0;
    const size_t Folder = CopierPoolDepth > 1 ? NextCopyFolder : 0;
    // Where the file goes to the copier of its folder, finished jobs are
    // collected only as far as that copier needs a free slot: after a wait
    // its copier gets the next job at once, instead of after all the files
    // finished meanwhile. They are collected in the same order either way.
    // A files limit counts every copy as soon as it is done.
    const bool CollectLazily = Folder != 0 && Slots <= 0 && CopyOnly <= 0 && CopyResults.CopyOnlyLimit <= 0;
    for (;;) {
      // Taken before the scan: a copier that finishes while we look is seen
      // by the wait below.
      const uint64_t Seen = CopierFreeEvent.Generation();
      if (!CollectLazily) (void)CollectFinishedCopies(false);
      int32_t Count = 0;
      int32_t ChosenIndex = -1;
      int32_t ChosenLoad = 0;
      bool Refused = false;
      auto CanTake = [&](int32_t I) {
        if (Slots <= 0) return true;
        if ((I < Slots) == ToolFile) return true;
        Refused = true;
        return false;
      };
      // The copier whose last job went to the same folder: it takes the
      // file when it has room; when it has none, another copier takes it
      // only once that one runs low on work (half its queue), else the run
      // waits for a free slot as it does when all are full.
      CopierFolders.resize(CopierPool.size(), 0);
      int32_t SameFolder = -1;
      TFileCopyClass* SameFree = nullptr;
      const int32_t LowLoad = std::max<int32_t>(1, CopierPoolDepth / 2);
      for (int32_t I = 0; I < static_cast<int32_t>(CopierPool.size()); ++I) {
        TFileCopyClass* const C = CopierPool[I].get();
        if (C == nullptr) continue;
        ++Count;
        // The jobs this copier holds, and its first free slot: the copier
        // itself when free, else a free queue slot while its thread is not
        // being stopped.
        int32_t Load = 0;
        TFileCopyClass* Free = nullptr;
        const uint8_t Own = C->CopyState.load(std::memory_order_acquire);
        if (IsFreeState(Own)) {
          (void)C->ReapStoppedThread();
          Free = C;
        } else {
          ++Load;
          AnswerCopierHandOver(*C, Own);
        }
        for (const std::unique_ptr<TFileCopyClass>& Q : C->QueueSlots) {
          const uint8_t State = Q->CopyState.load(std::memory_order_acquire);
          const bool Ended = State == csStopped && HasOwnThread(*Q) && Q->ReapStoppedThread();
          if (State == csNotStarted || State == csReady || Ended) {
            if (Free == nullptr && Own != csDoStop) Free = Q.get();
          } else {
            ++Load;
            AnswerCopierHandOver(*Q, State);
          }
        }
        if (Folder != 0 && CopierFolders[I] == Folder && SameFolder < 0) {
          SameFolder = I;
          if (Free != nullptr && CanTake(I)) SameFree = Free;
          continue;
        }
        // Otherwise the least busy copier takes the file, so that a few
        // queued jobs never wait behind one large file while another
        // copier is idle.
        if (Free != nullptr && (Result == nullptr || Load < ChosenLoad) && CanTake(I)) {
          Result = Free;
          ChosenIndex = I;
          ChosenLoad = Load;
        }
      }
      if (CollectLazily && SameFree == nullptr) {
        // The copier of the folder first; any other finished job then, and
        // the choice is made again as it would be after a full collection.
        if (SameFolder >= 0 && CollectFinishedCopies(false, CopierPool[SameFolder].get())) {
          Result = nullptr;
          continue;
        }
        if (CollectFinishedCopies(false)) {
          Result = nullptr;
          continue;
        }
      }
      if (SameFree != nullptr) {
        Result = SameFree;
        ChosenIndex = SameFolder;
      } else if (SameFolder >= 0 && Result != nullptr && ChosenLoad >= LowLoad) {
        Result = nullptr;
        ChosenIndex = -1;
      }
      if (Result != nullptr && ChosenIndex >= 0) CopierFolders[ChosenIndex] = Folder;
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
        // The file fails for the lost connection, not for whatever the
        // thread's last error happens to hold.
        SetLastError(kLostConnectionCode);
        throw ERunException("Copying has stopped" + (LostConnectionLine.empty() ? "" : ": " + LostConnectionLine));
      }
      if (Result == nullptr) {
        PoolTrace(": Waiting for thread available event");
        // With queue slots every copier has work for a while: the run
        // sleeps until three quarters of one copier's jobs are finished
        // (fewer than any copier holds, so none runs dry meanwhile) and
        // collects them in one go instead of waking for each file.
        const int64_t Batch = std::max<int64_t>(1, static_cast<int64_t>(CopierPoolDepth) * 3 / 4);
        if (RunLogOpen()) (void)RunLog().FlushBlock();
        (void)CopierFreeEvent.WaitPast(Seen + static_cast<uint64_t>(Batch) - 1, 250);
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
            // Without its own connection this copier is of no use; the run
            // keeps why, for the file that finds no copier left.
            tNxFolderTraverse* const Side =
                GetFTPTraverser(LeftIsRemote && LeftTrav == nullptr ? LeftTraverser.get() : RightTraverser.get());
            if (const auto* Remote = dynamic_cast<const TRemoteTransferSide*>(Side))
              LostConnectionLine = Remote->ErrorLine(Result->ConnectionError);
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

void tSyncProfileRun::AttendAllCopiersDone(bool StopThreads, bool Quick) {
  if (RunLogOpen()) (void)RunLog().FlushBlock();
  if (RunLogOpen()) PoolTrace(" AttendAllCopiersDone");
  while (Copier && Copier->CopyState.load(std::memory_order_acquire) == csDone)
    PerformStuffAfterCopying(*Copier, false, Copier->LastResult.load(std::memory_order_relaxed), Copier->Entry);
  const int32_t Max = MaxParallelCopiers;
  if (Max > 0 && static_cast<int32_t>(CopierPool.size()) == Max) {
    if (RunLogOpen()) PoolTrace(" Length(Copiers)=MaxParallelCopiers");
    int64_t Last = 0;
    int64_t Shown = 0;
    bool Aborted = false;
    BusyReportTick = static_cast<int64_t>(GetTickCount64());
    int32_t Done = 0;
    bool Collected = false;
    // A scan follows every signal of a copier (a job finished, a question,
    // a thread ended) at once, and otherwise every 100 ms: the last copies
    // and the threads' ends are never left waiting for a time-out.
    bool Signalled = true;
    do {
      Done = 0;
      Collected = false;
      const uint64_t Seen = CopierFreeEvent.Generation();
      const int64_t Now = static_cast<int64_t>(GetTickCount64());
      const bool Scan = Quick || Signalled || Now - Last > 100 || Now < Last;
      if (Scan) {
        Last = Now;
        Collected = CollectFinishedCopies(true);
        for (int32_t I = 0; I < Max; ++I) {
          TFileCopyClass* const C = CopierPool[I].get();
          if (C == nullptr) {
            ++Done;
            continue;
          }
          // The queue slots must be idle before the copier counts as done or
          // its thread may be told to end.
          bool SlotsIdle = true;
          for (const std::unique_ptr<TFileCopyClass>& Q : C->QueueSlots) {
            const uint8_t State = Q->CopyState.load(std::memory_order_acquire);
            if (HasOwnThread(*Q)) {
              if (State == csReady && StopThreads && Q->CopyThread) {
                Q->CopyState.store(csDoStop, std::memory_order_release);
                Q->WakeEvent->Set();
                SlotsIdle = false;
                continue;
              }
              if (State == csStopped) {
                (void)Q->ReapStoppedThread();
                continue;
              }
              if (State == csDoStop) {
                SlotsIdle = false;
                continue;
              }
            }
            if (State == csNotStarted || State == csReady) continue;
            SlotsIdle = false;
            AnswerCopierHandOver(*Q, State);
          }
          bool Changed = false;
          switch (C->CopyState.load(std::memory_order_acquire)) {
            case csNotStarted:
              if (SlotsIdle) ++Done;
              Changed = true;
              break;
            case csReady:
              if (SlotsIdle && StopThreads && C->CopyThread) {
                C->CopyState.store(csDoStop, std::memory_order_release);
                C->WakeEvent->Set();
              } else if (SlotsIdle) {
                ++Done;
              }
              Changed = true;
              break;
            case csProblem:
            case csWarning:
            case csDecision:
            case csChoice:
              AnswerCopierHandOver(*C, C->CopyState.load(std::memory_order_acquire));
              break;
            case csStopped:
              // The thread has ended: joined here, so that no thread of the
              // run outlives this wait.
              (void)C->ReapStoppedThread();
              if (SlotsIdle) ++Done;
              Changed = true;
              break;
            default:  // csBusy, csDone (collected at the next scan), csDoStop
              break;
          }
          if (Changed) FlushToolBatch(*this, *C);
        }
      }
      // Jobs collected by this scan are shown once more, finished, before
      // the wait ends.
      if (Done >= Max && !Collected) break;
      // A canceled run stops its copiers and keeps collecting them.
      if (!Aborted && CheckCanceled(false, false)) {
        Aborted = true;
        AbortCopiers();
      }
      if (Now - BusyReportTick >= 60000) {
        BusyReportTick = Now;
        for (int32_t I = 0; I < Max; ++I) {
          TFileCopyClass* const Own = CopierPool[I].get();
          TFileCopyClass* const C = Own && Own->CopyThread ? Own->CopyThread->Running.load() : nullptr;
          if (C && C->CopyState.load(std::memory_order_acquire) == csBusy && RunLogOpen())
            (void)RunLog().WriteLn(NowStrWithMs() + " Copier " + std::to_string(I) + " is still busy with " +
                                   WideToUtf8(C->RelativeFolder) + "/" + WideToUtf8(C->FileName));
        }
      }
      // Shown at most every 100 ms, and once the copiers are done.
      if (Scan && (Done >= Max || Now - Shown > 100 || Now < Shown)) {
        Shown = Now;
        ShowParallelCopyStatus(true);
        if (Max > 1) NotifyOperation(u"Waiting for operations to complete");
      }
      if (Done >= Max) {
        // Shown; the next scan, at once, ends the wait.
        Last = 0;
      } else if (MainThread().IsMainThread()) {
        ProcMsg();
        // Woken early by a copier that finished a job or ended; otherwise
        // the windows are served again after the wait.
        Signalled = CopierFreeEvent.WaitPast(Seen, Quick ? 50 : 100);
        // A wait that timed out was idle time: what the copiers reported
        // meanwhile (the file bar, the copier rows) reaches the windows at
        // once. After a signal the windows are served at their usual pace.
        if (!Signalled) ProcMsgTick = 0;
        ProcMsg();
      } else {
        // Woken early by a copier that finished a job or ended.
        Signalled = CopierFreeEvent.WaitPast(Seen, Quick ? 50 : 200);
      }
    } while (true);
  }
  if (Copier) FlushToolBatch(*this, *Copier);
  // Every copy collected above reaches its final name before the caller
  // goes on (a pass's end, a hard link to a copied file).
  SettleDurableRenames();
}
