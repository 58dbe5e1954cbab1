// TdmMultiCom: joining, sending with the pile, receiving, the command
// executor and the enquiry.
#include "scheduling/MultiCom.h"

#include <chrono>
#include <thread>

#include "engine/profile/SyncProfileBaseClass_schedule.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "host/SyncThreads.h"
#include "scheduling/SyncScheduler.h"
#include "scheduling/UserNotificationTransport.h"

// Carries scheduling messages between processes over a pipe on which one process holds the server
// end and the others join as clients. An outgoing message passes a thinning check, then moves to
// the main thread, where the current role decides between a server write, a collecting pile for
// progress, a direct client write and an outbox for messages that cannot go yet. Incoming data
// from both pipe ends reaches one handler, which splits it into records and runs them through a
// single executor. Role flags, subscribers and the outbox are shared state without a lock, while
// the pile has its own mutex. Two timers drive reconnecting and pile flushing, and a shared alive
// flag stops their callbacks from using a destroyed object.
TdmMultiCom* dmMultiCom = nullptr;

namespace {

// TDateTime counts in days, so one second is 1/86400. Time differences in this code are compared
// against multiples of this.
constexpr TDateTime kSecond = 1.0 / 86400.0;

// When the calling thread last sent a message (thinning is per thread).
thread_local TDateTime LastSendTime = 0;

// A lower Level is logged at more settings: lost messages use 1, final reports and receipts mostly
// 5, and tracing 10.
void Log(int Level, const std::string& Text) {
  if (TimerLogLevel.load() >= Level) TimerLog(FormatDateTime("c", ScheduleNow()) + " " + Text);
}

const char* YN(bool B) { return B ? "Y" : "N"; }

// An empty result means that no settings store exists. The enquiry code treats an empty name on
// either side as compatible with any settings.
std::string ThreadSettingsFileName() {
  return ThreadSettingsStore != nullptr ? WideToUtf8(ThreadSettingsStore->FileName()) : std::string();
}

// Runs Call on the main thread and waits for it.
void OnMain(const std::function<void()>& Call) {
  // Because the call returns after Call has run, callers may capture their locals by reference, as
  // Route does.
  if (MainThread().IsMainThread())
    Call();
  else
    MainThread().Send(Call);
}

}  // namespace

// Returns the progress interval in seconds, from 1 to 86400. "5" gives 5 and "100000" is cut to
// 86400, while "0", "5s" and an empty text all give 1.
int32_t ReadMultiComProgressInterval() {
  const std::string Text = ReadSettingsString("MultiComProgressInterval", "Main");
  try {
    // Used tells how many characters were parsed. Comparing it with the text's length rejects
    // trailing characters, which std::stol would otherwise accept silently.
    size_t Used = 0;
    const long Value = std::stol(Text, &Used);
    if (Used == Text.size() && Value >= 1) return Value > 86400 ? 86400 : static_cast<int32_t>(Value);
  } catch (...) {
  }
  // Reached for a partly numeric or too small value and also after std::stol has thrown on text
  // without digits or on overflow.
  return 1;
}

// Sets up names and callbacks but opens no pipe; that is left to StartAsServer, ConnectAsClient or
// StartMultiCom. The callbacks capture this, so the object must stay at its address.
TdmMultiCom::TdmMultiCom(TdmScheduler* Host) : host_(Host), alive_(std::make_shared<std::atomic<bool>>(true)) {
  CreatedAt = ScheduleNow();
  Sleep = [](int Ms) { std::this_thread::sleep_for(std::chrono::milliseconds(Ms)); };
  MultiPipeClient.SetPipeName(MultiComPipeName);
  MultiPipeClient.SetServerSignature(MultiComSignature);
  MultiPipeClient.SetServerName(",Vespertask,");
  MultiPipeServer.SetPipeName(MultiComPipeName);
  MultiPipeServer.ServerSignature = MultiComSignature;
  MultiPipeServer.ServerName = ",Vespertask," + CurrentExecutablePath() + ",";
  MultiPipeServer.MustBeFirstInstance = false;
  // Both message callbacks lead to the same handler. The boolean tells it which end received the
  // data, since subscriptions and forwarding depend on being at the server end.
  MultiPipeClient.OnPipeDisconnect = [this](void*, TPipeId) { OnClientDisconnect(); };
  MultiPipeClient.OnPipeMessage = [this](void*, TPipeId P, const std::string& D) {
    MultiPipeServerPipeMessage(false, P, D);
  };
  MultiPipeServer.OnPipeConnect = [this](void*, TPipeId P) { OnServerConnect(P); };
  MultiPipeServer.OnPipeDisconnect = [this](void*, TPipeId P) { OnServerDisconnect(P); };
  MultiPipeServer.OnPipeMessage = [this](void*, TPipeId P, const std::string& D) {
    MultiPipeServerPipeMessage(true, P, D);
  };
  // The first instance becomes the global one, and the destructor clears the pointer only if it
  // still refers to that same object.
  if (dmMultiCom == nullptr) dmMultiCom = this;
}

TdmMultiCom::~TdmMultiCom() {
  // Cleared first, so that a timer callback that still runs during or after the teardown returns
  // before it touches a member.
  alive_->store(false);
  Log(10, "TdmMultiCom.DataModuleDestroy");
  for (const THeld& H : outbox_) GiveUp(H, "the process leaves the channel");
  outbox_.clear();
  StopPipes(true, false);
  if (connectTimer_ != 0) MainThread().StopTimer(connectTimer_);
  {
    // The pile timer is armed and reset under this lock, so its handle is read under it as well.
    std::lock_guard<std::mutex> Lock(pileLock_);
    if (pileTimer_ != 0) MainThread().StopTimer(pileTimer_);
  }
  if (dmMultiCom == this) dmMultiCom = nullptr;
  Log(10, "TdmMultiCom.DataModuleDestroy DONE");
}

