// Path and URL text utilities and "%NAME%" expansion. The 8-bit and wide forms
// share one template each; variables come from GetEnvironmentVar.
#include "foundation/NxUtils_urltext.h"

#include <algorithm>
#include <cctype>

#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxAnsiStringUtils_search.h"
#include "foundation/NxUtils_userfolders.h"

namespace {

// Two kinds of work meet here: cutting and testing path and URL text, and replacing "%NAME%"
// references. Most exported functions are thin wrappers that run one template on 8-bit or wide
// text, so a change to a template changes both forms. The wide page and script tests and the wide
// expansion go through UTF-8 instead and reuse the 8-bit logic. Nothing is kept between calls.
// Expansion runs in layers: ExpandEnvironmentPath copies, ExpandEnvironmentPathInPlace adds the
// "%APPDATA%" step, and ExpandPercentVariables does the scanning.
template <class Str>
Str ExcludeTrailing(const Str& Text, typename Str::value_type Ch) {
  // The empty test must come first, because back() on an empty text is undefined. One character
  // goes at most: "a//" gives "a/", and "/" alone gives an empty text.
  if (!Text.empty() && Text.back() == Ch) return Text.substr(0, Text.size() - 1);
  return Text;
}

template <class Str>
Str ExcludeLeading(const Str& Text, typename Str::value_type Ch) {
  if (!Text.empty() && Text.front() == Ch) return Text.substr(1);
  return Text;
}

template <class Str>
Str IncludeTrailing(const Str& Text, typename Str::value_type Ch) {
  if (!Text.empty() && Text.back() == Ch) return Text;
  return Text + Ch;
}

// Works on a copy, so the caller's text stays as it was. Replaced may be null; when given it is
// written on both outcomes, so the caller need not initialise it.
template <class Str>
Str SlashesToBackslashesT(const Str& Text, bool* Replaced) {
  Str R = Text;
  bool Any = false;
  for (auto& C : R) {
    if (C == '/') {
      C = '\\';
      Any = true;
    }
  }
  if (Replaced) *Replaced = Any;
  return R;
}

template <class Str>
int32_t CountPathDelimitersT(const Str& Text) {
  return static_cast<int32_t>(
      std::count_if(Text.begin(), Text.end(), [](auto C) { return C == '/' || C == '\\'; }));
}

template <class Str>
Str TrimTrailingLineBreaksT(const Str& Text) {
  // N is unsigned, so N > 0 has to be tested before Text[N - 1] is read. Breaks inside the text
  // stay: "a\nb\r\n" gives "a\nb", and a text of breaks alone becomes empty.
  size_t N = Text.size();
  while (N > 0 && (Text[N - 1] == '\r' || Text[N - 1] == '\n')) --N;
  return Text.substr(0, N);
}

template <class Str>
Str WithoutQuery(const Str& URL) {
  const size_t Q = URL.find('?');
  return Q == Str::npos ? URL : URL.substr(0, Q);
}

template <class Str>
Str ExtractURLLastPartT(const Str& URL) {
  const size_t Q = URL.find('?');
  // The query is cut off first so that a "/" inside it cannot be taken for the last one of the
  // path. The inner call gets a text without "?", so the recursion is one level deep.
  if (Q != Str::npos) return ExtractURLLastPartT(URL.substr(0, Q)) + URL.substr(Q);
  const size_t Slash = URL.rfind('/');
  return Slash == Str::npos ? URL : URL.substr(Slash + 1);
}

template <class Str>
Str ExtractURLFolderPartT(const Str& URL) {
  const Str Path = WithoutQuery(URL);
  const size_t Slash = Path.rfind('/');
  return Slash == Str::npos ? Str() : Path.substr(0, Slash + 1);
}

template <class Str>
Str ExtractURLFileExtT(const Str& URL) {
  const Str Path = WithoutQuery(URL);
  for (size_t I = Path.size(); I > 0; --I) {
    if (Path[I - 1] == '.') return Path.substr(I - 1);
    if (Path[I - 1] == '/') break;
  }
  return Str();
}

// Compares the whole extension with its dot, so the caller must pass it upper-cased; an empty
// extension matches nothing.
bool IsScriptExt(const std::string& UpperExt) {
  return UpperExt == ".CGI" || UpperExt == ".PHP" || UpperExt == ".ASPX";
}

bool IsPageExt(const std::string& UpperExt) {
  return UpperExt == ".HTM" || UpperExt == ".HTML" || IsScriptExt(UpperExt);
}

std::string UpperExtOf(const std::string& URL) { return UpperCaseAscii(ExtractURLFileExt(URL)); }

// The wide extension is turned into UTF-8 after upper-casing, so that both forms share the lists
// in IsScriptExt and IsPageExt.
std::string UpperExtOfW(const WideString& URL) {
  return WideToUtf8(UpperCaseWide(ExtractURLFileExtW(URL)));
}

}  // namespace

