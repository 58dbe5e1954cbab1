// The executable with a user-defined external copying tool: a small shell
// script that copies the files of its batch into the target folder, but
// leaves out one of three while a marker file exists. The file it left out
// is taken back: the run's counters do not count it, and the database of a
// Lodestate profile does not remember it on the right, so the next run
// copies it instead of taking its absence for a deletion.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/NxSqlIniFiles.h"
#include "tests/gui/main/ProgramRunner.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

class ExternalToolRunTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    for (const std::string& Folder : {Left(), Right(), Temp.Sub("logs")}) ::mkdir(Folder.c_str(), 0755);
  }
  std::string Left() const { return Temp.Sub("left"); }
  std::string Right() const { return Temp.Sub("right"); }
  std::string Cfg() const { return Temp.Sub("settings.cfg"); }
  TRun Run(std::vector<std::string> Args) {
    Args.push_back("/INI=" + Cfg());
    return RunProgram(Args, Env(), Temp.Path());
  }
  std::pair<int, std::string> RunProfile(const std::string& Name) {
    const TRun R = Run({"/RUNX=" + Name, "/S", "/LOGPATH=" + Temp.Sub("logs")});
    std::string Text = R.Err;
    Text += TakeRunLogs(Temp.Sub("logs"));
    return {R.Status, Text};
  }
};

TEST_F(ExternalToolRunTest, AFileTheToolLeftOutIsTakenBackAndCopiedByTheNextRun) {
  const std::string Marker = Temp.Sub("leave-out");
  const std::string Calls = Temp.Sub("calls");
  // $1 is the target folder, the rest the batch's source files.
  const std::string Tool = Temp.Sub("copy.sh");
  WriteFile(Tool, "#!/bin/sh\necho \"$#\" >> '" + Calls + "'\nT=\"$1\"; shift\nfor F; do\n"
                  "  case \"$F\" in *b-skip*) [ -e '" + Marker + "' ] && continue ;; esac\n"
                  "  cp -p \"$F\" \"$T/\"\ndone\n");
  ::chmod(Tool.c_str(), 0755);
  ::chmod(Temp.Path().c_str(), 0755);
  WriteFile(Marker, "");
  // Batches of up to five files, one attempt, sizes verified.
  {
    TNxSQLIniFile Store(Utf8ToWide(Cfg()));
    Store.WriteString("ExternalCopyingTools", "script",
                      "\"" + Tool + "\" $tofolder $fromfilepath\xC3\x9F\xC3\x9F\xC3\x9F\xC3\x9F\xC3\x9F" "5\xC3\x9F" "1");
  }
  // 2000 + 3000 + 4000 bytes: the counters show which files they hold.
  WriteFile(Left() + "/a.txt", std::string(2000, 'a'));
  WriteFile(Left() + "/b-skip.txt", std::string(3000, 'b'));
  WriteFile(Left() + "/c.txt", std::string(4000, 'c'));
  ASSERT_EQ(Run({"ADD", "/NEWNAME=Tool", "/LEFT=" + Left() + "/", "/RIGHT=" + Right() + "/", "/MODE=LODESTATE",
                 "/LeftToRight", "/RightToLeft", "/ExternalCopyingTool=script"})
                .Status,
            0);

  auto [Status, Log] = RunProfile("Tool");
  EXPECT_EQ(ReadFile(Calls), "4\n") << "one batch of the three files\n" << Log;
  EXPECT_NE(Status, 0) << Log;
  EXPECT_EQ(ReadFile(Right() + "/a.txt"), std::string(2000, 'a'));
  EXPECT_EQ(ReadFile(Right() + "/c.txt"), std::string(4000, 'c'));
  EXPECT_NE(::access((Right() + "/b-skip.txt").c_str(), F_OK), 0);
  EXPECT_NE(Log.find("Copy by the external tool failed: " + Right() + "/b-skip.txt"), std::string::npos) << Log;
  // The counters hold a.txt and c.txt only: 2 files, 6000 bytes.
  EXPECT_NE(Log.find("INCOMPLETE: 2 copied (6.0 kB) of 3"), std::string::npos) << Log;
  EXPECT_NE(Log.find("Copied To Right Side: 2 (6.0 kB)"), std::string::npos) << Log;

  // The tool copies everything now; the file left out is copied, not
  // deleted on the left as if the right side had lost it.
  ::unlink(Marker.c_str());
  std::tie(Status, Log) = RunProfile("Tool");
  EXPECT_EQ(Status, 0) << Log;
  EXPECT_EQ(ReadFile(Calls), "4\n2\n") << "one more batch, of b-skip.txt alone\n" << Log;
  EXPECT_EQ(ReadFile(Left() + "/b-skip.txt"), std::string(3000, 'b')) << Log;
  EXPECT_EQ(ReadFile(Right() + "/b-skip.txt"), std::string(3000, 'b')) << Log;
  EXPECT_NE(Log.find("Short Results: 1 copied (3.0 kB)"), std::string::npos) << Log;
  EXPECT_NE(Log.find("Copied To Right Side: 1 (3.0 kB)"), std::string::npos) << Log;
}

}  // namespace
