// A user presenter for tests that records the messages shown (each must come
// with the warning icon) and answers every question with No.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/UserIO.h"

class WarningCapture : public IUserPresenter {
 public:
  WarningCapture() { SetUserPresenter(this); }
  ~WarningCapture() override { SetUserPresenter(nullptr); }

  std::vector<std::string> Shown;

  void ShowMessage(const WideString& Text, const WideString&, TUserIcon Icon) override {
    Shown.push_back(WideToUtf8(Text));
    EXPECT_EQ(Icon, TUserIcon::Warning);
  }
  TUserAnswer AskQuestion(const WideString&, const WideString&, bool, bool) override { return TUserAnswer::No; }
  TUserAnswer AskTimedQuestion(const WideString&, bool, bool, int32_t) override { return TUserAnswer::No; }
  WideString AskInput(const WideString&, int32_t, bool) override { return {}; }
};
