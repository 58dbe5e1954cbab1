// Fuzzes the splitting and cutting of logins in URLs with two properties.
// Round trip: splitting what InsertURLCredentials makes of a split URL and
// its login gives the same URL and login (any input with a login; the path
// untouched). No password left:
// a URL built from the input's user name, password, host and path, in the
// stored or the older form, shows no character of the password once cut for
// a log line or shown as a display path.
//
// Input: a first byte (bit 0 the older "@" form, bits 1-2 the scheme, bit 3 a
// port, bit 4 text around the URL), then user, password, host and path
// separated by line feeds. Every letter, digit and host character of the
// password is written as "*", which no other part holds, so that a "*" left
// over is a leaked password. User names hold no ":" (it would end them).
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxExceptionReport.h"
#include "tests/fuzz/FuzzInput.h"

namespace {

void RoundTrip(const WideString& Path) {
  WideString Url, Login, Again, AgainLogin;
  SplitURLCredentials(Path, Url, Login);
  if (Login.empty()) return;  // nothing to put back: the split URL stands alone
  SplitURLCredentials(InsertURLCredentials(Url, Login), Again, AgainLogin);
  if (Again != Url || AgainLogin != Login) std::abort();
}

std::string Keep(const std::string& In, const char* Without) {
  std::string Out;
  for (const char C : In)
    if (C != '\0' && C != '\r' && C != '\n' && C != '*' && C != '{' && C != '}' && !std::strchr(Without, C)) Out += C;
  return Out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text = fuzz::Text(Data, Size);
  RoundTrip(Utf8ToWide(Text));
  if (Size == 0) return 0;
  const uint8_t Flags = Data[0];
  auto [User, Rest] = fuzz::SplitAtLine(Text.substr(1));
  auto [Password, Rest2] = fuzz::SplitAtLine(Rest);
  auto [Host, Path] = fuzz::SplitAtLine(Rest2);
  User = Keep(User, ":");
  std::string Secret = "*";
  for (const char C : Keep(Password, "")) {
    const auto U = static_cast<unsigned char>(C);
    Secret += std::isalnum(U) || U >= 0x80 || C == '.' || C == '-' || C == '_' || C == '%' || C == '+' ? '*' : C;
  }
  std::string Name;
  for (const char C : Host)
    if (std::isalnum(static_cast<unsigned char>(C))) Name += static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  if (Name.empty()) Name = "h";
  if (Flags & 8) Name += ":2121";
  Path = Keep(Path, "");
  if (!Path.empty() && Path[0] != '/') Path.insert(0, "/");
  static const char* const kSchemes[] = {"ftp://", "sftp://", "https://", "S3://"};
  const std::string Login = User + ":" + Secret;
  const std::string Url = std::string(kSchemes[(Flags >> 1) & 3]) + Login +
                          ((Flags & 1) ? "@" : "{.:CRED:.}") + Name + Path;
  const std::string Line = (Flags & 16) ? "Copy \"" + Url + "\" failed: see ftp://other/x@y" : Url;
  if (RemoveUrlCredentials(Line).find('*') != std::string::npos) std::abort();
  if (DisplayPathUTF8(Utf8ToWide(Url), false).find('*') != std::string::npos) std::abort();
  RoundTrip(Utf8ToWide(Url));
  // The stored form splits into exactly its parts.
  if (!(Flags & 1)) {
    WideString Split, Credentials;
    SplitURLCredentials(Utf8ToWide(Url), Split, Credentials);
    if (WideToUtf8(Credentials) != Login || WideToUtf8(Split) != std::string(kSchemes[(Flags >> 1) & 3]) + Name + Path)
      std::abort();
  }
  return 0;
}
