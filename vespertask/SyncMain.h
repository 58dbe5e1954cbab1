// Vespertask's session (TSchedulerSession: the start-up, the scheduler
// object it owns, the runs, the channels and the end, without a window),
// its status window (TFSyncMain of the scheduler program, in its own name
// space: the main program has a window of the same name), which adds what
// it shows, and the session of a start without a display
// (TWindowlessScheduler), which shows nothing. Main thread only.
#pragma once

#include <QAction>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTimer>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/NxFormatSettings.h"
#include "gui/main/TarvMainFormCommon.h"
#include "scheduling/MultiCom.h"
#include "scheduling/SyncPipeClient.h"
#include "scheduling/SyncPipeServer.h"
#include "scheduling/SyncScheduler.h"

namespace vespertask {

class TSchedulerSession;

// The program's icon: the one installed with its .desktop file when it can
// be read, else a drawn copy of it; never null.
QIcon ProgramIcon();
// Icon with the mark of unresolved conflicts (an amber dot with "!") in its
// lower right corner.
QIcon WithConflictMark(const QIcon& Icon);
// The key of the per-user registry emulation that records that the user has
// seen the status window ("1").
inline constexpr const char* kStatusWindowSeen = "StatusWindowSeen";

// The status window as a client of the main pipe another process owns:
// what comes back is of no use to it (the record is kept, nothing shown).
class TStartupChannelHost : public ISchedulerChannelHost {
 public:
  bool ExternalSchedulerAvailable() const override { return true; }
  void ShowSchedulerStatus(uint8_t, const std::string&, const std::string&) override {}
  void SetSchedulerTable(std::vector<TScheduleEntry>) override {}
};

// The scheduler's table as it is shown: row 0 the headings, row i the table
// entry i - 1 (columns: next run, name, folders, last run / status,
// control).
class IStatusGrid : public IScheduleView {
 public:
  // Rows beyond Rows are dropped, missing ones added empty.
  virtual void SetRowCount(int32_t Rows) = 0;
  // While held, changes are not drawn.
  virtual void HoldUpdates(bool /*Hold*/) {}
};
// The headings of row 0.
inline constexpr const char* kGridHeadings[5] = {"Next Run", "Profile Name", "Left/Right Folders",
                                                  "Last Run / Status", "Control"};

// The table of a session without a window: its cells in memory (the timer
// log's picture of the schedule and the channels read them).
class TScheduleCells : public IStatusGrid {
 public:
  TScheduleCells();
  int32_t ColCount() const override { return 5; }
  int32_t RowCount() const override { return static_cast<int32_t>(rows_.size()); }
  std::string Cell(int32_t Col, int32_t Row) const override;
  void SetCell(int32_t Col, int32_t Row, const std::string& Text) override;
  void SetCurrentRow(int32_t Row) override { CurrentRow = Row; }
  void SetEnabled(bool) override {}
  void SetRowCount(int32_t Rows) override;
  int32_t CurrentRow = 0;

