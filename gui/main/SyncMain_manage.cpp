// TFSyncMain: managing the stored profiles from the overview: renaming,
// deleting, replacing paths in every profile and testing backups, the
// context menu's enabling rules and the quit command.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <vector>

#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "foundation/NxAnsiStringUtils_search.h"
#include "foundation/NxAnsiStringUtils_tokens.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/UserIO.h"
#include "gui/ElControls.h"
#include "gui/GetInput.h"
#include "gui/Progress.h"
#include "gui/QtMainThread.h"
#include "gui/main/ProfileOverview.h"
#include "gui/main/SyncJob.h"
#include "gui/main/SyncMain.h"
#include "gui/main/TarvScheduler.h"
#include "gui/profile/TarvGet2Inputs.h"
#include "host/SchedulerNotice.h"
#include "scheduling/SpeedLimiter.h"

namespace {

QString ToQ(const WideString& Text) { return QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size())); }

WideString Trimmed(const WideString& Text) {
  size_t B = 0, E = Text.size();
  while (B < E && Text[B] <= u' ') ++B;
  while (E > B && Text[E - 1] <= u' ') --E;
  return Text.substr(B, E - B);
}

bool ProfileStored(TFSyncMain& W, const WideString& Name) {
  std::unique_ptr<tProfile> P = W.NewProfileObject();
  P->Name = Name;
  return P->ReadFromReg(false);
}

// A base path the replacement may give: not empty, and absolute unless it
// is a remote address or starts with a path variable.
bool UsableBasePath(const WideString& Path) {
  if (Path.empty()) return false;
  if (IsRemotePath(Path)) return true;
  return Path[0] == u'/' || Path[0] == u'%' || Path[0] == u'$' || Path[0] == u'~';
}

}  // namespace

void TFSyncMain::BuildManageCommands(QMenu* File) {
  struct TCommand {
    const char* Name;
    const char* Caption;
    void (TFSyncMain::*Handler)();
  };
  static const TCommand Commands[] = {
      {"acRenameProfile", "Rename Profile...", &TFSyncMain::btRenameClick},
      {"acDeleteProfile", "Delete Profile...", &TFSyncMain::btDeleteClick},
      {"mnReplaceDrives", "Replace Paths in Profiles...", &TFSyncMain::mnReplaceDrivesClick},
      {"mnTestBackupIntegrity", "Test Backup Integrity...", &TFSyncMain::mnTestBackupIntegrityClick},
      {"acMultiEditTool", "Multi Edit Tool...", &TFSyncMain::acMultiEditToolExecute},
      {"acExit", "E&xit", &TFSyncMain::Exit3Click},
  };
  for (const TCommand& C : Commands) {
    QAction* A = NewNamedAction(this, C.Name, C.Caption);
    connect(A, &QAction::triggered, this, [this, C] { RunGuarded([this, C] { (this->*C.Handler)(); }, C.Name); });
    if (File && C.Handler != &TFSyncMain::mnTestBackupIntegrityClick) File->addAction(A);
  }
  for (QAction* Option : {cbSimultaneously, cbRunNowUnattended})
    if (Option)
      connect(Option, &QAction::toggled, this,
              [this] { RunGuarded([this] { cbSimultaneouslyClick(); }, "cbSimultaneouslyClick"); });
  cbSimultaneouslyClick();
}

QAction* TFSyncMain::OwnAction(const char* Name) const {
  return findChild<QAction*>(QString::fromLatin1(Name), Qt::FindDirectChildrenOnly);
}

// ---- The context menu ----------------------------------------------------------------

double TFSyncMain::GetSelectedGroupSpeedLimit() {
  WideString Name = ProfileNameOfRow(clbMultiple_->currentItem());
  if (Name.empty()) Name = GetSelectedProfileName();
  const WideString Group = GetFirstTokenW(Name);
  const bool Grouped = !Name.empty() && Group != Name;
  const auto Limit = [&] {
    return Scheduler && Scheduler->SpeedLimiter ? static_cast<double>(Scheduler->SpeedLimiter->GetGroupLimit(Group))
                                                : 0.0;
  };
  if (mnGroupSpeedLimit == nullptr) return Grouped ? Limit() : 0.0;
  mnGroupSpeedLimit->setEnabled(Grouped);
  if (mnIgnoreGlobalLimit) mnIgnoreGlobalLimit->setEnabled(Grouped);
  return Grouped ? Limit() : 0.0;
}

