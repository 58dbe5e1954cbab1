// The running-process list of TdmScheduler (add, remove, refuse a recent
// start, log), the start of a run (AddProcessW: a run thread, else the
// separate program through posix_spawn) and the end notices that take runs
// off the list.
#include <cerrno>
#include <cstring>

#include "engine/profile/SyncProfileBaseClass_schedule.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "engine/run/SyncProfileRunClass.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_services.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxUtils_winapi.h"
#include "platform/WinErrors.h"
#include "scheduling/MultiCom.h"
#include "scheduling/SyncScheduler.h"

namespace {

constexpr TDateTime kSecond = 1.0 / 86400.0;
constexpr TDateTime kRecentRemoval = 0.000347222;  // 30 seconds
constexpr TDateTime kRecentStart = 5.787037e-5;    // 5 seconds

std::string DateTimeText(TDateTime T) { return FormatDateTime("c", T); }

bool ValidIndex(const std::vector<TScheduleEntry>& Table, int32_t Idx) {
  return Idx >= 0 && Idx < static_cast<int32_t>(Table.size());
}

// '"' and '%' as '%' and two hex digits.
std::string EncodeRunName(const std::string& Name) {
  std::string Out;
  for (char C : Name) {
    if (C == '"')
      Out += "%22";
    else if (C == '%')
      Out += "%25";
    else
      Out += C;
  }
  return Out;
}

}  // namespace

// ---- The list -----------------------------------------------------------------------

int32_t TdmScheduler::IndexOfRunningProfile(const WideString& ProfileName) const {
  for (size_t I = 0; I < RunningProcesses.size(); ++I)
    if (RunningProcesses[I].ProfileName == ProfileName) return static_cast<int32_t>(I);
  return -1;
}

void TdmScheduler::AddRunningProfile(const WideString& ProfileName, int32_t SchedIdx, bool CheckRecent, int32_t RunID,
                                     TDateTime LastContact, TDateTime StartedAt) {
  const std::string Name = WideToUtf8(ProfileName);
  RunningLocks.LockForResize();
  try {
    if (CheckRecent) {
      auto It = RecentRemovals.find(ProfileName);
      if (It != RecentRemovals.end()) {
        if (ScheduleNow() - It->second.RemovedAt < kRecentRemoval && RunID == It->second.RunID) {
          TimerLine(" AddRunningProfile: " + Name + ", Ignoring blocked profile which may have just ended.");
          RunningLocks.SetCountAndUnlock(static_cast<int32_t>(RunningProcesses.size()));
          return;
        }
        TimerLine(Name + ", last removed time A =" + DateTimeText(It->second.RemovedAt));
      }
    }
    const int32_t Old = IndexOfRunningProfile(ProfileName);
    if (Old >= 0) RemoveRunningProfile(Old, -1, RunningProcesses[static_cast<size_t>(Old)].RunID, false);
    TRunningProcessEntry Entry;
    Entry.ProfileName = ProfileName;
    Entry.StartedAt = StartedAt;
    Entry.LastContact = LastContact;
    Entry.RunID = RunID;
    RunningProcesses.push_back(Entry);
  } catch (...) {
    RunningLocks.SetCountAndUnlock(static_cast<int32_t>(RunningProcesses.size()));
    throw;
  }
  RunningLocks.SetCountAndUnlock(static_cast<int32_t>(RunningProcesses.size()));
  if (TimerLogLevel.load() > 4) TimerLine(" AddRunningProfile: " + Name + ", Last Contact: " + DateTimeText(LastContact));
  if (ValidIndex(Schedule, SchedIdx)) {
    Schedule[static_cast<size_t>(SchedIdx)].schFlags |= schRunning;
    if (ScheduleGrid != nullptr && ScheduleGrid->ColCount() > 4) SetGridCell(4, SchedIdx + 1, "[b]Cancel");
  }
  if (TimerLogLevel.load() > 4) LogRunningProcesses();
}

