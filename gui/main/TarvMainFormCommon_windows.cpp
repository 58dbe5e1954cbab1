// TFSyncMainCommon: the run's windows as the host profile asks for them
// (progress window, results window, preview window, conflict prompt) and bringing the program to the front.
// None of them exists in a silent ("/S") program.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QPointer>
#include <QScreen>

#include "foundation/NxGlobal.h"
#include "platform/Process.h"
#include "gui/Choice.h"
#include "gui/CopyingStatus.h"
#include "gui/GetInput.h"
#include "gui/Progress.h"
#include "gui/ShowStuff.h"
#include "gui/SyncConflictPrompt.h"
#include "gui/SyncStatus.h"
#include "gui/TarvListProgress.h"
#include "foundation/UserIO.h"
#include "gui/main/TarvMainFormCommon.h"
#include "gui/profile/TarvGet2Inputs.h"
#include "gui/settings/SyncSafetyConfirmations.h"

// Makes the windows a run shows its state in and asks its questions through. The progress, list
// and preview windows belong to the caller, while the results window stays with the main window
// and is made on first use. The progress window is also noted in CurrentProgressWindow, where
// BringProgramToFront later finds it to restore and focus it. The list window takes the place of
// the thread's shared progress form during a listing and hands that place back when destroyed. The
// prompts block in exec() and then return what the user chose.
std::unique_ptr<TCopyingStatusView> TFSyncMainCommon::CreateCopyingStatusView() {
  if (Silent) return nullptr;
  auto Window = std::make_unique<TFCopyingStatus>(this);
  Window->RestartAsRoot = [this] { return RestartAsRoot(); };
  CurrentProgressWindow = Window.get();
  return Window;
}