// Events are processed only on the main thread. Pipe messages can thus be handled while the main
// thread waits for a receipt or an enquiry reply; other threads just sleep.
void TdmMultiCom::Wait(int Ms) {
  Sleep(Ms);
  if (ProcessEvents && MainThread().IsMainThread()) ProcessEvents();
}

// Replaces a pending timer, so at most one connection attempt is scheduled. The callback holds its
// own copy of the shared flag, which therefore remains readable after the object has gone.
void TdmMultiCom::ArmConnectTimer(int Ms) {
  if (connectTimer_ != 0) MainThread().StopTimer(connectTimer_);
  std::shared_ptr<std::atomic<bool>> Alive = alive_;
  connectTimer_ = MainThread().StartTimer(std::chrono::milliseconds(Ms), false, [this, Alive] {
    if (!Alive->load()) return;
    // The one-shot timer has fired, so its handle is forgotten before anything below arms a new
    // one or tests whether one is pending.
    connectTimer_ = 0;
    Log(10, std::string(" ConnectTimerTimer, isClient=") + YN(isClient) + ", WouldBeClient=" + YN(WouldBeClient) +
                ", ForceServer=" + YN(ForceServer));
    if (Stopping) return;
    // A plain client only has to reopen its pipe. A process with neither flag set takes the other
    // branch, which repeats the full start, including the subscription.
    if (isClient || WouldBeClient) {
      if (!MultiPipeClient.Connected()) (void)MultiPipeClient.Connect(100);
      if (!MultiPipeClient.Connected()) ArmConnectTimer(500);
      // True only on the change from not joined to connected, so the limiter is not switched to
      // the client role again by a later tick.
      const bool Joined = !isClient && MultiPipeClient.Connected();
      isClient = MultiPipeClient.Connected();
      if (Joined && host_ != nullptr && host_->SpeedLimiter) host_->SpeedLimiter->MakeClient();
    } else {
      // This can process events, which is why the alive flag is read once more before the outbox
      // is sent.
      StartMultiCom(ForceServer, false);
    }
    // What waited goes out now; what waited too long is given up.
    if (Alive->load()) SendOutbox();
  });
}

// ---- Roles ----------------------------------------------------------------------

bool TdmMultiCom::StartAsServer() {
  if (MultiPipeServer.Active()) return true;
  // Must be set before activation. The role is then read back from Active(), so a failed
  // activation leaves IsServer false.
  MultiPipeServer.MustBeFirstInstance = true;
  MultiPipeServer.SetActive(true);
  IsServer = MultiPipeServer.Active();
  if (IsServer && host_ != nullptr && host_->SpeedLimiter) host_->SpeedLimiter->MakeServer();
  Log(10, std::string(" StartAsServer, OK=") + YN(IsServer));
  if (IsServer) SendOutbox();
  return IsServer;
}

// WouldBeClient is set even when connecting fails. It makes the timer armed below keep trying to
// open the client pipe instead of running the whole start again.
bool TdmMultiCom::ConnectAsClient() {
  if (MultiPipeClient.Connected()) return true;
  isClient = MultiPipeClient.Connect(2000);
  WouldBeClient = true;
  ForceServer = false;
  if (isClient) {
    if (host_ != nullptr && host_->SpeedLimiter) host_->SpeedLimiter->MakeClient();
    SendOutbox();
    return true;
  }
  ArmConnectTimer(2000);
  return false;
}

// The scheduler program goes to StartServer; other programs join as a client and subscribe to the
// server's messages. EvenIfForwarding lets a process that already counts as a forwarding client
// join again.
void TdmMultiCom::StartMultiCom(bool Force, bool EvenIfForwarding) {
  if (SchedulerProgram) {
    (void)StartServer(Force, EvenIfForwarding);
    return;
  }
  ForceServer = Force;
  if (MultiPipeServer.Active()) return;
  if (!Force && !EvenIfForwarding && MultiPipeClient.Connected() && IsForwardingClient) return;
  // StartServer of the main program: join as a client and subscribe.
  if (InStartServer) {
    Log(10, std::string(" Recursive StartServer Call, ForceServer=") + YN(Force));
    return;
  }
  // ProcessEvents below can run a timer or pipe handler that calls this method again. The flag
  // makes such a nested call return at once.
  InStartServer = true;
  // Remembered so that the timer can be restored at the end if joining was skipped. After a failed
  // attempt ConnectAsClient has already armed its own.
  const bool TimerWasOn = connectTimer_ != 0;
  if (connectTimer_ != 0) {
    MainThread().StopTimer(connectTimer_);
    connectTimer_ = 0;
  }
  ForceServer = false;
  Log(10, std::string(" StartServer, Force=") + YN(Force));
  if (!IsServer && !(IsForwardingClient && !EvenIfForwarding) && ConnectAsClient()) {
    Log(10, " Sending Subscribe Command");
    SendCommand(mcSubscribe, u"", u"", false, 0, false, 0, false, TargetEveryone);
    // With the flag cleared, a later disconnect leads the timer back through this method, which
    // subscribes again, and not merely to a reopened pipe.
    WouldBeClient = false;
    if (ProcessEvents) ProcessEvents();
    // The connection is tested again because the events just processed may have included a
    // disconnect.
    if (MultiPipeClient.Connected()) {
      IsForwardingClient = true;
      IsServer = false;
    }
  }
  InStartServer = false;
  if (!IsServer && !isClient && connectTimer_ == 0 && TimerWasOn) ArmConnectTimer(500);
  if (IsForwardingClient) LastJoinTime = ScheduleNow();
}