void TdmScheduler::RemoveRunningProfile(int32_t RunIdx, int32_t SchedIdx, int32_t RunID, bool UpdateNextRun) {
  if (RunIdx < 0 || RunIdx >= static_cast<int32_t>(RunningProcesses.size())) return;
  const TRunningProcessEntry& Entry = RunningProcesses[static_cast<size_t>(RunIdx)];
  if (RunID != 0 && RunID != Entry.RunID && Entry.RunID != 0) return;
  const WideString ProfileName = Entry.ProfileName;
  const std::string Name = WideToUtf8(ProfileName);
  const TDateTime Now = ScheduleNow();
  RecentRemovals[ProfileName] = TRemovalRecord{Now, RunID};
  TableChanged = true;
  if (TimerLogLevel.load() > 4) {
    TimerLine(" Removing runidx " + std::to_string(RunIdx) + " = " + Name);
    if (ValidIndex(Schedule, SchedIdx) && Schedule[static_cast<size_t>(SchedIdx)].schProfileName != Name)
      TimerLine(" ERROR - WRONG PROFILE!");
  }
  if (static_cast<size_t>(RunIdx) + 1 != RunningProcesses.size())
    RunningProcesses[static_cast<size_t>(RunIdx)] = RunningProcesses.back();
  RunningProcesses.pop_back();
  if (ValidIndex(Schedule, SchedIdx)) {
    TScheduleEntry& E = Schedule[static_cast<size_t>(SchedIdx)];
    if (UpdateNextRun && E.schRetryInterval > 0) {
      if (E.schRetryNotBefore < Now + E.schRetryInterval) E.schRetryNotBefore = Now + E.schRetryInterval;
      if (E.schNextRun < E.schRetryNotBefore) {
        E.schNextRun = E.schRetryNotBefore;
        (void)RoundNearFullMinute(E.schNextRun);
        E.schPlannedRun = E.schNextRun;
        ShowTimeInGrid(SchedIdx, E.schNextRun);
        TableChanged = true;
        NextValid = false;
      }
    }
    E.schFlags &= static_cast<uint8_t>(~schRunning);
    if (TimerLogLevel.load() > 4)
      TimerLine(" RemoveRunningProfile " + Name + ", schedidx=" + std::to_string(SchedIdx) + ", schRunning=" +
                ((E.schFlags & schRunning) != 0 ? "Y" : "N"));
    SetGridCell(4, SchedIdx + 1, "");
  }
  if (TimerLogLevel.load() > 4) LogRunningProcesses();
}

void TdmScheduler::RemoveRunningProfileByName(const WideString& ProfileName, int32_t RunID) {
  RunningLocks.LockForResize();
  try {
    for (size_t I = 0; I < RunningProcesses.size(); ++I) {
      const TRunningProcessEntry& E = RunningProcesses[I];
      if (E.ProfileName == ProfileName && (E.RunID == RunID || RunID == 0 || E.RunID == 0)) {
        RemoveRunningProfile(static_cast<int32_t>(I), -1, E.RunID, false);
        break;
      }
    }
  } catch (...) {
    RunningLocks.SetCountAndUnlock(static_cast<int32_t>(RunningProcesses.size()));
    throw;
  }
  RunningLocks.SetCountAndUnlock(static_cast<int32_t>(RunningProcesses.size()));
}

bool TdmScheduler::RefuseRecentStart(const WideString& ProfileName, bool* ByJobLock) {
  if (ByJobLock != nullptr) *ByJobLock = false;
  {
    RunningLocks.EnterArrayStable();
    bool Recent = false;
    const TDateTime Limit = ScheduleNow() - kRecentStart;
    for (const TRunningProcessEntry& E : RunningProcesses)
      if (E.ProfileName == ProfileName && E.StartedAt >= Limit) Recent = true;
    RunningLocks.LeaveArrayStable();
    if (Recent) {
      if (TimerLogLevel.load() > 4)
        TimerLine(WideToUtf8(ProfileName) + " was already started less than 5 seconds ago.");
      return true;
    }
  }
  // The job lock marks a run of the profile in any thread or process.
  THandle Lock = nullptr;
  if (CreateProfileMutex(ProfileName, Lock)) {
    CloseHandle(Lock);
    return false;
  }
  if (ByJobLock != nullptr) *ByJobLock = true;
  return true;
}

