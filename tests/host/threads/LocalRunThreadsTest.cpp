// A whole local run with four copier threads doing real copies (no copy
// seam): run under ThreadSanitizer (label tsan), it shows that what the
// copiers and the run thread share (the run's checkpoint, the results, the
// write-error count, the action lines of the e-mail report) is guarded.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/host/endtoend/LocalRun.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Also with the run's action lines kept for the e-mail report: the copier
// threads and the run thread add to the same list.
TEST(LocalRunThreads, FourCopiersCopyATreeTogether) {
  for (const bool ActionLines : {false, true}) {
    SCOPED_TRACE(ActionLines ? "action lines kept" : "no action lines");
    testsupport::ScopedTempDir Dir;
    localrun::Session S(Dir.Sub("run"));
    for (int D = 0; D < 8; ++D) {
      const std::string Folder = S.Left() + "/d" + std::to_string(D);
      fs::create_directories(Folder);
      for (int F = 0; F < 25; ++F)
        testsupport::WriteFile(Folder + "/f" + std::to_string(F) + ".bin", std::string(1000 + 37 * F, 'a' + D));
    }
    std::unique_ptr<tProfile> P = S.MakeProfile(localrun::Mode::OneWay);
    P->MaxParallelCopiers = 4;
    if (ActionLines) P->EmailFilesOverride = 1;
    ASSERT_TRUE(P->Run(true, false, false, false, 1)) << WideToUtf8(P->LastRunResult);
    EXPECT_TRUE(P->UseParallelCopiers);
    EXPECT_EQ(WideToUtf8(P->LastRunResult).rfind("200 copied", 0), 0u) << WideToUtf8(P->LastRunResult);
    for (int D = 0; D < 8; ++D)
      for (int F = 0; F < 25; F += 8)
        EXPECT_EQ(testsupport::ReadFile(S.Right() + "/d" + std::to_string(D) + "/f" + std::to_string(F) + ".bin"),
                  std::string(1000 + 37 * F, 'a' + D));
  }
}

}  // namespace