// Starts a second copy through pkexec and then ends this one. True means that copy was launched;
// on false this program keeps running as it is.
bool TFSyncMainCommon::RestartAsRoot(bool Forced, bool CloseNow) {
  const bool Yes = UserDecision(
      u"Running the program as root will enable access to all files and fix most \"Permission Denied\" errors.\r\n\r\n"
      u"However, it also enables you to create profiles that delete or replace operating system files, possibly "
      u"making the system unusable if you're not careful.\r\n\r\nWould you like to run this program as root?",
      false, false, true, 0);
  if (RunningAsRoot() || !Yes) return false;
  (void)Forced;  // a "No" never restarts: there is no helper to hand the choice to
  const std::string Pkexec = FindProgramInPath("pkexec");
  const std::string Self = CurrentExecutablePath();
  if (Pkexec.empty() || Self.empty()) {
    UserMessage("The program cannot restart itself as root here: pkexec (Debian's package \"pkexec\") is not "
                "installed. To copy system files, quit the program and start it again as root.");
    return false;
  }
  // pkexec starts the program with a clean environment: the display it
  // shows on is handed over explicitly.
  std::vector<std::string> Argv = {Pkexec, "env"};
  // Variables that are not set are left out. With only DISPLAY=:0 set, the command becomes pkexec
  // env DISPLAY=:0 followed by this program's path.
  for (const char* Name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    if (const char* Value = ::getenv(Name)) Argv.push_back(std::string(Name) + "=" + Value);
  Argv.push_back(Self);
  if (SpawnDetached(Argv) != 0) {
    UserMessage("The program could not be restarted as root: pkexec could not be started.");
    return false;
  }
  // Reached after a successful launch, so a failed one cannot close the program. Without CloseNow
  // the window stays open and just CloseAppNow is set.
  if (CloseNow)
    close();
  else
    CloseAppNow = true;
  return true;
}

TCopyingResultView* TFSyncMainCommon::GetCopyingResultForm() {
  // Made and handed out on the main thread only; other threads skip their
  // update.
  if (Silent || !IsMainThread()) return nullptr;
  // The same window is handed out on later calls, until CloseResultsWindow destroys it.
  if (!CopyingResult) CopyingResult = std::make_unique<TFCopyingResult>(this);
  return CopyingResult.get();
}

// Does not create the window: the result is null until GetCopyingResultForm has made one.
TCopyingResultView* TFSyncMainCommon::ExistingCopyingResultForm() { return CopyingResult.get(); }

// Pointers handed out earlier dangle after this; the next GetCopyingResultForm makes a new window.
void TFSyncMainCommon::CloseResultsWindow() { CopyingResult.reset(); }

// The effective user counts, not the one who logged on, so a copy started through pkexec is root
// here.
bool TFSyncMainCommon::RunningAsRoot() const { return ::geteuid() == 0; }

namespace {

// A window that exists, shows and is enabled can take the focus.
bool CanTakeFocus(const QWidget* W) { return W != nullptr && W->isVisible() && W->isEnabled(); }

void GiveFocus(QWidget* W) {
  W->raise();
  W->activateWindow();
}

}  // namespace

void TFSyncMainCommon::BringProgramToFront() { BringProgramToFront(false); }

void TFSyncMainCommon::BringProgramToFront(bool RestartDisplay) {
  if (Silent || FormShowRunning()) return;
  if (!isVisible()) {
    // Centres the hidden window before it shows. On a free area of 1920 x 1080 at the origin, an
    // 800 x 600 window moves to 959 - 399 = 560 and 539 - 299 = 240.
    if (QScreen* Screen = QGuiApplication::primaryScreen())
      move(Screen->availableGeometry().center() - rect().center());
    show();
  }
  if (isMinimized()) showNormal();
  // Lets the show and restore requests take effect before the next step looks at which windows are
  // visible or active. Other event handlers can run here as well.
  QCoreApplication::processEvents();
  RestoreRunWindows();
  QCoreApplication::processEvents();
  if (QWidget* Active = QApplication::activeWindow()) Active->raise();
  raise();
  activateWindow();
  QCoreApplication::processEvents();
  // Comes after the main window was raised, so that a window waiting for the user ends up above
  // it.
  BringVisibleWindowsToFront();
  if (RestartDisplay) RestartDisplayRefresh();
}

void TFSyncMainCommon::RestoreRunWindows() {
  // Null when the window was freed meanwhile or is of another type; both cases skip the steps
  // below.
  auto* Progress = qobject_cast<TFCopyingStatus*>(CurrentProgressWindow.data());
  if (Progress != nullptr && Progress->KeepVisible && !Progress->isVisible()) Progress->show();
  if (Progress != nullptr && Progress->isVisible() && Progress->isMinimized()) {
    Progress->showNormal();
    GiveFocus(Progress);
  }
  ProgressWindowHidden = false;
  // A shared form with a ShowCount of zero is left alone, even if it still exists.
  if (TFProgressForm* Shared = ThreadProgressForm(); Shared != nullptr && Shared->ShowCount > 0) {
    if (!Shared->isVisible()) Shared->show();
    if (Shared->isMinimized()) Shared->showNormal();
    GiveFocus(Shared);
  }
  if (isMinimized()) showNormal();
}

void TFSyncMainCommon::BringVisibleWindowsToFront() {
  if (!isVisible() && QApplication::activeWindow() == nullptr) return;
  // The preview gets the focus first; a waiting window found below then takes it over and lies
  // above the preview.
  if (CanTakeFocus(FSyncStatus)) GiveFocus(FSyncStatus);
  // Then the first window that waits for the user, in this order.
  QWidget* const Waiting[] = {QApplication::activeModalWidget(),
                              ExistingFChoice(),
                              CurrentInputForm(),
                              OpenMultiInputDialog.data(),
                              ThreadProgressForm(),
                              CurrentLogOnDialog.data(),
                              CurrentProgressWindow.data()};
  // The preview can also be the active modal window. It is passed over here so that the search
  // goes on to the next candidate.
  for (QWidget* W : Waiting)
    if (CanTakeFocus(W) && W != FSyncStatus.data()) {
      GiveFocus(W);
      return;
    }
}

int32_t TFSyncMainCommon::AskTwoChoices(const WideString& Caption, const std::vector<WideString>& Lines,
                                        const WideString& First, const WideString& Second) {
  if (Silent) return 0;
  // The answer is read from ChoiceResult after the box closes, not from exec(). Without a box the
  // result is 0, as in a silent program.
  std::unique_ptr<TFShowStuff> Box(
      CreateShowStuffFormWithChoices(WideToUtf8(Caption), WideToUtf8(First), WideToUtf8(Second), false));
  if (!Box) return 0;
  QStringList Text;
  for (const WideString& L : Lines) Text << QString::fromUtf16(L.data(), static_cast<qsizetype>(L.size()));
  Box->Memo1->setPlainText(Text.join(QLatin1Char('\n')));
  (void)Box->exec();
  return Box->ChoiceResult;
}

namespace {

QString QtText(const WideString& Text) { return QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size())); }

