// Exception messages, computer names, opening documents, command-line
// conversions and the unit's start-up. The host name and the mount table are
// read from /proc; xdg-open is started through platform/ with an argument
// vector, never a shell.
#include "foundation/NxUtils_exceptions.h"

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "foundation/Basics.h"
#include "foundation/NxExceptionReport.h"
#include "foundation/NxIniFiles.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "platform/Process.h"

// Works out which computer a path lies on, shows exceptions to the user and hands documents and
// URLs to the desktop. CalcComputername takes the host of a remote URL, else the server of the
// mount holding the path, else the stored name; ComputerNameDiffers compares that answer with this
// computer's names. The names and the restore hook are shared between threads behind one mutex.
// UserNameAtStart stays empty until NxUtilsStartUp has run, and NxUtilsShutDown belongs last
// because it deletes the settings stores.
std::atomic<bool> KeepFormWindowState{false};
std::atomic<bool> SecondUnitSwitch{false};

namespace {

// Guards the four variables below. It is not recursive, so code holding it must not call a
// function here that locks it again.
std::mutex gNamesMutex;
WideString gStoredComputerName;
WideString gReportComputerName;
std::string gUserNameAtStart;
std::function<void()> gRestoreHook;

std::string Lower(std::string S) {
  for (char& C : S)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return S;
}

// The mount table's escapes: "\040" for a blank and so on.
std::string UnescapeMountField(const std::string& Field) {
  std::string Out;
  for (size_t I = 0; I < Field.size(); ++I) {
    // Three characters must follow the backslash. In "my\040disk" the digits 040 are octal for 32,
    // a blank, and the step of 3 plus the loop's own skips the whole escape.
    if (Field[I] == '\\' && I + 3 < Field.size()) {
      const std::string Oct = Field.substr(I + 1, 3);
      if (Oct.size() == 3 && Oct.find_first_not_of("01234567") == std::string::npos) {
        Out += static_cast<char>(std::stoi(Oct, nullptr, 8));
        I += 3;
        continue;
      }
    }
    Out += Field[I];
  }
  return Out;
}

// The host of a URL text: after "://" and any login part, up to "/", ":" or
// the end; an IPv6 address without its brackets.
std::string UrlHost(const std::string& Url) {
  const size_t Scheme = Url.find("://");
  if (Scheme == std::string::npos) return {};
  std::string Rest = Url.substr(Scheme + 3);
  static constexpr char kMarker[] = "{.:CRED:.}";
  // With the marker present, the host starts right behind it. Without it, UrlLoginEnd searches the
  // full Url, so its position is applied to Url and not to Rest.
  if (const size_t M = Rest.find(kMarker); M != std::string::npos) {
    Rest = Rest.substr(M + sizeof kMarker - 1);
  } else if (const size_t At = UrlLoginEnd(Url, Scheme + 3); At != std::string::npos) {
    Rest = Url.substr(At + 1);
  }
  // The colons inside an IPv6 address would end the host too early below, so brackets are handled
  // first: "[::1]:8080/x" has its "]" at index 4 and gives the 3 characters "::1".
  if (!Rest.empty() && Rest[0] == '[') return Rest.substr(1, Rest.find(']') - 1);
  return Rest.substr(0, Rest.find_first_of("/:"));
}

// The server of a network mount's source, or "" for a local file system.
std::string MountServer(const std::string& FsType, const std::string& Source) {
  // The file system types write their source differently: "nas:/export" for NFS, "//nas/share" for
  // SMB and "user@nas:/dir" for SSHFS all give "nas".
  const std::string Type = Lower(FsType);
  if (Type == "nfs" || Type == "nfs4") {
    if (!Source.empty() && Source[0] == '[') return Source.substr(1, Source.find(']') - 1);
    return Source.substr(0, Source.find(':'));
  }
  if (Type == "cifs" || Type == "smb3" || Type == "smbfs") {
    std::string S = Source;
    while (!S.empty() && (S[0] == '/' || S[0] == '\\')) S.erase(0, 1);
    return S.substr(0, S.find_first_of("/\\"));
  }
  if (Type == "fuse.sshfs") {
    std::string S = Source.substr(0, Source.find(':'));
    if (const size_t At = S.rfind('@'); At != std::string::npos) S = S.substr(At + 1);
    return S;
  }
  if (Type == "davfs" || Type == "fuse.davfs2" || Type == "fuse.httpfs") return UrlHost(Source);
  return {};
}

// The server of the network mount that holds Path; "" when Path lies on a
// local file system or the mount table cannot be read.
std::string NetworkServerOf(const std::string& Path) {
  std::error_code Ec;
  // Links are resolved first, because a link in a local folder can lead into a network mount. The
  // weak form also accepts a path whose last parts do not exist yet.
  std::filesystem::path P = std::filesystem::weakly_canonical(std::filesystem::absolute(Path, Ec), Ec);
  if (Ec) P = Path;
  const std::string Full = P.string();
  std::ifstream Table("/proc/self/mountinfo");
  std::string Line, Best, BestServer;
  while (std::getline(Table, Line)) {
    std::istringstream Fields(Line);
    std::vector<std::string> F;
    for (std::string W; Fields >> W;) F.push_back(W);
    // The number of optional fields before the lone "-" varies from line to line, so type and
    // source are found relative to it, while the mount point is at index 4.
    size_t Dash = 0;
    while (Dash < F.size() && F[Dash] != "-") ++Dash;
    if (F.size() < 5 || Dash + 2 >= F.size()) continue;
    const std::string MountPoint = UnescapeMountField(F[4]);
    // The character after the prefix must be "/", otherwise a mount at "/mnt/nas" would claim
    // "/mnt/nas2/x".
    const bool Holds = Full == MountPoint || MountPoint == "/" ||
                       (Full.compare(0, MountPoint.size(), MountPoint) == 0 && Full.size() > MountPoint.size() &&
                        Full[MountPoint.size()] == '/');
    // The longest mount point wins, and with equal lengths the later line, as a later mount covers
    // an earlier one at the same place. A local file system inside a network mount sets BestServer
    // back to empty.
    if (Holds && MountPoint.size() >= Best.size()) {
      Best = MountPoint;
      BestServer = MountServer(F[Dash + 1], UnescapeMountField(F[Dash + 2]));
    }
  }
  return BestServer;
}

bool IsLoopback(const std::string& Host) {
  const std::string H = Lower(Host);
  return H == "localhost" || H == "localhost.localdomain" || H == "::1" || H.rfind("127.", 0) == 0;
}

bool SameHost(const std::string& A, const std::string& B) {
  const std::string X = Lower(A), Y = Lower(B);
  if (X == Y) return true;
  if (X.empty() || Y.empty()) return false;
  // First labels are compared only when exactly one name has a domain: "NAS" matches "nas.lan",
  // but "nas.lan" and "nas.home" stay different hosts.
  const bool XShort = X.find('.') == std::string::npos, YShort = Y.find('.') == std::string::npos;
  if (XShort == YShort) return false;
  return (XShort ? X : X.substr(0, X.find('.'))) == (YShort ? Y : Y.substr(0, Y.find('.')));
}

// Starts xdg-open with one argument (no shell); it is reaped in the background.
bool StartXdgOpen(const std::string& Argument) { return SpawnDetached({"xdg-open", Argument}) == 0; }

std::string EnvOrEmpty(const char* Name) {
  const char* V = std::getenv(Name);
  return V ? std::string(V) : std::string();
}

}  // namespace

