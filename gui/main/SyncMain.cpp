// TFSyncMain: creation, the show handler's steps, the display timer, the
// close handler (the session writes the settings of section "Main").
#include "gui/main/ProfileOverview.h"
#include "gui/main/SyncMain.h"
#include "host/SchedulerNotice.h"
#include "filesystem/NxNiftyClasses_commands.h"
#include "host/SyncThreads.h"

#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSessionManager>
#include <QShowEvent>
#include <QThread>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>

#include <utility>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>

#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/NxUtils_userfolders.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/CopyingStatus.h"
#include "gui/HelpViewer.h"
#include "gui/Progress.h"
#include "gui/QtMainThread.h"
#include "gui/main/QuickSetup.h"
#include "gui/main/SyncJob.h"
#include "gui/settings/TarvAbout.h"
#include "gui/main/MainProgram.h"
#include "gui/main/TarvCustomizeMain.h"
#include "gui/main/TarvScheduler.h"
#include "scheduling/MultiCom.h"
#include "scheduling/SyncPipeClient.h"
#include "gui/AppMenu.h"
#include "gui/HelpViewer.h"
#include "gui/settings/TarvAbout.h"
#include "gui/settings/TarvProgramSettings.h"

namespace {
const char* YN(bool B) { return B ? "Y" : "N"; }
}  // namespace

TFSyncMain::TFSyncMain(QWidget* Parent) : TFSyncMainCommon(Parent) {
  setObjectName(QStringLiteral("FSyncMain"));
  morePaths_ = std::make_unique<TFMorePaths>(this);
  displayTimer_ = new QTimer(this);
  displayTimer_->setObjectName(QStringLiteral("DisplayTimer"));
  displayTimer_->setInterval(50);
  connect(displayTimer_, &QTimer::timeout, this, [this] { RunGuarded([this] { DisplayTimerTimer(); }, "DisplayTimerTimer"); });
  backgroundTimer_ = new QTimer(this);
  backgroundTimer_->setObjectName(QStringLiteral("BackgroundTimer"));
  backgroundTimer_->setInterval(1000);
  connect(backgroundTimer_, &QTimer::timeout, this,
          [this] { RunGuarded([this] { BackgroundTimerTimer(); }, "BackgroundTimerTimer"); });
  // The preparation's memory budget grows with the run threads.
  RunningProfileThreads = [] { return RunThreadCount(); };
  autostartTimer_ = new QTimer(this);
  autostartTimer_->setObjectName(QStringLiteral("AutostartTimer"));
  connect(autostartTimer_, &QTimer::timeout, this,
          [this] { RunGuarded([this] { AutostartTimerTimer(); }, "AutostartTimerTimer"); });
  auto* Central = new QWidget(this);
  auto* Layout = new QVBoxLayout(Central);
  status_ = new QLabel(Central);
  status_->setObjectName(QStringLiteral("lbConfigFile"));
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  Layout->addWidget(status_);
  setCentralWidget(Central);
  BuildOverview(Layout);
  BuildSchedulerPage();
  resize(640, 420);
  BuildRunMenu();
  acCancel = new QAction(QStringLiteral("Cancel"), this);
  acCancel->setObjectName(QStringLiteral("acCancel"));
  acCancel->setEnabled(false);
  addAction(acCancel);
  connect(acCancel, &QAction::triggered, this, [this] { RunGuarded([this] { CancelCommand(); }, "acCancel"); });
  SetProgressCancelAction(acCancel);
  SetRunProfileCommandHandler([this](const WideString& Name) { return RunProfileByNameHook(Name); });
  if (qApp)
    connect(qApp, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager&) { RunGuarded([this] { RequestShutdownProfiles(); }, "commitDataRequest"); });
  FormCreate();
}

// Run threads report to this window: they end (cancelled) before it goes.
TFSyncMain::~TFSyncMain() {
  SetRunProfileCommandHandler(nullptr);
  EndSchedulerLink();
  if (Scheduler) Scheduler->Timer1.SetEnabled(false);
  FreeRunThreads();
  Scheduler.reset();
  if (ProgressCancelAction() == acCancel) SetProgressCancelAction(nullptr);
}

