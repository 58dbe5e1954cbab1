// s3rver as a child process on the port it chose; ready once it names it.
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

S3rver::S3rver(const std::string& Folder) : log_(Folder + "/s3rver.log") {
  using namespace std::chrono_literals;
  // tests/servers/s3rver.js starts the package that scripts/setup installed
  // beside it.
  const std::string Program = CORVELLE_S3RVER;
  const std::string Package = Program.substr(0, Program.rfind('/')) + "/node_modules/s3rver/bin/s3rver.js";
  if (::access(Program.c_str(), X_OK) != 0 || ::access(Package.c_str(), R_OK) != 0) {
    ADD_FAILURE() << "s3rver is missing: run scripts/setup (npm ci in tests/servers)";
    return;
  }
  const std::string Data = Folder + "/data";
  ::mkdir(Data.c_str(), 0755);
  const std::string& Log = log_;
  // Port 0: the server takes a free port itself and names it once it listens.
  if (child_.Start({Program, "--address", "127.0.0.1", "--port", "0", "--directory", Data}, Log))
    for (int I = 0; I < 1500 && child_.Running(); ++I) {
      if (const int Port = looptest::PortNamedInLog(Log, "S3rver listening on 127.0.0.1:"); Port > 0) {
        port_ = Port;
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  ADD_FAILURE() << "cannot start s3rver (Debian packages nodejs, npm; then scripts/setup): " << ftptest::Slurp(Log);
}

std::string S3rver::LogText() const { return ftptest::Slurp(log_); }

}  // namespace s3test