 private:
  std::vector<std::array<std::string, 5>> rows_;
};

// The status window's profile grid. A cell reading "[b]Cancel" is drawn as
// a blue, struck-out link (white on the running row); a click on it stops
// that row's profile.
class TProfileGrid : public QTableWidget, public IStatusGrid {
 public:
  explicit TProfileGrid(QWidget* Parent);
  int32_t ColCount() const override { return columnCount(); }
  int32_t RowCount() const override { return rowCount(); }
  std::string Cell(int32_t Col, int32_t Row) const override;
  void SetCell(int32_t Col, int32_t Row, const std::string& Text) override;
  void SetCurrentRow(int32_t Row) override { CurrentRow = Row; viewport()->update(); }
  void SetEnabled(bool Enabled) override { setEnabled(Enabled); }
  void Repaint() override { viewport()->update(); }
  void SetRowCount(int32_t Rows) override { setRowCount(Rows); }
  void HoldUpdates(bool Hold) override { setUpdatesEnabled(!Hold); }
  // The row of the entry that runs next (or runs now), drawn highlighted.
  int32_t CurrentRow = 0;
};

// The last progress message of one profile, waiting to be drawn.
struct TProgressRow {
  TPeerMessage Message;
  bool UpdateNeeded = false;
  std::string Text;            // what the grid shows
  int32_t ScheduleIndex = -1;  // the table entry at the time of the message
  int32_t LineBreak = 0;       // 1-based position of the first CR LF, 0: none
  TDateTime TextTime = 0;      // UTC, when Text was last replaced
};

// The session's scheduler object (TTarvScheduler): the scheduler of
// scheduling/ with this program as its host. It publishes its state in the
// main pipe server's record; every status it shows goes to the status
// item's tool tip, the timer log and the pipe's clients (a status repeated within
// 10 s only once); the table is rebuilt from the stored profiles when they
// change.
class TTarvScheduler : public TdmScheduler {
 public:
  explicit TTarvScheduler(TSchedulerSession& Session) : session_(Session) { PublishStatus = true; }
  void ShowStatus(bool Show, uint8_t Kind, const std::string& ProfileName, const std::string& Text) override;
  // A run's end notice also tells the clients: the result in the record
  // (byte 1 = 5, last run, result text) and tsaStatusUpdate "Profile
  // completed.".
  // Any thread. The schedule entry's status, running state and last run;
  // its grid row (on the main thread at once, from a run thread queued for
  // DoIdleStuff, dropped while the window is hidden); the running list (a
  // peer's run enters with its first message and leaves with its last).
  void NotifyParallelProgress(const TPeerMessage& Message) override;
  // Rebuilds the shown table from the schedule: next run ("(to be updated)" before it
  // is computed), name, folders, last run and status (a running profile
  // keeps what its progress shows), "[b]Cancel" for a running profile when
  // profiles run in separate processes. Main thread.
  void UpdateGrid();
  // Draws queued progress rows for at most IdleSliceMs, one row at a time,
  // going on where the last call stopped; true when nothing is left.
  bool DoIdleStuff() override;
  // Draws one row's text and cancel link (skipped while a run thread
  // changes the rows). Main thread.
  void UpdateGridRow(const TProgressRow& Row);
  int32_t IdleSliceMs = 200;
  // ProgressLock guards the rows, their count, their names and the count of
  // rows to draw; ProgressListFree is false while a run thread changes
  // them, and the main thread then skips drawing instead of waiting.
  std::mutex ProgressLock;
  std::vector<TProgressRow> ProgressRows;
  int32_t ProgressRowCount = 0;
  std::vector<WideString> ProgressProfileNames;
  int32_t ProgressUpdatesNeeded = 0;
  int32_t ProgressLoop = 0;
  std::atomic<bool> ProgressListFree{true};
  bool InDoIdleStuff = false;
  // Queued progress was dropped: the next UpdateGrid brings the grid back.
  std::atomic<bool> GridNeedsRefresh{false};
  // The last completion ("ProfileCompleted: <name>").
  std::string LastCompletionText;
  // The last running status to the clients while the scheduler runs,
  // tsaStopped while it is stopped (not in its first 5 seconds).
  void NotifyService() override;
  // The repeat filter's memory; LastStatusTime 0 lets the next one through.
  uint8_t LastStatusCode = 0;
  TDateTime LastStatusTime = 0;
  std::string LastStatusProfile, LastStatusText;
  uint8_t RunningStatusCode = 0;
  std::string RunningStatusText;
  // The status line the window shows (also its tool tip).
  std::string StatusLine;
  void UpdateSchedulerControls(bool Running) override;
  // A run of the window's own is cancelled where the main thread runs it.
  void NoteActivity(const std::string& Text) override { LastSchedulerStateText = Text; }
  std::string LastSchedulerStateText;
  // Active, for the run threads (copied whenever the controls follow it).
  std::atomic<bool> SchedulerActive{false};
  void LogScheduledProfiles() override;
  std::unique_ptr<tProfile> CreateProfileObject() override;
  void ProfileListChanged(bool Reload, bool Flag, TDateTime Time) override;
  tSyncMainFormBase* HostForm() override;
  // No window shows and no profile runs in a thread of this process.
  bool MayClose() override;
  // No profile runs in a thread of this process.
  bool MayEndProcess() override;
  void QuitProgram() override;
  void EndProcessAfterRuns() override;
  void CloseHostForm() override;
  int32_t PendingShutdownRequest() const override;
  void AskPendingShutdown() override;
  void InternalRunEnded(const tProfile& Profile) override;
  bool SilentSwitch() const override;
  bool ShowSwitch() const override;

