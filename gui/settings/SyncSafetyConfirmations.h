// The dialogs that may stay unanswered and count down: the special-safety
// confirmation before a run deletes too much (TFSafetyConfirmations) and the
// log-on dialog (TFUserAccount, AskUserAccount, AskUserCredentials). Both
// bring the program to the front every 30 ticks. Main thread only.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

#include <cstdint>
#include <functional>

#include "engine/run/SyncProfileRunClass.h"
#include "gui/ElControls.h"
#include "gui/NxForm.h"
#include "platform/WideString.h"

// The modal results of the two dialogs (the form library's values).
inline constexpr int kResultOK = 1;
inline constexpr int kResultCancel = 2;
inline constexpr int kResultIgnore = 5;
// Ticks until an unanswered dialog ends, and between two reminders.
inline constexpr int32_t kUnansweredTicks = 120;
inline constexpr int32_t kReminderTicks = 30;

// What brings the program to the front for a waiting dialog: the window is
// raised and the application alerts (a window manager may refuse the focus).
// Tests replace it to count the reminders.
extern std::function<void(QWidget* Dialog)> BringWaitingDialogToFront;

// "Safety Confirmations Required". Timer1 ticks every DialogTickMs; its
// handler Timer1Timer may also be called directly (tests drive the
// countdown tick by tick).
class TFSafetyConfirmations : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFSafetyConfirmations(QWidget* Parent = nullptr);

  TELLabel *lbProfileName, *Label2, *Label3, *lbLeftSide, *lbRightSide;
  TELLabel *lbLeftFiles, *lbRightFiles, *lbLeftFolders, *lbRightFolders, *lbSeconds;
  QPlainTextEdit *memLeftFiles, *memLeftFolders, *memRightFiles, *memRightFolders;
  TNxButton *btConfirm, *btNoDeletions, *btCancel;
  QTimer* Timer1;
  int32_t SecondsElapsed = 0;

  // Fills the labels and lists from the run's model; a side the model hides
  // has its controls hidden.
  void Fill(const tSyncProfileRun::TSpecialSafetyModel& Model);
  void Timer1Timer();

 protected:
  void showEvent(QShowEvent* Event) override;
};

// Shows the dialog for Model modally (Parent: the main window, may be null)
// and answers: CONFIRM DELETIONS → Confirm, "Continue Without Deletions" or
// 120 unanswered ticks → ContinueWithoutDeletions, "Do Not Continue" or
// closing the window → DoNotContinue. Writes the checkpoints "SSD-...".
tSyncProfileRun::TSafetyAnswer ShowSpecialSafetyDialog(const tSyncProfileRun::TSpecialSafetyModel& Model,
                                                       QWidget* Parent);

// "Log On Information".
class TFUserAccount : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFUserAccount(QWidget* Parent = nullptr);

  TELLabel *Label1, *Label2, *Label3, *Label5, *Label6, *lbSeconds;
  QLineEdit *edUser, *edDomain, *edPassword;
  QCheckBox* cbSavePassword;
  TNxButton *btOK, *btCancel;
  QTimer* Timer1;
  int32_t SecondsElapsed = 0;
  bool AutoClose = false;

  void Timer1Timer();

 protected:
  void showEvent(QShowEvent* Event) override;
};

// The dialog currently asking for a log-on (the main window brings it to the
// front while it is visible); null when none asks.
extern QPointer<QWidget> CurrentLogOnDialog;
// Runs Form modally as the current log-on dialog; the previous reference is
// put back however the show ends. Returns the modal result.
int ShowAccountDialogModal(TFUserAccount& Form);

// Asks for user name, domain and password (Hint replaces the dialog's text
// when not empty). True on OK: User and Domain come back trimmed, Password
// byte for byte as typed. Otherwise, also after AutoClose's 120 ticks,
// false and all three unchanged. The password is never logged.
bool AskUserAccount(WideString& User, WideString& Domain, WideString& Password, const WideString& Hint,
                    bool AutoClose, QWidget* Parent = nullptr);
// The same without the domain; with SavePassword the box "Save User Name
// And Password" shows (enabled only with SaveEnabled) and its state comes
// back through SavePassword on OK.
bool AskUserCredentials(WideString& User, WideString& Password, const WideString& Hint, bool* SavePassword,
                        bool SaveEnabled, bool AutoClose, QWidget* Parent = nullptr);
