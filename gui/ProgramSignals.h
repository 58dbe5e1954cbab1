// What both programs need before and around their Qt main loop: whether
// there is a display to open windows on, and SIGTERM turned into a call on
// the main loop.
#pragma once

#include <functional>

class QObject;
class QSocketNotifier;

// True when DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM names a display;
// otherwise says so on standard error under the name Program.
bool DisplayAvailable(const char* Program);

// While it lives, SIGTERM calls OnTerm once on the main loop: the signal
// handler only writes a byte to a socket pair that the loop watches.
// Destroying it restores the default action and closes the pair. One at a
// time per process.
class TTermSignalWatch {
 public:
  TTermSignalWatch(QObject* Parent, std::function<void()> OnTerm);
  ~TTermSignalWatch();
  TTermSignalWatch(const TTermSignalWatch&) = delete;
  TTermSignalWatch& operator=(const TTermSignalWatch&) = delete;

 private:
  QSocketNotifier* notifier_ = nullptr;
};
