// TNxHttpBase: the HTTP transport the WebDAV client (and other HTTP-based
// back-ends) talk through: connection properties, a plain GET into and PUT
// from a stream, one general request with any method, the state of the last
// response, and the two error classes every transport turns its failures
// into. None of the operations raises for an HTTP error status: the caller
// reads ResultCode. The one reserved operation of the original interface,
// which no transport implemented and nothing called, is left out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/NxIniFiles.h"
#include "foundation/TnTClasses.h"
#include "remote/net/FailureKind.h"

class TCustomSSL;

// A protocol failure of the transport's HTTP client; the message and the
// kind of the failure behind it.
class ENxHttpError : public SoftException, public TKindedFailure {
 public:
  explicit ENxHttpError(const std::string& Message, TFailureKind K = TFailureKind::fkServerError)
      : SoftException(Message), TKindedFailure(K) {}
};

// A socket or TLS failure; Code is the socket or library error number (a
// WebDAV error may put an HTTP status there, and a negative number for a
// reply it cannot read). The kind follows from Code.
class ENxSocketError : public SoftException, public TKindedFailure {
 public:
  ENxSocketError(const std::string& Message, int64_t InCode)
      : SoftException(Message), TKindedFailure(KindOfCode(InCode)), Code(InCode) {}
  int64_t Code = 0;

 private:
  static TFailureKind KindOfCode(int64_t C) {
    if (C >= 100 && C < 600) return HttpStatusKind(static_cast<int32_t>(C));
    return C < 0 ? TFailureKind::fkServerError : SocketFailureKind(static_cast<int32_t>(C));
  }
};

class TNxHttpBase;
using TNxHttpProgress = std::function<void(TNxHttpBase* Sender, int64_t Done, int64_t Total)>;
using TNxHttpHeadersEvent = std::function<void(TNxHttpBase* Sender, TStringList& Headers)>;
// Decides about a server certificate the TLS layer did not trust: the TLS
// session (its certificate texts and digests), the host and the port.
using TNxCertificateCheck = std::function<bool(TCustomSSL& Ssl, const std::string& Host, const std::string& Port)>;

// One transport serves one thread at a time; Abort may come from another.
class TNxHttpBase {
 public:
  explicit TNxHttpBase(void* InOwner) : Owner(InOwner) {}
  virtual ~TNxHttpBase() = default;
  TNxHttpBase(const TNxHttpBase&) = delete;
  TNxHttpBase& operator=(const TNxHttpBase&) = delete;

  // ---- Properties; the base answers the defaults and ignores writes ----
  virtual int32_t AuthenticationMethod() { return 1; }  // 1 basic, 2 NTLM, 3 digest (0 = 1)
  virtual int32_t BandwidthLimit() { return 0; }
  virtual std::string ExtraHeader() { return {}; }
  virtual int32_t ProtocolOption() { return 0; }
  virtual std::string Password() { return {}; }
  virtual int32_t Port() { return 0; }
  virtual int32_t Timeout() { return 0; }  // ms
  virtual std::string UserAgent() { return {}; }
  virtual std::string UserName() { return {}; }
  virtual void SetAuthenticationMethod(int32_t) {}
  virtual void SetBandwidthLimit(int32_t) {}
  // One extra request header line ("Name: value"; several joined by CR LF).
  virtual void SetExtraHeader(const std::string&) {}
  virtual void SetProtocolOption(int32_t) {}
  virtual void SetOnRequestHeaders(TNxHttpHeadersEvent Handler) { OnRequestHeaders = std::move(Handler); }
  virtual void SetOnResponseHeaders(TNxHttpHeadersEvent Handler) { OnResponseHeaders = std::move(Handler); }
  virtual void SetPassword(const std::string&) {}
  virtual void SetPort(int32_t) {}
  virtual void SetTimeout(int32_t) {}
  virtual void SetUserAgent(const std::string&) {}
  virtual void SetUserName(const std::string&) {}
  virtual TNxHttpProgress OnProgress() { return {}; }
  virtual void SetOnProgress(TNxHttpProgress) {}
  virtual bool Use100Continue() { return false; }
  virtual void SetUse100Continue(bool) {}
  virtual bool ProxyKindFlag() { return false; }
  virtual std::string ProxyPassword() { return {}; }
  virtual int32_t ProxyPort() { return 8080; }
  virtual std::string ProxyHost() { return {}; }  // empty: no proxy
  virtual std::string ProxyUser() { return {}; }
  virtual void SetProxyKindFlag(bool) {}
  virtual void SetProxyPassword(const std::string&) {}
  virtual void SetProxyPort(int32_t) {}
  virtual void SetProxyHost(const std::string&) {}
  virtual void SetProxyUser(const std::string&) {}
  // Untrusted server certificates go here; without a check they are refused.
  virtual void SetCertificateCheck(TNxCertificateCheck Check) { CertificateCheck = std::move(Check); }

  // ---- Operations ----
  virtual void Disconnect() = 0;
  // GET of URL, the body written into Stream.
  virtual void Get(const std::string& URL, TStream& Stream) = 0;
  // PUT of Stream (from its start) to URL.
  virtual void Put(const std::string& URL, TStream& Stream) = 0;
  // DELETE of URL without a body; the answer's status is ResultCode.
  virtual void Delete(const std::string& URL);
  virtual void Abort() = 0;
  virtual void ResetAbort() = 0;
  // Forgets everything prepared for the next request (the body included).
  virtual void ClearRequest() { FreeRequestBody(); }
  // The body of the next request: Text, sent as "text/xml" in Charset.
  virtual void SetRequestBody(const std::string& Text, const std::string& Charset);
  // Further request header lines for the next request (CR LF between them).
  virtual void SetRequestHeaders(const std::string& Text) = 0;
  // Execute without a request stream: the prepared body, if any, is sent.
  virtual void Request(const std::string& Method, const std::string& URL, TStringList* ResponseHeaders,
                       TStream* Response);
  // One request with any method. Body: Request, else the prepared body.
  // ResponseHeaders (may be absent) receives the reply's header lines,
  // Response (may be absent) its body.
  virtual void Execute(const std::string& Method, const std::string& URL, TStream* RequestStream,
                       TStringList* ResponseHeaders, TStream* Response) = 0;
  void FreeRequestBody() { RequestBody.reset(); }
  bool HasRequestBody() const { return RequestBody != nullptr; }
  virtual std::string ContentType() = 0;
  virtual int32_t ResultCode() = 0;

  TNxHttpHeadersEvent OnRequestHeaders;   // kept; the socket transport raises neither
  TNxHttpHeadersEvent OnResponseHeaders;
  void* Owner = nullptr;  // not owned

 protected:
  std::unique_ptr<TMemoryStream> RequestBody;
  TNxCertificateCheck CertificateCheck;
};

// The MIME type of a file name's extension (upper case compared);
// "binary/octet-stream" for any other.
std::string MimeTypeFromExtension(const std::string& FileName);
