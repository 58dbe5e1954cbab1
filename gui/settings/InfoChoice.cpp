// The choice dialog with file details: filling, the coupling of the last
// choice with "Turn this warning off", and the answer.
#include "gui/settings/InfoChoice.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>

#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "gui/NxLabel.h"

namespace {

TELLabel* MakeLabel(QWidget* Parent, const char* Name, const QString& Text = QString()) {
  auto* L = new TELLabel(Text, Parent);
  L->setObjectName(QString::fromLatin1(Name));
  L->setTextFormat(Qt::PlainText);
  return L;
}

// The whole path in Label, elided in the middle only when the dialog could
// not show it within the screen; the tooltip and a selection give it whole.
void ShowWholePath(QLabel* Label, const WideString& Path) {
  const QString Whole = QStr(Path);
  const QScreen* Screen = Label->screen() != nullptr ? Label->screen() : QGuiApplication::primaryScreen();
  // On a screen with 1920 usable pixels a path may take 1660; a path 1700 wide is shortened to
  // fit. Without a screen the limit is 800.
  const int Room = Screen != nullptr ? Screen->availableGeometry().width() - 260 : 800;  // the other columns
  const QFontMetrics Metrics(Label->font());
  Label->setText(Metrics.horizontalAdvance(Whole) > Room ? Metrics.elidedText(Whole, Qt::ElideMiddle, Room)
                                                         : Whole);
  Label->setToolTip(Whole);
  Label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

// Title "T" with side "L" gives "T (L)"; without a side the title stands alone.
QString SideTitle(const WideString& Title, const WideString& Side) {
  return Side.empty() ? QStr(Title) : QStr(Title + u" (" + Side + u")");
}

}  // namespace

// Builds the form once, to be filled anew by Choose for each question. The order counts: rgChoice
// with its layout and group_ must exist before SetChoices adds buttons to them.
TFInfoChoice::TFInfoChoice(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName(QStringLiteral("FInfoChoice"));
  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  lbMessage = MakeLabel(Panel1, "lbMessage");
  lbMessage->setWordWrap(true);
  lbSourceFile = MakeLabel(Panel1, "lbSourceFile");
  lbDestFile = MakeLabel(Panel1, "lbDestFile");
  lbSourceFilename = MakeLabel(Panel1, "lbSourceFilename");
  lbSourceSize = MakeLabel(Panel1, "lbSourceSize");
  lbSourceDate = MakeLabel(Panel1, "lbSourceDate");
  lbDestFilename = MakeLabel(Panel1, "lbDestFilename");
  lbDestSize = MakeLabel(Panel1, "lbDestSize");
  lbDestDate = MakeLabel(Panel1, "lbDestDate");
  for (TELLabel* L : {lbSourceFilename, lbDestFilename}) L->setMinimumWidth(260);
  rgChoice = new QGroupBox(Panel1);
  rgChoice->setObjectName(QStringLiteral("rgChoice"));
  new QVBoxLayout(rgChoice);
  group_ = new QButtonGroup(this);
  // idClicked reports clicks by the user, not setChecked calls, so the default set by Choose and
  // the last choice set by cbSkipFutureClick do not come back through rgChoiceClick.
  connect(group_, &QButtonGroup::idClicked, this, [this](int Id) { rgChoiceClick(Id); });
  SetChoices({u"do not overwrite this item", u"do overwrite this item now", u"never overwrite such items",
              u"always overwrite them"});
  cbSkipFuture = new QCheckBox(QStringLiteral("Disable this type of warning for this profile"), Panel1);
  cbSkipFuture->setObjectName(QStringLiteral("cbSkipFuture"));
  connect(cbSkipFuture, &QCheckBox::toggled, this, [this](bool On) { cbSkipFutureClick(On); });
  btOK = new TNxButton(Panel1);
  btOK->setObjectName(QStringLiteral("btOK"));
  btOK->setDefault(true);
  btCancel = new TNxButton(Panel1);
  btCancel->setObjectName(QStringLiteral("btCancel"));
  connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* Grid = new QGridLayout;
  Grid->addWidget(lbSourceFile, 0, 0);
  Grid->addWidget(lbSourceFilename, 0, 1);
  Grid->addWidget(lbSourceSize, 0, 2);
  Grid->addWidget(lbSourceDate, 0, 3);
  Grid->addWidget(lbDestFile, 1, 0);
  Grid->addWidget(lbDestFilename, 1, 1);
  Grid->addWidget(lbDestSize, 1, 2);
  Grid->addWidget(lbDestDate, 1, 3);
  auto* Buttons = new QHBoxLayout;
  Buttons->addWidget(cbSkipFuture);
  Buttons->addStretch();
  Buttons->addWidget(btOK);
  Buttons->addWidget(btCancel);
  auto* Inner = new QVBoxLayout(Panel1);
  Inner->addWidget(lbMessage);
  Inner->addLayout(Grid);
  Inner->addWidget(rgChoice);
  Inner->addLayout(Buttons);
  auto* Outer = new QVBoxLayout(this);
  Outer->setContentsMargins(0, 0, 0, 0);
  Outer->addWidget(Panel1);

  // FormCreate
  btOK->setText(QStr(txtOK()));
  btCancel->setText(QStr(txtCancel()));
  setWindowTitle(QStr(txtChoices()));
  rgChoice->setTitle(QString());
}

// Keeps the position in choices_, the button's id in group_ and the place in the layout the same.
// With four buttons held, five texts rename four and add one with id 4; three texts delete all
// four and create new ones with ids 0 to 2. Reused buttons keep their checked state, which Choose
// clears afterwards.
void TFInfoChoice::SetChoices(const std::vector<WideString>& Choices) {
  // Fewer choices than the list holds: the list starts empty.
  if (Choices.size() < choices_.size()) {
    for (QRadioButton* B : choices_) {
      group_->removeButton(B);
      delete B;
    }
    // The deleted buttons must leave the list, or the loop below would set texts on freed objects.
    choices_.clear();
  }
  for (size_t I = 0; I < Choices.size(); ++I) {
    if (I < choices_.size()) {
      choices_[I]->setText(QStr(Choices[I]));
      continue;
    }
    auto* B = new QRadioButton(QStr(Choices[I]), rgChoice);
    B->setObjectName(QStringLiteral("rgChoice_%1").arg(I));
    rgChoice->layout()->addWidget(B);
    // The id is the zero-based position, which rgChoiceClick compares with the last index.
    group_->addButton(B, static_cast<int>(I));
    choices_.push_back(B);
  }
}

int32_t TFInfoChoice::SelectedChoice() const {
  for (size_t I = 0; I < choices_.size(); ++I)
    if (choices_[I]->isChecked()) return static_cast<int32_t>(I);
  // No button is checked. Choose adds one to the result, so this becomes 0, the same answer as
  // Cancel.
  return -1;
}

// Ticking the box selects the last choice; unticking it leaves the selection alone.
void TFInfoChoice::cbSkipFutureClick(bool Checked) {
  if (Checked && !choices_.empty()) choices_.back()->setChecked(true);
}

void TFInfoChoice::rgChoiceClick(int Index) {
  // With four choices, clicking ids 0 to 2 clears the box and clicking id 3 leaves it as it is.
  // The box thus never stays ticked beside an earlier choice that the user clicked.
  if (Index != static_cast<int>(choices_.size()) - 1) cbSkipFuture->setChecked(false);
}

void TFInfoChoice::showEvent(QShowEvent* Event) {
  TNxDialog::showEvent(Event);
  if (Event->spontaneous()) return;
  CheckPoint("TFInfoChoice.FormShow");
  // The form is reused, so a tick from the previous question must not carry over. Clearing it does
  // not touch the choices, so the default that Choose set before the show survives.
  cbSkipFuture->setChecked(false);
  cbSkipFuture->setText(QStr(txtTurnOffWarning()));
  for (QWidget* W : std::initializer_list<QWidget*>{cbSkipFuture, rgChoice, lbSourceFile, lbSourceFilename,
                                                    lbSourceSize, lbSourceDate, lbDestFile, lbDestFilename,
                                                    lbDestSize, lbDestDate}) {
    QFont F = W->font();
    F.setPointSize(11);
    W->setFont(F);
  }
  NxForm()->StartJustShownTimer();
  CheckPoint("TFInfoChoice.FormShow done");
}

// Fills the form, shows it and waits for the answer: 0 for Cancel or nothing selected, 1 to n for
// the choices, and n + 1 when the warning is to be turned off. Default counts from 1 as well; 0 or
// a number beyond the list selects nothing.
int32_t TFInfoChoice::Choose(const WideString& Message, const std::vector<WideString>& Choices,
                             const WideString& SourceName, const WideString& DestName, const WideString& SourceSize,
                             const WideString& DestSize, const WideString& SourceDate, const WideString& DestDate,
                             int32_t Default, const WideString& SourceSide, const WideString& DestSide) {
  CheckPointW(u"TFInfoChoice.Choose(" + Message + u"," + SourceName + u"," + DestName + u"," + SourceSize + u"," +
              DestSize + u"," + SourceDate + u"," + DestDate + u")");
  CheckPoint("C1");
  SetChoices(Choices);
  // A choice wider than the list widens the dialog.
  const QFontMetrics Metrics(rgChoice->font());
  int Widest = 0;
  for (const WideString& C : Choices) Widest = std::max(Widest, Metrics.horizontalAdvance(QStr(C)));
  // The 100 pixels leave room beside the text. With a widest text of 500, a group 400 wide and a
  // dialog 460 wide, 600 exceeds 400 and the dialog grows by 200 to 660.
  if (Widest + 100 > rgChoice->width()) resize(width() + Widest + 100 - rgChoice->width(), height());
  CheckPoint("C2");
  lbMessage->setText(QStr(Message));
  // An exclusive group does not let its checked button be unchecked, so the old selection can be
  // cleared only while exclusivity is off.
  group_->setExclusive(false);
  for (QRadioButton* B : choices_) B->setChecked(false);
  group_->setExclusive(true);
  if (Default >= 1 && Default <= static_cast<int32_t>(choices_.size())) choices_[Default - 1]->setChecked(true);
  setEnabled(true);
  CheckPoint("C3");
  // An empty name means that there is no such file. Its row is cleared, or the reused form would
  // still show the file of an earlier question.
  if (!SourceName.empty()) {
    ShowWholePath(lbSourceFilename, SourceName);
    lbSourceSize->setText(QStr(SourceSize));
    lbSourceDate->setText(QStr(SourceDate));
    lbSourceFile->setText(SideTitle(txtSourceFile(), SourceSide));
  } else {
    for (TELLabel* L : {lbSourceFilename, lbSourceSize, lbSourceDate, lbSourceFile}) L->clear();
  }
  CheckPoint("C4");
  if (!DestName.empty()) {
    ShowWholePath(lbDestFilename, DestName);
    lbDestSize->setText(QStr(DestSize));
    lbDestDate->setText(QStr(DestDate));
    // The title depends on whether a source is shown as well: a file standing alone gets the other
    // wording.
    lbDestFile->setText(SideTitle(!SourceName.empty() ? txtDestinationFile() : txtTargetFile(), DestSide));
  } else {
    for (TELLabel* L : {lbDestFilename, lbDestSize, lbDestDate, lbDestFile}) L->clear();
  }
  CheckPoint("C5");
  // Laid out for the texts before it is shown, within the screen.
  layout()->activate();
  // Grows to what the new texts need but never shrinks, so the widening done above is kept.
  resize(sizeHint().expandedTo(size()));
  const int Result = exec();
  CheckPoint("C6");
  // Stays 0 unless the dialog is accepted. A ticked box then takes precedence over the selected
  // choice: with four choices it gives 5, while the last choice alone gives 4.
  int32_t Answer = 0;
  if (Result == QDialog::Accepted)
    Answer = cbSkipFuture->isChecked() ? static_cast<int32_t>(choices_.size()) + 1 : SelectedChoice() + 1;
  CheckPoint("C7");
  while (isVisible()) QApplication::processEvents();
  CheckPoint("C8");
  return Answer;
}

// Returns the one shared form, created on the first call. The QPointer turns null if the form is
// destroyed, and the next call then makes a new one. When creation fails the result is null and
// nothing is stored, so a later call tries again; callers must allow for null.
TFInfoChoice* GetInfoChoiceForm() {
  static QPointer<TFInfoChoice> Form;
  if (Form.isNull()) {
    TFInfoChoice* Made = nullptr;
    SafeCreateForm(Made);
    if (Made == nullptr) return nullptr;
    // Kept for the life of the program.
    for (QWidget* W : std::initializer_list<QWidget*>{Made->btOK, Made->btCancel, Made->Panel1, Made->rgChoice})
      W->setBackgroundRole(QPalette::Button);
    Form = Made;
  }
  return Form.data();
}
