// THTTPSend: one request from head to body. Redirects and the fetch
// routines are in httpsend_fetch.cpp.

// A request moves through
//   prepare (head lines, proxy or tunnel) -> connect (reuse or new) ->
//   send (interim reply, large or small body, or none) -> status and
//   header -> body (none, until close, length, chunked) -> end (rewind,
//   close when asked, cookies).
// A failed request leaves no connection behind: what is left of its reply
// can never be read as the next reply.
#include "remote/net/httpsend.h"

#include <algorithm>

#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/Basics.h"
#include "foundation/NxTranslate.h"
#include "remote/net/httpsend_internal.h"
#include "remote/net/synacode.h"

namespace {

constexpr int32_t kMaxLineLength = 65536;
constexpr int64_t kMaxHeadLines = 1000;
constexpr int64_t kMaxHeadBytes = 1024 * 1024;
// A body this large or larger is streamed after the head.
constexpr int64_t kLargeBody = 65536;
// Empty lines accepted in a row where a chunk-size line is due.
constexpr int kMaxEmptyChunkLines = 2;

bool StartsWith(const std::string& S, const char* Prefix) { return S.rfind(Prefix, 0) == 0; }

void LogText(const std::string& Text) { TBlockSocket::LogText(Text); }

// A header line as the protocol log may show it: the values of credentials
// and cookies are left out.
std::string LoggableLine(const std::string& Line) {
  const std::string Upper = UpperCaseStr(Line);
  for (const char* Name : {"AUTHORIZATION:", "PROXY-AUTHORIZATION:", "COOKIE:", "SET-COOKIE:"}) {
    if (StartsWith(Upper, Name)) return Line.substr(0, std::char_traits<char>::length(Name));
  }
  return Line;
}

std::string LoggableHead(const std::string& Head) {
  std::string Out;
  size_t Start = 0;
  while (Start < Head.size()) {
    size_t End = Head.find("\r\n", Start);
    if (End == std::string::npos) End = Head.size();
    Out += LoggableLine(Head.substr(Start, End - Start));
    if (End < Head.size()) Out += "\r\n";
    Start = End + 2;
  }
  return Out;
}

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

std::string DecodeURL(const std::string& S) {
  std::string Out;
  for (size_t I = 0; I < S.size(); ++I) {
    if (S[I] == '%' && I + 2 < S.size() && HexDigit(S[I + 1]) >= 0 && HexDigit(S[I + 2]) >= 0) {
      Out += static_cast<char>(HexDigit(S[I + 1]) * 16 + HexDigit(S[I + 2]));
      I += 2;
    } else {
      Out += S[I];
    }
  }
  return Out;
}

// Decimal digits only, at most 18 of them: never overflows a 64-bit length.
bool ParseLength(const std::string& Text, int64_t& Out) {
  const std::string T = TrimStr(Text);
  if (T.empty() || T.size() > 18) return false;
  int64_t V = 0;
  for (const char C : T) {
    if (C < '0' || C > '9') return false;
    V = V * 10 + (C - '0');
  }
  Out = V;
  return true;
}

// Hexadecimal digits only, at most 15 of them.
bool ParseChunkSize(const std::string& Line, int64_t& Out) {
  std::string T = TrimStr(Line);
  T = TrimStr(T.substr(0, T.find(' ')));
  T = TrimStr(T.substr(0, T.find(';')));
  if (T.empty() || T.size() > 15) return false;
  int64_t V = 0;
  for (const char C : T) {
    const int D = HexDigit(C);
    if (D < 0) return false;
    V = V * 16 + D;
  }
  Out = V;
  return true;
}

// Control characters in a URL would end or split the request line.
bool HasControlCharacters(const std::string& S) {
  return std::any_of(S.begin(), S.end(), [](char C) { return static_cast<unsigned char>(C) < 0x20 || C == 0x7F; });
}

}  // namespace

std::atomic<THttpCancelQuery> HttpCancelQuery{nullptr};
std::atomic<int64_t> HttpBufferedReplyLimit{kDefaultBufferedReplyLimit};

