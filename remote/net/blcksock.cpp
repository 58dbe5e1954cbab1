// TBlockSocket: connecting, sending and receiving with time-outs, lines,
// bandwidth limits, the stop flag, the busy guard and error texts; the TLS
// plug-in base without TLS. SOCKS, tunnel and TLS paths: blcksock_proxy.cpp.
#include "remote/net/blcksock.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_winapi.h"

namespace {

// Longest step of a wait, so that a stop request is seen within it.
constexpr int32_t kStopSliceMs = 250;
// CloseConnection drops at most this much unread input.
constexpr int64_t kPurgeLimit = 256 * 1024;
// Largest piece of one receive.
constexpr int32_t kPacketSize = 65536;
// The piece a sized body is gathered in before it is written to its stream.
constexpr int32_t kStreamPiece = 16 * kPacketSize;

// One row of the table below. Text points to a string literal, so the table needs no memory of its
// own.
struct ErrorText {
  int32_t Code;
  const char* Text;
};

// GetErrorDesc searches this from the top and compares codes for equality, so the order is free. A
// code without a row, such as 67, comes out as "Other Winsock error (67)".
constexpr ErrorText kErrorTexts[] = {
    {-6, "Valid name, no data record of requested type"},
    {-5, "Disconnect"},
    {-4, "Winsock not initialized"},
    {-3, "Winsock DLL cannot support this application"},
    {-2, "Network subsystem is unusable"},
    {-1, "Too many processes"},
    {1, "Host not found"},
    {2, "Non authoritative - host not found"},
    {3, "Non recoverable error"},
    {4, "Interrupted system call"},
    {9, "Bad file number"},
    {13, "Permission denied"},
    {14, "Bad address"},
    {22, "Invalid argument"},
    {24, "Too many open files"},
    {35, "Operation would block"},
    {36, "Operation now in progress"},
    {37, "Operation already in progress"},
    {38, "Socket operation on nonsocket"},
    {39, "Destination address required"},
    {40, "Message too long"},
    {41, "Protocol wrong type for Socket"},
    {42, "Protocol not available"},
    {43, "Protocol not supported"},
    {44, "Socket not supported"},
    {45, "Operation not supported on Socket"},
    {46, "Protocol family not supported"},
    {47, "Address family not supported"},
    {48, "Address already in use"},
    {49, "Can't assign requested address"},
    {50, "Network is down"},
    {51, "Network is unreachable"},
    {52, "Network dropped connection on reset"},
    {53, "Software caused connection abort"},
    {54, "Connection reset by peer"},
    {55, "No Buffer space available"},
    {56, "Socket is already connected"},
    {57, "Socket is not connected"},
    {58, "Can't send after Socket shutdown"},
    {59, "Too many references:can't splice"},
    {60, "Connection timed out"},
    {61, "Connection refused"},
    {62, "Too many levels of symbolic links"},
    {63, "File name is too long"},
    {64, "Host is down"},
    {65, "No route to host"},
    {66, "Directory is not empty"},
    {68, "Too many users"},
    {69, "Disk quota exceeded"},
    {70, "Stale NFS file handle"},
    {71, "Too many levels of remote in path"},
};

// Each family other than the two named ones becomes Any, which leaves the choice to the resolver.
SockFamily ToSockFamily(TSocketFamily F) {
  return F == SF_IP4 ? SockFamily::IPv4 : F == SF_IP6 ? SockFamily::IPv6 : SockFamily::Any;
}

int64_t TickMs() { return GetTickCount64(); }

}  // namespace

// Only the outermost deadline on a socket counts. When one is already running, or BaseMs is 0 or
// less, this returns before it touches the socket, so a nested request can neither extend nor
// restart the outer limit.
TSocketDeadline::TSocketDeadline(TBlockSocket& Socket, int32_t BaseMs) {
  if (BaseMs <= 0 || Socket.deadlineBase_ > 0) return;
  socket_ = &Socket;
  Socket.deadlineStart_ = TickMs();
  Socket.deadlineBase_ = BaseMs;
  // The byte count at the start; DeadlinePassed credits only what moved after it.
  Socket.deadlineBytes_ = Socket.recvCounter_ + Socket.sendCounter_;
}

TSocketDeadline::~TSocketDeadline() {
  if (socket_) socket_->deadlineBase_ = 0;
}

// The allowance is the base time plus time earned by the bytes moved since the start. With Rate at
// 500 bytes a second, 10000 moved bytes add 10000 * 1000 / 500 = 20000 ms. A slow but steady
// transfer survives, while a stalled one ends after the base.
bool TBlockSocket::DeadlinePassed() const {
  // The thread's phase deadline (a side's connection) bounds every request.
  if (TThreadDeadlineScope::Passed()) return true;
  if (deadlineBase_ <= 0) return false;
  int64_t Rate = kMinRequestRate;
  // A bandwidth limit lowers the expected rate to half of itself, so that throttling cannot make a
  // request miss its own deadline. The floor of 1 keeps a limit of 1 from giving a division by
  // zero below.
  for (const int32_t Limit : {MaxRecvBandwidth, MaxSendBandwidth})
    if (Limit > 0) Rate = std::min<int64_t>(Rate, std::max(Limit / 2, 1));
  const int64_t Moved = recvCounter_ + sendCounter_ - deadlineBytes_;
  return TickMs() - deadlineStart_ > deadlineBase_ + Moved * 1000 / Rate;
}

// Takes the socket's busy flag for one guarded operation, or raises the
// operation's text when another thread holds it.
class TBusyGuard {
 public:
  // The flag does not record its thread: a guarded method called from inside another one, for
  // example from a hook, raises as well. When the constructor throws, the destructor does not run,
  // so the real holder keeps the flag.
  TBusyGuard(TBlockSocket& Socket, const char* BusyText) : socket_(Socket) {
    if (socket_.busy_.exchange(true)) throw ESynapseError(BusyText);
  }
  ~TBusyGuard() { socket_.busy_.store(false); }
  // A copy would lower the flag a second time, possibly under a later holder.
  TBusyGuard(const TBusyGuard&) = delete;
  TBusyGuard& operator=(const TBusyGuard&) = delete;

 private:
  TBlockSocket& socket_;
};

// ---------------------------------------------------------------------------

