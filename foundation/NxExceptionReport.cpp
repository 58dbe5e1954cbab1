// The exception report. The exceptions log is opened through platform/ rather
// than the text-log class: it must be created with mode 0600 and never
// through a symbolic link; each report goes out in one appending write so
// that reports of two threads do not mix line by line.
#include "foundation/NxExceptionReport.h"

#include <cxxabi.h>
#include <fcntl.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <vector>

#include "foundation/Basics.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_filequeries.h"
#include "foundation/NxUtils_urltext.h"
#include "foundation/UserIO.h"
#include "platform/PosixFile.h"

namespace {

std::mutex gFolderMutex;
std::string gFolder = "%TEMP%";

// The address a report shows: the raise address (not known here, so 0)
// less the image base 401000, modulo 2^32.
constexpr uint32_t kReportAddress = static_cast<uint32_t>(0u - 0x401000u);

constexpr char kCredentialsMarker[] = "{.:CRED:.}";

char LowerAscii(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; }

bool NameSpeaksOfSecret(const std::string& Name) {
  std::string Lower;
  for (const char C : Name) Lower += LowerAscii(C);
  for (const char* Word : {"pass", "pwd", "key", "secret", "token", "cred", "auth"})
    if (Lower.find(Word) != std::string::npos) return true;
  return false;
}

std::string ReportLinesHead(const std::exception& E) {
  std::string When;
  try {
    const TFormatSettings& S = DefaultFormatSettings();
    When = FormatDateTime(S.ShortDateFormat + " " + S.LongTimeFormat, NowLocal(), S);
  } catch (...) {
    When = "?";
  }
  return "Application Error At " + DWordToHex(kReportAddress) + " on " + When;
}

std::string ExceptionLine(const std::exception& E) {
  return "Exception " + ExceptionClassName(E) + ": " + RemoveUrlCredentials(E.what());
}

std::string ExecutableLine() { return "Executable: " + CommandLineProgram(); }

std::string SizeLine() {
  int64_t Size = -1;
  try {
    Size = GetFileSizeW(Utf8ToWide(CommandLineProgram()));
  } catch (...) {
  }
  return "Size: " + std::to_string(Size);
}

std::vector<std::string> ParameterLines() {
  std::vector<std::string> Lines;
  for (const std::string& Param : CommandLineParams()) Lines.push_back("Parameter: " + RedactArgument(Param));
  return Lines;
}

// The exceptions log's path; an empty folder (after the program's end) falls
// back to the temporary folder rather than the file-system root.
std::string ExceptionLogPath() {
  std::string Folder = ExceptionLogFolder();
  if (Folder.empty()) Folder = "%TEMP%";
  std::string Path = WideToUtf8(ExpandEnvironmentPath(Utf8ToWide(Folder)));
  if (Path.empty() || Path.back() != '/') Path += '/';
  Path += ExceptionLogName;
  if (Path.size() > 255) Path.resize(255);
  return Path;
}

}  // namespace

std::string ExceptionLogFolder() {
  std::lock_guard<std::mutex> Lock(gFolderMutex);
  return gFolder;
}

void SetExceptionLogFolder(const std::string& Folder) {
  std::lock_guard<std::mutex> Lock(gFolderMutex);
  gFolder = Folder;
}

std::string ExceptionClassName(const std::exception& E) {
  const char* Mangled = typeid(E).name();
  int Status = 0;
  std::unique_ptr<char, void (*)(void*)> Demangled(abi::__cxa_demangle(Mangled, nullptr, nullptr, &Status),
                                                   std::free);
  return Status == 0 && Demangled ? std::string(Demangled.get()) : std::string(Mangled);
}

bool IsExpectedFailure(const std::exception& E) {
  if (dynamic_cast<const SoftException*>(&E) != nullptr) return true;
  // The class's own name, without the namespaces it is declared in.
  const std::string Name = ExceptionClassName(E);
  const size_t Scope = Name.rfind("::");
  return (Scope == std::string::npos ? Name : Name.substr(Scope + 2)) == "EIdConnClosedGracefully";
}

