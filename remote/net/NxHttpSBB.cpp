// The second HTTPS transport: properties, the method table, Digest answers,
// requests with the abort flag, and the certificate check.
#include "remote/net/NxHttpSBB.h"
#include "remote/net/NtlmAuth.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>

#include "foundation/Basics.h"
#include "foundation/NxMD5.h"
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
std::string Md5Hex(const std::string& Text) {
  unsigned char Out[EVP_MAX_MD_SIZE];
  unsigned int Length = 0;
  EVP_Digest(Text.data(), Text.size(), Out, &Length, EVP_md5(), nullptr);
  static const char* const kDigits = "0123456789abcdef";
  std::string Hex;
  for (unsigned int I = 0; I < Length; ++I) {
    Hex += kDigits[Out[I] >> 4];
    Hex += kDigits[Out[I] & 15];
  }
  return Hex;
}
// The value of Name="..." (or Name=token) in a challenge; "" when absent.
std::string ChallengeValue(const std::string& Text, const std::string& Name) {
  size_t At = 0;
  while (At < Text.size()) {
    while (At < Text.size() && (Text[At] == ' ' || Text[At] == ',' || Text[At] == '\t')) ++At;
    const size_t Eq = Text.find('=', At);
    if (Eq == std::string::npos) return {};
    const std::string Key = UpperCaseStr(TrimStr(Text.substr(At, Eq - At)));
    size_t V = Eq + 1;
    std::string Value;
    if (V < Text.size() && Text[V] == '"') {
      ++V;
      while (V < Text.size() && Text[V] != '"') {
        if (Text[V] == '\\' && V + 1 < Text.size()) ++V;
        Value += Text[V++];
      }
      ++V;
    } else {
      while (V < Text.size() && Text[V] != ',') Value += Text[V++];
      Value = TrimStr(Value);
    }
    if (Key == UpperCaseStr(Name)) return Value;
    At = V;
  }
  return {};
}
const char* const kMethods[] = {"GET", "POST",     "HEAD",  "OPTIONS",   "DELETE", "TRACE",  "PUT",
                                "CONNECT", "PROPFIND", "MKCOL", "PROPPATCH", "LOCK",   "UNLOCK", "MOVE"};

}  // namespace

int32_t SbbMethodIndex(const std::string& Method) {
  for (int32_t I = 0; I < 14; ++I)
    if (Method == kMethods[I]) return I + 1;
  return 0;
}

std::string DigestAuthorization(const std::string& Challenge, const std::string& Method, const std::string& URI,
                                const std::string& User, const std::string& Password, const std::string& CNonce,
                                int32_t Count) {
  const std::string Realm = ChallengeValue(Challenge, "realm");
  const std::string Nonce = ChallengeValue(Challenge, "nonce");
  const std::string Opaque = ChallengeValue(Challenge, "opaque");
  const std::string Algorithm = ChallengeValue(Challenge, "algorithm");
  const std::string Qop = ChallengeValue(Challenge, "qop");
  if (Nonce.empty() || (!Algorithm.empty() && UpperCaseStr(Algorithm) != "MD5")) return {};
  bool Auth = false;
  for (std::string Rest = Qop; !Rest.empty();) {
    const size_t Comma = Rest.find(',');
    if (TrimStr(Rest.substr(0, Comma)) == "auth") Auth = true;
    Rest = Comma == std::string::npos ? "" : Rest.substr(Comma + 1);
  }
  const std::string HA1 = Md5Hex(User + ":" + Realm + ":" + Password);
  const std::string HA2 = Md5Hex(Method + ":" + URI);
  char Nc[16];
  std::snprintf(Nc, sizeof Nc, "%08x", static_cast<unsigned>(Count));
  const std::string Response =
      Auth ? Md5Hex(HA1 + ":" + Nonce + ":" + Nc + ":" + CNonce + ":auth:" + HA2) : Md5Hex(HA1 + ":" + Nonce + ":" + HA2);
  std::string Out = "Digest username=\"" + User + "\", realm=\"" + Realm + "\", nonce=\"" + Nonce + "\", uri=\"" +
                    URI + "\"";
  if (Auth) Out += ", qop=auth, nc=" + std::string(Nc) + ", cnonce=\"" + CNonce + "\"";
  Out += ", response=\"" + Response + "\"";
  if (!Opaque.empty()) Out += ", opaque=\"" + Opaque + "\"";
  if (!Algorithm.empty()) Out += ", algorithm=" + Algorithm;
  return Out;
}

TNxHttpSBB::TNxHttpSBB(void* InOwner) : TNxHttpBase(InOwner), http_(std::make_unique<THTTPSend>()) {
  http_->MimeType.clear();
  http_->UserAgent.clear();
  http_->Protocol = "1.1";
  http_->KeepAlive = true;
  http_->Status100 = false;
  http_->AddPortNumberToHost = false;
  http_->Sock().SendMaxChunk = 262144;
  http_->Sock().SSL().VerifyCert = true;
  http_->Sock().SSL().OnVerifyCert = [this](TCustomSSL* Ssl) { return Ssl && CheckCertificate(*Ssl); };
}

