// TdmScheduler: creation and destruction, Timer1, the tick, the work pass and
// the handling of a due entry.
#include "scheduling/SyncScheduler.h"

#include <exception>

#include "engine/profile/SyncProfileBaseClass_schedule.h"
#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "host/notify/SyncEmail.h"
#include "scheduling/MultiCom.h"
#include "scheduling/SyncPipeServer.h"

// While this is set, a pass still serves Requests and watches the running list, but it does not
// search for a new next entry, and the timer slows to 10 s.
std::atomic<bool> TdmScheduler::GlobalHoldFlag{false};
std::atomic<bool> TdmScheduler::ShutdownFlag{false};

namespace {

// A tick is in progress (a nested tick returns at once) and the tick count.
bool TickInProgress = false;
int32_t TickCount = 0;

// TDateTime counts in days, so a second is 1/86400 of one; spans compared with ScheduleNow() must
// be scaled this way.
constexpr TDateTime kSecond = 1.0 / 86400.0;
// A run its monitor asked for but that could not start yet is tried again
// this much later.
constexpr int kRefusedRetrySeconds = 5;
constexpr TDateTime kErrorMailSpacing = 1.0 / 48.0;  // 30 minutes

// Leaves the start step of a due entry that has nothing to run.
struct NothingToStart {};

}  // namespace

// ---- Timer1 -------------------------------------------------------------------------

void TSchedulerTimer::SetEnabled(bool On) {
  // The early return matters for On as well: starting a second timer would overwrite id_, and the
  // first could then no longer be stopped.
  if (On == Enabled()) return;
  if (On) {
    id_ = MainThread().StartTimer(std::chrono::milliseconds(interval_), true, onTimer_);
  } else {
    MainThread().StopTimer(id_);
    id_ = 0;
  }
}

// The period starts over when the interval of a running timer changes. Setting the same value
// returns early, so repeated calls do not keep pushing the next tick back.
void TSchedulerTimer::SetInterval(int32_t Ms) {
  if (Ms == interval_) return;
  interval_ = Ms;
  if (Enabled()) {
    SetEnabled(false);
    SetEnabled(true);
  }
}

std::string GridTimeText(TDateTime Time) { return FormatDateTime("ddddd", Time) + " " + FormatDateTime("tt", Time); }

std::string ScheduledProfilesReport(const IScheduleView* Grid, TDateTime Now) {
  std::string Text = "\r\n" + std::string(40, '-') + "\r\nScheduled Profiles At " + FormatDateTime("ddddd tt", Now);
  // Row 0 is left out because table entries begin at row 1. Without a grid the report is the
  // heading alone.
  if (Grid != nullptr)
    for (int32_t Row = 1; Row < Grid->RowCount(); ++Row)
      Text += "\r\n" + FixWidth(Grid->Cell(0, Row), 22) + FixWidth(Grid->Cell(1, Row), 30) + "  " +
              FixWidth(Grid->Cell(2, Row), 60) + "  " + FixWidth(Grid->Cell(3, Row), 50);
  return Text;
}

// ---- Creation -----------------------------------------------------------------------