 private:
  TSchedulerSession& session_;
  // The main-thread part of a progress message; Draw: its grid cells too.
  void TakeProgress(TPeerMessage Message, bool Draw);
  void QueueProgress(TPeerMessage& Message, int32_t Index, bool Important);
};

// Start-up steps, in order: the main body creates the session (FormCreate:
// the command line, the scheduler object), then FormShow opens the settings
// store and the main pipe server, reads the program-wide settings, computes
// the first scheduler start and arms StartupTimer (or PipeTimer when the
// pipe server exists but is not active). A start-up that failed sets
// CloseAppNow, and StartupTimer's first tick ends the program.
// The session is no window: whatever a window shows goes through the hooks
// below, which do nothing here (the status window fills them). The most
// derived class calls FormCreate at the end of its constructor.
class TSchedulerSession : public virtual TSyncMainSession, public ISchedulerPipeHost {
 public:
  // ShowAtStart: "/SHOW" was given (the window shows; otherwise the main
  // body calls FormShow itself and questions are answered unattended).
  explicit TSchedulerSession(bool ShowAtStart);
  ~TSchedulerSession() override;

  // The scheduler program keeps no configuration of its own to move.
  void MigrateRegistrySettings(std::vector<std::string>&) override {}
  std::unique_ptr<tProfile> NewProfileObject() override;
  bool StartSchedulerChannel() override;
  // Scheduled runs of a running scheduler collect their mails in the digest.
  bool SchedulerExists() const override { return Scheduler != nullptr; }
  bool SchedulerRunning() const override { return Scheduler && Scheduler->SchedulerActive.load(); }

  // ---- What the main pipe server asks of the session
  void QuitProgram() override { EndWhenRunsAllow(); }
  void ReadProgramSettings() override;
  bool RemoteEditingAllowed() const override;
  std::string RemoteEditingPassword() const override;
  void CancelRunningProfile() override { (void)CancelCurrentProfile(); }
  // The profile that runs in the main thread is asked to stop; false when
  // none runs there.
  bool CancelCurrentProfile();
  void SetTrayStatus(const std::string& Text) override;
  std::string TrayCaption = "Corvelle Vespertask";
  void SwitchSettingsFile(const std::string& Path) override;
  bool ExportProfileFile(const std::string& Name, const std::string& Path) override;
  void StopProfileEverywhere(const std::string& Name) override;
  // A remote-editing client's profile package: imported (without its
  // commands) when remote editing is on, a password is set and matches, the
  // length is right and it holds exactly one profile of an acceptable name.
  bool ReceiveProfilePackage(const std::string& Package) override;

  void FormCreate();
  // Fills the start-up list, the scheduler's table and the shown table from
  // the stored profiles, and tells the pipe's clients.
  void UpdateProfileList();
  // Rebuilds the shown table from the scheduler's table.
  void UpdateProfileGrid();
  // The table the scheduler shows its entries in (the window's grid, else
  // the session's cells); never null.
  IStatusGrid* StatusGrid = &cells_;

  // ---- What a window shows (nothing here)
  // The status line and the menu's first item show Text; Running: a
  // profile of this process runs (the quit items follow it).
  virtual void UpdateStatus(const std::string& /*Text*/, bool /*Running*/) {}
  // Start and stop of the scheduler loop are offered as given.
  virtual void SetSchedulerActionStates(bool /*StartEnabled*/, bool /*StopEnabled*/) {}
  // The controls that follow the runs, from the runs as they are now (the
  // idle timer calls it).
  virtual void RefreshRunControls() {}
  virtual void SetQuitEnabled(bool /*On*/) {}
  // The status item's tool tip: the program's caption and, on a second
  // line, the scheduler's state.
  virtual void SetTrayState(const std::string& /*State*/) {}
  // A notification of the scheduler (a pipe client's tray status); without
  // a window only the trace has it.
  virtual void Notify(const std::string& Text);
  // The program's caption, once the settings are read.
  virtual void ShowProgramCaption(const std::string& /*Caption*/) {}
  // The start-up's show work is done.
  virtual void StartUpShown() {}
  // The window takes input (false while it runs a profile itself).
  virtual void SetWindowEnabled(bool /*Enabled*/) {}
  // The status item is shown (guarded against a start that dies showing it).
  virtual void ShowStatusItem() {}
  virtual void HideStatusItem() {}

