// --help, --version and the refusal of unknown switches.
#include "foundation/ProgramSwitches.h"


#include <cstdio>

#include "foundation/NxAnsiStringUtils_compare.h"
#include "foundation/NxAnsiStringUtils_markup.h"
#include "platform/PosixFs.h"

namespace {

// Decides from the command line whether a program goes on, prints information or is refused.
// ServeProgramCommandLine first settles whether a shell word leads the parameters, then hands over
// to ServeInformationSwitches, which answers information requests before it checks values and then
// names. The Find functions and MisplacedShellWord only return a text, empty when there is nothing
// to object to; the two Serve functions do the printing. Their result is an exit status, or -1 to
// go on.
bool ItemExists(const std::string& Path) {
  PosixStat St;
  return StatPath(Path, false, St) == 0;
}

bool LooksLikeSwitch(const std::string& P) {
  if (P.size() < 2) return false;
  if (P[0] == '-') return true;
  if (P[0] != '/') return false;
  const size_t Eq = P.find('=');
  // Only the part before "=" is tested for "/", so "/INI=/home/x" is still a switch (name "INI"),
  // while "/tmp/a=b" has the name "tmp/a" and counts as a path.
  const std::string Name = P.substr(1, Eq == std::string::npos ? std::string::npos : Eq - 1);
  if (Name.empty() || Name.find('/') != std::string::npos) return false;  // a path
  // With "=" the disk is not consulted; without it, an existing "/tmp" is taken as a path and a
  // missing "/RUNX" as a switch.
  return Eq != std::string::npos || !ItemExists(P);
}

}  // namespace

std::string FindUnfitSwitchValue(const std::vector<std::string>& Params) {
  for (const std::string& P : Params) {
    if (UpperCaseAscii(P.substr(0, 5)) != "/INI=") continue;
    const std::string File = P.substr(5);
    if (File.empty()) return "/INI= needs the settings file's name";
    PosixStat St;
    // A failed status passes, so a settings file that does not exist is not refused here.
    if (StatPath(File, true, St) == 0 && IsFolderMode(St.st_mode))
      return P + " names a folder; give the settings file itself";
  }
  return std::string();
}

std::string FindUnknownSwitch(const std::vector<std::string>& Params,
                              const std::function<bool(const std::string&)>& IsKnown) {
  for (const std::string& P : Params) {
    if (!LooksLikeSwitch(P) || P == "--help" || P == "--version") continue;
    // IsKnown is asked only about "/" parameters; one starting with "-" is reported whatever
    // IsKnown would say. An empty IsKnown knows nothing.
    if (P[0] == '/' && IsKnown && IsKnown(P)) continue;
    return P;
  }
  return std::string();
}

int ServeInformationSwitches(const std::string& Program, const std::string& Version, const std::string& HelpText,
                             const std::vector<std::string>& Params,
                             const std::function<bool(const std::string&)>& IsKnown) {
  // Runs over all parameters before any check, so "/RUNX= --help" prints the help instead of an
  // error. The earlier of the two switches wins.
  for (const std::string& P : Params) {
    if (P == "--help") {
      std::fputs(HelpText.c_str(), stdout);
      if (!HelpText.empty() && HelpText.back() != '\n') std::fputc('\n', stdout);
      std::fflush(stdout);
      return 0;
    }
    if (P == "--version") {
      std::printf("%s %s\n", Program.c_str(), Version.c_str());
      std::fflush(stdout);
      return 0;
    }
  }
  // Comes before the unknown-switch test, so a bare "/INI=" gets its own explanation.
  if (const std::string Why = FindUnfitSwitchValue(Params); !Why.empty()) {
    std::fprintf(stderr, "%s: %s; nothing was done\n", Program.c_str(), Why.c_str());
    return kUnknownSwitchStatus;
  }
  const std::string Unknown = FindUnknownSwitch(Params, IsKnown);
  if (Unknown.empty()) return -1;
  std::fprintf(stderr, "%s: unknown switch '%s'; see --help\n", Program.c_str(), Unknown.c_str());
  return kUnknownSwitchStatus;
}

