// The main window made in process for the tests: a fresh HOME and settings
// file per test, the window made with a given command line and its settings
// file opened through "/INI=".
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/profile/SyncProfileBaseClass_schedule.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "gui/main/SyncMain.h"
#include "tests/foundation/SavedEnvironment.h"
#include "tests/support/TestSupport.h"

class MainWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", Temp.Sub("home").c_str(), 1);
    ::mkdir(Temp.Sub("home").c_str(), 0755);
    ::setenv("XDG_CONFIG_HOME", Temp.Sub("config").c_str(), 1);
  }
  void TearDown() override {
    Window.reset();
    // A window made with "/RUNX=" marks the whole process as one that runs
    // a single profile (its next runs are not computed): the next test's
    // window must not inherit it.
    RunsSingleProfile = false;
  }
  // Makes the window (in place of the last one) with Params as the command
  // line and opens Cfg as its settings file (through "/INI=").
  TFSyncMain& Make(std::vector<std::string> Params = {}) {
    Window.reset();
    Params.push_back("/INI=" + Cfg());
    std::vector<std::string> Line = {"/opt/corvelle/bin/CorvelleSynchronizer"};
    Line.insert(Line.end(), Params.begin(), Params.end());
    SetCommandLineArgs(Line);
    Window = std::make_unique<TFSyncMain>();
    Window->OpenINIFile(false);
    return *Window;
  }
  std::string Cfg() const { return Temp.Sub("x.cfg"); }
  // The program run as a child: private folders, offscreen.
  std::vector<std::string> ChildEnv() const {
    for (const char* Sub : {"tmp", "runtime"}) ::mkdir(Temp.Sub(Sub).c_str(), 0700);
    std::vector<std::string> E = {"HOME=" + Temp.Sub("home"), "TMPDIR=" + Temp.Sub("tmp"),
                                  "XDG_CONFIG_HOME=" + Temp.Sub("config"), "PATH=/usr/bin:/bin",
                                  "QT_QPA_PLATFORM=offscreen", "CORVELLE_OFFSCREEN_IS_DISPLAY=1", "XDG_RUNTIME_DIR=" + Temp.Sub("runtime"),
                                  "CORVELLE_RUNTIME_DIR=" + Temp.Sub("runtime")};
    if (const char* Lsan = ::getenv("LSAN_OPTIONS")) E.push_back(std::string("LSAN_OPTIONS=") + Lsan);
    // A profile stores the computer's name, which comes from these; the
    // program must see the one this process stores.
    for (const char* Var : {"HOSTNAME", "HOST", "COMPUTERNAME", "USER", "USERNAME"})
      if (const char* Value = ::getenv(Var)) E.push_back(std::string(Var) + "=" + Value);
    return E;
  }

  SavedEnvironment Saved{"HOME", "XDG_CONFIG_HOME"};
  testsupport::ScopedTempDir Temp;
  std::unique_ptr<TFSyncMain> Window;
};
