// corvelle-rsync-relay between a socket pair (rsync's side) and a TCP server
// of the test's (the daemon's side): what passes both ways, the half closes,
// and a reader that stops for a while.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <future>
#include <random>
#include <string>
#include <thread>

#include "platform/Process.h"
#include "tests/support/WaitUntil.h"

namespace {

// All of Data to Fd; false when the other end went away.
bool WriteAll(int Fd, const std::string& Data) {
  for (size_t Done = 0; Done < Data.size();) {
    const ssize_t N = ::write(Fd, Data.data() + Done, Data.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    Done += static_cast<size_t>(N);
  }
  return true;
}

// Everything Fd gives until its end.
std::string ReadToEnd(int Fd) {
  std::string Out;
  char Buffer[65536];
  for (;;) {
    const ssize_t N = ::read(Fd, Buffer, sizeof Buffer);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return Out;
    Out.append(Buffer, static_cast<size_t>(N));
  }
}

std::string RandomBytes(size_t Size, unsigned Seed) {
  std::mt19937_64 Random(Seed);
  std::string Out(Size, '\0');
  for (size_t I = 0; I < Size; I += 8) {
    const uint64_t V = Random();
    std::memcpy(Out.data() + I, &V, std::min<size_t>(8, Size - I));
  }
  return Out;
}

// What /proc tells of a process: whether it is asleep (waiting for an
// event), and how often it has gone to sleep of its own accord so far.
struct TSleepState {
  bool Asleep = false;
  long Sleeps = -1;
};

TSleepState SleepStateOf(pid_t Pid) {
  TSleepState State;
  FILE* F = std::fopen(("/proc/" + std::to_string(Pid) + "/status").c_str(), "r");
  if (F == nullptr) return State;
  char Line[256];
  while (std::fgets(Line, sizeof Line, F) != nullptr) {
    char Code = 0;
    long Count = 0;
    if (std::sscanf(Line, "State: %c", &Code) == 1) State.Asleep = Code == 'S';
    if (std::sscanf(Line, "voluntary_ctxt_switches: %ld", &Count) == 1) State.Sleeps = Count;
  }
  std::fclose(F);
  return State;
}

// A listening socket on a free loopback port.
int Listen(int& Port) {
  const int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Len = sizeof A;
  if (Fd < 0 || ::bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 || ::listen(Fd, 1) != 0 ||
      ::getsockname(Fd, reinterpret_cast<sockaddr*>(&A), &Len) != 0)
    return -1;
  Port = ntohs(A.sin_port);
  return Fd;
}

// The relay started with its standard input and output on one end of a
// socket pair (as rsync starts it) or on two pipes, connected to a server of
// the test's on a free loopback port: the test writes to In, reads from Out
// and speaks for the daemon on Daemon (which it closes itself).
struct TRelay {
  ChildProcess Child;
  int In = -1, Out = -1, Daemon = -1;

  explicit TRelay(bool Pipes) {
    int Port = 0;
    const int Listener = Listen(Port);
    if (Listener < 0) return;
    Start(Port, Pipes);
    // A relay that did not start never connects.
    pollfd P{Listener, POLLIN, 0};
    if (Out >= 0 && ::poll(&P, 1, 30000) == 1) Daemon = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(Listener);
  }
  // The relay's ends are inherited (no close-on-exec) and put in place by
  // the shell, which then becomes the relay.
  void Start(int Port, bool Pipes) {
    int A[2], B[2];
    if (Pipes ? ::pipe(A) != 0 || ::pipe(B) != 0 : ::socketpair(AF_UNIX, SOCK_STREAM, 0, A) != 0) return;
    const int TheirIn = Pipes ? A[0] : A[1], TheirOut = Pipes ? B[1] : A[1];
    In = Pipes ? A[1] : A[0];
    Out = Pipes ? B[0] : A[0];
    for (const int Fd : {In, Out}) (void)::fcntl(Fd, F_SETFD, FD_CLOEXEC);
    const std::string Script = "exec \"$0\" 127.0.0.1 \"$1\" <&" + std::to_string(TheirIn) + " >&" +
                               std::to_string(TheirOut) + " " + std::to_string(TheirIn) + "<&- " +
                               (Pipes ? std::to_string(TheirOut) + ">&-" : std::string());
    if (Child.Start({"/bin/sh", "-c", Script, CORVELLE_RSYNC_RELAY, std::to_string(Port)}) != 0) Out = -1;
    ::close(TheirIn);
    if (Pipes) ::close(TheirOut);
  }
  // The end of what the test sends.
  void EndInput() {
    if (In != Out) {
      ::close(In);
      In = -1;
    } else {
      ::shutdown(In, SHUT_WR);
    }
  }
  ~TRelay() {
    if (In >= 0 && In != Out) ::close(In);
    if (Out >= 0) ::close(Out);
    if (Child.Running() && !Child.Wait(0)) {
      (void)Child.Signal(SIGKILL);
      (void)Child.Wait(-1);
    }
  }
  // The relay's exit status once it has ended (it is given 30 s); -1 when
  // it still runs then.
  int Status() { return Child.Wait(30000) ? Child.ExitStatus() : -1; }
};

}  // namespace

// Both directions carry their bytes unchanged, each end's close reaches the
// other side as the end of what it reads, and the relay ends with 0 once the
// daemon's side has ended. A socket pair and two pipes on rsync's side.
TEST(RsyncRelay, CarriesBothDirectionsAndPassesTheClosesOn) {
  for (const bool Pipes : {false, true}) {
    SCOPED_TRACE(Pipes ? "two pipes" : "socket pair");
    TRelay Relay(Pipes);
    const int Daemon = Relay.Daemon;
    ASSERT_GE(Daemon, 0);

    const std::string Up = RandomBytes(3 << 20, 1), Down = RandomBytes(5 << 20, 2);
    std::string GotUp;
    // The daemon reads what comes up to its end, then sends its part and
    // closes.
    std::thread Server([&] {
      GotUp = ReadToEnd(Daemon);
      EXPECT_TRUE(WriteAll(Daemon, Down));
      ::close(Daemon);
    });
    std::thread Writer([&] {
      EXPECT_TRUE(WriteAll(Relay.In, Up));
      Relay.EndInput();
    });
    const std::string GotDown = ReadToEnd(Relay.Out);
    Writer.join();
    Server.join();
    EXPECT_TRUE(GotUp == Up) << GotUp.size() << " of " << Up.size() << " bytes up";
    EXPECT_TRUE(GotDown == Down) << GotDown.size() << " of " << Down.size() << " bytes down";
    EXPECT_EQ(Relay.Status(), 0);
  }
}

// A reader that takes nothing for a while holds the daemon's data back
// without the relay spinning meanwhile, and then gets all of it. The daemon
// writes small pieces, as rsync's messages are, each sent at once (a relay
// that counts what it holds in bytes while its kernel buffers fill by the
// piece stops taking data before it stops asking for more).
TEST(RsyncRelay, WaitsWithoutSpinningWhileRsyncReadsNothing) {
  TRelay Relay(false);
  const int Daemon = Relay.Daemon;
  ASSERT_GE(Daemon, 0);
  // More than the sockets and the relay's buffer hold together.
  const std::string Down = RandomBytes(24 << 20, 3);
  const int On = 1;
  ::setsockopt(Daemon, IPPROTO_TCP, TCP_NODELAY, &On, sizeof On);
  // The daemon's side tells when a piece no longer fits: from then on the
  // relay holds all it will take.
  std::promise<void> HeldBack;
  std::thread Server([&] {
    bool Told = false;
    for (size_t At = 0; At < Down.size();) {
      const ssize_t N =
          ::send(Daemon, Down.data() + At, std::min<size_t>(1000, Down.size() - At), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (N > 0) {
        At += static_cast<size_t>(N);
        continue;
      }
      if (N < 0 && errno != EAGAIN && errno != EINTR) break;
      if (!Told) HeldBack.set_value();
      Told = true;
      pollfd P{Daemon, POLLOUT, 0};
      (void)::poll(&P, 1, -1);
    }
    if (!Told) HeldBack.set_value();
    ::close(Daemon);
  });
  // (Expectations only from here: the daemon's thread ends only once the
  // reader has taken everything.)
  const bool Held = HeldBack.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(Held) << "the daemon's side was never held back";
  if (Held) {
    // A relay that waits sleeps in its poll until the reader takes
    // something; one that polls in a loop is always running or ready to
    // run, never asleep. It has to be seen asleep twice in a row without
    // having gone to sleep again in between (so it did not wake).
    TSleepState Last, Now;
    const bool Waits = testsupport::WaitUntil(
        [&] {
          Now = SleepStateOf(Relay.Child.Pid());
          const bool Still = Last.Asleep && Now.Asleep && Now.Sleeps >= 0 && Now.Sleeps == Last.Sleeps;
          Last = Now;
          return Still;
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(Waits) << "the relay was never seen waiting while nothing was read (last seen "
                       << (Now.Asleep ? "asleep" : "running") << ", " << Now.Sleeps << " sleeps)";
  }
  Relay.EndInput();
  const std::string GotDown = ReadToEnd(Relay.Out);
  Server.join();
  EXPECT_TRUE(GotDown == Down) << GotDown.size() << " of " << Down.size() << " bytes";
  EXPECT_EQ(Relay.Status(), 0);
}
