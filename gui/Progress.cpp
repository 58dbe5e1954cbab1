// The progress window: its form, the per-thread form reference and the
// routines that start, move and end progress phases on the main thread.
#include "gui/Progress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>

#include <cerrno>

#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "gui/QtMainThread.h"

// Shows the progress of a long operation and hands the user's Cancel or Skip back to it through
// flags. An operation opens a phase with StartProgress or ShowProgressText, which raises
// ShowCount, reports through UpdateProgress or ShowProgressStatus, and closes with HideProgress or
// EndProgress. Clicks arrive while Pump runs the event loop, so UpdateProgress pumps first and
// reads the flags afterwards. Handlers run by Pump may destroy the form, so the routines check it
// again before touching it. While the window is kept hidden, CancelAction carries the button's
// caption instead.
std::atomic<bool> ProgressWindowOff{false};
std::atomic<bool> ProgressWindowHidden{false};
std::atomic<bool> GlobalStop{false};

namespace {
// The calling thread's form; a QPointer, so a form destroyed while the
// message loop ran is never touched.
thread_local QPointer<TFProgressForm> FProgress;
// Set when the thread's own form is destroyed and cleared when a new one is created or handed
// over. It lets Usable reject a raw pointer that a caller still holds after the form has gone.
thread_local bool ProgressFormGone = false;
// Main thread only.
QPointer<TFProgressForm> LastForm;
// A QPointer, so it turns null by itself when the window that owns the action is destroyed.
QPointer<QAction> CancelAction;

// The form when the routines may act on it.
bool Usable(TFProgressForm* Form) {
  // The order counts: the tests for null, thread and ProgressFormGone come before Form is
  // dereferenced, because Form may already point to a destroyed object.
  return Form != nullptr && IsMainThread() && !ProgressFormGone && !ProgressWindowOff.load() &&
         Form->ProgressBar1 && Form->Label1 && Form->CancelButton && Form->btSkip && Form->lbSubTitle;
}

void Pump(int Times) {
  for (int I = 0; I < Times; ++I) {
    // Event handlers can change errno; keeping it lets a caller report progress between a failed
    // system call and its own look at errno.
    const int Saved = errno;
    QCoreApplication::processEvents();
    errno = Saved;
  }
}

void SetClientHeight(TFProgressForm* Form, int Height) { Form->resize(Form->width(), Height); }

void PlaceButtons(TFProgressForm* Form, bool ShowCancel, bool ShowSkip) {
  Form->CancelButton->setVisible(ShowCancel);
  Form->btSkip->setVisible(ShowSkip);
  // With Skip shown, Cancel goes 16 pixels to its right: a Skip button at 176 with width 97 puts
  // Cancel at 289. Alone, Cancel is centred: in a form 489 wide, a width of 107 gives (489 - 107)
  // / 2 = 191.
  if (ShowSkip)
    Form->CancelButton->SetLeft(Form->btSkip->Left() + Form->btSkip->Width() + 16);
  else if (!Form->CancelAnchoredRight)
    Form->CancelButton->SetLeft((Form->width() - Form->CancelButton->Width()) / 2);
}

void CountPhase(TFProgressForm* Form) {
  // Nested counting holds for the main thread, the only one that gets here.
  ++Form->ShowCount;
}

// The window of the application that is active, when it is not Form.
QWidget* OtherActiveWindow(TFProgressForm* Form) {
  // Null when no window of this program is active; callers then have no window to disable or to
  // centre on.
  QWidget* Active = QApplication::activeWindow();
  return Active == Form ? nullptr : Active;
}
}  // namespace

