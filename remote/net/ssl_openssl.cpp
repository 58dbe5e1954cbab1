// TSSLOpenSSL: contexts, handshakes, peer checks, reading and writing over a
// non-blocking descriptor, and the certificate queries.
#include "remote/net/ssl_openssl.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>

#include "foundation/NxUtils_winapi.h"

namespace {

// Deleter that lets BioPtr free the memory BIO on every return path of the functions below.
struct BioFree {
  void operator()(BIO* P) const { BIO_free(P); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Copies the bytes out, because the pointer BIO_get_mem_data hands back belongs to the BIO and
// dies with it. An empty BIO gives an empty string.
std::string BioText(BIO* Bio) {
  char* Data = nullptr;
  const long Length = BIO_get_mem_data(Bio, &Data);
  return Length > 0 ? std::string(Data, static_cast<size_t>(Length)) : std::string();
}

// Prints the name into a memory BIO in the certificate's own order, with short field names and a
// comma and a space between them, as in "C=DE, O=Example, CN=host".
std::string NameText(const X509_NAME* Name) {
  if (!Name) return {};
  BioPtr Bio(BIO_new(BIO_s_mem()));
  if (!Bio) return {};
  X509_NAME_print_ex(Bio.get(), Name, 0, XN_FLAG_SEP_CPLUS_SPC | ASN1_STRFLGS_RFC2253);
  return BioText(Bio.get());
}

// Answers the raw digest bytes, not hex text: 20 for SHA-1, 32 for SHA-256. Empty when there is no
// certificate or the digest fails.
std::string Digest(X509* Cert, const EVP_MD* Md) {
  if (!Cert) return {};
  unsigned char Out[EVP_MAX_MD_SIZE];
  unsigned int Length = 0;
  if (X509_digest(Cert, Md, Out, &Length) != 1) return {};
  return std::string(reinterpret_cast<const char*>(Out), Length);
}

// Names the protocol choices too old to be used. Null means the choice needs no warning in
// Prepare.
const char* OldChoiceName(TSSLType Type) {
  switch (Type) {
    case LT_SSLv2:
      return "SSL 2";
    case LT_SSLv3:
      return "SSL 3";
    case LT_TLSv1:
      return "TLS 1.0";
    case LT_TLSv1_1:
      return "TLS 1.1";
    default:
      return nullptr;
  }
}

// KeyPassword for an encrypted private key.
int PasswordCallback(char* Buffer, int Size, int, void* User) {
  const auto* Password = static_cast<const std::string*>(User);
  if (!Password || Size <= 0) return 0;
  // The library reads exactly the answered number of bytes, so no terminator is written, and a
  // password longer than Size is cut to fit the buffer.
  const int Length = std::min<int>(Size, static_cast<int>(Password->size()));
  std::copy_n(Password->data(), Length, Buffer);
  return Length;
}

// Placeholder deleter: a unique_ptr with a function pointer as deleter needs one even while it is
// empty. Subject replaces it with X509_free when it stores a certificate.
void NoX509Free(X509*) {}

}  // namespace

TSSLOpenSSL::TSSLOpenSSL(TTCPBlockSocket* Socket) : TCustomSSL(Socket) {}

TSSLOpenSSL::~TSSLOpenSSL() = default;

std::string TSSLOpenSSL::LibVersion() { return OpenSSL_version(OPENSSL_VERSION); }

bool TSSLOpenSSL::Fail(int32_t Code, const std::string& Text) {
  // A code of 0 would read as "no error", so it becomes -1.
  SetError(Code != 0 ? Code : -1, Text);
  sslEnabled_ = false;
  return false;
}

// Prefers the oldest entry of the error queue, normally the root cause, and then empties the queue
// so that the rest cannot colour a later call. SslError decides the text only when nothing is
// queued.
std::string TSSLOpenSSL::FailureText(int SslError) {
  const unsigned long Queued = ERR_peek_error();
  if (Queued != 0) {
    char Text[256];
    ERR_error_string_n(Queued, Text, sizeof Text);
    ERR_clear_error();
    return Text;
  }
  if (SslError == SSL_ERROR_SYSCALL || SslError == SSL_ERROR_ZERO_RETURN) return "the peer closed the connection";
  return "TLS error " + std::to_string(SslError);
}

// Called by the library for each step of the chain check, with Ok 0 for a problem. Answering 1
// lets the handshake go on, 0 ends it.
int TSSLOpenSSL::VerifyCallback(int Ok, X509_STORE_CTX* Context) {
  auto* Ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(Context, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* Self = Ssl ? static_cast<TSSLOpenSSL*>(SSL_get_app_data(Ssl)) : nullptr;
  if (Ok || !Self) return Ok;
  const int Error = X509_STORE_CTX_get_error(Context);
  // The first problem is recorded even if OnVerifyCallback then accepts it, so GetVerifyCertText
  // can still tell about it.
  if (Self->verifyText_.empty()) {
    Self->verifyError_ = Error;
    Self->verifyText_ = X509_verify_cert_error_string(Error);
  }
  // An exception must not travel through the library's C frames, so it is caught here and turned
  // into a refusal.
  try {
    if (Self->OnVerifyCallback && Self->OnVerifyCallback(Self, Ok, Context) != 0) return 1;
  } catch (...) {
    return 0;  // the hook refused by raising: the handshake ends here
  }
  // The first problem that no hook accepted replaces the recorded one. If the hook accepts problem
  // A and refuses B and C, the error and text are those of B.
  if (!Self->verifyFailed_) {
    Self->verifyFailed_ = true;
    Self->verifyError_ = Error;
    Self->verifyText_ = X509_verify_cert_error_string(Error);
  }
  // With OnVerifyCert the decision waits for the end of the handshake.
  return Self->OnVerifyCert ? 1 : 0;
}

// Every attempt starts from a new context and session object, so settings changed since the last
// Connect or Accept take effect. resume_ is left alone, which is why CopySessionFrom can be called
// beforehand.
bool TSSLOpenSSL::Prepare(bool Server) {
  ssl_.reset();
  ctx_.reset();
  ClearError();
  verifyFailed_ = false;
  verifyError_ = 0;
  verifyText_.clear();
  sslEnabled_ = false;
  ERR_clear_error();

  if (SSLType == LT_SSHv2) return Fail(-1, "SSH is not a TLS protocol");
  if (const char* Old = OldChoiceName(SSLType))
    TBlockSocket::LogText(std::string("TLS: ") + Old + " was chosen; it is not safe and is not offered, TLS 1.2 or newer is used");

  ctx_.reset(SSL_CTX_new(Server ? TLS_server_method() : TLS_client_method()));
  if (!ctx_) return Fail(-1, FailureText(0));
  // This floor holds whatever SSLType says; an old choice only causes the log line above.
  SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION);
  // A write that ended while waiting may be repeated by the caller from another address. Without
  // this mode the library would reject such a repeat as a bad write retry.
  SSL_CTX_set_mode(ctx_.get(), SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // A peer that closes without close-notify ends the data like a clean close.
  SSL_CTX_set_options(ctx_.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  if (!Ciphers.empty() && SSL_CTX_set_cipher_list(ctx_.get(), Ciphers.c_str()) != 1)
    return Fail(-1, "Invalid cipher list: " + FailureText(0));

  // Must come before the key file is loaded, since that load is what calls PasswordCallback. The
  // callback gets a pointer to the member, not a copy.
  if (!KeyPassword.empty()) {
    SSL_CTX_set_default_passwd_cb(ctx_.get(), PasswordCallback);
    SSL_CTX_set_default_passwd_cb_userdata(ctx_.get(), &KeyPassword);
  }
  if (!CertificateFile.empty() &&
      SSL_CTX_use_certificate_chain_file(ctx_.get(), CertificateFile.c_str()) != 1)
    return Fail(-1, "Cannot load the certificate " + CertificateFile + ": " + FailureText(0));
  // Loaded after the certificate, so the library can check that the two belong together.
  if (!PrivateKeyFile.empty() &&
      SSL_CTX_use_PrivateKey_file(ctx_.get(), PrivateKeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
    return Fail(-1, "Cannot load the private key " + PrivateKeyFile + ": " + FailureText(0));

  // Only one source of trust is used: CertCAFile first, then the PEM text in CertCA, then the
  // system's store.
  if (!Server && VerifyCert) {
    if (!CertCAFile.empty()) {
      if (SSL_CTX_load_verify_locations(ctx_.get(), CertCAFile.c_str(), nullptr) != 1)
        return Fail(-1, "Cannot load the trusted certificates " + CertCAFile + ": " + FailureText(0));
    } else if (!CertCA.empty()) {
      BioPtr Bio(BIO_new_mem_buf(CertCA.data(), static_cast<int>(CertCA.size())));
      X509_STORE* Store = SSL_CTX_get_cert_store(ctx_.get());
      int Added = 0;
      while (X509* Cert = PEM_read_bio_X509(Bio.get(), nullptr, nullptr, nullptr)) {
        Added += X509_STORE_add_cert(Store, Cert) == 1 ? 1 : 0;
        // The store holds its own reference to an added certificate, so ours is released whether
        // or not the add worked.
        X509_free(Cert);
      }
      ERR_clear_error();  // the end of the text
      if (Added == 0) return Fail(-1, "No trusted certificate in CertCA");
    } else if (SSL_CTX_set_default_verify_paths(ctx_.get()) != 1) {
      return Fail(-1, "Cannot load the system's trusted certificates: " + FailureText(0));
    }
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, VerifyCallback);
  } else {
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_NONE, nullptr);
  }

  ssl_.reset(SSL_new(ctx_.get()));
  if (!ssl_) return Fail(-1, FailureText(0));
  // VerifyCallback finds this object through the app data, so it has to be set before the
  // handshake.
  SSL_set_app_data(ssl_.get(), this);
  // The descriptor stays the socket's: freeing ssl_ does not close it.
  if (SSL_set_fd(ssl_.get(), socket_->Socket()) != 1) return Fail(-1, FailureText(0));

  if (!Server) {
    const std::string Name = !SNIHost.empty() ? SNIHost : socket_->ConnectedHost();
    const bool Numeric = SockIsNumericAddress(Name);
    // The server name extension carries host names only, so a numeric address is not sent. The
    // check below still compares it, against the certificate's IP entries.
    if (!Name.empty() && !Numeric) SSL_set_tlsext_host_name(ssl_.get(), Name.c_str());
    if (VerifyCert && !Name.empty()) {
      const int Set = Numeric ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), Name.c_str())
                              : SSL_set1_host(ssl_.get(), Name.c_str());
      if (Set != 1) return Fail(-1, "Cannot check the server name " + Name);
    }
    // The library takes its own reference, so resume_ remains and later Connects offer it again.
    if (resume_) SSL_set_session(ssl_.get(), resume_.get());
  }
  return true;
}

// Repeats the handshake call until it completes, fails or runs out of time. The deadline covers
// the whole handshake: with a timeout of 15000 ms and 9000 already spent, the next wait gets 6000.
// A negative timeout counts as 0.
bool TSSLOpenSSL::Handshake(bool Server) {
  const int64_t Deadline = GetTickCount64() + std::max(HandshakeTimeout, 0);
  for (;;) {
    ERR_clear_error();
    const int Rc = Server ? SSL_accept(ssl_.get()) : SSL_connect(ssl_.get());
    if (Rc == 1) return true;
    const int Error = SSL_get_error(ssl_.get(), Rc);
    if (Error == SSL_ERROR_WANT_READ || Error == SSL_ERROR_WANT_WRITE) {
      const auto Left = static_cast<int32_t>(std::max<int64_t>(0, Deadline - GetTickCount64()));
      const int32_t Wait = socket_->PollDescriptor(Error == SSL_ERROR_WANT_WRITE, Left);
      if (Wait == 0) continue;
      // The stop request has been served by ending this handshake; left set, it would also end the
      // next wait on the socket.
      if (Wait == SockError::ConnAborted) socket_->StopFlag.store(false);
      return Fail(Wait, Wait == SockError::TimedOut      ? "TLS handshake timed out"
                        : Wait == SockError::ConnAborted ? "TLS handshake stopped"
                                                         : TBlockSocket::GetErrorDesc(Wait));
    }
    // The reason for refusing the certificate says more than the library's general handshake
    // error, so it goes first.
    if (verifyFailed_) return Fail(verifyError_, verifyText_);
    return Fail(Error, "TLS handshake failed: " + FailureText(Error));
  }
}

// Has work only when VerifyCallback let a refused peer through because OnVerifyCert is set. The
// error is set before the hook runs, so the hook can read it, and is cleared again if the hook
// accepts.
bool TSSLOpenSSL::DecideRefusedPeer() {
  if (!verifyFailed_) return true;
  SetError(verifyError_, verifyText_);
  bool Accepted = false;
  try {
    Accepted = OnVerifyCert && OnVerifyCert(this);
  } catch (...) {
    (void)SSL_shutdown(ssl_.get());
    sslEnabled_ = false;
    throw;
  }
  if (Accepted) {
    ClearError();
    return true;
  }
  (void)SSL_shutdown(ssl_.get());
  return Fail(verifyError_, verifyText_);
}

bool TSSLOpenSSL::Connect() {
  // The order matters: the refused peer is decided on before sslEnabled_ is set, and SendBuffer
  // and RecvBuffer refuse to work until then.
  if (!Prepare(false) || !Handshake(false) || !DecideRefusedPeer()) return false;
  sslEnabled_ = true;
  return true;
}

bool TSSLOpenSSL::Accept() {
  // No DecideRefusedPeer here: Prepare(true) asks for no client certificate, so verifyFailed_
  // stays false.
  if (!Prepare(true) || !Handshake(true)) return false;
  sslEnabled_ = true;
  return true;
}

// Sends close-notify without waiting for the peer's. ssl_ is kept, so the version and certificate
// queries still answer afterwards.
bool TSSLOpenSSL::Shutdown() {
  if (ssl_ && sslEnabled_) {
    ERR_clear_error();
    (void)SSL_shutdown(ssl_.get());
    ERR_clear_error();
  }
  sslEnabled_ = false;
  return true;
}

// Like Shutdown, but also waits for the peer's close-notify, for at most HandshakeTimeout in
// total. A time-out or error just ends the wait; the answer is true either way.
bool TSSLOpenSSL::BiShutdown() {
  if (ssl_ && sslEnabled_) {
    const int64_t Deadline = GetTickCount64() + std::max(HandshakeTimeout, 0);
    for (;;) {
      ERR_clear_error();
      const int Rc = SSL_shutdown(ssl_.get());
      if (Rc == 1) break;
      // 0 means our close-notify is out and the peer's has not arrived, which is no error but a
      // reason to wait for reading.
      const int Error = Rc == 0 ? SSL_ERROR_WANT_READ : SSL_get_error(ssl_.get(), Rc);
      if (Error != SSL_ERROR_WANT_READ && Error != SSL_ERROR_WANT_WRITE) break;
      const auto Left = static_cast<int32_t>(std::max<int64_t>(0, Deadline - GetTickCount64()));
      if (socket_->PollDescriptor(Error == SSL_ERROR_WANT_WRITE, Left) != 0) break;
    }
    ERR_clear_error();
  }
  sslEnabled_ = false;
  return true;
}

int32_t TSSLOpenSSL::SendBuffer(const void* Buffer, int32_t Length, int32_t& Error) {
  Error = 0;
  if (!ssl_ || !sslEnabled_) {
    Fail(-1, "TLS is not connected");
    Error = SockError::Unusable;
    return -1;
  }
  for (;;) {
    // SSL_get_error also looks at this thread's error queue, so a leftover entry would make a mere
    // "wait" look like a failure.
    ERR_clear_error();
    const int Rc = SSL_write(ssl_.get(), Buffer, Length);
    // Partial writes are not enabled, so a positive result means that all of Length was taken.
    if (Rc > 0) return Rc;
    const int SslError = SSL_get_error(ssl_.get(), Rc);
    if (SslError == SSL_ERROR_WANT_WRITE || SslError == SSL_ERROR_WANT_READ) {
      // A write may first have to read protocol data, so the wait follows what the library asked
      // for. NonblockSendTimeout applies to each wait, not to the whole call.
      const int32_t Wait = socket_->PollDescriptor(SslError == SSL_ERROR_WANT_WRITE, socket_->NonblockSendTimeout);
      if (Wait == 0) continue;
      Error = Wait;
      return -1;
    }
    if (SslError == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
      Error = errno == EPIPE ? SockError::ConnReset : ErrnoToSocketError(errno);
      // A -1 must come with an error; a missing errno means the peer went away.
      if (Error == 0) Error = SockError::ConnReset;
      return -1;
    }
    SetError(SslError, FailureText(SslError));
    Error = SockError::Unusable;
    return -1;
  }
}

// Unlike SendBuffer, it does not wait for the peer: with nothing to read it answers 0 and
// WouldBlock, and the caller does the waiting. Each 0 comes with Error set.
int32_t TSSLOpenSSL::RecvBuffer(void* Buffer, int32_t Length, int32_t& Error) {
  Error = 0;
  if (!ssl_ || !sslEnabled_) {
    Fail(-1, "TLS is not connected");
    Error = SockError::Unusable;
    return 0;
  }
  for (;;) {
    ERR_clear_error();
    const int Rc = SSL_read(ssl_.get(), Buffer, Length);
    if (Rc > 0) return Rc;
    const int SslError = SSL_get_error(ssl_.get(), Rc);
    switch (SslError) {
      case SSL_ERROR_WANT_READ:
        Error = SockError::WouldBlock;
        return 0;
      // Reading can require sending first, for instance to answer a key update; once the
      // descriptor is writable the read is tried again.
      case SSL_ERROR_WANT_WRITE: {
        const int32_t Wait = socket_->PollDescriptor(true, socket_->NonblockSendTimeout);
        if (Wait == 0) continue;
        Error = Wait;
        return 0;
      }
      // The peer's orderly close is reported with the same code as a lost connection.
      case SSL_ERROR_ZERO_RETURN:
        Error = SockError::ConnReset;
        return 0;
      case SSL_ERROR_SYSCALL:
        if (ERR_peek_error() == 0) {
          Error = errno != 0 ? ErrnoToSocketError(errno) : SockError::ConnReset;
          return 0;
        }
        [[fallthrough]];
      default:
        SetError(SslError, FailureText(SslError));
        Error = SockError::Unusable;
        return 0;
    }
  }
}

// Counts only bytes already decrypted. 0 does not mean that nothing is on its way, as data may
// still lie unread in the descriptor.
int32_t TSSLOpenSSL::WaitingData() { return ssl_ && sslEnabled_ ? SSL_pending(ssl_.get()) : 0; }

// A readable descriptor may hold only protocol records, such as TLS 1.3 session tickets. Peeking
// processes those without taking any data, and only "want read" answers false. A close or an error
// answers true, so that the caller's next read meets it.
bool TSSLOpenSSL::PeekWaiting() {
  if (!ssl_ || !sslEnabled_) return true;
  char Byte = 0;
  ERR_clear_error();
  const int Rc = SSL_peek(ssl_.get(), &Byte, 1);
  if (Rc > 0) return true;
  const bool Nothing = SSL_get_error(ssl_.get(), Rc) == SSL_ERROR_WANT_READ;
  ERR_clear_error();
  return !Nothing;
}

// --- Certificates ----------------------------------------------------------------

X509* TSSLOpenSSL::Subject(X509* Cert, std::unique_ptr<X509, void (*)(X509*)>& Holder) {
  // A certificate passed in stays the caller's and Holder stays empty. The peer's comes with its
  // own reference, which Holder releases, so the result is valid only as long as Holder.
  if (Cert) return Cert;
  if (!ssl_) return nullptr;
  Holder = std::unique_ptr<X509, void (*)(X509*)>(SSL_get1_peer_certificate(ssl_.get()), X509_free);
  return Holder.get();
}

std::string TSSLOpenSSL::GetSSLVersion() { return ssl_ ? SSL_get_version(ssl_.get()) : std::string(); }

std::string TSSLOpenSSL::GetCipherName() {
  const char* Name = ssl_ ? SSL_get_cipher_name(ssl_.get()) : nullptr;
  return Name ? Name : std::string();
}

std::string TSSLOpenSSL::GetPeerSubject() {
  std::unique_ptr<X509, void (*)(X509*)> Holder(nullptr, NoX509Free);
  X509* Cert = Subject(nullptr, Holder);
  return Cert ? NameText(X509_get_subject_name(Cert)) : std::string();
}

std::string TSSLOpenSSL::GetPeerIssuer() {
  std::unique_ptr<X509, void (*)(X509*)> Holder(nullptr, NoX509Free);
  X509* Cert = Subject(nullptr, Holder);
  return Cert ? NameText(X509_get_issuer_name(Cert)) : std::string();
}

std::string TSSLOpenSSL::GetPeerName() {
  std::unique_ptr<X509, void (*)(X509*)> Holder(nullptr, NoX509Free);
  X509* Cert = Subject(nullptr, Holder);
  if (!Cert) return {};
  char Text[256] = {};
  // The buffer includes the terminator, so at most 255 bytes are kept. A subject without a common
  // name gives a negative length and thus an empty string.
  const int Length = X509_NAME_get_text_by_NID(X509_get_subject_name(Cert), NID_commonName, Text, sizeof Text);
  return Length > 0 ? std::string(Text, static_cast<size_t>(Length)) : std::string();
}

std::string TSSLOpenSSL::GetPeerSerialNo() {
  std::unique_ptr<X509, void (*)(X509*)> Holder(nullptr, NoX509Free);
  X509* Cert = Subject(nullptr, Holder);
  if (!Cert) return {};
  BIGNUM* Number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(Cert), nullptr);
  if (!Number) return {};
  // Upper-case hex in whole bytes: serial number 10 gives "0A", 4096 gives "1000".
  char* Hex = BN_bn2hex(Number);
  std::string Result = Hex ? Hex : "";
  OPENSSL_free(Hex);
  BN_free(Number);
  return Result;
}

std::string TSSLOpenSSL::GetCertInfo(X509* Cert) {
  std::unique_ptr<X509, void (*)(X509*)> Holder(nullptr, NoX509Free);
  X509* Which = Subject(Cert, Holder);
  if (!Which) return {};
  BioPtr Bio(BIO_new(BIO_s_mem()));
  if (!Bio || X509_print_ex(Bio.get(), Which, XN_FLAG_COMPAT, X509_FLAG_COMPAT) != 1) return {};
  return BioText(Bio.get());
}

std::string TSSLOpenSSL::GetCertFingerprintSHA1(X509* Cert) {
  std::unique_ptr<X509, void (*)(X509*)> Holder(nullptr, NoX509Free);
  return Digest(Subject(Cert, Holder), EVP_sha1());
}

std::string TSSLOpenSSL::GetCertFingerprintSHA256(X509* Cert) {
  std::unique_ptr<X509, void (*)(X509*)> Holder(nullptr, NoX509Free);
  return Digest(Subject(Cert, Holder), EVP_sha256());
}

void TSSLOpenSSL::CopySessionFrom(TCustomSSL& Other) {
  auto* From = dynamic_cast<TSSLOpenSSL*>(&Other);
  // Takes a reference of its own, so Other may be closed or destroyed afterwards. Another
  // plug-in's object, or one that never connected, clears the stored session, and the next Connect
  // does a full handshake.
  resume_.reset(From && From->ssl_ ? SSL_get1_session(From->ssl_.get()) : nullptr);
}

bool TSSLOpenSSL::SessionReused() { return ssl_ && SSL_session_reused(ssl_.get()) == 1; }

std::unique_ptr<TCustomSSL> CreateSSLOpenSSL(TTCPBlockSocket* Socket) { return std::make_unique<TSSLOpenSSL>(Socket); }
