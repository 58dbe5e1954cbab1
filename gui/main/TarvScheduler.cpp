// TTarvScheduler: the host operations of the main window's scheduler
// object, the scheduler grid and the display of progress rows.
#include "gui/main/TarvScheduler.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

#include <cmath>

#include "engine/profile/SyncProfileBaseClass_schedule.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/NxAnsiStringUtils_fixed.h"
#include "foundation/NxFormatSettings.h"
#include "filesystem/SyncFileStuff_sizes.h"
#include "foundation/NxTranslate.h"
#include "gui/main/SyncMain.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "host/TarvProfile.h"
#include "host/notify/SyncEmail.h"

namespace {

constexpr TDateTime kSecond = 1.0 / 86400.0;

// Line breaks (CR LF, CR or LF) as one blank each.
std::string OneLine(const std::string& Text) {
  std::string Out;
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] == '\r') {
      Out += ' ';
      // Skips the LF of a CR LF pair, so that "A\r\nB" becomes "A B" with one blank and not two.
      if (I + 1 < Text.size() && Text[I + 1] == '\n') ++I;
    } else if (Text[I] == '\n') {
      Out += ' ';
    } else {
      Out += Text[I];
    }
  }
  return Out;
}

bool Contains(const std::string& Text, const char* Part) { return Text.find(Part) != std::string::npos; }

const char* const kEasyStart = "                     Start the Scheduler                   ";
const char* const kEasyStop = "                     Stop the Scheduler                   ";

}  // namespace

// ---- The grid -------------------------------------------------------------------------

TSchedulerGrid::TSchedulerGrid(QWidget* Parent) : QTableWidget(Parent) {
  setObjectName(QStringLiteral("grdProfilesUTF8"));
  // Qt does not take ownership of a delegate through this call; the grid as its parent frees it.
  setItemDelegate(new TSchedulerGridDelegate(this));
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setWordWrap(true);
  verticalHeader()->hide();
  SetupHeader();
}

// Also called when the grid is rebuilt or emptied, which puts column widths the user has dragged
// back to these values.
void TSchedulerGrid::SetupHeader() {
  setColumnCount(5);
  setHorizontalHeaderLabels({QStringLiteral("Next Run"), QStringLiteral("Profile Name"),
                             QStringLiteral("Left/Right Folders"), QStringLiteral("Last Run / Status"),
                             QStringLiteral("Control")});
  verticalHeader()->setDefaultSectionSize(40);
  horizontalHeader()->setFixedHeight(20);
  horizontalHeader()->setStretchLastSection(true);
  setColumnWidth(0, 90);
  setColumnWidth(1, 130);
  setColumnWidth(2, 220);
  setColumnWidth(3, 200);
}

// Rows includes the header: 6 gives five table rows, and 1 or less empties the table.
void TSchedulerGrid::SetViewRowCount(int32_t Rows) { setRowCount(Rows > 1 ? Rows - 1 : 0); }

// Reads back the text as SetCell received it, with its "[b]" mark and CR LF breaks, not the text
// on display. A missing header or cell reads as empty.
std::string TSchedulerGrid::Cell(int32_t Col, int32_t Row) const {
  if (Row == 0) {
    const QTableWidgetItem* H = horizontalHeaderItem(Col);
    return H ? H->text().toStdString() : std::string();
  }
  const QTableWidgetItem* I = item(Row - 1, Col);
  return I ? I->data(Qt::UserRole).toString().toStdString() : std::string();
}

QString TSchedulerGrid::DisplayText(const std::string& Text) {
  QString S = QString::fromStdString(Text.rfind("[b]", 0) == 0 ? Text.substr(3) : Text);
  // The pairs must go first. Replacing single CRs first would turn each CR LF into two line
  // breaks.
  S.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  S.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return S;
}

