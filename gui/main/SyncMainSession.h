// The main program without a window: a silent run that ends the program, a
// shell word, or only the global account values, carried out by the
// session alone (no main window is built). Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "gui/main/TarvMainFormCommon.h"

// The session of a command line that shows no window (RunsWithoutWindow):
// the main window's start, run list, shell word and end, without it.
class TWindowlessMain : public TSyncMainSession {
 public:
  // Reads the command line (CommonFormCreate).
  TWindowlessMain();
  ~TWindowlessMain() override;

  // Carries the command line out and ends the session; the exit status.
  int Run();
  // SIGTERM or SIGINT: runs are cancelled and the program ends after them.
  void Terminate();

  std::unique_ptr<tProfile> NewProfileObject() override;
  void PostToSession(std::function<void()> Call) override;

 private:
  // The run threads this session started ("RUN PROFILE") end first.
  void WaitForRunThreads();
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