TBlockSocket::TBlockSocket() = default;

TBlockSocket::~TBlockSocket() {
  // No hook runs here: its owner may be half destroyed already.
  OnStatus = nullptr;
  busy_.store(false);
  // ReleaseHeld is called directly: the descriptor is closed without the layer shutdown and the
  // draining that CloseConnection does.
  ReleaseHeld();
}

std::string TBlockSocket::GetErrorDesc(int32_t ErrorCode) {
  // No error gives an empty text; DescribeFailure relies on this and tests for it.
  if (ErrorCode == 0) return {};
  for (const ErrorText& E : kErrorTexts)
    if (E.Code == ErrorCode) return E.Text;
  return "Other Winsock error (" + std::to_string(ErrorCode) + ")";
}

// Turns a code into a phrase for the user. Code 51 with no Peer gives "no route to the server";
// code 13 has no phrase of its own and gives "permission denied" with the peer in brackets.
std::string TBlockSocket::DescribeFailure(int32_t ErrorCode, const std::string& Peer) {
  const std::string At = Peer.empty() ? std::string("the server") : Peer;
  switch (ErrorCode) {
    case SockError::ConnRefused:
      return "connection refused by " + At;
    case SockError::ConnReset:
      return "the server closed the connection";
    case SockError::TimedOut:
      return "no answer from " + At + " in time";
    case SockError::ConnAborted:
      return "the connection was cancelled";
    case SockError::NoBuffers:
      return "the server's reply is too long";
    case SockError::InvalidArgument:
      return "the server's reply was not understood";
    case SockError::Unusable:
      return "the TLS or proxy hand-shake with " + At + " failed";
    case 1:
    case 2:
      return "the host of " + At + " was not found";
    case 51:
    case 65:
      return "no route to " + At;
    default:
      break;
  }
  std::string Text = GetErrorDesc(ErrorCode);
  // Only the first letter is lowered, to fit the other phrases. The cast to unsigned char is
  // needed because tolower is undefined for negative char values.
  if (!Text.empty()) Text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(Text[0])));
  return Text + (Peer.empty() ? "" : " (" + Peer + ")");
}

// Keeps the number next to the phrase, as in "no route to the server (Socket Error 51)".
std::string TBlockSocket::FailureText(int32_t ErrorCode, const std::string& Peer) {
  return DescribeFailure(ErrorCode, Peer) + " (Socket Error " + std::to_string(ErrorCode) + ")";
}

std::string TBlockSocket::GetErrorDescEx() { return GetErrorDesc(lastError_); }

void TBlockSocket::LogLine(const std::string& Text) {
  if (!EnsureThreadLogFile()) return;
  std::string Stamp;
  // A time stamp that cannot be formatted stays empty and the line is still written, so logging
  // does not break the socket operation it reports on.
  try {
    Stamp = FormatDateTime("c", NowLocal());
  } catch (const std::exception&) {
  }
  (void)ThreadLogContext.ProtocolLog.WriteLn(Stamp + Text);
}

void TBlockSocket::LogText(const std::string& Text) {
  if (EnsureThreadLogFile()) (void)ThreadLogContext.ProtocolLog.WriteLn(Text);
}

// The hook runs at once on the calling thread, often while the busy flag is held. A guarded method
// called from the hook then raises the busy error.
void TBlockSocket::DoStatus(THookSocketReason Reason, const std::string& Value) {
  if (OnStatus) OnStatus(this, Reason, Value);
}

// Records the code and its text but does not report or raise. It returns the code so that callers
// can chain steps in one condition and call CheckError once at the end.
int32_t TBlockSocket::SockCheck(int32_t SocketError) {
  lastError_ = SocketError;
  lastErrorText_ = GetErrorDesc(SocketError);
  return lastError_;
}

// Reports the recorded error to the hook and raises it if RaiseExcept is set. With RaiseExcept off
// the call returns normally, so callers still have to look at lastError_.
void TBlockSocket::CheckError() {
  // The text is built again here because several methods set lastError_ directly, without
  // SockCheck.
  lastErrorText_ = GetErrorDescEx();
  // WouldBlock and InProgress are ordinary states of a non-blocking socket, not failures; callers
  // see them in lastError_ and retry.
  if (lastError_ == 0 || lastError_ == SockError::WouldBlock || lastError_ == SockError::InProgress) return;
  DoStatus(HR_Error, std::to_string(lastError_) + "," + lastErrorText_);
  if (RaiseExcept) {
    const std::string Message = "Synapse TCP/IP Socket error " + std::to_string(lastError_) + ": " + lastErrorText_;
    LogLine(" raising Synapse exception " + Message);
    throw ESynapseError(Message, lastError_, lastErrorText_);
  }
}

void TBlockSocket::SetLastError(int32_t Code) {
  lastError_ = Code;
  CheckError();
}

// Returns true when the operation has to end, with ConnAborted recorded. It raises instead when
// RaiseExcept is set.
bool TBlockSocket::CheckStopFlag() {
  if (HeartbeatRate != 0 && OnHeartbeat) OnHeartbeat(this);
  // The exchange uses up the flag, so one stop request ends one operation and the next can run. A
  // request of the cancel scope is only read here and is not used up.
  if (!StopFlag.exchange(false) && !TSocketCancelScope::Requested()) return false;
  lastError_ = SockError::ConnAborted;
  CheckError();
  return true;
}

// NextTick is the earliest time for the next piece. The call waits for it, then moves it on by the
// time Length takes: 65536 bytes at a Limit of 32768 give 2000 ms. A Length of 0 only waits, which
// RecvBuffer uses because it learns the size afterwards.
void TBlockSocket::ThrottleBandwidth(int32_t Length, int32_t Limit, int64_t& NextTick) {
  if (StopFlag.load() || TSocketCancelScope::Requested() || Limit <= 0) return;
  const int64_t Now = TickMs();
  if (NextTick > Now) {
    const int64_t Wait = NextTick - Now;
    DoStatus(HR_Wait, std::to_string(Wait));
    // The odd part is slept first, then whole slices with a stop check before each. A wait of 1100
    // ms is 100 ms and then four times 250 ms. A stop ends the wait but stays set for the caller
    // to handle.
    SleepMs(static_cast<int>(Wait % kStopSliceMs));
    for (int64_t Steps = Wait / kStopSliceMs; Steps > 0 && !StopFlag.load() && !TSocketCancelScope::Requested(); --Steps) SleepMs(kStopSliceMs);
  }
  if (Length > 0) NextTick = TickMs() + static_cast<int64_t>(Length) * 1000 / Limit;
}

