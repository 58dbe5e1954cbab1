// The list progress window: it takes the progress form's place, its Cancel
// reaches the run only when one is given, and the buttons follow the bottom.
#include <gtest/gtest.h>

#include <QApplication>

#include "gui/Decision.h"
#include "gui/TarvListProgress.h"
#include "tests/gui/GuiTestSupport.h"

namespace {
struct RecordingRun : IListProgressProfile {
  std::vector<std::string> Calls;
  bool AutoAnswerSeen = true;
  void SetCancelValue(int32_t V) override {
    Calls.push_back("cancel " + std::to_string(V));
    AutoAnswerSeen = AutoAnswerQuestions.load();
  }
  void AbortCopiers() override { Calls.push_back("abort"); }
  void ClearRunStateFlag() override { Calls.push_back("clear"); }
};
}  // namespace

TEST(ListProgress, ReplacesTheProgressFormAndCancelReachesTheRun) {
  TFProgressForm* Plain = GetFProgressForm();
  ASSERT_NE(Plain, nullptr);
  EXPECT_EQ(GetFListProgress(), nullptr);
  TFListProgress* List = CreateFListProgress();
  ASSERT_NE(List, nullptr);
  EXPECT_EQ(GetFListProgress(), List);
  EXPECT_EQ(GetFProgressForm(), List);  // every progress routine acts on it
  EXPECT_EQ(List->objectName(), "FListProgress");

  StartProgress(List, 100, true, false, false);
  EXPECT_TRUE(List->isVisible());
  // The designed width, or wider where the counters' captions need it.
  EXPECT_GE(List->width(), 477);
  for (QLabel* L : {static_cast<QLabel*>(List->ElLabel5), static_cast<QLabel*>(List->ElLabel6),
                    static_cast<QLabel*>(List->ElLabel7)})
    EXPECT_GE(L->width(), L->sizeHint().width()) << L->text().toStdString();
  EXPECT_EQ(List->lbEntriesFound->text(), "");
  List->CancelButton->click();  // without a run: only the flag
  EXPECT_TRUE(List->Cancelled.load());
  EXPECT_FALSE(UpdateProgress(List, 5));

  RecordingRun Run;
  List->ListProfile = &Run;
  AutoAnswerQuestions = true;
  List->CancelButton->click();
  EXPECT_TRUE(AutoAnswerQuestions.load());  // restored afterwards
  AutoAnswerQuestions = false;
  EXPECT_FALSE(Run.AutoAnswerSeen);
  EXPECT_EQ(Run.Calls, (std::vector<std::string>{"cancel -1", "abort", "clear"}));

  List->resize(477, 400);
  EXPECT_EQ(List->CancelButton->y(), 370);
  EXPECT_EQ(List->btSkip->y(), 370);
  EndProgress(List, true);
  EXPECT_EQ(GetFListProgress(), nullptr);
}
