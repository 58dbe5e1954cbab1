// Messages and questions from any thread, through the main-thread interface.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/UnaskedQuestions.h"
#include "foundation/UserIO.h"
#include "platform/MainThread.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// Records what it is asked; a question "runs a modal loop" by pumping the
// main loop a little, as a real dialog does, so nested requests would show.
class RecordingPresenter : public IUserPresenter {
 public:
  explicit RecordingPresenter(PlainMainLoop& Loop) : loop_(Loop) {}

  // Enter and Leave bracket the recording, so depth_ stays raised while the main loop is pumped
  // and a second dialog opened meanwhile would count as nested.
  void ShowMessage(const WideString& Text, const WideString& Caption, TUserIcon Icon) override {
    Enter();
    Messages.push_back(Text);
    Captions.push_back(Caption);
    Icons.push_back(Icon);
    Leave();
  }
  TUserAnswer AskQuestion(const WideString& Question, const WideString& Caption, bool,
                          bool CancelAllowed) override {
    Enter();
    if (Throw) {
      // The depth must drop before the throw, because the Leave below is skipped. Otherwise the
      // next dialog would count as depth 2. The question text is not recorded on this path.
      Leave();
      throw std::runtime_error("dialog failed");
    }
    Questions.push_back(Question);
    Captions.push_back(Caption);
    LastCancelAllowed = CancelAllowed;
    Leave();
    return Answer;
  }
  // No caption is recorded here, so Questions and Captions stop matching index by index once a
  // timed question has been asked.
  TUserAnswer AskTimedQuestion(const WideString& Question, bool, bool, int32_t TimeOut) override {
    Enter();
    Questions.push_back(Question);
    TimedWith = TimeOut;
    Leave();
    return Answer;
  }
  WideString AskInput(const WideString& Prompt, int32_t, bool Masked) override {
    // True only if the global flag is on during this very call and the caller also asked for
    // masking. AskInput and AskChoice skip Enter, so MaxDepth and AllOnMain say nothing about
    // them.
    MaskedSeen = MaskedInput.load() && Masked;
    Questions.push_back(Prompt);
    return u"typed";
  }
  int32_t AskChoice(const WideString& Message, const std::vector<WideString>& Items, bool,
                    int32_t Default) override {
    Questions.push_back(Message);
    ChoiceItems = Items;
    ChoiceDefault = Default;
    // Scripted answers are used up from the front: {0, 3, 1} answers three calls with 0, 3 and 1,
    // and a fourth call gets Default.
    if (Choices.empty()) return Default;
    const int32_t Choice = Choices.front();
    Choices.erase(Choices.begin());
    return Choice;
  }
  bool BusyCursorShown() override { return Busy; }
  void SetBusyCursor(bool On) override {
    Busy = On;
    // Counts each call, even one that leaves the state as it was, so a needless switch would show
    // as well.
    ++BusySwitches;
  }

  std::vector<WideString> Messages, Questions, Captions;
  std::vector<TUserIcon> Icons;
  std::vector<WideString> ChoiceItems;
  std::vector<int32_t> Choices;  // answers of AskChoice in turn; then its default
  int32_t ChoiceDefault = 0;
  TUserAnswer Answer = TUserAnswer::Yes;
  int32_t TimedWith = 0;
  bool LastCancelAllowed = false;
  bool MaskedSeen = false;
  bool Throw = false;
  bool Busy = false;
  int BusySwitches = 0;
  int MaxDepth = 0;
  bool AllOnMain = true;

 private:
  void Enter() {
    // Sticky: one call from another thread leaves it false for the rest of the test.
    AllOnMain = AllOnMain && loop_.IsMainThread();
    // The depth goes up before the pumping below. A request served inside that loop would
    // therefore enter at 2 and leave MaxDepth at 2.
    MaxDepth = std::max(MaxDepth, ++depth_);
    for (int I = 0; I < 3; ++I) loop_.ProcessPending(2ms);  // the dialog's own loop
  }
  void Leave() { --depth_; }
  PlainMainLoop& loop_;
  int depth_ = 0;
};

