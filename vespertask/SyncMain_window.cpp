// Vespertask's status window: its controls, the status item's menu and its
// actions, the status line and the profile grid; the session's table and
// profile list.
#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

#include "engine/profile/SyncProfileBaseClass_optionstring.h"
#include "engine/profile/SyncProfileBaseClass_schedule.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/UserIO.h"
#include "gui/QtMainThread.h"
#include "host/SyncThreads.h"
#include "platform/Process.h"
#include "vespertask/SyncMain.h"
#include "vespertask/VespertaskProgram.h"

namespace vespertask {

namespace {

// Draws "[b]Cancel" as a link (blue, struck out; white on the highlighted
// row) and every other cell as its text, on as many lines as it has.
class TProfileCellDelegate : public QStyledItemDelegate {
 public:
  // Grid is parent as well as data source: Qt deletes the delegate together with the grid, so
  // grid_ stays valid for as long as cells are painted.
  explicit TProfileCellDelegate(TProfileGrid* Grid) : QStyledItemDelegate(Grid), grid_(Grid) {}
  // Paints the whole cell without calling the base class, so nothing of the standard look
  // (selection, focus frame, icon) appears unless it is drawn here. The painter is shared with the
  // other cells, hence the save and restore around the changes.
  void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    const QString Text = Index.data().toString();
    // Row 0 holds the headings, so a CurrentRow of 0 highlights nothing.
    const bool Current = Index.row() > 0 && Index.row() == grid_->CurrentRow;
    Painter->save();
    if (Index.row() == 0)
      Painter->fillRect(Option.rect, Option.palette.button());
    else if (Current)
      Painter->fillRect(Option.rect, Option.palette.highlight());
    QFont Font = Option.font;
    QColor Color = Current ? Option.palette.highlightedText().color() : Option.palette.text().color();
    QString Shown = Text;
    // The three marker characters are dropped only for drawing: "[b]Cancel" shows as "Cancel",
    // while the item, and so Cell(), still holds the marker.
    if (Text.startsWith(QStringLiteral("[b]"))) {
      Shown = Text.mid(3);
      Font.setBold(true);
      Font.setStrikeOut(true);
      Color = Current ? QColor(Qt::white) : QColor(Qt::blue);
    }
    Painter->setFont(Font);
    Painter->setPen(Color);
    // Without Qt::TextSingleLine, drawText breaks at the line feeds in the text; without a word
    // wrap flag a long line is cut at the cell's edge instead of being wrapped.
    Painter->drawText(Option.rect.adjusted(3, 1, -3, -1), Qt::AlignLeft | Qt::AlignVCenter, Shown);
    Painter->restore();
  }

 private:
  TProfileGrid* grid_;
};

}  // namespace

// ---- The grid ---------------------------------------------------------------------

TProfileGrid::TProfileGrid(QWidget* Parent) : QTableWidget(Parent) {
  setObjectName(QStringLiteral("grdProfilesUTF8"));
  setColumnCount(5);
  setRowCount(1);
  horizontalHeader()->hide();
  verticalHeader()->hide();
  // Rows added later get this height; only the heading row is set lower below.
  verticalHeader()->setDefaultSectionSize(40);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The grid never shows a selection.
  setSelectionMode(QAbstractItemView::NoSelection);
  setFocusPolicy(Qt::NoFocus);
  setItemDelegate(new TProfileCellDelegate(this));
  // The headings are ordinary cells in row 0, the real header being hidden. Profiles therefore
  // start at row 1, and code that turns a grid row into a profile index must subtract 1.
  for (int C = 0; C < 5; ++C) SetCell(C, 0, kGridHeadings[C]);
  setRowHeight(0, 20);
  // A width of 0 means that none is set: column 2 takes whatever space the other four leave.
  const int Widths[] = {80, 130, 0, 190, 60};
  for (int C = 0; C < 5; ++C)
    if (Widths[C] > 0) setColumnWidth(C, Widths[C]);
  horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
}

// Takes the column first, whereas Qt's item() takes the row first. A cell never written and one
// outside the table both read as empty text.
std::string TProfileGrid::Cell(int32_t Col, int32_t Row) const {
  const QTableWidgetItem* I = item(Row, Col);
  return I == nullptr ? std::string() : I->text().toStdString();
}

