// The run threads: the process-wide list, the thread body and the queries
// around the list.
#include "host/SyncThreads.h"

#include "engine/prepare/SyncRunMonitor.h"

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "engine/prepare/SyncProfilePrepClass.h"
#include "foundation/NxExceptionReport.h"
#include "host/SchedulerNotice.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "platform/MainThread.h"
#include "remote/backends/SyncFTP_BaseDM.h"

// Runs profiles in the background: RunProfileInThread makes an entry whose TRunThread prepares the
// profile in Execute, runs it, sends the end message, then gives the profile up and stamps
// EndedAt. The list lock guards the list and the Profile pointer of its entries, so the cancel and
// state queries can look at a profile from another thread while it exists. The atomics Starting,
// EndedAt and BodyDone mark the phases in between. A finished entry stays listed until
// RemoveFinishedThreads frees it, which joins the thread; at program end FreeRunThreads cancels
// and joins whatever is left.
thread_local bool SuppressPeerMessages = false;
std::atomic<bool> AcceptsMoreThreads{true};
std::atomic<int32_t> RunThreadPriority{3};

namespace {

constexpr size_t kRunThreadStack = 1024000;
// TDateTime counts in days, so one second is 1/86400 of the unit.
constexpr TDateTime kSecond = 1.0 / 86400;

std::mutex SinkMutex;
TPeerMessageSink PeerSink;  // SinkMutex

std::string NowText() { return FormatDateTime("c", NowLocal()); }

// The level must exceed AboveLevel: -1 still writes at level 0, 4 writes from level 5 on. The time
// is put directly before Text, hence the leading space in the callers' texts.
void TimerLine(int32_t AboveLevel, const std::string& Text) {
  if (TimerLogLevel.load() > AboveLevel) TimerLog(NowText() + Text);
}


}  // namespace

// ---- Messages for peer processes --------------------------------------------------

void SetPeerMessageSink(TPeerMessageSink Sink) {
  std::lock_guard<std::mutex> Lock(SinkMutex);
  PeerSink = std::move(Sink);
}

// The suppression test comes first, so a suppressed message does not reach the timer log either.
void SendPeerMessage(const TPeerMessage& Message, bool Force) {
  if (SuppressPeerMessages && !Force) return;
  TimerLine(4, " Peer message for " + WideToUtf8(Message.ProfileName) + (Message.Completing ? " (end): " : ": ") +
                   WideToUtf8(Message.Text));
  // The sink is copied under the lock and called after its release, so a sink may itself call
  // SetPeerMessageSink without a deadlock. A sink replaced at that moment can still receive this
  // message, so whatever it refers to must outlive the call.
  TPeerMessageSink Sink;
  {
    std::lock_guard<std::mutex> Lock(SinkMutex);
    Sink = PeerSink;
  }
  if (Sink) Sink(Message);
}

void tProfile::SendEndMessage(const WideString& Text) {
  SendPeerMessage({Name, Text, true, RunId, LastRun});
}

void tProfile::NotifyWaitState(const WideString& Text) { SendSchedulerClientNotice(9, WideToUtf8(Text), ""); }

// ---- The list ----------------------------------------------------------------------

std::recursive_mutex& RunThreadListLock() {
  // Built on first use, once even when several threads arrive together. It has to be re-entrant
  // because AnyProfileThreadRunning calls RemoveFinishedThreads while holding it.
  static std::recursive_mutex Lock;
  return Lock;
}

std::vector<std::unique_ptr<TdmSyncThread>>& RunThreadList() {
  static std::vector<std::unique_ptr<TdmSyncThread>> List;
  return List;
}

int32_t RunThreadCount() {
  std::lock_guard<std::recursive_mutex> Lock(RunThreadListLock());
  return static_cast<int32_t>(RunThreadList().size());
}

int32_t NiceValueForPriority(int32_t Priority) {
  static const int32_t Nice[] = {19, 10, 5, 0, -5, -10, -15};
  // Keeps the table index in range: 5 gives -10, while -1 or 7 is taken as 3 and gives 0.
  if (Priority < 0 || Priority > 6) Priority = 3;
  return Nice[Priority];
}

// ---- TRunThread -----------------------------------------------------------------

TRunThread::~TRunThread() { thread_.Join(); }

