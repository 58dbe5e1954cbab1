// TFCopyingStatus and TFCopyingResult: the run's progress and results
// windows in Qt layouts, driven through the host's views.
#include "gui/CopyingStatus.h"
#include "gui/LogViewer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QPointer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <exception>
#include <thread>

#include "gui/Decision.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_exceptions.h"
#include "platform/WideString.h"

namespace {

// Shows a synchronization run in two windows, one for progress while it works and one for its
// results afterwards. The host addresses the progress controls through an enum that Control maps
// to widgets, and the setters skip a control of the wrong kind. The user's wishes travel back
// through the flags CancelFlag and Paused, where -1 means set, and through callbacks such as
// StopRun. The results window is filled first; ShowModal then works out the headline, fits the
// lines and runs the dialog while timers follow unpacked packages and an e-mail countdown.
QString Q(const WideString& Text) {
  return QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size()));
}
// Takes the length from Text, not from a terminating zero, so a zero character inside does not cut
// the result.
WideString W(const QString& Text) { return WideString(reinterpret_cast<const char16_t*>(Text.utf16()), Text.size()); }

template <class T>
T* Named(QWidget* Parent, const char* Name) {
  // The parent owns the widget. The object name matters beyond debugging: LabelNamed finds result
  // labels by it, so a label renamed here would silently drop out of SetLabel.
  T* Widget = new T(Parent);
  Widget->setObjectName(QString::fromLatin1(Name));
  return Widget;
}

}  // namespace

// ---- TFCopyingStatus -------------------------------------------------------------

TFCopyingStatus::TFCopyingStatus(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName(QStringLiteral("FCopyingStatus"));
  setWindowTitle(QStringLiteral("Synchronization Progress"));
  setModal(false);
  auto* Outer = new QVBoxLayout(this);
  Panel1 = Named<QWidget>(this, "Panel1");
  auto* Grid = new QGridLayout(Panel1);
  lbCopying = Named<QLabel>(Panel1, "lbCopying");
  lbFileNumber = Named<QLabel>(Panel1, "lbFileNumber");
  lbTime = Named<QLabel>(Panel1, "lbTime");
  pbFileNumber = Named<QProgressBar>(Panel1, "pbFileNumber");
  Label2 = Named<QLabel>(Panel1, "Label2");
  Label2->setText(QStringLiteral("From:"));
  Label3 = Named<QLabel>(Panel1, "Label3");
  Label3->setText(QStringLiteral("To:"));
  lbFromDir = Named<QLabel>(Panel1, "lbFromDir");
  lbToDir = Named<QLabel>(Panel1, "lbToDir");
  lbBytes = Named<QLabel>(Panel1, "lbBytes");
  pbBytes = Named<QProgressBar>(Panel1, "pbBytes");
  lbTotalBytes = Named<QLabel>(Panel1, "lbTotalBytes");
  pbTotalBytes = Named<QProgressBar>(Panel1, "pbTotalBytes");
  lbCopyingZIPPackage = Named<QLabel>(Panel1, "lbCopyingZIPPackage");
  pbCopyingZIPPackage = Named<QProgressBar>(Panel1, "pbCopyingZIPPackage");
  lbErrors = Named<QLabel>(Panel1, "lbErrors");
  cbSpeedLimit = Named<QCheckBox>(Panel1, "cbSpeedLimit");
  cbSpeedLimit->setText(QStringLiteral("Obey Speed Limit (1 MB/sec)"));
  btCancel = Named<QPushButton>(Panel1, "btCancel");
  btCancel->setText(QStringLiteral("Cancel"));
  btPause = Named<QPushButton>(Panel1, "btPause");
  btPause->setText(QStringLiteral("Pause"));
  btRunAsRoot = Named<QPushButton>(Panel1, "btRunAsRoot");
  btRunAsRoot->setText(QStringLiteral("Run as root..."));
  for (QProgressBar* B : {pbFileNumber, pbBytes, pbTotalBytes, pbCopyingZIPPackage}) {
    B->setTextVisible(false);
    B->setRange(0, 100);
    B->setValue(0);
  }
  // The order of these calls fixes the row numbers, and SetupCopierGrid counts on them. Rows 0 to
  // 2 hold the caption, the file number with the time, and its bar; 3 to 6 the two folder lines,
  // the file's bytes and their bar; the totals begin at 7. A line added above row 7 needs a
  // matching change there.
  int Row = 0;
  Grid->addWidget(lbCopying, Row++, 0, 1, 3);
  Grid->addWidget(lbFileNumber, Row, 0);
  Grid->addWidget(lbTime, Row++, 1, 1, 2);
  Grid->addWidget(pbFileNumber, Row++, 0, 1, 3);
  Grid->addWidget(Label2, Row, 0);
  Grid->addWidget(lbFromDir, Row++, 1, 1, 2);
  Grid->addWidget(Label3, Row, 0);
  Grid->addWidget(lbToDir, Row++, 1, 1, 2);
  Grid->addWidget(lbBytes, Row++, 0, 1, 3);
  Grid->addWidget(pbBytes, Row++, 0, 1, 3);
  Grid->addWidget(lbTotalBytes, Row++, 0, 1, 3);
  Grid->addWidget(pbTotalBytes, Row++, 0, 1, 3);
  Grid->addWidget(lbCopyingZIPPackage, Row++, 0, 1, 3);
  Grid->addWidget(pbCopyingZIPPackage, Row++, 0, 1, 3);
  Grid->addWidget(lbErrors, Row++, 0, 1, 3);
  auto* Buttons = new QHBoxLayout;
  Buttons->addWidget(cbSpeedLimit);
  Buttons->addStretch(1);
  Buttons->addWidget(btRunAsRoot);
  Buttons->addWidget(btPause);
  Buttons->addWidget(btCancel);
  Grid->addLayout(Buttons, Row++, 0, 1, 3);
  Outer->addWidget(Panel1);
  GroupBox1 = Named<QGroupBox>(this, "GroupBox1");
  GroupBox1->setTitle(QStringLiteral("Messages"));
  auto* Box = new QVBoxLayout(GroupBox1);
  Memo1 = Named<QPlainTextEdit>(GroupBox1, "Memo1");
  Memo1->setReadOnly(true);
  Box->addWidget(Memo1);
  Outer->addWidget(GroupBox1);
  // A child hidden explicitly stays hidden when its window is shown, so these wait until
  // SetVisible asks for them.
  for (QWidget* Hidden : {static_cast<QWidget*>(btRunAsRoot), static_cast<QWidget*>(lbErrors),
                          static_cast<QWidget*>(pbCopyingZIPPackage), static_cast<QWidget*>(lbCopyingZIPPackage),
                          static_cast<QWidget*>(GroupBox1)})
    Hidden->hide();
  connect(btCancel, &QPushButton::clicked, this, [this] { btCancelClick(); });
  connect(btPause, &QPushButton::clicked, this, [this] { btPauseClick(); });
  connect(btRunAsRoot, &QPushButton::clicked, this, [this] { btRunAsRootClick(); });
  connect(cbSpeedLimit, &QCheckBox::toggled, this, [this] { cbSpeedLimitChange(); });
  btCancel->setFocus();
  resize(520, 300);
}

