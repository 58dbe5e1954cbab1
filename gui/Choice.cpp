// The choice dialog, the remembered answer for repeated items and the hand
// over of workers' questions to the main thread.
#include "gui/Choice.h"

#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <initializer_list>

#include <mutex>

#include "foundation/ElUnicodeStrings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "gui/QtMainThread.h"
#include "platform/MainThread.h"

namespace {
// Asks the user to pick one of several answers in a shared dialog and returns the pick counted
// from 1, or 0 for a cancel. Prepare fills the dialog, then Run shows it or repeats a remembered
// answer, in a loop when cancelling is not allowed. The dialog and the remembered answer belong to
// the main thread. A worker that may hand over takes a lock, sends a copy of its question there
// and gets the answer back through a captured variable.
QPointer<TFChoice> FChoice;  // main thread only
// Serialises the questions of workers; the main thread never takes it, so
// it cannot wait for a worker that waits for it.
std::mutex ChoiceLock;
// Main thread only.
std::string LastChoiceItems;
int32_t LastChoiceResult = 0;
bool RememberRepeatedChoice = false;

// One string stands for the whole ordered list, so Run can compare two lists with ==. The message
// and the default are not part of it: another question with the same choices gets the remembered
// answer too.
std::string CommaTextOf(const std::vector<WideString>& Choices) {
  TElWideStrings List;
  for (const WideString& C : Choices) List.Add(C);
  return List.CommaText();
}

void Prepare(TFChoice& D, const WideString& Message, const std::vector<WideString>& Choices, int32_t Default) {
  D.UseList = Choices.size() > 5;
  D.rgChoice->setVisible(!D.UseList);
  D.lbChoice->setVisible(D.UseList);
  D.rgChoice->SetItems({});
  D.lbChoice->clear();
  size_t Longest = 0;
  for (const WideString& C : Choices) Longest = std::max(Longest, C.size());
  if (D.UseList)
    for (const WideString& C : Choices) D.lbChoice->addItem(QStr(C));
  else
    D.rgChoice->SetItems(Choices);
  // Estimates 7 pixels a character plus 40. A longest choice of 50 characters needs 390, so a
  // group 221 wide makes the dialog 169 wider.
  const int Need = static_cast<int>(Longest) * 7 + 40;
  if (D.rgChoice->width() < Need) D.resize(D.width() + Need - D.rgChoice->width(), D.height());
  D.lbMessage->setText(QStr(Message));
  // The choices' own words decide the width (a larger desktop font too).
  WidenCutCaptions(&D);
  // Comes after the steps that may change the width, because the wrapped height of the message
  // depends on it.
  D.FitMessage();
  // Default counts from 1 and rows from 0, so 3 selects row 2. A default outside the list selects
  // no row.
  if (D.UseList)
    D.lbChoice->setCurrentRow(Default >= 1 && Default <= D.lbChoice->count() ? Default - 1 : -1);
  else
    D.rgChoice->SetItemIndex(Default - 1);
  D.setEnabled(true);
}

int32_t Run(TFChoice& D, const std::string& Items) {
  if (RememberRepeatedChoice && Items == LastChoiceItems) return LastChoiceResult;
  int32_t Answer = 0;
  // A list without a selected row reports -1, so OK then gives 0, just like a cancel.
  if (D.exec() == QDialog::Accepted)
    Answer = (D.UseList ? D.lbChoice->currentRow() : D.rgChoice->ItemIndex()) + 1;
  LastChoiceItems = Items;
  LastChoiceResult = Answer;
  RememberRepeatedChoice = D.cbRememberRepeated->isChecked();
  return Answer;
}

int32_t AskOnMain(TFChoice* D, const WideString& Message, const std::vector<WideString>& Choices, int32_t Default,
                  bool AllowCancel) {
  if (D == nullptr || Choices.empty()) return Default;
  Prepare(*D, Message, Choices, Default);
  D->btCancel->setVisible(AllowCancel);
  const std::string Items = CommaTextOf(Choices);
  for (;;) {
    const int32_t Answer = Run(*D, Items);
    if (AllowCancel || Answer >= 1) return Answer;
  }
}
}  // namespace

