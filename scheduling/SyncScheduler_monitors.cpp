// The scheduler's side of the real-time and availability monitors: one
// monitor per profile made from the profile's settings, the test of a due
// entry against its monitor, the change list handed to a real-time run, and
// the state notices that bring a profile's run forward.
#include <sstream>

#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/NxGlobal.h"
#include "scheduling/SyncScheduler.h"

namespace {

constexpr TDateTime kSecond = 1.0 / 86400.0;
const char* YN(bool B) { return B ? "Y" : "N"; }

// The masks of a ";"-separated list; a list that is exactly "*" says
// nothing and is not kept.
std::vector<std::string> MaskList(const WideString& Masks) {
  std::vector<std::string> Out;
  std::stringstream In(WideToUtf8(Masks));
  for (std::string Item; std::getline(In, Item, ';');)
    if (!Item.empty()) Out.push_back(Item);
  if (Out.size() == 1 && Out[0] == "*") Out.clear();
  return Out;
}

}  // namespace

TCheckNetworkThread* TdmScheduler::GetOrCreateMonitor(const WideString& Name, tProfile* Profile) {
  if (TCheckNetworkThread* Found = FindMonitor(Name)) return Found;
  if (Profile == nullptr) return nullptr;
  tProfile& P = *Profile;
  if (TimerLogLevel.load() >= 7) TimerLine(" Creating new network monitor.", true);
  try {
    P.CheckRightVolumeName(true);
  } catch (const std::exception& E) {
    // A volume that is not there yet: the monitor waits for it.
    if (TimerLogLevel.load() >= 5) TimerLine(WideToUtf8(Name) + ": " + E.what());
  }
  P.ExpandedLeftPath = P.ExpandVariables(P.LeftPath);
  P.ExpandedRightPath = P.ExpandVariables(P.RightPath);
  P.PrepMasks(false);
  auto M = std::make_unique<TCheckNetworkThread>();
  M->ProfileName = Name;
  M->LeftBase = P.ExpandedLeftPath;
  M->RightBase = P.ExpandedRightPath;
  M->Realtime = P.Realtime;
  M->RunWhenAvailable = P.RunWhenAvailable;
  M->WatchLeft = P.LeftToRight;
  M->WatchRight = P.RightToLeft;
  M->MonitorSubfolders = P.Subfolders;
  M->RunCompletelyOnce = P.RunCompletelyOnce;
  M->RealtimeDelaySeconds = P.RealtimeDelaySeconds;
  M->FolderMode = P.RealtimeFolderMode;
  M->NextFullRun.store(P.ScheduledNormally ? P.NextDateTime : 0);
  const int32_t Wait = P.RunWhenAvailable ? P.MonitoringIntervalSeconds : 20;
  M->MonitoringIntervalSeconds = Wait > 0 ? Wait : 20;
  M->LeftDrive = P.Connection1;
  M->RightDrive = P.Connection2;
  M->Inclusions = MaskList(P.FileMasks);
  M->Exclusions = MaskList(P.ExcludeFileMasks);
  if (tSyncMainFormBase* Host = HostForm()) M->StatusLogFolder = WideToUtf8(Host->LogFolder);
  TCheckNetworkThread* Made = AddMonitor(std::move(M));
  if (TimerLogLevel.load() >= 7) TimerLine(" Set parameters for network monitor for " + WideToUtf8(Name));
  Made->Start();
  return Made;
}

