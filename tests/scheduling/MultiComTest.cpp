// Tests of the MultiCom channel between processes: a start request executed
// by a listening scheduler in another process, thinning and piling of
// progress, the final report and its receipt, the enquiry, and the setting
// of the progress interval.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/run/SyncProfileRunClass.h"
#include "foundation/NxUtils_winapi.h"
#include "host/SchedulerNotice.h"
#include "scheduling/MultiCom.h"
#include "tests/scheduling/SchedulerTestSupport.h"

namespace {

// A scheduler that counts the progress records reaching it.
class CountingScheduler : public TRecordingScheduler {
 public:
  std::vector<TPeerMessage> Progress;
  void NotifyParallelProgress(const TPeerMessage& M) override { Progress.push_back(M); }
};

class MultiComFixture : public SchedulerFixture {
 protected:
  void Pump(const std::function<bool()>& Done, int Ms = 8000) {
    const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    while (!Done() && std::chrono::steady_clock::now() < End) Loop.ProcessPending(std::chrono::milliseconds(10));
  }
  // A module on Host whose waits run this test's loop.
  std::unique_ptr<TdmMultiCom> Module(TdmScheduler* Host) {
    auto M = std::make_unique<TdmMultiCom>(Host);
    M->ProcessEvents = [this] { Loop.ProcessPending(std::chrono::milliseconds(0)); };
    M->Sleep = [](int Ms) { std::this_thread::sleep_for(std::chrono::milliseconds(Ms / 10)); };
    return M;
  }
};

TEST_F(MultiComFixture, AStartRequestIsExecutedByTheSchedulerOfAnotherProcess) {
  int Ready[2], Go[2];
  ASSERT_EQ(::pipe(Ready), 0);
  ASSERT_EQ(::pipe(Go), 0);
  const pid_t Child = ::fork();
  if (Child == 0) {
    // The scheduler side: serves the channel and runs what it is asked to.
    int Rc = 1;
    {
      auto Server = Module(S.get());
      if (Server->StartAsServer()) {
        const char R = 'r';
        if (::write(Ready[1], &R, 1) == 1) {
          Pump([&] { return !S->ThreadStarts.empty(); });
          Rc = S->ThreadStarts == std::vector<std::string>{"Docs"} && S->IndexOfRunningProfile(u"Docs") >= 0 &&
                       S->RunningProcesses[0].RunID == 7
                   ? 0
                   : 2;
        }
      }
    }
    ::_exit(Rc);
  }
  char R;
  ASSERT_EQ(::read(Ready[0], &R, 1), 1);
  auto Client = Module(S.get());
  ASSERT_TRUE(Client->ConnectAsClient());
  // A request not marked as manual is the sender's own and only logged;
  // the manual one is run.
  Client->SendCommand(mcStartProfile, u"Ignored", u"", false, 6, false, 0, false, TargetEveryone, 1, false);
  Client->SendCommand(mcStartProfile, u"Docs", u"", false, 7, false, 0, false, TargetEveryone, 1, true);
  int Status = 0;
  ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
  EXPECT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), 0);
  EXPECT_TRUE(S->ThreadStarts.empty());  // nothing ran in this process
  for (int Fd : {Ready[0], Ready[1], Go[0], Go[1]}) ::close(Fd);
}

