// The special-safety confirmation and the log-on dialog, with their
// one-second countdowns; relies on the run's safety model and the dialog
// tick of gui/Decision.
#include "gui/settings/SyncSafetyConfirmations.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>

#include <string>

#include "foundation/NxGlobal.h"
#include "gui/Decision.h"

// Puts two kinds of question to the user in modal dialogs: whether a run may carry out many
// deletions, and which account to log on with. ShowSpecialSafetyDialog and the two Ask functions
// build a dialog on the stack, fill it, run it with exec() and turn the modal result into their
// answer. Meanwhile a timer tick counts SecondsElapsed, repeats the call to the front and can
// close the dialog with kResultIgnore; the show event sets the count back to 0. The log-on dialog
// closes itself only with AutoClose, and CurrentLogOnDialog points to it while it runs.
std::function<void(QWidget*)> BringWaitingDialogToFront = [](QWidget* Dialog) {
  Dialog->raise();
  Dialog->activateWindow();
  QApplication::alert(Dialog);
};

// A QPointer turns null by itself when its dialog is destroyed, so no reader meets a dangling
// pointer.
QPointer<QWidget> CurrentLogOnDialog;

namespace {

TELLabel* MakeLabel(QWidget* Parent, const char* Name, const QString& Text, bool Wrap = false) {
  auto* L = new TELLabel(Text, Parent);
  L->setObjectName(QString::fromLatin1(Name));
  // Profile and folder names reach these labels; as plain text, a name with angle brackets is
  // shown as it is and not read as markup.
  L->setTextFormat(Qt::PlainText);
  L->setWordWrap(Wrap);
  return L;
}

QPlainTextEdit* MakeList(QWidget* Parent, const char* Name) {
  auto* M = new QPlainTextEdit(Parent);
  M->setObjectName(QString::fromLatin1(Name));
  M->setReadOnly(true);
  // Without wrapping, one item stays on one line and a long path is reached with the horizontal
  // scroll bar.
  M->setLineWrapMode(QPlainTextEdit::NoWrap);
  M->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  M->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  return M;
}

TNxButton* MakeButton(QWidget* Parent, const char* Name, const QString& Text) {
  auto* B = new TNxButton(Parent);
  B->setObjectName(QString::fromLatin1(Name));
  B->setText(Text);
  // QDialog makes its push buttons auto-default unless told otherwise, and Enter could then press
  // one. The safety dialog names no default button at all, so Enter is no shortcut to CONFIRM
  // DELETIONS; the log-on dialog makes btOK the default explicitly.
  B->setAutoDefault(false);
  return B;
}

QString Lines(const std::vector<WideString>& Items) {
  QStringList Out;
  for (const WideString& S : Items) Out << QStr(S);
  return Out.join(QLatin1Char('\n'));
}

// Blanks and control characters off both ends.
WideString Trimmed(const WideString& S) {
  // B ends on the first character kept and E just behind the last. For a blank, a tab, "bob", a
  // blank and a newline (size 7), B becomes 2 and E 5, so substr(2, 3) gives "bob". If all is
  // blank, B reaches E, the second loop does not run and the result is empty.
  size_t B = 0, E = S.size();
  while (B < E && S[B] <= u' ') ++B;
  while (E > B && S[E - 1] <= u' ') --E;
  return S.substr(B, E - B);
}

// Ends a modal dialog with Result from inside its own timer.
void EndModal(QDialog* Dialog, int Result) { Dialog->done(Result); }

}  // namespace

// ---- TFSafetyConfirmations ------------------------------------------------------

