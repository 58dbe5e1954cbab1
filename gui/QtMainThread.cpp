// The Qt main loop: queued and blocking calls, main-thread timers, message
// boxes for the engine's questions, and their installation.
#include "gui/QtMainThread.h"
#include "gui/Choice.h"
#include "gui/Decision.h"
#include "gui/GetInput.h"
#include "gui/ProgramSignals.h"
#include "gui/Progress.h"
#include "gui/SyncNotificationDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "host/TarvProfile.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxTranslate.h"
#include "gui/ElControls.h"
#include "gui/NxForm.h"
#include "platform/WideString.h"

// Carries work from any thread to the Qt main thread and shows the engine's messages and questions
// there. Post, Send and timers started by workers become queued events of context_, which run when
// the main thread's event loop does. A timer is known by its id in live_ from the moment
// StartTimer returns, while its QTimer is made and destroyed on the main thread. Message boxes run
// through RunBox, which keeps Quit off meanwhile. RunGuarded reports exceptions from posted calls
// and timers, and swallows any exception the report itself throws, because it is noexcept.
void RunGuarded(const std::function<void()>& Call, const char* Where) noexcept {
  try {
    Call();
    return;
  } catch (const std::exception& E) {
    try {
      HandleCaughtException(E, Where);
    } catch (...) {
    }
  } catch (...) {
    try {
      HandleCaughtException(std::runtime_error("unknown exception"), Where);
    } catch (...) {
    }
  }
}

// ---- QtMainThread -----------------------------------------------------------------

QtMainThread::QtMainThread() : context_(new QObject) {}

QtMainThread::~QtMainThread() {
  // Deleting context_ also discards the calls still queued for it, so none of them can reach this
  // object later.
  for (auto& Entry : timers_) delete Entry.second;
  delete context_;
}

// context_ belongs to the thread that constructed it, which therefore defines the main thread.
bool QtMainThread::IsMainThread() const { return QThread::currentThread() == context_->thread(); }

void QtMainThread::ProcessEvents() {
  if (IsMainThread()) QCoreApplication::processEvents();
}

void QtMainThread::ActivateApplication() {
  // Posted because windows may be touched on the main thread only, while any thread may ask for
  // this.
  Post([] {
    QWidget* Active = QApplication::activeWindow();
    // The active window is left out here and raised after the others, so it ends up on top of
    // them.
    for (QWidget* W : QApplication::topLevelWidgets())
      if (W->isVisible() && W != Active) {
        if (W->isMinimized()) W->showNormal();
        W->raise();
      }
    QWidget* Front = Active;
    if (Front == nullptr)
      for (QWidget* W : QApplication::topLevelWidgets())
        if (W->isVisible() && (W->windowFlags() & Qt::Window) && !(W->windowFlags() & Qt::Popup)) Front = W;
    if (Front != nullptr) {
      Front->raise();
      Front->activateWindow();
    }
  });
}

void QtMainThread::Post(std::function<void()> Call) {
  // Queued even when the caller is on the main thread, so Call never runs inside Post and the
  // posting order holds.
  QMetaObject::invokeMethod(
      context_, [Call = std::move(Call)] { RunGuarded(Call, "Call on the main thread"); }, Qt::QueuedConnection);
}