void TFCopyingStatus::StopNow() {
  if (StopRun) StopRun();
}

void TFCopyingStatus::btRunAsRootClick() {
  // The present run is given up only after the restart has reported success. Without a callback,
  // or when it returns false, the run simply goes on.
  if (!RestartAsRoot || !RestartAsRoot()) return;
  CancelFlag.store(-1);
  StopNow();
}

// The cancel button, the close box and Escape all ask through here. Only an answer of 1 means yes.
// An exception from the question counts as no, so a failing question never ends a run, and asking_
// is reset on that path as well.
bool TFCopyingStatus::ConfirmCancel() {
  if (!IsMainThread()) return false;
  if (asking_) return true;  // a second Cancel while the question shows
  // The program is ending (SIGTERM, Quit): the run is cancelled unasked.
  if (FSyncMainClosing.load()) return true;
  asking_ = true;
  int32_t Answer = 0;
  try {
    Answer = AskQ(u"Do you wish to cancel the operation?", false, false, WideString(), 30, 0, 0);
  } catch (...) {
    Answer = 0;
  }
  asking_ = false;
  return Answer == 1;
}

void TFCopyingStatus::btCancelClick() {
  // The question is really asked, whatever the automatic answers say.
  const bool Saved = AutoAnswerQuestions.exchange(false);
  // Puts the automatic answers back on every way out of the method, an exception included. It
  // holds just the saved value and touches no member of the window.
  struct Restore {
    bool Value;
    ~Restore() { AutoAnswerQuestions = Value; }
  } Guard{Saved};
  QPointer<TFCopyingStatus> Self(this);
  // The caption decides what the click means. While the host has set it to "Skip", the run is
  // stopped without a question; otherwise the user is asked, and a no stores 0 so the run
  // continues. The comparison is with this exact word, so another wording would bring the question
  // back.
  if (btCancel->text() == QStringLiteral("Skip"))
    CancelFlag.store(-1);
  else
    CancelFlag.store(ConfirmCancel() ? -1 : 0);
  if (Self && CancelFlag.load() == -1) StopNow();
}

void TFCopyingStatus::cbSpeedLimitChange() {
  // The box of a hidden window, or one the host sets, changes no run.
  if (settingCheck_ || !isVisible() || !SpeedLimitSwitched) return;
  SpeedLimitSwitched(cbSpeedLimit->isChecked());
}

void TFCopyingStatus::SetChecked(TStatusControl C, bool Checked) {
  auto* Box = qobject_cast<QAbstractButton*>(Control(C));
  if (Box == nullptr || !Box->isCheckable()) return;
  // setChecked emits toggled, which leads to cbSpeedLimitChange. Without this flag the host's own
  // setting would come back to it as if the user had switched the box.
  settingCheck_ = true;
  Box->setChecked(Checked);
  settingCheck_ = false;
}

// The same button pauses and continues. The pausing click does not return at once: it stays in the
// loop below, and the next click arrives as a nested call out of processEvents. That inner call
// sets Paused to 0 and returns, which lets the outer loop end.
void TFCopyingStatus::btPauseClick() {
  if (Paused.load() == -1) {
    Paused.store(0);
    btPause->setText(QStringLiteral("Pause"));
    return;
  }
  btPause->setText(QStringLiteral("Continue"));
  Paused.store(-1);
  // The run of the main thread waits in this loop; it ends with Continue,
  // a cancel, or when the window goes.
  QPointer<TFCopyingStatus> Self(this);
  while (Self && Self->Paused.load() == -1 && Self->CancelFlag.load() == 0) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // The events just handled may have deleted the window, so Self is tested before anything else.
    // The sleep then keeps the loop from spinning when no events are waiting, at the price of up
    // to 100 ms before a click is noticed.
    if (!Self) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (Self) {
    // Also needed when a cancel ended the loop: Paused would otherwise still be -1 and the button
    // would still read "Continue".
    Self->Paused.store(0);
    Self->btPause->setText(QStringLiteral("Pause"));
  }
}

void TFCopyingStatus::closeEvent(QCloseEvent* Event) {
  // A hidden window closes without a question, yet its run is still stopped below. A no leaves the
  // window open and the flag unset.
  if (isVisible() && CancelFlag.load() != -1 && !ConfirmCancel()) {
    Event->ignore();
    return;
  }
  // The exchange returns the earlier value, so StopRun is not called again for a run that has
  // already been cancelled.
  if (CancelFlag.exchange(-1) != -1) StopNow();
  TNxDialog::closeEvent(Event);  // through reject(), which finds the run stopped
}

void TFCopyingStatus::reject() {
  // Escape: the same question as the close box.
  if (CancelFlag.load() != -1) {
    if (!ConfirmCancel()) return;
    CancelFlag.store(-1);
    StopNow();
  }
  TNxDialog::reject();
}