// Returns 0 when the descriptor is ready, otherwise TimedOut, ConnAborted or the poll's error. It
// does not change lastError_ or the stop flag; both are left to the caller. A negative TimeoutMs
// waits without a time-out of its own, but a passed deadline or a stop still ends it.
int32_t TBlockSocket::PollDescriptor(bool ForWrite, int32_t TimeoutMs) {
  if (!fd_.IsOpen()) return SockError::BadDescriptor;  // nothing to wait for
  // The 0 is never compared, since each use of Deadline tests TimeoutMs >= 0 first.
  const int64_t Deadline = TimeoutMs < 0 ? 0 : TickMs() + TimeoutMs;
  // With a heartbeat set, its rate is the slice, so a stop is then noticed within that rate and
  // not within 250 ms.
  const int32_t Slice = HeartbeatRate > 0 ? HeartbeatRate : kStopSliceMs;
  for (;;) {
    if (DeadlinePassed()) {
      LogLine(" The request went past its deadline");
      return SockError::TimedOut;
    }
    int32_t Wait = Slice;
    // The last slice is cut to what is left: a time-out of 600 ms polls for up to 250, 250 and 100
    // ms. A time-out of 0 still polls once, without waiting.
    if (TimeoutMs >= 0) Wait = static_cast<int32_t>(std::clamp<int64_t>(Deadline - TickMs(), 0, Slice));
    bool Ready = false;
    if (const int Err = SockPoll(fd_.Get(), ForWrite, Wait, Ready); Err != 0) return Err;
    // Readiness is tested before stop and time-out, so data that arrives in the last slice still
    // counts.
    if (Ready) return 0;
    if (HeartbeatRate > 0 && OnHeartbeat) OnHeartbeat(this);
    if (StopFlag.load() || TSocketCancelScope::Requested()) return SockError::ConnAborted;
    if (TimeoutMs >= 0 && TickMs() >= Deadline) return SockError::TimedOut;
  }
}

// A time-out or a stop is not an error here: the result is false with lastError_ at 0. Callers
// that need to tell them apart do so themselves, as ReceiveSomeInto does with CheckStopFlag.
bool TBlockSocket::WaitReadable(int32_t Timeout) {
  const int32_t Rc = PollDescriptor(false, Timeout);
  SockCheck(Rc == SockError::TimedOut || Rc == SockError::ConnAborted ? 0 : Rc);
  CheckError();
  if (Rc != 0) return false;
  DoStatus(HR_CanRead, {});
  return true;
}

bool TBlockSocket::WaitWritable(int32_t Timeout) {
  const int32_t Rc = PollDescriptor(true, Timeout);
  // As in WaitReadable, time-out and stop are recorded as 0, so that CheckError does not raise for
  // them.
  SockCheck(Rc == SockError::TimedOut || Rc == SockError::ConnAborted ? 0 : Rc);
  CheckError();
  if (Rc != 0) return false;
  DoStatus(HR_CanWrite, {});
  return true;
}

// Input that can be read without waiting, capped at one packet. A closed descriptor or a failed
// query counts as 0.
int32_t TBlockSocket::PendingBytes() {
  if (!fd_.IsOpen()) return 0;
  int Count = 0;
  if (SockPending(fd_.Get(), Count) != 0) return 0;
  return std::min(Count, kPacketSize);
}

// --- Descriptors -------------------------------------------------------------

bool TBlockSocket::ResolveFirst(const std::string& Host, const std::string& Port, bool Passive, SockAddress& Out) {
  // Only the first address found is used; the others are not tried when connecting to it fails.
  DoStatus(HR_ResolvingBegin, Host + ":" + Port);
  std::vector<SockAddress> List;
  if (SockCheck(SockResolve(Host, Port, ToSockFamily(Family), PreferIP4, Passive, List)) != 0) return false;
  Out = List.front();
  DoStatus(HR_ResolvingEnd, Out.Ip() + ":" + Port);
  return true;
}

bool TBlockSocket::CreateDescriptor(SockFamily AddressFamily) {
  // An open descriptor is kept whatever its family. This is how PlainConnect and Listen go on with
  // the socket that BindLocal created.
  if (fd_.IsOpen()) return true;
  if (SockCheck(SockOpen(AddressFamily, fd_)) != 0) return false;
  peerEnded_ = false;
  DoStatus(HR_SocketCreate, AddressFamily == SockFamily::IPv6 ? "IPv6" : "IPv4");
  // The queued options go in before bind, connect or listen, because address reuse has to be set
  // before the bind and buffer sizes work best before the connection exists.
  for (const TSynaOption& Option : delayedOptions_) ApplyOption(Option);
  delayedOptions_.clear();
  if (OnCreateSocket) OnCreateSocket(this);
  return true;
}

// The results are dropped: an option the system refuses does not make the socket fail.
void TBlockSocket::ApplyOption(const TSynaOption& Option) {
  const int Fd = fd_.Get();
  switch (Option.Option) {
    case SOT_Linger:
      (void)SockSetLinger(Fd, Option.Enabled, Option.Value);
      break;
    case SOT_RecvBuff:
      (void)SockSetBufferSize(Fd, true, Option.Value);
      break;
    case SOT_SendBuff:
      (void)SockSetBufferSize(Fd, false, Option.Value);
      break;
    case SOT_Reuse:
      (void)SockSetReuseAddress(Fd, Option.Enabled);
      break;
  }
}

// Options may be set at any time. Before a descriptor exists they wait in call order for
// CreateDescriptor; closing the socket throws the waiting ones away.
void TBlockSocket::DelayedOption(const TSynaOption& Option) {
  if (fd_.IsOpen())
    ApplyOption(Option);
  else
    delayedOptions_.push_back(Option);
}

