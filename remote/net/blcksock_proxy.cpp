// The SOCKS 4/4a/5 client, the HTTP CONNECT tunnel and TTCPBlockSocket's
// TLS paths (sending, receiving and waiting through the plug-in).
#include <algorithm>
#include <cstdio>

#include "remote/net/blcksock.h"
#include "remote/net/ssl_openssl.h"
#include "remote/net/synacode.h"

namespace {

// A tunnel reply longer than this is refused.
constexpr int kMaxTunnelReplyLines = 1000;

// The port as a number: decimal text, or a service name; -1 when neither.
int PortNumber(const std::string& Port) {
  // A text of digits alone is read as a number; anything else, the empty text included, goes to
  // the resolver as a service name.
  if (!Port.empty() && std::all_of(Port.begin(), Port.end(), [](char C) { return C >= '0' && C <= '9'; })) {
    // The length test comes first because std::stoi throws on a number too large for int. "1080"
    // gives 1080, while "65536" and the six digits "000080" give -1.
    return Port.size() <= 5 && std::stoi(Port) <= 65535 ? std::stoi(Port) : -1;
  }
  std::vector<SockAddress> List;
  // The fixed numeric address is only a carrier: the resolver fills in the service's port, and
  // that is all that is read from the result.
  if (SockResolve("127.0.0.1", Port, SockFamily::IPv4, true, false, List) != 0) return -1;
  return List.front().Port();
}

// Sets a socket's read limit to one byte for a proxy's reply; back to none
// at End() or when the reply's reading ends, also by an exception.
class ByteReads {
 public:
  explicit ByteReads(int32_t& Limit) : limit_(Limit) { limit_ = 1; }
  ~ByteReads() { End(); }
  ByteReads(const ByteReads&) = delete;
  ByteReads& operator=(const ByteReads&) = delete;
  // May run twice: a caller can end the limit early and the destructor then sets 0 again.
  void End() { limit_ = 0; }

 private:
  int32_t& limit_;
};

// Both SOCKS versions want the port high byte first: 1080 (0x0438) is appended as 04 38.
void AppendPort(std::string& Out, int Port) {
  Out.push_back(static_cast<char>((Port >> 8) & 0xFF));
  Out.push_back(static_cast<char>(Port & 0xFF));
}

// Replaces only the initial TSSLNone factory, so a plug-in type stored earlier by the program
// stays in force. Threads arriving here together store the same value.
TSSLClass DefaultSSLClass() {
  // OpenSSL is linked in, so binding it always succeeds.
  TSSLClass Current = SSLImplementation.load();
  if (Current == &CreateSSLNone) {
    SSLImplementation.store(&CreateSSLOpenSSL);
    Current = &CreateSSLOpenSSL;
  }
  return Current;
}

}  // namespace

std::atomic<TSSLClass> SSLImplementation{&CreateSSLNone};

// --- SOCKS -------------------------------------------------------------------

bool TSocksBlockSocket::SendAll(const std::string& Data) {
  // A short count fails even without a socket error; SocksDoConnect then turns that into -2.
  const int32_t Sent = SendBuffer(Data.data(), static_cast<int32_t>(Data.size()));
  return lastError_ == 0 && Sent == static_cast<int32_t>(Data.size());
}

bool TSocksBlockSocket::ReadExactly(std::string& Out, int32_t Length) {
  Out.assign(static_cast<size_t>(Length), '\0');
  return RecvBufferEx(Out.data(), Length, SocksTimeout) == Length && lastError_ == 0;
}

// Leaves lastError_ at 0 only when the proxy granted the request. The fields of an earlier
// connection are reset first, so a failure to reach the proxy leaves none of them behind.
void TSocksBlockSocket::SocksDoConnect(const std::string& Ip, const std::string& Port) {
  usingSocks_ = false;
  socksResponseIP_.clear();
  socksResponsePort_ = 0;
  // The qualified call is needed: the virtual Connect of TTCPBlockSocket would come straight back
  // here while SocksIP is set.
  TBlockSocket::Connect(SocksIP, SocksPort);
  if (lastError_ != 0) return;
  usingSocks_ = true;
  // The lambda bounds the life of ByteReads, so the one-byte limit is gone before CheckError may
  // raise or a status hook runs.
  const bool Done = [&] {
    ByteReads Exact(readLimit_);
    return SocksType == ST_Socks4 ? Socks4Handshake(Ip, Port) : Socks5Handshake(Ip, Port);
  }();
  // A socket or resolver error recorded by the handshake, such as 60, is kept; only a refusal that
  // left no error becomes -2.
  if (!Done && lastError_ == 0) {
    lastError_ = SockError::Unusable;
    TBlockSocket::LogText("WSASYSNOTREADY in SocksDoConnect");
  }
  CheckError();
  DoStatus(HR_Connect, Ip + ":" + Port);
}

