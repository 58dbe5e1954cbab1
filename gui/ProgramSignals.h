// What both programs need before and around their Qt main loop: whether
// there is a display to open windows on, and SIGTERM turned into a call on
// the main loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QObject;
class QSocketNotifier;

// True when DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM names a display. A
// platform without a screen (QT_QPA_PLATFORM "offscreen" or "minimal", with
// or without options) is none, unless CORVELLE_OFFSCREEN_IS_DISPLAY is set
// (the test suite's windows, which nobody sees, are driven by the tests).
bool DisplayAvailable();
// "offscreen" or "minimal" when QT_QPA_PLATFORM names one of these platforms
// without a screen (and CORVELLE_OFFSCREEN_IS_DISPLAY is not set), else "".
std::string ScreenlessPlatform();
// Says on standard error, under the name Program, that no display was found
// and that this command line needs a window; returns the exit status 2.
int RefuseWithoutDisplay(const char* Program);

// The arguments handed to the QApplication while it lives: the program's own,
// plus "-platform offscreen" when Offscreen (a command line served without a
// window, without a display). Without XDG_RUNTIME_DIR it points Qt, for its
// start only, at the private lock folder, so that Qt neither warns nor makes
// a "runtime-<user>" folder in the temporary folder; Restore() (called once
// the QApplication exists) takes the variable away again, so that programs
// started later see the environment as it was.
class TQtArguments {
 public:
  TQtArguments(int Argc, char** Argv, bool Offscreen);
  ~TQtArguments() { Restore(); }
  TQtArguments(const TQtArguments&) = delete;
  TQtArguments& operator=(const TQtArguments&) = delete;
  int& Argc() { return argc_; }
  char** Argv() { return argv_.data(); }
  void Restore();

 private:
  std::vector<std::string> storage_;
  std::vector<char*> argv_;
  int argc_ = 0;
  bool setRuntime_ = false;
};

// While it lives, SIGTERM, SIGINT and SIGHUP call OnTerm once on the main
// loop (a run is cancelled and closed, not cut off); when OnHangUp is given,
// SIGHUP calls it instead, each time. The signal handler only writes the
// signal's number to a socket pair that the loop watches. Destroying it
// restores the default actions and closes the pair. One at a time per
// process. AlsoInterrupt is kept for callers; SIGINT always ends.
class TTermSignalWatch {
 public:
  // True once SIGTERM, SIGINT or an ending SIGHUP arrived while a watch
  // lived: the program is closing, and a box it would open now has nobody
  // to answer it (the watch's call closed the boxes that were open).
  static bool EndingSignalArrived();

 public:
  TTermSignalWatch(QObject* Parent, std::function<void()> OnTerm, bool AlsoInterrupt = false,
                   std::function<void()> OnHangUp = nullptr);
  ~TTermSignalWatch();
  TTermSignalWatch(const TTermSignalWatch&) = delete;
  TTermSignalWatch& operator=(const TTermSignalWatch&) = delete;

 private:
  QSocketNotifier* notifier_ = nullptr;
  std::vector<int> signals_;
};

// While it lives and the environment variable CORVELLE_WINDOW_STATS names a
// file, counts what the application puts on a screen: platform windows
// created, windows shown, paint and expose events. The destructor writes
// "created=N shown=N painted=N open=N windows=N" and a line "names=A,B"
// (open: the platform windows still there; windows: the window objects,
// shown or not; names: the object names of the windows shown, sorted) into
// that file, replacing it; a file that cannot be written is left alone.
// Without the variable it does nothing. Main thread only.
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
