// The notification window, its rows with HTML text and links, the reminder
// and the hand-over of workers' notifications.
#include "gui/SyncNotificationDialog.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>

#include <mutex>

#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_exceptions.h"
#include "gui/Choice.h"
#include "gui/Decision.h"
#include "gui/ElControls.h"
#include "gui/QtMainThread.h"
#include "platform/MainThread.h"

namespace {
QPointer<TFNotificationDlg> FNotificationDlg;  // main thread only
// Serialises workers; the main thread never takes it (it cannot wait for a
// worker that waits for it).
std::mutex NotificationLock;

bool IsHtml(const WideString& Text) {
  return QStr(Text).contains(QStringLiteral("<html>"), Qt::CaseInsensitive);
}

// A row whose text is shown as HTML by a label; its links go to the dialog.
void SetHtmlRow(TFNotificationDlg* D, QTreeWidgetItem* Item, const QString& Html) {
  Item->setText(0, Html);
  Item->setData(0, Qt::UserRole, true);  // HTML row
  auto* Label = new QLabel(Html);
  Label->setTextFormat(Qt::RichText);
  Label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  Label->setOpenExternalLinks(false);
  Label->setAutoFillBackground(true);
  QObject::connect(Label, &QLabel::linkActivated, D, [D](const QString& Target) {
    RunGuarded([D, &Target] { D->NotifTreeLinkClick(Target); }, "TFNotificationDlg.NotifTreeLinkClick");
  });
  D->NotifTree->setItemWidget(Item, 0, Label);
}

void AddRow(TFNotificationDlg* D, QTreeWidgetItem* Item, const WideString& Text, bool Html) {
  if (Html)
    SetHtmlRow(D, Item, QStr(Text));
  else
    Item->setText(0, QStr(Text));
}

void ShowNotificationNow(const WideString& Title, const WideString& Subject, const WideString& Body) {
  TFNotificationDlg* D = GetFNotificationDlg();
  if (D == nullptr) return;
  AddNotification(D, Title, Subject, Body);
  D->show();
  D->raise();
  D->activateWindow();
  D->Timer1->start(DialogTickMs.load());
  D->NxForm()->StartJustShownTimer();
}
}  // namespace

TFNotificationDlg::TFNotificationDlg(QWidget* Parent) : TNxDialog(Parent) {
  setObjectName("FNotificationDlg");
  setMinimumSize(642, 364);
  setMaximumSize(5000, 5000);
  QFont Tahoma(QStringLiteral("Tahoma"));
  Tahoma.setPixelSize(11);
  setFont(Tahoma);
  btClose = new QPushButton(QStringLiteral("Close"), this);
  btClose->setObjectName("btClose");
  btClose->setGeometry(160, 332, 136, 25);
  btClear = new QPushButton(QStringLiteral("Clear"), this);
  btClear->setObjectName("btClear");
  btClear->setGeometry(337, 332, 136, 25);
  NotifTree = new QTreeWidget(this);
  NotifTree->setObjectName("NotifTree");
  NotifTree->setGeometry(8, 8, 625, 318);
  NotifTree->setHeaderHidden(true);
  NotifTree->setIndentation(19);
  NotifTree->setRootIsDecorated(false);
  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  setWindowTitle(QStringLiteral("Notifications"));
  resize(642, 364);
  connect(btClose, &QPushButton::clicked, this, [this] {
    StopReminders();
    close();
  });
  connect(btClear, &QPushButton::clicked, this, [this] {
    NotifTree->clear();
    StopReminders();
    close();
  });
  connect(Timer1, &QTimer::timeout, this, [this] { RunGuarded([this] { Timer1Timer(); }, "TFNotificationDlg.Timer1"); });
}

void TFNotificationDlg::StopReminders() {
  Timer1->stop();
  ReminderTicks = 0;
}

void TFNotificationDlg::showEvent(QShowEvent* Event) {
  TNxDialog::showEvent(Event);
  ReminderTicks = 0;
  btClose->setText(QStr(txtClose()));
}

void TFNotificationDlg::Timer1Timer() {
  if (isVisible() && ReminderTicks % 30 == 0) {
    // Window managers may refuse the focus (Wayland); the alert still marks it.
    raise();
    activateWindow();
    QApplication::alert(this);
    ++Reminders;
  }
  ++ReminderTicks;
}

void TFNotificationDlg::NotifTreeLinkClick(const QString& Target) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  struct Restore {
    ~Restore() { QApplication::restoreOverrideCursor(); }
  } Guard;
  (void)OpenDocumentOrURL(Target.toStdString());
}

TFNotificationDlg* GetFNotificationDlg() {
  if (IsMainThread() && !FNotificationDlg) {
    TFNotificationDlg* Created = nullptr;
    SafeCreateForm(Created);
    FNotificationDlg = Created;
  }
  return FNotificationDlg;
}

void FreeFNotificationDlg() { delete FNotificationDlg.data(); }

void AddNotification(TFNotificationDlg* D, const WideString& Title, const WideString& Subject,
                     const WideString& Body) {
  if (D == nullptr) return;
  QTreeWidgetItem* TitleItem = nullptr;
  for (int I = 0; I < D->NotifTree->topLevelItemCount(); ++I)
    if (D->NotifTree->topLevelItem(I)->text(0) == QStr(Title)) {
      TitleItem = D->NotifTree->topLevelItem(I);
      break;
    }
  if (TitleItem == nullptr) {
    TitleItem = new QTreeWidgetItem(D->NotifTree);
    AddRow(D, TitleItem, Title, IsHtml(Title));
  }
  auto* SubjectItem = new QTreeWidgetItem(TitleItem);
  AddRow(D, SubjectItem, Subject, IsHtml(Subject));
  const QStringList Lines = QStr(Body).split(QChar(u'\r'));
  for (const QString& Line : Lines) {
    const QString Trimmed = Line.trimmed();
    if (Trimmed.isEmpty() && &Line == &Lines.back()) break;
    SetHtmlRow(D, new QTreeWidgetItem(SubjectItem), Trimmed);
  }
  TitleItem->setExpanded(true);
  SubjectItem->setExpanded(true);
}

void ShowNotification(const WideString& Title, const WideString& Subject, const WideString& Body) {
  if (IsMainThread()) {
    ShowNotificationNow(Title, Subject, Body);
    return;
  }
  if (!ThreadHandsOver()) return;
  std::lock_guard<std::mutex> Lock(NotificationLock);
  MainThread().Send([Title = Title, Subject = Subject, Body = Body] { ShowNotificationNow(Title, Subject, Body); });
}
