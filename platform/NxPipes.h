// Named message channels between processes of one user: TPipeServer (one per
// channel) and TPipeClient (any number), on SOCK_SEQPACKET Unix sockets
// "<code>.sock" in the private per-user folder. Relies on LockFolder.
//
// On the wire every packet starts with one kind byte: 'A' (the server took
// the client: sent once, first), 'D' (data: the message bytes follow). A
// connect is the socket's connect, a disconnect its close. The server reads
// each peer's user with SO_PEERCRED and drops a peer of another user; pipe
// ids are the server's own numbers for its peers, never read from a packet.
//
// Thread rules: components are created, configured and used on the main
// thread; each active end has a reader thread that only reads and posts the
// events (connect, disconnect, data) to the main thread, where the handlers
// run. rw_ guards the descriptors the reader and the writers share.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/LockFolder.h"

using TPipeId = uint64_t;

// Four letters as a 32-bit code, the first letter in the most significant byte.
constexpr uint32_t FourCharCodeFromChars(const char (&S)[5]) {
  return (uint32_t(uint8_t(S[0])) << 24) | (uint32_t(uint8_t(S[1])) << 16) | (uint32_t(uint8_t(S[2])) << 8) |
         uint32_t(uint8_t(S[3]));
}
// The four letters of Code (a byte outside printable ASCII becomes '?').
std::string FourCharText(uint32_t Code);

class EPipeException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using TOnPipeConnect = std::function<void(void* Sender, TPipeId Pipe)>;
using TOnPipeDisconnect = std::function<void(void* Sender, TPipeId Pipe)>;
// Data is valid only during the call.
using TOnPipeMessage = std::function<void(void* Sender, TPipeId Pipe, const std::string& Data)>;

// Where the channel layer writes its diagnostics (the programs pass them to
// the timer log). Level 10 is the ordinary level of the channel's lines; a
// dropped peer of another user is written at level 1. None: nothing is written.
using TPipeLogSink = std::function<void(int Level, const std::string& Line)>;
void SetPipeLogSink(TPipeLogSink Sink);

// "<private folder>/<code>.sock"; empty when the private folder cannot be had.
std::string PipeSocketPath(uint32_t PipeName);

// The largest message a channel carries; a larger one is refused by Write
// and dropped by the receiver.
inline constexpr size_t kMaxPipeMessage = 4 * 1024 * 1024;
// The user of a peer that could not be read.
inline constexpr uint32_t kUnknownPeerUid = 0xFFFFFFFFu;

class TPipeServer {
 public:
  explicit TPipeServer(std::string Name = "PipeServer");
  // Stops the server when active.
  ~TPipeServer();
  TPipeServer(const TPipeServer&) = delete;
  TPipeServer& operator=(const TPipeServer&) = delete;

  bool Active() const { return active_; }
  // True starts the server: it takes "<code>.lock" and binds "<code>.sock".
  // When another live process holds the channel (with MustBeFirstInstance or
  // not: one path has one owner) the server stays inactive. False stops it.
  void SetActive(bool Value);
  uint32_t PipeName() const { return pipeName_; }
  // Raises EPipeException "Cannot change property while server is active!".
  void SetPipeName(uint32_t Code);

  std::string ServerName;
  uint32_t ServerSignature = 0;
  bool MustBeFirstInstance = false;
  TOnPipeConnect OnPipeConnect;
  TOnPipeDisconnect OnPipeDisconnect;
  TOnPipeMessage OnPipeMessage;
  // The only user whose processes may connect: the process's own user
  // unless set otherwise (takes effect at once, also while active).
  void SetAcceptedUid(uint32_t Uid);
  uint32_t AcceptedUid() const { return acceptedUid_->load(); }

  int32_t ClientCount() const { return static_cast<int32_t>(clients_.size()); }
  // 0 for an index outside the list.
  TPipeId ClientPipe(int32_t Index) const;
  // One data message of Size bytes to the client Pipe. False for Pipe 0, an
  // unknown or gone client, a message over kMaxPipeMessage or a failed send.
  bool Write(const void* Buffer, size_t Size, TPipeId Pipe);
  // Write to every listed client, last first; true when every write
  // succeeded (also for an empty list).
  bool Broadcast(const void* Buffer, size_t Size);
  void FlushPipeBuffers() {}
  const std::string& Name() const { return name_; }

 private:
  struct Core;
  void StartServer();
  void StopServer();
  void ConnectClient(TPipeId Pipe);
  void RemoveClient(TPipeId Pipe);
  void ReceiveData(TPipeId Pipe, const std::string& Data);

  std::string name_;
  uint32_t pipeName_;
  bool active_ = false;
  std::vector<TPipeId> clients_;  // main thread
  std::shared_ptr<std::atomic<uint32_t>> acceptedUid_;
  std::shared_ptr<Core> core_;
  FileLock lock_;
};

class TPipeClient {
 public:
  explicit TPipeClient(std::string Name = "PipeClient");
  // Disconnects when connected.
  ~TPipeClient();
  TPipeClient(const TPipeClient&) = delete;
  TPipeClient& operator=(const TPipeClient&) = delete;

  uint32_t PipeName() const { return pipeName_; }
  // Each raises EPipeException "Cannot change property when client is
  // connected!" while connected.
  void SetPipeName(uint32_t Code);
  void SetServerName(const std::string& Value);
  void SetServerSignature(uint32_t Value);
  const std::string& ServerName() const { return serverName_; }
  uint32_t ServerSignature() const { return serverSignature_; }
  TOnPipeDisconnect OnPipeDisconnect;
  TOnPipeMessage OnPipeMessage;

  bool Connected() const { return connected_; }
  // The user of the server's process, as the socket tells it; kUnknownPeerUid
  // while not connected or when it could not be read.
  uint32_t ServerUid() const;
  // Connects to the server of PipeName. With WaitMs > 0 waits up to WaitMs
  // for the server to take the connection (a server that drops this user
  // gives false). An empty ServerName raises EPipeException "<name>: no
  // server name specified". Connecting again while connected reconnects.
  bool Connect(int32_t WaitMs);
  // Whether the last Connect found a server listening on the channel (the
  // socket took the connection), whether or not that server then took this
  // client: false means no server was there at all.
  bool ServerReached() const { return reached_; }
  // Closes the connection (the server sees the disconnect); nothing when not
  // connected.
  void Disconnect();
  // One data message; false when not connected, over kMaxPipeMessage or the
  // send failed (a server that is gone also ends the connection).
  bool Write(const void* Buffer, size_t Size);
  void FlushPipeBuffers(int32_t /*WaitMs*/) {}
  const std::string& Name() const { return name_; }

 private:
  struct Core;
  void ServerDisconnected(TPipeId Pipe);
  void ReceiveData(TPipeId Pipe, const std::string& Data);

  std::string name_;
  uint32_t pipeName_;
  std::string serverName_;
  uint32_t serverSignature_ = 0;
  bool connected_ = false;
  bool reached_ = false;
  std::shared_ptr<Core> core_;
  // This client for the events its connections queued on the main thread;
  // cleared when it goes away.
  std::shared_ptr<TPipeClient*> owner_;
};
