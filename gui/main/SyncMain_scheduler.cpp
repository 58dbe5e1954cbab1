// TFSyncMain: the page control with the "Scheduler" page, the page-change
// guard, and the commands that start and stop the window's own scheduler.
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <charconv>

#include "engine/profile/SyncProfileBaseClass_schedule.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxAnsiStringUtils_tokens.h"
#include "foundation/NxGlobal.h"
#include "gui/GetInput.h"
#include "foundation/UserIO.h"
#include "gui/QtMainThread.h"
#include "gui/main/SyncMain.h"
#include "gui/main/TarvScheduler.h"
#include "gui/settings/TarvProgramSettings.h"
#include "scheduling/SyncPipeClient.h"
#include "scheduling/SyncPipeRecords.h"

namespace {

// TDateTime counts in days, so this is one second as a fraction of a day: 5 * kSecond is a five
// second gap between two NowLocal() values.
constexpr TDateTime kSecond = 1.0 / 86400.0;

const char16_t* const kRiskyScheduleQuestion =
    u"Some of your profiles are considered dangerous because they use Exact Mirror mode\n"
    u"with some of the confirmations turned off when running from the scheduler.\n\n"
    u"Are you sure that you want to schedule these?\n\n"
    u"Some may overwrite newer files with older ones, as well as delete files so that the \n"
    u"mirror closely matches the model. If you want to revise your profiles, please answer No.";

// The whole text as a number, else Default.
int32_t NumberOr(const std::string& Text, int32_t Default) {
  // from_chars skips no blanks and stops at the first character that is not part of the number, so
  // the end pointer has to reach the end of the text: "12" gives 12, while "12a", " 12", an empty
  // text and a number too large for int32_t give Default.
  int32_t V = 0;
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), V);
  return Error == std::errc() && End == Text.data() + Text.size() && !Text.empty() ? V : Default;
}

// The program settings' maximum of simultaneous profiles (3 when no number).
int32_t MaxSimultaneousSetting(TFSyncMain& W) {
  // The text is trimmed here because NumberOr takes no surrounding blanks. Without an options form
  // the result is 3 as well.
  TFOptions* Options = GetOptionsForm(W);
  return Options != nullptr ? NumberOr(Options->edMaxSimultaneous->text().trimmed().toStdString(), 3) : 3;
}

QAction* SchedulerAction(QMenu* Menu, const char* Name, const char* Caption) {
  QAction* A = Menu->addAction(QString::fromLatin1(Caption));
  A->setObjectName(QString::fromLatin1(Name));
  return A;
}

}  // namespace

