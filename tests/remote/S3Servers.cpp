// s3rver as a child process; ready once its port accepts connections.
#include "tests/remote/S3Servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace s3test {

namespace {

int FreePort() {
  const int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Length = sizeof A;
  int Port = 0;
  if (Fd >= 0 && ::bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0 &&
      ::getsockname(Fd, reinterpret_cast<sockaddr*>(&A), &Length) == 0)
    Port = ntohs(A.sin_port);
  if (Fd >= 0) ::close(Fd);
  return Port;
}

bool Accepts(int Port) {
  const int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  A.sin_port = htons(static_cast<uint16_t>(Port));
  const bool Ok = Fd >= 0 && ::connect(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0;
  if (Fd >= 0) ::close(Fd);
  return Ok;
}

}  // namespace

S3rver::S3rver(const std::string& Folder) : log_(Folder + "/s3rver.log") {
  using namespace std::chrono_literals;
  const std::string Program = CORVELLE_S3RVER;
  if (::access(Program.c_str(), X_OK) != 0) {
    ADD_FAILURE() << "s3rver is missing: run scripts/setup (npm ci in tests/servers)";
    return;
  }
  const std::string Data = Folder + "/data";
  ::mkdir(Data.c_str(), 0755);
  const std::string& Log = log_;
  for (int Try = 0; Try < 3; ++Try) {
    const int Port = FreePort();
    if (!child_.Start({Program, "--address", "127.0.0.1", "--port", std::to_string(Port), "--directory", Data},
                      Log))
      break;
    for (int I = 0; I < 1500 && child_.Running(); ++I) {
      if (Accepts(Port)) {
        port_ = Port;
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  ADD_FAILURE() << "cannot start s3rver (Debian packages nodejs, npm; then scripts/setup): " << ftptest::Slurp(Log);
}

std::string S3rver::LogText() const { return ftptest::Slurp(log_); }

}  // namespace s3test