// Grows the table as needed but never shrinks it: writing row 3 of a one-row grid makes four rows,
// and rows 1 and 2 have no items until they are written.
void TProfileGrid::SetCell(int32_t Col, int32_t Row, const std::string& Text) {
  if (Row < 0 || Col < 0 || Col >= columnCount()) return;
  if (Row >= rowCount()) setRowCount(Row + 1);
  QTableWidgetItem* I = item(Row, Col);
  if (I == nullptr) {
    I = new QTableWidgetItem();
    // The table owns the item from here on and deletes it.
    setItem(Row, Col, I);
  }
  I->setText(QString::fromStdString(Text));
}

// ---- The session's table ----------------------------------------------------------

TScheduleCells::TScheduleCells() : rows_(1) {
  // Same layout as the grid, headings in row 0, so that row numbers mean the same in both.
  for (int C = 0; C < 5; ++C) rows_[0][static_cast<size_t>(C)] = kGridHeadings[C];
}

std::string TScheduleCells::Cell(int32_t Col, int32_t Row) const {
  if (Row < 0 || Col < 0 || Col >= 5 || Row >= RowCount()) return {};
  return rows_[static_cast<size_t>(Row)][static_cast<size_t>(Col)];
}

// A row past the end extends the table with empty cells; a negative row or a column outside 0 to 4
// is ignored.
void TScheduleCells::SetCell(int32_t Col, int32_t Row, const std::string& Text) {
  if (Row < 0 || Col < 0 || Col >= 5) return;
  if (Row >= RowCount()) SetRowCount(Row + 1);
  rows_[static_cast<size_t>(Row)][static_cast<size_t>(Col)] = Text;
}

// A negative count is taken as 0, which would otherwise turn into a huge size_t. A count of 0
// drops the heading row too.
void TScheduleCells::SetRowCount(int32_t Rows) { rows_.resize(static_cast<size_t>(std::max(Rows, 0))); }

// ---- The controls and the menu --------------------------------------------------

