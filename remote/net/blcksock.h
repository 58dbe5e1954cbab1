// The blocking TCP socket of the HTTP, FTP and SMTP clients: line reading
// with time-outs, bandwidth limits, a stop flag, a busy guard, SOCKS, HTTP
// CONNECT tunnels and a TLS plug-in; system calls go through platform/.
#pragma once

#include <openssl/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NxExceptionReport.h"
#include "foundation/NxMD5.h"
#include "foundation/NxThreadCancel.h"
#include "foundation/TnTClasses.h"
#include "platform/PosixFile.h"
#include "platform/Socket.h"
#include "remote/net/FailureKind.h"

class TBlockSocket;
class TTCPBlockSocket;
class TCustomSSL;

// A failure of the socket layer raised as an exception: the busy guard, and
// every error when RaiseExcept is set. ErrorCode 0 for the busy guard (a
// misuse: fkServerError); otherwise the kind follows from ErrorCode.
class ESynapseError : public SoftException, public TKindedFailure {
 public:
  explicit ESynapseError(const std::string& Message, int32_t Code = 0, const std::string& ErrorText = {})
      : SoftException(Message),
        TKindedFailure(Code == 0 ? TFailureKind::fkServerError : SocketFailureKind(Code)),
        ErrorCode(Code),
        ErrorMessage(ErrorText) {}
  int32_t ErrorCode;
  std::string ErrorMessage;
};

// Reasons of OnStatus, with the value text each one passes.
enum THookSocketReason {
  HR_ResolvingBegin,  // host ":" port
  HR_ResolvingEnd,    // address ":" port
  HR_SocketCreate,    // "IPv4" or "IPv6"
  HR_SocketClose,     // ""
  HR_Bind,            // address ":" port
  HR_Connect,         // address ":" port
  HR_CanRead,         // ""
  HR_CanWrite,        // ""
  HR_Listen,          // ""
  HR_Accept,          // ""
  HR_ReadCount,       // bytes received, decimal
  HR_WriteCount,      // bytes sent, decimal
  HR_Wait,            // milliseconds the bandwidth limit waits
  HR_Error            // number "," text
};

using THookSocketStatus = std::function<void(TBlockSocket* Sender, THookSocketReason Reason, const std::string& Value)>;
// Sees every received piece and may change it in place; a longer result is
// cut back to the piece's length.
using THookDataFilter = std::function<void(TBlockSocket* Sender, std::string& Value)>;
using THookCreateSocket = std::function<void(TBlockSocket* Sender)>;
using THookMonitor = std::function<void(TBlockSocket* Sender, bool Writing, const void* Buffer, int32_t Length)>;
using THookHeartbeat = std::function<void(TBlockSocket* Sender)>;
using THookAfterConnect = std::function<void(TBlockSocket* Sender)>;

enum TSocketFamily { SF_Any, SF_IP4, SF_IP6 };
enum TSocksType { ST_Socks5, ST_Socks4 };

// Socket options requested while no descriptor exists, applied in order
// when one is created (the layer is TCP only and non-blocking underneath, so
// only these four mean something).
enum TSynaOptionType { SOT_Linger, SOT_RecvBuff, SOT_SendBuff, SOT_Reuse };
struct TSynaOption {
  TSynaOptionType Option;
  bool Enabled = false;
  int32_t Value = 0;
};

// The calling thread's cancel flag for its sockets. While a scope lives,
// every wait of every socket the thread uses (sending, receiving, TLS, SOCKS
// and tunnel hand-shakes) ends with 53 once the flag is set, as a set
// StopFlag would end it, and every later operation fails the same way. A
// run sets one for its own thread and its copier threads.
using TSocketCancelScope = TThreadCancelScope;

