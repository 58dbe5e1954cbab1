// The scheduler program's main pipe server with a real client of this
// process: the record a new client gets, the framing of command messages,
// deferral of stop commands to the next work pass, the table, the
// remote-editing replies, the settings-file check and a failing command.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/NxScramble.h"
#include "foundation/NxUtils_exceptions.h"
#include "scheduling/SyncPipeClient.h"
#include "scheduling/SyncPipeServer.h"
#include "tests/scheduling/SchedulerTestSupport.h"

namespace {

constexpr uint32_t kTestPipe = FourCharCodeFromChars("KVTS");

class PipeHost : public ISchedulerPipeHost {
 public:
  bool Editing = false;
  std::string Password;
  int Quits = 0, SettingsReads = 0, Cancels = 0;
  bool SettingsThrow = false;
  std::vector<std::string> Switched, Stopped;
  void QuitProgram() override { ++Quits; }
  void ReadProgramSettings() override {
    ++SettingsReads;
    if (SettingsThrow) throw std::runtime_error("settings unreadable");
  }
  bool RemoteEditingAllowed() const override { return Editing; }
  std::string RemoteEditingPassword() const override { return Password; }
  void CancelRunningProfile() override { ++Cancels; }
  void SwitchSettingsFile(const std::string& Path) override { Switched.push_back(Path); }
  void StopProfileEverywhere(const std::string& Name) override { Stopped.push_back(Name); }
};

// The status window's scheduler as far as the pipe sees it: it refuses to
// close (a window is shown) and forwards every status to the clients.
class PipeScheduler : public TRecordingScheduler {
 public:
  TdmSyncPipeServer* Server = nullptr;
  bool MayClose() override { return false; }
  void ShowStatus(bool Internal, uint8_t Kind, const std::string& Name, const std::string& Text) override {
    TRecordingScheduler::ShowStatus(Internal, Kind, Name, Text);
    if (Server != nullptr) Server->SendNotificationToClients(Kind, Name, Text, -1);
  }
};

class SyncPipeServerTest : public SchedulerFixture {
 protected:
  void SetUp() override {
    SchedulerFixture::SetUp();
    auto* P = new PipeScheduler();
    S.reset(P);
    Sched = P;
    P->Server = &Server;
    Server.Scheduler = P;
    Server.Host = &Host;
    P->PublishStatus = true;
    P->PipeServer = &Server;
    Server.Pipe.SetPipeName(kTestPipe);
    Server.Pipe.SetActive(true);
    ASSERT_TRUE(Server.PipeCreatedOK());
    Client.SetPipeName(kTestPipe);
    Client.SetServerName(",Vespertask,");
    Client.OnPipeMessage = [this](void*, TPipeId, const std::string& D) { Got.push_back(D); };
  }
  void TearDown() override {
    Client.Disconnect();
    Server.Pipe.SetActive(false);
    SchedulerFixture::TearDown();
  }
  void Pump(const std::function<bool()>& Done, int Ms = 10000) {
    const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    while (!Done() && std::chrono::steady_clock::now() < End) Loop.ProcessPending(std::chrono::milliseconds(10));
  }
  void Connect() {
    ASSERT_TRUE(Client.Connect(2000));
    Pump([&] { return !Got.empty() && Server.Pipe.ClientCount() == 1; });
    ASSERT_EQ(Got.size(), 1u);
  }
  static std::string Command(uint8_t Code, uint32_t Sender = 0) {
    TSchedulerPipeRecord R;
    R.Command = Code;
    R.SenderId = Sender;
    return PackSchedulerPipeRecord(R);
  }
  // Sends Data and waits until the server handled it (a marker record
  // whose sender id lands in ClientIds follows it in a message of its own).
  void Send(const std::string& Data) {
    const uint32_t Marker = ++marker_ + 1000;
    ASSERT_TRUE(Client.Write(Data.data(), Data.size()));
    const std::string M = Command(0, Marker);
    ASSERT_TRUE(Client.Write(M.data(), M.size()));
    Pump([&] { return !Server.ClientIds.empty() && Server.ClientIds.back() == Marker; });
    ASSERT_FALSE(Server.ClientIds.empty());
    ASSERT_EQ(Server.ClientIds.back(), Marker);
    Pump([] { return false; }, 50);  // the answers on their way
  }
  std::vector<TSchedulerPipeRecord> Records(size_t From = 0) const {
    std::vector<TSchedulerPipeRecord> Out;
    for (size_t I = From; I < Got.size(); ++I)
      if (Got[I].size() == SchedulerPipeRecordSize)
        Out.push_back(UnpackSchedulerPipeRecord(reinterpret_cast<const uint8_t*>(Got[I].data())));
    return Out;
  }
  std::vector<std::string> ListTexts(size_t From = 0) const {
    std::vector<std::string> Out;
    for (size_t I = From; I < Got.size(); ++I) {
      std::string Name, Text;
      if (ReadListMessage(Got[I], Name, Text)) Out.push_back(Text.substr(0, Text.find_last_not_of(' ') + 1));
    }
    return Out;
  }