void TFSyncMain::CreateControls() {
  auto* Central = new QWidget(this);
  auto* Layout = new QVBoxLayout(Central);
  lbStatus = new QLabel(QStringLiteral("Scheduler is inactive."), Central);
  lbStatus->setObjectName(QStringLiteral("lbStatus"));
  lbStatus->setStyleSheet(QStringLiteral("color: maroon"));
  lbStatus->hide();
  Label1 = new QLabel(QStringLiteral("Status Text"), Central);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setStyleSheet(QStringLiteral("color: maroon"));
  grdProfilesUTF8 = new TProfileGrid(Central);
  btScheduler = new QPushButton(QStringLiteral("&Start Scheduler"), Central);
  btScheduler->setObjectName(QStringLiteral("btScheduler"));
  Exit1 = new QPushButton(QStringLiteral("Quit"), Central);
  Exit1->setObjectName(QStringLiteral("Exit1"));
  Exit1->setToolTip(QStringLiteral("Click here to quit this application."));
  Layout->addWidget(lbStatus);
  Layout->addWidget(Label1);
  Layout->addWidget(grdProfilesUTF8, 1);
  auto* Buttons = new QHBoxLayout();
  Buttons->addWidget(btScheduler);
  Buttons->addStretch(1);
  Buttons->addWidget(Exit1);
  Layout->addLayout(Buttons);
  setCentralWidget(Central);
  // One button does both jobs. It asks Scheduler->Active at the moment of the click and does not
  // rely on its own caption.
  connect(btScheduler, &QPushButton::clicked, this, [this] {
    RunGuarded([this] {
      if (Scheduler->Active)
        Scheduler->StopScheduler(u"Manual stop");
      else
        Scheduler->StartScheduler(FirstSchedulerStart);
    }, "btSchedulerClick");
  });
  connect(Exit1, &QPushButton::clicked, this, [this] { Exit1Click(); });
  connect(grdProfilesUTF8, &QTableWidget::cellClicked, this, [this](int Row, int Column) {
    RunGuarded([this, Row, Column] { GridCellClicked(Row, Column); }, "grdProfilesUTF8SelectCell");
  });

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  // A null Handler leaves the action unconnected: mnStatus is only a line of text, and acCancel
  // and acShowConflicts connect their own lambdas. The lambda keeps Name as a bare pointer, so
  // pass string literals.
  auto Add = [this](const char* Name, const QString& Caption, void (TFSyncMain::*Handler)()) {
    QAction* A = PopupMenu1->addAction(Caption);
    A->setObjectName(QString::fromLatin1(Name));
    if (Handler != nullptr)
      connect(A, &QAction::triggered, this, [this, Handler, Name] { RunGuarded([this, Handler] { (this->*Handler)(); }, Name); });
    return A;
  };
  mnStatus = Add("mnStatus", QString::fromStdString(MainDisplayName), nullptr);
  mnStatus->setEnabled(false);
  acStartApp = Add("acStartApp", QString::fromStdString("Open " + MainDisplayName), &TFSyncMain::acStartAppExecute);
  PopupMenu1->addSeparator();
  acStartTimer = Add("acStartTimer", QStringLiteral("Start Scheduler"), &TFSyncMain::acStartTimerExecute);
  acStopTimer = Add("acStopTimer", QStringLiteral("Stop Scheduler"), &TFSyncMain::acStopTimerExecute);
  // Enabled and visible must start out equal, because SetSchedulerActionStates compares only the
  // enabled state and then changes both.
  acStopTimer->setEnabled(false);
  acStopTimer->setVisible(false);
  acCancel = Add("acCancel", QStringLiteral("Cancel Profile"), nullptr);
  connect(acCancel, &QAction::triggered, this, [this] { RunGuarded([this] { (void)CancelCurrentProfile(); }, "acCancel"); });
  // Must start disabled: SetRunControls reads this state as "no run was going on at the last
  // update".
  acCancel->setEnabled(false);
  PopupMenu1->addSeparator();
  acStopProfileAndTimer = Add("acStopProfileAndTimer", QStringLiteral("Stop Profile And Scheduler Immediately"),
                              &TFSyncMain::acStopProfileAndTimerExecute);
  acStopForToday = Add("acStopForToday", QStringLiteral("Stop Activity Immediately Until Tomorrow"),
                       &TFSyncMain::acStopForTodayExecute);
  acStopProfileAndTimer->setEnabled(false);
  acStopForToday->setEnabled(false);
  PopupMenu1->addSeparator();
  mnShowBackgroundSched =
      Add("mnShowBackgroundSched", QStringLiteral("Show Status Window"), &TFSyncMain::mnShowBackgroundSchedClick);
  acShowConflicts = Add("acShowConflicts", QStringLiteral("Show Unresolved Conflicts"), nullptr);
  connect(acShowConflicts, &QAction::triggered, this,
          [this] { RunGuarded([this] { ShowUnresolvedConflicts(); }, "acShowConflicts"); });
  acShowConflicts->setVisible(false);
  PopupMenu1->addSeparator();
  acQuitTimer = Add("acQuitTimer", QStringLiteral("Quit Scheduler Process"), &TFSyncMain::Exit1Click);
  // The tray icon does not take ownership of the menu, which stays a child of this window.
  // TrayIcon1 has to exist before CreateControls is called.
  TrayIcon1->setContextMenu(PopupMenu1);
}

void TFSyncMain::SetQuitEnabled(bool On) {
  if (Exit1) Exit1->setEnabled(On);
  if (acQuitTimer) acQuitTimer->setEnabled(On);
}

// Does nothing until CreateControls has made the label and the menu line.
void TFSyncMain::UpdateStatus(const std::string& Text, bool Running) {
  if (Label1 == nullptr || mnStatus == nullptr) return;
  Label1->setText(QString::fromStdString(Text));
  std::string OneLine = Text;
  // A menu entry has one line, so each CR LF pair becomes a blank: "A\r\nB" gives "A B". The
  // search resumes just behind the inserted blank.
  for (size_t At = OneLine.find("\r\n"); At != std::string::npos; At = OneLine.find("\r\n", At + 1))
    OneLine.replace(At, 2, " ");
  mnStatus->setText(QString::fromStdString(OneLine));
  SetRunControls(Running);
}