namespace {

constexpr size_t kMarkerLength = sizeof kCredentialsMarker - 1;

bool IsLineBreak(char C) { return C == '\r' || C == '\n'; }
bool IsBlankChar(char C) { return C == ' ' || C == '\t'; }

// Whether the "/" at P stands alone, not as part of a "://".
bool IsStandaloneSlash(const std::string& S, size_t P) {
  if (P >= 1 && S[P - 1] == ':' && P + 1 < S.size() && S[P + 1] == '/') return false;
  if (P >= 2 && S[P - 2] == ':' && S[P - 1] == '/') return false;
  return true;
}

// The first "/" in [From, To) that is not part of a "://"; npos when none.
size_t FirstStandaloneSlash(const std::string& S, size_t From, size_t To) {
  for (size_t P = S.find('/', From); P != std::string::npos && P < To; P = S.find('/', P + 1))
    if (IsStandaloneSlash(S, P)) return P;
  return std::string::npos;
}

// Whether the "://" at P begins a URL of its own: its scheme stands at the
// start of the segment, or after a blank, a quote or a separator.
bool BeginsUrl(const std::string& S, size_t P, size_t SegmentStart) {
  size_t B = P;
  while (B > SegmentStart && (std::isalnum(static_cast<unsigned char>(S[B - 1])) || S[B - 1] == '+' ||
                              S[B - 1] == '-' || S[B - 1] == '.'))
    --B;
  if (B == P) return false;
  if (B == SegmentStart) return true;
  const char C = S[B - 1];
  return IsBlankChar(C) || C == '"' || C == '\'' || C == '(' || C == '<' || C == '=' || C == ',';
}

// Where the login of the marker at M begins. Logins may hold blanks, tabs,
// "/" and even "://", so the scheme that owns the marker is chosen with care:
// the first "://" of the segment when only credentials can stand between it
// and the marker; otherwise a later URL whose login holds no blank and no
// "/" (so that "ftp://host/a to sftp://u:p{marker}h" keeps its first URL);
// when in doubt, the first "://" again, since cutting too much is better
// than showing a password.
size_t MarkerLoginStart(const std::string& S, size_t SegmentStart, size_t M) {
  std::vector<size_t> Schemes;
  for (size_t P = S.find("://", SegmentStart); P != std::string::npos && P + 3 <= M; P = S.find("://", P + 1))
    Schemes.push_back(P);
  if (Schemes.empty()) {
    // No scheme: the login runs back to a "=" or a quote, else to the
    // segment's start; a blank may belong to it.
    const size_t B = S.find_last_of("=\"'", M);
    return (B == std::string::npos || B < SegmentStart) ? SegmentStart : B + 1;
  }
  auto LoginIsPlain = [&](size_t From, bool NoBlanks) {
    if (FirstStandaloneSlash(S, From, M) != std::string::npos) return false;
    if (NoBlanks)
      for (size_t I = From; I < M; ++I)
        if (IsBlankChar(S[I])) return false;
    return true;
  };
  if (LoginIsPlain(Schemes[0] + 3, false)) return Schemes[0] + 3;
  for (size_t I = 1; I < Schemes.size(); ++I)
    if (BeginsUrl(S, Schemes[I], SegmentStart) && LoginIsPlain(Schemes[I] + 3, true)) return Schemes[I] + 3;
  return Schemes[0] + 3;
}

// Whether the ":" at P is part of a "://".
bool InSchemeEnd(const std::string& S, size_t P) { return S.compare(P, 3, "://") == 0; }

// Whether the ":" at P is a port's: digits follow it up to a "/", a blank, a
// quote or To.
bool IsPortColon(const std::string& S, size_t P, size_t To) {
  size_t I = P + 1;
  while (I < To && std::isdigit(static_cast<unsigned char>(S[I]))) ++I;
  return I > P + 1 && (I == To || S[I] == '/' || IsBlankChar(S[I]) || S[I] == '"' || S[I] == '\'');
}

// The first ":" in [From, To) that separates a user name from a password:
// not part of "://" and not a port's. npos when none.
size_t PasswordColon(const std::string& S, size_t From, size_t To) {
  for (size_t P = S.find(':', From); P != std::string::npos && P < To; P = S.find(':', P + 1))
    if (!InSchemeEnd(S, P) && !IsPortColon(S, P, To)) return P;
  return std::string::npos;
}

// A host as a URL writes it: a name of letters, digits, ".", "-", "_", "%"
// or non-ASCII bytes holding at least one letter or digit, or a bracketed
// address, either followed by ":" and a port.
bool IsPlainHost(const std::string& S, size_t From, size_t To) {
  size_t End = To;
  const size_t Colon = S.rfind(':', To == 0 ? 0 : To - 1);
  if (Colon != std::string::npos && Colon >= From && IsPortColon(S, Colon, To)) End = Colon;
  if (End > From && S[From] == '[') {
    if (S[End - 1] != ']' || End - From < 3) return false;
    for (size_t I = From + 1; I + 1 < End; ++I)
      if (!std::isxdigit(static_cast<unsigned char>(S[I])) && S[I] != ':' && S[I] != '.') return false;
    return true;
  }
  bool Alnum = false;
  for (size_t I = From; I < End; ++I) {
    const auto C = static_cast<unsigned char>(S[I]);
    if (std::isalnum(C) || C >= 0x80)
      Alnum = true;
    else if (C != '.' && C != '-' && C != '_' && C != '%')
      return false;
  }
  return Alnum;
}

// The end of the host that follows the "@" at At: the first "/" that is no
// part of a "://", a blank or a quote, else LineEnd.
size_t HostEndAfter(const std::string& S, size_t At, size_t LineEnd) {
  size_t HostEnd = At + 1;
  while (HostEnd < LineEnd && !(S[HostEnd] == '/' && IsStandaloneSlash(S, HostEnd)) && !IsBlankChar(S[HostEnd]) &&
         S[HostEnd] != '"' && S[HostEnd] != '\'')
    ++HostEnd;
  return HostEnd;
}

// Whether [From, To) reads as an S3 endpoint rather than a bucket at the
// service's own host: a plain host with a port, a bracketed address, a name
// with a dot (which includes every IPv4 address) or "localhost".
bool IsS3Endpoint(const std::string& S, size_t From, size_t To) {
  if (!IsPlainHost(S, From, To)) return false;
  const std::string Host = S.substr(From, To - From);
  const size_t Colon = Host.rfind(':');
  if (Host[0] == '[' || (Colon != std::string::npos && IsPortColon(Host, Colon, Host.size()))) return true;
  return Host.find('.') != std::string::npos || Host == "localhost";
}

// Where the next URL of the line (a "://" that begins a URL of its own)
// starts after From: the start of its scheme; To when none does.
size_t NextUrlStart(const std::string& S, size_t From, size_t To, size_t LineStart) {
  for (size_t P = S.find("://", From); P != std::string::npos && P < To; P = S.find("://", P + 1)) {
    if (!BeginsUrl(S, P, LineStart)) continue;
    size_t B = P;
    while (B > From && (std::isalnum(static_cast<unsigned char>(S[B - 1])) || S[B - 1] == '+' || S[B - 1] == '-' ||
                        S[B - 1] == '.'))
      --B;
    return B;
  }
  return To;
}

// Cuts the older "user:password@host" login after the "://" that ends at
// Start; false when the text there holds none (UrlLoginEnd decides).
bool CutAtLogin(std::string& S, size_t Start) {
  const size_t At = UrlLoginEnd(S, Start);
  if (At == std::string::npos) return false;
  S.erase(Start, At + 1 - Start);
  return true;
}

}  // namespace

