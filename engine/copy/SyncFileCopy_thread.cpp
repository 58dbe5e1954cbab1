// The copier thread: its job loop (TCopyThread::Execute), the report of a job
// that raised, and the run's side of an ended thread (ReapStoppedThread).
#include <chrono>
#include <exception>
#include <string>

#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "engine/run/SyncProfileRunClass.h"
#include "engine/copy/SyncFileCopy.h"
#include "filesystem/MacintoshFile.h"
#include "foundation/NxThreadCancel.h"
#include "foundation/Basics.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/MainThread.h"
#include "platform/WinErrors.h"

namespace {

std::string ThreadIdentity(const TCopyThread* Thread) {
  return DWordToHex(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Thread)));
}

void TimerLine(int32_t Level, const std::string& Text, const TCopyThread* Thread) {
  if (TimerLogLevel.load() < Level) return;
  TimerLog("\r\n" + NowStrWithMs() + " " + Text + " @ " + ThreadIdentity(Thread));
}

}  // namespace

int TCopyThread::Start() {
  return Thread.Start([this] { Execute(); }, kCopierThreadStackSize);
}

void TCopyThread::SyncCall(const std::function<void()>& Call) {
  if (MainThread().IsMainThread())
    Call();
  else
    MainThread().Send(Call);
}

WideString CopyJobFailureReport(const TFileCopyClass& Copier, const std::string& Message, int64_t LastErrorCode) {
  const TCopyMode Planned = Copier.Entry ? Copier.Entry->Action : static_cast<TCopyMode>(Copier.ActionCode);
  // Shown and logged: what failed in words (the checkpoints go to the timer
  // log, FailedJobResult).
  std::string Text = "Could not process " + WideToUtf8(Copier.FileName) + "\r\n" + "in folder " +
                     WideToUtf8(Copier.RelativeFolder) + "." + "\r\n" + "Error message: " + Message + "\r\n" +
                     "Desired action was: " + CopyModeName(Planned) +
                     LastErrorTextPrefixed("\r\nLast error message: ", LastErrorCode);
  return Utf8ToWide(Text);
}

int64_t TCopyThread::FailedJobResult(TFileCopyClass& Job, const std::exception& E) {
  int64_t Result = WinError::AccessDenied;
  try {
    TimerLine(1, std::string("TCopyThread.exception ") + typeid(E).name() + ", Checkpoints: " +
                     (Job.Profile ? Job.Profile->ProfileCheckPoint.Get() : std::string()) + "/" + ThreadCheckPoint(),
              this);
    const std::string Message = E.what();
    tSyncProfileRun* const Run = Job.Profile;
    if ((Run && Run->CheckCanceled(true, true)) || Message.find("Operation Canceled") != std::string::npos)
      return 217;
    Result = GetLastError();
    Job.LastError = Utf8ToWide(Message);
    const WideString Report = CopyJobFailureReport(Job, Message, Result);
    if (Run == nullptr || !Run->Unattended) Job.ShowPrompt(Report);
    if (::RunLogOpen()) (void)RunLog().WriteLn(NowStrWithMs() + " - " + WideToUtf8(Report));
  } catch (...) {
    // Reporting a failure never ends the thread.
  }
  return Result == 0 ? WinError::AccessDenied : Result;
}

void TCopyThread::HandLinesTo(TFileCopyClass& Slot) {
  if (!Slot.ThreadLog) Slot.ThreadLog = std::make_unique<TNxBufferTextFileClass>();
  Slot.ThreadLog->Lines.TakeAllFrom(Collector.Lines);
}