void TdmScheduler::ResourceAndMonitorTest(TSchedulePass& Pass, const WideString& Name) {
  TScheduleEntry& E = Schedule[static_cast<size_t>(Pass.Index)];
  auto Load = [&] {
    Pass.ProfileRead = LoadProfileByName(Name, Pass.Profile);
    if (!Pass.ProfileRead) Pass.Profile.reset();
  };
  TCheckNetworkThread* M = GetOrCreateMonitor(Name, Pass.Profile.get());
  if (M == nullptr) {
    // The monitor that reported the changes is gone: a new one, from the
    // profile read again.
    E.schChangesReported = false;
    Load();
    M = GetOrCreateMonitor(Name, Pass.Profile.get());
  } else if (M->NeedCompleteRun.load() && !Pass.Profile) {
    Load();
  }
  Pass.Monitor = M;
  // A profile that cannot be read has no monitor: it is started by name
  // (and retried when that fails).
  if (M == nullptr) return;
  tProfile* P = Pass.Profile.get();
  const bool Detailed = TimerLogLevel.load() >= 5;
  const bool Flags = M->ResourceIsAvailable.load() || M->SchedulerHasBeenNotified.load();
  const bool RealtimeActive = (E.schFlags & schRealtimeActive) != 0;
  const bool Wanted =
      Flags && ((!RealtimeActive && (P == nullptr || !P->Realtime)) || M->ChangedItemCount() > 0 ||
                M->NeedCompleteRun.load());
  // A refused run keeps the flags and the changes: the monitor reports
  // them only once, so the entry itself comes back for them.
  Pass.RefusedWhileWanted = Wanted && RefuseRecentStart(Name);
  if (Wanted && !Pass.RefusedWhileWanted) {
    Pass.StartAllowed = true;
    if (Detailed)
      TimerLine(std::string(" ResourceIsAvailable=") + YN(M->ResourceIsAvailable.load()) +
                    ", SchedulerHasBeenNotified=" + YN(M->SchedulerHasBeenNotified.load()),
                true);
    M->ResourceIsAvailable.store(false);
    M->SchedulerHasBeenNotified.store(false);
    if (M->NeedCompleteRun.load()) {
      if (Detailed) TimerLine("Needs complete run:" + WideToUtf8(Name));
      M->CompleteRunRequested.store(true);
    }
    M->NeedCompleteRun.store(false);
    if (RealtimeActive) M->WakeMonitor();
    // The run's next run is computed from the profile.
    if (!Pass.Profile) Load();
  } else {
    Pass.StartAllowed = false;
    M->WakeMonitor();
    if (P != nullptr)
      E.schFlags = static_cast<uint8_t>((E.schFlags & ~schRealtimeActive) | (P->Realtime ? schRealtimeActive : 0));
    if (Detailed) TimerLine(" Monitoring started for " + WideToUtf8(Name), true);
  }
}

bool TdmScheduler::TakeRealtimeChanges(TSchedulePass& Pass, WideString& ChangesFile) {
  ChangesFile.clear();
  const TScheduleEntry& E = Schedule[static_cast<size_t>(Pass.Index)];
  const bool Realtime = Pass.Profile ? Pass.Profile->Realtime : (E.schFlags & schRealtimeActive) != 0;
  if (Pass.Monitor == nullptr || !Realtime || FindMonitor(Utf8ToWide(E.schProfileName)) != Pass.Monitor) return true;
  std::string File;
  bool FullRun = false, NothingToDo = true;
  WriteChangeList(*Pass.Monitor, File, FullRun, NothingToDo);
  if (NothingToDo) return false;
  // A change list that could not be written leaves its items with the
  // monitor; the run compares everything.
  ChangesFile = Utf8ToWide(File);
  if (TimerLogLevel.load() >= 5)
    TimerLine(" " + E.schProfileName + (FullRun || File.empty() ? ": complete run" : ": change list " + File));
  return true;
}

void TdmScheduler::HandleMonitorMessage(int32_t State, const TMonitorNotice& Notice) {
  if (TimerLogLevel.load() >= 7)
    TimerLine(" Monitor message " + std::to_string(State) + " for " + WideToUtf8(Notice.ProfileName));
  ApplyMonitorNotice(State, Notice);
}

int32_t TdmScheduler::ApplyMonitorNotice(int32_t State, const TMonitorNotice& Notice) {
  const int32_t Idx = IndexOfProfileW(Notice.ProfileName);
  if (Idx < 0) return -1;
  TScheduleEntry& E = Schedule[static_cast<size_t>(Idx)];
  if (TimerLogLevel.load() >= 7) {
    TimerLine(": found as sched profile #" + std::to_string(Idx + 1));
    TimerLine(" " + E.schProfileName + ": Notif Rcv, state=" + std::to_string(State));
  }
  if (State == 3) {
    TDateTime Due = ScheduleNow() + (Notice.RunImmediately ? 5 : Notice.DelaySeconds) * kSecond;
    if (E.schRetryNotBefore > 0 && Due < E.schRetryNotBefore) Due = E.schRetryNotBefore;
    if (E.schNextRun > Due) E.schNextRun = Due;
    if (TimerLogLevel.load() >= 5)
      TimerLine(" " + E.schProfileName + ": next run due to real-time = " + FormatDateTime("c", E.schNextRun));
    E.schPlannedRun = 0;
    E.schChangesReported = true;
  } else if (State == 4) {
    E.schNextRun = Notice.ProposedNextRun;
  } else if (IsMarker(E.schNextRun)) {
    E.schNextRun = State == 2 ? MarkerMonitoringFolders : MarkerWaitingForAvailability;
  } else {
    return Idx;
  }
  ShowTimeInGrid(Idx, E.schNextRun);
  NextValid = false;
  TableChanged = true;
  return Idx;
}
