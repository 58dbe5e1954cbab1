// The input dialog, its answer history in section History and AskForInput.
#include "gui/GetInput.h"

#include <QApplication>
#include <QScreen>

#include <memory>

#include "foundation/ElUnicodeStrings.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/QtMainThread.h"

// Asks the user for one line of text in a modal dialog and remembers the answers. AskForInput
// creates a TfGetInput, fills and arranges it and runs it; showEvent then fills the drop-down list
// and makes room for a tall prompt, and OKClick records a new answer before the dialog closes.
// MaskedInput decides between the plain edit, which has no history, and the combo box. The history
// is two parallel lists, loaded on first use and written back to the settings after an addition.
// NextInputCaption serves one dialog and is then cleared.
WideString NextInputCaption;
int32_t LastInputKey = 32;
const bool InputHistoryEnabled = true;

namespace {
// Main thread only. Entry i: an answer and the length of the prompt it answered.
std::unique_ptr<TElWideStrings> InputHistory, InputHistoryWhat;
// A QPointer turns null by itself when the form is destroyed, so CurrentInputForm() does not
// return a dangling pointer.
QPointer<TfGetInput> CurrentForm;


void LoadHistory() {
  if (InputHistory) return;
  InputHistory = std::make_unique<TElWideStrings>();
  InputHistoryWhat = std::make_unique<TElWideStrings>();
  InputHistory->SetCommaText(ReadHistoryList("InputHistory1"));
  InputHistoryWhat->SetCommaText(ReadHistoryList("What1"));
  // Entries belong together by index, so lists of different length cannot be paired: five answers
  // with four lengths leave both lists empty.
  if (InputHistory->Count() != InputHistoryWhat->Count()) {
    InputHistory->Clear();
    InputHistoryWhat->Clear();
  }
}

// The length stands for the prompt in the history, so prompts of equal length share their answers:
// "Name:" and "City:" are both "5".
WideString PromptLength(const TfGetInput* Form) {
  return Utf8ToWide(std::to_string(Form->lbLabel->text().size()));
}

// Latin-1 text of a caption: characters beyond it become "?".
QString Latin1Caption(const WideString& Caption) {
  QString Text;
  // U+00E9 stays as it is, U+20AC becomes "?", and a character stored as a surrogate pair becomes
  // two.
  for (char16_t C : Caption) Text += C <= 0xFF ? QChar(C) : QChar(u'?');
  return Text;
}
}  // namespace

TfGetInput* CurrentInputForm() { return CurrentForm; }

// Undoes the steps of WriteHistoryList in reverse order: first the markers, then the conversion to
// wide text. Change the two together.
WideString ReadHistoryList(const std::string& Key) {
  std::string Value;
  StripXMarkers(Value, ReadSettingsString(Key, "History"));
  WideString Wide;
  IniValueToWide(Wide, Value);
  return Wide;
}

void WriteHistoryList(const std::string& Key, const TElWideStrings& List) {
  std::string Value;
  AddXMarkers(Value, WideToIniValue(List.GetCommaText()));
  WriteSettingsString(Key, Value, "History");
}

void ForgetInputHistory() {
  InputHistory.reset();
  InputHistoryWhat.reset();
}

// The combo box and the plain edit share one place, as do the check box and radio button of each
// option; showEvent and AskForInput hide the one not used.
TfGetInput::TfGetInput(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName("fGetInput");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
  resize(485, 65);
  Label1 = new TELLabel(this);
  Label1->setObjectName("Label1");
  Label1->setGeometry(8, 68, 466, 13);
  edStdEdit = new TElEdit(this);
  edStdEdit->setObjectName("edStdEdit");
  edStdEdit->setGeometry(8, 32, 282, 21);
  edStdEdit->hide();
  OK = new TNxButton(QStringLiteral("&OK"), this);
  OK->setObjectName("OK");
  OK->setGeometry(308, 32, 65, 20);
  OK->setDefault(true);
  Abbrechen = new TNxButton(QStringLiteral("Abbrechen"), this);
  Abbrechen->setObjectName("Abbrechen");
  Abbrechen->setGeometry(384, 32, 92, 20);
  Abbrechen->setAutoDefault(false);
  cbOne = new TELCheckBox(this);
  cbOne->setObjectName("cbOne");
  cbOne->move(8, 88);
  cbTwo = new TELCheckBox(this);
  cbTwo->setObjectName("cbTwo");
  cbTwo->move(8, 112);
  lbLabel = new TELLabel(this);
  lbLabel->setObjectName("lbLabel");
  lbLabel->setTextFormat(Qt::PlainText);
  lbLabel->move(8, 7);
  edEdit = new TElComboBox(this);
  edEdit->setObjectName("edEdit");
  edEdit->setGeometry(8, 32, 283, 21);
  edEdit->setEditable(true);
  // Keeps Qt from adding typed text to the list on Enter; OKClick decides what enters the history.
  edEdit->setInsertPolicy(QComboBox::NoInsert);
  rbOne = new TELRadioButton(this);
  rbOne->setObjectName("rbOne");
  rbOne->move(8, 88);
  rbOne->setChecked(true);
  rbTwo = new TELRadioButton(this);
  rbTwo->setObjectName("rbTwo");
  rbTwo->move(8, 112);
  setWindowTitle(QStringLiteral("Bitte angeben:"));
  NxForm()->AutoRestorePosition = false;
  connect(OK, &QPushButton::clicked, this, [this] {
    RunGuarded([this] { OKClick(); }, "TfGetInput.OKClick");
    // Outside OKClick, whose early returns therefore do not keep the dialog open.
    accept();
  });
  connect(Abbrechen, &QPushButton::clicked, this, &QDialog::reject);
}