TdmScheduler::TdmScheduler()
    : Timer1([this] { Timer1Timer(); }), alive_(std::make_shared<std::atomic<bool>>(true)) {
  CreatedAt = ScheduleNow();
  SpeedLimiter = std::make_unique<TSpeedLimiter>();
  if (SharedSpeedLimits() == nullptr) SetSharedSpeedLimits(SpeedLimiter.get());
  ServiceMode = false;
  SkipPasses = 0;
  MonitorAttached = false;
  // The end notices of run threads reach the running list on the main
  // thread; a notice that arrives after this object is gone is dropped.
  std::shared_ptr<std::atomic<bool>> Alive = alive_;
  // The sink can be called on a run thread, so it touches no member itself: it copies the message
  // and posts it. The closures hold their own share of the alive flag, which therefore can still
  // be read after the object is gone, and they use this only after testing it.
  SetPeerMessageSink([this, Alive](const TPeerMessage& Sent) {
    TPeerMessage Message = Sent;
    // A run of this process can be stopped while it runs.
    Message.CanCancel = !Message.Completing;
    MainThread().Post([this, Alive, Message] {
      if (!Alive->load()) return;
      NotifyParallelProgress(Message);
      // The other processes see this process's runs over the channel.
      if (dmMultiCom != nullptr)
        dmMultiCom->SendCommand(mcProgress, Message.ProfileName, Message.Text, !Message.Completing, Message.RunId,
                                Message.Completing, Message.LastRunTime, !Message.Completing, TargetEveryone);
    });
  });
  // The monitors' notices arrive posted to the main thread.
  SetMonitorStateHandler([this, Alive](int32_t State, const TMonitorNotice& Notice) {
    if (Alive->load()) HandleMonitorMessage(State, Notice);
  });
}

TdmScheduler::~TdmScheduler() {
  // The flag falls first, so notices already posted to the main thread are dropped when their turn
  // comes; only then are the sinks, the timer and the monitors taken down.
  alive_->store(false);
  SetPeerMessageSink(nullptr);
  SetMonitorStateHandler(nullptr);
  Timer1.SetEnabled(false);
  StopAllMonitors();
  try {
    // Inside a destructor a virtual call reaches this class's version, so an override in a derived
    // class does not run here.
    FreeProfileData();
  } catch (...) {
  }
  SpeedLimiter.reset();
  for (auto& [Id, Child] : children_) Child.Detach();
}

void TdmScheduler::FreeProfileData() { RecentRemovals.clear(); }

void TdmScheduler::SendProblemMail(const std::string& Report) {
  if (TFSyncEmail* Mail = FSyncEmail.load()) (void)Mail->SendServiceProblemEmail(false, false, Report);
}

bool TdmScheduler::AskStopScheduler() {
  // A host that asks nothing ("/S") takes the default answer.
  if (HostForm() != nullptr && HostForm()->Silent) return false;
  return UserDecision(u"Would you like to stop the scheduler?", false, false, true, 30);
}

// stoi reads leading digits, so "8 threads" gives 8. Text without a number, or one too large for
// an int, throws and falls back to 20; zero and negative numbers are returned as they stand.
int32_t TdmScheduler::MaxThreadsPerProcess() {
  const std::string Text = ReadSettingsString("MaxThreadsPerProcess", "Main");
  if (Text.empty()) return 20;
  try {
    return std::stoi(Text);
  } catch (...) {
    return 20;
  }
}

// The mask 4 is the third-lowest bit: a setting of 6 gives true, 3 gives false. Empty or
// unreadable text counts as off.
bool TdmScheduler::StartJobsViaService() {
  const std::string Text = ReadSettingsString("GlobalSettings", "Main");
  try {
    return !Text.empty() && (std::stol(Text) & 4) != 0;
  } catch (...) {
    return false;
  }
}

void TdmScheduler::TimerLine(const std::string& Text, bool CrLf) {
  if (TimerLogLevel.load() <= 0) return;
  std::string Line = CrLf ? "\r\n" : "";
  Line += FormatDateTime("c", ScheduleNow());
  if (Text.empty() || Text[0] != ' ') Line += ' ';
  TimerLog(Line + Text);
}

bool TdmScheduler::NotifyHostTickEnd(const std::string& Text) {
  if (MainWindowExists()) NoteActivity(Text);
  return true;
}

bool TdmScheduler::NotifyHostWaiting(const std::string& Text) {
  if (MainWindowExists()) NoteActivity(Text);
  return true;
}

bool TdmScheduler::NotifyHostException(const std::string& Address, const std::string& Text) {
  if (MainWindowExists()) NoteActivity(Address + " " + Text);
  return true;
}

