// Display paths, URLs and credentials.
#include "filesystem/SyncFileStuff_displaypaths.h"

#include <atomic>
#include <cctype>
#include <mutex>

#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxUtils_errortexts.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_urltext.h"

namespace {

const WideString kMarker = CredentialsMarker;
const WideString kSchemeEnd = u"://";

std::mutex gTableMutex;
std::vector<TDestinationDisplayRow> gTable;  // guarded by gTableMutex
// gTable has rows: without any, a path is shown without taking the lock.
std::atomic<bool> gTableHasRows{false};

// 0-based index of the "@" that ends an older-form login in Text, whose host
// part begins at HostStart (right after "://"); npos when there is none.
// UrlLoginEnd reads it, so that every place reads a login alike.
size_t OlderLoginAt(const WideString& Text, size_t HostStart) {
  const std::string Head = WideToUtf8(Text.substr(0, HostStart));
  const std::string Utf8 = Head + WideToUtf8(Text.substr(HostStart));
  const size_t At = UrlLoginEnd(Utf8, Head.size());
  if (At == std::string::npos) return WideString::npos;
  // "@" and "://" are ASCII, so the cut lies between whole characters.
  return HostStart + Utf8ToWide(Utf8.substr(Head.size(), At - Head.size())).size();
}

WideString TrimControls(const WideString& S) {
  size_t B = 0, E = S.size();
  while (B < E && S[B] <= 32) ++B;
  while (E > B && S[E - 1] <= 32) --E;
  return S.substr(B, E - B);
}

// TrimControls that keeps trailing blanks: a path may end in a name that
// ends with a blank.
WideString TrimControlsKeepBlanks(const WideString& S) {
  size_t B = 0, E = S.size();
  while (B < E && S[B] <= 32) ++B;
  while (E > B && S[E - 1] < 32) --E;
  return S.substr(B, E - B);
}

}  // namespace

int32_t LastPosW(const WideString& Sub, const WideString& S) {
  if (Sub.empty()) return 1;
  const size_t At = S.rfind(Sub);
  return At == WideString::npos ? 0 : static_cast<int32_t>(At + 1);
}

void SplitURLCredentials(const WideString& Path, WideString& URL, WideString& Credentials) {
  URL = Path;
  Credentials.clear();
  if (!IsRemotePath(Path)) return;
  const size_t Q = Path.find(kSchemeEnd);
  if (Q == WideString::npos) return;
  const size_t HostStart = Q + kSchemeEnd.size();
  size_t P = Path.rfind(kMarker);
  size_t L = kMarker.size();
  if (P == WideString::npos || P < HostStart) {
    P = OlderLoginAt(Path, HostStart);
    L = 1;
  }
  if (P == WideString::npos) return;
  Credentials = Path.substr(HostStart, P - HostStart);
  // The whole rest of the path (no cut at 1000 characters: a long remote
  // path must not lose its tail).
  URL = Path.substr(0, HostStart) + Path.substr(P + L);
  // A login in front of "/" (no host) leaves "///" after the scheme; only
  // that one is mended, and only when exactly three slashes stand there, so
  // that splitting again what InsertURLCredentials made gives the same URL.
  if (URL.compare(Q, 4, u":///") == 0 && (URL.size() == Q + 4 || URL[Q + 4] != u'/')) URL.erase(HostStart, 1);
}

WideString InsertURLCredentials(const WideString& Path, const WideString& Credentials) {
  if (Credentials.empty() || Path.find(kMarker) != WideString::npos || !IsRemotePath(Path)) return Path;
  const size_t Q = Path.find(kSchemeEnd);
  if (Q == WideString::npos) return Path;
  const size_t HostStart = Q + kSchemeEnd.size();
  return Path.substr(0, HostStart) + Credentials + kMarker + Path.substr(HostStart);
}

WideString CopyURLCredentials(const WideString& Target, const WideString& Source) {
  if (Target.find(u'@') != WideString::npos || Target.find(kMarker) != WideString::npos) return Target;
  WideString Url, Credentials;
  SplitURLCredentials(Source, Url, Credentials);
  return InsertURLCredentials(Target, Credentials);
}

void SetDestinationDisplayTable(const std::vector<TDestinationDisplayRow>& Rows) {
  std::lock_guard<std::mutex> Lock(gTableMutex);
  gTable = Rows;
  gTableHasRows.store(!gTable.empty(), std::memory_order_release);
}

std::vector<TDestinationDisplayRow> GetDestinationDisplayTable() {
  std::lock_guard<std::mutex> Lock(gTableMutex);
  return gTable;
}

WideString DisplayPath(const WideString& Path, bool Substitute) {
  // A local path holds no login: it is shown as it is.
  WideString Result;
  if (!IsRemotePath(Path)) {
    Result = Path;
  } else {
    WideString Credentials;
    SplitURLCredentials(Path, Result, Credentials);
    // An older-form login (no "/" after the host, or "/" or "@" inside the
    // password, which the stored-form split takes apart at the wrong "@")
    // is cut from the whole path like in every log line; what a marker
    // split leaves is cut the same way: a shown path never holds a login.
    if (Path.find(u'@') != WideString::npos) {
      const WideString& Cut = Path.find(kMarker) == WideString::npos ? Path : Result;
      if (Cut.find(u'@') != WideString::npos) Result = Utf8ToWide(RemoveUrlCredentials(WideToUtf8(Cut)));
    }
  }
  if (!Substitute || !gTableHasRows.load(std::memory_order_acquire)) return Result;
  std::lock_guard<std::mutex> Lock(gTableMutex);
  for (const TDestinationDisplayRow& Row : gTable) {
    if (!Row.Prefix.empty() && Result.compare(0, Row.Prefix.size(), Row.Prefix) == 0)
      Result = Row.DisplayName + Result.substr(Row.Prefix.size());
  }
  return Result;
}

