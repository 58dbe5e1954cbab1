// The loopback servers, proxies and test certificates of the socket and
// HTTP tests. Plain POSIX sockets and OpenSSL, independent of the code
// under test.
#include "tests/remote/net/LoopbackServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "foundation/NxGlobal.h"
#include "tests/support/TestSupport.h"

namespace nettest {

ProtocolLog::ProtocolLog(const testsupport::ScopedTempDir& Folder) : path_(Folder.Sub("ftplog.txt")) {
  ThreadLogContext.IsMainThread = true;
  EXPECT_TRUE(OpenMainProtocolLog(Folder.Path(), "P", "1"));
}

ProtocolLog::~ProtocolLog() {
  CloseMainProtocolLog();
  ThreadLogContext.IsMainThread = false;
}

std::string ProtocolLog::Text() const { return testsupport::ReadFile(path_); }

namespace {

std::string Lower(std::string S) {
  std::transform(S.begin(), S.end(), S.begin(), [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
  return S;
}

// The value of header Name in Head (case-insensitive), empty when absent.
std::string HeaderValue(const std::string& Head, const std::string& Name) {
  const std::string L = Lower(Head);
  const std::string Key = "\r\n" + Lower(Name) + ":";
  const size_t P = L.find(Key);
  if (P == std::string::npos) return {};
  const size_t Start = P + Key.size();
  const size_t End = Head.find("\r\n", Start);
  std::string V = Head.substr(Start, End - Start);
  V.erase(0, V.find_first_not_of(' '));
  return V;
}

int ConnectTo(const std::string& Host, const std::string& Port) {
  addrinfo Hints{};
  Hints.ai_family = AF_UNSPEC;
  Hints.ai_socktype = SOCK_STREAM;
  addrinfo* List = nullptr;
  if (::getaddrinfo(Host.c_str(), Port.c_str(), &Hints, &List) != 0) return -1;
  int Fd = -1;
  for (addrinfo* I = List; I && Fd < 0; I = I->ai_next) {
    Fd = ::socket(I->ai_family, I->ai_socktype | SOCK_CLOEXEC, 0);
    if (Fd >= 0 && ::connect(Fd, I->ai_addr, I->ai_addrlen) != 0) {
      ::close(Fd);
      Fd = -1;
    }
  }
  ::freeaddrinfo(List);
  return Fd;
}

// What the target sends first, when it speaks first (up to 10 s), so that a
// proxy can send it in one packet with its own reply, as a busy proxy may.
std::string FirstWordsOf(int Target, bool SpeaksFirst) {
  if (!SpeaksFirst) return {};
  pollfd P{Target, POLLIN, 0};
  if (::poll(&P, 1, 10000) <= 0) return {};
  char Buffer[65536];
  const ssize_t N = ::recv(Target, Buffer, sizeof Buffer, MSG_DONTWAIT);
  return N > 0 ? std::string(Buffer, static_cast<size_t>(N)) : std::string();
}

// Copies both ways until either side closes.
void Relay(ServerConn& Client, int Target, const std::string& Early) {
  if (!Early.empty()) (void)::send(Target, Early.data(), Early.size(), MSG_NOSIGNAL);
  char Buffer[65536];
  pollfd P[2] = {{Client.Fd(), POLLIN, 0}, {Target, POLLIN, 0}};
  for (;;) {
    if (::poll(P, 2, 10000) <= 0) return;
    for (int I = 0; I < 2; ++I) {
      if (!(P[I].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t N = ::recv(P[I].fd, Buffer, sizeof Buffer, 0);
      if (N <= 0) return;
      const int To = I == 0 ? Target : Client.Fd();
      for (ssize_t Done = 0; Done < N;) {
        const ssize_t W = ::send(To, Buffer + Done, static_cast<size_t>(N - Done), MSG_NOSIGNAL);
        if (W <= 0) return;
        Done += W;
      }
    }
  }
}

}  // namespace

// --- ServerConn ----------------------------------------------------------------

ServerConn::~ServerConn() { Close(); }

void ServerConn::Close() {
  if (ssl_) {
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_WR);
    ::close(fd_);
    fd_ = -1;
  }
}

int ServerConn::RecvSome(char* Buffer, int Size) {
  if (fd_ < 0) return -1;
  if (ssl_) return SSL_read(ssl_, Buffer, Size);
  return static_cast<int>(::recv(fd_, Buffer, static_cast<size_t>(Size), 0));
}

bool ServerConn::Send(const std::string& Data) {
  if (fd_ < 0) return false;
  size_t Done = 0;
  while (Done < Data.size()) {
    const int N = ssl_ ? SSL_write(ssl_, Data.data() + Done, static_cast<int>(Data.size() - Done))
                       : static_cast<int>(::send(fd_, Data.data() + Done, Data.size() - Done, MSG_NOSIGNAL));
    if (N <= 0) return false;
    Done += static_cast<size_t>(N);
  }
  return true;
}

std::string ServerConn::Read(size_t N) {
  char Buffer[65536];
  while (pending_.size() < N) {
    const int Got = RecvSome(Buffer, static_cast<int>(std::min(sizeof Buffer, N - pending_.size())));
    if (Got <= 0) break;
    pending_.append(Buffer, static_cast<size_t>(Got));
  }
  std::string Out = pending_.substr(0, std::min(N, pending_.size()));
  pending_.erase(0, Out.size());
  return Out;
}

std::string ServerConn::ReadLine() {
  char Buffer[4096];
  size_t End;
  while ((End = pending_.find("\r\n")) == std::string::npos) {
    const int Got = RecvSome(Buffer, sizeof Buffer);
    if (Got <= 0) return {};
    pending_.append(Buffer, static_cast<size_t>(Got));
  }
  std::string Line = pending_.substr(0, End);
  pending_.erase(0, End + 2);
  return Line;
}

std::string ServerConn::ReadFor(int Ms) {
  std::string Out = std::move(pending_);
  pending_.clear();
  char Buffer[65536];
  for (;;) {
    pollfd P{fd_, POLLIN, 0};
    if (!(ssl_ && SSL_pending(ssl_) > 0) && ::poll(&P, 1, Ms) <= 0) break;
    const int Got = RecvSome(Buffer, sizeof Buffer);
    if (Got <= 0) break;
    Out.append(Buffer, static_cast<size_t>(Got));
  }
  return Out;
}

bool ServerConn::ReadRequest(std::string& Head, std::string& Body) {
  char Buffer[65536];
  size_t End;
  while ((End = pending_.find("\r\n\r\n")) == std::string::npos) {
    const int Got = RecvSome(Buffer, sizeof Buffer);
    if (Got <= 0) return false;
    pending_.append(Buffer, static_cast<size_t>(Got));
  }
  Head = pending_.substr(0, End + 2);
  pending_.erase(0, End + 4);
  if (RecordHead) RecordHead(Head);
  Body.clear();
  const std::string Length = HeaderValue(Head, "Content-Length");
  if (!Length.empty() && HeaderValue(Head, "Expect").empty()) Body = Read(std::strtoull(Length.c_str(), nullptr, 10));
  return true;
}

// --- LoopbackServer ---------------------------------------------------------------

LoopbackServer::LoopbackServer(Handler Body, SSL_CTX* Tls) : body_(std::move(Body)), tls_(Tls) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Len = sizeof A;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 ||
      ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&A), &Len) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "cannot start the loopback server: " << std::strerror(errno);
    return;
  }
  port_ = ntohs(A.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard<std::mutex> Lock(mutex_);
    for (const int Fd : open_) ::shutdown(Fd, SHUT_RDWR);
  }
  for (std::thread& T : workers_) T.join();
  for (const int Fd : {listener_, wake_[0], wake_[1]})
    if (Fd >= 0) ::close(Fd);
}

