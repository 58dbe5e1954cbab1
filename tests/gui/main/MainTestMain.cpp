// The main of the main program's tests: a fresh test home with its own
// XDG_CONFIG_HOME, a QApplication on the offscreen platform, then the tests.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <QApplication>

#include "foundation/NxGlobal.h"
#include "gui/NxTranslateForms.h"
#include "gui/QtMainThread.h"
#include "platform/MainThread.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/TestSupport.h"

// --save-grabs=FOLDER makes the editor test save a picture of each category;
// --dark-palette gives the application a dark palette (for such pictures).
std::string guitest::SaveGrabsFolder;

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  bool Dark = false;
  for (int I = 1; I < argc; ++I) {
    if (::strncmp(argv[I], "--save-grabs=", 13) == 0) guitest::SaveGrabsFolder = argv[I] + 13;
    if (::strcmp(argv[I], "--dark-palette") == 0) Dark = true;
  }
  const std::string Root = testsupport::PrepareTestHome();
  if (Root.empty()) return 2;
  // Offscreen; an offscreen platform with options (a screen's size) stays.
  const char* Platform = ::getenv("QT_QPA_PLATFORM");
  if (Platform == nullptr || ::strncmp(Platform, "offscreen", 9) != 0) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string Runtime = Root + "/runtime";
  ::mkdir(Runtime.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", Runtime.c_str(), 1);
  ::setenv("CORVELLE_RUNTIME_DIR", Runtime.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (Root + "/home/.config").c_str(), 1);
  int Rc;
  {
    QApplication App(argc, argv);
    if (Dark) QApplication::setPalette(guitest::DarkPalette());
    ThreadLogContext.IsMainThread = true;
    // The process's own main loop belongs to this thread, whichever thread
    // (a child program's reader, a run) would ask for it first.
    (void)MainThread();
    InstallFormTranslator();
    Rc = RUN_ALL_TESTS();
    FreeSharedDialogs();
  }
  testsupport::RemoveTree(Root);
  return Rc;
}
