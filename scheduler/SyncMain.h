// Vespertask's status window (TFSyncMain of the scheduler program, in its
// own name space: the main program has a window of the same name) and the
// scheduler object it owns: creation, and the show handler that does the
// whole start-up once, whether the window is ever shown or not. Main
// thread only.
#pragma once

#include <QSystemTrayIcon>
#include <QTimer>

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
// scheduling/ with this program as its host. Its status goes to the timer
// log; the table is rebuilt from the stored profiles when they change.
class TTarvScheduler : public TdmScheduler {
 public:
  explicit TTarvScheduler(TFSyncMain& Window) : window_(Window) {}
  void ShowStatus(bool Show, uint8_t Kind, const std::string& ProfileName, const std::string& Text) override;
  void UpdateSchedulerControls(bool Running) override;
  void LogScheduledProfiles() override;
  std::unique_ptr<tProfile> CreateProfileObject() override;
  void ProfileListChanged(bool Reload, bool Flag, TDateTime Time) override;
  // No service runs beside this program.
  void NotifyService() override {}
  tSyncMainFormBase* HostForm() override;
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
class TFSyncMain : public TFSyncMainCommon {
  Q_OBJECT
 public:
  // ShowAtStart: "/SHOW" was given (the window shows; otherwise the main
  // body calls FormShow itself and questions are answered unattended).
  explicit TFSyncMain(bool ShowAtStart, QWidget* Parent = nullptr);
  ~TFSyncMain() override;

  void MigrateRegistrySettings() override {}
  std::unique_ptr<tProfile> NewProfileObject() override;
  bool StartSchedulerChannel() override;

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
