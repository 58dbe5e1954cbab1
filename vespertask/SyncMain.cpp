// Vespertask's session: creation, the start-up of its show handler, the
// end, the scheduler object's host operations; the status window's
// creation and its events; the session without a window.
#include "vespertask/SyncMain.h"

#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QSessionManager>
#include <QShowEvent>
#include <QTimer>

#include <charconv>
#include <cstdlib>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/Basics.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/ShortStrings.h"
#include "gui/QtMainThread.h"
#include "gui/main/TarvCustomizeMain.h"
#include "platform/LockFolder.h"
#include "engine/profile/SyncProfileBaseClass_schedule.h"
#include "host/SyncThreads.h"
#include "filesystem/NxNiftyClasses_commands.h"
#include "gui/Progress.h"

namespace vespertask {

// ---- The scheduler object's host operations ---------------------------------

void TTarvScheduler::ShowStatus(bool, uint8_t Kind, const std::string& ProfileName, const std::string& Text) {
  // The status passes four stages: the repeat filter, the pipe's clients, the status line, then
  // the tool tip and controls. A filtered repeat touches none of them.
  const TDateTime Now = ScheduleNow();
  // These kinds skip the repeat filter, so a stop or a progress message gets through even when it
  // equals the last one.
  const bool AlwaysShown = Kind == tsaStopped || Kind == tsaTerminating || Kind == tsaProgress ||
                           Kind == tsaProgressText || Kind == tsaShowMainProgram ||
                           (Kind >= tsaMinimizeMainProgram && Kind <= tsaShowMainTrayIcon);
  // Times are in days, so 10 s is 10 / 86400. A dropped repeat returns before LastStatusTime is
  // set, so the window runs from the last status let through: the same text sent every 4 s passes
  // at 0, 12 and 24 s.
  if (!AlwaysShown && Kind == LastStatusCode && Now - LastStatusTime < 10.0 / 86400.0 &&
      ProfileName == LastStatusProfile && Text == LastStatusText)
    return;
  LastStatusCode = Kind;
  LastStatusProfile = ProfileName;
  LastStatusText = Text;
  LastStatusTime = Now;
  // In start-up-only mode the main pipe is not this process's, so there are no clients of its own
  // to tell.
  if (!session_.StartupOnlyMode && session_.dmSyncPipeServer)
    session_.dmSyncPipeServer->SendNotificationToClients(Kind, ProfileName, Text, -1);
  // Kept for NotifyService, which sends this pair again while the scheduler is active.
  if (Kind == tsaSchedulerRunning || Kind == tsaRunningProfile) {
    RunningStatusText = Text;
    RunningStatusCode = Kind;
  }
  if (!Text.empty() && Kind != tsaException && Kind != tsaParallelProgress && Kind != tsaProgress &&
      !(Kind == tsaStatusUpdate && session_.SeparateProcesses != 0))
  {
    // The line stays a single line: each CR LF becomes one space, so "Copying" CR LF "a.txt" reads
    // "Copying a.txt". The search goes on behind the space just put in.
    StatusLine = Text;
    for (size_t At = StatusLine.find("\r\n"); At != std::string::npos; At = StatusLine.find("\r\n", At + 1))
      StatusLine.replace(At, 2, " ");
  }
  std::string Tray;
  // Tray stays empty for kinds without a case, and then the tool tip keeps its last text. Where
  // Text was given, StatusLine already holds it, so the stop and start cases fill the line only
  // for an empty Text.
  switch (Kind) {
    case tsaStopped:
      if (Text.empty()) StatusLine = "Scheduler is inactive.";
      Tray = "Scheduler has been stopped.";
      break;
    case tsaStopping:
    case tsaTerminating:
      if (Text.empty()) StatusLine = "Scheduler is inactive.";
      Tray = "Scheduler is inactive.";
      break;
    case tsaStarting:
      if (Text.empty()) StatusLine = "Scheduler is running";
      Tray = "Scheduler is running";
      break;
    case tsaSchedulerRunning:
      // An empty Text changes line and tool tip only when the line says something else, so a
      // repeated running status does not set the same tool tip again.
      if (Text.empty() && StatusLine != "Scheduler is running") {
        StatusLine = "Scheduler is running";
        Tray = StatusLine;
      } else if (!Text.empty()) {
        Tray = Text;
      }
      break;
    case tsaRunningProfile:
      // Replaces whatever Text put into the line above: while a profile runs, the line names the
      // profile.
      StatusLine = "Running Profile " + ProfileName;
      Tray = StatusLine;
      break;
    default:
      break;
  }
  if (!Tray.empty()) session_.SetTrayState(Tray);
  // The window's button and the tray menu offer what the status line says:
  // a running scheduler can be stopped, a stopped one started.
  if (Kind == tsaStarting || Kind == tsaSchedulerRunning)
    session_.SetSchedulerActionStates(false, true);
  else if (Kind == tsaStopped || Kind == tsaStopping || Kind == tsaTerminating)
    session_.SetSchedulerActionStates(true, false);
  if (Kind == tsaUpdateGrid) UpdateGrid();
  // The second argument is true for a run on the main thread (InternalRun) as well as for one in a
  // run thread; the window's quit and cancel items depend on it.
  session_.UpdateStatus(StatusLine, InternalRun != nullptr || AnyProfileThreadRunning());
  if (TimerLogLevel >= 5)
    TimerLog("Status " + std::to_string(Kind) + (ProfileName.empty() ? "" : " " + ProfileName) + ": " + Text);
}

// Sends straight to the pipe server and not through ShowStatus, so the repeat filter cannot hold
// these messages back.
void TTarvScheduler::NotifyService() {
  if (!session_.dmSyncPipeServer) return;
  if (Active)
    session_.dmSyncPipeServer->SendNotificationToClients(RunningStatusCode, "", RunningStatusText, -1);
  else if (ScheduleNow() - CreatedAt >= 5.0 / 86400.0)
    session_.dmSyncPipeServer->SendServiceCommand(tsaStopped);
}

bool TTarvScheduler::MayClose() { return !session_.IsVisible() && !AnyProfileThreadRunning(); }
bool TTarvScheduler::MayEndProcess() { return !AnyProfileThreadRunning(); }

void TTarvScheduler::QuitProgram() { session_.Exit1Click(); }
void TTarvScheduler::EndProcessAfterRuns() { session_.EndWhenRunsAllow(); }

void TTarvScheduler::CloseHostForm() {
  // Set before the close: the window's closeEvent would otherwise only hide a visible window and
  // the program would go on.
  session_.ShutdownHandled = true;
  session_.CloseProgram();
}

void TTarvScheduler::UpdateSchedulerControls(bool Running) {
  // Run threads read this atomic copy, taken from Active itself; the parameter Running only
  // decides which of start and stop is offered.
  SchedulerActive = Active;
  CheckPoint(std::string("Scheduler ") + (Running ? "running" : "stopped"));
  session_.SetSchedulerActionStates(!Running, Running);
}

std::unique_ptr<tProfile> TTarvScheduler::CreateProfileObject() { return session_.NewProfileObject(); }

void TTarvScheduler::ProfileListChanged(bool Reload, bool, TDateTime) {
  if (Reload) session_.UpdateProfileList();
  if (TimerLogLevel >= 5) LogScheduledProfiles();
}

tSyncMainFormBase* TTarvScheduler::HostForm() { return &session_; }
bool TTarvScheduler::SilentSwitch() const { return session_.Silent; }
bool TTarvScheduler::ShowSwitch() const { return session_.ShowAtStart; }

// ---- The session ------------------------------------------------------------------

TSchedulerSession::TSchedulerSession(bool Show) : ShowAtStart(Show), context_(std::make_unique<QObject>()) {
  // All three timers are children of context_ and their callbacks use it as receiver, so they go
  // when it is destroyed. This one is only set up here; FormShow starts it.
  StartupTimer = new QTimer(context_.get());
  StartupTimer->setObjectName(QStringLiteral("StartupTimer"));
  StartupTimer->setInterval(1000);
  QObject::connect(StartupTimer, &QTimer::timeout, context_.get(),
                   [this] { RunGuarded([this] { StartupTimerTimer(); }, "StartupTimerTimer"); });
  PipeTimer = new QTimer(context_.get());
  PipeTimer->setObjectName(QStringLiteral("PipeTimer"));
  // It only switches itself off: a pipe that is not active is not retried.
  QObject::connect(PipeTimer, &QTimer::timeout, PipeTimer, &QTimer::stop);
  IdleTimer1 = new QTimer(context_.get());
  IdleTimer1->setObjectName(QStringLiteral("IdleTimer1"));
  IdleTimer1->setInterval(500);
  QObject::connect(IdleTimer1, &QTimer::timeout, context_.get(), [this] {
    RunGuarded([this] {
      if (!Scheduler) return;
      // Carries out a kept request to end: with EndAfterRuns set, the first tick that finds no run
      // thread left ends the program, at most about half a second after the run. The return skips
      // drawing in a session that is closing.
      if (EndAfterRuns && Scheduler->MayEndProcess()) {
        EndWhenRunsAllow();
        return;
      }
      (void)Scheduler->DoIdleStuff();
      RefreshRunControls();
    }, "IdleTimer1Timer");
  });
  // The scheduler holds a reference to this session, so it must not outlive it; the destructor
  // resets it explicitly before the members go.
  Scheduler = std::make_unique<TTarvScheduler>(*this);
  // StatusGrid points to the in-memory cells here; the status window later puts its own grid in
  // both places.
  Scheduler->ScheduleGrid = StatusGrid;
  IdleTimer1->start();
}

TSchedulerSession::~TSchedulerSession() {
  CheckPoint("TFSyncMain.FormDestroy");
  // Runs of this process report to the session and the scheduler: they end
  // first.
  FreeRunThreads();
  // The handler FormShow installs captures this session, so it has to be taken out before the
  // session is gone.
  SetRunProfileCommandHandler(nullptr);
  StartupTimer->stop();
  PipeTimer->stop();
  IdleTimer1->stop();
  // From here on the scheduler has no table to write to, whatever the remaining steps still
  // trigger.
  if (Scheduler) Scheduler->ScheduleGrid = nullptr;
  if (dmSyncPipeServer) {
    // These three notices hold a plain pointer to the pipe server; they must be cleared before the
    // server is deleted below.
    SetSchedulerClientNotice(nullptr);
    SetSchedulerProgressNotice(nullptr);
    SetRunLogFileNotice(nullptr);
  }
  // Scheduler and server point at each other and at the session; these links are cut before either
  // object is destroyed.
  if (Scheduler) Scheduler->PipeServer = nullptr;
  if (dmSyncPipeServer) dmSyncPipeServer->Host = nullptr;
  CommonFormDestroy();
  EndPipeClient();
  if (dmMultiCom) dmMultiCom->StopPipes(true, false);
  if (Scheduler) Scheduler->Timer1.SetEnabled(false);
  dmMultiCom.reset();
  // The server still holds its pointer to the scheduler, so it has to be deleted before the
  // scheduler.
  dmSyncPipeServer.reset();
  Scheduler.reset();
}

void TSchedulerSession::PostToSession(std::function<void()> Call) {
  // Queued even when called on the main thread: the call runs only after control is back in the
  // event loop, never inside PostToSession. The queued event owns the function object.
  QMetaObject::invokeMethod(context_.get(), [Call = std::move(Call)] { RunGuarded(Call, "PostToSession"); },
                            Qt::QueuedConnection);
}

void TSchedulerSession::Notify(const std::string& Text) { CheckPoint("Notification not shown: " + Text); }

std::unique_ptr<tProfile> TSchedulerSession::NewProfileObject() { return std::make_unique<tProfile>(this); }

bool TSchedulerSession::StartSchedulerChannel() {
  // The result is only handed on. The wiring below is done either way and dereferences the server,
  // so the called function has to leave an object in dmSyncPipeServer even when it reports
  // failure.
  const bool Ok = ::StartSchedulerChannel(dmSyncPipeServer, false);
  dmSyncPipeServer->Scheduler = Scheduler.get();
  dmSyncPipeServer->Host = this;
  Scheduler->PipeServer = dmSyncPipeServer.get();
  // Runs of this process tell the pipe's clients what they wait for.
  TdmSyncPipeServer* Server = dmSyncPipeServer.get();
  // The lambda holds the plain server pointer and not the session; the session's destructor clears
  // the notice before the server goes.
  SetSchedulerClientNotice([Server](uint8_t Status, const std::string& Text1, const std::string& Text2) {
    Server->SendNotificationToClients(Status, Text1, Text2, -1);
  });
  // The run log a run opened goes into the record.
  SetRunLogFileNotice([Server](const std::string& File) {
    Server->UpdateRecord([&File](TSchedulerPipeRecord& R) { R.LogFileName = CutUtf8(File, 255); });
  });
  // The progress of runs on this thread goes into the record with its
  // counters.
  SetSchedulerProgressNotice([Server](const TSchedulerProgressNotice& N) {
    Server->SendNotificationToClients(N.Status, N.Text1, N.Text2, -1, 0, [&N](TSchedulerPipeRecord& R) {
      // CanSkip is taken from every notice, the counters only from one that carries them. A wait
      // state first sets PrepStep to 0, which a notice with counts then overwrites with its own
      // step.
      R.CanSkip = N.CanSkip != 0;
      if (N.Status == tsaProgressText) R.ProgressText = CutUtf8(N.Text2, 255);
      if (N.Status == tsaWaitState) R.PrepStep = 0;
      if (!N.Counts) return;
      R.ItemsDone = N.Done;
      R.ItemsTotal = N.Total;
      R.PrepStep = N.Step;
      R.PrepStepCount = N.StepCount;
    });
  });
  return Ok;
}

void TSchedulerSession::ReadProgramSettings() { ReadGlobalSettings(false); }

bool TSchedulerSession::RemoteEditingAllowed() const { return GlobalProgramSettings.RemoteEditing; }

std::string TSchedulerSession::RemoteEditingPassword() const { return GlobalProgramSettings.RemoteEditingPassword; }

// Covers both kinds of run: the one on the main thread through its cancel flag, and those in the
// scheduler's running list through their threads. It only asks them to stop and does not wait;
// true when at least one was reached.
bool TSchedulerSession::CancelCurrentProfile() {
  if (!Scheduler) return false;
  bool Cancelled = false;
  if (tProfile* P = Scheduler->InternalRun) {
    P->GetCancelFlagPtr()->store(-1);
    Cancelled = true;
  }
  // The scheduler's runs go to run threads of this process.
  std::vector<WideString> Names;
  // The names are copied under the lock and the threads cancelled after it is released, so no
  // cancel call runs while the list is held.
  Scheduler->RunningLocks.EnterArrayStable();
  for (const TRunningProcessEntry& E : Scheduler->RunningProcesses) Names.push_back(E.ProfileName);
  Scheduler->RunningLocks.LeaveArrayStable();
  // The call stands left of the "or" on purpose: the other way round, the first success would keep
  // the remaining threads from being cancelled.
  for (const WideString& Name : Names) Cancelled = CancelProfileThread(Name) || Cancelled;
  return Cancelled;
}

void TSchedulerSession::SwitchSettingsFile(const std::string& Path) {
  // The same path returns before anything is reopened. The comparison is by text, so another
  // spelling of the same file does open and read it again.
  if (StoreFileName() == Path) return;
  IniFileParam = Utf8ToWide(Path);
  OpenINIFile(false);
  ReadGlobalSettings(false);
}

bool TSchedulerSession::ExportProfileFile(const std::string& Name, const std::string& Path) {
  return ExportProfilesAsSettings({Utf8ToWide(Name)}, Path, false) > 0;
}

void TSchedulerSession::StopProfileEverywhere(const std::string& Name) {
  // Goes to every process on the message channels, not just to runs of this one; without the
  // channel module nothing is sent.
  if (dmMultiCom) dmMultiCom->SendCommand(mcStopProfile, Utf8ToWide(Name), u"", false, 0, false, 0, false, TargetEveryone);
}

void TSchedulerSession::FormCreate() { CommonFormCreate(); }

void TSchedulerSession::ComputeFirstSchedulerStart(TDateTime Now) {
  double LastRestart = 0;
  try {
    // Written with the locale's decimal mark; read whatever the mark.
    std::string Text = ReadSettingsString("LastAutoRestart", "Main");
    // from_chars takes only a point whatever the locale, so "45000,5" is turned into "45000.5"
    // first.
    if (const size_t Comma = Text.find(','); Comma != std::string::npos) Text[Comma] = '.';
    double V = 0;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), V);
    // The whole text must be a number: an empty text or "45000.5x" gives 0, which lies so far back
    // that the start does not count as an automatic restart.
    LastRestart = Error == std::errc() && End == Text.data() + Text.size() ? V : 0;
  } catch (const std::exception&) {
    LastRestart = 0;
  }
  ProcessingAutoRestart = false;
  // A restart noted 5 s ago gives 5 < 20: the configured idle time is skipped and the loop may
  // start 10 s from now. One noted 30 s ago counts as an ordinary start.
  if ((Now - LastRestart) * 86400.0 < 20.0) {
    IdleMinutes = 0;
    ProcessingAutoRestart = true;
    if (TimerLogLevel > 0) TimerLog("\r\n" + FormatDateTime("c", Now) + " AUTOMATIC TIMER RESTART");
  } else {
    const std::string Text = ReadSettingsString("SchedulerIdleStartup", "Main");
    char* End = nullptr;
    const long V = Text.empty() ? 0 : std::strtol(Text.c_str(), &End, 10);
    // Only a whole number from 1 to 99999 counts: "15" gives 15, while "15x", "-3" and "100000"
    // give 0. End stays null for an empty text, which also gives 0.
    IdleMinutes = End != nullptr && *End == '\0' && V > 0 && V < 100000 ? static_cast<int32_t>(V) : 0;
  }
  // Minutes become days by 1440: 15 idle minutes add 15 / 1440 of a day. With 0 the start is 10 s
  // away.
  FirstSchedulerStart = IdleMinutes > 0 ? Now + IdleMinutes / 1440.0 : Now + 10.0 / 86400.0;
}

