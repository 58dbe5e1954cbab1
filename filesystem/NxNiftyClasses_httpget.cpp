// The HTTP GET hook of external commands: the web layer's client, installed
// by the programs at start-up.
#include <mutex>

#include "filesystem/NxNiftyClasses_commands.h"
#include "foundation/NxExceptionReport.h"

namespace {

std::mutex HttpMutex;
THttpGetTextFunc HttpHandler;  // guarded by HttpMutex

}  // namespace

void SetHttpGetTextHandler(THttpGetTextFunc Handler) {
  std::lock_guard<std::mutex> Lock(HttpMutex);
  HttpHandler = std::move(Handler);
}

bool HttpGetText(const std::string& URL, TStringList* Answer, bool UseProxy, const std::string& User,
                 const std::string& Password, const std::string& ProxyHost, int32_t ProxyPort,
                 const std::string& ProxyUser, const std::string& ProxyPassword) {
  THttpGetTextFunc Handler;
  {
    std::lock_guard<std::mutex> Lock(HttpMutex);
    Handler = HttpHandler;
  }
  if (!Handler) throw SoftException("HTTP GET " + RemoveUrlCredentials(URL) + ": no HTTP client is installed");
  return Handler(URL, Answer, UseProxy, User, Password, ProxyHost, ProxyPort, ProxyUser, ProxyPassword);
}
