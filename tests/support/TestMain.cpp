// The main of every test program: points HOME, TEMP and TMPDIR at a fresh
// folder so that no test touches the real home, then runs the tests.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/TestSupport.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::signal(SIGPIPE, SIG_IGN);
  const char* Outer = ::getenv("TMPDIR");
  std::string Pattern = std::string(Outer && *Outer ? Outer : "/tmp") + "/corvelle-test.XXXXXX";
  if (::mkdtemp(Pattern.data()) == nullptr) return 2;
  ::chmod(Pattern.c_str(), 0755);
  const std::string Home = Pattern + "/home";
  const std::string Temp = Pattern + "/tmp";
  ::mkdir(Home.c_str(), 0755);
  ::mkdir(Temp.c_str(), 0777);
  ::chmod(Temp.c_str(), 01777);
  ::setenv("HOME", Home.c_str(), 1);
  ::setenv("TEMP", Temp.c_str(), 1);
  ::setenv("TMP", Temp.c_str(), 1);
  ::setenv("TMPDIR", Temp.c_str(), 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  const int Rc = RUN_ALL_TESTS();
  testsupport::RemoveTree(Pattern);
  return Rc;
}