void TBlockSocket::SetSizeRecvBuffer(int32_t Size) { DelayedOption({SOT_RecvBuff, false, Size}); }
void TBlockSocket::SetSizeSendBuffer(int32_t Size) { DelayedOption({SOT_SendBuff, false, Size}); }
void TBlockSocket::SetLinger(bool Enable, int32_t Seconds) { DelayedOption({SOT_Linger, Enable, Seconds}); }
void TBlockSocket::EnableReuse(bool Value) { DelayedOption({SOT_Reuse, Value, 0}); }

void TBlockSocket::BindLocal(const std::string& Ip, const std::string& Port) {
  ResetLastError();
  // Binding to any address and any port is what the system does by itself on connect. Creating the
  // socket here would fix it to IPv4 before the peer's address, and so its family, is known.
  if (!fd_.IsOpen() && Family == SF_Any && Ip == "0.0.0.0" && Port == "0") return;
  SockAddress Address;
  if (ResolveFirst(Ip, Port, true, Address) && CreateDescriptor(Address.Family()) &&
      SockCheck(SockBind(fd_.Get(), Address)) == 0) {
    ClearBuffered();
    bound_ = true;
  }
  CheckError();
  // With RaiseExcept off CheckError returns after a failure too, so success is tested again.
  if (lastError_ == 0) DoStatus(HR_Bind, Address.Ip() + ":" + Port);
}

void TBlockSocket::Connect(const std::string& Ip, const std::string& Port) { PlainConnect(Ip, Port); }

int32_t TBlockSocket::ConnectDescriptor(const SockAddress& Address) {
  bool Pending = false;
  // The attempt can end at once, with or without an error; only a pending one needs the wait
  // below.
  if (const int Err = SockConnectStart(fd_.Get(), Address, Pending); Err != 0 || !Pending) return Err;
  // An unanswered attempt ends with 60 after ConnectTimeout (or the
  // system's own time-out), at once when a stop is asked for.
  const int32_t Err = PollDescriptor(true, ConnectTimeout);
  // The stop has done its work by ending this attempt. Left set, it would also end the next
  // operation.
  if (Err == SockError::ConnAborted) StopFlag.store(false);
  // A writable descriptor only says that the attempt is over. Whether it succeeded has to be asked
  // separately.
  return Err != 0 ? Err : SockConnectResult(fd_.Get());
}

void TBlockSocket::PlainConnect(const std::string& Ip, const std::string& Port) {
  // The flag is held during name lookup and waiting as well, so a CloseConnection from another
  // thread in that time only shuts down sending.
  TBusyGuard Guard(*this, "Socket Busy in Connect");
  ResetLastError();
  SockAddress Address;
  if (ResolveFirst(Ip, Port, false, Address) && CreateDescriptor(Address.Family()) &&
      SockCheck(ConnectDescriptor(Address)) == 0) {
    // Leftovers of an earlier connection must not be read as input of this one. The same holds for
    // the line-end memory, which could swallow the first byte.
    ClearBuffered();
    lastCR_ = lastLF_ = false;
  }
  CheckError();
  DoStatus(HR_Connect, Address.Ip() + ":" + Port);
}

void TBlockSocket::Listen() {
  ResetLastError();
  // An unspecified family listens on IPv4. The choice matters only without an earlier BindLocal,
  // since an open descriptor is kept.
  if (CreateDescriptor(Family == SF_IP6 ? SockFamily::IPv6 : SockFamily::IPv4)) SockCheck(SockListen(fd_.Get(), 128));
  CheckError();
  if (lastError_ == 0) DoStatus(HR_Listen, {});
}

// The caller owns the descriptor returned. When nothing could be taken it is closed and lastError_
// says why; WouldBlock does not raise.
PosixFd TBlockSocket::Accept() {
  ResetLastError();
  PosixFd New;
  SockCheck(SockAccept(fd_.Get(), New));
  CheckError();
  if (New.IsOpen()) DoStatus(HR_Accept, {});
  return New;
}

namespace {
// An IPv4 address as an IPv6 socket shows it ("::ffff:a.b.c.d") is the same
// peer as its plain form.
std::string PlainAddress(const std::string& Ip) {
  static const std::string kMapped = "::ffff:";
  // The dot is required, so a mapped address written purely in hex groups is returned unchanged.
  if (Ip.size() > kMapped.size() && Ip.compare(0, kMapped.size(), kMapped) == 0 &&
      Ip.find('.') != std::string::npos)
    return Ip.substr(kMapped.size());
  return Ip;
}
}  // namespace

// Waits for a connection from one given peer and turns others away. The deadline covers the whole
// wait, so connections from strangers do not extend it.
PosixFd TBlockSocket::AcceptFrom(const std::string& PeerIp, int32_t TimeoutMs) {
  const int64_t Deadline = TickMs() + std::max<int32_t>(TimeoutMs, 0);
  const std::string Wanted = PlainAddress(PeerIp);
  for (;;) {
    const int64_t Left = Deadline - TickMs();
    if (Left <= 0 || !WaitReadable(static_cast<int32_t>(Left))) {
      // A wait that ran out or was stopped leaves lastError_ at 0, so the error is set here. One
      // that is already there is kept.
      if (lastError_ == 0) SetLastError(SockError::TimedOut);
      return PosixFd();
    }
    PosixFd New = Accept();
    if (!New.IsOpen()) {
      // Gone before it was taken: wait for the next one.
      if (lastError_ == SockError::WouldBlock || lastError_ == SockError::ConnAborted) continue;
      return New;
    }
    SockAddress From;
    const std::string FromIp = SockPeerAddress(New.Get(), From) == 0 ? PlainAddress(From.Ip()) : std::string();
    // The addresses are compared as text, so PeerIp has to be a numeric address spelled as Ip()
    // spells it. An empty PeerIp matches nobody, and an address that could not be read is refused
    // too.
    if (!Wanted.empty() && FromIp == Wanted) return New;
    LogText("Data connection from " + (FromIp.empty() ? std::string("an unknown address") : FromIp) +
            " closed: only the server " + Wanted + " may connect");
    (void)New.Close();
  }
}

// Takes over ownership of Fd after closing the present descriptor. Buffer and line-end memory are
// reset as they belong to the old connection, and options still waiting are dropped with it.
void TBlockSocket::SetDescriptor(PosixFd Fd) {
  ReleaseSocket();
  fd_ = std::move(Fd);
  peerEnded_ = false;
  ClearBuffered();
  lastCR_ = lastLF_ = false;
}