// Row 0 and rows or columns past the grid's end are ignored, so callers may pass the row of an
// entry the grid does not show yet.
void TdmScheduler::SetGridCell(int32_t Col, int32_t Row, const std::string& Text) {
  if (ScheduleGrid == nullptr) return;
  try {
    if (Row >= 1 && Row < ScheduleGrid->RowCount() && Col < ScheduleGrid->ColCount())
      ScheduleGrid->SetCell(Col, Row, Text);
  } catch (const std::exception&) {
    // A grid that cannot take the text is left as it is.
  }
}

// Index is 0-based, so entry 0 goes to row 1. A marker is shown as its words, and a time of zero
// or below empties the cell.
void TdmScheduler::ShowTimeInGrid(int32_t Index, TDateTime Time) {
  SetGridCell(0, Index + 1, IsMarker(Time) ? MarkerText(Time) : (Time > 0 ? GridTimeText(Time) : std::string()));
}

// Active is read back from the timer, so the two agree afterwards: once ShutdownFlag is set, the
// timer stays off and the scheduler counts as stopped.
void TdmScheduler::SetTimerFromActive() {
  Timer1.SetEnabled(Active && !ShutdownFlag.load());
  Active = Timer1.Enabled();
}

void TdmScheduler::ReportTimerException(const std::exception& E, const std::string& Where) {
  const std::string Class = ExceptionClassName(E);
  // The raise address is not known on this platform.
  const std::string Address = "00000000";
  WriteExceptionReport(E, Where, nullptr);
  ShowStatus(true, StatusError, "", std::string(E.what()) + " at " + Address + ": " + Class + ".");
  NotifyHostException(Address, Class + ": " + E.what());
  const TDateTime Now = ScheduleNow();
  // Each exception is reported and shown, but mail is spaced: errors at 10:00, 10:10 and 10:31
  // send mail at 10:00 and 10:31. The stamp is set after the send, so a send that throws does not
  // start the 30 minutes.
  if (Now - LastErrorNotice > kErrorMailSpacing) {
    SendProblemMail(BuildExceptionReport(E, Where));
    LastErrorNotice = Now;
  }
}

// ---- The tick -----------------------------------------------------------------------

bool SchedulerPassRunning() { return TickInProgress; }

void TdmScheduler::Timer1Timer() {
  // A question or a run on the main thread can let timer events through in the middle of a pass;
  // the flag turns such a nested tick away. It belongs to the process, not to one scheduler
  // object, so a second scheduler's tick waits as well.
  if (TickInProgress || !MainWindowExists() || MainWindowBusy() > 0 || PendingShutdownRequest() > 0) return;
  TickInProgress = true;
  try {
    // The count goes from 0 to 10 before the note is written, so it appears on every eleventh tick
    // that gets past the tests above.
    if (TickCount >= 10) {
      NotifyHostWaiting("Timer active and waiting");
      TickCount = 0;
    } else {
      ++TickCount;
    }
    if (PeriodicTaskOn && ScheduleNow() - PeriodicLast >= PeriodicInterval) LoadServiceAccount(true);
    WorkPass();
    // Both stop requests also end the loop of the work pass, and are carried out only here, when
    // no entry is being handled any more.
    if (StopForTodayRequest > 0) StopForToday(StopForTodayRequest);
    if (StopRequest) {
      StopRequest = false;
      StopScheduler(u"");
    }
  } catch (const std::exception& E) {
    try {
      ReportTimerException(E, "Timer1O / ");
    } catch (...) {
    }
    // The work pass switches the timer off at its start and an exception skips the step that
    // switches it on again. Without this restart one error would silently end all scheduling.
    Timer1.SetInterval(1000);
    SetTimerFromActive();
    SetExternalSchedulerState(Active, true);
  }
  NotifyHostTickEnd(Timer1.Enabled() ? "EOT, Timer Enabled After" : "EOT, Timer NOT Enabled After");
  const int32_t ReportMinutes = RealtimeReportIntervalMinutes();
  // Minutes are divided by 1440 to get days, so 15 becomes about 0.0104. Writing the report is the
  // last condition: it happens only when due, and a failed write leaves the stamp alone, so the
  // next tick tries again.
  if (ReportMinutes > 0 && ScheduleNow() - LastMonitorReport > ReportMinutes / 1440.0 && HostForm() != nullptr &&
      WriteMonitoringStatusReport(WideToUtf8(HostForm()->LogFolder), MonitorSlots()))
    LastMonitorReport = ScheduleNow();
  TickInProgress = false;
}