// The overall deadline of one request on a socket: besides the idle time-out
// of each wait, the request must end within BaseMs plus the time its bytes
// take at kMinRequestRate (or half the bandwidth limit, when lower), so
// that a server trickling bytes cannot hold it without end. Once the
// deadline has passed, every wait and receive of the socket fails with 60
// until the scope ends. Scopes nest: an inner one while one is armed does
// nothing. BaseMs <= 0 arms nothing. Belongs to the socket's thread.
constexpr int32_t kMinRequestRate = 4096;  // bytes per second
class TSocketDeadline {
 public:
  TSocketDeadline(TBlockSocket& Socket, int32_t BaseMs);
  ~TSocketDeadline();
  TSocketDeadline(const TSocketDeadline&) = delete;
  TSocketDeadline& operator=(const TSocketDeadline&) = delete;

 private:
  TBlockSocket* socket_ = nullptr;
};

// One blocking TCP connection (or listener). One thread uses a socket at a
// time; StopFlag may be set from any thread, and the busy guard turns a second
// thread inside a guarded operation into an ESynapseError. LastError holds
// the error of the last operation (0, a platform/Socket.h number, -2 for
// SOCKS, tunnel and TLS failures).
class TBlockSocket {
 public:
  TBlockSocket();
  virtual ~TBlockSocket();
  TBlockSocket(const TBlockSocket&) = delete;
  TBlockSocket& operator=(const TBlockSocket&) = delete;

  THookSocketStatus OnStatus;
  THookDataFilter OnReadFilter;
  THookCreateSocket OnCreateSocket;
  THookMonitor OnMonitor;
  THookHeartbeat OnHeartbeat;

  int32_t Tag = 0;
  bool RaiseExcept = false;
  int32_t MaxLineLength = 0;     // 0 = unlimited; a longer line fails RecvTerminated with 55
  int32_t MaxSendBandwidth = 0;  // bytes per second, 0 = unlimited
  int32_t MaxRecvBandwidth = 0;
  bool ConvertLineEnd = false;   // ReceiveLine accepts CR, LF, CR LF and LF CR
  TSocketFamily Family = SF_Any;
  bool PreferIP4 = true;
  bool InterPacketTimeout = true;  // time-outs apply per packet, not per call
  int32_t SendMaxChunk = 65536;    // largest piece of one system send
  std::atomic<bool> StopFlag{false};  // any thread: ends the running transfer with 53
  int32_t NonblockSendTimeout = 15000;  // ms to wait for room to send
  int32_t ConnectTimeout = -1;          // ms for a connection attempt, -1 = as long as the system tries
  int32_t HeartbeatRate = 0;            // ms, 0 = no heartbeat
  void* Owner = nullptr;

  int32_t LastError() const { return lastError_; }
  const std::string& LastErrorText() const { return lastErrorText_; }
  bool Busy() const { return busy_.load(); }
  int Socket() const { return fd_.Get(); }
  int64_t RecvCounter() const { return recvCounter_; }
  int64_t SendCounter() const { return sendCounter_; }

  // Binds to Ip:Port when a descriptor exists, a family is set, or the
  // address is not "0.0.0.0" / the port not "0"; otherwise does nothing.
  void BindLocal(const std::string& Ip, const std::string& Port);
  // Resolves, creates the descriptor when none, connects: an attempt
  // unanswered within ConnectTimeout fails with 60. Guarded: "Socket Busy
  // in Connect".
  virtual void Connect(const std::string& Ip, const std::string& Port);
  // Listens on the bound descriptor (an IPv4 one is made when none exists).
  void Listen();
  // Takes one waiting connection (wait with WaitReadable first): an open
  // descriptor, or none with LastError (35 when none waits).
  PosixFd Accept();
  // Waits up to TimeoutMs for a connection from PeerIp and takes it. A
  // connection from any other address is closed at once (and logged) and the
  // wait goes on with the time left, so a stranger who connects first gets
  // nothing and keeps nobody out. None within the time: no descriptor, with
  // LastError 60 (or the wait's own error).
  PosixFd AcceptFrom(const std::string& PeerIp, int32_t TimeoutMs);
  // Adopts an open descriptor (one Accept gave), replacing any held.
  void SetDescriptor(PosixFd Fd);

