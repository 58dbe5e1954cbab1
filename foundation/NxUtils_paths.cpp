// Path and URL normalisation. The 8-bit and wide forms share one template;
// only the wide NormalizePathW keeps the login part and changes delimiters.
#include "foundation/NxUtils_paths.h"

#include <algorithm>
#include <iterator>

#include "foundation/NxUtils_winapi.h"

namespace {

// Converts an ASCII literal to the string type at hand.
template <class Str>
Str Lit(const char* Text) {
  Str Out;
  for (; *Text; ++Text) Out.push_back(static_cast<typename Str::value_type>(*Text));
  return Out;
}

template <class Str>
Str AsciiUpper(Str S) {
  for (auto& C : S)
    if (C >= 'a' && C <= 'z') C = static_cast<typename Str::value_type>(C - 32);
  return S;
}

// Where the ASCII text Text first stands in S at or after From; npos when
// it does not. Builds no string.
template <class Str>
size_t FindAscii(const Str& S, const char* Text, size_t From = 0) {
  const size_t N = std::char_traits<char>::length(Text);
  if (N == 0) return From <= S.size() ? From : Str::npos;
  for (size_t I = From; I + N <= S.size(); ++I) {
    size_t K = 0;
    while (K < N && S[I + K] == static_cast<typename Str::value_type>(Text[K])) ++K;
    if (K == N) return I;
  }
  return Str::npos;
}

template <class Str>
bool IsRemote(const Str& Path) {
  static const char* const kPrefixes[] = {"FTP://",   "SFTP://",  "HTTP://", "GDOCS://",
                                          "RSYNC://", "HTTPS://", "S3://",   "AZ://"};
  // Every scheme ends in "://" within the first 8 characters: a local path
  // has no ':' there.
  // The test reads the path in place: no copy of it on every call.
  const size_t HeadLength = std::min<size_t>(Path.size(), 8);
  bool HasColon = false;
  for (size_t I = 0; I < HeadLength && !HasColon; ++I)
    HasColon = Path[I] == static_cast<typename Str::value_type>(':');
  if (!HasColon) return false;
  for (const char* P : kPrefixes) {
    const size_t N = std::char_traits<char>::length(P);
    if (N > Path.size()) continue;
    size_t K = 0;
    while (K < N) {
      const auto C = Path[K];
      const auto Upper = C >= 'a' && C <= 'z' ? static_cast<typename Str::value_type>(C - 'a' + 'A') : C;
      if (Upper != static_cast<typename Str::value_type>(P[K])) break;
      ++K;
    }
    if (K == N) return true;
  }
  return false;
}

// The 1-based position where the path proper begins: just after the first
// scheme marker found (at the second slash of "//"), else 1.
template <class Str>
size_t StartPosition(const Str& Path) {
  struct Marker {
    const char* Text;
    size_t Offset;
  };
  static const Marker kMarkers[] = {{"ftp:", 5},   {"FTP:", 5},   {"http:", 6},  {"HTTP:", 6},
                                    {"https:", 7}, {"HTTPS:", 7}, {"gdocs:", 7}, {"GDOCS:", 7},
                                    {"rsync:", 7}, {"RSYNC:", 7}, {"s3:", 4},    {"S3:", 4},
                                    {"az:", 4},    {"AZ:", 4}};
  // The first marker of that list found anywhere in the path, at its first
  // place. Every marker ends in its only ':', so it is looked for where the
  // path has one (most paths hold none, a URL two or three): one pass over
  // the colons, in which each looks only for markers before the best yet.
  constexpr size_t kNone = std::size(kMarkers);
  size_t Best = kNone, BestAt = 0;
  const auto Colon = static_cast<typename Str::value_type>(':');
  for (size_t I = Path.find(Colon); I != Str::npos && Best > 0; I = Path.find(Colon, I + 1)) {
    for (size_t K = 0; K < Best; ++K) {
      const size_t N = std::char_traits<char>::length(kMarkers[K].Text);
      if (I + 1 < N) continue;
      const size_t At = I + 1 - N;
      size_t J = 0;
      while (J < N && Path[At + J] == static_cast<typename Str::value_type>(kMarkers[K].Text[J])) ++J;
      if (J == N) {
        Best = K;
        BestAt = At;
        break;
      }
    }
  }
  if (Best != kNone) return BestAt + 1 + kMarkers[Best].Offset;
  return 1;
}

// Collapses every run of slashes that starts at or after 1-based Start.
template <class Str>
void CollapseSlashes(Str& Text, size_t Start) {
  const Str Double = Lit<Str>("//");
  size_t From = Start - 1;
  for (size_t P; From <= Text.size() && (P = Text.find(Double, From)) != Str::npos;) {
    Text.erase(P, 1);
    From = P;
  }
}

template <class Str>
Str ResolveSteps(Str T, typename Str::value_type D) {
  using Ch = typename Str::value_type;
  const Ch Dot = '.';
  Str Step;
  Step.push_back(D);
  Step.push_back(Dot);
  Step.push_back(Dot);
  const Str StepD = Step + Str(1, D);
  // At(i) is the 1-based character i.
  auto At = [&T](size_t I) { return T[I - 1]; };
  for (;;) {
    const size_t Found = T.find(StepD);
    const size_t P = Found == Str::npos ? 0 : Found + 1;
    size_t I;
    if (P > 1 && At(P - 1) != D) {
      I = P;
    } else {
      const size_t L = T.size();
      if (L <= 3) break;
      if (T.compare(L - 3, 3, Step) != 0) break;
      if (At(L - 3) == D) break;
      I = L - 2;
    }
    if (IsRemote(T)) {
      // Never climb above the host: the first "/" after "://" bounds it.
      const size_t QFound = T.find(Lit<Str>("://"));
      const size_t Q = QFound == Str::npos ? 0 : QFound + 1;
      const size_t RFound = QFound == Str::npos ? Str::npos : T.find(Ch('/'), QFound + 3);
      const size_t R = RFound == Str::npos ? 0 : RFound - (QFound + 3) + 1;
      if (Q + R + 2 >= I) break;
    }
    // The segment before the step must be a name, not "." or ".." or empty.
    bool NameMet = false;
    for (size_t K = I - 1; K > 0 && At(K) != D; --K)
      if (At(K) != Dot) NameMet = true;
    if (!NameMet) break;
    T.erase(I - 1, 3);
    while (I > 1 && At(I - 1) != D) {
      --I;
      T.erase(I - 1, 1);
    }
    // The root's own delimiter stays: the parent of "/a" is "/", not "".
    if (I > 1 && At(I - 1) == D && T.size() > 1) T.erase(I - 2, 1);
  }
  return T;
}

template <class Str>
Str Join(const Str& Left, const Str& Right, const Str& Separator) {
  if (Left.empty()) return Right;
  if (Right.empty()) return Left;
  const bool LeftHas = Str(1, Left.back()) == Separator;
  const bool RightHas = Str(1, Right.front()) == Separator;
  if (LeftHas && RightHas) return Left.substr(0, Left.size() - 1) + Right;
  if (LeftHas || RightHas) return Left + Right;
  return Left + Separator + Right;
}

template <class Str>
bool StrictSub(const Str& Folder, const Str& Path) {
  if (Folder.size() >= Path.size()) return false;
  if (Folder.empty()) return true;
  if (Path.compare(0, Folder.size(), Folder) != 0) return false;
  return Folder.back() == '/' || Path[Folder.size()] == '/';
}

void CutAt(WideString& S, WideChar C) {
  const size_t P = S.find(C);
  if (P != WideString::npos) S.erase(P);
}

}  // namespace