  // ---- Runs of the session itself
  // "RUN PROFILE " of a profile's commands: on the main thread outside a
  // run the profile runs here, else in a run thread. True.
  bool RunProfileCommand(const WideString& Name);
  // Runs one stored profile on the main thread; the run id increases
  // whether or not the profile exists.
  void RunProfileByName(const WideString& Name);
  // Runs StartupProfiles in order; after a cancelled one the next asks
  // first ("Run the next selected profile (<name>)", Yes after 30 s); No
  // ends the list.
  void RunStartupProfiles();
  std::vector<std::string> CollectStartupProfiles();
  bool StopStartupList = false;
  // True when another process owns the main pipe and this one is connected
  // to it as a client (connecting first when needed).
  bool MainPipeClientConnected();
  // Hands a start-up profile to the owner of the main pipe (command 17): its
  // start time (now, or a random whole number of minutes below the
  // profile's random delay later), its name, the user's folders and this
  // settings file. False when it could not be sent.
  bool HandOverStartupProfile(const tProfile& Profile);
  void EndPipeClient();
  // The thread runner's idle watch.
  void ThreadRunnerPass();
  TDateTime LastThreadsGridUpdate = 0;
  TDateTime ThreadIdleSince = 0;
  // Starts the scheduler loop unless "/NOSTART" was given or the main pipe
  // is not this process's; the state goes to the trace (or the timer log).
  void StartLoopWhenAllowed(bool ToTimerLog);
  // Creates the message-channel module with this program's hooks and joins:
  // a "/P" process connects as a client at once; then StartServer.
  void StartMessageChannels();
  // Does its work once; a second call does nothing.
  void FormShow();
  // Ends the program (the window closes and the main loop ends).
  void Exit1Click();
  // Another process asked this one to end: it ends now, or, while a
  // profile runs in a thread of this process, as soon as that run has ended
  // (the idle timer sees it); the request is kept meanwhile.
  void EndWhenRunsAllow();
  bool EndAfterRuns = false;
  // The end of the program, once nothing holds it back: false (nothing
  // done) while a profile runs in a thread of this process.
  bool EndProgram();
  // The program ends: EndProgram (the window's close does it).
  void CloseProgram() override { (void)EndProgram(); }
  // A termination signal: the loop stops, every run of this process is
  // cancelled, and the program ends as soon as they have ended and written
  // their results (after TerminateWaitMs at the latest).
  void TerminateOnSignal();
  int32_t TerminateWaitMs = 4000;
  // The program has ended for good. A close during the start-up (a request
  // handled while it waited on a channel) comes before the main loop runs,
  // where quitting the loop does nothing; the program body asks this
  // instead of running the loop.
  bool ClosedForGood() const { return closedForGood_; }
  // Reads the program-wide settings and the stored profiles again.
  void ReloadSettings();
  void StartupTimerTimer();
  // Queued to the main thread; dropped when the session has gone.
  void PostToSession(std::function<void()> Call) override;
  // The object queued calls and the session's timers belong to.
  QObject* Context() const { return context_.get(); }

  // ---- State of the start-up
  bool ShowAtStart = false;
  bool StartedAtLogin = false;
  bool FormClosed = false;
  bool ProcessingAutoRestart = false;
  bool ProfileListPending = false;
  bool StartupOnlyMode = false;
  bool QuitRequested = false;
  // A log-off or shutdown is being carried out: closing is not held back.
  bool ShutdownHandled = false;
  // A confirmed log-off or shutdown question also ends the scheduler
  // loop (its next pass closes the window) and lets the window close.
  void ShutdownConfirmed() override;
  // The log-off or shutdown a finished run asked for (above 0 while
  // pending) and the profile that asked; the scheduler makes no pass
  // while it is pending and asks the question in the pass after it.
  // Any thread may raise it; the name is set on the main thread.
  std::atomic<int32_t> PendingShutdown{0};
  std::string PendingShutdownProfile;
  // Notes the request of a run that ended and asks to shut down after it.
  void NoteShutdownRequest(const tProfile& Profile);
  // The request of a run in a run thread (runs on the main thread are noted
  // by whoever ran them): raised at once, so that a scheduler pass that runs
  // meanwhile asks it at its end; one raised between passes the session
  // asks itself as soon as the main thread gets to it.
  void ShutDownRequestedAfterRun(const WideString& Name) override;
  // The pending question, asked and cleared (main thread).
  void AskPendingShutdownNow();
  void AskShutdownBetweenPasses();
  TDateTime FirstSchedulerStart = 0;
  // The idle time after start-up in minutes (0: ten seconds).
  int32_t IdleMinutes = 0;
  // The product's display names and the caption the window got.
  std::string MainDisplayName = "Corvelle File Synchronizer";
  std::string SchedulerDisplayName = "Corvelle Vespertask";