bool TSocksBlockSocket::Socks5Handshake(const std::string& Ip, const std::string& Port) {
  const int PortNo = PortNumber(Port);
  if (PortNo < 0) return false;
  // Version 5, one method offered, method 0 (no login). With a user name two are offered, 0 and 2
  // (name and password), and the proxy picks one.
  std::string Hello{'\x05', '\x01', '\x00'};
  if (!SocksUsername.empty()) Hello = std::string{'\x05', '\x02', '\x00', '\x02'};
  std::string Reply;
  if (!SendAll(Hello) || !ReadExactly(Reply, 2) || Reply[0] != '\x05') return false;
  if (Reply[1] == '\x02') {
    // Each length travels in a single byte, hence the 255 limit. Without a user name method 2 was
    // not offered, so a proxy choosing it is refused.
    if (SocksUsername.empty() || SocksUsername.size() > 255 || SocksPassword.size() > 255) return false;
    // The login exchange has its own version number, 1 rather than 5.
    std::string Login{'\x01'};
    Login += static_cast<char>(SocksUsername.size());
    Login += SocksUsername;
    Login += static_cast<char>(SocksPassword.size());
    Login += SocksPassword;
    if (!SendAll(Login) || !ReadExactly(Reply, 2) || Reply[1] != '\x00') return false;
  } else if (Reply[1] != '\x00') {
    return false;
  }
  std::string Request{'\x05', '\x01', '\x00'};
  // A name goes out as type 3, a length byte and the text: "example.org" becomes 03 0B and its 11
  // characters. A numeric address, or any host when SocksResolver is off, is resolved here and
  // sent in binary.
  if (SocksResolver && !SockIsNumericAddress(Ip)) {
    if (Ip.empty() || Ip.size() > 255) return false;
    Request += '\x03';
    Request += static_cast<char>(Ip.size());
    Request += Ip;
  } else {
    std::vector<SockAddress> List;
    // SockCheck puts the resolver's error in lastError_, so the caller reports that instead of -2.
    if (SockCheck(SockResolve(Ip, Port, SockFamily::Any, PreferIP4, false, List)) != 0) return false;
    const SockAddress& A = List.front();
    Request += A.Family() == SockFamily::IPv6 ? '\x04' : '\x01';
    Request += A.RawAddress();
  }
  AppendPort(Request, PortNo);
  // The first four bytes are version, result, a reserved byte and the address type. The type
  // decides how many bytes follow, so the rest cannot be read in one go.
  if (!SendAll(Request) || !ReadExactly(Reply, 4) || Reply[0] != '\x05' || Reply[1] != '\x00') return false;
  std::string Address;
  // The address and port must be read in full even if nobody wants them; leftover bytes would be
  // taken for the start of the tunnelled stream.
  switch (Reply[3]) {
    case '\x01': {
      if (!ReadExactly(Address, 4)) return false;
      char Text[16];
      std::snprintf(Text, sizeof Text, "%u.%u.%u.%u", static_cast<uint8_t>(Address[0]), static_cast<uint8_t>(Address[1]),
                    static_cast<uint8_t>(Address[2]), static_cast<uint8_t>(Address[3]));
      socksResponseIP_ = Text;
      break;
    }
    case '\x03': {
      std::string Length;
      // The cast matters where char is signed: a length byte of 200 would otherwise turn negative.
      if (!ReadExactly(Length, 1) || !ReadExactly(Address, static_cast<uint8_t>(Length[0]))) return false;
      socksResponseIP_ = Address;
      break;
    }
    case '\x04':
      if (!ReadExactly(Address, 16)) return false;
      socksResponseIP_.clear();  // shown as the requested host
      break;
    default:
      return false;
  }
  std::string BoundPort;
  if (!ReadExactly(BoundPort, 2)) return false;
  socksResponsePort_ = (static_cast<uint8_t>(BoundPort[0]) << 8) | static_cast<uint8_t>(BoundPort[1]);
  return true;
}

