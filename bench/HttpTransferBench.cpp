// Times GET and PUT of a large body over loopback, plain and over TLS, by
// THTTPSend and by curl(1) against the same in-process server in one run,
// and prints each time as a ratio to curl's, with the client's heap growth.
// Usage: http_transfer_bench [MIB] [RUNS]   (defaults 1024 and 3)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Process.h"
#include "remote/net/httpsend.h"

namespace {

// Swallows what is written; keeps only the size.
class NullStream : public TStream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t Count) override {
    pos_ += Count;
    size_ = std::max(size_, pos_);
    return Count;
  }
  // Moves the position without touching the size or checking bounds; the size changes through
  // Write and SetSize. After 1000 bytes written, going back to 0 and writing 200 leaves the size
  // at 1000.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    pos_ = Origin == soBeginning ? Offset : Origin == soCurrent ? pos_ + Offset : size_ + Offset;
    return pos_;
  }
  void SetSize(int64_t NewSize) override {
    size_ = NewSize;
    pos_ = std::min(pos_, size_);
  }

 private:
  int64_t pos_ = 0;
  int64_t size_ = 0;
};

// One connection of the server: plain or TLS reads and writes.
struct Conn {
  int Fd;
  SSL* Ssl;
  // Bytes received but not yet used: the start of a body or of the next request can arrive
  // together with a request head.
  std::string Pending;
  int Recv(char* B, int N) { return Ssl ? SSL_read(Ssl, B, N) : static_cast<int>(::recv(Fd, B, N, 0)); }
  // Repeats until all N bytes are out, as one call may take fewer. SSL_write takes an int length,
  // hence the cap of 1 MiB a call; MSG_NOSIGNAL makes a closed peer an error return instead of a
  // SIGPIPE that would end the process.
  bool Send(const char* B, size_t N) {
    while (N > 0) {
      const int W = Ssl ? SSL_write(Ssl, B, static_cast<int>(std::min<size_t>(N, 1 << 20)))
                        : static_cast<int>(::send(Fd, B, N, MSG_NOSIGNAL));
      if (W <= 0) return false;
      B += W;
      N -= static_cast<size_t>(W);
    }
    return true;
  }
};

// Name must be in lower case, as only the head is lowered before the search. The leading line feed
// ties the match to the start of a line, and the 2 added skips that line feed and the colon; atoll
// passes over the blank that follows. Gives -1 when the header is absent.
int64_t HeaderNumber(const std::string& Head, const std::string& Name) {
  std::string Lower = Head;
  std::transform(Lower.begin(), Lower.end(), Lower.begin(), [](unsigned char C) { return std::tolower(C); });
  const size_t P = Lower.find("\n" + Name + ":");
  return P == std::string::npos ? -1 : std::atoll(Head.c_str() + P + Name.size() + 2);
}

// Serves GET /big with Size bytes and takes any PUT body, kept alive.
void Serve(Conn C, int64_t Size) {
  static const std::string Block(1 << 20, 'b');
  std::vector<char> Buffer(1 << 20);
  for (;;) {
    size_t End;
    // A head may come in several pieces, so reading goes on until the blank line that ends it; a
    // closed or failed connection ends the thread's work here.
    while ((End = C.Pending.find("\r\n\r\n")) == std::string::npos) {
      const int N = C.Recv(Buffer.data(), static_cast<int>(Buffer.size()));
      if (N <= 0) return;
      C.Pending.append(Buffer.data(), static_cast<size_t>(N));
    }
    // Keeps the line end of the last header, while the erase below also drops the blank line,
    // leaving Pending at the first body byte.
    const std::string Head = C.Pending.substr(0, End + 2);
    C.Pending.erase(0, End + 4);
    if (Head.rfind("GET", 0) == 0) {
      const std::string Top = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Size) + "\r\n\r\n";
      if (!C.Send(Top.data(), Top.size())) return;
      for (int64_t Left = Size; Left > 0; Left -= static_cast<int64_t>(Block.size()))
        if (!C.Send(Block.data(), static_cast<size_t>(std::min<int64_t>(Left, Block.size())))) return;
    } else {
      // Body bytes that came with the head count as received: a length of 1000 with 300 pending
      // leaves 700 to read. Without a length the result is negative and no body is read.
      int64_t Left = HeaderNumber(Head, "content-length") - static_cast<int64_t>(C.Pending.size());
      C.Pending.clear();
      // A client that sent this expectation may hold its body back until the interim answer comes,
      // which would add its waiting time to the measurement.
      if (Head.find("100-continue") != std::string::npos)
        C.Send("HTTP/1.1 100 Continue\r\n\r\n", 25);
      while (Left > 0) {
        const int N = C.Recv(Buffer.data(), static_cast<int>(std::min<int64_t>(Left, Buffer.size())));
        if (N <= 0) return;
        Left -= N;
      }
      // An empty body with an explicit length lets the client see the end of the answer while the
      // connection stays open.
      static const char Created[] = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n";
      if (!C.Send(Created, sizeof Created - 1)) return;
    }
  }
}