// After 60 seconds without a message, a process that is not the server works through windows
// measured from LastJoinTime: beyond 1 and up to 2 seconds it leaves, beyond 2 and up to 5 it
// joins, and later the clock restarts. A check at 1.5 s disconnects, one at 2.5 s joins, and if
// that fails one at 5.5 s starts a new cycle. The windows are narrow, so this must be called about
// once a second or more often.
void TdmMultiCom::IdleRejoin() {
  if (IsServer || MultiPipeServer.Active() || Stopping) return;
  const TDateTime Now = ScheduleNow();
  // A LastMessageTime of zero means that nothing has arrived since the start or the last
  // disconnect, and it counts as silence.
  if (LastMessageTime != 0 && Now - LastMessageTime <= 60 * kSecond) return;
  const TDateTime Since = Now - LastJoinTime;
  if (Since > 1 * kSecond && Since <= 2 * kSecond) {
    if (MultiPipeClient.Connected()) {
      Log(10, " No message for 60 s: leaving the channel to join again");
      StopPipes(false, false);
    }
  } else if (Since > 2 * kSecond && Since <= 5 * kSecond) {
    if (!IsForwardingClient) StartMultiCom(false, true);
  } else if (Since > 5 * kSecond) {
    LastJoinTime = Now;
  }
}

void TdmMultiCom::StopPipes(bool CanWait, bool ProcessMessages) {
  Log(10, "TdmMultiCom.StopPipes CanWait=" + std::to_string(CanWait ? 1 : 0));
  try {
    // While this is set, the connect and disconnect handlers return early. Without it, a
    // deliberate stop would arm the reconnect timer.
    Stopping = true;
    MultiPipeClient.Disconnect();
    MultiPipeServer.SetActive(false);
    IsServer = false;
    isClient = false;
    IsForwardingClient = false;
    // Pipe ids belong to the connections just closed, so the subscriber list cannot outlive them.
    Subscribers.clear();
    Stopping = false;
    if (ProcessMessages && ProcessEvents) ProcessEvents();
  } catch (const std::exception& E) {
    // Also reset after an exception; otherwise the connect timer would return without ever joining
    // again.
    Stopping = false;
    Log(10, std::string("StopPipes Exception ") + E.what());
  }
  Log(10, "TdmMultiCom.StopPipes DONE");
}

void TdmMultiCom::OnClientDisconnect() {
  Log(10, " Client Disconnected");
  if (host_ != nullptr && host_->SpeedLimiter) host_->SpeedLimiter->ServerLost();
  if (Stopping) return;
  // Zeroing both times makes IdleRejoin see silence and a very old join, so its next call starts a
  // fresh cycle.
  LastMessageTime = 0;
  LastJoinTime = 0;
  // A forwarding client drops WouldBeClient, so the timer runs StartMultiCom and subscribes anew.
  // A plain client keeps the flag and just reconnects.
  if (IsForwardingClient) {
    IsForwardingClient = false;
    WouldBeClient = false;
  }
  isClient = false;
  // The piled progress waits with the rest, ahead of anything sent later.
  {
    std::lock_guard<std::mutex> Lock(pileLock_);
    // isClient is already false here, so this does not try to reconnect. If the pipe is down, the
    // records move to the outbox.
    if (!pile_.empty()) SendPileLocked();
  }
  ArmConnectTimer(2000);
}

void TdmMultiCom::OnServerConnect(TPipeId Pipe) {
  Log(10, " Server Connected to new client at pipe #" + std::to_string(Pipe));
  if (Stopping) return;
  Log(10, " Sending generic enquiry with IntValue=0.");
  if (IsServer && host_ != nullptr && host_->SpeedLimiter) host_->SpeedLimiter->AddClient(Pipe);
  // An enquiry with no name and IntValue 0 goes to the new pipe alone. A client with running
  // profiles answers it with a generic "Running" progress message, and its limiter resends its
  // groups.
  SendCommand(mcEnquiry, u"", u"", false, 0, false, 0, false, static_cast<int64_t>(Pipe));
}

void TdmMultiCom::OnServerDisconnect(TPipeId Pipe) {
  Log(10, " Disconnect pipe #" + std::to_string(Pipe));
  for (size_t I = 0; I < Subscribers.size(); ++I)
    if (Subscribers[I] == Pipe) {
      Log(10, " Removing Subscriber #" + std::to_string(I));
      // The last entry fills the gap, so the order is not kept: removing 4 from 4, 7, 9 leaves 9,
      // 7. One removal is enough because mcSubscribe does not enter a pipe twice.
      Subscribers[I] = Subscribers.back();
      Subscribers.pop_back();
      break;
    }
  if (host_ != nullptr && host_->SpeedLimiter) host_->SpeedLimiter->RemoveClient(Pipe);
}

// A connection counts as a subscriber once it has sent mcSubscribe. The other clients are treated
// as sync processes, and commands from subscribers are forwarded to those.
bool TdmMultiCom::IsSubscriber(TPipeId Pipe) const {
  for (TPipeId S : Subscribers)
    if (S == Pipe) return true;
  return false;
}

// ---- Sending --------------------------------------------------------------------

void TdmMultiCom::SendCommand(uint8_t Command, const WideString& ProfileName, const WideString& Text,
                              bool ShowCancel, int32_t RunID, bool Completed, TDateTime StartedAt, bool Throttle,
                              int64_t Target, int32_t IntValue, bool Manual, double Value2, int32_t LaunchMode) {
  // Texts travel as UTF-8 and are converted back in ExecuteCommand.
  TMultiComMessage M;
  M.Command = Command;
  M.ProfileName = WideToUtf8(ProfileName);
  M.Text = WideToUtf8(Text);
  M.ShowCancel = ShowCancel;
  M.RunID = RunID;
  M.Completed = Completed;
  M.StartedAt = StartedAt;
  M.IntValue = IntValue;
  M.Manual = Manual;
  M.Value2 = Value2;
  M.LaunchMode = LaunchMode;
  DoSendCommand(M, Throttle, Target);
}