size_t UrlLoginEnd(const std::string& S, size_t Start) {
  size_t LineStart = Start, LineEnd = Start;
  while (LineStart > 0 && !IsLineBreak(S[LineStart - 1])) --LineStart;
  while (LineEnd < S.size() && !IsLineBreak(S[LineEnd])) ++LineEnd;
  size_t At = S.find('@', Start);
  if (At == std::string::npos || At >= LineEnd) return std::string::npos;
  // "S3://bucket@endpoint" (or "az://container@endpoint"): the "@" follows a
  // bucket, not a login; but not when another "@" follows in the same URL,
  // as in "S3://key:se@cret@bucket" or a user name that holds "@": then it
  // may be a login's, and is cut.
  size_t SchemeStart = Start >= 3 ? Start - 3 : 0;
  while (SchemeStart > LineStart && std::isalnum(static_cast<unsigned char>(S[SchemeStart - 1]))) --SchemeStart;
  const size_t UrlEnd = NextUrlStart(S, Start, LineEnd, LineStart);
  const size_t LaterAt = S.find('@', At + 1);
  if ((LaterAt == std::string::npos || LaterAt >= UrlEnd) && Start >= 3 &&
      IsBucketBeforeAt(S.substr(SchemeStart, Start - 3 - SchemeStart), S.substr(Start, At - Start)))
    return std::string::npos;
  // "host/path@...": the "@" belongs to the path, unless a ":" that is no
  // port's stands before a later "@" of this URL (a password, or a user
  // name with "/").
  if (FirstStandaloneSlash(S, Start, At) != std::string::npos) {
    const size_t Limit = NextUrlStart(S, Start, LineEnd, LineStart);
    const size_t Colon = PasswordColon(S, Start, Limit);
    if (Colon == std::string::npos) return std::string::npos;
    At = S.find('@', Colon);
    if (At == std::string::npos || At >= Limit) return std::string::npos;
  }
  for (;;) {
    // The host follows the last "@" before its end: the first "/", blank or
    // quote behind the login.
    const size_t HostEnd = HostEndAfter(S, At, LineEnd);
    At = S.rfind('@', HostEnd - 1);
    // A later "@" ends the login instead when what stands before it is no
    // host, or when a password's ":" follows before any other URL begins
    // (then the first "@" behind that ":").
    const size_t Next = S.find('@', HostEnd);
    if (Next == std::string::npos || Next >= LineEnd) break;
    if (!IsPlainHost(S, At + 1, HostEnd)) {
      At = Next;
      continue;
    }
    const size_t Limit = NextUrlStart(S, HostEnd, LineEnd, LineStart);
    const size_t Colon = PasswordColon(S, At + 1, Limit);
    if (Colon == std::string::npos) break;
    const size_t After = S.find('@', Colon);
    if (After == std::string::npos || After >= Limit) break;
    At = After;
  }
  // "s3://key:secret@bucket@endpoint/path" names an S3-compatible endpoint
  // after the bucket (and "az://" one after the container): when the host read above is an endpoint and a bucket
  // name stands between it and the "@" before it, the login ends at that
  // earlier "@". A host that is no endpoint keeps the reading above (the
  // bucket at the service's own host, the login reaching further).
  if (At > Start && Start >= 3) {
    const size_t Prev = S.rfind('@', At - 1);
    if (Prev != std::string::npos && Prev >= Start &&
        IsBucketBeforeAt(S.substr(SchemeStart, Start - 3 - SchemeStart), S.substr(Prev + 1, At - Prev - 1)) &&
        IsS3Endpoint(S, At + 1, HostEndAfter(S, At, LineEnd)))
      At = Prev;
  }
  return At;
}