bool IsRemotePath(const WideString& Path) { return IsRemote(Path); }

bool IsRemotePathA(const std::string& Path) { return IsRemote(Path); }

bool IsAbsolutePathW(const WideString& Path) {
  return (!Path.empty() && Path[0] == u'/') || IsRemotePath(Path);
}

WideString ExtractVolumeOrHostW(const WideString& Path) {
  if (IsRemote(Path)) {
    const bool GoogleDocs = WideUpperCase(Path.substr(0, 8)) == u"GDOCS://";
    WideString Rest = Path;
    const size_t Scheme = Rest.find(u"://");
    if (Scheme != WideString::npos) Rest.erase(0, Scheme + 3);
    const size_t Marker = Rest.find(CredentialsMarker);
    if (Marker != WideString::npos) Rest.erase(0, Marker + std::size(CredentialsMarker) - 1);
    if (GoogleDocs) return !Rest.empty() && Rest[0] == u'/' ? Rest : u"/" + Rest;
    const size_t Slash = Rest.find(u'/');
    return Slash == WideString::npos ? WideString(u"/") : Rest.substr(Slash);
  }
  // The folders removable and network volumes are mounted in: the volume's
  // own folder is the given number of components below the prefix.
  struct TVolumesFolder {
    const char16_t* Prefix;
    int Depth;
  };
  static constexpr TVolumesFolder kVolumesFolders[] = {
      {u"/media/", 2}, {u"/run/media/", 2}, {u"/mnt/", 1}};
  if (Path.size() >= 9 && WideUpperCase(Path.substr(0, 9)) == u"/VOLUMES/") {
    const size_t Slash = Path.find(u'/', 9);
    return Slash == WideString::npos ? WideString() : Path.substr(Slash);
  }
  size_t Start = WideString::npos;
  int Depth = 0;
  for (const TVolumesFolder& F : kVolumesFolders) {
    const WideString Prefix = F.Prefix;
    if (Path.compare(0, Prefix.size(), Prefix) == 0) {
      Start = Prefix.size();
      Depth = F.Depth;
      break;
    }
  }
  if (Start == WideString::npos) return Path;
  for (int Level = 0; Level < Depth; ++Level) {
    const size_t Slash = Path.find(u'/', Start);
    if (Slash == Start || Start == Path.size()) return Path;  // an empty component names no volume
    if (Slash == WideString::npos) return Level + 1 == Depth ? WideString() : Path;
    Start = Slash + 1;
  }
  return Path.substr(Start - 1);
}

