// Messages and questions from any thread. A worker thread waits for its turn
// (first come, first served) without holding a mutex, then hands its request
// to the main thread with IMainThread::Send and waits for the answer; the main
// thread never waits for a turn, so it can always serve.
#include "foundation/UserIO.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>

#include "foundation/NxAnsiStringUtils_encodings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/UnaskedQuestions.h"
#include "platform/MainThread.h"

std::atomic<bool> QuestionCancelled{false};
std::atomic<int32_t> DefaultQuestionTimeout{0};
std::atomic<bool> MaskedInput{false};

namespace {

// Where nobody may be asked: the question is logged with its default answer.
std::string AnswerText(bool Answer) { return Answer ? "Yes" : "No"; }
std::string OneLineText(const WideString& Text) { return ::OneLineText(WideToUtf8(Text)); }

// Without a window: messages and questions go to the main thread's run log
// when one is open, else to its protocol log, else to standard error; every
// question takes its default answer.
class HeadlessPresenter : public IUserPresenter {
 public:
  void ShowMessage(const WideString& Text, const WideString& Caption, TUserIcon) override {
    Log(Caption, Text, "");
  }
  TUserAnswer AskQuestion(const WideString& Question, const WideString& Caption, bool DefaultAnswer,
                          bool) override {
    Log(Caption, Question, DefaultAnswer ? "Yes" : "No");
    return DefaultAnswer ? TUserAnswer::Yes : TUserAnswer::No;
  }
  TUserAnswer AskTimedQuestion(const WideString& Question, bool DefaultAnswer, bool,
                               int32_t) override {
    Log(u"", Question, DefaultAnswer ? "Yes" : "No");
    return DefaultAnswer ? TUserAnswer::Yes : TUserAnswer::No;
  }
  WideString AskInput(const WideString& Prompt, int32_t, bool) override {
    Log(u"", Prompt, "\"\"");
    return WideString();
  }

 private:
  static void Log(const WideString& Caption, const WideString& Text, const std::string& Answer) {
    std::string Line = WideToUtf8(Caption);
    if (!Line.empty()) Line += ": ";
    Line += WideToUtf8(Text);
    if (!Answer.empty()) Line += " [unattended answer: " + Answer + "]";
    TThreadLogContext& Log = ThreadLogContext;
    if (Log.RunLogOpen && Log.RunLog.WriteLn(Line)) return;
    if (Log.ProtocolLogInUse && Log.ProtocolLog.WriteLn(Line)) return;
    std::fprintf(stderr, "%s\n", Line.c_str());
  }
};

HeadlessPresenter gHeadless;
std::atomic<IUserPresenter*> gPresenter{nullptr};

std::mutex gHookMutex;  // guards the two hooks
std::function<void()> gBeforeDialogHook;
TDecisionHook gDecisionHook;

// Worker requests are served in arrival order, one at a time. The mutex is
// held only to take and pass the turn, never while the main thread works.
class TurnGate {
 public:
  void Enter() {
    std::unique_lock<std::mutex> Lock(mutex_);
    const uint64_t Ticket = next_++;
    turn_.wait(Lock, [&] { return serving_ == Ticket; });
  }
  void Leave() {
    {
      std::lock_guard<std::mutex> Lock(mutex_);
      ++serving_;
    }
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  uint64_t next_ = 0;
  uint64_t serving_ = 0;
};

TurnGate gUserIOTurn;

bool OnMainThread() { return MainThread().IsMainThread(); }

// Runs Call on the main thread: directly there, else in the worker's turn.
// The turn is passed on also when Call throws; the error reaches the caller.
void HandOver(const std::function<void()>& Call) {
  if (OnMainThread()) {
    Call();
    return;
  }
  gUserIOTurn.Enter();
  try {
    MainThread().Send(Call);
  } catch (...) {
    gUserIOTurn.Leave();
    throw;
  }
  gUserIOTurn.Leave();
}

void CallBeforeDialogHook() {
  std::function<void()> Hook;
  {
    std::lock_guard<std::mutex> Lock(gHookMutex);
    Hook = gBeforeDialogHook;
  }
  if (Hook) Hook();
}

// Switches a busy cursor off for the life of the object, and back on after.
class BusyCursorPause {
 public:
  explicit BusyCursorPause(IUserPresenter& P) : presenter_(P), wasBusy_(P.BusyCursorShown()) {
    if (wasBusy_) presenter_.SetBusyCursor(false);
  }
  ~BusyCursorPause() {
    if (wasBusy_) presenter_.SetBusyCursor(true);
  }
  BusyCursorPause(const BusyCursorPause&) = delete;
  BusyCursorPause& operator=(const BusyCursorPause&) = delete;