  // ---- Objects the session owns
  std::unique_ptr<TTarvScheduler> Scheduler;
  std::unique_ptr<TdmSyncPipeServer> dmSyncPipeServer;
  std::unique_ptr<TdmMultiCom> dmMultiCom;
  QTimer* StartupTimer = nullptr;
  QTimer* PipeTimer = nullptr;
  // Draws the queued progress (500 ms, from creation).
  QTimer* IdleTimer1 = nullptr;
  // A status window is shown (for run threads; set by its show and hide).
  std::atomic<bool> StatusWindowShown{false};
  // Nobody is asked which way conflicts go: they stay for the user, and the
  // run's end notification lists them.
  bool AskConflictDirection(const std::vector<WideString>&, bool& CopyToRight, bool& CopyToLeft) override {
    CopyToRight = CopyToLeft = false;
    return false;
  }
  // ---- User notifications (any thread)
  // Shown here when the user sees this process's status item (without a
  // tray: its status window), else handed to the process that shows it
  // over the message channels (SendUserNotification).
  void ShowUserNotification(const WideString& ProfileName, const WideString& Title,
                            const WideString& Text) override;
  // A notification another process handed over, as the message channels
  // deliver it (profile name, CR, title, CR, text): shown like our own.
  void ShowReceivedNotification(const WideString& Joined);
  // Conflicts a run left: written to the scheduler's log, shown by the
  // status item (its icon and tool tip, ShowConflictState), and in a
  // notification window only when a file is among them that the last
  // report of the profile did not hold. Paths empty: the profile has none
  // any more. Any thread; conflictsLock_ guards unresolvedConflicts_.
  void ReportUnresolvedConflicts(const WideString& ProfileName, const std::vector<WideString>& Paths) override;
  // "Docs: 2 conflicts left unresolved" per profile, one a line; "" for none.
  std::string UnresolvedConflictsText() const;
  bool HasUnresolvedConflicts() const;
  // Shows every unresolved conflict in the notification window (on request).
  void ShowUnresolvedConflicts();
  // The status item follows UnresolvedConflictsText (main thread).
  virtual void ShowConflictState() {}
  // The user sees this process's status item (or its status window); never
  // without a window.
  virtual bool StatusItemShown() const { return false; }
  virtual void DisplayUserNotification(const WideString& ProfileName, const WideString& Title,
                                       const WideString& Text);

  // Computes IdleMinutes, ProcessingAutoRestart and FirstSchedulerStart
  // from LastAutoRestart and SchedulerIdleStartup of section Main, at Now.
  void ComputeFirstSchedulerStart(TDateTime Now);

 protected:
  // StatusItemShown for run threads (set where the item is shown or hidden).
  std::atomic<bool> statusItemShown_{false};
  bool closedForGood_ = false;
  mutable std::mutex conflictsLock_;
  std::map<WideString, std::vector<WideString>> unresolvedConflicts_;

 private:
  std::unique_ptr<QObject> context_;
  TScheduleCells cells_;
  std::unique_ptr<TStartupChannelHost> channelHost_;
  bool ownsPipeClient_ = false;
  // The session manager's end of session is watched once, however often
  // the window is shown.
  bool sessionEndWatched_ = false;
  bool formShowDone_ = false;
  bool formShowStarted_ = false;
};

// The status window: the session with a status item, its menu, the status
// line, the profile grid and the run windows.
class TFSyncMain : public TFSyncMainCommon, public TSchedulerSession {
  Q_OBJECT
 public:
  explicit TFSyncMain(bool ShowAtStart, QWidget* Parent = nullptr);
  ~TFSyncMain() override;