void TSchedulerSession::FormShow() {
  // Showing the window (no tray) calls it again from inside.
  if (formShowDone_ || formShowStarted_) return;
  formShowStarted_ = true;
  // A start at login is one the autostart entry made: it passes "/STARTUP".
  StartedAtLogin = false;
  ShowStatusItem();
  CommonFormShow();
  CheckPoint("After CommonFormShow");
  formShowDone_ = true;
  FormShowDone = true;
  FormClosed = false;
  // Without its settings or its lock folder the program can do none of its
  // work: it ends at once with 51 and says why, whatever it was asked.
  std::string CannotStart;
  if (!SettingsOpenProblem.empty()) {
    CannotStart = "the settings file " + (IniFileParam.empty() ? std::string() : WideToUtf8(IniFileParam) + " ") +
                  "cannot be read (" + SettingsOpenProblem + ")";
  } else {
    std::string Problem;
    // An empty folder name means failure; Problem may be empty as well, hence the general wording
    // as a fallback.
    if (PrivateLockFolder(nullptr, &Problem).empty())
      CannotStart = Problem.empty() ? std::string("the lock folder cannot be used") : Problem;
  }
  if (!CannotStart.empty()) {
    ReportOnStderr("cannot start: " + CannotStart);
    TimerLog("Cannot start: " + CannotStart);
    ExitStatus = 51;
    CloseAppNow = true;
    StartupTimer->start();
    return;
  }
  // A command-line run goes on without the channel; only the resident scheduler depends on it.
  if (!CommunicationOK && !CommandLineRunMode()) {
    TimerLog("Communication not OK");
    CloseAppNow = true;
    StartupTimer->start();
    return;
  }
  try {
    // A failed read is traced and the start-up continues with the settings already in memory.
    ReadGlobalSettings(false);
  } catch (const std::exception& E) {
    CheckPoint(std::string("ReadGlobalSettings: ") + E.what());
  }
  MainDisplayName = LongProductName();
  std::string Caption;
  if (CommandLineRunMode())
    Caption = "Halvory Profile Runner";
  else if (MainDisplayName == "Corvelle File Synchronizer")
    Caption = MainDisplayName + " Vespertask";
  else
    Caption = SchedulerDisplayName;
  if (qApp) QApplication::setApplicationDisplayName(QString::fromStdString(Caption));
  TrayCaption = Caption;
  SetTrayState(Scheduler && Scheduler->SchedulerActive.load() ? "Scheduler is running" : "Scheduler is inactive.");
  // In the status window this also replaces the application display name set above by the caption
  // with its version.
  ShowProgramCaption(Caption + " " + DisplayVersionText());
  CheckPoint("After ReadConfiguration");
  ComputeFirstSchedulerStart(NowLocal());
  if (!CommandLineRunMode()) {
    if (dmSyncPipeServer) ProfileListPending = true;
    // Without the main pipe this process is no scheduler for others: it sends clients no status,
    // offers no start button and does not announce its end.
    if (!dmSyncPipeServer || !dmSyncPipeServer->UsesMainPipe()) StartupOnlyMode = true;
  }
  if (CommandLineRunMode())
    StartupTimer->start();
  else
    Scheduler->StopScheduler(u"", true);
  CheckPoint("After StopScheduler");
  if (!CommandLineRunMode() && dmSyncPipeServer) {
    // Only an open pipe starts StartupTimer here. Otherwise PipeTimer ticks once after 250 ms and
    // stops itself.
    if (dmSyncPipeServer->PipeCreatedOK()) {
      StartupTimer->start();
      CheckPoint("Opened Main Pipe");
    } else {
      PipeTimer->setInterval(250);
      PipeTimer->start();
      CheckPoint("Error Opening Main Pipe");
    }
  }
  if (!CommandLineRunMode()) CreateCoordinationPipe();
  if (!StartedAtLogin && HasCommandLineSwitch("/STARTUP")) StartedAtLogin = true;
  // A profile process ("/P") runs the profiles of other processes in threads.
  ScheduledInThreads = SeparateProcessMode;
  // The message channels: runs handed over by another process report back
  // as a client; the scheduler itself serves the channels.
  if (SeparateProcessMode || !CommandLineRunMode()) StartMessageChannels();
  // The session manager ends the session: the scheduler's next pass closes
  // the window.
  if (qApp && !sessionEndWatched_) {
    sessionEndWatched_ = true;
    // With context_ as receiver the connection ends with the session, so a late signal from the
    // application finds no handler.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, context_.get(), [](QSessionManager&) {
      TdmScheduler::ShutdownFlag = true;
      CheckPoint("InShutDown");
    });
  }
  // "RUN PROFILE " of a profile's commands runs through this window.
  SetRunProfileCommandHandler([this](const WideString& Name) { return RunProfileCommand(Name); });
  LogCommandLine("FormShow");
  StartUpShown();
}