// The switch has no default case, so a compiler can warn when a new enumerator is left out. A
// value outside the enum falls through to nullptr, which the callers test for.
QWidget* TFCopyingStatus::Control(TStatusControl C) const {
  switch (C) {
    case TStatusControl::lbCopying: return lbCopying;
    case TStatusControl::lbFileNumber: return lbFileNumber;
    case TStatusControl::pbFileNumber: return pbFileNumber;
    case TStatusControl::Label2: return Label2;
    case TStatusControl::Label3: return Label3;
    case TStatusControl::lbFromDir: return lbFromDir;
    case TStatusControl::lbToDir: return lbToDir;
    case TStatusControl::pbBytes: return pbBytes;
    case TStatusControl::lbBytes: return lbBytes;
    case TStatusControl::lbTotalBytes: return lbTotalBytes;
    case TStatusControl::pbTotalBytes: return pbTotalBytes;
    case TStatusControl::lbTime: return lbTime;
    case TStatusControl::cbSpeedLimit: return cbSpeedLimit;
    case TStatusControl::btCancel: return btCancel;
    case TStatusControl::btRunAsRoot: return btRunAsRoot;
    case TStatusControl::lbErrors: return lbErrors;
    case TStatusControl::pbCopyingZIPPackage: return pbCopyingZIPPackage;
    case TStatusControl::lbCopyingZIPPackage: return lbCopyingZIPPackage;
    case TStatusControl::GroupBox1: return GroupBox1;
    case TStatusControl::Memo1: return Memo1;
  }
  return nullptr;
}

// Gives nullptr for a control that is not a progress bar. The bar setters then do nothing and the
// bar getters return 0.
QProgressBar* TFCopyingStatus::Bar(TStatusControl C) const { return qobject_cast<QProgressBar*>(Control(C)); }

std::function<void(TFCopyingStatus&, TStatusControl, const WideString&)> TFCopyingStatus::TextObserver;

void TFCopyingStatus::SetText(TStatusControl C, const WideString& Text) {
  // The observer hears of every text before the widget changes, including a text for a control
  // that none of the branches below can show, such as Memo1.
  if (TextObserver) TextObserver(*this, C, Text);
  QWidget* Widget = Control(C);
  if (auto* L = qobject_cast<QLabel*>(Widget))
    L->setText(Q(Text));
  else if (auto* B = qobject_cast<QAbstractButton*>(Widget))
    B->setText(Q(Text));
  else if (auto* G = qobject_cast<QGroupBox*>(Widget))
    G->setTitle(Q(Text));
}

// Reads labels and buttons. The title of GroupBox1 can be set through SetText but comes back empty
// here.
WideString TFCopyingStatus::Text(TStatusControl C) const {
  QWidget* Widget = Control(C);
  if (auto* L = qobject_cast<QLabel*>(Widget)) return W(L->text());
  if (auto* B = qobject_cast<QAbstractButton*>(Widget)) return W(B->text());
  return {};
}

// These are the widgets in layout rows 3 to 6. SetupCopierGrid hides them and SetVisible refuses
// to show them again; sharing one list keeps the two in step.
std::vector<QWidget*> TFCopyingStatus::CoveredByGrid() const {
  return {Label2, Label3, lbFromDir, lbToDir, lbBytes, pbBytes};
}

void TFCopyingStatus::SetVisible(TStatusControl C, bool Visible) {
  QWidget* Widget = Control(C);
  if (Widget == nullptr) return;
  // Once the grid has their place, the file lines stay hidden under it.
  if (Visible && CopierGrid != nullptr) {
    const std::vector<QWidget*> Covered = CoveredByGrid();
    if (std::find(Covered.begin(), Covered.end(), Widget) != Covered.end()) return;
  }
  Widget->setHidden(!Visible);
}

bool TFCopyingStatus::IsVisible(TStatusControl C) const {
  const QWidget* Widget = Control(C);
  // isHidden tells what was asked for this control itself. isVisible would also be false for as
  // long as the whole window is not on screen.
  return Widget != nullptr && !Widget->isHidden();
}

void TFCopyingStatus::SetEnabled(TStatusControl C, bool Enabled) {
  if (QWidget* Widget = Control(C)) Widget->setEnabled(Enabled);
}

void TFCopyingStatus::SetBarMaximum(TStatusControl C, int32_t Maximum) {
  if (QProgressBar* B = Bar(C)) B->setMaximum(Maximum);
}

int32_t TFCopyingStatus::BarMaximum(TStatusControl C) const {
  const QProgressBar* B = Bar(C);
  return B != nullptr ? B->maximum() : 0;
}

void TFCopyingStatus::SetBarPosition(TStatusControl C, int32_t Position) {
  QProgressBar* B = Bar(C);
  // A position outside the range is dropped and the bar stays where it was, so a larger maximum
  // has to be set first. With the initial range of 0 to 100, position 250 has no effect until
  // SetBarMaximum has raised the limit to at least 250.
  if (B != nullptr && Position >= B->minimum() && Position <= B->maximum()) B->setValue(Position);
}

int32_t TFCopyingStatus::BarPosition(TStatusControl C) const {
  const QProgressBar* B = Bar(C);
  // QProgressBar holds -1 after a reset, for instance when its maximum drops below its value;
  // callers get 0 instead.
  return B != nullptr ? std::max(B->value(), 0) : 0;
}

