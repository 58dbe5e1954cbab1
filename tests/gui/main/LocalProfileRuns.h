// A fixture for local profiles stored with "ADD" and run unattended with
// "/RUNX= /S" as a user would: the folders "left" and "right" of the
// temporary folder, one settings file, and the text of the run's log.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/gui/main/ProgramRunner.h"
#include "tests/support/TestPoint.h"
#include "tests/support/TestSupport.h"

namespace programtest {

class LocalProfileRunTest : public ProgramTest {
 public:
  void SetUp() override {
    ProgramTest::SetUp();
    for (const char* Sub : {"left", "right", "logs"}) {
      ::mkdir(Temp.Sub(Sub).c_str(), 0755);
      ::chmod(Temp.Sub(Sub).c_str(), 0777);
    }
  }
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  std::string L() const { return Temp.Sub("left"); }
  std::string R() const { return Temp.Sub("right"); }
  // Runs the program with the settings file (a fixture may run it otherwise).
  virtual TRun Run(std::vector<std::string> Args) {
    Args.push_back("/INI=" + Cfg());
    return RunProgram(Args, Env(), Temp.Path());
  }
  void Add(const std::string& Name, const std::vector<std::string>& Settings) {
    std::vector<std::string> Args = {"ADD", "/NEWNAME=" + Name, "/LEFT=" + L() + "/", "/RIGHT=" + R() + "/"};
    Args.insert(Args.end(), Settings.begin(), Settings.end());
    const TRun T = Run(Args);
    ASSERT_EQ(T.Status, 0) << T.Err;
  }
  // Runs the stored profile unattended; Log gets the run's log text.
  TRun RunX(const std::string& Name) {
    testsupport::RemoveTree(Temp.Sub("logs"));
    ::mkdir(Temp.Sub("logs").c_str(), 0777);
    ::chmod(Temp.Sub("logs").c_str(), 0777);
    const TRun T = Run({"/RUNX=" + Name, "/S", "/LOGPATH=" + Temp.Sub("logs")});
    Log.clear();
    if (DIR* D = ::opendir(Temp.Sub("logs").c_str())) {
      while (dirent* E = ::readdir(D))
        if (E->d_name[0] != '.') Log += testsupport::ReadFile(Temp.Sub("logs") + "/" + E->d_name);
      ::closedir(D);
    }
    return T;
  }

  std::string Log;
};

// The same with a test point the program stops at while Point is set (made
// before the run, served from another thread).
class PointedProfileRunTest : public LocalProfileRunTest {
 protected:
  TRun Run(std::vector<std::string> Args) override {
    Args.push_back("/INI=" + Cfg());
    std::vector<std::string> E = Env();
    if (Point) E.push_back(Point->EnvEntry());
    return RunProgram(Args, E, Temp.Path());
  }
  std::unique_ptr<testsupport::TTestPoint> Point;
};

}  // namespace programtest