void TFSyncMain::CancelCommand() {
  TFProgressForm* Progress = ThreadProgressForm();
  const bool ProgressShown = Progress != nullptr && Progress->isVisible();
  if (!ProgressShown && CurrentProgressWindow && CurrentProgressWindow->isVisible()) {
    if (auto* Status = qobject_cast<TFCopyingStatus*>(CurrentProgressWindow.data())) Status->btCancel->click();
    return;
  }
  if (!ProgressShown) return;
  if (Progress->CancelButton && !Progress->CancelButton->isHidden())
    Progress->CancelButtonClick();
  else if (Progress->btSkip && !Progress->btSkip->isHidden())
    Progress->btSkipClick();
}

void TFSyncMain::FormCreate() {
  CommonFormCreate();
  if (CloseAppNow) return;
  setWindowTitle(QString::fromStdString(MainWindowTitle(DisplayVersionText())));
  // The desktop adds the display name to each window's title unless the
  // title ends with it: the main window's title is that name, so it shows
  // the product once and the other windows name the program after theirs.
  if (qApp) QApplication::setApplicationDisplayName(windowTitle());
  SetDefaultFontArial(this);
  BuildMenus();
  BuildWizardPage();
}

void TFSyncMain::BuildMenus() {
  QMenuBar* Bar = menuBar();
  QMenu* File = Bar->addMenu(QStringLiteral("&File"));
  File->setObjectName(QStringLiteral("mnFile"));
  fileMenu_ = File;
  QAction* Preferences = File->addAction(QStringLiteral("Preferences..."));
  Preferences->setObjectName(QStringLiteral("acProgramOptions"));
  Preferences->setMenuRole(QAction::PreferencesRole);
  SetMenuItemCommand(Preferences, kCmdPreferences);
  BuildEditingCommands(File);
  BuildTransferCommands(File);
  BuildManageCommands(File);
  BuildWindowCommands(File);
  // One quitting item: "Quit" (the desktop's word and shortcut) asks about
  // shutdown profiles not run yet, and is unavailable while the program's
  // Quit is (during a run).
  if (QAction* Exit = findChild<QAction*>(QStringLiteral("acExit"), Qt::FindDirectChildrenOnly)) {
    Exit->setText(QStringLiteral("&Quit"));
    Exit->setShortcut(QKeySequence::Quit);
    Exit->setMenuRole(QAction::QuitRole);
    File->removeAction(Exit);
    File->addAction(Exit);
    if (QAction* AppQuit = QuitAction()) {
      Exit->setEnabled(AppQuit->isEnabled());
      connect(AppQuit, &QAction::enabledChanged, Exit, &QAction::setEnabled);
    }
  }
  Bar->addMenu(mnRunningOptions);
  if (mnScheduler) Bar->addMenu(mnScheduler);
  editMenu_ = Bar->addMenu(QStringLiteral("&Edit"));
  editMenu_->setObjectName(QStringLiteral("MacEditMenu"));
  QMenu* Help = Bar->addMenu(QStringLiteral("&Help"));
  Help->setObjectName(QStringLiteral("mnHelp"));
  QAction* About = Help->addAction(QStringLiteral("About"));
  About->setObjectName(QStringLiteral("mnAbout"));
  About->setMenuRole(QAction::AboutRole);
  SetMenuItemCommand(About, kCmdAbout);
  Help->addSeparator();
  static const struct {
    const char* Name;
    const char* Caption;
    int32_t Topic;
  } Topics[] = {{"Introduction1", "Introduction", kHelpIntroduction},
                {"EditProfiles1", "Editing Profiles", kHelpEditingProfiles},
                {"ProfileOverview1", "Profile Overview", kHelpProfileOverview},
                {"Scheduler1", "Scheduler", kHelpScheduler},
                {"AboutOptions1", "About Options", kHelpOptions}};
  for (const auto& T : Topics) {
    QAction* A = Help->addAction(QString::fromLatin1(T.Caption));
    A->setObjectName(QString::fromLatin1(T.Name));
    const int32_t Topic = T.Topic;
    connect(A, &QAction::triggered, this,
            [this, Topic, Name = T.Name] { RunGuarded([this, Topic] { OpenHelpPage(Topic); }, Name); });
  }
  QAction* HelpItem = Help->addAction(QStringLiteral("Context-Sensitive Help"));
  HelpItem->setObjectName(QStringLiteral("acHelp"));
  HelpItem->setShortcut(QKeySequence::HelpContents);
  SetMenuItemCommand(HelpItem, kCmdAppHelp);
  // The program's main window; a window made before it is registered (as in
  // the tests) serves its own menus while it lives.
  MenuCommandHandler = [Self = QPointer<TFSyncMain>(this)](uint32_t Code) {
    TFSyncMain* W = FSyncMain.load();
    if (W == nullptr) W = Self.data();
    bool Handled = false;
    RunGuarded([&] { Handled = HandleAppMenuCommandFor(W, Code); }, "HandleAppMenuCommand");
    return Handled;
  };
}