// Thins out progress before routing. Only unfinished progress sent by a client with Throttle set
// may be dropped or piled; a completed report goes straight on.
void TdmMultiCom::DoSendCommand(const TMultiComMessage& M, bool Throttle, int64_t Target) {
  const TDateTime Now = ScheduleNow();
  const bool Candidate =
      M.Command == mcProgress && Throttle && isClient && Target != TargetSubscribers && !M.Completed;
  if ((!Candidate && TimerLogLevel.load() >= 10) || (M.Completed && TimerLogLevel.load() >= 5))
    TimerLog(FormatDateTime("c", Now) + " Sending MultiCom Command " + MultiComCommandName(M.Command) +
             ", profile=" + M.ProfileName + ", text=" + M.Text + ", completed=" + YN(M.Completed));
  if (Candidate) {
    // Zero means not read yet. An mcProgressInterval command can later replace the value from the
    // settings.
    if (ProgressInterval.load() == 0) ProgressInterval.store(ReadMultiComProgressInterval());
    // With an interval of 1 second and a last send at 10.0 s, progress at 10.4 s is dropped and
    // progress at 11.2 s passes. The next report makes up for a dropped one.
    if (Now - LastSendTime < ProgressInterval.load() * kSecond) {
      Log(10, "Skipping this progress item");
      ++Dropped;
      return;
    }
  }
  // Set for every message that gets this far, so another command from this thread also delays its
  // next progress report.
  LastSendTime = Now;
  // A named enquiry of the main thread while this process runs profiles is
  // answered here too: its own runs count.
  const bool Local = !ThreadRunner && M.Command == mcEnquiry && !M.ProfileName.empty() && RunThreadCount() > 0 &&
                     MainThread().IsMainThread() && host_ != nullptr && host_->ScheduleGrid != nullptr;
  // Runs before the message is routed, so the local answer goes out ahead of the enquiry itself.
  if (Local) ExecuteCommand(true, M, true, 0);
  Route(M, Candidate, Target, Local);
}

// A target of zero or more is a pipe id. TargetSubscribers without any subscriber falls through to
// the broadcast, just as TargetEveryone does.
void TdmMultiCom::RouteAsServer(const std::string& Record, int64_t Target) {
  if (Target >= 0) {
    const bool Ok = MultiPipeServer.Write(Record.data(), Record.size(), static_cast<TPipeId>(Target));
    Log(10, "Sent as server to pipe #" + std::to_string(Target) + ", OK=" + YN(Ok));
  } else if (Target == TargetSubscribers && !Subscribers.empty()) {
    ForwardToSubscribers(Record);
  } else {
    const bool Ok = MultiPipeServer.Broadcast(Record.data(), Record.size());
    Log(10, std::string("Broadcast, OK=") + YN(Ok));
  }
}

// Picks the path on the main thread, then performs the client write and any receipt wait outside
// that first call. LocallyHandled suppresses the wait for a receipt.
void TdmMultiCom::Route(const TMultiComMessage& M, bool Candidate, int64_t Target, bool LocallyHandled) {
  const std::string Record = PackMultiComMessage(M);
  bool ClientSend = false;
  OnMain([&] {
    if (IsServer && MultiPipeServer.Active()) {
      // Messages kept while there was no connection must go out before the new one to preserve
      // their order.
      SendOutbox();
      RouteAsServer(Record, Target);
      return;
    }
    if (isClient && Candidate) {
      // Piled before any attempt to reconnect, so frequent progress does not block here on a lost
      // connection unless the pile is full.
      PutOnPile(Record);
      return;
    }
    // Older messages go first: the outbox, then the pile.
    if (isClient && !MultiPipeClient.Connected()) Reconnect(M.Completed);
    SendOutbox();
    SendPile();
    // A non-empty outbox means that older messages are still stuck. Writing now would overtake
    // them, so this one joins the queue.
    if (!isClient || !MultiPipeClient.Connected() || !outbox_.empty()) {
      if (isClient) {
        Log(5, "Not sent, client not connected.");
        ArmConnectTimer(500);
      }
      Keep(M, Record, Target);
      return;
    }
    ClientSend = true;
  });
  if (!ClientSend) return;
  // Set before the write, because the receipt can arrive as soon as the data has left and would
  // otherwise be overwritten.
  WaitingForReceipt.store(M.Completed && !LocallyHandled);
  if (WaitingForReceipt.load())
    Log(5, M.ProfileName + ": profile has ended, need receipt confirmation, isMainThread=" +
               YN(MainThread().IsMainThread()));
  // Sends a final report until its receipt arrives, waiting up to ten times 100 ms after each
  // write. Attempts 1 to 10 repeat and the eleventh gives up, after roughly 11 seconds. The
  // receiver may therefore see the same report more than once.
  for (int Attempt = 1;; ++Attempt) {
    bool Ok = false;
    OnMain([&] {
      Ok = MultiPipeClient.Write(Record.data(), Record.size());
      // The server went meanwhile: the message waits for the next one.
      if (!Ok) Keep(M, Record, Target);
    });
    Log(10, std::string("Sent as client, OK=") + YN(Ok));
    if (!Ok) {
      // The message is now in the outbox, which does not wait for receipts, so the flag must not
      // stay set.
      WaitingForReceipt.store(false);
      return;
    }
    // Messages that need no receipt leave here after the first write.
    if (!WaitingForReceipt.load()) return;
    if (ProcessEvents && MainThread().IsMainThread()) ProcessEvents();
    for (int I = 0; I < 10 && WaitingForReceipt.load(); ++I) Wait(100);
    if (!WaitingForReceipt.load()) return;
    Log(5, M.ProfileName + ": waiting for profile ended receipt confirmation (" + std::to_string(Attempt) + ")");
    if (Attempt > 10) {
      WaitingForReceipt.store(false);
      Log(1, M.ProfileName + ": no receipt confirmation of the profile's final report after " +
                 std::to_string(Attempt) + " sendings; not sent again");
      return;
    }
  }
}