TFProgressForm::TFProgressForm(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName("FProgress");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
  resize(489, 62);
  QFont Small = font();
  Small.setPixelSize(11);
  setFont(Small);
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setGeometry(8, 6, 464, 17);
  ProgressBar1->setTextVisible(false);
  lbSubTitle = new TELLabel(this);
  lbSubTitle->setObjectName("lbSubTitle");
  lbSubTitle->setGeometry(9, 77, 1, 1);
  lbSubTitle->hide();
  Label1 = new TELLabel(QStringLiteral("Label1"), this);
  Label1->setObjectName("Label1");
  // File names may contain characters such as < or &, which Qt could otherwise take for rich text.
  Label1->setTextFormat(Qt::PlainText);
  Label1->move(8, 8);
  CancelButton = new TNxButton(this);
  CancelButton->setObjectName("CancelButton");
  CancelButton->setGeometry(185, 31, 107, 20);
  btSkip = new TNxButton(this);
  btSkip->setObjectName("btSkip");
  btSkip->setGeometry(176, 31, 97, 20);
  // Both clicks go through RunGuarded, since an exception must not leave a Qt slot.
  connect(CancelButton.data(), &QPushButton::clicked, this,
          [this] { RunGuarded([this] { CancelButtonClick(); }, "TFProgressForm.CancelButtonClick"); });
  connect(btSkip.data(), &QPushButton::clicked, this,
          [this] { RunGuarded([this] { btSkipClick(); }, "TFProgressForm.btSkipClick"); });
  setTabOrder(btSkip, CancelButton);
  // FormCreate
  LastForm = this;
  CancelButton->setText(QStr(txtCancel()));
  const WideString Skip = txtSkip();
  btSkip->setText(QStr(Skip));
  // A caption of nine or more code units widens the button from 97 to 127 pixels.
  if (Skip.size() > 8) btSkip->SetWidth(btSkip->Width() + 30);
  NxForm()->RestoreSize = false;
  setWindowTitle(QStr(txtProgress()));
}

TFProgressForm::~TFProgressForm() {
  // This body runs before the QObject base clears the QPointers, so FProgress can still be
  // compared with this. Destroying some other form leaves the thread's state alone.
  if (FProgress == this) {
    FProgress = nullptr;
    ProgressFormGone = true;
  }
}

void TFProgressForm::SetCaptionW(const WideString& Text) { setWindowTitle(QStr(Text)); }

void TFProgressForm::SetFileLabelW(const WideString& Text) {
  // Checks just the label, as it does not pass through Usable; after FreeProgressControls the call
  // does nothing.
  if (!Label1) return;
  Label1->setText(QStr(Text));
  Label1->adjustSize();
  Label1->setVisible(true);
}

void TFProgressForm::StartProgress(int32_t MaxValue, bool ShowCancel, bool ProcessMessages, bool ShowSkip) {
  ::StartProgress(this, MaxValue, ShowCancel, ProcessMessages, ShowSkip);
}
// The :: is needed because the member hides the free routine of the same name. The result is
// dropped, so callers of this interface have to read Cancelled themselves.
void TFProgressForm::UpdateProgress(int32_t Pos) { (void)::UpdateProgress(this, Pos); }
void TFProgressForm::HideProgress(bool Force) { ::HideProgress(this, Force); }

// Cancelling is a request: the flag is set here and the operation stops when it next looks at it.
void TFProgressForm::CancelButtonClick() {
  if (ProgressFormGone) return;
  Cancelled.store(true);
}
void TFProgressForm::btSkipClick() { Skipped.store(true); }

void TFProgressForm::showEvent(QShowEvent* Event) {
  TNxDialog::showEvent(Event);
  RunGuarded(
      [this] {
        // Centres the form over the top-level window of SavedActiveForm, 50 pixels below its top.
        // A frame at left 100 and 1000 wide puts a 489 wide form at 100 + 511 / 2 = 355. Without a
        // saved window the position stays as it is.
        if (QWidget* Main = SavedActiveForm ? SavedActiveForm->window() : nullptr) {
          const QRect M = Main->frameGeometry();
          move(M.left() + (M.width() - width()) / 2, M.top() + 50);
        }
        MirrorCancelToAction(this);
        // Stretch the controls so the bar spans the client width with equal margins.
        if (ProgressBar1 && ProgressBar1->width() > 0) {
          // With the constructor's sizes the bar should be 489 - 2 * 8 = 473 wide but is 464, so
          // the controls are scaled by 473/464. Once the widths agree, later shows scale nothing.
          const int Want = width() - 2 * ProgressBar1->x();
          if (Want != ProgressBar1->width()) ScaleControlBounds(this, Want, ProgressBar1->width(), 1, 1, true);
        }
        if (Label1) Label1->resize(width() - Label1->x(), Label1->height());
      },
      "TFProgressForm.FormShow");
}

