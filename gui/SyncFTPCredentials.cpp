// TFSyncFTPCredentials asking for a server's user name and password, and its
// installation as the remote connect's credentials dialog.
#include "gui/SyncFTPCredentials.h"

#include <QGridLayout>
#include <QHBoxLayout>

#include "filesystem/SyncFileStuff_displaypaths.h"
#include "gui/QtMainThread.h"
#include "remote/SyncFTPTraverser.h"

TFSyncFTPCredentials::TFSyncFTPCredentials(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName("FSyncFTP");
  setWindowTitle(QStringLiteral("Internet Protocol Settings"));
  auto* Grid = new QGridLayout(this);
  lbServer = new TELLabel(this);
  lbServer->setObjectName("lbServer");
  lbServer->setTextFormat(Qt::PlainText);
  Grid->addWidget(lbServer, 0, 0, 1, 2);
  lbUser = new TELLabel(QStringLiteral("User name:"), this);
  lbUser->setObjectName("lbUser");
  edUser = new TElEdit(this);
  edUser->setObjectName("edUser");
  Grid->addWidget(lbUser, 1, 0);
  Grid->addWidget(edUser, 1, 1);
  lbPassword = new TELLabel(QStringLiteral("Password:"), this);
  lbPassword->setObjectName("lbPassword");
  edPassword = new TElEdit(this);
  edPassword->setObjectName("edPassword");
  edPassword->setEchoMode(QLineEdit::Password);
  Grid->addWidget(lbPassword, 2, 0);
  Grid->addWidget(edPassword, 2, 1);
  auto* Buttons = new QHBoxLayout();
  Buttons->addStretch();
  OK = new TNxButton(QStringLiteral("&OK"), this);
  OK->setObjectName("OK");
  OK->setDefault(true);
  Cancel = new TNxButton(QStringLiteral("Cancel"), this);
  Cancel->setObjectName("Cancel");
  Cancel->setAutoDefault(false);
  Buttons->addWidget(OK);
  Buttons->addWidget(Cancel);
  Grid->addLayout(Buttons, 3, 0, 1, 2);
  connect(OK, &QPushButton::clicked, this, [this] { RunGuarded([this] { OKClick(); }, "TFSyncFTPCredentials.OKClick"); });
  connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFSyncFTPCredentials::OKClick() {
  // Both are needed to log in: an empty field keeps the dialog open.
  if (edUser->Text().empty()) {
    edUser->setFocus();
    return;
  }
  if (edPassword->Text().empty()) {
    edPassword->setFocus();
    return;
  }
  accept();
}

bool TFSyncFTPCredentials::SupplyCredentials(const WideString& URL, const WideString& User) {
  lbServer->setText(QStr(u"Please enter the user name and password for " + DisplayPath(URL)));
  edUser->SetText(User);
  edPassword->clear();
  (User.empty() ? edUser : edPassword)->setFocus();
  return exec() == QDialog::Accepted && !edUser->Text().empty() && !edPassword->Text().empty();
}

void InstallCredentialsDialog(std::function<bool(WideString&, WideString&)> GlobalAccount,
                              std::function<void(const WideString&, const WideString&)> Store) {
  TRemoteConnectHooks Hooks;
  Hooks.GlobalAccount = GlobalAccount;
  Hooks.CredentialsDialog = [GlobalAccount, Store](const WideString& URL, bool, WideString& User,
                                                   WideString& Password) {
    // A core application (a command line that shows nothing) makes no
    // dialog: nobody was asked.
    if (WidgetApplication() == nullptr) return false;
    TFSyncFTPCredentials Dialog;
    if (!Dialog.SupplyCredentials(URL, User)) return false;
    User = Dialog.edUser->Text();
    Password = Dialog.edPassword->Text();
    WideString AccountUser, AccountPassword;
    if (GlobalAccount && Store && GlobalAccount(AccountUser, AccountPassword)) Store(User, Password);
    return true;
  };
  SetRemoteConnectHooks(std::move(Hooks));
}
