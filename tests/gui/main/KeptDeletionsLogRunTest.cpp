// The run log of a two-way profile whose rule keeps deletions ("Ignore"):
// the kept deletions are counted in every run, the first few named with
// their paths from the base folder, and "/LOGLIST" names every one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/gui/main/LocalProfileRuns.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace programtest;

size_t Count(const std::string& Text, const std::string& Part) {
  size_t N = 0;
  for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) ++N;
  return N;
}

class KeptDeletionsLogRunTest : public LocalProfileRunTest {
 protected:
  // Runs the profile with the extra switches; the text of its log.
  std::string RunLogged(const std::vector<std::string>& Extra) {
    std::vector<std::string> Args = {"/RUNX=Both", "/S", "/LOGPATH=" + Temp.Sub("logs")};
    Args.insert(Args.end(), Extra.begin(), Extra.end());
    const TRun T = Run(Args);
    EXPECT_EQ(T.Status, 0) << T.Err;
    return TakeRunLogs(Temp.Sub("logs"));
  }
};

TEST_F(KeptDeletionsLogRunTest, EachRunCountsThemAndNamesTheFirstFewOrWithLogListAll) {
  ::mkdir((L() + "/D1").c_str(), 0755);
  for (int I = 0; I < 13; ++I) testsupport::WriteFile(L() + "/D1/f" + std::to_string(I + 10) + ".txt", "x");
  testsupport::WriteFile(L() + "/top.txt", "x");
  Add("Both", {"/MODE=LODESTATE", "/LeftToRight", "/RightToLeft"});
  (void)RunLogged({});  // both sides hold everything, recorded
  for (int I = 0; I < 13; ++I) ASSERT_EQ(::unlink((L() + "/D1/f" + std::to_string(I + 10) + ".txt").c_str()), 0);
  ASSERT_EQ(::unlink((L() + "/top.txt").c_str()), 0);

  for (int Pass = 0; Pass < 2; ++Pass) {
    SCOPED_TRACE(Pass);
    const std::string Log = RunLogged({});
    EXPECT_EQ(Count(Log, "Deletion not carried (rule: ignore): "), 10u) << Log;
    EXPECT_EQ(Count(Log, "... and 4 more (/LOGLIST names every one)"), 1u) << Log;
    EXPECT_GE(Count(Log, "14 deletions not carried (rule: ignore)"), 1u) << Log;
    // Paths from the base folder with one "/" in front, in a folder or not.
    EXPECT_NE(Log.find("Deletion not carried (rule: ignore): /D1/f10.txt: deleted on the left, kept on the right"),
              std::string::npos)
        << Log;
    EXPECT_EQ(Log.find("//D1"), std::string::npos) << Log;
  }
  const std::string Listed = RunLogged({"/LOGLIST"});
  EXPECT_EQ(Count(Listed, "Deletion not carried (rule: ignore): "), 14u) << Listed;
  EXPECT_NE(Listed.find("Deletion not carried (rule: ignore): /top.txt: deleted on the left"), std::string::npos);
  EXPECT_EQ(Listed.find("more (/LOGLIST names every one)"), std::string::npos);
  // The right side keeps them all.
  EXPECT_TRUE(Exists(R() + "/D1/f22.txt"));
  EXPECT_TRUE(Exists(R() + "/top.txt"));
}

}  // namespace
