// Vespertask's user notifications: shown by the process whose status item
// (or, without a tray, whose status window) the user sees, handed to that
// process over the message channels by any other.
#include <algorithm>
#include <mutex>

#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/Basics.h"
#include "foundation/NxFormatSettings.h"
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

namespace {

// "2 files changed on both sides, left unresolved" and the files, one a line.
WideString NotifyConflictsTitle(size_t Count) {
  return Utf8ToWide(std::to_string(Count) + (Count == 1 ? " file" : " files") +
                    " changed on both sides, left unresolved");
}
WideString NotifyConflictsText(const std::vector<WideString>& Paths) {
  WideString Text;
  for (const WideString& P : Paths) Text += (Text.empty() ? u"" : u"\r\n") + P;
  return Text;
}

}  // namespace

void TSchedulerSession::ReportUnresolvedConflicts(const WideString& ProfileName, const std::vector<WideString>& Paths) {
  bool Changed = false, NewOnes = false;
  {
    std::lock_guard<std::mutex> Lock(conflictsLock_);
    const auto Known = unresolvedConflicts_.find(ProfileName);
    const std::vector<WideString> Before = Known == unresolvedConflicts_.end() ? std::vector<WideString>() : Known->second;
    for (const WideString& P : Paths)
      if (std::find(Before.begin(), Before.end(), P) == Before.end()) NewOnes = true;
    Changed = NewOnes || Before.size() != Paths.size();
    if (Paths.empty())
      unresolvedConflicts_.erase(ProfileName);
    else
      unresolvedConflicts_[ProfileName] = Paths;
  }
  if (!Paths.empty()) {
    std::string Line = WideToUtf8(ProfileName + u": " + NotifyConflictsTitle(Paths.size())) + ":";
    for (const WideString& P : Paths) Line += " " + WideToUtf8(P);
    TimerLog(Line);
  }
  if (Changed) {
    if (MainThread().IsMainThread())
      ShowConflictState();
    else
      QMetaObject::invokeMethod(Context(), [this] { RunGuarded([this] { ShowConflictState(); }, "ShowConflictState"); },
                                Qt::QueuedConnection);
  }
  // A window only for a conflict not reported before; the status item
  // keeps showing the others.
  if (NewOnes)
    ShowUserNotification(ProfileName,
                         u"Completed At " + Utf8ToWide(FormatDateTime("ddddd tt", NowLocal())) + u": " +
                             NotifyConflictsTitle(Paths.size()),
                         NotifyConflictsText(Paths));
}

bool TSchedulerSession::HasUnresolvedConflicts() const {
  std::lock_guard<std::mutex> Lock(conflictsLock_);
  return !unresolvedConflicts_.empty();
}

std::string TSchedulerSession::UnresolvedConflictsText() const {
  std::lock_guard<std::mutex> Lock(conflictsLock_);
  std::string Text;
  for (const auto& [Profile, Paths] : unresolvedConflicts_)
    Text += (Text.empty() ? "" : "\n") + WideToUtf8(Profile) + ": " + std::to_string(Paths.size()) +
            (Paths.size() == 1 ? " conflict" : " conflicts") + " left unresolved";
  return Text;
}

void TSchedulerSession::ShowUnresolvedConflicts() {
  std::map<WideString, std::vector<WideString>> All;
  {
    std::lock_guard<std::mutex> Lock(conflictsLock_);
    All = unresolvedConflicts_;
  }
  for (const auto& [Profile, Paths] : All) DisplayUserNotification(Profile, NotifyConflictsTitle(Paths.size()), NotifyConflictsText(Paths));
}

void TSchedulerSession::ShowReceivedNotification(const WideString& Joined) {
  WideString Rest = Joined;
  const WideString Profile = FetchW(Rest, u'\r');
  const WideString Title = FetchW(Rest, u'\r');
  DisplayUserNotification(Profile, Title, Rest);
}

}  // namespace vespertask
