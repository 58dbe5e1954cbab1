// The scheduler program's side of the MultiCom channel: its join (server
// or forwarding client, asking a server process of this user to yield),
// notifications handed over inline or through a private file, a stop
// request for its own run and enquiries that always ask directly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/LockFolder.h"
#include "scheduling/MultiCom.h"
#include "scheduling/UserNotificationTransport.h"
#include "tests/scheduling/SchedulerTestSupport.h"

namespace {

bool Exists(const std::string& Path) {
  struct stat St {};
  return ::lstat(Path.c_str(), &St) == 0;
}

class SchedulerChannel : public SchedulerFixture {
 protected:
  void TearDown() override {
    SetProcessRoleTag("");
    SchedulerFixture::TearDown();
  }
  void Pump(const std::function<bool()>& Done, int Ms = 10000) {
    const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    while (!Done() && std::chrono::steady_clock::now() < End) Loop.ProcessPending(std::chrono::milliseconds(10));
  }
  std::unique_ptr<TdmMultiCom> Module(TdmScheduler* Host, bool SchedulerProgram = true) {
    auto M = std::make_unique<TdmMultiCom>(Host);
    M->ProcessEvents = [this] { Loop.ProcessPending(std::chrono::milliseconds(0)); };
    M->SchedulerProgram = SchedulerProgram;
    return M;
  }
  static std::string Letters(size_t N) {
    std::string S;
    for (size_t I = 0; I < N; ++I) S += static_cast<char>('a' + I % 26);
    return S;
  }
  // Files with the notification suffix in the private folder.
  static int NotificationFiles() {
    int N = 0;
    if (DIR* D = ::opendir(PrivateLockFolder().c_str())) {
      while (const dirent* E = ::readdir(D)) {
        const std::string Name = E->d_name;
        N += Name.size() > 4 && Name.compare(Name.size() - 4, 4, ".$$$") == 0;
      }
      ::closedir(D);
    }
    return N;
  }
};

TEST_F(SchedulerChannel, TheFirstSchedulerBecomesTheServerWithoutAskingAnybody) {
  auto M = Module(S.get());
  EXPECT_TRUE(M->StartServer(true, true));
  EXPECT_TRUE(M->IsServer);
  EXPECT_TRUE(M->MultiPipeServer.Active());
  EXPECT_FALSE(M->IsForwardingClient);
  EXPECT_FALSE(M->MultiPipeClient.Connected());
  EXPECT_EQ(M->YieldsSent, 0);
  EXPECT_EQ(M->ServerAttempts, 0);
  EXPECT_EQ(ProcessRoleTag(), "MULTISERV");
  // Force is not used: the log shows it as false.
  const std::string Log = TimerLogText();
  EXPECT_NE(Log.find(" StartServer, Force=N"), std::string::npos);
  EXPECT_NE(Log.find(" IsServer = TRUE!"), std::string::npos);
  EXPECT_EQ(Log.find("Sending yield command"), std::string::npos);
  // A nested call while one runs is refused.
  M->InStartServer = true;
  (void)M->StartServer(false, true);
  M->InStartServer = false;
  EXPECT_NE(TimerLogText().find(" Recursive StartServer Call, ForceServer=N"), std::string::npos);
}

TEST_F(SchedulerChannel, ASecondSchedulerJoinsAServerThatAnswersAsAForwardingClient) {
  auto First = Module(S.get());
  ASSERT_TRUE(First->StartServer(false, true));
  TRecordingScheduler Other;
  auto Second = Module(&Other);
  EXPECT_FALSE(Second->StartServer(false, true));
  EXPECT_TRUE(Second->IsForwardingClient);
  EXPECT_EQ(ProcessRoleTag(), "FORW.CLIE");
  Pump([&] { return First->Subscribers.size() == 1; });
  EXPECT_EQ(First->Subscribers.size(), 1u);
  EXPECT_TRUE(First->IsServer);
  EXPECT_EQ(Second->YieldsSent, 0);
}

// The server process does not answer at first (stopped): the join as a
// client fails, the server pipe cannot be had, the first attempt asks the
// server, which runs again meanwhile, to yield, and the next attempt takes
// the role. The old server rejoins as a forwarding client.
TEST_F(SchedulerChannel, AServerThatDidNotAnswerIsAskedToYieldAndRejoinsAsClient) {
  int Ready[2];
  ASSERT_EQ(::pipe(Ready), 0);
  const pid_t Child = ::fork();
  if (Child == 0) {
    int Rc = 1;
    {
      auto Server = Module(S.get());
      Server->Sleep = [](int Ms) { std::this_thread::sleep_for(std::chrono::milliseconds(Ms)); };
      if (Server->StartServer(false, true)) {
        const char R = 'r';
        if (::write(Ready[1], &R, 1) == 1) {
          Pump([&] { return Server->IsForwardingClient; }, 30000);
          Rc = Server->IsForwardingClient && !Server->IsServer && !Server->MultiPipeServer.Active() ? 0 : 2;
        }
      }
    }
    ::_exit(Rc);
  }
  char R;
  ASSERT_EQ(::read(Ready[0], &R, 1), 1);
  ASSERT_EQ(::kill(Child, SIGSTOP), 0);
  // kill() only wakes one of the child's threads to begin the stop; its
  // pipe thread could still accept and acknowledge a connection until every
  // thread has stopped, which waitpid reports.
  int Stopped = 0;
  ASSERT_EQ(::waitpid(Child, &Stopped, WUNTRACED), Child);
  ASSERT_TRUE(WIFSTOPPED(Stopped));
  auto M = Module(S.get());
  bool Resumed = false;
  M->Sleep = [&](int Ms) {
    if (!Resumed) Resumed = ::kill(Child, SIGCONT) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
  };
  EXPECT_TRUE(M->StartServer(false, true));
  EXPECT_TRUE(Resumed);
  EXPECT_EQ(M->YieldsSent, 1);
  EXPECT_GE(M->ServerAttempts, 1);
  EXPECT_EQ(ProcessRoleTag(), "MULTISERV");
  EXPECT_NE(TimerLogText().find(" Sending yield command, counter=0"), std::string::npos);
  // Serve until the old server has joined as a client and ended.
  int Status = 0;
  pid_t Done = 0;
  Pump([&] { return (Done = ::waitpid(Child, &Status, WNOHANG)) == Child; }, 40000);
  if (Done != Child) {
    ::kill(Child, SIGKILL);
    ::waitpid(Child, &Status, 0);
    FAIL() << "the old server did not rejoin";
  }
  EXPECT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), 0);
  ::close(Ready[0]);
  ::close(Ready[1]);
}

