// The traversers of both sides: local ones, or remote ones made and connected
// through the remote side maker the remote layer installs, with the checks of
// what a limited server cannot do; optionally wrapped by cache traversers
// over the run's database.
#include <mutex>
#include <string>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/prepare/SyncRemoteTransfer.h"
#include "filesystem/SyncCacheTraverser.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxUtils_exceptions.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/UserIO.h"
#include "platform/MainThread.h"

using SyncProfilePrepClass::EPrepException;

namespace {

// gMakerMutex guards gMaker.
std::mutex gMakerMutex;
TRemoteSideMaker gMaker;

TRemoteSideMaker CurrentMaker() {
  std::lock_guard<std::mutex> Lock(gMakerMutex);
  return gMaker;
}

void LogIfOpen(const std::string& Text) {
  if (RunLogOpen()) (void)RunLog().WriteLn(Text);
}

// The path as shown, with the user name kept before the host: the password
// never appears, the user still sees which login failed.
WideString ShownWithUser(const WideString& Path) {
  const WideString Shown = DisplayPath(Path);
  const WideString User = GetURLUserName(Path);
  const size_t Q = Shown.find(u"://");
  if (User.empty() || Q == WideString::npos) return Shown;
  return Shown.substr(0, Q + 3) + User + u"@" + Shown.substr(Q + 3);
}

}  // namespace

bool RemoteSideRenamesFiles(tNxFolderTraverse& T) {
  auto* Side = dynamic_cast<TRemoteTransferSide*>(&T);
  return Side ? Side->RenamesFiles() : T.SupportsRename();
}

bool RemoteSideMovesFiles(tNxFolderTraverse& T) { return RemoteSideRenamesFiles(T) || T.SupportsCopyWithin(); }

void SetRemoteSideMaker(TRemoteSideMaker Maker) {
  std::lock_guard<std::mutex> Lock(gMakerMutex);
  gMaker = std::move(Maker);
}

std::string RemoveRemoteFolder(tNxFolderTraverse& T, const WideString& Path) {
  const TRemoteSideMaker Maker = CurrentMaker();
  return Maker.RemoveFolder ? Maker.RemoveFolder(T, Path) : std::string("No remote back-ends");
}

tNxFolderTraverse* tSyncProfilePrep::GetFTPTraverser(tNxFolderTraverse* T) {
  try {
    while (auto* W = dynamic_cast<tNxWrappingFolderTraverse*>(T)) T = W->Wrapped();
    return T && T->IsRemote() ? T : nullptr;
  } catch (...) {
    return nullptr;
  }
}

bool tSyncProfilePrep::IsFTPTraverser(tNxFolderTraverse* T) { return GetFTPTraverser(T) != nullptr; }