void TFSyncMain::ShowAbout() {
  if (TFAbout* About = GetAboutForm(this)) (void)About->exec();
}

void TFSyncMain::ArmDisplayTimer(int Ms) {
  displayTimer_->setInterval(StepDelay(Ms));
  displayTimer_->start();
}

void TFSyncMain::showEvent(QShowEvent* Event) {
  TFSyncMainCommon::showEvent(Event);
  if (shownOnce_) return;
  shownOnce_ = true;
  RunGuarded([this] { FormShow(); }, "FormShow");
}

void TFSyncMain::StartHeadless() {
  headless_ = true;
  shownOnce_ = true;
  // A run started only to run writes its settings once, when it ends; a
  // shell word that stores profiles writes at once, as the scheduler program
  // reloads them when told.
  if (SeparateRun && Silent) CollectSettingsWrites();
  // No window shows: the preparation's shared progress window is not made.
  InstallProgressWindow(false);
  RunGuarded([this] { FormShow(); }, "FormShow");
}

void TFSyncMain::SetSchedulerLoginItem(bool On) {
  if (On)
    AutoRunOn();
  else
    AutoRunOff();
}

void TFSyncMain::FormShow() {
  CheckPoint("FormShow 1");
  // The branding file has been examined at start; later language loads are quiet.
  ShowLocalizationErrors = false;
  if (CloseAppNow) {
    ArmDisplayTimer(250);
    return;
  }
  ShowInProgress = true;
  CheckPoint("FormShow 5");
  // Hints and activation for the whole application (once per window).
  if (!appHandlersInstalled_ && qApp != nullptr) {
    qApp->installEventFilter(this);
    appHandlersInstalled_ = true;
  }
  if (!OpenSessionStore()) {
    ShowInProgress = false;
    ArmDisplayTimer(250);
    return;
  }
  CheckPoint("FormShow 8");
  CheckStartupPassword();
  UpdateEditingControls();
  if (!ReadSessionSettings()) {
    ShowInProgress = false;
    ArmDisplayTimer(250);
    return;
  }
  // A profile to run may come with "/IMPORT=": it is looked for afterwards.
  commandActionsPending_ = CommandLineActionsPending();
  runListDeferred_ = RunListGiven && commandActionsPending_;
  if (RunListGiven && !runListDeferred_) ShowRunListProfile();
  // The window starts with the scheduler program chosen: the schedule a
  // start begins then outlives the window. The window's own (foreground)
  // scheduler stays a choice, and is what a window started with
  // "/AUTOSTART" schedules with (it was started to be the scheduler); the
  // scheduler check of the display work enables the choice.
  cbScheduler->setCurrentIndex(AutoStartPending && !autoStartDone_ ? 1 : 0);
  cbScheduler->setEnabled(false);
  if (!CommandLineRunMode()) CommunicationOK = ::StartSchedulerChannel();
  cbSeparateProcess->setChecked(SeparateProcesses > 0);
  CheckPoint("FormShow 17");
  if (AutoStartPending && !autoStartDone_) {
    autoRunPending_ = true;
    autoStartDone_ = true;
    if (!RunListGiven) {
      ShowInProgress = false;
      ShowPage(tsScheduler);
      ShowInProgress = true;
      if (IsInternalSchedulerSelected())
        UpdateProfileList(CurrentProfileName, true, false, NowLocal(), false, nullptr, true);
    }
    autostartTimer_->setInterval(StepDelay(100));
    autostartTimer_->start();
  } else if (ShellActionPending) {
    autostartTimer_->setInterval(StepDelay(250));
    autostartTimer_->start();
  } else if (commandActionsPending_) {
    autostartTimer_->setInterval(StepDelay(100));
    autostartTimer_->start();
  } else if (!EditProfileParam.empty()) {
    // "/CHANGE=<name>": the editor opens on that profile once the window shows.
    QTimer::singleShot(StepDelay(100), this, [this] {
      const WideString Name = std::exchange(EditProfileParam, WideString());
      if (!ProfileIsStored(Name)) {
        UserMessage("There is no profile named \"" + WideToUtf8(Name) + "\" (letter case counts).");
        return;
      }
      (void)EditProfile(Name);
    });
  }
  if (StartMinimized) {
    autostartTimer_->setInterval(StepDelay(100));
    autostartTimer_->start();
  }
  ApplyStoredMode();
  ShowInProgress = false;
  CheckPoint("FormShow 24");
  for (QAction* A : menuBar()->actions())
    if (A->menu() && A->menu()->objectName() == QLatin1String("mnHelp"))
      for (QAction* Item : A->menu()->actions())
        if (Item->objectName() == QLatin1String("mnAbout"))
          Item->setText(QString::fromStdString("About " + LongProductName()));
  if (editMenu_ && editMenu_->isEmpty()) {
    // The standard editing commands act on the focused text field.
    const std::pair<const char*, const char*> Commands[] = {{"Undo", "undo"}, {"Redo", "redo"},
                                                            {"Cut", "cut"},   {"Copy", "copy"},
                                                            {"Paste", "paste"}, {"Select All", "selectAll"}};
    for (const auto& [Caption, Slot] : Commands) {
      QAction* A = editMenu_->addAction(QString::fromLatin1(Caption));
      const QByteArray Method(Slot);
      connect(A, &QAction::triggered, this, [Method] {
        if (QWidget* W = QApplication::focusWidget())
          if (qobject_cast<QLineEdit*>(W) || qobject_cast<QTextEdit*>(W) || qobject_cast<QPlainTextEdit*>(W))
            QMetaObject::invokeMethod(W, Method.constData());
      });
    }
  }
  CheckPoint("FormShow 25");
  FormShowDone = true;
  TimerCheckBT = true;
  TimerUpdateLists = true;
  if (!ShellActionPending && !autostartTimer_->isActive()) ArmDisplayTimer(250);
  const std::string File = StoreFileName();
  status_->setText(File.empty() ? QString()
                                : QString::fromStdString("Current config file:\n" + File +
                                                         (ConfigReadOnly ? "\n(configuration file is read-only - "
                                                                           "profiles cannot be edited)"
                                                                         : "")));
  CheckPoint("FormShow 27");
  if (tNxForm* Nx = NxForm()) Nx->RestoreFormPosition();
  CheckPoint(std::string("FormShow X, DisplayTimer.Enabled=") + YN(displayTimer_->isActive()) +
             ", CloseAppNow=" + YN(CloseAppNow) + ", AutoStartTimer.Enabled=" + YN(autostartTimer_->isActive()));
}

