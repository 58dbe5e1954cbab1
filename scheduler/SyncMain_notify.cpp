// Vespertask's user notifications: shown by the process whose status item
// (or, without a tray, whose status window) the user sees, handed to that
// process over the message channels by any other; a joined text too long
// for one message travels in a private file.
#include <fcntl.h>

#include <mutex>

#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/Basics.h"
#include "gui/QtMainThread.h"
#include "gui/SyncNotificationDialog.h"
#include "platform/LockFolder.h"
#include "platform/MainThread.h"
#include "platform/PosixFile.h"
#include "platform/PosixFs.h"
#include "platform/UniqueFile.h"
#include "scheduler/SyncMain.h"

namespace vespertask {

namespace {

// Keeps two notifications from mixing their texts.
std::mutex NotificationLock;

constexpr size_t kInlineNotification = 506;
constexpr size_t kNameField = 255;

// FetchW: the text up to the first CR, taken off S with the CR.
WideString FetchUpToCr(WideString& S) {
  const size_t At = S.find(u'\r');
  WideString Part = S.substr(0, At);
  S = At == WideString::npos ? WideString() : S.substr(At + 1);
  return Part;
}

}  // namespace

TNotificationParts PackUserNotification(const WideString& ProfileName, const WideString& Title,
                                        const WideString& Text) {
  TNotificationParts Parts;
  WideString Joined = ProfileName + u"\r" + Title + u"\r" + Text;
  if (Joined.size() > kInlineNotification) {
    // Too long for one message: the private folder holds it, under a name
    // nobody else can plant or guess.
    const std::string Folder = PrivateLockFolder();
    PosixFd Fd;
    std::string Path;
    const std::string Bytes = WideToUtf8(Joined);
    if (Folder.empty() || CreateUniqueFile(Folder, "notify", ".$$$", Fd, Path) != 0 ||
        WriteAll(Fd.Get(), Bytes.data(), Bytes.size()) != 0 || Fd.Close() != 0) {
      if (!Path.empty()) (void)RemoveFile(Path);
      Joined.clear();
      Parts.Sendable = false;
    } else {
      Joined = Utf8ToWide(Path);
      Parts.FileName = Path;
    }
  }
  Parts.ProfileName = Joined.substr(0, kNameField);
  if (Joined.size() > kNameField) Parts.Text = Joined.substr(kNameField);
  return Parts;
}

bool TFSyncMain::StatusItemShown() const {
  if (TrayAvailable()) return TrayIcon1 != nullptr && TrayIcon1->isVisible();
  // Without a tray the status window stands in for the item.
  return !CommandLineRunMode();
}

void TFSyncMain::DisplayUserNotification(const WideString& ProfileName, const WideString& Title,
                                         const WideString& Text) {
  if (TrayAvailable()) {
    ShowNotification(ProfileName, Title, Text);
    return;
  }
  std::string Line = WideToUtf8(ProfileName + u": " + Title);
  if (!Text.empty()) Line += "\r\n" + WideToUtf8(Text);
  Notify(Line);
}

void TFSyncMain::ShowUserNotification(const WideString& ProfileName, const WideString& Title,
                                      const WideString& Text) {
  std::lock_guard<std::mutex> Lock(NotificationLock);
  if (MainThread().IsMainThread() ? StatusItemShown() : statusItemShown_.load()) {
    if (MainThread().IsMainThread()) {
      DisplayUserNotification(ProfileName, Title, Text);
    } else {
      // A run thread never waits for the main thread while it holds the lock.
      QMetaObject::invokeMethod(this, [this, ProfileName, Title, Text] {
        RunGuarded([&] { DisplayUserNotification(ProfileName, Title, Text); }, "ShowUserNotification");
      }, Qt::QueuedConnection);
    }
    return;
  }
  if (!dmMultiCom) return;
  const TNotificationParts Parts = PackUserNotification(ProfileName, Title, Text);
  dmMultiCom->SendCommand(mcUserNotification, Parts.ProfileName, Parts.Text, false, 0, false, 0, false,
                          TargetEveryone);
}

void TTarvScheduler::ReceiveUserNotification(const WideString& Received) { window_.ReceiveUserNotification(Received); }

void TFSyncMain::ReceiveUserNotification(const WideString& Received) {
  if (!StatusItemShown()) return;
  WideString S = Received;
  if (S.find(u'\r') == WideString::npos) {
    // A file of this user's in the private folder only: anything else is
    // neither read nor deleted.
    const std::string Path = WideToUtf8(S);
    const std::string Folder = PrivateLockFolder();
    if (Folder.empty() || FolderOfPath(Path) != Folder || Path.find("/../") != std::string::npos) {
      TimerLog("Notification file refused: " + Path);
      return;
    }
    PosixFd Fd;
    std::string Bytes;
    if (OpenRegularFile(Path, O_RDONLY | O_NOFOLLOW, 0, Fd) != 0 || !IsOwnPlainFile(Fd.Get()) ||
        ReadAll(Fd.Get(), Bytes) != 0 || Bytes.empty())
      return;
    (void)RemoveFile(Path);
    S = Utf8ToWide(Bytes);
  }
  const WideString ProfileName = FetchUpToCr(S);
  const WideString Title = FetchUpToCr(S);
  DisplayUserNotification(ProfileName, Title, S);
}

}  // namespace vespertask