namespace {

// Whether NormalizePathW would give Path back unchanged with the delimiter
// '/': no scheme (no ':'), no run of slashes and no "/.." step. One look at
// each character, as most local paths need.
bool AlreadyNormal(const WideString& Path) {
  const WideChar* const P = Path.data();
  const size_t N = Path.size();
  bool AfterSlash = false;
  for (size_t I = 0; I < N; ++I) {
    const WideChar C = P[I];
    // Letters, digits and most of a name lie above '/': one test each.
    if (C > u'/') {
      if (C == u':') return false;
      AfterSlash = false;
      continue;
    }
    if (AfterSlash && (C == u'/' || (C == u'.' && I + 1 < N && P[I + 1] == u'.'))) return false;
    AfterSlash = C == u'/';
  }
  return true;
}

}  // namespace

WideString NormalizePathW(const WideString& Path, WideChar Delimiter) {
  const WideChar D = Delimiter == u' ' ? u'/' : Delimiter;
  if (D == u'/' && AlreadyNormal(Path)) return Path;
  WideString Text = Path;
  size_t S = StartPosition(Text);
  if (IsRemotePath(Text)) {
    const size_t M = Text.find(CredentialsMarker);
    if (M != WideString::npos) {
      const size_t J = M + 1 + std::char_traits<char16_t>::length(CredentialsMarker);
      if (J > S) S = J;
    }
  }
  CollapseSlashes(Text, S);
  if (D != u'/') {
    // The scheme's "//" stays whole: S points at its second slash.
    size_t From = S - 1;
    if (S > 1 && From < Text.size() && Text[From] == u'/' && Text[From - 1] == u'/') ++From;
    if (From < Text.size()) std::replace(Text.begin() + From, Text.end(), u'/', D);
  }
  // Only a "/.." step changes anything more (as most URLs have none).
  if (D == u'/' && Text.find(u"/..") == WideString::npos) return Text;
  return ResolveSteps(Text, D);
}

WideString NormalizePathW(WideString&& Path, WideChar Delimiter) {
  if ((Delimiter == u' ' || Delimiter == u'/') && AlreadyNormal(Path)) return std::move(Path);
  return NormalizePathW(static_cast<const WideString&>(Path), Delimiter);
}