// Does not test the busy flag: the caller holds it or is the destructor. Received bytes in buffer_
// stay until the next successful connect or bind, or a new descriptor.
void TBlockSocket::ReleaseHeld() {
  delayedOptions_.clear();
  bound_ = false;
  if (!fd_.IsOpen()) return;
  (void)fd_.Close();
  // Reported after the close, so the hook sees a socket without a descriptor.
  DoStatus(HR_SocketClose, {});
}

void TBlockSocket::ReleaseSocket() {
  // While an operation is running this does nothing at all, and the caller is not told.
  if (busy_.exchange(true)) return;
  ReleaseHeld();
  busy_.store(false);
}

// Meant to be called while another thread works on the socket: it takes no busy flag and does not
// close the descriptor, whose number the system could otherwise hand out again under that thread.
// Linger with 0 seconds makes the later close reset the connection at once.
void TBlockSocket::AbortSocket() {
  // Set first, and also without a descriptor, so that waits in progress see it at the end of their
  // slice.
  StopFlag.store(true);
  if (!fd_.IsOpen()) return;
  (void)SockSetLinger(fd_.Get(), true, 0);
  (void)SockShutdownSend(fd_.Get());
}

void TBlockSocket::CloseConnection() {
  if (busy_.exchange(true)) {
    // Another thread is inside a guarded operation: its buffers and TLS
    // state are not ours to touch.
    if (fd_.IsOpen()) (void)SockShutdownSend(fd_.Get());
    return;
  }
  // Lowers the flag on every way out, including an exception from the steps below. TBusyGuard does
  // not fit, as it takes the flag itself and raises when it is held, where this method wants to go
  // another way.
  struct Unbusy {
    std::atomic<bool>& Flag;
    ~Unbusy() { Flag.store(false); }
  } Release{busy_};
  // Runs while the descriptor can still send, so a closing message of a layer above can go out.
  ShutdownLayers();
  // After an error there is nobody to take leave of, so the descriptor is closed without shutdown
  // and draining.
  if (fd_.IsOpen() && lastError_ == 0) {
    (void)SockShutdownSend(fd_.Get());
    // Once the peer's end was read, nothing more can arrive.
    if (!peerEnded_) PurgeInput();
  }
  ReleaseHeld();
}

// Closing a TCP socket with unread input makes the system send a reset, which can cost the peer
// data it has not read yet. Reading the rest first avoids that.
void TBlockSocket::PurgeInput() {
  // A moment for what the peer still sends (the end of the connection
  // above all, the answer to ours): over as soon as something arrives.
  if (fd_.IsOpen() && !Buffered()) {
    bool Ready = false;
    (void)SockPoll(fd_.Get(), false, 1, Ready);
  }
  // An error while draining must not keep CloseConnection from releasing the descriptor.
  try {
    int64_t Dropped = 0;
    // The total is tested before each packet, so the last one may carry it past the limit. This
    // bounds the work when a peer keeps sending.
    while ((Buffered() || PendingBytes() > 0) && Dropped < kPurgeLimit) {
      Dropped += static_cast<int64_t>(RecvPacket(0).size());
      if (lastError_ != 0) break;
    }
  } catch (const std::exception&) {
  }
}

// --- Sending -----------------------------------------------------------------

int32_t TBlockSocket::SendBuffer(const void* Buffer, int32_t Length) {
  TBusyGuard Guard(*this, "Socket Busy in SendBuffer");
  return PlainSend(Buffer, Length);
}

// Does the sending without the busy guard. It returns the bytes the system accepted, which is less
// than Length after an error or a stop; lastError_ tells which.
int32_t TBlockSocket::PlainSend(const void* Buffer, int32_t Length) {
  ResetLastError();
  if (CheckStopFlag()) return 0;
  // The monitor gets the whole block once, before anything is sent.
  if (OnMonitor) OnMonitor(this, true, Buffer, Length);
  const auto* P = static_cast<const char*>(Buffer);
  const int32_t Chunk = SendMaxChunk > 0 ? SendMaxChunk : kPacketSize;
  int32_t Sent = 0;
  while (Sent < Length) {
    // A send may accept less than offered, so the next piece is computed from what really went. Of
    // 100000 bytes the first offer is 65536; if 40000 are accepted, the next is 60000.
    const int32_t Piece = std::min(Chunk, Length - Sent);
    ThrottleBandwidth(Piece, MaxSendBandwidth, nextSendTick_);
    size_t N = 0;
    int32_t Err = 0;
    // The system buffer is full: wait for room, then send the piece again.
    while ((Err = SockSend(fd_.Get(), P + Sent, static_cast<size_t>(Piece), N)) == SockError::WouldBlock) {
      // NonblockSendTimeout starts anew with each full buffer, so it limits a standstill and not
      // the whole send.
      Err = PollDescriptor(true, NonblockSendTimeout);
      if (Err == SockError::ConnAborted) StopFlag.store(false);
      if (Err != 0) break;
    }
    if (SockCheck(Err) != 0) break;
    Sent += static_cast<int32_t>(N);
    // Counted per piece, not at the end, because DeadlinePassed gives credit for these bytes
    // during the next wait.
    sendCounter_ += static_cast<int64_t>(N);
    TThreadDeadlineScope::Moved(static_cast<int64_t>(N));
    DoStatus(HR_WriteCount, std::to_string(N));
  }
  CheckError();
  return Sent;
}

// The count from SendBuffer is dropped, so callers go by lastError_. Length has to fit in 32 bits.
void TBlockSocket::SendPiece(const char* Data, size_t Length) {
  CheckPoint("BlSend1");
  CheckPoint("BlSend2");
  (void)SendBuffer(Data, static_cast<int32_t>(Length));
  CheckPoint("BlSendX");
}

void TBlockSocket::SendText(const std::string& Data) { SendPiece(Data.data(), Data.size()); }

