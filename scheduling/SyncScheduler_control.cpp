// TdmScheduler around the work pass: starting and stopping the scheduler,
// stopping for today, the status line, the table built from the stored
// profiles, loading a profile, a run inside the scheduler, stopping a
// profile and the entries of runs started by hand.
#include <cmath>
#include <csignal>

#include "engine/profile/SyncProfileBaseClass_schedule.h"
#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxUtils_settings.h"
#include "host/notify/SyncEmail.h"
#include "scheduling/MultiCom.h"
#include "scheduling/SyncPipeClient.h"
#include "scheduling/SyncScheduler.h"
#include "scheduling/SyncPipeServer.h"

namespace {

// Runs the scheduler's state from start to stop and fills the Schedule table that its timer works
// from. LoadScheduleTable turns stored profiles into entries, the start and resume code moves
// their next-run times forward, and a run writes its result back into its entry. Schedule is
// shared state: replacing or appending goes through ScheduleLocks, and an index into it holds only
// until the next reload. Whatever changes a next-run time or the table clears NextValid, because
// NextTime then no longer counts. Profiles from a user's session are held in HandedOverRuns until
// a table load knows their names.
constexpr TDateTime kSecond = 1.0 / 86400.0;
// TDateTime counts in days, so 5.0 / 1440.0 is five of a day's 1440 minutes and differences of two
// times compare with it directly.
constexpr TDateTime kFreshContact = 5.0 / 1440.0;  // 5 minutes

std::string ConfigText() {
  // A store set for the current thread takes precedence over the main one; with neither, the
  // settings are reported as coming from the registry.
  TNxCustomINIFile* Store = ThreadSettingsStore != nullptr ? ThreadSettingsStore : MainSettingsStore.load();
  if (Store == nullptr) return "Using Registry";
  std::string Text = "Using config file " + WideToUtf8(Store->FileName());
  if (SettingsFileNotWritable.load()) Text += ": WARNING: config file is READ-ONLY";
  return Text;
}

}  // namespace

// ResumeTime 0 starts at once; a later time holds entries back until then. The early returns leave
// Active false and the timer untouched, so a failed pipe means the scheduler does not start at
// all.
void TdmScheduler::StartScheduler(TDateTime ResumeTime) {
  if (TimerLogLevel.load() > 0) TimerLog("In StartScheduler");
  NextValid = false;
  const TDateTime Now = ScheduleNow();
  // Only the first start is recorded; stopping and starting again keeps the earlier time.
  if (FirstStart == 0) FirstStart = Now;
  if (PublishStatus) {
    // These checks also cover SendSchedulerTable further down, which uses PipeServer without
    // testing it again.
    if (PipeServer == nullptr) {
      if (TimerLogLevel.load() >= 1) TimerLog("Not starting due to not Assigned(dmSyncPipeServer)");
      return;
    }
    if (!PipeServer->UseMainPipe()) {
      if (TimerLogLevel.load() >= 1) TimerLog("Not starting due to not dmSyncPipeServer.Pipe.PipeCreatedOK");
      return;
    }
    PipeServer->UpdateRecord([](TSchedulerPipeRecord& R) {
      R.NextRun = 0;
      R.CurrentRow = 0;
      R.ProfileRunning = false;
      R.SchedulerActive = true;
    });
  }
  // ResumeAt has to be set before RescheduleFromResumeTime, which takes its limit from this field
  // and not from a parameter.
  ResumeAt = ResumeTime;
  ShowStatus(true, StatusConfiguration, "", ConfigText());
  if (TimerLogLevel.load() >= 5) TimerLine(" Starting Scheduler", true);
  if (ResumeAt > Now) RescheduleFromResumeTime();
  // Joins the channels and asks the other processes what they run.
  if (dmMultiCom != nullptr) {
    dmMultiCom->StartMultiCom(true, false);
    dmMultiCom->SendCommand(mcEnquiry, u"", u"", false, 0, false, 0, false, TargetEveryone);
  }
  // Entries parked on a waiting or monitoring marker get a real time again: two seconds from now,
  // or the resume time if that is later. Started at 10:00:00 with a resume time of 12:00:00, they
  // are released at 12:00:00.
  TDateTime Release = Now + 2 * kSecond;
  if (ResumeAt > Release) Release = ResumeAt;
  for (size_t I = 0; I < Schedule.size(); ++I) {
    TScheduleEntry& E = Schedule[I];
    if (E.schNextRun == MarkerWaitingForAvailability || E.schNextRun == MarkerMonitoringFolders) {
      E.schNextRun = Release;
      ShowTimeInGrid(static_cast<int32_t>(I), Release);
    }
  }
  NotifyService();
  if (PublishStatus) PipeServer->SendSchedulerTable();
  Timer1.SetInterval(1000);
  // Active is set before the timer is enabled, so a tick never finds the scheduler still marked as
  // stopped.
  Active = true;
  Timer1.SetEnabled(true);
  SetExternalSchedulerState(true, true);
  UpdateSchedulerControls(true);
  if (TimerLogLevel.load() >= 5) {
    TimerLine(" Scheduler Started", true);
    LogScheduledProfiles();
  }
}

