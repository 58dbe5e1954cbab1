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
  void SetTrayStatus(const std::string& Text) override { TrayTexts.push_back(Text); }
  // Writes Exported as the profile's file (nothing when empty: a failure).
  bool ExportProfileFile(const std::string& Name, const std::string& Path) override {
    ExportedNames.push_back(Name);
    ExportPaths.push_back(Path);
    if (Exported.empty()) return false;
    testsupport::WriteFile(Path, Exported);
    return true;
  }
  std::vector<std::string> TrayTexts, ExportedNames, ExportPaths;
  std::string Exported;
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

namespace {

TEST_F(SyncPipeServerTest, OneProfilesSettingsGoToTheAskingClientOnlyWithRemoteEditing) {
  Connect();
  auto Ask = [&](const std::string& Name, const std::string& Password) {
    TSchedulerPipeRecord R;
    R.Command = msgGetProfileINI;
    R.StatusText = Name;
    R.RemotePassword = ScrambleString(Password, false);
    const size_t From = Got.size();
    Send(PackSchedulerPipeRecord(R));
    return From;
  };
  auto Profiles = [&](size_t From) {
    std::vector<std::string> Out;
    for (size_t I = From; I < Got.size(); ++I) {
      std::string Name, Text;
      if (ReadListMessage(Got[I], Name, Text) && Name == "CorvelleFileSynchronizer.Profile")
        Out.push_back(Text.substr(0, Text.find_last_not_of(' ') + 1));
    }
    return Out;
  };
  auto Cannot = [&](size_t From) {
    int N = 0;
    for (const auto& R : Records(From)) N += R.Status == tsaCannotSendINI;
    return N;
  };
  Host.Exported = "[Profiles]\nopt_Docs=x\n";
  // Remote editing off, or on without its password: nothing at all.
  size_t From = Ask("Docs", "pw");
  EXPECT_EQ(Got.size(), From);
  Host.Editing = true;
  Host.Password = "pw";
  From = Ask("Docs", "wrong");
  EXPECT_EQ(Got.size(), From);
  EXPECT_TRUE(Host.ExportedNames.empty());
  // The right password: the file's bytes, and the private copy is gone.
  From = Ask("Docs", "pw");
  EXPECT_EQ(Profiles(From), std::vector<std::string>{Host.Exported});
  EXPECT_EQ(Cannot(From), 0);
  ASSERT_EQ(Host.ExportedNames, std::vector<std::string>{"Docs"});
  const std::string Path = Host.ExportPaths[0];
  EXPECT_NE(Path.find("/tarvexportDocs."), std::string::npos) << Path;
  EXPECT_NE(::access(Path.c_str(), F_OK), 0);
  EXPECT_NE(::access(Path.substr(0, Path.rfind('/')).c_str(), F_OK), 0);
  // A profile that cannot be exported: status 23, no profile message.
  Host.Exported.clear();
  From = Ask("Missing", "pw");
  EXPECT_TRUE(Profiles(From).empty());
  EXPECT_EQ(Cannot(From), 1);
}

TEST_F(SyncPipeServerTest, TrayTextsAndProfilesHandedOverForTheUser) {
  SetTable({Entry("A", Now + 1), Entry("Logon", MarkerWaitingForLogOn)});
  Connect();
  TSchedulerPipeRecord Tray;
  Tray.Command = msgTrayStatus;
  Tray.StatusMessage = "Backup finished";
  Send(PackSchedulerPipeRecord(Tray));
  EXPECT_EQ(Host.TrayTexts, std::vector<std::string>{"Backup finished"});
  const TDateTime Start = Now + 120 * kSec;
  for (const std::string& Name : {std::string("Logon"), std::string("Unknown")}) {
    TSchedulerPipeRecord R;
    R.Command = msgRunUserProfile;
    R.UserProfileName = Name;
    R.ProgressText = "alice";
    R.StatusMessage = "/home/alice/.config";
    R.ResultText = "/home/alice/.local/share";
    R.ChangedProfileName = "/home/alice";
    R.NextRun = Start;
    Send(PackSchedulerPipeRecord(R));
  }
  ASSERT_EQ(Sched->Schedule.size(), 2u);
  EXPECT_EQ(Sched->Schedule[1].schNextRun, Start);
  EXPECT_EQ(Sched->Schedule[0].schNextRun, Now + 1);
  EXPECT_EQ(WideToUtf8(Sched->UserRunName), "alice");
  EXPECT_EQ(WideToUtf8(Sched->UserRunProfileFolder), "/home/alice");
  EXPECT_EQ(WideToUtf8(Sched->UserRunLocalAppData), "/home/alice/.local/share");
  // The user's folder is no edited profile: the table is not reloaded.
  EXPECT_EQ(Sched->Requests & RequestReload, 0u);
}

}  // namespace

namespace {

TEST_F(SyncPipeServerTest, ADeferredStopAndClosePipeLeavesTheMainNameToAnotherScheduler) {
  Connect();
  // Stopped: carried out at once, the pipe keeps its name.
  Send(Command(msgStopTimerAndClosePipe));
  EXPECT_EQ(Server.Pipe.PipeName(), kTestPipe);
  // Running: the next pass stops the scheduler and moves the pipe.
  Sched->Active = true;
  Sched->Timer1.SetEnabled(true);
  Send(Command(msgStopTimerAndClosePipe));
  EXPECT_EQ(Server.Pipe.PipeName(), kTestPipe);
  Sched->Timer1Timer();
  EXPECT_FALSE(Sched->Active);
  EXPECT_EQ(Server.Pipe.PipeName(), kSchedulerSecondaryPipe);
  EXPECT_TRUE(Server.PipeCreatedOK());
  // A plain stop does not move it.
  ASSERT_TRUE(Server.UseMainPipe());
  Sched->Active = true;
  Sched->Timer1.SetEnabled(true);
  Sched->Requests = 1u << msgStopTimer;
  Sched->Timer1Timer();
  EXPECT_EQ(Server.Pipe.PipeName(), kSchedulerMainPipe);
}

}  // namespace

namespace {

// Counts the closes of its host window.
class ClosingScheduler : public TRecordingScheduler {
 public:
  int Closes = 0;
  void CloseHostForm() override { ++Closes; }
};

TEST_F(SchedulerFixture, AtTheSessionsEndThePassClosesTheSchedulerProgramsWindowAndStaysOff) {
  auto* P = new ClosingScheduler();
  S.reset(P);
  for (const bool Publish : {false, true}) {
    SCOPED_TRACE(Publish);
    SetTable({Entry("Due" + std::to_string(Publish), Now - kSec)});
    P->PublishStatus = Publish;
    P->Closes = 0;
    P->ThreadStarts.clear();
    P->Active = true;
    P->Timer1.SetEnabled(true);
    TdmScheduler::ShutdownFlag = true;
    P->Timer1Timer();
    TdmScheduler::ShutdownFlag = false;
    // The scheduler program's window closes once and nothing starts; the
    // main program's scheduler has no such step. The timer is off either way.
    EXPECT_EQ(P->Closes, Publish ? 1 : 0);
    EXPECT_EQ(P->ThreadStarts.empty(), Publish);
    EXPECT_FALSE(P->Timer1.Enabled());
  }
}

}  // namespace
