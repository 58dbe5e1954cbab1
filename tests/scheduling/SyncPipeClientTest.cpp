// Tests of the main program's end of the scheduler program's pipes: commands
// over the main and the secondary pipe, status records and the profile
// table coming back, a disconnect of either pipe, stopping a profile through
// the scheduler program, and the answers to remote-editing clients. The
// scheduler program's end is a real pipe server of this process.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "scheduling/SyncPipeClient.h"
#include "tests/scheduling/SchedulerTestSupport.h"

namespace {

// The bytes of one record, with no header or separator added. Results can therefore be joined with
// + into a message of several table entries.
std::string PackScheduleEntry(const TScheduleEntry& E) {
  const TScheduleEntryRecord R = WriteScheduleEntry(E);
  return std::string(reinterpret_cast<const char*>(R.data()), R.size());
}

// Stands in for the main window: it keeps what the channel reports, and its two flags decide how
// the channel treats it.
class RecordingWindow : public ISchedulerChannelHost {
 public:
  // When false, SendSchedulerCommand returns false even if the pipes are connected.
  bool Available = true;
  bool Foreground = false;
  struct Shown {
    uint8_t Status;
    std::string Arg, Message;
  };
  std::vector<Shown> Statuses;
  // One element per delivery, so an empty table that was delivered differs from no delivery at
  // all.
  std::vector<std::vector<TScheduleEntry>> Tables;
  bool ExternalSchedulerAvailable() const override { return Available; }
  bool ShowsForegroundScheduler() const override { return Foreground; }
  uint32_t SenderId() const override { return 4242; }
  void ShowSchedulerStatus(uint8_t Status, const std::string& Arg, const std::string& Message) override {
    Statuses.push_back({Status, Arg, Message});
  }
  void SetSchedulerTable(std::vector<TScheduleEntry> Table) override { Tables.push_back(std::move(Table)); }
};

// Holds both ends in one process: the channel under test is global, the two servers are members.
// Neither server is active after SetUp; each test activates those it needs.
class SyncPipeClientTest : public SchedulerFixture {
 protected:
  void SetUp() override {
    SchedulerFixture::SetUp();
    // The channel keeps a plain pointer to a member of this fixture, so TearDown has to clear it.
    SchedulerChannelHost = &Window;
    ASSERT_TRUE(StartSchedulerChannel());
    for (TPipeServer* P : {&Main, &Secondary}) {
      // P is captured by value because the handler outlives the loop variable.
      P->OnPipeMessage = [this, P](void*, TPipeId Id, const std::string& D) {
        (P == &Main ? GotMain : GotSecondary).push_back(D);
        // Shared by both pipes: a test that answers through Main needs its latest message to have
        // come over Main.
        LastClient = Id;
      };
    }
    Main.SetPipeName(SchedulerMainPipeName);
    Secondary.SetPipeName(SchedulerSecondaryPipeName);
  }
  void TearDown() override {
    // The channel ends while Window is still its host, and the servers stop before the base class
    // takes Loop away as the main thread's loop.
    DoneSchedulerChannel();
    SchedulerChannelHost = nullptr;
    Main.SetActive(false);
    Secondary.SetActive(false);
    SchedulerFixture::TearDown();
  }
  // Running out of time is not reported here, so callers check the condition again afterwards. A
  // condition that already holds processes no events.
  void Pump(const std::function<bool()>& Done, int Ms = 5000) {
    const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    while (!Done() && std::chrono::steady_clock::now() < End) Loop.ProcessPending(std::chrono::milliseconds(10));
  }
  // A wrong number of records fails the test but doesn't end it; with none, a default record comes
  // back so the caller can go on.
  static TSchedulerPipeRecord Only(const std::string& Data) {
    const TSchedulerMessageParts P = SplitSchedulerMessage(Data);
    EXPECT_EQ(P.Records.size(), 1u);
    return P.Records.empty() ? TSchedulerPipeRecord{} : P.Records[0];
  }