// Undoes StartScheduler and also ends the folder monitors. Reason goes only into the status line.
// Next-run times in Schedule are not changed here.
void TdmScheduler::StopScheduler(const WideString& Reason, bool QuietAtStartup) {
  if (PublishStatus && PipeServer != nullptr)
    PipeServer->UpdateRecord([](TSchedulerPipeRecord& R) {
      R.SchedulerActive = false;
      R.CurrentRow = 0;
    });
  TimerLine(" Stopping Scheduler", true);
  NextValid = false;
  ResumeAt = 0;
  Timer1.SetEnabled(false);
  Active = false;
  StopAllMonitors();
  SetExternalSchedulerState(false, true);
  // Both conditions must hold: the caller asked for quiet and the object is at most five seconds
  // old. A stop at 4 s shows no status, one at 6 s does.
  const bool Quiet = QuietAtStartup && ScheduleNow() - CreatedAt <= 5 * kSecond;
  if (!Quiet) ShowStatus(true, StatusStoppingReason, "", WideToUtf8(Reason));
  if (!Quiet) ShowStatus(true, StatusStopped, "", WideToUtf8(Reason));
  if (ScheduleGrid != nullptr)
    for (int32_t Row = 1; Row < ScheduleGrid->RowCount(); ++Row) {
      const std::string Text = ScheduleGrid->Cell(0, Row);
      if (Text == "Waiting For Availability" || Text == "Monitoring Folders") ScheduleGrid->SetCell(0, Row, "");
    }
  UpdateSchedulerControls(false);
  if (TFSyncEmail* Mail = FSyncEmail.load()) Mail->SendDigest(true, false, false, ScheduleNow());
}

void TdmScheduler::StopForToday(TDateTime Day) {
  StopForTodayRequest = 0;
  NextValid = false;
  // Dropping the fraction gives midnight at the start of Day, and adding 1 gives the following
  // midnight: 45000.6 becomes 45001.0.
  ResumeAt = static_cast<double>(static_cast<int64_t>(Day)) + 1;
  NextTime = 0;
  RescheduleFromResumeTime();
}

// Moves each entry due more than ten seconds before ResumeAt to a time at or after it. An entry
// whose profile cannot be loaded keeps its time.
void TdmScheduler::RescheduleFromResumeTime() {
  for (size_t I = 0; I < Schedule.size(); ++I) {
    TScheduleEntry& E = Schedule[I];
    if (!(E.schNextRun + 10 * kSecond < ResumeAt)) continue;
    std::unique_ptr<tProfile> P;
    if (!LoadProfileByName(Utf8ToWide(E.schProfileName), P)) continue;
    const TDateTime Yesterday = static_cast<double>(static_cast<int64_t>(ScheduleNow())) - 1;
    // Keeps the time of day but moves an old date up to yesterday, so the loop below has few steps
    // to take. An entry last due 40 days ago at 14:30 continues from yesterday 14:30.
    if (E.schNextRun < Yesterday) E.schNextRun = Yesterday + (E.schNextRun - static_cast<int64_t>(E.schNextRun));
    bool Stop = false;
    do {
      const TDateTime Before = E.schNextRun;
      P->FindNextProfileTime(E.schNextRun, false, ResumeAt, true, true, Stop);
      // Ends the loop when the search reports a stop or does not get past the previous time;
      // without the second test, an unchanged time below ResumeAt would loop forever.
      if (Stop || !(E.schNextRun > Before)) break;
    } while (E.schNextRun < ResumeAt);
    // If no later time was found, the entry falls due at ResumeAt itself.
    if (Stop || E.schNextRun < ResumeAt) E.schNextRun = ResumeAt;
    ShowTimeInGrid(static_cast<int32_t>(I), E.schNextRun);
  }
}