// The request is version, command, port, address, user name and a zero byte, then for 4a the host
// name and another zero. There is no password field, so SocksPassword is unused here.
bool TSocksBlockSocket::Socks4Handshake(const std::string& Ip, const std::string& Port) {
  const int PortNo = PortNumber(Port);
  if (PortNo < 0) return false;
  std::string Request{'\x04', '\x01'};
  AppendPort(Request, PortNo);
  const bool ByName = SocksResolver && !SockIsNumericAddress(Ip);
  if (ByName) {
    // An address 0.0.0.x with x not zero tells the proxy that a name follows. The braces keep the
    // zero bytes, which a plain literal would end at.
    Request += std::string{'\x00', '\x00', '\x00', '\x01'};  // SOCKS 4a: the proxy resolves
  } else {
    std::vector<SockAddress> List;
    // Only IPv4 is asked for, as the address field has four bytes.
    if (SockCheck(SockResolve(Ip, Port, SockFamily::IPv4, true, false, List)) != 0) return false;
    Request += List.front().RawAddress();
  }
  Request += SocksUsername;
  Request += '\0';
  if (ByName) {
    Request += Ip;
    Request += '\0';
  }
  std::string Reply;
  // The reply has a fixed eight bytes and 5A in the second means granted. The last four, an
  // address, are read but not kept, so socksResponseIP_ stays empty.
  if (!SendAll(Request) || !ReadExactly(Reply, 8) || Reply[1] != '\x5A') return false;
  socksResponsePort_ = (static_cast<uint8_t>(Reply[2]) << 8) | static_cast<uint8_t>(Reply[3]);
  return true;
}

// --- TTCPBlockSocket -----------------------------------------------------------

TTCPBlockSocket::TTCPBlockSocket() : TTCPBlockSocket(DefaultSSLClass()) {}

// The plug-in is built while this object is still under construction: connectHost_ and
// connectPort_ come after ssl_ and do not exist yet, so its constructor may store the pointer but
// not ask for them.
TTCPBlockSocket::TTCPBlockSocket(TSSLClass Plugin) : ssl_(Plugin(this)) {}

TTCPBlockSocket::~TTCPBlockSocket() = default;

// The target is recorded before any proxy is contacted, since TLS name checks and the remote
// address queries use it. SOCKS wins when both proxies are set. Clearing the plug-in's error keeps
// GetErrorDescEx from explaining a new -2 with an old TLS text.
void TTCPBlockSocket::Connect(const std::string& Ip, const std::string& Port) {
  connectHost_ = Ip;
  connectPort_ = Port;
  tunnelEstablished_ = false;
  usingSocks_ = false;
  ssl_->ClearError();
  if (!SocksIP.empty())
    SocksDoConnect(Ip, Port);
  else if (!HTTPTunnelIP.empty())
    HttpTunnelDoConnect(Ip, Port);
  else
    TBlockSocket::Connect(Ip, Port);
  if (lastError_ == 0 && OnAfterConnect) OnAfterConnect(this);
}

void TTCPBlockSocket::HttpTunnelDoConnect(const std::string& Ip, const std::string& Port) {
  tunnelEstablished_ = false;
  TBlockSocket::Connect(HTTPTunnelIP, HTTPTunnelPort);
  if (lastError_ != 0) return;
  const std::string Host = BracketedHost(Ip);
  std::string Request = "CONNECT " + Host + ":" + Port + " HTTP/1.1\r\n";
  if (!HTTPTunnelUser.empty())
    Request += "Proxy-Authorization: Basic " + EncodeBase64(HTTPTunnelUser + ":" + HTTPTunnelPass) + "\r\n";
  Request += "\r\n";
  SendText(Request);
  ByteReads Exact(readLimit_);
  // Lines are cut at LF, so the blank line ending the head arrives as "\r" or empty. A head whose
  // 1001st line is still not blank is refused.
  for (int Lines = 0; lastError_ == 0; ++Lines) {
    const std::string Line = RecvTerminated(HTTPTunnelTimeout, "\n");
    if (lastError_ != 0 || Line.empty() || Line == "\r") break;
    if (Lines >= kMaxTunnelReplyLines) {
      tunnelEstablished_ = false;
      break;
    }
    // In "HTTP/1.1 200 OK" index 9 is the first digit of the status, so any 2xx opens the tunnel
    // and 407 does not. Header lines leave the flag as it was.
    if (Line.size() > 11 && Line.compare(0, 5, "HTTP/") == 0) tunnelEstablished_ = Line[9] == '2';
  }
  Exact.End();
  if (lastError_ == 0 && !tunnelEstablished_) {
    lastError_ = SockError::Unusable;
    TBlockSocket::LogText("WSASYSNOTREADY in HttpTunnelDoConnect");
  }
  CheckError();
}

// The socket gets only the general -2; the plug-in keeps its own code and text, which
// GetErrorDescEx hands out.
void TTCPBlockSocket::SSLDoConnect() {
  ResetLastError();
  if (!ssl_->Connect()) {
    lastError_ = SockError::Unusable;
    TBlockSocket::LogText("SSL Connection error in SSLDoConnect, returning WSASYSNOTREADY");
  }
  CheckError();
}