// Read anew at each call, so MaskedInput must not change while a dialog is open: the default is
// put into, and the result taken from, the field chosen here.
bool TfGetInput::HistoryShown() const { return !MaskedInput.load() && InputHistoryEnabled; }

void TfGetInput::showEvent(QShowEvent* Event) {
  TNxDialog::showEvent(Event);
  RunGuarded(
      [this] {
        CurrentForm = this;
        if (!HistoryShown()) {
          edEdit->hide();
          edStdEdit->show();
          edStdEdit->setFocus();
        } else {
          edEdit->setFocus();
          LoadHistory();
          const WideString Length = PromptLength(this);
          // Clearing the list and adding the first item both change the edit text, so the default
          // set by AskForInput is saved here and put back after the loop.
          const QString Current = edEdit->currentText();
          edEdit->clear();
          for (int32_t I = 0; I < InputHistory->Count(); ++I)
            if (InputHistoryWhat->Get(I) == Length) edEdit->addItem(QStr(InputHistory->Get(I)));
          edEdit->setEditText(Current);
        }
        FitLabelToText(lbLabel);
        // Leaves 7 pixels below the label. A label at 7 that is 26 high needs 7 + 26 + 7 = 40, so
        // an edit at 32 moves down by 8; one 13 high needs 27 and nothing moves. A repeated show
        // finds the gap in place and shifts by 0.
        const int Shift = lbLabel->geometry().bottom() + 1 + 7 - edEdit->y();
        if (Shift > 0) {
          for (QWidget* W : std::initializer_list<QWidget*>{edEdit, edStdEdit, OK, Abbrechen, Label1, cbOne, cbTwo,
                                                            rbOne, rbTwo})
            W->move(W->x(), W->y() + Shift);
          resize(width(), height() + Shift);
        }
        resize(std::max(width(), lbLabel->geometry().right() + 1 + 10), height());
        NxForm()->StartJustShownTimer();
      },
      "TfGetInput.FormShow");
}

void TfGetInput::closeEvent(QCloseEvent* Event) {
  CurrentForm = nullptr;
  TNxDialog::closeEvent(Event);
}

void TfGetInput::OKClick() {
  if (!HistoryShown()) return;
  // Loads again if ForgetInputHistory ran while the dialog was open.
  LoadHistory();
  const WideString Text = Wide(edEdit->currentText());
  const WideString Length = PromptLength(this);
  for (int32_t I = 0; I < InputHistory->Count(); ++I)
    if (InputHistoryWhat->Get(I) == Length && InputHistory->Get(I) == Text) return;
  InputHistory->Add(Text);
  InputHistoryWhat->Add(Length);
  WriteHistoryList("InputHistory1", *InputHistory);
  WriteHistoryList("What1", *InputHistoryWhat);
}