std::string LoopbackServer::Url(const std::string& Path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + Port() + Path;
}

std::vector<std::string> LoopbackServer::Heads() {
  std::lock_guard<std::mutex> Lock(mutex_);
  return heads_;
}

void LoopbackServer::AcceptLoop() {
  for (;;) {
    pollfd P[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(P, 2, -1) < 0 && errno == EINTR) continue;
    if (P[1].revents) return;
    const int Fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (Fd < 0) continue;
    timeval Limit{10, 0};
    ::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &Limit, sizeof Limit);
    ::setsockopt(Fd, SOL_SOCKET, SO_SNDTIMEO, &Limit, sizeof Limit);
    const int Index = connections_++;
    std::lock_guard<std::mutex> Lock(mutex_);
    open_.push_back(Fd);
    workers_.emplace_back([this, Fd, Index] {
      SSL* Ssl = nullptr;
      if (tls_) {
        Ssl = SSL_new(tls_);
        SSL_set_fd(Ssl, Fd);
        if (SSL_accept(Ssl) != 1) {
          SSL_free(Ssl);
          Ssl = nullptr;
        }
      }
      {
        ServerConn Conn(Fd, Ssl, Index);
        Conn.RecordHead = [this](const std::string& Head) {
          std::lock_guard<std::mutex> Guard(mutex_);
          heads_.push_back(Head);
        };
        if (!tls_ || Ssl) body_(Conn);
        std::lock_guard<std::mutex> Guard(mutex_);
        open_.erase(std::remove(open_.begin(), open_.end(), Fd), open_.end());
      }  // closes
    });
  }
}

