// TFSyncMain: editing profiles from the main window: new, edit, duplicate,
// saving what the editor shows (with the rename question), scheduling the
// checked profiles, and the program password's commands. The password is
// kept in its scrambled stored form, compared in constant time and never
// logged.
#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>

#include "engine/profile/SyncProfileBaseClass_storage.h"
#include "foundation/Basics.h"
#include "foundation/NxFormatSettings.h"
#include "foundation/NxGlobal.h"
#include "foundation/NxScramble.h"
#include "foundation/NxTranslate.h"
#include "foundation/NxUtils_paths.h"
#include "foundation/NxUtils_settings.h"
#include "foundation/UserIO.h"
#include "gui/ElControls.h"
#include "gui/GetInput.h"
#include "gui/SyncEmailForm.h"
#include "gui/QtMainThread.h"
#include "gui/main/ProfileOverview.h"
#include "gui/main/SyncJob.h"
#include "gui/profile/SyncFTP.h"
#include "gui/main/SyncMain.h"
#include "gui/main/TarvCustomizeMain.h"
#include "gui/preview/AdvSelectItems.h"
#include "gui/profile/TarvLogFiles.h"
#include "gui/settings/EncryptionSettings.h"
#include "gui/settings/TarvRestoreWizard.h"
#include "host/SchedulerNotice.h"
#include "scheduling/SyncScheduler.h"

namespace {

// Takes profiles through the editor and into the store, and handles the program password that
// guards this. One editor, made by WireEditor, serves all the commands: a profile is loaded by
// name, changed by the user or by code, and written by SaveSettingsAs, the common path for saving,
// renaming, copying and scheduling. CurrentProfileName names the stored profile the editor stands
// for, and a save compares against it to notice a rename. EditorBaseline and EditedRunInfoCleared
// help a save decide whether anything must be written. While ConfigReadOnly is set, nothing is
// saved.
QString ToQ(const WideString& Text) { return QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size())); }
// The length is passed along, so a null character inside the text does not cut it short.
WideString ToW(const QString& Text) {
  return WideString(reinterpret_cast<const char16_t*>(Text.utf16()), static_cast<size_t>(Text.size()));
}

// Blanks and control characters at both ends are no part of a name.
WideString TrimName(const WideString& Text) {
  // Both ends move inward and blanks inside the name stay. A text of three blanks moves B to 3,
  // where it meets E, and gives an empty name, which SaveProfileUnderNewName treats like a cancel.
  size_t B = 0, E = Text.size();
  while (B < E && Text[B] <= u' ') ++B;
  while (E > B && Text[E - 1] <= u' ') --E;
  return Text.substr(B, E - B);
}

// The main controls stay disabled while it lives.
struct TControlsOff {
  TFSyncMain& Window;
  // The destructor also runs on an early return or an exception, so the controls cannot be left
  // disabled. Only a reference is held, so the window must outlive the object.
  explicit TControlsOff(TFSyncMain& W) : Window(W) { Window.DisableMainControls(); }
  ~TControlsOff() { Window.EnableMainControls(); }
};

}  // namespace

// Creates the editor and gives it callbacks into this window. They capture the window, which owns
// the editor through fJob_.
void TFSyncMain::WireEditor() {
  fJob_ = std::make_unique<TFJob>();
  TFJob& Job = *fJob_;
  // The editor's own save passes CheckRename, so a changed name brings up the question about the
  // old version. Saving under a new name asks for the name itself and leaves the old profile
  // stored.
  Job.SaveSettings = [this](const WideString& Name) { return SaveSettingsAs(Name, true, false); };
  Job.SaveAsNewName = [this] { return SaveProfileUnderNewName(true); };
  Job.RestartAsRoot = [this] { RestartAsRoot(); };
  Job.MorePaths = morePaths_.get();
  WireInternetButtons(*this, Job);
  Job.ChooseSubfolders = [this] { return ChooseSubfolders(false); };
  Job.RunEdited = [this](bool VerifyOnly, bool SummaryOnly) {
    // Stop receives whether the run was cancelled. That matters to a run list, which may have to
    // stop; a run from the editor has no next profile, so the value is dropped.
    bool Stop = false;
    (void)RunEditedProfile(false, VerifyOnly, false, false, Stop, false, SummaryOnly);
  };
  // "Show Log Files..." lists the logs of the profile being edited.
  if (auto* Logs = Job.findChild<QPushButton*>(QStringLiteral("btShowLogs")))
    connect(Logs, &QPushButton::clicked, this, [this] {
      // CurrentProfileName is read at the click, not when the button is wired, so the logs are
      // those of the profile being edited then.
      RunGuarded([this] { ShowLogFilesDialog(CurrentProfileName); }, "btShowLogsClick");
    });
  Job.LodestateDialog = &FLodestate();
}

