// The exception report. The exceptions log is opened through platform/ rather
// than the text-log class: it must be created with mode 0600 and never
// through a symbolic link; each report goes out in one appending write so
// that reports of two threads do not mix line by line.
#include "foundation/NxExceptionReport.h"

#include <cxxabi.h>
#include <fcntl.h>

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

std::string RemoveUrlCredentials(const std::string& Text) {
  std::string Out = Text;
  size_t From = 0;
  for (;;) {
    const size_t Scheme = Out.find("://", From);
    if (Scheme == std::string::npos) break;
    const size_t Start = Scheme + 3;
    size_t End = Out.find_first_of(" \t\r\n\"'", Start);
    if (End == std::string::npos) End = Out.size();
    const size_t Marker = Out.find(kCredentialsMarker, Start);
    if (Marker != std::string::npos && Marker < End) {
      // The stored form: everything up to and including the marker is login.
      Out.erase(Start, Marker + sizeof kCredentialsMarker - 1 - Start);
    } else if (const size_t At = Out.find('@', Start); At != std::string::npos && At < End) {
      // user:password@host. A password may hold "/", so the login part is
      // the text before the "@" unless a "/" comes before any ":" (then the
      // "@" belongs to the path).
      const std::string Login = Out.substr(Start, At - Start);
      const size_t Slash = Login.find('/');
      const size_t Colon = Login.find(':');
      if (Slash == std::string::npos || (Colon != std::string::npos && Colon < Slash)) Out.erase(Start, At + 1 - Start);
    }
    From = Start;
  }
  // A marker outside a URL still ends a login part.
  for (size_t Marker; (Marker = Out.find(kCredentialsMarker)) != std::string::npos;) {
    size_t Begin = Out.find_last_of(" \t\"'=", Marker);
    Begin = Begin == std::string::npos ? 0 : Begin + 1;
    Out.erase(Begin, Marker + sizeof kCredentialsMarker - 1 - Begin);
  }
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
