// The executable CorvelleSynchronizer run as a whole (offscreen, temporary
// HOME, TMPDIR and XDG_CONFIG_HOME): the windowless switches, the display
// check, the settings store it opens and what it writes at close.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/NxIniFiles.h"
#include "foundation/NxScramble.h"
#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "host/SchedulerNotice.h"
#include "platform/MainThread.h"
#include "platform/NxPipes.h"
#include "platform/WideString.h"
#include "tests/foundation/SavedEnvironment.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

class MainProgramTest : public ProgramTest {
 protected:
  std::string Prefs() const { return Temp.Sub("config") + "/CorvelleSynchronizer/"; }
  std::string UserCfg() const { return Prefs() + "CorvelleSynchronizer.cfg"; }
  std::string UserIni() const { return Prefs() + "CorvelleSynchronizer.ini"; }
  // Sets the location selector in the registry emulation of the test home.
  void SetSelector(const std::string& Value) {
    ::mkdir(Prefs().c_str(), 0777);
    ::chmod(Prefs().c_str(), 0777);
    WriteFile(UserIni(), "[**REGISTRY**]\nPreferences=" + Value + "\n");
  }
  std::string Selector() const {
    TNxIniFile Ini(Utf8ToWide(UserIni()));
    return Ini.ReadString(RegistrySection, "Preferences", "");
  }
  std::string Desktop() const { return Temp.Sub("config") + "/autostart/Vespertask.desktop"; }

};

TEST_F(MainProgramTest, LoginItemSwitchesNeedNoDisplay) {
  TRun R = RunProgram({"/AUTORUNON"}, Env(false), Temp.Path());
  EXPECT_EQ(R.Status, 0) << R.Err;
  const std::string Entry = ReadFile(Desktop());
  EXPECT_NE(Entry.find("Name=Vespertask\n"), std::string::npos);
  EXPECT_NE(Entry.find("Exec=\""), std::string::npos);
  EXPECT_EQ(Entry.find("/INI="), std::string::npos) << Entry;
  // The scheduler started at login reads the settings file in use, by its
  // whole path.
  R = RunProgram({"/INI=mine.cfg", "/AUTORUNON"}, Env(false), Temp.Path());
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_NE(ReadFile(Desktop()).find(" \"/STARTUP\" \"/INI=" + Temp.Path() + "/mine.cfg\"\n"), std::string::npos)
      << ReadFile(Desktop());
  R = RunProgram({"/AUTORUNON", "/AUTORUNOFF"}, Env(false), Temp.Path());
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_FALSE(Exists(Desktop()));
  WriteFile(Temp.Sub("config") + "/autostart/old.desktop", "[Desktop Entry]\nName=Vespertask\n");
  R = RunProgram({"x", "/AUTORUNOFF"}, Env(false), Temp.Path());
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_FALSE(Exists(Temp.Sub("config") + "/autostart/old.desktop"));
}

// Each install switch makes Vespertask start with the login (its autostart
// entry, started with "/STARTUP") and tells a listening Vespertask to start
// its timer; the program then stays open.
TEST_F(MainProgramTest, InstallSwitchesWriteTheAutostartEntryAndStartTheTimer) {
  SavedEnvironment Saved{"XDG_RUNTIME_DIR", "CORVELLE_RUNTIME_DIR"};
  ::setenv("XDG_RUNTIME_DIR", Temp.Sub("runtime").c_str(), 1);
  ::setenv("CORVELLE_RUNTIME_DIR", Temp.Sub("runtime").c_str(), 1);
  PlainMainLoop Loop;
  SetMainThread(&Loop);
  TPipeServer Scheduler("Scheduler");
  Scheduler.SetPipeName(kSchedulerMainPipe);
  std::vector<std::string> Got;
  Scheduler.OnPipeMessage = [&](void*, TPipeId, const std::string& D) { Got.push_back(D); };
  Scheduler.SetActive(true);
  ASSERT_TRUE(Scheduler.Active());
  const auto TimerStarted = [&] {
    for (const std::string& R : Got)
      if (R.size() == kSchedulerRecordSize && R[0] == 3) return true;  // the start-timer command
    return false;
  };
  for (const char* Switch : {"/INSTALLSERVICE", "/INSTALLTIMER", "/installscheduler"}) {
    SCOPED_TRACE(Switch);
    ::unlink(Desktop().c_str());
    Got.clear();
    const TRun R = RunProgram({"/INI=" + Temp.Sub("x.cfg"), Switch}, Env(), Temp.Path(), [&] {
      Loop.ProcessPending(std::chrono::milliseconds(20));
      return Exists(Desktop()) && TimerStarted();
    });
    EXPECT_EQ(R.Status, 0) << R.Err;
    const std::string Entry = ReadFile(Desktop());
    EXPECT_NE(Entry.find("Name=Vespertask\n"), std::string::npos) << Entry;
    EXPECT_NE(Entry.find("/Vespertask"), std::string::npos) << Entry;
    EXPECT_NE(Entry.find("/STARTUP"), std::string::npos) << Entry;
    EXPECT_TRUE(TimerStarted());
  }
  Scheduler.SetActive(false);
  SetMainThread(nullptr);
}

