// The main program run as a whole with its window and progress window shown
// (offscreen) while four copiers copy both ways: in the ThreadSanitizer build
// (label tsan) a report of the program fails the test; Qt, which is not
// instrumented, has its own reports suppressed (tsan.supp, beside this file).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/NxSqlIniFiles.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_settings.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

bool Has(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

class MainProgramThreads : public ProgramTest {};

// A two-way run of 24 files of 1 MiB each way with MaxParallelCopiers 4: the
// files go to the four copiers, the progress window shows, every file
// arrives on the other side, the run log counts them both ways and the
// stored result is a success.
TEST_F(MainProgramThreads, ATwoWayRunWithFourCopiersAndItsProgressWindowShown) {
  // The trees in memory: the copies are quick, the copiers stay busy.
  const testsupport::ScopedTempDir Trees(true);
  const std::string L = Trees.Sub("left"), R = Trees.Sub("right"), Cfg = Temp.Sub("settings.cfg");
  for (const std::string& Folder : {L, R}) ::mkdir(Folder.c_str(), 0755);
  // A folder's files go to one copier, each new folder to the least busy one:
  // four folders each way keep the four copiers busy together.
  constexpr int kFolders = 4, kPerFolder = 6;
  const auto Content = [](char Side, int D, int F) {
    return std::string(1 << 20, static_cast<char>('a' + (D * kPerFolder + F) % 26)) + Side;
  };
  for (int D = 0; D < kFolders; ++D) {
    const std::string Sub = "/d" + std::to_string(D);
    ::mkdir((L + Sub + "l").c_str(), 0755);
    ::mkdir((R + Sub + "r").c_str(), 0755);
    for (int F = 0; F < kPerFolder; ++F) {
      WriteFile(L + Sub + "l/f" + std::to_string(F) + ".bin", Content('L', D, F));
      WriteFile(R + Sub + "r/f" + std::to_string(F) + ".bin", Content('R', D, F));
    }
  }
  std::vector<std::string> E = Env();
  const TRun Added = RunProgram({"ADD", "/NEWNAME=Both", "/LEFT=" + L + "/", "/RIGHT=" + R + "/", "/MODE=STANDARD",
                                 "/LeftToRight", "/RightToLeft", "/MaxParallelCopiers=4", "/INI=" + Cfg},
                                E, Temp.Path());
  ASSERT_EQ(Added.Status, 0) << Added.Err;
  {
    // With timing details ("With Timing Info", "Detailed"): the copier
    // pool's trace lines.
    TNxSQLIniFile Store(Utf8ToWide(Cfg));
    Store.WriteString("Main", "Logging", std::to_string(2 | 32 | 8192));
    Store.UpdateFile();
  }
  // The program's own reports fail the run (exit status 66); Qt's are
  // suppressed.
  const char* Options = std::getenv("TSAN_OPTIONS");
  std::erase_if(E, [](const std::string& V) { return V.rfind("TSAN_OPTIONS=", 0) == 0; });
  E.push_back(std::string("TSAN_OPTIONS=") + (Options ? Options : "") + " suppressions=" CORVELLE_TSAN_SUPPRESSIONS);
  E.push_back("CORVELLE_WINDOW_STATS=" + Temp.Sub("windows.txt"));
  // The log in the user's log folder: a log path given on the command line
  // takes the plain log options.
  const TRun Run = RunProgram({"/RUNX=Both", "/U", "/O", "/INI=" + Cfg}, E, Temp.Path());
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_FALSE(Has(Run.Err, "ThreadSanitizer")) << Run.Err;

  for (int D = 0; D < kFolders; ++D)
    for (int F = 0; F < kPerFolder; ++F) {
      const std::string Sub = "/d" + std::to_string(D), Name = "/f" + std::to_string(F) + ".bin";
      EXPECT_TRUE(ReadFile(R + Sub + "l" + Name) == Content('L', D, F)) << Sub << "l" << Name;
      EXPECT_TRUE(ReadFile(L + Sub + "r" + Name) == Content('R', D, F)) << Sub << "r" << Name;
    }
  std::vector<std::string> LogFiles;
  FindFiles(Temp.Sub("home"), ".log", LogFiles);
  FindFiles(Temp.Sub("config"), ".log", LogFiles);
  ASSERT_EQ(LogFiles.size(), 1u) << testing::PrintToString(LogFiles);
  const std::string Log = ReadFile(LogFiles[0]);
  EXPECT_TRUE(Has(Log, "Copied To Right Side: 24 (")) << Log;
  EXPECT_TRUE(Has(Log, "Copied To Left Side: 24 (")) << Log;
  // The copier pool's trace: each of the 48 files went to one of the four
  // copiers, whose threads the run attended at its end.
  size_t HandedOver = 0;
  for (size_t At = Log.find(": File Copier OK"); At != std::string::npos; At = Log.find(": File Copier OK", At + 1))
    ++HandedOver;
  EXPECT_EQ(HandedOver, 2u * kFolders * kPerFolder) << Log;
  EXPECT_TRUE(Has(Log, " Length(Copiers)=MaxParallelCopiers")) << Log;
  const std::string Result = StoredValue(Cfg, "Reports", "rep_" + EncodeIniKey(u"Both"));
  EXPECT_FALSE(ResultTextIndicatesProblem(Result)) << Result;
  const std::string Windows = ReadFile(Temp.Sub("windows.txt"));
  EXPECT_TRUE(Has(Windows, "FCopyingStatus")) << Windows;
}

}  // namespace
