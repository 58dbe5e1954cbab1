// Test presenters: RecordingPresenter records messages and questions and
// answers with the default (AnswerDefault) or No, choices with Choice or the
// default; WarningCapture installs itself and expects warning icons only;
// ScriptedPresenter answers questions from a script and inputs with Input.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "foundation/UserIO.h"

class RecordingPresenter : public IUserPresenter {
 public:
  explicit RecordingPresenter(bool AnswerDefault = false) : answerDefault_(AnswerDefault) {}

  std::vector<std::string> Messages;
  std::vector<TUserIcon> Icons;
  std::vector<std::string> Questions;

  void ShowMessage(const WideString& Text, const WideString&, TUserIcon Icon) override {
    Messages.push_back(WideToUtf8(Text));
    Icons.push_back(Icon);
  }
  TUserAnswer AskQuestion(const WideString& Question, const WideString&, bool DefaultAnswer,
                          bool) override {
    return Answer(Question, DefaultAnswer);
  }
  TUserAnswer AskTimedQuestion(const WideString& Question, bool DefaultAnswer, bool, int32_t) override {
    return Answer(Question, DefaultAnswer);
  }
  WideString AskInput(const WideString&, int32_t, bool) override { return {}; }
  // Records the message and answers Choice, or the default while Choice is 0.
  int32_t AskChoice(const WideString& Message, const std::vector<WideString>&, bool, int32_t Default) override {
    Questions.push_back(WideToUtf8(Message));
    return Choice != 0 ? Choice : Default;
  }
  int32_t Choice = 0;

 private:
  TUserAnswer Answer(const WideString& Question, bool DefaultAnswer) {
    Questions.push_back(WideToUtf8(Question));
    return answerDefault_ && DefaultAnswer ? TUserAnswer::Yes : TUserAnswer::No;
  }

  bool answerDefault_;
};

class WarningCapture : public RecordingPresenter {
 public:
  WarningCapture() { SetUserPresenter(this); }
  ~WarningCapture() override { SetUserPresenter(nullptr); }

  void ShowMessage(const WideString& Text, const WideString& Caption, TUserIcon Icon) override {
    RecordingPresenter::ShowMessage(Text, Caption, Icon);
    EXPECT_EQ(Icon, TUserIcon::Warning);
  }
};

// Answers questions with Answers in turn (then No) and every input with
// Input; records questions and input prompts.
class ScriptedPresenter : public RecordingPresenter {
 public:
  std::deque<TUserAnswer> Answers;
  std::string Input;
  std::vector<std::string> Prompts;
  TUserAnswer AskQuestion(const WideString& Q, const WideString& C, bool D, bool A) override {
    RecordingPresenter::AskQuestion(Q, C, D, A);
    return Next();
  }
  TUserAnswer AskTimedQuestion(const WideString& Q, bool D, bool A, int32_t T) override {
    RecordingPresenter::AskTimedQuestion(Q, D, A, T);
    return Next();
  }
  WideString AskInput(const WideString& Prompt, int32_t, bool) override {
    Prompts.push_back(WideToUtf8(Prompt));
    return Utf8ToWide(Input);
  }

 private:
  TUserAnswer Next() {
    if (Answers.empty()) return TUserAnswer::No;
    const TUserAnswer A = Answers.front();
    Answers.pop_front();
    return A;
  }
};
