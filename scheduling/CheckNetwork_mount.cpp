// Network volumes of a profile side: found in the mount table (a cifs mount
// of //host/share, an afpfs mount of an AFP volume, or a GVfs share, AFP
// volume or WebDAV folder below the gvfsd-fuse mount), or mounted with "gio
// mount" whose questions are answered on its terminal, so that no password is
// ever on a command line or in the environment.
#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/MacServices.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_urltext.h"
#include "foundation/NxUtils_volumes.h"
#include "platform/ToolProcess.h"
#include "scheduling/CheckNetwork.h"

namespace {

std::mutex MountLock;  // one mount at a time in this process

std::string Upper(std::string S) {
  for (char& C : S) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return S;
}

void Trace(const std::string& Text) {
  if (TimerLogLevel.load() >= 5) TimerLog(FormatDateTime("c", NowLocal()) + " " + Text);
}

bool IsWebDav(const TShareAddress& A) { return A.Scheme == "http" || A.Scheme == "https"; }

// The host of "host[:port]" or "[v6]:port" (brackets kept, as GVfs keeps
// them) and its port; a port that is the scheme's default counts as none.
std::pair<std::string, std::string> HostAndPort(const TShareAddress& A) {
  const size_t Colon = A.Server.rfind(':');
  const bool HasPort = Colon != std::string::npos && A.Server.find(']', Colon) == std::string::npos &&
                       (A.Server[0] == '[' || A.Server.find(':') == Colon);
  std::string Host = HasPort ? A.Server.substr(0, Colon) : A.Server;
  std::string Port = HasPort ? A.Server.substr(Colon + 1) : std::string();
  const char* Default = A.Scheme == "smb" ? "445" : A.Scheme == "afp" ? "548" : A.Scheme == "https" ? "443" : "80";
  if (Port == Default) Port.clear();
  return {Host, Port};
}

// The upper-cased URL an AFP volume's mount is compared with (AFPURLsMatch).
std::string WantedAfpURL(const TShareAddress& A) { return Upper("afp://" + HostAndPort(A).first + "/" + A.Share); }

// A GVfs mount's folder name: "type:key=value,...", each value escaped as
// a URI component, the mount's prefix as a last "prefix=" value; false when
// Name is not of that form.
bool ParseGvfsName(const std::string& Name, std::string& Type, std::map<std::string, std::string>& Keys) {
  const size_t Colon = Name.find(':');
  if (Colon == std::string::npos || Colon == 0) return false;
  Type = Name.substr(0, Colon);
  Keys.clear();
  for (size_t Start = Colon + 1; Start < Name.size();) {
    size_t End = Name.find(',', Start);
    if (End == std::string::npos) End = Name.size();
    const std::string Item = Name.substr(Start, End - Start);
    const size_t Equal = Item.find('=');
    if (Equal == std::string::npos) return false;
    Keys[Item.substr(0, Equal)] = PercentDecodeOnce(Item.substr(Equal + 1));
    Start = End + 1;
  }
  return true;
}

// Path is Prefix or lies below it (both decoded; "" and "/" are the root).
bool AtOrBelowPrefix(const std::string& Path, std::string Prefix) {
  while (!Prefix.empty() && Prefix.back() == '/') Prefix.pop_back();
  return Prefix.empty() || Path == Prefix || Path.rfind(Prefix + "/", 0) == 0;
}

// Whether the GVfs mount named Name is the volume of A: an SMB share by
// server, share and port; an AFP volume by AFPURLsMatch on its host and
// volume; a WebDAV mount by host, port and ssl, its prefix at or above A's
// path (GVfs mounts the topmost WebDAV folder it finds above a URL). Names,
// hosts and shares ignore case; a user or domain in the name is not compared.
bool GvfsMountIs(const std::string& Name, const TShareAddress& A) {
  std::string Type;
  std::map<std::string, std::string> Keys;
  if (!ParseGvfsName(Name, Type, Keys)) return false;
  const auto [Host, Port] = HostAndPort(A);
  if (A.Scheme == "smb")
    return Type == "smb-share" && Upper(Keys["server"]) == Upper(Host) &&
           Upper(Keys["share"]) == Upper(PercentDecodeOnce(A.Share)) && Keys["port"] == Port;
  if (A.Scheme == "afp") {
    const std::string User = Keys["user"].empty() ? std::string() : Keys["user"] + "@";
    return Type == "afp-volume" &&
           AFPURLsMatch(Upper("afp://" + User + Keys["host"] + "/" + Keys["volume"]), WantedAfpURL(A));
  }
  return IsWebDav(A) && Type == "dav" && Upper(Keys["host"]) == Upper(Host) && Keys["port"] == Port &&
         Keys["ssl"] == (A.Scheme == "https" ? "true" : "false") &&
         AtOrBelowPrefix(PercentDecodeOnce(A.Path), Keys["prefix"]);
}

// What "gio mount" is given: the share or volume for SMB and AFP; for
// http and https the whole URL as dav:// or davs:// (GVfs finds the WebDAV
// folder's root itself).
std::string MountURL(const TShareAddress& A) {
  if (IsWebDav(A)) return (A.Scheme == "https" ? "davs://" : "dav://") + A.Server + (A.Path.empty() ? "/" : A.Path);
  return A.Scheme + "://" + A.Server + "/" + A.Share;
}

}  // namespace

