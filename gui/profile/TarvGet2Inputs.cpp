// The two-value input dialog and its three history lists.
#include "gui/profile/TarvGet2Inputs.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QShowEvent>

#include <memory>

#include "foundation/ElUnicodeStrings.h"
#include "foundation/NxTranslate.h"
#include "gui/GetInput.h"

namespace {

// Entry i: the first and second value and the first prompt's length
// (bytes of its UTF-8 text). Main thread only.
std::unique_ptr<TElWideStrings> History1, History2, HistoryWhat;


void LoadHistory() {
  if (History1) return;
  History1 = std::make_unique<TElWideStrings>();
  History2 = std::make_unique<TElWideStrings>();
  HistoryWhat = std::make_unique<TElWideStrings>();
  History1->SetCommaText(ReadHistoryList("InputHistory2"));
  History2->SetCommaText(ReadHistoryList("InputHistory3"));
  HistoryWhat->SetCommaText(ReadHistoryList("What2"));
}

WideString PromptLength(const TfGet2Inputs* Form) {
  return Utf8ToWide(std::to_string(Form->lbLabel->text().toStdString().size()));
}

int32_t CommonCount() {
  return std::min({History1->Count(), History2->Count(), HistoryWhat->Count()});
}

}  // namespace

QPointer<QWidget> OpenMultiInputDialog;
int32_t LastMultiInputKey = 0;

void ForgetTwoInputHistory() {
  History1.reset();
  History2.reset();
  HistoryWhat.reset();
}

TfGet2Inputs::TfGet2Inputs(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName(QStringLiteral("fGet2Inputs"));
  NxForm()->Placement = tNxForm::TPlacement::ScreenCenter;
  auto* Layout = new QGridLayout(this);
  auto Combo = [this](const char* Name) {
    auto* C = new TElComboBox(this);
    C->setObjectName(QString::fromLatin1(Name));
    C->setEditable(true);
    C->setInsertPolicy(QComboBox::NoInsert);
    C->setMinimumWidth(300);
    return C;
  };
  lbLabel = new TELLabel(this);
  lbLabel->setObjectName(QStringLiteral("lbLabel"));
  edEdit = Combo("edEdit");
  lbLabel2 = new TELLabel(this);
  lbLabel2->setObjectName(QStringLiteral("lbLabel2"));
  edEdit2 = Combo("edEdit2");
  Label1 = new TELLabel(this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setWordWrap(true);
  cbCheckBox = new TELCheckBox(this);
  cbCheckBox->setObjectName(QStringLiteral("cbCheckBox"));
  cbCheckBox->setChecked(true);
  OK = new TNxButton(QStringLiteral("OK"), this);
  OK->setObjectName(QStringLiteral("OK"));
  OK->setDefault(true);
  Abbrechen = new TNxButton(QString::fromStdU16String(txtCancel()), this);
  Abbrechen->setObjectName(QStringLiteral("Abbrechen"));
  Abbrechen->setAutoDefault(false);
  Layout->addWidget(lbLabel, 0, 0);
  Layout->addWidget(edEdit, 1, 0);
  Layout->addWidget(OK, 1, 1);
  Layout->addWidget(lbLabel2, 2, 0);
  Layout->addWidget(edEdit2, 3, 0);
  Layout->addWidget(Abbrechen, 3, 1);
  Layout->addWidget(cbCheckBox, 4, 0, 1, 2);
  Layout->addWidget(Label1, 5, 0, 1, 2);
  connect(OK, &QPushButton::clicked, this, [this] {
    OKClick();
    accept();
  });
  connect(Abbrechen, &QPushButton::clicked, this, &QDialog::reject);
}

void TfGet2Inputs::showEvent(QShowEvent* Event) {
  TNxDialog::showEvent(Event);
  if (!Event->spontaneous()) FormShow();
}

void TfGet2Inputs::FormShow() {
  LoadHistory();
  const WideString What = PromptLength(this);
  const QString Text1 = edEdit->currentText(), Text2 = edEdit2->currentText();
  for (int32_t I = 0; I < CommonCount(); ++I)
    if (HistoryWhat->Get(I) == What) {
      edEdit->addItem(QString::fromStdU16String(History1->Get(I)));
      edEdit2->addItem(QString::fromStdU16String(History2->Get(I)));
    }
  edEdit->setEditText(Text1);
  edEdit2->setEditText(Text2);
  edEdit->setFocus();
  NxForm()->StartJustShownTimer();
}

void TfGet2Inputs::OKClick() {
  LoadHistory();
  const WideString What = PromptLength(this);
  const WideString V1 = edEdit->currentText().toStdU16String(), V2 = edEdit2->currentText().toStdU16String();
  for (int32_t I = 0; I < CommonCount(); ++I)
    if (HistoryWhat->Get(I) == What && History1->Get(I) == V1 && History2->Get(I) == V2) return;
  History1->Add(V1);
  History2->Add(V2);
  HistoryWhat->Add(What);
  WriteHistoryList("InputHistory2", *History1);
  WriteHistoryList("InputHistory3", *History2);
  WriteHistoryList("What2", *HistoryWhat);
}

bool AskFor2Inputs(std::string& First, const std::string& Caption, const std::string& Prompt1,
                   const std::string& Prompt2, int32_t MaxLength1, int32_t MaxLength2, std::string& Second,
                   const std::string& Initial1, const std::string& Initial2, const std::string& Note,
                   const std::string& CheckCaption, bool* Check) {
  TfGet2Inputs* Form = nullptr;
  SafeCreateForm(Form, nullptr);
  if (Form == nullptr) {
    First.clear();
    return false;
  }
  std::unique_ptr<TfGet2Inputs> Owner(Form);
  OpenMultiInputDialog = Form;
  struct TForget {
    ~TForget() { OpenMultiInputDialog = nullptr; }
  } Forget;
  Form->setWindowTitle(QString::fromStdString(Caption));
  Form->lbLabel->setText(QString::fromStdString(Prompt1));
  Form->lbLabel2->setText(QString::fromStdString(Prompt2));
  if (MaxLength1 > 0) Form->edEdit->lineEdit()->setMaxLength(MaxLength1);
  if (MaxLength2 > 0) Form->edEdit2->lineEdit()->setMaxLength(MaxLength2);
  Form->edEdit->setEditText(QString::fromStdString(Initial1));
  Form->edEdit2->setEditText(QString::fromStdString(Initial2));
  Form->Label1->setText(QString::fromStdString(Note));
  Form->Label1->setVisible(!Note.empty());
  Form->cbCheckBox->setText(QString::fromStdString(CheckCaption));
  Form->cbCheckBox->setVisible(!CheckCaption.empty());
  if (Form->exec() != QDialog::Accepted) {
    LastMultiInputKey = 27;
    First.clear();
    return false;
  }
  LastMultiInputKey = 13;
  First = Form->edEdit->currentText().toStdString();
  Second = Form->edEdit2->currentText().toStdString();
  if (Check != nullptr) *Check = Form->cbCheckBox->isChecked();
  return true;
}