TEST_F(SchedulerChannel, NotificationsTravelInlineUpTo506BytesAndAsAPrivateFileBeyond) {
  struct Case {
    std::string Joined;
    bool ByFile;
  };
  const std::string TwoBytes = "\xC3\xA9";  // a character of two bytes
  const std::vector<Case> Cases = {
      {"Docs\rDone\r" + Letters(300 - 10), false},
      {"Docs\rDone\r" + Letters(506 - 10), false},
      {"Docs\rDone\r" + Letters(507 - 10), true},
      // 254 bytes, then a character that would straddle the name field's
      // end: it moves to the text field, which then holds 252 bytes.
      {"P\rT\r" + Letters(250) + TwoBytes + Letters(250), true},
      {"P\rT\r" + Letters(250) + TwoBytes + Letters(249), false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Joined.size());
    const TMultiComMessage M = UserNotificationMessage(C.Joined);
    EXPECT_EQ(M.Command, mcUserNotification);
    // What the wire carries.
    const TMultiComMessage Wire = UnpackMultiComMessage(reinterpret_cast<const uint8_t*>(PackMultiComMessage(M).data()));
    const std::string Carried = Wire.ProfileName + Wire.Text;
    if (C.ByFile) {
      EXPECT_EQ(Carried.find('\r'), std::string::npos);
      EXPECT_EQ(Carried.rfind(PrivateLockFolder() + "/", 0), 0u) << Carried;
      struct stat St {};
      ASSERT_EQ(::stat(Carried.c_str(), &St), 0);
      EXPECT_EQ(St.st_mode & 0777, 0600u);
      EXPECT_EQ(testsupport::ReadFile(Carried), C.Joined);
    } else {
      EXPECT_EQ(Carried, C.Joined);
    }
    const std::optional<std::string> Got = ReceivedUserNotification(Wire);
    ASSERT_TRUE(Got.has_value());
    EXPECT_EQ(*Got, C.Joined);
    if (C.ByFile) {
      EXPECT_FALSE(Exists(Carried));  // read once, then deleted
    }
  }
  EXPECT_EQ(NotificationFiles(), 0);
}