void TdmScheduler::ShowNextRunStatus() {
  if (!NextValid) return;
  std::string Text;
  // A marker stands for a waiting state and is no date, so it is shown as text and never formatted
  // as a time.
  if (IsMarker(NextTime)) {
    Text = "Scheduler is running. " + MarkerText(NextTime) + ".";
  } else {
    Text = "Scheduler is running.\r\nNext profile starts on " + FormatDateTime("ddddd", NextTime) + " at " +
           FormatDateTime("tt", NextTime);
  }
  ShowStatus(true, StatusRunning, "", Text);
  if (TimerLogLevel.load() >= 5) TimerLine(Text);
  if (ScheduleGrid != nullptr) ScheduleGrid->Repaint();
}

// Profile is replaced by a new object even when reading fails, so callers have to test the result
// before using its settings.
bool TdmScheduler::LoadProfileByName(const WideString& Name, std::unique_ptr<tProfile>& Profile) {
  Profile = CreateProfileObject();
  Profile->Name = Name;
  return Profile->ReadFromReg(false);
}

TDateTime MissedRunCatchUpTime(TDateTime Now) {
  // In whole seconds, so that 10:00:45 gives 10:02:00 whatever the
  // rounding of the day fraction.
  const int64_t Seconds = static_cast<int64_t>(std::llround(Now * 86400.0));
  // Adding 75 before the whole division puts the result 16 to 75 seconds ahead. 10:00:44 gives
  // 10:01:00, 16 s away; one second later 10:01:00 would be only 15 s away, so 10:02:00 is taken.
  return static_cast<double>((Seconds + 75) / 60) / 1440.0;
}

// Returns false when the stored time is still usable, and true when a new one was worked out and
// put into P.NextDateTime. The caller uses this to decide whether to save. Next is set in both
// cases.
bool PlanNextRunFromNow(tProfile& P, TDateTime Now, TDateTime& Next) {
  Next = P.NextDateTime;
  if (Next > 0 && !P.NextRunIsStale(false, Next, Now)) return false;
  bool Missed = false;
  P.FindNextProfileTime(Next, false, Now, false, true, Missed);
  // A missed whole-day run is made up soon: at the first full minute more
  // than 15 s ahead, moved on when the time window forbids it.
  if (Missed && P.IsWholeDaySchedule()) {
    Next = MissedRunCatchUpTime(Now);
    TDateTime Allowed = Next;
    if (!IsWithinTimeWindow(P.TimeWindow, Allowed, false, Next, false))
      P.AdjustNextDailyRun(Next, true, Now + 10 * kSecond);
  }
  // What is stored is what the table shows.
  P.NextDateTime = Next;
  return true;
}

void StoreNextRunAsPlanned(tProfile& P) {
  TDateTime Planned = 0;
  // The flag is dropped because the result wanted here is the side effect on P.NextDateTime.
  // Profiles without a normal schedule are left alone.
  if (P.ScheduledNormally) (void)PlanNextRunFromNow(P, ScheduleNow(), Planned);
}