class UserIOTest : public ::testing::Test {
 protected:
  // The main thread, the presenter and the time-out are process-wide settings, so each test
  // installs its own and starts with no default time-out.
  void SetUp() override {
    SetMainThread(&Loop);
    SetUserPresenter(&Presenter);
    DefaultQuestionTimeout = 0;
  }
  // Runs while Loop and Presenter still exist, so no global keeps a pointer to a destroyed
  // fixture. The hooks must go too, since they can capture locals of a test body that has already
  // ended.
  void TearDown() override {
    SetUserPresenter(nullptr);
    SetMainThread(nullptr);
    SetBeforeDialogHook(nullptr);
    SetDecisionHook(nullptr);
    DefaultQuestionTimeout = 0;
  }
  // Serves the main loop until Done is set.
  void PumpUntil(const std::atomic<bool>& Done) {
    while (!Done) Loop.ProcessPending(5ms);
  }
  // Declared before Presenter, which keeps a reference to it: members are built in this order and
  // destroyed in reverse.
  PlainMainLoop Loop;
  RecordingPresenter Presenter{Loop};
};

}  // namespace

TEST_F(UserIOTest, WorkerQuestionIsAnsweredOnTheMainThreadWhileItWaits) {
  // The question's default and the start value of Answer are both true, so a false result can only
  // have come from the presenter.
  Presenter.Answer = TUserAnswer::No;
  std::atomic<bool> Done{false};
  bool Answer = true;
  std::thread Worker([&] {
    Answer = UserDecisionBox(u"Overwrite?", true, false, false, -1);
    Done = true;
  });
  // Pumping has to come before join. The worker waits for the main thread to answer, so joining
  // first would leave both waiting for each other.
  PumpUntil(Done);
  Worker.join();
  EXPECT_FALSE(Answer);
  EXPECT_TRUE(Presenter.AllOnMain);
  ASSERT_EQ(Presenter.Questions.size(), 1u);
  EXPECT_EQ(Presenter.Questions[0], u"Overwrite?");
  EXPECT_EQ(Presenter.Captions[0], u"Question");
}

TEST_F(UserIOTest, ManyWorkersAreServedOneAtATime) {
  std::atomic<int> Finished{0};
  std::atomic<bool> Done{false};
  std::vector<std::thread> Workers;
  for (int I = 0; I < 6; ++I)
    Workers.emplace_back([&, I] {
      // Odd numbers send messages and even ones ask, which gives three of each and the total of
      // six below.
      if (I % 2)
        UserMessageW(u"message");
      else
        UserDecisionBox(u"question", true, true, true, -1);
      // The atomic increment yields 6 for exactly one worker, the last to finish, so the pumping
      // cannot stop while another still waits.
      if (++Finished == 6) Done = true;
    });
  PumpUntil(Done);
  for (auto& W : Workers) W.join();
  EXPECT_EQ(Presenter.MaxDepth, 1);
  EXPECT_EQ(Presenter.Messages.size() + Presenter.Questions.size(), 6u);
  EXPECT_TRUE(Presenter.AllOnMain);
}

TEST_F(UserIOTest, AnErrorReachesTheWorkerAndReleasesTheTurn) {
  Presenter.Throw = true;
  std::atomic<bool> Done{false};
  bool Threw = false;
  std::thread Worker([&] {
    try {
      UserDecisionBox(u"q", true, false, false, -1);
    } catch (const std::runtime_error&) {
      Threw = true;
    }
    // Changed only after the exception has come back, so the failing dialog is over. The message
    // that follows needs the turn again; were it still held, Done would never be set and the test
    // would hang instead of failing.
    Presenter.Throw = false;
    UserMessageW(u"after");
    Done = true;
  });
  PumpUntil(Done);
  Worker.join();
  EXPECT_TRUE(Threw);
  EXPECT_EQ(Presenter.Messages, std::vector<WideString>{u"after"});
}