TEST_F(MultiComFixture, ProgressIsThinnedPiledAndFlushedByTheFinalReportWhichWaitsForItsReceipt) {
  CountingScheduler Host;
  auto Server = Module(&Host);
  ASSERT_TRUE(Server->StartAsServer());
  auto Client = Module(S.get());
  ASSERT_TRUE(Client->ConnectAsClient());
  Pump([&] { return Server->MultiPipeServer.ClientCount() == 1; });
  // Ten progress messages of one thread within half a second: one is
  // piled, nine are dropped; the pile goes out on its timer. (The clock
  // moves on first: this thread sent in earlier tests.)
  Now += 1;
  for (int I = 0; I < 10; ++I) {
    Client->SendCommand(mcProgress, u"Docs", u"Copying " + Utf8ToWide(std::to_string(I)), true, 3, false, 0, true,
                        TargetEveryone);
    Now += 0.05 * kSec;
  }
  EXPECT_EQ(Client->Piled.load(), 1);
  EXPECT_EQ(Client->Dropped.load(), 9);
  EXPECT_EQ(Client->PilesSent.load(), 0);
  Pump([&] { return Host.Progress.size() == 1; });
  ASSERT_EQ(Host.Progress.size(), 1u);
  EXPECT_EQ(Host.Progress[0].Text, u"Copying 0");
  EXPECT_EQ(Client->PilesSent.load(), 1);

  // Fifty-one spaced messages: the 51st sends the fifty at once.
  for (int I = 0; I < 51; ++I) {
    Now += 1.5 * kSec;
    Client->SendCommand(mcProgress, u"Docs", u"Step", true, 3, false, 0, true, TargetEveryone);
  }
  EXPECT_EQ(Client->PilesSent.load(), 2);
  Pump([&] { return Host.Progress.size() == 51; });
  EXPECT_EQ(Host.Progress.size(), 51u);

  // The final report goes out after the waiting pile and returns only
  // when the server has confirmed it (the server answers in this loop).
  Client->SendCommand(mcProgress, u"Docs", u"Completed", false, 3, true, 47000, true, TargetEveryone);
  EXPECT_FALSE(Client->WaitingForReceipt.load());
  ASSERT_EQ(Host.Progress.size(), 53u);
  EXPECT_EQ(Host.Progress[51].Text, u"Step");
  EXPECT_TRUE(Host.Progress[52].Completing);
  EXPECT_EQ(Host.Progress[52].RunId, 3);
  EXPECT_NE(TimerLogText().find("Docs: got receipt confirmation."), std::string::npos);
}

TEST_F(MultiComFixture, AFinalReportWithoutReceiptIsSentElevenTimes) {
  // A raw server that takes everything and confirms nothing.
  TPipeServer Raw("Raw");
  Raw.SetPipeName(MultiComPipeName);
  int Finals = 0;
  Raw.OnPipeMessage = [&](void*, TPipeId, const std::string& D) {
    for (const TMultiComMessage& M : SplitMultiComMessages(D)) Finals += M.Completed;
  };
  Raw.SetActive(true);
  ASSERT_TRUE(Raw.Active());
  auto Client = Module(S.get());
  ASSERT_TRUE(Client->ConnectAsClient());
  Client->SendCommand(mcProgress, u"Docs", u"Completed", false, 3, true, 47000, false, TargetEveryone);
  EXPECT_FALSE(Client->WaitingForReceipt.load());
  Pump([&] { return Finals == 11; }, 2000);
  EXPECT_EQ(Finals, 11);
}

TEST_F(MultiComFixture, TheProgressIntervalSettingAndMessage) {
  struct Case {
    std::string Text;
    int32_t Want;
  };
  for (const Case& C : std::vector<Case>{{"", 1}, {"0", 1}, {"-4", 1}, {"abc", 1}, {"3", 3}, {"2x", 1}}) {
    SCOPED_TRACE(C.Text);
    Store->WriteString("Main", "MultiComProgressInterval", C.Text);
    EXPECT_EQ(ReadMultiComProgressInterval(), C.Want);
  }
  // mcProgressInterval takes 1..60, in a process that runs profiles.
  auto M = Module(S.get());
  M->ProgressInterval = 5;
  TMultiComMessage Msg;
  Msg.Command = mcProgressInterval;
  for (int32_t Value : {0, 61, 7}) {
    Msg.IntValue = Value;
    M->ExecuteCommand(false, Msg, false, 1);
  }
  // Without a run thread here the runner section is not reached.
  EXPECT_EQ(M->ProgressInterval.load(), 5);
}