void TSchedulerGrid::SetCell(int32_t Col, int32_t Row, const std::string& Text) {
  // A cell outside the table is ignored, and so is row 0: the header cannot be written this way.
  if (Row < 1 || Row > rowCount() || Col < 0 || Col >= columnCount()) return;
  QTableWidgetItem* I = item(Row - 1, Col);
  // A cell has no item until it is first written. setItem passes the new item to the table, which
  // frees it.
  if (I == nullptr) {
    I = new QTableWidgetItem;
    setItem(Row - 1, Col, I);
  }
  // The text is shown as plain text: a result that holds markup shows it.
  I->setData(Qt::UserRole, QString::fromStdString(Text));
  I->setData(Qt::DisplayRole, DisplayText(Text));
}

void TSchedulerGrid::SetCurrentRow(int32_t Row) {
  // Keeps the current column. Without a current cell that column is -1, so column 0 is taken
  // instead.
  if (Row >= 1 && Row <= rowCount()) setCurrentCell(Row - 1, currentColumn() < 0 ? 0 : currentColumn());
}

void TSchedulerGridDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option,
                                   const QModelIndex& Index) const {
  const std::string Text = Index.data(Qt::UserRole).toString().toStdString();
  const QWidget* Grid = Option.widget;
  // A grid inside the main window is painted by that window, with the row counted from 1. In
  // another window, or without a widget, the static painter draws the cell from the option's font
  // and colours.
  auto* Window = Grid ? dynamic_cast<TFSyncMainCommon*>(Grid->window()) : nullptr;
  if (Window != nullptr && Grid != nullptr)
    Window->DrawProfileCell(*Painter, *Grid, Index.column(), Index.row() + 1, Option.rect, Text);
  else
    TFSyncMainCommon::PaintProfileCell(*Painter, Option.font, Option.palette, Option.rect, Text, false, false);
}

// ---- The scheduler object ------------------------------------------------------------------

TTarvScheduler::TTarvScheduler(TFSyncMain& Window) : window_(Window) {}

// Tells calls still waiting in the main thread's queue that this object is gone; see OnMainThread.
TTarvScheduler::~TTarvScheduler() { alive_->store(false); }

void TTarvScheduler::HandleMonitorMessage(int32_t State, const TMonitorNotice& Notice) {
  window_.HandleRealTimeNotification(State, Notice);
}

// Runs the call at once on the main thread, otherwise queues it and returns without waiting. The
// queued call holds its own share of the alive flag, so the flag can still be read after this
// object is destroyed, and the call is then dropped.
void TTarvScheduler::OnMainThread(std::function<void()> Call) {
  if (MainThread().IsMainThread()) {
    Call();
    return;
  }
  std::shared_ptr<std::atomic<bool>> Alive = alive_;
  MainThread().Post([Alive, Call = std::move(Call)] {
    if (Alive->load()) Call();
  });
}

void TTarvScheduler::FreeProfileData() {
  {
    // Names, rows and counters go together, because the names map to row indexes and the counters
    // must match the pending rows. The lock ends before the base class frees its own data.
    std::lock_guard<std::mutex> Lock(mutex_);
    ProgressRowNames.clear();
    ProgressRows.clear();
    ProgressRowCount = NextProgressRow = ProgressUpdatesNeeded = 0;
  }
  TdmScheduler::FreeProfileData();
}

tSyncMainFormBase* TTarvScheduler::HostForm() { return &window_; }
bool TTarvScheduler::MainWindowExists() const { return !window_.Closing(); }
bool TTarvScheduler::SilentSwitch() const { return window_.Silent; }

bool TTarvScheduler::AskStopScheduler() { return TdmScheduler::AskStopScheduler(); }

std::unique_ptr<tProfile> TTarvScheduler::CreateProfileObject() { return window_.NewProfileObject(); }

void TTarvScheduler::NotifyService() {
  // No scheduler service exists beside this program: there is nobody to
  // tell about the scheduler's state.
}

void TTarvScheduler::ProfileListChanged(bool, bool MayStartChannels, TDateTime Time) {
  window_.UpdateProfileList(window_.CurrentProfileName, true, false, Time, false, nullptr, MayStartChannels);
  if (TimerLogLevel.load() >= 5) LogScheduledProfiles();
}

