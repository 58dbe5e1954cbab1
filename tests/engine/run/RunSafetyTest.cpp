// The deletion safety checks: the never-delete-all rule, the unattended share
// limit, the special safety conditions with their dialog model and answers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "engine/run/SyncProfileRunClass.h"
#include "foundation/NxGlobal.h"
#include "tests/engine/run/RunTestEnvironment.h"
#include "tests/engine/prepare/TestPrepHost.h"
#include "tests/foundation/ScopedRunLog.h"
#include "tests/support/TestSupport.h"

namespace {

// A run whose special-safety dialog answers Answer and records its model.
class SafetyRun : public TestPrep {
 public:
  using TestPrep::TestPrep;
  bool SpecialSafetyDialogPossible() override { return DialogPossible; }
  TSafetyAnswer AskSpecialSafety(const TSpecialSafetyModel& M) override {
    ++DialogsShown;
    Model = M;
    return Answer;
  }
  bool DialogPossible = true;
  TSafetyAnswer Answer = TSafetyAnswer::Confirm;
  TSpecialSafetyModel Model;
  int DialogsShown = 0;
};

class Safety : public ::testing::Test {
 protected:
  void SetUp() override {
    ThreadLogContext.IsMainThread = true;
    Run.CompareList = std::make_unique<TCompareList>();
    Run.LeftToRight = true;
    Run.RightToLeft = false;
    Run.WarnDeletingPerc = -1;       // the special conditions only where a test wants them
    Run.WarnDeletingFolderPerc = -1;
    Run.WarnDeletingFolder = false;
  }
  void TearDown() override { ThreadLogContext.IsMainThread = false; }
  // A file row in Folder existing on the given sides, planned Action.
  TFileListEntry& Row(const std::string& Folder, const std::string& Name, bool Left, bool Right, TCopyMode Action) {
    std::unique_ptr<TFileListEntry> R(TFileListEntry::New(Name));
    R->SetFolderAnsi(Folder);
    R->SetExistsLeft(Left);
    R->SetExistsRight(Right);
    R->Action = Action;
    Run.CompareList->push_back(std::move(R));
    return *Run.CompareList->back();
  }
  // N files on the right of Folder; the first Deleted of them exist only
  // there and are planned cmDelete, the others exist on both sides.
  void RightFiles(const std::string& Folder, int N, int Deleted) {
    for (int I = 0; I < N; ++I)
      Row(Folder, "f" + std::to_string(I), I >= Deleted, true, I < Deleted ? cmDelete : cmNot);
  }
  int Deletions() {
    int N = 0;
    for (auto& R : *Run.CompareList) N += R->Action == cmDelete || R->Action == cmDeleteFromSource;
    return N;
  }
  std::string Stored() { return Env.StoredResult("P"); }
  // Runs the check; "" when it let the run go on, else the exception text.
  std::string Check(bool FromPreview = false) {
    Back = false;
    StillToShow = false;
    try {
      Run.CheckDeletionSafety(FromPreview, Back, StillToShow);
    } catch (const ESpecialSafety& E) {
      return E.what();
    }
    return "";
  }

  testsupport::ScopedTempDir Dir;
  RunTestEnvironment Env{Dir.Sub("settings.cfg")};
  ScriptedPresenter& Presenter = Env.Presenter;
  SafetyRun Run{nullptr, u"P"};
  bool Back = false;
  bool StillToShow = false;
};

TEST_F(Safety, UnattendedShareLimit) {
  struct Case {
    bool DeleteFiles;
    int32_t Stored;
    int Deleted;  // of 10 files
    int32_t Normalised;
    bool Kept;
  };
  const Case Cases[] = {
      {true, 150, 9, 90, true},   // 150 acts as 90; 90 % is not above it
      {true, -5, 9, 90, true},
      {true, 50, 6, 50, false},
      {true, 50, 5, 50, true},    // equal to the limit keeps the deletions
      {false, 100, 2, 10, false}, // off: the limit is 10 whatever was stored
      {true, 100, 9, 100, true},  // 100 disables the limit
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Stored) + "/" + std::to_string(C.Deleted));
    Run.CompareList->clear();
    Run.DeletionsCancelled = false;
    RightFiles("/d", 10, C.Deleted);
    Row("/d", "new", true, false, cmLeftToRight);  // the side is never emptied
    Run.Unattended = true;
    Run.UnattendedDeleteFiles = C.DeleteFiles;
    Run.MoveDeletedFilesIntoFolder = !C.DeleteFiles;  // so that the rules apply at all
    Run.UnattendedDeleteMaxPercent = C.Stored;
    EXPECT_EQ(Check(), "");
    EXPECT_EQ(Run.UnattendedDeleteMaxPercent, C.Normalised);
    EXPECT_EQ(Deletions(), C.Kept ? C.Deleted : 0);
    EXPECT_EQ(Run.DeletionsCancelled, !C.Kept);
  }
}

