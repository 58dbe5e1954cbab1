// The HTTP GET hook of external commands and its stand-in for plain
// "http://" addresses (one HTTP/1.0 request over platform/TcpClient), used
// until the web layer installs its own client.
#include <cctype>
#include <cstring>
#include <mutex>

#include "filesystem/NxNiftyClasses_commands.h"
#include "foundation/NxExceptionReport.h"
#include "platform/TcpClient.h"

namespace {

std::mutex HttpMutex;
THttpGetTextFunc HttpHandler;  // guarded by HttpMutex

constexpr int kConnectTimeoutMs = 30000;
constexpr int kReceiveTimeoutMs = 60000;
constexpr size_t kMaxAnswerBytes = 64u * 1024 * 1024;

std::string Lower(std::string Text) {
  for (char& C : Text)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return Text;
}

std::string Base64(const std::string& Bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string Out;
  for (size_t I = 0; I < Bytes.size(); I += 3) {
    uint32_t Group = static_cast<uint8_t>(Bytes[I]) << 16;
    if (I + 1 < Bytes.size()) Group |= static_cast<uint8_t>(Bytes[I + 1]) << 8;
    if (I + 2 < Bytes.size()) Group |= static_cast<uint8_t>(Bytes[I + 2]);
    Out += kDigits[(Group >> 18) & 63];
    Out += kDigits[(Group >> 12) & 63];
    Out += I + 1 < Bytes.size() ? kDigits[(Group >> 6) & 63] : '=';
    Out += I + 2 < Bytes.size() ? kDigits[Group & 63] : '=';
  }
  return Out;
}

// "%XX" sequences decoded (a login written in a URL).
std::string PercentDecode(const std::string& Text) {
  std::string Out;
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] == '%' && I + 2 < Text.size() && std::isxdigit(static_cast<unsigned char>(Text[I + 1])) &&
        std::isxdigit(static_cast<unsigned char>(Text[I + 2]))) {
      Out += static_cast<char>(std::stoi(Text.substr(I + 1, 2), nullptr, 16));
      I += 2;
    } else {
      Out += Text[I];
    }
  }
  return Out;
}

[[noreturn]] void Refuse(const std::string& Url, const std::string& Why) {
  throw SoftException("HTTP GET " + RemoveUrlCredentials(Url) + ": " + Why);
}

// The parts of an "http://" address.
struct THttpAddress {
  std::string Host;      // without brackets
  std::string HostPort;  // as written, for the Host header
  uint16_t Port = 80;
  std::string Target;  // path and query, "/" when empty
  std::string User, Password;
  bool HasLogin = false;
};

THttpAddress ParseAddress(const std::string& Url) {
  for (const char C : Url)
    if (static_cast<unsigned char>(C) < 0x20 || C == 0x7F) Refuse(Url, "the address holds control characters");
  const std::string Scheme = Lower(Url.substr(0, Url.find("://") == std::string::npos ? 0 : Url.find("://") + 3));
  if (Scheme == "https://") Refuse(Url, "https:// addresses are not supported yet, only plain http://");
  if (Scheme != "http://") Refuse(Url, "not an http:// address");
  THttpAddress A;
  std::string Rest = Url.substr(7);
  const size_t End = Rest.find_first_of("/?#");
  std::string Authority = Rest.substr(0, End);
  A.Target = End == std::string::npos ? "/" : Rest.substr(End);
  if (const size_t Hash = A.Target.find('#'); Hash != std::string::npos) A.Target.erase(Hash);
  if (A.Target.empty() || A.Target[0] != '/') A.Target = "/" + A.Target;
  for (size_t P = A.Target.find(' '); P != std::string::npos; P = A.Target.find(' ', P)) A.Target.replace(P, 1, "%20");

  if (const size_t At = Authority.rfind('@'); At != std::string::npos) {
    const std::string Login = Authority.substr(0, At);
    Authority.erase(0, At + 1);
    const size_t Colon = Login.find(':');
    A.User = PercentDecode(Login.substr(0, Colon));
    A.Password = Colon == std::string::npos ? std::string() : PercentDecode(Login.substr(Colon + 1));
    A.HasLogin = true;
  }
  A.HostPort = Authority;
  std::string PortText;
  if (!Authority.empty() && Authority[0] == '[') {
    const size_t Close = Authority.find(']');
    if (Close == std::string::npos) Refuse(Url, "the host is not written correctly");
    A.Host = Authority.substr(1, Close - 1);
    if (Close + 1 < Authority.size()) {
      if (Authority[Close + 1] != ':') Refuse(Url, "the host is not written correctly");
      PortText = Authority.substr(Close + 2);
    }
  } else {
    const size_t Colon = Authority.rfind(':');
    A.Host = Authority.substr(0, Colon);
    if (Colon != std::string::npos) PortText = Authority.substr(Colon + 1);
  }
  if (A.Host.empty() || A.Host.find(' ') != std::string::npos) Refuse(Url, "the address names no host");
  if (!PortText.empty()) {
    if (PortText.size() > 5 || PortText.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(PortText) < 1 || std::stoi(PortText) > 65535)
      Refuse(Url, "the port is not a number from 1 to 65535");
    A.Port = static_cast<uint16_t>(std::stoi(PortText));
  }
  return A;
}

}  // namespace