// Builds the page from the inside out: widgets first, then the menu actions, then the signal
// connections, and the scheduler object last, since it is handed the finished grid. The existing
// overview page tsMultiple_ becomes the first tab. The central widget must already have a
// QVBoxLayout, because the cast result is used unchecked.
void TFSyncMain::BuildSchedulerPage() {
  auto* Layout = qobject_cast<QVBoxLayout*>(centralWidget()->layout());
  PageControl1 = new QTabWidget(centralWidget());
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  Layout->removeWidget(tsMultiple_);
  PageControl1->addTab(tsMultiple_, QStringLiteral("Profile Overview"));

  tsScheduler = new QWidget(PageControl1);
  tsScheduler->setObjectName(QStringLiteral("tsScheduler"));
  auto* Page = new QVBoxLayout(tsScheduler);
  auto* Top = new QHBoxLayout;
  cbScheduler = new QComboBox(tsScheduler);
  cbScheduler->setObjectName(QStringLiteral("cbScheduler"));
  // The order matters: IsSchedulerProgramSelected and IsInternalSchedulerSelected go by index, 0
  // for the scheduler program and 1 for the window's own scheduler.
  cbScheduler->addItems({QStringLiteral("Vespertask"), QStringLiteral("Foreground Scheduler")});
  // The caption is also state. UpdateSchedulerActions, btSchedulerClick and StartSchedulerExecute
  // compare it with kStopSchedulerCaption to tell whether something is running, so a changed or
  // translated caption has to go through the same constants.
  btScheduler = new QPushButton(QString::fromLatin1(kStartSchedulerCaption), tsScheduler);
  btScheduler->setObjectName(QStringLiteral("btScheduler"));
  // "Tools": the scheduler menu below the button.
  auto* Tools = new QPushButton(QStringLiteral("Tools"), tsScheduler);
  Tools->setObjectName(QStringLiteral("btSchedulerTools"));
  // The menu pointer is looked at when the button is clicked, not when it is connected, as
  // mnScheduler is created further down. The menu opens at the button's lower left corner.
  connect(Tools, &QPushButton::clicked, this, [this, Tools] {
    if (mnScheduler != nullptr) mnScheduler->exec(Tools->mapToGlobal(QPoint(0, Tools->height())));
  });
  Top->addWidget(cbScheduler);
  Top->addWidget(btScheduler);
  Top->addWidget(Tools);
  Top->addStretch(1);
  Page->addLayout(Top);
  lbStatus = new QLabel(QStringLiteral("Scheduler is inactive."), tsScheduler);
  lbStatus->setObjectName(QStringLiteral("lbStatus"));
  lbStatus->setWordWrap(true);
  Page->addWidget(lbStatus);
  auto* Progress = new QHBoxLayout;
  lbProgressInfo = new QLabel(tsScheduler);
  lbProgressInfo->setObjectName(QStringLiteral("lbProgressInfo"));
  pbProfile = new QProgressBar(tsScheduler);
  pbProfile->setObjectName(QStringLiteral("pbProfile"));
  lbProgressNumbers = new QLabel(tsScheduler);
  lbProgressNumbers->setObjectName(QStringLiteral("lbProgressNumbers"));
  btCancelProfile = new QPushButton(QStringLiteral("Cancel"), tsScheduler);
  btCancelProfile->setObjectName(QStringLiteral("btCancelProfile"));
  // The progress row starts hidden; its widgets take no room in the layout until they are shown.
  for (QWidget* Wd : std::initializer_list<QWidget*>{lbProgressInfo, pbProfile, lbProgressNumbers, btCancelProfile}) {
    Progress->addWidget(Wd);
    Wd->hide();
  }
  Page->addLayout(Progress);
  lbSchedProgressText = new QLabel(tsScheduler);
  lbSchedProgressText->setObjectName(QStringLiteral("lbSchedProgressText"));
  Page->addWidget(lbSchedProgressText);
  gbSchedProfiles = new QGroupBox(tsScheduler);
  gbSchedProfiles->setObjectName(QStringLiteral("gbSchedProfiles"));
  auto* Group = new QVBoxLayout(gbSchedProfiles);
  grdProfilesUTF8 = new TSchedulerGrid(gbSchedProfiles);
  Group->addWidget(grdProfilesUTF8);
  Page->addWidget(gbSchedProfiles, 1);
  PageControl1->addTab(tsScheduler, QStringLiteral("Scheduler"));
  // The pages scroll when the window is smaller than they are, so the
  // window fits a small or scaled screen.
  auto* Scroll = new QScrollArea(centralWidget());
  Scroll->setObjectName(QStringLiteral("sbPages"));
  // Lets the tab control grow with the scroll area; scroll bars appear only once the area is
  // smaller than the control's minimum size.
  Scroll->setWidgetResizable(true);
  Scroll->setFrameShape(QFrame::NoFrame);
  Scroll->setWidget(PageControl1);
  Layout->addWidget(Scroll, 1);

  // The menu bar takes it after the window's other menus (BuildMenus).
  QMenu* Menu = new QMenu(QStringLiteral("&Scheduler"), this);
  Menu->setObjectName(QStringLiteral("mnScheduler"));
  mnScheduler = Menu;
  acStartScheduler = SchedulerAction(Menu, "acStartScheduler", "Start Scheduler");
  acStopScheduler = SchedulerAction(Menu, "acStopScheduler", "Stop Scheduler");
  acStopForToday = SchedulerAction(Menu, "acStopForToday", "Stop Activity Immediately Until Tomorrow");
  acStopProfile = SchedulerAction(Menu, "acStopProfile", "Stop Profile");
  Menu->addSeparator();
  cbSeparateProcess = SchedulerAction(Menu, "cbSeparateProcess", "Start Profiles In Parallel");
  cbSeparateProcess->setCheckable(true);
  // The entry is hidden, but its check mark still counts: btSchedulerClick and
  // cbSeparateProcessClick read it.
  cbSeparateProcess->setVisible(false);
  // Connects an action to a member function that runs inside RunGuarded under the given name. The
  // lambda keeps only the Name pointer, so pass string literals, which live as long as the
  // connection.
  auto Bind = [this](QAction* A, void (TFSyncMain::*Handler)(), const char* Name) {
    connect(A, &QAction::triggered, this, [this, Handler, Name] { RunGuarded([this, Handler] { (this->*Handler)(); }, Name); });
  };
  Bind(acStartScheduler, &TFSyncMain::StartSchedulerExecute, "StartSchedulerExecute");
  Bind(acStopScheduler, &TFSyncMain::acStopSchedulerExecute, "acStopSchedulerExecute");
  Bind(acStopForToday, &TFSyncMain::acStopForTodayExecute, "acStopForTodayExecute");
  Bind(acStopProfile, &TFSyncMain::acStopProfileExecute, "acStopProfileExecute");
  Bind(cbSeparateProcess, &TFSyncMain::cbSeparateProcessClick, "cbSeparateProcessClick");
  // Entries of the overview's context menu.
  mnGroupSpeedLimit = new QAction(QStringLiteral("Speed Limit For This Group..."), this);
  mnGroupSpeedLimit->setObjectName(QStringLiteral("mnGroupSpeedLimit"));
  mnIgnoreGlobalLimit = new QAction(QStringLiteral("Ignore Global Speed Limit For This Group"), this);
  mnIgnoreGlobalLimit->setObjectName(QStringLiteral("mnIgnoreGlobalLimit"));
  mnIgnoreGlobalLimit->setCheckable(true);
  Bind(mnGroupSpeedLimit, &TFSyncMain::mnGroupSpeedLimitClick, "mnGroupSpeedLimitClick");
  // The click sees the check mark as it was before the click.
  connect(mnIgnoreGlobalLimit, &QAction::triggered, this, [this] {
    RunGuarded([this] {
      // Qt flips a checkable action before it emits triggered, so this flips it back. For an
      // unmarked group the click arrives as checked, is returned to unchecked, and
      // mnIgnoreGlobalLimitClick then sets -1; for a marked group it sees checked and sets 0.
      mnIgnoreGlobalLimit->setChecked(!mnIgnoreGlobalLimit->isChecked());
      mnIgnoreGlobalLimitClick();
    }, "mnIgnoreGlobalLimitClick");
  });
  connect(btScheduler, &QPushButton::clicked, this, [this] { RunGuarded([this] { btSchedulerClick(); }, "btSchedulerClick"); });
  // Qt gives row then column, with rows counted from 0 below the header; the handler takes column
  // then row, with rows counted from 1. A click on the top row arrives as Row 0 and is passed on
  // as 1.
  connect(grdProfilesUTF8, &QTableWidget::cellClicked, this, [this](int Row, int Col) {
    RunGuarded([this, Row, Col] { grdProfilesUTF8SelectCell(Col, Row + 1); }, "grdProfilesUTF8SelectCell");
  });

  // The guard runs before the after-change steps; a refused change goes back.
  connect(PageControl1, &QTabWidget::currentChanged, this, [this](int Index) {
    // setCurrentWidget emits currentChanged before it returns, so going back to the old page
    // enters this lambda again. The flag ends that inner call, which would otherwise run the guard
    // a second time for the way back.
    static bool Reverting = false;
    if (Reverting) return;
    // lastPage_ is still the page being left.
    QWidget* Old = lastPage_;
    QWidget* NewPage = PageControl1->widget(Index);
    bool Allow = true;
    RunGuarded([this, &Allow] { XPageControl1Changing(Allow); }, "XPageControl1Changing");
    if (!Allow) {
      Reverting = true;
      PageControl1->setCurrentWidget(Old);
      Reverting = false;
      return;
    }
    // Moved on only after the guard has agreed, so that lastPage_ names the page being left
    // whenever the guard runs.
    lastPage_ = NewPage;
    RunGuarded([this] { PageControl1Change(); }, "PageControl1Change");
  });
  // Adding the first tab already changed the current page, but before the connection existed, so
  // the starting page is recorded by hand.
  lastPage_ = PageControl1->currentWidget();

  IdleTimer1 = new QTimer(this);
  IdleTimer1->setObjectName(QStringLiteral("IdleTimer1"));
  IdleTimer1->setInterval(500);
  connect(IdleTimer1, &QTimer::timeout, this, [this] { RunGuarded([this] { IdleTimer1Timer(); }, "IdleTimer1Timer"); });
  IdleTimer1->start();
  // Until here Scheduler is null, which is why the handlers test it. UpdateSchedulerActions comes
  // last because it reads the scheduler, the combo box and the button caption together.
  Scheduler = std::make_unique<TTarvScheduler>(*this);
  Scheduler->ScheduleGrid = grdProfilesUTF8;
  BuildSchedulerLink();
  UpdateSchedulerActions();
}