// Returns 1 when a selection was accepted and stored in the editor, and 2 when it was cancelled,
// refused or failed; on 2 the editor's selection text stays as it was. With RunAtOnce the dialog
// is prepared but not shown, and a successful Prepare counts as acceptance.
int32_t TFSyncMain::ChooseSubfolders(bool RunAtOnce) {
  TFJob& Job = FJob();
  const WideString RightFull = Job.RightPathPrefix.empty()
                                   ? ToW(Job.edRightPath->text())
                                   : JoinPathW(Job.RightPathPrefix, ToW(Job.edRightPath->text()), u"/");
  if (Job.edLeftPath->text().trimmed().isEmpty() || RightFull.empty()) {
    UserMessage("Please select left and right base paths first.");
    return 2;
  }
  int32_t Result = 2;
  std::unique_ptr<tProfile> Profile = NewProfileObject();
  auto Dialog = std::make_unique<TFAdvSelectItems>(this);
  try {
    // The profile is filled from the editor rather than the store, so that changes not yet saved
    // count for the selection.
    Profile->ReadFromEditor(this);
    Profile->CheckRightVolumeName(false);
    Dialog->Profile = Profile.get();
    Dialog->SelectionText = Job.SubfolderSelections;
    if (RunAtOnce) {
      Result = Dialog->Prepare() ? 1 : 2;
    } else if (Dialog->Prepare()) {
      Result = Dialog->exec() == QDialog::Accepted ? 1 : 2;
    }
    if (Result != 2) Job.SubfolderSelections = Dialog->GetSelectionText();
  } catch (const std::exception& E) {
    UserMessage(E.what());
    Result = 2;
  }
  // The dialog borrows Profile through a bare pointer and must be gone before Profile is. Placed
  // after the catch, this also happens when something failed.
  Dialog->FreeTrees();
  Dialog.reset();
  return Result;
}

void TFSyncMain::BuildEditingCommands(QMenu* File) {
  struct TCommand {
    const char* Name;
    const char* Caption;
    void (TFSyncMain::*Handler)();
  };
  // The names are more than labels: UpdateEditingControls looks the actions up by them to enable
  // or disable them. A name changed here must be changed there as well.
  static const TCommand Commands[] = {
      {"acNewProfile", "New Profile...", &TFSyncMain::NewProfileClick},
      {"acEditProfile", "Edit Profile...", &TFSyncMain::btEditClick},
      {"mnDuplicate", "Duplicate...", &TFSyncMain::mnDuplicateClick},
      {"acRestoreWizard", "Restore Wizard...", &TFSyncMain::btRestoreWizardClick},
      {"mnEditEncryption", "Encryption Phrase...", &TFSyncMain::mnEditEncryptionClick},
      {"mnSchedule", "Schedule Checked Profiles Only", &TFSyncMain::btScheduleClick},
      {"acPassword", "Password Protection...", &TFSyncMain::acPasswordExecute},
      {"acEnableEditing", "Enable Editing...", &TFSyncMain::acEnableEditingExecute},
  };
  for (const TCommand& C : Commands) {
    QAction* A = NewNamedAction(this, C.Name, C.Caption);
    connect(A, &QAction::triggered, this, [this, C] { RunGuarded([this, C] { (this->*C.Handler)(); }, C.Name); });
    File->addAction(A);
  }
  // The single remote account of a branding: its own command.
  auto* Global = new QAction(QStringLiteral("Online Account..."), this);
  Global->setObjectName(QStringLiteral("mnEditGlobalFTP"));
  Global->setVisible(Branding.SingleRemoteAccount);
  // The visibility is worked out again each time the menu opens, so a branding that changes after
  // the menu was built still takes effect.
  connect(File, &QMenu::aboutToShow, Global, [Global] { Global->setVisible(Branding.SingleRemoteAccount); });
  connect(Global, &QAction::triggered, this,
          [this] { RunGuarded([this] { (void)EditGlobalAccount(*this); }, "mnEditGlobalFTPClick"); });
  File->addAction(Global);
  // Comes last because it finds the actions by name and can only set those that already exist.
  UpdateEditingControls();
}

