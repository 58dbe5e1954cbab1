// The scheduler's main pipe server: creation and start.
#include "scheduling/SyncPipeServer.h"

#include "foundation/NxGlobal.h"

TdmSyncPipeServer::TdmSyncPipeServer() : Pipe("dmSyncPipeServer") {
  Pipe.ServerName = "Vespertask";
  Pipe.MustBeFirstInstance = true;
}

bool StartSchedulerChannel(std::unique_ptr<TdmSyncPipeServer>& Server, bool Secondary) {
  if (!Server) Server = std::make_unique<TdmSyncPipeServer>();
  if (!Server->Pipe.Active()) {
    Server->Pipe.SetPipeName(Secondary ? kSchedulerSecondaryPipe : kSchedulerMainPipe);
    Server->Pipe.SetActive(true);
  }
  CheckPoint(std::string("StartSchedulerChannel: ") + FourCharText(Server->Pipe.PipeName()) +
             (Server->Pipe.Active() ? " active" : " not active"));
  return Server->Pipe.Active();
}
