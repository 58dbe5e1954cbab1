// Per-file questions (remembered decisions, the choice dialog's answers),
// the pass phrase prompt and the copy phase's driver and transfer buffer.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/run/SyncProfileRunClass.h"
#include "platform/MainThread.h"
#include "tests/engine/prepare/TestPrepHost.h"

namespace {

// Drives the per-file questions and the copy phase of a run, with the dialog, the copy loop and
// the memory limit replaced by scripted overrides. The question tests set profile options, call
// SetQuestionDefaults to turn them into remembered decisions, and then ask by problem kind. The
// returned code tells the outcome: 0 goes ahead, 218 leaves the file alone, 217 comes with a
// cancelled run. The copy tests call CopyFiles and read what the overrides recorded.
class AskingRun : public TestPrep {
 public:
  using TestPrep::TestPrep;
  int32_t ChooseInfo(const WideString& Question, const std::vector<WideString>& Choices, const WideString&,
                     const WideString&, int32_t Default) override {
    Questions.push_back(WideToUtf8(Question));
    LastChoices = Choices;
    // Choice 1 is the one that returns 218, so a default answer never permits an overwrite or a
    // deletion.
    EXPECT_EQ(Default, 1);
    return Answer;
  }
  void CopyLoop(CopyPhaseState& State) override {
    // Sampled before the possible throw, since the buffer is gone once an exception has left
    // CopyFiles.
    BufferDuringLoop = State.Copier->TransferBuffer != nullptr;
    if (LoopThrows) throw std::runtime_error("loop");
  }
  void CleanUpAfterCopying(CopyPhaseState&) override { CleanedUp = true; }
  int32_t GetMemoryLimit() override { return Limit; }
  std::vector<std::string> Questions;
  std::vector<WideString> LastChoices;
  int32_t Answer = 1;
  int32_t Limit = 1048576;
  bool LoopThrows = false;
  bool BufferDuringLoop = false;
  bool CleanedUp = false;
};

class Questions : public ::testing::Test {
 protected:
  // The loop is a member of the fixture, so TearDown has to withdraw the pointer before that
  // member is destroyed.
  void SetUp() override { SetMainThread(&Loop); }
  void TearDown() override { SetMainThread(nullptr); }
  int32_t Ask(uint8_t Kind) { return Run.HowToHandleProblem(Kind, u"/l/a", u"/r/a", true, 1, 2, 3, 4); }
  PlainMainLoop Loop;
  AskingRun Run{nullptr, u"P"};
};

TEST_F(Questions, UnattendedDecisionsComeFromTheSettings) {
  struct Case {
    bool ReadOnly, Larger, Newer, Delete, MoveDeleted;
    int32_t Expected[4];
  };
  const Case Cases[] = {
      {true, true, false, false, false, {0, 0, 218, 218}},
      {false, false, true, true, false, {218, 218, 0, 0}},
      {true, true, false, false, true, {0, 0, 218, 0}},  // the folder for deleted files allows deleting
  };
  for (const Case& C : Cases) {
    Run.Unattended = true;
    Run.UnattendedOverwriteReadOnly = C.ReadOnly;
    Run.UnattendedOverwriteLarger = C.Larger;
    Run.UnattendedOverwriteNewer = C.Newer;
    Run.UnattendedDeleteFiles = C.Delete;
    Run.MoveDeletedFilesIntoFolder = C.MoveDeleted;
    Run.SetQuestionDefaults();
    for (uint8_t Kind = 0; Kind < 4; ++Kind) EXPECT_EQ(Ask(Kind), C.Expected[Kind]) << int(Kind);
    // Kind 4 stays at 218 even in the rows that allow deleting or overwriting read-only files.
    EXPECT_EQ(Ask(4), 218);
  }
  EXPECT_TRUE(Run.Questions.empty());
}

TEST_F(Questions, AnswersOfTheDialog) {
  Run.Unattended = false;
  Run.WarnNewer = false;
  Run.SetQuestionDefaults();
  // Answer is still 1, which would give 218, so the 0 comes from the switched-off warning and not
  // from the dialog.
  EXPECT_EQ(Ask(2), 0);  // not asked
  EXPECT_TRUE(Run.Questions.empty());

  struct Case {
    int32_t Answer;
    int32_t Result;
    bool Decided;
  };
  const Case Cases[] = {{1, 218, false}, {2, 0, false}, {3, 218, true}, {4, 0, true}, {5, 0, true}, {0, 217, false}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Answer);
    Run.WarnReadOnly = true;
    // Drops the decision that answers 3, 4 and 5 leave behind; otherwise the next row would be
    // settled without a dialog.
    Run.SetQuestionDefaults();
    Run.CancelRequest = 0;
    Run.Answer = C.Answer;
    EXPECT_EQ(Ask(0), C.Result);
    EXPECT_EQ(Run.QuestionDecided[0], C.Decided);
    EXPECT_EQ(Run.WarnReadOnly, C.Answer != 5);
    EXPECT_EQ(Run.CancelRequest.load(), C.Answer == 0 ? -1 : 0);
    EXPECT_EQ(Run.LastQuestionKind, 0);
  }
  Run.QuestionDecided[0] = true;
  Run.QuestionAllowed[0] = false;
  // Answer is still 0 from the last row and a dialog would return 217, so 218 can only come from
  // QuestionAllowed.
  EXPECT_EQ(Ask(0), 218);  // settled: not asked again