// ---- saving ----------------------------------------------------------------------------

namespace {

// When the branding asks for encrypted ZIP packages and the right side is
// remote, a profile without them gets the encryption settings dialog; only
// a branding that demands them stops the save when it is cancelled.
bool CheckBrandedEncryption(tProfile& Profile, QWidget* Parent) {
  if (!Branding.AllUseZipAndEncryption && !Branding.OfferEncryptionInWizardMode) return true;
  if (!IsRemotePath(Profile.RightPath)) return true;
  // All three are needed: a profile with packages on and a level set, but without a password,
  // still gets the dialog.
  if (Profile.ZipFilesIndividually && Profile.EncryptionLevel > 0 && !Profile.EncryptionPassword.empty()) return true;
  const bool Accepted = ShowEncryptionSettings(&Profile, Branding.AllUseZipAndEncryption, true, Parent);
  return Accepted || !Branding.AllUseZipAndEncryption;
}

// Whether A and B would be stored alike: the same option string (with its
// credentials) and the same text of every setting. Both are normalised as a
// save normalises them.
bool SameStoredSettings(tProfile& A, tProfile& B) {
  std::string OptionsA, OptionsB;
  A.GetOptionString(OptionsA, false);
  B.GetOptionString(OptionsB, false);
  if (OptionsA != OptionsB) return false;
  try {
    TFieldInfoUse TableA(A);
    TFieldInfoUse TableB(B);
    if (A.FieldCount() != B.FieldCount()) return false;
    for (int32_t I = 0; I < A.FieldCount(); ++I)
      if (A.GetFieldAsString(I, true) != B.GetFieldAsString(I, true)) return false;
  } catch (const std::exception&) {
    // A comparison that fails counts as a difference, so that the profile is written once too
    // often rather than not at all.
    return false;
  }
  // The passwords are compared on their own, so that a change of nothing but a password is still
  // saved.
  return A.EncryptionPassword == B.EncryptionPassword && A.RunAsPassword == B.RunAsPassword;
}

}  // namespace