void TTarvScheduler::UpdateSchedulerControls(bool Flag) {
  if (window_.btScheduler != nullptr) window_.btScheduler->setEnabled(!Flag || IsUsingSchedulerService());
  window_.UpdateSchedulerActions();
}

void TTarvScheduler::LogScheduledProfiles() {
  if (TimerLogLevel.load() <= 0) return;
  TimerLog(ScheduledProfilesReport(window_.grdProfilesUTF8, NowLocal()));
}

// ---- Status reports ---------------------------------------------------------------------

void TTarvScheduler::ShowStatus(bool FromForeground, uint8_t Status, const std::string& Arg,
                                const std::string& Message) {
  // The texts are captured as copies, since a queued call can run after the caller's strings are
  // gone.
  OnMainThread([this, FromForeground, Status, Arg, Message] {
    ShowStatusOnMainThread(FromForeground, Status, Arg, Message);
  });
}

void TTarvScheduler::ShowStatusOnMainThread(bool FromForeground, uint8_t Status, const std::string& Arg,
                                            const std::string& Message) {
  if (!MainWindowExists() || window_.lbStatus == nullptr) return;
  TFSyncMain& W = window_;
  const TDateTime Now = NowLocal();
  static const uint8_t AlwaysShown[] = {1, 5, 8, 11, 12, 14, 15, 16, 17, 18};
  bool Always = false;
  for (uint8_t S : AlwaysShown) Always = Always || S == Status;
  // A report equal to the last one in status, argument and message is dropped for 10 seconds,
  // unless its status is in AlwaysShown. Dropped reports do not renew the time: with status 4 at
  // seconds 0, 6 and 12, the first and the last are shown.
  if (Status == LastStatus && (Now - LastStatusTime) < 10 * kSecond && !Always && Arg == LastStatusArg &&
      Message == LastStatusMessage)
    return;
  LastStatus = Status;
  LastStatusArg = Arg;
  LastStatusMessage = Message;
  LastStatusTime = Now;
  // Only the scheduler chosen in the window may change the display. Its counterpart's report ends
  // here, though it has already been noted as the last one for the repeat check.
  if (FromForeground != W.IsInternalSchedulerSelected()) return;
  // R stays null for the program's own scheduler, so the steps that need a record apply to
  // external reports alone.
  const TSchedulerPipeRecord* R = FromForeground ? nullptr : W.SchedulerRecord;
  std::string Prefix;
  if (R != nullptr && Status != 14 && Status != 17 && Status != 18) {
    Prefix = R->SenderKind == 2 ? "Local Service: " : "Vespertask: ";
    W.ConnectedToScheduler = R->SenderKind != 2;
  }
  if (R != nullptr) SetExternalSchedulerState(R->SchedulerActive, true);
  auto SetStatus = [&](const std::string& Text) { W.lbStatus->setText(QString::fromStdString(Text)); };
  // A message is shown here on one line. That is why several cases below set their standard text
  // just when Message is empty. The statuses left out here use the message differently or not at
  // all.
  if (!Message.empty() && Status != 8 && Status != 10 && Status != 13 && !(Status == 6 && W.SeparateProcesses > 0)) {
    SetStatus(Prefix + OneLine(Message));
    if (Contains(Message, "Scheduler is inactive.")) {
      W.btScheduler->setText(QString::fromLatin1(kStartSchedulerCaption));
      if (W.btEasyTimer) W.btEasyTimer->setText(QString::fromLatin1(kEasyStart));
    }
  }
  auto HideProgress = [&] {
    W.pbProfile->hide();
    W.lbProgressNumbers->hide();
    W.lbProgressInfo->hide();
    W.btCancelProfile->hide();
  };
  switch (Status) {
    case 1:
      W.btScheduler->setText(QString::fromLatin1(kStartSchedulerCaption));
      W.btScheduler->setEnabled(true);
      // StatusPrefix can still hold the error text set by status 10. It stays in front of the
      // inactive text until status 4 clears it.
      if (Message.empty()) SetStatus(W.StatusPrefix + Prefix + "Scheduler is inactive.");
      if (W.btEasyTimer) W.btEasyTimer->setText(QString::fromLatin1(kEasyStart));
      W.cbScheduler->setEnabled(W.ExternalSchedulerAvailable && W.ConnectedToScheduler);
      W.gbSchedProfiles->setTitle(QString());
      W.UpdateSchedulerActions();
      break;
    case 2:
    case 5:
      W.SchedulerStatusTime = Now;
      W.lbProgressInfo->clear();
      if (Message.empty()) SetStatus(W.StatusPrefix + Prefix + "Scheduler is inactive.");
      if (Status == 5) {
        W.grdProfilesUTF8->SetupHeader();
        // One view row is the header alone, so the table is emptied. The rebuild flag stays set
        // until status 7 has filled the grid again.
        W.grdProfilesUTF8->SetViewRowCount(1);
        W.gbSchedProfiles->hide();
        W.gbSchedProfiles->setTitle(QString());
        W.SchedulerGridNeedsRebuild = true;
      } else {
        W.grdProfilesUTF8->Repaint();
      }
      break;
    case 3:
      W.cbScheduler->setEnabled(false);
      if (W.btEasyTimer) W.btEasyTimer->setText(QString::fromLatin1(kEasyStop));
      W.btScheduler->setText(QString::fromLatin1(kStopSchedulerCaption));
      W.btScheduler->setEnabled(true);
      if (Message.empty()) SetStatus(Prefix + "Scheduler is running");
      W.UpdateSchedulerActions();
      break;
    case 4:
      W.btScheduler->setText(QString::fromLatin1(kStopSchedulerCaption));
      W.StatusPrefix.clear();
      if (W.btEasyTimer) W.btEasyTimer->setText(QString::fromLatin1(kEasyStop));
      W.lbSchedProgressText->clear();
      if (!Message.empty())
        SetStatus(Prefix + OneLine(Message));
      else if (W.lbStatus->text().toStdString() != Prefix + "Scheduler is running")
        SetStatus(Prefix + "Scheduler is running");
      W.btScheduler->setEnabled(true);
      HideProgress();
      W.UpdateSchedulerActions();
      break;
    case 7:
      UpdateGrid();
      W.gbSchedProfiles->show();
      W.SchedulerGridNeedsRebuild = false;
      break;
    case 8: {
      if (FromForeground) W.btScheduler->setEnabled(false);
      const bool Preparing = (R != nullptr && R->PrepStep > 0) || !Arg.empty();
      // Preparation and copying share this status. A positive step or any argument means
      // preparation; otherwise the bar shows how much has been copied.
      if (Preparing) {
        const int32_t Step = R ? R->PrepStep : 0;
        W.pbProfile->setVisible(Step == 0);
        // isVisibleTo gives the bar's own setting even while the page around it is hidden;
        // isVisible would be false then and hide the numbers too.
        W.lbProgressNumbers->setVisible(W.pbProfile->isVisibleTo(W.pbProfile->parentWidget()));
        W.lbProgressInfo->show();
        W.btCancelProfile->setVisible(!Contains(Arg, "\n") && !Contains(Arg, "\r") && !Contains(Arg, "Not started"));
        if (Step < 0) W.lbSchedProgressText->hide();
        std::string Info;
        if (!Arg.empty() && Arg != "Building File List") {
          Info = Arg;
        } else if (R != nullptr && R->ItemsDone > 0) {
          Info = "Building List ... " + std::to_string(R->ItemsDone) + " Entries";
          W.lbSchedProgressText->clear();
        } else if (R != nullptr && R->PrepStepCount < Step) {
          Info.clear();
        } else {
          Info = "Preparation, Step " + std::to_string(Step) + " of " + std::to_string(R ? R->PrepStepCount : 0);
        }
        W.lbProgressInfo->setText(QString::fromStdString(Info));
        W.btCancelProfile->setText(QString::fromStdString(WideToUtf8(R && R->CanSkip ? txtSkip() : txtCancel())));
      } else {
        W.btCancelProfile->setText(QString::fromStdString(WideToUtf8(txtCancel())));
        W.btCancelProfile->show();
        W.pbProfile->show();
        if (R != nullptr && R->ItemsTotal > 0) {
          W.pbProfile->setMaximum(100);
          // A count outside 0 to ItemsTotal leaves the bar where it was. 50 of 200 gives 50 * 100
          // / 200 = 25; the division is whole, so 1 of 3 gives 33.
          if (R->ItemsDone >= 0 && R->ItemsDone <= R->ItemsTotal)
            W.pbProfile->setValue(static_cast<int>(R->ItemsDone * 100 / R->ItemsTotal));
          const std::string Percent = FloatToStrDot(100.0 * static_cast<double>(R->ItemsDone) /
                                                           static_cast<double>(R->ItemsTotal), 6, 2);
          W.lbProgressNumbers->setText(QString::fromStdString(SizeLabelText(R->ItemsDone) + " of " +
                                                              SizeLabelText(R->ItemsTotal) + " (" + Percent + "%)"));
          W.lbProgressNumbers->show();
        }
      }
      break;
    }
    case 9:
      W.pbProfile->hide();
      W.lbProgressNumbers->hide();
      W.lbProgressInfo->setText(QString::fromStdString(Arg));
      W.lbProgressInfo->show();
      W.btCancelProfile->setText(QString::fromStdString(WideToUtf8(txtCancel())));
      W.btCancelProfile->show();
      break;
    case 6:
      if (R != nullptr) W.ShowLastRunInEditor(Utf8ToWide(R->RunningProfile), R->ResultText, R->LastRun, R->LastSuccess);
      break;
    case 10:
      W.StatusPrefix = "SERVICE ERROR: " + Message + " ";
      SetStatus(W.StatusPrefix);
      // One e-mail per 30 minutes at most; this runs on the main thread.
      if (Now - W.LastServiceMail > 30.0 / 1440.0) {
        W.LastServiceMail = Now;
        if (W.SendServiceProblemMail)
          W.SendServiceProblemMail(Message);
        else if (TFSyncEmail* Mail = FSyncEmail.load())
          (void)Mail->SendServiceProblemEmail(false, false, Message);
      }
      // Leaves the function at once, so a service error does not move the grid's current row
      // below.
      return;
    case 11:
      if (R != nullptr) {
        W.lbSchedProgressText->setText(QString::fromStdString(R->ProgressText));
        W.lbSchedProgressText->show();
      }
      break;
    case 13:
      if (R != nullptr) {
        const int32_t Idx = IndexOfProfile(R->CancelProfileName);
        // The profile is looked up in this program's own table; one that is not listed there, or
        // has no grid row yet, is skipped.
        if (Idx >= 0 && Idx + 1 < W.grdProfilesUTF8->RowCount()) {
          W.grdProfilesUTF8->SetCell(3, Idx + 1, Message);
          W.grdProfilesUTF8->SetCell(4, Idx + 1, Arg);
        }
      }
      break;
    case 19:
      W.btScheduler->setText(QString::fromLatin1(kStopSchedulerCaption));
      if (W.btEasyTimer) W.btEasyTimer->setText(QString::fromLatin1(kEasyStop));
      W.lbSchedProgressText->clear();
      SetStatus(Prefix + "Running Profile " + Arg);
      W.pbProfile->hide();
      W.lbProgressNumbers->hide();
      W.lbProgressInfo->show();
      W.btCancelProfile->setVisible(!W.IsInternalSchedulerSelected());
      if (FromForeground) W.btScheduler->setEnabled(false);
      break;
    default:
      break;
  }
  if (R != nullptr && !W.IsInternalSchedulerSelected() && R->CurrentRow >= 1 &&
      R->CurrentRow < W.grdProfilesUTF8->RowCount() - 1) {
    W.grdProfilesUTF8->SetCurrentRow(R->CurrentRow);
    W.grdProfilesUTF8->Repaint();
  }
}