std::string DisplayPathUTF8(const WideString& Path, bool Substitute) {
  // A local path with nothing to substitute is shown as it is (no copy).
  if ((!Substitute || !gTableHasRows.load(std::memory_order_acquire)) && !IsRemotePath(Path))
    return WideToUtf8(Path);
  return WideToUtf8(DisplayPath(Path, Substitute));
}

std::string DisplayPathAnsi(const WideString& Path, bool Substitute) { return DisplayPathUTF8(Path, Substitute); }

void SplitSchemeAndPath(const WideString& Path, WideString& Scheme, WideString& Rest, bool IsHTTP, bool IsS3,
                        bool IsSFTP, bool IsGDocs, bool IsAzure, bool IsRsync) {
  Scheme = IsHTTP    ? u"http://"
           : IsS3    ? u"S3://"
           : IsSFTP  ? u"sftp://"
           : IsGDocs ? u"GDOCS://"
           : IsAzure ? u"AZ://"
           : IsRsync ? u"rsync://"
                     : u"ftp://";
  const size_t Q = Path.find(kSchemeEnd);
  if (Q == WideString::npos) {
    Rest = Path;
    return;
  }
  Scheme = TrimControls(Path.substr(0, Q + kSchemeEnd.size()));
  Rest = TrimControlsKeepBlanks(Path.substr(Q + kSchemeEnd.size()));
}

WideString DecodeURLLoginPart(const WideString& Part) {
  if (Part.find(u'%') == WideString::npos) return Part;
  return Utf8ToWide(PercentDecodeOnce(WideToUtf8(Part)));
}

void SplitURL(const WideString& URL, bool LeadingSlash, WideString& Scheme, WideString& Host, WideString& Path,
              WideString& User, WideString& Password) {
  Scheme.clear();
  Host.clear();
  User.clear();
  Password.clear();
  if (URL.empty() || URL[0] == u'/' || URL.find(kSchemeEnd) == WideString::npos) {
    Path = URL;
    return;
  }
  WideString Rest;
  SplitSchemeAndPath(URL, Scheme, Rest);
  const size_t M = Rest.find(kMarker);
  size_t E = M;
  if (M == WideString::npos) {
    // The older form: the login is split off before anything reads the
    // host, so that no part of a password holding "/" becomes the host.
    E = OlderLoginAt(Scheme + Rest, Scheme.size());
    if (E != WideString::npos) E -= Scheme.size();
  }
  if (E != WideString::npos) {
    const size_t K = Rest.find(u':');
    if (K != WideString::npos && K < E) {
      User = Rest.substr(0, K);
      Password = Rest.substr(K + 1, E - K - 1);
    } else {
      User = Rest.substr(0, E);
    }
    if (M == WideString::npos) {
      // A login typed into a URL is URL text: "%40", "%2F", "%3A" and "%25"
      // stand for "@", "/", ":" and "%" (the stored form holds it plain).
      User = DecodeURLLoginPart(User);
      Password = DecodeURLLoginPart(Password);
    }
    Rest.erase(0, E + (M != WideString::npos ? kMarker.size() : 1));
  }
  if (Scheme.size() == 8 && SameTextPrefixW(Scheme, u"GDOCS://", 8)) {
    Path = Rest;
  } else {
    const size_t Slash = Rest.find(u'/');
    if (Slash == WideString::npos) {
      Host = Rest;
      Path.clear();
    } else {
      Host = Rest.substr(0, Slash);
      Path = Rest.substr(Slash + 1);
    }
  }
  if (LeadingSlash && (Path.empty() || Path[0] != u'/')) Path.insert(Path.begin(), u'/');
}

WideString GetURLUserName(const WideString& Path) {
  if (!IsRemotePath(Path)) return {};
  WideString Scheme, Host, Part, User, Password;
  SplitURL(Path, false, Scheme, Host, Part, User, Password);
  return User;
}

WideString GetURLPathPart(const WideString& Path) {
  WideString Result = Path;
  if (IsRemotePath(Path)) {
    WideString Scheme, Host, User, Password;
    SplitURL(Path, false, Scheme, Host, Result, User, Password);
    if (Result.empty() || Result[0] != u'/') Result.insert(Result.begin(), u'/');
  }
  return NormalizePathW(Result, u'/');
}

bool IsAbsolutePathOrURL(const WideString& Path) {
  return IsRemotePath(Path) || Path.find(u':') != WideString::npos || (!Path.empty() && Path[0] == u'/');
}

std::string ErrorCodeToText(int64_t Code, bool RemoveLineBreaks) {
  std::string Text = Code > 0 ? ErrorCodeText("", "", Code, false, false) : std::string("No Error");
  if (RemoveLineBreaks) {
    for (size_t At; (At = Text.find("\r\n")) != std::string::npos;) Text.erase(At, 2);
  }
  return Text;
}

WideChar PathDelimiterFor(int32_t) { return u'/'; }

std::string ExtractURLFileName(const std::string& Path) {
  const size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

WideString ExtractURLFileNameW(const WideString& Path) {
  const size_t Slash = Path.rfind(u'/');
  return Slash == WideString::npos ? Path : Path.substr(Slash + 1);
}

std::string ExtractURLFilePath(const std::string& Path) {
  const size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? std::string() : Path.substr(0, Slash + 1);
}

WideString ExtractURLFilePathW(const WideString& Path) {
  const size_t Slash = Path.rfind(u'/');
  return Slash == WideString::npos ? WideString() : Path.substr(0, Slash + 1);
}