TFChoice::TFChoice(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName("FChoice");
  // Asks for a title bar without a close button, so a question shown without btCancel offers no
  // way past it there.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  resize(376, 250);
  Panel1 = new TElPanel(this);
  Panel1->setObjectName("Panel1");
  Panel1->setGeometry(4, 4, 368, 242);
  rgChoice = new TElRadioGroup(Panel1);
  rgChoice->setObjectName("rgChoice");
  rgChoice->setGeometry(10, 88, 221, 119);
  lbMessage = new TELLabel(Panel1);
  lbMessage->setObjectName("lbMessage");
  lbMessage->setGeometry(10, 8, 354, 74);
  lbMessage->setWordWrap(true);
  lbMessage->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  lbMessage->setTextFormat(Qt::PlainText);
  btOK = new TNxButton(QStringLiteral("OK"), Panel1);
  btOK->setObjectName("btOK");
  btOK->setGeometry(255, 141, 89, 20);
  btOK->setDefault(true);
  btCancel = new TNxButton(QStringLiteral("Abbrechen"), Panel1);
  btCancel->setObjectName("btCancel");
  btCancel->setGeometry(255, 181, 89, 20);
  btCancel->setAutoDefault(false);
  lbChoice = new QListWidget(Panel1);
  lbChoice->setObjectName("lbChoice");
  lbChoice->setGeometry(8, 88, 223, 113);
  cbRememberRepeated = new TELCheckBox(QStringLiteral("Remember choice for repeated items"), Panel1);
  cbRememberRepeated->setObjectName("cbRememberRepeated");
  cbRememberRepeated->setGeometry(12, 217, 253, 18);
  setWindowTitle(QStringLiteral("Auswahl"));
  connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(lbChoice, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
}

void TFChoice::FitMessage() {
  // As wide as the dialog (less the designed margins), as tall as its
  // wrapped lines (a short question leaves no empty band below it), never
  // taller than the screen leaves room for; the controls below follow it.
  lbMessage->resize(width() - 12 - lbMessage->x(), lbMessage->height());
  const int Wanted = std::max(lbMessage->fontMetrics().height() + 6, lbMessage->heightForWidth(lbMessage->width()));
  // The shift can go both ways. A message 74 high that needs 34 gives -40 and pulls the controls
  // up; one that needs 134 gives 60, cut to what the screen has left.
  int Shift = Wanted - lbMessage->height();
  if (const QScreen* Screen = screen(); Screen != nullptr && Shift > 0) {
    const int Frame = frameGeometry().height() - height();
    Shift = std::min(Shift, std::max(0, Screen->availableGeometry().height() - Frame - height()));
  }
  if (Shift == 0) return;
  // Message, controls, panel and dialog all change by the same Shift. Their distances stay as
  // designed, and the next question starts from the present height without adding the old shift
  // again.
  lbMessage->resize(lbMessage->width(), lbMessage->height() + Shift);
  for (QWidget* Below : std::initializer_list<QWidget*>{rgChoice, lbChoice, btOK, btCancel, cbRememberRepeated})
    Below->move(Below->x(), Below->y() + Shift);
  Panel1->resize(Panel1->width(), Panel1->height() + Shift);
  resize(width(), height() + Shift);
}

void TFChoice::showEvent(QShowEvent* Event) {
  TNxDialog::showEvent(Event);
  RunGuarded(
      [this] {
        // Keeps the panel's margin of 4 pixels on both sides after Prepare has changed the
        // dialog's size. The captions are fetched on each showing and replace those set in the
        // constructor.
        Panel1->resize(width() - 8, height() - 8);
        btOK->setText(QStr(txtOK()));
        btCancel->setText(QStr(txtCancel()));
        setWindowTitle(QStr(txtChoices()).trimmed());
        rgChoice->setTitle(QStr(txtChoices()));
        cbRememberRepeated->setText(QStringLiteral("Remember choice for repeated items"));
        if (UseList)
          lbChoice->setFocus();
        else
          rgChoice->setFocus();
      },
      "TFChoice.FormShow");
}

TFChoice* GetFChoice() {
  // The QPointer becomes null when the dialog is deleted, so the next call on the main thread
  // makes a new one instead of returning a dangling pointer.
  if (IsMainThread() && !FChoice) {
    TFChoice* Created = nullptr;
    SafeCreateForm(Created);
    FChoice = Created;
  }
  return FChoice;
}

TFChoice* ExistingFChoice() { return FChoice.data(); }

void FreeFChoice() { delete FChoice.data(); }


void ForgetRememberedChoice() {
  LastChoiceItems.clear();
  LastChoiceResult = 0;
  RememberRepeatedChoice = false;
}

int32_t AskChoice(TFChoice* Dialog, const WideString& Message, const std::vector<WideString>& Choices,
                  int32_t Default, bool AllowCancel) {
  if (IsMainThread()) return AskOnMain(Dialog, Message, Choices, Default, AllowCancel);
  if (!ThreadHandsOver()) return Default;
  std::lock_guard<std::mutex> Lock(ChoiceLock);
  // Starts as Default, which is the result if the lambda never assigns it. The lambda writes to
  // this local by reference, so the worker has to stay in Send until it has run.
  int32_t Answer = Default;
  // The values travel as copies; the main thread takes its own dialog.
  MainThread().Send([&Answer, Message = Message, Choices = Choices, Default, AllowCancel] {
    Answer = AskOnMain(GetFChoice(), Message, Choices, Default, AllowCancel);
  });
  return Answer;
}

int32_t AskChoiceFromList(TFChoice* Dialog, const WideString& Message, const std::vector<WideString>& Choices,
                          int32_t Default, bool AllowCancel) {
  if (!IsMainThread()) return Default;
  return AskOnMain(Dialog, Message, Choices, Default, AllowCancel);
}