// ---- The grid from the table ------------------------------------------------------------

void TTarvScheduler::UpdateGrid() {
  TSchedulerGrid* Grid = window_.grdProfilesUTF8;
  if (Grid == nullptr) return;
  // Holds back repainting until the rows are complete; the last line of this method turns it on
  // again.
  Grid->setUpdatesEnabled(false);
  Grid->SetupHeader();
  // With "Show Only Scheduled Profiles" off the window's own scheduler lists
  // the other stored profiles too, below the table's rows and without a
  // next run; they are shown only, never scheduled.
  std::vector<std::unique_ptr<tProfile>> Others;
  if (window_.cbOnlyScheduledProfiles != nullptr && !window_.cbOnlyScheduledProfiles->isChecked() &&
      window_.IsInternalSchedulerSelected())
    EnumProfiles(HostForm(), nullptr, false, [&](const WideString& Name, const std::string&, void*) {
      std::unique_ptr<tProfile> P;
      // Profiles already in the table are left out, so none is listed twice, and one that cannot
      // be loaded is skipped.
      if (IndexOfProfileW(Name) < 0 && LoadProfileByName(Name, P)) Others.push_back(std::move(P));
    });
  // The extra 1 is the header. With 3 scheduled and 2 other profiles the call gets 6, the
  // scheduled ones fill rows 1 to 3 and the others rows 4 and 5.
  Grid->SetViewRowCount(static_cast<int32_t>(Schedule.size() + Others.size()) + 1);
  for (size_t I = 0; I < Others.size(); ++I) {
    const tProfile& P = *Others[I];
    const int32_t Row = static_cast<int32_t>(Schedule.size() + I) + 1;
    Grid->SetCell(1, Row, WideToUtf8(P.Name));
    Grid->SetCell(2, Row, "L: " + WideToUtf8(DisplayPath(P.LeftPath)) + "\r\nR: " + WideToUtf8(DisplayPath(P.RightPath)));
    Grid->SetCell(3, Row, P.LastRun > 0 ? FormatDateTime("ddddd tt", P.LastRun) + "\r\n" + WideToUtf8(P.LastRunResult)
                                        : WideToUtf8(P.LastRunResult));
  }
  const TDateTime Now = ScheduleNow();
  for (size_t I = 0; I < Schedule.size(); ++I) {
    try {
      const TScheduleEntry& E = Schedule[I];
      const int32_t Row = static_cast<int32_t>(I) + 1;
      ShowTimeInGrid(static_cast<int32_t>(I), E.schNextRun);
      Grid->SetCell(1, Row, E.schProfileName);
      Grid->SetCell(2, Row, "L: " + E.schLeftPath + "\r\nR: " + E.schRightPath);
      // Fresh means that the run was last heard from less than 5 minutes ago.
      const bool Fresh = Now - E.schLastContact < 5.0 / 1440.0;
      const bool Running = (E.schFlags & schRunning) != 0;
      // A fresh or running profile shows its current text alone. Otherwise the time of the last
      // run goes above the text, provided there was a run.
      if (Fresh || Running || E.schLastRun <= 0)
        Grid->SetCell(3, Row, E.schStatusText);
      else
        Grid->SetCell(3, Row, FormatDateTime("ddddd tt", E.schLastRun) + "\r\n" + E.schStatusText);
      // Cancel is offered for a running profile with recent contact, when runs use separate
      // processes and the text is a single line. The "[b]" mark is kept in the cell's data but cut
      // from the displayed text.
      Grid->SetCell(4, Row,
                    Fresh && Running && window_.SeparateProcesses > 0 && !Contains(E.schStatusText, "\r\n")
                        ? "[b]Cancel"
                        : "");
    } catch (const std::exception&) {
      // A row that cannot be filled stays as it is; the others go on.
    }
  }
  Grid->setUpdatesEnabled(true);
}

