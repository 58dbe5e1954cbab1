// The main of every test program without windows: points HOME, TEMP and
// TMPDIR at a fresh folder so that no test touches the real home, then runs
// the tests.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestSupport.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const std::string Root = testsupport::PrepareTestHome();
  if (Root.empty()) return 2;
  const int Rc = RUN_ALL_TESTS();
  testsupport::RemoveTree(Root);
  return Rc;
}