bool TSchedulerSession::EndProgram() {
  // Quitting waits for the run threads (refused without a message).
  if (AnyProfileThreadRunning()) return false;
  // Nothing refuses the end past this point. The clients are told while the pipe server still
  // exists, since it goes only with the session.
  SetQuitEnabled(false);
  if (Scheduler) Scheduler->Timer1.SetEnabled(false);
  CheckPoint("TFSyncMain.FormClose");
  if (TFProgressForm* F = ThreadProgressForm(); F != nullptr && F->isVisible()) EndProgress(F, true);
  if (!StartupOnlyMode && dmSyncPipeServer) dmSyncPipeServer->SendServiceCommand(tsaTerminating);
  FormClosed = true;
  // Kept besides the quit call below, because quitting has no effect while the main loop is not
  // yet running.
  closedForGood_ = true;
  statusItemShown_ = false;
  HideStatusItem();
  if (qApp) QCoreApplication::quit();
  return true;
}

void TSchedulerSession::Exit1Click() {
  // Must come before CloseProgram: the window's closeEvent reads it to tell a real quit from the
  // close box, which merely hides.
  QuitRequested = true;
  CloseProgram();
}

void TSchedulerSession::EndWhenRunsAllow() {
  if (Scheduler && !Scheduler->MayEndProcess()) {
    // Logged for the first request only; later ones find EndAfterRuns already set.
    if (!EndAfterRuns && TimerLogLevel > 0)
      TimerLog(FormatDateTime("c", NowLocal()) + " The process ends once the running profile has ended");
    EndAfterRuns = true;
    return;
  }
  // Cleared first, so that the idle timer does not ask for the same end again.
  EndAfterRuns = false;
  Exit1Click();
}