void TFSyncMain::DisplayTimerTimer() {
  CheckPoint(std::string("DisplayTimerTimer, Close=") + YN(CloseAppNow) + ", FormShowDone=" + YN(FormShowDone) +
             ", TimerUpdateLists=" + YN(TimerUpdateLists));
  if (CloseAppNow) {
    // Run threads (a "RUN PROFILE" of the last run among them) end first:
    // the window refuses to close under them, so it asks again.
    if (AnyProfileThreadRunning()) return;
    displayTimer_->stop();
    close();
    return;
  }
  if (!FormShowDone) return;
  // The Help menu's own items, once it is there (tried on each tick).
  if (HelpMenuFinished <= 9 && !AddHelpMenuItems()) return;
  displayTimer_->stop();
  if (TimerCheckBT) {
    CheckPoint("TimerCheckBT!");
    TimerCheckScheduler(false, false);
    CheckPoint("TimerCheckBT done");
    TimerCheckBT = false;
  }
  if (TimerUpdateLists) {
    CheckPoint("TimerUpdateLists!");
    // A failed rebuild leaves the flag set for the next enabling of the timer.
    UpdateListsAfterPageControl1Change();
    TimerUpdateLists = false;
  }
}

void TFSyncMain::AutostartTimerTimer() {
  CheckPoint("AutoStartTimer");
  if (ShellActionPending) {
    autostartTimer_->stop();
    RunPendingShellAction();
    return;
  }
  if (commandActionsPending_ && (isVisible() || headless_)) {
    autostartTimer_->stop();
    commandActionsPending_ = false;
    if (RunCommandLineActions()) return;
    if (runListDeferred_) {
      runListDeferred_ = false;
      ShowRunListProfile();
      if (CloseAppNow) {
        ArmDisplayTimer(250);
        return;
      }
    }
    if (autoRunPending_) autostartTimer_->start();
    return;
  }
  if (autoRunPending_ && (isVisible() || headless_)) {
    autostartTimer_->stop();
    displayTimer_->stop();
    autoRunPending_ = false;
    if (RunListGiven)
      RunNextFromRunList();
    else if (grdProfilesUTF8->RowCount() > 1 && SchedulerPageShown())
      btSchedulerClick();
    return;
  }
  autostartTimer_->stop();
  if (shutdownProfilesRequested_) {
    shutdownProfilesRequested_ = false;
    CheckPoint("AutoStartTimer: DoRunShutdownProfiles");
    RunShutdownProfiles();
    CheckPoint("AutoStartTimer: RunShutdownProfiles DONE");
    if (!closeWaiting_) close();
  }
}

