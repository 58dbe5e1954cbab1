// The profile editor's way into TFSyncFTP: the " Internet..." buttons and,
// for a remote side, "Choose..." (the folder chooser alone) open the dialog
// for the editor's left or right side; the result goes back into the path
// field, the side's credentials and its settings record.
#include "gui/ElControls.h"
#include "gui/QtMainThread.h"
#include "gui/main/ProtocolDefaults.h"
#include "gui/main/SyncJob.h"
#include "gui/main/SyncMain.h"
#include "gui/main/TarvMainFormCommon.h"
#include "filesystem/SyncFileStuff_displaypaths.h"
#include "foundation/NxUtils_paths.h"
#include "gui/profile/SyncFTP.h"
#include "gui/settings/SyncSafetyConfirmations.h"

namespace {

bool EditSide(TFSyncMainCommon& Main, TFJob& Job, bool Right, bool BrowseOnly, bool CredentialsOnly,
              bool RetryCredentials) {
  QLineEdit* PathEdit = Right ? Job.edRightPath : Job.edLeftPath;
  WideString& Credentials = Right ? Job.RightCredentials : Job.LeftCredentials;
  TFTPSettings& Settings = Right ? Job.RightFTPSettings : Job.LeftFTPSettings;
  QCheckBox* AutoResumeBox = Job.Box("cbAutoResume");
  QCheckBox* MangleBox = Job.Box("cbStoreTimeStampsInNameR");
  bool AutoResume = AutoResumeBox && AutoResumeBox->isChecked();
  bool Mangle = MangleBox && MangleBox->isChecked();
  const bool AutoResumeAvailable = AutoResumeBox && AutoResumeBox->isEnabled();
  WideString Path = Wide(PathEdit->text().trimmed());
  WideString Prefix = Right ? Job.RightPathPrefix : WideString();
  if (CredentialsOnly) {
    // Only the credentials are asked for, again while new ones fail the
    // connection test (when the caller wants that); the prefix becomes part
    // of the path.
    if (!Prefix.empty()) Path = JoinPathW(Prefix, Path, u"/");
    auto* Window = dynamic_cast<TFSyncMain*>(&Main);
    const bool Wizard = Window && Window->WizardModeActive;
    struct TRestore {
      TFSyncMain* Window;
      bool Wizard;
      ~TRestore() {
        if (Window) Window->WizardModeActive = Wizard;
      }
    } Restore{Window, Wizard};
    if (Window) Window->WizardModeActive = false;
    bool OK = false;
    for (;;) {
      const WideString Before = Credentials;
      TFSyncFTP Dialog(&Job);
      Dialog.MainWindow = &Main;
      Dialog.SSHOptions = &Job.AdvancedSSHSettings;
      WideString Result;
      TFTPSettings Edited = Settings;
      OK = Dialog.EditProtocolSettings(Result, InsertURLCredentials(Path, Credentials), false, Edited, nullptr, Right,
                                       nullptr, false, Right, Right, false, false, true);
      WideString NewPath;
      SplitURLCredentials(Result, NewPath, Credentials);
      if (!NewPath.empty()) {
        PathEdit->setText(QStr(NewPath));
        Path = NewPath;
      }
      if (Right) Job.RightPathPrefix.clear();
      Dialog.IsRightSide = Right;  // the connection test checks this side
      if (!OK || Credentials == Before || !RetryCredentials || Dialog.BrowseRemoteFolder(false, true)) break;
    }
    return OK;
  }
  // "/$user" in the right prefix stands for the side's user name while the
  // dialog shows the path; the prefix itself stays as it is.
  if (Right && !Prefix.empty()) {
    Prefix = WithUserName(Prefix, Credentials);
    Path = JoinPathW(Prefix, Path, u"/");
  }
  TFSyncFTP Dialog(&Job);
  Dialog.MainWindow = &Main;
  Dialog.SSHOptions = &Job.AdvancedSSHSettings;
  // The HTML page edits a copy: a browse writes the page back before OK,
  // and Cancel keeps the profile's settings.
  THTMLSettings Html = Job.HTMLSettings;
  Dialog.HtmlOwner = &Html;
  WideString Result;
  TFTPSettings Edited = Settings;
  const bool OK = Dialog.EditProtocolSettings(Result, InsertURLCredentials(Path, Credentials), true, Edited,
                                              Right ? &Mangle : nullptr, Right, &AutoResume, AutoResumeAvailable,
                                              Right, Right, BrowseOnly, false, false);
  if (!OK) return false;
  Settings = Edited;
  Job.HTMLSettings = Html;
  WideString NewPath;
  SplitURLCredentials(Result, NewPath, Credentials);
  if (Right && !Prefix.empty()) {
    const WideString Shown = Prefix + u"/";
    if (NewPath.rfind(Shown, 0) == 0) NewPath.erase(0, Shown.size());
  }
  if (!NewPath.empty()) PathEdit->setText(QStr(NewPath));
  if (AutoResumeBox) AutoResumeBox->setChecked(AutoResume);
  if (Right && MangleBox) MangleBox->setChecked(Mangle);
  return true;
}

}  // namespace

bool EditLeftInternetSettings(TFSyncMainCommon& Main, TFJob& Job, bool BrowseOnly, bool CredentialsOnly) {
  return EditSide(Main, Job, false, BrowseOnly, CredentialsOnly, false);
}

bool EditRightInternetSettings(TFSyncMainCommon& Main, TFJob& Job, bool BrowseOnly, bool CredentialsOnly,
                               bool RetryCredentials) {
  return EditSide(Main, Job, true, BrowseOnly, CredentialsOnly, RetryCredentials);
}

void WireInternetButtons(TFSyncMainCommon& Main, TFJob& Job) {
  for (const bool Right : {false, true}) {
    QObject::connect(Right ? Job.btRightFTP : Job.btLeftFTP, &QPushButton::clicked, &Job, [&Main, &Job, Right] {
      RunGuarded(
          [&] {
            // The right side first gets the path its destination type completes.
            if (Right) (void)Job.ApplyDestinationType();
            (void)EditSide(Main, Job, Right, false, false, false);
            (Right ? Job.edRightPath : Job.edLeftPath)->setFocus();
          },
          Right ? "TFJob.btRightFTPClick" : "TFJob.btLeftFTPClick");
    });
  }
  // "Choose..." on a remote side: the server's folder chooser alone.
  Job.ChooseRemoteFolder = [&Main, &Job](bool Right) { return EditSide(Main, Job, Right, true, false, false); };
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