// Builds the new table beside the old one, so the callback can still look up what Schedule holds
// for the same name. Old entries that no longer qualify disappear, including those
// AddManualRunningProfile added for unscheduled profiles.
void TdmScheduler::LoadScheduleTable() {
  const TDateTime Now = ScheduleNow();
  std::vector<TScheduleEntry> Table;
  bool Risky = false;
  EnumProfiles(HostForm(), nullptr, false, [&](const WideString& Name, const std::string& Options, void*) {
    // An option string of 1000 characters or fewer is no profile's.
    if (Options.size() <= 1000) return;
    std::unique_ptr<tProfile> P;
    if (!LoadProfileByName(Name, P) || P->Disabled) return;
    if (!(P->ScheduledNormally || P->Realtime || P->RunWhenAvailable || P->RunUponStartUp || P->RunUponShutDown))
      return;
    if (P->HasRiskyUnattendedSettings(true)) Risky = true;
    TScheduleEntry E;
    E.schProfileName = CutUtf8(WideToUtf8(Name), 255);
    E.schLeftPath = CutUtf8(WideToUtf8(DisplayPath(P->LeftPath)), 255);
    E.schRightPath = CutUtf8(WideToUtf8(DisplayPath(P->RightPath)), 255);
    E.schLastRun = P->LastRun;
    // A stored result of "Running" is not an outcome, so the status starts blank.
    E.schStatusText = CutUtf8(WideToUtf8(P->LastRunResult == u"Running" ? WideString() : P->LastRunResult),
                              ScheduleStatusTextMax);
    if (P->ScheduledNormally) {
      TDateTime Next = 0;
      if (PlanNextRunFromNow(*P, Now, Next)) (void)P->SaveSpecificFields(false, true, true, false, true);
      E.schNextRun = Next;
    } else if (P->Realtime || P->RunWhenAvailable) {
      E.schNextRun = Now + 2 * kSecond;
    } else {
      // With both options set, start-up wins and the entry waits for log-on.
      E.schNextRun = P->RunUponStartUp ? MarkerWaitingForLogOn : MarkerWaitingForLogOff;
    }
    E.schPlannedRun = E.schNextRun;
    // What the running scheduler learnt of this profile stays.
    const int32_t Old = IndexOfProfile(E.schProfileName);
    if (Old >= 0) {
      const TScheduleEntry& O = Schedule[static_cast<size_t>(Old)];
      E.schLastContact = O.schLastContact;
      E.schFlags = O.schFlags;
      E.schUseOverrides = O.schUseOverrides;
      E.schRetryNotBefore = O.schRetryNotBefore;
      E.schRetryInterval = O.schRetryInterval;
      // Contact three minutes ago keeps the live status; after six minutes the stored result is
      // shown.
      if (Now - O.schLastContact < kFreshContact) E.schStatusText = O.schStatusText;
      // The run a folder monitor asked for (its changes are waiting) keeps
      // the time the profile's real-time delay gave it: the reload would
      // otherwise start it within two seconds of any profile list change.
      if (!P->ScheduledNormally && (P->Realtime || P->RunWhenAvailable) && O.schChangesReported &&
          O.schNextRun > E.schNextRun && !IsMarker(O.schNextRun)) {
        // For a reload at 10:00:00 the time computed above is 10:00:02; a run the monitor set for
        // 10:05:00 stays at 10:05:00.
        E.schNextRun = O.schNextRun;
        E.schPlannedRun = O.schPlannedRun;
        E.schChangesReported = true;
      }
      // A start-up or shut-down profile handed over with a start time keeps
      // that time until it has run.
      if (!P->ScheduledNormally && !P->Realtime && !P->RunWhenAvailable && !IsMarker(O.schNextRun) &&
          O.schNextRun > O.schLastRun) {
        // Once the last run is no longer earlier than the start time, this is skipped and the
        // entry returns to its log-on or log-off marker.
        E.schNextRun = O.schNextRun;
        E.schPlannedRun = O.schPlannedRun;
      }
    }
    Table.push_back(std::move(E));
  });
  // The swap happens with the table locked for resizing, and the lock count is set to the new size
  // before others get in.
  ScheduleLocks.LockForResize();
  Schedule = std::move(Table);
  ScheduleLocks.SetCountAndUnlock(static_cast<int32_t>(Schedule.size()));
  RiskyUnattendedFound = Risky;
  NextValid = false;
  TableChanged = true;
  // Runs handed over before this load.
  std::vector<THandedOverRun> Waiting;
  // Swapping empties the member first, so each waiting run is handled once. One whose name is
  // still not in the table is dropped, with a log line. This comes after the unlock because
  // StartHandedOverRun enters the same locks.
  Waiting.swap(HandedOverRuns);
  for (const THandedOverRun& W : Waiting) {
    if (IndexOfProfileW(W.ProfileName) >= 0)
      StartHandedOverRun(W.ProfileName, W.Start);
    else if (TimerLogLevel.load() > 0)
      TimerLine(" No scheduled entry for the user's profile " + WideToUtf8(W.ProfileName));
  }
}

