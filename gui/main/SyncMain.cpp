// TFSyncMain: creation, the show handler's steps, the display timer, the
// close handler and the settings of section "Main".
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
  setWindowTitle(QString::fromStdString(LongProductName() + " " + DisplayVersionText()));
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
  } Topics[] = {{"Introduction1", "Introduction", 10},
                {"EditProfiles1", "Editing Profiles", 100},
                {"ProfileOverview1", "Profile Overview", 500},
                {"Scheduler1", "Scheduler", 1000},
                {"AboutOptions1", "About Options", 1500}};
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

bool TFSyncMain::RunsHeadless() const {
  return !CloseAppNow && ((SeparateRun && (Silent || (WithoutDisplay && Unattended))) ||
                          (ShellActionPending && !RunListGiven));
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
  CommonFormShow();
  CheckPoint("FormShow 6");
  if (GlobalValuesGiven) {
    SaveGlobalEncryptionPhrase();
    SaveGlobalFTPAccount();
    CloseAppNow = true;
  }
  if (CloseAppNow) {
    ShowInProgress = false;
    ArmDisplayTimer(250);
    return;
  }
  CheckPoint("FormShow 8");
  CheckStartupPassword();
  UpdateEditingControls();
  CheckPoint("FormShow 11");
  try {
    ReadGlobalSettings(true);
  } catch (const std::exception& E) {
    CheckPoint(std::string("ReadConfig Exception:") + E.what() + " of type " + ExceptionClassName(E));
    WriteExceptionReport(E, "ReadGlobalSettings", nullptr);
  }
  if (CloseAppNow) {
    ShowInProgress = false;
    ArmDisplayTimer(250);
    return;
  }
  // Values this window does not change yet are kept as they were stored.
  try {
    CurrentProfileName = Utf8ToWide(ReadMain("CurrentProfileName"));
    if (const std::string Tab = ReadMain("CurrentTabSheet"); !Tab.empty()) CurrentTabSheet = Tab;
    const std::string Overview = ReadMain("OverviewSettings");
    OverviewSettings = Overview.empty() ? 0 : std::strtoll(Overview.c_str(), nullptr, 10);
    ApplyOverviewSettings();
    ToolTipHints = ReadMain("ToolTipHints") != "0";
    // The overview's state of the last session, applied by its first build.
    CollapsedGroups = ReadMain("CurrentMultCollapsedList");
    CheckedProfiles = ReadMain("CurrentMultChecks");
    const std::string Top = ReadMain("CurrentMultTopIndex");
    OverviewTopIndex = Top.empty() ? 0 : static_cast<int32_t>(std::strtol(Top.c_str(), nullptr, 10));
  } catch (const std::exception& E) {
    CheckPoint(std::string("FormShow 14 ") + E.what());
  }
  CheckPoint("FormShow 14");
  // A profile to run may come with "/IMPORT=": it is looked for afterwards.
  commandActionsPending_ = CommandLineActionsPending();
  runListDeferred_ = RunListGiven && commandActionsPending_;
  if (RunListGiven && !runListDeferred_) ShowRunListProfile();
  // The window starts with its own scheduler chosen; the scheduler check of
  // the display work enables the choice of the scheduler program.
  cbScheduler->setCurrentIndex(1);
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
    try {
      const bool Stores = !ShellRun;
      ExitStatus = RunShellAction();
      // The scheduler reloads the profiles a shell word stored or removed.
      if (ExitStatus == 0 && Stores) NotifySchedulerConfigChanged(true);
    } catch (const std::exception& E) {
      CheckPoint(std::string("RunShellAction: ") + E.what());
      ShowRunException(E);
      ExitStatus = 1;
    }
    ShellAdd = ShellRun = ShellDelete = ShellChange = ShellRename = false;
    ShellActionPending = false;
    ChangeProfileName.clear();
    close();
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
  // Ended by SIGTERM while profiles ran: they were cancelled. A "/RUNX="
  // run that had finished its work when the signal came (it was in its
  // "after" command, say) keeps its outcome: the exit status tells what
  // the stored result tells, and a profile of the list left unrun fails.
  if (TerminationPending &&
      (!SeparateRun || CommandLineRunFailed || RunListIndex < CommandLineProfileCount()))
    ExitStatus = kExitRunFailed;
  autostartTimer_->stop();
  displayTimer_->stop();
  if (IdleTimer1) IdleTimer1->stop();
  if (Scheduler && Scheduler->Active) Scheduler->StopScheduler(u"");
  if (!SkipSettingsSaveOnClose) SaveMainSettings();
  if (SettingsWritesCollected()) {
    try {
      WriteCollectedSettings();
    } catch (const std::exception& E) {
      CheckPoint(std::string("WriteCollectedSettings: ") + E.what());
      ReportOnStderr(std::string("Could not write to config file: ") + E.what());
    }
  }
  CommonFormDestroy();
}

std::string TFSyncMain::StartupOptionToSave() const { return std::to_string(5 * AutostartChoice); }

void TFSyncMain::StoreStartupOption() {
  const std::string Startup = StartupOptionToSave();
  WriteSettingsString("StartupOptionV4", Startup, "Registry");
  WriteSettingsString("StartupOptionV4", Startup, RegistrySection, true, false, 0, true);
}

