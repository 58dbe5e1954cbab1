// The four-value input dialog.
#include "gui/profile/Get4Inputs.h"

#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "foundation/NxTranslate.h"
#include "gui/profile/TarvGet2Inputs.h"

namespace {

QString Qs(const WideString& T) { return QString::fromUtf16(T.data(), static_cast<qsizetype>(T.size())); }
WideString Ws(const QString& T) { return WideString(reinterpret_cast<const char16_t*>(T.utf16()), T.size()); }

}  // namespace

TfGet4Inputs::TfGet4Inputs(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName(QStringLiteral("fGet4Inputs"));
  setWindowTitle(QStringLiteral("Options"));
  auto* Layout = new QVBoxLayout(this);
  TELLabel** Labels[] = {&lbLabel, &lbLabel2, &lbLabel3, &lbLabel4};
  TElEdit** Edits[] = {&edEdit, &edEdit2, &edEdit3, &edEdit4};
  const char* LabelNames[] = {"lbLabel", "lbLabel2", "lbLabel3", "lbLabel4"};
  const char* EditNames[] = {"edEdit", "edEdit2", "edEdit3", "edEdit4"};
  for (int I = 0; I < 4; ++I) {
    *Labels[I] = new TELLabel(QString(), this);
    (*Labels[I])->setObjectName(QString::fromLatin1(LabelNames[I]));
    *Edits[I] = new TElEdit(this);
    (*Edits[I])->setObjectName(QString::fromLatin1(EditNames[I]));
    (*Labels[I])->setBuddy(*Edits[I]);
    Layout->addWidget(*Labels[I]);
    Layout->addWidget(*Edits[I]);
  }
  OK = new TNxButton(this);
  OK->setObjectName(QStringLiteral("OK"));
  OK->setText(QStringLiteral("OK"));
  OK->setDefault(true);
  Abbrechen = new TNxButton(this);
  Abbrechen->setObjectName(QStringLiteral("Abbrechen"));
  Abbrechen->setText(Qs(txtCancel()));
  connect(OK, &QPushButton::clicked, this, &QDialog::accept);
  connect(Abbrechen, &QPushButton::clicked, this, &QDialog::reject);
  auto* Row = new QHBoxLayout;
  Row->addStretch();
  Row->addWidget(OK);
  Row->addWidget(Abbrechen);
  Layout->addLayout(Row);
  resize(480, sizeHint().height());
}

void TfGet4Inputs::showEvent(QShowEvent* Event) {
  TNxDialog::showEvent(Event);
  if (Event->spontaneous()) return;
  edEdit->setFocus();
  NxForm()->StartJustShownTimer();
}

bool AskFourInputs(WideString& Value1, const WideString& Caption, const WideString& Label1,
                   const WideString& Label2, const WideString& Label3, const WideString& Label4, int32_t MaxLength,
                   WideString& Value2, WideString& Value3, WideString& Value4, const WideString& Default1,
                   const WideString& Default2, const WideString& Default3, const WideString& Default4) {
  TfGet4Inputs* Form = nullptr;
  SafeCreateForm(Form, nullptr);
  if (Form == nullptr) {
    Value1.clear();
    LastMultiInputKey = 27;
    return false;
  }
  std::unique_ptr<TfGet4Inputs> Owner(Form);
  OpenMultiInputDialog = Form;
  struct TForget {
    ~TForget() { OpenMultiInputDialog = nullptr; }
  } Forget;
  Form->setWindowTitle(Qs(Caption));
  const WideString* Labels[] = {&Label1, &Label2, &Label3, &Label4};
  const WideString* Defaults[] = {&Default1, &Default2, &Default3, &Default4};
  TELLabel* LabelControls[] = {Form->lbLabel, Form->lbLabel2, Form->lbLabel3, Form->lbLabel4};
  TElEdit* EditControls[] = {Form->edEdit, Form->edEdit2, Form->edEdit3, Form->edEdit4};
  for (int I = 0; I < 4; ++I) {
    LabelControls[I]->setText(Qs(*Labels[I]));
    if (MaxLength > 0) EditControls[I]->setMaxLength(MaxLength);
    EditControls[I]->setText(Qs(*Defaults[I]));
  }
  if (Form->exec() != QDialog::Accepted) {
    LastMultiInputKey = 27;
    Value1.clear();
    return false;
  }
  LastMultiInputKey = 13;
  Value1 = Ws(Form->edEdit->text());
  Value2 = Ws(Form->edEdit2->text());
  Value3 = Ws(Form->edEdit3->text());
  Value4 = Ws(Form->edEdit4->text());
  return true;
}
