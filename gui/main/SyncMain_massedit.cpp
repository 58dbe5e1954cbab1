// TFSyncMain's mass edit: the options the mass-edit dialog decides are set
// in the editor for each selected profile of the overview, which is then
// saved. Options the dialog leaves undecided stay as stored. Main thread only.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>

#include <stdexcept>

#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/UserIO.h"
#include "gui/main/ProfileOverview.h"
#include "gui/main/SyncJob.h"
#include "gui/main/SyncMain.h"
#include "gui/profile/TarvMultiEditTool.h"
#include "gui/settings/ProfileOptionDialogs.h"
#include "host/SchedulerNotice.h"
#include "host/TarvProfile.h"

namespace {

// A three-state box of the dialog: partly checked leaves the editor's boxes
// alone, else they take its state. True when it decided.
bool CopyDecided(const QCheckBox* From, std::initializer_list<QCheckBox*> To) {
  if (From->checkState() == Qt::PartiallyChecked) return false;
  for (QCheckBox* Box : To) Box->setChecked(From->isChecked());
  return true;
}

// The new user and password of one side: the stored credentials of a remote
// side ("user:password"), or the side's network connection of a local one.
// With MatchUser the side keeps its credentials unless its user is User.
// True when the side was changed.
bool ChangeCredentials(bool RemoteSide, WideString& Credentials, TFTarvNetworkConnections::TSide& Connection,
                       bool ConnectionsUsed, bool MatchUser, const WideString& User, const WideString& Password) {
  if (RemoteSide) {
    const WideString Prefix = User + u":";
    if (MatchUser && Credentials.compare(0, Prefix.size(), Prefix) != 0) return false;
    Credentials = User + u":" + Password;
    return true;
  }
  if (!ConnectionsUsed || !Connection.cbConnection->isChecked()) return false;
  if (MatchUser && Connection.edUserName->text().toStdU16String() != User) return false;
  if (!User.empty()) Connection.edUserName->setText(QString::fromStdU16String(User));
  Connection.edPassword->setText(QString::fromStdU16String(Password));
  return true;
}

}  // namespace

void TFSyncMain::acMultiEditToolExecute() {
  if (::ConfigReadOnly) return;
  std::vector<QTreeWidgetItem*> Rows;
  for (QTreeWidgetItem* Row : clbMultiple_->RowsInDisplayOrder())
    if (IsProfileRow(Row) && Row->isSelected()) Rows.push_back(Row);
  if (Rows.empty()) return;
  const WideString Count = Utf8ToWide(std::to_string(Rows.size())) + u" Profiles";
  const WideString CancelChoice = u"No, Cancel";
  const WideString Title = u"MASS-EDIT " + Count;
  if (AskChoiceList(Title + u"?", {CancelChoice, u"Yes, " + Title}, true, 1) != 2) return;
  if (MultiEditTool == nullptr) MultiEditTool = new TFMultiEditTool(this);
  TFMultiEditTool& D = *MultiEditTool;
  DisableMainControls();
  struct TEnableAgain {
    TFSyncMain& W;
    ~TEnableAgain() {
      W.MassEditRunning = false;
      W.EnableMainControls();
    }
  } EnableAgain{*this};
  if (D.exec() != QDialog::Accepted) return;
  MassEditRunning = true;
  const WideString Apply = u"Apply changes to " + Count;
  const int32_t Choice =
      AskChoiceList(Apply + u"?", {CancelChoice, u"Yes, " + Apply, u"Confirm each profile individually"}, true, 1);
  if (Choice < 2) return;
  const bool ConfirmEach = Choice == 3;
  // The names now: the rows are rebuilt by the saves' list refresh.
  std::vector<WideString> Names;
  for (const QTreeWidgetItem* Row : Rows) Names.push_back(ProfileNameOfRow(Row));
  const WideString Remembered = CurrentProfileName;
  try {
    for (size_t I = 0; I < Names.size(); ++I) {
      clbMultiple_->scrollToItem(Rows[I]);
      QApplication::processEvents();
      const WideString& Name = Names[I];
      {
        std::unique_ptr<tProfile> Stored = NewProfileObject();
        Stored->Name = Name;
        if (!Stored->ReadFromReg(false)) throw std::runtime_error("Could not read the profile " + WideToUtf8(Name) + ".");
      }
      LoadProfileIntoEditor(Name);
      if (ConfirmEach && !UserDecision(u"Apply changes to profile " + Name, false, true, true, 0)) {
        if (QuestionCancelled.load()) break;
        continue;
      }
      TFJob& Job = FJob();
      // A profile the dialog decides nothing for is not written again.
      bool Changed = CopyDecided(D.cbDetectMoved, {Job.Box("cbDetectMoved")});
      for (QRadioButton* Adjust : {D.cbAdjustOnLeft, D.cbAdjustOnRight, D.rbAdjustAuto})
        if (Adjust->isChecked()) {
          Job.Radio(Adjust->objectName().toStdString())->setChecked(true);
          Changed = true;
        }
      Changed |= CopyDecided(D.cbAttendedUseSafetyWarnings, {Job.Box("cbWarnDeleting"), Job.Box("cbWarnDeletingFolder"),
                                                             Job.Box("cbWarnDeletingFolderPerc")});
      Changed |= CopyDecided(D.cbUnattendedSpecialWarnings, {Job.Box("cbUnattendedSpecialWarnings")});
      const bool MatchUser = D.cbMatchUsername->isChecked();
      const bool ConnectionsUsed = Job.Box("cbNetworkConnections")->isChecked();
      TFTarvNetworkConnections& Connections = Job.NetworkConnectionsDialog();
      if (D.cbChangeCredLeft->isChecked())
        Changed |= ChangeCredentials(IsRemotePath(Job.edLeftPath->text().toStdU16String()), Job.LeftCredentials,
                          Connections.Side1, ConnectionsUsed, MatchUser, D.LeftUser, D.LeftPassword);
      if (D.cbChangeCredRight->isChecked())
        Changed |= ChangeCredentials(IsRemotePath(Job.edRightPath->text().toStdU16String()), Job.RightCredentials,
                          Connections.Side2, ConnectionsUsed, MatchUser, D.RightUser, D.RightPassword);
      Changed |= CopyDecided(D.cbBinaryComparison, {Job.Box("cbBinaryComparison")});
      Changed |= CopyDecided(D.cbFolderTimestamps, {Job.Box("cbAdjustFolderTimes")});
      if (Changed && !SaveSettingsAs(Name, false, false))
        throw std::runtime_error("Could not save the profile " + WideToUtf8(Name) + ".");
    }
  } catch (const std::exception& E) {
    UserMessage(E.what());
  }
  FlushSettingsFile(true, false);
  NotifySchedulerConfigChanged(false);
  CurrentProfileName = Remembered;
  UpdateProfileList(CurrentProfileName, false, true, NowLocal(), false, nullptr, true);
}
