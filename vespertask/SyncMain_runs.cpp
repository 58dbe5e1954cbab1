// Vespertask's session: the start-up timer's run modes (start-up profiles,
// command-line runs, the thread runner), the runs the session does itself
// and the closing of the program.
#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <random>

#include "engine/profile/SyncProfileBaseClass_optionstring.h"
#include "engine/profile/SyncProfileBaseClass_schedule.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "filesystem/NxNiftyClasses_commands.h"
#include "foundation/Basics.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/ShortStrings.h"
#include "foundation/UserIO.h"
#include "gui/Progress.h"
#include "gui/QtMainThread.h"
#include "host/SyncThreads.h"
#include "host/notify/SyncEmail.h"
#include "vespertask/SyncMain.h"

namespace vespertask {

namespace {

// The main thread is inside a profile run of the session.
bool MainThreadInRun = false;

// Publishes the name in the record that pipe clients read, cut to 255 bytes; an empty name clears
// it. Without a server the call does nothing, so callers need no test of their own.
void SetRunningProfile(TdmSyncPipeServer* Server, const std::string& Name) {
  if (Server != nullptr)
    Server->UpdateRecord([&Name](TSchedulerPipeRecord& R) { R.RunningProfile = CutUtf8(Name, 255); });
}

}  // namespace

// The choice is made from the option strings of the enumeration, so no profile has to be loaded
// for it. RunStartupProfiles loads each one later and checks it again.
std::vector<std::string> TSchedulerSession::CollectStartupProfiles() {
  std::vector<std::string> Names;
  EnumProfiles(this, nullptr, false, [&Names](const WideString& Name, const std::string& Options, void*) {
    if (OptStrRunsUponStartup(Options)) Names.push_back(WideToUtf8(Name));
  });
  return Names;
}

// One tick does one step, tried in this order: closing, a pending list update, the start at login,
// command-line runs, the scheduler loop. The timer is stopped at entry, so a branch that needs
// another tick has to start it again before it returns.
void TSchedulerSession::StartupTimerTimer() {
  StartupTimer->stop();
  if (TimerLogLevel > 0)
    CheckPoint(FormatDateTime("c", NowLocal()) + (dmMultiCom ? " STT, MultiCom" : " STT, no MultiCom"));
  else
    CheckPoint("STT, no TimerLogging");
  if (CloseAppNow) {
    CheckPoint("STT, CloseAppNow");
    // A start at login that found another scheduler on the main pipe hands
    // its start-up profiles to that one before it ends.
    if (!CommunicationOK && ExitStatus == 0 && HasCommandLineSwitch("/STARTUP") && !CommandLineRunMode()) {
      // RunStartupProfiles tries the hand-over first for each profile; one that can't be handed
      // over still runs here before the program exits.
      StartupProfiles = CollectStartupProfiles();
      if (!StartupProfiles.empty() && MainPipeClientConnected()) RunStartupProfiles();
    }
    Exit1Click();
    return;
  }
  if (ProfileListPending) {
    // Cleared before the update, so that the next tick gets past this branch to the real work.
    ProfileListPending = false;
    UpdateProfileList();
    StartupTimer->start();
    return;
  }
  const bool HasServer = dmSyncPipeServer != nullptr;
  if (StartedAtLogin) {
    CheckPoint("parStartup");
    // The idle time matters only when there are start-up profiles; with an empty list control
    // falls through and the loop is started at once.
    if (ScheduleNow() < FirstSchedulerStart && !StartupProfiles.empty()) {
      CheckPoint("StartupIdle");
      StartupTimer->start();
      if (!StartupOnlyMode && HasServer)
        dmSyncPipeServer->SendNotificationToClients(tsaProgressText, "", "In idle time after startup.", -1);
      return;
    }
    if (!StartupProfiles.empty()) {
      if (!StartupOnlyMode && HasServer)
        dmSyncPipeServer->SendNotificationToClients(tsaProgressText, "", "Running startup profiles", -1);
      // Cleared before the runs, so that no later tick can begin the start-up list a second time.
      StartedAtLogin = false;
      CheckPoint("RunStartup");
      RunStartupProfiles();
    }
    StartedAtLogin = false;
    SetQuitEnabled(true);
    StartLoopWhenAllowed(false);
    CheckPoint("RunStartupExit");
    return;
  }
  if (CommandLineRunMode()) {
    CheckPoint("parRunProfile");
    // One name is taken per tick, and it leaves the list before its run, so a run that throws is
    // not repeated. With three names, ticks one to three run them and the fourth finds the list
    // empty: it closes the program or, for a thread runner, does a ThreadRunnerPass.
    if (RunList && RunList->Count() > 0) {
      const WideString Name = RunList->Get(0);
      RunList->Delete(0);
      try {
        RunProfileByName(Name);
      } catch (const std::exception& E) {
        CheckPoint(std::string("RunProfileByName: ") + E.what());
      }
      StartupTimer->start();
      return;
    }
    if (!ThreadRunner) {
      QuitRequested = true;
      CloseProgram();
      return;
    }
    ThreadRunnerPass();
    return;
  }
  StartLoopWhenAllowed(true);
}

// ToTimerLog picks where the state line goes: false sends it to CheckPoint, true to the timer log,
// and there only when TimerLogLevel is above 0.
void TSchedulerSession::StartLoopWhenAllowed(bool ToTimerLog) {
  const bool HasServer = dmSyncPipeServer != nullptr;
  const bool PipeOk = HasServer && dmSyncPipeServer->PipeCreatedOK();
  const bool NoStart = HasCommandLineSwitch("/NOSTART");
  const std::string State = std::string("Assigned(dmSyncPipeServer):") + (HasServer ? "Y" : "N") +
                            " dmSyncPipeServer.Pipe.PipeCreatedOK:" + (PipeOk ? "Y" : "N") +
                            " ParamThere('/NOSTART'):" + (NoStart ? "Y" : "N");
  if (!ToTimerLog)
    CheckPoint(State);
  else if (TimerLogLevel > 0)
    TimerLog(State);
  // Only the owner of the main pipe starts the loop. A server on another pipe is not enough, or
  // two processes could run the same schedule.
  if (PipeOk && !NoStart && dmSyncPipeServer->UsesMainPipe()) {
    CheckPoint("CallStart");
    Scheduler->StartScheduler(FirstSchedulerStart);
  }
}

// Housekeeping of a process that runs its profiles in threads: drops finished threads, sends the
// mail digest and closes the program after a stretch of idleness. It restarts the timer itself,
// except when it closes the program.
void TSchedulerSession::ThreadRunnerPass() {
  SetProcessRoleTag("THRDRUNNR");
  CheckPoint("STT, THRDRUNNR");
  const TDateTime Now = ScheduleNow();
  try {
    // TDateTime counts days, so the factor 86400 turns the difference into seconds.
    if ((Now - LastThreadsGridUpdate) * 86400.0 >= 2.0) {
      CheckPoint("STT, UpdateThreadsGrid");
      RemoveFinishedThreads(Now);
      const bool NoneBusy = !AnyProfileThreadRunning();
      SetQuitEnabled(NoneBusy);
      TFSyncEmail* Mail = FSyncEmail.load();
      const bool DigestEmpty = Mail == nullptr || Mail->IsDigestEmpty();
      CheckPoint(std::string("STT, UpdateThreadsGrid done, ExitOK=") + (NoneBusy ? "Y" : "N") +
                 ", Digest Empty=" + (DigestEmpty ? "Y" : "N"));
      if (Mail != nullptr) Mail->SendDigest(!AcceptsMoreThreads.load(), false, false, Now);
      // A digest with content keeps the runner from counting as idle, but only as long as it still
      // accepts threads.
      if (NoneBusy && (DigestEmpty || !AcceptsMoreThreads.load())) {
        // Zero means not idle. With passes exactly 2.5 seconds apart, idleness noted at 0 stops
        // the acceptance of threads at 7.5, the first pass above 5, and closes the program at
        // 12.5. A busy pass in between sets it back to zero.
        if (ThreadIdleSince == 0) {
          ThreadIdleSince = Now;
        } else {
          // The exchange returns the old value, so the message is logged only by the pass that
          // turns acceptance off.
          if ((Now - ThreadIdleSince) * 86400.0 > 5.0 && AcceptsMoreThreads.exchange(false))
            TimerLog(" Idle for five seconds, not accepting any additional threads");
          if ((Now - ThreadIdleSince) * 86400.0 > 10.0) {
            QuitRequested = true;
            CloseProgram();
            return;
          }
        }
      } else {
        ThreadIdleSince = 0;
      }
      LastThreadsGridUpdate = Now;
    }
  } catch (const std::exception& E) {
    CheckPoint(std::string("STT, thread runner: ") + E.what());
  }
  CheckPoint("STT done");
  StartupTimer->setInterval(2500);
  StartupTimer->start();
}

// The main thread does the run itself unless it is already inside one; a nested command or one
// from another thread gets a thread of its own. True says that the command was taken, not that the
// run succeeded.
bool TSchedulerSession::RunProfileCommand(const WideString& Name) {
  if (MainThread().IsMainThread() && !MainThreadInRun) {
    RunProfileByName(Name);
    return true;
  }
  (void)RunProfileInThread(this, Name, false, TakeNextRunNumber(), u"");
  return true;
}

// A thread runner only starts a thread here and returns with quitting still disabled;
// ThreadRunnerPass enables it once no thread is busy. Otherwise the run is finished when this
// returns.
void TSchedulerSession::RunProfileByName(const WideString& Name) {
  SetQuitEnabled(false);
  if (ThreadRunner) {
    (void)RunProfileInThread(this, Name, IgnoreTimeWindowParam, TakeNextRunNumber(), u"");
    return;
  }
  const int32_t RunId = TakeNextRunNumber();
  std::unique_ptr<tProfile> Profile = NewProfileObject();
  Profile->Name = Name;
  const bool Loaded = Profile->ReadFromReg(true);
  if (!Loaded && CommandLineRunMode()) {
    // As the main program says it: a run list naming nothing stored is a
    // failed run, not a quiet success.
    ReportOnStderr("There is no profile named \"" + WideToUtf8(Name) + "\" (letter case counts).");
    ExitStatus = 51;
  }
  if (Loaded) {
    SetRunningProfile(dmSyncPipeServer.get(), WideToUtf8(Name));
    SetWindowEnabled(false);
    // InternalRun is a plain pointer to an object owned here, so it must be cleared before Profile
    // is released. TAfter does that at the end of this block, even if an exception leaves it, and
    // thus only after the verification below.
    Scheduler->InternalRun = Profile.get();
    struct TAfter {
      TSchedulerSession& W;
      ~TAfter() {
        MainThreadInRun = false;
        W.Scheduler->InternalRun = nullptr;
        W.SetWindowEnabled(true);
        SetRunningProfile(W.dmSyncPipeServer.get(), "");
      }
    } After{*this};
    // From here on RunProfileCommand sends commands that arrive during the run to threads.
    MainThreadInRun = true;
    try {
      (void)CallRun(*Profile, true, !IgnoreTimeWindowParam, true, false, RunId);
    } catch (const std::exception& E) {
      // An exception is turned into a failed run, so that the end notice, the message to the other
      // processes and the exit status below treat it like any other failure.
      Profile->RunStatus = 2;
      Profile->LastRunResult = u"ERROR: " + Utf8ToWide(E.what());
      Profile->NotifyRunEnd(true);
      if (dmMultiCom)
        dmMultiCom->SendCommand(mcProgress, Name, Profile->LastRunResult, false, RunId, false, 0, false,
                                TargetEveryone);
    }
    // A run the command line asked for ends the program with its outcome,
    // as "/RUNX=" of the main program does: a failed or refused run is 51.
    if (CommandLineRunMode() && (Profile->RunHadProblems() || (Profile->Disabled && !Profile->RunBegun))) {
      ReportOnStderr(WideToUtf8(Name) + ": " +
                     (Profile->Disabled && !Profile->RunBegun ? std::string("Not started: the profile is disabled")
                                                              : FailedRunText(*Profile)));
      ExitStatus = 51;
    }
    // Stands after the outcome test, so the Reset can't change which exit status was set.
    if (Profile->VerifyStatistics && Profile->RunStatus != 2 && !Profile->StatisticsVerified &&
        !Profile->RealTimeDetailsOnly) {
      Profile->Reset(true);
      Profile->VerifySyncStatistics(true, false, nullptr);
    }
  }
  if (Loaded) NoteShutdownRequest(*Profile);
  Profile.reset();
  SetQuitEnabled(true);
  // A run that asked to log off or shut down afterwards asks now.
  if (Loaded && PendingShutdown > 0) {
    PendingShutdownProfile.clear();
    AskLogOffOrShutdown();
    PendingShutdown = 0;
  }
}

void TSchedulerSession::ShutdownConfirmed() {
  TSyncMainSession::ShutdownConfirmed();
  ShutdownHandled = true;
  TdmScheduler::ShutdownFlag = true;
  CheckPoint("InShutDown");
}

// A canceled run asks for nothing. The request is a flag, not a count: several runs that want a
// shutdown lead to one question, with the last name noted.
void TSchedulerSession::NoteShutdownRequest(const tProfile& Profile) {
  if (!Profile.ShutDownWhenRunViaScheduler || Profile.Canceled) return;
  PendingShutdown = 1;
  PendingShutdownProfile = WideToUtf8(Profile.Name);
}

// Returns at once on the main thread, where runs note their request through NoteShutdownRequest. A
// run thread sets the flag directly and leaves the name and the question to a queued call, which
// tests the flag again because a pass may have asked meanwhile.
void TSchedulerSession::ShutDownRequestedAfterRun(const WideString& Name) {
  if (MainThread().IsMainThread()) return;
  PendingShutdown = 1;
  QMetaObject::invokeMethod(Context(), [this, Name8 = WideToUtf8(Name)] {
    if (PendingShutdown > 0) PendingShutdownProfile = Name8;
    AskShutdownBetweenPasses();
  }, Qt::QueuedConnection);
}

void TSchedulerSession::AskShutdownBetweenPasses() {
  if (PendingShutdown <= 0) return;  // a pass asked it already
  // A pass that runs now asks it at its end; should it have passed that
  // point, this looks again shortly.
  if (SchedulerPassRunning()) {
    QTimer::singleShot(200, Context(), [this] { AskShutdownBetweenPasses(); });
    return;
  }
  RunGuarded([this] { AskPendingShutdownNow(); }, "AskLogOffShutDown");
}

void TSchedulerSession::AskPendingShutdownNow() {
  PendingShutdownProfile.clear();
  AskLogOffOrShutdown();
  PendingShutdown = 0;
}

// These three hooks give the scheduler's passes the session's own request, so that both kinds of
// run share one pending question.
int32_t TTarvScheduler::PendingShutdownRequest() const { return session_.PendingShutdown; }

void TTarvScheduler::AskPendingShutdown() { session_.AskPendingShutdownNow(); }

void TTarvScheduler::InternalRunEnded(const tProfile& Profile) { session_.NoteShutdownRequest(Profile); }

// Works through StartupProfiles in order: each is loaded, checked against its time window, offered
// to the owner of the main pipe and run here only if that fails.
void TSchedulerSession::RunStartupProfiles() {
  DisableQuit();
  try {
    SetWindowEnabled(false);
    StopStartupList = false;
    // Set only by a canceled run: if the first of three is canceled, the user is asked before the
    // second, and a refusal ends the list.
    bool AskBeforeNext = false;
    for (const std::string& Name8 : StartupProfiles) {
      const WideString Name = Utf8ToWide(Name8);
      if (AskBeforeNext && !UserDecision(u"Run the next selected profile (" + Name + u")", true, false, true, 30)) {
        StopStartupList = true;
        break;
      }
      std::unique_ptr<tProfile> Profile = NewProfileObject();
      Profile->Name = Name;
      AskBeforeNext = false;
      if (!Profile->ReadFromReg(true) || Profile->Disabled) continue;
      TDateTime NextStart = 0;
      // Checked before the hand-over, so a profile outside its window is neither run nor passed
      // on.
      if (!IsWithinTimeWindow(Profile->TimeWindow, NextStart, false, NowLocal(), false)) continue;
      // The process that owns the main pipe runs it at the handed-over
      // time; one that cannot be handed over runs here.
      if (MainPipeClientConnected() && HandOverStartupProfile(*Profile)) continue;
      Profile->RunStartTime = NowLocal();
      UpdateStatus("Running Profile: " + Name8, true);
      Scheduler->InternalRun = Profile.get();
      SetRunningProfile(dmSyncPipeServer.get(), Name8);
      Profile->LogOnJob = true;
      try {
        (void)CallRun(*Profile, true, true, false, false, TakeNextRunNumber());
      } catch (const std::exception& E) {
        Profile->RunStatus = 2;
        Profile->LastRunResult = u"Error: " + Utf8ToWide(E.what());
        Profile->NotifyRunEnd(true);
      }
      SetRunningProfile(dmSyncPipeServer.get(), "");
      // Must come before the end of this turn of the loop, which destroys the profile it points
      // to.
      Scheduler->InternalRun = nullptr;
      // Reached after a failed run too, since the exception was caught above.
      std::string Options;
      Profile->GetOptionString(Options, true);
      WriteSettingsText("opt_" + EncodeIniKey(Name), Options, "Profiles");
      AskBeforeNext = Profile->Canceled;
    }
  } catch (const std::exception& E) {
    // An exception from outside a run, such as while loading, ends the list; the window and
    // quitting are still restored below.
    UserMessage(E.what());
  }
  SetWindowEnabled(true);
  UpdateStatus(MainDisplayName, false);
  EnableQuit();
}

}  // namespace vespertask
