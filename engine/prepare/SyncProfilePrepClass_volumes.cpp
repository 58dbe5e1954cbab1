// The run's base paths (trimmed, overridden, expanded, resolved from volume
// names, moved to the required right volume; volume roots as VolumeRootOf),
// the drive data of both sides and the profile's network volumes.
#include <mutex>
#include <string>

#include "engine/prepare/SyncRunFolders.h"
#include "engine/prepare/QuestionGate.h"
#include "engine/prepare/SyncProfilePrepClass.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "filesystem/SyncFileStuff_pathvars.h"
#include "filesystem/SysUtilsW.h"
#include "foundation/NxAnsiStringUtils_search.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_exceptions.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/NxUtils_tempfiles.h"
#include "foundation/NxUtils_volumes.h"
#include "foundation/UserIO.h"

namespace {

// Settles where a run works before it lists anything. CheckRightVolumeName turns the profile's
// paths into RunLeftPath and RunRightPath, connecting network volumes first so that volume names
// can then be resolved. DetectDriveTypes reads those run paths, so it belongs after that step.
// ConnectNetworkVolumes records in MountedByRun1 and MountedByRun2 what the run mounted itself,
// and DisconnectNetworkDrive ejects only that. The process-wide mounter is shared by all runs and
// is copied out under its mutex before use.
std::mutex gMounterMutex;
TNetworkVolumeMounter gMounter;  // gMounterMutex

// Stops at three characters so that a drive root keeps its backslash: "C:\\" loses one and stays
// "C:\".
void TrimBasePath(WideString& Path) {
  while (Path.size() > 3 && (Path.back() == u'/' || Path.back() == u'\\')) Path.pop_back();
  // A bare "C:" would mean the current folder of that drive, so it is made the root "C:\".
  if (Path.size() == 2 && Path[1] == u':') Path += u'\\';
}

// "/$user" of a remote path becomes "/" + the URL's user name.
void FillUserFolder(WideString& Path) {
  if (Path.find(u"/$user") == WideString::npos) return;
  (void)ReplaceTextMatchCaseW(Path, u"/$user", u"/" + GetURLUserName(Path));
}

// A local path whose first ":" comes after its second character names a
// volume ("Backup:/x").
bool NamesVolume(const WideString& Path) {
  // "C:\x" has its colon at index 1 and is a drive; "Backup:/x" has it at index 6 and is a volume.
  // Callers also rule out a leading "/", since a name such as "/a:b" may contain a colon.
  const size_t Colon = Path.find(u':');
  return Colon != WideString::npos && Colon >= 2;
}

const WideString kVolumeNote = u" (identified via volume name)";

}  // namespace

// Gives the settled run path once there is one. Before that it works the path out the same way as
// CheckRightVolumeName but stores nothing, so volume names are still unresolved in it.
WideString tSyncProfilePrep::RunBasePath(bool Right) const {
  const WideString& Set = Right ? RunRightPath : RunLeftPath;
  if (!Set.empty()) return Set;
  const WideString& Own = Right ? RightPath : LeftPath;
  const WideString Override = Host ? (Right ? Host->RightOverride : Host->LeftOverride) : WideString();
  // An override replaces the path but takes its credentials from the profile's own path.
  return Override.empty() ? ExpandVariables(Own) : CopyURLCredentials(ExpandVariables(Override), Own);
}

