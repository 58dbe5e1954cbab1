// Following redirects, and the convenience routines over THTTPSend:
// StreamToString, FetchUrlText and FetchUrlStream.
#include <algorithm>

#include "filesystem/NxNiftyClasses_commands.h"
#include "foundation/Basics.h"
#include "foundation/NxExceptionReport.h"
#include "remote/net/httpsend.h"
#include "remote/net/httpsend_internal.h"

namespace {

// Bodies FetchUrlText keeps in memory.
constexpr int64_t kFetchTextLimit = 16 * 1024 * 1024;

void LogText(const std::string& Text) { TBlockSocket::LogText(Text); }

// The credentials and proxy of a fetch.
void SetUp(THTTPSend& Http, bool UseProxy, const std::string& ProxyHost, const std::string& ProxyUser,
           const std::string& ProxyPass, const std::string& ProxyPort, const std::string& UserName,
           const std::string& Password) {
  // The server login is set with or without a proxy. When UseProxy is false the remaining
  // arguments are ignored and the client keeps its own proxy defaults.
  Http.UserName = UserName;
  Http.Password = Password;
  if (!UseProxy) return;
  Http.ProxyHost = ProxyHost;
  Http.ProxyUser = ProxyUser;
  Http.ProxyPass = ProxyPass;
  Http.ProxyPort = ProxyPort;
}

// Location as an absolute URL: a relative one is read against Current (a
// path from the root keeps Current's scheme, login, host and port; any
// other keeps its folder too).
std::string ResolveLocation(const std::string& Current, const std::string& Location) {
  if (Location.find("://") != std::string::npos) return Location;
  const size_t SchemeEnd = Current.find("://");
  const size_t AuthorityStart = SchemeEnd == std::string::npos ? 0 : SchemeEnd + 3;
  if (Location.rfind("//", 0) == 0)
    return (SchemeEnd == std::string::npos ? std::string("http") : Current.substr(0, SchemeEnd)) + ":" + Location;
  // The search starts behind "://" so that its slashes are not taken for the path. With neither
  // "/" nor "?" the min turns npos into the length, and all of Current is the prefix.
  const size_t PathStart = std::min(Current.find_first_of("/?", AuthorityStart), Current.size());
  const std::string Prefix = Current.substr(0, PathStart);
  if (Location.rfind('/', 0) == 0) return Prefix + Location;
  std::string Path = Current.substr(PathStart);
  Path = Path.substr(0, Path.find('?'));
  if (Location.rfind('?', 0) == 0) return Prefix + (Path.empty() ? "/" : Path) + Location;
  const size_t Slash = Path.rfind('/');
  return Prefix + (Slash == std::string::npos ? "/" : Path.substr(0, Slash + 1)) + Location;
}

bool SameOrigin(const THttpURL& A, const THttpURL& B) {
  return UpperCaseStr(A.Prot) == UpperCaseStr(B.Prot) && UpperCaseStr(A.Host) == UpperCaseStr(B.Host) &&
         A.Port == B.Port;
}

}  // namespace

bool THTTPSend::HttpRequestWithRedirects(const std::string& Method, const std::string& URL, TMD5ContextX* Digest,
                                         int32_t MaxRedirects) {
  // HttpRequest leaves the reply head in Headers, so the caller's request lines are kept here and
  // put back before each further hop.
  const std::string SavedHeaders = headers_.Text();
  const std::string SavedMimeType = MimeType;
  ResultCode = 0;
  // The destructor rewinds RcvDocument on every way out, including the "Too many redirects"
  // exception. It swallows a failing Seek because an exception leaving a destructor would end the
  // program.
  struct RewindReply {
    THTTPSend& Http;
    ~RewindReply() {
      try {
        if (Http.RcvDocument) Http.RcvDocument->Seek(0, soBeginning);
      } catch (const std::exception&) {
      }
    }
  } Rewind{*this};

  bool Result = HttpRequest(Method, URL, Digest);
  // Every hop is compared with this first URL, not with the previous one: a chain that leads back
  // to the first server gets the login, headers and cookies again.
  const THttpURL Origin = ParseURL(URL);
  std::string Current = URL;
  bool Returned = false;  // a redirect deliberately not followed
  for (int32_t Count = 0; ResultCode == 302 || ResultCode == 307;) {
    std::string Location;
    for (int32_t I = 0; I < headers_.Count() && Location.empty(); ++I)
      if (StartsWithNoCase(headers_.Strings(I), "Location:")) Location = TrimStr(headers_.Strings(I).substr(9));
    if (Location.empty()) {
      LogText("HTTP redirect " + std::to_string(ResultCode) + " without a location: the reply is returned");
      Returned = true;
      break;
    }
    // Read against the URL of the latest hop, since a relative location refers to the page that
    // sent it.
    const std::string Next = ResolveLocation(Current, Location);
    const THttpURL Target = ParseURL(Next);
    // Checked before the headers are restored, so that a reply returned unfollowed still has its
    // own head in Headers.
    if (UpperCaseStr(ParseURL(Current).Prot) == "HTTPS" && UpperCaseStr(Target.Prot) != "HTTPS") {
      LogText("HTTP redirect from https to " + DisplayURL(Next) + " not followed: the reply is returned");
      Returned = true;
      break;
    }
    headers_.SetText(SavedHeaders);
    MimeType = SavedMimeType;
    ++Count;
    LogText("HTTP redirect " + std::to_string(ResultCode) + " to " + DisplayURL(Next));
    if (SameOrigin(Origin, Target)) {
      Result = HttpRequest(Method, Next, Digest);
    } else {
      // Credentials and cookies belong to the first server only.
      for (int32_t I = headers_.Count() - 1; I >= 0; --I)
        if (StartsWithNoCase(headers_.Strings(I), "Authorization:")) headers_.Delete(I);
      // Restores the login and cookies when the hop ends, even by an exception. Whatever the other
      // server left in the cookie list is replaced by the saved one.
      struct SetAside {
        THTTPSend& Http;
        std::string User, Pass;
        TStringList Cookies;
        ~SetAside() {
          Http.UserName = User;
          Http.Password = Pass;
          Http.cookies_.Assign(Cookies);
        }
      } Aside{*this, UserName, Password, cookies_};
      UserName.clear();
      Password.clear();
      cookies_.Clear();
      Result = HttpRequest(Method, Next, Digest);
    }
    Current = Next;
    // Tested after the hop, so MaxRedirects + 1 redirects are followed: with 1, Count is 1 after
    // the first and the loop goes on, 2 after the second and it stops.
    if (Count > MaxRedirects) break;
  }
  if (!Returned && (ResultCode == 302 || ResultCode == 307))
    throw EHTTPSendException("Too many redirects (" + std::to_string(ResultCode) + ")");
  return Result;
}