void TFProgressForm::hideEvent(QHideEvent* Event) {
  TNxDialog::hideEvent(Event);
  // Covers every way of hiding the form, so the action does not stay enabled after the window has
  // gone.
  ResetCancelAction(this);
}

void TFProgressForm::closeEvent(QCloseEvent* Event) {
  // The user cannot close the window; the operation ends its phase.
  if (isVisible() && !ProgressWindowOff.load()) {
    Event->ignore();
    return;
  }
  TNxDialog::closeEvent(Event);
}

void TFProgressForm::keyPressEvent(QKeyEvent* Event) {
  // Escape would reject (hide) the dialog behind the operation's back.
  if (Event->key() == Qt::Key_Escape) {
    Event->accept();
    return;
  }
  TNxDialog::keyPressEvent(Event);
}

void SetProgressCancelAction(QAction* Action) { CancelAction = Action; }
QAction* ProgressCancelAction() { return CancelAction; }

TFProgressForm* GetFProgressForm() {
  // Clearing ProgressFormGone first matters, because Usable would otherwise refuse the new form.
  // Other threads skip creation, since widgets belong to the main thread.
  if (IsMainThread() && !FProgress) {
    ProgressFormGone = false;
    TFProgressForm* Form = nullptr;
    SafeCreateForm(Form);
    FProgress = Form;
    if (Form) LastForm = Form;
  }
  return FProgress;
}

TFProgressForm* ThreadProgressForm() { return FProgress; }

void SetThreadProgressForm(TFProgressForm* Form) {
  FProgress = Form;
  // Clearing the form with nullptr leaves ProgressFormGone as it was.
  if (Form) ProgressFormGone = false;
}
TFProgressForm* LastProgressForm() { return LastForm; }

void InstallProgressWindow(bool Install) {
  if (Install)
    SetProgressWindowGetter([]() -> TFProgress* { return GetFProgressForm(); });
  else
    SetProgressWindowGetter(nullptr);
}

void StartProgress(TFProgressForm* Form, int32_t Max, bool ShowCancel, bool ProcessMessages, bool ShowSkip) {
  if (!Usable(Form)) return;
  // A Cancel of the text phase that led up to this one still holds.
  const bool CancelledBefore = Form->TextPhaseOpen && Form->Cancelled.load();
  Form->TextPhaseOpen = false;
  Form->Cancelled.store(CancelledBefore || GlobalStop.load());
  Form->Skipped.store(false);
  Form->setWindowTitle(QStr(txtProgress()));
  Form->Max = Max;
  Form->ProgressBar1->setRange(0, Max);
  Form->ProgressBar1->setValue(0);
  Form->ProgressBar1->show();
  Form->Label1->hide();
  PlaceButtons(Form, ShowCancel, ShowSkip);
  // With Cancel at y 31 and height 20, bottom() is 50, so the client height becomes 50 + 1 + 6 =
  // 57. Without buttons the form ends above them, at 31 - 3 = 28.
  if (Form->AutoHeight)
    SetClientHeight(Form, ShowCancel || ShowSkip ? Form->CancelButton->geometry().bottom() + 1 + 6
                                                 : Form->CancelButton->y() - 3);
  if (ProcessMessages) Pump(1);
  // The pump may have destroyed the form or switched the display off. Returning here leaves the
  // phase uncounted.
  if (!Usable(Form)) return;
  CountPhase(Form);
  // No showEvent follows in this branch, so the action is brought up to date here.
  if (ProgressWindowHidden.load() || Form->isVisible()) {
    MirrorCancelToAction(Form);
  } else if (QApplication::activeWindow() == Form) {
    Form->show();
  } else {
    // Must be set before ShowProgressWindowNow, which disables this window, and before showEvent,
    // which centres on it.
    Form->SavedActiveForm = OtherActiveWindow(Form);
    Form->ShowRequestTime = QDateTime::currentDateTime();
    ShowProgressWindowNow(Form);
  }
  if (ProcessMessages) Pump(5);
}