// ---- The work pass ------------------------------------------------------------------

void TdmScheduler::WorkPass() {
  // This returns before the timer is switched off, so the ticks go on; a value of 3 skips three
  // passes.
  if (SkipPasses > 0) {
    --SkipPasses;
    return;
  }
  // The timer is off during the pass, so each way out has to settle its state: the end of this
  // method, the handler in Timer1Timer after an exception, or the shutdown return, which leaves it
  // off on purpose.
  Timer1.SetEnabled(false);
  TSchedulePass Pass;
  Pass.RefTime = ScheduleNow();
  // The due digest, and the daily summary once its time of day has come.
  if (TFSyncEmail* Mail = FSyncEmail.load()) Mail->SendDigest(false, false, true, Pass.RefTime);
  bool EndPass = false;
  for (int32_t Loop = 0;; ++Loop) {
    // Requests are looked at again before each entry, so one that arrives while an entry is
    // handled is served before the next entry starts.
    while (Requests != 0) {
      if ((Requests & RequestQuitMask) != 0) {
        const bool ClosePipe = (Requests & RequestClosePipe) != 0;
        const bool EndProcess = (Requests & RequestEndProcess) != 0;
        // The two choices are saved first because all bits are cleared here; a reload asked for
        // together with a quit is dropped.
        Requests = 0;
        if (PublishStatus && PipeServer != nullptr)
          PipeServer->UpdateRecord([](TSchedulerPipeRecord& R) {
            R.SchedulerActive = false;
            R.ProfileRunning = false;
            R.Command = 0;
          });
        // Ending the process and closing ask different questions of the host. When the answer is
        // no, the scheduling stops but the process stays.
        if (EndProcess ? !MayEndProcess() : !MayClose()) {
          StopScheduler(u"Stopped By User");
          if (EndProcess) EndProcessAfterRuns();
          if (PublishStatus && PipeServer != nullptr)
            PipeServer->UpdateRecord([](TSchedulerPipeRecord& R) { R.ProfileRunning = false; });
          ShowStatus(true, StatusStopped, "", "");
          // The main pipe's name is left to another scheduler process;
          // starting again takes it back.
          if (ClosePipe && PublishStatus && PipeServer != nullptr && !PipeServer->UseSecondaryPipe())
            TimerLine(" The pipe could not move to its secondary name");
          // The break leaves only the request loop; EndPass then leaves the entry loop, and the
          // closing steps of the pass still run.
          EndPass = true;
          break;
        }
        QuitProgram();
        continue;
      }
      if ((Requests & (RequestReload | RequestReloadConfig)) != 0) {
        if (!ShutdownFlag.load()) {
          ProfileListChanged(true, false, Pass.RefTime);
          NextValid = false;
        }
        // The bits are cleared even when a shutdown suppressed the reload, otherwise this loop
        // would not end. Both bits together cause one reload.
        Requests &= ~(RequestReload | RequestReloadConfig);
        continue;
      }
      Requests = 0;  // bits nobody handles
    }
    if (EndPass) break;
    if (!RunningProcesses.empty()) {
      SuperviseRuns();
      CheckRunningProcesses();
    }
    // The session ends: the scheduler program's window closes, and the
    // timer stays off.
    if (ShutdownFlag.load() && PublishStatus) {
      CloseHostForm();
      return;
    }
    // Finds the earliest next run; zero or below means the entry has none. On equal times the
    // earlier planned run wins: two entries due at 10:00, planned for 09:30 and 09:00, start with
    // the second. If those are equal too, table order decides.
    if (!NextValid && !GlobalHoldFlag.load()) {
      NextTime = NoScheduledTime;
      TDateTime Second = NoScheduledTime;
      NextIndex = 0;
      for (size_t I = 0; I < Schedule.size(); ++I) {
        const TScheduleEntry& E = Schedule[I];
        if (E.schNextRun <= 0) continue;
        if (E.schNextRun < NextTime ||
            (E.schNextRun == NextTime && E.schPlannedRun > 0 && E.schPlannedRun < Second)) {
          NextTime = E.schNextRun;
          Second = E.schPlannedRun;
          NextIndex = static_cast<int32_t>(I) + 1;
        }
      }
      if (NextIndex == 0) {
        TNxCustomINIFile* Store = ThreadSettingsStore != nullptr ? ThreadSettingsStore : MainSettingsStore.load();
        std::string Text;
        if (Store != nullptr) {
          Text = "Using config file " + WideToUtf8(Store->FileName());
          if (SettingsFileNotWritable.load()) Text += ": WARNING: config file is READ-ONLY";
        } else {
          Text = "Using Registry";
        }
        ShowStatus(true, StatusRunning, "", "Scheduler is running. " + Text);
        if (TimerLogLevel.load() >= 5) TimerLine("Scheduler is running. " + Text);
        if (Active) Timer1.SetEnabled(true);
        // With nothing to plan, NextValid stays false and each tick searches again. The first pass
        // more than 10 s after idling began asks for a reload, which the following pass carries
        // out, and the idle time is counted anew.
        if (IdleSince == 0) {
          IdleSince = Pass.RefTime;
        } else if (Pass.RefTime - IdleSince > 10 * kSecond) {
          Requests |= RequestReload;
          IdleSince = 0;
        }
        break;
      }
      NextValid = true;
      if (ScheduleGrid != nullptr && NextIndex < ScheduleGrid->RowCount()) ScheduleGrid->SetCurrentRow(NextIndex);
      StatusDue = true;
      // With many entries due in a row the status is shown for the first and then for every tenth;
      // StatusDue leaves the last one to the end of the pass.
      if (Loop % 10 == 0) {
        ShowNextRunStatus();
        StatusDue = false;
      }
    }
    // Nothing starts before the resume time (the start-up idle time of the
    // scheduler program, the next day after "stop for today").
    if (!NextValid || static_cast<int32_t>(Schedule.size()) < NextIndex ||
        (NextTime > Pass.RefTime && NextTime > ScheduleNow()) || ResumeAt > ScheduleNow())
      break;
    // Each entry gets a fresh state, so flags such as PostponedForLimit do not carry over.
    // NextIndex is 1-based, Index is 0-based.
    TSchedulePass Entry;
    Entry.RefTime = Pass.RefTime;
    Entry.Index = NextIndex - 1;
    const TDateTime WasDue = Schedule[static_cast<size_t>(Entry.Index)].schNextRun;
    HandleDueEntry(Entry);
    // RefTime is now the handled entry's due time, possibly earlier than the pass start. An entry
    // that fell due meanwhile is still taken, because the loop stops only when the next time is
    // later than both RefTime and the clock.
    Pass.RefTime = Entry.RefTime;
    // An entry that stays due at the same time (nothing could move it) is
    // handled again by the next tick, not again and again in this one.
    const bool StillDue = Entry.Index < static_cast<int32_t>(Schedule.size()) &&
                          Schedule[static_cast<size_t>(Entry.Index)].schNextRun == WasDue;
    if (StillDue || !(Active && !SlowTimer && MainWindowExists() && !GlobalHoldFlag.load() && MainWindowBusy() <= 0 &&
          !ShutdownFlag.load() && StopForTodayRequest <= 0 && !StopRequest))
      break;
  }
  // A log-off or shutdown asked for during this pass.
  if (MainWindowExists() && PendingShutdownRequest() > 0) AskPendingShutdown();
  if (StatusDue) {
    ShowNextRunStatus();
    StatusDue = false;
  }
  // However many entries changed, the table is sent once per pass.
  if (TableChanged) {
    NotifyService();
    if (PublishStatus && PipeServer != nullptr) PipeServer->SendSchedulerTable();
    TableChanged = false;
  }
  NoteActivity("After Until Statement");
  // The interval is set before the timer is switched on, so the next tick already comes after the
  // new wait.
  Timer1.SetInterval(SlowTimer || GlobalHoldFlag.load() ? 10000 : 1000);
  SetTimerFromActive();
  if (PublishStatus && PipeServer != nullptr)
    PipeServer->UpdateRecord([this](TSchedulerPipeRecord& R) {
      R.CurrentRow = Active ? NextIndex : 0;
      R.NextRun = Active && NextIndex > 0 && NextTime < NoScheduledTime ? NextTime : 0;
      R.ProfileRunning = false;
    });
  NoteActivity(Timer1.Enabled() ? "Timer Enabled" : "Timer NOT Enabled");
  // The flag is tested again because it may have been set while entries were handled.
  if (ShutdownFlag.load() && PublishStatus) CloseHostForm();
}