// --- Handlers -----------------------------------------------------------------------

std::string Reply(const std::string& Status, const std::string& Body, const std::string& Extra) {
  return "HTTP/1.1 " + Status + "\r\nContent-Length: " + std::to_string(Body.size()) + "\r\n" + Extra + "\r\n" + Body;
}

LoopbackServer::Handler Script(std::vector<std::string> Replies) {
  struct Shared {
    std::mutex Lock;
    std::vector<std::string> Replies;
    size_t Next = 0;
  };
  auto State = std::make_shared<Shared>();
  State->Replies = std::move(Replies);
  return [State](ServerConn& Conn) {
    std::string Head, Body;
    while (Conn.ReadRequest(Head, Body)) {
      std::string Answer;
      {
        std::lock_guard<std::mutex> Lock(State->Lock);
        if (State->Next >= State->Replies.size()) return;
        Answer = State->Replies[State->Next++];
      }
      const bool Close = Answer.size() >= kCloseAfter.size() &&
                         Answer.compare(Answer.size() - kCloseAfter.size(), kCloseAfter.size(), kCloseAfter) == 0;
      if (Close) Answer.resize(Answer.size() - kCloseAfter.size());
      if (!Conn.Send(Answer) || Close) return;
    }
  };
}

LoopbackServer::Handler RecordingScript(std::vector<std::string> Replies, std::shared_ptr<RecordedRequests> Into) {
  auto Next = std::make_shared<std::pair<std::mutex, size_t>>();
  auto All = std::make_shared<std::vector<std::string>>(std::move(Replies));
  return [Next, All, Into](ServerConn& Conn) {
    std::string Head, Body;
    while (Conn.ReadRequest(Head, Body)) {
      std::string Answer;
      {
        std::lock_guard<std::mutex> Lock(Next->first);
        {
          std::lock_guard<std::mutex> Guard(Into->Lock);
          Into->Items.emplace_back(Head, Body);
        }
        if (Next->second >= All->size()) return;
        Answer = (*All)[Next->second++];
      }
      if (!Conn.Send(Answer)) return;
    }
  };
}

LoopbackServer::Handler ConnectProxy(const std::string& Status, bool TargetSpeaksFirst) {
  return [Status, TargetSpeaksFirst](ServerConn& Conn) {
    std::string Head, Body;
    if (!Conn.ReadRequest(Head, Body)) return;
    if (Status.rfind("200", 0) != 0) {
      Conn.Send("HTTP/1.1 " + Status + "\r\nContent-Length: 5\r\n\r\nDenied");
      return;
    }
    const size_t Start = Head.find(' ') + 1;
    const std::string Target = Head.substr(Start, Head.find(' ', Start) - Start);
    const size_t Colon = Target.rfind(':');
    const int Fd = ConnectTo(Target.substr(0, Colon), Target.substr(Colon + 1));
    if (Fd < 0) {
      Conn.Send("HTTP/1.1 502 Bad Gateway\r\n\r\n");
      return;
    }
    Conn.Send("HTTP/1.1 " + Status + "\r\n\r\n" + FirstWordsOf(Fd, TargetSpeaksFirst));
    Relay(Conn, Fd, {});
    ::close(Fd);
  };
}

