// Vespertask's user notifications: shown by the process whose status item
// (or, without a tray, whose status window) the user sees, handed to that
// process over the message channels by any other.
#include <mutex>

#include "foundation/Basics.h"
#include "foundation/NxAnsiStringUtils_tokens.h"
#include "foundation/NxGlobal.h"
#include "gui/QtMainThread.h"
#include "gui/SyncNotificationDialog.h"
#include "platform/MainThread.h"
#include "vespertask/SyncMain.h"
#include "scheduling/UserNotificationTransport.h"

namespace vespertask {

namespace {

// Keeps two notifications from mixing their texts.
std::mutex NotificationLock;

// "<profile>: <title>", the text on a line of its own.
std::string NotificationLine(const WideString& ProfileName, const WideString& Title, const WideString& Text) {
  std::string Line = WideToUtf8(ProfileName + u": " + Title);
  if (!Text.empty()) Line += "\r\n" + WideToUtf8(Text);
  return Line;
}

}  // namespace

bool TFSyncMain::StatusItemShown() const {
  if (TrayAvailable()) return TrayIcon1 != nullptr && TrayIcon1->isVisible();
  // Without a tray the status window stands in for the item.
  return !CommandLineRunMode();
}

void TSchedulerSession::DisplayUserNotification(const WideString& ProfileName, const WideString& Title,
                                                const WideString& Text) {
  // Nobody sees it: the trace has it.
  CheckPoint("Notification not shown: " + NotificationLine(ProfileName, Title, Text));
}

void TFSyncMain::DisplayUserNotification(const WideString& ProfileName, const WideString& Title,
                                         const WideString& Text) {
  if (TrayAvailable()) {
    ShowNotification(ProfileName, Title, Text);
    return;
  }
  Notify(NotificationLine(ProfileName, Title, Text));
}

void TSchedulerSession::ShowUserNotification(const WideString& ProfileName, const WideString& Title,
                                             const WideString& Text) {
  std::lock_guard<std::mutex> Lock(NotificationLock);
  if (MainThread().IsMainThread() ? StatusItemShown() : statusItemShown_.load()) {
    if (MainThread().IsMainThread()) {
      DisplayUserNotification(ProfileName, Title, Text);
    } else {
      // A run thread never waits for the main thread while it holds the lock.
      QMetaObject::invokeMethod(Context(), [this, ProfileName, Title, Text] {
        RunGuarded([&] { DisplayUserNotification(ProfileName, Title, Text); }, "ShowUserNotification");
      }, Qt::QueuedConnection);
    }
    return;
  }
  if (dmMultiCom) SendUserNotification(*dmMultiCom, ProfileName, Title, Text);
}

void TSchedulerSession::ShowReceivedNotification(const WideString& Joined) {
  WideString Rest = Joined;
  const WideString Profile = FetchW(Rest, u'\r');
  const WideString Title = FetchW(Rest, u'\r');
  DisplayUserNotification(Profile, Title, Rest);
}

}  // namespace vespertask