// Sends the stream from its present position to its end, through one reused buffer.
void TBlockSocket::SendStreamData(TStream& Stream, TMD5ContextX* Digest) {
  const int32_t Chunk = SendMaxChunk > 0 ? SendMaxChunk : kPacketSize;
  std::string Piece(static_cast<size_t>(Chunk), '\0');
  for (;;) {
    int64_t N = 0;
    try {
      N = Stream.Read(Piece.data(), Chunk);
    } catch (const EStreamError& E) {
      // Read failures are turned into SoftException, which keeps them apart from the socket's own
      // errors.
      throw SoftException("CANNOT OPEN SOURCE FILE, UNIX ERROR " + std::to_string(E.ErrorCode));
    }
    if (N <= 0) return;
    // The digest covers what was read and is updated before the send, so after a failed send it
    // includes bytes that may not have gone out.
    if (Digest) MD5Update(*Digest, Piece.data(), static_cast<uint32_t>(N));
    SendPiece(Piece.data(), static_cast<size_t>(N));
    if (lastError_ != 0) return;
  }
}

// --- Receiving ---------------------------------------------------------------

int32_t TBlockSocket::RawRecv(void* Buffer, int32_t Length, int32_t& Error) {
  size_t N = 0;
  Error = SockRecv(fd_.Get(), Buffer, static_cast<size_t>(Length), N);
  // A receive of 0 bytes without an error is the peer's orderly end. It is given the same code as
  // a reset, so callers handle one kind of end; peerEnded_ remembers the difference for
  // CloseConnection. Length must be above 0, or the result would look like an end.
  if (Error == 0 && N == 0) {
    Error = SockError::ConnReset;
    peerEnded_ = true;
  }
  return static_cast<int32_t>(N);
}

// One receive without waiting for data: with nothing there the result is 0 and lastError_ is
// WouldBlock.
int32_t TBlockSocket::RecvBuffer(void* Buffer, int32_t Length) {
  ResetLastError();
  if (CheckStopFlag()) return 0;
  ThrottleBandwidth(0, MaxRecvBandwidth, nextRecvTick_);
  int32_t Err = 0;
  int32_t N = RawRecv(Buffer, Length, Err);
  SockCheck(Err);
  if (N > 0) {
    // The pause is worked out from the bytes that really came and is served at the start of the
    // next receive.
    if (MaxRecvBandwidth > 0) nextRecvTick_ = TickMs() + static_cast<int64_t>(N) * 1000 / MaxRecvBandwidth;
    recvCounter_ += N;
    TThreadDeadlineScope::Moved(N);
    DoStatus(HR_ReadCount, std::to_string(N));
    if (OnMonitor) OnMonitor(this, false, Buffer, N);
    if (OnReadFilter) {
      std::string Piece(static_cast<const char*>(Buffer), static_cast<size_t>(N));
      OnReadFilter(this, Piece);
      // The filter works on a copy and may shorten it; anything longer than N is cut, as Buffer
      // may have no room for it. A filter that removes everything gives 0 without an error.
      if (Piece.size() < static_cast<size_t>(N)) N = static_cast<int32_t>(Piece.size());
      std::memcpy(Buffer, Piece.data(), static_cast<size_t>(N));
    }
  }
  CheckError();
  return N;
}

std::string TBlockSocket::ReceiveSome(int32_t Timeout) {
  // The scratch buffer is made on first use and kept, so that not each packet costs an allocation
  // of 64 KiB.
  if (scratch_.empty()) scratch_.resize(kPacketSize);
  const int32_t N = ReceiveSomeInto(scratch_.data(), kPacketSize, Timeout);
  return N > 0 ? std::string(scratch_.data(), static_cast<size_t>(N)) : std::string();
}

// Waits for input and makes one successful receive, so the result is often shorter than Length.
// Most failures are only recorded in lastError_; the calling methods run CheckError afterwards.
int32_t TBlockSocket::ReceiveSomeInto(char* Buffer, int32_t Length, int32_t Timeout) {
  const int64_t Deadline = Timeout < 0 ? 0 : TickMs() + Timeout;
  for (;;) {
    if (PendingBytes() <= 0) {
      const int32_t Left = Timeout < 0 ? -1 : static_cast<int32_t>(std::max<int64_t>(0, Deadline - TickMs()));
      if (!WaitReadable(Left)) {
        // WaitReadable says false for three reasons: a real error, a stop, or a time-out. They are
        // tested in this order because the last two both leave lastError_ at 0.
        if (lastError_ != 0) return 0;
        if (CheckStopFlag()) return 0;
        lastError_ = SockError::TimedOut;
        LogLine(" TIMEOUT in TBlockSocket.RecvPacket");
        return 0;
      }
      // Readable with no bytes pending is how the end of a connection shows itself.
      if (PendingBytes() == 0) {
        lastError_ = SockError::ConnReset;
        peerEnded_ = true;
        return 0;
      }
    }
    // PollDescriptor tests the deadline only when there is a wait. Without this test a peer that
    // always has a few bytes ready would never meet it.
    if (DeadlinePassed()) {
      lastError_ = SockError::TimedOut;
      LogLine(" The request went past its deadline");
      return 0;
    }
    const int32_t N = RecvBuffer(Buffer, readLimit_ > 0 ? std::min(readLimit_, Length) : Length);
    if (N > 0) return N;
    if (lastError_ != SockError::WouldBlock) return 0;
    ResetLastError();  // a TLS record not complete yet: wait for the rest
  }
}

std::string TBlockSocket::TakeBuffered() {
  // An untouched buffer is moved out without a copy; a partly read one is copied from the read
  // position. ClearBuffered then brings the moved-from string back to a defined state.
  std::string Result = bufferStart_ == 0 ? std::move(buffer_) : buffer_.substr(bufferStart_);
  ClearBuffered();
  return Result;
}

// A line end can be split between packets. If "OK\r" ended a line and "\nNEXT" follows, the "\n"
// belongs to that line and is removed, leaving "NEXT"; otherwise it would read as an empty line.
// Returns the new length.
int32_t TBlockSocket::DropLineEndPartner(char* Data, int32_t N) {
  if (!ConvertLineEnd || N <= 0) return N;
  if ((lastCR_ && Data[0] == '\n') || (lastLF_ && Data[0] == '\r')) std::memmove(Data, Data + 1, --N);
  // Only the first byte after the line can be the partner. With N at 0 this is not reached, so the
  // memory waits for the next packet.
  lastCR_ = lastLF_ = false;
  return N;
}