// A missing combo box and an empty selection (index -1) also count as the scheduler program, so
// exactly one of this and IsInternalSchedulerSelected holds for the two entries.
bool TFSyncMain::IsSchedulerProgramSelected() const { return cbScheduler == nullptr || cbScheduler->currentIndex() <= 0; }
bool TFSyncMain::IsInternalSchedulerSelected() const { return cbScheduler != nullptr && cbScheduler->currentIndex() == 1; }
bool TFSyncMain::SchedulerPageShown() const { return PageControl1 != nullptr && PageControl1->currentWidget() == tsScheduler; }

// Passes a report from the scheduler pipe to the same ShowStatus that displays the status. The
// running profile's name is kept only while the record says that a profile runs, and is empty
// otherwise.
void TFSyncMain::ShowSchedulerRecord(const TSchedulerPipeRecord& Record) {
  if (!Scheduler) return;
  SchedulerRecordReceived = true;
  SchedulerProgramRunning = Record.ProfileRunning ? Record.RunningProfile : std::string();
  // Points at the caller's record and is valid only during ShowStatus. It is cleared on the normal
  // way out and on an exception, so no pointer to a finished record stays behind.
  SchedulerRecord = &Record;
  try {
    Scheduler->ShowStatus(false, Record.Status, Record.StatusArg, Record.StatusMessage);
  } catch (...) {
    SchedulerRecord = nullptr;
    throw;
  }
  SchedulerRecord = nullptr;
}

