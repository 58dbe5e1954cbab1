// A user presenter for the window tests: it keeps the texts of messages and
// questions and gives every question the answer Answer.
#pragma once

#include <string>
#include <vector>

#include "foundation/UserIO.h"

// Keeps the texts of messages and questions; answers every question with Answer.
class TRecordingPresenter : public IUserPresenter {
 public:
  void ShowMessage(const WideString& Text, const WideString&, TUserIcon) override {
    Messages.push_back(WideToUtf8(Text));
  }
  TUserAnswer AskQuestion(const WideString& Question, const WideString&, bool, bool) override {
    Questions.push_back(WideToUtf8(Question));
    return Answer;
  }
  TUserAnswer AskTimedQuestion(const WideString& Question, bool, bool, int32_t) override {
    Questions.push_back(WideToUtf8(Question));
    return Answer;
  }
  WideString AskInput(const WideString&, int32_t, bool) override { return {}; }
  std::vector<std::string> Messages, Questions;
  TUserAnswer Answer = TUserAnswer::Yes;
};