bool ParseShareAddress(const WideString& VolumePath, TShareAddress& Out) {
  const std::string Url = WideToUtf8(VolumePath);
  const size_t Scheme = Url.find("://");
  if (Scheme == std::string::npos || Scheme == 0) return false;
  Out = TShareAddress();
  for (char C : Url.substr(0, Scheme)) Out.Scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  if (Out.Scheme == "dav") Out.Scheme = "http";
  if (Out.Scheme == "davs") Out.Scheme = "https";
  if (Out.Scheme != "smb" && Out.Scheme != "afp" && !IsWebDav(Out)) return false;
  std::string Rest = Url.substr(Scheme + 3);
  const size_t Query = Rest.find_first_of("?#");
  if (Query != std::string::npos) Rest.erase(Query);
  const size_t At = Rest.rfind('@', Rest.find('/'));
  if (At != std::string::npos) Rest.erase(0, At + 1);  // a login in the URL is not part of the address
  const size_t Slash = std::min(Rest.find('/'), Rest.size());
  Out.Server = Rest.substr(0, Slash);
  if (Out.Server.empty() || Url.find('(') != std::string::npos) return false;
  Out.Path = Rest.substr(Slash);
  while (!Out.Path.empty() && Out.Path.back() == '/') Out.Path.pop_back();
  if (!Out.Path.empty()) {
    const size_t End = Out.Path.find('/', 1);
    Out.Share = Out.Path.substr(1, End == std::string::npos ? std::string::npos : End - 1);
  }
  return IsWebDav(Out) || !Out.Share.empty();
}

std::vector<std::string> FindShareMounts(const TShareAddress& A) {
  std::vector<std::string> Found;
  const std::string Cifs = Upper("//" + A.Server + "/" + A.Share);
  const std::string Afp = WantedAfpURL(A);
  for (const TMountRecord& M : ReadMountTable()) {
    if (M.FsType == "fuse.gvfsd-fuse") {
      // GVfs shows each of its mounts as a folder below its one mount.
      if (DIR* D = ::opendir(M.MountPoint.c_str())) {
        while (dirent* E = ::readdir(D))
          if (GvfsMountIs(E->d_name, A)) Found.push_back(M.MountPoint + "/" + E->d_name);
        ::closedir(D);
      }
    } else if (A.Scheme == "smb" && (M.FsType == "cifs" || M.FsType == "smb3") && Upper(M.Source) == Cifs) {
      Found.push_back(M.MountPoint);
    } else if (A.Scheme == "afp" && (M.FsType.find("afpfs") != std::string::npos || M.Source.rfind("afpfs#", 0) == 0)) {
      const std::string Url = GetVolumeURL(M.MountPoint);
      if (Url.rfind("afp://", 0) == 0 && AFPURLsMatch(Upper(Url), Afp)) Found.push_back(M.MountPoint);
    }
  }
  return Found;
}

bool IdentifyMountedVolume(const TShareAddress& A, WideString& Path, bool ReportAmbiguity) {
  const std::vector<std::string> Found = FindShareMounts(A);
  if (Found.size() > 1) {
    if (ReportAmbiguity) Trace("Could not identify mounted volume " + A.Share + " because more than one exist.");
    return false;
  }
  if (Found.empty()) return false;
  // A side on the volume's usual mount folder follows the volume to where it
  // is mounted now ("Data" mounted as "Data 1").
  const std::string Side = WideToUtf8(Path);
  const std::string Root = VolumeRootOf(Side);
  if (!Root.empty() && Root != Found[0]) Path = Utf8ToWide(Found[0] + Side.substr(Root.size()));
  Trace("Found " + A.Share + " as " + Found[0]);
  return true;
}