// The retry limit only moves forward, and the next run is lifted to it. With a next run of
// 10:00:30, an interval of 5 minutes and Now at 10:00:00, both become 10:05:00; with interval 0
// only an older, later limit still counts.
void TdmScheduler::ApplyRetrySpacing(TScheduleEntry& E, TDateTime Now) {
  if (E.schRetryInterval > 0 && E.schRetryNotBefore < Now + E.schRetryInterval)
    E.schRetryNotBefore = Now + E.schRetryInterval;
  if (E.schNextRun < E.schRetryNotBefore) E.schNextRun = E.schRetryNotBefore;
}

void TdmScheduler::WaitOnMarker(TSchedulePass& Pass) {
  TScheduleEntry& E = Schedule[static_cast<size_t>(Pass.Index)];
  const bool Watching = Pass.Monitor != nullptr && Pass.Monitor->MonitorState.load() == 2;
  E.schNextRun = Watching ? MarkerMonitoringFolders : MarkerWaitingForAvailability;
  ShowTimeInGrid(Pass.Index, E.schNextRun);
  TableChanged = true;
  Pass.WaitsForMonitor = true;
  // The profile object receives the real due time, not the marker, which has a meaning only in the
  // table.
  if (Pass.Profile) Pass.Profile->NextDateTime = NextTime;
  if (TimerLogLevel.load() >= 5) TimerLine(E.schProfileName + ": SPECIALTIMEWAITINGFORRESOURCE");
}