bool TdmScheduler::RunProfileInScheduler(tProfile& Profile) {
  const std::string Name = WideToUtf8(Profile.Name);
  if (Profile.Disabled) {
    TimerLine(" Not Running Disabled Job: " + Name, true);
    return false;
  }
  Profile.ExpandedLeftPath = Profile.ExpandVariables(Profile.LeftPath);
  Profile.ExpandedRightPath = Profile.ExpandVariables(Profile.RightPath);
  UpdateSchedulerControls(true);
  ShowStatus(true, StatusProfileRunning, Name, "");
  NoteActivity("Running profile\r\n" + Name);
  bool Result = false;
  const int32_t Idx = IndexOfProfileW(Profile.Name);
  // Points at the caller's profile for the length of the run and is cleared again below, before
  // InternalRunEnded.
  InternalRun = &Profile;
  Profile.RunStartTime = ScheduleNow();
  ++InternalRunCount;
  if (Idx >= 0) {
    Schedule[static_cast<size_t>(Idx)].schFlags |= schRunning;
    // Cleared before the run, so that a change reported while it is running is not wiped
    // afterwards.
    Schedule[static_cast<size_t>(Idx)].schChangesReported = false;
  }
  ++RunIdCounter;
  try {
    // The mask keeps the run id from turning negative in an int32_t: counter 0x80000001 gives id
    // 1.
    Result = Profile.Run(true, true, HostQuery(), false, static_cast<int32_t>(RunIdCounter & 0x7FFFFFFF));
  } catch (const std::exception& E) {
    LogAndShowMessage(Utf8ToWide(E.what()), false, true, nullptr);
    // A run that throws is recorded as an error result, and control goes on to the clean-up below,
    // so the running flag and InternalRun do not stay set.
    Profile.LastRunResult = u"ERROR: " + Utf8ToWide(E.what());
    WriteSettingsText("rep_" + EncodeIniKey(Profile.Name), WideToUtf8(Profile.LastRunResult), "Reports");
    if (!Profile.RealTimeDetailsOnly) Profile.LastRun = ScheduleNow();
    Result = false;
  }
  InternalRun = nullptr;
  InternalRunEnded(Profile);
  // The table may have been reloaded during the run: the entry is found
  // again by its name (or is gone).
  const int32_t After = IndexOfProfileW(Profile.Name);
  if (After >= 0) {
    TScheduleEntry& E = Schedule[static_cast<size_t>(After)];
    E.schFlags &= static_cast<uint8_t>(~schRunning);
    E.schStatusText = CutUtf8(WideToUtf8(Profile.LastRunResult), ScheduleStatusTextMax);
    if (TimerLogLevel.load() >= 5)
      TimerLine(" After Run, " + Name + " schLastRun set from " + FormatDateTime("c", E.schLastRun) + " to " +
                FormatDateTime("c", Profile.LastRun));
    E.schLastRun = Profile.LastRun;
    // The earliest retry counts from the end of the run. A pause of 1 hour 30 minutes is 1.5 / 24
    // = 0.0625 days; without a minimum pause it is five seconds.
    E.schRetryNotBefore = ScheduleNow() + (Profile.UseMinimumPause
                                               ? (Profile.PauseHours + Profile.PauseMinutes / 60.0) / 24.0
                                               : 5 * kSecond);
  }
  NoteActivity("Done with\r\n" + Name);
  return Result;
}

// Tries each route in turn without stopping at the first that applies: a thread here, a child
// process, then other processes.
void TdmScheduler::StopProfile(const WideString& ProfileName) {
  (void)CancelProfileThread(ProfileName);
  // A separate program of this scheduler gets SIGTERM: it cancels its run,
  // which writes its result.
  RunningLocks.EnterArrayStable();
  for (TRunningProcessEntry& E : RunningProcesses)
    if (E.ProfileName == ProfileName) {
      E.StopRequested = 1;
      auto It = children_.find(E.RunID);
      // An entry with no known child is still flagged as stop requested, but gets no signal.
      if (It != children_.end()) (void)It->second.Signal(SIGTERM);
    }
  RunningLocks.LeaveArrayStable();
  // Wherever else it runs, its process cancels it: over the message
  // channels when this process takes part in them, else the scheduler
  // program is asked over its main pipe.
  if (dmMultiCom != nullptr && (dmMultiCom->IsServer || dmMultiCom->IsForwardingClient)) {
    dmMultiCom->SendCommand(mcStopProfile, ProfileName, u"", false, 0, false, 0, false, TargetEveryone);
  } else if (SchedulerRecordExists()) {
    // The command itself carries no profile name, so the name must be in the shared record before
    // the command is sent.
    SchedulerRecord().CancelProfileName = CutUtf8(WideToUtf8(ProfileName), 255);
    (void)SendSchedulerCommand(msgCancelProfile, true, 0, false);
  }
}

