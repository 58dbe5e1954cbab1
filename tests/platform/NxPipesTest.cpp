// Tests of the message channel: a server and a client in two processes,
// a missing server, one owner per channel, the disconnect on stop and the
// peer of another user.
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/LockFolder.h"
#include "platform/MainThread.h"
#include "platform/NxPipes.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr uint32_t kTestPipe = FourCharCodeFromChars("KTST");

bool PumpUntil(PlainMainLoop& Loop, const std::function<bool()>& Done, int Ms = 5000) {
  const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > End) return false;
    Loop.ProcessPending(std::chrono::milliseconds(20));
  }
  return true;
}

// Collects the channel's log lines for the test's lifetime.
struct LogLines {
  std::mutex M;
  std::vector<std::string> Lines;
  LogLines() {
    SetPipeLogSink([this](int, const std::string& L) {
      std::lock_guard<std::mutex> G(M);
      Lines.push_back(L);
    });
  }
  ~LogLines() { SetPipeLogSink(nullptr); }
  bool Has(const std::string& Part) {
    std::lock_guard<std::mutex> G(M);
    for (const auto& L : Lines)
      if (L.find(Part) != std::string::npos) return true;
    return false;
  }
};

// A forked child that waits for the parent's go, then runs Body with a
// main loop of its own. The fork happens before the parent starts threads.
class Child {
 public:
  explicit Child(const std::function<int(PlainMainLoop&)>& Body) {
    int Fds[2];
    if (::pipe(Fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(Fds[1]);
      char Go;
      if (::read(Fds[0], &Go, 1) != 1) ::_exit(254);
      PlainMainLoop Loop;
      SetMainThread(&Loop);
      int Rc = 255;
      try {
        Rc = Body(Loop);
      } catch (...) {
      }
      ::_exit(Rc);
    }
    ::close(Fds[0]);
    go_ = Fds[1];
  }
  void Go() {
    const char G = 'g';
    EXPECT_EQ(::write(go_, &G, 1), 1);
  }
  // The child's exit status, or -1.
  int Wait() {
    int Status = 0;
    if (::waitpid(pid_, &Status, 0) != pid_) return -1;
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  }
  ~Child() {
    if (go_ >= 0) ::close(go_);
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
};

struct ServerSeen {
  std::vector<TPipeId> Connects, Disconnects;
  std::vector<std::string> Messages;
  void Attach(TPipeServer& S) {
    S.OnPipeConnect = [this](void*, TPipeId P) { Connects.push_back(P); };
    S.OnPipeDisconnect = [this](void*, TPipeId P) { Disconnects.push_back(P); };
    S.OnPipeMessage = [this, &S](void*, TPipeId P, const std::string& D) {
      Messages.push_back(D);
      const std::string Answer = "size " + std::to_string(D.size());
      (void)S.Write(Answer.data(), Answer.size(), P);
    };
  }
  // Attaches to S and starts it on the test's channel; whether it runs.
  bool Serve(TPipeServer& S) {
    Attach(S);
    S.SetPipeName(kTestPipe);
    S.SetActive(true);
    return S.Active();
  }
};

TEST(PipeChannel, AClientProcessConnectsWritesAndDisconnects) {
  Child C([](PlainMainLoop& Loop) {
    TPipeClient Client("TestClient");
    Client.SetPipeName(kTestPipe);
    Client.SetServerName(",Vespertask,");
    std::vector<std::string> Answers;
    Client.OnPipeMessage = [&](void*, TPipeId, const std::string& D) { Answers.push_back(D); };
    if (!Client.Connect(2000)) return 1;
    // A message of one packet, one just over the first read buffer, and a
    // large one: each arrives whole and as one message.
    for (size_t Size : {size_t(0), size_t(1001), size_t(200000)}) {
      const std::string Data(Size, 'x');
      if (!Client.Write(Data.data(), Data.size())) return 2;
    }
    if (!PumpUntil(Loop, [&] { return Answers.size() == 3; })) return 3;
    if (Answers != std::vector<std::string>{"size 0", "size 1001", "size 200000"}) return 4;
    Client.Disconnect();
    return Client.Write("x", 1) ? 5 : 0;
  });
  PlainMainLoop Loop;
  SetMainThread(&Loop);
  TPipeServer Server("TestServer");
  ServerSeen Seen;
  ASSERT_TRUE(Seen.Serve(Server));
  EXPECT_THROW(Server.SetPipeName(FourCharCodeFromChars("XXXX")), EPipeException);
  C.Go();
  EXPECT_TRUE(PumpUntil(Loop, [&] { return !Seen.Disconnects.empty(); }));
  EXPECT_EQ(C.Wait(), 0);
  ASSERT_EQ(Seen.Connects.size(), 1u);
  EXPECT_NE(Seen.Connects[0], 0u);
  EXPECT_EQ(Seen.Disconnects, Seen.Connects);
  EXPECT_EQ(Seen.Messages.size(), 3u);
  EXPECT_EQ(Server.ClientCount(), 0);
  EXPECT_FALSE(Server.Write("x", 1, 0));
  EXPECT_TRUE(Server.Broadcast("x", 1));  // nobody listed
  Server.SetActive(false);
  SetMainThread(nullptr);
}

TEST(PipeChannel, AMissingServerRefusesConnectAndWrite) {
  PlainMainLoop Loop;
  SetMainThread(&Loop);
  TPipeClient Client("Lonely");
  Client.SetPipeName(kTestPipe);
  EXPECT_THROW(Client.Connect(100), EPipeException);  // no server name
  Client.SetServerName(",Vespertask,");
  EXPECT_FALSE(Client.Connect(100));
  EXPECT_FALSE(Client.Connected());
  EXPECT_FALSE(Client.Write("x", 1));
  SetMainThread(nullptr);
}

TEST(PipeChannel, ASecondServerOfTheChannelStaysInactiveWhileTheFirstLives) {
  Child C([](PlainMainLoop&) {
    TPipeServer Second("Second");
    Second.SetPipeName(kTestPipe);
    Second.MustBeFirstInstance = true;
    Second.SetActive(true);
    return Second.Active() ? 1 : 0;
  });
  PlainMainLoop Loop;
  SetMainThread(&Loop);
  {
    TPipeServer First("First");
    First.SetPipeName(kTestPipe);
    First.MustBeFirstInstance = true;
    First.SetActive(true);
    ASSERT_TRUE(First.Active());
    C.Go();
    EXPECT_EQ(C.Wait(), 0);
  }
  // Once the first has gone, a new server takes the channel (the socket
  // file it left is replaced).
  TPipeServer Third("Third");
  Third.SetPipeName(kTestPipe);
  Third.SetActive(true);
  EXPECT_TRUE(Third.Active());
  SetMainThread(nullptr);
}

TEST(PipeChannel, StoppingTheServerDisconnectsItsClients) {
  PlainMainLoop Loop;
  SetMainThread(&Loop);
  TPipeServer Server("Server");
  Server.SetPipeName(kTestPipe);
  Server.SetActive(true);
  TPipeClient Client("Client");
  Client.SetPipeName(kTestPipe);
  Client.SetServerName(",Vespertask,");
  int Discs = 0;
  Client.OnPipeDisconnect = [&](void*, TPipeId) { ++Discs; };
  ASSERT_TRUE(Client.Connect(2000));
  EXPECT_THROW(Client.SetPipeName(FourCharCodeFromChars("XXXX")), EPipeException);
  ASSERT_TRUE(PumpUntil(Loop, [&] { return Server.ClientCount() == 1; }));
  Server.SetActive(false);
  EXPECT_EQ(Server.ClientCount(), 0);  // the list does not outlive the run
  EXPECT_TRUE(PumpUntil(Loop, [&] { return Discs == 1; }));
  EXPECT_FALSE(Client.Connected());
  EXPECT_FALSE(Client.Write("x", 1));
  SetMainThread(nullptr);
}

TEST(PipeChannel, APeerOfAnotherUserIsDroppedAndTheChannelGoesOn) {
  // Under root the stranger is a child that becomes the user nobody,
  // forked before the server's thread starts; the server must close its
  // connection without taking it. Its own private folder is another one,
  // so it connects by the path.
  std::unique_ptr<testsupport::HoldingChild> Stranger;
  const std::string Path = PipeSocketPath(kTestPipe);
  if (testsupport::RunningAsRoot()) {
    const passwd* Nobody = ::getpwnam("nobody");
    ASSERT_NE(Nobody, nullptr);
    const uid_t Uid = Nobody->pw_uid;
    const gid_t Gid = Nobody->pw_gid;
    Stranger = std::make_unique<testsupport::HoldingChild>(
        [&Path, Uid, Gid] {
          if (::setgroups(0, nullptr) != 0 || ::setresgid(Gid, Gid, Gid) != 0 || ::setresuid(Uid, Uid, Uid) != 0)
            return false;
          const int Fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
          sockaddr_un A{};
          A.sun_family = AF_UNIX;
          std::snprintf(A.sun_path, sizeof(A.sun_path), "%s", Path.c_str());
          if (::connect(Fd, reinterpret_cast<sockaddr*>(&A), sizeof(A)) != 0) return false;
          pollfd P{Fd, POLLIN, 0};
          if (::poll(&P, 1, 5000) != 1) return false;
          char Buffer[8];
          return ::recv(Fd, Buffer, sizeof(Buffer), 0) <= 0;
        },
        false);
  }
  LogLines Log;
  PlainMainLoop Loop;
  SetMainThread(&Loop);
  TPipeServer Server("Server");
  ServerSeen Seen;
  ASSERT_TRUE(Seen.Serve(Server));
  if (Stranger) {
    // Only for this test: let another user reach the socket at all, so
    // that the server's own check is what stops it.
    const std::string Folder = PrivateLockFolder();
    ASSERT_EQ(::chmod(Path.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(Folder.c_str(), 0711), 0);
    EXPECT_TRUE(Stranger->Go());
    ASSERT_EQ(::chmod(Folder.c_str(), 0700), 0);
  } else {
    // An ordinary user cannot become another: the server is told to take
    // only another user, so this process is the stranger.
    Server.SetAcceptedUid(::geteuid() + 1);
    TPipeClient Stranger("Stranger");
    Stranger.SetPipeName(kTestPipe);
    Stranger.SetServerName(",Vespertask,");
    EXPECT_FALSE(Stranger.Connect(2000));
    Server.SetAcceptedUid(::geteuid());
  }
  EXPECT_TRUE(Log.Has("Refused a connection to Server (KTST)"));
  Loop.ProcessPending(std::chrono::milliseconds(50));
  EXPECT_TRUE(Seen.Connects.empty());
  EXPECT_EQ(Server.ClientCount(), 0);
  // The channel goes on for this user.
  TPipeClient Own("Own");
  Own.SetPipeName(kTestPipe);
  Own.SetServerName(",Vespertask,");
  std::string Answer;
  Own.OnPipeMessage = [&](void*, TPipeId, const std::string& D) { Answer = D; };
  ASSERT_TRUE(Own.Connect(2000));
  ASSERT_TRUE(Own.Write("abc", 3));
  EXPECT_TRUE(PumpUntil(Loop, [&] { return Answer == "size 3"; }));
  Own.Disconnect();
  Server.SetActive(false);
  SetMainThread(nullptr);
}

TEST(PipeChannel, AHandlerThatThrowsIsLoggedAndTheNextMessageArrives) {
  LogLines Log;
  PlainMainLoop Loop;
  SetMainThread(&Loop);
  TPipeServer Server("Server");
  Server.SetPipeName(kTestPipe);
  std::vector<std::string> Got;
  Server.OnPipeMessage = [&](void*, TPipeId, const std::string& D) {
    Got.push_back(D);
    if (D == "bad") throw std::runtime_error("broken record");
  };
  Server.SetActive(true);
  TPipeClient Client("Client");
  Client.SetPipeName(kTestPipe);
  Client.SetServerName(",Vespertask,");
  ASSERT_TRUE(Client.Connect(2000));
  ASSERT_TRUE(Client.Write("bad", 3));
  ASSERT_TRUE(Client.Write("good", 4));
  EXPECT_TRUE(PumpUntil(Loop, [&] { return Got.size() == 2; }));
  EXPECT_TRUE(Log.Has("Server: message handler failed: broken record"));
  Client.Disconnect();
  Server.SetActive(false);
  SetMainThread(nullptr);
}

// A client that writes and closes before the server took its connection:
// the server still hands over the message, between the client's connect
// and disconnect. The server's reader is held in the log line of a refused
// peer meanwhile, so the order of events is the one that lost messages.
TEST(PipeChannel, AMessageWrittenJustBeforeTheClientClosesArrives) {
  std::mutex M;
  std::condition_variable Changed;
  bool Held = false, Released = false;
  SetPipeLogSink([&](int, const std::string& L) {
    if (L.find("Refused a connection") == std::string::npos) return;
    std::unique_lock<std::mutex> G(M);
    Held = true;
    Changed.notify_all();
    Changed.wait_for(G, std::chrono::seconds(60), [&] { return Released; });
  });
  PlainMainLoop Loop;
  SetMainThread(&Loop);
  TPipeServer Server("Server");
  ServerSeen Seen;
  ASSERT_TRUE(Seen.Serve(Server));
  Server.SetAcceptedUid(::geteuid() + 1);
  TPipeClient Stranger("Stranger");
  Stranger.SetPipeName(kTestPipe);
  Stranger.SetServerName(",Vespertask,");
  ASSERT_TRUE(Stranger.Connect(0));
  {
    std::unique_lock<std::mutex> G(M);
    ASSERT_TRUE(Changed.wait_for(G, std::chrono::seconds(60), [&] { return Held; }));
  }
  Server.SetAcceptedUid(::geteuid());
  TPipeClient Quick("Quick");
  Quick.SetPipeName(kTestPipe);
  Quick.SetServerName(",Vespertask,");
  const bool Connected = Quick.Connect(0);
  const bool Written = Connected && Quick.Write("last words", 10);
  Quick.Disconnect();
  {
    std::lock_guard<std::mutex> G(M);
    Released = true;
  }
  Changed.notify_all();
  EXPECT_TRUE(Connected);
  EXPECT_TRUE(Written);
  EXPECT_TRUE(PumpUntil(Loop, [&] { return !Seen.Disconnects.empty(); }, 60000));
  EXPECT_EQ(Seen.Messages, std::vector<std::string>{"last words"});
  ASSERT_EQ(Seen.Connects.size(), 1u);
  EXPECT_EQ(Seen.Disconnects, Seen.Connects);
  EXPECT_EQ(Server.ClientCount(), 0);
  Stranger.Disconnect();
  Server.SetActive(false);
  SetPipeLogSink(nullptr);
  SetMainThread(nullptr);
}

// A client that closes with the server's greeting unread (the scheduler
// sends its status record to each new client): what it wrote before it
// closed still reaches the server (the kernel reports the unread data as
// a reset first).
TEST(PipeChannel, AMessageOfAClientThatClosesWithTheServersGreetingUnreadArrives) {
  PlainMainLoop Loop;
  SetMainThread(&Loop);
  TPipeServer Server("Server");
  ServerSeen Seen;
  ASSERT_TRUE(Seen.Serve(Server));
  Server.OnPipeConnect = [&](void*, TPipeId P) {
    Seen.Connects.push_back(P);
    (void)Server.Write("greeting", 8, P);
  };
  const int Fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un A{};
  A.sun_family = AF_UNIX;
  std::strncpy(A.sun_path, PipeSocketPath(kTestPipe).c_str(), sizeof(A.sun_path) - 1);
  ASSERT_EQ(::connect(Fd, reinterpret_cast<sockaddr*>(&A), sizeof(A)), 0);
  char Ack = 0;
  ASSERT_EQ(::recv(Fd, &Ack, 1, 0), 1);
  EXPECT_EQ(Ack, 'A');
  // The greeting is in the client's socket, unread, when it writes and closes.
  pollfd P{Fd, POLLIN, 0};
  ASSERT_TRUE(PumpUntil(Loop, [&] { return ::poll(&P, 1, 0) == 1; }));
  ASSERT_EQ(::send(Fd, "Dlast words", 11, MSG_NOSIGNAL), 11);
  ::close(Fd);
  EXPECT_TRUE(PumpUntil(Loop, [&] { return !Seen.Disconnects.empty(); }, 60000));
  EXPECT_EQ(Seen.Messages, std::vector<std::string>{"last words"});
  Server.SetActive(false);
  SetMainThread(nullptr);
}

}  // namespace

namespace {

// What a server sent before it went away reaches the client, also when the
// client found out first by a failed write or by connecting again, before
// its main loop had handed the messages over.
TEST(PipeChannel, WhatTheServerSentBeforeItWentStillArrives) {
  PlainMainLoop Loop;
  SetMainThread(&Loop);
  TPipeClient Client("Client");
  Client.SetPipeName(kTestPipe);
  Client.SetServerName(",Vespertask,");
  std::vector<std::string> Got;
  int Discs = 0;
  Client.OnPipeMessage = [&](void*, TPipeId, const std::string& D) { Got.push_back(D); };
  Client.OnPipeDisconnect = [&](void*, TPipeId) { ++Discs; };
  for (const bool ByWrite : {true, false}) {
    SCOPED_TRACE(ByWrite ? "a failed write" : "connecting again");
    Got.clear();
    Discs = 0;
    auto Server = std::make_unique<TPipeServer>("Server");
    Server->SetPipeName(kTestPipe);
    Server->SetActive(true);
    ASSERT_TRUE(Server->Active());
    ASSERT_TRUE(Client.Connect(2000));
    ASSERT_TRUE(PumpUntil(Loop, [&] { return Server->ClientCount() == 1; }));
    for (const char* M : {"first", "last"}) ASSERT_TRUE(Server->Write(M, std::strlen(M), Server->ClientPipe(0)));
    Server->SetActive(false);  // the server goes; the client's loop has not run
    Server.reset();
    if (ByWrite) {
      EXPECT_FALSE(Client.Write("x", 1));
      EXPECT_FALSE(Client.Connected());
      EXPECT_TRUE(PumpUntil(Loop, [&] { return Discs == 1; }));
    } else {
      TPipeServer Next("Next");
      Next.SetPipeName(kTestPipe);
      Next.SetActive(true);
      ASSERT_TRUE(Next.Active());
      ASSERT_TRUE(Client.Connect(2000));
      EXPECT_TRUE(PumpUntil(Loop, [&] { return Got.size() == 2 && Next.ClientCount() == 1; }));
      EXPECT_TRUE(Client.Connected());  // the old connection's end is not the new one's
      EXPECT_EQ(Discs, 0);
      Client.Disconnect();
      Next.SetActive(false);
    }
    EXPECT_EQ(Got, (std::vector<std::string>{"first", "last"}));
  }
  SetMainThread(nullptr);
}

}  // namespace