// ---- Progress of runs elsewhere -------------------------------------------------------------

void TTarvScheduler::NotifyParallelProgress(const TPeerMessage& Message) {
  if (!MainThread().IsMainThread()) {
    // Queued in its row now; the running list and the table follow on the
    // main thread.
    const bool NewText = Message.Text.rfind(u"Copying", 0) != 0 && Message.Text.rfind(u"Processing ", 0) != 0;
    // -1 because the table is not searched on this thread; UpdateGridRow looks the profile up by
    // name when it draws the row.
    QueueProgress(Message, -1, !Message.Completing, NewText);
    // Calls the base class directly. Going through this override again would queue the same
    // message a second time.
    OnMainThread([this, Message] { TdmScheduler::NotifyParallelProgress(Message); });
    return;
  }
  if (!MainWindowExists() || Message.ProfileName.empty()) return;
  const int32_t Idx = IndexOfProfileW(Message.ProfileName);
  bool NewText = Message.Text.rfind(u"Copying", 0) != 0 && Message.Text.rfind(u"Processing ", 0) != 0;
  const TDateTime Now = ScheduleNow();
  if (Idx >= 0) {
    TScheduleEntry& E = Schedule[static_cast<size_t>(Idx)];
    // "Copying" and "Processing " texts change quickly and normally do not count as new. Once the
    // entry's last progress change is over 10 seconds old, such a text is shown after all.
    if (!NewText && Now - E.schLastProgressChange > 10 * kSecond) NewText = true;
  }
  TdmScheduler::NotifyParallelProgress(Message);
  const bool HasLineBreak = Message.Text.find(u"\r\n") != WideString::npos;
  // A text with a line break gets no Cancel, and neither does a completing report.
  const bool CancelAllowed = !Message.Completing && !HasLineBreak;
  if (Idx >= 0 && window_.SchedulerPageShown() && Idx + 1 < window_.grdProfilesUTF8->RowCount()) {
    if (!Message.Text.empty() && NewText) window_.grdProfilesUTF8->SetCell(3, Idx + 1, WideToUtf8(Message.Text));
    window_.grdProfilesUTF8->SetCell(4, Idx + 1, CancelAllowed && window_.SeparateProcesses > 0 ? "[b]Cancel" : "");
  }
  if (Message.Completing && Idx >= 0) ShowTimeInGrid(Idx, Schedule[static_cast<size_t>(Idx)].schNextRun);
  QueueProgress(Message, Idx, CancelAllowed, NewText);
}

