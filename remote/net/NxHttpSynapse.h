// TNxHttpSynapse: the HTTP transport over our own HTTP/1.1 client THTTPSend
// and its blocking socket with TLS. Counts the bytes of each request for the
// progress event and hands untrusted server certificates to the owner's
// certificate check; a certificate accepted once is recognised again by its
// SHA-256 fingerprint. The TLS layer's host-name check stays on.
#pragma once

#include <memory>
#include <string>

#include "remote/net/NxHttpBase.h"
#include "remote/net/httpsend.h"

class TNxHttpSynapse : public TNxHttpBase {
 public:
  explicit TNxHttpSynapse(void* InOwner);
  ~TNxHttpSynapse() override;

  int32_t AuthenticationMethod() override { return 1; }
  int32_t BandwidthLimit() override { return http_->Sock().MaxSendBandwidth * 8; }
  std::string ExtraHeader() override { return extraHeader_; }
  int32_t ProtocolOption() override { return 2; }
  std::string Password() override { return http_->Password; }
  int32_t Port() override { return 80; }
  int32_t Timeout() override { return http_->Timeout; }
  std::string UserAgent() override { return http_->UserAgent; }
  std::string UserName() override { return http_->UserName; }
  // Stored divided by 8 into both directions' limits.
  void SetBandwidthLimit(int32_t Value) override;
  void SetExtraHeader(const std::string& Value) override { extraHeader_ = Value; }
  void SetPassword(const std::string& Value) override { http_->Password = Value; }
  void SetTimeout(int32_t Value) override { http_->Timeout = Value; }
  void SetUserAgent(const std::string& Value) override { http_->UserAgent = Value; }
  void SetUserName(const std::string& Value) override { http_->UserName = Value; }
  TNxHttpProgress OnProgress() override { return progress_; }
  void SetOnProgress(TNxHttpProgress Handler) override { progress_ = std::move(Handler); }
  bool Use100Continue() override { return http_->Status100; }
  void SetUse100Continue(bool Value) override { http_->Status100 = Value; }
  bool ProxyKindFlag() override { return true; }
  std::string ProxyPassword() override { return http_->ProxyPass; }
  // 8080 when the client's port text is no number.
  int32_t ProxyPort() override;
  std::string ProxyHost() override { return http_->ProxyHost; }
  std::string ProxyUser() override { return http_->ProxyUser; }
  void SetProxyPassword(const std::string& Value) override { http_->ProxyPass = Value; }
  void SetProxyPort(int32_t Value) override { http_->ProxyPort = std::to_string(Value); }
  void SetProxyHost(const std::string& Value) override { http_->ProxyHost = Value; }
  void SetProxyUser(const std::string& Value) override { http_->ProxyUser = Value; }

  void Disconnect() override;
  void Get(const std::string& URL, TStream& Stream) override;
  // Sent with the MIME type of the URL's last segment.
  void Put(const std::string& URL, TStream& Stream) override;
  void Abort() override;
  void ResetAbort() override { http_->Sock().StopFlag.store(false); }
  void ClearRequest() override;
  void SetRequestBody(const std::string& Text, const std::string& Charset) override;
  void SetRequestHeaders(const std::string& Text) override;
  // A request that got no reply raises ENxSocketError (ResultString, the
  // socket's error); an HTTP error status raises nothing.
  void Execute(const std::string& Method, const std::string& URL, TStream* RequestStream,
               TStringList* ResponseHeaders, TStream* Response) override;
  // The reply's Content-Type value; "" when none.
  std::string ContentType() override;
  int32_t ResultCode() override { return http_->ResultCode; }

  THTTPSend& Http() { return *http_; }
  // The bytes of the current request so far.
  int64_t BytesRead() const { return bytesRead_; }
  int64_t BytesWritten() const { return bytesWritten_; }

 private:
  void Status(THookSocketReason Reason, const std::string& Value);
  bool CheckCertificate(TCustomSSL& Ssl);
  // Runs Call with the socket layer's and the client's exceptions mapped.
  template <typename F>
  void Mapped(F&& Call);
  // Raises the failure of a request that ended without a complete reply
  // (with SocketFailuresOnly, only one with a socket error).
  void Checked(bool Ok, bool SocketFailuresOnly);

  std::unique_ptr<THTTPSend> http_;
  TNxHttpProgress progress_;
  std::string requestHeaders_;
  std::string extraHeader_;
  int64_t bytesWritten_ = 0;
  int64_t bytesRead_ = 0;
  std::string acceptedFingerprint_;  // SHA-256 of the certificate accepted last
};