std::string ExcludeTrailingSlash(const std::string& Text) { return ExcludeTrailing(Text, '/'); }
std::string ExcludeTrailingBackslash(const std::string& Text) { return ExcludeTrailing(Text, '\\'); }
std::string ExcludeLeadingSlash(const std::string& Text) { return ExcludeLeading(Text, '/'); }
std::string ExcludeLeadingBackslash(const std::string& Text) { return ExcludeLeading(Text, '\\'); }
WideString ExcludeTrailingSlashW(const WideString& Text) { return ExcludeTrailing(Text, u'/'); }
WideString ExcludeTrailingPathDelimW(const WideString& Text) { return ExcludeTrailing(Text, u'/'); }
WideString ExcludeTrailingBackslashW(const WideString& Text) { return ExcludeTrailing(Text, u'\\'); }
WideString ExcludeLeadingSlashW(const WideString& Text) { return ExcludeLeading(Text, u'/'); }
WideString ExcludeLeadingBackslashW(const WideString& Text) { return ExcludeLeading(Text, u'\\'); }
WideString IncludeTrailingSlashW(const WideString& Text) { return IncludeTrailing(Text, u'/'); }
WideString IncludeTrailingBackslashW(const WideString& Text) { return IncludeTrailing(Text, u'\\'); }

bool IsSlashAt(const WideString& Text, int32_t Index) {
  // Index counts from 1. Both range tests stand before the access, so 0, negative values and
  // positions past the end give false without reading the text.
  return Index >= 1 && static_cast<size_t>(Index) <= Text.size() && Text[Index - 1] == u'/';
}

std::string SlashesToBackslashes(const std::string& Text, bool* Replaced) {
  return SlashesToBackslashesT(Text, Replaced);
}
WideString SlashesToBackslashesW(const WideString& Text, bool* Replaced) {
  return SlashesToBackslashesT(Text, Replaced);
}

int32_t CountPathDelimiters(const std::string& Text) { return CountPathDelimitersT(Text); }
int32_t CountPathDelimitersW(const WideString& Text) { return CountPathDelimitersT(Text); }

std::string TrimTrailingLineBreaks(const std::string& Text) { return TrimTrailingLineBreaksT(Text); }
WideString TrimTrailingLineBreaksW(const WideString& Text) { return TrimTrailingLineBreaksT(Text); }

bool IsBucketBeforeAt(const std::string& Scheme, const std::string& HostPart) {
  const bool S3 = Scheme.size() == 2 && (Scheme[0] == 's' || Scheme[0] == 'S') && Scheme[1] == '3';
  const bool Azure = Scheme.size() == 2 && (Scheme[0] == 'a' || Scheme[0] == 'A') && (Scheme[1] == 'z' || Scheme[1] == 'Z');
  if (!S3 && !Azure) return false;
  if (HostPart.empty()) return false;
  // The cast to unsigned char is needed because isalnum is undefined for negative values, which
  // bytes above 127 have where char is signed.
  for (const char C : HostPart)
    if (!std::isalnum(static_cast<unsigned char>(C)) && C != '-' && C != '.' && C != '_') return false;
  return true;
}