namespace {

// Kept for a later connection: every message whose meaning outlasts the
// moment it was sent. The others are asked or sent again by their loops.
bool Keepable(uint8_t Command) {
  switch (Command) {
    case mcEnquiry:
    case mcThreadRunner:
    case mcSubscribe:
    case mcYieldPipeServer:
    case mcReceiptConfirmation: return false;
    default: return true;
  }
}

std::string Described(const TMultiComMessage& M) {
  return MultiComCommandName(M.Command) + ", profile=" + M.ProfileName + ", text=" + M.Text +
         ", completed=" + (M.Completed ? "Y" : "N");
}

}  // namespace

// Only writes the log entry; removing the message is up to the caller.
void TdmMultiCom::GiveUp(const THeld& H, const std::string& Why) {
  Log(1, "MultiCom message given up (" + Why + "): " + Described(H.Message));
}

// Queues an undelivered message with its original target. Expired entries leave first, then an
// outdated progress report of the same run, and only then does the capacity decide whether the
// oldest entry must go.
void TdmMultiCom::Keep(const TMultiComMessage& M, const std::string& Record, int64_t Target) {
  if (!Keepable(M.Command)) {
    Log(5, "Not kept for a later connection (asked again when needed): " + Described(M));
    return;
  }
  const TDateTime Now = ScheduleNow();
  // Entries are appended with the current time, so the oldest is at the front and the loop can
  // stop at the first one young enough.
  while (!outbox_.empty() && Now - outbox_.front().Since > OutboxMaxAgeSeconds * kSecond) {
    GiveUp(outbox_.front(), "no connection to the channel's server for " + std::to_string(OutboxMaxAgeSeconds) + " s");
    outbox_.pop_front();
  }
  // A run's progress is its state: only the newest one still matters.
  if (M.Command == mcProgress && !M.Completed)
    for (auto It = outbox_.begin(); It != outbox_.end(); ++It)
      if (It->Message.Command == mcProgress && !It->Message.Completed && It->Message.ProfileName == M.ProfileName &&
          It->Message.RunID == M.RunID) {
        // At most one such entry can exist, because each newer report removes its predecessor
        // here. Doing this before the capacity check means that a replacement does not push out an
        // unrelated message.
        outbox_.erase(It);
        break;
      }
  if (outbox_.size() >= OutboxCapacity) {
    GiveUp(outbox_.front(), "more than " + std::to_string(OutboxCapacity) + " messages waiting");
    outbox_.pop_front();
  }
  outbox_.push_back({Record, M, Target, Now});
  Log(10, "Kept for a later connection (" + std::to_string(outbox_.size()) + " waiting): " + Described(M));
}

// Works from the oldest entry on and stops at the first failed client write. That entry stays at
// the front for the next attempt, so order is kept.
void TdmMultiCom::SendOutbox() {
  const TDateTime Now = ScheduleNow();
  while (!outbox_.empty()) {
    const THeld& H = outbox_.front();
    if (Now - H.Since > OutboxMaxAgeSeconds * kSecond) {
      GiveUp(H, "no connection to the channel's server for " + std::to_string(OutboxMaxAgeSeconds) + " s");
    } else if (IsServer && MultiPipeServer.Active()) {
      RouteAsServer(H.Record, H.Target);
    } else if (!MultiPipeClient.Connected() || !MultiPipeClient.Write(H.Record.data(), H.Record.size())) {
      return;
    } else {
      Log(5, "Sent after reconnecting: " + Described(H.Message));
    }
    outbox_.pop_front();
  }
}

// The caller must hold pileLock_. The callback takes the lock itself when it fires later on.
void TdmMultiCom::ArmPileTimer(int Ms) {
  if (pileTimer_ != 0) MainThread().StopTimer(pileTimer_);
  std::shared_ptr<std::atomic<bool>> Alive = alive_;
  pileTimer_ = MainThread().StartTimer(std::chrono::milliseconds(Ms), false, [this, Alive] {
    if (!Alive->load()) return;
    std::lock_guard<std::mutex> Lock(pileLock_);
    pileTimer_ = 0;
    if (!pile_.empty()) SendPileLocked();
  });
}

void TdmMultiCom::PutOnPile(const std::string& Record) {
  std::lock_guard<std::mutex> Lock(pileLock_);
  // A full pile is sent before the new record is added, so the pile stays within PileCapacity.
  if (static_cast<int32_t>(pile_.size()) >= PileCapacity) SendPileLocked();
  pile_.push_back(Record);
  ++Piled;
  // Fires 100 ms before the interval ends: 900 ms for 1 second, 4900 ms for 5. Each added record
  // restarts the wait. The interval is at least 1 here because DoSendCommand has loaded it
  // already.
  ArmPileTimer(ProgressInterval.load() * 1000 - 100);
}

void TdmMultiCom::SendPile() {
  std::lock_guard<std::mutex> Lock(pileLock_);
  if (!pile_.empty()) SendPileLocked();
}