std::string DisplayURL(const std::string& URL) { return DisplayPathUTF8(Utf8ToWide(URL), false); }

bool StartsWithNoCase(const std::string& S, const std::string& Prefix) {
  return UpperCaseStr(S.substr(0, Prefix.size())) == UpperCaseStr(Prefix);
}

THttpURL ParseURL(const std::string& URL) {
  THttpURL U;
  std::string Rest = URL;
  if (const size_t P = Rest.find("://"); P != std::string::npos) {
    U.Prot = Rest.substr(0, P);
    Rest.erase(0, P + 3);
  } else {
    U.Prot = "http";
  }
  const size_t End = Rest.find_first_of("/?");
  std::string Authority = Rest.substr(0, End);
  const std::string PathPart = End == std::string::npos ? std::string() : Rest.substr(End);
  if (const size_t At = Authority.rfind('@'); At != std::string::npos) {
    const std::string Login = Authority.substr(0, At);
    Authority.erase(0, At + 1);
    const size_t Colon = Login.find(':');
    U.User = DecodeURL(Login.substr(0, Colon));
    if (Colon != std::string::npos) U.Pass = DecodeURL(Login.substr(Colon + 1));
  }
  if (!Authority.empty() && Authority[0] == '[') {
    const size_t Close = Authority.find(']');
    U.Host = Authority.substr(1, Close == std::string::npos ? std::string::npos : Close - 1);
    if (Close != std::string::npos && Close + 1 < Authority.size() && Authority[Close + 1] == ':')
      U.Port = Authority.substr(Close + 2);
  } else if (const size_t Colon = Authority.rfind(':'); Colon != std::string::npos) {
    U.Host = Authority.substr(0, Colon);
    U.Port = Authority.substr(Colon + 1);
  } else {
    U.Host = Authority;
  }
  if (U.Host.empty()) U.Host = "localhost";
  if (U.Port.empty()) {
    const std::string Upper = UpperCaseStr(U.Prot);
    U.Port = Upper == "HTTPS" ? "443" : Upper == "FTP" ? "21" : "80";
  }
  const size_t Query = PathPart.find('?');
  U.Path = PathPart.substr(0, Query);
  if (Query != std::string::npos) U.Para = PathPart.substr(Query + 1);
  if (U.Path.empty()) U.Path = "/";
  return U;
}

THTTPSend::THTTPSend() {
  sock_.Owner = this;
  sock_.ConvertLineEnd = true;
  sock_.MaxLineLength = kMaxLineLength;
  // The system buffers are left to the kernel, which grows them with the
  // connection's rate: a fixed size caps the window (64 KiB holds a single
  // segment on loopback) and with it every transfer.
  cookies_.SetCaseSensitive(true);
  ResetState(false, false);
}

THTTPSend::~THTTPSend() = default;

void THTTPSend::ResetState(bool RewindSend, bool EmptyReceive) {
  RangeStart = 0;
  RangeEnd = 0;
  if (RewindSend) {
    if (!SendDocument) throw EHTTPSendException("HTTP: No Send Document Specified.");
    SendDocument->Seek(0, soBeginning);
  }
  if (EmptyReceive) {
    if (!RcvDocument) throw EHTTPSendException("HTTP: No Receive Document Specified.");
    RcvDocument->SetSize(0);
  }
  headers_.Clear();
  MimeType = "text/html";
}

bool THTTPSend::Refuse(int32_t Code, const std::string& Why) {
  LogText("HTTP reply refused: " + Why);
  sock_.SetLastError(Code);
  return false;
}

void THTTPSend::AdoptConnection(PosixFd Fd, const std::string& Host, const std::string& Port) {
  ForgetConnection();
  sock_.SetDescriptor(std::move(Fd));
  aliveHost_ = Host;
  alivePort_ = Port;
}

void THTTPSend::ForgetConnection() {
  sock_.CloseConnection();
  aliveHost_.clear();
  alivePort_.clear();
}