void TdmScheduler::StopProfileOfRow(int32_t Index) {
  try {
    if (Index < 0 || Index >= static_cast<int32_t>(Schedule.size())) return;
    // The name is copied out first, so StopProfile does not depend on the entry still being at
    // this index.
    const WideString Name = Utf8ToWide(Schedule[static_cast<size_t>(Index)].schProfileName);
    SetGridCell(4, Index + 1, "");
    StopProfile(Name);
  } catch (const std::exception&) {
  }
}

// Exact comparison with names already cut to 255 bytes; the first match wins, and -1 means no
// entry.
int32_t TdmScheduler::IndexOfProfile(const std::string& Name) const {
  for (size_t I = 0; I < Schedule.size(); ++I)
    if (Schedule[I].schProfileName == Name) return static_cast<int32_t>(I);
  return -1;
}

// Appends without looking for an entry of the same name. The returned index is good only until the
// table is next resized or replaced.
int32_t TdmScheduler::AddManualRunningProfile(tProfile& Profile) {
  TScheduleEntry E;
  E.schFlags = schRunning;
  E.schProfileName = CutUtf8(WideToUtf8(Profile.Name), 255);
  E.schLeftPath = CutUtf8(WideToUtf8(DisplayPath(Profile.LeftPath)), 255);
  E.schRightPath = CutUtf8(WideToUtf8(DisplayPath(Profile.RightPath)), 255);
  E.schLastRun = Profile.LastRun;
  if (Profile.LastRunResult != u"Running")
    E.schStatusText = CutUtf8(WideToUtf8(Profile.LastRunResult), ScheduleStatusTextMax);
  ScheduleLocks.LockForResize();
  Schedule.push_back(E);
  ScheduleLocks.SetCountAndUnlock(static_cast<int32_t>(Schedule.size()));
  if (TimerLogLevel.load() >= 5) {
    TimerLine(" Adding manually running profile " + E.schProfileName + ", schRunning=true");
    TimerLine(" Add Manually, " + E.schProfileName + " schLastRun set to " + FormatDateTime("c", E.schLastRun));
  }
  return static_cast<int32_t>(Schedule.size()) - 1;
}

void TdmScheduler::RunUserProfile(const WideString& ProfileName, const WideString& UserName, const WideString& AppData,
                                  const WideString& LocalAppData, const WideString& UserProfile, TDateTime Start) {
  UserRunName = UserName;
  UserRunAppData = AppData;
  UserRunLocalAppData = LocalAppData;
  UserRunProfileFolder = UserProfile;
  if (IndexOfProfileW(ProfileName) < 0) {
    // The table does not know this profile yet; the next LoadScheduleTable picks the run up with
    // its start time.
    HandedOverRuns.push_back({ProfileName, Start});
    if (TimerLogLevel.load() > 0)
      TimerLine(" The user's profile " + WideToUtf8(ProfileName) + " waits for the profile list");
    return;
  }
  StartHandedOverRun(ProfileName, Start);
}

void TdmScheduler::StartHandedOverRun(const WideString& ProfileName, TDateTime Start) {
  const int32_t Index = IndexOfProfileW(ProfileName);
  if (Index < 0) return;
  ScheduleLocks.EnterArrayStable();
  // The element lock is taken only for an index the lock set covers, and the same flag decides its
  // release, in reverse order of entry.
  const bool Locked = Index < ScheduleLocks.Count();
  if (Locked) ScheduleLocks.EnterElementLock(Index);
  TScheduleEntry& E = Schedule[static_cast<size_t>(Index)];
  E.schNextRun = Start;
  // Both times are set together, and LoadScheduleTable carries both over a reload while the run is
  // outstanding.
  E.schPlannedRun = Start;
  if (Locked) ScheduleLocks.LeaveElementLock(Index);
  ScheduleLocks.LeaveArrayStable();
  NextValid = false;
  ShowTimeInGrid(Index, Start);
  if (TimerLogLevel.load() > 0)
    TimerLine(" Running " + WideToUtf8(ProfileName) + " for " + WideToUtf8(UserRunName) + " at " +
              FormatDateTime("c", Start));
}
