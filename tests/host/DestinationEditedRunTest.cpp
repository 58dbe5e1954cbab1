// A destination file edited while a run copies over it is never replaced
// unseen: a test hook edits it just before the rename that would replace it,
// and the edit stays while the copy is kept beside it, reported, and the run
// is not a success. Mirrors and two-way runs, with and without copier threads.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <tuple>

#include "engine/copy/DestinationCheck.h"
#include "foundation/NxTranslate.h"
#include "tests/host/endtoend/LocalRun.h"
#include "tests/support/TestSupport.h"

namespace {

using localrun::Mode;
using testsupport::ReadFile;
using testsupport::WriteFile;
namespace fs = std::filesystem;

bool Has(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

void PutAt(const std::string& Path, const std::string& Content, int64_t Time) {
  fs::create_directories(fs::path(Path).parent_path());
  WriteFile(Path, Content);
  const timespec T[2] = {{Time, 0}, {Time, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path.c_str(), T, 0), 0);
}

class DestinationEditedRun : public ::testing::TestWithParam<std::tuple<Mode, int>> {
 protected:
  void TearDown() override { BeforeReplacingRenameHook = nullptr; }
  testsupport::ScopedTempDir Dir;
};

TEST_P(DestinationEditedRun, KeepsTheEditAndTheCopy) {
  const auto [M, Copiers] = GetParam();
  localrun::Session S(Dir.Sub("run"));
  PutAt(S.Left() + "/z/doc", "first", 1700000000);
  PutAt(S.Left() + "/a/other", "other", 1700000000);
  ASSERT_TRUE(S.Run(M, Copiers).Returned);
  ASSERT_EQ(ReadFile(S.Right() + "/z/doc"), "first");
  PutAt(S.Left() + "/z/doc", "second, from the left", 1700000500);
  const std::string Dest = S.Right() + "/z/doc";
  int Edits = 0;
  BeforeReplacingRenameHook = [&](const std::string& Final) {
    if (Final != Dest || Edits++ > 0) return;
    PutAt(Dest, "edited on the right during the run", 1700000900);
  };
  const localrun::Outcome O = S.Run(M, Copiers);
  BeforeReplacingRenameHook = nullptr;
  EXPECT_EQ(Edits, 1) << O.LogText;
  EXPECT_EQ(ReadFile(Dest), "edited on the right during the run") << O.LogText;
  EXPECT_EQ(ReadFile(S.Right() + "/z/doc-1"), "second, from the left") << O.LogText;
  EXPECT_TRUE(Has(O.LogText, "CONFLICT: ")) << O.LogText;
  EXPECT_TRUE(Has(O.LogText, "the destination changed during the run") ||
              Has(O.LogText, "The destination changed during the run"))
      << O.LogText;
  // The result says the run did not do all it should.
  EXPECT_TRUE(ResultTextIndicatesProblem(O.Result)) << O.Result << "\n" << O.LogText;
}

INSTANTIATE_TEST_SUITE_P(EachModeAndCopiers, DestinationEditedRun,
                         ::testing::Combine(::testing::Values(Mode::TwoWay, Mode::ExactMirror),
                                            ::testing::Values(0, 3)),
                         [](const ::testing::TestParamInfo<std::tuple<Mode, int>>& I) {
                           return std::string(std::get<0>(I.param) == Mode::TwoWay ? "TwoWay" : "Mirror") +
                                  (std::get<1>(I.param) > 0 ? "WithCopierThreads" : "OnTheRunsThread");
                         });

}  // namespace