void TFSyncMain::RefreshRunControls() {
  if (!Scheduler || acCancel == nullptr) return;
  // A run counts whether the scheduler carries it out itself or a profile thread does.
  SetRunControls(Scheduler->InternalRun != nullptr || AnyProfileThreadRunning());
}

void TFSyncMain::SetRunControls(bool Running) {
  // acCancel's enabled state serves as the memory of the last Running value. DisableQuit and
  // EnableQuit are thus called in turn, once per change, however often the status is updated.
  // Enabling acCancel elsewhere would upset that pairing.
  if (acCancel->isEnabled() != Running) {
    SetQuitEnabled(!Running);
    acCancel->setEnabled(Running);
    if (Running)
      DisableQuit();
    else
      EnableQuit();
  }
  // These two depend on the scheduler being active, not on a run. They are set on every call,
  // which also brings them back after their own handlers have disabled them.
  const bool Loop = Scheduler && Scheduler->Active;
  acStopForToday->setEnabled(Loop);
  acStopProfileAndTimer->setEnabled(Loop);
}

void TFSyncMain::SetSchedulerActionStates(bool StartEnabled, bool StopEnabled) {
  if (acStartTimer == nullptr) return;
  if (StartEnabled != acStartTimer->isEnabled()) {
    acStartTimer->setEnabled(StartEnabled);
    acStartTimer->setVisible(StartEnabled);
  }
  if (StopEnabled != acStopTimer->isEnabled()) {
    acStopTimer->setEnabled(StopEnabled);
    acStopTimer->setVisible(StopEnabled);
  }
  // The caption follows StopEnabled alone, also when both flags are false.
  btScheduler->setText(StopEnabled ? QStringLiteral("&Stop Scheduler") : QStringLiteral("&Start Scheduler"));
}

void TSchedulerSession::SetTrayStatus(const std::string& Text) { Notify(Text); }

void TFSyncMain::SetTrayState(const std::string& State) {
  if (TrayIcon1 == nullptr) return;
  // Kept so that ShowConflictState can rebuild the tip later. It passes TrayStateLine itself as
  // State, and that self-assignment leaves the text unchanged.
  TrayStateLine = State;
  std::string Tip = TrayCaption;
  // A state equal to the caption is left out, so the tip does not say the same thing twice.
  if (!State.empty() && State != TrayCaption) Tip += "\n" + State;
  if (const std::string Conflicts = UnresolvedConflictsText(); !Conflicts.empty()) Tip += "\n" + Conflicts;
  TrayIcon1->setToolTip(QString::fromStdString(Tip));
}

void TFSyncMain::ShowConflictState() {
  if (TrayIcon1 == nullptr) return;
  const bool Any = HasUnresolvedConflicts();
  // A stored plain icon is the sign that the mark is showing. It must be saved before the mark is
  // drawn and cleared after it is put back, or a later call would mark a marked icon or skip the
  // change.
  const bool Marked = !PlainTrayIcon.isNull();
  if (Any && !Marked) {
    PlainTrayIcon = TrayIcon1->icon();
    TrayIcon1->setIcon(WithConflictMark(PlainTrayIcon));
  } else if (!Any && Marked) {
    TrayIcon1->setIcon(PlainTrayIcon);
    PlainTrayIcon = QIcon();
  }
  if (acShowConflicts != nullptr) acShowConflicts->setVisible(Any);
  // Sets the tip again with the same state, because its conflict line may have changed.
  SetTrayState(TrayStateLine);
}

void TFSyncMain::Notify(const std::string& Text) {
  if (TrayAvailable()) {
    TrayIcon1->showMessage(QString::fromStdString(SchedulerDisplayName), QString::fromStdString(Text));
  } else {
    // No tray: the status window shows it.
    WindowNotifications.push_back(Text);
    Label1->setText(QString::fromStdString(Text));
    if (!isVisible()) show();
  }
}