std::unique_ptr<tNxFolderTraverse> tSyncProfilePrep::CreateTraverser(const WideString& Path, bool SideIsSource,
                                                                     bool SideIsDestination, bool IsLeft,
                                                                     bool ReportErrors, bool ConnectFlag1,
                                                                     bool ConnectFlag2, bool MayAskForPassword,
                                                                     bool ConnectFlag4, bool ConnectFlag5,
                                                                     WideString* User, WideString* Password) {
  (void)SideIsSource;
  std::unique_ptr<tNxFolderTraverse> T;
  if (!IsRemotePath(Path)) {
    T = std::make_unique<tNxWindowsFolderTraverse>();
    // Hard-link detection reads every item's metadata with the listing.
    T->ListMetadata = T->ListMetadata || DetectHardLinks;
    return T;
  }

  const TRemoteSideMaker Maker = CurrentMaker();
  // A program without remote back-ends reaches no remote side at all.
  if (!Maker.Connect) throw EPrepException("No access to " + DisplayPathUTF8(Path));
  try {
    TRemoteSideRequest Request;
    Request.Path = Path;
    Request.Settings = IsLeft ? &LeftFTPSettings : &RightFTPSettings;
    Request.User = User;
    Request.Password = Password;
    Request.Unattended = Unattended;
    Request.IncludeSubfolders = Subfolders;
    Request.ExclusiveAccess = DatabaseSafe;
    Request.ReturnPassword = ConnectFlag1;
    Request.StayInLoginFolder = ConnectFlag2;
    Request.MayPrompt = MayAskForPassword;
    Request.AllowTimezoneWork = ConnectFlag4;
    Request.TryExtraServers = ConnectFlag5;
    // A refused login: the file list is then not built again with the same
    // credentials.
    bool Refused = false;
    Request.LoginRefused = &Refused;
    std::string Error;
    bool FullOperations = true;
    T = Maker.Connect(*this, Request, Error, FullOperations);
    if (!T) {
      if (Refused) LoginRefused = true;
      if (Maker.IsServerUntrusted && Maker.IsServerUntrusted(Error)) ServerUntrusted = true;
      if (IsServerGivenUp(Error)) ServerGivenUp = true;
      std::string Text = "Cannot access " + WideToUtf8(ShownWithUser(Path));
      if (!Error.empty()) Text += "\r\n(" + Error + ")";
      throw EPrepException(Text);
    }
    // Older versions and deleted files are kept by moving them on the
    // server: one that can neither rename nor copy a file is refused here,
    // before anything is replaced.
    SideCannotServeProfile = false;
    if (!RemoteSideMovesFiles(*T)) {
      SideCannotServeProfile = KeepMultipleVersions && !FilenameEncoding;
      if (SideCannotServeProfile)
        throw EPrepException(
            "This server can neither rename nor copy a file, so older versions cannot be kept on it. Turn off "
            "KeepMultipleVersions (keeping older versions) for this profile.");
      const WideString& DeletedFolder = IsLeft ? DeletedFilesFolderL : DeletedFilesFolderR;
      SideCannotServeProfile = SideIsDestination && MoveDeletedFilesIntoFolder && !TrimWhiteW(DeletedFolder).empty();
      if (SideCannotServeProfile)
        throw EPrepException("This server cannot move files, so deleted files cannot be moved into the folder " +
                             DisplayPathUTF8(DeletedFolder) +
                             " there. Turn off moving deleted files into a folder for this side.");
    }
    if (!FullOperations) {
      AutoResume = false;
      if (DetectMovedFiles && !(IsExactMirror() && !SideIsDestination)) {
        if (MovedFileAction != TMVActions::mvaSyncInPlacesUnused && !FlatRightSide) {
          const std::string Text = "This server does not support Lodestate or adjusting the location of moved files.";
          LogIfOpen(Text);
          if (Lodestate && !Unattended) UserMessage(Text, false);
        }
        DetectMovedFiles = false;
      }
      if (AdjustCase && SideIsDestination) {
        LogIfOpen("This server does not support adjusting case in filenames.");
        AdjustCase = false;
      }
      if (CreateEmptyFolders && SideIsDestination) {
        LogIfOpen("This server does not support empty folders.");
        CreateEmptyFolders = false;
      }
    }
  } catch (const std::exception& E) {
    T.reset();
    if (Maker.IsPasswordMissing && Maker.IsPasswordMissing(E)) {
      if (ReportErrors) UserMessage("Please specify username and password on the Internet Protocol Settings Dialog.");
      throw;
    }
    if (ReportErrors) {
      std::string Message = E.what();
      if (Message.find("11004") != std::string::npos)
        Message += "\r\nDomain name cannot be resolved. Please try entering the IP address instead of the domain name.";
      if (Message.empty()) Message = "Cannot access " + DisplayPathUTF8(Path);
      // A connect the user cancelled failed as asked: no message box.
      if (!Unattended && CancelRequest.load() == 0) ShowExceptionMessage(EPrepException(Message));
      if (ErrorMessage.empty()) ErrorMessage = DisplayPath(Path) + u": " + Utf8ToWide(Message);
      if (RunLogOpen()) {
        (void)RunLog().WriteLn("");
        (void)RunLog().WriteLn("ERROR");
        (void)RunLog().WriteLn(DisplayPathUTF8(Path) + ": " + Message);
        (void)RunLog().WriteLn("");
      }
      throw EPrepException(Message);
    }
    throw;
  }
  T->ListMetadata = T->ListMetadata || DetectHardLinks;
  return T;
}