void THTTPSend::BuildHead(const std::string& Method, TRequest& R) {
  const THttpURL& U = R.Url;
  std::vector<std::string> Front;
  Front.push_back(Protocol == "0.9" ? UpperCaseStr(Method) + " " + R.URI
                                    : UpperCaseStr(Method) + " " + R.URI + " HTTP/" + Protocol);
  if (!HostString.empty())
    Front.push_back("Host: " + HostString);
  else if (AddPortNumberToHost && U.Port != "80")
    Front.push_back("Host: " + BracketedHost(U.Host) + ":" + U.Port);
  else
    Front.push_back("Host: " + BracketedHost(U.Host));
  if (R.UsesProxy && !ProxyUser.empty())
    Front.push_back("Proxy-Authorization: Basic " + EncodeBase64(ProxyUser + ":" + ProxyPass));
  if (!U.User.empty()) Front.push_back("Authorization: Basic " + EncodeBase64(U.User + ":" + U.Pass));
  const std::string ConnectionName = R.UsesProxy ? "Proxy-Connection: " : "Connection: ";
  if (KeepAlive) {
    Front.push_back("Keep-Alive: " + std::to_string(KeepAliveTimeout));
    Front.push_back(ConnectionName + "keep-alive");
  } else {
    Front.push_back(ConnectionName + "close");
  }
  if (cookies_.Count() > 0) {
    std::string Line = "Cookie: ";
    for (int32_t I = 0; I < cookies_.Count(); ++I) Line += (I > 0 ? "; " : "") + cookies_.Strings(I);
    Front.push_back(Line);
  }
  if (RangeStart > 0 || RangeEnd > 0) {
    Front.push_back(RangeEnd >= RangeStart
                        ? "Range: bytes=" + std::to_string(RangeStart) + "-" + std::to_string(RangeEnd)
                        : "Range: bytes=" + std::to_string(RangeStart) + "-");
  }
  if (!UserAgent.empty()) Front.push_back("User-Agent: " + UserAgent);
  const bool LengthLine = (R.HasBody || Method == "PUT" || Method == "POST") &&
                          headers_.Text().find("Content-Length:") == std::string::npos;
  if (LengthLine) {
    if (!MimeType.empty()) Front.push_back("Content-Type: " + MimeType);
    Front.push_back("Content-Length: " + std::to_string(SendDocument ? SendDocument->Size() : 0));
  }
  for (size_t I = 0; I < Front.size(); ++I) headers_.Insert(static_cast<int32_t>(I), Front[I]);
  if (Status100 && R.HasBody && Protocol == "1.1") headers_.Add("Expect: 100-continue");
  if (headers_.Count() == 0 || !headers_.Strings(headers_.Count() - 1).empty()) headers_.Add("");
}

bool THTTPSend::ConnectFor(const TRequest& R) {
  // A connection is reused for the same target and the same kind (never a
  // plain one for https), with nothing of an old reply waiting on it.
  if (sock_.Socket() >= 0 && aliveHost_ == TargetHost && alivePort_ == TargetPort &&
      sock_.SSL().SSLEnabled() == R.Tls && !sock_.DataWaiting())
    return true;
  ForgetConnection();
  sock_.ConnectTimeout = Timeout > 0 ? Timeout : -1;
  sock_.BindLocal(IPInterface, "0");
  if (sock_.LastError() == 0) sock_.Connect(TargetHost, TargetPort);
  if (sock_.LastError() == 0 && R.Tls) {
    TCustomSSL& Ssl = sock_.SSL();
    const bool SetName = Ssl.SNIHost.empty();
    if (SetName) Ssl.SNIHost = TargetHost;
    Ssl.HandshakeTimeout = Timeout;
    try {
      sock_.SSLDoConnect();
    } catch (...) {
      if (SetName) Ssl.SNIHost.clear();
      throw;
    }
    if (SetName) Ssl.SNIHost.clear();
  }
  if (sock_.LastError() != 0) {
    ResultString = TBlockSocket::FailureText(sock_.LastError(), BracketedHost(TargetHost) + ":" + TargetPort);
    LogText("--- ERROR Connecting to " + R.URI + ": " + ResultString + " ---");
    ForgetConnection();
    return false;
  }
  aliveHost_ = TargetHost;
  alivePort_ = TargetPort;
  return true;
}