TFileCopyClass* TCopyThread::TakeQueuedJob() {
  TFileCopyClass* First = nullptr;
  uint64_t FirstSeq = 0;
  auto Consider = [&](TFileCopyClass& Slot) {
    const uint64_t Seq = Slot.QueuedSeq.load(std::memory_order_acquire);
    if (Seq != 0 && (First == nullptr || Seq < FirstSeq)) {
      First = &Slot;
      FirstSeq = Seq;
    }
  };
  Consider(Copier);
  // A slot that is its own worker runs its jobs on its own thread.
  for (const std::unique_ptr<TFileCopyClass>& Slot : Copier.QueueSlots)
    if (Slot->Worker == &Copier) Consider(*Slot);
  // Only this thread takes a queued job back to 0, so the exchange cannot
  // lose one.
  if (First != nullptr) First->QueuedSeq.store(0, std::memory_order_relaxed);
  return First;
}

void TCopyThread::RunOneJob(TFileCopyClass& Job) {
  Running.store(&Job, std::memory_order_release);
  try {
    // The run's cancel ends this job's waits on a server as well.
    TThreadCancelScope CancelScope(Job.Profile ? Job.Profile->GetCancelFlagPtr() : nullptr);
    const int64_t Result = Job.CopyFileMain();
    Job.LastResult.store(Result, std::memory_order_relaxed);
  } catch (const std::exception& E) {
    // A failed job never ends the thread: the failure becomes the result.
    Job.LastResult.store(FailedJobResult(Job, E), std::memory_order_relaxed);
  }
  HandLinesTo(Job);
  Running.store(nullptr, std::memory_order_release);
  Job.CopyState.store(csDone, std::memory_order_release);
  if (Job.Profile) Job.Profile->CopierFreeEvent.Set();
}

void TCopyThread::RunJobs() {
  // FileCopy queued the first job before starting the thread.
  for (;;) {
    if (Terminated.load(std::memory_order_acquire)) return;
    if (TFileCopyClass* Job = TakeQueuedJob()) {
      RunOneJob(*Job);
      continue;
    }
    // Only a queued job, csDoStop or Terminate ends the wait: a wake-up
    // left over from an answered question is no job, and a job queued
    // before the wait has set the event already.
    if (Copier.CopyState.load(std::memory_order_acquire) == csDoStop) {
      Copier.DisconnectSpareConnections();
      return;
    }
    Copier.WakeEvent->Wait();
  }
}

void TCopyThread::Execute() {
  TimerLine(10, "TCopyThread.Execute", this);
  try {
    SetNameTagSettings(NameTags);
    ::RunLogOpen() = RunLogWasOpen;
    InitThreadIOBuffers();
    // The collector belongs to this thread; each job's lines move to its
    // slot's ThreadLog, which the run reads and empties only in csDone.
    if (!Copier.ThreadLog) Copier.ThreadLog = std::make_unique<TNxBufferTextFileClass>();
    Collector.AssignText(RunLog());
    (void)RunLog().Rewrite(std::string());
    try {
      RunJobs();
    } catch (...) {
      // The clean-up below runs in any case; the outer handler reports.
      TimerLine(10, "TCopyThread.finally beg", this);
      (void)RunLog().Close();
      (void)IOResult();
      ::RunLogOpen() = false;
      FreeThreadIOBuffers();
      throw;
    }
    TimerLine(10, "TCopyThread.finally beg", this);
    // Closing ends the binding; lines written after the last job stay in
    // the copier's ThreadLog for the run.
    (void)RunLog().Close();
    HandLinesTo(Copier);
    ::RunLogOpen() = false;
    (void)IOResult();
    FreeThreadIOBuffers();
    TimerLine(10, "TCopyThread.finally end", this);
  } catch (const std::exception& E) {
    WriteExceptionReport(E, "TCopyThread", nullptr);
  }
  // Published last: the run may join and free this thread once it sees it.
  Copier.CopyState.store(csStopped, std::memory_order_release);
  if (Copier.Profile) Copier.Profile->CopierFreeEvent.Set();
}

bool TFileCopyClass::ReapStoppedThread() {
  if (!CopyThread) return true;
  if (CopyState.load(std::memory_order_acquire) != csStopped) return false;
  CopyThread->WaitFor();
  CopyThread.reset();
  return true;
}
