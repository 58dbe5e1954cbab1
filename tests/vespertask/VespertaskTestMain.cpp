// The main of Vespertask's tests: a fresh test home with its own
// XDG_CONFIG_HOME and XDG_RUNTIME_DIR, a QApplication on the offscreen
// platform, the process in the scheduler role, then the tests.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>

#include "foundation/NxGlobal.h"
#include "gui/NxTranslateForms.h"
#include "gui/QtMainThread.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/TestSupport.h"

std::string guitest::SaveGrabsFolder;

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // --save-grabs=FOLDER: the status window's picture goes there.
  for (int I = 1; I < argc; ++I)
    if (std::string(argv[I]).rfind("--save-grabs=", 0) == 0) guitest::SaveGrabsFolder = std::string(argv[I]).substr(13);
  const std::string Root = testsupport::PrepareTestHome();
  if (Root.empty()) return 2;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string Runtime = Root + "/runtime";
  ::mkdir(Runtime.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", Runtime.c_str(), 1);
  ::setenv("CORVELLE_RUNTIME_DIR", Runtime.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (Root + "/home/.config").c_str(), 1);
  SetHostRole(THostRole::Scheduler);
  int Rc;
  {
    QApplication App(argc, argv);
    ThreadLogContext.IsMainThread = true;
    QtMainThread Main;
    InstallQtMainLoop(&Main, nullptr);
    InstallFormTranslator();
    Rc = RUN_ALL_TESTS();
    FreeSharedDialogs();
    UninstallQtMainLoop();
  }
  testsupport::RemoveTree(Root);
  return Rc;
}