  // ---- The status line, the menu and the grid
  // The status line (Label1) shows Text, the menu's first item the same on
  // one line; while Running the quit items are unavailable and Cancel is.
  void UpdateStatus(const std::string& Text, bool Running) override;
  void SetSchedulerActionStates(bool StartEnabled, bool StopEnabled) override;
  // Quit and Cancel follow whether a profile of this process runs (Running);
  // the stop items whether the loop runs.
  void SetRunControls(bool Running);
  // The same from the runs as they are now: a run that ended without a
  // status after it leaves nothing switched off (the idle timer calls it).
  void RefreshRunControls() override;
  void SetQuitEnabled(bool On) override;
  void SetTrayState(const std::string& State) override;
  // The status item's icon gets a warning mark and its tool tip the
  // unresolved conflicts while there are any.
  void ShowConflictState() override;
  // Where a notification goes: the status item, or the status window when
  // the desktop has no tray.
  void Notify(const std::string& Text) override;
  void ShowProgramCaption(const std::string& Caption) override;
  void StartUpShown() override;
  void SetWindowEnabled(bool Enabled) override { setEnabled(Enabled); }
  bool StatusItemShown() const override;
  void DisplayUserNotification(const WideString& ProfileName, const WideString& Title,
                               const WideString& Text) override;
  // The menu's handlers.
  void acStartAppExecute();
  void acStartTimerExecute();
  void acStopTimerExecute();
  void acStopProfileAndTimerExecute();
  void acStopForTodayExecute();
  void mnShowBackgroundSchedClick();
  void GridCellClicked(int Row, int Column);
  // The main program is started at most once per 2 s; Starter replaces the
  // start (tests): the program's path, true when it started.
  TDateTime LastOpenMainProgram = 0;
  std::function<bool(const std::string&)> MainProgramStarter;
  // Whether the status item can be shown (the desktop has a tray); tests
  // replace it.
  std::function<bool()> TrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  // Texts that went to the status window for want of a tray.
  std::vector<std::string> WindowNotifications;

  // The window closes (its close event ends the program).
  void CloseProgram() override { close(); }
  void PostToSession(std::function<void()> Call) override { TSchedulerSession::PostToSession(std::move(Call)); }
  bool AskConflictDirection(const std::vector<WideString>& Paths, bool& CopyToRight, bool& CopyToLeft) override {
    return TSchedulerSession::AskConflictDirection(Paths, CopyToRight, CopyToLeft);
  }

  // ---- The window's controls
  QSystemTrayIcon* TrayIcon1 = nullptr;
  // The status item's state line as last set (SetTrayState) and its icon
  // without the conflicts' mark.
  std::string TrayStateLine;
  QIcon PlainTrayIcon;
  QMenu* PopupMenu1 = nullptr;
  QAction *mnStatus = nullptr, *acStartApp = nullptr, *acStartTimer = nullptr, *acStopTimer = nullptr,
          *acCancel = nullptr, *acStopProfileAndTimer = nullptr, *acStopForToday = nullptr,
          *mnShowBackgroundSched = nullptr, *acQuitTimer = nullptr, *acShowConflicts = nullptr;
  QLabel* lbStatus = nullptr;
  QLabel* Label1 = nullptr;
  QPushButton* btScheduler = nullptr;
  QPushButton* Exit1 = nullptr;
  TProfileGrid* grdProfilesUTF8 = nullptr;

 protected:
  void showEvent(QShowEvent* Event) override;
  void hideEvent(QHideEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

 private:
  void CreateControls();
  // The window's and the status item's icon: the branding's, else the
  // program's path with ".ico", else the program's icon.
  void ShowProgramIcon();
  // The guarded showing of the status item (StatusIcon of the registry
  // emulation): "0" left by a start that died while showing it keeps it
  // hidden for this start.
  // With a tray, the user's first start (no "StatusWindowSeen") shows the
  // window as well; command-line runs and helper processes never do.
  void ShowStatusItem() override;
  void HideStatusItem() override;
  bool statusItemGuarded_ = false;
  // The window has been shown in this process (and so recorded as seen).
  bool statusWindowSeen_ = false;
};

// The session of a start without a display: the scheduler, its runs and
// its channels with no window at all (not even a hidden one).
class TWindowlessScheduler final : public TSchedulerSession {
 public:
  TWindowlessScheduler();
  ~TWindowlessScheduler() override;
};

}  // namespace vespertask
