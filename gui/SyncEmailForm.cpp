// TFSyncEmailForm: the "Email Settings" window (see SyncEmailForm.h).
#include "gui/SyncEmailForm.h"

#include <QApplication>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "foundation/NxGlobal.h"
#include "foundation/NxIniFiles.h"
#include "foundation/UserIO.h"
#include "gui/QtMainThread.h"
#include "host/TarvProfile.h"

namespace {

const char* const kSSLItems[] = {"No SSL", "SSL v2", "SSL v2/3", "SSL v3", "TLS v1"};
const std::string kProductName = "Corvelle File Synchronizer";

QString Q(const std::string& S) { return QString::fromStdString(S); }
std::string S8(const QString& S) { return S.toStdString(); }

std::string TrimmedCopy(const std::string& S) {
  const size_t B = S.find_first_not_of(" \t\r\n");
  if (B == std::string::npos) return {};
  return S.substr(B, S.find_last_not_of(" \t\r\n") - B + 1);
}

tNxLabeledEdit* Edit(QWidget* Parent, const char* Name) {
  auto* E = new tNxLabeledEdit(Parent);
  E->setObjectName(QString::fromLatin1(Name));
  return E;
}

}  // namespace

TFSyncEmailForm::TFSyncEmailForm(TFSyncEmail& Email, QWidget* Parent) : TNxDialog(Parent), email_(Email) {
  setObjectName(QStringLiteral("FSyncEmail"));
  setWindowTitle(QStringLiteral("Email Settings"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  NxForm()->Placement = tNxForm::TPlacement::ScreenCenter;

  ElPageControl1 = new TElPageControl(this);
  ElPageControl1->setObjectName(QStringLiteral("ElPageControl1"));
  ElTabSheet1 = new TElTabSheet(ElPageControl1);
  ElTabSheet1->setObjectName(QStringLiteral("ElTabSheet1"));
  ElTabSheet2 = new TElTabSheet(ElPageControl1);
  ElTabSheet2->setObjectName(QStringLiteral("ElTabSheet2"));
  ElPageControl1->addTab(ElTabSheet1, QStringLiteral("Recipients"));
  ElPageControl1->addTab(ElTabSheet2, QStringLiteral("SMTP Configuration"));

  auto* Page1 = new QVBoxLayout(ElTabSheet1);
  ElLabel1 = new QLabel(QStringLiteral("Please enter the recipients' email addresses here (one per line):"), ElTabSheet1);
  ElLabel1->setObjectName(QStringLiteral("ElLabel1"));
  edRecipients = new QPlainTextEdit(ElTabSheet1);
  edRecipients->setObjectName(QStringLiteral("edRecipients"));
  edRecipients->installEventFilter(this);
  Page1->addWidget(ElLabel1);
  Page1->addWidget(edRecipients);

  auto* Page2 = new QFormLayout(ElTabSheet2);
  edSenderName = Edit(ElTabSheet2, "edSenderName");
  edSenderEmail = Edit(ElTabSheet2, "edSenderEmail");
  edSMTPServer = Edit(ElTabSheet2, "edSMTPServer");
  edSMTPUser = Edit(ElTabSheet2, "edSMTPUser");
  edSMTPPassword = Edit(ElTabSheet2, "edSMTPPassword");
  edSMTPPassword->setEchoMode(QLineEdit::Password);
  cbSMTPAuth = new QCheckBox(QStringLiteral("Use SMTP Authentication"), ElTabSheet2);
  cbSMTPAuth->setObjectName(QStringLiteral("cbSMTPAuth"));
  edSMTPPort = Edit(ElTabSheet2, "edSMTPPort");
  ElLabel2 = new QLabel(QStringLiteral("standard: 25,  SSL: 465"), ElTabSheet2);
  ElLabel2->setObjectName(QStringLiteral("ElLabel2"));
  btGoogleMail = new QPushButton(QStringLiteral("Use GMail"), ElTabSheet2);
  btGoogleMail->setObjectName(QStringLiteral("btGoogleMail"));
  cbSSL = new QComboBox(ElTabSheet2);
  cbSSL->setObjectName(QStringLiteral("cbSSL"));
  for (const char* Item : kSSLItems) cbSSL->addItem(QString::fromLatin1(Item));
  Page2->addRow(QStringLiteral("Sender Name:"), edSenderName);
  Page2->addRow(QStringLiteral("Email Address:"), edSenderEmail);
  Page2->addRow(QStringLiteral("SMTP Server:"), edSMTPServer);
  Page2->addRow(QStringLiteral("User ID (login):"), edSMTPUser);
  Page2->addRow(QStringLiteral("Password:"), edSMTPPassword);
  Page2->addRow(QString(), cbSMTPAuth);
  auto* PortRow = new QHBoxLayout;
  PortRow->addWidget(edSMTPPort);
  PortRow->addWidget(ElLabel2);
  Page2->addRow(QStringLiteral("SMTP Port:"), PortRow);
  auto* SslRow = new QHBoxLayout;
  SslRow->addWidget(cbSSL);
  SslRow->addWidget(btGoogleMail);
  Page2->addRow(QString(), SslRow);

  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setRange(0, 0);  // a sign of activity only
  ProgressBar1->hide();
  btOK = new QPushButton(QStringLiteral("OK"), this);
  btOK->setObjectName(QStringLiteral("btOK"));
  btCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btCancel->setObjectName(QStringLiteral("btCancel"));
  btTestEmail = new QPushButton(QStringLiteral("Send Test Email"), this);
  btTestEmail->setObjectName(QStringLiteral("btTestEmail"));
  auto* Buttons = new QHBoxLayout;
  Buttons->addWidget(btTestEmail);
  Buttons->addStretch();
  Buttons->addWidget(btOK);
  Buttons->addWidget(btCancel);
  auto* Main = new QVBoxLayout(this);
  Main->addWidget(ElPageControl1);
  Main->addWidget(ProgressBar1);
  Main->addLayout(Buttons);
  btOK->setDefault(true);
  btOK->setAutoDefault(true);

  // Initial states of the designed window.
  edSenderName->setText(Q(kProductName));
  cbSMTPAuth->setChecked(true);
  edSMTPPort->setText(QStringLiteral("25"));
  cbSSL->setCurrentIndex(2);
  ElPageControl1->setCurrentIndex(0);

  connect(btOK, &QPushButton::clicked, this, [this] { RunGuarded([this] { btOKClick(); }, "btOKClick"); });
  connect(btCancel, &QPushButton::clicked, this,
          [this] { RunGuarded([this] { btCancelClick(); }, "btCancelClick"); });
  connect(btTestEmail, &QPushButton::clicked, this,
          [this] { RunGuarded([this] { btTestEmailClick(); }, "btTestEmailClick"); });
  connect(btGoogleMail, &QPushButton::clicked, this,
          [this] { RunGuarded([this] { btGoogleMailClick(); }, "btGoogleMailClick"); });
  connect(cbSMTPAuth, &QCheckBox::toggled, this,
          [this] { RunGuarded([this] { cbSMTPAuthClick(); }, "cbSMTPAuthClick"); });
  adjustSize();
}

void TFSyncEmailForm::showEvent(QShowEvent* Event) {
  TNxDialog::showEvent(Event);
  RunGuarded([this] { FormShow(); }, "FormShow");
}

bool TFSyncEmailForm::eventFilter(QObject* Watched, QEvent* Event) {
  // While the memo has the focus, Return starts a new line instead of
  // closing the window (edRecipientsEnter / edRecipientsExit).
  if (Watched == edRecipients) {
    if (Event->type() == QEvent::FocusIn) {
      btOK->setDefault(false);
      btOK->setAutoDefault(false);
    } else if (Event->type() == QEvent::FocusOut) {
      btOK->setDefault(true);
      btOK->setAutoDefault(true);
    }
  }
  return TNxDialog::eventFilter(Watched, Event);
}

void TFSyncEmailForm::FormShow() {
  ElPageControl1->setCurrentIndex(0);
  edRecipients->setFocus();
  ShowSettingsInForm();
}

void TFSyncEmailForm::ShowSettingsInForm() {
  const TEmailSettings S = email_.Settings();
  QStringList Lines;
  for (const std::string& Entry : SplitCommaText(S.Recipients)) Lines << Q(Entry);
  edRecipients->setPlainText(Lines.join(QLatin1Char('\n')));
  edSenderName->setText(Q(S.SenderName.empty() ? kProductName : S.SenderName));
  edSenderEmail->setText(Q(S.SenderEmail));
  edSMTPServer->setText(Q(S.SMTPServer));
  edSMTPUser->setText(Q(S.SMTPUser));
  edSMTPPort->setText(Q(S.SMTPPort.empty() ? std::string("25") : S.SMTPPort));
  edSMTPPassword->setText(Q(TrimmedCopy(S.SMTPPassword)));
  cbSMTPAuth->setChecked(S.SMTPAuth);
  cbSSL->setCurrentIndex(std::clamp(S.SSLIndex, 0, 4));
  cbSMTPAuthClick();
}

TEmailSettings TFSyncEmailForm::ReadSettingsFromForm() const {
  TEmailSettings S;
  std::vector<std::string> Entries;
  for (const QString& Line : edRecipients->toPlainText().split(QLatin1Char('\n'))) {
    const std::string Entry = TrimmedCopy(S8(Line));
    if (!Entry.empty()) Entries.push_back(Entry);
  }
  S.Recipients = JoinCommaText(Entries);
  S.SenderName = S8(edSenderName->text());
  if (S.SenderName.empty()) S.SenderName = kProductName;
  S.SenderEmail = S8(edSenderEmail->text());
  S.SMTPServer = S8(edSMTPServer->text());
  S.SMTPUser = S8(edSMTPUser->text());
  S.SMTPPort = S8(edSMTPPort->text());
  if (S.SMTPPort.empty()) S.SMTPPort = "25";
  S.SMTPPassword = TrimmedCopy(S8(edSMTPPassword->text()));
  S.SMTPAuth = cbSMTPAuth->isChecked();
  S.SSLIndex = std::max(cbSSL->currentIndex(), 0);
  return S;
}

int TFSyncEmailForm::OpenModal() {
  email_.LoadEmailSettings();
  ShowSettingsInForm();
  return exec();
}

void TFSyncEmailForm::btOKClick() {
  // Vespertask takes nothing from the form: it keeps what it loaded.
  if (!IsSchedulerProgram()) email_.SetSettings(ReadSettingsFromForm());
  email_.SaveEmailSettings();
  accept();
}

void TFSyncEmailForm::btCancelClick() {
  email_.LoadEmailSettings();
  reject();
}

void TFSyncEmailForm::cbSMTPAuthClick() {
  edSMTPUser->setEnabled(cbSMTPAuth->isChecked());
  edSMTPPassword->setEnabled(cbSMTPAuth->isChecked());
}

void TFSyncEmailForm::btGoogleMailClick() {
  edSMTPServer->setText(QString::fromLatin1(kGoogleMailHost));
  edSMTPPort->setText(QStringLiteral("465"));
  cbSMTPAuth->setChecked(true);
  cbSSL->setCurrentIndex(2);
  edSMTPUser->setFocus();
}

void TFSyncEmailForm::btTestEmailClick() {
  const QStringList Lines = edRecipients->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  const TEmailSettings S = ReadSettingsFromForm();
  if (Lines.isEmpty() || (Lines.size() == 1 && Lines[0].trimmed().isEmpty()) ||
      S.Recipients.find('@') == std::string::npos) {
    LastTestMessage = "Please specify the recipients first";
    UserMessage(LastTestMessage, false);
    return;
  }
  btOK->setEnabled(false);
  btCancel->setEnabled(false);
  btTestEmail->hide();
  ProgressBar1->show();
  try {
    const tSyncMainFormBase* W = email_.MainWindow();
    LastTestMessage = email_.SendTestEmail(S, W != nullptr ? W->VersionText : std::string());
  } catch (...) {
    // A failed test shows its message; nothing else may escape the click.
    LastTestMessage = "Email could not be sent. " + LastSmtpError();
  }
  ProgressBar1->hide();
  btOK->setEnabled(true);
  btCancel->setEnabled(true);
  btTestEmail->show();
  UserMessage(LastTestMessage, LastTestMessage == "Test email sent successfully.");
}
