// Inclusion and exclusion masks through the program: for each written form
// of a mask a profile is stored with ADD and run with "/RUNX= /S" over a tiny
// pair of trees; the files on both sides afterwards show which ones reached
// the other side. The cases run side by side, each in a home of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "tests/gui/main/ProgramRunner.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;

struct TCase {
  std::string Setting;                 // the mask switch, e.g. "/ExcludeFileMasks=\fileZ.txt"
  bool Mirror;                         // an exact mirror left to right, else both ways
  std::vector<std::string> Left, Right;  // the files on each side afterwards
};

// Left: a.txt, keep/k.txt, keep/deep/d.txt, subdir/fileZ.txt; right: fileZ.txt.
const std::vector<std::string> kLeft = {"a.txt", "keep/deep/d.txt", "keep/k.txt", "subdir/fileZ.txt"};

std::vector<std::string> Files(const std::string& Folder) {
  std::vector<std::string> Out;
  for (const std::string& E : SortedEntries(Folder))
    if (E.back() != '/') Out.push_back(E);
  return Out;
}

std::vector<std::string> With(std::vector<std::string> Files, const std::vector<std::string>& More) {
  Files.insert(Files.end(), More.begin(), More.end());
  std::sort(Files.begin(), Files.end());
  return Files;
}
std::vector<std::string> Without(std::vector<std::string> Files, const std::vector<std::string>& Gone) {
  for (const std::string& G : Gone) Files.erase(std::remove(Files.begin(), Files.end(), G), Files.end());
  return Files;
}

struct TOutcome {
  int AddStatus = -1, RunStatus = -1;
  std::vector<std::string> Left, Right;
  std::string Err;
};

class MaskFormsRunTest : public ProgramTest {
 protected:
  TOutcome RunCase(size_t Index, const TCase& C) {
    const std::string Dir = Temp.Sub("case" + std::to_string(Index));
    for (const char* Sub : {"", "/home", "/tmp", "/config", "/runtime", "/logs", "/left", "/right"})
      ::mkdir((Dir + Sub).c_str(), 0700);
    const time_t T = 1600000000;
    for (const std::string& F : kLeft) {
      const std::string Path = Dir + "/left/" + F;
      for (size_t S = Path.find('/', Dir.size() + 6); S != std::string::npos; S = Path.find('/', S + 1))
        ::mkdir(Path.substr(0, S).c_str(), 0700);
      WriteDated(Path, F, T);
    }
    WriteDated(Dir + "/right/fileZ.txt", "top", T);
    const std::vector<std::string> Env = {"HOME=" + Dir + "/home",
                                          "TMPDIR=" + Dir + "/tmp",
                                          "TEMP=" + Dir + "/tmp",
                                          "XDG_CONFIG_HOME=" + Dir + "/config",
                                          "XDG_RUNTIME_DIR=" + Dir + "/runtime",
                                          "CORVELLE_RUNTIME_DIR=" + Dir + "/runtime",
                                          "QT_QPA_PLATFORM=offscreen", "CORVELLE_OFFSCREEN_IS_DISPLAY=1",
                                          "PATH=/usr/bin:/bin"};
    const std::string Ini = "/INI=" + Dir + "/settings.cfg";
    std::vector<std::string> Add = {"ADD", "/NEWNAME=Masks", "/LEFT=" + Dir + "/left/", "/RIGHT=" + Dir + "/right/",
                                    C.Setting, Ini};
    if (C.Mirror) {
      for (const char* S : {"/MODE=EXACTMIRROR", "/LeftToRight", "/UnattendedDeleteFiles",
                            "/UnattendedDeleteMaxPercent=100"})
        Add.push_back(S);
    } else {
      for (const char* S : {"/MODE=STANDARD", "/LeftToRight", "/RightToLeft"}) Add.push_back(S);
    }
    TOutcome O;
    const TRun A = RunProgram(Add, Env, Dir);
    O.AddStatus = A.Status;
    O.Err = A.Err;
    if (A.Status != 0) return O;
    const TRun R = RunProgram({"/RUNX=Masks", "/S", "/LOGPATH=" + Dir + "/logs", Ini}, Env, Dir);
    O.RunStatus = R.Status;
    O.Err = R.Err + TakeRunLogs(Dir + "/logs");
    O.Left = Files(Dir + "/left");
    O.Right = Files(Dir + "/right");
    return O;
  }
};

}  // namespace