void TSchedulerSession::TerminateOnSignal() {
  QuitRequested = true;
  if (Scheduler) {
    // Stops new scheduler passes before the runs are cancelled, so that a cancelled profile is not
    // followed by the next one.
    Scheduler->Timer1.SetEnabled(false);
    Scheduler->StopRequest = true;
  }
  (void)CancelCurrentProfile();
  auto* Wait = new QTimer(context_.get());
  Wait->setInterval(100);
  // A day has 86400000 ms, so the default of 4000 gives a deadline 4 s from now; the timer below
  // checks every 100 ms.
  const TDateTime Deadline = NowLocal() + TerminateWaitMs / 86400000.0;
  QObject::connect(Wait, &QTimer::timeout, context_.get(), [this, Wait, Deadline] {
    // A run that was starting when the signal came is cancelled too.
    (void)CancelCurrentProfile();
    const bool Running = (Scheduler && Scheduler->InternalRun != nullptr) || AnyProfileThreadRunning();
    if (Running && NowLocal() < Deadline) return;
    Wait->stop();
    if (Running) CheckPoint("Terminating while a run still ends");
    // EndProgram refuses while a run thread is alive. After the deadline that leaves FormClosed
    // false, and the next line then quits the loop directly.
    Exit1Click();
    if (!FormClosed) QCoreApplication::quit();
  });
  Wait->start();
}