void TFCopyingStatus::SetupCopierGrid(int32_t Rows, int32_t Columns) {
  const QScreen* Screen = screen() != nullptr ? screen() : QApplication::primaryScreen();
  resize(std::min(Screen != nullptr ? Screen->availableGeometry().width() : 800, 800), height());
  // Its frame too within the screen.
  if (isVisible()) NxForm()->KeepOnScreen();
  // A second call replaces the grid of the first. Deleting the widget also takes it out of the
  // panel's layout, so the new one finds its cells free.
  delete CopierGrid;
  CopierGrid = Named<QTableWidget>(Panel1, "CopierGrid");
  CopierGrid->setRowCount(Rows);
  CopierGrid->setColumnCount(Columns);
  CopierGrid->horizontalHeader()->hide();
  CopierGrid->verticalHeader()->hide();
  CopierGrid->setSelectionMode(QAbstractItemView::NoSelection);
  CopierGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  CopierGrid->setFocusPolicy(Qt::NoFocus);
  CopierGrid->verticalHeader()->setDefaultSectionSize(21);
  QFont Small = CopierGrid->font();
  Small.setPointSize(10);
  CopierGrid->setFont(Small);
  // The folder and the name share the width; the state and the percentage
  // take what their texts need ("100%" whole), at least their designed share.
  const int Width = 760;
  // In whole pixels the shares are 327, 289, 76 and 38. The resize modes set below then take over,
  // and the 38 stays as the lower bound of the fourth column.
  const int Widths[] = {Width * 45 / 100 - 15, Width * 40 / 100 - 15, Width * 10 / 100, Width * 5 / 100};
  for (int I = 0; I < Columns && I < 4; ++I) CopierGrid->setColumnWidth(I, Widths[I]);
  QHeaderView* Header = CopierGrid->horizontalHeader();
  Header->setMinimumSectionSize(8);
  for (int I = 0; I < Columns && I < 2; ++I) Header->setSectionResizeMode(I, QHeaderView::Stretch);
  if (Columns > 2) Header->setSectionResizeMode(2, QHeaderView::ResizeToContents);
  if (Columns > 3) {
    const QFontMetrics Metrics(Small);
    // Item views draw text inside the focus frame margin plus one pixel on both sides, and 4 more
    // are spare. With a margin of 2 this gives 2 * 3 + 4 = 10.
    const int Padding = 2 * (CopierGrid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, CopierGrid) + 1) + 4;
    Header->setSectionResizeMode(3, QHeaderView::Fixed);
    CopierGrid->setColumnWidth(3, std::max(Widths[3], Metrics.horizontalAdvance(QStringLiteral("100%")) + Padding));
  }
  // Every cell gets its item now, since a table returns null for a cell without one and
  // SetCopierGridCell uses the item untested. The table owns the items.
  for (int R = 0; R < Rows; ++R)
    for (int C = 0; C < Columns; ++C) CopierGrid->setItem(R, C, new QTableWidgetItem);
  // The grid takes the place of the file lines and the file bar (rows 3
  // to 6), above the overall bytes line.
  auto* Grid = static_cast<QGridLayout*>(Panel1->layout());
  Grid->addWidget(CopierGrid, 3, 0, 4, 3);
  for (QWidget* Covered : CoveredByGrid()) Covered->hide();
  // Three rows give 21 * 3 + 4 = 67 pixels. Without rows the height of one is still reserved.
  CopierGrid->setMinimumHeight(21 * std::max(Rows, 1) + 4);
  // Shown at once, like the lines it covers are hidden at once: a layout
  // shows a child added to a visible window only with the next events,
  // and a short copy may have ended by then.
  CopierGrid->show();
}

void TFCopyingStatus::SetCopierGridCell(int32_t Row, int32_t Column, const WideString& Text) {
  // Text that comes before the grid is set up, or for a cell outside it, is dropped.
  if (CopierGrid == nullptr || Row < 0 || Column < 0 || Row >= CopierGrid->rowCount() ||
      Column >= CopierGrid->columnCount())
    return;
  CopierGrid->item(Row, Column)->setText(Q(Text));
}

void TFCopyingStatus::SetWindowHeight(int32_t Height) { resize(width(), Height); }
void TFCopyingStatus::ClearMemo() { Memo1->clear(); }
void TFCopyingStatus::AddMemoLine(const WideString& Line) { Memo1->appendPlainText(Q(Line)); }

QString ShortenErrorLine(QString Text, const std::function<bool(const QString&, bool)>& Fits, bool& Bold,
                         const QString& ErrorsWord) {
  // Tries the mildest change first and stops as soon as the line fits: bold, normal weight,
  // abbreviated words, a dropped prefix and at last a cut. Fits measures a line in the given
  // weight, and Bold tells the caller in which weight to show the result.
  Text.remove(QStringLiteral("\r\n"));
  Bold = true;
  if (Fits(Text, true)) return Text;
  Bold = false;
  if (Fits(Text, false)) return Text;
  // "message" reads "msg", the first letter keeping its case.
  for (qsizetype At = Text.indexOf(QStringLiteral("essage"), 0, Qt::CaseInsensitive); At >= 0;
       At = Text.indexOf(QStringLiteral("essage"), At + 2, Qt::CaseInsensitive))
    Text.replace(At, 6, Text.at(At).isUpper() ? QStringLiteral("Sg") : QStringLiteral("sg"));
  // By now "Last message" reads "Last msg" and "MESSAGE" reads "MSg", because the case is taken
  // from the letter after the m.
  if (Fits(Text, false)) return Text;
  if (const qsizetype At = Text.indexOf(QStringLiteral("Errors with ")); At >= 0) {
    // 12 is the length of "Errors with ". With "Errors" as ErrorsWord, "Errors with 3 File(s)"
    // becomes "3 File(s)" and then "3 Errors".
    Text.remove(At, 12);
    Text.replace(QStringLiteral("File(s)"), ErrorsWord, Qt::CaseInsensitive);
    if (Fits(Text, false)) return Text;
  }
  // The dots go on first, and the loop takes away the character just before them: "abcdef..."
  // turns into "abcde...", then "abcd...". It ends at the bare dots, even if those are still too
  // wide.
  Text += QStringLiteral("...");
  while (Text.size() > 3 && !Fits(Text, false)) Text.remove(Text.size() - 4, 1);
  return Text;
}