TEST_F(Safety, UnattendedWithoutAnyDeletionSettingIsNotChecked) {
  RightFiles("/d", 4, 4);
  Run.Unattended = true;
  EXPECT_EQ(Check(), "");
  EXPECT_EQ(Deletions(), 4);
}

TEST_F(Safety, AttendedRunMustTypeYesToEmptyASide) {
  RightFiles("/d", 3, 3);
  // "yes" is no confirmation; the user then runs without the deletions.
  Presenter.Input = "yes";
  Presenter.Answers = {TUserAnswer::Yes};
  testsupport::ScopedRunLog Log(Dir.Sub("run.log"));
  EXPECT_EQ(Check(), "");
  EXPECT_EQ(Presenter.Prompts.size(), 1u);
  ASSERT_EQ(Presenter.Questions.size(), 1u);
  EXPECT_EQ(Presenter.Questions[0], "Would you like to run the profile without the deletions?");
  EXPECT_EQ(Deletions(), 0);
  const std::string Text = Log.Text();
  EXPECT_NE(Text.find("never deletes all files from one side of the sync"), std::string::npos);
  EXPECT_NE(Text.find("File not deleted: /d/f0"), std::string::npos);

  // "YES" confirms: nothing is asked further and the deletions stay.
  Run.CompareList->clear();
  RightFiles("/d", 3, 3);
  Presenter.Input = "YES";
  Presenter.Questions.clear();
  EXPECT_EQ(Check(), "");
  EXPECT_TRUE(Presenter.Questions.empty());
  EXPECT_EQ(Deletions(), 3);
}

TEST_F(Safety, RefusingToEmptyASideStoresTheResultOnlyOutsideThePreview) {
  RightFiles("/d", 2, 2);
  Presenter.Answers = {TUserAnswer::No};
  const std::string Refusal =
      "ERROR: this program never deletes all files from one side of the sync (for safety reasons).";
  EXPECT_EQ(Check(true), Refusal);
  EXPECT_TRUE(Back);
  EXPECT_FALSE(Run.ResultTextSet);
  EXPECT_EQ(Stored(), "");

  Presenter.Answers = {TUserAnswer::No};
  EXPECT_EQ(Check(false), Refusal);
  EXPECT_FALSE(Back);
  EXPECT_TRUE(Run.ResultTextSet);
  EXPECT_TRUE(Run.ProblemOccurred);
  EXPECT_EQ(WideToUtf8(Run.LastRunResult), "Aborted, won't delete all files from one side.");
  EXPECT_EQ(Stored(), "Aborted, won't delete all files from one side.");
  EXPECT_EQ(Deletions(), 2);  // nothing was changed
}

TEST_F(Safety, ASideThatReceivesACopyIsNotEmptied) {
  RightFiles("/d", 2, 2);
  Row("/d", "copied", true, false, cmLeftToRight);
  EXPECT_EQ(Check(), "");
  EXPECT_TRUE(Presenter.Prompts.empty());
  EXPECT_EQ(Deletions(), 2);
}

TEST_F(Safety, UnattendedTwoWayRunNeverEmptiesTheLeftSideWithoutPermission) {
  // The right folder was emptied: the two-way plan deletes every left file.
  Run.RightToLeft = true;
  Row("/", "a", true, false, cmDelete);
  Row("/", "b", true, false, cmDelete);
  Run.Unattended = true;
  Run.UnattendedDeleteFiles = true;
  Run.UnattendedDeleteMaxPercent = 100;  // but UnattendedDeleteAllIsOK_IfDelPercIs100 is not "YES"
  testsupport::ScopedRunLog Log(Dir.Sub("run.log"));
  EXPECT_EQ(Check(), "");
  EXPECT_EQ(Deletions(), 0);
  const std::string Text = Log.Text();
  EXPECT_NE(Text.find("File not deleted: /a\n"), std::string::npos);
  EXPECT_NE(Text.find("File not deleted: /b\n"), std::string::npos);

  // With the program-wide permission the deletions stay.
  Run.CompareList->clear();
  Row("/", "a", true, false, cmDelete);
  Row("/", "b", true, false, cmDelete);
  Env.Store->WriteString("Main", "UnattendedDeleteAllIsOK_IfDelPercIs100", "YES");
  EXPECT_EQ(Check(), "");
  EXPECT_EQ(Deletions(), 2);
}