// Returns whether Page is really the current one afterwards. The page-change guard runs inside
// setCurrentWidget and may already have gone back to the old page by the time it returns.
bool TFSyncMain::ShowPage(QWidget* Page) {
  if (PageControl1->currentWidget() == Page) return true;
  PageControl1->setCurrentWidget(Page);
  return PageControl1->currentWidget() == Page;
}

// Leaves AllowChange untouched when there is nothing to guard, so the caller has to set it to true
// first.
void TFSyncMain::XPageControl1Changing(bool& AllowChange) {
  if (!isVisible() || ShowInProgress || CloseAppNow || !Scheduler || !Scheduler->Active) return;
  const TDateTime Now = NowLocal();
  // The message appears at most once in five seconds, but the decision below is made every time: a
  // second try after two seconds is refused without a message.
  if (Now - LastSchedulerWarning > 5 * kSecond) {
    LastSchedulerWarning = Now;
    const std::string Text =
        "Please stop the scheduler first. Also, please close this message window now as it pauses the scheduler.";
    // The scheduler waits while the message is open.
    const bool WasOn = Scheduler->Timer1.Enabled();
    Scheduler->Timer1.SetEnabled(false);
    if (SchedulerWarning)
      SchedulerWarning(Text);
    else
      (void)UserMessage(Text);
    // The scheduler may have been stopped while the message was open, so the timer resumes only if
    // it was on before and the scheduler is still active.
    Scheduler->Timer1.SetEnabled(WasOn && Scheduler->Active);
  }
  // Only leaving the scheduler page is refused; a change from another page goes through.
  AllowChange = lastPage_ != tsScheduler;
}

