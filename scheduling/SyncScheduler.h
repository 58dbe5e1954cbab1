// The scheduler object TdmScheduler of both programs: the schedule table, the
// one-second timer Timer1 with its work pass (find the earliest entry,
// postpone or start it, compute and save its next run), the running-process
// list and the start of a run (AddProcessW: a run thread of this process, or
// the separate program through posix_spawn). No window and no Qt: the host
// window, the grid and the display are virtual operations the programs fill.
//
// States of the loop: stopped (Active false, Timer1 off) -> StartScheduler ->
// running (Timer1 ticks each second; each tick runs one work pass on the main
// thread) -> StopScheduler -> stopped. Inside a pass an entry is searched
// (NextValid false -> true), and when due handled: waiting for resources
// (marker), postponed (limit, time window), or started (AddProcessW, or a
// run inside the scheduler); then its next run is computed and NextValid
// cleared. A started run stays in RunningProcesses until its end notice
// (posted to the main thread by the run thread) or its program's end.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/NxFormatSettings.h"
#include "foundation/NxUtils_elementlock.h"
#include "host/SyncThreads.h"
#include "host/TarvProfile.h"
#include "platform/MainThread.h"
#include "platform/Process.h"
#include "platform/WideString.h"
#include "scheduling/CheckNetwork.h"
#include "scheduling/ScheduleEntry.h"
#include "scheduling/SpeedLimiter.h"

// The host window's profile grid as the scheduler sees it: row i (1-based)
// shows table entry i - 1; column 0 the next run, 3 the status, 4 the cancel
// link. Main thread only.
class TdmSyncPipeServer;

class IScheduleView {
 public:
  virtual ~IScheduleView() = default;
  virtual int32_t ColCount() const = 0;
  virtual int32_t RowCount() const = 0;
  virtual std::string Cell(int32_t Col, int32_t Row) const = 0;
  virtual void SetCell(int32_t Col, int32_t Row, const std::string& Text) = 0;
  virtual void SetCurrentRow(int32_t Row) = 0;
  virtual void SetEnabled(bool Enabled) = 0;
  virtual void Repaint() {}
};

// One run known to the scheduler (memory only).
struct TRunningProcessEntry {
  WideString ProfileName;      // matched exactly, case counts
  int32_t ProcessHandle = 0;   // the pid of a separate program; 0 otherwise
  TDateTime StartedAt = 0;
  TDateTime LastContact = 0;
  TDateTime LastEnquiryBroadcast = 0;
  int32_t RunID = 0;
  uint8_t StopRequested = 0;
};

// The last removal of a profile from the running list.
struct TRemovalRecord {
  TDateTime RemovedAt = 0;
  int32_t RunID = 0;
};

// Bits of Requests.
inline constexpr uint32_t RequestQuitMask = 0x0004 | 0x0010 | 0x0080 | 0x8000;
inline constexpr uint32_t RequestClosePipe = 0x8000;
// msgEndTimerProcess: the process is asked to end ("/STOPTIMER", an
// uninstall), not only its scheduling.
inline constexpr uint32_t RequestEndProcess = 0x0010;
inline constexpr uint32_t RequestReload = 0x0400;
inline constexpr uint32_t RequestReloadConfig = 0x0002;

// ShowStatus kinds.
inline constexpr uint8_t StatusStopped = 1, StatusStoppingReason = 2, StatusConfiguration = 3,
                         StatusRunning = 4, StatusError = 10, StatusProfileRunning = 19;

// The timer Timer1 over the main-thread interface: a repeating timer of
// Interval while enabled. Main thread only.
class TSchedulerTimer {
 public:
  explicit TSchedulerTimer(std::function<void()> OnTimer) : onTimer_(std::move(OnTimer)) {}
  ~TSchedulerTimer() { SetEnabled(false); }
  bool Enabled() const { return id_ != 0; }
  void SetEnabled(bool On);
  int32_t Interval() const { return interval_; }
  // Restarts a running timer with the new interval.
  void SetInterval(int32_t Ms);

 private:
  std::function<void()> onTimer_;
  TimerId id_ = 0;
  int32_t interval_ = 1000;
};