void THTTPSend::TakeStatus(const std::string& Line) {
  const size_t First = Line.find(' ');
  const size_t Second = First == std::string::npos ? First : Line.find(' ', First + 1);
  const std::string Code = First == std::string::npos ? "" : Line.substr(First + 1, Second - First - 1);
  int64_t Number = 0;
  ResultCode = ParseLength(Code, Number) && Number < 1000 ? static_cast<int32_t>(Number) : 0;
  ResultString = Second == std::string::npos ? "" : Line.substr(Second + 1);
}

bool THTTPSend::ReadHeadLine(TRequest& R, std::string& Line) {
  Line = sock_.ReceiveLine(Timeout);
  if (sock_.LastError() != 0) return false;
  R.HeadLines += 1;
  R.HeadBytes += static_cast<int64_t>(Line.size()) + 2;
  if (R.HeadLines > kMaxHeadLines || R.HeadBytes > kMaxHeadBytes)
    return Refuse(SockError::NoBuffers, "the reply head is longer than 1,000 lines or 1 MiB");
  return true;
}

bool THTTPSend::SendRequest(TRequest& R, const std::string& Head, TMD5ContextX* Digest) {
  if (RcvDocument) RcvDocument->Seek(0, soBeginning);
  const int64_t BodySize = R.HasBody ? SendDocument->Size() : 0;
  if (Status100 && R.HasBody && Protocol == "1.1") {
    LogText("---\r\n" + LoggableHead(Head) + "---");
    sock_.SendText(Head);
    if (sock_.LastError() != 0) return false;
    std::string Line;
    do {
      if (!ReadHeadLine(R, Line)) break;
    } while (Line.empty());
    if (sock_.LastError() == 0) {
      TakeStatus(Line);
      LogText("\r\nREPLY: " + Line);
      while (ReadHeadLine(R, Line) && !Line.empty()) {
        headers_.Add(Line);
        LogText("\r\nREPLY: " + LoggableLine(Line));
      }
    }
    LogText("\r\nFSock.LastError=" + std::to_string(sock_.LastError()) + ", FResultCode=" + std::to_string(ResultCode));
    if (sock_.LastError() != 0 || ResultCode < 100 || ResultCode > 199) return false;
    SendDocument->Seek(0, soBeginning);
    uploadSize_ = BodySize;
    inTransfer_ = true;
    sock_.SendStreamData(*SendDocument, Digest);
    inTransfer_ = false;
    LogText("\r\nAfter Upload: FSock.LastError=" + std::to_string(sock_.LastError()) +
            ", FResultCode=" + std::to_string(ResultCode));
  } else if (R.HasBody && BodySize >= kLargeBody) {
    inTransfer_ = true;
    LogText("---\r\n" + LoggableHead(Head) + "---");
    sock_.SendText(Head);
    uploadSize_ = BodySize;
    SendDocument->Seek(0, soBeginning);
    if (sock_.LastError() == 0) sock_.SendStreamData(*SendDocument, Digest);
    inTransfer_ = false;
  } else if (R.HasBody) {
    inTransfer_ = true;
    SendDocument->Seek(0, soBeginning);
    LogText("---\r\n" + LoggableHead(Head) + "---");
    std::string Block = Head;
    Block.resize(Head.size() + static_cast<size_t>(BodySize));
    SendDocument->ReadBuffer(Block.data() + Head.size(), BodySize);
    if (Digest) MD5Update(*Digest, Block.data() + Head.size(), static_cast<uint32_t>(BodySize));
    sock_.SendText(Block);
    uploadSize_ = static_cast<int64_t>(Block.size());
    inTransfer_ = false;
  } else {
    LogText("---\r\n" + LoggableHead(Head) + "\r\n---");
    sock_.SendText(Head);
  }
  return sock_.LastError() == 0;
}