  // Ends the connection: TLS is shut down, the sending direction ended and
  // unread input dropped (some 256 KiB at most) when no error is pending,
  // then the descriptor is released. From another thread while a guarded
  // operation runs, only the sending direction is ended.
  void CloseConnection();
  // Closes the descriptor, unless a guarded operation is running.
  void ReleaseSocket();
  // Drops the connection at once, without a graceful end: the peer sees it
  // break off (a reset when the descriptor closes), the running and every
  // later transfer ends with 53. May be called from the status hook or from
  // another thread; the descriptor itself is closed by the next release.
  void AbortSocket();

  // Sends Length bytes; returns the bytes sent. Guarded on a plain
  // connection: "Socket Busy in SendBuffer".
  virtual int32_t SendBuffer(const void* Buffer, int32_t Length);
  void SendText(const std::string& Data);
  // Sends Stream from its position to its end in pieces of SendMaxChunk,
  // feeding Digest (when given) with every byte read. A failing read throws
  // SoftException "CANNOT OPEN SOURCE FILE, UNIX ERROR " and the code.
  void SendStreamData(TStream& Stream, TMD5ContextX* Digest = nullptr);

  // One receive into Buffer (up to Length); returns the bytes received.
  virtual int32_t RecvBuffer(void* Buffer, int32_t Length);
  // The read-ahead buffer, or what arrives within Timeout ms (60 when
  // nothing does, 54 when the peer closed).
  std::string RecvPacket(int32_t Timeout);
  // RecvPacket into Buffer, up to Length bytes (the rest of a buffered
  // packet stays buffered): returns the bytes received, 0 with LastError.
  int32_t RecvPacketInto(void* Buffer, int32_t Length, int32_t Timeout);
  // The text before Terminator (which is removed); the rest stays buffered.
  // Empty with LastError on failure. Guarded: "Socket Busy in RecvTerminated".
  std::string RecvTerminated(int32_t Timeout, const std::string& Terminator);
  // RecvTerminated with CR LF; empty on error.
  std::string ReceiveLine(int32_t Timeout);
  // Fills exactly Length bytes (fewer only on error); surplus stays buffered.
  // Guarded: "Socket Busy in RecvBufferEx".
  int32_t RecvBufferEx(void* Buffer, int32_t Length, int32_t Timeout);
  // One byte. Guarded: "Socket Busy in RecvBuffer".
  uint8_t ReceiveByte(int32_t Timeout);
  // Receives exactly Size bytes into Stream, stopping at the first error.
  void ReceiveStreamSized(TStream& Stream, int32_t Timeout, int64_t Size);
  // Appends packets to Stream until an error (the peer closing included).
  void RecvStreamRaw(TStream& Stream, int32_t Timeout);
  // Drops whatever input is waiting.
  void PurgeInput();

  // Waits until readable / writable within Timeout ms (-1: no limit). A
  // wait also ends, answering false, when StopFlag or the thread's cancel
  // flag (TSocketCancelScope) is set.
  bool WaitReadable(int32_t Timeout);
  bool WaitWritable(int32_t Timeout);
  // Bytes waiting to be read (at most 65536); the read-ahead buffer aside.
  virtual int32_t PendingBytes();
  // True when the read-ahead buffer holds bytes.
  bool HasBufferedData() const { return Buffered(); }

  std::string GetLocalSinIP();
  int32_t GetLocalSinPort();
  virtual std::string GetRemoteSinIP();
  virtual int32_t GetRemoteSinPort();

  // Delayed options: kept until a descriptor exists, else applied at once.
  void SetSizeRecvBuffer(int32_t Size);
  void SetSizeSendBuffer(int32_t Size);
  void SetLinger(bool Enable, int32_t Seconds);
  void EnableReuse(bool Value);