TEST_F(MaskFormsRunTest, EachFormDecidesWhichFilesReachTheOtherSide) {
  const std::vector<std::string> All = With(kLeft, {"fileZ.txt"});
  const std::vector<std::string> TopStays = kLeft;  // the right's fileZ.txt does not come over
  const std::vector<std::string> SubStays = Without(All, {"subdir/fileZ.txt"});
  const std::vector<TCase> Cases = {
      // Both ways, one exclusion mask; the right keeps its own fileZ.txt.
      {"/ExcludeFileMasks=\\fileZ.txt", false, TopStays, All},
      {"/ExcludeFileMasks=/fileZ.txt", false, TopStays, All},
      {"/ExcludeFileMasks=subdir/fileZ.txt", false, All, SubStays},
      {"/ExcludeFileMasks=/subdir/fileZ.txt", false, All, SubStays},
      {"/ExcludeFileMasks=\\subdir\\fileZ.txt", false, All, SubStays},
      {"/ExcludeFileMasks=/subdir/", false, All, SubStays},
      {"/ExcludeFileMasks=\\subdir\\*", false, All, SubStays},
      {"/ExcludeFileMasks=\\subdir\\", false, All, SubStays},
      {"/ExcludeFileMasks=subdir\\", false, All, SubStays},
      {"/ExcludeFileMasks=*/fileZ.txt", false, All, SubStays},
      {"/ExcludeFileMasks=subdir/*", false, All, SubStays},
      {"/ExcludeFileMasks=/subdir/*", false, All, SubStays},
      {"/ExcludeFileMasks=*subdir*", false, All, SubStays},
      {"/ExcludeFileMasks=fileZ.txt", false, Without(All, {"fileZ.txt"}), Without(All, {"subdir/fileZ.txt"})},
      {"/ExcludeFileMasks=[ab]*.txt;/keep/deep", false, All,
       Without(All, {"a.txt", "keep/deep/d.txt"})},
      {"/ExcludeFileMasks=(all)", false, kLeft, {"fileZ.txt"}},
      // An exact mirror with one inclusion mask: only what it names is
      // copied; the right's fileZ.txt lies outside and stays.
      {"/FileMasks=/keep/", true, kLeft, {"fileZ.txt", "keep/deep/d.txt", "keep/k.txt"}},
      {"/FileMasks=keep\\deep\\", true, kLeft, {"fileZ.txt", "keep/deep/d.txt"}},
      {"/FileMasks=\\keep\\k.txt", true, kLeft, {"fileZ.txt", "keep/k.txt"}},
      {"/FileMasks=/keep/*", true, kLeft, {"fileZ.txt", "keep/deep/d.txt", "keep/k.txt"}},
      {"/FileMasks=.txt", true, kLeft, kLeft},
      {"/FileMasks=(none)", true, kLeft, kLeft},
  };
  std::vector<TOutcome> Outcomes(Cases.size());
  RunFourAtATime(Cases.size(), [&](size_t I) { Outcomes[I] = RunCase(I, Cases[I]); });
  for (size_t I = 0; I < Cases.size(); ++I) {
    const TCase& C = Cases[I];
    const TOutcome& O = Outcomes[I];
    SCOPED_TRACE(C.Setting + (C.Mirror ? " (exact mirror)" : " (both ways)"));
    ASSERT_EQ(O.AddStatus, 0) << O.Err;
    EXPECT_EQ(O.RunStatus, 0) << O.Err;
    EXPECT_EQ(O.Left, C.Left) << O.Err;
    EXPECT_EQ(O.Right, C.Right) << O.Err;
  }
}