int TRunThread::Start() {
  const int Error = thread_.Start(
      [this] {
        // A run thread's questions and notifications go to the main thread.
        SetThreadHandsOver(true);
        if (Body)
          Body(*this);
        else
          Execute();
        // Set for a replaced Body too. FreeRunThreads waits for this flag and not for EndedAt,
        // which only Execute stores.
        BodyDone.store(true);
      },
      kRunThreadStack);
  if (Error != 0) return Error;
  // The nice value is set from the starting thread once the new one exists, so the body may
  // already be running. A refusal is only logged and Start still returns 0.
  const int32_t Wanted = NiceValueForPriority(RunThreadPriority.load());
  if (Wanted != 0 && thread_.SetNiceValue(Wanted)) {
    // -1 is a valid nice value as well as getpriority's error result; only errno, cleared
    // beforehand, tells them apart.
    errno = 0;
    const int Now = ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread_.ThreadId()));
    if (errno == 0 && Now != Wanted)
      TimerLine(-1, " Run thread priority " + std::to_string(RunThreadPriority.load()) +
                        " not applied: raising a thread's priority needs the right to");
  }
  return 0;
}

bool TRunThread::PrepareProfile(const WideString& Name) {
  try {
    CheckPointW(u"ThradsPrep " + Name);
    {
      // The object is made before the lock is taken, so its construction does not hold up the list
      // queries. The lock covers just the moment the pointer becomes visible to other threads.
      auto Made = std::make_unique<tProfile>(host_, Name);
      std::lock_guard<std::recursive_mutex> Lock(RunThreadListLock());
      Profile = std::move(Made);
    }
    CheckPoint("ThradsPrep1");
    TimerLine(9, " ReadFromRegistry: " + WideToUtf8(Name));
    const bool Read = Profile->ReadFromReg(false);
    CheckPoint("ThradsPrep2");
    if (!Read) throw SoftException("Cannot read profile " + WideToUtf8(Name));
    Profile->RunsInThread = true;
    CheckPoint("ThradsPrep3");
    return true;
  } catch (const std::exception& E) {
    AcceptsMoreThreads.store(false);
    TimerLine(0, std::string(" Exception: ") + E.what());
    SendPeerMessage({Name, Utf8ToWide(E.what()), true, RunId, 0});
    return false;
  }
}

// Called from Execute's catch blocks. The status and result text are set before NotifyRunEnd so
// that it finds the failure recorded; an exception from it is caught because the peers must still
// get their end message.
void TRunThread::ErrorSteps(const std::string& Message) {
  // Without a profile object (it could not be made) there is nothing to
  // mark: the entry still gets its end message and its end time.
  if (Profile) {
    Profile->RunStatus = 2;
    Profile->LastRunResult = u"ERROR: " + Utf8ToWide(Message);
    try {
      Profile->NotifyRunEnd(true);
    } catch (const std::exception& E) {
      TimerLine(0, std::string(" Exception in the end-of-run notification: ") + E.what());
    }
  }
  SendPeerMessage({ProfileName, Utf8ToWide(Message), true, RunId, Profile ? Profile->LastRun : 0});
}

