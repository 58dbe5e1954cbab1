// Markup escapes, line-break conversions, the stored command line and the
// environment lookup. Relies on the replace routines of the search topic and
// on Basics for the plain deletions.
#include "foundation/NxAnsiStringUtils_markup.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include <unistd.h>

#include "foundation/Basics.h"
#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxAnsiStringUtils_search.h"
#include "foundation/NxGlobal.h"
#include "platform/Process.h"

namespace {

// Guards the stored command line and the configured temporary folder.
std::mutex& StateMutex() {
  static std::mutex M;
  return M;
}

struct CommandLineState {
  bool Set = false;
  std::vector<std::string> Items;  // program path first
};

CommandLineState& CommandLine() {
  static CommandLineState State;
  return State;
}

WideString& TempFolderSlot() {
  static WideString Folder;
  return Folder;
}

// The command line the kernel recorded for this process, for a program that
// has not called SetCommandLine. A plain file read of /proc; no system call
// beyond what the C++ library makes.
std::vector<std::string> ReadProcCommandLine() {
  std::ifstream In("/proc/self/cmdline", std::ios::binary);
  const std::string All((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  std::vector<std::string> Items;
  size_t Start = 0;
  while (Start < All.size()) {
    size_t End = All.find('\0', Start);
    if (End == std::string::npos) End = All.size();
    Items.push_back(All.substr(Start, End - Start));
    Start = End + 1;
  }
  return Items;
}

std::vector<std::string> CommandLineItems() {
  std::lock_guard<std::mutex> Lock(StateMutex());
  CommandLineState& State = CommandLine();
  if (!State.Set) {
    State.Items = ReadProcCommandLine();
    State.Set = true;
  }
  return State.Items;
}

std::string EnvValue(const char* Name) {
  const char* V = std::getenv(Name);
  return V == nullptr ? std::string() : std::string(V);
}

// The run-time library's temporary folder: TEMP, else TMP, else the system's
// own TMPDIR, else "/tmp/", always ending in "/". (Without TMPDIR here a
// process given only TMPDIR, as from cron or a session, wrote into /tmp.)
std::string RuntimeTempFolder() {
  std::string T = EnvValue("TEMP");
  if (T.empty()) T = EnvValue("TMP");
  if (T.empty()) T = EnvValue("TMPDIR");
  if (T.empty()) T = "/tmp/";
  if (T.back() != '/') T += '/';
  return T;
}

// Inserts Insert before every Before character; inserted text is not looked at.
template <typename Str>
Str InsertBefore(const Str& S, typename Str::value_type Before, const Str& Insert) {
  Str R;
  R.reserve(S.size());
  for (const auto C : S) {
    if (C == Before) R += Insert;
    R += C;
  }
  return R;
}

}  // namespace

std::string CutUtf8(const std::string& S, size_t Max) {
  if (S.size() <= Max) return S;
  size_t Cut = Max;
  while (Cut > 0 && (static_cast<unsigned char>(S[Cut]) & 0xC0) == 0x80) --Cut;
  return S.substr(0, Cut);
}

// ---- Markup -------------------------------------------------------------------

std::string EscapeXml(const std::string& S) {
  std::string R;
  R.reserve(S.size() + S.size() / 8);
  for (size_t I = 0; I < S.size(); ++I) {
    const char C = S[I];
    switch (C) {
      case '&': R += "&amp;"; break;
      case '<': R += "&lt;"; break;
      case '>': R += "&gt;"; break;
      case '\'': R += "&apos;"; break;
      case '"': R += "&quot;"; break;
      case '\r':
        if (I + 1 < S.size() && S[I + 1] == '\n') ++I;
        R += ';';
        break;
      case '\n': R += ';'; break;
      default: R += C;
    }
  }
  return R;
}

std::string EscapeXmlW(const WideString& S) {
  // Only ASCII characters change, so escaping the UTF-8 form is the same.
  return EscapeXml(WideToUtf8(S));
}

std::string HtmlLink(const std::string& Text, const std::string& Target) {
  return "<a href=\"" + (Target.empty() ? Text : Target) + "\">" + Text + "</a>";
}

WideString HtmlLinkW(const WideString& Text, const WideString& Target) {
  return u"<a href=\"" + (Target.empty() ? Text : Target) + u"\">" + Text + u"</a>";
}

std::string NewLinesToBR(const std::string& S) { return InsertBefore<std::string>(S, '\n', "<br>"); }
WideString NewLinesToBRW(const WideString& S) { return InsertBefore<WideString>(S, u'\n', u"<br>"); }

std::string DoubleQuotes(const std::string& S) { return InsertBefore<std::string>(S, '"', "\""); }
WideString DoubleQuotesW(const WideString& S) { return InsertBefore<WideString>(S, u'"', u"\""); }

std::string StripAmpersands(const std::string& S) { return RemoveAmpersands(S); }

// ---- Line breaks --------------------------------------------------------------

std::string LFToCRLF(const std::string& S) { return InsertBefore<std::string>(S, '\n', "\r"); }
WideString LFToCRLFW(const WideString& S) { return InsertBefore<WideString>(S, u'\n', u"\r"); }

namespace {

// Every occurrence replaced, left to right, without searching replacements.
std::string ReplacedEvery(std::string S, const std::string& Find, const std::string& Repl) {
  (void)ReplaceUnlessFollowedBy(S, Find, Repl, "");
  return S;
}
WideString ReplacedEvery(WideString S, const WideString& Find, const WideString& Repl) {
  (void)ReplaceUnlessFollowedByW(S, Find, Repl, u"");
  return S;
}

}  // namespace

std::string LinesToCommas(const std::string& S) { return ReplacedEvery(S, "\r\n", ","); }
WideString LinesToCommasW(const WideString& S) { return ReplacedEvery(S, u"\r\n", u","); }
std::string CommasToLines(const std::string& S) { return ReplacedEvery(S, ",", "\r\n"); }
WideString CommasToLinesW(const WideString& S) { return ReplacedEvery(S, u",", u"\r\n"); }

// One pass from left to right: a CR or LF just written is never joined with
// the next character into a new pair, so "a CR LF LF b" keeps both lines
// (a search from the start after each step would eat the second LF).
bool CRLFToCR(std::string& S) { return ReplaceUnlessFollowedBy(S, "\r\n", "\r", ""); }
bool CRLFToCRW(WideString& S) { return ReplaceUnlessFollowedByW(S, u"\r\n", u"\r", u""); }
bool CRLFToLF(std::string& S) { return ReplaceUnlessFollowedBy(S, "\r\n", "\n", ""); }
bool CRLFToLFW(WideString& S) { return ReplaceUnlessFollowedByW(S, u"\r\n", u"\n", u""); }

// ---- Command line and environment ---------------------------------------------

namespace {

// argv[0] as a path that still names the program after a change of folder:
// a bare name was found on PATH (the kernel knows where), a relative path
// is taken from the folder the program was started in. A link the user
// started keeps its own place, so the programs beside it are found there.
std::string ProgramPathOf(const std::string& Argv0) {
  if (Argv0.empty() || Argv0.front() == '/') return Argv0;
  if (Argv0.find('/') == std::string::npos) {
    const std::string Exe = CurrentExecutablePath();
    return Exe.empty() ? Argv0 : Exe;
  }
  std::string Cwd(4096, '\0');
  if (::getcwd(Cwd.data(), Cwd.size()) == nullptr) return Argv0;
  Cwd.resize(std::char_traits<char>::length(Cwd.c_str()));
  std::string Relative = Argv0;
  while (Relative.compare(0, 2, "./") == 0) Relative.erase(0, 2);
  return (Cwd == "/" ? std::string() : Cwd) + "/" + Relative;
}

}  // namespace

void SetCommandLine(int Argc, const char* const* Argv) {
  std::vector<std::string> Items;
  for (int I = 0; I < Argc && Argv != nullptr; ++I) Items.emplace_back(Argv[I] != nullptr ? Argv[I] : "");
  if (!Items.empty()) Items.front() = ProgramPathOf(Items.front());
  SetCommandLineArgs(Items);
}

void SetCommandLineArgs(const std::vector<std::string>& ProgramAndParams) {
  std::lock_guard<std::mutex> Lock(StateMutex());
  CommandLine().Items = ProgramAndParams;
  CommandLine().Set = true;
}

std::string CommandLineProgram() {
  const std::vector<std::string> Items = CommandLineItems();
  return Items.empty() ? std::string() : Items.front();
}

std::string CommandLineProgramFolder() {
  const std::string Program = CommandLineProgram();
  const size_t Slash = Program.rfind('/');
  return Slash == std::string::npos ? std::string("./") : Program.substr(0, Slash + 1);
}

std::vector<std::string> CommandLineParams() {
  std::vector<std::string> Items = CommandLineItems();
  if (!Items.empty()) Items.erase(Items.begin());
  return Items;
}

std::string GetEnvironmentVar(const std::string& Name) {
  if (Name.empty()) return std::string();
  if (Name == "TEMP" || Name == "TMP" || Name == "tmp" || Name == "temp") {
    const WideString Configured = ConfiguredTempFolder();
    if (!Configured.empty()) return WideToUtf8(Configured);
  }
  for (const std::string& Param : CommandLineParams()) {
    if (Param.size() > Name.size() && Param[Name.size()] == '=' &&
        UpperCaseAscii(Param.substr(0, Name.size())) == UpperCaseAscii(Name))
      return CutUtf8(Param.substr(Name.size() + 1), 255);
  }
  std::string Value = EnvValue(Name.c_str());
  if (Value.empty()) {
    const std::string Upper = UpperCaseAscii(Name);
    if (Upper == "TMP" || Upper == "TEMP") Value = RuntimeTempFolder();
  }
  return Value;
}

std::string GetEnvironmentVarW(const WideString& Name) { return GetEnvironmentVar(WideToUtf8(Name)); }

WideString ConfiguredTempFolder() {
  std::lock_guard<std::mutex> Lock(StateMutex());
  return TempFolderSlot();
}

void SetConfiguredTempFolder(const WideString& Folder) {
  std::lock_guard<std::mutex> Lock(StateMutex());
  TempFolderSlot() = Folder;
}

void NxAnsiStringUtilsStartup() {
  CheckPoint("NxAnsiStringUtils.ini");
  // Cleared first so that the lookup goes to the command line and the
  // environment, not to a value left from an earlier start-up.
  SetConfiguredTempFolder(WideString());
  SetConfiguredTempFolder(Utf8ToWide(GetEnvironmentVar("TEMP")));
  CheckPoint("NxAnsiStringUtils.ini done");
}

void NxAnsiStringUtilsShutdown() { SetConfiguredTempFolder(WideString()); }