WideString JoinWithSlashW(const WideString& Left, const WideString& Right) {
  const bool LeftHas = !Left.empty() && Left.back() == u'/';
  const size_t Skip = !Right.empty() && Right.front() == u'/' ? 1 : 0;
  WideString Out;
  Out.reserve(Left.size() + Right.size() + 1);
  Out = Left;
  if (!LeftHas && Skip == 0) Out += u'/';
  if (LeftHas && Skip == 1)
    Out.append(Right, 1, WideString::npos);
  else
    Out += Right;
  return Out;
}

std::string NormalizePath(const std::string& Path, char Delimiter) {
  const char D = Delimiter == ' ' ? '/' : Delimiter;
  std::string Text = Path;
  CollapseSlashes(Text, StartPosition(Text));
  return ResolveSteps(Text, D);
}

std::string ResolveParentSteps(const std::string& Path, char Delimiter) {
  return ResolveSteps(Path, Delimiter);
}

WideString ResolveParentStepsW(const WideString& Path, WideChar Delimiter) {
  return ResolveSteps(Path, Delimiter);
}

WideString JoinPathW(const WideString& Left, const WideString& Right,
                     const WideString& Separator) {
  return Join(Left, Right, Separator);
}

std::string JoinPath(const std::string& Left, const std::string& Right,
                     const std::string& Separator) {
  return Join(Left, Right, Separator);
}

bool IsSameOrSubPathW(const WideString& PathIn, const WideString& FolderIn, bool CutMasks) {
  WideString Path = PathIn, Folder = FolderIn;
  if (CutMasks) {
    CutAt(Path, u'<');
    CutAt(Folder, u'<');
    CutAt(Path, u'*');
    CutAt(Folder, u'*');
  }
  if (Path.size() < Folder.size()) return false;
  if (Folder.empty()) return true;
  Path = WideUpperCase(Path);
  Folder = WideUpperCase(Folder);
  std::replace(Path.begin(), Path.end(), u'\\', u'/');
  std::replace(Folder.begin(), Folder.end(), u'\\', u'/');
  if (Path == Folder) return true;
  if (Folder.back() != u'/') Folder.push_back(u'/');
  return Path.compare(0, Folder.size(), Folder) == 0;
}

bool IsStrictSubPath(const std::string& Folder, const std::string& Path) {
  return StrictSub(Folder, Path);
}

bool IsStrictSubPathW(const WideString& Folder, const WideString& Path) {
  return StrictSub(Folder, Path);
}

bool IsSameRootW(const WideString& Path1In, const WideString& Path2) {
  if (Path1In.empty()) return true;
  WideString Path1 = Path1In;
  if (Path1.back() != u'\\') Path1.push_back(u'\\');
  const size_t N = (Path1.size() >= 3 && Path1[1] == u':' && Path1[2] == u'\\') ? 4 : 3;
  const size_t Found = N - 1 < Path1.size() ? Path1.find(u'\\', N - 1) : WideString::npos;
  if (Found == WideString::npos) {
    auto Trimmed = [](WideString S) {
      if (!S.empty() && S.back() == u'\\') S.pop_back();
      return WideUpperCase(S);
    };
    return Trimmed(Path1) == Trimmed(Path2);
  }
  const size_t K = Found - (N - 1) + 1;
  const size_t Len = K + N - 1;
  return WideUpperCase(Path1).substr(0, Len) == WideUpperCase(Path2 + u"\\").substr(0, Len);
}

std::string ExtractPathRoot(const std::string& Path) {
  if (Path.size() == 2) {
    if (Path[1] != ':') throw NxUtilsException("Invalid path");
    return Path;
  }
  if (Path.compare(0, 2, "//") != 0) {
    const size_t Slash = Path.find('/');
    return Slash == std::string::npos ? std::string() : Path.substr(0, Slash);
  }
  const std::string Server = Path.substr(2, 500);
  const size_t A = Server.find('/');
  if (A == std::string::npos) return Path + "/";
  const std::string Share = Path.size() > A + 3 ? Path.substr(A + 3, 500) : std::string();
  const size_t B = Share.find('/');
  if (B == std::string::npos) return Path + "/";
  return Path.substr(0, (A + 1) + (B + 1) + 2);
}