void TTarvScheduler::QueueProgress(const TPeerMessage& Message, int32_t TableIndex, bool CancelAllowed,
                                   bool NewText) {
  std::lock_guard<std::mutex> Lock(mutex_);
  auto It = ProgressRowNames.find(Message.ProfileName);
  int32_t Row = 0;
  if (It == ProgressRowNames.end()) {
    Row = ProgressRowCount++;
    ProgressRowNames.emplace(Message.ProfileName, Row);
    // Grows with 100 rows to spare: the first profile makes 101 rows, and the next growth comes
    // with the 102nd. ProgressRowCount, not the vector's size, tells how many are in use.
    if (static_cast<int32_t>(ProgressRows.size()) < ProgressRowCount)
      ProgressRows.resize(static_cast<size_t>(ProgressRowCount) + 100);
  } else {
    Row = It->second;
  }
  TProgressRow& P = ProgressRows[static_cast<size_t>(Row)];
  // A final report is never overwritten by an empty one.
  if (P.Message.Completing && Message.Completing && Message.Text.empty()) return;
  TPeerMessage Copy = Message;
  if (!Message.Text.empty()) {
    const TDateTime NowUtc = NowUTC();
    // Even a text that is not new replaces the shown one after 15 seconds, so the display does not
    // stand still during a long copy.
    if (!NewText && (NowUtc - P.TextShownAt) > 15 * kSecond) NewText = true;
    if (NewText) {
      P.DisplayText = WideToUtf8(Message.Text);
      const size_t Break = P.DisplayText.find("\r\n");
      // Stored counting from 1, with 0 for no break: "AB\r\nC" gives 3.
      P.TextLineBreak = Break == std::string::npos ? 0 : static_cast<int32_t>(Break) + 1;
      P.TextShownAt = NowUtc;
    }
  } else {
    // An empty text keeps the previous one, while the other values of the message still take
    // effect.
    Copy.Text = P.Message.Text;
  }
  // A row is counted once however many reports reach it before it is drawn, so the counter equals
  // the number of pending rows. Reports in between are merged and only the latest state is drawn.
  if (!P.Pending) {
    ++ProgressUpdatesNeeded;
    P.Pending = true;
  }
  P.Message = Copy;
  P.CancelAllowed = CancelAllowed;
  // A known table index is not overwritten by the -1 that reports from other threads carry.
  if (TableIndex >= 0 || P.TableIndex < 0) P.TableIndex = TableIndex;
}