TEST_F(UserIOTest, TimeOutsCancelAndBusyCursor) {
  DefaultQuestionTimeout = 30;
  // A time-out of 0 means the global default, here 30, so the timed dialog is used. The
  // presenter's Yes overrides the default answer false.
  EXPECT_TRUE(UserDecisionBox(u"a", false, false, false, 0));
  EXPECT_EQ(Presenter.TimedWith, 30);
  Presenter.TimedWith = 0;
  // -1 asks without a limit even though a default is set: TimedWith, just cleared, stays 0.
  EXPECT_TRUE(UserDecisionBox(u"b", false, false, false, -1));
  EXPECT_EQ(Presenter.TimedWith, 0);

  DefaultQuestionTimeout = 0;
  Presenter.Answer = TUserAnswer::Cancel;
  // With the global default at 0, a time-out of 0 leads to the untimed question. Cancel gives
  // false although the default is true, and only QuestionCancelled tells it from a No.
  EXPECT_FALSE(UserDecisionBox(u"c", true, true, false, 0));
  EXPECT_TRUE(Presenter.LastCancelAllowed);
  EXPECT_TRUE(QuestionCancelled);
  Presenter.Answer = TUserAnswer::No;
  EXPECT_FALSE(UserDecisionBox(u"d", true, true, false, 0));
  // The flag belongs to the latest question: a plain No clears what the Cancel before it had set.
  EXPECT_FALSE(QuestionCancelled);

  Presenter.Busy = true;
  Presenter.Answer = TUserAnswer::Yes;
  EXPECT_TRUE(UserDecisionBox(u"e", false, false, false, 5));
  EXPECT_TRUE(Presenter.Busy);
  // One switch turns the cursor off for the dialog and one turns it back on. The earlier
  // questions, asked without a busy cursor, added none.
  EXPECT_EQ(Presenter.BusySwitches, 2);
}

TEST_F(UserIOTest, HooksAndDirectQuestions) {
  int HookCalls = 0;
  SetBeforeDialogHook([&] { ++HookCalls; });
  UserDecisionBox(u"no hook", true, false, false, -1);
  EXPECT_EQ(HookCalls, 0);
  UserDecisionDirect(u"hook", true, false, -1);
  EXPECT_EQ(HookCalls, 1);

  WideString Asked;
  SetDecisionHook([&](const WideString& Q, bool Default, bool, int32_t) {
    Asked = Q;
    // Returns the opposite of the default. The presenter would say Yes here too, so Asked is what
    // proves that the hook was used.
    return !Default;
  });
  EXPECT_TRUE(UserDecision(u"via hook", false, false, true, 0));
  EXPECT_EQ(Asked, u"via hook");
  // The before-dialog hook ran for this question as well, although the decision hook gave the
  // answer.
  EXPECT_EQ(HookCalls, 2);
}

TEST_F(UserIOTest, MessagesAreNormalisedAndCaptioned) {
  // A lone E4 byte is not valid UTF-8 and is taken as the character U+00E4. The next call spells
  // the same character in proper UTF-8, and both must arrive alike.
  UserMessage("line1\r\nline2 \xE4", true);
  UserMessage("plain \xC3\xA4", false);
  ASSERT_EQ(Presenter.Messages.size(), 2u);
  EXPECT_EQ(Presenter.Messages[0], u"line1\nline2 \u00e4");
  EXPECT_EQ(Presenter.Messages[1], u"plain \u00e4");
  EXPECT_EQ(Presenter.Captions[0], u"NOTE");
  EXPECT_EQ(Presenter.Icons[0], TUserIcon::Information);
  EXPECT_EQ(Presenter.Icons[1], TUserIcon::Warning);

  EXPECT_EQ(UserInput("Password:", 20, true), "typed");
  EXPECT_TRUE(Presenter.MaskedSeen);
  // The flag is up only during the masked prompt; left on, it would carry over to later input.
  EXPECT_FALSE(MaskedInput);
}

