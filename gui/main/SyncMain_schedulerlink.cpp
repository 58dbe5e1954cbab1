// TFSyncMain: the scheduler program as the scheduler page's choice (its main
// pipe with the retry timer, opening the program at most once per 5 seconds,
// the commands sent to it) and the service panel, which has no service to
// steer on this system. Relies on scheduling/SyncPipeClient for the pipes.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/NxGlobal.h"
#include "foundation/UserIO.h"
#include "gui/QtMainThread.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "filesystem/SyncFileStuff_services.h"
#include "gui/main/MainProgram.h"
#include "gui/main/ProfileOverview.h"
#include "gui/main/SyncJob.h"
#include "gui/main/SyncMain.h"
#include "gui/main/TarvScheduler.h"
#include "host/TarvProfile.h"
#include "platform/Process.h"
#include "scheduling/MultiCom.h"
#include "scheduling/SyncPipeClient.h"

namespace {

constexpr TDateTime kSecond = 1.0 / 86400.0;
// Dates before this day (9 May 2003) are no real last-run times.
constexpr TDateTime kFirstRealRun = 37750;

const char* const kEasyStart = "                     Start the Scheduler                   ";

// The window as the host of the scheduler channel: what the scheduler
// program reports reaches the window's scheduler object with the record.
class TWindowSchedulerChannel : public ISchedulerChannelHost {
 public:
  explicit TWindowSchedulerChannel(TFSyncMain& W) : w_(W) {}
  bool ExternalSchedulerAvailable() const override { return w_.ExternalSchedulerAvailable; }
  bool ShowsForegroundScheduler() const override { return w_.IsInternalSchedulerSelected(); }
  void ShowSchedulerStatus(uint8_t Status, const std::string& Arg, const std::string& Message) override {
    if (!w_.Scheduler) return;
    RunGuarded([&] {
      w_.SchedulerRecord = &::SchedulerRecord();
      try {
        w_.Scheduler->ShowStatus(false, Status, Arg, Message);
      } catch (...) {
        w_.SchedulerRecord = nullptr;
        throw;
      }
      w_.SchedulerRecord = nullptr;
    }, "SchedulerPipeStatus");
  }
  void SetSchedulerTable(std::vector<TScheduleEntry> Table) override {
    if (!w_.Scheduler) return;
    ShowPlannedNextRuns(Table);
    TTarvScheduler& S = *w_.Scheduler;
    S.ScheduleLocks.LockForResize();
    S.Schedule = std::move(Table);
    S.ScheduleLocks.SetCountAndUnlock(static_cast<int32_t>(S.Schedule.size()));
  }
  // The overview's Next Run is the scheduler program's plan as its table
  // says, at each table it sends: not the stored time, which the program
  // writes only after the run and this process may read a run late.
  void ShowPlannedNextRuns(const std::vector<TScheduleEntry>& Table) {
    TProfileOverview* Overview = w_.ProfileOverview();
    if (Overview == nullptr) return;
    for (QTreeWidgetItem* Row : Overview->RowsInDisplayOrder()) {
      if (!w_.IsProfileRow(Row) || TProfileOverview::Span(Row, 4) > 1) continue;  // no next run shown
      const std::string Name = WideToUtf8(w_.ProfileNameOfRow(Row));
      for (const TScheduleEntry& E : Table) {
        if (E.schProfileName != Name || E.schNextRun < kFirstRealRun) continue;
        const std::string Planned = NextRunTimeToText(IsUsingSchedulerProgram(), false, E.schNextRun, true);
        TProfileOverview::SetCell(Row, 5, QString::fromStdString(Planned));
        break;
      }
    }
  }

 private:
  TFSyncMain& w_;
};

bool Pipe1Connected() { return dmSyncPipeClient != nullptr && dmSyncPipeClient->Pipe1.Connected(); }
bool Pipe2Connected() { return dmSyncPipeClient != nullptr && dmSyncPipeClient->Pipe2.Connected(); }

}  // namespace

