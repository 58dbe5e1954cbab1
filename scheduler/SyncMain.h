// Vespertask's status window (TFSyncMain of the scheduler program, in its
// own name space: the main program has a window of the same name) and the
// scheduler object it owns: creation, and the show handler that does the
// whole start-up once, whether the window is ever shown or not. Main
// thread only.
#pragma once

#include <QSystemTrayIcon>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "foundation/NxFormatSettings.h"
#include "gui/main/TarvMainFormCommon.h"
#include "scheduling/MultiCom.h"
#include "scheduling/SyncPipeServer.h"
#include "scheduling/SyncScheduler.h"

namespace vespertask {

class TFSyncMain;

// The window's scheduler object (TTarvScheduler): the scheduler of
// scheduling/ with this program as its host. It publishes its state in the
// main pipe server's record; every status it shows goes to the window's
// tool tip, the timer log and the pipe's clients (a status repeated within
// 10 s only once); the table is rebuilt from the stored profiles when they
// change.
class TTarvScheduler : public TdmScheduler {
 public:
  explicit TTarvScheduler(TFSyncMain& Window) : window_(Window) { PublishStatus = true; }
  void ShowStatus(bool Show, uint8_t Kind, const std::string& ProfileName, const std::string& Text) override;
  // A run's end notice also tells the clients: the result in the record
  // (byte 1 = 5, last run, result text) and tsaStatusUpdate "Profile
  // completed.".
  void NotifyParallelProgress(const TPeerMessage& Message) override;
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
  // Active, for the run threads (copied whenever the controls follow it).
  std::atomic<bool> SchedulerActive{false};
  void LogScheduledProfiles() override;
  std::unique_ptr<tProfile> CreateProfileObject() override;
  void ProfileListChanged(bool Reload, bool Flag, TDateTime Time) override;
  tSyncMainFormBase* HostForm() override;
  // The window is hidden and no profile runs in a thread of this process.
  bool MayClose() override;
  void QuitProgram() override;
  bool SilentSwitch() const override;
  bool ShowSwitch() const override;

 private:
  TFSyncMain& window_;
};

// Start-up steps, in order: the main body creates the window (FormCreate:
// the command line, the scheduler object), then FormShow opens the settings
// store and the main pipe server, reads the program-wide settings, computes
// the first scheduler start and arms StartupTimer (or PipeTimer when the
// pipe server exists but is not active). A start-up that failed sets
// CloseAppNow, and StartupTimer's first tick ends the program.
class TFSyncMain : public TFSyncMainCommon, public ISchedulerPipeHost {
  Q_OBJECT
 public:
  // ShowAtStart: "/SHOW" was given (the window shows; otherwise the main
  // body calls FormShow itself and questions are answered unattended).
  explicit TFSyncMain(bool ShowAtStart, QWidget* Parent = nullptr);
  ~TFSyncMain() override;

  void MigrateRegistrySettings() override {}
  std::unique_ptr<tProfile> NewProfileObject() override;
  bool StartSchedulerChannel() override;
  // Scheduled runs of a running scheduler collect their mails in the digest.
  bool SchedulerExists() const override { return Scheduler != nullptr; }
  bool SchedulerRunning() const override { return Scheduler && Scheduler->SchedulerActive.load(); }

  // ---- What the main pipe server asks of the window
  void QuitProgram() override { Exit1Click(); }
  void ReadProgramSettings() override;
  bool RemoteEditingAllowed() const override;
  std::string RemoteEditingPassword() const override;
  void CancelRunningProfile() override;
  void SwitchSettingsFile(const std::string& Path) override;
  void StopProfileEverywhere(const std::string& Name) override;

  void FormCreate();
  // Does its work once; a second call does nothing.
  void FormShow();
  // Ends the program (the window closes and the main loop ends).
  void Exit1Click();
  void StartupTimerTimer();

  // ---- State of the start-up
  bool ShowAtStart = false;
  bool StartedAtLogin = false;
  bool FormClosed = false;
  bool ProcessingAutoRestart = false;
  bool ProfileListPending = false;
  bool StartupOnlyMode = false;
  bool QuitRequested = false;
  TDateTime FirstSchedulerStart = 0;
  // The idle time after start-up in minutes (0: ten seconds).
  int32_t IdleMinutes = 0;
  // The product's display names and the caption the window got.
  std::string MainDisplayName = "Corvelle File Synchronizer";
  std::string SchedulerDisplayName = "Corvelle Vespertask";

  // ---- Objects the window owns
  std::unique_ptr<TTarvScheduler> Scheduler;
  std::unique_ptr<TdmSyncPipeServer> dmSyncPipeServer;
  std::unique_ptr<TdmMultiCom> dmMultiCom;
  QTimer* StartupTimer = nullptr;
  QTimer* PipeTimer = nullptr;
  QSystemTrayIcon* TrayIcon1 = nullptr;
  // Whether the status item can be shown (the desktop has a tray); tests
  // replace it.
  std::function<bool()> TrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };

  // Computes IdleMinutes, ProcessingAutoRestart and FirstSchedulerStart
  // from LastAutoRestart and SchedulerIdleStartup of section Main, at Now.
  void ComputeFirstSchedulerStart(TDateTime Now);

 protected:
  void showEvent(QShowEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

 private:
  // The guarded showing of the status item (StatusIcon of the registry
  // emulation): "0" left by a start that died while showing it keeps it
  // hidden for this start.
  void ShowStatusItem();
  bool formShowDone_ = false;
  bool statusItemGuarded_ = false;
};

}  // namespace vespertask