  Run.Questions.clear();
  Run.Answer = 1;
  EXPECT_EQ(Run.HowToHandleProblem(4, u"/l/a", u"/r/a", false, 1, 2, 3, 4), 218);
  EXPECT_EQ(Run.Questions.at(0), "A file is a read-only folder to be deleted..");
  // The list counts from 0 but answers count from 1: index 3 is answer 4, which permits the whole
  // kind.
  EXPECT_EQ(Run.LastChoices.at(3), u"Overwrite all a read-only folder to be deleted. files");
  // A settled kind 3 would skip the dialog, and LastChoices would still hold the overwrite
  // wording.
  Run.QuestionDecided[3] = false;
  (void)Ask(3);
  EXPECT_EQ(Run.LastChoices, (std::vector<WideString>{u"Do not delete this file", u"Delete this file",
                                                      u"Do not delete any files",
                                                      u"Delete all files flagged for deletion"}));
}

// The buffer is the largest file plus 1024 bytes, so 100 gives 1124. The memory limit caps it,
// size 0 takes the whole limit, and a limit of 500 is raised to 1024.
TEST_F(Questions, TransferBufferSizes) {
  EXPECT_EQ(tSyncProfileRun::TransferBufferSize(0, 1048576), 1048576);
  EXPECT_EQ(tSyncProfileRun::TransferBufferSize(100, 1048576), 1124);
  EXPECT_EQ(tSyncProfileRun::TransferBufferSize(5000000, 1048576), 1048576);
  EXPECT_EQ(tSyncProfileRun::TransferBufferSize(0, 500), 1024);
}

TEST_F(Questions, CopyPhaseFreesTheBufferAndCleansUpWhenTheLoopRaises) {
  Run.LargestPlannedFile = 100;
  Run.CopyFiles();
  EXPECT_TRUE(Run.BufferDuringLoop);
  EXPECT_EQ(Run.Copier->BufferSize, 1124);
  EXPECT_TRUE(Run.CleanedUp);
  TElWideStrings* const Messages = Run.RunMessageList.get();
  // The leftover entry makes the emptying by the next CopyFiles visible.
  Messages->Add(u"old");

  Run.CleanedUp = false;
  Run.LoopThrows = true;
  EXPECT_THROW(Run.CopyFiles(), std::runtime_error);
  EXPECT_EQ(Run.Copier->TransferBuffer, nullptr);
  EXPECT_TRUE(Run.CleanedUp);
  EXPECT_EQ(Run.RunMessageList.get(), Messages);  // emptied, not made again
  EXPECT_EQ(Run.RunMessageList->Count(), 0);
}

}  // namespace