void TdmScheduler::RetryRefusedStart(TSchedulePass& Pass) {
  TScheduleEntry& E = Schedule[static_cast<size_t>(Pass.Index)];
  E.schNextRun = ScheduleNow() + kRefusedRetrySeconds * kSecond;
  ShowTimeInGrid(Pass.Index, E.schNextRun);
  NextValid = false;
  TableChanged = true;
  if (TimerLogLevel.load() >= 5)
    TimerLine(" " + E.schProfileName + " is still running: its changes wait, trying again in " +
              std::to_string(kRefusedRetrySeconds) + " s");
}

// Loads the profile, tests its monitor, then retries soon, waits on a marker, or goes on to the
// time window and the start. An error in the start step is reported here and the next run is still
// computed; other errors are passed on to the tick.
void TdmScheduler::HandleDueEntry(TSchedulePass& Pass) {
  const int32_t Idx = Pass.Index;
  // The destructor enables the grid again on every way out, including an exception.
  struct GridGuard {
    IScheduleView* Grid;
    explicit GridGuard(IScheduleView* G) : Grid(G) {
      if (Grid) Grid->SetEnabled(false);
    }
    ~GridGuard() {
      if (Grid) Grid->SetEnabled(true);
    }
  } Guard(ScheduleGrid);
  // The name is copied and the entry is looked up by index at each step, since a reference into
  // the vector would not survive a rebuild of the table.
  const WideString Name = Utf8ToWide(Schedule[static_cast<size_t>(Idx)].schProfileName);
  const bool Detailed = TimerLogLevel.load() >= 5;
  try {
    if (!Schedule[static_cast<size_t>(Idx)].schChangesReported) {
      Pass.ProfileRead = LoadProfileByName(Name, Pass.Profile);
      // A profile that cannot be read counts as not loaded: the entry is
      // started by name and retried on failure.
      if (!Pass.ProfileRead) Pass.Profile.reset();
    }
    Pass.StartAllowed = true;
    {
      const TScheduleEntry& E = Schedule[static_cast<size_t>(Idx)];
      if (E.schChangesReported || (Pass.Profile && (Pass.Profile->RunWhenAvailable || Pass.Profile->Realtime)))
        ResourceAndMonitorTest(Pass, Name);
    }
    Pass.DueTime = NextTime;
    tProfile* P = Pass.Profile.get();
    // The refusal is tested first, so a wanted run is tried again after 5 s instead of waiting on
    // a marker. An entry whose last start failed skips the marker and tries to start.
    if (Pass.RefusedWhileWanted) {
      RetryRefusedStart(Pass);
    } else if (!Pass.StartAllowed && (Schedule[static_cast<size_t>(Idx)].schFlags & schStartFailed) == 0) {
      // The monitor makes the entry due again when the profile should run.
      WaitOnMarker(Pass);
    } else {
    // An unread profile has no window to test, so it counts as inside. Outside the window nothing
    // starts.
    bool InWindow = true;
    if (P != nullptr && !TimeWindowsOff && P->TimeWindow.Enabled) {
      TDateTime NextStart = 0;
      InWindow = IsWithinTimeWindow(P->TimeWindow, NextStart, false, ScheduleNow(), true);
    }
    if (InWindow) try {
      if (P == nullptr || SeparateRuns) {
        TScheduleEntry& E = Schedule[static_cast<size_t>(Idx)];
        const int32_t Running = static_cast<int32_t>(RunningProcesses.size());
        // A limit of 0 means no limit. With a limit of 2 and two runs in the list, a third entry
        // is postponed, unless it is flagged as real-time active.
        if (SeparateRuns && MaxSimultaneous > 0 && Running >= MaxSimultaneous && (E.schFlags & schRealtimeActive) == 0) {
          if (Detailed) TimerLine(" Postponing " + WideToUtf8(Name) + ", Running Processes=" + std::to_string(Running));
          Pass.PostponedForLimit = true;
          TableChanged = true;
        } else {
          WideString ChangesFile;
          if (!TakeRealtimeChanges(Pass, ChangesFile)) {
            // The changes went with an earlier run.
            WaitOnMarker(Pass);
            // Leaves the start step without an error report; the steps after it still run.
            throw NothingToStart();
          }
          if (P != nullptr) CalculateTheNextTimeAndSaveProfile(Pass);
          if (Detailed) TimerLine(" Starting " + WideToUtf8(Name) + " via AddProcessW");
          const bool Ok = AddProcessW(Name, P, Idx, false, false, true, 0, ChangesFile);
          if (!Ok && !ChangesFile.empty() && Pass.Monitor != nullptr) {
            // Not started: the changes go back to the monitor.
            try {
              Pass.Monitor->LoadChangedItems(WideToUtf8(ChangesFile));
            } catch (const std::exception& E) {
              // The monitor could not take its change list back, so only a complete run is sure to
              // cover those changes.
              Pass.Monitor->NeedCompleteRun.store(true);
              TimerLine(" " + WideToUtf8(Name) + ": " + E.what() + ", the next run is a complete run");
            }
          }
          TScheduleEntry& E2 = Schedule[static_cast<size_t>(Idx)];
          // Only an unread profile gets this 30 s retry; a loaded one had its next run computed
          // before the start.
          if (!Ok && P == nullptr) {
            const TDateTime Now = ScheduleNow();
            E2.schNextRun = Now + 30 * kSecond;
            ApplyRetrySpacing(E2, Now);
            ShowTimeInGrid(Idx, E2.schNextRun);
            E2.schFlags |= schStartFailed;
            if (Detailed)
              TimerLine(" Postponing " + WideToUtf8(Name) + " until " + FormatDateTime("c", E2.schNextRun));
          } else if (Ok) {
            Pass.Started = true;
            E2.schFlags &= static_cast<uint8_t>(~schStartFailed);
            // The reported changes went with this run.
            E2.schChangesReported = false;
            if (P != nullptr) {
              if (!P->RealTimeDetailsOnly) P->LastRun = ScheduleNow();
              if (P->LastRunResult.find(u"Error copying, will retry next time:") == WideString::npos) {
                P->LastRunResult.clear();
                WriteSettingsText("rep_" + EncodeIniKey(Name), "", "Reports");
              }
              Pass.FieldsSaved = true;
            }
          }
          TableChanged = true;
        }
      } else {
        // This run holds the main thread until it ends. Started is set whatever the result.
        if (Detailed) TimerLine(" Running " + WideToUtf8(Name));
        (void)RunProfileInScheduler(*P);
        Pass.Started = true;
        if (Detailed) TimerLine(" Completed " + WideToUtf8(Name));
      }
    } catch (const NothingToStart&) {
      Pass.Started = false;
    } catch (const std::exception& E) {
      ReportTimerException(E, "Timer1I / ");
      Pass.Started = false;
    }
    }
    P = Pass.Profile.get();
    // After a cancelled run the user is asked whether to stop scheduling altogether; during a
    // shutdown it stops without the question.
    if (P != nullptr && P->Canceled && !P->RerunScheduled && !P->IsOutOfTimeWindow(false) &&
        StopForTodayRequest <= 0 && !StopRequest) {
      if (ShutdownFlag.load() || AskStopScheduler()) StopScheduler(u"");
    }
    UpdateSchedulerControls(false);
    Pass.RefTime = Pass.DueTime;
    // A profile that runs only on its monitor keeps its marker; a
    // time-scheduled one goes on to its next scheduled run.
    if (P != nullptr && !Pass.NextTimeComputed && !(Pass.WaitsForMonitor && !P->ScheduledNormally))
      CalculateTheNextTimeAndSaveProfile(Pass);
    // The pointer is compared with the registered monitor before it is used, because the monitor
    // may have been removed or replaced during the run.
    if (Active && Pass.Monitor != nullptr && P != nullptr && P->ScheduledNormally &&
        FindMonitor(P->Name) == Pass.Monitor) {
      Pass.Monitor->NextFullRun.store(P->NextFullRun);
      if (Detailed) TimerLine(WideToUtf8(Name) + ": set NextFullRun=" + FormatDateTime("c", P->NextFullRun));
    }
    NextValid = false;
    NoteActivity("All Done");
  } catch (...) {
    if (Pass.Profile) {
      NoteActivity("Freeing\r\n" + WideToUtf8(Name));
      Pass.Profile.reset();
    }
    throw;
  }
  if (Pass.Profile) {
    NoteActivity("Freeing\r\n" + WideToUtf8(Name));
    Pass.Profile.reset();
    NoteActivity("Freed Profile");
  }
  // A hold that was meant to last for this entry is lifted here.
  if (ResetProgressAfterPass) {
    GlobalHoldFlag.store(false);
    ResetProgressAfterPass = false;
  }
}