bool THTTPSend::ReadStatusAndHeaders(TRequest& R, bool& Close, int64_t& Length, bool& BadLength,
                                     TTransferEncoding& Encoding) {
  ResetState(false, true);
  Length = -1;
  BadLength = false;
  Encoding = TE_UNKNOWN;
  std::string Line;
  for (;;) {
    bool Got = false;
    while ((Got = ReadHeadLine(R, Line)) && Line.empty()) {
    }
    if (!Got) {
      if (headers_.Count() == 0) ResultCode = 0;
      return false;
    }
    LogText("Reply: " + LoggableLine(Line));
    if (!StartsWith(UpperCaseStr(Line), "HTTP/")) {
      // Not a reply of this protocol: nothing of it is taken as a body, so
      // that no byte reaches the document past MaxBodySize.
      ResultCode = 0;
      return Refuse(SockError::InvalidArgument, "the reply has no status line");
    }
    TakeStatus(Line);
    if (ResultCode != 100) {
      headers_.Add(Line);
      break;
    }
    // An interim reply: its own header lines end with an empty line.
    while (ReadHeadLine(R, Line) && !Line.empty()) {
    }
    if (sock_.LastError() != 0) return false;
  }
  Close = Protocol != "1.1";

  std::vector<std::string> Lines;
  for (;;) {
    if (!ReadHeadLine(R, Line)) return false;
    LogText("Reply: " + LoggableLine(Line));
    Lines.push_back(Line);
    if (Line.empty()) break;
  }
  const std::string ConnectionName = R.UsesProxy ? "PROXY-CONNECTION:" : "CONNECTION:";
  for (size_t I = 0; I < Lines.size(); ++I) {
    std::string Joined = Lines[I];
    // A continuation starts with a blank, a tab, a double quote, ":" or
    // "="; the last line of the head (the empty one) is never joined.
    while (I + 2 < Lines.size() && !Lines[I + 1].empty() &&
           std::string(" \t\":=").find(Lines[I + 1][0]) != std::string::npos) {
      std::string Next = Lines[++I];
      std::replace(Next.begin(), Next.end(), '\t', ' ');
      Joined += " " + TrimStr(Next);
    }
    headers_.Add(Joined);
    const std::string Upper = UpperCaseStr(Joined);
    const std::string Value = TrimStr(Joined.substr(Joined.find(':') + 1));
    if (StartsWith(Upper, "CONTENT-LENGTH:")) {
      int64_t N = 0;
      if (!ParseLength(Value, N) || (Length >= 0 && N != Length)) {
        BadLength = true;
      } else {
        Length = N;
        if (Encoding == TE_UNKNOWN) Encoding = TE_IDENTITY;
      }
    } else if (StartsWith(Upper, "CONTENT-TYPE:")) {
      MimeType = Value;
    } else if (StartsWith(Upper, "TRANSFER-ENCODING:")) {
      if (UpperCaseStr(Value).find("CHUNKED") != std::string::npos) Encoding = TE_CHUNKED;
    } else if (StartsWith(Upper, ConnectionName.c_str())) {
      if (Upper.find("CLOSE") != std::string::npos) Close = true;
    }
  }
  return true;
}

int64_t THTTPSend::BodyLimit() const {
  if (MaxBodySize != 0) return std::max<int64_t>(MaxBodySize, 0);
  return dynamic_cast<TMemoryStream*>(RcvDocument) ? HttpBufferedReplyLimit.load() : 0;
}

bool THTTPSend::RefuseLongBody(int64_t Limit, int64_t Declared) {
  const std::string Why = Declared >= 0 ? "a body of " + std::to_string(Declared) + " bytes is larger than " +
                                              std::to_string(Limit) + " bytes"
                                        : "the body is larger than " + std::to_string(Limit) + " bytes";
  return Refuse(SockError::NoBuffers, Why);
}