void TSchedulerSession::ReloadSettings() {
  ReadProgramSettings();
  if (Scheduler && !CommandLineRunMode()) UpdateProfileList();
}

// ---- The status window ------------------------------------------------------------

TFSyncMain::TFSyncMain(bool Show, QWidget* Parent) : TFSyncMainCommon(Parent), TSchedulerSession(Show) {
  setObjectName(QStringLiteral("FSyncMain"));
  TrayIcon1 = new QSystemTrayIcon(this);
  TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
  TrayIcon1->setIcon(ProgramIcon());
  CreateControls();
  // The session's constructor gave the scheduler the in-memory cells. StatusGrid and ScheduleGrid
  // must change together, and only after CreateControls, as the grid pointer is null before it.
  StatusGrid = grdProfilesUTF8;
  Scheduler->ScheduleGrid = grdProfilesUTF8;
  resize(640, 360);
  // The status window neither restores nor stores a position.
  DontSaveFormPositions = true;
  // Done before the first show, because Qt hides a window that is already visible when its flags
  // change.
  setWindowFlags(windowFlags() & ~(Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint));
  FormCreate();
  ShowProgramIcon();
}

// The session's end comes after this, while the controls are still there.
TFSyncMain::~TFSyncMain() = default;

void TFSyncMain::ShowProgramIcon() {
  std::string IconFile = CommandLineProgram() + ".ico";
  if (BrandingForm != nullptr && !BrandingForm->windowIcon().isNull()) {
    setWindowIcon(BrandingForm->windowIcon());
    TrayIcon1->setIcon(BrandingForm->windowIcon());
  } else if (::access(IconFile.c_str(), R_OK) == 0) {
    const QIcon Icon(QString::fromStdString(IconFile));
    if (qApp) QApplication::setWindowIcon(Icon);
    TrayIcon1->setIcon(Icon);
    setWindowIcon(Icon);
  } else {
    setWindowIcon(TrayIcon1->icon());
  }
}