  // The result of a system call wrapper of platform/Socket.h: records it as
  // LastError and its text. Returns LastError.
  int32_t SockCheck(int32_t SocketError);
  // Records the text of LastError, reports HR_Error and raises when
  // RaiseExcept is set (not for 0, 35 and 36).
  void CheckError();
  // Sets LastError (a failure found above the socket, such as an over-long
  // reply head) and runs CheckError.
  void SetLastError(int32_t Code);
  // The text of an error number: "" for 0, the table's text, else "Other
  // Winsock error (" number ")".
  static std::string GetErrorDesc(int32_t ErrorCode);
  // What a failure with ErrorCode means for a connection to Peer
  // ("host:port", may be empty), in words for a log: "connection refused by
  // 127.0.0.1:21", "the server closed the connection", ... Without the code.
  static std::string DescribeFailure(int32_t ErrorCode, const std::string& Peer);
  // DescribeFailure followed by " (Socket Error " ErrorCode ")".
  static std::string FailureText(int32_t ErrorCode, const std::string& Peer);
  virtual std::string GetErrorDescEx();

  // Waits for the descriptor within TimeoutMs without reporting: 0 ready,
  // 60 timed out, 53 stopped (StopFlag left set), or a socket error. For the
  // TLS plug-in.
  int32_t PollDescriptor(bool ForWrite, int32_t TimeoutMs);
  // Writes Text after the current date and time into the calling thread's
  // protocol log when it is in use.
  static void LogLine(const std::string& Text);
  // Writes Text as one line into the calling thread's protocol log when it
  // is in use.
  static void LogText(const std::string& Text);

  // True once the armed deadline (TSocketDeadline) has passed.
  bool DeadlinePassed() const;

 protected:
  friend class TBusyGuard;
  friend class TSocketDeadline;
  void DoStatus(THookSocketReason Reason, const std::string& Value);
  // Heartbeat; a set StopFlag is cleared and gives 53. True when stopped.
  bool CheckStopFlag();
  // Waits until NextTick (in 250 ms steps that watch StopFlag), then, for a
  // Length given, moves NextTick by the time Length takes at Limit.
  void ThrottleBandwidth(int32_t Length, int32_t Limit, int64_t& NextTick);
  void ResetLastError() {
    lastError_ = 0;
    lastErrorText_.clear();
  }
  // Creates the descriptor for Family of Address (HR_SocketCreate, delayed
  // options, OnCreateSocket). False with LastError set.
  bool CreateDescriptor(SockFamily AddressFamily);
  bool ResolveFirst(const std::string& Host, const std::string& Port, bool Passive, SockAddress& Out);
  void ReleaseHeld();  // closes with the guard taken by the caller
  // Ends the layers above TCP before the descriptor closes (TLS).
  virtual void ShutdownLayers() {}
  void PlainConnect(const std::string& Ip, const std::string& Port);
  // Connects the descriptor to Address, waiting through PollDescriptor: 0,
  // 53 when stopped (StopFlag cleared), or the socket error.
  int32_t ConnectDescriptor(const SockAddress& Address);
  int32_t PlainSend(const void* Buffer, int32_t Length);
  // Receives into Buffer; over TLS through the plug-in. 35 when a packet is
  // not complete yet.
  virtual int32_t RawRecv(void* Buffer, int32_t Length, int32_t& Error);
  // Receives one packet (the buffer aside): waits up to Timeout.
  std::string ReceiveSome(int32_t Timeout);
  // The same into Buffer, up to Length bytes: the bytes received, 0 on
  // failure.
  int32_t ReceiveSomeInto(char* Buffer, int32_t Length, int32_t Timeout);
  // ReceiveSome with the line-end memory applied: with ConvertLineEnd, the
  // partner of a line end that closed the last packet is dropped.
  std::string FreshPacket(int32_t Timeout);
  // The line-end memory applied to the N fresh bytes at Data (see
  // FreshPacket): how many of them are left.
  int32_t DropLineEndPartner(char* Data, int32_t N);
  void SendPiece(const char* Data, size_t Length);

