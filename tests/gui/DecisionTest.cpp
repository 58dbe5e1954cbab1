// Questions: remembered answers in section Main, the countdown, the "?" of
// GetDec, Cancel and a worker's question answered on the main thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

#include <thread>

#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/Decision.h"
#include "gui/QtMainThread.h"
#include "tests/foundation/RecordingPresenter.h"
#include "tests/gui/GuiTestSupport.h"

namespace {
class Questions : public ::testing::Test {
 protected:
  // The stored strings are emptied before the copy in memory is forgotten, because after
  // ForgetSkippedQuestions the answers are taken from the settings again. The tick of 20 ms
  // instead of 1000 keeps the countdown test short.
  void SetUp() override {
    WriteSettingsString("SkippedQuestions", "", "Main");
    WriteSettingsString("SkippedQuestionsAnswers", "", "Main");
    ForgetSkippedQuestions();
    DialogTickMs = 20;
    InstallQtMainLoop(&Main, &Boxes);
  }
  void TearDown() override {
    UninstallQtMainLoop();
    DialogTickMs = 1000;
    AutoAnswerQuestions = false;
  }
  // Answers the next TFDecision with Button after ticking "Don't ask this
  // again" when Tick; Shown counts the dialogs.
  void AnswerDialog(const char* Button, bool Tick) {
    // Button is the object name of the button to click. The handler must be registered before
    // AskQ, which does not return until the dialog is answered.
    guitest::WhenModalShown([this, Button, Tick](QWidget* Modal) {
      auto* D = qobject_cast<TFDecision*>(Modal);
      ASSERT_NE(D, nullptr);
      ++Shown;
      SkipBoxShown = !D->cbSkip->isHidden();
      if (Tick) D->cbSkip->setChecked(true);
      D->findChild<QPushButton*>(Button)->click();
    });
  }
  // Both objects are members so that they outlive their installation: TearDown uninstalls the loop
  // before they are destroyed.
  QtMainThread Main;
  QMessageBoxPresenter Boxes;
  int Shown = 0;
  bool SkipBoxShown = false;
};
}  // namespace

TEST_F(Questions, NumberExtendsTheStringsInMemoryOnly) {
  AnswerDialog("btJa", false);
  // Question number 5 extends both strings to five places, "N" for a question still asked and "*"
  // for no stored answer. As the box was not ticked, nothing reaches the settings.
  EXPECT_EQ(AskQ(u"Go on?", false, false, u"", 0, 5, 2), 1);
  EXPECT_TRUE(SkipBoxShown);
  EXPECT_EQ(SkippedQuestions(), "NNNNN");
  EXPECT_EQ(SkippedQuestionsAnswers(), "*****");
  EXPECT_EQ(ReadSettingsString("SkippedQuestions", "Main"), "");
}

TEST_F(Questions, RememberedAnswerIsStoredAndGivenSilentlyAfterARestart) {
  AnswerDialog("btNein", true);
  // Question 3 owns the third place, which becomes "Y" for skipped and "N" for the answer No. The
  // default is Yes, so a later 0 can only come from the remembered answer.
  EXPECT_EQ(AskQ(u"Replace?", true, false, u"", 0, 3, 2), 0);
  EXPECT_EQ(ReadSettingsString("SkippedQuestions", "Main"), "NNY");
  EXPECT_EQ(ReadSettingsString("SkippedQuestionsAnswers", "Main"), "**N");
  // The first pass answers from memory, the second from the settings after the copy in memory was
  // dropped.
  for (bool Restart : {false, true}) {
    if (Restart) ForgetSkippedQuestions();
    EXPECT_EQ(AskQ(u"Replace?", true, false, u"", 0, 3, 2), 0);
  }
  EXPECT_EQ(Shown, 1);
  // The other kinds answer by their rule.
  struct Case {
    int32_t Kind;
    bool Default;
    int32_t Want;
  };
  // Question 3 is still skipped with a stored No. Kind 3 gives 1 and kind 4 gives 0, both against
  // the default passed here, while kind 0 follows the default.
  for (const Case& C : std::vector<Case>{{3, false, 1}, {4, true, 0}, {0, true, 1}, {0, false, 0}})
    EXPECT_EQ(AskQ(u"Again?", C.Default, false, u"", 0, 3, C.Kind), C.Want) << C.Kind;
  EXPECT_EQ(Shown, 1);
}