void TFSyncMain::ShowStatusItem() {
  const std::string Guard = ReadSettingsString("StatusIcon", RegistrySection, true, true);
  // This start skips the item and leaves statusItemGuarded_ false, so StartUpShown writes "1" and
  // the next start tries again: one crash costs one start without the item.
  if (Guard == "0") {
    CheckPoint("StatusIcon guard: the status item stays hidden");
    return;
  }
  // Written before the item is touched, so that a process dying in the lines below leaves "0"
  // behind.
  WriteSettingsString("StatusIcon", "0", RegistrySection, true, false, 0, true);
  statusItemGuarded_ = true;
  try {
    if (TrayAvailable()) {
      if (TrayIcon1->icon().isNull()) TrayIcon1->setIcon(ProgramIcon());
      TrayIcon1->setVisible(true);
      // The user's first start shows the window too: then the user knows
      // where the scheduler is and what it will run.
      if (!CommandLineRunMode() && !SeparateProcessMode && !ThreadRunner &&
          ReadSettingsString(kStatusWindowSeen, RegistrySection, true, true) != "1") {
        CheckPoint("First start: the status window shows");
        // The show event this causes records the window as seen, so the next start shows only the
        // status item. Its call of FormShow returns at once, as that method is already running.
        show();
      }
    } else if (!CommandLineRunMode()) {
      // Without a tray the status window stands in for the status item.
      CheckPoint("No system tray: the status window shows");
      show();
    }
  } catch (const std::exception& E) {
    CheckPoint(std::string("StatusIcon: ") + E.what());
  }
  statusItemShown_ = StatusItemShown();
  // Also reached after a caught exception: only a start that dies leaves the guard at "0".
  WriteSettingsString("StatusIcon", "1", RegistrySection, true, false, 0, true);
}