bool MountNetworkDrive(TNetworkConnection& C, WideString& Path, bool Quiet, std::string* MountedBy) {
  TShareAddress A;
  const std::string Shown = WideToUtf8(DisplayPath(C.NetworkPath));
  if (WideToUtf8(C.NetworkPath).find("://") == std::string::npos) {
    // A folder, as the run takes it: the volume must be mounted there.
    const std::string Folder = WideToUtf8(C.NetworkPath);
    return !Folder.empty() && UnmountedVolumeOf(Folder).empty() && DirectoryExistsW(C.NetworkPath);
  }
  if (!ParseShareAddress(C.NetworkPath, A)) {
    Trace("Cannot mount " + Shown + ": not an SMB share, AFP volume or WebDAV folder with its server");
    return false;
  }
  Trace("Finding " + Shown);
  if (IdentifyMountedVolume(A, Path, false)) return true;
  std::lock_guard<std::mutex> Lock(MountLock);
  // Mounted meanwhile by another thread of this process.
  if (IdentifyMountedVolume(A, Path, false)) return true;
  const std::string User = WideToUtf8(C.UserName), Password = WideToUtf8(C.Password);
  const bool WithLogin = !User.empty() && !Password.empty();
  TToolProcessOptions O;
  O.UsePty = true;
  O.TimeoutMs = 60000;
  O.KillGraceMs = 2000;
  bool Asked = false;
  O.OnOutput = [&](const std::string& Out) -> std::string {
    // gio asks for the user, the domain and the password; without a login
    // it is anonymous: every question is answered empty once, then it stops.
    // Any other question (whether to trust a certificate it cannot verify)
    // is refused with an end of input, which gio takes as a cancelled mount.
    const std::string U = Upper(Out);
    if (U.find("CHOICE:") != std::string::npos) return "\x04";
    const bool ForPassword = U.find("PASSWORD") != std::string::npos;
    const bool ForUser = !ForPassword && U.find("USER") != std::string::npos;
    if (!ForPassword && !ForUser) return U.find("DOMAIN") != std::string::npos ? "\n" : "";
    if (!WithLogin) {
      Asked = true;
      return "\n";
    }
    return (ForPassword ? Password : User) + "\n";
  };
  const TToolProcessResult R =
      RunToolProcess({"gio", "mount", MountURL(A)}, O);
  const int Code = R.StartError != 0 ? -R.StartError : R.ExitStatus;
  Trace("gio mount result: " + std::to_string(Code) + (Asked ? " (it asked for a login)" : ""));
  if (IdentifyMountedVolume(A, Path, true)) {
    Trace("Successfully mounted network drive " + Shown + " as " + WideToUtf8(Path));
    if (MountedBy != nullptr) *MountedBy = FindShareMounts(A).front();
    return true;
  }
  Trace("Error " + std::to_string(Code) + " mounting network drive " + Shown);
  if (!Quiet && TimerLogLevel.load() > 0)
    TimerLog("Unable to connect to network volume: " + Shown + " ERROR " + std::to_string(Code));
  return false;
}

std::string EjectNetworkDrive(const std::string& Folder) {
  std::lock_guard<std::mutex> Lock(MountLock);
  TToolProcessOptions O;
  O.TimeoutMs = 60000;
  O.KillGraceMs = 2000;
  const TToolProcessResult R = RunToolProcess({"gio", "mount", "-u", Folder}, O);
  // Mounted still: the folder is there as a mount, or as a share below the
  // GVfs mount.
  bool Mounted = false;
  if (DirectoryExistsW(Utf8ToWide(Folder)))
    for (const TMountRecord& M : ReadMountTable())
      if (M.MountPoint == Folder || (M.FsType == "fuse.gvfsd-fuse" && Folder.rfind(M.MountPoint + "/", 0) == 0))
        Mounted = true;
  if (Mounted)
    return "gio mount -u ended with " + std::to_string(R.StartError != 0 ? -R.StartError : R.ExitStatus) +
           " and the volume is still mounted";
  Trace("Unmounted " + Folder);
  return std::string();
}

void InstallNetworkVolumeMounter() {
  TNetworkVolumeMounter Mounter;
  Mounter.Mount = [](TNetworkConnection& C, WideString& Path, bool Quiet, std::string& Mounted) {
    return MountNetworkDrive(C, Path, Quiet, &Mounted);
  };
  Mounter.Eject = EjectNetworkDrive;
  SetNetworkVolumeMounter(std::move(Mounter));
}