void TFSyncMain::BuildSchedulerLink() {
  // No global setting forbids the scheduler program on this system.
  ExternalSchedulerAvailable = true;
  schedulerChannel_ = std::make_shared<TWindowSchedulerChannel>(*this);
  SchedulerChannelHost = schedulerChannel_.get();

  ExternalSchedulerCheckTimer = new QTimer(this);
  ExternalSchedulerCheckTimer->setObjectName(QStringLiteral("ExternalSchedulerCheckTimer"));
  ExternalSchedulerCheckTimer->setInterval(1000);
  connect(ExternalSchedulerCheckTimer, &QTimer::timeout, this,
          [this] { RunGuarded([this] { ExternalSchedulerCheckTimerTimer(); }, "ExternalSchedulerCheckTimerTimer"); });

  acStopProfileAndTimer = new QAction(QStringLiteral("Stop Profile And Scheduler Immediately"), this);
  acStopProfileAndTimer->setObjectName(QStringLiteral("acStopProfileAndTimer"));
  mnScheduler->insertAction(acStopProfile, acStopProfileAndTimer);
  connect(acStopProfileAndTimer, &QAction::triggered, this,
          [this] { RunGuarded([this] { acStopProfileAndTimerExecute(); }, "acStopProfileAndTimerExecute"); });
  cbOnlyScheduledProfiles = mnScheduler->addAction(QStringLiteral("Show Only Scheduled Profiles"));
  cbOnlyScheduledProfiles->setObjectName(QStringLiteral("cbOnlyScheduledProfiles"));
  cbOnlyScheduledProfiles->setCheckable(true);
  cbOnlyScheduledProfiles->setChecked(true);
  connect(cbOnlyScheduledProfiles, &QAction::triggered, this,
          [this] { RunGuarded([this] { cbOnlyScheduledProfilesChange(); }, "cbOnlyScheduledProfilesChange"); });
  // The menu shows the scheduler's state as it is when it opens: Start or
  // Stop as the chosen scheduler runs, and the login item as it exists.
  connect(mnScheduler, &QMenu::aboutToShow, this, [this] {
    RunGuarded(
        [this] {
          cbOnlyScheduledProfiles->setEnabled(IsInternalSchedulerSelected());
          UpdateSchedulerActions();
          if (cbAutostart2 != nullptr) cbAutostart2->setChecked(SchedulerLoginItemExists());
        },
        "mnScheduler.aboutToShow");
  });

  // Only a choice by the user applies it; code that sets the item does not.
  connect(cbScheduler, &QComboBox::activated, this, [this] {
    SchedulerChosenByUser = true;
    RunGuarded([this] { cbSchedulerChange(); }, "cbSchedulerChange");
  });
  connect(btCancelProfile, &QPushButton::clicked, this,
          [this] { RunGuarded([this] { btCancelProfileClick(); }, "btCancelProfileClick"); });

  gbServiceControlPanel = new QGroupBox(QStringLiteral(" Halvory Service Control Panel "), tsScheduler);
  gbServiceControlPanel->setObjectName(QStringLiteral("gbServiceControlPanel"));
  auto* Grid = new QGridLayout(gbServiceControlPanel);
  lbServiceStatus = new QLabel(gbServiceControlPanel);
  lbServiceStatus->setObjectName(QStringLiteral("lbServiceStatus"));
  rbLocalService = new QRadioButton(QStringLiteral("Local"), gbServiceControlPanel);
  rbLocalService->setObjectName(QStringLiteral("rbLocalService"));
  rbLocalService->setChecked(true);
  rbRemoteService = new QRadioButton(QStringLiteral("Remote Computer:"), gbServiceControlPanel);
  rbRemoteService->setObjectName(QStringLiteral("rbRemoteService"));
  edComputerName = new QLineEdit(gbServiceControlPanel);
  edComputerName->setObjectName(QStringLiteral("edComputerName"));
  btConnect = new QPushButton(QStringLiteral("Connect"), gbServiceControlPanel);
  btConnect->setObjectName(QStringLiteral("btConnect"));
  auto Button = [&](QPushButton*& B, const char* Name, const char* Caption) {
    B = new QPushButton(QString::fromLatin1(Caption), gbServiceControlPanel);
    B->setObjectName(QString::fromLatin1(Name));
    B->setEnabled(false);
    connect(B, &QPushButton::clicked, this, [this] { RunGuarded([this] { ServiceButtonClick(); }, "ServiceButton"); });
  };
  Button(btStart, "btStart", "Start Service");
  Button(btStop, "btStop", "Stop Service");
  Button(btInstall, "btInstall", "Install Service...");
  Button(btUnInstall, "btUnInstall", "Uninstall Service");
  Grid->addWidget(lbServiceStatus, 0, 0, 1, 4);
  Grid->addWidget(rbLocalService, 1, 0);
  Grid->addWidget(rbRemoteService, 1, 1);
  Grid->addWidget(edComputerName, 1, 2);
  Grid->addWidget(btConnect, 1, 3);
  Grid->addWidget(btStart, 2, 0);
  Grid->addWidget(btStop, 2, 1);
  Grid->addWidget(btInstall, 2, 2);
  Grid->addWidget(btUnInstall, 2, 3);
  auto BoldConnect = [this] { QFont F = btConnect->font(); F.setBold(true); btConnect->setFont(F); };
  connect(rbLocalService, &QRadioButton::clicked, this, BoldConnect);
  connect(rbRemoteService, &QRadioButton::clicked, this, BoldConnect);
  connect(btConnect, &QPushButton::clicked, this, [this] { RunGuarded([this] { btConnectClick(); }, "btConnectClick"); });
  connect(edComputerName, &QLineEdit::textEdited, this, [this] {
    rbRemoteService->setChecked(true);
    btConnect->setDefault(true);
  });
  if (auto* Page = qobject_cast<QVBoxLayout*>(tsScheduler->layout()))
    Page->insertWidget(Page->indexOf(gbSchedProfiles), gbServiceControlPanel);
  gbServiceControlPanel->hide();
}