TEST_F(SchedulerChannel, AReceivedPathIsReadAndDeletedOnlyWhenItIsAPrivateNotificationFile) {
  const std::string Private = PrivateLockFolder();
  const std::string Outside = Dir.Sub("outside.$$$");
  testsupport::WriteFile(Outside, "A\rB\rC");
  const std::string Plain = Private + "/notes.txt";
  testsupport::WriteFile(Plain, "A\rB\rC");
  const std::string Link = Private + "/linked.$$$";
  ASSERT_EQ(::symlink(Outside.c_str(), Link.c_str()), 0);
  const std::string Empty = Private + "/empty.$$$";
  testsupport::WriteFile(Empty, "");
  const std::string Climb = Private + "/../" + Private.substr(Private.rfind('/') + 1) + "/x.$$$";
  testsupport::WriteFile(Private + "/x.$$$", "A\rB\rC");
  const std::string HardLink = Private + "/hard.$$$";
  ASSERT_EQ(::link(Outside.c_str(), HardLink.c_str()), 0);
  struct Case {
    std::string Path, Kept;
  };
  for (const Case& C : std::vector<Case>{{Outside, Outside},
                                         {Plain, Plain},
                                         {Link, Outside},
                                         {Empty, Empty},
                                         {Climb, Private + "/x.$$$"},
                                         {HardLink, HardLink},
                                         {Private + "/missing.$$$", ""},
                                         {"", ""}}) {
    SCOPED_TRACE(C.Path);
    TMultiComMessage M;
    M.Command = mcUserNotification;
    M.ProfileName = C.Path.substr(0, 255);
    M.Text = C.Path.size() > 255 ? C.Path.substr(255) : "";
    EXPECT_FALSE(ReceivedUserNotification(M).has_value());
    if (!C.Kept.empty()) {
      EXPECT_TRUE(Exists(C.Kept));
    }
  }
  EXPECT_TRUE(Exists(Link));
  for (const std::string& F : {Plain, Link, Empty, Private + "/x.$$$", HardLink}) ::unlink(F.c_str());
}