void TdmScheduler::LogRunningProcesses() {
  if (TimerLogLevel.load() == 0) return;
  RunningLocks.EnterArrayStable();
  std::vector<std::string> Lines;
  Lines.push_back("----------------");
  Lines.push_back(DateTimeText(ScheduleNow()) + " Running Processes: " + std::to_string(RunningProcesses.size()));
  for (const TRunningProcessEntry& E : RunningProcesses)
    Lines.push_back(WideToUtf8(E.ProfileName) + ", RunID: " + std::to_string(E.RunID) +
                    ", StartedAt: " + DateTimeText(E.StartedAt) + ", LastContact: " + DateTimeText(E.LastContact) +
                    ", LastEnquiryBroadcast: " + DateTimeText(E.LastEnquiryBroadcast));
  RunningLocks.LeaveArrayStable();
  Lines.push_back("----------------");
  for (const std::string& L : Lines) TimerLog(L);
}

// ---- End notices and supervision ------------------------------------------------------

void TdmScheduler::NoteProgressInRunningList(const TPeerMessage& Message, int32_t SchedIdx) {
  const TDateTime Now = ScheduleNow();
  if (Message.Completing) {
    RunningLocks.LockForResize();
    try {
      for (size_t I = RunningProcesses.size(); I-- > 0;) {
        const TRunningProcessEntry& E = RunningProcesses[I];
        if (E.ProfileName == Message.ProfileName && (Message.RunId == 0 || E.RunID == 0 || E.RunID == Message.RunId))
          RemoveRunningProfile(static_cast<int32_t>(I), SchedIdx, E.RunID, true);
      }
    } catch (...) {
      RunningLocks.SetCountAndUnlock(static_cast<int32_t>(RunningProcesses.size()));
      throw;
    }
    RunningLocks.SetCountAndUnlock(static_cast<int32_t>(RunningProcesses.size()));
  } else {
    bool Found = false;
    RunningLocks.EnterArrayStable();
    for (TRunningProcessEntry& E : RunningProcesses)
      if (E.ProfileName == Message.ProfileName) {
        Found = true;
        if (Message.Text.rfind(u"No contact for", 0) != 0) E.LastContact = Now;
      }
    RunningLocks.LeaveArrayStable();
    if (!Found) AddRunningProfile(Message.ProfileName, SchedIdx, true, Message.RunId, Now, Now);
  }
}

void TdmScheduler::NotifyParallelProgress(const TPeerMessage& Message) {
  const TDateTime Now = ScheduleNow();
  const int32_t SchedIdx = IndexOfProfileW(Message.ProfileName);
  NoteProgressInRunningList(Message, SchedIdx);
  if (ValidIndex(Schedule, SchedIdx)) {
    TScheduleEntry& E = Schedule[static_cast<size_t>(SchedIdx)];
    E.schLastContact = Now;
    E.schLastProgressChange = Now;
    E.schStatusText = CutUtf8(WideToUtf8(Message.Text), ScheduleStatusTextMax);
    if (Message.Completing) {
      E.schFlags &= static_cast<uint8_t>(~schRunning);
      if (Message.LastRunTime > 0) E.schLastRun = Message.LastRunTime;
      SetGridCell(4, SchedIdx + 1, "");
    } else if (IndexOfRunningProfile(Message.ProfileName) >= 0) {
      E.schFlags |= schRunning;
    }
    if (ScheduleGrid != nullptr && ScheduleGrid->ColCount() > 3) SetGridCell(3, SchedIdx + 1, E.schStatusText);
    TableChanged = true;
  }
}

void TdmScheduler::SuperviseRuns() {
  RemoveFinishedThreads();
  for (auto It = children_.begin(); It != children_.end();) {
    if (!It->second.Wait(0)) {
      ++It;
      continue;
    }
    const int32_t RunID = It->first;
    const int Status = It->second.ExitStatus();
    WideString Name;
    RunningLocks.EnterArrayStable();
    for (const TRunningProcessEntry& E : RunningProcesses)
      if (E.RunID == RunID && E.ProcessHandle != 0) Name = E.ProfileName;
    RunningLocks.LeaveArrayStable();
    It = children_.erase(It);
    if (Name.empty()) continue;
    TimerLine(WideToUtf8(Name) + ": separate program ended with status " + std::to_string(Status));
    TPeerMessage End;
    End.ProfileName = Name;
    End.Completing = true;
    End.RunId = RunID;
    End.Text = Utf8ToWide(ReadSettingsText("rep_" + EncodeIniKey(Name), "Reports"));
    NotifyParallelProgress(End);
  }
}

// ---- Starting a run -----------------------------------------------------------------

bool TdmScheduler::StartRunThread(const WideString& ProfileName, bool Manual, int32_t RunID,
                                  const WideString& ChangesFile) {
  return RunProfileInThread(HostForm(), ProfileName, Manual, RunID, ChangesFile);
}