TEST_F(UserIOTest, WithoutAWindowQuestionsTakeTheirDefault) {
  SetUserPresenter(nullptr);
  testsupport::ScopedTempDir Dir;
  ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
  RunLogOpen() = true;
  std::atomic<bool> Done{false};
  // Both start at the opposite of the expected default, so an answer that never arrived would fail
  // the checks.
  bool Yes = false, No = true;
  std::thread Worker([&] {
    Yes = UserDecisionBox(u"unattended yes", true, true, false, -1);
    No = UserDecisionBox(u"unattended no", false, true, false, 10);
    UserMessageW(u"logged");
    Done = true;
  });
  PumpUntil(Done);
  Worker.join();
  EXPECT_TRUE(Yes);
  EXPECT_FALSE(No);
  // Both questions allowed Cancel, yet taking the default does not count as cancelling.
  EXPECT_FALSE(QuestionCancelled);
  EXPECT_EQ(UserInput("name?", 10, false), "");
  RunLogOpen() = false;
  // The log is closed before it is read back. It was opened on the main thread, and the worker's
  // lines are expected in it.
  RunLog().Close();
  const std::string Log = testsupport::ReadFile(Dir.Sub("run.log"));
  EXPECT_NE(Log.find("Question: unattended yes [unattended answer: Yes]"), std::string::npos) << Log;
  EXPECT_NE(Log.find("unattended no [unattended answer: No]"), std::string::npos) << Log;
  EXPECT_NE(Log.find("NOTE: logged"), std::string::npos) << Log;
}

TEST_F(UserIOTest, ChoiceListsAskOnTheMainThreadOnly) {
  const std::vector<WideString> Items = {u"/mnt/a", u"/mnt/b"};
  int HookCalls = 0;
  SetBeforeDialogHook([&] { ++HookCalls; });
  // Items are numbered from 1 and 0 stands for Cancel. Answering 2 with a default of 1 shows that
  // the choice itself is returned.
  Presenter.Choices = {2};
  EXPECT_EQ(AskChoiceList(u"Please choose Disk", Items, false, 1), 2);
  EXPECT_EQ(Presenter.ChoiceItems, Items);
  EXPECT_EQ(Presenter.ChoiceDefault, 1);
  EXPECT_EQ(HookCalls, 1);

  // Without Cancel the question comes again until an item is chosen.
  Presenter.Questions.clear();
  // 0 is refused because Cancel is not allowed, and 3 because there are only two items; 1 ends the
  // loop after three questions.
  Presenter.Choices = {0, 3, 1};
  EXPECT_EQ(AskChoiceList(u"Please choose Disk", Items, false, 1), 1);
  EXPECT_EQ(Presenter.Questions.size(), 3u);
  Presenter.Choices = {0};
  EXPECT_EQ(AskChoiceList(u"q", Items, true, 1), 0);

  // A worker thread takes the default and shows nothing.
  Presenter.Questions.clear();
  int32_t WorkerChoice = -1;
  std::thread Worker([&] { WorkerChoice = AskChoiceList(u"q", Items, false, 1); });
  // Joined without pumping, which works only because the worker hands nothing to the main thread.
  Worker.join();
  EXPECT_EQ(WorkerChoice, 1);
  EXPECT_TRUE(Presenter.Questions.empty());
}