void TFSyncMain::PageControl1Change() {
  if (CloseAppNow || ShowInProgress) return;
  const TDateTime Now = NowLocal();
  // Changes shortly after a handled one skip the steps below, and LastPageChange stays as it is,
  // so the gap counts from the last handled change: after one at 0 s, one at 0.2 s is skipped and
  // one at 0.35 s is handled.
  if (Now - LastPageChange < 0.3 * kSecond) return;
  SuppressControlEvents = false;
  LastPageChange = Now;
  if (SchedulerPageShown() && Scheduler) {
    Scheduler->UpdateSchedulerControls(Scheduler->Active);
    btCancelProfile->hide();
    Scheduler->ForgetLastStatus();
    if (IsSchedulerProgramSelected()) {
      SetSchedulerPageMode(false, false);
      UpdateSchedulerConnection(false, false, false);
    } else if (IsInternalSchedulerSelected()) {
      UpdateSchedulerConnection(false, false, false);
    } else if (IsServiceSelected()) {
      gbSchedProfiles->hide();
      TimerCheckScheduler(false, false);
    }
  }
  TimerUpdateLists = true;
  // The list refresh is only flagged above and done later by the display timer, which is not armed
  // here while a shell action or the autostart timer is still waiting.
  if (!ShellActionPending && !AutostartTimer()->isActive()) ArmDisplayTimer(100);
}

void TFSyncMain::UpdateSchedulerActions() {
  // The actions are created together in BuildSchedulerPage, so testing one is enough to cover
  // calls made before that.
  if (acStartScheduler == nullptr) return;
  const bool Running = Scheduler && Scheduler->Active;
  const bool Internal = IsInternalSchedulerSelected();
  // The scheduler program's state is what its last report set the page's
  // button to: while it runs there is nothing to start.
  const bool ProgramRuns =
      !Internal && btScheduler != nullptr && btScheduler->text() == QLatin1String(kStopSchedulerCaption);
  // With the scheduler program selected and the button reading "stop", Start is off and Stop is
  // on. Start also stays off while the window's own scheduler runs, whichever entry is selected.
  acStartScheduler->setEnabled(!Running && !ProgramRuns);
  acStopScheduler->setEnabled(Internal ? Running : ProgramRuns);
  acStopForToday->setEnabled(Running);
  if (acStopProfileAndTimer != nullptr) acStopProfileAndTimer->setEnabled(Running);
}