std::string StreamToString(TStream& Stream) { return ReadStreamAsString(Stream); }

// Takes scheme and login off the URL itself before a single HttpRequest; redirects are not
// followed, so a 302 counts as an error status here.
bool FetchUrlText(const std::string& URL, TStringList* Response, bool UseProxy, const std::string& ProxyHost,
                  const std::string& ProxyUser, const std::string& ProxyPass, const std::string& ProxyPort,
                  const std::string& UserName, const std::string& Password, bool RaiseErrors) {
  try {
    TMemoryStream Body;
    THTTPSend Http;
    Http.RcvDocument = &Body;
    Http.MaxBodySize = kFetchTextLimit;
    SetUp(Http, UseProxy, ProxyHost, ProxyUser, ProxyPass, ProxyPort, UserName, Password);
    std::string Scheme;
    std::string Rest = URL;
    if (StartsWithNoCase(Rest, "http://")) {
      Rest.erase(0, 7);
    } else if (StartsWithNoCase(Rest, "https://")) {
      Scheme = Rest.substr(0, 8);
      Rest.erase(0, 8);
    }
    // "user:password@" in front of the host (an "@" further on belongs to
    // the path).
    const std::string Authority = Rest.substr(0, Rest.find_first_of("/?"));
    const size_t Colon = Authority.find(':');
    const size_t At = Authority.rfind('@');
    // For "bob:pw@host/x" Colon is 3 and At is 6, giving "bob", "pw" and "host/x"; this login
    // replaces the one passed in. In "bob@host:80" the colon follows the "@", so nothing is split
    // off.
    if (Colon != std::string::npos && At != std::string::npos && At > Colon + 1) {
      Http.UserName = Authority.substr(0, Colon);
      Http.Password = Authority.substr(Colon + 1, At - Colon - 1);
      Rest.erase(0, At + 1);
    }
    const bool Result = Http.HttpRequest("GET", Scheme + Rest);
    // Cleared before the status check, so an error status does not leave the caller with old
    // lines.
    if (Response) Response->Clear();
    if (Http.ResultCode < 200 || Http.ResultCode > 207)
      throw EHTTPSendException("HTTP ERROR " + std::to_string(Http.ResultCode));
    if (Result && Response) Response->SetText(StreamToString(Body));
    return Result;
  } catch (const std::exception&) {
    if (RaiseErrors) throw;
    return false;
  }
}

bool FetchUrlStream(const std::string& URL, TStream& Stream, bool UseProxy, const std::string& ProxyHost,
                    const std::string& ProxyUser, const std::string& ProxyPass, const std::string& ProxyPort,
                    const std::string& UserName, const std::string& Password, const THookSocketStatus& OnStatus) {
  THTTPSend Http;
  Http.RcvDocument = &Stream;
  SetUp(Http, UseProxy, ProxyHost, ProxyUser, ProxyPass, ProxyPort, UserName, Password);
  Http.Sock().OnStatus = OnStatus;
  const bool Result = Http.HttpRequestWithRedirects("GET", URL, nullptr, 1);
  // Done before the status check, so that the caller can read an error reply's body from its start
  // after the exception.
  Stream.Seek(0, soBeginning);
  if (Http.ResultCode < 200 || Http.ResultCode > 207)
    throw EHTTPSendException("HTTP ERROR " + std::to_string(Http.ResultCode));
  return Result;
}

void InstallHttpGetTextHook() {
  SetHttpGetTextHandler([](const std::string& URL, TStringList* Answer, bool UseProxy, const std::string& User,
                           const std::string& Password, const std::string& ProxyHost, int32_t ProxyPort,
                           const std::string& ProxyUser, const std::string& ProxyPassword) {
    const std::string Shown = "HTTP GET " + RemoveUrlCredentials(URL) + ": ";
    // Control characters are refused before anything is sent, since a line break in the address
    // could end the request line early.
    for (const char C : URL)
      if (static_cast<unsigned char>(C) < 0x20 || C == 0x7F)
        throw EHTTPSendException(Shown + "the address holds control characters");
    if (!StartsWithNoCase(URL, "http://") && !StartsWithNoCase(URL, "https://"))
      throw EHTTPSendException(Shown + "not an http:// or https:// address");
    std::string Sent = URL;
    // Resuming at the same position is enough, as the inserted "%20" holds no blank.
    for (size_t At = Sent.find(' '); At != std::string::npos; At = Sent.find(' ', At)) Sent.replace(At, 1, "%20");
    // The login moves behind the proxy arguments in this call, and the final true lets every
    // failure reach the hook's caller as an exception.
    return FetchUrlText(Sent, Answer, UseProxy, ProxyHost, ProxyUser, ProxyPassword, std::to_string(ProxyPort), User,
                        Password, true);
  });
}
