// The TLS plug-in over OpenSSL 3: TLS 1.2 or newer with SNI, peers checked
// by chain (system store or CertCAFile) and name, refusals handed to the
// hooks, certificate texts and digests, and session resumption.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "remote/net/blcksock.h"

// One TLS session over its socket's descriptor. Belongs to the socket's
// thread. The descriptor is non-blocking: every wait goes through the
// socket's PollDescriptor, so StopFlag ends it and time-outs apply.
class TSSLOpenSSL : public TCustomSSL {
 public:
  explicit TSSLOpenSSL(TTCPBlockSocket* Socket);
  ~TSSLOpenSSL() override;

  std::string LibVersion() override;
  std::string LibName() override { return "ssl_openssl"; }
  bool Connect() override;
  bool Accept() override;
  bool Shutdown() override;
  bool BiShutdown() override;
  int32_t SendBuffer(const void* Buffer, int32_t Length, int32_t& Error) override;
  int32_t RecvBuffer(void* Buffer, int32_t Length, int32_t& Error) override;
  int32_t WaitingData() override;
  bool PeekWaiting() override;

  std::string GetSSLVersion() override;
  std::string GetCipherName() override;
  std::string GetPeerSubject() override;
  std::string GetPeerIssuer() override;
  std::string GetPeerName() override;
  std::string GetPeerSerialNo() override;
  std::string GetCertInfo(X509* Cert = nullptr) override;
  std::string GetVerifyCertText() override { return verifyText_; }
  std::string GetCertFingerprintSHA1(X509* Cert = nullptr) override;
  std::string GetCertFingerprintSHA256(X509* Cert = nullptr) override;
  void CopySessionFrom(TCustomSSL& Other) override;
  bool SessionReused() override;

 private:
  struct CtxFree {
    void operator()(SSL_CTX* P) const { SSL_CTX_free(P); }
  };
  struct SslFree {
    void operator()(SSL* P) const { SSL_free(P); }
  };
  struct SessionFree {
    void operator()(SSL_SESSION* P) const { SSL_SESSION_free(P); }
  };

  // Makes the context and the session object for a client or a server
  // handshake. False with the error set.
  bool Prepare(bool Server);
  bool Handshake(bool Server);
  // After a client handshake: a refused peer is accepted by OnVerifyCert or
  // the connection fails with the verification text.
  bool DecideRefusedPeer();
  bool Fail(int32_t Code, const std::string& Text);
  // The text of the library's error queue for a failed call that answered
  // SslError (SSL_get_error).
  std::string FailureText(int SslError);
  // The certificate asked about: Cert, else the peer's (owned by Holder).
  X509* Subject(X509* Cert, std::unique_ptr<X509, void (*)(X509*)>& Holder);
  static int VerifyCallback(int Ok, X509_STORE_CTX* Context);

  std::unique_ptr<SSL_CTX, CtxFree> ctx_;
  std::unique_ptr<SSL, SslFree> ssl_;
  std::unique_ptr<SSL_SESSION, SessionFree> resume_;  // offered by the next Connect
  bool verifyFailed_ = false;
  int verifyError_ = 0;
  std::string verifyText_;
};

std::unique_ptr<TCustomSSL> CreateSSLOpenSSL(TTCPBlockSocket* Socket);