TEST_F(UserIOTest, AThreadThatAsksNobodyNeverReachesThePresenter) {
  testsupport::ScopedTempDir Dir;
  // On a marked worker (it would hand over) and on the main thread itself,
  // with a decision hook that would ask too: nothing is shown, each
  // question takes its default and is logged on one line in the run log of
  // its thread.
  SetDecisionHook([](const WideString&, bool, bool, int32_t) -> bool { throw std::runtime_error("asked"); });
  for (const bool OnWorker : {true, false}) {
    SCOPED_TRACE(OnWorker);
    bool Yes = false, No = true;
    int32_t Choice = 0;
    std::string Typed = "x";
    const auto Ask = [&] {
      // Opened inside the lambda so that it happens on the asking thread, and rewritten in each
      // round so that lines of the first cannot satisfy the second. A failed ASSERT leaves only
      // this lambda.
      ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
      RunLogOpen() = true;
      // The mark lasts for this scope and applies to the current thread; the check after the call
      // expects it to be gone.
      const TThreadAsksNobody Mark(true);
      // The line breaks and the empty line between them shrink to one space in the log: "Go on?
      // really".
      Yes = UserDecision(u"Go on?\r\n\r\nreally", true, true, true, -1);
      No = UserDecisionBox(u"Stop?", false, false, true, 0);
      Choice = AskChoiceList(u"Which?", {u"first", u"second"}, true, 2);
      Typed = UserInput("Password:", 10, true);
      (void)UserMessage("a message\r\nin two lines");
      ShowMessageBoxW(u"a box", u"Caption", TUserIcon::Error);
      EXPECT_TRUE(ThreadAsksNobody());
      RunLogOpen() = false;
      RunLog().Close();
    };
    if (OnWorker) {
      std::thread Worker(Ask);
      Worker.join();  // nothing waits for the main loop
    } else {
      Ask();
    }
    EXPECT_FALSE(ThreadAsksNobody());
    EXPECT_TRUE(Yes);
    EXPECT_FALSE(No);
    EXPECT_EQ(Choice, 2);
    EXPECT_EQ(Typed, "");
    EXPECT_TRUE(Presenter.Questions.empty());
    EXPECT_TRUE(Presenter.Messages.empty());
    const std::string Log = testsupport::ReadFile(Dir.Sub("run.log"));
    for (const char* Line : {"Not asked (nobody may be asked in this run): Go on? really - answered: Yes",
                             "Not asked (nobody may be asked in this run): Stop? - answered: No",
                             "Not asked (nobody may be asked in this run): Which? - answered: second",
                             "Not asked (nobody may be asked in this run): Password: - answered: none given",
                             "Not shown (nobody may be asked in this run): a message in two lines",
                             "Not shown (nobody may be asked in this run): a box"})
      EXPECT_NE(Log.find(Line), std::string::npos) << Line << "\n" << Log;
  }
}

TEST_F(UserIOTest, AWorkerOfARunOnAMainThreadThatAsksNobodyIsAnsweredThere) {
  // The run runs on the main thread, which is marked; its worker is not:
  // what the worker hands over is answered on the main thread unshown.
  testsupport::ScopedTempDir Dir;
  ASSERT_TRUE(RunLog().Rewrite(Dir.Sub("run.log")));
  RunLogOpen() = true;
  // Marks the main thread only. The worker still hands its requests over, so this test has to
  // pump, unlike the one above where the asking thread itself is marked.
  const TThreadAsksNobody Mark(true);
  std::atomic<bool> Done{false};
  bool Yes = false;
  std::string Typed = "x";
  std::thread Worker([&] {
    Yes = UserDecisionBox(u"From the worker?", true, false, true, -1);
    Typed = UserInput("Key:", 10, true);
    UserMessageW(u"worker message");
    Done = true;
  });
  PumpUntil(Done);
  Worker.join();
  RunLogOpen() = false;
  RunLog().Close();
  EXPECT_TRUE(Yes);
  EXPECT_EQ(Typed, "");
  EXPECT_TRUE(Presenter.Questions.empty());
  EXPECT_TRUE(Presenter.Messages.empty());
  const std::string Log = testsupport::ReadFile(Dir.Sub("run.log"));
  EXPECT_NE(Log.find("Not asked (nobody may be asked in this run): From the worker? - answered: Yes"), std::string::npos)
      << Log;
  EXPECT_NE(Log.find("Not asked (nobody may be asked in this run): Key: - answered: none given"), std::string::npos);
  EXPECT_NE(Log.find("Not shown (nobody may be asked in this run): worker message"), std::string::npos);
}
