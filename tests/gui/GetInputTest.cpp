// The input dialog: masked entry without history, history shared by prompts
// of one length and stored once, Cancel, a long prompt and unequal lists.
#include <gtest/gtest.h>

#include <QApplication>

#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/GetInput.h"
#include "tests/gui/GuiTestSupport.h"

namespace {
// Each test starts with an empty history and unmasked entry. The settings and MaskedInput outlive
// a single test, so SetUp and TearDown reset them.
class InputDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteSettingsString("InputHistory1", "", "History");
    WriteSettingsString("What1", "", "History");
    // Drops the history held in memory, so that the next dialog reads the lists just emptied.
    ForgetInputHistory();
  }
  void TearDown() override { MaskedInput = false; }
  // Shows the dialog for Prompt, lets Act see it, then presses OK (or Cancel).
  WideString Ask(const WideString& Prompt, const std::function<void(TfGetInput*)>& Act, bool Ok = true,
                 bool* Cancelled = nullptr) {
    // Must be set up before AskForInput, which returns only after the dialog closes; the poll
    // fires while the dialog is open.
    guitest::WhenModalShown([&](QWidget* Modal) {
      auto* F = qobject_cast<TfGetInput*>(Modal);
      ASSERT_NE(F, nullptr);
      Act(F);
      (Ok ? F->OK : F->Abbrechen)->click();
    });
    WideString Result;
    bool C = false;
    AskForInput(Result, Prompt, 100, C, u"");
    if (Cancelled) *Cancelled = C;
    return Result;
  }
};
QStringList Items(QComboBox* Box) {
  QStringList L;
  for (int I = 0; I < Box->count(); ++I) L << Box->itemText(I);
  return L;
}
}  // namespace

TEST_F(InputDialog, HistoryIsSharedByPromptLengthAndStoredOnce) {
  EXPECT_EQ(Ask(u"Name:", [](TfGetInput* F) { F->edEdit->setEditText("alpha"); }), u"alpha");
  EXPECT_EQ(Ask(u"Path:", [](TfGetInput* F) { F->edEdit->setEditText("alpha"); }), u"alpha");
  QStringList Shown, Other;
  // Act copies the list before it changes the edit text, so Shown holds what the dialog offered on
  // opening.
  Ask(u"Host:", [&](TfGetInput* F) {
    Shown = Items(F->edEdit);
    F->edEdit->setEditText("beta");
  });
  Ask(u"Longer prompt:", [&](TfGetInput* F) {
    Other = Items(F->edEdit);
    F->edEdit->setEditText("beta");
  });
  EXPECT_EQ(Shown, QStringList{"alpha"});
  EXPECT_TRUE(Other.isEmpty());
  // The two settings are parallel lists: entry i belongs to prompt length i. "Name:" and "Path:"
  // both have 5 characters, so alpha is kept once; beta appears for 5 and again for the 14 of
  // "Longer prompt:".
  EXPECT_EQ(ReadSettingsString("InputHistory1", "History"), "Xalpha,beta,betaX");
  EXPECT_EQ(ReadSettingsString("What1", "History"), "X5,5,14X");
  ForgetInputHistory();  // read back from the settings
  Ask(u"Host:", [&](TfGetInput* F) { Shown = Items(F->edEdit); });
  EXPECT_EQ(Shown, (QStringList{"alpha", "beta"}));
}

TEST_F(InputDialog, MaskedShowsAndStoresNoHistory) {
  // Puts an entry in the history for length 5, the length of "Pass:" too, so the masked dialog has
  // something it must neither show nor extend.
  Ask(u"Name:", [](TfGetInput* F) { F->edEdit->setEditText("visible"); });
  MaskedInput = true;
  // Both start at the value the test rejects, so the checks fail if Act never runs.
  bool EditShown = true;
  QLineEdit::EchoMode Mode = QLineEdit::Normal;
  EXPECT_EQ(Ask(u"Pass:", [&](TfGetInput* F) {
              EditShown = F->edEdit->isVisible();
              Mode = F->edStdEdit->echoMode();
              F->edStdEdit->setText("secret");
            }),
            u"secret");
  EXPECT_FALSE(EditShown);
  EXPECT_EQ(Mode, QLineEdit::Password);
  EXPECT_EQ(ReadSettingsString("InputHistory1", "History"), "XvisibleX");
}

TEST_F(InputDialog, CancelLeavesOptionsAndGivesEmpty) {
  // The dialog flips both options before Cancel; these values must survive.
  bool One = true, Two = false, Cancelled = false;
  guitest::WhenModalShown([](QWidget* Modal) {
    auto* F = qobject_cast<TfGetInput*>(Modal);
    F->cbOne->setChecked(false);
    F->cbTwo->setChecked(true);
    F->edEdit->setEditText("typed");
    F->Abbrechen->click();
  });
  WideString Result = u"old";
  AskForInput(Result, u"Name:", 50, Cancelled, u"def", u"", u"First", u"Second", &One, &Two, false);
  EXPECT_TRUE(Cancelled);
  // Cancel empties the result: neither "old", "typed" nor the default "def" comes back.
  EXPECT_EQ(Result, u"");
  EXPECT_EQ(LastInputKey, 27);
  EXPECT_TRUE(One);
  EXPECT_FALSE(Two);

  guitest::WhenModalShown([](QWidget* Modal) {
    auto* F = qobject_cast<TfGetInput*>(Modal);
    EXPECT_FALSE(F->cbOne->isVisible());
    EXPECT_TRUE(F->rbOne->isVisible());
    F->rbTwo->setChecked(true);
    F->OK->click();
  });
  // The last argument true swaps the check boxes for radio buttons, so choosing the second also
  // clears the first. The untouched default is returned.
  AskForInput(Result, u"Name:", 50, Cancelled, u"def", u"", u"First", u"Second", &One, &Two, true);
  EXPECT_FALSE(Cancelled);
  EXPECT_EQ(Result, u"def");
  EXPECT_EQ(LastInputKey, 13);
  EXPECT_FALSE(One);
  EXPECT_TRUE(Two);
}

TEST_F(InputDialog, ThreeLinePromptPushesTheEntryDownAndUnequalListsAreDropped) {
  WriteSettingsString("InputHistory1", "Xa,bX", "History");
  WriteSettingsString("What1", "X5X", "History");
  bool Below = false;
  QStringList Shown{"x"};
  Ask(u"One\rTwo\rThree", [&](TfGetInput* F) {
    // QRect::bottom() is y + height - 1: a label at y 10 with height 60 has bottom 69, so the edit
    // must start at 70 or lower.
    Below = F->edEdit->y() >= F->lbLabel->geometry().bottom() + 1 && F->OK->y() >= F->lbLabel->geometry().bottom();
    Shown = Items(F->edEdit);
  });
  EXPECT_TRUE(Below);
  EXPECT_TRUE(Shown.isEmpty());
}