void AskForInput(WideString& Result, const WideString& Prompt, int32_t MaxLength, bool& Cancelled,
                 const WideString& Default, const WideString& TextBelow, const WideString& FirstCaption,
                 const WideString& SecondCaption, bool* FirstOption, bool* SecondOption, bool RadioButtons) {
  LastInputKey = 13;
  Result.clear();
  // Set first, so that a dialog that cannot be created reports a cancelled question with an empty
  // result.
  Cancelled = true;
  TfGetInput* Created = nullptr;
  SafeCreateForm(Created);
  if (Created == nullptr) {
    LastInputKey = 27;
    return;
  }
  std::unique_ptr<TfGetInput> F(Created);
  F->edStdEdit->setEchoMode(MaskedInput.load() ? QLineEdit::Password : QLineEdit::Normal);
  // The limit is set before the default text, which is therefore cut to it: with MaxLength 5,
  // "abcdefg" appears as "abcde". Zero or less means 32767.
  const int Limit = MaxLength > 0 ? MaxLength : 32767;
  if (!F->HistoryShown()) {
    F->edStdEdit->setMaxLength(Limit);
    F->edStdEdit->setText(QStr(Default));
  } else {
    F->edEdit->lineEdit()->setMaxLength(Limit);
    F->edEdit->setEditText(QStr(Default));
  }
  if (Prompt.find(u'\r') != WideString::npos) F->lbLabel->setWordWrap(false);
  F->lbLabel->setText(QStr(Prompt));
  F->setWindowTitle(QStr(NextInputCaption.empty() ? DefaultInputCaption() : NextInputCaption));
  NextInputCaption.clear();
  F->Abbrechen->setText(QStr(txtButtonCancel()));
  if (MaxLength >= 200 && QApplication::primaryScreen() && QApplication::primaryScreen()->size().width() >= 1024)
    F->resize(656, F->height());
  F->Label1->setText(QStr(TextBelow));
  if (!TextBelow.empty()) {
    F->Label1->adjustSize();
    const QRect L = F->Label1->geometry();
    F->resize(std::max(F->width(), L.right() + 1 + 5), std::max(F->height(), L.bottom() + 1 + 5));
  }
  // The buttons' own words (a larger desktop font too) decide their widths
  // before they are placed.
  for (TNxButton* B : {F->OK, F->Abbrechen})
    if (B->sizeHint().width() > B->width()) B->resize(B->sizeHint().width(), B->height());
  // Places from the right edge, so the form's width must be settled before. At width 485 with
  // buttons 92 and 65 wide, Abbrechen goes to 383, OK to 308, and the combo box at 8 becomes 288
  // wide.
  F->Abbrechen->SetLeft(F->width() - F->Abbrechen->Width() - 10);
  F->OK->SetLeft(F->Abbrechen->Left() - F->OK->Width() - 10);
  F->edEdit->resize(F->OK->Left() - F->edEdit->x() - 12, F->edEdit->height());
  auto PlaceOption = [&F, RadioButtons](QAbstractButton* Radio, QAbstractButton* Check, const WideString& Caption,
                                        const bool* Option) -> QAbstractButton* {
    // A null pointer means that the option is not offered; the null result later keeps AskForInput
    // from writing through it.
    if (Option == nullptr) {
      Radio->hide();
      Check->hide();
      return nullptr;
    }
    QAbstractButton* Shown = RadioButtons ? Radio : Check;
    (RadioButtons ? Check : Radio)->hide();
    Shown->setText(Latin1Caption(Caption));
    // Qt does not uncheck the checked button of a radio pair. rbOne starts checked, so false for
    // it takes effect once rbTwo is checked; with both false, rbOne stays selected.
    Shown->setChecked(*Option);
    Shown->adjustSize();
    Shown->show();
    return Shown;
  };
  QAbstractButton* One = PlaceOption(F->rbOne, F->cbOne, FirstCaption, FirstOption);
  if (One) {
    // With a first option the buttons stand one above the other, Abbrechen level with the option.
    // At 88 with an OK button 20 high, OK goes to 88 - 20 - 9 = 59, and the edits gain the width
    // that OK took.
    F->OK->SetLeft(F->Abbrechen->Left());
    F->Abbrechen->SetTop(One->y());
    F->OK->SetTop(F->Abbrechen->Top() - F->OK->height() - 9);
    F->OK->SetWidth(F->Abbrechen->Width());
    F->edEdit->resize(F->OK->Left() - F->edEdit->x() - 12, F->edEdit->height());
    F->edStdEdit->resize(F->edEdit->width(), F->edStdEdit->height());
  }
  QAbstractButton* Two = PlaceOption(F->rbTwo, F->cbTwo, SecondCaption, SecondOption);
  if (QAbstractButton* Last = Two ? Two : One)
    F->resize(F->width(), std::max(F->height(), Last->geometry().bottom() + 1 + 5));
  if (F->exec() == QDialog::Accepted) {
    Result = Wide(F->HistoryShown() ? F->edEdit->currentText() : F->edStdEdit->text());
    // The caller's options are written after OK alone; a cancelled dialog leaves them unchanged.
    if (One) *FirstOption = One->isChecked();
    if (Two) *SecondOption = Two->isChecked();
    LastInputKey = 13;
    Cancelled = false;
  } else {
    LastInputKey = 27;
  }
}
