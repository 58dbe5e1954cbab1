// Profiles run in the background, each on a run thread of its own: the
// process-wide list of run-thread entries (one re-entrant lock guards the
// list and each entry's Profile), the start, cancel and state queries the
// windows and the scheduler ask, the scaling of memory budgets by the
// number of listed threads, and the end-of-run messages for peer processes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Basics.h"
#include "host/TarvProfile.h"
#include "platform/Thread.h"
#include "platform/WideString.h"

// ---- Messages for peer processes

// One progress or end-of-run message (mcProgress) for the peer processes.
struct TPeerMessage {
  WideString ProfileName;
  WideString Text;
  bool Completing = false;
  int32_t RunId = 0;
  TDateTime LastRunTime = 0;
  // The run may be cancelled from the scheduler's grid.
  bool CanCancel = false;
};
using TPeerMessageSink = std::function<void(const TPeerMessage&)>;
// The peer-communication layer receives every message through the sink it
// installs (none: messages go only to the timer log). Any thread; the sink
// is called on the sending thread, outside any lock of this unit.
void SetPeerMessageSink(TPeerMessageSink Sink);
// Sends Message unless the calling thread suppresses peer messages (Force
// sends anyway).
void SendPeerMessage(const TPeerMessage& Message, bool Force = false);
// Set on a run thread before it frees its profile object, so that the
// object's destruction sends nothing.
extern thread_local bool SuppressPeerMessages;
// The process still offers to take further run threads; cleared when a
// profile could not be prepared.
extern std::atomic<bool> AcceptsMoreThreads;

// ---- Run threads

// The priority of new run threads on the scale 0 (idle) .. 3 (normal) .. 6
// (time-critical): the program setting "ThreadPriority" of section "Main".
extern std::atomic<int32_t> RunThreadPriority;
// The nice value a priority of that scale maps to (0 → 19, 1 → 10, 2 → 5,
// 3 → 0, 4 → -5, 5 → -10, 6 → -15; out-of-range values count as 3).
int32_t NiceValueForPriority(int32_t Priority);

// One run thread. Its fields are written by the starting (main) thread
// before the thread starts, except: Profile (guarded by the list lock),
// Starting, EndedAt and Suspended (atomic).
class TRunThread {
 public:
  explicit TRunThread(tSyncMainFormBase* Host) : host_(Host) {}
  // Waits for the thread to end (joined, never detached).
  ~TRunThread();
  TRunThread(const TRunThread&) = delete;
  TRunThread& operator=(const TRunThread&) = delete;

  // Starts the thread (a 1,024,000-byte stack, RunThreadPriority); 0 or the
  // errno of the failure.
  int Start();
  // Makes Profile and reads the stored profile ProfileName into it; false
  // (peers told, the reason in the timer log) when that failed. Profile then
  // keeps an object already made.
  bool PrepareProfile(const WideString& Name);
  // The thread body.
  void Execute();
  // The thread was started (and is not joined yet).
  bool Joinable() const { return thread_.Joinable(); }

  std::unique_ptr<tProfile> Profile;  // list lock
  WideString ProfileName;
  WideString RealTimeChangeFile;
  bool Manual = false;
  int32_t RunId = 0;
  TDateTime CreatedAt = 0;
  std::atomic<TDateTime> EndedAt{0};
  std::atomic<bool> Starting{false};
  // The thread is held by its owner (the grid shows it as suspended; no
  // part of the program holds run threads yet).
  std::atomic<bool> Suspended{false};
  // The body as the thread runs it; tests replace it (empty: Execute).
  // It runs with SetThreadHandsOver(true): its questions and notifications
  // are shown by the main thread while it waits.
  std::function<void(TRunThread&)> Body;
  // Set once the body has returned (the thread is about to end).
  std::atomic<bool> BodyDone{false};

 private:
  void ErrorSteps(const std::string& Message);
  tSyncMainFormBase* host_;
  TStackThread thread_;
};

// One entry of the run-thread list.
class TdmSyncThread {
 public:
  // Makes and starts the thread for ProfileName and appends this entry to
  // the list; true. Takes ownership of Self (the list owns the entry).
  static bool RunProfile(std::unique_ptr<TdmSyncThread> Self, tSyncMainFormBase* Host, const WideString& ProfileName,
                         bool Manual, const std::string& RealTimeChangeFile, int32_t RunId);
  std::unique_ptr<TRunThread> Thread;
};

// The lock of the list (re-entrant) and the list itself; callers of
// RunThreadList hold the lock.
std::recursive_mutex& RunThreadListLock();
std::vector<std::unique_ptr<TdmSyncThread>>& RunThreadList();

// Starts ProfileName on a new run thread unless it runs in one already
// (then false, nothing made). Main thread. Host: the main window the
// profile object reports to (may be null).
bool RunProfileInThread(tSyncMainFormBase* Host, const WideString& ProfileName, bool Manual, int32_t RunId,
                        const WideString& RealTimeChangeFile);
// Sets the cancel flag of the running profile ProfileName (case counts);
// false when no entry has its profile object.
bool CancelProfileThread(const WideString& ProfileName);
// Whether a thread of this process runs ProfileName (starting counts; a
// run that sent its end message or ended does not), and its checkpoint.
bool IsProfileRunningInThread(const WideString& ProfileName, std::string* CheckPointText = nullptr);
// Whether any listed thread still has its profile object (finished entries
// are removed first).
bool AnyProfileThreadRunning();
// N raised by the listed threads: N + ⌊2N/3⌋ + ⌊2N/4⌋ + ... for each entry
// after the first, saturating at 2147483647.
int32_t ScaleByRunningThreads(int32_t N);
// The number of listed entries.
int32_t RunThreadCount();
// Removes and frees entries whose thread ended more than 1 s ago (the only
// entry) or 3 s ago (one of several). Now: the time to compare with.
void RemoveFinishedThreads(TDateTime Now);
void RemoveFinishedThreads();
// Runs Method on the main thread and returns when it ran (at once on the
// main thread). No lock of this unit is held while it waits.
void SyncInMainThread(const std::function<void()>& Method);
// Cancels every listed run, waits for the threads (on the main thread
// letting it answer what they hand over meanwhile) and frees the list
// (program end).
void FreeRunThreads();