// ---- Exception messages ------------------------------------------------------

void ShowExceptionMessage(const std::exception& E, uintptr_t Address) {
  const std::string Message = RemoveUrlCredentials(E.what());
  if (IsExpectedFailure(E)) {
    UserMessage(Message, false);
    return;
  }
  // The cast keeps the low 32 bits of the address: 0x5512345678 is shown as 12345678.
  UserMessage(WideToUtf8(txtError()) + "\r\n\r\n" + Message + "\r\n\r\n" + ExceptionClassName(E) + " at " +
                  DWordToHex(static_cast<uint32_t>(Address)),
              false);
}

// ---- Computer name -----------------------------------------------------------

WideString StoredComputerName() {
  std::lock_guard<std::mutex> Lock(gNamesMutex);
  // An empty name means not yet known, so setting an empty one makes the next call look it up
  // again. LocalHostName is called with the mutex held and therefore must not lock it.
  if (gStoredComputerName.empty()) {
    std::string Name = EnvOrEmpty("COMPUTERNAME");
    gStoredComputerName = Name.empty() ? LocalHostName() : Utf8ToWide(Name);
  }
  return gStoredComputerName;
}

void SetStoredComputerName(const WideString& Name) {
  std::lock_guard<std::mutex> Lock(gNamesMutex);
  gStoredComputerName = Name;
}