// Reads the editor into a new profile object and stores it under Name. False means that nothing
// was written: the confirmation differs, the name is empty, the configuration is locked, or the
// encryption a branding demands was refused.
bool TFSyncMain::SaveSettingsAs(const WideString& Name, bool CheckRename, bool WizardMode) {
  WizardModeActive = WizardMode;
  CheckPointW(u"Main.SaveSettingsAs(" + Name + u"," + (CheckRename ? u"Y" : u"N") + u")");
  TFJob& Job = FJob();
  // The two fields are compared only while encryption is ticked and the password can be edited, so
  // leftover text in a disabled field does not block a save.
  if (Job.edEncryptionPassword->isEnabled() && Job.cbEncryption->isChecked() &&
      Job.edConfirm->text() != Job.edEncryptionPassword->text()) {
    UserMessage("The encryption password phrase does not match the text entered in the \"Confirm\" field.");
    return false;
  }
  if (Name.empty()) {
    CheckPoint("Main.SaveSettingsAs done");
    return false;
  }
  // A locked configuration is not written.
  if (::ConfigReadOnly) return false;
  // Stays empty unless the user gives up the old version. When A is renamed to B, Yes keeps A and
  // makes B a copy without run information; No puts A here, to be deleted once B is stored.
  // Without CheckRename there is no question and A stays.
  WideString DeleteAfter;
  bool NameChanged = false;
  if (CheckRename && !CurrentProfileName.empty() && CurrentProfileName != Name) {
    NameChanged = true;
    if (UserDecision(u"The profile name was changed.\n\nWould you like to also keep the previous version of the "
                     u"profile under the old name?",
                     true, false, true, 0)) {
      // The saved profile is a copy: no run or database fields of its own.
      EditedRunInfoCleared = true;
      // The fields are cleared in the editor, not in a profile, because the profile is read from
      // the editor below. This must therefore come before ReadFromEditor.
      Job.ClearRunInfo();
      for (const char* E : {"edDatabaseName", "edDBLeftBasePath", "edDBRightBasePath"}) Job.Edit(E)->clear();
      Job.Box("cbDBReadOnly")->setChecked(false);
    } else {
      DeleteAfter = CurrentProfileName;
    }
  }
  CheckPoint("Main.SaveSettingsAs before Profile Creation");
  std::unique_ptr<tProfile> Profile = NewProfileObject();
  Profile->ReadFromEditor(this);
  // Set after the editor has been read, so the name passed in wins over the one the editor shows.
  Profile->Name = Name;
  if (Job.FormShown && !MassEditRunning) {
    CheckPoint("Main.SaveSettingsAs before CheckDBPaths");
    // A failure here is only logged, and the save goes on.
    try {
      (void)Profile->CheckDatabasePaths(NameChanged, false, true);
    } catch (const std::exception& E) {
      CheckPoint(std::string("CheckDatabasePaths: ") + E.what());
    }
    CheckPoint("Main.SaveSettingsAs before saving");
  } else {
    CheckPoint("Databasepaths not checked becuase FJob.FormShown=false");
  }
  // A profile that never ran is written only once the branded encryption
  // check passes.
  if (Profile->LastRun == 0.0 && !CheckBrandedEncryption(*Profile, this)) return false;
  // The new keys first: a rename deletes the old ones only once they exist.
  // A profile saved as it was shown keeps its stored bytes.
  const bool Unchanged = EditorBaseline && !NameChanged && !EditedRunInfoCleared && Name == EditorBaseline->Name &&
                         Name == CurrentProfileName && SameStoredSettings(*Profile, *EditorBaseline);
  // Only the write is skipped for an unchanged profile; the autostart question, the refresh and
  // the notice to the scheduler below still follow.
  if (!Unchanged) {
    // The next run is stored as the scheduler will plan it, so the overview,
    // the scheduler page and the scheduler show the same time at once (a
    // time picked in the past stands for the schedule's next time).
    StoreNextRunAsPlanned(*Profile);
    Profile->SaveToReg();
  }
  // The baseline belongs to the state before this save. Without one, a profile cannot count as
  // unchanged, so the next save writes unless a new baseline has been set by then.
  EditorBaseline.reset();
  CurrentProfileName = Name;
  // Reached only after the new profile was written: an exception from SaveToReg leaves the method
  // earlier, and the old profile is still stored.
  if (!DeleteAfter.empty() && DeleteAfter != Name) DeleteProfileFromReg(DeleteAfter);
  EditedRunInfoCleared = false;
  // A profile that runs by itself needs the scheduler program at login;
  // asked while that is still left to "when needed" (there is no scheduler
  // service to choose on this system).
  if ((Profile->ScheduledNormally || Profile->RunUponStartUp || Profile->RunUponShutDown || Profile->Realtime ||
       Profile->RunWhenAvailable) &&
      AutostartChoice == 0) {
    // 0 means not yet decided, 1 yes and 2 no. Either answer leaves 0 behind, so later saves do
    // not ask again.
    AutostartChoice = UserDecision(u"Should Vespertask start automatically when you log in?", true, false, true, 0)
                          ? 1
                          : 2;
    // The answer counts at once: Yes writes the login item, and the choice
    // is stored for the next start.
    if (AutostartChoice == 1) SetSchedulerLoginItem(true);
    StoreStartupOption();
  }
  CheckPoint("Main.SaveSettingsAs before freeing");
  Profile.reset();
  AskEmailNotification();
  // A mass edit saves many profiles in a row and skips these steps for each of them. Code that
  // sets MassEditRunning has to refresh, flush and notify itself when it is done, or the overview
  // and the scheduler keep the old state.
  if (!MassEditRunning) {
    UpdateProfileList(CurrentProfileName, false, true, NowLocal(), false, nullptr, false);
    // The flush comes before the notice, so that the settings are written out by the time the
    // scheduler is told of the change.
    FlushSettingsFile(true, false);
    NotifySchedulerConfigChanged(false);
  }
  CheckPoint("Main.SaveSettingsAs done");
  return true;
}

