#include "gui/ProgramSignals.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QSocketNotifier>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>

#include "foundation/NxThreadCancel.h"
#include "platform/LockFolder.h"
#include "platform/PosixFile.h"

namespace {

int gTermPipe[2] = {-1, -1};

// SIGHUP re-reads the settings where the program asked for that (its waits
// go on); otherwise it ends the program as SIGTERM does.
volatile sig_atomic_t gHangUpReloads = 0;

volatile sig_atomic_t gEnding = 0;

void OnTermSignal(int Signal) {
  // A run blocked on a server has no loop to see the pipe: its waits end now.
  if (Signal != SIGHUP || gHangUpReloads == 0) {
    gEnding = 1;
    TThreadCancelScope::RequestProcessCancel();
  }
  const char B = static_cast<char>(Signal);
  (void)!::write(gTermPipe[1], &B, 1);
}

bool Set(const char* Name) {
  const char* V = std::getenv(Name);
  return V != nullptr && *V != '\0';
}

}  // namespace

std::string ScreenlessPlatform() {
  const char* V = std::getenv("QT_QPA_PLATFORM");
  if (V == nullptr) return std::string();
  const std::string Name = std::string(V).substr(0, std::string(V).find(':'));
  if (Name != "offscreen" && Name != "minimal") return std::string();
  // The test suite drives windows on the offscreen platform, in this
  // process and in the programs it starts; it says so with this variable.
  if (Set("CORVELLE_OFFSCREEN_IS_DISPLAY")) return std::string();
  return Name;
}

bool DisplayAvailable() {
  if (!ScreenlessPlatform().empty()) return false;
  return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM");
}

int RefuseWithoutDisplay(const char* Program) {
  const std::string Screenless = ScreenlessPlatform();
  const std::string Why = Screenless.empty() ? std::string("DISPLAY and WAYLAND_DISPLAY are not set")
                                             : "QT_QPA_PLATFORM=" + Screenless + " has no screen to show a window on";
  std::fprintf(stderr,
               "%s: no display found (%s), and this command line needs a window.\n"
               "Start it on a desktop or under xvfb-run; the switches that need no window (see --help) work without one.\n",
               Program, Why.c_str());
  return 2;
}

TQtArguments::TQtArguments(int Argc, char** Argv, bool Offscreen) {
  for (int I = 0; I < Argc; ++I) storage_.emplace_back(Argv[I]);
  if (Offscreen) {
    storage_.emplace_back("-platform");
    storage_.emplace_back("offscreen");
  }
  for (std::string& S : storage_) argv_.push_back(S.data());
  argv_.push_back(nullptr);
  argc_ = static_cast<int>(storage_.size());
  if (!Set("XDG_RUNTIME_DIR")) {
    const std::string Folder = PrivateLockFolder();
    if (!Folder.empty() && ::setenv("XDG_RUNTIME_DIR", Folder.c_str(), 1) == 0) setRuntime_ = true;
  }
}

void TQtArguments::Restore() {
  if (setRuntime_) ::unsetenv("XDG_RUNTIME_DIR");
  setRuntime_ = false;
}

TTermSignalWatch::TTermSignalWatch(QObject* Parent, std::function<void()> OnTerm, bool AlsoInterrupt,
                                   std::function<void()> OnHangUp) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gTermPipe) != 0) return;
  ::fcntl(gTermPipe[1], F_SETFL, O_NONBLOCK);
  notifier_ = new QSocketNotifier(gTermPipe[0], QSocketNotifier::Read, Parent);
  QObject::connect(notifier_, &QSocketNotifier::activated, Parent,
                   [OnTerm = std::move(OnTerm), OnHangUp, Termed = false]() mutable {
                     char B = 0;
                     if (::read(gTermPipe[0], &B, 1) != 1) return;
                     if (B == SIGHUP && OnHangUp) {
                       OnHangUp();
                     } else if (!Termed) {
                       Termed = true;
                       OnTerm();
                     }
                   });
  // An interrupt from the terminal and a hang-up end the program as SIGTERM
  // does (a run is cancelled and closed, not cut off), unless the program
  // reloads its settings on a hang-up.
  (void)AlsoInterrupt;
  gHangUpReloads = OnHangUp ? 1 : 0;
  signals_ = {SIGTERM, SIGINT, SIGHUP};
  struct sigaction Act {};
  Act.sa_handler = OnTermSignal;
  sigemptyset(&Act.sa_mask);
  for (const int Signal : signals_) ::sigaction(Signal, &Act, nullptr);
}

bool TTermSignalWatch::EndingSignalArrived() { return gEnding != 0; }

TTermSignalWatch::~TTermSignalWatch() {
  for (const int Signal : signals_) ::signal(Signal, SIG_DFL);
  delete notifier_;
  for (int& Fd : gTermPipe)
    if (Fd >= 0) ::close(std::exchange(Fd, -1));
}

class TWindowStatistics::Filter : public QObject {
 public:
  int Created = 0, Shown = 0, Painted = 0;
  // Every window object (a top-level widget) that got an event, shown or not.
  std::set<const QObject*> Windows;
  std::set<std::string> Names;  // of the windows shown

 protected:
  bool eventFilter(QObject* Object, QEvent* Event) override {
    if (auto* W = qobject_cast<QWidget*>(Object); W != nullptr && W->isWindow()) Windows.insert(W);
    switch (Event->type()) {
      case QEvent::PlatformSurface:
        if (qobject_cast<QWindow*>(Object) != nullptr &&
            static_cast<QPlatformSurfaceEvent*>(Event)->surfaceEventType() ==
                QPlatformSurfaceEvent::SurfaceCreated)
          ++Created;
        break;
      case QEvent::Show:
        if (auto* W = qobject_cast<QWidget*>(Object); W != nullptr && W->isWindow()) {
          ++Shown;
          if (!W->objectName().isEmpty()) Names.insert(W->objectName().toStdString());
        }
        break;
      case QEvent::Paint:
        ++Painted;
        break;
      case QEvent::Expose:
        if (qobject_cast<QWindow*>(Object) != nullptr) ++Painted;
        break;
      default:
        break;
    }
    return false;
  }
};

TWindowStatistics::TWindowStatistics() {
  const char* File = std::getenv("CORVELLE_WINDOW_STATS");
  if (File == nullptr || *File == '\0' || QCoreApplication::instance() == nullptr) return;
  file_ = File;
  filter_ = std::make_unique<Filter>();
  QCoreApplication::instance()->installEventFilter(filter_.get());
}

TWindowStatistics::~TWindowStatistics() {
  if (!filter_) return;
  if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeEventFilter(filter_.get());
  // A core application has no windows at all.
  const bool Gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
  std::string Text = "created=" + std::to_string(filter_->Created) + " shown=" + std::to_string(filter_->Shown) +
                     " painted=" + std::to_string(filter_->Painted) +
                     " open=" + std::to_string(Gui ? QGuiApplication::allWindows().size() : qsizetype{0}) +
                     " windows=" + std::to_string(filter_->Windows.size()) + "\nnames=";
  for (const std::string& Name : filter_->Names) Text += (Text.back() == '=' ? "" : ",") + Name;
  Text += "\n";
  PosixFd Fd;
  if (OpenFile(file_, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600, Fd) == 0)
    (void)WriteAll(Fd.Get(), Text.data(), Text.size());
}