// The larger of two widths counts, because a label that is still hidden may not have been laid
// out, while the panel around it already has its size.
void TFCopyingStatus::SetErrorText(const WideString& Text) {
  // One line of the label's width: the text is shortened step by step.
  const int Width = std::max(lbErrors->width(), Panel1->width() - 20);
  QFont Font = lbErrors->font();
  const auto Fits = [&](const QString& Line, bool Bold) {
    QFont F = Font;
    F.setBold(Bold);
    return QFontMetrics(F).horizontalAdvance(Line) <= Width;
  };
  bool Bold = true;
  const QString Shown = ShortenErrorLine(Q(Text), Fits, Bold);
  Font.setBold(Bold);
  lbErrors->setFont(Font);
  lbErrors->setText(Shown);
}

void TFCopyingStatus::ShowWindow() {
  show();
  raise();
  // Handles events until the window is up. The limit of 1000 rounds keeps a window that never
  // becomes visible from holding the caller forever.
  for (int I = 0; I < 1000 && !isVisible(); ++I) QApplication::processEvents();
}

// ---- TFCopyingResult -------------------------------------------------------------

int32_t BlendChannel(int32_t A, int32_t B, int32_t Step, int32_t Steps) {
  // Works in floating point, so Steps of 0 gives an infinity or NaN that the test below turns into
  // an exception instead of an integer division by zero. Cutting the fraction rounds towards A:
  // one step of three from 10 to 20 gives 13, and from 20 to 10 gives 17.
  const double Way = (static_cast<double>(B) - A) * Step / Steps;
  const double Result = A + std::trunc(Way);
  if (!std::isfinite(Result) || Result < INT32_MIN || Result > INT32_MAX)
    throw std::range_error("colour blend out of range");
  return static_cast<int32_t>(Result);
}

int32_t BlendColor(int32_t ColorA, int32_t ColorB, int32_t Step, int32_t Steps) {
  // Index 1 is the lowest byte, 2 the next, and 3 all that lies above them, not reduced to a byte.
  // 66051 (0x010203) splits into 3, 2 and 1.
  const auto Channel = [](int32_t Colour, int Index) {
    return Index == 3 ? Colour / 65536 : (Colour / (Index == 1 ? 1 : 256)) % 256;
  };
  // Added up in 64 bits, so that the range test sees the true sum before it is narrowed. A Step
  // beyond Steps can push a channel past its end colour.
  const int64_t Result = int64_t{BlendChannel(Channel(ColorA, 3), Channel(ColorB, 3), Step, Steps)} * 65536 +
                         int64_t{BlendChannel(Channel(ColorA, 2), Channel(ColorB, 2), Step, Steps)} * 256 +
                         BlendChannel(Channel(ColorA, 1), Channel(ColorB, 1), Step, Steps);
  if (Result < INT32_MIN || Result > INT32_MAX) throw std::range_error("colour blend out of range");
  return static_cast<int32_t>(Result);
}

namespace {
struct TResultRow {
  const char* Caption;
  const char* Name;  // caption label; values <Name>L and <Name>R
  const char* Text;
};
// The order here is the order on screen. Caption and value names may differ: "lbFilesCopiedTo"
// stands beside lbAddedL and lbAddedR. ApplyOutcome walks the same table to hide values along with
// their caption.
const TResultRow kResultRows[] = {
    {"lbFilesCopiedTo", "lbAdded", "Files Copied To:"},
    {"lbMoved", "lbMoved", "Files Moved:"},
    {"lbFoldersRenamed", "lbFoldersRenamed", "Folders Renamed/Moved:"},
    {"lbDeleted", "lbDeleted", "Files Deleted:"},
    {"lbRenamed", "lbFilesRenamed", "Files Renamed:"},
    {"lbFoldersCreated", "lbFoldersCreated", "Folders Created:"},
    {"lbFoldersRemoved", "lbFoldersRemoved", "Folders Removed:"},
    {"lbOlderVersionsRemoved", "lbOlderVersionsRemoved", "Older Versions Removed:"},
};
}  // namespace