void TFSyncMain::AskEmailNotification() {
  TFSyncEmail* Mail = FSyncEmail.load();
  if ((EmailOptions & 1) == 0 || Mail == nullptr) return;
  // Loaded afresh before the recipients are tested, so that the question is decided by the stored
  // settings and not by older values.
  Mail->LoadEmailSettings();
  if (!TrimWhite(Mail->Settings().Recipients).empty()) return;
  const char16_t* Tail =
      u"\r\n\r\nIf you choose \"No\" and you wish to re-enable it, please open the Program Settings Dialog  ->  "
      u"Notifications and you can enable it there and add your email address as well.";
  const WideString Question = (Email.EmailOnlyWhenError
                                   ? WideString(u"Would you like to be notified by email if any of your backups have failed?")
                                   : WideString(u"Would you like to be notified about your jobs' results by email?")) +
                              Tail;
  if (UserDecision(Question, true, false, true, 0)) {
    TFSyncEmailForm Form(*Mail, this);
    (void)Form.OpenModal();
  } else {
    // Clears only the lowest bit and keeps the other options: 5 becomes 4. Email is decoded again
    // so that it agrees with the number, and the number is stored, so the test at the top ends the
    // method on later saves.
    EmailOptions &= ~int64_t{1};
    Email = DecodeEmailOptions(EmailOptions);
    WriteMain("EmailOptions", std::to_string(EmailOptions));
  }
}

// With AsCopy, the run information and database fields are emptied, the same ones SaveSettingsAs
// clears when the old version is kept; the two places must stay alike. The save is called without
// the rename check, so the profile under the old name remains.
bool TFSyncMain::SaveProfileUnderNewName(bool AsCopy) {
  TFJob& Job = FJob();
  WideString Answer;
  bool Cancelled = false;
  AskForInput(Answer, u"Please enter new name for this profile:", 255, Cancelled, ToW(Job.edProfileName->text()));
  const WideString NewName = TrimName(Answer);
  if (Cancelled || NewName.empty()) return false;
  if (AsCopy) {
    EditedRunInfoCleared = true;
    Job.ClearRunInfo();
    for (const char* E : {"edDatabaseName", "edDBLeftBasePath", "edDBRightBasePath"}) Job.Edit(E)->clear();
    Job.Box("cbDBReadOnly")->setChecked(false);
  }
  Job.edProfileName->setText(ToQ(NewName));
  return SaveSettingsAs(NewName, false, false);
}

// Takes the list's current row, not its check marks. If there is none, or it is no profile, the
// result is false and neither the editor nor CurrentProfileName has changed.
bool TFSyncMain::LoadSelectedProfile() {
  QTreeWidgetItem* Row = clbMultiple != nullptr ? clbMultiple->currentItem() : nullptr;
  if (Row == nullptr || !IsProfileRow(Row)) return false;
  const WideString Name = ProfileNameOfRow(Row);
  CurrentProfileName = Name;
  EditedProfileItem = Row;
  LoadProfileIntoEditor(Name);
  return true;
}

void TFSyncMain::ResetEditorForNewProfile(bool ClearAll) {
  // Raised while code fills the fields, so that the changes are not handled as the user's own.
  // Without ClearAll the settings stay, and only the name, the run information and the disabled
  // state are reset.
  SuppressControlEvents = true;
  EditedRunInfoCleared = false;
  TFJob& Job = FJob();
  if (ClearAll) {
    Job.ResetForNewProfile();
  } else {
    Job.ClearRunInfo();
    Job.edProfileName->clear();
    Job.SetDisabled(false);
  }
  SuppressControlEvents = false;
}

// ---- commands --------------------------------------------------------------------------