  PosixFd fd_;
  // The read-ahead buffer: buffer_ from bufferStart_ on (a line taken from
  // its front only moves bufferStart_, so reading many short lines out of
  // one packet never copies the rest of it).
  std::string buffer_;
  size_t bufferStart_ = 0;
  bool Buffered() const { return bufferStart_ < buffer_.size(); }
  std::string TakeBuffered();
  void ClearBuffered() {
    buffer_.clear();
    bufferStart_ = 0;
  }
  std::atomic<bool> busy_{false};
  int32_t lastError_ = 0;
  std::string lastErrorText_;
  bool lastCR_ = false;
  bool lastLF_ = false;
  // The peer's end of the connection was read (a receive found it closed).
  bool peerEnded_ = false;
  bool bound_ = false;
  std::vector<TSynaOption> delayedOptions_;
  int64_t nextSendTick_ = 0;
  int64_t nextRecvTick_ = 0;
  int64_t recvCounter_ = 0;
  int64_t sendCounter_ = 0;
  // The armed deadline: its start tick, base and the byte count at its start.
  int64_t deadlineStart_ = 0;
  int64_t deadlineBase_ = 0;
  int64_t deadlineBytes_ = 0;
  std::vector<char> scratch_;
  // The piece ReceiveStreamSized gathers in, kept for the next body.
  std::vector<char> streamPiece_;
  // Above 0, the most a fresh read takes. A proxy's reply is read a byte at
  // a time, so that nothing of the tunnelled stream behind it (an SSH
  // server's greeting may come in the same packet) lands in buffer_: a
  // caller that hands the descriptor on would lose it.
  int32_t readLimit_ = 0;

 private:
  void ApplyOption(const TSynaOption& Option);
  void DelayedOption(const TSynaOption& Option);
};

// Adds a SOCKS 4/4a/5 client: with SocksIP set, Connect goes through it.
class TSocksBlockSocket : public TBlockSocket {
 public:
  std::string SocksIP;
  std::string SocksPort = "1080";
  int32_t SocksTimeout = 60000;
  std::string SocksUsername;
  std::string SocksPassword;
  bool SocksResolver = true;  // the proxy resolves host names
  TSocksType SocksType = ST_Socks5;

  bool UsingSocks() const { return usingSocks_; }
  const std::string& SocksResponseIP() const { return socksResponseIP_; }
  int32_t SocksResponsePort() const { return socksResponsePort_; }

  // Plain connect to the proxy, then the handshake of SocksType asking for
  // Ip:Port. A refused handshake gives -2.
  void SocksDoConnect(const std::string& Ip, const std::string& Port);

 protected:
  bool usingSocks_ = false;
  std::string socksResponseIP_;
  int32_t socksResponsePort_ = 0;

 private:
  bool Socks5Handshake(const std::string& Ip, const std::string& Port);
  bool Socks4Handshake(const std::string& Ip, const std::string& Port);
  bool SendAll(const std::string& Data);
  bool ReadExactly(std::string& Out, int32_t Length);
};

// ---------------------------------------------------------------------------
// The TLS layer of a TTCPBlockSocket.

enum TSSLType { LT_all, LT_SSLv2, LT_SSLv3, LT_TLSv1, LT_TLSv1_1, LT_SSHv2 };

// Called after a handshake whose peer certificate the checks refused; true
// accepts it. Not called for a certificate that passed.
using THookVerifyCert = std::function<bool(TCustomSSL* Sender)>;
// Called for a certificate of the chain the library refused, with its
// verdict (0) and context (X509_STORE_CTX_get_current_cert gives the
// certificate); the answer is the verdict to use (1 accepts it).
using TVerifyCallback = std::function<int(TCustomSSL* Sender, int Ok, X509_STORE_CTX* Context)>;