// The state of one work pass that the handling of a due entry and the
// next-run computation share.
struct TSchedulePass {
  TDateTime RefTime = 0;  // the pass start; after a handled entry its due time
  TDateTime DueTime = 0;
  int32_t Index = -1;     // 0-based table index of the entry handled
  std::unique_ptr<tProfile> Profile;
  bool ProfileRead = false;
  bool StartAllowed = true;
  bool PostponedForLimit = false;
  bool NextTimeComputed = false;
  bool Started = false;
  bool FieldsSaved = false;
  bool ComputationFailed = false;
  bool ResumeVariant = false;
  TDateTime Now = 0;  // the computation's "now"
  // The entry's real-time or availability monitor (nullptr: none), and
  // whether the entry now waits on a marker for it.
  TCheckNetworkThread* Monitor = nullptr;
  bool WaitsForMonitor = false;
  // The monitor asked for the run, but it was refused (the profile still
  // runs, or started moments ago): the entry tries again soon.
  bool RefusedWhileWanted = false;
};

// The scheduler. Everything runs on the main thread (AddProcessW raises off
// it), driven by Timer1; a nested tick returns at once. RunningLocks guards
// RunningProcesses (stable side for readers and field writers, resize side
// for adding and removing); ScheduleLocks guards the table's elements for
// writers outside the main thread; no lock is held while the main thread is
// waited for. Host operations are the virtual members.
class TdmScheduler {
 public:
  // DataModuleCreate.
  TdmScheduler();
  // DataModuleDestroy: stops the timer, drops the end-notice sink, frees
  // the profile data.
  virtual ~TdmScheduler();
  TdmScheduler(const TdmScheduler&) = delete;
  TdmScheduler& operator=(const TdmScheduler&) = delete;

  // ---- Host operations (the programs' scheduler class fills them)
  virtual void FreeProfileData();
  virtual bool DoIdleStuff() { return true; }
  virtual void ShowStatus(bool Show, uint8_t Kind, const std::string& ProfileName, const std::string& Text) = 0;
  virtual void UpdateSchedulerControls(bool Running) = 0;
  virtual void Countdown(int32_t /*Seconds*/, const WideString& /*ProfileName*/) {}
  virtual void LogScheduledProfiles() = 0;
  virtual bool HostQuery() { return false; }
  virtual std::unique_ptr<tProfile> CreateProfileObject() = 0;
  // Reload: rebuild the table from the stored profiles (LoadScheduleTable
  // does it for a host without windows).
  virtual void ProfileListChanged(bool Reload, bool Flag, TDateTime Time) = 0;
  virtual void NotifyService() = 0;
  virtual void LoadServiceAccount(bool /*Flag*/) {}
  // The problem e-mail about an exception in the timer (the e-mail module's
  // service-problem mail when the module exists).
  virtual void SendProblemMail(const std::string& Report);
  // A progress or end message of a run elsewhere or on a run thread: keeps
  // the running list and the entry up to date (main thread).
  virtual void NotifyParallelProgress(const TPeerMessage& Message);
  // Its part for the running list: a completed run leaves it, progress of
  // a run not in it (another process's) enters it, any other refreshes its
  // last contact (main thread).
  void NoteProgressInRunningList(const TPeerMessage& Message, int32_t SchedIdx);

  // ---- The host window (Part of the main window's services)
  virtual bool MainWindowExists() const { return true; }
  virtual int32_t MainWindowBusy() const { return 0; }
  virtual bool MayClose() { return true; }
  // Whether the process may end when it is asked to (an open window does not
  // keep it; a running profile does).
  virtual bool MayEndProcess() { return MayClose(); }
  virtual void QuitProgram() {}
  // Asked to end the process while MayEndProcess refused: the host keeps
  // the request and ends the process once the running profiles have ended.
  virtual void EndProcessAfterRuns() {}
  // The host window closes through its ordinary close (the scheduler
  // program ends when its session ends).
  virtual void CloseHostForm() { QuitProgram(); }
  // A log-off or shutdown that a finished run asked for (above 0 while
  // pending): no pass runs while it is pending; a pass that finds it asks
  // the host's question, then clears it. The main program asks from its
  // own check timer and reports none here.
  virtual int32_t PendingShutdownRequest() const { return 0; }
  virtual void AskPendingShutdown() {}
  // A profile that ran inside a pass has ended (the scheduler program
  // notes its log-off or shutdown request here).
  virtual void InternalRunEnded(const tProfile& /*Profile*/) {}
  // The three scheduler-note operations.
  virtual void NoteActivity(const std::string& /*Text*/) {}
  virtual tSyncMainFormBase* HostForm() { return nullptr; }
  virtual int32_t RealtimeReportIntervalMinutes() const { return 0; }
  // "Would you like to stop the scheduler?" (30-s time-out, default No).
  virtual bool AskStopScheduler();
  // MaxThreadsPerProcess (default 20) and the switch that starts background
  // jobs through the service (bit 2 of GlobalSettings), both of section Main.
  virtual int32_t MaxThreadsPerProcess();
  virtual bool StartJobsViaService();
  // This process's switches "/S" and "/SHOW".
  virtual bool SilentSwitch() const { return false; }
  virtual bool ShowSwitch() const { return false; }

