// TdmMultiCom: every process's part in the channel "KVMP" that carries
// 541-byte MultiCom messages between the main program, the scheduler and
// thread runners: roles and joining, sending (progress thinned per thread
// and piled, final reports re-sent until their receipt), receiving and the
// command executor, and the enquiry that hands a run to another process.
//
// Roles: unjoined -> client (isClient) -> forwarding client (subscribed),
// or server (StartAsServer; the scheduler program's role). A lost server
// connection drops the forwarding state and the connect timer rejoins.
//
// A message a client cannot send (no connection to the server, a failed
// write, a pile that finds the server gone) waits in the outbox and goes out
// in order once the process is joined again, as a client or as the server;
// a newer progress of the same run replaces a waiting one. It is given up,
// with a line in the timer log, after OutboxMaxAgeSeconds or when more than
// OutboxCapacity wait. Enquiries, their answers, subscriptions, yield
// requests and receipts are not kept: each is asked or sent again by its
// own loop, and a late one would answer a question nobody asks any more.
//
// Thread rules: everything runs on the main thread except SendCommand,
// which any thread may call; it thins on the calling thread and hands the
// routing to the main thread. PileLock guards Pile; the outbox is the main
// thread's; WaitingForReceipt and ProgressInterval are atomics.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/NxFormatSettings.h"
#include "platform/MainThread.h"
#include "platform/NxPipes.h"
#include "platform/WideString.h"
#include "scheduling/SyncPipeRecords.h"

class TdmScheduler;

// Targets of SendCommand besides a pipe id.
inline constexpr int64_t TargetEveryone = -1;
inline constexpr int64_t TargetSubscribers = -2;

inline constexpr uint32_t MultiComPipeName = FourCharCodeFromChars("KVMP");
inline constexpr uint32_t MultiComSignature = FourCharCodeFromChars("KAWO");

class TdmMultiCom {
 public:
  // Host is the process's scheduler object (not owned; may be null: then
  // progress and start requests reach nobody here).
  explicit TdmMultiCom(TdmScheduler* Host);
  // Stops both ends.
  ~TdmMultiCom();
  TdmMultiCom(const TdmMultiCom&) = delete;
  TdmMultiCom& operator=(const TdmMultiCom&) = delete;

  // ---- Process hooks (the programs set them; tests too)
  // Lets the main loop run pending events (ProcessMessagesWhileWaiting).
  std::function<void()> ProcessEvents;
  // Sleeps between the turns of the waits (default: the real sleep).
  std::function<void(int Ms)> Sleep;
  // This process is a thread runner ("/T") and still accepts runs.
  bool ThreadRunner = false;
  // The "/RTF=" changes file of this process.
  std::string RtfChangesFile;

  // ---- The scheduler program's build (Vespertask sets SchedulerProgram)
  // Joining (StartMultiCom, the connect timer) goes through StartServer;
  // notifications are shown through OnUserNotification; a stop request for
  // the profile its scheduler object runs without a run thread goes to
  // CancelOwnRun; its enquiries never ask for indirect launching.
  bool SchedulerProgram = false;
  // The status window exists and has finished its creation (unset: yes).
  std::function<bool()> StatusWindowReady;
  // This process shows notifications: its status item is visible and it is
  // no service instance (unset: no).
  std::function<bool()> ShowsNotifications;
  // A received notification, as its joined text (profile name, CR, title,
  // CR, text), already read from its file when it came as one.
  std::function<void(const WideString& Joined)> OnUserNotification;
  // Cancels Name when it is the profile that runs on this process's main
  // thread; false when it is not.
  std::function<bool(const WideString& Name)> CancelOwnRun;
  // Joins as a forwarding client when a server answers, else takes the
  // server role ("MULTISERV"), asking a server process of this user that
  // holds the channel to yield (every 20th attempt, up to 101). Force is
  // not used. True when this process is the server afterwards.
  bool StartServer(bool Force, bool EvenIfForwarding);
  // Attempts StartServer made before it took the role or gave up, and the
  // yield requests it sent (for the log and the tests).
  int32_t ServerAttempts = 0, YieldsSent = 0;

  // ---- Roles and joining
  // Takes the server role when no process holds it (the scheduler's road);
  // false when another process serves.
  bool StartAsServer();
  // The main program's join: connects as a client and subscribes.
  void StartMultiCom(bool Force, bool EvenIfForwarding);
  bool ConnectAsClient();
  void StopPipes(bool CanWait, bool ProcessMessages);
  // The main window's idle rejoin (its 500 ms idle timer calls it): after
  // more than 60 s without a received message, the client disconnects 1 to
  // 2 s after LastJoinTime, joins again 2 to 5 s after it, and after 5 s
  // LastJoinTime becomes now and the round starts over. Nothing in the
  // server role.
  void IdleRejoin();

