// The run line's overrides and the exclusion paths through the program: an
// exact mirror stored with ADD and run with "/RUNX= /S", with "/MASK=",
// "/EXCL=", "/LEFT=" and "/RIGHT=" on the run line or a plain exclusion
// path (a file, a folder) stored with the profile. The files on the right
// afterwards show what reached it and what stayed there; the stored profile
// shows that an override served the one run only. The cases run side by
// side, each in a home of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/gui/main/ProgramRunner.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;

// Left: what the mirror copies. Right before the run: files only it has.
const std::vector<std::string> kLeft = {"a.txt", "b.log", "sub/s.txt", "sub/x.log"};
// No name here is also in kLeft, so a file found on the right afterwards tells whether it was
// copied or had stayed. The names cover a mask (*.log), a single path (sub/keep.dat) and a whole
// folder (private).
const std::vector<std::string> kRightOnly = {"gone.txt", "keep.log", "private/p.txt", "sub/keep.dat", "sub/y.log"};

// One row of the table: how the profile is stored, how it is run, and what must be found then.
// Right and OtherRight are compared as whole lists, so they must be in sorted order.
struct TCase {
  std::string Name;
  std::vector<std::string> Stored;   // settings given to ADD besides the mirror's
  std::vector<std::string> RunLine;  // switches of the run ("@" stands for the case's folder)
  std::vector<std::string> Right;    // the files of the right side afterwards
  // Pieces of text looked for anywhere in the run's log; an empty list checks nothing.
  std::vector<std::string> LogHas, LogLacks;
  std::vector<std::string> OtherRight = {};  // the files of the folder "other-right" afterwards
};

// Entries ending in '/' are folders and are dropped, so an empty folder left behind on the right
// does not show in a comparison.
std::vector<std::string> Files(const std::string& Folder) {
  std::vector<std::string> Out;
  for (const std::string& E : SortedEntries(Folder))
    if (E.back() != '/') Out.push_back(E);
  return Out;
}

std::vector<std::string> Sorted(std::vector<std::string> Files) {
  std::sort(Files.begin(), Files.end());
  return Files;
}
// Joins without removing duplicates: a name in both lists would stand twice and the comparison
// with the folder would fail.
std::vector<std::string> With(std::vector<std::string> Files, const std::vector<std::string>& More) {
  Files.insert(Files.end(), More.begin(), More.end());
  return Sorted(Files);
}

// What RunCase hands back for checking. A status of -1 means that step was not reached; After is
// then null too.
struct TOutcome {
  int AddStatus = -1, RunStatus = -1;
  std::vector<std::string> Right, OtherRight;
  std::string Err, Log;
  std::unique_ptr<tProfile> After;  // the profile as stored after the run
};

