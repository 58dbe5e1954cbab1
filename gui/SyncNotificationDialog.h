// The notification window TFNotificationDlg: notifications collected in a
// tree under their titles, a reminder every 30 seconds while it is open,
// and ShowNotification, which any thread may call.
#pragma once

#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <cstdint>

#include "gui/NxForm.h"
#include "platform/WideString.h"

// Main thread only.
class TFNotificationDlg : public TNxDialog {
  Q_OBJECT
 public:
  explicit TFNotificationDlg(QWidget* Parent = nullptr);

  QPushButton* btClose;
  QPushButton* btClear;
  QTreeWidget* NotifTree;
  QTimer* Timer1;

  int32_t ReminderTicks = 0;  // timer ticks since shown
  int32_t Reminders = 0;      // times the program was brought forward

  // Opens a link of a row: a path as a document, else a URL; never a command.
  void NotifTreeLinkClick(const QString& Target);

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  void Timer1Timer();
  void StopReminders();
};

// The window, created on first use (main thread; nullptr when that failed).
TFNotificationDlg* GetFNotificationDlg();
// Frees the window (main thread, at the end of the program).
void FreeFNotificationDlg();
// Adds a notification: a title row (found by its text or added), a subject
// row under it, one HTML row per CR-separated line of Body under that.
void AddNotification(TFNotificationDlg* Dialog, const WideString& Title, const WideString& Subject,
                     const WideString& Body);
// Adds the notification and shows the window (not modal) with reminders. A
// worker marked with SetThreadHandsOver (Choice.h) waits until the main
// thread has done so; other workers' notifications are dropped.
void ShowNotification(const WideString& Title, const WideString& Subject, const WideString& Body);