void TFSyncMain::mnProfileContextPopup() {
  if (clbMultiple_->selectedItems().isEmpty() && clbMultiple_->topLevelItemCount() > 0) {
    QTreeWidgetItem* First = clbMultiple_->topLevelItem(0);
    clbMultiple_->setCurrentItem(First);
    First->setSelected(true);
  }
  const bool Selected = !clbMultiple_->selectedItems().isEmpty();
  for (const char* Name : {"acRunSelectedProfile", "acRunInGUIUnattended", "acRunInBackground"})
    if (QAction* A = OwnAction(Name)) A->setEnabled(Selected);
  for (const char* Name : {"acEditProfile", "acRenameProfile", "acDeleteProfile"})
    if (QAction* A = OwnAction(Name)) A->setEnabled(Selected && !::ConfigReadOnly);
  if (mnDisEnable != nullptr) {
    QTreeWidgetItem* Row = clbMultiple_->currentItem();
    const bool Profile = Row != nullptr && Row->isSelected() && IsProfileRow(Row);
    mnDisEnable->setEnabled(Profile && !::ConfigReadOnly);
    mnDisEnable->setText(Profile && RowIcon(Row) == kDisabledIcon ? QStringLiteral("Enable")
                                                                  : QStringLiteral("Disable"));
  }
  const bool Checked = !ChosenOverviewRows(true).empty();
  for (const char* Name : {"acRunCheckedProfiles", "acRunCheckedProfilesUnattended", "acRunCheckedInBackground"})
    if (QAction* A = OwnAction(Name)) A->setEnabled(Checked);
  const double Limit = GetSelectedGroupSpeedLimit();
  if (mnGroupSpeedLimit) {
    mnGroupSpeedLimit->setCheckable(true);
    mnGroupSpeedLimit->setChecked(Limit > 0);
  }
  if (mnIgnoreGlobalLimit) mnIgnoreGlobalLimit->setChecked(Limit == -1.0);
}

void TFSyncMain::mnDisEnableClick() {
  QTreeWidgetItem* Row = clbMultiple_->currentItem();
  if (Row == nullptr || !IsProfileRow(Row) || ::ConfigReadOnly) return;
  ToggleProfileEnabled(Row);
}

void TFSyncMain::ToggleProfileEnabled(QTreeWidgetItem* Row) {
  const WideString Name = ProfileNameOfRow(Row);
  if (Name.empty()) return;
  std::unique_ptr<tProfile> P = NewProfileObject();
  P->Name = Name;
  if (!P->ReadFromReg(false)) return;
  // The icon it had comes back when it is enabled again.
  const bool Disable = RowIcon(Row) != kDisabledIcon;
  if (Disable) {
    Row->setData(1, TProfileOverview::IconRole, RowIcon(Row));
    SetRowIcon(Row, kDisabledIcon);
  } else {
    const QVariant Before = Row->data(1, TProfileOverview::IconRole);
    SetRowIcon(Row, Before.isValid() ? Before.toInt() : -1);
    Row->setData(1, TProfileOverview::IconRole, QVariant());
  }
  CurrentProfileName = Name;
  P->Disabled = Disable;
  P->SaveToReg();
  FlushSettingsFile(true, false);
  NotifySchedulerConfigChanged(false);
}

void TFSyncMain::acExpandAllExecute() { clbMultiple_->expandAll(); }

void TFSyncMain::acCollapseAllExecute() { clbMultiple_->collapseAll(); }

void TFSyncMain::cbSimultaneouslyClick() {
  if (!cbSimultaneously) return;
  const bool Parallel = cbSimultaneously->isChecked();
  for (QAction* A : {cbShutDown, cbRunNowUnattended, cbSkipEmpty, cbSkipResults})
    if (A) A->setEnabled(!Parallel);
  if (cbSkipFatal) cbSkipFatal->setEnabled(cbRunNowUnattended && cbRunNowUnattended->isChecked() && !Parallel);
}

void TFSyncMain::Exit3Click() {
  if (ShutdownProfiles.empty() || ShutdownProfilesRun) {
    close();
    return;
  }
  BringProgramToFront(true);
  std::string Names;
  for (const std::string& N : ShutdownProfiles) Names += N + "\r\n";
  if (UserDecision(Utf8ToWide("These shutdown profiles will not be executed if you quit " + LongProductName() +
                              ".\r\n\r\n" + Names + "\r\nDo you really want to terminate the program?"),
                   false, false, true, 0))
    close();
  else
    showMinimized();
}

void TFSyncMain::RequestShutdownProfiles() {
  if (ShutdownProfiles.empty() || ShutdownProfilesRun || shutdownProfilesRequested_) return;
  shutdownProfilesRequested_ = true;
  autostartTimer_->setInterval(StepDelay(100));
  autostartTimer_->start();
}