  // ---- Sending
  void SendCommand(uint8_t Command, const WideString& ProfileName, const WideString& Text, bool ShowCancel,
                   int32_t RunID, bool Completed, TDateTime StartedAt, bool Throttle, int64_t Target,
                   int32_t IntValue = 0, bool Manual = false, double Value2 = 0, int32_t LaunchMode = 0);
  void DoSendCommand(const TMultiComMessage& Message, bool Throttle, int64_t Target);
  // Sends the pile now (the pile timer's work).
  void SendPile();
  // Messages waiting in the outbox (main thread).
  size_t OutboxCount() const { return outbox_.size(); }
  static constexpr size_t OutboxCapacity = 500;
  static constexpr int32_t OutboxMaxAgeSeconds = 120;

  // ---- Receiving
  void MultiPipeServerPipeMessage(bool AtServerEnd, TPipeId Pipe, const std::string& Data);
  void ExecuteCommand(bool AtServerEnd, const TMultiComMessage& M, bool AlreadyForwarded, TPipeId Pipe);

  // Asks the other processes to take a run: true when a thread runner took
  // it; AlreadyRunning when a runner reports the profile runs there; false
  // without an answer in 50 turns.
  bool SendEnquiryAndStart(const WideString& ProfileName, int32_t MaxThreads, const WideString& ChangesFile,
                           int32_t RunID, bool& AlreadyRunning, bool Manual);

  bool IsSubscriber(TPipeId Pipe) const;

  // ---- State (main thread)
  TPipeClient MultiPipeClient{"MultiPipeClient"};
  TPipeServer MultiPipeServer{"MultiPipeServer"};
  TDateTime CreatedAt = 0;
  std::vector<TPipeId> Subscribers;
  int32_t JobCounter = 0;
  bool InHandler = false;
  bool ForceServer = false;
  bool Stopping = false;
  bool isClient = false;
  bool WouldBeClient = false;
  bool IsServer = false;
  bool IsForwardingClient = false;
  bool AlreadyRunning = false;
  TPipeId ThreadRunnerPipe = 0;
  WideString EnquiryProfile;
  bool InStartServer = false;
  bool YieldRequested = false;
  std::atomic<bool> WaitingForReceipt{false};
  std::atomic<int32_t> ProgressInterval{0};  // seconds; 0 = not read yet
  TDateTime LastMessageTime = 0;
  // When this process last became a forwarding client; 0 after its
  // connection dropped.
  TDateTime LastJoinTime = 0;
  // Counters for the tests and the log: piled and dropped progress.
  std::atomic<int32_t> Piled{0}, Dropped{0}, PilesSent{0};

  static constexpr int32_t PileCapacity = 50;

 private:
  struct Deferred {
    TMultiComMessage Message;
    TPipeId Pipe;
    bool Forwarded;
    bool AtServerEnd;
  };
  struct THeld {
    std::string Record;
    TMultiComMessage Message;
    int64_t Target;
    TDateTime Since;
  };
  // Main thread. Keep puts a message that could not go into the outbox (or
  // logs why it is not kept); SendOutbox sends what waits while the process
  // is joined, oldest first, and gives up what waited too long.
  void Keep(const TMultiComMessage& M, const std::string& Record, int64_t Target);
  void SendOutbox();
  void GiveUp(const THeld& H, const std::string& Why);
  void RouteAsServer(const std::string& Record, int64_t Target);
  void OnServerConnect(TPipeId Pipe);
  void OnServerDisconnect(TPipeId Pipe);
  void OnClientDisconnect();
  void Route(const TMultiComMessage& M, bool Throttle, int64_t Target, bool LocallyHandled);
  void PutOnPile(const std::string& Record);
  void SendPileLocked();
  void Reconnect(bool Persistent);
  void ForwardToSubscribers(const std::string& Data);
  void ForwardToSyncProcesses(const std::string& Record, uint8_t Command);
  void Wait(int Ms);
  void ArmConnectTimer(int Ms);
  void ArmPileTimer(int Ms);
  // Handles pending events; false when the attempt must end (the process
  // ends or the module goes).
  bool PumpEvents();

  TdmScheduler* host_;
  std::mutex pileLock_;
  std::vector<std::string> pile_;  // pileLock_
  std::vector<Deferred> deferred_;
  std::deque<THeld> outbox_;
  TimerId connectTimer_ = 0;
  TimerId pileTimer_ = 0;  // pileLock_
  std::shared_ptr<std::atomic<bool>> alive_;
};

// The process's module (null until created); main thread.
extern TdmMultiCom* dmMultiCom;
// MultiComProgressInterval of section Main: whole seconds, 1 for an empty,
// invalid or smaller value.
int32_t ReadMultiComProgressInterval();
