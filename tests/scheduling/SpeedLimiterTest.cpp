// Tests of the shared speed limits: the share a run gets (table with the
// worked example), the stored settings, the bookkeeping of the server, the
// copy rate a copier is held to, and two processes sharing one global limit
// and one exempt group over the MultiCom channel.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/copy/SyncFileCopy.h"
#include "foundation/NxIniFiles.h"
#include "scheduling/MultiCom.h"
#include "scheduling/SpeedLimiter.h"
#include "tests/scheduling/SchedulerTestSupport.h"

namespace {

// The status a server sends a client: the group's limit, the copying jobs
// of the group and in all in the other processes.
TMultiComMessage FromServer(const std::string& Group, float Limit, int32_t GroupJobs, int32_t Total,
                            double Global = 10, bool Active = true) {
  TMultiComMessage M;
  M.Command = mcSpeedLimitStatus;
  M.ProfileName = Group;
  M.RunID = std::bit_cast<int32_t>(Limit);
  M.StartedAt = GroupJobs;
  M.Value2 = Global;
  M.ShowCancel = true;
  M.Manual = Active;
  M.IntValue = Total;
  return M;
}

TMultiComMessage FromClient(const std::string& Group, float Limit, int32_t GroupJobs, int32_t Total) {
  TMultiComMessage M = FromServer(Group, Limit, GroupJobs, Total);
  M.ShowCancel = false;
  return M;
}

class SpeedLimiterTest : public SchedulerFixture {
 protected:
  TSpeedLimiter& L() { return *S->SpeedLimiter; }
  void Pump(const std::function<bool()>& Done, int Ms = 10000) {
    const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    while (!Done() && std::chrono::steady_clock::now() < End) Loop.ProcessPending(std::chrono::milliseconds(10));
  }
};

TEST_F(SpeedLimiterTest, TheShareOfARunFollowsGroupAndGlobalLimits) {
  struct Case {
    const char* What;
    float GroupLimit;       // of group "Backup"; 0 = none
    bool GlobalActive;
    int32_t OthersTotal;    // copying jobs of the other processes
    int32_t OthersInGroup;
    int32_t Copies;         // running copies of the run
    bool IgnoreGlobal;
    double OwnLimit;        // used when above 0
    float RunShare, PerCopy;
  };
  for (const Case& C : std::vector<Case>{
           {"alone with global 10", 0, true, 0, 0, 1, false, 0, 10, 10},
           {"two jobs share global 10", 0, true, 1, 0, 1, false, 0, 5, 5},
           {"two copies halve the share", 0, true, 1, 0, 2, false, 0, 5, 2.5},
           {"worked example", 4, true, 3, 1, 2, false, 0, 2, 1},
           {"group -1 ignores the global limit", -1, true, 3, 1, 1, false, 0, 1000000, 1000000},
           {"group 0 is no group limit", 0, true, 3, 1, 1, false, 0, 2.5, 2.5},
           {"global off: group only", 4, false, 3, 1, 1, false, 0, 2, 2},
           {"exempt profile", 4, true, 3, 1, 1, true, 0, 1000000, 1000000},
           {"own limit lower", 0, true, 1, 0, 1, false, 1.5, 1.5, 1.5},
       }) {
    SCOPED_TRACE(C.What);
    S = std::make_unique<TRecordingScheduler>();
    L().SetGlobalSpeedLimit(C.GlobalActive, 10);
    if (C.GroupLimit != 0) L().SetGroupLimit(u"Backup", false, C.GroupLimit);
    L().ReceiveStatus(FromServer(C.GroupLimit != 0 ? "Backup" : "", C.GroupLimit, C.OthersInGroup, C.OthersTotal,
                                 10, C.GlobalActive),
                      1);
    tProfile P(nullptr, u"Backup Docs");
    P.IgnoreGlobalLimits = C.IgnoreGlobal;
    P.SpeedLimit = C.OwnLimit;
    EXPECT_EQ(L().AssignGroupIndex(P), C.GroupLimit != 0 ? 0 : -1);
    for (int I = 0; I < C.Copies; ++I) L().JobStartedCopying(P);
    EXPECT_EQ(L().OwnJobCount(), 1);
    EXPECT_FLOAT_EQ(static_cast<float>(L().RunSpeedLimit(P, C.OwnLimit > 0)), C.RunShare);
    EXPECT_FLOAT_EQ(L().GetSpeedLimit(P, C.OwnLimit > 0), C.PerCopy);
    for (int I = 0; I < C.Copies; ++I) L().JobStoppedCopying(P);
    EXPECT_EQ(L().OwnJobCount(), 0);
    EXPECT_EQ(P.RunningCopies, 0);
  }
  // A single word is no group; the first word of a longer name is.
  EXPECT_EQ(SpeedLimitGroupOfName(u"Backup"), u"");
  EXPECT_EQ(SpeedLimitGroupOfName(u"Backup(2) Docs"), u"Backup");
}

TEST_F(SpeedLimiterTest, SettingsLoadAndSaveAsStored) {
  struct Case {
    const char* Stored;  // nullptr: absent
    double Limit;
    bool Active;
    const char* Saved;
  };
  for (const Case& C : std::vector<Case>{{"-20", 20, false, "-20"},
                                         {nullptr, 100, false, "-100"},
                                         {"12.5", 12.5, true, "12.5"},
                                         {"fast", 100, false, "-100"}}) {
    SCOPED_TRACE(C.Stored ? C.Stored : "absent");
    if (C.Stored)
      Store->WriteString("Main", "GlobalSpeedLimit", C.Stored);
    else
      Store->DeleteKey("Main", "GlobalSpeedLimit");
    L().LoadSettings();
    EXPECT_DOUBLE_EQ(L().GlobalLimit(), C.Limit);
    EXPECT_EQ(L().GlobalLimitActive(), C.Active);
    L().SaveSettings();
    EXPECT_EQ(Store->ReadString("Main", "GlobalSpeedLimit", "?"), C.Saved);
  }
  Store->WriteString("GroupSpeedLimits", "Words", "abc");
  Store->WriteString("GroupSpeedLimits", "Fast", "-1");
  Store->WriteString("GroupSpeedLimits", "Slow", "2.5");
  Store->WriteString("GroupSpeedLimits", "None", "0");
  L().LoadSettings();
  EXPECT_FLOAT_EQ(L().GetGroupLimit(u"Fast"), -1);
  EXPECT_FLOAT_EQ(L().GetGroupLimit(u"Slow"), 2.5);
  EXPECT_FLOAT_EQ(L().GetGroupLimit(u"None"), 0);
  EXPECT_FLOAT_EQ(L().GetGroupLimit(u"Words"), 0);
  EXPECT_EQ(L().GroupIndexOf(tProfile(nullptr, u"Words x")), -1);  // skipped, not known
  L().SetGroupLimit(u"Slow", false, 4);
  L().SaveSettings();
  EXPECT_EQ(Store->ReadString("GroupSpeedLimits", "Slow", ""), "4");
  EXPECT_EQ(Store->ReadString("GroupSpeedLimits", "Fast", ""), "-1");
}

TEST_F(SpeedLimiterTest, TheServerCountsEachClientOnceAndForgetsAGoneOne) {
  L().MakeServer();
  L().AddClient(7);
  L().StatusTimerTimer();  // no module: nothing is sent, the timer is off again
  EXPECT_FALSE(L().StatusTimerEnabled());
  // A client's numbers: a change makes the server pass them on ...
  L().ReceiveStatus(FromClient("Backup", 3, 1, 2), 7);
  EXPECT_TRUE(L().StatusTimerEnabled());
  L().StatusTimerTimer();
  EXPECT_EQ(L().TotalJobCount(), 2);
  EXPECT_EQ(L().GroupJobCount(0), 1);
  EXPECT_FLOAT_EQ(L().GetGroupLimit(u"Backup"), 3);
  // ... the same numbers again change nothing.
  L().ReceiveStatus(FromClient("Backup", 3, 1, 2), 7);
  EXPECT_FALSE(L().StatusTimerEnabled());
  // Another server's message, or a second client, is told apart.
  L().ReceiveStatus(FromServer("Backup", 3, 5, 5), 8);
  EXPECT_EQ(L().TotalJobCount(), 2);
  L().ReceiveStatus(FromClient("", 0, 0, 1), 9);
  EXPECT_EQ(L().ClientCount(), 2);
  EXPECT_EQ(L().TotalJobCount(), 3);
  L().RemoveClient(7);
  L().RemoveClient(9);
  EXPECT_EQ(L().ClientCount(), 0);
  EXPECT_EQ(L().TotalJobCount(), 0);
  EXPECT_EQ(L().GroupJobCount(0), 0);
}

// A tick while the channel changes roles (the limiter still a server, the
// channel no longer one) sends nothing and drops nothing: the change stays
// due, and the tick after the roles agree again tells it.
TEST_F(SpeedLimiterTest, AChangeDueWhileTheRolesDisagreeWaitsForTheNextTick) {
  auto Module = std::make_unique<TdmMultiCom>(S.get());
  ASSERT_FALSE(Module->IsServer);
  L().MakeServer();
  tProfile Alpha(nullptr, u"Alpha");
  L().JobStartedCopying(Alpha);
  ASSERT_TRUE(L().StatusTimerEnabled());
  L().StatusTimerTimer();
  EXPECT_TRUE(L().StatusTimerEnabled()) << "the change is still due";
  L().MakeClient();
  L().StatusTimerTimer();
  EXPECT_FALSE(L().StatusTimerEnabled()) << "told once the roles agree";
  L().StatusTimerTimer();
  EXPECT_FALSE(L().StatusTimerEnabled());
  L().JobStoppedCopying(Alpha);
}

// The copier is held to the run's share: with a global limit of 1 MB/s
// shared with a job of another process, 600,000 counted bytes cost the
// direction's clock what they take at half a megabyte a second; without the
// global limit the run's own 1 MB/s holds and the same bytes cost half that.
TEST_F(SpeedLimiterTest, TheCopierPaysForTheBytesOfItsShare) {
  ASSERT_EQ(SharedSpeedLimits(), S->SpeedLimiter.get());
  tProfile P(nullptr, u"Docs");
  P.GetCancelFlagPtr()->store(1);  // a pause ends at once
  P.ObeySpeedLimit = true;         // its own 1 MB/s stays the limit without the global one
  P.SpeedLimit = 1;
  ASSERT_NE(P.Copier, nullptr);
  TFileCopyClass& C = *P.Copier;
  C.CopyingLeftToRight = true;
  C.IsParallelCopier = true;
  L().ReceiveStatus(FromServer("", 0, 0, 1, 1, true), 1);
  L().SetGlobalSpeedLimit(true, 1);
  L().JobStartedCopying(P);
  C.SetupBuffers();
  EXPECT_EQ(C.ChunkSize, 131072);  // a quarter second at 0.5 MB/s
  C.UpdateTransferProgress(false, true, 600000, 600000);
  EXPECT_EQ(C.PausesTaken, 1);
  const int64_t Shared = P.SpeedLimiters[0].PaidUntilUs;

  L().SetGlobalSpeedLimit(false, 1);
  C.LastReportedPosition = 0;
  C.UpdateTransferProgress(false, true, 600000, 600000);
  EXPECT_EQ(C.PausesTaken, 2);
  // The clock was ahead (the first pause ended early): the second count
  // follows on from it.
  EXPECT_EQ(P.SpeedLimiters[0].PaidUntilUs - Shared, 600000LL * 1000000 / 1048576);
  L().JobStoppedCopying(P);
}

TEST_F(SpeedLimiterTest, TwoProcessesShareTheGlobalLimitAndLearnAnExemptGroup) {
  // Ready: the server is up. Result: the server's verdict. Release: this
  // side has seen the shared limit, so the server may end (its end gives
  // this side the whole limit again, which must not come first).
  int Ready[2], Result[2], Release[2];
  ASSERT_EQ(::pipe(Ready), 0);
  ASSERT_EQ(::pipe(Result), 0);
  ASSERT_EQ(::pipe(Release), 0);
  const pid_t Child = ::fork();
  if (Child == 0) {
    // The scheduler's side: serves the channel and copies "Alpha".
    ::close(Release[1]);
    char Code = 'x';
    {
      auto Server = std::make_unique<TdmMultiCom>(S.get());
      Server->ProcessEvents = [this] { Loop.ProcessPending(std::chrono::milliseconds(0)); };
      if (Server->StartAsServer() && L().IsServer()) {
        L().SetGlobalSpeedLimit(true, 10);
        tProfile Alpha(nullptr, u"Alpha");
        L().JobStartedCopying(Alpha);
        const char R = 'r';
        if (::write(Ready[1], &R, 1) == 1) {
          Pump([&] { return L().GetGroupLimit(u"Fast") == -1 && L().RunSpeedLimit(Alpha, false) == 5; }, 120000);
          tProfile Fast(nullptr, u"Fast Copy");
          (void)L().AssignGroupIndex(Fast);
          Code = L().RunSpeedLimit(Alpha, false) != 5                   ? 'a'
                 : L().RunSpeedLimit(Fast, false) != kNoSharedLimit ? 'f'
                                                                        : 'k';
          (void)!::write(Result[1], &Code, 1);
          // Serves on until the other side is done with it (or is gone).
          pollfd Released{Release[0], POLLIN, 0};
          Pump([&] { return ::poll(&Released, 1, 0) != 0; }, 120000);
        }
      }
    }
    if (Code == 'x') (void)!::write(Result[1], &Code, 1);
    ::_exit(0);
  }
  // However this side ends, the server is let go and the pipes are closed.
  struct TLetGo {
    int* Fds[3];
    ~TLetGo() {
      const char Go = 'g';
      (void)!::write(Fds[2][1], &Go, 1);
      for (int* F : Fds) ::close(F[0]), ::close(F[1]);
    }
  } LetGo{{Ready, Result, Release}};
  char R;
  ASSERT_EQ(::read(Ready[0], &R, 1), 1);
  // This process copies "Beta" and exempts the group "Fast".
  L().SetGlobalSpeedLimit(true, 10);
  L().SetGroupLimit(u"Fast", true, -1);
  tProfile Beta(nullptr, u"Beta");
  L().JobStartedCopying(Beta);
  auto Client = std::make_unique<TdmMultiCom>(S.get());
  Client->ProcessEvents = [this] { Loop.ProcessPending(std::chrono::milliseconds(0)); };
  // A server slowed down by a loaded machine may miss a connect's 2 s: the
  // client tries again, as its connect timer does.
  bool Connected = false;
  Pump([&] { return Connected = Client->ConnectAsClient(); }, 120000);
  ASSERT_TRUE(Connected);
  Pump([&] { return L().RunSpeedLimit(Beta, false) == 5; }, 120000);
  EXPECT_FLOAT_EQ(static_cast<float>(L().RunSpeedLimit(Beta, false)), 5);
  std::atomic<char> Code{'?'};
  // The server gives its verdict; this side keeps answering meanwhile.
  std::thread Reader([&] {
    char C = '-';
    (void)!::read(Result[0], &C, 1);
    Code.store(C);
  });
  Pump([&] { return Code.load() != '?'; }, 120000);
  Reader.join();
  EXPECT_EQ(Code.load(), 'k');
  const char Go = 'g';
  ASSERT_EQ(::write(Release[1], &Go, 1), 1);
  int Status = 0;
  ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
  // The server's jobs are gone with it: this side gets the whole limit.
  Pump([&] { return L().RunSpeedLimit(Beta, false) == 10; }, 120000);
  EXPECT_FLOAT_EQ(static_cast<float>(L().RunSpeedLimit(Beta, false)), 10);
  L().JobStoppedCopying(Beta);
}

}  // namespace