TNxHttpSBB::~TNxHttpSBB() = default;

int32_t TNxHttpSBB::AuthenticationMethod() { return ntlm_ ? 2 : digest_ ? 3 : 1; }

void TNxHttpSBB::SetAuthenticationMethod(int32_t Value) {
  ntlm_ = Value == 2;
  digest_ = Value == 3;
}

void TNxHttpSBB::SetBandwidthLimit(int32_t Value) {
  http_->Sock().MaxRecvBandwidth = Value / 8;
  http_->Sock().MaxSendBandwidth = Value / 8;
}

void TNxHttpSBB::SetExtraHeader(const std::string& Value) {
  extraHeader_ = Value;
  const std::string Line = TrimStr(Value);
  if (Value.empty())
    customHeaders_.clear();
  else if (!Line.empty())
    customHeaders_ += (customHeaders_.empty() ? "" : "\r\n") + Line;
}

void TNxHttpSBB::SetProxyHost(const std::string& Value) { http_->ProxyHost = TrimStr(Value); }

void TNxHttpSBB::SetProxyPort(int32_t Value) {
  if (Value < 1 || Value > 65535) return;
  proxyPort_ = Value;
  http_->ProxyPort = std::to_string(Value);
}

void TNxHttpSBB::ClearRequest() {
  FreeRequestBody();
  http_->Headers().Clear();
  http_->MimeType.clear();
  contentType_.clear();
  customHeaders_.clear();
  aborted_ = false;
  http_->Sock().StopFlag.store(false);
}

void TNxHttpSBB::SetRequestBody(const std::string& Text, const std::string& Charset) {
  TNxHttpBase::SetRequestBody(Text, Charset);
  contentType_ = "text/xml; charset=" + Charset;
}

void TNxHttpSBB::SetRequestHeaders(const std::string& Text) {
  const size_t Colon = Text.find(':');
  if (Colon != std::string::npos) {
    const std::string Name = TrimStr(Text.substr(0, Colon + 1));
    if (customHeaders_.find(Name) != std::string::npos) customHeaders_.clear();
  }
  size_t End = Text.size();
  while (End > 0 && static_cast<unsigned char>(Text[End - 1]) <= ' ') --End;
  if (End > 0) customHeaders_ += (customHeaders_.empty() ? "" : "\r\n") + Text.substr(0, End);
}

std::string TNxHttpSBB::ContentType() {
  for (int32_t I = 0; I < http_->Headers().Count(); ++I) {
    const std::string& Line = http_->Headers().Strings(I);
    if (UpperCaseStr(Line.substr(0, 13)) == "CONTENT-TYPE:") return TrimStr(Line.substr(13));
  }
  return {};
}

void TNxHttpSBB::Abort() {
  aborted_ = true;
  http_->StopTransfer();
}

void TNxHttpSBB::ResetAbort() {
  aborted_ = false;
  http_->Sock().StopFlag.store(false);
}

void TNxHttpSBB::Disconnect() {
  ResetAbort();
  http_->Sock().CloseConnection();
}