std::string RemoveUrlCredentials(const std::string& Text) {
  std::string Out = Text;
  // The stored form: everything from the URL's "://" through the marker is
  // login. A login never spans lines or another login.
  size_t SegmentStart = 0;
  for (size_t M = Out.find(kCredentialsMarker); M != std::string::npos; M = Out.find(kCredentialsMarker, SegmentStart)) {
    size_t Seg = SegmentStart;
    for (size_t I = M; I > Seg; --I)
      if (IsLineBreak(Out[I - 1])) {
        Seg = I;
        break;
      }
    const size_t Start = MarkerLoginStart(Out, Seg, M);
    Out.erase(Start, M + kMarkerLength - Start);
    SegmentStart = Start;
  }
  // The older form, "scheme://user:password@host".
  for (size_t P = Out.find("://"); P != std::string::npos; P = Out.find("://", P + 3)) (void)CutAtLogin(Out, P + 3);
  return Out;
}

std::string RedactArgument(const std::string& Argument) {
  const std::string Clean = RemoveUrlCredentials(Argument);
  const size_t Eq = Clean.find('=');
  if (Eq != std::string::npos && NameSpeaksOfSecret(Clean.substr(0, Eq))) return Clean.substr(0, Eq + 1) + "***";
  return Clean;
}