// Works as a toggle for whichever scheduler is selected: the program and the service are told by
// pipe command, the window's own scheduler is called directly.
void TFSyncMain::btSchedulerClick() {
  if (!IsInternalSchedulerSelected()) {
    // The scheduler program (or the service) is steered over its main pipe;
    // a program that does not run yet is opened first.
    if (!IsServiceSelected()) TimerCheckScheduler(false, true);
    // The caption is read after TimerCheckScheduler and before the button is disabled; it decides
    // between the start and the stop command.
    const bool Stop = btScheduler->text() == QLatin1String(kStopSchedulerCaption);
    // Disabled so that a second click cannot send another command while this one is under way.
    btScheduler->setEnabled(false);
    if (!Stop) {
      (void)SendSchedulerCommand(msgStartTimer, true, 4, false);
      // The login item belongs to the scheduler program; a service start leaves it alone.
      if (!IsServiceSelected()) TurnOnSchedulerAutostart();
    } else
      (void)SendSchedulerCommand(IsServiceSelected() ? msgStopTimer : msgStopTimerAndClosePipe, true, 0, false);
    return;
  }
  if (Scheduler->Active) {
    Scheduler->StopScheduler(u"");
    UpdateSchedulerActions();
    return;
  }
  // Profiles that may overwrite newer files or delete without asking run
  // unattended only after a Yes; a start by "/AUTOSTART" cannot be asked.
  if (RiskyUnattendedFound && !AutoStartScheduler && !UserDecision(kRiskyScheduleQuestion, false, false, true, -1))
    return;
  // Both settings are copied in before StartScheduler, so the scheduler starts with the current
  // values and not those of its last run.
  Scheduler->SeparateRuns = cbSeparateProcess->isChecked();
  Scheduler->MaxSimultaneous = MaxSimultaneousSetting(*this);
  Scheduler->StartScheduler(0);
  UpdateSchedulerActions();
  TurnOnSchedulerAutostart();
}

void TFSyncMain::TurnOnSchedulerAutostart() {
  // Only "Turn Auto-Start On When Needed" changes: a user who chose
  // "Never Auto-Start" keeps that choice.
  if (AutostartChoice != 0) return;
  // 0 stands for "when needed". Setting 1 makes this a one-time step, since later calls return at
  // the test above.
  AutostartChoice = 1;
  SetSchedulerLoginItem(true);
}

void TFSyncMain::StartSchedulerExecute() {
  // btSchedulerClick toggles, so without this test the Start command would stop a scheduler that
  // is already running.
  if (btScheduler->text() == QLatin1String(kStopSchedulerCaption)) return;
  btSchedulerClick();
}

void TFSyncMain::acStopSchedulerExecute() {
  if (!IsInternalSchedulerSelected()) {
    // The program and the service both get msgStopTimer here, whereas the page's button sends
    // msgStopTimerAndClosePipe to the program.
    btScheduler->setEnabled(false);
    (void)SendSchedulerCommand(msgStopTimer, true, 0, false);
    return;
  }
  if (Scheduler->Active) Scheduler->StopScheduler(u"");
  UpdateSchedulerActions();
}

void TFSyncMain::acStopForTodayExecute() {
  // Both stop entries go off before any work begins, so the command cannot be given twice;
  // UpdateSchedulerActions sets them again from the scheduler's state.
  acStopForToday->setEnabled(false);
  if (acStopProfileAndTimer != nullptr) acStopProfileAndTimer->setEnabled(false);
  if (!Scheduler) return;
  // If a run inside this process had to be cancelled, the stop is only noted with its time and
  // carried out later; otherwise it takes effect at once.
  if (CancelInProcessRun())
    Scheduler->StopForTodayRequest = NowLocal();  // taken up after the run's pass
  else
    Scheduler->StopForToday(NowLocal());
}

void TFSyncMain::acStopProfileExecute() {
  if (!Scheduler) return;
  // Group rows are passed over, as they name no single profile. The cancel button below is handled
  // independently, so one call may do both.
  if (QTreeWidgetItem* Row = clbMultiple ? clbMultiple->currentItem() : nullptr; Row != nullptr && IsProfileRow(Row))
    Scheduler->StopProfile(ProfileNameOfRow(Row));
  if (btCancelProfile->isVisible() && btCancelProfile->isEnabled()) btCancelProfileClick();
}

