// Vespertask's part in the message channels: the module with the status
// window's hooks, the join at start-up and notifications handed over by
// other processes.
#include "foundation/NxAnsiStringUtils_tokens.h"
#include "foundation/NxGlobal.h"
#include "host/TarvProfile.h"
#include "scheduler/SyncMain.h"

namespace vespertask {

void TFSyncMain::StartMessageChannels() {
  if (!dmMultiCom) {
    dmMultiCom = std::make_unique<TdmMultiCom>(Scheduler.get());
    dmMultiCom->ProcessEvents = [] { AppProcessMessages(); };
    dmMultiCom->SchedulerProgram = true;
    dmMultiCom->StatusWindowReady = [this] { return FormShowDone; };
    // A "/P" process has no status item of its own to show them on.
    dmMultiCom->ShowsNotifications = [this] {
      return !SeparateProcessMode && (TrayIcon1->isVisible() || (!TrayAvailable() && !CommandLineRunMode()));
    };
    dmMultiCom->OnUserNotification = [this](const WideString& Joined) { ShowReceivedNotification(Joined); };
    dmMultiCom->CancelOwnRun = [this](const WideString& Name) {
      return Scheduler && Scheduler->InternalRun != nullptr && Scheduler->InternalRun->Name == Name &&
             CancelCurrentProfile();
    };
  }
  if (SeparateProcessMode) (void)dmMultiCom->ConnectAsClient();
  (void)dmMultiCom->StartServer(false, true);
  CheckPoint(std::string("Message channels: ") +
             (dmMultiCom->IsServer ? "server" : dmMultiCom->IsForwardingClient ? "forwarding client" : "not joined"));
}

void TFSyncMain::ShowReceivedNotification(const WideString& Joined) {
  WideString Rest = Joined;
  const WideString Profile = FetchW(Rest, u'\r');
  const WideString Title = FetchW(Rest, u'\r');
  std::string Text = WideToUtf8(Title);
  if (!Profile.empty()) Text = WideToUtf8(Profile) + ": " + Text;
  if (!Rest.empty()) Text += "\n" + WideToUtf8(Rest);
  Notify(Text);
}

}  // namespace vespertask
