#include "gui/ProgramSignals.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

int gTermPipe[2] = {-1, -1};

void OnTermSignal(int) {
  const char B = 1;
  (void)!::write(gTermPipe[1], &B, 1);
}

bool Set(const char* Name) {
  const char* V = std::getenv(Name);
  return V != nullptr && *V != '\0';
}

}  // namespace

bool DisplayAvailable(const char* Program) {
  if (Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM")) return true;
  std::fprintf(stderr,
               "%s: no display found (DISPLAY and WAYLAND_DISPLAY are not set).\n"
               "Start it on a desktop, with QT_QPA_PLATFORM=offscreen, or under xvfb-run.\n",
               Program);
  return false;
}

TTermSignalWatch::TTermSignalWatch(QObject* Parent, std::function<void()> OnTerm) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gTermPipe) != 0) return;
  notifier_ = new QSocketNotifier(gTermPipe[0], QSocketNotifier::Read, Parent);
  QSocketNotifier* Notifier = notifier_;
  QObject::connect(Notifier, &QSocketNotifier::activated, Parent, [Notifier, OnTerm = std::move(OnTerm)] {
    char B;
    (void)!::read(gTermPipe[0], &B, 1);
    Notifier->setEnabled(false);
    OnTerm();
  });
  struct sigaction Act {};
  Act.sa_handler = OnTermSignal;
  sigemptyset(&Act.sa_mask);
  ::sigaction(SIGTERM, &Act, nullptr);
}

TTermSignalWatch::~TTermSignalWatch() {
  ::signal(SIGTERM, SIG_DFL);
  delete notifier_;
  for (int& Fd : gTermPipe)
    if (Fd >= 0) ::close(std::exchange(Fd, -1));
}