void TFSyncMain::acStartAppExecute() {
  const TDateTime Now = NowLocal();
  // Times are in days, so the factor gives seconds: a second click 1.5 s after the first is
  // dropped. The time is stored before the attempt, so a failed start counts as well.
  if ((Now - LastOpenMainProgram) * 86400.0 < 2.0) return;
  LastOpenMainProgram = Now;
  // A connected client is asked to show itself, and no second program is started.
  if (dmSyncPipeServer && dmSyncPipeServer->Pipe.Active() && dmSyncPipeServer->Pipe.ClientCount() > 0) {
    dmSyncPipeServer->SendServiceCommand(tsaShowMainProgram);
    return;
  }
  // Also clears MessagesSuppressed, so messages can show from here on. The path comes back even
  // when no file is there; the start then fails and is logged.
  const std::string Path = LocateMainProgramBundle();
  if (MainProgramStarter) {
    (void)MainProgramStarter(Path);
    return;
  }
  ChildProcess Child;
  if (const int Error = Child.Start({Path}); Error != 0)
    TimerLog("Starting " + Path + " failed: " + std::to_string(Error));
  else
    Child.Detach();
}

void TFSyncMain::acStartTimerExecute() {
  if (!Scheduler->Active) Scheduler->StartScheduler(FirstSchedulerStart);
}

void TFSyncMain::acStopTimerExecute() {
  if (Scheduler->Active) Scheduler->StopScheduler(u"");
}

// If a run was cancelled, only StopRequest is set and the scheduler is not stopped from here; with
// nothing to cancel it is stopped at once. Both actions are disabled first so that they cannot be
// chosen again meanwhile.
void TFSyncMain::acStopProfileAndTimerExecute() {
  acStopForToday->setEnabled(false);
  acStopProfileAndTimer->setEnabled(false);
  if (CancelCurrentProfile())
    Scheduler->StopRequest = true;
  else
    Scheduler->StopScheduler(u"");
}

// Works like acStopProfileAndTimerExecute but records the time of the click: chosen at 23:50, the
// request holds 23:50 even if the run ends after midnight.
void TFSyncMain::acStopForTodayExecute() {
  acStopForToday->setEnabled(false);
  acStopProfileAndTimer->setEnabled(false);
  if (CancelCurrentProfile())
    Scheduler->StopForTodayRequest = ScheduleNow();
  else
    Scheduler->StopForToday(ScheduleNow());
}

void TFSyncMain::mnShowBackgroundSchedClick() {
  show();
  BringProgramToFront(false);
}

void TFSyncMain::GridCellClicked(int Row, int Column) {
  // Only a filled cell in the last column acts as the cancel link; headings and empty cells are
  // ignored.
  if (Column != 4 || Row <= 0 || grdProfilesUTF8->Cell(4, Row).empty()) return;
  // With a ThreadRunner the profile is found by the name in column 0, otherwise by position: grid
  // row 3 is index 2, the heading row not being counted.
  if (ThreadRunner)
    (void)CancelProfileThread(Utf8ToWide(grdProfilesUTF8->Cell(0, Row)));
  else
    Scheduler->StopProfileOfRow(Row - 1);
}

// ---- The profile list -------------------------------------------------------------

void TSchedulerSession::UpdateProfileList() {
  if (!MainThread().IsMainThread()) throw std::runtime_error("UpdateProfileList must be called in main thread");
  // Both lists are built anew, since appending to the old ones would enter profiles twice.
  StartupProfiles.clear();
  ShutdownProfiles.clear();
  EnumProfiles(this, nullptr, false, [this](const WideString& Name, const std::string& Options, void*) {
    // Option strings of up to 1000 bytes are passed over, so 1001 is the shortest that is
    // examined. One profile may enter both lists.
    if (Options.size() <= 1000) return;
    if (OptStrRunsUponShutdown(Options)) ShutdownProfiles.push_back(WideToUtf8(Name));
    if (OptStrRunsUponStartup(Options)) StartupProfiles.push_back(WideToUtf8(Name));
  });
  // The table is loaded before the grid is updated and before anything is sent, so that both work
  // from the newly read schedules.
  Scheduler->LoadScheduleTable();
  UpdateProfileGrid();
  if (!StartupOnlyMode) {
    Scheduler->NotifyService();
    if (dmSyncPipeServer) dmSyncPipeServer->SendSchedulerTable();
  }
}

void TSchedulerSession::UpdateProfileGrid() { Scheduler->UpdateGrid(); }

}  // namespace vespertask