TFSafetyConfirmations::TFSafetyConfirmations(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName(QStringLiteral("FSafetyConfirmations"));
  setWindowTitle(QStringLiteral("Safety Confirmations Required"));
  // The texts set here are placeholders: Fill replaces the labels of the profile and the two
  // sides, and the first tick replaces the "X seconds" note, which showEvent hides until then.
  lbProfileName = MakeLabel(this, "lbProfileName", QStringLiteral("Profile:  Profile Name"));
  QFont Bold = lbProfileName->font();
  Bold.setBold(true);
  lbProfileName->setFont(Bold);
  Label2 = MakeLabel(this, "Label2",
                     QStringLiteral("This profile cannot continue without user confirmation because of the number of "
                                    "files and/or folders to be deleted."),
                     true);
  Label3 = MakeLabel(this, "Label3",
                     QStringLiteral("These safety checks can be configured or turned off on the Unattended and "
                                    "Attended tab sheets in Advanced Mode."),
                     true);
  lbLeftSide = MakeLabel(this, "lbLeftSide", QStringLiteral("Left Side"));
  lbRightSide = MakeLabel(this, "lbRightSide", QStringLiteral("Right Side"));
  lbLeftFiles = MakeLabel(this, "lbLeftFiles", QStringLiteral("Files to be deleted: 1234 (33%)"));
  lbRightFiles = MakeLabel(this, "lbRightFiles", QStringLiteral("Files to be deleted: 1234 (33%)"));
  lbLeftFolders = MakeLabel(this, "lbLeftFolders", QStringLiteral("Folders with a large percentage of file deletions:"));
  lbRightFolders = MakeLabel(this, "lbRightFolders", QStringLiteral("Folders with a large percentage of file deletions:"));
  memLeftFiles = MakeList(this, "memLeftFiles");
  memLeftFolders = MakeList(this, "memLeftFolders");
  memRightFiles = MakeList(this, "memRightFiles");
  memRightFolders = MakeList(this, "memRightFolders");
  lbSeconds = MakeLabel(this, "lbSeconds", QStringLiteral("Note: in X seconds, the profile will continue without deletions."));
  btConfirm = MakeButton(this, "btConfirm", QStringLiteral("CONFIRM DELETIONS"));
  btNoDeletions = MakeButton(this, "btNoDeletions", QStringLiteral("Continue Without Deletions"));
  btCancel = MakeButton(this, "btCancel", QStringLiteral("Do Not Continue"));
  connect(btConfirm, &QPushButton::clicked, this, [this] { done(kResultOK); });
  // The button gives the same result as the countdown running out, so the caller cannot tell a
  // click from no answer.
  connect(btNoDeletions, &QPushButton::clicked, this, [this] { done(kResultIgnore); });
  connect(btCancel, &QPushButton::clicked, this, [this] { done(kResultCancel); });

  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(lbProfileName);
  Layout->addWidget(Label2);
  auto* Sides = new QGridLayout;
  // Both sides use the same rows, one column each. Hidden widgets take no room in a Qt layout, so
  // when Fill hides one side the other gets the width.
  Sides->addWidget(lbLeftSide, 0, 0);
  Sides->addWidget(lbRightSide, 0, 1);
  Sides->addWidget(lbLeftFiles, 1, 0);
  Sides->addWidget(lbRightFiles, 1, 1);
  Sides->addWidget(memLeftFiles, 2, 0);
  Sides->addWidget(memRightFiles, 2, 1);
  Sides->addWidget(lbLeftFolders, 3, 0);
  Sides->addWidget(lbRightFolders, 3, 1);
  Sides->addWidget(memLeftFolders, 4, 0);
  Sides->addWidget(memRightFolders, 4, 1);
  Layout->addLayout(Sides);
  Layout->addWidget(Label3);
  Layout->addWidget(lbSeconds);
  auto* Buttons = new QHBoxLayout;
  Buttons->addWidget(btConfirm);
  Buttons->addWidget(btNoDeletions);
  Buttons->addWidget(btCancel);
  Layout->addLayout(Buttons);
  resize(640, 480);

  // The one-second timer runs from creation; the count starts at the show.
  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  // The interval is read once; a later change of DialogTickMs does not reach a dialog that already
  // exists.
  Timer1->setInterval(DialogTickMs.load());
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  Timer1->start();
}