// The caller must hold pileLock_. It is a plain mutex, so nothing called from here may lock it
// again; SendOutbox and Keep do not.
void TdmMultiCom::SendPileLocked() {
  // No events are processed here: a nested handler could reach the pile.
  if (isClient && !MultiPipeClient.Connected()) (void)MultiPipeClient.Connect(2000);
  if (MultiPipeClient.Connected()) SendOutbox();
  bool Sent = false;
  // If the outbox could not be emptied, the pile may not overtake it and joins it instead.
  if (MultiPipeClient.Connected() && outbox_.empty()) {
    WaitingForReceipt.store(false);
    std::string All;
    // All records go out in one write, and the receiving handler splits them again.
    for (const std::string& R : pile_) All += R;
    Sent = MultiPipeClient.Write(All.data(), All.size());
    if (Sent) ++PilesSent;
  }
  // A pile that could not go waits, record by record, for the next
  // connection.
  if (!Sent)
    for (const std::string& R : pile_)
      for (const TMultiComMessage& M : SplitMultiComMessages(R)) Keep(M, R, TargetEveryone);
  // By now the records have either been written or handed to Keep, so clearing the pile is right
  // in both cases.
  pile_.clear();
}

// Persistent is used for final reports and allows up to 101 attempts with a 100 ms pause after
// each failure; other messages get one attempt.
void TdmMultiCom::Reconnect(bool Persistent) {
  for (int Attempt = 0; Attempt < (Persistent ? 101 : 1) && !MultiPipeClient.Connected(); ++Attempt) {
    (void)MultiPipeClient.Connect(2000);
    if (ProcessEvents) ProcessEvents();
    if (!MultiPipeClient.Connected()) Wait(100);
  }
  // A failed attempt does not take the client role away by itself, so Route still arms the connect
  // timer.
  isClient = MultiPipeClient.Connected() || isClient;
}

void TdmMultiCom::ForwardToSubscribers(const std::string& Data) {
  for (size_t I = 0; I < Subscribers.size(); ++I) {
    const bool Ok = MultiPipeServer.Write(Data.data(), Data.size(), Subscribers[I]);
    Log(10, " Forwarding to subscriber #" + std::to_string(I) + " OK=" + YN(Ok));
  }
}

// Subscribers are skipped, so a command that one of them sent is not echoed back to it or to the
// others.
void TdmMultiCom::ForwardToSyncProcesses(const std::string& Record, uint8_t Command) {
  for (int32_t I = 0; I < MultiPipeServer.ClientCount(); ++I) {
    const TPipeId Pipe = MultiPipeServer.ClientPipe(I);
    if (IsSubscriber(Pipe)) continue;
    const bool Ok = MultiPipeServer.Write(Record.data(), Record.size(), Pipe);
    Log(10, " Forwarding to sync process #" + std::to_string(I) + " OK=" + YN(Ok) +
                " Cmd=" + MultiComCommandName(Command));
  }
}

// ---- Receiving ------------------------------------------------------------------

void TdmMultiCom::MultiPipeServerPipeMessage(bool AtServerEnd, TPipeId Pipe, const std::string& Data) {
  // Executing a command can process events and so enter this handler again. Nested progress is
  // queued until the outer call is done, while other commands, such as a receipt that the outer
  // call may be waiting for, run at once.
  const bool Nested = InHandler;
  InHandler = true;
  YieldRequested = false;
  LastMessageTime = ScheduleNow();
  if (IsServer) Log(10, " MultiComMsg received by server");
  if (IsForwardingClient) Log(10, " MultiComMsg received by forwarding client");
  if (isClient) Log(10, " MultiComMsg received by client");
  if (!Stopping) {
    bool Forwarded = false;
    // More than one record's worth of data is forwarded to the subscribers in a single write.
    // Forwarded then keeps ExecuteCommand from passing on each record again.
    if (IsServer && AtServerEnd && Data.size() > MultiComMessageSize) {
      ForwardToSubscribers(Data);
      Forwarded = true;
    }
    for (const TMultiComMessage& M : SplitMultiComMessages(Data)) {
      if (Nested && M.Command == mcProgress) {
        deferred_.push_back({M, Pipe, Forwarded, AtServerEnd});
        Log(10, " Added 1 to queue (" + MultiComCommandName(M.Command) + ")");
      } else {
        ExecuteCommand(AtServerEnd, M, Forwarded, Pipe);
      }
    }
    if (!Nested) {
      std::vector<Deferred> Queue;
      // The queue is swapped out first, because running an entry can process events and add to
      // deferred_, which would invalidate a loop over it.
      Queue.swap(deferred_);
      for (const Deferred& D : Queue) ExecuteCommand(D.AtServerEnd, D.Message, D.Forwarded, D.Pipe);
    }
    // The server role is given up after the received records have been handled, not in the middle
    // of them. With all role flags cleared, the timer goes through StartMultiCom 2 seconds later.
    if (YieldRequested && MultiPipeServer.Active()) {
      Log(10, " Yielding the server role");
      MultiPipeServer.SetActive(false);
      SetProcessRoleTag("YIELDED");
      IsServer = isClient = WouldBeClient = ForceServer = false;
      ArmConnectTimer(2000);
    }
  }
  if (!Nested) InHandler = false;
}