class RunLineMasksRunTest : public ProgramTest {
 protected:
  static void Put(const std::string& Dir, const std::string& File, const std::string& Content) {
    // The search starts behind the slash that joins Dir and File, so only folders below Dir are
    // made and Dir must exist. For "private/p.txt" it makes Dir/private; an mkdir of a folder
    // already there fails without harm.
    const std::string Path = Dir + "/" + File;
    for (size_t S = Path.find('/', Dir.size() + 1); S != std::string::npos; S = Path.find('/', S + 1))
      ::mkdir(Path.substr(0, S).c_str(), 0700);
    WriteDated(Path, Content, 1600000000);
  }
  // Runs on a worker thread, so it asserts nothing and returns what it saw for the test body to
  // check. Index gives the case its own folder, which keeps parallel cases apart.
  TOutcome RunCase(size_t Index, const TCase& C) {
    const std::string Dir = Temp.Sub("case" + std::to_string(Index));
    // The empty name comes first: it makes the case's folder itself, which the others need as
    // their parent.
    for (const char* Sub : {"", "/home", "/tmp", "/config", "/runtime", "/logs", "/left", "/right", "/other-left",
                            "/other-right"})
      ::mkdir((Dir + Sub).c_str(), 0700);
    for (const std::string& F : kLeft) Put(Dir + "/left", F, "left " + F);
    // Three items at the top level, which is the count the log is expected to give: ~dir counts
    // once, and its f.txt is not listed separately.
    for (const char* F : {"~lock.txt", "~dir/f.txt", "c.$$$"}) Put(Dir + "/left", F, "temporary");
    for (const std::string& F : kRightOnly) Put(Dir + "/right", F, "right " + F);
    Put(Dir + "/other-left", "o.txt", "other");
    const std::vector<std::string> Env = {"HOME=" + Dir + "/home",
                                          "TMPDIR=" + Dir + "/tmp",
                                          "TEMP=" + Dir + "/tmp",
                                          "XDG_CONFIG_HOME=" + Dir + "/config",
                                          "CORVELLE_RUNTIME_DIR=" + Dir + "/runtime",
                                          "PATH=/usr/bin:/bin"};
    // ADD, the run and the final look at the stored profile must all name this same file.
    const std::string Ini = "/INI=" + Dir + "/settings.cfg";
    // Without masks the mirror deletes all five files the right holds at first, hence unattended
    // deletion with the limit at 100 percent.
    std::vector<std::string> Add = {"ADD",           "/NEWNAME=Mirror",      "/LEFT=" + Dir + "/left/",
                                    "/RIGHT=" + Dir + "/right/", "/MODE=EXACTMIRROR", "/LeftToRight",
                                    "/UnattendedDeleteFiles", "/UnattendedDeleteMaxPercent=100", Ini};
    Add.insert(Add.end(), C.Stored.begin(), C.Stored.end());
    TOutcome O;
    const TRun A = RunProgram(Add, Env, Dir);
    O.AddStatus = A.Status;
    O.Err = A.Err;
    // Without a stored profile there is nothing to run; Err still holds ADD's message for the
    // failed assertion.
    if (A.Status != 0) return O;
    std::vector<std::string> Run = {"/RUNX=Mirror", "/S", "/LOGPATH=" + Dir + "/logs", Ini};
    // A copy, since the table is const. "/LEFT=@/other-left/" becomes "/LEFT=" plus Dir plus
    // "/other-left/"; only the first '@' is replaced.
    for (std::string S : C.RunLine) {
      if (const size_t At = S.find('@'); At != std::string::npos) S.replace(At, 1, Dir);
      Run.push_back(S);
    }
    const TRun R = RunProgram(Run, Env, Dir);
    O.RunStatus = R.Status;
    O.Err = R.Err;
    O.Log = TakeRunLogs(Dir + "/logs");
    O.Right = Files(Dir + "/right");
    O.OtherRight = Files(Dir + "/other-right");
    O.After = StoredProfile(Dir + "/settings.cfg", "Mirror");
    return O;
  }
};