void TFSyncMain::NewProfileClick() {
  if (::ConfigReadOnly) return;
  // A branding may have every new profile made in the wizard; finishing or
  // cancelling it returns here.
  if (BrandingForm != nullptr && BrandingForm->Checked("cbAlwaysUseWizard") && Branding.WizardAllowed) {
    acWizardModeExecute();
    ReturnToAdvancedMode = true;
    btPerformNewClick();
    return;
  }
  // An empty current name tells SaveSettingsAs that there is no earlier version, so the first save
  // asks no rename question.
  CurrentProfileName.clear();
  CheckPoint("BTN1");
  ResetEditorForNewProfile(true);
  // The presets go in after the reset, which would otherwise wipe them out.
  ApplyPresetsToEditor();
  CheckPoint("BTN2");
  {
    // The inner block ends before the close below, so the controls are enabled again by then.
    TControlsOff Off(*this);
    (void)FJob().exec();
  }
  CheckPoint("BTN3");
  // The program may have been told to end while the editor was open; the window is closed once the
  // editor has returned.
  if (CloseAppNow) close();
}

void TFSyncMain::btEditClick() {
  if (clbMultiple == nullptr || clbMultiple->topLevelItemCount() == 0 || ::ConfigReadOnly) return;
  CheckPoint("SyncMain.btEditClick");
  WizardModeActive = false;
  {
    TControlsOff Off(*this);
    // Loading is covered as well as editing, so a profile that cannot be loaded gives messages and
    // the method still reaches its end.
    try {
      if (LoadSelectedProfile()) (void)FJob().exec();
      else UserMessage("Please select a profile to edit. This is done by clicking on the profile name (not the checkbox).");
    } catch (const std::exception& E) {
      UserMessage("Cannot open profile - diagnostic information will appear next. Please send it to the developer.");
      UserMessage(std::string("Cannot open profile, exception: ") + E.what());
    }
  }
  // Disabling a control takes the keyboard focus from it, so the list gets it back, provided it
  // can accept it.
  if (clbMultiple != nullptr && clbMultiple->isVisible() && clbMultiple->isEnabled() && !clbMultiple->hasFocus())
    clbMultiple->setFocus();
  if (CloseAppNow) close();
  CheckPoint("SyncMain.btEditClick done");
}

bool TFSyncMain::EditProfile(const WideString& Name) {
  if (::ConfigReadOnly) return false;
  // A trial read that only tells whether the profile can be loaded. It comes before
  // CurrentProfileName and the editor are touched, so an unknown name changes nothing.
  std::unique_ptr<tProfile> Shown = NewProfileObject();
  Shown->Name = Name;
  if (!Shown->ReadFromReg(false)) return false;
  Shown.reset();
  CurrentProfileName = Name;
  LoadProfileIntoEditor(Name);
  TControlsOff Off(*this);
  return FJob().exec() == QDialog::Accepted;
}

void TFSyncMain::mnDuplicateClick() {
  if (::ConfigReadOnly) return;
  if (LoadSelectedProfile()) (void)SaveProfileUnderNewName(true);
}

void TFSyncMain::btRestoreWizardClick() {
  // Stays empty when the current row is no profile, and the wizard is then opened without a name.
  WideString Name;
  if (clbMultiple != nullptr) {
    QTreeWidgetItem* Row = clbMultiple->currentItem();
    const int32_t Tag = RowTag(Row);
    if (Row != nullptr && IsProfileRow(Row) && Tag >= 0 && Tag < static_cast<int32_t>(ProfileNames.size())) {
      CurrentProfileName = ProfileNames[static_cast<size_t>(Tag)];
      Name = CurrentProfileName;
    }
  }
  // The list is rebuilt also when the wizard fails; the failure goes on.
  auto Refresh = [this] { UpdateProfileList(CurrentProfileName, false, true, NowLocal(), false, nullptr, true); };
  try {
    (void)ShowRestoreWizard(*this, Name);
  } catch (...) {
    Refresh();
    throw;
  }
  Refresh();
}

void TFSyncMain::mnEditEncryptionClick() { (void)ShowEncryptionSettings(nullptr, true, true, this); }

