// azurite as a child process; ready once its port accepts connections.
#include "tests/remote/AzureServers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/remote/LoopbackPorts.h"

namespace aztest {

Azurite::Azurite(const std::string& Folder) : log_(Folder + "/azurite.log"), debug_(Folder + "/azurite-debug.log") {
  using namespace std::chrono_literals;
  const std::string Program = CORVELLE_AZURITE;
  if (::access(Program.c_str(), X_OK) != 0) {
    ADD_FAILURE() << "azurite is missing: run scripts/setup (npm ci in tests/servers)";
    return;
  }
  const std::string Data = Folder + "/data";
  ::mkdir(Data.c_str(), 0755);
  for (int Try = 0; Try < 3; ++Try) {
    const int Port = looptest::FreePort();
    if (!child_.Start({Program, "--blobHost", "127.0.0.1", "--blobPort", std::to_string(Port), "--location", Data,
                       "--skipApiVersionCheck", "--loose", "--debug", debug_},
                      log_))
      break;
    for (int I = 0; I < 3000 && child_.Running(); ++I) {
      if (looptest::Accepts(Port)) {
        port_ = Port;
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  ADD_FAILURE() << "cannot start azurite (Debian packages nodejs, npm; then scripts/setup): " << ftptest::Slurp(log_);
}

std::string Azurite::LogText() const { return ftptest::Slurp(debug_); }

}  // namespace aztest
