// The configuration notice to the scheduler: one 3201-byte record with
// command 10 and the settings path, received by a listener at the
// scheduler's socket; without a listener the call just returns.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/NxIniFiles.h"
#include "foundation/NxUtils_settings.h"
#include "host/SchedulerNotice.h"

namespace {

// A scheduler stand-in: takes one connection, acknowledges it as the
// channel's server does (a packet of the kind byte 'A') and takes one data
// packet (kind byte 'D', then the message).
class Listener {
 public:
  Listener() {
    Path_ = SchedulerSocketPath();
    ::unlink(Path_.c_str());
    Fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un A{};
    A.sun_family = AF_UNIX;
    std::strcpy(A.sun_path, Path_.c_str());
    EXPECT_EQ(::bind(Fd_, reinterpret_cast<sockaddr*>(&A), sizeof(A)), 0);
    EXPECT_EQ(::listen(Fd_, 1), 0);
    Thread_ = std::thread([this] {
      const int C = ::accept(Fd_, nullptr, nullptr);
      if (C < 0) return;
      const char Ack = 'A';
      if (::send(C, &Ack, 1, MSG_NOSIGNAL) == 1) {
        std::vector<uint8_t> Buffer(8000);
        const ssize_t N = ::recv(C, Buffer.data(), Buffer.size(), 0);
        if (N > 1 && Buffer[0] == 'D') Received.assign(Buffer.begin() + 1, Buffer.begin() + N);
      }
      ::close(C);
    });
  }
  ~Listener() {
    if (Thread_.joinable()) {
      ::shutdown(Fd_, SHUT_RDWR);
      Thread_.join();
    }
    ::close(Fd_);
    ::unlink(Path_.c_str());
  }
  // Waits for the one message and returns it.
  std::vector<uint8_t> Take() {
    Thread_.join();
    return Received;
  }
  std::vector<uint8_t> Received;

 private:
  std::string Path_;
  int Fd_ = -1;
  std::thread Thread_;
};

std::string ConfigPathOf(const std::vector<uint8_t>& R) {
  const size_t Length = R[kSchedulerConfigPathOffset];
  return std::string(reinterpret_cast<const char*>(R.data() + kSchedulerConfigPathOffset + 1), Length);
}

TEST(SchedulerNotice, TheSchedulerReceivesOneRecordWithThePath) {
  ASSERT_FALSE(SchedulerSocketPath().empty());
  std::string Long = "/tmp";
  for (int I = 0; I < 30; ++I) Long += "/folder" + std::to_string(I);
  Long += "/settings.cfg";
  struct Case {
    TNxCustomINIFile* Store;
    std::string Expected;
  };
  TNxMemIniFile Named(Utf8ToWide("/tmp/corvelle-notice-test.cfg"));
  TNxMemIniFile LongNamed(Utf8ToWide(Long));
  for (const Case& C : {Case{&Named, "/tmp/corvelle-notice-test.cfg"}, Case{&LongNamed, Long.substr(0, 255)},
                        Case{nullptr, "**REGISTRY**"}}) {
    SCOPED_TRACE(C.Expected);
    ThreadSettingsStore = C.Store;
    TNxCustomINIFile* Main = MainSettingsStore.exchange(C.Store);
    Listener L;
    NotifySchedulerConfigChanged(true);
    const std::vector<uint8_t> R = L.Take();
    MainSettingsStore = Main;
    ThreadSettingsStore = nullptr;
    ASSERT_EQ(R.size(), kSchedulerRecordSize);
    EXPECT_EQ(R[0], kSchedulerConfigChanged);
    EXPECT_EQ(ConfigPathOf(R), C.Expected);
  }
}

TEST(SchedulerNotice, WithoutASchedulerTheCallJustReturns) {
  ::unlink(SchedulerSocketPath().c_str());
  EXPECT_FALSE(SendSchedulerRecord(SchedulerConfigRecord(kSchedulerConfigChanged, "x"), true));
  NotifySchedulerConfigChanged(true);
}

}  // namespace