TEST_F(Questions, CountdownTakesTheDefaultAndNeverOffersTheBox) {
  for (bool Default : {true, false}) {
    SCOPED_TRACE(Default);
    QString FirstNote;
    // Starts as true so that the check below fails if the handler never ran.
    bool BoxShown = true;
    // Clicks nothing, so only the countdown can end the dialog. The note is read at once, while it
    // still names all 3 seconds.
    guitest::WhenModalShown([&](QWidget* Modal) {
      auto* D = qobject_cast<TFDecision*>(Modal);
      ASSERT_NE(D, nullptr);
      FirstNote = D->CountDownLabel->text();
      BoxShown = !D->cbSkip->isHidden();
    });
    EXPECT_EQ(AskQ(u"Start now?", Default, true, u"", 3, 4, 2), Default ? 1 : 0);
    EXPECT_EQ(FirstNote, QStr(txtHINWEISin() + u"3" + txtSekundenwird() + (Default ? txtYes() : txtNo()) +
                              txtAlsAntwort()));
    EXPECT_FALSE(BoxShown);
    // Running out of time counts as an answer, not as a cancel.
    EXPECT_FALSE(QuestionCancelled);
  }
  EXPECT_EQ(ReadSettingsString("SkippedQuestions", "Main"), "");
}

TEST_F(Questions, CancelGivesMinusOneAndAutoAnswerAsksNothing) {
  AnswerDialog("btCancel", false);
  EXPECT_EQ(AskQ(u"Copy?", true, true, u"", -1, 0, 0), -1);
  EXPECT_TRUE(QuestionCancelled);

  guitest::WhenModalShown([](QWidget* Modal) {
    QKeyEvent Escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(Modal, &Escape);
  });
  EXPECT_EQ(AskQ(u"Copy?", true, true, u"", -1, 0, 0), -1);  // Escape is Cancel
  EXPECT_TRUE(QuestionCancelled);

  guitest::WhenModalShown([](QWidget* Modal) {
    qobject_cast<QMessageBox*>(Modal)->button(QMessageBox::Cancel)->click();
  });
  // With 0 in place of -1 the question comes as a QMessageBox, and its Cancel gives the same
  // result.
  EXPECT_EQ(AskQ(u"Copy?", true, true, u"", 0, 0, 0), -1);
  EXPECT_TRUE(QuestionCancelled);

  AutoAnswerQuestions = true;
  // No handler is registered for these two calls: each returns its default at once, despite the
  // countdown of 5.
  EXPECT_EQ(AskQ(u"Copy?", true, true, u"", 5, 7, 0), 1);
  EXPECT_EQ(AskQ(u"Copy?", false, true, u"", 5, 7, 0), 0);
  // Only AnswerDialog counts, so this is the first question of the test.
  EXPECT_EQ(Shown, 1);
}

TEST_F(Questions, GetDecAddsAQuestionMarkOnlyWhenThereIsNone) {
  RecordingPresenter Recorder;
  SetUserPresenter(&Recorder);
  // A question mark anywhere in the text is enough, so the second text stays as it is. The third
  // gets its mark at the very end and is recorded with a plain "\n".
  for (const char16_t* Q : {u"Delete the file", u"Delete? the file", u"Two\r\nlines"}) (void)GetDec(Q, true, false, 0);
  // Puts the fixture's presenter back before the local Recorder goes out of scope.
  SetUserPresenter(&Boxes);
  EXPECT_EQ(Recorder.Questions, (std::vector<std::string>{"Delete the file?", "Delete? the file", "Two\nlines?"}));
}

TEST_F(Questions, WorkersQuestionIsAnsweredOnTheMainThread) {
  bool AskedOnMain = false;
  guitest::WhenModalShown([&](QWidget* Modal) {
    AskedOnMain = true;
    qobject_cast<QMessageBox*>(Modal)->button(QMessageBox::Yes)->click();
  });
  std::atomic<bool> Done{false};
  bool Answer = false;
  std::thread Worker([&] {
    Answer = GetDec(u"Overwrite?", false, false, -1);
    // Set after Answer is written, so the wait below ends only when the answer is there.
    Done = true;
  });
  // The main thread has to stay free to show the box, so it waits here first and joins only when
  // the worker is done.
  ASSERT_TRUE(guitest::WaitFor([&] { return Done.load(); }));
  Worker.join();
  EXPECT_TRUE(AskedOnMain);
  // The default was No, so true can only come from the click on Yes.
  EXPECT_TRUE(Answer);
}