// The first inner try covers preparation and run, the second the closing work, and the outer one
// whatever the error handling itself throws. The clean-up stands after all of them so that each of
// these paths reaches it.
void TRunThread::Execute() {
  CurrentRunThread = this;
  ThreadStartedManually = Manual;
  try {
    // The difference is a fraction of a day: a delay of 12 s is about 0.000139, which exceeds 10 *
    // kSecond, and the factor 86400 turns it back into seconds for the log.
    const TDateTime Delay = NowLocal() - CreatedAt;
    TimerLine(-1, " Thread started for  " + WideToUtf8(ProfileName) + ", Manual=" + (Manual ? "1" : "0") +
                      ", Startup Delay=" + FormatDateTime("hh:nn:ss", Delay));
    if (Delay > 10 * kSecond) TimerLog("RunThread starting delay: " + std::to_string(Delay * 86400) + " sec");
    try {
      if (!PrepareProfile(ProfileName)) throw SoftException("Can't prepare profile " + WideToUtf8(ProfileName));
      {
        // The grid reads the start time under the lock; the run keeps it.
        std::lock_guard<std::recursive_mutex> Lock(RunThreadListLock());
        Profile->RunStartTime = NowLocal();
      }
      // Cleared only once Profile is in place, so IsProfileRunningInThread sees no gap: before
      // this it answers by Starting, afterwards by the profile.
      Starting.store(false);
      // A real-time run handed a change list builds its list from it.
      std::unique_ptr<TRunChangeListMonitor> Changes;
      if (!RealTimeChangeFile.empty()) {
        Profile->PendingChangesFile = RealTimeChangeFile;
        Changes = Profile->CreateRunMonitor();
        Profile->RealtimeMonitor = Changes.get();
      }
      // Declared after Changes and so destroyed before it: the profile loses its pointer to the
      // monitor before the monitor is freed, also when Run throws.
      struct TDetach {
        tProfile* P;
        ~TDetach() {
          if (P != nullptr) P->RealtimeMonitor = nullptr;
        }
      } Detach{Changes ? Profile.get() : nullptr};
      TimerLine(9, " Calling Run for Profile " + WideToUtf8(Profile->Name));
      (void)Profile->Run(true, !Manual, true, true, RunId);
    } catch (const std::exception& E) {
      ErrorSteps(E.what());
    }
    // Reached after a failed run as well as a completed one.
    try {
      if (Profile) {
        if (Profile->VerifyStatistics && !Profile->StatisticsVerified && !Profile->RealTimeDetailsOnly) {
          Profile->Reset(true);
          Profile->VerifySyncStatistics(true, false, nullptr);
        }
        // The flag may already be set by the time the run returns; then no second end message goes
        // out from here.
        if (!Profile->EndMessageSent) {
          SendPeerMessage({Profile->Name, Profile->LastRunResult, true, RunId, Profile->LastRun});
          Profile->EndMessageSent = true;
        }
      } else {
        SendPeerMessage({ProfileName, u"ERROR: Can't prepare profile " + ProfileName, true, RunId, 0});
      }
    } catch (const std::exception& E) {
      ErrorSteps(E.what());
    }
  } catch (const std::exception& E) {
    WriteExceptionReport(E, "TRunThread", nullptr);
  } catch (...) {
    TimerLine(0, " Unknown exception in a run thread of " + WideToUtf8(ProfileName));
  }
  // Whatever happened above: the profile goes, the entry ends, so that it
  // never stays "running" and never blocks its profile.
  std::unique_ptr<tProfile> Taken;
  {
    // Moving the pointer out under the lock ends access by other threads, since
    // CancelProfileThread and the queries use Profile only while holding it. The destruction then
    // happens without the lock.
    std::lock_guard<std::recursive_mutex> Lock(RunThreadListLock());
    Taken = std::move(Profile);
  }
  SuppressPeerMessages = true;
  try {
    Taken.reset();
  } catch (...) {
  }
  // Stored after the profile is gone; the grace period of RemoveFinishedThreads counts from here.
  EndedAt.store(NowLocal());
  if (RunLogOpen()) {
    (void)RunLog().Close();
    RunLogOpen() = false;
  }
  CurrentRunThread = nullptr;
}

// ---- TdmSyncThread ----------------------------------------------------------------

bool TdmSyncThread::RunProfile(std::unique_ptr<TdmSyncThread> Self, tSyncMainFormBase* Host,
                               const WideString& ProfileName, bool Manual, const std::string& RealTimeChangeFile,
                               int32_t RunId) {
  // All fields are filled before Start because the new thread reads them without a lock. Later
  // moves of Self shift only the owning pointer, so the TRunThread address the thread captured
  // stays valid.
  Self->Thread = std::make_unique<TRunThread>(Host);
  TRunThread& T = *Self->Thread;
  T.CreatedAt = NowLocal();
  T.Manual = Manual;
  T.Starting.store(true);
  T.ProfileName = ProfileName;
  T.RunId = RunId;
  T.RealTimeChangeFile = Utf8ToWide(RealTimeChangeFile);
  const int Error = T.Start();
  // Self is still owned here, so returning frees the entry and nothing gets listed.
  if (Error != 0) {
    TimerLine(0, " Could not start a run thread for " + WideToUtf8(ProfileName) + ": errno " + std::to_string(Error));
    return false;
  }
  {
    std::lock_guard<std::recursive_mutex> Lock(RunThreadListLock());
    RunThreadList().push_back(std::move(Self));
  }
  TimerLine(4, " RunProfile done for " + WideToUtf8(ProfileName));
  return true;
}

// ---- The queries ------------------------------------------------------------------

bool RunProfileInThread(tSyncMainFormBase* Host, const WideString& ProfileName, bool Manual, int32_t RunId,
                        const WideString& RealTimeChangeFile) {
  if (IsProfileRunningInThread(ProfileName)) return false;
  RemoveFinishedThreads();
  TimerLine(9, " Creating dmSyncThread for " + WideToUtf8(ProfileName));
  auto Entry = std::make_unique<TdmSyncThread>();
  TimerLine(9, " calling RunProfile");
  const bool Started = TdmSyncThread::RunProfile(std::move(Entry), Host, ProfileName, Manual,
                                                 WideToUtf8(RealTimeChangeFile), RunId);
  TimerLine(9, " back from calling RunProfile");
  return Started;
}