 private:
  IUserPresenter& presenter_;
  bool wasBusy_;
};

// CR LF becomes LF; a text that is not UTF-8 is taken as Latin-1.
std::string NormaliseMessage(const std::string& Message) {
  std::string Text;
  Text.reserve(Message.size());
  for (size_t I = 0; I < Message.size(); ++I) {
    if (Message[I] == '\r' && I + 1 < Message.size() && Message[I + 1] == '\n') continue;
    Text.push_back(Message[I]);
  }
  return EnsureUTF8(Text);
}

// A message on a thread that asks nobody goes to the run log only. Checked
// by the asking thread and again on the main thread, which is marked too
// when the run runs on it.
bool MessageNotShown(const WideString& Text) {
  if (!ThreadAsksNobody()) return false;
  const std::string Line = "Not shown (nobody may be asked in this run): " + OneLineText(Text);
  if (ThreadLogContext.ProtocolLogInUse) (void)ThreadLogContext.ProtocolLog.WriteLn(Line);
  if (RunLogOpen() && RunLog().IsOpen()) (void)RunLog().WriteLn(Line);
  return true;
}

void ShowOnMain(const WideString& Text, const WideString& Caption, TUserIcon Icon) {
  if (MessageNotShown(Text)) return;
  CallBeforeDialogHook();
  UserPresenter().ShowMessage(Text, Caption, Icon);
}

// The question on the main thread (UserDecisionBox's own work).
bool AskOnMain(const WideString& Question, bool DefaultAnswer, bool CancelAllowed, bool CallHook,
               int32_t TimeOut, bool HandleBusyCursor) {
  if (ThreadAsksNobody()) {
    LogUnaskedQuestion(OneLineText(Question), AnswerText(DefaultAnswer));
    QuestionCancelled = false;
    return DefaultAnswer;
  }
  if (CallHook) CallBeforeDialogHook();
  IUserPresenter& P = UserPresenter();
  std::optional<BusyCursorPause> Pause;
  if (HandleBusyCursor) Pause.emplace(P);
  if (TimeOut == 0) TimeOut = DefaultQuestionTimeout;
  TUserAnswer Answer;
  if (TimeOut > 0)
    Answer = P.AskTimedQuestion(Question, DefaultAnswer, CancelAllowed, TimeOut);
  else
    Answer = P.AskQuestion(Question, userioDecisionTitle(), DefaultAnswer, CancelAllowed);
  QuestionCancelled = Answer == TUserAnswer::Cancel;
  return Answer == TUserAnswer::Yes;
}

}  // namespace

void SetUserPresenter(IUserPresenter* Presenter) { gPresenter = Presenter; }

IUserPresenter& UserPresenter() {
  IUserPresenter* P = gPresenter;
  return P ? *P : gHeadless;
}

void SetBeforeDialogHook(std::function<void()> Hook) {
  std::lock_guard<std::mutex> Lock(gHookMutex);
  gBeforeDialogHook = std::move(Hook);
}

void SetDecisionHook(TDecisionHook Hook) {
  std::lock_guard<std::mutex> Lock(gHookMutex);
  gDecisionHook = std::move(Hook);
}

void ShowMessageBoxW(const WideString& Text, const WideString& Caption, TUserIcon Icon) {
  if (MessageNotShown(Text)) return;
  HandOver([&] { ShowOnMain(Text, Caption, Icon); });
}

bool UserMessage(const std::string& Message, bool Information) {
  const WideString Text = Utf8ToWide(NormaliseMessage(Message));
  if (MessageNotShown(Text)) return true;
  if (!OnMainThread()) return UserMessageW(Text);
  ShowOnMain(Text, sHinweis(), Information ? TUserIcon::Information : TUserIcon::Warning);
  return true;
}

bool UserMessageW(const WideString& Message) {
  if (MessageNotShown(Message)) return true;
  HandOver([&] { ShowOnMain(Message, sHinweis(), TUserIcon::Warning); });
  return true;
}

bool UserDecisionBox(const WideString& Question, bool DefaultAnswer, bool CancelAllowed,
                     bool CallHook, int32_t TimeOut) {
  if (ThreadAsksNobody()) {
    LogUnaskedQuestion(OneLineText(Question), AnswerText(DefaultAnswer));
    QuestionCancelled = false;
    return DefaultAnswer;
  }
  if (OnMainThread())
    return AskOnMain(Question, DefaultAnswer, CancelAllowed, CallHook, TimeOut, true);
  bool Answer = DefaultAnswer;
  HandOver([&] { Answer = AskOnMain(Question, DefaultAnswer, CancelAllowed, true, TimeOut, true); });
  return Answer;
}

bool UserDecision(const WideString& Question, bool DefaultAnswer, bool CancelAllowed,
                  bool CallHook, int32_t TimeOut) {
  if (ThreadAsksNobody() || !OnMainThread()) return UserDecisionBox(Question, DefaultAnswer, CancelAllowed, CallHook, TimeOut);
  TDecisionHook Hook;
  {
    std::lock_guard<std::mutex> Lock(gHookMutex);
    Hook = gDecisionHook;
  }
  if (!Hook) return AskOnMain(Question, DefaultAnswer, CancelAllowed, CallHook, TimeOut, true);
  if (CallHook) CallBeforeDialogHook();
  BusyCursorPause Pause(UserPresenter());
  return Hook(Question, DefaultAnswer, CancelAllowed, TimeOut);
}

bool UserDecisionDirect(const WideString& Question, bool DefaultAnswer, bool CancelAllowed,
                        int32_t TimeOut) {
  if (ThreadAsksNobody() || !OnMainThread()) return UserDecisionBox(Question, DefaultAnswer, CancelAllowed, true, TimeOut);
  return AskOnMain(Question, DefaultAnswer, CancelAllowed, true, TimeOut, false);
}

std::string UserInput(const std::string& Prompt, int32_t MaxLength, bool Masked) {
  if (ThreadAsksNobody()) {
    LogUnaskedQuestion(OneLineText(Utf8ToWide(Prompt)), "none given");
    return std::string();
  }
  WideString Answer;
  HandOver([&] {
    if (ThreadAsksNobody()) {
      LogUnaskedQuestion(OneLineText(Utf8ToWide(Prompt)), "none given");
      return;
    }
    CallBeforeDialogHook();
    MaskedInput = Masked;
    try {
      Answer = UserPresenter().AskInput(Utf8ToWide(Prompt), MaxLength, Masked);
    } catch (...) {
      MaskedInput = false;
      throw;
    }
    MaskedInput = false;
  });
  return WideToUtf8(Answer);
}

int32_t AskChoiceList(const WideString& Message, const std::vector<WideString>& Items, bool AllowCancel,
                      int32_t Default) {
  if (ThreadAsksNobody()) {
    LogUnaskedQuestion(OneLineText(Message), Default >= 1 && Default <= static_cast<int32_t>(Items.size())
                                                 ? OneLineText(Items[static_cast<size_t>(Default) - 1])
                                                 : "Cancel");
    return Default;
  }
  if (!OnMainThread()) return Default;
  const int32_t Count = static_cast<int32_t>(Items.size());
  for (;;) {
    CallBeforeDialogHook();
    int32_t Choice;
    {
      BusyCursorPause Pause(UserPresenter());
      Choice = UserPresenter().AskChoice(Message, Items, AllowCancel, Default);
    }
    if (Choice > 0 && Choice <= Count) return Choice;
    if (AllowCancel && Choice <= 0) return Choice;
    // No item: ask again, unless the presenter only echoes an unusable default.
    if (Choice == Default) return Choice;
  }
}

namespace {
thread_local bool HandsOverToMain = false;
}  // namespace

void SetThreadHandsOver(bool HandsOver) { HandsOverToMain = HandsOver; }
bool ThreadHandsOver() { return HandsOverToMain; }