// Call this before the show, because showEvent picks the list to focus by what is hidden here. The
// controls are set both ways, hidden or not, so a second Fill can bring a side back.
void TFSafetyConfirmations::Fill(const tSyncProfileRun::TSpecialSafetyModel& M) {
  lbProfileName->setText(QStr(M.ProfileLabel));
  lbLeftSide->setText(QStr(M.LeftSideLabel));
  lbRightSide->setText(QStr(M.RightSideLabel));
  lbLeftFiles->setText(QStr(M.LeftFilesLabel));
  lbRightFiles->setText(QStr(M.RightFilesLabel));
  lbLeftFolders->setText(QStr(M.LeftFoldersLabel));
  lbRightFolders->setText(QStr(M.RightFoldersLabel));
  memLeftFiles->setPlainText(Lines(M.LeftFiles));
  memRightFiles->setPlainText(Lines(M.RightFiles));
  memLeftFolders->setPlainText(Lines(M.LeftFolders));
  memRightFolders->setPlainText(Lines(M.RightFolders));
  for (QWidget* W : {static_cast<QWidget*>(lbLeftSide), static_cast<QWidget*>(lbLeftFiles),
                     static_cast<QWidget*>(memLeftFiles), static_cast<QWidget*>(lbLeftFolders),
                     static_cast<QWidget*>(memLeftFolders)})
    W->setHidden(M.HideLeft);
  for (QWidget* W : {static_cast<QWidget*>(lbRightSide), static_cast<QWidget*>(lbRightFiles),
                     static_cast<QWidget*>(memRightFiles), static_cast<QWidget*>(lbRightFolders),
                     static_cast<QWidget*>(memRightFolders)})
    W->setHidden(M.HideRight);
}

void TFSafetyConfirmations::showEvent(QShowEvent* Event) {
  TNxDialog::showEvent(Event);
  // Spontaneous events come from the window system, for instance when a minimized window is
  // restored. They must not restart the countdown, or the dialog could stay open past its limit.
  if (Event->spontaneous()) return;
  lbSeconds->hide();
  SecondsElapsed = 0;
  // The first list that Fill left unhidden gets the focus: left files, or right files when the
  // left side is hidden. With both sides hidden the focus is not moved.
  for (QPlainTextEdit* M : {memLeftFiles, memRightFiles, memLeftFolders, memRightFolders})
    if (!M->isHidden()) {
      M->setFocus();
      break;
    }
  NxForm()->StartJustShownTimer();
}

void TFSafetyConfirmations::Timer1Timer() {
  // Tested before the increment, so the reminders come on the ticks that start at 0, 30, 60 and
  // 90, the first of them right at the first tick. The check for an empty function is needed
  // because calling an empty std::function throws.
  if (SecondsElapsed % kReminderTicks == 0 && BringWaitingDialogToFront) BringWaitingDialogToFront(this);
  ++SecondsElapsed;
  if (SecondsElapsed < kUnansweredTicks) {
    // The first tick raises the count to 1 and shows 119 seconds, the 119th shows 1, and the 120th
    // hides the note and ends the dialog. The number counts ticks, which are seconds only while
    // DialogTickMs is 1000.
    lbSeconds->setText(QStringLiteral("NOTE: in ") + QString::number(kUnansweredTicks - SecondsElapsed) +
                       QStringLiteral(" seconds, the profile will continue without deletions."));
    lbSeconds->show();
  } else {
    lbSeconds->hide();
  }
  // Equality, not "at least", makes done() run once even if the handler is called again after the
  // limit.
  if (SecondsElapsed == kUnansweredTicks) EndModal(this, kResultIgnore);
}

tSyncProfileRun::TSafetyAnswer ShowSpecialSafetyDialog(const tSyncProfileRun::TSpecialSafetyModel& Model,
                                                       QWidget* Parent) {
  CheckPoint("SSD-1");
  TFSafetyConfirmations Dialog(Parent);
  Dialog.Fill(Model);
  CheckPoint("SSD-2");
  // exec() runs its own event loop, so the timer keeps ticking while this call blocks.
  const int Result = Dialog.exec();
  // The raw result is recorded before it is mapped: "SSD-X:5" stands for the second button or the
  // countdown, "SSD-X:2" for the third button.
  CheckPoint("SSD-X:" + std::to_string(Result));
  if (Result == kResultOK) return tSyncProfileRun::TSafetyAnswer::Confirm;
  if (Result == kResultIgnore) return tSyncProfileRun::TSafetyAnswer::ContinueWithoutDeletions;
  // Closing the window gives QDialog's rejected result, 0, which matches neither value above. Any
  // result not named there therefore stops the profile instead of letting it delete.
  return tSyncProfileRun::TSafetyAnswer::DoNotContinue;
}