WideString ReportComputerName() {
  std::lock_guard<std::mutex> Lock(gNamesMutex);
  return gReportComputerName;
}

void SetReportComputerName(const WideString& Name) {
  std::lock_guard<std::mutex> Lock(gNamesMutex);
  gReportComputerName = Name;
}

WideString LocalHostName() {
  std::ifstream In("/proc/sys/kernel/hostname");
  std::string Name;
  std::getline(In, Name);
  while (!Name.empty() && (Name.back() == '\n' || Name.back() == ' ')) Name.pop_back();
  return Utf8ToWide(Name.empty() ? "localhost" : Name);
}

WideString CalcComputername(const WideString& Path) {
  if (IsRemotePath(Path)) return Utf8ToWide(UrlHost(WideToUtf8(Path)));
  if (!Path.empty()) {
    const std::string Server = NetworkServerOf(WideToUtf8(Path));
    if (!Server.empty() && !IsLoopback(Server)) return Utf8ToWide(Server);
  }
  return StoredComputerName();
}

bool ComputerNameDiffers(const WideString& Path) {
  const std::string Here = WideToUtf8(StoredComputerName());
  const std::string There = WideToUtf8(CalcComputername(Path));
  if (IsLoopback(There)) return false;
  return !SameHost(There, Here) && !SameHost(There, WideToUtf8(LocalHostName()));
}

void GetComputerUNCName(WideString& Name, const WideChar*& NamePointer) {
  const WideString Cn = CalcComputername(WideString());
  const WideString Stored = StoredComputerName();
  if (!Cn.empty() && !SameHost(WideToUtf8(Cn), WideToUtf8(Stored)))
    Name = u"\\\\" + Cn;
  else
    Name = u"\\\\" + Stored;
  // The pointer refers to Name's own buffer, so it is good only until Name is changed or
  // destroyed.
  NamePointer = PWideCharOf(Name);
}

bool IsShareablePath(const std::string& /*Path*/) { return true; }

std::string FindCurrentUserRegistryKey() {
  constexpr uint32_t kUsersRoot = 0x80000003u;  // HKEY_USERS
  if (!RegistryKeyExists(kUsersRoot, "")) return {};
  // The emulation keeps only the current user's key; a users root that
  // exists would be searched here. None does, so there is no key to find.
  return {};
}

// ---- Opening documents and applications --------------------------------------

bool OpenPathWithLaunchServices(const std::string& Path, const std::string& /*Parameters*/) {
  std::error_code Ec;
  if (Path.empty() || !std::filesystem::exists(Path, Ec)) return false;
  // A relative name that looks like an option is passed as "./name".
  return StartXdgOpen(Path[0] == '-' ? "./" + Path : Path);
}

bool OpenPathW(const WideString& Path, const WideString& Parameters) {
  return OpenPathWithLaunchServices(WideToUtf8(Path), WideToUtf8(Parameters));
}

