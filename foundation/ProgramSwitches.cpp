// --help, --version and the refusal of unknown switches.
#include "foundation/ProgramSwitches.h"

#include <sys/stat.h>

#include <cstdio>

namespace {

bool ItemExists(const std::string& Path) {
  struct stat St;
  return ::lstat(Path.c_str(), &St) == 0;
}

bool LooksLikeSwitch(const std::string& P) {
  if (P.size() < 2) return false;
  if (P[0] == '-') return true;
  if (P[0] != '/') return false;
  const size_t Eq = P.find('=');
  const std::string Name = P.substr(1, Eq == std::string::npos ? std::string::npos : Eq - 1);
  if (Name.empty() || Name.find('/') != std::string::npos) return false;  // a path
  return Eq != std::string::npos || !ItemExists(P);
}

}  // namespace

std::string FindUnknownSwitch(const std::vector<std::string>& Params,
                              const std::function<bool(const std::string&)>& IsKnown) {
  for (const std::string& P : Params) {
    if (!LooksLikeSwitch(P) || P == "--help" || P == "--version") continue;
    if (P[0] == '/' && IsKnown && IsKnown(P)) continue;
    return P;
  }
  return std::string();
}

int ServeInformationSwitches(const std::string& Program, const std::string& Version, const std::string& HelpText,
                             const std::vector<std::string>& Params,
                             const std::function<bool(const std::string&)>& IsKnown) {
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
  const std::string Unknown = FindUnknownSwitch(Params, IsKnown);
  if (Unknown.empty()) return -1;
  std::fprintf(stderr, "%s: unknown switch '%s'; see --help\n", Program.c_str(), Unknown.c_str());
  return kUnknownSwitchStatus;
}

int ServeProgramCommandLine(const std::string& Program, const std::string& Version, const std::string& HelpText,
                            const std::vector<std::string>& Params,
                            const std::function<bool(const std::string&)>& IsKnown) {
  std::string First = Params.empty() ? std::string() : Params[0];
  for (char& C : First)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  const bool ShellWord = First == "ADD" || First == "CHANGE" || First == "DELETE" || First == "RENAME" || First == "RUN";
  return ServeInformationSwitches(Program, Version, HelpText, Params,
                                  [&](const std::string& P) { return ShellWord || (IsKnown && IsKnown(P)); });
}