TEST_F(RunLineMasksRunTest, OverridesAndExclusionPathsDecideWhatReachesAndStaysOnTheRight) {
  const std::vector<std::string> Mirrored = Sorted(kLeft);
  // The prefix of the per-item lines, expected only with /LOGLIST. The summary line does not
  // contain it: there "left" is lower case and no colon follows.
  const std::vector<std::string> Cases_LogLacks = {"Left out by the built-in exclusions:"};
  // With *.log ignored totally, a.txt and sub/s.txt are copied, keep.log and sub/y.log stay, b.log
  // and sub/x.log are not copied, and the right's other files are deleted.
  const std::vector<TCase> Cases = {
      {"no masks: the right becomes the left, the temporary files left out and said so",
       {},
       {},
       Mirrored,
       {"3 items left out by the built-in exclusions"},
       Cases_LogLacks},
      {"/LOGLIST names the items the built-in exclusions left out",
       {},
       {"/LOGLIST"},
       Mirrored,
       {"3 items left out by the built-in exclusions", "Left out by the built-in exclusions: /~dir",
        "Left out by the built-in exclusions: /~lock.txt", "Left out by the built-in exclusions: /c.$$$"},
       {"/~dir/f.txt"}},
      {"a plain exclusion path of a file keeps the right's file there",
       {"/ExcludeFileMasks=/sub/keep.dat"},
       {},
       With(kLeft, {"sub/keep.dat"}),
       {},
       {}},
      {"the same path written with backslashes and without the first one",
       {"/ExcludeFileMasks=sub\\keep.dat"},
       {},
       With(kLeft, {"sub/keep.dat"}),
       {},
       {}},
      {"a plain exclusion path of a folder keeps the right's folder",
       {"/ExcludeFileMasks=/private"},
       {},
       With(kLeft, {"private/p.txt"}),
       {},
       {}},
      {"a folder path ending in a separator",
       {"/ExcludeFileMasks=private/"},
       {},
       With(kLeft, {"private/p.txt"}),
       {},
       {}},
      {"DeleteDeselected removes what an exclusion path deselects",
       {"/ExcludeFileMasks=/sub/keep.dat;/private", "/DeleteDeselected=Yes"},
       {},
       Mirrored,
       {},
       {}},
      {"an exclusion mask without Ignore Totally: the right's own files of it are deleted",
       {"/ExcludeFileMasks=*.log"},
       {},
       {"a.txt", "sub/s.txt"},
       {},
       {}},
      {"/EXCL= with Ignore Totally: the masked files are neither copied nor deleted",
       {"/ExcludeMasksIgnoreTotally=Yes"},
       {"/EXCL=*.log"},
       {"a.txt", "keep.log", "sub/s.txt", "sub/y.log"},
       {},
       {}},
      {"/EXCL= replaces the stored exclusions for the run",
       {"/ExcludeFileMasks=*.txt", "/ExcludeMasksIgnoreTotally=Yes"},
       {"/EXCL=*.log"},
       {"a.txt", "keep.log", "sub/s.txt", "sub/y.log"},
       {},
       {}},
      {"the stored exclusions without an override",
       {"/ExcludeFileMasks=*.txt", "/ExcludeMasksIgnoreTotally=Yes"},
       {},
       {"b.log", "gone.txt", "private/p.txt", "sub/x.log"},
       {},
       {}},
      {"/MASK= replaces the stored inclusions for the run",
       {"/FileMasks=*.txt"},
       {"/MASK=*.log"},
       {"b.log", "gone.txt", "private/p.txt", "sub/keep.dat", "sub/x.log"},
       {},
       {}},
      {"/LEFT= mirrors another folder for the run",
       {},
       {"/LEFT=@/other-left/"},
       {"o.txt"},
       {},
       {}},
      {"/RIGHT= mirrors into another folder for the run",
       {},
       {"/RIGHT=@/other-right/"},
       Sorted(kRightOnly),
       {},
       {},
       Mirrored},
  };
  // Sized beforehand, so every thread fills its own element and the vector does not grow
  // meanwhile.
  std::vector<TOutcome> Outcomes(Cases.size());
  RunFourAtATime(Cases.size(), [&](size_t I) { Outcomes[I] = RunCase(I, Cases[I]); });
  for (size_t I = 0; I < Cases.size(); ++I) {
    const TCase& C = Cases[I];
    const TOutcome& O = Outcomes[I];
    SCOPED_TRACE(C.Name);
    // A failed ADD ends the whole test here, leaving later cases unchecked; the EXPECT lines below
    // let the loop go on.
    ASSERT_EQ(O.AddStatus, 0) << O.Err;
    EXPECT_EQ(O.RunStatus, 0) << O.Err << O.Log;
    EXPECT_EQ(O.Right, C.Right) << O.Log;
    EXPECT_EQ(O.OtherRight, C.OtherRight) << O.Log;
    for (const std::string& Text : C.LogHas) EXPECT_NE(O.Log.find(Text), std::string::npos) << Text << "\n" << O.Log;
    for (const std::string& Text : C.LogLacks) EXPECT_EQ(O.Log.find(Text), std::string::npos) << Text << "\n" << O.Log;
    // The overrides served the run only: the stored profile is as ADD left it.
    ASSERT_TRUE(O.After);
    // The value ADD was given for a setting, or Otherwise if the case gave none. The match is tied
    // to the start, so "/FileMasks=" does not find "/ExcludeFileMasks=".
    const auto StoredAs = [&C](const std::string& Prefix, const std::string& Otherwise) {
      for (const std::string& S : C.Stored)
        if (S.rfind(Prefix, 0) == 0) return S.substr(Prefix.size());
      return Otherwise;
    };
    EXPECT_EQ(WideToUtf8(O.After->FileMasks), StoredAs("/FileMasks=", "(all)"));
    // Compared as written: the backslashes of "sub\keep.dat" are expected back unchanged.
    EXPECT_EQ(WideToUtf8(O.After->ExcludeFileMasks), StoredAs("/ExcludeFileMasks=", "(none)"));
    // Also holds for the cases run with /LEFT= or /RIGHT=, whose other folder must not get into
    // the profile.
    EXPECT_EQ(WideToUtf8(O.After->LeftPath), Temp.Sub("case" + std::to_string(I)) + "/left/");
    EXPECT_EQ(WideToUtf8(O.After->RightPath), Temp.Sub("case" + std::to_string(I)) + "/right/");
  }
}

}  // namespace