bool THTTPSend::ReadUntilClose(int64_t Limit) {
  int64_t Total = 0;
  for (;;) {
    const std::string Piece = sock_.RecvPacket(Timeout);
    if (sock_.LastError() != 0) break;
    if (!RcvDocument) throw std::runtime_error(WideToUtf8(txtOperationCanceled()));
    Total += static_cast<int64_t>(Piece.size());
    if (Limit > 0 && Total > Limit) return RefuseLongBody(Limit);
    RcvDocument->WriteBuffer(Piece.data(), static_cast<int64_t>(Piece.size()));
    const THttpCancelQuery Cancel = HttpCancelQuery.load();
    if (Cancel && Cancel()) throw EHTTPSendException(WideToUtf8(txtOperationCanceled()));
  }
  if (sock_.LastError() != SockError::ConnReset) return false;
  sock_.SetLastError(0);  // the peer's close ends such a body
  return true;
}

bool THTTPSend::ReadChunked(TRequest& R, int64_t Limit) {
  int64_t Total = 0;
  for (;;) {
    std::string Line;
    int Empty = 0;
    do {
      Line = sock_.ReceiveLine(Timeout);
      if (sock_.LastError() != 0) return false;
    } while (Line.empty() && ++Empty <= kMaxEmptyChunkLines);
    int64_t Size = 0;
    if (Line.empty() || !ParseChunkSize(Line, Size))
      return Refuse(SockError::InvalidArgument, "bad chunk-size line");
    if (Size == 0) break;
    if (Limit > 0 && Total + Size > Limit) return RefuseLongBody(Limit);
    downloadSize_ = Size;
    sock_.ReceiveStreamSized(*RcvDocument, Timeout, Size);
    if (sock_.LastError() != 0) return false;
    Total += Size;
  }
  // The trailer section, up to its empty line, so the connection can serve
  // the next request.
  std::string Line;
  while (ReadHeadLine(R, Line) && !Line.empty()) {
  }
  return sock_.LastError() == 0;
}

bool THTTPSend::ReadBody(const std::string& Method, TRequest& R, int64_t Length, bool BadLength,
                         TTransferEncoding Encoding, bool& ReadToClose) {
  ReadToClose = false;
  if (Method == "HEAD" || ResultCode == 204 || ResultCode == 304) return true;
  if (Encoding != TE_CHUNKED && BadLength) return Refuse(SockError::InvalidArgument, "bad Content-Length");
  inTransfer_ = true;
  struct EndTransfer {
    bool& Flag;
    ~EndTransfer() { Flag = false; }
  } End{inTransfer_};
  const int64_t Limit = BodyLimit();
  switch (Encoding) {
    case TE_UNKNOWN:
      ReadToClose = true;
      return ReadUntilClose(Limit);
    case TE_IDENTITY:
      if (Length <= 0) return true;
      if (Limit > 0 && Length > Limit) return RefuseLongBody(Limit, Length);
      downloadSize_ = Length;
      sock_.ReceiveStreamSized(*RcvDocument, Timeout, Length);
      RcvDocument->Seek(0, soEnd);
      return sock_.LastError() == 0;
    case TE_CHUNKED:
      return ReadChunked(R, Limit);
  }
  return false;
}

void THTTPSend::StoreCookies() {
  for (int32_t I = 0; I < headers_.Count(); ++I) {
    const std::string& Line = headers_.Strings(I);
    if (!StartsWith(LowerCaseStr(Line), "set-cookie:")) continue;
    std::string Pair = Line.substr(Line.find(':') + 1);
    Pair = TrimStr(Pair.substr(0, Pair.find(';')));
    const size_t Eq = Pair.find('=');
    if (Eq == std::string::npos) continue;
    const std::string Name = TrimStr(Pair.substr(0, Eq));
    if (Name.empty()) continue;
    const std::string Entry = Name + "=" + TrimStr(Pair.substr(Eq + 1));
    const int32_t Index = cookies_.IndexOfName(Name);
    if (Index >= 0)
      cookies_.Put(Index, Entry);
    else
      cookies_.Add(Entry);
  }
}

