// The remote layer's maker of remote sides for the preparation: a traverser
// for the side's protocol, bound to the running profile and connected.
#include <memory>

#include "engine/prepare/SyncProfilePrepClass.h"
#include "engine/run/SyncProfileRunClass.h"
#include "remote/SyncFTPTraverser.h"
#include "remote/backends/SyncFTP_GoogleDM.h"
#include "remote/backends/SyncFTP_RSyncDM.h"

void InstallRemoteSides() {
  RegisterSSHBackEnds();
  RegisterGoogleBackEnd();
  RegisterRsyncBackEnds();
  // The client keys the SSH sides log in with.
  try {
    ClientCertificates.Load();
  } catch (const std::exception&) {
  }
  TRemoteSideMaker Maker;
  Maker.Connect = [](tSyncProfilePrep& Prep, const TRemoteSideRequest& R, std::string& Error,
                     bool& FullFileOperations) -> std::unique_ptr<tNxFolderTraverse> {
    auto T = std::make_unique<tNxFTPFolderTraverse>(R.Settings->Protocol, dynamic_cast<tSyncProfileRun*>(&Prep));
    // A further connection to a side the run has reached already (a
    // copier's) shares what the run's connection found there.
    const bool Left = R.Settings == &Prep.LeftFTPSettings;
    if (auto* Main = dynamic_cast<tNxFTPFolderTraverse*>(
            tSyncProfilePrep::GetFTPTraverser(Left ? Prep.LeftTraverser.get() : Prep.RightTraverser.get())))
      T->Findings = Main->Findings;
    T->IncludeSubfolders = R.IncludeSubfolders;
    if (!T->Connect(R.Path, R.Unattended, *R.Settings, R.User, R.Password, R.ExclusiveAccess, true,
                    R.IncludeSubfolders, R.ReturnPassword, R.StayInLoginFolder, R.MayPrompt, R.TryExtraServers,
                    R.AllowTimezoneWork)) {
      Error = T->LastConnectError;
      if (R.LoginRefused) *R.LoginRefused = T->LastConnectLoginRefused;
      // A back-end that turned the refused server into an error of its own
      // (a failed request) still says what happened.
      const tSyncProfileRun* Run = dynamic_cast<const tSyncProfileRun*>(&Prep);
      if (Run && !IsUnknownServerError(Error) && IsUnknownServerError(WideToUtf8(Run->ResultMessage)))
        Error += (Error.empty() ? "" : " - ") + WideToUtf8(Run->ResultMessage);
      return nullptr;
    }
    FullFileOperations = T->HasOptionalFeature2();
    return T;
  };
  Maker.IsPasswordMissing = [](const std::exception& E) {
    return dynamic_cast<const NxFTPPasswordMissingException*>(&E) != nullptr;
  };
  Maker.IsServerUntrusted = [](const std::string& Error) { return IsUnknownServerError(Error); };
  Maker.RemoveFolder = [](tNxFolderTraverse& T, const WideString& Path) -> std::string {
    auto* Remote = dynamic_cast<tNxFTPFolderTraverse*>(&T);
    return Remote ? Remote->RemoveFolder(Path) : std::string("Not a remote side");
  };
  SetRemoteSideMaker(std::move(Maker));
}
