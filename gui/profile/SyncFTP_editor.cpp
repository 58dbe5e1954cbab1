// The profile editor's way into TFSyncFTP: the " Internet..." buttons and,
// for a remote side, "Choose..." (the folder chooser alone) open the dialog
// for the editor's left or right side; the result goes back into the path
// field, the side's credentials and its settings record.
#include "gui/ElControls.h"
#include "gui/QtMainThread.h"
#include "gui/main/SyncJob.h"
#include "gui/main/TarvMainFormCommon.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxUtils_paths.h"
#include "gui/profile/SyncFTP.h"
#include "gui/settings/SyncSafetyConfirmations.h"

namespace {

bool EditSide(TFSyncMainCommon& Main, TFJob& Job, bool Right, bool BrowseOnly, bool CredentialsOnly) {
  QLineEdit* PathEdit = Right ? Job.edRightPath : Job.edLeftPath;
  WideString& Credentials = Right ? Job.RightCredentials : Job.LeftCredentials;
  TFTPSettings& Settings = Right ? Job.RightFTPSettings : Job.LeftFTPSettings;
  QCheckBox* AutoResumeBox = Job.Box("cbAutoResume");
  QCheckBox* MangleBox = Job.Box("cbStoreTimeStampsInNameR");
  bool AutoResume = AutoResumeBox && AutoResumeBox->isChecked();
  bool Mangle = MangleBox && MangleBox->isChecked();
  const bool AutoResumeAvailable = AutoResumeBox && AutoResumeBox->isEnabled();
  WideString Path = Wide(PathEdit->text().trimmed());
  if (Right && !Job.RightPathPrefix.empty()) Path = JoinPathW(Job.RightPathPrefix, Path, u"/");
  TFSyncFTP Dialog(&Job);
  Dialog.MainWindow = &Main;
  Dialog.SSHOptions = &Job.AdvancedSSHSettings;
  WideString Result;
  TFTPSettings Edited = Settings;
  const bool OK = Dialog.EditProtocolSettings(Result, InsertURLCredentials(Path, Credentials), !CredentialsOnly, Edited,
                                              Right ? &Mangle : nullptr, Right, &AutoResume, AutoResumeAvailable,
                                              Right, Right, BrowseOnly, false, CredentialsOnly);
  if (!OK) return false;
  Settings = Edited;
  WideString NewPath;
  SplitURLCredentials(Result, NewPath, Credentials);
  if (Right && !Job.RightPathPrefix.empty()) {
    const WideString Prefix = Job.RightPathPrefix + u"/";
    if (NewPath.rfind(Prefix, 0) == 0) NewPath.erase(0, Prefix.size());
  }
  if (!NewPath.empty()) PathEdit->setText(QStr(NewPath));
  if (AutoResumeBox) AutoResumeBox->setChecked(AutoResume);
  if (Right && MangleBox) MangleBox->setChecked(Mangle);
  return true;
}

}  // namespace

bool EditLeftInternetSettings(TFSyncMainCommon& Main, TFJob& Job, bool BrowseOnly, bool CredentialsOnly) {
  return EditSide(Main, Job, false, BrowseOnly, CredentialsOnly);
}

bool EditRightInternetSettings(TFSyncMainCommon& Main, TFJob& Job, bool BrowseOnly, bool CredentialsOnly) {
  return EditSide(Main, Job, true, BrowseOnly, CredentialsOnly);
}

void WireInternetButtons(TFSyncMainCommon& Main, TFJob& Job) {
  for (const bool Right : {false, true}) {
    QObject::connect(Right ? Job.btRightFTP : Job.btLeftFTP, &QPushButton::clicked, &Job, [&Main, &Job, Right] {
      RunGuarded(
          [&] {
            (void)EditSide(Main, Job, Right, false, false);
            (Right ? Job.edRightPath : Job.edLeftPath)->setFocus();
          },
          Right ? "TFJob.btRightFTPClick" : "TFJob.btLeftFTPClick");
    });
  }
  // "Choose..." on a remote side: the server's folder chooser alone.
  Job.ChooseRemoteFolder = [&Main, &Job](bool Right) { return EditSide(Main, Job, Right, true, false); };
}

bool EditGlobalAccount(TFSyncMainCommon& Main) {
  WideString User = GlobalFTPUser, Password = GlobalFTPPassword;
  if (!AskUserCredentials(User, Password, u"   Please supply user name and password for your online account:", nullptr,
                          false, false, &Main))
    return false;
  GlobalFTPUser = User;
  GlobalFTPPassword = Password;
  Main.SaveGlobalFTPAccount();
  return true;
}