void TNxHttpSBB::Send(const std::string& Method, const std::string& URL, TStream* Body, TStream* Response) {
  aborted_ = false;
  http_->Sock().StopFlag.store(false);
  TMemoryStream Own;
  TStream* Target = Response ? Response : &Own;
  const int64_t Start = Target->Position();
  int64_t Done = 0;
  http_->Sock().OnStatus = [&](TBlockSocket*, THookSocketReason Reason, const std::string& Value) {
    if (Reason != HR_ReadCount && Reason != HR_WriteCount) return;
    Done += NumberOr0(Value);
    if (progress_) progress_(this, Done, Done);
  };
  std::string Authorization;
  struct TReset {
    TNxHttpSBB& Self;
    ~TReset() {
      Self.http_->SendDocument = nullptr;
      Self.http_->RcvDocument = nullptr;
      Self.http_->Sock().OnStatus = nullptr;
      Self.http_->UserName.clear();
      Self.http_->Password.clear();
      if (Self.aborted_) Self.http_->Sock().CloseConnection();
    }
  } Reset{*this};
  // NTLM: the negotiate message goes with the first request and the answer
  // to the server's challenge with the second, on the same connection.
  if (ntlm_ && !user_.empty()) Authorization = "NTLM " + NtlmNegotiateMessage();
  for (int32_t Round = 0; Round < 2; ++Round) {
    http_->Headers().Clear();
    http_->SendDocument = Body;
    http_->RcvDocument = Target;
    http_->MimeType = Body ? contentType_ : "";
    // Basic credentials go with every request; Digest and NTLM ones answer
    // the server's challenge.
    http_->UserName = digest_ || ntlm_ ? "" : user_;
    http_->Password = digest_ || ntlm_ ? "" : password_;
    http_->Headers().Add("Accept: */*");
    if (!customHeaders_.empty()) http_->Headers().Add(customHeaders_);
    if (!Authorization.empty()) http_->Headers().Add("Authorization: " + Authorization);
    bool Ok = false;
    try {
      Ok = http_->HttpRequest(Method, URL, nullptr);
    } catch (const ESynapseError& E) {
      throw ENxSocketError(E.what(), E.ErrorCode);
    } catch (const EHTTPSendException& E) {
      throw ENxHttpError(E.what(), FailureKindOf(E));
    }
    if (!Ok) {
      lastStatus_ = 0;
      if (aborted_) throw ENxSocketError("Operation aborted", http_->Sock().LastError());
      throw ENxSocketError(http_->ResultString.empty() ? "Connection failed" : http_->ResultString,
                           http_->Sock().LastError());
    }
    lastStatus_ = http_->ResultCode;
    if (lastStatus_ != 401 || !(digest_ || ntlm_) || Round > 0 || user_.empty()) return;
    if (ntlm_) {
      TNtlmChallenge Challenge;
      bool Found = false, Unreadable = false;
      for (int32_t I = 0; I < http_->Headers().Count() && !Found; ++I) {
        const std::string& Line = http_->Headers().Strings(I);
        if (UpperCaseStr(Line.substr(0, 17)) != "WWW-AUTHENTICATE:") continue;
        const std::string Value = TrimStr(Line.substr(17));
        if (UpperCaseStr(Value.substr(0, 5)) != "NTLM ") continue;
        Found = ParseNtlmChallenge(TrimStr(Value.substr(5)), Challenge);
        Unreadable = !Found;
      }
      // A challenge that cannot be answered is a failed login, as the 401
      // it came with says (and is classified as one: not tried again):
      // asking again would only bring the same challenge.
      if (Unreadable)
        throw ENxSocketError("Login failed: the server's NTLM challenge cannot be read (" + ParseURL(URL).Host +
                                 ", HTTP 401 Unauthorized)",
                             lastStatus_);
      if (!Found) return;  // the 401 stands
      Authorization = "NTLM " + NtlmAuthenticateMessage(Challenge, user_, password_, "");
      Target->SetSize(Start);
      Target->Seek(Start, soBeginning);
      if (Body) Body->Seek(0, soBeginning);
      continue;
    }
    std::string Challenge;
    for (int32_t I = 0; I < http_->Headers().Count(); ++I) {
      const std::string& Line = http_->Headers().Strings(I);
      if (UpperCaseStr(Line.substr(0, 17)) == "WWW-AUTHENTICATE:" &&
          UpperCaseStr(TrimStr(Line.substr(17)).substr(0, 7)) == "DIGEST ")
        Challenge = TrimStr(Line.substr(17)).substr(7);
    }
    const THttpURL U = ParseURL(URL);
    std::string CNonce = MakeCNonce ? MakeCNonce() : "";
    if (CNonce.empty()) {
      unsigned char Random[8];
      RAND_bytes(Random, sizeof Random);
      static const char* const kDigits = "0123456789abcdef";
      for (const unsigned char R : Random) {
        CNonce += kDigits[R >> 4];
        CNonce += kDigits[R & 15];
      }
    }
    Authorization = DigestAuthorization(Challenge, Method, U.Path + (U.Para.empty() ? "" : "?" + U.Para), user_,
                                        password_, CNonce, ++digestCount_);
    if (Authorization.empty()) return;
    // The challenge's body is no part of the answer.
    Target->SetSize(Start);
    Target->Seek(Start, soBeginning);
    if (Body) Body->Seek(0, soBeginning);
  }
}

void TNxHttpSBB::Get(const std::string& URL, TStream& Stream) { Send("GET", URL, nullptr, &Stream); }

void TNxHttpSBB::Put(const std::string& URL, TStream& Stream) {
  const size_t Slash = URL.rfind('/');
  const std::string Saved = contentType_;
  contentType_ = MimeTypeFromExtension(Slash == std::string::npos ? URL : URL.substr(Slash + 1));
  struct TBack {
    std::string& Type;
    std::string Old;
    ~TBack() { Type = Old; }
  } Back{contentType_, Saved};
  Send("PUT", URL, &Stream, nullptr);
}

void TNxHttpSBB::Execute(const std::string& Method, const std::string& URL, TStream* RequestStream,
                         TStringList* ResponseHeaders, TStream* Response) {
  aborted_ = false;
  if (SbbMethodIndex(Method) == 0) throw SoftException("Unknown HTTP Method: " + Method);
  Send(Method, URL, RequestStream ? RequestStream : RequestBody.get(), Response);
  if (ResponseHeaders) ResponseHeaders->Assign(http_->Headers());
}

bool TNxHttpSBB::CheckCertificate(TCustomSSL& Ssl) {
  const std::string Fingerprint = Ssl.GetCertFingerprintSHA256();
  if (!Fingerprint.empty() && Fingerprint == acceptedFingerprint_) return true;
  if (!CertificateCheck) return false;
  const bool Ok = CertificateCheck(Ssl, http_->TargetHost, http_->TargetPort);
  if (Ok) acceptedFingerprint_ = Fingerprint;
  return Ok;
}
