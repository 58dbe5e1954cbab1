// Vespertask's part in the message channels: the module with the session's
// hooks and the join at start-up.
#include "foundation/NxAnsiStringUtils_tokens.h"
#include "foundation/NxGlobal.h"
#include "host/TarvProfile.h"
#include "vespertask/SyncMain.h"

namespace vespertask {

void TSchedulerSession::StartMessageChannels() {
  if (!dmMultiCom) {
    dmMultiCom = std::make_unique<TdmMultiCom>(Scheduler.get());
    dmMultiCom->ProcessEvents = [] { AppProcessMessages(); };
    dmMultiCom->SchedulerProgram = true;
    dmMultiCom->StatusWindowReady = [this] { return FormShowDone; };
    // A "/P" process has no status item of its own to show them on.
    dmMultiCom->ShowsNotifications = [this] {
      return !SeparateProcessMode && StatusItemShown();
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

}  // namespace vespertask
