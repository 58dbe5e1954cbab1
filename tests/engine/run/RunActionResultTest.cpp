// The run's handling of a finished action's result code: success
// bookkeeping, the failure branches, their lines in the run log and the
// missing-confirmation reasons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/run/SyncProfileRunClass.h"
#include "foundation/NxTranslate.h"
#include "tests/engine/prepare/TestPrepHost.h"
#include "tests/support/TestSupport.h"

namespace {

class MessageRun : public TestPrep {
 public:
  using TestPrep::TestPrep;
  using tSyncProfileRun::AddRunMessageEx;
  void AddRunMessageEx(const WideString& Text, uint8_t Kind, int64_t Code) override {
    Messages.push_back(WideToUtf8(Text));
    Kinds.push_back(Kind);
    Codes.push_back(Code);
  }
  std::vector<std::string> Messages;
  std::vector<uint8_t> Kinds;
  std::vector<int64_t> Codes;
};

class ActionResult : public ::testing::Test {
 protected:
  void SetUp() override {
    Entry.SetFileNameAnsi("a.txt");
    Entry.SetFolderAnsi("/sub");
    Entry.SetBaseFolders("/left", "/right");
    Entry.SetExistsLeft(true);
    Entry.LeftSize = 100;
    Entry.RightSize = 40;
    Entry.Action = cmLeftToRight;
  }
  MessageRun Run{nullptr, u"P"};
  TFileCopyClass Copier{&Run};
  TFileListEntry Entry;
};

TEST_F(ActionResult, SuccessCountsTheCopyAndRecordsTheAction) {
  Copier.ActionCode = cmLeftToRight;
  Copier.CopyingLeftToRight = true;
  Copier.BytesTransferred = 70;
  Run.MoveFilesMode = tMoveModes::mmMoveNormal;
  EXPECT_TRUE(Run.HandleActionResult(&Entry, &Copier, 0));
  EXPECT_DOUBLE_EQ(Run.FilesDone, 1.0);
  EXPECT_EQ(Run.CopyResults.CopiedToRight, 1);
  EXPECT_EQ(Run.CopyResults.BytesCopiedToRight, 100);
  EXPECT_EQ(Run.CopyResults.BytesTransferredToRight, 70);
  EXPECT_EQ(Run.CopyResults.BytesDeletedOnLeft, 100);  // a moved file
  EXPECT_EQ(Entry.Action, cmUndetermined);
  EXPECT_EQ(Entry.PerformedAction, cmLeftToRight);

  // The copier did something other than planned: half a file.
  Entry.Action = cmRenameLeftCopyBoth;
  Copier.ActionCode = cmRenameLeftCopyBoth;
  Copier.CopyingLeftToRight = false;
  Entry.Action = cmLeftToRight;
  EXPECT_TRUE(Run.HandleActionResult(&Entry, &Copier, 0));
  EXPECT_DOUBLE_EQ(Run.FilesDone, 1.5);
  EXPECT_EQ(Entry.PerformedAction, cmRightToLeft);
  EXPECT_EQ(Run.CopyResults.CopiedToLeft, 1);
  EXPECT_EQ(Entry.Action, cmLeftToRight);  // not the copier's action: left alone
}

struct FailureCase {
  int64_t Code;
  bool Result;
  TCopyMode ActionAfter;
  const char* Message;  // "" : no run message
  int32_t Missing;
  int32_t Access;
};

TEST_F(ActionResult, FailureCodes) {
  const FailureCase Cases[] = {
      {2, true, cmUnsuccessful, "/sub/a.txt (File or drive/device/network no longer exists)", 1, 0},
      {19, true, cmUnsuccessful, "/sub/a.txt (write-protected)", 0, 0},
      {101, true, cmUnsuccessful, "/sub/a.txt (dest. R/O, missing or full)", 0, 0},
      {217, false, cmLeftToRight, "", 0, 0},
      {32, true, cmLeftToRight, "", 0, 1},
      {1234, true, cmUnsuccessful, "/sub/a.txt (error 1234:", 0, 0},
  };
  for (const FailureCase& C : Cases) {
    SCOPED_TRACE(C.Code);
    MessageRun R{nullptr, u"P"};
    TFileCopyClass Cp{&R};
    Cp.ActionCode = cmLeftToRight;
    Cp.CopyingLeftToRight = true;
    Entry.Action = cmLeftToRight;
    Entry.PerformedAction = cmNot;
    EXPECT_EQ(R.HandleActionResult(&Entry, &Cp, C.Code), C.Result);
    EXPECT_EQ(Entry.Action, C.ActionAfter);
    if (*C.Message == 0) {
      EXPECT_TRUE(R.Messages.empty());
    } else {
      ASSERT_EQ(R.Messages.size(), 1u);
      EXPECT_EQ(R.Messages[0].rfind(C.Message, 0), 0u) << R.Messages[0];
    }
    EXPECT_EQ(R.CopyResults.NotFoundFailures, C.Missing);
    EXPECT_EQ(R.CopyResults.AccessProblems, C.Access);
    if (C.Code == 217) {
      EXPECT_DOUBLE_EQ(R.FilesDone, 0);
      EXPECT_EQ(Entry.PerformedAction, cmNot);
    }
    if (C.Code == 32) {
      ASSERT_TRUE(R.FailedFilesList);
      ASSERT_EQ(R.FailedFilesList->Count(), 1);
      EXPECT_EQ(R.FailedFilesList->Get(0), u"/left/sub/a.txt");
      ASSERT_TRUE(R.ErrorFileList);
      ASSERT_EQ(R.ErrorFileList->Count(), 1);
      EXPECT_EQ(WideToUtf8(R.ErrorFileList->Get(0)).rfind("/left/sub/a.txt (32:", 0), 0u);
      EXPECT_TRUE(R.LockedFilesSeen);
    }
  }
}

TEST_F(ActionResult, RemoteErrorsReadTheLastErrorMessage) {
  Copier.ActionCode = cmLeftToRight;
  Copier.CopyingLeftToRight = true;
  Copier.SourceSizeAtStart = 5000;
  Run.LastErrorMessage = Utf8ToWide(txtWebSpaceIsFull());
  EXPECT_TRUE(Run.HandleActionResult(&Entry, &Copier, 99));
  ASSERT_EQ(Run.Messages.size(), 1u);
  EXPECT_EQ(Run.Messages[0], "/sub/a.txt (" + txtWebSpaceIsFull() + ")");
  EXPECT_EQ(Copier.WebSpaceRemaining, 4999);
  EXPECT_TRUE(Run.StorageFull);
  EXPECT_EQ(Entry.Action, cmUnsuccessful);
}

// The lines a failed copy writes into the run log end there: what is
// written next (another copy's line) begins a line of its own.
TEST_F(ActionResult, FailureLinesEndInTheLog) {
  testsupport::ScopedTempDir Dir;
  ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
  RunLogOpen() = true;
  Copier.ActionCode = cmLeftToRight;
  Copier.CopyingLeftToRight = true;
  EXPECT_TRUE(Run.HandleActionResult(&Entry, &Copier, 101));
  (void)RunLog().WriteLn("the next copy's line");
  (void)RunLog().Close();
  RunLogOpen() = false;
  const std::string Text = testsupport::ReadFile(Dir.Sub("run.log"));
  ASSERT_FALSE(Text.empty());
  EXPECT_EQ(Text.back(), '\n');
  const std::vector<std::string> Lines = testsupport::SplitLines(Text);
  ASSERT_GE(Lines.size(), 3u) << Text;
  EXPECT_EQ(Lines.back(), "the next copy's line") << Text;
  // The failure's two lines: the path's, then the reason's.
  EXPECT_EQ(Lines[Lines.size() - 3].find("dest. R/O, missing or full: "), 0u) << Text;
  EXPECT_EQ(Lines[Lines.size() - 2].rfind("  -  ", 0), 0u) << Text;
  for (size_t I = 0; I + 1 < Lines.size(); ++I)
    EXPECT_EQ(Lines[I].find("the next copy's line"), std::string::npos) << Text;
}

TEST_F(ActionResult, MissingConfirmationReasons) {
  const char* const Reasons[] = {
      "confirmation to overwrite read-only files is missing in profile's Safety/Unattended settings",
      "confirmation to overwrite larger files is missing in profile's Safety/Unattended settings",
      "confirmation to overwrite newer files with older ones is missing in profile's Safety/Unattended settings",
      "confirmation to delete files is missing in profile's Safety settings",
      "confirmation missing",
  };
  for (uint8_t Kind = 0; Kind < 5; ++Kind) {
    MessageRun R{nullptr, u"P"};
    R.Unattended = true;
    R.LastQuestionKind = Kind;
    Entry.Action = cmDelete;
    EXPECT_TRUE(R.HandleActionResult(&Entry, nullptr, 218));
    ASSERT_EQ(R.Messages.size(), 1u);
    EXPECT_EQ(R.Messages[0], std::string("/sub/a.txt (") + Reasons[Kind] + ")");
    EXPECT_EQ(R.CopyResults.ConfirmationsMissing, 1);
    EXPECT_EQ(Entry.Action, cmUnsuccessful);
  }
  // Asked and declined: the user's choice, no missing confirmation.
  MessageRun Attended{nullptr, u"P"};
  Entry.Action = cmDelete;
  (void)Attended.HandleActionResult(&Entry, nullptr, 218);
  EXPECT_EQ(Attended.Messages.at(0), "/sub/a.txt (not deleted, as chosen)");
  EXPECT_EQ(Attended.CopyResults.ConfirmationsMissing, 0);
  EXPECT_EQ(Attended.CopyResults.NotOverwrittenAsChosen, 0);
  MessageRun Copy{nullptr, u"P"};
  Copy.LastQuestionKind = 2;
  Entry.Action = cmLeftToRight;
  (void)Copy.HandleActionResult(&Entry, nullptr, 218);
  EXPECT_EQ(Copy.Messages.at(0), "/sub/a.txt (not overwritten, as chosen)");
  EXPECT_EQ(Copy.CopyResults.NotOverwrittenAsChosen, 1);
}

}  // namespace