LoopbackServer::Handler Socks5Proxy(std::shared_ptr<std::string> Target, const std::string& User,
                                    const std::string& Password, bool TargetSpeaksFirst) {
  return [Target, User, Password, TargetSpeaksFirst](ServerConn& Conn) {
    std::string Hello = Conn.Read(2);
    if (Hello.size() < 2 || Hello[0] != 5) return;
    const std::string Methods = Conn.Read(static_cast<uint8_t>(Hello[1]));
    const char Wanted = User.empty() ? 0 : 2;
    if (Methods.find(Wanted) == std::string::npos) {
      Conn.Send(std::string{5, '\xFF'});
      return;
    }
    Conn.Send(std::string{5, Wanted});
    if (Wanted == 2) {
      const std::string Version = Conn.Read(1);
      const std::string U = Conn.Read(static_cast<uint8_t>(Conn.Read(1)[0]));
      const std::string P = Conn.Read(static_cast<uint8_t>(Conn.Read(1)[0]));
      const bool Ok = Version == std::string(1, '\x01') && U == User && P == Password;
      Conn.Send(std::string{1, Ok ? '\0' : '\x01'});
      if (!Ok) return;
    }
    const std::string Request = Conn.Read(4);
    if (Request.size() < 4 || Request[1] != 1) return;
    std::string Host;
    if (Request[3] == 3) {
      Host = Conn.Read(static_cast<uint8_t>(Conn.Read(1)[0]));
    } else if (Request[3] == 1) {
      const std::string A = Conn.Read(4);
      Host = std::to_string(static_cast<uint8_t>(A[0])) + "." + std::to_string(static_cast<uint8_t>(A[1])) + "." +
             std::to_string(static_cast<uint8_t>(A[2])) + "." + std::to_string(static_cast<uint8_t>(A[3]));
    } else {
      return;
    }
    const std::string PortBytes = Conn.Read(2);
    const int Port = (static_cast<uint8_t>(PortBytes[0]) << 8) | static_cast<uint8_t>(PortBytes[1]);
    *Target = Host + ":" + std::to_string(Port);
    const int Fd = ConnectTo(Host, std::to_string(Port));
    const char Code = Fd < 0 ? 5 : 0;
    const std::string Reply{5, Code, 0, 1, 127, 0, 0, 1, static_cast<char>(Port >> 8), static_cast<char>(Port & 0xFF)};
    Conn.Send(Fd < 0 ? Reply : Reply + FirstWordsOf(Fd, TargetSpeaksFirst));
    if (Fd < 0) return;
    Relay(Conn, Fd, {});
    ::close(Fd);
  };
}

LoopbackServer::Handler Socks4Proxy(std::shared_ptr<std::string> Target, bool TargetSpeaksFirst) {
  return [Target, TargetSpeaksFirst](ServerConn& Conn) {
    const std::string Request = Conn.Read(8);
    if (Request.size() < 8 || Request[0] != 4 || Request[1] != 1) return;
    auto Field = [&Conn] {
      std::string Text;
      for (std::string C; (C = Conn.Read(1)).size() == 1 && C[0] != '\0';) Text += C;
      return Text;
    };
    const std::string User = Field();
    const int Port = (static_cast<uint8_t>(Request[2]) << 8) | static_cast<uint8_t>(Request[3]);
    std::string Host = std::to_string(static_cast<uint8_t>(Request[4])) + "." +
                       std::to_string(static_cast<uint8_t>(Request[5])) + "." +
                       std::to_string(static_cast<uint8_t>(Request[6])) + "." +
                       std::to_string(static_cast<uint8_t>(Request[7]));
    if (Host.rfind("0.0.0.", 0) == 0) Host = Field();  // SOCKS 4a
    *Target = Host + ":" + std::to_string(Port) + " " + User;
    const int Fd = ConnectTo(Host, std::to_string(Port));
    const std::string Reply{0, Fd < 0 ? '\x5B' : '\x5A', 0, 0, 0, 0, 0, 0};
    Conn.Send(Fd < 0 ? Reply : Reply + FirstWordsOf(Fd, TargetSpeaksFirst));
    if (Fd < 0) return;
    Relay(Conn, Fd, {});
    ::close(Fd);
  };
}