void TFSyncMain::HideStatusItem() { TrayIcon1->hide(); }

void TFSyncMain::ShowProgramCaption(const std::string& Caption) {
  setWindowTitle(QString::fromStdString(Caption));
  // The desktop adds the display name to every title that does not end with
  // it: the window's title is that name, so the caption shows once.
  if (qApp) QApplication::setApplicationDisplayName(windowTitle());
}

void TFSyncMain::StartUpShown() {
  // The button makes sense only where this process runs the loop itself, not for a command-line
  // run or beside the owner of the main pipe.
  btScheduler->setVisible(!CommandLineRunMode() && !StartupOnlyMode);
  // A clean start clears the guard a start that died while showing the
  // status item left, so that one crash does not hide it for good.
  if (!statusItemGuarded_) WriteSettingsString("StatusIcon", "1", RegistrySection, true, false, 0, true);
}

void TFSyncMain::hideEvent(QHideEvent* Event) {
  StatusWindowShown = false;
  TFSyncMainCommon::hideEvent(Event);
}

void TFSyncMain::showEvent(QShowEvent* Event) {
  StatusWindowShown = true;
  // The setting is looked at once per process, and written only when it does not yet hold "1".
  if (!statusWindowSeen_) {
    statusWindowSeen_ = true;
    if (ReadSettingsString(kStatusWindowSeen, RegistrySection, true, true) != "1")
      WriteSettingsString(kStatusWindowSeen, "1", RegistrySection, true, false, 0, true);
  }
  TFSyncMainCommon::showEvent(Event);
  // The first show of the window thus starts the session; later ones find the work done and
  // return.
  RunGuarded([this] { FormShow(); }, "FormShow");
}

// The user's close box and CloseProgram both arrive here. QuitRequested and ShutdownHandled mark
// the closes that are meant to end the program; a hidden window needs neither.
void TFSyncMain::closeEvent(QCloseEvent* Event) {
  CheckPoint("FormCloseQuery");
  // The close box only hides a visible window.
  if (isVisible() && !QuitRequested && !ShutdownHandled) {
    Event->ignore();
    hide();
    return;
  }
  // While a profile runs in a thread EndProgram returns false, the event is ignored and the window
  // stays as it is.
  if (EndProgram())
    Event->accept();
  else
    Event->ignore();
}

// ---- The session without a window ------------------------------------------------

TWindowlessScheduler::TWindowlessScheduler() : TSchedulerSession(false) { FormCreate(); }

TWindowlessScheduler::~TWindowlessScheduler() = default;

}  // namespace vespertask
