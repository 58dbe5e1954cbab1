// The desktop's system services on Linux: pkexec for administrator rights,
// the main-thread interface for raising the program, and the mount table for
// the volume tools (foundation/NxUtils_volumes).
#include "foundation/MacServices.h"

#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_volumes.h"
#include "foundation/UserIO.h"
#include "platform/MainThread.h"
#include "platform/Process.h"

namespace {

std::mutex gToolMutex;            // guards gAdministratorTool
std::string gAdministratorTool;   // "" means "pkexec"

constexpr int kAuthDismissed = 126;  // pkexec: the authentication dialog was dismissed
constexpr int kAuthRefused = 127;    // pkexec: not authorised, or the tool could not run

std::string AdministratorTool() {
  std::lock_guard<std::mutex> Lock(gToolMutex);
  return gAdministratorTool.empty() ? std::string("pkexec") : gAdministratorTool;
}

bool Contains(const std::string& S, const std::string& Part) { return S.find(Part) != std::string::npos; }

// Removes Count characters of the first Part from the one of A and B that
// holds Part, when exactly one does.
void RemoveFromTheOne(std::string& A, std::string& B, const std::string& Part, size_t Count) {
  const bool InA = Contains(A, Part), InB = Contains(B, Part);
  if (InA == InB) return;
  std::string& S = InA ? A : B;
  S.erase(S.find(Part), Count);
}

void RemoveUserName(std::string& S) {
  const size_t Scheme = S.find("://");
  if (Scheme == std::string::npos) return;
  const size_t At = S.find('@', Scheme + 3);
  if (At != std::string::npos) S.erase(Scheme + 3, At - Scheme - 2);
}

void ReplaceAll(std::string& S, const std::string& From, const std::string& To) {
  for (size_t At = S.find(From); At != std::string::npos; At = S.find(From, At + To.size()))
    S.replace(At, From.size(), To);
}

std::string UpperAscii(std::string S) {
  for (char& C : S)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return S;
}

}  // namespace

std::string FourCharCodeToStr(uint32_t Code) {
  std::string S(4, ' ');
  for (int I = 0; I < 4; ++I) S[I] = static_cast<char>((Code >> (24 - 8 * I)) & 0xFF);
  return S;
}

int16_t RunAppleScript(const std::string& Script, std::string* Message) {
  CheckPoint("RunAppleScript refused (" + std::to_string(Script.size()) + " characters): " + kAppleScriptUnavailable);
  if (Message != nullptr) *Message = kAppleScriptUnavailable;
  return kNoScriptingComponent;
}

void ActivateThisApplication() { MainThread().ActivateApplication(); }

void SetAdministratorTool(const std::string& Tool) {
  std::lock_guard<std::mutex> Lock(gToolMutex);
  gAdministratorTool = Tool;
}

bool RunAsAdministrator(const std::string& Tool1, const std::string& Arg1, const std::string& Tool2,
                        const std::string& Arg2, const std::string& Tool3, const std::string& Arg3) {
  const std::string Named = AdministratorTool();
  const std::string Pkexec = Named.find('/') == std::string::npos ? FindProgramInPath(Named) : Named;
  if (Pkexec.empty() || !IsExecutableFile(Pkexec)) {
    UserMessage("Administrator rights need pkexec, which is not installed.");
    return false;
  }
  const std::pair<const std::string*, const std::string*> Tools[] = {{&Tool1, &Arg1}, {&Tool2, &Arg2}, {&Tool3, &Arg3}};
  for (const auto& [Tool, Arg] : Tools) {
    if (Tool->empty()) {
      if (Tool == &Tool1) return false;
      continue;
    }
    std::vector<std::string> Argv{Pkexec, *Tool};
    if (!Arg->empty()) Argv.push_back(*Arg);
    ChildProcess Child;
    int Status = kAuthRefused;
    if (Child.Start(Argv) == 0 && Child.Wait(-1)) Status = Child.ExitStatus();
    if (Status == 0) continue;
    CheckPoint("RunAsAdministrator: " + *Tool + " ended with " + std::to_string(Status));
    if (Status == kAuthRefused)
      UserMessage("Cannot execute " + *Tool);
    else if (Status != kAuthDismissed)
      UserMessage("Authorization Problem (Error " + std::to_string(Status) + ")");
    return false;
  }
  return true;
}

void CheckVolumeOwnership(const std::string& VolumePath, std::string& Output, bool& Enabled, bool& Disabled) {
  Enabled = Disabled = false;
  TMountRecord M;
  if (!FindMountOf(VolumePath, M)) {
    Output.clear();
    return;
  }
  Output = GetVolumePermissionsState(VolumePath);
  Disabled = Contains(Output, "are disabled");
  Enabled = !Disabled && Contains(Output, "are enabled");
  if (Disabled) {
    // The options that give every file one owner say whose files they are.
    std::string Owners;
    for (size_t Start = 0; Start <= M.Options.size();) {
      size_t End = M.Options.find(',', Start);
      if (End == std::string::npos) End = M.Options.size();
      const std::string Option = M.Options.substr(Start, End - Start);
      if (Option.rfind("uid=", 0) == 0 || Option.rfind("gid=", 0) == 0) Owners += (Owners.empty() ? "" : ",") + Option;
      Start = End + 1;
    }
    Output += " (" + M.FsType + (Owners.empty() ? "" : ", " + Owners) + ")";
  }
}

