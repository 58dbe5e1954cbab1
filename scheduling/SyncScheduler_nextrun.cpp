// The next run of the entry a work pass handles: markers for profiles that
// are not time-scheduled, postponements, repeat runs, the retry spacing,
// real-time and availability profiles, and unscheduling when no later time
// is found. The calendar arithmetic is the profile's FindNextProfileTime.
#include "engine/profile/SyncProfileBaseClass_schedule.h"
#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "filesystem/SyncFileStuff_services.h"
#include "scheduling/SyncScheduler.h"

namespace {
constexpr TDateTime kSecond = 1.0 / 86400.0;
}  // namespace

void TdmScheduler::CalculateTheNextTimeAndSaveProfile(TSchedulePass& Pass) {
  tProfile& P = *Pass.Profile;
  TScheduleEntry& E = Schedule[static_cast<size_t>(Pass.Index)];
  const std::string Name = WideToUtf8(P.Name);
  Pass.NextTimeComputed = true;
  Pass.RefTime = Pass.DueTime;
  if (!SettingsFileNotWritable.load() && !Pass.FieldsSaved) {
    if (!P.SaveSpecificFields(false, true, true, true, false)) Pass.FieldsSaved = true;
  }
  auto Accept = [&] {
    E.schPlannedRun = E.schNextRun;
    ShowTimeInGrid(Pass.Index, E.schNextRun);
    P.NextDateTime = E.schNextRun;
  };
  if (!P.ScheduledNormally) {
    bool Applied = true;
    if (P.Realtime || P.RunWhenAvailable) {
      E.schNextRun = ScheduleNow() + 2 * kSecond;
      TDateTime NextStart = 0;
      if (P.TimeWindow.Enabled && !IsWithinTimeWindow(P.TimeWindow, NextStart, false, E.schNextRun, true))
        E.schNextRun = NextStart;
    } else if (P.RunUponStartUp) {
      E.schNextRun = MarkerWaitingForLogOn;
    } else if (P.RunUponShutDown) {
      E.schNextRun = MarkerWaitingForLogOff;
    } else {
      Applied = false;
    }
    if (Applied) Accept();
  } else {
    // The reschedule option is set for every profile here (it has no
    // stored form), so a time-scheduled profile is always computed.
    NoteActivity("Rescheduling \r\n" + Name);
    if (TimerLogLevel.load() >= 10) TimerLog("Scheduler: Finding next profile time for " + Name);
    const TDateTime Now = ScheduleNow();
    Pass.Now = Now;
    const TDateTime SavedNextFull = P.NextFullRun;
    bool Stop = false;
    if (ResumeAt > Now) {
      P.RerunScheduled = false;
      E.schNextRun = ResumeAt;
      P.FindNextProfileTime(E.schNextRun, true, 0.0, false, true, Stop);
    } else if (Pass.PostponedForLimit) {
      if (RefuseRecentStart(P.Name)) {
        E.schNextRun = Now + 30 * kSecond;
        TimerLine(" Postponing " + Name + " because it is running.", true);
      } else {
        E.schNextRun = Now + 9 * kSecond;
      }
    } else if (P.RerunScheduled) {
      E.schNextRun = Now + P.RetryAfterSeconds * kSecond;
    } else {
      P.FindNextProfileTime(E.schNextRun, true, 0.0, true, false, Stop);
    }
    ApplyRetrySpacing(E, Now);
    const bool RealTimeOrAvailable = P.Realtime || P.RunWhenAvailable;
    if (RealTimeOrAvailable && (Pass.Started || P.LastRunResult == u"Nothing to be done") &&
        P.LastRunResult.find(u"INCOMPLETE: ") == WideString::npos) {
      if (P.Realtime) {
        if (E.schChangesReported) {
          E.schNextRun = Now + kSecond;
        } else {
          E.schNextRun = MarkerMonitoringFolders;
          if (TimerLogLevel.load() >= 5)
            TimerLine(Name + ": CalculateTheNextTimeAndSaveProfile: SPECIALTIMEMONITORINGFOLDERS", true);
        }
        if (SavedNextFull >= Now && P.NextFullRun > SavedNextFull) {
          P.NextFullRun = SavedNextFull;
          if (TimerLogLevel.load() >= 5)
            TimerLog(Name + ": Reinstating original next full run time=" + FormatDateTime("c", SavedNextFull));
        }
      } else {
        const TDateTime Interval =
            P.UseMinimumPause ? (P.PauseHours + P.PauseMinutes / 60.0) / 24.0 : 0.0;
        if (E.schNextRun < Now + Interval) E.schNextRun = Now + Interval;
      }
    }
    Pass.ComputationFailed = !(E.schNextRun > Pass.RefTime);
    if (Pass.ComputationFailed) {
      TimerLine(" Not OK, schNextRun=" + FormatDateTime("c", E.schNextRun) + " < n=" + FormatDateTime("c", Pass.RefTime),
                true);
    } else {
      Accept();
    }
    if (TimerLogLevel.load() >= 5)
      TimerLog("Found Next Time For " + Name + ": " + NextRunTimeToText(false, false, E.schNextRun, true));
    NoteActivity("Postprocessing\r\n" + Name);
    if (Pass.ComputationFailed) {
      TimerLine(" Not OK, unscheduling this profile!", true);
      P.ScheduledNormally = false;
      E.schNextRun = 0;
      E.schPlannedRun = 0;
      P.NextDateTime = 0;
      SetGridCell(0, Pass.Index + 1, "");
      NoteActivity("   --> this profile won't run again.");
    }
  }
  NoteActivity("Saving \r\n" + Name);
  if (!SettingsFileNotWritable.load() && !Pass.FieldsSaved) (void)P.SaveSpecificFields(false, true, true, false, true);
}