void TFSyncMain::EndSchedulerLink() {
  if (ExternalSchedulerCheckTimer != nullptr) ExternalSchedulerCheckTimer->stop();
  MultiCom.reset();
  if (SchedulerChannelHost == schedulerChannel_.get()) {
    SchedulerChannelHost = nullptr;
    CloseConnections();
  }
}

bool TFSyncMain::IsServiceSelected() const { return cbScheduler != nullptr && cbScheduler->currentIndex() == 2; }

// ---- The connection -----------------------------------------------------------------

void TFSyncMain::TimerCheckScheduler(bool Reconnect, bool StartIfNotRunning) {
  UpdateSchedulerConnection(IsServiceSelected(), Reconnect, StartIfNotRunning);
  ExternalSchedulerCheckTimer->start();
}

void TFSyncMain::UpdateSchedulerConnection(bool ServiceChosen, bool Reconnect, bool StartIfNotRunning) {
  if (IsInternalSchedulerSelected()) {
    // A scheduler program that runs while the window's own scheduler is idle
    // is what schedules the profiles: unless the user chose the window's
    // own, the page shows the program and joins it.
    if (!SchedulerChosenByUser && !(Scheduler && Scheduler->Active) && ExternalSchedulerAvailable &&
        dmSyncPipeClient != nullptr && !RunListGiven) {
      TPipeClient& Probe = dmSyncPipeClient->Pipe1;
      if (!Probe.Connected() && Probe.Connect(200)) {
        Probe.Disconnect();
        CheckPoint("The scheduler program runs: the page shows it");
        cbScheduler->setCurrentIndex(0);
        rbBackgroundClick();
        return;
      }
    }
    // The window's own scheduler owns the page's status and buttons; the
    // scheduler program's state must not overwrite them.
    UpdateSchedulerChoiceEnabled(!(Scheduler && Scheduler->Active));
    return;
  }
  for (QWidget* W : std::initializer_list<QWidget*>{lbProgressInfo, pbProfile, lbProgressNumbers, lbSchedProgressText,
                                                   btCancelProfile})
    W->hide();
  if (dmSyncPipeClient == nullptr) return;
  TPipeClient& Pipe1 = dmSyncPipeClient->Pipe1;
  if (Reconnect && Pipe1.Connected()) {
    CheckPoint("CnX3");
    if (ServiceChosen && ConnectedToScheduler) (void)SendSchedulerCommand(msgStopTimerAndClosePipe, true, 0, false);
    CheckPoint("CnX5");
    Pipe1.Disconnect();
    CheckPoint("CnX6");
  }
  if (!Pipe1.Connected()) {
    if (Scheduler) Scheduler->ForgetLastStatus();
    ConnectedToScheduler = false;
    lbStatus->setText(QString::fromStdString(StatusPrefix + "Trying to connect..."));
    const TDateTime Now = NowLocal();
    if (ExternalSchedulerAvailable && Now - SchedulerStatusTime > 3 * kSecond && Pipe1.Connect(1000)) {
      lbStatus->setText(QStringLiteral("Connected to scheduler"));
      ConnectedToScheduler = true;
      StartMultiCom(false, false);
    } else {
      SetExternalSchedulerState(Scheduler && Scheduler->Active, true);
      bool Started = false;
      if (StartIfNotRunning && !ServiceChosen &&
          (LastSchedulerStartTime == 0 || Now - LastSchedulerStartTime > 5 * kSecond)) {
        Started = true;
        if (Pipe2Connected() && SendSchedulerCommand(msgStartTimer, true, 1, false)) {
          lbStatus->setText(QStringLiteral("Starting Vespertask"));
        } else {
          LastSchedulerStartTime = Now;
          // The settings file goes on the command line: the scheduler
          // program then schedules the profiles this window shows.
          std::vector<std::string> Argv = {SchedulerProgramPath.empty() ? LocateSchedulerBundle()
                                                                          : SchedulerProgramPath};
          if (const std::string File = StoreFileName(); !File.empty()) Argv.push_back("/INI=" + File);
          int Pid = 0;
          const int Error = SpawnDetached(Argv, &Pid);
          if (Error == 0) SchedulerProgramPid = Pid;
          CheckPoint("Opening " + Argv[0] + (Error == 0 ? " OK" : " failed: " + std::to_string(Error)));
          lbStatus->setText(QString::fromLatin1(Error == 0 ? "Starting Vespertask" : "No external scheduler found"));
        }
      }
      if (!Started) {
        lbStatus->setText(QString::fromStdString(StatusPrefix + "Scheduler is NOT running."));
        btScheduler->setEnabled(!ServiceChosen);
        btScheduler->setText(QString::fromLatin1(kStartSchedulerCaption));
        if (btEasyTimer) btEasyTimer->setText(QString::fromLatin1(kEasyStart));
        UpdateSchedulerChoiceEnabled(!ServiceChosen);
        if ((SchedulerGridNeedsRebuild || gbSchedProfiles->isHidden()) && SchedulerPageShown()) {
          UpdateProfileList(CurrentProfileName, true, false, NowLocal(), false, nullptr, true);
          gbSchedProfiles->show();
        }
      }
      CheckPoint("CnXo");
      return;
    }
  }
  CheckPoint("CnXm");
  cbOnlyScheduledProfiles->setEnabled(false);
  grdProfilesUTF8->SetupHeader();
  if (SchedulerRecordExists() && ::SchedulerRecord().ProfileRunning)
    (void)SendSchedulerCommand(msgEnquireGrid, true, 0, false);
  else
    (void)SendSchedulerCommand(msgUpdateProfileListWithINI, true, 0, false);
  CheckPoint("CnXo");
}