bool IsShellWord(const std::string& Word) {
  const std::string U = UpperCaseAscii(Word);
  return U == "ADD" || U == "CHANGE" || U == "DELETE" || U == "RENAME" || U == "RUN";
}

size_t ShellWordIndex(const std::vector<std::string>& Params,
                      const std::function<bool(const std::string&)>& IsSwitch) {
  for (size_t I = 0; I < Params.size(); ++I) {
    if (IsSwitch && IsSwitch(Params[I])) continue;
    // The first parameter that is no switch settles the answer: {"/INI=a", "ADD"} gives 1, {"x",
    // "ADD"} gives 2, which is the size and means none.
    return IsShellWord(Params[I]) ? I : Params.size();
  }
  return Params.size();
}

std::string MisplacedShellWord(const std::vector<std::string>& Params,
                               const std::function<bool(const std::string&)>& IsSwitch) {
  const size_t At = ShellWordIndex(Params, IsSwitch);
  // A shell word already in its proper place leaves nothing to object to.
  if (At < Params.size()) return {};
  for (size_t I = 0; I < Params.size(); ++I) {
    if (IsSwitch && IsSwitch(Params[I])) continue;
    // The first word that is no switch decides; a shell word later on is
    // out of place only when that first one is a setting ("/x=1"), not a
    // path or a name that a switch-free command line may hold.
    if (Params[I].rfind('/', 0) != 0 || Params[I].find('/', 1) != std::string::npos) return {};
    // For {"/x=1", "add"} the scan starts at index 1 and the message begins with "ADD".
    for (size_t J = I + 1; J < Params.size(); ++J)
      if (IsShellWord(Params[J])) {
        return UpperCaseAscii(Params[J]) + " must come before the profile's settings (\"" + Params[I] +
               "\"); only program switches such as /INI= may stand before it";
      }
    return {};
  }
  return {};
}

std::string CommandLineIniSwitch() {
  for (const std::string& P : CommandLineParams()) {
    // A bare "/INI=" is passed over and the search goes on, which also guarantees that File[0]
    // below exists.
    if (UpperCaseAscii(P.substr(0, 5)) != "/INI=" || P.size() == 5) continue;
    std::string File = P.substr(5);
    if (File[0] != '/') {
      std::string Here;
      // Without a current folder the name is returned as given, still relative.
      if (GetCurrentFolder(Here) != 0) return "/INI=" + File;
      while (File.rfind("./", 0) == 0) File.erase(0, 2);
      // In "/home/u", "./a.ini" becomes "/home/u/a.ini"; the root is replaced by an empty text to
      // avoid "//a.ini".
      File = (Here == "/" ? "" : Here) + "/" + File;
    }
    return "/INI=" + File;
  }
  return {};
}

int ServeProgramCommandLine(const std::string& Program, const std::string& Version, const std::string& HelpText,
                            const std::vector<std::string>& Params,
                            const std::function<bool(const std::string&)>& IsKnown) {
  const bool ShellWord = ShellWordIndex(Params, IsKnown) < Params.size();
  if (!ShellWord) {
    if (const std::string Why = MisplacedShellWord(Params, IsKnown); !Why.empty()) {
      // A request for help or the version is served even when a shell word is misplaced.
      for (const std::string& P : Params)
        if (P == "--help" || P == "--version") return ServeInformationSwitches(Program, Version, HelpText, Params, IsKnown);
      std::fprintf(stderr, "%s: %s\n", Program.c_str(), Why.c_str());
      return kUnknownSwitchStatus;
    }
  }
  // After a shell word each "/" parameter counts as known, because it is a profile setting; /INI=
  // values are still checked. The lambda captures by reference and must not outlive this call.
  return ServeInformationSwitches(Program, Version, HelpText, Params,
                                  [&](const std::string& P) { return ShellWord || (IsKnown && IsKnown(P)); });
}