bool THTTPSend::HttpRequest(const std::string& Method, const std::string& URL, TMD5ContextX* Digest) {
  ResultCode = 500;
  ResultString.clear();
  downloadSize_ = 0;
  uploadSize_ = 0;
  inTransfer_ = false;
  if (Digest) MD5Init(*Digest);

  TRequest R;
  R.Url = ParseURL(URL);
  if (R.Url.User.empty()) {
    R.Url.User = UserName;
    R.Url.Pass = Password;
  }
  R.URI = R.Url.Path + (R.Url.Para.empty() ? "" : "?" + R.Url.Para);
  LogText("HTTP Request, URL=" + DisplayURL(URL) + ", URI=" + R.URI + ", Host=" + R.Url.Host +
          ", Prot=" + R.Url.Prot);
  if (HasControlCharacters(R.URI) || HasControlCharacters(R.Url.Host) || HasControlCharacters(R.Url.Port)) {
    ResultString = "control characters in the URL (Socket Error " + std::to_string(SockError::InvalidArgument) + ")";
    return Refuse(SockError::InvalidArgument, "control characters in the URL");
  }

  R.Tls = UpperCaseStr(R.Url.Prot) == "HTTPS";
  sock_.HTTPTunnelIP = R.Tls ? ProxyHost : "";
  sock_.HTTPTunnelPort = R.Tls ? ProxyPort : "";
  sock_.HTTPTunnelUser = R.Tls ? ProxyUser : "";
  sock_.HTTPTunnelPass = R.Tls ? ProxyPass : "";
  R.UsesProxy = !R.Tls && !ProxyHost.empty();
  R.HasBody = SendDocument && SendDocument->Size() > 0;
  if (R.UsesProxy)
    R.URI = R.Url.Prot + "://" + BracketedHost(R.Url.Host) + ":" + R.Url.Port + R.URI;
  if (R.URI == "/*") R.URI = "*";
  BuildHead(Method, R);
  TargetHost = R.UsesProxy ? ProxyHost : R.Url.Host;
  TargetPort = R.UsesProxy ? ProxyPort : R.Url.Port;
  std::string Head;
  if (Protocol == "0.9") {
    Head = headers_.Strings(0) + "\r\n";
  } else {
    for (int32_t I = 0; I < headers_.Count(); ++I) Head += headers_.Strings(I) + "\r\n";
  }
  LogText("HTTP Connect URI=" + R.URI);

  // Connecting, sending and the whole reply share one deadline.
  TSocketDeadline Deadline(sock_, Timeout);
  if (!ConnectFor(R)) return false;
  bool Close = false;
  int64_t Length = -1;
  bool BadLength = false;
  TTransferEncoding Encoding = TE_UNKNOWN;
  bool HeadRead = false;
  bool BodyRead = false;
  bool ReadToClose = false;
  try {
    HeadRead = SendRequest(R, Head, Digest) && ReadStatusAndHeaders(R, Close, Length, BadLength, Encoding);
    if (HeadRead) BodyRead = ReadBody(Method, R, Length, BadLength, Encoding, ReadToClose);
  } catch (...) {
    inTransfer_ = false;
    ForgetConnection();
    throw;
  }
  // A failure says what happened; the status of a reply that broke off
  // stays in ResultCode.
  if ((!HeadRead || !BodyRead) && sock_.LastError() != 0)
    ResultString = TBlockSocket::FailureText(sock_.LastError(), BracketedHost(TargetHost) + ":" + TargetPort);
  if (!HeadRead) {
    ForgetConnection();
    return false;
  }
  if (!RcvDocument) {
    ForgetConnection();
    throw EHTTPSendException(WideToUtf8(txtOperationCanceled()));
  }
  RcvDocument->Seek(0, soBeginning);
  if (!BodyRead || Close || ReadToClose) ForgetConnection();
  StoreCookies();
  return BodyRead;
}