TEST_F(Safety, SpecialConditions) {
  struct Case {
    int32_t WarnPerc;
    bool ExpectC1;
  };
  RightFiles("/d", 10, 1);  // 10 % deletions
  Row("/d", "new", true, false, cmLeftToRight);
  const auto Counts = Run.CountDeletions();
  for (const Case& C : {Case{100, false}, Case{-1, false}, Case{0, true}, Case{10, false}, Case{9, true}}) {
    Run.WarnDeletingPerc = C.WarnPerc;
    EXPECT_EQ(Run.SpecialSafetyConditions(Counts)[0], C.ExpectC1) << C.WarnPerc;
  }
  // An unattended run without special warnings is never stopped here.
  Run.WarnDeletingPerc = 0;
  Run.Unattended = true;
  Run.UnattendedSpecialWarnings = false;
  EXPECT_FALSE(Run.SpecialSafetyConditions(Counts)[0]);
}

TEST_F(Safety, DialogModelListsAtMostAThousandPaths) {
  RightFiles("/big", 2500, 2500);
  Row("/", "kept", true, true, cmNot);
  Run.WarnDeletingFolderPerc = 40;
  Run.Answer = SafetyRun::TSafetyAnswer::Confirm;
  EXPECT_EQ(Check(), "");
  ASSERT_EQ(Run.DialogsShown, 1);
  const auto& M = Run.Model;
  ASSERT_EQ(M.RightFiles.size(), 1001u);
  EXPECT_EQ(WideToUtf8(M.RightFiles[0]), "/big/f0");
  EXPECT_EQ(WideToUtf8(M.RightFiles.back()), "[...]");
  EXPECT_TRUE(M.LeftFiles.empty());
  EXPECT_TRUE(M.HideLeft);
  EXPECT_FALSE(M.HideRight);
  EXPECT_EQ(WideToUtf8(M.ProfileLabel), "Profile: P");
  EXPECT_EQ(WideToUtf8(M.RightFilesLabel), "Files to be deleted: 2500 of 2501 (99.96%)");
  EXPECT_EQ(WideToUtf8(M.RightFoldersLabel), "Folders with a large percentage of deletions: 1");
  ASSERT_EQ(M.RightFolders.size(), 1u);
  EXPECT_EQ(WideToUtf8(M.RightFolders[0]), "/big: 2500 File(s)");
  EXPECT_FALSE(StillToShow);
  EXPECT_EQ(Deletions(), 2500);  // confirmed
}

TEST_F(Safety, DialogAnswers) {
  Run.WarnDeletingPerc = 0;
  const auto Plan = [&] {
    Run.CompareList->clear();
    RightFiles("/d", 4, 1);
    Row("/d", "new", true, false, cmLeftToRight);
  };
  // Continue Without Deletions (also the answer of a dialog left alone).
  Plan();
  Run.Answer = SafetyRun::TSafetyAnswer::ContinueWithoutDeletions;
  EXPECT_EQ(Check(), "");
  EXPECT_EQ(Deletions(), 0);
  EXPECT_TRUE(Run.DeletionsCancelled);

  // Do Not Continue from the preview goes back to it; from a run it does not.
  const std::string Stop = "User-aborted due to too many file deletions (see Safety settings).\r\n";
  Plan();
  Run.Answer = SafetyRun::TSafetyAnswer::DoNotContinue;
  EXPECT_EQ(Check(true), Stop);
  EXPECT_TRUE(Back);
  EXPECT_EQ(Stored(), "Special safety check failed - see Safety settings");
  EXPECT_EQ(Check(false), Stop);
  EXPECT_FALSE(Back);
  EXPECT_EQ(Deletions(), 1);
}

TEST_F(Safety, AWorkerThreadRunsWithoutDeletionsWhenTheDialogCannotBeShown) {
  RightFiles("/d", 4, 1);
  Row("/d", "new", true, false, cmLeftToRight);
  Run.WarnDeletingPerc = 0;
  Run.Unattended = true;
  Run.UnattendedDeleteFiles = true;
  Run.UnattendedSpecialWarnings = true;
  std::string Text;
  std::thread Worker([&] {
    testsupport::ScopedRunLog Log(Dir.Sub("worker.log"));
    bool B = false, S = false;
    Run.CheckDeletionSafety(false, B, S);
    Text = Log.Text();
  });
  Worker.join();
  EXPECT_EQ(Run.DialogsShown, 0);
  EXPECT_EQ(Deletions(), 0);
  EXPECT_NE(Text.find("cannot be displayed in service or thread mode."), std::string::npos);
  EXPECT_NE(Text.find("File not deleted: /d/f0"), std::string::npos);
}

}  // namespace