bool TTCPBlockSocket::SSLAcceptConnection() {
  ResetLastError();
  if (!ssl_->Accept()) {
    lastError_ = SockError::Unusable;
    TBlockSocket::LogText("SSL Connection error in SSLAcceptConnection, returning WSASYSNOTREADY");
  }
  CheckError();
  // Reached with false only when RaiseExcept is off; otherwise CheckError has thrown.
  return lastError_ == 0;
}

void TTCPBlockSocket::ShutdownLayers() {
  if (ssl_->SSLEnabled()) (void)ssl_->Shutdown();
}

// Returns what went out before a failure: 150000 bytes in chunks of 65536 make pieces of 65536,
// 65536 and 18928, and an error in the third returns 131072. Over TLS this path does not take the
// busy guard.
int32_t TTCPBlockSocket::SendBuffer(const void* Buffer, int32_t Length) {
  if (!ssl_->SSLEnabled()) return TBlockSocket::SendBuffer(Buffer, Length);
  ResetLastError();
  if (CheckStopFlag()) return 0;
  if (OnMonitor) OnMonitor(this, true, Buffer, Length);
  const auto* P = static_cast<const char*>(Buffer);
  const int32_t Chunk = SendMaxChunk > 0 ? SendMaxChunk : 65536;
  int32_t Sent = 0;
  while (Sent < Length) {
    const int32_t Piece = std::min(Chunk, Length - Sent);
    ThrottleBandwidth(Piece, MaxSendBandwidth, nextSendTick_);
    int32_t Err = 0;
    const int32_t N = ssl_->SendBuffer(P + Sent, Piece, Err);
    if (Err != 0) {
      lastError_ = Err;
      // The wait below leaves StopFlag set on 53; it is cleared here so that one stop request ends
      // one transfer.
      if (Err == SockError::ConnAborted) StopFlag.store(false);
      if (Err == SockError::Unusable) TBlockSocket::LogText("SSL Connection error in SendBuffer (2), returning WSASYSNOTREADY");
      break;
    }
    Sent += N;
    sendCounter_ += N;
    DoStatus(HR_WriteCount, std::to_string(N));
  }
  CheckError();
  return Sent;
}

// Error 35 is passed on untouched: part of a TLS record has arrived and the caller has to wait and
// call again.
int32_t TTCPBlockSocket::RawRecv(void* Buffer, int32_t Length, int32_t& Error) {
  if (!ssl_->SSLEnabled()) return TBlockSocket::RawRecv(Buffer, Length, Error);
  const int32_t N = ssl_->RecvBuffer(Buffer, Length, Error);
  if (Error == SockError::ConnAborted) StopFlag.store(false);
  if (Error == SockError::Unusable) TBlockSocket::LogText("SSL Connection error in RecvBuffer, returning WSASYSNOTREADY");
  return N;
}

int32_t TTCPBlockSocket::PendingBytes() {
  if (ssl_->SSLEnabled() && fd_.IsOpen()) {
    // Decrypted bytes inside the library no longer show on the descriptor, so they are asked for
    // first. The count from the descriptor below is of still encrypted bytes.
    const int32_t Held = ssl_->WaitingData();
    if (Held > 0) return std::min(Held, 65536);
  }
  return TBlockSocket::PendingBytes();
}

bool TTCPBlockSocket::DataWaiting() {
  if (Buffered()) return true;
  if (!fd_.IsOpen()) return false;
  if (ssl_->SSLEnabled() && ssl_->WaitingData() > 0) return true;
  bool Ready = false;
  // A failing poll counts as data waiting, which sends the caller into a receive.
  if (SockPoll(fd_.Get(), false, 0, Ready) != 0) return true;
  if (!Ready) return false;
  // A readable descriptor may hold only a session ticket, so under TLS the plug-in has the last
  // word.
  return ssl_->SSLEnabled() ? ssl_->PeekWaiting() : true;
}

std::string TTCPBlockSocket::GetRemoteSinIP() {
  if (usingSocks_ || tunnelEstablished_) return connectHost_;
  return TBlockSocket::GetRemoteSinIP();
}

int32_t TTCPBlockSocket::GetRemoteSinPort() {
  // A service name is looked up again on each call: "http" gives 80, an unknown name -1.
  if (usingSocks_ || tunnelEstablished_) return PortNumber(connectPort_);
  return TBlockSocket::GetRemoteSinPort();
}

std::string TTCPBlockSocket::GetErrorDescEx() {
  // SOCKS, tunnel and TLS failures share -2; an error held by the plug-in marks the TLS case.
  if (lastError_ == SockError::Unusable && ssl_->LastError() != 0) return ssl_->LastErrorText();
  return TBlockSocket::GetErrorDescEx();
}