TEST_F(MainProgramTest, WithoutDisplayAWindowIsRefusedWith2) {
  for (const std::vector<std::string>& Args : std::vector<std::vector<std::string>>{{}, {"/autorunon"}}) {
    const TRun R = RunProgram(Args, Env(false), Temp.Path());
    EXPECT_EQ(R.Status, 2) << R.Err;
    EXPECT_NE(R.Err.find("no display found"), std::string::npos) << R.Err;
  }
  EXPECT_FALSE(Exists(Desktop()));  // "/autorunon" is not the switch
}

// Without a display "/UNINSTALL" asks on the terminal; no answer keeps the
// settings, and the login item goes all the same.
TEST_F(MainProgramTest, WithoutDisplayUninstallAsksOnTheTerminal) {
  SetSelector("2");
  WriteFile(UserCfg(), "");
  const TRun R = RunProgram({"/UNINSTALL", "/AUTORUNON"}, Env(false), Temp.Path());
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_NE(R.Out.find("remove the saved profiles and settings? [y/N]"), std::string::npos) << R.Out;
  EXPECT_TRUE(Exists(UserCfg()));
  EXPECT_TRUE(Exists(UserIni()));
}

TEST_F(MainProgramTest, SetSubdomainStoresItAndEnds) {
  SetSelector("2");
  const TRun R = RunProgram({"/SETSUBDOMAIN=acme", "/SETENCRPASS=hidden"}, Env(), Temp.Path(),
                            [] { return false; });
  EXPECT_EQ(R.Status, 0) << R.Err;
  const std::string Stored = StoredValue(UserCfg(), "Main", "GlobalSubdomain");
  EXPECT_EQ(WideToUtf8(IniValueToWide(UnscrambleString(Stored))), "acme");
  EXPECT_EQ(StoredValue(UserCfg(), "Main", "GlobalEncryptionPhrase"), "");
  EXPECT_EQ(StoredValue(UserCfg(), "Main", "BufSize"), "");  // closed without the overview's settings
}

TEST_F(MainProgramTest, IniFileIsOpenedTestedAndWrittenAtClose) {
  ::mkdir(Temp.Sub("app").c_str(), 0777);
  ::mkdir(Temp.Sub("cfg").c_str(), 0777);
  SetSelector("2");
  const std::string Cfg = Temp.Sub("cfg/x.cfg");
  const TRun R = RunProgram({"/INI=../cfg/x.ini"}, Env(), Temp.Sub("app"),
                            [&] {
                              const std::string V = StoredValue(Cfg, "Main", "LastStartup");
                              return !V.empty() && V != "<no file>";  // the file was opened and tested
                            });
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(StoredValue(Cfg, "Main", "LogFolder"), "");  // the user's own default, not stored
  EXPECT_NE(StoredValue(Cfg, "Main", "LastStartup"), "");
  EXPECT_EQ(StoredValue(Cfg, "Main", "BufSize"), "1024");
  EXPECT_EQ(StoredValue(Cfg, "Main", "MemSize"), "500");
  EXPECT_EQ(StoredValue(Cfg, "Main", "WizardMode"), "Y");
  EXPECT_EQ(StoredValue(Cfg, "Registry", "StartupOptionV4"), "0");
  EXPECT_FALSE(Exists(UserCfg()));  // only the named file was used
}