TFCopyingResult::TFCopyingResult(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName(QStringLiteral("FCopyingResult"));
  setWindowTitle(QStringLiteral("Copying Results"));
  auto* Outer = new QVBoxLayout(this);
  Label3 = Named<QLabel>(this, "Label3");
  Label3->setText(QStringLiteral("     Synchronization has completed successfully."));
  Outer->addWidget(Label3);
  lbNotes = Named<QLabel>(this, "lbNotes");
  lbNotes->setWordWrap(true);
  lbNotes->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lbNotes->hide();
  Outer->addWidget(lbNotes);
  auto* Grid = new QGridLayout;
  lbLeft = Named<QLabel>(this, "lbLeft");
  lbLeft->setText(QStringLiteral("Left"));
  lbRight = Named<QLabel>(this, "lbRight");
  lbRight->setText(QStringLiteral("Right"));
  Grid->addWidget(lbLeft, 0, 1);
  Grid->addWidget(lbRight, 0, 2);
  int Row = 1;
  for (const TResultRow& R : kResultRows) {
    auto* Caption = Named<QLabel>(this, R.Caption);
    Caption->setText(QString::fromLatin1(R.Text));
    Grid->addWidget(Caption, Row, 0);
    const std::string Base = R.Name;
    // Older versions have a value on the right only. A lookup of the missing left label gives
    // nullptr, which ApplyOutcome and the label setters test for.
    if (Base != "lbOlderVersionsRemoved") Grid->addWidget(Named<QLabel>(this, (Base + "L").c_str()), Row, 1);
    Grid->addWidget(Named<QLabel>(this, (Base + "R").c_str()), Row, 2);
    ++Row;
  }
  Outer->addLayout(Grid);
  lbFilesCopiedTo = LabelNamed("lbFilesCopiedTo");
  Outer->addWidget(Named<QLabel>(this, "lbConflicts"));
  Label1 = Named<QLabel>(this, "Label1");
  Label1->setText(QStringLiteral("Files That Could Not Be Processed:"));
  Outer->addWidget(Label1);
  RichEdit1 = Named<QPlainTextEdit>(this, "RichEdit1");
  RichEdit1->setReadOnly(true);
  RichEdit1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Outer->addWidget(RichEdit1);
  lbErrors = Named<QLabel>(this, "lbErrors");
  Outer->addWidget(lbErrors);
  lbLastError = Named<QLabel>(this, "lbLastError");
  Outer->addWidget(lbLastError);
  // The error lines are fitted to the memo's width; their texts never
  // widen the window.
  for (QLabel* L : {lbErrors, lbLastError}) L->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  lbUnpacked = Named<QLabel>(this, "lbUnpacked");
  lbUnpacked->setText(QStringLiteral("Not all ZIP Packages unpacked yet"));
  lbUnpacked->hide();
  Outer->addWidget(lbUnpacked);
  lbEmail = Named<QLabel>(this, "lbEmail");
  lbEmail->setText(QStringLiteral("Sending Notification Email ..."));
  lbEmail->hide();
  Outer->addWidget(lbEmail);
  ProgressBar1 = Named<QProgressBar>(this, "ProgressBar1");
  ProgressBar1->hide();
  Outer->addWidget(ProgressBar1);
  btOK = Named<QPushButton>(this, "btOK");
  btOK->setText(QStringLiteral("OK"));
  btOK->setDefault(true);
  connect(btOK, &QPushButton::clicked, this, &TFCopyingResult::btOKClick);
  btViewLog = Named<QPushButton>(this, "btViewLog");
  btViewLog->setText(QStringLiteral("View Log..."));
  btViewLog->setAutoDefault(false);
  connect(btViewLog, &QPushButton::clicked, this, [this] {
    // The log opens in the built-in viewer, which offers the desktop's
    // program for it as a second choice.
    if (!outcome_.LogFile.empty()) ShowLogViewer(outcome_.LogFile, this);
  });
  auto* Buttons = new QHBoxLayout;
  Buttons->addWidget(btViewLog);
  Buttons->addStretch(1);
  Buttons->addWidget(btOK);
  Outer->addLayout(Buttons);
  // Both timers tick once a second and are created stopped. Timer1 is started by ShowModal,
  // EmailTimer by StartEmailCountdown.
  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, &TFCopyingResult::Timer1Tick);
  EmailTimer = new QTimer(this);
  EmailTimer->setObjectName(QStringLiteral("EmailTimer"));
  EmailTimer->setInterval(1000);
  connect(EmailTimer, &QTimer::timeout, this, &TFCopyingResult::EmailTimerTick);
  resize(480, 420);
}

QLabel* TFCopyingResult::LabelNamed(const std::string& Name) const {
  return findChild<QLabel*>(QString::fromStdString(Name));
}

void TFCopyingResult::SetLabel(const std::string& Name, const WideString& Text) {
  if (QLabel* L = LabelNamed(Name)) L->setText(Q(Text));
}

void TFCopyingResult::SetLabelVisible(const std::string& Name, bool Visible) {
  if (QLabel* L = LabelNamed(Name)) L->setHidden(!Visible);
}

void TFCopyingResult::ClearRichEdit() { RichEdit1->clear(); }
void TFCopyingResult::AddRichEditLine(const WideString& Line) { RichEdit1->appendPlainText(Q(Line)); }

void TFCopyingResult::SetPendingPackageCounter(std::function<int32_t()> Count) { pendingCount_ = std::move(Count); }

void TFCopyingResult::UpdatePendingPackages() {
  // Without a counter the number is taken as 0, which hides the line. A positive count shows it
  // again.
  const int32_t Count = pendingCount_ ? pendingCount_() : 0;
  if (Count == 1)
    lbUnpacked->setText(QStringLiteral("One ZIP package not unpacked yet"));
  else if (Count > 1)
    lbUnpacked->setText(QString::number(Count) + QStringLiteral("  ZIP packages not unpacked yet"));
  lbUnpacked->setHidden(Count <= 0);
}

void TFCopyingResult::Timer1Tick() {
  // The label's hidden state serves as the signal. Once the count is down to 0,
  // UpdatePendingPackages hides the line and the next test stops the timer in the same tick.
  if (!lbUnpacked->isHidden()) UpdatePendingPackages();
  if (lbUnpacked->isHidden()) Timer1->stop();
}

void TFCopyingResult::SetEmailPending(bool Pending) {
  // Flag and caption change together because btOKClick reads the flag to know whether the click on
  // this one button means OK or Cancel.
  emailPending_ = Pending;
  btOK->setText(Q(Pending ? txtCancel() : txtOK()));
}

namespace {
// ProgressBar1 as the bar the e-mail module moves while it sends.
class TResultEmailBar : public TNxProgressBar {
 public:
  explicit TResultEmailBar(QProgressBar* Bar) : bar_(Bar) {}
  void SetVisible(bool Visible) override {
    if (bar_) bar_->setVisible(Visible);
  }
  void SetMax(int32_t Max) override {
    if (bar_) bar_->setMaximum(Max);
  }
  void SetPosition(int32_t Position) override {
    if (bar_) bar_->setValue(Position);
  }

 private:
  // Becomes null if the bar is deleted together with its window, and the setters above then do
  // nothing.
  QPointer<QProgressBar> bar_;
};
}  // namespace

TNxProgressBar* TFCopyingResult::EmailProgressBar() {
  // Made on first use and kept by the window, so the returned pointer must not be used after the
  // window is gone.
  if (!emailBar_) emailBar_ = std::make_unique<TResultEmailBar>(ProgressBar1);
  return emailBar_.get();
}

void TFCopyingResult::StartEmailCountdown(std::function<void()> Send, std::function<void()> Canceled) {
  sendEmail_ = std::move(Send);
  emailCanceledCallback_ = std::move(Canceled);
  EmailCanceled = false;
  // The label counts 3, 2, 1 and the third tick sends, about three seconds after the start. The
  // e-mail is already marked as pending, so a click during the countdown cancels it.
  EmailCountdown = 3;
  SetEmailPending(true);
  lbEmail->setText(QStringLiteral("Sending email in ") + QString::number(EmailCountdown) + QStringLiteral("s"));
  lbEmail->show();
  EmailTimer->start();
}