// --- Certificates -------------------------------------------------------------------

namespace {

bool RunOpenssl(const std::vector<std::string>& Args, const std::string& Folder) {
  const int Rc = testsupport::RunInChild([&] {
    if (::chdir(Folder.c_str()) != 0) return 126;
    const int Null = ::open("/dev/null", O_WRONLY);
    ::dup2(Null, 1);
    ::dup2(Null, 2);
    std::vector<char*> Argv;
    std::vector<std::string> Copy = Args;
    Copy.insert(Copy.begin(), "openssl");
    for (std::string& A : Copy) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    ::execvp("openssl", Argv.data());
    return 127;
  });
  if (Rc == 127) ADD_FAILURE() << "cannot start the openssl command (Debian package openssl)";
  return Rc == 0;
}

TestCerts MakeCerts() {
  TestCerts C;
  const char* Base = std::getenv("TMPDIR");
  std::string Folder = std::string(Base && *Base ? Base : "/tmp") + "/certs.XXXXXX";
  if (!::mkdtemp(Folder.data())) {
    ADD_FAILURE() << "cannot make the certificate folder";
    return C;
  }
  const std::vector<std::string> Ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  auto Req = [&](std::vector<std::string> Args) {
    Args.insert(Args.begin(), "req");
    Args.insert(Args.begin() + 1, Ec.begin(), Ec.end());
    return RunOpenssl(Args, Folder);
  };
  auto Signed = [&](const std::string& Name, const std::string& Subject, const std::string& AltNames) {
    testsupport::WriteFile(Folder + "/" + Name + ".ext", "subjectAltName=" + AltNames +
                                                             "\nbasicConstraints=CA:FALSE\n"
                                                             "extendedKeyUsage=serverAuth\n");
    return Req({"-keyout", Name + ".key", "-out", Name + ".csr", "-subj", "/CN=" + Subject}) &&
           RunOpenssl({"x509", "-req", "-in", Name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                       "-out", Name + ".pem", "-days", "3", "-extfile", Name + ".ext"},
                      Folder);
  };
  const bool Ok =
      Req({"-x509", "-keyout", "ca.key", "-out", "ca.pem", "-days", "3", "-subj", "/CN=Corvelle Test CA", "-addext",
           "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) &&
      Signed("server", "127.0.0.1", "IP:127.0.0.1,DNS:localhost") &&
      Signed("other", "other.example", "DNS:other.example") &&
      Req({"-x509", "-keyout", "self.key", "-out", "self.pem", "-days", "3", "-subj", "/CN=127.0.0.1", "-addext",
           "subjectAltName=IP:127.0.0.1"});
  if (!Ok) {
    ADD_FAILURE() << "the openssl command could not make the test certificates in " << Folder;
    return C;
  }
  C.CaFile = Folder + "/ca.pem";
  C.ServerCert = Folder + "/server.pem";
  C.ServerKey = Folder + "/server.key";
  C.OtherCert = Folder + "/other.pem";
  C.OtherKey = Folder + "/other.key";
  C.SelfCert = Folder + "/self.pem";
  C.SelfKey = Folder + "/self.key";
  return C;
}

struct Contexts {
  std::mutex Lock;
  std::vector<SSL_CTX*> All;
  ~Contexts() {
    for (SSL_CTX* C : All) SSL_CTX_free(C);
  }
};
Contexts gContexts;

}  // namespace

const TestCerts& Certs() {
  static const TestCerts C = MakeCerts();
  return C;
}

SSL_CTX* ServerContext(const std::string& Cert, const std::string& Key) {
  SSL_CTX* Ctx = SSL_CTX_new(TLS_server_method());
  if (!Ctx || SSL_CTX_use_certificate_chain_file(Ctx, Cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(Ctx, Key.c_str(), SSL_FILETYPE_PEM) != 1) {
    ADD_FAILURE() << "cannot load the server certificate " << Cert;
    SSL_CTX_free(Ctx);
    return nullptr;
  }
  std::lock_guard<std::mutex> Lock(gContexts.Lock);
  gContexts.All.push_back(Ctx);
  return Ctx;
}

}  // namespace nettest