// Leaves CheckError to the caller, so that RecvTerminated can log and tidy up first. The result
// may be empty without an error when the packet was nothing but the partner byte.
std::string TBlockSocket::FreshPacket(int32_t Timeout) {
  std::string Result = ReceiveSome(Timeout);
  Result.resize(static_cast<size_t>(DropLineEndPartner(Result.data(), static_cast<int32_t>(Result.size()))));
  return Result;
}

std::string TBlockSocket::RecvPacket(int32_t Timeout) {
  ResetLastError();
  // The line-end memory is only ever set with an empty buffer, so buffered
  // bytes never start with a partner to drop.
  std::string Result = Buffered() ? TakeBuffered() : FreshPacket(Timeout);
  CheckError();
  return Result;
}

int32_t TBlockSocket::RecvPacketInto(void* Buffer, int32_t Length, int32_t Timeout) {
  if (Buffered() || Length <= 0) {
    // The read-ahead buffer first: what does not fit stays buffered.
    std::string Piece = RecvPacket(Timeout);
    const size_t Take = std::min(Piece.size(), static_cast<size_t>(std::max(Length, 0)));
    std::memcpy(Buffer, Piece.data(), Take);
    if (Take < Piece.size()) {
      // RecvPacket has emptied the buffer, so the piece can take its place. With 10 bytes buffered
      // and a Length of 4, 4 are copied and bufferStart_ becomes 4.
      buffer_ = std::move(Piece);
      bufferStart_ = Take;
    }
    return static_cast<int32_t>(Take);
  }
  // Straight into the caller's buffer, also where line ends are watched
  // (a body after a head): only its first byte may be a line end's partner.
  ResetLastError();
  char* const Out = static_cast<char*>(Buffer);
  // May be 0 without an error, when the only byte received was dropped as a partner.
  const int32_t N = DropLineEndPartner(Out, ReceiveSomeInto(Out, Length, Timeout));
  CheckError();
  return N;
}

// Returns the text before the terminator and removes both from the buffer. On an error the result
// is empty, but what was collected stays buffered for a later call.
std::string TBlockSocket::RecvTerminated(int32_t Timeout, const std::string& Terminator) {
  TBusyGuard Guard(*this, "Socket Busy in RecvTerminated");
  ResetLastError();
  if (Terminator.empty()) return {};
  // In this mode a lone CR, a lone LF and both orders of the pair all end a line.
  const bool AnyLineEnd = ConvertLineEnd && Terminator == "\r\n";
  const int64_t Start = TickMs();
  int32_t Left = Timeout;
  if (!Buffered()) ClearBuffered();
  // The text collected so far is buffer_ from bufferStart_ on.
  size_t Searched = bufferStart_;  // everything before this was searched already
  size_t Found = std::string::npos;
  size_t TermLength = Terminator.size();
  for (;;) {
    if (Buffered()) {
      if (AnyLineEnd) {
        Found = buffer_.find_first_of("\r\n", Searched);
        if (Found != std::string::npos) {
          const char Partner = buffer_[Found] == '\r' ? '\n' : '\r';
          TermLength = (Found + 1 < buffer_.size() && buffer_[Found + 1] == Partner) ? 2 : 1;
        }
        Searched = buffer_.size();
      } else {
        Found = buffer_.find(Terminator, Searched);
        // The terminator may be split between packets, so its length less one is searched again:
        // with 2 characters and 10 bytes held, the next search starts at 9. It must not start
        // before bufferStart_, where the text was already handed out.
        Searched = std::max(bufferStart_, buffer_.size() >= Terminator.size() ? buffer_.size() - Terminator.size() + 1 : 0);
      }
      const size_t LineLength = (Found != std::string::npos ? Found : buffer_.size()) - bufferStart_;
      if (MaxLineLength != 0 && LineLength > static_cast<size_t>(MaxLineLength)) {
        // A line that is too long is refused even if its end was found. Clearing Found keeps it
        // from being taken out below.
        Found = std::string::npos;
        lastError_ = SockError::NoBuffers;
        LogLine(" RecvTerminated break due to WSAENOBUFS");
        break;
      }
      if (Found != std::string::npos) break;
      // Timeout covers the whole line here: with 5000 ms given and 3200 used, the next packet gets
      // 1800. With InterPacketTimeout each packet gets the full time.
      if (!InterPacketTimeout) {
        Left = static_cast<int32_t>(Timeout - (TickMs() - Start));
        if (Left <= 0) {
          lastError_ = SockError::TimedOut;
          LogLine(" RecvTerminated break due to timeout");
          break;
        }
      }
    }
    const std::string Piece = FreshPacket(InterPacketTimeout ? Timeout : Left);
    if (lastError_ != 0) {
      LogLine(" RecvTerminated break due to error " + std::to_string(lastError_));
      break;
    }
    // Searched is an index into buffer_ and has to move with the erased part: with bufferStart_ 20
    // and Searched 29 they become 0 and 9.
    if (bufferStart_ > 0) {  // a line that spans packets: drop what was taken before
      buffer_.erase(0, bufferStart_);
      Searched -= bufferStart_;
      bufferStart_ = 0;
    }
    buffer_ += Piece;
  }
  std::string Result;
  if (Found != std::string::npos) {
    Result = buffer_.substr(bufferStart_, Found - bufferStart_);
    // A single CR or LF as the very last byte may have its partner still on the way, so it is
    // remembered for DropLineEndPartner. If another byte follows, it is known that there is none.
    if (AnyLineEnd && TermLength == 1 && Found + 1 == buffer_.size()) {
      lastCR_ = buffer_[Found] == '\r';
      lastLF_ = buffer_[Found] == '\n';
    }
    bufferStart_ = Found + TermLength;
    if (!Buffered()) ClearBuffered();
  }
  // Comes last because it may raise; buffer and position are consistent by then.
  CheckError();
  return Result;
}

// An empty result is a blank line only if lastError_ is 0.
std::string TBlockSocket::ReceiveLine(int32_t Timeout) {
  std::string Line = RecvTerminated(Timeout, "\r\n");
  if (lastError_ != 0) Line.clear();
  return Line;
}

