// Messages and yes/no questions to the user from any thread. Every request is
// shown on the main thread (platform/MainThread.h) by the one installed
// presenter; a worker thread hands its request over and waits for the answer.
// Requests from worker threads are served one at a time, and no lock is held
// while a worker waits for the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/WideString.h"

enum class TUserIcon { None, Information, Warning, Question, Error };
enum class TUserAnswer { Yes, No, Cancel };

// What the windows show. Every call comes on the main thread. The windowed
// programs install their own; without one, the headless presenter serves.
class IUserPresenter {
 public:
  virtual ~IUserPresenter() = default;
  // A message box with an OK button; returns when it is closed.
  virtual void ShowMessage(const WideString& Text, const WideString& Caption, TUserIcon Icon) = 0;
  // The standard question box: Yes and No, plus Cancel when CancelAllowed;
  // stays on top and brings the program to the front. DefaultAnswer is the
  // preselected button (and the answer of a presenter that cannot ask).
  virtual TUserAnswer AskQuestion(const WideString& Question, const WideString& Caption,
                                  bool DefaultAnswer, bool CancelAllowed) = 0;
  // The timed question dialog: takes DefaultAnswer when TimeOutSeconds (> 0)
  // run out.
  virtual TUserAnswer AskTimedQuestion(const WideString& Question, bool DefaultAnswer,
                                       bool CancelAllowed, int32_t TimeOutSeconds) = 0;
  // The input dialog; Masked shows "*" for each typed character. A cancelled
  // dialog gives the empty text.
  virtual WideString AskInput(const WideString& Prompt, int32_t MaxLength, bool Masked) = 0;
  // The choice dialog: Message above the Items, Default (1-based) preselected,
  // a Cancel button when AllowCancel. Returns the chosen item's number, 0 or
  // less for Cancel. A presenter that cannot ask returns Default.
  virtual int32_t AskChoice(const WideString& /*Message*/, const std::vector<WideString>& /*Items*/,
                            bool /*AllowCancel*/, int32_t Default) {
    return Default;
  }
  // The busy (hourglass) cursor, switched off for the time of a question.
  virtual bool BusyCursorShown() { return false; }
  virtual void SetBusyCursor(bool /*On*/) {}
};

// Installs Presenter (not owned); nullptr goes back to the headless one, which
// writes messages and questions to the log and answers every question with its
// default answer (the unattended answer) and every input with "".
void SetUserPresenter(IUserPresenter* Presenter);
// Marks the calling thread as one whose questions wait for the main thread
// (run and traversal threads of a run the windows follow); other worker
// threads get a question's default at once. Off for every new thread.
void SetThreadHandsOver(bool HandsOver);
bool ThreadHandsOver();
IUserPresenter& UserPresenter();

// Set after every question shown as a standard or timed question box: true
// when the user answered Cancel. Callers read it after a false answer.
extern std::atomic<bool> QuestionCancelled;
// The time-out taken by a question asked with time-out 0 (0 at start; the run
// engine sets it for unattended runs).
extern std::atomic<int32_t> DefaultQuestionTimeout;
// True only while UserInput runs with masking asked for.
extern std::atomic<bool> MaskedInput;

// Called on the main thread before a message box, question or input dialog
// (the main window brings the program to the front). Empty by default.
void SetBeforeDialogHook(std::function<void()> Hook);
// The question routine of the dialog unit (GetDec). Without one, UserDecision
// asks like UserDecisionBox.
using TDecisionHook = std::function<bool(const WideString& Question, bool DefaultAnswer,
                                         bool CancelAllowed, int32_t TimeOut)>;
void SetDecisionHook(TDecisionHook Hook);

// A message box captioned sHinweis ("NOTE"): CR LF becomes LF and the text is
// made valid UTF-8 (a Latin-1 text is converted). The information icon when
// Information is set, else the warning icon. Always true.
bool UserMessage(const std::string& Message, bool Information = false);
// The same for a wide text, with the warning icon. Always true.
bool UserMessageW(const WideString& Message);

// A yes/no question through the decision hook; true = yes.
bool UserDecision(const WideString& Question, bool DefaultAnswer, bool CancelAllowed,
                  bool CallHook, int32_t TimeOut);
// A yes/no question: TimeOut 0 takes DefaultQuestionTimeout; a time-out above
// 0 uses the timed dialog, otherwise the standard question box captioned
// userioDecisionTitle ("Question"). -1 never times out.
bool UserDecisionBox(const WideString& Question, bool DefaultAnswer, bool CancelAllowed,
                     bool CallHook, int32_t TimeOut);
// UserDecisionBox with the hook always called and the busy cursor left alone.
bool UserDecisionDirect(const WideString& Question, bool DefaultAnswer, bool CancelAllowed,
                        int32_t TimeOut);
// Asks for a text of at most MaxLength characters; returns it as UTF-8 ("" when
// cancelled).
std::string UserInput(const std::string& Prompt, int32_t MaxLength, bool Masked);
// Asks to choose one of Items (AskChoiceList): the item's number (1-based),
// 0 or less when cancelled. Outside the main thread nothing is shown and
// Default is returned. Without AllowCancel the question is repeated until an
// item is chosen; a presenter that answers Default out of range ends it with
// that answer.
int32_t AskChoiceList(const WideString& Message, const std::vector<WideString>& Items, bool AllowCancel,
                      int32_t Default);

// A message box with the given caption and icon, shown like UserMessageW (on
// the main thread, worker requests one at a time).
void ShowMessageBoxW(const WideString& Text, const WideString& Caption, TUserIcon Icon);
