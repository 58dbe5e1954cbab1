// The scheduler program's join: a forwarding client when a server answers,
// else the channel's server, asking a server process of this user that
// holds the channel to yield.
#include <unistd.h>

#include "engine/profile/SyncProfileBaseClass_schedule.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "scheduling/MultiCom.h"
#include "scheduling/SyncScheduler.h"

namespace {

void Log(int Level, const std::string& Text) {
  if (TimerLogLevel.load() >= Level) TimerLog(FormatDateTime("c", ScheduleNow()) + " " + Text);
}

const char* YN(bool B) { return B ? "Y" : "N"; }

constexpr int32_t kLastAttempt = 100;
constexpr int32_t kYieldEvery = 20;

}  // namespace

bool TdmMultiCom::PumpEvents() {
  if (ProcessEvents && MainThread().IsMainThread()) ProcessEvents();
  return alive_->load() && !TdmScheduler::ShutdownFlag.load() && !Stopping;
}

bool TdmMultiCom::StartServer(bool Force, bool EvenIfForwarding) {
  Force = false;
  if (InStartServer) {
    Log(10, std::string(" Recursive StartServer Call, ForceServer=") + YN(Force));
    return IsServer;
  }
  InStartServer = true;
  const bool TimerWasOn = connectTimer_ != 0;
  if (connectTimer_ != 0) {
    MainThread().StopTimer(connectTimer_);
    connectTimer_ = 0;
  }
  ForceServer = Force;
  Log(10, std::string(" StartServer, Force=") + YN(Force));
  const bool WindowReady = !StatusWindowReady || StatusWindowReady();
  if (!IsServer && (!IsForwardingClient || EvenIfForwarding) && WindowReady) {
    if (ConnectAsClient()) {
      Log(10, " Sending Subscribe Command");
      SendCommand(mcSubscribe, u"", u"", false, 0, false, 0, false, TargetEveryone);
      WouldBeClient = false;
      if (PumpEvents() && MultiPipeClient.Connected()) {
        IsForwardingClient = true;
        IsServer = false;
        LastJoinTime = ScheduleNow();
        SetProcessRoleTag("FORW.CLIE");
      }
    } else {
      MultiPipeServer.MustBeFirstInstance = true;
      // Three pumps 50 ms apart; false when the attempt must end.
      auto Settle = [this] {
        if (!PumpEvents()) return false;
        Sleep(50);
        if (!PumpEvents()) return false;
        Sleep(50);
        return PumpEvents();
      };
      for (ServerAttempts = 0;; ++ServerAttempts) {
        Log(10, " Trying to go active as server");
        MultiPipeServer.SetActive(true);
        if (!Settle()) break;
        if (MultiPipeServer.Active()) {
          Log(10, " IsServer = TRUE!");
          IsServer = true;
          if (host_ != nullptr && host_->SpeedLimiter) host_->SpeedLimiter->MakeServer();
          Stopping = false;
          try {
            MultiPipeClient.Disconnect();
          } catch (const std::exception& E) {
            Log(10, std::string(" MultiPipeClient.Disconnect(false) Exception ") + E.what());
          }
          // The client's retries end here: the server needs none.
          if (connectTimer_ != 0) {
            MainThread().StopTimer(connectTimer_);
            connectTimer_ = 0;
          }
          isClient = WouldBeClient = IsForwardingClient = false;
          SetProcessRoleTag("MULTISERV");
          SendOutbox();
          break;
        }
        Log(10, " Server pipe not OK");
        if (ServerAttempts > kLastAttempt) {
          Log(10, " give up and try forwarding client mode now");
          break;
        }
        if (ServerAttempts % kYieldEvery == 0 && ConnectAsClient() && MultiPipeClient.Connected()) {
          // Only a server of this user is asked to give up its role.
          if (MultiPipeClient.ServerUid() == ::geteuid()) {
            Log(10, " Sending yield command, counter=" + std::to_string(ServerAttempts));
            SendCommand(mcYieldPipeServer, u"", u"", false, 0, false, 0, false, TargetEveryone);
            ++YieldsSent;
          } else {
            Log(1, " The channel's server runs as another user: no yield command");
          }
          if (!Settle()) break;
        }
        if (!PumpEvents()) break;
        if (!Settle()) break;
      }
    }
  }
  InStartServer = false;
  if (!TdmScheduler::ShutdownFlag.load() && !IsServer && !Stopping && connectTimer_ == 0 && TimerWasOn)
    ArmConnectTimer(500);
  return IsServer;
}