// Makes the check marks decide which profiles run by themselves. A checked profile with none of
// the five triggers gets the timed schedule; an unchecked one loses all five. Profiles that
// already agree are not saved: one that is checked and runs at startup stays as it is, while one
// that is unchecked but monitors changes is cleared and stored.
void TFSyncMain::btScheduleClick() {
  const WideString Remembered = CurrentProfileName;
  // The rows are rebuilt by every save: names and check marks first.
  std::vector<std::pair<WideString, bool>> Rows;
  if (clbMultiple != nullptr) {
    std::vector<QTreeWidgetItem*> Stack;
    // Rows are pushed from last to first, so they come off the stack in display order, a parent
    // before its children.
    for (int I = clbMultiple->topLevelItemCount() - 1; I >= 0; --I) Stack.push_back(clbMultiple->topLevelItem(I));
    while (!Stack.empty()) {
      QTreeWidgetItem* Row = Stack.back();
      Stack.pop_back();
      if (IsProfileRow(Row)) Rows.emplace_back(ProfileNameOfRow(Row), Row->checkState(0) == Qt::Checked);
      for (int I = Row->childCount() - 1; I >= 0; --I) Stack.push_back(Row->child(I));
    }
  }
  TFJob& Job = FJob();
  static const char* const Five[] = {"cbScheduled", "cbRunUponStartup", "cbRunUponShutdown", "cbMonitorChanges",
                                     "cbCheckNetwork"};
  auto Scheduled = [&] {
    bool Any = false;
    for (const char* B : Five) Any = Any || Job.Box(B)->isChecked();
    return Any;
  };
  int32_t ScheduledCount = 0;
  try {
    for (const auto& [Name, Checked] : Rows) {
      LoadProfileIntoEditor(Name);
      if (Scheduled() != Checked) {
        // Both flags are raised so that ticking the boxes by code is not taken for a user's click,
        // and both are lowered again before the save.
        SuppressControlEvents = true;
        Job.EditorUpdating = true;
        Job.Box("cbScheduled")->setChecked(Checked);
        if (!Checked)
          for (const char* B : Five) Job.Box(B)->setChecked(false);
        Job.EditorUpdating = false;
        SuppressControlEvents = false;
        if (!::ConfigReadOnly) (void)SaveSettingsAs(CurrentProfileName, false, false);
      }
      // Asked again after a possible change, so this counts the final state and includes profiles
      // that needed no save.
      if (Scheduled()) ++ScheduledCount;
    }
  } catch (const std::exception& E) {
    // The exception may have come while the flags were raised; left so, the editor's controls
    // would go on being ignored.
    SuppressControlEvents = false;
    Job.EditorUpdating = false;
    UserMessage(E.what());
  }
  if (ScheduledCount == 0) UserMessage("Please place checkmarks next to those profiles that you want to schedule.");
  CurrentProfileName = Remembered;
  UpdateProfileList(CurrentProfileName, false, true, NowLocal(), false, nullptr, false);
}

// ---- the program password ----------------------------------------------------------