void SetHttpGetTextHandler(THttpGetTextFunc Handler) {
  std::lock_guard<std::mutex> Lock(HttpMutex);
  HttpHandler = std::move(Handler);
}

bool HttpGetText(const std::string& URL, TStringList* Answer, bool UseProxy, const std::string& User,
                 const std::string& Password, const std::string& ProxyHost, int32_t ProxyPort,
                 const std::string& ProxyUser, const std::string& ProxyPassword) {
  THttpGetTextFunc Handler;
  {
    std::lock_guard<std::mutex> Lock(HttpMutex);
    Handler = HttpHandler;
  }
  if (Handler) return Handler(URL, Answer, UseProxy, User, Password, ProxyHost, ProxyPort, ProxyUser, ProxyPassword);
  return PlainHttpGetText(URL, Answer, UseProxy, User, Password, ProxyHost, ProxyPort, ProxyUser, ProxyPassword);
}

bool PlainHttpGetText(const std::string& URL, TStringList* Answer, bool UseProxy, const std::string& User,
                      const std::string& Password, const std::string& ProxyHost, int32_t ProxyPort,
                      const std::string& ProxyUser, const std::string& ProxyPassword) {
  if (UseProxy) Refuse(URL, "requests through a proxy are not supported yet");
  const THttpAddress A = ParseAddress(URL);
  const std::string LoginUser = A.HasLogin ? A.User : User;
  const std::string LoginPassword = A.HasLogin ? A.Password : Password;

  std::string Request = "GET " + A.Target + " HTTP/1.0\r\nHost: " + A.HostPort +
                        "\r\nUser-Agent: Corvelle\r\nAccept: */*\r\nConnection: close\r\n";
  if (!LoginUser.empty() || !LoginPassword.empty())
    Request += "Authorization: Basic " + Base64(LoginUser + ":" + LoginPassword) + "\r\n";
  Request += "\r\n";

  PosixFd Connection;
  if (const int Err = TcpConnect(A.Host, A.Port, kConnectTimeoutMs, Connection))
    Refuse(URL, "cannot connect to " + A.HostPort + ": " + std::strerror(Err));
  if (const int Err = TcpSendAll(Connection.Get(), Request, kReceiveTimeoutMs))
    Refuse(URL, "cannot send the request: " + std::string(std::strerror(Err)));
  std::string Reply;
  if (const int Err = TcpReceiveAll(Connection.Get(), Reply, kReceiveTimeoutMs, kMaxAnswerBytes))
    Refuse(URL, "cannot read the answer: " + std::string(std::strerror(Err)));

  // "HTTP/1.x NNN reason"
  const size_t Blank = Reply.find(' ');
  if (Reply.rfind("HTTP/", 0) != 0 || Blank == std::string::npos || Reply.size() < Blank + 4 ||
      Reply.substr(Blank + 1, 3).find_first_not_of("0123456789") != std::string::npos)
    Refuse(URL, "the server gave no valid HTTP answer");
  const int Status = std::stoi(Reply.substr(Blank + 1, 3));
  if (Status < 200 || Status > 207) throw SoftException("HTTP ERROR " + std::to_string(Status));
  if (Answer != nullptr) {
    size_t Body = Reply.find("\r\n\r\n");
    size_t Skip = 4;
    if (Body == std::string::npos) {
      Body = Reply.find("\n\n");
      Skip = 2;
    }
    Answer->SetText(Body == std::string::npos ? std::string() : Reply.substr(Body + Skip));
  }
  return true;
}
