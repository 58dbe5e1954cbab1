// The main of the GUI tests: a fresh test home, then a QApplication on the
// offscreen platform (no display needed), then the tests. The option
// --save-grabs=FOLDER makes the sample-form test save pictures of its forms.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <cstring>
#include <string>

#include "foundation/NxGlobal.h"
#include "gui/QtMainThread.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/TestSupport.h"

std::string guitest::SaveGrabsFolder;

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int I = 1; I < argc; ++I)
    if (std::strncmp(argv[I], "--save-grabs=", 13) == 0) guitest::SaveGrabsFolder = argv[I] + 13;
  const std::string Root = testsupport::PrepareTestHome();
  if (Root.empty()) return 2;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string Runtime = Root + "/runtime";  // Qt wants one, private to its user
  ::mkdir(Runtime.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", Runtime.c_str(), 1);
  ::setenv("CORVELLE_RUNTIME_DIR", Runtime.c_str(), 1);
  int Rc;
  {
    QApplication App(argc, argv);
    ThreadLogContext.IsMainThread = true;
    Rc = RUN_ALL_TESTS();
    FreeSharedDialogs();
  }
  testsupport::RemoveTree(Root);
  return Rc;
}