void TFSyncMain::RunShutdownProfiles() {
  DisableQuit();
  try {
    for (const std::string& Name8 : ShutdownProfiles) {
      const WideString Name = Utf8ToWide(Name8);
      std::unique_ptr<tProfile> Profile = NewProfileObject();
      Profile->Name = Name;
      if (!Profile->ReadFromReg(true) || Profile->Disabled) continue;
      SetActivityText(u"Running Profile " + Name);
      try {
        (void)CallRun(*Profile, true, false, false, false, TakeNextRunNumber());
      } catch (const std::exception& E) {
        CheckPoint("RunShutdownProfiles " + Name8 + ": " + E.what());
      }
    }
  } catch (const std::exception& E) {
    CheckPoint(std::string("RunShutdownProfiles: ") + E.what());
  }
  SetActivityText(u"");
  EnableQuit();
  ShutdownProfilesRun = true;
  GlobalStop = true;
}

// ---- Rename ------------------------------------------------------------------------------

void TFSyncMain::btRenameClick() {
  if (::ConfigReadOnly) return;
  if (!LoadSelectedProfile()) return;
  const WideString OldName = CurrentProfileName;
  WideString Answer;
  bool Cancelled = false;
  AskForInput(Answer, u"Please enter new name for this profile:", 255, Cancelled, OldName);
  const WideString NewName = Trimmed(Answer);
  if (Cancelled || NewName.empty() || NewName == OldName) return;
  if (ProfileStored(*this, NewName)) {
    UserMessageW(u"A profile named \"" + NewName + u"\" exists already.");
    return;
  }
  // The old keys go only once the profile reads back under its new name;
  // until then the old name is untouched.
  TFJob& Job = FJob();
  Job.edProfileName->setText(ToQ(NewName));
  bool Saved = false;
  try {
    Saved = SaveSettingsAs(NewName, false, WizardModeActive) && ProfileStored(*this, NewName);
  } catch (const std::exception& E) {
    CheckPoint(std::string("btRenameClick: ") + E.what());
    UserMessage(E.what());
  }
  if (!Saved) {
    if (ProfileStored(*this, NewName)) DeleteProfileFromReg(NewName);
    CurrentProfileName = OldName;
    Job.edProfileName->setText(ToQ(OldName));
  } else {
    DeleteProfileFromReg(OldName);
    CurrentProfileName = NewName;
  }
  UpdateProfileList(CurrentProfileName, false, true, NowLocal(), false, nullptr, true);
  FlushSettingsFile(true, false);
  NotifySchedulerConfigChanged(false);
}

// ---- Delete ------------------------------------------------------------------------------

void TFSyncMain::btDeleteClick() {
  if (::ConfigReadOnly) return;
  std::vector<WideString> Names;
  for (QTreeWidgetItem* Row : clbMultiple_->RowsInDisplayOrder())
    if (Row->isSelected() && IsProfileRow(Row)) Names.push_back(ProfileNameOfRow(Row));
  const int32_t N = static_cast<int32_t>(Names.size());
  if (N > 1) {
    const WideString Text = u"DELETE " + Utf8ToWide(std::to_string(N)) + u" Profiles";
    if (AskChoiceList(Text + u"?", {u"No, Cancel", u"Yes, " + Text}, true, 1) != 2) return;
    TFProgressForm* Progress = GetFProgressForm();
    ShowProgressText(Progress, u"Deleting", true, u"Deleting", false);
    StartProgress(Progress, N, true, true, false);
    int32_t Deleted = 0;
    try {
      for (const WideString& Name : Names) {
        if (!UpdateProgress(Progress, Deleted)) break;
        DeleteProfileFromReg(Name);
        ++Deleted;
      }
    } catch (const std::exception& E) {
      UserMessage(E.what());
    }
    (void)UpdateProgress(Progress, Deleted);
    EndProgress(Progress, false);
    UpdateProfileList(u"", false, true, NowLocal(), false, nullptr, true);
    UserMessage(std::to_string(Deleted) + " Profiles deleted");
  } else {
    QTreeWidgetItem* Row = clbMultiple_->currentItem();
    if (!IsProfileRow(Row)) return;
    const WideString Name = ProfileNameOfRow(Row);
    CurrentProfileName = Name;
    LoadProfileIntoEditor(Name);
    if (!UserDecision(u"Delete profile \"" + Name + u"\" ?", true, false, true, 0)) return;
    // The neighbour in the list takes the focus.
    WideString Neighbour;
    const std::vector<QTreeWidgetItem*> Rows = clbMultiple_->RowsInDisplayOrder();
    for (size_t I = 0; I < Rows.size(); ++I) {
      if (Rows[I] != Row) continue;
      for (size_t J = I; J-- > 0;)
        if (IsProfileRow(Rows[J])) {
          Neighbour = ProfileNameOfRow(Rows[J]);
          break;
        }
      for (size_t J = I + 1; Neighbour.empty() && J < Rows.size(); ++J)
        if (IsProfileRow(Rows[J])) Neighbour = ProfileNameOfRow(Rows[J]);
    }
    DeleteProfileFromReg(Name);
    CurrentProfileName = Neighbour;
    UpdateProfileList(Neighbour, false, true, NowLocal(), false, nullptr, true);
  }
  FlushSettingsFile(true, false);
  NotifySchedulerConfigChanged(false);
}