void ShowProgressText(TFProgressForm* Form, const WideString& Text, bool ShowCancel, const WideString& Caption,
                      bool ShowSkip) {
  if (!Usable(Form)) return;
  // Unlike a bar phase, a text phase forgets an earlier Cancel unless GlobalStop is set.
  Form->Cancelled.store(GlobalStop.load());
  Form->Skipped.store(false);
  Form->TextPhaseOpen = true;
  if (!Caption.empty()) Form->setWindowTitle(QStr(Caption));
  Form->Max = 1;
  Form->ProgressBar1->hide();
  Form->Label1->setText(QStr(Text));
  Form->Label1->adjustSize();
  Form->Label1->show();
  Form->lbSubTitle->clear();
  Form->lbSubTitle->hide();
  PlaceButtons(Form, ShowCancel, ShowSkip);
  SetClientHeight(Form, ShowCancel ? Form->CancelButton->geometry().bottom() + 1 + 6 : Form->CancelButton->y() - 3);
  if (!ProgressWindowHidden.load()) {
    // The form only grows to fit the text: a label at x 8 and 600 wide has right() 607, so the
    // form becomes at least 613 wide.
    const QRect L = Form->Label1->geometry();
    Form->resize(std::max(Form->width(), L.right() + 1 + 5), std::max(Form->height(), L.bottom() + 1 + 5));
  }
  // A text phase followed by a bar phase counts as two, so the window stays up until HideProgress
  // has run twice or with Force.
  CountPhase(Form);
  if (!Form->isVisible()) {
    // Pending events run first, so the active window is looked up in its current state.
    Pump(1);
    if (!Usable(Form)) return;
    Form->SavedActiveForm = nullptr;
    if (ProgressWindowHidden.load()) {
      MirrorCancelToAction(Form);
    } else {
      if (QWidget* Other = OtherActiveWindow(Form)) {
        Form->SavedActiveForm = Other;
        Form->ShowRequestTime = QDateTime::currentDateTime();
      }
      ShowProgressWindowNow(Form);
    }
  }
  Pump(5);
}

void ShowProgressTextA(TFProgressForm* Form, const std::string& Text, bool ShowCancel, const std::string& Caption,
                       bool ShowSkip) {
  ShowProgressText(Form, Wide(QStrUtf8(Text)), ShowCancel, Wide(QStrUtf8(Caption)), ShowSkip);
}

void ShowProgressStatus(TFProgressForm* Form, const WideString& Text, bool ShowCancel, const WideString& Caption) {
  if (!Usable(Form)) return;
  // Replacing the text opens no phase and keeps Cancelled; the other branch does open one, which
  // needs its own HideProgress.
  if (Form->isVisible() || ProgressWindowHidden.load()) {
    Form->Label1->setText(QStr(Text));
    Form->Label1->adjustSize();
  } else {
    ShowProgressText(Form, Text, ShowCancel, Caption, false);
  }
  Pump(10);
}

bool UpdateProgress(TFProgressForm* Form, int32_t Position) {
  if (!Usable(Form)) return true;
  if (!ProgressWindowHidden.load() && !Form->isVisible() && QApplication::activeWindow() != Form) Form->show();
  Form->ProgressBar1->setMinimum(0);
  // With Max 10, position 12 leaves the maximum at 10 and fills the bar. A negative position does
  // not move the bar, but still pumps events and reports a cancel.
  if (Form->Max >= Position) Form->ProgressBar1->setMaximum(Form->Max);
  if (Position >= 0) {
    // A position beyond the maximum keeps the maximum and shows the bar full.
    Form->ProgressBar1->setValue(std::min(Position, Form->ProgressBar1->maximum()));
  }
  if (!Form->isVisible() && !ProgressWindowHidden.load() &&
      Form->ShowRequestTime.msecsTo(QDateTime::currentDateTime()) >= 1000 &&
      static_cast<int64_t>(Position) * 3 <= Form->Max)
    ShowProgressWindowNow(Form);
  Pump(1);
  if (!Usable(Form)) return true;
  // Skipped is not part of the result; an operation that offers Skip reads that flag itself.
  return !(Form->Cancelled.load() || GlobalStop.load());
}

