// The message channel on SOCK_SEQPACKET sockets: binding, the peer check,
// the reader threads and the dispatch of their events on the main thread.
#include "platform/NxPipes.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/MainThread.h"

namespace {

constexpr char kAck = 'A';
constexpr char kData = 'D';

std::mutex LogMutex;
TPipeLogSink LogSink;  // LogMutex

void PipeLog(int Level, const std::string& Line) {
  TPipeLogSink Sink;
  {
    std::lock_guard<std::mutex> Lock(LogMutex);
    Sink = LogSink;
  }
  if (Sink) Sink(Level, Line);
}

// Sends one packet: the kind byte, then Size bytes. A peer that takes
// nothing for two seconds fails the send (SO_SNDTIMEO).
bool SendPacket(int Fd, char Kind, const void* Buffer, size_t Size) {
  iovec Parts[2] = {{&Kind, 1}, {const_cast<void*>(Buffer), Size}};
  msghdr Msg{};
  Msg.msg_iov = Parts;
  Msg.msg_iovlen = Size > 0 ? 2 : 1;
  for (;;) {
    const ssize_t N = ::sendmsg(Fd, &Msg, MSG_NOSIGNAL);
    if (N >= 0) return static_cast<size_t>(N) == Size + 1;
    if (errno != EINTR) return false;
  }
}

void PrepareSocket(int Fd) {
  const timeval Limit{2, 0};
  (void)::setsockopt(Fd, SOL_SOCKET, SO_SNDTIMEO, &Limit, sizeof(Limit));
  const int Buffer = static_cast<int>(kMaxPipeMessage + 64);
  (void)::setsockopt(Fd, SOL_SOCKET, SO_SNDBUF, &Buffer, sizeof(Buffer));
}

enum class TRead { Packet, Skipped, Closed };

// Reads one packet of Fd. Closed: the peer went away (or the socket
// failed). Skipped: a packet over the limit or an empty one was dropped.
TRead ReadPacket(int Fd, char& Kind, std::string& Data) {
  char Probe;
  ssize_t N;
  // A peer that closed with packets of ours unread makes the next read fail
  // once with ECONNRESET, while what it wrote before it closed still waits
  // in the socket: the read is made again.
  bool Reset = false;
  do {
    N = ::recv(Fd, &Probe, 1, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    if (N < 0 && errno == ECONNRESET && !Reset) {
      Reset = true;
      errno = EINTR;
    }
  } while (N < 0 && errno == EINTR);
  if (N < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return TRead::Skipped;
  if (N <= 0) return TRead::Closed;
  if (static_cast<size_t>(N) > kMaxPipeMessage + 1) {
    do N = ::recv(Fd, &Probe, 1, MSG_TRUNC | MSG_DONTWAIT);
    while (N < 0 && errno == EINTR);
    PipeLog(10, "Dropped a message of " + std::to_string(N - 1) + " bytes (over the limit)");
    return TRead::Skipped;
  }
  std::string Packet(static_cast<size_t>(N), '\0');
  do N = ::recv(Fd, Packet.data(), Packet.size(), MSG_DONTWAIT);
  while (N < 0 && errno == EINTR);
  if (N <= 0) return N == 0 ? TRead::Closed : TRead::Skipped;
  Kind = Packet[0];
  Data.assign(Packet, 1, static_cast<size_t>(N) - 1);
  return TRead::Packet;
}

void Wake(int Fd) {
  const uint64_t One = 1;
  ssize_t N;
  do N = ::write(Fd, &One, sizeof(One));
  while (N < 0 && errno == EINTR);
}

bool FillAddress(const std::string& Path, sockaddr_un& Address) {
  Address = sockaddr_un{};
  Address.sun_family = AF_UNIX;
  if (Path.empty() || Path.size() >= sizeof(Address.sun_path)) return false;
  std::memcpy(Address.sun_path, Path.c_str(), Path.size() + 1);
  return true;
}

}  // namespace

void SetPipeLogSink(TPipeLogSink Sink) {
  std::lock_guard<std::mutex> Lock(LogMutex);
  LogSink = std::move(Sink);
}

std::string FourCharText(uint32_t Code) {
  std::string Text(4, '?');
  for (int I = 0; I < 4; ++I) {
    const auto C = static_cast<unsigned char>(Code >> (24 - 8 * I));
    if (C >= 0x20 && C < 0x7F) Text[I] = static_cast<char>(C);
  }
  return Text;
}

std::string PipeSocketPath(uint32_t PipeName) {
  const std::string Folder = PrivateLockFolder();
  return Folder.empty() ? std::string() : Folder + "/" + FourCharText(PipeName) + ".sock";
}

// ---- Server ---------------------------------------------------------------------

struct TPipeServer::Core : std::enable_shared_from_this<TPipeServer::Core> {
  TPipeServer* Owner = nullptr;  // main thread; cleared when the server stops
  int ListenFd = -1;
  int WakeFd = -1;
  std::shared_ptr<std::atomic<uint32_t>> AcceptedUid;
  std::string Label;
  std::mutex Rw;
  std::map<TPipeId, int> Fds;  // Rw
  TPipeId NextId = 1;          // reader thread
  std::atomic<bool> Stop{false};
  std::thread Reader;

  void Post(std::function<void(TPipeServer&)> Call) {
    MainThread().Post([Self = shared_from_this(), Call = std::move(Call)] {
      if (Self->Owner != nullptr) Call(*Self->Owner);
    });
  }

  void Accept() {
    const int Fd = ::accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (Fd < 0) return;
    ucred Peer{};
    socklen_t Length = sizeof(Peer);
    if (::getsockopt(Fd, SOL_SOCKET, SO_PEERCRED, &Peer, &Length) != 0 || Peer.uid != AcceptedUid->load()) {
      PipeLog(1, "Refused a connection to " + Label + " from process " + std::to_string(Peer.pid) + " of user " +
                     std::to_string(Peer.uid) + " (not this user)");
      ::close(Fd);
      return;
    }
    PrepareSocket(Fd);
    // A client that wrote and closed before it was taken fails the
    // acknowledgement, but its messages wait in the socket: it is taken
    // all the same, and the reads hand them over before its disconnect.
    (void)SendPacket(Fd, kAck, nullptr, 0);
    const TPipeId Id = NextId++;
    {
      std::lock_guard<std::mutex> Lock(Rw);
      Fds[Id] = Fd;
    }
    Post([Id](TPipeServer& S) { S.ConnectClient(Id); });
  }

  void Drop(TPipeId Id) {
    {
      std::lock_guard<std::mutex> Lock(Rw);
      auto It = Fds.find(Id);
      if (It == Fds.end()) return;
      ::close(It->second);
      Fds.erase(It);
    }
    Post([Id](TPipeServer& S) { S.RemoveClient(Id); });
  }

  void Run() {
    while (!Stop.load()) {
      std::vector<pollfd> Polls{{WakeFd, POLLIN, 0}, {ListenFd, POLLIN, 0}};
      std::vector<TPipeId> Ids;
      {
        std::lock_guard<std::mutex> Lock(Rw);
        for (const auto& [Id, Fd] : Fds) {
          Polls.push_back({Fd, POLLIN, 0});
          Ids.push_back(Id);
        }
      }
      if (::poll(Polls.data(), Polls.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (Stop.load()) break;
      if (Polls[1].revents & POLLIN) Accept();
      for (size_t I = 0; I < Ids.size(); ++I) {
        if (Polls[I + 2].revents == 0) continue;
        char Kind = 0;
        std::string Data;
        switch (ReadPacket(Polls[I + 2].fd, Kind, Data)) {
          case TRead::Closed: Drop(Ids[I]); break;
          case TRead::Skipped: break;
          case TRead::Packet:
            if (Kind == kData)
              Post([Id = Ids[I], Data = std::move(Data)](TPipeServer& S) { S.ReceiveData(Id, Data); });
            break;
        }
      }
    }
  }
};

TPipeServer::TPipeServer(std::string Name)
    : name_(std::move(Name)),
      pipeName_(FourCharCodeFromChars("SERV")),
      acceptedUid_(std::make_shared<std::atomic<uint32_t>>(::geteuid())) {}

void TPipeServer::SetAcceptedUid(uint32_t Uid) { acceptedUid_->store(Uid); }

TPipeServer::~TPipeServer() { SetActive(false); }

void TPipeServer::SetActive(bool Value) {
  if (Value == active_) return;
  if (active_) StopServer();
  if (Value) StartServer();
}

void TPipeServer::SetPipeName(uint32_t Code) {
  if (active_) throw EPipeException("Cannot change property while server is active!");
  pipeName_ = Code;
  PipeLog(10, "Setting pipe name for " + name_ + " to " + FourCharText(Code));
}

TPipeId TPipeServer::ClientPipe(int32_t Index) const {
  return Index >= 0 && Index < ClientCount() ? clients_[static_cast<size_t>(Index)] : 0;
}

void TPipeServer::StartServer() {
  if (active_) return;
  const std::string Code = FourCharText(pipeName_);
  const std::string Folder = PrivateLockFolder();
  if (Folder.empty()) {
    PipeLog(1, "No private folder for the channel " + Code);
    return;
  }
  // One live owner per channel: the lock dies with its holder, so a socket
  // file left by a dead server is stale and is replaced.
  int64_t Error = 0;
  if (!lock_.TryAcquire(Folder + "/" + Code + ".lock", Error)) {
    PipeLog(10, name_ + " (" + Code + ") not started: another process serves the channel (" +
                    std::to_string(Error) + ")");
    return;
  }
  const std::string Path = Folder + "/" + Code + ".sock";
  sockaddr_un Address;
  auto NewCore = std::make_shared<Core>();
  NewCore->Label = name_ + " (" + Code + ")";
  NewCore->AcceptedUid = acceptedUid_;
  NewCore->ListenFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  NewCore->WakeFd = ::eventfd(0, EFD_CLOEXEC);
  (void)::unlink(Path.c_str());
  const bool Ok = FillAddress(Path, Address) && NewCore->ListenFd >= 0 && NewCore->WakeFd >= 0 &&
                  ::bind(NewCore->ListenFd, reinterpret_cast<const sockaddr*>(&Address), sizeof(Address)) == 0 &&
                  ::chmod(Path.c_str(), 0600) == 0 && ::listen(NewCore->ListenFd, 16) == 0;
  if (!Ok) {
    PipeLog(1, "Cannot serve " + Path + ": " + std::strerror(errno));
    if (NewCore->ListenFd >= 0) ::close(NewCore->ListenFd);
    if (NewCore->WakeFd >= 0) ::close(NewCore->WakeFd);
    (void)::unlink(Path.c_str());
    lock_.Release();
    return;
  }
  PipeLog(10, "Installing handler for " + name_ + " (" + Code + ")");
  NewCore->Owner = this;
  NewCore->Reader = std::thread([C = NewCore.get()] { C->Run(); });
  core_ = std::move(NewCore);
  active_ = true;
}

void TPipeServer::StopServer() {
  if (!active_) return;
  PipeLog(10, "Shutting down " + name_ + " (" + FourCharText(pipeName_) + ")");
  core_->Stop.store(true);
  Wake(core_->WakeFd);
  core_->Reader.join();
  core_->Owner = nullptr;
  {
    // Closing a client's socket is its disconnect event.
    std::lock_guard<std::mutex> Lock(core_->Rw);
    for (auto It = core_->Fds.rbegin(); It != core_->Fds.rend(); ++It) ::close(It->second);
    core_->Fds.clear();
  }
  ::close(core_->ListenFd);
  ::close(core_->WakeFd);
  const std::string Path = lock_.Path();
  (void)::unlink((Path.substr(0, Path.size() - 5) + ".sock").c_str());
  lock_.Release();
  core_.reset();
  // A server started again must not keep the clients of its last run.
  clients_.clear();
  active_ = false;
}

void TPipeServer::ConnectClient(TPipeId Pipe) {
  PipeLog(10, "ConnectClient for " + name_);
  if (OnPipeConnect) {
    try {
      OnPipeConnect(this, Pipe);
    } catch (const std::exception& E) {
      PipeLog(10, std::string("Exception: ") + E.what());
    }
  }
  clients_.push_back(Pipe);
  PipeLog(10, "Client connection detected: " + name_ + " (" + FourCharText(pipeName_) + ")");
}

void TPipeServer::RemoveClient(TPipeId Pipe) {
  PipeLog(10, "Client disconnection detected: " + name_ + " (" + FourCharText(pipeName_) + ")");
  if (OnPipeDisconnect) {
    try {
      OnPipeDisconnect(this, Pipe);
    } catch (...) {
    }
  }
  for (auto It = clients_.rbegin(); It != clients_.rend(); ++It)
    if (*It == Pipe) {
      clients_.erase(std::next(It).base());
      break;
    }
}

void TPipeServer::ReceiveData(TPipeId Pipe, const std::string& Data) {
  if (!OnPipeMessage) return;
  // A handler's failure must not end the channel: it is logged and the
  // next message is handled as usual.
  try {
    OnPipeMessage(this, Pipe, Data);
  } catch (const std::exception& E) {
    PipeLog(1, name_ + ": message handler failed: " + E.what());
  } catch (...) {
    PipeLog(1, name_ + ": message handler failed");
  }
}

bool TPipeServer::Write(const void* Buffer, size_t Size, TPipeId Pipe) {
  if (Pipe == 0 || !active_ || Size > kMaxPipeMessage) return false;
  PipeLog(10, name_ + " Send to pipe " + std::to_string(Pipe));
  std::lock_guard<std::mutex> Lock(core_->Rw);
  const auto It = core_->Fds.find(Pipe);
  return It != core_->Fds.end() && SendPacket(It->second, kData, Buffer, Size);
}

bool TPipeServer::Broadcast(const void* Buffer, size_t Size) {
  PipeLog(10, name_ + " Broadcast, ClientCount=" + std::to_string(ClientCount()));
  bool All = true;
  for (auto It = clients_.rbegin(); It != clients_.rend(); ++It)
    if (!Write(Buffer, Size, *It)) All = false;
  return All;
}

// ---- Client ---------------------------------------------------------------------

struct TPipeClient::Core : std::enable_shared_from_this<TPipeClient::Core> {
  // The client while it exists (its owner_): what a connection read before
  // it was replaced or its server went away still reaches the client, in
  // order, unless the client disconnected it (Dropped).
  std::shared_ptr<TPipeClient*> Owner;
  std::atomic<bool> Dropped{false};
  int Fd = -1;
  int WakeFd = -1;
  TPipeId Server = 0;
  uint32_t ServerUid = kUnknownPeerUid;
  std::atomic<bool> Stop{false};
  std::thread Reader;

  void Post(std::function<void(TPipeClient&, Core&)> Call) {
    MainThread().Post([Self = shared_from_this(), Call = std::move(Call)] {
      if (TPipeClient* C = Self->Owner && !Self->Dropped.load() ? *Self->Owner : nullptr) Call(*C, *Self);
    });
  }
  void PostData(std::string Data) {
    Post([Data = std::move(Data)](TPipeClient& C, Core& K) { C.ReceiveData(K.Server, Data); });
  }

  void Run() {
    while (!Stop.load()) {
      pollfd Polls[2] = {{WakeFd, POLLIN, 0}, {Fd, POLLIN, 0}};
      if (::poll(Polls, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (Stop.load()) break;
      if (Polls[1].revents == 0) continue;
      char Kind = 0;
      std::string Data;
      switch (ReadPacket(Fd, Kind, Data)) {
        case TRead::Closed:
          // The end of a connection the client has replaced meanwhile is
          // not the end of the one it has now.
          Post([](TPipeClient& C, Core& K) {
            if (C.core_.get() == &K) C.ServerDisconnected(K.Server);
          });
          return;
        case TRead::Skipped: break;
        case TRead::Packet:
          if (Kind == kData) PostData(std::move(Data));
          break;
      }
    }
  }

  // Main thread: ends the reader and closes the socket. Unless Detach, the
  // messages still waiting in the socket are handed over first; with
  // Detach nothing more of this connection reaches the client.
  void Close(bool Detach) {
    if (Detach) Dropped.store(true);
    Stop.store(true);
    if (Reader.joinable()) {
      Wake(WakeFd);
      Reader.join();
    }
    for (pollfd P{Fd, POLLIN, 0}; !Detach && Fd >= 0 && ::poll(&P, 1, 0) == 1 && (P.revents & POLLIN);) {
      char Kind = 0;
      std::string Data;
      const TRead R = ReadPacket(Fd, Kind, Data);
      if (R == TRead::Closed) break;
      if (R == TRead::Packet && Kind == kData) PostData(std::move(Data));
    }
    if (Fd >= 0) ::close(Fd);
    if (WakeFd >= 0) ::close(WakeFd);
    Fd = WakeFd = -1;
  }
};

TPipeClient::TPipeClient(std::string Name)
    : name_(std::move(Name)), pipeName_(FourCharCodeFromChars("PIPE")), owner_(std::make_shared<TPipeClient*>(this)) {}

TPipeClient::~TPipeClient() {
  Disconnect();
  *owner_ = nullptr;  // events still queued for closed connections find no client
}

void TPipeClient::SetPipeName(uint32_t Code) {
  if (connected_) throw EPipeException("Cannot change property when client is connected!");
  pipeName_ = Code;
  PipeLog(10, "Setting pipe name for " + name_ + " to " + FourCharText(Code));
}

void TPipeClient::SetServerName(const std::string& Value) {
  if (connected_) throw EPipeException("Cannot change property when client is connected!");
  serverName_ = Value;
}

void TPipeClient::SetServerSignature(uint32_t Value) {
  if (connected_) throw EPipeException("Cannot change property when client is connected!");
  serverSignature_ = Value;
}

bool TPipeClient::Connect(int32_t WaitMs) {
  if (serverName_.empty()) throw EPipeException(name_ + ": no server name specified");
  if (core_) {
    // Reconnecting: what the old connection brought is still handed over.
    core_->Close(false);
    core_.reset();
    connected_ = false;
  }
  const std::string Path = PipeSocketPath(pipeName_);
  sockaddr_un Address;
  auto NewCore = std::make_shared<Core>();
  NewCore->Fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  NewCore->WakeFd = ::eventfd(0, EFD_CLOEXEC);
  bool Ok = FillAddress(Path, Address) && NewCore->Fd >= 0 && NewCore->WakeFd >= 0 &&
            ::connect(NewCore->Fd, reinterpret_cast<const sockaddr*>(&Address), sizeof(Address)) == 0;
  reached_ = Ok;
  if (Ok) {
    PrepareSocket(NewCore->Fd);
    ucred Peer{};
    socklen_t Length = sizeof(Peer);
    if (::getsockopt(NewCore->Fd, SOL_SOCKET, SO_PEERCRED, &Peer, &Length) == 0 && Peer.pid > 0) {
      NewCore->Server = static_cast<TPipeId>(Peer.pid);
      NewCore->ServerUid = Peer.uid;
    } else {
      NewCore->Server = 1;
    }
  }
  if (Ok && WaitMs > 0) {
    // The server's acknowledgement says it took this client; a server that
    // refuses this user closes the connection instead.
    pollfd P{NewCore->Fd, POLLIN, 0};
    int R;
    do R = ::poll(&P, 1, WaitMs);
    while (R < 0 && errno == EINTR);
    char Kind = 0;
    std::string Data;
    Ok = R == 1 && ReadPacket(NewCore->Fd, Kind, Data) == TRead::Packet && Kind == kAck;
  }
  PipeLog(10, "Connecting " + name_ + ", OK=" + (Ok ? "1" : "0"));
  if (!Ok) {
    NewCore->Close(true);
    return false;
  }
  NewCore->Owner = owner_;
  NewCore->Reader = std::thread([C = NewCore.get()] { C->Run(); });
  core_ = std::move(NewCore);
  connected_ = true;
  return true;
}

void TPipeClient::Disconnect() {
  if (!core_) return;
  if (connected_) PipeLog(10, "Disconnecting " + name_ + ", sending pipDisconnect to server");
  core_->Close(true);
  core_.reset();
  connected_ = false;
}

uint32_t TPipeClient::ServerUid() const { return connected_ && core_ ? core_->ServerUid : kUnknownPeerUid; }

bool TPipeClient::Write(const void* Buffer, size_t Size) {
  if (!connected_ || !core_ || Size > kMaxPipeMessage) return false;
  if (SendPacket(core_->Fd, kData, Buffer, Size)) return true;
  if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) {
    // The server is gone: the client is no longer connected. The reader
    // still hands over what the server sent before it went, then the
    // disconnect.
    connected_ = false;
  }
  return false;
}

void TPipeClient::ServerDisconnected(TPipeId Pipe) {
  // Closed first: the handler may connect again.
  if (core_) {
    core_->Close(false);
    core_.reset();
  }
  connected_ = false;
  PipeLog(10, "Disconnected from server: " + name_);
  if (OnPipeDisconnect) {
    try {
      OnPipeDisconnect(this, Pipe);
    } catch (...) {
    }
  }
}

void TPipeClient::ReceiveData(TPipeId Pipe, const std::string& Data) {
  PipeLog(10, "Received data for " + name_);
  if (!OnPipeMessage) return;
  try {
    OnPipeMessage(this, Pipe, Data);
  } catch (const std::exception& E) {
    PipeLog(1, name_ + ": message handler failed: " + E.what());
  } catch (...) {
    PipeLog(1, name_ + ": message handler failed");
  }
}
