// The text dialog and its two creation routines.
#include "gui/ShowStuff.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScreen>

#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "gui/QtMainThread.h"

TFShowStuff::TFShowStuff(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName("FShowStuff");
  setMinimumSize(604, 200);
  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName("Memo1");
  Memo1->setGeometry(8, 8, 590, 303);
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  QFont Fixed(QStringLiteral("Courier New"));
  Fixed.setStyleHint(QFont::TypeWriter);
  Fixed.setFixedPitch(true);
  Fixed.setPixelSize(13);
  Memo1->setFont(Fixed);
  QPalette P = Memo1->palette();
  P.setColor(QPalette::Base, P.color(QPalette::ToolTipBase));
  P.setColor(QPalette::Text, Qt::black);
  Memo1->setPalette(P);
  auto MakeButton = [this](const char* Name, const char* Caption, int L, int W) {
    auto* B = new TNxButton(QString::fromLatin1(Caption), this);
    B->setObjectName(Name);
    B->setGeometry(L, 313, W, 20);
    B->setAutoDefault(false);
    return B;
  };
  btCancel = MakeButton("btCancel", "Abbrechen", 440, 75);
  btOne = MakeButton("btOne", "btOne", 80, 153);
  btTwo = MakeButton("btTwo", "btTwo", 369, 153);
  btOK = MakeButton("btOK", "OK", 240, 75);
  btOK->setDefault(true);
  connect(btOne, &QPushButton::clicked, this, [this] {
    ChoiceResult = 1;
    accept();
  });
  connect(btTwo, &QPushButton::clicked, this, [this] {
    ChoiceResult = 2;
    accept();
  });
  connect(btOK, &QPushButton::clicked, this, [this] {
    ChoiceResult = 0;
    accept();
  });
  connect(btCancel, &QPushButton::clicked, this, [this] {
    ChoiceResult = 0;
    reject();
  });
  setWindowTitle(QStringLiteral("FShowStuff"));
  resize(604, 343);
}

void TFShowStuff::CenterButtons() {
  const int W = width();
  if (!btCancel->isHidden()) {
    btOK->SetLeft(W / 2 + 20);
    btCancel->SetLeft(W / 2 - btOK->Width() - 20);
  } else {
    btOK->SetLeft((W - btOK->Width()) / 2);
  }
}

void TFShowStuff::showEvent(QShowEvent* Event) {
  TNxDialog::showEvent(Event);
  RunGuarded(
      [this] {
        if (!isEnabled()) setEnabled(true);
        if (!btOK->isHidden())
          btOK->setFocus();
        else if (!btTwo->isHidden() && btTwo->isDefault())
          btTwo->setFocus();
        else if (!btOne->isHidden())
          btOne->setFocus();
        CenterButtons();
        QApplication::restoreOverrideCursor();
        btOK->setText(QStr(txtOK()));
        btCancel->setText(QStr(txtCancel()));
        NxForm()->StartJustShownTimer();
      },
      "TFShowStuff.FormShow");
}

void TFShowStuff::resizeEvent(QResizeEvent* Event) {
  TNxDialog::resizeEvent(Event);
  if (QScreen* S = screen(); S && frameGeometry().bottom() >= S->virtualGeometry().height()) CheckPoint("FRT");
  const int Top = height() - btOK->height() - 10;
  for (TNxButton* B : {btCancel, btOne, btTwo, btOK}) B->SetTop(Top);
  Memo1->resize(width() - 2 * Memo1->x(), Top - 2 * Memo1->y());
  CenterButtons();
  btTwo->SetLeft((btOK->geometry().right() + 1 + width() - btTwo->Width()) / 2);
}

void TFShowStuff::keyPressEvent(QKeyEvent* Event) {
  // Without Cancel, Escape closes with OK.
  if (Event->key() == Qt::Key_Escape && btCancel->isHidden() && !btOK->isHidden()) {
    btOK->click();
    return;
  }
  TNxDialog::keyPressEvent(Event);
}

namespace {
TFShowStuff* Create(const std::string& Caption) {
  TFShowStuff* Form = nullptr;
  SafeCreateForm(Form);
  if (Form) Form->setWindowTitle(QStrUtf8(Caption));
  return Form;
}
}  // namespace

TFShowStuff* CreateShowStuffForm(const std::string& Caption, bool ShowOK, bool ShowCancel) {
  TFShowStuff* Form = Create(Caption);
  if (!Form) return nullptr;
  Form->btOne->hide();
  Form->btTwo->hide();
  Form->btOK->setVisible(ShowOK);
  Form->btCancel->setVisible(ShowCancel);
  return Form;
}

TFShowStuff* CreateShowStuffFormWithChoices(const std::string& Caption, const std::string& FirstCaption,
                                            const std::string& SecondCaption, bool ShowCancel) {
  TFShowStuff* Form = Create(Caption);
  if (!Form) return nullptr;
  Form->btOne->setText(QStrUtf8(FirstCaption));
  Form->btTwo->setText(QStrUtf8(SecondCaption));
  Form->btOne->show();
  Form->btTwo->show();
  Form->btOK->hide();
  Form->btCancel->setVisible(ShowCancel);
  return Form;
}