void TFCopyingResult::EmailTimerTick() {
  if (EmailCountdown > 1) {
    --EmailCountdown;
    lbEmail->setText(QStringLiteral("Sending email in ") + QString::number(EmailCountdown) + QStringLiteral("s"));
    return;
  }
  SendEmailNow();
}

void TFCopyingResult::SendEmailNow() {
  lbEmail->setText(QStringLiteral("Sending Notification Email ..."));
  EmailTimer->stop();
  // With nothing to send, or after a cancel, the method only tidies up the display. The timer has
  // been stopped before this point, so no tick can arrive while Send runs.
  if (!EmailCanceled && sendEmail_) {
    ProgressBar1->show();
    lbEmail->show();
    SetEmailPending(true);
    // Taken first: the send may run the event loop, and a second tick or a
    // click must not send again.
    std::function<void()> Send = std::move(sendEmail_);
    // A function that has been moved from is left in an unspecified state, so it is emptied
    // explicitly; ShowModal tests it later. With the cancel callback gone too, a cancel from now
    // on works through the progress window's Cancelled flag.
    sendEmail_ = nullptr;
    emailCanceledCallback_ = nullptr;
    // A cancel request left on the shared progress window from before
    // must not stop this e-mail; Cancel during the sending sets it again.
    if (TFProgress* P = UsableProgressWindow()) P->Cancelled = false;
    try {
      Send();
    } catch (const std::exception& E) {
      // Not swallowed: the user sees why no e-mail left.
      lbLastError->setText(QStringLiteral("Last message: ") + QString::fromUtf8(E.what()));
      lbLastError->show();
    } catch (...) {
      lbLastError->setText(QStringLiteral("Last message: the notification e-mail could not be sent"));
      lbLastError->show();
    }
  }
  // Reached after success, after a failure and when nothing was sent, so the button reads OK again
  // in all three cases.
  ProgressBar1->hide();
  lbEmail->hide();
  SetEmailPending(false);
}

void TFCopyingResult::btOKClick() {
  if (!emailPending_) {
    // The send may run the event loop, so the button is disabled to keep a further click from
    // getting in before the dialog is accepted.
    btOK->setEnabled(false);
    if (EmailTimer->isActive()) {
      lbUnpacked->hide();
      SendEmailNow();
    }
    btOK->setEnabled(true);
    accept();
    return;
  }
  // From here the click means Cancel, and the window stays open: the e-mail is given up, the
  // button turns back into OK, and the next click closes.
  EmailCanceled = true;
  if (TFProgress* P = UsableProgressWindow()) P->Cancelled = true;
  SetEmailPending(false);
  EmailTimer->stop();
  lbEmail->hide();
  ProgressBar1->hide();
  sendEmail_ = nullptr;
  // Moved into a local before the call, so the callback stays alive even if the member is changed
  // while it runs.
  if (std::function<void()> Canceled = std::move(emailCanceledCallback_)) Canceled();
  emailCanceledCallback_ = nullptr;
}

void TFCopyingResult::reject() {
  // Closing the window cancels a pending e-mail first, so the run hears of it through its callback
  // before the dialog ends.
  if (emailPending_) btOKClick();
  QDialog::reject();
}

void TFCopyingResult::keyPressEvent(QKeyEvent* Event) {
  // Escape gives up a pending e-mail and keeps the results on screen. Passed on to the dialog, the
  // key would lead to reject, which closes the window as well; a second Escape does that.
  if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier && emailPending_) {
    btOKClick();
    Event->accept();
    return;
  }
  TNxDialog::keyPressEvent(Event);
}

// Just stores the outcome. Nothing on screen changes until ShowModal calls ApplyOutcome.
void TFCopyingResult::SetOutcome(const TResultOutcome& Outcome) { outcome_ = Outcome; }

void TFCopyingResult::FitErrorLine(QLabel* Label) {
  // The memo's width: the window's less its margins (the memo may be hidden).
  const int Width = std::max(width() - 24, 200);
  QFont Font = Label->font();
  Font.setPointSize(11);
  const auto Fits = [&](const QString& Line, bool Bold) {
    QFont F = Font;
    F.setBold(Bold);
    return QFontMetrics(F).horizontalAdvance(Line) <= Width;
  };
  bool Bold = true;
  // The shortened text replaces the label's own, so a second call starts from what the first one
  // left. The full text has to be set again before fitting to a wider window.
  const QString Shown = ShortenErrorLine(Label->text(), Fits, Bold, QStringLiteral("Errors"));
  Font.setBold(Bold);
  Label->setFont(Font);
  Label->setText(Shown);
}