bool OpenDocumentOrURL(const std::string& Text) {
  if (!Text.empty() && Text[0] == '/') return OpenPathWithLaunchServices(Text, "");
  // A URL: a scheme of letters, digits, "+", "-" and "." after a letter, then
  // ":", and no blanks or control characters anywhere.
  const size_t Colon = Text.find(':');
  if (Colon == std::string::npos || Colon == 0) return false;
  // The leading letter also keeps the text from starting with "-", which xdg-open could take for
  // an option.
  if (!((Text[0] >= 'A' && Text[0] <= 'Z') || (Text[0] >= 'a' && Text[0] <= 'z'))) return false;
  for (size_t I = 0; I < Colon; ++I) {
    const char C = Text[I];
    if (!((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '+' || C == '-' ||
          C == '.'))
      return false;
  }
  // The cast matters where char is signed: the bytes of UTF-8 letters would be negative there,
  // compare below a blank and make the URL be refused.
  for (const char C : Text)
    if (static_cast<unsigned char>(C) <= ' ' || C == 127) return false;
  return StartXdgOpen(Text);
}

void SetRestoreApplicationHook(std::function<void()> Hook) {
  std::lock_guard<std::mutex> Lock(gNamesMutex);
  gRestoreHook = std::move(Hook);
}

void RestoreApplicationWhenHidden() {
  std::function<void()> Hook;
  {
    // The hook is copied under the lock and run after its release, so it may use the names or
    // install another hook without a deadlock.
    std::lock_guard<std::mutex> Lock(gNamesMutex);
    Hook = gRestoreHook;
  }
  if (Hook) Hook();
}

// ---- Conversions for command lines ----------------------------------------------

std::string PercentEscapeQuotesUTF8(const WideString& Text) {
  std::string Out;
  // The percent sign is escaped too, so a literal "%22" in Text stays distinguishable from a
  // quote: it becomes "%2522". The bytes of multi-byte characters never equal either sign.
  for (const char C : WideToUtf8(Text)) {
    if (C == '"')
      Out += "%22";
    else if (C == '%')
      Out += "%25";
    else
      Out += C;
  }
  return Out;
}

WideString UTF8DecodeToWide(const std::string& Text) { return Utf8ToWide(Text); }

WideString CommandLinePathW(const WideString& Path) { return Path; }

const char* PAnsiCharOf(const std::string& Text) { return Text.empty() ? "" : Text.c_str(); }

const WideChar* PWideCharOf(const WideString& Text) {
  static const WideChar kEmpty[1] = {0};
  return Text.empty() ? kEmpty : Text.c_str();
}

// ---- Unit switches, start-up and end ------------------------------------------------

void ResetUnitSwitches() {
  KeepFormWindowState = false;
  SecondUnitSwitch = false;
}

std::string UserNameAtStart() {
  std::lock_guard<std::mutex> Lock(gNamesMutex);
  return gUserNameAtStart;
}

void NxUtilsStartUp() {
  struct sigaction Ignore {};
  Ignore.sa_handler = SIG_IGN;
  sigemptyset(&Ignore.sa_mask);
  ::sigaction(SIGPIPE, &Ignore, nullptr);
  if (std::to_string(int64_t{1234567890123456}) != "1234567890123456") std::_Exit(201);
  std::string Name = EnvOrEmpty("USERNAME");
  if (Name.empty()) Name = EnvOrEmpty("USER");
  std::lock_guard<std::mutex> Lock(gNamesMutex);
  gUserNameAtStart = Name;
}

void NxUtilsShutDown() {
  // The process-wide pointer is taken out before its store is deleted, so a later reader finds
  // null; a thread that fetched it earlier must already be done with it.
  TNxCustomINIFile* Main = MainSettingsStore.exchange(nullptr);
  TNxCustomINIFile* Own = ThreadSettingsStore;
  ThreadSettingsStore = nullptr;
  delete Main;
  if (Own != Main) delete Own;
  std::lock_guard<std::mutex> Lock(gNamesMutex);
  gStoredComputerName.clear();
  gReportComputerName.clear();
  gUserNameAtStart.clear();
}