void TFSyncMain::UpdateSchedulerChoiceEnabled(bool Allow) {
  if (cbScheduler == nullptr) return;
  const bool Connected = ConnectedToScheduler || Pipe2Connected();
  cbScheduler->setEnabled(ExternalSchedulerAvailable &&
                          (Allow || btInstall->isEnabled() || (Connected && btUnInstall->isEnabled())));
}

void TFSyncMain::ExternalSchedulerCheckTimerTimer() {
  ExternalSchedulerCheckTimer->stop();
  if (PendingLogoffTicks > 1) {
    --PendingLogoffTicks;
  } else if (PendingLogoffTicks == 1) {
    PendingLogoffTicks = 0;
    AskLogOffOrShutdown();
    return;
  }
  if (dmSyncPipeClient != nullptr && !Pipe1Connected()) TimerCheckScheduler(false, false);
  ExternalSchedulerCheckTimer->start();
}

void TFSyncMain::StartMultiCom(bool Force, bool EvenIfForwarding) {
  if (!MultiCom) {
    MultiCom = std::make_unique<TdmMultiCom>(Scheduler.get());
    MultiCom->ProcessEvents = [this] { ProcessMessagesWhileWaiting(); };
  }
  MultiCom->StartMultiCom(Force, EvenIfForwarding);
}

void TFSyncMain::IdleTimer1Timer() {
  if (Scheduler) (void)Scheduler->DoIdleStuff();
  if (MultiCom) MultiCom->IdleRejoin();
}

void TFSyncMain::ShutDownRequestedAfterRun(const WideString&) {
  PendingLogoffTicks = 2;
  // The question comes at the timer's second tick; the timer is off while
  // the scheduler page has not asked for it yet.
  QMetaObject::invokeMethod(this, [this] {
    if (PendingLogoffTicks > 0 && !ExternalSchedulerCheckTimer->isActive()) ExternalSchedulerCheckTimer->start();
  }, Qt::QueuedConnection);
}

void TFSyncMain::btConnectClick() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  struct Restore {
    ~Restore() { QApplication::restoreOverrideCursor(); }
  } Guard;
  TimerCheckScheduler(true, false);
}

// ---- The choice -----------------------------------------------------------------------

void TFSyncMain::cbSchedulerChange() {
  if (SuppressControlEvents || cbScheduler->currentIndex() < 0) return;
  switch (cbScheduler->currentIndex()) {
    case 0: rbBackgroundClick(); break;
    case 1: rbInternalSchedulerClick(); break;
    default: rbServiceClick(); break;
  }
}

void TFSyncMain::rbBackgroundClick() {
  SetSchedulerPageMode(false, false);
  TimerCheckScheduler(false, false);
}

