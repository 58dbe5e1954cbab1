// TFSyncMain: the main program's main window, its life from creation to
// close (create, show, activation, the display timer, close and the settings
// of section "Main" it writes). Main thread only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "gui/main/TarvMainFormCommon.h"

class QLabel;
class QMenu;
class QTimer;

// The close action of the close handler ("free").
inline constexpr int32_t caFree = 2;

class TFSyncMain : public TFSyncMainCommon {
  Q_OBJECT
 public:
  explicit TFSyncMain(QWidget* Parent = nullptr);
  ~TFSyncMain() override;

  void MigrateRegistrySettings() override {}

  // The handlers of the window's life.
  void FormCreate();
  void FormShow();
  void FormClose(int32_t Action);
  void DisplayTimerTimer();
  void AutostartTimerTimer();

  // Writes section "Main" (nothing while ConfigReadOnly or CloseAppNow).
  void SaveMainSettings();
  // The keys SaveMainSettings writes to "Main", in order, with their values.
  std::vector<std::pair<std::string, std::string>> MainSettingsToSave() const;
  // The value StartupOptionV4 gets at close: 5 x the start choice's item.
  std::string StartupOptionToSave() const;

  bool FormCloseDone() const { return formCloseDone_; }
  bool ShowInProgress = false;
  bool TimerCheckBT = false, TimerUpdateLists = false;
  bool CommunicationOK = false;
  bool ToolTipHints = true;
  int32_t HelpMenuFinished = 0;
  std::string CurrentProfileName;
  std::string CurrentTabSheet = "0";
  int64_t OverviewSettings = 0;
  // The exit status of the process when the window has decided one (2 for a
  // command line this program cannot carry out yet).
  int ExitStatus = 0;

  QTimer* DisplayTimer() const { return displayTimer_; }
  QTimer* AutostartTimer() const { return autostartTimer_; }
  QMenu* EditMenu() const { return editMenu_; }

 protected:
  void showEvent(QShowEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  void SetSchedulerLoginItem(bool On) override;

 private:
  void BuildMenus();
  void ArmDisplayTimer(int Ms);
  void ShowAbout();
  QTimer* displayTimer_;
  QTimer* autostartTimer_;
  QMenu* editMenu_ = nullptr;
  QLabel* status_ = nullptr;
  bool shownOnce_ = false;
  bool formCloseDone_ = false;
};