void TFSyncMain::cbSeparateProcessClick() {
  const int32_t Max = MaxSimultaneousSetting(*this);
  if (Scheduler) {
    Scheduler->SeparateRuns = cbSeparateProcess->isChecked();
    Scheduler->MaxSimultaneous = Max;
  }
  // One number holds both the switch and the count: checked with a maximum of 3 stores 3,
  // unchecked stores -1.
  SeparateProcesses = cbSeparateProcess->isChecked() ? Max : -1;
  // Written before the message goes out, so that the new value is already stored when the
  // scheduler is told of changed settings.
  WriteMain("SeparateProcesses", std::to_string(SeparateProcesses));
  (void)SendSchedulerCommand(msgUpdateProgramSettings, true, 3, false);
}

void TFSyncMain::grdProfilesUTF8SelectCell(int32_t Col, int32_t Row) {
  // The cell text itself shows whether the row can be cancelled; clicks on other columns or on
  // rows without that text do nothing. Row counts from 1 here, while StopProfileOfRow counts from
  // 0.
  if (Col != 4 || !Scheduler || grdProfilesUTF8->Cell(4, Row) != "[b]Cancel") return;
  Scheduler->StopProfileOfRow(Row - 1);
}

// ---- Group speed limits ---------------------------------------------------------------

namespace {

// The group of Name (its first token), empty when the name is one token.
WideString GroupOf(const WideString& Name) {
  // A first token equal to the whole name means that there is no group part; the callers then do
  // nothing.
  const WideString Group = GetFirstTokenW(Name);
  return Group == Name ? WideString() : Group;
}

}  // namespace

std::string TFSyncMain::GroupCaption(const std::string& Group) const {
  const float Limit = Scheduler ? Scheduler->SpeedLimiter->GetGroupLimit(Utf8ToWide(Group)) : 0;
  // Adds the limit only for a real speed. The special values 0 and -1 that
  // mnIgnoreGlobalLimitClick sets, and anything from 1000000 up, show the bare group name.
  if (!(Limit > 0 && Limit < 1000000)) return Group;
  return Group + "    (" + FloatToStrLocal(Limit, 0, 2) + " MB/sec)";
}

void TFSyncMain::mnGroupSpeedLimitClick() {
  const WideString Group = GroupOf(GetSelectedProfileName());
  if (Group.empty() || !Scheduler) return;
  const float Limit = Scheduler->SpeedLimiter->GetGroupLimit(Group);
  // Only a positive limit is offered for editing; with 0 or -1 the input starts empty.
  const WideString Default = Limit > 0 ? Utf8ToWide(FloatToStrLocal(Limit, 0, 2)) : WideString();
  WideString Answer;
  bool Cancelled = false;
  AskForInput(Answer, u"Speed limit for group " + Group + u" in MegaBytes/second:", 10, Cancelled, Default);
  // Cancel leaves the limit as it was.
  if (Cancelled) return;
  double Value = 0;
  try {
    Value = StrToFloatTrim(WideToUtf8(Answer));
  } catch (const std::exception&) {
    // An answer that cannot be read as a number counts as 0, the same value that
    // mnIgnoreGlobalLimitClick uses for a marked group.
    Value = 0;
  }
  Scheduler->SpeedLimiter->SetGroupLimit(Group, true, static_cast<float>(Value));
  // Saved at once, then the lists are redrawn through the display timer, because GroupCaption
  // shows the limit beside the group name.
  Scheduler->SpeedLimiter->SaveSettings();
  TimerUpdateLists = true;
  ArmDisplayTimer(100);
}

void TFSyncMain::mnIgnoreGlobalLimitClick() {
  const WideString Group = GroupOf(GetSelectedProfileName());
  if (Group.empty() || !Scheduler) return;
  // The check mark is the state before the click, so the values look reversed: a marked group goes
  // to 0 and obeys the global limit again, an unmarked one goes to -1 and ignores it.
  Scheduler->SpeedLimiter->SetGroupLimit(Group, true, mnIgnoreGlobalLimit->isChecked() ? 0.0f : -1.0f);
  Scheduler->SpeedLimiter->SaveSettings();
  TimerUpdateLists = true;
  ArmDisplayTimer(100);
}