std::string TdmScheduler::SeparateProgramPath() const {
  const std::string Exe = CurrentExecutablePath();
  const size_t Slash = Exe.rfind('/');
  return (Slash == std::string::npos ? std::string(".") : Exe.substr(0, Slash)) + "/CorvelleSynchronizer";
}

bool TdmScheduler::SendEnquiryAndStart(const WideString& ProfileName, int32_t MaxThreads, const WideString& ChangesFile,
                                       int32_t RunID, bool& AlreadyRunning, bool Manual) {
  AlreadyRunning = false;
  // Without the channel module this process reaches no peer.
  if (dmMultiCom == nullptr) return false;
  return dmMultiCom->SendEnquiryAndStart(ProfileName, MaxThreads, ChangesFile, RunID, AlreadyRunning, Manual);
}

bool TdmScheduler::CanRunSeparately(const tProfile* Profile, bool /*Manual*/) {
  if (Profile == nullptr) return true;
  for (const WideString* Side : {&Profile->LeftPath, &Profile->RightPath}) {
    if (!IsRemotePath(*Side)) continue;
    WideString Url, Credentials;
    SplitURLCredentials(*Side, Url, Credentials);
    const size_t Colon = Credentials.find(u':');
    // Only this process can ask for a missing user name or password.
    if (Colon == WideString::npos || Colon == 0 || Colon + 1 >= Credentials.size()) return false;
  }
  return true;
}

std::vector<std::string> TdmScheduler::RunArguments(const WideString& ProfileName, int32_t RunID, bool Manual,
                                                    const WideString& ChangesFile) const {
  std::vector<std::string> Argv{SeparateProgramPath(), "/RUNX=" + WideToUtf8(ProfileName), "/M", "/P"};
  if (SilentSwitch()) Argv.push_back("/S");
  Argv.push_back("/ID=" + std::to_string(RunID));
  if (ShowSwitch()) Argv.push_back("/SHOW");
  if (Manual) Argv.push_back("/I");
  TNxCustomINIFile* Store = ThreadSettingsStore != nullptr ? ThreadSettingsStore : MainSettingsStore.load();
  if (Store != nullptr) Argv.push_back("/INI=" + WideToUtf8(Store->FileName()));
  if (!ChangesFile.empty()) Argv.push_back("/RTF=" + WideToUtf8(ChangesFile));
  return Argv;
}

std::string TdmScheduler::RunCommandLine(const WideString& ProfileName, int32_t RunID, bool Manual,
                                         const WideString& ChangesFile) const {
  std::string Line = "/RUNX=\"" + EncodeRunName(WideToUtf8(ProfileName)) + "\"" +
                     (SilentSwitch() ? " /M /P /S /ID=" : " /M /P /ID=") + std::to_string(RunID);
  if (ShowSwitch()) Line += " /SHOW";
  if (Manual) Line += " /I";
  TNxCustomINIFile* Store = ThreadSettingsStore != nullptr ? ThreadSettingsStore : MainSettingsStore.load();
  if (Store != nullptr) Line += " /INI=\"" + WideToUtf8(Store->FileName()) + "\"";
  if (!ChangesFile.empty()) Line += " /RTF=\"" + WideToUtf8(ChangesFile) + "\"";
  return Line;
}