// ---- TFUserAccount ---------------------------------------------------------------

TFUserAccount::TFUserAccount(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName(QStringLiteral("FUserAccount"));
  setWindowTitle(QStringLiteral("Log On Information"));
  Label3 = MakeLabel(this, "Label3", QStringLiteral("   Please specify the credentials."), true);
  Label2 = MakeLabel(this, "Label2", QStringLiteral("User Name:"));
  Label5 = MakeLabel(this, "Label5", QStringLiteral("Domain:"));
  Label1 = MakeLabel(this, "Label1", QStringLiteral("(usually blank)"));
  Label6 = MakeLabel(this, "Label6", QStringLiteral("Password:"));
  edUser = new QLineEdit(this);
  edUser->setObjectName(QStringLiteral("edUser"));
  edDomain = new QLineEdit(this);
  edDomain->setObjectName(QStringLiteral("edDomain"));
  edPassword = new QLineEdit(this);
  edPassword->setObjectName(QStringLiteral("edPassword"));
  edPassword->setEchoMode(QLineEdit::Password);
  cbSavePassword = new QCheckBox(QStringLiteral("Save User Name And Password"), this);
  cbSavePassword->setObjectName(QStringLiteral("cbSavePassword"));
  // The box starts checked whatever the caller's flag holds; SavePassword in AskUserCredentials is
  // output only.
  cbSavePassword->setChecked(true);
  lbSeconds = MakeLabel(this, "lbSeconds", QStringLiteral("Note: in X seconds, this dialog will close automatically."));
  btOK = MakeButton(this, "btOK", QStringLiteral("OK"));
  btOK->setDefault(true);
  btCancel = MakeButton(this, "btCancel", QStringLiteral("Cancel"));
  connect(btOK, &QPushButton::clicked, this, [this] { done(kResultOK); });
  connect(btCancel, &QPushButton::clicked, this, [this] { done(kResultCancel); });

  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(Label3);
  auto* Grid = new QGridLayout;
  Grid->addWidget(Label2, 0, 0);
  Grid->addWidget(edUser, 0, 1);
  Grid->addWidget(Label5, 1, 0);
  Grid->addWidget(edDomain, 1, 1);
  Grid->addWidget(Label1, 1, 2);
  Grid->addWidget(Label6, 2, 0);
  Grid->addWidget(edPassword, 2, 1);
  Layout->addLayout(Grid);
  Layout->addWidget(cbSavePassword);
  Layout->addWidget(lbSeconds);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  Buttons->addWidget(btOK);
  Buttons->addWidget(btCancel);
  Layout->addLayout(Buttons);

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(DialogTickMs.load());
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  Timer1->start();
}

void TFUserAccount::showEvent(QShowEvent* Event) {
  TNxDialog::showEvent(Event);
  if (Event->spontaneous()) return;
  // With a known user only the password is missing, so typing can start there. In the other cases
  // the focus stays where Qt puts it.
  if (!edUser->text().isEmpty() && edPassword->text().isEmpty()) edPassword->setFocus();
  SecondsElapsed = 0;
  // Clears the "X seconds" placeholder, which would otherwise stay readable when AutoClose is off
  // and no tick rewrites it.
  lbSeconds->clear();
}