TEST_F(MultiComFixture, TheEnquiryLearnsOfARunnerWhereTheProfileRunsOrHearsNothing) {
  CountingScheduler Host;
  auto Server = Module(&Host);
  ASSERT_TRUE(Server->StartAsServer());
  auto Enquirer = Module(S.get());
  Enquirer->StartMultiCom(false, false);
  ASSERT_TRUE(Enquirer->IsForwardingClient);
  Pump([&] { return Server->Subscribers.size() == 1; });

  // No other process answers: false after the 50 turns.
  bool AlreadyRunning = true;
  EXPECT_FALSE(Enquirer->SendEnquiryAndStart(u"Docs", 20, u"", 9, AlreadyRunning, false));
  EXPECT_FALSE(AlreadyRunning);

  // A runner where "Docs" runs answers the forwarded enquiry so.
  TPipeClient Runner("Runner");
  Runner.SetPipeName(MultiComPipeName);
  Runner.SetServerName(",Vespertask,");
  int Enquiries = 0;
  Runner.OnPipeMessage = [&](void*, TPipeId, const std::string& D) {
    for (const TMultiComMessage& M : SplitMultiComMessages(D)) {
      if (M.Command != mcEnquiry || M.ProfileName.empty()) continue;
      ++Enquiries;
      TMultiComMessage A;
      A.Command = mcThreadRunner;
      A.ProfileName = M.ProfileName;
      A.Text = "Running";
      A.RunID = M.RunID;
      const std::string R = PackMultiComMessage(A);
      (void)Runner.Write(R.data(), R.size());
    }
  };
  ASSERT_TRUE(Runner.Connect(2000));
  Pump([&] { return Server->MultiPipeServer.ClientCount() == 2; });
  EXPECT_FALSE(Enquirer->SendEnquiryAndStart(u"Docs", 20, u"", 10, AlreadyRunning, false));
  EXPECT_TRUE(AlreadyRunning);
  EXPECT_GE(Enquiries, 1);
  EXPECT_NE(Enquirer->ThreadRunnerPipe, 0u);
  Runner.Disconnect();
}

}  // namespace

