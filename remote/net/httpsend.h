// The HTTP/1.1 client over TTCPBlockSocket (kept-alive connections, proxies,
// tunnels, Basic credentials, all body framings, cookies, ranges, digests,
// redirects) and the convenience fetches FetchUrlText and FetchUrlStream.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "foundation/NxIniFiles.h"
#include "foundation/NxMD5.h"
#include "foundation/TnTClasses.h"
#include "remote/net/blcksock.h"

// Framing of a reply body.
enum TTransferEncoding {
  TE_UNKNOWN,   // read until the peer closes
  TE_IDENTITY,  // Content-Length bytes
  TE_CHUNKED
};

// A misuse of the client (no document) or a refused fetch; the message only.
class EHTTPSendException : public SoftException, public TKindedFailure {
 public:
  explicit EHTTPSendException(const std::string& Message, TFailureKind K = TFailureKind::fkServerError)
      : SoftException(Message), TKindedFailure(K) {}
};

// Process-wide: answers true when the calling thread's work is cancelled.
// The back-end that installed it last answers for every client.
using THttpCancelQuery = bool (*)();
extern std::atomic<THttpCancelQuery> HttpCancelQuery;

// Bodies kept in memory (a TMemoryStream as RcvDocument while MaxBodySize is
// 0: listings, XML and JSON replies, error bodies) fail with 55 past this
// many bytes. Process-wide; 0 = no limit. The remote settings set it.
extern std::atomic<int64_t> HttpBufferedReplyLimit;
constexpr int64_t kDefaultBufferedReplyLimit = 64LL << 20;

// The parts of a URL as the client reads it: scheme as written ("http" when
// none), user and password percent-decoded, the host without IPv6 brackets
// ("localhost" when none), the port ("80", "443" for https, "21" for ftp
// when none), the path (at least "/") and the parameters after "?".
struct THttpURL {
  std::string Prot, User, Pass, Host, Port, Path, Para;
};
THttpURL ParseURL(const std::string& URL);

// One HTTP client: one request at a time over its socket, from one thread;
// StopTransfer may come from another. The caller owns SendDocument and
// RcvDocument and keeps them alive for the whole request.
class THTTPSend : public TSynaClient {
 public:
  THTTPSend();
  ~THTTPSend() override;
  THTTPSend(const THTTPSend&) = delete;
  THTTPSend& operator=(const THTTPSend&) = delete;

  TStream* SendDocument = nullptr;
  TStream* RcvDocument = nullptr;
  std::string MimeType = "text/html";
  std::string Protocol = "1.1";
  bool KeepAlive = true;
  int32_t KeepAliveTimeout = 300;  // seconds
  bool Status100 = false;          // "Expect: 100-continue" before the body
  std::string ProxyHost;
  std::string ProxyPort = "8080";
  std::string ProxyUser;
  std::string ProxyPass;
  int32_t ResultCode = 0;  // 500 while a request has produced no status
  std::string ResultString;
  std::string HostString;  // the Host header instead of the URL's host
  std::string UserAgent = "Mozilla/4.0 (compatible; Synapse)";
  int64_t RangeStart = 0;  // reset by every request
  int64_t RangeEnd = 0;
  bool AddPortNumberToHost = true;
  // A reply body larger than this (bytes; 0 = no limit) fails with 55; a
  // larger declared length is refused before reading. Every byte that goes
  // into RcvDocument counts. For bodies kept in memory; 0 with a
  // TMemoryStream as RcvDocument means HttpBufferedReplyLimit, a negative
  // value no limit at all (content the caller bounds itself).
  int64_t MaxBodySize = 0;

  TTCPBlockSocket& Sock() { return sock_; }
  TStringList& Headers() { return headers_; }
  TStringList& Cookies() { return cookies_; }
  int64_t DownloadSize() const { return downloadSize_; }
  int64_t UploadSize() const { return uploadSize_; }
  bool InTransfer() const { return inTransfer_; }

  // Ranges to 0; with RewindSend SendDocument to its start (throws
  // "HTTP: No Send Document Specified." without one); with EmptyReceive
  // RcvDocument emptied (throws "HTTP: No Receive Document Specified.");
  // Headers cleared and MimeType "text/html".
  void ResetState(bool RewindSend, bool EmptyReceive);