struct Server {
  int Listener = -1;
  int Port = 0;
  SSL_CTX* Tls = nullptr;
  std::atomic<bool> Stop{false};
  std::thread Acceptor;

  Server(SSL_CTX* Ctx, int64_t Size) : Tls(Ctx) {
    Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one; getsockname then writes it back into A for
    // Url.
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t L = sizeof A;
    if (::bind(Listener, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 || ::listen(Listener, 16) != 0 ||
        ::getsockname(Listener, reinterpret_cast<sockaddr*>(&A), &L) != 0) {
      std::perror("server");
      std::exit(1);
    }
    Port = ntohs(A.sin_port);
    Acceptor = std::thread([this, Size] {
      while (!Stop) {
        // Waits at most 100 ms at a time, so the loop notices Stop even when nobody connects.
        pollfd P{Listener, POLLIN, 0};
        if (::poll(&P, 1, 100) <= 0) continue;
        const int Fd = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (Fd < 0) continue;
        // Each connection gets its own thread, so one kept open and idle doesn't hold up the next
        // client. The thread owns the socket and the SSL object and releases both on each way out.
        std::thread([this, Fd, Size] {
          SSL* Ssl = nullptr;
          if (Tls) {
            Ssl = SSL_new(Tls);
            SSL_set_fd(Ssl, Fd);
            if (SSL_accept(Ssl) != 1) {
              SSL_free(Ssl);
              ::close(Fd);
              return;
            }
          }
          Serve(Conn{Fd, Ssl, {}}, Size);
          if (Ssl) SSL_free(Ssl);
          ::close(Fd);
        }).detach();
      }
    });
  }
  ~Server() {
    Stop = true;
    // The acceptor still polls the listener until it ends, so it is joined before the socket is
    // closed.
    Acceptor.join();
    ::close(Listener);
  }
  std::string Url(const std::string& Path) const {
    return std::string(Tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(Port) + Path;
  }
};

// Runs a program found through PATH and waits for it. Gives its exit status, 127 when it could not
// be started, or 255 when a signal ended it.
int Run(const std::vector<std::string>& Args) {
  const pid_t Pid = ::fork();
  if (Pid == 0) {
    std::vector<char*> Argv;
    for (const std::string& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
    Argv.push_back(nullptr);
    ::execvp(Argv[0], Argv.data());
    ::_exit(127);
  }
  int Status = 0;
  ::waitpid(Pid, &Status, 0);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 255;
}

// Takes the shortest of the runs, the one least disturbed by other load. A failed transfer ends
// the program, since its time would mean nothing.
double Seconds(const std::function<bool()>& Body, int Runs) {
  double Best = 0;
  for (int I = 0; I < Runs; ++I) {
    const auto Start = std::chrono::steady_clock::now();
    if (!Body()) {
      std::fprintf(stderr, "a transfer failed\n");
      std::exit(1);
    }
    const double S = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    if (I == 0 || S < Best) Best = S;
  }
  return Best;
}

}  // namespace

int main(int argc, char** argv) {
  // Anything below 1, including text that is no number, becomes 1, so there is always a body to
  // send and a run to time.
  const int64_t Mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1024;
  const int Runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const int64_t Size = Mib << 20;
  const char* Tmp = std::getenv("TMPDIR");
  std::string Folder = std::string(Tmp && *Tmp ? Tmp : "/tmp") + "/corvelle-http.XXXXXX";
  if (!::mkdtemp(Folder.data())) return 1;
  const std::string Cert = Folder + "/cert.pem", Key = Folder + "/key.pem", Upload = Folder + "/upload.bin";
  if (Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           Key, "-out", Cert, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}) !=
      0) {
    std::fprintf(stderr, "openssl could not make a certificate\n");
    return 1;
  }
  std::ofstream(Upload).close();
  std::filesystem::resize_file(Upload, static_cast<uintmax_t>(Size));  // sparse: reads cost no disk