std::string BuildExceptionReport(const std::exception& E, const std::string& Where) {
  if (IsExpectedFailure(E)) return RemoveUrlCredentials(E.what());
  std::vector<std::string> Lines = {ReportLinesHead(E), ExceptionLine(E), ExecutableLine(), SizeLine()};
  if (!Where.empty()) Lines.push_back(RemoveUrlCredentials(Where));
  for (std::string& P : ParameterLines()) Lines.push_back(std::move(P));
  std::string Text;
  for (const std::string& L : Lines) Text += L + "\r\n";
  return Text;
}

void WriteExceptionReport(const std::exception& E, const std::string& Where, TTextLog* Log) noexcept {
  try {
    std::vector<std::string> Lines;
    if (IsExpectedFailure(E)) {
      Lines.push_back(RemoveUrlCredentials(E.what()));
    } else {
      Lines = {ReportLinesHead(E), ExceptionLine(E), "Where: " + RemoveUrlCredentials(Where), ExecutableLine(),
               SizeLine()};
      for (std::string& P : ParameterLines()) Lines.push_back(std::move(P));
    }
    if (Log) {
      for (const std::string& L : Lines)
        if (!Log->WriteLn(L)) break;  // a failed write ends the report
      (void)IOResult();               // and its error is not left pending
      return;
    }
    const std::string Path = ExceptionLogPath();
    PosixFd Fd;
    if (OpenFile(Path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0600, Fd) != 0) return;
    std::string Text;
    for (const std::string& L : Lines) Text += L + "\n";
    (void)WriteAll(Fd.Get(), Text.data(), Text.size());
    (void)Fd.Close();  // a failure to close is ignored: the report is best effort
  } catch (...) {
    // Reporting never raises.
  }
}

void HandleCaughtException(const std::exception& E, const std::string& Where) {
  if (EnsureThreadLogFile())
    WriteExceptionReport(E, Where + " (soft exception in separate thread)", &ThreadLogContext.ProtocolLog);
  const std::string Text = RemoveUrlCredentials(E.what()) + "\r\n" + RemoveUrlCredentials(Where);
  if (IsMainThread()) {
    UserMessage(Text, false);
  } else if (RunLogOpen()) {
    (void)IOResult();
    if (!RunLog().Write(Text) || !RunLog().WriteLn()) {
      const int32_t Code = IOResult();
      throw EInOutError("I/O error " + std::to_string(Code) + " writing the run log", Code);
    }
  }
}

void ExceptionReportStartUp() {
  CheckPoint("NxExceptionReport ini");
  CheckPoint("NxExceptionReport ini done");
}

void ExceptionReportShutDown() { SetExceptionLogFolder(""); }