std::string ExtractURLLastPart(const std::string& URL) { return ExtractURLLastPartT(URL); }

std::string EncodeURLPath(const std::string& Path, bool EncodeSlash) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string Out;
  Out.reserve(Path.size());
  for (const char Ch : Path) {
    // Unsigned, so that a byte above 127 gives digit indexes 0 to 15 below; a negative char would
    // index outside kDigits. The byte 0xC3 becomes "%C3".
    const unsigned char C = static_cast<unsigned char>(Ch);
    const bool Unreserved = (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') ||
                            C == '-' || C == '.' || C == '_' || C == '~';
    // "%" is not in the unreserved set, so encoding a text twice changes it again: " " gives
    // "%20", then "%2520". Encode each name once.
    if (Unreserved || (C == '/' && !EncodeSlash)) {
      Out += Ch;
    } else {
      Out += '%';
      Out += kDigits[C >> 4];
      Out += kDigits[C & 15];
    }
  }
  return Out;
}

std::string PercentDecodeOnce(const std::string& Text) {
  const auto Hex = [](char C) -> int {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
  };
  std::string Out;
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size(); ++I) {
    // Both digits must exist and be hexadecimal, otherwise the "%" is copied as a plain character:
    // "5%" and "%zz" stay. Output is not scanned again, so "%2541" gives "%41" and not "A".
    if (Text[I] == '%' && I + 2 < Text.size() && Hex(Text[I + 1]) >= 0 && Hex(Text[I + 2]) >= 0) {
      Out += static_cast<char>(Hex(Text[I + 1]) * 16 + Hex(Text[I + 2]));
      I += 2;
    } else {
      Out += Text[I];
    }
  }
  return Out;
}

bool DecodeURLPathSegments(const std::string& Path, std::string& Decoded) {
  // Cleared before Path is read, so Path and Decoded must not be the same object.
  Decoded.clear();
  bool Ok = true;
  for (size_t Start = 0;;) {
    const size_t Slash = Path.find('/', Start);
    // Splitting comes before decoding. The other way round, a "/" from "%2F" would look like a
    // real separator and the test below could not find it.
    const std::string Segment =
        PercentDecodeOnce(Path.substr(Start, Slash == std::string::npos ? std::string::npos : Slash - Start));
    // The length 2 is given because a string built from the literal alone would end before the
    // NUL. The loop goes on after a hit, so Decoded holds the whole decoded path even when the
    // result is false.
    if (Segment.find_first_of(std::string("/\0", 2)) != std::string::npos) Ok = false;
    Decoded += Segment;
    if (Slash == std::string::npos) break;
    Decoded += '/';
    Start = Slash + 1;
  }
  return Ok;
}
WideString ExtractURLLastPartW(const WideString& URL) { return ExtractURLLastPartT(URL); }
std::string ExtractURLFolderPart(const std::string& URL) { return ExtractURLFolderPartT(URL); }
WideString ExtractURLFolderPartW(const WideString& URL) { return ExtractURLFolderPartT(URL); }
std::string ExtractURLFileExt(const std::string& URL) { return ExtractURLFileExtT(URL); }
WideString ExtractURLFileExtW(const WideString& URL) { return ExtractURLFileExtT(URL); }

bool IsScriptURL(const std::string& URL) { return IsScriptExt(UpperExtOf(URL)); }
bool IsScriptURLW(const WideString& URL) { return IsScriptExt(UpperExtOfW(URL)); }
bool IsHTMLPageURL(const std::string& URL) { return IsPageExt(UpperExtOf(URL)); }
bool IsHTMLPageURLW(const WideString& URL) { return IsPageExt(UpperExtOfW(URL)); }

std::string HTTPSToHTTP(const std::string& URL) {
  // substr(0, 6) simply gives less for a shorter URL, so no length test is needed.
  if (UpperCaseAscii(URL.substr(0, 6)) == "HTTPS:") return "http:" + URL.substr(6);
  return URL;
}