// Works in two stages. First the server or a forwarding client keeps track of pipes, forwards and
// informs the host; then a process with running profiles answers enquiries and obeys stop or
// interval commands. Handled skips the second stage once a start request has been dealt with.
void TdmMultiCom::ExecuteCommand(bool AtServerEnd, const TMultiComMessage& M, bool AlreadyForwarded, TPipeId Pipe) {
  const WideString Name = Utf8ToWide(M.ProfileName);
  const std::string Record = PackMultiComMessage(M);
  Log(M.Completed ? 5 : 10, " MultiComMsg " + MultiComCommandName(M.Command) + " " + M.ProfileName + " " + M.Text +
                                " complete=" + YN(M.Completed));
  bool Handled = false;
  // Every process that copies shares the limits, also a thread runner that
  // has not subscribed; the limiter ignores messages of its own role.
  if (M.Command == mcSpeedLimitStatus) {
    if (host_ != nullptr && host_->SpeedLimiter) host_->SpeedLimiter->ReceiveStatus(M, Pipe);
    return;
  }
  // A notification is shown here or dropped, never executed further.
  if (M.Command == mcUserNotification) {
    if (SchedulerProgram && OnUserNotification && ShowsNotifications && ShowsNotifications()) {
      if (const std::optional<std::string> Joined = ReceivedUserNotification(M)) {
        Log(10, " User notification received (" + std::to_string(Joined->size()) + " bytes)");
        OnUserNotification(Utf8ToWide(*Joined));
      }
    } else {
      Log(10, " User notification not shown here");
    }
    return;
  }
  if ((IsServer || IsForwardingClient) && host_ != nullptr) {
    switch (M.Command) {
      case mcSubscribe:
        if (!AtServerEnd) break;
        if (IsSubscriber(Pipe)) {
          Log(10, " Subscriber added well existed already #" + std::to_string(Pipe));
        } else {
          Subscribers.push_back(Pipe);
          Log(10, " Subscriber added with pipe #" + std::to_string(Pipe));
        }
        break;
      case mcYieldPipeServer:
        // Only noted here, since closing the pipe now would cut off records still to be executed.
        if (AtServerEnd) YieldRequested = true;
        break;
      case mcThreadRunner:
        Log(10, " got thread runner feedback from pipe " + std::to_string(Pipe));
        // The first process to answer is kept, and later replies do not replace it until the pipe
        // is reset to zero.
        if (ThreadRunnerPipe == 0) ThreadRunnerPipe = Pipe;
        // A reply that carries the profile's name means that it is already running; an offer to
        // take on work has an empty name.
        if (Name == EnquiryProfile) AlreadyRunning = true;
        if (IsServer && AtServerEnd) ForwardToSubscribers(Record);
        break;
      case mcStartProfile:
        if (!M.Manual) {
          Log(10, " ignoring our own mcStartProfile!");
          break;
        }
        Handled = true;
        // LaunchMode 2 marks a request that has already been redirected, so it is not started or
        // passed on again here.
        if (M.LaunchMode == 2) {
          Log(10, " ignoring our own redirected mcStartProfile");
        } else if (ThreadRunnerPipe == 0 || M.LaunchMode == 1) {
          Log(10, " calling StartAdditionalThreadW for " + M.ProfileName);
          try {
            ++JobCounter;
            (void)host_->AddProcessW(Name, nullptr, host_->IndexOfProfileW(Name), true, true, M.IntValue == 0,
                                     M.RunID, Utf8ToWide(M.Text));
          } catch (const std::exception& E) {
            Log(10, std::string(" Exception: ") + E.what());
          }
          Log(10, " back from StartAdditionalThreadW");
        } else {
          // The pipe is used for one start and then forgotten, so the next start needs a fresh
          // reply.
          Log(10, " redirecting mcStartProfile to thread runner pipe #" + std::to_string(ThreadRunnerPipe));
          SendCommand(mcStartProfile, Name, Utf8ToWide(M.Text), false, M.RunID, false, 0, false,
                      static_cast<int64_t>(ThreadRunnerPipe), 0, M.Manual, 0, 2);
          ThreadRunnerPipe = 0;
        }
        break;
      case mcEnquiry:
        if (M.LaunchMode == 1) {
          Log(10, " Replying with \"available\" for indirect profile launching");
          SendCommand(mcThreadRunner, u"", u"Running", false, 0, false, 0, false, TargetEveryone);
        } else if (IsSubscriber(Pipe)) {
          // Cleared before forwarding, so an answer to an earlier enquiry cannot be taken for an
          // answer to this one.
          if (!M.ProfileName.empty()) ThreadRunnerPipe = 0;
          ForwardToSyncProcesses(Record, M.Command);
        }
        break;
      default:
        if (IsSubscriber(Pipe) && M.Command != mcProgress) {
          ForwardToSyncProcesses(Record, M.Command);
          break;
        }
        if (M.Command == mcProgress) {
          if (M.Completed) {
            Log(5, M.ProfileName + ": profile ended status received.");
            // The receipt goes to the reporting pipe alone and ends the resend loop in that
            // process's Route.
            if (IsServer)
              SendCommand(mcReceiptConfirmation, Name, u"", false, M.RunID, false, 0, false,
                          static_cast<int64_t>(Pipe));
          }
          TPeerMessage P;
          P.ProfileName = Name;
          P.Text = Utf8ToWide(M.Text);
          P.Completing = M.Completed;
          P.RunId = M.RunID;
          P.LastRunTime = M.StartedAt;
          P.CanCancel = M.ShowCancel;
          host_->NotifyParallelProgress(P);
        }
        if (!AlreadyForwarded && IsServer && AtServerEnd) ForwardToSubscribers(Record);
        break;
    }
  }
  // A receipt ends the wait of whoever sent the final report, also a
  // process that ran its profile without a run thread (a separate program):
  // otherwise its report would go out eleven times.
  if (!IsServer && M.Command == mcEnquiry && M.Text.empty() && host_ != nullptr && host_->SpeedLimiter)
    host_->SpeedLimiter->ResendAllGroups();
  if (M.Command == mcReceiptConfirmation) {
    WaitingForReceipt.store(false);
    Log(5, M.ProfileName + ": got receipt confirmation.");
    return;
  }
  // The scheduler program's own run on its main thread is cancelled
  // through its status window.
  if (!Handled && SchedulerProgram && M.Command == mcStopProfile && RunThreadCount() == 0 && CancelOwnRun) {
    if (CancelOwnRun(Name)) Log(5, M.ProfileName + ": cancelled by a stop request");
    return;
  }
  // What follows concerns running profiles, so a process without run threads stops here.
  if (Handled || RunThreadCount() == 0) return;
  switch (M.Command) {
    case mcEnquiry: {
      Log(10, " Enquiry received by profile runner, IntValue=" + std::to_string(M.IntValue) +
                  ", parThreads=" + YN(ThreadRunner) + ".");
      std::string Status;
      const bool RunsHere = !M.ProfileName.empty() && IsProfileRunningInThread(Name, &Status);
      // A non-zero IntValue is the thread limit of an enquiry looking for a runner; zero merely
      // asks for status.
      if (M.IntValue != 0) {
        // With a limit of 3, a runner with 2 threads can offer itself and one with 3 logs "too
        // many threads". An offer also needs matching or unknown settings unless the launch is
        // indirect, no changes file, and a process younger than 1.0, which is one day in
        // TDateTime.
        const int32_t Count = RunThreadCount();
        const std::string Ours = ThreadSettingsFileName();
        if (RunsHere) {
          Log(10, " Replying with \"Profile is Running\"");
          SendCommand(mcThreadRunner, Name, u"Running", false, M.RunID, false, 0, false, TargetEveryone);
        } else if (ThreadRunner && RtfChangesFile.empty() && Count < M.IntValue &&
                   (Ours.empty() || M.Text.empty() || M.LaunchMode == 1 || M.Text == Ours) &&
                   AcceptsMoreThreads.load() && ScheduleNow() - CreatedAt < 1.0) {
          Log(10, " Replying with \"available\"");
          SendCommand(mcThreadRunner, u"", u"Running", false, 0, false, 0, false, TargetEveryone);
        } else if (Count >= M.IntValue) {
          Log(10, " too many threads (" + std::to_string(Count) + ", max " + std::to_string(M.IntValue) + ")");
        } else if (AcceptsMoreThreads.load()) {
          if (ScheduleNow() - CreatedAt >= 1.0) Log(10, " not accepting more threads (older than 1 day)");
        } else {
          Log(10, " cannot accept more threads");
        }
      } else if (!M.ProfileName.empty()) {
        if (RunsHere) {
          const std::string Text = Status.empty() ? "Running" : "Running (" + Status + ")";
          Log(1, M.ProfileName + ": " + Text);
          SendCommand(mcProgress, Name, Utf8ToWide(Text), true, M.RunID, false, 0, true, TargetEveryone);
        } else {
          Log(1, " not running here: " + M.ProfileName);
        }
      } else {
        Log(10, " sending generic reply");
        SendCommand(mcProgress, u"", u"Running", true, M.RunID, false, 0, true, TargetEveryone);
      }
      break;
    }
    case mcStopProfile: (void)CancelProfileThread(Name); break;
    case mcProgressInterval:
      // Values outside 1 to 60 are ignored and the current interval stays in force.
      if (M.IntValue >= 1 && M.IntValue <= 60) ProgressInterval.store(M.IntValue);
      break;
    default: break;
  }
}