// The plug-in base, which has no TLS: every connection operation fails with
// LastError -1 and "SSL/TLS support is not compiled!", and the certificate
// queries answer empty texts. Belongs to its socket's thread.
class TCustomSSL {
 public:
  explicit TCustomSSL(TTCPBlockSocket* Socket) : socket_(Socket) {}
  virtual ~TCustomSSL() = default;
  TCustomSSL(const TCustomSSL&) = delete;
  TCustomSSL& operator=(const TCustomSSL&) = delete;

  THookVerifyCert OnVerifyCert;
  TVerifyCallback OnVerifyCallback;
  // LT_all and every older choice give TLS 1.2 or newer.
  TSSLType SSLType = LT_all;
  std::string KeyPassword;
  std::string Ciphers;           // OpenSSL cipher list for TLS 1.2; empty = the library's
  std::string CertificateFile;   // own certificate (PEM), needed to accept
  std::string PrivateKeyFile;    // its key (PEM), KeyPassword when encrypted
  std::string CertCA;            // trusted certificates as PEM text
  std::string CertCAFile;        // trusted certificates (PEM file); none: the system store
  bool VerifyCert = true;        // check the peer's chain and name
  std::string SNIHost;           // server name to send and check; empty: the connected host
  int32_t HandshakeTimeout = 60000;  // ms for the whole handshake

  TTCPBlockSocket* Socket() const { return socket_; }
  bool SSLEnabled() const { return sslEnabled_; }
  int32_t LastError() const { return lastError_; }
  const std::string& LastErrorText() const { return lastErrorText_; }
  void ClearError() { SetError(0, {}); }

  virtual std::string LibVersion() { return "Without SSL support"; }
  virtual std::string LibName() { return "ssl_none"; }
  // Handshake as client / server over the connected descriptor; true turns
  // SSLEnabled on. False with LastError and LastErrorText.
  virtual bool Connect();
  virtual bool Accept();
  // Sends close-notify (Shutdown) / and waits for the peer's (BiShutdown);
  // SSLEnabled is off afterwards.
  virtual bool Shutdown();
  virtual bool BiShutdown();
  // Sends all Length bytes: Length, or -1 with Error 60 (no room within the
  // socket's NonblockSendTimeout), 53 (stopped) or -2 (TLS failure).
  virtual int32_t SendBuffer(const void* Buffer, int32_t Length, int32_t& Error);
  // Up to Length bytes: the count, or 0 with Error 35 (no complete record
  // yet: wait and call again), 54 (closed by the peer) or -2.
  virtual int32_t RecvBuffer(void* Buffer, int32_t Length, int32_t& Error);
  // Decrypted bytes held by the library.
  virtual int32_t WaitingData();
  // Asked while the descriptor is readable: true when data or the end of the
  // connection waits; records without data (session tickets) are consumed
  // and answer false.
  virtual bool PeekWaiting() { return true; }

  // Certificate queries, of the given certificate or (nullptr) the peer's.
  virtual std::string GetSSLVersion() { return {}; }
  virtual std::string GetCipherName() { return {}; }
  virtual std::string GetPeerSubject() { return {}; }
  virtual std::string GetPeerIssuer() { return {}; }
  virtual std::string GetPeerName() { return {}; }  // the subject's common name
  virtual std::string GetPeerSerialNo() { return {}; }
  // The certificate printed as text, one field a line.
  virtual std::string GetCertInfo(X509* Cert = nullptr) { return {}; }
  // Why the checks refused the peer's certificate ("self-signed
  // certificate", "hostname mismatch" ...), also when a hook accepted it
  // after all; empty when it passed them.
  virtual std::string GetVerifyCertText() { return {}; }
  // Raw digests of the DER form (20 and 32 bytes).
  virtual std::string GetCertFingerprintSHA1(X509* Cert = nullptr) { return {}; }
  virtual std::string GetCertFingerprintSHA256(X509* Cert = nullptr) { return {}; }
  // The next Connect offers Other's session for resumption (FTPS data
  // connections); SessionReused tells whether the server took it.
  virtual void CopySessionFrom(TCustomSSL& Other) {}
  virtual bool SessionReused() { return false; }

