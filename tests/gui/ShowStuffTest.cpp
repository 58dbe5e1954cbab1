// The text dialog: choice results, Escape with OK only, and the layout when
// the window is made smaller.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>

#include <memory>

#include "gui/ShowStuff.h"
#include "tests/gui/GuiTestSupport.h"

// Runs the text dialog modally, ends it by a button click or an Escape key from a callback, and
// then reads the code returned by exec() and ChoiceResult. The callback has to be registered
// before exec(), which blocks until the dialog closes. The last test needs no modal loop: it
// resizes the shown window and checks where buttons and memo end up.
TEST(TextDialog, ChoicesGiveOneOrTwoAndAPlainCloseZero) {
  struct Case {
    const char* Button;  // nullptr: Escape
    int32_t Want;
    int Result;
  };
  for (const Case& C : std::vector<Case>{{"btOne", 1, QDialog::Accepted},
                                         {"btTwo", 2, QDialog::Accepted},
                                         {nullptr, 0, QDialog::Rejected}}) {
    SCOPED_TRACE(C.Want);
    std::unique_ptr<TFShowStuff> F(CreateShowStuffFormWithChoices("Unreachable", "Go on", "As root", false));
    ASSERT_TRUE(F);
    F->Memo1->setPlainText("/mnt/a\n/mnt/b");
    bool OkHidden = false;
    guitest::WhenModalShown([&](QWidget* Modal) {
      auto* D = qobject_cast<TFShowStuff*>(Modal);
      OkHidden = D->btOK->isHidden() && D->btCancel->isHidden();
      if (C.Button) {
        D->findChild<QPushButton*>(C.Button)->click();
      } else {
        // sendEvent() delivers the key at once and straight to the dialog, so the event may live
        // on the stack and the window need not be active.
        QKeyEvent Escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(D, &Escape);
      }
    });
    EXPECT_EQ(F->exec(), C.Result);
    // Both buttons end exec() with Accepted, so only ChoiceResult tells them apart; it is 0 after
    // Escape.
    EXPECT_EQ(F->ChoiceResult, C.Want);
    EXPECT_TRUE(OkHidden);
  }
}

TEST(TextDialog, EscapeMeansOkWithOkOnlyAndCancelOtherwise) {
  for (bool Cancel : {false, true}) {
    std::unique_ptr<TFShowStuff> F(CreateShowStuffForm("Summary", true, Cancel));
    ASSERT_TRUE(F);
    guitest::WhenModalShown([](QWidget* Modal) {
      QKeyEvent Escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(Modal, &Escape);
    });
    EXPECT_EQ(F->exec(), Cancel ? QDialog::Rejected : QDialog::Accepted) << Cancel;
    EXPECT_TRUE(F->Memo1->isReadOnly());
  }
}

TEST(TextDialog, SmallerWindowKeepsButtonsAboveTheBottomAndTheMemoFilling) {
  std::unique_ptr<TFShowStuff> F(CreateShowStuffForm("Summary", true, true));
  ASSERT_TRUE(F);
  F->show();
  for (int H : {300, 200, 150}) {
    F->resize(604, H);
    const int Height = F->height();
    // The window refuses to shrink to 150, so the sums below use the height it really has, not H.
    EXPECT_GE(Height, 200);
    // QRect::bottom() is the last row inside the rectangle, hence the + 1: at height 300 the
    // button ends at 290.
    EXPECT_EQ(F->btOK->geometry().bottom() + 1, Height - 10);
    EXPECT_EQ(F->btCancel->y(), F->btOK->y());
    EXPECT_EQ(F->Memo1->height(), F->btOK->y() - 16);
    EXPECT_LT(F->btCancel->geometry().right(), F->btOK->x());  // Cancel left of OK
  }
  F->hide();
}