  // ---- Seams of the two start roads (tests replace them)
  // Starts the run thread (RunProfileInThread); false when the profile runs
  // in a thread of this process already.
  virtual bool StartRunThread(const WideString& ProfileName, bool Manual, int32_t RunID,
                              const WideString& ChangesFile);
  // The separate program: "CorvelleSynchronizer" in this program's folder.
  virtual std::string SeparateProgramPath() const;
  // The hand-over to a peer over the message channels; false while there
  // are none (AlreadyRunning then false).
  virtual bool SendEnquiryAndStart(const WideString& ProfileName, int32_t MaxThreads, const WideString& ChangesFile,
                                   int32_t RunID, bool& AlreadyRunning, bool Manual);

  // ---- The loop
  // Timer1's handler: one tick.
  void Timer1Timer();
  // StopForToday (the start of the next day after Day).
  void StopForToday(TDateTime Day);
  // Every entry due before ResumeAt moves to its first scheduled time on or
  // after it (to ResumeAt when the schedule has none).
  void RescheduleFromResumeTime();
  void StartScheduler(TDateTime ResumeTime);
  void StopScheduler(const WideString& Reason, bool QuietAtStartup = false);
  // The next-run computation of the entry a pass handles.
  void CalculateTheNextTimeAndSaveProfile(TSchedulePass& Pass);
  // Rebuilds the table from the stored profiles: one entry for each profile
  // that is scheduled, real-time, run when available or at log-on/off;
  // entries of the same name keep their contact, flags, overrides and (when
  // fresh) status. Clears NextValid. Sets RiskyUnattendedFound when a
  // profile of the table may overwrite newer files or delete files unattended.
  void LoadScheduleTable();
  bool RiskyUnattendedFound = false;
  void ShowNextRunStatus();
  // Creates the profile object and reads it; the object exists also when
  // the read failed (result false).
  bool LoadProfileByName(const WideString& Name, std::unique_ptr<tProfile>& Profile);
  // Runs a loaded profile on the main thread; the run's result.
  bool RunProfileInScheduler(tProfile& Profile);
  void StopProfile(const WideString& ProfileName);
  // A profile the main program hands over for its user (msgRunUserProfile):
  // the user's values are kept, the entry of ProfileName becomes due at
  // Start and its grid row shows the time. A name the table does not hold
  // (not loaded yet, or the profile is newer than the table) waits for the
  // next load of the table; a load without it drops it.
  void RunUserProfile(const WideString& ProfileName, const WideString& UserName, const WideString& AppData,
                      const WideString& LocalAppData, const WideString& UserProfile, TDateTime Start);
  struct THandedOverRun {
    WideString ProfileName;
    TDateTime Start = 0;
  };
  std::vector<THandedOverRun> HandedOverRuns;
  // The entry of ProfileName (when there is one) becomes due at Start.
  void StartHandedOverRun(const WideString& ProfileName, TDateTime Start);
  WideString UserRunName, UserRunAppData, UserRunLocalAppData, UserRunProfileFolder;
  void StopProfileOfRow(int32_t Index);
  // The first entry of that name (exact), else -1.
  int32_t IndexOfProfile(const std::string& Name) const;
  int32_t IndexOfProfileW(const WideString& Name) const { return IndexOfProfile(WideToUtf8(Name)); }
  int32_t AddManualRunningProfile(tProfile& Profile);
  bool NotifyHostTickEnd(const std::string& Text);
  bool NotifyHostWaiting(const std::string& Text);
  bool NotifyHostException(const std::string& Address, const std::string& Text);
  virtual void PeriodicHostTask() {}

