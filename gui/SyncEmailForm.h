// The "Email Settings" window (TFSyncEmailForm) of the e-mail module: the
// recipients page and the SMTP page with its test message. The settings and
// the delivery are the host's TFSyncEmail (host/notify/SyncEmail.h). Main
// thread only.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include "gui/ElControls.h"
#include "gui/NxForm.h"
#include "gui/NxLabeledEdit.h"
#include "host/notify/SyncEmail.h"

class TFSyncEmailForm : public TNxDialog {
  Q_OBJECT
 public:
  // Email: the process's e-mail object (outlives the window).
  explicit TFSyncEmailForm(TFSyncEmail& Email, QWidget* Parent = nullptr);

  // The e-mail object's settings into the controls, and back.
  void ShowSettingsInForm();
  TEmailSettings ReadSettingsFromForm() const;
  // The call sequence of the callers that open the window: LoadEmailSettings,
  // ShowSettingsInForm, then modal. Returns the dialog's result.
  int OpenModal();

  // Handlers (each catches what it meets and hands it to the exception
  // report).
  void FormShow();
  void btOKClick();
  void btCancelClick();
  void btTestEmailClick();
  void btGoogleMailClick();
  void cbSMTPAuthClick();
  // The text the last test showed (for the tests and the window's owner).
  std::string LastTestMessage;

  TElPageControl* ElPageControl1;
  TElTabSheet* ElTabSheet1;
  TElTabSheet* ElTabSheet2;
  QLabel* ElLabel1;
  QLabel* ElLabel2;
  QPlainTextEdit* edRecipients;
  tNxLabeledEdit* edSenderName;
  tNxLabeledEdit* edSenderEmail;
  tNxLabeledEdit* edSMTPServer;
  tNxLabeledEdit* edSMTPUser;
  tNxLabeledEdit* edSMTPPassword;
  QCheckBox* cbSMTPAuth;
  tNxLabeledEdit* edSMTPPort;
  QPushButton* btGoogleMail;
  QComboBox* cbSSL;
  QProgressBar* ProgressBar1;
  QPushButton* btOK;
  QPushButton* btCancel;
  QPushButton* btTestEmail;

 protected:
  void showEvent(QShowEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  TFSyncEmail& email_;
};

// The SMTP submission host "Use GMail" fills in.
inline constexpr const char* kGoogleMailHost = "smtp.gmail.com";