void TFSyncMain::closeEvent(QCloseEvent* Event) {
  // The session's end asked for the shutdown profiles: they run first.
  if (shutdownProfilesRequested_) {
    closeWaiting_ = true;
    while (shutdownProfilesRequested_) {
      CheckPoint("Waiting for DoRunShutdownProfiles");
      QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
      if (shutdownProfilesRequested_) QThread::msleep(headless_ ? 10 : 100);
    }
    closeWaiting_ = false;
  }
  bool CanClose = true;
  RunGuarded([this, &CanClose] { FormCloseQuery(CanClose); }, "FormCloseQuery");
  if (!CanClose) {
    Event->ignore();
    return;
  }
  RunGuarded([this] { FormClose(caFree); }, "FormClose");
  Event->accept();
  // A window never shown is no last window whose closing ends the loop.
  if (headless_) QCoreApplication::quit();
}

void TFSyncMain::FormClose(int32_t Action) {
  CheckPoint((formCloseDone_ ? "Main.FormClose EXTRANEOUS CALL, Action=" : "Main.FormClose, Action=") +
             std::to_string(Action));
  formCloseDone_ = true;
  closing_ = true;
  autostartTimer_->stop();
  displayTimer_->stop();
  if (IdleTimer1) IdleTimer1->stop();
  if (Scheduler && Scheduler->Active) Scheduler->StopScheduler(u"");
  EndSession();
}

bool TFSyncMain::OverviewHasRows() const { return clbMultiple_ != nullptr && clbMultiple_->topLevelItemCount() > 0; }

std::string TFSyncMain::ShownPageToMigrate() const { return std::to_string(PageControl1->currentIndex() - 1); }