void TFSyncMain::rbServiceClick() {
  ConnectedToScheduler = false;
  SetSchedulerPageMode(false, true);
  TimerCheckScheduler(false, false);
}

void TFSyncMain::rbInternalSchedulerClick() {
  SetSchedulerPageMode(false, false);
  if (dmSyncPipeClient != nullptr && SchedulerPageShown() && Pipe1Connected() && ConnectedToScheduler)
    (void)SendSchedulerCommand(msgStopTimer, true, 0, false);
  ConnectedToScheduler = false;
  const bool Running = Scheduler && Scheduler->Active;
  lbStatus->setText(QString::fromLatin1(Running ? "Scheduler is running" : "Scheduler is inactive."));
  btScheduler->setText(QString::fromLatin1(Running ? kStopSchedulerCaption : kStartSchedulerCaption));
  cbScheduler->setEnabled(!Running && ExternalSchedulerAvailable);
  UpdateSchedulerActions();
  if (SchedulerPageShown()) {
    UpdateProfileList(CurrentProfileName, true, true, NowLocal(), false, nullptr, true);
    // The running processes report what they run.
    if (!SeparateRun) {
      StartMultiCom(false, false);
      MultiCom->SendCommand(mcEnquiry, u"", u"", false, 0, false, 0, false, TargetEveryone);
    }
  }
  btScheduler->setEnabled(true);
  LastSchedulerStartTime = 0;
}

void TFSyncMain::SetSchedulerPageMode(bool HideProgress, bool ServiceMode) {
  if (HideProgress)
    ExternalSchedulerCheckTimer->stop();
  else
    ExternalSchedulerCheckTimer->start();
  for (QWidget* W : std::initializer_list<QWidget*>{pbProfile, lbProgressNumbers, lbProgressInfo, lbSchedProgressText,
                                                   btCancelProfile})
    W->setVisible(!HideProgress && W != btCancelProfile && W != pbProfile && W != lbProgressNumbers);
  gbSchedProfiles->setVisible(!ServiceMode);
  gbServiceControlPanel->setVisible(ServiceMode);
}

void TFSyncMain::ServiceButtonClick() {
  // There is no scheduler service on this system: the button only shows
  // that it is working.
  lbServiceStatus->setText(QStringLiteral("Processing "));
  AppProcessMessages();
}

// ---- Commands to the scheduler ----------------------------------------------------------

void TFSyncMain::btCancelProfileClick() { (void)SendSchedulerCommand(msgCancel, true, 0, false); }

void TFSyncMain::acStopProfileAndTimerExecute() {
  acStopForToday->setEnabled(false);
  acStopProfileAndTimer->setEnabled(false);
  if (!Scheduler) return;
  if (CancelInProcessRun())
    Scheduler->StopRequest = true;  // the scheduler stops after this pass
  else
    acStopSchedulerExecute();
}

bool TFSyncMain::CancelInProcessRun() {
  tProfile* Run = Scheduler ? Scheduler->InternalRun : nullptr;
  if (Run == nullptr) return false;
  Run->CancelRequest.store(-1);
  Run->CancelProgress();
  Run->AbortCopiers();
  return true;
}

bool TFSyncMain::IsProfileRunBySchedulerProgram(const WideString& Name) {
  if (!ConnectedToScheduler || !SchedulerRecordExists()) return false;
  const TSchedulerPipeRecord& R = ::SchedulerRecord();
  if (!R.ProfileRunning || Utf8ToWide(R.RunningProfile) != Name) return false;
  ShowUnlessSilent("The timer is currently running this profile.");
  return true;
}

void TFSyncMain::ShowLastRunInEditor(const WideString& Name, const std::string& ResultText, TDateTime LastRun,
                                     TDateTime LastSuccess) {
  if (Name != CurrentProfileName || !fJob_) return;
  TFJob& Job = *fJob_;
  const std::string RunText = LastRun > kFirstRealRun ? FormatDateTime("c", LastRun) : std::string();
  if (!RunText.empty()) {
    Job.lbLastRun->setText(QString::fromStdString("Last Run: " + RunText));
    Job.lbLastRunResult->setText(QString::fromStdString(ResultText));
  }
  if (LastSuccess > kFirstRealRun) {
    const std::string SuccessText = FormatDateTime("c", LastSuccess);
    if (SuccessText != RunText) Job.lbLastSuccess->setText(QString::fromStdString("Last Success: " + SuccessText));
  }
}

void TFSyncMain::cbOnlyScheduledProfilesChange() {
  if (IsInternalSchedulerSelected())
    UpdateProfileList(CurrentProfileName, true, false, NowLocal(), false, nullptr, true);
}