  // ---- Monitors of real-time and availability profiles
  // The monitor of Name; without one and with a profile, a new monitor
  // configured from the profile, started and registered; else nullptr.
  TCheckNetworkThread* GetOrCreateMonitor(const WideString& Name, tProfile* Profile);
  // A monitor's state change, on the main thread; the main window routes
  // it through its own handler, which ends in ApplyMonitorNotice.
  virtual void HandleMonitorMessage(int32_t State, const TMonitorNotice& Notice);
  // The notice applied to the entry of its profile (none: nothing, -1):
  // state 3 (the profile should run) brings the next run forward to now
  // plus the real-time delay (5 s to run at once), never before its retry
  // spacing, and marks it schChangesReported; state 4 takes the proposed
  // next run; states 1 and 2 only move an entry waiting on a marker to
  // "Waiting For Availability" or "Monitoring Folders". The grid's first
  // column shows the new time, and the next tick plans again. Returns the
  // entry's index.
  int32_t ApplyMonitorNotice(int32_t State, const TMonitorNotice& Notice);

  // ---- Starting a run and the running list
  bool AddProcessW(const WideString& ProfileName, tProfile* Profile, int32_t SchedIdx, bool Manual, bool Forwarded,
                   bool AllowPeers, int32_t RunID, const WideString& ChangesFile);
  static bool CanRunSeparately(const tProfile* Profile, bool Manual);
  // "/RUNX=" and the switches as one line (the logged form: the name
  // between double quotes, with '"' and '%' as %22 and %25); and the
  // argument vector the program is started with (the name as it stands).
  std::string RunCommandLine(const WideString& ProfileName, int32_t RunID, bool Manual,
                             const WideString& ChangesFile) const;
  std::vector<std::string> RunArguments(const WideString& ProfileName, int32_t RunID, bool Manual,
                                        const WideString& ChangesFile) const;
  void AddRunningProfile(const WideString& ProfileName, int32_t SchedIdx, bool CheckRecent, int32_t RunID,
                         TDateTime LastContact, TDateTime StartedAt);
  // The caller holds the resize side of RunningLocks.
  void RemoveRunningProfile(int32_t RunIdx, int32_t SchedIdx, int32_t RunID, bool UpdateNextRun);
  void RemoveRunningProfileByName(const WideString& ProfileName, int32_t RunID);
  int32_t IndexOfRunningProfile(const WideString& ProfileName) const;
  // True when the profile started less than 5 seconds ago or another run
  // (any thread or process) holds its job lock; ByJobLock tells which.
  bool RefuseRecentStart(const WideString& ProfileName, bool* ByJobLock = nullptr);
  void LogRunningProcesses();
  // The supervision this scheduler does itself: separate programs that
  // ended are removed (with their next run updated).
  void SuperviseRuns();
  // The supervision of runs elsewhere (at most every 10 s): silent runs are
  // asked after, announced after 72 s ("No contact for ..."), and given up
  // as "FAILED" when their job lock is free after 60 s of silence, after
  // 60 s with a stop requested, or after 10 minutes.
  void CheckRunningProcesses();
  TDateTime LastAliveCheck = 0;

  // ---- Fields (main thread unless said otherwise)
  IScheduleView* ScheduleGrid = nullptr;  // not owned
  TSchedulerTimer Timer1;
  bool Active = false;
  TDateTime CreatedAt = 0;
  std::vector<TScheduleEntry> Schedule;
  TElementLockArray ScheduleLocks;
  bool SeparateRuns = true;
  bool SlowTimer = false;
  bool ResetProgressAfterPass = false;
  bool NextValid = false;
  TDateTime IdleSince = 0;
  TDateTime NextTime = 0;
  int32_t NextIndex = 0;  // 1-based; 0 = none
  int32_t MaxSimultaneous = 0;
  int32_t SkipPasses = 0;
  TDateTime ResumeAt = 0;
  TDateTime StopForTodayRequest = 0;
  bool StopRequest = false;
  TDateTime LastErrorNotice = 0;
  tProfile* InternalRun = nullptr;
  bool TableChanged = false;
  bool StatusDue = false;
  bool ServiceMode = false;
  TDateTime LastMonitorReport = 0;
  std::vector<TRunningProcessEntry> RunningProcesses;  // RunningLocks
  mutable TElementLockArray RunningLocks;
  uint32_t Requests = 0;
  std::map<WideString, TRemovalRecord> RecentRemovals;
  bool MonitorAttached = false;
  bool PeriodicTaskOn = false;
  TDateTime PeriodicInterval = 0;
  TDateTime PeriodicLast = 0;
  TDateTime FirstStart = 0;
  int32_t InternalRunCount = 0;
  int64_t RunIdCounter = 0;
  int64_t RunCounter = 0;
  std::array<WideString, 4> OverrideTexts;
  // The scheduler program publishes its state in the record of its main
  // pipe server (not owned) and starts only while that server owns its
  // pipe; the main program does neither.
  bool PublishStatus = false;
  TdmSyncPipeServer* PipeServer = nullptr;
  // The process's shared speed limits (the copy engine's, unless another
  // scheduler object of the process was there first).
  std::unique_ptr<TSpeedLimiter> SpeedLimiter;
  // The process-wide hold and shutdown flags the loop obeys.
  static std::atomic<bool> GlobalHoldFlag;
  static std::atomic<bool> ShutdownFlag;

