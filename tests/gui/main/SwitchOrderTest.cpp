// Every switch that --help names works wherever it stands: each is run in
// first and in last position of a command line (without a display, as cron
// and ssh run them), and both give the same, expected end. The table must
// name every switch of both programs' --help, so a new switch cannot be
// left out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/gui/main/ProgramRunner.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::WriteFile;

// One switch: the words that go with it (Context), where the switch is put
// first or last, and the exit status both must give.
struct TSwitchCase {
  bool Scheduler;
  std::string Switch;
  std::vector<std::string> Context;
  int Status;
};

// The switches --help names: "/NAME", "/NAME=", "--name" and the shell words.
std::set<std::string> HelpSwitches(const std::string& Help) {
  std::set<std::string> Out;
  const std::regex Word(R"((^|[\s,(|])(/[A-Z]+=?|--[a-z]+|ADD|CHANGE|DELETE|RENAME|RUN)(?=[\s,<|\]]|$))");
  for (std::sregex_iterator I(Help.begin(), Help.end(), Word), E; I != E; ++I) Out.insert((*I)[2].str());
  return Out;
}

class SwitchOrderTest : public ProgramTest {
 protected:
  // A case's own place: a settings file holding the profile "Docs" (a local
  // pair that copies left to right), its folders, home and lock folder.
  std::string Prepare(const std::string& Name) {
    const std::string Dir = Temp.Sub(Name);
    for (const char* Sub : {"", "/home", "/tmp", "/runtime", "/left", "/right", "/logs"})
      ::mkdir((Dir + Sub).c_str(), 0700);
    WriteFile(Dir + "/left/a.txt", "alpha\n");
    const TRun R = RunProgram({"ADD", "/NEWNAME=Docs", "/LEFT=" + Dir + "/left/", "/RIGHT=" + Dir + "/right/",
                               "/LeftToRight", "/INI=" + Dir + "/s.cfg"},
                              CaseEnv(Dir), Dir);
    EXPECT_EQ(R.Status, 0) << R.Err;
    return Dir;
  }
  static std::vector<std::string> CaseEnv(const std::string& Dir) {
    std::vector<std::string> E = {"HOME=" + Dir + "/home", "TMPDIR=" + Dir + "/tmp", "PATH=/usr/bin:/bin",
                                  "CORVELLE_RUNTIME_DIR=" + Dir + "/runtime",
                                  // about a hundred short starts: the leak check at each end would double the time
                                  "ASAN_OPTIONS=detect_leaks=0"};
    return E;
  }
  // Runs Args in Dir; a program that has not ended after 15 s (it started a
  // window's loop or a scheduler instead of doing what was asked) is
  // stopped and counts as status -1.
  static int RunCase(bool Scheduler, const std::vector<std::string>& Args, const std::string& Dir, std::string& Err) {
    const auto Start = std::chrono::steady_clock::now();
    bool Stopped = false;
    const std::string Exe = Scheduler ? VespertaskExe() : std::string(CORVELLE_MAIN_EXE);
    const TRun R = RunExecutable(Exe.c_str(), Args, CaseEnv(Dir), Dir, [&] {
      return Stopped = Stopped || std::chrono::steady_clock::now() - Start > std::chrono::seconds(15);
    });
    Err = R.Err;
    return Stopped ? -1 : R.Status;
  }
};