  RecordingWindow Window;
  TPipeServer Main{"SchedulerMain"}, Secondary{"SchedulerSecondary"};
  std::vector<std::string> GotMain, GotSecondary;
  TPipeId LastClient = 0;
};

TEST_F(SyncPipeClientTest, CommandsGoOverTheirPipesOnlyToARunningScheduler) {
  // No scheduler program: the command is dropped, nothing waits.
  EXPECT_FALSE(SendSchedulerCommand(msgStartTimer, true, 4, false));
  Main.SetActive(true);
  Secondary.SetActive(true);
  ASSERT_TRUE(Main.Active() && Secondary.Active());
  // Without connecting first nothing goes out.
  EXPECT_FALSE(SendSchedulerCommand(msgEnquireGrid, false, 0, false));
  struct Case {
    uint8_t Command, Channel;
    bool Secondary;
  };
  // Of these channels only 1 takes the secondary pipe; 0, 3 and 4 take the main one.
  for (const Case& C : std::vector<Case>{{msgEndTimerProcess, 3, false},
                                         {msgStartTimer, 1, true},
                                         {msgStartTimer, 4, false},
                                         {msgStopTimer, 0, false}}) {
    SCOPED_TRACE(std::to_string(C.Command) + " on " + std::to_string(C.Channel));
    std::vector<std::string>& Got = C.Secondary ? GotSecondary : GotMain;
    // The lists keep the messages of earlier cases, so each case waits for exactly one more than
    // before.
    const size_t Before = Got.size();
    EXPECT_TRUE(SendSchedulerCommand(C.Command, true, C.Channel, true));
    Pump([&] { return Got.size() == Before + 1; });
    ASSERT_EQ(Got.size(), Before + 1);
    const TSchedulerPipeRecord R = Only(Got.back());
    EXPECT_EQ(R.Command, C.Command);
    EXPECT_EQ(R.SenderId, 4242u);
  }
  EXPECT_EQ(GotMain.size(), 3u);  // channel 3 went once, over the main pipe
  // A window that may not use the scheduler program sends nothing.
  Window.Available = false;
  EXPECT_FALSE(SendSchedulerCommand(msgStopTimer, true, 0, false));
}

TEST_F(SyncPipeClientTest, StatusRecordsAndTheTableReachTheWindowAndItsEndIsShown) {
  Main.SetActive(true);
  // The client has to speak first: its message supplies the id that the writes below are addressed
  // to.
  ASSERT_TRUE(SendSchedulerCommand(msgEnquireGrid, true, 0, false));
  Pump([&] { return !GotMain.empty(); });
  ASSERT_NE(LastClient, 0u);
  // Two status records in one message, in order; then a table of two.
  TSchedulerPipeRecord A, B;
  A.Status = 4;
  A.StatusArg = "user";
  A.StatusMessage = "Scheduler is running";
  B.Status = 19;
  B.StatusArg = "Docs";
  const std::string Two = PackSchedulerPipeRecord(A) + PackSchedulerPipeRecord(B);
  ASSERT_TRUE(Main.Write(Two.data(), Two.size(), LastClient));
  TScheduleEntry E1, E2;
  E1.schProfileName = "Docs";
  E2.schProfileName = "Photos";
  const std::string Table = PackScheduleEntry(E1) + PackScheduleEntry(E2);
  ASSERT_TRUE(Main.Write(Table.data(), Table.size(), LastClient));
  // A status record and a table entry together are skipped whole.
  const std::string Odd = PackSchedulerPipeRecord(A) + PackScheduleEntry(E1);
  ASSERT_TRUE(Main.Write(Odd.data(), Odd.size(), LastClient));
  TSchedulerPipeRecord None;
  // This status arrives as an empty table plus tsaUpdateGrid, while SchedulerRecord() keeps the
  // status as it was sent.
  None.Status = tsaNoScheduledProfiles;
  const std::string Empty = PackSchedulerPipeRecord(None);
  ASSERT_TRUE(Main.Write(Empty.data(), Empty.size(), LastClient));
  // Two status records, one update for the table and one for the empty table make 4. The mixed
  // message was written before the last one, so had it been reported, the count or the order would
  // be off.
  Pump([&] { return Window.Statuses.size() == 4; });
  ASSERT_EQ(Window.Statuses.size(), 4u);
  EXPECT_EQ(Window.Statuses[0].Status, 4);
  EXPECT_EQ(Window.Statuses[0].Message, "Scheduler is running");
  EXPECT_EQ(Window.Statuses[1].Arg, "Docs");
  EXPECT_EQ(Window.Statuses[2].Status, tsaUpdateGrid);
  EXPECT_EQ(Window.Statuses[3].Status, tsaUpdateGrid);
  ASSERT_EQ(Window.Tables.size(), 2u);
  ASSERT_EQ(Window.Tables[0].size(), 2u);
  EXPECT_EQ(Window.Tables[0][1].schProfileName, "Photos");
  EXPECT_TRUE(Window.Tables[1].empty());
  EXPECT_EQ(SchedulerRecord().Status, tsaNoScheduledProfiles);

  // With the foreground scheduler shown, reports only change the record.
  Window.Foreground = true;
  ASSERT_TRUE(Main.Write(Two.data(), Two.size(), LastClient));
  // The record held tsaNoScheduledProfiles until now, so 19 can only come from the second record
  // of this write.
  Pump([&] { return SchedulerRecord().Status == 19; });
  EXPECT_EQ(SchedulerRecord().StatusArg, "Docs");
  EXPECT_EQ(Window.Statuses.size(), 4u);

  // The secondary pipe's end changes nothing; the main pipe's shows the
  // scheduler program as gone.
  Secondary.SetActive(true);
  // Opens the secondary connection, so that there is one to lose.
  ASSERT_TRUE(SendSchedulerCommand(msgStartTimer, true, 1, false));
  Secondary.SetActive(false);
  // No status announces this loss, so the wait looks at the client's own connection state.
  Pump([&] { return !dmSyncPipeClient->Pipe2.Connected(); });
  EXPECT_EQ(Window.Statuses.size(), 4u);
  Main.SetActive(false);
  // Foreground is still true here: unlike a report, the loss of the main pipe is shown even then.
  Pump([&] { return Window.Statuses.size() == 5; });
  ASSERT_EQ(Window.Statuses.size(), 5u);
  EXPECT_EQ(Window.Statuses[4].Status, tsaTerminating);
  EXPECT_FALSE(dmSyncPipeClient->Pipe1.Connected());
}

TEST_F(SyncPipeClientTest, StoppingAProfileWithoutChannelsAsksTheSchedulerProgram) {
  Main.SetActive(true);
  // Nothing has connected to the pipe before this call, so the command's arrival also shows that
  // stopping a profile opens the connection itself.
  S->StopProfile(u"Docs");
  Pump([&] { return !GotMain.empty(); });
  ASSERT_EQ(GotMain.size(), 1u);
  const TSchedulerPipeRecord R = Only(GotMain[0]);
  EXPECT_EQ(R.Command, msgCancelProfile);
  EXPECT_EQ(R.CancelProfileName, "Docs");
}

TEST_F(SyncPipeClientTest, RemoteEditingClientsGetTheProfileListOrAnError) {
  TPipeServer Server("Lists");
  Server.SetPipeName(FourCharCodeFromChars("KVLT"));
  EXPECT_FALSE(SendErrorToClients(u"x", &Server));  // not active
  Server.SetActive(true);
  TPipeClient Editor("Editor");
  Editor.SetPipeName(FourCharCodeFromChars("KVLT"));
  Editor.SetServerName(",Vespertask,");
  std::vector<std::string> Lists;
  Editor.OnPipeMessage = [&](void*, TPipeId, const std::string& D) {
    std::string Name, Text;
    if (ReadListMessage(D, Name, Text)) Lists.push_back(Text);
  };
  ASSERT_TRUE(Editor.Connect(2000));
  // The server must have counted the editor before anything is sent, or the first error could miss
  // it.
  Pump([&] { return Server.ClientCount() == 1; });
  // With no profile stored the call fails, yet the editor still gets two messages: the reason,
  // then the general error. With the list sent below that makes the 3 awaited.
  EXPECT_FALSE(SendProfileList(&Server));
  StoreProfile("Docs", Now + 1);
  StoreProfile("My \"Photos\"", Now + 1);
  EXPECT_TRUE(SendProfileList(&Server));
  Pump([&] { return Lists.size() == 3; });
  ASSERT_EQ(Lists.size(), 3u);
  // Trailing spaces are cut before comparing. For a text of spaces only, find_last_not_of gives
  // npos, and npos + 1 is 0, so the result is an empty string and not an exception.
  EXPECT_EQ(Lists[0].substr(0, Lists[0].find_last_not_of(' ') + 1), "ERROR: There are no profiles on this machine.");
  EXPECT_EQ(Lists[1].substr(0, Lists[1].find_last_not_of(' ') + 1), "ERROR: Error sending profiles.");
  EXPECT_NE(Lists[2].find("\"Docs\""), std::string::npos);
  // Looks for the bare word, so the test doesn't depend on how the quotes inside that name are
  // written.
  EXPECT_NE(Lists[2].find("Photos"), std::string::npos);
}

}  // namespace