  PipeHost Host;
  PipeScheduler* Sched = nullptr;
  TdmSyncPipeServer Server;
  TPipeClient Client{"Main program"};
  std::vector<std::string> Got;

 private:
  uint32_t marker_ = 0;
};

TEST_F(SyncPipeServerTest, ANewClientGetsTheRecordAndMessagesAreSplitIntoRecords) {
  Server.UpdateRecord([](TSchedulerPipeRecord& R) {
    R.SchedulerActive = true;
    R.Status = tsaCloseMainProgram;  // a one-time request is not repeated
  });
  Connect();
  ASSERT_EQ(Got[0].size(), SchedulerPipeRecordSize);
  EXPECT_EQ(Got[0][4], 1);
  EXPECT_EQ(Got[0][1095], 0);
  // Two records in one message are both executed, in order.
  Send(Command(0, 7) + Command(0, 8));
  ASSERT_GE(Server.ClientIds.size(), 3u);
  EXPECT_EQ(Server.ClientIds[0], 7u);
  EXPECT_EQ(Server.ClientIds[1], 8u);
  // A length that is no whole number of records is no command: dropped.
  for (size_t Size : {SchedulerPipeRecordSize - 1, SchedulerPipeRecordSize + 1}) {
    std::string Odd = Command(0, 99);
    Odd.resize(Size, '\0');
    const int32_t Before = Server.DroppedMessages;
    Send(Odd);
    EXPECT_EQ(Server.DroppedMessages, Before + 1) << Size;
  }
  for (uint32_t Id : Server.ClientIds) EXPECT_NE(Id, 99u);
  // A sender id of 0 is never recorded.
  for (uint32_t Id : Server.ClientIds) EXPECT_NE(Id, 0u);
}

TEST_F(SyncPipeServerTest, StopWhileRunningWaitsForTheNextPassAndWhileStoppedAnswersAtOnce) {
  Connect();
  Sched->Active = true;
  Sched->Timer1.SetEnabled(true);
  Send(Command(msgStopTimer));
  EXPECT_EQ(Sched->Requests, 1u << msgStopTimer);
  EXPECT_TRUE(Sched->Active);
  EXPECT_EQ(Sched->Count(StatusStopped), 0);
  Sched->Timer1Timer();
  EXPECT_FALSE(Sched->Active);
  EXPECT_FALSE(Sched->Timer1.Enabled());
  EXPECT_EQ(Sched->Requests, 0u);
  EXPECT_EQ(Sched->Count(StatusStopped), 2);  // StopScheduler's and the pass's
  EXPECT_NE(TimerLogText().find("Stopping Scheduler"), std::string::npos);
  bool SawReason = false;
  for (const auto& St : Sched->Statuses) SawReason |= St.Text == "Stopped By User";
  EXPECT_TRUE(SawReason);
  EXPECT_FALSE(Server.RecordCopy().SchedulerActive);

  // Stopped: the command is carried out at once; the clients hear
  // tsaStopped with the user's name.
  const size_t From = Got.size();
  Send(Command(msgStopTimer));
  EXPECT_EQ(Sched->Requests, 0u);
  const auto Heard = Records(From);
  ASSERT_FALSE(Heard.empty());
  EXPECT_EQ(Heard.back().Status, tsaStopped);
  EXPECT_EQ(Heard.back().StatusArg, UserNameAtStart());
  EXPECT_FALSE(Heard.back().ProfileRunning);
  // The other deferred codes while running; a start while running is not.
  Sched->Active = true;
  Sched->Timer1.SetEnabled(true);
  for (uint8_t Code : std::vector<uint8_t>{msgUpdateProfileListAndStartTimer, msgEndTimerProcess, 7, msgStopTimerAndClosePipe}) {
    Sched->Requests = 0;
    Send(Command(Code));
    EXPECT_EQ(Sched->Requests, 1u << Code) << int(Code);
  }
  EXPECT_EQ(Host.Quits, 0);
  Sched->Requests = 0;
  Sched->Timer1.SetEnabled(false);
  Sched->Active = false;
}

TEST_F(SyncPipeServerTest, EnquireGridSendsTheTableOrNoScheduledProfiles) {
  Connect();
  size_t From = Got.size();
  Send(Command(msgEnquireGrid));
  bool Empty = false;
  for (const auto& R : Records(From)) Empty |= R.Status == tsaNoScheduledProfiles;
  EXPECT_TRUE(Empty);
  SetTable({Entry("A", Now + 1), Entry("B", Now + 2)});
  From = Got.size();
  Send(Command(msgEnquireGrid));
  int Tables = 0;
  for (size_t I = From; I < Got.size(); ++I) {
    if (Got[I].size() != 2 * ScheduleEntrySize) continue;
    ++Tables;
    const TSchedulerMessageParts Parts = SplitSchedulerMessage(Got[I]);
    ASSERT_EQ(Parts.Table.size(), 2u);
    EXPECT_EQ(Parts.Table[1].schProfileName, "B");
  }
  EXPECT_EQ(Tables, 1);
}

TEST_F(SyncPipeServerTest, RemoteEditingNeedsItsSettingAndItsPassword) {
  Connect();
  auto Ask = [&](const std::string& Password) {
    TSchedulerPipeRecord R;
    R.Command = msgGetProfileList;
    R.RemotePassword = ScrambleString(Password, false);
    const size_t From = Got.size();
    Send(PackSchedulerPipeRecord(R));
    return From;
  };
  const std::string Off = "ERROR: Remote editing is not enabled on this machine (see Program Settings)";
  EXPECT_EQ(ListTexts(Ask("pw")), std::vector<std::string>{Off});
  // Allowed but without a password: refused all the same.
  Host.Editing = true;
  EXPECT_EQ(ListTexts(Ask("")), std::vector<std::string>{Off});
  Host.Password = "pw";
  EXPECT_EQ(ListTexts(Ask("pW")), std::vector<std::string>{"ERROR: Incorrect password"});
  EXPECT_EQ(ListTexts(Ask("pw2")), std::vector<std::string>{"ERROR: Incorrect password"});
  // No profiles: both errors, and status 23 between them.
  size_t From = Ask("pw");
  EXPECT_EQ(ListTexts(From),
            (std::vector<std::string>{"ERROR: There are no profiles on this machine.", "ERROR: Error sending profiles."}));
  bool Cannot = false;
  for (const auto& R : Records(From)) Cannot |= R.Status == tsaCannotSendINI;
  EXPECT_TRUE(Cannot);
  StoreProfile("B", Now + 1);
  StoreProfile("A", Now + 1);
  EXPECT_EQ(ListTexts(Ask("pw")), std::vector<std::string>{"\"A\",\"B\""});
  // The password never travels back in a notice.
  for (const auto& R : Records()) EXPECT_TRUE(R.RemotePassword.empty());
}

TEST_F(SyncPipeServerTest, SettingsFilesMustBeRegularFilesOfTheSender) {
  const std::string Good = Dir.Sub("other.cfg");
  testsupport::WriteFile(Good, "");
  const std::string Link = Dir.Sub("link.cfg");
  ASSERT_EQ(::symlink(Good.c_str(), Link.c_str()), 0);
  const uint32_t Me = ::geteuid();
  struct Case {
    std::string Path;
    uint32_t Uid;
    bool Ok;
  };
  for (const Case& C : {Case{Good, Me, true}, Case{Link, Me, false}, Case{Dir.Path(), Me, false},
                        Case{Dir.Sub("none.cfg"), Me, false}, Case{"other.cfg", Me, false},
                        Case{Good, Me + 1, false}}) {
    SCOPED_TRACE(C.Path);
    EXPECT_EQ(TdmSyncPipeServer::SettingsFileRefusal(C.Path, C.Uid).empty(), C.Ok);
  }
  Connect();
  for (const std::string& Path : {Link, Good}) {
    TSchedulerPipeRecord R;
    R.Command = msgUpdateProfileListWithINI;
    R.SettingsLocation = Path;
    Send(PackSchedulerPipeRecord(R));
  }
  EXPECT_EQ(Host.Switched, std::vector<std::string>{Good});
  EXPECT_NE(TimerLogText().find("Settings file refused (not a regular file): " + Link), std::string::npos);
}

TEST_F(SyncPipeServerTest, AFailingCommandIsLoggedAndTheNextOneRuns) {
  Connect();
  Host.SettingsThrow = true;
  Send(Command(msgUpdateProgramSettings) + Command(msgCancel));
  EXPECT_EQ(Host.SettingsReads, 1);
  EXPECT_EQ(Host.Cancels, 1);
  EXPECT_NE(TimerLogText().find("Pipe command 16 failed: settings unreadable"), std::string::npos);
}

}  // namespace
