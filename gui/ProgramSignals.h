// What both programs need before and around their Qt main loop: whether
// there is a display to open windows on, and SIGTERM turned into a call on
// the main loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

class QObject;
class QSocketNotifier;

// True when DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM names a display;
// otherwise says so on standard error under the name Program.
bool DisplayAvailable(const char* Program);

// While it lives, SIGTERM (and SIGINT, SIGHUP alike) calls OnTerm once on the main loop: the signal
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

// While it lives and the environment variable CORVELLE_WINDOW_STATS names a
// file, counts what the application puts on a screen: platform windows
// created, windows shown, paint and expose events. The destructor writes
// "created=N shown=N painted=N open=N" (open: the platform windows still
// there) into that file, replacing it; a file that cannot be written is
// left alone. Without the variable it does nothing. Main thread only.
class TWindowStatistics {
 public:
  TWindowStatistics();
  ~TWindowStatistics();
  TWindowStatistics(const TWindowStatistics&) = delete;
  TWindowStatistics& operator=(const TWindowStatistics&) = delete;

 private:
  class Filter;
  std::unique_ptr<Filter> filter_;
  std::string file_;
};
