// TNxHttpSBB: the second HTTPS transport of the WebDAV client (transport
// kind 2), a set-up of our own HTTP/1.1 client THTTPSend with its own rules:
// only the fourteen listed method names are sent, Digest authentication
// (answered after the server's challenge), accumulating extra header lines,
// a trimmed proxy host and a checked proxy port, an abort flag that closes
// the connection, and server certificates that the standard check refused
// handed to the owner's check with their details.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "remote/net/NxHttpBase.h"
#include "remote/net/httpsend.h"

// The method index (from 1) of a method name, compared exactly: "GET",
// "POST", "HEAD", "OPTIONS", "DELETE", "TRACE", "PUT", "CONNECT",
// "PROPFIND", "MKCOL", "PROPPATCH", "LOCK", "UNLOCK", "MOVE"; 0 for any
// other.
int32_t SbbMethodIndex(const std::string& Method);

// The "Authorization: Digest ..." value answering Challenge (the text after
// "Digest " of a WWW-Authenticate line) for Method and URI; "" when the
// challenge names no nonce or an algorithm other than MD5. CNonce is used as
// the client nonce with qop "auth".
std::string DigestAuthorization(const std::string& Challenge, const std::string& Method, const std::string& URI,
                                const std::string& User, const std::string& Password, const std::string& CNonce,
                                int32_t Count);

class TNxHttpSBB : public TNxHttpBase {
 public:
  explicit TNxHttpSBB(void* InOwner);
  ~TNxHttpSBB() override;

  // 2 NTLM, 3 Digest, else 1 (Basic).
  int32_t AuthenticationMethod() override;
  void SetAuthenticationMethod(int32_t Value) override;
  int32_t BandwidthLimit() override { return static_cast<int32_t>(http_->Sock().MaxRecvBandwidth * 8); }
  // Divided by 8 (toward zero) into both directions' limits.
  void SetBandwidthLimit(int32_t Value) override;
  std::string ExtraHeader() override { return extraHeader_; }
  // A non-empty text, trimmed, is added as one more custom header line; an
  // empty text empties the custom headers.
  void SetExtraHeader(const std::string& Value) override;
  int32_t ProtocolOption() override { return 2; }
  std::string Password() override { return password_; }
  void SetPassword(const std::string& Value) override { password_ = Value; }
  std::string UserName() override { return user_; }
  void SetUserName(const std::string& Value) override { user_ = Value; }
  int32_t Port() override { return 80; }
  int32_t Timeout() override { return http_->Timeout; }
  void SetTimeout(int32_t Value) override { http_->Timeout = Value; }
  std::string UserAgent() override { return http_->UserAgent; }
  void SetUserAgent(const std::string& Value) override { http_->UserAgent = Value; }
  TNxHttpProgress OnProgress() override { return progress_; }
  void SetOnProgress(TNxHttpProgress Handler) override { progress_ = std::move(Handler); }
  bool Use100Continue() override { return http_->Status100; }
  void SetUse100Continue(bool Value) override { http_->Status100 = Value; }
  bool ProxyKindFlag() override { return false; }
  std::string ProxyPassword() override { return http_->ProxyPass; }
  void SetProxyPassword(const std::string& Value) override { http_->ProxyPass = Value; }
  std::string ProxyUser() override { return http_->ProxyUser; }
  void SetProxyUser(const std::string& Value) override { http_->ProxyUser = Value; }
  std::string ProxyHost() override { return http_->ProxyHost; }
  // Trimmed; empty or blank switches the proxy off.
  void SetProxyHost(const std::string& Value) override;
  int32_t ProxyPort() override { return proxyPort_; }
  // Kept unless Value lies in 1 .. 65535.
  void SetProxyPort(int32_t Value) override;

  void Disconnect() override;
  void Get(const std::string& URL, TStream& Stream) override;
  void Put(const std::string& URL, TStream& Stream) override;
  void Abort() override;
  void ResetAbort() override;
  // Forgets the body, the custom header lines (the stored ExtraHeader text
  // stays) and the content type; the abort flag goes off.
  void ClearRequest() override;
  void SetRequestBody(const std::string& Text, const std::string& Charset) override;
  // Replaces the custom headers when they already hold the text's first
  // header name; then adds the text as one entry.
  void SetRequestHeaders(const std::string& Text) override;
  // A method name outside the fourteen raises "Unknown HTTP Method: " and the
  // name before anything is sent. A request that got no reply raises
  // ENxSocketError; an HTTP error status raises nothing.
  void Execute(const std::string& Method, const std::string& URL, TStream* RequestStream,
               TStringList* ResponseHeaders, TStream* Response) override;
  std::string ContentType() override;
  int32_t ResultCode() override { return lastStatus_; }

  THTTPSend& Http() { return *http_; }
  std::string CustomHeaders() const { return customHeaders_; }
  // The client nonce of Digest answers (tests fix it); random when empty.
  std::function<std::string()> MakeCNonce;

 private:
  // One request with the abort flag, authentication, progress and the
  // error mapping; the reply body goes into Response from its position on.
  void Send(const std::string& Method, const std::string& URL, TStream* Body, TStream* Response);
  bool CheckCertificate(TCustomSSL& Ssl);

  std::unique_ptr<THTTPSend> http_;
  TNxHttpProgress progress_;
  std::string extraHeader_;
  std::string customHeaders_;  // lines joined by CR LF
  std::string contentType_;    // of the next request body
  std::string user_, password_;
  bool ntlm_ = false;
  bool digest_ = false;
  int32_t proxyPort_ = 8080;
  int32_t lastStatus_ = 0;
  int32_t digestCount_ = 0;
  std::atomic<bool> aborted_{false};
  std::string acceptedFingerprint_;
};
