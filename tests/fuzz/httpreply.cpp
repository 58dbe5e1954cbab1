// Fuzzes the HTTP client's reading of a reply: the input is what the server
// sends, through one end of a socket pair, after it has read the request.
// The first byte picks the method and the body limit. Whatever arrives, no
// more than MaxBodySize bytes reach the document, a request that succeeds
// had a status line, and nothing hangs (the peer closes after its reply).
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <thread>

#include "foundation/Basics.h"
#include "platform/PosixFile.h"
#include "remote/net/httpsend.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const uint8_t Choice = Data[0];
  const std::string Reply = fuzz::Text(Data + 1, Size - 1);
  int Pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair) != 0) std::abort();
  PosixFd Peer(Pair[1]);
  std::thread Server([&Peer, &Reply] {
    std::string Head;
    char C = 0;
    while (Head.find("\r\n\r\n") == std::string::npos && ::read(Peer.Get(), &C, 1) == 1) Head += C;
    size_t Sent = 0;
    while (Sent < Reply.size()) {
      const ssize_t N = ::send(Peer.Get(), Reply.data() + Sent, Reply.size() - Sent, MSG_NOSIGNAL);
      if (N <= 0) break;
      Sent += static_cast<size_t>(N);
    }
    Peer.Close();
  });
  const int64_t Limit = (Choice & 0x7F) * 16;  // 0: no limit
  TMemoryStream Body;
  bool Ok = false;
  {
    THTTPSend Http;
    Http.RcvDocument = &Body;
    Http.Timeout = 2000;
    Http.MaxBodySize = Limit;
    Http.AdoptConnection(PosixFd(Pair[0]), "fuzz.invalid", "80");
    Ok = Http.HttpRequest((Choice & 0x80) ? "HEAD" : "GET", "http://fuzz.invalid/");
    if (Ok && (Http.Headers().Count() == 0 || UpperCaseStr(Http.Headers().Strings(0)).rfind("HTTP/", 0) != 0))
      std::abort();
    if (Http.ResultCode < 0 || Http.ResultCode > 999) std::abort();
  }
  Server.join();
  if (Limit > 0 && Body.Size() > Limit) std::abort();
  (void)Ok;
  return 0;
}