// Two modules of the channel in this process: a client hands notifications
// to the server, which shows them while it shows notifications at all.
TEST_F(SchedulerChannel, AHandedOverNotificationIsShownWholeByTheServerOrDropped) {
  auto Server = Module(S.get());
  bool Shows = true;
  std::vector<std::string> Shown;
  Server->ShowsNotifications = [&] { return Shows; };
  Server->OnUserNotification = [&](const WideString& Joined) { Shown.push_back(WideToUtf8(Joined)); };
  ASSERT_TRUE(Server->StartServer(false, true));
  TRecordingScheduler Other;
  auto Client = Module(&Other);
  ASSERT_TRUE(Client->ConnectAsClient());
  Pump([&] { return Server->MultiPipeServer.ClientCount() == 1; });

  const WideString Long = Utf8ToWide(Letters(507 - 10));
  SendUserNotification(*Client, u"Docs", u"Done", Utf8ToWide(Letters(506 - 10)));
  SendUserNotification(*Client, u"Docs", u"Done", Long);
  Pump([&] { return Shown.size() == 2; });
  ASSERT_EQ(Shown.size(), 2u);
  EXPECT_EQ(Shown[0], "Docs\rDone\r" + Letters(496));
  EXPECT_EQ(Shown[1], "Docs\rDone\r" + Letters(497));
  EXPECT_EQ(NotificationFiles(), 0);

  // Not shown here: dropped, the channel goes on.
  Shows = false;
  SendUserNotification(*Client, u"Docs", u"Hidden", u"text");
  Pump([&] { return TimerLogText().find(" User notification not shown here") != std::string::npos; });
  Shows = true;
  SendUserNotification(*Client, u"Docs", u"Again", u"text");
  Pump([&] { return Shown.size() == 3; });
  ASSERT_EQ(Shown.size(), 3u);
  EXPECT_EQ(Shown[2], "Docs\rAgain\rtext");

  // The main program's build ignores them.
  Server->SchedulerProgram = false;
  const int Before = Occurrences(TimerLogText(), " User notification not shown here");
  SendUserNotification(*Client, u"Docs", u"Main", u"text");
  Pump([&] { return Occurrences(TimerLogText(), " User notification not shown here") > Before; });
  Server->SchedulerProgram = true;
  SendUserNotification(*Client, u"Docs", u"Last", u"text");
  Pump([&] { return Shown.size() == 4; });
  ASSERT_EQ(Shown.size(), 4u);
  EXPECT_EQ(Shown.back(), "Docs\rLast\rtext");
}

TEST_F(SchedulerChannel, AStopRequestCancelsTheOwnRunAndEnquiriesAskDirectly) {
  auto Server = Module(S.get());
  std::vector<std::string> Cancelled;
  Server->CancelOwnRun = [&](const WideString& Name) {
    Cancelled.push_back(WideToUtf8(Name));
    return Name == u"Docs";
  };
  TMultiComMessage Stop;
  Stop.Command = mcStopProfile;
  Stop.ProfileName = "Docs";
  ASSERT_TRUE(Server->StartServer(false, true));
  Server->ExecuteCommand(true, Stop, false, 1);
  EXPECT_EQ(Cancelled, std::vector<std::string>{"Docs"});
  EXPECT_NE(TimerLogText().find("Docs: cancelled by a stop request"), std::string::npos);

  // The 30th enquiry of a manual start asks indirectly only in the main
  // program's build, with the background-jobs setting on.
  Store->WriteString("Main", "GlobalSettings", "4");
  TPipeClient Peer("Peer");
  Peer.SetPipeName(MultiComPipeName);
  Peer.SetServerName(",Vespertask,");
  std::vector<int32_t> Modes;
  Peer.OnPipeMessage = [&](void*, TPipeId, const std::string& D) {
    for (const TMultiComMessage& M : SplitMultiComMessages(D))
      if (M.Command == mcEnquiry && M.ProfileName == "Docs") Modes.push_back(M.LaunchMode);
  };
  ASSERT_TRUE(Peer.Connect(2000));
  Pump([&] { return Server->MultiPipeServer.ClientCount() == 1; });
  Server->Sleep = [](int) {};
  for (bool Scheduler : {true, false}) {
    SCOPED_TRACE(Scheduler);
    Modes.clear();
    Server->SchedulerProgram = Scheduler;
    bool Running = false;
    EXPECT_FALSE(Server->SendEnquiryAndStart(u"Docs", 2, u"", 3, Running, true));
    Pump([&] { return Modes.size() == 2; });
    EXPECT_EQ(Modes, (std::vector<int32_t>{0, Scheduler ? 0 : 1}));
  }
  Peer.Disconnect();
}

}  // namespace