void TFUserAccount::Timer1Timer() {
  // The timer runs from construction. Ticks before the show or after the close must neither use up
  // the countdown nor raise a hidden window.
  if (!isVisible()) return;
  if (SecondsElapsed % kReminderTicks == 0 && BringWaitingDialogToFront) BringWaitingDialogToFront(this);
  ++SecondsElapsed;
  // Placed after the increment on purpose: without AutoClose the count must still move on, or it
  // would stay at 0 and every tick would call the window to the front.
  if (!AutoClose) return;
  if (SecondsElapsed < kUnansweredTicks) {
    lbSeconds->setText(QStringLiteral("NOTE: in ") + QString::number(kUnansweredTicks - SecondsElapsed) +
                       QStringLiteral(" seconds, this dialog will close automatically."));
    lbSeconds->show();
  } else {
    lbSeconds->hide();
  }
  // For RunAccountDialog this is simply not OK, so a timeout ends like Cancel and the caller's
  // strings stay as they were.
  if (SecondsElapsed == kUnansweredTicks) EndModal(this, kResultIgnore);
}

// Log-on dialogs may nest: if B opens while A is asking, the reference goes from A to B and back
// to A. If A was destroyed in between, Previous has become null and null is put back.
int ShowAccountDialogModal(TFUserAccount& Form) {
  const QPointer<QWidget> Previous = CurrentLogOnDialog;
  // The destructor restores the reference on a normal return and on an exception alike. Restore
  // must be declared after Previous, since locals are destroyed in reverse order and it still
  // reads Previous then.
  struct TRestore {
    const QPointer<QWidget>& Previous;
    ~TRestore() { CurrentLogOnDialog = Previous; }
  } Restore{Previous};
  // The parent window comes up first; the dialog itself is raised later, by its first tick.
  if (BringWaitingDialogToFront && Form.parentWidget() != nullptr) BringWaitingDialogToFront(Form.parentWidget());
  CurrentLogOnDialog = &Form;
  return Form.exec();
}

namespace {

// The steps both entry points share: the hint, AutoClose, the modal show.
bool RunAccountDialog(TFUserAccount& Dialog, const WideString& Hint, bool AutoClose) {
  Dialog.btOK->setText(QStringLiteral("OK"));
  Dialog.btCancel->setText(QStringLiteral("Cancel"));
  // An empty hint keeps the constructor's general request for credentials.
  if (!Hint.empty()) Dialog.Label3->setText(QStr(Hint));
  Dialog.AutoClose = AutoClose;
  return ShowAccountDialogModal(Dialog) == kResultOK;
}

}  // namespace

bool AskUserAccount(WideString& User, WideString& Domain, WideString& Password, const WideString& Hint,
                    bool AutoClose, QWidget* Parent) {
  TFUserAccount Dialog(Parent);
  Dialog.edUser->setText(QStr(User));
  Dialog.edPassword->setText(QStr(Password));
  Dialog.edDomain->setText(QStr(Domain));
  Dialog.cbSavePassword->hide();
  // Leaves before the first assignment, which is what keeps the caller's values unchanged on
  // Cancel or timeout.
  if (!RunAccountDialog(Dialog, Hint, AutoClose)) return false;
  User = Trimmed(Wide(Dialog.edUser->text()));
  Domain = Trimmed(Wide(Dialog.edDomain->text()));
  // Not trimmed, because blanks at either end can be part of a password.
  Password = Wide(Dialog.edPassword->text());
  return true;
}

bool AskUserCredentials(WideString& User, WideString& Password, const WideString& Hint, bool* SavePassword,
                        bool SaveEnabled, bool AutoClose, QWidget* Parent) {
  TFUserAccount Dialog(Parent);
  Dialog.edUser->setText(QStr(User));
  Dialog.edPassword->setText(QStr(Password));
  // The password takes the domain's row.
  Dialog.edDomain->hide();
  Dialog.Label5->hide();
  Dialog.Label1->hide();
  // A null SavePassword means the caller offers no choice, so the box is not shown and is not read
  // below.
  Dialog.cbSavePassword->setVisible(SavePassword != nullptr);
  Dialog.cbSavePassword->setEnabled(SaveEnabled);
  if (!RunAccountDialog(Dialog, Hint, AutoClose)) return false;
  User = Trimmed(Wide(Dialog.edUser->text()));
  Password = Wide(Dialog.edPassword->text());
  if (SavePassword != nullptr) *SavePassword = Dialog.cbSavePassword->isChecked();
  return true;
}