// The list window of one listing: its Cancel reaches the run (cancel
// value, copiers stopped, the cancel no longer suppressed); freed with it.
class TListProgressWindow : public TListProgressView, public IListProgressProfile {
 public:
  explicit TListProgressWindow(tSyncProfileRun& Run) : run_(Run) {
    // The shared progress form stays alive (the run holds it), hidden,
    // and comes back when the listing ends.
    previous_ = ThreadProgressForm();
    if (previous_ && previous_->isVisible()) previous_->hide();
    TFListProgress* Form = nullptr;
    SafeCreateForm(Form);
    form_ = Form;
    if (!form_) return;
    // From here on, code that asks for the thread's progress form gets this list window.
    SetThreadProgressForm(form_);
    form_->ListProfile = this;
    ShowProgressText(form_, u"Building File List", true, WideString(), false);
  }
  ~TListProgressWindow() override {
    if (!form_) return;
    // Cut first, so that the form cannot call back into this object while it is being destroyed.
    form_->ListProfile = nullptr;
    // If another form has been registered since, it stays. previous_ is a QPointer, so a form
    // freed during the listing is handed back as null rather than dangling.
    if (ThreadProgressForm() == form_.data()) {
      EndProgress(form_, false);
      SetThreadProgressForm(previous_);
    }
    delete form_.data();
  }
  bool Made() const { return !form_.isNull(); }
  void ShowCounters(const WideString& Title, const WideString& Folder, int64_t Found, int64_t Filtered,
                    int64_t Added) override {
    if (!form_) return;
    // An empty title keeps the one already shown, while the folder and the three counts are
    // replaced on each call.
    if (!Title.empty()) form_->Label1->setText(QtText(Title));
    form_->lbPath->setText(QtText(Folder));
    form_->lbEntriesFound->setText(QString::number(Found));
    form_->lbFiltered->setText(QString::number(Filtered));
    form_->lbEntriesAdded->setText(QString::number(Added));
  }
  // run_ is a plain reference, so the run must outlive this window.
  void SetCancelValue(int32_t Value) override { run_.CancelRequest.store(Value); }
  void AbortCopiers() override { run_.AbortCopiers(); }
  void ClearRunStateFlag() override { run_.SuppressCancel = false; }

 private:
  tSyncProfileRun& run_;
  QPointer<TFListProgress> form_;
  QPointer<TFProgressForm> previous_;
};

}  // namespace

std::unique_ptr<TListProgressView> TFSyncMainCommon::CreateListProgressView(tSyncProfileRun& Run) {
  if (Silent) return nullptr;
  auto Window = std::make_unique<TListProgressWindow>(Run);
  // Creating the form can fail; the caller then gets null instead of a window without a form.
  if (!Window->Made()) return nullptr;
  return Window;
}

std::unique_ptr<TPreviewView> TFSyncMainCommon::CreatePreviewView() {
  if (Silent) return nullptr;
  return std::make_unique<TFSyncStatus>(this);
}

bool TFSyncMainCommon::AskConflictDirection(const std::vector<WideString>& Paths, bool& CopyToRight,
                                            bool& CopyToLeft) {
  // Cleared before the first return, so both directions are false whenever no choice was made.
  CopyToRight = CopyToLeft = false;
  if (Silent || Paths.empty()) return false;
  // The list progress window does not stay above the prompt.
  if (TFProgressForm* F = ThreadProgressForm()) F->hide();
  auto Prompt = std::make_unique<TFConflictPrompt>(this);
  QStringList Lines;
  for (const WideString& P : Paths) Lines << QString::fromUtf16(P.data(), static_cast<qsizetype>(P.size()));
  Prompt->memFiles->setPlainText(Lines.join(QLatin1Char('\n')));
  Prompt->lbFiles->setText(QStringLiteral("Files Affected: %1").arg(Lines.size()));
  const bool WasVisible = isVisible();
  const int Result = Prompt->exec();
  // Puts the main window back to shown or hidden if that changed while the prompt was open.
  if (isVisible() != WasVisible) setVisible(WasVisible);
  if (Result != QDialog::Accepted) return false;
  CopyToRight = Prompt->CopyToRight;
  CopyToLeft = Prompt->CopyToLeft;
  // Accepting the prompt without a direction counts as no answer.
  return CopyToRight || CopyToLeft;
}