// ---- Replace paths -----------------------------------------------------------------------

void TFSyncMain::mnReplaceDrivesClick() {
  if (::ConfigReadOnly) return;
  std::string Search, Replacement;
  bool Confirm = false;
  if (!AskFor2Inputs(Search, "Replace Paths in Profiles", "Search For", "Replace With", 100, 100, Replacement, "", "",
                     "Drive name will be replaced in all profiles.", "Confirm each replacement", &Confirm) ||
      Search.empty() || Replacement.empty())
    return;
  if (PageControl1->currentWidget() != tsMultiple_) ShowPage(tsMultiple_);
  QApplication::processEvents();
  std::vector<WideString> Names;
  for (QTreeWidgetItem* Row : clbMultiple_->RowsInDisplayOrder())
    if (IsProfileRow(Row)) Names.push_back(ProfileNameOfRow(Row));
  const WideString Remembered = CurrentProfileName;
  TFProgressForm* Progress = GetFProgressForm();
  StartProgress(Progress, static_cast<int32_t>(Names.size()), true, true, false);
  bool Found = false;
  std::string Report, Refused;
  try {
    for (size_t I = 0; I < Names.size(); ++I) {
      if (!UpdateProgress(Progress, static_cast<int32_t>(I))) break;
      std::unique_ptr<tProfile> P = NewProfileObject();
      P->Name = Names[I];
      if (!P->ReadFromReg(false)) continue;
      std::string Summary;
      WideString* const Fields[] = {&P->LeftPath,      &P->RightPath,      &P->IntermediateRightPath,
                                    &P->DeletedFilesFolderL, &P->DeletedFilesFolderR, &P->ExecuteBefore,
                                    &P->ExecuteAfter,  &P->DBLeftBasePath, &P->DBRightBasePath};
      for (WideString* F : Fields) {
        std::string Text = WideToUtf8(*F);
        if (Text.find(Search) == std::string::npos) continue;
        const std::string Old = Text;
        ReplaceAll(Text, Search, Replacement);
        Summary += "\r\n" + Old + " -> " + Text;
        *F = Utf8ToWide(Text);
      }
      if (Summary.empty()) continue;
      Found = true;
      const std::string Name = WideToUtf8(Names[I]);
      if (!UsableBasePath(P->LeftPath) || !UsableBasePath(P->RightPath)) {
        Refused += "\r\n\"" + Name + "\"";
        continue;
      }
      if (Confirm) {
        const bool Yes =
            UserDecision(Utf8ToWide("Replacement for profile \"" + Name + "\":" + Summary + "\r\n\r\nOK?"), true, true,
                         true, 0);
        if (!Yes && QuestionCancelled.load()) break;
        if (!Yes) continue;
      }
      // The profile is written whole, with every replacement, or not at all.
      P->SaveToReg();
      Report += "\r\n\r\n\"" + Name + "\":" + Summary;
    }
  } catch (const std::exception& E) {
    UserMessage(E.what());
  }
  EndProgress(Progress, false);
  if (!Found) {
    UserMessage("The search string was not found in any profile.");
  } else {
    FlushSettingsFile(true, false);
    NotifySchedulerConfigChanged(false);
    std::string Text = Report.empty() ? std::string("No profile was changed.") : "Paths replaced:" + Report;
    if (!Refused.empty())
      Text += "\r\n\r\nNot changed, since a base path would be empty or relative:" + Refused;
    UserMessage(Text);
  }
  CurrentProfileName = Remembered;
  UpdateProfileList(CurrentProfileName, false, true, NowLocal(), false, nullptr, true);
}

// ---- Backup integrity --------------------------------------------------------------------

void TFSyncMain::mnTestBackupIntegrityClick() {
  const int32_t Scope =
      AskChoiceList(u"The integrity check restores the files in test mode (without keeping the restored files).",
                    {u"Test all files", u"Test only files that need synthetic backup reassembly"}, true, 1);
  if (Scope < 1) return;
  const int32_t Action = AskChoiceList(u"What to do in case of invalid files in the backup storage?",
                                       {u"Delete invalid files and back them up again",
                                        u"Just delete invalid files from backup if local copies still exist",
                                        u"Only report the errors"},
                                       true, 1);
  if (Action < 1) return;
  const bool Checked = !ChosenOverviewRows(true).empty();
  ++runsInWindow_;
  try {
    RunProfilesWithFlags(Checked, false, false, false, Scope, Action);
  } catch (...) {
    --runsInWindow_;
    throw;
  }
  --runsInWindow_;
}