void tSyncProfilePrep::CheckRightVolumeName(bool ResolveVolumes) {
  TrimBasePath(LeftPath);
  TrimBasePath(RightPath);
  const WideString LeftOverride = Host ? Host->LeftOverride : WideString();
  const WideString RightOverride = Host ? Host->RightOverride : WideString();
  RunLeftPath = LeftOverride.empty() ? ExpandVariables(LeftPath)
                                     : CopyURLCredentials(ExpandVariables(LeftOverride), LeftPath);
  RunRightPath = RightOverride.empty() ? ExpandVariables(RightPath)
                                       : CopyURLCredentials(ExpandVariables(RightOverride), RightPath);
  LeftIsRemote = IsRemotePath(RunLeftPath);
  RightIsRemote = IsRemotePath(RunRightPath);
  if (RightIsRemote) FillUserFolder(RunRightPath);
  if (LeftIsRemote) FillUserFolder(RunLeftPath);

  // A missing volume may be asked for only in an attended program.
  const bool MayAsk = Host != nullptr && !Host->HostUnattended && !Unattended && AnybodyMayBeAsked(this);
  // The result of connecting is not needed here: a failure stays recorded in RunErrorText and
  // NetworkVolumeError.
  if (ResolveVolumes) {
    (void)ConnectNetworkVolumes();
    // front() needs a non-empty path, which NamesVolume guarantees by having found a colon, so the
    // order of the tests matters.
    if (!LeftIsRemote && NamesVolume(RunLeftPath) && RunLeftPath.front() != u'/') {
      ResolveVolumeName(RunLeftPath, MayAsk, MayAsk);
      LeftVolumeNote = WideToUtf8(kVolumeNote);
    }
    if (!RightIsRemote && NamesVolume(RunRightPath) && RunRightPath.front() != u'/') {
      ResolveVolumeName(RunRightPath, MayAsk, MayAsk);
      RightVolumeNote = WideToUtf8(kVolumeNote);
    }
  }

  // The step is a lambda called on the spot, so each return leaves only this step and the foreign
  // flags below are still set.
  if (!RightIsRemote && !RightVolumeMustBe.empty()) [&] {
    // Without ResolveVolumes the volume is not asked for its name; the path is put into its
    // "name:/..." form and left unresolved.
    if (ResolveVolumes && Utf8ToWide(GetVolumeNameW(WideToUtf8(RunRightPath))) == RightVolumeMustBe) return;
    const std::string Path = WideToUtf8(RunRightPath);
    const std::string Root = VolumeRootOf(Path);
    if (Root.empty()) return;
    std::string Rest = Path.substr(Root.size());
    while (!Rest.empty() && Rest.front() == '/') Rest.erase(0, 1);
    // With root "/media/old", path "/media/old/docs" and required volume "Backup", Rest is "docs"
    // and the result "Backup:/docs". A path that is just the root gives "Backup:".
    RunRightPath = RightVolumeMustBe + (Rest.empty() ? WideString(u":") : u":/" + Utf8ToWide(Rest));
    if (!ResolveVolumes) return;
    ResolveVolumeName(RunRightPath, MayAsk, MayAsk);
    const WideString VolumeName = Utf8ToWide(GetVolumeNameW(WideToUtf8(RunRightPath)));
    RightVolumeNote = WideToUtf8(kVolumeNote);
    if (!AnybodyMayBeAsked(this)) return;
    const std::string R = VolumeRootOf(WideToUtf8(RightPath));
    WideString Hint = RightPath;
    // The root's length counts UTF-8 bytes, so the cut is made in the UTF-8 form; cutting the wide
    // string would go wrong after a non-ASCII character. The hint starts from RightPath because
    // that is the text stored in the profile.
    if (!R.empty()) Hint = VolumeName + u":" + Utf8ToWide(WideToUtf8(RightPath).substr(R.size()));
    (void)UserMessageW(
        u"Because the setting \"Right-hand side must be:\" is checked on the Job tab sheet,the right-hand base "
        u"path was adjusted from\n\n" +
        RightPath + u"\nto\n" + RunRightPath + u"\n\nThe volume name is " + VolumeName +
        u".\n\nHint: if this is intended, you can avoid the message by incorporating the volume name in the "
        u"right-hand base path like this: \n\n" +
        Hint);
  }();

  // Comes last because volume resolution may have changed the paths. A remote side is foreign
  // without its computer name being compared.
  LeftForeign = LeftIsRemote || ComputerNameDiffers(RunLeftPath);
  RightForeign = RightIsRemote || ComputerNameDiffers(RunRightPath);
}

void tSyncProfilePrep::DetectDriveTypes() {
  SetCheckPoint("DetF1");
  // Read before the sides are examined, because they may switch WindowsAPICopying on; this keeps
  // what was requested apart from what the drives brought about.
  ApiCopyingRequested = ReadSettingsString("UseWindowsAPI", "Main") == "1" || WindowsAPICopying;
  auto Side = [this](bool Examine, const WideString& Path, int64_t& Free, int64_t& Total, bool& Known,
                     bool& Removable, bool& Small, int32_t& Type) {
    // Free and Total are left untouched for a side that is not examined, so they mean something
    // only while Known is true.
    if (!Examine) {
      Known = Removable = Small = false;
      Type = 4;
      return;
    }
    Known = CheckFreeSpace && WideGetDiskFreeSpace(Path, Free, Total, nullptr);
    Type = static_cast<int32_t>(GetDriveTypeW(ExtractFileDriveW(Path)));
    Removable = Type == 2;
    // The limit is 2000 MiB (2000 * 1024 * 1024 bytes). With CheckFreeSpace off, Known is false
    // and no drive counts as small.
    Small = Known && Total < 2097152000LL;
    // One such side is enough to switch the whole run over, and the other side never switches it
    // back.
    if ((Small || (Type != 3 && Type != 4)) && !DatabaseSafe) WindowsAPICopying = true;
  };
  Side(!SingleLeftBasePathW.empty() && !IsRemotePath(RunLeftPath), RunLeftPath, LeftFree, LeftTotal,
       LeftSpaceKnown, LeftRemovable, LeftSmall, LeftDriveType);
  SetCheckPoint("DetF2");
  Side(!IsRemotePath(RunRightPath), RunRightPath, RightFree, RightTotal, RightSpaceKnown, RightRemovable, RightSmall,
       RightDriveType);
  SetCheckPoint("DetF3");
  // FAT keeps modification times in steps of two seconds. The names are compared whole, so "exfat"
  // does not count.
  const auto Coarse = [](const WideString& Path) {
    if (IsRemotePath(Path)) return false;
    const std::string Type = FileSystemTypeOf(WideToUtf8(Path));
    return Type == "vfat" || Type == "msdos" || Type == "fat";
  };
  LeftTimesCoarse = !SingleLeftBasePathW.empty() && Coarse(RunLeftPath);
  RightTimesCoarse = Coarse(RunRightPath);
  SetCheckPoint("DetFX");
}