bool TTarvScheduler::DoIdleStuff() {
  // A nested call does nothing and reports true; Guard clears the flag on every way out of the
  // outer call.
  if (IdleBusy) return true;
  IdleBusy = true;
  struct Clear {
    bool& Flag;
    ~Clear() { Flag = false; }
  } Guard{IdleBusy};
  int32_t Count = 0, Needed = 0;
  {
    std::lock_guard<std::mutex> Lock(mutex_);
    Count = ProgressRowCount;
    Needed = ProgressUpdatesNeeded;
  }
  if (Needed == 0 || Count == 0) return true;
  QElapsedTimer Clock;
  Clock.start();
  int32_t Origin = NextProgressRow;
  // Starts where the last slice stopped, so that rows at the end get their turn even if each slice
  // is too short for all. With 5 rows and a start at 3 the order is 3, 4, 0, 1, 2.
  if (Origin < 0 || Origin >= Count) Origin = NextProgressRow = 0;
  for (;;) {
    bool Stop = false;
    bool Show = false;
    {
      std::lock_guard<std::mutex> Lock(mutex_);
      // This reference must not outlive the lock, because a new profile on another thread can
      // resize the vector and move the rows.
      TProgressRow& P = ProgressRows[static_cast<size_t>(NextProgressRow)];
      if (P.Pending) {
        // Cleared before drawing: a report that arrives meanwhile marks the row again and is not
        // lost.
        P.Pending = false;
        --ProgressUpdatesNeeded;
        Show = true;
      }
    }
    // Called without the lock, since UpdateGridRow takes the same mutex, which is not recursive,
    // and would block on itself.
    if (Show) UpdateGridRow(NextProgressRow);
    {
      std::lock_guard<std::mutex> Lock(mutex_);
      // The time is tested after a row was handled, so even a very short slice makes progress by
      // one row.
      if (ProgressUpdatesNeeded <= 0 || Clock.elapsed() >= IdleSliceMs) Stop = true;
      Count = ProgressRowCount;
    }
    if (++NextProgressRow >= Count) NextProgressRow = 0;
    if (Stop || NextProgressRow == Origin) break;
  }
  std::lock_guard<std::mutex> Lock(mutex_);
  // False means that rows are still pending, either because time ran out or because new reports
  // came in.
  return ProgressUpdatesNeeded == 0;
}