void EnableVolumeOwnership(const std::string& VolumePath, std::string& Output, bool& Enabled) {
  bool Disabled = false;
  CheckVolumeOwnership(VolumePath, Output, Enabled, Disabled);
  if (Disabled) Output += " The volume's file system is mounted without owners; it is left as it is.";
}

std::string GetMountOutput() {
  std::string Out;
  for (const TMountRecord& M : ReadMountTable())
    Out += M.Source + " on " + M.MountPoint + " type " + M.FsType + " (" + M.Options + ")\r\n";
  return Out;
}

std::string GetVolumeURL(const std::string& Path) {
  TMountRecord M;
  if (!FindMountOf(Path, M)) return std::string();
  const std::string& S = M.Source;
  if (M.FsType == "cifs" || M.FsType == "smb3" || M.FsType == "smbfs") {
    if (S.rfind("//", 0) == 0) return "smb:" + S;
    return std::string();
  }
  const size_t Colon = S.find(':');
  if ((M.FsType == "nfs" || M.FsType == "nfs4") && Colon != std::string::npos && Colon > 0) {
    const std::string Folder = S.substr(Colon + 1);
    return "nfs://" + S.substr(0, Colon) + (Folder.rfind('/', 0) == 0 ? "" : "/") + Folder;
  }
  if (M.FsType == "fuse.sshfs" && Colon != std::string::npos && Colon > 0) {
    const std::string Folder = S.substr(Colon + 1);
    return "sftp://" + S.substr(0, Colon) + (Folder.rfind('/', 0) == 0 ? "" : "/") + Folder;
  }
  if (M.FsType == "fuse.afpfs" || M.FsType == "afpfs" || (M.FsType == "fuse" && S.rfind("afpfs#", 0) == 0)) {
    const size_t Afp = S.find("afp://");
    if (Afp != std::string::npos) return S.substr(Afp);
    // afpfs-ng names its mounts "[user]@server:volume" ("afpfs#" before it
    // where FUSE has no subtypes).
    const std::string Name = S.rfind("afpfs#", 0) == 0 ? S.substr(6) : S;
    const size_t Colon = Name.find(':');
    if (Colon == std::string::npos) return std::string();
    const size_t At = Name.rfind('@', Colon);
    const size_t Host = At == std::string::npos ? 0 : At + 1;
    if (Colon == Host || Colon + 1 == Name.size()) return std::string();
    const std::string User = At == std::string::npos || At == 0 ? std::string() : Name.substr(0, At) + "@";
    return "afp://" + User + Name.substr(Host, Colon - Host) + "/" + Name.substr(Colon + 1);
  }
  return std::string();
}

bool AFPURLsMatch(const std::string& Url1, const std::string& Url2) {
  std::string A = Url1, B = Url2;
  for (int Step = 1; A != B; ++Step) {
    switch (Step) {
      case 1: RemoveFromTheOne(A, B, "._AFPOVERTCP.", 12); break;
      case 2: RemoveFromTheOne(A, B, "._TCP.", 5); break;
      case 3: RemoveFromTheOne(A, B, ".LOCAL", 6); break;
      case 4: {
        const bool InA = Contains(A, ";AUTH="), InB = Contains(B, ";AUTH=");
        if (InA == InB) break;
        std::string& S = InA ? A : B;
        // 1-based position 7 is index 6: right after a six-character scheme.
        if (S.find(";AUTH=") != 6) break;
        const size_t At = S.find('@');
        if (At != std::string::npos && At > 5) S.erase(6, At - 5);
        break;
      }
      case 5:
        if (Contains(A, "://") && Contains(B, "://")) {
          RemoveUserName(A);
          RemoveUserName(B);
        }
        break;
      case 6:
        ReplaceAll(A, "%20", " ");
        ReplaceAll(B, "%20", " ");
        break;
      default: return false;
    }
  }
  return true;
}

void CheckAFPURLMatching() {
  const std::pair<std::string, std::string> Samples[] = {
      {UpperAscii("afp://ann@office-mac._afpovertcp._tcp.local/Shared"), "AFP://OFFICE-MAC/SHARED"},
      {UpperAscii("afp://ann@files.example.org/Team%20Share"), "AFP://FILES.EXAMPLE.ORG/TEAM SHARE"}};
  for (const auto& [First, Second] : Samples)
    if (!AFPURLsMatch(First, Second) || !AFPURLsMatch(Second, First)) throw std::runtime_error("URLMatch error");
}
