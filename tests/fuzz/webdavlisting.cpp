// Fuzzes the WebDAV back-end's reading of a PROPFIND reply: the input is the
// body of a 207 answer to the listing of /docs, sent through one end of a
// socket pair. The first byte picks the WebDAV strategy and whether one
// named resource is listed. Whatever the reply holds, no listed name may
// lead out of the folder, a size is a count of bytes or -1 (unknown), and
// nothing hangs.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/PosixFile.h"
#include "remote/backends/SyncFTP_CISWebDAVDM.h"
#include "remote/net/NxHttpSynapse.h"
#include "tests/fuzz/FuzzHome.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  (void)fuzz::PrivateHome();
  const uint8_t Choice = Data[0];
  const std::string Body = fuzz::Text(Data + 1, Size - 1);
  const std::string Reply = "HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml\r\nContent-Length: " +
                            std::to_string(Body.size()) + "\r\n\r\n" + Body;
  int Pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair) != 0) std::abort();
  PosixFd Peer(Pair[1]);
  std::thread Server([&Peer, &Reply] {
    std::string Head;
    char C = 0;
    while (Head.find("\r\n\r\n") == std::string::npos && ::read(Peer.Get(), &C, 1) == 1) Head += C;
    const size_t Length = Head.find("Content-Length: ");
    for (size_t N = Length == std::string::npos ? 0 : std::strtoul(Head.c_str() + Length + 16, nullptr, 10); N > 0;
         --N)
      if (::read(Peer.Get(), &C, 1) != 1) break;
    size_t Sent = 0;
    while (Sent < Reply.size()) {
      const ssize_t N = ::send(Peer.Get(), Reply.data() + Sent, Reply.size() - Sent, MSG_NOSIGNAL);
      if (N <= 0) break;
      Sent += static_cast<size_t>(N);
    }
    Peer.Close();
  });
  {
    TdmCISWebDAV B(1);
    TFTPSettings S;
    S.Protocol = 4;
    S.Port = 80;
    S.ListCommand = Choice % 3;
    bool Utc = false;
    B.FTPSetParameters("http://", "fuzz.invalid", "u", "p", "", 2000, S, false, Utc);
    B.FTPConnect(2000, true, false);
    B.MaxAttempts = 0;  // one request: the peer answers once
    B.StrategyRetryAllowed = false;
    B.CurrentFolder = "/docs";
    static_cast<TNxHttpSynapse&>(B.WebDav->Transport()).Http().AdoptConnection(PosixFd(Pair[0]), "fuzz.invalid",
                                                                                "80");
    try {
      B.FTPListDirectory((Choice & 0x80) ? "a.txt" : "", 0, false, false, false);
    } catch (const std::exception&) {
    }
    for (const TIdFTPListItem& I : B.DirectoryListing()->Items) {
      const std::string& N = I.FileName;
      if (N.empty() || N == "." || N == ".." || N.find('/') != std::string::npos ||
          N.find('\0') != std::string::npos || I.Size < -1)
        std::abort();
    }
  }
  Server.join();
  return 0;
}
