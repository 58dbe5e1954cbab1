// The copier's status line and its questions from any thread: answered on
// the main thread, by the settled decisions of a background run, or by
// default when dialogs are forbidden.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/NxExceptionReport.h"
#include "platform/MainThread.h"
#include "tests/engine/copy/CopierTestSupport.h"
#include "tests/foundation/RecordingPresenter.h"

namespace {

// Each test builds its own copier on the shared Run, so the host outlives the copier. The thread
// that runs the test counts as the main thread, and a question reaches either Presenter or a test
// that plays the main thread's side by hand.
class CopierStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    // AskFromThread answers from the test's own thread, which is only right if that thread is the
    // main one. A failed ASSERT here keeps the test body from running.
    ASSERT_TRUE(MainThread().IsMainThread());
    SetUserPresenter(&Presenter);
  }
  // Runs before the fixture's members are destroyed, so the presenter pointer is gone while
  // Presenter still lives.
  void TearDown() override { SetUserPresenter(nullptr); }

  // Runs Ask on a second thread and plays the main thread's side: whenever
  // the copier waits in Waiting, Answer fills the answer, then csBusy and
  // the event. Returns when Ask has returned.
  void AskFromThread(TFileCopyClass& Copier, uint8_t Waiting, const std::function<void()>& Ask,
                     const std::function<void()>& Answer) {
    std::atomic<bool> Done{false};
    std::thread Worker([&] {
      Ask();
      Done = true;
    });
    int Answered = 0;
    // Polls at most 1000 times with 10 ms between, roughly ten seconds, and leaves early once Ask
    // has returned.
    for (int I = 0; I < 1000 && !Done.load(); ++I) {
      if (Copier.CopyState.load(std::memory_order_acquire) == Waiting) {
        Answer();
        ++Answered;
        // The order matters: the answer is written first, the release store then publishes it
        // together with csBusy, and the event comes last, so a woken copier finds the question
        // settled. Leaving the waiting state also keeps the next poll from answering the same
        // question twice.
        Copier.CopyState.store(csBusy, std::memory_order_release);
        Copier.WakeEvent->Set();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Worker.join();
    // Zero would mean the question never reached this side, two that it was raised again.
    EXPECT_EQ(Answered, 1);
  }

  RecordingPresenter Presenter{true};
  TestPrep Run{nullptr, u"P"};
};

TEST_F(CopierStatus, StatusLineTexts) {
  // One status line: the copier fields that feed it and the text wanted. The percentage is Done of
  // Total, so 50 of 200 gives 25% and 1 of 3 gives 33%. A Total of 0 gives none. Past the total
  // the kinds differ: zipping 201 of 200 drops the percentage, unzipping 150 of 100 shows 150%.
  struct Case {
    tCopyingActivities Kind;
    int64_t Total, Done, RetryError;
    int32_t Package, WaitCount;
    const char16_t* Want;
  };
  // One copier serves all rows, so the loop sets every input again and no value carries over from
  // the row before.
  TFileCopyClass Copier(&Run);
  Copier.FileName = u"f.dat";
  for (const Case& C : std::vector<Case>{
           {acNone, 0, 0, 0, 0, 0, u""},
           {acCopying, 0, 0, 0, 0, 0, u"Copying f.dat"},
           {acMoving, 0, 0, 0, 0, 0, u"Moving f.dat"},
           {acFindingResumePoint, 0, 0, 0, 0, 0, u"Finding Resume Point"},
           {acCopyingZIPFile, 0, 0, 0, 0, 0, u"Copying ZIP"},
           {acZipping, 200, 50, 0, 0, 0, u"Zipping f.dat (25%)"},
           {acZipping, 200, 200, 0, 0, 0, u"Zipping f.dat (100%)"},
           {acZipping, 200, 201, 0, 0, 0, u"Zipping f.dat"},
           {acZipping, 0, 10, 0, 0, 0, u"Zipping f.dat"},
           {acEncrypting, 3, 1, 0, 0, 0, u"Encrypting f.dat (33%)"},
           {acChecksumming, 0, 0, 0, 0, 0, u"Checksumming"},
           {acRetrying, 0, 0, 0, 0, 0, u"RETRYING"},
           {acCreatingTempFile, 0, 0, 0, 0, 0, u"Creating temp copy for f.dat"},
           {acWaitingForMD5, 0, 0, 0, 0, 0, u"Waiting for remotely generated checksum file"},
           {acWaitingForMD5, 0, 0, 0, 0, 12, u"Waiting for remotely generated checksum file (12s)"},
           {acConnecting, 0, 0, 0, 0, 0, u"Connecting"},
           {acUnzipping, 100, 40, 0, 3, 0, u"Unzipping f.dat, part 3, 40%"},
           {acUnzipping, 100, 150, 0, 0, 0, u"Unzipping f.dat, 150%"},
           {acUnzipping, 0, 0, 0, 0, 0, u"Unzipping f.dat"},
           {acVerifying, 0, 10, 0, 0, 0, u"Verifying f.dat"},
           {acVerifying, 10, 5, 0, 0, 0, u"Verifying f.dat (50%)"},
       }) {
    SCOPED_TRACE(CopyingActivityNames[C.Kind]);
    Copier.TransferKind = C.Kind;
    Copier.TransferTotal = C.Total;
    Copier.BytesDoneMark = C.Done;
    Copier.LastRetryError = C.RetryError;
    Copier.RestorePackageCounter = C.Package;
    Copier.PartialUpdate.ChecksumWaitCount = C.WaitCount;
    // Starts with a leftover text to show that the call replaces it; for acNone it has to end up
    // empty.
    WideString Text = u"old";
    Copier.ShowCopyStatus(Text);
    EXPECT_EQ(WideToUtf8(Text), WideToUtf8(C.Want));
  }

  // The run's action word, and an error code with its text.
  Run.RunModeText = "Testing";
  // The run's word takes the place of "Copying". This comes after the table because its rows
  // expect the usual words.
  Copier.TransferKind = acCopying;
  WideString Text;
  Copier.ShowCopyStatus(Text);
  EXPECT_EQ(Text, u"Testing f.dat");
  Copier.TransferKind = acRetrying;
  Copier.LastRetryError = 32;
  Copier.ShowCopyStatus(Text);
  // rfind with position 0 tests for a prefix. The wording of the error text is left open: only the
  // code, the closing bracket and a text of some length between them are checked.
  EXPECT_EQ(WideToUtf8(Text).rfind("RETRYING (32: ", 0), 0u) << WideToUtf8(Text);
  EXPECT_EQ(Text.back(), u')');
  EXPECT_GT(Text.size(), std::u16string(u"RETRYING (32: )").size());
  // A number that has no activity text is refused with an exception.
  Copier.TransferKind = 14;
  EXPECT_THROW(Copier.ShowCopyStatus(Text), ERangeError);
}

TEST_F(CopierStatus, PerFileQuestionInABackgroundRun) {
  Run.BackgroundRun = true;
  TFileCopyClass Copier(&Run);
  // Both lists are indexed by question kind. Kind 0 is decided and allowed, so it answers 0; kind
  // 1 is decided but not allowed, so it gives 218; kind 2 is allowed but not decided, and that
  // gives 218 as well.
  Run.QuestionDecided = {true, true, false, false, false};
  Run.QuestionAllowed = {true, false, true, false, false};
  int32_t Answers[3] = {-1, -1, -1};
  // From a second thread: settled kinds answer at once, an open kind is
  // skipped (218) without handing anything to the main thread.
  std::thread([&] {
    for (uint8_t Kind = 0; Kind < 3; ++Kind)
      Answers[Kind] = Copier.AskPerFileQuestion(Kind, u"/l/a", u"/r/a", true, 1, 2, 3, 4);
  }).join();
  EXPECT_EQ(Answers[0], 0);
  EXPECT_EQ(Answers[1], 218);
  EXPECT_EQ(Answers[2], 218);
  EXPECT_EQ(Copier.LastQuestionKind, 2);
  EXPECT_EQ(Copier.CopyState.load(), csNotStarted);
}

TEST_F(CopierStatus, QuestionsWithDialogsForbiddenTakeTheirDefault) {
  Run.NoDialogs = true;
  TFileCopyClass Copier(&Run);
  Copier.CopyState = csBusy;
  // Both start as the opposite of the default asked for below, so a call that returned nothing
  // useful would show.
  bool Yes = false, No = true;
  std::thread([&] {
    // The second argument is the default answer. Nobody plays the main thread in this test, so a
    // question handed over would find no one to answer it.
    Yes = Copier.AskUser(u"Try again?", true, false, 0);
    No = Copier.AskUser(u"Try again?", false, true, 5);
    Copier.ShowPrompt(u"Please insert the new disk/volume now.");
  }).join();
  EXPECT_TRUE(Yes);
  EXPECT_FALSE(No);
  EXPECT_EQ(Copier.CopyState.load(), csBusy);
  EXPECT_TRUE(Presenter.Questions.empty());
  EXPECT_TRUE(Presenter.Messages.empty());
}

TEST_F(CopierStatus, QuestionsOnTheMainThreadAreShownThere) {
  TFileCopyClass Copier(&Run);
  EXPECT_TRUE(Copier.AskUser(u"The media is write-protected. Try again?", true, false, 0));
  Copier.ShowPrompt(u"Please insert the new disk/volume now.");
  // Differs from the default 3 passed below, so the 2 that comes back must be the presenter's
  // choice.
  Presenter.Choice = 2;
  EXPECT_EQ(Copier.AskChoice(u"Write failed", 3), 2);
  ASSERT_EQ(Presenter.Questions.size(), 2u);
  EXPECT_EQ(Presenter.Questions[0], "The media is write-protected. Try again?");
  EXPECT_EQ(Presenter.Questions[1], "Write failed");
  EXPECT_EQ(Presenter.Messages, (std::vector<std::string>{"Please insert the new disk/volume now."}));
  EXPECT_EQ(Copier.CopyState.load(), csNotStarted);
}

TEST_F(CopierStatus, QuestionsFromACopierThreadAreAnsweredByTheMainThread) {
  TFileCopyClass Copier(&Run);
  // AskFromThread sets this event after each answer, so it has to exist before the first question.
  Copier.WakeEvent = std::make_unique<TAutoResetEvent>();
  bool Reply = false;
  AskFromThread(
      Copier, csDecision, [&] { Reply = Copier.AskUser(u"Overwrite?", false, true, 30); },
      [&] {
        EXPECT_EQ(Copier.PromptText, u"Overwrite?");
        EXPECT_FALSE(Copier.QuestionDefault);
        EXPECT_TRUE(Copier.QuestionCancelAllowed);
        EXPECT_EQ(Copier.QuestionTimeout, 30);
        // The opposite of the question's default, which proves that the reply is the answer given
        // here.
        Copier.MessageAnswer = true;
      });
  EXPECT_TRUE(Reply);
  EXPECT_EQ(Copier.CopyState.load(), csBusy);

  // A prompt has no answer to fill in; the copier only waits until it is released.
  AskFromThread(
      Copier, csWarning, [&] { Copier.ShowPrompt(u"Read error"); },
      [&] { EXPECT_EQ(Copier.PromptText, u"Read error"); });
  EXPECT_EQ(Copier.CopyState.load(), csBusy);

  int32_t Choice = -1;
  AskFromThread(
      Copier, csChoice, [&] { Choice = Copier.AskChoice(u"Disk full", 3); },
      [&] {
        EXPECT_EQ(Copier.ChoiceDefault, 3);
        Copier.Answer = 1;
      });
  EXPECT_EQ(Choice, 1);

  int32_t PerFile = -1;
  AskFromThread(
      Copier, csProblem, [&] { PerFile = Copier.AskPerFileQuestion(2, u"/l/a", u"/r/a", true, 1, 2, 3, 4); },
      [&] {
        EXPECT_EQ(Copier.QuestionKind, 2);
        Copier.Answer = 0;
      });
  EXPECT_EQ(PerFile, 0);
  EXPECT_EQ(Copier.CopyState.load(), csBusy);
  // The answers came through the copier's fields alone; the presenter was never asked.
  EXPECT_TRUE(Presenter.Questions.empty());
}

TEST_F(CopierStatus, SpareConnectionsOpenOnce) {
  // A host that counts the connections it makes, records the status notices and can be told to
  // fail.
  struct Run2 : TestPrep {
    using TestPrep::TestPrep;
    int32_t Made = 0;
    std::vector<std::string> Notices;
    bool Fail = false;
    void NotifyCopierStatus(int32_t Row, int32_t Column, const WideString& Text) override {
      Notices.push_back(std::to_string(Row) + "/" + std::to_string(Column) + " " + WideToUtf8(Text));
    }
    std::unique_ptr<tNxFolderTraverse> CreateSpareTraverser(bool LeftSide) override {
      if (Fail) throw std::runtime_error("unreachable");
      ++Made;
      return std::make_unique<tNxWindowsFolderTraverse>();
    }
  } Host(nullptr, u"P");
  TFileCopyClass Copier(&Host);
  tNxFolderTraverse* Dest = Copier.GetDestConnection(3);
  ASSERT_NE(Dest, nullptr);
  // The second call returns the same connection, with no further traverser made and no second
  // notice.
  EXPECT_EQ(Copier.GetDestConnection(3), Dest);
  EXPECT_EQ(Host.Made, 1);
  EXPECT_EQ(Host.Notices, (std::vector<std::string>{"3/2 Connecting"}));
  EXPECT_EQ(Copier.TransferKind.load(), acConnecting);
  // Set only now, so the destination is already open and just the source side fails. The host's
  // exception ends as a null connection and does not reach the caller.
  Host.Fail = true;
  EXPECT_EQ(Copier.GetSourceConnection(3), nullptr);
  Copier.DisconnectSpareConnections();  // a local traverser has nothing to let go
  Copier.FreeSpareConnections();
  EXPECT_EQ(Copier.DestConnection, nullptr);
}

TEST_F(CopierStatus, Md5ProgressRaisesTheMarkUntilCancelled) {
  TFileCopyClass Copier(&Run);
  bool Cancel = false;
  Copier.MD5Progress(Cancel, 300);
  // A lower value than before: the mark stays at 300.
  Copier.MD5Progress(Cancel, 200);
  EXPECT_FALSE(Cancel);
  EXPECT_EQ(Copier.TransferKind.load(), acVerifying);
  EXPECT_EQ(Copier.BytesDoneMark.load(), 300);
  // From here the callback raises its Cancel argument and leaves the mark alone, so the 900 is not
  // recorded.
  Run.ProgressCancel = true;
  Copier.MD5Progress(Cancel, 900);
  EXPECT_TRUE(Cancel);
  EXPECT_EQ(Copier.BytesDoneMark.load(), 300);
}

}  // namespace