void SetProgressCancelCaption(TFProgressForm* Form, const WideString& Caption) {
  if (!Usable(Form)) return;
  Form->CancelButton->setText(QStr(Caption));
  if (CancelAction) CancelAction->setText(QStr(Caption));
}

void ShowProgressWindowNow(TFProgressForm* Form) {
  if (!Usable(Form) || Form->isVisible()) return;
  if (Form->SavedActiveForm) {
    // Remembered so that HideProgress does not enable a window that was already disabled before
    // the progress window came up.
    Form->PrevFormEnabled = Form->SavedActiveForm->isEnabled();
    if (Form->PrevFormEnabled) Form->SavedActiveForm->setEnabled(false);
  }
  Form->show();
}

void HideProgress(TFProgressForm* Form, bool Force) {
  if (!Usable(Form)) return;
  // Force hides at once but still takes off just one phase: a count of 3 becomes 2.
  if (Form->ShowCount > 0) --Form->ShowCount;
  Form->TextPhaseOpen = false;
  if (!Force && Form->ShowCount > 0) return;
  // Comes before the visibility test, because with the window kept hidden the action is still
  // enabled and has to be reset.
  ResetCancelAction(Form);
  if (!Form->isVisible()) return;
  if (Form->SavedActiveForm) {
    if (Form->SavedActiveForm->isVisible() && Form->PrevFormEnabled) {
      // The earlier window is enabled before this one hides, so that it can take the activation
      // back.
      Form->SavedActiveForm->setEnabled(true);
      Pump(1);
      if (!Usable(Form)) return;
    }
    Form->SavedActiveForm = nullptr;
  }
  Form->hide();
}

void EndProgress(TFProgressForm* Form, bool FreeForm) {
  if (!Usable(Form)) return;
  RunGuarded(
      [Form] {
        QPointer<TFProgressForm> Guard(Form);
        ResetCancelAction(Form);
        Pump(1);
        if (!Guard) return;
        // Whatever the number of open phases, HideProgress then brings the count to exactly 0.
        Form->ShowCount = 1;
        HideProgress(Form, true);
        // Bounded at 1001 rounds, so a window that stays visible cannot hold the program here.
        for (int I = 0; I <= 1000 && Guard && Form->isVisible(); ++I) Pump(1);
      },
      "EndProgress");
  if (FreeForm && FProgress) {
    // The destructor sets ProgressFormGone, so the routines ignore old pointers until a new form
    // is set up.
    delete FProgress.data();
    FProgress = nullptr;
  }
}

bool ProgressActive(TFProgressForm* Form) {
  return !ProgressWindowOff.load() && Form != nullptr && Form->ShowCount > 0;
}

void MirrorCancelToAction(TFProgressForm* Form) {
  if (!Usable(Form) || !CancelAction) return;
  CancelAction->setEnabled(true);
  // isHidden() tells whether the button itself was hidden. isVisible() would be false for both
  // buttons while the form is hidden, which is just when the action is needed.
  if (!Form->CancelButton->isHidden())
    CancelAction->setText(Form->CancelButton->text());
  else if (!Form->btSkip->isHidden())
    CancelAction->setText(Form->btSkip->text());
}

void ResetCancelAction(TFProgressForm* Form) {
  if (!Usable(Form) || !CancelAction) return;
  CancelAction->setEnabled(false);
  CancelAction->setText(QStr(txtCancel()));
}

void FreeProgressControls(TFProgressForm* Form) {
  if (Form == nullptr || !IsMainThread()) return;
  // Deleting the controls empties their QPointers. Usable then fails for this form, so the phase
  // routines return early and UpdateProgress answers true.
  delete Form->ProgressBar1.data();
  delete Form->lbSubTitle.data();
  delete Form->Label1.data();
  delete Form->CancelButton.data();
  delete Form->btSkip.data();
}