// The lock is held while the flags are set, which keeps Execute from taking the profile away in
// between. A thread that has not made its profile yet cannot be cancelled this way and gives
// false.
bool CancelProfileThread(const WideString& ProfileName) {
  std::lock_guard<std::recursive_mutex> Lock(RunThreadListLock());
  for (const auto& Entry : RunThreadList()) {
    TRunThread* T = Entry->Thread.get();
    if (T != nullptr && T->ProfileName == ProfileName && T->Profile) {
      T->Profile->ThreadCancelAsked.store(true);
      T->Profile->GetCancelFlagPtr()->store(-1);
      return true;
    }
  }
  return false;
}

bool IsProfileRunningInThread(const WideString& ProfileName, std::string* CheckPointText) {
  std::lock_guard<std::recursive_mutex> Lock(RunThreadListLock());
  for (const auto& Entry : RunThreadList()) {
    TRunThread* T = Entry->Thread.get();
    if (T == nullptr || T->ProfileName != ProfileName) continue;
    // Empty when the entry has no profile; left untouched when no entry has this name.
    if (CheckPointText != nullptr) *CheckPointText = T->Profile ? T->Profile->ProfileCheckPoint.Get() : std::string();
    // Once EndMessageSent is true the answer is false, even while Execute is still cleaning up.
    return T->Starting.load() || (!T->Suspended.load() && T->EndedAt.load() == 0 && T->Profile &&
                                  !T->Profile->EndMessageSent);
  }
  return false;
}

bool AnyProfileThreadRunning() {
  std::lock_guard<std::recursive_mutex> Lock(RunThreadListLock());
  RemoveFinishedThreads();
  for (const auto& Entry : RunThreadList())
    if (Entry->Thread && Entry->Thread->Profile) return true;
  return false;
}

int32_t ScaleByRunningThreads(int32_t N) { return ScaleByRunningThreads(N, RunThreadCount()); }

void RemoveFinishedThreads() { RemoveFinishedThreads(NowLocal()); }

void RemoveFinishedThreads(TDateTime Now) {
  std::unique_lock<std::recursive_mutex> Lock(RunThreadListLock());
  auto& List = RunThreadList();
  size_t I = 0;
  while (I < List.size()) {
    TRunThread* T = List[I]->Thread.get();
    const TDateTime Ended = T != nullptr ? T->EndedAt.load() : 0;
    // Worked out anew for each entry because the list shrinks. With entries ended 5 s and 2 s ago,
    // the first goes (over 3 s), and the second, now alone, goes too (over 1 s). In the reverse
    // order the 2 s entry is passed over first and stays until the next call.
    const TDateTime Grace = List.size() <= 1 ? kSecond : 3 * kSecond;
    if (T == nullptr || Ended <= 0 || T->Profile || Now - Ended <= Grace) {
      ++I;
      continue;
    }
    std::unique_ptr<TdmSyncThread> Entry = std::move(List[I]);
    List.erase(List.begin() + static_cast<std::ptrdiff_t>(I));
    // Freeing joins a thread that has all but ended; a caller that holds
    // the lock from outside keeps it.
    Lock.unlock();
    Entry.reset();
    Lock.lock();
  }
}

// Call it without holding RunThreadListLock: the main thread takes that lock in its own list
// queries and would wait for a caller that is waiting for it.
void SyncInMainThread(const std::function<void()>& Method) { MainThread().Send(Method); }

void FreeRunThreads() {
  CheckPoint("SyncThreads.finalization begin");
  std::vector<std::unique_ptr<TdmSyncThread>> All;
  {
    std::lock_guard<std::recursive_mutex> Lock(RunThreadListLock());
    for (auto& Entry : RunThreadList())
      if (Entry->Thread && Entry->Thread->Profile) {
        Entry->Thread->Profile->ThreadCancelAsked.store(true);
        Entry->Thread->Profile->GetCancelFlagPtr()->store(-1);
      }
    // With the entries swapped out, the lock can be released before waiting. Joining under it
    // would deadlock, because Execute needs the lock to give up its profile.
    All.swap(RunThreadList());
  }
  // A thread may wait for the main thread (a question handed over): the
  // main thread keeps serving it until every body has returned.
  const auto Running = [&All] {
    for (const auto& Entry : All)
      if (Entry->Thread && Entry->Thread->Joinable() && !Entry->Thread->BodyDone.load()) return true;
    return false;
  };
  // Off the main thread the loop is skipped and the clear below simply blocks in the joins.
  while (IsMainThread() && Running()) {
    AppProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  All.clear();
  CheckPoint("SyncThreads.finalization done");
}