std::string RemovePortFromURL(const std::string& URL) {
  // 1-based positions as in the rule: P at "://", E at the first "/" after
  // the host (or one past the end); the port is the digits right before E.
  const int64_t Len = static_cast<int64_t>(URL.size());
  const size_t Found = URL.find("://");
  const int64_t P = Found == std::string::npos ? 0 : static_cast<int64_t>(Found) + 1;
  // P + 2 as a 0-based index is the first character after "://", so the slashes of the scheme are
  // not taken for the end of the host.
  const size_t Slash = URL.find('/', static_cast<size_t>(P + 2));
  const int64_t E = Slash == std::string::npos ? Len + 1 : static_cast<int64_t>(Slash) + 1;
  for (int64_t I = E - 1; I > P + 3 && I >= E - 6; --I) {
    const char C = URL[static_cast<size_t>(I - 1)];
    if (C == ':') {
      const std::string Digits = URL.substr(static_cast<size_t>(I), static_cast<size_t>(E - I - 1));
      if (!Digits.empty() && Digits.size() <= 5) {
        // stol cannot throw here: the loop has passed only digits, and there are one to five of
        // them. Port 0 fails the next test and leaves the URL unchanged.
        const long Port = std::stol(Digits);
        if (Port > 0 && Port < 100000) {
          return URL.substr(0, static_cast<size_t>(I - 1)) + URL.substr(static_cast<size_t>(E - 1));
        }
      }
      break;
    }
    if (C < '0' || C > '9') break;
  }
  return URL;
}

bool ExpandPercentVariables(std::string& Text) {
  // A reference to a variable without a value stays as it stands, and the
  // search goes on after its closing "%": a folder or share name may hold "%"
  // of its own ("50% off", "%20"), and two of them must not cut the name.
  // Each counted replacement removes two "%" and adds none, and each kept
  // reference moves the search on, so this ends.
  bool Changed = false;
  size_t From = 0;
  while (!Text.empty()) {
    const size_t I = Text.find('%', From);
    if (I == std::string::npos) break;
    const size_t J = Text.find('%', I + 1);
    if (J == std::string::npos || J == I + 1) break;
    const std::string Value = GetEnvironmentVar(Text.substr(I + 1, J - I - 1));
    // With no variable named "20b", "a%20b%20c" keeps its first pair, the search resumes after the
    // second "%", finds no other, and the text stays whole.
    if (Value.empty()) {
      From = J + 1;
      continue;
    }
    Text.replace(I, J - I + 1, Value);
    // Going on would be unbounded for a variable whose value names itself, such as A holding
    // "%A%". Changed keeps what earlier replacements set.
    if (Value.find('%') != std::string::npos) break;
    Changed = true;
    From = 0;
  }
  return Changed;
}

bool ExpandPercentVariablesW(WideString& Text) {
  std::string Utf8 = WideToUtf8(Text);
  // A false result discards the UTF-8 copy, including a value with "%" that was inserted but not
  // counted.
  if (!ExpandPercentVariables(Utf8)) return false;
  Text = Utf8ToWide(Utf8);
  return true;
}

bool ExpandEnvironmentPathInPlace(WideString& Path) {
  bool Changed = ExpandPercentVariablesW(Path);
  // The reference is still there when the environment has no value for APPDATA, since the first
  // step keeps such references. This fallback therefore has to run second, and a set variable wins
  // over it.
  if (Path.find(u"%APPDATA%") != WideString::npos) {
    // The folder text cannot bring "%APPDATA%" back: a HOME value holding "%"
    // is not taken over by ExpandPercentVariablesW.
    const WideString AppData = Utf8ToWide(GetAppDataFolder());
    (void)ReplaceTextMatchCaseW(Path, u"%APPDATA%", AppData, false, false);
    Changed = true;
  }
  return Changed;
}

WideString ExpandEnvironmentPath(const WideString& Path) {
  WideString R = Path;
  ExpandEnvironmentPathInPlace(R);
  return R;
}