bool TdmScheduler::AddProcessW(const WideString& ProfileName, tProfile* Profile, int32_t SchedIdx, bool Manual,
                               bool Forwarded, bool AllowPeers, int32_t RunID, const WideString& ChangesFile) {
  if (!MainThread().IsMainThread()) throw std::runtime_error("AddProcessW must be in main thread");
  const std::string Name = WideToUtf8(ProfileName);
  const TDateTime Began = ScheduleNow();
  bool ByJobLock = false;
  if (RefuseRecentStart(ProfileName, &ByJobLock)) {
    // A run elsewhere holds the job lock: the line the run itself would
    // write when it found the lock taken.
    if (ByJobLock)
      TimerLine(" Not running job because it seems to be already running (mutex): " + Name);
    else
      TimerLine(" Not Starting " + Name + " because it is running.");
    return false;
  }
  if (RunID <= 0) {
    ++RunCounter;
    RunID = static_cast<int32_t>(RunCounter & 0x7FFFFFFF);
  }
  if (ScheduleGrid != nullptr && ScheduleGrid->ColCount() > 3 && NextIndex >= 1 && NextIndex < ScheduleGrid->RowCount())
    SetGridCell(3, NextIndex, "Running (" + std::to_string(RunID) + ")");
  AddRunningProfile(ProfileName, SchedIdx, false, RunID, ScheduleNow(), ScheduleNow());
  const std::string Path = SeparateProgramPath();
  const std::string CommandLine = RunCommandLine(ProfileName, RunID, Manual, ChangesFile);
  if (StartRunThread(ProfileName, Manual, RunID, ChangesFile)) return true;

  bool Result = false;
  std::string ErrorText;
  // Starts the program with Extra appended; the pid goes into the entry.
  auto Spawn = [&](const char* Extra) {
    std::vector<std::string> Argv = RunArguments(ProfileName, RunID, Manual, ChangesFile);
    if (Extra != nullptr) Argv.push_back(Extra);
    ChildProcess Child;
    const int Error = Child.Start(Argv);
    Result = Error == 0;
    const int32_t Pid = Result ? static_cast<int32_t>(Child.Pid()) : 0;
    RunningLocks.EnterArrayStable();
    const int32_t RunIdx = IndexOfRunningProfile(ProfileName);
    if (RunIdx >= 0) RunningProcesses[static_cast<size_t>(RunIdx)].ProcessHandle = Pid;
    RunningLocks.LeaveArrayStable();
    if (Result) {
      children_[RunID] = std::move(Child);
    } else {
      SetLastError(ErrnoToWinError(Error));
      ErrorText = "Cannot start:" + std::string(std::strerror(Error));
    }
    return Pid;
  };
  const bool PeersMayTake = (AllowPeers && MaxThreadsPerProcess() > 1) || (StartJobsViaService() && !Forwarded);
  if (MainWindowExists() && PeersMayTake && CanRunSeparately(Profile, Manual)) {
    bool AlreadyRunning = false;
    if (!Forwarded && SendEnquiryAndStart(ProfileName, MaxThreadsPerProcess(), ChangesFile, RunID, AlreadyRunning, Manual)) {
      Result = true;
      if (TimerLogLevel.load() > 4) TimerLine(Name + ": additional thread started via dmMultiCom.");
    } else if (AlreadyRunning) {
      ErrorText = "still running";
      if (TimerLogLevel.load() > 4) TimerLine(Name + ": still running.");
    } else {
      (void)Spawn("/T");
      if (TimerLogLevel.load() > 4) TimerLine(Name + ": additional thread started via command line.");
    }
  } else {
    const int32_t Pid = Spawn(nullptr);
    if (Result && TimerLogLevel.load() > 0)
      TimerLog("Starting " + Path + " " + CommandLine + " took " + FormatDateTime("hh:nn:ss", ScheduleNow() - Began) +
               " Process=" + std::to_string(Pid) + " LastError=" + std::to_string(GetLastError()));
  }
  if (!Result) {
    RemoveRunningProfileByName(ProfileName, RunID);
    if (TimerLogLevel.load() > 0) TimerLog("Starting " + Path + " " + CommandLine + " failed, Error=" + ErrorText);
    if (ErrorText != "still running") {
      WriteSettingsText("rep_" + EncodeIniKey(ProfileName), ErrorText, "Reports");
    } else {
      ErrorText.clear();
    }
    if (SchedIdx >= 0 && SchedIdx < static_cast<int32_t>(Schedule.size())) {
      ScheduleLocks.EnterArrayStable();
      const bool Locked = SchedIdx < ScheduleLocks.Count();
      if (Locked) ScheduleLocks.EnterElementLock(SchedIdx);
      TScheduleEntry& E = Schedule[static_cast<size_t>(SchedIdx)];
      E.schStatusText = CutUtf8(ErrorText, ScheduleStatusTextMax);
      E.schFlags &= static_cast<uint8_t>(~schRunning);
      if (Locked) ScheduleLocks.LeaveElementLock(SchedIdx);
      ScheduleLocks.LeaveArrayStable();
      if (ScheduleGrid != nullptr && ScheduleGrid->ColCount() > 4) {
        SetGridCell(3, SchedIdx + 1, E.schStatusText);
        SetGridCell(4, SchedIdx + 1, "");
      }
    }
  }
  return Result;
}