void TFCopyingResult::ApplyOutcome() {
  // The headline is settled in layers, and a later one wins: first the outcome's flags and result
  // text, then the memo or the ZIP and error counts, and last the last-error line. A failed run
  // with lines in the memo thus shows the errors line and not "FAILED".
  const TResultOutcome& O = outcome_;
  const QString Pad = QStringLiteral("     ");
  const QString CancelLine = Pad + Q(txtOperationCanceled());
  const QString ErrorsLine = QStringLiteral("     Synchronization completed with errors.");
  QString Line = QStringLiteral("     Synchronization has completed successfully.");
  QPalette Colours = palette();
  bool ZipLine = false;
  // The headline is the result the run's log is named after whenever that
  // result leaves something open: a problem, a conflict left for the user,
  // or sides the profile's rules kept different. Success is said only when
  // the result says nothing of the kind.
  const std::string Result = WideToUtf8(O.ResultText);
  // These tests go by wording, so they hold only as long as the run's result text uses the same
  // phrases.
  const bool LeavesConflicts = Result.find("left unresolved") != std::string::npos;
  const bool LeavesSidesDifferent = Result.find("not carried") != std::string::npos ||
                                    Result.find("held back") != std::string::npos ||
                                    Result.find("not recorded") != std::string::npos;
  const bool ResultLine = ResultTextIndicatesProblem(Result) || LeavesConflicts || LeavesSidesDifferent;
  if (O.Canceled) {
    Line = CancelLine;
  } else if (O.Failed) {
    Line = Pad + QStringLiteral("FAILED");
  } else if (ResultTextIndicatesProblem(Result) || LeavesConflicts) {
    // The colour comes from this layer alone: it stays red even when a later layer replaces the
    // words. Sides that were kept different get their text without it.
    Colours.setColor(QPalette::WindowText, Qt::red);
    Line = Pad + Q(O.ResultText);
  } else if (LeavesSidesDifferent) {
    Line = Pad + Q(O.ResultText);
  }
  Label3->setPalette(Colours);
  if (O.Verifying) {
    // Reads the value label itself, so the counts must have been set through SetLabel before the
    // window is shown.
    QLabel* Added = LabelNamed("lbAddedR");
    lbFilesCopiedTo->setText(Added != nullptr && !Added->text().isEmpty() ? QStringLiteral("Tested OK/Corrected files:")
                                                                            : QStringLiteral("Files tested OK:"));
    lbLeft->hide();
    lbRight->hide();
  } else {
    lbFilesCopiedTo->setText(QStringLiteral("Files Copied To:"));
    lbLeft->show();
    lbRight->show();
  }
  // The memo's text, not its visibility, decides which half applies. Without lines the memo and
  // its captions are hidden, and lbErrors is free for the ZIP message.
  if (!RichEdit1->toPlainText().isEmpty()) {
    for (QWidget* W : {static_cast<QWidget*>(RichEdit1), static_cast<QWidget*>(Label1),
                       static_cast<QWidget*>(lbErrors), static_cast<QWidget*>(lbLastError)})
      W->show();
    Line = O.CountsAsCancelled ? CancelLine : ErrorsLine;
  } else {
    RichEdit1->hide();
    Label1->hide();
    lbLastError->hide();
    QString ZipText;
    if (O.ZipCreateFailed && O.ZipCopyFailed)
      ZipText = QStringLiteral("Error creating ZIP package(s) and copying to destination. Operation may be incomplete!");
    else if (O.ZipCreateFailed)
      ZipText = QStringLiteral("Error creating ZIP package(s). Operation may be incomplete!");
    else if (O.ZipCopyFailed)
      ZipText = QStringLiteral("Error copying ZIP package(s) to destination. Operation incomplete!");
    lbErrors->setText(ZipText);
    lbErrors->setHidden(ZipText.isEmpty());
    ZipLine = !ZipText.isEmpty();
    // A cancel outranks errors, and errors outrank the last status. That status is used when the
    // result text raised nothing and it is not itself the cancel message.
    if (O.CountsAsCancelled)
      Line = CancelLine;
    else if (O.Errors > 0)
      Line = ErrorsLine;
    else if (!ResultLine && !O.LastStatus.empty() && O.LastStatus.find(txtOperationCanceled()) == WideString::npos)
      Line = Pad + Q(O.LastStatus);
  }
  // A last error outranks everything before it, a cancel included. It counts by its text, even
  // where the label was hidden just above.
  if (!lbLastError->text().isEmpty()) Line = ErrorsLine;
  Label3->setText(Line);
  QStringList Notes;
  for (const WideString& Note : O.Notes) Notes << Pad + Q(Note);
  lbNotes->setText(Notes.join(QLatin1Char('\n')));
  lbNotes->setHidden(Notes.isEmpty());
  btViewLog->setEnabled(!O.LogFile.empty());
  btOK->setFocus();
  // A row whose caption the host hid takes no room.
  for (const TResultRow& Row : kResultRows) {
    QLabel* Caption = LabelNamed(Row.Caption);
    for (const char* Side : {"L", "R"})
      if (QLabel* Value = LabelNamed(std::string(Row.Name) + Side))
        Value->setHidden(Caption == nullptr || Caption->isHidden());
  }
  // The window ends below its last shown line (the memo, the error line
  // or the buttons).
  // The notes' lines (a path among them) are shown whole where the screen
  // allows: the window widens to the longest, and wraps beyond it.
  int Width = std::max(438, minimumSizeHint().width());
  if (!lbNotes->isHidden()) {
    const QScreen* Screen = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    const int Most = Screen != nullptr ? Screen->availableGeometry().width() - 40 : 1000;
    const QFontMetrics Metrics(lbNotes->font());
    for (const QString& Line : lbNotes->text().split(QLatin1Char('\n')))
      Width = std::max(Width, std::min(Most, Metrics.horizontalAdvance(Line) + 40));
    lbNotes->setMinimumHeight(lbNotes->heightForWidth(Width - 24));
  } else {
    lbNotes->setMinimumHeight(0);
  }
  // Brings the layout up to date with the labels shown and hidden above, so the size hint below
  // counts the present lines.
  if (QLayout* L = layout()) L->activate();
  resize(Width, sizeHint().height());
  // A ZIP package line is a fixed sentence: it wraps onto a second line
  // instead of being cut.
  lbErrors->setWordWrap(ZipLine);
  // Has to follow the resize, because FitErrorLine measures against the window's width.
  if (!ZipLine) FitErrorLine(lbErrors);
  FitErrorLine(lbLastError);
}

void TFCopyingResult::ShowModal() {
  setEnabled(true);
  // Labels, memo and outcome must be complete by now, since the headline and the size are worked
  // out from them once, before the dialog runs.
  ApplyOutcome();
  UpdatePendingPackages();
  if (!lbUnpacked->isHidden()) Timer1->start();
  (void)exec();
  Timer1->stop();
  // However the window ended, an e-mail still waiting for its countdown
  // goes no more: the callbacks hold the run, which ends after this.
  if (sendEmail_ || EmailTimer->isActive()) btOKClick();
  EmailTimer->stop();
}