void TTarvScheduler::UpdateGridRow(int32_t Row) {
  std::string Text;
  bool Cancel = false;
  int32_t Index = -1;
  WideString Name;
  {
    // Copies what is needed and lets go of the lock, so that reporting threads do not wait while
    // the grid is updated.
    std::lock_guard<std::mutex> Lock(mutex_);
    if (Row < 0 || Row >= ProgressRowCount) return;
    const TProgressRow& P = ProgressRows[static_cast<size_t>(Row)];
    Text = P.DisplayText;
    Cancel = P.CancelAllowed;
    Index = P.TableIndex;
    Name = P.Message.ProfileName;
  }
  if (Index < 0) Index = IndexOfProfileW(Name);
  TSchedulerGrid* Grid = window_.grdProfilesUTF8;
  // A row without a place in the grid, or with the scheduler page hidden, is not drawn. Its
  // pending mark is already cleared, so it waits for the next report or a rebuild of the grid.
  if (Grid == nullptr || Index < 0 || Index + 1 >= Grid->RowCount() || !window_.SchedulerPageShown()) return;
  // An empty text leaves the status cell as it is, while the Cancel cell is set each time.
  if (!Text.empty()) Grid->SetCell(3, Index + 1, Text);
  Grid->SetCell(4, Index + 1, Cancel && window_.SeparateProcesses > 0 ? "[b]Cancel" : "");
  ++ShownRows;
}