// Runs Body as an unprivileged user (the real /etc is never written).
void AsUnprivileged(const std::function<int()>& Body) {
  EXPECT_EQ(testsupport::RunAsNobody(Body), 0);
}

TEST_F(MainProgramTest, EmptySelectorFallsBackToThePerUserFile) {
  AsUnprivileged([&] {
    const TRun R = RunProgram({}, Env(), Temp.Path(), [&] { return Exists(UserCfg()); });
    if (R.Status != 0) return 10;
    if (Selector() != "2") return 11;
    if (StoredValue(UserCfg(), "Main", "LastStartup").empty()) return 12;
    return 0;
  });
}

TEST_F(MainProgramTest, SelectorOneOpensOnlyTheAllUsersFile) {
  SetSelector("1");
  ::chmod(UserIni().c_str(), 0666);
  AsUnprivileged([&] {
    // The all-users file cannot be made by this user: the window says so and
    // takes no per-user file in its place.
    const TRun R = RunProgram({}, Env(), Temp.Path(), [] {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      return true;
    });
    if (R.Status != 0) return 10;
    if (Selector() != "1") return 11;
    if (Exists(UserCfg())) return 12;
    return 0;
  });
}

TEST_F(MainProgramTest, UninstallInLowerCaseIsServedWithoutAWindowShown) {
  SetSelector("2");
  ::mkdir((Temp.Sub("config") + "/autostart").c_str(), 0700);
  WriteFile(Temp.Sub("config") + "/autostart/Vespertask.desktop", "[Desktop Entry]\nName=Vespertask\n");
  // The question waits until SIGTERM answers it No, whether the signal
  // comes while it is open or before it opens. The autostart entry goes
  // first, and the signal comes once the program handles it.
  const TRun R = RunProgram({"/uninstall"}, Env(), Temp.Path(), [this] { return !Exists(Desktop()); });
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_FALSE(Exists(Desktop()));
  EXPECT_TRUE(Exists(UserIni()));   // answered No: the settings stay
  EXPECT_FALSE(Exists(UserCfg()));  // no store was opened
}

TEST_F(MainProgramTest, UnwritableIniFileIsNeverSwitchedAndKeepsMain) {
  SetSelector("2");
  const std::string Cfg = Temp.Sub("ro.cfg");
  { TNxSQLIniFile Make(Utf8ToWide(Cfg)); Make.WriteString("Main", "BufSize", "77"); }
  ::chmod(Cfg.c_str(), 0444);
  AsUnprivileged([&] {
    const TRun R = RunProgram({"/INI=" + Cfg, "/R"}, Env(), Temp.Path(), [] {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      return true;
    });
    if (R.Status != 0) return 10;
    if (Selector() != "2") return 11;         // not switched
    if (Exists(UserCfg())) return 12;         // no per-user file made
    if (StoredValue(Cfg, "Main", "BufSize") != "77") return 13;
    if (!StoredValue(Cfg, "Main", "LastStartup").empty()) return 14;
    return 0;
  });
}

TEST_F(MainProgramTest, R_SwitchesAnUnwritableFileUnasked) {
  const std::string Cfg = Temp.Sub("shared.cfg");
  { TNxSQLIniFile Make(Utf8ToWide(Cfg)); Make.WriteString("Main", "x", "1"); }
  ::chmod(Cfg.c_str(), 0444);
  SetSelector(Cfg);
  ::chmod(UserIni().c_str(), 0666);
  AsUnprivileged([&] {
    const TRun R = RunProgram({"/R"}, Env(), Temp.Path(), [&] { return Exists(UserCfg()); });
    if (R.Status != 0) return 10;
    if (Selector() != "2") return 11;
    if (StoredValue(UserCfg(), "Main", "LastStartup").empty()) return 12;
    return 0;
  });
}

}  // namespace