TEST_F(SwitchOrderTest, EverySwitchOfHelpWorksFirstAndLast) {
  const std::string Fp = "SHA256:" + std::string(43, 'A');
  // "@" in a value stands for the case's folder.
  const std::vector<TSwitchCase> Cases = {
      {false, "/RUNX=Docs", {"/S"}, 0},
      {false, "/RUN=Docs", {"/S"}, 2},  // a run list shown in the window: needs a display
      {false, "/S", {"/RUNX=Docs"}, 0},
      {false, "/U", {"/RUNX=Docs"}, 0},
      {false, "/O", {"/RUNX=Docs", "/S"}, 0},
      {false, "/M", {"/RUNX=Docs"}, 0},
      {false, "/I", {"/RUNX=Docs", "/S"}, 0},
      {false, "/LEFT=@/left/", {"/RUNX=Docs", "/S"}, 0},
      {false, "/RIGHT=@/right/", {"/RUNX=Docs", "/S"}, 0},
      {false, "/MASK=*.txt", {"/RUNX=Docs", "/S"}, 0},
      {false, "/EXCL=*.tmp", {"/RUNX=Docs", "/S"}, 0},
      {false, "/LOGPATH=@/logs", {"/RUNX=Docs", "/S"}, 0},
      {false, "/LOGFILE=@/logs/run.log", {"/RUNX=Docs", "/S"}, 0},
      // With a profile that is not stored: the run list ends before any shutdown.
      {false, "/SHUTDOWN", {"/RUNX=NotStored", "/S"}, 51},
      {false, "/INI=@/s.cfg", {"/RUNX=Docs", "/S"}, 0},
      {false, "/R", {"/RUNX=Docs", "/S"}, 0},
      {false, "/CHANGE=Docs", {}, 2},  // the editor: needs a display
      {false, "/SETFTPUSER=u", {}, 0},
      {false, "/SETFTPPASS=p", {}, 0},
      {false, "/SETSUBDOMAIN=s", {}, 0},
      {false, "/SETENCRPASS=phrase", {}, 0},
      {false, "/TRUST=127.0.0.1:2222=" + Fp, {}, 0},
      {false, "/AUTORUNON", {}, 0},
      {false, "/AUTORUNOFF", {}, 0},
      {false, "/STOPTIMER", {}, 0},
      {false, "/UNINSTALL", {}, 0},
      {false, "--help", {"/RUNX=Docs"}, 0},
      {false, "--version", {"/RUNX=Docs"}, 0},
      {false, "/LOGFTP", {"/RUNX=Docs", "/S"}, 0},
      {false, "/LOGLIST", {"/RUNX=Docs", "/S"}, 0},
      {false, "/LOGSEC", {"/RUNX=Docs", "/S"}, 0},
      {false, "/LOGST", {"/RUNX=Docs", "/S"}, 0},
      {false, "/GUITIMING", {"/RUNX=Docs", "/S"}, 0},
      // The shell words: first on the line, or after the program's switches.
      {false, "ADD", {"/NEWNAME=New", "/LEFT=@/left/", "/RIGHT=@/right/", "/LeftToRight"}, 0},
      {false, "CHANGE", {"Docs", "/Mins=5"}, 0},
      {false, "DELETE", {"Docs"}, 0},
      {false, "RENAME", {"Docs", "Papers"}, 0},
      {false, "RUN", {"/LEFT=@/left/", "/RIGHT=@/right/", "/LeftToRight"}, 0},
      {false, "/NEWNAME=New", {"ADD", "/LEFT=@/left/", "/RIGHT=@/right/", "/LeftToRight"}, 0},
      {false, "/MODE=EXACTMIRROR", {"ADD", "/NEWNAME=New", "/LEFT=@/left/", "/RIGHT=@/right/"}, 0},
      {true, "/SHOW", {"/STOPTIMER"}, 2},  // the status window: needs a display
      {true, "/STARTUP", {"/STOPTIMER"}, 0},
      {true, "/NOSTART", {"/STOPTIMER"}, 0},
      {true, "/RUN=Docs", {"/S"}, 0},
      {true, "/RUNX=Docs", {"/S"}, 0},
      {true, "/S", {"/RUN=Docs"}, 0},
      {true, "/I", {"/RUN=Docs", "/S"}, 0},
      {true, "/INI=@/s.cfg", {"/STOPTIMER"}, 0},
      {true, "/LOGPATH=@/logs", {"/RUN=Docs", "/S"}, 0},
      {true, "/LOGFILE=@/logs/run.log", {"/RUN=Docs", "/S"}, 0},
      {true, "/STOPTIMER", {}, 0},
      {true, "--help", {"/STOPTIMER"}, 0},
      {true, "--version", {"/STOPTIMER"}, 0},
  };
  // Every switch of both help texts has its case.
  for (const bool Scheduler : {false, true}) {
    const TRun Help = RunExecutable(Scheduler ? VespertaskExe().c_str() : CORVELLE_MAIN_EXE, {"--help"},
                                    CaseEnv(Temp.Path()), Temp.Path());
    ASSERT_EQ(Help.Status, 0);
    std::set<std::string> Covered;
    for (const TSwitchCase& C : Cases)
      if (C.Scheduler == Scheduler) Covered.insert(C.Switch.substr(0, C.Switch.find('=') + (C.Switch.find('=') != std::string::npos)));
    for (const std::string& S : HelpSwitches(Help.Out))
      EXPECT_TRUE(Covered.count(S)) << (Scheduler ? "Vespertask " : "CorvelleSynchronizer ") << S << " has no case";
  }
  struct TOutcome {
    int Status = 0;
    std::string Err;
  };
  std::map<std::pair<size_t, bool>, TOutcome> Outcomes;
  std::mutex Lock;
  std::vector<std::thread> Workers;
  size_t Next = 0;
  const auto IsShellWord = [](const std::string& W) {
    return W == "ADD" || W == "CHANGE" || W == "DELETE" || W == "RENAME" || W == "RUN";
  };
  for (int W = 0; W < 6; ++W)
    Workers.emplace_back([&] {
      for (;;) {
        size_t I;
        {
          std::lock_guard<std::mutex> G(Lock);
          if (Next >= Cases.size()) return;
          I = Next++;
        }
        const TSwitchCase& C = Cases[I];
        const bool ShellWord = IsShellWord(C.Switch);
        // A shell action changes the store: its second order starts afresh.
        const bool Changes = ShellWord || (!C.Context.empty() && IsShellWord(C.Context[0]));
        std::string Dir = Prepare("case" + std::to_string(I));
        for (const bool First : {true, false}) {
          if (!First && Changes) Dir = Prepare("case" + std::to_string(I) + "b");
          const auto Place = [&Dir](std::string S) {
            if (const size_t At = S.find('@'); At != std::string::npos && S.find("127.0.0.1") == std::string::npos)
              S.replace(At, 1, Dir);
            return S;
          };
          std::vector<std::string> Context;
          for (const std::string& Word : C.Context) Context.push_back(Place(Word));
          const std::string Ini = "/INI=" + Dir + "/s.cfg";
          std::vector<std::string> Args;
          if (ShellWord) {
            // First on the line, or after the program's switch /INI=.
            Args = First ? std::vector<std::string>{C.Switch} : std::vector<std::string>{Ini, C.Switch};
            Args.insert(Args.end(), Context.begin(), Context.end());
            if (First) Args.push_back(Ini);
          } else {
            // After a shell word of the context, a setting is first right behind it.
            const size_t Lead = !Context.empty() && IsShellWord(Context[0]) ? 1 : 0;
            Args.assign(Context.begin(), Context.begin() + static_cast<std::ptrdiff_t>(Lead));
            if (First) Args.push_back(Place(C.Switch));
            Args.insert(Args.end(), Context.begin() + static_cast<std::ptrdiff_t>(Lead), Context.end());
            if (C.Switch.rfind("/INI=", 0) != 0) Args.push_back(Ini);
            if (!First) Args.push_back(Place(C.Switch));
          }
          TOutcome O;
          O.Status = RunCase(C.Scheduler, Args, Dir, O.Err);
          std::lock_guard<std::mutex> G(Lock);
          Outcomes[{I, First}] = O;
        }
      }
    });
  for (std::thread& T : Workers) T.join();
  for (size_t I = 0; I < Cases.size(); ++I) {
    const TSwitchCase& C = Cases[I];
    SCOPED_TRACE((C.Scheduler ? "Vespertask " : "CorvelleSynchronizer ") + C.Switch);
    for (const bool First : {true, false}) {
      const TOutcome& O = Outcomes[{I, First}];
      EXPECT_EQ(O.Status, C.Status) << (First ? "first: " : "last: ") << O.Err;
    }
  }
}

}  // namespace