// The connection is told apart by its address: pass the member itself, since a copy of Connection1
// would be taken for the second one.
bool tSyncProfilePrep::DisconnectNetworkDrive(TNetworkConnection& Connection) {
  // Only a volume this run mounted, and only when the profile asks for it.
  std::string& Mounted = &Connection == &Connection1 ? MountedByRun1 : MountedByRun2;
  if (Mounted.empty() || !Connection.Disconnect) return false;
  // The run's held folders would keep the volume busy; nothing below them
  // is reached after this point.
  ReleaseRunFolders(this);
  // Works on a copy so that the lock is not held while ejecting, which may take long.
  TNetworkVolumeMounter Mounter;
  {
    std::lock_guard<std::mutex> Lock(gMounterMutex);
    Mounter = gMounter;
  }
  const std::string Error = Mounter.Eject ? Mounter.Eject(Mounted) : std::string("no way to eject it");
  const std::string Shown = DisplayPathAnsi(Connection.NetworkPath);
  if (RunLogOpen())
    (void)RunLog().WriteLn(Error.empty() ? "Successfully disconnected network drive " + Shown
                                         : "Error disconnecting network drive " + Shown + ": " + Error);
  // Cleared after a failure too, so a second call returns false without another attempt.
  Mounted.clear();
  return Error.empty();
}

void SetNetworkVolumeMounter(TNetworkVolumeMounter Mounter) {
  std::lock_guard<std::mutex> Lock(gMounterMutex);
  gMounter = std::move(Mounter);
}

// The flag is set only when both sides are connected; after a failure the next call tries again
// from the left side.
bool tSyncProfilePrep::ConnectNetworkVolumes() {
  if (NetworkVolumesConnected) return true;
  TNetworkVolumeMounter Mounter;
  {
    std::lock_guard<std::mutex> Lock(gMounterMutex);
    Mounter = gMounter;
  }
  const bool Quiet = UnattendedWithoutPrompts() || !IsMainThread();
  auto Connect = [&](const TNetworkConnection& Settings, WideString& RunPath, std::string& Mounted) {
    // A run of the real-time monitor: the monitor has mounted the volume.
    if (!Settings.Active || FromRealTimeEvents) return true;
    TNetworkConnection C = Settings;  // the mount may shorten its address
    if (Mounter.Mount) {
      if (Mounter.Mount(C, RunPath, Quiet, Mounted)) return true;
    } else {
      // With no mounter installed nothing can be mounted, so the volume counts as connected only
      // if its local folder is already there and UnmountedVolumeOf names nothing for it.
      const std::string Path = WideToUtf8(C.NetworkPath);
      if (!IsRemotePath(C.NetworkPath) && !Path.empty() && UnmountedVolumeOf(Path).empty() &&
          DirectoryExistsW(C.NetworkPath))
        return true;
    }
    RunErrorText = u"Unable to connect to network volume";
    NetworkVolumeError = true;
    // Logs the address from Settings, as the one in C may have been shortened.
    if (RunLogOpen())
      (void)RunLog().WriteLn("Unable to connect to network volume: " + DisplayPathAnsi(Settings.NetworkPath));
    return false;
  };
  if (!Connect(Connection1, RunLeftPath, MountedByRun1)) return false;
  if (!Connect(Connection2, RunRightPath, MountedByRun2)) return false;
  NetworkVolumesConnected = true;
  return true;
}
