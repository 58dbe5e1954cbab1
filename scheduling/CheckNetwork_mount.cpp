// Network volumes of a profile side: found in the mount table (a cifs mount
// of //host/share, or a GVfs share below the gvfsd-fuse mount), or mounted
// with "gio mount" whose questions are answered on its terminal, so that no
// password is ever on a command line or in the environment.
#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/profile/SyncProfileBaseClass_timerlog.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxGlobal.h"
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

// The GVfs name of a share: "smb-share:server=host,share=name".
std::string GvfsName(const TShareAddress& A) { return "smb-share:server=" + A.Server + ",share=" + A.Share; }

}  // namespace

bool ParseShareAddress(const WideString& VolumePath, TShareAddress& Out) {
  const std::string Url = WideToUtf8(VolumePath);
  const size_t Scheme = Url.find("://");
  if (Scheme == std::string::npos || Scheme == 0) return false;
  Out.Scheme = Url.substr(0, Scheme);
  std::string Rest = Url.substr(Scheme + 3);
  const size_t At = Rest.rfind('@', Rest.find('/'));
  if (At != std::string::npos) Rest.erase(0, At + 1);  // a login in the URL is not part of the address
  const size_t Slash = Rest.find('/');
  if (Slash == std::string::npos || Slash == 0) return false;
  Out.Server = Rest.substr(0, Slash);
  Out.Share = Rest.substr(Slash + 1);
  const size_t End = Out.Share.find('/');
  if (End != std::string::npos) Out.Share.erase(End);
  return !Out.Share.empty() && Out.Share.find('(') == std::string::npos;
}

std::vector<std::string> FindShareMounts(const TShareAddress& A) {
  std::vector<std::string> Found;
  const std::string Cifs = Upper("//" + A.Server + "/" + A.Share);
  const std::string Gvfs = Upper(GvfsName(A));
  for (const TMountRecord& M : ReadMountTable()) {
    if ((M.FsType == "cifs" || M.FsType == "smb3") && Upper(M.Source) == Cifs) {
      Found.push_back(M.MountPoint);
    } else if (M.FsType == "fuse.gvfsd-fuse") {
      // GVfs shows each of its mounts as a folder below its one mount.
      if (DIR* D = ::opendir(M.MountPoint.c_str())) {
        while (dirent* E = ::readdir(D))
          if (Upper(E->d_name) == Gvfs) Found.push_back(M.MountPoint + "/" + E->d_name);
        ::closedir(D);
      }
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
    Trace("Cannot mount " + Shown + ": no server and share in it");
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
    const std::string U = Upper(Out);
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
      RunToolProcess({"gio", "mount", A.Scheme + "://" + A.Server + "/" + A.Share}, O);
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
