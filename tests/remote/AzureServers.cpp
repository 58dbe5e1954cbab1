// azurite as a child process on the port it chose; ready once it names it.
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
  // Port 0: the server takes a free port itself and names it once it
  // listens. No telemetry: nothing leaves the machine.
  if (child_.Start({Program, "--blobHost", "127.0.0.1", "--blobPort", "0", "--location", Data, "--skipApiVersionCheck",
                    "--loose", "--disableTelemetry", "--debug", debug_},
                   log_))
    for (int I = 0; I < 3000 && child_.Running(); ++I) {
      if (const int Port = looptest::PortNamedInLog(log_, "successfully listens on http://127.0.0.1:"); Port > 0) {
        port_ = Port;
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  ADD_FAILURE() << "cannot start azurite (Debian packages nodejs, npm; then scripts/setup): " << ftptest::Slurp(log_);
}

std::string Azurite::LogText() const { return ftptest::Slurp(debug_); }

}  // namespace aztest