 protected:
  // The work pass of a tick.
  void WorkPass();
  // One due entry (NextIndex); false when the pass is to end.
  void HandleDueEntry(TSchedulePass& Pass);
  void ApplyRetrySpacing(TScheduleEntry& Entry, TDateTime Now);
  // The resource and monitor test of a due real-time or availability
  // entry: may load the profile, clears schChangesReported when the monitor
  // is gone, and sets Pass.StartAllowed and Pass.Monitor.
  void ResourceAndMonitorTest(TSchedulePass& Pass, const WideString& Name);
  // The changes of a real-time entry's monitor for its run: false when
  // there is nothing to do; ChangesFile the change list ("" for a
  // complete run).
  bool TakeRealtimeChanges(TSchedulePass& Pass, WideString& ChangesFile);
  // Puts the entry on the marker of its monitor's state (500001 while it
  // watches folders, else 500000).
  void WaitOnMarker(TSchedulePass& Pass);
  // A run its monitor asked for was refused: the entry is due again in a
  // few seconds, with the monitor's flags and changes kept.
  void RetryRefusedStart(TSchedulePass& Pass);
  void ReportTimerException(const std::exception& E, const std::string& Where);
  void SetGridCell(int32_t Col, int32_t Row, const std::string& Text);
  void ShowTimeInGrid(int32_t Index, TDateTime Time);
  // A timer-log line: the date and time, then Text (a blank put between
  // unless Text begins with one); with CrLf a line break first.
  static void TimerLine(const std::string& Text, bool CrLf = false);

 private:
  void SetTimerFromActive();
  // Gives up entry Index of RunningProcesses (CheckRunningProcesses); the
  // report for the problem e-mail goes to Report.
  void ConsiderHalted(size_t Index, TDateTime Now, std::string& Report);
  std::shared_ptr<std::atomic<bool>> alive_;
  // Separate programs by run number (the pid is the entry's ProcessHandle).
  std::map<int32_t, ChildProcess> children_;
};

// The next run of a whole-day profile whose run was missed, reloaded at
// Now: the first full minute more than 15 s after Now.
TDateTime MissedRunCatchUpTime(TDateTime Now);

// The next run of time-scheduled Profile as the scheduler plans it when it
// loads its table at Now, into Planned: the stored NextDateTime while it is
// still to come and not stale, else the schedule's first time after Now (a
// missed whole-day run soon after Now). Returns true when the stored value
// was computed afresh: Profile.NextDateTime then holds Planned, which the
// caller saves.
bool PlanNextRunFromNow(tProfile& Profile, TDateTime Now, TDateTime& Planned);
// Before a time-scheduled Profile is saved from a window: its NextDateTime
// becomes the run the scheduler will plan for it now (ScheduleNow()), so
// every window and the scheduler show the same next run at once.
void StoreNextRunAsPlanned(tProfile& Profile);

// A tick of some scheduler's Timer1 is being handled (its work pass runs).
bool SchedulerPassRunning();

// The date (short date format), a space and the time (long time format):
// one line, so a narrow cell never parts a date from its time.
std::string GridTimeText(TDateTime Time);
// The timer log's picture of a schedule grid: "Scheduled Profiles At " with
// the time, then one line per row of its first four cells cut or padded to
// 22, 30, 60 and 50 characters.
std::string ScheduledProfilesReport(const IScheduleView* Grid, TDateTime Now);