void QtMainThread::Send(const std::function<void()>& Call) {
  // A blocking queued call to one's own thread would wait for itself for ever, so the call is made
  // directly.
  if (IsMainThread()) {
    Call();
    return;
  }
  // An exception must not pass through Qt's event loop, so it is caught on the main thread and
  // thrown again in the sender. Capturing Call and Error by reference works because the sender
  // waits until the lambda has finished.
  std::exception_ptr Error;
  QMetaObject::invokeMethod(
      context_,
      [&Call, &Error] {
        try {
          Call();
        } catch (...) {
          Error = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (Error) std::rethrow_exception(Error);
}

bool QtMainThread::IsLive(TimerId Id) {
  std::lock_guard<std::mutex> Lock(mutex_);
  return live_.count(Id) != 0;
}

TimerId QtMainThread::StartTimer(std::chrono::milliseconds Interval, bool Repeating, std::function<void()> Call) {
  TimerId Id;
  {
    std::lock_guard<std::mutex> Lock(mutex_);
    // The id is live before the QTimer exists, so the caller can stop the timer at once, even
    // while its creation is still queued.
    Id = nextId_++;
    live_.insert(Id);
  }
  if (IsMainThread()) {
    CreateTimer(Id, Interval, Repeating, std::move(Call));
  } else {
    // Queued like a posted call, so a StopTimer posted later comes after it.
    QMetaObject::invokeMethod(
        context_,
        [this, Id, Interval, Repeating, Call = std::move(Call)] { CreateTimer(Id, Interval, Repeating, Call); },
        Qt::QueuedConnection);
  }
  return Id;
}

void QtMainThread::CreateTimer(TimerId Id, std::chrono::milliseconds Interval, bool Repeating,
                               std::function<void()> Call) {
  if (!IsLive(Id)) return;  // stopped before it was made
  // Made here because a QTimer has to be started and stopped in the thread it belongs to.
  auto* Timer = new QTimer(context_);
  Timer->setSingleShot(!Repeating);
  Timer->setInterval(Interval);
  QObject::connect(Timer, &QTimer::timeout, context_, [this, Id, Repeating, Call = std::move(Call)] {
    // A worker may have stopped the timer while the removal of its QTimer is still queued; this
    // timeout is then ignored.
    if (!IsLive(Id)) return;
    // A one-shot timer is retired before its call runs, so a StopTimer on its own id from within
    // the call finds nothing and returns.
    if (!Repeating) {
      {
        std::lock_guard<std::mutex> Lock(mutex_);
        live_.erase(Id);
      }
      DestroyTimer(Id);
    }
    RunGuarded(Call, "Timer on the main thread");
  });
  timers_[Id] = Timer;
  Timer->start();
}

void QtMainThread::DestroyTimer(TimerId Id) {
  const auto It = timers_.find(Id);
  if (It == timers_.end()) return;
  It->second->stop();
  It->second->deleteLater();  // it may be the timer whose signal runs now
  timers_.erase(It);
}

void QtMainThread::StopTimer(TimerId Id) {
  {
    std::lock_guard<std::mutex> Lock(mutex_);
    // Stopping twice, or stopping a one-shot timer that has fired, ends here. Erasing the id keeps
    // later timeouts from calling out, but does not wait for a call already running.
    if (live_.erase(Id) == 0) return;
  }
  if (IsMainThread())
    DestroyTimer(Id);
  else
    QMetaObject::invokeMethod(context_, [this, Id] { DestroyTimer(Id); }, Qt::QueuedConnection);
}

// ---- Message boxes -------------------------------------------------------------------

namespace {

QMessageBox::Icon BoxIcon(TUserIcon Icon) {
  switch (Icon) {
    case TUserIcon::Information: return QMessageBox::Information;
    case TUserIcon::Warning: return QMessageBox::Warning;
    case TUserIcon::Question: return QMessageBox::Question;
    case TUserIcon::Error: return QMessageBox::Critical;
    case TUserIcon::None: break;
  }
  return QMessageBox::NoIcon;
}

// Runs a box modally as one modal phase, on top and in front.
int RunBox(QDialog& Box) {
  Box.setWindowFlag(Qt::WindowStaysOnTopHint);
  // Paired with EnableQuit in the destructor of Guard, so Quit comes back even if exec throws.
  DisableQuit();
  struct Enable {
    ~Enable() { EnableQuit(); }
  } Guard;
  // In front once it is up (exec shows it as a modal window).
  QTimer::singleShot(0, &Box, [&Box] {
    Box.raise();
    Box.activateWindow();
  });
  return Box.exec();
}

TUserAnswer Ask(const WideString& Question, const WideString& Caption, bool DefaultAnswer, bool CancelAllowed) {
  // A question asked once the program is ending (a SIGTERM that came before
  // the box) would wait for ever: it is answered as its box closed would be.
  if (TTermSignalWatch::EndingSignalArrived()) return CancelAllowed ? TUserAnswer::Cancel : TUserAnswer::No;
  QMessageBox Box(QMessageBox::Question, QStr(Caption), QStr(Question));
  QMessageBox::StandardButtons Buttons = QMessageBox::Yes | QMessageBox::No;
  if (CancelAllowed) Buttons |= QMessageBox::Cancel;
  Box.setStandardButtons(Buttons);
  Box.setDefaultButton(DefaultAnswer ? QMessageBox::Yes : QMessageBox::No);
  // Escape or closing the box counts as Cancel where that is allowed and otherwise as No, never as
  // Yes.
  Box.setEscapeButton(CancelAllowed ? QMessageBox::Cancel : QMessageBox::No);
  const int Result = RunBox(Box);
  if (Result == QMessageBox::Yes) return TUserAnswer::Yes;
  if (Result == QMessageBox::Cancel) return TUserAnswer::Cancel;
  return TUserAnswer::No;
}

}  // namespace

void QMessageBoxPresenter::ShowMessage(const WideString& Text, const WideString& Caption, TUserIcon Icon) {
  // Once the program is ending nobody closes a box: the text goes to
  // standard error instead.
  if (TTermSignalWatch::EndingSignalArrived()) {
    std::fprintf(stderr, "%s\n", WideToUtf8(Text).c_str());
    return;
  }
  QMessageBox Box(BoxIcon(Icon), QStr(Caption), QStr(Text), QMessageBox::Ok);
  RunBox(Box);
}

TUserAnswer QMessageBoxPresenter::AskQuestion(const WideString& Question, const WideString& Caption,
                                              bool DefaultAnswer, bool CancelAllowed) {
  return Ask(Question, Caption, DefaultAnswer, CancelAllowed);
}

TUserAnswer QMessageBoxPresenter::AskTimedQuestion(const WideString& Question, bool DefaultAnswer,
                                                   bool CancelAllowed, int32_t TimeOutSeconds) {
  const int32_t Result = AskQ(Question, DefaultAnswer, CancelAllowed, u"", TimeOutSeconds, 0, 0);
  // Only 1 means Yes: 0 gives No and -1 gives Cancel.
  return Result == 1 ? TUserAnswer::Yes : Result < 0 ? TUserAnswer::Cancel : TUserAnswer::No;
}

WideString QMessageBoxPresenter::AskInput(const WideString& Prompt, int32_t MaxLength, bool Masked) {
  // Masking can be added here but not taken away: if MaskedInput is already true, a call with
  // Masked false keeps it true. exchange returns the earlier value, which Guard puts back on every
  // way out.
  const bool WasMasked = MaskedInput.exchange(Masked || MaskedInput.load());
  struct Restore {
    bool Was;
    ~Restore() { MaskedInput = Was; }
  } Guard{WasMasked};
  WideString Answer;
  bool Cancelled = false;
  AskForInput(Answer, Prompt, MaxLength, Cancelled);
  // A cancelled input looks the same to the caller as an empty one.
  return Cancelled ? WideString() : Answer;
}

int32_t QMessageBoxPresenter::AskChoice(const WideString& Message, const std::vector<WideString>& Items,
                                       bool AllowCancel, int32_t Default) {
  return ::AskChoice(GetFChoice(), Message, Items, Default, AllowCancel);
}

bool QMessageBoxPresenter::BusyCursorShown() {
  const QCursor* Cursor = QGuiApplication::overrideCursor();
  return Cursor && Cursor->shape() == Qt::WaitCursor;
}

void QMessageBoxPresenter::SetBusyCursor(bool On) {
  // Qt keeps override cursors on a stack, so two calls with On need two without it. Switching off
  // pops the top cursor only if it is the wait cursor, leaving other overrides in place.
  if (On)
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  else if (BusyCursorShown())
    QGuiApplication::restoreOverrideCursor();
}

// ---- Installation -----------------------------------------------------------------

void InstallQtMainLoop(QtMainThread* Main, IUserPresenter* Presenter) {
  SetMainThread(Main);
  SetAppMessagePump([] {
    // Code that calls the pump in the middle of file work still finds its own errno afterwards.
    const int Saved = errno;
    QCoreApplication::processEvents();
    errno = Saved;
  });
  if (Presenter) SetUserPresenter(Presenter);
  InstallProgressWindow(true);
  InstallDecisions(true);
}

void FreeSharedDialogs() {
  if (TFProgressForm* Form = ThreadProgressForm()) EndProgress(Form, true);
  // EndProgress returns early when the form is not usable, for instance with progress display off,
  // and then frees nothing. This delete catches that case; after a normal end the pointer is null
  // and it does nothing.
  delete ThreadProgressForm();
  FreeFChoice();
  FreeFNotificationDlg();
}

void UninstallQtMainLoop() {
  // The main thread stays registered until the last step, so the other hooks are removed while it
  // is still in place.
  InstallProgressWindow(false);
  InstallDecisions(false);
  SetUserPresenter(nullptr);
  SetAppMessagePump(nullptr);
  SetMainThread(nullptr);
}