// ---- The enquiry ----------------------------------------------------------------

bool TdmMultiCom::SendEnquiryAndStart(const WideString& ProfileName, int32_t MaxThreads,
                                      const WideString& ChangesFile, int32_t RunID, bool& AlreadyRunningOut,
                                      bool Manual) {
  // A server without clients has nobody to ask, so it waits up to 30 times 100 ms for one to
  // connect before reporting that no runner was found.
  if (IsServer && !IsForwardingClient) {
    for (int Turn = 0; Turn < 30 && MultiPipeServer.ClientCount() == 0; ++Turn) Wait(100);
    if (MultiPipeServer.ClientCount() == 0) {
      AlreadyRunningOut = false;
      return false;
    }
  }
  // Must be reset before the enquiry goes out, because ExecuteCommand fills these fields from the
  // replies that arrive during the waits below.
  ThreadRunnerPipe = 0;
  EnquiryProfile = ProfileName;
  AlreadyRunning = false;
  bool Indirect = false;
  const WideString Settings = Utf8ToWide(ThreadSettingsFileName());
  // Lasts at most 50 turns of about 100 ms, with the enquiry sent in turns 1 and 30. Even if a
  // runner offers itself in turn 2, the loop goes on to turn 11, leaving others time to report
  // that the profile is already running.
  for (int Turn = 1; Turn <= 50; ++Turn) {
    if (Turn == 1 || Turn == 30) {
      // If a manual start has found no runner by turn 30, the second enquiry may be marked
      // indirect, which a server or forwarding client answers by offering itself.
      if (Turn == 30 && Manual && !SchedulerProgram && host_ != nullptr && host_->StartJobsViaService())
        Indirect = true;
      Log(10, " sending mcEnquiry for profile " + WideToUtf8(ProfileName) + ", MaxThreads=" +
                  std::to_string(MaxThreads) + ", Indirect=" + YN(Indirect));
      SendCommand(mcEnquiry, ProfileName, Settings, false, RunID, false, 0, false, TargetEveryone, MaxThreads, Manual,
                  0, Indirect ? 1 : 0);
      if (ProcessEvents) ProcessEvents();
    }
    Wait(100);
    if (Turn >= 11 && ThreadRunnerPipe != 0) break;
  }
  if (ProcessEvents) ProcessEvents();
  AlreadyRunningOut = AlreadyRunning;
  // False covers both no reply and a profile that already runs; AlreadyRunningOut tells the caller
  // which it was.
  const bool Result = ThreadRunnerPipe != 0 && !AlreadyRunning;
  Log(10, " ThreadRunnerPipe=" + std::to_string(ThreadRunnerPipe) + ", AlreadyRunning=" + YN(AlreadyRunning));
  if (Result)
    SendCommand(mcStartProfile, ProfileName, ChangesFile, false, RunID, false, 0, false,
                static_cast<int64_t>(ThreadRunnerPipe), MaxThreads == 0 ? 1 : 0, Manual, 0, Indirect ? 1 : 0);
  return Result;
}
