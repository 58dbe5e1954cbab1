// The choice dialog: radio buttons or a list, asking again without Cancel,
// the remembered answer for the same items, and workers served in turn.
#include <gtest/gtest.h>

#include <QApplication>

#include <atomic>
#include <thread>

#include "gui/Choice.h"
#include "gui/QtMainThread.h"
#include "tests/gui/GuiTestSupport.h"

namespace {
// Numbered(3) gives "item 1" to "item 3". These labels count from 1, as the answers of AskChoice
// do, while the rows and radio indexes used below count from 0.
std::vector<WideString> Numbered(int N) {
  std::vector<WideString> Items;
  for (int I = 1; I <= N; ++I) Items.push_back(u"item " + Utf8ToWide(std::to_string(I)));
  return Items;
}
class ChoiceDialog : public ::testing::Test {
 protected:
  // Drops the remembered answer and clears its tick box, so that each test starts without either,
  // whichever test ran before.
  void SetUp() override {
    ForgetRememberedChoice();
    Dialog = GetFChoice();
    ASSERT_NE(Dialog, nullptr);
    Dialog->cbRememberRepeated->setChecked(false);
  }
  // Picks Index (from 0) in whichever control is in use, then OK.
  static void PickNext(int Index, bool Remember = false) {
    // Has to be registered before the AskChoice call, which returns only once the dialog is
    // answered. Both values are captured by copy because PickNext has returned by then.
    guitest::WhenModalShown([Index, Remember](QWidget* Modal) {
      auto* D = qobject_cast<TFChoice*>(Modal);
      ASSERT_NE(D, nullptr);
      D->cbRememberRepeated->setChecked(Remember);
      if (D->UseList)
        D->lbChoice->setCurrentRow(Index);
      else
        D->rgChoice->SetItemIndex(Index);
      D->btOK->click();
    });
  }
  TFChoice* Dialog = nullptr;
};
}  // namespace

TEST_F(ChoiceDialog, FiveAsRadioButtonsSixAsAListWithTheDefaultSelected) {
  // 5 and 6 are the two sides of the switch from radio buttons to the list.
  for (int N : {5, 6}) {
    SCOPED_TRACE(N);
    bool List = false, RadioShown = false;
    int Selected = -1, Band = -1, Line = 0;
    guitest::WhenModalShown([&](QWidget* Modal) {
      auto* D = qobject_cast<TFChoice*>(Modal);
      // The one-line question sits right above the choices.
      Line = D->lbMessage->fontMetrics().height();
      Band = (D->UseList ? D->lbChoice->y() : D->rgChoice->y()) - D->lbMessage->y();
      List = D->UseList && D->lbChoice->isVisible() && D->lbChoice->count() == N;
      RadioShown = D->rgChoice->isVisible();
      Selected = D->UseList ? D->lbChoice->currentRow() : D->rgChoice->ItemIndex();
      D->btOK->click();
    });
    // The default 3 counts from 1, so row 2 is selected, and OK without a change gives 3 back.
    EXPECT_EQ(AskChoice(Dialog, u"Which?", Numbered(N), 3, true), 3);
    EXPECT_EQ(List, N == 6);
    EXPECT_EQ(RadioShown, N == 5);
    EXPECT_EQ(Selected, 2);
    EXPECT_LT(Band, 3 * Line);
  }
}

TEST_F(ChoiceDialog, WithoutCancelAnEmptyOkAsksAgain) {
  int Shown = 0;
  guitest::WhenModalShown([&](QWidget* Modal) {
    auto* D = qobject_cast<TFChoice*>(Modal);
    ++Shown;
    EXPECT_FALSE(D->btCancel->isVisible());
    D->rgChoice->SetItemIndex(-1);
    D->btOK->click();
    // Serves the second showing, where index 1 becomes the answer 2. PickNext does not count, so
    // Shown stays at 1.
    PickNext(1);
  });
  EXPECT_EQ(AskChoice(Dialog, u"Which?", Numbered(3), 0, false), 2);
  EXPECT_EQ(Shown, 1);
  guitest::WhenModalShown([](QWidget* Modal) { qobject_cast<TFChoice*>(Modal)->btCancel->click(); });
  EXPECT_EQ(AskChoice(Dialog, u"Which?", Numbered(3), 2, true), 0);
}

TEST_F(ChoiceDialog, RememberedAnswerRepeatsForTheSameItemsOnly) {
  PickNext(1, true);
  EXPECT_EQ(AskChoice(Dialog, u"First", Numbered(3), 1, true), 2);
  // The question differs but the items do not. The result 2 cannot be the default, which is 1, so
  // it comes from the remembered answer.
  EXPECT_EQ(AskChoice(Dialog, u"Again", Numbered(3), 1, true), 2);  // no dialog
  PickNext(0, false);
  EXPECT_EQ(AskChoice(Dialog, u"Other", Numbered(4), 1, true), 1);
  PickNext(2, false);  // the box was cleared: the same items are asked again
  EXPECT_EQ(AskChoice(Dialog, u"Other", Numbered(4), 1, true), 3);
}

TEST_F(ChoiceDialog, WorkersAreServedInTurnAndUnmarkedWorkersGetTheDefault) {
  QtMainThread Main;
  InstallQtMainLoop(&Main, nullptr);
  std::atomic<int> Open{0}, MaxOpen{0}, Done{0};
  int Answered = 0;  // main thread
  int Unmarked = 0;
  std::thread Plain([&] { Unmarked = AskChoice(nullptr, u"Plain", Numbered(3), 3, true); });
  // The main thread handles no events during this join, so the unmarked worker must get its
  // default without a dialog.
  Plain.join();
  EXPECT_EQ(Unmarked, 3);
  // Each dialog is answered a little later, so that a second one would be
  // seen while the first is open.
  std::function<void(QWidget*)> Answer = [&](QWidget* Modal) {
    ++Open;
    MaxOpen = std::max(MaxOpen.load(), Open.load());
    // Modal is captured by value because the handler returns before the timer fires. As the
    // timer's context it also drops the call if the dialog is gone.
    QTimer::singleShot(30, Modal, [&, Modal] {
      auto* D = qobject_cast<TFChoice*>(Modal);
      D->rgChoice->SetItemIndex(0);
      --Open;
      // The next handler is in place before OK lets the other worker's dialog open. The second
      // answer makes Answered 2 and registers none.
      if (++Answered < 2) guitest::WhenModalShown(Answer);
      D->btOK->click();
    });
  };
  guitest::WhenModalShown(Answer);
  int A = 0, B = 0;
  auto Ask = [&](int& Out) {
    SetThreadHandsOver(true);
    // The default is 2 and the dialog picks index 0, so a result of 1 proves that the dialog
    // answered.
    Out = AskChoice(nullptr, u"Worker", Numbered(2), 2, true);
    ++Done;
  };
  std::thread W1(Ask, std::ref(A)), W2(Ask, std::ref(B));
  // Waiting comes before the joins, since the workers need the main thread to answer them and a
  // join would block it.
  EXPECT_TRUE(guitest::WaitFor([&] { return Done.load() == 2; }));
  W1.join();
  W2.join();
  UninstallQtMainLoop();
  EXPECT_EQ(A, 1);
  EXPECT_EQ(B, 1);
  EXPECT_EQ(MaxOpen.load(), 1);
}