  SSL_CTX* Ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate_file(Ctx, Cert.c_str(), SSL_FILETYPE_PEM);
  SSL_CTX_use_PrivateKey_file(Ctx, Key.c_str(), SSL_FILETYPE_PEM);
  Server Plain(nullptr, Size);
  Server Secure(Ctx, Size);

  std::printf("%lld MiB, best of %d run(s); ratio = THTTPSend time / curl time\n", static_cast<long long>(Mib), Runs);
  for (Server* S : {&Plain, &Secure}) {
    const std::string Kind = S->Tls ? "TLS  " : "plain";
    for (const bool Put : {false, true}) {
      const std::string Url = S->Url(Put ? "/up" : "/big");
      std::atomic<int64_t> Peak{0};
      std::atomic<bool> Sampling{true};
      const int64_t Before = HeapBytesInUse();
      // Samples the heap every 20 ms while THTTPSend runs; a shorter peak between two samples can
      // go unseen.
      std::thread Sampler([&] {
        while (Sampling) {
          Peak = std::max<int64_t>(Peak, HeapBytesInUse() - Before);
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      });
      const double Ours = Seconds(
          [&] {
            // A new client for each run, so connecting and the TLS handshake are timed every time,
            // as they are for curl, whose time also includes starting its process.
            THTTPSend Http;
            Http.Sock().SSL().CertCAFile = Cert;
            NullStream Sink;
            Http.RcvDocument = &Sink;
            // Opened anew for each run, so every upload reads from the start of the file.
            TFileStream Source(Upload, fmOpenRead);
            if (Put) Http.SendDocument = &Source;
            // A GET must also deliver exactly Size bytes, so a body cut short counts as a failure.
            return Http.HttpRequest(Put ? "PUT" : "GET", Url) && Http.ResultCode == (Put ? 201 : 200) &&
                   (Put || Sink.Size() == Size);
          },
          Runs);
      // Stopped and joined before curl starts, so Peak covers the THTTPSend runs alone and is
      // final when printed.
      Sampling = false;
      Sampler.join();
      // With -f an HTTP error status gives a non-zero exit, which Run reports as a failed
      // transfer; -T below turns the request into a PUT.
      std::vector<std::string> Curl = {"curl", "-sf", "-o", "/dev/null", "--cacert", Cert};
      if (Put) {
        Curl.push_back("-T");
        Curl.push_back(Upload);
      }
      Curl.push_back(Url);
      const double Theirs = Seconds([&] { return Run(Curl) == 0; }, Runs);
      std::printf("%s %s: THTTPSend %.2f s, curl %.2f s, ratio %.2f; heap growth %.1f MiB\n", Kind.c_str(),
                  Put ? "PUT" : "GET", Ours, Theirs, Ours / Theirs, static_cast<double>(Peak) / (1 << 20));
    }
  }
  std::filesystem::remove_all(Folder);
  return 0;
}