bool tSyncProfilePrep::MakeTraversers(bool ConnectFlag1, bool ConnectFlag2, bool MayAskForPassword,
                                      bool ConnectFlag4) {
  // Credentials entered while connecting go into the side's stored path,
  // unless the path came from the command line; the profile is then stored.
  // So is a side's connection state that the connect learnt: the measured
  // time zone and the extra server in use.
  auto Learnt = [](const TFTPSettings& Before, const TFTPSettings& After) {
    return Before.OffsetsCheckedAt != After.OffsetsCheckedAt ||
           Before.ListingTimezoneOffset != After.ListingTimezoneOffset ||
           Before.SettingTimezoneOffset != After.SettingTimezoneOffset || Before.Flags != After.Flags ||
           Before.ServerRotation != After.ServerRotation || Before.ServerIndex != After.ServerIndex ||
           Before.Port != After.Port;
  };
  auto Remember = [&](WideString& StoredPath, const WideString& Override, const WideString& User,
                      const WideString& Password, bool SettingsLearnt) {
    bool Save = SettingsLearnt;
    if ((!User.empty() || !Password.empty()) && (Host == nullptr || Override.empty())) {
      StoredPath = InsertURLCredentials(StoredPath, User + u":" + Password);
      Save = true;
    }
    if (Save && CanSaveProfile() && !Name.empty() && !DontSave && !(Host && Host->ProfileSavingOff)) SaveToReg();
  };
  SetCheckPoint("MakeTrL0");
  if (!LeftTraverser) {
    WideString User, Password;
    const TFTPSettings Before = LeftFTPSettings;
    try {
      LeftTraverser = CreateTraverser(RunLeftPath, LeftToRight, RightToLeft, true, true, ConnectFlag1, ConnectFlag2,
                                      MayAskForPassword, ConnectFlag4, true, &User, &Password);
      LeftTraverserAsCreated = LeftTraverser.get();
    } catch (const std::exception&) {
      if (ErrorMessage.empty()) ErrorMessage = u"No access to " + DisplayPath(RunLeftPath);
      return false;
    }
    Remember(LeftPath, Host ? Host->LeftOverride : WideString(), User, Password, Learnt(Before, LeftFTPSettings));
  }
  SetCheckPoint("MakeTrR0");
  if (!RightTraverser) {
    WideString User, Password;
    const TFTPSettings Before = RightFTPSettings;
    try {
      RightTraverser = CreateTraverser(RunRightPath, RightToLeft, LeftToRight, false, true, ConnectFlag1,
                                       ConnectFlag2, MayAskForPassword, ConnectFlag4, true, &User, &Password);
      RightTraverserAsCreated = RightTraverser.get();
    } catch (const std::exception&) {
      if (ErrorMessage.empty()) ErrorMessage = u"No access to " + DisplayPath(RunRightPath);
      LeftTraverser.reset();
      LeftTraverserAsCreated = nullptr;
      return false;
    }
    Remember(RightPath, Host ? Host->RightOverride : WideString(), User, Password,
             Learnt(Before, RightFTPSettings));
  }
  LeftIsRemote = IsRemotePath(RunLeftPath);
  RightIsRemote = IsRemotePath(RunRightPath);
  // With both sides local and a comparison of the stored metadata, both
  // sides read it in the same pass over each folder as the status.
  if (!LeftIsRemote && !RightIsRemote && ComparesStoredMetadata())
    LeftTraverser->ListMetadata = RightTraverser->ListMetadata = true;
  // Between local sides, access taken away is carried whatever the attribute
  // comparison says, ACL entries included: a side whose ACLs may be read for
  // that (the destination, or both sides two-way) reads its items' lists of
  // extended attributes with the listing, on the listing's thread and
  // relative to the listed folder, so that an item without any needs no ACL
  // read of its own.
  if (!LeftIsRemote && !RightIsRemote) {
    if (LeftToRight) RightTraverser->ListMetadata = true;
    if (RightToLeft) LeftTraverser->ListMetadata = true;
  }
  return true;
}

void tSyncProfilePrep::AddCacheTraversers(bool WrapAllRemote, bool CacheDestinationSides, bool CacheSourceSides) {
  if (!FolderContents) FolderContents = std::make_unique<TFolderContents>(FileListDatabase);
  auto Wrap = [&](std::unique_ptr<tNxFolderTraverse>& T, bool IsDestination, bool IsRemote, bool IsLeft) {
    if (!T) return;
    const bool IsCache = dynamic_cast<tNxCacheFolderTraverse*>(T.get()) != nullptr;
    if (((IsDestination ? CacheDestinationSides : CacheSourceSides) && !IsCache) || (WrapAllRemote && IsRemote))
      T = std::make_unique<tNxCacheFolderTraverse>(std::move(T), FileListDatabase, FolderContents.get(), IsLeft);
  };
  Wrap(LeftTraverser, RightToLeft, LeftIsRemote, true);
  Wrap(RightTraverser, LeftToRight, RightIsRemote, false);
}

void tSyncProfilePrep::RemoveCacheTraversers() {
  if (LeftTraverser) LeftTraverser = tNxCacheFolderTraverse::GetUnderlyingTraverser(std::move(LeftTraverser));
  if (RightTraverser) RightTraverser = tNxCacheFolderTraverse::GetUnderlyingTraverser(std::move(RightTraverser));
}