namespace {

// The scheduler's grid as cells in memory.
class MemoryGrid : public IScheduleView {
 public:
  std::map<std::pair<int32_t, int32_t>, std::string> Cells;
  int32_t ColCount() const override { return 6; }
  int32_t RowCount() const override { return 10; }
  std::string Cell(int32_t C, int32_t R) const override {
    auto It = Cells.find({C, R});
    return It == Cells.end() ? std::string() : It->second;
  }
  void SetCell(int32_t C, int32_t R, const std::string& T) override { Cells[{C, R}] = T; }
  void SetCurrentRow(int32_t) override {}
  void SetEnabled(bool) override {}
};

TEST_F(SchedulerFixture, SilentRunsElsewhereAreAnnouncedAndGivenUp) {
  struct Case {
    std::string Name;
    bool LockHeld;     // the run's process still holds the job lock
    bool StopAsked;
    std::string Status;
    int Seconds;       // silence before the pass
    bool Removed;
    std::string Cell;  // the grid's status cell afterwards
  };
  const std::string Notice = "\r\nWaiting up to 10 minutes";
  for (const Case& C : std::vector<Case>{
           {"quiet a minute", true, false, "Copying", 50, false, ""},
           {"announced", true, false, "Copying", 73, false, "No contact for 00:01:13" + Notice},
           {"ten minutes", true, false, "Copying", 601, true, "FAILED (Copying)"},
           {"stop asked", true, true, "Copying", 61, true, "FAILED (Copying)"},
           {"lock free", false, false, "", 61, true, "FAILED (not started)"},
       }) {
    SCOPED_TRACE(C.Name);
    MemoryGrid Grid;
    S->ScheduleGrid = &Grid;
    TScheduleEntry E = Entry("Peer", Now + 1);
    E.schStatusText = C.Status;
    E.schFlags = schRunning;
    SetTable({E});
    S->AddRunningProfile(u"Peer", 0, false, 44, Now, Now - 0.01);
    if (C.StopAsked) S->RunningProcesses[0].StopRequested = 1;
    THandle Lock = nullptr;
    if (C.LockHeld) {
      ASSERT_TRUE(CreateProfileMutex(u"Peer", Lock));
    }
    Now += C.Seconds * kSec;
    S->CheckRunningProcesses();
    EXPECT_EQ(S->RunningProcesses.empty(), C.Removed);
    EXPECT_EQ(Grid.Cell(3, 1), C.Cell);
    // (The recording host rebuilds the table from the stored profiles
    // when an entry is given up, so the cell is what remains to look at.)
    if (Lock != nullptr) CloseHandle(Lock);
    S->RunningProcesses.clear();
    S->RunningLocks.LockForResize();
    S->RunningLocks.SetCountAndUnlock(0);
    S->ScheduleGrid = nullptr;
    Now += 1;  // past the pass spacing and the recent-start window
  }
  EXPECT_NE(TimerLogText().find("No Contact With Process Peer, considering halted. Last Status: Copying"),
            std::string::npos);
  EXPECT_NE(TimerLogText().find(" Job has terminated: Peer"), std::string::npos);
  EXPECT_NE(TimerLogText().find("Peer: sending enquiry"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(MultiComFixture, TheConfigurationNoticeReachesTheSchedulersMainPipe) {
  TPipeServer Main("Main");
  Main.SetPipeName(kSchedulerMainPipe);
  std::vector<std::string> Got;
  Main.OnPipeMessage = [&](void*, TPipeId, const std::string& D) { Got.push_back(D); };
  // No scheduler listening: nothing is sent, and nothing fails.
  EXPECT_FALSE(SendSchedulerRecord(SchedulerConfigRecord(kSchedulerConfigChanged, "/a.cfg"), false));
  Main.SetActive(true);
  ASSERT_TRUE(Main.Active());
  ASSERT_TRUE(SendSchedulerRecord(SchedulerConfigRecord(kSchedulerConfigChanged, "/home/u/b.cfg"), true));
  Pump([&] { return !Got.empty(); });
  ASSERT_EQ(Got.size(), 1u);
  const TSchedulerMessageParts P = SplitSchedulerMessage(Got[0]);
  ASSERT_EQ(P.Records.size(), 1u);
  EXPECT_EQ(P.Records[0].Command, msgUpdateProfileListWithINI);
  EXPECT_EQ(P.Records[0].SettingsLocation, "/home/u/b.cfg");
}

}  // namespace

namespace {

TEST_F(MultiComFixture, TheSchedulerAsksAfterRunsWhenStartedAndStopsAProfileEverywhere) {
  auto Server = Module(S.get());
  ASSERT_TRUE(Server->StartAsServer());
  TPipeClient Peer("Peer");
  Peer.SetPipeName(MultiComPipeName);
  Peer.SetServerName(",Vespertask,");
  std::vector<TMultiComMessage> Got;
  Peer.OnPipeMessage = [&](void*, TPipeId, const std::string& D) {
    for (const TMultiComMessage& M : SplitMultiComMessages(D)) Got.push_back(M);
  };
  ASSERT_TRUE(Peer.Connect(2000));
  Pump([&] { return Got.size() == 1; });  // the generic enquiry to a new client
  S->StartScheduler(0);
  Pump([&] { return Got.size() == 2; });
  S->AddRunningProfile(u"Docs", -1, false, 12, Now, Now);
  S->StopProfile(u"Docs");
  Pump([&] { return Got.size() == 3; });
  ASSERT_EQ(Got.size(), 3u);
  EXPECT_EQ(Got[1].Command, mcEnquiry);
  EXPECT_EQ(Got[1].ProfileName, "");
  EXPECT_EQ(Got[2].Command, mcStopProfile);
  EXPECT_EQ(Got[2].ProfileName, "Docs");
  EXPECT_EQ(S->RunningProcesses[0].StopRequested, 1);
  S->StopScheduler(u"test");
  Peer.Disconnect();
}

}  // namespace

namespace {

// The main window's idle rejoin on the test's clock: a forwarding client
// that has heard nothing for over a minute leaves the channel 1 to 2 s
// after its last join and subscribes again 2 to 5 s after it; a client that
// hears messages stays.
TEST_F(MultiComFixture, ASilentClientRejoinsAndSubscribesAgain) {
  CountingScheduler Host;
  auto Server = Module(&Host);
  ASSERT_TRUE(Server->StartAsServer());
  auto Client = Module(S.get());
  Client->StartMultiCom(false, false);
  ASSERT_TRUE(Client->IsForwardingClient);
  EXPECT_EQ(Client->LastJoinTime, Now);
  Pump([&] { return Server->Subscribers.size() == 1 && Client->LastMessageTime != 0; });
  ASSERT_EQ(Server->Subscribers.size(), 1u);

  // A message 30 s ago: nothing happens at any point of the round.
  Client->LastMessageTime = Now + 1.5 * kSec - 30 * kSec;
  Now += 1.5 * kSec;
  Client->IdleRejoin();
  EXPECT_TRUE(Client->MultiPipeClient.Connected());

  // Silent for over a minute: the round starts, then leaves and rejoins.
  Now += 61 * kSec;
  Client->IdleRejoin();  // more than 5 s after the join: the round starts now
  EXPECT_EQ(Client->LastJoinTime, Now);
  EXPECT_TRUE(Client->MultiPipeClient.Connected());
  Now += 1.5 * kSec;
  Client->IdleRejoin();
  EXPECT_FALSE(Client->MultiPipeClient.Connected());
  EXPECT_FALSE(Client->IsForwardingClient);
  Pump([&] { return Server->Subscribers.empty(); });
  EXPECT_TRUE(Server->Subscribers.empty());
  Now += 1.5 * kSec;
  Client->IdleRejoin();
  EXPECT_TRUE(Client->IsForwardingClient);
  EXPECT_EQ(Client->LastJoinTime, Now);
  Pump([&] { return Server->Subscribers.size() == 1; });
  EXPECT_EQ(Server->Subscribers.size(), 1u);
}

}  // namespace

namespace {

// A forwarding client whose server goes away keeps what it sends meanwhile
// (the progress it had piled, the newest progress of a run, the final
// report) and sends it in order to the server that comes next; an enquiry
// is not kept, and what waited longer than the outbox's limit is given up
// with a line in the timer log.
TEST_F(MultiComFixture, WhatAClientSendsWhileItsServerIsAwayArrivesWhenOneIsBack) {
  auto Client = Module(S.get());
  const auto Texts = [](const CountingScheduler& H) {
    std::vector<std::string> T;
    for (const TPeerMessage& P : H.Progress) T.push_back(WideToUtf8(P.Text) + (P.Completing ? " (final)" : ""));
    return T;
  };
  // The server goes while the client's loop has not run yet.
  const auto ServerGoes = [&](std::unique_ptr<TdmMultiCom>& Server) {
    Server.reset();
    Pump([&] { return !Client->isClient; });
    ASSERT_FALSE(Client->isClient);
  };
  const auto ServerComes = [&](CountingScheduler& Host) {
    auto Server = Module(&Host);
    EXPECT_TRUE(Server->StartAsServer());
    // The client rejoins on its connect timer (subscribed or not).
    Pump([&] { return Client->isClient && Server->MultiPipeServer.ClientCount() == 1; });
    EXPECT_TRUE(Client->isClient);
    return Server;
  };
  CountingScheduler First;
  auto Server = Module(&First);
  ASSERT_TRUE(Server->StartAsServer());
  Client->StartMultiCom(false, false);
  ASSERT_TRUE(Client->IsForwardingClient);
  Pump([&] { return Server->Subscribers.size() == 1; });
  Now += 1;
  Client->SendCommand(mcProgress, u"Docs", u"Copying 1", true, 3, false, 0, true, TargetEveryone);
  EXPECT_EQ(Client->Piled.load(), 1);
  ServerGoes(Server);
  Now += 2 * kSec;
  Client->SendCommand(mcProgress, u"Docs", u"Copying 2", true, 3, false, 0, true, TargetEveryone);
  Client->SendCommand(mcProgress, u"Mail", u"Copying", true, 4, false, 0, true, TargetEveryone);
  Client->SendCommand(mcEnquiry, u"Docs", u"", false, 0, false, 0, false, TargetEveryone);
  Client->SendCommand(mcProgress, u"Docs", u"Completed", false, 3, true, 47000, false, TargetEveryone);
  EXPECT_EQ(Client->OutboxCount(), 3u);
  EXPECT_NE(TimerLogText().find("Not kept for a later connection (asked again when needed): mcEnquiry"),
            std::string::npos);

  CountingScheduler Second;
  Server = ServerComes(Second);
  Pump([&] { return Second.Progress.size() >= 3; });
  EXPECT_EQ(Texts(Second), (std::vector<std::string>{"Copying 2", "Copying", "Completed (final)"}));
  EXPECT_EQ(Client->OutboxCount(), 0u);

  // Away for longer than the limit: given up, and never sent later.
  ServerGoes(Server);
  Client->SendCommand(mcProgress, u"Docs", u"Late", true, 5, false, 0, true, TargetEveryone);
  EXPECT_EQ(Client->OutboxCount(), 1u);
  Now += (TdmMultiCom::OutboxMaxAgeSeconds + 1) * kSec;
  Pump([&] { return Client->OutboxCount() == 0; });
  EXPECT_NE(TimerLogText().find("MultiCom message given up (no connection to the channel's server for " +
                                std::to_string(TdmMultiCom::OutboxMaxAgeSeconds) +
                                " s): mcProgress, profile=Docs, text=Late"),
            std::string::npos);
  CountingScheduler Third;
  Server = ServerComes(Third);
  Client->SendCommand(mcProgress, u"Docs", u"Completed", false, 5, true, 47000, false, TargetEveryone);
  EXPECT_EQ(Texts(Third), (std::vector<std::string>{"Completed (final)"}));
}

}  // namespace