std::vector<std::pair<std::string, std::string>> TFSyncMain::MainSettingsToSave() const {
  const TGlobalProgramSettings& G = GlobalProgramSettings;
  const int64_t Bits = (G.IgnoreWeekdays ? 1 : 0) | (NeverShareDatabase ? 2 : 0) |
                       (StartBackgroundJobsViaService ? 4 : 0) | (G.RemoteEditing ? 8 : 0) |
                       (G.GlobalMasksDontCopy ? 16 : 0) | (G.ForceSeparateMonitors ? 32 : 0) |
                       (G.FailIfRemoteListingFails ? 64 : 0);
  std::vector<std::pair<std::string, std::string>> Keys = {
      {"CurrentProfileName", WideToUtf8(CurrentProfileName)},
      {"CurrentTabSheet", CurrentTabSheet},
      {"BufSize", BufSizeText},
      {"MemSize", MemSizeText},
      {"WizardMode", WizardMode ? "Y" : "N"},
      {"GlobalSettings", std::to_string(Bits)},
      {"OverviewSettings", std::to_string(OverviewSettingsFromMenu())},
  };
  // The default folder is stored as "" (the running user's own).
  if (LogPathParam.empty())
    Keys.emplace_back("LogFolder", LogFolder == Utf8ToWide(GetUserLogFolder()) ? std::string() : WideToIniValue(LogFolder));
  // As SaveOverviewState recorded them, only while the overview has rows.
  if (clbMultiple_ != nullptr && clbMultiple_->topLevelItemCount() > 0) {
    Keys.emplace_back("CurrentMultCollapsedList", CollapsedGroups);
    Keys.emplace_back("CurrentMultChecks", CheckedProfiles);
    Keys.emplace_back("CurrentMultTopIndex", std::to_string(OverviewTopIndex));
  }
  return Keys;
}

void TFSyncMain::MigrateRegistrySettings(std::vector<std::string>& Lines) {
  // The program's key of the registry emulation: one section of the user's
  // INI file. A file that cannot be read gives no text.
  std::unique_ptr<TNxMemIniFile> Registry;
  try {
    Registry = std::make_unique<TNxMemIniFile>(UserPrefsIniPath(SettingsBaseName()));
  } catch (const std::exception& E) {
    CheckPoint(std::string("MigrateRegistrySettings: ") + E.what());
    return;
  }
  if (clbMultiple_ != nullptr && clbMultiple_->topLevelItemCount() > 0) SaveOverviewState();
  Lines.push_back("[Main]");
  Lines.push_back("CurrentProfileName=" + WideToUtf8(CurrentProfileName));
  Lines.push_back(std::string("CurrentState=") + (IsUsingSchedulerService() ? "Y" : "N"));
  Lines.push_back("CurrentTabSheet=" + std::to_string(PageControl1->currentIndex() - 1));
  Lines.push_back("StartupOption=" + StartupOptionToSave());
  for (const auto& [Key, Value] : MainSettingsToSave())
    if (Key.rfind("CurrentMult", 0) == 0) Lines.push_back(Key + "=" + Value);
  Lines.push_back("LogFolder=" + WideToIniValue(LogFolder));
  // The logging choice with its two abbreviation bits (16, 32) only.
  Lines.push_back("Logging=" + std::to_string(Logging & 63));
  Lines.push_back("EmailOptions=" + std::to_string(EmailOptions));
  Lines.emplace_back();
  static const std::pair<const char*, const char*> Blocks[] = {
      {"Profiles", "opt_"},       {"BaseFolderItems", "bfs_"},      {"FileMasks", "msk_"},
      {"ExcludeMasks", "xcl_"},   {"Reports", "rep_"},              {"FolderMasks", "fms_"},
      {"VSSWriters", "vss_"},     {"TargetVolumeLabels", "tvl_"},   {"RunAsUser", "rau_"},
      {"RunAsUser", "rad_"},      {"RunAsUser", "rap_"},            {"Restrictions", "rst_"},
      {"MoveDeletedFilesInto", "mvd_"}, {"MoveDeletedFilesIntoR", "mvr_"}, {"ExecuteBefore", "xbf_"},
      {"ExecuteAfter", "xaf_"},   {"IntermediateRightPath", "irp_"}};
  TStringList Names;
  Registry->ReadSection(RegistrySection, Names);
  for (const auto& [Section, Prefix] : Blocks) {
    Lines.push_back(std::string("[") + Section + "]");
    const size_t Length = std::char_traits<char>::length(Prefix);
    for (int32_t I = 0; I < Names.Count(); ++I) {
      const std::string& Name = Names.Strings(I);
      if (Name.size() > Length && Name.compare(0, Length, Prefix) == 0)
        Lines.push_back(Name + "=" + Registry->ReadString(RegistrySection, Name, ""));
    }
    Lines.emplace_back();
  }
}

void TFSyncMain::SaveMainSettings() {
  // Before the settings were read the window holds defaults only: writing
  // them would replace the stored values.
  if (ConfigReadOnly || CloseAppNow || !GlobalSettingsRead) return;
  // All keys in one write transaction of an SQLite store (one commit).
  auto* Sql = dynamic_cast<TNxSQLIniFile*>(MainSettingsStore.load());
  if (Sql != nullptr) Sql->BeginWrite();
  try {
    if (clbMultiple_ != nullptr && clbMultiple_->topLevelItemCount() > 0) SaveOverviewState();
    for (const auto& [Key, Value] : MainSettingsToSave()) WriteMain(Key, Value);
    StoreStartupOption();
  } catch (...) {
    if (Sql != nullptr) Sql->RollbackWrite();
    throw;
  }
  if (Sql != nullptr) {
    try {
      Sql->CommitWrite();
    } catch (const std::exception& E) {
      // Told as a failed write of the settings file is.
      CheckPoint(std::string("SaveMainSettings: ") + E.what());
      if (!UnattendedMode) (void)UserMessage("Could not write to config file.");
    }
  }
  FlushSettingsFile(true, false);
}
