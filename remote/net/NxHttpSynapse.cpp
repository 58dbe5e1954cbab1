// The socket transport: properties mapped onto THTTPSend, the requests, the
// byte counts of the progress event and the certificate check.
#include "remote/net/NxHttpSynapse.h"

#include <cctype>

#include "foundation/Basics.h"
#include "remote/net/ssl_openssl.h"

namespace {

int64_t NumberOr0(const std::string& Text) {
  try {
    size_t Used = 0;
    const int64_t V = std::stoll(Text, &Used);
    return Used == Text.size() ? V : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

TNxHttpSynapse::TNxHttpSynapse(void* InOwner) : TNxHttpBase(InOwner), http_(std::make_unique<THTTPSend>()) {
  http_->MimeType.clear();
  http_->UserAgent.clear();
  http_->Sock().OnStatus = [this](TBlockSocket*, THookSocketReason Reason, const std::string& Value) {
    Status(Reason, Value);
  };
  http_->Sock().SSL().VerifyCert = true;
  http_->Sock().SSL().OnVerifyCert = [this](TCustomSSL* Ssl) { return Ssl && CheckCertificate(*Ssl); };
  http_->Protocol = "1.1";
  http_->AddPortNumberToHost = false;
}

TNxHttpSynapse::~TNxHttpSynapse() = default;

void TNxHttpSynapse::SetBandwidthLimit(int32_t Value) {
  http_->Sock().MaxSendBandwidth = Value / 8;
  http_->Sock().MaxRecvBandwidth = Value / 8;
}

int32_t TNxHttpSynapse::ProxyPort() {
  const std::string& Text = http_->ProxyPort;
  if (Text.empty() || Text.size() > 9 || Text.find_first_not_of("0123456789") != std::string::npos) return 8080;
  return static_cast<int32_t>(std::stol(Text));
}

template <typename F>
void TNxHttpSynapse::Mapped(F&& Call) {
  try {
    Call();
  } catch (const ESynapseError& E) {
    throw ENxSocketError(E.what(), E.ErrorCode);
  } catch (const EHTTPSendException& E) {
    throw ENxHttpError(E.what(), FailureKindOf(E));
  }
}

void TNxHttpSynapse::Checked(bool Ok, bool SocketFailuresOnly) {
  // A request that got no complete reply has no status to report (a
  // refused "Expect: 100-continue" leaves the server's final status).
  if (!Ok && (!SocketFailuresOnly || http_->Sock().LastError() != 0)) throw ENxSocketError(http_->ResultString, http_->Sock().LastError());
}

void TNxHttpSynapse::Get(const std::string& URL, TStream& Stream) {
  bytesRead_ = bytesWritten_ = 0;
  http_->RcvDocument = &Stream;
  http_->SendDocument = nullptr;
  http_->Headers().Clear();
  if (!extraHeader_.empty()) http_->Headers().Add(extraHeader_);
  struct Reset {
    THTTPSend& H;
    ~Reset() { H.RcvDocument = nullptr; }
  } R{*http_};
  Mapped([&] { Checked(http_->HttpRequestWithRedirects("GET", URL, nullptr, 1), true); });
}

void TNxHttpSynapse::Put(const std::string& URL, TStream& Stream) {
  bytesRead_ = bytesWritten_ = 0;
  TMemoryStream Reply;
  http_->SendDocument = &Stream;
  http_->RcvDocument = &Reply;
  http_->Headers().Clear();
  if (!extraHeader_.empty()) http_->Headers().Add(extraHeader_);
  const size_t Slash = URL.rfind('/');
  http_->MimeType = MimeTypeFromExtension(Slash == std::string::npos ? URL : URL.substr(Slash + 1));
  struct Reset {
    THTTPSend& H;
    ~Reset() {
      H.SendDocument = nullptr;
      H.RcvDocument = nullptr;
    }
  } R{*http_};
  Mapped([&] { Checked(http_->HttpRequestWithRedirects("PUT", URL, nullptr, 1), true); });
}

void TNxHttpSynapse::Execute(const std::string& Method, const std::string& URL, TStream* RequestStream,
                             TStringList* ResponseHeaders, TStream* Response) {
  TMemoryStream Own;
  http_->RcvDocument = Response ? Response : &Own;
  http_->SendDocument = RequestStream ? RequestStream : RequestBody.get();
  struct Reset {
    THTTPSend& H;
    ~Reset() {
      H.SendDocument = nullptr;
      H.RcvDocument = nullptr;
    }
  } R{*http_};
  if (!requestHeaders_.empty()) http_->Headers().Add(requestHeaders_);
  if (!extraHeader_.empty()) http_->Headers().Add(extraHeader_);
  if (!http_->SendDocument) http_->MimeType.clear();
  Mapped([&] { Checked(http_->HttpRequestWithRedirects(Method, URL, nullptr, 1), false); });
  if (ResponseHeaders) ResponseHeaders->Assign(http_->Headers());
}

void TNxHttpSynapse::ClearRequest() {
  FreeRequestBody();
  http_->Headers().Clear();
  http_->MimeType.clear();
  requestHeaders_.clear();
  extraHeader_.clear();
  bytesRead_ = bytesWritten_ = 0;
}

void TNxHttpSynapse::SetRequestBody(const std::string& Text, const std::string& Charset) {
  TNxHttpBase::SetRequestBody(Text, Charset);
  http_->MimeType = "text/xml; CharSet=" + Charset;
}

void TNxHttpSynapse::SetRequestHeaders(const std::string& Text) {
  size_t Start = 0, End = Text.size();
  while (Start < End && static_cast<unsigned char>(Text[Start]) <= ' ') ++Start;
  while (End > Start && static_cast<unsigned char>(Text[End - 1]) <= ' ') --End;
  requestHeaders_ = Text.substr(Start, End - Start);
}

std::string TNxHttpSynapse::ContentType() {
  for (int32_t I = 0; I < http_->Headers().Count(); ++I) {
    const std::string& Line = http_->Headers().Strings(I);
    if (UpperCaseStr(Line.substr(0, 13)) == "CONTENT-TYPE:") return TrimStr(Line.substr(13));
  }
  return {};
}

void TNxHttpSynapse::Abort() {
  http_->StopTransfer();
  http_->Sock().StopFlag.store(true);
}

void TNxHttpSynapse::Disconnect() {
  http_->Sock().StopFlag.store(false);
  http_->Sock().CloseConnection();
}

void TNxHttpSynapse::Status(THookSocketReason Reason, const std::string& Value) {
  switch (Reason) {
    case HR_ResolvingBegin:
    case HR_SocketCreate:
    case HR_SocketClose:
    case HR_Connect:
    case HR_Listen:
    case HR_Accept:
      bytesRead_ = bytesWritten_ = 0;
      break;
    case HR_ReadCount:
      bytesRead_ += NumberOr0(Value);
      if (progress_) progress_(this, bytesRead_, bytesRead_);
      break;
    case HR_WriteCount:
      bytesWritten_ += NumberOr0(Value);
      if (progress_) progress_(this, bytesWritten_, bytesWritten_);
      break;
    default:
      break;
  }
}

bool TNxHttpSynapse::CheckCertificate(TCustomSSL& Ssl) {
  const std::string Fingerprint = Ssl.GetCertFingerprintSHA256();
  if (!Fingerprint.empty() && Fingerprint == acceptedFingerprint_) return true;
  TBlockSocket::LogText("Certificate: " + Ssl.GetCertInfo());
  if (!CertificateCheck) return false;
  const bool Ok = CertificateCheck(Ssl, http_->TargetHost, http_->TargetPort);
  if (Ok) acceptedFingerprint_ = Fingerprint;
  return Ok;
}
