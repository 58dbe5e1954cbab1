// Loopback servers of the socket and HTTP tests (scripted replies, recorded
// heads, TLS; CONNECT, SOCKS 4 and SOCKS 5 proxies), the protocol-log
// fixture, and a test CA with certificates made by the openssl command.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

namespace nettest {

// For its lifetime the calling thread plays the main thread with a protocol
// log in Folder.
class ProtocolLog {
 public:
  explicit ProtocolLog(const testsupport::ScopedTempDir& Folder);
  ~ProtocolLog();
  ProtocolLog(const ProtocolLog&) = delete;
  ProtocolLog& operator=(const ProtocolLog&) = delete;
  // What was written so far.
  std::string Text() const;

 private:
  std::string path_;
};

// One accepted connection, used by its handler thread only.
class ServerConn {
 public:
  ServerConn(int Fd, SSL* Tls, int Index) : fd_(Fd), ssl_(Tls), Index(Index) {}
  ~ServerConn();

  // Reads a request head up to its empty line (without the line ends of
  // the last line) and, with a Content-Length, its body. False when the
  // peer closed first.
  bool ReadRequest(std::string& Head, std::string& Body);
  // Reads one line and drops its CR LF; empty when the peer closed first.
  std::string ReadLine();
  // Reads exactly N bytes; fewer when the peer closed.
  std::string Read(size_t N);
  // Whatever arrives until the peer closes or Ms pass without data.
  std::string ReadFor(int Ms);
  bool Send(const std::string& Data);
  // Ends the connection (TLS close-notify first).
  void Close();
  int Fd() const { return fd_; }

  std::function<void(const std::string&)> RecordHead;  // set by the server

 private:
  int RecvSome(char* Buffer, int Size);
  int fd_;
  SSL* ssl_;
  std::string pending_;

 public:
  const int Index;  // 0 for the first connection of the server
};

class LoopbackServer {
 public:
  using Handler = std::function<void(ServerConn&)>;
  // Starts listening; Tls (borrowed) makes every connection TLS.
  explicit LoopbackServer(Handler Body, SSL_CTX* Tls = nullptr);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string Port() const { return std::to_string(port_); }
  std::string Url(const std::string& Path = "/") const;
  // Request heads read so far, in order.
  std::vector<std::string> Heads();
  int Connections() const { return connections_.load(); }

 private:
  void AcceptLoop();
  Handler body_;
  SSL_CTX* tls_;
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<std::string> heads_;
  std::vector<int> open_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A handler that answers each request of a connection with the next reply
// of the list (one list shared by all connections, in order). A reply that
// ends with the marker kCloseAfter closes the connection after it is sent.
inline const std::string kCloseAfter = "\x01close";
LoopbackServer::Handler Script(std::vector<std::string> Replies);
// Script that also keeps every request, head and body, as it arrived.
struct RecordedRequests {
  std::mutex Lock;
  std::vector<std::pair<std::string, std::string>> Items;  // head, body
  std::pair<std::string, std::string> At(size_t Index) {
    std::lock_guard<std::mutex> Guard(Lock);
    return Index < Items.size() ? Items[Index] : std::pair<std::string, std::string>();
  }
};
LoopbackServer::Handler RecordingScript(std::vector<std::string> Replies, std::shared_ptr<RecordedRequests> Into);
// "HTTP/1.1 <Status>" reply with Content-Length and Body, plus Extra header
// lines (each ending with CR LF).
std::string Reply(const std::string& Status, const std::string& Body, const std::string& Extra = {});

// An HTTP CONNECT proxy: answers Status ("200 Connection established" or
// "407 Proxy Authentication Required") and relays to the requested target.
// With TargetSpeaksFirst (a target that greets first, as SSH servers do),
// the first bytes of the target go out in one packet with the reply, as a
// busy proxy may send them; every proxy here takes it.
LoopbackServer::Handler ConnectProxy(const std::string& Status, bool TargetSpeaksFirst = false);
// A SOCKS 5 proxy (no authentication, or user/password when User is set)
// that records the requested target into Target and relays to it.
LoopbackServer::Handler Socks5Proxy(std::shared_ptr<std::string> Target, const std::string& User = {},
                                    const std::string& Password = {}, bool TargetSpeaksFirst = false);

// A SOCKS 4 proxy that records the requested target ("a.b.c.d:port", or the
// name for SOCKS 4a) and the user id into Target, and relays to it.
LoopbackServer::Handler Socks4Proxy(std::shared_ptr<std::string> Target, bool TargetSpeaksFirst = false);

// The test CA and certificates, made once per test program; each file name
// is empty (and a test failure recorded) when openssl cannot make it.
struct TestCerts {
  std::string CaFile;                  // the CA certificate
  std::string ServerCert, ServerKey;   // for 127.0.0.1 and localhost, signed by the CA
  std::string OtherCert, OtherKey;     // for other.example, signed by the CA
  std::string SelfCert, SelfKey;       // self-signed for 127.0.0.1
};
const TestCerts& Certs();
// A server context with the certificate and key; nullptr (and a test
// failure) when they cannot be loaded. Freed at program end.
SSL_CTX* ServerContext(const std::string& Cert, const std::string& Key);

}  // namespace nettest