// Collects exactly Length bytes, buffered ones first. After an error it returns how many did
// arrive, and these are valid in Buffer. The inner calls are the unguarded ones, since the flag is
// held here.
int32_t TBlockSocket::RecvBufferEx(void* Buffer, int32_t Length, int32_t Timeout) {
  TBusyGuard Guard(*this, "Socket Busy in RecvBufferEx");
  ResetLastError();
  auto* Out = static_cast<char*>(Buffer);
  const int64_t Start = TickMs();
  int32_t Left = Timeout;
  int32_t Got = 0;
  while (Got < Length) {
    if (Buffered()) {
      const size_t Take = std::min(buffer_.size() - bufferStart_, static_cast<size_t>(Length - Got));
      std::memcpy(Out + Got, buffer_.data() + bufferStart_, Take);
      bufferStart_ += Take;
      if (!Buffered()) ClearBuffered();
      Got += static_cast<int32_t>(Take);
      continue;
    }
    // Straight into the caller's buffer, as much as has arrived.
    const int32_t N = RecvPacketInto(Out + Got, Length - Got, InterPacketTimeout ? Timeout : Left);
    if (lastError_ != 0) break;
    Got += N;
    // The time is tested only while bytes are missing, so a read that completes late still
    // succeeds.
    if (!InterPacketTimeout && Got < Length) {
      Left = static_cast<int32_t>(Timeout - (TickMs() - Start));
      if (Left <= 0) {
        SetLastError(SockError::TimedOut);
        break;
      }
    }
  }
  return Got;
}

uint8_t TBlockSocket::ReceiveByte(int32_t Timeout) {
  TBusyGuard Guard(*this, "Socket Busy in RecvBuffer");
  ResetLastError();
  if (!Buffered()) {
    // A whole packet is fetched and kept, so that following bytes come from memory.
    buffer_ = RecvPacket(Timeout);
    bufferStart_ = 0;
  }
  // A failure also gives 0, so a received zero byte can be told from it only by lastError_.
  if (lastError_ != 0 || !Buffered()) return 0;
  const auto Byte = static_cast<uint8_t>(buffer_[bufferStart_++]);
  if (!Buffered()) ClearBuffered();
  return Byte;
}

// Copies Size bytes to the stream in pieces of up to 1048576: a Size of 3000000 takes two full
// ones and one of 902848. Timeout applies to each piece, not to the whole body.
void TBlockSocket::ReceiveStreamSized(TStream& Stream, int32_t Timeout, int64_t Size) {
  ResetLastError();
  // Several packets a write: the size of a send piece is no measure for
  // the receiving end (a small one only multiplies the writes).
  const int32_t Chunk = kStreamPiece;
  const auto Needed = static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(Size, 0), Chunk));
  // The buffer only grows and is kept for later bodies; a Size of 0 or less needs none.
  if (streamPiece_.size() < Needed) streamPiece_.resize(Needed);
  for (int64_t Rest = Size; Rest > 0;) {
    const auto Want = static_cast<int32_t>(std::min<int64_t>(Rest, Chunk));
    const int32_t Got = RecvBufferEx(streamPiece_.data(), Want, Timeout);
    // Written before the error test, so with RaiseExcept off the part that arrived before a
    // failure still reaches the stream.
    if (Got > 0) Stream.WriteBuffer(streamPiece_.data(), Got);
    if (lastError_ != 0) return;
    Rest -= Got;
  }
}

// For a body without a known size, which ends when the peer closes. That end too is an error code,
// ConnReset, so the caller has to judge from lastError_ whether the body is complete. With
// RaiseExcept set, RecvPacket raises it instead.
void TBlockSocket::RecvStreamRaw(TStream& Stream, int32_t Timeout) {
  for (;;) {
    const std::string Piece = RecvPacket(Timeout);
    if (lastError_ != 0) break;
    if (!Piece.empty()) Stream.WriteBuffer(Piece.data(), static_cast<int64_t>(Piece.size()));
  }
  LogText("RecvStreamRaw loop ending with error code " + std::to_string(lastError_));
}

// --- Addresses -----------------------------------------------------------------

std::string TBlockSocket::GetLocalSinIP() {
  SockAddress A;
  return SockLocalAddress(fd_.Get(), A) == 0 ? A.Ip() : std::string();
}

int32_t TBlockSocket::GetLocalSinPort() {
  SockAddress A;
  // 0 means that the address could not be read. After a bind to port 0 this gives the number the
  // system chose.
  return SockLocalAddress(fd_.Get(), A) == 0 ? A.Port() : 0;
}

std::string TBlockSocket::GetRemoteSinIP() {
  SockAddress A;
  return SockPeerAddress(fd_.Get(), A) == 0 ? A.Ip() : std::string();
}

int32_t TBlockSocket::GetRemoteSinPort() {
  SockAddress A;
  return SockPeerAddress(fd_.Get(), A) == 0 ? A.Port() : 0;
}

// --- The plug-in base without TLS ----------------------------------------------

bool TCustomSSL::NotCompiled() {
  // Every operation of this base ends here: it records the error and fails, so a connection cannot
  // go on as if TLS were present.
  SetError(-1, "SSL/TLS support is not compiled!");
  return false;
}

bool TCustomSSL::Connect() {
  TBlockSocket::LogText("TCustomSSL.Connect (method must be overridden!)");
  return NotCompiled();
}

bool TCustomSSL::Accept() { return NotCompiled(); }
bool TCustomSSL::Shutdown() { return NotCompiled(); }
bool TCustomSSL::BiShutdown() { return NotCompiled(); }

// Sets Error as well as the result, so that the caller stops at an error and does not retry.
int32_t TCustomSSL::SendBuffer(const void*, int32_t, int32_t& Error) {
  NotCompiled();
  Error = SockError::Unusable;
  return -1;
}

// The result is 0, not negative, so the failure shows only in Error.
int32_t TCustomSSL::RecvBuffer(void*, int32_t, int32_t& Error) {
  NotCompiled();
  Error = SockError::Unusable;
  return 0;
}

int32_t TCustomSSL::WaitingData() {
  NotCompiled();
  return 0;
}

// The caller owns the plug-in returned.
std::unique_ptr<TCustomSSL> CreateSSLNone(TTCPBlockSocket* Socket) { return std::make_unique<TSSLNone>(Socket); }