 protected:
  void SetError(int32_t Code, const std::string& Text) {
    lastError_ = Code;
    lastErrorText_ = Text;
  }
  bool NotCompiled();

  TTCPBlockSocket* socket_;
  bool sslEnabled_ = false;
  int32_t lastError_ = 0;
  std::string lastErrorText_;
};

class TSSLNone : public TCustomSSL {
 public:
  using TCustomSSL::TCustomSSL;
};
std::unique_ptr<TCustomSSL> CreateSSLNone(TTCPBlockSocket* Socket);

// The TLS plug-in type for new TTCPBlockSocket objects.
using TSSLClass = std::unique_ptr<TCustomSSL> (*)(TTCPBlockSocket* Socket);

// TSocksBlockSocket plus an HTTP CONNECT tunnel and the TLS plug-in.
class TTCPBlockSocket : public TSocksBlockSocket {
 public:
  // With the process's SSLImplementation (OpenSSL).
  TTCPBlockSocket();
  // With the given plug-in type.
  explicit TTCPBlockSocket(TSSLClass Plugin);
  ~TTCPBlockSocket() override;

  THookAfterConnect OnAfterConnect;
  std::string HTTPTunnelIP;
  std::string HTTPTunnelPort;
  std::string HTTPTunnelUser;
  std::string HTTPTunnelPass;
  int32_t HTTPTunnelTimeout = 30000;

  TCustomSSL& SSL() { return *ssl_; }
  bool HTTPTunnel() const { return tunnelEstablished_; }
  // The host name given to the last Connect (the origin behind any tunnel):
  // the name a TLS peer is checked against when SNIHost is empty.
  const std::string& ConnectedHost() const { return connectHost_; }

  void Connect(const std::string& Ip, const std::string& Port) override;
  int32_t SendBuffer(const void* Buffer, int32_t Length) override;
  int32_t PendingBytes() override;
  std::string GetRemoteSinIP() override;
  int32_t GetRemoteSinPort() override;
  std::string GetErrorDescEx() override;

  // TLS handshake over the connected socket; -2 on failure.
  void SSLDoConnect();
  // TLS accept (server side); true when no error.
  bool SSLAcceptConnection();
  // True when reply data is waiting: buffered, held by TLS, or on the
  // descriptor (a zero-time test). TLS records without data (session
  // tickets) are consumed and do not count.
  bool DataWaiting();

  // Plain connect to the proxy, CONNECT Ip:Port, the reply head; a refused
  // tunnel gives -2.
  void HttpTunnelDoConnect(const std::string& Ip, const std::string& Port);

 protected:
  int32_t RawRecv(void* Buffer, int32_t Length, int32_t& Error) override;
  void ShutdownLayers() override;

 private:
  std::unique_ptr<TCustomSSL> ssl_;
  bool tunnelEstablished_ = false;
  std::string connectHost_;
  std::string connectPort_;
};

// The plug-in type new sockets get: starts as TSSLNone's and becomes
// OpenSSL's when the first TTCPBlockSocket is built.
extern std::atomic<TSSLClass> SSLImplementation;

// Base of the protocol clients (THTTPSend, the FTP and SMTP clients).
class TSynaClient {
 public:
  virtual ~TSynaClient() = default;
  std::string TargetHost = "127.0.0.1";
  std::string TargetPort = "80";
  std::string IPInterface = "0.0.0.0";
  int32_t Timeout = 90000;  // ms for every wait for reply data
  std::string UserName;
  std::string Password;
};