  // One request. True when the reply head (and its body, when one is read)
  // arrived without a socket error; the status is in ResultCode, the reply
  // head in Headers. A failed connect gives false and ResultCode 500 (no
  // server answered it: callers must not report it as a status). Every
  // failure with a socket error puts it into ResultString in words, the
  // code after them ("connection refused by 127.0.0.1:8080 (Socket Error
  // 61)", see TBlockSocket::FailureText). A reply that does not begin
  // with a status line is no reply: false, ResultCode 0 and the socket error
  // 22, with nothing of it in RcvDocument. Digest, when given, is
  // initialised and fed with every byte of the uploaded body.
  [[nodiscard]] bool HttpRequest(const std::string& Method, const std::string& URL, TMD5ContextX* Digest = nullptr);
  // HttpRequest following 302 and 307 replies: with MaxRedirects 1 two
  // redirects are followed; one more raises "Too many redirects (302)".
  // A redirect to another scheme, host or port goes without the Basic
  // credentials, the caller's "Authorization:" lines and the cookies; one
  // from https to http, and one without a location, are returned unfollowed.
  [[nodiscard]] bool HttpRequestWithRedirects(const std::string& Method, const std::string& URL, TMD5ContextX* Digest,
                                              int32_t MaxRedirects);
  // Takes over Fd, an open connection to Host:Port made by the caller (the
  // tests and the fuzz target pass one end of a socket pair): the next
  // request to that target uses it as a kept-alive connection.
  void AdoptConnection(PosixFd Fd, const std::string& Host, const std::string& Port);
  // Any thread: the running or next send or receive ends with 53.
  void StopTransfer() { sock_.StopFlag.store(true); }

 private:
  // Everything one request knows about itself.
  struct TRequest {
    THttpURL Url;
    std::string URI;
    bool Tls = false;
    bool UsesProxy = false;
    bool HasBody = false;
    int64_t HeadLines = 0;
    int64_t HeadBytes = 0;
  };
  void BuildHead(const std::string& Method, TRequest& R);
  bool ConnectFor(const TRequest& R);
  bool SendRequest(TRequest& R, const std::string& Head, TMD5ContextX* Digest);
  bool ReadStatusAndHeaders(TRequest& R, bool& Close, int64_t& Length, bool& BadLength, TTransferEncoding& Encoding);
  bool ReadBody(const std::string& Method, TRequest& R, int64_t Length, bool BadLength, TTransferEncoding Encoding,
                bool& ReadToClose);
  bool ReadUntilClose(int64_t Limit);
  bool ReadChunked(TRequest& R, int64_t Limit);
  // The body limit in force for RcvDocument (0 = none).
  int64_t BodyLimit() const;
  // Fails the request with 55: the body is longer than Limit.
  bool RefuseLongBody(int64_t Limit, int64_t Declared = -1);
  // ResultCode (0 when not a number) and ResultString of a status line.
  void TakeStatus(const std::string& Line);
  // One line of the reply head within its limits (1,000 lines, 1 MiB).
  bool ReadHeadLine(TRequest& R, std::string& Line);
  // Fails the request with Code on the socket and a protocol-log line.
  bool Refuse(int32_t Code, const std::string& Why);
  void StoreCookies();
  void ForgetConnection();

  TTCPBlockSocket sock_;
  TStringList headers_;
  TStringList cookies_;
  std::string aliveHost_;
  std::string alivePort_;
  int64_t downloadSize_ = 0;
  int64_t uploadSize_ = 0;
  bool inTransfer_ = false;
};

// The whole content of Stream from its start.
std::string StreamToString(TStream& Stream);

// GET of URL into Response (when given) as text lines; the body is kept in
// memory up to 16 MiB. A status outside 200..207 raises "HTTP ERROR " and
// the code, which makes the result false, and passes on with RaiseErrors.
bool FetchUrlText(const std::string& URL, TStringList* Response, bool UseProxy, const std::string& ProxyHost,
                  const std::string& ProxyUser, const std::string& ProxyPass, const std::string& ProxyPort,
                  const std::string& UserName, const std::string& Password, bool RaiseErrors);
// GET of URL into Stream (positioned at its start afterwards), following up
// to two redirects. A status outside 200..207 raises "HTTP ERROR " and the
// code; every exception passes on.
bool FetchUrlStream(const std::string& URL, TStream& Stream, bool UseProxy, const std::string& ProxyHost,
                    const std::string& ProxyUser, const std::string& ProxyPass, const std::string& ProxyPort,
                    const std::string& UserName, const std::string& Password, const THookSocketStatus& OnStatus);
// Installs FetchUrlText as the HTTP GET hook of external commands
// (SetHttpGetTextHandler of filesystem/NxNiftyClasses_commands.h): "http://"
// and "https://" addresses only, blanks sent as "%20", an address with
// control characters refused; a status outside 200..207 raises "HTTP ERROR "
// and the code. Messages never show the login.
void InstallHttpGetTextHook();
