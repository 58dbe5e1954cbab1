// s3rver as a child process; ready once its port accepts connections.
#include "tests/remote/S3Servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/remote/LoopbackPorts.h"

namespace s3test {

namespace {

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
    const int Port = looptest::FreePort();
    if (!child_.Start({Program, "--address", "127.0.0.1", "--port", std::to_string(Port), "--directory", Data},
                      Log))
      break;
    for (int I = 0; I < 1500 && child_.Running(); ++I) {
      if (looptest::Accepts(Port)) {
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