void TFSyncMain::acPasswordExecute() {
  // Input is masked for as long as this object lives. The destructor ends it on each of the
  // returns below, so later prompts for ordinary text are readable.
  struct TMasked {
    TMasked() { MaskedInput = true; }
    ~TMasked() { MaskedInput = false; }
  } Masked;
  bool Cancelled = false;
  WideString Answer;
  if (!ProgramPassword.empty()) {
    AskForInput(Answer, u"Please enter the current password before continuing.", 50, Cancelled);
    if (Cancelled || !PasswordsEqual(WideToUtf8(Answer), ProgramPassword)) {
      if (!Cancelled) UserMessage("Incorrect password.");
      return;
    }
  }
  // Local copies take the two boxes; the real settings are assigned only after all questions are
  // answered, so a cancel changes nothing.
  bool Editing = ::ProtectEditing, Start = ProtectStart;
  AskForInput(Answer, u"Enter Password For " + Utf8ToWide(LongProductName()) + u":", 50, Cancelled,
              Utf8ToWide(ProgramPassword), u"Use Password To:", u"Protect Editing Profiles", u"Protect Starting The Program",
              &Editing, &Start);
  if (Cancelled) return;
  const std::string Entered = WideToUtf8(Answer);
  // The prompt starts with the present password, so leaving it alone changes only the protection
  // boxes and needs no retyping. An emptied field means removal and is confirmed; any other text
  // has to be entered twice.
  if (PasswordsEqual(Entered, ProgramPassword)) {
    // Only the protection changes.
  } else if (Entered.empty()) {
    if (!UserDecision(u"Would you like to remove the password protection?", true, false, true, 0)) return;
  } else {
    WideString Again;
    AskForInput(Again, u"Please enter the password again for verification:", 50, Cancelled);
    if (Cancelled || !PasswordsEqual(WideToUtf8(Again), Entered)) {
      UserMessage("Passwords did not match - no options have been changed.");
      return;
    }
  }
  ::ProtectEditing = Editing;
  ProtectStart = Start;
  ProgramPassword = Entered;
  // A sum of two bits: 1 for editing, 2 for starting the program, so both together give 3 and
  // neither gives 0.
  const std::string Type = std::to_string((Start ? 2 : 0) + (Editing ? 1 : 0));
  const std::string Stored = Entered.empty() ? std::string() : ScrambleString(Entered, true);
  try {
    WriteSettingsString("ProgramPassword", Stored, RegistrySection, true, true, 0, true);
    WriteSettingsString("PasswordType", Type, RegistrySection, true, true, 0, true);
  } catch (const std::exception&) {
    // The copy in section "Main" serves.
  }
  // The same two strings go to both places, so a change to the stored form has to be made for
  // both.
  WriteMain("MiscFlag1", Stored);
  WriteMain("MiscFlag2", Type);
  FlushSettingsFile(true, false);
  // Removing the password lifts the editing lock at once. Setting one does not lock the running
  // session, because ConfigReadOnly is left alone then.
  if (Entered.empty()) {
    ::ConfigReadOnly = false;
    UpdateEditingControls();
  }
}

// Lifts the lock for the running program only; the password and protection type stored by
// acPasswordExecute are not rewritten here.
void TFSyncMain::acEnableEditingExecute() {
  if (!::ConfigReadOnly) return;
  if (!ProgramPassword.empty()) {
    struct TMasked {
      TMasked() { MaskedInput = true; }
      ~TMasked() { MaskedInput = false; }
    } Masked;
    WideString Answer;
    bool Cancelled = false;
    AskForInput(Answer, u"Please enter the current password before continuing.", 50, Cancelled);
    if (Cancelled || !PasswordsEqual(WideToUtf8(Answer), ProgramPassword)) {
      if (!Cancelled) UserMessage("Incorrect password.");
      return;
    }
  }
  ::ConfigReadOnly = false;
  ::ProtectEditing = false;
  // The lock is lifted first and then put to the test, since this check may set it again: the
  // right password does not make a configuration writable. Only in that case is switching to
  // another INI file considered, which may in turn end the program.
  CheckConfigWritable();
  if (::ConfigReadOnly) {
    CheckIfNeedToSwichINI(false, false);
    if (CloseAppNow) {
      close();
      return;
    }
  }
  UpdateEditingControls();
  // The lists are not rebuilt here but left to the display timer, which is armed for this.
  TimerUpdateLists = true;
  ArmDisplayTimer(250);
}

void TFSyncMain::UpdateEditingControls() {
  const bool Locked = ::ConfigReadOnly;
  // Actions are found by object name among the window's direct children. One that does not exist
  // yet is passed over, so the method can be called before the menu is built.
  auto Action = [this](const char* Name) { return findChild<QAction*>(QString::fromLatin1(Name), Qt::FindDirectChildrenOnly); };
  for (const char* Name : {"acEditProfile", "acNewProfile", "mnDuplicate", "mnSchedule"})
    if (QAction* A = Action(Name)) A->setEnabled(!Locked);
  // The reverse of the commands above: available only while editing is locked, and even then only
  // when IniFileParam is empty.
  if (QAction* A = Action("acEnableEditing")) A->setEnabled(Locked && IniFileParam.empty());
}
